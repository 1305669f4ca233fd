#!/usr/bin/env python3
"""The encoders against the other converters of their encodings: every Unicode scalar value
encoded by each member and by the C library's converter (from UTF-32BE) and Python's codec
of the encoding; every difference must be a row of the encoding's table below, with its
count. Every code of each encoding decoded and encoded again comes back, but for the stated
exceptions. And the Shift_JIS-2004 decoders against the same peers over every code.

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


# The Shift_JIS-2004 decoders against the peers over every code: each input decoded on its
# own by the member and by the peer, as (code points, stop, where). The differences, each
# with its count, by (peer, input) -> [reason, count, test on (ours, theirs)].
OK, ILLEGAL, INCOMPLETE = 0, 1, 2


def sjis_rendering(code, ours, theirs):
    return lambda i, o, t: i == code and o == ((ours,), OK, 2) and t == ((theirs,), OK, 2)


SJIS_DECODED = {
    "python": [
        ("0x5C and 0x7E, alone and before A: ASCII here, as in EUC-JIS-2004's code set 0; "
         "JIS X 0201 Roman's U+00A5 and U+203E in the peer", 4,
         lambda i, o, t: i[:1] in (b"\\", b"~") and o[0][0] in (0x5C, 0x7E) and
         t[0][0] == {0x5C: 0xA5, 0x7E: 0x203E}[o[0][0]] and o[0][1:] == t[0][1:]),
        ("0x815F (1-1-32): U+FF3C here, as EUC-JIS-2004 decodes it; U+005C in the peer, which "
         "has no other place for it", 1, sjis_rendering(b"\x81\x5f", 0xFF3C, 0x5C)),
        ("0x81B0 (1-2-18): U+FF5E here; U+007E in the peer, for the same reason", 1,
         sjis_rendering(b"\x81\xb0", 0xFF5E, 0x7E)),
        ("0x81AD-0x81AF (1-2-15..17): ASCII ' \" - here; the fullwidth forms in the peer", 3,
         lambda i, o, t: i in (b"\x81\xad", b"\x81\xae", b"\x81\xaf") and
         o[0][0] < 0x80 and t[0][0] == o[0][0] + 0xFEE0),
        ("0x81D4, 0x81D5 (1-2-54/55): U+FF5F/U+FF60 here; U+2985/6 in the peer", 2,
         lambda i, o, t: i in (b"\x81\xd4", b"\x81\xd5") and
         t[0][0] == o[0][0] - 0xFF5F + 0x2985),
    ],
    "clib": [
        ("0x5C and 0x7E, alone and before A: ASCII here, as in EUC-JIS-2004's code set 0; "
         "JIS X 0201 Roman's U+00A5 and U+203E in the peer", 4,
         lambda i, o, t: i[:1] in (b"\\", b"~") and o[0][0] in (0x5C, 0x7E) and
         t[0][0] == {0x5C: 0xA5, 0x7E: 0x203E}[o[0][0]] and o[0][1:] == t[0][1:]),
        ("0x815C (1-1-29): U+2015 here; U+2014 in the peer", 1,
         sjis_rendering(b"\x81\x5c", 0x2015, 0x2014)),
        ("0x81AD-0x81AF (1-2-15..17): ASCII ' \" - here; the fullwidth forms in the peer", 3,
         lambda i, o, t: i in (b"\x81\xad", b"\x81\xae", b"\x81\xaf") and
         o[0][0] < 0x80 and t[0][0] == o[0][0] + 0xFEE0),
    ],
}
# Both peers, and every member.
SJIS_DECODED_ALL = [
    ("the 39 empty plane-1 positions and plane 2's 0xFCF5-0xFCFC (2-94-87..94)", 47,
     lambda i, o, t: o == ((0xFFFD,), OK, 2) and t == ((), ILLEGAL, 0)),
]
# The member that cannot hold the code points above U+FFFF.
SJIS_DECODED_UCS2 = [
    ("the 26 plane-1 and 277 plane-2 codes above U+FFFF: U+FFFD here, counted", 303,
     lambda i, o, t: o == ((0xFFFD,), OK, 2) and len(t[0]) == 1 and t[0][0] > 0xFFFF),
]


def sjis_inputs():
    """Every code alone, each byte before A where it begins no two-byte code, and every lead
    before every byte."""
    return ([bytes([b]) for b in range(0x100)] +
            [bytes([b, 0x41]) for b in range(0x100) if b not in SJIS_LEADS] +
            [bytes([l, t]) for l in SJIS_LEADS for t in range(0x100)])


def python_decoded(codec, inputs):
    r = []
    for c in inputs:
        try:
            r.append((tuple(map(ord, c.decode(codec))), OK, len(c)))
        except UnicodeDecodeError as e:
            stop = ILLEGAL if e.reason.startswith("illegal") else INCOMPLETE
            r.append((tuple(map(ord, c[:e.start].decode(codec))), stop, e.start))
    return r


def clib_decoded(name, inputs):
    libc, cd = libc_iconv(b"UTF-32LE", name)
    out = ctypes.create_string_buffer(64)
    r = []
    for c in inputs:
        inb = ctypes.create_string_buffer(c, len(c))
        ip, il = ctypes.c_void_p(ctypes.addressof(inb)), ctypes.c_size_t(len(c))
        op, ol = ctypes.c_void_p(ctypes.addressof(out)), ctypes.c_size_t(64)
        libc.iconv(cd, None, None, None, None)
        ctypes.set_errno(0)
        n = libc.iconv(cd, ctypes.byref(ip), ctypes.byref(il), ctypes.byref(op),
                       ctypes.byref(ol))
        err = ctypes.get_errno() if n == ctypes.c_size_t(-1).value else 0
        stop = {0: OK, 84: ILLEGAL, 22: INCOMPLETE}[err]
        text = out.raw[:64 - ol.value].decode("utf-32-le")
        r.append((tuple(map(ord, text)), stop, len(c) - il.value))
    return r


def member_decoded(m, form, inputs):
    r = []
    for c in inputs:
        out, err, consumed, count = m.convert(c)
        cps = tuple(map(ord, out.decode(DECODE_FORM[form], "surrogatepass")))
        stop = {None: OK, 84: ILLEGAL, 22: INCOMPLETE}[err]
        assert err is not None or count == cps.count(0xFFFD), (c, cps, count)  # all counted
        r.append((cps, stop, consumed))
    return r


DECODE_FORM = {"UTF-8": "utf-8", "UTF-16BE": "utf-16-be", "UTF-16LE": "utf-16-le",
               "UCS-2BE": "utf-16-be", "UTF-32LE": "utf-32-le"}


class EveryCodeDecoded(unittest.TestCase):
    def test_shift_jis_2004_against_peers(self):
        inputs = sjis_inputs()
        peers = {"python": python_decoded("shift_jis_2004", inputs),
                 "clib": clib_decoded(b"SHIFT_JISX0213", inputs)}
        for form in DECODE_FORM:
            mine = member_decoded(Member(DIR, "SHIFT_JIS-2004_TO_" + form), form, inputs)
            for peer, theirs in peers.items():
                with self.subTest(form=form, peer=peer):
                    rows = SJIS_DECODED[peer] + SJIS_DECODED_ALL + (
                        SJIS_DECODED_UCS2 if form == "UCS-2BE" else [])
                    seen = collections.Counter()
                    stray = []
                    for i, o, t in zip(inputs, mine, theirs):
                        if o == t:
                            continue
                        hit = [r for r in rows if r[2](i, o, t)]
                        if hit:
                            seen[hit[0][0]] += 1
                        else:
                            stray.append("%s ours %r %s %r" % (i.hex(), o, peer, t))
                    self.assertEqual(stray[:20], [])
                    for reason, count, _ in rows:
                        self.assertEqual(seen[reason], count, reason)
                    print("SHIFT_JIS-2004_TO_%s against %s: %d inputs, %d agree, %s" %
                          (form, peer, len(inputs), len(inputs) - sum(seen.values()),
                           dict(seen)), file=sys.stderr)


if __name__ == "__main__":
    DIR = sys.argv.pop(1)
    unittest.main(verbosity=2)
