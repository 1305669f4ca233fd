// How the fuzz targets report a broken contract: a message and an abort, which libFuzzer
// records as a finding with the input that caused it.
#ifndef MZK_FUZZ_CONTRACT_H
#define MZK_FUZZ_CONTRACT_H

#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void broken(const char* what) {
    std::fprintf(stderr, "contract broken: %s\n", what);
    std::abort();
}

#define REQUIRE(cond)               \
    do {                            \
        if (!(cond)) broken(#cond); \
    } while (0)

#endif
