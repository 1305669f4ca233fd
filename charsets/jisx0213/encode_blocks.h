// The block kernels of the encoders into a JIS X 0213 encoding without shift states from
// UTF-16, UCS-2 and UTF-32 (AVX2: blocks of 16 units; AVX-512: of 32), and from UTF-8
// (AVX-512: windows of 64 bytes): whole blocks, the kana coded by arithmetic and the other
// short codes read from the encoding's table (Codes::kShort, as in encode_runs.h: AVX2 and a
// few on AVX-512 by loads, more by gathers), stored packed, for as long as each block holds
// only ASCII and characters with a short code. A block goes as far as the first character it
// leaves (no short code, a value above U+FFFF, or the character before a mark, which may be
// a pair's base) and the tight loops take that one. (With AVX2, UTF-8 keeps its tight loop:
// windows of 32 bytes with a lane a byte, each valued as the character that would begin
// there, ran at half its speed.)
#ifndef MZK_X0213_ENCODE_BLOCKS_H
#define MZK_X0213_ENCODE_BLOCKS_H

#include <stdint.h>
#include <string.h>

#include "block_units.h"  // utf8_group_store
#include "kernels.h"      // MZK_USE_AVX2, MZK_USE_AVX512

namespace mzk {
namespace jisx0213 {

// Whether a unit may be the second character of a pair: U+309A and U+02E5-0301 (a quick
// test: the tight loops decide the rest).
inline bool may_be_mark(uint32_t u) { return (u == 0x309A) | (u - 0x2E5u <= 0x301u - 0x2E5u); }

// The lanes of a block of n that it does by its values alone: up to the first in `leave`
// or the one before a mark (`marks`, bit n for the character after the last).
inline unsigned lanes_done(uint32_t leave, uint64_t marks, unsigned n) {
    return static_cast<unsigned>(__builtin_ctzll(leave | (marks >> 1) | (uint64_t{1} << n)));
}

}  // namespace jisx0213
}  // namespace mzk

#if MZK_USE_AVX2

namespace mzk {
namespace jisx0213 {

// The 16 lanes of a comparison's result (16-bit lanes all ones or zero) as bits.
MZK_AVX2_TARGET inline uint32_t lane_bits(__m256i m) {
    const uint32_t b = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_packs_epi16(m, m)));
    return (b & 0xFF) | (b >> 8 & 0xFF00);
}

// The 16-bit lanes of v at most `top` (unsigned).
MZK_AVX2_TARGET inline __m256i at_most(__m256i v, unsigned short top) {
    return _mm256_cmpeq_epi16(_mm256_min_epu16(v, _mm256_set1_epi16(static_cast<short>(top))), v);
}

// One 16-bit lane of all ones: lane j of the 16 from &kOneLane[16 - j] (none for j = 16).
alignas(64) inline constexpr int16_t kOneLane[32] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1};

// Blends the code of the first lane of `looked_up` (16 where none is left: no lane) from the
// table into its lane of codes, and takes the lane from looked_up. In registers: codes
// stored one by one and read back as a vector wait for the stores.
template <class Codes>
MZK_AVX2_TARGET inline void look_up(const uint16_t* at, uint32_t& looked_up, __m256i& codes) {
    const unsigned j = static_cast<unsigned>(__builtin_ctz(looked_up | 0x10000u));
    looked_up &= looked_up - 1;
    uint16_t w;
    memcpy(&w, Codes::kShort[at[j]], 2);
    codes = _mm256_blendv_epi8(
        codes, _mm256_set1_epi16(static_cast<short>(w)),
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&kOneLane[16 - j])));
}

// The 32 lanes of two comparisons' results (16-bit lanes all ones or zero) as bits, a's low.
MZK_AVX2_TARGET inline uint32_t lane_bits2(__m256i a, __m256i b) {
    return static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_permute4x64_epi64(_mm256_packs_epi16(a, b), 0xD8)));
}

// 16 units of UTF-16, UCS-2 or UTF-32 at ip as 16-bit values (above FFFF as FFFF, which has
// no code: the table stops the block there).
template <class In>
MZK_AVX2_TARGET inline __m256i load_units16(const unsigned char* ip) {
    __m256i cp;
    if constexpr (In::kUnit == 2) {
        cp = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ip));
        if (!In::kLittleEndian)
            cp = _mm256_or_si256(_mm256_srli_epi16(cp, 8), _mm256_slli_epi16(cp, 8));
    } else {
        static_assert(In::kLittleEndian, "UTF-32 blocks are read in little-endian order");
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ip));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ip + 32));
        const __m256i top = _mm256_set1_epi32(0xFFFF);
        cp = _mm256_permute4x64_epi64(
            _mm256_packus_epi32(_mm256_min_epu32(a, top), _mm256_min_epu32(b, top)), 0xD8);
    }
    return cp;
}

// The lanes of cp that may_be_mark.
MZK_AVX2_TARGET inline __m256i mark_lanes16(__m256i cp) {
    return _mm256_or_si256(_mm256_cmpeq_epi16(cp, _mm256_set1_epi16(0x309A)),
                           at_most(_mm256_sub_epi16(cp, _mm256_set1_epi16(0x2E5)), 0x301 - 0x2E5));
}

// The codes of a block's 16 values as far as they come by their values: ASCII itself, the
// kana by their rows (Codes::kHiragana, kKatakana: the code of the first of each, the second
// byte counting up and, below 0x7F, stepping over it); `kana` their lanes, `single` the
// lanes of one byte.
template <class Codes>
MZK_AVX2_TARGET inline __m256i value_codes16(__m256i cp, __m256i ascii, __m256i& kana, __m256i& single) {
    const __m256i hira_k = _mm256_sub_epi16(cp, _mm256_set1_epi16(0x3041));
    const __m256i kata_k = _mm256_sub_epi16(cp, _mm256_set1_epi16(0x30A1));
    const __m256i hira = at_most(hira_k, 0x3096 - 0x3041), kata = at_most(kata_k, 0x3096 - 0x3041);
    const __m256i k = _mm256_blendv_epi8(kata_k, hira_k, hira);
    const __m256i first = _mm256_blendv_epi8(_mm256_set1_epi16(Codes::kKatakana[0]),
                                             _mm256_set1_epi16(Codes::kHiragana[0]), hira);
    const __m256i second0 = _mm256_blendv_epi8(_mm256_set1_epi16(Codes::kKatakana[1]),
                                               _mm256_set1_epi16(Codes::kHiragana[1]), hira);
    __m256i second = _mm256_add_epi16(second0, k);
    // Less the comparison's all ones: one more.
    second = _mm256_sub_epi16(second, _mm256_and_si256(_mm256_cmpgt_epi16(second, _mm256_set1_epi16(0x7E)),
                                                       _mm256_cmpgt_epi16(_mm256_set1_epi16(0x7F), second0)));
    kana = _mm256_or_si256(hira, kata);
    single = ascii;
    if constexpr (Codes::kSingles)
        single = _mm256_or_si256(
            single, at_most(_mm256_sub_epi16(cp, _mm256_set1_epi16(short(0xFF61))), 0xFF9F - 0xFF61));
    return _mm256_blendv_epi8(cp, _mm256_or_si256(first, _mm256_slli_epi16(second, 8)), kana);
}

// The lanes, ASCII aside, whose table entry says otherwise than their value: no short code
// (first byte 0), or one of another length (second byte 0 where the value gives two, or not
// 0 where one).
template <class Codes>
MZK_AVX2_TARGET inline __m256i other_lanes16(__m256i codes, __m256i ascii, __m256i single) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i other = _mm256_cmpeq_epi16(_mm256_and_si256(codes, _mm256_set1_epi16(0xFF)), zero);
    if constexpr (Codes::kSingles)
        other = _mm256_or_si256(
            other, _mm256_xor_si256(_mm256_cmpeq_epi16(_mm256_srli_epi16(codes, 8), zero), single));
    return _mm256_andnot_si256(ascii, other);
}

// The table's codes of the lanes of `looked_up` (at: the 16 values, a 0 after them) into
// codes, four at a time without a branch between them.
template <class Codes>
MZK_AVX2_TARGET inline void look_up_all(const uint16_t* at, uint32_t looked_up, __m256i& codes) {
    while (looked_up != 0) {
        look_up<Codes>(at, looked_up, codes);
        look_up<Codes>(at, looked_up, codes);
        look_up<Codes>(at, looked_up, codes);
        look_up<Codes>(at, looked_up, codes);
    }
}

// One block of 16 units of UTF-16, UCS-2 or UTF-32 at ip (the unit after them readable), as
// the AVX-512 block below takes 32; every lane's code stored whole in 16-byte groups, so
// that up to 32 bytes past op are written. The bytes consumed; whole is false where the
// block stopped before a character it leaves.
template <class In, class Codes>
MZK_AVX2_TARGET inline unsigned units_block16(const unsigned char* ip, unsigned char*& op, bool& whole) {
    constexpr unsigned U = In::kUnit;
    const __m256i cp = load_units16<In>(ip);
    whole = true;
    const __m256i ascii = at_most(cp, 0x7F);
    // ASCII alone (no pair begins with it): its bytes as they are.
    if (_mm256_movemask_epi8(ascii) == -1) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(op),
                         _mm_packus_epi16(_mm256_castsi256_si128(cp), _mm256_extracti128_si256(cp, 1)));
        op += 16;
        return 16 * U;
    }
    const bool mark_after = may_be_mark(In::unit(ip + 16 * U));
    const uint64_t marks = lane_bits(mark_lanes16(cp)) | uint64_t{mark_after} << 16;
    unsigned done = lanes_done(0, marks, 16);
    __m256i kana, single_v;
    __m256i codes = value_codes16<Codes>(cp, ascii, kana, single_v);
    const uint32_t wide = ~lane_bits(single_v) & 0xFFFF;
    const uint32_t looked_up = ~lane_bits(_mm256_or_si256(ascii, kana)) & _bzhi_u32(~0u, done);
    if (looked_up != 0) {
        // The values read back from memory: taken from the register one lane at a time,
        // they cost more.
        alignas(32) uint16_t at[32];
        _mm256_store_si256(reinterpret_cast<__m256i*>(at), cp);
        at[16] = 0;
        __asm__("" : "+m"(at));
        look_up_all<Codes>(at, looked_up, codes);
        const uint32_t stops = lane_bits(other_lanes16<Codes>(codes, ascii, single_v));
        if (__builtin_expect((stops & _bzhi_u32(~0u, done)) != 0, 0))
            done = static_cast<unsigned>(__builtin_ctz(stops));
    }
    utf8_group_store(op, _mm256_castsi256_si128(codes), wide & 0xFF);
    utf8_group_store(op + 8 + __builtin_popcount(wide & 0xFF), _mm256_extracti128_si256(codes, 1),
                     wide >> 8);
    op += done + static_cast<unsigned>(__builtin_popcount(wide & _bzhi_u32(~0u, done)));
    whole = done == 16 && !mark_after;
    return done * U;
}

// One block of 32 units as two of 16 in two registers, their masks taken together: up to 64
// bytes past op written. As units_block16 otherwise.
template <class In, class Codes>
MZK_AVX2_TARGET inline unsigned units_block32(const unsigned char* ip, unsigned char*& op, bool& whole) {
    constexpr unsigned U = In::kUnit;
    const __m256i cp0 = load_units16<In>(ip), cp1 = load_units16<In>(ip + 16 * U);
    whole = true;
    const __m256i ascii0 = at_most(cp0, 0x7F), ascii1 = at_most(cp1, 0x7F);
    // ASCII alone (no pair begins with it): its bytes as they are.
    if (_mm256_movemask_epi8(_mm256_and_si256(ascii0, ascii1)) == -1) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(op),
                            _mm256_permute4x64_epi64(_mm256_packus_epi16(cp0, cp1), 0xD8));
        op += 32;
        return 32 * U;
    }
    const bool mark_after = may_be_mark(In::unit(ip + 32 * U));
    const uint64_t marks = lane_bits2(mark_lanes16(cp0), mark_lanes16(cp1)) | uint64_t{mark_after} << 32;
    unsigned done = lanes_done(0, marks, 32);
    __m256i kana0, kana1, single0, single1;
    __m256i codes0 = value_codes16<Codes>(cp0, ascii0, kana0, single0);
    __m256i codes1 = value_codes16<Codes>(cp1, ascii1, kana1, single1);
    const uint32_t wide = ~lane_bits2(single0, single1);
    const uint32_t looked_up =
        ~lane_bits2(_mm256_or_si256(ascii0, kana0), _mm256_or_si256(ascii1, kana1)) & _bzhi_u32(~0u, done);
    if (looked_up != 0) {
        // As in units_block16, a 0 after each half's values.
        alignas(32) uint16_t at[48];
        _mm256_store_si256(reinterpret_cast<__m256i*>(at), cp0);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + 17), cp1);
        at[16] = 0;
        at[33] = 0;
        __asm__("" : "+m"(at));
        look_up_all<Codes>(at, looked_up & 0xFFFF, codes0);
        look_up_all<Codes>(at + 17, looked_up >> 16, codes1);
        const uint32_t stops = lane_bits2(other_lanes16<Codes>(codes0, ascii0, single0),
                                          other_lanes16<Codes>(codes1, ascii1, single1));
        if (__builtin_expect((stops & _bzhi_u32(~0u, done)) != 0, 0))
            done = static_cast<unsigned>(__builtin_ctz(stops));
    }
    unsigned char* at_op = op;
    utf8_group_store(at_op, _mm256_castsi256_si128(codes0), wide & 0xFF);
    at_op += 8 + __builtin_popcount(wide & 0xFF);
    utf8_group_store(at_op, _mm256_extracti128_si256(codes0, 1), wide >> 8 & 0xFF);
    at_op += 8 + __builtin_popcount(wide >> 8 & 0xFF);
    utf8_group_store(at_op, _mm256_castsi256_si128(codes1), wide >> 16 & 0xFF);
    at_op += 8 + __builtin_popcount(wide >> 16 & 0xFF);
    utf8_group_store(at_op, _mm256_extracti128_si256(codes1, 1), wide >> 24);
    op += done + static_cast<unsigned>(__builtin_popcount(wide & static_cast<uint32_t>(_bzhi_u64(~0ull, done))));
    whole = done == 32 && !mark_after;
    return done * U;
}

// Whole blocks of 32, then of 16, for as long as they go, input and room last. Only where
// the bytes that a block writes past its codes are written again before the call can
// succeed: with no policy set (ahead), and 40 characters past a block of 16 (which writes up
// to 32 bytes past them), 72 past one of 32 (up to 64), which write at least 39 and 71 bytes.
template <class In, class Codes>
MZK_AVX2_TARGET __attribute__((noinline)) void block_run16(const unsigned char*& ip_ref,
                                                          const unsigned char* end,
                                                          unsigned char*& op_ref,
                                                          const unsigned char* oend, bool ahead) {
    const unsigned char* ip = ip_ref;
    unsigned char* op = op_ref;
    static_assert(In::kUnit != 1, "UTF-8 goes through its tight loop");
    constexpr int64_t kRead32 = (32 + 72) * In::kUnit, kRead16 = (16 + 40) * In::kUnit;
    bool whole = ahead;
    while (whole && end - ip >= kRead32 && oend - op >= 64)
        ip += units_block32<In, Codes>(ip, op, whole);
    while (whole && end - ip >= kRead16 && oend - op >= 64)
        ip += units_block16<In, Codes>(ip, op, whole);
    ip_ref = ip;
    op_ref = op;
}

}  // namespace jisx0213
}  // namespace mzk

#endif  // MZK_USE_AVX2

#if MZK_USE_AVX512

// GCC 12's AVX-512 headers leave the unused source of their conversions undefined.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace mzk {
namespace jisx0213 {

// The lanes of cp (16-bit values) that may_be_mark.
MZK_AVX512_TARGET inline __mmask32 mark_lanes(__m512i cp, __mmask32 lanes) {
    return _mm512_mask_cmpeq_epi16_mask(lanes, cp, _mm512_set1_epi16(0x309A)) |
           _mm512_mask_cmple_epu16_mask(
               lanes, _mm512_sub_epi16(cp, _mm512_set1_epi16(0x2E5)), _mm512_set1_epi16(0x301 - 0x2E5));
}

// Stores the bytes of codes (16-bit lanes, first byte low) that keep names, packed: op
// past them.
MZK_AVX512_TARGET inline unsigned char* store_codes(__m512i codes, uint64_t keep, unsigned char* op) {
    const unsigned bytes = static_cast<unsigned>(__builtin_popcountll(keep));
    _mm512_mask_storeu_epi8(op, _bzhi_u64(~uint64_t{0}, bytes), _mm512_maskz_compress_epi8(keep, codes));
    return op + bytes;
}

// The bytes of the codes of `lanes` (16-bit lanes): the first of each, and the second of
// those not `single`.
MZK_AVX512_TARGET inline uint64_t code_bytes(uint32_t lanes, uint32_t single) {
    return _pdep_u64(lanes, 0x5555555555555555u) | _pdep_u64(lanes & ~single, 0xAAAAAAAAAAAAAAAAu);
}

// What the blocks take each of the BMP values of cp in `lanes` (ASCII among them) to be.
struct Codes32 {
    __m512i codes;    // the short code, its first byte low (ASCII: the value)
    uint32_t single;  // the lanes whose code is one byte: ASCII, and the half-width katakana
                      // where the encoding has codes of one byte
    uint32_t other;   // the lanes whose table entry says otherwise: no short code, or a
                      // length other than `single` gives
};

// Kana by their rows (Codes::kHiragana, kKatakana: the code of the first of each, the
// second byte counting up and, below 0x7F, stepping over it); the rest from the table.
template <class Codes>
MZK_AVX512_TARGET inline Codes32 codes_of(__m512i cp, uint32_t lanes) {
    const __mmask32 ascii = _mm512_mask_cmplt_epu16_mask(lanes, cp, _mm512_set1_epi16(0x80));
    const __mmask32 wide = lanes & ~ascii;
    const __m512i hira_k = _mm512_sub_epi16(cp, _mm512_set1_epi16(0x3041));
    const __m512i kata_k = _mm512_sub_epi16(cp, _mm512_set1_epi16(0x30A1));
    const __m512i rows = _mm512_set1_epi16(0x3096 - 0x3041);
    const __mmask32 hira = _mm512_mask_cmple_epu16_mask(wide, hira_k, rows);
    const __mmask32 kata = _mm512_mask_cmple_epu16_mask(wide, kata_k, rows);
    const __mmask32 looked_up = wide & ~(hira | kata);
    __m512i codes = cp;
    if ((hira | kata) != 0) {
        const __m512i k = _mm512_mask_mov_epi16(kata_k, hira, hira_k);
        const __m512i first = _mm512_mask_mov_epi16(_mm512_set1_epi16(Codes::kKatakana[0]), hira,
                                                     _mm512_set1_epi16(Codes::kHiragana[0]));
        const __m512i second0 = _mm512_mask_mov_epi16(_mm512_set1_epi16(Codes::kKatakana[1]), hira,
                                                       _mm512_set1_epi16(Codes::kHiragana[1]));
        __m512i second = _mm512_add_epi16(second0, k);
        const __m512i gap = _mm512_set1_epi16(0x7F);
        second = _mm512_mask_add_epi16(
            second, _mm512_cmpge_epu16_mask(second, gap) & _mm512_cmplt_epu16_mask(second0, gap),
            second, _mm512_set1_epi16(1));
        codes = _mm512_mask_mov_epi16(codes, hira | kata,
                                      _mm512_or_si512(first, _mm512_slli_epi16(second, 8)));
    }
    if (looked_up != 0) {
        __m512i table;
        if (__builtin_popcount(looked_up) <= 8) {
            // A few (the kanji among kana and ASCII): eight loads cost less than gathers.
            alignas(64) uint16_t at[32];
            _mm512_store_si512(at, _mm512_maskz_compress_epi16(looked_up, cp));
            // Read back from memory: taken from the register one lane at a time, they cost more.
            __asm__("" : "+m"(at));
            const auto entry = [&](unsigned k) {
                uint16_t w;
                memcpy(&w, Codes::kShort[at[k]], 2);
                return static_cast<int>(w);
            };
            __m128i got = _mm_cvtsi32_si128(entry(0));
            got = _mm_insert_epi16(got, entry(1), 1);
            got = _mm_insert_epi16(got, entry(2), 2);
            got = _mm_insert_epi16(got, entry(3), 3);
            got = _mm_insert_epi16(got, entry(4), 4);
            got = _mm_insert_epi16(got, entry(5), 5);
            got = _mm_insert_epi16(got, entry(6), 6);
            got = _mm_insert_epi16(got, entry(7), 7);
            table = _mm512_maskz_expand_epi16(looked_up, _mm512_castsi128_si512(got));
        } else {
            // Each value's two table bytes as the top half of the four at its entry's bytes
            // less two: no read before the table (no value here is 0) nor past it.
            const int* const base = reinterpret_cast<const int*>(&Codes::kShort[0][0]);
            const __m512i one = _mm512_set1_epi32(1);
            const __m512i lo = _mm512_sub_epi32(_mm512_cvtepu16_epi32(_mm512_castsi512_si256(cp)), one);
            const __m512i hi = _mm512_sub_epi32(_mm512_cvtepu16_epi32(_mm512_extracti64x4_epi64(cp, 1)), one);
            const __m512i got_lo = _mm512_mask_i32gather_epi32(
                _mm512_setzero_si512(), static_cast<__mmask16>(looked_up), lo, base, 2);
            const __m512i got_hi = _mm512_mask_i32gather_epi32(
                _mm512_setzero_si512(), static_cast<__mmask16>(looked_up >> 16), hi, base, 2);
            table = _mm512_inserti64x4(
                _mm512_castsi256_si512(_mm512_cvtepi32_epi16(_mm512_srli_epi32(got_lo, 16))),
                _mm512_cvtepi32_epi16(_mm512_srli_epi32(got_hi, 16)), 1);
        }
        codes = _mm512_mask_mov_epi16(codes, looked_up, table);
    }
    __mmask32 single = ascii;
    if constexpr (Codes::kSingles)
        single |= _mm512_mask_cmple_epu16_mask(
            wide, _mm512_sub_epi16(cp, _mm512_set1_epi16(short(0xFF61))), _mm512_set1_epi16(0xFF9F - 0xFF61));
    const uint32_t other = _mm512_mask_testn_epi16_mask(wide, codes, _mm512_set1_epi16(0xFF)) |
                           (_mm512_mask_testn_epi16_mask(wide, codes, _mm512_set1_epi16(short(0xFF00))) ^
                            (single & wide));
    return {codes, single, other};
}

// The short codes of the n (at most 32) BMP values of cp at op, up to the first lane that
// the blocks leave: one in `leave`, one without a short code, or the one before a mark
// (`marks`, bit n for the character after the last). The lanes done; op past their codes.
// Every code is at most two bytes, and at most as many as the character's input. What is
// done and stored is decided from the values alone, so that the cursors need not wait for
// the table, unless the table says otherwise.
template <class Codes>
MZK_AVX512_TARGET inline unsigned put_codes(__m512i cp, unsigned n, uint64_t marks, uint32_t leave,
                                            unsigned char*& op) {
    const Codes32 c = codes_of<Codes>(cp, _bzhi_u32(~0u, n));
    unsigned done = lanes_done(leave, marks, n);
    if (__builtin_expect((c.other & _bzhi_u32(~0u, done)) != 0, 0))
        done = static_cast<unsigned>(__builtin_ctz(c.other));
    op = store_codes(c.codes, code_bytes(_bzhi_u32(~0u, done), c.single), op);
    return done;
}

// 32 units of UTF-16, UCS-2 or UTF-32 at ip as 16-bit values, and the lanes of those above
// U+FFFF (UTF-32), which the blocks leave.
template <class In>
MZK_AVX512_TARGET inline __m512i load_units32(const unsigned char* ip, uint32_t& above) {
    if constexpr (In::kUnit == 2) {
        above = 0;
        const __m512i cp = _mm512_loadu_si512(ip);
        return In::kLittleEndian ? cp : _mm512_shldi_epi16(cp, cp, 8);
    } else {
        static_assert(In::kLittleEndian, "UTF-32 blocks are read in little-endian order");
        const __m512i a = _mm512_loadu_si512(ip), b = _mm512_loadu_si512(ip + 64);
        const __m512i top = _mm512_set1_epi32(0xFFFF);
        above = _mm512_cmpgt_epu32_mask(a, top) | uint32_t{_mm512_cmpgt_epu32_mask(b, top)} << 16;
        return _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvtepi32_epi16(a)),
                                  _mm512_cvtepi32_epi16(b), 1);
    }
}

// One block of 32 units of UTF-16, UCS-2 or UTF-32 at ip (the unit after them readable):
// every BMP value with a short code (a surrogate has none). The bytes consumed; whole is false where the block
// stopped before a character it leaves.
template <class In, class Codes>
MZK_AVX512_TARGET inline unsigned units_block(const unsigned char* ip, unsigned char*& op, bool& whole) {
    constexpr unsigned U = In::kUnit;
    uint32_t leave;
    const __m512i cp = load_units32<In>(ip, leave);
    whole = true;
    // ASCII alone (no pair begins with it): its bytes as they are.
    if (leave == 0 && _mm512_cmplt_epu16_mask(cp, _mm512_set1_epi16(0x80)) == ~__mmask32{0}) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(op), _mm512_cvtepi16_epi8(cp));
        op += 32;
        return 32 * U;
    }
    const bool mark_after = may_be_mark(In::unit(ip + 32 * U));
    const uint64_t marks = mark_lanes(cp, ~0u) | uint64_t{mark_after} << 32;
    const unsigned done = put_codes<Codes>(cp, 32, marks, leave, op);
    whole = done == 32 && !mark_after;
    return done * U;
}

// Whole blocks for as long as they go, input and room last.
template <class In, class Codes>
MZK_AVX512_TARGET __attribute__((noinline)) void block_run(const unsigned char*& ip_ref,
                                                           const unsigned char* end,
                                                           unsigned char*& op_ref,
                                                           const unsigned char* oend) {
    const unsigned char* ip = ip_ref;
    unsigned char* op = op_ref;
    static_assert(In::kUnit != 1, "UTF-8 goes through utf8_block_run");
    // Input past the block that it reads: the unit after it.
    constexpr int64_t kRead = 33 * In::kUnit;
    bool whole = true;
    while (whole && end - ip >= kRead && oend - op >= 64)
        ip += units_block<In, Codes>(ip, op, whole);
    ip_ref = ip;
    op_ref = op;
}

// The classes of a window of 64 bytes of UTF-8, a bit a byte: bytes of 0x80 and above, the
// continuation bytes among them, and the leads that the blocks take: of two bytes (C2-DF)
// and of three (E1-EC, EE-EF: no overlong form, no surrogate).
struct Utf8Window {
    uint64_t high, cont, lead2, lead3;
};

MZK_AVX512_TARGET inline Utf8Window utf8_window(__m512i x) {
    return {_mm512_movepi8_mask(x),
            _mm512_cmpeq_epi8_mask(_mm512_and_si512(x, _mm512_set1_epi8(char(0xC0))),
                                   _mm512_set1_epi8(char(0x80))),
            _mm512_cmple_epu8_mask(_mm512_sub_epi8(x, _mm512_set1_epi8(char(0xC2))),
                                   _mm512_set1_epi8(0xDF - 0xC2)),
            _mm512_cmple_epu8_mask(_mm512_sub_epi8(x, _mm512_set1_epi8(char(0xE1))),
                                   _mm512_set1_epi8(0xEF - 0xE1)) &
                ~_mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8(char(0xED)))};
}

// The 16-bit values of the characters of three bytes (and where `twos`, of two) whose
// leads are at `places` (16-bit lanes, 0-127) in the 128 bytes of x and xn.
MZK_AVX512_TARGET inline __m512i utf8_values(__m512i places, __m512i x, __m512i xn, bool twos) {
    const __m512i b01 = _mm512_permutex2var_epi8(
        x, _mm512_add_epi16(_mm512_mullo_epi16(places, _mm512_set1_epi16(0x0101)), _mm512_set1_epi16(0x0100)),
        xn);
    const __m512i b2 = _mm512_permutex2var_epi8(x, _mm512_add_epi16(places, _mm512_set1_epi16(2)), xn);
    const __m512i low6 = _mm512_set1_epi16(0x3F);
    // (lead & 0F) << 12 | (second & 3F) << 6 | (third & 3F)
    const __m512i three = _mm512_ternarylogic_epi32(
        _mm512_slli_epi16(b01, 12), _mm512_and_si512(_mm512_srli_epi16(b01, 2), _mm512_set1_epi16(0x0FC0)),
        _mm512_and_si512(b2, low6), 0xFE);
    if (!twos) return three;
    // (lead & 1F) << 6 | (second & 3F)
    const __m512i two = _mm512_or_si512(_mm512_and_si512(_mm512_slli_epi16(b01, 6), _mm512_set1_epi16(0x07C0)),
                                        _mm512_and_si512(_mm512_srli_epi16(b01, 8), low6));
    const __mmask32 of_two =
        _mm512_cmplt_epu16_mask(_mm512_and_si512(b01, _mm512_set1_epi16(0xFF)), _mm512_set1_epi16(0xE0));
    return _mm512_mask_mov_epi16(three, of_two, two);
}

// The place of the j-th set bit of m.
MZK_AVX512_TARGET inline unsigned place_of(uint64_t m, unsigned j) {
    return static_cast<unsigned>(__builtin_ctzll(_pdep_u64(uint64_t{1} << j, m)));
}

// Blocks of UTF-8 for as long as they go, input and room last: windows of 64 bytes at
// fixed steps, so that no load waits on where the last window's characters ended. A window
// takes the characters that begin in it: ASCII, two bytes, or three led by E1-EC or EE-EF
// (no overlong form or surrogate to rule out). Those of two and three bytes alone are
// looked up, their values gathered by a compress of their leads' places and two byte
// permutes, and their codes put back over their first two bytes, so that the output is the
// window itself less the bytes that the codes leave out. The bytes that the window's last
// character has in the next are carried over (and a code's second byte, where that
// character begins at the last byte). The run stops before the first character that the
// windows leave, as the blocks of units do.
template <class Codes>
MZK_AVX512_TARGET __attribute__((noinline)) void utf8_block_run(const unsigned char*& ip_ref,
                                                                const unsigned char* end,
                                                                unsigned char*& op_ref,
                                                                const unsigned char* oend) {
    const unsigned char* p = ip_ref;
    unsigned char* op = op_ref;
    // A window reads the next 64 bytes too (the last characters' bytes, and the character
    // after them, at most 69 bytes in), and writes up to 65.
    if (end - p < 128 || oend - op < 72) return;
    const __m512i iota = _mm512_set_epi8(63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46,
                                         45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28,
                                         27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10,
                                         9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const uint64_t all = ~uint64_t{0};
    __m512i x = _mm512_loadu_si512(p);
    Utf8Window w = utf8_window(x);
    uint64_t carry = 0;  // the window's first bytes that continue the last window's character
    const unsigned char* stop;
    for (;;) {
        const __m512i xn = _mm512_loadu_si512(p + 64);
        const Utf8Window wn = utf8_window(xn);
        // A lead of three at 62 wants the next window's first byte to continue it, one of
        // two at 63 the first too, one of three there two.
        const uint64_t want1 = (w.lead3 >> 62 & 1) | w.lead2 >> 63, want2 = w.lead3 >> 63;
        const uint64_t carry_next = want1 | want2 * 3;
        uint64_t bad = (w.cont ^ ((w.lead2 << 1) | (w.lead3 << 1) | (w.lead3 << 2) | carry)) |
                       (w.high & ~(w.cont | w.lead2 | w.lead3));
        bad |= (want1 & ~wn.cont) << 62 << (w.lead2 >> 63) | uint64_t{want2 & ((wn.cont & 3) != 3)} << 63;
        if (bad == 0 && w.high == 0) {
            // ASCII alone (no pair begins with it): its bytes as they are.
            _mm512_storeu_si512(op, x);
            op += 64;
        } else {
            const unsigned valid = bad != 0 ? static_cast<unsigned>(__builtin_ctzll(bad)) : 64;
            // The characters that begin in the window and end before its first bad byte.
            const uint64_t leads = (~w.high & _bzhi_u64(all, valid)) |
                                   (w.lead2 & (valid == 64 ? all : _bzhi_u64(all, valid >= 1 ? valid - 1 : 0))) |
                                   (w.lead3 & (valid == 64 ? all : _bzhi_u64(all, valid >= 2 ? valid - 2 : 0)));
            const uint64_t multi = leads & (w.lead2 | w.lead3);
            const unsigned n = static_cast<unsigned>(__builtin_popcountll(multi));  // at most 32
            // Where the character after the window's last begins: U+309A (E3 82 9A) or a
            // lead of U+02E5-0301 (CB, CC) there may be a mark.
            const unsigned last = leads != 0 ? 63 - static_cast<unsigned>(__builtin_clzll(leads)) : 0;
            const unsigned after = leads != 0 ? last + 1 + static_cast<unsigned>(w.lead2 >> last & 1) +
                                                    2 * static_cast<unsigned>(w.lead3 >> last & 1)
                                              : static_cast<unsigned>(__builtin_popcountll(carry));
            uint32_t q;
            memcpy(&q, p + after, 4);
            const bool mark_after = ((q & 0xFFFFFF) == 0x9A82E3) | ((q & 0xFF) - 0xCBu <= 1);
            const __m512i cp = utf8_values(
                _mm512_cvtepu8_epi16(_mm512_castsi512_si256(_mm512_maskz_compress_epi8(multi, iota))), x, xn,
                (multi & w.lead2) != 0);
            const uint32_t lanes = _bzhi_u32(~0u, n);
            const Codes32 c = codes_of<Codes>(cp, lanes);
            // The first character that the window leaves, as a place: the first bad one, the
            // first without a short code, the one before a mark.
            unsigned s = valid == 64 ? 64 : after;
            if (c.other != 0) s = place_of(multi, static_cast<unsigned>(__builtin_ctz(c.other)));
            // The characters before a mark, one a bit in the order of the window's characters.
            const uint32_t marks = mark_lanes(cp, lanes);
            if ((marks != 0) | mark_after) {
                uint64_t before = _pext_u64(_pdep_u64(marks, multi), leads) >> 1;
                if (mark_after && leads != 0) before |= uint64_t{1} << (__builtin_popcountll(leads) - 1);
                const unsigned base =
                    before != 0 ? place_of(leads, static_cast<unsigned>(__builtin_ctzll(before))) : 64;
                if (base < s) s = base;
            }
            // Each code over its character's first two bytes: lanes' bytes 2k and 2k + 1 at
            // the k-th lead and the byte after it.
            const __m512i lo_at = _mm512_maskz_expand_epi8(multi, iota);
            const __m512i hi_at = _mm512_maskz_expand_epi8(multi << 1, iota);
            const __m512i from = _mm512_mask_add_epi8(_mm512_add_epi8(lo_at, lo_at), multi << 1,
                                                      _mm512_add_epi8(hi_at, hi_at), _mm512_set1_epi8(1));
            const __m512i merged = _mm512_mask_permutexvar_epi8(x, multi | multi << 1, from, c.codes);
            const uint64_t singles = _pdep_u64(c.single, multi);
            const uint64_t keep = _bzhi_u64(all, s) & ~carry & ~((leads & w.lead3) << 2) & ~(singles << 1);
            const unsigned bytes = static_cast<unsigned>(__builtin_popcountll(keep));
            _mm512_mask_storeu_epi8(op, _bzhi_u64(all, bytes), _mm512_maskz_compress_epi8(keep, merged));
            op += bytes;
            // The second byte of the code of a character that begins at the last byte.
            if (s == 64 && (multi & ~singles) >> 63) {
                alignas(64) uint16_t codes[32];
                _mm512_store_si512(codes, c.codes);
                *op++ = static_cast<unsigned char>(codes[n - 1] >> 8);
            }
            if (__builtin_expect(s != 64, 0)) {
                stop = p + s;
                break;
            }
        }
        p += 64;
        carry = carry_next;
        x = xn;
        w = wn;
        if (end - p < 128 || oend - op < 72) {
            stop = p + __builtin_popcountll(carry);
            break;
        }
    }
    ip_ref = stop;
    op_ref = op;
}

}  // namespace jisx0213
}  // namespace mzk

#pragma GCC diagnostic pop

#endif  // MZK_USE_AVX512
#endif
