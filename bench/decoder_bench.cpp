// Micro-benchmarks of the decoder, one input kind at a time, for profiling.
// The inputs are built from the mapping file: about 1 MB of one code set each.
#include <benchmark/benchmark.h>

#include <errno.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "mzk_host.h"

namespace {

using Bytes = std::vector<unsigned char>;

const mzk::Module& module() {
    // MZK_BENCH_MODULE names another build of the module, to compare two of them.
    static const mzk::Module m = mzk::Module::load(
        getenv("MZK_BENCH_MODULE") ? getenv("MZK_BENCH_MODULE") : MZK_MODULE_PATH);
    return m;
}

struct Codes {
    std::vector<Bytes> plane1, pairs, plane1_nonbmp, plane2, plane2_nonbmp;
};

const Codes& codes() {
    static const Codes c = [] {
        Codes c;
        std::ifstream f(MZK_MAPPING);
        std::string line;
        while (std::getline(f, line)) {
            if (line.empty() || line[0] == '#') continue;
            std::istringstream ls(line);
            std::string code_s, value_s;
            ls >> code_s >> value_s;
            const unsigned long code = std::stoul(code_s, nullptr, 16);
            const unsigned long value = std::stoul(value_s.substr(2), nullptr, 16);
            const bool pair = value_s.find('+', 2) != std::string::npos;
            Bytes b;
            if (code > 0xFFFF) b.push_back(0x8F);
            b.push_back(static_cast<unsigned char>(code >> 8));
            b.push_back(static_cast<unsigned char>(code));
            if (code > 0xFFFF)
                (value > 0xFFFF ? c.plane2_nonbmp : c.plane2).push_back(b);
            else if (pair)
                c.pairs.push_back(b);
            else
                (value > 0xFFFF ? c.plane1_nonbmp : c.plane1).push_back(b);
        }
        return c;
    }();
    return c;
}

Bytes fill(const std::vector<Bytes>& pool, size_t size = 1 << 20) {
    std::mt19937 rnd(2004);
    Bytes out;
    while (out.size() < size) {
        const Bytes& b = pool[rnd() % pool.size()];
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

std::vector<Bytes> singles(int lo, int hi, int lead = -1) {
    std::vector<Bytes> v;
    for (int b = lo; b <= hi; ++b) {
        if (lead >= 0)
            v.push_back({static_cast<unsigned char>(lead), static_cast<unsigned char>(b)});
        else
            v.push_back({static_cast<unsigned char>(b)});
    }
    return v;
}

// Converts the whole input per iteration, with out_chunk bytes of output room a call
// (0: all the room at once), as a host with a fixed output buffer does.
void convert(benchmark::State& state, const Bytes& in, uint32_t behavior, size_t out_chunk) {
    Bytes out(in.size() * 12 + 64);
    for (auto _ : state) {
        mzk::Conversion conv(module(), behavior);
        const unsigned char* ip = in.data();
        size_t il = in.size();
        while (il != 0) {
            unsigned char* op = out.data();
            size_t ol = out_chunk ? out_chunk : out.size();
            const mzk::Status s = conv.convert(ip, il, op, ol);
            if (!s.ok() && s.error != E2BIG) {
                state.SkipWithError("conversion failed");
                break;
            }
            benchmark::DoNotOptimize(op);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

#define MZK_KIND(name, expr)                                 \
    void name(benchmark::State& state) {                     \
        static const Bytes in = (expr);                      \
        convert(state, in, 0, static_cast<size_t>(state.range(0))); \
    }                                                        \
    BENCHMARK(name)->Arg(0)->Arg(4096)

MZK_KIND(ascii, fill(singles(0x20, 0x7E)));
MZK_KIND(c1_control, fill(singles(0x90, 0x9F)));
MZK_KIND(kana_cs2, fill(singles(0xA1, 0xDF, 0x8E)));
MZK_KIND(plane1, fill(codes().plane1));
MZK_KIND(plane1_pairs, fill(codes().pairs));
MZK_KIND(plane1_nonbmp, fill(codes().plane1_nonbmp));
MZK_KIND(plane2, fill(codes().plane2));
MZK_KIND(plane2_nonbmp, fill(codes().plane2_nonbmp));

// Dictionary-like text: short ASCII runs between short plane-1 runs.
Bytes dictionary_like() {
    std::mt19937 rnd(7);
    const std::vector<Bytes>& p1 = codes().plane1;
    Bytes out;
    while (out.size() < (1u << 20)) {
        for (unsigned i = rnd() % 6 + 1; i; --i) out.push_back(' ' + rnd() % 94);
        for (unsigned i = rnd() % 5 + 1; i; --i) {
            const Bytes& b = p1[rnd() % p1.size()];
            out.insert(out.end(), b.begin(), b.end());
        }
    }
    return out;
}
MZK_KIND(dictionary_mix, dictionary_like());

// The non-identical policy at work: every character above U+FFFF becomes hex text.
void plane1_nonbmp_hex(benchmark::State& state) {
    static const Bytes in = fill(codes().plane1_nonbmp);
    convert(state, in, BHV_NONID_HEX, 0);
}
BENCHMARK(plane1_nonbmp_hex);

}  // namespace

// The prepared corpora too, when they are there (bench/prepare_corpora.py).
int main(int argc, char** argv) {
    static std::vector<Bytes> corpora;
    corpora.reserve(5);
    for (const char* name : {"edict", "enamdict", "kana", "ascii", "mixed"}) {
        std::ifstream f(std::string(MZK_CORPORA_DIR) + "/" + name + ".euc", std::ios::binary);
        if (!f) continue;
        corpora.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        const Bytes* in = &corpora.back();
        benchmark::RegisterBenchmark((std::string("corpus_") + name).c_str(),
                                     [in](benchmark::State& st) { convert(st, *in, 0, 0); });
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
