// The steps of a decoder from an encoding of the family into a Unicode form (Out: ucs2.h,
// utf16.h, utf32.h, utf8.h), one for every such decoder: the cursors, the behaviour word,
// the count, the policies and their out-of-line calls, hex restoration, the failure exits
// and the choice of kernel, over what belongs to the encoding (Enc, its framing):
//   Enc::read<Wide>(st, ip, end)   one character at ip (ip != end), as a DecodeStep, ip
//                              left past the bytes taken: past the character (Value, Pair,
//                              NoValue, IllegalCode, Shift), past the bad byte (Illegal: the
//                              policy consumes the first byte alone and the rest is read
//                              again), or at end (Incomplete). The bytes from the start to ip
//                              are what a non-identical policy names. Wide: the output holds
//                              code points above U+FFFF; where it does not, such a code is
//                              NoValue.
//   Enc::runs<Out, K>(st, ip, end, op, oend, flags)   the fast runs of kernel K (one of
//                              Enc::kKernels but the reference): whatever they take at ip,
//                              written exactly as read()
//                              and these steps would write it, values stored in place with
//                              Out::put; stop before anything else, or where room runs out.
//                              Taking nothing is always right. Not called for kReference.
//   Enc::State                 what lives from one character to the next (a set in force, a
//                              history), made from the context at the start of a call, with
//                              the hooks of StatelessFraming::State
//   Enc::text_here(st)         whether a byte below 0x80 here is ASCII, where a hex text may
//                              stand for a byte to restore
//   Enc::kKernels              the kernels that runs<Out, K> has (kernel_bit of each)
//   Enc::attach(cd), Enc::reset(cd)   at every call; at the reset call, after Out::reset
// An encoding that keeps nothing between characters derives its framing from
// StatelessFraming and writes read() and runs() alone; the JIS X 0213 values of a plane
// position come from x0213_decode.h (jisx0213::plane1_character and plane2_character give
// the DecodeStep), ASCII runs into any form from decode_runs.h; its _icv_iconv is
// decode<Out, Framing>. The kernel kReference takes no runs: the one character at a time
// that the runs are held to (tests force it with ICV_AUX_KERNEL_CHARS); kernels.h says
// which of the others a call takes. Where a unit is
// not its bytes in place (a mark due, the other byte order) every value goes through
// Out::write, whatever the kernel.
#ifndef MZK_DECODE_STEPS_H
#define MZK_DECODE_STEPS_H

#include <errno.h>

#include "hex_text.h"
#include "icv.h"
#include "kernels.h"

namespace mzk {

// What one step read. Value: a code point (above U+FFFF only where the output holds it);
// Pair: two code points; NoValue: a code without a character in the output; Illegal: the
// last byte taken is bad, only the first is consumed; IllegalCode: the whole code is
// illegal, all its bytes consumed, each named by a hex text of its own; Incomplete: the
// input ends inside the character; Shift: bytes that write nothing (a designation), taken.
struct DecodeStep {
    enum Kind : uint32_t { Value, Pair, NoValue, Illegal, IllegalCode, Incomplete, Shift };
    Kind kind;
    uint32_t first;
    uint32_t second;

    static DecodeStep value(uint32_t v) { return {Value, v, 0}; }
    static DecodeStep pair(uint32_t a, uint32_t b) { return {Pair, a, b}; }
    static DecodeStep no_value() { return {NoValue, 0, 0}; }
    static DecodeStep illegal() { return {Illegal, 0, 0}; }
    static DecodeStep illegal_code() { return {IllegalCode, 0, 0}; }
    static DecodeStep incomplete() { return {Incomplete, 0, 0}; }
    static DecodeStep shift() { return {Shift, 0, 0}; }
};

// What the runs of a call may do. ahead: no policy bit is set, so every character that
// converts writes at least one unit and a block may be stored past the run (see
// decode_runs.h); unhex: a hex text is to be restored, so ASCII is the steps'.
struct RunFlags {
    bool ahead;
    bool unhex;
};

// The functions that a character may hand over to: the writer, the policies and the
// restorer of hex text.
enum class Callee { Writer, NonIdentical, Illegal, IllegalCode, Invalid, RestoreHex };

// Where the block kernels of a call may next try: blocks that went only a little way (text
// that changes set every few characters) leave the next stretch to the runs, which take it
// faster there than blocks that stop at once.
struct BlockBackoff {
    const unsigned char* at = nullptr;
    bool open(const unsigned char* ip) const { return ip >= at; }
    void ran(const unsigned char* from, const unsigned char* ip, const unsigned char* end) {
        if (ip - from < 64) at = end - ip > 256 ? ip + 256 : end;
    }
};

// The framing of an encoding that keeps nothing from one character to the next.
struct StatelessFraming {
    struct State {
        State(const icv_context*, const unsigned char*) {}
        BlockBackoff blocks;  // for the kernels with blocks
        // Around a policy's call, for a history of what was read (the first hex text names
        // the bytes up to named_end): what before_policy returns is given to after_policy,
        // which returns false when the call failed.
        int before_policy(const unsigned char*, const unsigned char*) { return 0; }
        bool after_policy(Callee, bool ok, const unsigned char*, const unsigned char*, int) {
            return ok;
        }
        // At the end of a call, with the caller's input cursor.
        void finish(icv_context*, const unsigned char*) {}
    };
    static constexpr unsigned kKernels = kRunKernels;
    static void attach(icv_context*) {}
    static void reset(icv_context*) {}
    static bool text_here(const State&) { return true; }
};

struct Cursors {
    const unsigned char* ip;
    unsigned char* op;
};

// Calls callee with arg out of line, on copies of the cursors, so that the decoder's own
// cursors never leave registers; the copies are taken over on success.
template <class Out>
__attribute__((noinline)) int64_t call_out(Callee callee, icv_context* cd, Cursors& c,
                                           const unsigned char* end, const unsigned char* oend,
                                           uint32_t arg) {
    unsigned char* ip = const_cast<unsigned char*>(c.ip);
    uint64_t il = static_cast<uint64_t>(end - ip);
    unsigned char* op = c.op;
    uint64_t ol = static_cast<uint64_t>(oend - op);
    int64_t r = -1;
    switch (callee) {
        case Callee::Writer: r = Out::write(arg, &op, &ol, cd); break;
        case Callee::NonIdentical:
            r = __icv_non_identical(&ip, &op, &ol, cd, static_cast<int32_t>(arg));
            break;
        case Callee::Illegal:
            r = __icv_illegal(&ip, &il, &op, &ol, cd, static_cast<int32_t>(arg));
            break;
        case Callee::IllegalCode: {
            // The policy takes the first byte; the others go with it, each named by a hex
            // text of its own.
            r = __icv_illegal(&ip, &il, &op, &ol, cd, static_cast<int32_t>(arg));
            const uint32_t beh = cd->behavior;
            for (uint32_t k = 1; r != -1 && k < arg; ++k, ++ip) {
                if (!(beh & BHV_ILSEQ_DROP) && (beh & BHV_ILSEQ_HEX) &&
                    __replace_hex(ip[0], &ip, &op, &ol, cd, HEX_CONT) == -1)
                    r = -1;
            }
            break;
        }
        case Callee::Invalid: r = __icv_invalid(&ip, &op, &ol, cd); break;
        case Callee::RestoreHex: r = __restore_hex_ascii(&ip, &il, &op, &ol, cd); break;
    }
    if (r != -1) {
        c.ip = ip;
        c.op = op;
    }
    return r;
}

template <class Out, class Enc, Kernel K, bool kInPlace>
uint64_t decode_steps(icv_context* cd, unsigned char** inbuf, uint64_t* inleft,
                      unsigned char** outbuf, uint64_t* outleft) {
    static_assert(kInPlace || K == kReference, "the runs store in place");
    const unsigned char* ip = *inbuf;
    const unsigned char* const end = ip + *inleft;
    unsigned char* op = *outbuf;
    unsigned char* const oend = op + *outleft;
    // Nothing inside one call can change the behaviour word, so it is read once.
    const uint32_t beh = cd->behavior;
    const bool nonid_policy = (beh & BHV_MASK_NONID) != 0;
    const bool more_input = (cd->aux_state & ICV_AUX_MORE_INPUT) != 0;
    const RunFlags flags{(beh & (BHV_MASK_ILSEQ | BHV_MASK_NONID | BHV_MASK_UNHEX)) == 0,
                         (beh & BHV_MASK_UNHEX) != 0};
    // The count lives here while the steps write values themselves, and in the context
    // whenever a function that reads or raises it is called.
    uint64_t nonid = cd->nonid_count;
    typename Enc::State st(cd, ip);

    // The start of the character in hand: where the caller's cursors stand on failure.
    const unsigned char* s_ip = ip;
    unsigned char* s_op = op;
    int64_t r = 0;

// Macros, not lambdas: a closure would take the cursors' addresses, and the compiler then
// keeps them in memory through the runs.
// Hands the character to callee with arg; r is its result.
#define MZK_CALL_OUT(callee, arg)                                    \
    do {                                                             \
        Cursors c_{ip, op};                                          \
        cd->nonid_count = nonid;                                     \
        r = call_out<Out>((callee), cd, c_, end, oend, (arg));       \
        nonid = cd->nonid_count;                                     \
        ip = c_.ip;                                                  \
        op = c_.op;                                                  \
    } while (0)
#define MZK_CALL(callee, arg)         \
    do {                              \
        MZK_CALL_OUT(callee, arg);    \
        if (r == -1) goto fail;       \
    } while (0)
// A policy's call, with the history (if the encoding keeps one) up to named_end.
#define MZK_POLICY(callee, arg, named_end)                                             \
    do {                                                                               \
        const auto saved_ = st.before_policy(s_ip, (named_end));                       \
        MZK_CALL_OUT(callee, arg);                                                     \
        if (!st.after_policy((callee), r != -1, s_ip, (named_end), saved_)) goto fail; \
    } while (0)
// Writes the value as the output's writer would (counting U+FFFD), or fails with E2BIG.
#define MZK_UNIT(value)                                              \
    do {                                                             \
        if constexpr (kInPlace) {                                    \
            const uint32_t u_ = Out::clamp(value);                   \
            const unsigned n_ = Out::size(u_);                       \
            if (oend - op < static_cast<int64_t>(n_)) {              \
                errno = E2BIG;                                       \
                goto fail;                                           \
            }                                                        \
            Out::put(op, u_);                                        \
            op += n_;                                                \
            if (u_ == 0xFFFD) ++nonid;                               \
        } else {                                                     \
            MZK_CALL(Callee::Writer, (value));                       \
        }                                                            \
    } while (0)

    for (;;) {
        if constexpr (K != kReference) Enc::template runs<Out, K>(st, ip, end, op, oend, flags);
        if (ip == end) goto done;
        s_ip = ip;
        s_op = op;
        {
            const unsigned lead = *ip;
            if (flags.unhex && (lead == 'I' || lead == 'N') && Enc::text_here(st)) {
                const uint64_t left = static_cast<uint64_t>(end - ip);
                if (left >= 6) {
                    ip = s_ip + 1;  // the restorer reads on from past the letter
                    MZK_CALL(Callee::RestoreHex, 0);
                    if (r == 1) continue;
                    ip = s_ip;
                } else if (more_input && begins_hex_text(s_ip, left, beh)) {
                    errno = EINVAL;  // the rest of the text may follow
                    goto fail;
                }
            }
            const DecodeStep c = Enc::template read<Out::kWide>(st, ip, end);
            switch (c.kind) {
                case DecodeStep::Value:
                    if (!Out::kWide && c.first > 0xFFFF) break;  // as NoValue, should one come
                    MZK_UNIT(c.first);
                    continue;
                case DecodeStep::Pair:
                    // Neither of a pair is U+FFFD or above U+FFFF: both are written as they are.
                    MZK_UNIT(c.first);
                    MZK_UNIT(c.second);
                    continue;
                case DecodeStep::NoValue: break;
                case DecodeStep::Shift: continue;
                case DecodeStep::Illegal:
                case DecodeStep::IllegalCode:
                    errno = EILSEQ;
                    if (!(beh & BHV_MASK_ILSEQ)) goto fail;
                    // The policy steps back so that only the first byte is consumed, or takes
                    // the whole code.
                    MZK_POLICY(c.kind == DecodeStep::Illegal ? Callee::Illegal
                                                             : Callee::IllegalCode,
                               static_cast<uint32_t>(ip - s_ip), s_ip + 1);
                    continue;
                case DecodeStep::Incomplete:
                    if (more_input || !(beh & BHV_SUBST_INVALID)) {
                        errno = EINVAL;
                        goto fail;
                    }
                    ip = end;  // the cut character is consumed with the rest of the input
                    MZK_POLICY(Callee::Invalid, 0, end);
                    continue;
            }
        }
        // A character without an identical value in the output.
        if (!nonid_policy) {
            MZK_UNIT(0xFFFDu);
            continue;
        }
        MZK_POLICY(Callee::NonIdentical, static_cast<uint32_t>(ip - s_ip), s_ip + 1);
    }
#undef MZK_UNIT
#undef MZK_POLICY
#undef MZK_CALL
#undef MZK_CALL_OUT

done:
    st.finish(cd, ip);
    cd->nonid_count = nonid;
    *inbuf = const_cast<unsigned char*>(ip);
    *inleft = 0;
    *outbuf = op;
    *outleft = static_cast<uint64_t>(oend - op);
    return nonid;

fail:
    st.finish(cd, s_ip);
    cd->nonid_count = nonid;
    *inbuf = const_cast<unsigned char*>(s_ip);
    *inleft = static_cast<uint64_t>(end - s_ip);
    *outbuf = s_op;
    *outleft = static_cast<uint64_t>(oend - s_op);
    return static_cast<uint64_t>(-1);
}

// _icv_iconv of a member that reads Enc's encoding and writes Out.
template <class Out, class Enc>
uint64_t decode(icv_context* cd, unsigned char** inbuf, uint64_t* inleft, unsigned char** outbuf,
                uint64_t* outleft) {
    Enc::attach(cd);
    if (inbuf == nullptr || *inbuf == nullptr) {
        Out::reset(cd);
        Enc::reset(cd);
        return 0;
    }
    if (*inleft == 0) return cd->nonid_count;
    // The writers only ever turn bom_done from 0 to 1, so the state seen here holds for
    // the whole call.
    if (!Out::stores_in_place(cd))
        return decode_steps<Out, Enc, kReference, false>(cd, inbuf, inleft, outbuf, outleft);
    constexpr unsigned has = Enc::kKernels;
    switch (kernel_of_call(cd, has)) {
        case kReference:
            return decode_steps<Out, Enc, kReference, true>(cd, inbuf, inleft, outbuf, outleft);
        case kPortable: break;
        case kSse2:
            if constexpr ((has & kernel_bit(kSse2)) != 0)
                return decode_steps<Out, Enc, kSse2, true>(cd, inbuf, inleft, outbuf, outleft);
            break;
        case kAvx2:
            if constexpr ((has & kernel_bit(kAvx2)) != 0)
                return decode_steps<Out, Enc, kAvx2, true>(cd, inbuf, inleft, outbuf, outleft);
            break;
        case kAvx512:
            if constexpr ((has & kernel_bit(kAvx512)) != 0)
                return decode_steps<Out, Enc, kAvx512, true>(cd, inbuf, inleft, outbuf, outleft);
            break;
    }
    return decode_steps<Out, Enc, kPortable, true>(cd, inbuf, inleft, outbuf, outleft);
}

}  // namespace mzk

#endif
