// The Shift_JIS-2004 encoder, one for every member that writes Shift_JIS-2004, over the
// member's Unicode input (In: readers.h): what belongs to Shift_JIS-2004 in the steps of
// encode_steps.h and the tight loops of encode_runs.h. Code set 0 is ASCII, as it is in
// the family's EUC-JIS-2004, so 0x5C and 0x7E are U+005C and U+007E.
#ifndef MZK_SHIFT_JIS_2004_ENCODER_H
#define MZK_SHIFT_JIS_2004_ENCODER_H

#include <errno.h>
#include <string.h>

#include "encode_runs.h"
#include "encode_steps.h"
#include "icv.h"
#include "layout.h"
#include "readers.h"
#include "x0213_encode.h"

namespace mzk {
namespace shift_jis_2004 {

using jisx0213::reset_encoder;

// The short codes of Shift_JIS-2004, for the tight loops of encode_runs.h: every code but a
// C1 control's (which Shift_JIS-2004 lacks) is one or two bytes.
struct SjisCodes {
    static constexpr const unsigned char (*kShort)[2] = _mzk_x0213_sjis2_from_bmp;
    static constexpr bool kSingles = true;
    // The codes of U+3041 and U+30A1, which begin rows 4 and 5 (hiragana, katakana).
    static constexpr unsigned char kHiragana[2] = {0x82, 0x9F}, kKatakana[2] = {0x83, 0x40};
    static unsigned put_short(unsigned char* op, uint16_t e) {
        if (e == MZK_NO_CODE || jisx0213::begins_pair(e)) return 0;
        return bytes_of(e, op);
    }
};

// What Shift_JIS-2004 is to the steps of encode_steps.h.
struct Sjis : jisx0213::StatelessRuns<SjisCodes> {
    static int put(icv_context*, uint16_t entry, unsigned char*& op, const unsigned char* oend) {
        unsigned char b[2];
        const unsigned n = bytes_of(entry, b);
        if (n == 0) return 0;
        if (static_cast<uint64_t>(oend - op) < n) {
            errno = E2BIG;
            return -1;
        }
        memcpy(op, b, n);
        op += n;
        return 1;
    }
};

template <class In>
uint64_t encode(icv_context* cd, unsigned char** inbuf, uint64_t* inleft, unsigned char** outbuf,
                uint64_t* outleft) {
    return jisx0213::encode_or_reset<In, Sjis>(cd, inbuf, inleft, outbuf, outleft);
}

}  // namespace shift_jis_2004
}  // namespace mzk

#endif
