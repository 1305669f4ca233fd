// iconv(3) through the converter directory that GCONV_PATH names: every code against the
// C library's own EUC-JISX0213, error positions, the behaviour under //IGNORE, input and
// output split into tiny pieces, the reset call, and descriptors used side by side. Where
// the two decode a text alike, the library converter's call-by-call results are the
// measure.
#include <errno.h>
#include <iconv.h>
#include <link.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Bytes = std::string;

constexpr const char* kCharset = "MZK-EUC-JIS-2004";
constexpr const char* kPeer = "EUC-JISX0213";

std::string hex(const Bytes& b) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (unsigned char c : b) {
        if (!s.empty()) s += ' ';
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

Bytes utf32be(uint32_t c) {
    return Bytes{static_cast<char>(c >> 24), static_cast<char>(c >> 16), static_cast<char>(c >> 8),
                 static_cast<char>(c)};
}

class Descriptor {
public:
    Descriptor(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Descriptor() {
        if (ok()) iconv_close(cd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

// What one iconv call did.
struct Call {
    long result;  // -1 or the count of irreversible conversions
    int error;    // errno after a failure, else 0
    size_t consumed;
    Bytes output;
    bool operator==(const Call& o) const {
        return result == o.result && error == o.error && consumed == o.consumed &&
               output == o.output;
    }
};

std::ostream& operator<<(std::ostream& os, const Call& c) {
    return os << "{result " << c.result << ", errno " << c.error << ", consumed " << c.consumed
              << ", output [" << hex(c.output) << "]}";
}

// One call with `outcap` bytes of room; a null input is the reset call (with an output
// buffer when outcap > 0, without one when outcap is 0).
Call call(iconv_t cd, const Bytes* input, size_t outcap) {
    // One byte past the allocation's alignment: a converter must not count on more.
    std::vector<char> buf(outcap + 1);
    char* const start = buf.data() + 1;
    char* op = start;
    size_t ol = outcap;
    errno = 0;
    size_t r;
    size_t consumed = 0;
    if (input == nullptr) {
        r = outcap > 0 ? iconv(cd, nullptr, nullptr, &op, &ol)
                       : iconv(cd, nullptr, nullptr, nullptr, nullptr);
    } else {
        char* ip = const_cast<char*>(input->data());
        size_t il = input->size();
        r = iconv(cd, &ip, &il, &op, &ol);
        consumed = input->size() - il;
    }
    const int e = r == static_cast<size_t>(-1) ? errno : 0;
    return {static_cast<long>(r), e, consumed, Bytes(start, op)};
}

Call convert(const char* to, const char* from, const Bytes& input, size_t outcap = 4096) {
    Descriptor d(to, from);
    EXPECT_TRUE(d.ok()) << to << " from " << from;
    if (!d.ok()) return {};
    return call(d.get(), &input, outcap);
}

// The codes of the module's mapping file, by what they become.
struct Codes {
    std::vector<Bytes> bmp, pair, beyond, unmapped;
};

Bytes code_bytes(const std::string& hexcode) {
    Bytes b;
    for (size_t i = 2; i + 1 < hexcode.size(); i += 2)
        b += static_cast<char>(std::stoi(hexcode.substr(i, 2), nullptr, 16));
    return b;
}

const Codes& codes() {
    static const Codes c = [] {
        Codes c;
        std::ifstream f(MZK_MAPPING);
        std::string line;
        std::vector<Bytes> listed;
        while (std::getline(f, line)) {
            if (line.rfind("0x", 0) != 0) continue;
            std::istringstream fields(line);
            std::string code, value;
            fields >> code >> value;
            const Bytes b = code_bytes(code);
            listed.push_back(b);
            if (value.find('+', 2) != std::string::npos)
                c.pair.push_back(b);
            else if (std::stoul(value.substr(2), nullptr, 16) > 0xFFFF)
                c.beyond.push_back(b);
            else
                c.bmp.push_back(b);
        }
        std::sort(listed.begin(), listed.end());
        for (int lead = 0xA1; lead <= 0xFE; ++lead) {
            for (int trail = 0xA1; trail <= 0xFE; ++trail) {
                const Bytes two{static_cast<char>(lead), static_cast<char>(trail)};
                for (const Bytes& b : {two, Bytes("\x8F") + two})
                    if (!std::binary_search(listed.begin(), listed.end(), b))
                        c.unmapped.push_back(b);
            }
        }
        return c;
    }();
    return c;
}

// Codes of one character that the library's converter decodes as the member does. Pairs
// are left out: that converter handles a pair cut by a full output in a way of its own.
const std::vector<Bytes>& agreeing_codes() {
    static const std::vector<Bytes> agreed = [] {
        std::vector<Bytes> v;
        std::vector<Bytes> singles = codes().bmp;
        singles.insert(singles.end(), codes().beyond.begin(), codes().beyond.end());
        for (const Bytes& b : singles) {
            const Call ours = convert("UTF-8", kCharset, b, 16);
            if (ours.error == 0 && ours == convert("UTF-8", kPeer, b, 16)) v.push_back(b);
        }
        return v;
    }();
    return agreed;
}

enum class Mix {
    Everything,  // with C1 controls and unmapped codes
    Mapped,      // with C1 controls, without unmapped codes
    Agreeing,    // only what the library's converter decodes alike
};

// A random text of every code set, and how many codes without an identical value
// (unmapped codes, which the member writes as U+FFFD) it holds.
Bytes random_text(size_t size, unsigned seed, Mix mix, size_t* nonid = nullptr) {
    const Codes& c = codes();
    const bool all = mix != Mix::Agreeing;
    std::mt19937 rnd(seed);
    auto pick = [&](const std::vector<Bytes>& v) { return v[rnd() % v.size()]; };
    Bytes out;
    size_t count = 0;
    while (out.size() < size) {
        const unsigned kind = rnd() % 100;
        if (kind < 30) {
            out += static_cast<char>(rnd() % 0x80);
        } else if (kind < 32 && all) {
            out += static_cast<char>(0x90 + rnd() % 0x10);  // C1
        } else if (kind < 40) {
            out += "\x8E";
            out += static_cast<char>(0xA1 + rnd() % (0xDF - 0xA1 + 1));
        } else if (kind < 88 || !all) {
            out += pick(all ? c.bmp : agreeing_codes());
        } else if (kind < 96) {
            out += pick(c.pair);
        } else if (kind < 98) {
            out += pick(c.beyond);
        } else if (mix == Mix::Everything) {
            out += pick(c.unmapped);
            ++count;
        } else {
            out += pick(c.bmp);
        }
    }
    if (nonid != nullptr) *nonid = count;
    return out;
}

// Converts `input` as a program does that reads it `chunk` bytes at a time into a buffer
// of `outcap` bytes: an incomplete character at the end of what it has is kept for the
// next read, a full output is emptied. The calls are recorded.
struct Split {
    Bytes output;
    long count = 0;        // sum of the irreversible counts of the calls that succeeded
    int final_error = 0;   // errno of the failure that ended it, or 0
    size_t consumed = 0;
    std::vector<Call> calls;
};

Split convert_split(const char* to, const char* from, const Bytes& input, size_t chunk,
                    size_t outcap) {
    Split s;
    Descriptor d(to, from);
    EXPECT_TRUE(d.ok());
    if (!d.ok()) return s;
    const bool ignore = std::string(to).find("//IGNORE") != std::string::npos;
    size_t have = std::min(chunk, input.size());
    // Every call but a few makes progress; more calls than that is a converter stuck.
    const size_t max_calls = 4 * input.size() + 16;
    for (int stuck = 0;;) {
        if (stuck == 3) {
            ADD_FAILURE() << "three calls in a row without progress at byte " << s.consumed;
            break;
        }
        if (s.calls.size() > max_calls) {
            ADD_FAILURE() << "no end after " << s.calls.size() << " calls, " << s.consumed
                          << " of " << input.size() << " bytes consumed";
            break;
        }
        const Bytes window = input.substr(s.consumed, have - s.consumed);
        const Call c = call(d.get(), &window, outcap);
        s.calls.push_back(c);
        s.output += c.output;
        s.consumed += c.consumed;
        // A unit cut by the window is no progress, but more input comes.
        const bool more = c.error == EINVAL && have < input.size();
        stuck = c.consumed == 0 && c.output.empty() && !more ? stuck + 1 : 0;
        if (c.error == E2BIG) continue;
        if (c.error == EINVAL || c.error == 0 || (ignore && c.error == EILSEQ)) {
            if (c.error == 0) s.count += c.result;
            if (have == input.size()) {
                if (c.error == EINVAL || s.consumed == have) {
                    s.final_error = c.error;
                    break;
                }
                continue;
            }
            have = std::min(have + chunk, input.size());
            continue;
        }
        s.final_error = c.error;
        break;
    }
    // What a program does at the end: the reset call with room for what may be due.
    for (int i = 0;; ++i) {
        const Call c = call(d.get(), nullptr, outcap);
        s.calls.push_back(c);
        s.output += c.output;
        if (c.error != E2BIG) break;
        if (i == 3) {
            ADD_FAILURE() << "the reset call finds no end";
            break;
        }
    }
    return s;
}

// Single calls: error positions, what //IGNORE drops, what reaches other encodings.
TEST(GconvCalls, OneCall) {
    struct Case {
        const char* name;
        const char* to;
        Bytes input;
        Call expected;
        size_t outcap;
    };
    const Case cases[] = {
        {"clean text", "UTF-8", "A\xB0\xA1\x8E\xB1", {0, 0, 5, "A\xE4\xBA\x9C\xEF\xBD\xB1"}, 64},
        {"C1 and kana to UCS-2BE", "UCS-2BE", "\x80\x9F\x8E\xA1\x8E\xDF",
         {0, 0, 6, Bytes("\x00\x80\x00\x9F\xFF\x61\xFF\x9F", 8)}, 64},
        {"NUL is data", "UCS-2BE", Bytes("\0A", 2), {0, 0, 2, Bytes("\0\0\0A", 4)}, 64},
        {"a pair", "UTF-8", "\xA4\xF7", {0, 0, 2, "\xE3\x81\x8B\xE3\x82\x9A"}, 64},
        {"plane 2", "UTF-8", "\x8F\xA1\xA3", {0, 0, 3, "\xE4\xB8\x8F"}, 64},
        {"beyond the BMP: its code point, not counted", "UTF-8", "\xCF\xD4\xA4\xEB",
         {0, 0, 4, "\xF0\xA0\xAE\x9F\xE3\x82\x8B"}, 64},
        {"plane 2 beyond the BMP, then unmapped: EILSEQ at it", "UTF-8",
         "\x8F\xA1\xA1\xA4\xFC", {-1, EILSEQ, 3, "\xF0\xA0\x82\x89"}, 64},
        {"unmapped plane 2 first: EILSEQ at it", "UTF-16BE", "\x8F\xA2\xA1\xAE\xA2",
         {-1, EILSEQ, 0, ""}, 64},
        {"unmapped, to the internal form", "WCHAR_T", "A\xA4\xFC",
         {-1, EILSEQ, 1, Bytes("A\0\0\0", 4)}, 64},
        {"//TRANSLIT: unmapped codes become U+FFFD, counted", "UTF-16BE//TRANSLIT",
         "\x8F\xA2\xA1\xAE\xA2", {1, 0, 5, "\xFF\xFD\xD8\x40\xDC\x0B"}, 64},
        {"//TRANSLIT: U+FFFD on to a charset without it", "EUC-JP//TRANSLIT", "A\xA4\xFC" "B",
         {2, 0, 4, "A?B"}, 64},
        {"//TRANSLIT//IGNORE: U+FFFD, illegal bytes left out", "UTF-8//TRANSLIT//IGNORE",
         "A\xA4\xFC\xFF" "B", {-1, EILSEQ, 5, "A\xEF\xBF\xBD" "B"}, 64},
        {"illegal lead 0xA0", "UTF-8", "A\xA0" "B", {-1, EILSEQ, 1, "A"}, 64},
        {"illegal lead 0xFF", "UTF-8", "\xFF", {-1, EILSEQ, 0, ""}, 64},
        {"illegal second byte", "UTF-8", "A\xB0\x41", {-1, EILSEQ, 1, "A"}, 64},
        {"illegal kana byte", "UTF-8", "A\x8E\xE0", {-1, EILSEQ, 1, "A"}, 64},
        {"illegal third byte", "UTF-8", "A\x8F\xA1\x41", {-1, EILSEQ, 1, "A"}, 64},
        {"0x8F, bad byte, end", "UTF-8", "A\x8F\x41", {-1, EILSEQ, 1, "A"}, 64},
        {"lead byte at the end", "UTF-8", "A\xA4", {-1, EINVAL, 1, "A"}, 64},
        {"0x8F and one byte at the end", "UTF-8", "A\x8F\xA1", {-1, EINVAL, 1, "A"}, 64},
        {"//IGNORE drops illegal bytes, then tells", "UTF-8//IGNORE", "A\xA0\xB0\x41" "B",
         {-1, EILSEQ, 5, "AAB"}, 64},
        {"//IGNORE keeps the cut end", "UTF-8//IGNORE", "A\xA0\xA4", {-1, EINVAL, 2, "A"}, 64},
        {"//IGNORE drops unmapped codes, then tells", "UTF-8//IGNORE",
         "A\xA4\xFC\x8F\xA2\xA1\xAE\xA2" "B", {-1, EILSEQ, 9, "A\xF0\xA0\x80\x8B" "B"}, 64},
        {"//IGNORE drops illegal and unmapped alike, then tells", "UTF-8//IGNORE",
         "\xA4\xFC\xFF" "A", {-1, EILSEQ, 4, "A"}, 64},
        {"to a converter of a shared object", "EUC-JP", "A\xB0\xA1\x8E\xB1",
         {0, 0, 5, "A\xB0\xA1\x8E\xB1"}, 64},
        {"the next step refuses: its position", "ASCII", "A\xB0\xA1" "B", {-1, EILSEQ, 1, "A"}, 64},
        {"the next step drops under //IGNORE", "ASCII//IGNORE", "A\xB0\xA1" "B",
         {-1, EILSEQ, 4, "AB"}, 64},
        {"full output", "UTF-8", "A\xB0\xA1" "B", {-1, E2BIG, 1, "A"}, 3},
        {"full inside a pair: the pair is taken", "UTF-8", "A\xA4\xF7" "B",
         {-1, E2BIG, 3, "A\xE3\x81\x8B"}, 4},
        {"full before a character beyond the BMP", "UTF-8", "A\xCF\xD4", {-1, E2BIG, 1, "A"}, 4},
        {"internal form, full before a pair", "WCHAR_T", "A\xA4\xF7",
         {-1, E2BIG, 1, Bytes("A\0\0\0", 4)}, 7},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(convert(c.to, kCharset, c.input, c.outcap), c.expected) << c.name;
    }
}

struct Step {
    const char* input;  // null: the reset call
    size_t outcap;      // for the reset call, 0: without an output buffer
};

Call run_step(iconv_t cd, const Step& st) {
    const Bytes in = st.input != nullptr ? Bytes(st.input) : Bytes();
    return call(cd, st.input != nullptr ? &in : nullptr, st.outcap);
}

// A pair whose first character the next step took: the pair's input is consumed and its
// second character waits for the next call, of any kind, that has room for it; the reset
// call without an output buffer drops it.
TEST(GconvCalls, TheWaitingSecondOfAPair) {
    struct Sequence {
        const char* name;
        std::vector<std::pair<Step, Call>> steps;
    };
    const Call cut{-1, E2BIG, 3, "A\xE3\x81\x8B"};
    const Sequence sequences[] = {
        {"more input", {{{"A\xA4\xF7" "B", 4}, cut}, {{"B", 16}, {0, 0, 1, "\xE3\x82\x9A" "B"}}}},
        {"no room yet, then room",
         {{{"A\xA4\xF7", 4}, cut},
          {{"", 2}, {-1, E2BIG, 0, ""}},
          {{"", 3}, {0, 0, 0, "\xE3\x82\x9A"}},
          {{nullptr, 16}, {0, 0, 0, ""}}}},
        {"the reset with room",
         {{{"A\xA4\xF7", 4}, cut},
          {{nullptr, 2}, {-1, E2BIG, 0, ""}},
          {{nullptr, 3}, {0, 0, 0, "\xE3\x82\x9A"}},
          {{nullptr, 3}, {0, 0, 0, ""}}}},
        {"the reset without output",
         {{{"A\xA4\xF7", 4}, cut}, {{nullptr, 0}, {0, 0, 0, ""}}, {{"B", 16}, {0, 0, 1, "B"}}}},
    };
    for (const Sequence& s : sequences) {
        Descriptor d("UTF-8", kCharset);
        ASSERT_TRUE(d.ok());
        for (size_t i = 0; i < s.steps.size(); ++i)
            EXPECT_EQ(run_step(d.get(), s.steps[i].first), s.steps[i].second)
                << s.name << ", call " << i + 1;
    }
}

// The same calls and the reset call give the same results on both converters where the
// two decode alike.
TEST(GconvCalls, SequencesAsTheLibraryConverter) {
    struct Sequence {
        const char* name;
        const char* to;
        std::vector<Step> steps;
    };
    const Sequence sequences[] = {
        {"a pair cut by a step that cannot take its second", "EUC-JP",
         {{"A\xA4\xF7" "B", 64}, {"B", 64}}},
        {"cut character, then its rest", "UTF-8", {{"A\x8F", 16}, {"\x8F\xA1\xA3", 16}}},
        {"reset after a cut character", "UTF-8", {{"A\xB0", 16}, {nullptr, 0}, {"B", 16}}},
        {"reset with room after a cut character", "UTF-8",
         {{"A\xB0", 16}, {nullptr, 16}, {"\xB0\xA1", 16}}},
        {"illegal byte, then onwards", "UTF-8", {{"A\xA0" "B", 16}, {"\xA0" "B", 16}, {"B", 16}}},
    };
    for (const Sequence& s : sequences) {
        Descriptor ours(s.to, kCharset), peer(s.to, kPeer);
        ASSERT_TRUE(ours.ok() && peer.ok());
        for (size_t i = 0; i < s.steps.size(); ++i) {
            EXPECT_EQ(run_step(ours.get(), s.steps[i]), run_step(peer.get(), s.steps[i]))
                << s.name << ", call " << i + 1;
        }
    }
}

// Every code of the four code sets and every single byte, each by itself, against the C
// library's converter: alike but for the rows below and the C1 bytes (passed through here,
// refused there). Codes beyond the BMP agree, and the codes that the mapping leaves
// unmapped are refused alike.
TEST(GconvPeer, EveryCodeAsTheLibraryConverterButTheRenderings) {
    struct Rendering {
        Bytes code;
        uint32_t ours, peer;
    };
    const Rendering renderings[] = {
        {"\xA1\xBD", 0x2015, 0x2014},
        {"\xA2\xAF", 0x0027, 0xFF07},
        {"\xA2\xB0", 0x0022, 0xFF02},
        {"\xA2\xB1", 0x002D, 0xFF0D},
    };
    const Codes& c = codes();
    std::vector<Bytes> all;
    for (const auto* v : {&c.bmp, &c.pair, &c.beyond, &c.unmapped})
        all.insert(all.end(), v->begin(), v->end());
    std::vector<Bytes> c1;
    for (int b = 0; b < 0x100; ++b) {
        const Bytes one(1, static_cast<char>(b));
        if (b >= 0x80 && b <= 0x9F && b != 0x8E && b != 0x8F)
            c1.push_back(one);
        else if (b < 0x80)
            all.push_back(one);
    }
    for (int b = 0xA1; b <= 0xDF; ++b) all.push_back(Bytes("\x8E") + static_cast<char>(b));
    ASSERT_EQ(c.beyond.size(), 303u);
    std::vector<Bytes> unmapped = c.unmapped;
    std::sort(unmapped.begin(), unmapped.end());

    size_t agreeing = 0, refused = 0;
    for (const Bytes& b : all) {
        const Call ours = convert("UTF-32BE", kCharset, b, 16);
        const Call peer = convert("UTF-32BE", kPeer, b, 16);
        const auto rendering = std::find_if(std::begin(renderings), std::end(renderings),
                                            [&](const Rendering& r) { return r.code == b; });
        if (rendering != std::end(renderings)) {
            EXPECT_EQ(ours, (Call{0, 0, 2, utf32be(rendering->ours)})) << hex(b);
            EXPECT_EQ(peer, (Call{0, 0, 2, utf32be(rendering->peer)})) << hex(b);
        } else {
            EXPECT_EQ(ours, peer) << hex(b);
            agreeing += ours == peer;
            if (std::binary_search(unmapped.begin(), unmapped.end(), b)) {
                EXPECT_EQ(ours, (Call{-1, EILSEQ, 0, ""})) << hex(b);
                ++refused;
            }
        }
    }
    EXPECT_EQ(agreeing, all.size() - std::size(renderings));
    EXPECT_EQ(refused, c.unmapped.size());
    for (const Bytes& b : c1) {
        EXPECT_EQ(convert("UTF-32BE", kCharset, b, 16),
                  (Call{0, 0, 1, utf32be(static_cast<unsigned char>(b[0]))}))
            << hex(b);
        EXPECT_EQ(convert("UTF-32BE", kPeer, b, 16), (Call{-1, EILSEQ, 0, ""})) << hex(b);
    }
}

// Every code that the mapping leaves unmapped, of both planes (the JIS X 0212 codes of
// EUC-JP text among them), between two characters, under each suffix. Without one the
// conversion stops at the code with EILSEQ, as the C library's converter stops at its own.
// Under //IGNORE the code is left out whole and the call that converts all of the input
// says EILSEQ; that converter skips only the first byte and reads on from the second, so
// the last two bytes of every plane-2 one become a plane-1 character there. Under //TRANSLIT
// the code is U+FFFD, counted; that converter stops there as without a suffix.
TEST(GconvPeer, UnmappedCodesUnderEachSuffix) {
    const Bytes a = utf32be('A'), b = utf32be('B');
    const Call stopped{-1, EILSEQ, 1, a};
    size_t read_again = 0;
    for (const std::string suffix : {"", "//IGNORE", "//TRANSLIT"}) {
        const std::string to = "UTF-32BE" + suffix;
        Descriptor o(to.c_str(), kCharset), p(to.c_str(), kPeer);
        ASSERT_TRUE(o.ok() && p.ok());
        for (const Bytes& code : codes().unmapped) {
            const Bytes in = "A" + code + "B";
            const Call ours = call(o.get(), &in, 64), peer = call(p.get(), &in, 64);
            call(o.get(), nullptr, 0);
            call(p.get(), nullptr, 0);
            if (suffix.empty()) {
                EXPECT_EQ(ours, stopped) << hex(code);
                EXPECT_EQ(peer, stopped) << hex(code);
            } else if (suffix == "//IGNORE") {
                EXPECT_EQ(ours, (Call{-1, EILSEQ, in.size(), a + b})) << hex(code);
                if (peer == ours) continue;
                ++read_again;
                ASSERT_EQ(code.size(), 3u) << hex(code);
                const Bytes rest = code.substr(1);
                EXPECT_EQ(peer, (Call{-1, EILSEQ, in.size(),
                                      a + convert("UTF-32BE", kPeer, rest, 64).output + b}))
                    << hex(code);
            } else {
                EXPECT_EQ(ours, (Call{1, 0, in.size(), a + utf32be(0xFFFD) + b})) << hex(code);
                EXPECT_EQ(peer, stopped) << hex(code);
            }
        }
    }
    std::printf("%zu unmapped codes; under //IGNORE the other reads %zu of them again as "
                "plane-1 characters\n", codes().unmapped.size(), read_again);
    const size_t plane2 = std::count_if(codes().unmapped.begin(), codes().unmapped.end(),
                                        [](const Bytes& code) { return code.size() == 3; });
    EXPECT_EQ(read_again, plane2);
}

// Under //IGNORE a skipped illegal byte is told by the call that converts all of its
// input, however much text follows it: at and around the ends of the converter's strides
// of 1,024 units and of the C library's rounds, after characters of each kind, to the next
// step and straight into the caller's buffer (WCHAR_T).
TEST(GconvIgnore, ToldWhateverFollows) {
    constexpr long kStride = 1024;
    std::vector<long> counts;
    for (long base : {0L, kStride, 2 * kStride, 3 * kStride, 4 * kStride, 8160L, 16320L})
        for (long d = -2; d <= 2; ++d)
            if (base + d >= 0) counts.push_back(base + d);
    const struct {
        const char* name;
        Bytes ch;
        long units;  // of the internal form
    } fills[] = {{"ASCII", "a", 1}, {"kanji", "\xB0\xA1", 1}, {"beyond the BMP", "\xCF\xD4", 1},
                 {"a pair", "\xA4\xF7", 2}};
    for (const auto& fill : fills) {
        for (long n : counts) {
            Bytes text;
            for (long i = 0; i < n; ++i) text += fill.ch;
            for (const char* to : {"UTF-8", "WCHAR_T"}) {
                const Call clean = convert(to, kCharset, text, 16 * text.size() + 64);
                ASSERT_EQ(clean.error, 0) << to;
                for (const Bytes& bad : {Bytes("\xFF"), Bytes("\xA0")}) {
                    // The bad byte first, at the end of the first stride and just after it.
                    const size_t stride = fill.ch.size() * (kStride / fill.units);
                    for (size_t at : {size_t{0}, stride, stride + fill.ch.size()}) {
                        if (at > text.size()) continue;
                        const Bytes input = text.substr(0, at) + bad + text.substr(at);
                        const std::string ignore = std::string(to) + "//IGNORE";
                        const Call c =
                            convert(ignore.c_str(), kCharset, input, 16 * input.size() + 64);
                        EXPECT_TRUE(c.result == -1 && c.error == EILSEQ &&
                                    c.consumed == input.size() && c.output == clean.output)
                            << fill.name << " x " << n << " to " << to << ", bad byte at " << at
                            << ": result " << c.result << ", errno " << c.error << ", consumed "
                            << c.consumed << " of " << input.size();
                    }
                }
            }
        }
    }
}

// Megabytes with illegal bytes here and there, in one call and through a program's loop.
TEST(GconvIgnore, ToldInMegabytes) {
    const Bytes a = random_text(2 << 20, 5, Mix::Mapped);
    const Bytes b = random_text(2 << 20, 6, Mix::Mapped);
    const Bytes tail = random_text(100, 7, Mix::Mapped);
    const struct {
        const char* name;
        Bytes input, clean;
    } cases[] = {
        {"at the start", "\xFF" + a + b, a + b},
        {"in the middle", a + "\xA0" + b, a + b},
        {"near the end", a + b + "\xFF\xFF" + tail, a + b + tail},
        {"an unmapped code in the middle", a + "\xA4\xFC" + b, a + b},
        {"an unmapped plane-2 code near the end", a + b + "\x8F\xB0\xA1" + tail, a + b + tail},
    };
    for (const auto& c : cases) {
        const Call clean = convert("UTF-8//IGNORE", kCharset, c.clean, 4 * c.clean.size());
        ASSERT_EQ(clean.error, 0) << c.name;
        ASSERT_EQ(clean.consumed, c.clean.size()) << c.name;
        EXPECT_TRUE(convert("UTF-8//IGNORE", kCharset, c.input, 4 * c.input.size()) ==
                    (Call{-1, EILSEQ, c.input.size(), clean.output}))
            << c.name;
        // 32 KiB of output at a time: E2BIG until the last call, which tells.
        const Split s = convert_split("UTF-8//IGNORE", kCharset, c.input, c.input.size(), 32768);
        EXPECT_EQ(s.final_error, EILSEQ) << c.name;
        EXPECT_EQ(s.consumed, c.input.size()) << c.name;
        EXPECT_TRUE(s.output == clean.output) << c.name;
    }
}

// What a call tells of a byte that an earlier call skipped: the first call afterwards that
// converts all of its input says EILSEQ, once; the reset call forgets it.
TEST(GconvIgnore, ToldOnceByTheCallThatConvertsAll) {
    struct Sequence {
        const char* name;
        std::vector<std::pair<Step, Call>> steps;
    };
    const Call skipped_then_full{-1, E2BIG, 4, "ABC"};
    const Sequence sequences[] = {
        {"skipped, then the output is full",
         {{{"A\xA0" "BCDEF", 3}, skipped_then_full},
          {{"DEF", 16}, {-1, EILSEQ, 3, "DEF"}},
          {{"G", 16}, {0, 0, 1, "G"}}}},
        {"the output full before the byte: the next call skips it",
         {{{"ABC\xA0" "DEF", 3}, {-1, E2BIG, 3, "ABC"}},
          {{"\xA0" "DEF", 16}, {-1, EILSEQ, 4, "DEF"}},
          {{"G", 16}, {0, 0, 1, "G"}}}},
        {"a cut character after it is told first",
         {{{"A\xA0\xA4", 16}, {-1, EINVAL, 2, "A"}},
          {{"\xA4\xA2", 16}, {-1, EILSEQ, 2, "\xE3\x81\x82"}}}},
        {"the reset call forgets it",
         {{{"A\xA0" "BCDEF", 3}, skipped_then_full},
          {{nullptr, 0}, {0, 0, 0, ""}},
          {{"DEF", 16}, {0, 0, 3, "DEF"}}}},
    };
    for (const Sequence& s : sequences) {
        for (const bool wide : {false, true}) {
            // Straight into the caller's buffer: the same calls with four bytes a character.
            const char* to = wide ? "WCHAR_T//IGNORE" : "UTF-8//IGNORE";
            Descriptor d(to, kCharset);
            ASSERT_TRUE(d.ok());
            for (size_t i = 0; i < s.steps.size(); ++i) {
                Step step = s.steps[i].first;
                Call expected = s.steps[i].second;
                if (wide) {
                    step.outcap *= 4;
                    expected.output = convert("WCHAR_T", "UTF-8", expected.output).output;
                }
                EXPECT_EQ(run_step(d.get(), step), expected)
                    << s.name << " to " << to << ", call " << i + 1;
            }
        }
    }
}

// Any split of input and output converts as one call does.
TEST(GconvSplit, TinyBuffersAsOneCall) {
    size_t nonid = 0;
    const Bytes text = random_text(6000, 1, Mix::Everything, &nonid);
    const Bytes mapped = random_text(6000, 1, Mix::Mapped);
    struct Target {
        const char* to;
        const Bytes& text;
        // Each at least one character of the target; the large ones stop the next step
        // inside a round of the converter.
        std::vector<size_t> outcaps;
        int error;  // of the whole text: unmapped codes stop it, or are told under //IGNORE
    };
    const Target targets[] = {
        {"UTF-8//TRANSLIT", text, {4, 5, 7, 11, 4099}, 0},
        {"UTF-16BE//TRANSLIT", text, {4, 5, 7, 2053}, 0},
        {"UTF-16LE", mapped, {4, 6}, 0},
        {"UTF-16LE", text, {4, 6}, EILSEQ},
        {"WCHAR_T", mapped, {4, 5, 8, 9}, 0},
        {"WCHAR_T", text, {4, 5, 8, 9}, EILSEQ},
        {"UTF-8//IGNORE", text, {4, 5}, EILSEQ},
    };
    for (const Target& t : targets) {
        const Split whole = convert_split(t.to, kCharset, t.text, t.text.size(), 1 << 20);
        ASSERT_EQ(whole.final_error, t.error) << t.to;
        // Stopped at the first unmapped code, or through to the end.
        const bool ignore = std::string(t.to).find("//IGNORE") != std::string::npos;
        ASSERT_EQ(whole.consumed < t.text.size(), t.error != 0 && !ignore) << t.to;
        if (&t.text == &text && t.error == 0) EXPECT_EQ(whole.count, static_cast<long>(nonid));
        const size_t chunks[] = {1, 2, 3, 5, 64, t.text.size()};
        for (size_t chunk : chunks) {
            for (size_t outcap : t.outcaps) {
                const Split s = convert_split(t.to, kCharset, t.text, chunk, outcap);
                const std::string where =
                    std::string(t.to) + " chunk " + std::to_string(chunk) + " out " +
                    std::to_string(outcap);
                // Under //IGNORE the first call after a drop that converts all of its input
                // tells it, which need not be the last.
                if (ignore)
                    EXPECT_TRUE(std::any_of(s.calls.begin(), s.calls.end(),
                                            [](const Call& c) { return c.error == EILSEQ; }))
                        << where;
                else
                    EXPECT_EQ(s.final_error, t.error) << where;
                EXPECT_EQ(s.consumed, whole.consumed) << where;
                EXPECT_TRUE(s.output == whole.output) << where;
            }
        }
    }
}

// Call by call the same as the library's converter, on text that both decode alike,
// including an illegal byte and a cut end. Under //IGNORE only the outcome is the same: a
// dropped byte that follows the last character with room is consumed here at once, and
// there by the next call.
TEST(GconvSplit, CallByCallAsTheLibraryConverter) {
    Bytes text = random_text(1500, 2, Mix::Agreeing);
    text += "\xA0" + random_text(200, 3, Mix::Agreeing) + "\xB0";
    ASSERT_TRUE(convert("UTF-8", kCharset, text, 1 << 16) == convert("UTF-8", kPeer, text, 1 << 16));
    for (const char* to : {"UTF-8", "UTF-16LE", "EUC-JP", "UTF-8//IGNORE", "EUC-JP//IGNORE"}) {
        const bool ignore = std::string(to).find("//IGNORE") != std::string::npos;
        for (size_t chunk : {1, 2, 7}) {
            for (size_t outcap : {4, 5, 9}) {
                const Split ours = convert_split(to, kCharset, text, chunk, outcap);
                const Split peer = convert_split(to, kPeer, text, chunk, outcap);
                if (ignore) {
                    EXPECT_TRUE(ours.output == peer.output &&
                                ours.final_error == peer.final_error &&
                                ours.consumed == peer.consumed)
                        << to << " chunk " << chunk << " out " << outcap;
                    continue;
                }
                ASSERT_EQ(ours.calls.size(), peer.calls.size())
                    << to << " chunk " << chunk << " out " << outcap;
                for (size_t i = 0; i < ours.calls.size(); ++i)
                    ASSERT_EQ(ours.calls[i], peer.calls[i])
                        << to << " chunk " << chunk << " out " << outcap << " call " << i + 1;
            }
        }
    }
}

// ---- Into the charset: the INTERNAL -> MZK-EUC-JIS-2004 step -------------------------

using Chars = std::vector<uint32_t>;

// Host-order UCS-4, the C library's internal form: the step alone, with no step before it.
constexpr const char* kWide = "WCHAR_T";

Bytes wide(const Chars& v) {
    Bytes b;
    for (uint32_t c : v)
        for (int k = 0; k < 4; ++k) b += static_cast<char>(c >> (8 * k));
    return b;
}

Bytes utf8(const Chars& v) {
    Bytes b;
    for (uint32_t c : v) {
        if (c < 0x80) {
            b += static_cast<char>(c);
        } else if (c < 0x800) {
            b += static_cast<char>(0xC0 | (c >> 6));
            b += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            b += static_cast<char>(0xE0 | (c >> 12));
            b += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            b += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            b += static_cast<char>(0xF0 | (c >> 18));
            b += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            b += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            b += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return b;
}

// The Unicode side of the mapping file: single values, pairs, and the pairs' parts.
struct Values {
    Chars single;                  // of a code of their own, less U+2015 (see below)
    std::vector<Chars> pairs;      // base then mark
    Chars bases, marks;
    Chars coded_marks;             // marks that have a code of their own too
};

const Values& values() {
    static const Values v = [] {
        Values v;
        std::ifstream f(MZK_MAPPING);
        std::string line;
        while (std::getline(f, line)) {
            if (line.rfind("0x", 0) != 0) continue;
            std::istringstream fields(line);
            std::string code, value;
            fields >> code >> value;
            const size_t plus = value.find('+', 2);
            if (plus != std::string::npos) {
                const uint32_t base = std::stoul(value.substr(2, plus - 2), nullptr, 16);
                const uint32_t mark = std::stoul(value.substr(plus + 1), nullptr, 16);
                v.pairs.push_back({base, mark});
                v.bases.push_back(base);
                v.marks.push_back(mark);
            } else {
                const uint32_t c = std::stoul(value.substr(2), nullptr, 16);
                if (c != 0x2015) v.single.push_back(c);
            }
        }
        for (Chars* p : {&v.bases, &v.marks}) {
            std::sort(p->begin(), p->end());
            p->erase(std::unique(p->begin(), p->end()), p->end());
        }
        for (uint32_t mark : v.marks)
            if (std::find(v.single.begin(), v.single.end(), mark) != v.single.end())
                v.coded_marks.push_back(mark);
        return v;
    }();
    return v;
}

// Characters that neither converter has a code for, nor the C library's transliteration
// (in the C locale) a spelling; U+309A by itself has none either.
const Chars kNoCode = {0xFFFD, 0x20000, 0x1F600, 0x10FFFF, 0x309A};

// Random text that both converters encode alike, with pairs, bases and marks on their
// own, and when asked characters without a code (counted in *nocode).
Chars random_chars(size_t n, unsigned seed, bool with_nocode, size_t* nocode = nullptr) {
    const Values& v = values();
    std::mt19937 rnd(seed);
    auto pick = [&](const auto& pool) { return pool[rnd() % pool.size()]; };
    Chars out;
    size_t count = 0;
    while (out.size() < n) {
        const unsigned kind = rnd() % 100;
        if (kind < 25) {
            out.push_back(rnd() % 0x80);
        } else if (kind < 30) {
            out.push_back(0xFF61 + rnd() % (0xFF9F - 0xFF61 + 1));
        } else if (kind < 70) {
            out.push_back(pick(v.single));
        } else if (kind < 82) {
            const Chars& pair = pick(v.pairs);
            out.insert(out.end(), pair.begin(), pair.end());
        } else if (kind < 92) {
            out.push_back(pick(v.bases));  // then whatever comes
        } else if (kind < 97 || !with_nocode) {
            out.push_back(pick(v.coded_marks));  // after a base, or not
        } else {
            out.push_back(pick(kNoCode));
            ++count;
        }
    }
    if (nocode != nullptr) *nocode = count;
    return out;
}

std::string into(const char* charset, const char* suffix = "") {
    return std::string(charset) + suffix;
}

// A call into the charset as the other converter's: the same, but that under //IGNORE a
// call may say EILSEQ where that one succeeds, for what an earlier call skipped before its
// output was full (that one forgets it). After a step of the C library (from UTF-8) it
// may say so where that step has a cut character left (EINVAL), which the step into the
// charset does not see.
bool as_peer_call(const Call& ours, const Call& peer, bool ignore) {
    if (ours == peer) return true;
    return ignore && ours.error == EILSEQ && (peer.error == 0 || peer.error == EINVAL) &&
           ours.consumed == peer.consumed && ours.output == peer.output;
}

// Every scalar value by itself, and the reset call after it, on both converters: alike but
// for these rows. The other converter writes U+2014 for 0xA1BD, has no code for U+2985,
// U+2986, U+00A5 and U+203E (rendered here as the fallbacks for 0xA2D6/0xA2D7, 0xA1EF and
// 0xA1B1), refuses the C1 controls that the decoder passes through, and drops the language
// tags without a word, where the member finds no code. Under //TRANSLIT it spells some
// characters through the locale's tables, where the member writes its '?'.
TEST(GconvInto, EveryScalarAsTheLibraryConverterButTheTable) {
    enum Kind { Code, NoCode, Tag, Other };
    struct Row {
        const char* what;
        uint32_t first, last;
        size_t expected;
        Bytes code;  // what the member writes for each value of the row, where it has one
        size_t found = 0;
    };
    const char* const suffixes[] = {"", "//IGNORE", "//TRANSLIT"};
    for (const char* suffix : suffixes) {
        const std::string ours = into(kCharset, suffix), peer = into(kPeer, suffix);
        Descriptor o(ours.c_str(), "UTF-32BE"), p(peer.c_str(), "UTF-32BE");
        ASSERT_TRUE(o.ok() && p.ok()) << suffix;
        const bool ignore = std::string(suffix) == "//IGNORE";
        const bool translit = std::string(suffix) == "//TRANSLIT";
        const Call refused = ignore ? Call{-1, EILSEQ, 4, ""} : Call{-1, EILSEQ, 0, ""};
        const Call replaced{1, 0, 4, "?"};
        Row rows[] = {
            {"C1 controls, passed through as the decoder passes them", 0x80, 0x9F, 30, ""},
            {"U+2015, 0xA1BD here; the other writes U+2014 for it", 0x2015, 0x2015, 1,
             "\xA1\xBD"},
            {"U+2985, fallback to 0xA2D6, decoded as U+FF5F", 0x2985, 0x2985, 1, "\xA2\xD6"},
            {"U+2986, fallback to 0xA2D7, decoded as U+FF60", 0x2986, 0x2986, 1, "\xA2\xD7"},
            {"U+00A5, fallback to 0xA1EF (1-1-79), decoded as U+FFE5", 0xA5, 0xA5, 1,
             "\xA1\xEF"},
            {"U+203E, fallback to 0xA1B1 (1-1-17), decoded as U+FFE3", 0x203E, 0x203E, 1,
             "\xA1\xB1"},
            {"language tags: no code here; dropped there, uncounted", 0xE0000, 0xE007F, 128, ""},
            {"spelt by the C library's transliteration, '?' here", 0, 0x10FFFF, 0, ""},
        };
        Row& c1 = rows[0];
        Row& tags = rows[6];
        Row& spelt = rows[7];
        size_t alike = 0, checked = 0;
        for (uint32_t c = 0; c <= 0x10FFFF; ++c) {
            if (c >= 0xD800 && c < 0xE000) continue;
            ++checked;
            const Bytes in = utf32be(c);
            const Call a = call(o.get(), &in, 16), a_reset = call(o.get(), nullptr, 16);
            const Call b = call(p.get(), &in, 16), b_reset = call(p.get(), nullptr, 16);
            if (a == b && a_reset == b_reset) {
                ++alike;
                continue;
            }
            Row* row = nullptr;
            for (Row& r : rows)
                if (&r != &spelt && c >= r.first && c <= r.last) row = &r;
            const Call passed{0, 0, 4, Bytes(1, static_cast<char>(c))};
            if (row == &c1) {
                EXPECT_EQ(a, passed) << std::hex << c;
                EXPECT_EQ(b, translit ? replaced : refused) << std::hex << c;
            } else if (row != nullptr && !row->code.empty()) {
                EXPECT_EQ(a, (Call{0, 0, 4, row->code})) << std::hex << c;
                // The other's transliteration spells U+2015 '-' and U+00A5 "JPY".
                if (translit && (c == 0x2015 || c == 0xA5))
                    EXPECT_EQ(b.result, 1) << std::hex << c;
                else
                    EXPECT_EQ(b, translit ? replaced : refused) << std::hex << c;
            } else if (row == &tags) {
                EXPECT_EQ(a, translit ? replaced : refused) << std::hex << c;
                EXPECT_EQ(b, (Call{0, 0, 4, ""})) << std::hex << c;
            } else {
                ASSERT_TRUE(translit) << std::hex << c << ": " << a << " against " << b;
                EXPECT_EQ(a, replaced) << std::hex << c;
                EXPECT_EQ(b.result, 1) << std::hex << c;
                row = &spelt;
            }
            ++row->found;
            EXPECT_EQ(a_reset, (Call{0, 0, 0, ""}));
        }
        EXPECT_EQ(checked, 0x110000u - 0x800u);
        size_t differing = 0;
        std::printf("into %s%s, every scalar value: %zu alike\n", kCharset, suffix, alike);
        for (Row& r : rows) {
            if (&r != &spelt || translit) std::printf("  %6zu  %s\n", r.found, r.what);
            if (&r != &spelt) EXPECT_EQ(r.found, r.expected) << r.what << suffix;
            differing += r.found;
        }
        EXPECT_EQ(alike + differing, checked);
        if (translit) EXPECT_GT(spelt.found, 0u);
    }
}

// Single calls into the charset, each the same on the other converter where the row says
// so: a character without a code, after a base, without room, under //IGNORE and
// //TRANSLIT, values that no Unicode text holds (from WCHAR_T), a unit cut at the end.
TEST(GconvInto, OneCall) {
    struct Case {
        const char* name;
        const char* suffix;
        const char* from;
        Bytes input;
        Call expected;
        size_t outcap;
        bool as_peer;
    };
    const Bytes ka = utf8({0x304B}), semi = utf8({0x309A}), none = utf8({0x20000});
    const Bytes a_ka = utf8({'A', 0x304B});
    const Case cases[] = {
        {"clean", "", "UTF-8", utf8({'A', 0x4E9C, 0xFF71, 0x20B9F}),
         {0, 0, 11, "A\xB0\xA1\x8E\xB1\xCF\xD4"}, 64, true},
        {"a pair", "", "UTF-8", ka + semi, {0, 0, 6, "\xA4\xF7"}, 64, true},
        {"a base at the end: held, consumed", "", "UTF-8", a_ka, {0, 0, 4, "A"}, 64, true},
        {"a base, then another", "", "UTF-8", ka + ka, {0, 0, 6, "\xA4\xAB"}, 64, true},
        {"the fallback U+2014", "", "UTF-8", utf8({0x2014}), {0, 0, 3, "\xA1\xBD"}, 64, true},
        {"U+FF07 to 0xA2AF", "", "UTF-8", utf8({0xFF07, 0x27}), {0, 0, 4, "\xA2\xAF'"}, 64, true},
        {"without a code: EILSEQ at it", "", "UTF-8", "A" + none + "B", {-1, EILSEQ, 1, "A"}, 64,
         true},
        {"without a code after a base: the base first", "", "UTF-8", a_ka + none,
         {-1, EILSEQ, 4, "A\xA4\xAB"}, 64, true},
        {"without a code, no room left: E2BIG", "", "UTF-8", "A" + none, {-1, E2BIG, 1, "A"}, 1,
         true},
        {"without a code, no room for the base before it", "", "UTF-8", a_ka + none,
         {-1, E2BIG, 4, "A"}, 2, true},
        {"a pair without room", "", "UTF-8", a_ka + semi, {-1, E2BIG, 4, "A"}, 2, true},
        {"UTF-8 cut after a base", "", "UTF-8", a_ka + "\xE3\x82", {-1, EINVAL, 4, "A"}, 64, true},
        {"//IGNORE drops and tells", "//IGNORE", "UTF-8", "A" + none + "B" + none,
         {-1, EILSEQ, 10, "AB"}, 64, true},
        {"//IGNORE after a base; a mark alone has no code", "//IGNORE", "UTF-8", a_ka + none + semi,
         {-1, EILSEQ, 11, "A\xA4\xAB"}, 64, true},
        {"//TRANSLIT: '?', counted", "//TRANSLIT", "UTF-8", "A" + none + "B" + none,
         {2, 0, 10, "A?B?"}, 64, true},
        {"//TRANSLIT//IGNORE: '?', counted", "//TRANSLIT//IGNORE", "UTF-8", "A" + none,
         {1, 0, 5, "A?"}, 64, true},
        {"the internal form alone", "", kWide, wide({'A', 0x304B, 0x309A, 0x2A6B2}),
         {0, 0, 16, "A\xA4\xF7\x8F\xFE\xF6"}, 64, true},
        {"a surrogate", "", kWide, wide({'A', 0xD800, 'B'}), {-1, EILSEQ, 4, "A"}, 64, true},
        {"above U+10FFFF", "", kWide, wide({'A', 0x110000}), {-1, EILSEQ, 4, "A"}, 64, true},
        {"a surrogate under //IGNORE", "//IGNORE", kWide, wide({'A', 0xD800, 'B'}),
         {-1, EILSEQ, 12, "AB"}, 64, true},
        {"above U+10FFFF under //TRANSLIT: '?'", "//TRANSLIT", kWide, wide({'A', 0x7FFFFFFF, 'B'}),
         {1, 0, 12, "A?B"}, 64, true},
        {"a cut unit", "", kWide, wide({'A'}) + Bytes("\x4B\x30", 2), {-1, EINVAL, 4, "A"}, 64,
         true},
        {"a cut unit under //TRANSLIT", "//TRANSLIT", kWide, wide({'A'}) + Bytes("\x4B", 1),
         {-1, EINVAL, 4, "A"}, 64, true},
    };
    for (const Case& c : cases) {
        const std::string ours = into(kCharset, c.suffix), peer = into(kPeer, c.suffix);
        const Call got = convert(ours.c_str(), c.from, c.input, c.outcap);
        EXPECT_EQ(got, c.expected) << c.name;
        if (c.as_peer) EXPECT_EQ(got, convert(peer.c_str(), c.from, c.input, c.outcap)) << c.name;
    }
}

// The held base across calls and the reset call: written when the next call brings
// something else, made one code with its mark, written by the reset call with room (E2BIG
// without, nothing lost), dropped by the reset call without an output; the other converter
// does the same call by call.
TEST(GconvInto, TheHeldBaseAndTheResetCall) {
    struct Sequence {
        const char* name;
        std::vector<std::pair<Step, Call>> steps;
    };
    const Bytes ka = utf8({0x304B}), semi = utf8({0x309A});
    // Steps keep their input as C strings: no NUL in these.
    const std::string a_ka = "A" + ka, b = "B", semi_b = semi + "B";
    const Sequence sequences[] = {
        {"its mark in the next call",
         {{{a_ka.c_str(), 16}, {0, 0, 4, "A"}}, {{semi_b.c_str(), 16}, {0, 0, 4, "\xA4\xF7" "B"}}}},
        {"something else in the next call",
         {{{a_ka.c_str(), 16}, {0, 0, 4, "A"}}, {{b.c_str(), 16}, {0, 0, 1, "\xA4\xAB" "B"}}}},
        {"no room for it, then room",
         {{{a_ka.c_str(), 16}, {0, 0, 4, "A"}},
          {{b.c_str(), 1}, {-1, E2BIG, 0, ""}},
          {{b.c_str(), 2}, {-1, E2BIG, 0, "\xA4\xAB"}},
          {{b.c_str(), 2}, {0, 0, 1, "B"}}}},
        {"its mark, no room, then room",
         {{{a_ka.c_str(), 16}, {0, 0, 4, "A"}},
          {{semi.c_str(), 1}, {-1, E2BIG, 0, ""}},
          {{semi.c_str(), 2}, {0, 0, 3, "\xA4\xF7"}}}},
        {"an empty call keeps it",
         {{{a_ka.c_str(), 16}, {0, 0, 4, "A"}}, {{"", 16}, {0, 0, 0, ""}},
          {{semi.c_str(), 16}, {0, 0, 3, "\xA4\xF7"}}}},
        {"the reset call with room",
         {{{a_ka.c_str(), 16}, {0, 0, 4, "A"}},
          {{nullptr, 1}, {-1, E2BIG, 0, ""}},
          {{nullptr, 2}, {0, 0, 0, "\xA4\xAB"}},
          {{nullptr, 2}, {0, 0, 0, ""}},
          {{b.c_str(), 16}, {0, 0, 1, "B"}}}},
        {"the reset call without output",
         {{{a_ka.c_str(), 16}, {0, 0, 4, "A"}},
          {{nullptr, 0}, {0, 0, 0, ""}},
          {{b.c_str(), 16}, {0, 0, 1, "B"}}}},
    };
    for (const Sequence& s : sequences) {
        Descriptor ours(kCharset, "UTF-8"), peer(kPeer, "UTF-8");
        ASSERT_TRUE(ours.ok() && peer.ok());
        for (size_t i = 0; i < s.steps.size(); ++i) {
            const Call got = run_step(ours.get(), s.steps[i].first);
            EXPECT_EQ(got, s.steps[i].second) << s.name << ", call " << i + 1;
            EXPECT_EQ(got, run_step(peer.get(), s.steps[i].first)) << s.name << ", call " << i + 1;
        }
    }
}

// A text of pairs, bases and marks split into two calls at every position, from the
// internal form (the step alone: each call's input is exactly the caller's) and from UTF-8
// (at every byte), then the reset call: as one call, and call by call as the other
// converter.
TEST(GconvInto, PairsSplitAtEveryCallBoundary) {
    const Chars text = {'A', 0x304B, 0x309A, 0x304B, 0x304B, 0x309A, 0x02E9, 0x02E5, 0x02E9,
                        0x02E5, 0x02E5, 0x00E6, 0x0300, 0x00E6, 0x0301, 0x0254, 0x31F7,
                        0x309A, 0x31F7, 0x30AB, 'B', 0x30AB, 0x20B9F, 0x304B};
    for (const char* from : {kWide, "UTF-8"}) {
        const Bytes input = std::string(from) == kWide ? wide(text) : utf8(text);
        const Split whole = convert_split(kCharset, from, input, input.size(), 256);
        ASSERT_EQ(whole.final_error, 0) << from;
        ASSERT_EQ(whole.output, convert_split(kPeer, from, input, input.size(), 256).output)
            << from;
        for (size_t cut = 0; cut <= input.size(); ++cut) {
            Descriptor ours(kCharset, from), peer(kPeer, from);
            ASSERT_TRUE(ours.ok() && peer.ok());
            // The first call ends at the cut, the second has the rest.
            const Bytes first = input.substr(0, cut);
            const Call a1 = call(ours.get(), &first, 256);
            EXPECT_EQ(a1, call(peer.get(), &first, 256)) << from << " cut " << cut;
            const Bytes second = input.substr(a1.consumed);
            const Call a2 = call(ours.get(), &second, 256);
            EXPECT_EQ(a2, call(peer.get(), &second, 256)) << from << " cut " << cut;
            const Call a3 = call(ours.get(), nullptr, 256);
            EXPECT_EQ(a3, call(peer.get(), nullptr, 256)) << from << " cut " << cut;
            EXPECT_EQ(a1.consumed + a2.consumed, input.size()) << from << " cut " << cut;
            const Bytes out = a1.output + a2.output + a3.output;
            EXPECT_EQ(hex(out), hex(whole.output)) << from << " cut " << cut;
        }
    }
}

// One call at every room, on text with pairs and characters without a code, from both
// inputs and in every mode: the same as the other converter, call by call, through a
// program's loop that empties the output at each E2BIG.
TEST(GconvInto, FullOutputAtEveryRoom) {
    for (unsigned seed : {8u, 13u, 14u, 15u}) {
        size_t nocode = 0;
        const Chars text = random_chars(160, seed, true, &nocode);
        ASSERT_GT(nocode, 0u);
        for (const char* suffix : {"", "//IGNORE", "//TRANSLIT"}) {
            const std::string ours = into(kCharset, suffix), peer = into(kPeer, suffix);
            for (const char* from : {kWide, "UTF-8"}) {
                const Bytes input = std::string(from) == kWide ? wide(text) : utf8(text);
                const Call full = convert(ours.c_str(), from, input, 4 * input.size());
                for (size_t room = 0; room <= full.output.size() + 1; ++room) {
                    EXPECT_EQ(convert(ours.c_str(), from, input, room),
                              convert(peer.c_str(), from, input, room))
                        << suffix << " from " << from << ", room " << room;
                    if (room < 3) continue;  // a program's buffer holds a code at least
                    const Split a = convert_split(ours.c_str(), from, input, input.size(), room);
                    const Split b = convert_split(peer.c_str(), from, input, input.size(), room);
                    ASSERT_EQ(a.calls.size(), b.calls.size())
                        << suffix << " from " << from << " room " << room;
                    const bool ignore = std::string(suffix) == "//IGNORE";
                    for (size_t i = 0; i < a.calls.size(); ++i)
                        ASSERT_TRUE(as_peer_call(a.calls[i], b.calls[i], ignore))
                            << suffix << " from " << from << ", room " << room << ", call " << i + 1
                            << ": " << a.calls[i] << " against " << b.calls[i];
                }
            }
        }
    }
}

// Random text fed in pieces of every size into outputs of every size: as one call, and
// call by call as the other converter. Under //IGNORE a call that converts all of its
// input tells what was skipped since the last telling, so the last call need not.
TEST(GconvInto, TinyPiecesAsOneCallAndAsTheLibraryConverter) {
    for (unsigned seed : {9u, 16u}) {
        size_t nocode = 0;
        const Chars with = random_chars(3000, seed, true, &nocode);
        const Chars clean = random_chars(3000, seed + 1, false);
        for (const char* suffix : {"", "//IGNORE", "//TRANSLIT"}) {
            const std::string ours = into(kCharset, suffix), peer = into(kPeer, suffix);
            for (const char* from : {kWide, "UTF-8"}) {
                for (const Chars* text : {&clean, &with}) {
                    const Bytes input = std::string(from) == kWide ? wide(*text) : utf8(*text);
                    const Split whole =
                        convert_split(ours.c_str(), from, input, input.size(), 1 << 20);
                    for (size_t chunk : {size_t{1}, size_t{3}, size_t{4}, size_t{7}, size_t{64}}) {
                        for (size_t outcap : {size_t{3}, size_t{4}, size_t{5}, size_t{11}}) {
                            const Split a = convert_split(ours.c_str(), from, input, chunk, outcap);
                            const Split b = convert_split(peer.c_str(), from, input, chunk, outcap);
                            const std::string where =
                                std::string(suffix) + " from " + from +
                                (text == &with ? " with" : " clean") + " chunk " +
                                std::to_string(chunk) + " out " + std::to_string(outcap);
                            const bool ignore = std::string(suffix) == "//IGNORE";
                            if (ignore) {
                                const bool told =
                                    std::any_of(a.calls.begin(), a.calls.end(),
                                                [](const Call& c) { return c.error == EILSEQ; });
                                EXPECT_EQ(told, whole.final_error == EILSEQ) << where;
                            } else {
                                EXPECT_EQ(a.final_error, whole.final_error) << where;
                            }
                            EXPECT_EQ(a.consumed, whole.consumed) << where;
                            EXPECT_TRUE(a.output == whole.output) << where;
                            for (size_t i = 0; i < std::min(a.calls.size(), b.calls.size()); ++i)
                                ASSERT_TRUE(as_peer_call(a.calls[i], b.calls[i], ignore))
                                    << where << ", call " << i + 1 << ": " << a.calls[i]
                                    << " against " << b.calls[i];
                            ASSERT_EQ(a.calls.size(), b.calls.size()) << where;
                        }
                    }
                }
            }
        }
    }
}

// Megabytes under //IGNORE, from the internal form (the step alone: the call's whole input
// is its own): characters without a code are dropped, as the other converter drops them,
// and told by the call that converts all of its input, in one call and through a
// program's loop; without //IGNORE the call stops at the first of them, deep in the text,
// a base before it written first.
TEST(GconvInto, IgnoreInMegabytes) {
    size_t nocode = 0;
    const Chars text = random_chars(1 << 20, 11, true, &nocode);
    ASSERT_GT(nocode, 1000u);
    const Bytes input = wide(text);
    const std::string ignore = into(kCharset, "//IGNORE"), peer = into(kPeer, "//IGNORE");
    const Bytes dropped = convert(peer.c_str(), kWide, input, 4 * input.size()).output;
    ASSERT_GT(dropped.size(), input.size() / 4);
    EXPECT_TRUE(convert(ignore.c_str(), kWide, input, 4 * input.size()) ==
                (Call{-1, EILSEQ, input.size(), dropped}));
    const Split s = convert_split(ignore.c_str(), kWide, input, input.size(), 32768);
    EXPECT_EQ(s.final_error, EILSEQ);
    EXPECT_EQ(s.consumed, input.size());
    EXPECT_TRUE(s.output == dropped);

    const Chars clean = random_chars(1 << 20, 12, false);
    const Chars before(clean.begin(), clean.begin() + clean.size() / 2);
    const Chars after(clean.begin() + clean.size() / 2, clean.end());
    const Bytes stopped = wide(before) + wide({0x20000}) + wide(after);
    const Split upto =
        convert_split(kCharset, kWide, wide(before), 4 * before.size(), 4 * stopped.size());
    ASSERT_EQ(upto.final_error, 0);
    EXPECT_TRUE(convert(kCharset, kWide, stopped, 4 * stopped.size()) ==
                (Call{-1, EILSEQ, 4 * before.size(), upto.output}));
}

// Through both steps of the charset at once: text of every code set, pairs and C1 bytes
// comes back byte for byte, whatever the pieces.
TEST(GconvInto, BackThroughTheDecoder) {
    const Codes& c = codes();
    const Values& v = values();
    // Left out: what cannot come back (0xA2AF-0xA2B1 decode to ASCII; a mark's own code
    // after a base's would make one code with it) and unmapped codes (U+FFFD).
    std::vector<Bytes> singles;
    for (const Bytes& b : c.bmp) {
        if (b == "\xA2\xAF" || b == "\xA2\xB0" || b == "\xA2\xB1") continue;
        const Call u = convert("UTF-32BE", kCharset, b, 16);
        uint32_t cp = 0;
        for (unsigned char ch : u.output) cp = cp << 8 | ch;
        if (std::binary_search(v.marks.begin(), v.marks.end(), cp)) continue;
        singles.push_back(b);
    }
    std::mt19937 rnd(12);
    Bytes text;
    while (text.size() < 20000) {
        const unsigned kind = rnd() % 100;
        if (kind < 25) text += static_cast<char>(rnd() % 0x80);
        else if (kind < 28) text += static_cast<char>(0x90 + rnd() % 0x10);
        else if (kind < 35) text += "\x8E" + Bytes(1, static_cast<char>(0xA1 + rnd() % 63));
        else if (kind < 85) text += singles[rnd() % singles.size()];
        else if (kind < 95) text += c.pair[rnd() % c.pair.size()];
        else text += c.beyond[rnd() % c.beyond.size()];
    }
    for (size_t chunk : {size_t{1}, size_t{2}, size_t{5}, text.size()}) {
        for (size_t outcap : {size_t{3}, size_t{4}, size_t{7}, size_t{4099}}) {
            const Split s = convert_split(kCharset, kCharset, text, chunk, outcap);
            EXPECT_EQ(s.final_error, 0) << "chunk " << chunk << " out " << outcap;
            EXPECT_TRUE(s.output == text) << "chunk " << chunk << " out " << outcap;
        }
    }
}

// How many objects the process has loaded so far.
unsigned long long loads() {
    unsigned long long adds = 0;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            *static_cast<unsigned long long*>(data) = info->dlpi_adds;
            return 1;
        },
        &adds);
    return adds;
}

// Programs that convert string by string open and close a descriptor for every string:
// after the first, an open loads nothing. (What the C library itself unloads, converters
// of earlier tests out of use, may go on.)
TEST(GconvOpen, LoadsNothingAfterTheFirst) {
    const Call expected{0, 0, 3, "A\xE4\xBA\x9C"};
    const Call back{0, 0, 4, "A\xB0\xA1"};
    ASSERT_EQ(convert("UTF-8", kCharset, "A\xB0\xA1"), expected);
    ASSERT_EQ(convert(kCharset, "UTF-8", "A\xE4\xBA\x9C"), back);
    const unsigned long long before = loads();
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(convert("UTF-8", kCharset, "A\xB0\xA1"), expected);
        ASSERT_EQ(convert(kCharset, "UTF-8", "A\xE4\xBA\x9C"), back);
    }
    EXPECT_EQ(loads(), before);
}

// Descriptors of one step, used by several threads at once, stay apart.
TEST(GconvThreads, DescriptorsSideBySide) {
    // Unmapped codes in it become U+FFFD.
    const char* const to = "UTF-8//TRANSLIT";
    const Bytes text = random_text(40000, 4, Mix::Everything);
    const Split whole = convert_split(to, kCharset, text, text.size(), 1 << 20);
    ASSERT_EQ(whole.final_error, 0);
    // The C library builds the shared step under a lock of its own, which the thread
    // checker cannot see; one descriptor held open keeps that step built before the
    // threads start and until they end.
    Descriptor held(to, kCharset);
    ASSERT_TRUE(held.ok());
    std::vector<Split> results(6);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([&, i] {
            results[i] = convert_split(to, kCharset, text, 7 + i, 5 + i);
        });
    }
    for (std::thread& t : threads) t.join();
    for (const Split& s : results) {
        EXPECT_TRUE(s.output == whole.output);
    }
    // Into the charset: each descriptor holds its own base between calls.
    const Bytes wide_text = wide(random_chars(20000, 17, false));
    const Split into_whole = convert_split(kCharset, kWide, wide_text, wide_text.size(), 1 << 20);
    ASSERT_EQ(into_whole.final_error, 0);
    Descriptor held_into(kCharset, kWide);
    ASSERT_TRUE(held_into.ok());
    std::vector<Split> into_results(6);
    threads.clear();
    for (size_t i = 0; i < into_results.size(); ++i) {
        threads.emplace_back([&, i] {
            into_results[i] = convert_split(kCharset, kWide, wide_text, 5 + i, 3 + i);
        });
    }
    for (std::thread& t : threads) t.join();
    for (const Split& s : into_results) {
        EXPECT_TRUE(s.output == into_whole.output);
    }
}

}  // namespace
