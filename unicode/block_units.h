// What the whole-block kernels of the family's decoders share, whatever their framing:
// the cursors that a block run returns, the first bytes of two-byte characters from a mask
// of the bytes that may begin one, and the stores that lay a block's values out as units
// of a Unicode output (UTF-16 or UTF-32; UTF-8 is laid out by each kernel). Compiled with
// function-level target attributes (kernels.h), so that the rest of a member stays baseline
// x86-64.
#ifndef MZK_BLOCK_UNITS_H
#define MZK_BLOCK_UNITS_H

#include <stdint.h>

#include "kernels.h"  // MZK_USE_AVX2, MZK_USE_AVX512

namespace mzk {

struct BlockCursors {
    const unsigned char* ip;
    unsigned char* op;
};

// Of the bytes in `runs` (each run begun at a character's first byte), every other one
// from the first of its run: the first bytes of two-byte characters. A run that starts at
// an odd place is the one that the carry from its first byte clears.
template <class M>
inline M every_other_of_runs(M runs) {
    constexpr M even = static_cast<M>(0x5555555555555555ull);
    const M odd_starts = runs & ~static_cast<M>(runs << 1) & ~even;
    const M odd_runs = runs & ~static_cast<M>(runs + odd_starts);
    return runs & (even ^ odd_runs);
}

#if MZK_USE_AVX2

// Byte shuffles that compact the 16-bit lanes of a group of eight whose bit is set in the
// index, in order, to the front.
struct CompactShuffles {
    alignas(16) unsigned char t[256][16];
};
constexpr CompactShuffles compact_shuffles() {
    CompactShuffles c{};
    for (unsigned m = 0; m < 256; ++m) {
        unsigned k = 0;
        for (unsigned j = 0; j < 8; ++j)
            if (m >> j & 1) {
                c.t[m][2 * k] = static_cast<unsigned char>(2 * j);
                c.t[m][2 * k + 1] = static_cast<unsigned char>(2 * j + 1);
                ++k;
            }
        for (; k < 8; ++k) c.t[m][2 * k] = c.t[m][2 * k + 1] = 0x80;
    }
    return c;
}
inline constexpr CompactShuffles kCompactShuffles = compact_shuffles();

// Whether a kernel lays out 16-bit units in big-endian order itself (UTF-16BE, UCS-2BE);
// UTF-32 widens little-endian units and swaps the bytes of the 32-bit ones.
template <class Out>
constexpr bool kBigUnits16 = Out::kUnit == 2 && !Out::kLittleEndian;

// The 16-bit units of the eight bytes of lo8 and hi8 in lanes 0-7 (or 8-15 with Hi).
template <class Out, bool Hi>
MZK_AVX2_TARGET inline __m128i units8(__m128i lo8, __m128i hi8) {
    if constexpr (kBigUnits16<Out>)
        return Hi ? _mm_unpackhi_epi8(hi8, lo8) : _mm_unpacklo_epi8(hi8, lo8);
    else
        return Hi ? _mm_unpackhi_epi8(lo8, hi8) : _mm_unpacklo_epi8(lo8, hi8);
}

// Stores the units of a group of eight 16-bit lanes that `lanes` keeps, compacted; writes
// 8 units whatever it keeps. Returns past what it kept.
template <class Out>
MZK_AVX2_TARGET inline unsigned char* group_store(unsigned char* op, __m128i units, unsigned lanes) {
    const __m128i c = _mm_shuffle_epi8(
        units, _mm_load_si128(reinterpret_cast<const __m128i*>(kCompactShuffles.t[lanes])));
    if constexpr (Out::kUnit == 2) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(op), c);
    } else {
        __m256i w = _mm256_cvtepu16_epi32(c);
        if constexpr (!Out::kLittleEndian)
            w = _mm256_shuffle_epi8(w, _mm256_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1,
                                                       2, 3, 12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6,
                                                       7, 0, 1, 2, 3));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(op), w);
    }
    return op + Out::kUnit * static_cast<unsigned>(__builtin_popcount(lanes));
}

#endif  // MZK_USE_AVX2

#if MZK_USE_AVX512

// GCC 12's AVX-512 headers leave the unused source of their conversions undefined.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// Byte permutes that put each character's two bytes (lo: lane j of one source, hi: lane j of
// the other, j from 16 * part or 32 * part) in its unit, the others of the unit zero.
struct UnitPermutes {
    alignas(64) unsigned char two_le[2][64], two_be[2][64], four_le[4][64], four_be[4][64];
};
constexpr UnitPermutes unit_permutes() {
    UnitPermutes t{};
    for (unsigned part = 0; part < 4; ++part)
        for (unsigned k = 0; k < 64; ++k) {
            if (part < 2) {
                const unsigned j = 32 * part + k / 2;
                t.two_le[part][k] = static_cast<unsigned char>(k % 2 ? 64 + j : j);
                t.two_be[part][k] = static_cast<unsigned char>(k % 2 ? j : 64 + j);
            }
            const unsigned j = 16 * part + k / 4;
            t.four_le[part][k] = static_cast<unsigned char>(k % 4 == 1 ? 64 + j : j);
            t.four_be[part][k] = static_cast<unsigned char>(k % 4 == 2 ? 64 + j : j);
        }
    return t;
}
inline constexpr UnitPermutes kUnitPermutes = unit_permutes();

MZK_AVX512_TARGET inline __m512i load_permute(const unsigned char* t) {
    return _mm512_load_si512(t);
}

// Writes n (at most 32) values of v as Out's units (UTF-16 or UTF-32).
template <class Out>
MZK_AVX512_TARGET inline unsigned char* block_store(unsigned char* op, __m512i v, unsigned n) {
    static_assert(Out::kUnit != 1, "UTF-8 lays out its bytes in the block");
    constexpr bool be = !Out::kLittleEndian;
    if constexpr (Out::kUnit == 2) {
        if (be) v = _mm512_shldi_epi16(v, v, 8);
        _mm512_mask_storeu_epi16(op, _bzhi_u32(~0u, n), v);
    } else {
        __m512i lo = _mm512_cvtepu16_epi32(_mm512_castsi512_si256(v));
        __m512i hi = _mm512_cvtepu16_epi32(_mm512_extracti64x4_epi64(v, 1));
        if (be) {
            const __m512i swap =
                _mm512_set4_epi32(0x0C0D0E0F, 0x08090A0B, 0x04050607, 0x00010203);
            lo = _mm512_shuffle_epi8(lo, swap);
            hi = _mm512_shuffle_epi8(hi, swap);
        }
        _mm512_mask_storeu_epi32(op, static_cast<__mmask16>(_bzhi_u32(0xFFFFu, n)), lo);
        if (n > 16)
            _mm512_mask_storeu_epi32(op + 64,
                                     static_cast<__mmask16>(_bzhi_u32(0xFFFFu, n - 16)), hi);
    }
    return op + n * Out::kUnit;
}

#pragma GCC diagnostic pop

#endif  // MZK_USE_AVX512

}  // namespace mzk

#endif
