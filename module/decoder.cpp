// The conversion entry point: EUC-JIS-2004 in, UCS-2 out, one character at a time as far
// as the caller can tell. Runs of ASCII are widened in blocks, but the caller's cursors,
// output, count and errno at every return are those of the character-by-character loop.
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

// Widens ASCII bytes to big-endian units while both input and room last. Only used when
// no byte-order mark is due, the output is big-endian and no hex text is to be restored.
inline void ascii_run(unsigned char*& ip, uint64_t& il, unsigned char*& op, uint64_t& ol) {
#if MZK_USE_SSE2
    const __m128i zero = _mm_setzero_si128();
    while (il >= 16 && ol >= 32) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ip));
        if (_mm_movemask_epi8(x) != 0) break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(op), _mm_unpacklo_epi8(zero, x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(op + 16), _mm_unpackhi_epi8(zero, x));
        ip += 16;
        il -= 16;
        op += 32;
        ol -= 32;
    }
#else
    while (il >= 8 && ol >= 16) {
        uint64_t x;
        memcpy(&x, ip, 8);
        if (x & 0x8080808080808080ull) break;
        for (int i = 0; i < 8; ++i) {
            op[2 * i] = 0;
            op[2 * i + 1] = ip[i];
        }
        ip += 8;
        il -= 8;
        op += 16;
        ol -= 16;
    }
#endif
    while (il != 0 && ol >= 2 && *ip < 0x80) {
        op[0] = 0;
        op[1] = *ip++;
        op += 2;
        ol -= 2;
        --il;
    }
}

// Plain: the context writes big-endian with no mark due, so a unit is two bytes in place;
// otherwise every unit goes through write_unicode.
template <bool Plain>
uint64_t decode(icv_context* cd, unsigned char** inbuf, uint64_t* inleft, unsigned char** outbuf,
                uint64_t* outleft) {
    unsigned char* ip = *inbuf;
    uint64_t il = *inleft;
    unsigned char* op = *outbuf;
    uint64_t ol = *outleft;
    // Nothing inside one call can change the behaviour word, so it is read once.
    const uint32_t beh = cd->behavior;
    const bool nonid_policy = (beh & BHV_MASK_NONID) != 0;
    const bool unhex = (beh & BHV_MASK_UNHEX) != 0;

    // The start of the character in hand: where the caller's cursors stand on failure.
    unsigned char* s_ip = ip;
    uint64_t s_il = il;
    unsigned char* s_op = op;
    uint64_t s_ol = ol;
    int position = 0;  // bytes of the character read when one of them is found illegal

    auto unit = [&](uint32_t v) -> bool {
        if (Plain) {
            if (ol < 2) {
                errno = E2BIG;
                return false;
            }
            if (v > 0xFFFF) v = 0xFFFD;
            op[0] = static_cast<unsigned char>(v >> 8);
            op[1] = static_cast<unsigned char>(v);
            op += 2;
            ol -= 2;
            if (v == 0xFFFD) ++cd->nonid_count;
            return true;
        }
        return write_unicode(v, &op, &ol, cd) != -1;
    };
    // Writes the value of a character of len bytes, or hands it to the non-identical policy.
    auto emit = [&](uint32_t v, int32_t len) -> bool {
        if (nonid_policy && (v == 0xFFFD || v > 0xFFFF)) {
            unsigned char* t_ip = ip;
            unsigned char* t_op = op;
            uint64_t t_ol = ol;
            if (__icv_non_identical(&t_ip, &t_op, &t_ol, cd, len) == -1) return false;
            op = t_op;
            ol = t_ol;
            return true;
        }
        return unit(v);
    };
    auto plane_value = [&](uint32_t v, uint32_t key, int32_t len) -> bool {
        if (is_high_surrogate(v)) {
            const uint32_t cp = _mzk_lookup_x0213_nonbmp(key, v);
            return emit(cp != 0 ? cp : 0xFFFD, len);  // a miss is an unmapped code
        }
        return emit(v, len);
    };

    while (il != 0) {
        if (Plain && !unhex && *ip < 0x80) {
            ascii_run(ip, il, op, ol);
            if (il == 0) break;
        }
        s_ip = ip;
        s_il = il;
        s_op = op;
        s_ol = ol;
        const unsigned c = *ip++;
        --il;

        if (c < 0x80) {
            if (unhex && s_il >= 6 && (c == 'I' || c == 'N')) {
                unsigned char* t_ip = ip;
                uint64_t t_il = il;
                unsigned char* t_op = op;
                uint64_t t_ol = ol;
                const int64_t r = __restore_hex_ascii(&t_ip, &t_il, &t_op, &t_ol, cd);
                if (r == -1) goto fail;
                if (r == 1) {
                    ip = t_ip;
                    il = t_il;
                    op = t_op;
                    ol = t_ol;
                    continue;
                }
            }
            if (!emit(_mzk_tbl_jisx0201roman_to_ucs2[c], 1)) goto fail;
        } else if (c >= 0xA1 && c <= 0xFE) {
            if (il == 0) goto incomplete;
            const unsigned c2 = *ip++;
            --il;
            if (!in_trail_range(c2)) {
                position = 2;
                goto illegal;
            }
            const uint32_t v = _mzk_tbl_jisx0208_to_ucs2[(c - 0xA1) * 94 + (c2 - 0xA1)];
            const uint32_t key = (c << 8) | c2;
            if (v == MZK_PAIR) {
                uint32_t second = 0;
                const uint32_t first = _mzk_lookup_x0213_compose(key, &second);
                if (first == 0) {
                    if (!emit(0xFFFD, 2)) goto fail;  // a miss is an unmapped code
                } else if (!emit(first, 2) || !emit(second, 2)) {
                    goto fail;
                }
            } else if (!plane_value(v, key, 2)) {
                goto fail;
            }
        } else if (c == 0x8E) {
            if (il == 0) goto incomplete;
            const unsigned c2 = *ip++;
            --il;
            if (c2 - 0xA1u > 0xDFu - 0xA1u) {
                position = 2;
                goto illegal;
            }
            if (!emit(_mzk_tbl_jisx0201kana_to_ucs2[c2 - 0xA1], 2)) goto fail;
        } else if (c == 0x8F) {
            if (il == 0) goto incomplete;
            const unsigned c2 = *ip++;
            --il;
            if (!in_trail_range(c2)) {
                position = 2;
                goto illegal;
            }
            if (il == 0) goto incomplete;
            const unsigned c3 = *ip++;
            --il;
            if (!in_trail_range(c3)) {
                position = 3;
                goto illegal;
            }
            const uint32_t v = _mzk_tbl_jisx0213p2_to_ucs2[(c2 - 0xA1) * 94 + (c3 - 0xA1)];
            if (!plane_value(v, (c2 << 8) | (c3 & 0x7F), 3)) goto fail;
        } else if (c == 0xA0 || c == 0xFF) {
            position = 1;
            goto illegal;
        } else {
            if (!emit(c, 1)) goto fail;  // C1 control, passed through
        }
        continue;

    illegal:
        errno = EILSEQ;
        if (!(beh & BHV_MASK_ILSEQ)) goto fail;
        {
            unsigned char* t_ip = ip;
            uint64_t t_il = il;
            unsigned char* t_op = op;
            uint64_t t_ol = ol;
            if (__icv_illegal(&t_ip, &t_il, &t_op, &t_ol, cd, position) == -1) goto fail;
            ip = t_ip;
            il = t_il;
            op = t_op;
            ol = t_ol;
        }
        continue;

    incomplete:
        if (!(beh & BHV_SUBST_INVALID)) {
            errno = EINVAL;
            goto fail;
        }
        {
            unsigned char* t_ip = ip;
            unsigned char* t_op = op;
            uint64_t t_ol = ol;
            if (__icv_invalid(&t_ip, &t_op, &t_ol, cd) == -1) goto fail;
            op = t_op;
            ol = t_ol;
            il = 0;
        }
        continue;
    }

    *inbuf = ip;
    *inleft = il;
    *outbuf = op;
    *outleft = ol;
    return cd->nonid_count;

fail:
    *inbuf = s_ip;
    *inleft = s_il;
    *outbuf = s_op;
    *outleft = s_ol;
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
