// The encodings of the family as the suites test them: one row of traits each (encodings()
// at the end), and the character set's positions that their generators draw from.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>

#include "member_support.h"

namespace mzk_members {

const Positions& positions() {
    static const Positions all = [] {
        std::map<uint32_t, Cps> mapping;
        FILE* f = std::fopen(MZK_MAPPING, "r");
        if (!f) throw std::runtime_error("cannot read " MZK_MAPPING);
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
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
        std::fclose(f);
        // The mapping file names a position by its EUC-JIS-2004 code.
        Positions k;
        for (unsigned plane = 1; plane <= 2; ++plane)
            for (unsigned row = 1; row <= 94; ++row)
                for (unsigned cell = 1; cell <= 94; ++cell) {
                    const uint32_t code =
                        (plane == 2 ? 0x8F0000u : 0u) | (row + 0xA0) << 8 | (cell + 0xA0);
                    Position p{{plane == 1 ? Code::plane1 : Code::plane2,
                                static_cast<unsigned char>(row), static_cast<unsigned char>(cell)},
                               {}};
                    const auto m = mapping.find(code);
                    p.cps = m == mapping.end() ? Cps{0xFFFD} : m->second;
                    (m == mapping.end()      ? k.unmapped
                     : p.cps.size() == 2     ? k.pairs
                     : p.cps[0] > 0xFFFF     ? k.beyond
                     : plane == 1            ? k.plane1
                                             : k.plane2)
                        .push_back(p);
                }
        return k;
    }();
    return all;
}

namespace {

unsigned char u(int b) { return static_cast<unsigned char>(b); }

struct Picker {
    std::mt19937& rng;
    int operator()(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    template <class T>
    const T& from(const std::vector<T>& v) {
        return v[static_cast<size_t>((*this)(0, static_cast<int>(v.size()) - 1))];
    }
};

const char* const kHexTexts[] = {"IL--41", "NI--8F", "IL--A0", "NI--E3", "NI--4",
                                 "IL--4a", "IL-41",  "NI--ZZ", "IL--",   "N"};

void append(Bytes& b, const char* s) {
    for (; *s; ++s) b.push_back(u(*s));
}

// ---------------------------------------------------------------------------------------
// EUC-JIS-2004: code sets 0 (ASCII and C1 controls), 1 (two bytes 0xA1-0xFE), 2 (0x8E and
// half-width katakana) and 3 (0x8F and two bytes of plane 2).

Bytes euc_bytes(const Code& c) {
    switch (c.kind) {
        case Code::ascii:
        case Code::c1: return {c.a};
        case Code::kana: return {0x8E, u(0xA1 + c.a)};
        case Code::plane1: return {u(0xA0 + c.a), u(0xA0 + c.b)};
        case Code::plane2: return {0x8F, u(0xA0 + c.a), u(0xA0 + c.b)};
    }
    return {};
}

Bytes euc_mixed(std::mt19937& rng, size_t tokens) {
    Picker pick{rng};
    const Positions& k = positions();
    auto plain = [&]() -> const Position& {
        // Both planes' characters of the BMP, drawn as one list.
        const int i = pick(0, static_cast<int>(k.plane1.size() + k.plane2.size()) - 1);
        return static_cast<size_t>(i) < k.plane1.size() ? k.plane1[static_cast<size_t>(i)]
                                                        : k.plane2[i - k.plane1.size()];
    };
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
            case 3: tok = euc_bytes(plain().code); break;
            case 4: tok = euc_bytes(pick.from(k.pairs).code); break;
            case 5:
            case 6: tok = euc_bytes(pick.from(k.beyond).code); break;
            case 7: tok = euc_bytes(pick.from(k.unmapped).code); break;
            case 8: tok = {u(pick(0, 1) ? pick(0x80, 0x8D) : pick(0x90, 0x9F))}; break;
            case 9: tok = {u(pick(0, 1) ? 0xA0 : 0xFF)}; break;
            case 10: tok = {u(pick(0, 1) ? 0x8E : pick(0xA1, 0xFE)), u(pick(0x30, 0x7F))}; break;
            case 11: tok = {0x8F, u(pick(0xA1, 0xFE)), u(pick(0x40, 0x7F))}; break;
            case 12:
            case 13: append(tok, kHexTexts[pick(0, 9)]); break;
            case 14: tok = {u(pick(0, 2) == 0 ? 0x8F : pick(0, 1) ? 0x8E : 0xB0)}; break;
            case 15: tok = {0x8F, u(pick(0xA1, 0xFE))}; break;  // cut by the next token
        }
        in.insert(in.end(), tok.begin(), tok.end());
    }
    return in;
}

Bytes euc_runs(std::mt19937& rng, bool clean) {
    Picker pick{rng};
    Bytes in;
    const size_t size = static_cast<size_t>(pick(60, 300));
    while (in.size() < size) {
        const int kind = pick(0, clean ? 10 : 15);
        if (kind <= 3) {  // ASCII, up to a few blocks long
            for (int n = pick(1, kind == 0 ? 140 : 12); n > 0; --n)
                in.push_back(u(pick(0x20, 0x7E)));
        } else if (kind <= 6) {  // kanji (rows 0xB0-0xF4, mostly plain)
            for (int n = pick(1, 40); n > 0; --n)
                in.insert(in.end(), {u(pick(0xB0, 0xF4)), u(pick(0xA1, 0xFE))});
        } else if (kind <= 8) {  // kana, pairs and unmapped codes at the end of rows 4 and 5
            for (int n = pick(1, 40); n > 0; --n)
                in.insert(in.end(), {u(pick(0xA4, 0xA5)),
                                     u(pick(0, 9) ? pick(0xA1, 0xF6) : pick(0xF7, 0xFE))});
        } else if (kind == 9) {  // anywhere in plane 1: symbols, Greek and Cyrillic (two
                                 // bytes of UTF-8), markers, 0xFEFE
            for (int n = pick(1, 8); n > 0; --n)
                in.insert(in.end(), {u(pick(0, 3) ? pick(0xA1, 0xAF) : 0xFE), u(pick(0xA1, 0xFE))});
        } else if (kind == 10) {  // code sets 2 and 3
            if (pick(0, 1))
                in.insert(in.end(), {0x8E, u(pick(0xA1, clean ? 0xDF : 0xE0))});
            else
                in.insert(in.end(), {0x8F, u(pick(0xA1, 0xFE)), u(pick(0xA1, 0xFE))});
        } else if (kind == 11) {  // C1 controls, 0xA0, 0xFF, NUL, DEL
            const unsigned char b[] = {0x80, 0x9F, 0xA0, 0xFF, 0x00, 0x7F, 0x8E, 0x8F};
            in.push_back(b[pick(0, 7)]);
        } else if (kind == 12) {  // a lead and a bad next byte
            in.insert(in.end(),
                      {u(pick(0xA1, 0xFE)), u(pick(0, 1) ? pick(0x20, 0x7E) : pick(0x80, 0xA0))});
        } else if (kind == 13) {  // hex texts and near misses
            const char* t[] = {"IL--41", "NI--A4", "IL--8e", "NI--", "IL-"};
            append(in, t[pick(0, 4)]);
        } else {  // a lone lead byte, cut by what follows
            in.push_back(u(pick(0xA1, 0xFE)));
        }
    }
    return in;
}

// A text in a framing without a state: each character's bytes after the last one's.
template <Bytes (*bytes_of)(const Code&)>
Bytes stateless_frame(const std::vector<Code>& text, std::vector<size_t>& begins,
                      std::vector<size_t>& ends) {
    Bytes in;
    for (const Code& c : text) {
        begins.push_back(in.size());
        const Bytes b = bytes_of(c);
        in.insert(in.end(), b.begin(), b.end());
        ends.push_back(in.size());
    }
    return in;
}

bool euc_has_code(const Code&) { return true; }

bool euc_trail(unsigned b) { return b >= 0xA1 && b <= 0xFE; }

// An illegal lead, or a lead whose next byte (or 0x8F's third byte) is out of range.
bool euc_illegal_at(const Bytes& in, size_t p) {
    const size_t n = in.size();
    const unsigned c = in[p];
    if (c == 0xA0 || c == 0xFF) return true;
    if (p + 1 >= n) return false;
    const unsigned c2 = in[p + 1];
    if (c == 0x8E) return c2 < 0xA1 || c2 > 0xDF;
    if (c >= 0xA1 && c <= 0xFE) return !euc_trail(c2);
    if (c == 0x8F) return !euc_trail(c2) || (p + 2 < n && !euc_trail(in[p + 2]));
    return false;
}

bool euc_cut_at(const Bytes& in, size_t p) {
    const size_t n = in.size();
    const unsigned c = in[p];
    const bool lead = c == 0x8E || c == 0x8F || (c >= 0xA1 && c <= 0xFE);
    return (lead && n - p == 1) || (c == 0x8F && n - p == 2 && euc_trail(in[p + 1]));
}

// ---------------------------------------------------------------------------------------
// ISO-2022-JP-2004: 7-bit bytes, the set in force chosen by designations; controls, space
// and delete are themselves in every set.

enum class IsoSet { ascii, roman, katakana, jisx0208, plane1, plane2 };

struct IsoDesignation {
    const char* bytes;
    IsoSet set;
};
const IsoDesignation kIsoDesignations[] = {
    {"\x1b(B", IsoSet::ascii},    {"\x1b(J", IsoSet::roman},     {"\x1b(I", IsoSet::katakana},
    {"\x1b$B", IsoSet::jisx0208}, {"\x1b$@", IsoSet::jisx0208},  {"\x1b$(B", IsoSet::jisx0208},
    {"\x1b&@\x1b$B", IsoSet::jisx0208}, {"\x1b$(Q", IsoSet::plane1}, {"\x1b$(O", IsoSet::plane1},
    {"\x1b$(P", IsoSet::plane2},
};

Bytes iso_pair(const Code& c) { return {u(0x20 + c.a), u(0x20 + c.b)}; }

Bytes iso_mixed(std::mt19937& rng, size_t tokens) {
    Picker pick{rng};
    const Positions& k = positions();
    IsoSet set = IsoSet::ascii;
    Bytes in;
    for (size_t t = 0; t < tokens; ++t) {
        const int kind = pick(0, 15);
        if (kind <= 2) {  // a designation
            const IsoDesignation& d = kIsoDesignations[pick(0, 9)];
            append(in, d.bytes);
            set = d.set;
        } else if (kind <= 7) {  // characters of the set in force
            const int n = pick(0, 3) == 0 ? pick(8, 40) : pick(1, 4);
            for (int i = 0; i < n; ++i) {
                if (set == IsoSet::ascii || set == IsoSet::roman) {
                    in.push_back(u(pick(0x20, 0x7E)));
                } else if (set == IsoSet::katakana) {
                    in.push_back(u(pick(0, 15) ? pick(0x21, 0x5F) : pick(0x60, 0x7E)));
                } else {
                    const int which = pick(0, 9);
                    const Position& p = which < 6              ? pick.from(set == IsoSet::plane2
                                                                               ? k.plane2
                                                                               : k.plane1)
                                        : which == 6           ? pick.from(k.pairs)
                                        : which <= 8           ? pick.from(k.beyond)
                                                               : pick.from(k.unmapped);
                    const Bytes b = iso_pair(p.code);
                    in.insert(in.end(), b.begin(), b.end());
                }
            }
        } else if (kind == 8) {  // bytes with the eighth bit set
            in.push_back(u(pick(0, 1) ? pick(0x80, 0x9F) : pick(0xA0, 0xFF)));
        } else if (kind == 9) {  // an escape that designates nothing, or one cut by the next token
            const char* bad[] = {"\x1b", "\x1b$", "\x1b$(", "\x1b(Z", "\x1b$Z", "\x1b$(Z",
                                 "\x1b&@", "\x1b&@\x1b(B"};
            append(in, bad[pick(0, 7)]);
        } else if (kind <= 11) {  // hex texts and near misses
            append(in, kHexTexts[pick(0, 9)]);
        } else if (kind == 12) {  // controls, which are themselves in every set
            const unsigned char b[] = {0x0A, 0x0D, 0x09, 0x20, 0x7F, 0x00, 0x0E, 0x0F};
            in.push_back(b[pick(0, 7)]);
        } else if (kind == 13) {  // a first byte and a bad second one
            in.insert(in.end(), {u(pick(0x21, 0x7E)), u(pick(0, 1) ? pick(0, 0x20) : 0x7F)});
        } else {  // a lone byte, cut by what follows where the set has two-byte codes
            in.push_back(u(pick(0x21, 0x7E)));
        }
    }
    return in;
}

Bytes iso_runs(std::mt19937& rng, bool clean) {
    Picker pick{rng};
    Bytes in;
    const size_t size = static_cast<size_t>(pick(60, 300));
    while (in.size() < size) {
        const int kind = pick(0, clean ? 9 : 14);
        if (kind <= 2) {  // ASCII, up to a few blocks long
            append(in, pick(0, 3) ? "\x1b(B" : "\x1b(J");
            for (int n = pick(1, kind == 0 ? 140 : 12); n > 0; --n)
                in.push_back(u(pick(0x20, 0x7E)));
        } else if (kind <= 5) {  // kanji, in either designation of plane 1 or in JIS X 0208
            const char* d[] = {"\x1b$B", "\x1b$(Q", "\x1b$(Q", "\x1b$(O", "\x1b$@"};
            append(in, d[pick(0, 4)]);
            for (int n = pick(1, 40); n > 0; --n)
                in.insert(in.end(), {u(pick(0x30, 0x74)), u(pick(0x21, 0x7E))});
        } else if (kind <= 7) {  // kana, pairs and unmapped codes at the end of rows 4 and 5
            append(in, "\x1b$(Q");
            for (int n = pick(1, 40); n > 0; --n)
                in.insert(in.end(),
                          {u(pick(0x24, 0x25)), u(pick(0, 9) ? pick(0x21, 0x76) : pick(0x77, 0x7E))});
        } else if (kind == 8) {  // anywhere in plane 1, or in plane 2
            const bool two = pick(0, 1);
            append(in, two ? "\x1b$(P" : "\x1b$(Q");
            for (int n = pick(1, 8); n > 0; --n)
                in.insert(in.end(), {u(two ? pick(0x21, 0x7E) : pick(0, 3) ? pick(0x21, 0x2F) : 0x7E),
                                     u(pick(0x21, 0x7E))});
        } else if (kind == 9) {  // half-width katakana, and controls among them
            append(in, "\x1b(I");
            for (int n = pick(1, 20); n > 0; --n)
                in.push_back(u(pick(0, 7) ? pick(0x21, 0x5F) : 0x0A));
        } else if (kind == 10) {  // bytes with the eighth bit set, and controls
            const unsigned char b[] = {0x80, 0x9F, 0xA0, 0xFF, 0x00, 0x7F, 0x0A, 0x1B};
            in.push_back(b[pick(0, 7)]);
        } else if (kind == 11) {  // a first byte and a bad second one
            in.insert(in.end(), {u(pick(0x21, 0x7E)), u(pick(0, 1) ? 0x0A : pick(0x80, 0xA0))});
        } else if (kind == 12) {  // hex texts and near misses
            const char* t[] = {"IL--41", "NI--A4", "IL--1b", "NI--", "IL-"};
            append(in, t[pick(0, 4)]);
        } else if (kind == 13) {  // escapes that designate nothing
            const char* bad[] = {"\x1b$(Z", "\x1b(", "\x1b&@"};
            append(in, bad[pick(0, 2)]);
        } else {  // a lone byte, cut by what follows where the set has two-byte codes
            in.push_back(u(pick(0x21, 0x7E)));
        }
    }
    return in;
}

bool iso_has_code(const Code& c) {
    return c.kind != Code::c1 && !(c.kind == Code::ascii && c.a == 0x1B);
}

Bytes iso_frame(const std::vector<Code>& text, std::vector<size_t>& begins,
                std::vector<size_t>& ends) {
    Bytes in;
    IsoSet set = IsoSet::ascii;
    for (const Code& c : text) {
        IsoSet want = IsoSet::ascii;
        const char* designation = "\x1b(B";
        if (c.kind == Code::kana) want = IsoSet::katakana, designation = "\x1b(I";
        if (c.kind == Code::plane1) want = IsoSet::plane1, designation = "\x1b$(Q";
        if (c.kind == Code::plane2) want = IsoSet::plane2, designation = "\x1b$(P";
        if (c.kind == Code::c1) throw std::logic_error("ISO-2022-JP-2004 has no C1 controls");
        if (want != set) append(in, designation), set = want;
        begins.push_back(in.size());
        if (c.kind == Code::ascii) {
            if (c.a == 0x1B) throw std::logic_error("an ESC is no character");
            in.push_back(c.a);
        } else if (c.kind == Code::kana) {
            in.push_back(u(0x21 + c.a));
        } else {
            const Bytes b = iso_pair(c);
            in.insert(in.end(), b.begin(), b.end());
        }
        ends.push_back(in.size());
    }
    return in;
}

// Whatever the set in force: a byte with the eighth bit set, an ESC that designates
// nothing, or a byte of a set that refuses it (a two-byte code, or half-width katakana).
bool iso_illegal_at(const Bytes& in, size_t p) {
    const unsigned c = in[p];
    return c >= 0x80 || c == 0x1B || (c > 0x20 && c < 0x7F);
}

// The front of a designation, or one byte of a two-byte code.
bool iso_cut_at(const Bytes& in, size_t p) {
    const size_t n = in.size() - p;
    if (n == 1 && in[p] > 0x20 && in[p] < 0x7F) return true;
    for (const IsoDesignation& d : kIsoDesignations) {
        const size_t len = std::strlen(d.bytes);
        if (n < len && std::equal(in.begin() + static_cast<long>(p), in.end(),
                                  reinterpret_cast<const unsigned char*>(d.bytes)))
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------
// Shift_JIS-2004: single bytes 0x00-0x7F and 0xA1-0xDF (half-width katakana), two bytes of a
// lead (0x81-0x9F, 0xE0-0xFC) and a trail (0x40-0x7E, 0x80-0xFC); each lead holds two rows,
// plane 2's rows through the leads 0xF0-0xFC.

// The rows of plane 2 that each lead from 0xF0 holds, the first in trails 0x40-0x9E.
const unsigned char kSjisPlane2[13][2] = {{1, 8},   {3, 4},   {5, 12},  {13, 14}, {15, 78},
                                          {79, 80}, {81, 82}, {83, 84}, {85, 86}, {87, 88},
                                          {89, 90}, {91, 92}, {93, 94}};

// A position's two bytes, or nothing where Shift_JIS-2004 has no code for it (plane 2's
// rows that JIS X 0213 leaves out).
std::optional<Bytes> sjis_pair(const Code& c) {
    unsigned lead = 0;
    bool first = c.a % 2 == 1;
    if (c.kind == Code::plane1) {
        lead = c.a <= 62 ? (c.a + 0x101) >> 1 : (c.a + 0x181) >> 1;
    } else {
        for (unsigned i = 0; i < 13 && !lead; ++i)
            if (kSjisPlane2[i][0] == c.a || kSjisPlane2[i][1] == c.a)
                lead = 0xF0 + i, first = kSjisPlane2[i][0] == c.a;
        if (!lead) return std::nullopt;
    }
    const unsigned trail = first ? c.b + (c.b <= 63 ? 0x3F : 0x40) : c.b + 0x9E;
    return Bytes{u(lead), u(trail)};
}

Bytes sjis_bytes(const Code& c) {
    switch (c.kind) {
        case Code::ascii: return {c.a};
        case Code::kana: return {u(0xA1 + c.a)};
        case Code::plane1:
        case Code::plane2:
            if (const auto b = sjis_pair(c)) return *b;
            break;
        case Code::c1: break;
    }
    throw std::logic_error("no code of Shift_JIS-2004");
}

bool sjis_lead(unsigned b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
bool sjis_trail(unsigned b) { return b >= 0x40 && b <= 0xFC && b != 0x7F; }

// A position of the list that Shift_JIS-2004 has a code for.
const Position& sjis_from(Picker& pick, const std::vector<Position>& v) {
    for (;;) {
        const Position& p = pick.from(v);
        if (sjis_pair(p.code)) return p;
    }
}

Bytes sjis_mixed(std::mt19937& rng, size_t tokens) {
    Picker pick{rng};
    const Positions& k = positions();
    Bytes in;
    for (size_t t = 0; t < tokens; ++t) {
        Bytes tok;
        switch (pick(0, 15)) {
            case 0: {
                const int n = pick(0, 3) == 0 ? pick(16, 60) : pick(1, 4);
                for (int i = 0; i < n; ++i) tok.push_back(u(pick(0x20, 0x7E)));
                break;
            }
            case 1: tok = {u(pick(0xA1, 0xDF))}; break;
            case 2: tok = sjis_bytes(sjis_from(pick, k.plane1).code); break;
            case 3: tok = sjis_bytes(sjis_from(pick, k.plane2).code); break;
            case 4: tok = sjis_bytes(sjis_from(pick, k.pairs).code); break;
            case 5:
            case 6: tok = sjis_bytes(sjis_from(pick, k.beyond).code); break;
            case 7: tok = sjis_bytes(sjis_from(pick, k.unmapped).code); break;
            case 8: tok = {u(pick(0, 2) == 0 ? 0x80 : pick(0, 1) ? 0xA0 : pick(0xFD, 0xFF))}; break;
            case 9: {  // a lead and a bad trail
                const unsigned char bad[] = {0x0A, 0x20, 0x3F, 0x7F, 0xFD, 0xFF};
                tok = {u(pick(0, 1) ? pick(0x81, 0x9F) : pick(0xE0, 0xFC)), bad[pick(0, 5)]};
                break;
            }
            case 10: tok = {u(pick(0x81, 0x9F)), u(pick(0x40, 0xFC))}; break;  // anything
            case 11:
            case 12: append(tok, kHexTexts[pick(0, 9)]); break;
            case 13:
            case 14: tok = {u(pick(0, 1) ? pick(0x81, 0x9F) : pick(0xE0, 0xFC))}; break;  // cut
            case 15: tok = {u(pick(0, 0x1F))}; break;  // controls
        }
        in.insert(in.end(), tok.begin(), tok.end());
    }
    return in;
}

Bytes sjis_runs(std::mt19937& rng, bool clean) {
    Picker pick{rng};
    const Positions& k = positions();
    Bytes in;
    auto put = [&](const Position& p) {
        const Bytes b = sjis_bytes(p.code);
        in.insert(in.end(), b.begin(), b.end());
    };
    const size_t size = static_cast<size_t>(pick(60, 300));
    while (in.size() < size) {
        const int kind = pick(0, clean ? 10 : 14);
        if (kind <= 3) {  // ASCII, up to a few blocks long
            for (int n = pick(1, kind == 0 ? 140 : 12); n > 0; --n)
                in.push_back(u(pick(0x20, 0x7E)));
        } else if (kind <= 5) {  // kanji of plane 1 (their trails often in the leads' range)
            for (int n = pick(1, 40); n > 0; --n) put(sjis_from(pick, k.plane1));
        } else if (kind == 6) {  // kana of rows 4 and 5, with the pairs and the cells just
                                 // past them (0x82 0x9F-0xF4, 0x83 0x40-0x96)
            for (int n = pick(1, 40); n > 0; --n) {
                if (pick(0, 1))
                    in.insert(in.end(), {0x82, u(pick(0, 9) ? pick(0x9F, 0xF4) : pick(0x9B, 0xFC))});
                else
                    in.insert(in.end(), {0x83, u(pick(0, 9) ? pick(0x40, 0x96) : pick(0x80, 0x9F))});
                if (in.back() == 0x7F) in.back() = 0x80;
            }
        } else if (kind == 7) {  // half-width katakana
            for (int n = pick(1, 40); n > 0; --n) in.push_back(u(pick(0xA1, 0xDF)));
        } else if (kind == 8) {  // plane 2, pairs, above U+FFFF
            for (int n = pick(1, 8); n > 0; --n)
                put(sjis_from(pick, pick(0, 2) == 0 ? k.plane2 : pick(0, 1) ? k.pairs : k.beyond));
        } else if (kind == 9) {  // unmapped now and then among kanji
            for (int n = pick(1, 8); n > 0; --n)
                put(sjis_from(pick, pick(0, 3) ? k.plane1 : k.unmapped));
        } else if (kind == 10) {  // controls
            in.push_back(u(pick(0, 0x1F)));
        } else if (kind == 11) {  // illegal bytes
            const unsigned char b[] = {0x80, 0xA0, 0xFD, 0xFE, 0xFF};
            in.push_back(b[pick(0, 4)]);
        } else if (kind == 12) {  // a lead and a bad trail
            const unsigned char bad[] = {0x20, 0x3F, 0x7F, 0xFD, 0xFF};
            in.insert(in.end(), {u(pick(0x81, 0xFC)), bad[pick(0, 4)]});
        } else if (kind == 13) {  // hex texts and near misses
            const char* t[] = {"IL--41", "NI--88", "IL--a0", "NI--", "IL-"};
            append(in, t[pick(0, 4)]);
        } else {  // a lone lead, cut by what follows
            in.push_back(u(pick(0, 1) ? pick(0x81, 0x9F) : pick(0xE0, 0xFC)));
        }
    }
    return in;
}

bool sjis_has_code(const Code& c) {
    return c.kind == Code::ascii || c.kind == Code::kana || sjis_pair(c).has_value();
}

bool sjis_illegal_at(const Bytes& in, size_t p) {
    const unsigned c = in[p];
    if (c == 0x80 || c == 0xA0 || c >= 0xFD) return true;
    return sjis_lead(c) && p + 1 < in.size() && !sjis_trail(in[p + 1]);
}

bool sjis_cut_at(const Bytes& in, size_t p) { return sjis_lead(in[p]) && in.size() - p == 1; }

}  // namespace

// The rows, one an encoding of the member table, each in the order of struct Encoding
// (member_support.h): the name as in the member table; its peers in the C library's iconv
// and among Python's codecs; the most bytes one character's hex texts name; whether it
// passes C1 controls and whether its framing has a state; its generators (mixed valid and
// broken input for the properties, long runs for the fast paths); its framing of a text of
// characters, for the reference of mixed text, and which characters it has a code for; its
// decoder's kernels; an illegal and a cut character alone, and where a stop may be illegal
// or cut; the most its encoders write for a character, and the example as they write it.
// Its decoders' peer tables are a row of tests/peers/peers_test.cpp (kPeerRows).
const std::vector<Encoding>& encodings() {
    static const std::vector<Encoding> rows = {
        {"EUC-JIS-2004", "EUC-JISX0213", "euc_jis_2004", 3, true, false, euc_mixed, euc_runs,
         stateless_frame<euc_bytes>, euc_has_code,
         {ICV_AUX_KERNEL_PORTABLE, ICV_AUX_KERNEL_SSE2, ICV_AUX_KERNEL_AVX2, ICV_AUX_KERNEL_AVX512},
         {0xA0}, {0xB0},
         euc_illegal_at, euc_cut_at,
         // Hex texts of the four bytes of a character, and a held base.
         4 * 6 + 3,
         {0x41, 0xB0, 0xA1, 0xAE, 0xA2}, {0x41, 0xB0, 0xA1}},
        {"ISO-2022-JP-2004", "ISO-2022-JP-3", "iso2022_jp_2004", 10, false, true, iso_mixed,
         iso_runs, iso_frame, iso_has_code,
         {ICV_AUX_KERNEL_PORTABLE, ICV_AUX_KERNEL_SSE2, ICV_AUX_KERNEL_AVX2, ICV_AUX_KERNEL_AVX512},
         {0x80}, {0x1B, 0x24, 0x42, 0x30},
         iso_illegal_at, iso_cut_at,
         // Hex texts of four bytes, the designations around them and a held base.
         10 * 6 * 2 + 16,
         // U+4E9C in JIS X 0208, U+2000B in plane 1, back to ASCII.
         {0x41, 0x1B, 0x24, 0x42, 0x30, 0x21, 0x1B, 0x24, 0x28, 0x51, 0x2E, 0x22, 0x1B, 0x28,
          0x42},
         {0x41, 0x1B, 0x24, 0x42, 0x30, 0x21, 0x1B, 0x28, 0x42}},
        {"SHIFT_JIS-2004", "SHIFT_JISX0213", "shift_jis_2004", 2, false, false, sjis_mixed,
         sjis_runs, stateless_frame<sjis_bytes>, sjis_has_code,
         {ICV_AUX_KERNEL_PORTABLE, ICV_AUX_KERNEL_SSE2, ICV_AUX_KERNEL_AVX2, ICV_AUX_KERNEL_AVX512},
         {0x80}, {0x88},
         sjis_illegal_at, sjis_cut_at,
         // Hex texts of the four bytes of a character, and a held base.
         4 * 6 + 3,
         // U+4E9C at 0x889F, U+2000B at 0x87A0.
         {0x41, 0x88, 0x9F, 0x87, 0xA0}, {0x41, 0x88, 0x9F}},
    };
    return rows;
}

}  // namespace mzk_members
