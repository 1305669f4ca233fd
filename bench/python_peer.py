#!/usr/bin/env python3
"""Python's codec as a peer of the comparison: for each corpus path read on stdin, times
one decode from euc_jis_2004 and encode to UTF-16-BE of the whole file and prints the
seconds and the output size. The file is read once and kept, so only the codec is timed."""
import sys
import time

cache = {}
for line in sys.stdin:
    path = line.strip()
    if not path:
        continue
    data = cache.get(path)
    if data is None:
        with open(path, "rb") as f:
            data = cache[path] = f.read()
    t0 = time.perf_counter()
    out = data.decode("euc_jis_2004").encode("utf-16-be")
    t1 = time.perf_counter()
    print("%.9f %d" % (t1 - t0, len(out)), flush=True)
