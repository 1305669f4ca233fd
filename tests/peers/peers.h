// The module and two independent EUC-JIS-2004 decoders, all seen through one outcome type:
// the C library's iconv (EUC-JISX0213 to UCS-4BE) and Python's built-in euc_jis_2004 codec.
#ifndef MZK_PEERS_H
#define MZK_PEERS_H

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "conv.h"

namespace mzk_peers {

using Bytes = std::vector<unsigned char>;
using Cps = std::vector<uint32_t>;

enum class Stop { none, illegal, incomplete };

// What a decoder made of one input: the code points written, and where and why it stopped
// (at is the input length when it did not stop).
struct Outcome {
    Cps cps;
    Stop stop = Stop::none;
    size_t at = 0;
    bool operator==(const Outcome& o) const {
        return cps == o.cps && stop == o.stop && at == o.at;
    }
    bool operator!=(const Outcome& o) const { return !(*this == o); }
};

Outcome ok(Cps cps, size_t at);
Outcome stopped(Cps cps, Stop stop, size_t at);

std::ostream& operator<<(std::ostream& os, const Outcome& o);
using mzk_test::hex;

enum class Mode { strict, skipping };

// The module on a fresh context of the given behaviour word, in one call with ample room.
Outcome module_decode(const Bytes& in, uint32_t behavior);

// Each peer decodes a batch of inputs, each on its own as if it were a whole text.
// strict: stop at the first illegal or incomplete character; skipping: pass over illegal
// bytes (the C library's //IGNORE, Python's "ignore").
std::vector<Outcome> clib_decode(const std::vector<Bytes>& ins, Mode mode);
std::vector<Outcome> python_decode(const std::vector<Bytes>& ins, Mode mode);

}  // namespace mzk_peers

#endif
