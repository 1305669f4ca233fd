// How the fuzz targets report a broken contract: a message and an abort, which libFuzzer
// records as a finding with the input that caused it.
#ifndef MZK_FUZZ_CONTRACT_H
#define MZK_FUZZ_CONTRACT_H

#include <errno.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "icv.h"

[[noreturn]] inline void broken(const char* what) {
    std::fprintf(stderr, "contract broken: %s\n", what);
    std::abort();
}

#define REQUIRE(cond)               \
    do {                            \
        if (!(cond)) broken(#cond); \
    } while (0)

using Bytes = std::vector<unsigned char>;

// An input of a target names its member: the member's name and a NUL, then what the target
// reads; an index into the member table would pick another member whenever it grows. The
// name, with data and size moved past it, or nothing where the input names no member.
inline std::string_view member_of(const uint8_t*& data, size_t& size) {
    const void* nul = std::memchr(data, 0, size < 64 ? size : 64);
    if (!nul) return {};
    const std::string_view name(reinterpret_cast<const char*>(data),
                                static_cast<const uint8_t*>(nul) - data);
    size -= name.size() + 1;
    data += name.size() + 1;
    return name;
}

// What a target returns for an input that names no member of its own: not to be kept.
constexpr int kNotOurs = -1;

// The target among a target's own that the input names (with data and size moved past the
// name), or null.
template <class T, class NameOf>
const T* named_target(const std::vector<T>& targets, NameOf name_of, const uint8_t*& data,
                      size_t& size) {
    const std::string_view name = member_of(data, size);
    for (const T& t : targets)
        if (name_of(t) == name) return &t;
    return nullptr;
}
constexpr uint64_t kFailed = ~uint64_t{0};

using IconvFn = uint64_t (*)(icv_context*, unsigned char**, uint64_t*, unsigned char**,
                             uint64_t*);

struct Step {
    uint64_t result;
    int err;
    size_t consumed;
    Bytes out;
};

// One call over in[from, to) (a null input: the reset call) in buffers of exactly the
// given sizes, so that the sanitizer sees any access outside them. Checks what every call
// must keep: the cursors and counts add up, a failure is one of the three errors, and a
// success has used up its input and returns the running count.
inline Step call(IconvFn iconv, icv_context* cd, const Bytes* in, size_t from, size_t to,
                 uint64_t room) {
    const size_t given = to - from;
    unsigned char* ibuf = new unsigned char[given ? given : 1];
    if (in && given) std::memcpy(ibuf, in->data() + from, given);
    unsigned char* obuf = new unsigned char[room ? room : 1];
    unsigned char* ip = ibuf;
    uint64_t il = given;
    unsigned char* op = obuf;
    uint64_t ol = room;
    errno = 0;
    Step s;
    s.result = in ? iconv(cd, &ip, &il, &op, &ol) : iconv(cd, nullptr, nullptr, &op, &ol);
    s.err = errno;
    REQUIRE(ip >= ibuf && ip <= ibuf + given);
    REQUIRE(static_cast<uint64_t>(ip - ibuf) + il == given);
    REQUIRE(op >= obuf && op <= obuf + room);
    REQUIRE(static_cast<uint64_t>(op - obuf) + ol == room);
    s.consumed = static_cast<size_t>(ip - ibuf);
    s.out.assign(obuf, op);
    delete[] ibuf;
    delete[] obuf;
    if (s.result == kFailed) {
        REQUIRE(s.err == EILSEQ || s.err == EINVAL || s.err == E2BIG);
    } else if (in) {
        REQUIRE(il == 0);  // success only when the input is used up
        REQUIRE(s.result == cd->nonid_count);
    }
    return s;
}

#endif
