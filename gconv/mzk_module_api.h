// The module's entry points as the converter uses them, found beside the converter itself.
#ifndef MZK_GCONV_MODULE_API_H
#define MZK_GCONV_MODULE_API_H

#include <stdint.h>

#include "icv.h"

// The file name of the module in the converter's directory.
#define MZK_MODULE_FILE "EUC-JIS-2004_TO_UCS-2BE.so"

#define MZK_FAILED (~static_cast<uint64_t>(0))
#define MZK_OPEN_FAILED ICV_OPEN_FAILED

struct mzk_module {
    void* handle;
    icv_context* (*open_attr)(int32_t behavior, void* reserved);
    void (*close)(icv_context* cd);
    uint64_t (*iconv)(icv_context* cd, unsigned char** in, uint64_t* inleft,
                      unsigned char** out, uint64_t* outleft);
};

// Loads the module that lies in the directory of the shared object containing `anchor`.
// Returns null when it is missing or lacks an entry point.
mzk_module* mzk_module_load_beside(const void* anchor);
void mzk_module_unload(mzk_module* m);

#endif
