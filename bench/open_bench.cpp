// What a program pays that converts string by string through iconv(3): open a descriptor,
// convert 16 bytes, close it, in a loop; through each converter of the converter directory
// (MZK-EUC-JIS-2004, MZK-ISO-2022-JP-2004) and through the C library's own for the same
// charset (EUC-JISX0213, ISO-2022-JP-3), in turn, out of the charset (to CHARSET) and into
// it (from UTF-8).
//
//     mzk_open_bench [--cycles N] [--reps N] [--to CHARSET] [--gconv-dir DIR]
//
// Prints the median microseconds per cycle of each and their ratio, for each direction.
#include <errno.h>
#include <iconv.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// 16 bytes that both converters decode alike: kana, kanji, half-width kana, ASCII.
const char kText[] = "\xA4\xAB\xA4\xCA\xB4\xC1\xBB\xFA\x8E\xB6 iconv";
static_assert(sizeof kText - 1 == 16, "16 bytes of input");

// The same characters but the half-width kana in ISO-2022-JP-2004, 16 bytes.
const char kIsoText[] = "\x1B$B$+$J4A;z\x1B(Bab";
static_assert(sizeof kIsoText - 1 == 16, "16 bytes of input");

// 16 bytes of UTF-8 that both encode alike: kana, kanji, ASCII (the same characters,
// less the half-width kana, in the command's default target).
const char kUtf8Text[] = "\xE3\x81\x8B\xE3\x81\xAA\xE6\xBC\xA2\xE5\xAD\x97 abc";
static_assert(sizeof kUtf8Text - 1 == 16, "16 bytes of input");

// One cycle: false when the descriptor cannot be opened or the text does not convert.
bool cycle(const char* to, const char* from, const char* text) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    char in[32];
    const size_t len = strlen(text);
    memcpy(in, text, len);
    char out[128];
    char* ip = in;
    size_t il = len;
    char* op = out;
    size_t ol = sizeof out;
    const size_t r = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    return r != static_cast<size_t>(-1) && il == 0;
}

// Microseconds per cycle over `cycles` cycles.
double per_cycle(const char* to, const char* from, const char* text, long cycles) {
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < cycles; ++i) {
        if (!cycle(to, from, text)) {
            std::fprintf(stderr, "mzk_open_bench: %s to %s fails: %s\n", from, to,
                         strerror(errno));
            exit(1);
        }
    }
    const std::chrono::duration<double, std::micro> t = std::chrono::steady_clock::now() - start;
    return t.count() / static_cast<double>(cycles);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    long cycles = 20000;
    int reps = 9;
    std::string to = "UTF-8";
    std::string dir = MZK_GCONV_DIR;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        if (opt == "--cycles") {
            cycles = atol(argv[i + 1]);
        } else if (opt == "--reps") {
            reps = atoi(argv[i + 1]);
        } else if (opt == "--to") {
            to = argv[i + 1];
        } else if (opt == "--gconv-dir") {
            dir = argv[i + 1];
        } else {
            std::fprintf(stderr,
                         "usage: %s [--cycles N] [--reps N] [--to CHARSET] [--gconv-dir DIR]\n",
                         argv[0]);
            return 2;
        }
    }
    if (cycles < 1 || reps < 1) return 2;
    // The C library reads GCONV_PATH once, at the first open; the directory only adds to
    // its own converters.
    setenv("GCONV_PATH", dir.c_str(), 1);

    struct Converter {
        const char* ours;
        const char* peer;
        const char* text;  // what both decode alike
    };
    const Converter converters[] = {{"MZK-EUC-JIS-2004", "EUC-JISX0213", kText},
                                    {"MZK-ISO-2022-JP-2004", "ISO-2022-JP-3", kIsoText}};
    std::printf("iconv_open + iconv of 16 bytes + iconv_close, medians of %d runs of %ld:\n",
                reps, cycles);
    std::printf("| converter | direction | ours | the C library's | ratio |\n"
                "|---|---|---:|---:|---:|\n");
    for (const Converter& c : converters) {
        for (const bool into : {false, true}) {
            // Into the charset the text is UTF-8, out of it the other end is `to`.
            const char* other = into ? "UTF-8" : to.c_str();
            const char* text = into ? kUtf8Text : c.text;
            auto run = [&](const char* charset, long n) {
                return into ? per_cycle(charset, other, text, n)
                            : per_cycle(other, charset, text, n);
            };
            // Warm up both: the first open of each loads its converter and reads the
            // configuration.
            run(c.ours, 100);
            run(c.peer, 100);
            std::vector<double> t_ours, t_peer;
            for (int r = 0; r < reps; ++r) {
                t_ours.push_back(run(c.ours, cycles));
                t_peer.push_back(run(c.peer, cycles));
            }
            const double a = median(t_ours), b = median(t_peer);
            std::printf("| %s against %s | %s (%s %s) | %.2f us | %.2f us | %.2fx |\n", c.ours,
                        c.peer, into ? "into the charset" : "out of the charset",
                        into ? "from" : "to", other, a, b, a / b);
        }
    }
    return 0;
}
