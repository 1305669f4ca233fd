// The shared writers for byte and ISO-2022-JP outputs, in a module whose hooks lead to the
// byte writers (common/byte_hooks.cpp).
#include <errno.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "icv.h"
#include "mzk_alloc.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Each case gets its own context, freed at the end of its scope, so counts and shift states don't
// carry over between cases.
struct Ctx {
    icv_context* cd = __icv_open_attr(0);
    Ctx() { cd->replacement = 0xFFFD; }
    ~Ctx() { mzk_context_free(cd); }
};

// Calls a writer with room bytes of room; the bytes written, or nullopt-like empty + -1.
struct Out {
    int64_t result;
    Bytes written;
    uint64_t left;
    int err;
};

// The writer is told of room bytes only. What it wrote is read off from how far it moved op, so a
// refused call must leave op in place to show up as empty. The 8 spare bytes keep the buffer
// non-empty when room is 0.
template <typename F>
Out with_room(size_t room, F&& writer) {
    Bytes buf(room + 8, 0xEE);
    unsigned char* op = buf.data();
    uint64_t ol = room;
    // Cleared so that an E2BIG left by an earlier call can't pass for one from this writer.
    errno = 0;
    Out o;
    o.result = writer(&op, &ol);
    o.err = errno;
    o.written.assign(buf.data(), op);
    o.left = ol;
    return o;
}

}  // namespace

TEST(ReplaceHexAscii, TextsAndLetters) {
    struct Case {
        int32_t byte, mode;
        const char* text;
    };
    // Only the low byte of the value is written: 0x1A0 gives A0, as 0xA0 does. The low bits of
    // mode choose the letters: 0x01, 0x02 and 0x11 give NI, while 0 and 0x10 give IL.
    const Case cases[] = {{0xA0, 0, "IL--A0"},    {0x1A0, 0, "IL--A0"},   {0xA0, 0x10, "IL--A0"},
                          {0x8F, 0x01, "NI--8F"}, {0x8F, 0x11, "NI--8F"}, {0x8F, 0x02, "NI--8F"},
                          {0x05, 0, "IL--05"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Ctx ctx;
        unsigned char in = 0x41;
        unsigned char* ip = &in;
        Out o = with_room(6, [&](unsigned char** op, uint64_t* ol) {
            return __replace_hex_ascii(c.byte, &ip, op, ol, ctx.cd, c.mode);
        });
        EXPECT_EQ(o.result, 0);
        EXPECT_EQ(o.written, text(c.text));
        EXPECT_EQ(o.left, 0u);
        EXPECT_EQ(ip, &in);
    }
}

// The text needs 6 bytes. With 5 it is refused whole, not cut to IL--A, and nonid_count stays 0.
TEST(ReplaceHexAscii, OneByteShortCommitsNothing) {
    Ctx ctx;
    unsigned char* ip = nullptr;
    Out o = with_room(5, [&](unsigned char** op, uint64_t* ol) {
        return __replace_hex_ascii(0xA0, &ip, op, ol, ctx.cd, 0);
    });
    EXPECT_EQ(o.result, -1);
    EXPECT_EQ(o.err, E2BIG);
    EXPECT_TRUE(o.written.empty());
    EXPECT_EQ(o.left, 5u);
    EXPECT_EQ(ctx.cd->nonid_count, 0u);
}

TEST(ReplaceHexAscii, PrefixFromTheHistory) {
    Ctx ctx;
    esc_buf h;
    __clearbuf(&h);
    // ESC $ B and then A4, the byte that the calls below pass as well. It comes out once: three
    // texts for the prefix and one for the byte, 4 * 6 = 24 bytes.
    for (unsigned char b : {0x1B, 0x24, 0x42, 0xA4}) __putbuf(&h, b);
    ctx.cd->esc_history = &h;
    unsigned char in = 0xA4;
    unsigned char* ip = &in + 1;
    auto write = [&](size_t room, int32_t mode) {
        return with_room(room, [&](unsigned char** op, uint64_t* ol) {
            return __replace_hex_ascii(0xA4, &ip, op, ol, ctx.cd, mode);
        });
    };
    Out full = write(24, 0);
    EXPECT_EQ(full.result, 0);
    EXPECT_EQ(full.written, text("IL--1BIL--24IL--42IL--A4"));
    Out cont = write(24, HEX_CONT);
    EXPECT_EQ(cont.written, text("IL--A4"));
    // 23 bytes would hold three whole texts, but the prefix and the byte go out together or not at
    // all.
    Out tight = write(23, 0);
    EXPECT_EQ(tight.result, -1);
    EXPECT_EQ(tight.err, E2BIG);
    EXPECT_TRUE(tight.written.empty());
    EXPECT_EQ(tight.left, 23u);
    // The letters change for the prefix too, and the prefix is still complete: neither a written
    // nor a refused call uses up the history.
    Out ni = write(24, HEX_NI);
    EXPECT_EQ(ni.written, text("NI--1BNI--24NI--42NI--A4"));
    // h is declared after ctx and so is destroyed first; the context must not still point to it
    // when ~Ctx runs.
    ctx.cd->esc_history = nullptr;
}

TEST(ReplaceHexIso2022jp, ShiftAndLetters) {
    struct Case {
        uint32_t shift;
        int32_t mode;
        size_t room;
        int64_t result;
        Bytes written;
    };
    const Bytes ni = text("NI--8F");
    const Bytes esc_ni = text("\x1B(JNI--8F");  // ESC ( J before the hex text
    // Shift states 1 and 2 need ESC ( J first, so 3 + 6 = 9 bytes; with 8 not even the escape
    // sequence is written. Mode 0x10 gives NI here, where __replace_hex_ascii gives IL for it.
    const Case cases[] = {
        {0, HEX_NI, 6, 0, ni},          {1, HEX_NI, 9, 0, esc_ni},     {2, HEX_NI, 9, 0, esc_ni},
        {1, HEX_NI, 8, -1, {}},         {0, HEX_NI, 5, -1, {}},        {0, 0x10, 6, 0, ni},
        {0, 0, 6, 0, text("IL--8F")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "shift " << c.shift << " mode " << c.mode << " room " << c.room);
        Ctx ctx;
        ctx.cd->shift_state = c.shift;
        Out o = with_room(c.room, [&](unsigned char** op, uint64_t* ol) {
            return __replace_hex_iso2022jp(0x8F, nullptr, op, ol, ctx.cd, c.mode);
        });
        EXPECT_EQ(o.result, c.result);
        EXPECT_EQ(o.written, c.written);
        EXPECT_EQ(o.left, c.room - c.written.size());
        // The state is unchanged even when ESC ( J has been written: the writer doesn't record the
        // switch itself.
        EXPECT_EQ(ctx.cd->shift_state, c.shift);
        if (c.result == -1) EXPECT_EQ(o.err, E2BIG);
    }
}

TEST(ReplaceInvalidAscii, WidthByValue) {
    struct Case {
        uint32_t replacement;
        Bytes written;
    };
    // The value sets the width, high byte first: 0xA5 takes one byte, 0xFFFD two, 0x8FA2B7 three.
    // A fourth byte is dropped, so 0x1123456 gives 12 34 56.
    const Case cases[] = {{0x3F, {0x3F}},
                          {0xA5, {0xA5}},
                          {0xFFFD, {0xFF, 0xFD}},
                          {0x8FA2B7, {0x8F, 0xA2, 0xB7}},
                          {0x1123456, {0x12, 0x34, 0x56}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.replacement);
        // Both states expect the same bytes: this writer puts out no escape sequence.
        for (uint32_t shift : {0u, 1u}) {
            Ctx ctx;
            ctx.cd->replacement = c.replacement;
            ctx.cd->shift_state = shift;
            Out o = with_room(8, [&](unsigned char** op, uint64_t* ol) {
                return __replace_invalid_ascii(op, ol, ctx.cd);
            });
            EXPECT_EQ(o.result, 0);
            EXPECT_EQ(o.written, c.written);
            EXPECT_EQ(ctx.cd->nonid_count, 1u);
            // One byte short: nothing committed, but counted all the same.
            Out short_by_one = with_room(c.written.size() - 1, [&](unsigned char** op, uint64_t* ol) {
                return __replace_invalid_ascii(op, ol, ctx.cd);
            });
            EXPECT_EQ(short_by_one.result, -1);
            EXPECT_EQ(short_by_one.err, E2BIG);
            EXPECT_TRUE(short_by_one.written.empty());
            EXPECT_EQ(short_by_one.left, c.written.size() - 1);
            EXPECT_EQ(ctx.cd->nonid_count, 2u);
        }
    }
}

TEST(ReplaceInvalidIso2022jp, ByValueAndShift) {
    struct Case {
        uint32_t replacement;
        uint32_t shift;
        Bytes written;
    };
    // 0x7E is written as one byte, 0x7F and 0xA5 as nothing. One byte needs ESC ( J unless the
    // shift is 0; two bytes need ESC $ B unless it is 1. 0x12222 keeps its low 16 bits, 22 22.
    const Case cases[] = {
        {0x3F, 0, {0x3F}},
        {0x3F, 1, {0x1B, 0x28, 0x4A, 0x3F}},
        {0x3F, 2, {0x1B, 0x28, 0x4A, 0x3F}},
        {0x7E, 0, {0x7E}},
        {0x7F, 0, {}},
        {0xA5, 1, {}},
        {0x2222, 0, {0x1B, 0x24, 0x42, 0x22, 0x22}},
        {0x2222, 1, {0x22, 0x22}},
        {0x2222, 2, {0x1B, 0x24, 0x42, 0x22, 0x22}},
        {0x12222, 1, {0x22, 0x22}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.replacement << " shift " << c.shift);
        Ctx ctx;
        ctx.cd->replacement = c.replacement;
        ctx.cd->shift_state = c.shift;
        Out o = with_room(8, [&](unsigned char** op, uint64_t* ol) {
            return __replace_invalid_iso2022jp(op, ol, ctx.cd);
        });
        EXPECT_EQ(o.result, 0);
        EXPECT_EQ(o.written, c.written);
        EXPECT_EQ(ctx.cd->nonid_count, 1u);
        EXPECT_EQ(ctx.cd->shift_state, c.shift);
        // An empty text needs its own branch: size() - 1 would wrap round to the largest size_t.
        if (c.written.empty()) {
            // Nothing to write: no failure even without room.
            Out none = with_room(0, [&](unsigned char** op, uint64_t* ol) {
                return __replace_invalid_iso2022jp(op, ol, ctx.cd);
            });
            EXPECT_EQ(none.result, 0);
            EXPECT_EQ(ctx.cd->nonid_count, 2u);
        } else {
            Out short_by_one = with_room(c.written.size() - 1, [&](unsigned char** op, uint64_t* ol) {
                return __replace_invalid_iso2022jp(op, ol, ctx.cd);
            });
            EXPECT_EQ(short_by_one.result, -1);
            EXPECT_EQ(short_by_one.err, E2BIG);
            EXPECT_EQ(short_by_one.left, c.written.size() - 1);
            EXPECT_EQ(ctx.cd->nonid_count, 2u);
        }
    }
}

TEST(ByteFamily, PolicyWritesThroughTheByteHooks) {
    // The shared policy knows nothing of the output: the same call gives byte texts here.
    Ctx ctx;
    ctx.cd->behavior = BHV_NONID_HEX;
    unsigned char in[] = {0x8F, 0xA1, 0xA1};
    // The policy gets the pointer after the character and the length 3, and goes back to 8F from
    // there. Three texts of 6 bytes fill the room of 18 exactly.
    unsigned char* ip = in + 3;
    Out o = with_room(18, [&](unsigned char** op, uint64_t* ol) {
        return __icv_non_identical(&ip, op, ol, ctx.cd, 3);
    });
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.written, text("NI--8FNI--A1NI--A1"));
    ctx.cd->behavior = BHV_SUBST_INVALID;
    ctx.cd->replacement = 0x3F;
    // The illegal part is 8F alone: ip2 stands one byte past it, and the two A1 bytes are still
    // unread input.
    unsigned char* ip2 = in + 1;
    uint64_t il = 2;
    Out r = with_room(4, [&](unsigned char** op, uint64_t* ol) {
        return __icv_illegal(&ip2, &il, op, ol, ctx.cd, 1);
    });
    EXPECT_EQ(r.written, Bytes{0x3F});
}
