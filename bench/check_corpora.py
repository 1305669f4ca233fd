#!/usr/bin/env python3
"""Checks the Shift_JIS-2004 forms of the corpora that the C library wrote
(bench/prepare_corpora.py): each member reads them as the C library's SHIFT_JISX0213 reads
them but for the stated renderings, and UTF-8_TO_SHIFT_JIS-2004 writes what it read back
byte for byte.

usage: check_corpora.py MEMBER_DIR [CORPUS.sjis...]
"""
import collections
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "encoders"))
from members import Member  # noqa: E402

# Where this family and the C library read the same code differently: (ours, theirs).
RENDERINGS = {(0x5C, 0xA5): "0x5C: ASCII here, U+00A5 there",
              (0x7E, 0x203E): "0x7E: ASCII here, U+203E there",
              (0x2015, 0x2014): "0x815C (1-1-29): U+2015 here, U+2014 there",
              (0x27, 0xFF07): "0x81AD (1-2-15): ASCII here", (0x22, 0xFF02): "0x81AE (1-2-16)",
              (0x2D, 0xFF0D): "0x81AF (1-2-17)"}


def main():
    directory = sys.argv[1]
    paths = sys.argv[2:] or [os.path.join(HERE, "corpora", n + ".sjis")
                             for n in ("edict", "enamdict", "kana", "ascii")]
    dec = Member(directory, "SHIFT_JIS-2004_TO_UTF-32LE")
    enc = Member(directory, "UTF-8_TO_SHIFT_JIS-2004")
    ok = True
    for path in paths:
        with open(path, "rb") as f:
            data = f.read()
        ours, err, _, count = dec.convert(data, room_per_byte=4)
        theirs = subprocess.run(["iconv", "-f", "SHIFT_JISX0213", "-t", "UTF-32LE"],
                                input=data, stdout=subprocess.PIPE, check=True).stdout
        a = ours.decode("utf-32-le")
        b = theirs.decode("utf-32-le")
        seen = collections.Counter()
        stray = 0
        if len(a) != len(b):
            print("%s: %d characters here, %d from the C library" % (path, len(a), len(b)))
            ok = False
        for x, y in zip(a, b):
            if x != y:
                reason = RENDERINGS.get((ord(x), ord(y)))
                if reason:
                    seen[reason] += 1
                else:
                    stray += 1
        back, err2, _, _ = enc.convert(a.encode("utf-8"), room_per_byte=2)
        same = back == data
        ok = ok and err is None and count == 0 and stray == 0 and same and err2 is None
        print("%s: %d bytes, %d characters; %d differ from the C library's reading, all "
              "stated: %s%s; back byte for byte: %s" %
              (os.path.basename(path), len(data), len(a), sum(seen.values()), dict(seen),
               "" if not stray else "; %d NOT STATED" % stray, "yes" if same else "NO"))
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
