// How Shift_JIS-2004 lays out JIS X 0213: a lead byte for two rows of a plane (an odd row
// and the even one after it, but for plane 2's rows 1-15, which pair as 1/8, 3/4, 5/12,
// 13/14 and 15/78), a trail byte for the cell: 0x40-0x7E then 0x80-0x9E in an odd row,
// 0x9F-0xFC in an even one. Plane 1 takes leads 0x81-0x9F and 0xE0-0xEF, plane 2 0xF0-0xFC;
// 0x00-0x7F is one byte, and so is half-width katakana at 0xA1-0xDF.
#ifndef MZK_SHIFT_JIS_2004_LAYOUT_H
#define MZK_SHIFT_JIS_2004_LAYOUT_H

#include <stdint.h>

namespace mzk {
namespace shift_jis_2004 {

inline bool is_lead(unsigned b) { return (b - 0x81u <= 0x9Fu - 0x81u) | (b - 0xE0u <= 0xFCu - 0xE0u); }
inline bool is_trail(unsigned b) { return (b - 0x40u <= 0xFCu - 0x40u) & (b != 0x7F); }
inline bool is_kana(unsigned b) { return b - 0xA1u <= 0xDFu - 0xA1u; }

// The first of the two rows of a lead byte of plane 2 (0xF0-0xFC), and the second.
constexpr unsigned char kPlane2Odd[13] = {1, 3, 5, 13, 15, 79, 81, 83, 85, 87, 89, 91, 93};
constexpr unsigned char kPlane2Even[13] = {8, 4, 12, 14, 78, 80, 82, 84, 86, 88, 90, 92, 94};

// The plane position of a lead and trail byte (both valid): the row of both planes together
// ((plane - 1) * 94 + row - 1) and the cell less 1.
struct Position {
    unsigned row, col;
};
inline Position position(unsigned lead, unsigned trail) {
    const bool even = trail >= 0x9F;
    const unsigned col = even ? trail - 0x9F : trail - 0x40 - (trail > 0x7F);
    if (lead >= 0xF0) {
        const unsigned row = even ? kPlane2Even[lead - 0xF0] : kPlane2Odd[lead - 0xF0];
        return {94 + row - 1, col};
    }
    const unsigned pair = lead < 0xE0 ? lead - 0x81 : lead - 0xC1;  // rows 2 pair + 1, + 2
    return {2 * pair + even, col};
}

// The Shift_JIS-2004 bytes of a code entry (x0213_tables.h) that is no pair base's, stored
// at b: 1 or 2 of them, or 0 where Shift_JIS-2004 has none (a C1 control).
inline unsigned bytes_of(uint16_t e, unsigned char* b) {
    const unsigned hi = e >> 8, lo = e & 0xFF;
    if (hi == 0x8E || hi == 0) {
        b[0] = static_cast<unsigned char>(lo);
        return hi != 0 || lo < 0x80;
    }
    const unsigned row = hi - 0xA0, cell = (lo | 0x80) - 0xA0;
    unsigned lead;
    if (lo >= 0x80) {
        lead = row <= 62 ? (row + 0x101) / 2 : (row + 0x181) / 2;
    } else if (row >= 78) {
        lead = (row + 0x19B) / 2;
    } else {
        lead = 0;
        for (unsigned i = 0; i < 5; ++i)
            if (kPlane2Odd[i] == row || kPlane2Even[i] == row) lead = 0xF0 + i;
        if (lead == 0) return 0;
    }
    b[0] = static_cast<unsigned char>(lead);
    b[1] = static_cast<unsigned char>(row & 1 ? cell + 0x3F + (cell >= 64) : cell + 0x9E);
    return 2;
}

}  // namespace shift_jis_2004
}  // namespace mzk

#endif
