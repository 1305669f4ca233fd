// The ISO-2022-JP-2004 decoder, one for every member that reads ISO-2022-JP-2004, over the
// member's output (Out: ucs2.h, utf16.h, utf32.h, utf8.h). The set in force is kept in
// shift_state from call to call; the context's escape-sequence history is fed with the
// bytes read, so that the hex text of a character that follows a designation at once
// carries the designation's texts before its own.
#ifndef MZK_ISO_2022_JP_2004_DECODER_H
#define MZK_ISO_2022_JP_2004_DECODER_H

#include <errno.h>
#include <string.h>

#include "../euc_jis_2004/decoder.h"  // the plane lookups and out-of-line calls, shared
#include "ascii_extent.h"
#include "context_record.h"
#include "hex_text.h"
#include "icv.h"
#include "x0213_jis_tables.h"
#include "sets.h"
#include "x0213_tables.h"

// 0 builds the decoder without its runs, all input through the character loop: the
// reference that the tests hold the runs to.
#ifndef MZK_ISO_2022_JP_2004_RUNS
#define MZK_ISO_2022_JP_2004_RUNS 1
#endif

namespace mzk {
namespace iso_2022_jp_2004 {

// The designations read, with the set of each. None is the beginning of another, so the
// first one that the input matches whole is the one.
struct Designation {
    const char* bytes;
    Set set;
};
constexpr Designation kDesignations[] = {
    {"\x1b(B", kAscii},   {"\x1b(J", kRoman},     {"\x1b(I", kKatakana},
    {"\x1b$B", kJisX0208}, {"\x1b$@", kJisX0208}, {"\x1b$(B", kJisX0208},
    // The announcer of JIS X 0208's 1990 edition before its designation.
    {"\x1b&@\x1b$B", kJisX0208},
    {"\x1b$(Q", kPlane1}, {"\x1b$(O", kPlane1},  // the 2004 and the 2000 edition of plane 1
    {"\x1b$(P", kPlane2},
};

// An escape sequence at the front of the input (p[0] is ESC, n bytes at hand).
struct Escape {
    enum Kind { Designates, Illegal, Incomplete } kind;
    Set set;       // Designates: the set
    unsigned len;  // Designates: its bytes; Illegal: the bytes read, the last of them the bad one
};

inline Escape read_escape(const unsigned char* p, uint64_t n) {
    // The designations that the encoders write, at once; the table has the last word.
    if (n >= 3 && p[2] == 'B' && (p[1] == '(' || p[1] == '$'))
        return {Escape::Designates, p[1] == '(' ? kAscii : kJisX0208, 3};
    if (n >= 4 && p[1] == '$' && p[2] == '(' && (p[3] == 'Q' || p[3] == 'P'))
        return {Escape::Designates, p[3] == 'Q' ? kPlane1 : kPlane2, 4};
    unsigned longest = 0;  // the longest match of the input with the front of a designation
    for (const Designation& d : kDesignations) {
        const unsigned len = static_cast<unsigned>(strlen(d.bytes));
        unsigned k = 0;
        while (k < len && k < n && p[k] == static_cast<unsigned char>(d.bytes[k])) ++k;
        if (k == len) return {Escape::Designates, d.set, len};
        if (k > longest) longest = k;
    }
    if (longest == n) return {Escape::Incomplete, kAscii, 0};  // what follows may complete it
    return {Escape::Illegal, kAscii, longest + 1};
}

// The set that one of ESC ( B, ESC $ B, ESC $ ( Q and ESC $ ( P at p designates, or -1
// for anything else (the character loop reads it). Four bytes are at hand for each.
inline int common_designation(const unsigned char* p, const unsigned char* end) {
    if (end - p < 4) return -1;
    uint32_t w;  // the four bytes in one load, as the host stores them
    memcpy(&w, p, 4);
    if (!host_le()) w = __builtin_bswap32(w);  // p[0] the low byte
    switch (w & 0xFFFFFF) {
        case 0x42281B: return kAscii;
        case 0x42241B: return kJisX0208;
        case 0x28241B:
            if (w >> 24 == 'Q') return kPlane1;
            if (w >> 24 == 'P') return kPlane2;
            return -1;
        default: return -1;
    }
}

// Puts the bytes from `from` to `to` into the history, as __putbuf one at a time would:
// only the last eight of them can remain.
inline void feed(esc_buf* h, const unsigned char* from, const unsigned char* to) {
    if (to <= from) return;
    if (to - from > 8) from = to - 8;
    for (; from != to; ++from) __putbuf(h, *from);
}

// A code of two bytes in 0x21-0x7E that the set in force does not hold (JIS X 0208 beside
// the rest of plane 1): illegal as a whole, both bytes consumed, each named by a hex text
// of its own. On the cursors past both bytes; 0, or -1 with them unchanged.
__attribute__((noinline)) inline int64_t illegal_code(icv_context* cd,
                                                      euc_jis_2004::Cursors& c,
                                                      const unsigned char* end,
                                                      const unsigned char* oend) {
    unsigned char* ip = c.ip;
    uint64_t il = static_cast<uint64_t>(end - ip);
    unsigned char* op = c.op;
    uint64_t ol = static_cast<uint64_t>(oend - op);
    // The policy takes the first byte; the second goes with it.
    if (__icv_illegal(&ip, &il, &op, &ol, cd, 2) == -1) return -1;
    const uint32_t beh = cd->behavior;
    if (!(beh & BHV_ILSEQ_DROP) && (beh & BHV_ILSEQ_HEX) &&
        __replace_hex(ip[0], &ip, &op, &ol, cd, HEX_CONT) == -1)
        return -1;
    c.ip = ip + 1;
    c.op = op;
    return 0;
}

// The fast runs below convert what the character loop would, as it would, but stop before
// anything that is not plain (an ESC, a byte the set does not hold, a marker entry, the end
// of the room). Unlike the EUC-JIS-2004 runs they never store ahead of the run: an escape
// sequence writes nothing, so no amount of input ahead is sure to write over such bytes.

// ASCII in ESC ( B: the bytes below 0x80 but ESC, each its own unit. The extent is found
// first, no further than the room reaches, and copied or widened by the EUC-JIS-2004 run.
template <class Out>
inline void ascii_run(unsigned char*& ip, const unsigned char* end, unsigned char*& op,
                      const unsigned char* oend) {
    const uint64_t room = static_cast<uint64_t>(oend - op) / Out::kUnit;
    const unsigned char* const limit =
        static_cast<uint64_t>(end - ip) > room ? ip + room : end;
    const unsigned char* const stop = ascii_extent(ip, limit);
    const uint64_t n = static_cast<uint64_t>(stop - ip);
    if (n >= 16) {
        const unsigned char* p = ip;
        euc_jis_2004::ascii_run<Out>(p, stop, op, oend, false);
        ip += p - ip;
        return;
    }
    // A short run, as most between escape sequences are: two stores that overlap, each
    // within the run, where one byte or unit at a time would take a branch each.
    constexpr unsigned W = Out::kUnit;
    const unsigned char* const e = ip + n;
    unsigned char* const oe = op + W * n;
    if (n >= 8) {
        if constexpr (W == 1) {
            uint64_t a, b;
            memcpy(&a, ip, 8);
            memcpy(&b, e - 8, 8);
            memcpy(op, &a, 8);
            memcpy(oe - 8, &b, 8);
        } else {
#if MZK_USE_SSE2
            Out::widen8(op, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(ip)));
            Out::widen8(oe - 8 * W, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(e - 8)));
#else
            for (const unsigned char* p = ip; p != e; ++p) Out::put(op + W * (p - ip), *p);
#endif
        }
    } else if (n >= 4) {
        if constexpr (W == 1) {
            uint32_t a, b;
            memcpy(&a, ip, 4);
            memcpy(&b, e - 4, 4);
            memcpy(op, &a, 4);
            memcpy(oe - 4, &b, 4);
        } else {  // the first four units and the last four
            for (unsigned k = 0; k < 4; ++k) {
                Out::put(op + W * k, ip[k]);
                Out::put(oe - W * (4 - k), e[-4 + static_cast<int>(k)]);
            }
        }
    } else if (n != 0) {
        // One to three: the first, the last and the middle one (the first again for one).
        const unsigned m = static_cast<unsigned>(n) >> 1;
        Out::put(op, ip[0]);
        Out::put(oe - W, e[-1]);
        Out::put(op + W * m, ip[m]);
    }
    ip += n;
    op += W * n;
}

// The run tables (from the planes by 7-bit code, x0213_jis_tables.h) give the plain value
// of a code from its two bytes (the first the high one, so that a row lies together), or
// kRunStop. JIS X 0208's is plane 1's less the codes that it does not hold, so that one
// lookup tells both. An output of 16-bit units in the other byte order than the host's
// stores the entries of a table whose bytes are swapped at compile time (the stop as well).
using jisx0213::kRunBase;
using jisx0213::kRunPlane1;
using jisx0213::kRunPlane2;
using jisx0213::kRunSize;
using jisx0213::kRunStop;
using jisx0213::RunTable;

template <bool Swap>
constexpr uint16_t run_entry(uint16_t v) {
    return Swap ? static_cast<uint16_t>(v << 8 | v >> 8) : v;
}
template <Set S, bool Swap>
constexpr RunTable make_run_table() {
    RunTable t = S == kPlane2 ? kRunPlane2 : kRunPlane1;
    for (unsigned i = 0; i < kRunSize; ++i) {
        const unsigned c = (i + kRunBase) >> 8, c2 = (i + kRunBase) & 0xFF;
        if (S == kJisX0208 && t.v[i] != kRunStop && !in_jisx0208(c - 0x20, c2 - 0x20))
            t.v[i] = kRunStop;
        t.v[i] = run_entry<Swap>(t.v[i]);
    }
    return t;
}
// UTF-8: the three bytes of each value from U+0800 on, the first the low one; 0 for the
// rest, which the run's slower path writes.
struct Utf8RunTable {
    uint32_t v[kRunSize];
};
template <Set S>
constexpr Utf8RunTable make_utf8_run_table() {
    const RunTable t = make_run_table<S, false>();
    Utf8RunTable u{};
    for (unsigned i = 0; i < kRunSize; ++i) {
        const uint32_t v = t.v[i];
        if (v != kRunStop && v >= 0x800)
            u.v[i] = (0xE0u | v >> 12) | (0x80u | ((v >> 6) & 0x3Fu)) << 8 |
                     (0x80u | (v & 0x3Fu)) << 16;
    }
    return u;
}
template <Set S>
struct Utf8RunTableOf {
    static constexpr Utf8RunTable table = make_utf8_run_table<S>();
};

template <class Out>
constexpr bool swapped_units() {
    if constexpr (Out::kUnit == 2)
        return !Out::kHostOrder;
    else
        return false;
}
template <Set S, bool Swap>
struct RunTableOf {
    static constexpr RunTable table = make_run_table<S, Swap>();
};

// Two-byte codes of the set in force: of plane 1 in ESC $ ( Q, or in ESC $ B as far as
// JIS X 0208 holds them, or of plane 2 in ESC $ ( P. Plain values, pairs and (where the
// output holds them) code points above U+FFFF are written here, as the character loop
// would; a code that is none of them, or a miss in a list, is left to that loop.
template <class Out, Set S>
inline void two_byte_run(unsigned char*& ip, const unsigned char* end, unsigned char*& op,
                         const unsigned char* oend) {
    constexpr bool kUtf8 = Out::kUnit == 1;
    constexpr int64_t kBmp = kUtf8 ? 3 : Out::kUnit;  // the most that a BMP value takes
    // 16-bit units in the byte order of the host or swapped: the entry is the unit.
    constexpr bool kUnitEntry = Out::kUnit == 2;
    constexpr bool kSwap = swapped_units<Out>();
    constexpr uint16_t kStop = run_entry<kSwap>(kRunStop);
    const uint16_t* const table = S == kPlane2 ? _mzk_x0213_plane2 : _mzk_x0213_plane1;
    const uint16_t* const run = RunTableOf<S, kSwap>::table.v;
    const uint32_t* const run8 = Utf8RunTableOf<S>::table.v;
    unsigned i;  // the code in hand, as its table index
    for (;;) {
        // As many codes as both the input and the room hold, BMP values each.
        const uint64_t room = static_cast<uint64_t>(oend - op) / kBmp;
        uint64_t n = static_cast<uint64_t>(end - ip) / 2;
        if (room < n) n = room;
        if (n == 0) return;
        for (; n != 0; --n) {
            i = (unsigned{ip[0]} << 8 | ip[1]) - kRunBase;
            if (i >= kRunSize) return;
            if constexpr (kUtf8) {
                const uint32_t bytes = run8[i];
                if (__builtin_expect(bytes == 0, 0)) goto other;
                ip += 2;
                const uint16_t front = static_cast<uint16_t>(bytes);
                memcpy(op, &front, 2);
                op[2] = static_cast<unsigned char>(bytes >> 16);
                op += 3;
                continue;
            }
            const uint32_t v = run[i];
            if (__builtin_expect(v == kStop, 0)) goto other;
            ip += 2;
            if (kUnitEntry) {
                const uint16_t unit = static_cast<uint16_t>(v);
                memcpy(op, &unit, 2);
                op += 2;
            } else {
                Out::put(op, v);
                op += Out::size(v);
            }
        }
        continue;
    other:
        // The code again, as the character loop reads it: for UTF-8 a value below U+0800,
        // a pair (two BMP values) or a code point above U+FFFF (four bytes, two units);
        // anything else is the loop's.
        if (oend - op < 2 * kBmp) return;
        const unsigned c = (i + kRunBase) >> 8, c2 = (i + kRunBase) & 0xFF;
        if ((c - 0x21u > 0x5Du) | (c2 - 0x21u > 0x5Du)) return;
        if (S == kJisX0208 && !in_jisx0208(c - 0x20, c2 - 0x20)) return;
        const uint32_t v = table[(c - 0x21) * 94 + (c2 - 0x21)];
        uint32_t u;
        if (kUtf8 && euc_jis_2004::plain_entry(v)) {  // below U+0800
            Out::put(op, v);
            op += Out::size(v);
            ip += 2;
            continue;
        }
        // What stands beside a marker entry, by plane position.
        const unsigned row = (S == kPlane2 ? 94 : 0) + (c - 0x21);
        if (S != kPlane2 && v == MZK_PAIR) {
            const compose_entry& e =
                _mzk_x0213_compose_tbl[euc_jis_2004::extra_entry(row, c2 - 0x21)];
            Out::put(op, e.first);
            op += Out::size(e.first);
            Out::put(op, e.second);
            op += Out::size(e.second);
            ip += 2;
            continue;
        }
        if (!Out::kWide || !euc_jis_2004::is_high_surrogate(v)) return;
        u = euc_jis_2004::above_bmp(v, euc_jis_2004::extra_entry(row, c2 - 0x21));
        Out::put(op, u);
        ip += 2;
        op += Out::size(u);
    }
}

// Plain: the output state is the one in which a value is stored in place (Out::plain);
// otherwise every value goes through the output's writer.
template <class Out, bool Plain>
uint64_t decode(icv_context* cd, unsigned char** inbuf, uint64_t* inleft, unsigned char** outbuf,
                uint64_t* outleft) {
    using euc_jis_2004::Callee;
    unsigned char* ip = *inbuf;
    unsigned char* const end = ip + *inleft;
    unsigned char* op = *outbuf;
    unsigned char* const oend = op + *outleft;
    const uint32_t beh = cd->behavior;
    const bool nonid_policy = (beh & BHV_MASK_NONID) != 0;
    const bool unhex = (beh & BHV_MASK_UNHEX) != 0;
    const bool more_input = (cd->aux_state & ICV_AUX_MORE_INPUT) != 0;
    esc_buf* const history = cd->esc_history;
    // The input before `fed` is in the history; it is brought up to date before a policy
    // can write a hex text, and at the end, always up to where the caller's cursor stands.
    unsigned char* fed = ip;
    uint32_t set = cd->shift_state;

    // The start of the character in hand: where the caller's cursors stand on failure.
    unsigned char* s_ip = ip;
    unsigned char* s_op = op;
    int64_t r = 0;
    uint32_t v = 0;
    uint32_t row = 0;       // plane position of a two-byte code ((plane - 1) * 94 + row),
    uint32_t col = 0;       // for what stands beside a marker entry
    uint32_t second = 0;    // of a pair
    uint32_t position = 0;  // bytes of the character read when one of them is found illegal
    esc_buf saved;          // the history before a policy's call

#define MZK_CALL(call)                         \
    do {                                       \
        euc_jis_2004::Cursors c_{ip, op};      \
        r = (call);                            \
        ip = c_.ip;                            \
        op = c_.op;                            \
    } while (0)
#define MZK_OUT(callee, arg) euc_jis_2004::call_out<Out>(callee, cd, c_, end, oend, (arg))
// Hands the character to a policy with the history ending in the byte that its first hex
// text names (the last one of named_end); the history is as it was if the policy fails.
#define MZK_POLICY(call, named_end)                 \
    do {                                            \
        feed(history, fed, s_ip);                   \
        fed = s_ip;                                 \
        saved = *history;                           \
        feed(history, s_ip, (named_end));           \
        MZK_CALL(call);                             \
        if (r == -1) {                              \
            *history = saved;                       \
            goto fail;                              \
        }                                           \
        fed = (named_end);                          \
    } while (0)
// Writes the value (as the output's writer would, counting U+FFFD), or fails.
#define MZK_UNIT(value)                                                       \
    do {                                                                      \
        if (Plain) {                                                          \
            const uint32_t u_ = Out::clamp(value);                            \
            const unsigned n_ = Out::size(u_);                                \
            if (oend - op < static_cast<int64_t>(n_)) {                       \
                errno = E2BIG;                                                \
                goto fail;                                                    \
            }                                                                 \
            Out::put(op, u_);                                                 \
            op += n_;                                                         \
            if (u_ == 0xFFFD) ++cd->nonid_count;                              \
        } else {                                                              \
            MZK_CALL(MZK_OUT(Callee::Writer, (value)));                       \
            if (r == -1) goto fail;                                           \
        }                                                                     \
    } while (0)

    for (;;) {
        if (Plain && MZK_ISO_2022_JP_2004_RUNS) {
            // Runs in the set in force, and between them the designations that the encoders
            // write, as long as they last.
            for (;;) {
                if (set == kAscii) {
                    if (unhex) break;
                    ascii_run<Out>(ip, end, op, oend);
                } else if (set == kJisX0208) {
                    two_byte_run<Out, kJisX0208>(ip, end, op, oend);
                } else if (set == kPlane1) {
                    two_byte_run<Out, kPlane1>(ip, end, op, oend);
                } else if (set == kPlane2) {
                    two_byte_run<Out, kPlane2>(ip, end, op, oend);
                } else {
                    break;
                }
                const int next = common_designation(ip, end);
                if (next < 0) break;
                set = static_cast<uint32_t>(next);
                ip += next >= static_cast<int>(kPlane1) ? 4 : 3;
            }
        }
        if (ip == end) goto done;
        s_ip = ip;
        s_op = op;
        {
            const uint64_t s_il = static_cast<uint64_t>(end - ip);
            const unsigned c = *ip++;

            if (c == kEsc) {
                const Escape e = read_escape(s_ip, s_il);
                if (e.kind == Escape::Designates) {
                    set = e.set;
                    ip = s_ip + e.len;
                    continue;
                }
                if (e.kind == Escape::Incomplete) {
                    ip = end;
                    goto incomplete;
                }
                // Only the ESC is consumed: what follows it is read again as text.
                ip = s_ip + e.len;
                position = e.len;
                goto illegal;
            }
            if (c >= 0x80) {
                position = 1;
                goto illegal;
            }
            // Controls, space and delete are themselves in every set.
            if (c <= 0x20 || c == 0x7F) {
                MZK_UNIT(c);
                continue;
            }
            if (set == kAscii || set == kRoman) {
                if (unhex && (c == 'I' || c == 'N')) {
                    if (s_il >= 6) {
                        MZK_CALL(MZK_OUT(Callee::RestoreHex, 0));
                        if (r == -1) goto fail;
                        if (r == 1) continue;
                    } else if (more_input && begins_hex_text(s_ip, s_il, beh)) {
                        goto incomplete;  // the rest of the text may follow
                    }
                }
                v = c;
                if (set == kRoman && c == 0x5C) v = 0x00A5;
                if (set == kRoman && c == 0x7E) v = 0x203E;
                MZK_UNIT(v);
                continue;
            }
            if (set == kKatakana) {
                if (c > 0x5F) {
                    position = 1;
                    goto illegal;
                }
                MZK_UNIT(0xFF61 + (c - 0x21));
                continue;
            }
            // A two-byte set.
            if (ip == end) goto incomplete;
            const unsigned c2 = *ip++;
            if (c2 - 0x21u > 0x7Eu - 0x21u) {
                position = 2;
                goto illegal;
            }
            col = c2 - 0x21;
            if (set == kPlane2) {
                v = _mzk_x0213_plane2[(c - 0x21) * 94 + col];
                row = 94 + (c - 0x21);
                goto plane_value;
            }
            if (set == kJisX0208 && !in_jisx0208(c - 0x20, c2 - 0x20)) goto illegal_whole;
            v = euc_jis_2004::plane1_entry(c | 0x80, c2 | 0x80);
            row = c - 0x21;
            if (v != MZK_PAIR) goto plane_value;
            {
                const compose_entry& e =
                    _mzk_x0213_compose_tbl[euc_jis_2004::extra_entry(row, col)];
                second = e.second;
                MZK_UNIT(e.first);
            }
            MZK_UNIT(second);
            continue;
        }

    plane_value:
        if (v != MZK_UNMAPPED && !euc_jis_2004::is_high_surrogate(v)) {
            MZK_UNIT(v);
            continue;
        }
        // A surrogate entry stands for a code point above U+FFFF: identical where the
        // output holds it; where it cannot (UCS-2) the character is non-identical.
        if (Out::kWide && v != MZK_UNMAPPED) {
            MZK_UNIT(euc_jis_2004::above_bmp(v, euc_jis_2004::extra_entry(row, col)));
            continue;
        }
        if (!nonid_policy) {
            MZK_UNIT(0xFFFDu);
            continue;
        }
        MZK_POLICY(MZK_OUT(Callee::NonIdentical, 2), s_ip + 1);
        continue;

    illegal_whole:
        errno = EILSEQ;
        if (!(beh & BHV_MASK_ILSEQ)) goto fail;
        MZK_POLICY(illegal_code(cd, c_, end, oend), s_ip + 1);
        continue;

    illegal:
        errno = EILSEQ;
        if (!(beh & BHV_MASK_ILSEQ)) goto fail;
        // The policy steps back so that only the first byte is consumed.
        MZK_POLICY(MZK_OUT(Callee::Illegal, position), s_ip + 1);
        // An ESC that designates nothing leaves the history as it was: the bytes after it,
        // read again as text, must not pass there for the designation that they spell.
        if (*s_ip == kEsc) *history = saved;
        continue;

    incomplete:
        if (more_input || !(beh & BHV_SUBST_INVALID)) {
            errno = EINVAL;
            goto fail;
        }
        // The cut character is consumed with the rest of the input.
        MZK_POLICY(MZK_OUT(Callee::Invalid, 0), end);
        ip = end;
    }
#undef MZK_UNIT
#undef MZK_POLICY
#undef MZK_OUT
#undef MZK_CALL

done:
    feed(history, fed, ip);
    cd->shift_state = set;
    *inbuf = ip;
    *inleft = 0;
    *outbuf = op;
    *outleft = static_cast<uint64_t>(oend - op);
    return cd->nonid_count;

fail:
    feed(history, fed, s_ip);
    cd->shift_state = set;
    *inbuf = s_ip;
    *inleft = static_cast<uint64_t>(end - s_ip);
    *outbuf = s_op;
    *outleft = static_cast<uint64_t>(oend - s_op);
    return static_cast<uint64_t>(-1);
}

// _icv_iconv of a member that reads ISO-2022-JP-2004 and writes Out.
template <class Out>
uint64_t convert(icv_context* cd, unsigned char** inbuf, uint64_t* inleft, unsigned char** outbuf,
                 uint64_t* outleft) {
    // The opens apply the output's reset alone: the history, which lives in the context's
    // own record, is attached at the first call.
    if (cd->esc_history == nullptr) {
        cd->esc_history = history_room(cd);
        __clearbuf(cd->esc_history);
    }
    if (inbuf == nullptr || *inbuf == nullptr) {
        Out::reset(cd);
        cd->shift_state = kAscii;
        __clearbuf(cd->esc_history);
        return 0;
    }
    if (*inleft == 0) return cd->nonid_count;
    if (Out::plain(cd)) return decode<Out, true>(cd, inbuf, inleft, outbuf, outleft);
    return decode<Out, false>(cd, inbuf, inleft, outbuf, outleft);
}

}  // namespace iso_2022_jp_2004
}  // namespace mzk

#endif
