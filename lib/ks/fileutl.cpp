// File utilities over the Unix call emulation.  Only file status and the 2 GB check are here
// so far; the rest of the module comes with the file utilities themselves.

#include "ks/fileutl.h"

#include <errno.h>
#include <string.h>

#include <new>
#include <string>

#include "host/host.h"
#include "ks/imsg.h"
#include "ks/ks_product.h"

namespace {

constexpr int kMsgTooLarge = 42;  // "File "%s" is larger than 2GB ..." of the common table

}  // namespace

extern "C" {

int fileutl_stat(const char *path, int nofollow, struct stat *st) {
  (void)nofollow;  // no symbolic links on this platform
  // ### The Unix call emulation is not built yet: until it is, the status is that of the file
  // the host layer maps the path to.
  std::string host_path;
  uint32_t err;
  try {
    err = host_to_linux_path(host_utf16(path).c_str(), &host_path);
  } catch (const std::bad_alloc &) {
    err = NT_ERROR_NOT_ENOUGH_MEMORY;
  }
  int rc;
  if (err != 0) {
    errno = host_dosmaperr(err);
    rc = -1;
  } else {
    rc = stat(host_path.c_str(), st);
  }
  if (rc != 0) st->st_nlink = 0;
  return rc;
}

int fileutl_exists(const char *path) {
  struct stat st;
  return fileutl_stat(path, 0, &st) == 0 ? 1 : 0;
}

int fileutl_chk_large_file_overflow(uint32_t size_low, uint32_t size_high, const char *path) {
  if (size_high == 0 && static_cast<int32_t>(size_low) >= 0) return 0;
  if (path != nullptr && *path != '\0')
    imsg_print(IMSG_KIND_ERROR, _ks_ks_msg_table_adr(), kMsgTooLarge, path);
  return 1;
}

}  // extern "C"
