// Helpers of the broker's server table.
#include "brokd/brokd_utl.h"

#include <cstdlib>
#include <cstring>

extern "C" {

// Builds the Windows program name in malloc'ed memory the caller must free, adding ".exe" only if
// the name has no dot, and tells whether a program number is the generic service's.
char *brokd_utl_make_win_pname(const char *name) {
  const size_t len = std::strlen(name);
  const bool has_dot = std::strchr(name, '.') != nullptr;
  static constexpr char kExe[] = ".exe";
  // For "shpd" this gives 4 + 4 + 1 = 9 bytes.
  const size_t size = len + (has_dot ? 0 : sizeof kExe - 1) + 1;
  char *text = static_cast<char *>(std::malloc(size));
  if (text == nullptr) return nullptr;
  std::memcpy(text, name, len);
  if (has_dot) text[len] = '\0';
  else std::memcpy(text + len, kExe, sizeof kExe);
  return text;
}

int brokd_utl_is_generic_service_prog(uint32_t program) {
  return program == BROKD_GENERIC_SERVICE_PROGRAM ? 1 : 0;
}

}  // extern "C"
