// The kernel a process takes: the best that the processor runs, or the one that
// MZK_ICONV_KERNEL names, never one better than the processor runs; and a call's kernel
// from the aux_state bits and the kernels a decoder has. CTest also runs these under each
// value of MZK_ICONV_KERNEL (and one that names nothing).
#include <gtest/gtest.h>

#include <cstdlib>

#include "conv.h"
#include "kernels.h"

namespace {

using mzk::Kernel;

TEST(KernelChoice, ANameTakesItsKernelOrTheBestThatTheProcessorRuns) {
    const struct {
        const char* name;
        Kernel best, want;
    } cases[] = {
        {nullptr, mzk::kAvx512, mzk::kAvx512}, {"", mzk::kAvx2, mzk::kAvx2},
        {"avx512", mzk::kAvx512, mzk::kAvx512}, {"avx512", mzk::kAvx2, mzk::kAvx2},
        {"avx512", mzk::kSse2, mzk::kSse2},     {"avx512", mzk::kPortable, mzk::kPortable},
        {"avx2", mzk::kAvx512, mzk::kAvx2},     {"avx2", mzk::kSse2, mzk::kSse2},
        {"sse2", mzk::kAvx512, mzk::kSse2},     {"portable", mzk::kAvx512, mzk::kPortable},
        {"reference", mzk::kAvx512, mzk::kAvx512}, {"AVX2", mzk::kAvx512, mzk::kAvx512},
        {"avx", mzk::kAvx2, mzk::kAvx2},        {"avx2 ", mzk::kAvx512, mzk::kAvx512},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mzk::kernel_named(c.name, c.best), c.want)
            << (c.name ? c.name : "(unset)") << " on " << mzk::kernel_name(c.best);
}

// This process chose at load as every member does, from the same variable.
TEST(KernelChoice, TheProcessChoseOnceAtLoad) {
    const Kernel best = mzk::best_kernel_here();
    EXPECT_EQ(mzk::mzk_kernel_choice.best, best);
    EXPECT_EQ(mzk::mzk_kernel_choice.chosen, mzk::kernel_named(std::getenv("MZK_ICONV_KERNEL"), best));
    EXPECT_GE(mzk::mzk_kernel_choice.chosen, mzk::kPortable);
    EXPECT_LE(mzk::mzk_kernel_choice.chosen, best);
    std::printf("processor runs up to %s; chosen %s\n", mzk::kernel_name(best),
                mzk::kernel_name(mzk::mzk_kernel_choice.chosen));
}

// A call: the forced kernel no better than the processor runs, else the process's; then
// the decoder's best at or below it.
TEST(KernelChoice, ACallTakesTheDecodersBestAtOrBelowTheForcedOrChosenKernel) {
    const unsigned runs = mzk::kernel_bit(mzk::kReference) | mzk::kernel_bit(mzk::kPortable) |
                          mzk::kernel_bit(mzk::kSse2);
    const unsigned all = runs | mzk::kernel_bit(mzk::kAvx2) | mzk::kernel_bit(mzk::kAvx512);
    const Kernel best = mzk::mzk_kernel_choice.best;
    mzk_test::Context ctx(0);
    for (uint32_t forced = 0; forced < 16; ++forced) {
        ctx->aux_state = forced << ICV_AUX_KERNEL_SHIFT;
        Kernel want = mzk::mzk_kernel_choice.chosen;
        if (forced >= mzk::kReference && forced <= mzk::kAvx512)
            want = forced < best ? static_cast<Kernel>(forced) : best;
        EXPECT_EQ(mzk::kernel_of_call(ctx.cd, all), want) << forced;
        EXPECT_EQ(mzk::kernel_of_call(ctx.cd, runs), want > mzk::kSse2 ? mzk::kSse2 : want)
            << forced;
        EXPECT_EQ(mzk::kernel_of_call(ctx.cd, mzk::kernel_bit(mzk::kReference) |
                                                  mzk::kernel_bit(mzk::kPortable)),
                  want > mzk::kPortable ? mzk::kPortable : want)
            << forced;
    }
}

}  // namespace
