// The block kernels of the encoders into ISO-2022-JP-2004 from UTF-16, UCS-2 and UTF-32
// (AVX2: blocks of 16 units; AVX-512: of 32). A lane's code is its EUC-JIS-2004 short code
// (the kana by arithmetic, the rest from the table, as encode_blocks.h takes them) with bit 7
// cleared, and its set ASCII, JIS X 0208 or the rest of plane 1; a block writes each run of lanes
// of one set after that set's designation where the output stood in another, as the tight
// loop writes them one by one. A block goes as far as the first character it leaves (ESC,
// plane 2, half-width katakana, no short code, a value above U+FFFF, or the character
// before a mark, which may be a pair's base) and the tight loop takes that one.
#ifndef MZK_ISO_2022_JP_2004_ENCODER_BLOCKS_H
#define MZK_ISO_2022_JP_2004_ENCODER_BLOCKS_H

#include <stdint.h>
#include <string.h>

#include "encode_blocks.h"
#include "kernels.h"
#include "sets.h"
#include "x0213_encode.h"

namespace mzk {
namespace iso_2022_jp_2004 {

// Whether every row past 8 of JIS X 0208 is one run of cells from cell 1, as the blocks
// take them.
constexpr bool rows_from_cell_one() {
    for (unsigned row = 9; row <= 94; ++row)
        for (unsigned cell = 2; cell <= 94; ++cell)
            if (in_jisx0208(row, cell) && !in_jisx0208(row, cell - 1)) return false;
    return true;
}
static_assert(rows_from_cell_one(), "a row past 8 of JIS X 0208 has a gap");

// Which plane-1 codes JIS X 0208 holds, as two tables of 128 bytes for byte permutes: rows
// 1-8 as bits, 16 bytes a row (cell c is bit (c-1)%8 of byte (row-1)*16 + (c-1)/8), and for
// every other row the last cell that it holds (0: none).
struct JisX0208Bytes {
    alignas(64) unsigned char low_rows[128];
    alignas(64) unsigned char row_ends[128];
};
constexpr JisX0208Bytes jisx0208_bytes() {
    JisX0208Bytes t{};
    for (unsigned row = 1; row <= 94; ++row)
        for (unsigned cell = 1; cell <= 94; ++cell) {
            if (!in_jisx0208(row, cell)) continue;
            if (row <= 8)
                t.low_rows[(row - 1) * 16 + (cell - 1) / 8] |=
                    static_cast<unsigned char>(1u << ((cell - 1) % 8));
            else
                t.row_ends[row] = static_cast<unsigned char>(cell);
        }
    return t;
}
inline constexpr JisX0208Bytes kJisX0208Bytes = jisx0208_bytes();

// The sets that the blocks write, by a lane's masks (bit 0 JIS X 0208, bit 1 the rest of
// plane 1), and their designations, first byte low, and lengths.
inline constexpr uint32_t kBlockSets[4] = {kAscii, kJisX0208, kPlane1, kPlane1};
inline constexpr uint32_t kSetDesignations[3] = {0x42281B, 0x42241B, 0x5128241B};
inline constexpr unsigned char kDesignationLengths[3] = {3, 3, 4};

// The lanes done (`lanes`) that begin a run of their set where the output stood in another,
// from the lanes of each set and the set in force before the block.
inline uint32_t run_starts(uint32_t lanes, uint32_t ascii, uint32_t jis, uint32_t rest,
                           uint32_t set) {
    const auto runs = [](uint32_t m, bool before) { return m & ~(m << 1 | uint32_t{before}); };
    return lanes & (runs(ascii, set == kAscii) | runs(jis, set == kJisX0208) |
                    runs(rest, set == kPlane1));
}

// The set in force after the first `done` lanes: that of the last, without a branch (which
// it is goes either way), or `set` where none was done.
inline uint32_t set_after(uint32_t set, unsigned done, uint32_t jis, uint32_t rest) {
    const unsigned last = (done - 1) & 31;
    const uint32_t ends_in = kBlockSets[(jis >> last & 1) | (rest >> last & 1) << 1];
    return done != 0 ? ends_in : set;
}

}  // namespace iso_2022_jp_2004
}  // namespace mzk

#if MZK_USE_AVX2

namespace mzk {
namespace iso_2022_jp_2004 {

// The last cell of each row that JIS X 0208 holds from cell 1 on, as the AVX2 blocks take
// it by arithmetic (0 for the rows with gaps, which they read from the table).
constexpr unsigned avx2_row_end(unsigned row) {
    return row == 1 ? 94 : row == 4 ? 83 : row == 5 ? 86 : row == 47 ? 51 : row == 84 ? 6
           : row >= 16 && row <= 83 ? 94 : 0;
}
constexpr bool avx2_row_ends_hold() {
    for (unsigned row = 1; row <= 94; ++row) {
        const bool gaps = row == 2 || row == 3 || (row >= 6 && row <= 8);
        for (unsigned cell = 1; cell <= 94 && !gaps; ++cell)
            if (in_jisx0208(row, cell) != (cell <= avx2_row_end(row))) return false;
    }
    return true;
}
static_assert(avx2_row_ends_hold(), "the AVX2 blocks' rows of JIS X 0208 differ from the table");

// The lanes whose row is r.
MZK_AVX2_TARGET inline __m256i rows_of(__m256i row, short r) {
    return _mm256_cmpeq_epi16(row, _mm256_set1_epi16(r));
}

// The lanes of the block's plane-1 codes (EUC-JIS-2004 bytes, first low) that JIS X 0208
// holds: rows past 8 by their ends, rows 1, 4 and 5 whole or to their last kana, and the
// cells of the rows with gaps (2, 3, 6, 7, 8) one by one from the table.
MZK_AVX2_TARGET inline uint32_t jisx0208_lanes16(__m256i codes, uint32_t plane1) {
    using jisx0213::at_most;
    const __m256i row = _mm256_sub_epi16(_mm256_and_si256(codes, _mm256_set1_epi16(0xFF)),
                                         _mm256_set1_epi16(0xA0));
    const __m256i cell = _mm256_sub_epi16(_mm256_srli_epi16(codes, 8), _mm256_set1_epi16(0xA0));
    __m256i end = _mm256_and_si256(at_most(_mm256_sub_epi16(row, _mm256_set1_epi16(16)), 83 - 16),
                                   _mm256_set1_epi16(94));
    end = _mm256_blendv_epi8(end, _mm256_set1_epi16(51), rows_of(row, 47));
    end = _mm256_blendv_epi8(end, _mm256_set1_epi16(6), rows_of(row, 84));
    end = _mm256_blendv_epi8(end, _mm256_set1_epi16(94), rows_of(row, 1));
    end = _mm256_blendv_epi8(end, _mm256_set1_epi16(83), rows_of(row, 4));
    end = _mm256_blendv_epi8(end, _mm256_set1_epi16(86), rows_of(row, 5));
    uint32_t jis = plane1 & jisx0213::lane_bits(_mm256_cmpeq_epi16(_mm256_min_epu16(cell, end), cell));
    const __m256i whole_rows =
        _mm256_or_si256(_mm256_or_si256(rows_of(row, 1), rows_of(row, 4)), rows_of(row, 5));
    uint32_t gaps = plane1 & jisx0213::lane_bits(_mm256_andnot_si256(whole_rows, at_most(row, 8)));
    if (gaps != 0) {
        alignas(32) uint16_t at[16];
        _mm256_store_si256(reinterpret_cast<__m256i*>(at), codes);
        for (; gaps != 0; gaps &= gaps - 1) {
            const unsigned j = static_cast<unsigned>(__builtin_ctz(gaps));
            if (in_jisx0208((at[j] & 0xFF) - 0xA0u, (at[j] >> 8) - 0xA0u)) jis |= 1u << j;
        }
    }
    return jis;
}

// One block of 16 units of UTF-16, UCS-2 or UTF-32 at ip (the unit after them readable), the
// output standing in `set` (not JIS X 0201 Roman): every lane's code stored in groups of
// eight, so that up to 32 bytes past what it writes are written, and up to 96 bytes
// written. The bytes consumed; whole is false where the block stopped before a character
// it leaves.
template <class In>
MZK_AVX2_TARGET __attribute__((always_inline)) inline unsigned units_block16(
    const unsigned char* ip, unsigned char*& op, uint32_t& set, bool& whole) {
    using jisx0213::at_most;
    using jisx0213::lane_bits;
    using Codes = jisx0213::EucShortCodes;
    constexpr unsigned U = In::kUnit;
    const __m256i cp = jisx0213::load_units16<In>(ip);
    whole = true;
    const __m256i low = at_most(cp, 0x7F);
    const __m256i esc_lanes = _mm256_cmpeq_epi16(cp, _mm256_set1_epi16(kEsc));
    // ASCII alone in ASCII (no pair begins with it): its bytes as they are.
    if (set == kAscii && _mm256_movemask_epi8(_mm256_andnot_si256(esc_lanes, low)) == -1) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(op),
                         _mm_packus_epi16(_mm256_castsi256_si128(cp), _mm256_extracti128_si256(cp, 1)));
        op += 16;
        return 16 * U;
    }
    const uint32_t esc = lane_bits(esc_lanes), ascii = lane_bits(low) & ~esc;
    const bool mark_after = jisx0213::may_be_mark(In::unit(ip + 16 * U));
    const uint64_t marks = lane_bits(jisx0213::mark_lanes16(cp)) | uint64_t{mark_after} << 16;
    unsigned done = jisx0213::lanes_done(esc, marks, 16);
    __m256i kana, single;
    __m256i codes = jisx0213::value_codes16<Codes>(cp, low, kana, single);
    const uint32_t looked_up = ~lane_bits(_mm256_or_si256(low, kana)) & _bzhi_u32(~0u, done);
    if (looked_up != 0) {
        // As in encode_blocks.h: the values read back from memory, a 0 after them.
        alignas(32) uint16_t at[32];
        _mm256_store_si256(reinterpret_cast<__m256i*>(at), cp);
        at[16] = 0;
        __asm__("" : "+m"(at));
        jisx0213::look_up_all<Codes>(at, looked_up, codes);
    }
    // Plane 1 has both bytes from A1 (code set 2, 8E xx, is half-width katakana).
    const uint32_t plane1 = ~ascii & 0xFFFF &
        lane_bits(_mm256_cmpgt_epi16(_mm256_and_si256(codes, _mm256_set1_epi16(0xFF)), _mm256_set1_epi16(0xA0)));
    const uint32_t other = ~(ascii | plane1);
    if (__builtin_expect((other & _bzhi_u32(~0u, done)) != 0, 0))
        done = static_cast<unsigned>(__builtin_ctz(other));
    const uint32_t lanes = _bzhi_u32(~0u, done);
    const uint32_t jis = jisx0208_lanes16(codes, plane1 & lanes), rest = plane1 & ~jis;
    const uint32_t starts = run_starts(lanes, ascii, jis, rest, set);
    const __m256i codes7 = _mm256_and_si256(codes, _mm256_set1_epi16(0x7F7F));
    const uint32_t wide = ~ascii & 0xFFFF;
    const unsigned lo_bytes = 8 + static_cast<unsigned>(__builtin_popcount(wide & 0xFF));
    const unsigned total = done + static_cast<unsigned>(__builtin_popcount(wide & lanes));
    if (starts == 0) {
        utf8_group_store(op, _mm256_castsi256_si128(codes7), wide & 0xFF);
        utf8_group_store(op + lo_bytes, _mm256_extracti128_si256(codes7, 1), wide >> 8);
        op += total;
    } else {
        // The codes packed apart, then each run after its designation.
        alignas(32) unsigned char packed[64];
        utf8_group_store(packed, _mm256_castsi256_si128(codes7), wide & 0xFF);
        utf8_group_store(packed + lo_bytes, _mm256_extracti128_si256(codes7, 1), wide >> 8);
        unsigned from = 0;
        for (uint32_t m = starts; m != 0; m &= m - 1) {
            const unsigned j = static_cast<unsigned>(__builtin_ctz(m));
            const unsigned at = j + static_cast<unsigned>(__builtin_popcount(wide & _bzhi_u32(~0u, j)));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(op),
                                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(packed + from)));
            op += at - from;
            const unsigned k = (jis >> j & 1) | (rest >> j & 1) << 1;
            memcpy(op, &kSetDesignations[k], 4);
            op += kDesignationLengths[k];
            from = at;
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(op),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(packed + from)));
        op += total - from;
    }
    set = set_after(set, done, jis, rest);
    whole = done == 16 && !mark_after;
    return done * U;
}

// Whole blocks of 16 for as long as they go, input and room last, the set in force kept in
// set. Only where the bytes that a block writes past its output are written again before
// the call can succeed: with no policy set (ahead), and 40 characters past the block,
// which write at least 40 bytes.
template <class In>
MZK_AVX2_TARGET __attribute__((noinline)) void block_run16(uint32_t& set_ref,
                                                          const unsigned char*& ip_ref,
                                                          const unsigned char* end,
                                                          unsigned char*& op_ref,
                                                          const unsigned char* oend, bool ahead) {
    if (set_ref == kRoman || !ahead) return;
    const unsigned char* ip = ip_ref;
    unsigned char* op = op_ref;
    uint32_t set = set_ref;
    constexpr int64_t kRead = (16 + 40) * In::kUnit, kRoom = 16 * 6 + 32;
    bool whole = true;
    while (whole && end - ip >= kRead && oend - op >= kRoom) {
        // ASCII in ASCII 32 units at a time, for as long as it lasts.
        while (set == kAscii && end - ip >= kRead + 16 * In::kUnit) {
            const __m256i a = jisx0213::load_units16<In>(ip);
            const __m256i b = jisx0213::load_units16<In>(ip + 16 * In::kUnit);
            const __m256i esc = _mm256_set1_epi16(kEsc);
            const __m256i ascii = _mm256_andnot_si256(
                _mm256_or_si256(_mm256_cmpeq_epi16(a, esc), _mm256_cmpeq_epi16(b, esc)),
                _mm256_and_si256(jisx0213::at_most(a, 0x7F), jisx0213::at_most(b, 0x7F)));
            if (_mm256_movemask_epi8(ascii) != -1 || oend - op < kRoom) break;
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(op),
                                _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8));
            ip += 32 * In::kUnit;
            op += 32;
        }
        ip += units_block16<In>(ip, op, set, whole);
    }
    ip_ref = ip;
    op_ref = op;
    set_ref = set;
}

}  // namespace iso_2022_jp_2004
}  // namespace mzk

#endif  // MZK_USE_AVX2

#if MZK_USE_AVX512

#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace mzk {
namespace iso_2022_jp_2004 {

// The lanes of the block's plane-1 codes (EUC-JIS-2004 bytes, first low) that JIS X 0208
// holds.
MZK_AVX512_TARGET inline __mmask32 jisx0208_lanes(__m512i codes, __mmask32 plane1) {
    const __m512i row = _mm512_sub_epi16(_mm512_and_si512(codes, _mm512_set1_epi16(0xFF)),
                                         _mm512_set1_epi16(0xA0));
    const __m512i cell1 = _mm512_sub_epi16(_mm512_srli_epi16(codes, 8), _mm512_set1_epi16(0xA1));
    const __m512i* const t = reinterpret_cast<const __m512i*>(&kJisX0208Bytes);
    // Rows past 8: the cell within the row's run (the high byte of a lane looks up row 0, 0).
    const __m512i ends = _mm512_permutex2var_epi8(_mm512_load_si512(t + 2), row, _mm512_load_si512(t + 3));
    const __mmask32 by_end = _mm512_mask_cmplt_epu16_mask(plane1, cell1, ends);
    // Rows 1-8: the cell's bit.
    const __mmask32 low = _mm512_mask_cmple_epu16_mask(plane1, row, _mm512_set1_epi16(8));
    const __m512i at = _mm512_add_epi16(_mm512_slli_epi16(_mm512_sub_epi16(row, _mm512_set1_epi16(1)), 4),
                                        _mm512_srli_epi16(cell1, 3));
    const __m512i bits = _mm512_permutex2var_epi8(_mm512_load_si512(t), at, _mm512_load_si512(t + 1));
    const __m512i bit = _mm512_srlv_epi16(bits, _mm512_and_si512(cell1, _mm512_set1_epi16(7)));
    return by_end | _mm512_mask_test_epi16_mask(low, bit, _mm512_set1_epi16(1));
}

// The designations as the 64-bit lanes of a permute indexed by the set (kAscii, kJisX0208,
// and 2 for plane 1), first byte low, and their lengths in bits.

// The 32-bit lanes of each group of eight lanes of a half block, the first of each pair
// from one source, the second from the other (permutex2var).
alignas(64) inline constexpr int32_t kGroupLanes[2][16] = {
    {0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23},
    {8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31}};

// The first 32 bits of each of 16 lanes as put_group takes them: a run's first lane its
// designation, the others their code.
MZK_AVX512_TARGET inline __m512i firsts(__m512i code, uint32_t starts, uint32_t jis, uint32_t rest) {
    const uint32_t* const des = kSetDesignations;
    __m512i d = _mm512_mask_mov_epi32(_mm512_set1_epi32(des[0]), static_cast<__mmask16>(jis),
                                      _mm512_set1_epi32(des[1]));
    d = _mm512_mask_mov_epi32(d, static_cast<__mmask16>(rest), _mm512_set1_epi32(des[2]));
    return _mm512_mask_mov_epi32(code, static_cast<__mmask16>(starts), d);
}

// Writes eight lanes of a half block from its lanes as 32-bit values (first: a lane's
// designation where it has one, else its code; then its code) and the bytes of each
// lane's 64 bits that go out (`keep`).
template <int G>
MZK_AVX512_TARGET inline unsigned char* put_group(__m512i first, __m512i code, uint64_t keep,
                                                  unsigned char* op) {
    const __m512i bytes = _mm512_permutex2var_epi32(
        first, _mm512_load_si512(reinterpret_cast<const __m512i*>(kGroupLanes[G])), code);
    const unsigned n = static_cast<unsigned>(__builtin_popcountll(keep));
    _mm512_mask_storeu_epi8(op, _bzhi_u64(~uint64_t{0}, n), _mm512_maskz_compress_epi8(keep, bytes));
    return op + n;
}

// One block of 32 units of UTF-16, UCS-2 or UTF-32 at ip (the unit after them readable), the
// output standing in `set` (not JIS X 0201 Roman); up to 192 bytes written. The bytes
// consumed; whole is false where the block stopped before a character it leaves.
template <class In>
MZK_AVX512_TARGET __attribute__((always_inline)) inline unsigned units_block(
    const unsigned char* ip, unsigned char*& op, uint32_t& set, bool& whole) {
    constexpr unsigned U = In::kUnit;
    uint32_t leave;
    const __m512i cp = jisx0213::load_units32<In>(ip, leave);
    whole = true;
    const __mmask32 esc = _mm512_cmpeq_epi16_mask(cp, _mm512_set1_epi16(kEsc));
    const __mmask32 ascii = _mm512_cmplt_epu16_mask(cp, _mm512_set1_epi16(0x80)) & ~esc;
    // ASCII alone in ASCII (no pair begins with it): its bytes as they are.
    if (set == kAscii && (ascii & ~leave) == ~__mmask32{0}) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(op), _mm512_cvtepi16_epi8(cp));
        op += 32;
        return 32 * U;
    }
    const bool mark_after = jisx0213::may_be_mark(In::unit(ip + 32 * U));
    const uint64_t marks = jisx0213::mark_lanes(cp, ~0u) | uint64_t{mark_after} << 32;
    const __m512i euc = jisx0213::codes_of<jisx0213::EucShortCodes>(cp, ~0u).codes;
    // Plane 1 has both bytes from A1 (code set 2, 8E xx, is half-width katakana).
    const __mmask32 plane1 = _mm512_mask_cmpge_epu16_mask(
        ~ascii, _mm512_and_si512(euc, _mm512_set1_epi16(0xFF)), _mm512_set1_epi16(0xA1));
    const __mmask32 jis = jisx0208_lanes(euc, plane1), rest = plane1 & ~jis;
    // What is done is decided from the values alone, so that the cursors need not wait
    // for the table, unless the table says otherwise.
    unsigned done = jisx0213::lanes_done(leave | esc, marks, 32);
    const uint32_t other = ~(ascii | plane1);
    if (__builtin_expect((other & _bzhi_u32(~0u, done)) != 0, 0))
        done = static_cast<unsigned>(__builtin_ctz(other));
    const uint32_t lanes = _bzhi_u32(~0u, done);
    const uint32_t starts = run_starts(lanes, ascii, jis, rest, set);
    const __m512i codes = _mm512_and_si512(euc, _mm512_set1_epi16(0x7F7F));
    if (starts == 0) {
        op = jisx0213::store_codes(codes, jisx0213::code_bytes(lanes, ascii), op);
    } else {
        // Each lane in 64 bits: a run's first lane its designation in the first 32 and its
        // code in the next, the others their code first. The bytes that go out: of the
        // code, one for ASCII and two else, and three of a designation (four of plane 1's).
        __m512i keep = _mm512_maskz_mov_epi16(lanes & ascii, _mm512_set1_epi16(0x01));
        keep = _mm512_mask_mov_epi16(keep, lanes & ~ascii, _mm512_set1_epi16(0x03));
        keep = _mm512_mask_mov_epi16(keep, starts & ascii, _mm512_set1_epi16(0x17));
        keep = _mm512_mask_mov_epi16(keep, starts & jis, _mm512_set1_epi16(0x37));
        keep = _mm512_mask_mov_epi16(keep, starts & rest, _mm512_set1_epi16(0x3F));
        const __m256i keeps = _mm512_cvtepi16_epi8(keep);
        const __m128i keeps_lo = _mm256_castsi256_si128(keeps), keeps_hi = _mm256_extracti128_si256(keeps, 1);
        const __m512i code_lo = _mm512_cvtepu16_epi32(_mm512_castsi512_si256(codes));
        const __m512i code_hi = _mm512_cvtepu16_epi32(_mm512_extracti64x4_epi64(codes, 1));
        const __m512i first_lo = firsts(code_lo, starts, jis, rest),
                      first_hi = firsts(code_hi, starts >> 16, jis >> 16, rest >> 16);
        op = put_group<0>(first_lo, code_lo, static_cast<uint64_t>(_mm_cvtsi128_si64(keeps_lo)), op);
        op = put_group<1>(first_lo, code_lo, static_cast<uint64_t>(_mm_extract_epi64(keeps_lo, 1)), op);
        op = put_group<0>(first_hi, code_hi, static_cast<uint64_t>(_mm_cvtsi128_si64(keeps_hi)), op);
        op = put_group<1>(first_hi, code_hi, static_cast<uint64_t>(_mm_extract_epi64(keeps_hi, 1)), op);
    }
    set = set_after(set, done, jis, rest);
    whole = done == 32 && !mark_after;
    return done * U;
}

// Whole blocks for as long as they go, input and room last, the set in force kept in set.
template <class In>
MZK_AVX512_TARGET __attribute__((noinline)) void block_run(uint32_t& set_ref,
                                                           const unsigned char*& ip_ref,
                                                           const unsigned char* end,
                                                           unsigned char*& op_ref,
                                                           const unsigned char* oend) {
    // ASCII in Roman is the tight loop's: the set stays where the characters allow.
    if (set_ref == kRoman) return;
    const unsigned char* ip = ip_ref;
    unsigned char* op = op_ref;
    uint32_t set = set_ref;
    // Input past the block that it reads: the unit after it. Room: a designation and a
    // code of two bytes for every lane.
    constexpr int64_t kRead = 33 * In::kUnit, kRoom = 32 * 6;
    bool whole = true;
    while (whole && end - ip >= kRead && oend - op >= kRoom) ip += units_block<In>(ip, op, set, whole);
    ip_ref = ip;
    op_ref = op;
    set_ref = set;
}

}  // namespace iso_2022_jp_2004
}  // namespace mzk

#pragma GCC diagnostic pop

#endif  // MZK_USE_AVX512
#endif
