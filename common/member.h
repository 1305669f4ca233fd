// What each member of the family defines for the shared entry points (entry.cpp): its
// output reset, and _icv_iconv itself. Local to the member, never exported.
#ifndef MZK_MEMBER_H
#define MZK_MEMBER_H

#include "icv.h"

extern "C" {

// Puts the member's output settings back to their open values (byte order, mark,
// replacement); applied by the opens after allocation and by a reset call.
void mzk_member_reset(icv_context* cd);
}

#endif
