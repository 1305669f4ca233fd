// Every member that reads EUC-JIS-2004 on text that changes code set every few characters,
// as the mixed corpus does (ASCII, plane 1, half-width katakana, plane 2, pairs, code points
// above U+FFFF, in runs of 1 to 12, now and then an unmapped code, a C1 control or an
// illegal byte), against a reference built here one character at a time from the mapping
// file: with the room of the call every size from none to ample, the call stops after the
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
    Bytes code;
    Cps cps;         // empty: an illegal byte, where the conversion stops
    bool unmapped;   // written as U+FFFD, counted
};

struct Kinds {
    std::vector<Char> plane1, plane2, pairs, beyond, unmapped;
};

const Kinds& kinds() {
    static const Kinds k = [] {
        Kinds k;
        std::map<uint32_t, Cps> mapping;
        FILE* f = std::fopen(MZK_MAPPING, "r");
        char line[256];
        while (f && std::fgets(line, sizeof line, f)) {
            unsigned code = 0;
            char value[64];
            if (line[0] == '#' || std::sscanf(line, "%x %63s", &code, value) != 2) continue;
            Cps cps;
            for (char* p = value + 2; *p;) {
                char* e = nullptr;
                cps.push_back(static_cast<uint32_t>(std::strtoul(p, &e, 16)));
                p = *e == '+' ? e + 1 : e;
            }
            mapping[code] = cps;
        }
        if (f) std::fclose(f);
        for (int plane = 1; plane <= 2; ++plane)
            for (unsigned b1 = 0xA1; b1 <= 0xFE; ++b1)
                for (unsigned b2 = 0xA1; b2 <= 0xFE; ++b2) {
                    const uint32_t code = (plane == 2 ? 0x8F0000u : 0u) | b1 << 8 | b2;
                    Char c;
                    if (plane == 2) c.code.push_back(0x8F);
                    c.code.push_back(static_cast<unsigned char>(b1));
                    c.code.push_back(static_cast<unsigned char>(b2));
                    const auto m = mapping.find(code);
                    c.unmapped = m == mapping.end();
                    c.cps = c.unmapped ? Cps{0xFFFD} : m->second;
                    (c.unmapped              ? k.unmapped
                     : c.cps.size() == 2     ? k.pairs
                     : c.cps[0] > 0xFFFF     ? k.beyond
                     : plane == 1            ? k.plane1
                                             : k.plane2)
                        .push_back(c);
                }
        return k;
    }();
    return k;
}

std::vector<Char> mixed_text(std::mt19937& rng, size_t runs) {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto u = [](int b) { return static_cast<unsigned char>(b); };
    const Kinds& k = kinds();
    std::vector<Char> text;
    for (size_t r = 0; r < runs; ++r) {
        const int kind = pick(0, 19), n = pick(1, 12);
        for (int i = 0; i < n; ++i) {
            auto from = [&](const std::vector<Char>& v) {
                return v[static_cast<size_t>(pick(0, static_cast<int>(v.size()) - 1))];
            };
            if (kind < 6) {
                const int b = pick(0, 9) == 0 ? pick(0, 0x7F) : pick(0x20, 0x7E);
                text.push_back({{u(b)}, {static_cast<uint32_t>(b)}, false});
            } else if (kind < 14) {
                text.push_back(from(kind < 13 ? k.plane1 : k.plane2));
            } else if (kind < 16) {
                const int b = pick(0xA1, 0xDF);
                text.push_back({{0x8E, u(b)}, {0xFF61u + b - 0xA1}, false});
            } else if (kind == 16) {
                text.push_back(from(k.pairs));
            } else if (kind == 17) {
                text.push_back(from(k.beyond));
            } else if (kind == 18 && i == 0) {  // now and then one of another sort
                switch (pick(0, 3)) {
                    case 0: text.push_back(from(k.unmapped)); break;
                    case 1: {
                        const int b = pick(0, 1) ? pick(0x80, 0x8D) : pick(0x90, 0x9F);
                        text.push_back({{u(b)}, {static_cast<uint32_t>(b)}, false});
                        break;
                    }
                    default: text.push_back(from(k.plane2)); break;
                }
            } else if (kind == 19) {
                text.push_back(from(k.plane1));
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
    const Member& m() const { return member_named(GetParam()); }
};

TEST_P(MixedText, StopsWhereTheCharacterAtATimeReferenceStops) {
    if (m().from != "EUC-JIS-2004") GTEST_SKIP() << "reads another encoding";
    std::mt19937 rng(2004);
    for (int round = 0; round < 12; ++round) {
        std::vector<Char> text = mixed_text(rng, 24);
        if (round % 3 == 2)  // an illegal byte somewhere
            text.insert(text.begin() + static_cast<long>(rng() % text.size()),
                        {{static_cast<unsigned char>(rng() % 2 ? 0xA0 : 0xFF)}, {}, false});
        // The reference, character by character: its input end, output end, count.
        Bytes in;
        std::vector<size_t> in_at{0}, out_at{0};
        std::vector<uint64_t> count_at{0};
        Cps cps;
        for (const Char& c : text) {
            if (c.cps.empty()) {  // the conversion stops here
                in.insert(in.end(), c.code.begin(), c.code.end());
                break;
            }
            uint64_t count = count_at.back() + c.unmapped;
            size_t bytes = out_at.back();
            for (uint32_t cp : c.cps) {
                const uint32_t w = !holds_beyond_bmp(m().form) && cp > 0xFFFF ? 0xFFFD : cp;
                count += w != cp;
                bytes += unit_bytes(m().form, w);
                cps.push_back(w);
            }
            in.insert(in.end(), c.code.begin(), c.code.end());
            in_at.push_back(in.size());
            out_at.push_back(bytes);
            count_at.push_back(count);
        }
        const bool illegal = in.size() != in_at.back();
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
            size_t n = 0;
            while (in_at[n + 1] <= len) ++n;
            mzk::Conversion c(m().module, 0);
            const Step s = call(c, in.data(), len, out_at.back() + 8);
            ASSERT_EQ(s.err, in_at[n] == len ? 0 : EINVAL);
            ASSERT_EQ(s.consumed, in_at[n]);
            ASSERT_EQ(s.out.size(), out_at[n]);
            ASSERT_EQ(s.count, count_at[n]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryMember, MixedText, testing::ValuesIn(member_names()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return param_name(info.param);
                         });

}  // namespace
