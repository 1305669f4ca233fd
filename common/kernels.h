// The kernels of the family's decoders and how a call picks one. A kernel is how much of
// the input goes through fast runs and with which instructions: none (the reference, one
// character at a time), the encoding's runs in portable C++ or with SSE2, or whole blocks
// with AVX2 or AVX-512 before the runs. Each decoder names the kernels it has; a process
// picks its kernel once, when a member is loaded: the best that the processor runs, or the
// one that MZK_ICONV_KERNEL names (portable, sse2, avx2, avx512), never one that the
// processor lacks. A call takes the decoder's best kernel at or below that one, unless a test
// forces one through the ICV_AUX_KERNEL_* bits of aux_state (icv.h), which go the same way.
#ifndef MZK_KERNELS_H
#define MZK_KERNELS_H

#include "icv.h"

#if defined(__x86_64__) && !defined(MZK_PORTABLE)
#include <immintrin.h>
#define MZK_USE_AVX2 1
#define MZK_AVX2_TARGET __attribute__((target("avx2,bmi,bmi2,popcnt")))
#if !defined(MZK_NO_AVX512)
#define MZK_USE_AVX512 1
#define MZK_AVX512_TARGET \
    __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")))
#endif
#endif

namespace mzk {

// In the order of preference; the values are those of the aux_state bits.
enum Kernel : unsigned {
    kReference = ICV_AUX_KERNEL_CHARS,
    kPortable = ICV_AUX_KERNEL_PORTABLE,
    kSse2 = ICV_AUX_KERNEL_SSE2,
    kAvx2 = ICV_AUX_KERNEL_AVX2,
    kAvx512 = ICV_AUX_KERNEL_AVX512,
};
constexpr Kernel kFirstKernel = kReference, kLastKernel = kAvx512;

// A set of kernels, one bit each.
constexpr unsigned kernel_bit(Kernel k) { return 1u << k; }

// The kernels that this build has of the runs that every decoder has.
constexpr unsigned kRunKernels = kernel_bit(kReference) | kernel_bit(kPortable)
#if defined(__SSE2__) && !defined(MZK_PORTABLE)
                                 | kernel_bit(kSse2)
#endif
    ;

// And with the whole-block kernels of AVX2 and AVX-512, where the build has them.
constexpr unsigned kBlockKernels = kRunKernels
#if MZK_USE_AVX2
                                   | kernel_bit(kAvx2)
#endif
#if MZK_USE_AVX512
                                   | kernel_bit(kAvx512)
#endif
    ;

// The name that MZK_ICONV_KERNEL gives a kernel ("reference" is for tests alone).
inline const char* kernel_name(Kernel k) {
    switch (k) {
        case kReference: return "reference";
        case kPortable: return "portable";
        case kSse2: return "sse2";
        case kAvx2: return "avx2";
        case kAvx512: return "avx512";
    }
    return "?";
}

// The best kernel that this build has and the processor runs: from the feature words that
// the run-time support library fills in (__builtin_cpu_init before them, for a caller that
// may run before that library's own constructor).
inline Kernel best_kernel_here() {
#if MZK_USE_AVX2
    __builtin_cpu_init();
#if MZK_USE_AVX512
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
        __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi2") &&
        __builtin_cpu_supports("popcnt"))
        return kAvx512;
#endif
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
        __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt"))
        return kAvx2;
#endif
    return (kRunKernels & kernel_bit(kSse2)) ? kSse2 : kPortable;
}

// The kernel of a process whose processor runs up to `best` when MZK_ICONV_KERNEL is `name`
// (null when unset): the one named, or `best` where it names one above it or none known.
inline Kernel kernel_named(const char* name, Kernel best) {
    if (name == nullptr) return best;
    for (unsigned k = kPortable; k <= kLastKernel; ++k) {
        const char* a = kernel_name(static_cast<Kernel>(k));
        const char* b = name;
        while (*a != 0 && *a == *b) ++a, ++b;
        if (*a == 0 && *b == 0) return k < best ? static_cast<Kernel>(k) : best;
    }
    return best;
}

// What the process chose when the member was loaded (kernels.cpp): the best that the
// processor runs, and the kernel that calls take. Written only by the loader's constructor.
struct KernelChoice {
    Kernel best;
    Kernel chosen;
};
extern "C" KernelChoice mzk_kernel_choice __attribute__((visibility("hidden")));

// The best of `kernels` at or below k (the reference is always among them).
constexpr Kernel kernel_at_most(Kernel k, unsigned kernels) {
    while (k > kReference && !(kernels & kernel_bit(k))) k = static_cast<Kernel>(k - 1);
    return k;
}

// The kernel of one call of a decoder that has `kernels`: the forced one if a test set one
// (no better than the processor runs), else the process's choice.
inline Kernel kernel_of_call(const icv_context* cd, unsigned kernels) {
    const unsigned forced = (cd->aux_state & ICV_AUX_KERNEL_MASK) >> ICV_AUX_KERNEL_SHIFT;
    const KernelChoice c = mzk_kernel_choice;
    Kernel k = c.chosen;
    if (forced >= kFirstKernel && forced <= kLastKernel)
        k = forced < c.best ? static_cast<Kernel>(forced) : c.best;
    return kernel_at_most(k, kernels);
}

}  // namespace mzk

#endif
