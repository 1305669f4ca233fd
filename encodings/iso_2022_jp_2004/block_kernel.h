// The ISO-2022-JP-2004 decoder's whole-block kernels, for processors with AVX-512 (F, BW,
// VL, VBMI, VBMI2: 64 bytes a block) and AVX2 (32 bytes): text in ASCII, JIS X 0208 and
// plane 1 with the designations between them (ESC ( B, ESC $ B, ESC $ ( Q), without a
// branch on where one run ends and the next begins. Compiled with function-level target
// attributes, so that the rest of a member stays baseline x86-64; the decoder calls them
// only where the process chose them (kernels.h).
//
// A block: the designations are found from the masks of ESC and of the bytes after it, the
// set in force at every byte from them by carry arithmetic, the first bytes of two-byte
// characters as every other byte of each run of 0x21-0x7E in a two-byte set (the
// framing's read pairs them so), ASCII, controls and kana (rows 4 and 5, in Unicode order)
// get their values by arithmetic in every lane, the other two-byte codes are looked up one
// by one (in the decoder's run tables, which say at once whether JIS X 0208 holds a code)
// and stored after the block in their places. A block stops before anything else (a byte
// of 0x80 and above, another escape sequence, a first byte without its second, a code that
// the run tables leave to the character loop): the caller's runs and character loop take
// it. Every store writes exactly the run's units: an escape sequence writes nothing, so
// nothing that follows is sure to write over units stored past the run.
#ifndef MZK_ISO_2022_JP_2004_BLOCK_KERNEL_H
#define MZK_ISO_2022_JP_2004_BLOCK_KERNEL_H

#include <stdint.h>
#include <string.h>

#include "block_units.h"
#include "kernels.h"  // MZK_USE_AVX2, MZK_USE_AVX512
#include "run_tables.h"
#include "sets.h"

namespace mzk {
namespace iso_2022_jp_2004 {

// Where a block run stopped, and the set in force there.
struct SetCursors {
    const unsigned char* ip;
    unsigned char* op;
    uint32_t set;
};

// The sets that the kernels read text in.
inline bool block_set(uint32_t set) { return set == kAscii || set == kJisX0208 || set == kPlane1; }

#if MZK_USE_AVX2

// The byte classes of a block of N (32 or 64) bytes, one bit a byte.
template <class M>
struct BlockBytes {
    M esc, lparen, dollar, b, q, graphic, high;
};

// What a block hands the next: the set in force at its end, and the bytes at the front of
// the next block that belong to its last character or designation.
template <class M>
struct BlockCarry {
    bool two, plane1;  // the set in force: JIS X 0208 or plane 1, plane 1
    M escape;          // the end of a designation
    M trail;           // the second byte of a two-byte character
};

// The designations and the sets of a block of N bytes, from its byte classes and those of
// the next block (the bytes of both past the input's end are none of these): what the AVX2
// and AVX-512 kernels share.
template <class M>
struct BlockSets {
    static constexpr unsigned N = 8 * sizeof(M);
    M two;           // bytes read in a two-byte set (JIS X 0208 or plane 1)
    M plane1;        // bytes read in plane 1
    M leads;         // the first bytes of two-byte characters
    M starts;        // where the characters before limit start
    unsigned limit;  // the characters end there: at a stop, or N
    BlockCarry<M> carry;  // for the next block

    // The bytes from each designation to one set through those that begin no other one,
    // the set in force before the block (in_force) counting as a designation before it.
    static M reach(M own, M others, bool in_force) {
        const M through = static_cast<M>(~others);
        M sum;
        if constexpr (N == 64) {
            unsigned long long s;
            _addcarry_u64(in_force, through, own, &s);
            sum = s;
        } else {
            unsigned s;
            _addcarry_u32(in_force, through, own, &s);
            sum = s;
        }
        return static_cast<M>((through & ~sum) | own);
    }
    // The mask of the bytes k on from each, the next block's first ones at the top.
    static M on(M m, M next, unsigned k) { return static_cast<M>(m >> k | next << (N - k)); }

    // valid: the block's bytes before the input's end.
    static BlockSets of(const BlockCarry<M>& in, M valid, const BlockBytes<M>& x,
                        const BlockBytes<M>& y) {
        BlockSets s;
        const M to_ascii = x.esc & on(x.lparen, y.lparen, 1) & on(x.b, y.b, 2);
        const M dollar = x.esc & on(x.dollar, y.dollar, 1);
        const M to_jis = dollar & on(x.b, y.b, 2);
        const M to_plane1 = dollar & on(x.lparen, y.lparen, 2) & on(x.q, y.q, 3);
        const M designations = to_ascii | to_jis | to_plane1;
        const M escapes = static_cast<M>(designations | designations << 1 | designations << 2 |
                                         to_plane1 << 3 | in.escape);
        s.two = reach(to_jis | to_plane1, to_ascii, in.two);
        s.plane1 = reach(to_plane1, to_ascii | to_jis, in.plane1);
        const M pairs = s.two & x.graphic & ~escapes & valid;
        s.leads = every_other_of_runs(static_cast<M>(pairs & ~in.trail));
        // Stops: a byte of 0x80 and above, an ESC that begins none of these designations,
        // a first byte without its second, the input's end.
        const M lone = s.leads & ~on(pairs, y.graphic, 1);
        const M stops = ((x.high | (x.esc & ~designations) | lone) & valid) | static_cast<M>(~valid);
        s.limit = stops == 0 ? N : static_cast<unsigned>(__builtin_ctzll(stops));
        const M before = s.limit == N ? static_cast<M>(~M{0}) : static_cast<M>((M{1} << s.limit) - 1);
        s.starts = valid & ~escapes & ~(pairs & ~s.leads) & before;
        s.carry.two = s.two >> (N - 1);
        s.carry.plane1 = s.plane1 >> (N - 1);
        s.carry.escape = static_cast<M>(designations >> (N - 2) | designations >> (N - 1) |
                                        to_plane1 >> (N - 3));
        s.carry.trail = static_cast<M>(s.leads >> (N - 1));
        return s;
    }

    // The set in force at byte i.
    uint32_t set_at(unsigned i) const {
        if (!(two >> i & 1)) return kAscii;
        return (plane1 >> i & 1) ? kPlane1 : kJisX0208;
    }
};

// The carry of the input before a block that starts in `set`.
template <class M>
BlockCarry<M> carry_of(uint32_t set) {
    return {set != kAscii, set == kPlane1, 0, 0};
}
// The set of a carry, and the bytes of the block it goes into that it owns.
template <class M>
uint32_t set_of(const BlockCarry<M>& c) {
    return !c.two ? kAscii : c.plane1 ? kPlane1 : kJisX0208;
}
template <class M>
unsigned carried_bytes(const BlockCarry<M>& c) {
    return static_cast<unsigned>(__builtin_popcountll(c.escape | c.trail));
}

MZK_AVX2_TARGET inline uint32_t bits(__m256i m) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(m));
}

// The classes of the 64 bytes of x0 and x1.
MZK_AVX2_TARGET inline BlockBytes<uint64_t> bytes_of(__m256i x0, __m256i x1) {
    auto both = [](uint32_t a, uint32_t b) { return uint64_t{a} | uint64_t{b} << 32; };
    auto is = [](__m256i x, char c) MZK_AVX2_TARGET {
        return bits(_mm256_cmpeq_epi8(x, _mm256_set1_epi8(c)));
    };
    // Signed: the bytes of 0x80 and above are below 0x21.
    auto graphic = [](__m256i x) MZK_AVX2_TARGET {
        return bits(_mm256_and_si256(_mm256_cmpgt_epi8(x, _mm256_set1_epi8(0x20)),
                                     _mm256_cmpgt_epi8(_mm256_set1_epi8(0x7F), x)));
    };
    return {both(is(x0, kEsc), is(x1, kEsc)),   both(is(x0, '('), is(x1, '(')),
            both(is(x0, '$'), is(x1, '$')),     both(is(x0, 'B'), is(x1, 'B')),
            both(is(x0, 'Q'), is(x1, 'Q')),     both(graphic(x0), graphic(x1)),
            both(bits(x0), bits(x1))};
}

MZK_AVX2_TARGET inline __m256i load(const unsigned char* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// The bits of m as the 32 bytes of a vector: 0xFF where a bit is set.
MZK_AVX2_TARGET inline __m256i mask_bytes(uint32_t m) {
    const __m256i spread = _mm256_shuffle_epi8(
        _mm256_set1_epi32(static_cast<int>(m)),
        _mm256_set_epi64x(0x0303030303030303, 0x0202020202020202, 0x0101010101010101, 0));
    const __m256i bit = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ull));
    return _mm256_cmpeq_epi8(_mm256_and_si256(spread, bit), bit);
}

// The AVX2 kernel, for UTF-16 and UTF-32: blocks of 64 bytes, two vectors each, while 128
// bytes of input and room for 64 units last. Every byte lane gets the units of the
// character that would start there (its byte, or a kana by arithmetic); the lanes where one
// does start are compacted eight at a time by byte shuffles on the stack and copied out in
// whole vectors, the last ending where the run ends (masked stores cost more on the
// processors at hand); the other two-byte codes are looked up one by one before and stored
// in their places after (as do gathers).
template <class Out>
MZK_AVX2_TARGET __attribute__((noinline)) SetCursors block_run_avx2(const unsigned char* ip,
                                                                   const unsigned char* end,
                                                                   unsigned char* op,
                                                                   const unsigned char* oend,
                                                                   uint32_t set) {
    static_assert(Out::kUnit != 1, "UTF-8 goes by the runs");
    constexpr unsigned W = Out::kUnit;
    if (end - ip < 128) return {ip, op, set};
    BlockCarry<uint64_t> carry = carry_of<uint64_t>(set);
    __m256i x0 = load(ip), x1 = load(ip + 32);
    BlockBytes<uint64_t> xb = bytes_of(x0, x1);
    while (end - ip >= 128 && oend - op >= 64 * W) {
        const __m256i y0 = load(ip + 64), y1 = load(ip + 96);
        const BlockBytes<uint64_t> yb = bytes_of(y0, y1);
        _mm_prefetch(reinterpret_cast<const char*>(op) + 1024, _MM_HINT_ET0);
        const __m256i halves[2] = {x0, x1};
        if (!carry.two && (xb.high | xb.esc | carry.escape) == 0) {
            // All ASCII: each byte its unit.
            const __m128i z = _mm_setzero_si128();
            for (unsigned h = 0; h < 2; ++h) {
                const __m128i a = _mm256_castsi256_si128(halves[h]);
                const __m128i b = _mm256_extracti128_si256(halves[h], 1);
                unsigned char* const at = op + 32 * W * h;
                group_store<Out>(at, units8<Out, false>(a, z), 0xFF);
                group_store<Out>(at + 8 * W, units8<Out, true>(a, z), 0xFF);
                group_store<Out>(at + 16 * W, units8<Out, false>(b, z), 0xFF);
                group_store<Out>(at + 24 * W, units8<Out, true>(b, z), 0xFF);
            }
            ip += 64;
            op += 64 * W;
            x0 = y0;
            x1 = y1;
            xb = yb;
            continue;
        }
        const BlockSets<uint64_t> s = BlockSets<uint64_t>::of(carry, ~0ull, xb, yb);
        // The other codes, looked up before anything is stored: the first that the
        // kernel's table leaves to the character loop ends the block there.
        uint64_t starts = s.starts;
        uint64_t look = s.leads & starts;
        unsigned stop = s.limit;
        __m128i units[8];
        for (unsigned h = 0; h < 2; ++h) {
            // Every lane as if a character started there: the byte itself, or at a first
            // byte a kana from its second, 0x3020 + s and 0x3080 + s (as far as JIS X 0208
            // holds rows 4 and 5 in both sets).
            const __m256i x = halves[h];
            const __m256i second = load(ip + 32 * h + 1);
            const __m256i leads = mask_bytes(static_cast<uint32_t>(s.leads >> (32 * h)));
            const __m256i hira = _mm256_and_si256(
                _mm256_and_si256(leads, _mm256_cmpeq_epi8(x, _mm256_set1_epi8(0x24))),
                _mm256_cmpgt_epi8(_mm256_set1_epi8(0x74), second));
            const __m256i kata = _mm256_and_si256(
                _mm256_and_si256(leads, _mm256_cmpeq_epi8(x, _mm256_set1_epi8(0x25))),
                _mm256_cmpgt_epi8(_mm256_set1_epi8(0x77), second));
            const __m256i kana = _mm256_or_si256(hira, kata);
            const __m256i low = _mm256_blendv_epi8(
                x,
                _mm256_add_epi8(second,
                                _mm256_blendv_epi8(_mm256_set1_epi8(static_cast<char>(0x80)),
                                                   _mm256_set1_epi8(0x20), hira)),
                kana);
            const __m256i high = _mm256_and_si256(kana, _mm256_set1_epi8(0x30));
            look &= ~(uint64_t{bits(kana)} << (32 * h));
            const __m128i low0 = _mm256_castsi256_si128(low), low1 = _mm256_extracti128_si256(low, 1);
            const __m128i high0 = _mm256_castsi256_si128(high),
                          high1 = _mm256_extracti128_si256(high, 1);
            units[4 * h] = units8<Out, false>(low0, high0);
            units[4 * h + 1] = units8<Out, true>(low0, high0);
            units[4 * h + 2] = units8<Out, false>(low1, high1);
            units[4 * h + 3] = units8<Out, true>(low1, high1);
        }
        alignas(32) uint16_t got[64];
        for (uint64_t m = look; m != 0; m &= m - 1) {
            const unsigned i = static_cast<unsigned>(__builtin_ctzll(m));
            const uint16_t e = kKernelTable.v[(ip[i] - 0x21u) * 94u + (ip[i + 1] - 0x21u) +
                                              (s.plane1 >> i & 1) * kCodes];
            if (__builtin_expect(e == kRunStop, 0)) {
                stop = i;
                starts &= _bzhi_u64(~0ull, i);
                look &= _bzhi_u64(~0ull, i);
                break;
            }
            got[i] = e;
        }
        // The groups compacted on the stack, and copied out in 32-byte moves, the last ones
        // ending where the run ends (the run's bytes alone are written).
        const unsigned bytes = W * static_cast<unsigned>(_mm_popcnt_u64(starts));
        alignas(32) unsigned char run[64 * W + 32];
        unsigned char* at = run;
        for (unsigned g = 0; g < 8; ++g)
            at = group_store<Out>(at, units[g], static_cast<unsigned>(starts >> (8 * g) & 0xFF));
        if (__builtin_expect(bytes >= 32, 1)) {
            for (unsigned k = 0;; k += 32) {
                const unsigned from = k + 32 <= bytes ? k : bytes - 32;
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(op + from),
                                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(run + from)));
                if (from + 32 == bytes) break;
            }
        } else {
            memcpy(op, run, bytes);
        }
        at = op + bytes;
        for (; look != 0; look &= look - 1) {
            const unsigned i = static_cast<unsigned>(__builtin_ctzll(look));
            Out::put_unit(op + W * static_cast<unsigned>(_mm_popcnt_u64(_bzhi_u64(starts, i))), got[i]);
        }
        op = at;
        if (stop != 64) return {ip + stop, op, s.set_at(stop)};
        carry = s.carry;
        ip += 64;
        x0 = y0;
        x1 = y1;
        xb = yb;
    }
    // Past what the last block carried over.
    return {ip + carried_bytes(carry), op, set_of(carry)};
}

#endif  // MZK_USE_AVX2

#if MZK_USE_AVX512

// GCC 12's AVX-512 headers leave the unused source of their conversions undefined.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// The byte classes of the 64 bytes of x.
MZK_AVX512_TARGET inline BlockBytes<uint64_t> bytes_of(__m512i x) {
    return {_mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8(kEsc)),
            _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8('(')),
            _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8('$')),
            _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8('B')),
            _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8('Q')),
            _mm512_cmplt_epu8_mask(_mm512_sub_epi8(x, _mm512_set1_epi8(0x21)),
                                   _mm512_set1_epi8(0x7F - 0x21)),
            _mm512_movepi8_mask(x)};
}

// 0, 1, 2, ... in 16-bit and 32-bit lanes.
struct Iotas {
    alignas(64) uint16_t w[32];
    alignas(64) uint32_t d[16];
};
constexpr Iotas iotas() {
    Iotas t{};
    for (unsigned i = 0; i < 32; ++i) t.w[i] = static_cast<uint16_t>(i);
    for (unsigned i = 0; i < 16; ++i) t.d[i] = i;
    return t;
}
inline constexpr Iotas kIotas = iotas();

// Stores the first n lanes of a block (their 16-bit values in v; for UTF-8 their low and
// high bytes, the lanes in `wide` three bytes each) as Out's units, exactly; whole vectors
// are stored as they are and the last under a mask (which costs more). Returns past them.
template <class Out>
MZK_AVX512_TARGET inline unsigned char* store_lanes(unsigned char* op, const __m512i (&v)[2],
                                                    __m512i lo, __m512i hi, uint64_t wide,
                                                    unsigned n) {
    constexpr unsigned W = Out::kUnit;
    if constexpr (W == 1) {
        (void)v;
        return utf8_block_store(op, lo, hi, wide, n);
    } else if constexpr (W == 2) {
        const __m512i u0 = Out::kLittleEndian ? v[0] : _mm512_shldi_epi16(v[0], v[0], 8);
        const __m512i u1 = Out::kLittleEndian ? v[1] : _mm512_shldi_epi16(v[1], v[1], 8);
        if (__builtin_expect(n >= 32, 1)) {
            // The first 32 units, and the last 32 in one vector ending where they end.
            _mm512_storeu_si512(op, u0);
            const __m512i last = _mm512_permutex2var_epi16(
                u0, _mm512_add_epi16(_mm512_load_si512(kIotas.w), _mm512_set1_epi16(static_cast<short>(n - 32))), u1);
            _mm512_storeu_si512(op + 2 * (n - 32), last);
        } else {
            _mm512_mask_storeu_epi16(op, _bzhi_u32(~0u, n), u0);
        }
    } else {
        __m512i u[4];
        for (unsigned q = 0; q < 4; ++q) {
            const __m256i half = q & 1 ? _mm512_extracti64x4_epi64(v[q >> 1], 1)
                                       : _mm512_castsi512_si256(v[q >> 1]);
            u[q] = _mm512_cvtepu16_epi32(half);
            if constexpr (!Out::kLittleEndian)
                u[q] = _mm512_shuffle_epi8(
                    u[q], _mm512_set4_epi32(0x0C0D0E0F, 0x08090A0B, 0x04050607, 0x00010203));
        }
        // Whole vectors as they are, the last under a mask.
        for (unsigned q = 0; q < 4; ++q) {
            if (16 * q + 16 <= n) {
                _mm512_storeu_si512(op + 64 * q, u[q]);
            } else {
                _mm512_mask_storeu_epi32(op + 64 * q,
                                         static_cast<__mmask16>(_bzhi_u32(0xFFFFu, n - 16 * q)), u[q]);
                break;
            }
        }
    }
    (void)lo, (void)hi, (void)wide;
    return op + W * n;
}

// The 64 bytes at p, those past end zero.
MZK_AVX512_TARGET inline __m512i load_block(const unsigned char* p, const unsigned char* end) {
    const int64_t left = end - p;
    if (left >= 64) return _mm512_loadu_si512(p);
    if (left <= 0) return _mm512_setzero_si512();
    return _mm512_maskz_loadu_epi8(_bzhi_u64(~0ull, static_cast<unsigned>(left)), p);
}

// Converts blocks of 64 bytes while input and room for the most that a block writes last,
// from the set `set` (one that block_set takes): each block at 64 bytes past the last, what
// spills over from one to the next carried, so that no block waits for the one before to
// find its end; the last block loaded under a mask.
template <class Out>
MZK_AVX512_TARGET __attribute__((noinline)) SetCursors block_run(const unsigned char* ip,
                                                                 const unsigned char* end,
                                                                 unsigned char* op,
                                                                 const unsigned char* oend,
                                                                 uint32_t set) {
    constexpr unsigned W = Out::kUnit;
    constexpr int64_t kMaxOut = W == 1 ? 64 * 3 : 64 * W;
    const __m512i next = _mm512_set_epi8(
        64, 63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44, 43, 42,
        41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19,
        18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    BlockCarry<uint64_t> carry = carry_of<uint64_t>(set);
    __m512i x = load_block(ip, end);
    BlockBytes<uint64_t> xb = bytes_of(x);
    while (ip < end && oend - op >= kMaxOut) {
        const int64_t left = end - ip;
        const uint64_t valid = left >= 64 ? ~0ull : _bzhi_u64(~0ull, static_cast<unsigned>(left));
        const __m512i y = load_block(ip + 64, end);
        // The output's lines are written a few blocks on: owned by then.
        _mm_prefetch(reinterpret_cast<const char*>(op) + 1024, _MM_HINT_ET0);
        const BlockBytes<uint64_t> yb = bytes_of(y);
        if (!carry.two && valid == ~0ull && (xb.high | xb.esc | carry.escape) == 0) {
            ascii_block<Out>(op, x);
            ip += 64;
            op += 64 * W;
            x = y;
            xb = yb;
            continue;
        }
        const BlockSets<uint64_t> s = BlockSets<uint64_t>::of(carry, valid, xb, yb);
        const unsigned chars = static_cast<unsigned>(_mm_popcnt_u64(s.starts));
        // The characters compacted to a lane each, first and second byte apart; which of
        // them are two-byte codes, of plane 1, kana (rows 4 and 5 run in Unicode order
        // from U+3041 and U+30A1, as far as JIS X 0208 holds them in both sets).
        const __m512i first = _mm512_maskz_compress_epi8(s.starts, x);
        const __m512i second =
            _mm512_maskz_compress_epi8(s.starts, _mm512_permutex2var_epi8(x, next, y));
        const uint64_t wide = _pext_u64(s.leads, s.starts);
        const uint64_t in_plane1 = _pext_u64(s.plane1, s.starts);
        const uint64_t hira = _mm512_mask_cmpeq_epi8_mask(wide, first, _mm512_set1_epi8(0x24));
        const uint64_t kata = _mm512_mask_cmpeq_epi8_mask(wide, first, _mm512_set1_epi8(0x25));
        const uint64_t kana =
            _mm512_mask_cmple_epu8_mask(hira, second, _mm512_set1_epi8(0x73)) |
            _mm512_mask_cmple_epu8_mask(kata, second, _mm512_set1_epi8(0x76));
        // Kana: 0x3041 + (s - 0x21) = 0x3020 + s, 0x30A1 + (s - 0x21) = 0x3080 + s.
        const __m512i low = _mm512_mask_add_epi8(
            first, kana, second,
            _mm512_mask_blend_epi8(hira, _mm512_set1_epi8(static_cast<char>(0x80)),
                                   _mm512_set1_epi8(0x20)));
        const __m512i high_bytes = _mm512_maskz_mov_epi8(kana, _mm512_set1_epi8(0x30));
        // Every lane's value as 16 bits; the other codes looked up one by one into their
        // lanes (by (first - 0x21) * 94 + second - 0x21, plane 1's past JIS X 0208's), and
        // the first one that the kernel's table leaves to the character loop ends the
        // block there.
        __m512i v[2] = {
            _mm512_permutex2var_epi8(low, load_permute(kUnitPermutes.two_le[0]), high_bytes),
            _mm512_permutex2var_epi8(low, load_permute(kUnitPermutes.two_le[1]), high_bytes)};
        const uint64_t look = wide & ~kana;
        uint64_t stop = 0;
        __m512i lo = low, hi = high_bytes;
        if (look != 0) {
            alignas(64) uint16_t ix[64];
            alignas(64) uint16_t got[64];
            const __m512i weights = _mm512_set1_epi16(0x015E);  // 94, 1
            const __m512i base = _mm512_set1_epi16(0x21 * 94 + 0x21);
            const __m512i plane1 = _mm512_set1_epi16(static_cast<short>(kCodes));
            for (unsigned h = 0; h < 2; ++h)
                _mm512_store_si512(
                    ix + 32 * h,
                    _mm512_mask_add_epi16(
                        _mm512_sub_epi16(
                            _mm512_maddubs_epi16(
                                _mm512_permutex2var_epi8(first, load_permute(kUnitPermutes.two_le[h]),
                                                         second),
                                weights),
                            base),
                        static_cast<__mmask32>(in_plane1 >> (32 * h)),
                        _mm512_sub_epi16(
                            _mm512_maddubs_epi16(
                                _mm512_permutex2var_epi8(first, load_permute(kUnitPermutes.two_le[h]),
                                                         second),
                                weights),
                            base),
                        plane1));
            for (uint64_t m = look; m != 0; m &= m - 1) {
                const unsigned i = static_cast<unsigned>(__builtin_ctzll(m));
                got[i] = kKernelTable.v[ix[i]];
            }
            for (unsigned h = 0; h < 2; ++h) {
                const __mmask32 lanes = static_cast<__mmask32>(look >> (32 * h));
                v[h] = _mm512_mask_loadu_epi16(v[h], lanes, got + 32 * h);
                uint64_t bad = _mm512_mask_cmpeq_epi16_mask(lanes, v[h],
                                                            _mm512_set1_epi16(static_cast<short>(kRunStop)));
                // UTF-8: a value below U+0800 is two bytes, the character loop's.
                if constexpr (W == 1)
                    bad |= _mm512_mask_cmplt_epu16_mask(lanes, v[h], _mm512_set1_epi16(0x800));
                stop |= bad << (32 * h);
            }
            if constexpr (W == 1) {
                lo = _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvtepi16_epi8(v[0])),
                                        _mm512_cvtepi16_epi8(v[1]), 1);
                hi = _mm512_inserti64x4(
                    _mm512_castsi256_si512(_mm512_cvtepi16_epi8(_mm512_srli_epi16(v[0], 8))),
                    _mm512_cvtepi16_epi8(_mm512_srli_epi16(v[1], 8)), 1);
            }
        }
        if (__builtin_expect(stop != 0, 0)) {
            const unsigned taken = static_cast<unsigned>(__builtin_ctzll(stop));
            op = store_lanes<Out>(op, v, lo, hi, wide, taken);
            const unsigned at = static_cast<unsigned>(__builtin_ctzll(_pdep_u64(1ull << taken, s.starts)));
            return {ip + at, op, s.set_at(at)};
        }
        // The cursors hang on the masks alone, not on the lookups.
        op = store_lanes<Out>(op, v, lo, hi, wide, chars);
        if (s.limit != 64) {
            // A stop, or the input's end.
            const unsigned stop = static_cast<unsigned>(s.limit < left ? s.limit : left);
            return {ip + stop, op, s.set_at(stop == 64 ? 63 : stop)};
        }
        carry = s.carry;
        ip += 64;
        x = y;
        xb = yb;
    }
    // Past what the last block carried over.
    if (ip >= end) return {end, op, set_of(carry)};
    ip += carried_bytes(carry);
    return {ip, op, set_of(carry)};
}

#pragma GCC diagnostic pop

#endif  // MZK_USE_AVX512

}  // namespace iso_2022_jp_2004
}  // namespace mzk

#endif
