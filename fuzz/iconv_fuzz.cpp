// libFuzzer target for _icv_iconv of every decoder of the family, each loaded from its own
// shared object. The fuzzer's input names the member (contract.h); its next bytes choose the
// behaviour word, the output room of each call, a split point, the kernel and the byte
// order; the rest is the input in the member's encoding. Every call must keep the contract of the
// conversion entry point, whatever the member, the word, the input and the room:
//  - consumed plus left equals given, written plus left equals the room;
//  - a failure is EILSEQ, EINVAL or E2BIG, and one that the input and word may call for (as
//    the encoding's row of traits tells);
//  - the cursors stop only between whole characters;
//  - converting with little room, calling again after every E2BIG, gives the output of
//    one call with ample room;
//  - input split anywhere and fed as a host does (the unconsumed tail of the first part
//    carried over) gives the same output, where the word allows it;
//  - the output is well-formed in the member's form (UCS-2, UTF-8, UTF-16, UTF-32)
//    whenever the word restores no raw byte.
#include <errno.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "contract.h"
#include "icv.h"
#include "member_support.h"

namespace {


// A member under test: its entry points, its form and the most output one character can
// give in it (three NI hex texts of six characters).
struct Target {
    const mzk_members::Member* member;
    const mzk::EntryPoints* entry;
    uint64_t max_per_char;
};

// Every decoder of the member table.
const std::vector<Target>& targets() {
    static const std::vector<Target> all = [] {
        std::vector<Target> v;
        for (const mzk_members::Member& m : mzk_members::decoders())
            v.push_back({&m, &m.module.entry(), mzk_members::max_output_per_char(m)});
        REQUIRE(!v.empty());
        return v;
    }();
    return all;
}



struct Params {
    const Target* target;
    uint32_t behavior;
    uint64_t room;      // output room of each call in the limited run
    size_t split;       // where the input is cut in two for the split run
    bool other_order;   // units in the byte order other than the member's own
    uint32_t kernel;    // ICV_AUX_KERNEL_*, 0 for the best that the processor runs
};

icv_context* open_with(const Params& p) {
    icv_context* cd = p.target->entry->open_attr(static_cast<int32_t>(p.behavior), nullptr);
    REQUIRE(cd != ICV_OPEN_FAILED);
    // The writers' other byte order, which takes the decoder's general path (nothing
    // changes for UTF-8). (A byte-order mark is never due in the members: once written it
    // is not taken back when the rest of its character does not fit, so it is left out
    // here.)
    if (p.other_order) cd->little_endian = cd->little_endian == 1 ? 0 : 1;
    cd->aux_state |= p.kernel << ICV_AUX_KERNEL_SHIFT;
    return cd;
}

void close_with(const Params& p, icv_context* cd) { p.target->entry->close(cd); }

// Without a raw byte restored, the output is characters of the member's form, in the byte
// order that the context was left in.
void check_well_formed(const Params& p, const Bytes& out) {
    if (p.behavior & BHV_MASK_UNHEX) return;
    icv_context* cd = open_with(p);
    const bool le = cd->little_endian == 1;
    close_with(p, cd);
    const mzk_members::Parsed parsed = mzk_members::parse(p.target->member->form, out, le);
    if (!parsed.well_formed) {
        std::fprintf(stderr, "%s: ill-formed at %zu of %s\n", p.target->member->name.c_str(),
                     parsed.bad_at, mzk_members::hex(out).c_str());
        broken("output well-formed in its form");
    }
}


bool illegal_at(const Params& p, const Bytes& in, size_t at) {
    return p.target->member->encoding->illegal_at(in, at);
}
bool cut_at(const Params& p, const Bytes& in, size_t at) {
    return p.target->member->encoding->cut_at(in, at);
}

// A failure that is no E2BIG must be the one that the character at the stop calls for.
void check_failure_case(const Params& p, const Bytes& in, size_t at, int err) {
    REQUIRE(at < in.size());
    if (err == EILSEQ) {
        REQUIRE(illegal_at(p, in, at));
        REQUIRE((p.behavior & BHV_MASK_ILSEQ) == 0);
    } else if (err == EINVAL) {
        REQUIRE(cut_at(p, in, at));
        REQUIRE((p.behavior & BHV_SUBST_INVALID) == 0);
    }
}

// in[from, to) converted in one call with room to spare.
Step ample(const Params& p, const Bytes& in, size_t from, size_t to) {
    icv_context* cd = open_with(p);
    Step s = call(p.target->entry->iconv, cd, &in, from, to, (to - from) * p.target->max_per_char + 16);
    close_with(p, cd);
    return s;
}

void run(const Params& p, const Bytes& in) {
    const size_t n = in.size();
    const uint64_t max_per_char = p.target->max_per_char;
    const Step whole = ample(p, in, 0, n);
    REQUIRE(whole.err != E2BIG || whole.result != static_cast<uint64_t>(-1));
    const bool whole_failed = whole.result == static_cast<uint64_t>(-1);
    if (whole_failed) check_failure_case(p, in, whole.consumed, whole.err);
    check_well_formed(p, whole.out);

    // Little room: the host calls again after every E2BIG, with more room only when a
    // call could not convert a single character.
    {
        icv_context* cd = open_with(p);
        size_t pos = 0;
        Bytes out;
        uint64_t room = p.room;
        int stops = 0;
        Step last{};
        while (true) {
            last = call(p.target->entry->iconv, cd, &in, pos, n, room);
            pos += last.consumed;
            out.insert(out.end(), last.out.begin(), last.out.end());
            if (last.result != static_cast<uint64_t>(-1) || last.err != E2BIG) break;
            const bool progress = last.consumed != 0;
            REQUIRE(progress || last.out.empty());
            // E2BIG only when the room left is too small for the next character.
            REQUIRE(room - last.out.size() < max_per_char);
            if (!progress) {
                room = room * 2 + 1;  // nothing fitted: more room for this one call
            } else {
                room = p.room;
                // The stop lies between whole characters: the output so far is the start
                // of the whole output, and the input from the stop on, converted on its
                // own, gives the rest of it.
                REQUIRE(out.size() <= whole.out.size());
                REQUIRE(std::equal(out.begin(), out.end(), whole.out.begin()));
                // (Where the framing has a state, the input from the stop on reads otherwise
                // on its own.)
                if (!p.target->member->encoding->stateful && (++stops <= 8 || stops % 64 == 0)) {
                    const Step rest = ample(p, in, pos, n);
                    REQUIRE(pos + rest.consumed == whole.consumed);
                    REQUIRE(rest.out.size() == whole.out.size() - out.size());
                    REQUIRE(std::equal(rest.out.begin(), rest.out.end(),
                                       whole.out.begin() + static_cast<long>(out.size())));
                }
            }
            REQUIRE(pos < n);
        }
        close_with(p, cd);
        REQUIRE(pos == whole.consumed);
        REQUIRE(out == whole.out);
        REQUIRE((last.result == static_cast<uint64_t>(-1)) == whole_failed);
        if (whole_failed) REQUIRE(last.err == whole.err);
        // Retried characters are counted again only by the non-identical policy.
        if (!whole_failed && (p.behavior & BHV_MASK_NONID) == 0)
            REQUIRE(last.result == whole.result);
    }

    // Split: not with the replacement for cut characters (the cut at the split would be
    // replaced) nor with hex restoration (a hex text across the split is not restored).
    if ((p.behavior & (BHV_SUBST_INVALID | BHV_MASK_UNHEX)) == 0) {
        const size_t k = n ? p.split % (n + 1) : 0;
        icv_context* cd = open_with(p);
        Step first = call(p.target->entry->iconv, cd, &in, 0, k, k * max_per_char + 16);
        Bytes out = first.out;
        size_t pos = first.consumed;
        bool failed = first.result == static_cast<uint64_t>(-1);
        int err = first.err;
        uint64_t cd_result = first.result;
        if (failed && err == EINVAL) {
            // The host keeps the cut character and gives it again with what follows.
            REQUIRE(cut_at(p, Bytes(in.begin(), in.begin() + k), pos));
            failed = false;
        }
        if (!failed) {
            const Step second = call(p.target->entry->iconv, cd, &in, pos, n, (n - pos) * max_per_char + 16);
            out.insert(out.end(), second.out.begin(), second.out.end());
            pos += second.consumed;
            failed = second.result == static_cast<uint64_t>(-1);
            err = second.err;
            cd_result = second.result;
        }
        close_with(p, cd);
        REQUIRE(out == whole.out);
        REQUIRE(pos == whole.consumed);
        REQUIRE(failed == whole_failed);
        if (failed) REQUIRE(err == whole.err);
        if (!failed) REQUIRE(cd_result == whole.result);
    }
}

}  // namespace

// The members are loaded before the fuzzing starts, so that libFuzzer counts their
// coverage from the first input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    targets();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Params p;
    p.target = named_target(targets(), [](const Target& t) { return t.member->name; }, data, size);
    if (!p.target) return kNotOurs;
    if (size < 6) return 0;
    // Two bytes of behaviour word cover every bit the members read (0x0001-0x4000); the
    // top bit of the third byte sets one above them, which must change nothing.
    p.behavior = data[0] | (data[1] << 8) | ((data[2] & 0x80) ? 0x10000u : 0u);
    p.room = data[2] & 0x3F;
    p.other_order = (data[3] & 0x01) != 0;
    // Every kernel, each checked against the contract (6 and 7 force none).
    p.kernel = (data[3] >> 1) & 0x07;
    p.split = data[4] | (data[5] << 8);
    const Bytes in(data + 6, data + size);
    run(p, in);
    return 0;
}
