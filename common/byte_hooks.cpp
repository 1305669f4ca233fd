// The hooks of a member whose output is bytes: they lead to the byte writers.
#include "hex_text.h"
#include "icv.h"

extern "C" int64_t __replace_hex(int32_t byte, unsigned char** in, unsigned char** out,
                                 uint64_t* outleft, icv_context* cd, int32_t mode) {
    return __replace_hex_ascii(byte, in, out, outleft, cd, mode);
}

extern "C" int64_t __replace_invalid(unsigned char** /*in*/, unsigned char** out,
                                     uint64_t* outleft, icv_context* cd) {
    return mzk::replace_invalid_bytes(out, outleft, cd);
}
