// Which members, and which of the C library's converters, carry a conversion from one
// encoding to another. One planner for the run and for -l: a new member or encoding
// changes what it finds, nothing else.
#ifndef MZK_CLI_ROUTE_H
#define MZK_CLI_ROUTE_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mzk_host.h"

namespace mzk {

// The units of a lossless member's output that the C library reads on from.
enum class Unit { Utf32le, Utf16le, Utf16be };

struct Route {
    enum class Kind {
        None,    // no route: see `failure`
        Member,  // one member from FROM to TO
        Chain,   // two members through `medium`
        Source,  // the C library from FROM into UTF-8, then a member
        Onward,  // a member, then the C library from its output (`unit`s) to TO
        // The C library alone, FROM to TO: a text guessed to be in a Unicode form that no
        // member reads to TO (plan_route never gives it).
        Library,
    };
    enum class Failure {
        None,
        NoMember,         // no member reads FROM or goes on to the C library
        UnknownFrom,      // a member writes TO from UTF-8, but the C library lacks FROM
        UnknownTo,        // a member goes on to the C library, which lacks TO
        RestoreOnward,    // hex texts to restore cannot go on through the C library
    };
    Kind kind = Kind::None;
    Failure failure = Failure::None;
    ModuleEntry member;                 // the member that reads the input (or UTF-8)
    std::optional<ModuleEntry> second;  // of a chain
    const char* medium = "UTF-32LE";    // between the two of a chain
    Unit unit = Unit::Utf32le;          // of an onward member's output
    std::string target;                 // the output's name in messages
};

// Whether the C library's iconv converts `from` to `to`.
using LibraryKnows = std::function<bool(const std::string& to, const std::string& from)>;

// The route from `from` to `to` among `members`, for a run whose behaviour word is
// `word` (hex texts to restore choose the chain's medium). Reads nothing itself.
Route plan_route(const std::string& from, const std::string& to, uint32_t word,
                 const std::vector<ModuleEntry>& members, const LibraryKnows& knows);

// Why plan_route found no route, for the user.
std::string route_failure(const Route& route, const std::string& from, const std::string& to,
                          const std::vector<std::string>& dirs);

// The members from which the C library goes on, in order of preference, each with the
// C library's name for its output.
struct Onward {
    const char* name;
    Unit unit;
};
extern const Onward kOnward[3];

}  // namespace mzk

#endif
