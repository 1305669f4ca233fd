/* A stand-in module for the host's failure paths: built once without an entry point and
   once with an open that always fails. */
#include <errno.h>
#include <stdint.h>

void* _icv_open_attr(int32_t behavior, void* reserved) {
    (void)behavior;
    (void)reserved;
    errno = ENOMEM;
    return (void*)~(uintptr_t)0;
}
void* _icv_open(void) { return _icv_open_attr(0, 0); }
void _icv_close(void* cd) { (void)cd; }
uint64_t _icv_iconv(void* cd, unsigned char** in, uint64_t* il, unsigned char** out,
                    uint64_t* ol) {
    (void)cd; (void)in; (void)il; (void)out; (void)ol;
    return 0;
}
int32_t _icv_iconvctl(void* cd, int32_t request, int32_t* arg) {
    (void)cd; (void)request; (void)arg;
    return 0;
}
#ifndef FAKE_WITHOUT_ICONVSTR
uint64_t _icv_iconvstr(const unsigned char* in, uint64_t* il, unsigned char* out, uint64_t* ol,
                       int32_t flags) {
    (void)in; (void)il; (void)out; (void)ol; (void)flags;
    return 0;
}
#endif
