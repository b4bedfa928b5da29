// File utilities over the Unix call emulation.  Only file status and the 2 GB check are here
// so far; the rest of the module comes with the file utilities themselves.

#include "ks/fileutl.h"

#include "ks/imsg.h"
#include "ks/ks_product.h"
#include "ks_msgs.h"
#include "nt/unixemu.h"

extern "C" {

int fileutl_stat(const char *path, int nofollow, struct stat *st) {
  (void)nofollow;  // no symbolic links on this platform
  const int rc = unix_nt_stati64(path, st);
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
    imsg_print(IMSG_KIND_ERROR, _ks_ks_msg_table_adr(), ks::KS_MSG_FILE_TOO_LARGE, path);
  return 1;
}

}  // extern "C"
