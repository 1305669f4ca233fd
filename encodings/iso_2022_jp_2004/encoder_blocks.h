// The block kernel of the encoders into ISO-2022-JP-2004 from UTF-16, UCS-2 and UTF-32
// (AVX-512: blocks of 32 units). A lane's code is its EUC-JIS-2004 short code (the kana by
// arithmetic, the rest from the table, as encode_blocks.h takes them) with bit 7 cleared,
// and its set ASCII, JIS X 0208 or the rest of plane 1; a block writes each run of lanes
// of one set after that set's designation where the output stood in another, as the tight
// loop writes them one by one. A block goes as far as the first character it leaves (ESC,
// plane 2, half-width katakana, no short code, a value above U+FFFF, or the character
// before a mark, which may be a pair's base) and the tight loop takes that one.
#ifndef MZK_ISO_2022_JP_2004_ENCODER_BLOCKS_H
#define MZK_ISO_2022_JP_2004_ENCODER_BLOCKS_H

#include <stdint.h>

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

}  // namespace iso_2022_jp_2004
}  // namespace mzk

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
inline constexpr uint32_t kBlockSets[4] = {kAscii, kJisX0208, kPlane1, kPlane1};
alignas(64) inline constexpr uint64_t kBlockDesignations[8] = {0x42281B, 0x42241B, 0x5128241B};
alignas(64) inline constexpr uint64_t kDesignationBits[8] = {24, 24, 32};

// Writes eight lanes (group G of the block) from their codes and what each lane writes:
// `info` has the lane's set index (as kBlockDesignations) in its low byte and its bytes
// (designation and code) in its high byte; `starts` the lanes that designate first.
template <int G>
MZK_AVX512_TARGET inline unsigned char* put_group(__m512i codes, __m512i info, uint32_t starts,
                                                  unsigned char* op) {
    const __m512i code = _mm512_cvtepu16_epi64(_mm512_extracti32x4_epi32(codes, G));
    const __m512i lane = _mm512_cvtepu16_epi64(_mm512_extracti32x4_epi32(info, G));
    const __mmask8 first = static_cast<__mmask8>(starts >> (8 * G));
    const __m512i shift = _mm512_maskz_permutexvar_epi64(
        first, lane, _mm512_load_si512(reinterpret_cast<const __m512i*>(kDesignationBits)));
    const __m512i designation = _mm512_maskz_permutexvar_epi64(
        first, lane, _mm512_load_si512(reinterpret_cast<const __m512i*>(kBlockDesignations)));
    // Each lane's bytes in its 64 bits: its designation, then its code.
    const __m512i bytes = _mm512_or_si512(designation, _mm512_sllv_epi64(code, shift));
    // The count (the lane's high byte) in every byte of its 64 bits.
    const __m512i count = _mm512_shuffle_epi8(
        lane, _mm512_set_epi64(0x0909090909090909, 0x0101010101010101, 0x0909090909090909,
                               0x0101010101010101, 0x0909090909090909, 0x0101010101010101,
                               0x0909090909090909, 0x0101010101010101));
    const __mmask64 keep = _mm512_cmplt_epu8_mask(_mm512_set1_epi64(0x0706050403020100), count);
    const unsigned n = static_cast<unsigned>(__builtin_popcountll(keep));
    _mm512_mask_storeu_epi8(op, _bzhi_u64(~uint64_t{0}, n), _mm512_maskz_compress_epi8(keep, bytes));
    return op + n;
}

// One block of 32 units of UTF-16, UCS-2 or UTF-32 at ip (the unit after them readable), the
// output standing in `set` (not JIS X 0201 Roman); up to 192 bytes written. The bytes
// consumed; whole is false where the block stopped before a character it leaves.
template <class In>
MZK_AVX512_TARGET inline unsigned units_block(const unsigned char* ip, unsigned char*& op,
                                              uint32_t& set, bool& whole) {
    constexpr unsigned U = In::kUnit;
    __m512i cp;
    uint32_t leave = 0;
    if constexpr (U == 2) {
        cp = _mm512_loadu_si512(ip);
        if (!In::kLittleEndian) cp = _mm512_shldi_epi16(cp, cp, 8);
    } else {
        static_assert(In::kLittleEndian, "UTF-32 blocks are read in little-endian order");
        const __m512i a = _mm512_loadu_si512(ip), b = _mm512_loadu_si512(ip + 64);
        const __m512i top = _mm512_set1_epi32(0xFFFF);
        leave = _mm512_cmpgt_epu32_mask(a, top) | uint32_t{_mm512_cmpgt_epu32_mask(b, top)} << 16;
        cp = _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvtepi32_epi16(a)),
                                _mm512_cvtepi32_epi16(b), 1);
    }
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
    // The lanes that begin a run of their set where the output stood in another.
    const auto runs = [](uint32_t m, bool before) { return m & ~(m << 1 | uint32_t{before}); };
    const uint32_t starts = lanes & (runs(ascii, set == kAscii) | runs(jis, set == kJisX0208) |
                                     runs(rest, set == kPlane1));
    const __m512i codes = _mm512_and_si512(euc, _mm512_set1_epi16(0x7F7F));
    if (starts == 0) {
        op = jisx0213::store_codes(codes, jisx0213::code_bytes(lanes, ascii), op);
    } else {
        // Each lane's set and its bytes: a designation of 3 (4 for plane 1) where it
        // begins a run, one byte of ASCII or two of plane 1; none past the lanes done.
        __m512i info = _mm512_maskz_mov_epi16(lanes, _mm512_set1_epi16(0x100));
        info = _mm512_mask_mov_epi16(info, lanes & jis, _mm512_set1_epi16(0x201));
        info = _mm512_mask_mov_epi16(info, lanes & rest, _mm512_set1_epi16(0x202));
        info = _mm512_mask_add_epi16(info, starts, info, _mm512_set1_epi16(0x300));
        info = _mm512_mask_add_epi16(info, starts & rest, info, _mm512_set1_epi16(0x100));
        op = put_group<0>(codes, info, starts, op);
        op = put_group<1>(codes, info, starts, op);
        op = put_group<2>(codes, info, starts, op);
        op = put_group<3>(codes, info, starts, op);
    }
    // The set of the last lane done, without a branch: which it is goes either way.
    const unsigned last = (done - 1) & 31;
    const uint32_t ends_in = kBlockSets[(jis >> last & 1) | (rest >> last & 1) << 1];
    set = done != 0 ? ends_in : set;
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
