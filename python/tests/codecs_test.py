#!/usr/bin/env python3
"""The codecs of the Python package: every code against the command's conversion, Python's
error handlers and their positions, the family's hex texts, surrogateescape round trips over
random broken bytes, split invariance, open() round trips and threads.

usage: codecs_test.py MZK_ICONV_COMMAND
"""
import codecs
import functools
import io
import os
import random
import subprocess
import sys
import tempfile
import threading
import unittest

import mzk_iconv
from charsets import CHARSETS, ROOT, registered

COMMAND = None
EUC, ISO = "mzk-euc-jis-2004", "mzk-iso-2022-jp-2004"
SAMPLE = open(os.path.join(ROOT, "examples", "sample-euc-jis-2004.txt"), "rb").read()
MAIL = open(os.path.join(ROOT, "examples", "mail-iso-2022-jp-2004.eml"), "rb").read()
HANDLERS = ["strict", "ignore", "replace", "backslashreplace", "surrogateescape", "mzk-hex"]


def command(args, data):
    return subprocess.run([COMMAND, "-s"] + args, input=data, stdout=subprocess.PIPE,
                          check=True).stdout


class Registration(unittest.TestCase):
    def test_names_and_spellings(self):
        self.assertIn(EUC, mzk_iconv.codec_names())
        self.assertIn(ISO, mzk_iconv.codec_names())
        for name in mzk_iconv.codec_names():
            for spelling in (name, name.upper(), name.replace("-", "_"), name.replace("-", " ")):
                self.assertEqual(codecs.lookup(spelling).name, name)

    def test_shift_jis_2004_when_its_members_are_there(self):
        members = os.listdir(os.path.join(os.path.dirname(mzk_iconv.__file__), "members"))
        both = {"SHIFT_JIS-2004_TO_UTF-32LE.so", "UTF-32LE_TO_SHIFT_JIS-2004.so"} <= set(members)
        self.assertEqual("mzk-shift-jis-2004" in mzk_iconv.codec_names(), both)

    def test_every_entry(self):
        for name in registered():
            text = "かな漢字\u304b\u309a𠮟 ABC"
            data = text.encode(name)
            self.assertEqual(data.decode(name), text)
            self.assertEqual(codecs.getincrementaldecoder(name)().decode(data, True), text)
            self.assertEqual(codecs.getincrementalencoder(name)().encode(text, True), data)
            self.assertEqual(codecs.decode(data, name), text)
            self.assertEqual(codecs.encode(text, name), data)


class AgainstCommand(unittest.TestCase):
    """Every code of each charset decoded one per line by the command and by the codec; every
    Unicode scalar value encoded the same way. A code without a character, or one that its
    set does not hold, is U+FFFD from the command and a UnicodeDecodeError from the codec; a
    character without a code is '?'."""

    def test_decode_every_code(self):
        for name in registered():
            charset, codes_of, _ = CHARSETS[name]
            codes = codes_of()
            lines = command(["-f", charset, "-t", "UTF-8", "--illegal=replace"],
                            b"\n".join(codes)).split(b"\n")
            self.assertEqual(len(lines), len(codes))
            for code, line in zip(codes, lines):
                expected = line.decode("utf-8")
                self.assertEqual(code.decode(name, "replace"), expected, (name, code))
                if "\ufffd" in expected:
                    with self.assertRaises(UnicodeDecodeError, msg=(name, code)):
                        code.decode(name)
                else:
                    self.assertEqual(code.decode(name), expected)

    def test_encode_every_scalar_value(self):
        scalars = [chr(c) for c in range(0x110000) if c != 0x0A and not 0xD800 <= c <= 0xDFFF]
        for name in registered():
            charset = CHARSETS[name][0]
            data = "\n".join(scalars).encode("utf-8")
            lines = command(["-f", "UTF-8", "-t", charset], data).split(b"\n")
            self.assertEqual(len(lines), len(scalars))
            for ch, line in zip(scalars, lines):
                self.assertEqual(ch.encode(name, "replace"), line, (name, hex(ord(ch))))
                if line == b"?" and ch != "?":
                    with self.assertRaises(UnicodeEncodeError):
                        ch.encode(name)


class ErrorHandlers(unittest.TestCase):
    def test_decode_positions(self):
        # (codec, input, start, end, reason word): illegal input names what the member drops
        # of it (a byte, or a code that the set in force lacks), a character cut by the end
        # all that is left, a code without a character its bytes.
        cases = [
            (EUC, b"a\xa4Az", 1, 2, "illegal"), (EUC, b"a\xffz", 1, 2, "illegal"),
            (EUC, b"ab\xa4", 2, 3, "incomplete"), (EUC, b"a\x8f\xa1", 1, 3, "incomplete"),
            (EUC, b"\xa4\xa2\x8f\xa2\xa1z", 2, 5, "without"),
            (EUC, b"\xa4\xa2\xa4\xfc", 2, 4, "without"),
            (ISO, b"a\x1b$Zb", 1, 2, "illegal"), (ISO, b"\x1b$B\x24", 3, 4, "incomplete"),
            (ISO, b"\x1b$B$\"\x22\x2f\x1b(B", 5, 7, "illegal"),
            (ISO, b"\x1b$(P\x22\x21\x1b(B", 4, 6, "without"),
            (ISO, b"a\xa4", 1, 2, "illegal"),
        ]
        for codec, data, start, end, word in cases:
            with self.assertRaises(UnicodeDecodeError) as cm:
                data.decode(codec)
            e = cm.exception
            self.assertEqual((e.encoding, e.object, e.start, e.end), (codec, data, start, end),
                             data)
            self.assertIn(word, e.reason)

    def test_decode_handlers(self):
        data = b"A\xff\xa4\xa2\x8e\x41\xa4\xfc\xa4"
        expected = {
            "ignore": "AあAA" if False else "AあA",
            "replace": "A\ufffdあ\ufffdA\ufffd\ufffd",
            "backslashreplace": "A\\xffあ\\x8eA\\xa4\\xfc\\xa4",
            "surrogateescape": "A\udcffあ\udc8eA\udca4\udcfc\udca4",
            "mzk-hex": "AIL--FFあIL--8EANI--A4NI--FCIL--A4",
        }
        for errors, text in expected.items():
            self.assertEqual(data.decode(EUC, errors), text, errors)

    def test_encode_positions_and_handlers(self):
        text = "a\U0001F600か\udc80\u309az"
        with self.assertRaises(UnicodeEncodeError) as cm:
            text.encode(EUC)
        self.assertEqual((cm.exception.start, cm.exception.end), (1, 2))
        with self.assertRaises(UnicodeEncodeError) as cm:
            text.encode(EUC, "surrogateescape")
        self.assertEqual((cm.exception.start, cm.exception.end), (1, 2))
        expected = {
            "ignore": b"a\xa4\xab\xa1\xab" if False else None,
            "replace": b"a?\xa4\xab??z",
            "backslashreplace": b"a\\U0001f600\xa4\xab\\udc80\\u309az",
            "xmlcharrefreplace": b"a&#128512;\xa4\xab&#56448;&#12442;z",
            "mzk-hex": b"aNI--F0NI--9FNI--98NI--80\xa4\xabIL--EDIL--B2IL--80NI--E3NI--82NI--9Az",
        }
        for errors, data in expected.items():
            if data is not None:
                self.assertEqual(text.encode(EUC, errors), data, errors)
        # A held base goes out before what a handler writes after it.
        self.assertEqual("か\U0001F600".encode(EUC, "replace"), b"\xa4\xab?")
        self.assertEqual("か\udcff".encode(EUC, "surrogateescape"), b"\xa4\xab\xff")

    def test_registered_handler(self):
        seen = []

        def handler(exc):
            seen.append((type(exc).__name__, exc.start, exc.end))
            return ("<%d>" % exc.start, exc.end)

        codecs.register_error("mzk-test-handler", handler)
        self.assertEqual(b"a\xffb\x8f\xa2\xa1".decode(EUC, "mzk-test-handler"), "a<1>b<3>")
        self.assertEqual("a\U0001F600b".encode(ISO, "mzk-test-handler"), b"a<1>b")
        self.assertEqual(seen, [("UnicodeDecodeError", 1, 2), ("UnicodeDecodeError", 3, 6),
                                ("UnicodeEncodeError", 1, 2)])
        # A handler may go back or skip ahead; a position out of range is refused.
        codecs.register_error("mzk-test-skip", lambda exc: ("|", exc.end + 1))
        self.assertEqual(b"a\xffbc".decode(EUC, "mzk-test-skip"), "a|c")
        codecs.register_error("mzk-test-far", lambda exc: ("", 100))
        with self.assertRaises(IndexError):
            b"a\xff".decode(EUC, "mzk-test-far")
        codecs.register_error("mzk-test-bad", lambda exc: "x")
        with self.assertRaises(TypeError):
            b"a\xff".decode(EUC, "mzk-test-bad")

    def test_hex_texts_round_trip(self):
        # Bytes that do not decode come back from their hex texts; text that does not encode
        # comes back from the hex texts of its UTF-8.
        data = b"A\xff\xa4\xa2\x8e\x41\xa4\xfc\x8f\xa2\xa1\n\xa4"
        for codec in (EUC,):
            self.assertEqual(data.decode(codec, "mzk-hex").encode(codec, "mzk-unhex"), data)
        text = "A\U0001F600か\u00e9\u309a"
        for codec in (EUC, ISO):
            self.assertEqual(text.encode(codec, "mzk-hex").decode(codec, "mzk-unhex"), text)
        # Split anywhere, a hex text cut by a piece waits for the rest.
        for codec in (EUC, ISO):
            data = text.encode(codec, "mzk-hex")
            for cut in range(len(data) + 1):
                d = codecs.getincrementaldecoder(codec)("mzk-unhex")
                self.assertEqual(d.decode(data[:cut]) + d.decode(data[cut:], True), text, cut)
        with self.assertRaises(UnicodeEncodeError):
            "\U0001F600".encode(EUC, "mzk-unhex")
        with self.assertRaises(UnicodeDecodeError):
            b"\xff".decode(EUC, "mzk-unhex")
        # Other codecs know the names and fail as under strict.
        with self.assertRaises(UnicodeDecodeError):
            b"\xff".decode("utf-8", "mzk-hex")


@functools.lru_cache(maxsize=None)
def one_way_codes(codec):
    """Codes whose text encodes to other bytes, alone (such as the plane-1 codes that decode
    to ASCII) or after a base (the marks that compose with it)."""
    marks = ("\u0300", "\u0301", "\u309a", "\u02e5", "\u02e9")
    one_way = set()
    for code in CHARSETS[codec][1]():
        try:
            text = code.decode(codec)
        except UnicodeDecodeError:
            continue
        if text in marks or text.encode(codec, "replace") != code:
            one_way.add(code)
    return one_way


@functools.lru_cache(maxsize=None)
def round_trip_codes(codec):
    one_way = one_way_codes(codec)
    return [c for c in CHARSETS[codec][1]() if len(c) > 1 and c not in one_way]


def broken_bytes(rng, codec, n):
    """Random bytes of a byte-oriented charset: valid codes, bytes that start no character,
    lead bytes without their trail, ASCII; the codes that do not come back byte for byte
    are left out."""
    codes = round_trip_codes(codec)
    out = bytearray()
    while len(out) < n:
        k = rng.random()
        if k < 0.4:
            out += rng.choice(codes)
        elif k < 0.6:
            out += bytes([rng.randrange(0x80, 0x100)])
        elif k < 0.7:
            out += rng.choice(codes)[:-1]
        else:
            out += bytes([rng.randrange(0x20, 0x7F)])
    return bytes(out)


class SurrogateEscape(unittest.TestCase):
    def test_random_broken_bytes_come_back(self):
        rng = random.Random(2026)
        for codec in [c for c in registered() if c != ISO]:
            one_way = one_way_codes(codec)
            for _ in range(300):
                data = broken_bytes(rng, codec, rng.randrange(1, 300))
                text = data.decode(codec, "surrogateescape")
                back = text.encode(codec, "surrogateescape")
                # Random bytes next to each other can still spell one of the codes left out.
                if not any(c in data for c in one_way):
                    self.assertEqual(back, data, data)
                self.assertEqual(back.decode(codec, "surrogateescape"), text, data)

    def test_any_bytes_come_back_as_text(self):
        # Whatever the bytes, the text encodes to bytes that decode to the same text.
        rng = random.Random(7)
        for codec in registered():
            for _ in range(300):
                data = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 200)))
                try:
                    text = data.decode(codec, "surrogateescape")
                except UnicodeDecodeError:
                    continue  # ASCII bytes in an ISO-2022-JP-2004 fault: Python escapes none
                self.assertEqual(text.encode(codec, "surrogateescape").decode(
                    codec, "surrogateescape"), text, data)


def pieces(data, cuts):
    last = 0
    for c in cuts:
        yield data[last:c]
        last = c
    yield data[last:]


class Split(unittest.TestCase):
    def inputs(self):
        broken = b"A\xff\xa4\xa2\x8e\x41\xa4\xfc\x8f\xa2\xa1\xa4\xab\xa1\xdc\xa4"
        return [(EUC, SAMPLE[:3000]), (EUC, broken), (ISO, MAIL[:2000]),
                (ISO, b"\x1b$B$\"\x22\x2f\x1b$(Q~e\x1b$(P\x22\x21\x1b$Zx\x1b(B\x1b(I12"
                      b"\x1b(B\x1b$B$")]

    def test_decoding_split_at_every_byte(self):
        for codec, data in self.inputs():
            # Python's surrogateescape escapes no byte below 0x80.
            for errors in ("replace", "mzk-hex", "ignore") + (
                    ("surrogateescape",) if codec != ISO else ()):
                whole = data.decode(codec, errors)
                step = max(1, len(data) // 300)
                for cut in range(0, len(data) + 1, step):
                    d = codecs.getincrementaldecoder(codec)(errors)
                    got = d.decode(data[:cut]) + d.decode(data[cut:], final=True)
                    self.assertEqual(got, whole, (codec, errors, cut))

    def test_decoding_a_byte_at_a_time(self):
        for codec, data in self.inputs():
            d = codecs.getincrementaldecoder(codec)("replace")
            got = "".join(d.decode(data[i:i + 1]) for i in range(len(data)))
            self.assertEqual(got + d.decode(b"", True), data.decode(codec, "replace"))

    def test_strict_incomplete_only_at_the_end(self):
        d = codecs.getincrementaldecoder(EUC)()
        self.assertEqual(d.decode(b"a\xa4"), "a")
        self.assertEqual(d.getstate(), (b"\xa4", 0))
        with self.assertRaises(UnicodeDecodeError):
            d.decode(b"", final=True)

    def test_state_carries_the_designation(self):
        d = codecs.getincrementaldecoder(ISO)()
        self.assertEqual(d.decode(b"\x1b$B$\""), "あ")
        state = d.getstate()
        e = codecs.getincrementaldecoder(ISO)()
        e.setstate(state)
        self.assertEqual(e.decode(b"$\"", True), "あ")
        d.reset()
        self.assertEqual(d.getstate(), (b"", 0))
        self.assertEqual(d.decode(b"$\"", True), '$"')

    def test_encoding_split(self):
        # A base and its mark in one piece are the pair's code. Every split but one between
        # them gives the bytes of one call, or (with shift states) the same text.
        text = SAMPLE.decode(EUC)[:2000]
        marks = "\u0300\u0301\u309a\u02e5\u02e9"
        for codec in registered():
            whole = text.encode(codec)
            for cut in range(0, len(text) + 1):
                if text[cut:cut + 1] and text[cut] in marks:
                    continue
                e = codecs.getincrementalencoder(codec)()
                got = e.encode(text[:cut]) + e.encode(text[cut:], True)
                if codec == ISO:
                    self.assertEqual(got.decode(codec), text)
                else:
                    self.assertEqual(got, whole, cut)
        # Split between them, the base goes out alone, and the mark, which has a code only
        # with its base, is what the handler makes of it.
        e = codecs.getincrementalencoder(EUC)("replace")
        self.assertEqual(e.encode("か") + e.encode("\u309a"), b"\xa4\xab?")
        self.assertEqual(e.encode("か\u309a"), b"\xa4\xf7")


class Files(unittest.TestCase):
    def test_open_round_trip_whatever_the_last_character(self):
        endings = ["ですか", "か", "\u304b\u309a", "æ", "˥", "A", "𠮟", "\n", "か\n", ""]
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "f.txt")
            for codec in registered():
                for end in endings:
                    text = "日本語のテキスト\n" * 3 + end
                    with open(path, "w", encoding=codec) as f:
                        f.write(text)
                    with open(path, encoding=codec) as f:
                        self.assertEqual(f.read(), text, (codec, end))
                    with open(path, "rb") as f:
                        self.assertEqual(f.read(), text.encode(codec).replace(b"\r", b""))

    def test_open_with_lines_and_big_text(self):
        text = SAMPLE.decode(EUC) * 40
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "f.txt")
            for codec in registered():
                with open(path, "w", encoding=codec, newline="") as f:
                    for line in text.splitlines(keepends=True):
                        f.write(line)
                with open(path, encoding=codec, newline="") as f:
                    self.assertEqual(f.read(), text)
                with open(path, encoding=codec, newline="") as f:
                    lines = list(f)
                self.assertEqual("".join(lines), text)

    def test_surrogateescape_through_a_file(self):
        data = b"A\xff\xa4\xa2\x8e\x41\xa4\xfc\nend\xa4"
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "f.txt")
            with open(path, "wb") as f:
                f.write(data)
            with open(path, encoding=EUC, errors="surrogateescape", newline="") as f:
                text = f.read()
            with open(path, "w", encoding=EUC, errors="surrogateescape", newline="") as f:
                f.write(text)
            with open(path, "rb") as f:
                self.assertEqual(f.read(), data)

    def test_seek_and_tell_with_shift_states(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "mail.eml")
            with open(path, "wb") as f:
                f.write(MAIL)
            with open(path, encoding=ISO, newline="") as f:
                first = f.readline()
                second = f.readline()
                where = f.tell()
                rest = f.read()
                f.seek(where)
                self.assertEqual(f.read(), rest)
            self.assertEqual(first + second + rest, MAIL.decode(ISO))

    def test_streams(self):
        buf = io.BytesIO()
        w = codecs.getwriter(EUC)(buf)
        w.write("か")
        w.write("な")
        self.assertEqual(buf.getvalue(), "かな".encode(EUC))
        r = codecs.getreader(ISO)(io.BytesIO(MAIL))
        self.assertEqual(r.read(), MAIL.decode(ISO))


class Large(unittest.TestCase):
    """Inputs of a megabyte and more go in pieces through threads at once (here four, however
    busy the machine): the same text and bytes as a piece at a time through the incremental
    codecs, which never do, and a fault anywhere in them found where it is."""

    def setUp(self):
        os.environ["MZK_ICONV_THREADS"] = "4"

    def tearDown(self):
        del os.environ["MZK_ICONV_THREADS"]

    def big(self, codec):
        text = SAMPLE.decode(EUC).replace("\r", "")
        return (text * (3_000_000 // len(text) + 1)).encode(codec)

    def by_pieces(self, codec, data, errors="strict"):
        d = codecs.getincrementaldecoder(codec)(errors)
        return "".join(d.decode(data[i:i + 65536]) for i in range(0, len(data), 65536)) + \
            d.decode(b"", True)

    def test_same_as_small_pieces(self):
        for codec in registered():
            data = self.big(codec)
            text = self.by_pieces(codec, data)
            self.assertEqual(data.decode(codec), text)
            # Line by line gives the bytes of the whole: every line ends in ASCII.
            lines = text.splitlines(keepends=True)
            self.assertEqual(text.encode(codec), b"".join(l.encode(codec) for l in lines))
            for kind_4 in ("", "𠮟"):  # two bytes a character, or four
                t = text + kind_4
                self.assertEqual(t.encode(codec).decode(codec), t)
            latin = "caf\u00e9 na\u00efve\n" * 200_000
            self.assertEqual(latin.encode(codec).decode(codec), latin)

    def test_characters_across_the_steps(self):
        # A conversion goes in steps and pieces: moved by a byte at a time, every character
        # of more than one byte is cut by some step's end.
        for codec in registered():
            data = self.big(codec)
            text = data.decode(codec)
            for shift in range(1, 4):
                self.assertEqual((b"a" * shift + data).decode(codec), "a" * shift + text)
                self.assertEqual(("a" * shift + text).encode(codec), b"a" * shift + data)

    def test_the_densest_output(self):
        # The output is reserved at the most that a character can take: three bytes of
        # EUC-JIS-2004 for one of plane 2 in the BMP, an escape sequence and two bytes for
        # each character in ISO-2022-JP-2004. Text that writes just that, as the command
        # writes it.
        plane_2 = "".join(c for c in map(chr, range(0x4E00, 0xA000))
                          if c.encode(EUC, "ignore")[:1] == b"\x8f")[:200]
        # Between sets at every character.
        mixed = "".join(a + b for a, b in zip(plane_2, "a漢ｱ" * 70))
        for codec in registered():
            charset = CHARSETS[codec][0]
            for line in (plane_2, mixed, plane_2 + "𠮟"):
                for lines in (100, 5000):
                    text = (line + "\n") * lines
                    self.assertEqual(text.encode(codec),
                                     command(["-f", "UTF-8", "-t", charset], text.encode("utf-8")),
                                     (codec, lines))

    def test_faults_found_where_they_are(self):
        for codec in registered():
            data = self.big(codec)
            for at in (10, len(data) // 2, len(data) - 3):
                cut = data.rfind(b"\n", 0, at) + 1
                broken = data[:cut] + b"\xff" + data[cut:]
                with self.assertRaises(UnicodeDecodeError) as cm:
                    broken.decode(codec)
                self.assertEqual((cm.exception.start, cm.exception.end), (cut, cut + 1))
                self.assertEqual(broken.decode(codec, "replace"),
                                 self.by_pieces(codec, broken, "replace"))
            text = data.decode(codec)
            for bad in ("\udc80", "\U0001F600"):
                for at in (5, len(text) // 2, len(text) - 1):
                    t = text[:at] + bad + text[at:]
                    with self.assertRaises(UnicodeEncodeError) as cm:
                        t.encode(codec)
                    self.assertEqual((cm.exception.start, cm.exception.end), (at, at + 1))
                    self.assertEqual(t.encode(codec, "replace"),
                                     (text[:at] + "?" + text[at:]).encode(codec))


class LargeOneThread(Large):
    """The same in one thread: one conversion in steps, a character that the end of a step
    cuts going with the next step."""

    def setUp(self):
        os.environ["MZK_ICONV_THREADS"] = "1"


class Threads(unittest.TestCase):
    def test_separate_codecs_in_threads(self):
        data = SAMPLE * 200
        text = data.decode(EUC)
        results = {}

        def work(i):
            codec = registered()[i % len(registered())]
            d = codecs.getincrementaldecoder(codec)()
            encoded = text.encode(codec)
            out = []
            for _ in range(5):
                out.append(d.decode(encoded, True) == text and
                           encoded.decode(codec) == text and text.encode(codec) == encoded)
            results[i] = all(out)

        threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(results, {i: True for i in range(8)})


if __name__ == "__main__":
    COMMAND = sys.argv.pop(1)
    unittest.main()
