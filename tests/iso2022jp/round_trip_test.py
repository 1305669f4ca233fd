#!/usr/bin/env python3
"""Round trips through ISO-2022-JP-2004. Every code of EUC-JIS-2004 goes to ISO-2022-JP-2004
(through the EUC-JIS-2004 decoder and our encoder) as its 7-bit form in the set that the
peers choose for it (code set 2, half-width katakana, in ESC ( I as the C library writes it), and comes back to EUC-JIS-2004 (through our decoder and the EUC-JIS-2004
encoder), but for the codes that the 7-bit form has not. Then hex texts: text with bytes that
no set holds and escape sequences that designate nothing, decoded with them as hex texts and
encoded with the texts restored, reads as it did.

usage: round_trip_test.py MEMBER_DIR
"""
import random
import sys
import unittest

from iso import BHV, ESC, Member, encode_form, forms, python_decode, whole

DIR = None


def every_code():
    codes = [bytes([b]) for b in range(0x80) if b != 0x0A]
    codes += [bytes([b]) for b in range(0x80, 0xA0) if b not in (0x8E, 0x8F)]
    codes += [bytes([0x8E, b]) for b in range(0xA1, 0xE0)]
    codes += [bytes([a, b]) for a in range(0xA1, 0xFF) for b in range(0xA1, 0xFF)]
    codes += [bytes([0x8F, a, b]) for a in range(0xA1, 0xFF) for b in range(0xA1, 0xFF)]
    return codes


# 1-2-15..17 decode to ASCII, and ASCII is written as such.
ASCII_IN_PLANE1 = {b"\xa2\xaf": b"'", b"\xa2\xb0": b'"', b"\xa2\xb1": b"-"}


def seven_bit(code):
    """The ISO-2022-JP-2004 form of an EUC-JIS-2004 code, alone on its line; None where
    there is none. Plane 1 goes in ESC $ B where Python's codec reads it there."""
    if len(code) == 1:
        return code if code[0] < 0x80 and code[0] != 0x1B else None
    if code in ASCII_IN_PLANE1:
        return ASCII_IN_PLANE1[code]
    if code[0] == 0x8E:
        return ESC + b"(I" + bytes([code[1] & 0x7F]) + ESC + b"(B"
    b = bytes(c & 0x7F for c in code[-2:])
    if len(code) == 3:
        return ESC + b"$(P" + b + ESC + b"(B"
    x0208 = python_decode(ESC + b"$B" + b) is not None
    return ESC + (b"$B" if x0208 else b"$(Q") + b + ESC + b"(B"


class EveryEucCode(unittest.TestCase):
    def test_there_and_back(self):
        codes = every_code()
        both = [f for f in forms("EUC-JIS-2004", True) if f in forms("EUC-JIS-2004", False)
                and f in forms("ISO-2022-JP-2004", True) and f in forms("ISO-2022-JP-2004", False)]
        for form in both:
            with self.subTest(form=form):
                sep = encode_form(form, "\n")
                euc_dec = Member(DIR, "EUC-JIS-2004_TO_" + form)
                euc_enc = Member(DIR, form + "_TO_EUC-JIS-2004")
                iso_dec = Member(DIR, "ISO-2022-JP-2004_TO_" + form)
                iso_enc = Member(DIR, form + "_TO_ISO-2022-JP-2004")
                # Unmapped codes are no characters: they come out as hex texts, left out.
                decoded = [euc_dec.convert(c, BHV["NONID_HEX"])[0] for c in codes]
                kept = [(c, d) for c, d in zip(codes, decoded)
                        if not d.startswith(encode_form(form, "NI--"))]
                iso, err, _ = whole(iso_enc, sep.join(d for _, d in kept) + sep,
                                    BHV["NONID_HEX"])
                self.assertIsNone(err)
                lines = iso.split(b"\n")[:-1]
                self.assertEqual(len(lines), len(kept))
                stray, none = [], []
                for (c, _), line in zip(kept, lines):
                    want = seven_bit(c)
                    if want is None:
                        none.append(c)
                        self.assertTrue(line.startswith(b"NI--"), (c, line))
                    elif line != want:
                        stray.append((c, line, want))
                self.assertEqual(stray[:10], [])
                # C1 controls and ESC: the 7-bit form has no code for them. Code set 2,
                # half-width katakana, goes in ESC ( I.
                self.assertEqual(len(none), 30 + 1)
                self.assertEqual(sum(1 for c, _ in kept if c[0] == 0x8E and len(c) == 2), 63)
                text, err, _ = whole(iso_dec, b"\n".join(lines) + b"\n")
                self.assertIsNone(err)
                back, err, _ = whole(euc_enc, text, BHV["NONID_UNHEX"])
                self.assertIsNone(err)
                back = back.split(b"\n")[:-1]
                self.assertEqual(len(back), len(kept))
                differ = {c: b for (c, _), b in zip(kept, back) if c != b and c not in none}
                # Code set 0 wins: the ASCII values of 1-2-15, 1-2-16, 1-2-17.
                self.assertEqual(differ, {b"\xa2\xaf": b"'", b"\xa2\xb0": b'"',
                                          b"\xa2\xb1": b"-"})
                print("%s: %d codes there and back, %d without a 7-bit code, 3 ASCII" %
                      (form, len(kept), len(none)), file=sys.stderr)


# Text that our encoder writes, and faults to put between its characters and designations:
# bytes that no set holds, and escape sequences that designate nothing (an ESC that they
# begin is illegal alone, and the bytes after it are read again in the set in force).
TEXT = ["a", "Z", " ", "\n", "\u4e9c", "\u3042", "\u4ff1", "\u2225", "\U00020089", "\u4e02",
        "\u304b\u309a", "\u00e6", "\U0002000b"]
FAULTS = [lambda r: bytes([r.randrange(0x80, 0x100)]),
          lambda r: r.choice([b"\x1b(Z", b"\x1b$(D", b"\x1b$A", b"\x1bN", b"\x1b\x1bN"])]


def boundaries(encoded):
    """The offsets between the designations and characters of our encoder's output."""
    at, i, two = [0], 0, False
    while i < len(encoded):
        if encoded[i] == 0x1B:
            n = 4 if encoded[i + 1:i + 3] == b"$(" else 3
            two = encoded[i + 1] == 0x24
        else:
            n = 2 if two and encoded[i] > 0x20 else 1
        i += n
        at.append(i)
    return at


class HexTextsComeBack(unittest.TestCase):
    def test_faults_read_as_they_did(self):
        rng = random.Random(4)
        hexes = BHV["ILSEQ_HEX"] | BHV["NONID_HEX"]
        restore = BHV["ILSEQ_UNHEX"] | BHV["NONID_UNHEX"]
        for form in forms("ISO-2022-JP-2004", decoders=True):
            dec = Member(DIR, "ISO-2022-JP-2004_TO_" + form)
            enc = Member(DIR, form + "_TO_ISO-2022-JP-2004")
            # UCS-2 names a character above U+FFFF by the hex texts of its code, which come
            # back in whatever set the output stands: it is left out there.
            pool = [t for t in TEXT if form != "UCS-2BE" or t <= "\uffff"]
            # A byte named after the designation before it takes up to eight hex texts, of
            # 24 bytes each in UTF-32.
            room = 8 * 24
            for _ in range(1500):
                text = "".join(rng.choice(pool) for _ in range(rng.randrange(1, 20)))
                x, _, _ = whole(enc, encode_form(form, text))
                at = boundaries(x)
                for i in sorted((rng.choice(at) for _ in range(rng.randrange(1, 4))),
                                reverse=True):
                    x = x[:i] + rng.choice(FAULTS)(rng) + x[i:]
                with self.subTest(form=form, x=x):
                    d, err, _ = whole(dec, x, hexes, room)
                    self.assertIsNone(err)
                    y, err, _ = whole(enc, d, restore)
                    self.assertIsNone(err)
                    self.assertEqual(whole(dec, y, hexes, room), (d, None, len(y)), y)


if __name__ == "__main__":
    DIR = sys.argv.pop(1)
    unittest.main(verbosity=2)
