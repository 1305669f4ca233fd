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

#include <pthread.h>
#include <sys/mman.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "context_record.h"
#include "hex_text.h"
#include "icv.h"
#include "mzk_host.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "str data is read as UTF-32LE");

namespace {

// Input longer than this is converted with the GIL released.
constexpr size_t kReleaseGil = 16 * 1024;

// f(), with the GIL released when `release`: for a conversion long enough that other
// threads should run meanwhile.
template <class F>
auto gil_released(bool release, F f) -> decltype(f()) {
    if (!release) return f();
    PyThreadState* ts = PyEval_SaveThread();
    auto result = f();
    PyEval_RestoreThread(ts);
    return result;
}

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
        const mzk::Status st =
            gil_released(il > kReleaseGil, [&] { return conv->convert(ip, il, op, ol); });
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

// The exception of a conversion's faults: made at the first and updated at each after (as
// Python's codecs do, so that many faults do not each copy the input), raised under strict,
// else given to the handler.
class Report {
public:
    explicit Report(bool decoding) : decoding_(decoding) {}
    ~Report() { Py_XDECREF(exc_); }
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;

    PyObject* exception() const { return exc_; }

    // The handler's answer (a new reference; its replacement and position checked), or null
    // with a Python error set: the exception itself when no handler decides.
    PyObject* answer(Errors& errors, PyObject* name, PyObject* object, size_t len, size_t start,
                     size_t end, const char* reason, PyObject** rep, size_t* pos) {
        PyObject* type = decoding_ ? PyExc_UnicodeDecodeError : PyExc_UnicodeEncodeError;
        const Py_ssize_t s = static_cast<Py_ssize_t>(start), e = static_cast<Py_ssize_t>(end);
        if (exc_ == nullptr) {
            exc_ = PyObject_CallFunction(type, "OOnns", name, object, s, e, reason);
            if (exc_ == nullptr) return nullptr;
        } else if ((decoding_ ? PyUnicodeDecodeError_SetStart(exc_, s)
                              : PyUnicodeEncodeError_SetStart(exc_, s)) < 0 ||
                   (decoding_ ? PyUnicodeDecodeError_SetEnd(exc_, e)
                              : PyUnicodeEncodeError_SetEnd(exc_, e)) < 0 ||
                   (decoding_ ? PyUnicodeDecodeError_SetReason(exc_, reason)
                              : PyUnicodeEncodeError_SetReason(exc_, reason)) < 0) {
            return nullptr;
        }
        if (errors.policy != Policy::Handler) {
            PyErr_SetObject(type, exc_);
            return nullptr;
        }
        PyObject* handler = errors.lookup();
        if (handler == nullptr) return nullptr;
        PyObject* res = PyObject_CallOneArg(handler, exc_);
        if (res != nullptr && !parse_answer(res, decoding_, len, rep, pos)) Py_CLEAR(res);
        return res;
    }

private:
    bool decoding_;
    PyObject* exc_ = nullptr;
};

// ---------------------------------------------------------------------------------------
// The charset object: its members

struct Charset {
    PyObject_HEAD
    PyObject* name;  // the codec's name, for the exceptions
    bool shifts;     // the charset has shift states (ISO-2022-JP-2004)
    std::unique_ptr<mzk::Module> decoders[kForms];
    std::unique_ptr<mzk::Module> encoders[kForms];
};

extern PyTypeObject CharsetType;

// Whether 16-bit units hold a surrogate, which UTF-16LE would read as half of a pair where
// Python's str has a character of its own.
bool has_surrogate(const Py_UCS2* p, Py_ssize_t n) {
    unsigned any = 0;
    for (Py_ssize_t i = 0; i < n; ++i) any |= (p[i] & 0xF800) == 0xD800;
    return any != 0;
}

// What a decoder's UTF-16LE units hold: the OR of them all (is one above U+00FF?) and how
// many are the first of a surrogate pair (the decoders write surrogates only in pairs),
// counted only where there is one, so that the common pass is a plain OR.
struct UnitScan {
    unsigned bits = 0;
    size_t pairs = 0;
    void add(const unsigned char* p, size_t bytes) {
        const Py_UCS2* u = reinterpret_cast<const Py_UCS2*>(p);
        const size_t n = bytes / 2;
        Py_UCS2 b = 0, any = 0;
        for (size_t j = 0; j < n; ++j) {
            b |= u[j];
            any |= static_cast<Py_UCS2>(u[j] - 0xD800u) < 0x400u;
        }
        bits |= b;
        if (any)
            for (size_t j = 0; j < n; ++j) pairs += (u[j] & 0xFC00) == 0xD800;
    }
};

// Asks for the kernel's large pages for the whole 2 MB pages within [p, p + n): the output
// of a large conversion is fresh memory, and faulting it in 4 KB pages has cost more than
// the member takes to fill them.
void advise_large(void* p, size_t n) {
    constexpr uintptr_t kLarge = 2u << 20;
    if (n < 2 * kLarge) return;
    const uintptr_t from = (reinterpret_cast<uintptr_t>(p) + kLarge - 1) & ~(kLarge - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(p) + n) & ~(kLarge - 1);
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

// How a conversion in steps ended: all of the input converted, a fault (or a character
// counted as without an identical value), or no room for the next step's output.
enum class Steps { Done, Fault, Room };

// Converts from `ip` up to `end` with conv in steps of kStep bytes, without a fault, into
// [op, oend); `check(p, len)` sees each step's input before the member does (false: a
// fault) and `seen(p, len)` each step's output, while both are still in cache. The cursors
// stand after what was converted. Run with the GIL held or released alike.
constexpr size_t kStep = 64 * 1024;  // a multiple of every unit
template <class Check, class Seen>
Steps convert_steps(mzk::Conversion& conv, const unsigned char*& ip, const unsigned char* end,
                    unsigned char*& op, unsigned char* oend, Check check, Seen seen) {
    icv_context* cd = conv.context();
    while (ip < end) {
        const size_t step = static_cast<size_t>(end - ip) < kStep ? static_cast<size_t>(end - ip)
                                                                  : kStep;
        if (!check(ip, step)) return Steps::Fault;
        const unsigned char* const from = ip;
        unsigned char* const out_from = op;
        size_t il = step, ol = static_cast<size_t>(oend - op);
        set_more_input(cd, ip + step < end);
        const mzk::Status st = conv.convert(ip, il, op, ol);
        seen(out_from, static_cast<size_t>(op - out_from));
        if (cd->nonid_count != 0) return Steps::Fault;
        if (st.ok()) continue;
        // A character cut by the end of a step goes with the next one.
        if (st.error == EINVAL && from + step < end && ip != from) continue;
        return st.error == E2BIG ? Steps::Room : Steps::Fault;
    }
    set_more_input(cd, false);
    return Steps::Done;
}

bool any_input(const unsigned char*, size_t) { return true; }
void no_output(const unsigned char*, size_t) {}
bool no_surrogate(const unsigned char* p, size_t len) {
    return !has_surrogate(reinterpret_cast<const Py_UCS2*>(p), static_cast<Py_ssize_t>(len / 2));
}

// ---------------------------------------------------------------------------------------
// Large inputs in pieces, in threads

// An input of this size or more is converted in pieces at once, each by a conversion of
// its own, where the pieces start in the state in which a conversion opens.
constexpr size_t kPiecesFrom = 1 << 20;
constexpr size_t kPieceMin = 256 * 1024;
constexpr unsigned kMaxThreads = 8;

// Where pieces begin: near each k-th of the input, after a newline, where every charset of
// the family is between characters; with shift states, at the ESC ( B after it when
// decoding, or when encoding right after it, as the encoders return to ASCII before every
// newline. `unit` is the input's unit; a piece is cut only at one.
std::vector<size_t> piece_starts(const unsigned char* p, size_t n, size_t unit, bool to_ascii) {
    // A thread a processor, up to kMaxThreads; MZK_ICONV_THREADS sets the number (1: none).
    unsigned k = std::thread::hardware_concurrency();
    if (const char* forced = getenv("MZK_ICONV_THREADS")) k = static_cast<unsigned>(atoi(forced));
    if (k > kMaxThreads) k = kMaxThreads;
    if (k > n / kPieceMin) k = static_cast<unsigned>(n / kPieceMin);
    std::vector<size_t> starts{0};
    auto newline_at = [&](size_t i) {
        for (size_t b = 0; b < unit; ++b)
            if (p[i + b] != (b == 0 ? '\n' : 0)) return false;
        return true;
    };
    for (unsigned i = 1; i < k; ++i) {
        size_t at = n / k * i / unit * unit;
        if (at <= starts.back()) continue;
        while (at < n && !newline_at(at)) at += unit;
        at += unit;
        if (to_ascii) {
            const unsigned char* esc = static_cast<const unsigned char*>(
                memmem(p + at - 1, n - at + 1, "\x1b(B", 3));
            if (esc == nullptr) break;
            at = static_cast<size_t>(esc - p);
        }
        if (at >= n) break;
        if (at > starts.back()) starts.push_back(at);
    }
    return starts;
}

// One piece: its input, and its output in memory of its own.
struct Piece {
    const unsigned char* in = nullptr;
    size_t n = 0;
    unsigned char* out = nullptr;
    size_t written = 0;
    unsigned bits = 0;      // the OR of a decoder's UTF-16LE units
    size_t pairs = 0;       // and how many surrogate pairs they hold
    bool ok = false;
    ~Piece() { free(out); }
};

// Threads that take pieces, started at the first large conversion and kept, for starting
// threads anew for each conversion can cost more than a piece takes. One conversion uses
// them at a time; another meanwhile takes its pieces on its own thread. A child process
// after fork() starts threads of its own.
class Pool {
public:
    // job(i) for every i below k, job(0) on the calling thread; returns when all are done.
    static void run(size_t k, const std::function<void(size_t)>& job) {
        Pool* pool = instance();
        std::unique_lock<std::mutex> running(pool->running_, std::try_to_lock);
        if (!running.owns_lock() || !pool->start(k - 1)) {
            for (size_t i = 0; i < k; ++i) job(i);
            return;
        }
        std::unique_lock<std::mutex> lock(pool->mu_);
        pool->job_ = &job;
        pool->next_ = 1;
        pool->count_ = k;
        pool->left_ = k - 1;
        ++pool->generation_;
        pool->work_.notify_all();
        lock.unlock();
        job(0);
        lock.lock();
        pool->done_.wait(lock, [&] { return pool->left_ == 0; });
        pool->job_ = nullptr;
    }

private:
    static Pool*& current() {
        static Pool* pool = nullptr;
        return pool;
    }
    static Pool* instance() {
        static std::once_flag once;
        std::call_once(once, [] {
            pthread_atfork(nullptr, nullptr, [] { current() = nullptr; });  // the old one leaks
        });
        static std::mutex made;
        std::lock_guard<std::mutex> lock(made);
        if (current() == nullptr) current() = new Pool;  // never destroyed: its threads stay
        return current();
    }

    // At least n threads; false when the system gives none.
    bool start(size_t n) {
        try {
            while (threads_ < n) {
                std::thread(&Pool::serve, this).detach();
                ++threads_;
            }
        } catch (const std::exception&) {
            return threads_ >= n;
        }
        return true;
    }

    void serve() {
        uint64_t seen = 0;
        std::unique_lock<std::mutex> lock(mu_);
        for (;;) {
            work_.wait(lock, [&] { return generation_ != seen; });
            seen = generation_;
            while (job_ != nullptr && next_ < count_) {
                const size_t i = next_++;
                const std::function<void(size_t)>* job = job_;
                lock.unlock();
                (*job)(i);
                lock.lock();
                if (--left_ == 0) done_.notify_one();
            }
        }
    }

    std::mutex running_;
    std::mutex mu_;
    std::condition_variable work_, done_;
    const std::function<void(size_t)>* job_ = nullptr;
    size_t next_ = 0, count_ = 0, left_ = 0, threads_ = 0;
    uint64_t generation_ = 0;
};

// The pieces converted at once, each by a conversion of `member` without a fault, its
// output bounded by `bound` bytes an input unit of `unit` bytes; then, with the GIL held, `between`
// (which may refuse), and then `place` of each piece, again at once. False when a piece had
// a fault: the caller converts the whole another way.
template <class Between, class Place>
bool in_pieces(const mzk::Module& member, std::vector<Piece>& pieces, size_t unit, size_t bound,
               bool scan, bool utf16_in, Between between, Place place) {
    const std::function<void(size_t)> convert = [&](size_t i) {
        Piece& pc = pieces[i];
        const size_t cap = pc.n / unit * bound + 64;
        pc.out = static_cast<unsigned char*>(malloc(cap));
        if (pc.out == nullptr) return;
        advise_large(pc.out, cap);
        try {
            mzk::Conversion conv(member);
            const unsigned char* ip = pc.in;
            unsigned char* op = pc.out;
            UnitScan units;
            // A str's UTF-16LE is the member's only where no surrogate stands alone in it.
            const Steps done = convert_steps(
                conv, ip, pc.in + pc.n, op, pc.out + cap, utf16_in ? no_surrogate : any_input,
                [&](const unsigned char* p, size_t len) {
                    if (scan) units.add(p, len);
                });
            size_t ol = static_cast<size_t>(pc.out + cap - op);
            pc.ok = done == Steps::Done && conv.flush(op, ol).ok();
            pc.written = static_cast<size_t>(op - pc.out);
            pc.bits = units.bits;
            pc.pairs = units.pairs;
        } catch (const std::exception&) {
        }
    };
    PyThreadState* ts = PyEval_SaveThread();
    Pool::run(pieces.size(), convert);
    PyEval_RestoreThread(ts);
    for (const Piece& pc : pieces)
        if (!pc.ok) return false;
    if (!between()) return false;
    const std::function<void(size_t)> placing = place;
    ts = PyEval_SaveThread();
    Pool::run(pieces.size(), placing);
    PyEval_RestoreThread(ts);
    return true;
}

// Pieces of [p, p + n) at its piece starts.
std::vector<Piece> pieces_of(const unsigned char* p, size_t n, const std::vector<size_t>& starts) {
    std::vector<Piece> pieces(starts.size());
    for (size_t i = 0; i < starts.size(); ++i) {
        pieces[i].in = p + starts[i];
        pieces[i].n = (i + 1 < starts.size() ? starts[i + 1] : n) - starts[i];
    }
    return pieces;
}

// ---------------------------------------------------------------------------------------
// Decoding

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
    // At most one character a byte, a pair from two bytes (UTF-8: three bytes a byte, a
    // fourth for safety). Hex texts, six characters a byte, grow the output as they come,
    // so that a large input does not reserve six times its size.
    const size_t bound = unit_out + (form == kUtf8 ? 3 : 0);
    Run run{&conv, data, n, 1, bound, !final, errors.policy != Policy::Hex};
    Report report(true);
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
        PyObject* rep;
        size_t newpos;
        PyObject* res = report.answer(errors, cs->name, input, n, stop.start, stop.end,
                                      reason_of(stop.fault, true), &rep, &newpos);
        const bool ok = res != nullptr && append_utf32(out, rep);
        Py_XDECREF(res);
        if (!ok) break;
        pos = newpos;
    }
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

// The str of a decoder's UTF-16LE units in str's own buffer, which was made for two bytes a
// character: as they are when one is above U+00FF and none is a surrogate, else narrowed,
// or read as UTF-16LE.
PyObject* text_of_utf16(PyObject* str, Py_ssize_t len, const UnitScan& units) {
    const Py_UCS2* u = static_cast<const Py_UCS2*>(PyUnicode_DATA(str));
    PyObject* text;
    if (units.pairs != 0) {
        int order = -1;
        text = PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(u), len * 2, "strict", &order);
    } else if (units.bits < 0x100) {
        text = PyUnicode_New(len, units.bits);
        if (text != nullptr) {
            Py_UCS1* o = PyUnicode_1BYTE_DATA(text);
            for (Py_ssize_t i = 0; i < len; ++i) o[i] = static_cast<Py_UCS1>(u[i]);
        }
    } else {
        if (PyUnicode_Resize(&str, len) < 0) return nullptr;
        return str;
    }
    Py_DECREF(str);
    return text;
}

// A large input in pieces at once, each into UTF-16LE of its own, then placed in the str.
// Null without an error set when a piece had a fault, or (`tried` false) when the input
// makes no more than one piece.
PyObject* decode_pieces(Charset* cs, const unsigned char* data, size_t n, bool& tried) {
    std::vector<Piece> pieces = pieces_of(data, n, piece_starts(data, n, 1, cs->shifts));
    tried = pieces.size() > 1;
    if (!tried) return nullptr;
    PyObject* text = nullptr;
    std::vector<size_t> at(pieces.size() + 1, 0);
    auto between = [&] {
        unsigned bits = 0;
        bool pairs = false;
        for (size_t i = 0; i < pieces.size(); ++i) {
            bits |= pieces[i].bits;
            pairs = pairs || pieces[i].pairs != 0;
            at[i + 1] = at[i] + pieces[i].written / 2 - pieces[i].pairs;
        }
        // A pair is a character beyond U+FFFF; without one, the OR of the units tells
        // whether one is above U+00FF.
        text = PyUnicode_New(static_cast<Py_ssize_t>(at.back()),
                             pairs ? 0x10FFFF : bits < 0x100 ? bits : 0xFFFF);
        if (text == nullptr) return false;
        advise_large(PyUnicode_DATA(text), at.back() * PyUnicode_KIND(text));
        return true;
    };
    auto place = [&](size_t i) {
        const Py_UCS2* u = reinterpret_cast<const Py_UCS2*>(pieces[i].out);
        const size_t len = pieces[i].written / 2;
        switch (PyUnicode_KIND(text)) {
            case PyUnicode_2BYTE_KIND:
                memcpy(PyUnicode_2BYTE_DATA(text) + at[i], u, len * 2);
                break;
            case PyUnicode_1BYTE_KIND: {
                Py_UCS1* o = PyUnicode_1BYTE_DATA(text) + at[i];
                for (size_t j = 0; j < len; ++j) o[j] = static_cast<Py_UCS1>(u[j]);
                break;
            }
            default: {
                Py_UCS4* o = PyUnicode_4BYTE_DATA(text) + at[i];
                for (size_t j = 0; j < len; ++j) {
                    const bool pair = (u[j] & 0xFC00) == 0xD800;
                    *o++ = pair ? 0x10000 + ((u[j] - 0xD800u) << 10) + (u[j + 1] - 0xDC00u) : u[j];
                    j += pair;
                }
            }
        }
    };
    if (in_pieces(*cs->decoders[kUtf16], pieces, 1, 2, true, false, between, place)) return text;
    Py_XDECREF(text);
    return nullptr;
}

// The whole input decoded by the UTF-16LE member straight into the str, in pieces at once
// when large, else in one conversion: what a decoding without a fault takes. Null without
// an error set when there was a fault, which the caller then decodes the general way.
PyObject* decode_fast(Charset* cs, const unsigned char* data, size_t n) {
    if (n >= kPiecesFrom) {
        bool tried;
        PyObject* text = decode_pieces(cs, data, n, tried);
        if (tried) return text;
    }
    // At most one unit an input byte.
    PyObject* str = PyUnicode_New(static_cast<Py_ssize_t>(n), 0xFFFF);
    if (str == nullptr) return nullptr;
    unsigned char* const start = static_cast<unsigned char*>(PyUnicode_DATA(str));
    advise_large(start, 2 * n);
    try {
        mzk::Conversion conv(*cs->decoders[kUtf16]);
        const unsigned char* ip = data;
        unsigned char* op = start;
        UnitScan units;
        auto seen = [&](const unsigned char* p, size_t len) { units.add(p, len); };
        const Steps done = gil_released(n > kReleaseGil, [&] {
            return convert_steps(conv, ip, data + n, op, start + 2 * n, any_input, seen);
        });
        if (done == Steps::Done) return text_of_utf16(str, (op - start) / 2, units);
    } catch (const std::exception&) {
    }
    Py_DECREF(str);
    return nullptr;
}

// Charset.decode(data, errors="strict", final=True) -> (str, consumed)
// The arguments of a METH_FASTCALL method by position or name into `out` (null where not
// given), the first `required` of them required; the cheap way for calls of a few bytes.
bool take_arguments(const char* fname, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames, const char* const* names, Py_ssize_t count,
                    Py_ssize_t required, PyObject** out) {
    if (nargs > count) {
        PyErr_Format(PyExc_TypeError, "%s() takes at most %zd arguments", fname, count);
        return false;
    }
    for (Py_ssize_t i = 0; i < count; ++i) out[i] = i < nargs ? args[i] : nullptr;
    const Py_ssize_t nkw = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        const char* key = PyUnicode_AsUTF8(PyTuple_GET_ITEM(kwnames, k));
        Py_ssize_t i = 0;
        while (i < count && (key == nullptr || strcmp(key, names[i]) != 0)) ++i;
        if (i == count || out[i] != nullptr) {
            if (!PyErr_Occurred())
                PyErr_Format(PyExc_TypeError, "%s() got an unexpected or repeated argument '%s'",
                             fname, key);
            return false;
        }
        out[i] = args[nargs + k];
    }
    for (Py_ssize_t i = 0; i < required; ++i) {
        if (out[i] == nullptr) {
            PyErr_Format(PyExc_TypeError, "%s() missing argument '%s'", fname, names[i]);
            return false;
        }
    }
    return true;
}

PyObject* charset_decode(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) {
    static const char* const names[] = {"input", "errors", "final"};
    PyObject* arg[3];
    if (!take_arguments("decode", args, nargs, kwnames, names, 3, 1, arg)) return nullptr;
    const int final = arg[2] == nullptr ? 1 : PyObject_IsTrue(arg[2]);
    Py_buffer view;
    if (final < 0 || PyObject_GetBuffer(arg[0], &view, PyBUF_SIMPLE) < 0) return nullptr;
    PyObject* errors_obj = arg[1];
    Charset* cs = reinterpret_cast<Charset*>(self);
    Errors errors;
    PyObject* result = nullptr;
    if (errors.parse(errors_obj)) {
        const Form form = decode_form(errors.policy);
        if (form == kUtf32 && cs->decoders[kUtf16]) {
            PyObject* text = decode_fast(cs, static_cast<const unsigned char*>(view.buf),
                                         static_cast<size_t>(view.len));
            if (text != nullptr || PyErr_Occurred()) {
                PyBuffer_Release(&view);
                return text == nullptr ? nullptr : Py_BuildValue("Nn", text, view.len);
            }
        }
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

// A str as the input of an encoder: its own data when it is UTF-32LE already, UTF-16LE
// without a surrogate, or ASCII (UTF-8), else a UTF-32LE copy.
struct EncodeInput {
    Form form;
    const unsigned char* data;
    size_t n;  // bytes
    std::unique_ptr<uint32_t[]> copy;
    std::string utf8;

    bool make(PyObject* s, Form want, bool have_utf8, bool have_utf16) {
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
        if (kind == PyUnicode_2BYTE_KIND && have_utf16 &&
            !has_surrogate(static_cast<const Py_UCS2*>(PyUnicode_DATA(s)), len)) {
            form = kUtf16;
            data = static_cast<const unsigned char*>(PyUnicode_DATA(s));
            n = static_cast<size_t>(len) * 2;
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
        if (form != kUtf8) return off / kUnitOf[form];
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

// A handler's replacement str, encoded strictly. The encoder was flushed before it and is
// after it, so a conversion of its own (of whichever form suits it) writes the same.
bool encode_replacement(Charset* cs, PyObject* rep, Buffer& out) {
    EncodeInput in;
    if (!in.make(rep, kUtf32, cs->encoders[kUtf8] != nullptr,
                 cs->encoders[kUtf16] != nullptr))
        return false;
    mzk::Conversion conv(*cs->encoders[in.form]);
    Run run{&conv, in.data, in.n, kUnitOf[in.form], 8, false, true};
    size_t pos = 0;
    Stop stop;
    if (!run.next(pos, out, stop)) return false;
    return stop.fault == Fault::None && conv.context()->nonid_count == 0 && flush(conv, out);
}

// The most bytes that an encoder writes for a unit of UTF-16LE or UTF-32LE: three (a
// character of plane 2 in EUC-JIS-2004, even one of the BMP), six with an escape sequence.
size_t most_encoded(const Charset* cs) { return cs->shifts ? 6 : 3; }

// A large str in pieces at once, each into bytes of its own, then placed in the bytes
// object. Null without an error set when a piece had a fault, or (`tried` false) when the
// input makes no more than one piece.
PyObject* encode_pieces(Charset* cs, Form form, const unsigned char* data, size_t n,
                        bool& tried) {
    std::vector<Piece> pieces = pieces_of(data, n, piece_starts(data, n, kUnitOf[form], false));
    tried = pieces.size() > 1;
    if (!tried) return nullptr;
    PyObject* bytes = nullptr;
    std::vector<size_t> at(pieces.size() + 1, 0);
    auto between = [&] {
        for (size_t i = 0; i < pieces.size(); ++i) at[i + 1] = at[i] + pieces[i].written;
        bytes = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(at.back()));
        if (bytes == nullptr) return false;
        advise_large(PyBytes_AS_STRING(bytes), at.back());
        return true;
    };
    auto place = [&](size_t i) {
        memcpy(PyBytes_AS_STRING(bytes) + at[i], pieces[i].out, pieces[i].written);
    };
    if (in_pieces(*cs->encoders[form], pieces, kUnitOf[form], most_encoded(cs), false,
                  form == kUtf16, between, place))
        return bytes;
    Py_XDECREF(bytes);
    return nullptr;
}

// A str of two or four bytes a character, from its own data, in one conversion without a
// fault straight into the bytes (a str's UTF-16LE is the member's only where no surrogate
// stands alone in it): what an encoding under strict, or a handler that has nothing to
// handle, takes. Null without an error set when there was a fault, which the caller then
// encodes the general way.
PyObject* encode_fast(Charset* cs, Form form, const unsigned char* data, size_t n) {
    const size_t cap = n / kUnitOf[form] * most_encoded(cs) + 64;  // taken only as written
    PyObject* bytes = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(cap));
    if (bytes == nullptr) return nullptr;
    unsigned char* const start = reinterpret_cast<unsigned char*>(PyBytes_AS_STRING(bytes));
    advise_large(start, cap);
    try {
        mzk::Conversion conv(*cs->encoders[form]);
        const unsigned char* ip = data;
        unsigned char* op = start;
        auto check = form == kUtf16 ? no_surrogate : any_input;
        const Steps done = gil_released(n > kReleaseGil, [&] {
            return convert_steps(conv, ip, data + n, op, start + cap, check, no_output);
        });
        size_t ol = static_cast<size_t>(start + cap - op);
        if (done == Steps::Done && conv.flush(op, ol).ok()) {
            if (_PyBytes_Resize(&bytes, op - start) < 0) return nullptr;
            return bytes;
        }
    } catch (const std::exception&) {
    }
    Py_DECREF(bytes);
    return nullptr;
}

// Encodes the str s: the whole of it, written out to the end (a held base included), the
// encoder back in its initial state. Returns the bytes, or null with a Python error set.
PyObject* encode_str(Charset* cs, PyObject* s, Errors& errors) {
    const Form want = encode_form(errors.policy);
    const bool plain = errors.policy == Policy::Strict || errors.policy == Policy::Handler;
    const int kind = PyUnicode_KIND(s);
    const size_t width = static_cast<size_t>(kind);
    const size_t bytes_in = static_cast<size_t>(PyUnicode_GET_LENGTH(s)) * width;
    // A str of two or four bytes a character straight from its data, in pieces when large
    // (a piece of UTF-16LE looks for surrogates itself); ASCII as UTF-8 runs faster in one
    // call than memory can take pieces together.
    const Form own = kind == PyUnicode_2BYTE_KIND ? kUtf16 : kUtf32;
    if (plain && kind != PyUnicode_1BYTE_KIND && cs->encoders[own]) {
        const unsigned char* data = static_cast<const unsigned char*>(PyUnicode_DATA(s));
        bool tried = false;
        PyObject* bytes = nullptr;
        if (bytes_in >= kPiecesFrom) bytes = encode_pieces(cs, own, data, bytes_in, tried);
        if (!tried) bytes = encode_fast(cs, own, data, bytes_in);
        if (bytes != nullptr || PyErr_Occurred()) return bytes;
    }
    EncodeInput in;
    if (!check_form(cs, want, false) ||
        !in.make(s, want, cs->encoders[kUtf8] != nullptr, cs->encoders[kUtf16] != nullptr))
        return nullptr;
    PyObject* result = nullptr;
    Report report(false);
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
            PyObject* rep;
            size_t newpos;
            PyObject* res = report.answer(errors, cs->name, s, len, start, start + 1,
                                          reason_of(stop.fault, false), &rep, &newpos);
            bool ok = res != nullptr;
            if (ok && PyBytes_Check(rep)) {
                ok = out.append(PyBytes_AS_STRING(rep), static_cast<size_t>(PyBytes_GET_SIZE(rep)));
            } else if (ok && !encode_replacement(cs, rep, out)) {
                if (!PyErr_Occurred()) PyErr_SetObject(PyExc_UnicodeEncodeError, report.exception());
                ok = false;
            }
            Py_XDECREF(res);
            if (!ok) break;
            pos = newpos * unit;  // one unit a character in every form that a handler sees
        }
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_OSError, e.what());
    }
    return result;
}

// Charset.encode(str, errors="strict") -> (bytes, consumed)
PyObject* charset_encode(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) {
    static const char* const names[] = {"input", "errors"};
    PyObject* arg[2];
    if (!take_arguments("encode", args, nargs, kwnames, names, 2, 1, arg)) return nullptr;
    PyObject* s = arg[0];
    if (!PyUnicode_Check(s)) {
        PyErr_Format(PyExc_TypeError, "encode() argument 'input' must be str, not %s",
                     Py_TYPE(s)->tp_name);
        return nullptr;
    }
    Errors errors;
    if (!errors.parse(arg[1])) return nullptr;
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

// A decoder converting on another thread (with the GIL released) is not to be touched.
bool decoder_idle(const Decoder* d) {
    if (!d->busy) return true;
    PyErr_SetString(PyExc_RuntimeError, "decoder used by two threads at once");
    return false;
}

// The last piece from the state in which a decoder opens (what open().read() gives),
// decoded as bytes.decode decodes it; the decoder is then as new. Null without an error
// set where that does not apply, or when the piece has a fault.
PyObject* decode_last_piece(Decoder* d, const Py_buffer& view, const Errors& errors) {
    if (PyBytes_GET_SIZE(d->pending) != 0 || decode_form(errors.policy) != kUtf32 ||
        !d->charset->decoders[kUtf16] ||
        (d->conv != nullptr && d->conv->context()->shift_state != 0))
        return nullptr;
    d->busy = true;
    PyObject* text = decode_fast(d->charset, static_cast<const unsigned char*>(view.buf),
                                 static_cast<size_t>(view.len));
    d->busy = false;
    if (text != nullptr) {
        delete d->conv;
        d->conv = nullptr;
    }
    return text;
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
    if (decoder_idle(d) && errors.parse(errors_obj)) {
        if (final) result = decode_last_piece(d, view, errors);
        if (result == nullptr && !PyErr_Occurred() &&
            decoder_open(d, decode_form(errors.policy))) {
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
    }
    PyBuffer_Release(&view);
    return result;
}

PyObject* decoder_reset(PyObject* self, PyObject*) {
    Decoder* d = reinterpret_cast<Decoder*>(self);
    if (!decoder_idle(d)) return nullptr;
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
    if (!PyArg_ParseTuple(arg, "SK:setstate", &pending, &state) || !decoder_idle(d)) return nullptr;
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
    // Charset(name, (decoder paths by form), (encoder paths by form), shift states); a
    // missing member None.
    PyObject* name;
    PyObject* dec;
    PyObject* enc;
    int shifts;
    if (!PyArg_ParseTuple(args, "UO!O!p:Charset", &name, &PyTuple_Type, &dec, &PyTuple_Type,
                          &enc, &shifts))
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
    cs->shifts = shifts != 0;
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
     METH_FASTCALL | METH_KEYWORDS,
     "decode(input, errors='strict', final=True) -> (str, consumed)"},
    {"encode", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(charset_encode)),
     METH_FASTCALL | METH_KEYWORDS, "encode(input, errors='strict') -> (bytes, consumed)"},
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
