/* Converts standard input to standard output through one member of the mzk-iconv family,
 * opened with a behaviour word: what does not convert becomes hex text (IL--XX for an
 * illegal byte, NI--XX for each byte of a character with no identical value in the output).
 *
 *   icv_convert [MEMBER] < in > out      (MEMBER defaults to EUC-JIS-2004_TO_UTF-8)
 *
 * Built with pkg-config (Makefile) or CMake (CMakeLists.txt); MZK_ICONV_MODULEDIR is the
 * members' directory that either gives. */
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mzk-iconv/icv.h>

static int fail(const char* what, const char* why) {
    fprintf(stderr, "icv_convert: %s: %s\n", what, why);
    return 1;
}

/* The whole of a stream in one buffer. */
static unsigned char* read_all(FILE* f, size_t* size) {
    size_t cap = 1 << 16, n = 0, got;
    unsigned char* buf = malloc(cap);
    while (buf != NULL && (got = fread(buf + n, 1, cap - n, f)) > 0) {
        n += got;
        if (n == cap) {
            unsigned char* bigger = realloc(buf, cap *= 2);
            if (bigger == NULL) free(buf);
            buf = bigger;
        }
    }
    *size = n;
    return buf;
}

int main(int argc, char** argv) {
    const char* member = argc > 1 ? argv[1] : "EUC-JIS-2004_TO_UTF-8";
    char path[4096];
    snprintf(path, sizeof path, "%s/%s.so", MZK_ICONV_MODULEDIR, member);
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == NULL) return fail(path, dlerror());
    icv_open_attr_fn open_attr = (icv_open_attr_fn)dlsym(handle, "_icv_open_attr");
    icv_iconv_fn convert = (icv_iconv_fn)dlsym(handle, "_icv_iconv");
    icv_close_fn close_cd = (icv_close_fn)dlsym(handle, "_icv_close");
    if (open_attr == NULL || convert == NULL || close_cd == NULL) return fail(path, "no entry points");

    icv_context* cd = open_attr(BHV_ILSEQ_HEX | BHV_NONID_HEX, NULL);
    if (cd == ICV_OPEN_FAILED) return fail(member, strerror(errno));

    size_t size;
    unsigned char* in = read_all(stdin, &size);
    if (in == NULL) return fail("standard input", strerror(ENOMEM));
    size_t cap = size * 4 + 64;
    unsigned char* out = malloc(cap);
    unsigned char* inp = in;
    unsigned char* outp = out;
    uint64_t inleft = size, outleft = cap;
    uint64_t count = 0;
    while (out != NULL) {
        count = convert(cd, &inp, &inleft, &outp, &outleft);
        if (count != (uint64_t)-1) break;
        if (errno != E2BIG) {
            fprintf(stderr, "icv_convert: %s at byte %zu\n", strerror(errno), (size_t)(inp - in));
            return 1;
        }
        /* No room left: a bigger buffer, and on from where the conversion stopped. */
        size_t used = (size_t)(outp - out);
        unsigned char* bigger = realloc(out, cap *= 2);
        if (bigger == NULL) free(out);
        out = bigger;
        outp = out + used;
        outleft = cap - used;
    }
    if (out == NULL) return fail("output", strerror(ENOMEM));
    fwrite(out, 1, (size_t)(outp - out), stdout);
    fprintf(stderr, "icv_convert: %zu bytes in, %zu out, %llu non-identical\n", size,
            (size_t)(outp - out), (unsigned long long)count);
    close_cd(cd);
    free(in);
    free(out);
    return 0;
}
