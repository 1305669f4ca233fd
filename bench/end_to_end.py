#!/usr/bin/env python3
"""The command end to end against iconv(1): for each output, both convert the same file to
/dev/null in turn, REPS times; prints the median wall and CPU seconds, the peak resident
memory of each and the ratio of the medians. --against names another build of the command,
timed in the same turns (an A/B of two builds), with the ratio of the two medians as well.

The peak comes from GNU time (/usr/bin/time) around the command: a child spawned from
here would count this interpreter's memory, which it shares until its exec, as its own.

usage: end_to_end.py MZK_ICONV FILE [--reps N] [--from IN] [--to OUT,...]
                     [--against OTHER_MZK_ICONV]

--from names the file's encoding (EUC-JIS-2004 by default); iconv(1) converts between the
C library's names for the same two encodings.
"""
import os
import statistics
import sys
import tempfile
import time

# The C library's names of the family's encodings; the Unicode forms go by their own.
LIBC = {"EUC-JIS-2004": "EUC-JISX0213", "SHIFT_JIS-2004": "SHIFT_JISX0213"}


def run(argv, statuses=(0,)):
    """Wall seconds, CPU seconds and peak RSS (KiB) of one run; fails on an exit status
    not among `statuses`."""
    with open(os.devnull, "wb") as null, tempfile.NamedTemporaryFile("r") as report:
        timed = ["/usr/bin/time", "-f", "%M", "-o", report.name] + argv
        t0 = time.perf_counter()
        pid = os.posix_spawn(timed[0], timed, os.environ, file_actions=[
            (os.POSIX_SPAWN_DUP2, null.fileno(), 1)])
        _, status, usage = os.wait4(pid, 0)
        t1 = time.perf_counter()
        code = os.waitstatus_to_exitcode(status)
        if code not in statuses:
            sys.exit("%s: exit status %d" % (" ".join(argv), code))
        peak = int(report.read().split()[-1])
    return t1 - t0, usage.ru_utime + usage.ru_stime, peak


def main():
    args = sys.argv[1:]
    reps = 5
    outputs = ["UTF-8", "UCS-2BE"]
    if "--reps" in args:
        i = args.index("--reps")
        reps = int(args[i + 1])
        del args[i:i + 2]
    if "--to" in args:
        i = args.index("--to")
        outputs = args[i + 1].split(",")
        del args[i:i + 2]
    frm = "EUC-JIS-2004"
    if "--from" in args:
        i = args.index("--from")
        frm = args[i + 1]
        del args[i:i + 2]
    other = None
    if "--against" in args:
        i = args.index("--against")
        other = args[i + 1]
        del args[i:i + 2]
    mzk, path = args
    size = os.path.getsize(path)
    print("Command end to end, %d MB to /dev/null, medians of %d runs in turn:\n"
          % (size // 1000000, reps))
    print("| command | wall s | CPU s | peak RSS | iconv(1)/mzk-iconv |")
    print("|---|---:|---:|---:|---:|")
    gains = []
    for to in outputs:
        lf, lt = LIBC.get(frm, frm), LIBC.get(to, to)
        shown = "-t %s" % to if frm == "EUC-JIS-2004" else "-f %s -t %s" % (frm, to)
        ours = "mzk-iconv %s" % shown
        theirs = "iconv -f %s -t %s" % (lf, lt)
        commands = {ours: [mzk, "-f", frm, "-t", to, path],
                    theirs: ["iconv", "-f", lf, "-t", lt, path]}
        if other:
            commands["%s %s" % (other, shown)] = [other, "-f", frm, "-t", to, path]
        runs = {name: [] for name in commands}
        for rep in range(reps):
            # Every other turn the other way round, so that no command always follows another.
            turn = list(commands.items())
            for name, argv in turn if rep % 2 == 0 else reversed(turn):
                runs[name].append(run(argv))
        wall = {n: statistics.median(r[0] for r in rs) for n, rs in runs.items()}
        for name, rs in runs.items():
            ratio = "%.2fx" % (wall[theirs] / wall[name]) if name != theirs else ""
            print("| %s | %.3f | %.3f | %.1f MiB | %s |"
                  % (name, wall[name], statistics.median(r[1] for r in rs),
                     max(r[2] for r in rs) / 1024, ratio))
        if other:
            gains.append("%s %.2fx" % (shown, wall["%s %s" % (other, shown)] / wall[ours]))
    if other:
        print("\n%s against %s (its wall time over this one's): %s"
              % (mzk, other, ", ".join(gains)))


if __name__ == "__main__":
    main()
