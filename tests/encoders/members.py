"""Driving a member of the family in this process through its C entry points, for the tests
written in Python: one whole conversion of a buffer, as a host does it."""
import ctypes
import os

BHV = {
    "SUBST_INVALID": 0x0002, "ILSEQ_DROP": 0x0100, "ILSEQ_HEX": 0x0200, "ILSEQ_UNHEX": 0x0400,
    "NONID_DROP": 0x0800, "NONID_HEX": 0x1000, "NONID_UNHEX": 0x2000, "TRANSLIT": 0x4000,
}
FAILED = ctypes.c_uint64(-1).value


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
        inbuf = ctypes.create_string_buffer(bytes(data), max(len(data), 1))
        room = room_per_byte * len(data) + 64
        outbuf = ctypes.create_string_buffer(room)
        ip = ctypes.c_void_p(ctypes.addressof(inbuf))
        il = ctypes.c_uint64(len(data))
        op = ctypes.c_void_p(ctypes.addressof(outbuf))
        ol = ctypes.c_uint64(room)
        ctypes.set_errno(0)
        r = self.lib._icv_iconv(cd, ctypes.byref(ip), ctypes.byref(il), ctypes.byref(op),
                                ctypes.byref(ol))
        err = ctypes.get_errno() if r == FAILED else None
        if err is None or err == 22:  # EINVAL: what is held comes before the cut character
            self.lib._icv_iconv(cd, None, None, ctypes.byref(op), ctypes.byref(ol))
        count = r
        self.lib._icv_close(cd)
        return outbuf.raw[:room - ol.value], err, len(data) - il.value, count


def encoders(directory):
    """The Unicode forms that the built encoders into EUC-JIS-2004 read, from their files."""
    suffix = "_TO_EUC-JIS-2004.so"
    return sorted(f[:-len(suffix)] for f in os.listdir(directory) if f.endswith(suffix))


def encode_form(form, text):
    """A str in one of the members' Unicode forms."""
    codec = {"UTF-8": "utf-8", "UTF-16BE": "utf-16-be", "UTF-16LE": "utf-16-le",
             "UCS-2BE": "utf-16-be", "UTF-32LE": "utf-32-le"}[form]
    return text.encode(codec, "surrogatepass")
