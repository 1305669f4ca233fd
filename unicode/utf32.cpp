// UTF-32 output: the unit writer, the member's hooks for the shared policy code and the
// UTF-32 replacement writers.
#include <errno.h>

#include "unit_writers.h"
#include "utf32.h"

extern "C" {

// Writes UTF-32 units and supplies that writer to the shared templates behind the hex-text and
// replacement functions. The generic hooks forward to the ucs4-named functions. All of them take
// byte order and the pending mark from the context, so a mark that is due precedes whichever
// character is written first.
int64_t write_utf32(uint32_t value, unsigned char** out, uint64_t* outleft, icv_context* cd) {
    const bool le = cd->little_endian == 1;
    const bool mark = cd->bom_done == 0;
    if (value > 0x10FFFF) value = 0xFFFD;
    const uint32_t units[2] = {0xFEFF, value};
    const unsigned first = mark ? 0 : 1;
    const uint64_t bytes = 4 * (2 - first);
    if (*outleft < bytes) {
        errno = E2BIG;
        return -1;
    }
    unsigned char* wo = *out;
    for (unsigned i = first; i < 2; ++i, wo += 4) {
        const uint32_t u = units[i];
        // The shift picks the byte for position k: U+1F600 is 00 01 F6 00 big-endian and 00 F6 01
        // 00 little-endian.
        for (unsigned k = 0; k < 4; ++k)
            wo[k] = static_cast<unsigned char>(u >> (le ? 8 * k : 24 - 8 * k));
    }
    *out = wo;
    *outleft -= bytes;
    // Cleared only after the room check, so a call that fails with E2BIG leaves the mark due for
    // the retry.
    if (mark) cd->bom_done = 1;
    if (value == 0xFFFD) ++cd->nonid_count;
    return static_cast<int64_t>(bytes);
}

int64_t __replace_hex(int32_t byte, unsigned char** in, unsigned char** out, uint64_t* outleft,
                      icv_context* cd, int32_t mode) {
    return __replace_hex_ucs4(byte & 0xFF, in, out, outleft, cd, mode);
}

int64_t __replace_invalid(unsigned char** in, unsigned char** out, uint64_t* outleft,
                          icv_context* cd) {
    return __replace_invalid_ucs4(in, out, outleft, cd);
}

int64_t __replace_hex_ucs4(int32_t byte, unsigned char** in, unsigned char** out,
                           uint64_t* outleft, icv_context* cd, int32_t mode) {
    return mzk::replace_hex_text<write_utf32>(byte, in, out, outleft, cd, mode);
}

int64_t __replace_invalid_ucs4(unsigned char** in, unsigned char** out, uint64_t* outleft,
                               icv_context* cd) {
    // With true, a replacement above U+FFFF counts as identical, up to U+10FFFF.
    return mzk::replace_invalid_units<write_utf32, true>(in, out, outleft, cd);
}
}
