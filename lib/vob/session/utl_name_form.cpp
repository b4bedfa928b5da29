// The checks of a name's form and of a name-conflict separator.
#include "utl_name_form.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ks/strutl.h"
#include "utl_name_msg_rows.h"
#include "vob/session/utl_name.h"

namespace {

// A whole decimal integer as strtol reads one (leading blanks and a sign included).
bool reads_as_integer(const char *name) {
  char *end = nullptr;
  errno = 0;
  (void)strtol(name, &end, 10);
  return end != name && *end == '\0';
}

}  // namespace

int vob::utlname::form_refusal(const char *name, int check_flags) {
  if ((check_flags & UTL_CHECK_NAME_CHARS) != 0 && !strutl_is_ok_name(name, "-", "_-."))
    return UTL_NAME_ROW_INVALID;
  if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0 || strcmp(name, "...") == 0)
    return UTL_NAME_ROW_INVALID;
  if (reads_as_integer(name)) return UTL_NAME_ROW_INTEGER;
  return -1;
}

bool vob::utlname::separator_ok(const char *value) {
  return strlen(value) <= UTL_NAME_SEP_MAX && strutl_is_ok_name(value, nullptr, "@_-.,=") != 0;
}
