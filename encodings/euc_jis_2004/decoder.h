// The EUC-JIS-2004 decoder, one for every member that reads EUC-JIS-2004, over the
// member's output (Out: ucs2.h, utf16.h, utf32.h, utf8.h): the framing of EUC-JIS-2004
// over the steps of decode_steps.h, one character at a time, and its fast runs of ASCII,
// of plane-1 characters (SSE2, or whole blocks with AVX2 or AVX-512: block_kernel.h), of
// kana, of plane 2 and of marker entries.
#ifndef MZK_EUC_JIS_2004_DECODER_H
#define MZK_EUC_JIS_2004_DECODER_H

#include <string.h>

#include "block_kernel.h"
#include "decode_runs.h"
#include "decode_steps.h"
#include "fixed_units.h"  // MZK_USE_SSE2
#include "icv.h"
#include "utf8.h"
#include "x0213_decode.h"
#include "x0213_tables.h"

namespace mzk {
namespace euc_jis_2004 {

using jisx0213::bmp_entry;

inline bool in_trail_range(unsigned b) { return b - 0xA1u <= 0xFEu - 0xA1u; }

inline uint32_t plane1_entry(unsigned lead, unsigned trail) {
    return jisx0213::plane1_entry(lead - 0xA1u, trail - 0xA1u);
}

// Converts up to n plane-1 characters whose table entry is a BMP value into units of
// a fixed width; true when it stopped before one that is not.
template <class Out>
inline bool plane1_chars(const unsigned char*& ip, unsigned char*& op, uint64_t n) {
    for (; n != 0; --n) {
        if ((ip[0] - 0xA1u > 0xFEu - 0xA1u) | (ip[1] - 0xA1u > 0xFEu - 0xA1u)) return true;
        const uint32_t v = plane1_entry(ip[0], ip[1]);
        if (!bmp_entry(v)) return true;
        Out::put(op, v);
        ip += 2;
        op += Out::kUnit;
    }
    return false;
}

#if MZK_USE_SSE2
// The plane-table entries of the eight plane-1 characters at p (16 bytes of 0xA1-0xFE), one
// a lane.
__attribute__((always_inline)) inline __m128i plane1_entries8(const unsigned char* p) {
#define MZK_LANE(i) static_cast<int>(plane1_entry(p[2 * (i)], p[2 * (i) + 1]))
    __m128i v = _mm_cvtsi32_si128(MZK_LANE(0));
    v = _mm_insert_epi16(v, MZK_LANE(1), 1);
    v = _mm_insert_epi16(v, MZK_LANE(2), 2);
    v = _mm_insert_epi16(v, MZK_LANE(3), 3);
    v = _mm_insert_epi16(v, MZK_LANE(4), 4);
    v = _mm_insert_epi16(v, MZK_LANE(5), 5);
    v = _mm_insert_epi16(v, MZK_LANE(6), 6);
    v = _mm_insert_epi16(v, MZK_LANE(7), 7);
#undef MZK_LANE
    return v;
}

// UTF-8 where blocks may be stored ahead: plane-1 characters in blocks of eight from
// sixteen bytes, while they are three bytes each (U+0800-U+FFFC, no surrogate), 24 bytes
// a block. Far enough from the end of the input, a block that holds the end of the run
// (or a character of another length) is stored whole and only its first characters taken;
// the bytes past the run are replaced before the lookups so that they index the table.
// True when the run ended; false when the character loop is to go on.
inline bool plane1_utf8_blocks(const unsigned char*& ip, const unsigned char* end,
                               unsigned char*& op, const unsigned char* oend) {
    const __m128i below = _mm_set1_epi8(static_cast<char>(0xA0));
    const __m128i above = _mm_set1_epi8(static_cast<char>(0xFF));
    const __m128i first_trail = _mm_set1_epi8(static_cast<char>(0xA1));
    const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
    const __m128i surrogate = _mm_set1_epi16(static_cast<short>(0xD800));
    const __m128i surrogate_end = _mm_set1_epi16(static_cast<short>(0x0400 ^ 0x8000));
    const __m128i marker = _mm_set1_epi16(static_cast<short>(0xFFFC ^ 0x8000));
    const __m128i two_bytes = _mm_set1_epi16(static_cast<short>(0x0800 ^ 0x8000));
    const __m128i m3f = _mm_set1_epi16(0x3F);
    const __m128i m80 = _mm_set1_epi16(0x80);
    const __m128i low24 = _mm_set_epi32(0, 0x00FFFFFF, 0, 0x00FFFFFF);
    const __m128i next24 = _mm_set_epi32(0x0000FFFF, static_cast<int>(0xFF000000u), 0x0000FFFF,
                                         static_cast<int>(0xFF000000u));
    while (end - ip >= 16 && oend - op >= 24) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ip));
        const __m128i in = _mm_and_si128(_mm_cmpgt_epi8(x, below), _mm_cmplt_epi8(x, above));
        const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(in));
        const bool far = end - ip >= 16 + kAheadInput;
        unsigned chars = 8;
        const unsigned char* src = ip;
        alignas(16) unsigned char t[16];
        if (m != 0xFFFF) {
            if (!far) return false;
            chars = static_cast<unsigned>(__builtin_ctz(~m)) / 2;
            if (chars == 0) return true;
            _mm_store_si128(reinterpret_cast<__m128i*>(t),
                            _mm_or_si128(_mm_and_si128(x, in), _mm_andnot_si128(in, first_trail)));
            src = t;
        }
        const __m128i v = plane1_entries8(src);
        const __m128i vf = _mm_xor_si128(v, flip);
        const __m128i vs = _mm_xor_si128(_mm_sub_epi16(v, surrogate), flip);
        const __m128i bad = _mm_or_si128(
            _mm_or_si128(_mm_cmplt_epi16(vs, surrogate_end), _mm_cmpgt_epi16(vf, marker)),
            _mm_cmplt_epi16(vf, two_bytes));
        unsigned b = static_cast<unsigned>(_mm_movemask_epi8(bad));
        if (chars != 8) b &= (1u << (2 * chars)) - 1;
        bool ended = chars != 8;
        if (b != 0) {
            if (!far) return false;
            chars = static_cast<unsigned>(__builtin_ctz(b)) / 2;  // 2 bits a character
            ended = false;  // the character loop takes the one of another length
            if (chars == 0) return false;
        }
        // Each 16-bit value v as E0|v>>12, 80|(v>>6 & 3F), 80|(v & 3F), packed to 24 bytes.
        const __m128i lead = _mm_or_si128(_mm_srli_epi16(v, 12), _mm_set1_epi16(0xE0));
        const __m128i second = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 6), m3f), m80);
        const __m128i third = _mm_or_si128(_mm_and_si128(v, m3f), m80);
        const __m128i first2 = _mm_or_si128(lead, _mm_slli_epi16(second, 8));
        const __m128i w0 = _mm_unpacklo_epi16(first2, third);
        const __m128i w1 = _mm_unpackhi_epi16(first2, third);
        const __m128i p0 =
            _mm_or_si128(_mm_and_si128(w0, low24), _mm_and_si128(_mm_srli_epi64(w0, 8), next24));
        const __m128i p1 =
            _mm_or_si128(_mm_and_si128(w1, low24), _mm_and_si128(_mm_srli_epi64(w1, 8), next24));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(op), p0);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(op + 6), _mm_unpackhi_epi64(p0, p0));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(op + 12), p1);
        const __m128i last = _mm_unpackhi_epi64(p1, p1);
        const uint32_t l4 = static_cast<uint32_t>(_mm_cvtsi128_si32(last));
        const uint16_t l2 = static_cast<uint16_t>(_mm_extract_epi16(last, 2));
        memcpy(op + 18, &l4, 4);
        memcpy(op + 22, &l2, 2);
        ip += 2 * chars;
        op += 3 * chars;
        if (ended) return true;
        if (chars != 8) return false;
    }
    return false;
}
#endif

// Converts plane-1 characters whose table entry is a BMP value, while both input and
// room last; stops before anything else (another code set, a marker entry, a bad second
// byte, a lead byte without its second byte), which the character loop then takes. With
// SSE2 where the build has it and Simd.
template <class Out, bool Simd>
__attribute__((always_inline)) inline void plane1_run(const unsigned char*& ip,
                                                      const unsigned char* end,
                                                      unsigned char*& op,
                                                      const unsigned char* oend, bool ahead) {
    constexpr unsigned W = Out::kUnit;
    if constexpr (W == 1) {
        // UTF-8: one, two or three bytes a character.
        if (ahead) {
#if MZK_USE_SSE2
            if (Simd && plane1_utf8_blocks(ip, end, op, oend)) return;
#endif
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            // Three bytes in one four-byte store; the fourth is written again by the next
            // character, which is sure to write where no policy is set.
            while (end - ip >= 3 && oend - op >= 4) {
                if ((ip[0] - 0xA1u > 0xFEu - 0xA1u) | (ip[1] - 0xA1u > 0xFEu - 0xA1u)) return;
                const uint32_t v = plane1_entry(ip[0], ip[1]);
                if (!bmp_entry(v)) return;
                ip += 2;
                if (v >= 0x800) {
                    const uint32_t w = utf8_three_bytes(v);
                    memcpy(op, &w, 4);
                    op += 3;
                } else {
                    Out::put(op, v);
                    op += Out::size(v);
                }
            }
#endif
        }
        while (end - ip >= 2 && oend - op >= 3) {
            if ((ip[0] - 0xA1u > 0xFEu - 0xA1u) | (ip[1] - 0xA1u > 0xFEu - 0xA1u)) return;
            const uint32_t v = plane1_entry(ip[0], ip[1]);
            if (!bmp_entry(v)) return;
            Out::put(op, v);
            ip += 2;
            op += Out::size(v);
        }
        return;
    } else {
        auto room = [&] {
            const uint64_t in_chars = static_cast<uint64_t>(end - ip) / 2;
            const uint64_t out_chars = static_cast<uint64_t>(oend - op) / W;
            return in_chars < out_chars ? in_chars : out_chars;
        };
#if MZK_USE_SSE2
        // Most runs in dictionary text are a few characters long: those go one by one,
        // and only a run that lasts goes on in blocks of eight characters from sixteen
        // bytes that are all 0xA1-0xFE, then one by one again to its end.
        if constexpr (Simd) {
            const uint64_t first = room();
            if (plane1_chars<Out>(ip, op, first < 4 ? first : 4) || first <= 4) return;
            const __m128i below = _mm_set1_epi8(static_cast<char>(0xA0));
            const __m128i above = _mm_set1_epi8(static_cast<char>(0xFF));
            const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
            const __m128i surrogate = _mm_set1_epi16(static_cast<short>(0xD800));
            const __m128i surrogate_end = _mm_set1_epi16(static_cast<short>(0x0400 ^ 0x8000));
            const __m128i marker = _mm_set1_epi16(static_cast<short>(0xFFFC ^ 0x8000));
            while (end - ip >= 16 && oend - op >= 8 * W) {
                const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ip));
                // Signed, 0xA1-0xFE is -95..-2.
                const __m128i in = _mm_and_si128(_mm_cmpgt_epi8(x, below), _mm_cmplt_epi8(x, above));
                if (_mm_movemask_epi8(in) != 0xFFFF) break;
                const __m128i v = plane1_entries8(ip);
                // Unsigned compares by flipping the sign bit: a surrogate or 0xFFFD and above.
                const __m128i vs = _mm_xor_si128(_mm_sub_epi16(v, surrogate), flip);
                const __m128i bad = _mm_or_si128(_mm_cmplt_epi16(vs, surrogate_end),
                                                 _mm_cmpgt_epi16(_mm_xor_si128(v, flip), marker));
                const unsigned b = static_cast<unsigned>(_mm_movemask_epi8(bad));
                if (b == 0) {
                    Out::store8(op, v);
                    ip += 16;
                    op += 8 * W;
                    continue;
                }
                if (ahead && end - ip >= 16 + kAheadInput) {
                    const unsigned n = static_cast<unsigned>(__builtin_ctz(b));  // 2 per character
                    Out::store8(op, v);
                    ip += n;
                    op += n / 2 * W;
                    return;  // a marker entry is next
                }
                break;
            }
        }
#endif
        (void)ahead;
        plane1_chars<Out>(ip, op, room());
    }
}

// Runs of half-width katakana (0x8E and a byte of 0xA1-0xDF) and of plane-2 characters
// whose entry is a BMP value, while input and room last: characters that are identical
// whatever the policies.
template <class Out>
inline void kana_run(const unsigned char*& ip, const unsigned char* end, unsigned char*& op,
                     const unsigned char* oend) {
    constexpr unsigned n = Out::kUnit == 1 ? 3 : Out::kUnit;  // U+FF61-U+FF9F
    while (end - ip >= 2 && oend - op >= static_cast<int64_t>(n) && ip[0] == 0x8E &&
           ip[1] - 0xA1u <= 0xDFu - 0xA1u) {
        Out::put(op, ip[1] + (0xFF61u - 0xA1u));
        ip += 2;
        op += n;
    }
}
template <class Out>
inline void plane2_run(const unsigned char*& ip, const unsigned char* end, unsigned char*& op,
                       const unsigned char* oend) {
    while (end - ip >= 3 && ip[0] == 0x8F && in_trail_range(ip[1]) && in_trail_range(ip[2])) {
        const uint32_t v = jisx0213::plane2_entry(ip[1] - 0xA1u, ip[2] - 0xA1u);
        if (!bmp_entry(v)) return;
        const unsigned n = Out::size(v);
        if (oend - op < static_cast<int64_t>(n)) return;
        Out::put(op, v);
        ip += 3;
        op += n;
    }
}

// Runs of pairs and of code points above U+FFFF (where the output holds them) of either
// plane: identical whatever the policies; stops before anything else, or where the room
// would not hold the next one.
template <class Out>
inline void marker_run(const unsigned char*& ip, const unsigned char* end, unsigned char*& op,
                       const unsigned char* oend) {
    for (;;) {
        DecodeStep c;
        unsigned len;
        unsigned row, col;
        if (end - ip >= 2 && in_trail_range(ip[0]) && in_trail_range(ip[1])) {
            row = ip[0] - 0xA1u;
            col = ip[1] - 0xA1u;
            len = 2;
        } else if (end - ip >= 3 && ip[0] == 0x8F && in_trail_range(ip[1]) &&
                   in_trail_range(ip[2])) {
            row = jisx0213::kCells + ip[1] - 0xA1u;
            col = ip[2] - 0xA1u;
            len = 3;
        } else {
            return;
        }
        const uint32_t v = jisx0213::entry(row, col);
        if (v != MZK_PAIR && !(Out::kWide && jisx0213::is_high_surrogate(v))) return;
        c = jisx0213::character<Out::kWide>(v, row, col);
        if (c.kind == DecodeStep::Pair) {
            const unsigned n = Out::size(c.first);
            if (oend - op < static_cast<int64_t>(n + Out::size(c.second))) return;
            Out::put(op, c.first);
            Out::put(op + n, c.second);
            op += n + Out::size(c.second);
        } else if (Out::kWide && c.kind == DecodeStep::Value && c.first > 0xFFFF) {
            if (oend - op < static_cast<int64_t>(Out::size(c.first))) return;
            Out::put(op, c.first);
            op += Out::size(c.first);
        } else {
            return;
        }
        ip += len;
    }
}

// The framing of EUC-JIS-2004: code set 0 (ASCII), the C1 controls, code set 2 (0x8E and
// half-width katakana), code set 1 (plane 1 in two bytes 0xA1-0xFE), code set 3 (0x8F and
// plane 2); 0xA0 and 0xFF are illegal.
struct Decoder : StatelessFraming {
    static constexpr unsigned kKernels = kBlockKernels;

    template <bool Wide>
    __attribute__((always_inline)) static DecodeStep read(State&, const unsigned char*& ip,
                                                          const unsigned char* end) {
        const unsigned c = *ip++;
        if (c < 0x80) return DecodeStep::value(c);  // code set 0 is ASCII
        if (in_trail_range(c)) {
            if (ip == end) return DecodeStep::incomplete();
            const unsigned c2 = *ip++;
            if (!in_trail_range(c2)) return DecodeStep::illegal();
            return jisx0213::plane1_character<Wide>(c - 0xA1, c2 - 0xA1);
        }
        if (c == 0x8E) {
            if (ip == end) return DecodeStep::incomplete();
            const unsigned c2 = *ip++;
            if (c2 - 0xA1u > 0xDFu - 0xA1u) return DecodeStep::illegal();
            return DecodeStep::value(_mzk_tbl_jisx0201kana_to_ucs2[c2 - 0xA1]);
        }
        if (c == 0x8F) {
            // A bad second byte is illegal before a missing third one is incomplete.
            if (ip == end) return DecodeStep::incomplete();
            const unsigned c2 = *ip++;
            if (!in_trail_range(c2)) return DecodeStep::illegal();
            if (ip == end) return DecodeStep::incomplete();
            const unsigned c3 = *ip++;
            if (!in_trail_range(c3)) return DecodeStep::illegal();
            return jisx0213::plane2_character<Wide>(c2 - 0xA1, c3 - 0xA1);
        }
        if (c == 0xA0 || c == 0xFF) return DecodeStep::illegal();
        return DecodeStep::value(c);  // C1 control, passed through
    }

    // Runs of ASCII and of plane-1 characters in turn (whole blocks of both first with the
    // AVX2 and AVX-512 kernels), and of kana, plane 2 and marker entries, as long as they
    // last.
    template <class Out, Kernel K>
    __attribute__((always_inline)) static void runs(State& st, const unsigned char*& ip,
                                                    const unsigned char* end, unsigned char*& op,
                                                    const unsigned char* oend, RunFlags flags) {
        constexpr bool kSimd = K >= kSse2;
        for (;;) {
            if (ip == end) return;
#if MZK_USE_AVX2
            // The AVX-512 kernel too takes the AVX2 blocks where blocks may be stored ahead:
            // with their lookups four at a time and no branch among them they ran 1.2-1.6x
            // its own there (Zen 4), and its own after them ran slower than the runs. Its
            // own take the calls that are to write exactly what the character loop does,
            // and the input's tail.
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
            unsigned lead = *ip;
            if (lead < 0x80) {
                if (flags.unhex) return;
                ascii_run<Out, kSimd>(ip, end, op, oend, flags.ahead);
                if (ip == end) return;
                lead = *ip;
            }
            const unsigned char* const before = ip;
            if (in_trail_range(lead)) {
                plane1_run<Out, kSimd>(ip, end, op, oend, flags.ahead);
                if (ip == before) marker_run<Out>(ip, end, op, oend);
            } else if (lead == 0x8E) {
                kana_run<Out>(ip, end, op, oend);
            } else if (lead == 0x8F) {
                plane2_run<Out>(ip, end, op, oend);
                if (ip == before) marker_run<Out>(ip, end, op, oend);
            }
            if (ip == before) return;
        }
    }
};

}  // namespace euc_jis_2004
}  // namespace mzk

#endif
