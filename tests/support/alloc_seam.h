// Test stand-in for the context allocator: set fail_next_allocs to make the next
// allocations fail.
#ifndef MZK_TEST_ALLOC_SEAM_H
#define MZK_TEST_ALLOC_SEAM_H

namespace mzk_test {
extern int fail_next_allocs;
}

#endif
