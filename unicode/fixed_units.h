// Stores of outputs made of code units of one width (UCS-2 and UTF-16: 2 bytes, UTF-32: 4)
// in one byte order: what a decoder's fast runs write, one unit or a block of them at once.
#ifndef MZK_FIXED_UNITS_H
#define MZK_FIXED_UNITS_H

#include <stdint.h>
#include <string.h>

#if defined(__SSE2__) && !defined(MZK_PORTABLE)
#include <emmintrin.h>
#define MZK_USE_SSE2 1
#endif

namespace mzk {

constexpr bool host_le() {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return true;
#else
    return false;
#endif
}

template <unsigned W, bool LE>
struct FixedUnits {
    static constexpr unsigned kUnit = W;
    static constexpr bool kLittleEndian = LE;
    // Whether a unit's bytes are as the host stores the value (put_unit stores it in one go).
    static constexpr bool kHostOrder = host_le() == LE;

    // One unit of value v (at most 16 bits for W = 2).
    static void put_unit(unsigned char* op, uint32_t v) {
        if (W == 2) {
            const uint16_t u = static_cast<uint16_t>(host_le() == LE ? v : __builtin_bswap16(v));
            memcpy(op, &u, 2);
        } else {
            const uint32_t u = host_le() == LE ? v : __builtin_bswap32(v);
            memcpy(op, &u, 4);
        }
    }

#if MZK_USE_SSE2
    // The 16 bytes of x (ASCII, each its own value) as 16 units: 16 * W bytes.
    static void widen16(unsigned char* op, __m128i x) {
        widen8(op, x);
        widen8(op + 8 * W, _mm_srli_si128(x, 8));
    }
    // The low 8 bytes of x as 8 units: 8 * W bytes.
    static void widen8(unsigned char* op, __m128i x) {
        const __m128i zero = _mm_setzero_si128();
        // Bytes with a zero byte on the side that the byte order puts first.
        const __m128i u = LE ? _mm_unpacklo_epi8(x, zero) : _mm_unpacklo_epi8(zero, x);
        if (W == 2) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(op), u);
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(op),
                             LE ? _mm_unpacklo_epi16(u, zero) : _mm_unpacklo_epi16(zero, u));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(op + 16),
                             LE ? _mm_unpackhi_epi16(u, zero) : _mm_unpackhi_epi16(zero, u));
        }
    }
    // Eight 16-bit values as 8 units: 8 * W bytes.
    static void store8(unsigned char* op, __m128i v) {
        if (W == 2) {
            if (!LE) v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(op), v);
        } else {
            const __m128i zero = _mm_setzero_si128();
            if (!LE) v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
            const __m128i lo = LE ? _mm_unpacklo_epi16(v, zero) : _mm_unpacklo_epi16(zero, v);
            const __m128i hi = LE ? _mm_unpackhi_epi16(v, zero) : _mm_unpackhi_epi16(zero, v);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(op), lo);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(op + 16), hi);
        }
    }
#endif

};

}  // namespace mzk

#endif
