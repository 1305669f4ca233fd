// The EUC-JIS-2004 decoder, one for every member that reads EUC-JIS-2004, over the
// member's output (Out: ucs2.h, utf16.h, utf32.h, utf8.h). It reads one character at a
// time as far as the caller can tell: runs of ASCII and runs of plain plane-1 characters
// go through tight loops, but the caller's cursors, output, count and errno at every
// return are those of the character-by-character loop.
#ifndef MZK_EUC_JIS_2004_DECODER_H
#define MZK_EUC_JIS_2004_DECODER_H

#include <errno.h>
#include <string.h>

#include "block_kernel.h"  // MZK_USE_AVX512
#include "fixed_units.h"   // MZK_USE_SSE2
#include "hex_text.h"
#include "icv.h"
#include "x0213_encode.h"
#include "x0213_tables.h"

namespace mzk {
namespace euc_jis_2004 {

inline bool in_trail_range(unsigned b) { return b - 0xA1u <= 0xFEu - 0xA1u; }
inline bool is_high_surrogate(uint32_t v) { return v - 0xD800u < 0x400u; }

// A plane-table entry that is its own BMP value: none of the markers 0xFFFD, 0xFFFF and
// 0xD800-0xDBFF. Such a value is written as it is and never counted.
inline bool plain_entry(uint32_t v) { return (v - 0xD800u >= 0x400u) & (v < 0xFFFDu); }

inline uint32_t plane1_entry(unsigned lead, unsigned trail) {
    return _mzk_x0213_plane1[lead * 94u + trail - (0xA1u * 94u + 0xA1u)];
}

// The fast runs below may store a whole block when only the first few characters of it
// belong to the run ("ahead"), but only where the bytes past the run are sure to be
// written again before the call can succeed: with no policy bit set every character that
// converts writes at least one unit (a byte of UTF-8 for at most two input bytes, a unit
// of the other outputs for at most three), so at least kAheadInput more input bytes ahead
// mean more output than any block sticks out (16 units). A call that fails may leave
// anything past its output pointer.
constexpr int64_t kAheadInput = 48;

// Copies or widens ASCII bytes while both input and room last; stops before the first
// byte of 0x80 or above. Only where an ASCII byte is exactly its unit (no mark due, the
// output's own byte order, no hex text to restore). Never writes past oend.
template <class Out>
inline void ascii_run(const unsigned char*& ip, const unsigned char* end, unsigned char*& op,
                      const unsigned char* oend, bool ahead) {
    constexpr unsigned W = Out::kUnit;
#if MZK_USE_SSE2
    while (end - ip >= 16 && oend - op >= 16 * W) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ip));
        const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(x));
        // Only the bytes before the first high one are ASCII.
        unsigned n = static_cast<unsigned>(__builtin_ctz(high | 0x10000u));
        if (n == 16 || (ahead && end - ip >= 16 + kAheadInput)) {
            if constexpr (W == 1)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(op), x);
            else
                Out::widen16(op, x);
            ip += n;
            op += W * n;
            if (n == 16) continue;
            return;
        }
        if (n >= 8) {
            if constexpr (W == 1)
                _mm_storel_epi64(reinterpret_cast<__m128i*>(op), x);
            else
                Out::widen8(op, x);
            ip += 8;
            op += 8 * W;
            n -= 8;
        }
        for (; n != 0; --n) Out::put(op, *ip), ++ip, op += W;
        return;
    }
#else
    (void)ahead;
    while (end - ip >= 8 && oend - op >= 8 * W) {
        uint64_t x;
        memcpy(&x, ip, 8);
        if (x & 0x8080808080808080ull) break;
        if constexpr (W == 1)
            memcpy(op, ip, 8);
        else
            for (unsigned i = 0; i < 8; ++i) Out::put(op + W * i, ip[i]);
        ip += 8;
        op += 8 * W;
    }
#endif
    while (ip != end && oend - op >= W && *ip < 0x80) {
        Out::put(op, *ip);
        ++ip;
        op += W;
    }
}

// Converts up to n plane-1 characters whose table entry is a plain value into units of
// a fixed width; true when it stopped before one that is not.
template <class Out>
inline bool plane1_chars(const unsigned char*& ip, unsigned char*& op, uint64_t n) {
    for (; n != 0; --n) {
        if ((ip[0] - 0xA1u > 0xFEu - 0xA1u) | (ip[1] - 0xA1u > 0xFEu - 0xA1u)) return true;
        const uint32_t v = plane1_entry(ip[0], ip[1]);
        if (!plain_entry(v)) return true;
        Out::put(op, v);
        ip += 2;
        op += Out::kUnit;
    }
    return false;
}

#if MZK_USE_SSE2
// The plane-table entries of the eight plane-1 characters at p (16 bytes of 0xA1-0xFE), one
// a lane.
__attribute__((always_inline)) inline __m128i plane1_entries8(const unsigned char* p) {
#define MZK_LANE(i) static_cast<int>(plane1_entry(p[2 * (i)], p[2 * (i) + 1]))
    __m128i v = _mm_cvtsi32_si128(MZK_LANE(0));
    v = _mm_insert_epi16(v, MZK_LANE(1), 1);
    v = _mm_insert_epi16(v, MZK_LANE(2), 2);
    v = _mm_insert_epi16(v, MZK_LANE(3), 3);
    v = _mm_insert_epi16(v, MZK_LANE(4), 4);
    v = _mm_insert_epi16(v, MZK_LANE(5), 5);
    v = _mm_insert_epi16(v, MZK_LANE(6), 6);
    v = _mm_insert_epi16(v, MZK_LANE(7), 7);
#undef MZK_LANE
    return v;
}

// UTF-8 where blocks may be stored ahead: plane-1 characters in blocks of eight from
// sixteen bytes, while they are three bytes each (U+0800-U+FFFC, no surrogate), 24 bytes
// a block. Far enough from the end of the input, a block that holds the end of the run
// (or a character of another length) is stored whole and only its first characters taken;
// the bytes past the run are replaced before the lookups so that they index the table.
// True when the run ended; false when the character loop is to go on.
inline bool plane1_utf8_blocks(const unsigned char*& ip, const unsigned char* end,
                               unsigned char*& op, const unsigned char* oend) {
    const __m128i below = _mm_set1_epi8(static_cast<char>(0xA0));
    const __m128i above = _mm_set1_epi8(static_cast<char>(0xFF));
    const __m128i first_trail = _mm_set1_epi8(static_cast<char>(0xA1));
    const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
    const __m128i surrogate = _mm_set1_epi16(static_cast<short>(0xD800));
    const __m128i surrogate_end = _mm_set1_epi16(static_cast<short>(0x0400 ^ 0x8000));
    const __m128i marker = _mm_set1_epi16(static_cast<short>(0xFFFC ^ 0x8000));
    const __m128i two_bytes = _mm_set1_epi16(static_cast<short>(0x0800 ^ 0x8000));
    const __m128i m3f = _mm_set1_epi16(0x3F);
    const __m128i m80 = _mm_set1_epi16(0x80);
    const __m128i low24 = _mm_set_epi32(0, 0x00FFFFFF, 0, 0x00FFFFFF);
    const __m128i next24 = _mm_set_epi32(0x0000FFFF, static_cast<int>(0xFF000000u), 0x0000FFFF,
                                         static_cast<int>(0xFF000000u));
    while (end - ip >= 16 && oend - op >= 24) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ip));
        const __m128i in = _mm_and_si128(_mm_cmpgt_epi8(x, below), _mm_cmplt_epi8(x, above));
        const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(in));
        const bool far = end - ip >= 16 + kAheadInput;
        unsigned chars = 8;
        const unsigned char* src = ip;
        alignas(16) unsigned char t[16];
        if (m != 0xFFFF) {
            if (!far) return false;
            chars = static_cast<unsigned>(__builtin_ctz(~m)) / 2;
            if (chars == 0) return true;
            _mm_store_si128(reinterpret_cast<__m128i*>(t),
                            _mm_or_si128(_mm_and_si128(x, in), _mm_andnot_si128(in, first_trail)));
            src = t;
        }
        const __m128i v = plane1_entries8(src);
        const __m128i vf = _mm_xor_si128(v, flip);
        const __m128i vs = _mm_xor_si128(_mm_sub_epi16(v, surrogate), flip);
        const __m128i bad = _mm_or_si128(
            _mm_or_si128(_mm_cmplt_epi16(vs, surrogate_end), _mm_cmpgt_epi16(vf, marker)),
            _mm_cmplt_epi16(vf, two_bytes));
        unsigned b = static_cast<unsigned>(_mm_movemask_epi8(bad));
        if (chars != 8) b &= (1u << (2 * chars)) - 1;
        bool ended = chars != 8;
        if (b != 0) {
            if (!far) return false;
            chars = static_cast<unsigned>(__builtin_ctz(b)) / 2;  // 2 bits a character
            ended = false;  // the character loop takes the one of another length
            if (chars == 0) return false;
        }
        // Each 16-bit value v as E0|v>>12, 80|(v>>6 & 3F), 80|(v & 3F), packed to 24 bytes.
        const __m128i lead = _mm_or_si128(_mm_srli_epi16(v, 12), _mm_set1_epi16(0xE0));
        const __m128i second = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 6), m3f), m80);
        const __m128i third = _mm_or_si128(_mm_and_si128(v, m3f), m80);
        const __m128i first2 = _mm_or_si128(lead, _mm_slli_epi16(second, 8));
        const __m128i w0 = _mm_unpacklo_epi16(first2, third);
        const __m128i w1 = _mm_unpackhi_epi16(first2, third);
        const __m128i p0 =
            _mm_or_si128(_mm_and_si128(w0, low24), _mm_and_si128(_mm_srli_epi64(w0, 8), next24));
        const __m128i p1 =
            _mm_or_si128(_mm_and_si128(w1, low24), _mm_and_si128(_mm_srli_epi64(w1, 8), next24));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(op), p0);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(op + 6), _mm_unpackhi_epi64(p0, p0));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(op + 12), p1);
        const __m128i last = _mm_unpackhi_epi64(p1, p1);
        const uint32_t l4 = static_cast<uint32_t>(_mm_cvtsi128_si32(last));
        const uint16_t l2 = static_cast<uint16_t>(_mm_extract_epi16(last, 2));
        memcpy(op + 18, &l4, 4);
        memcpy(op + 22, &l2, 2);
        ip += 2 * chars;
        op += 3 * chars;
        if (ended) return true;
        if (chars != 8) return false;
    }
    return false;
}
#endif

// Converts plane-1 characters whose table entry is a plain value, while both input and
// room last; stops before anything else (another code set, a marker entry, a bad second
// byte, a lead byte without its second byte), which the character loop then takes.
template <class Out>
__attribute__((always_inline)) inline void plane1_run(const unsigned char*& ip,
                                                      const unsigned char* end,
                                                      unsigned char*& op,
                                                      const unsigned char* oend, bool ahead) {
    constexpr unsigned W = Out::kUnit;
    if constexpr (W == 1) {
        // UTF-8: one, two or three bytes a character.
        if (ahead) {
#if MZK_USE_SSE2
            if (plane1_utf8_blocks(ip, end, op, oend)) return;
#endif
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            // Three bytes in one four-byte store; the fourth is written again by the next
            // character, which is sure to write where no policy is set.
            while (end - ip >= 3 && oend - op >= 4) {
                if ((ip[0] - 0xA1u > 0xFEu - 0xA1u) | (ip[1] - 0xA1u > 0xFEu - 0xA1u)) return;
                const uint32_t v = plane1_entry(ip[0], ip[1]);
                if (!plain_entry(v)) return;
                ip += 2;
                if (v >= 0x800) {
                    const uint32_t w = (0xE0u | v >> 12) | (0x80u | ((v >> 6) & 0x3Fu)) << 8 |
                                       (0x80u | (v & 0x3Fu)) << 16;
                    memcpy(op, &w, 4);
                    op += 3;
                } else {
                    Out::put(op, v);
                    op += Out::size(v);
                }
            }
#endif
        }
        while (end - ip >= 2 && oend - op >= 3) {
            if ((ip[0] - 0xA1u > 0xFEu - 0xA1u) | (ip[1] - 0xA1u > 0xFEu - 0xA1u)) return;
            const uint32_t v = plane1_entry(ip[0], ip[1]);
            if (!plain_entry(v)) return;
            Out::put(op, v);
            ip += 2;
            op += Out::size(v);
        }
        return;
    } else {
        auto room = [&] {
            const uint64_t in_chars = static_cast<uint64_t>(end - ip) / 2;
            const uint64_t out_chars = static_cast<uint64_t>(oend - op) / W;
            return in_chars < out_chars ? in_chars : out_chars;
        };
#if MZK_USE_SSE2
        // Most runs in dictionary text are a few characters long: those go one by one,
        // and only a run that lasts goes on in blocks of eight characters from sixteen
        // bytes that are all 0xA1-0xFE, then one by one again to its end.
        const uint64_t first = room();
        if (plane1_chars<Out>(ip, op, first < 4 ? first : 4) || first <= 4) return;
        const __m128i below = _mm_set1_epi8(static_cast<char>(0xA0));
        const __m128i above = _mm_set1_epi8(static_cast<char>(0xFF));
        const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
        const __m128i surrogate = _mm_set1_epi16(static_cast<short>(0xD800));
        const __m128i surrogate_end = _mm_set1_epi16(static_cast<short>(0x0400 ^ 0x8000));
        const __m128i marker = _mm_set1_epi16(static_cast<short>(0xFFFC ^ 0x8000));
        while (end - ip >= 16 && oend - op >= 8 * W) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ip));
            // Signed, 0xA1-0xFE is -95..-2.
            const __m128i in = _mm_and_si128(_mm_cmpgt_epi8(x, below), _mm_cmplt_epi8(x, above));
            if (_mm_movemask_epi8(in) != 0xFFFF) break;
            const __m128i v = plane1_entries8(ip);
            // Unsigned compares by flipping the sign bit: a surrogate or 0xFFFD and above.
            const __m128i vs = _mm_xor_si128(_mm_sub_epi16(v, surrogate), flip);
            const __m128i bad = _mm_or_si128(_mm_cmplt_epi16(vs, surrogate_end),
                                             _mm_cmpgt_epi16(_mm_xor_si128(v, flip), marker));
            const unsigned b = static_cast<unsigned>(_mm_movemask_epi8(bad));
            if (b == 0) {
                Out::store8(op, v);
                ip += 16;
                op += 8 * W;
                continue;
            }
            if (ahead && end - ip >= 16 + kAheadInput) {
                const unsigned n = static_cast<unsigned>(__builtin_ctz(b));  // 2 per character
                Out::store8(op, v);
                ip += n;
                op += n / 2 * W;
                return;  // a marker entry is next
            }
            break;
        }
#else
        (void)ahead;
#endif
        plane1_chars<Out>(ip, op, room());
    }
}

// The pair under a plane-1 key: the list is in ascending order of key, so a search
// without branches on the data finds it; should it not, the plain scan has the last word.
inline uint32_t compose_first(uint32_t key, uint32_t* second) {
    constexpr unsigned records =
        sizeof _mzk_x0213_compose_tbl / sizeof _mzk_x0213_compose_tbl[0] - 1;  // less the end
    const compose_entry* base = _mzk_x0213_compose_tbl;
    for (unsigned n = records; n > 1;) {
        const unsigned half = n / 2;
        base = base[half].key <= key ? base + half : base;
        n -= half;
    }
    if (base->key == key) {
        *second = base->second;
        return base->first;
    }
    return _mzk_lookup_x0213_compose(key, second);
}

// Beside a marker entry at a plane position: the low surrogate of a code point above
// U+FFFF, or the index of a pair in the compose list. row is (plane - 1) * 94 + b1 - 0xA1.
inline uint32_t extra_entry(unsigned row, unsigned col) {
    return _mzk_x0213_extra[_mzk_x0213_extra_row[row] * 94u + col];
}
inline uint32_t above_bmp(uint32_t high, uint32_t low) {
    return 0x10000u + ((high - 0xD800u) << 10) + (low - 0xDC00u);
}

// Runs of half-width katakana (0x8E and a byte of 0xA1-0xDF) and of plane-2 characters
// whose entry is a plain value, while input and room last: characters that are identical
// whatever the policies, so any call whose output state is plain takes them here.
template <class Out>
inline void kana_run(const unsigned char*& ip, const unsigned char* end, unsigned char*& op,
                     const unsigned char* oend) {
    constexpr unsigned n = Out::kUnit == 1 ? 3 : Out::kUnit;  // U+FF61-U+FF9F
    while (end - ip >= 2 && oend - op >= static_cast<int64_t>(n) && ip[0] == 0x8E &&
           ip[1] - 0xA1u <= 0xDFu - 0xA1u) {
        Out::put(op, ip[1] + (0xFF61u - 0xA1u));
        ip += 2;
        op += n;
    }
}
template <class Out>
inline void plane2_run(const unsigned char*& ip, const unsigned char* end, unsigned char*& op,
                       const unsigned char* oend) {
    while (end - ip >= 3 && ip[0] == 0x8F && in_trail_range(ip[1]) && in_trail_range(ip[2])) {
        const uint32_t v = _mzk_x0213_plane2[(ip[1] - 0xA1) * 94 + (ip[2] - 0xA1)];
        if (!plain_entry(v)) return;
        const unsigned n = Out::size(v);
        if (oend - op < static_cast<int64_t>(n)) return;
        Out::put(op, v);
        ip += 3;
        op += n;
    }
}

// Runs of pairs and of code points above U+FFFF (where the output holds them) of either
// plane: identical whatever the policies, so any call whose output state is plain takes
// them here; stops before anything else, or where the room would not hold the next one.
template <class Out>
inline void marker_run(const unsigned char*& ip, const unsigned char* end, unsigned char*& op,
                       const unsigned char* oend) {
    for (;;) {
        unsigned row, col, len;
        uint32_t v;
        if (end - ip >= 2 && in_trail_range(ip[0]) && in_trail_range(ip[1])) {
            row = ip[0] - 0xA1;
            col = ip[1] - 0xA1;
            v = _mzk_x0213_plane1[row * 94 + col];
            len = 2;
        } else if (end - ip >= 3 && ip[0] == 0x8F && in_trail_range(ip[1]) &&
                   in_trail_range(ip[2])) {
            col = ip[2] - 0xA1;
            v = _mzk_x0213_plane2[(ip[1] - 0xA1) * 94 + col];
            row = 94 + ip[1] - 0xA1;
            len = 3;
        } else {
            return;
        }
        if (v == MZK_PAIR) {
            const compose_entry& e = _mzk_x0213_compose_tbl[extra_entry(row, col)];
            const unsigned n = Out::size(e.first);
            if (oend - op < static_cast<int64_t>(n + Out::size(e.second))) return;
            Out::put(op, e.first);
            Out::put(op + n, e.second);
            op += n + Out::size(e.second);
        } else if (Out::kWide && is_high_surrogate(v)) {
            const uint32_t cp = above_bmp(v, extra_entry(row, col));
            if (oend - op < static_cast<int64_t>(Out::size(cp))) return;
            Out::put(op, cp);
            op += Out::size(cp);
        } else {
            return;
        }
        ip += len;
    }
}

// The functions that a character may hand over to: the writer, the policies and the
// restorer of hex text. Called out of line on copies of the cursors, so that the
// decoder's own cursors never leave registers; the copies are taken over on success.
enum class Callee { Writer, NonIdentical, Illegal, Invalid, RestoreHex };

struct Cursors {
    unsigned char* ip;
    unsigned char* op;
};

template <class Out>
__attribute__((noinline)) int64_t call_out(Callee callee, icv_context* cd, Cursors& c,
                                           const unsigned char* end, const unsigned char* oend,
                                           uint32_t arg) {
    unsigned char* ip = c.ip;
    uint64_t il = static_cast<uint64_t>(end - ip);
    unsigned char* op = c.op;
    uint64_t ol = static_cast<uint64_t>(oend - op);
    int64_t r = -1;
    switch (callee) {
        case Callee::Writer: r = Out::write(arg, &op, &ol, cd); break;
        case Callee::NonIdentical:
            r = __icv_non_identical(&ip, &op, &ol, cd, static_cast<int32_t>(arg));
            break;
        case Callee::Illegal:
            r = __icv_illegal(&ip, &il, &op, &ol, cd, static_cast<int32_t>(arg));
            break;
        case Callee::Invalid: r = __icv_invalid(&ip, &op, &ol, cd); break;
        case Callee::RestoreHex: r = __restore_hex_ascii(&ip, &il, &op, &ol, cd); break;
    }
    if (r != -1) {
        c.ip = ip;
        c.op = op;
    }
    return r;
}

// Plain: the output state is the one that the fast runs assume (Out::plain), so a value
// is stored in place; otherwise every value goes through the output's writer. Blocks:
// whole blocks go through the AVX-512 kernel first (Plain only).
template <class Out, bool Plain, bool Blocks = false>
uint64_t decode(icv_context* cd, unsigned char** inbuf, uint64_t* inleft, unsigned char** outbuf,
                uint64_t* outleft) {
    const unsigned char* ip = *inbuf;
    const unsigned char* const end = ip + *inleft;
    unsigned char* op = *outbuf;
    unsigned char* const oend = op + *outleft;
    // Nothing inside one call can change the behaviour word, so it is read once.
    const uint32_t beh = cd->behavior;
    const bool nonid_policy = (beh & BHV_MASK_NONID) != 0;
    const bool unhex = (beh & BHV_MASK_UNHEX) != 0;
    const bool more_input = (cd->aux_state & ICV_AUX_MORE_INPUT) != 0;
    // Blocks may be stored ahead of a run only where no policy can make a character write
    // less than one unit.
    const bool ahead = (beh & (BHV_MASK_ILSEQ | BHV_MASK_NONID | BHV_MASK_UNHEX)) == 0;
    // The count lives here while the loop writes values itself, and in the context
    // whenever a function that reads or raises it is called.
    uint64_t nonid = cd->nonid_count;

    // The start of the character in hand: where the caller's cursors stand on failure.
    const unsigned char* s_ip = ip;
    unsigned char* s_op = op;
    int64_t r = 0;
    uint32_t v = 0;
    uint32_t row = 0;       // of a plane code ((plane - 1) * 94 + b1 - 0xA1), and its
    uint32_t col = 0;       // column, for what stands beside a marker entry
    uint32_t second = 0;    // of a pair
    uint32_t len = 0;       // of the character in hand, for the non-identical policy
    uint32_t position = 0;  // bytes of the character read when one of them is found illegal

// Hands the character over to callee with arg; r is its result.
#define MZK_CALL(callee, arg)                                                 \
    do {                                                                      \
        Cursors c_{const_cast<unsigned char*>(ip), op};                       \
        cd->nonid_count = nonid;                                              \
        r = call_out<Out>(callee, cd, c_, end, oend, (arg));                  \
        nonid = cd->nonid_count;                                              \
        ip = c_.ip;                                                           \
        op = c_.op;                                                           \
    } while (0)
// Writes the value (as the output's writer would, counting U+FFFD), or fails.
#define MZK_UNIT(value)                                                       \
    do {                                                                      \
        if (Plain) {                                                          \
            const uint32_t u_ = Out::clamp(value);                            \
            const unsigned n_ = Out::size(u_);                                \
            if (oend - op < static_cast<int64_t>(n_)) {                       \
                errno = E2BIG;                                                \
                goto fail;                                                    \
            }                                                                 \
            Out::put(op, u_);                                                 \
            op += n_;                                                         \
            if (u_ == 0xFFFD) ++nonid;                                        \
        } else {                                                              \
            MZK_CALL(Callee::Writer, (value));                                \
            if (r == -1) goto fail;                                           \
        }                                                                     \
    } while (0)

    for (;;) {
        if (Plain) {
            // Runs of ASCII and of plain plane-1 characters, in turn, as long as they last.
            for (;;) {
                if (ip == end) goto done;
#if MZK_USE_AVX512
                if (Blocks && !unhex && end - ip >= 64) {
                    const BlockCursors b = ahead ? block_run<Out, true>(ip, end, op, oend)
                                                 : block_run<Out, false>(ip, end, op, oend);
                    ip = b.ip;
                    op = b.op;
                    if (ip == end) goto done;
                }
#endif
                unsigned lead = *ip;
                if (lead < 0x80) {
                    if (unhex) break;
                    ascii_run<Out>(ip, end, op, oend, ahead);
                    if (ip == end) goto done;
                    lead = *ip;
                }
                if (!in_trail_range(lead)) break;
                const unsigned char* const before = ip;
                plane1_run<Out>(ip, end, op, oend, ahead);
                if (ip == before) break;
            }
        } else if (ip == end) {
            goto done;
        }

        s_ip = ip;
        s_op = op;
        {
            const uint64_t s_il = static_cast<uint64_t>(end - ip);
            const unsigned c = *ip++;

            if (c < 0x80) {
                if (unhex && (c == 'I' || c == 'N')) {
                    if (s_il >= 6) {
                        MZK_CALL(Callee::RestoreHex, 0);
                        if (r == -1) goto fail;
                        if (r == 1) continue;
                    } else if (more_input && begins_hex_text(s_ip, s_il, beh)) {
                        goto incomplete;  // the rest of the text may follow
                    }
                }
                MZK_UNIT(c);  // code set 0 is ASCII
                continue;
            }
            if (in_trail_range(c)) {
                if (ip == end) goto incomplete;
                const unsigned c2 = *ip++;
                if (!in_trail_range(c2)) {
                    position = 2;
                    goto illegal;
                }
                v = plane1_entry(c, c2);
                row = c - 0xA1;
                col = c2 - 0xA1;
                len = 2;
                if (v != MZK_PAIR) goto plane_value;
                {
                    const compose_entry& e = _mzk_x0213_compose_tbl[extra_entry(row, col)];
                    second = e.second;
                    // Neither unit of a pair is U+FFFD or above U+FFFF: both are written as
                    // they are, and no policy is asked.
                    MZK_UNIT(e.first);
                }
                MZK_UNIT(second);
                if (Plain) marker_run<Out>(ip, end, op, oend);
                continue;
            }
            if (c == 0x8E) {
                if (ip == end) goto incomplete;
                const unsigned c2 = *ip++;
                if (c2 - 0xA1u > 0xDFu - 0xA1u) {
                    position = 2;
                    goto illegal;
                }
                MZK_UNIT(_mzk_tbl_jisx0201kana_to_ucs2[c2 - 0xA1]);
                if (Plain) kana_run<Out>(ip, end, op, oend);
                continue;
            }
            if (c == 0x8F) {
                if (ip == end) goto incomplete;
                const unsigned c2 = *ip++;
                if (!in_trail_range(c2)) {
                    position = 2;
                    goto illegal;
                }
                if (ip == end) goto incomplete;
                const unsigned c3 = *ip++;
                if (!in_trail_range(c3)) {
                    position = 3;
                    goto illegal;
                }
                row = 94 + c2 - 0xA1;
                col = c3 - 0xA1;
                v = _mzk_x0213_plane2[(c2 - 0xA1) * 94 + col];
                len = 3;
                if (Plain && plain_entry(v)) {
                    MZK_UNIT(v);
                    plane2_run<Out>(ip, end, op, oend);
                    continue;
                }
                goto plane_value;
            }
            if (c == 0xA0 || c == 0xFF) {
                position = 1;
                goto illegal;
            }
            MZK_UNIT(c);  // C1 control, passed through
            continue;
        }

    plane_value:
        if (v != MZK_UNMAPPED && !is_high_surrogate(v)) {
            MZK_UNIT(v);
            continue;
        }
        // A surrogate entry stands for a code point above U+FFFF: identical where the
        // output holds it; where it cannot (UCS-2) the character is non-identical
        // whichever code point it is, so the low half need not be read.
        if (Out::kWide && v != MZK_UNMAPPED) {
            MZK_UNIT(above_bmp(v, extra_entry(row, col)));
            if (Plain) marker_run<Out>(ip, end, op, oend);
            continue;
        }
        if (!nonid_policy) {
            MZK_UNIT(0xFFFDu);
            continue;
        }
        MZK_CALL(Callee::NonIdentical, len);
        if (r == -1) goto fail;
        continue;

    illegal:
        errno = EILSEQ;
        if (!(beh & BHV_MASK_ILSEQ)) goto fail;
        // The policy steps back so that only the lead byte is consumed.
        MZK_CALL(Callee::Illegal, position);
        if (r == -1) goto fail;
        continue;

    incomplete:
        if (more_input || !(beh & BHV_SUBST_INVALID)) {
            errno = EINVAL;
            goto fail;
        }
        MZK_CALL(Callee::Invalid, 0);
        if (r == -1) goto fail;
        ip = end;  // the cut character is consumed with the rest of the input
    }
#undef MZK_UNIT
#undef MZK_CALL

done:
    cd->nonid_count = nonid;
    *inbuf = const_cast<unsigned char*>(ip);
    *inleft = 0;
    *outbuf = op;
    *outleft = static_cast<uint64_t>(oend - op);
    return nonid;

fail:
    cd->nonid_count = nonid;
    *inbuf = const_cast<unsigned char*>(s_ip);
    *inleft = static_cast<uint64_t>(end - s_ip);
    *outbuf = s_op;
    *outleft = static_cast<uint64_t>(oend - s_op);
    return static_cast<uint64_t>(-1);
}

// _icv_iconv of a member that reads EUC-JIS-2004 and writes Out.
template <class Out>
uint64_t convert(icv_context* cd, unsigned char** inbuf, uint64_t* inleft, unsigned char** outbuf,
                 uint64_t* outleft) {
    if (inbuf == nullptr || *inbuf == nullptr) {
        Out::reset(cd);
        return 0;
    }
    if (*inleft == 0) return cd->nonid_count;
    // The writers only ever turn bom_done from 0 to 1, so the state seen here holds for
    // the whole call.
    const unsigned kernel = forced_kernel(cd);
    if (Out::plain(cd) && kernel != ICV_AUX_KERNEL_CHARS) {
#if MZK_USE_AVX512
        if (kernel != ICV_AUX_KERNEL_RUNS && kernel_avx512())
            return decode<Out, true, true>(cd, inbuf, inleft, outbuf, outleft);
#endif
        return decode<Out, true>(cd, inbuf, inleft, outbuf, outleft);
    }
    return decode<Out, false>(cd, inbuf, inleft, outbuf, outleft);
}

}  // namespace euc_jis_2004
}  // namespace mzk

#endif
