// --check-gconv: what keeps the C library's iconv from using a converter directory.
#ifndef MZK_CLI_GCONV_CHECK_H
#define MZK_CLI_GCONV_CHECK_H

#include <string>

namespace mzk {

// Each problem with `dir` is a line on standard error; the exit status: 0 when the
// C library's iconv can use the directory, else 1.
int check_gconv(const std::string& dir);

}  // namespace mzk

#endif
