// Finding and loading the members beside the converter: the directory comes from the
// converter's own file name as the dynamic loader knows it. The C library calls
// gconv_init for every iconv_open whose step is not in use yet, so each member is loaded
// at the first open of its direction, once per process, and never unloaded; the steps
// only point to it.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE 1
#endif
#include <dlfcn.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "mzk_module_api.h"

namespace {

// Constant-initialised: no constructor runs when the converter is loaded. `loaded[k]` is
// published with release order once `members[k]` is complete.
const char* const files[] = {MZK_DECODER_FILE, MZK_ENCODER_FILE};
mzk_module members[2];
const mzk_module* loaded[2] = {nullptr, nullptr};
pthread_mutex_t load_lock = PTHREAD_MUTEX_INITIALIZER;

template <typename F>
bool resolve(void* handle, const char* name, F* fn) {
    void* sym = dlsym(handle, name);
    if (sym == nullptr) return false;
    *fn = reinterpret_cast<F>(sym);
    return true;
}

// The member `file` in `sub` (empty, or ending in a slash) of the converter's directory.
void* open_in(const char* self, const char* sub, const char* file) {
    const char* slash = strrchr(self, '/');
    const size_t dir_len = slash == nullptr ? 0 : static_cast<size_t>(slash - self) + 1;
    const size_t sub_len = strlen(sub);
    const size_t file_len = strlen(file) + 1;  // with its terminating NUL
    // Without a directory in the name, look in the current one rather than on the
    // loader's search path, which could give some other object of the same name.
    const char* here = dir_len == 0 ? "./" : "";
    const size_t here_len = strlen(here);
    char* path = static_cast<char*>(malloc(here_len + dir_len + sub_len + file_len));
    if (path == nullptr) return nullptr;
    char* p = path;
    memcpy(p, here, here_len);
    memcpy(p += here_len, self, dir_len);
    memcpy(p += dir_len, sub, sub_len);
    memcpy(p + sub_len, file, file_len);
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    free(path);
    return handle;
}

bool load_beside(const void* anchor, const char* file, mzk_module* m) {
    Dl_info info;
    if (dladdr(anchor, &info) == 0 || info.dli_fname == nullptr) return false;
    // Beside the converter (the build tree, a directory for GCONV_PATH), else where the
    // members are installed, as seen from the installed converter (the C library's own
    // directory).
    void* handle = open_in(info.dli_fname, "", file);
    if (handle == nullptr) handle = open_in(info.dli_fname, MZK_MEMBER_RELDIR, file);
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

const mzk_module* mzk_module_beside(const void* anchor, mzk_member_kind kind) {
    const mzk_module* m = __atomic_load_n(&loaded[kind], __ATOMIC_ACQUIRE);
    if (m != nullptr) return m;
    pthread_mutex_lock(&load_lock);
    m = loaded[kind];
    if (m == nullptr && load_beside(anchor, files[kind], &members[kind])) {
        members[kind].kind = kind;
        m = &members[kind];
        __atomic_store_n(&loaded[kind], m, __ATOMIC_RELEASE);
    }
    pthread_mutex_unlock(&load_lock);
    return m;
}
