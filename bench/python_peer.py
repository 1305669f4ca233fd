#!/usr/bin/env python3
"""Python's codecs as a peer of the comparison: for each line "PATH<tab>FROM<tab>TO" read
on stdin, times one decode of the whole file from FROM and encode to TO, and prints the
seconds and the output size. Each file is read once and kept, so only the codecs are
timed."""
import sys
import time

cache = {}
for line in sys.stdin:
    line = line.rstrip("\n")
    if not line:
        continue
    path, src, dst = line.split("\t")
    data = cache.get(path)
    if data is None:
        with open(path, "rb") as f:
            data = cache[path] = f.read()
    t0 = time.perf_counter()
    out = data.decode(src).encode(dst)
    t1 = time.perf_counter()
    print("%.9f %d" % (t1 - t0, len(out)), flush=True)
