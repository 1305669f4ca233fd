// The hooks of a member that writes ISO-2022-JP-2004: they lead to the family's ISO-2022-JP
// writers, which read shift_state and never write it. What they write leaves the output in
// another set, and the hooks keep shift_state true to it.
#include "icv.h"
#include "sets.h"

using namespace mzk::iso_2022_jp_2004;

namespace {

// The writers take 0 for a one-byte set in which a hex text and '?' go as they are, and
// designate ESC ( J from any other. JIS X 0201 Roman is such a set too: the letters, digits
// and '-' of a text and '?' are ASCII's there, so no designation is repeated.
uint32_t as_writers_see(uint32_t set) { return set == kRoman ? kAscii : set; }

}  // namespace

extern "C" int64_t __replace_hex(int32_t byte, unsigned char** in, unsigned char** out,
                                 uint64_t* outleft, icv_context* cd, int32_t mode) {
    const uint32_t set = cd->shift_state;
    cd->shift_state = as_writers_see(set);
    // The writer takes any bit of the mode for NI, HEX_CONT too, and has no history step
    // for it to stop: without it a later byte of an illegal unit is IL as the first is.
    const int64_t r = __replace_hex_iso2022jp(byte, in, out, outleft, cd, mode & ~HEX_CONT);
    // After a text the output stands in Roman unless it stood in ASCII.
    cd->shift_state = r == -1 || set == kAscii ? set : static_cast<uint32_t>(kRoman);
    return r;
}

extern "C" int64_t __replace_invalid(unsigned char** /*in*/, unsigned char** out,
                                     uint64_t* outleft, icv_context* cd) {
    const uint32_t set = cd->shift_state;
    const uint32_t value = cd->replacement;
    cd->shift_state = as_writers_see(set);
    const int64_t r = __replace_invalid_iso2022jp(out, outleft, cd);
    // The writer counts before it writes: a replacement that did not fit is no conversion,
    // and the call that retries it counts it.
    if (r == -1) --cd->nonid_count;
    uint32_t after = set;
    if (r != -1 && value < 0x7F && set != kAscii) after = kRoman;  // after ESC ( J
    if (r != -1 && value > 0xFF) after = kJisX0208;                 // after ESC $ B, or in it
    cd->shift_state = after;
    return r;
}
