// The EUC-JIS-2004 encoder, one for every member that writes EUC-JIS-2004, over the
// member's Unicode input (In: readers.h): what belongs to EUC-JIS-2004 in the steps of
// encode_steps.h and the tight loops of encode_runs.h.
#ifndef MZK_EUC_JIS_2004_ENCODER_H
#define MZK_EUC_JIS_2004_ENCODER_H

#include <errno.h>
#include <string.h>

#include "encode_runs.h"
#include "encode_steps.h"
#include "icv.h"
#include "readers.h"
#include "x0213_encode.h"

namespace mzk {
namespace euc_jis_2004 {

using jisx0213::reset_encoder;

// The code of entry at op, or false (E2BIG) with nothing written.
inline bool put_code(uint16_t entry, unsigned char*& op, const unsigned char* oend) {
    unsigned char b[3];
    const unsigned n = jisx0213::euc_bytes(entry, b);
    if (static_cast<uint64_t>(oend - op) < n) {
        errno = E2BIG;
        return false;
    }
    memcpy(op, b, n);
    op += n;
    return true;
}

// The short codes of EUC-JIS-2004, for the tight loops of encode_runs.h.
struct EucCodes : jisx0213::EucShortCodes {
    // Stores the code entry e if it is one or two bytes: the length, or 0 (nothing stored)
    // for a plane-2 code, a pair base or a value without a code, which the general step takes.
    static unsigned put_short(unsigned char* op, uint16_t e) {
        if ((e >> 8) == 0) {
            op[0] = static_cast<unsigned char>(e);
            return 1;
        }
        if (!jisx0213::two_byte_code(e)) return 0;
        op[0] = static_cast<unsigned char>(e >> 8);
        op[1] = static_cast<unsigned char>(e);
        return 2;
    }
};

// What EUC-JIS-2004 is to the steps of encode_steps.h.
struct Euc : jisx0213::StatelessRuns<EucCodes> {
    static int put(icv_context*, uint16_t entry, unsigned char*& op, const unsigned char* oend) {
        return put_code(entry, op, oend) ? 1 : -1;
    }
};

template <class In>
uint64_t encode(icv_context* cd, unsigned char** inbuf, uint64_t* inleft, unsigned char** outbuf,
                uint64_t* outleft) {
    return jisx0213::encode_or_reset<In, Euc>(cd, inbuf, inleft, outbuf, outleft);
}

}  // namespace euc_jis_2004
}  // namespace mzk

#endif
