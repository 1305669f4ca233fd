#!/usr/bin/env python3
"""Writes charsets/jisx0213/euc-jis-2004.txt, the mapping of EUC-JIS-2004 code sets 1 and 3.

The mapping is read from Python's built-in euc_jis_2004 codec, then corrected:
  * that codec also decodes JIS X 0212 codes after 0x8F; EUC-JIS-2004 plane 2 holds only
    rows 1, 3, 4, 5, 8, 12-15 and 78-94 (less row 94 cells 87-94), so the rest is dropped;
  * the renderings this module follows where renderings of JIS X 0213 disagree.
Rerun it only to regenerate the file from scratch; the file is the source of truth.
"""
import os
import sys

PLANE2_ROWS = {1, 3, 4, 5, 8, 12, 13, 14, 15} | set(range(78, 95))

# Code -> the value this module uses where renderings of the standard differ.
RENDERINGS = {
    0xA1BD: [0x2015], 0xA2AF: [0x0027], 0xA2B0: [0x0022], 0xA2B1: [0x002D],
    0xA2D6: [0xFF5F], 0xA2D7: [0xFF60],
    0xA1B1: [0xFFE3], 0xA1C0: [0xFF3C], 0xA1C1: [0x301C], 0xA1C2: [0x2016],
    0xA1DD: [0x2212], 0xA1EF: [0xFFE5], 0xA1F1: [0x00A2], 0xA1F2: [0x00A3],
    0xA2CC: [0x00AC], 0xA9A1: [0x20AC],
}


def decode(raw):
    try:
        return [ord(ch) for ch in raw.decode("euc_jis_2004")]
    except UnicodeDecodeError:
        return None


def plane2_in_use(row, cell):
    return row in PLANE2_ROWS and not (row == 94 and cell >= 87)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(__file__), "..", "charsets", "jisx0213", "euc-jis-2004.txt")
    lines = [
        "# EUC-JIS-2004 code sets 1 (two bytes 0xA1-0xFE) and 3 (0x8F and two bytes 0xA1-0xFE)",
        "# to Unicode. One code a line: the EUC bytes in hex, a tab, then the Unicode value:",
        "#   U+XXXX        one character (above U+FFFF for characters outside the BMP)",
        "#   U+XXXX+YYYY   a pair of characters",
        "# Codes that are not listed are unmapped. Code sets 0 (ASCII) and 2 (0x8E and",
        "# half-width katakana) are formulas and are not listed.",
    ]
    for lead in (None, 0x8F):
        for b1 in range(0xA1, 0xFF):
            for b2 in range(0xA1, 0xFF):
                code = (b1 << 8) | b2
                if lead is None:
                    value = RENDERINGS.get(code) or decode(bytes([b1, b2]))
                    name = "0x%04X" % code
                else:
                    if not plane2_in_use(b1 - 0xA0, b2 - 0xA0):
                        continue
                    value = decode(bytes([0x8F, b1, b2]))
                    name = "0x8F%04X" % code
                if value is None:
                    continue
                lines.append("%s\t%s" % (name, "+".join(
                    ("U+%04X" % v) if i == 0 else ("%04X" % v) for i, v in enumerate(value))))
    with open(out, "w", encoding="ascii") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
