// Every decoder of the family against two independent decoders of its encoding, the C
// library's iconv and Python's built-in codec that its row of traits names, each writing the
// member's output form (UTF-16BE for the UCS-2BE members), all outputs read back as code
// points: every code of the encoding, then random streams. Where a member and a peer differ,
// the difference must be one of the encoding's table below, with its reason, and each row
// must account for exactly the number of inputs it names. An encoding has its rows here
// (kPeerRows): its every-code inputs, a table of differences for each peer, its streams. The member's output must be well-formed in its
// form, and its count must be the number of U+FFFD it wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <tuple>
#include <random>

#include "icv.h"
#include "peers.h"

using namespace mzk_peers;
using mzk_members::holds_beyond_bmp;

namespace {

using Decoder = std::vector<Outcome> (*)(const Encoding&, const std::vector<Bytes>&, Mode, Form);

struct Peer {
    const char* name;
    Decoder decode;
    bool python;  // a few endings of a stream read differently there (see the table)
};

const Peer clib{"C library", clib_decode, false};
const Peer python{"Python", python_decode, true};

// What this suite knows of each encoding, in its rows at the end of the every-code part:
// its every-code inputs, and its random streams.
struct Difference;
const std::vector<Bytes>& every_code(const Encoding& enc);
std::vector<Difference> clib_differences(const Member& m);
std::vector<Difference> python_differences(const Member& m);
Bytes random_stream(std::mt19937& rng, const Peer& peer, const Member& member);
bool comparable(const Bytes& s, const Peer& peer, const Member& member);

bool is_c1(unsigned b) { return (b >= 0x80 && b <= 0x8D) || (b >= 0x90 && b <= 0x9F); }
bool is_trail(unsigned b) { return b >= 0xA1 && b <= 0xFE; }
bool is_plane1_lead(unsigned b) { return is_trail(b); }

bool plane1_code(const Bytes& in) {
    return in.size() == 2 && is_plane1_lead(in[0]) && is_trail(in[1]);
}
bool plane2_code(const Bytes& in) {
    return in.size() == 3 && in[0] == 0x8F && is_trail(in[1]) && is_trail(in[2]);
}

// The 39 plane-1 positions that EUC-JIS-2004 leaves empty, as row and cells.
bool plane1_empty(unsigned b1, unsigned b2) {
    static const struct {
        unsigned row, from, to;
    } empty[] = {{4, 92, 94},  {8, 63, 70},  {8, 93, 94},  {12, 84, 92},
                 {13, 56, 62}, {13, 80, 82}, {13, 84, 87}, {13, 90, 92}};
    for (const auto& e : empty)
        if (b1 - 0xA0 == e.row && b2 - 0xA0 >= e.from && b2 - 0xA0 <= e.to) return true;
    return false;
}

// Plane 2 of EUC-JIS-2004 has rows 1, 3-5, 8, 12-15 and 78-94; the others are empty.
bool plane2_row_absent(unsigned b1) {
    const unsigned row = b1 - 0xA0;
    return row == 2 || row == 6 || row == 7 || (row >= 9 && row <= 11) ||
           (row >= 16 && row <= 77);
}
bool plane2_empty(unsigned b1, unsigned b2) {
    return plane2_row_absent(b1) || (b1 == 0xFE && b2 >= 0xF7);
}

// Every code of the four code sets, each as a whole input: every single byte alone, and
// before "A" where it is no lead of a longer code; 0x8E, each plane-1 lead and 0x8F before
// every byte; 0x8F before every pair of bytes.
const std::vector<Bytes>& euc_every_code() {
    static const std::vector<Bytes> codes = [] {
        std::vector<Bytes> v;
        auto u = [](int b) { return static_cast<unsigned char>(b); };
        for (int b = 0; b < 256; ++b) v.push_back({u(b)});
        for (int b = 0; b < 256; ++b)
            if (b != 0x8E && b != 0x8F && !is_plane1_lead(b)) v.push_back({u(b), 'A'});
        for (int b = 0; b < 256; ++b) v.push_back({0x8E, u(b)});
        for (int l = 0xA1; l <= 0xFE; ++l)
            for (int b = 0; b < 256; ++b) v.push_back({u(l), u(b)});
        for (int b = 0; b < 256; ++b) v.push_back({0x8F, u(b)});
        for (int b = 0; b < 256; ++b)
            for (int c = 0; c < 256; ++c) v.push_back({0x8F, u(b), u(c)});
        return v;
    }();
    return codes;
}

const std::vector<Outcome>& member_every_code(const Member& m) {
    static std::map<const Member*, std::vector<Outcome>> cache;
    std::vector<Outcome>& v = cache[&m];
    if (v.empty())
        for (const Bytes& in : every_code(*m.encoding)) v.push_back(member_decode(m, in, 0));
    return v;
}

using Explains = std::function<bool(const Bytes& in, const Outcome& ours, const Outcome& theirs)>;

struct Difference {
    const char* codes;
    const char* reason;
    Explains explains;
    int count;  // inputs of every_code() that it accounts for
};

Difference rendering(unsigned code, uint32_t ours, uint32_t theirs, const char* codes,
                     const char* reason) {
    const Bytes in = {static_cast<unsigned char>(code >> 8), static_cast<unsigned char>(code)};
    return {codes, reason,
            [=](const Bytes& i, const Outcome& o, const Outcome& t) {
                return i == in && o == ok({ours}, 2) && t == ok({theirs}, 2);
            },
            1};
}

// A code the peer decodes to one character above U+FFFF: UCS-2 has no unit for it.
Difference beyond_bmp() {
    return {"the 26 plane-1 and 277 plane-2 codes above U+FFFF",
            "UCS-2 cannot hold them: the module writes U+FFFD and counts it",
            [](const Bytes& in, const Outcome& o, const Outcome& t) {
                return (plane1_code(in) || plane2_code(in)) && t.cps.size() == 1 &&
                       t.cps[0] > 0xFFFF && t == ok(t.cps, in.size()) &&
                       o == ok({0xFFFD}, in.size());
            },
            303};
}

Difference c1_illegal(Stop peer_stop, const char* codes, const char* reason, int count) {
    return {codes, reason,
            [=](const Bytes& in, const Outcome& o, const Outcome& t) {
                Cps passed(in.begin(), in.end());
                return is_c1(in[0]) && o == ok(passed, in.size()) &&
                       t == stopped({}, peer_stop, 0);
            },
            count};
}

Difference empty_plane1(Stop peer_stop) {
    return {"the 39 empty plane-1 positions (0xA4FC-FE, 0xA8DF-E6, 0xA8FD-FE, 0xACF4-FC, "
            "0xADD8-DE, 0xADF0-F2, 0xADF4-F7, 0xADFA-FC)",
            "unmapped: the module writes U+FFFD and counts it, the peer refuses the code",
            [=](const Bytes& in, const Outcome& o, const Outcome& t) {
                return plane1_code(in) && plane1_empty(in[0], in[1]) && o == ok({0xFFFD}, 2) &&
                       t == stopped({}, peer_stop, 0);
            },
            39};
}

// 1-2-15 to 1-2-17, where both peers give the fullwidth forms and this module ASCII; then
// the differences of one peer alone.
std::vector<Difference> with_ascii_renderings(std::initializer_list<Difference> more) {
    std::vector<Difference> table = {
        rendering(0xA2AF, 0x0027, 0xFF07, "0xA2AF (1-2-15)",
                  "renderings disagree; this module takes U+0027 APOSTROPHE"),
        rendering(0xA2B0, 0x0022, 0xFF02, "0xA2B0 (1-2-16)",
                  "renderings disagree; this module takes U+0022 QUOTATION MARK"),
        rendering(0xA2B1, 0x002D, 0xFF0D, "0xA2B1 (1-2-17)",
                  "renderings disagree; this module takes U+002D HYPHEN-MINUS"),
    };
    table.insert(table.end(), more);
    return table;
}

// The differences with the C library's EUC-JISX0213 converter. The codes above U+FFFF
// differ only for a member that cannot hold them.
std::vector<Difference> euc_clib_differences(bool holds_beyond_bmp) {
    std::vector<Difference> table = with_ascii_renderings({
        rendering(0xA1BD, 0x2015, 0x2014, "0xA1BD (1-1-29)",
                  "renderings of the mapping disagree; this module takes U+2015 HORIZONTAL BAR"),
        c1_illegal(Stop::illegal, "the 30 C1 bytes 0x80-0x8D, 0x90-0x9F, alone and before A",
                   "the module passes C1 controls through as U+0080-U+009F; the peer takes "
                   "them for illegal bytes",
                   60),
        empty_plane1(Stop::illegal),
        {"0x8F before the 6400 empty plane-2 positions (rows 2, 6, 7, 9-11, 16-77 and "
         "0xFEF7-FE)",
         "unmapped: the module writes U+FFFD and counts it, the peer refuses the code",
         [](const Bytes& in, const Outcome& o, const Outcome& t) {
             return plane2_code(in) && plane2_empty(in[1], in[2]) && o == ok({0xFFFD}, 3) &&
                    t == stopped({}, Stop::illegal, 0);
         },
         6400},
    });
    if (!holds_beyond_bmp) table.insert(table.begin() + 4, beyond_bmp());
    return table;
}

// The differences with Python's euc_jis_2004 codec.
std::vector<Difference> euc_python_differences(bool holds_beyond_bmp) {
    std::vector<Difference> table = with_ascii_renderings({
        rendering(0xA2D6, 0xFF5F, 0x2985, "0xA2D6 (1-2-54)",
                  "renderings disagree; this module takes U+FF5F FULLWIDTH LEFT WHITE PARENTHESIS"),
        rendering(0xA2D7, 0xFF60, 0x2986, "0xA2D7 (1-2-55)",
                  "renderings disagree; this module takes U+FF60 FULLWIDTH RIGHT WHITE PARENTHESIS"),
        c1_illegal(Stop::illegal, "the 30 C1 bytes before A",
                   "the module passes C1 controls through; the peer reads them as the lead "
                   "of a two-byte code it does not know",
                   30),
        c1_illegal(Stop::incomplete, "the 30 C1 bytes alone",
                   "the module passes C1 controls through; the peer reads them as the lead "
                   "of a two-byte code whose second byte is missing",
                   30),
        {"0xA0 and 0xFF alone",
         "illegal lead bytes here; the peer reads any byte from 0x80 up as a lead that wants "
         "a second byte, and at the end reports the input cut short",
         [](const Bytes& in, const Outcome& o, const Outcome& t) {
             return in.size() == 1 && (in[0] == 0xA0 || in[0] == 0xFF) &&
                    o == stopped({}, Stop::illegal, 0) && t == stopped({}, Stop::incomplete, 0);
         },
         2},
        {"0x8F before each of the 162 bytes outside 0xA1-0xFE, at the end",
         "the module finds the second byte illegal before it asks for a third; the peer "
         "asks for all three bytes first and reports the input cut short",
         [](const Bytes& in, const Outcome& o, const Outcome& t) {
             return in.size() == 2 && in[0] == 0x8F && !is_trail(in[1]) &&
                    o == stopped({}, Stop::illegal, 0) && t == stopped({}, Stop::incomplete, 0);
         },
         162},
        empty_plane1(Stop::illegal),
        {"0x8F before the 6067 codes of JIS X 0212 in the rows that plane 2 lacks (rows 2, 6, "
         "7, 9-11, 16-77)",
         "the peer's plane 2 falls back to JIS X 0212, which is no part of EUC-JIS-2004: "
         "unmapped here, U+FFFD and counted",
         [](const Bytes& in, const Outcome& o, const Outcome& t) {
             return plane2_code(in) && plane2_row_absent(in[1]) && o == ok({0xFFFD}, 3) &&
                    t.cps.size() == 1 && t.cps[0] <= 0xFFFF && t.cps[0] != 0xFFFD &&
                    t == ok(t.cps, 3);
         },
         6067},
        {"0x8F before the 333 other positions of those rows and 0xFEF7-FE",
         "unmapped in both; the module writes U+FFFD and counts it, the peer refuses the code",
         [](const Bytes& in, const Outcome& o, const Outcome& t) {
             return plane2_code(in) && plane2_empty(in[1], in[2]) && o == ok({0xFFFD}, 3) &&
                    t == stopped({}, Stop::illegal, 0);
         },
         333},
    });
    if (!holds_beyond_bmp) table.insert(table.begin() + 5, beyond_bmp());
    return table;
}


// ISO-2022-JP-2004: every code of every set that its decoders read, after the set's
// designation, and every byte alone.
struct IsoSet {
    const char* name;
    const char* designation;
    bool two_bytes;
};
const IsoSet kIsoSets[] = {
    {"ASCII", "\x1b(B", false},      {"Roman", "\x1b(J", false},
    {"katakana", "\x1b(I", false},   {"JIS X 0208", "\x1b$B", true},
    {"JIS X 0208-1978", "\x1b$@", true}, {"plane 1", "\x1b$(Q", true},
    {"plane 1 of 2000", "\x1b$(O", true}, {"plane 2", "\x1b$(P", true},
};

// The set whose designation the input begins with, or null.
const IsoSet* iso_set_of(const Bytes& in) {
    for (const IsoSet& set : kIsoSets) {
        const size_t n = std::strlen(set.designation);
        if (in.size() > n && std::equal(in.begin(), in.begin() + static_cast<long>(n),
                                        reinterpret_cast<const unsigned char*>(set.designation)))
            return &set;
    }
    return nullptr;
}

const std::vector<Bytes>& iso_every_code() {
    static const std::vector<Bytes> codes = [] {
        std::vector<Bytes> v;
        for (int b = 0; b < 256; ++b) v.push_back({static_cast<unsigned char>(b)});
        for (const IsoSet& set : kIsoSets) {
            const Bytes d(set.designation, set.designation + std::strlen(set.designation));
            for (int b1 = 0x21; b1 <= 0x7E; ++b1) {
                if (!set.two_bytes) {
                    Bytes c = d;
                    c.push_back(static_cast<unsigned char>(b1));
                    v.push_back(c);
                    continue;
                }
                for (int b2 = 0x21; b2 <= 0x7E; ++b2) {
                    Bytes c = d;
                    c.insert(c.end(), {static_cast<unsigned char>(b1), static_cast<unsigned char>(b2)});
                    v.push_back(c);
                }
            }
        }
        return v;
    }();
    return codes;
}

// The code after the designation of one of the named sets (two bytes, or one), or nothing.
std::optional<Bytes> iso_code(const Bytes& in, std::initializer_list<const char*> sets) {
    const IsoSet* set = iso_set_of(in);
    if (!set) return std::nullopt;
    for (const char* name : sets)
        if (std::strcmp(set->name, name) == 0)
            return Bytes(in.begin() + static_cast<long>(std::strlen(set->designation)), in.end());
    return std::nullopt;
}

const std::initializer_list<const char*> kPlane1Sets = {"plane 1", "plane 1 of 2000"};

// Each of the codes in each of the sets decodes to one character here and another there.
Difference iso_renderings(std::initializer_list<const char*> sets,
                          std::vector<std::tuple<unsigned, uint32_t, uint32_t>> codes,
                          const char* what, const char* reason) {
    const int count = static_cast<int>(sets.size() * codes.size());
    const std::vector<const char*> names(sets);
    return {what, reason,
            [=](const Bytes& in, const Outcome& o, const Outcome& t) {
                for (const char* name : names) {
                    const auto c = iso_code(in, {name});
                    if (!c || c->size() != 2) continue;
                    for (const auto& [code, ours, theirs] : codes)
                        if ((*c)[0] == code >> 8 && (*c)[1] == (code & 0xFF))
                            return o == ok({ours}, in.size()) && t == ok({theirs}, in.size());
                }
                return false;
            },
            count};
}

Difference iso_empty(std::initializer_list<const char*> sets, bool plane2, int count,
                     const char* what) {
    const std::vector<const char*> names(sets);
    return {what, "unmapped: the module writes U+FFFD and counts it, the peer refuses the code",
            [=](const Bytes& in, const Outcome& o, const Outcome& t) {
                for (const char* name : names) {
                    const auto c = iso_code(in, {name});
                    if (!c || c->size() != 2) continue;
                    const unsigned b1 = (*c)[0] | 0x80, b2 = (*c)[1] | 0x80;
                    const bool empty = plane2 ? plane2_empty(b1, b2) : plane1_empty(b1, b2);
                    return empty && o == ok({0xFFFD}, in.size()) &&
                           t == stopped({}, Stop::illegal, in.size() - 2);
                }
                return false;
            },
            count};
}

// A code the peer decodes to one character above U+FFFF: UCS-2 has no unit for it.
Difference iso_beyond_bmp(int count, const char* what) {
    return {what, "UCS-2 cannot hold them: the module writes U+FFFD and counts it",
            [](const Bytes& in, const Outcome& o, const Outcome& t) {
                return iso_code(in, {"plane 1", "plane 1 of 2000", "plane 2"}) &&
                       t.cps.size() == 1 && t.cps[0] > 0xFFFF && t == ok(t.cps, in.size()) &&
                       o == ok({0xFFFD}, in.size());
            },
            count};
}

const std::vector<std::tuple<unsigned, uint32_t, uint32_t>> kIsoAsciiRenderings = {
    {0x222F, 0x0027, 0xFF07}, {0x2230, 0x0022, 0xFF02}, {0x2231, 0x002D, 0xFF0D}};

// The differences with the C library's ISO-2022-JP-3 converter.
std::vector<Difference> iso_clib_differences(bool holds_beyond_bmp) {
    std::vector<Difference> table = {
        iso_renderings(kPlane1Sets, kIsoAsciiRenderings,
                       "1-2-15..17 after either designation of plane 1",
                       "renderings disagree; this module takes ASCII, as its EUC-JIS-2004 does"),
        iso_renderings(kPlane1Sets, {{0x213D, 0x2015, 0x2014}},
                       "1-1-29 after either designation of plane 1",
                       "renderings of the mapping disagree; this module takes U+2015 HORIZONTAL "
                       "BAR"),
        iso_empty(kPlane1Sets, false, 78,
                  "the 39 empty plane-1 positions after either designation of plane 1"),
        iso_empty({"plane 2"}, true, 6400, "the 6400 empty plane-2 positions"),
    };
    if (!holds_beyond_bmp)
        table.push_back(iso_beyond_bmp(26 + 26 + 277,
                                       "the 26 plane-1 codes above U+FFFF after either "
                                       "designation, and the 277 of plane 2"));
    return table;
}

// The differences with Python's iso2022_jp_2004 codec.
std::vector<Difference> iso_python_differences(bool holds_beyond_bmp) {
    std::vector<Difference> table = {
        {"every code after ESC ( J, ESC ( I, ESC $ @ and ESC $ ( O (94 + 94 + 8836 + 8836)",
         "the peer reads none of these designations: JIS X 0201 Roman and katakana, JIS X "
         "0208's 1978 edition, plane 1 of JIS X 0213's 2000 edition",
         [](const Bytes& in, const Outcome&, const Outcome& t) {
             return iso_code(in, {"Roman", "katakana", "JIS X 0208-1978", "plane 1 of 2000"}) &&
                    t == stopped({}, Stop::illegal, 0);
         },
         94 + 94 + 8836 + 8836},
        iso_renderings({"plane 1"}, kIsoAsciiRenderings, "1-2-15..17",
                       "renderings disagree; this module takes ASCII, as its EUC-JIS-2004 does"),
        iso_renderings({"plane 1"}, {{0x2232, 0xFF5E, 0x007E}}, "1-2-18",
                       "renderings disagree; this module takes U+FF5E FULLWIDTH TILDE, the peer "
                       "ASCII TILDE"),
        iso_renderings({"plane 1"}, {{0x2256, 0xFF5F, 0x2985}, {0x2257, 0xFF60, 0x2986}},
                       "1-2-54 and 1-2-55",
                       "renderings disagree; this module takes U+FF5F and U+FF60, the FULLWIDTH "
                       "WHITE PARENTHESES"),
        iso_empty({"plane 1"}, false, 39, "the 39 empty plane-1 positions"),
        iso_empty({"plane 2"}, true, 6400, "the 6400 empty plane-2 positions"),
    };
    if (!holds_beyond_bmp)
        table.push_back(iso_beyond_bmp(26 + 277, "the 26 plane-1 and 277 plane-2 codes above "
                                                 "U+FFFF"));
    return table;
}

// Compares the member with the peer over every code: each input agrees, or is accounted
// for by the first row of the table that explains it. Whatever the peer says, the member's
// output is well-formed and its count is the number of U+FFFD written.
void compare_every_code(const char* peer, const Member& m, const std::vector<Outcome>& theirs_all,
                        const std::vector<Difference>& table) {
    const std::vector<Bytes>& codes = every_code(*m.encoding);
    const std::vector<Outcome>& ours_all = member_every_code(m);
    ASSERT_EQ(theirs_all.size(), codes.size());
    std::vector<int> hits(table.size());
    int agree = 0, unexplained = 0, ill_formed = 0, miscounted = 0;
    for (size_t i = 0; i < codes.size(); ++i) {
        const Outcome& ours = ours_all[i];
        const Outcome& theirs = theirs_all[i];
        if (!ours.well_formed && ++ill_formed <= 10)
            ADD_FAILURE() << "input " << hex(codes[i]) << ": ill-formed output " << ours;
        const auto replaced = std::count(ours.cps.begin(), ours.cps.end(), 0xFFFDu);
        if (ours.count != static_cast<uint64_t>(replaced) && ++miscounted <= 10)
            ADD_FAILURE() << "input " << hex(codes[i]) << ": " << ours << " counted "
                          << ours.count;
        size_t r = 0;
        while (r < table.size() && !table[r].explains(codes[i], ours, theirs)) ++r;
        if (r < table.size()) {
            ++hits[r];
        } else if (ours == theirs) {
            ++agree;
        } else if (++unexplained <= 20) {
            ADD_FAILURE() << "input " << hex(codes[i]) << ": member " << ours << ", " << peer
                          << " " << theirs;
        }
    }
    EXPECT_EQ(unexplained, 0);
    EXPECT_EQ(ill_formed, 0);
    EXPECT_EQ(miscounted, 0);
    std::printf("%s against %s: %zu inputs compared, %d agree, %zu differ as expected:\n",
                m.name.c_str(), peer, codes.size(), agree, codes.size() - agree - unexplained);
    for (size_t r = 0; r < table.size(); ++r) {
        EXPECT_EQ(hits[r], table[r].count) << table[r].codes;
        std::printf("  %5d  %s: %s\n", hits[r], table[r].codes, table[r].reason);
    }
}


// What the peer makes of every code in the form it writes for the member; members of one
// form share it.
const std::vector<Outcome>& peer_every_code(const Peer& peer, const Member& m) {
    static std::map<std::tuple<const Peer*, const Encoding*, Form>, std::vector<Outcome>> cache;
    const Form form = peer_form(m.form);
    std::vector<Outcome>& v = cache[{&peer, m.encoding, form}];
    if (v.empty()) v = peer.decode(*m.encoding, every_code(*m.encoding), Mode::strict, form);
    return v;
}

class PeerTest : public testing::TestWithParam<std::string> {
protected:
    const Member& m() const { return mzk_members::decoder_named(GetParam()); }
};

using EveryCode = PeerTest;

TEST_P(EveryCode, AgainstTheCLibrary) {
    compare_every_code("the C library", m(), peer_every_code(clib, m()),
                       clib_differences(m()));
}

TEST_P(EveryCode, AgainstPython) {
    compare_every_code("Python", m(), peer_every_code(python, m()),
                       python_differences(m()));
}

// ---------------------------------------------------------------------------------------
// Random streams. They are made of whole characters of every code set, C1 bytes, illegal
// bytes and cut characters (a lead, or 0x8F and a second byte, with whatever item comes
// next), so that cut characters run into the bytes after them. Two differences of the
// tables apply inside streams and are allowed for: characters above U+FFFF where the
// member cannot hold them (U+FFFD there, dropped with BHV_NONID_DROP) and C1 bytes (passed
// here, refused or skipped by the peers). The whole characters are drawn from the codes
// that agree on their own, but a cut character can run into the next bytes and make a
// code that differs, or a stream can end in a way that one peer reads otherwise; such
// streams are found by walking them as the members read EUC-JIS-2004 and are not compared.

// Plane codes (key b1 << 8 | b2, 0x8F0000 | ... for plane 2) on which the member and the
// peer agree when they stand alone, up to the U+FFFD for characters above U+FFFF where the
// member cannot hold them.
const std::map<uint32_t, bool>& euc_agreeing_codes(const Peer& peer, const Member& member) {
    static std::map<std::pair<const Peer*, const Member*>, std::map<uint32_t, bool>> cache;
    auto& m = cache[{&peer, &member}];
    if (!m.empty()) return m;
    std::vector<Bytes> codes;
    for (int p = 1; p <= 2; ++p)
        for (int b1 = 0xA1; b1 <= 0xFE; ++b1)
            for (int b2 = 0xA1; b2 <= 0xFE; ++b2) {
                Bytes c = {static_cast<unsigned char>(b1), static_cast<unsigned char>(b2)};
                if (p == 2) c.insert(c.begin(), 0x8F);
                codes.push_back(c);
            }
    const std::vector<Outcome> theirs =
        peer.decode(*member.encoding, codes, Mode::strict, peer_form(member.form));
    const Difference nonbmp = beyond_bmp();
    for (size_t i = 0; i < codes.size(); ++i) {
        const Bytes& c = codes[i];
        const uint32_t key = c.size() == 2 ? (c[0] << 8) | c[1] : 0x8F0000 | (c[1] << 8) | c[2];
        const Outcome ours = member_decode(member, c, 0);
        m[key] = ours == theirs[i] ||
                 (!holds_beyond_bmp(member.form) && nonbmp.explains(c, ours, theirs[i]));
    }
    return m;
}

// Walks the stream as the module reads it, skipping one byte after anything illegal; false
// when a code that differs on its own, or an ending that the peer reads otherwise, is met.
bool euc_comparable(const Bytes& s, const Peer& peer, const Member& member) {
    const auto& agree = euc_agreeing_codes(peer, member);
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        const unsigned c = s[i];
        if (c < 0x80 || is_c1(c)) {
            ++i;
        } else if (c == 0xA0 || c == 0xFF) {
            if (peer.python && i + 1 == n) return false;
            ++i;
        } else if (i + 1 == n) {
            return true;  // a lead cut off by the end: incomplete for all
        } else if (c == 0x8E) {
            i += s[i + 1] >= 0xA1 && s[i + 1] <= 0xDF ? 2 : 1;
        } else if (c != 0x8F) {
            if (!is_trail(s[i + 1])) {
                ++i;
            } else {
                if (!agree.at((c << 8) | s[i + 1])) return false;
                i += 2;
            }
        } else if (!is_trail(s[i + 1])) {
            if (peer.python && i + 2 == n) return false;
            ++i;
        } else if (i + 2 == n) {
            return true;
        } else if (!is_trail(s[i + 2])) {
            ++i;
        } else {
            if (!agree.at(0x8F0000 | (s[i + 1] << 8) | s[i + 2])) return false;
            i += 3;
        }
    }
    return true;
}

Bytes euc_random_stream(std::mt19937& rng, const Peer& peer, const Member& member) {
    const auto& agree = euc_agreeing_codes(peer, member);
    auto pick = [&](int lo, int hi) {
        return static_cast<unsigned char>(std::uniform_int_distribution<int>(lo, hi)(rng));
    };
    Bytes s;
    const int items = std::uniform_int_distribution<int>(1, 40)(rng);
    for (int k = 0; k < items; ++k) {
        const int kind = pick(0, 99);
        if (kind < 30) {
            s.push_back(pick(0x00, 0x7F));
        } else if (kind < 35) {
            unsigned char b;
            do b = pick(0x80, 0x9F);
            while (!is_c1(b));
            s.push_back(b);
        } else if (kind < 45) {
            s.insert(s.end(), {0x8E, pick(0xA1, 0xDF)});
        } else if (kind < 72) {
            unsigned char b1, b2;
            do b1 = pick(0xA1, 0xFE), b2 = pick(0xA1, 0xFE);
            while (!agree.at((b1 << 8) | b2));
            s.insert(s.end(), {b1, b2});
        } else if (kind < 82) {
            unsigned char b1, b2;
            do b1 = pick(0xA1, 0xFE), b2 = pick(0xA1, 0xFE);
            while (!agree.at(0x8F0000 | (b1 << 8) | b2));
            s.insert(s.end(), {0x8F, b1, b2});
        } else if (kind < 87) {
            s.push_back(pick(0, 1) ? 0xA0 : 0xFF);
        } else {
            const int cut = pick(0, 3);
            if (cut == 0) s.push_back(0x8E);
            else if (cut == 1) s.push_back(pick(0xA1, 0xFE));
            else if (cut == 2) s.push_back(0x8F);
            else s.insert(s.end(), {0x8F, pick(0xA1, 0xFE)});
        }
    }
    return s;
}

// ISO-2022-JP-2004's random streams: designations that both peers read, whole characters
// that agree on their own in the set in force, controls, bytes with the eighth bit set, and
// a character cut by the end.
// The streams are made of agreeing codes only, so that every one of them is comparable.
const IsoSet* const kIsoStreamSets[] = {&kIsoSets[0], &kIsoSets[3], &kIsoSets[5], &kIsoSets[7]};

// The codes of a set (two bytes, key b1 << 8 | b2) that the member and the peer read alike
// after the set's designation, up to U+FFFD above U+FFFF where the member cannot hold it.
// Codes that both refuse are left out: a policy passes over them whole here, a byte at a
// time there.
const std::vector<uint32_t>& iso_agreeing_codes(const Peer& peer, const Member& member,
                                                const IsoSet& set) {
    static std::map<std::tuple<const Peer*, const Member*, const IsoSet*>, std::vector<uint32_t>>
        cache;
    std::vector<uint32_t>& v = cache[{&peer, &member, &set}];
    if (!v.empty()) return v;
    std::vector<Bytes> codes;
    for (unsigned b1 = 0x21; b1 <= 0x7E; ++b1)
        for (unsigned b2 = 0x21; b2 <= 0x7E; ++b2) {
            Bytes c(set.designation, set.designation + std::strlen(set.designation));
            c.insert(c.end(), {static_cast<unsigned char>(b1), static_cast<unsigned char>(b2)});
            codes.push_back(c);
        }
    const std::vector<Outcome> theirs =
        peer.decode(*member.encoding, codes, Mode::strict, peer_form(member.form));
    const Difference nonbmp = iso_beyond_bmp(0, "");
    for (size_t i = 0; i < codes.size(); ++i) {
        const Outcome ours = member_decode(member, codes[i], 0);
        if (ours.stop == Stop::none &&
            (ours == theirs[i] ||
             (!holds_beyond_bmp(member.form) && nonbmp.explains(codes[i], ours, theirs[i]))))
            v.push_back(codes[i][codes[i].size() - 2] << 8 | codes[i].back());
    }
    return v;
}

Bytes iso_random_stream(std::mt19937& rng, const Peer& peer, const Member& member) {
    auto pick = [&](int lo, int hi) {
        return static_cast<unsigned char>(std::uniform_int_distribution<int>(lo, hi)(rng));
    };
    Bytes s;
    const IsoSet* set = &kIsoSets[0];
    const int items = std::uniform_int_distribution<int>(1, 40)(rng);
    for (int k = 0; k < items; ++k) {
        const int kind = pick(0, 99);
        if (kind < 15) {
            set = kIsoStreamSets[pick(0, 3)];
            s.insert(s.end(), set->designation, set->designation + std::strlen(set->designation));
        } else if (kind < 90 && !set->two_bytes) {
            s.push_back(pick(0, 9) ? pick(0x20, 0x7E) : pick(0x00, 0x1A));
        } else if (kind < 90) {
            const std::vector<uint32_t>& agree = iso_agreeing_codes(peer, member, *set);
            const uint32_t code =
                agree[std::uniform_int_distribution<size_t>(0, agree.size() - 1)(rng)];
            s.insert(s.end(), {static_cast<unsigned char>(code >> 8),
                               static_cast<unsigned char>(code)});
        } else if (kind < 97) {
            s.push_back(pick(0x80, 0xFF));
        } else if (set->two_bytes) {  // a code cut by the end
            s.push_back(pick(0x21, 0x7E));
            break;
        }
    }
    return s;
}

bool iso_comparable(const Bytes&, const Peer&, const Member&) { return true; }

// Shift_JIS-2004: every byte alone, and before "A" where it leads no two-byte code; every
// lead before every byte.
bool sjis_lead(unsigned b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
bool sjis_trail(unsigned b) { return b >= 0x40 && b <= 0xFC && b != 0x7F; }

const std::vector<Bytes>& sjis_every_code() {
    static const std::vector<Bytes> codes = [] {
        std::vector<Bytes> v;
        auto u = [](int b) { return static_cast<unsigned char>(b); };
        for (int b = 0; b < 256; ++b) v.push_back({u(b)});
        for (int b = 0; b < 256; ++b)
            if (!sjis_lead(b)) v.push_back({u(b), 'A'});
        for (int l = 0; l < 256; ++l)
            if (sjis_lead(l))
                for (int b = 0; b < 256; ++b) v.push_back({u(l), u(b)});
        return v;
    }();
    return codes;
}

// 0x5C and 0x7E, alone and before A: ASCII here, JIS X 0201 Roman in both peers.
Difference sjis_roman() {
    return {"0x5C and 0x7E, alone and before A",
            "code set 0 is ASCII here, as in EUC-JIS-2004, so that paths and program text stay "
            "as they are; both peers read JIS X 0201 Roman, U+00A5 and U+203E",
            [](const Bytes& in, const Outcome& o, const Outcome& t) {
                if (in[0] != 0x5C && in[0] != 0x7E) return false;
                Cps theirs(in.begin(), in.end());
                theirs[0] = in[0] == 0x5C ? 0xA5 : 0x203E;
                return o == ok(Cps(in.begin(), in.end()), in.size()) && t == ok(theirs, in.size());
            },
            4};
}

// The 47 positions without a character: plane 1's 39 and plane 2's 2-94-87..94.
Difference sjis_empty() {
    return {"the 39 empty plane-1 positions (0x82FA-FC, 0x84DD-E4, 0x84FB-FC, 0x86F2-FA, "
            "0x8777-7D, 0x8790-92, 0x8794-97, 0x879A-9C) and 0xFCF5-FC (2-94-87..94)",
            "unmapped: the module writes U+FFFD and counts it, the peer refuses the code",
            [](const Bytes& in, const Outcome& o, const Outcome& t) {
                return in.size() == 2 && o == ok({0xFFFD}, 2) && t == stopped({}, Stop::illegal, 0);
            },
            47};
}

Difference sjis_beyond_bmp() {
    return {"the 26 plane-1 and 277 plane-2 codes above U+FFFF",
            "UCS-2 cannot hold them: the module writes U+FFFD and counts it",
            [](const Bytes& in, const Outcome& o, const Outcome& t) {
                return in.size() == 2 && t.cps.size() == 1 && t.cps[0] > 0xFFFF &&
                       t == ok(t.cps, 2) && o == ok({0xFFFD}, 2);
            },
            303};
}

// The differences with the C library's SHIFT_JISX0213 converter.
std::vector<Difference> sjis_clib_differences(bool holds_beyond_bmp) {
    std::vector<Difference> table = {
        sjis_roman(),
        rendering(0x815C, 0x2015, 0x2014, "0x815C (1-1-29)",
                  "renderings of the mapping disagree; this module takes U+2015 HORIZONTAL BAR"),
        rendering(0x81AD, 0x0027, 0xFF07, "0x81AD (1-2-15)",
                  "renderings disagree; this module takes U+0027 APOSTROPHE"),
        rendering(0x81AE, 0x0022, 0xFF02, "0x81AE (1-2-16)",
                  "renderings disagree; this module takes U+0022 QUOTATION MARK"),
        rendering(0x81AF, 0x002D, 0xFF0D, "0x81AF (1-2-17)",
                  "renderings disagree; this module takes U+002D HYPHEN-MINUS"),
        sjis_empty(),
    };
    if (!holds_beyond_bmp) table.push_back(sjis_beyond_bmp());
    return table;
}

// The differences with Python's shift_jis_2004 codec.
std::vector<Difference> sjis_python_differences(bool holds_beyond_bmp) {
    std::vector<Difference> table = {
        sjis_roman(),
        rendering(0x815F, 0xFF3C, 0x005C, "0x815F (1-1-32)",
                  "this module reads it as EUC-JIS-2004's 0xA1C0, U+FF3C; the peer, whose 0x5C "
                  "is U+00A5, puts U+005C here"),
        rendering(0x81B0, 0xFF5E, 0x007E, "0x81B0 (1-2-18)",
                  "this module reads it as EUC-JIS-2004's 0xA2B2, U+FF5E; the peer, whose 0x7E "
                  "is U+203E, puts U+007E here"),
        rendering(0x81AD, 0x0027, 0xFF07, "0x81AD (1-2-15)",
                  "renderings disagree; this module takes U+0027 APOSTROPHE"),
        rendering(0x81AE, 0x0022, 0xFF02, "0x81AE (1-2-16)",
                  "renderings disagree; this module takes U+0022 QUOTATION MARK"),
        rendering(0x81AF, 0x002D, 0xFF0D, "0x81AF (1-2-17)",
                  "renderings disagree; this module takes U+002D HYPHEN-MINUS"),
        rendering(0x81D4, 0xFF5F, 0x2985, "0x81D4 (1-2-54)",
                  "renderings disagree; this module takes U+FF5F FULLWIDTH LEFT WHITE PARENTHESIS"),
        rendering(0x81D5, 0xFF60, 0x2986, "0x81D5 (1-2-55)",
                  "renderings disagree; this module takes U+FF60 FULLWIDTH RIGHT WHITE PARENTHESIS"),
        sjis_empty(),
    };
    if (!holds_beyond_bmp) table.push_back(sjis_beyond_bmp());
    return table;
}

// The two-byte codes (key lead << 8 | trail) on which the member and the peer agree when
// they stand alone, up to U+FFFD above U+FFFF where the member cannot hold it.
const std::map<uint32_t, bool>& sjis_agreeing_codes(const Peer& peer, const Member& member) {
    static std::map<std::pair<const Peer*, const Member*>, std::map<uint32_t, bool>> cache;
    auto& m = cache[{&peer, &member}];
    if (!m.empty()) return m;
    std::vector<Bytes> codes;
    for (unsigned l = 0; l < 256; ++l)
        for (unsigned t = 0; t < 256; ++t)
            if (sjis_lead(l) && sjis_trail(t))
                codes.push_back({static_cast<unsigned char>(l), static_cast<unsigned char>(t)});
    const std::vector<Outcome> theirs =
        peer.decode(*member.encoding, codes, Mode::strict, peer_form(member.form));
    const Difference nonbmp = sjis_beyond_bmp();
    for (size_t i = 0; i < codes.size(); ++i) {
        const Outcome ours = member_decode(member, codes[i], 0);
        m[codes[i][0] << 8 | codes[i][1]] =
            ours == theirs[i] ||
            (!holds_beyond_bmp(member.form) && nonbmp.explains(codes[i], ours, theirs[i]));
    }
    return m;
}

// Walks the stream as the module reads it, skipping one byte after anything illegal; false
// where a code that differs on its own, or 0x5C or 0x7E alone, is met.
bool sjis_comparable(const Bytes& s, const Peer& peer, const Member& member) {
    const auto& agree = sjis_agreeing_codes(peer, member);
    for (size_t i = 0; i < s.size();) {
        const unsigned c = s[i];
        if (c == 0x5C || c == 0x7E) return false;
        if (!sjis_lead(c) || i + 1 == s.size() || !sjis_trail(s[i + 1])) {
            ++i;
        } else {
            if (!agree.at(c << 8 | s[i + 1])) return false;
            i += 2;
        }
    }
    return true;
}

// Whole characters of every kind, the two-byte ones from the codes that agree on their own,
// illegal bytes, and leads cut by whatever item comes next.
Bytes sjis_random_stream(std::mt19937& rng, const Peer& peer, const Member& member) {
    const auto& agree = sjis_agreeing_codes(peer, member);
    auto pick = [&](int lo, int hi) {
        return static_cast<unsigned char>(std::uniform_int_distribution<int>(lo, hi)(rng));
    };
    auto lead = [&] {
        unsigned char b;
        do b = pick(0x81, 0xFC);
        while (!sjis_lead(b));
        return b;
    };
    Bytes s;
    const int items = std::uniform_int_distribution<int>(1, 40)(rng);
    for (int k = 0; k < items; ++k) {
        const int kind = pick(0, 99);
        if (kind < 30) {
            unsigned char b;
            do b = pick(0x00, 0x7F);
            while (b == 0x5C || b == 0x7E);
            s.push_back(b);
        } else if (kind < 40) {
            s.push_back(pick(0xA1, 0xDF));
        } else if (kind < 80) {
            unsigned char b1, b2;
            do b1 = lead(), b2 = pick(0x40, 0xFC);
            while (!sjis_trail(b2) || !agree.at(b1 << 8 | b2));
            s.insert(s.end(), {b1, b2});
        } else if (kind < 88) {
            static const unsigned char illegal[] = {0x80, 0xA0, 0xFD, 0xFE, 0xFF};
            s.push_back(illegal[pick(0, 4)]);
        } else {
            s.push_back(lead());
        }
    }
    return s;
}

// The rows of this suite, one for each encoding of the member table.
struct PeerRows {
    const char* encoding;
    const std::vector<Bytes>& (*every_code)();
    std::vector<Difference> (*clib)(bool holds_beyond_bmp);
    std::vector<Difference> (*python)(bool holds_beyond_bmp);
    Bytes (*random_stream)(std::mt19937& rng, const Peer& peer, const Member& member);
    // Whether a stream reads alike in the member and the peer but for the differences
    // allowed for in streams.
    bool (*comparable)(const Bytes& s, const Peer& peer, const Member& member);
};

const PeerRows kPeerRows[] = {
    {"EUC-JIS-2004", euc_every_code, euc_clib_differences, euc_python_differences,
     euc_random_stream, euc_comparable},
    {"ISO-2022-JP-2004", iso_every_code, iso_clib_differences, iso_python_differences,
     iso_random_stream, iso_comparable},
    {"SHIFT_JIS-2004", sjis_every_code, sjis_clib_differences, sjis_python_differences,
     sjis_random_stream, sjis_comparable},
};

const PeerRows& rows_of(const Encoding& enc) {
    for (const PeerRows& r : kPeerRows)
        if (enc.name == r.encoding) return r;
    throw std::runtime_error("no peer rows for " + enc.name + " in peers_test.cpp");
}

const std::vector<Bytes>& every_code(const Encoding& enc) { return rows_of(enc).every_code(); }

std::vector<Difference> clib_differences(const Member& m) {
    return rows_of(*m.encoding).clib(holds_beyond_bmp(m.form));
}
std::vector<Difference> python_differences(const Member& m) {
    return rows_of(*m.encoding).python(holds_beyond_bmp(m.form));
}
Bytes random_stream(std::mt19937& rng, const Peer& peer, const Member& member) {
    return rows_of(*member.encoding).random_stream(rng, peer, member);
}
bool comparable(const Bytes& s, const Peer& peer, const Member& member) {
    return rows_of(*member.encoding).comparable(s, peer, member);
}

std::vector<Bytes> comparable_streams(const Peer& peer, const Member& member, uint32_t seed,
                                      int count, int* tried) {
    std::mt19937 rng(seed);
    std::vector<Bytes> v;
    *tried = 0;
    while (static_cast<int>(v.size()) < count) {
        ++*tried;
        Bytes s = random_stream(rng, peer, member);
        if (comparable(s, peer, member)) v.push_back(std::move(s));
    }
    return v;
}

Bytes suffix(const Bytes& s, size_t from) { return Bytes(s.begin() + from, s.end()); }

constexpr int kStreams = 3000;

// Behaviour 0 against the peer's strict mode. The peer stops at every C1 byte; the
// expectation takes U+0080-U+009F for it and has the peer go on after it.
void strict_streams(const Peer& peer, const Member& member, uint32_t seed) {
    const Form form = peer_form(member.form);
    const bool wide = holds_beyond_bmp(member.form);
    int tried = 0;
    const std::vector<Bytes> streams = comparable_streams(peer, member, seed, kStreams, &tried);
    struct Pending {
        size_t idx, pos;
        Cps cps;
    };
    std::vector<Outcome> expected(streams.size());
    std::vector<Pending> pending;
    for (size_t i = 0; i < streams.size(); ++i) pending.push_back({i, 0, {}});
    int resumed = 0;
    while (!pending.empty()) {
        std::vector<Bytes> ins;
        for (const Pending& p : pending) ins.push_back(suffix(streams[p.idx], p.pos));
        const std::vector<Outcome> outs = peer.decode(*member.encoding, ins, Mode::strict, form);
        std::vector<Pending> next;
        for (size_t k = 0; k < pending.size(); ++k) {
            Pending p = pending[k];
            const Bytes& s = streams[p.idx];
            for (uint32_t cp : outs[k].cps) p.cps.push_back(cp > 0xFFFF && !wide ? 0xFFFD : cp);
            const size_t at = p.pos + outs[k].at;
            if (outs[k].stop == Stop::none) {
                expected[p.idx] = ok(p.cps, s.size());
            } else if (member.encoding->passes_c1 && is_c1(s[at])) {
                p.cps.push_back(s[at]);
                p.pos = at + 1;
                ++resumed;
                if (p.pos == s.size()) expected[p.idx] = ok(p.cps, s.size());
                else next.push_back(std::move(p));
            } else {
                expected[p.idx] = stopped(p.cps, outs[k].stop, at);
            }
        }
        pending = std::move(next);
    }
    int failures = 0, stops = 0;
    for (size_t i = 0; i < streams.size(); ++i) {
        const Outcome ours = member_decode(member, streams[i], 0);
        if (expected[i].stop != Stop::none) ++stops;
        if ((ours != expected[i] || !ours.well_formed) && ++failures <= 10)
            ADD_FAILURE() << "stream " << hex(streams[i]) << "\nmember " << ours << "\n"
                          << peer.name << " " << expected[i];
    }
    EXPECT_EQ(failures, 0);
    std::printf("%s, %s strict: %zu streams (of %d made), %d end at an illegal or cut "
                "character, %d C1 bytes passed over\n",
                member.name.c_str(), peer.name, streams.size(), tried, stops, resumed);
}

// BHV_ILSEQ_DROP | BHV_NONID_DROP against the peer's skipping mode: both pass over an
// illegal byte and go on at the next one. The members keep C1 controls and the peers skip
// them; the UCS-2 member drops characters above U+FFFF that the peers keep. Those are taken
// out before comparing.
void skipping_streams(const Peer& peer, const Member& member, uint32_t seed) {
    const bool wide = holds_beyond_bmp(member.form);
    int tried = 0;
    const std::vector<Bytes> streams = comparable_streams(peer, member, seed, kStreams, &tried);
    const std::vector<Outcome> theirs_all =
        peer.decode(*member.encoding, streams, Mode::skipping, peer_form(member.form));
    int failures = 0, cut = 0;
    for (size_t i = 0; i < streams.size(); ++i) {
        Outcome ours = member_decode(member, streams[i], BHV_ILSEQ_DROP | BHV_NONID_DROP);
        Outcome theirs = theirs_all[i];
        if (!ours.well_formed && ++failures <= 10)
            ADD_FAILURE() << "stream " << hex(streams[i]) << "\nmember " << ours;
        Cps kept;
        for (uint32_t cp : ours.cps)
            if (!is_c1(cp)) kept.push_back(cp);
        ours.cps = kept;
        kept.clear();
        for (uint32_t cp : theirs.cps)
            if (cp <= 0xFFFF || wide) kept.push_back(cp);
        theirs.cps = kept;
        if (ours.stop == Stop::incomplete) ++cut;
        // Python's "ignore" also drops a character cut off by the end, where the module
        // and the C library stop before it.
        if (peer.python && ours.stop == Stop::incomplete && theirs.stop == Stop::none)
            theirs = stopped(theirs.cps, Stop::incomplete, ours.at);
        if (ours != theirs && ++failures <= 10)
            ADD_FAILURE() << "stream " << hex(streams[i]) << "\nmember " << ours << "\n"
                          << peer.name << " " << theirs;
    }
    EXPECT_EQ(failures, 0);
    std::printf("%s, %s skipping: %zu streams (of %d made), %d end in a cut character\n",
                member.name.c_str(), peer.name, streams.size(), tried, cut);
}

using RandomStreams = PeerTest;

TEST_P(RandomStreams, StrictAgainstTheCLibrary) { strict_streams(clib, m(), 0x5EED0001); }
TEST_P(RandomStreams, StrictAgainstPython) { strict_streams(python, m(), 0x5EED0002); }
TEST_P(RandomStreams, SkippingAgainstTheCLibrary) { skipping_streams(clib, m(), 0x5EED0003); }
TEST_P(RandomStreams, SkippingAgainstPython) { skipping_streams(python, m(), 0x5EED0004); }

std::string member_param(const testing::TestParamInfo<std::string>& info) {
    return mzk_members::param_name(info.param);
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(EveryMember, EveryCode, testing::ValuesIn(mzk_members::decoder_names()),
                         member_param);
INSTANTIATE_TEST_SUITE_P(EveryMember, RandomStreams,
                         testing::ValuesIn(mzk_members::decoder_names()), member_param);
