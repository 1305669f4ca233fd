// UTF-16 output: the unit writer, the member's hooks for the shared policy code and the
// UTF-16 replacement writers.
#include <errno.h>

#include "unit_writers.h"
#include "utf16.h"

extern "C" {

// Builds UTF-16 output in a small array of units, then stores them in the context's byte order.
// The hex-text and replacement functions pass this writer to shared templates, so their characters
// get the same byte order, mark handling and counting. Position, room and bom_done change only
// once the whole sequence is known to fit.
int64_t write_utf16(uint32_t value, unsigned char** out, uint64_t* outleft, icv_context* cd) {
    const bool le = cd->little_endian == 1;
    const bool mark = cd->bom_done == 0;
    if (value > 0x10FFFF) value = 0xFFFD;
    uint32_t units[3];
    unsigned n = 0;
    if (mark) units[n++] = 0xFEFF;
    if (value > 0xFFFF) {
        // U+1F600 less 0x10000 is 0xF600: the top ten bits, 0x3D, give D83D and the low ten,
        // 0x200, give DE00.
        units[n++] = 0xD800 + ((value - 0x10000) >> 10);
        units[n++] = 0xDC00 + ((value - 0x10000) & 0x3FF);
    } else {
        units[n++] = value;
    }
    // The whole sequence must fit, up to 6 bytes for a mark and a pair, so a pair is never split.
    if (*outleft < 2 * n) {
        errno = E2BIG;
        return -1;
    }
    unsigned char* wo = *out;
    for (unsigned i = 0; i < n; ++i) {
        wo[2 * i] = static_cast<unsigned char>(le ? units[i] : units[i] >> 8);
        wo[2 * i + 1] = static_cast<unsigned char>(le ? units[i] >> 8 : units[i]);
    }
    *out = wo + 2 * n;
    *outleft -= 2 * n;
    if (mark) cd->bom_done = 1;
    if (value == 0xFFFD) ++cd->nonid_count;
    return 2 * n;
}

int64_t __replace_hex(int32_t byte, unsigned char** in, unsigned char** out, uint64_t* outleft,
                      icv_context* cd, int32_t mode) {
    // The mask undoes sign extension: -127 becomes 0x81.
    return __replace_hex_utf16(byte & 0xFF, in, out, outleft, cd, mode);
}

int64_t __replace_invalid(unsigned char** in, unsigned char** out, uint64_t* outleft,
                          icv_context* cd) {
    return __replace_invalid_utf16(in, out, outleft, cd);
}

int64_t __replace_hex_utf16(int32_t byte, unsigned char** in, unsigned char** out,
                            uint64_t* outleft, icv_context* cd, int32_t mode) {
    return mzk::replace_hex_text<write_utf16>(byte, in, out, outleft, cd, mode);
}

int64_t __replace_invalid_utf16(unsigned char** in, unsigned char** out, uint64_t* outleft,
                                icv_context* cd) {
    return mzk::replace_invalid_units<write_utf16, true>(in, out, outleft, cd);
}
}
