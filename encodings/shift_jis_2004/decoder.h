// The Shift_JIS-2004 decoder, one for every member that reads Shift_JIS-2004, over the
// member's output (Out: ucs2.h, utf16.h, utf32.h, utf8.h): the framing of Shift_JIS-2004
// over the steps of decode_steps.h, one character at a time, and its fast runs of ASCII, of
// two-byte codes and of single bytes (whole blocks with AVX2 and AVX-512: block_kernel.h).
// Every JIS X 0213 position decodes as in EUC-JIS-2004; code set 0 is ASCII, so 0x5C and
// 0x7E are U+005C and U+007E.
#ifndef MZK_SHIFT_JIS_2004_DECODER_H
#define MZK_SHIFT_JIS_2004_DECODER_H

#include <string.h>

#include "block_kernel.h"
#include "decode_runs.h"
#include "decode_steps.h"
#include "icv.h"
#include "layout.h"
#include "sjis_tables.h"
#include "x0213_decode.h"

namespace mzk {
namespace shift_jis_2004 {

// The value of the code at ip from the run table (kRunStop where the steps have the last
// word, or where a lead is the last byte), and its length.
inline uint32_t run_value(const unsigned char* ip, const unsigned char* end, unsigned& len) {
    const unsigned slot = kLeadSlot[ip[0]];
    len = 1 + (slot != 0);
    if (slot == 0) return kRun.v[ip[0]];
    return end - ip >= 2 ? kRun.v[slot * 256 + ip[1]] : kRunStop;
}

// Runs of two-byte codes whose value is a BMP value, while input and room last: the next
// one's place waits on no load.
template <class Out>
inline void two_byte_run(const unsigned char*& ip, const unsigned char* end, unsigned char*& op,
                         const unsigned char* oend, bool ahead) {
    constexpr unsigned W = Out::kUnit;
    if constexpr (W == 1) {
        (void)ahead;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        // Three bytes in one four-byte store; the fourth is written again by the next
        // character, which is sure to write where no policy is set.
        while (ahead && end - ip >= 3 && oend - op >= 4) {
            const unsigned slot = kLeadSlot[ip[0]];
            const uint32_t v = kRun.v[slot * 256 + ip[1]];
            if ((slot == 0) | (v == kRunStop) | (v < 0x800)) return;
            const uint32_t w = (0xE0u | v >> 12) | (0x80u | ((v >> 6) & 0x3Fu)) << 8 |
                               (0x80u | (v & 0x3Fu)) << 16;
            memcpy(op, &w, 4);
            op += 3;
            ip += 2;
        }
#endif
    } else {
        (void)ahead;
        while (end - ip >= 2 && oend - op >= W) {
            const unsigned slot = kLeadSlot[ip[0]];
            const uint32_t v = kRun.v[slot * 256 + ip[1]];
            if ((slot == 0) | (v == kRunStop)) return;
            Out::put(op, v);
            op += W;
            ip += 2;
        }
    }
}

// The framing of Shift_JIS-2004: ASCII and half-width katakana (0xA1-0xDF) in one byte;
// leads 0x81-0x9F and 0xE0-0xEF for plane 1 and 0xF0-0xFC for plane 2, each with a trail
// of 0x40-0x7E or 0x80-0xFC; 0x80, 0xA0 and 0xFD-0xFF are illegal.
struct Decoder : StatelessFraming {
    static constexpr unsigned kKernels = kBlockKernels;

    template <bool Wide>
    __attribute__((always_inline)) static DecodeStep read(State&, const unsigned char*& ip,
                                                          const unsigned char* end) {
        const unsigned c = *ip++;
        if (c < 0x80) return DecodeStep::value(c);  // code set 0 is ASCII
        if (is_kana(c)) return DecodeStep::value(c + (0xFF61u - 0xA1u));
        if (!is_lead(c)) return DecodeStep::illegal();
        if (ip == end) return DecodeStep::incomplete();
        const unsigned c2 = *ip++;
        if (!is_trail(c2)) return DecodeStep::illegal();
        const Position p = position(c, c2);
        return p.row < jisx0213::kCells
                   ? jisx0213::plane1_character<Wide>(p.row, p.col)
                   : jisx0213::plane2_character<Wide>(p.row - jisx0213::kCells, p.col);
    }

    // Runs of ASCII and of two-byte codes in turn (whole blocks of everything first with
    // the AVX2 and AVX-512 kernels), and the characters between them one at a time from the
    // run table, as long as they last.
    template <class Out, Kernel K>
    __attribute__((always_inline)) static void runs(State& st, const unsigned char*& ip,
                                                    const unsigned char* end, unsigned char*& op,
                                                    const unsigned char* oend, RunFlags flags) {
        for (;;) {
            if (ip == end) return;
#if MZK_USE_AVX2
            // The AVX-512 kernel too takes the AVX2 blocks where blocks may be stored ahead:
            // on Zen 4 they ran 1.1-1.6x its own there, and 1.6x on text that changes set
            // every few characters, where the two kinds of block in turn ran slowest. Its
            // own blocks take the calls that are to write exactly what the character loop
            // does, and the input's tail.
            constexpr int64_t kAvx2Input = 65 + kAheadInput;
            if constexpr (K == kAvx2 || K == kAvx512) {
                if (flags.ahead && end - ip >= kAvx2Input && st.blocks.open(ip)) {
                    const unsigned char* const from = ip;
                    const BlockCursors b = block_run_avx2<Out>(ip, end, op, oend);
                    ip = b.ip;
                    op = b.op;
                    st.blocks.ran(from, ip, end);
                }
            }
#else
            constexpr int64_t kAvx2Input = 0;
#endif
#if MZK_USE_AVX512
            if (K == kAvx512 && !flags.unhex && end - ip >= 64 &&
                (!flags.ahead || end - ip < kAvx2Input)) {
                const BlockCursors b = flags.ahead ? block_run<Out, true>(ip, end, op, oend)
                                                   : block_run<Out, false>(ip, end, op, oend);
                ip = b.ip;
                op = b.op;
                if (ip == end) return;
            }
#endif
            if (*ip < 0x80 && !flags.unhex) {
                ascii_run<Out, K >= kSse2>(ip, end, op, oend, flags.ahead);
                if (ip == end) return;
            }
            const unsigned char* const before = ip;
            two_byte_run<Out>(ip, end, op, oend, flags.ahead);
            // Then one at a time, back to the runs where two bytes of ASCII follow (a lone
            // space between kanji is not worth a block); where a hex text may be restored
            // its letters are the steps'.
            while (ip != end) {
                const unsigned c = *ip;
                unsigned len;
                const uint32_t v = run_value(ip, end, len);
                if (v == kRunStop || (flags.unhex && (c == 'I' || c == 'N'))) break;
                const unsigned n = Out::size(v);
                if (oend - op < static_cast<int64_t>(n)) break;
                Out::put(op, v);
                op += n;
                ip += len;
                if (c < 0x80 && !flags.unhex && ip != end && *ip < 0x80) break;
            }
            if (ip == before) return;
        }
    }
};

}  // namespace shift_jis_2004
}  // namespace mzk

#endif
