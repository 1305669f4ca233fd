/*
 * Checks a conversion descriptor from opening to closing: its field offsets, the state that the
 * different open calls leave, what a reset restores, and how a failed open or a null close reports
 * itself. The tests read the descriptor's fields directly, so they depend on the layout as well as
 * on the calls. fail_next_allocs is state shared with the allocator, so it has to be set again
 * before each open that should fail.
 */
#include <gtest/gtest.h>

#include <cstddef>

#include "alloc_seam.h"
#include "conv.h"

using namespace mzk_test;

TEST(Context, FieldLayoutIsTheFamilyOrder) {
    EXPECT_EQ(offsetof(icv_context, shift_state), 0u);
    EXPECT_EQ(offsetof(icv_context, aux_state), 4u);
    EXPECT_EQ(offsetof(icv_context, bom_done), 8u);
    EXPECT_EQ(offsetof(icv_context, little_endian), 12u);
    EXPECT_EQ(offsetof(icv_context, nonid_count), 16u);
    // The count before this field takes eight bytes, 16 to 23, where the earlier fields are four
    // bytes apart.
    EXPECT_EQ(offsetof(icv_context, behavior), 24u);
    EXPECT_EQ(offsetof(icv_context, replacement), 28u);
    EXPECT_EQ(offsetof(icv_context, query_word), 32u);
    EXPECT_EQ(offsetof(icv_context, string_mode), 36u);
    EXPECT_EQ(offsetof(icv_context, esc_history), 40u);
}

TEST(Context, OpenGivesTheOpenState) {
    icv_context* cd = _icv_open();
    ASSERT_NE(cd, ICV_OPEN_FAILED);
    EXPECT_EQ(cd->behavior, 0u);
    EXPECT_EQ(cd->bom_done, 1u);
    EXPECT_EQ(cd->little_endian, 0u);
    EXPECT_EQ(cd->replacement, 0xFFFDu);
    EXPECT_EQ(cd->nonid_count, 0u);
    EXPECT_EQ(cd->esc_history, nullptr);
    EXPECT_EQ(cd->shift_state, 0u);
    EXPECT_EQ(cd->aux_state, 0u);
    EXPECT_EQ(cd->query_word, 0u);
    EXPECT_EQ(cd->string_mode, 0u);
    _icv_close(cd);
}

// Unlike _icv_open, this call stores the behaviour word but leaves bom_done and replacement at
// zero.
TEST(Context, SharedAllocatorAppliesNoOutputReset) {
    icv_context* cd = __icv_open_attr(0x1234);
    ASSERT_NE(cd, ICV_OPEN_FAILED);
    EXPECT_EQ(cd->behavior, 0x1234u);
    EXPECT_EQ(cd->bom_done, 0u);
    EXPECT_EQ(cd->replacement, 0u);
    _icv_close(cd);
}

TEST(Context, OpenAttrKeepsAllBitsAndIgnoresSecondArgument) {
    int dummy;
    for (void* second : {static_cast<void*>(nullptr), static_cast<void*>(&dummy)}) {
        for (uint32_t word : {0x0004u, 0x80000000u, 0xFFFFFFFFu}) {
            icv_context* cd = _icv_open_attr(static_cast<int32_t>(word), second);
            ASSERT_NE(cd, ICV_OPEN_FAILED);
            EXPECT_EQ(cd->behavior, word);
            EXPECT_EQ(cd->bom_done, 1u);
            EXPECT_EQ(cd->replacement, 0xFFFDu);
            int32_t got = 0;
            // The word itself is the return value, so 0xFFFFFFFF comes back as -1 here without
            // meaning failure.
            EXPECT_EQ(_icv_iconvctl(cd, CTL_GET_BEHAVIOR, &got), static_cast<int32_t>(word));
            EXPECT_EQ(static_cast<uint32_t>(got), word);
            _icv_close(cd);
        }
    }
}

TEST(Context, UnknownBitChangesNothingInConversion) {
    // A4 FC has no mapping, so the substitution and its count are compared too, not just plain
    // characters.
    const Bytes in = bytes({0x41, 0xA4, 0xFC, 0xB0, 0xA1});
    Call plain = convert(in, 0);
    Call odd = convert(in, 0x0004 | 0x00F0 | 0x80000000u);
    EXPECT_EQ(plain.out, odd.out);
    EXPECT_EQ(plain.result, odd.result);
}

TEST(Context, AllocationFailureGivesAllOnesAndEnomem) {
    fail_next_allocs = 1;
    errno = 0;
    EXPECT_EQ(_icv_open(), ICV_OPEN_FAILED);
    EXPECT_EQ(errno, ENOMEM);
    fail_next_allocs = 1;
    errno = 0;
    EXPECT_EQ(_icv_open_attr(0x0100, nullptr), ICV_OPEN_FAILED);
    EXPECT_EQ(errno, ENOMEM);
    fail_next_allocs = 1;
    EXPECT_EQ(__icv_open_attr(0), ICV_OPEN_FAILED);
    // Zero shows that the last open really used up the forced failure, and that none is left for a
    // later test.
    EXPECT_EQ(fail_next_allocs, 0);
}

TEST(Context, ResetKeepsCountAndBehaviour) {
    Context ctx;  // U+FFFD written and counted for each of three unmapped codes
    Call first = convert(ctx.cd, bytes({0xA4, 0xFC, 0xA4, 0xFD, 0xA4, 0xFE}), 64);
    EXPECT_EQ(first.result, 3u);
    // These three values differ from the opened state, so the checks below can only pass if the
    // reset rewrites them.
    ctx->little_endian = 1;
    ctx->bom_done = 0;
    ctx->replacement = 0x3F;
    EXPECT_EQ(_icv_iconv(ctx.cd, nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(ctx->little_endian, 0u);
    EXPECT_EQ(ctx->bom_done, 1u);
    EXPECT_EQ(ctx->replacement, 0xFFFDu);
    EXPECT_EQ(ctx->behavior, 0u);
    EXPECT_EQ(ctx->nonid_count, 3u);
    // The result is the running count, 3 from before the reset plus 1 now. FF FD without a mark
    // confirms big-endian output with bom_done set.
    Call last = convert(ctx.cd, bytes({0xAD, 0xFC}), 64);
    EXPECT_EQ(last.out, bytes({0xFF, 0xFD}));
    EXPECT_EQ(last.result, 4u);
}

TEST(Context, CloseNullSetsEbadf) {
    errno = 0;
    _icv_close(nullptr);
    EXPECT_EQ(errno, EBADF);
}
