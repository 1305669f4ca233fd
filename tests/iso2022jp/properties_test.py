#!/usr/bin/env python3
"""Properties of every ISO-2022-JP-2004 member over random input with every kind of fault:
the output is the same whatever the block splits (every split point, escape sequences and
characters cut included, every call but the last marked as followed by more input, as the
command streams) and whatever the output room (every E2BIG retried); an encoder's output
ends in ASCII, every line too, and its reset call writes what it holds whole or not at all.

usage: properties_test.py MEMBER_DIR
"""
import random
import sys
import unittest

from iso import BHV, E2BIG, Conversion, Member, encode_form, forms, retried, streamed, whole

DIR = None
WORDS = [0, BHV["ILSEQ_HEX"] | BHV["NONID_HEX"], BHV["SUBST_INVALID"],
         BHV["ILSEQ_DROP"] | BHV["NONID_DROP"],
         BHV["ILSEQ_UNHEX"] | BHV["NONID_UNHEX"] | BHV["ILSEQ_HEX"],
         BHV["SUBST_INVALID"] | BHV["NONID_HEX"]]

# Pieces of ISO-2022-JP-2004 input: the designations read, bad and cut ones, characters of
# every set (a two-byte code is whatever the set in force makes of it), bad bytes, hex texts.
ISO_PIECES = [
    lambda r: r.choice([b"\x1b(B", b"\x1b(J", b"\x1b(I", b"\x1b$@", b"\x1b$B", b"\x1b$(B",
                        b"\x1b&@\x1b$B", b"\x1b$(O", b"\x1b$(P", b"\x1b$(Q"]),
    lambda r: r.choice([b"\x1b", b"\x1b$", b"\x1b$(", b"\x1b&@", b"\x1b(Z", b"\x1b$(D"]),
    lambda r: bytes([r.randrange(0x21, 0x7F)]),
    lambda r: bytes([r.randrange(0x21, 0x7F), r.randrange(0x21, 0x7F)]),
    lambda r: r.choice([b"0!", b"$w", b"$|", b"!!", b".!", b"~~", b'"!']),
    lambda r: r.choice([b"\n", b"\r\n", b" ", b"\x00", b"\x7f", b"\x0e"]),
    lambda r: bytes([r.randrange(0x80, 0x100)]),
    lambda r: r.choice([b"IL--", b"NI-", b"IL--1B", b"NI--A4", b"I", b"IL--4"]),
]

# Pieces of Unicode text: ASCII, JIS X 0208, the rest of plane 1, plane 2, pairs and their
# bases alone, characters without a code, and (as bytes of the form) illegal and cut units.
TEXT_PIECES = [
    lambda r: chr(r.randrange(0x20, 0x7F)),
    lambda r: r.choice(["\n", "\r\n", "\\", "~", "\t"]),
    lambda r: r.choice(["\u4e9c", "\u3042", "\u30a2", "\uff21", "\u2015"]),
    lambda r: r.choice(["\u4ff1", "\u3033", "\u2225", "\U0002000b", "\uff5e"]),
    lambda r: r.choice(["\U00020089", "\u4e02", "\U0002a6b2"]),
    lambda r: r.choice(["\u304b\u309a", "\u304b", "\u00e6\u0300", "\u00e6", "\u02e9\u02e5",
                        "\u02e9"]),
    lambda r: r.choice(["\u309a", "\u0300", "\u02e5"]),
    lambda r: r.choice(["\u00a5", "\u203e", "\uff71", "\x85", "\U0001f600", "\ufffd"]),
    lambda r: r.choice(["IL--1B", "IL--80", "NI--A4", "IL--", "NI-", "IL--4"]),
]
BAD_UNITS = {"UTF-8": [b"\x80", b"\xc0", b"\xe3\x81", b"\xf0\x9f", b"\xff"],
             "UTF-16BE": [b"\xdc\x00", b"\xd8\x00", b"\x00"],
             "UTF-16LE": [b"\x00\xdc", b"\x00\xd8", b"\x00"],
             "UCS-2BE": [b"\xdc\x00", b"\xd8\x00", b"\x00"],
             "UTF-32LE": [b"\x00\xd8\x00\x00", b"\x00\x00\x11\x00", b"\x00\x00"]}


def iso_input(rng):
    return b"".join(rng.choice(ISO_PIECES)(rng) for _ in range(rng.randrange(1, 16)))


def text_input(rng, form):
    parts = []
    for _ in range(rng.randrange(1, 14)):
        if rng.random() < 0.12:
            parts.append(rng.choice(BAD_UNITS[form]))
        else:
            parts.append(encode_form(form, rng.choice(TEXT_PIECES)(rng)))
    return b"".join(parts)


def members():
    for form in forms("ISO-2022-JP-2004", decoders=True):
        yield "ISO-2022-JP-2004_TO_" + form, iso_input
    for form in forms("ISO-2022-JP-2004", decoders=False):
        yield form + "_TO_ISO-2022-JP-2004", lambda r, f=form: text_input(r, f)


def ends(out):
    """The set in force at the end of ISO-2022-JP output, and whether every newline stood
    in ASCII: the designations that the encoders write."""
    s, i, lines_ascii = b"(B", 0, True
    while i < len(out):
        if out[i] == 0x1B:
            n = 4 if out[i + 2:i + 3] == b"(" and out[i + 1:i + 2] == b"$" else 3
            s = out[i + 1:i + n]
            i += n
            continue
        if out[i] == 0x0A and s != b"(B":
            lines_ascii = False
        i += 1
    return s, lines_ascii


class Properties(unittest.TestCase):
    def test_split_invariance_and_e2big_retry(self):
        rng = random.Random(2022)
        for name, make in members():
            member = Member(DIR, name)
            for n in range(150):
                data, word = make(rng), WORDS[n % len(WORDS)]
                want = whole(member, data, word)
                with self.subTest(member=name, data=data, word=word):
                    for k in range(len(data) + 1):
                        self.assertEqual(streamed(member, data, word, [k]), want, k)
                    self.assertEqual(streamed(member, data, word, range(len(data))), want)
                    for room in (1, 2, 3, 5, 8):
                        self.assertEqual(retried(member, data, word, room), want, room)
                    if name.endswith("ISO-2022-JP-2004") and want[1] is None and \
                            not word & (BHV["ILSEQ_UNHEX"] | BHV["NONID_UNHEX"]):
                        self.assertEqual(ends(want[0]), (b"(B", True), want[0])

    def test_reset_call_writes_what_it_holds_whole(self):
        # A held base (U+00E6, 1-9-60, beyond JIS X 0208) and the return to ASCII:
        # ESC $ ( Q, two bytes, ESC ( B; E2BIG with less room, and nothing lost.
        for form in forms("ISO-2022-JP-2004", decoders=False):
            member = Member(DIR, form + "_TO_ISO-2022-JP-2004")
            for room in range(0, 10):
                conv = Conversion(member)
                data = encode_form(form, "\u00e6")
                self.assertEqual(conv.call(data, 64), (b"", len(data), None))
                out, err = conv.reset(room)
                if room < 9:
                    self.assertEqual((out, err), (b"", E2BIG))
                    out, err = conv.reset(9)
                self.assertEqual((out, err), (b"\x1b$(Q)\\\x1b(B", None))
                self.assertEqual(conv.reset(0), (b"", None))  # nothing left to write
                conv.close()

    def test_retried_replacement_counted_once(self):
        # U+AC00 has no code: '?', which after JIS X 0208 needs ESC ( J first. Where that
        # does not fit, the retry is the same conversion and counts once, as one call does.
        text = "\u4e9c\uac00\u4e9c\uac00"
        for form in forms("ISO-2022-JP-2004", decoders=False):
            member = Member(DIR, form + "_TO_ISO-2022-JP-2004")
            data = encode_form(form, text)
            for room in range(5, 10):
                conv = Conversion(member)
                out, rest = b"", data
                while rest:
                    o, used, err = conv.call(rest, room)
                    out += o
                    rest = rest[used:]
                    self.assertIn(err, (None, E2BIG))
                with self.subTest(form=form, room=room):
                    self.assertEqual(out, b"\x1b$B0!\x1b(J?\x1b$B0!\x1b(J?")
                    self.assertEqual(conv.ctx.nonid_count, 2)
                conv.close()


if __name__ == "__main__":
    DIR = sys.argv.pop(1)
    unittest.main(verbosity=2)
