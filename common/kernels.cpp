// The process's kernel, chosen once when the member is loaded (before any call can run, so
// that no thread ever sees it change).
#include <stdlib.h>

#include "kernels.h"

namespace mzk {

KernelChoice mzk_kernel_choice = {kPortable, kPortable};

namespace {

__attribute__((constructor)) void choose_kernel() {
    const Kernel best = best_kernel_here();
    mzk_kernel_choice = {best, kernel_named(getenv("MZK_ICONV_KERNEL"), best)};
}

}  // namespace
}  // namespace mzk
