/* The interface of every member of the mzk-iconv family: the conversion context, the
 * behaviour word's bits, the control requests and the entry points. A member is a shared
 * object FROM_TO_TO.so in the members' directory (pkg-config --variable=moduledir
 * mzk-iconv); open it with dlopen and look these entry points up by name. Plain C. */
#ifndef MZK_ICONV_ICV_H
#define MZK_ICONV_ICV_H

#include <stddef.h>
#include <stdint.h>

/* The members themselves mark the entry points as exported; a user of the header does not. */
#ifndef MZK_ICV_API
#define MZK_ICV_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* History of the last bytes put out on a stateful (ISO-2022-JP family) output. */
typedef struct esc_buf {
    unsigned char bytes[8];
    signed char used;
} esc_buf;

/* One open conversion, allocated by the opens and released by _icv_close. The field order
 * is part of the family's interface. */
typedef struct icv_context {
    uint32_t shift_state;   /* the code set in force on an ISO-2022-JP output */
    uint32_t aux_state;     /* a member's own state; ICV_AUX_MORE_INPUT is the host's */
    uint32_t bom_done;      /* 0: a byte-order mark is due before the next unit */
    uint32_t little_endian; /* 1: units are written little-endian */
    uint64_t nonid_count;   /* non-identical conversions since the open; only grows */
    uint32_t behavior;      /* the behaviour word (BHV_ bits) */
    uint32_t replacement;   /* the character written for what does not convert */
    uint32_t query_word;    /* what CTL_GET_QUERY_WORD reports */
    uint32_t string_mode;   /* 1 while the context serves _icv_iconvstr */
    esc_buf* esc_history;   /* the stateful output's history, or null */
} icv_context;

/* Behaviour word bits: what happens to illegal input, to a character cut off by the end of
 * the input and to a valid character with no identical value in the output. */
enum {
    BHV_NUL_IS_DATA = 0x0001,   /* _icv_iconvstr: the input is not cut at its first NUL */
    BHV_SUBST_INVALID = 0x0002, /* illegal or cut-off input becomes the replacement */
    BHV_ILSEQ_DROP = 0x0100,    /* illegal input is dropped */
    BHV_ILSEQ_HEX = 0x0200,     /* illegal input becomes the hex text IL--XX */
    BHV_ILSEQ_UNHEX = 0x0400,   /* IL--XX in the input becomes the byte XX */
    BHV_NONID_DROP = 0x0800,    /* non-identical characters are dropped, counted */
    BHV_NONID_HEX = 0x1000,     /* non-identical characters become NI--XX, counted */
    BHV_NONID_UNHEX = 0x2000,   /* NI--XX in the input becomes the byte XX */
    BHV_TRANSLIT = 0x4000,      /* non-identical characters are counted, nothing written */
};

/* The groups in which the bits are tested. */
enum {
    BHV_MASK_NONID = BHV_NONID_DROP | BHV_NONID_HEX | BHV_TRANSLIT,         /* 0x5800 */
    BHV_MASK_ILSEQ = BHV_ILSEQ_DROP | BHV_ILSEQ_HEX | BHV_SUBST_INVALID,    /* 0x0302 */
    BHV_MASK_UNHEX = BHV_ILSEQ_UNHEX | BHV_NONID_UNHEX,                     /* 0x2400 */
    BHV_MASK_DISCARD = BHV_ILSEQ_DROP | BHV_NONID_DROP,                     /* 0x0900 */
};

/* Control requests of _icv_iconvctl. */
enum {
    CTL_GET_BEHAVIOR = 1,
    CTL_GET_DISCARD = 2,
    CTL_GET_TRANSLIT = 3,
    CTL_SET_BEHAVIOR = 4,
    CTL_SET_DISCARD = 5,
    CTL_SET_TRANSLIT = 6,
    CTL_GET_QUERY_WORD = 7,
};

/* A bit of aux_state that a host sets while it streams one text through several calls:
 * the end of a call's input is then not the end of the text, so a character or a hex text
 * that it cuts comes back with EINVAL, to be presented again with the bytes that follow,
 * whatever the behaviour word says of incomplete input. No member sets or clears it. */
#define ICV_AUX_MORE_INPUT 0x80000000u

/* The failure value of the opens: every bit set. */
#define ICV_OPEN_FAILED ((icv_context*)(~(uintptr_t)0))

/* The entry points. A failure returns all ones (ICV_OPEN_FAILED for the opens) with errno
 * set: EILSEQ, EINVAL (input ends inside a character), E2BIG, ENOMEM, EBADF, ENOTSUP.
 * _icv_iconv returns nonid_count on success; a null input resets the output state. */
MZK_ICV_API icv_context* _icv_open(void);
MZK_ICV_API icv_context* _icv_open_attr(int32_t behavior, void* reserved);
MZK_ICV_API void _icv_close(icv_context* cd);
MZK_ICV_API uint64_t _icv_iconv(icv_context* cd, unsigned char** inbuf, uint64_t* inleft,
                                unsigned char** outbuf, uint64_t* outleft);
MZK_ICV_API int32_t _icv_iconvctl(icv_context* cd, int32_t request, int32_t* arg);
MZK_ICV_API uint64_t _icv_iconvstr(const unsigned char* in, uint64_t* inlen, unsigned char* out,
                                   uint64_t* outlen, int32_t flags);

/* The entry points' types, for the results of dlsym. */
typedef icv_context* (*icv_open_fn)(void);
typedef icv_context* (*icv_open_attr_fn)(int32_t behavior, void* reserved);
typedef void (*icv_close_fn)(icv_context* cd);
typedef uint64_t (*icv_iconv_fn)(icv_context* cd, unsigned char** inbuf, uint64_t* inleft,
                                 unsigned char** outbuf, uint64_t* outleft);
typedef int32_t (*icv_iconvctl_fn)(icv_context* cd, int32_t request, int32_t* arg);
typedef uint64_t (*icv_iconvstr_fn)(const unsigned char* in, uint64_t* inlen, unsigned char* out,
                                    uint64_t* outlen, int32_t flags);

#ifdef __cplusplus
}
#endif

#endif
