/*
 * Pairs context allocation and release on the C heap.
 */
#include <stdlib.h>

#include "mzk_alloc.h"

// The bytes come uninitialised; null means no memory.
extern "C" void* mzk_context_alloc(size_t size) { return malloc(size); }
extern "C" void mzk_context_free(void* p) { free(p); }
