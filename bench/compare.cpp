// Side-by-side comparison of every member with its peers on the prepared corpora.
//
// usage: mzk_compare [--reps N] [--python PYTHON] [--dir DIR]... [--from IN,...]
//                    [--to OUT,...] [--offsets B,...] [--kernels K,...] [--all-encoders]
//                    [CORPUS...]
//
// For every repetition, every corpus and every member in turn (interleaved, so that the
// load of a shared machine falls on all of them alike) it times one conversion of the whole
// corpus held in memory, and prints medians: the member's _icv_iconv, the C library's
// iconv(3) between the same two encodings, Python's codec (decode, then encode to the
// member's output, in a subprocess that times itself) and memcpy of the member's output
// size as the bandwidth reference. All figures are megabytes (10^6) of input per second.
//
// --dir names another build's member directory; given more than once, the members of
// every directory run side by side, each row marked with its directory (to compare two
// builds). --from and --to keep only the members with those inputs, those outputs. Of the encoders into
// EUC-JIS-2004 only the one from UTF-8 runs, unless --all-encoders is given: then every
// encoder into EUC-JIS-2004 runs, on the corpus in its own form, written next to it by the
// decoder into that form.
//
// A member has a row for each of its kernels that the processor runs (--kernels keeps
// those named: portable, sse2, avx2, avx512), forced call by call (kernels.h); its peers
// are timed once, on its first row, and shown on every one.
//
// The member runs with its output at several distances from its input's page offset
// (--offsets, bytes): a load that follows a store 4096 bytes apart waits for it (4K
// aliasing), which has moved a corpus's figure by half. The table gives the median over
// those offsets and the range between the slowest and the fastest; each offset's own
// median is listed under it.
#include <errno.h>
#include <iconv.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kernels.h"
#include "mzk_host.h"

namespace {

using Clock = std::chrono::steady_clock;

// The names that the peers know an encoding of the family by; the Unicode forms go by
// their own names (Python has no UCS-2 codec: its UTF-16 writes and reads the same bytes
// wherever UCS-2 can).
struct Peers {
    std::string libc;    // for iconv_open
    std::string python;  // Python's codec
};
Peers peers_of(const std::string& name) {
    if (name == "EUC-JIS-2004") return {"EUC-JISX0213", "euc_jis_2004"};
    if (name == "ISO-2022-JP-2004") return {"ISO-2022-JP-3", "iso2022_jp_2004"};
    if (name == "SHIFT_JIS-2004") return {"SHIFT_JISX0213", "shift_jis_2004"};
    return {name, name == "UCS-2BE" ? "UTF-16BE" : name};
}

std::vector<unsigned char> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        std::fprintf(stderr, "cannot read %s (run bench/prepare_corpora.py)\n", path.c_str());
        std::exit(2);
    }
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), {});
}

std::vector<std::string> split(const std::string& list, char sep) {
    std::vector<std::string> v;
    std::istringstream s(list);
    for (std::string item; std::getline(s, item, sep);)
        if (!item.empty()) v.push_back(item);
    return v;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

const std::string kIso = "ISO-2022-JP-2004";
// The UTF-8 form that the encoder into ISO-2022-JP-2004 reads: the ISO-2022-JP-2004 form
// read back, so that it holds only what that form holds (no half-width katakana, which
// Python's codec cannot write in it, nor what the encoder dropped).
const std::string kIsoUtf8 = kIso + ".UTF-8";
// The same text in UTF-16BE, for the encoder from UTF-16BE.
const std::string kIsoUtf16 = kIso + ".UTF-16BE";
const std::string kSjis = "SHIFT_JIS-2004";
// The UTF-8 form that the encoders into Shift_JIS-2004 read (kSjis + "." + the form, the
// others the same text in their form): the UTF-8 form less U+FF3C and U+FF5E (1-1-32 and
// 1-2-18), which Python's codec reads as U+005C and U+007E and cannot write.
const std::string kSjisUtf8 = kSjis + ".UTF-8";

// The whole of in through the member, the reset call included.
std::vector<unsigned char> convert_whole(const std::string& dir, const std::string& name,
                                         uint32_t word, const std::vector<unsigned char>& in) {
    mzk::Module m = mzk::Module::load(dir + "/" + name + ".so");
    mzk::Conversion conv(m, word);
    std::vector<unsigned char> out(in.size() * 4 + 16);
    const unsigned char* ip = in.data();
    size_t il = in.size();
    unsigned char* op = out.data();
    size_t ol = out.size();
    if (!conv.convert(ip, il, op, ol).ok() || !conv.flush(op, ol).ok()) {
        std::fprintf(stderr, "%s: failed at byte %zu\n", name.c_str(),
                     static_cast<size_t>(ip - in.data()));
        std::exit(1);
    }
    out.resize(static_cast<size_t>(op - out.data()));
    return out;
}

struct Corpus {
    std::string name, path;
    std::vector<unsigned char> in;
    // The same text in the forms that the encoders read, each in a file for Python.
    std::map<std::string, std::pair<std::string, std::vector<unsigned char>>> forms;
};

// The corpus in the form that a member reads: EUC-JIS-2004 as it is, UTF-8 as the
// family's decoder writes it, less the codes without a character (an encoder and its
// peers would only replace or refuse them); ISO-2022-JP-2004 as the family's encoder writes
// the UTF-8 form, less half-width katakana (written in ESC ( I, which Python's codec does
// not read) and what it has no code for.
// The characters of UTF-8 text u8 one at a time: fn(code point, its bytes).
template <typename Fn>
void each_char(const std::vector<unsigned char>& u8, Fn fn) {
    for (size_t i = 0; i < u8.size();) {
        const unsigned b = u8[i];
        const unsigned n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        uint32_t cp = n == 1 ? b : b & (0x3F >> (n - 1));
        for (unsigned k = 1; k < n && i + k < u8.size(); ++k) cp = (cp << 6) | (u8[i + k] & 0x3F);
        fn(cp, &u8[i], std::min<size_t>(n, u8.size() - i));
        i += n;
    }
}

// UTF-8 text less the characters for which drop is true.
template <typename Drop>
std::vector<unsigned char> without(const std::vector<unsigned char>& u8, Drop drop) {
    std::vector<unsigned char> kept;
    kept.reserve(u8.size());
    each_char(u8, [&](uint32_t cp, const unsigned char* p, size_t n) {
        if (!drop(cp)) kept.insert(kept.end(), p, p + n);
    });
    return kept;
}

// UTF-8 text in UTF-16BE/LE, UCS-2BE (without the values above U+FFFF) or UTF-32LE.
std::vector<unsigned char> in_units(const std::vector<unsigned char>& u8, const std::string& to) {
    std::vector<unsigned char> out;
    out.reserve(u8.size() * 4);
    const bool le = to == "UTF-16LE" || to == "UTF-32LE";
    const unsigned width = to == "UTF-32LE" ? 4 : 2;
    auto unit = [&](uint32_t u) {
        for (unsigned k = 0; k < width; ++k)
            out.push_back(static_cast<unsigned char>(u >> (8 * (le ? k : width - 1 - k))));
    };
    each_char(u8, [&](uint32_t cp, const unsigned char*, size_t) {
        if (cp <= 0xFFFF || width == 4) {
            unit(cp);
        } else if (to != "UCS-2BE") {
            unit(0xD800 + ((cp - 0x10000) >> 10));
            unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        }
    });
    return out;
}

const std::pair<std::string, std::vector<unsigned char>>& input_of(Corpus& c,
                                                                   const std::string& from,
                                                                   const std::string& dir) {
    auto it = c.forms.find(from);
    if (it != c.forms.end()) return it->second;
    std::vector<unsigned char> out;
    if (from == kSjis) {
        // Written by the C library beside the EUC-JIS-2004 form (bench/prepare_corpora.py).
        const std::string path = c.path.substr(0, c.path.rfind('.')) + ".sjis";
        return c.forms[from] = {path, read_file(path)};
    }
    if (from == kSjisUtf8) {
        out = without(input_of(c, "UTF-8", dir).second,
                      [](uint32_t cp) { return cp == 0xFF3C || cp == 0xFF5E; });
    } else if (from.rfind(kSjis + ".", 0) == 0) {
        // The other forms that the encoders into Shift_JIS-2004 read: the same text.
        out = in_units(input_of(c, kSjisUtf8, dir).second, from.substr(kSjis.size() + 1));
    } else if (from == kIsoUtf16) {
        out = in_units(input_of(c, kIsoUtf8, dir).second, "UTF-16BE");
    } else if (from == kIso) {
        // Half-width katakana left out: written in ESC ( I, which Python's codec does not
        // read.
        out = convert_whole(dir, "UTF-8_TO_" + kIso, BHV_NONID_DROP,
                            without(input_of(c, "UTF-8", dir).second,
                                    [](uint32_t cp) { return cp - 0xFF61 <= 0xFF9F - 0xFF61; }));
    } else if (from == kIsoUtf8) {
        // Left out too: what Python's codec cannot write in this form, U+FF5E (1-2-18,
        // which it writes in EUC-JIS-2004 only) and U+309A alone (dropped wherever it
        // stands: a pair becomes its base).
        out = without(convert_whole(dir, kIso + "_TO_UTF-8", 0, input_of(c, kIso, dir).second),
                      [](uint32_t cp) { return cp == 0xFF5E || cp == 0x309A; });
    } else if (from != "UTF-8") {
        // The other Unicode forms hold what the UTF-8 form holds (what every peer encodes),
        // UCS-2 without the values above U+FFFF.
        out = in_units(input_of(c, "UTF-8", dir).second, from);
    } else {
        out = convert_whole(dir, "EUC-JIS-2004_TO_UTF-8", BHV_NONID_DROP, c.in);
        // Left out too: what one of the peers cannot encode, U+2015 (0xA1BD; the C library
        // renders it U+2014, which Python refuses), U+FF5F and U+FF60 (0xA2D6/7; Python
        // renders them U+2985/6, which the C library refuses) and the C1 controls.
        out = without(out, [](uint32_t cp) {
            return cp == 0x2015 || cp == 0xFF5F || cp == 0xFF60 || cp - 0x80 < 0x20;
        });
    }
    const std::string path = c.path + "." + from;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(out.data()),
                                                static_cast<std::streamsize>(out.size()));
    return c.forms[from] = {path, std::move(out)};
}

// What one member gave on one corpus.
struct Result {
    size_t member_out = 0, libc_out = 0, python_out = 0;
    size_t libc_stops_at = SIZE_MAX;  // where the C library failed, and how
    int libc_error = 0;
    std::vector<std::vector<double>> t_member;  // one list per output offset
    std::vector<double> t_libc, t_python, t_memcpy;
};

struct Member {
    std::string name, from, to, label;
    std::string input;  // the form of the corpus it reads (a key of Corpus::forms)
    mzk::Module module;
    iconv_t libc;
    std::string python_from, python_to;
    std::vector<Result> results;  // one per corpus
    uint32_t kernel = 0;          // ICV_AUX_KERNEL_*, forced on every call (0: none)
    size_t peers = SIZE_MAX;      // the row whose peers' times are this one's
};

// The kernels that the member from `from` to `to` has (its framing's kKernels): a
// decoder's four; an encoder's runs, with whole blocks of AVX2 and AVX-512 from the 16- and
// 32-bit forms.
std::vector<mzk::Kernel> kernels_of(const std::string& from, const std::string& to) {
    if (from == "EUC-JIS-2004" || from == "ISO-2022-JP-2004" || from == "SHIFT_JIS-2004")
        return {mzk::kPortable, mzk::kSse2, mzk::kAvx2, mzk::kAvx512};
    // UTF-8 has blocks with AVX-512 alone into EUC-JIS-2004 and Shift_JIS-2004 (with AVX2
    // it takes the SSE2 loop), none into ISO-2022-JP-2004.
    if (from == "UTF-8" && to == "ISO-2022-JP-2004") return {mzk::kPortable, mzk::kSse2};
    if (from == "UTF-8") return {mzk::kPortable, mzk::kSse2, mzk::kAvx512};
    return {mzk::kPortable, mzk::kSse2, mzk::kAvx2, mzk::kAvx512};
}

// The member as the command drives it: loaded by the host layer, one open conversion a run.
// Its output starts in `out` at `offset` bytes past the input's offset in its page.
double run_member(const Member& m, const Corpus& c, const std::vector<unsigned char>& in,
                  Result& r, std::vector<unsigned char>& out, size_t offset) {
    const uintptr_t gap = (reinterpret_cast<uintptr_t>(in.data()) + offset -
                           reinterpret_cast<uintptr_t>(out.data())) % 4096;
    const auto t0 = Clock::now();
    mzk::Conversion conv(m.module);
    conv.context()->aux_state |= m.kernel << ICV_AUX_KERNEL_SHIFT;
    const unsigned char* ip = in.data();
    size_t il = in.size();
    unsigned char* const start = out.data() + gap;
    unsigned char* op = start;
    size_t ol = out.size() - gap;
    mzk::Status s = conv.convert(ip, il, op, ol);
    if (s.ok()) s = conv.flush(op, ol);  // an ISO-2022-JP output ends in ASCII
    const auto t1 = Clock::now();
    if (!s.ok() || il != 0) {
        std::fprintf(stderr, "%s on %s: failed at byte %zu (errno %d)\n", m.name.c_str(),
                     c.name.c_str(), static_cast<size_t>(ip - in.data()), s.error);
        std::exit(1);
    }
    r.member_out = static_cast<size_t>(op - start);
    return std::chrono::duration<double>(t1 - t0).count();
}

// The C library's converter. It cannot write characters above U+FFFF as UCS-2 and stops
// at the first of them (EILSEQ); on the generated corpus its wider outputs run into a
// sequence of pairs where it fills all the room it is given and says E2BIG. A corpus where
// it fails is not timed for it (stepping over each such place and calling again costs that
// converter more than the whole rest); the failure is reported.
double run_libc(const Member& m, const std::vector<unsigned char>& in, Result& r,
                std::vector<unsigned char>& out) {
    const auto t0 = Clock::now();
    iconv(m.libc, nullptr, nullptr, nullptr, nullptr);
    char* ip = reinterpret_cast<char*>(const_cast<unsigned char*>(in.data()));
    size_t il = in.size();
    char* op = reinterpret_cast<char*>(out.data());
    size_t ol = out.size();
    const size_t n = iconv(m.libc, &ip, &il, &op, &ol);
    const auto t1 = Clock::now();
    if (n == static_cast<size_t>(-1)) {
        r.libc_stops_at = static_cast<size_t>(ip - reinterpret_cast<const char*>(in.data()));
        r.libc_error = errno;
        return -1;
    }
    r.libc_out = static_cast<size_t>(op - reinterpret_cast<char*>(out.data()));
    return std::chrono::duration<double>(t1 - t0).count();
}

double run_memcpy(size_t n, const std::vector<unsigned char>& src, std::vector<unsigned char>& dst) {
    const auto t0 = Clock::now();
    std::memcpy(dst.data(), src.data(), n);
    const auto t1 = Clock::now();
    asm volatile("" : : "r"(dst.data()) : "memory");
    return std::chrono::duration<double>(t1 - t0).count();
}

// The member's MB/s at each output offset (the median of its runs there), and the median,
// slowest and fastest of those.
struct Speeds {
    std::vector<double> each;
    double median = 0, min = 0, max = 0;
};
Speeds speeds(double mb, const Result& r) {
    Speeds s;
    for (const std::vector<double>& t : r.t_member) s.each.push_back(mb / median(t));
    s.median = median(s.each);
    s.min = *std::min_element(s.each.begin(), s.each.end());
    s.max = *std::max_element(s.each.begin(), s.each.end());
    return s;
}

// Python's codecs in a child that times itself.
struct PythonPeer {
    pid_t pid = -1;
    FILE* to = nullptr;
    FILE* from = nullptr;

    PythonPeer(const std::string& python, const std::string& script) {
        int down[2], up[2];
        if (pipe(down) != 0 || pipe(up) != 0) std::exit(2);
        pid = fork();
        if (pid == 0) {
            dup2(down[0], 0);
            dup2(up[1], 1);
            close(down[1]);
            close(up[0]);
            execlp(python.c_str(), python.c_str(), script.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(down[0]);
        close(up[1]);
        to = fdopen(down[1], "w");
        from = fdopen(up[0], "r");
    }
    ~PythonPeer() {
        std::fclose(to);
        std::fclose(from);
        waitpid(pid, nullptr, 0);
    }
    double run(const Member& m, const Corpus& c, const std::string& path, Result& r) {
        std::fprintf(to, "%s\t%s\t%s\n", path.c_str(), m.python_from.c_str(),
                     m.python_to.c_str());
        std::fflush(to);
        double seconds = 0;
        size_t out = 0;
        if (std::fscanf(from, "%lf %zu", &seconds, &out) != 2) {
            std::fprintf(stderr, "%s on %s: Python's codec failed\n", m.name.c_str(),
                         c.name.c_str());
            std::exit(1);
        }
        r.python_out = out;
        return seconds;
    }
};

}  // namespace

int main(int argc, char** argv) {
    int reps = 15;
    std::string python = "python3";
    std::vector<std::string> dirs;
    std::vector<std::string> inputs, outputs, kernel_names;
    std::vector<std::string> paths;
    // Output offsets from the input's page offset: the same, a cache line on, a quarter
    // and a half page on, a cache line short of a page.
    std::vector<size_t> offsets = {0, 64, 1024, 2048 + 64, 4096 - 64};
    bool all_encoders = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--reps" && i + 1 < argc)
            reps = std::atoi(argv[++i]);
        else if (a == "--python" && i + 1 < argc)
            python = argv[++i];
        else if (a == "--dir" && i + 1 < argc)
            dirs.push_back(argv[++i]);
        else if (a == "--from" && i + 1 < argc)
            inputs = split(argv[++i], ',');
        else if (a == "--to" && i + 1 < argc)
            outputs = split(argv[++i], ',');
        else if (a == "--kernels" && i + 1 < argc)
            kernel_names = split(argv[++i], ',');
        else if (a == "--offsets" && i + 1 < argc) {
            offsets.clear();
            for (const std::string& o : split(argv[++i], ','))
                offsets.push_back(std::strtoul(o.c_str(), nullptr, 0) % 4096);
            if (offsets.empty()) offsets.push_back(0);
        } else if (a == "--all-encoders")
            all_encoders = true;
        else
            paths.push_back(a);
    }
    if (paths.empty())
        for (const char* n : {"edict", "enamdict", "kana", "ascii", "mixed"})
            paths.push_back(std::string(MZK_CORPORA_DIR) + "/" + n + ".euc");

    std::vector<Corpus> corpora;
    size_t largest = 0;
    for (const std::string& p : paths) {
        Corpus c;
        c.path = p;
        c.name = p.substr(p.find_last_of('/') + 1);
        c.name = c.name.substr(0, c.name.find('.'));
        c.in = read_file(p);
        largest = std::max(largest, c.in.size());
        corpora.push_back(std::move(c));
    }
    // Room for any member's output: at most four bytes for every input byte (a pair of
    // UTF-32 units from two bytes, an ASCII byte as UTF-32), and a page to place it in.
    std::vector<unsigned char> out(largest * 4 + 4096 + 64, 0xAA);
    std::vector<unsigned char> copy(out.size(), 0x55);

    if (dirs.empty()) dirs.push_back(MZK_MEMBER_DIR);
    std::vector<Member> members;
    for (const std::string& dir : dirs) {
        for (const std::string& name : split(MZK_MEMBERS, ',')) {
            const size_t sep = name.find("_TO_");
            const std::string from = name.substr(0, sep), to = name.substr(sep + 4);
            if (!outputs.empty() && std::find(outputs.begin(), outputs.end(), to) == outputs.end())
                continue;
            if (!inputs.empty() && std::find(inputs.begin(), inputs.end(), from) == inputs.end())
                continue;
            // Of the encoders into EUC-JIS-2004, the one from UTF-8 (all with --all-encoders:
            // the others read what the decoders write). Into ISO-2022-JP-2004, those from
            // UTF-8 and UTF-16BE.
            if ((to == "EUC-JIS-2004" || to == kSjis) && from != "UTF-8" && !all_encoders)
                continue;
            if (to == kIso && from != "UTF-8" && from != "UTF-16BE") continue;
            const Peers in = peers_of(from), out_peers = peers_of(to);
            iconv_t cd = iconv_open(out_peers.libc.c_str(), in.libc.c_str());
            if (cd == reinterpret_cast<iconv_t>(-1)) {
                std::fprintf(stderr, "iconv_open %s to %s: %s\n", in.libc.c_str(),
                             out_peers.libc.c_str(), std::strerror(errno));
                return 2;
            }
            const std::string shown = to == "EUC-JIS-2004" ? from + " in"
                                      : to == kIso          ? from + " in ISO"
                                      : from == kIso        ? "ISO>" + to
                                      : to == kSjis         ? from + " in SJIS"
                                      : from == kSjis       ? "SJIS>" + to
                                                            : to;
            const std::string label = dirs.size() > 1 ? shown + " " + dir : shown;
            const std::string input = to == kSjis                    ? kSjis + "." + from
                                      : to != kIso                   ? from
                                      : from == "UTF-8"              ? kIsoUtf8
                                                                     : kIsoUtf16;
            // A row for each kernel of the member that the processor runs (and --kernels
            // names), the first timing the peers for all.
            const size_t first = members.size();
            for (const mzk::Kernel k : kernels_of(from, to)) {
                if (k > mzk::best_kernel_here()) continue;
                if (!kernel_names.empty() &&
                    std::find(kernel_names.begin(), kernel_names.end(), mzk::kernel_name(k)) ==
                        kernel_names.end())
                    continue;
                members.push_back({name, from, to, label, input,
                                   mzk::Module::load(dir + "/" + name + ".so"), cd, in.python,
                                   out_peers.python, std::vector<Result>(corpora.size()), k,
                                   members.size() == first ? SIZE_MAX : first});
            }
            if (kernels_of(from, to).empty())
                members.push_back({name, from, to, label, input,
                                   mzk::Module::load(dir + "/" + name + ".so"), cd, in.python,
                                   out_peers.python, std::vector<Result>(corpora.size())});
        }
    }
    if (members.empty()) {
        std::fprintf(stderr, "no member to compare\n");
        return 2;
    }
    PythonPeer py(python, MZK_PYTHON_PEER);

    // One untimed round warms caches and pages; then the timed rounds.
    for (int rep = -1; rep < reps; ++rep) {
        for (size_t ci = 0; ci < corpora.size(); ++ci) {
            Corpus& c = corpora[ci];
            for (Member& m : members) {
                Result& r = m.results[ci];
                const bool euc = m.from == "EUC-JIS-2004";
                const auto* form = euc ? nullptr : &input_of(c, m.input, dirs[0]);
                const std::vector<unsigned char>& in = euc ? c.in : form->second;
                if (out.size() < in.size() * 4 + 4096 + 64) {  // an ISO-2022-JP form is the longer
                    out.resize(in.size() * 4 + 4096 + 64, 0xAA);
                    copy.resize(out.size(), 0x55);
                }
                // The offsets in turn, from a different one each round.
                r.t_member.resize(offsets.size());
                std::vector<double> tm(offsets.size());
                for (size_t k = 0; k < offsets.size(); ++k) {
                    const size_t o = (k + static_cast<size_t>(rep + 1)) % offsets.size();
                    tm[o] = run_member(m, c, in, r, out, offsets[o]);
                }
                const bool peers = m.peers == SIZE_MAX;
                const double tl =
                    peers && r.libc_stops_at == SIZE_MAX ? run_libc(m, in, r, out) : -1;
                const double tp = peers ? py.run(m, c, euc ? c.path : form->first, r) : -1;
                const double tc = run_memcpy(r.member_out, out, copy);
                if (rep < 0) continue;
                for (size_t o = 0; o < offsets.size(); ++o) r.t_member[o].push_back(tm[o]);
                if (tl >= 0) r.t_libc.push_back(tl);
                if (tp >= 0) r.t_python.push_back(tp);
                r.t_memcpy.push_back(tc);
            }
        }
    }
    for (Member& m : members)
        if (m.peers == SIZE_MAX) iconv_close(m.libc);
    std::string offset_list;
    for (size_t o : offsets) offset_list += (offset_list.empty() ? "" : ", ") + std::to_string(o);

    std::printf("Input MB/s, medians of %d interleaved runs; iconv(3) converts from the "
                "member's input (EUC-JISX0213 for EUC-JIS-2004) to its output, Python decodes "
                "and encodes the same; \"UTF-8 in\" is the encoder into EUC-JIS-2004 on the "
                "UTF-8 form of the corpus; \"ISO>X\" reads the ISO-2022-JP-2004 form of the corpus "
                "(iso2022_jp_2004, ISO-2022-JP-3 for the peers), \"SJIS>X\" the Shift_JIS-2004 "
                "form that the C library wrote (shift_jis_2004, SHIFT_JISX0213), \"UTF-8 in SJIS\" "
                "writes it, \"UTF-8 in ISO\" "
                "(\"UTF-16BE in ISO\") writes it from that form read back as UTF-8 (UTF-16BE); "
                "\"member\" is the median over %zu offsets of its output from its input's page "
                "offset (%s bytes), \"min-max\" the medians at the slowest and the fastest of "
                "them, and the ratios are taken of \"member\"; \"kernel\" is the one that a "
                "member was forced to (its peers timed once for all its rows)\n\n",
                reps, offsets.size(), offset_list.c_str());
    // Every row in turn, with the input MB of the member's own input form and its speeds.
    auto for_each_row = [&](auto&& row) {
        for (const Member& m : members) {
            for (size_t ci = 0; ci < corpora.size(); ++ci) {
                const Corpus& c = corpora[ci];
                const Result& r = m.results[ci];
                const auto f = c.forms.find(m.input);
                const double mb =
                    (f == c.forms.end() ? c.in.size() : f->second.second.size()) / 1e6;
                row(m, c, r, mb, speeds(mb, r));
            }
        }
    };
    auto kernel_of = [](const Member& m) {
        return m.kernel == 0 ? "-" : mzk::kernel_name(static_cast<mzk::Kernel>(m.kernel));
    };
    std::printf("| member output | kernel   | corpus   |    MB | member |     min-max | iconv(3) "
                "| Python | memcpy | member/iconv(3) | member/Python | member/memcpy |\n");
    std::printf("|---------------|----------|----------|------:|-------:|------------:|---------:"
                "|-------:|-------:|----------------:|--------------:|--------------:|\n");
    for_each_row([&](const Member& m, const Corpus& c, const Result& own, double mb,
                     const Speeds& at) {
        const size_t ci = static_cast<size_t>(&c - corpora.data());
        const Result& r = m.peers == SIZE_MAX ? own : members[m.peers].results[ci];
        const double mm = at.median, p = mb / median(r.t_python), k = mb / median(own.t_memcpy);
        char range[32];
        std::snprintf(range, sizeof range, "%.0f-%.0f", at.min, at.max);
        std::printf("| %-13s | %-8s | %-8s | %5.1f | %6.0f | %11s | ", m.label.c_str(),
                    kernel_of(m), c.name.c_str(), mb, mm, range);
        if (r.t_libc.empty()) {
            std::printf("%8s | %6.0f | %6.0f | %15s | %12.1fx | %13.2f |\n", "-", p, k, "-",
                        mm / p, mm / k);
        } else {
            const double l = mb / median(r.t_libc);
            std::printf("%8.0f | %6.0f | %6.0f | %14.2fx | %12.1fx | %13.2f |\n", l, p, k,
                        mm / l, mm / p, mm / k);
        }
    });
    std::printf("\nMember MB/s at each output offset (bytes past the input's page offset), and "
                "the range as a share of the median:\n");
    for_each_row([&](const Member& m, const Corpus& c, const Result&, double, const Speeds& at) {
        std::printf("  %-13s %-8s %-8s", m.label.c_str(), kernel_of(m), c.name.c_str());
        for (size_t o = 0; o < offsets.size(); ++o)
            std::printf(" %4zu: %5.0f", offsets[o], at.each[o]);
        std::printf("  spread %3.0f%%\n", 100 * (at.max - at.min) / at.median);
    });
    std::printf("\nOutput bytes (member, iconv(3), Python):\n");
    for (const Member& m : members) {
        if (m.peers != SIZE_MAX) continue;  // the same bytes whatever the kernel
        for (size_t ci = 0; ci < corpora.size(); ++ci) {
            const Result& r = m.results[ci];
            std::printf("  %-8s %-8s %10zu ", m.label.c_str(), corpora[ci].name.c_str(),
                        r.member_out);
            if (r.libc_stops_at == SIZE_MAX)
                std::printf("%10zu", r.libc_out);
            else
                std::printf("not timed (%s at byte %zu)", std::strerror(r.libc_error),
                            r.libc_stops_at);
            std::printf(" %10zu (%s)\n", r.python_out, m.python_to.c_str());
        }
    }
    return 0;
}
