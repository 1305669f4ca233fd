// UTF-8 output, no byte-order mark: every code point in one to four bytes, identical. Hex
// texts and the replacement (U+FFFD as EF BF BD) go through the family's byte writers.
#ifndef MZK_OUTPUT_UTF8_H
#define MZK_OUTPUT_UTF8_H

#include <string.h>

#include "icv.h"

extern "C" {

// One code point in UTF-8; U+FFFD is counted; a surrogate or a value above U+10FFFF is
// written as U+FFFD. Bytes written, or -1 with E2BIG and nothing written.
int64_t write_utf8(uint32_t value, unsigned char** out, uint64_t* outleft, icv_context* cd);
}

namespace mzk {

// The replacement character as the byte writers write it: the bytes of U+FFFD.
constexpr uint32_t kUtf8Replacement = 0xEFBFBD;

// The three bytes of a value of U+0800-U+FFFF, the first in the low byte: what the fast
// runs store at once.
constexpr uint32_t utf8_three_bytes(uint32_t v) {
    return (0xE0u | v >> 12) | (0x80u | ((v >> 6) & 0x3Fu)) << 8 | (0x80u | (v & 0x3Fu)) << 16;
}

struct Utf8Out {
    static constexpr bool kWide = true;
    static constexpr unsigned kUnit = 1;
    static void reset(icv_context* cd) {
        cd->little_endian = 0;
        cd->bom_done = 1;
        cd->replacement = kUtf8Replacement;
    }
    static int64_t write(uint32_t v, unsigned char** out, uint64_t* outleft, icv_context* cd) {
        return write_utf8(v, out, outleft, cd);
    }
    static bool stores_in_place(const icv_context*) { return true; }
    static uint32_t clamp(uint32_t v) {
        return v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF) ? 0xFFFD : v;
    }
    static unsigned size(uint32_t v) { return v < 0x80 ? 1 : v < 0x800 ? 2 : v < 0x10000 ? 3 : 4; }
    static void put(unsigned char* op, uint32_t v) {
        if (v < 0x80) {
            op[0] = static_cast<unsigned char>(v);
        } else if (v < 0x800) {
            op[0] = static_cast<unsigned char>(0xC0 | (v >> 6));
            op[1] = static_cast<unsigned char>(0x80 | (v & 0x3F));
        } else if (v < 0x10000) {
            op[0] = static_cast<unsigned char>(0xE0 | (v >> 12));
            op[1] = static_cast<unsigned char>(0x80 | ((v >> 6) & 0x3F));
            op[2] = static_cast<unsigned char>(0x80 | (v & 0x3F));
        } else {
            op[0] = static_cast<unsigned char>(0xF0 | (v >> 18));
            op[1] = static_cast<unsigned char>(0x80 | ((v >> 12) & 0x3F));
            op[2] = static_cast<unsigned char>(0x80 | ((v >> 6) & 0x3F));
            op[3] = static_cast<unsigned char>(0x80 | (v & 0x3F));
        }
    }
};

}  // namespace mzk

#endif
