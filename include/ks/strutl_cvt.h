/*
 * String conversions of the string utilities: multibyte, wide (UTF-16) and UTF-8 text, numbers
 * with their checks, radixes and size units, string literals, environment references, whole
 * text files, a running string hash, and the scrambled form of stored texts.
 *
 * Defaults for this header: as "ks/strutl.h" (current locale, byte offsets, non-NULL pointers,
 * 0 for success and 1 for a cut or malformed text, messages printed as errors).  Numbers never
 * overflow silently: a value outside the result's range is a failure.  Files are named by
 * Windows path texts.  Threads: the library lock.
 */
#ifndef KS_STRUTL_CVT_H
#define KS_STRUTL_CVT_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "ks/strutl.h"

QL_BEGIN_DECLS

/* Results of the UTF conversions. */
enum {
  STRUTL_UTF_OK = 0,
  STRUTL_UTF_TRUNCATED_INPUT = 1,  /* the input ends inside a sequence */
  STRUTL_UTF_NO_ROOM = 3           /* the output is full */
};

/* --- Conversions --- */

/*
 * The wide (UTF-16) form of text, allocated in area (not STG_AREA_NULL: an assertion).  A NULL
 * text prints "The string to be converted is null.\n" and gives NULL; no memory prints "No
 * memory available for storage allocation.\n" and gives NULL; text that does not convert
 * whole prints "Error converting string to wide char string: %s\n" and gives an empty text.
 */
QL_API char16_t *strutl_cvt_str_to_wide_str(const char *text, stg_area_t area);

/* The multibyte form of wide text in area, as above, with "Error converting wide char string to
 * string.\n" when a character cannot be represented. */
QL_API char *strutl_cvt_wide_str_to_str(const char16_t *wide, stg_area_t area);

/*
 * Encodes count UTF-16 units as UTF-8 into out, whose size is out_size + 1 bytes (out_size of
 * text and the terminator).  A surrogate pair is one character; an unpaired surrogate is taken
 * as its own value.  Returns STRUTL_UTF_OK, or STRUTL_UTF_NO_ROOM with the whole characters
 * that fitted, terminated.
 */
QL_API int strutl_utf16to8(char *out, const char16_t *units, size_t count, size_t out_size);

/*
 * Decodes count bytes of UTF-8 into out, which holds out_capacity units and the terminator.
 * Trail bytes are not checked; values beyond U+10FFFF (and every five- and six-byte sequence)
 * give U+FFFD.  *consumed receives the bytes used.  Returns STRUTL_UTF_OK,
 * STRUTL_UTF_TRUNCATED_INPUT (the input ends inside a sequence: *consumed is at its lead byte)
 * or STRUTL_UTF_NO_ROOM; the output is terminated in every case.
 */
QL_API int strutl_utf8to16(char16_t *out, const char *bytes, size_t count, size_t out_capacity,
                           size_t *consumed);

/* --- String literals and environment references --- */

/*
 * Decodes string-literal text with backslash escapes (with `quoted`, text must be enclosed in
 * double quotes, and adjacent literals join).  On success *out is a new heap text (stg_free)
 * and the result 0; 1 for a NULL or malformed text or no memory, *out then untouched.
 */
QL_API int strutl_cstr_to_str(const char *text, int quoted, char **out);

/* text with $NAME and ${NAME} replaced from the environment (an unset variable gives nothing)
 * and one level of backslash escapes removed; a new heap text (stg_free), NULL when memory runs
 * out. */
QL_API char *strutl_expand_evs(const char *text);
/* The same; *expanded is 1 when at least one reference was seen. */
QL_API char *strutl_expand_evs_status(const char *text, int *expanded);
/* Expands until a pass sees no reference, at most rounds + 1 passes (rounds 0 means 8); NULL
 * with errno EINVAL when references remain, ENOMEM when a pass fails. */
QL_API char *strutl_expand_evs_iterate(const char *text, int rounds);

/* --- Whole files --- */

/*
 * The whole file at path as text in area (1: the heap, stg_free).  A missing file gives "" when
 * missing_is_empty is set.  Files of 2 GB or more, files that grow while read (errno EFBIG)
 * and any failure give NULL, after a message unless quiet.  A NUL byte in the file ends the
 * text.
 */
QL_API char *strutl_read(stg_area_t area, const char *path, int binary, int quiet,
                         int missing_is_empty);

/*
 * The rest of stream as text in area, read into start_size bytes (8192 when 0).  With a given
 * start size a stream that does not fit sets *overflowed (NULL allowed) and the text read so
 * far is returned; otherwise the buffer grows.  NULL after a message (unless quiet) on a read
 * error or no memory.
 */
QL_API char *strutl_read_fp(stg_area_t area, size_t start_size, FILE *stream, int quiet,
                            int *overflowed);

/* Writes text (NULL: nothing, 0) as the whole file at path; 1 after a message (unless quiet)
 * when the file cannot be opened or written. */
QL_API int strutl_write(const char *text, const char *path, int binary, int quiet);

/* --- Numbers --- */

/*
 * Converts the whole of text (leading white space, a sign, base 0 choosing by prefix) to a
 * signed 32-bit number.  1 when no digit was read, something follows the number or the value
 * is out of range; *value is then 0.
 */
QL_API int strutl_strtol(const char *text, int base, int32_t *value);
/* The same for an unsigned 32-bit number (a leading "-" negates, as strtoul does). */
QL_API int strutl_strtoul(const char *text, int base, uint32_t *value);
/* The same for a double. */
QL_API int strutl_strtod(const char *text, double *value);

/* As above, but text may follow the number: *end (NULL allowed) points where it stopped. */
QL_API int strutl_strtol_extended(const char *text, int base, int32_t *value, char **end);
QL_API int strutl_strtoul_extended(const char *text, int base, uint32_t *value, char **end);
QL_API int strutl_strtod_extended(const char *text, double *value, char **end);

/*
 * A size in kilobytes: a number (decimals allowed) followed by nothing (bytes, divided by
 * 1024), K, M or G (any case), truncated toward zero; a non-zero size that truncates to 0
 * gives 1, so that "1" is 1 kilobyte.  1 for anything else and for a result beyond the 32-bit
 * range.
 */
QL_API int strutl_kstr_to_long(const char *text, int32_t *kilobytes);
/* The same in bytes (K 1024, M 1048576, G 1073741824). */
QL_API int strutl_kstr_or_str_to_long(const char *text, int32_t *bytes);

/* The decimal number of text clamped to [minimum, maximum], or dflt when text is NULL or not a
 * valid number. */
QL_API int32_t strutl_process_long_param(const char *text, int32_t dflt, int32_t minimum,
                                         int32_t maximum);

/*
 * The digits of value in radix 2 to 36 (lower-case letters; NULL for another radix).  Width -1
 * gives no leading zeros; 0 to 32 gives the last width digits, zero-padded.  The text lives in
 * a static buffer until the next call.
 */
QL_API const char *strutl_u32tostr(uint32_t value, int radix, int width);

/* Adds text to a running hash (start with 0). */
QL_API uint32_t strutl_str_to_hash32(uint32_t hash, const char *text);

/* --- Scrambled texts --- */

/*
 * Turns text into a plain-text scrambled form (4 characters per 3 bytes, plus a check
 * character) that changes from one second to the next, in buf of size bytes.  This is
 * obfuscation with a key built into the code, not protection: anyone with this library can
 * undo it.  Use it only where a stored format asks for it, never to keep a secret that a
 * setting or a file's permissions would otherwise protect.  1 when it does not fit.
 */
QL_API int strutl_extract_head(const char *text, char *buf, size_t size);

/* Restores a text scrambled by strutl_extract_head into buf of size bytes; 1 for a character
 * outside the scrambling alphabet, an empty text, or no room. */
QL_API int strutl_extract_tail(const char *scrambled, char *buf, size_t size);

QL_END_DECLS

#endif
