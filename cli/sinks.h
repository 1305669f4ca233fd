// Where a member's output goes, and where an input that no member reads comes from: the
// output itself, the C library's iconv on to another encoding, the second member of a
// chain counting the first's replacements, and the C library's iconv into UTF-8.
#ifndef MZK_CLI_SINKS_H
#define MZK_CLI_SINKS_H

#include <errno.h>
#include <iconv.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "output.h"
#include "route.h"
#include "stream.h"

namespace mzk {

class DirectSink : public Sink {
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

// One call of the C library's iconv from `in` into `buf`: the bytes it wrote, the error
// that stopped it (0 when it converted everything or ran out of room) and whether it
// moved the input on.
struct IconvStep {
    std::size_t written;
    int error;
    bool moved;
};
inline IconvStep iconv_step(iconv_t cd, char*& in, std::size_t& in_left, std::vector<char>& buf) {
    char* out = buf.data();
    std::size_t out_left = buf.size();
    const char* const from = in;
    const std::size_t r = ::iconv(cd, &in, &in_left, &out, &out_left);
    const int err = r == static_cast<std::size_t>(-1) && errno != E2BIG ? errno : 0;
    return {static_cast<std::size_t>(out - buf.data()), err, in != from};
}

// A lossless member's output on through the C library's iconv.
class IconvSink : public Sink {
public:
    IconvSink(iconv_t cd, Unit unit, Output& out, bool skip)
        : cd_(cd), unit_(unit), out_(out), skip_(skip), buf_(1 << 16) {}
    ~IconvSink() override { ::iconv_close(cd_); }

    std::size_t put(const unsigned char* data, std::size_t n) override {
        char* in = reinterpret_cast<char*>(const_cast<unsigned char*>(data));
        std::size_t in_left = n;
        while (in_left > 0) {
            const IconvStep step = iconv_step(cd_, in, in_left, buf_);
            out_.write(reinterpret_cast<unsigned char*>(buf_.data()), step.written);
            if (step.error == 0) continue;
            if (step.error == EILSEQ && skip_) {
                // -c: the descriptor (opened with //IGNORE) drops what the target lacks and
                // says so at the end of what it converted; where it stopped at such a
                // character, it is dropped here, all its units.
                dropped_ = true;
                if (!step.moved) {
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
class ReplacementCounter : public Sink {
public:
    ReplacementCounter(Sink& next, bool utf8) : next_(next), utf8_(utf8) {}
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
    Sink& next_;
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
    Fault push(const unsigned char* data, std::size_t n, Take take) {
        pending_.insert(pending_.end(), data, data + n);
        char* in = reinterpret_cast<char*>(pending_.data());
        std::size_t in_left = pending_.size();
        Fault fault;
        while (in_left > 0) {
            const IconvStep step = iconv_step(cd_, in, in_left, buf_);
            const int err = step.error;
            if (step.written > 0 &&
                (fault = take(reinterpret_cast<unsigned char*>(buf_.data()), step.written)))
                break;
            if (err == 0) continue;
            const std::size_t at = static_cast<std::size_t>(in - reinterpret_cast<char*>(pending_.data()));
            if (err == EINVAL && n > 0) break;  // cut by the block end
            if (err == EILSEQ && skip_) {
                // -c: the descriptor (opened with //IGNORE) drops illegal input; where it
                // stopped at it, the byte that begins no character is dropped here.
                dropped_ = true;
                if (!step.moved) ++in, --in_left;
                continue;
            }
            fault.kind = err == EINVAL ? Fault::Kind::Incomplete : Fault::Kind::Illegal;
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
    Bytes pending_;
    uint64_t offset_ = 0;
};

}  // namespace mzk

#endif
