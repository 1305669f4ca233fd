// Where the family-shared allocator gets its memory. The module links alloc.cpp; unit tests
// link a stand-in that can be told to fail, so the out-of-memory path can be exercised.
#ifndef MZK_ALLOC_H
#define MZK_ALLOC_H

#include <stddef.h>

extern "C" void* mzk_context_alloc(size_t size);
extern "C" void mzk_context_free(void* p);

#endif
