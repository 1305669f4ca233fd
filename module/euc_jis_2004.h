// Functions local to the EUC-JIS-2004 to UCS-2BE module, reachable by tests through the
// internal library but not exported by the shared object.
#ifndef MZK_EUC_JIS_2004_H
#define MZK_EUC_JIS_2004_H

#include "icv.h"

extern "C" {

// Puts the UCS-2 output settings back to their open values.
void _icv_reset_unicode(icv_context* cd);

// Writes one UCS-2 unit (with a byte-order mark first when one is due); 2 or 4 bytes
// written, or -1 with E2BIG and nothing committed.
int64_t write_unicode(uint32_t value, unsigned char** out, uint64_t* outleft, icv_context* cd);
}

#endif
