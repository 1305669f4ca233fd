// The lookups that the encoders of the family make in the JIS X 0213 tables beyond a
// direct index: Unicode to code.
#ifndef MZK_X0213_ENCODE_H
#define MZK_X0213_ENCODE_H

#include <stddef.h>

#include <algorithm>
#include <iterator>

#include "x0213_tables.h"

namespace mzk {
namespace jisx0213 {

// The first record of a sorted table whose field is not below v (the end if none).
template <typename Record, size_t N, typename Field>
inline const Record* first_not_below(const Record (&table)[N], Field Record::*field, uint32_t v) {
    return std::lower_bound(table, table + N, v,
                            [field](const Record& r, uint32_t x) { return r.*field < x; });
}

// The code entry of a Unicode value, or MZK_NO_CODE.
inline uint16_t code_of(uint32_t cp) {
    if (cp <= 0xFFFF) return _mzk_x0213_from_bmp[cp];
    // The last record not above cp, by halves without a branch on the values: each step
    // a conditional move, where a branch would go wrong at every other step.
    const nonbmp_code* r = _mzk_x0213_from_nonbmp;
    for (size_t n = std::size(_mzk_x0213_from_nonbmp); n > 1;) {
        const size_t half = n / 2;
        r = r[half].code_point <= cp ? r + half : r;
        n -= half;
    }
    return r->code_point == cp ? r->code : uint16_t{MZK_NO_CODE};
}

// The first pair record whose first value is not below cp.
inline const compose_code* pair_from(uint32_t cp) {
    return first_not_below(_mzk_x0213_from_pair, &compose_code::first, cp);
}

// Whether a code entry is that of a value that begins a pair, and the value's own code.
inline bool begins_pair(uint16_t e) { return (e >> 8) - 1u < 0x7Fu && (e & 0x80) != 0; }
inline uint16_t own_code(uint16_t e) { return static_cast<uint16_t>(e | MZK_BASE_FLAG); }

// A code entry of two bytes of plane 1 or of code set 2.
inline bool two_byte_code(uint16_t e) { return (e & 0x8080) == 0x8080 && e != MZK_NO_CODE; }

// Whether cp is the second character of some pair: the semi-voiced mark, the combining
// grave and acute, the tone bars.
inline bool is_mark(uint32_t cp) {
    return cp == 0x309A || cp == 0x0300 || cp == 0x0301 || cp == 0x02E5 || cp == 0x02E9;
}

// The code of the pair base + mark, or MZK_NO_CODE.
inline uint16_t pair_code(uint32_t base, uint32_t mark) {
    for (const compose_code* p = pair_from(base); p != std::end(_mzk_x0213_from_pair) &&
                                                  p->first == base; ++p)
        if (p->second == mark) return p->code;
    return MZK_NO_CODE;
}

// The EUC-JIS-2004 bytes of a code entry: 1 to 3 of them stored at b.
inline unsigned euc_bytes(uint16_t entry, unsigned char* b) {
    const unsigned hi = entry >> 8, lo = entry & 0xFF;
    if (hi == 0) {
        b[0] = static_cast<unsigned char>(lo);
        return 1;
    }
    if (hi == 0x8E || lo >= 0x80) {
        b[0] = static_cast<unsigned char>(hi);
        b[1] = static_cast<unsigned char>(lo);
        return 2;
    }
    b[0] = 0x8F;
    b[1] = static_cast<unsigned char>(hi);
    b[2] = static_cast<unsigned char>(lo | 0x80);
    return 3;
}

// The short codes of EUC-JIS-2004 (x0213_tables.h), as the tight loops and block kernels of
// encode_runs.h and encode_blocks.h read them: plane 1 and code set 2, two bytes each. The
// ISO-2022-JP-2004 blocks read them too, plane 1 being the same codes with bit 7 cleared.
struct EucShortCodes {
    static constexpr const unsigned char (*kShort)[2] = _mzk_x0213_euc2_from_bmp;
    static constexpr bool kSingles = false;
    // The codes of U+3041 and U+30A1, which begin rows 4 and 5 (hiragana, katakana).
    static constexpr unsigned char kHiragana[2] = {0xA4, 0xA1}, kKatakana[2] = {0xA5, 0xA1};
};

}  // namespace jisx0213
}  // namespace mzk

#endif
