"""Driving a member of the family in this process through its C entry points, for the tests
written in Python: one whole conversion of a buffer, as a host does it."""
import ctypes
import json
import os

BHV = {
    "SUBST_INVALID": 0x0002, "ILSEQ_DROP": 0x0100, "ILSEQ_HEX": 0x0200, "ILSEQ_UNHEX": 0x0400,
    "NONID_DROP": 0x0800, "NONID_HEX": 0x1000, "NONID_UNHEX": 0x2000, "TRANSLIT": 0x4000,
}
FAILED = ctypes.c_uint64(-1).value
MORE_INPUT = 0x80000000  # in aux_state: the call's input is followed by more


class Context(ctypes.Structure):
    """The head of a member's context, as common/icv.h lays it out."""
    _fields_ = [("shift_state", ctypes.c_uint32), ("aux_state", ctypes.c_uint32),
                ("bom_done", ctypes.c_uint32), ("little_endian", ctypes.c_uint32),
                ("nonid_count", ctypes.c_uint64), ("behavior", ctypes.c_uint32),
                ("replacement", ctypes.c_uint32), ("query_word", ctypes.c_uint32),
                ("string_mode", ctypes.c_uint32), ("esc_history", ctypes.c_void_p)]


def raw_call(lib, cd, data, room, fill=b"\0", slack=8):
    """One call of _icv_iconv over data (None: the reset call) with `room` bytes of output,
    in a buffer of `fill` bytes `slack` longer: (result, errno or None, bytes consumed,
    bytes written, the whole buffer)."""
    inbuf = ctypes.create_string_buffer(bytes(data or b""), max(len(data or b""), 1))
    outbuf = ctypes.create_string_buffer(fill * (room + slack), room + slack)
    ip = ctypes.c_void_p(ctypes.addressof(inbuf))
    il = ctypes.c_uint64(len(data or b""))
    op = ctypes.c_void_p(ctypes.addressof(outbuf))
    ol = ctypes.c_uint64(room)
    ctypes.set_errno(0)
    if data is None:
        r = lib._icv_iconv(cd, None, None, ctypes.byref(op), ctypes.byref(ol))
    else:
        r = lib._icv_iconv(cd, ctypes.byref(ip), ctypes.byref(il), ctypes.byref(op),
                           ctypes.byref(ol))
    err = ctypes.get_errno() if r == FAILED else None
    return r, err, len(data or b"") - il.value, room - ol.value, outbuf.raw


class Member:
    def __init__(self, directory, name):
        self.name = name
        self.lib = ctypes.CDLL(os.path.join(directory, name + ".so"), use_errno=True)
        self.lib._icv_open_attr.restype = ctypes.c_void_p
        self.lib._icv_open_attr.argtypes = [ctypes.c_int32, ctypes.c_void_p]
        self.lib._icv_close.argtypes = [ctypes.c_void_p]
        self.lib._icv_iconv.restype = ctypes.c_uint64
        p = ctypes.POINTER
        self.lib._icv_iconv.argtypes = [ctypes.c_void_p, p(ctypes.c_void_p), p(ctypes.c_uint64),
                                        p(ctypes.c_void_p), p(ctypes.c_uint64)]

    def convert(self, data, word=0, room_per_byte=24):
        """(output, error or None, bytes consumed, count): one call over data with ample room,
        then the reset call that ends the text."""
        cd = self.lib._icv_open_attr(word, None)
        room = room_per_byte * len(data) + 64
        r, err, consumed, written, raw = raw_call(self.lib, cd, data, room)
        out = raw[:written]
        if err is None or err == 22:  # EINVAL: what is held comes before the cut character
            _, _, _, held, raw = raw_call(self.lib, cd, None, room - written)
            out += raw[:held]
        self.lib._icv_close(cd)
        return out, err, consumed, r


def table():
    """The member table as the build wrote it: one dict a member, with its name, from, to and
    path."""
    with open(os.environ["MZK_MEMBER_TABLE"]) as f:
        return json.load(f)


def forms(encoding, decoders):
    """The Unicode forms that the table's members read the encoding into (decoders) or
    write it from (encoders), in the table's order."""
    if decoders:
        return [m["to"] for m in table() if m["from"] == encoding]
    return [m["from"] for m in table() if m["to"] == encoding]


def encoders(directory, encoding="EUC-JIS-2004"):
    """The Unicode forms that the encoders into the encoding read."""
    return sorted(forms(encoding, decoders=False))


CODECS = {"UTF-8": "utf-8", "UTF-16BE": "utf-16-be", "UTF-16LE": "utf-16-le",
          "UCS-2BE": "utf-16-be", "UTF-32LE": "utf-32-le"}

# Per form: an illegal unit alone, and one cut by the end of the input.
BAD_UNITS = {"UTF-8": {"illegal": b"\xff", "cut": b"\xe4\xba"},
             "UTF-16BE": {"illegal": b"\xdc\x00", "cut": b"\xd8\x00"},
             "UTF-16LE": {"illegal": b"\x00\xdc", "cut": b"\x00\xd8"},
             "UCS-2BE": {"illegal": b"\xdc\x00", "cut": b"\x00"},
             "UTF-32LE": {"illegal": b"\x00\xd8\x00\x00", "cut": b"\x00\x00"}}


def hex_texts(letters, data):
    """The hex texts (IL or NI) of the bytes of data, as the family writes them."""
    return b"".join(b"%s--%02X" % (letters, b) for b in data)


def decode_form(form, data):
    """A str out of one of the members' Unicode forms."""
    return data.decode(CODECS[form], "surrogatepass")


def encode_form(form, text):
    """A str in one of the members' Unicode forms."""
    return text.encode(CODECS[form], "surrogatepass")
