// Inheritance of handles by child processes: every RPC socket of the system is kept from the
// programs it starts.
#include <errno.h>
#include <fcntl.h>

#include "ks/sysutl.h"

namespace {

int set_cloexec(intptr_t handle, int cloexec) {
  if (handle < 0 || handle > INT32_MAX) {
    errno = EBADF;
    return 1;
  }
  int fd = static_cast<int>(handle);
  int flags = fcntl(fd, F_GETFD);
  if (flags < 0) return 1;
  int wanted = cloexec != 0 ? (flags | FD_CLOEXEC) : (flags & ~FD_CLOEXEC);
  if (wanted != flags && fcntl(fd, F_SETFD, wanted) < 0) return 1;
  return 0;
}

}  // namespace

extern "C" {

int sysutl_set_cloexec_other(intptr_t handle, int cloexec) { return set_cloexec(handle, cloexec); }

int sysutl_set_cloexec_file(int fd, int cloexec) { return set_cloexec(fd, cloexec); }

}  // extern "C"
