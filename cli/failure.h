// A failure of the command already worded for the user: the run ends with status 1.
#ifndef MZK_CLI_FAILURE_H
#define MZK_CLI_FAILURE_H

#include <stdexcept>
#include <string>

namespace mzk {

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace mzk

#endif
