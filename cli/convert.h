// The run: each input through the route into the output, the faults reported, the note
// at the end.
#ifndef MZK_CLI_CONVERT_H
#define MZK_CLI_CONVERT_H

#include <iconv.h>

#include <cstdint>
#include <vector>

#include "options.h"
#include "output.h"
#include "route.h"

namespace mzk {

// Refuses (throws Failure) an output that is one of the inputs: the conversion would read
// what it writes, with -o destroying the input, into standard output (mzk-iconv f >> f)
// without end.
void refuse_output_onto_input(const Options& o);

// An input that is open and was read from already, for its guess: the bytes read come
// first, then the rest of fd. The caller closes fd.
struct OpenedInput {
    int fd;
    const std::vector<unsigned char>* ahead;
};

// Converts the files along the route into `out`, on through `onward` (the C library's
// descriptor, which it closes) for an onward route; false when the run failed, which has
// been reported. `opened`: the one file of o.files, open (a Library route needs it).
bool convert_all(const Options& o, const Route& route, iconv_t onward, uint32_t word,
                 Output& out, bool stdin_closed, const OpenedInput* opened = nullptr);

}  // namespace mzk

#endif
