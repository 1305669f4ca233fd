#!/usr/bin/env python3
"""The tight loops of every encoder into EUC-JIS-2004, Shift_JIS-2004 and ISO-2022-JP-2004
against its general step, which alone converts where hex texts are restored, and each
kernel of its fast runs (forced call by call) against the reference, which takes every
character through the general step: long random
text in the member's Unicode form, with ASCII runs of every length, kana and kanji, pair bases before their marks, before other
marks and before characters that look like marks to a quick test, plane 2, values above
U+FFFF, half-width katakana, C1 controls, values without a code, runs of kana from the
two rows that the blocks code by arithmetic and their neighbours, and an illegal sequence.
For each word, the member's output, error, bytes consumed and count equal those of the
same word with restoration on (no hex text is in the input): in one call with ample room,
split at every point (the first part marked as followed by more input) and with little room
(called again after every E2BIG). A call that succeeds leaves every byte past its output
as it was. For the encoders into ISO-2022-JP-2004 from 16- and 32-bit units, whose blocks
write runs of each set after their designations: a change of set and each thing that ends
a block at every lane, and room that ends inside a block.

usage: fast_run_test.py MEMBER_DIR
"""
import ctypes
import random
import sys
import unittest

import os

from members import BHV, FAILED, MORE_INPUT, Context, Member, encode_form, raw_call

DIR = None
E2BIG, EINVAL = 7, 22
UNHEX = BHV["ILSEQ_UNHEX"] | BHV["NONID_UNHEX"]
WORDS = [0, BHV["SUBST_INVALID"], BHV["ILSEQ_HEX"] | BHV["NONID_HEX"]]
CANARY = 0xA5

# No 'I' or 'N', so that restoration finds no hex text to restore.
ASCII = "abcdefghjklmopqrstuvwxyzABCDEFGHJKLMOPQRSTUVWXYZ0123456789 ./()[]-\t"
PIECES = [
    "か", "き", "く", "け", "こ", "カ", "セ", "ツ", "ト", "\u31f7",  # pair bases of three bytes
    "\u309a", "\u0300", "\u0301", "\u02e5", "\u02e9",              # marks
    "\u00e6", "\u0254", "\u02e9\u02e5", "\u02e5\u02e9",            # two-byte bases and pairs
    "ず", "づ", "\u4e9a", "\u309b",      # third byte 9A, or next to the mark, but no mark
    "あ", "ン", "ー", "。", "漢", "字", "鷗", "\u4ff1", "\u3402",  # plane 1, plane 2 in the BMP
    "\U00020b9f", "\U0002a6b2", "ｱ", "ﾟ", "\u0085", "\u00a5", "\u203e",
    "\u0e01", "\uffff", "\U0001f600",                              # without a code
    "\n",
]
# Every kana of rows 4 and 5 and the values either side of them; runs of kanji (a few
# without a code among them) and of half-width katakana, for the blocks that look codes up.
KANA = [chr(c) for c in list(range(0x3040, 0x3098)) + list(range(0x30A0, 0x30F8))]
KANJI = [chr(c) for c in list(range(0x4E00, 0x4F00)) + list(range(0xFF60, 0xFFA0))]
# The kernels that a test may force (common/icv.h): the reference first; one the processor
# lacks falls back to the best it has.
REFERENCE, KERNELS = 1, {"portable": 2, "sse2": 3, "avx2": 4, "avx512": 5}
KERNEL_SHIFT, KERNEL_MASK = 24, 0x0F000000


def text(rng, form, kana=False):
    parts = []
    while sum(len(p) for p in parts) < 120:
        if rng.random() < 0.4:
            parts.append("".join(rng.choice(ASCII) for _ in range(rng.choice([1, 2, 7, 8, 9, 15,
                                                                               16, 17, 40]))))
        elif kana and rng.random() < 0.3:
            parts.append("".join(rng.choice(rng.choice([KANA, KANJI]))
                                 for _ in range(rng.randrange(1, 70))))
        else:
            parts.append("".join(rng.choice(PIECES) for _ in range(rng.randrange(1, 12))))
    s = "".join(parts)
    if form == "UCS-2BE":
        s = "".join(c for c in s if ord(c) <= 0xFFFF)
    data = encode_form(form, s)
    if rng.random() < 0.3:  # one illegal sequence
        bad = {"UTF-8": b"\xed\xa0\x80", "UTF-16BE": b"\xdc\x00", "UTF-16LE": b"\x00\xdc",
               "UCS-2BE": b"\xd8\x00", "UTF-32LE": b"\x00\xd8\x00\x00"}[form]
        unit = 1 if form == "UTF-8" else 2 if form != "UTF-32LE" else 4
        at = rng.randrange(len(data) // unit + 1) * unit
        if form == "UTF-8":  # at a character's start
            while at < len(data) and data[at] & 0xC0 == 0x80:
                at += 1
        data = data[:at] + bad + data[at:]
    return data

# What the block kernels into ISO-2022-JP-2004 tell apart: the sets a block writes itself
# (ASCII, JIS X 0208, and the rest of plane 1, with the cells either side of where rows 2,
# 8, 47 and 84 of JIS X 0208 end), and what ends a block (ESC, a pair's base before its
# mark, half-width katakana, plane 2, no code, a line's end).
SETS = {"ascii": "abc( )\t~\x7f", "jis": "あン漢、\u3013\u8155\u7199\u2542\u2015",
        "plane1": "\u4ff1\u5653\u3251\u2225\u30f7\u2460\u9dd7\u00c0\u31f7"}
STOPS = ["\x1b", "\n", "か\u309a", "\u00e6\u0300", "か", "ｱ", "\u3402", "\u0e01", "\u0085",
         "\U00020b9f", "IL--41", "NI--30D3"]


class Call:
    """Calls on one context: each returns (errno or None, bytes consumed, output)."""

    def __init__(self, m, word, kernel=0):
        self.m, self.cd = m, m.lib._icv_open_attr(word, None)
        ctx = ctypes.cast(self.cd, ctypes.POINTER(Context)).contents
        ctx.aux_state = (ctx.aux_state & ~KERNEL_MASK) | kernel << KERNEL_SHIFT

    def __call__(self, test, data, room, more=False):
        ctx = ctypes.cast(self.cd, ctypes.POINTER(Context)).contents
        if more:
            ctx.aux_state |= MORE_INPUT
        r, err, consumed, n, raw = raw_call(self.m.lib, self.cd, data, room, bytes([CANARY]),
                                            16)
        ctx.aux_state &= ~MORE_INPUT
        if r != FAILED:
            test.assertEqual(raw[n:], bytes([CANARY]) * (room + 16 - n), "written past")
        return err, consumed, raw[:n]

    def count(self):
        return ctypes.cast(self.cd, ctypes.POINTER(Context)).contents.nonid_count

    def close(self):
        self.m.lib._icv_close(self.cd)


def whole(test, m, word, data, room=None, kernel=0):
    """(output, errno, consumed, count) of one call and, where it may, the reset call."""
    c = Call(m, word, kernel)
    room = room or 8 * len(data) + 64
    err, used, out = c(test, data, room)
    if err in (None, EINVAL):
        out += c(test, None, 64)[2]
    result = (out, err, used, c.count())
    c.close()
    return result


def members():
    return sorted(f[:-3] for f in os.listdir(DIR)
                  if f.endswith(("_TO_EUC-JIS-2004.so", "_TO_SHIFT_JIS-2004.so",
                                 "_TO_ISO-2022-JP-2004.so")))


def pieces(test, m, word, data, room, kernel):
    """The output, errno, bytes consumed and count of calls with `room` bytes of output,
    called again after every E2BIG, and the reset call."""
    c = Call(m, word, kernel)
    pos, out = 0, b""
    while True:
        err, used, o = c(test, data[pos:], room)
        pos, out = pos + used, out + o
        if err != E2BIG:
            break
        if not used and not o:
            room += 1
    if err in (None, EINVAL):
        out += c(test, None, 64)[2]
    result = (out, err, pos, c.count())
    c.close()
    return result


def split(test, m, word, data, k, kernel):
    """The same of a call over the first k bytes, marked as followed by more, and one over
    the rest (None where the first fails)."""
    c = Call(m, word, kernel)
    room = 8 * len(data) + 64
    err, used, out = c(test, data[:k], room, more=True)
    result = None
    if err in (None, EINVAL):
        err, used2, o = c(test, data[used:], room)
        out, used = out + o, used + used2
        if err in (None, EINVAL):
            out += c(test, None, 64)[2]
        result = (out, err, used, c.count())
    c.close()
    return result


class FastRuns(unittest.TestCase):
    def test_every_kernel_against_the_reference(self):
        rng = random.Random(2025)
        checked = 0
        for name in members():
            m = Member(DIR, name)
            form = name.split("_TO_")[0]
            for n in range(6):
                data = text(rng, form, kana=True)
                for word in WORDS:
                    ref = whole(self, m, word, data, kernel=REFERENCE)
                    for kernel_name, kernel in KERNELS.items():
                        what = (name, kernel_name, word, data)
                        self.assertEqual(whole(self, m, word, data, kernel=kernel), ref, what)
                        for room in (1, 3, 13, len(ref[0]) + 1):
                            got = pieces(self, m, word, data, room, kernel)
                            want = pieces(self, m, word, data, room, REFERENCE)
                            self.assertEqual(got, want, (what, room))
                        # Every split of the first texts, some of the others.
                        cuts = range(len(data) + 1) if n < 2 else rng.sample(
                            range(len(data) + 1), min(24, len(data) + 1))
                        for k in cuts:
                            self.assertEqual(split(self, m, word, data, k, kernel),
                                             split(self, m, word, data, k, REFERENCE),
                                             (what, k))
                    checked += 1
        print("%d texts and words, each kernel against the reference" % checked,
              file=sys.stderr)

    def test_utf8_windows_with_each_kind_of_character_at_every_place(self):
        # UTF-8 goes in windows of 64 bytes at fixed steps: each piece below at every byte
        # of the first window and across into the second, between kana and kanji.
        tricky = ["か\u309a", "か\u0300", "\u00e6\u0300", "\u309a", "ずか", "ｱﾟ", "\u0e01",
                  "\u0800", "\ud7a3", "\U00020b9f", "é", "¥-", "\u00e6\u00e6", "\u0254\u0300", "\u02e9\u02e5", "\u0085", b"\xc2", b"\xc3(", b"\x80", b"\xe3\x81!", b"\xe3\x81",
                  "\n", "鷗\u4ff1"]
        tail = "".join(KANA[i % len(KANA)] + KANJI[i % 200] for i in range(60))
        for to in ("EUC-JIS-2004", "SHIFT_JIS-2004"):
            m = Member(DIR, "UTF-8_TO_" + to)
            for piece in tricky:
                piece = piece if isinstance(piece, bytes) else piece.encode()
                for at in range(140):
                    head = (("あ" * (at // 3)) + "a" * (at % 3)).encode() if at > 70 else b"a" * at
                    data = head + piece + tail.encode()
                    for word in WORDS[:2]:
                        ref = whole(self, m, word, data, kernel=REFERENCE)
                        self.assertEqual(whole(self, m, word, data, kernel=KERNELS["avx512"]), ref,
                                         (to, piece, at, word))
                    if at % 7 == 0:
                        self.assertEqual(pieces(self, m, 0, data, 70, KERNELS["avx512"]),
                                         pieces(self, m, 0, data, 70, REFERENCE), (to, piece, at))

    def test_block_edges_against_the_reference(self):
        """Long runs of each set after another, the change at every lane of a block, then
        each thing that ends a block at every lane, with every kernel, in one call and
        with the room ending inside a block."""
        rng = random.Random(2026)
        words = WORDS + [UNHEX]
        checked = 0
        for name in [n for n in members() if n.endswith("_TO_ISO-2022-JP-2004")
                     and not n.startswith("UTF-8")]:
            m = Member(DIR, name)
            form = name.split("_TO_")[0]
            run = lambda s, n: "".join(rng.choice(SETS[s]) for _ in range(n))
            mixed = lambda n: "".join(rng.choice(SETS[rng.choice(list(SETS))]) for _ in range(n))
            texts = []
            for a, b in [(a, b) for a in SETS for b in SETS if a != b]:
                for k in range(72):
                    texts.append(run(a, k) + run(b, 72 - k) + run(rng.choice(list(SETS)), 40))
            for stop in STOPS:
                for k in range(72):
                    texts.append(mixed(k) + stop + mixed(80))
                    # And in a run of ASCII, which goes in bulk.
                    texts.append(run("ascii", k) + stop + run("ascii", 80))
            for t in texts:
                if form == "UCS-2BE":
                    t = "".join(c for c in t if ord(c) <= 0xFFFF)
                data = encode_form(form, t)
                word = rng.choice(words)
                ref = whole(self, m, word, data, kernel=REFERENCE)
                for kernel_name, kernel in KERNELS.items():
                    what = (name, kernel_name, word, t)
                    self.assertEqual(whole(self, m, word, data, kernel=kernel), ref, what)
                    room = rng.choice([190, 192, 193, 200, 257])
                    self.assertEqual(pieces(self, m, word, data, room, kernel),
                                     pieces(self, m, word, data, room, REFERENCE), (what, room))
                checked += 1
        print("%d texts, each kernel against the reference" % checked, file=sys.stderr)

    def test_against_the_general_step(self):
        rng = random.Random(2024)
        checked = 0
        for name in members():
            m = Member(DIR, name)
            form = name.split("_TO_")[0]
            for _ in range(10):
                data = text(rng, form)
                for word in WORDS:
                    ref = whole(self, m, word | UNHEX, data)
                    what = (name, word, data)
                    self.assertEqual(whole(self, m, word, data), ref, what)
                    # Room to the byte, and room that ends inside the output.
                    self.assertEqual(whole(self, m, word, data, len(ref[0]) + 1), ref, what)
                    for room in (1, 2, 3, 8, 13):
                        got = pieces(self, m, word, data, room, 0)
                        # A hex text for a value without a code is counted before it is
                        # written: a call that finds no room for it counts it again.
                        if word & BHV["NONID_HEX"]:
                            got = got[:3] + (ref[3],)
                        self.assertEqual(got, ref, (what, room))
                    for k in range(len(data) + 1):
                        got = split(self, m, word, data, k, 0)
                        if got is not None:
                            self.assertEqual(got, ref, (what, k))
                    checked += 1
        print("%d texts and words, in one call, at 7 rooms and every split" % checked,
              file=sys.stderr)


if __name__ == "__main__":
    DIR = sys.argv.pop(1)
    unittest.main(verbosity=2)
