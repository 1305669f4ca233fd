/*
 * Hands context allocations to malloc and free, but first returns null while a shared countdown is
 * above zero.
 */
#include "alloc_seam.h"

#include <stdlib.h>

#include "mzk_alloc.h"

namespace mzk_test {
int fail_next_allocs = 0;
}

extern "C" void* mzk_context_alloc(size_t size) {
    if (mzk_test::fail_next_allocs > 0) {
        --mzk_test::fail_next_allocs;
        return nullptr;
    }
    return malloc(size);
}

extern "C" void mzk_context_free(void* p) { free(p); }
