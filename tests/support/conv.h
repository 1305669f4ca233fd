// Small helpers for driving the module's functions from tests.
#ifndef MZK_TEST_CONV_H
#define MZK_TEST_CONV_H

#include <errno.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ucs2.h"

namespace mzk_test {

using Bytes = std::vector<unsigned char>;

inline Bytes bytes(std::initializer_list<int> list) {
    Bytes b;
    for (int v : list) b.push_back(static_cast<unsigned char>(v));
    return b;
}

inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Big-endian UCS-2 of an ASCII string: how hex texts appear in the output.
inline Bytes ucs2(const std::string& s) {
    Bytes out;
    for (unsigned char c : s) {
        out.push_back(0);
        out.push_back(c);
    }
    return out;
}

std::string hex(const Bytes& b);

// Owns a context for the length of a test.
struct Context {
    icv_context* cd;
    explicit Context(uint32_t behavior = 0)
        : cd(_icv_open_attr(static_cast<int32_t>(behavior), nullptr)) {}
    ~Context() {
        if (cd != ICV_OPEN_FAILED) _icv_close(cd);
    }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    icv_context* operator->() const { return cd; }
};

// The outcome of one _icv_iconv call.
struct Call {
    uint64_t result = 0;
    int err = 0;             // errno after the call, 0 if untouched
    size_t consumed = 0;     // input bytes consumed
    Bytes out;               // bytes the caller's output cursor moved over
    uint64_t in_left = 0;
    uint64_t out_left = 0;
};

// One call on cd over input with room bytes of output room.
Call convert(icv_context* cd, const Bytes& input, size_t room);

// One call on a fresh context of the given behaviour, with ample room.
Call convert(const Bytes& input, uint32_t behavior = 0, size_t room = 4096);

// Converts the whole input on cd as a host would: on E2BIG it keeps what was written and
// calls again with room more bytes of room; it stops at any other failure.
struct Drive {
    Bytes out;
    size_t consumed = 0;
    uint64_t result = 0;
    int err = 0;  // errno of the final failure, 0 on success
};
Drive drive(icv_context* cd, const Bytes& input, size_t room);

}  // namespace mzk_test

#endif
