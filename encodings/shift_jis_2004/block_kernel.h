// The Shift_JIS-2004 decoder's whole-block kernels, for processors with AVX2 and with
// AVX-512 F, BW, VL, VBMI and VBMI2 (blocks of 64 bytes both), into every form,
// without a branch on where one run ends and the next begins. Compiled
// with function-level target attributes, so that the rest of a member stays baseline
// x86-64; the decoder calls them only where the process chose them (kernels.h).
//
// A block starts at a character's first byte. A run of lead bytes (0x81-0x9F, 0xE0-0xFC)
// starts at one too (the byte before it ends a character), so the leads are every other
// byte of each run from its first (block_units.h), each with the byte after it as its
// trail, whatever that is. ASCII is its own value, half-width katakana (0xA1-0xDF) and kana
// (rows 4 and 5 up to cell 86, in Unicode order from U+3041 and U+30A1) go by arithmetic,
// and the other two-byte codes of both planes are looked up one by one in the run table
// (gathers cost more on the processors at hand) and stored in their places. A block stops
// before its first character of anything else (0x80, 0xA0, 0xFD-0xFF, a bad trail, a code
// the run table leaves to the character loop, for UTF-8 a value below U+0800, a lead cut
// by the block's end), which the caller's loop then takes.
#ifndef MZK_SHIFT_JIS_2004_BLOCK_KERNEL_H
#define MZK_SHIFT_JIS_2004_BLOCK_KERNEL_H

#include <stdint.h>
#include <string.h>

#include "block_units.h"
#include "decode_runs.h"  // kAheadInput
#include "kernels.h"      // MZK_USE_AVX2, MZK_USE_AVX512
#include "sjis_tables.h"
#include "utf8.h"  // utf8_three_bytes

namespace mzk {
namespace shift_jis_2004 {

// The kana that the kernels make by arithmetic, as the run table has them: after lead 0x82
// trails 0x9F-0xF4 are U+3041-U+3096; after 0x83 0x40-0x7E are U+30A1-U+30DF and 0x80-0x96
// U+30E0-U+30F6 (the cells after them hold pairs).
constexpr bool kana_by_arithmetic() {
    for (unsigned t = 0x9F; t <= 0xF4; ++t)
        if (kRun.v[kLeadSlot[0x82] * 256 + t] != t - 0x9F + 0x3041) return false;
    for (unsigned t = 0x40; t <= 0x96; ++t)
        if (t != 0x7F && kRun.v[kLeadSlot[0x83] * 256 + t] != t - 0x40 - (t > 0x7F) + 0x30A1)
            return false;
    return kRun.v[kLeadSlot[0x82] * 256 + 0xF5] == kRunStop &&
           kRun.v[kLeadSlot[0x83] * 256 + 0x97] == kRunStop;
}
static_assert(kana_by_arithmetic(), "rows 4 and 5 are in Unicode order up to cell 86");
static_assert(kLeadSlot[0x81] == 1 && kLeadSlot[0x9F] == 0x9F - 0x80 && kLeadSlot[0xE0] == 0xE0 - 0xC0 &&
                  kLeadSlot[0xFC] == 0xFC - 0xC0,
              "the AVX-512 kernel makes a lead's slot by arithmetic");

// The characters of a block of N (32 or 64) bytes that starts at a character, from the masks
// of its lead bytes, of the bytes that are illegal alone (0x80, 0xA0, 0xFD-0xFF) and of those
// that are no trail (below 0x40, 0x7F, 0xFD-0xFF).
template <class M>
struct BlockClass {
    static constexpr unsigned N = 8 * sizeof(M);
    M leads;         // the leads of two-byte codes
    M starts;        // where the characters before limit start
    M bad_stops;     // the character loop's stops: a bad byte, a lead with a bad trail
    unsigned limit;  // the characters end there: a stop, a lead cut by the block's end, or N

    // carry: the first byte is the trail of a lead that the block before took with it;
    // top_whole: the last byte, if a lead, has its trail (the next block's first) and the
    // block takes it.
    static BlockClass of(M lead_bytes, M bad_alone, M no_trail, M carry = 0, M top_whole = 0) {
        constexpr M top = static_cast<M>(M{1} << (N - 1));
        BlockClass c;
        c.leads = every_other_of_runs(static_cast<M>(lead_bytes & ~carry));
        const M trails = static_cast<M>(c.leads << 1 | carry);
        c.bad_stops = (bad_alone & ~trails) | ((no_trail & trails & ~carry) >> 1);
        const M stops = c.bad_stops | (c.leads & top & ~top_whole);
        c.limit = stops == 0 ? N : static_cast<unsigned>(__builtin_ctzll(stops));
        c.starts = ~trails & (c.limit == N ? ~M{0} : static_cast<M>((M{1} << c.limit) - 1));
        return c;
    }
};

#if MZK_USE_AVX2

MZK_AVX2_TARGET inline uint32_t mask(__m256i m) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(m));
}

// Whether each byte is lo-hi: the range moved to start at -128, compared signed.
MZK_AVX2_TARGET inline __m256i in_range(__m256i x, int lo, int hi) {
    const __m256i t = _mm256_add_epi8(x, _mm256_set1_epi8(static_cast<char>(0x80 - lo)));
    return _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(-128 + hi - lo + 1)), t);
}

// A byte lane for each bit of m: 0xFF where it is set.
MZK_AVX2_TARGET inline __m256i bytes_of_mask(uint32_t m) {
    const __m256i spread = _mm256_shuffle_epi8(
        _mm256_set1_epi32(static_cast<int>(m)),
        _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3,
                         3, 3, 3, 3, 3, 3));
    const __m256i bit = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ull));
    return _mm256_cmpeq_epi8(_mm256_and_si256(spread, bit), bit);
}

// The AVX2 kernel, where blocks may be stored ahead: blocks of 64 bytes (two registers, the
// mask arithmetic and the loop of lookups paid once for both) while enough input and room
// for what a block stores last. Every lane gets a
// 16-bit value by arithmetic as if a character started there, and the run table's index of
// its two bytes; the lanes are laid out by byte shuffles eight at a time (compacted to
// units, or for UTF-8 each lane's low byte and a lead's high byte: block_units.h) and
// stored, each group's store writing a whole group and the next storing over what it did
// not keep; the other two-byte codes are then looked up four at a time with no branch
// among them (one past the last writes where the block ends) and written over their
// places. A code that the run table leaves to the character loop (for UTF-8 also a value
// below U+0800, and half-width katakana, three bytes from one) ends the run there, the
// units past it to be written again.
template <class Out>
MZK_AVX2_TARGET __attribute__((noinline)) BlockCursors block_run_avx2(const unsigned char* ip,
                                                                     const unsigned char* end,
                                                                     unsigned char* op,
                                                                     const unsigned char* oend) {
    constexpr unsigned W = Out::kUnit;
    constexpr int64_t N = 64;
    // UTF-8: at most 96 bytes a block, and a group's store 16 bytes from where it starts.
    // Units: 64 a block (its last byte a lead taken with the next block's first), and the
    // lookup past the last writes one more after them.
    constexpr int64_t kMaxOut = W == 1 ? 128 : (N + 1) * W;
    // ix[j]: lane j's index, ix[64] a lookup's past the last (0x889F, a kanji that stops
    // nothing).
    alignas(32) uint16_t ix[80];
    ix[64] = static_cast<uint16_t>(kLeadSlot[0x88] * 256 + 0x9F);
    // UTF-8 stores a lookup's three bytes, and what follows them, where the character loop
    // may write one (U+0027): up to 100 bytes past the block's start when it stops at its
    // first character; 256 bytes more input than the block are sure to make the character
    // loop write at least 128.
    constexpr int64_t kMinIn = W == 1 ? N + 256 : N + 1 + kAheadInput;
    // Into units, a block takes a lead at its last byte with the next block's first, which
    // is then carried over: blocks go a fixed 64 bytes, so that the next block's loads need
    // not wait on where this one ends. The caller's cursor is past the carried byte.
    uint64_t carry = 0;
    while (end - ip >= kMinIn && oend - op >= kMaxOut) {
        const __m256i x[2] = {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(ip)),
                              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ip + 32))};
        const uint64_t high = mask(x[0]) | uint64_t{mask(x[1])} << 32;
        if (high == 0 && carry == 0) {
            // All ASCII: each byte its unit.
            ascii_block_avx2<Out>(op, x);
            ip += N;
            op += N * W;
            continue;
        }
        __m256i half[2];
        uint64_t lead_bytes = 0, bad_alone = 0, no_trail = 0;
        for (unsigned h = 0; h < 2; ++h) {
            const __m256i top3 = in_range(x[h], 0xFD, 0xFF);
            half[h] = in_range(x[h], 0xA1, 0xDF);
            __m256i bad = _mm256_or_si256(
                _mm256_or_si256(_mm256_cmpeq_epi8(x[h], _mm256_set1_epi8(static_cast<char>(0x80))),
                                _mm256_cmpeq_epi8(x[h], _mm256_set1_epi8(static_cast<char>(0xA0)))),
                top3);
            if constexpr (W == 1) bad = _mm256_or_si256(bad, half[h]);
            lead_bytes |= uint64_t{mask(_mm256_or_si256(in_range(x[h], 0x81, 0x9F), in_range(x[h], 0xE0, 0xFC)))}
                          << (32 * h);
            bad_alone |= uint64_t{mask(bad)} << (32 * h);
            no_trail |= uint64_t{mask(_mm256_or_si256(
                            _mm256_or_si256(in_range(x[h], 0x00, 0x3F), _mm256_cmpeq_epi8(x[h], _mm256_set1_epi8(0x7F))),
                            top3))}
                        << (32 * h);
        }
        // The next block's first byte as the trail of a lead here (0x40-0x7E, 0x80-0xFC).
        const unsigned t = ip[N];
        const uint64_t top_whole =
            W != 1 && (t - 0x40u <= 0x7Eu - 0x40u || t - 0x80u <= 0xFCu - 0x80u) ? uint64_t{1} << 63 : 0;
        const BlockClass<uint64_t> c = BlockClass<uint64_t>::of(lead_bytes, bad_alone, no_trail, carry, top_whole);
        if (c.starts == 0) break;
        // Every lane as if a character started there: the byte itself (ASCII), a half-width
        // katakana 0xFF00 | (b - 0x40), or a kana from its trail, 0x30 and t - 0x5E after
        // 0x82, t + 0x61 (t + 0x60 from 0x80) after 0x83; its bytes are unpacked to 16-bit
        // lanes in order (vpunpck works within halves: the quarters are swapped first).
        __m256i w[4];
        uint64_t kana_lanes = 0;
        for (unsigned h = 0; h < 2; ++h) {
            // Characters that stop in the first register (often, in mixed text) leave the
            // second's lanes unused: their units are stored past the block and not kept.
            if (h == 1 && c.limit <= 32) {
                w[2] = w[3] = _mm256_setzero_si256();
                break;
            }
            const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ip + 32 * h + 1));
            const __m256i hira = _mm256_and_si256(
                _mm256_cmpeq_epi8(x[h], _mm256_set1_epi8(static_cast<char>(0x82))), in_range(second, 0x9F, 0xF4));
            const __m256i kata = _mm256_and_si256(
                _mm256_cmpeq_epi8(x[h], _mm256_set1_epi8(static_cast<char>(0x83))),
                _mm256_or_si256(in_range(second, 0x40, 0x7E), in_range(second, 0x80, 0x96)));
            const __m256i kana = _mm256_or_si256(hira, kata);
            __m256i low = _mm256_blendv_epi8(x[h], _mm256_sub_epi8(x[h], _mm256_set1_epi8(0x40)), half[h]);
            low = _mm256_blendv_epi8(low, _mm256_sub_epi8(second, _mm256_set1_epi8(0x5E)), hira);
            low = _mm256_blendv_epi8(
                low,
                _mm256_add_epi8(_mm256_add_epi8(second, _mm256_set1_epi8(0x61)),
                                _mm256_cmpgt_epi8(_mm256_setzero_si256(), second)),
                kata);
            const __m256i high_bytes = _mm256_or_si256(_mm256_and_si256(kana, _mm256_set1_epi8(0x30)), half[h]);
            kana_lanes |= uint64_t{mask(kana)} << (32 * h);
            const __m256i lowq = _mm256_permute4x64_epi64(low, 0xD8);
            const __m256i highq = _mm256_permute4x64_epi64(high_bytes, 0xD8);
            w[2 * h] = _mm256_unpacklo_epi8(lowq, highq);
            w[2 * h + 1] = _mm256_unpackhi_epi8(lowq, highq);
            // The run table's indexes, slot * 256 + trail, a lead's slot being lead - 0x80
            // up to 0x9F and lead - 0xC0 from 0xE0.
            const __m256i slot = _mm256_sub_epi8(
                _mm256_sub_epi8(x[h], _mm256_set1_epi8(static_cast<char>(0x80))),
                _mm256_and_si256(in_range(x[h], 0xE0, 0xFF), _mm256_set1_epi8(0x40)));
            const __m256i xq = _mm256_permute4x64_epi64(slot, 0xD8), sq = _mm256_permute4x64_epi64(second, 0xD8);
            _mm256_store_si256(reinterpret_cast<__m256i*>(ix + 32 * h), _mm256_unpacklo_epi8(sq, xq));
            _mm256_store_si256(reinterpret_cast<__m256i*>(ix + 32 * h + 16), _mm256_unpackhi_epi8(sq, xq));
        }
        const uint64_t looked = c.leads & c.starts & ~kana_lanes;
        if constexpr (W != 1) {
            unsigned char* at = op;
            for (unsigned g = 0; g < 8; ++g)
                if (g < 4 || c.limit > 32) at = native_group_store<Out>(at, g % 2 ? _mm256_extracti128_si256(w[g / 2], 1)
                                                       : _mm256_castsi256_si128(w[g / 2]),
                                             c.starts >> (8 * g) & 0xFF);
            // A code that the run table stops at: the character loop takes it and all after it.
            const unsigned stop = fill_looked_up<Out>(
                op, looked, c.starts, [&](unsigned i) { return uint32_t{kRun.v[ix[i]]}; },
                [](uint32_t e) { return e == kRunStop; });
            if (__builtin_expect(stop != 64, 0)) return {ip + stop, byte_lane_place<Out>(op, c.starts, stop)};
            op = at;
            step_block(ip, carry, c.limit, c.leads);
            if (c.bad_stops != 0) break;
            continue;
        }
        // UTF-8: the lanes of two-byte characters give three bytes, the lead's two and
        // the trail's one; the looked-up ones are then written over their three bytes,
        // where a lead has i lanes and as many leads before it.
        const uint64_t leads = c.leads & c.starts;
        const uint64_t pair_lanes = leads | leads << 1;
        const __m256i pairs[2] = {bytes_of_mask(static_cast<uint32_t>(pair_lanes)),
                                  bytes_of_mask(static_cast<uint32_t>(pair_lanes >> 32))};
        const uint64_t valid = _bzhi_u64(~0ull, c.limit);
        unsigned char* at = op;
        for (unsigned k = 0; k < 4; ++k) {
            if (k == 2 && c.limit <= 32) break;
            // The lanes before: the last of the register before (or none), then these.
            const __m256i carried = k ? _mm256_permute2x128_si256(w[k - 1], w[k], 0x21)
                                      : _mm256_permute2x128_si256(w[k], w[k], 0x08);
            const __m256i before = _mm256_alignr_epi8(w[k], carried, 14);
            const __m128i bytes = k % 2 ? _mm256_extracti128_si256(pairs[k / 2], 1)
                                        : _mm256_castsi256_si128(pairs[k / 2]);
            const __m256i u = utf8_lanes(w[k], before, bytes, static_cast<uint32_t>(leads >> (16 * k)) & 0xFFFF);
            for (unsigned g = 2 * k; g < 2 * k + 2; ++g) {
                const unsigned wide = leads >> (8 * g) & 0xFF;
                utf8_group_store(at, g % 2 ? _mm256_extracti128_si256(u, 1) : _mm256_castsi256_si128(u), wide);
                at += _mm_popcnt_u64(valid >> (8 * g) & 0xFF) + _mm_popcnt_u64(wide);
            }
        }
        // The character loop's, or a value of one or two bytes.
        const unsigned stop = fill_looked_up<Out>(
            op, looked, leads, [&](unsigned i) { return uint32_t{kRun.v[ix[i]]}; },
            [](uint32_t e) { return e < 0x800 || e == kRunStop; });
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

MZK_AVX512_TARGET inline __m512i bytes(char b) { return _mm512_set1_epi8(b); }

// Converts blocks of 64 bytes while 64 more input bytes and room for the most that a block
// writes last; stops before the first character of anything else. Only where each ASCII
// byte is its own unit and no hex text is to be restored.
template <class Out, bool Ahead>
MZK_AVX512_TARGET __attribute__((noinline)) BlockCursors block_run(const unsigned char* ip,
                                                                   const unsigned char* end,
                                                                   unsigned char* op,
                                                                   const unsigned char* oend) {
    constexpr int64_t kMaxOut = Out::kUnit == 1 ? 64 * 3 : 64 * Out::kUnit;
    const __m512i next = next_bytes_permute();
    // UTF-8 may store ahead up to two bytes more than the character loop writes for each of
    // the (at most 32) looked-up codes from the one that stops a block (three bytes stored,
    // one or two written): 192 bytes more input than the block are sure to make the
    // character loop write at least that much more (a byte or more for two bytes in).
    constexpr int64_t kMinIn = Ahead && Out::kUnit == 1 ? 64 + 192 : 64;
    while (end - ip >= kMinIn && oend - op >= kMaxOut) {
        const __m512i x = _mm512_loadu_si512(ip);
        if (_mm512_movepi8_mask(x) == 0) {
            // All ASCII.
            ascii_block<Out>(op, x);
            ip += 64;
            op += 64 * Out::kUnit;
            continue;
        }
        const uint64_t top3 = _mm512_cmpge_epu8_mask(x, bytes(static_cast<char>(0xFD)));
        const BlockClass<uint64_t> bc = BlockClass<uint64_t>::of(
            _mm512_cmple_epu8_mask(_mm512_sub_epi8(x, bytes(static_cast<char>(0x81))), bytes(0x1E)) |
                _mm512_cmple_epu8_mask(_mm512_sub_epi8(x, bytes(static_cast<char>(0xE0))), bytes(0x1C)),
            _mm512_cmpeq_epi8_mask(x, bytes(static_cast<char>(0x80))) |
                _mm512_cmpeq_epi8_mask(x, bytes(static_cast<char>(0xA0))) | top3,
            _mm512_cmplt_epu8_mask(x, bytes(0x40)) | _mm512_cmpeq_epi8_mask(x, bytes(0x7F)) | top3);
        const unsigned chars = static_cast<unsigned>(_mm_popcnt_u64(bc.starts));
        if (chars == 0) break;
        const __m512i first = _mm512_maskz_compress_epi8(bc.starts, x);
        const __m512i second = _mm512_maskz_compress_epi8(bc.starts, _mm512_permutexvar_epi8(next, x));
        // The lanes of the block's characters (a byte each): leads, half-width katakana,
        // kana; their values as low and high bytes (see block_run_avx2).
        const uint64_t leads = _pext_u64(bc.leads, bc.starts);
        const uint64_t half =
            _mm512_cmple_epu8_mask(_mm512_sub_epi8(first, bytes(static_cast<char>(0xA1))), bytes(0x3E));
        const uint64_t hira = _mm512_mask_cmple_epu8_mask(
            _mm512_cmpeq_epi8_mask(first, bytes(static_cast<char>(0x82))),
            _mm512_sub_epi8(second, bytes(static_cast<char>(0x9F))), bytes(0xF4 - 0x9F));
        const uint64_t kata_first = _mm512_cmpeq_epi8_mask(first, bytes(static_cast<char>(0x83)));
        const uint64_t kata_lo = _mm512_mask_cmple_epu8_mask(
            kata_first, _mm512_sub_epi8(second, bytes(0x40)), bytes(0x7E - 0x40));
        const uint64_t kata_hi = _mm512_mask_cmple_epu8_mask(
            kata_first, _mm512_sub_epi8(second, bytes(static_cast<char>(0x80))), bytes(0x96 - 0x80));
        const uint64_t kana = hira | kata_lo | kata_hi;
        __m512i low_bytes = _mm512_mask_sub_epi8(first, half, first, bytes(0x40));
        low_bytes = _mm512_mask_sub_epi8(low_bytes, hira, second, bytes(0x5E));
        low_bytes = _mm512_mask_add_epi8(low_bytes, kata_lo, second, bytes(0x61));
        low_bytes = _mm512_mask_add_epi8(low_bytes, kata_hi, second, bytes(0x60));
        const __m512i high_bytes =
            _mm512_mask_mov_epi8(_mm512_maskz_mov_epi8(kana, bytes(0x30)), half, bytes(static_cast<char>(0xFF)));
        // The run table's indexes (slot * 256 + trail) of every lane, the slot of a lead
        // being lead - 0x80 up to 0x9F and lead - 0xC0 from 0xE0.
        const __m512i slot = _mm512_mask_sub_epi8(
            _mm512_sub_epi8(first, bytes(static_cast<char>(0x80))),
            _mm512_cmpge_epu8_mask(first, bytes(static_cast<char>(0xE0))),
            _mm512_sub_epi8(first, bytes(static_cast<char>(0x80))), bytes(0x40));
        alignas(64) uint16_t ix[64];
        _mm512_store_si512(ix, _mm512_permutex2var_epi8(second, load_permute(kUnitPermutes.two_le[0]), slot));
        _mm512_store_si512(ix + 32,
                           _mm512_permutex2var_epi8(second, load_permute(kUnitPermutes.two_le[1]), slot));
        const BlockLanes lanes{low_bytes, high_bytes, leads | half, leads & ~kana, bc.starts,
                               bc.bad_stops, chars, chars, bc.limit};
        if (!block_lanes<Out, Ahead>(ip, op, lanes, ix, kRun.v, 0)) break;
    }
    return {ip, op};
}

#pragma GCC diagnostic pop

#endif  // MZK_USE_AVX512

}  // namespace shift_jis_2004
}  // namespace mzk

#endif
