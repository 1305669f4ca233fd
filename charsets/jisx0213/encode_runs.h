// The tight loops of an encoder into a JIS X 0213 encoding whose plain characters have
// codes of one or two bytes, for the fast_run step of encode_steps.h, over what belongs to
// the encoding (Codes):
//   Codes::kShort[cp]            for each BMP value, its code where it is short: two bytes,
//                                or one and 0 where kSingles; 0 0 for the rest (a code
//                                of three bytes, a C1 control where the encoding lacks it,
//                                no code)
//   Codes::kSingles              whether kShort holds codes of one byte
//   Codes::put_short(op, entry)  stores a code entry that is one or two bytes of its own:
//                                the length, or 0 (nothing stored) where the general step
//                                has to take it (a pair base, a longer code, none)
// Every pair and every pair base's own code is a plane-1 code of two bytes.
#ifndef MZK_X0213_ENCODE_RUNS_H
#define MZK_X0213_ENCODE_RUNS_H

#include <string.h>

#include "encode_blocks.h"
#include "encode_steps.h"  // RunState
#include "fixed_units.h"  // MZK_USE_SSE2
#include "icv.h"
#include "kernels.h"
#include "readers.h"
#include "x0213_encode.h"

namespace mzk {
namespace jisx0213 {

// Eight bytes at p as a number whose low byte is p[0].
inline uint64_t load_le64(const unsigned char* p) {
    uint64_t x;
    memcpy(&x, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    x = __builtin_bswap64(x);
#endif
    return x;
}

// Bytes of input past a run that make sure the bytes that a store of eight puts past it
// are written again before the call can succeed: with no policy set every character but a
// held base at the end writes at least one byte, and no character is more than four.
constexpr int64_t kAheadInput = 64;

// Writes the bytes of a BMP value from the encoding's table of short codes (Codes::kShort):
// two, or one where the second is 0; the length.
template <class Codes>
inline unsigned put_table(unsigned char* op, const unsigned char* w) {
    if (Codes::kSingles && w[1] == 0) {
        op[0] = w[0];
        return 1;
    }
    memcpy(op, w, 2);
    return 2;
}

// UTF-8's tight loop: ASCII, and kana and kanji of three bytes, while eight input bytes
// and two of room are left and no character has begun past `limit`; stops before anything else.
template <class Codes, Kernel K>
inline void utf8_run(const unsigned char*& ip, const unsigned char* end, unsigned char*& op,
                     const unsigned char* oend, bool ahead, const unsigned char* limit) {
    if (end - ip < 8 || oend - op < 2) return;
    // One bound, a pointer: no character here writes more bytes than it reads, so room
    // for as many as the input has to go keeps two bytes of room at every step.
    const unsigned char* ilast =
        oend - op - 2 >= end - 8 - ip ? end - 8 : ip + (oend - op - 2);
    if (limit < ilast) ilast = limit;
    // Where a short ASCII run may go in one store of eight (0: nowhere).
    const uintptr_t store_ahead =
        ahead && end - ip >= 8 + kAheadInput ? reinterpret_cast<uintptr_t>(end - 8 - kAheadInput) : 0;
    while (ip <= ilast) {
        const unsigned c = *ip;
        if (c < 0x80) {
            // The ASCII bytes that lead the eight at hand.
            const uint64_t high = load_le64(ip) & 0x8080808080808080u;
#if MZK_USE_SSE2
            // A run that lasts goes sixteen bytes at a time.
            if (K >= kSse2 && high == 0 && end - ip >= 16 && oend - op >= 16) {
                unsigned n;
                do {
                    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ip));
                    n = static_cast<unsigned>(
                        __builtin_ctz(static_cast<unsigned>(_mm_movemask_epi8(x)) | 0x10000u));
                    // Stored whole only where the bytes past the run are written again: at
                    // least 64 more input bytes write more than 15 with no policy set.
                    if (n == 16 || (ahead && end - ip >= 16 + kAheadInput))
                        _mm_storeu_si128(reinterpret_cast<__m128i*>(op), x);
                    else
                        memcpy(op, ip, n);
                    ip += n;
                    op += n;
                } while (n == 16 && end - ip >= 16 && oend - op >= 16);
                continue;
            }
#endif
            // A short run in one store of eight, where the bytes past it are written again.
            if (reinterpret_cast<uintptr_t>(ip) <= store_ahead && oend - op >= 8) {
                const unsigned n = high != 0 ? static_cast<unsigned>(__builtin_ctzll(high)) >> 3 : 8;
                memcpy(op, ip, 8);
                ip += n;
                op += n;
                continue;
            }
            *op++ = static_cast<unsigned char>(c);
            ++ip;
            continue;
        }
        // The eight bytes at hand, the first in the low byte.
        const uint64_t x = load_le64(ip);
        // E1-EF and two continuation bytes: no overlong form; the surrogates (ED A0-BF)
        // have no code in the table, so they leave with the rest of what has none.
        if (((x & 0xC0C0F0u) != 0x8080E0u) | (c == 0xE0)) break;
        const uint32_t cp = static_cast<uint32_t>(((x & 0x0Fu) << 12) | ((x >> 2) & 0xFC0u) |
                                                  ((x >> 16) & 0x3Fu));
        // The short code of the value (a pair base's own code among them), if it has one.
        const unsigned char* const w = Codes::kShort[cp];
        // A base of three bytes pairs only with U+309A (E3 82 9A): the next character may
        // be its mark only when its third byte is 9A.
        const bool mark = ((x >> 40) & 0xFF) == 0x9A;
        if ((w[0] == 0) | mark) {
            if (w[0] == 0) break;
            const uint16_t e = code_of(cp);
            if (begins_pair(e)) {
                // Decided here: the next character is whole, or illegal (the base goes first).
                uint32_t next = 0;
                const unsigned next_len = Utf8In::read_plain(ip + 3, end, next);
                const uint16_t pair = next_len != 0 && is_mark(next)
                                          ? pair_code(cp, next)
                                          : uint16_t{MZK_NO_CODE};
                Codes::put_short(op, pair != MZK_NO_CODE ? pair : own_code(e));
                ip += pair != MZK_NO_CODE ? 3 + next_len : 3;
                op += 2;  // every pair is a plane-1 code
                continue;
            }
        }
        op += put_table<Codes>(op, w);
        ip += 3;
    }
}

#if MZK_USE_SSE2
// The ASCII units that lead the eight at ip (n of them) and the eight as bytes, those past
// the n not to be kept. UTF-16 and UCS-2 in either order, UTF-32 in little-endian order.
template <class In>
inline __m128i ascii_units(const unsigned char* ip, unsigned& n) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ip));
    __m128i ascii, words;
    if constexpr (In::kUnit == 2) {
        // Lanes of 16 bits as the host reads them: BE units have their low byte on top.
        const bool le = In::kLittleEndian != 0;
        const __m128i high = _mm_set1_epi16(static_cast<short>(le ? 0xFF80 : 0x80FF));
        ascii = _mm_cmpeq_epi16(_mm_and_si128(a, high), zero);
        words = le ? a : _mm_srli_epi16(a, 8);
    } else {
        static_assert(In::kLittleEndian, "UTF-32 blocks are read in little-endian order");
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ip + 16));
        const __m128i high = _mm_set1_epi32(static_cast<int>(0xFFFFFF80u));
        ascii = _mm_packs_epi32(_mm_cmpeq_epi32(_mm_and_si128(a, high), zero),
                                _mm_cmpeq_epi32(_mm_and_si128(b, high), zero));
        words = _mm_packs_epi32(a, b);
    }
    const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(ascii));
    n = static_cast<unsigned>(__builtin_ctz(~m | 0x10000u)) >> 1;
    return _mm_packus_epi16(words, words);
}
#endif

// The tight loop of UTF-16, UCS-2 and UTF-32: ASCII, and BMP characters whose code is two
// bytes of their own, while the unit after the character and two bytes of room are at
// hand and no character has begun past `limit`; stops before anything else.
template <class In, class Codes, Kernel K>
inline void units_run(const unsigned char*& ip, const unsigned char* end, unsigned char*& op,
                      const unsigned char* oend, bool ahead, const unsigned char* limit) {
    constexpr unsigned U = In::kUnit;
    (void)ahead;  // for the blocks of eight only
    if (end - ip < 2 * U || oend - op < 2) return;
    // One bound, as in UTF-8's loop: no character writes more bytes than it reads.
    const unsigned char* ilast =
        oend - op - 2 >= end - 2 * U - ip ? end - 2 * U : ip + (oend - op - 2);
    if (limit < ilast) ilast = limit;
    while (ip <= ilast) {
        const uint32_t u = In::unit(ip);
        if (u < 0x80) {
#if MZK_USE_SSE2
            if constexpr (K >= kSse2 && (U == 2 || In::kLittleEndian)) {
                // Eight units in one store of eight bytes: a run that lasts, or the start
                // of one where the bytes past it are written again.
                bool stored = false;
                while (end - ip >= 8 * U && oend - op >= 8) {
                    unsigned n;
                    const __m128i bytes = ascii_units<In>(ip, n);
                    if (n != 8 && !(ahead && end - ip >= 8 * U + kAheadInput)) break;
                    _mm_storel_epi64(reinterpret_cast<__m128i*>(op), bytes);
                    ip += n * U;
                    op += n;
                    stored = true;
                    if (n != 8) break;
                }
                if (stored) continue;
            }
#endif
            *op++ = static_cast<unsigned char>(u);
            ip += U;
            continue;
        }
        if (u > 0xFFFF) break;
        // The short code of the value (a pair base's own code among them), if it has one; a
        // surrogate has none.
        const unsigned char* const w = Codes::kShort[u];
        if (w[0] == 0) break;
        // Where the next unit may be a mark (U+02E5-0301, U+309A), a base is decided here.
        const uint32_t next = In::unit(ip + U);
        if (may_be_mark(next)) {
            const uint16_t e = code_of(u);
            if (begins_pair(e)) {
                const uint16_t pair =
                    is_mark(next) ? pair_code(u, next) : uint16_t{MZK_NO_CODE};
                Codes::put_short(op, pair != MZK_NO_CODE ? pair : own_code(e));
                ip += pair != MZK_NO_CODE ? 2 * U : U;
                op += 2;  // every pair is a plane-1 code
                continue;
            }
        }
        op += put_table<Codes>(op, w);
        ip += U;
    }
}

// Converts characters that the reader takes without care and whose code is one or two
// bytes of their own (Codes::put_short), while input and room last; stops before anything
// else. The kernel K: the tight loops in portable C++ or with SSE2, or whole blocks first.
template <class In, class Codes, Kernel K>
inline void plain_run(const unsigned char*& ip_ref, const unsigned char* end,
                      unsigned char*& op_ref, const unsigned char* oend, bool ahead,
                      const unsigned char*& blocks_at) {
    (void)blocks_at;
    // The cursors in registers: stores through op could otherwise alias them.
    const unsigned char* ip = ip_ref;
    unsigned char* op = op_ref;
    struct WriteBack {
        const unsigned char*& ip_ref;
        unsigned char*& op_ref;
        const unsigned char*& ip;
        unsigned char*& op;
        ~WriteBack() { ip_ref = ip, op_ref = op; }
    } write_back{ip_ref, op_ref, ip, op};
    for (;;) {
        const unsigned char* limit = end;
#if MZK_USE_AVX2
        if constexpr (K >= kAvx2 && (In::kUnit != 1 || K == kAvx512)) {
            // The tight loop takes the character that stopped the blocks and gives the rest
            // back to them; where they went only a little way, the next 1024 bytes are the
            // tight loop's and the general step's.
            if (ip >= blocks_at) {
                const unsigned char* const from = ip;
#if MZK_USE_AVX512
                if constexpr (K == kAvx512 && In::kUnit == 1)
                    utf8_block_run<Codes>(ip, end, op, oend);
                else if constexpr (K == kAvx512)
                    block_run<In, Codes>(ip, end, op, oend);
                else
#endif
                    block_run16<In, Codes>(ip, end, op, oend, ahead);
                if (ip - from < 128) blocks_at = end - ip > 1024 ? ip + 1024 : end;
                limit = ip;
            } else {
                limit = blocks_at;
            }
        }
#endif
        if constexpr (In::kUnit == 1)
            utf8_run<Codes, K>(ip, end, op, oend, ahead, limit);
        else
            units_run<In, Codes, K>(ip, end, op, oend, ahead, limit);
        if (ip == end) return;
        if (ip > limit) continue;
        // Anything else goes one character at a time, back to the tight loop after it.
        uint32_t cp;
        const unsigned len = In::read_plain(ip, end, cp);
        if (len == 0 || oend - op < 2) return;
        const unsigned n = Codes::put_short(op, code_of(cp));
        if (n == 0) return;
        ip += len;
        op += n;
    }
}

// What the steps of encode_steps.h take from an encoding without shift states beside its
// put: the tight loops over its short codes, and nothing to do after a restored byte.
template <class Codes>
struct StatelessRuns {
    static constexpr unsigned kKernels = kBlockKernels;
    template <class In>
    static void fast_run(icv_context*, RunState& runs, const unsigned char*& ip,
                         const unsigned char* end, unsigned char*& op, const unsigned char* oend,
                         bool ahead) {
        switch (runs.kernel) {
#if MZK_USE_AVX512
            case kAvx512:
                return plain_run<In, Codes, kAvx512>(ip, end, op, oend, ahead, runs.blocks_at);
#endif
#if MZK_USE_AVX2
            case kAvx2:
                return plain_run<In, Codes, kAvx2>(ip, end, op, oend, ahead, runs.blocks_at);
#endif
            case kSse2:
                return plain_run<In, Codes, kSse2>(ip, end, op, oend, ahead, runs.blocks_at);
            default:
                return plain_run<In, Codes, kPortable>(ip, end, op, oend, ahead, runs.blocks_at);
        }
    }
    static void restored(icv_context*, unsigned char*) {}
};

}  // namespace jisx0213
}  // namespace mzk

#endif
