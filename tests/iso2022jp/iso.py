"""Driving the ISO-2022-JP-2004 members and their peers from Python: a member's conversion
as one call or as a stream of blocks, through its C entry points, and the two peers, the C
library's ISO-2022-JP-3 and Python's iso2022_jp_2004 codec."""
import ctypes
import ctypes.util
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "encoders"))
from members import (BAD_UNITS, BHV, FAILED, MORE_INPUT, Context, Member,  # noqa: E402,F401
                     decode_form, encode_form, forms, hex_texts, raw_call)

E2BIG, EINVAL, EILSEQ = 7, 22, 84
ESC = b"\x1b"
DESIGNATIONS = {"ASCII": ESC + b"(B", "ROMAN": ESC + b"(J", "KATAKANA": ESC + b"(I",
                "X0208": ESC + b"$B", "X0208-1978": ESC + b"$@", "P1": ESC + b"$(Q",
                "P1-2000": ESC + b"$(O", "P2": ESC + b"$(P"}


class Conversion:
    """One open context of a member, driven call by call."""

    def __init__(self, member, word=0):
        self.lib = member.lib
        self.cd = self.lib._icv_open_attr(word, None)
        self.ctx = ctypes.cast(self.cd, ctypes.POINTER(Context)).contents

    def close(self):
        self.lib._icv_close(self.cd)

    def raw_call(self, data, room, more=False, fill=b"\0"):
        """One call with `room` bytes of output, in a buffer of `fill` bytes 8 longer:
        (result, errno or None, bytes consumed, bytes written, the whole buffer)."""
        self.ctx.aux_state = (self.ctx.aux_state | MORE_INPUT) if more else \
            (self.ctx.aux_state & ~MORE_INPUT & 0xFFFFFFFF)
        res = raw_call(self.lib, self.cd, data, room, fill)
        self.ctx.aux_state &= ~MORE_INPUT & 0xFFFFFFFF
        return res

    def call(self, data, room, more=False):
        """(output, bytes consumed, errno or None) of one call with `room` bytes of output."""
        _, err, consumed, written, raw = self.raw_call(data, room, more)
        return raw[:written], consumed, err

    def reset(self, room):
        """(output, errno or None) of the reset call with `room` bytes of output."""
        _, err, _, written, raw = raw_call(self.lib, self.cd, None, room)
        return raw[:written], err


def whole(member, data, word=0, room_per_byte=None):
    """(output, errno or None, bytes consumed): one call with ample room, then the reset call
    (also after EINVAL: what is held comes before the cut character)."""
    if room_per_byte is None:
        # A decoder's hex texts in UTF-32 of each byte, with those of the designation in the
        # history that an ESC which designates nothing names again.
        room_per_byte = 24 * 9 if member.name.startswith("ISO-2022-JP-2004_TO_") else 24
    out, err, used, _ = member.convert(data, word, room_per_byte)
    return out, err, used


def streamed(member, data, word, cuts):
    """As whole(), with the input given in blocks that end at the offsets in cuts, as the
    command's streamer gives it: every call but the last marked as followed by more input,
    and a tail that such a call gives back with EINVAL kept for the next block."""
    conv = Conversion(member, word)
    out, pending, taken, err = b"", b"", 0, None
    bounds = sorted(set(c for c in cuts if 0 < c < len(data))) + [len(data)]
    start = 0
    for i, b in enumerate(bounds):
        pending += data[start:b]
        start = b
        last = i == len(bounds) - 1
        while pending:
            # Room for a hex text in UTF-32 of every byte, and of the history's designation.
            o, used, err = conv.call(pending, 24 * (len(pending) + 10) + 64, more=not last)
            out += o
            pending = pending[used:]
            taken += used
            if err is None:
                continue
            if err == EINVAL and not last:
                err = None
                break
            break
        if err is not None:
            break
    if err is None or err == EINVAL:
        o, rerr = conv.reset(64)
        out += o
        assert rerr is None
    conv.close()
    return out, err, taken


def retried(member, data, word, room):
    """As whole(), with every call given `room` bytes of output, E2BIG retried with the rest
    of the input; a call that could write nothing is given twice the room, as the command's
    streamer does. The reset call too."""
    conv = Conversion(member, word)
    out, rest, taken, err, r = b"", bytes(data), 0, None, room
    while rest:
        o, used, err = conv.call(rest, r)
        out += o
        rest = rest[used:]
        taken += used
        if err == E2BIG:
            r = r * 2 if not o and not used else room
            err = None
            continue
        if err is not None:
            break
    if err is None or err == EINVAL:
        r = room
        while True:
            o, rerr = conv.reset(r)
            out += o
            if rerr != E2BIG:
                break
            self_check = not o
            assert self_check, "the reset call wrote part of what it holds"
            r *= 2
    conv.close()
    return out, err, taken


# The C library with its iconv(3) declared, for the peer and for tests that drive iconv(3).
LIBC = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
LIBC.iconv_open.restype = ctypes.c_void_p
LIBC.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
LIBC.iconv.restype = ctypes.c_size_t
LIBC.iconv.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_void_p),
                        ctypes.POINTER(ctypes.c_size_t), ctypes.POINTER(ctypes.c_void_p),
                        ctypes.POINTER(ctypes.c_size_t)]
LIBC.iconv_close.argtypes = [ctypes.c_void_p]


class Clib:
    """The C library's iconv between two of its names, one whole text a call."""

    def __init__(self, to, frm):
        self.cd = LIBC.iconv_open(to.encode(), frm.encode())
        assert self.cd != ctypes.c_void_p(-1).value

    def __call__(self, data):
        """The output, or None where the C library refuses the input."""
        inb = ctypes.create_string_buffer(bytes(data), max(len(data), 1))
        room = 8 * len(data) + 64
        out = ctypes.create_string_buffer(room)
        ip, il = ctypes.c_void_p(ctypes.addressof(inb)), ctypes.c_size_t(len(data))
        op, ol = ctypes.c_void_p(ctypes.addressof(out)), ctypes.c_size_t(room)
        ok = LIBC.iconv(self.cd, ctypes.byref(ip), ctypes.byref(il), ctypes.byref(op),
                         ctypes.byref(ol)) != ctypes.c_size_t(-1).value
        ok = LIBC.iconv(self.cd, None, None, ctypes.byref(op), ctypes.byref(ol)) != \
            ctypes.c_size_t(-1).value and ok
        return out.raw[:room - ol.value] if ok else None


def python_decode(data):
    try:
        return data.decode("iso2022_jp_2004")
    except UnicodeError:
        return None


def python_encode(text):
    try:
        return text.encode("iso2022_jp_2004")
    except UnicodeError:
        return None
