// Side-by-side comparison of the module with its peers on the prepared corpora.
//
// usage: mzk_compare [--reps N] [--python PYTHON] [CORPUS...]
//
// For every repetition, every corpus and every converter in turn (interleaved, so that the
// load of a shared machine falls on all of them alike) it times one conversion of the whole
// corpus held in memory, and prints medians: the module's _icv_iconv, the C library's
// iconv(3) from EUC-JISX0213 to UCS-2BE, Python's codec (decode, then encode UTF-16-BE, in a
// subprocess that times itself) and memcpy of the module's output size as the bandwidth
// reference. All figures are megabytes (10^6) of input per second.
#include <errno.h>
#include <iconv.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "mzk_host.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<unsigned char> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        std::fprintf(stderr, "cannot read %s (run bench/prepare_corpora.py)\n", path.c_str());
        std::exit(2);
    }
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), {});
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Corpus {
    std::string name, path;
    std::vector<unsigned char> in;
    std::vector<unsigned char> out;  // room for any converter's output
    size_t module_out = 0, libc_out = 0, python_out = 0;
    size_t libc_stops_at = SIZE_MAX;  // where the C library found a character it cannot write
    std::vector<double> t_module, t_libc, t_python, t_memcpy;
};

// The module as the command drives it: loaded by the host layer, one open conversion per run.
double run_module(const mzk::Module& m, Corpus& c) {
    const auto t0 = Clock::now();
    mzk::Conversion conv(m);
    const unsigned char* ip = c.in.data();
    size_t il = c.in.size();
    unsigned char* op = c.out.data();
    size_t ol = c.out.size();
    const mzk::Status s = conv.convert(ip, il, op, ol);
    const auto t1 = Clock::now();
    if (!s.ok() || il != 0) {
        std::fprintf(stderr, "%s: the module failed at byte %zu (errno %d)\n", c.name.c_str(),
                     static_cast<size_t>(ip - c.in.data()), s.error);
        std::exit(1);
    }
    c.module_out = static_cast<size_t>(op - c.out.data());
    return std::chrono::duration<double>(t1 - t0).count();
}

// The C library's converter. It cannot write characters above U+FFFF as UCS-2 and stops
// at the first of them; a corpus that holds any is not timed for it (stepping over each
// such character and calling again costs that converter more than the whole rest).
double run_libc(iconv_t cd, Corpus& c) {
    const auto t0 = Clock::now();
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* ip = reinterpret_cast<char*>(c.in.data());
    size_t il = c.in.size();
    char* op = reinterpret_cast<char*>(c.out.data());
    size_t ol = c.out.size();
    const size_t r = iconv(cd, &ip, &il, &op, &ol);
    const auto t1 = Clock::now();
    if (r == static_cast<size_t>(-1)) {
        const size_t at = static_cast<size_t>(ip - reinterpret_cast<char*>(c.in.data()));
        if (errno != EILSEQ || static_cast<unsigned char>(*ip) < 0x80) {
            std::fprintf(stderr, "%s: the C library's iconv failed at byte %zu (errno %d)\n",
                         c.name.c_str(), at, errno);
            std::exit(1);
        }
        c.libc_stops_at = at;
        return -1;
    }
    c.libc_out = static_cast<size_t>(op - reinterpret_cast<char*>(c.out.data()));
    return std::chrono::duration<double>(t1 - t0).count();
}

double run_memcpy(Corpus& c, std::vector<unsigned char>& dst) {
    const auto t0 = Clock::now();
    std::memcpy(dst.data(), c.out.data(), c.module_out);
    const auto t1 = Clock::now();
    asm volatile("" : : "r"(dst.data()) : "memory");
    return std::chrono::duration<double>(t1 - t0).count();
}

// Python's codec in a child that times itself.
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
    double run(Corpus& c) {
        std::fprintf(to, "%s\n", c.path.c_str());
        std::fflush(to);
        double seconds = 0;
        size_t out = 0;
        if (std::fscanf(from, "%lf %zu", &seconds, &out) != 2) {
            std::fprintf(stderr, "%s: Python's codec failed\n", c.name.c_str());
            std::exit(1);
        }
        c.python_out = out;
        return seconds;
    }
};

}  // namespace

int main(int argc, char** argv) {
    int reps = 15;
    std::string python = "python3";
    std::string module_path = MZK_MODULE_PATH;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--reps" && i + 1 < argc)
            reps = std::atoi(argv[++i]);
        else if (a == "--python" && i + 1 < argc)
            python = argv[++i];
        else if (a == "--module" && i + 1 < argc)
            module_path = argv[++i];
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
        c.out.assign(c.in.size() * 2 + 16, 0xAA);  // every output unit comes from >= 1 byte
        largest = std::max(largest, c.out.size());
        corpora.push_back(std::move(c));
    }
    std::vector<unsigned char> copy(largest, 0x55);

    const mzk::Module module = mzk::Module::load(module_path);
    iconv_t libc = iconv_open("UCS-2BE", "EUC-JISX0213");
    if (libc == reinterpret_cast<iconv_t>(-1)) {
        std::perror("iconv_open EUC-JISX0213 to UCS-2BE");
        return 2;
    }
    PythonPeer py(python, MZK_PYTHON_PEER);

    // One untimed round warms caches and pages; then the timed rounds.
    for (int rep = -1; rep < reps; ++rep) {
        for (Corpus& c : corpora) {
            const double tm = run_module(module, c);
            const double tl = c.libc_stops_at == SIZE_MAX ? run_libc(libc, c) : -1;
            const double tp = py.run(c);
            run_module(module, c);  // memcpy copies what the module wrote
            const double tc = run_memcpy(c, copy);
            if (rep < 0) continue;
            c.t_module.push_back(tm);
            if (tl >= 0) c.t_libc.push_back(tl);
            c.t_python.push_back(tp);
            c.t_memcpy.push_back(tc);
        }
    }
    iconv_close(libc);

    std::printf("Input MB/s, medians of %d interleaved runs\n\n", reps);
    std::printf("| corpus   |   MB | module | iconv(3) | Python | memcpy | module/iconv(3) "
                "| module/Python | module/memcpy |\n");
    std::printf("|----------|-----:|-------:|---------:|-------:|-------:|----------------:"
                "|--------------:|--------------:|\n");
    for (Corpus& c : corpora) {
        const double mb = c.in.size() / 1e6;
        const double m = mb / median(c.t_module), p = mb / median(c.t_python),
                     k = mb / median(c.t_memcpy);
        if (c.t_libc.empty()) {
            std::printf("| %-8s | %4.1f | %6.0f | %8s | %6.0f | %6.0f | %15s | %12.1fx | %13.2f |\n",
                        c.name.c_str(), mb, m, "-", p, k, "-", m / p, m / k);
            continue;
        }
        const double l = mb / median(c.t_libc);
        std::printf("| %-8s | %4.1f | %6.0f | %8.0f | %6.0f | %6.0f | %14.2fx | %12.1fx | %13.2f |\n",
                    c.name.c_str(), mb, m, l, p, k, m / l, m / p, m / k);
    }
    std::printf("\n");
    for (Corpus& c : corpora) {
        std::printf("%s: output bytes module %zu", c.name.c_str(), c.module_out);
        if (c.libc_stops_at == SIZE_MAX)
            std::printf(", iconv(3) %zu", c.libc_out);
        else
            std::printf(", iconv(3) not timed (no UCS-2 for the character at byte %zu)",
                        c.libc_stops_at);
        std::printf(", Python UTF-16 %zu\n", c.python_out);
    }
    return 0;
}
