// The entry points that every member of the family shares: opening and closing a
// conversion, control requests, one-shot conversion. What differs between members, the
// output reset and the conversion itself, each member defines (member.h).
#include <errno.h>
#include <string.h>

#include "member.h"
#include "mzk_alloc.h"

extern "C" {

// Opens a context in two steps, allocation and then the member's own output reset, and drives it
// through control requests or a one-shot conversion. The reset runs only on a context that was
// really allocated; a failed open is passed on with the errno the allocator set. The one-shot call
// opens, converts, ends and closes a private context, so nothing carries over between calls.
icv_context* _icv_open_attr(int32_t behavior, void* /*reserved*/) {
    icv_context* cd = __icv_open_attr(behavior);
    if (cd != ICV_OPEN_FAILED) mzk_member_reset(cd);
    return cd;
}

icv_context* _icv_open(void) { return _icv_open_attr(0, nullptr); }

void _icv_close(icv_context* cd) {
    if (cd == nullptr) {
        errno = EBADF;
        return;
    }
    mzk_context_free(cd);
}

int32_t _icv_iconvctl(icv_context* cd, int32_t request, int32_t* arg) {
    switch (static_cast<uint32_t>(request)) {
        // The word is also the return value, so a non-zero result here is no error.
        case CTL_GET_BEHAVIOR:
            *arg = static_cast<int32_t>(cd->behavior);
            return static_cast<int32_t>(cd->behavior);
        case CTL_GET_DISCARD:
            *arg = (cd->behavior & BHV_MASK_DISCARD) != 0;
            return 0;
        case CTL_GET_TRANSLIT:
            *arg = (cd->behavior & BHV_TRANSLIT) != 0;
            return 0;
        // Replaces the whole word unfiltered: bits to be kept must be in *arg.
        case CTL_SET_BEHAVIOR:
            cd->behavior = static_cast<uint32_t>(*arg);
            return 0;
        case CTL_SET_DISCARD:
            if (*arg != 0)
                cd->behavior = BHV_MASK_DISCARD;
            else
                cd->behavior &= ~static_cast<uint32_t>(BHV_MASK_DISCARD);
            return 0;
        case CTL_SET_TRANSLIT:
            errno = ENOTSUP;
            return -1;
        case CTL_GET_QUERY_WORD:
            *arg = static_cast<int32_t>(cd->query_word);
            return 0;
        default:
            return 0;  // unknown requests are no failure and leave errno alone
    }
}

uint64_t _icv_iconvstr(const unsigned char* in, uint64_t* inlen, unsigned char* out,
                       uint64_t* outlen, int32_t flags) {
    uint64_t len = *inlen;
    // Unless NUL counts as data, the text ends before the first NUL within *inlen.
    if (!(flags & BHV_NUL_IS_DATA)) {
        const void* nul = memchr(in, 0, len);
        if (nul != nullptr) len = static_cast<uint64_t>(static_cast<const unsigned char*>(nul) - in);
    }
    // Kept to work out what was consumed: for "ab\0cd" with *inlen 5, total is 2, and once both
    // bytes are converted *inlen becomes 3, the NUL included.
    const uint64_t total = len;
    // Only these two flags reach the context; other bits are dropped.
    icv_context* cd = _icv_open_attr(flags & (BHV_NUL_IS_DATA | BHV_SUBST_INVALID), nullptr);
    if (cd == ICV_OPEN_FAILED) return static_cast<uint64_t>(-1);
    cd->string_mode = 1;

    unsigned char* ip = const_cast<unsigned char*>(in);
    unsigned char* op = out;
    uint64_t result = _icv_iconv(cd, &ip, &len, &op, outlen);
    unsigned char* end_of_input = nullptr;
    // A failure in the ending call fails the whole conversion; otherwise the first call's result
    // stands.
    if (result != static_cast<uint64_t>(-1)) {
        if (_icv_iconv(cd, &end_of_input, &len, &op, outlen) == static_cast<uint64_t>(-1))
            result = static_cast<uint64_t>(-1);
    } else if (errno == EILSEQ) {
        // The output is ended after an illegal sequence too; this result is ignored and errno set
        // again, since the call may change it.
        _icv_iconv(cd, &end_of_input, &len, &op, outlen);
        errno = EILSEQ;
    }
    _icv_close(cd);
    *inlen -= total - len;
    return result;
}
}
