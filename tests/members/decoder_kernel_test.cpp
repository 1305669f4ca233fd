// Every kernel of every decoder against the same member forced to one character at a time
// (ICV_AUX_KERNEL_CHARS: no fast run at all): its
// encoding's random text with every code set around long runs of ASCII, kana and kanji,
// under every behaviour word that the fast paths take and some they do not, with the
// input split at every place, the output room ending at every place (E2BIG), and with a
// mark due. Each call must give the same errno, count, cursors and output, and a call
// that succeeds must leave the bytes past its output untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "kernels.h"
#include "member_support.h"

using namespace mzk_members;

namespace {

// The kernels under test: those of the encoding's decoder that the processor runs (what a
// member picks by itself, 0, is one of these).
std::vector<uint32_t> kernels(const Encoding& enc) {
    std::vector<uint32_t> k;
    for (uint32_t kernel : enc.kernels)
        if (kernel <= mzk::best_kernel_here()) k.push_back(kernel);
    return k;
}

const uint32_t kWords[] = {
    0,
    BHV_SUBST_INVALID,
    BHV_ILSEQ_DROP,
    BHV_ILSEQ_HEX,
    BHV_NONID_DROP,
    BHV_NONID_HEX,
    BHV_TRANSLIT,
    BHV_ILSEQ_UNHEX,
    BHV_ILSEQ_DROP | BHV_NONID_DROP,
    BHV_SUBST_INVALID | BHV_NONID_HEX,
};

struct Outcome {
    int err = 0;
    uint64_t count = 0;
    size_t consumed = 0;
    Bytes out;
    bool spoiled = false;  // succeeded and wrote past its output pointer, or past the room
};

constexpr unsigned char kGuard = 0xEE;

// One call on the conversion with the kernel set, the output buffer all guard bytes.
Outcome call_with(mzk::Conversion& c, uint32_t kernel, const Bytes& in, size_t from, size_t n,
                  size_t room, bool more_input) {
    icv_context* cd = c.context();
    cd->aux_state = (cd->aux_state & ~ICV_AUX_KERNEL_MASK) | kernel << ICV_AUX_KERNEL_SHIFT;
    if (more_input) cd->aux_state |= ICV_AUX_MORE_INPUT;
    Bytes buf(room + 64, kGuard);
    unsigned char none = 0;
    const unsigned char* ip = n ? in.data() + from : &none;
    size_t il = n;
    unsigned char* op = buf.data();
    size_t ol = room;
    const mzk::Status st = c.convert(ip, il, op, ol);
    cd->aux_state &= ~(ICV_AUX_MORE_INPUT | ICV_AUX_KERNEL_MASK);
    Outcome o;
    o.err = st.error;
    o.count = st.ok() ? st.count : c.count();
    o.consumed = n - il;
    const size_t written = static_cast<size_t>(op - buf.data());
    o.out.assign(buf.data(), op);
    for (size_t i = st.ok() ? written : room; i < buf.size(); ++i) o.spoiled |= buf[i] != kGuard;
    return o;
}

void expect_same(const Outcome& got, const Outcome& want) {
    ASSERT_EQ(got.err, want.err);
    ASSERT_EQ(got.count, want.count);
    ASSERT_EQ(got.consumed, want.consumed);
    ASSERT_EQ(hex(got.out), hex(want.out));
    ASSERT_FALSE(got.spoiled) << "wrote past its output";
}

// One input under one word, whole, split in two at every place, and with every room.
// every_room: each split and each room from none to enough, else a few bytes apart.
void expect_kernel_as_characters(const Member& m, uint32_t kernel, uint32_t word, bool mark,
                                 bool every_room, const Bytes& in) {
    auto fresh = [&] {
        mzk::Conversion c(m.module, word);
        if (mark) c.context()->bom_done = 0;
        return c;
    };
    const size_t ample = ample_room(m, in.size()) + 8;
    mzk::Conversion ref = fresh(), got = fresh();
    const Outcome whole_ref = call_with(ref, ICV_AUX_KERNEL_CHARS, in, 0, in.size(), ample, false);
    expect_same(call_with(got, kernel, in, 0, in.size(), ample, false), whole_ref);
    if (testing::Test::HasFatalFailure()) return;
    for (size_t at = 0; at <= in.size(); at += every_room ? 1 : 1 + at % 9) {
        SCOPED_TRACE(testing::Message() << "split at " << at);
        mzk::Conversion r = fresh(), g = fresh();
        const Outcome r1 = call_with(r, ICV_AUX_KERNEL_CHARS, in, 0, at, ample, true);
        expect_same(call_with(g, kernel, in, 0, at, ample, true), r1);
        if (testing::Test::HasFatalFailure()) return;
        const size_t rest = r1.consumed;
        expect_same(call_with(g, kernel, in, rest, in.size() - rest, ample, false),
                    call_with(r, ICV_AUX_KERNEL_CHARS, in, rest, in.size() - rest, ample, false));
        if (testing::Test::HasFatalFailure()) return;
    }
    for (size_t room = 0; room <= whole_ref.out.size() + 2; room += every_room ? 1 : 1 + room % 7) {
        SCOPED_TRACE(testing::Message() << "room " << room);
        mzk::Conversion r = fresh(), g = fresh();
        expect_same(call_with(g, kernel, in, 0, in.size(), room, false),
                    call_with(r, ICV_AUX_KERNEL_CHARS, in, 0, in.size(), room, false));
        if (testing::Test::HasFatalFailure()) return;
    }
}

class DecoderKernels : public testing::TestWithParam<std::string> {};

TEST_P(DecoderKernels, EveryKernelAsOneCharacterAtATime) {
    const Member& m = decoder_named(GetParam());
    // Every other input clean: valid characters only, so that the calls without a policy
    // get to the end.
    std::mt19937 rng(2004);
    std::vector<Bytes> inputs;
    for (int i = 0; i < 12; ++i) inputs.push_back(m.encoding->runs(rng, i % 2 == 1));
    for (uint32_t kernel : kernels(*m.encoding))
        for (uint32_t word : kWords)
            for (size_t i = 0; i < inputs.size(); ++i) {
                const bool mark = i % 8 == 7;  // the writers' path, whatever the kernel
                SCOPED_TRACE(testing::Message() << "kernel " << kernel << " word 0x" << std::hex
                                                << word << std::dec << " input "
                                                << hex(inputs[i]) << (mark ? " mark due" : ""));
                expect_kernel_as_characters(m, kernel, word, mark, i % 4 == 0, inputs[i]);
                if (testing::Test::HasFatalFailure()) return;
            }
    std::printf("kernels compared: %zu (the processor runs up to %s)\n",
                kernels(*m.encoding).size(), mzk::kernel_name(mzk::best_kernel_here()));
}

INSTANTIATE_TEST_SUITE_P(EveryMember, DecoderKernels, testing::ValuesIn(decoder_names()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return param_name(info.param);
                         });

// The two tests below hold the block kernels to their edges, an encoding a row: the
// characters that stop a block (or that a block must not stop at), some characters to
// follow them, a code of two bytes repeated to cut the input anywhere after them, and a
// plane-1 code that writes a single byte of UTF-8.
struct BlockEdges {
    const char* from;
    std::vector<Bytes> stoppers;
    Bytes tail;
    Bytes filler;
    Bytes one_byte;
};
const BlockEdges kBlockEdges[] = {
    {"EUC-JIS-2004",
     {
         {0xA6, 0xA1},  // Greek: two bytes of UTF-8
         {0xA1, 0xDF},  // U+00D7
         {0xA4, 0xF7},  // a pair
         {0xA4, 0xFC},  // unmapped
         {0xAE, 0xA2},  // above U+FFFF
         {0xFE, 0xFE},  // the table's last entry
         {0x8E, 0xB1},  // code set 2
         {0x8F, 0xA1, 0xA1},
         {0xB0, 0x41},  // a bad second byte
         {0x85},        // a C1 control
     },
     {0xA6, 0xA2, 0xB0, 0xA1, 0xA4, 0xA2, 0xA7, 0xA1, 0x41, 0xA6, 0xA3,
      0xA5, 0xA2, 0xC9, 0xBD, 0xA6, 0xA4, 0xA1, 0xA6, 0x42, 0xA6, 0xA5},
     {0xB0, 0xA1},
     {0xA2, 0xAF}},  // U+0027
    {"SHIFT_JIS-2004",
     {
         {0x83, 0x9F},  // Greek: two bytes of UTF-8
         {0x81, 0x7E},  // U+00D7
         {0x82, 0xF5},  // a pair after the last hiragana
         {0x83, 0x97},  // and after the last katakana
         {0x82, 0xFA},  // unmapped
         {0x87, 0xA0},  // above U+FFFF
         {0xF1, 0x40},  // plane 2
         {0xF0, 0x40},  // plane 2, above U+FFFF
         {0x82, 0x9E},  // just before the hiragana
         {0x83, 0x96},  // the last katakana
         {0xB1},        // half-width katakana
         {0x88, 0x20},  // bad trails
         {0x88, 0x7F},
         {0xE0, 0xFD},
         {0x80},        // illegal alone
         {0xA0},
         {0xFD},
     },
     // Trails in the leads' range (0x88 0x88, 0x93 0x81, 0x88 0xE0) make long runs of lead
     // bytes.
     {0x83, 0xA0, 0x88, 0x88, 0x93, 0x81, 0x82, 0xA0, 0x84, 0x40, 0x41, 0xB1, 0x83,
      0x41, 0x88, 0xE0, 0xE0, 0x40, 0x83, 0x80, 0xDF, 0x82, 0xF4, 0x88, 0x9F},
     {0x88, 0x88},
     {0x81, 0xAD}},  // U+0027
};

// The last block of an input, and the ones before: an ASCII prefix of every length puts
// each kind of character that stops a block at every place of one, among kanji, kana and
// more characters of two bytes in UTF-8, with the input ending at many places after it. A
// test for each encoding and kernel, which take a while each.
struct EdgesAndKernel {
    const BlockEdges* edges;
    uint32_t kernel;
};
void PrintTo(const EdgesAndKernel& p, std::ostream* os) {
    *os << p.edges->from << " " << mzk::kernel_name(static_cast<mzk::Kernel>(p.kernel));
}
std::vector<EdgesAndKernel> edges_and_kernels() {
    std::vector<EdgesAndKernel> v;
    for (const BlockEdges& edges : kBlockEdges)
        for (uint32_t kernel = ICV_AUX_KERNEL_PORTABLE; kernel <= ICV_AUX_KERNEL_AVX512; ++kernel)
            v.push_back({&edges, kernel});
    return v;
}

const size_t kCuts[] = {0,  3,  6,  9,  12, 15, 18, 21, 24, 27,  30,  33,  36, 39,
                        42, 45, 48, 51, 54, 57, 60, 63, 256, 257, 320, 321};

class BlockKernelStops : public testing::TestWithParam<EdgesAndKernel> {};

TEST_P(BlockKernelStops, CharactersThatStopABlockAtEveryPlace) {
    const BlockEdges& edges = *GetParam().edges;
    const uint32_t kernel = GetParam().kernel;
    if (kernel > mzk::best_kernel_here()) GTEST_SKIP() << "the processor lacks the kernel";
    for (const Member& m : decoders()) {
        if (m.from != edges.from) continue;
        const std::vector<uint32_t> has = kernels(*m.encoding);
        if (std::find(has.begin(), has.end(), kernel) == has.end()) continue;
        for (const Bytes& stop : edges.stoppers)
            for (size_t prefix = 0; prefix <= 70; prefix += 1) {
                Bytes in(prefix, 'a');
                in.insert(in.end(), stop.begin(), stop.end());
                in.insert(in.end(), edges.tail.begin(), edges.tail.end());
                // Past 64 bytes a few cuts long enough for the UTF-8 blocks, which want
                // some 200 bytes of input past them.
                for (size_t cut : kCuts) {
                    Bytes more = in;
                    for (size_t i = 0; i < cut; ++i) more.push_back(edges.filler[i % 2]);
                    for (uint32_t word : {0u, static_cast<uint32_t>(BHV_NONID_DROP)}) {
                        SCOPED_TRACE(testing::Message() << m.name << " word " << word
                                                        << " input " << hex(more));
                        mzk::Conversion r(m.module, word), g(m.module, word);
                        const size_t ample = ample_room(m, more.size());
                        expect_same(call_with(g, kernel, more, 0, more.size(), ample, false),
                                    call_with(r, ICV_AUX_KERNEL_CHARS, more, 0, more.size(),
                                              ample, false));
                        if (testing::Test::HasFatalFailure()) return;
                    }
                }
            }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryKernel, BlockKernelStops, testing::ValuesIn(edges_and_kernels()),
                         [](const testing::TestParamInfo<EdgesAndKernel>& info) {
                             return param_name(info.param.edges->from) + "_" +
                                    mzk::kernel_name(static_cast<mzk::Kernel>(info.param.kernel));
                         });

// Plane-1 characters that write a single byte of UTF-8: a block of them stored ahead as
// three bytes each sticks out furthest past what the characters write, which what follows
// must cover before the call ends.
TEST(BlockKernel, BlocksOfCharactersOfOneByte) {
    for (const BlockEdges& edges : kBlockEdges)
        for (const Member& m : decoders()) {
            if (m.from != edges.from) continue;
            for (uint32_t kernel : kernels(*m.encoding))
                for (size_t prefix : {0, 1})
                    for (size_t n = 1; n <= 400; ++n) {
                        Bytes in(prefix, 'a');
                        for (size_t i = 0; i < n; ++i)
                            in.insert(in.end(), edges.one_byte.begin(), edges.one_byte.end());
                        SCOPED_TRACE(testing::Message() << m.name << " kernel " << kernel << " "
                                                        << n << " characters after " << prefix);
                        mzk::Conversion r(m.module, 0), g(m.module, 0);
                        const size_t ample = ample_room(m, in.size());
                        expect_same(call_with(g, kernel, in, 0, in.size(), ample, false),
                                    call_with(r, ICV_AUX_KERNEL_CHARS, in, 0, in.size(), ample,
                                              false));
                        if (testing::Test::HasFatalFailure()) return;
                    }
        }
}

// A character of two bytes at every place around a block's end, its lead the last byte of
// one (which the kernels into units take with the next block's first, carried over), with
// each kind of trail (for Shift_JIS-2004 one of ASCII's range and one of the leads') and
// each kind of thing after it (ASCII, more of them, a character that stops a block) and
// then ASCII alone.
struct Straddles {
    const char* from;
    Bytes filler;
    std::vector<Bytes> characters, after;
};
const Straddles kStraddles[] = {
    {"EUC-JIS-2004",
     {0xB0, 0xA1},
     {{0xB0, 0xA1}, {0xA4, 0xA2}, {0xA4, 0xF7}, {0xB0, 0x41}, {0xA4, 0xFC}},
     {{'a'}, {0xC9, 0xBD}, {0x8E, 0xB1}, {0x8F, 0xA1, 0xA1}, {0x85}, {0xA1}}},
    {"SHIFT_JIS-2004",
     {0x88, 0x9F},
     {{0x89, 0x40}, {0x83, 0x40}, {0x88, 0x88}, {0x82, 0xA0}, {0x82, 0xF5}, {0x88, 0x20}, {0x82, 0xFA}},
     {{'a'}, {0x93, 0x81}, {0xB1}, {0x80}, {0x40}, {0xF0, 0x40}}},
};

TEST(BlockKernel, CharactersAcrossTheEndOfABlock) {
    for (const Straddles& row : kStraddles)
        for (const Member& m : decoders()) {
            if (m.from != row.from) continue;
            for (uint32_t kernel : kernels(*m.encoding))
                for (const Bytes& c : row.characters)
                    for (const Bytes& after : row.after)
                        for (size_t lead_at = 56; lead_at <= 72; ++lead_at)
                        for (bool kanji_before : {true, false}) {
                            // Kanji before it, or ASCII (a block of 64 characters).
                            Bytes in(kanji_before ? lead_at % 2 : lead_at, 'a');
                            while (in.size() < lead_at) in.insert(in.end(), row.filler.begin(), row.filler.end());
                            in.insert(in.end(), c.begin(), c.end());
                            in.insert(in.end(), after.begin(), after.end());
                            in.insert(in.end(), 150, 'a');
                            // Ample room, and room that ends where a block's 64 units of
                            // UTF-16 or UTF-32 do, or a unit past them.
                            const size_t ample = ample_room(m, in.size());
                            for (size_t room : {ample, size_t{128}, size_t{130}, size_t{256}, size_t{260}})
                                for (uint32_t word : {0u, static_cast<uint32_t>(BHV_NONID_DROP)}) {
                                    SCOPED_TRACE(testing::Message() << m.name << " kernel " << kernel
                                                                    << " room " << room << " input "
                                                                    << hex(in));
                                    mzk::Conversion r(m.module, word), g(m.module, word);
                                    expect_same(call_with(g, kernel, in, 0, in.size(), room, false),
                                                call_with(r, ICV_AUX_KERNEL_CHARS, in, 0, in.size(), room,
                                                          false));
                                    if (testing::Test::HasFatalFailure()) return;
                                }
                        }
        }
}

// The kernels look characters up several at a time: a stop after every number of them
// (and of kana, row 1 and ASCII between), so that it falls at every place among a block's
// lookups and in every group of its lanes, and lookups past the last of a block. A row an
// encoding: what stops, the characters in turn before it (kanji only, kanji among kana and
// row 1, kanji among ASCII), and a kanji's two bytes that go on after it.
struct LookupStops {
    const char* from;
    std::vector<Bytes> stoppers;
    std::vector<std::vector<Bytes>> fillers;
    Bytes after;
};
const LookupStops kLookupStops[] = {
    {"EUC-JIS-2004",
     {
         {0xA6, 0xA1},  // Greek: two bytes of UTF-8
         {0xA2, 0xAF},  // U+0027: one byte
         {0xA4, 0xF7},  // a pair
         {0xA4, 0xFC},  // unmapped
         {0xAE, 0xA2},  // above U+FFFF
         {0x8E, 0xB1},  // code set 2
         {0xB0, 0x41},  // a bad second byte
         {},            // none: the input goes on with kanji
     },
     {
         {{0xB0, 0xA1}, {0xC9, 0xBD}, {0xF4, 0xA6}, {0xD0, 0xA2}},
         {{0xB0, 0xA1}, {0xA4, 0xA2}, {0xC9, 0xBD}, {0xA1, 0xA2}, {0xA5, 0xF6}, {0xD0, 0xA2},
          {0xA4, 0xF6}},
         {{0xB0, 0xA1}, {'a'}, {0xC9, 0xBD}, {'b'}, {'c'}, {0xF4, 0xA6}, {0xD0, 0xA2}, {'d'}},
     },
     {0xB0, 0xA1}},
    {"SHIFT_JIS-2004",
     {
         {0x83, 0x9F},  // Greek: two bytes of UTF-8
         {0x81, 0xAD},  // U+0027: one byte
         {0x82, 0xF5},  // a pair
         {0x82, 0xFA},  // unmapped
         {0x87, 0xA0},  // above U+FFFF
         {0xB1},        // half-width katakana: three bytes of UTF-8 from one
         {0x88, 0x20},  // a bad trail
         {},            // none: the input goes on with kanji
     },
     {
         {{0x88, 0x9F}, {0x93, 0x81}, {0xE0, 0x40}, {0x88, 0x88}},
         {{0x88, 0x9F}, {0x82, 0xA0}, {0x93, 0x81}, {0x81, 0x41}, {0x83, 0x96}, {0xE0, 0x40},
          {0x82, 0xF4}},
         {{0x88, 0x9F}, {'a'}, {0x93, 0x81}, {'b'}, {'c'}, {0xE0, 0x40}, {0x88, 0x88}, {'d'}},
     },
     {0x88, 0x9F}},
};

TEST(BlockKernel, StopsAmongTheLookups) {
    for (const LookupStops& row : kLookupStops)
        for (const Member& m : decoders()) {
            if (m.from != row.from) continue;
            for (uint32_t kernel : kernels(*m.encoding))
                for (const auto& filler : row.fillers)
                    for (size_t lead_in = 0; lead_in <= 3; ++lead_in)
                        for (const Bytes& stop : row.stoppers)
                            for (size_t n = 0; n <= 40; ++n) {
                                Bytes in(lead_in, 'a');
                                for (size_t i = 0; i < n; ++i) {
                                    const Bytes& c = filler[i % filler.size()];
                                    in.insert(in.end(), c.begin(), c.end());
                                }
                                in.insert(in.end(), stop.begin(), stop.end());
                                for (size_t i = 0; i < 120; ++i) in.push_back(row.after[i % 2]);
                                SCOPED_TRACE(testing::Message() << m.name << " kernel " << kernel
                                                                << " input " << hex(in));
                                mzk::Conversion r(m.module, 0), g(m.module, 0);
                                const size_t ample = ample_room(m, in.size());
                                expect_same(call_with(g, kernel, in, 0, in.size(), ample, false),
                                            call_with(r, ICV_AUX_KERNEL_CHARS, in, 0, in.size(),
                                                      ample, false));
                                if (testing::Test::HasFatalFailure()) return;
                            }
        }
}

}  // namespace

namespace {

// ISO-2022-JP-2004's block kernels find the designations and the sets in force from masks,
// with what spills from one block into the next carried over: each escape sequence and
// each kind of thing that stops a block, at every place of a block (after ASCII, or after
// the characters of a two-byte set, every byte further), with text in every set around it
// and long enough after it for more blocks to follow.
TEST(IsoBlockKernel, EscapesAndStopsAtEveryPlace) {
    auto bytes = [](const char* s) {
        return Bytes(reinterpret_cast<const unsigned char*>(s),
                     reinterpret_cast<const unsigned char*>(s) + std::strlen(s));
    };
    const char* const probes[] = {
        "\x1b(B", "\x1b$B", "\x1b$(Q", "\x1b$(P", "\x1b(J", "\x1b(I", "\x1b$@", "\x1b$(O",
        "\x1b$(B", "\x1b&@\x1b$B",
        "\x1b(Z", "\x1b$(Z", "\x1b$", "\x1b", "\x80",
        "\x1b$B$w",     // a pair in plane 1, not in JIS X 0208
        "\x1b$(Q$w",    // a pair
        "\x1b$(Q.\"",   // above U+FFFF
        "\x1b$(Q$t",    // a kana past what the kernels take by arithmetic
        "\x1b$B$t",     // the same, which JIS X 0208 does not hold
        "\x1b$B&!",     // Greek: two bytes of UTF-8
        "\x1b$B!_",     // U+00D7
        "\x1b$B0\n0!",  // a first byte without its second
        "\x1b$B0!\n0!", // a control among two-byte characters
        "\x1b$B)!",     // a row that JIS X 0208 leaves empty
        "\x1b$B~~",     // the last code of the table
    };
    // Kana, kanji and row 1 of every set the kernels read, between ASCII.
    const Bytes tail = bytes(
        "\x1b$B$\"0!%+!<4A\x1b(B ab\x1b$(Q$k.!O!\x1b$B%s\x1b(Bcd \x1b$B$N$O\x1b(B/"
        "\x1b$(Q0\"$\"%F\x1b(B efgh\x1b$B!#$r\x1b(B.\n");
    for (const Member& m : decoders()) {
        if (m.from != "ISO-2022-JP-2004") continue;
        for (uint32_t kernel : kernels(*m.encoding))
            if (kernel >= ICV_AUX_KERNEL_AVX2)
            for (const char* probe : probes)
                for (bool two : {false, true})
                    for (size_t prefix = 0; prefix <= 130; ++prefix) {
                        // After `prefix` ASCII bytes, or after ESC $ B and a byte of ASCII
                        // for each odd one and kanji for the rest.
                        Bytes in;
                        if (two) {
                            if (prefix % 2) in.push_back('a');
                            in.insert(in.end(), {0x1B, 0x24, 0x42});
                            for (size_t i = 0; i + 5 < prefix; i += 2)
                                in.insert(in.end(), {static_cast<unsigned char>(0x30 + i % 0x40),
                                                     static_cast<unsigned char>(0x21 + i % 0x5E)});
                        } else {
                            in.assign(prefix, 'a');
                        }
                        const Bytes p = bytes(probe);
                        in.insert(in.end(), p.begin(), p.end());
                        for (int k = 0; k < 3; ++k) in.insert(in.end(), tail.begin(), tail.end());
                        for (uint32_t word : {0u, static_cast<uint32_t>(BHV_ILSEQ_DROP | BHV_NONID_DROP)}) {
                            SCOPED_TRACE(testing::Message() << m.name << " kernel " << kernel
                                                            << " word " << word << " input "
                                                            << hex(in));
                            mzk::Conversion r(m.module, word), g(m.module, word);
                            const size_t ample = ample_room(m, in.size());
                            expect_same(call_with(g, kernel, in, 0, in.size(), ample, false),
                                        call_with(r, ICV_AUX_KERNEL_CHARS, in, 0, in.size(), ample,
                                                  false));
                            if (testing::Test::HasFatalFailure()) return;
                        }
                    }
    }
}

}  // namespace
