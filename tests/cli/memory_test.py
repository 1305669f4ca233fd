#!/usr/bin/env python3
"""The command's memory stays flat whatever the input: long runs of the shapes that make a
converter hold input back, under every kind of option, each piped through mzk-iconv with
its peak resident size measured and a limit on its address space.

usage: memory_test.py MZK_ICONV MEGABYTES
"""
import os
import resource
import subprocess
import sys
import threading

PEAK_LIMIT_KIB = 16 * 1024          # what the command may reach
ADDRESS_LIMIT = 512 * 1024 * 1024   # beyond this it fails instead of growing

SHAPES = {
    "0x8E run (each illegal at its second byte)": b"\x8e",
    "0x8F run": b"\x8f",
    "0xA0 run": b"\xa0",
    "0xFF run": b"\xff",
    "0x8F 0xA1 run (each illegal at its third byte)": b"\x8f\xa1",
    "lead bytes before ASCII": b"\xa4A",
    "I run": b"I",
    "N run": b"N",
    "cut hex texts": b"IL--4",
    "hex text heads": b"NI--",
}

OPTIONS = [
    ["-c"],
    ["--illegal=drop", "--restore-hex=both"],
    ["--illegal=hex", "--non-identical=drop"],
    ["--illegal=replace", "--non-identical=hex"],
    ["--illegal=replace", "--non-identical=hex", "--restore-hex=both"],
    ["--illegal=replace", "--non-identical=skip", "--restore-hex=IL", "-t", "UCS-2BE"],
]


def limit():
    resource.setrlimit(resource.RLIMIT_AS, (ADDRESS_LIMIT, ADDRESS_LIMIT))


def run(cmd, piece, total):
    proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, preexec_fn=limit)
    block = piece * (65536 // len(piece) + 1)

    def feed():
        sent = 0
        try:
            while sent < total:
                chunk = block[: min(len(block), total - sent)]
                proc.stdin.write(chunk)
                sent += len(chunk)
            proc.stdin.close()
        except BrokenPipeError:
            pass

    t = threading.Thread(target=feed)
    t.start()
    err = proc.stderr.read()
    _, status, usage = os.wait4(proc.pid, 0)
    t.join()
    proc.returncode = os.waitstatus_to_exitcode(status)
    return proc.returncode, usage.ru_maxrss, err


def main():
    mzk, megabytes = sys.argv[1], int(sys.argv[2])
    total = megabytes * 1000 * 1000
    failures = 0
    worst = 0
    for name, piece in SHAPES.items():
        for opts in OPTIONS:
            cmd = [mzk] + (opts if "-t" in opts else opts + ["-t", "UTF-8"])
            code, peak, err = run(cmd, piece, total)
            worst = max(worst, peak)
            # Exit 1 is bad input reported (a cut character at the end, an illegal byte
            # without a policy); anything else, or a message of another kind, is a fault.
            ok = peak <= PEAK_LIMIT_KIB and code in (0, 1) and b"error" not in err
            if not ok:
                failures += 1
                print("FAIL %s %s: exit %d, peak %d KiB, %s" %
                      (name, " ".join(opts), code, peak, err[-200:]))
    print("%d MB per run, %d runs, worst peak %d KiB" %
          (megabytes, len(SHAPES) * len(OPTIONS), worst))
    print("%d passed, %d failed" % (len(SHAPES) * len(OPTIONS) - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
