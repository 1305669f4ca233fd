// The conversion entry point over whole buffers: classes of lead bytes, the three policy
// tables, output room, hex restoration and the running count.
#include <gtest/gtest.h>

#include "conv.h"

using namespace mzk_test;

namespace {

// The all-ones value that iconv(3) returns on failure. A case that expects it also has its errno
// compared; for other results the err field is not looked at.
const uint64_t kFail = static_cast<uint64_t>(-1);

// One call and what it must leave behind. A result other than kFail is the count of non-identical
// characters, which includes replaced illegal ones but not dropped or hex-written ones. The
// default room is ample for these short inputs, so only cases about E2BIG give their own.
struct Case {
    const char* name;
    Bytes input;
    uint32_t word;
    uint64_t result;  // kFail for a failure
    int err;          // errno after a failure
    // After a failure this is the offset of the character that stopped the call, since none of its
    // bytes are taken. For 41 42 FF 43 it is 2.
    size_t consumed;
    Bytes out;
    size_t room = 4096;
};

// Checks the input side and the output side of one call together. Output is compared after
// failures too, because whatever was converted before the stop has to be there.
void run(const Case& c) {
    SCOPED_TRACE(c.name);
    Call r = convert(c.input, c.word, c.room);
    EXPECT_EQ(r.result, c.result);
    if (c.result == kFail) EXPECT_EQ(r.err, c.err);
    // Stands outside the kFail condition, so an overrun shows up on a call that otherwise
    // succeeds.
    EXPECT_NE(r.err, -1000) << "wrote past the room";
    EXPECT_EQ(r.consumed, c.consumed);
    EXPECT_EQ(hex(r.out), hex(c.out));
    // The pointer and the remaining count must move by the same amount. A caller that continues
    // after E2BIG relies on both.
    EXPECT_EQ(r.out_left, c.room - r.out.size());
}

const Bytes kA = bytes({0x00, 0x41});
const Bytes kFffd = bytes({0xFF, 0xFD});

}  // namespace

// The same five bytes under two policies. 0xAE 0xA2 lies above the BMP, which one UCS-2 unit
// cannot hold, so it becomes a single U+FFFD or one hex text for each of its bytes. The count is 1
// both times, because it counts characters and not texts.
TEST(Decoder, OverviewExample) {
    const Bytes in = bytes({0x41, 0xB0, 0xA1, 0xAE, 0xA2});
    run({"plain", in, 0, 1, 0, 5, bytes({0x00, 0x41, 0x4E, 0x9C, 0xFF, 0xFD})});
    run({"hex", in, BHV_NONID_HEX, 1, 0, 5,
         concat({bytes({0x00, 0x41, 0x4E, 0x9C}), ucs2("NI--AE"), ucs2("NI--A2")})});
}

// Walks the edges of each lead-byte range with no policy set, except in the one drop case. 0x8E
// and 0x8F are missing among the C1 cases because they introduce kana and plane 2.
TEST(Decoder, LeadByteClassesAndTheirLimits) {
    // Kana values are the second byte plus 0xFEC0, so 0xA1 gives U+FF61 and 0xDF gives U+FF9F. In
    // the drop case 0x8E alone is discarded, then 0xE0 0xA1 is read as a plane-1 character,
    // U+71F9. Pairs give two units and a count of 0, while unmapped codes and those above the BMP
    // give U+FFFD and a count of 1.
    const Case cases[] = {
        {"NUL is data", bytes({0x00}), 0, 0, 0, 1, bytes({0x00, 0x00})},
        {"backslash and tilde are ASCII", bytes({0x5C, 0x7E}), 0, 0, 0, 2,
         bytes({0x00, 0x5C, 0x00, 0x7E})},
        {"0x7F", bytes({0x7F}), 0, 0, 0, 1, bytes({0x00, 0x7F})},
        {"C1 0x80", bytes({0x80}), 0, 0, 0, 1, bytes({0x00, 0x80})},
        {"C1 0x8D", bytes({0x8D}), 0, 0, 0, 1, bytes({0x00, 0x8D})},
        {"C1 0x90", bytes({0x90}), 0, 0, 0, 1, bytes({0x00, 0x90})},
        {"C1 0x9F", bytes({0x9F}), 0, 0, 0, 1, bytes({0x00, 0x9F})},
        {"kana first", bytes({0x8E, 0xA1}), 0, 0, 0, 2, bytes({0xFF, 0x61})},
        {"kana last", bytes({0x8E, 0xDF}), 0, 0, 0, 2, bytes({0xFF, 0x9F})},
        {"kana 0xE0 is illegal", bytes({0x8E, 0xE0}), 0, kFail, EILSEQ, 0, {}},
        {"kana 0xA0 is illegal", bytes({0x8E, 0xA0}), 0, kFail, EILSEQ, 0, {}},
        {"kana drop reads 0xE0 again", bytes({0x8E, 0xE0, 0xA1}), BHV_ILSEQ_DROP, 0, 0, 3,
         bytes({0x71, 0xF9})},
        {"plane 1 first", bytes({0xA1, 0xA1}), 0, 0, 0, 2, bytes({0x30, 0x00})},
        {"plane 1 last", bytes({0xFE, 0xFE}), 0, 0, 0, 2, bytes({0x7E, 0x6B})},
        {"plane 1 second 0xA0", bytes({0xA1, 0xA0}), 0, kFail, EILSEQ, 0, {}},
        {"plane 1 second 0xFF", bytes({0xFE, 0xFF}), 0, kFail, EILSEQ, 0, {}},
        {"plane 1 second ASCII", bytes({0xB0, 0x41}), 0, kFail, EILSEQ, 0, {}},
        {"plane 2", bytes({0x8F, 0xA1, 0xA2}), 0, 0, 0, 3, bytes({0x4E, 0x02})},
        {"plane 2 second 0xA0", bytes({0x8F, 0xA0, 0xA1}), 0, kFail, EILSEQ, 0, {}},
        {"plane 2 third 0xFF", bytes({0x8F, 0xA1, 0xFF}), 0, kFail, EILSEQ, 0, {}},
        {"lead 0xA0", bytes({0xA0}), 0, kFail, EILSEQ, 0, {}},
        {"lead 0xFF", bytes({0xFF}), 0, kFail, EILSEQ, 0, {}},
        {"pair", bytes({0xA4, 0xF7}), 0, 0, 0, 2, bytes({0x30, 0x4B, 0x30, 0x9A})},
        {"tone-bar pair", bytes({0xAB, 0xE6}), 0, 0, 0, 2, bytes({0x02, 0xE5, 0x02, 0xE9})},
        {"plane 2 above the BMP", bytes({0x8F, 0xFE, 0xF6}), 0, 1, 0, 3, kFffd},
        {"plane 2 unmapped row 94", bytes({0x8F, 0xFE, 0xF7}), 0, 1, 0, 3, kFffd},
        {"stops at the failure", bytes({0x41, 0x42, 0xFF, 0x43}), 0, kFail, EILSEQ, 2,
         bytes({0x00, 0x41, 0x00, 0x42})},
    };
    for (const Case& c : cases) run(c);
}

// Drop wins over hex and hex over replace. Only replace adds to the count, and its replacement
// then goes through the non-identical policy, so the NONID bits and BHV_TRANSLIT decide whether it
// appears as U+FFFD, as hex text or not at all.
TEST(Decoder, IllegalInputByPolicy) {
    const uint32_t none = 0, drop = BHV_ILSEQ_DROP, hex = BHV_ILSEQ_HEX, subst = BHV_SUBST_INVALID;
    // An illegal character costs one input byte, whatever its expected length. 0x8F 0xA1 0x41
    // therefore fails twice, first at 0x8F and then at 0xA1 0x41, which is why replace counts 2.
    // In the last case A uses 2 of the 13 bytes, and the 11 left are one short of the 12 that a
    // hex text takes.
    const Case cases[] = {
        // lead byte
        {"lead, none", bytes({0xA0, 0x41}), none, kFail, EILSEQ, 0, {}},
        {"lead, drop", bytes({0xA0, 0x41}), drop, 0, 0, 2, kA},
        {"lead, hex", bytes({0xA0, 0x41}), hex, 0, 0, 2, concat({ucs2("IL--A0"), kA})},
        {"lead, replace", bytes({0xA0, 0x41}), subst, 1, 0, 2, concat({kFffd, kA})},
        // second byte: only the lead is consumed, the bad byte starts the next character
        {"second, none", bytes({0xA4, 0x41}), none, kFail, EILSEQ, 0, {}},
        {"second, drop", bytes({0xA4, 0x41}), drop, 0, 0, 2, kA},
        {"second, hex", bytes({0xA4, 0x41}), hex, 0, 0, 2, concat({ucs2("IL--A4"), kA})},
        {"second, replace", bytes({0xA4, 0x41}), subst, 1, 0, 2, concat({kFffd, kA})},
        // third byte of plane 2: after 0x8F, 0xA1 0x41 is read again and is illegal too
        {"third, none", bytes({0x8F, 0xA1, 0x41}), none, kFail, EILSEQ, 0, {}},
        {"third, drop", bytes({0x8F, 0xA1, 0x41}), drop, 0, 0, 3, kA},
        {"third, hex", bytes({0x8F, 0xA1, 0x41}), hex, 0, 0, 3,
         concat({ucs2("IL--8F"), ucs2("IL--A1"), kA})},
        {"third, replace", bytes({0x8F, 0xA1, 0x41}), subst, 2, 0, 3, concat({kFffd, kFffd, kA})},
        // precedence
        {"drop over hex and replace", bytes({0xFF}), drop | hex | subst, 0, 0, 1, {}},
        {"hex over replace", bytes({0xFF}), hex | subst, 0, 0, 1, ucs2("IL--FF")},
        {"replace as NI hex names the bad byte", bytes({0xA4, 0x41}), subst | BHV_NONID_HEX, 1, 0,
         2, concat({ucs2("NI--41"), kA})},
        {"replace dropped by nonid drop", bytes({0xFF, 0x41}), subst | BHV_NONID_DROP, 1, 0, 2, kA},
        {"replace with translit", bytes({0xFF, 0x41}), subst | BHV_TRANSLIT, 1, 0, 2, kA},
        {"0x8F then a bad byte at the end is illegal", bytes({0x8F, 0x41}), none, kFail, EILSEQ,
         0, {}},
        {"... and drop keeps the byte", bytes({0x8F, 0x41}), drop, 0, 0, 2, kA},
        {"hex that does not fit", bytes({0x41, 0xFF}), hex, kFail, E2BIG, 1, kA, 13},
    };
    for (const Case& c : cases) run(c);
}

// A character cut by the end of the input is not an illegal one. Drop and hex leave it unconsumed
// with EINVAL, so the caller can supply the rest. Only BHV_SUBST_INVALID acts on it, taking all
// the remaining bytes as one replaced character: 0x8F 0xA1 gives one U+FFFD and a count of 1.
TEST(Decoder, IncompleteInputByPolicy) {
    // When the replacement itself has no room, the cut character stays unconsumed and the error is
    // E2BIG instead of EINVAL. With 3 bytes of room, A takes 2 and the one left cannot hold
    // U+FFFD.
    const Case cases[] = {
        {"plane 1 lead", bytes({0x41, 0xA4}), 0, kFail, EINVAL, 1, kA},
        {"plane 1 lead, drop", bytes({0x41, 0xA4}), BHV_ILSEQ_DROP, kFail, EINVAL, 1, kA},
        {"plane 1 lead, hex", bytes({0x41, 0xA4}), BHV_ILSEQ_HEX, kFail, EINVAL, 1, kA},
        {"plane 1 lead, replace", bytes({0x41, 0xA4}), BHV_SUBST_INVALID, 1, 0, 2,
         concat({kA, kFffd})},
        {"kana lead", bytes({0x8E}), 0, kFail, EINVAL, 0, {}},
        {"kana lead, replace", bytes({0x8E}), BHV_SUBST_INVALID, 1, 0, 1, kFffd},
        {"plane 2 lead", bytes({0x8F}), 0, kFail, EINVAL, 0, {}},
        {"plane 2 lead and second", bytes({0x8F, 0xA1}), 0, kFail, EINVAL, 0, {}},
        {"plane 2 lead and second, replace", bytes({0x8F, 0xA1}), BHV_SUBST_INVALID, 1, 0, 2,
         kFffd},
        {"replace as NI hex names the last byte", bytes({0x8F, 0xA1}),
         BHV_SUBST_INVALID | BHV_NONID_HEX, 1, 0, 2, ucs2("NI--A1")},
        {"replace dropped", bytes({0xA4}), BHV_SUBST_INVALID | BHV_NONID_DROP, 1, 0, 1, {}},
        {"replacement that does not fit", bytes({0x41, 0xA4}), BHV_SUBST_INVALID, kFail, E2BIG,
         1, kA, 3},
    };
    for (const Case& c : cases) run(c);
}

// Valid codes without a single UCS-2 value. Drop wins over hex and hex over translit, and translit
// by itself writes nothing for these codes. The policy changes only the output: the count is 1 and
// the whole code is consumed each time.
TEST(Decoder, NonIdenticalByPolicy) {
    struct Row {
        const char* name;
        Bytes code;
        std::string hex_text;
    };
    // The hex text names all bytes of the code in input order, including the 0x8F of plane 2. A
    // plane-2 code thus takes 36 output bytes and a plane-1 code 24.
    const Row rows[] = {
        {"plane 1 unmapped", bytes({0xA4, 0xFC}), "NI--A4NI--FC"},
        {"plane 2 unmapped", bytes({0x8F, 0xA2, 0xA1}), "NI--8FNI--A2NI--A1"},
        {"plane 1 above the BMP", bytes({0xAE, 0xA2}), "NI--AENI--A2"},
        {"plane 2 above the BMP", bytes({0x8F, 0xA1, 0xA1}), "NI--8FNI--A1NI--A1"},
    };
    for (const Row& r : rows) {
        // The A after the code shows that reading goes on right behind it and that none of its
        // bytes are read again, unlike after an illegal character.
        const Bytes in = concat({r.code, bytes({0x41})});
        const size_t n = in.size();
        run({r.name, in, 0, 1, 0, n, concat({kFffd, kA})});
        run({r.name, in, BHV_NONID_DROP, 1, 0, n, kA});
        run({r.name, in, BHV_NONID_HEX, 1, 0, n, concat({ucs2(r.hex_text), kA})});
        run({r.name, in, BHV_TRANSLIT, 1, 0, n, kA});
        run({r.name, in, BHV_NONID_DROP | BHV_NONID_HEX | BHV_TRANSLIT, 1, 0, n, kA});
        run({r.name, in, BHV_NONID_HEX | BHV_TRANSLIT, 1, 0, n,
             concat({ucs2(r.hex_text), kA})});
    }
    // C1, kana and pairs never take this path.
    run({"not non-identical", bytes({0x80, 0x8E, 0xA1, 0xA4, 0xF7}), BHV_NONID_DROP, 0, 0, 5,
         bytes({0x00, 0x80, 0xFF, 0x61, 0x30, 0x4B, 0x30, 0x9A})});
}

// A character is written whole or not at all, and it is consumed only if it was written. A pair
// needs 4 bytes, so with 2 or 3 bytes of room even its first unit is held back. The three hex
// texts of a plane-2 code need 36 bytes, and with 35 none of them appears.
TEST(Decoder, OutputRoom) {
    const Case cases[] = {
        {"one byte for ASCII", bytes({0x41}), 0, kFail, E2BIG, 0, {}, 1},
        {"no room at all", bytes({0x41}), 0, kFail, E2BIG, 0, {}, 0},
        {"pair with room for one unit", bytes({0xA4, 0xF7}), 0, kFail, E2BIG, 0, {}, 2},
        {"pair with room for three bytes", bytes({0xA4, 0xF7}), 0, kFail, E2BIG, 0, {}, 3},
        {"pair after ASCII", bytes({0x41, 0xA4, 0xF7}), 0, kFail, E2BIG, 1, kA, 5},
        {"exact room", bytes({0x41, 0xA4, 0xF7}), 0, 0, 0, 3,
         bytes({0x00, 0x41, 0x30, 0x4B, 0x30, 0x9A}), 6},
        {"NI hex one byte short", bytes({0x8F, 0xA1, 0xA1}), BHV_NONID_HEX, kFail, E2BIG, 0, {},
         35},
    };
    for (const Case& c : cases) run(c);
}

// A restored text becomes one raw byte in the output, not a two-byte unit, so the output length
// can be odd. Each prefix has its own bit, and only upper-case hex digits are accepted. Anything
// else is converted as ordinary ASCII, one character at a time, which is how the text in IIL--41
// is still found from its second I.
TEST(Decoder, HexRestoration) {
    const uint32_t il = BHV_ILSEQ_UNHEX, ni = BHV_NONID_UNHEX;
    const Case cases[] = {
        {"IL text, exactly the last six", text("IL--41"), il, 0, 0, 6, bytes({0x41})},
        {"NI text", text("NI--8F"), ni, 0, 0, 6, bytes({0x8F})},
        {"IL text with only NI restoration", text("IL--41"), ni, 0, 0, 6, ucs2("IL--41")},
        {"NI text with only IL restoration", text("NI--41"), il, 0, 0, 6, ucs2("NI--41")},
        {"both in one input", text("xIL--A0NI--FFy"), il | ni, 0, 0, 14,
         concat({ucs2("x"), bytes({0xA0, 0xFF}), ucs2("y")})},
        {"cut text at the end", text("IL--4"), il, 0, 0, 5, ucs2("IL--4")},
        {"lower-case digit", text("IL--4a"), il, 0, 0, 6, ucs2("IL--4a")},
        {"not a digit", text("IL--4G"), il, 0, 0, 6, ucs2("IL--4G")},
        {"text inside text", text("IIL--41"), il, 0, 0, 7, concat({ucs2("I"), bytes({0x41})})},
        {"restored byte is not counted", text("NI--FF"), ni, 0, 0, 6, bytes({0xFF})},
        {"no room for the byte", text("IL--41"), il, kFail, E2BIG, 0, {}, 0},
    };
    for (const Case& c : cases) run(c);
    // A text is only looked for when all six bytes are within the input count.
    {
        Context ctx(il);
        Bytes buf = text("IL--41");
        unsigned char* ip = buf.data();
        // The sixth byte is in the buffer but outside the count. Reading it would restore 0x41
        // instead of giving five plain characters.
        uint64_t in_left = 5;
        Bytes out(64);
        unsigned char* op = out.data();
        uint64_t out_left = out.size();
        EXPECT_EQ(_icv_iconv(ctx.cd, &ip, &in_left, &op, &out_left), 0u);
        EXPECT_EQ(hex(Bytes(out.data(), op)), hex(ucs2("IL--4")));
    }
    // 0xB1 0xA1 after "IL--4" is a plane-1 character, never a digit.
    Call r = convert(concat({text("IL--4"), bytes({0xB1, 0xA1})}), il);
    // Five ASCII bytes and one two-byte character make six units, so 7 bytes are consumed and 12
    // written.
    EXPECT_EQ(r.consumed, 7u);
    EXPECT_EQ(r.out.size(), 12u);
}

// A null input pointer and null arguments throughout both count as the reset call, which returns 0
// and leaves the caller's counts and pointers alone.
TEST(Decoder, ResetAndEmptyInput) {
    Context ctx;
    Call first = convert(ctx.cd, bytes({0xA4, 0xFC}), 64);
    EXPECT_EQ(first.result, 1u);
    unsigned char* null_in = nullptr;
    unsigned char buf[4];
    unsigned char* op = buf;
    // The input count is deliberately not 0, so a reset that read input or cleared the count would
    // be noticed.
    uint64_t il = 5, ol = 4;
    EXPECT_EQ(_icv_iconv(ctx.cd, &null_in, &il, &op, &ol), 0u);
    EXPECT_EQ(il, 5u);
    EXPECT_EQ(op, buf);
    EXPECT_EQ(ol, 4u);
    EXPECT_EQ(_icv_iconv(ctx.cd, nullptr, nullptr, nullptr, nullptr), 0u);
    Call empty = convert(ctx.cd, {}, 4);
    // The result is the running total of the context, not of this call. The 1 comes from 0xA4 0xFC
    // in the first call and has outlived both resets.
    EXPECT_EQ(empty.result, 1u);
    EXPECT_TRUE(empty.out.empty());
}

// The total goes 1, 2, 3 for three calls. The second has room for 23 of the 24 bytes it needs and
// fails, but it counts the character before writing, so converting the same code again counts it
// again.
TEST(Decoder, RunningCountOverCallsFailuresAndResets) {
    Context ctx(BHV_NONID_HEX);
    EXPECT_EQ(convert(ctx.cd, bytes({0xA4, 0xFC}), 64).result, 1u);
    // The hex texts do not fit: the call fails, yet the character was counted.
    Call tight = convert(ctx.cd, bytes({0xAE, 0xA2}), 23);
    EXPECT_EQ(tight.result, kFail);
    EXPECT_EQ(tight.err, E2BIG);
    EXPECT_EQ(tight.consumed, 0u);
    EXPECT_EQ(ctx->nonid_count, 2u);
    _icv_iconv(ctx.cd, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(convert(ctx.cd, bytes({0xAE, 0xA2}), 64).result, 3u);
}

// errno stays set when a policy has dealt with an illegal byte, so a caller has to look at the
// result first and read errno only after a failure.
TEST(Decoder, SucceedingIllegalPolicyLeavesEilseq) {
    Context ctx(BHV_ILSEQ_DROP);
    Call r = convert(ctx.cd, bytes({0xFF, 0x41}), 64);
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(r.err, EILSEQ);
}

// ASCII runs must not bypass the byte-order mark or the byte swap: 41 42 B0 A1 gives FF FE, then
// 41 00, 42 00 and 9C 4E.
TEST(Decoder, WholeStateOfTheContextIsHonoured) {
    // A mark due and little-endian output go through the general writer.
    Context ctx;
    ctx->bom_done = 0;
    ctx->little_endian = 1;
    Call r = convert(ctx.cd, bytes({0x41, 0x42, 0xB0, 0xA1}), 64);
    EXPECT_EQ(hex(r.out), hex(bytes({0xFF, 0xFE, 0x41, 0x00, 0x42, 0x00, 0x9C, 0x4E})));
    Context tight;
    tight->bom_done = 0;
    // The mark and the character need 4 bytes and only 3 are there. The mark must still be due
    // after the failure, or a second call with more room would write text without it.
    Call t = convert(tight.cd, bytes({0x41}), 3);
    EXPECT_EQ(t.result, kFail);
    EXPECT_EQ(t.err, E2BIG);
    EXPECT_EQ(tight->bom_done, 0u);
}
