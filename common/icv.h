// Types, behaviour bits and entry points shared by the conversion modules of the
// mzk-iconv family. Plain C linkage throughout: the host resolves these by name.
#ifndef MZK_ICV_H
#define MZK_ICV_H

#include <stddef.h>
#include <stdint.h>

#if defined(MZK_BUILDING_MODULE)
#define MZK_EXPORT __attribute__((visibility("default")))
#else
#define MZK_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

// History of the last bytes put out on a stateful (ISO-2022-JP family) output.
typedef struct esc_buf {
    unsigned char bytes[8];
    signed char used;
} esc_buf;

// One open conversion. The field order is part of the family's interface.
typedef struct icv_context {
    uint32_t shift_state;
    uint32_t aux_state;
    uint32_t bom_done;
    uint32_t little_endian;
    uint64_t nonid_count;
    uint32_t behavior;
    uint32_t replacement;
    uint32_t query_word;
    uint32_t string_mode;
    esc_buf* esc_history;
} icv_context;

// Behaviour word bits.
enum {
    BHV_NUL_IS_DATA = 0x0001,
    BHV_SUBST_INVALID = 0x0002,
    BHV_ILSEQ_DROP = 0x0100,
    BHV_ILSEQ_HEX = 0x0200,
    BHV_ILSEQ_UNHEX = 0x0400,
    BHV_NONID_DROP = 0x0800,
    BHV_NONID_HEX = 0x1000,
    BHV_NONID_UNHEX = 0x2000,
    BHV_TRANSLIT = 0x4000,
};

// The groups in which the bits are tested.
enum {
    BHV_MASK_NONID = BHV_NONID_DROP | BHV_NONID_HEX | BHV_TRANSLIT,         // 0x5800
    BHV_MASK_ILSEQ = BHV_ILSEQ_DROP | BHV_ILSEQ_HEX | BHV_SUBST_INVALID,    // 0x0302
    BHV_MASK_UNHEX = BHV_ILSEQ_UNHEX | BHV_NONID_UNHEX,                     // 0x2400
    BHV_MASK_DISCARD = BHV_ILSEQ_DROP | BHV_NONID_DROP,                     // 0x0900
};

// Hex-writer mode bits.
enum {
    HEX_NI = 0x01,
    HEX_CONT = 0x10,
};

// Control requests of _icv_iconvctl.
enum {
    CTL_GET_BEHAVIOR = 1,
    CTL_GET_DISCARD = 2,
    CTL_GET_TRANSLIT = 3,
    CTL_SET_BEHAVIOR = 4,
    CTL_SET_DISCARD = 5,
    CTL_SET_TRANSLIT = 6,
    CTL_GET_QUERY_WORD = 7,
};

// A bit of aux_state that a host sets while it streams one text through several calls:
// the end of a call's input is then not the end of the text, so a character or a hex text
// that it cuts comes back with EINVAL, to be presented again with the bytes that follow,
// whatever the behaviour word says of incomplete input. No member sets or clears it.
#define ICV_AUX_MORE_INPUT 0x80000000u

// Bits of aux_state by which a test forces the kernel of a member that reads EUC-JIS-2004:
// 0 (as opened) is the best that the processor runs; a kernel that it does not run is
// never taken. No member sets or clears them.
#define ICV_AUX_KERNEL_SHIFT 24
#define ICV_AUX_KERNEL_MASK 0x0F000000u
#define ICV_AUX_KERNEL_CHARS 1u  /* one character at a time, through the writer */
#define ICV_AUX_KERNEL_RUNS 2u   /* runs of ASCII and plane 1 (SSE2, or portable) */
#define ICV_AUX_KERNEL_BLOCKS 3u /* whole blocks with AVX-512 */

// The failure value of the opens: every bit set.
#define ICV_OPEN_FAILED ((icv_context*)(~(uintptr_t)0))

// Entry points called by the host.
MZK_EXPORT icv_context* _icv_open(void);
MZK_EXPORT icv_context* _icv_open_attr(int32_t behavior, void* reserved);
MZK_EXPORT void _icv_close(icv_context* cd);
MZK_EXPORT uint64_t _icv_iconv(icv_context* cd, unsigned char** inbuf, uint64_t* inleft,
                               unsigned char** outbuf, uint64_t* outleft);
MZK_EXPORT int32_t _icv_iconvctl(icv_context* cd, int32_t request, int32_t* arg);
MZK_EXPORT uint64_t _icv_iconvstr(const unsigned char* in, uint64_t* inlen, unsigned char* out,
                                  uint64_t* outlen, int32_t flags);

// Family-shared allocator.
MZK_EXPORT icv_context* __icv_open_attr(int32_t behavior);

// Failure policy.
MZK_EXPORT int64_t __icv_illegal(unsigned char** in, uint64_t* inleft, unsigned char** out,
                                 uint64_t* outleft, icv_context* cd, int32_t position);
MZK_EXPORT int64_t __icv_invalid(unsigned char** in, unsigned char** out, uint64_t* outleft,
                                 icv_context* cd);
MZK_EXPORT int64_t __icv_non_identical(unsigned char** in, unsigned char** out,
                                       uint64_t* outleft, icv_context* cd, int32_t length);

// Hooks that every module defines for its own output.
MZK_EXPORT int64_t __replace_hex(int32_t byte, unsigned char** in, unsigned char** out,
                                 uint64_t* outleft, icv_context* cd, int32_t mode);
MZK_EXPORT int64_t __replace_invalid(unsigned char** in, unsigned char** out, uint64_t* outleft,
                                     icv_context* cd);

// UCS-2 writers and restorer of this module's output layer.
MZK_EXPORT int64_t __replace_hex_utf32(int32_t byte, unsigned char** in, unsigned char** out,
                                       uint64_t* outleft, icv_context* cd, int32_t mode);
MZK_EXPORT int64_t __replace_invalid_utf32(unsigned char** in, unsigned char** out,
                                           uint64_t* outleft, icv_context* cd);
MZK_EXPORT int64_t __restore_hex_ucs(unsigned char** in, uint64_t* inleft, unsigned char** out,
                                     uint64_t* outleft, icv_context* cd);

// Hex restoration from byte input.
MZK_EXPORT int64_t __restore_hex_ascii(unsigned char** in, uint64_t* inleft, unsigned char** out,
                                       uint64_t* outleft, icv_context* cd);

// Escape-sequence history.
MZK_EXPORT void __clearbuf(esc_buf* buf);
MZK_EXPORT void __putbuf(esc_buf* buf, int32_t byte);
MZK_EXPORT int32_t __cmpbuf(esc_buf* buf, const unsigned char* seq, uint64_t length);
MZK_EXPORT int64_t __next_of_esc_seq(unsigned char** in, unsigned char** out, uint64_t* outleft,
                                     icv_context* cd, int32_t mode);

// Writers for byte and ISO-2022-JP outputs.
MZK_EXPORT int64_t __replace_hex_ascii(int32_t byte, unsigned char** in, unsigned char** out,
                                       uint64_t* outleft, icv_context* cd, int32_t mode);
MZK_EXPORT int64_t __replace_hex_iso2022jp(int32_t byte, unsigned char** in, unsigned char** out,
                                           uint64_t* outleft, icv_context* cd, int32_t mode);
MZK_EXPORT int64_t __replace_invalid_ascii(unsigned char** out, uint64_t* outleft,
                                           icv_context* cd);
MZK_EXPORT int64_t __replace_invalid_iso2022jp(unsigned char** out, uint64_t* outleft,
                                               icv_context* cd);

#ifdef __cplusplus
}
#endif

#endif
