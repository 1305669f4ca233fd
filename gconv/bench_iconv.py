#!/usr/bin/env python3
"""Throughput of iconv(1) through the converter directory next to iconv(1) with the C
library's own EUC-JISX0213, on a large EUC-JIS-2004 text that both decode alike.

    gconv/bench_iconv.py build/default/gconv [--size-mb 100] [--runs 5] [--file PATH]

The runs are interleaved; the medians of the wall-clock times are reported."""
import argparse
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time


def agreeing_pool():
    """Characters that both converters decode alike, by kind."""
    kanji = [chr(c) for c in range(0x4E00, 0x9FA0)]
    kana = [chr(c) for c in range(0x3041, 0x3094)] + [chr(c) for c in range(0x30A1, 0x30F7)]
    half = [chr(c) for c in range(0xFF61, 0xFFA0)]
    pools = {}
    for name, chars in (("kanji", kanji), ("kana", kana), ("half", half)):
        encoded = []
        for ch in chars:
            try:
                encoded.append(ch.encode("euc_jis_2004"))
            except UnicodeEncodeError:
                pass
        pools[name] = encoded
    # Keep only what the library's converter decodes to the same character.
    for name, codes in pools.items():
        blob = b"\n".join(codes)
        out = subprocess.run(["iconv", "-c", "-f", "EUC-JISX0213", "-t", "UTF-8"], input=blob,
                             capture_output=True).stdout.split(b"\n")
        pools[name] = [c for c, u in zip(codes, out) if c.decode("euc_jis_2004").encode() == u]
    return pools


def generate(path, size):
    rnd = random.Random(2004)
    pools = agreeing_pool()
    words = [b"the", b"iconv", b"module", b"2004", b"EUC", b"text", b"of", b"and", b"JIS"]
    block = bytearray()
    while len(block) < 8 << 20:  # 8 MB of varied lines, then repeated
        line = bytearray()
        for _ in range(rnd.randint(5, 60)):
            r = rnd.random()
            if r < 0.25:
                line += rnd.choice(words) + b" "
            elif r < 0.55:
                line += b"".join(rnd.choice(pools["kana"]) for _ in range(rnd.randint(1, 6)))
            elif r < 0.95:
                line += b"".join(rnd.choice(pools["kanji"]) for _ in range(rnd.randint(1, 4)))
            else:
                line += b"".join(rnd.choice(pools["half"]) for _ in range(rnd.randint(1, 5)))
        block += line + b"\n"
    with open(path, "wb") as f:
        written = 0
        while written < size:
            f.write(block)
            written += len(block)


def timed(argv, env):
    start = time.perf_counter()
    with open(os.devnull, "wb") as null:
        subprocess.run(argv, stdout=null, env=env, check=True)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("gconv_dir")
    parser.add_argument("--size-mb", type=int, default=100)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--file")
    parser.add_argument("--to", default="UTF-8")
    args = parser.parse_args()

    tmp = None
    path = args.file
    if path is None or not os.path.exists(path):
        if path is None:
            tmp = tempfile.TemporaryDirectory()
            path = os.path.join(tmp.name, "bench-euc-jis-2004.txt")
        generate(path, args.size_mb << 20)
    size = os.path.getsize(path)
    env = dict(os.environ, GCONV_PATH=os.path.abspath(args.gconv_dir), LC_ALL="C")
    runs = {
        "MZK-EUC-JIS-2004 (adapter)": ["iconv", "-f", "MZK-EUC-JIS-2004", "-t", args.to, path],
        "EUC-JISX0213 (C library)": ["iconv", "-f", "EUC-JISX0213", "-t", args.to, path],
    }
    outputs = [subprocess.run(argv, capture_output=True, env=env, check=True).stdout
               for argv in runs.values()]
    if outputs[0] != outputs[1]:
        sys.exit("the two outputs differ")
    times = {name: [] for name in runs}
    for _ in range(args.runs):
        for name, argv in runs.items():
            times[name].append(timed(argv, env))
    print(f"{size / 1e6:.1f} MB of EUC-JIS-2004 to {args.to}, {args.runs} interleaved runs")
    for name, t in times.items():
        med = statistics.median(t)
        print(f"  {name:28} median {med:6.3f} s  {size / med / 1e6:7.1f} MB/s"
              f"  (runs: {', '.join(f'{x:.3f}' for x in t)})")
    if tmp is not None:
        tmp.cleanup()


if __name__ == "__main__":
    main()
