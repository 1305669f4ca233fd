// What the fast runs of the family's decoders share: how far ahead of a run a block may be
// stored, and the run of ASCII bytes, each its own unit, into any Unicode form.
#ifndef MZK_DECODE_RUNS_H
#define MZK_DECODE_RUNS_H

#include <stdint.h>
#include <string.h>

#include "fixed_units.h"  // MZK_USE_SSE2

namespace mzk {

// The fast runs below may store a whole block when only the first few characters of it
// belong to the run ("ahead"), but only where the bytes past the run are sure to be
// written again before the call can succeed: with no policy bit set every character that
// converts writes at least one unit, and in the encodings whose runs store ahead a
// character is at most three bytes, and at most two where it writes a single byte of
// UTF-8; so at least kAheadInput more input bytes ahead mean more output than any block
// sticks out (16 units). A call that fails may leave anything past its output pointer.
constexpr int64_t kAheadInput = 48;

// Copies or widens ASCII bytes while both input and room last; stops before the first
// byte of 0x80 or above. Only where an ASCII byte is exactly its unit (no mark due, the
// output's own byte order, no hex text to restore). Never writes past oend. With SSE2
// where the build has it and Simd.
template <class Out, bool Simd = true>
inline void ascii_run(const unsigned char*& ip, const unsigned char* end, unsigned char*& op,
                      const unsigned char* oend, bool ahead) {
    constexpr unsigned W = Out::kUnit;
#if MZK_USE_SSE2
    if constexpr (Simd) {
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
    } else
#endif
    {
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
    }
    while (ip != end && oend - op >= W && *ip < 0x80) {
        Out::put(op, *ip);
        ++ip;
        op += W;
    }
}

}  // namespace mzk

#endif
