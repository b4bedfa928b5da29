// Shared by the two halves of the string utilities (strutl.cpp and strutl_cvt.cpp): the
// character model of the current locale and the module's message table.
#ifndef KS_STRUTL_PRIV_H
#define KS_STRUTL_PRIV_H

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "msg_table.h"

// The module's table, shared by both halves and the formatter.
// clang-format off
#define STRUTL_MSGS(X) \
  X(STRUTL_MSG_BAD_FORMAT, 1, "Bad format in control string at or near \"%s\".\n") \
  X(STRUTL_MSG_BUFFER_TOO_SMALL, 2, "Supplied buffer too small.\n") \
  X(STRUTL_MSG_NO_MEMORY, 3, "No memory available for storage allocation.\n") \
  X(STRUTL_MSG_NULL_STRING, 4, "The string to be converted is null.\n") \
  X(STRUTL_MSG_BAD_MB_CHAR, 5, "Invalid multibyte character: %s\n") \
  X(STRUTL_MSG_TO_WIDE_FAILED, 6, "Error converting string to wide char string: %s\n") \
  X(STRUTL_MSG_FROM_WIDE_FAILED, 7, "Error converting wide char string to string.\n")
// clang-format on

namespace ks {

// Indexes of the module's table ("ks_lib", "ks/strutl", set 8).
enum strutl_msg { STRUTL_MSGS(KS_MSG_NAME) };

// Rewrites the size prefix "I64" of the Windows run-time library in each printf directive of
// format as "ll" into out, which holds strlen(format) + 1 bytes (the result is never longer);
// returns out.  Shared by every formatter that takes the system's formats.
char *translate_i64(const char *format, char *out);

// The module's name in assertion texts.
inline constexpr const char kStrutlSource[] = "strutl.cpp";

// True when the locale's characters may be longer than one byte.
inline bool mb_locale() { return MB_CUR_MAX > 1; }

// The byte length of the character at p in a multibyte locale, for stepping: a NUL, an invalid
// or an incomplete sequence counts as one byte.  Never looks past the text's terminator.
inline size_t mb_step(const char *p) {
  const size_t max = MB_CUR_MAX;
  const size_t avail = strnlen(p, max);
  if (avail <= 1) return 1;
  mbstate_t st{};
  const size_t n = mbrlen(p, avail, &st);
  return (n == 0 || n > avail) ? 1 : n;
}

// The same in any locale.
inline size_t char_step(const char *p) { return mb_locale() ? mb_step(p) : 1; }

}  // namespace ks

#endif
