// Preloaded into the command, counts its calls of iconv(3), so that a test can tell a
// conversion that drops in bulk from one that makes a call for every character it drops.
// The count goes at exit to the file that MZK_ICONV_CALLS names.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <iconv.h>
#include <stdio.h>
#include <stdlib.h>

static unsigned long calls;

size_t iconv(iconv_t cd, char** in, size_t* in_left, char** out, size_t* out_left) {
    static size_t (*real)(iconv_t, char**, size_t*, char**, size_t*);
    if (real == NULL) real = (size_t (*)(iconv_t, char**, size_t*, char**, size_t*))dlsym(RTLD_NEXT, "iconv");
    ++calls;
    return real(cd, in, in_left, out, out_left);
}

__attribute__((destructor)) static void report(void) {
    const char* path = getenv("MZK_ICONV_CALLS");
    FILE* f = path != NULL ? fopen(path, "w") : NULL;
    if (f == NULL) return;
    fprintf(f, "%lu\n", calls);
    fclose(f);
}
