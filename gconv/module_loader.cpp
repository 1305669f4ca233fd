// Finding and loading the module beside the converter: the directory comes from the
// converter's own file name as the dynamic loader knows it.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE 1
#endif
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include "mzk_module_api.h"

namespace {

template <typename F>
bool resolve(void* handle, const char* name, F* fn) {
    void* sym = dlsym(handle, name);
    if (sym == nullptr) return false;
    *fn = reinterpret_cast<F>(sym);
    return true;
}

}  // namespace

mzk_module* mzk_module_load_beside(const void* anchor) {
    Dl_info info;
    if (dladdr(anchor, &info) == 0 || info.dli_fname == nullptr) return nullptr;
    const char* self = info.dli_fname;
    const char* slash = strrchr(self, '/');
    const size_t dir_len = slash == nullptr ? 0 : static_cast<size_t>(slash - self) + 1;
    const size_t file_len = sizeof(MZK_MODULE_FILE);  // with its terminating NUL
    // Without a directory in the name, look in the current one rather than on the
    // loader's search path, which could give some other object of the same name.
    const char* here = dir_len == 0 ? "./" : "";
    const size_t here_len = strlen(here);
    char* path = static_cast<char*>(malloc(here_len + dir_len + file_len));
    if (path == nullptr) return nullptr;
    memcpy(path, here, here_len);
    memcpy(path + here_len, self, dir_len);
    memcpy(path + here_len + dir_len, MZK_MODULE_FILE, file_len);

    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    free(path);
    if (handle == nullptr) return nullptr;
    mzk_module* m = static_cast<mzk_module*>(malloc(sizeof(mzk_module)));
    if (m == nullptr || !resolve(handle, "_icv_open_attr", &m->open_attr) ||
        !resolve(handle, "_icv_close", &m->close) || !resolve(handle, "_icv_iconv", &m->iconv)) {
        free(m);
        dlclose(handle);
        return nullptr;
    }
    m->handle = handle;
    return m;
}

void mzk_module_unload(mzk_module* m) {
    if (m == nullptr) return;
    dlclose(m->handle);
    free(m);
}
