// The failure policy and the UCS-2 replacement writers, called directly.
#include <gtest/gtest.h>

#include "conv.h"

using namespace mzk_test;

namespace {

// Cursors over an input buffer and an output buffer, as a caller of the policy holds them.
struct Cursors {
    Bytes in;
    Bytes out;
    // ip and op point into this object's own vectors, so a copied Cursors would still point at the
    // buffers of the one it was copied from.
    unsigned char* ip;
    uint64_t il;
    unsigned char* op;
    // The policy is told of room bytes while out holds 8 more, so a write of up to 8 bytes past
    // the room still lands inside the vector.
    uint64_t ol;
    // pos: where the input pointer stands (just past the bytes already read).
    Cursors(const Bytes& input, size_t pos, size_t room) : in(input), out(room + 8, 0xEE) {
        ip = in.data() + pos;
        il = in.size() - pos;
        op = out.data();
        ol = room;
    }
    // The length comes from how far op moved and not from ol, so a test has to check both. The
    // const_cast gives the two pointers one type, as the vector's range constructor needs.
    Bytes written() const { return Bytes(out.data(), const_cast<const unsigned char*>(op)); }
    size_t in_pos() const { return static_cast<size_t>(ip - in.data()); }
};

}  // namespace

TEST(Illegal, OutcomeByBehaviour) {
    struct Case {
        const char* name;
        uint32_t word;
        Bytes input;
        // Number of bytes the decoder has already read. It serves both as the starting offset of
        // ip and as the last argument of the call.
        int position;
        Bytes written;
        // Expected nonid_count. The replacement path counts 1 even when the drop or translit bit
        // leaves nothing written, while the hex and drop outcomes for illegal input count 0.
        uint64_t counted;
    };
    const Case cases[] = {
        {"hex, position 1", BHV_ILSEQ_HEX, bytes({0xFF}), 1, ucs2("IL--FF"), 0},
        {"hex names the lead byte", BHV_ILSEQ_HEX, bytes({0x8F, 0xA1, 0x41}), 3, ucs2("IL--8F"), 0},
        {"drop wins over all", BHV_ILSEQ_DROP | BHV_ILSEQ_HEX | BHV_SUBST_INVALID,
         bytes({0xA4, 0x41}), 2, {}, 0},
        {"hex wins over replacement", BHV_ILSEQ_HEX | BHV_SUBST_INVALID, bytes({0xA0}), 1,
         ucs2("IL--A0"), 0},
        {"replacement", BHV_SUBST_INVALID, bytes({0xA4, 0x41}), 2, bytes({0xFF, 0xFD}), 1},
        {"replacement as NI hex names the bad byte", BHV_SUBST_INVALID | BHV_NONID_HEX,
         bytes({0xA4, 0x41}), 2, ucs2("NI--41"), 1},
        {"replacement dropped", BHV_SUBST_INVALID | BHV_NONID_DROP, bytes({0xA4, 0x41}), 2, {}, 1},
        {"replacement translit", BHV_SUBST_INVALID | BHV_TRANSLIT, bytes({0xA4, 0x41}), 2, {}, 1},
        {"no policy bit writes nothing", 0, bytes({0xFF}), 1, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Context ctx(c.word);
        // For A4 41 with position 2, ip starts at offset 2 with il 0. The call must step back to
        // offset 1 with il 1, so that 41 is decoded again as a character of its own.
        Cursors k(c.input, static_cast<size_t>(c.position), 64);
        errno = EILSEQ;
        EXPECT_EQ(__icv_illegal(&k.ip, &k.il, &k.op, &k.ol, ctx.cd, c.position), 0);
        EXPECT_EQ(errno, EILSEQ);  // left as the decoder set it
        EXPECT_EQ(k.in_pos(), 1u);  // exactly the lead byte consumed
        EXPECT_EQ(k.il, c.input.size() - 1);
        EXPECT_EQ(k.written(), c.written);
        EXPECT_EQ(k.ol, 64 - c.written.size());
        EXPECT_EQ(ctx->nonid_count, c.counted);
    }
}

TEST(Illegal, HexThatDoesNotFitCommitsNothing) {
    Context ctx(BHV_ILSEQ_HEX);
    // A hex text is six UCS-2 units, 12 bytes, so 11 is one byte short. On failure ip also stays
    // at 2 and is not moved back to just after the lead byte.
    Cursors k(bytes({0xA4, 0x41}), 2, 11);
    EXPECT_EQ(__icv_illegal(&k.ip, &k.il, &k.op, &k.ol, ctx.cd, 2), -1);
    EXPECT_EQ(errno, E2BIG);
    EXPECT_EQ(k.in_pos(), 2u);
    EXPECT_EQ(k.il, 0u);
    EXPECT_EQ(k.op, k.out.data());
    EXPECT_EQ(k.ol, 11u);
}

TEST(NonIdentical, OutcomeByBehaviour) {
    struct Case {
        const char* name;
        uint32_t word;
        size_t room;
        int64_t result;
        Bytes written;
    };
    // Three texts of 12 bytes each make 36, which is why the rooms 35 and 36 below stand on either
    // side of the limit.
    const Bytes ni3 = concat({ucs2("NI--8F"), ucs2("NI--A1"), ucs2("NI--A1")});
    const Case cases[] = {
        {"hex, three bytes", BHV_NONID_HEX, 64, 0, ni3},
        {"hex, one byte short", BHV_NONID_HEX, 35, -1, {}},
        {"hex, exact room", BHV_NONID_HEX, 36, 0, ni3},
        {"drop wins over hex", BHV_NONID_DROP | BHV_NONID_HEX, 64, 0, {}},
        {"translit alone", BHV_TRANSLIT, 64, 0, {}},
        {"translit with hex is hex", BHV_TRANSLIT | BHV_NONID_HEX, 64, 0, ni3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Context ctx(c.word);
        // ip stands past all three bytes, so the names 8F, A1 and A1 come from the bytes behind
        // it.
        Cursors k(bytes({0x8F, 0xA1, 0xA1}), 3, c.room);
        EXPECT_EQ(__icv_non_identical(&k.ip, &k.op, &k.ol, ctx.cd, 3), c.result);
        EXPECT_EQ(ctx->nonid_count, 1u);  // counted even when the text does not fit
        EXPECT_EQ(k.written(), c.written);
        // With room 35 the first two texts would fit in 24 bytes, yet ol must stay 35: the texts
        // are written all together or not at all.
        EXPECT_EQ(k.ol, c.room - c.written.size());
        EXPECT_EQ(k.in_pos(), 3u);
    }
}

TEST(NonIdentical, LengthZeroOrLessWritesNothing) {
    // One context serves both lengths, so its count adds up over the two calls.
    Context ctx(BHV_NONID_HEX);
    for (int32_t length : {0, -1}) {
        Cursors k(bytes({0x41}), 1, 64);
        EXPECT_EQ(__icv_non_identical(&k.ip, &k.op, &k.ol, ctx.cd, length), 0);
        EXPECT_TRUE(k.written().empty());
    }
    // A length of 0 or -1 suppresses the text but not the count.
    EXPECT_EQ(ctx->nonid_count, 2u);
}

TEST(Invalid, ReplacementAndItsRoom) {
    Context ctx;
    Cursors k(bytes({0xA4}), 1, 2);
    EXPECT_EQ(__icv_invalid(&k.ip, &k.op, &k.ol, ctx.cd), 0);
    EXPECT_EQ(k.written(), bytes({0xFF, 0xFD}));
    EXPECT_EQ(ctx->nonid_count, 1u);
    // The replacement is one 2-byte unit, so room 1 fails. Unlike __icv_non_identical, a call that
    // fails here leaves the count as it was.
    Cursors tight(bytes({0xA4}), 1, 1);
    EXPECT_EQ(__icv_invalid(&tight.ip, &tight.op, &tight.ol, ctx.cd), -1);
    EXPECT_EQ(errno, E2BIG);
    EXPECT_EQ(tight.ol, 1u);
    EXPECT_EQ(ctx->nonid_count, 1u);
}

TEST(Invalid, ReplacementOtherThanFffdIsWrittenAsIs) {
    Context ctx(BHV_NONID_HEX);
    // 0x3F fits one unit and is written as 00 3F. It is not counted, and BHV_NONID_HEX does not
    // turn it into hex text.
    ctx->replacement = 0x3F;
    Cursors k(bytes({0xA4}), 1, 8);
    EXPECT_EQ(__replace_invalid_utf32(&k.ip, &k.op, &k.ol, ctx.cd), 0);
    EXPECT_EQ(k.written(), bytes({0x00, 0x3F}));
    EXPECT_EQ(ctx->nonid_count, 0u);
    ctx->replacement = 0x20000;  // above the BMP: itself non-identical
    Cursors n(bytes({0xA4}), 1, 16);
    EXPECT_EQ(__replace_invalid_utf32(&n.ip, &n.op, &n.ol, ctx.cd), 0);
    // The text names the input byte just before ip, A4, and not the replacement value that could
    // not be written.
    EXPECT_EQ(n.written(), ucs2("NI--A4"));
}

TEST(ReplaceHex, LettersByModeAndLowByte) {
    struct Case {
        // Just the low eight bits are printed: 0x1A0 gives A0 and -1 gives FF.
        int32_t byte;
        // HEX_CONT alone keeps the letters IL and adding it to HEX_NI keeps NI, so it has no
        // effect on the text. A plain 0x02 also selects NI.
        int32_t mode;
        const char* text;
    };
    const Case cases[] = {{0x1A0, 0, "IL--A0"},    {0xA0, HEX_CONT, "IL--A0"},
                          {0x0F, HEX_NI, "NI--0F"}, {0xA0, HEX_NI | HEX_CONT, "NI--A0"},
                          {0x9B, 0x02, "NI--9B"},   {-1, 0, "IL--FF"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Context ctx;
        // Room 12 is an exact fit, which is why ol must end at 0.
        Cursors k(bytes({0x41}), 1, 12);
        EXPECT_EQ(__replace_hex(c.byte, &k.ip, &k.op, &k.ol, ctx.cd, c.mode), 0);
        EXPECT_EQ(k.written(), ucs2(c.text));
        EXPECT_EQ(k.ol, 0u);
        EXPECT_EQ(k.in_pos(), 1u);
    }
    Context ctx;
    Cursors k(bytes({0x41}), 1, 11);
    EXPECT_EQ(__replace_hex_utf32(0xA0, &k.ip, &k.op, &k.ol, ctx.cd, 0), -1);
    EXPECT_EQ(errno, E2BIG);
    EXPECT_EQ(k.ol, 11u);
}

TEST(RestoreHexUcs, Cases) {
    struct Case {
        const char* name;
        uint32_t little_endian;
        Bytes input;  // the input pointer stands just past its first unit
        size_t room;
        // 1 means a byte was restored, 0 that the input is not a hex text, and -1 that the text is
        // good but there is no room for its byte.
        int64_t result;
    };
    // The last unit is spelled out as bytes 00 31, the digit 1, so the whole equals ucs2("IL--41")
    // and restores to 0x41. A case below changes that 00 to 01 and must be refused.
    const Bytes be = concat({ucs2("IL--4"), bytes({0x00, 0x31})});
    const Case cases[] = {
        {"big-endian IL", 0, be, 4, 1},
        {"NI with any word", 0, ucs2("NI--41"), 4, 1},
        {"lower-case digit", 0, ucs2("IL--4a"), 4, 0},
        {"digit with high byte", 0, concat({ucs2("IL--4"), bytes({0x01, 0x31})}), 4, 0},
        {"not hex text", 0, ucs2("IX--41"), 4, 0},
        {"no room", 0, be, 0, -1},
        {"little-endian", 1,
         bytes({0x49, 0, 0x4C, 0, 0x2D, 0, 0x2D, 0, 0x34, 0, 0x31, 0}), 4, 1},
        {"big-endian text on a little-endian context", 1, be, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Context ctx;
        ctx->little_endian = c.little_endian;
        Cursors k(c.input, 2, c.room);
        // Cleared first so that the check below can show that a result of 0 leaves errno alone.
        errno = 0;
        EXPECT_EQ(__restore_hex_ucs(&k.ip, &k.il, &k.op, &k.ol, ctx.cd), c.result);
        if (c.result == 1) {
            EXPECT_EQ(k.written(), bytes({0x41}));
            // All six units, 12 bytes, are consumed for one output byte. On the other results the
            // cursors must not move, so the caller can still treat the first unit as an ordinary
            // character.
            EXPECT_EQ(k.in_pos(), 12u);
            EXPECT_EQ(k.il, 0u);
            EXPECT_EQ(k.ol, c.room - 1);
        } else {
            EXPECT_EQ(k.in_pos(), 2u);
            EXPECT_EQ(k.il, 10u);
            EXPECT_TRUE(k.written().empty());
            EXPECT_EQ(errno, c.result == -1 ? E2BIG : 0);
        }
        EXPECT_EQ(ctx->nonid_count, 0u);
    }
}
