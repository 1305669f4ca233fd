/*
 * Runs one encoding's bytes through a member, the C library's iconv or a Python script, and
 * reduces what each gives to an Outcome that can be compared with ==. Whatever the decoder, its
 * raw output goes through read_back, which parses it into code points, so the comparison doesn't
 * depend on how a peer was driven. Errno values become a Stop for the member and iconv, while the
 * Python script reports its own status byte. The two peers take whole batches and return one
 * Outcome per input, in input order. A failure that isn't about the input's text throws instead of
 * becoming an Outcome.
 */
#include "peers.h"

#include <errno.h>
#include <iconv.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace mzk_peers {

using mzk_members::parse;
using mzk_members::Parsed;

Outcome ok(Cps cps, size_t at) { return Outcome{std::move(cps), Stop::none, at}; }
Outcome stopped(Cps cps, Stop stop, size_t at) { return Outcome{std::move(cps), stop, at}; }

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    os << "[" << mzk_members::cps_text(o.cps) << "]";
    if (o.stop == Stop::illegal) os << " illegal";
    if (o.stop == Stop::incomplete) os << " incomplete";
    os << " at " << o.at;
    if (!o.well_formed) os << " (ill-formed output)";
    return os;
}

namespace {

Outcome read_back(Form form, const Bytes& out, Stop stop, size_t at) {
    const Parsed p = parse(form, out);
    Outcome o{p.cps, stop, at};
    o.well_formed = p.well_formed;
    return o;
}

// Only the two errno values that describe the input become a Stop. Others, such as E2BIG for a
// full output buffer, throw, so a harness problem can't pass for a decoding difference.
Stop stop_of(int err) {
    if (err == 0) return Stop::none;
    if (err == EILSEQ) return Stop::illegal;
    if (err == EINVAL) return Stop::incomplete;
    throw std::runtime_error("conversion failed with errno " + std::to_string(err));
}

}  // namespace

Outcome member_decode(const Member& m, const Bytes& in, uint32_t behavior) {
    const mzk_members::Step s = mzk_members::whole(m, behavior, in);
    Outcome o = read_back(m.form, s.out, stop_of(s.err), s.consumed);
    o.count = s.count;
    return o;
}

Form peer_form(Form member_form) {
    return member_form == Form::ucs2be ? Form::utf16be : member_form;
}

namespace {

const char* clib_name(Form f) {
    switch (f) {
        case Form::utf8: return "UTF-8";
        case Form::utf16be: return "UTF-16BE";
        case Form::utf16le: return "UTF-16LE";
        case Form::utf32le: return "UTF-32LE";
        // UCS-2BE leaves the switch and reaches the throw; callers avoid it by passing the form
        // through peer_form first.
        case Form::ucs2be: break;
    }
    throw std::logic_error("no peer writes UCS-2BE here");
}

const char* python_name(Form f) {
    switch (f) {
        case Form::utf8: return "utf-8";
        case Form::utf16be: return "utf-16-be";
        case Form::utf16le: return "utf-16-le";
        case Form::utf32le: return "utf-32-le";
        case Form::ucs2be: break;
    }
    throw std::logic_error("no peer writes UCS-2BE here");
}

}  // namespace

std::vector<Outcome> clib_decode(const Encoding& enc, const std::vector<Bytes>& ins, Mode mode,
                                 Form form) {
    const std::string to = std::string(clib_name(form)) + (mode == Mode::strict ? "" : "//IGNORE");
    iconv_t cd = iconv_open(to.c_str(), enc.clib.c_str());
    // iconv_open reports failure as -1 cast to the handle type, not as null.
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error("no " + enc.clib + " to " + to + " in iconv");
    std::vector<Outcome> res;
    res.reserve(ins.size());
    Bytes out;
    for (const Bytes& in : ins) {
        // Eight output bytes for each input byte, plus 16 so that even an empty input leaves room
        // for the flush: 3 input bytes give 40.
        out.assign(in.size() * 8 + 16, 0);
        Bytes input = in;
        char* ip = reinterpret_cast<char*>(input.data());
        size_t il = input.size();
        char* op = reinterpret_cast<char*>(out.data());
        size_t ol = out.size();
        Stop stop = Stop::none;
        while (il != 0) {
            const size_t before = il;
            errno = 0;
            if (iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1)) break;
            const int err = errno;
            // With //IGNORE the call goes over the illegal bytes and only reports them at
            // the end; it stops for good at an incomplete character.
            if (err == EILSEQ && mode == Mode::skipping && il < before) continue;
            // Also reached for EILSEQ in skipping mode when the call consumed nothing; retrying
            // then would loop forever.
            stop = stop_of(err);
            break;
        }
        // The converter may hold a character back while it looks for what follows.
        iconv(cd, nullptr, nullptr, &op, &ol);
        // One descriptor serves the whole batch. This call without buffers puts it back in its
        // initial state, so a character set selected by one input can't carry over to the next.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        out.resize(static_cast<size_t>(reinterpret_cast<unsigned char*>(op) - out.data()));
        // il counts the bytes left unread, so a 5-byte input with 2 left stopped at 3.
        res.push_back(read_back(form, out, stop, input.size() - il));
    }
    iconv_close(cd);
    return res;
}

std::vector<Outcome> python_decode(const Encoding& enc, const std::vector<Bytes>& ins, Mode mode,
                                   Form form) {
    // mkstemp writes the chosen name over the X's, so these must be writable arrays.
    char in_name[] = "/tmp/mzk_peer_in_XXXXXX";
    char out_name[] = "/tmp/mzk_peer_out_XXXXXX";
    const int fin = mkstemp(in_name);
    const int fout = mkstemp(out_name);
    if (fin < 0 || fout < 0) throw std::runtime_error("no temporary file");
    close(fin);
    close(fout);
    {
        // The enclosing block closes the stream, which flushes it before the command reads the
        // file.
        std::ofstream f(in_name, std::ios::binary);
        for (const Bytes& in : ins) {
            const uint32_t n = static_cast<uint32_t>(in.size());
            // Each input is preceded by its length, low byte first: 300 bytes give 2C 01 00 00.
            const unsigned char len[4] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                                          static_cast<unsigned char>(n >> 16),
                                          static_cast<unsigned char>(n >> 24)};
            f.write(reinterpret_cast<const char*>(len), 4);
            f.write(reinterpret_cast<const char*>(in.data()), static_cast<std::streamsize>(n));
        }
    }
    const std::string cmd = std::string("'") + MZK_PYTHON + "' '" + MZK_PYTHON_PEER + "' " +
                            (mode == Mode::strict ? "strict" : "ignore") + " " + enc.python + " " +
                            python_name(form) + " " + in_name + " " + out_name;
    const int rc = std::system(cmd.c_str());
    std::ifstream f(out_name, std::ios::binary);
    const Bytes data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // Both files are removed before rc is checked, so a failed run leaves none behind.
    unlink(in_name);
    unlink(out_name);
    if (rc != 0) throw std::runtime_error("python peer failed: " + cmd);
    auto u32 = [&](size_t pos) {
        if (pos + 4 > data.size()) throw std::runtime_error("python peer: short output");
        // The top byte is widened before the shift, because as a promoted int a value from 0x80 up
        // would run into the sign bit.
        return uint32_t(data[pos]) | (data[pos + 1] << 8) | (data[pos + 2] << 16) |
               (uint32_t(data[pos + 3]) << 24);
    };
    std::vector<Outcome> res;
    res.reserve(ins.size());
    size_t pos = 0;
    for (size_t i = 0; i < ins.size(); ++i) {
        if (pos >= data.size()) throw std::runtime_error("python peer: short output");
        // A record is a status byte, the stop offset, the output length and the output. With
        // UTF-16BE, 01 02000000 02000000 0041 means illegal at 2 after writing U+0041; pos moves
        // by 9, then by 2.
        const Stop stop = data[pos] == 0 ? Stop::none : data[pos] == 1 ? Stop::illegal : Stop::incomplete;
        const size_t at = u32(pos + 1);
        const uint32_t n = u32(pos + 5);
        pos += 9;
        if (pos + n > data.size()) throw std::runtime_error("python peer: short output");
        res.push_back(read_back(form, Bytes(data.begin() + static_cast<long>(pos),
                                            data.begin() + static_cast<long>(pos + n)),
                                stop, at));
        pos += n;
    }
    return res;
}

}  // namespace mzk_peers
