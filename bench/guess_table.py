#!/usr/bin/env python3
"""How often mzk-iconv --guess is right: the corpora in each form, whole and cut.

usage: guess_table.py COMMAND [CORPORA_DIR] [--cuts N] [--seed S]

Reads the corpora that prepare_corpora.py writes (edict, enamdict, kana, and the dense
mixed one), writes each in every form with the C library's iconv(3) (EUC-JISX0213,
SHIFT_JISX0213, ISO-2022-JP-3, UTF-8, UTF-16 and UTF-32 with their byte-order mark), and
asks the command for the guess of each whole file and of N texts cut from random places to
at most 10, 100 and 1,000 bytes (whole characters, each cut written on its own, so that
it is a text of its form). Prints a Markdown table: per form and length, the cuts that are
not all ASCII, the guesses right and wrong, how many of them named other readings too
(ambiguous), and those it could not name. A cut that is all ASCII is ASCII whatever
its corpus; those are counted apart.
"""
import argparse
import os
import random
import subprocess
import sys
import tempfile
import unicodedata

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "iso2022jp"))
from iso import Clib  # noqa: E402
CORPORA = ["edict", "enamdict", "kana", "mixed"]
# The name the guess gives, the C library's name of the form.
FORMS = [("EUC-JIS-2004", "EUC-JISX0213"), ("SHIFT_JIS-2004", "SHIFT_JISX0213"),
         ("ISO-2022-JP-2004", "ISO-2022-JP-3"), ("UTF-8", "UTF-8"), ("UTF-16", "UTF-16"),
         ("UTF-32", "UTF-32")]
LENGTHS = [10, 100, 1000]

class Form:
    """Text to bytes of a form through the C library's iconv; the characters that it has no
    code for in the form are left out (and counted)."""

    def __init__(self, to):
        self.to = to
        self.clib = Clib(to, "UTF-32LE")
        self.writes = {}
        self.dropped = 0

    def writes_text(self, t):
        if t not in self.writes:
            self.writes[t] = self.clib(t.encode("utf-32-le")) is not None
        return self.writes[t]

    def keep(self, text):
        """The text without what the form has no code for: a character alone, a mark
        (the second of a JIS X 0213 pair) after the character that it follows."""
        kept = []
        for c in text:
            mark = unicodedata.combining(c) or c in "\u02e5\u02e9"
            if self.writes_text(c) or (mark and kept and self.writes_text(kept[-1] + c)):
                kept.append(c)
        self.dropped += len(text) - len(kept)
        return "".join(kept)

    def __call__(self, text):
        data = self.clib(text.encode("utf-32-le"))
        # Each text on its own, with its own byte-order mark.
        assert self.to not in ("UTF-16", "UTF-32") or not text or data[:2] == b"\xff\xfe"
        return data


def read_text(path, limit=None):
    with open(path, "rb") as f:
        data = f.read()
    if limit and len(data) > limit:
        data = data[:data.rfind(b"\n", 0, limit) + 1]
    return data.decode("euc_jis_2004")


def cut(text, start, length, encode):
    """The longest run of whole characters from start whose form has at most length bytes."""
    while encode(text[start]) is None:  # a mark whose character the cut leaves out
        start += 1
    lo, hi = 0, min(length, len(text) - start)
    while lo < hi:
        mid = (lo + hi + 1) // 2
        if len(encode(text[start:start + mid])) <= length:
            lo = mid
        else:
            hi = mid - 1
    return encode(text[start:start + lo])


def guesses(cmd, paths):
    """The command's guess for each file: (encoding, ambiguous), or (None, False)."""
    r = subprocess.run([cmd, "--guess", *paths], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE)
    lines = r.stdout.decode().splitlines()
    assert len(lines) == len(paths), r.stderr
    out = []
    for path, line in zip(paths, lines):
        assert line.startswith(path + ": "), line
        said = line[len(path) + 2:]
        if said == "unknown":
            out.append((None, False))
        else:
            out.append((said.split(" ")[0], "(ambiguous" in said))
    return out


def is_ascii(data):
    return all(b < 0x80 for b in data) and b"\x1b" not in data


def main():
    parser = argparse.ArgumentParser(description="How often mzk-iconv --guess is right.")
    parser.add_argument("command")
    parser.add_argument("corpora", nargs="?", default=os.path.join(HERE, "corpora"))
    parser.add_argument("--cuts", type=int, default=200, help="cuts of each corpus and length")
    parser.add_argument("--seed", type=int, default=21)
    args = parser.parse_args()
    cmd, corpora, cuts = args.command, args.corpora, args.cuts
    rnd = random.Random(args.seed)
    texts = {c: read_text(os.path.join(corpora, c + ".euc")) for c in CORPORA}
    # (form, length) -> counts; length None is the whole files.
    table = {}
    wrong_examples = []
    with tempfile.TemporaryDirectory(prefix="mzk-guess-") as tmp:
        for name, clib in FORMS:
            enc = Form(clib)
            kept = {c: enc.keep(t) for c, t in texts.items()}
            for length in [None] + LENGTHS:
                row = table.setdefault((name, length), dict(cuts=0, ascii=0, right=0,
                                                             wrong=0, ambiguous=0,
                                                             unknown=0, by_corpus={}))
                paths, expected, sources = [], [], []
                for corpus in CORPORA:
                    text = kept[corpus]
                    if length is None:
                        samples = [enc(text)]
                    else:
                        samples = [cut(text, rnd.randrange(len(text)), length, enc)
                                   for _ in range(cuts)]
                    for k, data in enumerate(samples):
                        path = os.path.join(tmp, "%s.%s.%s.%d" % (corpus, name, length, k))
                        with open(path, "wb") as f:
                            f.write(data)
                        paths.append(path)
                        expected.append("ASCII" if is_ascii(data) else name)
                        sources.append(corpus)
                for path, want, corpus, (got, ambiguous) in zip(paths, expected, sources,
                                                                guesses(cmd, paths)):
                    if want == "ASCII":
                        assert got == "ASCII", path
                        row["ascii"] += 1
                        continue
                    row["cuts"] += 1
                    row["ambiguous"] += ambiguous
                    if got is None:
                        row["unknown"] += 1
                    elif got == want:
                        row["right"] += 1
                    else:
                        row["wrong"] += 1
                        row["by_corpus"][corpus] = row["by_corpus"].get(corpus, 0) + 1
                        if sum(e[0] == name for e in wrong_examples) < 6:
                            with open(path, "rb") as f:
                                wrong_examples.append((name, length, got, f.read()[:40]))
                    os.unlink(path)
            if enc.dropped:
                print("(%s: %d characters that the C library's %s lacks left out)"
                      % (name, enc.dropped, clib), file=sys.stderr)
    print("| form | length | texts | right | wrong | ambiguous | unknown | all ASCII | "
          "wrong, by corpus |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---|")
    for name, _ in FORMS:
        for length in [None] + LENGTHS:
            r = table[(name, length)]
            by = ", ".join("%s %d" % (c, r["by_corpus"][c]) for c in CORPORA
                           if c in r["by_corpus"])
            print("| %s | %s | %d | %d | %d | %d | %d | %d | %s |"
                  % (name, "whole file" if length is None else "%d bytes" % length,
                     r["cuts"], r["right"], r["wrong"], r["ambiguous"], r["unknown"],
                     r["ascii"], by))
    for name, length, got, data in wrong_examples:
        print("wrong: %s %s bytes, said %s: %s" % (name, length, got, data.hex(" ")),
              file=sys.stderr)


if __name__ == "__main__":
    main()
