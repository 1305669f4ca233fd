// mzk-iconv: converts files with the members of the mzk-iconv family, and on to any
// encoding that the C library's iconv knows from a member that loses nothing.
//
// The rooms: options (the command line), route (which members and which of the C
// library's converters carry a conversion, for the run and for -l), convert (the run),
// sinks (where a member's output goes), output (the output file, the standard
// descriptors, the signals), gconv_check (--check-gconv), stream (block-wise
// conversion) and guess (--guess and -f auto).
#include <fcntl.h>
#include <iconv.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "convert.h"
#include "failure.h"
#include "gconv_check.h"
#include "guess_input.h"
#include "mzk_host.h"
#include "options.h"
#include "output.h"
#include "route.h"
#include "text.h"

namespace mzk {
namespace {

// Whether the C library's iconv converts `from` to `to`, asked by opening a descriptor.
bool library_knows(const std::string& to, const std::string& from) {
    const iconv_t cd = ::iconv_open(to.c_str(), from.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    ::iconv_close(cd);
    return true;
}

// A name that stands for any encoding that only the C library knows: no member has it.
const char* const kAnyOther = "";

int list_conversions(const std::vector<std::string>& dirs) {
    const std::vector<ModuleEntry> members = list_modules(dirs);
    if (members.empty()) {
        std::fprintf(stderr, "mzk-iconv: no members in %s\n", describe_dirs(dirs).c_str());
        return 1;
    }
    for (const ModuleEntry& m : members) {
        std::printf("%-16s -> %-10s %s\n", m.from.c_str(), m.to.c_str(), m.path.c_str());
    }
    // The other routes, as the planner finds them between the members' encodings and any
    // other encoding that the C library knows, each named once, by the members it uses.
    const auto any = [](const std::string&, const std::string&) { return true; };
    for (const ModuleEntry& a : members) {
        for (const ModuleEntry& b : members) {
            if (b.to == a.from) continue;
            const Route r = plan_route(a.from, b.to, 0, members, any);
            if (r.kind != Route::Kind::Chain || r.member.path != a.path || r.second->path != b.path)
                continue;
            std::printf("From %s to %s: through %s, %s and then %s.\n", a.from.c_str(),
                        b.to.c_str(), r.medium, module_file_name(a.from, a.to).c_str(),
                        module_file_name(b.from, b.to).c_str());
        }
    }
    for (const ModuleEntry& m : members) {
        const Route r = plan_route(kAnyOther, m.to, 0, members, any);
        if (r.kind != Route::Kind::Source || r.member.path != m.path) continue;
        std::printf("From any other encoding that the C library's iconv knows to %s: "
                    "through UTF-8.\n",
                    m.to.c_str());
    }
    std::vector<std::string> froms;
    for (const ModuleEntry& m : members) {
        if (std::find(froms.begin(), froms.end(), m.from) == froms.end()) froms.push_back(m.from);
    }
    for (const std::string& from : froms) {
        const Route r = plan_route(from, kAnyOther, 0, members, any);
        if (r.kind != Route::Kind::Onward) continue;
        std::printf("From %s to any other encoding that the C library's iconv knows "
                    "(see iconv -l): through %s.\n",
                    from.c_str(), r.member.to.c_str());
    }
    return 0;
}

// The C library's descriptor that an onward route goes on through (none for the others).
iconv_t open_onward(const Options& o, const Route& route, const std::string& from,
                    const std::string& to, const std::vector<std::string>& dirs) {
    if (route.kind != Route::Kind::Onward) return reinterpret_cast<iconv_t>(-1);
    // -c drops in bulk through the C library's own //IGNORE, not a call a character.
    const std::string onward_to = to + (o.translit ? "//TRANSLIT" : "") + (o.drop ? "//IGNORE" : "");
    const iconv_t onward = ::iconv_open(onward_to.c_str(), route.member.to.c_str());
    if (onward == reinterpret_cast<iconv_t>(-1)) {
        Route unknown = route;
        unknown.failure = Route::Failure::UnknownTo;
        throw Failure(route_failure(unknown, from, to, dirs));
    }
    return onward;
}

// -f auto: each input along the route from its own guess, read ahead for it. An input
// that cannot be read is left out, as in any run; one that the guess cannot name stops it.
bool convert_guessed(const Options& o, const std::string& to, uint32_t word,
                     const std::vector<std::string>& dirs, Output& out, bool stdin_closed) {
    const std::vector<ModuleEntry> members = list_modules(dirs);
    bool readable = true;  // false: an input left out, or //IGNORE dropped something
    for (const std::string& file : o.files) {
        const int fd = file != "-" ? ::open(file.c_str(), O_RDONLY | O_CLOEXEC)
                       : stdin_closed ? (errno = EBADF, -1) : STDIN_FILENO;
        if (fd < 0) {
            std::fprintf(stderr, "mzk-iconv: %s %s: %s\n", file == "-" ? "read error on" : "cannot open",
                         describe(file).c_str(), std::strerror(errno));
            readable = false;
            continue;
        }
        struct Closer {
            int fd;
            ~Closer() {
                if (fd != STDIN_FILENO) ::close(fd);
            }
        } closer{fd};
        const LookAhead la = look_ahead(fd);
        if (la.error) throw Failure("read error on " + describe(file) + ": " + std::strerror(la.error));
        if (!la.guess.named) {
            throw Failure("cannot tell the encoding of " + describe(file) + ": none of ASCII, "
                          "UTF-8, UTF-16 and UTF-32 with a byte-order mark, EUC-JIS-2004, "
                          "SHIFT_JIS-2004 and ISO-2022-JP-2004 reads it whole; give -f");
        }
        // ASCII is code set 0 of EUC-JIS-2004: its members read it as it is, and go on
        // with what may follow beyond the read ahead of a pipe.
        const Guessed g = la.guess.encoding;
        const std::string from = g == Guessed::Ascii ? "EUC-JIS-2004" : guessed_name(g);
        Route route = plan_route(from, to, word, members, library_knows);
        const bool unicode = g == Guessed::Utf8 || g == Guessed::Utf16 || g == Guessed::Utf32;
        if (route.kind == Route::Kind::None && unicode && library_knows(to, from)) {
            route = Route{};
            route.kind = Route::Kind::Library;
            route.target = to;
        }
        if (route.kind == Route::Kind::None) throw Failure(route_failure(route, from, to, dirs));
        Options one = o;
        one.from = from;
        one.to = to;
        one.files = {file};
        const OpenedInput in{fd, &la.ahead};
        if (!convert_all(one, route, open_onward(o, route, from, to, dirs), word, out,
                         stdin_closed, &in)) {
            // Bad input stops the run; //IGNORE that dropped something goes on to the end.
            if (!o.ignore || o.c) return false;
            readable = false;
        }
    }
    return readable;
}

int run(const Options& o, const ClosedStandard& closed) {
    if (!o.check_gconv.empty()) return check_gconv(o.check_gconv);
    if (o.guess) return print_guesses(o.files);
    const std::vector<std::string> dirs = module_search_path(o.module_dir);
    if (o.list) return list_conversions(dirs);

    // Only now: the locale's charset is asked through the C library, which reads its
    // converter configuration, and GCONV_PATH with it, once.
    const std::string from = upper(o.from), to = upper(o.to.empty() ? locale_charset() : o.to);
    const uint32_t word = o.illegal | o.non_identical | o.restore | o.raw |
                          (o.drop ? (BHV_ILSEQ_DROP | BHV_NONID_DROP) : 0u);
    const bool guessed = from == "AUTO";
    Route route;
    iconv_t onward = reinterpret_cast<iconv_t>(-1);
    if (!guessed) {
        route = plan_route(from, to, word, list_modules(dirs), library_knows);
        if (route.kind == Route::Kind::None) throw Failure(route_failure(route, from, to, dirs));
        onward = open_onward(o, route, from, to, dirs);
    }

    refuse_output_onto_input(o);
    Output out(o.output, closed.out);
    bool clean = true;
    try {
        clean = guessed ? convert_guessed(o, to, word, dirs, out, closed.in)
                        : convert_all(o, route, onward, word, out, closed.in);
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
}  // namespace mzk

int main(int argc, char** argv) {
    // Before anything else is opened: no file may become standard input or output.
    const mzk::ClosedStandard closed = mzk::open_standard_descriptors();
    // A closed pipe is reported as a write error instead of ending the run unseen.
    ::signal(SIGPIPE, SIG_IGN);
    mzk::catch_fatal_signals();
    const mzk::Options o = mzk::parse(argc, argv);
    try {
        return mzk::run(o, closed);
    } catch (const std::runtime_error& e) {  // Failure, HostError
        std::fprintf(stderr, "mzk-iconv: %s\n", e.what());
    }
    return 1;
}
