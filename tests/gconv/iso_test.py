#!/usr/bin/env python3
"""MZK-ISO-2022-JP-2004 under iconv(3) and iconv(1), through the converter directory that
GCONV_PATH names, against the C library's own ISO-2022-JP-3: every code of every set both
ways, the sample there and back, the shift state across calls split at every byte, and the
reset call (ESC ( B when the output stands elsewhere, E2BIG with nothing lost when it does
not fit, the initial state after a reset without output).

usage: iso_test.py --gconv-dir DIR --mapping euc-jis-2004.txt SAMPLE [unittest options]
"""
import argparse
import collections
import ctypes
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "iso2022jp"))
from iso import DESIGNATIONS, LIBC as libc  # noqa: E402

ARGS = None
OURS, PEER = "MZK-ISO-2022-JP-2004", "ISO-2022-JP-3"
E2BIG, EINVAL, EILSEQ = 7, 22, 84
FAILED = ctypes.c_size_t(-1).value

Call = collections.namedtuple("Call", "result error consumed output")


class Descriptor:
    """One iconv(3) descriptor, driven call by call."""

    def __init__(self, to, frm):
        self.cd = libc.iconv_open(to.encode(), frm.encode())
        assert self.cd != ctypes.c_void_p(-1).value, (to, frm)

    def close(self):
        libc.iconv_close(self.cd)

    def call(self, data, room=None):
        """One call with `room` bytes of output (ample by default)."""
        room = 8 * len(data) + 64 if room is None else room
        inb = ctypes.create_string_buffer(bytes(data), max(len(data), 1))
        out = ctypes.create_string_buffer(max(room, 1))
        ip, il = ctypes.c_void_p(ctypes.addressof(inb)), ctypes.c_size_t(len(data))
        op, ol = ctypes.c_void_p(ctypes.addressof(out)), ctypes.c_size_t(room)
        ctypes.set_errno(0)
        r = libc.iconv(self.cd, ctypes.byref(ip), ctypes.byref(il), ctypes.byref(op),
                       ctypes.byref(ol))
        err = ctypes.get_errno() if r == FAILED else 0
        return Call(-1 if r == FAILED else r, err, len(data) - il.value,
                    out.raw[:room - ol.value])

    def reset(self, room=None):
        """The reset call: with `room` bytes of output, or none at all (None)."""
        ctypes.set_errno(0)
        if room is None:
            r = libc.iconv(self.cd, None, None, None, None)
            return Call(-1 if r == FAILED else r, ctypes.get_errno() if r == FAILED else 0, 0, b"")
        out = ctypes.create_string_buffer(max(room, 1))
        op, ol = ctypes.c_void_p(ctypes.addressof(out)), ctypes.c_size_t(room)
        r = libc.iconv(self.cd, None, None, ctypes.byref(op), ctypes.byref(ol))
        err = ctypes.get_errno() if r == FAILED else 0
        return Call(-1 if r == FAILED else r, err, 0, out.raw[:room - ol.value])

    def whole(self, data):
        """The output of one call and the reset call, or None where the call fails."""
        c = self.call(data)
        tail = self.reset(64)
        return c.output + tail.output if c.error == 0 and tail.error == 0 else None


def iconv1(args, data):
    env = dict(os.environ, LC_ALL="C")
    if ARGS.preload:
        env["LD_PRELOAD"] = ARGS.preload
        env["ASAN_OPTIONS"] = "detect_leaks=0"
    p = subprocess.run(["iconv"] + args, input=data, capture_output=True, env=env, timeout=120)
    return p.returncode, p.stdout, p.stderr.decode(errors="replace")


def ends_in_ascii(encoded):
    """Whether every line, and the text, end in ASCII: the last designation before each
    newline and before the end is ESC ( B."""
    sets = [m.group(0) for m in re.finditer(rb"\x1b(\$\(.|\$.|\(.)|\n", encoded)]
    current = b"\x1b(B"
    for s in sets + [b"\n"]:
        if s == b"\n":
            if current != b"\x1b(B":
                return False
        else:
            current = s
    return True


def unmapped_codes():
    """The two-byte codes of each plane that the mapping file leaves out, by set."""
    mapped = set()
    with open(ARGS.mapping) as f:
        for line in f:
            if line.startswith("0x"):
                mapped.add(bytes.fromhex(line.split()[0][2:]))
    p1 = {bytes([a, b]) for a in range(0x21, 0x7F) for b in range(0x21, 0x7F)
          if bytes([a | 0x80, b | 0x80]) not in mapped}
    p2 = {bytes([a, b]) for a in range(0x21, 0x7F) for b in range(0x21, 0x7F)
          if bytes([0x8F, a | 0x80, b | 0x80]) not in mapped}
    return {"P1": p1, "P1-2000": p1, "P2": p2}


def codes_of(setname):
    if setname in ("ASCII", "ROMAN", "KATAKANA"):
        return [bytes([b]) for b in range(0x21, 0x7F)]
    return [bytes([a, b]) for a in range(0x21, 0x7F) for b in range(0x21, 0x7F)]


class EveryCode(unittest.TestCase):
    def test_out_of_the_charset(self):
        """Every code of every set that the decoder reads, after its designation: the same
        characters as the C library's, or refused alike (the codes that the mapping file
        leaves unmapped among them), but for these rows."""
        unmapped = unmapped_codes()
        rows = {
            # 1-2-15..17 are ASCII here, as in this family's EUC-JIS-2004.
            "1-2-15..17 ASCII here, FULLWIDTH forms there": {"P1": 3, "P1-2000": 3},
            "1-1-29 in plane 1 U+2015 here, U+2014 there": {"P1": 1, "P1-2000": 1},
        }
        ours, peer = Descriptor("UTF-8", OURS), Descriptor("UTF-8", PEER)
        for name, designation in DESIGNATIONS.items():
            seen, stray, agree = collections.Counter(), [], 0
            for code in codes_of(name):
                o, p = ours.whole(designation + code), peer.whole(designation + code)
                if o == p:
                    agree += 1
                    if code in unmapped.get(name, ()):
                        self.assertIsNone(o, code)
                elif o is not None and p is not None and code in (b'"/', b'"0', b'"1'):
                    seen["1-2-15..17 ASCII here, FULLWIDTH forms there"] += 1
                elif o == "\u2015".encode() and p == "\u2014".encode() and code == b"!=":
                    seen["1-1-29 in plane 1 U+2015 here, U+2014 there"] += 1
                else:
                    stray.append((name, code, o, p))
            with self.subTest(set=name):
                self.assertEqual(stray[:10], [])
                for reason, counts in rows.items():
                    self.assertEqual(seen[reason], counts.get(name, 0), reason)
            print("%s -> UTF-8, %s: %d codes alike, %s" % (OURS, name, agree, dict(seen)),
                  file=sys.stderr)
        ours.close()
        peer.close()

    def test_unmapped_codes_under_each_suffix(self):
        """Every code that the mapping file leaves unmapped, in each set of plane 1 and 2,
        between two characters: without a suffix the conversion stops at the code, as the
        C library's stops at its own; under //IGNORE the code is left out and the call
        says EILSEQ, as there; under //TRANSLIT it is U+FFFD, counted, where that converter
        stops as without a suffix."""
        a, b = "A".encode("utf-32-be"), "B".encode("utf-32-be")
        for name, codes in unmapped_codes().items():
            designation = DESIGNATIONS[name]
            for suffix in ("", "//IGNORE", "//TRANSLIT"):
                ours = Descriptor("UTF-32BE" + suffix, OURS)
                peer = Descriptor("UTF-32BE" + suffix, PEER)
                stopped = Call(-1, EILSEQ, 1 + len(designation), a)
                for code in sorted(codes):
                    data = b"A" + designation + code + b"\x1b(BB"
                    o, p = ours.call(data), peer.call(data)
                    ours.reset(None)
                    peer.reset(None)
                    with self.subTest(set=name, suffix=suffix, code=code):
                        if suffix == "//TRANSLIT":
                            self.assertEqual(o, Call(1, 0, len(data),
                                                     a + "\ufffd".encode("utf-32-be") + b))
                            self.assertEqual(p, stopped)
                        else:
                            self.assertEqual(o, Call(-1, EILSEQ, len(data), a + b) if suffix
                                             else stopped)
                            self.assertEqual(p, o)
                ours.close()
                peer.close()

    def test_into_the_charset(self):
        """Every scalar value alone on its line under //IGNORE, both converters: each line
        the same bytes, or each a character written in a set of its own choice, and every
        line ends in ASCII."""
        scalars = [c for c in range(0x110000) if not 0xD800 <= c <= 0xDFFF and c != 0x0A]
        text = "".join(chr(c) + "\n" for c in scalars).encode("utf-32-be")
        lines = {}
        for name in (OURS, PEER):
            d = Descriptor(name + "//IGNORE", "UTF-32BE")
            out = []
            for at in range(0, len(text), 1 << 16):
                rest = text[at:at + (1 << 16)]
                while rest:
                    # Under //IGNORE a call says EILSEQ after what it skipped: go on after it.
                    c = d.call(rest)
                    self.assertIn(c.error, (0, EILSEQ), name)
                    self.assertTrue(c.consumed or c.error == 0, name)
                    out.append(c.output)
                    rest = rest[c.consumed:]
            out = b"".join(out) + d.reset(64).output
            d.close()
            self.assertTrue(ends_in_ascii(out), name)
            lines[name] = out.split(b"\n")
            self.assertEqual(len(lines[name]), len(scalars) + 1, name)

        def designation(line):
            m = re.match(rb"\x1b(\$\(.|\$.|\(.)", line)
            return m.group(1).decode() if m else "none" if not line else "ascii"
        rows = {
            ("$(Q", "$(O"): ("plane 1 beyond JIS X 0208: the 2004 edition here, the 2000 "
                             "one there but for the ten characters of 2004", 1883),
            ("$B", "$(O"): ("EM DASH: the fallback to 1-1-29 here, plane 1 there", 1),
            ("$(Q", "none"): ("U+2985/6: fallbacks to 1-2-54/55 here", 2),
            ("$B", "(J"): ("YEN SIGN, OVERLINE: fallbacks to 1-1-79/17 here, JIS X 0201 Roman "
                           "there", 2),
            ("none", "ascii"): ("ESC: as it is there, no code here", 1),
        }
        seen, stray = collections.Counter(), []
        for c, o, p in zip(scalars, lines[OURS], lines[PEER]):
            if o == p:
                continue
            key = (designation(o), designation(p))
            # The same code in another set, a code on one side only, or a one-byte set's
            # there.
            if key in rows and ("none" in key or key[1] == "(J" or
                                o.split(b"\x1b(B")[0][-2:] == p.split(b"\x1b(B")[0][-2:]):
                seen[key] += 1
            else:
                stray.append("U+%04X ours %r there %r" % (c, o, p))
        self.assertEqual(stray[:10], [])
        for key, (reason, n) in rows.items():
            self.assertEqual(seen[key], n, reason)
        print("UTF-32BE -> %s: %d values, %d byte for byte as %s; %s" %
              (OURS, len(scalars), len(scalars) - sum(seen.values()), PEER,
               {rows[k][0].split(":")[0]: n for k, n in seen.items()}), file=sys.stderr)


# A text of every set that the encoder writes: ASCII, JIS X 0208, the rest of plane 1, plane
# 2, half-width katakana, pairs and a held base, on lines of their own and across them. The
# characters map alike here and in the C library.
TEXT = ("A \u4e9c\u3042\u4ff1x\n\U00020089\u4e02\uff71\uff9f\u304b\u309a\u304b\n"
        "\u00e6\u0300\u3042\U0002000b!\uff61\n\u304b")


class SplitAtEveryByte(unittest.TestCase):
    """Each conversion given in two calls cut at every byte (a cut character given again
    with the rest, as iconv(1) does after EINVAL), then the reset call: the output of one
    call, so the shift state and a held base carry across calls."""

    def split(self, to, frm, data):
        d = Descriptor(to, frm)
        whole = d.whole(data)
        self.assertIsNotNone(whole)
        for k in range(len(data) + 1):
            first = d.call(data[:k])
            self.assertIn(first.error, (0, EINVAL), (k, first))
            second = d.call(data[first.consumed:])
            tail = d.reset(64)
            self.assertEqual((second.error, second.consumed, tail.error),
                             (0, len(data) - first.consumed, 0), k)
            self.assertEqual(first.output + second.output + tail.output, whole, k)
        d.close()
        return whole

    def test_out_of_the_charset(self):
        iso = Descriptor(PEER, "UTF-8").whole(TEXT.encode())
        ours = Descriptor(OURS, "UTF-8").whole(TEXT.encode())
        for data in (iso, ours):
            self.assertEqual(self.split("UTF-8", OURS, data), TEXT.encode())
            # The step alone, its input as the caller's.
            self.assertEqual(self.split("WCHAR_T", OURS, data),
                             TEXT.encode("utf-32-le"))

    def test_into_the_charset(self):
        out = self.split(OURS, "UTF-8", TEXT.encode())
        self.assertEqual(self.split(OURS, "WCHAR_T", TEXT.encode("utf-32-le")), out)
        self.assertTrue(ends_in_ascii(out))
        self.assertEqual(Descriptor("UTF-8", PEER).whole(out), TEXT.encode())

    def test_call_by_call_as_the_library_converter(self):
        """Out of the charset, the C library's converter gives the same calls, cut by cut."""
        data = Descriptor(PEER, "UTF-8").whole(TEXT.encode())
        ours, peer = Descriptor("UTF-8", OURS), Descriptor("UTF-8", PEER)
        for k in range(len(data) + 1):
            for d in (ours, peer):
                d.reset(None)
            a = [ours.call(data[:k]), ours.reset(64)]
            b = [peer.call(data[:k]), peer.reset(64)]
            self.assertEqual(a, b, k)
        ours.close()
        peer.close()


class LittleRoom(unittest.TestCase):
    """Every call given `room` bytes of output, E2BIG retried with the rest: the output of
    one call with ample room. Out of the charset the C library's converter gives the same
    output call by call, but reads a designation with the character after it, where this
    one reads it as soon as it is whole; into the charset, its choices of designation
    differ."""

    def retried(self, d, data, room):
        calls, rest = [], data
        while True:
            c = d.call(rest, room)
            calls.append(c)
            rest = rest[c.consumed:]
            if c.error != E2BIG:
                break
            self.assertTrue(c.consumed or c.output, (room, c))
        self.assertEqual((c.error, rest), (0, b""), room)
        # The reset call writes a held base and ESC ( B all at once, or nothing: it is
        # given more room.
        r = room
        while True:
            t = d.reset(r)
            calls.append(t)
            if t.error != E2BIG:
                break
            self.assertEqual(t.output, b"")
            r *= 2
        return calls

    def test_both_ways(self):
        text = TEXT.encode()
        # From the room of the longest character: 4 bytes of UTF-8, ESC $ ( P and a code.
        for to, frm, data, peer, least in (
                ("UTF-8", OURS, Descriptor(PEER, "UTF-8").whole(text), PEER, 4),
                (OURS, "UTF-8", text, None, 6)):
            whole = Descriptor(to, frm).whole(data)
            for room in range(least, 16):
                with self.subTest(to=to, room=room):
                    d = Descriptor(to, frm)
                    calls = self.retried(d, data, room)
                    d.close()
                    self.assertEqual(b"".join(c.output for c in calls), whole)
                    if peer:
                        p = Descriptor(to, peer)
                        theirs = self.retried(p, data, room)
                        p.close()
                        self.assertEqual([(c.error, c.output) for c in calls],
                                         [(c.error, c.output) for c in theirs])


class TheResetCall(unittest.TestCase):
    """Sequences of calls on a descriptor of ours and of the C library's: alike call by
    call, but that the C library designates plane 1 beyond JIS X 0208 as its 2000 edition
    (ESC $ ( O), this family as its 2004 edition (ESC $ ( Q)."""

    def run_steps(self, to, frm, steps):
        """The calls of both converters; "X" in to or frm stands for the charset."""
        got = []
        for charset in (OURS, PEER):
            d = Descriptor(charset if to == "X" else to, charset if frm == "X" else frm)
            calls = []
            for data, room in steps:
                c = d.reset(room) if data is None else d.call(data, room)
                calls.append(c._replace(output=c.output.replace(b"\x1b$(O", b"\x1b$(Q")))
            d.close()
            got.append(calls)
        return got

    def test_into_the_charset(self):
        a, ka = "\u4e9c".encode(), "\u304b".encode()
        cases = {
            # ESC ( B when the output stands in JIS X 0208, all of it or E2BIG and nothing.
            "after a kanji": [(a, 16), (None, 0), (None, 1), (None, 2), (None, 3), (None, 3),
                              (b"b", 16)],
            # A held base: its code, then ESC ( B, all or nothing.
            "a held base": [(b"x" + ka, 16), (None, 7), (None, 8), (None, 8)],
            "a held base, then its mark": [(ka, 16), ("\u309a".encode(), 16), (None, 3)],
            # Without output: the initial state, nothing written.
            "a reset without output": [(a, 16), (None, None), (b"b", 16), (None, 16)],
            "a held base dropped": [(ka, 16), (None, None), (b"b", 16), (None, 16)],
            "half-width katakana": [("\uff71".encode(), 16), (None, 2), (None, 3),
                                    ("\uff71\n".encode(), 16), (None, 16)],
        }
        for name, steps in cases.items():
            with self.subTest(name):
                ours, peer = self.run_steps("X", "UTF-8", steps)
                self.assertEqual(ours, peer)
        # What the first case gives, as it stands.
        ours, _ = self.run_steps("X", "UTF-8", cases["after a kanji"])
        self.assertEqual([c.output for c in ours], [b"\x1b$B0!", b"", b"", b"", b"\x1b(B", b"",
                                                    b"b"])
        self.assertEqual([c.error for c in ours], [0, E2BIG, E2BIG, E2BIG, 0, 0, 0])

    def test_out_of_the_charset(self):
        cases = {
            "a reset without output returns to ASCII": [(b"\x1b$B", 16), (None, None),
                                                         (b"0!", 16)],
            "a reset with output too": [(b"\x1b$B0!", 16), (None, 16), (b"0!", 16)],
            "the set stays across calls": [(b"\x1b$(Q", 16), (b".", 16), (b".!", 16),
                                           (b"\x1b(I1", 16), (b"1", 16)],
            "a designation cut by the call": [(b"\x1b$", 16), (b"\x1b$(P", 16),
                                              (b"!!", 16)],
        }
        for name, steps in cases.items():
            with self.subTest(name):
                ours, peer = self.run_steps("UTF-8", "X", steps)
                self.assertEqual(ours, peer)


class Command(unittest.TestCase):
    """iconv(1) through both converters of the directory."""

    def test_sample_there_and_back(self):
        with open(ARGS.sample, "rb") as f:
            euc = f.read()
        rc, iso, err = iconv1(["-f", "MZK-EUC-JIS-2004", "-t", OURS], euc)
        self.assertEqual((rc, err), (0, ""))
        self.assertTrue(ends_in_ascii(iso))
        self.assertIn(b"\x1b(I", iso)  # the sample's half-width katakana
        self.assertEqual(iconv1(["-f", OURS, "-t", "MZK-EUC-JIS-2004"], iso), (0, euc, ""))
        utf8 = iconv1(["-f", "MZK-EUC-JIS-2004", "-t", "UTF-8"], euc)[1]
        self.assertEqual(iconv1(["-f", PEER, "-t", "UTF-8"], iso), (0, utf8, ""))
        self.assertEqual(iconv1(["-f", OURS, "-t", "UTF-8"],
                                iconv1(["-f", "UTF-8", "-t", PEER], utf8)[1]), (0, utf8, ""))

    def test_output_ends_in_ascii(self):
        # A text of many buffers that ends in a two-byte set, and one that ends in a base.
        for text in (TEXT * 20000 + "\u4e9c", TEXT * 20000):
            with self.subTest(end=repr(text[-1])):
                rc, out, err = iconv1(["-f", "UTF-8", "-t", OURS], text.encode())
                self.assertEqual((rc, err), (0, ""))
                self.assertTrue(out.endswith(b"\x1b(B"))
                self.assertTrue(ends_in_ascii(out))
                self.assertEqual(iconv1(["-f", OURS, "-t", "UTF-8"], out), (0, text.encode(), ""))
        # //TRANSLIT: '?' (after ESC ( J in a two-byte set) for a character without a code.
        text = "\u4e9c\uac00a\u4e9c\U0001f600".encode()
        self.assertEqual(iconv1(["-f", "UTF-8", "-t", OURS + "//TRANSLIT"], text),
                         (0, b"\x1b$B0!\x1b(J?a\x1b$B0!\x1b(J?\x1b(B", ""))
        # //IGNORE and -c drop it as the C library's converter does; iconv(1) makes no reset
        # call after the failure that //IGNORE tells at the end, and one under -c.
        text = "\u4e9c\U0001f600a\u4e9c\U0001f600".encode()
        for opts in (["-t", "%s//IGNORE"], ["-c", "-t", "%s"]):
            with self.subTest(opts=opts):
                ours = iconv1(["-f", "UTF-8"] + [o.replace("%s", OURS) for o in opts], text)
                peer = iconv1(["-f", "UTF-8"] + [o.replace("%s", PEER) for o in opts], text)
                self.assertEqual(ours[:2], peer[:2])
        self.assertTrue(ours[1].endswith(b"\x1b(B"))

    def test_unmapped_codes(self):
        # Every unmapped code of each set, on a line of its own after a first line: without
        # a suffix iconv(1) stops at the first, as with ISO-2022-JP-3; -c leaves them out and
        # exits 0, //IGNORE leaves them out and says so at the end, //TRANSLIT writes U+FFFD.
        lines = [DESIGNATIONS[name] + code + b"\x1b(B\n"
                 for name, codes in unmapped_codes().items() for code in sorted(codes)]
        data = b"A\n" + b"".join(lines)
        told = "iconv: illegal input sequence at position %d\n"
        left_out = b"A\n" + b"\n" * len(lines)
        cases = [
            (["-t", "UTF-8"], (1, b"A\n", told % (2 + len(DESIGNATIONS["P1"])))),
            (["-c", "-t", "UTF-8"], (0, left_out, "")),
            (["-t", "UTF-8//IGNORE"], (1, left_out, told % len(data))),
            (["-t", "UTF-8//TRANSLIT"], (0, b"A\n" + "\ufffd\n".encode() * len(lines), "")),
        ]
        for opts, expected in cases:
            with self.subTest(opts=" ".join(opts)):
                self.assertEqual(iconv1(["-f", OURS] + opts, data), expected)
        self.assertEqual(iconv1(["-f", PEER, "-t", "UTF-8"], data), cases[0][1])


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--gconv-dir", required=True)
    parser.add_argument("--preload", default="")
    parser.add_argument("--mapping", required=True)
    parser.add_argument("sample")
    ARGS, rest = parser.parse_known_args()
    # The C library reads it once, when the process starts to convert (for its locale,
    # maybe before this line): the process starts again with it.
    gconv_path = os.path.abspath(ARGS.gconv_dir)
    if os.environ.get("GCONV_PATH") != gconv_path:
        os.execve(sys.executable, [sys.executable] + sys.argv,
                  dict(os.environ, GCONV_PATH=gconv_path))
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
