#!/usr/bin/env python3
"""The Python package's codecs against Python's own on the corpora (bench/prepare_corpora.py
writes them): bytes.decode and str.encode of each whole corpus, medians of interleaved runs,
and the ratios. Inputs of 1 MB and more are converted by a pool of threads; the columns "1
thread" give the same conversions with MZK_ICONV_THREADS=1, and their ratios to Python's.

usage: python_codecs.py [--reps N]   (with the package importable, e.g.
       PYTHONPATH=build/bench/python)
"""
import os
import statistics
import sys
import time

import mzk_iconv

HERE = os.path.dirname(os.path.abspath(__file__))
CORPORA = ["kana", "edict", "enamdict", "mixed", "ascii"]
# Out: the characters that Shift_JIS-2004 writes otherwise here and in Python's codec
# (0x5C and 0x7E are ASCII here, the yen sign and overline there).
ALIKE = dict.fromkeys(map(ord, "\\~\u00a5\u203e"))
PAIRS = [("mzk-euc-jis-2004", "euc_jis_2004", None),
         ("mzk-shift-jis-2004", "shift_jis_2004", "shift_jis_2004"),
         ("mzk-iso-2022-jp-2004", "iso2022_jp_2004", "iso2022_jp_2004")]


def timed(fn, reps):
    times = []
    for _ in range(reps):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return statistics.median(times)


def with_threads(value):
    if value is not None:
        os.environ["MZK_ICONV_THREADS"] = value
    else:
        os.environ.pop("MZK_ICONV_THREADS", None)


def main():
    reps = int(sys.argv[sys.argv.index("--reps") + 1]) if "--reps" in sys.argv else 9
    print("| codec | corpus | MB | decode MB/s | 1 thread | Python | ratio | 1 thread "
          "| encode MB/s | 1 thread | Python | ratio | 1 thread |")
    print("|---|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|")
    threads = os.environ.get("MZK_ICONV_THREADS")
    for corpus in CORPORA:
        with open(os.path.join(HERE, "corpora", corpus + ".euc"), "rb") as f:
            text = f.read().decode("mzk-euc-jis-2004")
        for ours, theirs, form in PAIRS:
            if ours not in mzk_iconv.codec_names():
                continue
            # The corpus in the codec's own form, of what both codecs encode alike.
            text_here = text.translate(ALIKE).encode(theirs, "ignore").decode(theirs)
            data = text_here.encode(theirs)
            if data.decode(ours) != text_here or text_here.encode(ours).decode(theirs) != text_here:
                print("| %s | %s | differs from Python's codec on this corpus |" % (ours, corpus))
                continue
            fns = {"d": lambda: data.decode(ours), "D": lambda: data.decode(theirs),
                   "e": lambda: text_here.encode(ours), "E": lambda: text_here.encode(theirs)}
            fns["d1"], fns["e1"] = fns["d"], fns["e"]
            t = {k: [] for k in fns}
            for _ in range(reps):  # interleaved, so that the machine's load hits all alike
                for k, fn in fns.items():
                    with_threads(threads if len(k) == 1 else "1")  # read at each conversion
                    t[k].append(timed(fn, 1))
            with_threads(threads)
            m = {k: statistics.median(v) for k, v in t.items()}
            mb = len(data) / 1e6
            print("| `%s` | %s | %.1f | %.0f | %.0f | %.0f | %.1fx | %.1fx "
                  "| %.0f | %.0f | %.0f | %.1fx | %.1fx |" % (
                      ours, corpus, mb, mb / m["d"], mb / m["d1"], mb / m["D"],
                      m["D"] / m["d"], m["D"] / m["d1"], mb / m["e"], mb / m["e1"],
                      mb / m["E"], m["E"] / m["e"], m["E"] / m["e1"]))


if __name__ == "__main__":
    main()
