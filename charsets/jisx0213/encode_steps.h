// The steps of an encoder into a JIS X 0213 encoding from a Unicode form (In: readers.h),
// one for every such encoder, over what belongs to the encoding (Enc):
//   Enc::put(cd, entry, op, oend)      1: the code of a table entry written; 0: the encoding
//                                      has no code for it; -1: E2BIG, nothing written
//   Enc::kKernels                      the kernels that its fast_run has (kernels.h)
//   Enc::fast_run<In>(cd, runs, ip, end, op, oend, ahead)   plain characters in a tight
//                                      loop with the call's kernel (RunState), or none
//   Enc::restored(cd, op)              after a byte restored from a hex text
// A character whose code depends on the one after it (the base of a pair, such as U+304B
// before U+309A) is held in the context until that character comes, in this call or the
// next, or until the reset call, which each encoder makes itself (encode_or_reset for an
// encoding without shift states), writes it.
#ifndef MZK_X0213_ENCODE_STEPS_H
#define MZK_X0213_ENCODE_STEPS_H

#include <errno.h>

#include "icv.h"
#include "kernels.h"
#include "readers.h"
#include "x0213_encode.h"

namespace mzk {
namespace jisx0213 {

// What the fast runs of one call carry from one to the next: the kernel, and where the
// blocks of a kernel that has them are tried again after they went only a little way.
struct RunState {
    Kernel kernel;
    const unsigned char* blocks_at;
};

// The held base: a code point in the low bits of aux_state (0: none).
constexpr uint32_t kHeldMask = ICV_AUX_HELD_MASK;
inline uint32_t held(const icv_context* cd) { return cd->aux_state & kHeldMask; }
inline void hold(icv_context* cd, uint32_t cp) { cd->aux_state = (cd->aux_state & ~kHeldMask) | cp; }

// What is written for a character without a code: '?', as the other converters of these
// encodings write it, one byte that no reader takes for a character of the text.
constexpr uint32_t kReplacement = 0x3F;

// The encoder's part of the reset: nothing held, '?' for a character without a code.
template <class In>
void reset_encoder(icv_context* cd) {
    cd->aux_state &= ~kHeldMask;
    cd->bom_done = 1;
    cd->little_endian = In::kLittleEndian;
    cd->replacement = kReplacement;
}

// Writes the held base, if any, as its own code; false (E2BIG) when it does not fit, the
// base still held.
template <class Enc>
bool put_held(icv_context* cd, unsigned char*& op, const unsigned char* oend) {
    const uint32_t base = held(cd);
    if (base == 0) return true;
    if (Enc::put(cd, own_code(code_of(base)), op, oend) != 1) return false;
    hold(cd, 0);
    return true;
}

template <class In, class Enc>
uint64_t encode_steps(icv_context* cd, unsigned char** inbuf, uint64_t* inleft,
                      unsigned char** outbuf, uint64_t* outleft) {
    const unsigned char* ip = *inbuf;
    const unsigned char* const end = ip + *inleft;
    unsigned char* op = *outbuf;
    unsigned char* const oend = op + *outleft;
    const uint32_t beh = cd->behavior;
    const bool unhex = (beh & BHV_MASK_UNHEX) != 0;
    const bool more_input = (cd->aux_state & ICV_AUX_MORE_INPUT) != 0;
    const bool ahead = (beh & (BHV_MASK_ILSEQ | BHV_MASK_NONID | BHV_MASK_UNHEX)) == 0;
    // The reference takes every character through the steps below, one at a time.
    RunState runs{kernel_of_call(cd, Enc::kKernels), nullptr};
    int64_t r = 0;
    // Where the caller's cursors stand if the step in hand fails: after the last step done.
    const unsigned char* s_ip = ip;
    unsigned char* s_op = op;

    // Copies of the cursors for a family function, taken over when it succeeds. The hooks
    // of a stateful output keep shift_state up to date with what they write; when a later
    // text of the same step fails, nothing of the step stands, and the state is put back.
    auto call = [&](auto f) {
        unsigned char* wi = const_cast<unsigned char*>(ip);
        uint64_t wil = static_cast<uint64_t>(end - ip);
        unsigned char* wo = op;
        uint64_t wol = static_cast<uint64_t>(oend - op);
        const uint32_t state = cd->shift_state;
        r = f(&wi, &wil, &wo, &wol);
        if (r == -1) {
            cd->shift_state = state;
            return false;
        }
        ip = wi, op = wo;
        return true;
    };

    // Where hex texts are restored, the runs stop before the next letter that may begin one,
    // looked for again only once the steps are past it.
    const unsigned char* letter = nullptr;
    while (ip != end) {
        if (held(cd) == 0 && runs.kernel != kReference) {
            if (unhex && (letter == nullptr || letter < ip))
                letter = In::next_hex_letter(ip, end, beh);
            Enc::template fast_run<In>(cd, runs, ip, unhex ? letter : end, op, oend, ahead);
            if (ip == end) break;
        }
        s_ip = ip;
        s_op = op;
        const uint64_t left = static_cast<uint64_t>(end - ip);
        const Read c = In::read(ip, left);

        if (c.kind == Read::Char && held(cd) != 0) {
            const uint16_t pair = pair_code(held(cd), c.cp);
            if (pair != MZK_NO_CODE) {
                if (Enc::put(cd, pair, op, oend) != 1) goto fail;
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
            if (!put_held<Enc>(cd, op, oend)) goto fail;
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
                    Enc::restored(cd, op);
                    continue;
                }
            } else if (more_input && In::begins_hex_text(ip, left, beh)) {
                errno = EINVAL;  // the rest of the text may follow
                goto fail;
            }
        }
        ip += c.len;
        const uint16_t entry = code_of(c.cp);
        if (begins_pair(entry)) {
            hold(cd, c.cp);
            continue;
        }
        const int put = entry == MZK_NO_CODE ? 0 : Enc::put(cd, entry, op, oend);
        if (put == -1) goto fail;
        if (put == 1) continue;
        if (beh & BHV_MASK_NONID) {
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

// _icv_iconv of a member that writes an encoding without shift states: the steps, or the
// reset call, which writes what is held where it is given an output.
template <class In, class Enc>
uint64_t encode_or_reset(icv_context* cd, unsigned char** inbuf, uint64_t* inleft,
                         unsigned char** outbuf, uint64_t* outleft) {
    if (inbuf == nullptr || *inbuf == nullptr) {
        if (held(cd) != 0 && outbuf != nullptr && *outbuf != nullptr && outleft != nullptr) {
            unsigned char* op = *outbuf;
            if (!put_held<Enc>(cd, op, op + *outleft)) return static_cast<uint64_t>(-1);
            *outleft -= static_cast<uint64_t>(op - *outbuf);
            *outbuf = op;
        }
        reset_encoder<In>(cd);
        return 0;
    }
    return encode_steps<In, Enc>(cd, inbuf, inleft, outbuf, outleft);
}

}  // namespace jisx0213
}  // namespace mzk

#endif
