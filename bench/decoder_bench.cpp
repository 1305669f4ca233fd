// Micro-benchmarks of the decoder, one input kind at a time and every member, for profiling.
// The inputs are built from the mapping file: about 1 MB of one code set each; the
// prepared corpora come too when they are there. Names are OUTPUT/kind[/room]:
//
//     mzk_decoder_bench --benchmark_filter='UTF-8/'     one member
//     mzk_decoder_bench --benchmark_filter='/plane1/'   one kind, every member
//
// MZK_ICONV_KERNEL=portable, sse2, avx2 or avx512 forces the members' kernel (kernels.h),
// to compare them in one build; MZK_BENCH_REFERENCE=1 runs the decoders one character at a
// time instead.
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

// MZK_BENCH_DIR names another build's member directory, to compare two builds.
mzk::Module load_member(const std::string& name) {
    const char* dir = getenv("MZK_BENCH_DIR");
    return mzk::Module::load(std::string(dir ? dir : MZK_MEMBER_DIR) + "/" + name + ".so");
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
void convert(benchmark::State& state, const mzk::Module& module, const Bytes& in,
             uint32_t behavior, size_t out_chunk) {
    Bytes out(in.size() * 12 + 64);
    const char* reference = getenv("MZK_BENCH_REFERENCE");
    for (auto _ : state) {
        mzk::Conversion conv(module, behavior);
        if (reference != nullptr && atoi(reference) != 0)
            conv.context()->aux_state |= ICV_AUX_KERNEL_CHARS << ICV_AUX_KERNEL_SHIFT;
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

// One input kind: how to make it, the behaviour word, and whether it runs also with a
// small output buffer.
struct Kind {
    const char* name;
    Bytes (*make)();
    uint32_t behavior;
    bool chunked;
};

const Kind kKinds[] = {
    {"ascii", [] { return fill(singles(0x20, 0x7E)); }, 0, true},
    {"c1_control", [] { return fill(singles(0x90, 0x9F)); }, 0, true},
    {"kana_cs2", [] { return fill(singles(0xA1, 0xDF, 0x8E)); }, 0, true},
    {"plane1", [] { return fill(codes().plane1); }, 0, true},
    {"plane1_pairs", [] { return fill(codes().pairs); }, 0, true},
    {"plane1_nonbmp", [] { return fill(codes().plane1_nonbmp); }, 0, true},
    {"plane2", [] { return fill(codes().plane2); }, 0, true},
    {"plane2_nonbmp", [] { return fill(codes().plane2_nonbmp); }, 0, true},
    {"dictionary_mix", dictionary_like, 0, true},
    // A policy set: the fast runs that store ahead are off, and in UCS-2 every character
    // above U+FFFF becomes hex text.
    {"plane1_nonbmp_nonid_hex", [] { return fill(codes().plane1_nonbmp); }, BHV_NONID_HEX,
     false},
};

std::vector<std::string> split(const std::string& list) {
    std::vector<std::string> v;
    std::istringstream s(list);
    for (std::string item; std::getline(s, item, ',');)
        if (!item.empty()) v.push_back(item);
    return v;
}

// Inputs are made once, when the first benchmark that reads them runs.
const Bytes& input(size_t k) {
    static std::vector<Bytes> inputs(std::size(kKinds));
    static std::vector<bool> made(std::size(kKinds));
    if (!made[k]) inputs[k] = kKinds[k].make(), made[k] = true;
    return inputs[k];
}

}  // namespace

int main(int argc, char** argv) {
    // The prepared corpora, when they are there (bench/prepare_corpora.py).
    static std::vector<std::pair<std::string, Bytes>> corpora;
    for (const char* name : {"edict", "enamdict", "kana", "ascii", "mixed"}) {
        std::ifstream f(std::string(MZK_CORPORA_DIR) + "/" + name + ".euc", std::ios::binary);
        if (!f) continue;
        corpora.emplace_back(std::string("corpus_") + name,
                             Bytes(std::istreambuf_iterator<char>(f), {}));
    }
    // The inputs are EUC-JIS-2004: every member that reads it.
    const std::string from = "EUC-JIS-2004_TO_";
    const std::vector<std::string> names = split(MZK_MEMBERS);
    static std::vector<mzk::Module> members;
    members.reserve(names.size());
    for (const std::string& name : names) {
        if (name.compare(0, from.size(), from) != 0) continue;
        members.push_back(load_member(name));
        const mzk::Module* mp = &members.back();
        const std::string to = name.substr(from.size());
        for (size_t k = 0; k < std::size(kKinds); ++k) {
            const std::string base = to + "/" + kKinds[k].name;
            for (size_t chunk : {size_t{0}, size_t{4096}}) {
                if (chunk && !kKinds[k].chunked) continue;
                benchmark::RegisterBenchmark(
                    (base + (chunk ? "/4096" : "")).c_str(),
                    [mp, k, chunk](benchmark::State& st) {
                        convert(st, *mp, input(k), kKinds[k].behavior, chunk);
                    });
            }
        }
        for (const auto& c : corpora) {
            const Bytes* in = &c.second;
            benchmark::RegisterBenchmark((to + "/" + c.first).c_str(),
                                         [mp, in](benchmark::State& st) {
                                             convert(st, *mp, *in, 0, 0);
                                         });
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
