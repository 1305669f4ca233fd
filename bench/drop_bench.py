#!/usr/bin/env python3
"""-c on through the C library: a text of which every character is dropped (U+20B9F, which
EUC-JP lacks) against a text of the same size that keeps every character, both with
mzk-iconv -c -t EUC-JP and with iconv(1) -c, REPS times in turn; prints the median wall
seconds and the ratio of dropping to keeping, which stays near 1 when dropping is in bulk.

usage: drop_bench.py MZK_ICONV [--reps N] [--mb M]
"""
import os
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from end_to_end import LIBC, run  # noqa: E402


def main():
    args = sys.argv[1:]
    reps, mb = 5, 4
    for flag in ("--reps", "--mb"):
        if flag in args:
            i = args.index(flag)
            if flag == "--reps":
                reps = int(args[i + 1])
            else:
                mb = int(args[i + 1])
            del args[i:i + 2]
    (mzk,) = args
    chars = mb * 1000000 // 2
    with tempfile.TemporaryDirectory() as d:
        texts = {"dropped": "\U00020B9F", "kept": "\u3042"}
        paths = {}
        for name, c in texts.items():
            paths[name] = os.path.join(d, name + ".euc")
            with open(paths[name], "wb") as f:
                f.write(c.encode("euc_jis_2004") * chars)
        commands = {}
        for name, path in paths.items():
            commands[("mzk-iconv -c -t EUC-JP", name)] = [mzk, "-c", "-t", "EUC-JP", path]
            libc_from = LIBC["EUC-JIS-2004"]
            commands[("iconv -c -f %s -t EUC-JP" % libc_from, name)] = [
                "iconv", "-c", "-f", libc_from, "-t", "EUC-JP", path]
        runs = {key: [] for key in commands}
        for rep in range(reps):
            turn = list(commands.items())
            for key, argv in turn if rep % 2 == 0 else reversed(turn):
                # iconv(1) -c exits 1 after dropping in some runs and 0 in others.
                runs[key].append(run(argv, statuses=(0, 1) if key[0].startswith("iconv") else (0,))[0])
    wall = {key: statistics.median(r) for key, r in runs.items()}
    print("-c on through the C library, %d MB of EUC-JIS-2004, medians of %d runs in turn:\n"
          % (mb, reps))
    print("| command | every character dropped, wall s | every character kept, wall s "
          "| dropped/kept |")
    print("|---|---:|---:|---:|")
    for command in dict.fromkeys(key[0] for key in commands):
        dropped, kept = wall[(command, "dropped")], wall[(command, "kept")]
        print("| %s | %.3f | %.3f | %.2fx |" % (command, dropped, kept, dropped / kept))


if __name__ == "__main__":
    main()
