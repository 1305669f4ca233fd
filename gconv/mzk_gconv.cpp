// Converter for the C library's iconv: a charset of the family (MZK_CHARSET, such as
// MZK-EUC-JIS-2004 or MZK-ISO-2022-JP-2004) to the library's internal form (UCS-4 in host
// byte order) and back, carried out by our members from the charset to UTF-32LE and back
// (such as EUC-JIS-2004_TO_UTF-32LE and UTF-32LE_TO_EUC-JIS-2004): UTF-32LE is that form
// byte for byte on this little-endian machine. Each charset has its own object, built from
// this source.
//
// The C library loads this object through a gconv-modules file. It calls gconv_init for
// every conversion step it builds or takes back into use (so for most iconv_open calls),
// gconv for every buffer of every descriptor that uses the step, and gconv_end when it
// drops the step. A step is shared by all descriptors, and so by all threads, that convert
// the same way: it holds only the member's entry points, which are loaded once for the
// process (module_loader.cpp). What belongs to one descriptor lives in its step data: the
// state word, which keeps the second character of a pair that the next step could not
// take yet (out of the charset) or the base of a pair waiting for the character after it
// (into the charset), whether input was skipped under //IGNORE and not yet reported, and
// the member's shift state (the set that a stateful charset's input or output stands in).
// Every call opens a module context of its own, gives it the shift state, and closes it
// before it returns.
//
// The members are reached through their C entry points, not through the host layer: that one
// reports failures as C++ exceptions and needs the C++ runtime, and neither belongs in an
// object that the C library loads into any program.
//
// Nothing here uses the C++ runtime (no exceptions, RTTI, static constructors or library
// classes); the object is linked as C.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE 1
#endif
#include <dlfcn.h>
#include <errno.h>
#include <gconv.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "mzk_module_api.h"

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the internal form is UCS-4 in host order: a big-endian host needs a UTF-32BE member"
#endif

#define MZK_GCONV_EXPORT extern "C" __attribute__((visibility("default")))

MZK_GCONV_EXPORT int gconv(__gconv_step* step, __gconv_step_data* data,
                           const unsigned char** inptrp, const unsigned char* inend,
                           unsigned char** outbufstart, size_t* irreversible, int do_flush,
                           int consume_incomplete);
MZK_GCONV_EXPORT int gconv_init(__gconv_step* step);
MZK_GCONV_EXPORT void gconv_end(__gconv_step* step);

namespace {

constexpr char kCharset[] = MZK_CHARSET;
// Whether the charset has shift states (ISO-2022-JP-2004's designations): MZK_STATEFUL.
#ifndef MZK_STATEFUL
#define MZK_STATEFUL 0
#endif
constexpr bool kStateful = MZK_STATEFUL != 0;
constexpr char kInternal[] = "INTERNAL";

// What a call gives when it cannot go on: no room for a module context, a next step
// whose entry point cannot be told, or a step after the one into the charset. iconv(3) reports it as EBADF; it aborts the program
// on __GCONV_NOMEM and __GCONV_INTERNAL_ERROR, which a converter must never do.
constexpr int kCannotGoOn = __GCONV_ILLEGAL_DESCRIPTOR;

// A character of the internal form.
constexpr size_t kUnit = 4;

// The state word of a descriptor. __count has kCarried set while a character waits in
// __value.__wch for the next call: out of the charset the second of a pair whose first the
// next step took, so that the pair's input is consumed; into it the base of a pair (か
// U+304B, which U+309A after it makes one code with), whose input an earlier call
// consumed. kDropped is set while illegal input skipped under //IGNORE waits to be told: a
// call that skips it and then fills the output says E2BIG, and the first call that
// converts all of its input says EILSEQ. The low three bits of __count stay 0: no partial
// input is ever kept. The reset call clears the whole word.
constexpr int kCarried = 0x100;
constexpr int kDropped = 0x200;

// In both directions bits 12-15 of __count keep the member context's shift_state between
// calls (0, the initial state, for a charset without shift states), which the member
// reads and writes as the set in force.
constexpr unsigned kShiftBit = 12;
constexpr int kShiftMask = 0xF << kShiftBit;

uint32_t saved_shift(const __mbstate_t* st) {
    return static_cast<uint32_t>(st->__count & kShiftMask) >> kShiftBit;
}

void save_shift(__mbstate_t* st, uint32_t shift) {
    st->__count = (st->__count & ~kShiftMask) | static_cast<int>((shift & 0xF) << kShiftBit);
}

// What the step out of the charset does with what it cannot convert, as iconv(3) callers
// expect of the C library's own converters. Illegal input is skipped under //IGNORE (and
// iconv -c), by the converter itself (run_member). A code without a character (one that
// JIS X 0213 leaves undefined: the member's non-identical characters) is left out under
// //IGNORE and told at the end as skipped input is; it becomes U+FFFD, counted, under
// //TRANSLIT; otherwise the conversion stops at it with EILSEQ. Input cut at the end
// fails whatever the suffix.
struct DecodePolicy {
    bool ignore;         // skip illegal input (and tell it at the end)
    bool drop_nonid;     // //IGNORE without //TRANSLIT: leave out codes without a character
    bool stop_at_nonid;  // neither //IGNORE nor //TRANSLIT
    int32_t behavior() const { return drop_nonid ? BHV_NONID_DROP : 0; }
};

// The suffixes of the conversion. The C library marks //TRANSLIT only on the steps out of
// its internal form, so it is read from the step after this one; with none after it (to
// the internal form itself) the request cannot be seen, and a code without a character
// stops the conversion as without it.
DecodePolicy decode_policy(const __gconv_step_data* data) {
    const bool ignore = (data->__flags & __GCONV_IGNORE_ERRORS) != 0;
    const bool translit =
        (data->__flags & __GCONV_IS_LAST) == 0 && (data[1].__flags & __GCONV_TRANSLIT) != 0;
    // //TRANSLIT//IGNORE: U+FFFD for a code without a character, illegal input skipped.
    return DecodePolicy{ignore, ignore && !translit, !ignore && !translit};
}

// The C library keeps the function pointers of steps that it loaded from a shared object
// in a mangled form (a step built into the library has a null __shlib_handle and a plain
// pointer). Our own step's __fct is one of them and we know its true value, gconv, so the
// next step's pointer can be taken back to its true value without knowing the key: on
// this architecture the mangling is an exclusive-or with a per-process key followed by a
// rotation to the left. Elsewhere a step whose pointer is mangled is refused at init.
#if defined(__x86_64__)
#define MZK_KNOWN_MANGLING 1
constexpr unsigned kMangleRotation = 17;

inline uintptr_t rotate_right(uintptr_t v, unsigned n) {
    return (v >> n) | (v << (sizeof(uintptr_t) * CHAR_BIT - n));
}
#endif

bool own_pointer_mangled(const __gconv_step* step) {
    return reinterpret_cast<uintptr_t>(step->__fct) != reinterpret_cast<uintptr_t>(&gconv);
}

// The next step's conversion function, or null when it cannot be told.
__gconv_fct next_function(const __gconv_step* step) {
    const __gconv_step* next = step + 1;
    if (next->__shlib_handle == nullptr || !own_pointer_mangled(step)) return next->__fct;
#ifdef MZK_KNOWN_MANGLING
    const uintptr_t diff =
        reinterpret_cast<uintptr_t>(next->__fct) ^ reinterpret_cast<uintptr_t>(step->__fct);
    void* fct = reinterpret_cast<void*>(rotate_right(diff, kMangleRotation) ^
                                        reinterpret_cast<uintptr_t>(&gconv));
    // Whatever the C library does, we only ever call the entry point of a converter.
    Dl_info info;
    if (dladdr(fct, &info) == 0 || info.dli_saddr != fct || info.dli_sname == nullptr ||
        strcmp(info.dli_sname, "gconv") != 0)
        return nullptr;
    return reinterpret_cast<__gconv_fct>(fct);
#else
    return nullptr;
#endif
}

inline void store_unit(unsigned char* p, uint32_t v) { memcpy(p, &v, kUnit); }

inline uint32_t load_unit(const unsigned char* p) {
    uint32_t v;
    memcpy(&v, p, kUnit);
    return v;
}

// What the module's result means to the C library.
int status_of_errno(int e) {
    switch (e) {
        case E2BIG: return __GCONV_FULL_OUTPUT;
        case EILSEQ: return __GCONV_ILLEGAL_INPUT;
        case EINVAL: return __GCONV_INCOMPLETE_INPUT;
        default: return kCannotGoOn;
    }
}

// What runs of the module did besides their output.
struct Tally {
    uint64_t counted = 0;  // non-identical characters converted
    bool dropped = false;  // illegal input skipped under //IGNORE
    void add(const Tally& t) {
        counted += t.counted;
        dropped |= t.dropped;
    }
};

struct Run {
    int status;
    Tally tally;
};

// One run of a member over [*in, inend) into [*out, outend). Under //IGNORE (skip > 0)
// an illegal character is skipped here, `skip` bytes of it as the member's own dropping
// would, while `room` bytes of output are left for what follows (as the C library's
// converters, which test for room before they read a character); the members themselves
// only drop characters without an identical value, so the skip is known without errno.
Run run_member(const mzk_module* m, icv_context* cd, size_t skip, size_t room,
               const unsigned char** in, const unsigned char* inend, unsigned char** out,
               const unsigned char* outend) {
    unsigned char* ip = const_cast<unsigned char*>(*in);
    uint64_t il = static_cast<uint64_t>(inend - *in);
    unsigned char* op = *out;
    uint64_t ol = static_cast<uint64_t>(outend - *out);

    const uint64_t before = cd->nonid_count;
    Run run{__GCONV_EMPTY_INPUT, Tally{}};
    while (m->iconv(cd, &ip, &il, &op, &ol) == MZK_FAILED) {
        const int e = errno;
        if (e != EILSEQ || skip == 0 || il < skip) {
            run.status = status_of_errno(e);
            break;
        }
        if (ol < room) {
            run.status = __GCONV_FULL_OUTPUT;
            break;
        }
        ip += skip;
        il -= skip;
        run.tally.dropped = true;
    }
    run.tally.counted = cd->nonid_count - before;
    *in = ip;
    *out = op;
    return run;
}

// Out of the charset: one run of the decoder into whole characters of [*out, outend), at
// most max_units of them. The member writes UTF-32LE, the internal form itself, in place;
// under //IGNORE an illegal character is skipped by its first byte while there is room for
// a character after it. Where the conversion is to stop at a code without a character, a
// run that went past one (the decoder wrote U+FFFD for it, counted; no code of the charset
// is U+FFFD) is done again with room up to it, and stops there.
Run run_decoder(const mzk_module* m, icv_context* cd, const DecodePolicy& policy,
               const unsigned char** in, const unsigned char* inend, unsigned char** out,
               const unsigned char* outend, size_t max_units) {
    size_t room = static_cast<size_t>(outend - *out) / kUnit;
    if (room > max_units) room = max_units;
    const unsigned char* const start_in = *in;
    unsigned char* const start_out = *out;
    const uint32_t shift = cd->shift_state;
    const size_t skip = policy.ignore ? 1 : 0;
    Run run = run_member(m, cd, skip, kUnit, in, inend, out, start_out + kUnit * room);
    if (run.tally.counted == 0) return run;
    if (policy.drop_nonid) run.tally.dropped = true;
    if (!policy.stop_at_nonid) return run;
    unsigned char* nonid = start_out;
    while (nonid != *out && load_unit(nonid) != 0xFFFD) nonid += kUnit;
    *in = start_in;
    *out = start_out;
    cd->shift_state = shift;
    run = run_member(m, cd, skip, kUnit, in, inend, out, nonid);
    run.status = *out == nonid && run.tally.counted == 0 ? __GCONV_ILLEGAL_INPUT : kCannotGoOn;
    return run;
}

// As the C library's own converters do under //IGNORE, the call that converts the whole
// input still tells that some of it was skipped, whichever call skipped it.
int tell_dropped(__mbstate_t* st, bool dropped, int status) {
    if (!dropped && (st->__count & kDropped) == 0) return status;
    if (status == __GCONV_EMPTY_INPUT) status = __GCONV_ILLEGAL_INPUT;
    if (status == __GCONV_ILLEGAL_INPUT)
        st->__count &= ~kDropped;
    else
        st->__count |= kDropped;
    return status;
}

bool has_carried(const __mbstate_t* st) { return (st->__count & kCarried) != 0; }
uint32_t carried(const __mbstate_t* st) { return static_cast<uint32_t>(st->__value.__wch); }

void carry(__mbstate_t* st, uint32_t ch) {
    st->__count |= kCarried;
    st->__value.__wch = ch;
}

void clear_carried(__mbstate_t* st) {
    st->__count &= ~kCarried;
    st->__value.__wch = 0;
}

// The initial state, as the reset call leaves it.
void reset_state(__mbstate_t* st) {
    st->__count = 0;
    st->__value.__wch = 0;
}

// The module stopped for want of room with room for one character left: the character
// is a pair. Its first goes out, its second waits for the next call. False when it is
// not a pair after all, and then nothing is taken.
bool split_pair(const mzk_module* m, icv_context* cd, const DecodePolicy& policy,
                __mbstate_t* st, const unsigned char** in, const unsigned char* inend,
                unsigned char** out, Tally* tally) {
    unsigned char pair[2 * kUnit];
    unsigned char* end = pair;
    const unsigned char* after = *in;
    const uint32_t shift = cd->shift_state;
    const Run run = run_decoder(m, cd, policy, &after, inend, &end, pair + sizeof pair, 2);
    if (end != pair + sizeof pair) {
        cd->shift_state = shift;  // what it read (a designation) is read again
        return false;
    }
    memcpy(*out, pair, kUnit);
    *out += kUnit;
    uint32_t second;
    memcpy(&second, pair + kUnit, kUnit);
    carry(st, second);
    *in = after;
    tally->add(run.tally);
    return true;
}

// Hands [start, end) of our output to the next step; *consumed tells how far it got.
int pass_on(__gconv_step* step, __gconv_step_data* data, const unsigned char* start,
            const unsigned char* end, const unsigned char** consumed, size_t* irreversible) {
    __gconv_fct fct = next_function(step);
    *consumed = start;
    if (fct == nullptr) return kCannotGoOn;
    return DL_CALL_FCT(fct, (step + 1, data + 1, consumed, end, nullptr, irreversible, 0, 0));
}

int decode_flush(__gconv_step* step, __gconv_step_data* data, unsigned char** outbufstart,
          size_t* irreversible, int do_flush) {
    __mbstate_t* st = data->__statep;
    const bool last = outbufstart != nullptr || (data->__flags & __GCONV_IS_LAST) != 0;
    unsigned char* out = outbufstart != nullptr ? *outbufstart : data->__outbuf;
    // A reset with output (1) writes a character still waiting; one without (2) drops it.
    if (do_flush == 1 && has_carried(st)) {
        if (static_cast<size_t>(data->__outbufend - out) < kUnit) return __GCONV_FULL_OUTPUT;
        store_unit(out, carried(st));
        if (!last) {
            const unsigned char* consumed;
            const int status = pass_on(step, data, out, out + kUnit, &consumed, irreversible);
            if (consumed != out + kUnit) return status;
        } else {
            out += kUnit;
        }
    }
    reset_state(st);
    if (outbufstart != nullptr) {
        *outbufstart = out;
        return __GCONV_OK;
    }
    if (last) {
        data->__outbuf = out;
        return __GCONV_OK;
    }
    __gconv_fct fct = next_function(step);
    if (fct == nullptr) return kCannotGoOn;
    return DL_CALL_FCT(fct, (step + 1, data + 1, nullptr, nullptr, nullptr, irreversible,
                             do_flush, 0));
}

// Where the input and our output stood between two runs of the module within a round,
// what had been tallied up to there, and the module's shift state there.
struct Mark {
    const unsigned char* in;
    unsigned char* out;
    Tally tally;
    uint32_t shift;
};

// A round runs the module in strides of this many characters and marks the end of each,
// so that finding the input for a part of the round only converts again from the mark
// before it.
constexpr size_t kStride = 1024;
constexpr size_t kMaxMarks = 64;

// The end of a round's output from out: no more characters than the next step can take in
// one call, its room at its fewest bytes a character (and a pair beside). A program that
// converts into a small buffer would otherwise have every call fill our whole buffer and
// convert all but the little that the next step took again at the next call.
unsigned char* round_end(const __gconv_step* step, const __gconv_step_data* data,
                         unsigned char* out, unsigned char* outend) {
    const size_t room = static_cast<size_t>(data[1].__outbufend - data[1].__outbuf);
    const int least = step[1].__min_needed_to;
    const size_t units = room / static_cast<size_t>(least > 0 ? least : 1) + 2;
    return static_cast<size_t>(outend - out) / kUnit > units ? out + units * kUnit : outend;
}

int decode(__gconv_step* step, __gconv_step_data* data, const unsigned char** inptrp,
            const unsigned char* inend, unsigned char** outbufstart, size_t* irreversible) {
    const mzk_module* m = static_cast<const mzk_module*>(step->__data);
    __mbstate_t* st = data->__statep;
    const DecodePolicy policy = decode_policy(data);
    const bool last = outbufstart != nullptr || (data->__flags & __GCONV_IS_LAST) != 0;
    unsigned char* out = outbufstart != nullptr ? *outbufstart : data->__outbuf;
    unsigned char* const outend = data->__outbufend;
    const unsigned char* in = *inptrp;

    icv_context* cd = m->open_attr(policy.behavior(), nullptr);
    if (cd == MZK_OPEN_FAILED) return kCannotGoOn;
    cd->shift_state = saved_shift(st);

    Tally tally;  // of what the C library takes from this call
    int status;
    Mark marks[kMaxMarks];
    for (;;) {
        // One round: fill our output, then hand it to the next step.
        unsigned char* const round_out = out;
        const unsigned char* const round_in = in;
        const bool round_pending = has_carried(st);
        const uint32_t pending_ch = carried(st);
        const uint32_t round_shift = cd->shift_state;
        unsigned char* const end = last ? outend : round_end(step, data, out, outend);
        if (round_pending) {
            if (static_cast<size_t>(end - out) < kUnit) {
                status = __GCONV_FULL_OUTPUT;
                break;
            }
            store_unit(out, pending_ch);
            out += kUnit;
            clear_carried(st);
        }
        size_t nmarks = 0;
        marks[nmarks++] = Mark{in, out, Tally{}, round_shift};
        Tally round;
        for (;;) {
            const bool strided = static_cast<size_t>(end - out) / kUnit > kStride;
            const Run run = run_decoder(m, cd, policy, &in, inend, &out, end, kStride);
            round.add(run.tally);
            status = run.status;
            if (status != __GCONV_FULL_OUTPUT || !strided) break;
            if (nmarks < kMaxMarks) marks[nmarks++] = Mark{in, out, round, cd->shift_state};
        }

        if (last || out == round_out) {
            // Nothing goes further: the module's result stands.
            tally.add(round);
            if (status == __GCONV_FULL_OUTPUT && static_cast<size_t>(outend - out) >= kUnit)
                split_pair(m, cd, policy, st, &in, inend, &out, &tally);
            break;
        }

        const unsigned char* consumed;
        const int next_status = pass_on(step, data, round_out, out, &consumed, irreversible);
        if (consumed == out) {
            tally.add(round);
            out = round_out;  // the whole buffer is free again
            if (next_status == __GCONV_EMPTY_INPUT || next_status == __GCONV_OK) {
                if (status == __GCONV_FULL_OUTPUT && in != round_in) continue;
            } else if (status != __GCONV_EMPTY_INPUT || next_status != __GCONV_FULL_OUTPUT) {
                // The next step stopped right at the end of what it was given; when that
                // is all of our input and it merely filled its output, we are done.
                status = next_status;
            }
            break;
        }

        // The next step stopped inside our output (its output is full, or it cannot take a
        // character): find the input that gives exactly the part it took.
        status = next_status;
        if (round_pending && consumed < round_out + kUnit) {
            carry(st, pending_ch);
            in = round_in;
            cd->shift_state = round_shift;
            break;
        }
        size_t k = nmarks - 1;
        while (marks[k].out > consumed) --k;
        in = marks[k].in;
        cd->shift_state = marks[k].shift;
        tally.add(marks[k].tally);
        unsigned char* redo = marks[k].out;
        const size_t taken = static_cast<size_t>(consumed - redo) / kUnit;
        const Run again = run_decoder(m, cd, policy, &in, inend, &redo, outend, taken);
        tally.add(again.tally);
        const size_t redone = static_cast<size_t>(redo - marks[k].out) / kUnit;
        if (redone + 1 == taken) {
            // The next step took the first character of a pair: consume the pair and keep
            // its second character for the next call.
            if (!split_pair(m, cd, policy, st, &in, inend, &redo, &tally)) status = kCannotGoOn;
        } else if (redone != taken) {
            status = kCannotGoOn;
        }
        break;
    }

    save_shift(st, cd->shift_state);
    m->close(cd);
    if (policy.ignore) status = tell_dropped(st, tally.dropped, status);
    if (irreversible != nullptr) *irreversible += static_cast<size_t>(tally.counted);
    *inptrp = in;
    if (outbufstart != nullptr)
        *outbufstart = out;
    else if (last)
        data->__outbuf = out;
    ++data->__invocation_counter;
    return status;
}


// Into the charset. The encoder runs with BHV_NONID_DROP: under //IGNORE a character
// without a code is dropped and counted; without it, the count tells that a run went past
// one, and the stride is done again up to it (redo_stride), to fail there as the C
// library's converters do. Under //TRANSLIT it runs with BHV_SUBST_INVALID: a character
// without a code, and a value that no Unicode text holds (a surrogate or one above
// U+10FFFF, which come from WCHAR_T or UCS-4), become the member's '?', counted, as the
// C library's transliteration ends when its tables have nothing for a character.
constexpr int32_t kEncodeBehavior = BHV_NONID_DROP;
constexpr int32_t kTranslitBehavior = BHV_SUBST_INVALID;

// The encoder runs in strides of this many characters of input, so that a stride done
// again converts characters one by one only within one stride.
constexpr size_t kEncodeStride = 4096;

// Gives a fresh encoder context the base that an earlier call left held, as the input it
// was: a base at the end of the input is held again, and nothing is written. The member
// keeps a held base in its context only, which lives for one call here; so the base is
// kept as a character in the state word and shown to the member again, rather than as
// the member's private bits.
bool present(const mzk_module* m, icv_context* cd, uint32_t base) {
    unsigned char unit[kUnit];
    store_unit(unit, base);
    unsigned char* ip = unit;
    uint64_t il = kUnit;
    unsigned char none;
    unsigned char* op = &none;
    uint64_t ol = 0;
    return m->iconv(cd, &ip, &il, &op, &ol) != MZK_FAILED && il == 0;
}

// Whether the encoder holds a base, asked by its reset call, which writes a held base as
// its own code: here into a scratch buffer. The context then holds nothing and its shift
// state is what it was: the call is made from the initial shift state, in which the reset
// call of a stateful charset writes nothing but the held base (and the return to it).
bool release_held(const mzk_module* m, icv_context* cd) {
    unsigned char scratch[16];
    unsigned char* op = scratch;
    uint64_t ol = sizeof scratch;
    const uint32_t shift = cd->shift_state;
    cd->shift_state = 0;
    const bool held = m->iconv(cd, nullptr, nullptr, &op, &ol) != MZK_FAILED && op != scratch;
    cd->shift_state = shift;
    return held;
}

// Brings an encoder context where the state word says the call began: its shift state,
// and the base held, if any.
bool prime(const mzk_module* m, icv_context* cd, const __mbstate_t* st) {
    cd->shift_state = saved_shift(st);
    return !has_carried(st) || present(m, cd, carried(st));
}

icv_context* open_encoder(const mzk_module* m, int32_t behavior, const __mbstate_t* st) {
    icv_context* cd = m->open_attr(behavior, nullptr);
    if (cd == MZK_OPEN_FAILED) return cd;
    // The end of a call's input is not the end of the text: a unit cut by it stays
    // incomplete whatever the word says (BHV_SUBST_INVALID would replace it).
    cd->aux_state |= ICV_AUX_MORE_INPUT;
    if (!prime(m, cd, st)) {
        m->close(cd);
        return MZK_OPEN_FAILED;
    }
    return cd;
}

// A stride [stride_in, stride_end) done again, one character at a time, where the encoder
// took what the C library's converters would not: a character without a code that is to
// fail (stop_at_no_code), or a character read with no room left (a base that it holds,
// or one it drops under //IGNORE, even right after writing a held base), where those stop
// with E2BIG before they read it. The call's input before the stride is converted again
// first, to bring the context where it stood; the output comes out the same. A counted
// character was dropped unless `replaced` (it was written as '?').
Run redo_stride(const mzk_module* m, icv_context* cd, const __mbstate_t* st, size_t skip,
                bool stop_at_no_code, bool replaced, const unsigned char* call_in,
                unsigned char* call_out, const unsigned char* stride_in,
                const unsigned char* stride_out, const unsigned char* stride_end,
                const unsigned char** in, unsigned char** out, const unsigned char* outend) {
    Run redo{kCannotGoOn, Tally{}};
    *in = stride_in;
    *out = const_cast<unsigned char*>(stride_out);
    release_held(m, cd);
    if (!prime(m, cd, st)) return redo;
    const unsigned char* ip = call_in;
    unsigned char* op = call_out;
    const Run again = run_member(m, cd, skip, 1, &ip, stride_in, &op, outend);
    if (again.status != __GCONV_EMPTY_INPUT || op != stride_out) return redo;
    redo.status = __GCONV_EMPTY_INPUT;
    while (ip != stride_end) {
        // As there, a unit cut by the end of the input is incomplete, room or none.
        if (op == outend && static_cast<size_t>(stride_end - ip) >= kUnit) {
            redo.status = __GCONV_FULL_OUTPUT;
            break;
        }
        const unsigned char* const at = ip;
        const uint64_t count = cd->nonid_count;
        const unsigned char* const next =
            static_cast<size_t>(stride_end - at) > kUnit ? at + kUnit : stride_end;
        const Run one = run_member(m, cd, skip, 1, &ip, next, &op, outend);
        const bool dropped = !replaced && cd->nonid_count != count;
        // What filled the output was a held base written before this character: the C
        // library's converters look for room again before they read it.
        if (op == outend && (dropped || release_held(m, cd))) {
            ip = at;
            redo.status = __GCONV_FULL_OUTPUT;
            break;
        }
        if (dropped && stop_at_no_code) {
            ip = at;  // the character without a code stays; a held base before it went out
            redo.status = __GCONV_ILLEGAL_INPUT;
            break;
        }
        redo.tally.add(one.tally);
        if (one.status != __GCONV_EMPTY_INPUT) {
            redo.status = one.status;
            break;
        }
    }
    *in = ip;
    *out = op;
    return redo;
}

int encode(__gconv_step* step, __gconv_step_data* data, const unsigned char** inptrp,
           const unsigned char* inend, unsigned char** outbufstart, size_t* irreversible) {
    const mzk_module* m = static_cast<const mzk_module*>(step->__data);
    __mbstate_t* st = data->__statep;
    // No converter leads out of the charset but into the internal form, so no path that
    // the C library builds puts a step after this one.
    if (outbufstart == nullptr && (data->__flags & __GCONV_IS_LAST) == 0) return kCannotGoOn;
    const bool translit = (data->__flags & __GCONV_TRANSLIT) != 0;
    // What transliteration does not write is illegal input cut short, which stays.
    const bool ignore = !translit && (data->__flags & __GCONV_IGNORE_ERRORS) != 0;
    unsigned char* out = outbufstart != nullptr ? *outbufstart : data->__outbuf;
    unsigned char* const call_out = out;
    const unsigned char* const outend = data->__outbufend;
    const unsigned char* in = *inptrp;
    const unsigned char* const call_in = in;

    icv_context* cd = open_encoder(m, translit ? kTranslitBehavior : kEncodeBehavior, st);
    if (cd == MZK_OPEN_FAILED) return kCannotGoOn;

    // Under //IGNORE an illegal unit is skipped whole while a byte of room is left.
    const size_t skip = ignore ? kUnit : 0;
    const bool plain = !ignore && !translit;
    Tally tally;
    int status;
    for (;;) {
        const unsigned char* const stride_in = in;
        unsigned char* const stride_out = out;
        const unsigned char* const stride_end =
            static_cast<size_t>(inend - in) / kUnit > kEncodeStride ? in + kUnit * kEncodeStride
                                                                    : inend;
        Run run = run_member(m, cd, skip, 1, &in, stride_end, &out, outend);
        // With the output full, what the encoder took without writing (a dropped character,
        // a held base) may have been read with no room left.
        const bool full = out == outend;
        if ((plain && run.tally.counted != 0) ||
            (full && ((ignore && run.tally.counted != 0) || release_held(m, cd))))
            run = redo_stride(m, cd, st, skip, plain, translit, call_in, call_out, stride_in,
                              stride_out, stride_end, &in, &out, outend);
        tally.add(run.tally);
        status = run.status;
        if (status != __GCONV_EMPTY_INPUT || in == inend) break;
        if (out == outend) {
            // The C library's converters stop before a character when no room is left.
            status = __GCONV_FULL_OUTPUT;
            break;
        }
    }
    if (ignore && tally.counted != 0) tally.dropped = true;

    // A base at the end of what the encoder took is held: it is the last unit consumed,
    // or the one given back to it when it consumed none.
    if (release_held(m, cd))
        carry(st, in != call_in ? load_unit(in - kUnit) : carried(st));
    else
        clear_carried(st);
    save_shift(st, cd->shift_state);
    m->close(cd);
    if (ignore) status = tell_dropped(st, tally.dropped, status);
    if (irreversible != nullptr) *irreversible += static_cast<size_t>(tally.counted);
    *inptrp = in;
    if (outbufstart != nullptr)
        *outbufstart = out;
    else
        data->__outbuf = out;
    ++data->__invocation_counter;
    return status;
}

// The reset call into the charset: one with output (1) writes a held base as its own
// code and returns the output to the initial shift state (ESC ( B), by the encoder's own
// reset call, or says E2BIG and keeps both as they were; one without (2) drops them.
int encode_flush(__gconv_step* step, __gconv_step_data* data, unsigned char** outbufstart,
                 int do_flush) {
    const mzk_module* m = static_cast<const mzk_module*>(step->__data);
    __mbstate_t* st = data->__statep;
    if (outbufstart == nullptr && (data->__flags & __GCONV_IS_LAST) == 0) return kCannotGoOn;
    unsigned char* out = outbufstart != nullptr ? *outbufstart : data->__outbuf;
    if (do_flush == 1 && (has_carried(st) || saved_shift(st) != 0)) {
        icv_context* cd = open_encoder(m, kEncodeBehavior, st);
        if (cd == MZK_OPEN_FAILED) return kCannotGoOn;
        unsigned char* op = out;
        uint64_t ol = static_cast<uint64_t>(data->__outbufend - out);
        const bool written = m->iconv(cd, nullptr, nullptr, &op, &ol) != MZK_FAILED;
        const int e = errno;
        m->close(cd);
        if (!written) return e == E2BIG ? __GCONV_FULL_OUTPUT : kCannotGoOn;
        out = op;
    }
    reset_state(st);
    if (outbufstart != nullptr)
        *outbufstart = out;
    else
        data->__outbuf = out;
    return __GCONV_OK;
}

}  // namespace

int gconv_init(__gconv_step* step) {
    mzk_member_kind kind;
    if (strcmp(step->__from_name, kCharset) == 0 && strcmp(step->__to_name, kInternal) == 0)
        kind = MZK_DECODER;
    else if (strcmp(step->__from_name, kInternal) == 0 && strcmp(step->__to_name, kCharset) == 0)
        kind = MZK_ENCODER;
    else
        return __GCONV_NOCONV;
#ifndef MZK_KNOWN_MANGLING
    // Only the step out of the charset calls the next one.
    if (kind == MZK_DECODER && own_pointer_mangled(step)) return __GCONV_NOCONV;
#endif
    // Cheap after the first: the member stays loaded for the process.
    const mzk_module* m = mzk_module_beside(reinterpret_cast<const void*>(&gconv), kind);
    if (m == nullptr) return __GCONV_NOCONV;
    step->__data = const_cast<mzk_module*>(m);
    if (kind == MZK_DECODER) {
        step->__min_needed_from = 1;
        step->__max_needed_from = kStateful ? 6 : 3;  // ESC $ ( Q and a code
        step->__min_needed_to = kUnit;
        step->__max_needed_to = 2 * kUnit;  // a pair
        step->__stateful = kStateful ? 1 : 0;
    } else {
        step->__min_needed_from = kUnit;
        step->__max_needed_from = 2 * kUnit;  // a pair
        step->__min_needed_to = 1;
        step->__max_needed_to = kStateful ? 6 : 3;
        step->__stateful = 1;  // a held base, and the output's set
    }
    return __GCONV_OK;
}

void gconv_end(__gconv_step* step) {
    // The member stays loaded: other steps, and later opens, use it.
    step->__data = nullptr;
}

int gconv(__gconv_step* step, __gconv_step_data* data, const unsigned char** inptrp,
          const unsigned char* inend, unsigned char** outbufstart, size_t* irreversible,
          int do_flush, int /*consume_incomplete*/) {
    // consume_incomplete asks a converter to keep a cut character in the state. The C
    // library asks it only of the charset of a locale, which this one, with no way back
    // from the internal form, cannot be; a cut character is left unconsumed as for iconv.
    // The member reports through errno; the caller's errno is none of its business.
    const int saved_errno = errno;
    const mzk_module* m = static_cast<const mzk_module*>(step->__data);
    int status;
    if (m->kind == MZK_ENCODER)
        status = do_flush != 0 ? encode_flush(step, data, outbufstart, do_flush)
                               : encode(step, data, inptrp, inend, outbufstart, irreversible);
    else
        status = do_flush != 0 ? decode_flush(step, data, outbufstart, irreversible, do_flush)
                               : decode(step, data, inptrp, inend, outbufstart, irreversible);
    errno = saved_errno;
    return status;
}
