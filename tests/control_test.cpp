/*
 * Checks _icv_iconvctl through its return value, the argument it may write, the behaviour word it
 * may change, and errno. A table runs one request per row on a new descriptor; the later tests
 * cover null arguments and show that a changed word governs the next conversion on the same
 * descriptor.
 */
#include <gtest/gtest.h>

#include "conv.h"

using namespace mzk_test;

namespace {

struct CtlCase {
    const char* name;
    uint32_t word;
    int32_t request;
    int32_t arg;          // value in the argument before the call
    // Request 1 returns the behaviour word itself; the other get requests return 0 and answer only
    // through the argument.
    int32_t result;
    int32_t arg_after;    // value in the argument after the call
    uint32_t word_after;
    int err;              // errno after the call (it is 0 before)
};

}  // namespace

TEST(Control, Requests) {
    // An unlikely value, so that a request that writes 0 or 1 can be told from one that leaves the
    // argument alone.
    const int32_t kUntouched = 0x5A5A5A5A;
    // Request 5 is not symmetric. A nonzero argument replaces the whole word with the two drop
    // bits, 0x0100 | 0x0800 = 0x0900, so 0x0202 loses its other bits. Zero clears just that pair
    // and keeps the rest: 0x0B02 becomes 0x0202.
    const CtlCase cases[] = {
        {"get behaviour, word 0", 0, 1, kUntouched, 0, 0, 0, 0},
        {"get behaviour", 0x0900, 1, kUntouched, 0x0900, 0x0900, 0x0900, 0},
        {"get behaviour, top bit", 0x80000002u, 1, 0, static_cast<int32_t>(0x80000002u),
         static_cast<int32_t>(0x80000002u), 0x80000002u, 0},
        {"get discard, ilseq drop", 0x0100, 2, kUntouched, 0, 1, 0x0100, 0},
        {"get discard, nonid drop", 0x0800, 2, kUntouched, 0, 1, 0x0800, 0},
        {"get discard, hex only", 0x0200, 2, kUntouched, 0, 0, 0x0200, 0},
        {"get translit, set", 0x4000, 3, kUntouched, 0, 1, 0x4000, 0},
        {"get translit, with others", 0x5800, 3, kUntouched, 0, 1, 0x5800, 0},
        {"get translit, clear", 0x1800, 3, kUntouched, 0, 0, 0x1800, 0},
        {"set behaviour", 0x0100, 4, 0x1002, 0, 0x1002, 0x1002, 0},
        {"set discard on replaces the word", 0x0202, 5, 1, 0, 1, 0x0900, 0},
        {"set discard on, any nonzero", 0x4002, 5, -7, 0, -7, 0x0900, 0},
        {"set discard off clears the pair", 0x0B02, 5, 0, 0, 0, 0x0202, 0},
        {"set translit refused", 0x0100, 6, kUntouched, -1, kUntouched, 0x0100, ENOTSUP},
        {"query word", 0x0100, 7, kUntouched, 0, 0, 0x0100, 0},
        {"request 0", 0x0100, 0, kUntouched, 0, kUntouched, 0x0100, 0},
        {"request 8", 0x0100, 8, kUntouched, 0, kUntouched, 0x0100, 0},
        {"request -1", 0x0100, -1, kUntouched, 0, kUntouched, 0x0100, 0},
        {"request 0x80000001", 0x0100, static_cast<int32_t>(0x80000001u), kUntouched, 0,
         kUntouched, 0x0100, 0},
    };
    for (const CtlCase& c : cases) {
        SCOPED_TRACE(c.name);
        Context ctx(c.word);
        int32_t arg = c.arg;
        // Cleared for each row, since a successful call leaves errno alone and an earlier ENOTSUP
        // would otherwise remain.
        errno = 0;
        EXPECT_EQ(_icv_iconvctl(ctx.cd, c.request, &arg), c.result);
        EXPECT_EQ(arg, c.arg_after);
        EXPECT_EQ(ctx->behavior, c.word_after);
        EXPECT_EQ(errno, c.err);
    }
}

TEST(Control, UnusedArgumentIsNeverTouched) {
    Context ctx(0x0100);
    // The null pointer is the real check: a request that read or wrote its argument would fault
    // here. Request 6 returns -1 and the others 0.
    for (int32_t request : {0, 6, 8, -1}) EXPECT_NE(_icv_iconvctl(ctx.cd, request, nullptr), 1);
    // Unknown requests leave errno as it was, also when it was set before.
    errno = EILSEQ;
    EXPECT_EQ(_icv_iconvctl(ctx.cd, 9, nullptr), 0);
    EXPECT_EQ(errno, EILSEQ);
}

TEST(Control, ChangeTakesEffectAtTheNextCall) {
    Context ctx;
    // FF between two ASCII letters is invalid, so the word decides whether the call stops or goes
    // on.
    const Bytes bad = bytes({0x41, 0xFF, 0x42});
    Call strict = convert(ctx.cd, bad, 64);
    EXPECT_EQ(strict.result, static_cast<uint64_t>(-1));
    EXPECT_EQ(strict.err, EILSEQ);
    int32_t on = 1;
    ASSERT_EQ(_icv_iconvctl(ctx.cd, CTL_SET_DISCARD, &on), 0);
    Call dropping = convert(ctx.cd, bad, 64);
    // Dropped bytes are not counted, so the result is 0 although FF was skipped.
    EXPECT_EQ(dropping.result, 0u);
    EXPECT_EQ(dropping.out, ucs2("AB"));
}
