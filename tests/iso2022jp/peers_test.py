#!/usr/bin/env python3
"""The ISO-2022-JP-2004 members against the C library's ISO-2022-JP-3 and Python's
iso2022_jp_2004 codec, both ways: every code of every set that the decoders read, every
Unicode scalar value through the encoders, and random text, where our output decodes with
both peers to the text and both peers' outputs decode with ours. Every difference must be a
row of the tables below, with its count.

usage: peers_test.py MEMBER_DIR
"""
import collections
import random
import re
import sys
import unittest

from iso import BHV, DESIGNATIONS, ESC, Clib, Member, decode_form, encode_form, forms, \
    python_decode, python_encode, whole

DIR = None
DECODERS = forms("ISO-2022-JP-2004", decoders=True)
ENCODERS = forms("ISO-2022-JP-2004", decoders=False)
SCALARS = [c for c in range(0x110000) if not 0xD800 <= c <= 0xDFFF and c != 0x0A]
ONE_BYTE_SETS = ("ASCII", "ROMAN", "KATAKANA")


def set_codes(name):
    if name in ONE_BYTE_SETS:
        return [bytes([b]) for b in range(0x21, 0x7F)]
    return [bytes([a, b]) for a in range(0x21, 0x7F) for b in range(0x21, 0x7F)]


def beyond_bmp(text):
    return text is not None and any(ord(ch) > 0xFFFF for ch in text)


# Decoding, (peer, ours, theirs) with "value", "none" (illegal or unmapped) and "other" (a
# value that is not ours) -> rows of [reason, {set: count}, test on (set, code, ours, peer)].
# Where both give the same value, or neither gives one, they agree.
DECODE_DIFFERENCES = {
    ("python", "value", "none"): [
        ("Python's iso2022_jp_2004 reads neither ESC ( J, ESC ( I, ESC $ @ nor ESC $ ( O",
         {"ROMAN": 94, "KATAKANA": 63, "X0208-1978": 6879, "P1-2000": 8797,
          # where UCS-2 cannot hold the value, neither gives one
          ("UCS-2BE", "P1-2000"): 8797 - 26},
         lambda s, c, o, p: s in ("ROMAN", "KATAKANA", "X0208-1978", "P1-2000")),
    ],
    ("python", "value", "other"): [
        ("1-2-15..17 are ASCII here as in this family's EUC-JIS-2004; FULLWIDTH forms there",
         {"P1": 3}, lambda s, c, o, p: c in (b'"/', b'"0', b'"1')),
        ("1-2-18 is U+FF5E here; Python gives ASCII TILDE", {"P1": 1},
         lambda s, c, o, p: c == b'"2'),
        ("1-2-54/55 are U+FF5F/U+FF60 here; Python gives U+2985/U+2986", {"P1": 2},
         lambda s, c, o, p: c in (b'"V', b'"W')),
    ],
    ("clib", "value", "other"): [
        ("1-2-15..17 are ASCII here as in this family's EUC-JIS-2004; FULLWIDTH forms there",
         {"P1": 3, "P1-2000": 3}, lambda s, c, o, p: c in (b'"/', b'"0', b'"1')),
        ("1-1-29 in plane 1 is U+2015 here; the C library gives U+2014 (and U+2015 in "
         "ESC $ B)", {"P1": 1, "P1-2000": 1}, lambda s, c, o, p: c == b"!="),
    ],
}
# In UCS-2 a code point above U+FFFF is non-identical: such codes are "none" there.
UCS2_BEYOND = {"P1": 26, "P1-2000": 26, "P2": 277}


def ours_decoded(form, setname):
    """Code -> our text, or None where it is illegal or unmapped: one conversion of the set's
    codes after its designation, a newline after each, illegal and unmapped as hex texts."""
    codes = set_codes(setname)
    data = DESIGNATIONS[setname] + b"\n".join(codes)
    out, err, _ = whole(Member(DIR, "ISO-2022-JP-2004_TO_" + form), data,
                        BHV["ILSEQ_HEX"] | BHV["NONID_HEX"])
    assert err is None, err
    lines = decode_form(form, out).split("\n")
    assert len(lines) == len(codes)
    return {c: None if l.startswith(("IL--", "NI--")) else l for c, l in zip(codes, lines)}


class DecodeEveryCode(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        clib = Clib("UTF-8", "ISO-2022-JP-3")

        def c_decode(data):
            out = clib(data)
            return None if out is None else out.decode("utf-8")
        cls.peers = {}
        for s in DESIGNATIONS:
            d = DESIGNATIONS[s]
            cls.peers[s] = {"python": {c: python_decode(d + c) for c in set_codes(s)},
                            "clib": {c: c_decode(d + c) for c in set_codes(s)}}

    def test_against_peers(self):
        for form in DECODERS:
            for s in DESIGNATIONS:
                mine = ours_decoded(form, s)
                for peer in ("python", "clib"):
                    with self.subTest(form=form, set=s, peer=peer):
                        seen, stray = collections.Counter(), []
                        for c, o in mine.items():
                            p = self.peers[s][peer][c]
                            if form == "UCS-2BE" and beyond_bmp(p) and o is None:
                                seen["beyond UCS-2"] += 1
                                continue
                            if o == p:
                                continue
                            key = (peer, "none" if o is None else "value",
                                   "none" if p is None else "other")
                            rows = [r for r in DECODE_DIFFERENCES.get(key, [])
                                    if r[2](s, c, o, p)]
                            if rows:
                                seen[rows[0][0]] += 1
                            else:
                                stray.append("%s %r ours %r %s %r" % (s, c, o, peer, p))
                        self.assertEqual(stray[:20], [])
                        for key, rows in DECODE_DIFFERENCES.items():
                            if key[0] == peer:
                                for reason, counts, _ in rows:
                                    n = counts.get((form, s), counts.get(s, 0))
                                    self.assertEqual(seen[reason], n, reason)
                        if form == "UCS-2BE" and not (peer == "python" and s == "P1-2000"):
                            self.assertEqual(seen["beyond UCS-2"], UCS2_BEYOND.get(s, 0))
                        print("ISO-2022-JP-2004_TO_%s %s against %s: %d codes, %s" %
                              (form, s, peer, len(mine), dict(seen) or "all agree"),
                              file=sys.stderr)


def designation_of(encoded):
    """The set that a character's encoding designates, or "ascii", or None for no code."""
    if encoded is None:
        return None
    m = re.match(rb"\x1b(\$\(.|\$.|\(.)", encoded)
    return m.group(1).decode() if m else "ascii"


# Encoding, (peer, our designation, theirs) -> rows of [reason, count, test on the value].
ENCODE_DIFFERENCES = {
    ("python", "$(Q", None): [
        ("U+FF5E/U+FF5F/U+FF60 are this family's values of 1-2-18/54/55; Python has no code "
         "for them", 3, lambda c: c in (0xFF5E, 0xFF5F, 0xFF60)),
    ],
    ("python", None, "ascii"): [
        ("ESC: Python writes it as it is, where it may begin a designation; here it has no "
         "code", 1, lambda c: c == 0x1B),
    ],
    ("python", "(I", None): [
        ("half-width katakana: written in JIS X 0201 katakana, ESC ( I, byte for byte as the "
         "C library writes them; Python's iso2022_jp_2004 has no code for them", 63,
         lambda c: 0xFF61 <= c <= 0xFF9F),
    ],
    ("python", "$B", None): [
        ("one-way fallback to 1-1-29 for other converters' rendering, EM DASH", 1,
         lambda c: c == 0x2014),
        ("one-way fallbacks to 1-1-79 and 1-1-17 for other converters' renderings, YEN SIGN "
         "and OVERLINE", 2, lambda c: c in (0xA5, 0x203E)),
    ],
    ("clib", "$(Q", "$(O"): [
        ("plane 1 beyond JIS X 0208: the C library designates the 2000 edition, ESC $ ( O, "
         "but for the ten characters of 2004; this family always the 2004 edition, which "
         "holds the 2000 one whole", 1883, lambda c: True),
    ],
    ("clib", "$(Q", None): [
        ("one-way fallbacks to 1-2-54/55 for Python's renderings", 2,
         lambda c: c in (0x2985, 0x2986)),
    ],
    ("clib", "$B", "$(O"): [
        ("EM DASH: the fallback to 1-1-29 here; the C library's own plane-1 value of 1-1-29, "
         "in ESC $ ( O as it reads ESC $ B 1-1-29 as U+2015", 1, lambda c: c == 0x2014),
    ],
    ("clib", "$B", "(J"): [
        ("YEN SIGN and OVERLINE: the one-way fallbacks to 1-1-79 and 1-1-17 here; the C "
         "library writes JIS X 0201 Roman's, after ESC ( J", 2, lambda c: c in (0xA5, 0x203E)),
    ],
    ("clib", None, "ascii"): [
        ("ESC: the C library writes it as it is, where it may begin a designation; here it "
         "has no code", 1, lambda c: c == 0x1B),
        ("language tags U+E0000-U+E007F, which the C library drops without a word", 128,
         lambda c: 0xE0000 <= c <= 0xE007F),
    ],
}


def ours_encoded(form):
    """Code point -> our bytes for it alone, or None where there is no code: one conversion
    of every scalar value, each followed by a newline (before which the output is ASCII)."""
    scalars = [c for c in SCALARS if form != "UCS-2BE" or c <= 0xFFFF]  # what UCS-2 holds
    text = "".join(chr(c) + "\n" for c in scalars)
    out, err, _ = whole(Member(DIR, form + "_TO_ISO-2022-JP-2004"), encode_form(form, text),
                        BHV["NONID_HEX"])
    assert err is None, err
    lines = out.split(b"\n")
    assert len(lines) == len(scalars) + 1
    return {c: None if l.startswith(b"NI--") else l for c, l in zip(scalars, lines)}


def peer_encodings():
    clib = Clib("ISO-2022-JP-3", "UTF-32BE")
    return {"python": {c: python_encode(chr(c)) for c in SCALARS},
            "clib": {c: clib(c.to_bytes(4, "big")) for c in SCALARS}}


class EncodeEveryScalarValue(unittest.TestCase):
    def test_against_peers(self):
        peers = PEERS_ENCODED()
        encoded = {}
        for form in ENCODERS:
            mine = encoded[form] = ours_encoded(form)
            if form == "UCS-2BE":
                # What UCS-2 holds, as the UTF-16BE member writes it; the peers' table is the
                # UTF-16 member's.
                self.assertEqual(mine, {c: o for c, o in ours_encoded("UTF-16BE").items()
                                        if c <= 0xFFFF})
                continue
            for peer, theirs in peers.items():
                with self.subTest(form=form, peer=peer):
                    seen, stray = collections.Counter(), []
                    for c, o in mine.items():
                        p = theirs[c]
                        if o == p:
                            continue
                        key = (peer, designation_of(o), designation_of(p))
                        rows = [r for r in ENCODE_DIFFERENCES.get(key, []) if r[2](c)]
                        if rows:
                            seen[rows[0][0]] += 1
                        else:
                            stray.append("U+%04X ours %r %s %r" % (c, o, peer, p))
                    self.assertEqual(stray[:20], [])
                    for key, rows in ENCODE_DIFFERENCES.items():
                        if key[0] == peer:
                            for reason, count, _ in rows:
                                self.assertEqual(seen[reason], count, reason)
                    print("%s_TO_ISO-2022-JP-2004 against %s: %d values, %d byte for byte, "
                          "%s" % (form, peer, len(mine), len(mine) - sum(seen.values()),
                                  dict(seen)), file=sys.stderr)


_peers_encoded = None


def PEERS_ENCODED():
    global _peers_encoded
    if _peers_encoded is None:
        _peers_encoded = peer_encodings()
    return _peers_encoded


def tokens(encoded, ends=False):
    """(set, bytes) of every character of an ISO-2022-JP text, the set as its designation;
    with ends, and the set in force at the end."""
    out, s, i = [], "(B", 0
    while i < len(encoded):
        m = re.match(rb"\x1b(\$\(.|\$.|\(.)", encoded[i:])
        if m:
            s = m.group(1).decode()
            i += len(m.group(0))
            continue
        n = 1 if s.startswith("(") or encoded[i] < 0x21 else 2
        out.append((s, encoded[i:i + n]))
        i += n
    return (out, s) if ends else out


class RandomText(unittest.TestCase):
    """Random lines of characters that every converter here maps alike, mixing the sets,
    pairs and lines: ours decodes with both peers to the text, and theirs with ours."""

    def test_both_ways(self):
        peers = PEERS_ENCODED()
        py_dec, clib_dec = python_decode, Clib("UTF-8", "ISO-2022-JP-3")
        mine = ours_encoded("UTF-8")
        back_utf8 = Member(DIR, "ISO-2022-JP-2004_TO_UTF-8")
        pool = collections.defaultdict(list)
        for c, o in mine.items():
            if o is None or c < 0x20 or peers["python"][c] != o:
                continue
            if clib_dec(o) != chr(c).encode() or whole(back_utf8, o)[0] != chr(c).encode():
                continue
            pool[designation_of(o)].append(chr(c))
        pool["pair"] = ["\u304b\u309a", "\u00e6\u0300", "\u02e9\u02e5", "\u31f7\u309a"]
        pool["base"] = ["\u304b", "\u00e6", "\u02e9"]
        pool["line"] = ["\n", "\r\n"]
        kinds = sorted(pool)
        rng = random.Random(13)
        enc = {f: Member(DIR, f + "_TO_ISO-2022-JP-2004") for f in ENCODERS}
        dec = {f: Member(DIR, "ISO-2022-JP-2004_TO_" + f) for f in DECODERS}
        clib_enc = Clib("ISO-2022-JP-3", "UTF-8")
        same = collections.Counter()
        differ = collections.Counter()
        for _ in range(3000):
            text = "".join(rng.choice(pool[rng.choice(kinds)])
                           for _ in range(rng.randrange(1, 30)))
            for form in ENCODERS:
                if form == "UCS-2BE" and beyond_bmp(text):
                    continue  # UCS-2 cannot hold it
                out, err, _ = whole(enc[form], encode_form(form, text))
                self.assertIsNone(err, text)
                # Every line ends in ASCII, and so does the text.
                chars, last = tokens(out, ends=True)
                self.assertEqual(last, "(B", out)
                self.assertEqual({s for s, b in chars if b == b"\n"} - {"(B"}, set(), out)
                self.assertEqual(py_dec(out), text, (text, out))
                self.assertEqual(clib_dec(out), text.encode(), (text, out))
            theirs = {"python": python_encode(text), "clib": clib_enc(text.encode())}
            for peer, t in theirs.items():
                self.assertIsNotNone(t, (peer, text))
                for form in DECODERS:
                    back, err, _ = whole(dec[form], t)
                    self.assertIsNone(err, (peer, t))
                    self.assertEqual(back, encode_form(form, text) if form != "UCS-2BE" or
                                     not beyond_bmp(text) else back, (peer, t))
                    if form == "UCS-2BE" and beyond_bmp(text):
                        self.assertEqual(back.decode("utf-16-be").replace("\ufffd", ""),
                                         "".join(ch for ch in text if ord(ch) <= 0xFFFF))
                if t == out:
                    same[peer] += 1
                    continue
                # Where the bytes differ, character by character: the designation
                # chosen for the same character.
                for (a, ca), (b, cb) in zip(tokens(out), tokens(t)):
                    self.assertEqual(ca, cb, (text, out, t))
                    if a != b:
                        differ[(peer, a, b, "JIS X 0208" if a == "$B" else "")] += 1
        allowed = {("clib", "$(Q", "$(O", ""): "the 2000 edition designated for plane 1",
                   ("clib", "$B", "$(O", "JIS X 0208"): "a JIS X 0208 character after one of "
                   "plane 1 beyond it: the C library stays in plane 1, this family returns to "
                   "ESC $ B, which more readers know",
                   ("clib", "$B", "$(Q", "JIS X 0208"): "the same after one of the ten of 2004"}
        for key, n in differ.items():
            self.assertIn(key, allowed)
            print("random text against %s: %d characters written %s here, %s there: %s" %
                  (key[0], n, key[1], key[2], allowed[key]), file=sys.stderr)
        self.assertNotIn("python", {k[0] for k in differ})
        print("random text: %s texts byte for byte the same as the peer's" % dict(same),
              file=sys.stderr)


if __name__ == "__main__":
    DIR = sys.argv.pop(1)
    unittest.main(verbosity=2)
