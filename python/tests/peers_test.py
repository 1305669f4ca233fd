#!/usr/bin/env python3
"""The codecs against Python's own codecs of the same charsets, over every code and every
Unicode scalar value: each difference must be a row of the tables below, with its count
(the README's table of differences is these rows).

usage: peers_test.py
"""
import collections
import unittest

from charsets import CHARSETS, registered


def plane2_row_absent(code):
    # The rows of plane 2 that JIS X 0213 leaves empty, where EUC-JP writes JIS X 0212.
    row = code[1] - 0xA0 if len(code) == 3 and code[0] == 0x8F else 0
    return row in (2, 6, 7) or 9 <= row <= 11 or 16 <= row <= 77


def iso_set(code):
    return code[1:3] if code[:1] == b"\x1b" else b""


def decode_reason(codec, code, ours, theirs):
    c1 = len(code) == 1 and 0x80 <= code[0] <= 0x9F
    if codec == "mzk-euc-jis-2004":
        if c1 and theirs is None:
            return "C1 byte: passes through / illegal"
        if code in (b"\xa2\xaf", b"\xa2\xb0", b"\xa2\xb1"):
            return "1-2-15..17: ASCII ' \" - / fullwidth"
        if code in (b"\xa2\xd6", b"\xa2\xd7"):
            return "1-2-54/55: U+FF5F/60 / U+2985/6"
        if ours is None and plane2_row_absent(code):
            return "JIS X 0212 code in an empty plane-2 row: no character / JIS X 0212"
    if codec == "mzk-shift-jis-2004":
        if code in (b"\x5c", b"\x7e"):
            return "0x5C, 0x7E: ASCII \\ ~ / \u00a5 \u203e"
        if code == b"\x81\x5f":
            return "1-1-32: U+FF3C / \\"
        if code in (b"\x81\xad", b"\x81\xae", b"\x81\xaf"):
            return "1-2-15..17: ASCII ' \" - / fullwidth"
        if code == b"\x81\xb0":
            return "1-2-18: U+FF5E / ~"
        if code in (b"\x81\xd4", b"\x81\xd5"):
            return "1-2-54/55: U+FF5F/60 / U+2985/6"
    if codec == "mzk-iso-2022-jp-2004":
        if iso_set(code) == b"(J" and theirs is None:
            return "ESC ( J: JIS X 0201 Roman read / illegal"
        if iso_set(code) == b"(I" and theirs is None:
            return "ESC ( I: half-width katakana read / illegal"
        if iso_set(code) in (b"$(", b"$B") and code[4:6] in (b'"/', b'"0', b'"1'):
            return "1-2-15..17: ASCII ' \" - / fullwidth"
        if code[4:6] == b'"2':
            return "1-2-18: U+FF5E / ~"
        if code[4:6] in (b'"V', b'"W'):
            return "1-2-54/55: U+FF5F/60 / U+2985/6"
    return "unexplained"


def encode_reason(codec, cp, ours, theirs):
    if codec == "mzk-euc-jis-2004":
        if 0x80 <= cp <= 0x9F and cp not in (0x8E, 0x8F) and theirs is None:
            return "C1 control: its byte / no code"
        if cp in (0x2014, 0xFF5F, 0xFF60, 0xA5, 0x203E) and theirs is None:
            return "U+2014, U+FF5F/60, U+00A5, U+203E: fallback code / no code"
        if ours is None and plane2_row_absent(theirs):
            return "JIS X 0212 character: no code / in an empty plane-2 row"
    if codec == "mzk-shift-jis-2004":
        if cp in (0x5C, 0x7E):
            return "U+005C, U+007E: 0x5C, 0x7E / 1-1-32, 1-2-18"
        if cp in (0xA5, 0x203E):
            return "U+00A5, U+203E: 1-1-79, 1-1-17 / 0x5C, 0x7E"
        if cp in (0x2014, 0xFF3C, 0xFF5E, 0xFF5F, 0xFF60) and theirs is None:
            return "U+2014, U+FF3C, U+FF5E/5F/60: their codes / no code"
    if codec == "mzk-iso-2022-jp-2004":
        if 0xFF61 <= cp <= 0xFF9F and theirs is None:
            return "half-width katakana: ESC ( I / no code"
        if cp in (0xA5, 0x203E, 0x2014, 0xFF5E, 0xFF5F, 0xFF60) and theirs is None:
            return "U+00A5, U+203E, U+2014, U+FF5E/5F/60: fallback code / no code"
        if cp == 0x1B and ours is None:
            return "ESC: no code in the 7-bit form / written raw"
    return "unexplained"


# (ours / Python's) -> count
EXPECTED = {
    ("mzk-euc-jis-2004", "decode"): {
        "C1 byte: passes through / illegal": 30,
        "1-2-15..17: ASCII ' \" - / fullwidth": 3,
        "1-2-54/55: U+FF5F/60 / U+2985/6": 2,
        "JIS X 0212 code in an empty plane-2 row: no character / JIS X 0212": 6067,
    },
    ("mzk-euc-jis-2004", "encode"): {
        "C1 control: its byte / no code": 30,
        "U+2014, U+FF5F/60, U+00A5, U+203E: fallback code / no code": 5,
        "JIS X 0212 character: no code / in an empty plane-2 row": 3158,
    },
    ("mzk-shift-jis-2004", "decode"): {
        "0x5C, 0x7E: ASCII \\ ~ / \u00a5 \u203e": 2,
        "1-1-32: U+FF3C / \\": 1,
        "1-2-15..17: ASCII ' \" - / fullwidth": 3,
        "1-2-18: U+FF5E / ~": 1,
        "1-2-54/55: U+FF5F/60 / U+2985/6": 2,
    },
    ("mzk-shift-jis-2004", "encode"): {
        "U+005C, U+007E: 0x5C, 0x7E / 1-1-32, 1-2-18": 2,
        "U+00A5, U+203E: 1-1-79, 1-1-17 / 0x5C, 0x7E": 2,
        "U+2014, U+FF3C, U+FF5E/5F/60: their codes / no code": 5,
    },
    ("mzk-iso-2022-jp-2004", "decode"): {
        "ESC ( J: JIS X 0201 Roman read / illegal": 94,
        "ESC ( I: half-width katakana read / illegal": 63,
        "1-2-15..17: ASCII ' \" - / fullwidth": 3,
        "1-2-18: U+FF5E / ~": 1,
        "1-2-54/55: U+FF5F/60 / U+2985/6": 2,
    },
    ("mzk-iso-2022-jp-2004", "encode"): {
        "half-width katakana: ESC ( I / no code": 63,
        "U+00A5, U+203E, U+2014, U+FF5E/5F/60: fallback code / no code": 6,
        "ESC: no code in the 7-bit form / written raw": 1,
    },
}


def attempt(fn):
    try:
        return fn()
    except UnicodeError:
        return None


class AgainstPython(unittest.TestCase):
    def check(self, codec, direction, counts):
        key = (codec, direction)
        if key not in EXPECTED:
            self.skipTest("no table yet for %s %s: %s" % (codec, direction, dict(counts)))
        self.assertEqual(dict(counts), EXPECTED[key])

    def test_decode_every_code(self):
        for codec in registered():
            _, codes_of, python = CHARSETS[codec]
            counts = collections.Counter()
            for code in codes_of():
                ours = attempt(lambda: code.decode(codec))
                theirs = attempt(lambda: code.decode(python))
                if ours != theirs:
                    counts[decode_reason(codec, code, ours, theirs)] += 1
            with self.subTest(codec=codec):
                self.check(codec, "decode", counts)

    def test_encode_every_scalar_value(self):
        for codec in registered():
            python = CHARSETS[codec][2]
            counts = collections.Counter()
            for cp in range(0x110000):
                if 0xD800 <= cp <= 0xDFFF:
                    continue
                ch = chr(cp)
                ours = attempt(lambda: ch.encode(codec))
                theirs = attempt(lambda: ch.encode(python))
                if ours != theirs:
                    counts[encode_reason(codec, cp, ours, theirs)] += 1
            with self.subTest(codec=codec):
                self.check(codec, "encode", counts)


if __name__ == "__main__":
    unittest.main()
