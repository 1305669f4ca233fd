#!/usr/bin/env python3
"""The encoders against the other converters of their encodings: every Unicode scalar value
encoded by each member and by the C library's converter (from UTF-32BE) and Python's codec
of the encoding; every difference must be a row of the encoding's table below, with its
count. Every code of each encoding decoded and encoded again comes back, but for the stated
exceptions.

usage: peers_test.py MEMBER_DIR
"""
import collections
import ctypes
import ctypes.util
import sys
import unittest

from members import BHV, Member, encode_form, encoders, forms

DIR = None
SCALARS = [c for c in range(0x110000) if not 0xD800 <= c <= 0xDFFF]


def c1(c):
    return 0x80 <= c <= 0x9F and c not in (0x8E, 0x8F)


def plane2_row_absent(code):
    row = code[1] - 0xA0
    return len(code) == 3 and code[0] == 0x8F and (row in (2, 6, 7) or 9 <= row <= 11 or
                                                    16 <= row <= 77)


# EUC-JIS-2004: neither peer has a code for them.
EUC_YEN_AND_OVERLINE = ("one-way fallbacks for other converters' renderings of 1-1-79 and "
                        "1-1-17, YEN SIGN and OVERLINE", 2,
                        lambda c, o, p: c in (0x00A5, 0x203E))

# (peer, what we write, what the peer writes) -> [count, reason, test on the value/codes]
EUC_DIFFERENCES = {
    ("python", "code", "none"): [
        ("C1 controls pass through as the decoders pass them", 30, lambda c, o, p: c1(c)),
        ("one-way fallback for the peer's own rendering of 1-1-29", 1,
         lambda c, o, p: c == 0x2014),
        EUC_YEN_AND_OVERLINE,
        ("U+FF5F/U+FF60 are how this family decodes 1-2-54/55; Python decodes U+2985/6", 2,
         lambda c, o, p: c in (0xFF5F, 0xFF60)),
    ],
    ("python", "none", "code"): [
        ("JIS X 0212 characters that Python writes in plane-2 rows that EUC-JIS-2004 leaves "
         "empty", 3158, lambda c, o, p: plane2_row_absent(p)),
    ],
    ("clib", "code", "none"): [
        ("C1 controls pass through as the decoders pass them", 30, lambda c, o, p: c1(c)),
        ("U+2015 is how this family decodes 1-1-29; the C library decodes U+2014", 1,
         lambda c, o, p: c == 0x2015),
        ("one-way fallbacks for Python's renderings of 1-2-54/55", 2,
         lambda c, o, p: c in (0x2985, 0x2986)),
        EUC_YEN_AND_OVERLINE,
    ],
    ("clib", "none", "code"): [
        ("language tags U+E0000-U+E007F, which the C library drops without a word", 128,
         lambda c, o, p: 0xE0000 <= c <= 0xE007F and p == b""),
    ],
}

# Shift_JIS-2004: the JIS X 0213 rows of EUC-JIS-2004 (no C1 controls here, which neither
# peer writes either), and code set 0, ASCII here, where both peers have JIS X 0201 Roman.
SJIS_YEN_AND_OVERLINE = ("U+00A5 and U+203E: the one-way fallbacks to 1-1-79 and 1-1-17 "
                         "here; both peers write 0x5C and 0x7E, which they read as them", 2,
                         lambda c, o, p: c in (0xA5, 0x203E))
SJIS_DIFFERENCES = {
    ("python", "code", "code"): [
        ("U+005C and U+007E are 0x5C and 0x7E here; Python, which reads those as U+00A5 and "
         "U+203E, writes them as 1-1-32 and 1-2-18", 2, lambda c, o, p: c in (0x5C, 0x7E)),
        SJIS_YEN_AND_OVERLINE,
    ],
    ("python", "code", "none"): [
        ("one-way fallback for the peer's own rendering of 1-1-29", 1,
         lambda c, o, p: c == 0x2014),
        ("U+FF3C and U+FF5E are how this family decodes 1-1-32 and 1-2-18; Python decodes "
         "U+005C and U+007E", 2, lambda c, o, p: c in (0xFF3C, 0xFF5E)),
        ("U+FF5F/U+FF60 are how this family decodes 1-2-54/55; Python decodes U+2985/6", 2,
         lambda c, o, p: c in (0xFF5F, 0xFF60)),
    ],
    ("clib", "code", "none"): [
        ("U+2015 is how this family decodes 1-1-29; the C library decodes U+2014", 1,
         lambda c, o, p: c == 0x2015),
        ("one-way fallbacks for Python's renderings of 1-2-54/55", 2,
         lambda c, o, p: c in (0x2985, 0x2986)),
    ],
    ("clib", "code", "code"): [SJIS_YEN_AND_OVERLINE],
    ("clib", "none", "code"): [
        ("language tags U+E0000-U+E007F, which the C library drops without a word", 128,
         lambda c, o, p: 0xE0000 <= c <= 0xE007F and p == b""),
    ],
}

# Each encoding's peers (Python's codec, the C library's name) and its table of differences.
ENCODINGS = {
    "EUC-JIS-2004": ("euc_jis_2004", b"EUC-JISX0213", EUC_DIFFERENCES),
    "SHIFT_JIS-2004": ("shift_jis_2004", b"SHIFT_JISX0213", SJIS_DIFFERENCES),
}


def ours(form, encoding):
    """Code point -> bytes, or None where the member has no code, from one conversion of
    every scalar value that the form holds, each followed by a newline."""
    cps = [c for c in SCALARS if c != 0x0A and (form != "UCS-2BE" or c <= 0xFFFF)]
    text = "".join(chr(c) + "\n" for c in cps)
    out, err, _, _ = Member(DIR, form + "_TO_" + encoding).convert(
        encode_form(form, text), BHV["NONID_HEX"])
    assert err is None, err
    lines = out.split(b"\n")
    assert len(lines) == len(cps) + 1
    return {c: (None if l.startswith(b"NI--") else l) for c, l in zip(cps, lines)}


def python_codes(codec):
    r = {}
    for c in SCALARS:
        try:
            r[c] = chr(c).encode(codec)
        except UnicodeError:
            r[c] = None
    return r


def libc_iconv(to, frm):
    """The C library and a descriptor of its iconv from frm to to."""
    libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
    libc.iconv_open.restype = ctypes.c_void_p
    libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    libc.iconv.restype = ctypes.c_size_t
    p = ctypes.POINTER(ctypes.c_void_p)
    s = ctypes.POINTER(ctypes.c_size_t)
    libc.iconv.argtypes = [ctypes.c_void_p, p, s, p, s]
    return libc, libc.iconv_open(to, frm)


def clib_codes(name):
    libc, cd = libc_iconv(name, b"UTF-32BE")
    out = ctypes.create_string_buffer(16)
    inb = ctypes.create_string_buffer(4)
    r = {}
    for c in SCALARS:
        inb.raw = c.to_bytes(4, "big")
        ip, il = ctypes.c_void_p(ctypes.addressof(inb)), ctypes.c_size_t(4)
        op, ol = ctypes.c_void_p(ctypes.addressof(out)), ctypes.c_size_t(16)
        ok = libc.iconv(cd, ctypes.byref(ip), ctypes.byref(il), ctypes.byref(op),
                        ctypes.byref(ol)) != ctypes.c_size_t(-1).value
        libc.iconv(cd, None, None, ctypes.byref(op), ctypes.byref(ol))  # a held base
        r[c] = out.raw[:16 - ol.value] if ok else None
    return r


class EveryScalarValue(unittest.TestCase):
    def test_against_peers(self):
        for encoding, (codec, clib_name, differences) in ENCODINGS.items():
            peers = {"python": python_codes(codec), "clib": clib_codes(clib_name)}
            forms = encoders(DIR, encoding)
            self.assertEqual(len(forms), 5, forms)
            for form in forms:
                self.against_peers(form, encoding, peers, differences)

    def against_peers(self, form, encoding, peers, differences):
        mine = ours(form, encoding)
        for peer, theirs in peers.items():
            with self.subTest(form=form, encoding=encoding, peer=peer):
                seen = collections.Counter()
                stray = []
                for c, o in mine.items():
                    p = theirs[c]
                    if o == p:
                        continue
                    key = (peer, "none" if o is None else "code",
                           "none" if p is None else "code")
                    rows = [r for r in differences.get(key, []) if r[2](c, o, p)]
                    if rows:
                        seen[rows[0][0]] += 1
                    else:
                        stray.append("U+%04X ours %r %s %r" % (c, o, peer, p))
                self.assertEqual(stray[:20], [])
                for key, rows in differences.items():
                    if key[0] != peer:
                        continue
                    for reason, count, _ in rows:
                        if form == "UCS-2BE" and reason.startswith("language tags"):
                            count = 0  # beyond what UCS-2 holds
                        self.assertEqual(seen[reason], count, reason)
                agree = len(mine) - sum(seen.values())
                print("%s_TO_%s against %s: %d values, %d agree, %s" %
                      (form, encoding, peer, len(mine), agree, dict(seen)), file=sys.stderr)


def every_euc_code():
    codes = [bytes([b]) for b in range(0x80)] + [bytes([b]) for b in range(0x80, 0xA0) if c1(b)]
    codes += [bytes([0x8E, b]) for b in range(0xA1, 0xE0)]
    for lead in [None, 0x8F]:
        for b1 in range(0xA1, 0xFF):
            for b2 in range(0xA1, 0xFF):
                codes.append(bytes([b1, b2]) if lead is None else bytes([0x8F, b1, b2]))
    return codes


SJIS_LEADS = [b for b in range(0x100) if 0x81 <= b <= 0x9F or 0xE0 <= b <= 0xFC]
SJIS_TRAILS = [b for b in range(0x40, 0xFD) if b != 0x7F]


def every_sjis_code():
    """Every character of Shift_JIS-2004: ASCII, half-width katakana, every lead before every
    trail."""
    return ([bytes([b]) for b in range(0x80)] + [bytes([b]) for b in range(0xA1, 0xE0)] +
            [bytes([l, t]) for l in SJIS_LEADS for t in SJIS_TRAILS])


class EveryCodeComesBack(unittest.TestCase):
    def test_decoded_then_encoded(self):
        # Code set 0 wins: the ASCII values of 1-2-15, 1-2-16, 1-2-17 come back as ASCII.
        for encoding, codes, differ_as in [
                ("EUC-JIS-2004", every_euc_code(),
                 {b"\xa2\xaf": b"'", b"\xa2\xb0": b'"', b"\xa2\xb1": b"-"}),
                ("SHIFT_JIS-2004", every_sjis_code(),
                 {b"\x81\xad": b"'", b"\x81\xae": b'"', b"\x81\xaf": b"-"})]:
            codes = [c for c in codes if c != b"\n"]
            for form in [f for f in forms(encoding, True) if f in forms(encoding, False)]:
                with self.subTest(encoding=encoding, form=form):
                    dec = Member(DIR, encoding + "_TO_" + form)
                    enc = Member(DIR, form + "_TO_" + encoding)
                    sep = encode_form(form, "\n")
                    # Unmapped codes are no codes: they come out as hex texts and are left out.
                    decoded = [dec.convert(c, BHV["NONID_HEX"])[0] for c in codes]
                    kept = [(c, d) for c, d in zip(codes, decoded)
                            if not d.startswith(encode_form(form, "NI--"))]
                    out, err, _, _ = enc.convert(sep.join(d for _, d in kept) + sep)
                    self.assertIsNone(err)
                    back = out.split(b"\n")[:-1]
                    self.assertEqual(len(back), len(kept))
                    differ = {c: b for (c, _), b in zip(kept, back) if c != b}
                    self.assertEqual(differ, differ_as)
                    print("%s_TO_%s: %d codes decoded and encoded, %d differ (the stated three)"
                          % (encoding, form, len(kept), len(differ)), file=sys.stderr)


if __name__ == "__main__":
    DIR = sys.argv.pop(1)
    unittest.main(verbosity=2)
