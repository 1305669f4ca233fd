#include "convert.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "failure.h"
#include "mzk_host.h"
#include "sinks.h"
#include "stream.h"
#include "text.h"

namespace mzk {

void refuse_output_onto_input(const Options& o) {
    const bool to_stdout = o.output.empty() || o.output == "-";
    struct stat out;
    const int r = to_stdout ? ::fstat(STDOUT_FILENO, &out) : ::stat(o.output.c_str(), &out);
    if (r != 0 || !S_ISREG(out.st_mode)) return;
    for (const std::string& f : o.files) {
        struct stat in;
        const int got = f == "-" ? ::fstat(STDIN_FILENO, &in) : ::stat(f.c_str(), &in);
        if (got == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
            throw Failure((to_stdout ? std::string("standard output") : "output " + o.output) +
                          " is also the input " + describe(f) + "; refusing to write onto it");
        }
    }
}


namespace {

void report(const std::string& file, const Fault& f, const std::string& to) {
    const std::string where = "mzk-iconv: " + describe(file) + ": ";
    const unsigned long long at = f.offset;
    const std::string bytes = hex_bytes(f.bytes);
    switch (f.kind) {
        case Fault::Kind::Illegal:
            std::fprintf(stderr,
                         "%sillegal input at byte offset %llu: %s\n"
                         "mzk-iconv: (--illegal=drop, hex or replace, or -c, goes on past it)\n",
                         where.c_str(), at, bytes.c_str());
            break;
        case Fault::Kind::Incomplete:
            std::fprintf(stderr, "%sincomplete character at the end, byte offset %llu: %s\n",
                         where.c_str(), at, bytes.c_str());
            break;
        case Fault::Kind::Unconvertible:
            std::fprintf(stderr, "%scannot convert to %s the character at byte offset %llu: %s\n",
                         where.c_str(), to.c_str(), at, bytes.c_str());
            break;
        case Fault::Kind::None: break;
    }
}

enum class FileResult { Converted, Fault, Unreadable };

// An input read block by block, the bytes read ahead for its guess first.
class Reader {
public:
    Reader(int fd, const std::vector<unsigned char>* ahead) : fd_(fd), ahead_(ahead) {}
    // At most n bytes into p; 0 at the end, -1 with errno on failure.
    ssize_t read(unsigned char* p, std::size_t n) {
        if (ahead_ && at_ < ahead_->size()) {
            const std::size_t k = std::min(n, ahead_->size() - at_);
            std::memcpy(p, ahead_->data() + at_, k);
            at_ += k;
            return static_cast<ssize_t>(k);
        }
        for (;;) {
            const ssize_t r = ::read(fd_, p, n);
            if (r >= 0 || errno != EINTR) return r;
        }
    }

private:
    int fd_;
    const std::vector<unsigned char>* ahead_;
    std::size_t at_ = 0;
};

// How a run drops what does not convert under //IGNORE without -c: the member fails on
// illegal input until the first, which tells that something is dropped; from there on it
// drops, from the very state in which it stopped, as with -c.
struct IgnoreWatch {
    bool watching = false;  // the member's word lacks its illegal-input bits for now
    uint32_t full = 0;      // the word with them
    bool dropped = false;
};

// Converts one input. A fault has been reported; an input that cannot be read is reported
// here and the run goes on with the next.
FileResult convert_file(const std::string& file, Conversion& conv, uint32_t word,
                        Sink& sink, const Options& o, const std::string& to,
                        const std::optional<std::string>& source_from, bool stdin_closed,
                        IgnoreWatch& watch, const OpenedInput* opened) {
    auto unreadable = [&](const std::string& what, int err) {
        std::fprintf(stderr, "mzk-iconv: %s %s: %s\n", what.c_str(), describe(file).c_str(),
                     std::strerror(err));
        return FileResult::Unreadable;
    };
    int fd = opened ? opened->fd : STDIN_FILENO;
    if (!opened && file == "-" && stdin_closed) return unreadable("read error on", EBADF);
    if (!opened && file != "-") {
        fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return unreadable("cannot open", errno);
    }
    struct Closer {
        int fd;
        ~Closer() {
            if (fd != STDIN_FILENO) ::close(fd);
        }
    } closer{opened ? STDIN_FILENO : fd};
    Reader reader(fd, opened ? opened->ahead : nullptr);
    Streamer streamer(conv, watch.watching ? word & ~BHV_MASK_ILSEQ : word, sink);
    std::unique_ptr<IconvSource> source;
    if (source_from) {
        // -c drops in bulk through the C library's own //IGNORE.
        const iconv_t cd = ::iconv_open(o.drop ? "UTF-8//IGNORE" : "UTF-8", source_from->c_str());
        if (cd == reinterpret_cast<iconv_t>(-1))
            throw Failure("the C library's iconv does not know " + *source_from);
        source = std::make_unique<IconvSource>(cd, o.drop);
    }
    // A block for the C library's iconv to read; a member reads its input where the
    // streamer keeps it, the block read in behind the bytes it kept.
    std::vector<unsigned char> block(source ? o.block_size : 0);
    for (;;) {
        unsigned char* const into = source ? block.data() : streamer.room(o.block_size);
        const ssize_t n = reader.read(into, o.block_size);
        if (n < 0) return unreadable("read error on", errno);
        Fault f;
        if (source) {
            // The member's faults on what the C library wrote cannot be traced to the
            // input's bytes: they name none.
            f = source->push(block.data(), static_cast<std::size_t>(n),
                             [&](const unsigned char* p, std::size_t k) {
                                 Fault g = streamer.push(p, k);
                                 g.bytes.clear();
                                 return g;
                             });
            if (!f && n == 0) f = streamer.finish();
            if (source->dropped()) watch.dropped = true;
        } else {
            f = n == 0 ? streamer.finish() : streamer.pushed(static_cast<std::size_t>(n));
            if (f && f.kind != Fault::Kind::Unconvertible && watch.watching) {
                watch.watching = false;
                watch.dropped = true;
                streamer.set_word(watch.full);
                f = n == 0 ? streamer.finish() : streamer.pushed(0);
            }
        }
        if (f) {
            // What was converted before bad input is whole: the member writes what it
            // holds and returns to its initial shift state.
            if (f.kind != Fault::Kind::Unconvertible) streamer.end();
            report(file, f, to);
            return FileResult::Fault;
        }
        if (n == 0) return FileResult::Converted;
    }
}

// //IGNORE drops as -c does, and exits 1 when it dropped anything, as iconv does.
void note_ignored() {
    std::fprintf(stderr, "mzk-iconv: input that does not convert was left out (//IGNORE); -c "
                         "leaves it out with exit status 0\n");
}

// The one input of o.files through the C library's iconv alone, from o.from to o.to, as
// iconv(1) converts it.
bool convert_through_library(const Options& o, const OpenedInput& in, Output& out) {
    const std::string& file = o.files.front();
    const std::string to = upper(o.to) + (o.translit ? "//TRANSLIT" : "") + (o.drop ? "//IGNORE" : "");
    const iconv_t cd = ::iconv_open(to.c_str(), upper(o.from).c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw Failure("the C library's iconv does not convert " + upper(o.from) + " to " + upper(o.to));
    IconvSource source(cd, o.drop);
    Reader reader(in.fd, in.ahead);
    std::vector<unsigned char> block(o.block_size);
    for (;;) {
        const ssize_t n = reader.read(block.data(), block.size());
        if (n < 0) {
            std::fprintf(stderr, "mzk-iconv: read error on %s: %s\n", describe(file).c_str(),
                         std::strerror(errno));
            return false;
        }
        const Fault f = source.push(block.data(), static_cast<std::size_t>(n),
                                    [&](const unsigned char* p, std::size_t k) {
                                        out.write(p, k);
                                        return Fault{};
                                    });
        if (f) {
            report(file, f, upper(o.to));
            return false;
        }
        if (n != 0) continue;
        if (o.ignore && !o.c && source.dropped()) {
            note_ignored();
            return false;
        }
        return true;
    }
}

// The note at the end of a run that wrote U+FFFD where the user chose nothing else.
void note_replacements(const std::vector<std::pair<std::string, uint64_t>>& per_file,
                       uint32_t word, const std::string& member_to, bool chained = false) {
    uint64_t total = 0;
    std::string where;
    for (const auto& [file, n] : per_file) {
        if (n == 0) continue;
        total += n;
        where += (where.empty() ? "" : ", ") + describe(file);
    }
    if (total == 0) return;
    // Only UCS-2 lacks the characters beyond U+FFFF; the other members write them.
    const bool ucs2 = member_to.rfind("UCS-2", 0) == 0;
    std::string what = total == 1 ? "character" : "characters";
    std::string see = "see --non-identical";
    if (word & BHV_SUBST_INVALID) {
        what = "illegal, cut off or non-identical " + what;
        see = "see --illegal and --non-identical";
    } else {
        what += " without an identical value";
    }
    if (ucs2) {
        what += " in UCS-2 (undefined codes and those beyond U+FFFF)";
        see += ", or -t UTF-16BE, which keeps those beyond U+FFFF";
    }
    // The second member of a chain writes '?' for what its output has no code for, and
    // only -c changes that; --non-identical still chooses for the input's undefined codes.
    if (chained) {
        what = std::string(word & BHV_SUBST_INVALID ? "illegal, cut off or non-identical " : "") +
               (total == 1 ? "character" : "characters") +
               (word & BHV_SUBST_INVALID ? " for " : " without an identical value in ") +
               member_to;
        see = "see -c" + std::string(word & BHV_SUBST_INVALID ? ", --illegal" : "") +
              " and --non-identical";
    }
    // A member that writes no Unicode writes its own replacement.
    const char* as = member_to.rfind("UTF", 0) == 0 || member_to.rfind("UCS", 0) == 0 ? "U+FFFD" : "'?'";
    std::fprintf(stderr, "mzk-iconv: %s: %llu %s %s written as %s; %s\n", where.c_str(),
                 static_cast<unsigned long long>(total), what.c_str(),
                 total == 1 ? "was" : "were", as, see.c_str());
}


}  // namespace

// Converts the files along the route into `out`; false when the run failed, which has
// been reported.
bool convert_all(const Options& o, const Route& route, iconv_t onward, uint32_t word,
                 Output& out, bool stdin_closed, const OpenedInput* opened) {
    if (route.kind == Route::Kind::Library) return convert_through_library(o, *opened, out);
    const std::optional<ModuleEntry>& second = route.second;
    const std::string& target = route.target;
    // An input that the C library reads first.
    const std::optional<std::string> source_from =
        route.kind == Route::Kind::Source ? std::optional<std::string>(upper(o.from)) : std::nullopt;
    // In a chain the input's options go to the first member, which passes hex texts on as
    // the text they are. The second writes '?' for a character that TO has no code for, or
    // drops it with -c, and restores the hex texts, as a member writing TO from UTF-8 does.
    const uint32_t first_word = second ? word & ~BHV_MASK_UNHEX : word;
    const uint32_t second_word =
        (word & BHV_MASK_UNHEX) | (o.drop ? (BHV_ILSEQ_DROP | BHV_NONID_DROP) : 0u);
    Module module = Module::load(route.member.path);
    std::optional<Module> second_module;
    if (second) second_module.emplace(Module::load(second->path));
    std::unique_ptr<IconvSink> iconv_sink;
    DirectSink direct(out);
    if (onward != reinterpret_cast<iconv_t>(-1)) {
        iconv_sink = std::make_unique<IconvSink>(onward, route.unit, out, o.drop);
    }
    // The second member of a chain spans the whole run: one output, flushed once.
    std::optional<Conversion> second_conv;
    std::optional<Streamer> second_stage;
    std::optional<StreamerSink> chain;
    std::optional<ReplacementCounter> counter;
    if (second_module) {
        second_conv.emplace(*second_module, second_word);
        second_stage.emplace(*second_conv, second_word, direct);
        chain.emplace(*second_stage);
        // Only --count needs the first member's replacements counted.
        if (o.count) counter.emplace(*chain, std::strcmp(route.medium, "UTF-8") == 0);
    }
    Sink& sink = iconv_sink ? static_cast<Sink&>(*iconv_sink)
                      : counter  ? static_cast<Sink&>(*counter)
                      : chain    ? static_cast<Sink&>(*chain)
                                 : direct;

    Conversion conv(module, first_word);
    IgnoreWatch watch;
    watch.watching = o.ignore && !o.c && !source_from;
    watch.full = first_word;
    bool clean = true, unreadable = false;
    std::vector<std::pair<std::string, uint64_t>> per_file, written_as_q;
    for (const std::string& file : o.files) {
        const uint64_t before = conv.count();
        const uint64_t second_before = second_conv ? second_conv->count() : 0;
        const FileResult r = convert_file(file, conv, first_word, sink, o, target,
                                          source_from, stdin_closed, watch, opened);
        per_file.emplace_back(file, conv.count() - before);
        if (second_conv) written_as_q.emplace_back(file, second_conv->count() - second_before);
        // An input that cannot be read is left out, as iconv leaves it; bad input stops.
        if (r == FileResult::Unreadable) unreadable = true;
        if (r == FileResult::Fault) {
            clean = false;
            break;
        }
    }
    if (iconv_sink) iconv_sink->finish();
    // The second member writes what it holds (a pair's base, the return to ASCII), also
    // after bad input, so that what was converted before it is whole; not after a
    // character that it refused, which it would only refuse again.
    if (second_stage && !chain->fault()) {
        const uint64_t second_before = second_conv->count();
        if (second_stage->finish()) {
            std::fprintf(stderr, "mzk-iconv: cannot convert to %s the end of the text\n",
                         target.c_str());
            clean = false;
        }
        if (!written_as_q.empty()) written_as_q.back().second += second_conv->count() - second_before;
    }
    if (o.count) {
        const uint64_t n = conv.count() + (second_conv ? second_conv->count() - counter->replacements() : 0);
        std::fprintf(stderr, "mzk-iconv: non-identical conversions: %llu\n",
                     static_cast<unsigned long long>(n));
    } else if (second) {
        // Every character that the first member replaced reaches the second as U+FFFD,
        // which no member's legacy output has: the second's '?' count covers both.
        if (!o.quiet && !o.drop) note_replacements(written_as_q, word, second->to, true);
    } else if (!o.quiet && !o.nonid_chosen && !(word & BHV_MASK_NONID)) {
        note_replacements(per_file, word, route.member.to);
    }
    // //IGNORE drops as -c does, and exits 1 when it dropped anything, as iconv does.
    if (o.ignore && !o.c) {
        const bool dropped = watch.dropped || (iconv_sink && iconv_sink->dropped()) ||
                             conv.count() > 0 || (second_conv && second_conv->count() > 0);
        if (dropped) {
            note_ignored();
            clean = false;
        }
    }
    return clean && !unreadable;
}

}  // namespace mzk
