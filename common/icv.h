// The family's interface as members and hosts inside the project see it: the installed
// header <mzk-iconv/icv.h> (context, behaviour bits, control requests, entry points) and
// the family-shared code that every member exports beside them.
#ifndef MZK_ICV_H
#define MZK_ICV_H

#if defined(MZK_BUILDING_MODULE)
#define MZK_EXPORT __attribute__((visibility("default")))
#else
#define MZK_EXPORT
#endif
#define MZK_ICV_API MZK_EXPORT

#include <mzk-iconv/icv.h>

#ifdef __cplusplus
extern "C" {
#endif

// Hex-writer mode bits.
enum {
    HEX_NI = 0x01,
    HEX_CONT = 0x10,
};

// The bits of aux_state, every user of them in one table:
//   0x001FFFFF  ICV_AUX_HELD_MASK    an encoder's held base, a code point (0: none), kept
//                                    from call to call (charsets/jisx0213/encode_steps.h)
//   0x0F000000  ICV_AUX_KERNEL_MASK  the kernel that a test forces on a decoder (kernels.h)
//   0x80000000  ICV_AUX_MORE_INPUT   set by a host while it streams one text through several
//                                    calls (<mzk-iconv/icv.h>)
// The other bits are free.
#define ICV_AUX_HELD_MASK 0x001FFFFFu

// Bits of aux_state by which a test forces the kernel of a member that reads an encoding
// of the family (kernels.h): 0 (as opened) is the process's choice; a kernel better than
// the processor runs is never taken, and one that the decoder lacks gives way to its next
// best. No member sets or clears them.
#define ICV_AUX_KERNEL_SHIFT 24
#define ICV_AUX_KERNEL_MASK 0x0F000000u
#define ICV_AUX_KERNEL_CHARS 1u    /* the reference: one character at a time, no runs */
#define ICV_AUX_KERNEL_PORTABLE 2u /* the encoding's runs in portable C++ */
#define ICV_AUX_KERNEL_SSE2 3u     /* the runs with SSE2 */
#define ICV_AUX_KERNEL_AVX2 4u     /* whole blocks with AVX2, then the runs */
#define ICV_AUX_KERNEL_AVX512 5u   /* whole blocks with AVX-512, then the runs */

#ifdef __cplusplus
static_assert((ICV_AUX_HELD_MASK & ICV_AUX_KERNEL_MASK) == 0 &&
                  ((ICV_AUX_HELD_MASK | ICV_AUX_KERNEL_MASK) & ICV_AUX_MORE_INPUT) == 0,
              "the bits of aux_state are apart");
#endif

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
