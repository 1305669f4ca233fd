// libFuzzer target for _icv_iconvstr of every decoder of the family, each loaded from its
// own shared object. The input names the member (contract.h); its next bytes choose the
// flags and the output room; the rest is the input, NUL bytes and all. The one-shot conversion must give what a
// conversion of the same member opened with the two flag bits, run over the input up to
// its first NUL (or all of it with BHV_NUL_IS_DATA) and ended, gives: the same output, the
// same counts left, the same result and errno; it must stay inside the buffers it is
// given; and what it writes is well-formed in the member's form (no flag restores a raw
// byte).
#include <errno.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "contract.h"
#include "icv.h"
#include "member_support.h"

// The members are loaded before the fuzzing starts, so that libFuzzer counts their
// coverage from the first input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    mzk_members::decoders();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const mzk_members::Member* named = named_target(
        mzk_members::decoders(), [](const mzk_members::Member& m) { return m.name; }, data, size);
    if (!named) return kNotOurs;
    if (size < 3) return 0;
    const mzk_members::Member& m = *named;
    const mzk::EntryPoints& e = m.module.entry();
    const int32_t flags = static_cast<int32_t>(data[0] | (data[1] << 8));
    const uint64_t room = data[2];
    const size_t n = size - 3;

    unsigned char* in = new unsigned char[n ? n : 1];
    if (n) std::memcpy(in, data + 3, n);
    unsigned char* out = new unsigned char[room ? room : 1];
    uint64_t inlen = n;
    uint64_t outlen = room;
    errno = 0;
    const uint64_t result = e.iconvstr(in, &inlen, out, &outlen, flags);
    const int err = errno;
    REQUIRE(inlen <= n);
    REQUIRE(outlen <= room);
    if (result == kFailed) REQUIRE(err == EILSEQ || err == EINVAL || err == E2BIG);
    const std::vector<unsigned char> written(out, out + (room - outlen));
    // The input itself is read only.
    REQUIRE(n == 0 || std::memcmp(in, data + 3, n) == 0);
    REQUIRE(mzk_members::parse(m.form, written).well_formed);

    // The same through an opened conversion.
    size_t len = n;
    if (!(flags & BHV_NUL_IS_DATA)) {
        const void* nul = std::memchr(in, 0, n);
        if (nul) len = static_cast<size_t>(static_cast<const unsigned char*>(nul) - in);
    }
    icv_context* cd = e.open_attr(flags & (BHV_NUL_IS_DATA | BHV_SUBST_INVALID), nullptr);
    REQUIRE(cd != ICV_OPEN_FAILED);
    unsigned char* ref = new unsigned char[room ? room : 1];
    unsigned char* ip = in;
    uint64_t il = len;
    unsigned char* op = ref;
    uint64_t ol = room;
    errno = 0;
    uint64_t expected = len ? e.iconv(cd, &ip, &il, &op, &ol) : cd->nonid_count;
    const int expected_err = errno;
    REQUIRE(e.iconv(cd, nullptr, nullptr, nullptr, nullptr) == 0);
    e.close(cd);

    REQUIRE(result == expected);
    if (result == kFailed) REQUIRE(err == expected_err);
    REQUIRE(inlen == n - (len - il));
    REQUIRE(outlen == ol);
    REQUIRE(written == std::vector<unsigned char>(ref, op));
    if (result != kFailed) REQUIRE(inlen == n - len);

    delete[] in;
    delete[] out;
    delete[] ref;
    return 0;
}
