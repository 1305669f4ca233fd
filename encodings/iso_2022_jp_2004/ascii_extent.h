// The bytes that stand for themselves in ESC ( B both ways: below 0x80, but ESC, which
// begins an escape sequence.
#ifndef MZK_ISO_2022_JP_2004_ASCII_EXTENT_H
#define MZK_ISO_2022_JP_2004_ASCII_EXTENT_H

#include "fixed_units.h"  // MZK_USE_SSE2
#include "sets.h"

namespace mzk {
namespace iso_2022_jp_2004 {

// The end of the run of such bytes that starts at p, no further than limit (with SSE2 where
// the build has it and Simd).
template <bool Simd = true>
inline const unsigned char* ascii_extent(const unsigned char* p, const unsigned char* limit) {
#if MZK_USE_SSE2
    const __m128i esc = _mm_set1_epi8(static_cast<char>(kEsc));
    while (Simd && limit - p >= 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(x)) |
                           static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, esc)));
        if (m != 0) return p + __builtin_ctz(m);
        p += 16;
    }
#endif
    while (p != limit && *p < 0x80 && *p != kEsc) ++p;
    return p;
}

}  // namespace iso_2022_jp_2004
}  // namespace mzk

#endif
