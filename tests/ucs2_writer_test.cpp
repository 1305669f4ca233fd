/*
 * Checks write_unicode, which stores one value as a two-byte unit through a cursor and a count of
 * the room left, and reads and updates the context's byte order, mark flag and count. A table runs
 * single calls on fresh contexts, with the values and rooms at each boundary. A second test makes
 * two calls on one context to follow the mark flag between them.
 */
#include <gtest/gtest.h>

#include "conv.h"

using namespace mzk_test;

namespace {

struct WriteCase {
    const char* name;
    uint32_t value;
    size_t room;
    uint32_t bom_done;
    uint32_t little_endian;
    int64_t result;
    Bytes written;  // empty on failure
    uint64_t counted;
};

}  // namespace

TEST(WriteUnicode, Cases) {
    const WriteCase cases[] = {
        {"plain unit", 0x3042, 2, 1, 0, 2, bytes({0x30, 0x42}), 0},
        {"above BMP clamps", 0x10000, 2, 1, 0, 2, bytes({0xFF, 0xFD}), 1},
        {"largest value clamps", 0xFFFFFFFF, 2, 1, 0, 2, bytes({0xFF, 0xFD}), 1},
        {"U+FFFD counted", 0xFFFD, 4, 1, 0, 2, bytes({0xFF, 0xFD}), 1},
        {"U+FFFC not counted", 0xFFFC, 4, 1, 0, 2, bytes({0xFF, 0xFC}), 0},
        {"surrogate passes", 0xD800, 2, 1, 0, 2, bytes({0xD8, 0x00}), 0},
        {"U+FFFF passes", 0xFFFF, 2, 1, 0, 2, bytes({0xFF, 0xFF}), 0},
        {"one byte of room", 0x41, 1, 1, 0, -1, {}, 0},
        {"no room", 0x41, 0, 1, 0, -1, {}, 0},
        {"no room, U+FFFD not counted", 0xFFFD, 1, 1, 0, -1, {}, 0},
        {"mark due, big-endian", 0x3042, 4, 0, 0, 4, bytes({0xFE, 0xFF, 0x30, 0x42}), 0},
        {"mark due, 3 bytes", 0x3042, 3, 0, 0, -1, {}, 0},
        {"mark due, 2 bytes", 0x3042, 2, 0, 0, -1, {}, 0},
        {"mark due, little-endian", 0x3042, 4, 0, 1, 4, bytes({0xFF, 0xFE, 0x42, 0x30}), 0},
        {"little-endian, no mark", 0x3042, 2, 1, 1, 2, bytes({0x42, 0x30}), 0},
        {"little_endian 2 is big-endian", 0x3042, 2, 1, 2, 2, bytes({0x30, 0x42}), 0},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        Context ctx;
        ctx->bom_done = c.bom_done;
        ctx->little_endian = c.little_endian;
        // The four extra bytes keep the buffer from being empty where the room is 0.
        Bytes buf(c.room + 4, 0xEE);
        unsigned char* op = buf.data();
        uint64_t ol = c.room;
        errno = 0;
        EXPECT_EQ(write_unicode(c.value, &op, &ol, ctx.cd), c.result);
        // A failed call must leave the cursor at the start, since `written` is then empty.
        EXPECT_EQ(Bytes(buf.data(), op), c.written);
        EXPECT_EQ(ol, c.room - c.written.size());
        EXPECT_EQ(ctx->nonid_count, c.counted);
        // Failure leaves the flag as it was: with 3 bytes of room, mark and unit need 4, so
        // nothing goes out and the mark stays due.
        EXPECT_EQ(ctx->bom_done, c.result == -1 ? c.bom_done : (c.bom_done ? c.bom_done : 1u));
        if (c.result == -1) EXPECT_EQ(errno, E2BIG);
    }
}

TEST(WriteUnicode, MarkGoesOutOnce) {
    Context ctx;
    ctx->bom_done = 0;
    unsigned char buf[8];
    unsigned char* op = buf;
    uint64_t ol = sizeof buf;
    EXPECT_EQ(write_unicode(0x3042, &op, &ol, ctx.cd), 4);
    // Cursor, room and flag carry over from the first call, so this one adds only its unit.
    EXPECT_EQ(write_unicode(0x3044, &op, &ol, ctx.cd), 2);
    EXPECT_EQ(Bytes(buf, op), bytes({0xFE, 0xFF, 0x30, 0x42, 0x30, 0x44}));
}
