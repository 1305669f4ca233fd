// Family-shared code: the allocator, the failure policy, hex restoration from byte and
// UCS-2/UTF-16 input,
// the escape-sequence history and the replacement writers for byte and ISO-2022-JP outputs.
// It reaches a module's output only through the hooks __replace_hex and __replace_invalid.
#include <errno.h>
#include <string.h>

#include "context_record.h"
#include "hex_text.h"
#include "icv.h"
#include "mzk_alloc.h"

namespace {

// The designation sequences in the order they are tried; the longer forms 8 and 9 end in
// the bytes of 5 and 6, which match first.
const unsigned char* const esc_seq_table[12] = {
    reinterpret_cast<const unsigned char*>("\x1b(B"),
    reinterpret_cast<const unsigned char*>("\x1b(I"),
    reinterpret_cast<const unsigned char*>("\x1b(J"),
    reinterpret_cast<const unsigned char*>("\x1b$@"),
    reinterpret_cast<const unsigned char*>("\x1b$B"),
    reinterpret_cast<const unsigned char*>("\x1b$(B"),
    reinterpret_cast<const unsigned char*>("\x1b$(D"),
    reinterpret_cast<const unsigned char*>("\x1b&@\x1b$B"),
    reinterpret_cast<const unsigned char*>("\x1b&@\x1b$(B"),
    reinterpret_cast<const unsigned char*>("\x1b$(O"),
    reinterpret_cast<const unsigned char*>("\x1b$(P"),
    reinterpret_cast<const unsigned char*>("\x1b$(Q"),
};

// One byte into a byte output; false (E2BIG) when there is no room.
inline bool put_byte(unsigned char** out, uint64_t* outleft, unsigned char b) {
    if (*outleft == 0) {
        errno = E2BIG;
        return false;
    }
    *(*out)++ = b;
    --*outleft;
    return true;
}

// put_byte as a writer of hex texts.
int64_t write_byte(uint32_t value, unsigned char** out, uint64_t* outleft, icv_context*) {
    return put_byte(out, outleft, static_cast<unsigned char>(value)) ? 1 : -1;
}

inline bool put_bytes(unsigned char** out, uint64_t* outleft, const unsigned char* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (!put_byte(out, outleft, p[i])) return false;
    return true;
}

// The four characters after the letters of a hex text: "--" and two digits.
inline bool put_hex_tail(unsigned char** out, uint64_t* outleft, unsigned b) {
    const unsigned char tail[4] = {'-', '-', mzk::hex_digit(b >> 4), mzk::hex_digit(b & 0xF)};
    return put_bytes(out, outleft, tail, 4);
}

const unsigned char esc_roman[3] = {0x1B, 0x28, 0x4A};  // ESC ( J
const unsigned char esc_jis0208[3] = {0x1B, 0x24, 0x42};  // ESC $ B

}  // namespace

extern "C" {

icv_context* __icv_open_attr(int32_t behavior) {
    // One record: the context with room for a history behind it (context_record.h).
    void* record = mzk_context_alloc(sizeof(mzk::ContextRecord));
    if (record == nullptr) {
        errno = ENOMEM;
        return ICV_OPEN_FAILED;
    }
    memset(record, 0, sizeof(mzk::ContextRecord));
    icv_context* cd = &static_cast<mzk::ContextRecord*>(record)->context;
    cd->esc_history = nullptr;
    cd->behavior = static_cast<uint32_t>(behavior);
    return cd;
}

int64_t __icv_illegal(unsigned char** in, uint64_t* inleft, unsigned char** out,
                      uint64_t* outleft, icv_context* cd, int32_t position) {
    unsigned char* wi = *in;
    unsigned char* wo = *out;
    uint64_t wol = *outleft;
    const uint32_t b = cd->behavior;
    if (b & BHV_ILSEQ_DROP) {
        // consumed, nothing written
    } else if (b & BHV_ILSEQ_HEX) {
        if (__replace_hex(*(wi - position), &wi, &wo, &wol, cd, 0) == -1) return -1;
    } else if (b & BHV_SUBST_INVALID) {
        if (__replace_invalid(&wi, &wo, &wol, cd) == -1) return -1;
    }
    // Only the character's first byte is consumed; the rest is read again.
    *in = *in - position + 1;
    *inleft += static_cast<uint64_t>(static_cast<int64_t>(position) - 1);
    *out = wo;
    *outleft = wol;
    return 0;
}

int64_t __icv_invalid(unsigned char** in, unsigned char** out, uint64_t* outleft,
                      icv_context* cd) {
    return __replace_invalid(in, out, outleft, cd);
}

int64_t __icv_non_identical(unsigned char** in, unsigned char** out, uint64_t* outleft,
                            icv_context* cd, int32_t length) {
    // Counted first and for good, even if the hex text does not fit.
    ++cd->nonid_count;
    const uint32_t b = cd->behavior;
    if (b & BHV_NONID_DROP) return 0;
    if (!(b & BHV_NONID_HEX)) return 0;
    unsigned char* wo = *out;
    uint64_t wol = *outleft;
    const unsigned char* first = *in - length;
    for (int32_t i = 0; i < length; ++i) {
        const int32_t mode = i == 0 ? HEX_NI : (HEX_NI | HEX_CONT);
        if (__replace_hex(first[i], in, &wo, &wol, cd, mode) == -1) return -1;
    }
    *out = wo;
    *outleft = wol;
    return 0;
}

int64_t __restore_hex_ascii(unsigned char** in, uint64_t* inleft, unsigned char** out,
                            uint64_t* outleft, icv_context* cd) {
    const unsigned char* p = *in - 1;  // the lead byte, already consumed by the caller
    const uint32_t b = cd->behavior;
    const bool il = (b & BHV_ILSEQ_UNHEX) && memcmp(p, "IL--", 4) == 0;
    const bool ni = !il && (b & BHV_NONID_UNHEX) && memcmp(p, "NI--", 4) == 0;
    if (!il && !ni) return 0;
    const int hi = mzk::hex_digit_value(p[4]);
    const int lo = mzk::hex_digit_value(p[5]);
    if (hi < 0 || lo < 0) return 0;
    return mzk::put_restored_byte(in, inleft, out, outleft, hi * 16 + lo, 5);
}

int64_t __restore_hex_ucs(unsigned char** in, uint64_t* inleft, unsigned char** out,
                          uint64_t* outleft, icv_context* cd) {
    return mzk::restore_hex_units<2>(in, inleft, out, outleft, cd->little_endian == 1);
}

void __clearbuf(esc_buf* buf) {
    memset(buf->bytes, 0, sizeof buf->bytes);
    buf->used = 0;
}

void __putbuf(esc_buf* buf, int32_t byte) {
    if (buf->used < 8) {
        buf->bytes[buf->used++] = static_cast<unsigned char>(byte);
    } else {
        memmove(buf->bytes, buf->bytes + 1, 7);
        buf->bytes[7] = static_cast<unsigned char>(byte);
        buf->used = 8;
    }
}

int32_t __cmpbuf(esc_buf* buf, const unsigned char* seq, uint64_t length) {
    const int64_t used = buf->used >= 8 ? 8 : buf->used;
    // The window ends one byte before the most recent byte. A length too large for any
    // history answers "too few bytes" rather than wrapping into a valid-looking start.
    const int64_t start = length > 16 ? -17 : used - static_cast<int64_t>(length) - 1;
    if (start < 0) return static_cast<int32_t>(start);
    return memcmp(buf->bytes + start, seq, static_cast<size_t>(length));
}

int64_t __next_of_esc_seq(unsigned char** in, unsigned char** out, uint64_t* outleft,
                          icv_context* cd, int32_t mode) {
    if (cd->esc_history == nullptr) return 0;
    for (const unsigned char* seq : esc_seq_table) {
        const size_t len = strlen(reinterpret_cast<const char*>(seq));
        if (__cmpbuf(cd->esc_history, seq, len) != 0) continue;
        for (size_t i = 0; i < len; ++i)
            if (__replace_hex(seq[i], in, out, outleft, cd, mode | HEX_CONT) == -1) return -1;
        return 0;
    }
    return 0;
}

int64_t __replace_hex_ascii(int32_t byte, unsigned char** in, unsigned char** out,
                            uint64_t* outleft, icv_context* cd, int32_t mode) {
    return mzk::replace_hex_text<write_byte>(byte, in, out, outleft, cd, mode);
}

int64_t __replace_hex_iso2022jp(int32_t byte, unsigned char** /*in*/, unsigned char** out,
                                uint64_t* outleft, icv_context* cd, int32_t mode) {
    unsigned char* wo = *out;
    uint64_t wol = *outleft;
    const unsigned b = static_cast<unsigned>(byte) & 0xFF;
    if (cd->shift_state != 0 && !put_bytes(&wo, &wol, esc_roman, 3)) return -1;
    const bool ni = mode != 0;
    if (!put_byte(&wo, &wol, ni ? 'N' : 'I') || !put_byte(&wo, &wol, ni ? 'I' : 'L') ||
        !put_hex_tail(&wo, &wol, b))
        return -1;
    *out = wo;
    *outleft = wol;
    return 0;
}

int64_t __replace_invalid_ascii(unsigned char** out, uint64_t* outleft, icv_context* cd) {
    ++cd->nonid_count;
    const uint32_t r = cd->replacement;
    unsigned char* wo = *out;
    uint64_t wol = *outleft;
    unsigned char bytes[3];
    size_t n;
    if (r <= 0xFF) {
        bytes[0] = static_cast<unsigned char>(r);
        n = 1;
    } else if (r <= 0xFFFF) {
        bytes[0] = static_cast<unsigned char>(r >> 8);
        bytes[1] = static_cast<unsigned char>(r);
        n = 2;
    } else {
        bytes[0] = static_cast<unsigned char>(r >> 16);
        bytes[1] = static_cast<unsigned char>(r >> 8);
        bytes[2] = static_cast<unsigned char>(r);
        n = 3;
    }
    if (!put_bytes(&wo, &wol, bytes, n)) return -1;
    *out = wo;
    *outleft = wol;
    return 0;
}

int64_t __replace_invalid_iso2022jp(unsigned char** out, uint64_t* outleft, icv_context* cd) {
    ++cd->nonid_count;
    const uint32_t r = cd->replacement;
    unsigned char* wo = *out;
    uint64_t wol = *outleft;
    if (r < 0x7F) {
        if (cd->shift_state != 0 && !put_bytes(&wo, &wol, esc_roman, 3)) return -1;
        if (!put_byte(&wo, &wol, static_cast<unsigned char>(r))) return -1;
    } else if (r <= 0xFF) {
        return 0;  // no set of the output holds it: counted, nothing written
    } else {
        if (cd->shift_state != 1 && !put_bytes(&wo, &wol, esc_jis0208, 3)) return -1;
        const unsigned char two[2] = {static_cast<unsigned char>(r >> 8),
                                      static_cast<unsigned char>(r)};
        if (!put_bytes(&wo, &wol, two, 2)) return -1;
    }
    *out = wo;
    *outleft = wol;
    return 0;
}
}
