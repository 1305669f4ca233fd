// UCS-2 output: the unit writer, the module's hooks for the shared policy code, the UCS-2
// replacement writers and the restorer of hex text from UCS-2 input.
#include <errno.h>

#include "euc_jis_2004.h"
#include "hex_text.h"

namespace {

// Input units are taken in the byte order set for output: bytes 00 49 give 0x49 when little_endian
// is not 1, and 0x4900 when it is.
inline uint32_t read_unit(const unsigned char* p, const icv_context* cd) {
    return cd->little_endian == 1 ? (p[0] | (p[1] << 8)) : ((p[0] << 8) | p[1]);
}

}  // namespace

extern "C" {

// Bytes go out through local copies of the cursors. With a mark due and room for 3 bytes, three
// are stored before the call fails, but *out, *outleft and bom_done stay as they were, so a retry
// writes the mark again.
int64_t write_unicode(uint32_t value, unsigned char** out, uint64_t* outleft, icv_context* cd) {
    unsigned char* wo = *out;
    uint64_t wol = *outleft;
    const bool le = cd->little_endian == 1;
    const bool mark = cd->bom_done == 0;
    // Must come before the split into bytes and the count below: 0x20000 is written as FF FD and
    // counted as non-identical, not cut to 0x0000.
    if (value > 0xFFFF) value = 0xFFFD;
    const unsigned char bytes[4] = {
        static_cast<unsigned char>(le ? 0xFF : 0xFE), static_cast<unsigned char>(le ? 0xFE : 0xFF),
        static_cast<unsigned char>(le ? value : value >> 8),
        static_cast<unsigned char>(le ? value >> 8 : value)};
    // Starting at 2 skips the mark's two bytes.
    for (int i = mark ? 0 : 2; i < 4; ++i) {
        if (wol == 0) {
            errno = E2BIG;
            return -1;
        }
        *wo++ = bytes[i];
        --wol;
    }
    *out = wo;
    *outleft = wol;
    if (mark) cd->bom_done = 1;
    if (value == 0xFFFD) ++cd->nonid_count;
    return mark ? 4 : 2;
}

int64_t __replace_hex(int32_t byte, unsigned char** in, unsigned char** out, uint64_t* outleft,
                      icv_context* cd, int32_t mode) {
    return __replace_hex_utf32(byte & 0xFF, in, out, outleft, cd, mode);
}

int64_t __replace_invalid(unsigned char** in, unsigned char** out, uint64_t* outleft,
                          icv_context* cd) {
    return __replace_invalid_utf32(in, out, outleft, cd);
}

int64_t __replace_hex_utf32(int32_t byte, unsigned char** in, unsigned char** out,
                            uint64_t* outleft, icv_context* cd, int32_t mode) {
    unsigned char* wi = *in;
    unsigned char* wo = *out;
    uint64_t wol = *outleft;
    const unsigned b = static_cast<unsigned>(byte) & 0xFF;
    if (cd->esc_history != nullptr && !(mode & HEX_CONT)) {
        if (__next_of_esc_seq(&wi, &wo, &wol, cd, mode) == -1) return -1;
    }
    // Any mode bit besides HEX_CONT selects the NI prefix. Byte 0x85 with mode 0 gives IL--85, six
    // units or 12 bytes, plus 2 if a mark is due.
    const bool ni = (mode & ~HEX_CONT) != 0;
    const uint32_t text[6] = {ni ? 0x4Eu : 0x49u, ni ? 0x49u : 0x4Cu, '-', '-', mzk::hex_digit(b >> 4),
                              mzk::hex_digit(b & 0xF)};
    for (uint32_t unit : text)
        if (write_unicode(unit, &wo, &wol, cd) == -1) return -1;
    *out = wo;
    *outleft = wol;
    return 0;
}

// *in is never moved, even if the policy moves its copy; consuming the input is left to the
// caller.
int64_t __replace_invalid_utf32(unsigned char** in, unsigned char** out, uint64_t* outleft,
                                icv_context* cd) {
    unsigned char* wi = *in;
    unsigned char* wo = *out;
    uint64_t wol = *outleft;
    const uint32_t r = cd->replacement;
    int64_t rc;
    // A replacement that is itself non-identical goes to the non-identical policy.
    if ((cd->behavior & BHV_MASK_NONID) && (r == 0xFFFD || r > 0xFFFF))
        rc = __icv_non_identical(&wi, &wo, &wol, cd, 1);
    else
        rc = write_unicode(r, &wo, &wol, cd);
    if (rc == -1) return -1;
    *out = wo;
    *outleft = wol;
    return 0;
}

int64_t __restore_hex_ucs(unsigned char** in, uint64_t* inleft, unsigned char** out,
                          uint64_t* outleft, icv_context* cd) {
    // The caller must make sure that 10 more bytes can be read from *in, since inleft is not
    // checked here.
    const unsigned char* p = *in - 2;  // the unit "I" or "N" that the caller has read
    uint32_t u[6];
    for (int i = 0; i < 6; ++i) u[i] = read_unit(p + 2 * i, cd);
    const bool il = u[0] == 'I' && u[1] == 'L';
    const bool ni = u[0] == 'N' && u[1] == 'I';
    if ((!il && !ni) || u[2] != '-' || u[3] != '-') return 0;
    const int hi = mzk::hex_digit_value(u[4]);
    const int lo = mzk::hex_digit_value(u[5]);
    // A return of 0 means no hex text, with all cursors untouched, so the caller converts the unit
    // as an ordinary character.
    if (hi < 0 || lo < 0) return 0;
    // Digits 8 and 5 give 8 * 16 + 5 = 0x85; the 10 is the five units after the one already read.
    return mzk::put_restored_byte(in, inleft, out, outleft, hi * 16 + lo, 10);
}
}
