// The guess of a text's encoding from its bytes, for --guess and -f auto.
//
// Each candidate reads the bytes by its own framing as they come, and falls out at the
// first byte that it cannot read; the JIS X 0213 tables give the characters of the legacy
// forms. A byte-order mark decides between the Unicode forms. A text of 7-bit bytes is
// ASCII, or ISO-2022-JP-2004 if it designates a set other than ASCII (the readings are
// the same otherwise). A text with bytes of 0x80 and above goes to whichever of UTF-8,
// EUC-JIS-2004 and Shift_JIS-2004 reads it whole; where several do, to the one whose
// characters are the most plausible Japanese text, and the guess says which others read it.
// NUL and the C1 controls are no part of a text: a reading that gives one falls out.
#ifndef MZK_CLI_GUESS_H
#define MZK_CLI_GUESS_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mzk {

enum class Guessed : uint8_t {
    Ascii,
    Utf8,
    Utf16,  // with a byte-order mark
    Utf32,  // with a byte-order mark
    EucJis2004,
    ShiftJis2004,
    Iso2022Jp2004,
};

// The name that -f takes for it: "ASCII", "UTF-8", ..., "SHIFT_JIS-2004".
const char* guessed_name(Guessed e);

struct Guess {
    bool named = false;  // false: none of the candidates reads the input whole
    Guessed encoding = Guessed::Ascii;
    // The others that read it whole too, the more plausible first: the choice was by
    // plausibility alone.
    std::vector<Guessed> also;
};

class Guesser {
public:
    Guesser();
    // The next bytes of the input.
    void feed(const unsigned char* p, std::size_t n);
    // The guess from the bytes fed. `whole`: they are the whole input, so that a character
    // cut off at the end rules its reader out; otherwise more may follow.
    Guess guess(bool whole = true) const;
    // Whether more input can change the guess only by ruling out the choice: bytes of 0x80
    // and above have been read, and at most one candidate still reads them, or a
    // byte-order mark decided.
    bool settled() const;
    uint64_t bytes() const { return fed_; }
    // Whether the candidate reads every byte fed (`whole`: and ends no character cut off).
    bool reads(Guessed e, bool whole = true) const;

private:
    // A candidate's reading: a byte machine, and what it has read.
    struct Reader {
        bool alive = true;
        unsigned pending = 0;     // bytes of a character begun and not ended, in held
        unsigned char held[8] = {};
        uint32_t state = 0;       // the reader's own: a set in force, a byte order
        bool marked = false;      // began with its byte-order mark (UTF-8); designated a
                                  // set other than ASCII (ISO-2022-JP-2004)
        int64_t score = 0;        // plausibility of the characters read
    };
    void read(Guessed e, Reader& r, const unsigned char* p, std::size_t n);

    Reader readers_[7];  // by Guessed
    uint64_t fed_ = 0;
    bool high_ = false;  // a byte of 0x80 or above was read
};

// Where the Shift_JIS-2004 code of lead and trail lies in the JIS X 0213 planes:
// (plane - 1) * 8836 + (row - 1) * 94 + cell - 1, or -1 when the two bytes are no code.
int shift_jis_2004_index(unsigned lead, unsigned trail);

}  // namespace mzk

#endif
