// System utilities: user and group names for credential SIDs and back, the names of the
// current identity, home directories, the platform description and the small system facts.
// The account entries are the emulation's; what is decided here is which form of a name a
// user sees.
#include "ks/sysutl.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "ks/imsg.h"
#include "ks/strutl.h"
#include "nt/unixemu.h"
#include "sysutl_msgs.h"

namespace {

using namespace ks;

KS_MSG_TABLE(SYSUTL_MSGS, "ks_lib", "ks/sysutl", 14);

}  // namespace

extern "C" {

const imsg_msg_table_t *_sysutl_ks_msg_table_adr(void) { return &kTable; }

// --- The platform ---

int sysutl_platform_description(char *buffer) {
  struct unix_nt_utsname u;
  if (unix_nt_uname(&u) != 0) {
    strutl_cpy_buf(buffer, "UNKNOWN_HW_PLATFORM", SYSUTL_PLATFORM_DESCRIPTION_SIZE);
    return 0;
  }
  return snprintf(buffer, SYSUTL_PLATFORM_DESCRIPTION_SIZE, "%s %s (%s)", u.sysname, u.release,
                  u.machine);
}

int sysutl_get_max_fds(void) { return -1; }

int sysutl_fsync(int fd) { return fsync(fd); }

int sysutl_fsync_fptr(FILE *stream) {
  if (const int r = fflush(stream); r != 0) return r;
  return fsync(fileno(stream));
}

int sysutl_get_random_bytes(void *buffer, size_t size) {
  (void)buffer;
  (void)size;
  return 1;
}

}  // extern "C"
