#include "output.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "failure.h"

namespace mzk {

namespace {

// The temporary output file, for the signal handler: set and cleared only while the
// asynchronous signals are held, so that the handler never removes a name not ours.
char g_temp_path[PATH_MAX];

// Signals that end the process by default and come from outside; the synchronous ones
// (SIGSEGV, SIGBUS, ...) are caught too but never held.
const int kAsynchronous[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,   SIGUSR1, SIGUSR2,
                             SIGALRM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,
                             SIGPWR,  SIGSTKFLT};
const int kSynchronous[] = {SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS};

sigset_t asynchronous_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kAsynchronous) sigaddset(&set, sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&set, sig);
    return set;
}

// Holds off the asynchronous signals for its lifetime.
class SignalsHeld {
public:
    SignalsHeld() {
        const sigset_t set = asynchronous_signals();
        sigprocmask(SIG_BLOCK, &set, &old_);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t old_;
};

void on_fatal_signal(int sig) {
    if (g_temp_path[0] != '\0') ::unlink(g_temp_path);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

void catch_signal(int sig) {
    struct sigaction old;
    if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) return;
    struct sigaction sa {};
    sa.sa_handler = on_fatal_signal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
}

std::string error_text(int err) { return std::strerror(err); }

// A temporary file in `dir` ("" or ending in '/'), with a short name so that any name the
// folder takes leaves room for it. -1 with errno on failure.
int make_temp(const std::string& dir, std::string& path) {
    const std::string name = dir + ".mzk-iconv.XXXXXX";
    if (name.size() >= sizeof g_temp_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back('\0');
    SignalsHeld held;
    const int fd = ::mkostemp(buf.data(), O_CLOEXEC);
    if (fd >= 0) {
        std::memcpy(g_temp_path, buf.data(), buf.size());
        path = buf.data();
    }
    return fd;
}

void forget_temp(std::string& path) {
    if (path.empty()) return;
    SignalsHeld held;
    ::unlink(path.c_str());
    g_temp_path[0] = '\0';
    path.clear();
}

// The file that `path` leads to once the symbolic links that it names are followed,
// whether that file exists or not: a link is written through, never replaced.
std::string follow_links(std::string path) {
    for (int hops = 0;; ++hops) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        if (hops == 40) throw Failure("cannot write " + path + ": " + error_text(ELOOP));
        std::string link(PATH_MAX, '\0');
        const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= link.size()) return path;
        link.resize(static_cast<std::size_t>(n));
        const std::size_t slash = path.rfind('/');
        path = link[0] == '/' || slash == std::string::npos ? link
                                                            : path.substr(0, slash + 1) + link;
    }
}

// Gives the file at fd the owner, group and permissions of `like`, as far as the command
// may; true when it has them all.
bool take_identity(int fd, const struct stat& like) {
    // The owner first: a change of owner clears the set-user-ID bit.
    if (::fchown(fd, like.st_uid, like.st_gid) != 0) ::fchown(fd, static_cast<uid_t>(-1), like.st_gid);
    ::fchmod(fd, like.st_mode & 07777);
    struct stat now;
    return ::fstat(fd, &now) == 0 && now.st_uid == like.st_uid && now.st_gid == like.st_gid &&
           (now.st_mode & 07777) == (like.st_mode & 07777);
}

void write_all(int fd, const unsigned char* p, std::size_t n, const std::string& name) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            throw Failure("write error on " + name + ": " + error_text(errno));
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

}  // namespace

ClosedStandard open_standard_descriptors() {
    ClosedStandard closed;
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor: this one.
        if (::open("/dev/null", O_RDWR) != fd) std::_Exit(1);
        if (fd == STDIN_FILENO) closed.in = true;
        if (fd == STDOUT_FILENO) closed.out = true;
    }
    return closed;
}

void catch_fatal_signals() {
    for (int sig : kAsynchronous) catch_signal(sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) catch_signal(sig);
    for (int sig : kSynchronous) catch_signal(sig);
}

Output::Output(const std::string& path, bool stdout_closed) {
    if (path.empty() || path == "-") {
        name_ = "standard output";
        if (stdout_closed) throw Failure("cannot write standard output: " + error_text(EBADF));
        fd_ = STDOUT_FILENO;
        return;
    }
    name_ = path;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        // A device or a pipe is written as it is; renaming over it would replace it.
        fd_ = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd_ < 0) throw Failure("cannot open " + path + ": " + error_text(errno));
        return;
    }
    target_ = follow_links(path);
    const std::size_t slash = target_.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
    // A file that the user cannot write is refused before anything is converted, as
    // iconv refuses it.
    target_fd_ = ::open(target_.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (target_fd_ < 0 && errno != ENOENT) {
        throw Failure("cannot write " + path + ": " + error_text(errno));
    }
    if (target_fd_ >= 0 && ::fstat(target_fd_, &target_st_) != 0) {
        throw Failure("cannot write " + path + ": " + error_text(errno));
    }
    const bool exists = target_fd_ >= 0;
    fd_ = make_temp(dir, temp_);
    if (fd_ < 0) {
        const int err = errno;
        const std::string shown = dir.empty() ? "." : dir;
        if (!exists) {
            throw Failure("cannot write " + path + ": cannot create a file in " + shown + ": " +
                          error_text(err));
        }
        // The folder takes no new file: the output waits elsewhere until it is copied in.
        const char* tmp = std::getenv("TMPDIR");
        std::string elsewhere = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
        if (elsewhere.back() != '/') elsewhere += '/';
        fd_ = make_temp(elsewhere, temp_);
        if (fd_ < 0) {
            throw Failure("cannot write " + path + ": cannot create a temporary file in " +
                          shown + " (" + error_text(err) + ") nor in " + elsewhere + " (" +
                          error_text(errno) + ")");
        }
        in_place_ = true;
    } else if (!exists) {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd_, 0666 & ~mask);
    } else {
        // Other names of the file see the new text only if it goes into the file itself;
        // so does an owner that a new file cannot be given.
        in_place_ = target_st_.st_nlink > 1 || !take_identity(fd_, target_st_);
    }
}

Output::~Output() { discard(); }

void Output::write(const unsigned char* p, std::size_t n) { write_all(fd_, p, n, name_); }

void Output::commit() {
    SignalsHeld held;  // the file is either as it was or wholly new
    if (temp_.empty()) {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0 && errno != EINTR) {
            throw Failure("write error on " + name_ + ": " + error_text(errno));
        }
        return;
    }
    if (!in_place_) {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0 && errno != EINTR) {
            throw Failure("write error on " + name_ + ": " + error_text(errno));
        }
        if (::rename(temp_.c_str(), target_.c_str()) == 0) {
            g_temp_path[0] = '\0';
            temp_.clear();
            return;
        }
        const int err = errno;
        if (target_fd_ < 0) throw Failure("cannot write " + name_ + ": " + error_text(err));
        // The file stays where it is (a mount point, say): its content is replaced.
        fd_ = ::open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) throw Failure("cannot write " + name_ + ": " + error_text(err));
    }
    copy_into_target();
    forget_temp(temp_);
}

// Replaces the content of the existing file with the temporary file's. What can be
// checked before the first byte is overwritten is: the room for it.
void Output::copy_into_target() {
    struct stat st;
    if (::fstat(fd_, &st) != 0) throw Failure("cannot write " + name_ + ": " + error_text(errno));
    const off_t size = st.st_size;
    if (size > 0 && ::fallocate(target_fd_, FALLOC_FL_KEEP_SIZE, 0, size) != 0 &&
        (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) {
        throw Failure("cannot write " + name_ + ": " + error_text(errno));
    }
    std::vector<unsigned char> buf(1 << 16);
    for (off_t at = 0; at < size;) {
        const ssize_t n = ::pread(fd_, buf.data(), buf.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw Failure("read error on the temporary file " + temp_ + ": " + error_text(n < 0 ? errno : EIO));
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::pwrite(target_fd_, buf.data() + done, static_cast<std::size_t>(n - done), at + done);
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                damaged_ = true;
                throw Failure("write error on " + name_ + ": " + error_text(errno) +
                              "; it holds part of the new text");
            }
            done += w;
        }
        at += n;
    }
    if (::ftruncate(target_fd_, size) != 0 || ::close(target_fd_) != 0) {
        target_fd_ = -1;
        damaged_ = true;
        throw Failure("write error on " + name_ + ": " + error_text(errno));
    }
    target_fd_ = -1;
    ::close(fd_);
    fd_ = -1;
}

std::string Output::discard() {
    if (fd_ >= 0 && fd_ != STDOUT_FILENO) ::close(fd_);
    fd_ = -1;
    if (target_fd_ >= 0) ::close(target_fd_);
    const bool existed = target_fd_ >= 0 || target_st_.st_nlink > 0;
    target_fd_ = -1;
    if (temp_.empty()) return "";
    forget_temp(temp_);
    if (damaged_) return "";
    return name_ + (existed ? " is left as it was" : " was not created");
}

}  // namespace mzk
