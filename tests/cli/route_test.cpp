// The route planner over made-up member sets: which members and which of the C library's
// converters carry each conversion, and why there is none.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "route.h"

namespace {

using Kind = mzk::Route::Kind;
using Why = mzk::Route::Failure;

// Splits each name at its first "_TO_" and adds .so for the path: in UCS-2BE_TO_EUC-JIS-2004 sep
// is 7, so the source is the first 7 characters and the target starts at 11. Every name needs the
// separator, as npos + 4 would wrap to 3.
std::vector<mzk::ModuleEntry> catalogue(std::initializer_list<const char*> names) {
    std::vector<mzk::ModuleEntry> v;
    for (std::string n : names) {
        const std::size_t sep = n.find("_TO_");
        v.push_back({n.substr(0, sep), n.substr(sep + 4), n + ".so"});
    }
    return v;
}

TEST(Route, EachKindAndWhyNone) {
    const auto members = catalogue({"EUC-JIS-2004_TO_UTF-8", "EUC-JIS-2004_TO_UTF-32LE",
                                    "ISO-2022-JP-2004_TO_UTF-32LE", "ISO-2022-JP-2004_TO_UTF-8",
                                    "UTF-32LE_TO_ISO-2022-JP-2004", "UTF-8_TO_ISO-2022-JP-2004",
                                    "UTF-8_TO_EUC-JIS-2004", "UCS-2BE_TO_EUC-JIS-2004"});
    // Answers in place of the C library's iconv, target first as in iconv_open. Every name but
    // NOPE is known, so the results don't depend on the converters installed.
    const auto knows = [](const std::string& to, const std::string& from) {
        return to != "NOPE" && from != "NOPE";
    };
    // A failed plan can still name a member: with an unknown source or target, or a restore that
    // can't go onward, member is the one the plan had found. Only NoMember leaves it empty.
    struct Case {
        const char* from;
        const char* to;
        uint32_t word;
        Kind kind;
        Why why;
        const char* member;  // its file, "" for none
        const char* second;
        const char* target;
    } cases[] = {
        {"EUC-JIS-2004", "UTF-8", 0, Kind::Member, Why::None, "EUC-JIS-2004_TO_UTF-8.so", "", "UTF-8"},
        // Another spelling of the name finds the member, which names the output.
        {"euc_jis_2004", "utf8", 0, Kind::Member, Why::None, "EUC-JIS-2004_TO_UTF-8.so", "", "UTF-8"},
        {"EUC-JIS-2004", "ISO-2022-JP-2004", 0, Kind::Chain, Why::None,
         "EUC-JIS-2004_TO_UTF-32LE.so", "UTF-32LE_TO_ISO-2022-JP-2004.so", "ISO-2022-JP-2004"},
        // Hex texts to restore go through UTF-8.
        {"EUC-JIS-2004", "ISO-2022-JP-2004", BHV_ILSEQ_UNHEX, Kind::Chain, Why::None,
         "EUC-JIS-2004_TO_UTF-8.so", "UTF-8_TO_ISO-2022-JP-2004.so", "ISO-2022-JP-2004"},
        // No UTF-32LE_TO_EUC-JIS-2004: from UTF-8, which the C library writes.
        {"ISO-2022-JP-2004", "EUC-JIS-2004", 0, Kind::Source, Why::None,
         "UTF-8_TO_EUC-JIS-2004.so", "", "EUC-JIS-2004"},
        {"SHIFT_JIS", "EUC-JIS-2004", 0, Kind::Source, Why::None, "UTF-8_TO_EUC-JIS-2004.so", "",
         "EUC-JIS-2004"},
        {"NOPE", "EUC-JIS-2004", 0, Kind::None, Why::UnknownFrom, "UTF-8_TO_EUC-JIS-2004.so", "",
         "EUC-JIS-2004"},
        {"EUC-JIS-2004", "EUC-JP", 0, Kind::Onward, Why::None, "EUC-JIS-2004_TO_UTF-32LE.so", "",
         "EUC-JP"},
        {"EUC-JIS-2004", "NOPE", 0, Kind::None, Why::UnknownTo, "EUC-JIS-2004_TO_UTF-32LE.so", "",
         "NOPE"},
        {"EUC-JIS-2004", "EUC-JP", BHV_NONID_UNHEX, Kind::None, Why::RestoreOnward,
         "EUC-JIS-2004_TO_UTF-32LE.so", "", "EUC-JP"},
        // UCS-2BE loses characters: nothing goes on from it.
        {"UCS-2BE", "EUC-JP", 0, Kind::None, Why::NoMember, "", "", "EUC-JP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " to " + c.to);
        const mzk::Route r = mzk::plan_route(c.from, c.to, c.word, members, knows);
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.failure, c.why);
        EXPECT_EQ(r.member.path, c.member);
        // Only the chains have a second member; its absence is compared as an empty path.
        EXPECT_EQ(r.second ? r.second->path : "", c.second);
        // Where a member writes the output, target has that member's spelling (utf8 becomes
        // UTF-8); with Onward it is the name asked for.
        EXPECT_EQ(r.target, c.target);
    }
}

// The route is filled in by hand: the reason for the failure, with the names and directories
// passed beside it, is enough to make the text.
TEST(Route, WhyNoneForTheUser) {
    const std::vector<std::string> dirs = {"/m"};
    mzk::Route r;
    r.failure = Why::NoMember;
    EXPECT_EQ(mzk::route_failure(r, "UCS-2BE", "EUC-JP", dirs),
              "no conversion from UCS-2BE to EUC-JP: neither UCS-2BE_TO_EUC-JP.so nor a member "
              "to go on from (UCS-2BE_TO_UTF-32LE.so, UCS-2BE_TO_UTF-16LE.so, "
              "UCS-2BE_TO_UTF-16BE.so) is in /m");
    // With an unknown source the text names the direct member and the C library, not the UTF
    // members that NoMember lists.
    r.failure = Why::UnknownFrom;
    EXPECT_EQ(mzk::route_failure(r, "NOPE", "EUC-JIS-2004", dirs),
              "no conversion from NOPE to EUC-JIS-2004: NOPE_TO_EUC-JIS-2004.so is not in /m, and "
              "the C library's iconv does not know NOPE");
}

}  // namespace
