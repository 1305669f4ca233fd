// libFuzzer target for _icv_iconv of every member of the family that writes EUC-JIS-2004
// (the encoders), each loaded from its own shared object. The first bytes choose the
// member, the behaviour word, the output room of each call and a split point; the rest is
// the member's Unicode input. Every call keeps the contract of the conversion entry point:
//  - consumed plus left equals given, written plus left equals the room; a failure is
//    EILSEQ, EINVAL or E2BIG;
//  - converting with little room, calling again after every E2BIG (the reset call that
//    writes a held base too), gives the output of one call with ample room;
//  - input split anywhere, the first part marked as followed by more input and its
//    unconsumed tail carried over, gives the same output and count;
//  - the output is EUC-JIS-2004 that the family's decoder reads without a fault, whenever
//    the word restores no raw byte.
#include <errno.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "contract.h"
#include "icv.h"
#include "mzk_host.h"
#include "mzk_member_table.h"
#include "stream_checks.h"

namespace {

struct Encoder {
    std::string name;
    mzk::Module module;
};

const std::vector<Encoder>& encoders() {
    static const std::vector<Encoder> all = [] {
        std::vector<Encoder> v;
        for (const auto& e : mzk_members::kMemberTable)
            if (std::string(e.to) == "EUC-JIS-2004") v.push_back({e.name, mzk::Module::load(e.path)});
        REQUIRE(!v.empty());
        return v;
    }();
    return all;
}

const mzk::Module& decoder() {
    static const mzk::Module m = [] {
        for (const auto& e : mzk_members::kMemberTable)
            if (std::string(e.name) == "EUC-JIS-2004_TO_UTF-32LE") return mzk::Module::load(e.path);
        broken("a decoder to read the output with");
    }();
    return m;
}

// Hex texts of six bytes for each of at most four input bytes of a character, a held base.
constexpr uint64_t kMaxPerChar = 4 * 6 + 3;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const Encoder& enc = encoders()[data[0] % encoders().size()];
    const Case c = case_of(data + 1, size - 1);
    const mzk::EntryPoints& e = enc.module.entry();

    const Whole whole = ample(e, c, kMaxPerChar);
    check_little_room(enc.name, e, c, whole, kMaxPerChar);
    check_split(enc.name, e, c, whole, kMaxPerChar);

    // The output reads back as EUC-JIS-2004.
    if (!(c.word & BHV_MASK_UNHEX) && !whole.step.out.empty()) {
        mzk::Conversion d(decoder(), 0);
        const unsigned char* ip = whole.step.out.data();
        std::size_t il = whole.step.out.size();
        Bytes out(4 * il + 16);
        unsigned char* op = out.data();
        std::size_t ol = out.size();
        REQUIRE(d.convert(ip, il, op, ol).ok());
    }
    return 0;
}
