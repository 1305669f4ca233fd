// Block-wise conversion gives what one call over the whole input gives: the same bytes,
// the same fault at the same offset, the same count, wherever the blocks end.
#include <gtest/gtest.h>
#include <errno.h>

#include <algorithm>
#include <map>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "mzk_host.h"
#include "stream.h"

namespace {

using mzk::Bytes;
using Kind = mzk::Fault::Kind;

struct Outcome {
    Bytes out;
    Kind fault = Kind::None;
    uint64_t offset = 0;
    uint64_t count = 0;
    bool operator==(const Outcome& o) const {
        return out == o.out && fault == o.fault && offset == o.offset && count == o.count;
    }
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    os << "fault " << static_cast<int>(o.fault) << " at " << o.offset << ", count " << o.count
       << ", out";
    for (unsigned char b : o.out) os << ' ' << std::hex << int(b) << std::dec;
    return os;
}

// Every member in the build, each test run over all of them in turn.
struct Member {
    std::string from;
    mzk::Module module;
};
const std::vector<Member>& members() {
    static const std::vector<Member> all = [] {
        std::vector<Member> v;
        for (const mzk::ModuleEntry& e : mzk::list_modules({MZK_MODULE_DIR}))
            v.push_back({e.from, mzk::Module::load(e.path)});
        return v;
    }();
    return all;
}
const Member* g_member = nullptr;
const mzk::Module& module() { return g_member->module; }
const std::string& input_form() { return g_member->from; }

// Runs body once for every member (or those that read `from`), with module() naming it.
template <typename F>
void for_every_member(F body, const char* from = nullptr) {
    ASSERT_GE(members().size(), 10u);
    for (const Member& m : members()) {
        if (from != nullptr && m.from != from) continue;
        g_member = &m;
        SCOPED_TRACE(m.module.path());
        body();
        if (::testing::Test::HasFatalFailure()) return;
    }
}

Outcome whole(const Bytes& in, uint32_t word) {
    mzk::Conversion c(module(), word);
    Bytes out(mzk::member_traits(module()).max_output_per_input_byte * in.size() + 16);
    const unsigned char* ip = in.data();
    unsigned char* op = out.data();
    size_t il = in.size(), ol = out.size();
    const mzk::Status s = c.convert(ip, il, op, ol);
    // The reset call ends the text: what is held goes out, also before a cut character.
    if (s.ok() || s.error == EINVAL) c.flush(op, ol);
    Outcome r;
    r.out.assign(out.data(), op);
    if (!s.ok()) {
        r.fault = s.error == EINVAL ? Kind::Incomplete : Kind::Illegal;
        r.offset = static_cast<uint64_t>(ip - in.data());
    }
    r.count = c.count();
    return r;
}

struct Collect : mzk::Sink {
    Bytes out;
    size_t refuse_at = SIZE_MAX;  // offset in the whole output of a byte not taken
    size_t put(const unsigned char* p, size_t n) override {
        const size_t room = refuse_at - out.size();
        const size_t take = n < room ? n : room;
        out.insert(out.end(), p, p + take);
        return take;
    }
};

// The input given in pieces that end at `cuts`; in place, each is read into the streamer's
// room for more than it holds, as the command's reads fall short of a block.
Outcome streamed(const Bytes& in, uint32_t word, const std::vector<size_t>& cuts,
                 size_t refuse_at = SIZE_MAX, bool in_place = false) {
    mzk::Conversion c(module(), word);
    Collect sink;
    sink.refuse_at = refuse_at;
    mzk::Streamer s(c, word, sink);
    auto push = [&](const unsigned char* p, size_t n) {
        if (!in_place) return s.push(p, n);
        if (n > 0) std::memcpy(s.room(n + 61), p, n);
        return s.pushed(n);
    };
    mzk::Fault f;
    size_t at = 0;
    for (size_t cut : cuts) {
        f = push(in.data() + at, cut - at);
        at = cut;
        if (f) break;
    }
    if (!f) f = push(in.data() + at, in.size() - at);
    if (!f) f = s.finish();
    Outcome r;
    r.out = sink.out;
    r.fault = f.kind;
    r.offset = f.offset;
    r.count = c.count();
    return r;
}

std::string hex(const Bytes& bytes) {
    std::string s;
    char buf[4];
    for (unsigned char c : bytes) {
        std::snprintf(buf, sizeof buf, " %02X", c);
        s += buf;
    }
    return s;
}

Bytes b(std::initializer_list<int> v) { return Bytes(v.begin(), v.end()); }
Bytes t(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes r;
    for (const Bytes& p : parts) r.insert(r.end(), p.begin(), p.end());
    return r;
}

struct Input {
    const char* name;
    Bytes bytes;
};

// Inputs whose characters a block end can cut: multi-byte characters, bytes that make the
// character before them illegal, runs where every character is such, and hex texts.
const std::vector<Input>& euc_inputs() {
    static const std::vector<Input> v = {
        {"every code set", b({0x41, 0x8E, 0xB1, 0xB0, 0xA1, 0xA4, 0xF7, 0xAE, 0xA2, 0x8F, 0xA1,
                              0xA1, 0x8F, 0xA1, 0xA2, 0x80, 0x9F, 0xA4, 0xFC, 0x0A})},
        {"illegal trailing bytes", b({0xA4, 0x41, 0x8E, 0xE0, 0xA1, 0x8F, 0xA1, 0x41, 0x8F,
                                      0x41, 0xA0, 0xFF, 0xB0, 0xA1})},
        {"illegal leads in a row", b({0x8E, 0x8E, 0x8E, 0xA4, 0x8E, 0xE0, 0x8F, 0x8E, 0x8F,
                                      0xA1, 0x8F, 0x41})},
        {"cut at the end", b({0x41, 0xB0, 0xA1, 0x8F, 0xA1})},
        {"lead alone at the end", b({0xB0, 0xA1, 0xA4})},
        {"hex texts", t("IL--41NI--8FNIL--A0IL--4aIL-41NI--ZZNNI--AE")},
        {"hex texts among kanji", cat({b({0xB0, 0xA1}), t("NI--A4"), b({0xA4}), t("IL--FF"),
                                       b({0x8E}), t("NI--8EI"), b({0xB0, 0xA1})})},
        {"hex text cut at the end", cat({t("IL--41IL--4")})},
        {"ends with a hex text", cat({b({0xAE, 0xA2}), t("NI--AE")})},
    };
    return v;
}

// The same for the Unicode forms that encoders read: code point sequences written in the
// member's form, with the sequences that are illegal in it. Pairs' bases stand at every
// block end: か (U+304B) before its mark U+309A and before other characters, the tone bars.
Bytes in_form(const std::string& form, std::initializer_list<uint32_t> cps) {
    Bytes r;
    for (uint32_t c : cps) {
        if (form == "UTF-8") {
            if (c < 0x80) {
                r.push_back(static_cast<unsigned char>(c));
            } else if (c < 0x800) {
                r.insert(r.end(), {static_cast<unsigned char>(0xC0 | c >> 6),
                                   static_cast<unsigned char>(0x80 | (c & 0x3F))});
            } else if (c < 0x10000) {
                r.insert(r.end(), {static_cast<unsigned char>(0xE0 | c >> 12),
                                   static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F)),
                                   static_cast<unsigned char>(0x80 | (c & 0x3F))});
            } else {
                r.insert(r.end(), {static_cast<unsigned char>(0xF0 | c >> 18),
                                   static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F)),
                                   static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F)),
                                   static_cast<unsigned char>(0x80 | (c & 0x3F))});
            }
            continue;
        }
        const bool le = form == "UTF-16LE" || form == "UTF-32LE";
        std::vector<uint32_t> units;
        if (form == "UTF-32LE" || c < 0x10000 || c > 0x10FFFF)
            units.push_back(c);  // values out of range or lone surrogates stay as they are
        else
            units = {0xD800 + ((c - 0x10000) >> 10), 0xDC00 + ((c - 0x10000) & 0x3FF)};
        const unsigned w = form == "UTF-32LE" ? 4 : 2;
        for (uint32_t u : units)
            for (unsigned k = 0; k < w; ++k)
                r.push_back(static_cast<unsigned char>(u >> (le ? 8 * k : 8 * (w - 1 - k))));
    }
    return r;
}

std::vector<Input> unicode_inputs(const std::string& form) {
    auto f = [&](std::initializer_list<uint32_t> cps) { return in_form(form, cps); };
    std::vector<Input> v = {
        {"pairs and their bases", f({0x304B, 0x309A, 0x304B, 0x304B, 0x41, 0x02E9, 0x02E5,
                                     0x02E9, 0x00E6, 0x0300, 0x304B})},
        {"every kind", f({0x41, 0xFF71, 0x6F22, 0x20B9F, 0xAC00, 0x85, 0x2014, 0x0A})},
        {"base at the end", f({0x6F22, 0x30AB})},
        {"hex texts", cat({f({'I', 'L', '-', '-', '4', '1', 'N', 'I', '-', '-', '8', 'F',
                              0x304B, 'I', 'L', '-', '-', '4'})})},
        {"illegal", form == "UTF-8"
                        ? b({0xC0, 0x80, 0x41, 0xE0, 0x80, 0x80, 0xED, 0xA0, 0x80, 0xF4,
                             0x90, 0x80, 0x80, 0x80, 0xFF, 0xE3, 0x81, 0x41, 0xF0, 0xA0, 0xAE})
                        : f({0xD800, 0x41, 0xDC00, 0x304B, 0xDBFF, 0x110000, 0x41})},
        {"cut at the end", form == "UTF-8" ? b({0x41, 0xE3, 0x81}) : cat({f({0x41}), b({0x00})})},
    };
    if (form != "UTF-8") v.push_back({"cut pair", cat({f({0x41}), b({0xD8, 0x40})})});
    return v;
}

const std::vector<Input>& inputs() {
    static std::map<std::string, std::vector<Input>> by_form;
    const std::string& form = input_form();
    auto it = by_form.find(form);
    if (it == by_form.end())
        it = by_form.emplace(form, form == "EUC-JIS-2004" ? euc_inputs() : unicode_inputs(form))
                 .first;
    return it->second;
}

// Short random inputs from the same pieces, for the orders no one thought of.
std::vector<Input> random_inputs() {
    const Bytes pieces[] = {b({0x41}),       b({0x8E, 0xB1}), b({0xB0, 0xA1}), b({0xA4, 0xF7}),
                            b({0xAE, 0xA2}), b({0x8F, 0xA1, 0xA1}), b({0x8F, 0xA1, 0xA2}),
                            b({0xA4, 0xFC}), b({0x85}),       b({0xFF}),       b({0xA0}),
                            b({0xA4}),       b({0x8F}),       b({0x8F, 0xA1}), b({0x8E}),
                            t("IL--41"),     t("NI--8F"),     t("IL--4"),      t("NI"),
                            t("I")};
    std::mt19937 rng(7);
    std::vector<Input> v;
    if (input_form() != "EUC-JIS-2004") return v;
    for (int k = 0; k < 40; ++k) {
        Bytes in;
        while (in.size() < 24) {
            const Bytes& p = pieces[rng() % (sizeof pieces / sizeof pieces[0])];
            in.insert(in.end(), p.begin(), p.end());
        }
        v.push_back({"random", in});
    }
    return v;
}

// Every combination of the bits that act on this module's input.
std::vector<uint32_t> words() {
    const uint32_t bits[] = {BHV_SUBST_INVALID, BHV_ILSEQ_DROP, BHV_ILSEQ_HEX,
                             BHV_ILSEQ_UNHEX,   BHV_NONID_DROP, BHV_NONID_HEX,
                             BHV_NONID_UNHEX,   BHV_TRANSLIT};
    std::vector<uint32_t> w;
    for (uint32_t m = 0; m < 256; ++m) {
        uint32_t word = 0;
        for (int i = 0; i < 8; ++i) {
            if (m & (1u << i)) word |= bits[i];
        }
        w.push_back(word);
    }
    return w;
}

TEST(Streaming, EverySplitGivesTheWholeConversion) {
    for_every_member([&] {
        std::vector<Input> all = inputs();
        for (Input& in : random_inputs()) all.push_back(std::move(in));
        for (const Input& in : all) {
            const size_t n = in.bytes.size();
            for (uint32_t word : words()) {
                const Outcome expect = whole(in.bytes, word);
                for (size_t k = 0; k <= n; ++k) {
                    ASSERT_EQ(streamed(in.bytes, word, {k}), expect)
                        << in.name << hex(in.bytes) << ", word 0x" << std::hex << word << std::dec
                        << ", split at " << k;
                }
            }
        }
    });
}

TEST(Streaming, EveryBlockSizeGivesTheWholeConversion) {
    for_every_member([&] {
        for (const Input& in : inputs()) {
            const size_t n = in.bytes.size();
            for (uint32_t word : words()) {
                const Outcome expect = whole(in.bytes, word);
                for (size_t block : {1, 2, 3, 5}) {
                    std::vector<size_t> cuts;
                    for (size_t k = block; k < n; k += block) cuts.push_back(k);
                    for (bool in_place : {false, true}) {
                        ASSERT_EQ(streamed(in.bytes, word, cuts, SIZE_MAX, in_place), expect)
                            << in.name << ", word 0x" << std::hex << word << std::dec
                            << ", blocks of " << block << (in_place ? ", read in place" : "");
                    }
                }
            }
        }
    });
}

// Memory stays flat: whatever arrives byte by byte, only the tail that the next bytes
// could still change is kept back.
TEST(Streaming, KeepsBackOnlyAShortTail) {
    for_every_member([&] {
        const Input long_inputs[] = {
            {"kanji without a break", Bytes(4000, 0xB0)},
            {"illegal leads in a row", Bytes(4000, 0x8E)},
            {"letters of hex texts", t(std::string(1000, 'N') + std::string(1000, 'I') +
                                       [] {
                                           std::string s;
                                           for (int i = 0; i < 300; ++i) s += "NI--4IL--";
                                           return s;
                                       }())},
        };
        for (const Input& in : long_inputs) {
            for (uint32_t word : words()) {
                mzk::Conversion c(module(), word);
                Collect sink;
                mzk::Streamer s(c, word, sink);
                size_t most = 0;
                for (size_t i = 0; i < in.bytes.size(); ++i) {
                    if (s.push(&in.bytes[i], 1)) break;
                    most = std::max(most, s.kept());
                }
                ASSERT_LE(most, 8u) << in.name << ", word 0x" << std::hex << word;
            }
        }
    });
}

// The sink refuses the last output byte of the character at `offset`; the fault names
// that input character, also behind characters that wrote nothing, and the count holds
// only what came before it.
TEST(Streaming, ARefusedOutputIsTracedToItsCharacter) {
    for_every_member([&] {
        struct Case {
            const char* name;
            Bytes in;
            uint32_t word;
            uint64_t offset;
            Bytes bytes;
        } cases[] = {
            {"a character", b({0x41, 0xB0, 0xA1, 0xAE, 0xA2, 0x42}), 0, 3, b({0xAE, 0xA2})},
            {"second character of a pair", b({0x41, 0xA4, 0xF7}), 0, 1, b({0xA4, 0xF7})},
            {"after dropped characters", b({0xA4, 0xFC, 0xFF, 0x8F, 0xA1, 0xA2}),
             BHV_NONID_DROP | BHV_ILSEQ_DROP, 3, b({0x8F, 0xA1, 0xA2})},
            {"before replaced characters", b({0xA4, 0xFC, 0xB0, 0xA1, 0xA4, 0xFC, 0xA4, 0xFC}), 0,
             2, b({0xB0, 0xA1})},
        };
        for (const Case& c : cases) {
            const Bytes through(c.in.begin(), c.in.begin() + c.offset + c.bytes.size());
            const size_t refuse_at = whole(through, c.word).out.size() - 1;
            mzk::Conversion conv(module(), c.word);
            Collect sink;
            sink.refuse_at = refuse_at;
            mzk::Streamer s(conv, c.word, sink);
            mzk::Fault f = s.push(c.in.data(), c.in.size());
            if (!f) f = s.finish();
            EXPECT_EQ(f.kind, Kind::Unconvertible) << c.name;
            EXPECT_EQ(f.offset, c.offset) << c.name;
            EXPECT_EQ(f.bytes, c.bytes) << c.name;
            EXPECT_EQ(sink.out.size(), refuse_at) << c.name;
            const Bytes before(c.in.begin(), c.in.begin() + c.offset);
            EXPECT_EQ(conv.count(), whole(before, c.word).count) << c.name;
        }
    }, "EUC-JIS-2004");
}

struct FaultCase {
    Bytes in;
    Kind kind;
    uint64_t offset;
    Bytes bytes;
};

// Every member reading `from`: the input pushed in two blocks cut after `first` bytes
// gives the fault at its offset with its bytes, and everything before it is written.
void expect_faults(const char* from, const std::vector<FaultCase>& cases, size_t first) {
    for_every_member([&] {
        for (const FaultCase& c : cases) {
            mzk::Conversion conv(module(), 0);
            Collect sink;
            mzk::Streamer s(conv, 0, sink);
            mzk::Fault f = s.push(c.in.data(), first);
            if (!f) f = s.push(c.in.data() + first, c.in.size() - first);
            if (!f) f = s.finish();
            EXPECT_EQ(f.kind, c.kind);
            EXPECT_EQ(f.offset, c.offset);
            EXPECT_EQ(f.bytes, c.bytes);
            EXPECT_EQ(sink.out, whole(c.in, 0).out);  // everything before the fault
        }
    }, from);
}

TEST(Streaming, AFaultShowsTheCharactersBytes) {
    expect_faults("EUC-JIS-2004",
                  {
                      {b({0x41, 0xFF, 0x42}), Kind::Illegal, 1, b({0xFF})},
                      {b({0x41, 0xA4, 0x41}), Kind::Illegal, 1, b({0xA4, 0x41})},
                      {b({0x8F, 0xA1, 0x41}), Kind::Illegal, 0, b({0x8F, 0xA1, 0x41})},
                      {b({0x41, 0x8F, 0xA1}), Kind::Incomplete, 1, b({0x8F, 0xA1})},
                  },
                  1);
}

TEST(Streaming, AFaultInUtf8ShowsTheSequence) {
    expect_faults("UTF-8",
                  {
                      {b({0x41, 0xFF, 0x42}), Kind::Illegal, 1, b({0xFF})},
                      {b({0x41, 0xE3, 0x81, 0x41}), Kind::Illegal, 1, b({0xE3, 0x81, 0x41})},
                      {b({0x41, 0xE3, 0x81}), Kind::Incomplete, 1, b({0xE3, 0x81})},
                  },
                  2);
}


// Two members chained, the first's output pushed into a streamer over the second, give at
// every split what one call over the whole input and then one over its output give.
struct Chained {
    Bytes out;
    Kind fault = Kind::None;
    uint64_t offset = 0;
    Bytes bytes;
};

Chained chained_whole(const mzk::Module& first, const mzk::Module& second, const Bytes& in,
                      uint32_t word1, uint32_t word2) {
    auto one_call = [](const mzk::Module& m, const Bytes& input, uint32_t word, Chained& r) {
        mzk::Conversion c(m, word);
        Bytes out(mzk::member_traits(m).max_output_per_input_byte * input.size() + 64);
        const unsigned char* ip = input.data();
        unsigned char* op = out.data();
        size_t il = input.size(), ol = out.size();
        const mzk::Status s = c.convert(ip, il, op, ol);
        if (s.ok() || s.error == EINVAL) c.flush(op, ol);
        if (!s.ok() && r.fault == Kind::None) {
            r.fault = s.error == EINVAL ? Kind::Incomplete : Kind::Illegal;
            r.offset = static_cast<uint64_t>(ip - input.data());
        }
        return Bytes(out.data(), op);
    };
    Chained r;
    const Bytes middle = one_call(first, in, word1, r);
    Chained ignored;
    r.out = one_call(second, middle, word2, ignored);
    return r;
}

Chained chained_streamed(const mzk::Module& first, const mzk::Module& second, const Bytes& in,
                         uint32_t word1, uint32_t word2, size_t cut,
                         size_t refuse_at = SIZE_MAX) {
    mzk::Conversion c1(first, word1), c2(second, word2);
    Collect sink;
    sink.refuse_at = refuse_at;
    mzk::Streamer s2(c2, word2, sink);
    mzk::StreamerSink chain(s2);
    mzk::Streamer s1(c1, word1, chain);
    mzk::Fault f = s1.push(in.data(), cut);
    if (!f) f = s1.push(in.data() + cut, in.size() - cut);
    if (!f) f = s1.finish();
    // The second ends once, after the first, also after the first's fault.
    if (!chain.fault()) s2.finish();
    Chained r;
    r.out = sink.out;
    r.fault = f.kind;
    r.offset = f.offset;
    r.bytes = f.bytes;
    return r;
}

const mzk::Module& member_of(const char* from, const char* to) {
    static std::map<std::string, mzk::Module> loaded;
    const std::string key = std::string(from) + "_TO_" + to;
    auto it = loaded.find(key);
    if (it == loaded.end()) {
        const auto path = mzk::locate_module(from, to, {MZK_MODULE_DIR});
        EXPECT_TRUE(path.has_value()) << key;
        it = loaded.emplace(key, mzk::Module::load(*path)).first;
    }
    return it->second;
}

TEST(Streaming, TwoChainedMembersStreamAsOneAtEverySplit) {
    struct Chain {
        const char* from;
        const char* to;
        std::vector<Bytes> inputs;
    } chains[] = {
        // Pairs and their bases at either end, C1 controls (no ISO-2022-JP-2004 code),
        // katakana, plane 2, an undefined code, an illegal byte, a cut character.
        {"EUC-JIS-2004", "ISO-2022-JP-2004",
         {b({0x41, 0xA4, 0xAB, 0xA1, 0xA1, 0x85, 0x8E, 0xB1, 0xA4, 0xAB}),
          b({0xA4, 0xF7, 0x8F, 0xA1, 0xA1, 0x42, 0xB0, 0xA1, 0x9F, 0xA4, 0xAB, 0xA1, 0xDC}),
          b({0xA4, 0xAB, 0xFF, 0x41}), b({0xA9, 0xA1, 0x42, 0x8F, 0xA1})}},
        {"ISO-2022-JP-2004", "EUC-JIS-2004",
         {b({'a', 0x1B, '$', 'B', '$', '+', 0x1B, '$', '(', 'Q', '$', 'w', 0x1B, '(', 'I', '1',
             0x1B, '(', 'B', 'b'}),
          b({0x1B, '$', '(', 'P', '!', '!', 0x1B, '$', 'B', '$', '+'}),
          b({'a', 0x1B, '$', 'B', '$', '+', '-', '!', 'b'})}},
    };
    const uint32_t first_words[] = {0, BHV_ILSEQ_HEX | BHV_NONID_HEX, BHV_MASK_DISCARD,
                                    BHV_SUBST_INVALID};
    for (const Chain& ch : chains) {
        const mzk::Module& first = member_of(ch.from, "UTF-32LE");
        const mzk::Module& second = member_of("UTF-32LE", ch.to);
        for (const Bytes& in : ch.inputs) {
            for (uint32_t w1 : first_words) {
                const uint32_t w2 = w1 == BHV_MASK_DISCARD ? BHV_MASK_DISCARD : 0;
                const Chained expect = chained_whole(first, second, in, w1, w2);
                for (size_t k = 0; k <= in.size(); ++k) {
                    const Chained got = chained_streamed(first, second, in, w1, w2, k);
                    ASSERT_EQ(hex(got.out), hex(expect.out))
                        << ch.from << hex(in) << ", word 0x" << std::hex << w1 << ", split at "
                        << std::dec << k;
                    ASSERT_EQ(got.fault, expect.fault) << hex(in) << ", split at " << k;
                    ASSERT_EQ(got.offset, expect.offset) << hex(in) << ", split at " << k;
                }
            }
        }
    }
}

// A byte that the last sink refuses is traced through both members to the input character.
TEST(Streaming, ARefusedOutputIsTracedThroughAChain) {
    const mzk::Module& first = member_of("EUC-JIS-2004", "UTF-32LE");
    const mzk::Module& second = member_of("UTF-32LE", "ISO-2022-JP-2004");
    const Bytes in = b({0x41, 0x42, 0xB0, 0xA1, 0x43, 0xA4, 0xA2});
    struct Case {
        size_t through;  // input bytes whose output ends with the refused byte
        uint64_t offset;
        Bytes bytes;
    } cases[] = {{5, 4, b({0x43})}, {4, 2, b({0xB0, 0xA1})}};
    for (const Case& c : cases) {
        const Bytes prefix(in.begin(), in.begin() + c.through);
        Bytes before = chained_whole(first, second, prefix, 0, 0).out;
        // Without the return to ASCII that ends a text in a two-byte set.
        if (c.through == 4) before.resize(before.size() - 3);
        const size_t refuse_at = before.size() - 1;
        for (size_t k = 0; k <= in.size(); ++k) {
            const Chained got = chained_streamed(first, second, in, 0, 0, k, refuse_at);
            EXPECT_EQ(got.fault, Kind::Unconvertible) << "split at " << k;
            EXPECT_EQ(got.offset, c.offset) << "split at " << k;
            EXPECT_EQ(hex(got.bytes), hex(c.bytes)) << "split at " << k;
            EXPECT_EQ(got.out.size(), refuse_at) << "split at " << k;
        }
    }
}

}  // namespace
