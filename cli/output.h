// Where the command writes, and what keeps a user's file whole: standard descriptors that
// are open, fatal signals that remove the temporary file, and an output file that gets the
// whole output or nothing.
#ifndef MZK_CLI_OUTPUT_H
#define MZK_CLI_OUTPUT_H

#include <sys/stat.h>

#include <cstddef>
#include <string>

namespace mzk {

// Which of descriptors 0-2 were closed when the command started. Each is then opened on
// /dev/null, so that no file that the command opens takes its place and is read as the
// input or gets the messages; the command refuses to read or write a closed one.
struct ClosedStandard {
    bool in = false, out = false;
};
ClosedStandard open_standard_descriptors();

// Every signal that ends the run removes the temporary output file first. A signal that
// was ignored when the command started stays ignored (nohup).
void catch_fatal_signals();

// Standard output, a device or pipe named by -o (written as it is), or a regular file.
// A regular file is written under a temporary name and gets the output only at commit():
// renamed into place, or, where a rename would change what the file is (other hard links,
// an owner the command cannot give, a folder that takes no new file), copied into it.
class Output {
public:
    // path "" or "-": standard output, `stdout_closed` when it was closed at start.
    Output(const std::string& path, bool stdout_closed);
    ~Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    void write(const unsigned char* p, std::size_t n);
    // Everything converted: the file gets the output.
    void commit();
    // The run failed: a file named by -o stays as it was. Says so for the user, or "".
    std::string discard();

private:
    void copy_into_target();

    int fd_ = -1;
    std::string name_, target_, temp_;
    int target_fd_ = -1;  // the existing file, open for writing
    struct stat target_st_ {};
    bool in_place_ = false;  // copied into the file rather than renamed over it
    bool damaged_ = false;   // a copy into the file failed part way
};

}  // namespace mzk

#endif
