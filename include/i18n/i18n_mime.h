/*
 * MIME encodings of the character-set library.
 *
 * Defaults for this header: texts are byte strings of the character set they are labelled with.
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

QL_END_DECLS

#endif
