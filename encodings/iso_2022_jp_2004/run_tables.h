// The ISO-2022-JP-2004 decoder's run tables: the BMP value of each two-byte code of a set
// by its 7-bit bytes, for the runs (decoder.h) and the block kernels (block_kernel.h).
#ifndef MZK_ISO_2022_JP_2004_RUN_TABLES_H
#define MZK_ISO_2022_JP_2004_RUN_TABLES_H

#include <stdint.h>

#include "sets.h"
#include "utf8.h"
#include "x0213_jis_tables.h"

namespace mzk {
namespace iso_2022_jp_2004 {

// The run tables (from the planes by 7-bit code, x0213_jis_tables.h) give the BMP value
// of a code from its two bytes (the first the high one, so that a row lies together), or
// kRunStop. JIS X 0208's is plane 1's less the codes that it does not hold, so that one
// lookup tells both. An output of 16-bit units in the other byte order than the host's
// stores the entries of a table whose bytes are swapped at compile time (the stop as well).
using jisx0213::kRunBase;
using jisx0213::kRunPlane1;
using jisx0213::kRunPlane2;
using jisx0213::kRunSize;
using jisx0213::kRunStop;
using jisx0213::RunTable;

template <bool Swap>
constexpr uint16_t run_entry(uint16_t v) {
    return Swap ? static_cast<uint16_t>(v << 8 | v >> 8) : v;
}
template <Set S, bool Swap>
constexpr RunTable make_run_table() {
    RunTable t = S == kPlane2 ? kRunPlane2 : kRunPlane1;
    for (unsigned i = 0; i < kRunSize; ++i) {
        const unsigned c = (i + kRunBase) >> 8, c2 = (i + kRunBase) & 0xFF;
        if (S == kJisX0208 && t.v[i] != kRunStop && !in_jisx0208(c - 0x20, c2 - 0x20))
            t.v[i] = kRunStop;
        t.v[i] = run_entry<Swap>(t.v[i]);
    }
    return t;
}
// UTF-8: the three bytes of each value from U+0800 on, the first the low one; 0 for the
// rest, which the run's slower path writes.
struct Utf8RunTable {
    uint32_t v[kRunSize];
};
template <Set S>
constexpr Utf8RunTable make_utf8_run_table() {
    const RunTable t = make_run_table<S, false>();
    Utf8RunTable u{};
    for (unsigned i = 0; i < kRunSize; ++i) {
        const uint32_t v = t.v[i];
        if (v != kRunStop && v >= 0x800) u.v[i] = utf8_three_bytes(v);
    }
    return u;
}
template <Set S>
struct Utf8RunTableOf {
    static constexpr Utf8RunTable table = make_utf8_run_table<S>();
};

template <class Out>
constexpr bool swapped_units() {
    if constexpr (Out::kUnit == 2)
        return !Out::kHostOrder;
    else
        return false;
}
template <Set S, bool Swap>
struct RunTableOf {
    static constexpr RunTable table = make_run_table<S, Swap>();
};

// The block kernels' table: the BMP value of every code of JIS X 0208 and then of plane 1,
// by (first - 0x21) * 94 + second - 0x21 (plus kCodes for plane 1), or kRunStop.
constexpr unsigned kCodes = 94 * 94;
struct KernelTable {
    uint16_t v[2 * kCodes];
};
constexpr KernelTable make_kernel_table() {
    KernelTable k{};
    for (unsigned c = 0; c < 94; ++c)
        for (unsigned c2 = 0; c2 < 94; ++c2) {
            const unsigned i = ((c + 0x21) << 8 | (c2 + 0x21)) - kRunBase;
            k.v[c * 94 + c2] = RunTableOf<kJisX0208, false>::table.v[i];
            k.v[kCodes + c * 94 + c2] = RunTableOf<kPlane1, false>::table.v[i];
        }
    return k;
}
inline constexpr KernelTable kKernelTable = make_kernel_table();

}  // namespace iso_2022_jp_2004
}  // namespace mzk

#endif
