// The EUC-JIS-2004 encoder, one for every member that writes EUC-JIS-2004, over the
// member's Unicode input (In: readers.h): what belongs to EUC-JIS-2004 in the steps of
// encode_steps.h, its tight loop for plain text, and its reset call.
#ifndef MZK_EUC_JIS_2004_ENCODER_H
#define MZK_EUC_JIS_2004_ENCODER_H

#include <errno.h>
#include <string.h>

#include "fixed_units.h"  // MZK_USE_SSE2
#include "encode_steps.h"
#include "icv.h"
#include "readers.h"
#include "x0213_encode.h"

namespace mzk {
namespace euc_jis_2004 {

// What is written for a character without a code: '?', as the other converters of
// EUC-JIS-2004 write it, one byte that no reader takes for a character of the text.
constexpr uint32_t kReplacement = 0x3F;

template <class In>
void reset_encoder(icv_context* cd) {
    cd->aux_state &= ~jisx0213::kHeldMask;
    cd->bom_done = 1;
    cd->little_endian = In::kLittleEndian;
    cd->replacement = kReplacement;
}

using jisx0213::held;
using jisx0213::hold;

// The code of entry at op, or false (E2BIG) with nothing written.
inline bool put_code(uint16_t entry, unsigned char*& op, const unsigned char* oend) {
    unsigned char b[3];
    const unsigned n = jisx0213::euc_bytes(entry, b);
    if (static_cast<uint64_t>(oend - op) < n) {
        errno = E2BIG;
        return false;
    }
    memcpy(op, b, n);
    op += n;
    return true;
}

// Writes the held base, if any, as its own code; false (E2BIG) when it does not fit, the
// base still held.
inline bool put_held(icv_context* cd, unsigned char*& op, const unsigned char* oend) {
    const uint32_t base = held(cd);
    if (base == 0) return true;
    if (!put_code(jisx0213::own_code(jisx0213::code_of(base)), op, oend)) return false;
    hold(cd, 0);
    return true;
}

// Stores the code entry e if it is one or two bytes: the length, or 0 (nothing stored)
// for a plane-2 code, a pair base or a value without a code, which the general step takes.
inline unsigned put_short(unsigned char* op, uint16_t e) {
    if ((e >> 8) == 0) {
        op[0] = static_cast<unsigned char>(e);
        return 1;
    }
    if (!jisx0213::two_byte_code(e)) return 0;
    op[0] = static_cast<unsigned char>(e >> 8);
    op[1] = static_cast<unsigned char>(e);
    return 2;
}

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

// UTF-8's tight loop: ASCII, and kana and kanji of three bytes, while eight input bytes
// and two of room are left; stops before anything else.
inline void utf8_run(const unsigned char*& ip, const unsigned char* end, unsigned char*& op,
                     const unsigned char* oend, bool ahead) {
    if (end - ip < 8 || oend - op < 2) return;
    // One bound, a pointer: no character here writes more bytes than it reads, so room
    // for as many as the input has to go keeps two bytes of room at every step.
    const unsigned char* const ilast =
        oend - op - 2 >= end - 8 - ip ? end - 8 : ip + (oend - op - 2);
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
            if (high == 0 && end - ip >= 16 && oend - op >= 16) {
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
        // The two bytes of a plane-1 or code set 2 code, or of a pair base's own code.
        const unsigned char* const w = _mzk_x0213_euc2_from_bmp[cp];
        // A base of three bytes pairs only with U+309A (E3 82 9A): the next character may
        // be its mark only when its third byte is 9A.
        const bool mark = ((x >> 40) & 0xFF) == 0x9A;
        if ((w[0] == 0) | mark) {
            if (w[0] == 0) break;
            const uint16_t e = jisx0213::code_of(cp);
            if (jisx0213::begins_pair(e)) {
                // Decided here: the next character is whole, or illegal (the base goes first).
                uint32_t next = 0;
                const unsigned next_len = Utf8In::read_plain(ip + 3, end, next);
                const uint16_t pair = next_len != 0 && jisx0213::is_mark(next)
                                          ? jisx0213::pair_code(cp, next)
                                          : uint16_t{MZK_NO_CODE};
                put_short(op, pair != MZK_NO_CODE ? pair : jisx0213::own_code(e));
                ip += pair != MZK_NO_CODE ? 3 + next_len : 3;
                op += 2;  // every pair is a plane-1 code
                continue;
            }
        }
        memcpy(op, w, 2);
        op += 2;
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
// hand; stops before anything else.
template <class In>
inline void units_run(const unsigned char*& ip, const unsigned char* end, unsigned char*& op,
                      const unsigned char* oend, bool ahead) {
    constexpr unsigned U = In::kUnit;
    (void)ahead;  // for the blocks of eight only
    if (end - ip < 2 * U || oend - op < 2) return;
    // One bound, as in UTF-8's loop: no character writes more bytes than it reads.
    const unsigned char* const ilast =
        oend - op - 2 >= end - 2 * U - ip ? end - 2 * U : ip + (oend - op - 2);
    while (ip <= ilast) {
        const uint32_t u = In::unit(ip);
        if (u < 0x80) {
#if MZK_USE_SSE2
            if constexpr (U == 2 || In::kLittleEndian) {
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
        // The two bytes of a plane-1 or code set 2 code, or of a pair base's own code; a
        // surrogate has none.
        const unsigned char* const w = _mzk_x0213_euc2_from_bmp[u];
        if (w[0] == 0) break;
        // Where the next unit may be a mark (U+02E5-0301, U+309A), a base is decided here.
        const uint32_t next = In::unit(ip + U);
        if ((next == 0x309A) | (next - 0x2E5u <= 0x301u - 0x2E5u)) {
            const uint16_t e = jisx0213::code_of(u);
            if (jisx0213::begins_pair(e)) {
                const uint16_t pair =
                    jisx0213::is_mark(next) ? jisx0213::pair_code(u, next) : uint16_t{MZK_NO_CODE};
                put_short(op, pair != MZK_NO_CODE ? pair : jisx0213::own_code(e));
                ip += pair != MZK_NO_CODE ? 2 * U : U;
                op += 2;  // every pair is a plane-1 code
                continue;
            }
        }
        memcpy(op, w, 2);
        op += 2;
        ip += U;
    }
}

// Converts characters that the reader takes without care and whose code is one or two
// bytes of their own, while input and room last; stops before anything else.
template <class In>
inline void plain_run(const unsigned char*& ip_ref, const unsigned char* end,
                      unsigned char*& op_ref, const unsigned char* oend, bool ahead) {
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
        if constexpr (In::kUnit == 1)
            utf8_run(ip, end, op, oend, ahead);
        else
            units_run<In>(ip, end, op, oend, ahead);
        // Anything else goes one character at a time, back to the tight loop after it.
        if (ip == end) return;
        uint32_t cp;
        const unsigned len = In::read_plain(ip, end, cp);
        if (len == 0 || oend - op < 2) return;
        const unsigned n = put_short(op, jisx0213::code_of(cp));
        if (n == 0) return;
        ip += len;
        op += n;
    }
}

// What EUC-JIS-2004 is to the steps of encode_steps.h.
struct Euc {
    static int put(icv_context*, uint16_t entry, unsigned char*& op, const unsigned char* oend) {
        return put_code(entry, op, oend) ? 1 : -1;
    }
    static bool put_held(icv_context* cd, unsigned char*& op, const unsigned char* oend) {
        return euc_jis_2004::put_held(cd, op, oend);
    }
    template <class In>
    static void fast_run(icv_context*, const unsigned char*& ip, const unsigned char* end,
                         unsigned char*& op, const unsigned char* oend, bool ahead) {
        plain_run<In>(ip, end, op, oend, ahead);
    }
    static void restored(icv_context*, unsigned char*) {}
};

template <class In>
uint64_t encode(icv_context* cd, unsigned char** inbuf, uint64_t* inleft, unsigned char** outbuf,
                uint64_t* outleft) {
    if (inbuf == nullptr || *inbuf == nullptr) {
        // The reset call writes what is held where it is given an output.
        if (held(cd) != 0 && outbuf != nullptr && *outbuf != nullptr && outleft != nullptr) {
            unsigned char* op = *outbuf;
            if (!put_held(cd, op, op + *outleft)) return static_cast<uint64_t>(-1);
            *outleft -= static_cast<uint64_t>(op - *outbuf);
            *outbuf = op;
        }
        reset_encoder<In>(cd);
        return 0;
    }
    return jisx0213::encode_steps<In, Euc>(cd, inbuf, inleft, outbuf, outleft);
}

}  // namespace euc_jis_2004
}  // namespace mzk

#endif
