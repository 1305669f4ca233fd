// The kernels of the family's decoders and how a call picks one. A kernel is how much of
// the input goes through fast runs: none (the reference, one character at a time), the
// encoding's runs (SSE2 where the build has it, else portable), or whole blocks with
// AVX-512 before the runs. Each decoder names the best kernel it has; the call takes the
// best of those that the processor runs, unless a test forces one through the
// ICV_AUX_KERNEL_* bits of aux_state (icv.h).
#ifndef MZK_KERNELS_H
#define MZK_KERNELS_H

#include "icv.h"

#if defined(__x86_64__) && !defined(MZK_PORTABLE) && !defined(MZK_NO_AVX512)
#include <immintrin.h>
#define MZK_USE_AVX512 1
#define MZK_AVX512_TARGET \
    __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")))
#endif

namespace mzk {

enum Kernel : unsigned {
    kReference = ICV_AUX_KERNEL_CHARS,
    kRuns = ICV_AUX_KERNEL_RUNS,
    kBlocks = ICV_AUX_KERNEL_BLOCKS,
};

// Whether the AVX-512 blocks run here: tested from the feature words that the run-time
// support library fills in when the module is loaded (no CPUID on the call, nothing
// written after loading), a load and a branch that small buffers do not feel.
inline bool blocks_run_here() {
#if MZK_USE_AVX512
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
           __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi2") &&
           __builtin_cpu_supports("popcnt");
#else
    return false;
#endif
}

// The kernel of one call of a decoder whose best is `best`: the forced one if a test set
// one, else the best that the processor runs. A choice made once per process would be
// made here, the forced bits still first.
inline Kernel kernel_of_call(const icv_context* cd, Kernel best) {
    const unsigned forced = (cd->aux_state & ICV_AUX_KERNEL_MASK) >> ICV_AUX_KERNEL_SHIFT;
    if (forced == kReference) return kReference;
    if (best == kBlocks && forced != kRuns && blocks_run_here()) return kBlocks;
    return kRuns;
}

}  // namespace mzk

#endif
