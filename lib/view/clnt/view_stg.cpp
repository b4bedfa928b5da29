// View storage: filling a storage directory, creating a view on this host from host pathnames
// or on a server storage location through the administration client, recording the host name,
// deleting a view's storage, the removal permission and finding a storage directory's root.
#include "view/clnt/view_stg.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "adm/adm.h"
#include "brokd/rgy.h"
#include "host/host.h"
#include "host/host_time.h"
#include "ks/credutl.h"
#include "ks/fileutl.h"
#include "ks/fileutl_name.h"
#include "ks/fileutl_tmp.h"
#include "ks/pfm.h"
#include "ks/server_id_nt.h"
#include "ks/stg.h"
#include "ks/sysutl.h"
#include "nt/unixemu.h"
#include "tbs/tbs_ident.h"
#include "tbs/tbs_product.h"
#include "view/clnt/view_clnt_ctl.h"
#include "view/clnt/view_clnt_oc.h"
#include "view/clnt/view_clnt_stg.h"
#include "view/clnt/view_def.h"
#include "view/clnt/view_mfs_ctl.h"
#include "view/clnt/view_tag.h"
#include "view/ws/ws_cspec.h"
#include "view_def_priv.h"
#include "view_msgs.h"

namespace {

using namespace view::def;

// Creates and deletes the storage directories of views and keeps the registry's view objects in
// step with them. Creation runs either directly on a pathname or through the administration
// client, and both ways fill a definition record, make the storage, register the view, record its
// host name and set the default config spec. Flags note what has been done so far, so that a
// failure can undo just those steps. Deletion first checks that the storage names the expected
// view, then stops the server, moves the directory aside, removes it and unregisters the view. The
// registry entry goes last, so a deletion that fails leaves the view registered.
constexpr const char kNoIdentity[] = "Failed to set identity on view: %s\n";
constexpr const char kNoSymlinked[] =
    "Symlinked view storage directories are not supported on Windows NT";
constexpr const char kInViewRoot[] =
    "You cannot place a view's storage in the view root directory.\n";
constexpr const char kSetSpec[] = "Set configuration spec of %s failed: %s\n";
constexpr const char kCreated[] = "Created view.\n";
constexpr const char kHostLocal[] = "Host-local path: %s:%s\n";
constexpr const char kNoLocation[] = "No Server Storage Location entry named \"%s\".\n";
constexpr const char kViewStgRestricted[] =
    "Operation requires a valid network path to the view storage.\nNot supported on a view "
    "restricted handle.\n";
constexpr const char kBadUuid[] = "Invalid view uuid: %s\n";
constexpr const char kNoSnapshotConn[] =
    "Unable to establish connection to snapshot view \"%s\": %s.\n";
constexpr const char kNoIdle[] = "Unable to idle view \"%s\": %s\n";
constexpr const char kInUse[] =
    "View storage directory \"%s\" is in use.  Make sure no process has this directory as the "
    "current directory.\n";
// Written to "readme.txt" by init_stg_files; the adjacent literals join into one text with its own
// line breaks.
constexpr const char kReadme[] =
    "WARNING: This directory (including its subdirectories) is used\ninternally by Quillon to "
    "maintain information about a Quillon\nview.  You must not modify files in this directory "
    "directly.  You must\nnot move or delete this directory without following the procedures\n"
    "described in the Quillon documentation.  Failure to follow the\nprocedures will cause "
    "Quillon to fail.\n";

// The first try comes without a wait, so 20 tries mean 19 pauses of 500 ms, about 9.5 seconds,
// before the storage is reported as in use.
constexpr int kRenameTries = 20;
constexpr uint32_t kRenameWaitMs = 500;
// Bounds the wait for the server's ".pid" to go; after this many checks the removal goes ahead
// anyway.
constexpr int kPidChecks = 60;

// A failure whose errno is 0 is reported as EIO, so an error path doesn't end up with the status
// for "no error".
tbs_status_t status_of(int e) { return tbs_errno2status(e != 0 ? e : EIO); }

// The process's default mode for 0777, without the others' write bit.
uint32_t default_mode() {
  // umask can be read only by setting it, so it is cleared and put back at once. The mask belongs
  // to the whole process, so nothing should be added between the two calls.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // With a mask of 022 this gives 0755. With a mask of 0 the last step matters: 0777 becomes 0775.
  return (0777u & ~uint32_t(mask)) & ~0002u;
}

// The identity files, ".s" and ".view" of a storage directory.
tbs_status_t init_stg_dir(const char *dir, const credutl_sid_credentials_t *owner,
                          const view_definition_info_t *info, uint32_t mode,
                          const char *private_path) {
  // The group gets write access to the identity files' settings only if the mode has its group
  // write bit: 0775 passes the flag, 0755 passes 0.
  int e = server_set_ids_flag(dir, owner, (mode & 0020) != 0 ? SERVER_IDS_GROUP_WRITE : 0);
  if (e != 0) {
    VIEW_FMSG(IMSG_KIND_ERROR, kNoIdentity, -1, imsg_strerror(e));
    return status_of(e);
  }
  std::string priv;
  if (!join(dir, ".s", &priv)) {
    VIEW_CMSG(IMSG_KIND_ERROR, C_BUF_SMALL);
    return TBS_ST_ENAMETOOLONG;
  }
  // Only a null or empty path goes on, so the private storage is a real directory inside the
  // storage. The identity files exist by now, and removing them is left to the caller.
  if (private_path != nullptr && private_path[0] != '\0') {
    VIEW_FMSG(IMSG_KIND_ERROR, kNoSymlinked, -1);
    return TBS_ST_EINVAL;
  }
  // The last argument is 1 for a directory; init_stg_files passes 0 for plain files.
  e = server_create_fsobj(priv.c_str(), owner, int(mode), 1);
  if (e != 0) {
    VIEW_CMSG(IMSG_KIND_ERROR, C_CREATE_DIR, priv.c_str(), imsg_strerror(e));
    return status_of(e);
  }
  return view_set_definition_info(dir, owner, info);
}

// "config_spec", ".new_db" and "readme.txt".
tbs_status_t init_stg_files(const char *dir, const credutl_sid_credentials_t *owner,
                            uint32_t mode) {
  std::string readme;
  // "readme.txt" must stay last: after the loop `readme` holds the path of the last file made, and
  // the text is written there.
  for (const char *leaf : {"config_spec", ".new_db", "readme.txt"}) {
    std::string path;
    if (!join(dir, leaf, &path)) {
      VIEW_CMSG(IMSG_KIND_ERROR, C_BUF_SMALL);
      return TBS_ST_ENAMETOOLONG;
    }
    // Plain files lose the execute bits, so a storage mode of 0775 gives files 0664.
    const int e = server_create_fsobj(path.c_str(), owner, int(mode & ~0111u), 0);
    if (e != 0) {
      VIEW_CMSG(IMSG_KIND_ERROR, C_CREATE_FILE, path.c_str(), imsg_strerror(e));
      return status_of(e);
    }
    readme = path;
  }
  // The text is only advice for people, so a file that can't be opened doesn't fail the creation.
  if (FILE *f = unix_nt_fopen(readme.c_str(), "w")) {
    std::fputs(kReadme, f);
    unix_nt_fclose(f);
  }
  const credutl_sid_credentials_t same = unchanged_ids();
  // Comes after the text is written and the file is closed. 0222 is the write bit of user, group
  // and others.
  server_protect_fsobj(readme.c_str(), &same, 0222, 0);
  return 0;
}

// The record of a new view.
tbs_status_t fill_definition_info(view_definition_info_t *info, const char *host,
                                  const char *host_path, const tbs_uuid_t *uuid,
                                  uint32_t cache_size, int32_t text_mode, uint32_t kind,
                                  int32_t hijacked_mode) {
  // Zeroing first leaves the string pointers null, so an early return hands back a record without
  // stray pointers.
  std::memset(info, 0, sizeof *info);
  // The limit leaves room for a terminator in 64 bytes: a name of 63 characters passes, one of 64
  // is refused.
  if (std::strlen(host) >= 64) {
    VIEW_CMSG(IMSG_KIND_ERROR, C_BUF_SMALL);
    return TBS_ST_ENAMETOOLONG;
  }
  const std::string line = std::string(host) + ":" + host_path;
  // Both strings are heap copies owned by the record until view_free_definition_info. The first
  // has the form host:path, such as "hosta:/views/a.vws".
  info->host_path_line = stg_strdup(line.c_str());
  info->host_line = stg_strdup(host);
  // Either copy may have failed, so the whole record is released and the caller gets no
  // half-filled one.
  if (info->host_path_line == nullptr || info->host_line == nullptr) {
    view_free_definition_info(info);
    return TBS_ST_ENOMEM;
  }
  info->view_uuid = *uuid;
  info->cache_size = cache_size;
  info->text_mode = text_mode;
  info->snapshot = (kind & VIEW_KIND_SNAPSHOT) != 0;
  info->qsmview = (kind & VIEW_KIND_QSMVIEW) != 0;
  info->nshareable_dos = (kind & VIEW_KIND_NSHAREABLE_DOS) != 0;
  // Two kinds switch this on: an automatic view has it even when VIEW_KIND_SLINKS is not given.
  info->snapshot_slinks = (kind & (VIEW_KIND_SLINKS | VIEW_KIND_AUTOMATIC)) != 0;
  info->webview = (kind & VIEW_KIND_WEBVIEW) != 0;
  info->automatic = (kind & VIEW_KIND_AUTOMATIC) != 0;
  info->hijacked_mode = hijacked_mode;
  return 0;
}

// QUILLON_MKVIEW_MODE for a dynamic view.
void mkview_mode(view_definition_info_t *info) {
  // Snapshot views ignore the variable, so they keep the mode derived from the umask.
  if (info->snapshot) return;
  const char *text = std::getenv("QUILLON_MKVIEW_MODE");
  if (text == nullptr || text[0] == '\0') return;
  info->vmode_set = 1;
  // Base 0 lets the prefix choose the number system. "0775" is octal and gives 0775, but "775" is
  // decimal and, cut to nine bits, gives 0407. The value therefore needs its leading zero.
  info->vmode = uint32_t(std::strtoul(text, nullptr, 0)) & 0777u;
}

// The view_object entry of a new view, with its kind as attributes.
tbs_status_t add_view_object(const credutl_sid_credentials_t *creds, const tbs_uuid_t *uuid,
                             const char *host, const char *host_path, uint32_t kind) {
  credutl_string_credentials_t names{};
  if (credutl_sid_credentials_to_string_credentials(creds, &names) != 0) return TBS_ST_ERROR;
  // One place for each of the four kinds tested below; a further kind needs a larger array. A
  // snapshot web view gives n = 2 with "snapshot" and "webview".
  const char *attrs[4];
  int32_t n = 0;
  if (kind & VIEW_KIND_SNAPSHOT) attrs[n++] = "snapshot";
  if (kind & VIEW_KIND_QSMVIEW) attrs[n++] = "qsmview";
  if (kind & VIEW_KIND_AUTOMATIC) attrs[n++] = "automatic";
  if (kind & VIEW_KIND_WEBVIEW) attrs[n++] = "webview";
  const tbs_status_t st =
      rgy_add_view_object(nullptr, names.user, uuid, host, host_path, n, attrs);
  // The names are released only after the registry call, which is given names.user. The status is
  // held in st so that it survives the release.
  credutl_free_string_credentials(&names);
  return st;
}

// Sets the product's default config spec in the view.
tbs_status_t set_default_spec(view_clnt_handle_t *h) {
  char spec[1024] = "";
  tbs_product_dir(spec, "default_config_spec");
  // A failure is reported here and also returned, and both creating functions then undo the new
  // view.
  const tbs_status_t st = view_set_spec(h, spec);
  if (st != 0) VIEW_FMSG(IMSG_KIND_ERROR, kSetSpec, -1, spec, tbs_strerror(st));
  return st;
}

// The parent directory of a pathname ("." when it has none).
std::string parent_of(const char *path) {
  const std::string p = path;
  // Either separator counts, so "C:\views\a.vws" gives "C:\views" and "/views/a.vws" gives
  // "/views".
  const size_t cut = p.find_last_of("/\\");
  if (cut == std::string::npos) return ".";
  // A separator at the very start is itself the parent, so "/a" gives "/" and not an empty string.
  return cut == 0 ? p.substr(0, 1) : p.substr(0, cut);
}

// Compares two pathnames with '/' equal to '\' and without regard to case, so "C:/View" equals
// "c:\view". Nothing else is normalised: a trailing separator makes the lengths differ and the
// paths unequal.
bool same_path(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x == '/') x = '\\';
    if (y == '/') y = '\\';
    // The casts are needed because tolower is undefined for negative values, which a plain char
    // above 127 can have.
    if (std::tolower(static_cast<unsigned char>(x)) != std::tolower(static_cast<unsigned char>(y)))
      return false;
  }
  return true;
}

bool has_pid_file(const std::string &dir) {
  std::string pid;
  // A name that can't be joined counts as no file, which ends the wait in remove_stg.
  return join(dir.c_str(), ".pid", &pid) && fileutl_exists(pid.c_str());
}

// The private storage's link target goes only when the storage's owner owns it as well.  The
// portability layer has no symbolic-link call, so the link is read through the host layer.
void remove_private_link(const std::string &dir) {
  std::string priv;
  if (!join(dir.c_str(), ".s", &priv)) return;
  std::string native;
  if (host_to_linux_path(host_utf16(priv).c_str(), &native) != 0) return;
  struct stat st{};
  // lstat looks at the link itself; stat would follow it and report the target. A real ".s"
  // directory returns here and is left to the removal of the whole tree.
  if (::lstat(native.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return;
  // The link itself goes in any case (the tree's removal does not follow it).
  struct Unlink {
    // Refers to `native`, which is declared earlier and therefore outlives this object.
    const std::string &path;
    // Runs on every return below, and only after realpath has used the link to find its target.
    ~Unlink() { ::unlink(path.c_str()); }
  } link_goes{native};
  char resolved[PATH_MAX];
  if (::realpath(native.c_str(), resolved) == nullptr) {
    // errno is saved before another call can change it.
    const int e = errno;
    VIEW_CMSG(IMSG_KIND_ERROR, C_ACCESS, priv.c_str(), imsg_strerror(e));
    return;
  }
  // The server_ calls take names in the host layer's form, so the resolved Linux path is converted
  // back.
  const std::string target = host_utf8(host_from_linux_path(resolved));
  credutl_sid_credentials_t owner{}, link_owner{};
  int e = server_get_ids(dir.c_str(), &owner);
  if (e == 0) e = server_get_ids(target.c_str(), &link_owner);
  // A target owned by another user becomes EACCES, so its content stays while the link to it still
  // goes.
  if (e == 0 && !credutl_sid_eq(&owner.usid, &link_owner.usid)) e = EACCES;
  if (e != 0) {
    VIEW_CMSG(IMSG_KIND_ERROR, C_ACCESS, target.c_str(), imsg_strerror(e));
    return;
  }
  server_remove_tree(target.c_str(), 6);
}

// The ".view" of `storage` must name the view `uuid`.
tbs_status_t check_uuid(const char *storage, const tbs_uuid_t *uuid) {
  // Guards every deletion: the path alone doesn't prove which view lives there, so a reused
  // directory with another view's uuid is refused before anything changes.
  tbs_uuid_t found{};
  const tbs_status_t st = view_get_uuid_from_pname(storage, &found);
  if (st != 0) return st;
  if (tbs_uuid_eq(&found, uuid)) return 0;
  char text[64];
  VIEW_FMSG(IMSG_KIND_ERROR, kBadUuid, -1, tbs_uuid_to_str(&found, text));
  return TBS_ST_ERROR;
}

// The storage steps of a deletion: aside, wait for the server's ".pid", remove, unregister.
tbs_status_t remove_stg(const char *storage, const tbs_uuid_t *uuid) {
  char aside[1024] = "";
  bool moved = false;
  for (int i = 0; i < kRenameTries && !moved; ++i) {
    if (i > 0) host_sleep(kRenameWaitMs);
    // On success `aside` receives the new name. Moving the directory first takes it away from its
    // known path before any content is removed.
    moved = fileutl_rename_unique(storage, ".tmp", sizeof aside, aside) == 0;
  }
  if (!moved) {
    VIEW_FMSG(IMSG_KIND_ERROR, kInUse, -1, storage);
    return TBS_ST_ERROR;
  }
  const std::string dir = aside;
  // The server's ".pid" moved along with the directory, so it is looked for under the new name.
  for (int i = 0; i < kPidChecks && has_pid_file(dir); ++i) unix_nt_sleep(1);
  remove_private_link(dir);
  // These files have their network-denied entry taken off before the tree is removed. A name that
  // can't be joined is passed over.
  for (const char *leaf : {"readme.txt", "groups.sd", "identity.sd", ".view", ".hostname"}) {
    std::string path;
    if (join(dir.c_str(), leaf, &path)) server_remove_network_denied_ace(path.c_str());
  }
  const int e = server_remove_tree(dir.c_str(), 6);
  // The view object is unregistered only once the storage is gone, and that call's status becomes
  // the result.
  if (e == 0)
    return rgy_remove_by_uuid(RGY_DB_VIEW_OBJECT, nullptr, nullptr, RGY_ITEM_VIEW_UUID, uuid);
  // The removal failed, so what is left goes back to its old name, where the still registered view
  // expects it. The result is an error even if this rename works.
  if (unix_nt_rename(dir.c_str(), storage) != 0)
    VIEW_CMSG(IMSG_KIND_ERROR, C_RENAME, dir.c_str(), storage, imsg_strerror(errno));
  return TBS_ST_ERROR;
}

tbs_status_t delete_stg(view_clnt_handle_t *h, const char *storage) {
  // The uuid is copied out of the handle first, since it is needed after the server has been told
  // to exit.
  const tbs_uuid_t uuid = view_get_uuid(h);
  tbs_status_t st = check_uuid(storage, &uuid);
  if (st != 0) return st;
  // The server is stopped before its storage is moved. A failure here only warns, because
  // remove_stg still waits for ".pid".
  st = view_server_exit_rmtag(h);
  if (st != 0) VIEW_FMSG(IMSG_KIND_WARNING, kNoIdle, -1, storage, tbs_strerror(st));
  // Names the driver cached under the storage go before it is renamed; without a driver
  // nothing is cached, so the flush's answer does not matter.
  view_mfs_flush_mnode();
  return remove_stg(storage, &uuid);
}

}  // namespace

extern "C" {

tbs_status_t view_init_storage_from_hostpaths(const char *storage_dir,
                                              const credutl_sid_credentials_t *owner,
                                              const view_definition_info_t *info) {
  // A mode set in the record wins over the process's umask. The directory must already exist, and
  // nothing is cleaned up on failure.
  const uint32_t mode = info->vmode_set ? info->vmode : default_mode();
  const tbs_status_t st = init_stg_dir(storage_dir, owner, info, mode, nullptr);
  return st != 0 ? st : init_stg_files(storage_dir, owner, mode);
}

tbs_status_t view_set_hostname(const char *host_path, const char *host) {
  const tbs_status_t st = adm_stg_hostname_create(host_path, host);
  // A version mismatch counts as success, so creation goes on; any other failure is reduced to
  // TBS_ST_ERROR.
  if (st == 0 || st == TBS_ST_VERSION_MISMATCH) return 0;
  return TBS_ST_ERROR;
}

tbs_status_t view_create_from_hostpaths(const char *storage, const char *host,
                                        const char *host_path, const char *private_path,
                                        int32_t text_mode, int no_config_spec,
                                        uint32_t cache_size, uint32_t kind,
                                        int32_t hijacked_mode) {
  view_definition_info_t info{};
  credutl_sid_credentials_t creds{};
  if (credutl_get_sid_credentials(&creds) != 0) return TBS_ST_ERROR;
  const uint32_t mode = default_mode();
  credutl_remove_well_known_groups(&creds);
  // Refused before the undo step exists, so a failed call can't remove a directory that was there
  // before it.
  if (fileutl_exists(storage)) {
    VIEW_CMSG(IMSG_KIND_ERROR, C_CREATE_DIR, storage, imsg_strerror(EEXIST));
    return TBS_ST_ERROR;
  }
  bool made = false, have_uuid = false, registered = false;
  tbs_uuid_t uuid{};
  view_clnt_handle_t *h = nullptr;
  tbs_status_t st = 0;
  // Undoes what the flags say was done. The server leaves first, so that it no longer works in the
  // storage being removed, and the handle is freed last because the exit call needs it.
  auto undo = [&]() {
    if (h != nullptr) view_server_exit_rmtag(h);
    if (made) {
      // Nothing is put into the directory before the uuid exists, so without one a plain rmdir is
      // enough; afterwards the whole tree must go.
      if (have_uuid) server_remove_tree(storage, 6);
      else unix_nt_rmdir(storage);
    }
    if (registered)
      rgy_remove_by_uuid(RGY_DB_VIEW_OBJECT, nullptr, nullptr, RGY_ITEM_VIEW_UUID, &uuid);
    if (h != nullptr) view_free_handle(h);
    h = nullptr;
    view_free_definition_info(&info);
  };
  cl_rec_t rec{};
  // A return inside the first lambda ends only that lambda and leaves its result in st, which is
  // tested after the call. The second lambda is the cleanup for an interrupted body.
  ks::pfm_protect(
      rec, 0,
      [&]() {
        pfm_inhibit();
        const int e = server_create_fsobj(storage, &creds, int(mode), 1);
        pfm_enable();
        if (e != 0) {
          VIEW_CMSG(IMSG_KIND_ERROR, C_CREATE_DIR, storage, imsg_strerror(e));
          st = status_of(e);
          return;
        }
        made = true;
        char root[1024] = "";
        // With a view root of "/view", a host path of "/view/a.vws" has that root as its parent
        // and is refused. If the root can't be found, the test is skipped.
        if (tbs_view_root(root, nullptr) == 0 && same_path(root, parent_of(host_path))) {
          VIEW_FMSG(IMSG_KIND_ERROR, kInViewRoot, -1);
          st = TBS_ST_ERROR;
          return;
        }
        st = tbs_uuid_gen(&uuid);
        if (st != 0) return;
        have_uuid = true;
        st = fill_definition_info(&info, host, host_path, &uuid, cache_size, text_mode, kind,
                                  hijacked_mode);
        if (st != 0) return;
        mkview_mode(&info);
        // mkview_mode may have set a mode for a dynamic view. It applies to the content made from
        // here on; the directory itself was made with the default mode.
        const uint32_t stg_mode = info.vmode_set ? info.vmode : mode;
        st = init_stg_dir(storage, &creds, &info, stg_mode, private_path);
        if (st != 0) return;
        st = add_view_object(&creds, &uuid, host, host_path, kind);
        if (st != 0) return;
        registered = true;
        st = view_set_hostname(host_path, host);
        if (st == 0) st = init_stg_files(storage, &creds, stg_mode);
        if (st != 0) return;
        // Without this step the "config_spec" file stays as it was created, no handle is opened
        // and h stays null.
        if (!no_config_spec) {
          st = view_get_handle_config(storage, host, host_path, &uuid, 1, &h);
          if (st == 0) st = set_default_spec(h);
          if (st != 0) return;
        }
      },
      [&](int) { undo(); });
  if (st != 0) {
    undo();
    return st;
  }
  if (h != nullptr) view_free_handle(h);
  view_free_definition_info(&info);
  VIEW_FMSG(IMSG_KIND_OUT, kCreated, -1);
  VIEW_FMSG(IMSG_KIND_OUT, kHostLocal, -1, host, host_path);
  return 0;
}

tbs_status_t view_create_from_stgloc(const char *location, int32_t admin_value,
                                     int32_t text_mode, int no_config_spec, uint32_t cache_size,
                                     uint32_t kind, int32_t hijacked_mode, size_t host_size,
                                     char *host_out, int32_t admin_value2,
                                     const char *host_path, size_t global_size,
                                     char *global_out, tbs_uuid_t *uuid_out) {
  credutl_sid_credentials_t creds{};
  if (credutl_get_sid_credentials(&creds) != 0) return TBS_ST_ERROR;
  char *region = nullptr;
  tbs_status_t st = rgy_get_default_region(&region);
  if (st != 0) {
    VIEW_CMSG(IMSG_KIND_ERROR, C_OP_FAILED, "rgy_get_default_region", tbs_strerror(st));
    return st;
  }
  const char *kind_name = nullptr;
  stgloc_entry_t *entry = nullptr;
  st = stgloc_rgy_kind_val(STGLOC_KIND_VIEW, 0, &kind_name);
  if (st == 0) st = stgloc_get_entry(nullptr, region, location, STGLOC_KIND_VIEW, &entry);
  if (st != 0) {
    VIEW_FMSG(IMSG_KIND_ERROR, kNoLocation, -1, location);
    return TBS_ST_ERROR;
  }
  // A missing field becomes an empty string, since a std::string can't be built from a null
  // pointer.
  const std::string host = entry->hostname != nullptr ? entry->hostname : "";
  const std::string loc_path = entry->local_path != nullptr ? entry->local_path : "";
  std::snprintf(host_out, host_size, "%s", host.c_str());
  // A path of up to 1023 characters passes. From here on, each early return has to release the
  // entry as well.
  if (loc_path.size() >= 1024) {
    stgloc_entry_dtor(entry);
    VIEW_CMSG(IMSG_KIND_ERROR, C_BUF_SMALL);
    return TBS_ST_ENAMETOOLONG;
  }
  // The caller is told that the view has no global path; view_delete and view_has_remove_perms
  // test for this same marker.
  std::snprintf(global_out, global_size, "%s", VIEW_NO_GPATH);
  const uint32_t mode = default_mode();
  credutl_remove_well_known_groups(&creds);
  view_definition_info_t info{};
  st = tbs_uuid_gen(uuid_out);
  if (st == 0)
    st = fill_definition_info(&info, host.c_str(), host_path, uuid_out, cache_size, text_mode,
                              kind, hijacked_mode);
  if (st != 0) {
    stgloc_entry_dtor(entry);
    return st;
  }
  bool created = false, registered = false;
  view_clnt_handle_t *h = nullptr;
  auto undo = [&]() {
    // The storage was made through the administration client, so it is deleted through it too and
    // not as a local tree.
    if (created) adm_stg_view_delete(&creds, uuid_out, host_path);
    if (h != nullptr) view_server_exit_rmtag(h);
    if (registered)
      rgy_remove_by_uuid(RGY_DB_VIEW_OBJECT, nullptr, nullptr, RGY_ITEM_VIEW_UUID, uuid_out);
    if (h != nullptr) view_free_handle(h);
    h = nullptr;
  };
  cl_rec_t rec{};
  ks::pfm_protect(
      rec, 0,
      [&]() {
        // Makes and fills the storage on the location's host, so the local init functions are not
        // called here.
        st = adm_stg_view_create(host.c_str(), entry, loc_path.c_str(), &creds, &info, mode,
                                 admin_value, admin_value2, host_path);
        if (st != 0) return;
        created = true;
        st = add_view_object(&creds, uuid_out, host.c_str(), host_path, kind);
        if (st != 0) return;
        registered = true;
        st = view_set_hostname(host_path, host.c_str());
        if (st != 0 || no_config_spec) return;
        st = view_get_handle_config(VIEW_NO_GPATH, host.c_str(), host_path, uuid_out, 1, &h);
        if (st == 0) st = set_default_spec(h);
      },
      [&](int) {
        // Releases the record and the entry itself; on the normal path the two lines after
        // pfm_protect do that.
        undo();
        view_free_definition_info(&info);
        stgloc_entry_dtor(entry);
      });
  // Both are released before st is looked at, so success and failure share these lines. The undo
  // step below uses neither.
  view_free_definition_info(&info);
  stgloc_entry_dtor(entry);
  if (st != 0) {
    undo();
    return st;
  }
  if (h != nullptr) view_free_handle(h);
  VIEW_FMSG(IMSG_KIND_OUT, kCreated, -1);
  VIEW_FMSG(IMSG_KIND_OUT, kHostLocal, -1, host_out, host_path);
  return 0;
}

tbs_status_t view_delete_stg(view_clnt_handle_t *handle, const char *storage) {
  return delete_stg(handle, storage);
}

// For callers without a handle: it neither stops a server nor flushes cached names, but it makes
// the same uuid check and waits for ".pid".
tbs_status_t view_remove_stg_dir(const char *storage, const tbs_uuid_t *uuid) {
  const tbs_status_t st = check_uuid(storage, uuid);
  return st != 0 ? st : remove_stg(storage, uuid);
}

tbs_status_t view_delete(view_clnt_handle_t *handle) {
  if (view_is_restricted_handle(handle)) {
    VIEW_FMSG(IMSG_KIND_ERROR, kViewStgRestricted, -1);
    return TBS_ST_ERROR;
  }
  const char *path = view_get_path(handle);
  // The marker means there is no pathname to work on from here, so the administration client
  // deletes the storage by its host path.
  if (path != nullptr && std::strcmp(path, VIEW_NO_GPATH) == 0) {
    credutl_sid_credentials_t creds{};
    if (credutl_get_sid_credentials(&creds) != 0) return TBS_ST_ERROR;
    const tbs_uuid_t uuid = view_get_uuid(handle);
    return adm_stg_view_delete(&creds, &uuid, view_get_host_path(handle));
  }
  const std::string storage = path != nullptr ? path : "";
  return delete_stg(handle, storage.c_str());
}

tbs_status_t view_delete_by_hostpath(const credutl_sid_credentials_t *owner,
                                     const tbs_uuid_t *uuid, const char *host_path) {
  // Removing another user's view needs the privilege, whatever owner the caller names.
  credutl_sid_credentials_t me{};
  if (credutl_get_sid_credentials(&me) != 0) return TBS_ST_ERROR;
  if (!credutl_sid_eq(&owner->usid, &me.usid) && !credutl_is_privileged())
    return TBS_ST_EPERM;
  credutl_sid_credentials_t ids{};
  const int e = server_get_ids(host_path, &ids);
  if (e != 0) return status_of(e);
  // The owner found on disk must be the one the caller names, and even a privileged caller can't
  // pass this with another name.
  if (!credutl_sid_eq(&ids.usid, &owner->usid)) return TBS_ST_EPERM;
  tbs_uuid_t found{};
  tbs_status_t st = view_get_uuid_from_pname(host_path, &found);
  if (st != 0) return st;
  // The uuid is optional: a null pointer or the nil uuid accepts whatever view is found, while any
  // other value must match it.
  if (uuid != nullptr && !tbs_uuid_eq(uuid, &TBS_UUID_NULL) && !tbs_uuid_eq(uuid, &found)) {
    char text[64];
    VIEW_FMSG(IMSG_KIND_ERROR, kBadUuid, -1, tbs_uuid_to_str(uuid, text));
    return TBS_ST_ERROR;
  }
  view_clnt_handle_t *h = nullptr;
  // The handle is needed because delete_stg stops the server through it. Without a connection the
  // deletion ends here and the storage is untouched.
  st = view_get_handle_config(VIEW_NO_GPATH, sysutl_myhostname(), host_path, &found, 1, &h);
  if (st != 0) {
    VIEW_FMSG(IMSG_KIND_WARNING, kNoSnapshotConn, -1, host_path, tbs_strerror(st));
    return st;
  }
  // The handle carries the no-path marker, so the host path is passed as the storage to remove.
  st = delete_stg(h, host_path);
  view_free_handle(h);
  return st;
}

tbs_status_t view_has_remove_perms(view_clnt_handle_t *handle) {
  credutl_sid_t owner{};
  tbs_status_t st = view_getown_sid(handle, &owner);
  if (st != 0) return st;
  credutl_sid_credentials_t me{};
  if (credutl_get_sid_credentials(&me) != 0) return TBS_ST_ERROR;
  const bool is_owner = credutl_sid_eq(&owner, &me.usid) != 0;
  const char *path = view_get_path(handle);
  // Without a pathname the write test can't be made, so only the owner passes; privilege doesn't
  // help in this case.
  if (path != nullptr && std::strcmp(path, VIEW_NO_GPATH) == 0)
    return is_owner ? 0 : TBS_ST_EPERM;
  // Mode 2 asks for write access. status_of makes sure that an errno of 0 still gives a failure.
  if (path == nullptr || unix_nt_access(path, 2) != 0) return status_of(errno);
  return is_owner || credutl_is_privileged() ? 0 : TBS_ST_EPERM;
}

// Tests the given directory and then each parent for the definition file, and answers only whether
// one was found. "C:\v\a.vws\db" tries itself, "C:\v\a.vws", "C:\v" and "C:\". An empty pathname
// is not found at once.
tbs_status_t view_find_stg_dir_root(const char *pathname) {
  std::string dir = pathname;
  while (!dir.empty()) {
    std::string file;
    if (!join(dir.c_str(), VIEW_DEF_FILE, &file)) return TBS_ST_ERROR;
    if (unix_nt_access(file.c_str(), 0) == 0) return 0;
    // A directory that can't be read ends the search, since going on could report "not found" or a
    // root further up.
    if (errno == EACCES) return TBS_ST_EACCES;
    const size_t cut = dir.find_last_of("/\\");
    // No separator is left, or just the one at the start, so the search ends without testing "/"
    // itself.
    if (cut == std::string::npos || cut == 0) break;
    // The separator after a drive letter has to stay, because on Windows "C:" means the drive's
    // current directory. "C:\v" is cut to three characters, "C:\", and the size test ends the loop
    // after that one is tried.
    if (cut == 2 && dir[1] == ':') {
      if (dir.size() == 3) break;  // "C:\" done
      dir.resize(3);
      continue;
    }
    dir.resize(cut);
  }
  return TBS_ST_NOT_FOUND;
}

}  // extern "C"
