// The command-line parser and the process's current command.
#include "ks/clp.h"

#include <cstdio>
#include <cstring>

namespace {

// The current command text stays within this many bytes, terminator included.
constexpr size_t kCommandSize = 256;
char current_command[kCommandSize];

}  // namespace

extern "C" {

int clp_log_cl_args(const char *name, int count, char **vector) {
  // The name alone is cut to fit; an argument that does not fit, and all after it, are left out.
  std::snprintf(current_command, kCommandSize, "%s", name ? name : "");
  size_t used = std::strlen(current_command);
  for (int i = 0; vector && i < count; ++i) {
    const char *arg = vector[i] ? vector[i] : "";
    size_t need = std::strlen(arg) + 3;  // blank and two apostrophes
    if (used + need >= kCommandSize) break;
    std::snprintf(current_command + used, kCommandSize - used, " '%s'", arg);
    used += need;
  }
  // ### the command history file ("quillon_history") is not written yet
  return 0;
}

const char *clp_get_command(void) { return current_command; }

}  // extern "C"
