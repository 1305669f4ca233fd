#include "x0213_tables.h"

extern "C" {

uint32_t _mzk_lookup_x0213_compose(uint32_t key, uint32_t* second) {
    const uint16_t k = static_cast<uint16_t>(key);
    for (const compose_entry* e = _mzk_x0213_compose_tbl; e->key != 0; ++e) {
        if (e->key == k) {
            *second = e->second;
            return e->first;
        }
    }
    return 0;
}

uint32_t _mzk_lookup_x0213_nonbmp(uint32_t key, uint32_t hs) {
    const uint16_t k = static_cast<uint16_t>(key);
    // The list is grouped by ascending high surrogate: skip smaller groups, stop at a larger one.
    for (const nonbmp_entry* e = _mzk_x0213_nonbmp_tbl; e->key != 0; ++e) {
        if (e->high_surrogate < hs) continue;
        if (e->high_surrogate > hs) return 0;
        if (e->key == k) return e->code_point;
    }
    return 0;
}
}
