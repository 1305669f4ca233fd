// libFuzzer target for _icv_iconv of every encoder of the family, each loaded from its own
// shared object. The input names the member (contract.h); its next bytes choose the
// behaviour word, the output room of each call and a split point; the rest is the member's
// Unicode input. Every call keeps the contract of the conversion entry point:
//  - consumed plus left equals given, written plus left equals the room; a failure is
//    EILSEQ, EINVAL or E2BIG;
//  - converting with little room, calling again after every E2BIG (the reset call that
//    writes a held base too), gives the output of one call with ample room;
//  - input split anywhere, the first part marked as followed by more input and its
//    unconsumed tail carried over, gives the same output and count;
//  - the output reads back through the family's decoder of the encoding without a fault,
//    and ends where that decoder began (no set left designated), whenever the word restores
//    no raw byte.
#include <errno.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "contract.h"
#include "icv.h"
#include "mzk_host.h"
#include "member_support.h"
#include "mzk_member_table.h"
#include "stream_checks.h"

namespace {

struct Encoder {
    std::string name;
    mzk::Module module;
    const mzk_members::Encoding* encoding;
    const mzk::Module* decoder;  // the encoding's UTF-32LE decoder, if built, to read back
};

const std::vector<Encoder>& encoders() {
    static const std::vector<Encoder> all = [] {
        std::vector<Encoder> v;
        for (const auto& e : mzk_members::kMemberTable) {
            if (mzk_members::decodes(e)) continue;
            const mzk_members::Encoding& enc = mzk_members::encoding_of(e);
            const mzk::Module* back = nullptr;
            for (const mzk_members::Member& d : mzk_members::decoders())
                if (d.encoding == &enc && d.form == mzk_members::Form::utf32le) back = &d.module;
            v.push_back({e.name, mzk::Module::load(e.path), &enc, back});
        }
        REQUIRE(!v.empty());
        return v;
    }();
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Encoder* named =
        named_target(encoders(), [](const Encoder& e) { return e.name; }, data, size);
    if (!named) return kNotOurs;
    if (size < 3) return 0;
    const Encoder& enc = *named;
    const Case c = case_of(data, size);
    const mzk::EntryPoints& e = enc.module.entry();
    const uint64_t most = enc.encoding->encoder_most;

    const Whole whole = ample(e, c, most);
    check_little_room(enc.name, e, c, whole, most);
    check_split(enc.name, e, c, whole, most);

    // The output reads back in its encoding, and the reset call has ended the text where
    // a decoder begins.
    if (!(c.word & BHV_MASK_UNHEX) && !whole.step.out.empty() && enc.decoder) {
        mzk::Conversion d(*enc.decoder, 0);
        const unsigned char* ip = whole.step.out.data();
        std::size_t il = whole.step.out.size();
        Bytes out(4 * il + 16);
        unsigned char* op = out.data();
        std::size_t ol = out.size();
        REQUIRE(d.convert(ip, il, op, ol).ok());
        const bool ended = whole.step.result != kFailed || whole.step.err == EINVAL;
        if (ended) REQUIRE(d.context()->shift_state == 0);
    }
    return 0;
}
