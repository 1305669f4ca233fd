// The hex text "IL--A0" / "NI--8F" that names one byte: its digits, and the commit of a
// byte read back from such a text. Shared by every writer and restorer of the family.
#ifndef MZK_HEX_TEXT_H
#define MZK_HEX_TEXT_H

#include <errno.h>
#include <stdint.h>

#include "icv.h"

namespace mzk {

// Upper-case hex digit of a nibble.
inline unsigned char hex_digit(unsigned nibble) {
    return static_cast<unsigned char>(nibble < 10 ? 0x30 + nibble : 0x37 + nibble);
}

// Value of a character that is an upper-case hex digit, or -1 (lower case never matches).
inline int hex_digit_value(uint32_t c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
}

// Whether the n bytes at p (fewer than the six of a text) begin a hex text that the
// behaviour word restores: what more input could complete.
inline bool begins_hex_text(const unsigned char* p, uint64_t n, uint32_t behavior) {
    const char* const letters[2] = {(behavior & BHV_ILSEQ_UNHEX) ? "IL--" : nullptr,
                                    (behavior & BHV_NONID_UNHEX) ? "NI--" : nullptr};
    for (const char* l : letters) {
        if (l == nullptr) continue;
        bool match = true;
        for (uint64_t i = 0; i < n && match; ++i)
            match = i < 4 ? p[i] == static_cast<unsigned char>(l[i]) : hex_digit_value(p[i]) >= 0;
        if (match) return true;
    }
    return false;
}

// A writer of one character (a unit, or a byte) into an output, as the hex texts use it:
// bytes written, or -1 with E2BIG and nothing committed.
using UnitWriter = int64_t (*)(uint32_t value, unsigned char** out, uint64_t* outleft,
                               icv_context* cd);

// The hex text for one byte as six characters of the output, after the texts of the
// designation in the history when the context keeps one; all or none.
template <UnitWriter Write>
int64_t replace_hex_text(int32_t byte, unsigned char** in, unsigned char** out,
                          uint64_t* outleft, icv_context* cd, int32_t mode) {
    unsigned char* wi = *in;
    unsigned char* wo = *out;
    uint64_t wol = *outleft;
    const unsigned b = static_cast<unsigned>(byte) & 0xFF;
    if (cd->esc_history != nullptr && !(mode & HEX_CONT)) {
        if (__next_of_esc_seq(&wi, &wo, &wol, cd, mode) == -1) return -1;
    }
    const bool ni = (mode & ~HEX_CONT) != 0;
    const uint32_t text[6] = {ni ? 0x4Eu : 0x49u, ni ? 0x49u : 0x4Cu, '-', '-',
                              hex_digit(b >> 4), hex_digit(b & 0xF)};
    for (uint32_t unit : text)
        if (Write(unit, &wo, &wol, cd) == -1) return -1;
    *out = wo;
    *outleft = wol;
    return 0;
}

// The replacement character through the byte writer, which counts it before it writes:
// where it cannot fit, E2BIG without the count, so that the character is counted once
// when the caller retries with more room, as the unit writers count it.
inline int64_t replace_invalid_bytes(unsigned char** out, uint64_t* outleft, icv_context* cd) {
    const uint32_t r = cd->replacement;
    if (*outleft < (r <= 0xFF ? 1u : r <= 0xFFFF ? 2u : 3u)) {
        errno = E2BIG;
        return -1;
    }
    return __replace_invalid_ascii(out, outleft, cd);
}

// Writes the restored byte raw and moves the input past the text (text_rest bytes beyond
// what the caller already consumed). 1, or -1 with E2BIG and nothing moved.
inline int64_t put_restored_byte(unsigned char** in, uint64_t* inleft, unsigned char** out,
                                 uint64_t* outleft, int value, uint64_t text_rest) {
    if (*outleft == 0) {
        errno = E2BIG;
        return -1;
    }
    *(*out)++ = static_cast<unsigned char>(value);
    --*outleft;
    *in += text_rest;
    *inleft -= text_rest;
    return 1;
}

// A code unit of W bytes (2 or 4) in one byte order.
template <unsigned W>
inline uint32_t load_unit(const unsigned char* p, bool le) {
    if (W == 2) return le ? (p[0] | (p[1] << 8)) : ((p[0] << 8) | p[1]);
    return le ? (p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24))
              : ((uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3]);
}

// A hex text written one unit of W bytes a character (UCS-2 and UTF-16: 2, UTF-32: 4), its
// letter just consumed by the caller, who has the text's six units at hand. Either text is
// read, whatever the word. 1 (restored), 0 (no text here), or -1 with E2BIG, nothing moved.
template <unsigned W>
inline int64_t restore_hex_units(unsigned char** in, uint64_t* inleft, unsigned char** out,
                                 uint64_t* outleft, bool le) {
    const unsigned char* p = *in - W;
    uint32_t u[6];
    for (unsigned i = 0; i < 6; ++i) u[i] = load_unit<W>(p + W * i, le);
    const bool il = u[0] == 'I' && u[1] == 'L';
    const bool ni = u[0] == 'N' && u[1] == 'I';
    if ((!il && !ni) || u[2] != '-' || u[3] != '-') return 0;
    const int hi = hex_digit_value(u[4]);
    const int lo = hex_digit_value(u[5]);
    if (hi < 0 || lo < 0) return 0;
    return put_restored_byte(in, inleft, out, outleft, hi * 16 + lo, 5 * W);
}

}  // namespace mzk

#endif
