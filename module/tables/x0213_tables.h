// The constant code tables of EUC-JIS-2004 and their two supplementary lookups.
// Local to the module; tests reach them through the internal library.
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

extern const uint16_t _mzk_tbl_jisx0201roman_to_ucs2[128];
extern const uint16_t _mzk_tbl_jisx0201kana_to_ucs2[63];
extern const uint16_t _mzk_tbl_jisx0208_to_ucs2[8836];
extern const uint16_t _mzk_tbl_jisx0213p2_to_ucs2[8836];
extern const compose_entry _mzk_x0213_compose_tbl[26];
extern const nonbmp_entry _mzk_x0213_nonbmp_tbl[304];

// First code point of the pair under key (low 16 bits), the second stored through
// *second; 0 and *second untouched when no record has the key.
uint32_t _mzk_lookup_x0213_compose(uint32_t key, uint32_t* second);

// Code point under key (low 16 bits) among the records of high surrogate hs; 0 if none.
uint32_t _mzk_lookup_x0213_nonbmp(uint32_t key, uint32_t hs);
}

#endif
