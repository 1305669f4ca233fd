#include "route.h"

#include "text.h"

namespace mzk {

const Onward kOnward[3] = {
    {"UTF-32LE", Unit::Utf32le}, {"UTF-16LE", Unit::Utf16le}, {"UTF-16BE", Unit::Utf16be}};

namespace {

// The member that converts `from` to `to`, under its own name or another spelling of it.
const ModuleEntry* find_member(const std::string& from, const std::string& to,
                               const std::vector<ModuleEntry>& members) {
    for (const ModuleEntry& m : members) {
        if (m.from == upper(from) && m.to == upper(to)) return &m;
    }
    const std::string kf = spelling_key(from), kt = spelling_key(to);
    for (const ModuleEntry& m : members) {
        if (spelling_key(m.from) == kf && spelling_key(m.to) == kt) return &m;
    }
    return nullptr;
}

}  // namespace

Route plan_route(const std::string& from, const std::string& to, uint32_t word,
                 const std::vector<ModuleEntry>& members, const LibraryKnows& knows) {
    Route r;
    if (const ModuleEntry* m = find_member(from, to, members)) {
        r.kind = Route::Kind::Member;
        r.member = *m;
        r.target = m->to;
        return r;
    }
    // Two members chained through UTF-32LE, when no one member joins FROM and TO: nothing
    // is lost between them, and no C library takes part. Hex texts to restore go through
    // UTF-8 instead, whose reader in the second member restores them into the output; no
    // member reads hex texts in UTF-32.
    r.medium = word & BHV_MASK_UNHEX ? "UTF-8" : "UTF-32LE";
    if (spelling_key(from) != spelling_key(r.medium) && spelling_key(to) != spelling_key(r.medium)) {
        const ModuleEntry* first = find_member(from, r.medium, members);
        const ModuleEntry* second = first ? find_member(r.medium, to, members) : nullptr;
        if (second) {
            r.kind = Route::Kind::Chain;
            r.member = *first;
            r.second = *second;
            r.target = second->to;
            return r;
        }
    }
    // No member reads the input, but one writes the output: from UTF-8.
    if (const ModuleEntry* m = find_member("UTF-8", to, members)) {
        r.member = *m;
        r.target = m->to;
        if (!knows("UTF-8", from)) {
            r.failure = Route::Failure::UnknownFrom;
            return r;
        }
        r.kind = Route::Kind::Source;
        return r;
    }
    r.target = to;
    for (const Onward& w : kOnward) {
        if (spelling_key(w.name) == spelling_key(to)) continue;
        if (const ModuleEntry* m = find_member(from, w.name, members)) {
            r.member = *m;
            r.unit = w.unit;
            if (!knows(to, m->to)) {
                r.failure = Route::Failure::UnknownTo;
            } else if (word & BHV_MASK_UNHEX) {
                r.failure = Route::Failure::RestoreOnward;
            } else {
                r.kind = Route::Kind::Onward;
            }
            return r;
        }
    }
    r.failure = Route::Failure::NoMember;
    return r;
}

std::string route_failure(const Route& route, const std::string& from, const std::string& to,
                          const std::vector<std::string>& dirs) {
    const std::string none = "no conversion from " + from + " to " + to + ": ";
    const std::string missing = module_file_name(from, to) + " is not in " + describe_dirs(dirs) +
                                ", and the C library's iconv does not know ";
    switch (route.failure) {
        case Route::Failure::UnknownFrom: return none + missing + from;
        case Route::Failure::UnknownTo: return none + missing + to;
        case Route::Failure::RestoreOnward:
            return "--restore-hex puts raw bytes into the output, which cannot go on through "
                   "the C library's iconv to " + to + "; use -t with one of the members (see -l)";
        case Route::Failure::NoMember:
        case Route::Failure::None: break;
    }
    std::string onward;
    for (const Onward& w : kOnward) {
        if (spelling_key(w.name) == spelling_key(to)) continue;
        onward += (onward.empty() ? "" : ", ") + module_file_name(from, w.name);
    }
    return none + "neither " + module_file_name(from, to) + " nor a member to go on from (" +
           onward + ") is in " + describe_dirs(dirs);
}

}  // namespace mzk
