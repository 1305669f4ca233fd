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

struct Whole {
    Step step;
    uint64_t count;
};

Whole ample(const mzk::EntryPoints& e, uint32_t word, const Bytes& in) {
    icv_context* cd = e.open_attr(static_cast<int32_t>(word), nullptr);
    REQUIRE(cd != ICV_OPEN_FAILED);
    Whole w{call(e.iconv, cd, &in, 0, in.size(), in.size() * kMaxPerChar + 16), 0};
    if (w.step.result != kFailed || w.step.err == EINVAL) {
        const Step flush = call(e.iconv, cd, nullptr, 0, 0, 16);
        REQUIRE(flush.result == 0);
        w.step.out.insert(w.step.out.end(), flush.out.begin(), flush.out.end());
    }
    w.count = cd->nonid_count;
    e.close(cd);
    return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const Encoder& enc = encoders()[data[0] % encoders().size()];
    static const uint32_t bits[] = {BHV_SUBST_INVALID, BHV_ILSEQ_DROP,  BHV_ILSEQ_HEX,
                                    BHV_ILSEQ_UNHEX,   BHV_NONID_DROP,  BHV_NONID_HEX,
                                    BHV_NONID_UNHEX,   BHV_TRANSLIT};
    uint32_t word = 0;
    for (int i = 0; i < 8; ++i)
        if (data[1] & (1u << i)) word |= bits[i];
    const uint64_t room = data[2] % 40;
    const Bytes in(data + 4, data + size);
    const size_t split = in.empty() ? 0 : data[3] % (in.size() + 1);
    const mzk::EntryPoints& e = enc.module.entry();

    const Whole whole = ample(e, word, in);
    REQUIRE(whole.step.result != kFailed || whole.step.err != E2BIG);

    // Little room, again after every E2BIG; the reset call too.
    {
        icv_context* cd = e.open_attr(static_cast<int32_t>(word), nullptr);
        size_t pos = 0;
        Bytes out;
        uint64_t r = room;
        Step last{};
        for (;;) {
            last = call(e.iconv, cd, &in, pos, in.size(), r);
            pos += last.consumed;
            out.insert(out.end(), last.out.begin(), last.out.end());
            if (last.result != kFailed || last.err != E2BIG) break;
            if (last.consumed == 0 && last.out.empty()) r += kMaxPerChar;
        }
        if (last.result != kFailed || last.err == EINVAL) {
            for (uint64_t fr = 0;; ++fr) {
                const Step flush = call(e.iconv, cd, nullptr, 0, 0, fr);
                out.insert(out.end(), flush.out.begin(), flush.out.end());
                if (flush.result == 0) break;
                REQUIRE(flush.err == E2BIG && fr < 8);
            }
        }
        REQUIRE(out == whole.step.out);
        REQUIRE(pos == whole.step.consumed);
        REQUIRE(last.err == whole.step.err || last.result != kFailed);
        // A non-identical policy counts before it writes: a retried hex text counts again.
        if (!(word & BHV_NONID_HEX)) REQUIRE(cd->nonid_count == whole.count);
        e.close(cd);
    }

    // Split in two, the first part marked as followed by more input.
    {
        icv_context* cd = e.open_attr(static_cast<int32_t>(word), nullptr);
        cd->aux_state |= ICV_AUX_MORE_INPUT;
        const uint64_t big = in.size() * kMaxPerChar + 16;
        Step first = call(e.iconv, cd, &in, 0, split, big);
        Bytes out = first.out;
        cd->aux_state &= ~ICV_AUX_MORE_INPUT;
        if (first.result != kFailed || first.err == EINVAL) {
            Step rest = call(e.iconv, cd, &in, first.consumed, in.size(), big);
            out.insert(out.end(), rest.out.begin(), rest.out.end());
            if (rest.result != kFailed || rest.err == EINVAL) {
                const Step flush = call(e.iconv, cd, nullptr, 0, 0, 16);
                out.insert(out.end(), flush.out.begin(), flush.out.end());
            }
            REQUIRE(out == whole.step.out);
            REQUIRE(cd->nonid_count == whole.count);
        }
        e.close(cd);
    }

    // The output reads back as EUC-JIS-2004.
    if (!(word & BHV_MASK_UNHEX) && !whole.step.out.empty()) {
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
