// The ISO-2022-JP-2004 encoder, one for every member that writes ISO-2022-JP-2004, over the
// member's Unicode input (In: readers.h). ASCII goes in ESC ( B, the characters of JIS X 0208
// in ESC $ B, the rest of plane 1 in ESC $ ( Q and plane 2 in ESC $ ( P, each set designated
// where the output stands in another; the set in force is kept in shift_state from call to
// call. A pair's base is held in the context as the EUC-JIS-2004 encoder holds it. Every line
// ends in ASCII, and the reset call returns the output to ASCII.
#ifndef MZK_ISO_2022_JP_2004_ENCODER_H
#define MZK_ISO_2022_JP_2004_ENCODER_H

#include <errno.h>
#include <string.h>

#include "../euc_jis_2004/encoder.h"  // the held base and the replacement, shared
#include "icv.h"
#include "readers.h"
#include "sets.h"
#include "x0213_encode.h"

namespace mzk {
namespace iso_2022_jp_2004 {

using euc_jis_2004::held;
using euc_jis_2004::hold;

template <class In>
void reset_encoder(icv_context* cd) {
    euc_jis_2004::reset_encoder<In>(cd);  // nothing held, '?' for a character without a code
    cd->shift_state = kAscii;
}

// A character as the output writes it: its set and one or two bytes.
struct Code {
    Set set;
    unsigned n;
    unsigned char b[2];
};

// The code of a table entry (x0213_tables.h) that is neither MZK_NO_CODE nor
// MZK_PAIR_BASE; false where the 7-bit form has none: C1 controls, half-width katakana,
// which ISO-2022-JP-2004 does not designate, and ESC, which would begin an escape sequence
// behind the encoder's back.
inline bool code_of_entry(uint16_t e, Code& c) {
    const unsigned hi = e >> 8, lo = e & 0xFF;
    if (hi == 0) {
        if (lo >= 0x80 || lo == kEsc) return false;
        c = {kAscii, 1, {static_cast<unsigned char>(lo), 0}};
        return true;
    }
    if (hi == 0x8E) return false;
    const unsigned char b1 = static_cast<unsigned char>(hi & 0x7F);
    const unsigned char b2 = static_cast<unsigned char>(lo & 0x7F);
    if (lo < 0x80)
        c = {kPlane2, 2, {b1, b2}};
    else
        c = {in_jisx0208(b1 - 0x20u, b2 - 0x20u) ? kJisX0208 : kPlane1, 2, {b1, b2}};
    return true;
}

// The designation that the encoder writes for a set.
inline const unsigned char* designation(uint32_t set, unsigned& n) {
    switch (set) {
        case kJisX0208: n = 3; return reinterpret_cast<const unsigned char*>("\x1b$B");
        case kPlane1: n = 4; return reinterpret_cast<const unsigned char*>("\x1b$(Q");
        case kPlane2: n = 4; return reinterpret_cast<const unsigned char*>("\x1b$(P");
        default: n = 3; return reinterpret_cast<const unsigned char*>("\x1b(B");
    }
}

// Whether ASCII byte b may be written while the output stands in JIS X 0201 Roman (where a
// hex text or a replacement has left it): what the two sets share, but for controls, so
// that every line ends in ASCII.
inline bool roman_holds(unsigned b) { return b >= 0x20 && b < 0x7E && b != 0x5C; }

// Writes the code, designating its set first where the output stands in another; false
// (E2BIG) with nothing written and the set unchanged.
inline bool put_code(icv_context* cd, const Code& c, unsigned char*& op,
                     const unsigned char* oend) {
    const uint32_t now = cd->shift_state;
    const bool stay = now == c.set || (c.set == kAscii && now == kRoman && roman_holds(c.b[0]));
    unsigned en = 0;
    const unsigned char* esc = stay ? nullptr : designation(c.set, en);
    if (static_cast<uint64_t>(oend - op) < en + c.n) {
        errno = E2BIG;
        return false;
    }
    if (en != 0) memcpy(op, esc, en);
    memcpy(op + en, c.b, c.n);
    op += en + c.n;
    if (!stay) cd->shift_state = c.set;
    return true;
}

// Writes the held base, if any, as its own code; false (E2BIG) when it does not fit, the
// base still held.
inline bool put_held(icv_context* cd, unsigned char*& op, const unsigned char* oend) {
    const uint32_t base = held(cd);
    if (base == 0) return true;
    Code c{kAscii, 0, {0, 0}};
    code_of_entry(jisx0213::own_code(jisx0213::code_of(base)), c);  // a plane-1 code, always
    if (!put_code(cd, c, op, oend)) return false;
    hold(cd, 0);
    return true;
}

template <class In>
uint64_t encode(icv_context* cd, unsigned char** inbuf, uint64_t* inleft, unsigned char** outbuf,
                uint64_t* outleft) {
    if (inbuf == nullptr || *inbuf == nullptr) {
        // Where it is given an output, the reset call writes what is held and returns the
        // output to ASCII: all of it, or nothing (E2BIG) with the context as it was.
        if (outbuf != nullptr && *outbuf != nullptr && outleft != nullptr) {
            const uint32_t set = cd->shift_state, base = held(cd);
            unsigned char tail[16];
            unsigned char* tp = tail;
            put_held(cd, tp, tail + sizeof tail);
            if (cd->shift_state != kAscii) put_code(cd, Code{kAscii, 0, {0, 0}}, tp, tail + sizeof tail);
            const uint64_t n = static_cast<uint64_t>(tp - tail);
            if (n > *outleft) {
                cd->shift_state = set;
                hold(cd, base);
                errno = E2BIG;
                return static_cast<uint64_t>(-1);
            }
            memcpy(*outbuf, tail, n);
            *outbuf += n;
            *outleft -= n;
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
    // Where the caller's cursors stand if the step in hand fails: after the last step done.
    const unsigned char* s_ip = ip;
    unsigned char* s_op = op;

    // Copies of the cursors for a family function, taken over when it succeeds. The
    // hooks keep shift_state up to date with what they write; when a later text of the
    // same step fails, nothing of the step stands, and the set is put back.
    auto call = [&](auto f) {
        unsigned char* wi = const_cast<unsigned char*>(ip);
        uint64_t wil = static_cast<uint64_t>(end - ip);
        unsigned char* wo = op;
        uint64_t wol = static_cast<uint64_t>(oend - op);
        const uint32_t set = cd->shift_state;
        r = f(&wi, &wil, &wo, &wol);
        if (r == -1) {
            cd->shift_state = set;
            return false;
        }
        ip = wi, op = wo;
        return true;
    };

    while (ip != end) {
        s_ip = ip;
        s_op = op;
        const uint64_t left = static_cast<uint64_t>(end - ip);
        const Read c = In::read(ip, left);

        if (c.kind == Read::Char && held(cd) != 0) {
            const uint16_t pair = jisx0213::pair_code(held(cd), c.cp);
            if (pair != MZK_NO_CODE) {
                Code code{kAscii, 0, {0, 0}};
                code_of_entry(pair, code);
                if (!put_code(cd, code, op, oend)) goto fail;
                hold(cd, 0);
                ip += c.len;
                continue;
            }
        }
        if (c.kind == Read::Incomplete && (more_input || !(beh & BHV_SUBST_INVALID))) {
            // What follows may still be the held base's mark: it stays held.
            errno = EINVAL;
            goto fail;
        }
        // Anything but its mark: the held base goes out first, as a step of its own.
        if (held(cd) != 0) {
            if (!put_held(cd, op, oend)) goto fail;
            s_op = op;
        }

        if (c.kind == Read::Incomplete) {
            ip = end;  // the cut character is consumed with the rest of the input
            if (!call([&](unsigned char** in, uint64_t*, unsigned char** out, uint64_t* ol) {
                    return __icv_invalid(in, out, ol, cd);
                }))
                goto fail;
            continue;
        }
        if (c.kind == Read::Illegal) {
            errno = EILSEQ;
            if (!(beh & BHV_MASK_ILSEQ)) goto fail;
            ip += c.len;
            const unsigned char* const first = s_ip;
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
                }))
                goto fail;
            continue;
        }
        if (unhex && In::hex_letter(ip, beh)) {
            if (left >= In::kHexText) {
                if (!call([&](unsigned char** in, uint64_t* il, unsigned char** out, uint64_t* ol) {
                        return In::restore(in, il, out, ol, cd);
                    }))
                    goto fail;
                if (r == 1) {
                    // The byte stands as it was named. An ESC may have designated anything,
                    // and a lone byte in a two-byte set has put the reader out of step: the
                    // next character designates its set anew.
                    const uint32_t set = cd->shift_state;
                    if (op[-1] == kEsc || (set != kAscii && set != kRoman)) cd->shift_state = kUnknown;
                    continue;
                }
            } else if (more_input && In::begins_hex_text(ip, left, beh)) {
                errno = EINVAL;  // the rest of the text may follow
                goto fail;
            }
        }
        ip += c.len;
        const uint16_t entry = jisx0213::code_of(c.cp);
        if (jisx0213::begins_pair(entry)) {
            hold(cd, c.cp);
            continue;
        }
        Code code{kAscii, 0, {0, 0}};
        if (entry != MZK_NO_CODE && code_of_entry(entry, code)) {
            if (!put_code(cd, code, op, oend)) goto fail;
        } else if (beh & BHV_MASK_NONID) {
            if (!call([&](unsigned char** in, uint64_t*, unsigned char** out, uint64_t* ol) {
                    return __icv_non_identical(in, out, ol, cd, static_cast<int32_t>(c.len));
                }))
                goto fail;
        } else {
            if (!call([&](unsigned char** in, uint64_t*, unsigned char** out, uint64_t* ol) {
                    return __replace_invalid(in, out, ol, cd);
                }))
                goto fail;
        }
    }
    *inbuf = const_cast<unsigned char*>(ip);
    *inleft = 0;
    *outbuf = op;
    *outleft = static_cast<uint64_t>(oend - op);
    return cd->nonid_count;

fail:
    *inbuf = const_cast<unsigned char*>(s_ip);
    *inleft = static_cast<uint64_t>(end - s_ip);
    *outbuf = s_op;
    *outleft = static_cast<uint64_t>(oend - s_op);
    return static_cast<uint64_t>(-1);
}

}  // namespace iso_2022_jp_2004
}  // namespace mzk

#endif
