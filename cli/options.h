// The command line: what each option asks for, or a usage error (exit status 2).
#ifndef MZK_CLI_OPTIONS_H
#define MZK_CLI_OPTIONS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mzk {

struct Options {
    std::string from = "EUC-JIS-2004";
    std::string to;  // empty: none given, the locale's charset
    bool translit = false;  // -t NAME//TRANSLIT
    std::string output;
    std::string module_dir;
    std::string check_gconv;
    std::vector<std::string> files;
    uint32_t illegal = 0, non_identical = 0, restore = 0, raw = 0;
    bool drop = false, list = false, count = false, quiet = false;
    bool guess = false;  // --guess: name each input's encoding
    // -t NAME//IGNORE drops as -c does, but a run that dropped something exits 1, as
    // iconv's does; with -c it exits 0.
    bool ignore = false, c = false;
    bool nonid_chosen = false;  // --non-identical given, whatever its value
    std::size_t block_size = 64 * 1024;
};


// The output encoding when -t names none: the locale's charset (nl_langinfo(CODESET)), as
// iconv(1) writes it, or UTF-8 where the locale names only ASCII.
std::string locale_charset();

// The options of argv; --help and --version are answered here, and a usage error ends
// the command with status 2.
Options parse(int argc, char** argv);

}  // namespace mzk

#endif
