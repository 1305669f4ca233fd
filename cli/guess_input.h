// The guess read from an input: --guess for files, and the read ahead of -f auto.
#ifndef MZK_CLI_GUESS_INPUT_H
#define MZK_CLI_GUESS_INPUT_H

#include <cstddef>
#include <string>
#include <vector>

#include "guess.h"

namespace mzk {

// How much of an input that cannot be read again (a pipe, a terminal) -f auto keeps while
// it guesses: the guess is usually settled within a few lines.
constexpr std::size_t kLookAhead = 1 << 20;

struct LookAhead {
    Guess guess;
    // The bytes read for the guess, to convert before the rest of the input. Empty when the
    // input was read again from where it began.
    std::vector<unsigned char> ahead;
    int error = 0;  // errno of a failed read
};

// Reads fd until the guess is settled or the input ends, keeping at most `limit` bytes. A
// regular file is read on to its end when the guess is still open there, and then from
// where it began again; any other input is guessed from what was kept.
LookAhead look_ahead(int fd, std::size_t limit = kLookAhead);

// The line that --guess prints for an input ("FILE: " before it).
std::string describe_guess(const Guess& g);

// --guess: a line "FILE: ENCODING" for each file ("-" standard input), read whole. 0 when
// each was named, 1 otherwise.
int print_guesses(const std::vector<std::string>& files);

}  // namespace mzk

#endif
