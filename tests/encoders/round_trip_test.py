#!/usr/bin/env python3
"""The round trip that gives back every byte, in EUC-JIS-2004 and in Shift_JIS-2004: random
byte strings X, with illegal bytes, characters cut short by the byte that follows, C1 bytes,
unmapped codes, pairs, characters beyond U+FFFF and every code set, decoded to each Unicode
form with the illegal and the non-identical bytes as hex texts, then encoded with both kinds
of hex text turned back into bytes, give X exactly. Left out of X, as they cannot come back:
a literal hex text, 0xA2AF-0xA2B1 (ASCII in Unicode; 0x81AD-0x81AF in Shift_JIS-2004), a
character cut by the end of X, and a base code followed by the code of the mark that it
composes with.

usage: round_trip_test.py MEMBER_DIR [ROUNDS]
"""
import random
import re
import sys
import unittest

from members import BHV, Member, forms

DIR = None
ROUNDS = 3000

# The codes of the pairs' bases and marks, as the other converters write them.
BASES = {chr(c).encode("euc_jis_2004") for c in (0x00E6, 0x0254, 0x028C, 0x0259, 0x025A,
                                                    0x02E5, 0x02E9)}
MARKS = {chr(c).encode("euc_jis_2004") for c in (0x0300, 0x0301, 0x02E5, 0x02E9)}

PIECES = [
    lambda r: bytes([r.randrange(0x20, 0x7F)]),                    # ASCII
    lambda r: bytes([r.choice([0x0A, 0x00, 0x1B, 0x7F])]),
    lambda r: bytes([r.choice([b for b in range(0x80, 0xA0) if b not in (0x8E, 0x8F)])]),
    lambda r: bytes([0x8E, r.randrange(0xA1, 0xE0)]),              # code set 2
    lambda r: bytes([r.randrange(0xA1, 0xFF), r.randrange(0xA1, 0xFF)]),          # plane 1
    lambda r: bytes([0x8F, r.randrange(0xA1, 0xFF), r.randrange(0xA1, 0xFF)]),    # plane 2
    lambda r: bytes([0xA4, 0xF7]),                                 # a pair
    lambda r: bytes([0xAE, 0xA2]), lambda r: bytes([0x8F, 0xA1, 0xA1]),           # beyond
    lambda r: bytes([0xA4, 0xFC]), lambda r: bytes([0x8F, 0xA2, 0xA1]),           # unmapped
    lambda r: bytes([r.choice([0xA0, 0xFF])]),                     # illegal leads
    lambda r: bytes([r.choice([0x8E, 0x8F, 0xA4])]),               # leads cut by what follows
    lambda r: bytes([0x8F, 0xA1]),
    lambda r: r.choice([b"IL--", b"NI-", b"I", b"N", b"IL--4"]),   # hex-text shapes
    lambda r: bytes([0xAB, 0xE0]), lambda r: bytes([0xAB, 0xE4]),  # tone bars
]

HEX_TEXT = re.compile(rb"(IL|NI)--[0-9A-F]{2}")


def cut_at_end(x):
    """Whether X ends inside a character: an EUC lead without what it needs."""
    i = 0
    while i < len(x):
        b = x[i]
        n = 3 if b == 0x8F else 2 if b == 0x8E or 0xA1 <= b <= 0xFE else 1
        if i + n > len(x):
            return True
        top = 0xDF if b == 0x8E else 0xFE  # code set 2 has 63 trailing bytes
        if n > 1 and not all(0xA1 <= c <= top for c in x[i + 1:i + n]):
            n = 1  # illegal: only the lead is taken
        i += n
    return False


def excluded(x):
    if HEX_TEXT.search(x) or cut_at_end(x):
        return True
    for j in range(0, len(x) - 1):
        if x[j:j + 2] in (b"\xa2\xaf", b"\xa2\xb0", b"\xa2\xb1"):
            return True
        if x[j:j + 2] in BASES and x[j + 2:j + 4] in MARKS:
            return True
    return False


# Shift_JIS-2004: ASCII (0x5C and 0x7E among it), half-width katakana, two-byte codes of both
# planes, a pair, characters beyond U+FFFF, unmapped codes, illegal bytes, leads cut by
# what follows (a lead before a byte that is no trail), hex-text shapes and tone bars.
SJIS_LEADS = [b for b in range(0x100) if 0x81 <= b <= 0x9F or 0xE0 <= b <= 0xFC]
SJIS_TRAILS = [b for b in range(0x40, 0xFD) if b != 0x7F]
SJIS_PIECES = [
    lambda r: bytes([r.randrange(0x20, 0x7F)]),
    lambda r: bytes([r.choice([0x0A, 0x00, 0x1B, 0x7F, 0x5C, 0x7E])]),
    lambda r: bytes([r.randrange(0xA1, 0xE0)]),                                   # katakana
    lambda r: bytes([r.choice(SJIS_LEADS), r.choice(SJIS_TRAILS)]),               # two bytes
    lambda r: bytes([0x82, 0xF5]),                                                # a pair
    lambda r: bytes([0x87, 0xA0]), lambda r: bytes([0xF0, 0x40]),                 # beyond
    lambda r: bytes([0x82, 0xFA]), lambda r: bytes([0xFC, 0xFC]),                 # unmapped
    lambda r: bytes([r.choice([0x80, 0xA0, 0xFD, 0xFE, 0xFF])]),                  # illegal
    lambda r: bytes([r.choice(SJIS_LEADS), r.choice([0x0A, 0x20, 0x7F, 0xFD])]),  # cut leads
    lambda r: bytes([r.choice(SJIS_LEADS)]),
    lambda r: r.choice([b"IL--", b"NI-", b"I", b"N", b"IL--4"]),
    lambda r: bytes([0x86, 0x80]), lambda r: bytes([0x86, 0x84]),                 # tone bars
]
SJIS_BASES = {chr(c).encode("shift_jis_2004") for c in (0x00E6, 0x0254, 0x028C, 0x0259, 0x025A,
                                                         0x02E5, 0x02E9)}
# The marks, and the tone-bar pairs, whose first character is a mark too.
SJIS_MARKS = {s.encode("shift_jis_2004") for s in ("\u0300", "\u0301", "\u02e5", "\u02e9",
                                                   "\u02e5\u02e9", "\u02e9\u02e5")}


def sjis_excluded(x):
    """A literal hex text, 0x81AD-0x81AF (ASCII in Unicode), a lead cut by the end, a base
    before its mark (or before a pair that begins with it): walked as the decoders read
    Shift_JIS-2004."""
    if HEX_TEXT.search(x):
        return True
    codes, i = [], 0
    while i < len(x):
        n = 2 if x[i] in SJIS_LEADS else 1
        if n == 2 and (i + 1 == len(x)):
            return True
        if n == 2 and x[i + 1] not in SJIS_TRAILS:
            n = 1  # illegal: only the lead is taken
        codes.append(x[i:i + n])
        i += n
    if any(c in (b"\x81\xad", b"\x81\xae", b"\x81\xaf") for c in codes):
        return True
    return any(a in SJIS_BASES and b in SJIS_MARKS for a, b in zip(codes, codes[1:]))


ENCODINGS = [("EUC-JIS-2004", PIECES, excluded), ("SHIFT_JIS-2004", SJIS_PIECES, sjis_excluded)]


class RoundTrip(unittest.TestCase):
    def test_decode_with_hex_then_encode_with_restoration(self):
        rng = random.Random(2004)
        hexes = BHV["ILSEQ_HEX"] | BHV["NONID_HEX"]
        restore = BHV["ILSEQ_UNHEX"] | BHV["NONID_UNHEX"]
        for encoding, pieces, left_out in ENCODINGS:
            for form in [f for f in forms(encoding, True) if f in forms(encoding, False)]:
                dec = Member(DIR, encoding + "_TO_" + form)
                enc = Member(DIR, form + "_TO_" + encoding)
                tried = kept = 0
                while kept < ROUNDS:
                    x = b"".join(rng.choice(pieces)(rng) for _ in range(rng.randrange(1, 24)))
                    tried += 1
                    if left_out(x):
                        continue
                    kept += 1
                    text, err, _, _ = dec.convert(x, hexes)
                    self.assertIsNone(err, x.hex())
                    back, err, _, _ = enc.convert(text, restore)
                    self.assertIsNone(err, x.hex())
                    self.assertEqual(back.hex(), x.hex(), "%s via %s" % (x.hex(), text.hex()))
                print("%s via %s: %d strings came back byte for byte (%d drawn)" %
                      (encoding, form, kept, tried), file=sys.stderr)


if __name__ == "__main__":
    DIR = sys.argv.pop(1)
    if len(sys.argv) > 1 and sys.argv[1].isdigit():
        ROUNDS = int(sys.argv.pop(1))
    unittest.main(verbosity=2)
