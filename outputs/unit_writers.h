// Hex text and replacement character for outputs made of code units (UCS-2, UTF-16,
// UTF-32): one implementation over the output's unit writer.
#ifndef MZK_UNIT_WRITERS_H
#define MZK_UNIT_WRITERS_H

#include "hex_text.h"
#include "icv.h"

namespace mzk {

using UnitWriter = int64_t (*)(uint32_t value, unsigned char** out, uint64_t* outleft,
                               icv_context* cd);

// Six units, after the designation's texts when the context keeps a history; all or none.
template <UnitWriter Write>
int64_t replace_hex_units(int32_t byte, unsigned char** in, unsigned char** out,
                          uint64_t* outleft, icv_context* cd, int32_t mode) {
    unsigned char* wi = *in;
    unsigned char* wo = *out;
    uint64_t wol = *outleft;
    const unsigned b = static_cast<unsigned>(byte) & 0xFF;
    if (cd->esc_history != nullptr && !(mode & HEX_CONT)) {
        if (__next_of_esc_seq(&wi, &wo, &wol, cd, mode) == -1) return -1;
    }
    const bool ni = (mode & ~HEX_CONT) != 0;
    const uint32_t text[6] = {ni ? 0x4Eu : 0x49u, ni ? 0x49u : 0x4Cu, '-', '-',
                              hex_digit(b >> 4), hex_digit(b & 0xF)};
    for (uint32_t unit : text)
        if (Write(unit, &wo, &wol, cd) == -1) return -1;
    *out = wo;
    *outleft = wol;
    return 0;
}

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

}  // namespace mzk

#endif
