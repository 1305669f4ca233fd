#!/usr/bin/env python3
"""The escape-sequence history at work in the decoders: the hex text of a bad character that
follows a designation at once carries the designation's texts before its own, with the
character's letters; anywhere else it stands alone. Shown after every designation that the
decoders read, in each output form.

usage: history_test.py MEMBER_DIR
"""
import sys
import unittest

from iso import BHV, E2BIG, Conversion, Member, encode_form, forms, whole

DIR = None
FORMS = forms("ISO-2022-JP-2004", decoders=True)
HEX = BHV["ILSEQ_HEX"] | BHV["NONID_HEX"]


def texts(letters, data):
    return "".join("%s--%02X" % (letters, b) for b in data)


def il(data):
    return texts("IL", data)


def ni(data):
    return texts("NI", data)


B, J, I = b"\x1b(B", b"\x1b(J", b"\x1b(I"
K, K78, KLONG, K90 = b"\x1b$B", b"\x1b$@", b"\x1b$(B", b"\x1b&@\x1b$B"
Q, O, P = b"\x1b$(Q", b"\x1b$(O", b"\x1b$(P"

# (input, word, what every output form gives as text, where UCS-2 gives another).
CASES = [
    # A byte above 0x7F right after each designation: the designation's texts first.
    *[(d + b"\x80", HEX, il(d + b"\x80"), None) for d in (B, J, I, K, K78, KLONG, Q, O, P)],
    # The announcer before ESC $ B is never written back: only ESC $ B stands before.
    (K90 + b"\x80", HEX, il(b"\x1b$B\x80"), None),
    # Two designations in a row: the last one.
    (K + B + b"\x80", HEX, il(B + b"\x80"), None),
    # After a character of the set, a bad one stands alone.
    (K + b"0!\x80", HEX, "\u4e9c" + il(b"\x80"), None),
    (B + b"a\x80", HEX, "a" + il(b"\x80"), None),
    (b"\x80", HEX, il(b"\x80"), None),
    # A first byte whose second is no byte of the set: its own text after the prefix, and
    # the second read again (a newline here).
    (K + b"0\n", HEX, il(K + b"0") + "\n", None),
    (P + b"!\x1b(B", HEX, il(P + b"!"), None),
    # A code of plane 1 beyond JIS X 0208 in ESC $ B: both bytes named, only the first with
    # the prefix.
    (K + b".!", HEX, il(K + b".") + il(b"!"), None),
    (K78 + b".!" + b".!", HEX, il(K78 + b".!") + il(b".!"), None),
    # A katakana byte that the set does not hold.
    (I + b"`", HEX, il(I + b"`"), None),
    # An escape sequence that designates nothing right after one that does: only the ESC
    # is illegal, and the bytes after it are read again in the set in force.
    (B + b"\x1b(Z", HEX, il(B + b"\x1b") + "(Z", None),
    # Such an ESC does not stay in the history: the text after it that spells a sequence of
    # the history's (JIS X 0212 here) is no designation before the next byte.
    (b"\x1b$(D\x80", HEX, il(b"\x1b") + "$(D" + il(b"\x80"), None),
    # Unmapped codes are non-identical: the prefix in NI texts.
    (Q + b"$|", HEX, ni(Q + b"$|"), None),
    (P + b'"!', HEX, ni(P + b'"!'), None),
    (Q + b"0!$|", HEX, "\u4e9c" + ni(b"$|"), None),
    # A code point above U+FFFF is non-identical in UCS-2 alone.
    (P + b"!!", HEX, "\U00020089", ni(P + b"!!")),
    (Q + b".\"", HEX, "\U0002000B", ni(Q + b".\"")),
    # A character cut by the end, replaced, with the replacement non-identical: the text
    # names the last byte, after the designation that stands before it.
    (K + b"0", BHV["SUBST_INVALID"] | BHV["NONID_HEX"], ni(K + b"0"), None),
    # Dropped illegal input writes nothing, prefix or not.
    (K + b"\x80" + B + b"x", BHV["ILSEQ_DROP"], "x", None),
]


class HexTextsAfterDesignations(unittest.TestCase):
    def test_cases(self):
        for form in FORMS:
            member = Member(DIR, "ISO-2022-JP-2004_TO_" + form)
            for data, word, text, ucs2 in CASES:
                with self.subTest(form=form, data=data):
                    want = ucs2 if form == "UCS-2BE" and ucs2 is not None else text
                    out, err, used = whole(member, data, word)
                    self.assertIsNone(err)
                    self.assertEqual(used, len(data))
                    self.assertEqual(out, encode_form(form, want))

    def test_reset_clears_the_history(self):
        for form in FORMS:
            conv = Conversion(Member(DIR, "ISO-2022-JP-2004_TO_" + form), HEX)
            self.assertEqual(conv.call(K, 64), (b"", 3, None))
            self.assertEqual(conv.reset(64), (b"", None))
            out, used, err = conv.call(b"\x80", 64)
            self.assertEqual((out, used, err), (encode_form(form, il(b"\x80")), 1, None))
            conv.close()

    def test_prefix_and_text_fit_whole_or_not_at_all(self):
        # Room for all but the last byte of the four texts: nothing written, and the retry
        # with room writes the prefix once.
        for form in FORMS:
            conv = Conversion(Member(DIR, "ISO-2022-JP-2004_TO_" + form), HEX)
            full = encode_form(form, il(K + b"\x80") + "\u4e9c")
            out, used, err = conv.call(K + b"\x800!", len(full) - len(encode_form(form, "\u4e9c")) - 1)
            self.assertEqual((out, used, err), (b"", 3, E2BIG))
            out, used, err = conv.call(b"\x800!", 256)
            self.assertEqual((out, used, err), (full, 3, None))
            conv.close()


if __name__ == "__main__":
    DIR = sys.argv.pop(1)
    unittest.main(verbosity=2)
