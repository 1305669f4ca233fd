#!/usr/bin/env python3
"""iconv(1) through the converter directory (GCONV_PATH), both ways: the sample and
generated text against the mzk-iconv command, which drives the members directly; the error
cases against iconv(1) with the C library's own EUC-JISX0213 on text where the two agree;
the round trip of the samples; the directory moved and broken."""
import argparse
import ctypes
import ctypes.util
import errno
import os
import random
import shutil
import subprocess
import sys
import tempfile
import unittest

ARGS = None
CHARSET = "MZK-EUC-JIS-2004"
# A character without a code here or in EUC-JISX0213, which no transliteration knows.
NO_CODE = "\U00020000".encode()


def load_codes(mapping):
    """Codes of the mapping file by kind: 'bmp', 'pair', 'beyond' (above U+FFFF)."""
    kinds = {"bmp": [], "pair": [], "beyond": []}
    listed = set()
    with open(mapping, encoding="ascii") as f:
        for line in f:
            if not line.startswith("0x"):
                continue
            code, value = line.split()
            raw = bytes.fromhex(code[2:])
            listed.add(raw)
            if "+" in value[2:]:
                kinds["pair"].append(raw)
            elif int(value[2:], 16) > 0xFFFF:
                kinds["beyond"].append(raw)
            else:
                kinds["bmp"].append(raw)
    unmapped = []
    for lead in range(0xA1, 0xFF):
        for trail in range(0xA1, 0xFF):
            for raw in (bytes([lead, trail]), bytes([0x8F, lead, trail])):
                if raw not in listed:
                    unmapped.append(raw)
    kinds["unmapped"] = unmapped
    return kinds


def first_unmapped(data, unmapped):
    """The offset of the first code of valid EUC-JIS-2004 that is in `unmapped`, or None."""
    i = 0
    while i < len(data):
        n = 3 if data[i] == 0x8F else 2 if data[i] == 0x8E or data[i] >= 0xA1 else 1
        if data[i:i + n] in unmapped:
            return i
        i += n
    return None


def generate(kinds, size, seed):
    """Valid EUC-JIS-2004 of every code set, with pairs and non-identical codes often
    enough that they fall on the command's buffer boundaries."""
    rnd = random.Random(seed)
    ascii_ = [bytes([b]) for b in range(0x00, 0x80)]
    c1 = [bytes([b]) for b in list(range(0x80, 0x8E)) + list(range(0x90, 0xA0))]
    kana = [bytes([0x8E, b]) for b in range(0xA1, 0xE0)]
    pools = [(ascii_, 30), (c1, 2), (kana, 8), (kinds["bmp"], 45), (kinds["pair"], 8),
             (kinds["beyond"], 4), (kinds["unmapped"], 3)]
    choices, weights = zip(*pools)
    out = bytearray()
    while len(out) < size:
        for pool in rnd.choices(choices, weights, k=4096):
            out += rnd.choice(pool)
    return bytes(out)


def run(argv, data=None, preload=False, gconv_dir=None):
    env = dict(os.environ, GCONV_PATH=gconv_dir or ARGS.gconv_dir, LC_ALL="C")
    if preload and ARGS.preload:
        env["LD_PRELOAD"] = ARGS.preload
        env["ASAN_OPTIONS"] = "detect_leaks=0"
    p = subprocess.run(argv, input=data, capture_output=True, env=env, timeout=300)
    return p.returncode, p.stdout, p.stderr.decode(errors="replace")


def iconv(args, data=None, gconv_dir=None):
    return run(["iconv"] + args, data, preload=True, gconv_dir=gconv_dir)


def mzk(args, data=None):
    # -s: the command's note on characters written as U+FFFD is no message iconv(1) writes.
    return run([ARGS.mzk_iconv, "-s"] + args, data)


class Fixture(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.kinds = load_codes(ARGS.mapping)
        cls.generated = os.path.join(cls.tmp.name, "generated.txt")
        with open(cls.generated, "wb") as f:
            f.write(generate(cls.kinds, 3 << 20, 2004))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def write(self, name, data):
        path = os.path.join(self.tmp.name, name)
        with open(path, "wb") as f:
            f.write(data)
        return path


class AgainstCommand(Fixture):
    """iconv(1) through the converter gives what the members give."""

    # (iconv(1) options, mzk-iconv options): UTF-32LE is the converter's member's own
    # output, which the C library gets back from its internal form byte for byte. An
    # unmapped code becomes U+FFFD under //TRANSLIT, as the command writes it, and is left
    # out under -c and //IGNORE, as the command's -c leaves it out.
    MODES = [
        (["-t", "UTF-32LE//TRANSLIT"], ["-t", "UTF-32LE"]),
        (["-t", "UTF-8//TRANSLIT"], ["-t", "UTF-8"]),
        (["-c", "-t", "UTF-8"], ["-c", "-t", "UTF-8"]),
        (["-t", "UTF-8//IGNORE"], ["-c", "-t", "UTF-8"]),
        (["-t", "UTF-16LE//TRANSLIT"], ["-t", "UTF-16LE"]),
    ]

    def check_file(self, path):
        with open(path, "rb") as f:
            data = f.read()
        first = first_unmapped(data, set(self.kinds["unmapped"]))
        told = "iconv: illegal input sequence at position %d\n"
        for ours, theirs in self.MODES:
            with self.subTest(file=os.path.basename(path), mode=" ".join(ours)):
                rc, out, err = iconv(["-f", CHARSET] + ours + [path])
                mrc, mout, merr = mzk(theirs + [path])
                self.assertEqual((mrc, merr), (0, ""))
                # //IGNORE says at the end that it left something out; -c does not.
                if first is not None and ours[-1].endswith("//IGNORE"):
                    self.assertEqual((rc, err), (1, told % len(data)))
                else:
                    self.assertEqual((rc, err), (0, ""))
                self.assertTrue(out == mout, f"{len(out)} bytes against {len(mout)}")
        # Without a suffix iconv(1) stops at the first unmapped code, as with the C
        # library's converters, after all that comes before it.
        with self.subTest(file=os.path.basename(path), mode="-t UTF-8"):
            rc, out, err = iconv(["-f", CHARSET, "-t", "UTF-8", path])
            if first is None:
                self.assertEqual((rc, err), (0, ""))
                self.assertTrue(out == mzk(["-t", "UTF-8", path])[1])
            else:
                self.assertEqual((rc, err), (1, told % first))
                self.assertTrue(out == mzk(["-t", "UTF-8"], data[:first])[1])

    def test_samples(self):
        self.assertTrue(ARGS.samples)
        for sample in ARGS.samples:
            self.check_file(sample)

    def test_generated(self):
        self.check_file(self.generated)

    def test_standard_input_as_file(self):
        with open(self.generated, "rb") as f:
            data = f.read()
        rc, out, err = iconv(["-f", CHARSET, "-t", "UTF-8//TRANSLIT"], data)
        self.assertEqual((rc, err), (0, ""))
        self.assertEqual(out, mzk(["-t", "UTF-8", self.generated])[1])

    def test_errors_in_generated_text(self):
        with open(self.generated, "rb") as f:
            data = f.read()
        # Cut between characters: the module's own output of the prefix tells where.
        cut = 2_000_000
        while True:
            prefix = data[:cut]
            if mzk(["-t", "UTF-8"], prefix)[0] == 0:
                break
            cut += 1
        cases = [
            ("illegal lead byte", b"\xa0", "illegal input sequence at position %d" % cut),
            ("illegal second byte", b"\xb0\x41", "illegal input sequence at position %d" % cut),
            ("cut at the end", b"\x8f\xa1", None),
        ]
        for name, bad, message in cases:
            with self.subTest(name):
                text = prefix + bad + (data[cut:] if message else b"")
                path = self.write("bad.txt", text)
                # Unmapped codes before it are U+FFFD, as the command writes them.
                rc, out, err = iconv(["-f", CHARSET, "-t", "UTF-8//TRANSLIT", path])
                self.assertEqual(rc, 1)
                expected = message or "incomplete character or shift sequence at end of buffer"
                self.assertEqual(err, f"iconv: {expected}\n")
                self.assertEqual(out, mzk(["-t", "UTF-8"], prefix)[1])
                if message:
                    rc, out, err = iconv(["-c", "-f", CHARSET, "-t", "UTF-8", path])
                    self.assertEqual(out, mzk(["-c", "-t", "UTF-8", path])[1])


class AgainstLibraryConverter(Fixture):
    """On text that both decode alike, iconv(1) behaves through the converter as it does
    with the C library's own EUC-JISX0213: output, message and exit status."""

    TEXT = "かなカナ漢字ｶﾅ ASCII 丂乀 𠮟る 𪚲".encode("euc_jis_2004")
    # Around the ends of the converter's strides of 1,024 characters; the library's
    # converter itself loses the error of //IGNORE once some 16,000 characters follow.
    AFTER = [1023, 1024, 1025, 2000, 2048, 2049, 8000]

    CASES = [
        ("clean", TEXT),
        ("illegal lead byte 0xA0", TEXT + b"\xa0" + TEXT),
        ("illegal lead byte 0xFF", b"A\xff"),
        ("illegal second byte", TEXT + b"\xb0\x41" + TEXT),
        ("illegal kana second byte", TEXT + b"\x8e\xe0\xa1\xa1"),
        ("illegal third byte", TEXT + b"\x8f\xa1\x41"),
        ("0x8F and a bad byte at the end", TEXT + b"\x8f\x41"),
        ("lead byte at the end", TEXT + b"\xa4"),
        ("0x8F at the end", TEXT + b"\x8f"),
        ("0x8F and one byte at the end", TEXT + b"\x8f\xa1"),
        ("kana lead at the end", TEXT + b"\x8e"),
        ("only illegal bytes", b"\xa0\xff\xa0"),
        ("empty", b""),
        # A code without a character stops the conversion, or is left out and told, as
        # there; ASCII after it, as that converter reads on from its second byte.
        ("an unmapped code", TEXT + b"\xa4\xfc\n" + TEXT),
        ("an unmapped code first", b"\xa9\xa1 " + TEXT),
        ("unmapped codes and an illegal byte", TEXT + b"\xa4\xfc\n\xff" + TEXT + b"\xa4\xfc."),
    ] + [("illegal byte, then %d characters" % n, b"\xff" + b"a" * n + b"\n") for n in AFTER] + [
        ("%d characters, illegal byte, %d characters" % (n, n), b"a" * n + b"\xa0" + b"a" * n)
        for n in AFTER
    ] + [("unmapped code, then %d characters" % n, b"\xa4\xfc" + b"a" * n + b"\n") for n in AFTER]

    def test_cases(self):
        for name, data in self.CASES:
            path = self.write("case.txt", data)
            for opts in (["-t", "UTF-8"], ["-c", "-t", "UTF-8"], ["-t", "UTF-8//IGNORE"],
                         ["-t", "EUC-JP"], ["-c", "-t", "SHIFT_JIS"]):
                with self.subTest(name, opts=" ".join(opts)):
                    ours = iconv(["-f", CHARSET] + opts + [path])
                    peer = iconv(["-f", "EUC-JISX0213"] + opts + [path])
                    self.assertEqual(ours, peer)

    def test_every_unmapped_code(self):
        # Each on a line of its own, after a first line: without a suffix iconv(1) stops at
        # the first, as with the C library's converter; -c leaves them out and exits 0,
        # //IGNORE leaves them out and says so at the end, //TRANSLIT writes U+FFFD.
        unmapped = self.kinds["unmapped"]
        data = b"A\n" + b"".join(code + b"\n" for code in unmapped)
        path = self.write("unmapped.txt", data)
        told = "iconv: illegal input sequence at position %d\n"
        left_out = b"A\n" + b"\n" * len(unmapped)
        cases = [
            (["-t", "UTF-8"], (1, b"A\n", told % 2)),
            (["-c", "-t", "UTF-8"], (0, left_out, "")),
            (["-t", "UTF-8//IGNORE"], (1, left_out, told % len(data))),
            (["-t", "UTF-8//TRANSLIT"], (0, b"A\n" + "\ufffd\n".encode() * len(unmapped), "")),
        ]
        for opts, expected in cases:
            with self.subTest(opts=" ".join(opts)):
                self.assertEqual(iconv(["-f", CHARSET] + opts + [path]), expected)
        self.assertEqual(iconv(["-f", "EUC-JISX0213", "-t", "UTF-8", path]), cases[0][1])

    def test_ignore_tells_in_megabytes(self):
        # Where the library's converter loses it, the converter still ends as that one does
        # when fewer characters follow: //IGNORE says where the input ends and exits 1, -c
        # exits 0 in silence.
        with open(self.generated, "rb") as f:
            data = f.read()
        clean = iconv(["-c", "-f", CHARSET, "-t", "UTF-8", self.generated])
        self.assertEqual(clean[0], 0)
        middle = data.index(b"\n", len(data) // 2) + 1
        cases = [("first", b"\xff" + data),
                 ("in the middle", data[:middle] + b"\xa0" + data[middle:])]
        for name, text in cases:
            path = self.write("ignore.txt", text)
            with self.subTest(name):
                told = "iconv: illegal input sequence at position %d\n" % len(text)
                self.assertEqual(iconv(["-f", CHARSET, "-t", "UTF-8//IGNORE", path]),
                                 (1, clean[1], told))
                self.assertEqual(iconv(["-c", "-f", CHARSET, "-t", "UTF-8", path]),
                                 (0, clean[1], ""))


class IntoCharset(Fixture):
    """iconv(1) into the charset: what the encoder member gives, as the mzk-iconv command
    runs it, and what iconv(1) with the C library's EUC-JISX0213 does where they agree."""

    def test_round_trip_of_the_samples(self):
        for sample in ARGS.samples:
            with self.subTest(sample=os.path.basename(sample)):
                with open(sample, "rb") as f:
                    original = f.read()
                rc, utf8, err = iconv(["-f", CHARSET, "-t", "UTF-8", sample])
                self.assertEqual((rc, err), (0, ""))
                self.assertTrue(iconv(["-f", "UTF-8", "-t", CHARSET], utf8) == (0, original, ""))

    def test_generated_against_command(self):
        # The generated text decoded by the members: its unmapped codes became U+FFFD,
        # which has no code; pairs, bases and every code set fall on iconv(1)'s buffer
        # boundaries.
        rc, utf8, err = mzk(["-t", "UTF-8", self.generated])
        self.assertEqual((rc, err), (0, ""))
        path = self.write("generated-utf8.txt", utf8)
        first = utf8.index("\ufffd".encode())
        told = "iconv: illegal input sequence at position %d\n"
        # //IGNORE without -c stops iconv(1) at the first chunk that skipped something, as
        # with EUC-JISX0213 (test_cases_as_the_library_converter).
        modes = [
            # The member's replacement '?', counted, is the transliteration's last resort.
            (["-t", CHARSET + "//TRANSLIT"], []),
            (["-c", "-t", CHARSET], ["-c"]),
            (["-c", "-t", CHARSET + "//IGNORE"], ["-c"]),
        ]
        for ours, theirs in modes:
            with self.subTest(mode=" ".join(ours)):
                rc, out, err = iconv(["-f", "UTF-8"] + ours + [path])
                mrc, mout, merr = mzk(["-f", "UTF-8", "-t", "EUC-JIS-2004"] + theirs + [path])
                self.assertEqual((mrc, merr), (0, ""))
                self.assertEqual((rc, err), (0, ""))
                self.assertTrue(out == mout, f"{len(out)} bytes against {len(mout)}")
        # Without either, iconv(1) stops before the first character without a code.
        rc, out, err = iconv(["-f", "UTF-8", "-t", CHARSET, path])
        self.assertEqual((rc, err), (1, told % first))
        self.assertTrue(out == mzk(["-f", "UTF-8", "-t", "EUC-JIS-2004"], utf8[:first])[1])

    TEXT = "かなカナ漢字ｶﾅ ASCII 丂乀 𠮟る 𪚲 か゚".encode()
    AFTER = [1023, 1024, 1025, 4095, 4096, 4097, 8000]

    CASES = [
        ("clean", TEXT),
        ("a base at the end", TEXT + "か".encode()),
        ("without a code", TEXT + NO_CODE + TEXT),
        ("without a code after a base", TEXT + "か".encode() + NO_CODE + TEXT),
        ("without a code first", NO_CODE + TEXT),
        ("only without a code", NO_CODE * 3),
        ("UTF-8 cut at the end", TEXT + b"\xe3\x81"),
        ("a base, UTF-8 cut at the end", TEXT + "か".encode() + b"\xe3"),
        ("illegal UTF-8", TEXT + b"\xff" + TEXT),
        ("empty", b""),
    ] + [("without a code, then %d characters" % n, NO_CODE + b"a" * n + b"\n") for n in AFTER] + [
        ("%d characters, without a code, %d characters" % (n, n), b"a" * n + NO_CODE + b"a" * n)
        for n in AFTER
    ] + [("%d characters, then a pair" % n, "あ".encode() * n + "か゚".encode()) for n in AFTER] + [
        # Beyond the C library's chunks of some 8,000 characters between steps.
        ("without a code in every chunk", (("a" * 30000).encode() + NO_CODE) * 3 + TEXT),
    ]

    def test_cases_as_the_library_converter(self):
        for name, data in self.CASES:
            path = self.write("case.txt", data)
            for opts in ([], ["-c"]):
                for suffix in ("", "//IGNORE", "//TRANSLIT"):
                    with self.subTest(name, opts=" ".join(opts + [suffix])):
                        ours = iconv(opts + ["-f", "UTF-8", "-t", CHARSET + suffix, path])
                        peer = iconv(opts + ["-f", "UTF-8", "-t", "EUC-JISX0213" + suffix, path])
                        self.assertEqual(ours, peer)


class ShiftJis(Fixture):
    """MZK-SHIFT_JIS-2004 both ways: every code through iconv(1) as the command reads it, the
    codes with a character back to themselves, and the samples through it from and into
    MZK-EUC-JIS-2004."""
    SJIS = "MZK-SHIFT_JIS-2004"

    def test_every_code_both_ways(self):
        leads = [b for b in range(0x100) if 0x81 <= b <= 0x9F or 0xE0 <= b <= 0xFC]
        trails = [b for b in range(0x40, 0xFD) if b != 0x7F]
        codes = ([bytes([b]) for b in range(0x80) if b != 0x0A] +
                 [bytes([b]) for b in range(0xA1, 0xE0)] +
                 [bytes([l, t]) for l in leads for t in trails])
        data = b"".join(c + b"\n" for c in codes)
        rc, out, err = iconv(["-f", self.SJIS, "-t", "UTF-8//TRANSLIT"], data)
        self.assertEqual((rc, err), (0, ""))
        self.assertTrue(out == mzk(["-f", "SHIFT_JIS-2004", "-t", "UTF-8"], data)[1])
        lines = out.split(b"\n")[:-1]
        self.assertEqual(len(lines), len(codes))
        kept = [(c, l) for c, l in zip(codes, lines) if l != "\ufffd".encode()]
        rc, back, err = iconv(["-f", "UTF-8", "-t", self.SJIS],
                              b"".join(l + b"\n" for _, l in kept))
        self.assertEqual((rc, err), (0, ""))
        differ = {c: b for (c, _), b in zip(kept, back.split(b"\n")) if c != b}
        # Code set 0 wins: 1-2-15..17 decode to ASCII, which is written as ASCII.
        self.assertEqual(differ, {b"\x81\xad": b"'", b"\x81\xae": b'"', b"\x81\xaf": b"-"})

    def test_samples_through_it(self):
        for sample in ARGS.samples:
            with self.subTest(sample=os.path.basename(sample)):
                with open(sample, "rb") as f:
                    original = f.read()
                rc, sjis, err = iconv(["-f", CHARSET, "-t", self.SJIS, sample])
                self.assertEqual((rc, err), (0, ""))
                self.assertTrue(sjis == mzk(["-t", "SHIFT_JIS-2004", sample])[1])
                self.assertTrue(iconv(["-f", self.SJIS, "-t", CHARSET], sjis) ==
                                (0, original, ""))


class Directory(Fixture):
    """The directory holds all that the converter needs, wherever it is put."""

    # What a converter directory holds: the converter, the members that carry it out, and
    # the configuration that names the converter.
    DECODER = "EUC-JIS-2004_TO_UTF-32LE.so"
    ENCODER = "UTF-32LE_TO_EUC-JIS-2004.so"
    FILES = ["MZK-EUC-JIS-2004.so", DECODER, ENCODER, "gconv-modules"]

    def copy(self, name, files):
        target = os.path.join(self.tmp.name, name)
        os.mkdir(target)
        for f in files:
            shutil.copy(os.path.join(ARGS.gconv_dir, f), target)
        return target

    def test_moved_elsewhere(self):
        moved = self.copy("moved", self.FILES)
        expected = iconv(["-f", CHARSET, "-t", "UTF-8//TRANSLIT", self.generated])
        self.assertEqual(expected[0], 0)
        self.assertEqual(iconv(["-f", CHARSET, "-t", "UTF-8//TRANSLIT", self.generated],
                               gconv_dir=moved), expected)
        back = iconv(["-f", "UTF-8", "-t", CHARSET], expected[1], gconv_dir=moved)
        self.assertEqual(back, iconv(["-f", "UTF-8", "-t", CHARSET], expected[1]))

    def test_without_a_member(self):
        # Each direction needs its own member only.
        sample = "か゚漢字".encode()
        coded = sample.decode().encode("euc_jis_2004")
        directions = {self.DECODER: (["-f", CHARSET, "-t", "UTF-8"], coded, sample),
                      self.ENCODER: (["-f", "UTF-8", "-t", CHARSET], sample, coded)}
        for missing in (self.DECODER, self.ENCODER):
            with self.subTest(missing=missing):
                bare = self.copy("bare-" + missing, [f for f in self.FILES if f != missing])
                other = self.ENCODER if missing == self.DECODER else self.DECODER
                opts, data, converted = directions[other]
                self.assertEqual(iconv(opts, data, gconv_dir=bare), (0, converted, ""))
                # Refused when the conversion starts, not a crash.
                opts, data, converted = directions[missing]
                rc, out, err = iconv(opts, data, gconv_dir=bare)
                self.assertEqual((rc, out), (1, b""))
                self.assertIn("conversion", err)
                # iconv_open(3) fails with EINVAL, every time; with the member back, it opens.
                to, frm = opts[3], opts[1]
                opens = [sys.executable, __file__, "--open-twice", to, frm]
                self.assertEqual(run(opens, gconv_dir=bare, preload=True),
                                 (0, b"EINVAL EINVAL\n", ""))
                shutil.copy(os.path.join(ARGS.gconv_dir, missing), bare)
                self.assertEqual(run(opens, gconv_dir=bare, preload=True), (0, b"0 0\n", ""))


def open_twice(to, frm):
    """Run as a process of its own: prints what two iconv_open(3) calls from `frm` to `to`
    give, 0 or the errno's name."""
    libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
    libc.iconv_open.restype = ctypes.c_void_p
    libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    libc.iconv_close.argtypes = [ctypes.c_void_p]

    def open_close():
        ctypes.set_errno(0)
        cd = libc.iconv_open(to.encode(), frm.encode())
        if cd == ctypes.c_void_p(-1).value:
            return errno.errorcode.get(ctypes.get_errno(), "?")
        libc.iconv_close(cd)
        return "0"

    print(open_close(), open_close())


def main():
    if sys.argv[1:2] == ["--open-twice"]:
        open_twice(*sys.argv[2:4])
        return
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--gconv-dir", required=True)
    parser.add_argument("--mzk-iconv", required=True)
    parser.add_argument("--mapping", required=True)
    parser.add_argument("--preload", default="")
    parser.add_argument("samples", nargs="*")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
