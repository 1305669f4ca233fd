/*
 * Reads converters' output back into code points and runs single conversion calls for the tests.
 * The member table is the root: each entry is matched to its traits row and, if it decodes, loaded
 * into one shared list that the lookups search. A call on a conversion yields a step with its own
 * copy of the output, which parsing then checks strictly for the member's form. Conversions keep
 * their state between calls, so a test that continues a text reuses one, while a one-shot run
 * builds a new one.
 */
#include "member_support.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <stdexcept>

namespace mzk_members {

std::optional<Form> form_named(std::string_view to) {
    if (to == "UCS-2BE") return Form::ucs2be;
    if (to == "UTF-8") return Form::utf8;
    if (to == "UTF-16BE") return Form::utf16be;
    if (to == "UTF-16LE") return Form::utf16le;
    if (to == "UTF-32LE") return Form::utf32le;
    return std::nullopt;
}

unsigned ascii_bytes(Form f) {
    switch (f) {
        case Form::utf8: return 1;
        case Form::utf32le: return 4;
        default: return 2;
    }
}

bool holds_beyond_bmp(Form f) { return f != Form::ucs2be; }

// For 10 input bytes, a longest of 2 and UTF-32LE this gives (10 + 2) * 6 * 4 + 16 = 304 bytes.
size_t ample_room(const Member& m, size_t n) {
    return (n + m.encoding->longest) * 6 * ascii_bytes(m.form) + 16;
}
size_t max_output_per_char(const Member& m) {
    return m.encoding->longest * 6 * ascii_bytes(m.form);
}

namespace {

Parsed parse_utf8(const Bytes& b) {
    Parsed p;
    size_t i = 0;
    while (i < b.size()) {
        const unsigned c = b[i];
        unsigned n = 0;
        uint32_t v = 0, min = 0;
        // A stray continuation byte, 0xC0, 0xC1 and anything from 0xF5 up match no branch, so n
        // stays 0 and the byte is rejected below.
        if (c < 0x80) n = 1, v = c;
        else if (c >= 0xC2 && c <= 0xDF) n = 2, v = c & 0x1F, min = 0x80;
        else if (c >= 0xE0 && c <= 0xEF) n = 3, v = c & 0x0F, min = 0x800;
        else if (c >= 0xF0 && c <= 0xF4) n = 4, v = c & 0x07, min = 0x10000;
        // The length test comes before the loop, so a sequence cut off by the end is never read
        // past the buffer.
        bool ok = n != 0 && i + n <= b.size();
        for (unsigned k = 1; ok && k < n; ++k) {
            ok = (b[i + k] & 0xC0) == 0x80;
            v = (v << 6) | (b[i + k] & 0x3F);
        }
        // No overlong form, no surrogate, nothing above U+10FFFF.
        if (ok && n > 1) ok = v >= min && !(v >= 0xD800 && v <= 0xDFFF) && v <= 0x10FFFF;
        if (!ok) {
            p.well_formed = false;
            p.bad_at = i;
            return p;
        }
        p.cps.push_back(v);
        i += n;
    }
    return p;
}

uint32_t unit_at(const Bytes& b, size_t i, unsigned w, bool le) {
    uint32_t v = 0;
    // The bytes 4E 9C give 0x4E9C big-endian and 0x9C4E little-endian.
    for (unsigned k = 0; k < w; ++k) v |= uint32_t(b[i + k]) << (le ? 8 * k : 8 * (w - 1 - k));
    return v;
}

Parsed parse_units(const Bytes& b, unsigned w, bool le, bool pairs) {
    Parsed p;
    size_t i = 0;
    // Captures by reference, so it reports the offset of the current unit; for a broken pair that
    // is the high surrogate's.
    auto bad = [&] {
        p.well_formed = false;
        p.bad_at = i;
        return p;
    };
    while (i < b.size()) {
        if (i + w > b.size()) return bad();
        const uint32_t u = unit_at(b, i, w, le);
        if (u >= 0xD800 && u <= 0xDBFF && pairs) {
            if (i + 2 * w > b.size()) return bad();
            const uint32_t low = unit_at(b, i + w, w, le);
            if (low < 0xDC00 || low > 0xDFFF) return bad();
            // D840 DC0B gives 0x10000 + (0x40 << 10) + 0x0B = U+2000B.
            p.cps.push_back(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
            i += 2 * w;
            continue;
        }
        // With pairs on, only a low surrogate without its high one gets here; with pairs off,
        // either half does and is ill-formed.
        if ((u >= 0xD800 && u <= 0xDFFF) || u > 0x10FFFF) return bad();
        p.cps.push_back(u);
        i += w;
    }
    return p;
}

}  // namespace

Parsed parse(Form f, const Bytes& out, std::optional<bool> little_endian_units) {
    switch (f) {
        case Form::utf8: return parse_utf8(out);
        case Form::ucs2be: return parse_units(out, 2, little_endian_units.value_or(false), false);
        case Form::utf16be: return parse_units(out, 2, little_endian_units.value_or(false), true);
        case Form::utf16le: return parse_units(out, 2, little_endian_units.value_or(true), true);
        case Form::utf32le: return parse_units(out, 4, little_endian_units.value_or(true), false);
    }
    return {};
}

std::string hex(const Bytes& b) {
    std::string s;
    // Holds a space, two digits and the terminator.
    char buf[4];
    for (size_t i = 0; i < b.size(); ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", b[i]);
        s += buf;
    }
    return s;
}

std::string cps_text(const Cps& cps) {
    std::string s;
    char buf[16];
    for (size_t i = 0; i < cps.size(); ++i) {
        std::snprintf(buf, sizeof buf, i ? " U+%04X" : "U+%04X", cps[i]);
        s += buf;
    }
    return s;
}

const Encoding& encoding_named(std::string_view name) {
    for (const Encoding& e : encodings())
        if (e.name == name) return e;
    throw std::runtime_error("no row of traits for the encoding " + std::string(name) +
                             " (tests/members/encodings.cpp)");
}

bool decodes(const MemberEntry& e) { return form_named(e.to).has_value(); }

// The input side wins when the output is a known form; otherwise the member is an encoder and its
// output names the row.
const Encoding& encoding_of(const MemberEntry& e) {
    if (!decodes(e) && !form_named(e.from))
        throw std::runtime_error(std::string("no test knows either side of ") + e.name);
    return encoding_named(decodes(e) ? e.from : e.to);
}

const std::vector<Member>& decoders() {
    // Built on the first use. If building throws, the static stays uninitialized and the next call
    // tries again.
    static const std::vector<Member> all = [] {
        std::vector<Member> v;
        for (const MemberEntry& e : kMemberTable) {
            // Looked up before encoders are skipped, so an encoder without a row throws too.
            const Encoding& enc = encoding_of(e);  // throws for a member that no test knows
            if (!decodes(e)) continue;
            v.push_back(Member{e.name, e.from, e.to, *form_named(e.to), &enc,
                               mzk::Module::load(e.path)});
        }
        return v;
    }();
    return all;
}

const Member& decoder_named(std::string_view name) {
    for (const Member& m : decoders())
        if (m.name == name) return m;
    throw std::runtime_error("no decoder " + std::string(name));
}

const Member& reference_decoder(const Encoding& e) {
    for (const Member& m : decoders())
        if (m.encoding == &e && m.form == Form::utf32le) return m;
    throw std::runtime_error("no " + e.name + "_TO_UTF-32LE member in the table");
}

// Works from the table alone, so listing test parameters loads no module.
std::vector<std::string> decoder_names() {
    std::vector<std::string> v;
    for (const MemberEntry& e : kMemberTable)
        if (decodes(e)) v.push_back(e.name);
    return v;
}

std::string param_name(std::string_view member_name) {
    std::string s(member_name);
    for (char& c : s)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return s;
}

Step call(mzk::Conversion& c, const unsigned char* in, size_t n, size_t room, bool more_input) {
    constexpr size_t kGuard = 16;
    // A null input would ask the member for a reset: an empty one points somewhere.
    Bytes input(in, in + n);
    unsigned char none = 0;
    // One buffer for every call; only the guard after the room needs known bytes.
    static thread_local Bytes out;
    out.resize(room + kGuard);
    // Refilled on each call, since the guard moves with the room and the buffer still holds
    // earlier output.
    std::fill(out.begin() + static_cast<long>(room), out.end(), 0xEE);
    const unsigned char* ip = n ? input.data() : &none;
    size_t il = n;
    unsigned char* op = out.data();
    size_t ol = room;
    icv_context* cd = c.context();
    if (more_input) cd->aux_state |= ICV_AUX_MORE_INPUT;
    const mzk::Status st = c.convert(ip, il, op, ol);
    // Cleared again so that the flag does not carry over to the next call on the same conversion.
    cd->aux_state &= ~ICV_AUX_MORE_INPUT;
    Step s;
    s.err = st.error;
    s.count = st.ok() ? st.count : c.count();
    // The conversion moves il and op as it goes: what is left in il gives the bytes consumed, and
    // op marks the end of the output.
    s.consumed = n - il;
    s.out.assign(out.data(), op);
    for (size_t i = room; i < out.size(); ++i) s.overran |= out[i] != 0xEE;
    return s;
}

Step whole(const Member& m, uint32_t behavior, const Bytes& in) {
    mzk::Conversion c(m.module, behavior);
    return call(c, in.data(), in.size(), ample_room(m, in.size()));
}

}  // namespace mzk_members
