// What a program pays that converts in small pieces through iconv(3): a text of about
// 37 KB (the start of a corpus, cut at a line) converted whole, again and again, with an
// output buffer of a few hundred bytes or a kilobyte that it empties after every call,
// through the family's converter (MZK-EUC-JIS-2004) and the C library's own (EUC-JISX0213)
// in turn.
//
//     mzk_pieces_bench [--reps N] [--bytes N] [--to CHARSET] [--gconv-dir DIR] [CORPUS]
//
// Prints the median MB/s of input of each, per output buffer size, and their ratio.
#include <errno.h>
#include <iconv.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Seconds to convert `in` whole `times` times with `room` bytes of output a call.
double convert(const char* to, const char* from, const std::string& in, size_t room, int times) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        std::fprintf(stderr, "mzk_pieces_bench: iconv_open %s to %s: %s\n", from, to,
                     strerror(errno));
        exit(1);
    }
    std::vector<char> text(in.begin(), in.end());
    std::vector<char> out(room);
    const auto start = std::chrono::steady_clock::now();
    for (int t = 0; t < times; ++t) {
        char* ip = text.data();
        size_t il = text.size();
        while (il != 0) {
            char* op = out.data();
            size_t ol = room;
            if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1) && errno != E2BIG) {
                std::fprintf(stderr, "mzk_pieces_bench: %s to %s fails at %zu: %s\n", from, to,
                             text.size() - il, strerror(errno));
                exit(1);
            }
        }
        char* op = out.data();
        size_t ol = room;
        iconv(cd, nullptr, nullptr, &op, &ol);
    }
    const std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
    iconv_close(cd);
    return d.count();
}

}  // namespace

int main(int argc, char** argv) {
    int reps = 15;
    size_t bytes = 37000;
    std::string to = "UTF-8";
    std::string dir = MZK_GCONV_DIR;
    std::string corpus = std::string(MZK_CORPORA_DIR) + "/enamdict.euc";
    for (int i = 1; i < argc; ++i) {
        const std::string opt = argv[i];
        if (opt == "--reps" && i + 1 < argc) {
            reps = atoi(argv[++i]);
        } else if (opt == "--bytes" && i + 1 < argc) {
            bytes = strtoul(argv[++i], nullptr, 10);
        } else if (opt == "--to" && i + 1 < argc) {
            to = argv[++i];
        } else if (opt == "--gconv-dir" && i + 1 < argc) {
            dir = argv[++i];
        } else if (opt[0] != '-') {
            corpus = opt;
        } else {
            std::fprintf(stderr,
                         "usage: %s [--reps N] [--bytes N] [--to CHARSET] [--gconv-dir DIR] "
                         "[CORPUS]\n",
                         argv[0]);
            return 2;
        }
    }
    std::ifstream f(corpus, std::ios::binary);
    std::string in((std::istreambuf_iterator<char>(f)), {});
    if (in.empty()) {
        std::fprintf(stderr, "cannot read %s (run bench/prepare_corpora.py)\n", corpus.c_str());
        return 2;
    }
    // Cut after a newline, so that no character is cut.
    if (in.size() > bytes) in.resize(in.rfind('\n', bytes) + 1);
    setenv("GCONV_PATH", dir.c_str(), 1);
    // About 4 MB of input a run for each (the C library's converter takes seconds for it
    // into the smallest buffer).
    const int times = std::max<int>(1, static_cast<int>(4e6 / static_cast<double>(in.size())));
    std::printf("%zu bytes of %s to %s through iconv(3), converted whole %d times a run, "
                "MB/s of input, medians of %d interleaved runs:\n",
                in.size(), corpus.substr(corpus.rfind('/') + 1).c_str(), to.c_str(), times, reps);
    std::printf("| output buffer | MZK-EUC-JIS-2004 | EUC-JISX0213 | ratio |\n"
                "|---:|---:|---:|---:|\n");
    for (size_t room : {256, 1024, 65536}) {
        convert(to.c_str(), "MZK-EUC-JIS-2004", in, room, 1);
        convert(to.c_str(), "EUC-JISX0213", in, room, 1);
        std::vector<double> ours, peer;
        for (int r = 0; r < reps; ++r) {
            ours.push_back(in.size() * times / 1e6 / convert(to.c_str(), "MZK-EUC-JIS-2004", in, room, times));
            peer.push_back(in.size() * times / 1e6 / convert(to.c_str(), "EUC-JISX0213", in, room, times));
        }
        const double a = median(ours), b = median(peer);
        std::printf("| %zu B | %.0f | %.0f | %.2fx |\n", room, a, b, a / b);
    }
    return 0;
}
