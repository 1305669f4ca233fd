// The ISO-2022-JP-2004 encoder, one for every member that writes ISO-2022-JP-2004, over the
// member's Unicode input (In: readers.h). ASCII goes in ESC ( B, the characters of JIS X 0208
// in ESC $ B, the rest of plane 1 in ESC $ ( Q, plane 2 in ESC $ ( P and half-width katakana
// in ESC ( I, each set designated where the output stands in another; the set in force is
// kept in shift_state from call to call. A pair's base is held in the context as the
// EUC-JIS-2004 encoder holds it. Every line ends in ASCII, and the reset call returns the
// output to ASCII.
#ifndef MZK_ISO_2022_JP_2004_ENCODER_H
#define MZK_ISO_2022_JP_2004_ENCODER_H

#include <errno.h>
#include <string.h>

#include "ascii_extent.h"
#include "encode_steps.h"
#include "encoder_blocks.h"
#include "icv.h"
#include "readers.h"
#include "sets.h"
#include "x0213_encode.h"

namespace mzk {
namespace iso_2022_jp_2004 {

using jisx0213::held;
using jisx0213::hold;

template <class In>
void reset_encoder(icv_context* cd) {
    jisx0213::reset_encoder<In>(cd);  // nothing held, '?' for a character without a code
    cd->shift_state = kAscii;
}

// A character as the output writes it: its set and one or two bytes.
struct Code {
    Set set;
    unsigned n;
    unsigned char b[2];
};

// The code of a table entry (x0213_tables.h) that is neither MZK_NO_CODE nor a pair
// base's; false where the 7-bit form has none: C1 controls, and ESC, which would begin an
// escape sequence behind the encoder's back. Half-width katakana (EUC's 0x8E xx) go in
// JIS X 0201 katakana, ESC ( I, as the C library's ISO-2022-JP-3 writes them.
inline bool code_of_entry(uint16_t e, Code& c) {
    const unsigned hi = e >> 8, lo = e & 0xFF;
    if (hi == 0) {
        if (lo >= 0x80 || lo == kEsc) return false;
        c = {kAscii, 1, {static_cast<unsigned char>(lo), 0}};
        return true;
    }
    if (hi == 0x8E) {
        c = {kKatakana, 1, {static_cast<unsigned char>(lo & 0x7F), 0}};
        return true;
    }
    const unsigned char b1 = static_cast<unsigned char>(hi & 0x7F);
    const unsigned char b2 = static_cast<unsigned char>(lo & 0x7F);
    if (lo < 0x80)
        c = {kPlane2, 2, {b1, b2}};
    else
        c = {in_jisx0208(b1 - 0x20u, b2 - 0x20u) ? kJisX0208 : kPlane1, 2, {b1, b2}};
    return true;
}

// The designation that the encoder writes for a set.
inline const unsigned char* designation(uint32_t set, unsigned& n) {
    switch (set) {
        case kJisX0208: n = 3; return reinterpret_cast<const unsigned char*>("\x1b$B");
        case kPlane1: n = 4; return reinterpret_cast<const unsigned char*>("\x1b$(Q");
        case kPlane2: n = 4; return reinterpret_cast<const unsigned char*>("\x1b$(P");
        case kKatakana: n = 3; return reinterpret_cast<const unsigned char*>("\x1b(I");
        default: n = 3; return reinterpret_cast<const unsigned char*>("\x1b(B");
    }
}

// Whether ASCII byte b may be written while the output stands in JIS X 0201 Roman (where a
// hex text or a replacement has left it): what the two sets share, but for controls, so
// that every line ends in ASCII.
inline bool roman_holds(unsigned b) { return b >= 0x20 && b < 0x7E && b != 0x5C; }

// Writes the code, designating its set first where the output stands in another; false
// (E2BIG) with nothing written and the set unchanged.
inline bool put_code(icv_context* cd, const Code& c, unsigned char*& op,
                     const unsigned char* oend) {
    const uint32_t now = cd->shift_state;
    const bool stay = now == c.set || (c.set == kAscii && now == kRoman && roman_holds(c.b[0]));
    unsigned en = 0;
    const unsigned char* esc = stay ? nullptr : designation(c.set, en);
    if (static_cast<uint64_t>(oend - op) < en + c.n) {
        errno = E2BIG;
        return false;
    }
    if (en != 0) memcpy(op, esc, en);
    memcpy(op + en, c.b, c.n);
    op += en + c.n;
    if (!stay) cd->shift_state = c.set;
    return true;
}

#if MZK_USE_SSE2
// 16-bit units of ASCII but ESC (UTF-16 or UCS-2 in either byte order) narrowed to their
// bytes 16 at a time while input and room last and no block has begun past `limit`; stops
// before a block with anything else.
template <bool LE>
inline void ascii_units_run(const unsigned char*& ip, const unsigned char* end, unsigned char*& op,
                            const unsigned char* oend, const unsigned char* limit) {
    const __m128i not_ascii = _mm_set1_epi16(static_cast<short>(0xFF80));
    const __m128i esc = _mm_set1_epi8(static_cast<char>(kEsc));
    while (end - ip >= 32 && oend - op >= 16 && ip <= limit) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ip));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ip + 16));
        if (!LE) {
            a = _mm_or_si128(_mm_slli_epi16(a, 8), _mm_srli_epi16(a, 8));
            b = _mm_or_si128(_mm_slli_epi16(b, 8), _mm_srli_epi16(b, 8));
        }
        const __m128i high = _mm_and_si128(_mm_or_si128(a, b), not_ascii);
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128())) != 0xFFFF) return;
        const __m128i bytes = _mm_packus_epi16(a, b);
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, esc)) != 0) return;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(op), bytes);
        ip += 32;
        op += 16;
    }
}
#endif

// Whether the character at p is U+309A, the one mark that follows a base of JIS X 0208
// (false where too little input is left to tell).
template <class In>
inline bool semi_voiced_mark_at(const unsigned char* p, const unsigned char* end) {
    if constexpr (In::kUnit == 1)
        return end - p < 3 || (p[0] == 0xE3 && p[1] == 0x82 && p[2] == 0x9A);
    else
        return end - p < static_cast<int64_t>(In::kUnit) || In::unit(p) == 0x309A;
}

// Where JIS X 0208 is designated, its characters one after another, from the two-byte
// codes of EUC-JIS-2004 (no pair base before U+309A, which the general step decides), while
// no character has begun past `limit`; stops before anything else.
template <class In>
inline void jisx0208_run(const unsigned char*& ip, const unsigned char* end, unsigned char*& op,
                         const unsigned char* oend, const unsigned char* limit) {
    while (oend - op >= 2 && ip <= limit) {
        uint32_t cp;
        const unsigned len = In::read_plain(ip, end, cp);
        if (len == 0 || cp > 0xFFFF) return;
        const unsigned char* const w = _mzk_x0213_euc2_from_bmp[cp];
        const unsigned row = w[0] - 0xA0u, cell = w[1] - 0xA0u;
        if (row - 1 >= 94 || !in_jisx0208(row, cell) || semi_voiced_mark_at<In>(ip + len, end))
            return;
        op[0] = static_cast<unsigned char>(row + 0x20);
        op[1] = static_cast<unsigned char>(cell + 0x20);
        op += 2;
        ip += len;
    }
}

// What ISO-2022-JP-2004 is to the steps of encode_steps.h.
struct Iso {
    static int put(icv_context* cd, uint16_t entry, unsigned char*& op, const unsigned char* oend) {
        Code code{kAscii, 0, {0, 0}};
        if (!code_of_entry(entry, code)) return 0;
        return put_code(cd, code, op, oend) ? 1 : -1;
    }
    // Characters with a code, while input and room last, each set designated where the
    // output stands in another: with AVX-512 or AVX2, UTF-16, UCS-2 and UTF-32 in whole
    // blocks first (encoder_blocks.h; with AVX2 only where nothing is restored or replaced
    // by text); then ASCII in ESC ( B in bulk (16 units at a time from
    // UTF-16 and UCS-2 with SSE2), the rest one at a time. Nothing is stored ahead, and a
    // character is left to the general step where the room may not hold it and its
    // designation.
    static constexpr unsigned kKernels = kBlockKernels;
    template <class In>
    static void fast_run(icv_context* cd, jisx0213::RunState& runs, const unsigned char*& ip,
                         const unsigned char* end, unsigned char*& op, const unsigned char* oend,
                         bool ahead) {
        (void)ahead;  // for the AVX2 blocks alone
        for (;;) {
            // Where the blocks went only a little way, the next 1024 bytes are the tight
            // loop's and the general step's; else it takes the character that stopped
            // them and gives the rest back.
            const unsigned char* limit = end;
#if MZK_USE_AVX2
            if constexpr (In::kUnit == 2 || (In::kUnit == 4 && In::kLittleEndian)) {
                if (runs.kernel >= kAvx2) {
                    if (ip >= runs.blocks_at) {
                        const unsigned char* const from = ip;
#if MZK_USE_AVX512
                        if (runs.kernel == kAvx512)
                            block_run<In>(cd->shift_state, ip, end, op, oend);
                        else
#endif
                            block_run16<In>(cd->shift_state, ip, end, op, oend, ahead);
                        if (ip - from < 128) runs.blocks_at = end - ip > 1024 ? ip + 1024 : end;
                        limit = ip;
                    } else {
                        limit = runs.blocks_at;
                    }
                }
            }
#endif
            if (cd->shift_state == kAscii) {
                if constexpr (In::kUnit == 1) {
                    const uint64_t room = static_cast<uint64_t>(oend - op);
                    const unsigned char* const stop =
                        ascii_extent(ip, static_cast<uint64_t>(end - ip) > room ? ip + room : end);
                    memcpy(op, ip, static_cast<size_t>(stop - ip));
                    op += stop - ip;
                    ip = stop;
                } else {
#if MZK_USE_SSE2
                    if constexpr (In::kUnit == 2) {
                        if (runs.kernel >= kSse2)
                            ascii_units_run<In::kLittleEndian != 0>(ip, end, op, oend, limit);
                    }
#endif
                    uint32_t cp;
                    unsigned len;
                    while (op != oend && ip <= limit && (len = In::read_plain(ip, end, cp)) != 0 &&
                           cp < 0x80 && cp != kEsc) {
                        *op++ = static_cast<unsigned char>(cp);
                        ip += len;
                    }
                }
            }
            if (cd->shift_state == kJisX0208) jisx0208_run<In>(ip, end, op, oend, limit);
            if (ip == end || oend - op < 6) return;  // a designation of four and two bytes
            if (ip > limit) continue;
            uint32_t cp;
            unsigned taken = In::read_plain(ip, end, cp);
            if (taken == 0) {
                const Read r = In::read(ip, static_cast<uint64_t>(end - ip));
                if (r.kind != Read::Char) return;
                cp = r.cp, taken = r.len;
            }
            uint16_t e = jisx0213::code_of(cp);
            if (e == MZK_NO_CODE) return;
            if (jisx0213::begins_pair(e)) {
                // A base (か and its kind) with the next character at hand is decided here,
                // as the EUC-JIS-2004 run decides it; at the end of the input the general
                // step holds it.
                uint32_t next;
                const unsigned next_len = In::read_plain(ip + taken, end, next);
                if (next_len == 0) return;
                const uint16_t pair =
                    jisx0213::is_mark(next) ? jisx0213::pair_code(cp, next) : uint16_t{MZK_NO_CODE};
                if (pair != MZK_NO_CODE) taken += next_len;
                e = pair != MZK_NO_CODE ? pair : jisx0213::own_code(e);
            }
            Code c{kAscii, 0, {0, 0}};
            if (!code_of_entry(e, c)) return;
            if (c.set == cd->shift_state && c.n == 2) {
                op[0] = c.b[0];
                op[1] = c.b[1];
                op += 2;
            } else {
                put_code(cd, c, op, oend);  // room for it checked above
            }
            ip += taken;
        }
    }
    // The byte stands as it was named. An ESC may have designated anything, and a lone
    // byte in a two-byte set has put the reader out of step: the next character
    // designates its set anew.
    static void restored(icv_context* cd, unsigned char* op) {
        const uint32_t set = cd->shift_state;
        if (op[-1] == kEsc || (set != kAscii && set != kRoman)) cd->shift_state = kUnknown;
    }
};

template <class In>
uint64_t encode(icv_context* cd, unsigned char** inbuf, uint64_t* inleft, unsigned char** outbuf,
                uint64_t* outleft) {
    if (inbuf == nullptr || *inbuf == nullptr) {
        // Where it is given an output, the reset call writes what is held and returns the
        // output to ASCII: all of it, or nothing (E2BIG) with the context as it was.
        if (outbuf != nullptr && *outbuf != nullptr && outleft != nullptr) {
            const uint32_t set = cd->shift_state, base = held(cd);
            unsigned char tail[16];
            unsigned char* tp = tail;
            jisx0213::put_held<Iso>(cd, tp, tail + sizeof tail);
            if (cd->shift_state != kAscii) put_code(cd, Code{kAscii, 0, {0, 0}}, tp, tail + sizeof tail);
            const uint64_t n = static_cast<uint64_t>(tp - tail);
            if (n > *outleft) {
                cd->shift_state = set;
                hold(cd, base);
                errno = E2BIG;
                return static_cast<uint64_t>(-1);
            }
            memcpy(*outbuf, tail, n);
            *outbuf += n;
            *outleft -= n;
        }
        reset_encoder<In>(cd);
        return 0;
    }
    return jisx0213::encode_steps<In, Iso>(cd, inbuf, inleft, outbuf, outleft);
}

}  // namespace iso_2022_jp_2004
}  // namespace mzk

#endif
