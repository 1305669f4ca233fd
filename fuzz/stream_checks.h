// The checks that fuzz_encode and fuzz_iso make of a member whose output may wait for the
// reset call (a held base, a designation to end): the word, room and split taken from the
// fuzzer's input; one call of ample room, then the reset call; the same with little room,
// again after every E2BIG; and the input split in two, the first part marked as followed
// by more input. Each must give the whole output and count.
#ifndef MZK_FUZZ_STREAM_CHECKS_H
#define MZK_FUZZ_STREAM_CHECKS_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "contract.h"
#include "icv.h"
#include "member_support.h"
#include "mzk_host.h"

// What the fuzzer's input asks of a member, after the byte that picks it.
struct Case {
    uint32_t word = 0;
    uint64_t room = 0;  // output room of each call in the limited run
    size_t split = 0;   // where the input is cut in two for the split run
    Bytes in;
};

// Three bytes for the behaviour word, the room and the split point; the rest is the input.
inline Case case_of(const uint8_t* data, size_t size) {
    static const uint32_t bits[] = {BHV_SUBST_INVALID, BHV_ILSEQ_DROP,  BHV_ILSEQ_HEX,
                                    BHV_ILSEQ_UNHEX,   BHV_NONID_DROP,  BHV_NONID_HEX,
                                    BHV_NONID_UNHEX,   BHV_TRANSLIT};
    Case c;
    for (int i = 0; i < 8; ++i)
        if (data[0] & (1u << i)) c.word |= bits[i];
    c.room = data[1] % 40;
    c.in.assign(data + 3, data + size);
    c.split = c.in.empty() ? 0 : data[2] % (c.in.size() + 1);
    return c;
}

// The reset call, with one more byte of room after every E2BIG, each of which writes
// nothing; its output goes after out. Returns how many E2BIG came first.
inline int flush(const mzk::EntryPoints& e, icv_context* cd, uint64_t room, Bytes& out) {
    for (int tries = 0;; ++tries, ++room) {
        const Step f = call(e.iconv, cd, nullptr, 0, 0, room);
        out.insert(out.end(), f.out.begin(), f.out.end());
        if (f.result == 0) return tries;
        REQUIRE(f.err == E2BIG && f.out.empty() && tries < 16);
    }
}

struct Whole {
    Step step;
    uint64_t count;
};

// One call with room for max_per_char bytes of output an input byte, and the reset call
// with 16 bytes of room, which must be enough.
inline Whole ample(const mzk::EntryPoints& e, const Case& c, uint64_t max_per_char) {
    icv_context* cd = e.open_attr(static_cast<int32_t>(c.word), nullptr);
    REQUIRE(cd != ICV_OPEN_FAILED);
    Whole w{call(e.iconv, cd, &c.in, 0, c.in.size(), c.in.size() * max_per_char + 64), 0};
    if (w.step.result != kFailed || w.step.err == EINVAL) REQUIRE(flush(e, cd, 16, w.step.out) == 0);
    REQUIRE(w.step.result != kFailed || w.step.err != E2BIG);
    w.count = cd->nonid_count;
    e.close(cd);
    return w;
}

inline void require_same(const std::string& name, const char* run, const Bytes& out,
                         const Bytes& whole, const char* what) {
    if (out == whole) return;
    std::fprintf(stderr, "%s %s: %s\n  whole: %s\n", name.c_str(), run,
                 mzk_members::hex(out).c_str(), mzk_members::hex(whole).c_str());
    broken(what);
}

// Little room, again after every E2BIG (a call that can take nothing gets room for a
// character more), then the reset call from no room at all.
inline void check_little_room(const std::string& name, const mzk::EntryPoints& e, const Case& c,
                              const Whole& whole, uint64_t max_per_char) {
    icv_context* cd = e.open_attr(static_cast<int32_t>(c.word), nullptr);
    size_t pos = 0;
    Bytes out;
    uint64_t r = c.room;
    Step last{};
    for (;;) {
        last = call(e.iconv, cd, &c.in, pos, c.in.size(), r);
        pos += last.consumed;
        out.insert(out.end(), last.out.begin(), last.out.end());
        if (last.result != kFailed || last.err != E2BIG) break;
        if (last.consumed == 0 && last.out.empty()) r += max_per_char;
    }
    if (last.result != kFailed || last.err == EINVAL) flush(e, cd, 0, out);
    require_same(name, ("room " + std::to_string(c.room)).c_str(), out, whole.step.out,
                 "output with little room is the output with ample room");
    REQUIRE(pos == whole.step.consumed);
    REQUIRE(last.err == whole.step.err || last.result != kFailed);
    // A non-identical policy counts before it writes: a retried hex text counts again.
    if (!(c.word & BHV_NONID_HEX)) REQUIRE(cd->nonid_count == whole.count);
    e.close(cd);
}

// Split in two, the first part marked as followed by more input, its unconsumed tail
// carried over to the second call.
inline void check_split(const std::string& name, const mzk::EntryPoints& e, const Case& c,
                        const Whole& whole, uint64_t max_per_char) {
    icv_context* cd = e.open_attr(static_cast<int32_t>(c.word), nullptr);
    cd->aux_state |= ICV_AUX_MORE_INPUT;
    const uint64_t big = c.in.size() * max_per_char + 64;
    const Step first = call(e.iconv, cd, &c.in, 0, c.split, big);
    Bytes out = first.out;
    cd->aux_state &= ~ICV_AUX_MORE_INPUT;
    if (first.result != kFailed || first.err == EINVAL) {
        const Step rest = call(e.iconv, cd, &c.in, first.consumed, c.in.size(), big);
        out.insert(out.end(), rest.out.begin(), rest.out.end());
        if (rest.result != kFailed || rest.err == EINVAL) flush(e, cd, 16, out);
        require_same(name, ("split " + std::to_string(c.split)).c_str(), out, whole.step.out,
                     "output split in two is the whole output");
        REQUIRE(cd->nonid_count == whole.count);
    }
    e.close(cd);
}

#endif
