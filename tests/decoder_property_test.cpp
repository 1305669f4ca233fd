// Properties of the conversion over generated mixed input: output room and input splits
// change nothing the caller can see.
#include <gtest/gtest.h>

#include <random>

#include "conv.h"

using namespace mzk_test;

namespace {

// Mixed input: every code set, pairs, characters above the BMP, unmapped codes, C1 bytes,
// illegal and cut characters, hex texts and near-misses, long ASCII runs.
Bytes mixed_input(std::mt19937& rng, size_t tokens, bool valid_only = false) {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const char* hex_texts[] = {"IL--41", "NI--8F", "IL--A0", "NI--4", "IL--4a", "IL-41", "NI--ZZ"};
    Bytes in;
    for (size_t t = 0; t < tokens; ++t) {
        const int kind = pick(0, valid_only ? 8 : 14);
        switch (kind) {
            case 0: {  // an ASCII run, sometimes long enough for block widening
                const int n = pick(0, 3) == 0 ? pick(16, 70) : pick(1, 5);
                for (int i = 0; i < n; ++i) in.push_back(static_cast<unsigned char>(pick(0x20, 0x7E)));
                break;
            }
            case 1: in.insert(in.end(), {0x8E, static_cast<unsigned char>(pick(0xA1, 0xDF))}); break;
            case 2:
            case 3:
                in.insert(in.end(), {static_cast<unsigned char>(pick(0xA1, 0xFE)),
                                     static_cast<unsigned char>(pick(0xA1, 0xFE))});
                break;
            case 4: in.insert(in.end(), {0xA4, static_cast<unsigned char>(pick(0xF7, 0xFB))}); break;
            case 5: in.insert(in.end(), {0xAE, 0xA2}); break;  // above the BMP
            case 6:
                in.insert(in.end(), {0x8F, static_cast<unsigned char>(pick(0xA1, 0xFE)),
                                     static_cast<unsigned char>(pick(0xA1, 0xFE))});
                break;
            case 7: in.push_back(static_cast<unsigned char>(pick(0, 1) ? pick(0x80, 0x8D) : pick(0x90, 0x9F))); break;
            case 8: in.insert(in.end(), {0xA4, 0xFC}); break;  // unmapped
            case 9: in.push_back(pick(0, 1) ? 0xA0 : 0xFF); break;
            case 10:  // a lead whose next byte cannot follow it
                in.insert(in.end(), {static_cast<unsigned char>(pick(0, 1) ? 0x8E : 0xB0),
                                     static_cast<unsigned char>(pick(0x30, 0x7F))});
                break;
            case 11: in.insert(in.end(), {0x8F, 0xA1, static_cast<unsigned char>(pick(0x40, 0x7F))}); break;
            case 12:
            case 13: {
                const std::string s = hex_texts[pick(0, 6)];
                in.insert(in.end(), s.begin(), s.end());
                break;
            }
            case 14: in.push_back(static_cast<unsigned char>(pick(0x8E, 0x8F))); break;  // cut here
        }
    }
    return in;
}

std::vector<uint32_t> words_that_matter() {
    std::vector<uint32_t> words;
    for (uint32_t ilseq : {0u, 0x0100u, 0x0200u, 0x0002u, 0x0202u, 0x0302u})
        for (uint32_t nonid : {0u, 0x0800u, 0x1000u, 0x4000u, 0x5000u})
            for (uint32_t unhex : {0u, 0x0400u, 0x2000u, 0x2400u}) words.push_back(ilseq | nonid | unhex);
    return words;
}

}  // namespace

// Room limited to k bytes, calling again after each E2BIG with what is left, gives the
// output and consumption of one call with ample room.
TEST(DecoderProperty, LimitedRoomEqualsAmpleRoom) {
    std::mt19937 rng(20261220);
    for (int round = 0; round < 6; ++round) {
        const Bytes in = mixed_input(rng, 60);
        for (uint32_t word : words_that_matter()) {
            Context whole_ctx(word);
            Call whole = convert(whole_ctx.cd, in, in.size() * 40 + 64);
            for (size_t k = 1; k <= 40; ++k) {
                SCOPED_TRACE(testing::Message() << "round " << round << " word 0x" << std::hex
                                                << word << std::dec << " room " << k);
                Context ctx(word);
                Drive d = drive(ctx.cd, in, k);
                ASSERT_EQ(d.consumed, whole.consumed);
                ASSERT_EQ(hex(d.out), hex(whole.out));
                ASSERT_EQ(d.err, whole.result == static_cast<uint64_t>(-1) ? whole.err : 0);
                if (!(word & BHV_NONID_HEX)) ASSERT_EQ(ctx->nonid_count, whole_ctx->nonid_count);
            }
        }
    }
}

// Input fed in two pieces, the unconsumed tail of a cut character carried over after
// EINVAL, gives the output and count of one call (for words that do not act on the end of
// the input or look ahead for hex text).
TEST(DecoderProperty, SplitInputEqualsWholeInput) {
    std::mt19937 rng(4242);
    std::vector<uint32_t> words;
    for (uint32_t w : words_that_matter())
        if (!(w & (BHV_SUBST_INVALID | BHV_MASK_UNHEX))) words.push_back(w);
    for (int round = 0; round < 8; ++round) {
        const Bytes in = mixed_input(rng, 40, round % 2 == 0);
        for (uint32_t word : words) {
            Context whole_ctx(word);
            Call whole = convert(whole_ctx.cd, in, in.size() * 40 + 64);
            for (size_t split = 0; split <= in.size(); ++split) {
                SCOPED_TRACE(testing::Message() << "round " << round << " word 0x" << std::hex
                                                << word << std::dec << " split " << split);
                Context ctx(word);
                Bytes out;
                const Bytes first(in.begin(), in.begin() + static_cast<long>(split));
                Call a = convert(ctx.cd, first, first.size() * 40 + 64);
                out = a.out;
                size_t consumed = a.consumed;
                uint64_t result = a.result;
                int err = a.err;
                const bool stopped = a.result == static_cast<uint64_t>(-1) && a.err != EINVAL;
                if (!stopped) {
                    const Bytes rest(in.begin() + static_cast<long>(a.consumed), in.end());
                    Call b = convert(ctx.cd, rest, rest.size() * 40 + 64);
                    out.insert(out.end(), b.out.begin(), b.out.end());
                    consumed += b.consumed;
                    result = b.result;
                    err = b.err;
                }
                ASSERT_EQ(consumed, whole.consumed);
                ASSERT_EQ(hex(out), hex(whole.out));
                ASSERT_EQ(result, whole.result);
                if (whole.result == static_cast<uint64_t>(-1)) ASSERT_EQ(err, whole.err);
                ASSERT_EQ(ctx->nonid_count, whole_ctx->nonid_count);
            }
        }
    }
}
