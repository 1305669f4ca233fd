// UTF-8 output: the writer, and the member's hooks, which lead to the family's byte writers.
#include <errno.h>

#include "hex_text.h"
#include "utf8.h"

extern "C" {

int64_t write_utf8(uint32_t value, unsigned char** out, uint64_t* outleft, icv_context* cd) {
    value = mzk::Utf8Out::clamp(value);
    const unsigned n = mzk::Utf8Out::size(value);
    if (*outleft < n) {
        errno = E2BIG;
        return -1;
    }
    mzk::Utf8Out::put(*out, value);
    *out += n;
    *outleft -= n;
    if (value == 0xFFFD) ++cd->nonid_count;
    return n;
}

int64_t __replace_hex(int32_t byte, unsigned char** in, unsigned char** out, uint64_t* outleft,
                      icv_context* cd, int32_t mode) {
    return __replace_hex_ascii(byte & 0xFF, in, out, outleft, cd, mode);
}

int64_t __replace_invalid(unsigned char** in, unsigned char** out, uint64_t* outleft,
                          icv_context* cd) {
    // U+FFFD is itself a character without an identical value: with a non-identical
    // policy set it is dropped or named as hex text, as in every member of the family.
    if ((cd->behavior & BHV_MASK_NONID) && cd->replacement == mzk::kUtf8Replacement)
        return __icv_non_identical(in, out, outleft, cd, 1);
    return mzk::replace_invalid_bytes(out, outleft, cd);
}
}
