// A context marked as followed by more input (ICV_AUX_MORE_INPUT) takes the end of a call's
// input for a cut: a character or a hex text that it cuts comes back with EINVAL, whatever
// the behaviour word; everything that the bytes at hand decide converts as without the mark.
#include <gtest/gtest.h>

#include "conv.h"

namespace {

using mzk_test::Bytes;
using mzk_test::bytes;
using mzk_test::text;

mzk_test::Call marked(const Bytes& in, uint32_t behavior) {
    mzk_test::Context c(behavior);
    c->aux_state |= ICV_AUX_MORE_INPUT;
    return mzk_test::convert(c.cd, in, 4096);
}

TEST(MoreInput, ACutAtTheEndWaitsForTheRest) {
    struct Case {
        const char* name;
        Bytes in;
        uint32_t behavior;
        size_t consumed;  // with the mark; EINVAL whenever less than the whole input
    } cases[] = {
        {"plane-1 lead", bytes({0x41, 0xA4}), BHV_SUBST_INVALID, 1},
        {"0x8F and a second byte", bytes({0x41, 0x8F, 0xA1}), BHV_SUBST_INVALID, 1},
        {"0x8E", bytes({0x8E}), BHV_SUBST_INVALID | BHV_NONID_HEX, 0},
        {"hex text cut", text("aIL--4"), BHV_ILSEQ_UNHEX, 1},
        {"hex text letters only", text("aNI"), BHV_NONID_UNHEX, 1},
        {"letter alone", text("aI"), BHV_ILSEQ_UNHEX | BHV_SUBST_INVALID, 1},
        // Decided by the bytes at hand: converted as without the mark.
        {"not a text the word restores", text("aNI--4"), BHV_ILSEQ_UNHEX, 6},
        {"lower-case digit", text("aIL--a"), BHV_ILSEQ_UNHEX, 6},
        {"not a text at all", text("aIX"), BHV_ILSEQ_UNHEX, 3},
        {"illegal lead at the end", bytes({0x41, 0xFF}), BHV_SUBST_INVALID, 2},
        {"bad second byte at the end", bytes({0xA4, 0x41}), BHV_SUBST_INVALID, 2},
        {"whole text", text("IL--41"), BHV_ILSEQ_UNHEX, 6},
    };
    for (const Case& c : cases) {
        const mzk_test::Call with = marked(c.in, c.behavior);
        EXPECT_EQ(with.consumed, c.consumed) << c.name;
        if (c.consumed < c.in.size()) {
            EXPECT_EQ(with.err, EINVAL) << c.name;
            EXPECT_EQ(with.result, static_cast<uint64_t>(-1)) << c.name;
            // What came before the cut is what one call over that part gives.
            const Bytes before(c.in.begin(), c.in.begin() + static_cast<long>(c.consumed));
            EXPECT_EQ(with.out, mzk_test::convert(before, c.behavior).out) << c.name;
        } else {
            const mzk_test::Call without = mzk_test::convert(c.in, c.behavior);
            EXPECT_EQ(with.out, without.out) << c.name;
            EXPECT_EQ(with.result, without.result) << c.name;
        }
    }
}

}  // namespace
