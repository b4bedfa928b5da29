// Trace filtering: a verbosity level and a list of subsystem names, both read from the
// environment once and settable by a program.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "ks/imsg.h"
#include "no_throw.h"

namespace {

// Not read from the environment yet.
constexpr int kUnread = 32767;

// A private copy of the list: the environment's text may change or go away after it was read.
// Allocated once, never freed, so that traces from exit handlers still find it; null while no
// list is stored.
std::string *subsys_list = nullptr;

// Without the memory for the copy no list is stored, and nothing is traced.
void store_list(const char *list) {
  if (list && ks::no_throw([&] {
        if (!subsys_list) subsys_list = new std::string;
        subsys_list->assign(list);
      }))
    return;
  delete subsys_list;
  subsys_list = nullptr;
}

int read_verbosity() {
  const char *v = getenv("TRACE_VERBOSITY");
  int level = 0;
  if (!v || sscanf(v, "%d", &level) != 1) return 0;
  return level;
}

// Whether `name` occurs in the list as a whole ":"-separated item.
bool in_list(const std::string &list, const char *name) {
  size_t len = strlen(name);
  for (size_t pos = list.find(name); pos != std::string::npos; pos = list.find(name, pos + 1)) {
    bool starts = pos == 0 || list[pos - 1] == ':';
    bool ends = pos + len == list.size() || list[pos + len] == ':';
    if (starts && ends) return true;
  }
  return false;
}

}  // namespace

extern "C" {

// A plain global so that the common answer (no) costs one comparison, inline in the callers.
int imsg_trace_verbosity = kUnread;

int imsg_should_trace(const char *subsystem, int level) {
  if (imsg_trace_verbosity < level) return 0;
  if (imsg_trace_verbosity == kUnread) {
    imsg_trace_verbosity = read_verbosity();
    if (!subsys_list) store_list(getenv("TRACE_SUBSYS"));
    if (imsg_trace_verbosity < level) return 0;
  }
  if (!subsys_list || subsys_list->empty() || !subsystem) return 0;
  if (*subsys_list == "*") return 1;
  return in_list(*subsys_list, subsystem);
}

int imsg_should_trace_subsys(const char *subsystem) { return imsg_should_trace(subsystem, 0); }

int imsg_get_desired_verbosity(void) { return imsg_trace_verbosity; }

int imsg_get_verbosity_ev(void) { return read_verbosity(); }

void imsg_set_trace_verbosity(int level) { imsg_trace_verbosity = level; }

void imsg_reset_verbosity(void) { imsg_trace_verbosity = kUnread; }

void imsg_set_trace_subsys(const char *list) { store_list(list); }

}  // extern "C"
