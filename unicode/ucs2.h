// UCS-2 output: big-endian by default, no byte-order mark; a value above U+FFFF cannot be
// held and is written as U+FFFD, counted. The output of EUC-JIS-2004_TO_UCS-2BE.
#ifndef MZK_OUTPUT_UCS2_H
#define MZK_OUTPUT_UCS2_H

#include "fixed_units.h"
#include "icv.h"

extern "C" {

// Puts the UCS-2 output settings back to their open values.
void _icv_reset_unicode(icv_context* cd);

// Writes one UCS-2 unit (with a byte-order mark first when one is due); 2 or 4 bytes
// written, or -1 with E2BIG and nothing committed.
int64_t write_unicode(uint32_t value, unsigned char** out, uint64_t* outleft, icv_context* cd);
}

namespace mzk {

struct Ucs2Out : FixedUnits<2, false> {
    static constexpr bool kWide = false;
    static void reset(icv_context* cd) { _icv_reset_unicode(cd); }
    static int64_t write(uint32_t v, unsigned char** out, uint64_t* outleft, icv_context* cd) {
        return write_unicode(v, out, outleft, cd);
    }
    // Big-endian with no mark due: a unit is two bytes in place.
    static bool stores_in_place(const icv_context* cd) {
        return cd->bom_done != 0 && cd->little_endian != 1;
    }
    static uint32_t clamp(uint32_t v) { return v > 0xFFFF ? 0xFFFD : v; }
    static unsigned size(uint32_t) { return 2; }
    static void put(unsigned char* op, uint32_t v) { put_unit(op, v); }
};

}  // namespace mzk

#endif
