// What a decoder of any JIS X 0213 encoding reads in the character set's tables: the
// entry of a plane position, and the character that it stands for, a marker entry
// (a pair, a code point above U+FFFF) read with what stands beside it. Positions go by
// row and column from 0: rows 0-93 of plane 1, then rows 94-187 of plane 2.
#ifndef MZK_X0213_DECODE_H
#define MZK_X0213_DECODE_H

#include <stdint.h>

#include "decode_steps.h"
#include "x0213_tables.h"

namespace mzk {
namespace jisx0213 {

constexpr unsigned kCells = 94;

inline bool is_high_surrogate(uint32_t v) { return v - 0xD800u < 0x400u; }

// An entry that is its own BMP value: none of the markers 0xFFFD, 0xFFFF and 0xD800-0xDBFF.
// Such a value is written as it is and never counted.
inline bool bmp_entry(uint32_t v) { return (v - 0xD800u >= 0x400u) & (v < 0xFFFDu); }

inline uint32_t plane1_entry(unsigned row, unsigned col) {
    return _mzk_x0213_plane1[row * kCells + col];
}
inline uint32_t plane2_entry(unsigned row, unsigned col) {
    return _mzk_x0213_plane2[row * kCells + col];
}
// The entry at a position of either plane.
inline uint32_t entry(unsigned row, unsigned col) {
    return row < kCells ? plane1_entry(row, col) : plane2_entry(row - kCells, col);
}

// Beside a marker entry: the low surrogate of a code point above U+FFFF, or the index of a
// pair in the compose list.
inline uint32_t beside(unsigned row, unsigned col) {
    return _mzk_x0213_extra[_mzk_x0213_extra_row[row] * kCells + col];
}

// The character of entry v at a position of either plane, for an output that holds code
// points above U+FFFF (Wide) or not: where it does not, such a code has no character there,
// whichever code point it is, and what stands beside it need not be read.
template <bool Wide>
inline DecodeStep character(uint32_t v, unsigned row, unsigned col) {
    if (bmp_entry(v)) return DecodeStep::value(v);
    if (v == MZK_PAIR) {
        const compose_entry& e = _mzk_x0213_compose_tbl[beside(row, col)];
        return DecodeStep::pair(e.first, e.second);
    }
    if (Wide && is_high_surrogate(v))
        return DecodeStep::value(0x10000u + ((v - 0xD800u) << 10) + (beside(row, col) - 0xDC00u));
    return DecodeStep::no_value();
}

template <bool Wide>
inline DecodeStep plane1_character(unsigned row, unsigned col) {
    return character<Wide>(plane1_entry(row, col), row, col);
}
template <bool Wide>
inline DecodeStep plane2_character(unsigned row, unsigned col) {
    return character<Wide>(plane2_entry(row, col), kCells + row, col);
}

}  // namespace jisx0213
}  // namespace mzk

#endif
