// What the outputs made of code units (UCS-2, UTF-16, UTF-32) share: the replacement
// character over the output's unit writer, and the output policy of the Unicode forms.
#ifndef MZK_UNIT_WRITERS_H
#define MZK_UNIT_WRITERS_H

#include "fixed_units.h"
#include "hex_text.h"
#include "icv.h"

namespace mzk {

// The replacement, or the non-identical policy when the replacement is itself a character
// without an identical value in the output (U+FFFD, or above U+FFFF where the output cannot
// hold it).
template <UnitWriter Write, bool Wide>
int64_t replace_invalid_units(unsigned char** in, unsigned char** out, uint64_t* outleft,
                              icv_context* cd) {
    unsigned char* wi = *in;
    unsigned char* wo = *out;
    uint64_t wol = *outleft;
    const uint32_t r = cd->replacement;
    const bool nonid = r == 0xFFFD || (Wide ? r > 0x10FFFF : r > 0xFFFF);
    int64_t rc;
    if ((cd->behavior & BHV_MASK_NONID) && nonid)
        rc = __icv_non_identical(&wi, &wo, &wol, cd, 1);
    else
        rc = Write(r, &wo, &wol, cd);
    if (rc == -1) return -1;
    *out = wo;
    *outleft = wol;
    return 0;
}

// The output policy that the decoders take (see ucs2.h) for UTF-16 and UTF-32: every
// code point is identical; the byte order is the context's little_endian, set by reset.
template <unsigned W, bool LE, UnitWriter Write>
struct UnicodeUnits : FixedUnits<W, LE> {
    static constexpr bool kWide = true;
    static void reset(icv_context* cd) {
        cd->little_endian = LE ? 1 : 0;
        cd->bom_done = 1;
        cd->replacement = 0xFFFD;
    }
    static int64_t write(uint32_t v, unsigned char** out, uint64_t* outleft, icv_context* cd) {
        return Write(v, out, outleft, cd);
    }
    static bool stores_in_place(const icv_context* cd) {
        return cd->bom_done != 0 && (cd->little_endian == 1) == LE;
    }
    static uint32_t clamp(uint32_t v) { return v > 0x10FFFF ? 0xFFFD : v; }
};

}  // namespace mzk

#endif
