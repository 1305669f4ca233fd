/*
 * Checks the tables of two 94 by 94 planes against one another, fixed values, the C library's
 * iconv and a mapping file. A plane entry is a BMP value or a marker: 0xFFFD for unmapped, 0xFFFF
 * for a pair of code points, a high surrogate for a code point above U+FFFF. module_value follows
 * a marker through the lookup functions, so tests built on it compare whole code points, while
 * others read the raw entries and the records beside them. The tests only read the tables and
 * share no state, so their order does not matter.
 */
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include "conv.h"
#include "x0213_tables.h"

using namespace mzk_test;

namespace {

bool is_hs(uint16_t v) { return v >= 0xD800 && v <= 0xDBFF; }

// Each entry falls under exactly one of these, so the four counts of a plane add up to 8836.
struct Counts {
    int bmp = 0, pairs = 0, nonbmp = 0, unmapped = 0;
};

Counts count(const uint16_t* table) {
    Counts c;
    // 8836 is 94 times 94, one entry for each pair of bytes from 0xA1 to 0xFE.
    for (int i = 0; i < 8836; ++i) {
        uint16_t v = table[i];
        if (v == 0xFFFD) ++c.unmapped;
        else if (v == 0xFFFF) ++c.pairs;
        else if (is_hs(v)) ++c.nonbmp;
        else ++c.bmp;
    }
    return c;
}

// Both bytes must lie in 0xA1 to 0xFE. A1 A1 gives 0, A4 F7 gives 3 * 94 + 86 = 368, and FE FE
// gives 8835, the last entry.
int index_of(int b1, int b2) { return (b1 - 0xA1) * 94 + (b2 - 0xA1); }

// The value(s) of one plane code as this module's tables give them.
std::vector<uint32_t> module_value(int plane, int b1, int b2) {
    const uint16_t v = (plane == 1 ? _mzk_x0213_plane1
                                   : _mzk_x0213_plane2)[index_of(b1, b2)];
    // Plane 2 keys have the top bit of the second byte cleared, so both planes can share one
    // record table without a clash: A1 A1 is key 0xA1A1 in plane 1 and 0xA121 in plane 2.
    const uint32_t key = plane == 1 ? ((b1 << 8) | b2) : ((b1 << 8) | (b2 & 0x7F));
    // An empty result stands for unmapped, which keeps it apart from every real value.
    if (v == 0xFFFD) return {};
    if (plane == 1 && v == 0xFFFF) {
        uint32_t second = 0;
        uint32_t first = _mzk_lookup_x0213_compose(key, &second);
        return {first, second};
    }
    // The surrogate holds only the upper bits of the code point, so the key is needed to find the
    // full value.
    if (is_hs(v)) return {_mzk_lookup_x0213_nonbmp(key, v)};
    return {v};
}

}  // namespace

TEST(Tables, CountsOfBothPlanes) {
    Counts p1 = count(_mzk_x0213_plane1);
    EXPECT_EQ(p1.bmp, 8746);
    EXPECT_EQ(p1.pairs, 25);
    EXPECT_EQ(p1.nonbmp, 26);
    EXPECT_EQ(p1.unmapped, 39);
    Counts p2 = count(_mzk_x0213_plane2);
    EXPECT_EQ(p2.bmp, 2159);
    EXPECT_EQ(p2.pairs, 0);
    // Together with the 26 of plane 1 this makes the 303 records that the Invariants test expects
    // in the shared table.
    EXPECT_EQ(p2.nonbmp, 277);
    EXPECT_EQ(p2.unmapped, 6400);
}

TEST(Tables, Invariants) {
    // 1: every pair entry has exactly one compose record, and no record is spare.
    std::set<uint16_t> pair_keys, compose_keys;
    for (int b1 = 0xA1; b1 <= 0xFE; ++b1)
        for (int b2 = 0xA1; b2 <= 0xFE; ++b2)
            if (_mzk_x0213_plane1[index_of(b1, b2)] == 0xFFFF)
                pair_keys.insert(static_cast<uint16_t>((b1 << 8) | b2));
    int n = 0;
    // A record with key 0 ends the table. n is declared outside the loop because the number of
    // records is checked afterwards.
    for (const compose_entry* e = _mzk_x0213_compose_tbl; e->key; ++e, ++n) {
        EXPECT_TRUE(compose_keys.insert(e->key).second) << "key twice " << e->key;
        EXPECT_NE(e->first, 0xFFFDu);
        EXPECT_NE(e->second, 0xFFFDu);
        EXPECT_LE(e->first, 0xFFFFu);
        EXPECT_LE(e->second, 0xFFFFu);
        if (n > 0) EXPECT_LT(_mzk_x0213_compose_tbl[n - 1].key, e->key);  // 5: ascending keys
    }
    EXPECT_EQ(n, 25);
    // Equal sets, together with the check above that no key comes twice, give one record for each
    // pair entry and none left over.
    EXPECT_EQ(pair_keys, compose_keys);

    // 2 and 3: every surrogate entry has exactly one record with that surrogate.
    std::map<uint16_t, uint16_t> hs_by_key;
    for (int plane = 1; plane <= 2; ++plane)
        for (int b1 = 0xA1; b1 <= 0xFE; ++b1)
            for (int b2 = 0xA1; b2 <= 0xFE; ++b2) {
                uint16_t v = (plane == 1 ? _mzk_x0213_plane1
                                         : _mzk_x0213_plane2)[index_of(b1, b2)];
                if (is_hs(v))
                    hs_by_key[static_cast<uint16_t>(plane == 1 ? (b1 << 8) | b2
                                                               : (b1 << 8) | (b2 & 0x7F))] = v;
            }
    std::set<uint16_t> seen, surrogates;
    n = 0;
    for (const nonbmp_entry* e = _mzk_x0213_nonbmp_tbl; e->key; ++e, ++n) {
        EXPECT_TRUE(seen.insert(e->key).second);
        // This must stop the test before the next line, since operator[] on a missing key would
        // insert an entry and upset the size comparison after the loop.
        ASSERT_TRUE(hs_by_key.count(e->key)) << std::hex << e->key;
        EXPECT_EQ(hs_by_key[e->key], e->high_surrogate);
        // For 0x2000B, subtracting 0x10000 leaves 0x1000B, and its upper bits are 0x40, which
        // gives 0xD840.
        EXPECT_EQ(e->high_surrogate, 0xD800 + ((e->code_point - 0x10000) >> 10));
        EXPECT_GE(e->code_point, 0x20000u);
        surrogates.insert(e->high_surrogate);
        // This table is ordered by code point, unlike the compose table, which is ordered by key.
        if (n > 0) EXPECT_LT(_mzk_x0213_nonbmp_tbl[n - 1].code_point, e->code_point);  // 4
    }
    EXPECT_EQ(n, 303);
    EXPECT_EQ(seen.size(), hs_by_key.size());
    // 0xD840 to 0xD869 is exactly 42 values, so every surrogate between the two ends occurs at
    // least once.
    EXPECT_EQ(surrogates.size(), 42u);
    EXPECT_EQ(*surrogates.begin(), 0xD840);
    EXPECT_EQ(*surrogates.rbegin(), 0xD869);

    // No BMP value twice, none 0 or a low surrogate; only three below U+0080.
    std::set<uint16_t> values;
    int below_80 = 0;
    for (const uint16_t* t : {_mzk_x0213_plane1, _mzk_x0213_plane2})
        for (int i = 0; i < 8836; ++i) {
            uint16_t v = t[i];
            EXPECT_NE(v, 0);
            EXPECT_FALSE(v >= 0xDC00 && v <= 0xDFFF);
            if (v == 0xFFFD || v == 0xFFFF || is_hs(v)) continue;
            EXPECT_TRUE(values.insert(v).second) << std::hex << v;
            below_80 += v < 0x80;
        }
    EXPECT_EQ(below_80, 3);
}

TEST(Tables, CodeSetZeroAndTwoAreFormulas) {
    // Code set 0 has no table: each byte decodes as its own value.
    for (int i = 0; i < 128; ++i)
        EXPECT_EQ(convert(bytes({i})).out, bytes({0, i}));
    // The 63 entries run without a gap from U+FF61 to U+FF9F.
    for (int i = 0; i < 63; ++i) EXPECT_EQ(_mzk_tbl_jisx0201kana_to_ucs2[i], 0xFF61 + i);
}

TEST(Tables, NamedRows) {
    struct Row {
        int plane, b1, b2;
        // 0 is free to mean unmapped because the Invariants test shows that no plane entry is 0.
        uint32_t value;  // 0: unmapped
    };
    const Row rows[] = {
        {1, 0xA1, 0xA1, 0x3000}, {1, 0xFE, 0xFE, 0x7E6B}, {2, 0xA1, 0xA2, 0x4E02},
        {2, 0xA1, 0xA1, 0x20089},
        // renderings where renderings of the standard disagree
        {1, 0xA1, 0xBD, 0x2015}, {1, 0xA2, 0xAF, 0x0027}, {1, 0xA2, 0xB0, 0x0022},
        {1, 0xA2, 0xB1, 0x002D}, {1, 0xA2, 0xD6, 0xFF5F}, {1, 0xA2, 0xD7, 0xFF60},
        {1, 0xA1, 0xB1, 0xFFE3}, {1, 0xA1, 0xC0, 0xFF3C}, {1, 0xA1, 0xC1, 0x301C},
        {1, 0xA1, 0xC2, 0x2016}, {1, 0xA1, 0xDD, 0x2212}, {1, 0xA1, 0xEF, 0xFFE5},
        {1, 0xA1, 0xF1, 0x00A2}, {1, 0xA1, 0xF2, 0x00A3}, {1, 0xA2, 0xCC, 0x00AC},
        {1, 0xA9, 0xA1, 0x20AC},
        // the standard's values where a mistyped code point must not be used
        {1, 0xF7, 0xE8, 0x729B}, {2, 0xA5, 0xEF, 0x5AEE}, {2, 0xEF, 0xEC, 0x7106},
        {2, 0xF2, 0xE3, 0x795B}, {2, 0xF3, 0xDD, 0x25C4B}, {2, 0xF5, 0xB2, 0x80A4},
        {2, 0xFD, 0xBB, 0x9B1C},
        // the 2004 additions
        {1, 0xAE, 0xA1, 0x4FF1}, {1, 0xAF, 0xFE, 0x525D}, {1, 0xCF, 0xD4, 0x20B9F},
        {1, 0xCF, 0xFE, 0x541E}, {1, 0xF4, 0xA7, 0x5653}, {1, 0xFE, 0xFA, 0x59F8},
        {1, 0xFE, 0xFB, 0x5C5B}, {1, 0xFE, 0xFC, 0x5E77}, {1, 0xFE, 0xFD, 0x7626},
        // edges of what is mapped
        {1, 0xA4, 0xFC, 0}, {1, 0xAD, 0xFC, 0}, {1, 0xAD, 0xF3, 0x222E},
        {2, 0xFE, 0xF6, 0x2A6B2}, {2, 0xFE, 0xF7, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "plane " << r.plane << " " << std::hex << r.b1 << " "
                                        << r.b2);
        std::vector<uint32_t> v = module_value(r.plane, r.b1, r.b2);
        if (r.value == 0)
            EXPECT_TRUE(v.empty());
        else
            EXPECT_EQ(v, std::vector<uint32_t>{r.value});
    }
    // 0xA2 is row 2, which plane 2 leaves wholly unmapped.
    for (int b2 = 0xA1; b2 <= 0xFE; ++b2) EXPECT_TRUE(module_value(2, 0xA2, b2).empty());
}

TEST(Tables, PlaneTwoRowsInUse) {
    const std::set<int> rows = {1, 3, 4, 5, 8, 12, 13, 14, 15};
    int mapped = 0;
    for (int row = 1; row <= 94; ++row)
        for (int cell = 1; cell <= 94; ++cell) {
            // Nine low rows and the 17 from 78 to 94 make 26 rows, or 2444 cells. Row 94 ends at
            // cell 86, which takes away 8 and leaves the 2436 checked below.
            bool in_use = (rows.count(row) || row >= 78) && !(row == 94 && cell >= 87);
            bool is_mapped = !module_value(2, row + 0xA0, cell + 0xA0).empty();
            EXPECT_EQ(is_mapped, in_use) << row << "-" << cell;
            mapped += is_mapped;
        }
    EXPECT_EQ(mapped, 2436);
}

TEST(Lookups, Compose) {
    uint32_t second = 0;
    EXPECT_EQ(_mzk_lookup_x0213_compose(0xA4F7, &second), 0x304Bu);
    EXPECT_EQ(second, 0x309Au);
    EXPECT_EQ(_mzk_lookup_x0213_compose(0xABE5, &second), 0x02E9u);
    EXPECT_EQ(second, 0x02E5u);
    // 0xABE5 and 0xABE6 hold the same two code points in opposite order, so swapping the returned
    // value and second would turn one into the other.
    EXPECT_EQ(_mzk_lookup_x0213_compose(0xABE6, &second), 0x02E5u);
    EXPECT_EQ(second, 0x02E9u);
    // Bits above the low 16 of the key are ignored, so this finds 0xA4F7.
    EXPECT_EQ(_mzk_lookup_x0213_compose(0x1A4F7, &second), 0x304Bu);
    // A miss returns 0 and leaves second untouched. Key 0 has to miss as well, although the record
    // that ends the table carries it.
    for (uint32_t miss : {0xA4FCu, 0u}) {
        second = 0x12345;
        EXPECT_EQ(_mzk_lookup_x0213_compose(miss, &second), 0u);
        EXPECT_EQ(second, 0x12345u);
    }
}

TEST(Lookups, NonBmp) {
    EXPECT_EQ(_mzk_lookup_x0213_nonbmp(0xAEA2, 0xD840), 0x2000Bu);
    EXPECT_EQ(_mzk_lookup_x0213_nonbmp(0xA121, 0xD840), 0x20089u);
    // 0xFE76 is the plane 2 code FE F6 with the top bit of its second byte cleared.
    EXPECT_EQ(_mzk_lookup_x0213_nonbmp(0xFE76, 0xD869), 0x2A6B2u);
    EXPECT_EQ(_mzk_lookup_x0213_nonbmp(0xF35D, 0xD857), 0x25C4Bu);
    EXPECT_EQ(_mzk_lookup_x0213_nonbmp(0x1AEA2, 0xD840), 0x2000Bu);
    // The key exists, but its record has surrogate 0xD840. Key and surrogate must both match, or
    // the result is 0.
    EXPECT_EQ(_mzk_lookup_x0213_nonbmp(0xAEA2, 0xD841), 0u);
    // 0xD83F and 0xDBFF lie outside the range 0xD840 to 0xD869 that the records use, and must miss
    // too.
    EXPECT_EQ(_mzk_lookup_x0213_nonbmp(0xAEA2, 0xD83F), 0u);
    EXPECT_EQ(_mzk_lookup_x0213_nonbmp(0xAEA2, 0xDBFF), 0u);
    EXPECT_EQ(_mzk_lookup_x0213_nonbmp(0, 0xD840), 0u);
    EXPECT_EQ(_mzk_lookup_x0213_nonbmp(0x1234, 0xD869), 0u);
}

// Every code of both planes against the C library's own converter.
TEST(Tables, AgreeWithTheCLibraryConverter) {
    iconv_t peer = iconv_open("UCS-4BE", "EUC-JISX0213");
    ASSERT_NE(peer, reinterpret_cast<iconv_t>(-1));
    // Each code where the two differ, with why. The value is the peer's.
    const std::map<uint32_t, std::pair<std::vector<uint32_t>, const char*>> expected = {
        {0xA1BD, {{0x2014}, "renderings disagree: this module takes U+2015 HORIZONTAL BAR"}},
        {0xA2AF, {{0xFF07}, "renderings disagree: this module takes U+0027 APOSTROPHE"}},
        {0xA2B0, {{0xFF02}, "renderings disagree: this module takes U+0022 QUOTATION MARK"}},
        {0xA2B1, {{0xFF0D}, "renderings disagree: this module takes U+002D HYPHEN-MINUS"}},
    };
    int compared = 0, differing = 0;
    for (int plane = 1; plane <= 2; ++plane)
        for (int b1 = 0xA1; b1 <= 0xFE; ++b1)
            for (int b2 = 0xA1; b2 <= 0xFE; ++b2) {
                unsigned char code[3] = {0x8F, static_cast<unsigned char>(b1),
                                         static_cast<unsigned char>(b2)};
                // Plane 1 codes have no 0x8F prefix, so the pointer skips it and the length drops
                // from 3 to 2.
                char* ip = reinterpret_cast<char*>(plane == 1 ? code + 1 : code);
                size_t il = plane == 1 ? 2 : 3;
                unsigned char out[16];
                char* op = reinterpret_cast<char*>(out);
                size_t ol = sizeof out;
                std::vector<uint32_t> theirs;
                size_t r = iconv(peer, &ip, &il, &op, &ol);
                // The converter may hold back a character that could still combine with the next
                // one. The second call, with null input, writes it out; without it such codes
                // would seem unmapped. If either call fails, theirs stays empty, which matches an
                // unmapped code.
                if (r != static_cast<size_t>(-1) &&
                    iconv(peer, nullptr, nullptr, &op, &ol) != static_cast<size_t>(-1)) {
                    for (unsigned char* p = out; p < reinterpret_cast<unsigned char*>(op); p += 4)
                        theirs.push_back((p[0] << 24) | (p[1] << 16) | (p[2] << 8) | p[3]);
                }
                // Returns the converter to its initial state, so nothing left from this code can
                // affect the next.
                iconv(peer, nullptr, nullptr, nullptr, nullptr);
                const uint32_t name = plane == 1 ? (b1 << 8) | b2 : 0x8F0000 | (b1 << 8) | b2;
                std::vector<uint32_t> ours = module_value(plane, b1, b2);
                ++compared;
                auto it = expected.find(name);
                if (it != expected.end()) {
                    ++differing;
                    EXPECT_EQ(theirs, it->second.first) << std::hex << name;
                    // A listed code must still differ, so an entry that no longer applies fails
                    // the test instead of lingering in the list.
                    EXPECT_NE(ours, theirs) << std::hex << name;
                } else {
                    EXPECT_EQ(ours, theirs) << std::hex << name << " ours " << (ours.empty() ? 0 : ours[0])
                                            << " theirs " << (theirs.empty() ? 0 : theirs[0]);
                }
            }
    iconv_close(peer);
    EXPECT_EQ(compared, 2 * 8836);
    std::printf("compared %d codes with the C library's converter, %d expected differences\n",
                compared, differing);
}

// What stands beside the marker entries, against the mapping file, every code of both
// planes: the low surrogate of each code point above U+FFFF (its entry the high one), the
// compose record of each pair; the rows without markers share the row slot of zeros.
TEST(Tables, BesideTheMarkersAsTheMappingFile) {
    FILE* f = std::fopen(MZK_MAPPING, "r");
    ASSERT_NE(f, nullptr) << MZK_MAPPING;
    std::map<uint32_t, std::vector<uint32_t>> mapping;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        if (line[0] == '#' || line[0] == '\n') continue;
        unsigned code = 0;
        char value[64];
        ASSERT_EQ(std::sscanf(line, "%x %63s", &code, value), 2) << line;
        std::vector<uint32_t> cps;
        // Values are hexadecimal numbers joined by plus signs. In U+304B+309A the first strtoul
        // stops at the second plus, which is skipped, and the next reads 309A up to the end.
        for (char* p = value + 2; *p;) {  // past "U+"
            char* e = nullptr;
            cps.push_back(static_cast<uint32_t>(std::strtoul(p, &e, 16)));
            p = *e == '+' ? e + 1 : e;
        }
        mapping[code] = cps;
    }
    std::fclose(f);
    // 8797 mapped codes in plane 1 and 2436 in plane 2 make 11233.
    ASSERT_EQ(mapping.size(), 11233u);
    for (int i = 0; i < 94; ++i) EXPECT_EQ(_mzk_x0213_extra[i], 0);
    int pairs = 0, beyond = 0;
    for (int plane = 1; plane <= 2; ++plane)
        for (int b1 = 0xA1; b1 <= 0xFE; ++b1) {
            // Plane 2 rows follow the 94 of plane 1, so row 0xA1 of plane 2 is at index 94. The
            // slot then selects a block of 94 cells in _mzk_x0213_extra.
            const unsigned slot = _mzk_x0213_extra_row[(plane - 1) * 94 + b1 - 0xA1];
            ASSERT_LT(slot, _mzk_x0213_extra_rows);
            bool marked = false;
            for (int b2 = 0xA1; b2 <= 0xFE; ++b2) {
                SCOPED_TRACE(testing::Message() << "plane " << plane << " " << std::hex << b1
                                                << " " << b2);
                const uint16_t v = (plane == 1 ? _mzk_x0213_plane1
                                               : _mzk_x0213_plane2)[index_of(b1, b2)];
                const uint16_t x = _mzk_x0213_extra[slot * 94 + b2 - 0xA1];
                const uint32_t code = (plane == 2 ? 0x8F0000u : 0u) | (b1 << 8) | b2;
                const auto m = mapping.find(code);
                if (v == 0xFFFF) {
                    ASSERT_NE(m, mapping.end());
                    // x is an index into the compose table here, so its bound has to be asserted
                    // before the record is read.
                    ASSERT_LT(x, 25);
                    const compose_entry& e = _mzk_x0213_compose_tbl[x];
                    EXPECT_EQ(e.key, (b1 << 8) | b2);
                    // The outer parentheses keep the macro from splitting its arguments at the
                    // comma inside the braces.
                    EXPECT_EQ((std::vector<uint32_t>{e.first, e.second}), m->second);
                    ++pairs, marked = true;
                } else if (is_hs(v)) {
                    ASSERT_NE(m, mapping.end());
                    ASSERT_TRUE(x >= 0xDC00 && x <= 0xDFFF) << x;
                    // With v 0xD857 and x 0xDC4B this is 0x10000 + 0x15C00 + 0x4B = 0x25C4B.
                    EXPECT_EQ(0x10000u + ((v - 0xD800u) << 10) + (x - 0xDC00u), m->second.at(0));
                    ++beyond, marked = true;
                } else {
                    EXPECT_EQ(x, 0);  // nothing beside a value or an unmapped code
                }
            }
            if (!marked) EXPECT_EQ(slot, 0u);
        }
    EXPECT_EQ(pairs, 25);
    EXPECT_EQ(beyond, 303);
}
