/*
 * Drives _icv_iconvstr through a table of single calls, then once with an allocation made to fail.
 * Each call passes its input and output counts by pointer, and the tests compare both afterwards
 * with the result, errno and bytes written. No state passes from one case to the next, as buffers
 * and counts are built anew.
 */
#include <gtest/gtest.h>

#include "alloc_seam.h"
#include "conv.h"

using namespace mzk_test;

namespace {

struct StrCase {
    const char* name;
    Bytes input;
    int32_t flags;
    size_t room;
    // Replacements made on success, so two characters that each become FF FD give 2; all ones on
    // failure.
    uint64_t result;
    int err;          // errno expected after a failure
    Bytes written;
    uint64_t in_left;  // the input count after the call
};

}  // namespace

// A failing call keeps what it converted before the stop: 61 FF writes 00 61 and leaves one input
// byte counted.
TEST(IconvStr, Cases) {
    const uint64_t kFail = static_cast<uint64_t>(-1);
    const StrCase cases[] = {
        {"cut at NUL", bytes({0x61, 0x62, 0x00, 0x63, 0x64}), 0, 64, 0, 0,
         bytes({0x00, 0x61, 0x00, 0x62}), 3},
        {"NUL is data", bytes({0x61, 0x62, 0x00, 0x63, 0x64}), BHV_NUL_IS_DATA, 64, 0, 0,
         bytes({0x00, 0x61, 0x00, 0x62, 0x00, 0x00, 0x00, 0x63, 0x00, 0x64}), 0},
        {"leading NUL", bytes({0x00, 0x61}), 0, 64, 0, 0, {}, 2},
        {"illegal", bytes({0x61, 0xFF}), 0, 64, kFail, EILSEQ, bytes({0x00, 0x61}), 1},
        {"illegal replaced", bytes({0x61, 0xFF}), BHV_SUBST_INVALID, 64, 1, 0,
         bytes({0x00, 0x61, 0xFF, 0xFD}), 0},
        {"flag outside the two bits", bytes({0x61, 0xFF}), BHV_ILSEQ_DROP, 64, kFail, EILSEQ,
         bytes({0x00, 0x61}), 1},
        {"cut character", bytes({0x61, 0xA4}), 0, 64, kFail, EINVAL, bytes({0x00, 0x61}), 1},
        {"cut character replaced", bytes({0x61, 0xA4}), BHV_SUBST_INVALID, 64, 1, 0,
         bytes({0x00, 0x61, 0xFF, 0xFD}), 0},
        {"no room", bytes({0x61}), 0, 1, kFail, E2BIG, {}, 1},
        {"room for part", bytes({0x61, 0x62, 0x63}), 0, 5, kFail, E2BIG,
         bytes({0x00, 0x61, 0x00, 0x62}), 1},
        {"count of non-identical", bytes({0xAE, 0xA2, 0x8F, 0xA1, 0xA1}), 0, 64, 2, 0,
         bytes({0xFF, 0xFD, 0xFF, 0xFD}), 0},
        {"empty", {}, 0, 64, 0, 0, {}, 0},
    };
    for (const StrCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes in = c.input;
        in.push_back(0x99);  // beyond the count: never read
        Bytes out(c.room + 4, 0xEE);
        uint64_t in_left = c.input.size();
        uint64_t out_left = c.room;
        // Cleared so that an errno left by an earlier case cannot pass for this one's.
        errno = 0;
        EXPECT_EQ(_icv_iconvstr(in.data(), &in_left, out.data(), &out_left, c.flags), c.result);
        if (c.result == kFail) EXPECT_EQ(errno, c.err);
        EXPECT_EQ(in_left, c.in_left);
        // With room 5 and three letters, two take four bytes and one byte stays, too little for
        // the third.
        EXPECT_EQ(out_left, c.room - c.written.size());
        EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(c.written.size())), c.written);
    }
}

TEST(IconvStr, AllocationFailureChangesNeitherCount) {
    // Two letters need four of the eight bytes, so neither input nor room can cause the failure.
    unsigned char in[] = {0x61, 0x62};
    unsigned char out[8];
    uint64_t in_left = 2, out_left = 8;
    fail_next_allocs = 1;
    errno = 0;
    EXPECT_EQ(_icv_iconvstr(in, &in_left, out, &out_left, 0), static_cast<uint64_t>(-1));
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(in_left, 2u);
    EXPECT_EQ(out_left, 8u);
}
