// The decoder's fast paths (runs of ASCII, runs of plane-1 characters) against its own
// reference kernel, one character at a time: for inputs with long runs and every kind of
// character at their edges, every behaviour word, both output states, output room ending
// at every position and input ending at every position, each call must give the same
// result, errno, cursors, output, count, and leave the bytes past the output pointer
// untouched when it succeeds. Built both with and without SIMD (the portable preset), and
// run with each kernel that the processor runs.
#include <errno.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kernels.h"
#include "conv.h"
#include "x0213_tables.h"

namespace {

using mzk_test::Bytes;
using mzk_test::concat;
using mzk_test::text;

// The decoder's own reference kernel: one character at a time, no runs.
uint64_t reference_iconv(icv_context* cd, unsigned char** inbuf, uint64_t* inleft,
                         unsigned char** outbuf, uint64_t* outleft) {
    const uint32_t aux = cd->aux_state;
    cd->aux_state = (aux & ~ICV_AUX_KERNEL_MASK) | ICV_AUX_KERNEL_CHARS << ICV_AUX_KERNEL_SHIFT;
    const uint64_t r = _icv_iconv(cd, inbuf, inleft, outbuf, outleft);
    cd->aux_state = aux;
    return r;
}

struct Outcome {
    uint64_t result;
    int err;
    size_t consumed, written;
    uint64_t count;
    Bytes out;  // the whole output buffer
};

constexpr unsigned char kCanary = 0xA5;
constexpr int kNoErrno = 9999;

// The output states: as opened, and with a mark due, and little-endian, which go through
// the writer for every unit.
enum class State { InPlace, MarkDue, LittleEndian };

// The kernels of the fast paths (ICV_AUX_KERNEL_*) that the processor runs.
std::vector<uint32_t> kernels() {
    std::vector<uint32_t> k;
    for (uint32_t i = mzk::kPortable; i <= mzk::best_kernel_here(); ++i) k.push_back(i);
    return k;
}

template <typename Fn>
Outcome run(Fn fn, const Bytes& input, size_t in_len, size_t room, uint32_t behavior,
            State state, uint32_t kernel = 0) {
    mzk_test::Context ctx(behavior);
    ctx->aux_state |= kernel << ICV_AUX_KERNEL_SHIFT;
    if (state == State::MarkDue) ctx->bom_done = 0;
    if (state == State::LittleEndian) ctx->little_endian = 1;
    ctx->nonid_count = 7;  // a running count from earlier calls
    Bytes in(input.begin(), input.begin() + in_len);
    in.reserve(in_len + 1);  // never a null input pointer, which would ask for a reset
    Bytes out(room + 40, kCanary);
    unsigned char* ip = in.data();
    uint64_t il = in_len;
    unsigned char* op = out.data();
    uint64_t ol = room;
    errno = kNoErrno;
    Outcome o;
    o.result = fn(ctx.cd, &ip, &il, &op, &ol);
    o.err = errno;
    o.consumed = static_cast<size_t>(ip - in.data());
    o.written = static_cast<size_t>(op - out.data());
    EXPECT_EQ(il, in_len - o.consumed);
    EXPECT_EQ(ol, room - o.written);
    o.count = ctx->nonid_count;
    o.out = out;
    return o;
}

void expect_same(const Bytes& input, size_t in_len, size_t room, uint32_t behavior,
                 State state) {
    const Outcome want = run(reference_iconv, input, in_len, room, behavior, state);
    for (uint32_t kernel : kernels()) {
        const Outcome got = run(_icv_iconv, input, in_len, room, behavior, state, kernel);
        auto where = [&] {
            char b[16];
            snprintf(b, sizeof b, "%X", behavior);
            return "kernel " + std::to_string(kernel) + " behaviour 0x" + b + " state " +
                   std::to_string(static_cast<int>(state)) + " input " +
                   mzk_test::hex(Bytes(input.begin(), input.begin() + in_len)) + " room " +
                   std::to_string(room);
        };
        ASSERT_EQ(got.result, want.result) << where();
        ASSERT_EQ(got.err, want.err) << where();
        ASSERT_EQ(got.consumed, want.consumed) << where();
        ASSERT_EQ(got.written, want.written) << where();
        ASSERT_EQ(got.count, want.count) << where();
        ASSERT_TRUE(std::equal(got.out.begin(), got.out.begin() + got.written, want.out.begin()))
            << where();
        if (got.result != static_cast<uint64_t>(-1)) {
            for (size_t i = got.written; i < got.out.size(); ++i)
                ASSERT_EQ(got.out[i], kCanary) << where() << ": byte " << i << " past the output";
        }
    }
}

const uint32_t kBehaviours[] = {
    0,
    BHV_SUBST_INVALID,
    BHV_ILSEQ_DROP,
    BHV_ILSEQ_HEX,
    BHV_NONID_DROP,
    BHV_NONID_HEX,
    BHV_TRANSLIT,
    BHV_ILSEQ_UNHEX,
    BHV_NONID_UNHEX,
    BHV_ILSEQ_UNHEX | BHV_NONID_UNHEX | BHV_ILSEQ_HEX | BHV_NONID_HEX,
    BHV_SUBST_INVALID | BHV_NONID_DROP,
    BHV_ILSEQ_DROP | BHV_NONID_DROP,
};

// Characters of every kind to put at the edges of runs.
const std::vector<Bytes>& edge_characters() {
    static const std::vector<Bytes> v = {
        {0x41},             {0x00},             {0x7F},             {0x80},
        {0x9F},             {0xA0},             {0xFF},             {0x8E, 0xA1},
        {0x8E, 0xE0},       {0xB0, 0xA1},       {0xFE, 0xFE},       {0xA4, 0xF7},
        {0xAB, 0xE6},       {0xA4, 0xFC},       {0xAE, 0xA2},       {0xFE, 0xE6},
        {0xB0, 0x41},       {0xB0, 0xA0},       {0xB0, 0xFF},       {0x8F, 0xA1, 0xA2},
        {0x8F, 0xA1, 0xA1}, {0x8F, 0xA2, 0xA1}, {0x8F, 0x41},       {0x8F, 0xA1, 0x41},
        text("IL--41"),     text("NI--AE"),     text("IL--4a"),     {0xA2, 0xAF},
    };
    return v;
}

// Plane-1 codes whose entries are BMP values, from all over the table.
Bytes plane1_run(std::mt19937& rnd, size_t n) {
    Bytes out;
    while (out.size() < 2 * n) {
        const unsigned idx = rnd() % 8836;
        const uint16_t v = _mzk_x0213_plane1[idx];
        if (v == 0xFFFD || v == 0xFFFF || (v >= 0xD800 && v <= 0xDBFF)) continue;
        out.push_back(static_cast<unsigned char>(0xA1 + idx / 94));
        out.push_back(static_cast<unsigned char>(0xA1 + idx % 94));
    }
    return out;
}

Bytes ascii_run(std::mt19937& rnd, size_t n) {
    Bytes out;
    for (size_t i = 0; i < n; ++i) out.push_back(static_cast<unsigned char>(rnd() % 0x80));
    return out;
}

// Every room from none to more than enough, for every behaviour and state.
void expect_same_everywhere(const Bytes& input) {
    for (State state : {State::InPlace, State::MarkDue, State::LittleEndian}) {
        for (uint32_t beh : kBehaviours) {
            const Outcome full = run(reference_iconv, input, input.size(), input.size() * 12 + 8,
                                     beh, state);
            for (size_t room = 0; room <= full.written + 3; ++room) {
                expect_same(input, input.size(), room, beh, state);
                if (::testing::Test::HasFatalFailure()) return;
            }
            for (size_t len = 0; len < input.size(); ++len) {
                expect_same(input, len, full.written + 8, beh, state);
                if (::testing::Test::HasFatalFailure()) return;
            }
        }
    }
}

TEST(DecoderFastPath, RunsOfEveryLengthAroundEveryKindOfCharacter) {
    // A run of 1 to 40 ASCII bytes or plane-1 characters on either side of each character,
    // so that run ends fall at every place of a block.
    for (const Bytes& edge : edge_characters()) {
        for (size_t n : {1, 7, 8, 15, 16, 17, 31, 33, 40}) {
            const Bytes t = text("The quick brown fox jumps over the lazy dog, 0123456789.");
            const Bytes a(t.begin(), t.begin() + n);
            SCOPED_TRACE(mzk_test::hex(edge) + " with runs of " + std::to_string(n));
            std::mt19937 rnd(static_cast<unsigned>(n));
            expect_same_everywhere(concat({a, edge, a}));
            if (::testing::Test::HasFatalFailure()) return;
            const Bytes k = plane1_run(rnd, n);
            expect_same_everywhere(concat({k, edge, k}));
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

TEST(DecoderFastPath, RandomMixesOfLongRuns) {
    std::mt19937 rnd(2004);
    const std::vector<Bytes>& edges = edge_characters();
    for (int i = 0; i < 40; ++i) {
        Bytes input;
        while (input.size() < 160) {
            switch (rnd() % 3) {
                case 0: input = concat({input, ascii_run(rnd, 1 + rnd() % 48)}); break;
                case 1: input = concat({input, plane1_run(rnd, 1 + rnd() % 24)}); break;
                default: input = concat({input, edges[rnd() % edges.size()]}); break;
            }
        }
        SCOPED_TRACE("mix " + std::to_string(i));
        expect_same_everywhere(input);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

TEST(DecoderFastPath, HexTextAtTheEdgesOfRuns) {
    // Restoration inside and at both ends of ASCII runs and right after plane-1 runs,
    // also as the last six bytes and cut short by the end of the input.
    std::mt19937 rnd(6);
    const Bytes k = plane1_run(rnd, 9);
    for (const char* t : {"IL--41", "NI--8F", "IL--A0", "NI--4e"}) {
        const Bytes h = text(t);
        expect_same_everywhere(concat({text("0123456789abcdefghij"), h, text("klmnopqrstuvwxyz")}));
        expect_same_everywhere(concat({h, text("0123456789abcdefghij"), h}));
        expect_same_everywhere(concat({k, h, k, h}));
        if (::testing::Test::HasFatalFailure()) return;
    }
}

}  // namespace
