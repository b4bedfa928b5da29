// The checked-out file in a view: kept names, the mode a placed file gets, and the check on
// the cleartext names the view server gives.
#include "utl_data_v.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "ks/fileutl_name.h"
#include "ks/ks_product.h"
#include "ks/fileutl_tmp.h"
#include "ks/fileutl_walk.h"
#include "nt/unixemu.h"
#include "utl_viewutl_priv.h"
#include "view/clnt/view_clnt.h"
#include "view/clnt/view_clnt_obj.h"
#include "view/clnt/view_clnt_oc.h"
#include "view/clnt/view_mfs.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_modes.h"
#include "vob/session/map_stg.h"
#include "vob/session/mfs.h"
#include "vob/session/obj_v.h"
#include "vob/session/vob_xfer.h"
#include "vob/version/branch.h"
#include "vob/version/ver.h"
#include "vob/viewutl/utl_merge_v.h"

namespace {
namespace utl_data_v {

constexpr char kFacility[] = "vob/utl_data_v";
constexpr char kKeep[] = ".keep";
// Kept names tried by the copy form, as many as the rename form tries.
constexpr int kKeepNames = 999;
constexpr mode_t kOwnerWrite = 0x80, kGroupRead = 0x20, kGroupWrite = 0x10, kOtherRead = 0x4,
                 kOtherWrite = 0x2;
constexpr mode_t kModeBits = 0777;
// The kept copy is a new file with the original's mode; an existing name is refused.
constexpr int kCopyFlags = FILEUTL_WALK_QUIET | FILEUTL_WALK_STOP_ON_ERROR | FILEUTL_CP_MODE;

mode_t process_umask() {
  const mode_t mask = umask(0);
  (void)umask(mask);
  return mask;
}

void warn_chmod(const char *pname, int error) {
  vob::viewutl::say_common(IMSG_KIND_WARNING, kFacility, vob::viewutl::kCmsgUnableToChmod, pname,
                           imsg_strerror(error));
}

bool exists(const char *pname) { return unix_nt_access(pname, 0) == 0; }

// The copy form: the first free kept name, made by this copy alone.
tbs_status_t keep_by_copy(const char *pname, std::string *kept) {
  for (int n = 0; n < kKeepNames; ++n) {
    std::string name = std::string(pname) + kKeep;
    if (n > 0) name += "." + std::to_string(n);
    if (name.size() >= vob::viewutl::kPnameSize) {
      *kept = name;
      errno = ENAMETOOLONG;
      return TBS_ST_ERROR;
    }
    errno = 0;
    if (fileutl_cp(pname, name.c_str(), kCopyFlags) == 0) {
      *kept = name;
      return 0;
    }
    if (errno == EEXIST) continue;
    // A name this copy made holds a partial copy; one that existed is not touched.
    const int error = errno;
    (void)unix_nt_unlink(name.c_str());
    *kept = name;
    errno = error;
    return TBS_ST_ERROR;
  }
  errno = EEXIST;
  return TBS_ST_ERROR;
}

// Copies `from` into `to`, which this copy makes; false with the error's status.  A partial
// copy is removed, never a file that was there before.
bool copy_new(const char *from, const char *to, tbs_status_t *st) {
  errno = 0;
  if (fileutl_cp(from, to, kCopyFlags) == 0) return true;
  const int error = errno != 0 ? errno : EIO;
  *st = tbs_errno2status(error);
  if (error != EEXIST && unix_nt_unlink(to) != 0 && errno != ENOENT)
    vob::viewutl::say(IMSG_KIND_WARNING, kFacility, vob::VIEWUTL_ROW_PARTIAL_NOT_REMOVED, to,
                      imsg_strerror(errno));
  return false;
}

void copy_failed(const char *target, tbs_status_t st) {
  vob::viewutl::say(IMSG_KIND_ERROR, kFacility, vob::VIEWUTL_ROW_COPY_FAILED, target,
                    tbs_strerror(st));
}

constexpr int32_t kMtypeDoVersion = 6;
constexpr vob_op_t kOpCheckout = 10;

// The data placed came from a predecessor: the checked-out version has no data of its own.
// Copies the cleartext into the first free name of target.checkedout, .checkedout.1, ...;
// false with the failure's status in *st (a name that exists is passed over).
bool copy_checked_out(const char *cleartext, const char *target, std::string *placed,
                      tbs_status_t *st) {
  placed->clear();
  *st = TBS_ST_EEXIST;
  for (int n = 0; n < kKeepNames; ++n) {
    std::string name = std::string(target) + ".checkedout";
    if (n > 0) name += "." + std::to_string(n);
    if (name.size() >= vob::viewutl::kPnameSize) {
      *st = TBS_ST_ENAMETOOLONG;
      return false;
    }
    if (copy_new(cleartext, name.c_str(), st)) {
      *placed = name;
      return true;
    }
    if (*st != TBS_ST_EEXIST) return false;
  }
  return false;
}

void report_predecessor(vobh_t vobh, tbs_dbid_t placed, tbs_dbid_t pred, tbs_dbid_t ckout,
                        int row) {
  if (placed == pred) return;
  char have[vob::viewutl::kPnameSize], out[vob::viewutl::kPnameSize];
  if (ver_get_idstr(vobh, placed, sizeof have, have) != 0) std::strcpy(have, "?");
  if (ver_get_idstr(vobh, ckout, sizeof out, out) != 0) std::strcpy(out, "?");
  vob::viewutl::say(IMSG_KIND_WARNING, kFacility, row, have, out);
}

// Winks the derived object `oid` in at the target of a dynamic view: into the view the target's
// directory lies in (the checkout's own handle when it is the checkout's view).  *winked stays
// false, with 0, when the directory lies in no view or the view cannot wink it in (1002,
// 1068): the cleartext is copied then.
tbs_status_t wink_in(const vob::viewutl::PlaceIn &in, const tbs_uuid_t &oid, bool *winked) {
  *winked = false;
  char dir[vob::viewutl::kPnameSize], leaf[256];
  tbs_status_t st = mfs_strip_leaf(in.target, sizeof dir, dir, sizeof leaf, leaf);
  if (st != 0) return st;
  if (dir[0] == '\0') std::snprintf(dir, sizeof dir, ".");
  view_vstat_t vstat{};
  tbs_oid_t dir_oid{};
  tbs_uuid_t view_uuid{};
  if ((st = view_get_xstat(dir, 1, &vstat, &dir_oid, &view_uuid, nullptr, nullptr)) != 0) {
    vob::viewutl::say_common(IMSG_KIND_ERROR, kFacility, vob::viewutl::kCmsgOperationFailedOn,
                             "view_get_xstat", dir, tbs_strerror(st));
    return st;
  }
  if (tbs_uuid_eq(&view_uuid, &TBS_UUID_NULL)) return 0;
  view_clnt_handle_t *view = in.view;
  view_clnt_handle_t *opened = nullptr;
  if (in.uuid == nullptr || !tbs_uuid_eq(&view_uuid, in.uuid)) {
    char tag[256], host[64], stg[vob::viewutl::kPnameSize], host_path[vob::viewutl::kPnameSize];
    if ((st = view_get_view_info(dir, 1, tag, sizeof tag, stg, sizeof stg, host, sizeof host,
                                 host_path, sizeof host_path, nullptr)) != 0 ||
        (st = view_get_handle_config("", host, host_path, &view_uuid, 0, &opened)) != 0) {
      vob::viewutl::say_common(IMSG_KIND_ERROR, kFacility, vob::viewutl::kCmsgOperationFailedOn,
                               "view_get_handle_config", dir, tbs_strerror(st));
      return st;
    }
    view = opened;
  }
  view_fhandle_t dir_fh{};
  st = view_get_fhandle(dir, 1, &dir_fh);
  if (st == 0) st = view_wink_in(view, &dir_fh, leaf, &oid);
  if (opened != nullptr) view_free_handle(opened);
  if (st == TBS_ST_NOT_FOUND || st == TBS_ST_EXDEV) return 0;
  if (st != 0) {
    vob::viewutl::say_common(IMSG_KIND_ERROR, kFacility, vob::viewutl::kCmsgOperationFailedOn,
                             "view_wink_in", in.target, tbs_strerror(st));
    return st;
  }
  tbs_dbid_t dir_dbid = 0;
  if (!tbs_oid_eq(&dir_oid, &TBS_OID_NULL) &&
      map_obj_oid_to_dbid(in.vobh, &dir_oid, &dir_dbid) == 0)
    (void)obj_inval_name(in.vobh, dir_dbid, nullptr, leaf, 0, in.tag, kOpCheckout, 1);
  *winked = true;
  return 0;
}

// The file that holds the cleartext the view server names (VOB-relative): fetched through the
// file copy service into a temporary file when the VOB's data travel that way, else the pool
// map's translation or the storage directory's file, in its local form when it lies on this
// host.
tbs_status_t cleartext_file(vobh_t vobh, const char *vrel, std::string *path, bool *temporary) {
  *temporary = false;
  int use_qlfs = 0;
  tbs_status_t st = map_use_qlfs(vobh, &use_qlfs);
  if (st != 0) return st;
  char name[vob::viewutl::kPnameSize] = "";
  if (use_qlfs != 0) {
    if ((st = vob_xfer_recvfile(vobh, vrel, sizeof name, name, nullptr)) != 0) {
      vob::viewutl::say_common(IMSG_KIND_ERROR, kFacility, vob::viewutl::kCmsgOperationFailed,
                               "vob_xfer_recvfile", tbs_strerror(st));
      return st;
    }
    *path = name;
    *temporary = true;
    return 0;
  }
  map_poolmap_t poolmap{};
  if ((st = map_get_poolmaps(vobh, &poolmap)) != 0) return st;
  if ((st = map_translate_vrel_pathname(&poolmap, vrel, sizeof name, name)) != 0) return st;
  if (name[0] != '\0') {
    *path = name;
  } else {
    const char *stg = nullptr;
    if ((st = map_get_stg_pname(vobh, &stg)) != 0) return st;
    *path = stg;
    *path += std::strchr(stg, '\\') != nullptr ? '\\' : '/';
    *path += vrel;
  }
  char local[vob::viewutl::kPnameSize];
  if (fileutl_expand_mapped_pn(path->c_str(), local, sizeof local) == 0) *path = local;
  return 0;
}

// Makes the missing directories above `pname`, the outermost first.
void make_parents(const char *pname) {
  const std::string p = pname;
  for (size_t at = p.find_first_of("\\/", 1); at != std::string::npos;
       at = p.find_first_of("\\/", at + 1)) {
    const std::string dir = p.substr(0, at);
    if (dir.size() == 2 && dir[1] == ':') continue;
    if (unix_nt_access(dir.c_str(), 0) != 0) (void)unix_nt_mkdir(dir.c_str());
  }
}

// The hijacked file and the checked-out version merged into the target, the loaded version the
// base: the checked-out data goes to a ".checkedout" copy first, and both contributors stay
// where they were saved whatever the merge gives.
tbs_status_t merge_hijacked(const vob::viewutl::PlaceIn &in, const char *cleartext,
                            const tbs_fstat_db_t &stored) {
  std::string copy;
  tbs_status_t st = 0;
  if (!copy_checked_out(cleartext, in.target, &copy, &st)) {
    copy_failed(in.target, st);
    return st;
  }
  char base[vob::viewutl::kPnameSize] = "";
  const bool has_base = in.loaded != 0 && obj_to_pname(in.vobh, in.loaded, in.tag, 1, 1, 0, 0,
                                                       sizeof base, base) == 0;
  tbs_dbid_t elem = 0, eltype = 0;
  if ((st = ver_get_elem(in.vobh, in.ckout, &elem)) == 0) st = map_obj_get_type(in.vobh, elem, &eltype);
  int incomplete = 0;
  if (st == 0) {
    const char *contributors[2] = {copy.c_str(), in.saved_hijacked};
    st = vob_utl_merge(in.vobh, eltype, ks_force_gui() ? 1 : 0, has_base ? base : nullptr, 0,
                       in.target, 0, nullptr, 0, 0, 0, 2, contributors, nullptr, in.tag,
                       &incomplete);
  }
  if (st == 0 && incomplete == 0) {
    vob::viewutl::say(IMSG_KIND_OUT, kFacility, vob::VIEWUTL_ROW_THE_HIJACKED_FILE_AND_THE,
                      in.target);
    (void)vob::viewutl::make_writable(in.target, stored, false);
  } else {
    vob::viewutl::say(IMSG_KIND_WARNING, kFacility, vob::VIEWUTL_ROW_THE_MERGE_OF_THE_HIJACKED);
  }
  vob::viewutl::say(IMSG_KIND_OUT, kFacility, vob::VIEWUTL_ROW_THE_HIJACKED_CONTRIBUTOR_HAS_BEEN,
                    in.saved_hijacked);
  vob::viewutl::say(IMSG_KIND_OUT, kFacility, vob::VIEWUTL_ROW_THE_CHECKOUT_CONTRIBUTOR_HAS_BEEN,
                    copy.c_str());
  return 0;
}

}  // namespace utl_data_v
}  // namespace

namespace vob::viewutl {

tbs_status_t keep_file(const char *pname, bool copy, char *kept) {
  if (kept != nullptr) kept[0] = '\0';
  if (!utl_data_v::exists(pname)) return 0;
  std::string name;
  if (copy) {
    if (utl_data_v::keep_by_copy(pname, &name) != 0) return TBS_ST_ERROR;
  } else {
    char out[kPnameSize];
    if (fileutl_rename_unique(pname, utl_data_v::kKeep, sizeof out, out) != 0) {
      const int error = errno != 0 ? errno : EEXIST;
      say_common(IMSG_KIND_WARNING, utl_data_v::kFacility, kCmsgUnableToRename, pname,
                 (std::string(pname) + utl_data_v::kKeep).c_str(), imsg_strerror(error));
      return tbs_errno2status(error);
    }
    name = out;
  }
  say(IMSG_KIND_OUT, utl_data_v::kFacility, vob::VIEWUTL_ROW_PRIVATE_SAVED, pname, name.c_str());
  if (kept != nullptr) std::snprintf(kept, kPnameSize, "%s", name.c_str());
  return 0;
}

mode_t writable_mode(uint32_t stored, mode_t mask) {
  mode_t mode = mode_t(stored) & utl_data_v::kModeBits;
  mode |= utl_data_v::kOwnerWrite;
  if (mode & utl_data_v::kGroupRead) mode |= utl_data_v::kGroupWrite;
  if (mode & utl_data_v::kOtherRead) mode |= utl_data_v::kOtherWrite;
  return mode & ~mask;
}

tbs_status_t make_writable(const char *pname, const tbs_fstat_db_t &stored, bool preserve_time) {
  const mode_t mode = writable_mode(stored.mode, utl_data_v::process_umask());
  if (unix_nt_chmod(pname, int(mode)) != 0) utl_data_v::warn_chmod(pname, errno);
  if (preserve_time) {
    struct utimbuf times{};
    times.actime = time_t(stored.mtime.tv_sec);
    times.modtime = time_t(stored.mtime.tv_sec);
    if (unix_nt_utime(pname, &times) != 0) utl_data_v::warn_chmod(pname, errno);
  }
  return 0;
}

tbs_status_t reapply_mode(vobh_t vobh, tbs_dbid_t version, const char *pname) {
  tbs_fstat_db_t stored{};
  if (tbs_status_t st = map_obj_get_fstat_db(vobh, version, &stored); st != 0) return st;
  const mode_t mode = (mode_t(stored.mode) & utl_data_v::kModeBits) & ~utl_data_v::process_umask();
  if (unix_nt_chmod(pname, int(mode)) != 0) utl_data_v::warn_chmod(pname, errno);
  return 0;
}

tbs_status_t copy_to_view(const char *cleartext, const char *target, const tbs_fstat_db_t &stored,
                          bool preserve_time, std::string *placed) {
  placed->clear();
  tbs_status_t failed = 0;
  if (utl_data_v::copy_new(cleartext, target, &failed)) {
    *placed = target;
  } else {
    utl_data_v::copy_failed(target, failed);
    if (failed == TBS_ST_ENOSPC) return failed;
    tbs_status_t st = 0;
    if (!utl_data_v::copy_checked_out(cleartext, target, placed, &st)) return failed;
    say(IMSG_KIND_WARNING, utl_data_v::kFacility, vob::VIEWUTL_ROW_COPIED_TO_CHECKEDOUT,
        placed->c_str());
  }
  return make_writable(placed->c_str(), stored, preserve_time);
}

bool cleartext_in_vob(const char *vrel) {
  if (vrel == nullptr || vrel[0] == '\0') return false;
  if (vrel[0] == '\\' || vrel[0] == '/') return false;
  if (std::strchr(vrel, ':') != nullptr) return false;
  const char *at = vrel;
  for (;;) {
    const size_t n = std::strcspn(at, "\\/");
    if (n == 2 && at[0] == '.' && at[1] == '.') return false;
    if (at[n] == '\0') return true;
    at += n + 1;
  }
}

bool equivalent_version(vobh_t vobh, tbs_dbid_t a, tbs_dbid_t b) {
  while (a != 0) {
    if (a == b) return true;
    tbs_dbid_t br = 0, zero = 0, pred = 0;
    if (ver_get_branch(vobh, a, &br) != 0 || branch_get_ver(vobh, br, 0, &zero) != 0 ||
        zero != a || branch_get_pred_ver(vobh, br, &pred) != 0)
      return false;
    a = pred;
  }
  return false;
}

tbs_status_t place_checked_out(const PlaceIn &in, tbs_dbid_t *placed_ver) {
  *placed_ver = 0;
  if (in.target == nullptr) return 0;
  const bool preserve = in.preserve_time && !in.snapshot;
  const bool at_element = in.pname != nullptr && std::strcmp(in.target, in.pname) == 0;
  // A snapshot view's own file at the element is the workspace's: kept only when hijacked.
  const bool workspace_file = in.snapshot && at_element && !in.hijacked;
  tbs_status_t kept = 0;
  if (at_element && (!in.snapshot || in.hijacked)) kept = keep_file(in.target, false);
  if (in.no_data) {
    if (in.snapshot && at_element && kept == 0 && unix_nt_access(in.target, 0) == 0)
      (void)unix_nt_unlink(in.target);
    return 0;
  }
  auto cannot_copy = [&](tbs_status_t st) {
    utl_data_v::copy_failed(in.target, st);
    return st;
  };
  tbs_dbid_t data_ver = 0, container = 0, pred = 0;
  tbs_status_t st = ver_get_data_pred_ver(in.vobh, in.ckout, &data_ver, &container);
  if (st != 0) return cannot_copy(st);
  if (!in.merge && in.saved_hijacked != nullptr && in.saved_hijacked[0] != '\0') {
    // The hijacked file becomes the checkout's data as it is, also when no version has data:
    // it is never left aside under its saved name by a checkout that succeeded.
    tbs_fstat_db_t mode{};
    if (map_obj_get_fstat_db(in.vobh, data_ver != 0 ? data_ver : in.ckout, &mode) != 0)
      mode = tbs_fstat_db_t{};
    if (unix_nt_rename(in.saved_hijacked, in.target) != 0) {
      const int e = errno;
      say_common(IMSG_KIND_WARNING, utl_data_v::kFacility, kCmsgUnableToRename,
                 in.saved_hijacked, in.target, imsg_strerror(e));
      say(IMSG_KIND_WARNING_PLAIN, utl_data_v::kFacility, vob::VIEWUTL_ROW_PRIVATE_SAVED,
          in.pname, in.saved_hijacked);
      return 0;
    }
    (void)make_writable(in.target, mode, false);
    return 0;
  }
  if (data_ver == 0) return 0;
  tbs_fstat_db_t stored{};
  tbs_oid_t oid{};
  if ((st = map_obj_get_fstat_db(in.vobh, data_ver, &stored)) != 0 ||
      (st = ver_get_pred_ver(in.vobh, in.ckout, &pred)) != 0 ||
      (st = map_obj_get_oid(in.vobh, data_ver, &oid)) != 0)
    return cannot_copy(st);

  if (workspace_file && unix_nt_access(in.target, 0) == 0 &&
      equivalent_version(in.vobh, data_ver, in.loaded)) {
    // The loaded file already holds the data.
    (void)make_writable(in.target, stored, false);
    *placed_ver = data_ver;
    return 0;
  }
  tbs_uuid_t id{};
  std::memcpy(&id, &oid, sizeof id);
  int32_t kind = 0;
  if ((st = map_obj_get_mtype(in.vobh, data_ver, &kind)) != 0) return cannot_copy(st);
  bool winked = false;
  if (kind == utl_data_v::kMtypeDoVersion && !in.snapshot &&
      (st = utl_data_v::wink_in(in, id, &winked)) != 0)
    return cannot_copy(st);
  if (winked) {
    *placed_ver = data_ver;
    utl_data_v::report_predecessor(in.vobh, data_ver, pred, in.ckout,
                                   vob::VIEWUTL_ROW_WINKED_PREDECESSOR);
    return 0;
  }
  view_fhandle_t fh{};
  view_vstat_t vstat{};
  if ((st = view_find_oid(in.view, &in.lookup, &id, &fh, &vstat)) != 0) {
    say_common(IMSG_KIND_ERROR, utl_data_v::kFacility, kCmsgOperationFailed, "view_find_oid",
               tbs_strerror(st));
    return cannot_copy(st);
  }
  char vrel[kPnameSize];
  uint32_t len = 0;
  int flag = 0;
  if ((st = view_cltxt(in.view, &fh, sizeof vrel, &len, vrel, &flag)) != 0) {
    say_common(IMSG_KIND_ERROR, utl_data_v::kFacility, kCmsgOperationFailed, "view_cltxt",
               tbs_strerror(st));
    return cannot_copy(st);
  }
  if (!cleartext_in_vob(vrel)) {
    say(IMSG_KIND_ERROR, utl_data_v::kFacility, vob::VIEWUTL_ROW_CLEARTEXT_NOT_IN_VOB);
    return cannot_copy(TBS_ST_ERROR);
  }
  std::string cleartext;
  bool temporary = false;
  if ((st = utl_data_v::cleartext_file(in.vobh, vrel, &cleartext, &temporary)) != 0)
    return cannot_copy(st);
  // A cleartext fetched into a temporary file goes on every path.
  struct Fetched {
    const std::string &name;
    bool temporary;
    ~Fetched() {
      if (temporary) (void)unix_nt_unlink(name.c_str());
    }
  } fetched{cleartext, temporary};

  if (workspace_file) {
    // The loaded file gives way to the checked-out data; a missing directory is made.
    if (unix_nt_access(in.target, 0) == 0)
      (void)unix_nt_unlink(in.target);
    else
      utl_data_v::make_parents(in.target);
  }
  if (in.merge && in.saved_hijacked != nullptr && in.saved_hijacked[0] != '\0') {
    *placed_ver = data_ver;
    return utl_data_v::merge_hijacked(in, cleartext.c_str(), stored);
  }
  std::string placed;
  if ((st = copy_to_view(cleartext.c_str(), in.target, stored, preserve, &placed)) != 0)
    return st;
  *placed_ver = data_ver;
  utl_data_v::report_predecessor(in.vobh, data_ver, pred, in.ckout,
                                 vob::VIEWUTL_ROW_COPIED_PREDECESSOR);
  return 0;
}

}  // namespace vob::viewutl
