#!/usr/bin/env python3
"""Generates the JIS X 0213 code tables, both directions, from the mapping file
euc-jis-2004.txt and the one-way fallbacks of fallbacks.txt.

usage: gen_tables.py MAPPING FALLBACKS OUTPUT.cpp

Checks the invariants the converters rely on and refuses to write anything when one fails,
among them that no Unicode value maps to two codes without a stated rule.
"""
import sys

UNMAPPED, PAIR = 0xFFFD, 0xFFFF


def fail(msg):
    sys.exit("gen_tables.py: " + msg)


def parse(path):
    plane = {1: [UNMAPPED] * 8836, 2: [UNMAPPED] * 8836}
    compose, nonbmp = [], []
    seen = set()
    with open(path, encoding="ascii") as f:
        for n, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            try:
                code_s, value_s = line.split()
                code = int(code_s, 16)
                if not value_s.startswith("U+"):
                    raise ValueError
                values = [int(v, 16) for v in value_s[2:].split("+")]
            except ValueError:
                fail("%s:%d: cannot read %r" % (path, n, line))
            if code in seen:
                fail("%s:%d: code listed twice" % (path, n))
            seen.add(code)
            p = 2 if code > 0xFFFF else 1
            b1, b2 = (code >> 8) & 0xFF, code & 0xFF
            if (p == 2 and code >> 16 != 0x8F) or not (0xA1 <= b1 <= 0xFE and 0xA1 <= b2 <= 0xFE):
                fail("%s:%d: not a code of code set 1 or 3" % (path, n))
            index = (b1 - 0xA1) * 94 + (b2 - 0xA1)
            key = (b1 << 8) | (b2 if p == 1 else b2 & 0x7F)
            for v in values:
                if v == 0 or v > 0x10FFFF or 0xD800 <= v <= 0xDFFF or v in (UNMAPPED, PAIR):
                    fail("%s:%d: value U+%04X cannot be mapped" % (path, n, v))
            if len(values) == 2:
                if p != 1 or max(values) > 0xFFFF:
                    fail("%s:%d: pairs are plane-1 BMP characters only" % (path, n))
                plane[p][index] = PAIR
                compose.append((key, values[0], values[1]))
            elif len(values) == 1 and values[0] > 0xFFFF:
                hs = 0xD800 + ((values[0] - 0x10000) >> 10)
                plane[p][index] = hs
                nonbmp.append((values[0], key, hs))
            elif len(values) == 1:
                plane[p][index] = values[0]
            else:
                fail("%s:%d: one value or a pair" % (path, n))
    return plane, sorted(compose), sorted(nonbmp)


def check(plane, compose, nonbmp):
    bmp_values = [v for p in (1, 2) for v in plane[p]
                  if v not in (UNMAPPED, PAIR) and not 0xD800 <= v <= 0xDBFF]
    if len(bmp_values) != len(set(bmp_values)):
        fail("a plane value stands at two codes")
    keys = [c[0] for c in compose]
    if len(keys) != len(set(keys)) or len({k for _, k, _ in nonbmp}) != len(nonbmp):
        fail("a lookup key stands twice")
    if len(compose) != plane[1].count(PAIR) or plane[2].count(PAIR):
        fail("pair entries and compose records disagree")


NONE = 0xFFFF  # no code for the value; never a code itself
BASE_FLAG = 0x8000  # cleared in the code of a value that begins a pair


def entry_of(plane_no, index):
    b1, b2 = 0xA1 + index // 94, 0xA1 + index % 94
    # Plane 2 as its lookup key: the second byte with its high bit cleared.
    return (b1 << 8) | (b2 if plane_no == 1 else b2 & 0x7F)


def parse_fallbacks(path):
    """Unicode value -> (code entry, reason), one-way."""
    fb = {}
    with open(path, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            try:
                value_s, code_s, reason = line.split(None, 2)
                cp, code = int(value_s[2:], 16), int(code_s, 16)
                if not value_s.startswith("U+"):
                    raise ValueError
            except ValueError:
                fail("%s:%d: cannot read %r" % (path, n, line))
            if code > 0xFFFF:  # 0x8F b1 b2: plane 2, as its key
                entry = ((code >> 8) & 0xFF) << 8 | (code & 0x7F)
            else:
                entry = code
            fb[cp] = (entry, reason)
    return fb


def reverse(plane, compose, nonbmp, fallbacks):
    """Unicode value -> code entry for every value that a decoder writes, and the fallbacks.

    Two codes for one value are refused, but for the stated rule: code set 0 wins, so the
    three ASCII values of plane 1 (0xA2AF-0xA2B1) do not come back."""
    rev = {}

    def add(cp, entry, what):
        if cp in rev and rev[cp] != entry:
            fail("U+%04X would map to two codes (%s)" % (cp, what))
        rev[cp] = entry

    for cp in range(0x80):
        add(cp, cp, "code set 0")
    for cp in list(range(0x80, 0x8E)) + list(range(0x90, 0xA0)):
        add(cp, cp, "C1 control")
    for i in range(63):
        add(0xFF61 + i, 0x8EA1 + i, "code set 2")
    for p in (1, 2):
        for index, v in enumerate(plane[p]):
            if v in (UNMAPPED, PAIR) or 0xD800 <= v <= 0xDBFF:
                continue
            if v < 0x80:
                continue  # code set 0 wins
            add(v, entry_of(p, index), "plane %d" % p)
    for cp, key, _ in nonbmp:
        add(cp, key, "beyond the BMP")
    for cp, (entry, reason) in sorted(fallbacks.items()):
        if cp in rev:
            fail("fallback U+%04X: the value has a code of its own already" % cp)
        rev[cp] = entry
    return rev


# The plane-2 rows of JIS X 0213 that Shift_JIS-2004 carries, by lead byte 0xF0-0xF4 (an odd
# row, then an even one); rows 79-94 follow two to a lead from 0xF5.
SJIS_PLANE2_LEADS = {1: 0xF0, 8: 0xF0, 3: 0xF1, 4: 0xF1, 5: 0xF2, 12: 0xF2, 13: 0xF3, 14: 0xF3,
                     15: 0xF4, 78: 0xF4}


def sjis_bytes(entry):
    """The Shift_JIS-2004 bytes of a code entry of two bytes or of code set 2 (two values, the
    second 0 for a single byte); (0, 0) for one that is neither or that Shift_JIS lacks."""
    hi, lo = entry >> 8, entry & 0xFF
    if hi == 0x8E:
        return (lo, 0)
    if hi < 0x21:
        return (0, 0)
    if hi < 0xA1:  # a pair base's own code, with its top bit cleared
        hi |= 0x80
    row, cell = hi - 0xA0, (lo | 0x80) - 0xA0
    if lo >= 0x80:
        lead = (row + 0x101) // 2 if row <= 62 else (row + 0x181) // 2
    elif row >= 79:
        lead = (row + 0x19B) // 2
    elif row in SJIS_PLANE2_LEADS:
        lead = SJIS_PLANE2_LEADS[row]
    else:
        return (0, 0)
    trail = cell + 0x3F + (cell >= 64) if row % 2 else cell + 0x9E
    return (lead, trail)


EXTRA_ROWS = 188  # both planes, 94 rows each


def extras(plane, compose, nonbmp):
    """What a decoder needs beyond a plane entry that is a marker, by plane position: the
    low surrogate of a code point above U+FFFF (its high one is the entry), the index of a
    pair in the compose list. Only the rows that hold such entries have a row of their own;
    row slot 0 is all zero, for every other row."""
    by_key = {k: i for i, (k, _, _) in enumerate(compose)}
    low = {k: 0xDC00 + ((cp - 0x10000) & 0x3FF) for cp, k, _ in nonbmp}
    slots, rows = [0] * EXTRA_ROWS, [[0] * 94]
    for p in (1, 2):
        for r in range(94):
            row, marked = [0] * 94, False
            for c in range(94):
                v = plane[p][r * 94 + c]
                if v == PAIR:
                    row[c], marked = by_key[entry_of(p, r * 94 + c)], True
                elif 0xD800 <= v <= 0xDBFF:
                    row[c], marked = low[entry_of(p, r * 94 + c)], True
            if marked:
                slots[(p - 1) * 94 + r] = len(rows)
                rows.append(row)
    if len(rows) > 256:
        fail("too many rows with markers for a byte of row slot")
    flat = [w for row in rows for w in row]
    return ["const uint8_t _mzk_x0213_extra_row[%d] = {" % EXTRA_ROWS,
            "\n".join("    " + ", ".join("%d" % s for s in slots[i:i + 24]) + ","
                      for i in range(0, EXTRA_ROWS, 24)),
            "};",
            "const uint16_t _mzk_x0213_extra[%d] = {" % len(flat),
            words(flat),
            "};",
            "const unsigned _mzk_x0213_extra_rows = %d;" % len(rows)]


def words(values, per_line=12):
    rows = []
    for i in range(0, len(values), per_line):
        rows.append("    " + ", ".join("0x%04X" % v for v in values[i:i + per_line]) + ",")
    return "\n".join(rows)


def emit(out, plane, compose, nonbmp, rev):
    parts = [
        "// Generated by gen_tables.py from euc-jis-2004.txt. Do not edit.",
        '#include "x0213_tables.h"',
        "",
        "extern \"C\" {",
        "const uint16_t _mzk_tbl_jisx0201kana_to_ucs2[63] = {",
        words([0xFF61 + i for i in range(63)]),
        "};",
        "const uint16_t _mzk_x0213_plane1[8836] = {",
        words(plane[1]),
        "};",
        "const uint16_t _mzk_x0213_plane2[8836] = {",
        words(plane[2]),
        "};",
        "const compose_entry _mzk_x0213_compose_tbl[%d] = {" % (len(compose) + 1),
    ]
    parts += ["    {0x%04X, 0x%04X, 0x%04X}," % c for c in compose]
    parts += ["    {0, 0, 0},", "};",
              "const nonbmp_entry _mzk_x0213_nonbmp_tbl[%d] = {" % (len(nonbmp) + 1)]
    parts += ["    {0x%04X, 0x%05X, 0x%04X}," % (k, cp, hs) for cp, k, hs in nonbmp]
    parts += ["    {0, 0, 0},", "};"]
    parts += extras(plane, compose, nonbmp)

    # Unicode to code: BMP values in one table read (a table of pages would put a second
    # read in front of every character), values beyond it in a list sorted by value, pairs
    # by their two values. A value that begins a pair has its own code with the top bit
    # cleared, so that one table read tells an encoder both that the next character decides
    # and the code it writes when that is no mark.
    bases = sorted({a for _, a, _ in compose})
    if sorted({b for _, _, b in compose}) != [0x02E5, 0x02E9, 0x0300, 0x0301, 0x309A]:
        fail("the marks of the pairs are not those that x0213_encode.h knows")
    if any(b > 0xFFFF or b not in rev or rev[b] < 0xA1A1 or rev[b] & 0x80 == 0 for b in bases):
        fail("the base of a pair has no plane-1 code of its own")
    flat = [rev[cp] & ~BASE_FLAG if cp in bases else rev.get(cp, NONE) for cp in range(0x10000)]
    parts += ["const uint16_t _mzk_x0213_from_bmp[65536] = {", words(flat), "};"]
    # The same BMP values for an encoder's tight loop: the two EUC-JIS-2004 bytes of a
    # plane-1 or code set 2 code in the order they are written, a pair base's own code
    # among them; 0 0 for anything else (one byte, plane 2, no code).
    euc2 = [(e >> 8, e & 0xFF) if e != NONE and e & 0x8080 == 0x8080 else (0, 0)
            for e in (rev.get(cp, NONE) for cp in range(0x10000))]
    parts += ["const unsigned char _mzk_x0213_euc2_from_bmp[65536][2] = {"]
    parts += ["    " + " ".join("{0x%02X, 0x%02X}," % b for b in euc2[i:i + 8])
              for i in range(0, len(euc2), 8)]
    parts += ["};"]
    # And for the Shift_JIS-2004 encoder's: the one byte of a half-width katakana (then 0),
    # or the two bytes of a plane-1 or plane-2 code, a pair base's own code among them.
    sjis2 = [sjis_bytes(e) if e != NONE else (0, 0)
             for e in (rev.get(cp, NONE) for cp in range(0x10000))]
    parts += ["const unsigned char _mzk_x0213_sjis2_from_bmp[65536][2] = {"]
    parts += ["    " + " ".join("{0x%02X, 0x%02X}," % b for b in sjis2[i:i + 8])
              for i in range(0, len(sjis2), 8)]
    parts += ["};"]
    wide = sorted((cp, e) for cp, e in rev.items() if cp > 0xFFFF)
    parts += ["const nonbmp_code _mzk_x0213_from_nonbmp[%d] = {" % len(wide)]
    parts += ["    {0x%05X, 0x%04X}," % w for w in wide]
    parts += ["};", "const compose_code _mzk_x0213_from_pair[%d] = {" % len(compose)]
    parts += ["    {0x%04X, 0x%04X, 0x%04X}," % (a, b, k)
              for k, a, b in sorted(compose, key=lambda c: (c[1], c[2]))]
    parts += ["};", "}", ""]
    with open(out, "w", encoding="ascii") as f:
        f.write("\n".join(parts))


def main():
    if len(sys.argv) != 4:
        fail("usage: gen_tables.py MAPPING FALLBACKS OUTPUT.cpp")
    plane, compose, nonbmp = parse(sys.argv[1])
    check(plane, compose, nonbmp)
    rev = reverse(plane, compose, nonbmp, parse_fallbacks(sys.argv[2]))
    emit(sys.argv[3], plane, compose, nonbmp, rev)


if __name__ == "__main__":
    main()
