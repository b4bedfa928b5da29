// WinHelpA as a record of the requests: there is no help viewer to start.
#include "host/host_help.h"

#include <stdio.h>
#include <stdlib.h>

#include <string>

namespace {

// The code that host.conf's "winhelp.fail" asks for, 0 for none.
uint32_t injected_failure() {
  std::string v = host_setting("winhelp.fail");
  if (v.empty() || v[0] == '-') return 0;
  char *end = nullptr;
  errno = 0;
  unsigned long code = strtoul(v.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || code > 0xFFFFFFFFul) return 0;
  return uint32_t(code);
}

}  // namespace

int host_winhelp(void *owner, const char *file, uint32_t command, uintptr_t data) {
  (void)owner;
  uint32_t code = host_no_throw_status([&]() -> uint32_t {
    uint32_t fail = injected_failure();
    if (fail != 0) return fail;
    std::string log = host_root() + "/winhelp.log";
    FILE *f = fopen(log.c_str(), "a");
    if (f == nullptr) return host_errno_to_win32(errno);
    fprintf(f, "%s\t%u\t%llu\n", file != nullptr && *file != '\0' ? file : "-", command,
            static_cast<unsigned long long>(data));
    int bad = ferror(f);
    if (fclose(f) != 0 || bad) return host_errno_to_win32(EIO);
    return 0;
  });
  if (code != 0) {
    host_set_last_error(code);
    return 0;
  }
  return 1;
}
