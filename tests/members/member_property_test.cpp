// Properties of every member of the member table, through the host layer, over generated
// mixed input and every behaviour word that matters:
//  - output room: converting with the room of every call limited to k bytes, for every k
//    from 0 up, and calling again after each E2BIG (with twice the room and a byte for the
//    one call after one where nothing fitted) gives the output, stop, errno and count of
//    one call with ample room;
//  - input splits: the input cut at every position into two calls, or fed in small blocks,
//    the end of each call but the last marked as a cut (ICV_AUX_MORE_INPUT) and a cut
//    character or hex text that comes back with EINVAL given again with what follows,
//    gives the same;
//  - one text, every form: every member's output read back as code points is the UTF-32LE
//    member's, with the same count, errno and stop (UCS-2 holding U+FFFD, counted, for
//    each code point above U+FFFF);
//  - the output is well-formed in its form wherever no raw byte is restored.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "member_support.h"

using namespace mzk_members;

namespace {

// Plane codes (two bytes, or three with 0x8F) of each kind, as the UTF-32LE member reads
// them on their own: the generator draws from these so that every kind comes up often.
struct CodeKinds {
    std::vector<Bytes> plain, pairs, beyond_bmp, unmapped;
};

const CodeKinds& code_kinds() {
    static const CodeKinds kinds = [] {
        CodeKinds k;
        for (int plane = 1; plane <= 2; ++plane)
            for (int b1 = 0xA1; b1 <= 0xFE; ++b1)
                for (int b2 = 0xA1; b2 <= 0xFE; ++b2) {
                    Bytes c = {static_cast<unsigned char>(b1), static_cast<unsigned char>(b2)};
                    if (plane == 2) c.insert(c.begin(), 0x8F);
                    const Parsed p = parse(Form::utf32le, whole(reference_member(), 0, c).out);
                    if (p.cps.size() == 2) k.pairs.push_back(c);
                    else if (p.cps.size() == 1 && p.cps[0] > 0xFFFF) k.beyond_bmp.push_back(c);
                    else if (p.cps.size() == 1 && p.cps[0] == 0xFFFD) k.unmapped.push_back(c);
                    else k.plain.push_back(c);
                }
        return k;
    }();
    return kinds;
}

// Mixed input: ASCII runs (some long enough for the block paths), kana, plane-1 and
// plane-2 characters, pairs, codes above U+FFFF and unmapped codes, C1 controls, illegal
// bytes and leads with a bad next byte, hex texts and near misses, characters cut short
// by what follows.
Bytes mixed_input(std::mt19937& rng, size_t tokens) {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto from = [&](const std::vector<Bytes>& v) -> const Bytes& {
        return v[static_cast<size_t>(pick(0, static_cast<int>(v.size()) - 1))];
    };
    auto u = [](int b) { return static_cast<unsigned char>(b); };
    static const char* const texts[] = {"IL--41", "NI--8F", "IL--A0", "NI--E3", "NI--4",
                                        "IL--4a", "IL-41",  "NI--ZZ", "IL--",   "N"};
    const CodeKinds& k = code_kinds();
    Bytes in;
    for (size_t t = 0; t < tokens; ++t) {
        Bytes tok;
        switch (pick(0, 15)) {
            case 0: {
                const int n = pick(0, 3) == 0 ? pick(16, 60) : pick(1, 4);
                for (int i = 0; i < n; ++i) tok.push_back(u(pick(0x20, 0x7E)));
                break;
            }
            case 1: tok = {0x8E, u(pick(0xA1, 0xDF))}; break;
            case 2:
            case 3: tok = from(k.plain); break;
            case 4: tok = from(k.pairs); break;
            case 5:
            case 6: tok = from(k.beyond_bmp); break;
            case 7: tok = from(k.unmapped); break;
            case 8: tok = {u(pick(0, 1) ? pick(0x80, 0x8D) : pick(0x90, 0x9F))}; break;
            case 9: tok = {u(pick(0, 1) ? 0xA0 : 0xFF)}; break;
            case 10: tok = {u(pick(0, 1) ? 0x8E : pick(0xA1, 0xFE)), u(pick(0x30, 0x7F))}; break;
            case 11: tok = {0x8F, u(pick(0xA1, 0xFE)), u(pick(0x40, 0x7F))}; break;
            case 12:
            case 13: {
                const std::string s = texts[pick(0, 9)];
                tok.assign(s.begin(), s.end());
                break;
            }
            case 14: tok = {u(pick(0, 2) == 0 ? 0x8F : pick(0, 1) ? 0x8E : 0xB0)}; break;
            case 15: tok = {0x8F, u(pick(0xA1, 0xFE))}; break;  // cut by the next token
        }
        in.insert(in.end(), tok.begin(), tok.end());
    }
    return in;
}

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
    const Member& m() const { return member_named(GetParam()); }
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
    const size_t max_room = max_output_per_char(m().form) + 4;
    long calls = 0;
    int miscounted = 0;
    for (int round = 0; round < kRounds; ++round) {
        const Bytes in = mixed_input(rng, kTokens);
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
                    ASSERT_LT(room - last.out.size(), max_output_per_char(m().form));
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
        const Step s = call(c, in.data() + pos, n, ample_room(m.form, n), !last);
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
        const Bytes in = mixed_input(rng, kTokens);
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
// illegal byte, and a character cut by the end, each replaced. A call whose room cannot
// hold the replacement fails with E2BIG and must leave the count as it was, or a host
// that retries with more room counts the character twice.
TEST_P(MemberProperty, ReplacementRefusedForRoomIsNotCounted) {
    for (const Bytes& in : {Bytes{0xA0}, Bytes{0xB0}}) {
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

INSTANTIATE_TEST_SUITE_P(EveryMember, MemberProperty, testing::ValuesIn(member_names()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return param_name(info.param);
                         });

// Every member against the UTF-32LE member on the same text, for the words whose output
// is characters (no raw byte restored). UCS-2 has no unit above U+FFFF: it writes U+FFFD
// and counts it, so it is compared on the words without a non-identical policy, which
// would otherwise drop or name those characters.
TEST(EveryMemberAlike, CodePointsCountsAndStopsAsTheUtf32Member) {
    std::mt19937 rng(777);
    const Member& ref = reference_member();
    int compared = 0;
    for (int round = 0; round < 200; ++round) {
        const Bytes in = mixed_input(rng, 30);
        const std::string in_hex = hex(in);
        for (uint32_t word : words_that_matter()) {
            if (restores(word)) continue;
            const Step r = whole(ref, word, in);
            const Parsed rp = parse(ref.form, r.out);
            ASSERT_TRUE(rp.well_formed) << hex(r.out);
            for (const Member& m : members()) {
                if (&m == &ref || (!holds_beyond_bmp(m.form) && (word & BHV_MASK_NONID)))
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

}  // namespace
