// Every member of the family as the tests drive it: loaded from the member table through
// the host layer, its output form read back into code points, one call at a time.
#ifndef MZK_MEMBER_SUPPORT_H
#define MZK_MEMBER_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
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

// A character of JIS X 0213 or of the sets around it, apart from any encoding's framing:
// what an encoding's row frames into its bytes.
struct Code {
    enum Kind : unsigned char { ascii, c1, kana, plane1, plane2 } kind;
    unsigned char a = 0, b = 0;  // ascii, c1: the byte; kana: 0-62; planes: row and cell 1-94
};

// The positions of the two planes, read from the character set's mapping file, by what
// they decode to: one character of the BMP (plane1, plane2), a pair, one character above
// U+FFFF, or nothing (unmapped: U+FFFD, counted).
struct Position {
    Code code;
    Cps cps;  // unmapped: U+FFFD
};
struct Positions {
    std::vector<Position> plane1, plane2, pairs, beyond, unmapped;
};
const Positions& positions();

// An encoding of the family as the suites test it: one row of traits in encodings.cpp,
// which every suite over the members reads. A member whose encoding has no row makes
// decoders() throw, so that no suite can leave it out.
struct Encoding {
    std::string name;    // as in FROM_TO_TO
    std::string clib;    // its peer in the C library's iconv
    std::string python;  // its peer among Python's codecs
    // The most bytes that the hex texts of one character can name: its own, and where the
    // framing has a state, those of the designation before it that the history holds.
    unsigned longest;
    // Whether C1 controls (0x80-0x9F) are characters of it, passed through as U+0080-U+009F.
    bool passes_c1;
    // Whether its framing has a state (a set in force) that a conversion carries from one
    // character to the next: input from a stop on does not read alike on its own.
    bool stateful;
    // Mixed valid and broken input of about `tokens` pieces: every kind of character (ASCII
    // runs long enough for the fast paths, kana, both planes, pairs, above U+FFFF,
    // unmapped), illegal bytes and sequences, characters cut by what follows, hex texts and
    // near misses.
    Bytes (*mixed)(std::mt19937& rng, size_t tokens);
    // Text for the fast paths: long runs of each kind of character; with clean, valid
    // characters only, else broken input among them.
    Bytes (*runs)(std::mt19937& rng, bool clean);
    // A text of characters in the encoding, and where each one begins and ends (what the
    // framing puts before a character, such as a designation, comes before its begin).
    Bytes (*frame)(const std::vector<Code>& text, std::vector<size_t>& begins,
                   std::vector<size_t>& ends);
    // Whether the framing has a code for the character.
    bool (*has_code)(const Code& c);
    // The kernels of its decoder besides one character at a time (ICV_AUX_KERNEL_*).
    std::vector<uint32_t> kernels;
    Bytes illegal;  // an illegal character, alone
    Bytes cut;      // a character cut by the end of the input, alone
    // Whether the character at in[at] may be illegal, and whether in[at..] may be a
    // character cut by the end: exactly where the framing has no state, else what holds in
    // whatever state.
    bool (*illegal_at)(const Bytes& in, size_t at);
    bool (*cut_at)(const Bytes& in, size_t at);
    // The most bytes that an encoder into it writes for one character of its input: hex
    // texts of its bytes, and what the framing writes around them.
    unsigned encoder_most;
    // "A", U+4E9C and U+2000B in the encoding, as its encoders write them (with what ends
    // the text), and the same without U+2000B.
    Bytes example, example_bmp;
};

const std::vector<Encoding>& encodings();
const Encoding& encoding_named(std::string_view name);

// Whether a member reads an encoding into a Unicode form (a decoder), and the encoding it
// reads or writes.
bool decodes(const MemberEntry& e);
const Encoding& encoding_of(const MemberEntry& e);

// A decoder: a member that reads an encoding of the table into a Unicode form.
struct Member {
    std::string name, from, to;
    Form form;
    const Encoding* encoding;
    mzk::Module module;
};

// Every decoder of the table, loaded once. A decoder whose output form the tests do not
// know, or whose encoding has no row, makes this throw, so that it cannot go untested.
const std::vector<Member>& decoders();
const Member& decoder_named(std::string_view name);
// The decoder of the encoding whose output holds every code point in fixed units: UTF-32LE.
const Member& reference_decoder(const Encoding& e);

// The names of every decoder in the table, for the parameters of tests over every member.
std::vector<std::string> decoder_names();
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

// Room that no input of n bytes can fill in the member's form: at most a hex text of six
// ASCII characters for each input byte, and for the history of an earlier call.
size_t ample_room(const Member& m, size_t n);
// The most output one character can give: NI hex texts for every byte it names.
size_t max_output_per_char(const Member& m);

}  // namespace mzk_members

#endif
