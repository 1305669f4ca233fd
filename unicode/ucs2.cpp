// UCS-2 output: the unit writer, the module's hooks for the shared policy code and the
// UCS-2 replacement writers.
#include <errno.h>

#include "ucs2.h"
#include "unit_writers.h"

extern "C" {

// Writes UCS-2 units and hands that writer to the shared hex-text and replacement templates. The
// generic hooks forward to the utf32-named functions, which are instantiated with write_unicode
// and so emit two-byte units here. Byte order and the pending mark live in the context; after this
// reset no mark is due until bom_done is cleared.
void _icv_reset_unicode(icv_context* cd) {
    cd->little_endian = 0;
    cd->bom_done = 1;
    cd->replacement = 0xFFFD;
}

int64_t write_unicode(uint32_t value, unsigned char** out, uint64_t* outleft, icv_context* cd) {
    unsigned char* wo = *out;
    uint64_t wol = *outleft;
    const bool le = cd->little_endian == 1;
    const bool mark = cd->bom_done == 0;
    if (value > 0xFFFF) value = 0xFFFD;
    // Mark and unit lie side by side, so starting at index 2 skips the mark: U+3042 big-endian
    // gives FE FF 30 42.
    const unsigned char bytes[4] = {
        static_cast<unsigned char>(le ? 0xFF : 0xFE), static_cast<unsigned char>(le ? 0xFE : 0xFF),
        static_cast<unsigned char>(le ? value : value >> 8),
        static_cast<unsigned char>(le ? value >> 8 : value)};
    for (int i = mark ? 0 : 2; i < 4; ++i) {
        // Room is checked per byte on local copies. With 3 bytes left and a mark due, three bytes
        // reach the buffer, yet the caller's pointers and bom_done stay unchanged.
        if (wol == 0) {
            errno = E2BIG;
            return -1;
        }
        *wo++ = bytes[i];
        --wol;
    }
    *out = wo;
    *outleft = wol;
    if (mark) cd->bom_done = 1;
    if (value == 0xFFFD) ++cd->nonid_count;
    return mark ? 4 : 2;
}

int64_t __replace_hex(int32_t byte, unsigned char** in, unsigned char** out, uint64_t* outleft,
                      icv_context* cd, int32_t mode) {
    return __replace_hex_utf32(byte & 0xFF, in, out, outleft, cd, mode);
}

int64_t __replace_invalid(unsigned char** in, unsigned char** out, uint64_t* outleft,
                          icv_context* cd) {
    return __replace_invalid_utf32(in, out, outleft, cd);
}

int64_t __replace_hex_utf32(int32_t byte, unsigned char** in, unsigned char** out,
                            uint64_t* outleft, icv_context* cd, int32_t mode) {
    return mzk::replace_hex_text<write_unicode>(byte, in, out, outleft, cd, mode);
}

int64_t __replace_invalid_utf32(unsigned char** in, unsigned char** out, uint64_t* outleft,
                                icv_context* cd) {
    return mzk::replace_invalid_units<write_unicode, false>(in, out, outleft, cd);
}
}
