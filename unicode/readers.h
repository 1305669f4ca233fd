// Reading the Unicode forms, as an encoder of the family takes its input: one character at
// a time, with what makes it illegal or incomplete, and the hex texts that the form holds.
#ifndef MZK_UNICODE_READERS_H
#define MZK_UNICODE_READERS_H

#include <stdint.h>
#include <string.h>

#include "hex_text.h"
#include "icv.h"

namespace mzk {

// One character as read from the front of the input.
struct Read {
    enum Kind { Char, Illegal, Incomplete } kind;
    uint32_t cp;    // Char: the code point
    unsigned len;   // Char: its bytes; Illegal: the bytes read, the last of them the bad one
};

// UTF-8: overlong forms, encoded surrogates, values above U+10FFFF and unexpected
// continuation bytes are illegal; a sequence cut by the end of the input is incomplete.
struct Utf8In {
    static constexpr unsigned kUnit = 1;        // bytes a policy consumes of an illegal one
    static constexpr unsigned kHexText = 6;     // bytes of a hex text
    static constexpr int kLittleEndian = 0;

    static Read read(const unsigned char* p, uint64_t n) {
        const unsigned c = p[0];
        if (c < 0x80) return {Read::Char, c, 1};
        unsigned need, lo = 0x80, hi = 0xBF;
        uint32_t cp;
        if (c < 0xC2) {
            return {Read::Illegal, 0, 1};
        } else if (c < 0xE0) {
            need = 1, cp = c & 0x1F;
        } else if (c < 0xF0) {
            need = 2, cp = c & 0x0F;
            if (c == 0xE0) lo = 0xA0;  // no overlong form
            if (c == 0xED) hi = 0x9F;  // no surrogate
        } else if (c < 0xF5) {
            need = 3, cp = c & 0x07;
            if (c == 0xF0) lo = 0x90;  // no overlong form
            if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
        } else {
            return {Read::Illegal, 0, 1};
        }
        for (unsigned i = 1; i <= need; ++i) {
            if (i >= n) return {Read::Incomplete, 0, 0};
            const unsigned b = p[i];
            if (b < lo || b > hi) return {Read::Illegal, 0, i + 1};
            lo = 0x80, hi = 0xBF;
            cp = (cp << 6) | (b & 0x3F);
        }
        return {Read::Char, cp, need + 1};
    }

    // A character of one, two or three bytes that needs none of read()'s care: its code
    // point and length, or 0 where read() must decide.
    static unsigned read_plain(const unsigned char* p, const unsigned char* end, uint32_t& cp) {
        if (p == end) return 0;
        const unsigned c = p[0];
        if (c < 0x80) {
            cp = c;
            return 1;
        }
        if (c - 0xC2u <= 0xDFu - 0xC2u) {
            if (end - p < 2 || (p[1] & 0xC0) != 0x80) return 0;
            cp = ((c & 0x1F) << 6) | (p[1] & 0x3F);
            return 2;
        }
        // E1-EC and EE-EF: no overlong form, no surrogate possible.
        if (c - 0xE1u <= 0xEFu - 0xE1u && c != 0xED) {
            if (end - p < 3 || ((p[1] & 0xC0) != 0x80) | ((p[2] & 0xC0) != 0x80)) return 0;
            cp = ((c & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
            return 3;
        }
        return 0;
    }

    // Whether the character at p (n bytes left) may begin a hex text that the word restores.
    static bool hex_letter(const unsigned char* p, uint32_t behavior) {
        return ((behavior & BHV_ILSEQ_UNHEX) && p[0] == 'I') ||
               ((behavior & BHV_NONID_UNHEX) && p[0] == 'N');
    }
    static bool begins_hex_text(const unsigned char* p, uint64_t n, uint32_t behavior) {
        return mzk::begins_hex_text(p, n, behavior);
    }
    // The first character from p on that hex_letter takes, or end (a byte below 0x80 is
    // never inside another character).
    static const unsigned char* next_hex_letter(const unsigned char* p, const unsigned char* end,
                                                uint32_t behavior) {
        const unsigned char* stop = end;
        auto find = [&](int letter) {
            const void* at = memchr(p, letter, static_cast<size_t>(stop - p));
            if (at != nullptr) stop = static_cast<const unsigned char*>(at);
        };
        if (behavior & BHV_ILSEQ_UNHEX) find('I');
        if (behavior & BHV_NONID_UNHEX) find('N');
        return stop;
    }
    // The text at p (kHexText bytes at hand) as its byte: 1, 0 (no text), -1 (E2BIG).
    static int64_t restore(unsigned char** in, uint64_t* inleft, unsigned char** out,
                           uint64_t* outleft, icv_context* cd) {
        ++*in, --*inleft;  // the letter, as the restorer expects it consumed
        const int64_t r = __restore_hex_ascii(in, inleft, out, outleft, cd);
        if (r != 1) --*in, ++*inleft;
        return r;
    }
};

// What the forms of fixed-width units share: a unit in the byte order, and the hex texts
// that they hold one unit a character.
template <unsigned W, bool LE>
struct UnitsIn {
    static constexpr unsigned kUnit = W;
    static constexpr unsigned kHexText = 6 * W;
    static constexpr int kLittleEndian = LE ? 1 : 0;

    static uint32_t unit(const unsigned char* p) { return load_unit<W>(p, LE); }
    static bool hex_letter(const unsigned char* p, uint32_t behavior) {
        const uint32_t u = unit(p);
        return ((behavior & BHV_ILSEQ_UNHEX) && u == 'I') ||
               ((behavior & BHV_NONID_UNHEX) && u == 'N');
    }
    static bool begins_hex_text(const unsigned char* p, uint64_t n, uint32_t behavior) {
        unsigned char text[6];
        uint64_t k = 0;
        for (; W * (k + 1) <= n && k < 6; ++k) {
            const uint32_t u = unit(p + W * k);
            if (u > 0x7F) return false;
            text[k] = static_cast<unsigned char>(u);
        }
        return mzk::begins_hex_text(text, k, behavior);
    }
    // The first unit from p on that hex_letter takes, or where less than a unit is left.
    static const unsigned char* next_hex_letter(const unsigned char* p, const unsigned char* end,
                                                uint32_t behavior) {
        for (; end - p >= static_cast<int64_t>(W); p += W)
            if (hex_letter(p, behavior)) return p;
        return p;
    }
    static int64_t restore(unsigned char** in, uint64_t* inleft, unsigned char** out,
                           uint64_t* outleft, icv_context*) {
        // The restorer reads either text whatever the word: only the one asked for counts.
        const uint32_t second = unit(*in + W);
        const bool wanted = unit(*in) == 'I' ? second == 'L' : second == 'I';
        if (!wanted) return 0;
        *in += W, *inleft -= W;
        const int64_t r = restore_hex_units<W>(in, inleft, out, outleft, LE);
        if (r != 1) *in -= W, *inleft += W;
        return r;
    }
};

// UTF-16 in one byte order; with Surrogates false, UCS-2, where every surrogate is illegal.
// A lone surrogate is illegal, its two bytes consumed together; an odd byte or a high
// surrogate at the end is incomplete.
template <bool LE, bool Surrogates>
struct Utf16In : UnitsIn<2, LE> {
    using UnitsIn<2, LE>::unit;

    static Read read(const unsigned char* p, uint64_t n) {
        if (n < 2) return {Read::Incomplete, 0, 0};
        const uint32_t u = unit(p);
        if (u - 0xD800 >= 0x800) return {Read::Char, u, 2};
        if (!Surrogates || u >= 0xDC00) return {Read::Illegal, 0, 2};
        if (n < 4) return {Read::Incomplete, 0, 0};
        const uint32_t low = unit(p + 2);
        if (low - 0xDC00 >= 0x400) return {Read::Illegal, 0, 4};
        return {Read::Char, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00), 4};
    }
    static unsigned read_plain(const unsigned char* p, const unsigned char* end, uint32_t& cp) {
        if (end - p < 2) return 0;
        cp = unit(p);
        return cp - 0xD800 >= 0x800 ? 2 : 0;
    }
};

// UTF-32 in one byte order: a surrogate or a value above U+10FFFF is illegal, its four
// bytes consumed together; fewer than four bytes at the end are incomplete.
template <bool LE>
struct Utf32In : UnitsIn<4, LE> {
    using UnitsIn<4, LE>::unit;

    static Read read(const unsigned char* p, uint64_t n) {
        if (n < 4) return {Read::Incomplete, 0, 0};
        const uint32_t u = unit(p);
        if (u > 0x10FFFF || u - 0xD800 < 0x800) return {Read::Illegal, 0, 4};
        return {Read::Char, u, 4};
    }
    static unsigned read_plain(const unsigned char* p, const unsigned char* end, uint32_t& cp) {
        if (end - p < 4) return 0;
        cp = unit(p);
        return cp <= 0x10FFFF && cp - 0xD800 >= 0x800 ? 4 : 0;
    }
};

using Utf16BeIn = Utf16In<false, true>;
using Utf16LeIn = Utf16In<true, true>;
using Ucs2BeIn = Utf16In<false, false>;
using Utf32LeIn = Utf32In<true>;

}  // namespace mzk

#endif
