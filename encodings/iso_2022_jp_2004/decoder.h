// The ISO-2022-JP-2004 decoder, one for every member that reads ISO-2022-JP-2004, over the
// member's output (Out: ucs2.h, utf16.h, utf32.h, utf8.h): the framing of ISO-2022-JP-2004
// over the steps of decode_steps.h, with its runs in the set in force (whole blocks of
// ASCII, JIS X 0208 and plane 1 and the designations between them first with the AVX2 and
// AVX-512 kernels: block_kernel.h). The set is kept in
// shift_state from call to call; the context's escape-sequence history is fed with the
// bytes read, so that the hex text of a character that follows a designation at once
// carries the designation's texts before its own.
#ifndef MZK_ISO_2022_JP_2004_DECODER_H
#define MZK_ISO_2022_JP_2004_DECODER_H

#include <string.h>

#include "ascii_extent.h"
#include "block_kernel.h"
#include "context_record.h"
#include "decode_runs.h"
#include "decode_steps.h"
#include "fixed_units.h"  // MZK_USE_SSE2
#include "icv.h"
#include "run_tables.h"
#include "sets.h"
#include "utf8.h"
#include "x0213_decode.h"
#include "x0213_jis_tables.h"
#include "x0213_tables.h"

namespace mzk {
namespace iso_2022_jp_2004 {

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

// The fast runs below convert what the character loop would, as it would, but stop before
// anything else (an ESC, a byte the set does not hold, a code without a character, the end
// of the room). Unlike the EUC-JIS-2004 runs they never store ahead of the run: an escape
// sequence writes nothing, so no amount of input ahead is sure to write over such bytes.

// ASCII in ESC ( B: the bytes below 0x80 but ESC, each its own unit. The extent is found
// first, no further than the room reaches, and copied or widened by the family's ASCII run
// (with SSE2 where the build has it and Simd).
template <class Out, bool Simd>
inline void ascii_text_run(const unsigned char*& ip, const unsigned char* end,
                           unsigned char*& op, const unsigned char* oend) {
    const uint64_t room = static_cast<uint64_t>(oend - op) / Out::kUnit;
    const unsigned char* const limit =
        static_cast<uint64_t>(end - ip) > room ? ip + room : end;
    const unsigned char* const stop = ascii_extent<Simd>(ip, limit);
    const uint64_t n = static_cast<uint64_t>(stop - ip);
    if (n >= 16) {
        ascii_run<Out, Simd>(ip, stop, op, oend, false);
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
            if constexpr (Simd) {
                Out::widen8(op, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(ip)));
                Out::widen8(oe - 8 * W, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(e - 8)));
            } else
#endif
                for (const unsigned char* p = ip; p != e; ++p) Out::put(op + W * (p - ip), *p);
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

// Two-byte codes of the set in force: of plane 1 in ESC $ ( Q, or in ESC $ B as far as
// JIS X 0208 holds them, or of plane 2 in ESC $ ( P. BMP values, pairs and (where the
// output holds them) code points above U+FFFF are written here, as the steps would; a code
// that is none of them is left to the steps.
template <class Out, Set S>
inline void two_byte_run(const unsigned char*& ip, const unsigned char* end, unsigned char*& op,
                         const unsigned char* oend) {
    constexpr bool kUtf8 = Out::kUnit == 1;
    constexpr int64_t kBmp = kUtf8 ? 3 : Out::kUnit;  // the most that a BMP value takes
    // 16-bit units in the byte order of the host or swapped: the entry is the unit.
    constexpr bool kUnitEntry = Out::kUnit == 2;
    constexpr bool kSwap = swapped_units<Out>();
    constexpr uint16_t kStop = run_entry<kSwap>(kRunStop);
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
        const DecodeStep got =
            S == kPlane2 ? jisx0213::plane2_character<Out::kWide>(c - 0x21, c2 - 0x21)
                         : jisx0213::plane1_character<Out::kWide>(c - 0x21, c2 - 0x21);
        if (got.kind == DecodeStep::Pair) {
            Out::put(op, got.first);
            op += Out::size(got.first);
            Out::put(op, got.second);
            op += Out::size(got.second);
        } else if (got.kind == DecodeStep::Value) {
            Out::put(op, got.first);
            op += Out::size(got.first);
        } else {
            return;
        }
        ip += 2;
    }
}

// The framing of ISO-2022-JP-2004: escape sequences that designate the set in force, and
// the bytes 0x21-0x7E read in it, one or two at a time; controls, space and delete are
// themselves in every set, and bytes of 0x80 and above are illegal.
struct Decoder {
    struct State {
        uint32_t set;
        esc_buf* history;
        // The input before `fed` is in the history; it is brought up to date before a
        // policy can write a hex text, and at the end, always up to where the caller's
        // cursor stands.
        const unsigned char* fed;

        State(const icv_context* cd, const unsigned char* ip)
            : set(cd->shift_state), history(cd->esc_history), fed(ip) {}
        // The history ending in the byte that the policy's first hex text names (the last
        // one of named_end); as it was (the one returned) if the policy fails.
        esc_buf before_policy(const unsigned char* s_ip, const unsigned char* named_end) {
            feed(history, fed, s_ip);
            fed = s_ip;
            const esc_buf saved = *history;
            feed(history, s_ip, named_end);
            return saved;
        }
        bool after_policy(Callee callee, bool ok, const unsigned char* s_ip,
                          const unsigned char* named_end, const esc_buf& saved) {
            // An ESC that designates nothing leaves the history as it was: the bytes after
            // it, read again as text, must not pass there for the designation they spell.
            if (!ok || (callee == Callee::Illegal && *s_ip == kEsc)) *history = saved;
            if (ok) fed = named_end;
            return ok;
        }
        void finish(icv_context* cd, const unsigned char* at) {
            feed(history, fed, at);
            cd->shift_state = set;
        }
    };

    static constexpr unsigned kKernels = kBlockKernels;

    // The opens apply the output's reset alone: the history, which lives in the context's
    // own record, is attached at the first call.
    static void attach(icv_context* cd) {
        if (cd->esc_history == nullptr) {
            cd->esc_history = history_room(cd);
            __clearbuf(cd->esc_history);
        }
    }
    static void reset(icv_context* cd) {
        cd->shift_state = kAscii;
        __clearbuf(cd->esc_history);
    }
    static bool text_here(const State& st) { return st.set == kAscii || st.set == kRoman; }

    template <bool Wide>
    __attribute__((always_inline)) static DecodeStep read(State& st, const unsigned char*& ip,
                                                          const unsigned char* end) {
        const unsigned char* const start = ip;
        const unsigned c = *ip++;
        if (c == kEsc) {
            const Escape e = read_escape(start, static_cast<uint64_t>(end - start));
            if (e.kind == Escape::Designates) {
                st.set = e.set;
                ip = start + e.len;
                return DecodeStep::shift();
            }
            if (e.kind == Escape::Incomplete) {
                ip = end;
                return DecodeStep::incomplete();
            }
            // Only the ESC is consumed: what follows it is read again as text.
            ip = start + e.len;
            return DecodeStep::illegal();
        }
        if (c >= 0x80) return DecodeStep::illegal();
        // Controls, space and delete are themselves in every set.
        if (c <= 0x20 || c == 0x7F) return DecodeStep::value(c);
        if (st.set == kAscii) return DecodeStep::value(c);
        if (st.set == kRoman) {
            if (c == 0x5C) return DecodeStep::value(0x00A5);
            if (c == 0x7E) return DecodeStep::value(0x203E);
            return DecodeStep::value(c);
        }
        if (st.set == kKatakana) {
            if (c > 0x5F) return DecodeStep::illegal();
            return DecodeStep::value(0xFF61 + (c - 0x21));
        }
        // A two-byte set.
        if (ip == end) return DecodeStep::incomplete();
        const unsigned c2 = *ip++;
        if (c2 - 0x21u > 0x7Eu - 0x21u) return DecodeStep::illegal();
        if (st.set == kPlane2) return jisx0213::plane2_character<Wide>(c - 0x21, c2 - 0x21);
        if (st.set == kJisX0208 && !in_jisx0208(c - 0x20, c2 - 0x20))
            return DecodeStep::illegal_code();
        return jisx0213::plane1_character<Wide>(c - 0x21, c2 - 0x21);
    }

    // Runs in the set in force, and between them the designations that the encoders write,
    // as long as they last; with the AVX2 kernel (UTF-16, UTF-32) and the AVX-512 kernel
    // whole blocks first, where a set that they read is in force.
    template <class Out, Kernel K>
    __attribute__((always_inline)) static void runs(State& st, const unsigned char*& ip,
                                                    const unsigned char* end, unsigned char*& op,
                                                    const unsigned char* oend, RunFlags flags) {
        for (;;) {
#if MZK_USE_AVX512
            if (K == kAvx512 && !flags.unhex && block_set(st.set) && end - ip >= 16) {
                const SetCursors b = block_run<Out>(ip, end, op, oend, st.set);
                ip = b.ip;
                op = b.op;
                st.set = b.set;
                if (ip == end) return;
            }
#endif
#if MZK_USE_AVX2
            if constexpr (K == kAvx2 && Out::kUnit != 1) {
                if (!flags.unhex && block_set(st.set) && end - ip >= 128) {
                    const SetCursors b = block_run_avx2<Out>(ip, end, op, oend, st.set);
                    ip = b.ip;
                    op = b.op;
                    st.set = b.set;
                    if (ip == end) return;
                }
            }
#endif
            if (st.set == kAscii) {
                if (flags.unhex) return;
                ascii_text_run<Out, K >= kSse2>(ip, end, op, oend);
            } else if (st.set == kJisX0208) {
                two_byte_run<Out, kJisX0208>(ip, end, op, oend);
            } else if (st.set == kPlane1) {
                two_byte_run<Out, kPlane1>(ip, end, op, oend);
            } else if (st.set == kPlane2) {
                two_byte_run<Out, kPlane2>(ip, end, op, oend);
            } else {
                return;
            }
            const int next = common_designation(ip, end);
            if (next < 0) return;
            st.set = static_cast<uint32_t>(next);
            ip += next >= static_cast<int>(kPlane1) ? 4 : 3;
        }
    }
};

}  // namespace iso_2022_jp_2004
}  // namespace mzk

#endif
