// The EUC-JIS-2004 decoder's whole-block kernels for processors with AVX2 (and BMI2) and
// with AVX-512 (F, BW, VL, VBMI, VBMI2): 64 input bytes at a time that mix ASCII and
// plane-1 characters, without a branch on where one run ends and the next begins. Compiled
// with function-level target attributes, so that the rest of a member stays baseline
// x86-64; the decoder calls them only where the process chose them (kernels.h). The AVX2
// kernel is described where it begins; the AVX-512 one here.
//
// A block: the lead bytes are found from the mask of bytes of 0x80 and above by carry
// arithmetic (a run of such bytes that starts at an odd place has its leads at the odd
// places), the characters are compacted to one byte lane each (first and second byte
// apart), ASCII and kana (rows 4 and 5, in Unicode order) get the low and high bytes of
// their values by arithmetic over all 64 lanes, byte permutes lay the units (for UTF-8 the
// one or three bytes) out and they are stored under a mask, and the other plane-1
// characters are then looked up one by one (their indexes made by vpmaddubsw) and stored
// in their places (gathers, and row 1 through byte permutes, cost more on the processors
// at hand). A block stops before its first character of anything else (0x8E, 0x8F, a C1
// control, 0xA0/0xFF, a bad second byte, a marker entry, for UTF-8 a value below U+0800,
// a character cut by the block's end), which the caller's loop then takes; but where the
// block is stored ahead, a UTF-8 value of two bytes is written in it and the next block
// goes on past it.
#ifndef MZK_EUC_JIS_2004_BLOCK_KERNEL_H
#define MZK_EUC_JIS_2004_BLOCK_KERNEL_H

#include <stdint.h>
#include <string.h>

#include "block_units.h"
#include "decode_runs.h"  // kAheadInput
#include "icv.h"
#include "kernels.h"  // MZK_USE_AVX2, MZK_USE_AVX512
#include "x0213_decode.h"
#include "utf8.h"
#include "x0213_tables.h"

namespace mzk {
namespace euc_jis_2004 {

// The characters of a block of N (32 or 64) bytes, from the mask of its bytes of 0x80 and
// above (high) and of those of 0xA1-0xFE (trail_range): what the AVX2 and AVX-512 kernels
// share. Leads are every other byte of each run of high bytes, from its first.
template <class M>
struct BlockClass {
    static constexpr unsigned N = 8 * sizeof(M);
    M leads;      // the first bytes of plane-1 characters
    M starts;     // where the characters before limit start (ASCII and leads)
    M bad_stops;  // the character loop's stops: a bad byte, a lead without a second byte
    unsigned limit;  // the characters end there: a stop, a lead cut by the block's end, or N

    // top_whole: the last byte, if a lead, has its second byte (the next block's first)
    // and the block takes it.
    static BlockClass of(M high, M trail_range, M top_whole = 0) {
        constexpr M top = static_cast<M>(M{1} << (N - 1));
        BlockClass c;
        c.leads = every_other_of_runs(high);
        const M trails = high & ~c.leads;
        const M bad = high & ~trail_range;
        // Stop at the character of the first bad byte or of a lead without a second byte
        // (the character loop's), or at a lead cut by the block's end (the next block's).
        c.bad_stops = ((bad & trails) >> 1) | (bad & c.leads) | (c.leads & ~(high >> 1) & ~top);
        const M stops = c.bad_stops | (c.leads & top & ~top_whole);
        c.limit = stops == 0 ? N : static_cast<unsigned>(__builtin_ctzll(stops));
        c.starts = (~high | c.leads) & (c.limit == N ? ~M{0} : static_cast<M>((M{1} << c.limit) - 1));
        return c;
    }
};

#if MZK_USE_AVX2

// The AVX2 kernel, where blocks may be stored ahead: blocks of 32 bytes of ASCII and of
// plane-1 characters with BMP values (for UTF-8 of three bytes), while 32 + kAheadInput
// more input bytes and room for what a block stores last; stops before the first
// character of anything else. Every lane gets a 16-bit value as if a character started
// there, ASCII and kana (rows 4 and 5) by arithmetic, and the table's index of its two
// bytes; the values go to the stack, where the other plane-1 characters are looked up
// four at a time with no branch among them (a lookup past the last writes a spare slot:
// a branch on each block's count costs more), and come back to be laid out by byte
// shuffles eight lanes at a time: compacted to units, or for UTF-8 each lane's low byte
// and a lead's high byte (a character's first two bytes in its lead's lane, the third in
// the next). A marker entry (for UTF-8 also a value below U+0800) ends the block there.
template <class Out>
MZK_AVX2_TARGET __attribute__((noinline)) BlockCursors block_run_avx2(const unsigned char* ip,
                                                                     const unsigned char* end,
                                                                     unsigned char* op,
                                                                     const unsigned char* oend) {
    constexpr unsigned W = Out::kUnit;
    constexpr int64_t N = 64;  // two registers a block: the mask arithmetic and the loop
                               // of lookups are paid once for both
    // UTF-8: at most 96 bytes a block, and a group's store 16 bytes from where it starts.
    // Units: 64 a block (its last byte a lead taken with the next block's first), and the
    // lookup past the last writes one more after them.
    constexpr int64_t kMaxOut = W == 1 ? 128 : (N + 1) * W;
    constexpr unsigned kBase = 0xA1u * 94u + 0xA1u;
    const __m256i below = _mm256_set1_epi8(static_cast<char>(0xA0));
    const __m256i above = _mm256_set1_epi8(static_cast<char>(0xFF));
    const __m256i lead_hira = _mm256_set1_epi8(static_cast<char>(0xA4));
    const __m256i lead_kata = _mm256_set1_epi8(static_cast<char>(0xA5));
    const __m256i kana_end = _mm256_set1_epi8(static_cast<char>(0xF7));  // rows 4, 5 to 0xF6
    const __m256i weights = _mm256_set1_epi16(0x015E);                   // 94, 1
    // ix[j]: lead * 94 + second of lane j, ix[64] a lookup's past the last (the first
    // entry); the table is read from kBase before its start.
    alignas(32) uint16_t ix[80];
    ix[64] = kBase;
    const uint16_t* const table = reinterpret_cast<const uint16_t*>(
        reinterpret_cast<uintptr_t>(_mzk_x0213_plane1) - 2 * uintptr_t{kBase});
    // UTF-8 stores a lookup's three bytes, and what follows them, where the character
    // loop may write one (U+0027): up to 100 bytes past the block's start stored when it
    // stops at its first character; 256 bytes more input than the block are sure to make
    // the character loop write at least 128.
    constexpr int64_t kMinIn = W == 1 ? N + 256 : N + 1 + kAheadInput;
    // Into units, a block takes a lead at its last byte with the next block's first, which
    // is then carried over: blocks go a fixed 64 bytes, so that the next block's loads need
    // not wait on where this one ends. The caller's cursor is past the carried byte.
    uint64_t carry = 0;
    while (end - ip >= kMinIn && oend - op >= kMaxOut) {
        const __m256i x[2] = {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(ip)),
                              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ip + 32))};
        const uint64_t high_all = static_cast<uint32_t>(_mm256_movemask_epi8(x[0])) |
                                  uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(x[1]))} << 32;
        const uint64_t high = high_all & ~carry;
        if (high_all == 0) {
            // All ASCII: each byte its unit.
            ascii_block_avx2<Out>(op, x);
            ip += N;
            op += N * W;
            continue;
        }
        // Signed, 0xA1-0xFE is -95..-2.
        uint64_t trail_range = 0;
        for (unsigned h = 0; h < 2; ++h)
            trail_range |= uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(
                               _mm256_cmpgt_epi8(x[h], below), _mm256_cmpgt_epi8(above, x[h]))))}
                           << (32 * h);
        // The next block's first byte as the second of a lead here (0xA1-0xFE).
        const uint64_t top_whole = W != 1 && ip[N] - 0xA1u <= 0xFEu - 0xA1u ? uint64_t{1} << 63 : 0;
        BlockClass<uint64_t> c = BlockClass<uint64_t>::of(high, trail_range, top_whole);
        c.starts &= ~carry;
        if (c.starts == 0) break;
        // Every lane as if a character started there: the byte itself (ASCII), or a kana
        // from its second byte, 0x3041 + (s - 0xA1) and 0x30A1 + (s - 0xA1); its bytes are
        // unpacked to 16-bit lanes in order (vpunpck works within halves: the quarters
        // are swapped first).
        __m256i w[4];
        uint64_t kana_lanes = 0;
        for (unsigned h = 0; h < 2; ++h) {
            const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ip + 32 * h + 1));
            const __m256i hira = _mm256_cmpeq_epi8(x[h], lead_hira);
            const __m256i kana = _mm256_and_si256(
                _mm256_or_si256(hira, _mm256_cmpeq_epi8(x[h], lead_kata)), _mm256_cmpgt_epi8(kana_end, second));
            kana_lanes |= uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(kana))} << (32 * h);
            const __m256i low = _mm256_permute4x64_epi64(
                _mm256_blendv_epi8(x[h], _mm256_sub_epi8(second, _mm256_and_si256(hira, _mm256_set1_epi8(0x60))),
                                   kana),
                0xD8);
            const __m256i high_bytes =
                _mm256_permute4x64_epi64(_mm256_and_si256(kana, _mm256_set1_epi8(0x30)), 0xD8);
            w[2 * h] = _mm256_unpacklo_epi8(low, high_bytes);
            w[2 * h + 1] = _mm256_unpackhi_epi8(low, high_bytes);
            const __m256i xq = _mm256_permute4x64_epi64(x[h], 0xD8), sq = _mm256_permute4x64_epi64(second, 0xD8);
            _mm256_store_si256(reinterpret_cast<__m256i*>(ix + 32 * h),
                               _mm256_maddubs_epi16(_mm256_unpacklo_epi8(xq, sq), weights));
            _mm256_store_si256(reinterpret_cast<__m256i*>(ix + 32 * h + 16),
                               _mm256_maddubs_epi16(_mm256_unpackhi_epi8(xq, sq), weights));
        }
        const uint64_t looked = c.leads & c.starts & ~kana_lanes;
        if constexpr (W != 1) {
            // The units are stored, then the other plane-1 characters looked up and stored
            // in their places; one past the last stores a unit where the block's end is.
            unsigned char* at = op;
            for (unsigned g = 0; g < 8; ++g)
                at = native_group_store<Out>(at, g % 2 ? _mm256_extracti128_si256(w[g / 2], 1)
                                                       : _mm256_castsi256_si128(w[g / 2]),
                                             c.starts >> (8 * g) & 0xFF);
            // A marker entry: the character loop takes it and all after it.
            const unsigned stop = fill_looked_up<Out>(
                op, looked, c.starts, [&](unsigned i) { return uint32_t{table[ix[i]]}; },
                [](uint32_t e) { return !jisx0213::bmp_entry(e); });
            if (__builtin_expect(stop != 64, 0)) return {ip + stop, byte_lane_place<Out>(op, c.starts, stop)};
            op = at;
            step_block(ip, carry, c.limit, c.leads);
            if (c.bad_stops != 0) break;
            continue;
        }
        // UTF-8. A lane's low byte: ASCII itself, a lead's first byte E0|v>>12, a trail the
        // third of the lane before, 80|(v & 3F); a lead's high byte its second,
        // 80|(v>>6 & 3F). Lanes past the limit give their byte after the others. The other
        // plane-1 characters are then written over their three bytes, where a lead has i
        // lanes and as many leads before it. One past the last writes where lane 64 would
        // be: within the room, and past the block's end only where a bad byte stopped it
        // (the call then fails).
        const uint64_t leads = c.leads & c.starts;
        const uint64_t valid = _bzhi_u64(~0ull, c.limit);
        unsigned char* at = op;
        for (unsigned k = 0; k < 4; ++k) {
            // The lanes before: the last of the register before (or none), then these.
            const __m256i carried = k ? _mm256_permute2x128_si256(w[k - 1], w[k], 0x21)
                                      : _mm256_permute2x128_si256(w[k], w[k], 0x08);
            const __m256i before = _mm256_alignr_epi8(w[k], carried, 14);
            const __m128i bytes = k % 2 ? _mm256_extracti128_si256(x[k / 2], 1) : _mm256_castsi256_si128(x[k / 2]);
            const __m256i u = utf8_lanes(w[k], before, bytes, static_cast<uint32_t>(leads >> (16 * k)) & 0xFFFF);
            for (unsigned g = 2 * k; g < 2 * k + 2; ++g) {
                const unsigned wide = leads >> (8 * g) & 0xFF;
                utf8_group_store(at, g % 2 ? _mm256_extracti128_si256(u, 1) : _mm256_castsi256_si128(u), wide);
                at += _mm_popcnt_u64(valid >> (8 * g) & 0xFF) + _mm_popcnt_u64(wide);
            }
        }
        // A marker entry or a value of one or two bytes: the character loop's.
        const unsigned stop = fill_looked_up<Out>(
            op, looked, leads, [&](unsigned i) { return uint32_t{table[ix[i]]}; },
            [](uint32_t e) { return e < 0x800 || !jisx0213::bmp_entry(e); });
        if (__builtin_expect(stop != 64, 0)) return {ip + stop, byte_lane_place<Out>(op, leads, stop)};
        ip += c.limit;
        op = at;
        if (c.bad_stops != 0) break;
    }
    return {ip + carry, op};
}

#endif  // MZK_USE_AVX2

#if MZK_USE_AVX512

// GCC 12's AVX-512 headers leave the unused source of their conversions undefined.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// Converts blocks of 64 bytes of ASCII and of plane-1 characters with BMP values while 64
// more input bytes and room for the most that a block writes last; stops before the first
// character of anything else. Only where each ASCII byte is its own unit and no hex text is
// to be restored (the runs of a call that stores in place and restores no hex text).
template <class Out, bool Ahead>
MZK_AVX512_TARGET __attribute__((noinline)) BlockCursors block_run(const unsigned char* ip,
                                                                   const unsigned char* end,
                                                                   unsigned char* op,
                                                                   const unsigned char* oend) {
    constexpr int64_t kMaxOut = Out::kUnit == 1 ? 64 * 3 : 64 * Out::kUnit;
    const __m512i next = next_bytes_permute();
    // UTF-8 may store ahead up to two bytes more than the character loop writes for each
    // of the (at most 32) characters from the one that stops a block, those below U+0800
    // taking two bytes and not three, and the three below U+0080 (U+0022, U+0027, U+002D)
    // one: 192 bytes more input than the block are sure to make the character loop write
    // at least that much more (a byte or more for three bytes in).
    constexpr int64_t kMinIn = Ahead && Out::kUnit == 1 ? 64 + 192 : 64;
    while (end - ip >= kMinIn && oend - op >= kMaxOut) {
        const __m512i x = _mm512_loadu_si512(ip);
        const uint64_t high = _mm512_movepi8_mask(x);
        if (high == 0) {
            // All ASCII.
            ascii_block<Out>(op, x);
            ip += 64;
            op += 64 * Out::kUnit;
            continue;
        }
        const uint64_t trail_range =
            _mm512_cmple_epu8_mask(_mm512_sub_epi8(x, _mm512_set1_epi8(static_cast<char>(0xA1))),
                                   _mm512_set1_epi8(0xFE - 0xA1));
        const BlockClass<uint64_t> bc = BlockClass<uint64_t>::of(high, trail_range);
        const uint64_t leads = bc.leads, starts = bc.starts, bad_stops = bc.bad_stops;
        const unsigned limit = bc.limit;
        const unsigned chars = static_cast<unsigned>(_mm_popcnt_u64(starts));
        if (chars == 0) break;
        const __m512i first = _mm512_maskz_compress_epi8(starts, x);
        const __m512i second = _mm512_maskz_compress_epi8(starts, _mm512_permutexvar_epi8(next, x));
        // The lanes of the block's characters (a byte each): leads, kana (rows 4 and 5 up to
        // 0xF6 run in Unicode order from U+3041 and U+30A1), 0xFEFE (left to the character
        // loop, whose entry is the table's last); their values as low and high bytes.
        const uint64_t wide = _pext_u64(leads, starts);
        const uint64_t hira = _mm512_cmpeq_epi8_mask(first, _mm512_set1_epi8(static_cast<char>(0xA4)));
        const uint64_t kana = _mm512_mask_cmple_epu8_mask(
            hira | _mm512_cmpeq_epi8_mask(first, _mm512_set1_epi8(static_cast<char>(0xA5))), second,
            _mm512_set1_epi8(static_cast<char>(0xF6)));
        const uint64_t last = _mm512_mask_cmpeq_epi8_mask(
            _mm512_cmpeq_epi8_mask(first, _mm512_set1_epi8(static_cast<char>(0xFE))), second,
            _mm512_set1_epi8(static_cast<char>(0xFE)));
        const __m512i low_bytes = _mm512_mask_sub_epi8(_mm512_mask_mov_epi8(first, kana, second),
                                                 hira & kana, second, _mm512_set1_epi8(0x60));
        const __m512i high_bytes = _mm512_maskz_mov_epi8(kana, _mm512_set1_epi8(0x30));
        // The table's indexes (lead * 94 + second) of every lane, as the lookups want them.
        alignas(64) uint16_t ix[64];
        const __m512i weights = _mm512_set1_epi16(0x015E);  // 94, 1
        _mm512_store_si512(ix, _mm512_maddubs_epi16(_mm512_permutex2var_epi8(
                                   first, load_permute(kUnitPermutes.two_le[0]), second), weights));
        _mm512_store_si512(ix + 32,
                           _mm512_maddubs_epi16(_mm512_permutex2var_epi8(
                                                    first, load_permute(kUnitPermutes.two_le[1]), second),
                                                weights));
        constexpr unsigned kBase = 0xA1u * 94u + 0xA1u;
        const unsigned taken = last != 0 ? static_cast<unsigned>(__builtin_ctzll(last)) : chars;
        const BlockLanes lanes{low_bytes, high_bytes, wide, wide & ~kana & ~last, starts,
                               bad_stops, chars, taken, limit};
        if (!block_lanes<Out, Ahead>(ip, op, lanes, ix, _mzk_x0213_plane1, kBase)) break;
    }
    return {ip, op};
}

#pragma GCC diagnostic pop

#endif  // MZK_USE_AVX512

}  // namespace euc_jis_2004
}  // namespace mzk

#endif
