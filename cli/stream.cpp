#include "stream.h"

#include <errno.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "context_record.h"

namespace mzk {

namespace {

// The longest character or hex text of any member's input, with room to spare.
constexpr std::size_t kLongestCharacter = 16;

constexpr std::size_t kPage = 4096;
// Where the output starts past the input's place in its page: a load that follows a store
// a multiple of 4096 bytes away waits for it, and half a page keeps an output that grows
// as fast as its input (ASCII to UTF-8) furthest from that.
constexpr std::size_t kOutputOffset = kPage / 2;

void mark_more_input(Conversion& c, bool more) {
    if (more)
        c.context()->aux_state |= ICV_AUX_MORE_INPUT;
    else
        c.context()->aux_state &= ~ICV_AUX_MORE_INPUT;
}

}  // namespace

State save_state(const Conversion& conversion) {
    State s;
    s.context = *conversion.context();
    s.has_history = s.context.esc_history != nullptr;
    if (s.has_history) s.history = *s.context.esc_history;
    s.context.esc_history = nullptr;
    return s;
}

void load_state(Conversion& into, const State& state) {
    icv_context* cd = into.context();
    const uint32_t behavior = cd->behavior;
    const uint32_t mark = cd->aux_state & ICV_AUX_MORE_INPUT;
    *cd = state.context;
    cd->behavior = behavior;
    cd->aux_state = (state.context.aux_state & ~ICV_AUX_MORE_INPUT) | mark;
    // The history goes into the room of the context's own record, as the member itself
    // attaches it; a context without one gets none.
    if (state.has_history) {
        cd->esc_history = history_room(cd);
        *cd->esc_history = state.history;
    }
}

void PageBuffer::reserve(std::size_t n) {
    if (n <= size_) return;
    const std::size_t size = (std::max(n, size_ + size_ / 2) + kPage - 1) / kPage * kPage;
    void* p = std::aligned_alloc(kPage, size);
    if (p == nullptr) throw std::bad_alloc();
    data_.reset(static_cast<unsigned char*>(p));
    size_ = size;
}

Streamer::Streamer(Conversion& conversion, uint32_t word, Sink& sink)
    : conv_(conversion),
      sink_(sink),
      word_(word),
      out_per_byte_(member_traits(conversion.module()).max_output_per_input_byte) {}

Fault Streamer::push(const unsigned char* data, std::size_t n) {
    if (n > 0) std::memcpy(room(n), data, n);
    return pushed(n);
}

unsigned char* Streamer::room(std::size_t n) {
    const std::size_t head = std::max(head_, (kept_ + 63) / 64 * 64);
    if (head + n > in_.size() || head != head_) {
        // Grown (only ever larger), the kept bytes going along.
        PageBuffer bigger;
        bigger.reserve(head + n);
        if (kept_ > 0) std::memcpy(bigger.data() + head - kept_, in_.data() + begin_, kept_);
        in_ = std::move(bigger);
        head_ = head;
    } else if (kept_ > 0 && begin_ != head_ - kept_) {
        std::memmove(in_.data() + head_ - kept_, in_.data() + begin_, kept_);
    }
    begin_ = head_ - kept_;
    return in_.data() + head_;
}

Fault Streamer::pushed(std::size_t n) {
    kept_ += n;
    return convert_pending(false);
}

Fault Streamer::finish() {
    Fault f = convert_pending(true);
    // The reset call: a member that holds something back writes it now, also before a
    // character cut by the end, which it comes before.
    if (f && f.kind != Fault::Kind::Incomplete) return f;
    if (!flush_member() && !f) {
        f.kind = Fault::Kind::Unconvertible;
        f.offset = pending_offset_;
    }
    return f;
}

void Streamer::end() { flush_member(); }

bool Streamer::flush_member() {
    for (std::size_t space = 64;; space *= 2) {
        out_.reserve(space);
        unsigned char* const start = out_.data();
        unsigned char* out = start;
        std::size_t out_left = space;
        const Status s = conv_.flush(out, out_left);
        const std::size_t produced = static_cast<std::size_t>(out - start);
        if (produced > 0 && sink_.put(start, produced) < produced) return false;
        if (s.ok() || s.error != E2BIG) return true;
    }
}

Fault Streamer::convert_pending(bool last) {
    Fault fault;
    conv_.set_behavior(word_);
    mark_more_input(conv_, !last);
    std::size_t done = 0;
    const std::size_t end = kept_;
    const unsigned char* const pending = in_.data() + begin_;
    // The output's place in its page, kOutputOffset past the input's.
    const std::size_t out_at = (begin_ + kOutputOffset) % kPage;
    std::size_t space = out_per_byte_ * end + 16;
    while (done < end) {
        // Room for the largest output possible, so that no character is ever tried twice:
        // a retried one would be counted twice.
        space = std::max(space, out_per_byte_ * (end - done) + 16);
        out_.reserve(out_at + space);
        const unsigned char* in = pending + done;
        const unsigned char* const start = in;
        std::size_t in_left = end - done;
        unsigned char* const out_start = out_.data() + out_at;
        unsigned char* out = out_start;
        std::size_t out_left = space;
        const State before = save_state(conv_);
        const Status s = conv_.convert(in, in_left, out, out_left);
        const std::size_t produced = static_cast<std::size_t>(out - out_start);
        if (produced > 0) {
            const std::size_t taken = sink_.put(out_start, produced);
            if (taken < produced) {
                fault = refused(start, end - done, taken, pending_offset_ + done, before);
                done += fault.offset - (pending_offset_ + done);
                break;
            }
        }
        done += static_cast<std::size_t>(in - start);
        if (s.ok()) continue;
        if (s.error == E2BIG) {
            if (in == start && produced == 0) space *= 2;
            continue;
        }
        if (s.error == EINVAL && !last) break;  // a cut tail: kept for the next block
        const bool illegal = s.error != EINVAL;
        const unsigned char* c = pending + done;
        fault.kind = illegal ? Fault::Kind::Illegal : Fault::Kind::Incomplete;
        fault.offset = pending_offset_ + done;
        // The member stopped at the character, its context in the state that reads it.
        const State at = save_state(conv_);
        fault.bytes = illegal ? fault_bytes(conv_.module(), word_, c, end - done, true, &at)
                              : Bytes(c, pending + end);
        break;
    }
    mark_more_input(conv_, false);
    begin_ += done;
    kept_ -= done;
    pending_offset_ += done;
    return fault;
}

// The sink took `taken` bytes of what the n input bytes at `region` gave: find the input
// character whose output begins there, by converting again on a conversion of its own
// with just that much room, where the input stops at that character; the conversion
// starts in the state that the live one had at `region`. The live one is then put in the
// probe's state, as if it had stopped there: its count holds only what reached the sink,
// and what it writes at the end follows what the sink took.
Fault Streamer::refused(const unsigned char* region, std::size_t n, std::size_t taken,
                        uint64_t offset, const State& state) {
    Conversion probe(conv_.module(), word_);
    load_state(probe, state);
    mark_more_input(probe, true);
    Bytes room(taken + 1);
    const unsigned char* in = region;
    std::size_t in_left = n;
    unsigned char* out = room.data();
    std::size_t out_left = taken;
    probe.convert(in, in_left, out, out_left);
    const std::size_t at = static_cast<std::size_t>(in - region);
    const State stopped = save_state(probe);
    load_state(conv_, stopped);
    Fault f;
    f.kind = Fault::Kind::Unconvertible;
    f.offset = offset + at;
    f.bytes = fault_bytes(conv_.module(), word_, region + at, n - at, false, &stopped);
    return f;
}

std::size_t StreamerSink::put(const unsigned char* data, std::size_t n) {
    if (fault_) return 0;
    const Fault f = next_.push(data, n);
    if (!f) {
        handed_ += n;
        return n;
    }
    // Everything before the refused character went through; it and the rest did not.
    fault_ = f;
    const uint64_t at = f.offset > handed_ ? std::min<uint64_t>(f.offset - handed_, n) : 0;
    handed_ += at;
    return static_cast<std::size_t>(at);
}

Bytes fault_bytes(const Module& module, uint32_t word, const unsigned char* p, std::size_t n,
                  bool illegal, const State* state) {
    // The member reads the character from the front: the shortest prefix that it no
    // longer takes for cut is the character, or the character up to its bad byte. Each
    // try starts from the state given, as a two-byte set reads its bytes in pairs.
    Conversion probe(module, illegal ? 0 : word);
    const State given = state != nullptr ? *state : save_state(probe);
    Bytes out(kLongestCharacter * 32);
    const std::size_t most = std::min(n, kLongestCharacter);
    for (std::size_t k = 1; k <= most; ++k) {
        load_state(probe, given);
        mark_more_input(probe, true);
        const unsigned char* in = p;
        std::size_t in_left = k;
        unsigned char* op = out.data();
        std::size_t out_left = out.size();
        const Status s = probe.convert(in, in_left, op, out_left);
        if (s.ok() || s.error != EINVAL) {
            // Taken whole (and maybe more behind it), or stopped at a bad byte at k - 1.
            const std::size_t len = s.ok() || in != p ? static_cast<std::size_t>(in - p) : k;
            return Bytes(p, p + len);
        }
    }
    return Bytes(p, p + most);
}

}  // namespace mzk
