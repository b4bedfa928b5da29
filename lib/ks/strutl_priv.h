// Shared by the two halves of the string utilities (strutl.cpp and strutl_cvt.cpp): the
// character model of the current locale and the module's message indexes.
#ifndef KS_STRUTL_PRIV_H
#define KS_STRUTL_PRIV_H

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

namespace ks {

// Indexes of the module's table.
enum StrutlMsg {
  kStrutlBadFormat = 0,
  kStrutlBufferTooSmall = 1,
  kStrutlNoMemory = 2,
  kStrutlNullString = 3,
  kStrutlBadMbChar = 4,
  kStrutlToWideFailed = 5,
  kStrutlFromWideFailed = 6
};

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
