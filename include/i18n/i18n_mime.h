/*
 * MIME encoding of mail texts: a body becomes quoted-printable or base64 in lines of at most 76
 * characters, a header RFC 2047 encoded words folded with "\r\n\t", converted on the way from
 * a source to a target character set.
 *
 * Defaults for this header: texts are NUL-terminated byte strings, and the text to encode is
 * non-NULL; a NULL source charset is the platform's default converter name.  Every result is a
 * new text that the caller releases with i18n_mime_free.  No entry point fails: a text that
 * cannot be encoded (an unknown charset, illegal source bytes, a character the target lacks)
 * comes back as a copy, after the library's message; NULL only when memory runs out.
 * "Choosing" means quoted-printable when the share of source bytes that quoted-printable would
 * escape is below `ratio`, else base64.  Threads: as i18n/i18n.h.
 */
#ifndef I18N_I18N_MIME_H
#define I18N_I18N_MIME_H

#include "ql/export.h"

QL_BEGIN_DECLS

/* The content transfer encodings of mail bodies and of encoded words in headers. */
typedef enum i18n_mime_encoding {
  I18N_MIME_NONE = 0,
  I18N_MIME_QUOTED_PRINTABLE = 1,
  I18N_MIME_BASE64 = 2
} i18n_mime_encoding_t;

/* The display name of a kind: "None", "Quoted Printable" or "Base64"; any other value gives
 * "\"Error: No such encoding\"" (the quotes belong to the text).  A static text. */
QL_API const char *get_encoding_str(int kind);

/* --- Entry points --- */

/*
 * A mail body, choosing.  A NULL target is the body alias of the source ("ISO-2022-JP" for the
 * aliases of "shift_jis"); a source without one is not encoded.
 * *kind (when kind is not NULL) receives the encoding of the result: 0 when it is the copy.
 * *charset (when charset is not NULL) receives a new text, released with i18n_mime_free: the
 * target's name, or an empty text when there is no target or the conversion failed.
 */
QL_API char *i18n_mime_encode(const char *text, const char *source, const char *target,
                              double ratio, i18n_mime_encoding_t *kind, char **charset);
/* A mail header, choosing; a NULL target is the header alias of the source ("UTF-8"). */
QL_API char *i18n_mime_encode_header(const char *text, const char *source, const char *target,
                                     double ratio);
/* i18n_mime_encode and i18n_mime_encode_header from the platform's default charset. */
QL_API char *i18n_mime_easy_encode(const char *text, double ratio, i18n_mime_encoding_t *kind,
                                   char **charset);
QL_API char *i18n_mime_easy_encode_header(const char *text, double ratio);

/* Fixed encodings of bodies and headers: a NULL source or target gives the copy.  A body of
 * byte-for-byte equal names is encoded without conversion. */
QL_API char *i18n_mime_encode_qp(const char *text, const char *source, const char *target);
QL_API char *i18n_mime_encode_b64(const char *text, const char *source, const char *target);
QL_API char *i18n_mime_encode_header_qp(const char *text, const char *source,
                                        const char *target);
QL_API char *i18n_mime_encode_header_b64(const char *text, const char *source,
                                         const char *target);
/* Headers from the platform's default charset to its header alias. */
QL_API char *i18n_mime_easy_encode_header_qp(const char *text);
QL_API char *i18n_mime_easy_encode_header_b64(const char *text);

/* Releases a text of this library; NULL is ignored. */
QL_API void i18n_mime_free(char *text);

/* --- Charset names --- */

/* The normalised name: ASCII upper case to lower case, every "-" removed ("ISO-2022-JP" gives
 * "iso2022jp"), as a new text released with i18n_mime_free. */
QL_API char *i18n_mime_transform_charset_name(const char *name);
/* The body and header alias targets of `name`, or NULL; the texts belong to the library. */
QL_API const char *i18n_mime_get_body_to_charset_name(const char *name);
QL_API const char *i18n_mime_get_header_to_charset_name(const char *name);

QL_END_DECLS

#endif
