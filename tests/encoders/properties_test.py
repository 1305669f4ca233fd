#!/usr/bin/env python3
"""Properties of every encoder into EUC-JIS-2004 and Shift_JIS-2004, over random text in its Unicode form with
pair bases and marks at every place, characters without a code, illegal sequences and hex
texts: converted with little room, called again after every E2BIG (the reset call that
writes a held base too), or split at every point with the first part marked as followed by
more input, it gives the output and the count of one call with ample room.

usage: properties_test.py MEMBER_DIR
"""
import ctypes
import random
import sys
import unittest

from members import BHV, MORE_INPUT, Context, Member, encode_form, encoders, raw_call

DIR = None
E2BIG, EINVAL = 7, 22
WORDS = [0, BHV["ILSEQ_HEX"] | BHV["NONID_HEX"], BHV["SUBST_INVALID"],
         BHV["ILSEQ_DROP"] | BHV["NONID_DROP"], BHV["ILSEQ_UNHEX"] | BHV["NONID_UNHEX"]]


def call(m, cd, data, room):
    """One call over data (None: the reset call) with room bytes of room: (errno or None,
    bytes consumed, output)."""
    _, err, consumed, written, raw = raw_call(m.lib, cd, data, room)
    return err, consumed, raw[:written]


def text(rng, form):
    pieces = ["か", "\u309a", "き", "\u02e9", "\u02e5", "\u00e6", "\u0300", "漢", "A",
              "\u00a5", "\U00020b9f", "ｱ", "IL--41", "NI--8F", "IL--4", "\n"]
    if form == "UCS-2BE":
        pieces.remove("\U00020b9f")
    s = "".join(rng.choice(pieces) for _ in range(rng.randrange(1, 14)))
    data = encode_form(form, s)
    if rng.random() < 0.3:  # something illegal in the form
        bad = {"UTF-8": b"\xe3\x81", "UTF-16BE": b"\xd8\x00", "UTF-16LE": b"\x00\xd8",
               "UCS-2BE": b"\xdc\x00", "UTF-32LE": b"\x00\x00\x11\x00"}[form]
        at = rng.randrange(len(data) + 1)
        data = data[:at] + bad + data[at:]
    return data


def count_of(cd):
    return ctypes.cast(cd, ctypes.POINTER(Context)).contents.nonid_count


def with_reset(m, cd, err, out, room):
    """The output with what the reset call writes (a held base) where the text ended well or
    cut, again after every E2BIG; a decoder's reset call writes nothing."""
    if err in (None, EINVAL):
        while True:
            ferr, _, o = call(m, cd, None, room)
            out += o
            if ferr != E2BIG:
                break
            room += 1
    return out


def in_one_call(m, word, data, aux=0):
    """(output, errno, count) of one call with ample room and the reset call."""
    cd = m.lib._icv_open_attr(word, None)
    ctypes.cast(cd, ctypes.POINTER(Context)).contents.aux_state |= aux
    err, _, out = call(m, cd, data, 32 * len(data) + 64)
    out = with_reset(m, cd, err, out, 64)
    count = count_of(cd)
    m.lib._icv_close(cd)
    return out, err, count


def with_little_room(m, word, data, room):
    """(output, errno, count) of calls with `room` bytes of room, again after every E2BIG."""
    cd = m.lib._icv_open_attr(word, None)
    pos, out, r = 0, b"", room
    while True:
        err, used, o = call(m, cd, data[pos:], r)
        pos, out = pos + used, out + o
        if err != E2BIG:
            break
        if used == 0 and not o:
            r += 8
    out = with_reset(m, cd, err, out, r)
    count = count_of(cd)
    m.lib._icv_close(cd)
    return out, err, count


def split_at(m, word, data, k):
    """(output, errno) of data cut at k, the first part marked as followed by more input; None
    where the first part fails otherwise."""
    cd = m.lib._icv_open_attr(word, None)
    ctx = ctypes.cast(cd, ctypes.POINTER(Context)).contents
    ctx.aux_state |= MORE_INPUT
    big = 32 * len(data) + 64
    err, used, out = call(m, cd, data[:k], big)
    ctx.aux_state &= ~MORE_INPUT
    result = None
    if err in (None, EINVAL):
        err, _, o = call(m, cd, data[used:], big)
        result = (with_reset(m, cd, err, out + o, big), err)
    m.lib._icv_close(cd)
    return result


def check_properties(test, m, word, data, what):
    """Little room and every split give the output and the count of one call."""
    whole, werr, wcount = in_one_call(m, word, data)
    for room in (1, 2, 3, 7):
        out, err, count = with_little_room(m, word, data, room)
        test.assertEqual((out, err), (whole, werr), (what, room))
        if not word & BHV["NONID_HEX"]:  # that policy counts before it writes
            test.assertEqual(count, wcount, (what, room))
    for k in range(len(data) + 1):
        r = split_at(m, word, data, k)
        if r is not None:
            test.assertEqual(r, (whole, werr), (what, k))
    return whole, werr


class Properties(unittest.TestCase):
    def test_little_room_and_splits(self):
        rng = random.Random(12)
        checked = 0
        for form, encoding in [(f, e) for e in ("EUC-JIS-2004", "SHIFT_JIS-2004")
                               for f in encoders(DIR, e)]:
            m = Member(DIR, form + "_TO_" + encoding)
            for _ in range(150):
                data = text(rng, form)
                for word in WORDS:
                    check_properties(self, m, word, data, (form, encoding, word, data))
                    checked += 1
        print("%d texts and words, at 4 rooms and every split" % checked, file=sys.stderr)


if __name__ == "__main__":
    DIR = sys.argv.pop(1)
    unittest.main(verbosity=2)
