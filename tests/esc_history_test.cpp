// The escape-sequence history, with this module's UCS-2 hex writer behind the hook.
#include <gtest/gtest.h>

#include "conv.h"

using namespace mzk_test;

namespace {

// Clears the history first, since a local esc_buf starts with undefined contents, then puts the
// bytes in oldest first. The last byte plays the part of the character being converted.
esc_buf history_of(const Bytes& put) {
    esc_buf h;
    __clearbuf(&h);
    for (unsigned char b : put) __putbuf(&h, b);
    return h;
}

// Designations of 3 to 7 bytes. The longest, with the one byte that follows it, just fills the
// eight-byte history.
const Bytes kSequences[] = {
    bytes({0x1B, 0x28, 0x42}), bytes({0x1B, 0x28, 0x49}), bytes({0x1B, 0x28, 0x4A}),
    bytes({0x1B, 0x24, 0x40}), bytes({0x1B, 0x24, 0x42}), bytes({0x1B, 0x24, 0x28, 0x42}),
    bytes({0x1B, 0x24, 0x28, 0x44}), bytes({0x1B, 0x26, 0x40, 0x1B, 0x24, 0x42}),
    bytes({0x1B, 0x26, 0x40, 0x1B, 0x24, 0x28, 0x42}), bytes({0x1B, 0x24, 0x28, 0x4F}),
    bytes({0x1B, 0x24, 0x28, 0x50}), bytes({0x1B, 0x24, 0x28, 0x51}),
};

}  // namespace

// A negative answer means that there are too few bytes to compare, while 0 means a match.
TEST(EscHistory, ClearedHistoryMatchesNothing) {
    esc_buf h = history_of(bytes({1, 2, 3}));
    __clearbuf(&h);
    EXPECT_EQ(h.used, 0);
    for (const Bytes& s : kSequences) EXPECT_LT(__cmpbuf(&h, s.data(), s.size()), 0);
}

// The comparison skips the newest byte, so a sequence of 3 needs 4 bytes in the history. 1B 24 42
// 41 matches ESC $ B, and 1B 24 42 by itself answers -1.
TEST(EscHistory, WindowEndsBeforeTheLastByte) {
    const Bytes esc_b = bytes({0x1B, 0x24, 0x42});
    esc_buf with_next = history_of(bytes({0x1B, 0x24, 0x42, 0x41}));
    EXPECT_EQ(__cmpbuf(&with_next, esc_b.data(), 3), 0);
    esc_buf only = history_of(esc_b);
    EXPECT_EQ(__cmpbuf(&only, esc_b.data(), 3), -1);
    // A length no history can hold answers "too few bytes", never a read out of bounds.
    esc_buf full = history_of(bytes({1, 2, 3, 4, 5, 6, 7, 8}));
    // Cut to 32 bits this length would be 3 and look ordinary. The next one, ~0, would wrap to 0
    // if one were added for the skipped byte.
    EXPECT_LT(__cmpbuf(&full, esc_b.data(), 0x100000003ull), 0);
    EXPECT_LT(__cmpbuf(&full, esc_b.data(), ~0ull), 0);
}

// The ninth byte pushes out the 1, and the rest stay in order with the oldest at index 0.
TEST(EscHistory, FullHistoryDropsOldest) {
    esc_buf h = history_of(bytes({1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(h.used, 8);
    EXPECT_EQ(Bytes(h.bytes, h.bytes + 8), bytes({2, 3, 4, 5, 6, 7, 8, 9}));
}

// Finds which designation stands just before the current byte and writes it as hex texts. The
// return value is 0 even when none is found and nothing is written.
TEST(EscHistory, PrefixOfTheDesignation) {
    struct Case {
        const char* name;
        Bytes history;
        // 0 writes the texts with IL, HEX_NI with NI.
        int32_t mode;
        Bytes written;
    };
    const Case cases[] = {
        {"long form wins over its 1990 prefix", bytes({0x1B, 0x26, 0x40, 0x1B, 0x24, 0x28, 0x42, 0xA4}),
         0, concat({ucs2("IL--1B"), ucs2("IL--24"), ucs2("IL--28"), ucs2("IL--42")})},
        {"ESC & @ ESC $ B gives ESC $ B", bytes({0x1B, 0x26, 0x40, 0x1B, 0x24, 0x42, 0xA4}), 0,
         concat({ucs2("IL--1B"), ucs2("IL--24"), ucs2("IL--42")})},
        {"plane 1 of 2004", bytes({0x41, 0x1B, 0x24, 0x28, 0x51, 0xA4}), 0,
         concat({ucs2("IL--1B"), ucs2("IL--24"), ucs2("IL--28"), ucs2("IL--51")})},
        {"NI letters", bytes({0x1B, 0x28, 0x4A, 0x5C}), HEX_NI,
         concat({ucs2("NI--1B"), ucs2("NI--28"), ucs2("NI--4A")})},
        {"none before the last byte", bytes({0x1B, 0x24, 0x42}), 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Context ctx;
        esc_buf h = history_of(c.history);
        ctx->esc_history = &h;
        unsigned char in = 0xA4;
        // The pointer stands behind the current byte, as it does once a character has been read.
        unsigned char* ip = &in + 1;
        Bytes out(64);
        unsigned char* op = out.data();
        uint64_t ol = out.size();
        EXPECT_EQ(__next_of_esc_seq(&ip, &op, &ol, ctx.cd, c.mode), 0);
        EXPECT_EQ(Bytes(out.data(), op), c.written);
        // h is declared after ctx and so is destroyed first; the context must not keep a pointer
        // to it.
        ctx->esc_history = nullptr;
    }
}

TEST(EscHistory, HexTextWithItsPrefixIsWholeOrNothing) {
    Context ctx;
    esc_buf h = history_of(bytes({0x1B, 0x24, 0x42, 0xA4}));
    ctx->esc_history = &h;
    unsigned char in = 0xA4;
    unsigned char* ip = &in + 1;
    const Bytes expect = concat({ucs2("IL--1B"), ucs2("IL--24"), ucs2("IL--42"), ucs2("IL--A4")});
    // Four texts need 48 bytes. With 47 the 36-byte prefix would fit but not the byte's own text,
    // and with 30 the prefix would be cut. Both must leave the pointer and the count untouched.
    for (size_t room : {expect.size(), expect.size() - 1, size_t{30}}) {
        Bytes out(room);
        unsigned char* op = out.data();
        uint64_t ol = room;
        const int64_t r = __replace_hex_utf32(0xA4, &ip, &op, &ol, ctx.cd, 0);
        if (room == expect.size()) {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(Bytes(out.data(), op), expect);
        } else {
            EXPECT_EQ(r, -1);
            EXPECT_EQ(errno, E2BIG);
            EXPECT_EQ(op, out.data());
            EXPECT_EQ(ol, room);
        }
    }
    // A later byte of the same character looks for no prefix.
    Bytes out(16);
    unsigned char* op = out.data();
    uint64_t ol = out.size();
    // The history still holds ESC $ B, so it is HEX_CONT alone that keeps the prefix out.
    EXPECT_EQ(__replace_hex_utf32(0xA4, &ip, &op, &ol, ctx.cd, HEX_CONT), 0);
    EXPECT_EQ(Bytes(out.data(), op), ucs2("IL--A4"));
    ctx->esc_history = nullptr;
}

// The prefix takes the NI letters of the character's own texts and appears once, although two
// bytes are written: five texts, 60 bytes.
TEST(EscHistory, NonIdenticalCharacterGetsOnePrefixBeforeItsFirstByte) {
    Context ctx(BHV_NONID_HEX);
    esc_buf h = history_of(bytes({0x1B, 0x24, 0x42, 0xA4}));
    ctx->esc_history = &h;
    unsigned char in[] = {0xA4, 0xFC};
    unsigned char* ip = in + 2;
    Bytes out(128);
    unsigned char* op = out.data();
    uint64_t ol = out.size();
    // The pointer is already past both bytes, so the length of 2 says how far back the character
    // starts.
    EXPECT_EQ(__icv_non_identical(&ip, &op, &ol, ctx.cd, 2), 0);
    EXPECT_EQ(hex(Bytes(out.data(), op)),
              hex(concat({ucs2("NI--1B"), ucs2("NI--24"), ucs2("NI--42"), ucs2("NI--A4"),
                          ucs2("NI--FC")})));
    ctx->esc_history = nullptr;
}
