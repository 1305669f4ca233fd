// Properties of every decoder of the member table, through the host layer, over the mixed
// input of its encoding's generator and every behaviour word that matters:
//  - output room: converting with the room of every call limited to k bytes, for every k
//    from 0 up, and calling again after each E2BIG (with twice the room and a byte for the
//    one call after one where nothing fitted) gives the output, stop, errno and count of
//    one call with ample room;
//  - input splits: the input cut at every position into two calls, or fed in small blocks,
//    the end of each call but the last marked as a cut (ICV_AUX_MORE_INPUT) and a cut
//    character or hex text that comes back with EINVAL given again with what follows,
//    gives the same;
//  - one text, every form: every member's output read back as code points is that of the
//    UTF-32LE member of its encoding, with the same count, errno and stop (UCS-2 holding U+FFFD, counted, for
//    each code point above U+FFFF);
//  - the output is well-formed in its form wherever no raw byte is restored;
//  - the hex round trip: the output with illegal and non-identical input as hex texts,
//    written back in the encoding by the member of the other way with the texts restored,
//    reads as it did (where the framing has no state).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>

#include "member_support.h"

using namespace mzk_members;

namespace {

// Each illegal policy, each non-identical policy, and the restorations, in every
// combination.
std::vector<uint32_t> words_that_matter() {
    std::vector<uint32_t> words;
    for (uint32_t ilseq : {0u, 0x0100u, 0x0200u, 0x0002u, 0x0202u, 0x0302u})
        for (uint32_t nonid : {0u, 0x0800u, 0x1000u, 0x4000u, 0x5000u})
            for (uint32_t unhex : {0u, 0x0400u, 0x2000u, 0x2400u})
                words.push_back(ilseq | nonid | unhex);
    return words;
}

bool restores(uint32_t word) { return (word & BHV_MASK_UNHEX) != 0; }

std::string word_text(uint32_t word) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%04X", word);
    return buf;
}

class MemberProperty : public testing::TestWithParam<std::string> {
protected:
    const Member& m() const { return decoder_named(GetParam()); }
};

// The expectation every run is held to: one call with ample room.
void expect_well_formed(const Member& m, uint32_t word, const Step& s, const Bytes& in) {
    if (restores(word)) return;
    const Parsed p = parse(m.form, s.out);
    EXPECT_TRUE(p.well_formed) << m.name << " word " << word_text(word) << ": ill-formed at "
                               << p.bad_at << " of " << hex(s.out) << "\ninput " << hex(in);
}

constexpr int kRounds = 8;
constexpr size_t kTokens = 40;

TEST_P(MemberProperty, LimitedRoomEqualsAmpleRoom) {
    std::mt19937 rng(20261221);
    const size_t max_room = max_output_per_char(m()) + 4;
    long calls = 0;
    int miscounted = 0;
    for (int round = 0; round < kRounds; ++round) {
        const Bytes in = m().encoding->mixed(rng, kTokens);
        const std::string in_hex = hex(in);
        for (uint32_t word : words_that_matter()) {
            const Step one = whole(m(), word, in);
            ASSERT_FALSE(one.overran);
            ASSERT_NE(one.err, E2BIG);
            expect_well_formed(m(), word, one, in);
            for (size_t k = 0; k <= max_room; ++k) {
                SCOPED_TRACE(testing::Message() << "round " << round << " word "
                                                << word_text(word) << " room " << k
                                                << "\ninput " << in_hex);
                mzk::Conversion c(m().module, word);
                Bytes out;
                size_t pos = 0, room = k;
                Step last;
                for (;;) {
                    last = call(c, in.data() + pos, in.size() - pos, room);
                    ++calls;
                    ASSERT_FALSE(last.overran);
                    pos += last.consumed;
                    out.insert(out.end(), last.out.begin(), last.out.end());
                    if (last.err != E2BIG) break;
                    // What is written so far is the start of the whole output; a call
                    // that converted nothing wrote nothing.
                    ASSERT_TRUE(out.size() <= one.out.size() &&
                                std::equal(out.begin(), out.end(), one.out.begin()))
                        << "output " << hex(out) << "\nwhole  " << hex(one.out);
                    ASSERT_TRUE(last.consumed != 0 || last.out.empty());
                    ASSERT_LT(room - last.out.size(), max_output_per_char(m()));
                    room = last.consumed != 0 ? k : room * 2 + 1;
                }
                ASSERT_EQ(pos, one.consumed);
                ASSERT_TRUE(out == one.out) << "output " << hex(out) << "\nwhole  " << hex(one.out);
                ASSERT_EQ(last.err, one.err);
                // A hex text that did not fit was counted all the same: the non-identical
                // policy counts first and for good. Other counts are kept apart so that a
                // wrong count does not hide the rest.
                if (!(word & BHV_NONID_HEX) && last.count != one.count && ++miscounted <= 3)
                    ADD_FAILURE() << "count " << last.count << ", in one call " << one.count;
            }
        }
    }
    EXPECT_EQ(miscounted, 0) << "runs whose count differs from one call's";
    std::printf("%s: %d inputs, %zu words, rooms 0-%zu: %ld calls\n", m().name.c_str(),
                kRounds, words_that_matter().size(), max_room, calls);
}

// Feeds in through calls that end at the given cuts (ascending, the last one the end of
// the input), every call but the last marked as a cut; the unconsumed tail of a call that
// ends in EINVAL goes again with the next one. The combined outcome.
Step fed_in_pieces(const Member& m, uint32_t word, const Bytes& in,
                   const std::vector<size_t>& cuts) {
    mzk::Conversion c(m.module, word);
    Step all;
    size_t pos = 0;
    for (size_t i = 0; i < cuts.size(); ++i) {
        const bool last = i + 1 == cuts.size();
        const size_t n = cuts[i] - pos;
        const Step s = call(c, in.data() + pos, n, ample_room(m, n), !last);
        all.overran |= s.overran;
        all.out.insert(all.out.end(), s.out.begin(), s.out.end());
        pos += s.consumed;
        all.err = s.err;
        all.count = s.count;
        if (s.err != 0 && !(s.err == EINVAL && !last)) break;
    }
    all.consumed = pos;
    return all;
}

void expect_same(const Step& got, const Step& one) {
    ASSERT_FALSE(got.overran);
    ASSERT_EQ(got.consumed, one.consumed);
    ASSERT_TRUE(got.out == one.out) << "output " << hex(got.out) << "\nwhole  " << hex(one.out);
    ASSERT_EQ(got.err, one.err);
    ASSERT_EQ(got.count, one.count);
}

TEST_P(MemberProperty, SplitInputEqualsWholeInput) {
    std::mt19937 rng(4243);
    for (int round = 0; round < kRounds; ++round) {
        const Bytes in = m().encoding->mixed(rng, kTokens);
        const std::string in_hex = hex(in);
        for (uint32_t word : words_that_matter()) {
            const Step one = whole(m(), word, in);
            for (size_t split = 0; split <= in.size(); ++split) {
                SCOPED_TRACE(testing::Message() << "round " << round << " word "
                                                << word_text(word) << " split " << split
                                                << "\ninput " << in_hex);
                expect_same(fed_in_pieces(m(), word, in, {split, in.size()}), one);
            }
            for (size_t block : {1, 2, 3, 5, 8}) {
                SCOPED_TRACE(testing::Message() << "round " << round << " word "
                                                << word_text(word) << " blocks of " << block
                                                << "\ninput " << in_hex);
                std::vector<size_t> cuts;
                for (size_t at = block; at < in.size(); at += block) cuts.push_back(at);
                cuts.push_back(in.size());
                expect_same(fed_in_pieces(m(), word, in, cuts), one);
            }
        }
    }
}

// The smallest case of the room property for the replacement of BHV_SUBST_INVALID: an
// illegal character, and a character cut by the end, each replaced. A call whose room cannot
// hold the replacement fails with E2BIG and must leave the count as it was, or a host
// that retries with more room counts the character twice.
TEST_P(MemberProperty, ReplacementRefusedForRoomIsNotCounted) {
    for (const Bytes& in : {m().encoding->illegal, m().encoding->cut}) {
        const Step one = whole(m(), BHV_SUBST_INVALID, in);
        ASSERT_EQ(one.err, 0);
        ASSERT_EQ(one.count, 1u);
        for (size_t room = 0; room < one.out.size(); ++room) {
            mzk::Conversion c(m().module, BHV_SUBST_INVALID);
            const Step s = call(c, in.data(), in.size(), room);
            EXPECT_EQ(s.err, E2BIG) << hex(in) << " room " << room;
            EXPECT_EQ(s.count, 0u) << hex(in) << " room " << room;
        }
    }
}

// Whether the input holds a hex text of its own, which the round trip would turn into its
// byte: not a fault of the input, so not one that comes back as it was.
bool holds_hex_text(const Bytes& in) {
    auto hex_digit = [](unsigned char c) { return std::isxdigit(c) != 0; };
    for (size_t i = 0; i + 6 <= in.size(); ++i)
        if ((in[i] == 'I' && in[i + 1] == 'L') || (in[i] == 'N' && in[i + 1] == 'I'))
            if (in[i + 2] == '-' && in[i + 3] == '-' && hex_digit(in[i + 4]) &&
                hex_digit(in[i + 5]))
                return true;
    return false;
}

// One whole conversion and the reset call that ends it, with ample room.
Step with_flush(const mzk::Module& module, uint32_t word, const Bytes& in, size_t room) {
    mzk::Conversion c(module, word);
    Step s = call(c, in.data(), in.size(), room);
    if (s.err == 0 || s.err == EINVAL) {
        Bytes rest(room);
        unsigned char* op = rest.data();
        size_t ol = rest.size();
        c.flush(op, ol);
        s.out.insert(s.out.end(), rest.data(), op);
    }
    return s;
}

// Where the framing has a state, a restored byte stands in whatever set the writer is in,
// and need not read as it did (tests/iso2022jp/round_trip_test.py holds ISO-2022-JP-2004 to
// its own round trip).
TEST_P(MemberProperty, HexTextsComeBackAsTheFaultsTheyName) {
    if (m().encoding->stateful) GTEST_SKIP() << "a framing with a state";
    const uint32_t hexes = BHV_ILSEQ_HEX | BHV_NONID_HEX;
    const uint32_t restore = BHV_ILSEQ_UNHEX | BHV_NONID_UNHEX;
    // The member that writes the encoding from this member's output form.
    const std::string back_name = m().to + "_TO_" + m().from;
    const MemberEntry* back = nullptr;
    for (const MemberEntry& e : kMemberTable)
        if (e.name == back_name) back = &e;
    ASSERT_NE(back, nullptr) << "no member " << back_name << " for the hex round trip";
    const mzk::Module encoder = mzk::Module::load(back->path);
    std::mt19937 rng(1213);
    int kept = 0, tried = 0;
    while (kept < 300) {
        const Bytes x = m().encoding->mixed(rng, 20);
        ++tried;
        // Nor does a fault that reads as one for what follows it, when the input ends
        // there in a cut character.
        if (holds_hex_text(x)) continue;
        const Step d = whole(m(), hexes, x);
        if (d.err == EINVAL) continue;
        ++kept;
        SCOPED_TRACE(testing::Message() << "input " << hex(x));
        ASSERT_EQ(d.err, 0);
        const Step y = with_flush(encoder, restore, d.out, ample_room(m(), d.out.size()));
        ASSERT_EQ(y.err, 0) << "the texts written back: " << hex(d.out);
        const Step again = whole(m(), hexes, y.out);
        ASSERT_EQ(again.err, 0);
        ASSERT_TRUE(again.out == d.out) << "written back " << hex(y.out) << "\nreads   "
                                        << hex(again.out) << "\nwhere it read " << hex(d.out);
    }
    std::printf("%s and %s: %d inputs of %d drawn\n", m().name.c_str(), back_name.c_str(), kept,
                tried);
}

INSTANTIATE_TEST_SUITE_P(EveryMember, MemberProperty, testing::ValuesIn(decoder_names()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return param_name(info.param);
                         });

// Every member against the UTF-32LE member of its encoding on the same text, for the words
// whose output is characters (no raw byte restored). UCS-2 has no unit above U+FFFF: it
// writes U+FFFD and counts it, so it is compared on the words without a non-identical
// policy, which would otherwise drop or name those characters.
TEST(EveryMemberAlike, CodePointsCountsAndStopsAsTheUtf32Member) {
    for (const Encoding& enc : encodings()) {
        if (std::none_of(decoders().begin(), decoders().end(),
                         [&](const Member& m) { return m.encoding == &enc; }))
            continue;  // only written, not read, so far
        std::mt19937 rng(777);
        const Member& ref = reference_decoder(enc);
        int compared = 0;
        for (int round = 0; round < 200; ++round) {
            const Bytes in = enc.mixed(rng, 30);
            const std::string in_hex = hex(in);
            for (uint32_t word : words_that_matter()) {
                if (restores(word)) continue;
                const Step r = whole(ref, word, in);
                const Parsed rp = parse(ref.form, r.out);
                ASSERT_TRUE(rp.well_formed) << hex(r.out);
                for (const Member& m : decoders()) {
                    if (m.encoding != &enc || &m == &ref ||
                        (!holds_beyond_bmp(m.form) && (word & BHV_MASK_NONID)))
                        continue;
                    SCOPED_TRACE(testing::Message() << m.name << " word " << word_text(word)
                                                    << "\ninput " << in_hex);
                    Cps expected = rp.cps;
                    uint64_t count = r.count;
                    if (!holds_beyond_bmp(m.form))
                        for (uint32_t& cp : expected)
                            if (cp > 0xFFFF) cp = 0xFFFD, ++count;
                    const Step s = whole(m, word, in);
                    const Parsed p = parse(m.form, s.out);
                    ASSERT_TRUE(p.well_formed) << "ill-formed at " << p.bad_at << ": " << hex(s.out);
                    ASSERT_TRUE(p.cps == expected) << "code points " << cps_text(p.cps)
                                                   << "\nexpected    " << cps_text(expected);
                    ASSERT_EQ(s.count, count);
                    ASSERT_EQ(s.err, r.err);
                    ASSERT_EQ(s.consumed, r.consumed);
                    ++compared;
                }
            }
        }
        std::printf("%d conversions compared with %s\n", compared, ref.name.c_str());
    }
}

}  // namespace
