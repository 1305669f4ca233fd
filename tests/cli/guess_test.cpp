// The guess of an input's encoding: a table of texts, the same guess whatever the blocks,
// the legacy readers held to the members and to the C library's Shift_JIS-2004 reader.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <iconv.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "guess.h"
#include "guess_input.h"
#include "mzk_host.h"

namespace {

using mzk::Guess;
using mzk::Guessed;
using mzk::Guesser;

Guess guess_of(const std::string& s, bool whole = true) {
    Guesser g;
    g.feed(reinterpret_cast<const unsigned char*>(s.data()), s.size());
    return g.guess(whole);
}

std::string describe(const Guess& g) {
    if (!g.named) return "none";
    std::string s = mzk::guessed_name(g.encoding);
    for (Guessed e : g.also) s += std::string(" ") + mzk::guessed_name(e);
    return s;
}

struct Case {
    const char* what;
    std::string bytes;
    const char* guess;  // the choice, then the others that read it whole; "none"
};

// Japanese text in each form (Python's codecs wrote them), and what is in none.
const Case kCases[] = {
    {"nothing", "", "ASCII"},
    {"ASCII", "hello, world\r\n\t\f", "ASCII"},
    {"a terminal's colours are no designation", "\x1b[31mred\x1b[0m", "ASCII"},
    {"NUL is no text", std::string("a\0b", 3), "none"},
    {"ISO-2022-JP-2004, JIS X 0208", "\x1b$B$3$s$K$A$O\x1b(B!", "ISO-2022-JP-2004"},
    {"ISO-2022-JP-2004, plane 1 and 2", "\x1b$(Q.!\x1b$(P!!\x1b(B", "ISO-2022-JP-2004"},
    {"ISO-2022-JP-2004, half-width katakana", "\x1b(I1\x1b(B", "ISO-2022-JP-2004"},
    {"ISO-2022-JP-2004, JIS X 0201 Roman", "\x1b(J\\100\x1b(B", "ISO-2022-JP-2004"},
    {"only ESC ( B reads as ASCII", "\x1b(Babc", "ASCII"},
    // Row 14 is in plane 1 but not in JIS X 0208: ESC $ B cannot read it, so the escape
    // sequences are mere bytes of ASCII.
    {"a code outside JIS X 0208 after ESC $ B", "\x1b$B.!\x1b(B", "ASCII"},
    {"a line end inside a two-byte code", "\x1b$B$\n3\x1b(B", "ASCII"},
    {"UTF-8", "\xe3\x81\x93\xe3\x82\x93\xe3\x81\xab\xe3\x81\xa1\xe3\x81\xaf", "UTF-8 SHIFT_JIS-2004"},
    {"UTF-8 that no other reads", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", "UTF-8"},
    {"UTF-8 that Shift_JIS-2004 reads too", "\xe3\x81\x82\xe3\x81\x84", "UTF-8 SHIFT_JIS-2004"},
    {"UTF-8, Latin", "caf\xc3\xa9", "UTF-8 EUC-JIS-2004 SHIFT_JIS-2004"},
    {"UTF-8 with its mark", "\xef\xbb\xbf\xe6\x97\xa5", "UTF-8"},
    {"UTF-8 overlong", "\xc0\x80", "none"},
    {"UTF-8 surrogate", "\xed\xa0\x80", "none"},
    {"EUC-JIS-2004 kana, which Shift_JIS-2004 reads as half-width", "\xa4\xb3\xa4\xf3\xa4\xcb\xa4\xc1\xa4\xcf",
     "EUC-JIS-2004 SHIFT_JIS-2004"},
    {"EUC-JIS-2004 with 0xFD", "\xc6\xfc\xcb\xdc\xa1\xfd", "EUC-JIS-2004"},
    {"EUC-JIS-2004 hiragana and plane 2", "\xa4\xa2\x8f\xa1\xfe", "EUC-JIS-2004"},
    // A plane-2 character and a half-width katakana: Shift_JIS-2004 reads two kanji of level
    // 1 around a half-width katakana, which is more plausible.
    {"EUC-JIS-2004 that reads better as Shift_JIS-2004", "\x8f\xa1\xa1\x8e\xb1",
     "SHIFT_JIS-2004 EUC-JIS-2004"},
    {"EUC-JIS-2004 C1 control", "a\x8d" "b", "SHIFT_JIS-2004"},
    {"Shift_JIS-2004", "\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd", "SHIFT_JIS-2004"},
    {"Shift_JIS-2004 half-width katakana", "\xbb\xdd\xcc\xdf\xd9", "SHIFT_JIS-2004"},
    {"Shift_JIS-2004 plane 2", "\xf0\x40\xfc\xf4", "SHIFT_JIS-2004"},
    // Kanji of level 2 in both: even points, and EUC-JIS-2004 is taken first.
    {"Shift_JIS-2004 kanji that EUC-JIS-2004 reads too", "\xe9\xa3\xe9\xa4", "EUC-JIS-2004 SHIFT_JIS-2004"},
    {"UTF-16LE", std::string("\xff\xfe" "A\0\x42\x30", 6), "UTF-16"},
    {"UTF-16BE with a pair", "\xfe\xff\xd8\x40\xdc\x0b", "UTF-16"},
    {"UTF-16, a lone low surrogate", "\xfe\xff\xdc\x0b", "none"},
    {"UTF-16, a high surrogate cut off", "\xfe\xff\xd8\x40", "none"},
    {"UTF-16, an odd byte", "\xff\xfe" "A", "none"},
    {"UTF-32LE", std::string("\xff\xfe\0\0A\0\0\0", 8), "UTF-32"},
    {"UTF-32BE", std::string("\0\0\xfe\xff\0\x02\x0b\x9f", 8), "UTF-32"},
    {"UTF-32 beyond U+10FFFF", std::string("\0\0\xfe\xff\0\x11\0\0", 8), "none"},
    {"bytes that nothing reads", "\xff\xff\x80", "none"},
};

TEST(Guess, Table) {
    for (const Case& c : kCases) {
        EXPECT_EQ(describe(guess_of(c.bytes)), c.guess) << c.what;
    }
}

// Block ends change nothing: every split of each case, and random bytes split at random.
TEST(Guess, AnyBlocks) {
    std::mt19937 rng(21);
    std::vector<std::string> inputs;
    for (const Case& c : kCases) inputs.push_back(c.bytes);
    const std::string pieces[] = {"\xa4\xb3", "\x82\xb1", "\xe3\x81\x82", "\x1b$B", "$3",
                                  "\x1b(B", "a", "\n", "\x8f\xa1\xa1", "\xff\xfe", "\x8e"};
    for (int k = 0; k < 300; ++k) {
        std::string s;
        const int n = static_cast<int>(rng() % 12);
        for (int i = 0; i < n; ++i) s += pieces[rng() % std::size(pieces)];
        inputs.push_back(s);
    }
    for (const std::string& s : inputs) {
        const std::string whole = describe(guess_of(s));
        for (std::size_t cut = 0; cut <= s.size(); ++cut) {
            Guesser g;
            const auto* p = reinterpret_cast<const unsigned char*>(s.data());
            g.feed(p, cut);
            EXPECT_EQ(describe(g.guess(false)), describe(guess_of(s.substr(0, cut), false)));
            g.feed(p + cut, s.size() - cut);
            ASSERT_EQ(describe(g.guess()), whole) << "cut at " << cut;
        }
    }
}

// A prefix may end inside a character: only the whole input rules it out for that.
TEST(Guess, PrefixAndWhole) {
    const std::string euc = "\xa4\xb3\xa4";  // a character cut after its first byte
    EXPECT_EQ(describe(guess_of(euc, false)), "EUC-JIS-2004 SHIFT_JIS-2004");
    EXPECT_EQ(describe(guess_of(euc, true)), "SHIFT_JIS-2004");
    Guesser g;
    EXPECT_FALSE(g.settled());
    g.feed(reinterpret_cast<const unsigned char*>("abc"), 3);
    EXPECT_FALSE(g.settled());  // 7-bit so far: anything may follow
    g.feed(reinterpret_cast<const unsigned char*>("\x82\xb1"), 2);
    EXPECT_TRUE(g.settled());  // Shift_JIS-2004 alone reads it
    Guesser bom;
    bom.feed(reinterpret_cast<const unsigned char*>("\xfe\xff\0A"), 4);
    EXPECT_TRUE(bom.settled());
}

TEST(Guess, TheLine) {
    EXPECT_EQ(mzk::describe_guess(guess_of("\xa4\xb3\xa4\xf3\xa4\xcb")),
              "EUC-JIS-2004 (ambiguous: also SHIFT_JIS-2004)");
    EXPECT_EQ(mzk::describe_guess(guess_of("caf\xc3\xa9")),
              "UTF-8 (ambiguous: also EUC-JIS-2004, SHIFT_JIS-2004)");
    EXPECT_EQ(mzk::describe_guess(guess_of("\x82\xb1")), "SHIFT_JIS-2004");
    EXPECT_EQ(mzk::describe_guess(guess_of("\xff")), "unknown");
}

// The read ahead of -f auto: what it keeps of a pipe, and a file read again from where it
// stood.
TEST(Guess, LookAhead) {
    const std::string ascii(20, 'a'), euc = "\xa4\xa2\x8f\xa1\xfe";
    auto pipe_of = [](const std::string& s) {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        EXPECT_EQ(::write(fds[1], s.data(), s.size()), static_cast<ssize_t>(s.size()));
        ::close(fds[1]);
        return fds[0];
    };
    // Settled after the first block: all of it kept, whatever the limit.
    int fd = pipe_of("\x82\xb1" + ascii);
    mzk::LookAhead la = mzk::look_ahead(fd, 8);
    EXPECT_EQ(describe(la.guess), "SHIFT_JIS-2004");
    EXPECT_EQ(std::string(la.ahead.begin(), la.ahead.end()), "\x82\xb1" + ascii.substr(0, 6));
    ::close(fd);
    // 7-bit up to the limit: a guess from what was kept, which is all there is to convert.
    fd = pipe_of(ascii + euc);
    la = mzk::look_ahead(fd, 8);
    EXPECT_EQ(describe(la.guess), "ASCII");
    EXPECT_EQ(la.ahead.size(), 8u);
    ::close(fd);
    // A file: the guess from the whole of it, and the file where it began.
    char path[] = "/tmp/mzk-guess-XXXXXX";
    fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    const std::string text = "x" + ascii + euc;
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::lseek(fd, 1, SEEK_SET);
    la = mzk::look_ahead(fd, 8);
    EXPECT_EQ(describe(la.guess), "EUC-JIS-2004");
    EXPECT_TRUE(la.ahead.empty());
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 1);
    ::close(fd);
    ::unlink(path);
}

// The framing of Shift_JIS-2004, against the C library's readers: every code of two bytes
// that its Shift_JIS-2004 reader reads is the character that its EUC-JIS-2004 reader reads
// at the plane position found, and no other lead is one.
std::string clib_read(iconv_t cd, const std::string& bytes) {
    std::string in = bytes;
    char out[16];
    char* ip = in.data();
    char* op = out;
    std::size_t il = in.size(), ol = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &ip, &il, &op, &ol) == static_cast<std::size_t>(-1)) return "";
    return std::string(out, op);
}

TEST(Guess, ShiftJis2004AgainstTheCLibrary) {
    const iconv_t sjis = iconv_open("UTF-32LE", "SHIFT_JISX0213");
    const iconv_t euc = iconv_open("UTF-32LE", "EUC-JISX0213");
    ASSERT_NE(sjis, reinterpret_cast<iconv_t>(-1));
    ASSERT_NE(euc, reinterpret_cast<iconv_t>(-1));
    int compared = 0;
    for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
        for (unsigned trail = 0; trail <= 0xFF; ++trail) {
            const std::string code{static_cast<char>(lead), static_cast<char>(trail)};
            const int i = mzk::shift_jis_2004_index(lead, trail);
            if (!((lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC))) {
                EXPECT_EQ(i, -1) << std::hex << lead << " " << trail;
                continue;
            }
            const std::string read = clib_read(sjis, code);
            if (read.empty()) continue;  // a code that it does not map
            ASSERT_GE(i, 0) << std::hex << lead << " " << trail;
            const int row = i % 8836 / 94 + 1, cell = i % 94 + 1;
            std::string at = i < 8836 ? "" : "\x8f";
            at += static_cast<char>(0xA0 + row);
            at += static_cast<char>(0xA0 + cell);
            EXPECT_EQ(clib_read(euc, at), read) << std::hex << lead << " " << trail;
            ++compared;
        }
    }
    iconv_close(sjis);
    iconv_close(euc);
    EXPECT_GT(compared, 11000);
}

// The readers of EUC-JIS-2004 and ISO-2022-JP-2004 take what the members take: random
// texts of characters, bytes and escape sequences, each read whole by the guess exactly
// when the member converts it without a fault (save NUL and the C1 controls, which the
// members pass on and a text has none of).
TEST(Guess, LegacyReadersAgreeWithTheMembers) {
    struct Form {
        Guessed e;
        const char* member;
        std::vector<std::string> pieces;
    };
    const Form forms[] = {
        {Guessed::EucJis2004, "EUC-JIS-2004",
         {"\xa4\xa2", "\xb0\xa1", "\x8e\xb1", "\x8e\xe0", "\x8f\xa1\xa1", "\x8f\xa2", "\xa1",
          "\xfe\xfe", "\xa0", "\xff", "a", "\n", "\x85", std::string(1, '\0'), "\xa4\x41"}},
        {Guessed::Iso2022Jp2004, "ISO-2022-JP-2004",
         {"\x1b$B", "\x1b$(Q", "\x1b$(P", "\x1b(B", "\x1b(J", "\x1b(I", "\x1b&@\x1b$B", "\x1b$(O",
          "\x1b$", "\x1b(", "\x1b", "$3", ".!", "!!", "~~", "a", "\n", " ", "\x7f", "`", "\xa4"}},
    };
    std::mt19937 rng(2004);
    for (const Form& f : forms) {
        const mzk::Module module = mzk::Module::load(std::string(MZK_MODULE_DIR) + "/" +
                                                     f.member + "_TO_UTF-32LE.so");
        int read = 0;
        for (int k = 0; k < 3000; ++k) {
            std::string s;
            const int n = 1 + static_cast<int>(rng() % 8);
            for (int i = 0; i < n; ++i) s += f.pieces[rng() % f.pieces.size()];
            mzk::Conversion conv(module);
            const unsigned char* in = reinterpret_cast<const unsigned char*>(s.data());
            std::size_t il = s.size();
            std::vector<unsigned char> out(16 * s.size() + 16);
            unsigned char* op = out.data();
            std::size_t ol = out.size();
            const bool member = conv.convert(in, il, op, ol).ok();
            bool text = true;
            for (unsigned char b : s) text = text && b != 0 && !(b >= 0x80 && b < 0xA0 && b != 0x8E && b != 0x8F);
            Guesser g;
            g.feed(reinterpret_cast<const unsigned char*>(s.data()), s.size());
            const bool guess = g.reads(f.e);
            if (text) {
                EXPECT_EQ(guess, member) << f.member << " " << testing::PrintToString(s);
            } else {
                EXPECT_FALSE(guess) << f.member << " " << testing::PrintToString(s);
            }
            read += guess;
        }
        EXPECT_GT(read, 300) << f.member;  // the random texts are not all bad
    }
}

}  // namespace
