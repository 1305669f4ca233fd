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

// Widens ASCII bytes to big-endian units while both input and room last; stops before the
// first byte of 0x80 or above. Only for big-endian output with no mark due and no hex text
// to restore, where an ASCII byte is exactly its unit. Writes no byte beyond the units of
// the bytes it consumes.
inline void ascii_run(const unsigned char*& ip, const unsigned char* end, unsigned char*& op,
                      const unsigned char* oend) {
#if MZK_USE_SSE2
    const __m128i zero = _mm_setzero_si128();
    while (end - ip >= 16 && oend - op >= 32) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ip));
        const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(x));
        const __m128i lo = _mm_unpacklo_epi8(zero, x);
        if (high == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(op), lo);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(op + 16), _mm_unpackhi_epi8(zero, x));
            ip += 16;
            op += 32;
            continue;
        }
        // Only the bytes before the first high one are ASCII.
        unsigned n = static_cast<unsigned>(__builtin_ctz(high));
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

// Converts plane-1 characters whose table entry is a plain value, while both input and
// room last; stops before anything else (another code set, a marker entry, a bad second
// byte, a lead byte without its second byte), which the character loop then takes.
inline void plane1_run(const unsigned char*& ip, const unsigned char* end, unsigned char*& op,
                       const unsigned char* oend) {
    const uint64_t in_chars = static_cast<uint64_t>(end - ip) / 2;
    const uint64_t out_chars = static_cast<uint64_t>(oend - op) / 2;
    for (uint64_t n = in_chars < out_chars ? in_chars : out_chars; n != 0; --n) {
        const unsigned r = ip[0] - 0xA1u;
        const unsigned c = ip[1] - 0xA1u;
        if ((r > 0xFEu - 0xA1u) | (c > 0xFEu - 0xA1u)) break;
        const uint32_t v = _mzk_tbl_jisx0208_to_ucs2[r * 94 + c];
        if (!plain_entry(v)) break;
        put_unit(op, v);
        ip += 2;
        op += 2;
    }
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
    // The count lives here while the loop writes units itself, and in the context whenever
    // a function that reads or raises it is called.
    uint64_t nonid = cd->nonid_count;

    // The start of the character in hand: where the caller's cursors stand on failure.
    const unsigned char* s_ip = ip;
    unsigned char* s_op = op;
    int position = 0;  // bytes of the character read when one of them is found illegal

    // Runs f, one of the policy or writer functions, on working copies of the cursors and
    // takes them over when it succeeds.
    auto call = [&](auto f) -> int64_t {
        unsigned char* t_ip = const_cast<unsigned char*>(ip);
        uint64_t t_il = static_cast<uint64_t>(end - ip);
        unsigned char* t_op = op;
        uint64_t t_ol = static_cast<uint64_t>(oend - op);
        cd->nonid_count = nonid;
        const int64_t r = f(&t_ip, &t_il, &t_op, &t_ol);
        nonid = cd->nonid_count;
        if (r != -1) {
            ip = t_ip;
            op = t_op;
        }
        return r;
    };
    auto unit = [&](uint32_t v) -> bool {
        if (Plain) {
            if (oend - op < 2) {
                errno = E2BIG;
                return false;
            }
            if (v > 0xFFFF) v = 0xFFFD;
            put_unit(op, v);
            op += 2;
            if (v == 0xFFFD) ++nonid;
            return true;
        }
        return call([&](unsigned char**, uint64_t*, unsigned char** o, uint64_t* ol) {
                   return write_unicode(v, o, ol, cd);
               }) != -1;
    };
    // A character of len bytes without an exact UCS-2 value: U+FFFD, or the policy.
    auto non_identical = [&](int32_t len) -> bool {
        if (!nonid_policy) return unit(0xFFFD);
        return call([&](unsigned char** i, uint64_t*, unsigned char** o, uint64_t* ol) {
                   return __icv_non_identical(i, o, ol, cd, len);
               }) != -1;
    };
    // A plane-table entry other than a pair. A surrogate entry stands for a code point
    // above U+FFFF, which UCS-2 cannot hold: whichever code point the non-BMP list gives
    // it, the character is non-identical, so the list need not be read.
    auto plane_value = [&](uint32_t v, int32_t len) -> bool {
        if (v == MZK_UNMAPPED || is_high_surrogate(v)) return non_identical(len);
        return unit(v);
    };

    for (;;) {
        if (ip == end) break;
        if (Plain) {
            const unsigned char* const before = ip;
            const unsigned lead = *ip;
            if (lead < 0x80) {
                if (!unhex) ascii_run(ip, end, op, oend);
            } else if (in_trail_range(lead)) {
                plane1_run(ip, end, op, oend);
            }
            if (ip != before) continue;
        }

        s_ip = ip;
        s_op = op;
        const uint64_t s_il = static_cast<uint64_t>(end - ip);
        const unsigned c = *ip++;

        if (c < 0x80) {
            if (unhex && s_il >= 6 && (c == 'I' || c == 'N')) {
                const int64_t r =
                    call([&](unsigned char** i, uint64_t* il, unsigned char** o, uint64_t* ol) {
                        return __restore_hex_ascii(i, il, o, ol, cd);
                    });
                if (r == -1) goto fail;
                if (r == 1) continue;
            }
            if (!unit(_mzk_tbl_jisx0201roman_to_ucs2[c])) goto fail;
        } else if (in_trail_range(c)) {
            if (ip == end) goto incomplete;
            const unsigned c2 = *ip++;
            if (!in_trail_range(c2)) {
                position = 2;
                goto illegal;
            }
            const uint32_t v = _mzk_tbl_jisx0208_to_ucs2[(c - 0xA1) * 94 + (c2 - 0xA1)];
            if (v == MZK_PAIR) {
                uint32_t second = 0;
                const uint32_t first = _mzk_lookup_x0213_compose((c << 8) | c2, &second);
                if (first == 0) {
                    if (!non_identical(2)) goto fail;  // a miss is an unmapped code
                } else if (!unit(first) || !unit(second)) {
                    // Neither unit of a pair is U+FFFD or above U+FFFF: both are written as
                    // they are, and no policy is asked.
                    goto fail;
                }
            } else if (!plane_value(v, 2)) {
                goto fail;
            }
        } else if (c == 0x8E) {
            if (ip == end) goto incomplete;
            const unsigned c2 = *ip++;
            if (c2 - 0xA1u > 0xDFu - 0xA1u) {
                position = 2;
                goto illegal;
            }
            if (!unit(_mzk_tbl_jisx0201kana_to_ucs2[c2 - 0xA1])) goto fail;
        } else if (c == 0x8F) {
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
            if (!plane_value(_mzk_tbl_jisx0213p2_to_ucs2[(c2 - 0xA1) * 94 + (c3 - 0xA1)], 3))
                goto fail;
        } else if (c == 0xA0 || c == 0xFF) {
            position = 1;
            goto illegal;
        } else {
            if (!unit(c)) goto fail;  // C1 control, passed through
        }
        continue;

    illegal:
        errno = EILSEQ;
        if (!(beh & BHV_MASK_ILSEQ)) goto fail;
        // The policy steps back so that only the lead byte is consumed.
        if (call([&](unsigned char** i, uint64_t* il, unsigned char** o, uint64_t* ol) {
                return __icv_illegal(i, il, o, ol, cd, position);
            }) == -1)
            goto fail;
        continue;

    incomplete:
        if (!(beh & BHV_SUBST_INVALID)) {
            errno = EINVAL;
            goto fail;
        }
        if (call([&](unsigned char** i, uint64_t*, unsigned char** o, uint64_t* ol) {
                return __icv_invalid(i, o, ol, cd);
            }) == -1)
            goto fail;
        ip = end;  // the cut character is consumed with the rest of the input
        continue;
    }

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
