// The constant code tables of JIS X 0213 (both planes, with the JIS X 0201 katakana beside
// them) and their two supplementary lookups, shared by every member of the family
// that reads or writes this character set. Not exported by any member; tests reach them
// through the internal library.
#ifndef MZK_X0213_TABLES_H
#define MZK_X0213_TABLES_H

#include <stdint.h>

extern "C" {

// Plane-table markers.
enum : uint16_t {
    MZK_UNMAPPED = 0xFFFD,  // no mapping
    MZK_PAIR = 0xFFFF,      // a pair of characters, in the compose list
};

struct compose_entry {
    uint16_t key;
    uint32_t first;
    uint32_t second;
};

struct nonbmp_entry {
    uint16_t key;
    uint32_t code_point;
    uint16_t high_surrogate;
};

// Plane 1 and plane 2, row-major by (b1 - 0xA1) * 94 + (b2 - 0xA1): a BMP value, or a
// marker (MZK_UNMAPPED, MZK_PAIR, or the high surrogate of a code point above U+FFFF).
extern const uint16_t _mzk_x0213_plane1[8836];
extern const uint16_t _mzk_x0213_plane2[8836];

// The half-width katakana after 0x8E (code set 0 is ASCII, each byte its own value).
extern const uint16_t _mzk_tbl_jisx0201kana_to_ucs2[63];

extern const compose_entry _mzk_x0213_compose_tbl[26];
extern const nonbmp_entry _mzk_x0213_nonbmp_tbl[304];

// Unicode to JIS X 0213, as code entries: 0x00-0x9F a byte of code set 0 or a C1 control,
// 0x8EA1-0x8EDF code set 2, (b1 << 8) | b2 with b2 >= 0x80 a plane-1 code, and a plane-2
// key (b1 << 8) | (b2 & 0x7F); MZK_NO_CODE where the value has none. A value that begins
// a pair has its own plane-1 code less MZK_BASE_FLAG: (b1 & 0x7F) << 8 | b2.
enum : uint16_t { MZK_NO_CODE = 0xFFFF, MZK_BASE_FLAG = 0x8000 };

struct nonbmp_code {
    uint32_t code_point;
    uint16_t code;
};

struct compose_code {
    uint16_t first;
    uint16_t second;
    uint16_t code;
};


// BMP values, indexed by the value.
extern const uint16_t _mzk_x0213_from_bmp[65536];
// BMP values whose code is two EUC-JIS-2004 bytes (plane 1, code set 2; a pair base's own
// code): the bytes as written; 0 0 for the rest.
extern const unsigned char _mzk_x0213_euc2_from_bmp[65536][2];
// The same for Shift_JIS-2004: a half-width katakana's one byte and 0, or the two bytes of a
// plane-1 or plane-2 code (a pair base's own code among them); 0 0 for the rest.
extern const unsigned char _mzk_x0213_sjis2_from_bmp[65536][2];
// Values above U+FFFF, ascending; pairs, ascending by first then second value.
extern const nonbmp_code _mzk_x0213_from_nonbmp[303];
extern const compose_code _mzk_x0213_from_pair[25];

// Beside a plane entry that is a marker, by plane position: for a code point above U+FFFF
// its low surrogate, for a pair its index in _mzk_x0213_compose_tbl. Rows of both planes
// ((plane - 1) * 94 + b1 - 0xA1) map to a row slot of 94 words, slot 0 (all zero) for the
// rows without markers: _mzk_x0213_extra[slot * 94 + b2 - 0xA1].
extern const uint8_t _mzk_x0213_extra_row[188];
extern const uint16_t _mzk_x0213_extra[];
extern const unsigned _mzk_x0213_extra_rows;

// First code point of the pair under key (low 16 bits), the second stored through
// *second; 0 and *second untouched when no record has the key.
uint32_t _mzk_lookup_x0213_compose(uint32_t key, uint32_t* second);

// Code point under key (low 16 bits) among the records of high surrogate hs; 0 if none.
uint32_t _mzk_lookup_x0213_nonbmp(uint32_t key, uint32_t hs);
}

#endif
