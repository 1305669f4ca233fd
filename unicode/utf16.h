// UTF-16 output, big- or little-endian by the context's little_endian, no byte-order mark
// unless bom_done is 0: a code point above U+FFFF is a surrogate pair, identical.
#ifndef MZK_OUTPUT_UTF16_H
#define MZK_OUTPUT_UTF16_H

#include "icv.h"
#include "unit_writers.h"

extern "C" {

// One code point as one unit or a surrogate pair (a mark first when one is due); U+FFFD
// is counted; a value above U+10FFFF is written as U+FFFD. Bytes written, or -1 (E2BIG).
int64_t write_utf16(uint32_t value, unsigned char** out, uint64_t* outleft, icv_context* cd);

// The hex text and replacement writers of UTF-16 output.
MZK_EXPORT int64_t __replace_hex_utf16(int32_t byte, unsigned char** in, unsigned char** out,
                                       uint64_t* outleft, icv_context* cd, int32_t mode);
MZK_EXPORT int64_t __replace_invalid_utf16(unsigned char** in, unsigned char** out,
                                           uint64_t* outleft, icv_context* cd);
}

namespace mzk {

template <bool LE>
struct Utf16Out : UnicodeUnits<2, LE, write_utf16> {
    static unsigned size(uint32_t v) { return v > 0xFFFF ? 4 : 2; }
    static void put(unsigned char* op, uint32_t v) {
        if (v > 0xFFFF) {
            v -= 0x10000;
            FixedUnits<2, LE>::put_unit(op, 0xD800 + (v >> 10));
            FixedUnits<2, LE>::put_unit(op + 2, 0xDC00 + (v & 0x3FF));
        } else {
            FixedUnits<2, LE>::put_unit(op, v);
        }
    }
};

}  // namespace mzk

#endif
