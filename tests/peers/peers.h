// Members of the family and two independent decoders of the same encoding, all seen through
// one outcome type: the C library's iconv and Python's built-in codec that the encoding's row
// names (tests/members/encodings.cpp), each writing the member's output form, every output
// read back as code points.
#ifndef MZK_PEERS_H
#define MZK_PEERS_H

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "member_support.h"

namespace mzk_peers {

using mzk_members::Bytes;
using mzk_members::Encoding;
using mzk_members::Cps;
using mzk_members::Form;
using mzk_members::hex;
using mzk_members::Member;

enum class Stop { none, illegal, incomplete };

// What a decoder made of one input: the code points written, and where and why it stopped
// (at is the input length when it did not stop). Only these three are compared; beside
// them, whether the output was well-formed in its form, and the member's count.
struct Outcome {
    Cps cps;
    Stop stop = Stop::none;
    size_t at = 0;
    bool well_formed = true;
    uint64_t count = 0;
    bool operator==(const Outcome& o) const {
        return cps == o.cps && stop == o.stop && at == o.at;
    }
    bool operator!=(const Outcome& o) const { return !(*this == o); }
};

Outcome ok(Cps cps, size_t at);
Outcome stopped(Cps cps, Stop stop, size_t at);

std::ostream& operator<<(std::ostream& os, const Outcome& o);

enum class Mode { strict, skipping };

// The member on a fresh conversion of the given behaviour word, in one call with ample
// room.
Outcome member_decode(const Member& m, const Bytes& in, uint32_t behavior);

// The form the peers write when compared with a member of the given form: the same, but
// UTF-16BE for UCS-2BE, which cannot hold every character that they decode.
Form peer_form(Form member_form);

// Each peer decodes a batch of inputs, each on its own as if it were a whole text, and
// writes the form (not UCS-2BE). strict: stop at the first illegal or incomplete
// character; skipping: pass over illegal bytes (the C library's //IGNORE, Python's
// "ignore").
std::vector<Outcome> clib_decode(const Encoding& enc, const std::vector<Bytes>& ins, Mode mode,
                                 Form form);
std::vector<Outcome> python_decode(const Encoding& enc, const std::vector<Bytes>& ins, Mode mode,
                                   Form form);

}  // namespace mzk_peers

#endif
