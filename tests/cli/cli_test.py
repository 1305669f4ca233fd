#!/usr/bin/env python3
"""End-to-end tests of the mzk-iconv command.

Usage: cli_test.py COMMAND MODULE_DIR SAMPLE BUILD_DIR [unittest arguments]
"""
import os
import random
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

CMD, MODULE_DIR, SAMPLE, BUILD_DIR = sys.argv[1:5]
del sys.argv[1:5]


def run(*args, input=b"", env=None, cwd=None, stdout=subprocess.PIPE, prefix=()):
    full_env = {k: v for k, v in os.environ.items() if k != "MZK_ICONV_PATH"}
    full_env.update(env or {})
    return subprocess.run([*prefix, CMD, *args], input=input, stdout=stdout,
                          stderr=subprocess.PIPE, env=full_env, cwd=cwd, timeout=60)


def ucs2(text):
    """Big-endian UCS-2 of text, a character beyond the BMP becoming U+FFFD."""
    return b"".join((ord(c) if ord(c) <= 0xFFFF else 0xFFFD).to_bytes(2, "big") for c in text)


class TempDir:
    def __enter__(self):
        self.path = tempfile.mkdtemp(prefix="mzk-cli-")
        return self.path

    def __exit__(self, *exc):
        for root, dirs, _ in os.walk(self.path):
            for d in dirs:
                os.chmod(os.path.join(root, d), 0o755)
        shutil.rmtree(self.path)


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)
    return path


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Sample(unittest.TestCase):
    """The sample text, which touches every code set, in both outputs."""

    def setUp(self):
        self.euc = read(SAMPLE)
        # Python's codec reads this text as the module does, except beyond the BMP.
        self.text = self.euc.decode("euc_jis_2004")

    def test_to_ucs2be(self):
        r = run(SAMPLE)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, ucs2(self.text))
        # A pair code gives two units; plane-1 and plane-2 codes beyond the BMP give U+FFFD.
        self.assertIn(bytes.fromhex("304B309A"), r.stdout)
        self.assertEqual(r.stdout.count(bytes.fromhex("FFFD")), 2)
        self.assertIn("ｻﾝﾌﾟﾙ".encode("utf-16-be"), r.stdout)
        self.assertIn("丂".encode("utf-16-be"), r.stdout)

    def test_to_utf8(self):
        r = run("-t", "UTF-8", SAMPLE)
        self.assertEqual(r.returncode, 0, r.stderr)
        expected = "".join(c if ord(c) <= 0xFFFF else "\ufffd" for c in self.text)
        self.assertEqual(r.stdout, expected.encode("utf-8"))
        self.assertIn("か゚".encode("utf-8"), r.stdout)

    def test_installed_command_finds_its_module(self):
        with TempDir() as prefix:
            subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", prefix],
                           check=True, stdout=subprocess.DEVNULL)
            installed = os.path.join(prefix, "bin", "mzk-iconv")
            r = subprocess.run([installed, "-t", "UTF-8", SAMPLE], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE,
                               env={k: v for k, v in os.environ.items() if k != "MZK_ICONV_PATH"})
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertTrue(r.stdout.startswith(b"mzk-iconv sample"))
            listing = subprocess.run([installed, "-l"], stdout=subprocess.PIPE, check=True)
            self.assertIn(prefix.encode(), listing.stdout)


class Options(unittest.TestCase):
    """Each option's effect on a small input."""

    def test_behaviour_options(self):
        ill = bytes.fromhex("41 FF 42")        # an illegal byte
        nonid = bytes.fromhex("41 AE A2 42")   # a character beyond the BMP
        cut = bytes.fromhex("41 A4")           # cut off at the end
        cases = [
            ([], ill, 1, ucs2("A")),
            (["--illegal=fail"], ill, 1, ucs2("A")),
            (["--illegal=drop"], ill, 0, ucs2("AB")),
            (["--illegal=hex"], ill, 0, ucs2("AIL--FFB")),
            (["--illegal=replace"], ill, 0, ucs2("A\ufffdB")),
            (["--illegal=replace"], cut, 0, ucs2("A\ufffd")),
            (["--illegal=drop"], cut, 1, ucs2("A")),
            ([], nonid, 0, ucs2("A\ufffdB")),
            (["--non-identical=replace"], nonid, 0, ucs2("A\ufffdB")),
            (["--non-identical=drop"], nonid, 0, ucs2("AB")),
            (["--non-identical=hex"], nonid, 0, ucs2("ANI--AENI--A2B")),
            (["--non-identical=skip"], nonid, 0, ucs2("AB")),
            (["-c"], ill + nonid, 0, ucs2("ABAB")),
            (["--restore-hex=IL"], b"IL--41NI--42", 0, b"\x41" + ucs2("NI--42")),
            (["--restore-hex=NI"], b"IL--41NI--42", 0, ucs2("IL--41") + b"\x42"),
            (["--restore-hex=both"], b"IL--41NI--42", 0, b"\x41\x42"),
            (["--behavior=0x200"], ill, 0, ucs2("AIL--FFB")),
            (["--behavior=512"], ill, 0, ucs2("AIL--FFB")),
            (["--behavior=0x200", "--non-identical=drop"], ill + nonid, 0, ucs2("AIL--FFBAB")),
        ]
        for args, data, status, out in cases:
            with self.subTest(args=args, input=data.hex()):
                r = run(*args, input=data)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertEqual(r.stdout, out)

    def test_count(self):
        cases = [
            ([], "AE A2 A4 FC 41", b"2"),
            (["--illegal=replace"], "AE A2 41 FF A4", b"3"),
            (["--non-identical=hex"], "8F A1 A1", b"1"),
        ]
        for args, data, expected in cases:
            with self.subTest(args=args):
                r = run("--count", *args, input=bytes.fromhex(data))
                self.assertEqual(r.returncode, 0)
                self.assertIn(b"non-identical conversions: " + expected + b"\n", r.stderr)

    def test_files_and_options_in_any_order(self):
        with TempDir() as d:
            a = write(os.path.join(d, "a"), b"A\xb0\xa1")
            b = write(os.path.join(d, "b"), b"B")
            expected = ucs2("A\u4e9cB") + ucs2("C")
            for args in (["-t", "UCS-2BE", a, b, "-"], [a, "-t", "ucs-2be", b, "-f",
                                                           "euc-jis-2004", "-"],
                         ["--to-code=UCS-2BE", "--", a, b, "-"]):
                with self.subTest(args=args):
                    r = run(*args, input=b"C")
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertEqual(r.stdout, expected)

    def test_help_version_and_list(self):
        r = run("--help")
        self.assertEqual(r.returncode, 0)
        for word in (b"Usage: mzk-iconv", b"--illegal=", b"--non-identical=", b"--restore-hex=",
                     b"--behavior=", b"--count", b"--module-dir", b"-c ", b"-l,", b"-o,"):
            self.assertIn(word, r.stdout)
        self.assertNotIn(b"block-size", r.stdout)
        self.assertRegex(run("--version").stdout.decode(), r"^mzk-iconv \d+\.\d+")
        r = run("-l")
        self.assertEqual(r.returncode, 0)
        self.assertRegex(r.stdout.decode(), r"EUC-JIS-2004 +-> UCS-2BE")

    def test_module_directories(self):
        with TempDir() as empty:
            env_dirs = {"MZK_ICONV_PATH": empty + ":" + MODULE_DIR}
            cases = [
                ([], {}, 0),
                ([], {"MZK_ICONV_PATH": empty}, 1),
                ([], env_dirs, 0),
                (["--module-dir", empty], {}, 1),
                (["--module-dir=" + MODULE_DIR], {"MZK_ICONV_PATH": empty}, 0),
                (["--module-dir=" + empty + ":" + MODULE_DIR], {}, 0),
            ]
            for args, env, status in cases:
                with self.subTest(args=args, env=env):
                    r = run(*args, input=b"A", env=env)
                    self.assertEqual(r.returncode, status, r.stderr)
                    if status:
                        self.assertIn(b"EUC-JIS-2004_TO_UCS-2BE.so", r.stderr)
                        self.assertIn(empty.encode(), r.stderr)

    def test_usage_errors(self):
        for args in (["--illegal=sometimes"], ["--non-identical"], ["--restore-hex=il"],
                     ["--behavior=0x1FFFFFFFF"], ["--behavior=12abc"], ["--frobnicate"], ["-x"],
                     ["-f"]):
            with self.subTest(args=args):
                r = run(*args)
                self.assertEqual(r.returncode, 2)
                self.assertIn(b"mzk-iconv --help", r.stderr)


def mixed_input(seed, size):
    """Every code set, pairs, codes beyond the BMP, unmapped codes, illegal and cut
    characters, hex texts and near misses."""
    rng = random.Random(seed)
    pieces = [b"A", b"\n", b"\x8e\xb1", b"\xb0\xa1", b"\xa4\xf7", b"\xae\xa2", b"\x8f\xa1\xa1",
              b"\x8f\xa1\xa2", b"\xa4\xfc", b"\x85", b"\xff", b"\xa0", b"\xa4", b"\x8f",
              b"\x8f\xa1", b"\x8e", b"IL--41", b"NI--8F", b"IL--4", b"NI", b"I"]
    out = bytearray()
    while len(out) < size:
        out += rng.choice(pieces)
    return bytes(out)


class Blocks(unittest.TestCase):
    """Through the command, tiny blocks give the output of large ones."""

    def test_tiny_blocks(self):
        data = mixed_input(5, 3000)
        words = ["0x2", "0x102", "0x202", "0x1002", "0x3402", "0x5b02", "0x2d00", "0x4602", "0"]
        for word in words:
            for target in ("UCS-2BE", "UTF-8"):
                if target == "UTF-8" and int(word, 16) & 0x2400:
                    continue
                whole = run("--behavior=" + word, "-t", target, "--count", input=data)
                for block in ("1", "2", "7"):
                    with self.subTest(word=word, target=target, block=block):
                        r = run("--behavior=" + word, "-t", target, "--count",
                                "--block-size=" + block, input=data)
                        self.assertEqual((r.returncode, r.stderr, r.stdout),
                                         (whole.returncode, whole.stderr, whole.stdout))

    def test_a_fault_at_the_same_place(self):
        data = bytes.fromhex("41 42 B0 A1") * 50 + bytes.fromhex("A4 41 43")
        whole = run(input=data)
        self.assertEqual(whole.returncode, 1)
        for block in ("1", "3"):
            r = run("--block-size=" + block, input=data)
            self.assertEqual((r.returncode, r.stderr, r.stdout),
                             (whole.returncode, whole.stderr, whole.stdout))


class Errors(unittest.TestCase):
    """Every failure says what and where, keeps what was converted, exits non-zero."""

    def test_bad_input(self):
        with TempDir() as d:
            bad = write(os.path.join(d, "bad.txt"), b"AB\xb0\xa1\xa4\x41C")
            cut = write(os.path.join(d, "cut.txt"), b"AB\x8f\xa1")
            cases = [
                ([bad], b"illegal input at byte offset 4: A4 41", ucs2("AB\u4e9c")),
                ([cut], b"incomplete character at the end, byte offset 2: 8F A1", ucs2("AB")),
                (["-t", "ASCII", bad], b"cannot convert to ASCII the character at byte offset 2: "
                                       b"B0 A1", b"AB"),
                (["-t", "UTF-8", cut], b"byte offset 2: 8F A1", b"AB"),
            ]
            for args, message, out in cases:
                with self.subTest(args=args):
                    r = run(*args)
                    self.assertEqual(r.returncode, 1)
                    self.assertIn(args[-1].encode() + b": ", r.stderr)
                    self.assertIn(message, r.stderr)
                    self.assertEqual(r.stdout, out)

    def test_ascii_with_c_drops_what_the_target_lacks(self):
        r = run("-c", "-t", "ASCII", input=b"A\xb0\xa1B")
        self.assertEqual((r.returncode, r.stdout), (0, b"AB"))

    def test_unknown_conversions_and_names(self):
        cases = [
            (["-t", "NO-SUCH-CODE"], b"EUC-JIS-2004_TO_NO-SUCH-CODE.so is not in " +
             MODULE_DIR.encode()),
            (["-f", "UTF-8"], b"UTF-8_TO_UCS-2BE.so is not in " + MODULE_DIR.encode()),
            (["-f", "SJIS", "-t", "UTF-8"], b"neither SJIS_TO_UTF-8.so nor SJIS_TO_UCS-2BE.so"),
            (["-t", "UTF-8", "--restore-hex=IL"], b"--restore-hex"),
            (["-t", "../../lib/x"], b"invalid encoding name '../../lib/x'"),
            (["-f", "/etc/passwd"], b"invalid encoding name '/etc/passwd'"),
            (["-t", ".hidden"], b"invalid encoding name '.hidden'"),
            (["-t", "a b"], b"invalid encoding name 'a b'"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = run("--module-dir", MODULE_DIR, *args, input=b"A")
                self.assertEqual(r.returncode, 1)
                self.assertIn(message, r.stderr)
                self.assertEqual(r.stdout, b"")

    def test_unreadable_input(self):
        with TempDir() as d:
            good = write(os.path.join(d, "good"), b"A")
            for path, reason in [(os.path.join(d, "missing"), b"No such file"),
                                 (d, b"Is a directory")]:
                with self.subTest(path=path):
                    r = run(good, path)
                    self.assertEqual(r.returncode, 1)
                    self.assertIn(path.encode(), r.stderr)
                    self.assertIn(reason, r.stderr)
                    self.assertEqual(r.stdout, ucs2("A"))

    def test_full_disk(self):
        with open("/dev/full", "wb") as full:
            r = run(SAMPLE, stdout=full)
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"write error on standard output: No space left on device", r.stderr)
        r = run("-o", "/dev/full", SAMPLE)
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"/dev/full: No space left on device", r.stderr)

    def test_closed_pipe(self):
        rfd, wfd = os.pipe()
        os.close(rfd)
        try:
            r = run(SAMPLE, stdout=wfd)
        finally:
            os.close(wfd)
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"write error on standard output: Broken pipe", r.stderr)


class Output(unittest.TestCase):
    """-o writes under a temporary name and renames only what may stand."""

    def test_writes_the_file_and_leaves_nothing_else(self):
        with TempDir() as d:
            out = write(os.path.join(d, "out"), b"old")
            os.chmod(out, 0o640)
            r = run("-t", "UTF-8", "-o", out, SAMPLE)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertTrue(read(out).startswith(b"mzk-iconv sample"))
            self.assertEqual(os.listdir(d), ["out"])
            self.assertEqual(stat.S_IMODE(os.stat(out).st_mode), 0o640)

    def test_refuses_to_write_onto_an_input(self):
        with TempDir() as d:
            a = write(os.path.join(d, "a"), b"AB")
            link = os.path.join(d, "link")
            os.symlink(a, link)
            for args in (["-o", a, a], ["-o", link, "x", a], ["-o", a, "-"]):
                with self.subTest(args=args):
                    with open(a, "rb") as stdin:
                        r = subprocess.run([CMD, *args], stdin=stdin, stdout=subprocess.PIPE,
                                           stderr=subprocess.PIPE, cwd=d)
                    self.assertEqual(r.returncode, 1)
                    self.assertIn(b"is also the input", r.stderr)
                    self.assertEqual(read(a), b"AB")

    def test_an_io_failure_leaves_the_old_file(self):
        with TempDir() as d:
            out = write(os.path.join(d, "out"), b"old")
            r = run("-o", out, SAMPLE, os.path.join(d, "missing"))
            self.assertEqual(r.returncode, 1)
            self.assertEqual(read(out), b"old")
            self.assertEqual(sorted(os.listdir(d)), ["out"])

    def test_bad_input_keeps_what_was_converted(self):
        with TempDir() as d:
            out = os.path.join(d, "out")
            r = run("-o", out, input=b"AB\xff")
            self.assertEqual(r.returncode, 1)
            self.assertIn(b"byte offset 2: FF", r.stderr)
            self.assertEqual(read(out), ucs2("AB"))

    def test_a_signal_leaves_no_temporary_file(self):
        with TempDir() as d:
            out = os.path.join(d, "out")
            p = subprocess.Popen([CMD, "-o", out], stdin=subprocess.PIPE,
                                 stderr=subprocess.PIPE)
            p.stdin.write(b"A" * 1000)
            p.stdin.flush()
            deadline = time.monotonic() + 30
            while not os.listdir(d) and time.monotonic() < deadline:
                time.sleep(0.01)
            self.assertEqual(len(os.listdir(d)), 1)  # the temporary file, being written
            p.send_signal(signal.SIGTERM)
            p.wait(timeout=30)
            p.stdin.close()
            p.stderr.close()
            self.assertEqual(p.returncode, -signal.SIGTERM)
            self.assertEqual(os.listdir(d), [])

    def test_read_only_directory(self):
        prefix = ()
        if os.geteuid() == 0:
            # The superuser writes anywhere; the command runs as nobody instead.
            prefix = ("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups")
            probe = subprocess.run([*prefix, CMD, "--version"], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
            if probe.returncode != 0:
                self.skipTest("cannot run the command as another user")
        with TempDir() as d:
            os.chmod(d, 0o755)
            ro = os.path.join(d, "ro")
            os.mkdir(ro, 0o555)
            os.chmod(ro, 0o555)
            r = run("-o", os.path.join(ro, "out"), SAMPLE, prefix=prefix)
            self.assertEqual(r.returncode, 1)
            self.assertIn(b"cannot write " + ro.encode() + b"/out", r.stderr)
            self.assertIn(b"Permission denied", r.stderr)
            self.assertEqual(os.listdir(ro), [])


if __name__ == "__main__":
    unittest.main()
