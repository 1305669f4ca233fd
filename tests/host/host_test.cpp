// The host layer against the real module and against fakes that fail in each way a
// module can.
#include <gtest/gtest.h>
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "mzk_host.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Kind = mzk::HostError::Kind;

const std::vector<std::string> kModuleDirs = {MZK_MODULE_DIR};

// Runs `f`, expecting a HostError of `kind` whose message contains every one of `parts`.
template <typename F>
void expect_host_error(F f, Kind kind, std::vector<std::string> parts) {
    // The failure inside the try block is non-fatal and does not throw, so the catch does not
    // swallow it. Only HostError is caught; any other exception leaves the helper and fails the
    // test by itself.
    try {
        f();
        ADD_FAILURE() << "no HostError";
    } catch (const mzk::HostError& e) {
        EXPECT_EQ(e.kind(), kind) << e.what();
        for (const std::string& p : parts) EXPECT_NE(std::string(e.what()).find(p), std::string::npos) << e.what();
    }
}

// Owns a fresh directory for one scope. The destructor removes it with everything in it, so paths
// returned by touch() are good only while the object lives.
struct TempDir {
    std::string path;
    TempDir() {
        // mkdtemp overwrites the X characters in place, so the template must be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/mzk-host-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string touch(const std::string& name, const std::string& content = "") const {
        std::string p = path + "/" + name;
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before its path is returned. Empty content still creates the file.
        std::ofstream(p) << content;
        return p;
    }
};

TEST(EncodingNames, OnlyNamesThatStayInTheModuleDirectoryPass) {
    // The NUL case passes a length of 3, because a string built from the bare literal would end at
    // the "a" and lose the byte under test.
    struct Case {
        std::string name;
        bool valid;
    } cases[] = {
        {"EUC-JIS-2004", true}, {"UCS-2BE", true}, {"utf_8", true}, {"ISO8859.1", true},
        {"a..b", true},          {"", false},      {".", false},    {"..", false},
        {".hidden", false},      {"../x", false},  {"a/b", false},  {"/etc/passwd", false},
        {"a b", false},          {"a:b", false},   {"a*", false},   {std::string("a\0b", 3), false},
        {"caf\xc3\xa9", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mzk::valid_encoding_name(c.name), c.valid) << '"' << c.name << '"';
    }
    EXPECT_EQ(mzk::module_file_name("EUC-JIS-2004", "UCS-2BE"), "EUC-JIS-2004_TO_UCS-2BE.so");
    expect_host_error([] { mzk::module_file_name("EUC-JIS-2004", "../../evil"); }, Kind::BadName,
                      {"'../../evil'"});
    // The name is rejected before the directories are searched, hence BadName and not NotFound.
    expect_host_error([] { mzk::Module::find("../x", "UCS-2BE", kModuleDirs); }, Kind::BadName,
                      {"'../x'"});
}

TEST(SearchPath, CommandLineThenEnvironmentThenDefault) {
    // Leading, doubled and trailing colons produce empty pieces, which are dropped: five pieces
    // shrink to "a" and "b/c".
    EXPECT_EQ(mzk::split_search_path(":a::b/c:"), (std::vector<std::string>{"a", "b/c"}));
    // Clears any value inherited from the caller's shell, which would otherwise hide the default.
    unsetenv("MZK_ICONV_PATH");
    EXPECT_EQ(mzk::module_search_path(""), mzk::default_module_dirs());
    setenv("MZK_ICONV_PATH", "/e1:/e2", 1);
    EXPECT_EQ(mzk::module_search_path(""), (std::vector<std::string>{"/e1", "/e2"}));
    // The variable still holds /e1:/e2 here, so the command line replaces the environment's list
    // and does not extend it.
    EXPECT_EQ(mzk::module_search_path("/d"), (std::vector<std::string>{"/d"}));
    // A variable that is set but empty counts as unset.
    setenv("MZK_ICONV_PATH", "", 1);
    EXPECT_EQ(mzk::module_search_path(""), mzk::default_module_dirs());
    unsetenv("MZK_ICONV_PATH");
}

TEST(FindModule, SearchesTheDirectoriesInOrder) {
    TempDir empty;
    const std::vector<std::string> dirs = {empty.path, MZK_MODULE_DIR};
    mzk::Module m = mzk::Module::find("EUC-JIS-2004", "UCS-2BE", dirs);
    EXPECT_EQ(m.path(), std::string(MZK_MODULE_DIR) + "/EUC-JIS-2004_TO_UCS-2BE.so");
    expect_host_error([&] { mzk::Module::find("EUC-JIS-2004", "UTF-7", dirs); }, Kind::NotFound,
                      {"EUC-JIS-2004_TO_UTF-7.so", empty.path, MZK_MODULE_DIR});
    expect_host_error([] { mzk::Module::find("EUC-JIS-2004", "UCS-2BE", {}); }, Kind::NotFound,
                      {"EUC-JIS-2004_TO_UCS-2BE.so"});
}

TEST(FindModule, NamesTheFileOrTheSymbolThatFailed) {
    TempDir dir;
    // The file has the right name but cannot be loaded, which must be told apart from not being
    // found.
    const std::string junk = dir.touch("JUNK_TO_UCS-2BE.so", "not a shared object");
    expect_host_error([&] { mzk::Module::find("JUNK", "UCS-2BE", {dir.path}); }, Kind::LoadFailed,
                      {junk});
    const std::string fake = std::string(MZK_FAKE_DIR) + "/no-iconvstr/FAKE_TO_UCS-2BE.so";
    expect_host_error([&] { mzk::Module::load(fake); }, Kind::MissingSymbol,
                      {fake, "_icv_iconvstr"});
}

TEST(FindModule, AnAllOnesOpenIsAFailureWithTheModulesErrno) {
    // Finding this module succeeds; the error appears only when the conversion opens a context.
    // The fake's open returns all ones, not null, so a null test alone would miss it.
    mzk::Module m = mzk::Module::find("FAKE", "UCS-2BE", {std::string(MZK_FAKE_DIR) + "/open-fails"});
    try {
        mzk::Conversion c(m, 0);
        ADD_FAILURE() << "the all-ones pointer was taken for a context";
    } catch (const mzk::HostError& e) {
        EXPECT_EQ(e.kind(), Kind::OpenFailed);
        EXPECT_EQ(e.error(), ENOMEM);
    }
}

TEST(ListModules, FindsValidNamesAndLetsEarlierDirectoriesWin) {
    TempDir a, b;
    a.touch("X_TO_Y.so");
    b.touch("X_TO_Y.so");
    // The name is split at "_TO_", so the underscore inside P_Q stays part of the source name.
    b.touch("P_Q_TO_R.so");
    b.touch(".X_TO_Z.so");
    b.touch("X_TO_Y.txt");
    b.touch("NOSEPARATOR.so");
    // A directory whose name fits the pattern must not be listed as a module.
    mkdir((b.path + "/D_TO_E.so").c_str(), 0755);
    // A directory that does not exist is skipped without an error.
    const auto list = mzk::list_modules({a.path, "/nonexistent", b.path});
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].from + ">" + list[0].to + "@" + list[0].path, "X>Y@" + a.path + "/X_TO_Y.so");
    // Results follow directory order, not the alphabet, under which P_Q would come before X.
    EXPECT_EQ(list[1].from + ">" + list[1].to, "P_Q>R");
}

class RealModule : public ::testing::Test {
protected:
    mzk::Module module = mzk::Module::find("EUC-JIS-2004", "UCS-2BE", kModuleDirs);
};

TEST_F(RealModule, ConvertsAndReportsTheRunningCount) {
    mzk::Conversion c(module, 0);
    const Bytes in = {0x41, 0xB0, 0xA1, 0xAE, 0xA2};
    Bytes out(16);
    const unsigned char* ip = in.data();
    unsigned char* op = out.data();
    size_t il = in.size(), ol = out.size();
    // The call advances both pointers and lowers both sizes. Five input bytes become three
    // two-byte units, the last being the substitute FFFD, which is the one counted; 16 - 6 leaves
    // 10.
    mzk::Status s = c.convert(ip, il, op, ol);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s.count, 1u);
    EXPECT_EQ(Bytes(out.data(), op), (Bytes{0x00, 0x41, 0x4E, 0x9C, 0xFF, 0xFD}));
    EXPECT_EQ(il, 0u);
    EXPECT_EQ(ol, 10u);
    c.reset();
    EXPECT_EQ(c.count(), 1u);  // a reset keeps the count
}

TEST_F(RealModule, AFailureLeavesTheCursorsAtTheCharacter) {
    mzk::Conversion c(module, 0);
    // Each input starts with a good 0x41, so one byte is consumed and two are written before the
    // failure. Then 0xFF is illegal, a lone 0xA4 is incomplete, and A4 F7 needs more than the 2
    // bytes left of 4, so none of it is written.
    struct Case {
        Bytes in;
        size_t room;
        int error;
        size_t consumed;
    } cases[] = {
        {{0x41, 0xFF, 0x42}, 16, EILSEQ, 1},
        {{0x41, 0xA4}, 16, EINVAL, 1},
        {{0x41, 0xA4, 0xF7}, 4, E2BIG, 1},
    };
    for (const Case& k : cases) {
        Bytes out(k.room);
        const unsigned char* ip = k.in.data();
        unsigned char* op = out.data();
        size_t il = k.in.size(), ol = out.size();
        mzk::Status s = c.convert(ip, il, op, ol);
        EXPECT_EQ(s.error, k.error);
        EXPECT_EQ(ip - k.in.data(), static_cast<ptrdiff_t>(k.consumed));
        EXPECT_EQ(il, k.in.size() - k.consumed);
        EXPECT_EQ(op - out.data(), 2);
        EXPECT_EQ(ol, k.room - 2);
    }
}

TEST_F(RealModule, BehaviourWordAndControlRequests) {
    mzk::Conversion c(module, BHV_ILSEQ_HEX | 0x80000000u);
    EXPECT_EQ(c.behavior(), BHV_ILSEQ_HEX | 0x80000000u);  // all 32 bits reach the module
    c.set_behavior(BHV_ILSEQ_DROP);
    EXPECT_EQ(c.behavior(), static_cast<uint32_t>(BHV_ILSEQ_DROP));
    // Starts at 0 so that the 1 read back can only come from the request, which reflects the drop
    // behaviour just set.
    int32_t arg = 0;
    EXPECT_TRUE(c.control(CTL_GET_DISCARD, &arg).ok());
    EXPECT_EQ(arg, 1);
    EXPECT_EQ(c.control(CTL_SET_TRANSLIT, &arg).error, ENOTSUP);

    const Bytes in = {0xFF, 0x41};  // the new word drops the illegal byte
    Bytes out(8);
    const unsigned char* ip = in.data();
    unsigned char* op = out.data();
    size_t il = in.size(), ol = out.size();
    ASSERT_TRUE(c.convert(ip, il, op, ol).ok());
    EXPECT_EQ(Bytes(out.data(), op), (Bytes{0x00, 0x41}));
}

TEST_F(RealModule, OneShotStringConversion) {
    const Bytes in = {0x61, 0xFF};
    Bytes out(8);
    size_t il = in.size(), ol = out.size();
    mzk::Status s = module.convert_string(in.data(), il, out.data(), ol, 0);
    EXPECT_EQ(s.error, EILSEQ);
    EXPECT_EQ(il, 1u);
    // The first call changed both sizes, so they are restored before the same input is converted
    // again.
    il = in.size();
    ol = out.size();
    s = module.convert_string(in.data(), il, out.data(), ol, BHV_SUBST_INVALID);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s.count, 1u);
    // Here ol is the room left, so 8 - ol is the number of bytes written, 4 in this case.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + (8 - ol)), (Bytes{0x00, 0x61, 0xFF, 0xFD}));
}

TEST(ModuleLifetime, AConversionKeepsTheModuleLoaded) {
    std::optional<mzk::Conversion> c;
    {
        mzk::Module m = mzk::Module::find("EUC-JIS-2004", "UCS-2BE", kModuleDirs);
        c.emplace(m, 0);
    }
    mzk::Conversion moved = std::move(*c);
    // This resets the optional, not the conversion: it destroys the moved-from object, which must
    // not close the context now held by moved. With m already gone, moved alone has to keep the
    // module loaded for the calls below.
    c.reset();
    EXPECT_EQ(moved.count(), 0u);
    EXPECT_EQ(moved.behavior(), 0u);
}

}  // namespace
