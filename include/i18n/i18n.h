/*
 * Code-page converters of the character-set library: character sets opened by name through one
 * process-wide cache, the special character sets of this host, whole-text conversions between
 * two character sets through UTF-16, and an iconv-like handle.
 *
 * Defaults for this header: pointer arguments are non-NULL unless a function says otherwise;
 * lengths are byte counts.  Every converter opened here is strict: no fallback mapping, and a
 * conversion stops at the first illegal, truncated or unmappable character instead of
 * substituting one.  The cache, the table of all character sets and the special slots are
 * process-wide and unguarded, and a character set's converter is shared by all its callers:
 * callers use the library from one thread at a time.
 */
#ifndef I18N_I18N_H
#define I18N_I18N_H

#include <stddef.h>
#include <stdint.h>

#include "ks/imsg.h"
#include "ql/export.h"

QL_BEGIN_DECLS

struct UConverter;

/* --- Character sets --- */

/* An open character set; it lives until the process ends and is never closed. */
typedef struct i18n_charset {
  struct UConverter *converter; /* owned, strict */
  const char *name;             /* display name: ICU's static text, or the name given */
} i18n_charset_t;

/* The special character sets of i18n_charset_open_special. */
enum {
  I18N_CHARSET_DEFAULT = 0, /* the host's default code page ("UTF-8" on this host) */
  I18N_CHARSET_UTF8 = 1,    /* "UTF-8" */
  I18N_CHARSET_UTF16 = 2,   /* "UTF16_PlatformEndian" */
  I18N_CHARSET_UTF32 = 3    /* "UTF32_PlatformEndian" */
};

/*
 * The character set of `name`, opened at the first call and cached under the given name and
 * the converter's canonical name, so that every spelling of one converter shares one object.
 * Returns NULL, silently and caching nothing, when ICU has no converter of that name.
 */
QL_API i18n_charset_t *i18n_charset_open(const char *name);

/*
 * The table of every converter ICU lists, in ICU's order, opened as i18n_charset_open does,
 * followed by a NULL entry.  An entry that cannot be opened is NULL, so a walk to the first NULL
 * stops there.  Built at the first call; later calls return the same table.
 */
QL_API i18n_charset_t **i18n_charset_open_all(void);

/* The special character set `number` (I18N_CHARSET_*), opened at its first use; NULL for any
 * other number, or when it cannot be opened (then tried again at the next call). */
QL_API i18n_charset_t *i18n_charset_open_special(int number);

/* The display name: the MIME name of the name given, else its IANA name, else the canonical
 * name, else the name given. */
QL_API const char *i18n_charset_get_name(const i18n_charset_t *charset);

/* --- Whole-text conversions --- */

/*
 * Converts `length` bytes of `source` from `from` to `to`.
 *
 * `output` NULL: the result is a new buffer of 4 bytes per UTF-16 unit and a terminator, released
 * with i18n_iconv_free.  Otherwise `output` is the caller's, of *output_length bytes.
 * A terminating 0 is added when there is room; *output_length (when output_length is not NULL)
 * receives the bytes written without it.
 * Returns the output buffer, or NULL when a character is illegal, truncated or unmappable, the
 * output has no room, or memory runs out; a buffer allocated here is then released.
 */
QL_API char *i18n_iconv_easy(i18n_charset_t *from, const char *source, int32_t length,
                             i18n_charset_t *to, char *output, int32_t *output_length);

/* Results of i18n_iconv_easy_ex. */
enum {
  I18N_ICONV_OK = 0,
  I18N_ICONV_TRUNCATED = -1,   /* the source ends inside a character */
  I18N_ICONV_NO_ROOM = -2,     /* the caller's buffer is full */
  I18N_ICONV_ILLEGAL = -3,     /* an illegal source byte, or another failure */
  I18N_ICONV_UNMAPPABLE = -4   /* a character the target cannot represent */
};

/*
 * Converts `length` bytes of `source` from `from` to `to`, with no terminator.
 *
 * *output NULL: *output receives a new buffer of 7 bytes per UTF-16 unit and one more, released
 * with i18n_iconv_free (also after a failure of the conversion into it).  Otherwise *output is
 * the caller's buffer of *output_length bytes.  *output_length receives the bytes written, also
 * those written before a failure.
 * On a failure reading the source, *error_offset receives the source bytes consumed before the
 * conversion stopped; on a failure writing the target, the source offset of the character that
 * produced the last byte written (0 when nothing was written).
 * Returns I18N_ICONV_OK, I18N_ICONV_TRUNCATED, I18N_ICONV_ILLEGAL (also when memory runs out),
 * I18N_ICONV_NO_ROOM or I18N_ICONV_UNMAPPABLE.
 */
QL_API int i18n_iconv_easy_ex(i18n_charset_t *from, const char *source, int32_t length,
                              int32_t *error_offset, i18n_charset_t *to, char **output,
                              int32_t *output_length);

/* Releases a buffer of i18n_iconv_easy or i18n_iconv_easy_ex; NULL is ignored. */
QL_API void i18n_iconv_free(char *buffer);

/* --- Conversion handle --- */

/* Two private converters and a work buffer; no operation converts through it. */
typedef struct i18n_iconv {
  struct UConverter *to_converter;   /* clone of the second character set given */
  struct UConverter *from_converter; /* clone of the first */
  char *buffer;                      /* work buffer, NULL at first */
  size_t size;                       /* its size, 0 at first */
} i18n_iconv_t;

/* A new handle over clones of the converters of `a` and `b`, released with i18n_iconv_close;
 * NULL when either cannot be cloned. */
QL_API i18n_iconv_t *i18n_iconv_open(i18n_charset_t *a, i18n_charset_t *b);
/* Resets both converters of the handle. */
QL_API void i18n_iconv_reset(i18n_iconv_t *handle);
/* Converts nothing, touches none of its arguments (all may be NULL) and returns 1. */
QL_API int i18n_iconv(i18n_iconv_t *handle, const char **in, size_t *in_left, char **out,
                      size_t *out_left);
/* Closes both converters and releases the work buffer and the handle; NULL is ignored. */
QL_API void i18n_iconv_close(i18n_iconv_t *handle);
/* Detects nothing, touches none of its arguments (all may be NULL) and returns 0. */
QL_API int i18n_iconv_detect_codeset(const char *text, int32_t length, const char **codeset);

/* The library's table: "i18n_lib", "i18n", set 9, 5 messages. */
QL_API const imsg_msg_table_t *_i18n_i18n_msg_table_adr(void);

QL_END_DECLS

#ifdef __cplusplus
namespace i18n {

/* A new strict ICU converter for `name`, which the caller closes with ucnv_close; NULL after
 * message 0 of the library's table, printed as an error, when ICU has none.  Nothing is cached. */
QL_API struct UConverter *open_ucnv_converter(const char *name);

}  // namespace i18n
#endif

#endif
