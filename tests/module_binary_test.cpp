// Checks of the built shared object: what it exports, what it needs, and that it runs.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "member_support.h"

namespace {

struct DynamicInfo {
    std::set<std::string> exported;   // defined global or weak symbols
    std::set<std::string> undefined;  // symbols taken from other objects
    std::vector<std::string> needed;  // DT_NEEDED entries
};

DynamicInfo read_dynamic(const char* path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<char> data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    DynamicInfo info;
    if (data.size() < sizeof(Elf64_Ehdr)) return info;
    const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(data.data());
    const auto* sh = reinterpret_cast<const Elf64_Shdr*>(data.data() + eh->e_shoff);
    for (int i = 0; i < eh->e_shnum; ++i) {
        const char* strtab = data.data() + sh[sh[i].sh_link].sh_offset;
        if (sh[i].sh_type == SHT_DYNSYM) {
            const auto* sym = reinterpret_cast<const Elf64_Sym*>(data.data() + sh[i].sh_offset);
            for (size_t k = 1; k < sh[i].sh_size / sizeof(Elf64_Sym); ++k) {
                const std::string name = strtab + sym[k].st_name;
                const int bind = ELF64_ST_BIND(sym[k].st_info);
                if (sym[k].st_shndx == SHN_UNDEF)
                    info.undefined.insert(name);
                else if (bind == STB_GLOBAL || bind == STB_WEAK)
                    info.exported.insert(name);
            }
        } else if (sh[i].sh_type == SHT_DYNAMIC) {
            const auto* dyn = reinterpret_cast<const Elf64_Dyn*>(data.data() + sh[i].sh_offset);
            for (size_t k = 0; k < sh[i].sh_size / sizeof(Elf64_Dyn); ++k)
                if (dyn[k].d_tag == DT_NEEDED) info.needed.push_back(strtab + dyn[k].d_un.d_val);
        }
    }
    return info;
}

const std::set<std::string> kExports = {
    "_icv_open",           "_icv_open_attr",        "_icv_close",
    "_icv_iconv",          "_icv_iconvctl",         "_icv_iconvstr",
    "__icv_open_attr",     "__restore_hex_ascii",   "__icv_illegal",
    "__icv_invalid",       "__icv_non_identical",   "__replace_hex",
    "__replace_invalid",   "__replace_hex_utf32",   "__replace_invalid_utf32",
    "__restore_hex_ucs",   "__clearbuf",            "__putbuf",
    "__cmpbuf",            "__next_of_esc_seq",     "__replace_hex_ascii",
    "__replace_hex_iso2022jp", "__replace_invalid_ascii", "__replace_invalid_iso2022jp",
};

}  // namespace

TEST(ModuleBinary, ExportsExactlyTheEntryPointsAndFamilyFunctions) {
    DynamicInfo info = read_dynamic(MZK_MODULE_PATH);
    ASSERT_FALSE(info.exported.empty()) << "cannot read " << MZK_MODULE_PATH;
    EXPECT_EQ(info.exported, kExports);
}

namespace {

// DT_NEEDED is the C library alone and no symbol of the C++ runtime is taken.
void expect_c_library_alone(const char* path) {
    DynamicInfo info = read_dynamic(path);
    ASSERT_FALSE(info.exported.empty()) << "cannot read " << path;
    // Sanitizer builds add their runtime; everything else must stand on libc alone.
    std::vector<std::string> needed;
    for (const std::string& n : info.needed)
        if (n.find("asan") == std::string::npos && n.find("ubsan") == std::string::npos &&
            n.find("tsan") == std::string::npos)
            needed.push_back(n);
    EXPECT_EQ(needed, std::vector<std::string>{"libc.so.6"});
    for (const std::string& name : info.undefined) {
        if (name == "__cxa_finalize") continue;  // the C library's, for every shared object
        EXPECT_NE(name.rfind("_Z", 0), 0u) << "C++ symbol needed: " << name;
        EXPECT_EQ(name.find("__cxa"), std::string::npos) << name;
        EXPECT_EQ(name.find("__gxx"), std::string::npos) << name;
        EXPECT_EQ(name.find("_Unwind"), std::string::npos) << name;
    }
}

// The entry points that a sample conversion calls, looked up as a host looks them up.
struct Entries {
    void* (*open)(int32_t, void*);
    uint64_t (*conv)(void*, unsigned char**, uint64_t*, unsigned char**, uint64_t*);
    void (*close)(void*);
};
Entries entries_of(void* h) {
    Entries e;
    e.open = reinterpret_cast<decltype(e.open)>(dlsym(h, "_icv_open_attr"));
    e.conv = reinterpret_cast<decltype(e.conv)>(dlsym(h, "_icv_iconv"));
    e.close = reinterpret_cast<decltype(e.close)>(dlsym(h, "_icv_close"));
    return e;
}

}  // namespace

TEST(ModuleBinary, NeedsTheCLibraryAlone) { expect_c_library_alone(MZK_MODULE_PATH); }

TEST(ModuleBinary, LoadsAndConverts) {
    void* h = dlopen(MZK_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    const Entries en = entries_of(h);
    ASSERT_TRUE(en.open && en.conv && en.close);
    EXPECT_EQ(dlsym(h, "write_unicode"), nullptr);
    EXPECT_EQ(dlsym(h, "_mzk_x0213_plane1"), nullptr);
    void* cd = en.open(0, nullptr);
    unsigned char in[] = {0x41, 0xB0, 0xA1, 0xAE, 0xA2};
    unsigned char out[16];
    unsigned char* ip = in;
    unsigned char* op = out;
    uint64_t il = sizeof in, ol = sizeof out;
    EXPECT_EQ(en.conv(cd, &ip, &il, &op, &ol), 1u);
    const unsigned char expect[] = {0x00, 0x41, 0x4E, 0x9C, 0xFF, 0xFD};
    ASSERT_EQ(op - out, 6);
    EXPECT_EQ(std::memcmp(out, expect, 6), 0);
    en.close(cd);
    dlclose(h);
}

// ---------------------------------------------------------------------------------------
// Every member of the member table: the same checks on its own shared object.

namespace {

using mzk_members::MemberEntry;
using mzk_members::kMemberTable;
using Bytes = std::vector<unsigned char>;

}  // namespace

// How test names show a member.
namespace mzk_members {
void PrintTo(const MemberEntry& e, std::ostream* os) { *os << e.name; }
}  // namespace mzk_members

namespace {

// What every member exports, whatever its output.
const std::set<std::string> kSharedExports = {
    "_icv_open",           "_icv_open_attr",        "_icv_close",
    "_icv_iconv",          "_icv_iconvctl",         "_icv_iconvstr",
    "__icv_open_attr",     "__restore_hex_ascii",   "__icv_illegal",
    "__icv_invalid",       "__icv_non_identical",   "__replace_hex",
    "__replace_invalid",   "__restore_hex_ucs",     "__clearbuf",
    "__putbuf",            "__cmpbuf",              "__next_of_esc_seq",
    "__replace_hex_ascii", "__replace_hex_iso2022jp", "__replace_invalid_ascii",
    "__replace_invalid_iso2022jp",
};

// Per Unicode form: the writers of its own that a decoder into it adds to the shared set,
// and the example "A", U+4E9C, U+2000B in the form, with the count of a decoder writing it
// there. An encoder reads the example in its form and writes it in its encoding (without
// U+2000B from a form that cannot hold it), and exports the shared set.
struct UnicodeForm {
    std::set<std::string> writers;
    Bytes example;
    uint64_t count;
};

const std::map<std::string, UnicodeForm> kForms = {
    // UCS-2 cannot hold U+2000B: U+FFFD, counted.
    {"UCS-2BE",
     {{"__replace_hex_utf32", "__replace_invalid_utf32"},
      {0x00, 0x41, 0x4E, 0x9C, 0xFF, 0xFD},
      1}},
    // The byte writers of the shared set serve UTF-8: no writer of its own.
    {"UTF-8", {{}, {0x41, 0xE4, 0xBA, 0x9C, 0xF0, 0xA0, 0x80, 0x8B}, 0}},
    {"UTF-16BE",
     {{"__replace_hex_utf16", "__replace_invalid_utf16"},
      {0x00, 0x41, 0x4E, 0x9C, 0xD8, 0x40, 0xDC, 0x0B},
      0}},
    {"UTF-16LE",
     {{"__replace_hex_utf16", "__replace_invalid_utf16"},
      {0x41, 0x00, 0x9C, 0x4E, 0x40, 0xD8, 0x0B, 0xDC},
      0}},
    {"UTF-32LE",
     {{"__replace_hex_ucs4", "__replace_invalid_ucs4"},
      {0x41, 0, 0, 0, 0x9C, 0x4E, 0, 0, 0x0B, 0x00, 0x02, 0x00},
      0}},
};

// What a member exports beside the shared set, what it is given and what it writes.
struct OutputForm {
    std::set<std::string> writers;
    Bytes input, example;
    uint64_t count;
};

// The expectations of a member, from its Unicode form's row and its encoding's example.
std::optional<OutputForm> form_of(const MemberEntry& m) {
    const bool decoder = mzk_members::decodes(m);
    const auto it = kForms.find(decoder ? m.to : m.from);
    if (it == kForms.end()) return std::nullopt;
    const UnicodeForm& u = it->second;
    const mzk_members::Encoding& enc = mzk_members::encoding_of(m);
    if (decoder) return OutputForm{u.writers, enc.example, u.example, u.count};
    const bool bmp_only = !mzk_members::holds_beyond_bmp(*mzk_members::form_named(m.from));
    // The form's units of "A" and U+4E9C alone, where it cannot hold U+2000B.
    const Bytes input = bmp_only ? Bytes(u.example.begin(), u.example.end() - 2) : u.example;
    return OutputForm{{}, input, bmp_only ? enc.example_bmp : enc.example, 0};
}

class MemberBinary : public testing::TestWithParam<MemberEntry> {
protected:
    // The expectations of this member's output; a member of a new output form fails here
    // until its row is added.
    const OutputForm* form() {
        form_ = form_of(GetParam());
        if (!form_) ADD_FAILURE() << "no expectations for " << GetParam().name;
        return form_ ? &*form_ : nullptr;
    }

private:
    std::optional<OutputForm> form_;
};

TEST_P(MemberBinary, ExportsTheSharedSetAndItsOutputsWriters) {
    const OutputForm* f = form();
    ASSERT_NE(f, nullptr);
    const DynamicInfo info = read_dynamic(GetParam().path);
    ASSERT_FALSE(info.exported.empty()) << "cannot read " << GetParam().path;
    std::set<std::string> expected = kSharedExports;
    expected.insert(f->writers.begin(), f->writers.end());
    EXPECT_EQ(info.exported, expected);
}

TEST_P(MemberBinary, NeedsTheCLibraryAlone) { expect_c_library_alone(GetParam().path); }

TEST_P(MemberBinary, LoadsAndConvertsTheExample) {
    const OutputForm* f = form();
    ASSERT_NE(f, nullptr);
    void* h = dlopen(GetParam().path, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    const Entries en = entries_of(h);
    ASSERT_TRUE(en.open && en.conv && en.close);
    void* cd = en.open(0, nullptr);
    Bytes in = f->input;
    unsigned char out[32];
    unsigned char* ip = in.data();
    unsigned char* op = out;
    uint64_t il = in.size(), ol = sizeof out;
    EXPECT_EQ(en.conv(cd, &ip, &il, &op, &ol), f->count);
    EXPECT_EQ(il, 0u);
    // The reset call ends the text: ISO-2022-JP returns to ASCII there.
    EXPECT_EQ(en.conv(cd, nullptr, nullptr, &op, &ol), 0u);
    EXPECT_EQ(Bytes(out, op), f->example);
    en.close(cd);
    dlclose(h);
}

std::string param_name(const testing::TestParamInfo<MemberEntry>& info) {
    std::string s = info.param.name;
    for (char& c : s)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return s;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(EveryMember, MemberBinary, testing::ValuesIn(kMemberTable), param_name);
