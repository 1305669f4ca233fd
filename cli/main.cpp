// mzk-iconv: converts files with the mzk-iconv modules, and on to any encoding that the
// C library's iconv knows by way of UCS-2BE.
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <iconv.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "mzk_host.h"
#include "stream.h"

#ifndef MZK_VERSION
#define MZK_VERSION "unknown"
#endif

namespace {

const char* const kUsage = R"(Usage: mzk-iconv [OPTION...] [FILE...]
Convert text between character encodings with the mzk-iconv modules.
With no FILE, or when FILE is -, read standard input.

  -f, --from-code=NAME    encoding of the input (default EUC-JIS-2004)
  -t, --to-code=NAME      encoding of the output (default UCS-2BE); any other
                          that the C library's iconv knows, such as UTF-8,
                          is reached through UCS-2BE
  -o, --output=FILE       write to FILE instead of standard output
  -c                      drop illegal and non-identical input
  -l, --list              list the conversions in the module directories

Input that does not convert cleanly:
      --illegal=fail|drop|hex|replace
                          illegal bytes: stop with an error (default), drop
                          them, write IL--XX for byte XX, or write U+FFFD;
                          replace also covers a character cut off at the end
      --non-identical=replace|drop|hex|skip
                          characters without an exact UCS-2 value: write
                          U+FFFD (default), drop them, write NI--XX for each
                          byte, or write nothing (skip)
      --restore-hex=IL|NI|both
                          turn IL--XX or NI--XX texts in the input back into
                          the byte XX (UCS-2BE output only)
      --behavior=WORD     the module's behaviour word, decimal or 0x hex,
                          added to the options above
      --count             print the number of non-identical conversions
                          (U+FFFD, dropped, hex) to standard error

      --module-dir=DIRS   look for modules in DIRS (colon-separated) instead
                          of $MZK_ICONV_PATH or the command's own lib/mzk-iconv
      --help              show this help and exit
      --version           show the version and exit

Examples:
  mzk-iconv -t UTF-8 notes.txt                 show an EUC-JIS-2004 file as UTF-8
  mzk-iconv -c -t UTF-8 -o notes.utf8 notes.txt
  mzk-iconv --illegal=hex -t UTF-8 < notes.txt mark bad bytes instead of stopping

Exit status: 0 when everything converted; 1 on bad input, when no conversion
is found, or on a read or write failure; 2 on a usage error.
)";

struct Options {
    std::string from = "EUC-JIS-2004";
    std::string to = "UCS-2BE";
    std::string output;
    std::string module_dir;
    std::vector<std::string> files;
    uint32_t illegal = 0, non_identical = 0, restore = 0, raw = 0;
    bool drop = false, list = false, count = false;
    std::size_t block_size = 64 * 1024;
};

// A failure already worded for the user; the run ends with status 1.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void usage_error(const std::string& message) {
    std::fprintf(stderr, "mzk-iconv: %s\nTry 'mzk-iconv --help' for more information.\n",
                 message.c_str());
    std::exit(2);
}

std::string describe(const std::string& file) {
    return file == "-" ? "standard input" : file;
}

std::string hex_bytes(const mzk::Bytes& bytes) {
    std::string s;
    char buf[4];
    for (unsigned char b : bytes) {
        std::snprintf(buf, sizeof buf, "%s%02X", s.empty() ? "" : " ", b);
        s += buf;
    }
    return s;
}

uint32_t parse_choice(const char* option, const char* value,
                      std::initializer_list<std::pair<const char*, uint32_t>> choices) {
    std::string names;
    for (const auto& [name, bits] : choices) {
        if (std::strcmp(value, name) == 0) return bits;
        names += names.empty() ? name : std::string(", ") + name;
    }
    usage_error(std::string("invalid value '") + value + "' for --" + option + " (one of " +
                names + ")");
}

uint32_t parse_word(const char* value) {
    const bool hex = value[0] == '0' && (value[1] == 'x' || value[1] == 'X');
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(value, &end, hex ? 16 : 10);
    if (*value == '\0' || *value == '-' || *end != '\0' || errno != 0 || v > 0xFFFFFFFFull) {
        usage_error(std::string("invalid behaviour word '") + value +
                    "' (a 32-bit number, decimal or 0x hex)");
    }
    return static_cast<uint32_t>(v);
}

Options parse(int argc, char** argv) {
    enum { kIllegal = 256, kNonId, kRestore, kBehavior, kCount, kModuleDir, kHelp, kVersion, kBlock };
    static const option longopts[] = {
        {"from-code", required_argument, nullptr, 'f'},
        {"to-code", required_argument, nullptr, 't'},
        {"output", required_argument, nullptr, 'o'},
        {"list", no_argument, nullptr, 'l'},
        {"illegal", required_argument, nullptr, kIllegal},
        {"non-identical", required_argument, nullptr, kNonId},
        {"restore-hex", required_argument, nullptr, kRestore},
        {"behavior", required_argument, nullptr, kBehavior},
        {"count", no_argument, nullptr, kCount},
        {"module-dir", required_argument, nullptr, kModuleDir},
        {"help", no_argument, nullptr, kHelp},
        {"version", no_argument, nullptr, kVersion},
        // Not in the help: tiny blocks put a block boundary at every byte for the tests.
        {"block-size", required_argument, nullptr, kBlock},
        {nullptr, 0, nullptr, 0},
    };
    Options o;
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, ":f:t:o:cl", longopts, nullptr)) != -1) {
        switch (c) {
            case 'f': o.from = optarg; break;
            case 't': o.to = optarg; break;
            case 'o': o.output = optarg; break;
            case 'c': o.drop = true; break;
            case 'l': o.list = true; break;
            case kIllegal:
                o.illegal = parse_choice("illegal", optarg,
                                         {{"fail", 0},
                                          {"drop", BHV_ILSEQ_DROP},
                                          {"hex", BHV_ILSEQ_HEX},
                                          {"replace", BHV_SUBST_INVALID}});
                break;
            case kNonId:
                o.non_identical = parse_choice("non-identical", optarg,
                                               {{"replace", 0},
                                                {"drop", BHV_NONID_DROP},
                                                {"hex", BHV_NONID_HEX},
                                                {"skip", BHV_TRANSLIT}});
                break;
            case kRestore:
                o.restore = parse_choice("restore-hex", optarg,
                                         {{"IL", BHV_ILSEQ_UNHEX},
                                          {"NI", BHV_NONID_UNHEX},
                                          {"both", BHV_MASK_UNHEX}});
                break;
            case kBehavior: o.raw |= parse_word(optarg); break;
            case kCount: o.count = true; break;
            case kModuleDir: o.module_dir = optarg; break;
            case kHelp: std::fputs(kUsage, stdout); std::exit(0);
            case kVersion: std::printf("mzk-iconv %s\n", MZK_VERSION); std::exit(0);
            case kBlock: {
                char* end = nullptr;
                const unsigned long v = std::strtoul(optarg, &end, 10);
                if (*end != '\0' || v == 0 || v > (1ul << 30)) usage_error("invalid block size");
                o.block_size = v;
                break;
            }
            case ':':
                usage_error(optopt ? std::string("option -") + static_cast<char>(optopt) +
                                         " needs a value"
                                   : std::string("option ") + argv[optind - 1] + " needs a value");
            default:
                usage_error(optopt ? std::string("unknown option -") + static_cast<char>(optopt)
                                   : std::string("unknown option ") + argv[optind - 1]);
        }
    }
    for (int i = optind; i < argc; ++i) o.files.emplace_back(argv[i]);
    if (o.files.empty()) o.files.emplace_back("-");
    return o;
}

std::string upper(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

// The temporary output file, removed if a signal ends the run.
char g_temp_path[PATH_MAX];

void on_fatal_signal(int sig) {
    if (g_temp_path[0] != '\0') ::unlink(g_temp_path);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// Standard output, a device or pipe named by -o, or a regular file written under a
// temporary name beside it and renamed into place by commit().
class Output {
public:
    explicit Output(const std::string& path) {
        if (path.empty() || path == "-") {
            fd_ = STDOUT_FILENO;
            name_ = "standard output";
            return;
        }
        name_ = path;
        target_ = path;
        struct stat st;
        if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            // A device or a pipe is written as it is; renaming over it would replace it.
            fd_ = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            if (fd_ < 0) throw Failure("cannot open " + path + ": " + std::strerror(errno));
            target_.clear();
            return;
        }
        // Through a symbolic link the file it names is replaced, not the link.
        if (char* real = ::realpath(path.c_str(), nullptr)) {
            target_ = real;
            std::free(real);
        }
        const size_t slash = target_.rfind('/');
        const std::string dir = slash == std::string::npos ? "." : target_.substr(0, slash + 1);
        const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
        std::string tmpl = (slash == std::string::npos ? "" : dir) + "." + base + ".XXXXXX";
        if (tmpl.size() >= sizeof g_temp_path) throw Failure("output path too long: " + path);
        std::strcpy(g_temp_path, tmpl.c_str());
        fd_ = ::mkstemp(g_temp_path);
        if (fd_ < 0) {
            const int err = errno;
            g_temp_path[0] = '\0';
            throw Failure("cannot write " + path + ": cannot create a file in " +
                          (slash == std::string::npos ? std::string(".") : dir) + ": " +
                          std::strerror(err));
        }
        temp_ = g_temp_path;
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd_, ::stat(target_.c_str(), &st) == 0 ? (st.st_mode & 07777) : (0666 & ~mask));
    }
    ~Output() { discard(); }

    void write(const unsigned char* p, std::size_t n) {
        while (n > 0) {
            const ssize_t w = ::write(fd_, p, n);
            if (w < 0) {
                if (errno == EINTR) continue;
                throw Failure("write error on " + name_ + ": " + std::strerror(errno));
            }
            p += w;
            n -= static_cast<std::size_t>(w);
        }
    }

    // Everything is written: the file takes its place.
    void commit() {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0 && errno != EINTR) {
            throw Failure("write error on " + name_ + ": " + std::strerror(errno));
        }
        if (!temp_.empty()) {
            if (::rename(temp_.c_str(), target_.c_str()) != 0) {
                throw Failure("cannot write " + name_ + ": " + std::strerror(errno));
            }
            temp_.clear();
            g_temp_path[0] = '\0';
        }
    }

    // The run failed: a file being written under a temporary name goes away.
    void discard() {
        if (fd_ >= 0 && fd_ != STDOUT_FILENO) ::close(fd_);
        fd_ = -1;
        if (!temp_.empty()) {
            ::unlink(temp_.c_str());
            temp_.clear();
            g_temp_path[0] = '\0';
        }
    }

private:
    int fd_ = -1;
    std::string name_, target_, temp_;
};

class DirectSink : public mzk::Sink {
public:
    explicit DirectSink(Output& out) : out_(out) {}
    std::size_t put(const unsigned char* data, std::size_t n) override {
        out_.write(data, n);
        return n;
    }

private:
    Output& out_;
};

// The module's UCS-2BE on through the C library's iconv.
class IconvSink : public mzk::Sink {
public:
    IconvSink(iconv_t cd, Output& out, bool skip) : cd_(cd), out_(out), skip_(skip), buf_(1 << 16) {}
    ~IconvSink() override { ::iconv_close(cd_); }

    std::size_t put(const unsigned char* data, std::size_t n) override {
        char* in = reinterpret_cast<char*>(const_cast<unsigned char*>(data));
        std::size_t in_left = n;
        while (in_left > 0) {
            char* out = buf_.data();
            std::size_t out_left = buf_.size();
            const std::size_t r = ::iconv(cd_, &in, &in_left, &out, &out_left);
            const int err = errno;
            out_.write(reinterpret_cast<unsigned char*>(buf_.data()),
                       static_cast<std::size_t>(out - buf_.data()));
            if (r != static_cast<std::size_t>(-1) || err == E2BIG) continue;
            if (err == EILSEQ && skip_ && in_left >= 2) {
                in += 2;  // -c: the unit that the target lacks is dropped
                in_left -= 2;
                continue;
            }
            return static_cast<std::size_t>(reinterpret_cast<unsigned char*>(in) - data);
        }
        return n;
    }

    // A stateful target returns to its initial state.
    void finish() {
        char* out = buf_.data();
        std::size_t out_left = buf_.size();
        ::iconv(cd_, nullptr, nullptr, &out, &out_left);
        out_.write(reinterpret_cast<unsigned char*>(buf_.data()),
                   static_cast<std::size_t>(out - buf_.data()));
    }

private:
    iconv_t cd_;
    Output& out_;
    bool skip_;
    std::vector<char> buf_;
};

int list_conversions(const std::vector<std::string>& dirs) {
    const auto modules = mzk::list_modules(dirs);
    if (modules.empty()) {
        std::string where;
        for (const std::string& d : dirs) where += (where.empty() ? "" : ", ") + d;
        std::fprintf(stderr, "mzk-iconv: no conversion modules in %s\n",
                     where.empty() ? "(no directory)" : where.c_str());
        return 1;
    }
    for (const auto& m : modules) {
        std::printf("%-16s -> %-10s %s\n", m.from.c_str(), m.to.c_str(), m.path.c_str());
    }
    std::printf("Conversions to UCS-2BE go on to whatever the C library's iconv knows "
                "(see iconv -l).\n");
    return 0;
}

// -o must not name one of the inputs: the conversion would read what it writes.
void refuse_output_onto_input(const Options& o) {
    if (o.output.empty() || o.output == "-") return;
    struct stat out;
    if (::stat(o.output.c_str(), &out) != 0 || !S_ISREG(out.st_mode)) return;
    for (const std::string& f : o.files) {
        struct stat in;
        const int r = f == "-" ? ::fstat(STDIN_FILENO, &in) : ::stat(f.c_str(), &in);
        if (r == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
            throw Failure("output " + o.output + " is also the input " + describe(f) +
                          "; refusing to overwrite it");
        }
    }
}

void report(const std::string& file, const mzk::Fault& f, const std::string& to) {
    const std::string where = "mzk-iconv: " + describe(file) + ": ";
    const unsigned long long at = f.offset;
    const std::string bytes = hex_bytes(f.bytes);
    switch (f.kind) {
        case mzk::Fault::Kind::Illegal:
            std::fprintf(stderr,
                         "%sillegal input at byte offset %llu: %s\n"
                         "mzk-iconv: (--illegal=drop, hex or replace, or -c, goes on past it)\n",
                         where.c_str(), at, bytes.c_str());
            break;
        case mzk::Fault::Kind::Incomplete:
            std::fprintf(stderr, "%sincomplete character at the end, byte offset %llu: %s\n",
                         where.c_str(), at, bytes.c_str());
            break;
        case mzk::Fault::Kind::Unconvertible:
            std::fprintf(stderr, "%scannot convert to %s the character at byte offset %llu: %s\n",
                         where.c_str(), to.c_str(), at, bytes.c_str());
            break;
        case mzk::Fault::Kind::None: break;
    }
}

// Converts one input; false after a fault, which has been reported.
bool convert_file(const std::string& file, mzk::Conversion& conv, uint32_t word,
                  mzk::Sink& sink, const Options& o, const std::string& to) {
    int fd = STDIN_FILENO;
    if (file != "-") {
        fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) throw Failure("cannot open " + file + ": " + std::strerror(errno));
    }
    struct Closer {
        int fd;
        ~Closer() {
            if (fd != STDIN_FILENO) ::close(fd);
        }
    } closer{fd};
    mzk::Streamer streamer(conv, word, sink);
    std::vector<unsigned char> block(o.block_size);
    for (;;) {
        const ssize_t n = ::read(fd, block.data(), block.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw Failure("read error on " + describe(file) + ": " + std::strerror(errno));
        }
        mzk::Fault f = n == 0 ? streamer.finish()
                              : streamer.push(block.data(), static_cast<std::size_t>(n));
        if (f) {
            report(file, f, to);
            return false;
        }
        if (n == 0) return true;
    }
}

int run(const Options& o) {
    for (const std::string* name : {&o.from, &o.to}) {
        if (!mzk::valid_encoding_name(*name)) {
            throw Failure("invalid encoding name '" + *name +
                          "': use only letters, digits, '.', '_' and '-', not starting with '.'");
        }
    }
    const std::vector<std::string> dirs = mzk::module_search_path(o.module_dir);
    if (o.list) return list_conversions(dirs);

    const std::string from = upper(o.from), to = upper(o.to);
    const uint32_t word = o.illegal | o.non_identical | o.restore | o.raw |
                          (o.drop ? (BHV_ILSEQ_DROP | BHV_NONID_DROP) : 0u);
    std::optional<mzk::Module> module;
    iconv_t onward = reinterpret_cast<iconv_t>(-1);
    if (auto path = mzk::locate_module(from, to, dirs)) {
        module = mzk::Module::load(*path);
    } else if (auto via = mzk::locate_module(from, "UCS-2BE", dirs)) {
        onward = ::iconv_open(to.c_str(), "UCS-2BE");
        if (onward == reinterpret_cast<iconv_t>(-1)) {
            std::string where;
            for (const std::string& d : dirs) where += (where.empty() ? "" : ", ") + d;
            throw Failure("no conversion from " + from + " to " + to + ": " +
                          mzk::module_file_name(from, to) + " is not in " + where +
                          ", and the C library's iconv does not know " + to);
        }
        if (word & BHV_MASK_UNHEX) {
            ::iconv_close(onward);
            throw Failure("--restore-hex puts raw bytes into the UCS-2BE output, which cannot "
                          "be converted on to " + to + "; use -t UCS-2BE");
        }
        module = mzk::Module::load(*via);
    } else {
        std::string where;
        for (const std::string& d : dirs) where += (where.empty() ? "" : ", ") + d;
        if (where.empty()) where = "(no directory)";
        throw Failure("no conversion from " + from + " to " + to + ": " +
                      (to == "UCS-2BE" ? mzk::module_file_name(from, to) + " is not"
                                       : "neither " + mzk::module_file_name(from, to) + " nor " +
                                             mzk::module_file_name(from, "UCS-2BE") + " is") +
                      " in " + where);
    }
    std::unique_ptr<IconvSink> iconv_sink;

    refuse_output_onto_input(o);
    Output out(o.output);
    DirectSink direct(out);
    if (onward != reinterpret_cast<iconv_t>(-1)) {
        iconv_sink = std::make_unique<IconvSink>(onward, out, o.drop);
    }
    mzk::Sink& sink = iconv_sink ? static_cast<mzk::Sink&>(*iconv_sink) : direct;

    mzk::Conversion conv(*module, word);
    bool clean = true;
    for (const std::string& file : o.files) {
        if (!convert_file(file, conv, word, sink, o, to)) {
            clean = false;
            break;
        }
    }
    if (iconv_sink) iconv_sink->finish();
    // Bad input stops the run, but what was converted before it is kept.
    out.commit();
    if (o.count) {
        std::fprintf(stderr, "mzk-iconv: non-identical conversions: %llu\n",
                     static_cast<unsigned long long>(conv.count()));
    }
    return clean ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // A closed pipe is reported as a write error instead of ending the run unseen.
    ::signal(SIGPIPE, SIG_IGN);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::signal(sig, on_fatal_signal);
    const Options o = parse(argc, argv);
    try {
        return run(o);
    } catch (const Failure& e) {
        std::fprintf(stderr, "mzk-iconv: %s\n", e.what());
    } catch (const mzk::HostError& e) {
        std::fprintf(stderr, "mzk-iconv: %s\n", e.what());
    }
    return 1;
}
