// The EUC-JIS-2004 encoder, one for every member that writes EUC-JIS-2004, over the
// member's Unicode input (In: readers.h). A character whose code depends on the one after
// it (the base of a pair, such as U+304B before U+309A) is held in the context until that
// character comes, in this call or the next, or until the reset call writes it.
#ifndef MZK_EUC_JIS_2004_ENCODER_H
#define MZK_EUC_JIS_2004_ENCODER_H

#include <errno.h>
#include <string.h>

#include "icv.h"
#include "readers.h"
#include "x0213_encode.h"

namespace mzk {
namespace euc_jis_2004 {

// The held base: a code point in the low bits of aux_state (0: none).
constexpr uint32_t kHeldMask = 0x1FFFFF;

// What is written for a character without a code: '?', as the other converters of
// EUC-JIS-2004 write it, one byte that no reader takes for a character of the text.
constexpr uint32_t kReplacement = 0x3F;

template <class In>
void reset_encoder(icv_context* cd) {
    cd->aux_state &= ~kHeldMask;
    cd->bom_done = 1;
    cd->little_endian = In::kLittleEndian;
    cd->replacement = kReplacement;
}

inline uint32_t held(const icv_context* cd) { return cd->aux_state & kHeldMask; }
inline void hold(icv_context* cd, uint32_t cp) { cd->aux_state = (cd->aux_state & ~kHeldMask) | cp; }

// The code of entry at op, or false (E2BIG) with nothing written.
inline bool put_code(uint16_t entry, unsigned char*& op, const unsigned char* oend) {
    unsigned char b[3];
    const unsigned n = jisx0213::euc_bytes(entry, b);
    if (static_cast<uint64_t>(oend - op) < n) {
        errno = E2BIG;
        return false;
    }
    memcpy(op, b, n);
    op += n;
    return true;
}

// Writes the held base, if any, as its own code; false (E2BIG) when it does not fit, the
// base still held.
inline bool put_held(icv_context* cd, unsigned char*& op, const unsigned char* oend) {
    const uint32_t base = held(cd);
    if (base == 0) return true;
    if (!put_code(jisx0213::code_of(base), op, oend)) return false;
    hold(cd, 0);
    return true;
}

template <class In>
uint64_t encode(icv_context* cd, unsigned char** inbuf, uint64_t* inleft, unsigned char** outbuf,
                uint64_t* outleft) {
    if (inbuf == nullptr || *inbuf == nullptr) {
        // The reset call writes what is held where it is given an output.
        if (held(cd) != 0 && outbuf != nullptr && *outbuf != nullptr && outleft != nullptr) {
            unsigned char* op = *outbuf;
            if (!put_held(cd, op, op + *outleft)) return static_cast<uint64_t>(-1);
            *outleft -= static_cast<uint64_t>(op - *outbuf);
            *outbuf = op;
        }
        reset_encoder<In>(cd);
        return 0;
    }
    const unsigned char* ip = *inbuf;
    const unsigned char* const end = ip + *inleft;
    unsigned char* op = *outbuf;
    unsigned char* const oend = op + *outleft;
    const uint32_t beh = cd->behavior;
    const bool unhex = (beh & BHV_MASK_UNHEX) != 0;
    const bool more_input = (cd->aux_state & ICV_AUX_MORE_INPUT) != 0;
    int64_t r = 0;

    // The caller's cursors follow every completed step; on failure they stay there.
    auto commit = [&] {
        *inbuf = const_cast<unsigned char*>(ip);
        *inleft = static_cast<uint64_t>(end - ip);
        *outbuf = op;
        *outleft = static_cast<uint64_t>(oend - op);
    };
    auto fail = [&] {
        *inleft = static_cast<uint64_t>(end - *inbuf);
        return static_cast<uint64_t>(-1);
    };
    // Copies of the cursors for a family function, taken over when it succeeds.
    auto call = [&](auto f) {
        unsigned char* wi = const_cast<unsigned char*>(ip);
        uint64_t wil = static_cast<uint64_t>(end - ip);
        unsigned char* wo = op;
        uint64_t wol = static_cast<uint64_t>(oend - op);
        r = f(&wi, &wil, &wo, &wol);
        if (r != -1) ip = wi, op = wo;
        return r != -1;
    };

    while (ip != end) {
        // Runs of ASCII where nothing is held and no hex text is looked for.
        if (In::kUnit == 1 && !unhex && held(cd) == 0) {
            const unsigned char* run = ip;
            while (run != end && *run < 0x80 && run - ip < oend - op) ++run;
            if (run != ip) {
                memcpy(op, ip, static_cast<size_t>(run - ip));
                op += run - ip;
                ip = run;
                commit();
                continue;
            }
        }
        const uint64_t left = static_cast<uint64_t>(end - ip);
        const Read c = In::read(ip, left);

        if (c.kind == Read::Char && held(cd) != 0) {
            const uint16_t pair = jisx0213::pair_code(held(cd), c.cp);
            if (pair != MZK_NO_CODE) {
                if (!put_code(pair, op, oend)) return fail();
                hold(cd, 0);
                ip += c.len;
                commit();
                continue;
            }
        }
        if (c.kind == Read::Incomplete) {
            // What follows may still be the held base's mark: it stays held.
            if (more_input || !(beh & BHV_SUBST_INVALID)) {
                errno = EINVAL;
                return fail();
            }
        }
        // Anything but its mark: the held base goes out first, as a step of its own.
        if (!put_held(cd, op, oend)) return fail();
        commit();

        if (c.kind == Read::Incomplete) {
            ip = end;  // the cut character is consumed with the rest of the input
            if (!call([&](unsigned char** in, uint64_t*, unsigned char** out, uint64_t* ol) {
                    return __icv_invalid(in, out, ol, cd);
                }))
                return fail();
            ip = end;
            commit();
            continue;
        }
        if (c.kind == Read::Illegal) {
            errno = EILSEQ;
            if (!(beh & BHV_MASK_ILSEQ)) return fail();
            ip += c.len;
            const unsigned char* const first = ip - c.len;
            if (!call([&](unsigned char** in, uint64_t* il, unsigned char** out, uint64_t* ol) {
                    // The policy takes the first byte; a unit of several goes whole, each
                    // later byte named by a hex text of its own.
                    if (__icv_illegal(in, il, out, ol, cd, static_cast<int32_t>(c.len)) == -1)
                        return int64_t{-1};
                    for (unsigned k = 1; k < In::kUnit; ++k) {
                        if (!(beh & BHV_ILSEQ_DROP) && (beh & BHV_ILSEQ_HEX) &&
                            __replace_hex(first[k], in, out, ol, cd, HEX_CONT) == -1)
                            return int64_t{-1};
                        ++*in, --*il;
                    }
                    return int64_t{0};
                })) {
                ip = first;
                return fail();
            }
            commit();
            continue;
        }
        if (unhex && In::hex_letter(ip, beh)) {
            if (left >= In::kHexText) {
                if (!call([&](unsigned char** in, uint64_t* il, unsigned char** out, uint64_t* ol) {
                        return In::restore(in, il, out, ol, cd);
                    }))
                    return fail();
                if (r == 1) {
                    commit();
                    continue;
                }
            } else if (more_input && In::begins_hex_text(ip, left, beh)) {
                errno = EINVAL;  // the rest of the text may follow
                return fail();
            }
        }
        ip += c.len;
        if (jisx0213::begins_pair(c.cp)) {
            hold(cd, c.cp);
            commit();
            continue;
        }
        const uint16_t code = jisx0213::code_of(c.cp);
        if (code != MZK_NO_CODE) {
            if (!put_code(code, op, oend)) return fail();
        } else if (beh & BHV_MASK_NONID) {
            if (!call([&](unsigned char** in, uint64_t*, unsigned char** out, uint64_t* ol) {
                    return __icv_non_identical(in, out, ol, cd, static_cast<int32_t>(c.len));
                }))
                return fail();
        } else {
            if (!call([&](unsigned char**, uint64_t*, unsigned char** out, uint64_t* ol) {
                    return __replace_invalid_ascii(out, ol, cd);
                }))
                return fail();
        }
        commit();
    }
    commit();
    return cd->nonid_count;
}

}  // namespace euc_jis_2004
}  // namespace mzk

#endif
