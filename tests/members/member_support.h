// Every member of the family as the tests drive it: loaded from the member table through
// the host layer, its output form read back into code points, one call at a time.
#ifndef MZK_MEMBER_SUPPORT_H
#define MZK_MEMBER_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mzk_host.h"
#include "mzk_member_table.h"

namespace mzk_members {

using Bytes = std::vector<unsigned char>;
using Cps = std::vector<uint32_t>;

// The output forms that members write, without a byte-order mark.
enum class Form { ucs2be, utf8, utf16be, utf16le, utf32le };

// The form an output name stands for (the TO of FROM_TO_TO), or nothing.
std::optional<Form> form_named(std::string_view to);

// Bytes of one ASCII character (as in a hex text) in the form.
unsigned ascii_bytes(Form f);

// Whether the form holds the code points above U+FFFF (all but UCS-2).
bool holds_beyond_bmp(Form f);

// An output read back into code points. Reading stops at the first ill-formed or cut-off
// unit: cps hold what came before it, bad_at its offset.
struct Parsed {
    Cps cps;
    bool well_formed = true;
    size_t bad_at = 0;
};
// little_endian_units: the byte order of 2- and 4-byte units, for an output written in the
// order other than its form's (a host may flip it); nothing means the form's own.
Parsed parse(Form f, const Bytes& out, std::optional<bool> little_endian_units = {});

std::string hex(const Bytes& b);
std::string cps_text(const Cps& cps);  // "U+0041 U+4E9C"

struct Member {
    std::string name, from, to;
    Form form;
    mzk::Module module;
};

// Every member of the table, loaded once. A member whose output form the tests do not
// know makes this throw, so that it cannot go untested.
const std::vector<Member>& members();
const Member& member_named(std::string_view name);
// The member of the family whose output holds every code point in fixed units: UTF-32LE.
const Member& reference_member();

// The names of every member in the table, for the parameters of tests over every member.
std::vector<std::string> member_names();
// A name for a test parameter: the member's name with '_' for every other character.
std::string param_name(std::string_view member_name);

// One _icv_iconv call over in[0, n) with room bytes of output room, on buffers that end
// where the input and the room end, guard bytes after the room. more_input sets
// ICV_AUX_MORE_INPUT for the call (a cut at its end is no end of the text).
struct Step {
    int err = 0;         // 0 on success, else the errno of the failure
    uint64_t count = 0;  // the running count after the call, whatever it gave
    size_t consumed = 0;
    Bytes out;
    bool overran = false;  // wrote past the room
};
Step call(mzk::Conversion& c, const unsigned char* in, size_t n, size_t room,
          bool more_input = false);

// The whole input in one call on a fresh conversion with ample room.
Step whole(const Member& m, uint32_t behavior, const Bytes& in);

// Room that no input of n bytes can fill in the form: at most a hex text of six ASCII
// characters for each input byte.
size_t ample_room(Form f, size_t n);
// The most output one character can give: three NI hex texts for a three-byte code.
size_t max_output_per_char(Form f);

}  // namespace mzk_members

#endif
