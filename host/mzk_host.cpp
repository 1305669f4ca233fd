/*
 * Turns a pair of encoding names into a file name, looks for that file along a list of
 * directories, loads it with dlopen and wraps the functions it exports. The list from
 * module_search_path goes into Module::find, which hands the located path to Module::load; a
 * Conversion is then opened from the resulting Module. A Conversion holds its own Module, so the
 * shared handle outlives the open context and dlclose can come only after the close call. Calls
 * that report a Status clear errno first and read it straight afterwards, before other library
 * calls can change it.
 */
#include "mzk_host.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <type_traits>

#ifndef MZK_MODULE_RELDIR
#define MZK_MODULE_RELDIR "../lib/mzk-iconv"
#endif

namespace mzk {

namespace {

// Explicit ranges keep the answer independent of the locale. With '/' excluded, a checked name
// stays a single path component.
bool is_name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '.' || c == '_' || c == '-';
}

// stat follows symbolic links, so a link to a regular file counts, while a directory with a
// module's name does not.
bool is_regular_file(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Directory part of the running executable, or empty when /proc is not there.
std::string executable_dir() {
    std::string buf(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    // readlink adds no terminator and cuts a long target silently, so a result that fills the
    // whole buffer is treated as possibly truncated and dropped.
    if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return {};
    buf.resize(static_cast<size_t>(n));
    const size_t slash = buf.rfind('/');
    if (slash == std::string::npos) return {};
    // An executable at "/tool" has its only slash at index 0, where the plain substr would give an
    // empty string, the value that means failure here.
    return slash == 0 ? "/" : buf.substr(0, slash);
}

// The opens' failure value: every bit set, not null.
bool open_failed(icv_context* cd) { return cd == ICV_OPEN_FAILED || cd == nullptr; }

}  // namespace

bool valid_encoding_name(std::string_view name) {
    // The empty test must come first, since front() on an empty view is undefined.
    if (name.empty() || name.front() == '.') return false;
    return std::all_of(name.begin(), name.end(), is_name_char);
}

std::string module_file_name(std::string_view from, std::string_view to) {
    for (std::string_view name : {from, to}) {
        if (!valid_encoding_name(name)) {
            throw HostError(HostError::Kind::BadName,
                            "invalid encoding name '" + std::string(name) +
                                "': use only letters, digits, '.', '_' and '-', "
                                "not starting with '.'");
        }
    }
    return std::string(from) + "_TO_" + std::string(to) + ".so";
}

std::string describe_dirs(const std::vector<std::string>& dirs) {
    std::string s;
    for (const std::string& d : dirs) {
        if (!s.empty()) s += ", ";
        s += d;
    }
    return s.empty() ? "(no directory)" : s;
}

std::vector<std::string> split_search_path(std::string_view list) {
    std::vector<std::string> dirs;
    size_t start = 0;
    // For "a::b" the start moves 0, 2, 3, 5: the first pass adds "a", the second finds a colon at
    // its own start and adds nothing, the third adds "b", and 5 is past the size of 4. Stepping
    // past the end, rather than to it, is what ends the loop.
    while (start <= list.size()) {
        size_t colon = list.find(':', start);
        if (colon == std::string_view::npos) colon = list.size();
        if (colon > start) dirs.emplace_back(list.substr(start, colon - start));
        start = colon + 1;
    }
    return dirs;
}

std::vector<std::string> default_module_dirs() {
    const std::string exe = executable_dir();
    if (exe.empty()) return {};
    std::vector<std::string> dirs;
    // The build tree always uses lib/mzk-iconv; an install may use another library dir.
    for (const char* rel : {"../lib/mzk-iconv", MZK_MODULE_RELDIR}) {
        std::string d = exe + "/" + rel;
        // When MZK_MODULE_RELDIR keeps its default, both entries are the same text and the
        // directory is listed once.
        if (std::find(dirs.begin(), dirs.end(), d) == dirs.end()) dirs.push_back(d);
    }
    return dirs;
}

std::vector<std::string> module_search_path(std::string_view dirs) {
    // A non-empty argument decides alone: ":" yields an empty list and does not fall back to the
    // environment or the defaults.
    if (!dirs.empty()) return split_search_path(dirs);
    if (const char* env = std::getenv("MZK_ICONV_PATH"); env != nullptr && *env != '\0') {
        return split_search_path(env);
    }
    return default_module_dirs();
}

std::optional<std::string> locate_module(std::string_view from, std::string_view to,
                                         const std::vector<std::string>& dirs) {
    // Built before the loop, so a bad name throws even when there are no directories to search.
    const std::string file = module_file_name(from, to);
    for (const std::string& dir : dirs) {
        if (dir.empty()) continue;
        // Always with a slash, so that the loader never searches its own path for it.
        std::string path = dir + (dir.back() == '/' ? "" : "/") + file;
        if (is_regular_file(path)) return path;
    }
    return std::nullopt;
}

std::vector<ModuleEntry> list_modules(const std::vector<std::string>& dirs) {
    std::vector<ModuleEntry> found;
    std::set<std::pair<std::string, std::string>> seen;
    for (const std::string& dir : dirs) {
        DIR* d = dir.empty() ? nullptr : ::opendir(dir.c_str());
        // A directory that is empty by name or cannot be opened is skipped, and the search goes on
        // with the next.
        if (d == nullptr) continue;
        std::vector<std::string> names;
        while (const dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
        ::closedir(d);
        // readdir gives no particular order; sorting makes the listing of each directory
        // repeatable.
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            const size_t sep = name.find("_TO_");
            if (sep == std::string::npos || name.size() < 3 ||
                name.compare(name.size() - 3, 3, ".so") != 0) {
                continue;
            }
            std::string from = name.substr(0, sep);
            // Takes what lies between the separator and ".so". For "A_TO_B.so" the size is 9 and
            // sep is 1, so one character is taken from index 5. "A_TO_.so" gives an empty name,
            // which the next check rejects.
            std::string to = name.substr(sep + 4, name.size() - 3 - sep - 4);
            if (!valid_encoding_name(from) || !valid_encoding_name(to)) continue;
            std::string path = dir + (dir.back() == '/' ? "" : "/") + name;
            // The file test runs before the insert, so a directory or other non-file with a
            // module's name does not hide a real module further along the path.
            if (!is_regular_file(path) || !seen.insert({from, to}).second) continue;
            found.push_back({std::move(from), std::move(to), std::move(path)});
        }
    }
    return found;
}

// The entry pointers lead into the loaded library, so they are valid only while this handle lives.
// dl stays null when dlopen fails, and the destructor then has nothing to close.
struct Module::Handle {
    std::string path;
    void* dl = nullptr;
    EntryPoints entry{};
    ~Handle() {
        if (dl != nullptr) ::dlclose(dl);
    }
};

Module Module::load(const std::string& path) {
    auto h = std::make_shared<Handle>();
    h->path = path;
    // A bare file name would make the loader search its library path instead.
    const std::string dl_path = path.find('/') == std::string::npos ? "./" + path : path;
    // RTLD_NOW makes unresolved functions fail here rather than in the middle of a conversion.
    // RTLD_LOCAL keeps the _icv_ names, which the modules share, out of the scope used to resolve
    // libraries loaded later.
    h->dl = ::dlopen(dl_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h->dl == nullptr) {
        const char* why = ::dlerror();
        throw HostError(HostError::Kind::LoadFailed,
                        "cannot load module " + path + ": " + (why ? why : "unknown error"));
    }
    // Casts the symbol to the type of the slot it fills. If a lookup throws, h is released on the
    // way out and its destructor closes the library.
    auto resolve = [&](auto& slot, const char* name) {
        ::dlerror();
        void* sym = ::dlsym(h->dl, name);
        if (sym == nullptr) {
            throw HostError(HostError::Kind::MissingSymbol,
                            "module " + path + " lacks the entry point " + name);
        }
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(sym);
    };
    resolve(h->entry.open, "_icv_open");
    resolve(h->entry.open_attr, "_icv_open_attr");
    resolve(h->entry.close, "_icv_close");
    resolve(h->entry.iconv, "_icv_iconv");
    resolve(h->entry.iconvctl, "_icv_iconvctl");
    resolve(h->entry.iconvstr, "_icv_iconvstr");
    return Module(std::move(h));
}

Module Module::find(std::string_view from, std::string_view to,
                    const std::vector<std::string>& dirs) {
    if (std::optional<std::string> path = locate_module(from, to, dirs)) return load(*path);
    throw HostError(HostError::Kind::NotFound, "no conversion from " + std::string(from) +
                                                   " to " + std::string(to) + ": " +
                                                   module_file_name(from, to) +
                                                   " is not in " + describe_dirs(dirs));
}

const std::string& Module::path() const { return h_->path; }
const EntryPoints& Module::entry() const { return h_->entry; }

Status Module::convert_string(const unsigned char* in, std::size_t& in_left, unsigned char* out,
                              std::size_t& out_left, uint32_t flags) const {
    uint64_t il = in_left, ol = out_left;
    errno = 0;
    const uint64_t r = h_->entry.iconvstr(in, &il, out, &ol, static_cast<int32_t>(flags));
    const int err = errno;
    in_left = static_cast<std::size_t>(il);
    out_left = static_cast<std::size_t>(ol);
    if (r == ~uint64_t{0}) return {err, 0};
    return {0, r};
}

Conversion::Conversion(const Module& module, uint32_t behavior) : module_(module) {
    errno = 0;
    cd_ = module_.entry().open_attr(static_cast<int32_t>(behavior), nullptr);
    if (open_failed(cd_)) {
        // Saved before the message is built, because the string work may change errno. The text
        // falls back to ENOMEM when errno is 0, while error() carries the value as it was.
        const int err = errno;
        cd_ = nullptr;
        throw HostError(HostError::Kind::OpenFailed,
                        "cannot open a conversion with " + module_.path() + ": " +
                            std::strerror(err ? err : ENOMEM),
                        err);
    }
}

Conversion::~Conversion() {
    // The body runs before module_ is destroyed, so the library is still loaded during the close.
    if (cd_ != nullptr) module_.entry().close(cd_);
}

// The module is shared rather than taken, so the source keeps a usable Module; its null context
// tells its destructor to close nothing.
Conversion::Conversion(Conversion&& other) noexcept : module_(other.module_), cd_(other.cd_) {
    other.cd_ = nullptr;
}

Conversion& Conversion::operator=(Conversion&& other) noexcept {
    if (this != &other) {
        // The old context must be closed through the old module's entry point, before the next
        // assignment can drop the last reference to that library.
        if (cd_ != nullptr) module_.entry().close(cd_);
        module_ = other.module_;
        cd_ = other.cd_;
        other.cd_ = nullptr;
    }
    return *this;
}

Status Conversion::convert(const unsigned char*& in, std::size_t& in_left, unsigned char*& out,
                           std::size_t& out_left) {
    // The module never writes through its input pointer; its signature is merely older
    // than const.
    unsigned char* ip = const_cast<unsigned char*>(in);
    uint64_t il = in_left, ol = out_left;
    errno = 0;
    const uint64_t r = module_.entry().iconv(cd_, &ip, &il, &out, &ol);
    const int err = errno;
    in = ip;
    in_left = static_cast<std::size_t>(il);
    out_left = static_cast<std::size_t>(ol);
    if (r == ~uint64_t{0}) return {err, 0};
    return {0, r};
}

void Conversion::reset() { module_.entry().iconv(cd_, nullptr, nullptr, nullptr, nullptr); }

// The null input selects the reset call; out is passed by address, so the module itself moves the
// caller's cursor.
Status Conversion::flush(unsigned char*& out, std::size_t& out_left) {
    uint64_t ol = out_left;
    errno = 0;
    const uint64_t r = module_.entry().iconv(cd_, nullptr, nullptr, &out, &ol);
    const int err = errno;
    out_left = static_cast<std::size_t>(ol);
    if (r == ~uint64_t{0}) return {err, 0};
    return {0, r};
}

// Works on the file name alone: "/m/EUC-JIS-2004_TO_UTF-16LE.so" is cut to "UTF-16LE", which
// matches the "UTF-16" prefix and gives 12. A path without "_TO_" leaves an empty name and gets
// 24.
MemberTraits member_traits(const Module& module) {
    std::string to = module.path();
    const size_t slash = to.rfind('/');
    if (slash != std::string::npos) to.erase(0, slash + 1);
    const size_t sep = to.rfind("_TO_");
    to = sep == std::string::npos ? std::string() : to.substr(sep + 4);
    if (to.size() > 3 && to.compare(to.size() - 3, 3, ".so") == 0) to.resize(to.size() - 3);
    // A hex text is six characters for each input byte: 6 bytes of UTF-8 or of another
    // byte output, 12 of UCS-2 or UTF-16, 24 of UTF-32. An output not known here gets the
    // widest figure.
    if (to == "UTF-8" || to == "EUC-JIS-2004") return {6};
    if (to == "UCS-2BE" || to == "UCS-2LE" || to.rfind("UTF-16", 0) == 0) return {12};
    return {24};
}

uint64_t Conversion::count() {
    // An empty input changes nothing and reports the running count.
    unsigned char byte = 0;
    // Both pointers must be non-null, since a null input would be the reset call. With both
    // lengths at zero they can share one byte.
    unsigned char* ip = &byte;
    unsigned char* op = &byte;
    uint64_t il = 0, ol = 0;
    return module_.entry().iconv(cd_, &ip, &il, &op, &ol);
}

uint32_t Conversion::behavior() {
    int32_t word = 0;
    module_.entry().iconvctl(cd_, CTL_GET_BEHAVIOR, &word);
    return static_cast<uint32_t>(word);
}

void Conversion::set_behavior(uint32_t word) {
    int32_t arg = static_cast<int32_t>(word);
    module_.entry().iconvctl(cd_, CTL_SET_BEHAVIOR, &arg);
}

// A result of -1 means failure, so it can never be reported as a value. Going through uint32_t
// stops sign extension: a result of -2 is counted as 4294967294, not as a 64-bit value with its
// upper half set.
Status Conversion::control(int32_t request, int32_t* arg) {
    errno = 0;
    const int32_t r = module_.entry().iconvctl(cd_, request, arg);
    if (r == -1) return {errno, 0};
    return {0, static_cast<uint64_t>(static_cast<uint32_t>(r))};
}

}  // namespace mzk
