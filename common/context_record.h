// The record that the family's allocator hands out for one context: the context itself and,
// behind it, room for the escape-sequence history of a member that reads a stateful
// encoding. The history thus lives exactly as long as its context: _icv_close releases the
// record whole, and no member allocates or releases anything of its own. The context's
// esc_history stays null until a member points it at this room.
#ifndef MZK_CONTEXT_RECORD_H
#define MZK_CONTEXT_RECORD_H

#include "icv.h"

namespace mzk {

struct ContextRecord {
    icv_context context;  // first: a context pointer is the record's pointer
    esc_buf history;
};

// The history room of a context that the family's allocator made.
inline esc_buf* history_room(icv_context* cd) {
    return &reinterpret_cast<ContextRecord*>(cd)->history;
}

}  // namespace mzk

#endif
