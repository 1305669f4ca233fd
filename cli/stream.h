// Block-wise conversion of one input through a member's conversion, giving exactly the
// output of one call over the whole input whatever the blocks are.
//
// Each block goes to the member with the context marked "more input follows"
// (ICV_AUX_MORE_INPUT): whatever its input, the member then gives back a character or a
// hex text cut by the block end with EINVAL instead of taking the end for the end of the
// text, and that tail waits for the next block. So only a few bytes are ever kept back,
// and the member's framing is its own business. At the end the rest goes with the mark
// cleared, and the member's reset call writes what it still holds.
#ifndef MZK_CLI_STREAM_H
#define MZK_CLI_STREAM_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "mzk_host.h"

namespace mzk {

using Bytes = std::vector<unsigned char>;

// Where the converted bytes go.
class Sink {
public:
    virtual ~Sink() = default;
    // Takes n bytes of the member's output; returns n, or the offset of the first byte
    // of a character that the sink cannot take (everything before it is taken).
    // I/O failures are thrown.
    virtual std::size_t put(const unsigned char* data, std::size_t n) = 0;
};

struct Fault {
    enum class Kind { None, Illegal, Incomplete, Unconvertible };
    Kind kind = Kind::None;
    uint64_t offset = 0;  // of the character's first byte in the input
    Bytes bytes;          // the character, as far as the input has it
    explicit operator bool() const { return kind != Kind::None; }
};

// A buffer whose start lies on a page boundary, so that where its bytes fall within a page
// is the caller's choice. Its bytes are not initialised; growing keeps none of them.
class PageBuffer {
public:
    unsigned char* data() { return data_.get(); }
    std::size_t size() const { return size_; }
    // At least n bytes; throws std::bad_alloc when there is no memory.
    void reserve(std::size_t n);

private:
    struct Free {
        void operator()(unsigned char* p) const { std::free(p); }
    };
    std::unique_ptr<unsigned char, Free> data_;
    std::size_t size_ = 0;
};

// A conversion's whole state at one point: its context, and the escape-sequence history
// that the context points at, which a copy of the context alone would share.
struct State {
    icv_context context;
    esc_buf history;
    bool has_history;
};
State save_state(const Conversion& conversion);
// Puts `state` into a conversion of the same member; its own behaviour word and mark of
// more input stay.
void load_state(Conversion& into, const State& state);

class Streamer {
public:
    // `word` is the behaviour word that the whole input is converted with.
    Streamer(Conversion& conversion, uint32_t word, Sink& sink);

    // The next bytes of the input: converts all but a cut tail, which is kept.
    Fault push(const unsigned char* data, std::size_t n);
    // Room for the next n bytes of the input, right behind the kept ones and on a cache
    // line, to read them into in place; pushed() then converts them. Valid until the next
    // call of the streamer.
    unsigned char* room(std::size_t n);
    Fault pushed(std::size_t n);
    // The input has ended: converts what was kept and flushes the member.
    Fault finish();
    // The run stops after a fault: the member writes what it holds for what it converted
    // (a base, the return to its initial shift state), the kept input left unconverted.
    void end();
    // The word that the input from here on is converted with.
    void set_word(uint32_t word) { word_ = word; }
    // Bytes received but not yet converted.
    std::size_t kept() const { return kept_; }

private:
    Fault convert_pending(bool last);
    Fault refused(const unsigned char* region, std::size_t n, std::size_t taken,
                  uint64_t offset, const State& state);
    // The member's reset call into the sink; false when the sink refused some of it.
    bool flush_member();

    Conversion& conv_;
    Sink& sink_;
    uint32_t word_;
    std::size_t out_per_byte_;  // the most output one input byte can give
    // Input not yet converted, kept_ bytes at begin_ in in_; the first begins a character.
    // New input goes to head_ (a multiple of 64), the kept bytes moved to just before it.
    PageBuffer in_;
    std::size_t begin_ = 0, kept_ = 0, head_ = 64;
    uint64_t pending_offset_ = 0;
    PageBuffer out_;
};

// A member's output handed on as the input of a second member's streamer: two members
// chained, each streaming as it would alone. A character that the second refuses is refused
// here, so that the first streamer traces it to its own input. The second streamer's end is
// the caller's: finish() it once, after the last input.
class StreamerSink : public Sink {
public:
    explicit StreamerSink(Streamer& next) : next_(next) {}
    std::size_t put(const unsigned char* data, std::size_t n) override;
    // The second streamer's fault, its offset in the bytes handed on.
    const Fault& fault() const { return fault_; }

private:
    Streamer& next_;
    uint64_t handed_ = 0;  // bytes handed on and taken
    Fault fault_;
};

// The bytes of the character at p that a fault shows: an illegal one up to the byte that
// made it illegal, any other as far as it goes (at most n bytes), as the member reads it
// in the state of `state` (of a conversion of the same member; null: the initial state).
Bytes fault_bytes(const Module& module, uint32_t word, const unsigned char* p, std::size_t n,
                  bool illegal, const State* state = nullptr);

}  // namespace mzk

#endif
