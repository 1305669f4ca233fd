// The conversion entry point: EUC-JIS-2004 in, UCS-2 out, one character at a time as far
// as the caller can tell. Runs of ASCII and runs of plain plane-1 characters go through
// tight loops, but the caller's cursors, output, count and errno at every return are
// those of the character-by-character loop.
#include <errno.h>
#include <string.h>

#if defined(__SSE2__) && !defined(MZK_PORTABLE)
#include <emmintrin.h>
#define MZK_USE_SSE2 1
#endif

#include "euc_jis_2004.h"
#include "tables/x0213_tables.h"

namespace {

inline bool in_trail_range(unsigned b) { return b - 0xA1u <= 0xFEu - 0xA1u; }
inline bool is_high_surrogate(uint32_t v) { return v - 0xD800u < 0x400u; }

// A plane-table entry that is its own UCS-2 value: none of the markers 0xFFFD, 0xFFFF
// and 0xD800-0xDBFF. Such a value is written as it is and never counted.
inline bool plain_entry(uint32_t v) { return (v - 0xD800u >= 0x400u) & (v < 0xFFFDu); }

// Stores a unit of at most 16 bits big-endian.
inline void put_unit(unsigned char* op, uint32_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    const uint16_t u = __builtin_bswap16(static_cast<uint16_t>(v));
#else
    const uint16_t u = static_cast<uint16_t>(v);
#endif
    memcpy(op, &u, 2);
}

// The fast runs below may store a whole block of units when only the first few of them
// belong to the run ("ahead"), but only where the bytes past the run are sure to be
// written again before the call can succeed: with no policy bit set every character that
// converts writes at least 2 bytes for at most 3 input bytes, so at least kAheadInput more
// input bytes ahead mean at least 32 more output bytes, more than any block sticks out. A
// call that fails may leave anything past its output pointer.
constexpr int64_t kAheadInput = 48;

// Widens ASCII bytes to big-endian units while both input and room last; stops before the
// first byte of 0x80 or above. Only for big-endian output with no mark due and no hex text
// to restore, where an ASCII byte is exactly its unit. Never writes past oend.
inline void ascii_run(const unsigned char*& ip, const unsigned char* end, unsigned char*& op,
                      const unsigned char* oend, bool ahead) {
#if MZK_USE_SSE2
    const __m128i zero = _mm_setzero_si128();
    while (end - ip >= 16 && oend - op >= 32) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ip));
        const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(x));
        const __m128i lo = _mm_unpacklo_epi8(zero, x);
        const __m128i hi = _mm_unpackhi_epi8(zero, x);
        // Only the bytes before the first high one are ASCII.
        unsigned n = static_cast<unsigned>(__builtin_ctz(high | 0x10000u));
        if (n == 16 || (ahead && end - ip >= 16 + kAheadInput)) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(op), lo);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(op + 16), hi);
            ip += n;
            op += 2 * n;
            if (n == 16) continue;
            return;
        }
        if (n >= 8) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(op), lo);
            ip += 8;
            op += 16;
            n -= 8;
        }
        for (; n != 0; --n) put_unit(op, *ip), ++ip, op += 2;
        return;
    }
#else
    (void)ahead;
    while (end - ip >= 8 && oend - op >= 16) {
        uint64_t x;
        memcpy(&x, ip, 8);
        if (x & 0x8080808080808080ull) break;
        for (int i = 0; i < 8; ++i) put_unit(op + 2 * i, ip[i]);
        ip += 8;
        op += 16;
    }
#endif
    while (ip != end && oend - op >= 2 && *ip < 0x80) {
        put_unit(op, *ip);
        ++ip;
        op += 2;
    }
}

inline uint32_t plane1_entry(unsigned lead, unsigned trail) {
    return _mzk_tbl_jisx0208_to_ucs2[lead * 94u + trail - (0xA1u * 94u + 0xA1u)];
}

// Converts up to n plane-1 characters whose table entry is a plain value; true when it
// stopped before one that is not.
inline bool plane1_chars(const unsigned char*& ip, unsigned char*& op, uint64_t n) {
    for (; n != 0; --n) {
        if ((ip[0] - 0xA1u > 0xFEu - 0xA1u) | (ip[1] - 0xA1u > 0xFEu - 0xA1u)) return true;
        const uint32_t v = plane1_entry(ip[0], ip[1]);
        if (!plain_entry(v)) return true;
        put_unit(op, v);
        ip += 2;
        op += 2;
    }
    return false;
}

// Converts plane-1 characters whose table entry is a plain value, while both input and
// room last; stops before anything else (another code set, a marker entry, a bad second
// byte, a lead byte without its second byte), which the character loop then takes.
inline void plane1_run(const unsigned char*& ip, const unsigned char* end, unsigned char*& op,
                       const unsigned char* oend, bool ahead) {
    auto room = [&] {
        const uint64_t in_chars = static_cast<uint64_t>(end - ip) / 2;
        const uint64_t out_chars = static_cast<uint64_t>(oend - op) / 2;
        return in_chars < out_chars ? in_chars : out_chars;
    };
#if MZK_USE_SSE2
    // Most runs in dictionary text are a few characters long: those go one by one, and
    // only a run that lasts goes on in blocks of eight characters from sixteen bytes
    // that are all 0xA1-0xFE, then one by one again to its end.
    const uint64_t first = room();
    if (plane1_chars(ip, op, first < 4 ? first : 4) || first <= 4) return;
    const __m128i below = _mm_set1_epi8(static_cast<char>(0xA0));
    const __m128i above = _mm_set1_epi8(static_cast<char>(0xFF));
    const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
    const __m128i surrogate = _mm_set1_epi16(static_cast<short>(0xD800));
    const __m128i surrogate_end = _mm_set1_epi16(static_cast<short>(0x0400 ^ 0x8000));
    const __m128i marker = _mm_set1_epi16(static_cast<short>(0xFFFC ^ 0x8000));
    while (end - ip >= 16 && oend - op >= 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ip));
        // Signed, 0xA1-0xFE is -95..-2.
        const __m128i in = _mm_and_si128(_mm_cmpgt_epi8(x, below), _mm_cmplt_epi8(x, above));
        if (_mm_movemask_epi8(in) != 0xFFFF) break;
#define MZK_LANE(i) plane1_entry(ip[2 * (i)], ip[2 * (i) + 1])
        __m128i v = _mm_cvtsi32_si128(static_cast<int>(MZK_LANE(0)));
        v = _mm_insert_epi16(v, static_cast<int>(MZK_LANE(1)), 1);
        v = _mm_insert_epi16(v, static_cast<int>(MZK_LANE(2)), 2);
        v = _mm_insert_epi16(v, static_cast<int>(MZK_LANE(3)), 3);
        v = _mm_insert_epi16(v, static_cast<int>(MZK_LANE(4)), 4);
        v = _mm_insert_epi16(v, static_cast<int>(MZK_LANE(5)), 5);
        v = _mm_insert_epi16(v, static_cast<int>(MZK_LANE(6)), 6);
        v = _mm_insert_epi16(v, static_cast<int>(MZK_LANE(7)), 7);
#undef MZK_LANE
        // Unsigned compares by flipping the sign bit: a surrogate or 0xFFFD and above.
        const __m128i vs = _mm_xor_si128(_mm_sub_epi16(v, surrogate), flip);
        const __m128i bad = _mm_or_si128(_mm_cmplt_epi16(vs, surrogate_end),
                                         _mm_cmpgt_epi16(_mm_xor_si128(v, flip), marker));
        const unsigned b = static_cast<unsigned>(_mm_movemask_epi8(bad));
        const __m128i units = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
        if (b == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(op), units);
            ip += 16;
            op += 16;
            continue;
        }
        if (ahead && end - ip >= 16 + kAheadInput) {
            const unsigned n = static_cast<unsigned>(__builtin_ctz(b));  // 2 per character
            _mm_storeu_si128(reinterpret_cast<__m128i*>(op), units);
            ip += n;
            op += n;
            return;  // a marker entry is next
        }
        break;
    }
#else
    (void)ahead;
#endif
    plane1_chars(ip, op, room());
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

// The functions that a character may hand over to: the writer, the policies and the
// restorer of hex text. Called out of line on copies of the cursors, so that the
// decoder's own cursors never leave registers; the copies are taken over on success.
enum class Callee { Writer, NonIdentical, Illegal, Invalid, RestoreHex };

struct Cursors {
    unsigned char* ip;
    unsigned char* op;
};

__attribute__((noinline)) int64_t call_out(Callee callee, icv_context* cd, Cursors& c,
                                           const unsigned char* end, const unsigned char* oend,
                                           uint32_t arg) {
    unsigned char* ip = c.ip;
    uint64_t il = static_cast<uint64_t>(end - ip);
    unsigned char* op = c.op;
    uint64_t ol = static_cast<uint64_t>(oend - op);
    int64_t r = -1;
    switch (callee) {
        case Callee::Writer: r = write_unicode(arg, &op, &ol, cd); break;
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

// Plain: the context writes big-endian with no mark due, so a unit is two bytes in place;
// otherwise every unit goes through write_unicode.
template <bool Plain>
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
    // Blocks may be stored ahead of a run only where no policy can make a character write
    // less than one unit.
    const bool ahead = (beh & (BHV_MASK_ILSEQ | BHV_MASK_NONID | BHV_MASK_UNHEX)) == 0;
    // The count lives here while the loop writes units itself, and in the context whenever
    // a function that reads or raises it is called.
    uint64_t nonid = cd->nonid_count;

    // The start of the character in hand: where the caller's cursors stand on failure.
    const unsigned char* s_ip = ip;
    unsigned char* s_op = op;
    int64_t r = 0;
    uint32_t v = 0;
    uint32_t second = 0;  // of a pair
    uint32_t len = 0;     // of the character in hand, for the non-identical policy
    uint32_t position = 0;  // bytes of the character read when one of them is found illegal

// Hands the character over to callee with arg; r is its result.
#define MZK_CALL(callee, arg)                                                 \
    do {                                                                      \
        Cursors c_{const_cast<unsigned char*>(ip), op};                       \
        cd->nonid_count = nonid;                                              \
        r = call_out(callee, cd, c_, end, oend, (arg));                       \
        nonid = cd->nonid_count;                                              \
        ip = c_.ip;                                                           \
        op = c_.op;                                                           \
    } while (0)
// Writes the unit value (U+FFFD for a value above U+FFFF, counted), or fails.
#define MZK_UNIT(value)                                                       \
    do {                                                                      \
        uint32_t u_ = (value);                                                \
        if (Plain) {                                                          \
            if (oend - op < 2) {                                              \
                errno = E2BIG;                                                \
                goto fail;                                                    \
            }                                                                 \
            if (u_ > 0xFFFF) u_ = 0xFFFD;                                     \
            put_unit(op, u_);                                                 \
            op += 2;                                                          \
            if (u_ == 0xFFFD) ++nonid;                                        \
        } else {                                                              \
            MZK_CALL(Callee::Writer, u_);                                     \
            if (r == -1) goto fail;                                           \
        }                                                                     \
    } while (0)

    for (;;) {
        if (Plain) {
            // Runs of ASCII and of plain plane-1 characters, in turn, as long as they last.
            for (;;) {
                if (ip == end) goto done;
                unsigned lead = *ip;
                if (lead < 0x80) {
                    if (unhex) break;
                    ascii_run(ip, end, op, oend, ahead);
                    if (ip == end) goto done;
                    lead = *ip;
                }
                if (!in_trail_range(lead)) break;
                const unsigned char* const before = ip;
                plane1_run(ip, end, op, oend, ahead);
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
                if (unhex && s_il >= 6 && (c == 'I' || c == 'N')) {
                    MZK_CALL(Callee::RestoreHex, 0);
                    if (r == -1) goto fail;
                    if (r == 1) continue;
                }
                MZK_UNIT(_mzk_tbl_jisx0201roman_to_ucs2[c]);
                continue;
            }
            if (in_trail_range(c)) {
                if (ip == end) goto incomplete;
                const unsigned c2 = *ip++;
                if (!in_trail_range(c2)) {
                    position = 2;
                    goto illegal;
                }
                v = _mzk_tbl_jisx0208_to_ucs2[(c - 0xA1) * 94 + (c2 - 0xA1)];
                len = 2;
                if (v != MZK_PAIR) goto plane_value;
                v = compose_first((c << 8) | c2, &second);
                if (v == 0) goto non_identical;  // a miss is an unmapped code
                // Neither unit of a pair is U+FFFD or above U+FFFF: both are written as
                // they are, and no policy is asked.
                MZK_UNIT(v);
                MZK_UNIT(second);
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
                v = _mzk_tbl_jisx0213p2_to_ucs2[(c2 - 0xA1) * 94 + (c3 - 0xA1)];
                len = 3;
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
        // A surrogate entry stands for a code point above U+FFFF, which UCS-2 cannot hold:
        // whichever code point the non-BMP list gives it, the character is non-identical,
        // so the list need not be read.
        if (v != MZK_UNMAPPED && !is_high_surrogate(v)) {
            MZK_UNIT(v);
            continue;
        }
    non_identical:
        if (!nonid_policy) {
            MZK_UNIT(0xFFFD);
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
        if (!(beh & BHV_SUBST_INVALID)) {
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

}  // namespace

extern "C" uint64_t _icv_iconv(icv_context* cd, unsigned char** inbuf, uint64_t* inleft,
                               unsigned char** outbuf, uint64_t* outleft) {
    if (inbuf == nullptr || *inbuf == nullptr) {
        _icv_reset_unicode(cd);
        return 0;
    }
    if (*inleft == 0) return cd->nonid_count;
    // The writer only ever turns bom_done from 0 to 1, so the state seen here holds for
    // the whole call.
    if (cd->bom_done != 0 && cd->little_endian != 1)
        return decode<true>(cd, inbuf, inleft, outbuf, outleft);
    return decode<false>(cd, inbuf, inleft, outbuf, outleft);
}
