#include "conv.h"

#include <cstdio>

namespace mzk_test {

std::string hex(const Bytes& b) {
    std::string s;
    char buf[4];
    for (size_t i = 0; i < b.size(); ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", b[i]);
        s += buf;
    }
    return s;
}

Call convert(icv_context* cd, const Bytes& input, size_t room) {
    Bytes in = input;
    // Guard bytes after the room show any write past what the caller gave.
    Bytes out(room + 16, 0xEE);
    unsigned char* ip = in.empty() ? reinterpret_cast<unsigned char*>(out.data()) : in.data();
    unsigned char* op = out.data();
    Call c;
    c.in_left = in.size();
    c.out_left = room;
    errno = 0;
    c.result = _icv_iconv(cd, &ip, &c.in_left, &op, &c.out_left);
    c.err = errno;
    c.consumed = in.size() - c.in_left;
    c.out.assign(out.data(), op);
    for (size_t i = room; i < out.size(); ++i)
        if (out[i] != 0xEE) c.err = -1000;  // wrote past the room: never expected
    return c;
}

Call convert(const Bytes& input, uint32_t behavior, size_t room) {
    Context ctx(behavior);
    return convert(ctx.cd, input, room);
}

Drive drive(icv_context* cd, const Bytes& input, size_t room) {
    Drive d;
    Bytes in = input;
    unsigned char* ip = in.data();
    uint64_t il = in.size();
    size_t this_room = room;
    while (true) {
        Bytes out(this_room);
        unsigned char* op = out.data();
        uint64_t ol = this_room;
        errno = 0;
        uint64_t r = il == 0 ? cd->nonid_count : _icv_iconv(cd, &ip, &il, &op, &ol);
        d.out.insert(d.out.end(), out.data(), op);
        if (r != static_cast<uint64_t>(-1)) {
            d.result = r;
            break;
        }
        if (errno != E2BIG || this_room > 256) {
            d.err = errno;
            break;
        }
        // After progress the next call gets the same small room again; a character that
        // needs more than that gets more for one call only.
        this_room = op != out.data() ? room : this_room * 2;
    }
    d.consumed = in.size() - il;
    return d;
}

}  // namespace mzk_test
