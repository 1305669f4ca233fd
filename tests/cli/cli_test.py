#!/usr/bin/env python3
"""End-to-end tests of the mzk-iconv command.

Usage: cli_test.py COMMAND MODULE_DIR SAMPLE BUILD_DIR [unittest arguments]
"""
import os
import random
import re
import resource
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
# With no -t the command writes the locale's charset: every run here is in one locale,
# unless a test sets another.
os.environ["LC_ALL"] = "C.UTF-8"
GCONV_DIR = os.path.join(BUILD_DIR, "gconv")
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# Every member's output, and Python's codec for it (no byte-order mark).
MEMBERS = {"UCS-2BE": None, "UTF-8": "utf-8", "UTF-16BE": "utf-16-be",
           "UTF-16LE": "utf-16-le", "UTF-32LE": "utf-32-le"}


def run(*args, input=b"", env=None, cwd=None, stdout=subprocess.PIPE, prefix=(), stdin=None,
        preexec=None, timeout=60):
    full_env = {k: v for k, v in os.environ.items() if k != "MZK_ICONV_PATH"}
    full_env.update(env or {})
    return subprocess.run([*prefix, CMD, *args], input=None if stdin is not None else input,
                          stdin=stdin, stdout=stdout, stderr=subprocess.PIPE, env=full_env,
                          cwd=cwd, timeout=timeout, preexec_fn=preexec)


def file_limit(size, ignore_signal=False):
    """A child's set-up that caps the size of the files it writes (ulimit -f), with SIGXFSZ
    ignored (the write fails with EFBIG) or not (the signal ends it)."""
    def preexec():
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN if ignore_signal else signal.SIG_DFL)
    return preexec


def as_nobody():
    """The prefix that runs the command as nobody when this runs as root, or None when it
    cannot; () when this is no root."""
    if os.geteuid() != 0:
        return ()
    prefix = ("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups")
    probe = subprocess.run([*prefix, CMD, "--version"], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    return prefix if probe.returncode == 0 else None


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
        r = run("-t", "UCS-2BE", SAMPLE)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, ucs2(self.text))
        # A pair code gives two units; plane-1 and plane-2 codes beyond the BMP give U+FFFD.
        self.assertIn(bytes.fromhex("304B309A"), r.stdout)
        self.assertEqual(r.stdout.count(bytes.fromhex("FFFD")), 2)
        self.assertIn("ｻﾝﾌﾟﾙ".encode("utf-16-be"), r.stdout)
        self.assertIn("丂".encode("utf-16-be"), r.stdout)
        self.assertEqual(r.stderr, b"mzk-iconv: " + SAMPLE.encode() + b": 2 characters without "
                         b"an identical value in UCS-2 (undefined codes and those beyond U+FFFF) "
                         b"were written as U+FFFD; see --non-identical, or -t UTF-16BE, which "
                         b"keeps those beyond U+FFFF\n")

    def test_every_character_in_the_unicode_outputs(self):
        """The members write the characters beyond U+FFFF; the other spellings reach them,
        and UTF-16 and UTF-32 with a byte-order mark go on through the C library."""
        self.assertGreater(max(map(ord, self.text)), 0xFFFF)
        cases = [("UTF-8", "utf-8"), ("utf8", "utf-8"), ("UTF8", "utf-8"), ("utf_8", "utf-8"),
                 ("UTF-16BE", "utf-16-be"), ("utf16le", "utf-16-le"), ("UTF-32LE", "utf-32-le"),
                 ("UTF-16", "utf-16"), ("UTF-32", "utf-32"), ("UTF-32BE", "utf-32-be")]
        for target, codec in cases:
            with self.subTest(target=target):
                r = run("-t", target, SAMPLE)
                self.assertEqual((r.returncode, r.stderr), (0, b""))
                self.assertEqual(r.stdout.decode(codec), self.text)
                if "-" in codec[4:] or codec == "utf-8":
                    self.assertEqual(r.stdout, self.text.encode(codec))

    def test_the_first_example_of_the_help(self):
        r = run("-t", "UTF-8", input=b"\xcf\xd4\xa4\xeb")
        self.assertEqual((r.returncode, r.stdout.decode(), r.stderr), (0, "\U00020B9F\u308b", b""))
        # The C library's converter of the same encoding, a peer, agrees.
        peer = subprocess.run(["iconv", "-f", "EUC-JISX0213", "-t", "UTF-8"],
                              input=b"\xcf\xd4\xa4\xeb", stdout=subprocess.PIPE)
        self.assertEqual(r.stdout, peer.stdout)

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
            # man finds the page under share/man of the prefix whose bin is on the PATH.
            page = os.path.join(prefix, "share", "man", "man1", "mzk-iconv.1")
            self.assertTrue(os.path.isfile(page))
            if shutil.which("man"):
                shown = subprocess.run(["man", "-l", page], stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, env={**os.environ, "MANWIDTH": "80"})
                self.assertEqual(shown.returncode, 0, shown.stderr)
                self.assertIn(b"BEHAVIOUR WORD", shown.stdout)

    def test_the_manual_page_documents_every_option(self):
        with open(os.path.join(SOURCE_DIR, "cli", "mzk-iconv.1"), encoding="utf-8") as f:
            page = f.read().replace("\\-", "-")
        options = re.findall(r"(?<![\w-])(--[a-z-]+|-[a-z])\b", run("--help").stdout.decode())
        self.assertGreater(len(set(options)), 15)
        for option in sorted(set(options)):
            with self.subTest(option=option):
                self.assertIn(option, page)
        # The bits of the behaviour word, with their values.
        for value in ("0x0001", "0x0002", "0x0100", "0x0200", "0x0400", "0x0800", "0x1000",
                      "0x2000", "0x4000"):
            self.assertIn(value, page)


class Mail(unittest.TestCase):
    """The README's mail in ISO-2022-JP-2004: it reads as both peers read it, and the text
    written back is the file byte for byte."""

    def test_both_ways(self):
        mail = os.path.join(SOURCE_DIR, "examples", "mail-iso-2022-jp-2004.eml")
        iso = read(mail)
        text = run("-f", "ISO-2022-JP-2004", "-t", "UTF-8", mail)
        self.assertEqual(text.returncode, 0, text.stderr)
        self.assertEqual(text.stdout.decode("utf-8"), iso.decode("iso2022_jp_2004"))
        clib = subprocess.run(["iconv", "-f", "ISO-2022-JP-3", "-t", "UTF-8", mail],
                              stdout=subprocess.PIPE, check=True)
        self.assertEqual(text.stdout, clib.stdout)
        back = run("-f", "UTF-8", "-t", "ISO-2022-JP-2004", input=text.stdout)
        self.assertEqual(back.returncode, 0, back.stderr)
        self.assertEqual(back.stdout, iso)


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
                r = run("-t", "UCS-2BE", *args, input=data)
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
                r = run("--count", "-t", "UCS-2BE", *args, input=bytes.fromhex(data))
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
                     b"--behavior=", b"--count", b"--module-dir", b"-c ", b"-l,", b"-o,", b"-s,",
                     b"--check-gconv", b"//IGNORE", b"//TRANSLIT", b"0xCFD4 U+20B9F"):
            self.assertIn(word, r.stdout)
        self.assertNotIn(b"block-size", r.stdout)
        self.assertRegex(run("--version").stdout.decode(), r"^mzk-iconv \d+\.\d+")
        r = run("-l")
        self.assertEqual(r.returncode, 0)
        for member in MEMBERS:
            self.assertRegex(r.stdout.decode(), r"EUC-JIS-2004 +-> " + member + " ")
        self.assertIn(b"From EUC-JIS-2004 to any other encoding that the C library's iconv "
                      b"knows (see iconv -l): through UTF-32LE.", r.stdout)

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
                    r = run("-t", "UCS-2BE", *args, input=b"A", env=env)
                    self.assertEqual(r.returncode, status, r.stderr)
                    if status:
                        self.assertIn(b"EUC-JIS-2004_TO_UCS-2BE.so", r.stderr)
                        self.assertIn(empty.encode(), r.stderr)

    def test_usage_errors(self):
        """Each names the option as it was typed, and exits 2."""
        name_rule = ": use only letters, digits, '.', '_' and '-', not starting with '.'"
        cases = [
            (["--count=3"], "option '--count' takes no value"),
            (["--list=foo"], "option '--list' takes no value"),
            (["--cou=3"], "option '--cou' takes no value"),
            (["--module-dir"], "option '--module-dir' needs a value"),
            (["--illegal"], "option '--illegal' needs a value"),
            (["--non-identical"], "option '--non-identical' needs a value"),
            (["--to-code"], "option '--to-code' needs a value"),
            (["-f"], "option '-f' needs a value"),
            (["-cf"], "option '-f' needs a value"),
            (["-x"], "unknown option '-x'"),
            (["-cx"], "unknown option '-x'"),
            (["--count", "-x"], "unknown option '-x'"),
            (["--frobnicate"], "unknown option '--frobnicate'"),
            (["--frob=1"], "unknown option '--frob'"),
            (["--c"], "option '--c' is ambiguous: --count, --check-gconv"),
            (["--illegal=sometimes"],
             "invalid value 'sometimes' for --illegal (one of fail, drop, hex, replace)"),
            (["--restore-hex=il"], "invalid value 'il' for --restore-hex"),
            (["--behavior=0x1FFFFFFFF"], "invalid behaviour word '0x1FFFFFFFF'"),
            (["--behaviour=12abc"], "invalid behaviour word '12abc'"),
            (["-t", "UTF-8//FOO"],
             "unknown suffix '//FOO' in -t 'UTF-8//FOO' (//IGNORE and //TRANSLIT are known)"),
            (["-t", "../../lib/x"], "invalid encoding name '../../lib/x' for -t" + name_rule),
            (["-f", "/etc/passwd"], "invalid encoding name '/etc/passwd' for -f"),
            (["-t", ".hidden"], "invalid encoding name '.hidden'"),
            (["-t", "a b"], "invalid encoding name 'a b'"),
            (["-t", "//IGNORE"], "invalid encoding name '' for -t"),
            (["--check-gconv="], "option '--check-gconv' needs a directory"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = run(*args)
                self.assertEqual(r.returncode, 2)
                lines = r.stderr.decode().split("\n")
                self.assertEqual(len(lines), 3, r.stderr)
                self.assertTrue(lines[0].startswith("mzk-iconv: " + message), lines[0])
                self.assertTrue(lines[0].isprintable(), lines[0])
                self.assertEqual(lines[1:], ["Try 'mzk-iconv --help' for more information.", ""])
                self.assertEqual(r.stdout, b"")

    def test_iconv_suffixes_and_spellings(self):
        """//IGNORE is -c, //TRANSLIT changes nothing for a member and lets the C library
        transliterate; on -f both are ignored, as iconv does."""
        data = bytes.fromhex("41 FF 42 A4 FC 43")   # an illegal byte, an undefined code
        cases = [
            (["-t", "UTF-8//IGNORE"], data, 1, b"ABC"),
            (["-t", "utf-8//translit//ignore"], data, 1, b"ABC"),
            (["-t", "UTF8//TRANSLIT,IGNORE"], data, 1, b"ABC"),
            (["-t", "UTF-8//TRANSLIT"], b"A\xa4\xfc", 0, "A\ufffd".encode()),
            (["-t", "UTF-8//TRANSLIT"], data, 1, b"A"),
            (["-f", "EUC-JIS-2004//IGNORE", "-t", "UTF-8"], data, 1, b"A"),
            (["-f", "euc-jis-2004", "-t", "utf-16le"], b"A", 0, "A".encode("utf-16-le")),
            (["-t", "ASCII//TRANSLIT"], b"A\xad\xa1", 0, b"A(1)"),
            (["-t", "ASCII//IGNORE"], b"A\xad\xa1B", 1, b"AB"),
            (["--behaviour=0x200", "-t", "UTF-8"], data, 0, "AIL--FFB\ufffdC".encode()),
        ]
        for args, data_in, status, out in cases:
            with self.subTest(args=args):
                r = run("-s", *args, input=data_in)
                self.assertEqual((r.returncode, r.stdout), (status, out), r.stderr)

    def test_ignore_exits_1_after_dropping_and_c_exits_0(self):
        """As iconv: //IGNORE and -c write the same, but //IGNORE exits 1 when it dropped
        anything, on every route; with -c as well it exits 0."""
        routes = [  # (options, input, what is left)
            ([], b"A\xffB", ucs2("AB")),                   # illegal input, a member
            (["--illegal=replace"], b"A\xffB", ucs2("AB")),
            ([], b"A\xa4\xfcB", ucs2("AB")),               # an undefined code
            (["-t", "ISO-2022-JP-2004"], b"a\x85b", b"ab"),  # no code in the output, a chain
            (["-t", "ASCII"], b"A\xb0\xa1B", b"AB"),        # the C library after a member
            (["-f", "SHIFT_JIS", "-t", "EUC-JIS-2004"], b"a\xffb", b"ab"),  # ... before it
        ]
        for args, data, out in routes:
            to = args[args.index("-t") + 1] if "-t" in args else "UCS-2BE"
            rest = [a for a in args if a not in ("-t", to)]
            for suffix, c, status in (("//IGNORE", [], 1), ("//IGNORE", ["-c"], 0),
                                      ("", ["-c"], 0)):
                with self.subTest(args=args, suffix=suffix, c=c):
                    r = run(*rest, *c, "-t", to + suffix, input=data)
                    self.assertEqual((r.returncode, r.stdout), (status, out), r.stderr)
                    self.assertEqual(b"(//IGNORE)" in r.stderr, status == 1, r.stderr)
            with self.subTest(args=args, nothing_dropped=True):
                r = run(*rest, "-t", to + "//IGNORE", input=b"AB")
                self.assertEqual((r.returncode, r.stderr), (0, b""))

    def test_c_drops_in_bulk_through_the_c_library(self):
        """A few iconv(3) calls for many dropped characters, not one for each."""
        lib = os.environ.get("MZK_ICONV_CALLS_LIB")
        if not lib:
            self.skipTest("MZK_ICONV_CALLS_LIB names no library")
        dropped = 100000
        cases = [
            (["-c", "-t", "EUC-JP"], "\U00020B9F".encode("euc_jis_2004") * dropped + b"A"),
            (["-t", "EUC-JP//IGNORE"], "\U00020B9F".encode("euc_jis_2004") * dropped + b"A"),
            (["-c", "-f", "SHIFT_JIS", "-t", "EUC-JIS-2004"], b"\xff" * dropped + b"A"),
        ]
        with TempDir() as d:
            calls = os.path.join(d, "calls")
            env = {"LD_PRELOAD": lib, "MZK_ICONV_CALLS": calls,
                   "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") +
                                   ":verify_asan_link_order=0"}
            for args, data in cases:
                with self.subTest(args=args):
                    r = run(*args, input=data, env=env)
                    self.assertEqual(r.stdout, b"A", r.stderr)
                    self.assertLess(int(read(calls)), dropped // 100)

    def test_restore_hex_with_every_member(self):
        """The raw byte goes into the output of each member."""
        for member, codec in MEMBERS.items():
            with self.subTest(member=member):
                r = run("--restore-hex=both", "-t", member, input=b"IL--41xNI--42")
                unit = ucs2 if codec is None else (lambda t, c=codec: t.encode(c))
                self.assertEqual((r.returncode, r.stdout), (0, b"\x41" + unit("x") + b"\x42"))
        r = run("--restore-hex=IL", "-t", "EUC-JP", input=b"A")
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"--restore-hex puts raw bytes into the output, which cannot go on "
                      b"through the C library's iconv to EUC-JP", r.stderr)

    def test_note_on_replacements(self):
        """Said once at the end, for the output's own sense of non-identical, unless a policy
        or quiet was asked for; the exit status stays 0."""
        undefined = bytes.fromhex("A4 FC")     # a code that JIS X 0213 leaves undefined
        beyond = bytes.fromhex("AE A2")        # U+2000B
        tail = b" written as U+FFFD; see --non-identical\n"
        ucs2_tail = (b" written as U+FFFD; see --non-identical, or -t UTF-16BE, which keeps "
                     b"those beyond U+FFFF\n")
        cases = [
            (["-t", "UTF-8"], undefined * 2,
             b"standard input: 2 characters without an identical value were" + tail),
            (["-t", "UTF-16"], undefined,
             b"standard input: 1 character without an identical value was" + tail),
            (["-t", "UCS-2BE"], beyond + undefined, b"standard input: 2 characters without an "
             b"identical value in UCS-2 (undefined codes and those beyond U+FFFF) were" +
             ucs2_tail),
            (["--illegal=replace", "-t", "UTF-8"], b"\xff" + undefined,
             b"standard input: 2 illegal, cut off or non-identical characters were written as "
             b"U+FFFD; see --illegal and --non-identical\n"),
            (["-t", "UTF-8"], beyond, None),
            (["-s", "-t", "UTF-8"], undefined, None),
            (["--silent"], undefined, None),
            (["--non-identical=replace"], undefined, None),
            (["--non-identical=hex"], undefined, None),
            (["-c"], undefined, None),
            (["-t", "UTF-8//IGNORE"], undefined, None),
            (["--behavior=0x4000"], undefined, None),
        ]
        for args, data, note in cases:
            with self.subTest(args=args):
                r = run(*args, input=data)
                if "UTF-8//IGNORE" in args:
                    # It dropped the code, and says so instead.
                    self.assertEqual(r.returncode, 1)
                    self.assertNotIn(b"written as", r.stderr)
                    continue
                self.assertEqual(r.returncode, 0)
                self.assertEqual(r.stderr, b"" if note is None else b"mzk-iconv: " + note)
        r = run("--count", input=undefined)
        self.assertEqual(r.stderr, b"mzk-iconv: non-identical conversions: 1\n")
        with TempDir() as d:
            a = write(os.path.join(d, "a"), undefined)
            b = write(os.path.join(d, "b"), b"B")
            c = write(os.path.join(d, "c"), undefined * 2)
            r = run("-t", "UTF-8", a, b, c)
            self.assertEqual(r.stderr, b"mzk-iconv: " + a.encode() + b", " + c.encode() +
                             b": 3 characters without an identical value were" + tail)
            # A run that fails still tells what it wrote.
            r = run("-t", "UTF-8", a, "-", input=b"\xff")
            self.assertEqual(r.returncode, 1)
            self.assertTrue(r.stderr.endswith(b"mzk-iconv: " + a.encode() + b": 1 character "
                                              b"without an identical value was" + tail))

    def test_onward_through_the_c_library(self):
        """From whichever lossless member is there: never UCS-2, and -c steps over every
        unit of a character that the target lacks."""
        members = lambda *names: [f"EUC-JIS-2004_TO_{n}.so" for n in names]
        data = bytes.fromhex("CF D4 A4 EB 41")    # U+20B9F, a BMP character, ASCII
        for only in ("UTF-32LE", "UTF-16LE", "UTF-16BE"):
            with TempDir() as d:
                for f in members(only):
                    os.symlink(os.path.join(MODULE_DIR, f), os.path.join(d, f))
                cases = [
                    (["-t", "UTF-16"], 0, "\U00020B9F\u308bA".encode("utf-16")),
                    (["-t", "EUC-JISX0213"], 0, data),
                    (["-c", "-t", "UCS-2LE"], 0, "\u308bA".encode("utf-16-le")),
                    (["-t", "UCS-2LE//IGNORE"], 1, "\u308bA".encode("utf-16-le")),
                    (["-t", "UCS-2LE"], 1, b""),
                ]
                for args, status, out in cases:
                    with self.subTest(member=only, args=args):
                        r = run("--module-dir", d, *args, input=data)
                        self.assertEqual((r.returncode, r.stdout), (status, out), r.stderr)
                        if status and "-t" in args and args[1] == "UCS-2LE":
                            self.assertIn(b"cannot convert to UCS-2LE the character at byte "
                                          b"offset 0: CF D4", r.stderr)
        with TempDir() as d:
            for f in members("UCS-2BE", "UTF-8"):
                os.symlink(os.path.join(MODULE_DIR, f), os.path.join(d, f))
            r = run("--module-dir", d, "-t", "UTF-16", input=b"A")
            self.assertEqual((r.returncode, r.stdout), (1, b""))
            self.assertIn(b"no conversion from EUC-JIS-2004 to UTF-16: neither "
                          b"EUC-JIS-2004_TO_UTF-16.so nor a member to go on from "
                          b"(EUC-JIS-2004_TO_UTF-32LE.so, EUC-JIS-2004_TO_UTF-16LE.so, "
                          b"EUC-JIS-2004_TO_UTF-16BE.so) is in " + d.encode(), r.stderr)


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

    def check_tiny_blocks(self, targets):
        data = mixed_input(5, 3000)
        words = ["0x2", "0x102", "0x202", "0x1002", "0x3402", "0x5b02", "0x2d00", "0x4602", "0"]
        for word in words:
            for target in targets:
                if target == "UTF-16" and int(word, 16) & 0x2400:
                    continue  # raw bytes cannot go on through the C library
                whole = run("--behavior=" + word, "-t", target, "--count", input=data)
                for block in ("1", "2", "7"):
                    with self.subTest(word=word, target=target, block=block):
                        r = run("--behavior=" + word, "-t", target, "--count",
                                "--block-size=" + block, input=data)
                        self.assertEqual((r.returncode, r.stderr, r.stdout),
                                         (whole.returncode, whole.stderr, whole.stdout))

    def test_tiny_blocks(self):
        self.check_tiny_blocks(("UCS-2BE", "UTF-8", "UTF-16LE"))

    # A UTF-32 hex text needs 24 bytes of output per input byte, twice a UCS-2 one: with
    # too little room a character retried after E2BIG would be counted twice.
    def test_tiny_blocks_in_utf32(self):
        self.check_tiny_blocks(("UTF-32LE", "UTF-16"))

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
                (["-t", "UCS-2BE", bad], b"illegal input at byte offset 4: A4 41", ucs2("AB\u4e9c")),
                (["-t", "UCS-2BE", cut], b"incomplete character at the end, byte offset 2: 8F A1",
                 ucs2("AB")),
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

    def test_only_what_was_written_is_counted(self):
        """Through the C library, the characters behind the one that stopped the run were
        never written: neither the note nor --count counts them."""
        for block in ("1", "3", "65536"):
            with self.subTest(block=block):
                r = run("-t", "EUC-JP", "--block-size=" + block,
                        input=b"A\xcf\xd4\xa4\xfc\xa4\xfc")
                self.assertEqual((r.returncode, r.stdout), (1, b"A"))
                self.assertEqual(r.stderr, b"mzk-iconv: standard input: cannot convert to EUC-JP "
                                 b"the character at byte offset 1: CF D4\n")
                r = run("-t", "UCS-2LE", "--count", "--block-size=" + block,
                        input=b"A\xa4\xfc\xcf\xd4\xa4\xfc")
                self.assertEqual((r.returncode, r.stdout), (1, "A\ufffd".encode("utf-16-le")))
                self.assertTrue(r.stderr.endswith(b"non-identical conversions: 1\n"), r.stderr)

    def test_ascii_with_c_drops_what_the_target_lacks(self):
        r = run("-c", "-t", "ASCII", input=b"A\xb0\xa1B")
        self.assertEqual((r.returncode, r.stdout), (0, b"AB"))

    def test_unknown_conversions(self):
        cases = [
            (["-t", "NO-SUCH-CODE"], b"EUC-JIS-2004_TO_NO-SUCH-CODE.so is not in " +
             MODULE_DIR.encode() + b", and the C library's iconv does not know NO-SUCH-CODE"),
            (["-f", "UTF-8", "-t", "UCS-2BE"], b"neither UTF-8_TO_UCS-2BE.so nor a member to go on from "
             b"(UTF-8_TO_UTF-32LE.so, UTF-8_TO_UTF-16LE.so, UTF-8_TO_UTF-16BE.so) is in " +
             MODULE_DIR.encode()),
            (["-f", "SJIS", "-t", "UTF-8"], b"neither SJIS_TO_UTF-8.so nor"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = run("--module-dir", MODULE_DIR, *args, input=b"A")
                self.assertEqual(r.returncode, 1)
                self.assertIn(message, r.stderr)
                self.assertEqual(r.stdout, b"")

    def test_unreadable_input(self):
        """Is reported and left out, as iconv leaves it: the rest is converted, exit 1."""
        with TempDir() as d:
            good = write(os.path.join(d, "good"), b"A")
            more = write(os.path.join(d, "more"), b"B")
            for path, reason in [(os.path.join(d, "missing"), b"No such file"),
                                 (d, b"Is a directory")]:
                for route in (["-t", "UCS-2BE"], ["-t", "EUC-JP"], ["-t", "ISO-2022-JP-2004"]):
                    with self.subTest(path=path, route=route):
                        r = run(*route, good, path, more)
                        self.assertEqual(r.returncode, 1)
                        self.assertIn(path.encode(), r.stderr)
                        self.assertIn(reason, r.stderr)
                        self.assertEqual(r.stdout, ucs2("AB") if "UCS-2BE" in route else b"AB")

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


class Iso2022Jp(unittest.TestCase):
    """-f ISO-2022-JP-2004: a fault shows the character's bytes as the set in force reads
    them, whatever block the designation came in."""

    def test_fault_bytes_after_a_designation(self):
        cases = [
            # A code that JIS X 0208 lacks, after ESC $ B: both bytes.
            (["-t", "UTF-8"], b"a\x1b$B0!-!b", b"illegal input at byte offset 6: 2D 21"),
            # A byte that no two-byte set holds as a second byte, after ESC $ ( Q.
            (["-t", "UTF-8"], b"a\x1b$(Q.!0\nb", b"illegal input at byte offset 7: 30 0A"),
            (["-t", "UTF-8"], b"a\x1b$B0\x80b", b"illegal input at byte offset 4: 30 80"),
            # One byte in JIS X 0201 katakana, and an escape sequence as far as it goes.
            (["-t", "UTF-8"], b"a\x1b(I1a", b"illegal input at byte offset 5: 61"),
            (["-t", "UTF-8"], b"\x1b$(Q0!\x1b(Z", b"illegal input at byte offset 6: 1B 28 5A"),
            (["-t", "UTF-8"], b"a\x1b$B0", b"incomplete character at the end, byte offset 4: 30"),
            # A character that the C library's ASCII lacks, found again from the state
            # that its block began in.
            (["-t", "ASCII"], b"a\x1b$B0!",
             b"cannot convert to ASCII the character at byte offset 4: 30 21"),
            (["-t", "ASCII"], b"ab\x1b$(Q.!x",
             b"cannot convert to ASCII the character at byte offset 6: 2E 21"),
            # Found again in the state of the live conversion, the escape sequences that
            # its hex texts name among it.
            (["-t", "SHIFT_JIS", "--illegal=hex"], b"a\x1b$(P\xff$(\x1b(B\n",
             b"cannot convert to SHIFT_JIS the character at byte offset 6: 24 28"),
        ]
        for args, data, message in cases:
            for block in ([], ["--block-size=1"], ["--block-size=3"], ["--block-size=5"]):
                with self.subTest(data=data, block=block):
                    r = run("-f", "ISO-2022-JP-2004", *args, *block, input=data)
                    self.assertEqual(r.returncode, 1)
                    self.assertIn(b"standard input: " + message + b"\n", r.stderr)


    def test_a_fault_behind_a_designation_at_a_block_end(self):
        data = b"a" * 65532 + b"\x1b$(P" + b"\xff$(" + b"\x1b(B\n"
        r = run("-f", "ISO-2022-JP-2004", "-t", "SHIFT_JIS", "--illegal=hex", input=data)
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"standard input: cannot convert to SHIFT_JIS the character at byte "
                      b"offset 65537: 24 28\n", r.stderr)


class Encoding(unittest.TestCase):
    """Into EUC-JIS-2004: from the encoders' Unicode forms directly, from anything else that
    the C library knows through UTF-8, and back byte for byte through hex texts."""

    def test_the_sample_comes_back(self):
        euc = read(SAMPLE)
        for form in ("UTF-8", "UTF-16BE", "UTF-16LE", "UTF-32LE"):
            text = run("-t", form, "-s", SAMPLE).stdout
            r = run("-f", form, "-t", "EUC-JIS-2004", input=text)
            self.assertEqual((r.returncode, r.stderr), (0, b""), form)
            self.assertEqual(r.stdout, euc, form)

    def test_through_the_c_library(self):
        text = "ひらがな、カタカナ、漢字。\n"
        r = run("-f", "SHIFT_JIS", "-t", "EUC-JIS-2004", input=text.encode("shift_jis"))
        self.assertEqual((r.returncode, r.stdout), (0, text.encode("euc_jis_2004")))
        # A bad byte of the input is named at its own offset; -c drops it.
        bad = "あ".encode("shift_jis") + b"\xff" + "い".encode("shift_jis")
        r = run("-f", "SHIFT_JIS", "-t", "EUC-JIS-2004", input=bad)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, "あ".encode("euc_jis_2004"))
        self.assertIn(b"illegal input at byte offset 2: FF\n", r.stderr)
        r = run("-c", "-f", "SHIFT_JIS", "-t", "EUC-JIS-2004", input=bad)
        self.assertEqual((r.returncode, r.stdout), (0, "あい".encode("euc_jis_2004")))

    def test_characters_without_a_code(self):
        r = run("-f", "UTF-8", "-t", "EUC-JIS-2004", input="a\uac00b".encode())
        self.assertEqual((r.returncode, r.stdout), (0, b"a?b"))
        self.assertEqual(r.stderr, b"mzk-iconv: standard input: 1 character without an "
                         b"identical value was written as '?'; see --non-identical\n")
        r = run("-f", "UTF-8", "-t", "EUC-JIS-2004", "--non-identical=hex",
                input="a\uac00b".encode())
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, b"aNI--EANI--B0NI--80b", b""))

    def test_iso_2022_jp_2004_ends_in_ascii_after_bad_input(self):
        """What was written before bad input is whole: a held base, the return to ASCII."""
        a, ka = b"\x1b$B$\"\x1b(B", b"\x1b$B$+\x1b(B"
        cases = [
            ("UTF-8", "あ".encode() + b"\xff", a),
            ("UTF-8", "か".encode() + b"\xff", ka),
            ("UTF-16BE", bytes.fromhex("3042 dc00"), a),
            ("UTF-32LE", "か".encode("utf-32-le") + bytes.fromhex("00001100"), ka),
            ("EUC-JIS-2004", "あ".encode("euc_jis_2004") + b"\xff", a),
            ("SHIFT_JIS", "あ".encode("shift_jis") + b"\xff", a),
        ]
        for form, data, out in cases:
            for block in ("1", "2", "65536"):
                with self.subTest(form=form, data=data, block=block):
                    r = run("-f", form, "-t", "ISO-2022-JP-2004", "--block-size=" + block,
                            input=data)
                    self.assertEqual((r.returncode, r.stdout), (1, out), r.stderr)

    def test_a_base_at_the_end_of_a_block_and_of_the_input(self):
        text = "か\u309aかき".encode() * 3
        for block in ("1", "2", "3", "5"):
            r = run("--block-size", block, "-f", "UTF-8", "-t", "EUC-JIS-2004", input=text)
            self.assertEqual(r.stdout, bytes.fromhex("A4F7A4ABA4AD") * 3, block)

    def test_round_trip_through_hex_texts(self):
        data = bytes(range(256)) * 2
        for form in ("UTF-8", "UTF-16BE", "UCS-2BE"):
            text = run("--illegal=hex", "--non-identical=hex", "-t", form, input=data).stdout
            r = run("-f", form, "-t", "EUC-JIS-2004", "--restore-hex=both", input=text)
            self.assertEqual(r.stdout, data, form)


def through_utf8(euc_args, iso_args, data, direction=("EUC-JIS-2004", "ISO-2022-JP-2004")):
    """The two members' conversions run one after the other through UTF-8."""
    first = run("-f", direction[0], "-t", "UTF-8", "-s", *euc_args, input=data)
    second = run("-f", "UTF-8", "-t", direction[1], "-s", *iso_args, input=first.stdout)
    return first, second


class Chain(unittest.TestCase):
    """EUC-JIS-2004 and ISO-2022-JP-2004 to each other through two members chained by
    UTF-32LE: what the members give through UTF-8, at every block size, in one output."""

    EUC, ISO = "EUC-JIS-2004", "ISO-2022-JP-2004"
    BLOCKS = ("1", "3", "65536")

    def chain(self, *args, input=b"", direction=(EUC, ISO)):
        return run("-f", direction[0], "-t", direction[1], *args, input=input)

    def test_the_sample_both_ways(self):
        euc = read(SAMPLE)
        _, expect = through_utf8([], [], euc)
        for block in self.BLOCKS:
            with self.subTest(block=block):
                r = run("-f", self.EUC, "-t", self.ISO, "--block-size=" + block, SAMPLE)
                self.assertEqual((r.returncode, r.stderr, r.stdout), (0, b"", expect.stdout))
                # The sample has no C1 control, the one thing with no 7-bit code: every
                # byte comes back.
                back = self.chain("--block-size=" + block, input=r.stdout,
                                  direction=(self.ISO, self.EUC))
                self.assertEqual((back.returncode, back.stderr, back.stdout), (0, b"", euc))

    def test_mixed_input_as_through_utf8(self):
        data = mixed_input(11, 2000) + b"\xa4\xab"  # a pair's base held to the end
        for opts in (["-c"], ["--illegal=hex", "--non-identical=hex"], ["--illegal=replace"]):
            second = ["-c"] if opts == ["-c"] else []
            _, expect = through_utf8(opts, second, data)
            _, back = through_utf8(opts, second, expect.stdout, (self.ISO, self.EUC))
            for block in self.BLOCKS:
                with self.subTest(opts=opts, block=block):
                    r = self.chain("-s", "--block-size=" + block, *opts, input=data)
                    self.assertEqual((r.returncode, r.stdout), (0, expect.stdout))
                    r = self.chain("-s", "--block-size=" + block, *opts, input=expect.stdout,
                                   direction=(self.ISO, self.EUC))
                    self.assertEqual((r.returncode, r.stdout), (0, back.stdout))

    def test_a_fault_names_the_input(self):
        cases = [
            # What came before the bad byte is whole: the held base, and the way back to ASCII.
            ((self.EUC, self.ISO), b"ab\xb0\xa1\xa4\xab\xffc",
             b"illegal input at byte offset 6: FF", b"ab\x1b$B0!$+\x1b(B"),
            ((self.EUC, self.ISO), b"ab\xb0\xa1\x8f\xa1",
             b"incomplete character at the end, byte offset 4: 8F A1", b"ab\x1b$B0!\x1b(B"),
            ((self.ISO, self.EUC), b"a\x1b$B0!-!b", b"illegal input at byte offset 6: 2D 21",
             b"a\xb0\xa1"),
        ]
        for direction, data, message, before in cases:
            for block in self.BLOCKS:
                with self.subTest(data=data, block=block):
                    r = self.chain("--block-size=" + block, input=data, direction=direction)
                    self.assertEqual(r.returncode, 1)
                    self.assertIn(b"standard input: " + message + b"\n", r.stderr)
                    self.assertEqual(r.stdout, before)

    def test_what_iso_2022_jp_2004_has_no_code_for(self):
        with TempDir() as d:
            one = write(os.path.join(d, "one"), b"a\x85b\xb0\xa1")
            two = write(os.path.join(d, "two"), b"\xb0\xa1\x9fc")
            for block in self.BLOCKS:
                with self.subTest(block=block):
                    r = run("-f", self.EUC, "-t", self.ISO, "--block-size=" + block, one, two)
                    # One output: no return to ASCII between the files. The encoder writes
                    # '?' after a two-byte set in JIS X 0201 Roman, as it does from UTF-8.
                    self.assertEqual((r.returncode, r.stdout),
                                     (0, b"a?b\x1b$B0!0!\x1b(J?c\x1b(B"))
                    self.assertEqual(r.stderr, (
                        "mzk-iconv: %s, %s: 2 characters without an identical value in "
                        "ISO-2022-JP-2004 were written as '?'; see -c and --non-identical\n"
                        % (one, two)).encode())
            r = run("-c", "-f", self.EUC, "-t", self.ISO, one, two)
            self.assertEqual((r.returncode, r.stderr, r.stdout),
                             (0, b"", b"ab\x1b$B0!0!\x1b(Bc"))
            r = run("-s", "-f", self.EUC, "-t", self.ISO, one)
            self.assertEqual((r.returncode, r.stderr), (0, b""))
        # An undefined code is written as U+FFFD by the first member and as '?' by the
        # second: one character, counted once.
        r = self.chain("--count", input=b"a\x85\xad\xd8b")
        self.assertEqual((r.stdout, r.stderr),
                         (b"a??b", b"mzk-iconv: non-identical conversions: 2\n"))
        r = self.chain("--illegal=replace", input=b"a\xff")
        self.assertIn(b"1 illegal, cut off or non-identical character for ISO-2022-JP-2004 "
                      b"was written as '?'; see -c, --illegal and --non-identical", r.stderr)

    def test_hex_texts_are_restored_into_the_output(self):
        data = b"a\xff\xad\xd8\xb0\xa1\xa0b"
        iso = self.chain("--illegal=hex", "--non-identical=hex", input=data)
        self.assertEqual((iso.returncode, iso.stdout),
                         (0, b"aIL--FFNI--ADNI--D8\x1b$B0!\x1b(BIL--A0b"))
        # The second member restores them, as it does from UTF-8.
        for block in self.BLOCKS:
            r = self.chain("--restore-hex=both", "--block-size=" + block, input=iso.stdout,
                           direction=(self.ISO, self.EUC))
            self.assertEqual((r.returncode, r.stdout), (0, data), block)
        _, back = through_utf8([], ["--restore-hex=both"], iso.stdout, (self.ISO, self.EUC))
        self.assertEqual(back.stdout, data)
        # Into ISO-2022-JP-2004 too; a text cut off, or one of the other kind, stays text.
        r = self.chain("--restore-hex=IL", input=b"aIL--A0NI--ADIL--4")
        self.assertEqual((r.returncode, r.stdout), (0, b"a\xa0NI--ADIL--4"))
        r = self.chain("--restore-hex=IL", "--count", input=b"a\xad\xd8IL--A0")
        self.assertEqual((r.returncode, r.stdout, r.stderr),
                         (0, b"a?\xa0", b"mzk-iconv: non-identical conversions: 1\n"))
    def test_listed(self):
        r = run("-l", "--module-dir", MODULE_DIR)
        lines = r.stdout.decode().splitlines()
        for a, b in ((self.EUC, self.ISO), (self.ISO, self.EUC)):
            self.assertIn("From %s to %s: through UTF-32LE, %s_TO_UTF-32LE.so and then "
                          "UTF-32LE_TO_%s.so." % (a, b, a, b), lines)


class ShiftJis(unittest.TestCase):
    """Shift_JIS-2004 under its spellings, to and from the Unicode forms, chained with
    EUC-JIS-2004 and ISO-2022-JP-2004 both ways, and on through the C library."""

    SJIS = "SHIFT_JIS-2004"
    BLOCKS = ("1", "3", "65536")

    def test_spellings_and_the_unicode_forms(self):
        data = b"A\\~\x88\x9f\x82\xf5\xb1\x87\xa0\n"
        text = "A\\~亜か\u309aｱ\U0002000b\n"
        for name in ("SHIFT_JIS-2004", "Shift_JIS-2004", "shift-jis-2004", "SJIS-2004",
                     "sjis_2004"):
            with self.subTest(name=name):
                r = run("-f", name, "-t", "UTF-8", input=data)
                self.assertEqual((r.returncode, r.stdout), (0, text.encode()))
                r = run("-f", "UTF-8", "-t", name, input=text.encode())
                self.assertEqual((r.returncode, r.stdout), (0, data))
        for form, codec in MEMBERS.items():
            if codec is None:
                continue
            with self.subTest(form=form):
                r = run("-f", self.SJIS, "-t", form, input=data)
                self.assertEqual((r.returncode, r.stdout), (0, text.encode(codec)))
                r = run("-f", form, "-t", self.SJIS, input=text.encode(codec))
                self.assertEqual((r.returncode, r.stdout), (0, data))

    def test_chains_with_the_family(self):
        euc = read(SAMPLE)
        for other in ("EUC-JIS-2004", "ISO-2022-JP-2004"):
            start = euc if other == "EUC-JIS-2004" else run(
                "-f", "EUC-JIS-2004", "-t", other, SAMPLE).stdout
            _, expect = through_utf8([], [], start, (other, self.SJIS))
            for block in self.BLOCKS:
                with self.subTest(other=other, block=block):
                    r = run("-f", other, "-t", self.SJIS, "--block-size=" + block, input=start)
                    self.assertEqual((r.returncode, r.stderr, r.stdout), (0, b"", expect.stdout))
                    back = run("-f", self.SJIS, "-t", other, "--block-size=" + block,
                               input=r.stdout)
                    self.assertEqual((back.returncode, back.stderr, back.stdout), (0, b"", start))
        lines = run("-l", "--module-dir", MODULE_DIR).stdout.decode().splitlines()
        for a, b in (("EUC-JIS-2004", self.SJIS), (self.SJIS, "ISO-2022-JP-2004")):
            self.assertIn("From %s to %s: through UTF-32LE, %s_TO_UTF-32LE.so and then "
                          "UTF-32LE_TO_%s.so." % (a, b, a, b), lines)

    def test_on_through_the_c_library(self):
        # 0x5C stays a backslash here; the C library's SHIFT_JISX0213 reads it as U+00A5,
        # which EUC-JP has no code for.
        r = run("-f", self.SJIS, "-t", "EUC-JP", input=b"A\\\x88\x9f")
        self.assertEqual((r.returncode, r.stdout), (0, b"A\\\xb0\xa1"))
        r = run("-f", "EUC-JP", "-t", "SJIS-2004", input=b"A\\\xb0\xa1")
        self.assertEqual((r.returncode, r.stdout), (0, b"A\\\x88\x9f"))
        # The other reading of 0x5C and 0x7E, through the C library's converter.
        r = run("-f", "SHIFT_JISX0213", "-t", "EUC-JIS-2004", input=b"\\~")
        self.assertEqual((r.returncode, r.stdout), (0, b"\xa1\xef\xa1\xb1"))

    def test_a_fault_names_the_input(self):
        for data, message, before in [
                (b"ab\x88\x9f\x80c", b"illegal input at byte offset 4: 80", b"ab\xb0\xa1"),
                (b"ab\x88\x0a", b"illegal input at byte offset 2: 88 0A", b"ab"),
                (b"ab\x88\x9f\x88", b"incomplete character at the end, byte offset 4: 88",
                 b"ab\xb0\xa1")]:
            for block in self.BLOCKS:
                with self.subTest(data=data, block=block):
                    r = run("-f", self.SJIS, "-t", "EUC-JIS-2004", "--block-size=" + block,
                            input=data)
                    self.assertEqual(r.returncode, 1)
                    self.assertIn(b"standard input: " + message + b"\n", r.stderr)
                    self.assertEqual(r.stdout, before)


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
            # Standard output onto an input (FILE >> FILE) would grow without end.
            for args, stdin in ((["-f", "UTF-8", "-t", "EUC-JIS-2004", a], None),
                                (["-f", "UTF-8", "-t", "ISO-2022-JP-2004"], a)):
                with self.subTest(args=args, stdin=stdin):
                    with open(a, "ab") as sink, open(stdin or os.devnull, "rb") as source:
                        r = run(*args, stdin=source, stdout=sink, preexec=file_limit(1 << 20))
                    self.assertEqual(r.returncode, 1)
                    self.assertIn(b"standard output is also the input", r.stderr)
                    self.assertEqual(read(a), b"AB")

    def test_writes_through_symbolic_links(self):
        """A link, live or dangling, stays a link; the file it names gets the output."""
        with TempDir() as d:
            os.mkdir(os.path.join(d, "sub"))
            write(os.path.join(d, "live.txt"), b"old")
            cases = [  # (link -> what it names, the file written)
                ({"link": "live.txt"}, "live.txt"),
                ({"link": "dangling.txt"}, "dangling.txt"),
                ({"link": "sub/new.txt"}, "sub/new.txt"),
                ({"link": "hop", "hop": os.path.join(d, "sub", "far.txt")}, "sub/far.txt"),
            ]
            for links, written in cases:
                with self.subTest(links=links):
                    for name, to in links.items():
                        os.symlink(to, os.path.join(d, name))
                    r = run("-t", "UTF-8", "-o", os.path.join(d, "link"), input=b"abc")
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertEqual(read(os.path.join(d, written)), b"abc")
                    for name, to in links.items():
                        self.assertEqual(os.readlink(os.path.join(d, name)), to)
                        os.unlink(os.path.join(d, name))
            os.symlink("loop", os.path.join(d, "loop"))
            os.symlink("missing/x.txt", os.path.join(d, "nowhere"))
            for link, message in [("loop", b"Too many levels of symbolic links"),
                                  ("nowhere", b"cannot create a file in missing/: No such file")]:
                with self.subTest(link=link):
                    r = run("-o", link, input=b"abc", cwd=d)
                    self.assertEqual(r.returncode, 1)
                    self.assertIn(b"cannot write " + link.encode() + b": ", r.stderr)
                    self.assertIn(message, r.stderr)
            self.assertEqual(sorted(os.listdir(d)),
                             ["dangling.txt", "live.txt", "loop", "nowhere", "sub"])

    def test_an_io_failure_leaves_the_old_file(self):
        with TempDir() as d:
            out = write(os.path.join(d, "out"), b"old")
            r = run("-o", out, SAMPLE, os.path.join(d, "missing"))
            self.assertEqual(r.returncode, 1)
            self.assertEqual(read(out), b"old")
            self.assertEqual(sorted(os.listdir(d)), ["out"])

    def test_a_failure_leaves_the_file_as_it_was(self):
        """On every route, whatever stops the run: the old file, or no file, and nothing
        else; standard output keeps what was converted before the fault, as iconv's does."""
        cases = [  # (options, input, what the message names)
            ([], b"AB\xff", b"byte offset 2: FF"),
            (["-t", "UTF-8"], b"AB\x8f\xa1", b"incomplete character at the end"),
            (["-t", "ISO-2022-JP-2004"], b"a\xb0\xa1\xff", b"byte offset 3: FF"),
            (["-t", "EUC-JP"], b"A\xcf\xd4", b"cannot convert to EUC-JP"),
            (["-f", "SHIFT_JIS", "-t", "EUC-JIS-2004"], b"a\xff", b"byte offset 1: FF"),
            (["-t", "UTF-8//IGNORE"], b"a\xffb", b"(//IGNORE)"),
        ]
        for existing in (True, False):
            for args, data, message in cases:
                with self.subTest(args=args, existing=existing), TempDir() as d:
                    out = os.path.join(d, "out")
                    if existing:
                        write(out, b"precious")
                    r = run(*args, "-o", out, input=data)
                    self.assertEqual(r.returncode, 1)
                    self.assertIn(message, r.stderr)
                    said = b" is left as it was\n" if existing else b" was not created\n"
                    self.assertTrue(r.stderr.endswith(b"mzk-iconv: " + out.encode() + said),
                                    r.stderr)
                    self.assertEqual(os.listdir(d), ["out"] if existing else [])
                    if existing:
                        self.assertEqual(read(out), b"precious")
        r = run("-t", "UCS-2BE", input=b"AB\xff")
        self.assertEqual((r.returncode, r.stdout), (1, ucs2("AB")))

    def test_a_full_disk_leaves_the_file_as_it_was(self):
        """ulimit -f: the write fails (SIGXFSZ ignored) or the signal ends the run."""
        data = read(SAMPLE) * 1000
        for ignore in (True, False):
            with self.subTest(ignore_sigxfsz=ignore), TempDir() as d:
                old = b"precious\n" * 70000
                out = write(os.path.join(d, "out"), old)
                r = run("-t", "UTF-8", "-o", out, input=data,
                        preexec=file_limit(65536, ignore))
                if ignore:
                    self.assertEqual(r.returncode, 1)
                    self.assertIn(b"write error on " + out.encode() + b": File too large",
                                  r.stderr)
                    self.assertTrue(r.stderr.endswith(b" is left as it was\n"), r.stderr)
                else:
                    self.assertEqual(r.returncode, -signal.SIGXFSZ)
                self.assertEqual(read(out), old)
                self.assertEqual(os.listdir(d), ["out"])

    def test_keeps_other_names_and_the_mode(self):
        """A file with other hard links gets the text in place, where they all see it; a
        name of 255 bytes leaves room for the temporary one."""
        with TempDir() as d:
            h1 = write(os.path.join(d, "h1"), b"old")
            os.chmod(h1, 0o604)
            h2 = os.path.join(d, "h2")
            os.link(h1, h2)
            inode = os.stat(h1).st_ino
            r = run("-t", "UTF-8", "-o", h1, input=b"new")
            self.assertEqual((r.returncode, r.stderr), (0, b""))
            self.assertEqual((read(h1), read(h2)), (b"new", b"new"))
            st = os.stat(h1)
            self.assertEqual((st.st_ino, st.st_nlink, stat.S_IMODE(st.st_mode)),
                             (inode, 2, 0o604))
            longest = os.path.join(d, "n" * 255)
            for existing in (True, False):
                if existing:
                    write(longest, b"old")
                r = run("-t", "UTF-8", "-o", longest, input=b"new")
                self.assertEqual((r.returncode, r.stderr), (0, b""), existing)
                self.assertEqual(read(longest), b"new")
                os.unlink(longest)
            self.assertEqual(sorted(os.listdir(d)), ["h1", "h2"])

    def test_keeps_the_owner_and_group(self):
        if os.geteuid() != 0:
            self.skipTest("only the superuser can give a file to another user")
        with TempDir() as d:
            out = write(os.path.join(d, "out"), b"old")
            os.chown(out, 65534, 65534)
            os.chmod(out, 0o640)
            r = run("-t", "UTF-8", "-o", out, input=b"new")
            self.assertEqual(r.returncode, 0, r.stderr)
            st = os.stat(out)
            self.assertEqual((read(out), st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)),
                             (b"new", 65534, 65534, 0o640))

    def test_what_the_user_may_write(self):
        """A file that the user cannot write is refused, as iconv refuses it; one that the
        user may write in a folder that takes no new file is written through a temporary
        file elsewhere, copied in at the end."""
        prefix = as_nobody()
        if prefix is None:
            self.skipTest("cannot run the command as another user")
        with TempDir() as d:
            os.chmod(d, 0o755)
            read_only = write(os.path.join(d, "read-only"), b"old")
            os.chmod(read_only, 0o444)
            folder = os.path.join(d, "folder")
            os.mkdir(folder)
            inside = write(os.path.join(folder, "out"), b"old")
            os.chmod(inside, 0o666)
            os.chmod(folder, 0o555)
            elsewhere = os.path.join(d, "tmp")
            os.mkdir(elsewhere)
            os.chmod(elsewhere, 0o777)
            r = run("-t", "UTF-8", "-o", read_only, input=b"new", prefix=prefix)
            self.assertEqual(r.returncode, 1)
            self.assertIn(b"cannot write " + read_only.encode() + b": Permission denied",
                          r.stderr)
            self.assertEqual(read(read_only), b"old")
            env = {"TMPDIR": elsewhere}
            r = run("-t", "UTF-8", "-o", inside, input=b"bad\xff", env=env, prefix=prefix)
            self.assertEqual((r.returncode, read(inside)), (1, b"old"))
            r = run("-t", "UTF-8", "-o", inside, input=b"new", env=env, prefix=prefix)
            self.assertEqual((r.returncode, r.stderr), (0, b""))
            self.assertEqual(read(inside), b"new")
            self.assertEqual(os.listdir(folder), ["out"])
            self.assertEqual(os.listdir(elsewhere), [])

    def start_writing(self, d, out, preexec=None):
        """The command writing -o out from a pipe, once its temporary file is there."""
        p = subprocess.Popen([CMD, "-t", "UTF-8", "-o", out], stdin=subprocess.PIPE,
                             stderr=subprocess.PIPE, preexec_fn=preexec)
        p.stdin.write(b"A" * 1000)
        p.stdin.flush()
        deadline = time.monotonic() + 30
        while len(os.listdir(d)) < 2 and time.monotonic() < deadline:
            time.sleep(0.01)
        self.assertEqual(len(os.listdir(d)), 2)  # the temporary file, being written
        return p

    def test_a_signal_leaves_no_temporary_file(self):
        """Every signal that ends the run; the old file stays."""
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGUSR1,
                    signal.SIGUSR2, signal.SIGALRM, signal.SIGRTMIN):
            with self.subTest(signal=sig), TempDir() as d:
                out = write(os.path.join(d, "out"), b"old")
                p = self.start_writing(d, out, lambda s=sig: signal.signal(s, signal.SIG_DFL))
                p.send_signal(sig)
                p.wait(timeout=30)
                p.stdin.close()
                p.stderr.close()
                self.assertEqual(p.returncode, -sig)
                self.assertEqual(os.listdir(d), ["out"])
                self.assertEqual(read(out), b"old")

    def test_a_signal_ignored_at_start_stays_ignored(self):
        """nohup: hangups and interrupts that the caller ignores do not end the run."""
        def ignore():
            for sig in (signal.SIGHUP, signal.SIGINT):
                signal.signal(sig, signal.SIG_IGN)
        with TempDir() as d:
            out = write(os.path.join(d, "out"), b"old")
            p = self.start_writing(d, out, ignore)
            p.send_signal(signal.SIGHUP)
            p.send_signal(signal.SIGINT)
            p.stdin.write(b"B")
            p.stdin.close()
            p.wait(timeout=30)
            p.stderr.close()
            self.assertEqual(p.returncode, 0)
            self.assertEqual(read(out), b"A" * 1000 + b"B")
            self.assertEqual(os.listdir(d), ["out"])

    def test_closed_standard_descriptors(self):
        """No file takes the place of a closed standard descriptor: a closed standard
        input is an input that cannot be read, as iconv says, on every route."""
        def closing(fd):
            return lambda: os.close(fd)
        with TempDir() as d:
            out = os.path.join(d, "out")
            for args in ([], ["-t", "ISO-2022-JP-2004"], ["-t", "EUC-JP"],
                         ["-f", "SHIFT_JIS", "-t", "EUC-JIS-2004"]):
                with self.subTest(args=args):
                    write(out, b"keep")
                    r = run(*args, "-o", out, preexec=closing(0))
                    self.assertEqual(r.returncode, 1)
                    self.assertIn(b"standard input: Bad file descriptor", r.stderr)
                    self.assertEqual(read(out), b"keep")
                    self.assertEqual(os.listdir(d), ["out"])
            r = run(SAMPLE, preexec=closing(1))
            self.assertEqual(r.returncode, 1)
            self.assertIn(b"standard output: Bad file descriptor", r.stderr)
            # The note at the end goes nowhere, not into the file.
            r = run("-t", "UTF-8", "-o", out, input=b"a\xa4\xfc", preexec=closing(2))
            self.assertEqual(r.returncode, 0)
            self.assertEqual(read(out), "a\ufffd".encode())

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


class Guess(unittest.TestCase):
    """--guess names the encoding of each input from its bytes, and -f auto converts with
    the guess."""

    def forms(self, d):
        """The sample in every form that the guess names, each written by a peer (Python's
        codecs, the C library's ISO-2022-JP-3 for the mail), with its text."""
        euc = read(SAMPLE)
        text = euc.decode("euc_jis_2004")
        mail = os.path.join(SOURCE_DIR, "examples", "mail-iso-2022-jp-2004.eml")
        files = {
            "EUC-JIS-2004": (SAMPLE, text),
            "SHIFT_JIS-2004": (write(os.path.join(d, "sjis"), text.encode("shift_jis_2004")), text),
            "UTF-8": (write(os.path.join(d, "utf8"), text.encode("utf-8")), text),
            "UTF-16": (write(os.path.join(d, "utf16"), text.encode("utf-16")), text),
            "UTF-32": (write(os.path.join(d, "utf32"), text.encode("utf-32")), text),
            "ISO-2022-JP-2004": (mail, read(mail).decode("iso2022_jp_2004")),
            "ASCII": (write(os.path.join(d, "ascii"), b"plain text\n"), "plain text\n"),
        }
        clib = subprocess.run(["iconv", "-f", "ISO-2022-JP-3", "-t", "UTF-8", mail],
                              stdout=subprocess.PIPE, check=True)
        self.assertEqual(clib.stdout.decode(), files["ISO-2022-JP-2004"][1])
        return files

    def test_every_form(self):
        with TempDir() as d:
            files = self.forms(d)
            paths = [path for path, _ in files.values()]
            r = run("--guess", *paths, "-", input=read(SAMPLE))
            self.assertEqual((r.returncode, r.stderr), (0, b""))
            self.assertEqual(r.stdout.decode().splitlines(),
                             ["%s: %s" % (path, name) for name, (path, _) in files.items()] +
                             ["-: EUC-JIS-2004"])

    def test_ambiguous_unknown_and_unreadable(self):
        with TempDir() as d:
            short = write(os.path.join(d, "short"), "こんにちは".encode("euc_jis_2004"))
            binary = write(os.path.join(d, "binary"), bytes(range(256)))
            missing = os.path.join(d, "missing")
            r = run("--guess", short, binary, missing, SAMPLE)
            self.assertEqual(r.returncode, 1)
            self.assertEqual(r.stdout.decode().splitlines(), [
                short + ": EUC-JIS-2004 (ambiguous: also SHIFT_JIS-2004)",
                binary + ": unknown",
                SAMPLE + ": EUC-JIS-2004"])
            self.assertIn(b"cannot open " + missing.encode() + b": No such file", r.stderr)

    def test_auto_converts_every_form(self):
        """As -f with the encoding guessed converts it, where that finds a route; a Unicode
        form that no member reads to the output goes through the C library alone."""
        codecs = {"UTF-8": "utf-8", "UTF-16LE": "utf-16-le", "EUC-JIS-2004": "euc_jis_2004"}
        with TempDir() as d:
            for name, (path, text) in self.forms(d).items():
                for target, codec in codecs.items():
                    with self.subTest(form=name, target=target):
                        r = run("-f", "auto", "-t", target, "-s", path)
                        given = run("-f", name, "-t", target, "-s", path)
                        if given.returncode == 0:
                            self.assertEqual((r.returncode, r.stdout), (0, given.stdout))
                        elif name == "SHIFT_JIS-2004":  # before its members are built
                            self.assertEqual(r.returncode, 1)
                            self.assertIn(b"SHIFT_JIS-2004", r.stderr)
                            continue
                        self.assertEqual(r.returncode, 0, r.stderr)
                        if name != "SHIFT_JIS-2004":  # its members map as they map
                            self.assertEqual(r.stdout.decode(codec), text)

    def test_auto_from_a_pipe_converts_it_whole(self):
        """What was read ahead for the guess is converted before the rest, and a guess from
        the read ahead alone goes on with the rest."""
        euc = read(SAMPLE) * 40000  # about 3 MB
        late = b"x" * (1 << 21) + read(SAMPLE)  # 7-bit for the first 2 MiB
        for data in (euc, late):
            for block in ([], ["--block-size=4096"]):
                with self.subTest(size=len(data), block=block):
                    want = run("-f", "EUC-JIS-2004", "-t", "UTF-8", *block, input=data)
                    r = run("-f", "auto", "-t", "UTF-8", *block, input=data)
                    self.assertEqual((r.returncode, r.stderr), (0, want.stderr))
                    self.assertEqual(r.stdout, want.stdout)
        # A file is guessed from the whole of it, and then read from where it began.
        with TempDir() as d:
            path = write(os.path.join(d, "late"), b"x" * (1 << 21) + "日本".encode("shift_jis"))
            self.assertEqual(run("--guess", path).stdout, (path + ": SHIFT_JIS-2004\n").encode())

    def test_auto_with_several_files(self):
        with TempDir() as d:
            utf8 = write(os.path.join(d, "utf8"), "日本語\n".encode())
            euc = write(os.path.join(d, "euc"), "日本語\n".encode("euc_jis_2004"))
            r = run("-f", "auto", "-t", "UTF-8", utf8, euc, "-", input="かな\n".encode("utf-16"))
            self.assertEqual((r.returncode, r.stderr), (0, b""))
            self.assertEqual(r.stdout.decode(), "日本語\n日本語\nかな\n")
            # //IGNORE goes on past what it drops, whichever route each input takes, and
            # says so at the end with exit status 1; -c as well exits 0.
            ascii = [utf8, euc, "-"]
            for c, status in (([], 1), (["-c"], 0)):
                r = run("-f", "auto", "-t", "ASCII//IGNORE", *c, *ascii, input=b"ok\n")
                self.assertEqual((r.returncode, r.stdout), (status, b"\n\nok\n"), r.stderr)
                self.assertEqual(b"left out (//IGNORE)" in r.stderr, status == 1)

    def test_auto_that_names_nothing(self):
        with TempDir() as d:
            out = write(os.path.join(d, "out"), b"old")
            binary = write(os.path.join(d, "binary"), b"A\xff\xfe\x80")
            r = run("-f", "auto", "-t", "UTF-8", "-o", out, binary)
            self.assertEqual(r.returncode, 1)
            self.assertIn(b"cannot tell the encoding of " + binary.encode(), r.stderr)
            self.assertEqual(read(out), b"old")


class Locale(unittest.TestCase):
    """With no -t the output is the locale's charset, as iconv(1) writes it; UTF-8 where the
    locale names only ASCII."""

    def test_default_output(self):
        euc = "A亜\n".encode("euc_jis_2004")
        cases = [
            ({"LC_ALL": "C.UTF-8"}, "A亜\n".encode()),
            ({"LC_ALL": "C"}, "A亜\n".encode()),
            ({"LC_ALL": "POSIX"}, "A亜\n".encode()),
            ({"LC_ALL": "", "LANG": "C.UTF-8"}, "A亜\n".encode()),
        ]
        for env, out in cases:
            with self.subTest(env=env):
                r = run(input=euc, env=env)
                self.assertEqual((r.returncode, r.stdout, r.stderr), (0, out, b""))
        # -t still chooses, UCS-2BE among the rest.
        r = run("-t", "UCS-2BE", input=euc, env={"LC_ALL": "C"})
        self.assertEqual(r.stdout, ucs2("A亜\n"))

    def test_a_locale_of_another_charset(self):
        with TempDir() as d:
            made = subprocess.run(["localedef", "-i", "ja_JP", "-f", "EUC-JP",
                                   os.path.join(d, "ja_JP.EUC-JP")],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            if made.returncode != 0:
                self.skipTest("localedef cannot make ja_JP.EUC-JP: " + made.stderr.decode())
            env = {"LOCPATH": d, "LC_ALL": "ja_JP.EUC-JP"}
            r = run(input="A亜ｱ\n".encode("euc_jis_2004"), env=env)
            self.assertEqual((r.returncode, r.stderr), (0, b""))
            peer = subprocess.run(["iconv", "-f", "UTF-8"], input="A亜ｱ\n".encode(),
                                  stdout=subprocess.PIPE, env={**os.environ, **env})
            self.assertEqual(r.stdout, peer.stdout)
            self.assertEqual(r.stdout, "A亜ｱ\n".encode("euc_jp"))


class CheckGconv(unittest.TestCase):
    """--check-gconv names each thing wrong with a converter directory."""

    def test_directories(self):
        members = sorted(f for f in os.listdir(GCONV_DIR) if "_TO_" in f and f.endswith(".so"))
        self.assertTrue(members)
        some_member = members[0]
        # A member whose output the converter cannot take for its own.
        other = "EUC-JIS-2004_TO_UTF-8.so"
        self.assertNotIn(other, members)

        def missing(name):
            return lambda d: os.unlink(os.path.join(d, name))

        def overwrite(name, data):
            return lambda d: write(os.path.join(d, name), data)

        def replace(name, source):
            return lambda d: shutil.copy(source, os.path.join(d, name))

        def fifo(name):
            def make(d):
                path = os.path.join(d, name)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                if os.path.exists(path):
                    os.unlink(path)
                os.mkfifo(path)
            return make

        def folder(name):
            def make(d):
                os.unlink(os.path.join(d, name))
                os.mkdir(os.path.join(d, name))
            return make

        def drop_in(d):
            # As in the C library's own directory: the names in gconv-modules.d alone.
            os.mkdir(os.path.join(d, "gconv-modules.d"))
            os.rename(os.path.join(d, "gconv-modules"),
                      os.path.join(d, "gconv-modules.d", "mzk-iconv.conf"))

        cases = [
            (None, []),
            (drop_in, []),
            (lambda d: (drop_in(d), write(os.path.join(d, "gconv-modules.d", "mzk-iconv.conf"),
                                          b"module X// INTERNAL X 1\n")),
             ["gconv-modules: No such file or directory; the C library's iconv finds the "
              "converters' names there"]),
            (missing(some_member),
             [some_member + ": missing; the converter needs this member beside it, a copy of "
                            "lib/mzk-iconv/" + some_member]),
            (missing("gconv-modules"),
             ["gconv-modules: No such file or directory; the C library's iconv finds the "
              "converters' names there"]),
            (overwrite("gconv-modules", b"# nothing\nmodule X// INTERNAL X 1\n"),
             ["gconv-modules: no line names the converter from MZK-EUC-JIS-2004"]),
            (missing("MZK-EUC-JIS-2004.so"),
             ["MZK-EUC-JIS-2004.so: missing; it is the converter that iconv loads"]),
            (overwrite("MZK-EUC-JIS-2004.so", b""), ["cannot load the converter: "]),
            (replace("MZK-EUC-JIS-2004.so", os.path.join(MODULE_DIR, other)),
             ["MZK-EUC-JIS-2004.so: lacks the entry point gconv; it is not an iconv converter"]),
            (overwrite(some_member, b"junk"), ["cannot load module "]),
            (replace(some_member, os.path.join(MODULE_DIR, other)),
             ["but does not convert \"A\\xB0\\xA1\" to \"A\\u4E9C\""]),
            (replace("ISO-2022-JP-2004_TO_UTF-32LE.so",
                     os.path.join(MODULE_DIR, "EUC-JIS-2004_TO_UTF-32LE.so")),
             ["but does not convert \"A\\x1B$B0!\\x1B(B\" to \"A\\u4E9C\""]),
            # The converter of ISO-2022-JP-2004 is checked as well.
            (overwrite("gconv-modules",
                       b"module MZK-EUC-JIS-2004// INTERNAL MZK-EUC-JIS-2004 1\n"),
             ["gconv-modules: no line names the converter from MZK-ISO-2022-JP-2004"]),
            (missing("MZK-ISO-2022-JP-2004.so"),
             ["MZK-ISO-2022-JP-2004.so: missing; it is the converter that iconv loads"]),
            # A pipe or a folder is never opened: a pipe would block the check.
            (fifo("gconv-modules"),
             ["gconv-modules: not a regular file; the C library's iconv finds the converters' "
              "names there"]),
            (folder("gconv-modules"), ["gconv-modules: not a regular file"]),
            (fifo("gconv-modules.d/more.conf"),
             ["gconv-modules.d/more.conf: not a regular file; the C library's iconv reads "
              "every .conf file there"]),
        ]
        for change, problems in cases:
            with TempDir() as d:
                for f in os.listdir(GCONV_DIR):
                    if os.path.isfile(os.path.join(GCONV_DIR, f)):
                        shutil.copy(os.path.join(GCONV_DIR, f), d)
                if change:
                    change(d)
                with self.subTest(problems=problems):
                    r = run("--check-gconv", d, timeout=20)
                    lines = r.stderr.decode().splitlines()
                    if not problems:
                        self.assertEqual((r.returncode, r.stderr), (0, b""))
                        self.assertIn("GCONV_PATH=" + os.path.realpath(d), r.stdout.decode())
                        continue
                    self.assertEqual(r.returncode, 1)
                    self.assertGreaterEqual(len(lines), len(problems), r.stderr)
                    for problem in problems:
                        self.assertTrue(any(problem in line for line in lines), (problem, lines))
        r = run("--check-gconv", os.path.join(GCONV_DIR, "nowhere"))
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"nowhere: not a directory", r.stderr)


if __name__ == "__main__":
    unittest.main()
