// One member of the family: its input's converter over its output, compiled once per member
// with MZK_INPUT (the input's namespace), MZK_INPUT_HEADER, MZK_OUTPUT (the output's type)
// and MZK_OUTPUT_HEADER set by mzk_add_member().
#include "member.h"
#include MZK_INPUT_HEADER
#include MZK_OUTPUT_HEADER

extern "C" {

void mzk_member_reset(icv_context* cd) { MZK_OUTPUT::reset(cd); }

uint64_t _icv_iconv(icv_context* cd, unsigned char** inbuf, uint64_t* inleft,
                    unsigned char** outbuf, uint64_t* outleft) {
    return mzk::MZK_INPUT::convert<MZK_OUTPUT>(cd, inbuf, inleft, outbuf, outleft);
}
}
