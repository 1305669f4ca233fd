// Block-wise conversion of one input through a module conversion, giving exactly the
// output of one call over the whole input whatever the blocks are.
//
// The module decides each character from its own bytes, one byte after it (an illegal
// trailing byte) or five after it (a hex text to restore), and treats the end of its input
// as the end of the text. So a block is never handed over as it comes: only the part that
// ends where the whole input could end too is converted, the rest waits for the next block.
//   - A character cut by the block end is given back with EINVAL and kept. Where
//     BHV_SUBST_INVALID would replace it instead, and illegal input has another policy
//     (BHV_ILSEQ_DROP or BHV_ILSEQ_HEX), the bit is off for all but the last part, since
//     it then acts on nothing but the end.
//   - Where BHV_SUBST_INVALID is itself the illegal-input policy, the parts are cut after
//     the last character that the bytes at hand decide. With BHV_NONID_HEX as well, the
//     replacement of an illegal character names the byte after it, so the cut also must
//     not fall between the two: an unbroken run of such characters is kept whole.
//   - With a restoration bit, a possible hex text in the last five bytes is kept whole.
#ifndef MZK_CLI_STREAM_H
#define MZK_CLI_STREAM_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mzk_host.h"

namespace mzk {

using Bytes = std::vector<unsigned char>;

// Where the converted bytes go.
class Sink {
public:
    virtual ~Sink() = default;
    // Takes n bytes of the module's output; returns n, or the offset of the first byte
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

class Streamer {
public:
    // `word` is the behaviour word that the whole input is converted with.
    Streamer(Conversion& conversion, uint32_t word, Sink& sink);

    // The next bytes of the input: converts what is safe to convert now, keeps the rest.
    Fault push(const unsigned char* data, std::size_t n);
    // The input has ended: converts what was kept, with the word as given.
    Fault finish();
    // Bytes received but not yet converted.
    std::size_t kept() const { return pending_.size(); }

private:
    Fault convert_pending(std::size_t end, bool last);
    uint64_t locate_output(const unsigned char* region, std::size_t n, std::size_t at);

    Conversion& conv_;
    Sink& sink_;
    uint32_t word_;          // for the end of the input
    uint32_t inner_word_;    // for everything before it
    bool cut_after_complete_;
    Bytes pending_;          // input not yet converted; its first byte begins a character
    uint64_t pending_offset_ = 0;
    Bytes out_;
};

// Where a conversion of the n bytes at p may stop without changing how any character is
// read: only the bytes before the result are converted while more input may follow.
std::size_t safe_end(const unsigned char* p, std::size_t n, uint32_t word);

}  // namespace mzk

#endif
