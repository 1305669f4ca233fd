// UTF-32 output, big- or little-endian by the context's little_endian, no byte-order mark
// unless bom_done is 0: every code point is one 4-byte unit, identical.
#ifndef MZK_OUTPUT_UTF32_H
#define MZK_OUTPUT_UTF32_H

#include "icv.h"
#include "unit_writers.h"

extern "C" {

// One code point as one unit (a mark first when one is due); U+FFFD
// is counted; a value above U+10FFFF is written as U+FFFD. Bytes written, or -1 (E2BIG).
int64_t write_utf32(uint32_t value, unsigned char** out, uint64_t* outleft, icv_context* cd);

// The hex text and replacement writers of UTF-32 output.
MZK_EXPORT int64_t __replace_hex_ucs4(int32_t byte, unsigned char** in, unsigned char** out,
                                       uint64_t* outleft, icv_context* cd, int32_t mode);
MZK_EXPORT int64_t __replace_invalid_ucs4(unsigned char** in, unsigned char** out,
                                           uint64_t* outleft, icv_context* cd);
}

namespace mzk {

template <bool LE>
struct Utf32Out : UnicodeUnits<4, LE, write_utf32> {
    static unsigned size(uint32_t) { return 4; }
    static void put(unsigned char* op, uint32_t v) { FixedUnits<4, LE>::put_unit(op, v); }
};

}  // namespace mzk

#endif
