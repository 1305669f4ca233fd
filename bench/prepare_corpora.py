#!/usr/bin/env python3
"""Prepares the benchmark corpora in bench/corpora/ (git-ignored).

usage: prepare_corpora.py [--no-install]

Installs the Debian packages it reads (edict, enamdict, manpages-ja) with apt-get unless
they are there already, then writes:
  edict.euc     the EDICT dictionary (EUC-JP, mostly ASCII with kanji and kana)
  enamdict.euc  the ENAMDICT name dictionary (denser in kanji)
  kana.euc      the Japanese manual pages, text lines only, re-encoded to EUC-JIS-2004
  ascii.euc     the lines of the same pages that are all ASCII (markup and English)
  mixed.euc     generated: every code set, pairs and characters above U+FFFF
  big.euc       the first three repeated to at least 200 MB, for the command end to end
  NAME.sjis     each but big in Shift_JIS-2004, as the C library's SHIFT_JISX0213 writes it
                (mixed.sjis as Python's shift_jis_2004 does, '?' for the few characters of
                its own reading of EUC-JIS-2004 that it cannot write: the C library's
                conversion stops in a run of pairs)
  big.sjis      the same for the command end to end
  enamdict.utf8 the Shift_JIS-2004 ENAMDICT as the C library reads it, in UTF-8, for the
  kana.utf8     command end to end into Shift_JIS-2004 (and the same of the manual pages)
Every corpus is input that every converter in the comparison takes whole: lines of the
dictionaries that hold JIS X 0212 codes outside EUC-JIS-2004 plane 2 are left out.
"""
import glob
import gzip
import os
import random
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
OUT = os.path.join(HERE, "corpora")
MAPPING = os.path.join(ROOT, "charsets", "jisx0213", "euc-jis-2004.txt")
PACKAGES = ["edict", "enamdict", "manpages-ja"]
BIG_BYTES = 200 * 1000 * 1000 + 1


def install():
    missing = [p for p in PACKAGES
               if subprocess.run(["dpkg", "-s", p], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL).returncode != 0]
    if not missing:
        return
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    subprocess.run(["apt-get", "update", "-q"], check=True, env=env)
    subprocess.run(["apt-get", "install", "-y", "-q"] + missing, check=True, env=env)


def read_mapping():
    """Code -> list of code points, for code sets 1 and 3."""
    mapping = {}
    with open(MAPPING, encoding="ascii") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            code, value = line.split()
            mapping[int(code, 16)] = [int(v, 16) for v in value[2:].split("+")]
    return mapping


def euc_bytes(code):
    return code.to_bytes(3 if code > 0xFFFF else 2, "big")


def mapped_whole(line, plane2):
    """True when every 0x8F code of the line is a mapped plane-2 code."""
    i = line.find(b"\x8f")
    while i != -1:
        if line[i:i + 3] not in plane2:
            return False
        i = line.find(b"\x8f", i + 3)
    return True


def dictionary(src, dst, plane2):
    with open(src, "rb") as f:
        lines = f.read().split(b"\n")
    kept = []
    for line in lines:
        if not mapped_whole(line, plane2):
            continue
        try:
            line.decode("euc_jis_2004")
        except UnicodeDecodeError:
            continue
        kept.append(line)
    write(dst, b"\n".join(kept))
    return len(lines) - len(kept)


def kana_text(dst, ascii_dst, plane2):
    """Text lines of the Japanese manual pages that hold Japanese, re-encoded; and apart
    the lines that are all ASCII."""
    pages = sorted(glob.glob("/usr/share/man/ja/**/*.gz", recursive=True))
    lines = []
    ascii_lines = []
    for page in pages:
        with gzip.open(page) as f:
            text = f.read().decode("utf-8", "replace")
        for line in text.split("\n"):
            if line.isascii():
                ascii_lines.append(line.encode("ascii"))
                continue
            if line.startswith((".", "'")):
                continue  # requests and comments
            line = line.encode("euc_jis_2004", "ignore")
            if mapped_whole(line, plane2):  # the codec also writes JIS X 0212 codes
                lines.append(line)
    write(dst, b"\n".join(lines) + b"\n")
    write(ascii_dst, b"\n".join(ascii_lines) + b"\n")


def mixed(dst, mapping, size=8 << 20, seed=2004):
    """Characters of every kind, in proportions that make each kind matter."""
    rnd = random.Random(seed)
    plane1 = [euc_bytes(c) for c, v in mapping.items() if c <= 0xFFFF and len(v) == 1
              and v[0] <= 0xFFFF]
    pairs = [euc_bytes(c) for c, v in mapping.items() if len(v) == 2]
    nonbmp = [euc_bytes(c) for c, v in mapping.items() if v[0] > 0xFFFF]
    plane2 = [euc_bytes(c) for c, v in mapping.items() if c > 0xFFFF and v[0] <= 0xFFFF]
    kana = [bytes([0x8E, b]) for b in range(0xA1, 0xE0)]
    ascii_ = [bytes([b]) for b in range(0x20, 0x7F)] + [b"\n", b"\t"]
    kinds = [(ascii_, 30), (plane1, 40), (kana, 10), (plane2, 10), (pairs, 5), (nonbmp, 5)]
    pools = [k for k, _ in kinds]
    weights = [w for _, w in kinds]
    out = bytearray()
    while len(out) < size:
        pool = rnd.choices(pools, weights)[0]
        run = rnd.randint(1, 12)
        for _ in range(run):
            out += rnd.choice(pool)
    write(dst, bytes(out))


def big(dst, sources):
    parts = []
    for s in sources:
        with open(s, "rb") as f:
            parts.append(f.read())
    block = b"".join(p if p.endswith(b"\n") else p + b"\n" for p in parts)
    with open(dst, "wb") as f:
        written = 0
        while written < BIG_BYTES:
            f.write(block)
            written += len(block)


def shift_jis(src, dst, by_python=False):
    """The corpus in Shift_JIS-2004 as the C library (or Python) writes it, from its own
    reading of the EUC-JIS-2004 form."""
    with open(src, "rb") as f:
        data = f.read()
    if by_python:
        out = data.decode("euc_jis_2004").encode("shift_jis_2004", "replace")
    else:
        out = subprocess.run(["iconv", "-f", "EUC-JISX0213", "-t", "SHIFT_JISX0213"],
                             input=data, stdout=subprocess.PIPE, check=True).stdout
    write(dst, out)


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)
    print("%-14s %10d bytes, %4.1f%% bytes of 0x80 and above"
          % (os.path.basename(path), len(data), 100.0 * sum(b >= 0x80 for b in data)
             / max(1, len(data))))


def main():
    if "--no-install" not in sys.argv[1:]:
        install()
    os.makedirs(OUT, exist_ok=True)
    mapping = read_mapping()
    plane2 = {euc_bytes(c) for c in mapping if c > 0xFFFF}
    for name in ("edict", "enamdict"):
        dropped = dictionary("/usr/share/edict/" + name, os.path.join(OUT, name + ".euc"),
                             plane2)
        print("  (%s: %d lines with codes outside EUC-JIS-2004 left out)" % (name, dropped))
    kana_text(os.path.join(OUT, "kana.euc"), os.path.join(OUT, "ascii.euc"), plane2)
    mixed(os.path.join(OUT, "mixed.euc"), mapping)
    srcs = [os.path.join(OUT, n) for n in ("edict.euc", "enamdict.euc", "kana.euc")]
    big(os.path.join(OUT, "big.euc"), srcs)
    print("big.euc        %10d bytes" % os.path.getsize(os.path.join(OUT, "big.euc")))
    for name in ("edict", "enamdict", "kana", "ascii", "mixed"):
        shift_jis(os.path.join(OUT, name + ".euc"), os.path.join(OUT, name + ".sjis"),
                  by_python=name == "mixed")
    big(os.path.join(OUT, "big.sjis"), [os.path.join(OUT, n + ".sjis")
                                        for n in ("edict", "enamdict", "kana")])
    print("big.sjis       %10d bytes" % os.path.getsize(os.path.join(OUT, "big.sjis")))
    for name in ("enamdict", "kana"):
        with open(os.path.join(OUT, name + ".sjis"), "rb") as f:
            write(os.path.join(OUT, name + ".utf8"),
                  subprocess.run(["iconv", "-f", "SHIFT_JISX0213", "-t", "UTF-8"],
                                 input=f.read(), stdout=subprocess.PIPE, check=True).stdout)


if __name__ == "__main__":
    main()
