// What the whole-block kernels of the family's decoders share, whatever their framing:
// the cursors that a block run returns, the first bytes of two-byte characters from a mask
// of the bytes that may begin one, the stores that lay a block's values out as units of a
// Unicode output, and (AVX-512) the storing of a block's classified lanes with the table
// lookups filled in after them. Compiled with
// function-level target attributes (kernels.h), so that the rest of a member stays baseline
// x86-64.
#ifndef MZK_BLOCK_UNITS_H
#define MZK_BLOCK_UNITS_H

#include <stdint.h>
#include <string.h>

#include "kernels.h"  // MZK_USE_AVX2, MZK_USE_AVX512
#include "utf8.h"     // utf8_three_bytes

namespace mzk {

struct BlockCursors {
    const unsigned char* ip;
    unsigned char* op;
};

// Past a block of 64 bytes into units that ends at `limit` (64 where whole): where the next
// block starts, and `carry`, the lead at its last byte that a whole block took with the next
// block's first byte. Whole blocks step by the constant, so that the next loads need not
// wait on where this one ended.
inline void step_block(const unsigned char*& ip, uint64_t& carry, unsigned limit, uint64_t leads) {
    if (__builtin_expect(limit == 64, 1)) {
        ip += 64;
        carry = leads >> 63;
    } else {
        ip += limit;
        carry = 0;
    }
}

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
// With swap, the two bytes of each lane change places (native units to big-endian ones).
struct CompactShuffles {
    alignas(16) unsigned char t[256][16];
};
constexpr CompactShuffles compact_shuffles(bool swap = false) {
    CompactShuffles c{};
    for (unsigned m = 0; m < 256; ++m) {
        unsigned k = 0;
        for (unsigned j = 0; j < 8; ++j)
            if (m >> j & 1) {
                c.t[m][2 * k] = static_cast<unsigned char>(2 * j + swap);
                c.t[m][2 * k + 1] = static_cast<unsigned char>(2 * j + !swap);
                ++k;
            }
        for (; k < 8; ++k) c.t[m][2 * k] = c.t[m][2 * k + 1] = 0x80;
    }
    return c;
}
inline constexpr CompactShuffles kCompactShuffles = compact_shuffles();
inline constexpr CompactShuffles kCompactSwapShuffles = compact_shuffles(true);

// Byte shuffles that lay out UTF-8 from eight 16-bit lanes: every lane gives its low byte
// and a lane whose bit is set in the index its high byte after it (a character of three
// bytes has its first two in its lead's lane and the third in the next lane's low byte).
struct Utf8LaneShuffles {
    alignas(16) unsigned char t[256][16];
};
constexpr Utf8LaneShuffles utf8_lane_shuffles() {
    Utf8LaneShuffles c{};
    for (unsigned m = 0; m < 256; ++m) {
        unsigned k = 0;
        for (unsigned j = 0; j < 8; ++j) {
            c.t[m][k++] = static_cast<unsigned char>(2 * j);
            if (m >> j & 1) c.t[m][k++] = static_cast<unsigned char>(2 * j + 1);
        }
        for (; k < 16; ++k) c.t[m][k] = 0x80;
    }
    return c;
}
inline constexpr Utf8LaneShuffles kUtf8LaneShuffles = utf8_lane_shuffles();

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

// As group_store, from units in the processor's order (each lane a 16-bit value).
template <class Out>
MZK_AVX2_TARGET inline unsigned char* native_group_store(unsigned char* op, __m128i units,
                                                         unsigned lanes) {
    if constexpr (kBigUnits16<Out>) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(op),
                         _mm_shuffle_epi8(units, _mm_load_si128(reinterpret_cast<const __m128i*>(
                                                     kCompactSwapShuffles.t[lanes]))));
        return op + 2 * static_cast<unsigned>(__builtin_popcount(lanes));
    } else {
        return group_store<Out>(op, units, lanes);
    }
}

// Stores 64 bytes of ASCII (x[0], x[1]) as Out's units: each byte its unit.
template <class Out>
MZK_AVX2_TARGET inline void ascii_block_avx2(unsigned char* op, const __m256i x[2]) {
    constexpr unsigned W = Out::kUnit;
    if constexpr (W == 1) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(op), x[0]);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(op + 32), x[1]);
    } else {
        const __m128i z = _mm_setzero_si128();
        for (unsigned h = 0; h < 4; ++h) {
            const __m128i a = h % 2 ? _mm256_extracti128_si256(x[h / 2], 1)
                                    : _mm256_castsi256_si128(x[h / 2]);
            group_store<Out>(op + 16 * h * W, units8<Out, false>(a, z), 0xFF);
            group_store<Out>(op + (16 * h + 8) * W, units8<Out, true>(a, z), 0xFF);
        }
    }
}

// Stores the UTF-8 of eight 16-bit lanes laid out as kUtf8LaneShuffles takes them (`wide`:
// the lanes that give their high byte too); writes 16 bytes whatever it keeps.
MZK_AVX2_TARGET inline void utf8_group_store(unsigned char* op, __m128i lanes, unsigned wide) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(op),
                     _mm_shuffle_epi8(lanes, _mm_load_si128(reinterpret_cast<const __m128i*>(
                                                 kUtf8LaneShuffles.t[wide]))));
}

// Sixteen lanes of UTF-8 as utf8_group_store takes them, from the lanes' values v, the
// values of the lanes before them, which lanes are of a two-byte character (where the byte
// of `bytes` is 0x80 and above) and which are leads. A lane's low byte: ASCII itself, a
// lead's first byte E0|v>>12, a trail's the third of the lane before, 80|(v & 3F); a
// lead's high byte its second, 80|(v>>6 & 3F).
MZK_AVX2_TARGET inline __m256i utf8_lanes(__m256i v, __m256i before, __m128i bytes, uint32_t leads) {
    const __m256i bits = _mm256_set_epi16(static_cast<short>(0x8000), 0x4000, 0x2000, 0x1000, 0x0800,
                                          0x0400, 0x0200, 0x0100, 0x80, 0x40, 0x20, 0x10, 0x08,
                                          0x04, 0x02, 0x01);
    const __m256i lead3 = _mm256_or_si256(
        _mm256_or_si256(_mm256_srli_epi16(v, 12),
                        _mm256_and_si256(_mm256_slli_epi16(v, 2), _mm256_set1_epi16(0x3F00))),
        _mm256_set1_epi16(static_cast<short>(0x80E0)));
    const __m256i trail =
        _mm256_or_si256(_mm256_and_si256(before, _mm256_set1_epi16(0x3F)), _mm256_set1_epi16(0x80));
    const __m256i is_lead =
        _mm256_cmpeq_epi16(_mm256_and_si256(_mm256_set1_epi16(static_cast<short>(leads)), bits), bits);
    return _mm256_blendv_epi8(v, _mm256_blendv_epi8(trail, lead3, is_lead), _mm256_cvtepi8_epi16(bytes));
}

// Where lane i (the block's byte i) goes in the output at op: for a unit of fixed width, past the
// units of the lanes before it that `counted` (the characters' starts) keeps; for UTF-8,
// past a byte for each lane before it and one more for each lead of `counted` before it
// (each two-byte character three bytes).
template <class Out>
MZK_AVX2_TARGET inline unsigned char* byte_lane_place(unsigned char* op, uint64_t counted, unsigned i) {
    const unsigned before = static_cast<unsigned>(_mm_popcnt_u64(_bzhi_u64(counted, i)));
    return Out::kUnit == 1 ? op + i + before : op + Out::kUnit * before;
}

// Writes the table entries of the lanes of `look` (entry(i): lane i's) over the units or
// bytes stored for them (byte_lane_place), four lookups at a time with no branch among them:
// a branch on each block's count costs more. Past the last lane the count gives lane N
// (the mask's width), whose index the caller keeps one that stops nothing and whose place
// is within the room. An entry for which stops(e) holds ends the block before its lane:
// returns that lane, else N.
template <class Out, class M, class Entry, class Stops>
MZK_AVX2_TARGET __attribute__((always_inline)) inline unsigned fill_looked_up(
    unsigned char* op, M look, uint64_t counted, Entry entry, Stops stops) {
    constexpr unsigned N = 8 * sizeof(M);
    while (look != 0) {
        for (int k = 0; k < 4; ++k) {
            const unsigned i = N == 64 ? static_cast<unsigned>(_tzcnt_u64(look))
                                       : _tzcnt_u32(static_cast<uint32_t>(look));
            const uint32_t e = entry(i);
            if (__builtin_expect(stops(e), 0)) return i;
            unsigned char* const to = byte_lane_place<Out>(op, counted, i);
            if constexpr (Out::kUnit == 1) {
                // Two bytes and one: what follows them is stored already.
                const uint32_t w = utf8_three_bytes(e);
                memcpy(to, &w, 2);
                to[2] = static_cast<unsigned char>(w >> 16);
            } else {
                Out::put_unit(to, e);
            }
            look = static_cast<M>(look & (look - 1));
        }
    }
    return N;
}

#endif  // MZK_USE_AVX2

#if MZK_USE_AVX512

// GCC 12's AVX-512 headers leave the unused source of their conversions undefined.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// The permute that gives each byte lane of a block the byte after it (the last its own).
MZK_AVX512_TARGET inline __m512i next_bytes_permute() {
    return _mm512_set_epi8(
        63, 63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44, 43, 42,
        41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19,
        18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
}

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

// A block of nothing but ASCII, each byte its unit.
template <class Out>
MZK_AVX512_TARGET inline void ascii_block(unsigned char* op, __m512i x) {
    if constexpr (Out::kUnit == 1) {
        _mm512_storeu_si512(op, x);
    } else {
        block_store<Out>(op, _mm512_cvtepu8_epi16(_mm512_castsi512_si256(x)), 32);
        block_store<Out>(op + 32 * Out::kUnit, _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(x, 1)),
                         32);
    }
}

// Writes the first n (at most 64) characters of a compacted block as UTF-8, exactly their
// bytes: the lanes in `wide` as the three bytes of high:low (U+0800-U+FFFF), the others as
// their low byte (ASCII). Returns past them.
MZK_AVX512_TARGET inline unsigned char* utf8_block_store(unsigned char* op, __m512i low,
                                                         __m512i high, uint64_t wide, unsigned n) {
    // E0|v>>12, 80|(v>>6 & 3F), 80|(v & 3F), laid out in 32-bit lanes, 16 at a time, and
    // compacted.
    const __m512i m3f = _mm512_set1_epi8(0x3F), m80 = _mm512_set1_epi8(static_cast<char>(0x80));
    const __m512i b0 = _mm512_mask_mov_epi8(
        low, wide,
        _mm512_ternarylogic_epi32(_mm512_srli_epi16(high, 4), _mm512_set1_epi8(0x0F),
                                  _mm512_set1_epi8(static_cast<char>(0xE0)), 0xEA));
    const __m512i b1 = _mm512_ternarylogic_epi32(
        _mm512_ternarylogic_epi32(_mm512_slli_epi16(high, 2), _mm512_srli_epi16(low, 6),
                                  _mm512_set1_epi8(0x3C), 0xE4),
        m3f, m80, 0xEA);
    const __m512i b2 = _mm512_ternarylogic_epi32(low, m3f, m80, 0xEA);
    const uint64_t units = _bzhi_u64(~0ull, n);
    uint64_t keep[4];
    unsigned left = 0;  // the bytes of all four
    for (unsigned q = 0; q < 4; ++q) {
        const uint64_t lanes = (units >> (16 * q)) & 0xFFFFu;
        const uint64_t more = _pdep_u64(lanes & (wide >> (16 * q)), 0x2222222222222222ull);
        keep[q] = _pdep_u64(lanes, 0x1111111111111111ull) | more | more << 1;
        left += static_cast<unsigned>(_mm_popcnt_u64(keep[q]));
    }
    // Each 64-byte store whole while the bytes after it cover what it sticks out (a masked
    // store costs more), the last under a mask.
    for (unsigned q = 0; q < 4 && 16 * q < n; ++q) {
        const __m512i t = load_permute(kUnitPermutes.four_le[q]);
        const __m512i w = _mm512_mask_permutexvar_epi8(_mm512_permutex2var_epi8(b0, t, b1),
                                                       0x4444444444444444ull, t, b2);
        const unsigned count = static_cast<unsigned>(_mm_popcnt_u64(keep[q]));
        const __m512i c = _mm512_maskz_compress_epi8(keep[q], w);
        if (left >= 64)
            _mm512_storeu_si512(op, c);
        else
            _mm512_mask_storeu_epi8(op, _bzhi_u64(~0ull, left), c);
        op += count;
        left -= count;
    }
    return op;
}

// A block's characters, one byte lane each in their order, as an AVX-512 kernel has
// classified them for block_lanes.
struct BlockLanes {
    __m512i low, high;  // the low and high bytes of each lane's value (the table's: anything)
    uint64_t three;     // the lanes of three bytes of UTF-8 (the others are ASCII)
    uint64_t look;      // the lanes whose value is table[ix[lane] - bias]
    uint64_t starts;    // where the characters start among the block's bytes
    uint64_t bad_stops; // nonzero where the character loop takes the byte at limit
    unsigned chars;     // how many characters the lanes hold
    unsigned taken;     // how many of them the block may take at most (chars, or fewer)
    unsigned limit;     // the bytes that the chars take
};

// Where lane i's units begin.
template <class Out>
MZK_AVX512_TARGET inline unsigned char* lane_place(unsigned char* base, uint64_t three, unsigned i) {
    return Out::kUnit == 1 ? base + i + 2 * _mm_popcnt_u64(_bzhi_u64(three, i)) : base + i * Out::kUnit;
}

// Stores a block's lanes as Out's units (UTF-8: one or three bytes a lane), the table's
// lanes then filled in one by one (the next block's address hangs on the masks alone, so
// blocks overlap), and moves the cursors past what it took. A table value that is a marker
// (a surrogate, 0xFFFD and above), or for UTF-8 one below U+0800 (the few that are two bytes
// long), stops the block before it. Without Ahead exactly what the character loop writes;
// Ahead: units past a stop are left for the character loop to write again (no policy is
// set, so every character from there on writes at least what is stored here), and where
// the stop is two bytes of UTF-8 they are written and the next block goes on past it.
// True when the next block is to follow.
template <class Out, bool Ahead>
MZK_AVX512_TARGET inline bool block_lanes(const unsigned char*& ip, unsigned char*& op,
                                          const BlockLanes& b, const uint16_t* ix,
                                          const uint16_t* table, unsigned bias) {
    auto stopper = [](uint32_t e) {
        return (e - 0xD800u < 0x800u) | (e >= 0xFFFDu) | (Out::kUnit == 1 && e < 0x800u);
    };
    unsigned taken = b.taken;
    uint64_t look = b.look & _bzhi_u64(~0ull, taken);
    if constexpr (!Ahead) {
        // Exactly what the character loop writes: the stop first.
        for (uint64_t m = look; m != 0; m &= m - 1) {
            const unsigned i = static_cast<unsigned>(__builtin_ctzll(m));
            if (__builtin_expect(stopper(table[ix[i] - bias]), 0)) {
                taken = i;
                look &= _bzhi_u64(~0ull, i);
                break;
            }
        }
    }
    const unsigned stored = Ahead ? b.chars : taken;
    unsigned char* const base = op;
    const uint64_t units = _bzhi_u64(~0ull, stored);
    if constexpr (Out::kUnit == 1) {
        utf8_block_store(base, b.low, b.high, b.three, stored);
    } else if constexpr (Out::kUnit == 2) {
        const auto& t = Out::kLittleEndian ? kUnitPermutes.two_le : kUnitPermutes.two_be;
        _mm512_mask_storeu_epi16(base, static_cast<__mmask32>(units),
                                 _mm512_permutex2var_epi8(b.low, load_permute(t[0]), b.high));
        _mm512_mask_storeu_epi16(base + 64, static_cast<__mmask32>(units >> 32),
                                 _mm512_permutex2var_epi8(b.low, load_permute(t[1]), b.high));
    } else {
        const auto& t = Out::kLittleEndian ? kUnitPermutes.four_le : kUnitPermutes.four_be;
        constexpr __mmask64 pair = Out::kLittleEndian ? 0x3333333333333333ull : 0xCCCCCCCCCCCCCCCCull;
        for (unsigned q = 0; q < 4; ++q)
            _mm512_mask_storeu_epi32(
                base + 64 * q, static_cast<__mmask16>(units >> (16 * q)),
                _mm512_maskz_permutex2var_epi8(pair, b.low, load_permute(t[q]), b.high));
    }
    bool two = false;  // UTF-8: the block ends after a value of two bytes, written here
    for (; look != 0; look &= look - 1) {
        const unsigned i = static_cast<unsigned>(__builtin_ctzll(look));
        const uint32_t e = table[ix[i] - bias];
        if (Ahead && __builtin_expect(stopper(e), 0)) {
            taken = i;
            if (Out::kUnit == 1 && e - 0x80u < 0x800u - 0x80u) {
                unsigned char* const at = lane_place<Out>(base, b.three, i);
                at[0] = static_cast<unsigned char>(0xC0u | e >> 6);
                at[1] = static_cast<unsigned char>(0x80u | (e & 0x3Fu));
                two = true;
            }
            break;
        }
        if constexpr (Out::kUnit == 1) {
            // Two bytes and one: the next character's lanes are stored already.
            unsigned char* const at = lane_place<Out>(base, b.three, i);
            const uint32_t w = utf8_three_bytes(e);
            memcpy(at, &w, 2);
            at[2] = static_cast<unsigned char>(w >> 16);
        } else {
            Out::put_unit(lane_place<Out>(base, b.three, i), e);
        }
    }
    if (__builtin_expect(taken != b.chars, 0)) {
        op = lane_place<Out>(base, b.three, taken);
        ip += __builtin_ctzll(_pdep_u64(1ull << taken, b.starts));
        // After a value of two bytes the next block goes on from the character past it
        // (and stores over all that this one stored past it).
        if (Out::kUnit == 1 && two) {
            ip += 2;
            op += 2;
            return true;
        }
        return false;
    }
    op = lane_place<Out>(base, b.three, b.chars);
    ip += b.limit;
    return b.bad_stops == 0;
}

#pragma GCC diagnostic pop

#endif  // MZK_USE_AVX512

}  // namespace mzk

#endif
