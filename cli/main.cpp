// mzk-iconv: converts files with the members of the mzk-iconv family, and on to any
// encoding that the C library's iconv knows from a member that loses nothing.
//
// The rooms: options (the command line), route (which members and which of the C
// library's converters carry a conversion, for the run and for -l), convert (the run),
// sinks (where a member's output goes), output (the output file, the standard
// descriptors, the signals), gconv_check (--check-gconv) and stream (block-wise
// conversion).
#include <iconv.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "convert.h"
#include "failure.h"
#include "gconv_check.h"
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

int run(const Options& o, const ClosedStandard& closed) {
    if (!o.check_gconv.empty()) return check_gconv(o.check_gconv);
    const std::vector<std::string> dirs = module_search_path(o.module_dir);
    if (o.list) return list_conversions(dirs);

    const std::string from = upper(o.from), to = upper(o.to);
    const uint32_t word = o.illegal | o.non_identical | o.restore | o.raw |
                          (o.drop ? (BHV_ILSEQ_DROP | BHV_NONID_DROP) : 0u);
    const Route route = plan_route(from, to, word, list_modules(dirs), library_knows);
    if (route.kind == Route::Kind::None) throw Failure(route_failure(route, from, to, dirs));
    iconv_t onward = reinterpret_cast<iconv_t>(-1);
    if (route.kind == Route::Kind::Onward) {
        // -c drops in bulk through the C library's own //IGNORE, not a call a character.
        const std::string onward_to =
            to + (o.translit ? "//TRANSLIT" : "") + (o.drop ? "//IGNORE" : "");
        onward = ::iconv_open(onward_to.c_str(), route.member.to.c_str());
        if (onward == reinterpret_cast<iconv_t>(-1)) {
            Route unknown = route;
            unknown.failure = Route::Failure::UnknownTo;
            throw Failure(route_failure(unknown, from, to, dirs));
        }
    }

    refuse_output_onto_input(o);
    Output out(o.output, closed.out);
    bool clean = true;
    try {
        clean = convert_all(o, route, onward, word, out, closed.in);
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
