#!/usr/bin/env python3
"""The ISO-2022-JP-2004 decoders' runs against the same decoders forced to the reference
kernel, one character at a time through the writer, call for call, with each of their kernels: over random text with long runs in
every set and every kind of character at their edges, every behaviour word and output,
input cut at every position (more input to follow or not, then the rest) and output room
ending at every position, each call gives the same result, errno, cursors, output, count
and set in force, and leaves the bytes past the output pointer as they were.

usage: runs_test.py MEMBER_DIR
"""
import random
import sys
import unittest

from iso import BHV, Conversion, Member, forms

MEMBER_DIR = None
KERNEL_SHIFT, REFERENCE = 24, 1  # ICV_AUX_KERNEL_SHIFT, ICV_AUX_KERNEL_CHARS
# The process's own kernel (SSE2 where the build has it) and the portable runs
# (ICV_AUX_KERNEL_PORTABLE); the decoders have no other.
KERNELS = [0, 2]
FORMS = forms("ISO-2022-JP-2004", decoders=True)
WORDS = [0, BHV["ILSEQ_HEX"] | BHV["NONID_HEX"], BHV["SUBST_INVALID"],
         BHV["ILSEQ_DROP"] | BHV["NONID_DROP"],
         BHV["ILSEQ_UNHEX"] | BHV["NONID_UNHEX"] | BHV["ILSEQ_HEX"]]
SENTINEL = 0xA5

ESC = b"\x1b"
SETS = [ESC + b"(B", ESC + b"$B", ESC + b"$(Q", ESC + b"$(P", ESC + b"(J", ESC + b"(I",
        ESC + b"$@", ESC + b"$(O", ESC + b"&@" + ESC + b"$B"]
# Two-byte codes worth meeting in a run: pairs (1-4-87, 1-11-36, 1-11-69), code points above
# U+FFFF in plane 1 (1-14-2, 1-15-94) and plane 2 (2-1-1, 2-94-86), beyond JIS X 0208 in
# plane 1 (1-2-16, 1-9-60), unmapped, and JIS X 0208's last (1-84-6).
CODES = [b"$w", b"+D", b"+e", b".\"", b"/~", b"!!", b"~v", b"\"0", b")\\", b"~~", b"tF"]


def run_of(rng, set_):
    """Bytes of a run in the set: mostly what it holds, now and then something else."""
    parts = []
    for _ in range(rng.randrange(1, 40)):
        x = rng.random()
        if x < 0.04:
            parts.append(rng.choice([b"\n", b" ", b"\x00", b"\x7f", bytes([rng.randrange(0x80, 0x100)]),
                                     ESC, ESC + b"$(", ESC + b"(Z", b"IL--1B", b"NI--A4"]))
        elif set_ in (b"(B", b"(J", b"(I"):
            parts.append(bytes([rng.randrange(0x21, 0x7F)]))
        elif x < 0.15:
            parts.append(rng.choice(CODES))
        elif x < 0.5 and set_ != b"$(P":
            parts.append(bytes([rng.randrange(0x30, 0x50), rng.randrange(0x21, 0x7F)]))
        elif x < 0.6:
            parts.append(bytes([rng.choice([0x24, 0x25]), rng.randrange(0x21, 0x78)]))
        else:
            parts.append(bytes([rng.randrange(0x21, 0x7F), rng.randrange(0x21, 0x7F)]))
    return b"".join(parts)


def text(rng):
    parts = []
    for _ in range(rng.randrange(1, 6)):
        designation = rng.choice(SETS)
        parts += [designation, run_of(rng, designation[-2:] if designation[1:2] != b"&"
                                      else b"$B")]
    if rng.random() < 0.3:
        parts.append(rng.choice([ESC, ESC + b"$", b"$", b"I"]))  # cut at the end
    return b"".join(parts)


class Conv(Conversion):
    def call(self, data, room, more):
        """All that one call shows: result, errno, bytes consumed, the whole output buffer,
        the set in force and the count."""
        r, err, consumed, written, raw = self.raw_call(data, room, more, bytes([SENTINEL]))
        return (r, err, consumed, written, raw, self.ctx.shift_state, self.ctx.nonid_count)


def calls(member, word, data, plan, kernel=0):
    """The calls of a plan, each (input bytes from where the last stopped, room, more)."""
    conv = Conv(member, word)
    conv.ctx.aux_state |= kernel << KERNEL_SHIFT
    seen, at = [], 0
    for length, room, more in plan:
        res = conv.call(data[at:at + length], room, more)
        seen.append(res)
        at += res[2]
    conv.close()
    return seen


class Runs(unittest.TestCase):
    def test_runs_match_the_character_loop(self):
        rng = random.Random(2004)
        for form in FORMS:
            name = "ISO-2022-JP-2004_TO_" + form
            member = Member(MEMBER_DIR, name)
            for n in range(40):
                data, word = text(rng), WORDS[n % len(WORDS)]
                ample = 24 * (len(data) + 10) + 64  # hex texts in UTF-32, the history's too
                plans = [[(len(data), ample, False)]]
                for k in range(len(data) + 1):
                    plans.append([(k, ample, True), (len(data), ample, False)])
                    plans.append([(k, ample, False)])
                written = calls(member, word, data, plans[0])[0][3]
                for room in range(written + 2):
                    plans.append([(len(data), room, False), (len(data), ample, False)])
                with self.subTest(form=form, data=data, word=word):
                    for plan in plans:
                        want = calls(member, word, data, plan, REFERENCE)
                        for kernel in KERNELS:
                            self.assertEqual(calls(member, word, data, plan, kernel), want,
                                             (kernel, plan))


if __name__ == "__main__":
    MEMBER_DIR = sys.argv[1]
    unittest.main(argv=sys.argv[:1] + sys.argv[2:])
