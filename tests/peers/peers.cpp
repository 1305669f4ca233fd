#include "peers.h"

#include <errno.h>
#include <iconv.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "icv.h"

namespace mzk_peers {

Outcome ok(Cps cps, size_t at) { return Outcome{std::move(cps), Stop::none, at}; }
Outcome stopped(Cps cps, Stop stop, size_t at) { return Outcome{std::move(cps), stop, at}; }

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    os << "[";
    char buf[16];
    for (size_t i = 0; i < o.cps.size(); ++i) {
        std::snprintf(buf, sizeof buf, i ? " U+%04X" : "U+%04X", o.cps[i]);
        os << buf;
    }
    os << "]";
    if (o.stop == Stop::illegal) os << " illegal";
    if (o.stop == Stop::incomplete) os << " incomplete";
    return os << " at " << o.at;
}

Outcome module_decode(const Bytes& in, uint32_t behavior) {
    icv_context* cd = _icv_open_attr(static_cast<int32_t>(behavior), nullptr);
    if (cd == ICV_OPEN_FAILED) throw std::runtime_error("open failed");
    Bytes input = in;
    Bytes out(in.size() * 4 + 16);
    unsigned char* ip = input.data();
    uint64_t il = input.size();
    unsigned char* op = out.data();
    uint64_t ol = out.size();
    Outcome o;
    errno = 0;
    if (il != 0 && _icv_iconv(cd, &ip, &il, &op, &ol) == static_cast<uint64_t>(-1)) {
        if (errno == EILSEQ) o.stop = Stop::illegal;
        else if (errno == EINVAL) o.stop = Stop::incomplete;
        else throw std::runtime_error("module failed with errno " + std::to_string(errno));
    }
    _icv_close(cd);
    o.at = input.size() - il;
    for (unsigned char* p = out.data(); p + 1 < op; p += 2) o.cps.push_back((p[0] << 8) | p[1]);
    return o;
}

namespace {

Cps ucs4(const unsigned char* from, const unsigned char* to) {
    Cps cps;
    for (const unsigned char* p = from; p + 3 < to; p += 4)
        cps.push_back((uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]);
    return cps;
}

}  // namespace

std::vector<Outcome> clib_decode(const std::vector<Bytes>& ins, Mode mode) {
    iconv_t cd = iconv_open(mode == Mode::strict ? "UCS-4BE" : "UCS-4BE//IGNORE", "EUC-JISX0213");
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("no EUC-JISX0213 in iconv");
    std::vector<Outcome> res;
    res.reserve(ins.size());
    Bytes out;
    for (const Bytes& in : ins) {
        out.assign(in.size() * 8 + 16, 0);
        Bytes input = in;
        char* ip = reinterpret_cast<char*>(input.data());
        size_t il = input.size();
        char* op = reinterpret_cast<char*>(out.data());
        size_t ol = out.size();
        Outcome o;
        while (il != 0) {
            const size_t before = il;
            errno = 0;
            if (iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1)) break;
            const int err = errno;
            // With //IGNORE the call goes over the illegal bytes and only reports them at
            // the end; it stops for good at an incomplete character.
            if (err == EILSEQ && mode == Mode::skipping && il < before) continue;
            if (err == EILSEQ) o.stop = Stop::illegal;
            else if (err == EINVAL) o.stop = Stop::incomplete;
            else throw std::runtime_error("iconv failed with errno " + std::to_string(err));
            break;
        }
        // The converter may hold a character back while it looks for what follows.
        iconv(cd, nullptr, nullptr, &op, &ol);
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        o.at = input.size() - il;
        o.cps = ucs4(out.data(), reinterpret_cast<unsigned char*>(op));
        res.push_back(std::move(o));
    }
    iconv_close(cd);
    return res;
}

std::vector<Outcome> python_decode(const std::vector<Bytes>& ins, Mode mode) {
    char in_name[] = "/tmp/mzk_peer_in_XXXXXX";
    char out_name[] = "/tmp/mzk_peer_out_XXXXXX";
    const int fin = mkstemp(in_name);
    const int fout = mkstemp(out_name);
    if (fin < 0 || fout < 0) throw std::runtime_error("no temporary file");
    close(fin);
    close(fout);
    {
        std::ofstream f(in_name, std::ios::binary);
        for (const Bytes& in : ins) {
            const uint32_t n = static_cast<uint32_t>(in.size());
            const unsigned char len[4] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                                          static_cast<unsigned char>(n >> 16),
                                          static_cast<unsigned char>(n >> 24)};
            f.write(reinterpret_cast<const char*>(len), 4);
            f.write(reinterpret_cast<const char*>(in.data()), static_cast<std::streamsize>(n));
        }
    }
    const std::string cmd = std::string("'") + MZK_PYTHON + "' '" + MZK_PYTHON_PEER + "' " +
                            (mode == Mode::strict ? "strict" : "ignore") + " " + in_name + " " +
                            out_name;
    const int rc = std::system(cmd.c_str());
    std::ifstream f(out_name, std::ios::binary);
    const Bytes data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    unlink(in_name);
    unlink(out_name);
    if (rc != 0) throw std::runtime_error("python peer failed: " + cmd);
    auto u32 = [&](size_t pos) {
        if (pos + 4 > data.size()) throw std::runtime_error("python peer: short output");
        return uint32_t(data[pos]) | (data[pos + 1] << 8) | (data[pos + 2] << 16) |
               (uint32_t(data[pos + 3]) << 24);
    };
    std::vector<Outcome> res;
    res.reserve(ins.size());
    size_t pos = 0;
    for (size_t i = 0; i < ins.size(); ++i) {
        if (pos >= data.size()) throw std::runtime_error("python peer: short output");
        Outcome o;
        o.stop = data[pos] == 0 ? Stop::none : data[pos] == 1 ? Stop::illegal : Stop::incomplete;
        o.at = u32(pos + 1);
        const uint32_t n = u32(pos + 5);
        pos += 9;
        for (uint32_t k = 0; k < n; ++k, pos += 4) o.cps.push_back(u32(pos));
        res.push_back(std::move(o));
    }
    return res;
}

}  // namespace mzk_peers
