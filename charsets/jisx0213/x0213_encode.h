// Unicode to JIS X 0213: the lookups that an encoder of the family makes in the tables.
#ifndef MZK_X0213_ENCODE_H
#define MZK_X0213_ENCODE_H

#include "x0213_tables.h"

namespace mzk {
namespace jisx0213 {

// The code entry of a Unicode value, or MZK_NO_CODE.
inline uint16_t code_of(uint32_t cp) {
    if (cp <= 0xFFFF) return _mzk_x0213_from_bmp[cp];
    const nonbmp_code* lo = _mzk_x0213_from_nonbmp;
    const nonbmp_code* hi = lo + sizeof _mzk_x0213_from_nonbmp / sizeof *lo;
    while (lo < hi) {
        const nonbmp_code* mid = lo + (hi - lo) / 2;
        if (mid->code_point < cp)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo != _mzk_x0213_from_nonbmp + sizeof _mzk_x0213_from_nonbmp / sizeof *lo &&
                   lo->code_point == cp
               ? lo->code
               : MZK_NO_CODE;
}

// The first pair record whose first value is not below cp.
inline const compose_code* pair_from(uint32_t cp) {
    const compose_code* lo = _mzk_x0213_from_pair;
    const compose_code* hi = lo + sizeof _mzk_x0213_from_pair / sizeof *lo;
    while (lo < hi) {
        const compose_code* mid = lo + (hi - lo) / 2;
        if (mid->first < cp)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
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
    const compose_code* const end =
        _mzk_x0213_from_pair + sizeof _mzk_x0213_from_pair / sizeof *_mzk_x0213_from_pair;
    for (const compose_code* p = pair_from(base); p != end && p->first == base; ++p)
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

}  // namespace jisx0213
}  // namespace mzk

#endif
