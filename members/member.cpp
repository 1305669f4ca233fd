// One member of the family: one converter of common/'s entry points, compiled once per
// member with the macros that mzk_add_member() sets: the headers of the encoding's
// converter and of the Unicode form, the converter itself (MZK_CONVERT) and the member's
// output reset (MZK_RESET).
#include "member.h"
#include MZK_CONVERTER_HEADER
#include MZK_FORM_HEADER

extern "C" {

void mzk_member_reset(icv_context* cd) { MZK_RESET(cd); }

uint64_t _icv_iconv(icv_context* cd, unsigned char** inbuf, uint64_t* inleft,
                    unsigned char** outbuf, uint64_t* outleft) {
    return MZK_CONVERT(cd, inbuf, inleft, outbuf, outleft);
}
}
