// Finding and loading the member beside the converter: the directory comes from the
// converter's own file name as the dynamic loader knows it. The C library calls
// gconv_init for every iconv_open whose step is not in use yet, so the member is loaded
// once per process and never unloaded; the steps only point to it.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE 1
#endif
#include <dlfcn.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "mzk_module_api.h"

namespace {

// Constant-initialised: no constructor runs when the converter is loaded. `loaded` is
// published with release order once `member` is complete.
mzk_module member;
const mzk_module* loaded = nullptr;
pthread_mutex_t load_lock = PTHREAD_MUTEX_INITIALIZER;

template <typename F>
bool resolve(void* handle, const char* name, F* fn) {
    void* sym = dlsym(handle, name);
    if (sym == nullptr) return false;
    *fn = reinterpret_cast<F>(sym);
    return true;
}

bool load_beside(const void* anchor, mzk_module* m) {
    Dl_info info;
    if (dladdr(anchor, &info) == 0 || info.dli_fname == nullptr) return false;
    const char* self = info.dli_fname;
    const char* slash = strrchr(self, '/');
    const size_t dir_len = slash == nullptr ? 0 : static_cast<size_t>(slash - self) + 1;
    const size_t file_len = sizeof(MZK_MEMBER_FILE);  // with its terminating NUL
    // Without a directory in the name, look in the current one rather than on the
    // loader's search path, which could give some other object of the same name.
    const char* here = dir_len == 0 ? "./" : "";
    const size_t here_len = strlen(here);
    char* path = static_cast<char*>(malloc(here_len + dir_len + file_len));
    if (path == nullptr) return false;
    memcpy(path, here, here_len);
    memcpy(path + here_len, self, dir_len);
    memcpy(path + here_len + dir_len, MZK_MEMBER_FILE, file_len);

    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    free(path);
    if (handle == nullptr) return false;
    if (!resolve(handle, "_icv_open_attr", &m->open_attr) ||
        !resolve(handle, "_icv_close", &m->close) || !resolve(handle, "_icv_iconv", &m->iconv)) {
        dlclose(handle);
        return false;
    }
    m->handle = handle;
    return true;
}

}  // namespace

const mzk_module* mzk_module_beside(const void* anchor) {
    const mzk_module* m = __atomic_load_n(&loaded, __ATOMIC_ACQUIRE);
    if (m != nullptr) return m;
    pthread_mutex_lock(&load_lock);
    m = loaded;
    if (m == nullptr && load_beside(anchor, &member)) {
        m = &member;
        __atomic_store_n(&loaded, m, __ATOMIC_RELEASE);
    }
    pthread_mutex_unlock(&load_lock);
    return m;
}
