// mzk_iconv._mzk: the family's members as Python codecs. A conversion is one member call
// over the whole buffer into output reserved once at its bound; Python's error handler runs
// only where the member stops or counts a character, at the place that the member found.
//
// Python's str reaches the members as UTF-32LE (a str of four-byte kind is that already),
// as UTF-16LE when the member exists and the str has no surrogate, or as UTF-8 when it is
// ASCII or the family's hex texts are asked for.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "context_record.h"
#include "hex_text.h"
#include "icv.h"
#include "mzk_host.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "str data is read as UTF-32LE");

namespace {

// Input longer than this is converted with the GIL released.
constexpr size_t kReleaseGil = 16 * 1024;

// ---------------------------------------------------------------------------------------
// Output

// A growing output: plain memory, or the bytes object that the conversion returns.
class Buffer {
public:
    explicit Buffer(bool as_bytes) : as_bytes_(as_bytes) {}
    ~Buffer() {
        if (as_bytes_) Py_XDECREF(bytes_);
        else free(data_);
    }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    unsigned char* data() const { return data_; }
    unsigned char* end() const { return data_ + len_; }
    size_t len() const { return len_; }
    size_t room() const { return cap_ - len_; }
    void set_end(unsigned char* p) { len_ = static_cast<size_t>(p - data_); }
    void truncate(size_t len) { len_ = len; }

    // Room for `extra` more bytes; false with MemoryError set.
    bool reserve(size_t extra) {
        if (cap_ - len_ >= extra) return true;
        size_t want = len_ + extra;
        if (want < cap_ + cap_ / 2) want = cap_ + cap_ / 2;
        if (as_bytes_) {
            if (bytes_ == nullptr) {
                bytes_ = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(want));
                if (bytes_ == nullptr) return false;
            } else if (_PyBytes_Resize(&bytes_, static_cast<Py_ssize_t>(want)) < 0) {
                return false;
            }
            data_ = reinterpret_cast<unsigned char*>(PyBytes_AS_STRING(bytes_));
        } else {
            void* p = realloc(data_, want);
            if (p == nullptr) {
                PyErr_NoMemory();
                return false;
            }
            data_ = static_cast<unsigned char*>(p);
        }
        cap_ = want;
        return true;
    }

    bool append(const void* p, size_t n) {
        if (!reserve(n)) return false;
        memcpy(data_ + len_, p, n);
        len_ += n;
        return true;
    }

    // The bytes object, cut to what was written.
    PyObject* take_bytes() {
        if (bytes_ == nullptr) return PyBytes_FromStringAndSize("", 0);
        if (_PyBytes_Resize(&bytes_, static_cast<Py_ssize_t>(len_)) < 0) return nullptr;
        PyObject* r = bytes_;
        bytes_ = nullptr;
        data_ = nullptr;
        cap_ = len_ = 0;
        return r;
    }

private:
    bool as_bytes_;
    PyObject* bytes_ = nullptr;
    unsigned char* data_ = nullptr;
    size_t len_ = 0, cap_ = 0;
};

// Appends the code points of a str as UTF-32LE.
bool append_utf32(Buffer& out, PyObject* s) {
    const Py_ssize_t n = PyUnicode_GET_LENGTH(s);
    if (!out.reserve(static_cast<size_t>(n) * 4)) return false;
    const int kind = PyUnicode_KIND(s);
    const void* data = PyUnicode_DATA(s);
    uint32_t* o = reinterpret_cast<uint32_t*>(out.end());
    for (Py_ssize_t i = 0; i < n; ++i) o[i] = PyUnicode_READ(kind, data, i);
    out.set_end(out.end() + 4 * n);
    return true;
}

// ---------------------------------------------------------------------------------------
// Members and conversions

// The forms of Unicode that a member of the package reads or writes.
enum Form { kUtf8 = 0, kUtf16 = 1, kUtf32 = 2, kForms = 3 };
constexpr size_t kUnitOf[kForms] = {1, 2, 4};

// A whole context, its escape history included, as it stood before a call.
struct Snapshot {
    mzk::ContextRecord record;
    void save(const icv_context* cd) { memcpy(&record, cd, sizeof record); }
    void restore(icv_context* cd) const { memcpy(cd, &record, sizeof record); }
};

void set_more_input(icv_context* cd, bool more) {
    if (more) cd->aux_state |= ICV_AUX_MORE_INPUT;
    else cd->aux_state &= ~ICV_AUX_MORE_INPUT;
}

// What stopped a run: nothing, illegal input, a character cut by the end of the input, or
// a character without an identical value (which the member counted).
enum class Fault { None, Illegal, Incomplete, NoCharacter };

struct Stop {
    Fault fault;
    size_t start, end;  // byte offsets in the input
};

// One conversion of [in, in + n) in steps up to each fault. `unit` is the input's unit
// (the search for a counted character goes by whole units), `bound` the most output bytes
// that one input byte can give.
struct Run {
    mzk::Conversion* conv;
    const unsigned char* in;
    size_t n;
    size_t unit;
    size_t bound;
    bool more;   // the input goes on after n (an incremental piece that is not the last)
    bool watch;  // a counted character is a fault (no non-identical bit in the word)

    icv_context* cd() const { return conv->context(); }

    // One member call from `pos` up to `end` into out; the member's error, 0 on success.
    int call(size_t& pos, size_t end, Buffer& out, bool more_input) const {
        const unsigned char* ip = in + pos;
        size_t il = end - pos;
        unsigned char* op = out.end();
        size_t ol = out.room();
        set_more_input(cd(), more_input);
        mzk::Status st;
        if (il > kReleaseGil) {
            Py_BEGIN_ALLOW_THREADS
            st = conv->convert(ip, il, op, ol);
            Py_END_ALLOW_THREADS
        } else {
            st = conv->convert(ip, il, op, ol);
        }
        pos = static_cast<size_t>(ip - in);
        out.set_end(op);
        return st.error;
    }

    // Converts from pos up to the next fault. False with a Python error set.
    bool next(size_t& pos, Buffer& out, Stop& stop) const {
        for (;;) {
            if (!out.reserve((n - pos) * bound + 64)) return false;
            Snapshot before;
            before.save(cd());
            const size_t from = pos, out_from = out.len();
            const int err = call(pos, n, out, more);
            if (watch && cd()->nonid_count != before.record.context.nonid_count) {
                out.truncate(out_from);
                find_counted(before, from, pos, out, stop);
                return true;
            }
            if (err == 0) {
                stop = {Fault::None, pos, pos};
                return true;
            }
            if (err == E2BIG) {
                // The bound is only what the forms allow; more room then.
                if (!out.reserve(out.room() * 2 + 4096)) return false;
                continue;
            }
            if (err == EINVAL) {
                stop = {Fault::Incomplete, pos, n};
                return true;
            }
            if (err == EILSEQ) {
                stop = {Fault::Illegal, pos, illegal_end(pos)};
                return true;
            }
            errno = err;
            PyErr_SetFromErrno(PyExc_OSError);
            return false;
        }
    }

    // The first counted character after `from`, where the context stood as in `before`:
    // the shortest input from `from` that the member counts a character in ends with it.
    // Found by doubling steps, then halving; each trial runs from `before` again, so the
    // cost stays that of the stretch up to the character. The output takes everything
    // before the character, and the context stands where the character begins (a base
    // that it follows may be held).
    void find_counted(const Snapshot& before, size_t from, size_t& pos, Buffer& out,
                      Stop& stop) const {
        const uint64_t count = before.record.context.nonid_count;
        const size_t out_from = out.len();
        auto counted_within = [&](size_t len) {
            before.restore(cd());
            size_t p = from;
            call(p, from + len, out, true);
            out.truncate(out_from);
            return cd()->nonid_count != count;
        };
        size_t lo = 0, hi = unit * 64;  // nothing counted within lo; hi not yet tried
        while (hi < n - from && !counted_within(hi)) {
            lo = hi;
            hi *= 2;
        }
        if (hi > n - from) hi = n - from;
        while (hi - lo > unit) {
            const size_t mid = lo + (hi - lo) / 2 / unit * unit;
            if (counted_within(mid)) hi = mid;
            else lo = mid;
        }
        // The input before the character's last unit, with more to come: the character is
        // cut there and the member stops where it begins.
        before.restore(cd());
        pos = from;
        call(pos, from + hi - unit, out, true);
        stop = {Fault::NoCharacter, pos, from + hi};
        set_more_input(cd(), more);
    }

    // Where illegal input at `at` ends, as the member sees it: the shortest input from there
    // that it drops something of, with no room to write what follows (one byte in
    // EUC-JIS-2004, a code of two that the set in force lacks in ISO-2022-JP-2004).
    size_t illegal_end(size_t at) const {
        Snapshot before;
        before.save(cd());
        size_t end = at + unit;
        for (size_t len = unit; len <= 8 * unit && at + len <= n; len += unit) {
            before.restore(cd());
            cd()->behavior = BHV_ILSEQ_DROP;
            set_more_input(cd(), true);
            const unsigned char* ip = in + at;
            size_t il = len;
            unsigned char none;
            unsigned char* op = &none;
            size_t ol = 0;
            conv->convert(ip, il, op, ol);
            if (ip != in + at) {
                end = static_cast<size_t>(ip - in);
                break;
            }
        }
        before.restore(cd());
        return end;
    }

    // Takes the character [stop.start, stop.end) into a scratch output, so that the
    // context stands after it.
    void pass(const Stop& stop) const {
        unsigned char scratch[64];
        const unsigned char* ip = in + stop.start;
        size_t il = stop.end - stop.start;
        unsigned char* op = scratch;
        size_t ol = sizeof scratch;
        set_more_input(cd(), true);
        conv->convert(ip, il, op, ol);
        set_more_input(cd(), more);
    }
};

// ---------------------------------------------------------------------------------------
// Error policies

// How a conversion treats what does not convert: Python's strict, the family's hex texts
// (mzk-hex), their restoration (mzk-unhex, strict otherwise), or a Python error handler.
enum class Policy { Strict, Hex, Unhex, Handler };

struct Errors {
    Policy policy = Policy::Strict;
    const char* name = "strict";
    PyObject* handler = nullptr;  // looked up at the first fault
    ~Errors() { Py_XDECREF(handler); }

    bool parse(PyObject* obj) {
        if (obj == nullptr || obj == Py_None) return true;
        if (!PyUnicode_Check(obj)) {
            PyErr_SetString(PyExc_TypeError, "errors must be a str");
            return false;
        }
        name = PyUnicode_AsUTF8(obj);
        if (name == nullptr) return false;
        if (strcmp(name, "strict") == 0) policy = Policy::Strict;
        else if (strcmp(name, "mzk-hex") == 0) policy = Policy::Hex;
        else if (strcmp(name, "mzk-unhex") == 0) policy = Policy::Unhex;
        else policy = Policy::Handler;
        return true;
    }

    PyObject* lookup() {
        if (handler == nullptr) handler = PyCodec_LookupError(name);
        return handler;
    }
};

// The behaviour word of a policy, and the form of Unicode it converts through.
constexpr uint32_t kHexBits = BHV_ILSEQ_HEX | BHV_NONID_HEX;
constexpr uint32_t kUnhexBits = BHV_ILSEQ_UNHEX | BHV_NONID_UNHEX;

uint32_t behavior_of(Policy p) {
    return p == Policy::Hex ? kHexBits : p == Policy::Unhex ? kUnhexBits : 0;
}

const char* reason_of(Fault f, bool decoding) {
    switch (f) {
        case Fault::Illegal: return decoding ? "illegal multibyte sequence" : "illegal character";
        case Fault::Incomplete: return "incomplete multibyte sequence";
        default: return decoding ? "code without a character" : "character without a code";
    }
}

// The handler's answer (replacement, position): the position made absolute and checked.
bool parse_answer(PyObject* res, bool decoding, size_t len, PyObject** rep, size_t* pos) {
    Py_ssize_t newpos;
    if (!PyTuple_Check(res) || PyTuple_GET_SIZE(res) != 2 ||
        !PyLong_Check(PyTuple_GET_ITEM(res, 1)) ||
        !(PyUnicode_Check(PyTuple_GET_ITEM(res, 0)) ||
          (!decoding && PyBytes_Check(PyTuple_GET_ITEM(res, 0))))) {
        PyErr_SetString(PyExc_TypeError,
                        decoding ? "decoding error handler must return (str, int) tuple"
                                 : "encoding error handler must return (str/bytes, int) tuple");
        return false;
    }
    newpos = PyLong_AsSsize_t(PyTuple_GET_ITEM(res, 1));
    if (newpos == -1 && PyErr_Occurred()) return false;
    if (newpos < 0) newpos += static_cast<Py_ssize_t>(len);
    if (newpos < 0 || static_cast<size_t>(newpos) > len) {
        PyErr_Format(PyExc_IndexError, "position %zd from error handler out of bounds", newpos);
        return false;
    }
    *rep = PyTuple_GET_ITEM(res, 0);
    *pos = static_cast<size_t>(newpos);
    return true;
}

// ---------------------------------------------------------------------------------------
// The charset object: its members

struct Charset {
    PyObject_HEAD
    PyObject* name;  // the codec's name, for the exceptions
    std::unique_ptr<mzk::Module> decoders[kForms];
    std::unique_ptr<mzk::Module> encoders[kForms];
};

extern PyTypeObject CharsetType;

// ---------------------------------------------------------------------------------------
// Decoding

// Bytes that a decoder holds between pieces, and its context, for one decoding.
struct DecodeState {
    mzk::Conversion* conv;
    Form form;  // the decoder's output: UTF-32LE, or UTF-8 for mzk-unhex
};

PyObject* utf8_text(const Buffer& out) {
    return PyUnicode_DecodeUTF8(reinterpret_cast<const char*>(out.data()),
                                static_cast<Py_ssize_t>(out.len()), "surrogateescape");
}

// Appends IL--XX for each byte, as UTF-32LE.
bool append_hex_texts(Buffer& out, const unsigned char* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const uint32_t text[6] = {'I', 'L', '-', '-', mzk::hex_digit(p[i] >> 4),
                                  mzk::hex_digit(p[i] & 0xF)};
        if (!out.append(text, sizeof text)) return false;
    }
    return true;
}

// Decodes [data, data + n) with `conv` into out (UTF-32LE, or UTF-8 under mzk-unhex).
// Returns the bytes consumed (fewer than n when a piece that is not the last ends inside
// a character), or -1 with a Python error set.
Py_ssize_t decode_into(Charset* cs, mzk::Conversion& conv, Form form, const unsigned char* data,
                       size_t n, PyObject* input, bool final, Errors& errors, Buffer& out) {
    conv.set_behavior(behavior_of(errors.policy));
    const size_t unit_out = kUnitOf[form];
    // At most one character a byte, a pair from two bytes; hex texts six characters a byte.
    const size_t bound = (errors.policy == Policy::Hex ? 6 : 1) * unit_out +
                         (form == kUtf8 ? 3 : 0);
    Run run{&conv, data, n, 1, bound, !final, errors.policy != Policy::Hex};
    PyObject* exc = nullptr;
    PyObject* owned_input = nullptr;
    size_t pos = 0;
    Py_ssize_t result = -1;
    for (;;) {
        Stop stop;
        if (!run.next(pos, out, stop)) break;
        if (stop.fault == Fault::None) {
            result = static_cast<Py_ssize_t>(n);
            break;
        }
        if (stop.fault == Fault::Incomplete && !final) {
            result = static_cast<Py_ssize_t>(stop.start);
            break;
        }
        if (stop.fault == Fault::NoCharacter) run.pass(stop);
        if (errors.policy == Policy::Hex) {
            // The one fault that the member leaves to us: a character cut by the end.
            if (!append_hex_texts(out, data + stop.start, stop.end - stop.start)) break;
            pos = stop.end;
            continue;
        }
        if (input == nullptr) {
            owned_input = PyBytes_FromStringAndSize(reinterpret_cast<const char*>(data),
                                                    static_cast<Py_ssize_t>(n));
            if (owned_input == nullptr) break;
            input = owned_input;
        }
        const char* reason = reason_of(stop.fault, true);
        if (exc == nullptr) {
            exc = PyObject_CallFunction(PyExc_UnicodeDecodeError, "OOnns", cs->name, input,
                                        static_cast<Py_ssize_t>(stop.start),
                                        static_cast<Py_ssize_t>(stop.end), reason);
            if (exc == nullptr) break;
        } else if (PyUnicodeDecodeError_SetStart(exc, static_cast<Py_ssize_t>(stop.start)) < 0 ||
                   PyUnicodeDecodeError_SetEnd(exc, static_cast<Py_ssize_t>(stop.end)) < 0 ||
                   PyUnicodeDecodeError_SetReason(exc, reason) < 0) {
            break;
        }
        if (errors.policy != Policy::Handler) {
            PyErr_SetObject(PyExc_UnicodeDecodeError, exc);
            break;
        }
        PyObject* handler = errors.lookup();
        if (handler == nullptr) break;
        PyObject* res = PyObject_CallOneArg(handler, exc);
        if (res == nullptr) break;
        PyObject* rep;
        size_t newpos;
        const bool ok = parse_answer(res, true, n, &rep, &newpos) && append_utf32(out, rep);
        Py_DECREF(res);
        if (!ok) break;
        pos = newpos;
    }
    Py_XDECREF(exc);
    Py_XDECREF(owned_input);
    return result;
}

// The str of a decoder's output.
PyObject* text_of(const Buffer& out, Form form) {
    if (form == kUtf8) return utf8_text(out);
    return PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, out.data(),
                                     static_cast<Py_ssize_t>(out.len() / 4));
}

Form decode_form(Policy p) { return p == Policy::Unhex ? kUtf8 : kUtf32; }

bool check_form(Charset* cs, Form form, bool decoding) {
    if ((decoding ? cs->decoders : cs->encoders)[form]) return true;
    PyErr_Format(PyExc_LookupError, "%U: the package lacks the %s member that this needs",
                 cs->name, form == kUtf8 ? "UTF-8" : "UTF-32LE");
    return false;
}

// Charset.decode(data, errors="strict", final=True) -> (str, consumed)
PyObject* charset_decode(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* kw[] = {"input", "errors", "final", nullptr};
    Py_buffer view;
    PyObject* errors_obj = nullptr;
    int final = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*|Op:decode", const_cast<char**>(kw), &view,
                                     &errors_obj, &final))
        return nullptr;
    Charset* cs = reinterpret_cast<Charset*>(self);
    Errors errors;
    PyObject* result = nullptr;
    if (errors.parse(errors_obj)) {
        const Form form = decode_form(errors.policy);
        if (check_form(cs, form, true)) {
            try {
                mzk::Conversion conv(*cs->decoders[form]);
                Buffer out(false);
                PyObject* input = PyBytes_Check(view.obj) ? view.obj : nullptr;
                const Py_ssize_t used =
                    decode_into(cs, conv, form, static_cast<const unsigned char*>(view.buf),
                                static_cast<size_t>(view.len), input, final != 0, errors, out);
                if (used >= 0) {
                    PyObject* text = text_of(out, form);
                    if (text != nullptr) result = Py_BuildValue("Nn", text, used);
                }
            } catch (const std::exception& e) {
                PyErr_SetString(PyExc_OSError, e.what());
            }
        }
    }
    PyBuffer_Release(&view);
    return result;
}

// ---------------------------------------------------------------------------------------
// Encoding

// A str as the input of an encoder: its own data when it is UTF-32LE already or ASCII
// (UTF-8), else a UTF-32LE copy.
struct EncodeInput {
    Form form;
    const unsigned char* data;
    size_t n;  // bytes
    std::unique_ptr<uint32_t[]> copy;
    std::string utf8;

    bool make(PyObject* s, Form want, bool have_utf8) {
        const Py_ssize_t len = PyUnicode_GET_LENGTH(s);
        const int kind = PyUnicode_KIND(s);
        if (want == kUtf8 || (PyUnicode_IS_ASCII(s) && have_utf8)) {
            form = kUtf8;
            if (PyUnicode_IS_ASCII(s)) {
                data = static_cast<const unsigned char*>(PyUnicode_DATA(s));
                n = static_cast<size_t>(len);
                return true;
            }
            // Lone surrogates as their three bytes, which the member finds illegal.
            PyObject* b = PyUnicode_AsEncodedString(s, "utf-8", "surrogatepass");
            if (b == nullptr) return false;
            utf8.assign(PyBytes_AS_STRING(b), static_cast<size_t>(PyBytes_GET_SIZE(b)));
            Py_DECREF(b);
            data = reinterpret_cast<const unsigned char*>(utf8.data());
            n = utf8.size();
            return true;
        }
        form = kUtf32;
        n = static_cast<size_t>(len) * 4;
        if (kind == PyUnicode_4BYTE_KIND) {
            data = static_cast<const unsigned char*>(PyUnicode_DATA(s));
            return true;
        }
        copy.reset(new (std::nothrow) uint32_t[len > 0 ? len : 1]);
        if (!copy) {
            PyErr_NoMemory();
            return false;
        }
        const void* src = PyUnicode_DATA(s);
        if (kind == PyUnicode_1BYTE_KIND) {
            const Py_UCS1* p = static_cast<const Py_UCS1*>(src);
            for (Py_ssize_t i = 0; i < len; ++i) copy[i] = p[i];
        } else {
            const Py_UCS2* p = static_cast<const Py_UCS2*>(src);
            for (Py_ssize_t i = 0; i < len; ++i) copy[i] = p[i];
        }
        data = reinterpret_cast<const unsigned char*>(copy.get());
        return true;
    }

    // The str index of a byte offset.
    size_t index(size_t off) const {
        if (form == kUtf32) return off / 4;
        size_t chars = 0;
        for (size_t i = 0; i < off; ++i) chars += (data[i] & 0xC0) != 0x80;
        return chars;
    }
};

Form encode_form(Policy p) { return p == Policy::Hex || p == Policy::Unhex ? kUtf8 : kUtf32; }

// Writes what the encoder holds (a base that a mark could follow; the return to the
// initial shift state) and puts its state back as after open.
bool flush(mzk::Conversion& conv, Buffer& out) {
    if (!out.reserve(64)) return false;
    unsigned char* op = out.end();
    size_t ol = out.room();
    const mzk::Status st = conv.flush(op, ol);
    out.set_end(op);
    if (!st.ok()) {
        errno = st.error;
        PyErr_SetFromErrno(PyExc_OSError);
        return false;
    }
    return true;
}

// A handler's replacement str, encoded strictly after what came before it, in the form
// that the conversion reads.
bool encode_replacement(mzk::Conversion& conv, Form form, PyObject* rep, Buffer& out) {
    EncodeInput in;
    if (!in.make(rep, form, false)) return false;
    const uint64_t count = conv.context()->nonid_count;
    Run run{&conv, in.data, in.n, kUnitOf[form], 8, false, true};
    size_t pos = 0;
    Stop stop;
    if (!run.next(pos, out, stop)) return false;
    return stop.fault == Fault::None && conv.context()->nonid_count == count && flush(conv, out);
}

// Encodes the str s: the whole of it, written out to the end (a held base included), the
// encoder back in its initial state. Returns the bytes, or null with a Python error set.
PyObject* encode_str(Charset* cs, PyObject* s, Errors& errors) {
    const Form want = encode_form(errors.policy);
    EncodeInput in;
    if (!check_form(cs, want, false) || !in.make(s, want, cs->encoders[kUtf8] != nullptr))
        return nullptr;
    PyObject* result = nullptr;
    PyObject* exc = nullptr;
    try {
        mzk::Conversion conv(*cs->encoders[in.form], behavior_of(errors.policy));
        // Per input byte: an escape sequence and two bytes for a character of three bytes of
        // UTF-8 or four of UTF-32LE, a return to ASCII and a byte for one; a hex text (and
        // that return) for each byte.
        const size_t unit = kUnitOf[in.form];
        const size_t bound = errors.policy == Policy::Hex ? 10 : unit == 1 ? 4 : 2;
        Run run{&conv, in.data, in.n, unit, bound, false, errors.policy != Policy::Hex};
        Buffer out(true);
        size_t pos = 0;
        const size_t len = static_cast<size_t>(PyUnicode_GET_LENGTH(s));
        for (;;) {
            Stop stop;
            if (!run.next(pos, out, stop)) break;
            // What comes before the fault, or the end, goes out whole.
            if (!flush(conv, out)) break;
            if (stop.fault == Fault::None) {
                result = out.take_bytes();
                break;
            }
            const size_t start = in.index(stop.start);
            const char* reason = reason_of(stop.fault, false);
            if (exc == nullptr) {
                exc = PyObject_CallFunction(PyExc_UnicodeEncodeError, "OOnns", cs->name, s,
                                            static_cast<Py_ssize_t>(start),
                                            static_cast<Py_ssize_t>(start + 1), reason);
                if (exc == nullptr) break;
            } else if (PyUnicodeEncodeError_SetStart(exc, static_cast<Py_ssize_t>(start)) < 0 ||
                       PyUnicodeEncodeError_SetEnd(exc, static_cast<Py_ssize_t>(start + 1)) < 0 ||
                       PyUnicodeEncodeError_SetReason(exc, reason) < 0) {
                break;
            }
            if (errors.policy != Policy::Handler) {
                PyErr_SetObject(PyExc_UnicodeEncodeError, exc);
                break;
            }
            PyObject* handler = errors.lookup();
            if (handler == nullptr) break;
            PyObject* res = PyObject_CallOneArg(handler, exc);
            if (res == nullptr) break;
            PyObject* rep;
            size_t newpos;
            bool ok = parse_answer(res, false, len, &rep, &newpos);
            if (ok && PyBytes_Check(rep)) {
                ok = out.append(PyBytes_AS_STRING(rep), static_cast<size_t>(PyBytes_GET_SIZE(rep)));
            } else if (ok && !encode_replacement(conv, in.form, rep, out)) {
                if (!PyErr_Occurred()) PyErr_SetObject(PyExc_UnicodeEncodeError, exc);
                ok = false;
            }
            Py_DECREF(res);
            if (!ok) break;
            pos = newpos * unit;  // a handler's str is UTF-32LE, or ASCII as UTF-8
        }
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_OSError, e.what());
    }
    Py_XDECREF(exc);
    return result;
}

// Charset.encode(str, errors="strict") -> (bytes, consumed)
PyObject* charset_encode(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* kw[] = {"input", "errors", nullptr};
    PyObject* s;
    PyObject* errors_obj = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "U|O:encode", const_cast<char**>(kw), &s,
                                     &errors_obj))
        return nullptr;
    Errors errors;
    if (!errors.parse(errors_obj)) return nullptr;
    PyObject* bytes = encode_str(reinterpret_cast<Charset*>(self), s, errors);
    if (bytes == nullptr) return nullptr;
    return Py_BuildValue("Nn", bytes, PyUnicode_GET_LENGTH(s));
}

// ---------------------------------------------------------------------------------------
// The incremental decoder

struct Decoder {
    PyObject_HEAD
    Charset* charset;
    mzk::Conversion* conv;
    Form form;
    PyObject* pending;  // bytes: the start of a character that the last piece cut
    PyObject* pending_text;  // bytes: UTF-8 that mzk-unhex restored and a piece cut
    bool busy;
};

extern PyTypeObject DecoderType;

bool decoder_open(Decoder* d, Form form) {
    if (d->conv != nullptr && d->form == form) return true;
    if (!check_form(d->charset, form, true)) return false;
    try {
        auto* conv = new mzk::Conversion(*d->charset->decoders[form]);
        delete d->conv;
        d->conv = conv;
        d->form = form;
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_OSError, e.what());
        return false;
    }
    return true;
}

PyObject* decoder_decode(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* kw[] = {"input", "final", "errors", nullptr};
    Decoder* d = reinterpret_cast<Decoder*>(self);
    Py_buffer view;
    int final = 0;
    PyObject* errors_obj = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*|pO:decode", const_cast<char**>(kw), &view,
                                     &final, &errors_obj))
        return nullptr;
    Errors errors;
    PyObject* result = nullptr;
    if (d->busy) {
        PyErr_SetString(PyExc_RuntimeError, "decoder used by two threads at once");
    } else if (errors.parse(errors_obj) && decoder_open(d, decode_form(errors.policy))) {
        d->busy = true;
        // The held bytes come first.
        PyObject* joined = nullptr;
        const unsigned char* data = static_cast<const unsigned char*>(view.buf);
        size_t n = static_cast<size_t>(view.len);
        if (PyBytes_GET_SIZE(d->pending) > 0) {
            joined = PyBytes_FromStringAndSize(nullptr, PyBytes_GET_SIZE(d->pending) + view.len);
            if (joined != nullptr) {
                memcpy(PyBytes_AS_STRING(joined), PyBytes_AS_STRING(d->pending),
                       PyBytes_GET_SIZE(d->pending));
                memcpy(PyBytes_AS_STRING(joined) + PyBytes_GET_SIZE(d->pending), view.buf,
                       view.len);
                data = reinterpret_cast<const unsigned char*>(PyBytes_AS_STRING(joined));
                n = static_cast<size_t>(PyBytes_GET_SIZE(joined));
            }
        }
        if (joined != nullptr || PyBytes_GET_SIZE(d->pending) == 0) {
            Buffer out(false);
            if (d->form == kUtf8 && PyBytes_GET_SIZE(d->pending_text) > 0)
                out.append(PyBytes_AS_STRING(d->pending_text), PyBytes_GET_SIZE(d->pending_text));
            const Py_ssize_t used = decode_into(d->charset, *d->conv, d->form, data, n,
                                                joined != nullptr ? joined
                                                : PyBytes_Check(view.obj) ? view.obj : nullptr,
                                                final != 0, errors, out);
            if (used >= 0) {
                PyObject* rest = PyBytes_FromStringAndSize(
                    reinterpret_cast<const char*>(data) + used, static_cast<Py_ssize_t>(n) - used);
                Py_ssize_t text_used = static_cast<Py_ssize_t>(out.len());
                PyObject* text = nullptr;
                if (d->form == kUtf8) {
                    text = PyUnicode_DecodeUTF8Stateful(reinterpret_cast<const char*>(out.data()),
                                                        static_cast<Py_ssize_t>(out.len()),
                                                        "surrogateescape",
                                                        final ? nullptr : &text_used);
                } else {
                    text = text_of(out, d->form);
                }
                PyObject* rest_text = PyBytes_FromStringAndSize(
                    reinterpret_cast<const char*>(out.data()) + text_used,
                    static_cast<Py_ssize_t>(out.len()) - text_used);
                if (rest != nullptr && text != nullptr && rest_text != nullptr) {
                    Py_SETREF(d->pending, rest);
                    Py_SETREF(d->pending_text, rest_text);
                    result = text;
                } else {
                    Py_XDECREF(rest);
                    Py_XDECREF(text);
                    Py_XDECREF(rest_text);
                }
            }
        }
        Py_XDECREF(joined);
        d->busy = false;
    }
    PyBuffer_Release(&view);
    return result;
}

PyObject* decoder_reset(PyObject* self, PyObject*) {
    Decoder* d = reinterpret_cast<Decoder*>(self);
    delete d->conv;  // opened again, as new, when next used
    d->conv = nullptr;
    Py_SETREF(d->pending, PyBytes_FromStringAndSize("", 0));
    Py_SETREF(d->pending_text, PyBytes_FromStringAndSize("", 0));
    Py_RETURN_NONE;
}

// (pending bytes, state): the state is the context's shift state, and in the bits above
// 32 its other state bits; a decoder as opened has (b"", 0).
PyObject* decoder_getstate(PyObject* self, PyObject*) {
    Decoder* d = reinterpret_cast<Decoder*>(self);
    unsigned long long state = 0;
    if (d->conv != nullptr) {
        const icv_context* cd = d->conv->context();
        state = cd->shift_state |
                (static_cast<unsigned long long>(cd->aux_state & ~ICV_AUX_MORE_INPUT) << 32);
    }
    return Py_BuildValue("OK", d->pending, state);
}

PyObject* decoder_setstate(PyObject* self, PyObject* arg) {
    Decoder* d = reinterpret_cast<Decoder*>(self);
    PyObject* pending;
    unsigned long long state;
    if (!PyArg_ParseTuple(arg, "SK:setstate", &pending, &state)) return nullptr;
    if (!decoder_open(d, d->conv != nullptr ? d->form : kUtf32)) return nullptr;
    icv_context* cd = d->conv->context();
    cd->shift_state = static_cast<uint32_t>(state);
    cd->aux_state = static_cast<uint32_t>(state >> 32);
    Py_INCREF(pending);
    Py_SETREF(d->pending, pending);
    Py_RETURN_NONE;
}

PyObject* decoder_new(PyTypeObject* type, PyObject* args, PyObject*) {
    PyObject* charset;
    if (!PyArg_ParseTuple(args, "O!:Decoder", &CharsetType, &charset)) return nullptr;
    Decoder* d = reinterpret_cast<Decoder*>(type->tp_alloc(type, 0));
    if (d == nullptr) return nullptr;
    Py_INCREF(charset);
    d->charset = reinterpret_cast<Charset*>(charset);
    d->conv = nullptr;
    d->busy = false;
    d->pending = PyBytes_FromStringAndSize("", 0);
    d->pending_text = PyBytes_FromStringAndSize("", 0);
    if (d->pending == nullptr || d->pending_text == nullptr) {
        Py_DECREF(d);
        return nullptr;
    }
    return reinterpret_cast<PyObject*>(d);
}

void decoder_dealloc(PyObject* self) {
    Decoder* d = reinterpret_cast<Decoder*>(self);
    delete d->conv;
    Py_XDECREF(d->charset);
    Py_XDECREF(d->pending);
    Py_XDECREF(d->pending_text);
    Py_TYPE(self)->tp_free(self);
}

PyMethodDef decoder_methods[] = {
    {"decode", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(decoder_decode)),
     METH_VARARGS | METH_KEYWORDS,
     "decode(input, final=False, errors='strict') -> str; keeps a character cut at the end"},
    {"reset", decoder_reset, METH_NOARGS, "back to the state as created"},
    {"getstate", decoder_getstate, METH_NOARGS, "(pending bytes, int)"},
    {"setstate", decoder_setstate, METH_O, "takes what getstate gave"},
    {nullptr, nullptr, 0, nullptr}};

PyTypeObject DecoderType = {PyVarObject_HEAD_INIT(nullptr, 0)};

// ---------------------------------------------------------------------------------------
// The charset type and the module

PyObject* charset_new(PyTypeObject* type, PyObject* args, PyObject*) {
    // Charset(name, (decoder paths by form), (encoder paths by form)); a missing member None.
    PyObject* name;
    PyObject* dec;
    PyObject* enc;
    if (!PyArg_ParseTuple(args, "UO!O!:Charset", &name, &PyTuple_Type, &dec, &PyTuple_Type, &enc))
        return nullptr;
    if (PyTuple_GET_SIZE(dec) != kForms || PyTuple_GET_SIZE(enc) != kForms) {
        PyErr_SetString(PyExc_ValueError, "one path or None for UTF-8, UTF-16LE and UTF-32LE");
        return nullptr;
    }
    Charset* cs = reinterpret_cast<Charset*>(type->tp_alloc(type, 0));
    if (cs == nullptr) return nullptr;
    for (auto& m : cs->decoders) new (&m) std::unique_ptr<mzk::Module>();
    for (auto& m : cs->encoders) new (&m) std::unique_ptr<mzk::Module>();
    Py_INCREF(name);
    cs->name = name;
    for (int f = 0; f < kForms; ++f) {
        for (int dir = 0; dir < 2; ++dir) {
            PyObject* p = PyTuple_GET_ITEM(dir == 0 ? dec : enc, f);
            if (p == Py_None) continue;
            const char* path = PyUnicode_Check(p) ? PyUnicode_AsUTF8(p) : nullptr;
            if (path == nullptr) {
                if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "a member path is a str");
                Py_DECREF(cs);
                return nullptr;
            }
            try {
                (dir == 0 ? cs->decoders : cs->encoders)[f] =
                    std::make_unique<mzk::Module>(mzk::Module::load(path));
            } catch (const std::exception& e) {
                PyErr_SetString(PyExc_ImportError, e.what());
                Py_DECREF(cs);
                return nullptr;
            }
        }
    }
    return reinterpret_cast<PyObject*>(cs);
}

void charset_dealloc(PyObject* self) {
    Charset* cs = reinterpret_cast<Charset*>(self);
    for (auto& m : cs->decoders) m.~unique_ptr();
    for (auto& m : cs->encoders) m.~unique_ptr();
    Py_XDECREF(cs->name);
    Py_TYPE(self)->tp_free(self);
}

PyMethodDef charset_methods[] = {
    {"decode", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(charset_decode)),
     METH_VARARGS | METH_KEYWORDS, "decode(input, errors='strict', final=True) -> (str, consumed)"},
    {"encode", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(charset_encode)),
     METH_VARARGS | METH_KEYWORDS, "encode(input, errors='strict') -> (bytes, consumed)"},
    {nullptr, nullptr, 0, nullptr}};

PyTypeObject CharsetType = {PyVarObject_HEAD_INIT(nullptr, 0)};

PyModuleDef module_def = {PyModuleDef_HEAD_INIT, "_mzk",
                          "The members of the mzk-iconv family as Python codecs.", -1,
                          nullptr, nullptr, nullptr, nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit__mzk(void) {
    CharsetType.tp_name = "mzk_iconv._mzk.Charset";
    CharsetType.tp_basicsize = sizeof(Charset);
    CharsetType.tp_flags = Py_TPFLAGS_DEFAULT;
    CharsetType.tp_doc = "The members of one charset, loaded.";
    CharsetType.tp_new = charset_new;
    CharsetType.tp_dealloc = charset_dealloc;
    CharsetType.tp_methods = charset_methods;

    DecoderType.tp_name = "mzk_iconv._mzk.Decoder";
    DecoderType.tp_basicsize = sizeof(Decoder);
    DecoderType.tp_flags = Py_TPFLAGS_DEFAULT;
    DecoderType.tp_doc = "Decoder(charset): an incremental decoder.";
    DecoderType.tp_new = decoder_new;
    DecoderType.tp_dealloc = decoder_dealloc;
    DecoderType.tp_methods = decoder_methods;

    if (PyType_Ready(&CharsetType) < 0 || PyType_Ready(&DecoderType) < 0) return nullptr;
    PyObject* m = PyModule_Create(&module_def);
    if (m == nullptr) return nullptr;
    if (PyModule_AddObjectRef(m, "Charset", reinterpret_cast<PyObject*>(&CharsetType)) < 0 ||
        PyModule_AddObjectRef(m, "Decoder", reinterpret_cast<PyObject*>(&DecoderType)) < 0) {
        Py_DECREF(m);
        return nullptr;
    }
    return m;
}
