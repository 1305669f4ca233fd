#!/usr/bin/env python3
"""The encoders with the family's ISO-2022-JP writers behind their hooks: a replacement or a
hex text in a two-byte set goes after ESC ( J, and the encoder knows the output stands in
JIS X 0201 Roman afterwards: what Roman shares with ASCII goes on in it, a backslash, a
tilde, a control (so every line) and the end return to ASCII, a two-byte character
designates its set anew. Restored bytes stand as they were named.

usage: writers_test.py MEMBER_DIR
"""
import sys
import unittest

from iso import BAD_UNITS, BHV, Member, encode_form, forms, hex_texts, whole

DIR = None
K, B, J, I = b"\x1b$B", b"\x1b(B", b"\x1b(J", b"\x1b(I"
A = b"0!"  # U+4E9C in JIS X 0208
HEX = BHV["ILSEQ_HEX"] | BHV["NONID_HEX"]
UNHEX = BHV["ILSEQ_UNHEX"] | BHV["NONID_UNHEX"]

# (text, bytes of the form after it, word, output). U+AC00 has no code here.
CASES = [
    ("\u4e9c\uac00\\", b"", 0, K + A + J + b"?" + B + b"\\"),
    ("\u4e9c\uac00~", b"", 0, K + A + J + b"?" + B + b"~"),
    ("\u4e9c\uac00a b", b"", 0, K + A + J + b"?a b" + B),
    ("\u4e9c\uac00\n", b"", 0, K + A + J + b"?" + B + b"\n"),
    ("\u4e9c\uac00\r\n", b"", 0, K + A + J + b"?" + B + b"\r\n"),
    ("\u4e9c\uac00\u4e9c", b"", 0, K + A + J + b"?" + K + A + B),
    ("\u4e9c\uac00\u4ff1", b"", 0, K + A + J + b"?\x1b$(Q.!" + B),
    ("a\uac00", b"", 0, b"a?"),
    # In JIS X 0201 katakana too: never a katakana byte for the text or '?', and katakana
    # after it designates ESC ( I anew.
    ("\uff71\uac00\uff71", b"", 0, I + b"1" + J + b"?" + I + b"1" + B),
    ("\uff71\uac00a\\", b"", 0, I + b"1" + J + b"?a" + B + b"\\"),
    ("\uff71\uac00", b"", BHV["NONID_HEX"], I + b"1" + J + b"NI--EANI--B0NI--80" + B),
    ("\uff71", None, BHV["ILSEQ_HEX"], I + b"1" + J + b"IL--FF" + B),
    ("\uff71IL--80\uff71", b"", UNHEX, I + b"1\x80" + I + b"1" + B),
    # Texts one after another: ESC ( J once.
    ("\u4e9c\uac00\uac00", b"", HEX, K + A + J + b"NI--EANI--B0NI--80NI--EANI--B0NI--80" + B),
    ("\u4e9c\uac00?", b"", BHV["NONID_HEX"], K + A + J + b"NI--EANI--B0NI--80?" + B),
    # Illegal input of the form, and a character cut by the end.
    ("\u4e9c", None, BHV["ILSEQ_HEX"], K + A + J + b"IL--FF" + B),
    ("\u4e9c", None, BHV["SUBST_INVALID"], K + A + J + b"?" + B),
    # Restored bytes: in ASCII they change nothing; in a two-byte set, or an ESC, they leave
    # the output's set unknown, and what follows designates its own.
    ("aIL--80b", b"", UNHEX, b"a\x80b"),
    ("\u4e9cIL--80b", b"", UNHEX, K + A + b"\x80" + B + b"b"),
    ("\u4e9cNI--2ENI--21\u4e9c", b"", UNHEX, K + A + b".!" + K + A + B),
    ("aIL--1BIL--24IL--42IL--80b", b"", UNHEX, b"a\x1b$B\x80" + B + b"b"),
]


class RomanAfterTheWriters(unittest.TestCase):
    def test_cases(self):
        for form in forms("ISO-2022-JP-2004", decoders=False):
            member = Member(DIR, form + "_TO_ISO-2022-JP-2004")
            for text, after, word, want in CASES:
                data = encode_form(form, text)
                if after is None:
                    data += BAD_UNITS[form]["illegal" if word & BHV["ILSEQ_HEX"] else "cut"]
                # The cases name the bytes of their UTF-8.
                want = want.replace(b"IL--FF", hex_texts(b"IL", BAD_UNITS[form]["illegal"]))
                want = want.replace(b"NI--EANI--B0NI--80",
                                    hex_texts(b"NI", encode_form(form, "\uac00")))
                with self.subTest(form=form, text=text, word=word):
                    out, err, _ = whole(member, data, word)
                    self.assertIsNone(err)
                    self.assertEqual(out, want)

if __name__ == "__main__":
    DIR = sys.argv.pop(1)
    unittest.main(verbosity=2)
