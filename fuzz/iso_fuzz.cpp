// libFuzzer target for _icv_iconv of every member of the family that reads or writes
// ISO-2022-JP-2004, each loaded from its own shared object. The input names the member
// (contract.h); its next bytes choose the behaviour word, the output room of each call and
// a split point; the rest is the member's input. Every call keeps the contract of the conversion entry point:
//  - consumed plus left equals given, written plus left equals the room; a failure is
//    EILSEQ, EINVAL or E2BIG; success only with the input used up;
//  - converting with little room, calling again after every E2BIG (then the reset call,
//    which may have a designation or a held base to write), gives the output of one call
//    with ample room;
//  - input split anywhere, the first part marked as followed by more input and its
//    unconsumed tail carried over, gives the same output and count;
//  - whenever the word restores no raw byte: a decoder's output is well-formed in its
//    Unicode form and an encoder's reads back through the opposite member without a
//    fault, ending in ASCII where the reset call ended the text.
#include <errno.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "contract.h"
#include "icv.h"
#include "member_support.h"
#include "mzk_host.h"
#include "mzk_member_table.h"
#include "stream_checks.h"

namespace {

const std::string kIso = "ISO-2022-JP-2004";

// The most output one input character can give: a decoder's hex texts for the bytes of
// the history (eight) and of the character, six characters each in two-byte units; an
// encoder's hex texts of four bytes, designations around them and a held base.
constexpr uint64_t kMaxPerChar = 10 * 6 * 2 + 16;

struct Target {
    std::string name;
    bool decodes;                 // reads ISO-2022-JP-2004 into a Unicode form
    mzk_members::Form form;       // the Unicode form on the other side
    mzk::Module module;
    const mzk::Module* opposite;  // reads the output back
};

const mzk::Module& load(const std::string& name) {
    static std::deque<std::pair<std::string, mzk::Module>> loaded;  // stays where it is
    for (const auto& l : loaded)
        if (l.first == name) return l.second;
    for (const auto& e : mzk_members::kMemberTable)
        if (e.name == name) {
            loaded.emplace_back(name, mzk::Module::load(e.path));
            return loaded.back().second;
        }
    std::fprintf(stderr, "no member %s\n", name.c_str());
    broken("the opposite member in the table");
}

const std::vector<Target>& targets() {
    static const std::vector<Target> all = [] {
        std::vector<Target> v;
        for (const auto& e : mzk_members::kMemberTable) {
            const bool decodes = e.from == kIso;
            if (!decodes && e.to != kIso) continue;
            const std::string uni = decodes ? e.to : e.from;
            const auto form = mzk_members::form_named(uni);
            REQUIRE(form.has_value());
            // UCS-2BE output is UTF-16BE without surrogates: the UTF-16BE encoder reads it.
            const std::string back =
                decodes ? (uni == "UCS-2BE" ? "UTF-16BE" : uni) + "_TO_" + kIso
                        : kIso + "_TO_" + uni;
            v.push_back({e.name, decodes, *form, mzk::Module::load(e.path), &load(back)});
        }
        REQUIRE(!v.empty());
        return v;
    }();
    return all;
}

void check_output(const Target& t, const Bytes& out, bool ended) {
    if (t.decodes) {
        const mzk_members::Parsed parsed = mzk_members::parse(t.form, out);
        if (!parsed.well_formed) {
            std::fprintf(stderr, "%s: ill-formed at %zu of %s\n", t.name.c_str(), parsed.bad_at,
                         mzk_members::hex(out).c_str());
            broken("output well-formed in its form");
        }
    }
    if (out.empty()) return;
    mzk::Conversion d(*t.opposite, 0);
    const unsigned char* ip = out.data();
    std::size_t il = out.size();
    Bytes back(kMaxPerChar * il + 64);
    unsigned char* op = back.data();
    std::size_t ol = back.size();
    if (!d.convert(ip, il, op, ol).ok()) {
        std::fprintf(stderr, "%s: output not read back: %s\n", t.name.c_str(),
                     mzk_members::hex(out).c_str());
        broken("output readable by the opposite member");
    }
    // An encoder's output ends in ASCII, once the reset call has ended the text.
    if (!t.decodes && ended) REQUIRE(d.context()->shift_state == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    targets();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Target* named =
        named_target(targets(), [](const Target& t) { return t.name; }, data, size);
    if (!named) return kNotOurs;
    if (size < 3) return 0;
    const Target& t = *named;
    const Case c = case_of(data, size);
    const mzk::EntryPoints& e = t.module.entry();

    const Whole whole = ample(e, c, kMaxPerChar);
    check_little_room(t.name, e, c, whole, kMaxPerChar);
    check_split(t.name, e, c, whole, kMaxPerChar);

    if (!(c.word & BHV_MASK_UNHEX))
        check_output(t, whole.step.out, whole.step.result != kFailed || whole.step.err == EINVAL);
    return 0;
}
