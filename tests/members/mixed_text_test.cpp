// Every decoder on text that changes code set every few characters, in its encoding's framing
// as the mixed corpus does (ASCII, plane 1, half-width katakana, plane 2, pairs, code points
// above U+FFFF, in runs of 1 to 12, now and then an unmapped code, a C1 control or an
// illegal byte), against a reference built here one character at a time from the mapping
// file (a call that stops before a character stands after the designation before it): with the room of the call every size from none to ample, the call stops after the
// last whole character that fits, with its output, count and errno, and writes nothing
// past the room, under the policies that such text never asks; and cut at every length,
// a cut character at the end is EINVAL.
#include <errno.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>

#include "member_support.h"

using namespace mzk_members;

namespace {

struct Char {
    Code code;
    Cps cps;         // empty: an illegal byte, where the conversion stops
    bool unmapped;   // written as U+FFFD, counted
};

Char of(const Position& p) { return {p.code, p.cps, p.code.kind != Code::ascii && p.cps == Cps{0xFFFD}}; }

// Runs of one kind of character; the kinds that the encoding has no code for (C1 controls,
// an ESC where it designates) are left out.
std::vector<Char> mixed_text(std::mt19937& rng, size_t runs, const Encoding& enc) {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto u = [](int b) { return static_cast<unsigned char>(b); };
    const Positions& k = positions();
    std::vector<Char> text;
    auto push = [&](const Char& c) {
        if (enc.has_code(c.code)) text.push_back(c);
    };
    for (size_t r = 0; r < runs; ++r) {
        const int kind = pick(0, 19), n = pick(1, 12);
        for (int i = 0; i < n; ++i) {
            auto from = [&](const std::vector<Position>& v) {
                return of(v[static_cast<size_t>(pick(0, static_cast<int>(v.size()) - 1))]);
            };
            if (kind < 6) {
                const int b = pick(0, 9) == 0 ? pick(0, 0x7F) : pick(0x20, 0x7E);
                push({{Code::ascii, u(b)}, {static_cast<uint32_t>(b)}, false});
            } else if (kind < 14) {
                push(from(kind < 13 ? k.plane1 : k.plane2));
            } else if (kind < 16) {
                const int b = pick(0xA1, 0xDF);
                push({{Code::kana, u(b - 0xA1)}, {0xFF61u + b - 0xA1}, false});
            } else if (kind == 16) {
                push(from(k.pairs));
            } else if (kind == 17) {
                push(from(k.beyond));
            } else if (kind == 18 && i == 0) {  // now and then one of another sort
                switch (pick(0, 3)) {
                    case 0: push(from(k.unmapped)); break;
                    case 1: {
                        const int b = pick(0, 1) ? pick(0x80, 0x8D) : pick(0x90, 0x9F);
                        push({{Code::c1, u(b)}, {static_cast<uint32_t>(b)}, false});
                        break;
                    }
                    default: push(from(k.plane2)); break;
                }
            } else if (kind == 19) {
                push(from(k.plane1));
            }
        }
    }
    return text;
}

size_t unit_bytes(Form f, uint32_t cp) {
    switch (f) {
        case Form::utf8: return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
        case Form::utf16be:
        case Form::utf16le: return cp > 0xFFFF ? 4 : 2;
        case Form::utf32le: return 4;
        case Form::ucs2be: return 2;
    }
    return 0;
}

class MixedText : public testing::TestWithParam<std::string> {
protected:
    const Member& m() const { return decoder_named(GetParam()); }
};

TEST_P(MixedText, StopsWhereTheCharacterAtATimeReferenceStops) {
    const Encoding& enc = *m().encoding;
    std::mt19937 rng(2004);
    for (int round = 0; round < 12; ++round) {
        std::vector<Char> text = mixed_text(rng, 24, enc);
        if (round % 3 == 2)  // an illegal byte somewhere
            text.insert(text.begin() + static_cast<long>(rng() % text.size()),
                        {{Code::ascii}, {}, false});
        // The text up to its illegal byte, if any, in the encoding's framing, the byte
        // after it.
        std::vector<Code> codes;
        size_t stop = 0;
        while (stop < text.size() && !text[stop].cps.empty()) codes.push_back(text[stop++].code);
        std::vector<size_t> begins, ends;
        Bytes in = enc.frame(codes, begins, ends);
        if (stop < text.size()) in.push_back(static_cast<unsigned char>(rng() % 2 ? 0xA0 : 0xFF));
        // The reference, character by character: where the input stands before each
        // character and after it, and the output and count after it. A call that stops
        // before a character stands after what the framing put before it (in_at), one cut
        // in that stands before it (cut_at).
        std::vector<size_t> in_at{0}, cut_at{0}, out_at{0};
        std::vector<uint64_t> count_at{0};
        Cps cps;
        for (size_t i = 0; i < stop; ++i) {
            const Char& c = text[i];
            in_at.back() = begins[i];
            uint64_t count = count_at.back() + c.unmapped;
            size_t bytes = out_at.back();
            for (uint32_t cp : c.cps) {
                const uint32_t w = !holds_beyond_bmp(m().form) && cp > 0xFFFF ? 0xFFFD : cp;
                count += w != cp;
                bytes += unit_bytes(m().form, w);
                cps.push_back(w);
            }
            in_at.push_back(ends[i]);
            cut_at.push_back(ends[i]);
            out_at.push_back(bytes);
            count_at.push_back(count);
        }
        const bool illegal = stop < text.size();
        const std::string in_hex = hex(in);
        // With no policy set, and with policies that text without an illegal byte (nor,
        // by this generator, a hex text) never asks.
        const uint32_t words[] = {0, BHV_ILSEQ_DROP, BHV_ILSEQ_HEX | BHV_ILSEQ_UNHEX,
                                  BHV_SUBST_INVALID};
        for (uint32_t word : words) {
            if (word != 0 && illegal) break;
            for (size_t room = 0; room <= out_at.back() + 9; ++room) {
                SCOPED_TRACE(testing::Message() << "round " << round << " word " << word
                                                << " room " << room << "\ninput " << in_hex);
                size_t n = 0;  // characters that fit
                while (n + 1 < out_at.size() && out_at[n + 1] <= room) ++n;
                mzk::Conversion c(m().module, word);
                const Step s = call(c, in.data(), in.size(), room);
                ASSERT_FALSE(s.overran);
                const bool all = n + 1 == out_at.size();
                ASSERT_EQ(s.err, !all ? E2BIG : illegal ? EILSEQ : 0);
                ASSERT_EQ(s.consumed, in_at[n]);
                ASSERT_EQ(s.out.size(), out_at[n]);
                ASSERT_EQ(s.count, count_at[n]);
                const Parsed p = parse(m().form, s.out);
                ASSERT_TRUE(p.well_formed);
                ASSERT_TRUE(std::equal(p.cps.begin(), p.cps.end(), cps.begin()))
                    << cps_text(p.cps);
            }
        }
        // Cut at every length: what is whole converts, a cut character is EINVAL.
        for (size_t len = 0; len < in_at.back(); ++len) {
            SCOPED_TRACE(testing::Message() << "round " << round << " cut at " << len
                                            << "\ninput " << in_hex);
            size_t d = 0;  // characters whole before the cut
            while (cut_at[d + 1] <= len) ++d;
            // Cut where character d - 1 ends or where the framing before character d ends,
            // or else in one of them.
            const bool whole = len == cut_at[d] || len == in_at[d];
            mzk::Conversion c(m().module, 0);
            const Step s = call(c, in.data(), len, out_at.back() + 8);
            ASSERT_EQ(s.err, whole ? 0 : EINVAL);
            ASSERT_EQ(s.consumed, whole ? len : len < in_at[d] ? cut_at[d] : in_at[d]);
            ASSERT_EQ(s.out.size(), out_at[d]);
            ASSERT_EQ(s.count, count_at[d]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryMember, MixedText, testing::ValuesIn(decoder_names()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return param_name(info.param);
                         });

}  // namespace
