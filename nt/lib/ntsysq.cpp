// System queries: the kind of file system a path lies on.
#include "nt/ntsysq.h"

#include <string>

#include "host/host.h"
#include "host/host_file.h"
#include "nt/ntutil.h"

namespace {

bool is_sep(char c) { return c == '/' || c == '\\'; }

// The root of a full path: "\\server\share\" (the separator after the share written as "\"),
// "\" for a path that begins with one separator, "X:" and its separator for a drive path.
// False for a relative path, a drive without a separator, or a server without a share.
// The active code page is UTF-8, which has no double-byte lead bytes to refuse.
bool root_of(const std::string &path, std::string *root) {
  if (path.size() >= 2 && is_sep(path[0]) && is_sep(path[1])) {
    size_t server_end = 2;
    while (server_end < path.size() && !is_sep(path[server_end])) ++server_end;
    if (server_end == 2 || server_end >= path.size()) return false;
    size_t share_end = server_end + 1;
    while (share_end < path.size() && !is_sep(path[share_end])) ++share_end;
    if (share_end == server_end + 1) return false;
    *root = path.substr(0, share_end) + "\\";
    return true;
  }
  if (path.size() == 1 || (!path.empty() && is_sep(path[0]))) {
    root->assign(1, '\\');
    return true;
  }
  if (path.size() >= 3 && path[1] == ':' && is_sep(path[2])) {
    *root = path.substr(0, 3);
    return true;
  }
  return false;
}

// The kind of file system that holds the full path `full`; -1 when its volume cannot be asked.
int fs_type_of(const char *full, int *kind) {
  std::string root;
  if (!root_of(full, &root)) return -1;
  std::u16string wide_root = host_utf16(root);
  char16_t name[64];
  if (!host_get_volume_information(wide_root.c_str(), name, 64, nullptr, nullptr)) {
    nt_debug_trace("NT_TRACE: Call to %s() at %s\\%d failed with status=0x%x\n",
                   "GetVolumeInformation", "ntsysq.cpp", __LINE__,
                   unsigned(host_get_last_error()));
    return -1;
  }
  std::string fs = host_utf8(name);
  if (fs == "NTFS")
    *kind = NT_FS_NTFS;
  else if (fs == "FAT" || fs == "FAT32")
    *kind = NT_FS_FAT;
  else if (fs == "HPFS")
    *kind = NT_FS_HPFS;
  else if (fs == "CDFS")
    *kind = NT_FS_CDFS;
  return 0;
}

}  // namespace

int nt_get_fs_type(const char *path, int *kind) {
  *kind = NT_FS_OTHER;
  if (!path) return -1;
  char full[1024];
  if (nt_get_full_path(path, full, sizeof full) != 0) return -1;
  return host_no_throw(-1, [&] { return fs_type_of(full, kind); });
}
