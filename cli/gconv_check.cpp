#include "gconv_check.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mzk_gconv_converters.h"
#include "mzk_host.h"
#include "text.h"

namespace mzk {

namespace {

// The member files that the converters load from their own directory.
const char* const kConverterMembers[] = {MZK_GCONV_MEMBERS};

// The converters of the directory, each with a sample that the C library's iconv is to
// convert to UTF-8 through it: "A" and U+4E9C.
struct GconvConverter {
    const char* charset;
    std::string sample;
    const char* shown;  // the sample as a C string
};
const GconvConverter kConverters[] = {MZK_GCONV_CONVERTERS};


bool regular_fd(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// What keeps the C library's iconv from using the converter directory `dir`; each problem
// is a line on standard error.
int check_gconv(const std::string& dir) {
    const std::string slash = dir.back() == '/' ? dir : dir + "/";
    struct stat st;
    const int found = ::stat(dir.c_str(), &st) == 0 ? 0 : errno;
    if (found != 0 || !S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "mzk-iconv: %s: not a directory%s%s\n", dir.c_str(),
                     found ? ": " : "", found ? std::strerror(found) : "");
        return 1;
    }
    std::vector<std::string> problems;
    auto regular = [](const std::string& path) {
        struct stat s;
        return ::stat(path.c_str(), &s) == 0 && S_ISREG(s.st_mode);
    };

    // gconv-modules names each converter: "module FROM TO FILE [COST]", FILE relative to
    // the directory and without ".so" unless it has it.
    constexpr std::size_t kCount = sizeof kConverters / sizeof kConverters[0];
    std::string converters[kCount];
    bool named[kCount] = {};
    for (std::size_t k = 0; k < kCount; ++k)
        converters[k] = slash + kConverters[k].charset + ".so";
    // The C library reads gconv-modules and then every .conf file in gconv-modules.d (the
    // only list in the C library's own directory, where the package puts one).
    const std::string modules = slash + "gconv-modules";
    const std::string more = slash + "gconv-modules.d";
    auto read_modules = [&](const std::string& path) -> int {
        // Nothing but a regular file is read: a pipe or a device could block the check.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        const int err = fd < 0 ? errno : regular_fd(fd) ? 0 : -1;
        if (err != 0 && fd >= 0) ::close(fd);
        FILE* f = err == 0 ? ::fdopen(fd, "r") : nullptr;
        if (f == nullptr) return err;
        char line[4096];
        while (std::fgets(line, sizeof line, f) != nullptr) {
            if (char* hash = std::strchr(line, '#')) *hash = '\0';
            std::vector<std::string> words;
            for (char* w = std::strtok(line, " \t\r\n"); w; w = std::strtok(nullptr, " \t\r\n")) {
                words.emplace_back(w);
            }
            if (words.size() < 4 || words[0] != "module") continue;
            for (std::size_t k = 0; k < kCount; ++k) {
                if (upper(words[1]).rfind(std::string(kConverters[k].charset) + "/", 0) != 0)
                    continue;
                named[k] = true;
                std::string file = words[3];
                if (file.size() < 3 || file.compare(file.size() - 3, 3, ".so") != 0) file += ".so";
                converters[k] = file[0] == '/' ? file : slash + file;
            }
        }
        std::fclose(f);
        return 0;
    };
    const int modules_err = read_modules(modules);
    if (DIR* d = ::opendir(more.c_str())) {
        std::vector<std::string> confs;
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() >= 5 && name.compare(name.size() - 5, 5, ".conf") == 0)
                confs.push_back(more + "/" + name);
        }
        ::closedir(d);
        for (const std::string& conf : confs) {
            if (read_modules(conf) != 0) {
                problems.push_back(conf + ": not a regular file; the C library's "
                                   "iconv reads every .conf file there");
            }
        }
    }
    bool all_named = true;
    for (std::size_t k = 0; k < kCount; ++k) all_named = all_named && named[k];
    // Without gconv-modules, the files of gconv-modules.d can name the converters alone.
    if (modules_err != 0 && !(modules_err == ENOENT && all_named)) {
        problems.push_back(modules + ": " +
                           (modules_err > 0 ? std::strerror(modules_err) : "not a regular file") +
                           "; the C library's iconv finds the converters' names there");
    } else {
        for (std::size_t k = 0; k < kCount; ++k) {
            const std::string cs = kConverters[k].charset;
            if (!named[k]) {
                problems.push_back(modules + ": no line names the converter from " + cs +
                                   ", such as 'module " + cs + "// INTERNAL " + cs +
                                   " 1', nor does a file in gconv-modules.d");
            }
        }
    }

    for (const std::string& converter : converters) {
        if (!regular(converter)) {
            problems.push_back(converter + ": missing; it is the converter that iconv loads");
        } else if (void* h = ::dlopen(converter.c_str(), RTLD_NOW | RTLD_LOCAL)) {
            for (const char* sym : {"gconv", "gconv_init", "gconv_end"}) {
                if (::dlsym(h, sym) == nullptr) {
                    problems.push_back(converter + ": lacks the entry point " + sym +
                                       "; it is not an iconv converter");
                }
            }
            ::dlclose(h);
        } else {
            const char* why = ::dlerror();
            problems.push_back("cannot load the converter: " +
                               std::string(why ? why : converter + ": unknown error"));
        }
    }

    // The members lie beside the converters, which find them through their own path, or,
    // installed in the C library's directory, where the members are installed.
    const std::string& converter = converters[0];
    const std::string beside = converter.substr(0, converter.rfind('/') + 1);
    for (const char* name : kConverterMembers) {
        std::string path = beside + name;
        if (!regular(path) && regular(beside + MZK_GCONV_MEMBER_RELDIR + name)) {
            path = beside + MZK_GCONV_MEMBER_RELDIR + name;
        }
        if (!regular(path)) {
            problems.push_back(path + ": missing; the converter needs this member beside it, "
                               "a copy of lib/mzk-iconv/" + name + " (or the member itself in " +
                               beside + MZK_GCONV_MEMBER_RELDIR + ")");
            continue;
        }
        try {
            Module m = Module::load(path);
            Conversion probe(m);
        } catch (const mzk::HostError& e) {
            problems.push_back(e.what());
        }
    }

    // All there: the C library's iconv itself is the last word. It reads GCONV_PATH at its
    // first open, which this is.
    char* real = ::realpath(dir.c_str(), nullptr);
    const std::string absolute = real ? real : dir;
    std::free(real);
    std::string names;
    for (std::size_t k = 0; k < kCount; ++k) {
        names += k == 0 ? "" : k + 1 == kCount ? " and " : ", ";
        names += kConverters[k].charset;
    }
    if (problems.empty()) {
        ::setenv("GCONV_PATH", absolute.c_str(), 1);
        for (const GconvConverter& c : kConverters) {
            const iconv_t cd = ::iconv_open("UTF-8", c.charset);
            if (cd == reinterpret_cast<iconv_t>(-1)) {
                problems.push_back(std::string("the C library's iconv cannot open ") +
                                   c.charset + " with GCONV_PATH=" + absolute + ": " +
                                   std::strerror(errno));
                continue;
            }
            std::string text = c.sample;
            char got[16];
            char* in = &text[0];
            char* out = got;
            std::size_t in_left = text.size(), out_left = sizeof got;
            const std::size_t r = ::iconv(cd, &in, &in_left, &out, &out_left);
            if (r == static_cast<std::size_t>(-1) || std::string(got, out) != "A\xE4\xBA\x9C") {
                problems.push_back(std::string("the C library's iconv opens ") + c.charset +
                                   " from " + dir + " but does not convert " + c.shown +
                                   " to \"A\\u4E9C\": is each member beside the converter "
                                   "the one it names?");
            }
            ::iconv_close(cd);
        }
    }

    for (const std::string& p : problems) std::fprintf(stderr, "mzk-iconv: %s\n", p.c_str());
    if (!problems.empty()) return 1;
    if (absolute == MZK_SYSTEM_GCONV_DIR) {
        std::printf("%s: the C library's iconv uses %s from its own directory, with no "
                    "GCONV_PATH\n", dir.c_str(), names.c_str());
    } else {
        std::printf("%s: the C library's iconv can use %s with GCONV_PATH=%s\n", dir.c_str(),
                    names.c_str(), absolute.c_str());
    }
    return 0;
}

}  // namespace mzk
