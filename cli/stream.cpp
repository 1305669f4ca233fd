#include "stream.h"

#include <errno.h>

#include <algorithm>

namespace mzk {

namespace {

bool trail(unsigned char b) { return b >= 0xA1 && b <= 0xFE; }

bool upper_hex(unsigned char b) { return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'F'); }

// Whether the six bytes at p are a hex text that the word restores.
bool restorable(const unsigned char* p, uint32_t word) {
    const bool il = (word & BHV_ILSEQ_UNHEX) && p[0] == 'I' && p[1] == 'L';
    const bool ni = (word & BHV_NONID_UNHEX) && p[0] == 'N' && p[1] == 'I';
    return (il || ni) && p[2] == '-' && p[3] == '-' && upper_hex(p[4]) && upper_hex(p[5]);
}

bool subst_is_illegal_policy(uint32_t word) {
    return (word & BHV_SUBST_INVALID) && !(word & (BHV_ILSEQ_DROP | BHV_ILSEQ_HEX));
}

struct Frame {
    std::size_t len;    // 0: the n bytes do not decide the character
    bool peeked;        // decided by a byte after it: illegal with only its lead consumed
    std::size_t reach;  // bytes read to decide it
};

// The character at p as the decoder reads it.
Frame frame_char(const unsigned char* p, std::size_t n, uint32_t word) {
    const unsigned char lead = p[0];
    if (lead < 0x80) {
        if ((word & BHV_MASK_UNHEX) && (lead == 'I' || lead == 'N')) {
            if (n < 6) return {0, false, 0};
            // A text that is not restored reads as text however the input is cut.
            return restorable(p, word) ? Frame{6, false, 6} : Frame{1, false, 1};
        }
        return {1, false, 1};
    }
    if (lead == 0x8E) {
        if (n < 2) return {0, false, 0};
        return p[1] >= 0xA1 && p[1] <= 0xDF ? Frame{2, false, 2} : Frame{1, true, 2};
    }
    if (lead == 0x8F) {
        if (n < 2) return {0, false, 0};
        if (!trail(p[1])) return {1, true, 2};
        if (n < 3) return {0, false, 0};
        return trail(p[2]) ? Frame{3, false, 3} : Frame{1, true, 3};
    }
    if (trail(lead)) {
        if (n < 2) return {0, false, 0};
        return trail(p[1]) ? Frame{2, false, 2} : Frame{1, true, 2};
    }
    return {1, false, 1};  // C1 controls, 0xA0, 0xFF
}

// Bytes of the character at p worth showing: an illegal one up to its bad byte.
std::size_t shown_length(const unsigned char* p, std::size_t n) {
    const unsigned char lead = p[0];
    std::size_t len = 1;
    if (lead == 0x8E) {
        len = 2;
    } else if (lead == 0x8F) {
        len = n >= 2 && trail(p[1]) ? 3 : 2;
    } else if (trail(lead)) {
        len = 2;
    }
    return std::min(len, n);
}

}  // namespace

std::size_t safe_end(const unsigned char* p, std::size_t n, uint32_t word) {
    if (subst_is_illegal_policy(word)) {
        // Here a cut character would be replaced, so stop after the last character that
        // the bytes at hand decide. An illegal lead cut off from the byte that made it
        // illegal is replaced all the same, as an incomplete character, unless the
        // replacement is a hex text: that names the bad byte, or the lead when cut. But a
        // cut just after an illegal 0x8F and its valid second byte would make the two one
        // incomplete character, consumed together.
        const bool names_byte = (word & BHV_NONID_HEX) && !(word & BHV_NONID_DROP);
        std::size_t i = 0, end = 0, unsafe = 0;
        while (i < n) {
            const Frame f = frame_char(p + i, n - i, word);
            if (f.len == 0) break;
            const std::size_t start = i;
            i += f.len;
            if (f.peeked && f.reach == 3) unsafe = start + 2;
            if ((!f.peeked || !names_byte) && i != unsafe) end = i;
        }
        return end;
    }
    if (!(word & BHV_MASK_UNHEX)) return n;
    // Stop before the first 'I' or 'N' among the last five bytes, which could begin a hex
    // text that the next block completes; before its 'N' when it is the 'I' of "NI".
    // Neither letter occurs later than first in a hex text, so no text is cut there.
    for (std::size_t i = n > 5 ? n - 5 : 0; i < n; ++i) {
        if (p[i] == 'N') return i;
        if (p[i] == 'I') return i > 0 && p[i - 1] == 'N' ? i - 1 : i;
    }
    return n;
}

Streamer::Streamer(Conversion& conversion, uint32_t word, Sink& sink)
    : conv_(conversion),
      sink_(sink),
      word_(word),
      inner_word_(word),
      cut_after_complete_(subst_is_illegal_policy(word)) {
    if ((word & BHV_SUBST_INVALID) && !cut_after_complete_) inner_word_ &= ~BHV_SUBST_INVALID;
}

Fault Streamer::push(const unsigned char* data, std::size_t n) {
    pending_.insert(pending_.end(), data, data + n);
    conv_.set_behavior(inner_word_);
    return convert_pending(safe_end(pending_.data(), pending_.size(), word_), false);
}

Fault Streamer::finish() {
    conv_.set_behavior(word_);
    return convert_pending(pending_.size(), true);
}

Fault Streamer::convert_pending(std::size_t end, bool last) {
    Fault fault;
    std::size_t done = 0;
    while (done < end) {
        // Room for the largest output possible (a 12-byte hex text per input byte), so
        // that no character is ever tried twice: a retried one would be counted twice.
        const std::size_t room = 12 * (end - done) + 16;
        if (out_.size() < room) out_.resize(room);
        const unsigned char* in = pending_.data() + done;
        const unsigned char* const start = in;
        std::size_t in_left = end - done;
        unsigned char* out = out_.data();
        std::size_t out_left = out_.size();
        const Status s = conv_.convert(in, in_left, out, out_left);
        const std::size_t produced = static_cast<std::size_t>(out - out_.data());
        if (produced > 0) {
            const std::size_t taken = sink_.put(out_.data(), produced);
            if (taken < produced) {
                const uint64_t at = locate_output(start, end - done, taken);
                const unsigned char* c = start + at;
                fault = {Fault::Kind::Unconvertible, pending_offset_ + done + at,
                         Bytes(c, c + shown_length(c, end - done - at))};
                done += at;
                break;
            }
        }
        done += static_cast<std::size_t>(in - start);
        if (s.ok()) continue;
        if (s.error == E2BIG) {
            if (in == start && produced == 0) out_.resize(2 * out_.size());
            continue;
        }
        if (s.error == EINVAL && !last) break;  // a cut character: kept for the next block
        const unsigned char* c = pending_.data() + done;
        fault.kind = s.error == EINVAL ? Fault::Kind::Incomplete : Fault::Kind::Illegal;
        fault.offset = pending_offset_ + done;
        fault.bytes.assign(c, c + (s.error == EINVAL ? pending_.size() - done
                                                     : shown_length(c, pending_.size() - done)));
        break;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(done));
    pending_offset_ += done;
    return fault;
}

// Offset in the n input bytes at `region` of the character whose output begins at byte
// `at` of what the conversion gave for them: converted again on a conversion of its own
// with just that much room, the input stops at that character.
uint64_t Streamer::locate_output(const unsigned char* region, std::size_t n, std::size_t at) {
    Conversion probe(conv_.module(), conv_.behavior());
    Bytes room(at + 1);
    const unsigned char* in = region;
    std::size_t in_left = n;
    unsigned char* out = room.data();
    std::size_t out_left = at;
    probe.convert(in, in_left, out, out_left);
    return static_cast<uint64_t>(in - region);
}

}  // namespace mzk
