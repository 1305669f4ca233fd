"""What the Python package's tests know of each charset: every code that it can spell, its
name for the command, and Python's own codec of it."""
import os

import mzk_iconv

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ESC = b"\x1b"


def euc_codes():
    """Every code that EUC-JIS-2004 can spell, set by set."""
    codes = [bytes([b]) for b in range(0x80) if b != 0x0A]
    codes += [bytes([b]) for b in range(0x80, 0xA0) if b not in (0x8E, 0x8F)]
    codes += [bytes([0x8E, b]) for b in range(0xA1, 0xE0)]
    codes += [bytes([a, b]) for a in range(0xA1, 0xFF) for b in range(0xA1, 0xFF)]
    codes += [bytes([0x8F, a, b]) for a in range(0xA1, 0xFF) for b in range(0xA1, 0xFF)]
    return codes


def sjis_codes():
    codes = [bytes([b]) for b in range(0x80) if b != 0x0A]
    codes += [bytes([b]) for b in range(0xA1, 0xE0)]
    trails = [b for b in range(0x40, 0xFD) if b != 0x7F]
    codes += [bytes([a, b]) for a in list(range(0x81, 0xA0)) + list(range(0xE0, 0xFD))
              for b in trails]
    return codes


def iso_codes():
    """Every code of every set, each in its set from the start of its line, which ends in
    ASCII (as the writer ends every line)."""
    back = ESC + b"(B"
    codes = [bytes([b]) for b in range(0x80) if b not in (0x0A, 0x0E, 0x0F, 0x1B)]
    codes += [ESC + b"(J" + bytes([b]) + back for b in range(0x21, 0x7F)]
    codes += [ESC + b"(I" + bytes([b]) + back for b in range(0x21, 0x60)]
    for designation in (b"$B", b"$(Q", b"$(P"):
        codes += [ESC + designation + bytes([a, b]) + back
                  for a in range(0x21, 0x7F) for b in range(0x21, 0x7F)]
    return codes


# Per codec: the charset's name for the command, its codes, and Python's own codec.
CHARSETS = {
    "mzk-euc-jis-2004": ("EUC-JIS-2004", euc_codes, "euc_jis_2004"),
    "mzk-shift-jis-2004": ("SHIFT_JIS-2004", sjis_codes, "shift_jis_2004"),
    "mzk-iso-2022-jp-2004": ("ISO-2022-JP-2004", iso_codes, "iso2022_jp_2004"),
}


def registered():
    """The codecs that the package registered, of those known here."""
    return [name for name in mzk_iconv.codec_names() if name in CHARSETS]

