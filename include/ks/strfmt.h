/*
 * Formatted printing with conversions defined by the caller: a template mixes literal text,
 * backslash escapes (\n, \r, \t, octal bytes, any other character as itself) and directives
 *
 *   % [-] [width] [. [-] precision] { modifier letter | [arguments[:second arguments]] } conversion
 *
 * where the conversion is the first character of the caller's conversion set and "%%" is a
 * percent sign.  A callback supplies each directive's text; the conversion "t", when the set
 * holds it, is a tab stop: "%[K]t" pads the current line with blanks up to column K (counted
 * from 1); with the letter S, T or N, a line that already reaches column K - 1 gets one blank,
 * one tab, or a newline and K - 1 blanks.
 *
 * Defaults for this header: texts are in the locale's multibyte form; results are 0 for success
 * and 1 for failure, after printing "Supplied buffer too small." (fixed buffer full) or "Bad
 * format in control string at or near "%s"." (a malformed directive or a refusal of the
 * callback).
 */
#ifndef KS_STRFMT_H
#define KS_STRFMT_H

#include <stddef.h>
#include <stdint.h>

#include "ql/export.h"

QL_BEGIN_DECLS

/* Width and precision of a directive that gives no digits for them. */
#define STRFMT_NO_VALUE 2147483647

/*
 * Callback, once per directive other than "%%" and a tab stop.  For strfmt_gsprintf `position`
 * is the output pointer (char *) and `room` the bytes from it to the end of the buffer; for
 * strfmt_gsprintf_fmt `position` is the address of the growable array's data pointer
 * (char **), which the callback may move to a larger array of the same form, and `room` the
 * bytes it may fill there.  The callback writes a NUL-terminated text within `room` bytes and
 * returns 0, or non-zero to refuse the directive.  `width` is negative with "-";
 * `arguments` holds the bracketed text before its first ":" and `second_arguments` the text
 * behind it (both "" when absent); `modifiers` the modifier letters (at most 11) and
 * `conversion` the conversion character as a one-character text.
 */
typedef int (*strfmt_callback_t)(void *ctx, void *position, size_t room, int32_t width,
                                 int32_t precision, const char *arguments,
                                 const char *second_arguments, const char *modifiers,
                                 const char *conversion);

/*
 * Expands `template_text` into `buffer` of `size` bytes.  A NULL buffer or a size of 0 gives 0
 * and writes nothing; a NULL template gives 0 with an empty buffer.  On failure the buffer's
 * last byte is a terminator and nothing else in it is to be used.
 */
QL_API int strfmt_gsprintf(char *buffer, size_t size, const char *conversions,
                           const char *template_text, void *ctx, strfmt_callback_t callback);

/*
 * The same into a growable character array of the string utilities' form (header with its
 * capacity, element size 1 and owning area in front of the data): the array grows instead of
 * failing, and *array follows it when it moves.  A NULL array or a size of 0 gives 0 and
 * writes nothing.
 */
QL_API int strfmt_gsprintf_fmt(char **array, size_t size, const char *conversions,
                               const char *template_text, void *ctx,
                               strfmt_callback_t callback);

QL_END_DECLS

#endif
