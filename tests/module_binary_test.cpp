// Checks of the built shared object: what it exports, what it needs, and that it runs.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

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

TEST(ModuleBinary, NeedsTheCLibraryAlone) {
    DynamicInfo info = read_dynamic(MZK_MODULE_PATH);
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

TEST(ModuleBinary, LoadsAndConverts) {
    void* h = dlopen(MZK_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    using open_fn = void* (*)(int32_t, void*);
    using iconv_fn = uint64_t (*)(void*, unsigned char**, uint64_t*, unsigned char**, uint64_t*);
    using close_fn = void (*)(void*);
    auto open = reinterpret_cast<open_fn>(dlsym(h, "_icv_open_attr"));
    auto conv = reinterpret_cast<iconv_fn>(dlsym(h, "_icv_iconv"));
    auto close = reinterpret_cast<close_fn>(dlsym(h, "_icv_close"));
    ASSERT_TRUE(open && conv && close);
    EXPECT_EQ(dlsym(h, "write_unicode"), nullptr);
    EXPECT_EQ(dlsym(h, "_mzk_tbl_jisx0208_to_ucs2"), nullptr);
    void* cd = open(0, nullptr);
    unsigned char in[] = {0x41, 0xB0, 0xA1, 0xAE, 0xA2};
    unsigned char out[16];
    unsigned char* ip = in;
    unsigned char* op = out;
    uint64_t il = sizeof in, ol = sizeof out;
    EXPECT_EQ(conv(cd, &ip, &il, &op, &ol), 1u);
    const unsigned char expect[] = {0x00, 0x41, 0x4E, 0x9C, 0xFF, 0xFD};
    ASSERT_EQ(op - out, 6);
    EXPECT_EQ(std::memcmp(out, expect, 6), 0);
    close(cd);
    dlclose(h);
}
