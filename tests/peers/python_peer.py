"""Decodes inputs with one of Python's built-in codecs (euc_jis_2004, iso2022_jp_2004) for
peers_test, and encodes what it decoded in the output form asked for.

Usage: python_peer.py strict|ignore CODEC FORM INPUT OUTPUT
FORM is a codec name of Python's (utf-8, utf-16-be, utf-16-le, utf-32-le).

INPUT holds records of a little-endian u32 length and that many bytes. OUTPUT gets one
record per input: u8 stop (0 none, 1 illegal, 2 incomplete), u32 offset of the stop (the
length when none), u32 n and the n bytes of the text decoded before the stop, encoded in
FORM. Numbers are little-endian.
"""
import struct
import sys

REASONS = {"illegal multibyte sequence": 1, "incomplete multibyte sequence": 2}


def main():
    mode, codec, form, src, dst = sys.argv[1:6]
    with open(src, "rb") as f:
        data = f.read()
    out = bytearray()
    pos = 0
    while pos < len(data):
        (n,) = struct.unpack_from("<I", data, pos)
        seq = data[pos + 4:pos + 4 + n]
        pos += 4 + n
        stop, at = 0, n
        if mode == "strict":
            try:
                text = seq.decode(codec)
            except UnicodeDecodeError as e:
                stop, at = REASONS[e.reason], e.start
                text = seq[:e.start].decode(codec)
        elif mode == "ignore":
            text = seq.decode(codec, "ignore")
        else:
            raise SystemExit("unknown mode " + mode)
        encoded = text.encode(form)
        out += struct.pack("<BII", stop, at, len(encoded))
        out += encoded
    with open(dst, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
