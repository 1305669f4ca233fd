// The members' entry points as the converter uses them, found beside the converter itself.
#ifndef MZK_GCONV_MODULE_API_H
#define MZK_GCONV_MODULE_API_H

#include <stdint.h>

#include "icv.h"

// MZK_DECODER_FILE and MZK_ENCODER_FILE, the file names of the members in the converter's
// directory, come from the build.

#define MZK_FAILED (~static_cast<uint64_t>(0))
#define MZK_OPEN_FAILED ICV_OPEN_FAILED

// The two members: out of the charset into the internal form, and back.
enum mzk_member_kind { MZK_DECODER = 0, MZK_ENCODER = 1 };

struct mzk_module {
    void* handle;
    mzk_member_kind kind;
    icv_open_attr_fn open_attr;
    icv_close_fn close;
    icv_iconv_fn iconv;
};

// The member of that kind that lies in the directory of the shared object containing
// `anchor`, loaded at the first call that finds it and kept for the life of the process:
// every later call returns it at once. Null while it is missing or lacks an entry point; a
// later call tries again. Safe to call from any number of threads.
const mzk_module* mzk_module_beside(const void* anchor, mzk_member_kind kind);

#endif
