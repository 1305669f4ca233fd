/*
 * Feeds an input's bytes to a Guesser and hands on its verdict. look_ahead serves a conversion: it
 * keeps what it reads so that the bytes can still be converted, or rewinds a regular file and
 * keeps nothing. print_guesses reads each file to its end and prints the line that describe_guess
 * builds.
 */
#include "guess_input.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace mzk {

namespace {

// One read, again after a signal; -1 with errno on failure.
ssize_t read_some(int fd, unsigned char* p, std::size_t n) {
    for (;;) {
        const ssize_t r = ::read(fd, p, n);
        if (r >= 0 || errno != EINTR) return r;
    }
}

constexpr std::size_t kBlock = 64 * 1024;

}  // namespace

LookAhead look_ahead(int fd, std::size_t limit) {
    LookAhead la;
    Guesser g;
    struct stat st;
    // The offset is asked for, not taken as 0: standard input may be a regular file already read
    // in part. -1, as for a pipe, rules out the rereading below.
    const off_t start = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? ::lseek(fd, 0, SEEK_CUR) : -1;
    bool ended = false;
    while (!g.settled() && la.ahead.size() < limit) {
        const std::size_t have = la.ahead.size();
        // Grown for the read, then cut back to what arrived, so that ahead holds input bytes only.
        la.ahead.resize(have + std::min(kBlock, limit - have));
        const ssize_t n = read_some(fd, la.ahead.data() + have, la.ahead.size() - have);
        la.ahead.resize(have + (n > 0 ? static_cast<std::size_t>(n) : 0));
        if (n < 0) {
            la.error = errno;
            return la;
        }
        if (n == 0) {
            ended = true;
            break;
        }
        g.feed(la.ahead.data() + have, static_cast<std::size_t>(n));
    }
    if (!ended && !g.settled() && start >= 0) {
        // A file can be read again: the guess is from the whole of it.
        unsigned char block[kBlock];
        ssize_t n;
        // The same Guesser goes on after the bytes it has; these blocks are fed but not kept.
        while (!g.settled() && (n = read_some(fd, block, sizeof block)) > 0) {
            g.feed(block, static_cast<std::size_t>(n));
        }
        ended = !g.settled();
        if (::lseek(fd, start, SEEK_SET) != start) {
            la.error = errno;
            return la;
        }
        // The caller reads from start again, so bytes left here would be converted twice.
        la.ahead.clear();
    }
    // With ended false, a character cut off by the limit does not rule its reader out.
    la.guess = g.guess(ended);
    return la;
}

std::string describe_guess(const Guess& g) {
    if (!g.named) return "unknown";
    std::string s = guessed_name(g.encoding);
    for (std::size_t k = 0; k < g.also.size(); ++k) {
        s += k == 0 ? " (ambiguous: also " : ", ";
        s += guessed_name(g.also[k]);
    }
    return g.also.empty() ? s : s + ")";
}

int print_guesses(const std::vector<std::string>& files) {
    int status = 0;
    for (const std::string& file : files) {
        const int fd = file == "-" ? STDIN_FILENO : ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            std::fprintf(stderr, "mzk-iconv: cannot open %s: %s\n", file.c_str(), std::strerror(errno));
            status = 1;
            continue;
        }
        Guesser g;
        unsigned char block[kBlock];
        ssize_t n;
        while ((n = read_some(fd, block, sizeof block)) > 0) g.feed(block, static_cast<std::size_t>(n));
        // Saved at once, since close can change errno.
        const int err = errno;
        if (fd != STDIN_FILENO) ::close(fd);
        if (n < 0) {
            std::fprintf(stderr, "mzk-iconv: read error on %s: %s\n",
                         file == "-" ? "standard input" : file.c_str(), std::strerror(err));
            status = 1;
            continue;
        }
        const Guess guess = g.guess();
        if (!guess.named) status = 1;
        std::printf("%s: %s\n", file.c_str(), describe_guess(guess).c_str());
    }
    // Output is buffered, so a full disk may show only here.
    if (std::fflush(stdout) != 0) {
        std::fprintf(stderr, "mzk-iconv: write error on standard output: %s\n", std::strerror(errno));
        return 1;
    }
    return status;
}

}  // namespace mzk
