// mzk-iconv: converts files with the members of the mzk-iconv family, and on to any
// encoding that the C library's iconv knows from a member that loses nothing.
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <iconv.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "failure.h"
#include "mzk_host.h"
#include "output.h"
#include "stream.h"

#ifndef MZK_VERSION
#define MZK_VERSION "unknown"
#endif

namespace {

const char* const kUsage = R"(Usage: mzk-iconv [OPTION...] [FILE...]
Convert EUC-JIS-2004 text with the members of the mzk-iconv family.
With no FILE, or when FILE is -, read standard input.

  -f, --from-code=NAME    encoding of the input (default EUC-JIS-2004)
  -t, --to-code=NAME      encoding of the output (default UCS-2BE)
  -o, --output=FILE       write to FILE instead of standard output: all of the
                          output, or, when the run fails, FILE as it was
  -c                      drop illegal and non-identical input, and the
                          characters that the output encoding lacks
  -s, --silent            no note at the end about characters written as U+FFFD
  -l, --list              list the members found in the module directories
      --check-gconv=DIR   say what keeps the C library's iconv from using the
                          converter directory DIR (the one GCONV_PATH names)

Output encodings:
  A member writes UCS-2BE, UTF-8, UTF-16BE, UTF-16LE and UTF-32LE itself
  (also spelt utf8, UTF16LE, ...; see -l). UTF-8 and the UTF-16 and UTF-32
  forms write every JIS X 0213 character, such as 0xCFD4 U+20B9F; UCS-2BE
  writes U+FFFD for the 303 beyond U+FFFF. Any other encoding that the C
  library's iconv knows, UTF-16 and UTF-32 with a byte-order mark among them,
  is reached through the UTF-32LE member. EUC-JIS-2004 and ISO-2022-JP-2004
  convert to each other through two members chained by UTF-32LE, writing '?'
  for what the output has no code for (-c drops it). NAME//IGNORE drops as -c
  does, but exits 1 when it dropped anything, as iconv does; NAME//TRANSLIT
  lets the C library's iconv transliterate. On -f both are accepted and
  ignored, as iconv does.

Input that does not convert cleanly:
      --illegal=fail|drop|hex|replace
                          illegal bytes (no EUC-JIS-2004 character): stop
                          with an error (default), drop them, write IL--XX
                          for byte XX, or write U+FFFD; replace also covers
                          a character cut off at the end
      --non-identical=replace|drop|hex|skip
                          codes that have no identical value in the output
                          (those JIS X 0213 leaves undefined, and for UCS-2BE
                          characters beyond U+FFFF): write U+FFFD (default),
                          drop them, write NI--XX for each byte, or write
                          nothing (skip)
      --restore-hex=IL|NI|both
                          turn IL--XX or NI--XX texts in the input back into
                          the byte XX (not when the output goes on through
                          the C library's iconv)
      --behavior=WORD     the member's behaviour word, decimal or 0x hex,
                          added to the options above (also --behaviour; its
                          bits are in mzk-iconv(1))
      --count             print the number of non-identical conversions
                          (U+FFFD, dropped, hex) to standard error

      --module-dir=DIRS   look for members in DIRS (colon-separated) instead
                          of $MZK_ICONV_PATH or the command's own lib/mzk-iconv
      --help              show this help and exit
      --version           show the version and exit

Examples:
  mzk-iconv -t UTF-8 notes.txt                 show an EUC-JIS-2004 file as UTF-8
  mzk-iconv -c -t UTF-8 -o notes.utf8 notes.txt
  mzk-iconv --illegal=hex -t UTF-8 < notes.txt mark bad bytes instead of stopping
  mzk-iconv -t EUC-JP//TRANSLIT notes.txt      on through the C library's iconv

Exit status: 0 when everything converted (characters written as U+FFFD
included, and what -c dropped); 1 on bad input, when no conversion is found,
on a read or write failure, when an input cannot be read (the others are
converted), or when //IGNORE dropped something; 2 on a usage error. With
--check-gconv: 0 when the directory is usable, 1 when it is not.
)";

// The member files that the converters load from their own directory.
const char* const kConverterMembers[] = {MZK_GCONV_MEMBERS};

// The converters of the directory, each with a sample that the C library's iconv is to
// convert to UTF-8 through it: "A" and U+4E9C.
struct GconvConverter {
    const char* charset;
    std::string sample;
    const char* shown;  // the sample as a C string
};
const GconvConverter kConverters[] = {
    {"MZK-EUC-JIS-2004", "A\xB0\xA1", "\"A\\xB0\\xA1\""},
    {"MZK-ISO-2022-JP-2004", "A\x1B$B0!\x1B(B", "\"A\\x1B$B0!\\x1B(B\""},
};

// Lossless members from which another target is reached through the C library's iconv,
// in order of preference, each with the C library's name for its output.
enum class Unit { Utf32le, Utf16le, Utf16be };
struct Onward {
    const char* name;
    Unit unit;
};
const Onward kOnward[] = {
    {"UTF-32LE", Unit::Utf32le}, {"UTF-16LE", Unit::Utf16le}, {"UTF-16BE", Unit::Utf16be}};

struct Options {
    std::string from = "EUC-JIS-2004";
    std::string to = "UCS-2BE";
    bool translit = false;  // -t NAME//TRANSLIT
    std::string output;
    std::string module_dir;
    std::string check_gconv;
    std::vector<std::string> files;
    uint32_t illegal = 0, non_identical = 0, restore = 0, raw = 0;
    bool drop = false, list = false, count = false, quiet = false;
    // -t NAME//IGNORE drops as -c does, but a run that dropped something exits 1, as
    // iconv's does; with -c it exits 0.
    bool ignore = false, c = false;
    bool nonid_chosen = false;  // --non-identical given, whatever its value
    std::size_t block_size = 64 * 1024;
};

using mzk::Failure;
using mzk::Output;

[[noreturn]] void usage_error(const std::string& message) {
    std::fprintf(stderr, "mzk-iconv: %s\nTry 'mzk-iconv --help' for more information.\n",
                 message.c_str());
    std::exit(2);
}

std::string describe(const std::string& file) {
    return file == "-" ? "standard input" : file;
}

std::string upper(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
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

struct EncodingArg {
    std::string name;
    bool ignore = false, translit = false;
};

// NAME, NAME//IGNORE, NAME//TRANSLIT, NAME//TRANSLIT//IGNORE or NAME//TRANSLIT,IGNORE, in
// any case, as iconv takes them.
EncodingArg parse_encoding(const char* option, const std::string& value) {
    EncodingArg e;
    const std::size_t sep = value.find("//");
    e.name = value.substr(0, sep);
    if (sep != std::string::npos) {
        std::size_t i = sep;
        while (i < value.size()) {
            const std::size_t j = std::min(value.find_first_of("/,", i), value.size());
            const std::string piece = value.substr(i, j - i);
            i = j + 1;
            if (piece.empty()) continue;
            if (upper(piece) == "IGNORE") {
                e.ignore = true;
            } else if (upper(piece) == "TRANSLIT") {
                e.translit = true;
            } else {
                usage_error("unknown suffix '//" + piece + "' in " + option + " '" + value +
                            "' (//IGNORE and //TRANSLIT are known)");
            }
        }
    }
    if (!mzk::valid_encoding_name(e.name)) {
        usage_error("invalid encoding name '" + e.name + "' for " + option +
                    ": use only letters, digits, '.', '_' and '-', not starting with '.'");
    }
    return e;
}

enum {
    kIllegal = 256, kNonId, kRestore, kBehavior, kCount, kModuleDir, kCheckGconv, kHelp,
    kVersion, kBlock
};

const option kLongOptions[] = {
    {"from-code", required_argument, nullptr, 'f'},
    {"to-code", required_argument, nullptr, 't'},
    {"output", required_argument, nullptr, 'o'},
    {"list", no_argument, nullptr, 'l'},
    {"silent", no_argument, nullptr, 's'},
    {"illegal", required_argument, nullptr, kIllegal},
    {"non-identical", required_argument, nullptr, kNonId},
    {"restore-hex", required_argument, nullptr, kRestore},
    {"behavior", required_argument, nullptr, kBehavior},
    {"behaviour", required_argument, nullptr, kBehavior},
    {"count", no_argument, nullptr, kCount},
    {"module-dir", required_argument, nullptr, kModuleDir},
    {"check-gconv", required_argument, nullptr, kCheckGconv},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    // Not in the help: tiny blocks put a block boundary at every byte for the tests.
    {"block-size", required_argument, nullptr, kBlock},
    {nullptr, 0, nullptr, 0},
};

// The usage error that getopt_long reported with `code` (':' for a missing value, '?'
// otherwise), naming the option as it was typed. A long option always ends its argument,
// so it is argv[optind - 1]; getopt's optopt holds its value, which for a long-only
// option is no character at all.
[[noreturn]] void option_error(int code, char** argv) {
    const char* typed = optind > 1 ? argv[optind - 1] : "";
    const bool long_form = std::strncmp(typed, "--", 2) == 0 &&
                           (optopt == 0 || optopt >= 256 || std::strchr("ftol", optopt));
    if (!long_form) {
        const std::string name = std::string("-") + static_cast<char>(optopt);
        usage_error(code == ':' ? "option '" + name + "' needs a value"
                                : "unknown option '" + name + "'");
    }
    const char* eq = std::strchr(typed, '=');
    const std::string name(typed, eq ? static_cast<std::size_t>(eq - typed) : std::strlen(typed));
    if (code == ':') usage_error("option '" + name + "' needs a value");
    if (optopt != 0) usage_error("option '" + name + "' takes no value");
    // Unknown, or the beginning of several options.
    std::string matches;
    int last_val = -1;
    for (const option* o = kLongOptions; o->name != nullptr; ++o) {
        if (std::strncmp(o->name, name.c_str() + 2, name.size() - 2) == 0 &&
            o->val != last_val) {
            matches += (matches.empty() ? "--" : ", --") + std::string(o->name);
            last_val = o->val;
        }
    }
    if (matches.find(',') != std::string::npos) {
        usage_error("option '" + name + "' is ambiguous: " + matches);
    }
    usage_error("unknown option '" + name + "'");
}

Options parse(int argc, char** argv) {
    Options o;
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, ":f:t:o:cls", kLongOptions, nullptr)) != -1) {
        switch (c) {
            case 'f': o.from = parse_encoding("-f", optarg).name; break;
            case 't': {
                const EncodingArg e = parse_encoding("-t", optarg);
                o.to = e.name;
                o.translit = e.translit;
                o.drop = o.drop || e.ignore;
                o.ignore = e.ignore;
                break;
            }
            case 'o': o.output = optarg; break;
            case 'c': o.drop = o.c = true; break;
            case 'l': o.list = true; break;
            case 's': o.quiet = true; break;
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
                o.nonid_chosen = true;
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
            case kCheckGconv:
                if (*optarg == '\0') usage_error("option '--check-gconv' needs a directory");
                o.check_gconv = optarg;
                break;
            case kHelp: std::fputs(kUsage, stdout); std::exit(0);
            case kVersion: std::printf("mzk-iconv %s\n", MZK_VERSION); std::exit(0);
            case kBlock: {
                char* end = nullptr;
                const unsigned long v = std::strtoul(optarg, &end, 10);
                if (*end != '\0' || v == 0 || v > (1ul << 30)) usage_error("invalid block size");
                o.block_size = v;
                break;
            }
            default: option_error(c, argv);
        }
    }
    for (int i = optind; i < argc; ++i) o.files.emplace_back(argv[i]);
    if (o.files.empty()) o.files.emplace_back("-");
    return o;
}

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

// Bytes of the character at p in the member's output form; n > 0 bytes are there.
std::size_t unit_length(Unit unit, const unsigned char* p, std::size_t n) {
    if (unit == Unit::Utf32le) return std::min<std::size_t>(4, n);
    if (n < 2) return n;
    const unsigned u = unit == Unit::Utf16le ? p[0] | p[1] << 8 : p[0] << 8 | p[1];
    return u >= 0xD800 && u < 0xDC00 && n >= 4 ? 4 : 2;
}

// A lossless member's output on through the C library's iconv.
class IconvSink : public mzk::Sink {
public:
    IconvSink(iconv_t cd, Unit unit, Output& out, bool skip)
        : cd_(cd), unit_(unit), out_(out), skip_(skip), buf_(1 << 16) {}
    ~IconvSink() override { ::iconv_close(cd_); }

    std::size_t put(const unsigned char* data, std::size_t n) override {
        char* in = reinterpret_cast<char*>(const_cast<unsigned char*>(data));
        std::size_t in_left = n;
        while (in_left > 0) {
            char* out = buf_.data();
            std::size_t out_left = buf_.size();
            const char* const from = in;
            const std::size_t r = ::iconv(cd_, &in, &in_left, &out, &out_left);
            const int err = errno;
            out_.write(reinterpret_cast<unsigned char*>(buf_.data()),
                       static_cast<std::size_t>(out - buf_.data()));
            if (r != static_cast<std::size_t>(-1) || err == E2BIG) continue;
            if (err == EILSEQ && skip_) {
                // -c: the descriptor (opened with //IGNORE) drops what the target lacks and
                // says so at the end of what it converted; where it stopped at such a
                // character, it is dropped here, all its units.
                dropped_ = true;
                if (in == from) {
                    const std::size_t len =
                        unit_length(unit_, reinterpret_cast<unsigned char*>(in), in_left);
                    in += len;
                    in_left -= len;
                }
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
    bool dropped() const { return dropped_; }

private:
    iconv_t cd_;
    Unit unit_;
    Output& out_;
    bool skip_;
    bool dropped_ = false;
    std::vector<char> buf_;
};

// The first member's output on to the second member of a chain, counting the U+FFFD that
// the first wrote: the second replaces those again, and --count counts each input
// character once. The first gives whole characters at every call.
class ReplacementCounter : public mzk::Sink {
public:
    ReplacementCounter(mzk::Sink& next, bool utf8) : next_(next), utf8_(utf8) {}
    std::size_t put(const unsigned char* data, std::size_t n) override {
        const std::size_t taken = next_.put(data, n);
        if (utf8_) {
            // EF begins only U+E000..U+FFFF, so it is rare in Japanese text.
            const unsigned char* p = data;
            const unsigned char* const end = data + taken;
            while ((p = static_cast<const unsigned char*>(std::memchr(p, 0xEF, end - p)))) {
                if (end - p >= 3 && p[1] == 0xBF && p[2] == 0xBD) ++replacements_;
                ++p;
            }
        } else {
            for (std::size_t i = 0; i + 4 <= taken; i += 4) {
                const uint32_t u = data[i] | data[i + 1] << 8 | data[i + 2] << 16 |
                                   static_cast<uint32_t>(data[i + 3]) << 24;
                replacements_ += u == 0xFFFD;
            }
        }
        return taken;
    }
    uint64_t replacements() const { return replacements_; }

private:
    mzk::Sink& next_;
    bool utf8_;
    uint64_t replacements_ = 0;
};

// An input in an encoding that no member reads, first through the C library's iconv into
// UTF-8, which an encoder member reads. Faults name offsets and bytes of the input itself.
class IconvSource {
public:
    IconvSource(iconv_t cd, bool skip) : cd_(cd), skip_(skip), buf_(1 << 16) {}
    ~IconvSource() { ::iconv_close(cd_); }
    IconvSource(const IconvSource&) = delete;
    IconvSource& operator=(const IconvSource&) = delete;

    // Converts the next n bytes (n == 0: the input has ended), giving the result to
    // `take`; a character cut by the block end waits for the next one.
    template <typename Take>
    mzk::Fault push(const unsigned char* data, std::size_t n, Take take) {
        pending_.insert(pending_.end(), data, data + n);
        char* in = reinterpret_cast<char*>(pending_.data());
        std::size_t in_left = pending_.size();
        mzk::Fault fault;
        while (in_left > 0) {
            char* out = buf_.data();
            std::size_t out_left = buf_.size();
            const char* const from = in;
            const std::size_t r = ::iconv(cd_, &in, &in_left, &out, &out_left);
            const int err = errno;
            const std::size_t done = static_cast<std::size_t>(out - buf_.data());
            if (done > 0 && (fault = take(reinterpret_cast<unsigned char*>(buf_.data()), done)))
                break;
            if (r != static_cast<std::size_t>(-1) || err == E2BIG) continue;
            const std::size_t at = static_cast<std::size_t>(in - reinterpret_cast<char*>(pending_.data()));
            if (err == EINVAL && n > 0) break;  // cut by the block end
            if (err == EILSEQ && skip_) {
                // -c: the descriptor (opened with //IGNORE) drops illegal input; where it
                // stopped at it, the byte that begins no character is dropped here.
                dropped_ = true;
                if (in == from) ++in, --in_left;
                continue;
            }
            fault.kind = err == EINVAL ? mzk::Fault::Kind::Incomplete : mzk::Fault::Kind::Illegal;
            fault.offset = offset_ + at;
            const unsigned char* c = pending_.data() + at;
            // The C library does not say how long the bad sequence is: its first byte.
            fault.bytes.assign(c, c + (err == EINVAL ? in_left : 1));
            break;
        }
        const std::size_t used = static_cast<std::size_t>(in - reinterpret_cast<char*>(pending_.data()));
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
        offset_ += used;
        return fault;
    }

    bool dropped() const { return dropped_; }

private:
    iconv_t cd_;
    bool skip_;
    bool dropped_ = false;
    std::vector<char> buf_;
    mzk::Bytes pending_;
    uint64_t offset_ = 0;
};

// The name without '-' and '_', in upper case: utf8, UTF_8 and UTF-8 are one encoding.
std::string spelling_key(const std::string& name) {
    std::string k;
    for (char c : upper(name)) {
        if (c != '-' && c != '_') k += c;
    }
    return k;
}

// The member that converts `from` to `to`, under its own name or another spelling of it.
std::optional<mzk::ModuleEntry> find_member(const std::string& from, const std::string& to,
                                            const std::vector<std::string>& dirs) {
    if (auto path = mzk::locate_module(upper(from), upper(to), dirs)) {
        return mzk::ModuleEntry{upper(from), upper(to), *path};
    }
    const std::string kf = spelling_key(from), kt = spelling_key(to);
    for (auto& m : mzk::list_modules(dirs)) {
        if (spelling_key(m.from) == kf && spelling_key(m.to) == kt) return m;
    }
    return std::nullopt;
}

int list_conversions(const std::vector<std::string>& dirs) {
    const auto members = mzk::list_modules(dirs);
    if (members.empty()) {
        std::fprintf(stderr, "mzk-iconv: no members in %s\n", mzk::describe_dirs(dirs).c_str());
        return 1;
    }
    for (const auto& m : members) {
        std::printf("%-16s -> %-10s %s\n", m.from.c_str(), m.to.c_str(), m.path.c_str());
    }
    std::vector<std::string> froms;
    for (const auto& m : members) {
        if (std::find(froms.begin(), froms.end(), m.from) == froms.end()) froms.push_back(m.from);
    }
    std::vector<std::string> tos;
    for (const auto& m : members) {
        if (m.from == "UTF-8" && std::find(tos.begin(), tos.end(), m.to) == tos.end())
            tos.push_back(m.to);
    }
    // Two members chained through UTF-32LE where no one member joins the pair.
    for (const auto& a : members) {
        if (a.to != "UTF-32LE" || a.from == "UTF-32LE") continue;
        for (const auto& b : members) {
            if (b.from != "UTF-32LE" || b.to == a.from || b.to == "UTF-32LE" ||
                mzk::locate_module(a.from, b.to, dirs))
                continue;
            std::printf("From %s to %s: through UTF-32LE, %s and then %s.\n", a.from.c_str(),
                        b.to.c_str(), mzk::module_file_name(a.from, a.to).c_str(),
                        mzk::module_file_name(b.from, b.to).c_str());
        }
    }
    for (const std::string& to : tos) {
        std::printf("From any other encoding that the C library's iconv knows to %s: "
                    "through UTF-8.\n",
                    to.c_str());
    }
    for (const std::string& from : froms) {
        for (const Onward& w : kOnward) {
            if (mzk::locate_module(from, w.name, dirs)) {
                std::printf("From %s to any other encoding that the C library's iconv knows "
                            "(see iconv -l): through %s.\n",
                            from.c_str(), w.name);
                break;
            }
        }
    }
    return 0;
}

bool regular_fd(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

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
    const std::string modules = slash + "gconv-modules";
    // Nothing but a regular file is read: a pipe or a device could block the check.
    const int modules_fd = ::open(modules.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    const int modules_err = modules_fd < 0 ? errno : regular_fd(modules_fd) ? 0 : -1;
    if (modules_err != 0 && modules_fd >= 0) ::close(modules_fd);
    if (FILE* f = modules_err == 0 ? ::fdopen(modules_fd, "r") : nullptr) {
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
        for (std::size_t k = 0; k < kCount; ++k) {
            const std::string cs = kConverters[k].charset;
            if (!named[k]) {
                problems.push_back(modules + ": no line names the converter from " + cs +
                                   ", such as 'module " + cs + "// INTERNAL " + cs + " 1'");
            }
        }
    } else {
        problems.push_back(modules + ": " +
                           (modules_err > 0 ? std::strerror(modules_err) : "not a regular file") +
                           "; the C library's iconv finds the converters' names there");
    }
    // The C library's iconv also reads every .conf file in gconv-modules.d.
    const std::string more = slash + "gconv-modules.d";
    if (DIR* d = ::opendir(more.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() < 5 || name.compare(name.size() - 5, 5, ".conf") != 0) continue;
            if (!regular(more + "/" + name)) {
                problems.push_back(more + "/" + name + ": not a regular file; the C library's "
                                   "iconv reads every .conf file there");
            }
        }
        ::closedir(d);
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

    // The members lie beside the converters, which find them through their own path.
    const std::string& converter = converters[0];
    const std::string beside = converter.substr(0, converter.rfind('/') + 1);
    for (const char* name : kConverterMembers) {
        const std::string path = beside + name;
        if (!regular(path)) {
            problems.push_back(path + ": missing; the converter needs this member beside it, "
                               "a copy of lib/mzk-iconv/" + name);
            continue;
        }
        try {
            mzk::Module m = mzk::Module::load(path);
            mzk::Conversion probe(m);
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
    std::printf("%s: the C library's iconv can use %s with GCONV_PATH=%s\n", dir.c_str(),
                names.c_str(), absolute.c_str());
    return 0;
}

// The output must not be one of the inputs: the conversion would read what it writes,
// with -o destroying the input, into standard output (mzk-iconv f >> f) without end.
void refuse_output_onto_input(const Options& o) {
    const bool to_stdout = o.output.empty() || o.output == "-";
    struct stat out;
    const int r = to_stdout ? ::fstat(STDOUT_FILENO, &out) : ::stat(o.output.c_str(), &out);
    if (r != 0 || !S_ISREG(out.st_mode)) return;
    for (const std::string& f : o.files) {
        struct stat in;
        const int got = f == "-" ? ::fstat(STDIN_FILENO, &in) : ::stat(f.c_str(), &in);
        if (got == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
            throw Failure((to_stdout ? std::string("standard output") : "output " + o.output) +
                          " is also the input " + describe(f) + "; refusing to write onto it");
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

enum class FileResult { Converted, Fault, Unreadable };

// How a run drops what does not convert under //IGNORE without -c: the member fails on
// illegal input until the first, which tells that something is dropped; from there on it
// drops, from the very state in which it stopped, as with -c.
struct IgnoreWatch {
    bool watching = false;  // the member's word lacks its illegal-input bits for now
    uint32_t full = 0;      // the word with them
    bool dropped = false;
};

// Converts one input. A fault has been reported; an input that cannot be read is reported
// here and the run goes on with the next.
FileResult convert_file(const std::string& file, mzk::Conversion& conv, uint32_t word,
                        mzk::Sink& sink, const Options& o, const std::string& to,
                        const std::optional<std::string>& source_from, bool stdin_closed,
                        IgnoreWatch& watch) {
    auto unreadable = [&](const std::string& what, int err) {
        std::fprintf(stderr, "mzk-iconv: %s %s: %s\n", what.c_str(), describe(file).c_str(),
                     std::strerror(err));
        return FileResult::Unreadable;
    };
    int fd = STDIN_FILENO;
    if (file == "-" && stdin_closed) return unreadable("read error on", EBADF);
    if (file != "-") {
        fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return unreadable("cannot open", errno);
    }
    struct Closer {
        int fd;
        ~Closer() {
            if (fd != STDIN_FILENO) ::close(fd);
        }
    } closer{fd};
    mzk::Streamer streamer(conv, watch.watching ? word & ~BHV_MASK_ILSEQ : word, sink);
    std::unique_ptr<IconvSource> source;
    if (source_from) {
        // -c drops in bulk through the C library's own //IGNORE.
        const iconv_t cd = ::iconv_open(o.drop ? "UTF-8//IGNORE" : "UTF-8", source_from->c_str());
        if (cd == reinterpret_cast<iconv_t>(-1))
            throw Failure("the C library's iconv does not know " + *source_from);
        source = std::make_unique<IconvSource>(cd, o.drop);
    }
    // A block for the C library's iconv to read; a member reads its input where the
    // streamer keeps it, the block read in behind the bytes it kept.
    std::vector<unsigned char> block(source ? o.block_size : 0);
    for (;;) {
        unsigned char* const into = source ? block.data() : streamer.room(o.block_size);
        const ssize_t n = ::read(fd, into, o.block_size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return unreadable("read error on", errno);
        }
        mzk::Fault f;
        if (source) {
            // The member's faults on what the C library wrote cannot be traced to the
            // input's bytes: they name none.
            f = source->push(block.data(), static_cast<std::size_t>(n),
                             [&](const unsigned char* p, std::size_t k) {
                                 mzk::Fault g = streamer.push(p, k);
                                 g.bytes.clear();
                                 return g;
                             });
            if (!f && n == 0) f = streamer.finish();
            if (source->dropped()) watch.dropped = true;
        } else {
            f = n == 0 ? streamer.finish() : streamer.pushed(static_cast<std::size_t>(n));
            if (f && f.kind != mzk::Fault::Kind::Unconvertible && watch.watching) {
                watch.watching = false;
                watch.dropped = true;
                streamer.set_word(watch.full);
                f = n == 0 ? streamer.finish() : streamer.pushed(0);
            }
        }
        if (f) {
            // What was converted before bad input is whole: the member writes what it
            // holds and returns to its initial shift state.
            if (f.kind != mzk::Fault::Kind::Unconvertible) streamer.end();
            report(file, f, to);
            return FileResult::Fault;
        }
        if (n == 0) return FileResult::Converted;
    }
}

// The note at the end of a run that wrote U+FFFD where the user chose nothing else.
void note_replacements(const std::vector<std::pair<std::string, uint64_t>>& per_file,
                       uint32_t word, const std::string& member_to, bool chained = false) {
    uint64_t total = 0;
    std::string where;
    for (const auto& [file, n] : per_file) {
        if (n == 0) continue;
        total += n;
        where += (where.empty() ? "" : ", ") + describe(file);
    }
    if (total == 0) return;
    // Only UCS-2 lacks the characters beyond U+FFFF; the other members write them.
    const bool ucs2 = member_to.rfind("UCS-2", 0) == 0;
    std::string what = total == 1 ? "character" : "characters";
    std::string see = "see --non-identical";
    if (word & BHV_SUBST_INVALID) {
        what = "illegal, cut off or non-identical " + what;
        see = "see --illegal and --non-identical";
    } else {
        what += " without an identical value";
    }
    if (ucs2) {
        what += " in UCS-2 (undefined codes and those beyond U+FFFF)";
        see += ", or -t UTF-16BE, which keeps those beyond U+FFFF";
    }
    // The second member of a chain writes '?' for what its output has no code for, and
    // only -c changes that; --non-identical still chooses for the input's undefined codes.
    if (chained) {
        what = std::string(word & BHV_SUBST_INVALID ? "illegal, cut off or non-identical " : "") +
               (total == 1 ? "character" : "characters") +
               (word & BHV_SUBST_INVALID ? " for " : " without an identical value in ") +
               member_to;
        see = "see -c" + std::string(word & BHV_SUBST_INVALID ? ", --illegal" : "") +
              " and --non-identical";
    }
    // A member that writes no Unicode writes its own replacement.
    const char* as = member_to.rfind("UTF", 0) == 0 || member_to.rfind("UCS", 0) == 0 ? "U+FFFD" : "'?'";
    std::fprintf(stderr, "mzk-iconv: %s: %llu %s %s written as %s; %s\n", where.c_str(),
                 static_cast<unsigned long long>(total), what.c_str(),
                 total == 1 ? "was" : "were", as, see.c_str());
}

// How the run converts: a member, or two chained through `medium`; the C library's iconv
// before it (reading `source_from`) or after it (to the target, from `unit`s).
struct Route {
    mzk::ModuleEntry member;
    std::optional<mzk::ModuleEntry> second;
    const char* medium;
    iconv_t onward;
    Unit unit;
    std::optional<std::string> source_from;
    std::string target;  // the output's name in messages
};

[[noreturn]] void no_conversion(const std::string& from, const std::string& to,
                                const std::vector<std::string>& dirs) {
    std::string onward;
    for (const Onward& w : kOnward) {
        if (spelling_key(w.name) == spelling_key(to)) continue;
        onward += (onward.empty() ? "" : ", ") + mzk::module_file_name(from, w.name);
    }
    throw Failure("no conversion from " + from + " to " + to + ": neither " +
                  mzk::module_file_name(from, to) + " nor a member to go on from (" + onward +
                  ") is in " + mzk::describe_dirs(dirs));
}

// Converts the files along the route into `out`; false when the run failed, which has
// been reported.
bool convert_all(const Options& o, const Route& route, uint32_t word, Output& out,
                 bool stdin_closed) {
    const std::optional<mzk::ModuleEntry>& second = route.second;
    const std::string& target = route.target;
    // In a chain the input's options go to the first member, which passes hex texts on as
    // the text they are. The second writes '?' for a character that TO has no code for, or
    // drops it with -c, and restores the hex texts, as a member writing TO from UTF-8 does.
    const uint32_t first_word = second ? word & ~BHV_MASK_UNHEX : word;
    const uint32_t second_word =
        (word & BHV_MASK_UNHEX) | (o.drop ? (BHV_ILSEQ_DROP | BHV_NONID_DROP) : 0u);
    mzk::Module module = mzk::Module::load(route.member.path);
    std::optional<mzk::Module> second_module;
    if (second) second_module.emplace(mzk::Module::load(second->path));
    std::unique_ptr<IconvSink> iconv_sink;
    DirectSink direct(out);
    if (route.onward != reinterpret_cast<iconv_t>(-1)) {
        iconv_sink = std::make_unique<IconvSink>(route.onward, route.unit, out, o.drop);
    }
    // The second member of a chain spans the whole run: one output, flushed once.
    std::optional<mzk::Conversion> second_conv;
    std::optional<mzk::Streamer> second_stage;
    std::optional<mzk::StreamerSink> chain;
    std::optional<ReplacementCounter> counter;
    if (second_module) {
        second_conv.emplace(*second_module, second_word);
        second_stage.emplace(*second_conv, second_word, direct);
        chain.emplace(*second_stage);
        // Only --count needs the first member's replacements counted.
        if (o.count) counter.emplace(*chain, std::strcmp(route.medium, "UTF-8") == 0);
    }
    mzk::Sink& sink = iconv_sink ? static_cast<mzk::Sink&>(*iconv_sink)
                      : counter  ? static_cast<mzk::Sink&>(*counter)
                      : chain    ? static_cast<mzk::Sink&>(*chain)
                                 : direct;

    mzk::Conversion conv(module, first_word);
    IgnoreWatch watch;
    watch.watching = o.ignore && !o.c && !route.source_from;
    watch.full = first_word;
    bool clean = true, unreadable = false;
    std::vector<std::pair<std::string, uint64_t>> per_file, written_as_q;
    for (const std::string& file : o.files) {
        const uint64_t before = conv.count();
        const uint64_t second_before = second_conv ? second_conv->count() : 0;
        const FileResult r = convert_file(file, conv, first_word, sink, o, target,
                                          route.source_from, stdin_closed, watch);
        per_file.emplace_back(file, conv.count() - before);
        if (second_conv) written_as_q.emplace_back(file, second_conv->count() - second_before);
        // An input that cannot be read is left out, as iconv leaves it; bad input stops.
        if (r == FileResult::Unreadable) unreadable = true;
        if (r == FileResult::Fault) {
            clean = false;
            break;
        }
    }
    if (iconv_sink) iconv_sink->finish();
    // The second member writes what it holds (a pair's base, the return to ASCII), also
    // after bad input, so that what was converted before it is whole; not after a
    // character that it refused, which it would only refuse again.
    if (second_stage && !chain->fault()) {
        const uint64_t second_before = second_conv->count();
        if (second_stage->finish()) {
            std::fprintf(stderr, "mzk-iconv: cannot convert to %s the end of the text\n",
                         target.c_str());
            clean = false;
        }
        if (!written_as_q.empty()) written_as_q.back().second += second_conv->count() - second_before;
    }
    if (o.count) {
        const uint64_t n = conv.count() + (second_conv ? second_conv->count() - counter->replacements() : 0);
        std::fprintf(stderr, "mzk-iconv: non-identical conversions: %llu\n",
                     static_cast<unsigned long long>(n));
    } else if (second) {
        // Every character that the first member replaced reaches the second as U+FFFD,
        // which no member's legacy output has: the second's '?' count covers both.
        if (!o.quiet && !o.drop) note_replacements(written_as_q, word, second->to, true);
    } else if (!o.quiet && !o.nonid_chosen && !(word & BHV_MASK_NONID)) {
        note_replacements(per_file, word, route.member.to);
    }
    // //IGNORE drops as -c does, and exits 1 when it dropped anything, as iconv does.
    if (o.ignore && !o.c) {
        const bool dropped = watch.dropped || (iconv_sink && iconv_sink->dropped()) ||
                             conv.count() > 0 || (second_conv && second_conv->count() > 0);
        if (dropped) {
            std::fprintf(stderr, "mzk-iconv: input that does not convert was left out "
                                 "(//IGNORE); -c leaves it out with exit status 0\n");
            clean = false;
        }
    }
    return clean && !unreadable;
}

int run(const Options& o, const mzk::ClosedStandard& closed) {
    if (!o.check_gconv.empty()) return check_gconv(o.check_gconv);
    const std::vector<std::string> dirs = mzk::module_search_path(o.module_dir);
    if (o.list) return list_conversions(dirs);

    const std::string from = upper(o.from), to = upper(o.to);
    const uint32_t word = o.illegal | o.non_identical | o.restore | o.raw |
                          (o.drop ? (BHV_ILSEQ_DROP | BHV_NONID_DROP) : 0u);
    std::optional<mzk::ModuleEntry> member = find_member(from, to, dirs);
    iconv_t onward = reinterpret_cast<iconv_t>(-1);
    Unit unit = Unit::Utf32le;
    std::string target = member ? member->to : to;
    std::optional<std::string> source_from;  // an input that the C library reads first
    // Two members chained through UTF-32LE, when no one member joins FROM and TO: nothing
    // is lost between them, and no C library takes part. Hex texts to restore go through
    // UTF-8 instead, whose reader in the second member restores them into the output; no
    // member reads hex texts in UTF-32.
    std::optional<mzk::ModuleEntry> second;
    const char* const medium = word & BHV_MASK_UNHEX ? "UTF-8" : "UTF-32LE";
    if (!member && spelling_key(from) != spelling_key(medium) &&
        spelling_key(to) != spelling_key(medium)) {
        std::optional<mzk::ModuleEntry> first = find_member(from, medium, dirs);
        if (first && (second = find_member(medium, to, dirs))) {
            member = first;
            target = second->to;
        } else {
            second.reset();
        }
    }
    if (!member && (member = find_member("UTF-8", to, dirs))) {
        // No member reads the input, but one writes the output: from UTF-8.
        source_from = from;
        target = member->to;
        const iconv_t probe = ::iconv_open("UTF-8", from.c_str());
        if (probe == reinterpret_cast<iconv_t>(-1)) {
            throw Failure("no conversion from " + from + " to " + to + ": " +
                          mzk::module_file_name(from, to) + " is not in " +
                          mzk::describe_dirs(dirs) + ", and the C library's iconv does not know " +
                          from);
        }
        ::iconv_close(probe);
    }
    if (!member) {
        for (const Onward& w : kOnward) {
            if (spelling_key(w.name) == spelling_key(to)) continue;
            if ((member = find_member(from, w.name, dirs))) {
                unit = w.unit;
                break;
            }
        }
        if (!member) no_conversion(from, to, dirs);
        // -c drops in bulk through the C library's own //IGNORE, not a call a character.
        const std::string onward_to =
            to + (o.translit ? "//TRANSLIT" : "") + (o.drop ? "//IGNORE" : "");
        onward = ::iconv_open(onward_to.c_str(), member->to.c_str());
        if (onward == reinterpret_cast<iconv_t>(-1)) {
            throw Failure("no conversion from " + from + " to " + to + ": " +
                          mzk::module_file_name(from, to) + " is not in " +
                          mzk::describe_dirs(dirs) + ", and the C library's iconv does not know " +
                          to);
        }
        if (word & BHV_MASK_UNHEX) {
            ::iconv_close(onward);
            throw Failure("--restore-hex puts raw bytes into the output, which cannot go on "
                          "through the C library's iconv to " + to +
                          "; use -t with one of the members (see -l)");
        }
    }
    const Route route{*member, second, medium, onward, unit, source_from, target};

    refuse_output_onto_input(o);
    Output out(o.output, closed.out);
    bool clean = true;
    try {
        clean = convert_all(o, route, word, out, closed.in);
        if (clean) out.commit();
    } catch (const std::runtime_error& e) {  // Failure, HostError
        std::fprintf(stderr, "mzk-iconv: %s\n", e.what());
        clean = false;
    }
    // A file named by -o gets the whole output or stays as it was; standard output keeps
    // what was converted before a fault.
    if (!clean) {
        const std::string kept = out.discard();
        if (!kept.empty()) std::fprintf(stderr, "mzk-iconv: %s\n", kept.c_str());
    }
    return clean ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything else is opened: no file may become standard input or output.
    const mzk::ClosedStandard closed = mzk::open_standard_descriptors();
    // A closed pipe is reported as a write error instead of ending the run unseen.
    ::signal(SIGPIPE, SIG_IGN);
    mzk::catch_fatal_signals();
    const Options o = parse(argc, argv);
    try {
        return run(o, closed);
    } catch (const Failure& e) {
        std::fprintf(stderr, "mzk-iconv: %s\n", e.what());
    } catch (const mzk::HostError& e) {
        std::fprintf(stderr, "mzk-iconv: %s\n", e.what());
    }
    return 1;
}
