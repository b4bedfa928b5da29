// Workspace objects: pathnames, the small file operations on them, the workspace checksum, the
// order of unvisited objects and the vocabularies of their states.
#include "view/ws/ws_wso.h"

#include <sys/stat.h>
#include <utime.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "ks/date.h"
#include "ks/fileutl.h"
#include "ks/fileutl_name.h"
#include "ks/fileutl_tmp.h"
#include "nt/unixemu.h"
#include "tbs/tbs_profile.h"
#include "view/clnt/view_xdr_ws.h"
#include "ws_priv.h"

namespace {

using ws::kFacility;
using ws::kPathSize;

template <typename... A>
void view_error(int index, A... args) {
  imsg_print_shared(IMSG_KIND_ERROR, kFacility, view::table(), index, args...);
}
template <typename... A>
void common_error(int index, A... args) {
  imsg_print_shared(IMSG_KIND_ERROR, kFacility, view::common(), index, args...);
}

tbs_status_t access_failed(const char *pname, int e) {
  common_error(view::CMSG_ACCESS, pname, std::strerror(e));
  return tbs_errno2status(e);
}

}  // namespace

extern "C" {

tbs_status_t ws_init_fhandle(const char *dir, char *out, const char *leaf) {
  if (ws_concat_pname_sz(out, kPathSize, dir != nullptr ? dir : "", leaf) != 0) {
    ws::buffer_too_small(kFacility, __FILE__, __LINE__);
    return TBS_ST_ENAMETOOLONG;
  }
  return 0;
}

int ws_wso_exists(const char *pname) { return fileutl_exists(pname) == 1 ? 1 : 0; }

tbs_status_t ws_wso_set_mtime(const char *pname, int64_t time) {
  if (!ws_wso_exists(pname)) return 0;
  if (time == 0) {
    date_timeval_t now{};
    date_get_timeval(&now);
    time = now.tv_sec;
  }
  struct utimbuf t{};
  t.actime = time_t(time);
  t.modtime = time_t(time);
  if (unix_nt_utime(pname, &t) != 0) {
    const int e = errno;
    view_error(view::MSG_WS_NO_MTIME, pname, std::strerror(e));
    return tbs_errno2status(e);
  }
  return 0;
}

tbs_status_t ws_wso_set_readonly(const char *pname) {
  struct stat st{};
  if (unix_nt_stati64(pname, &st) != 0) return access_failed(pname, errno);
  if ((st.st_mode & 0222) == 0) return 0;
  if (unix_nt_chmod(pname, int(st.st_mode & ~mode_t(0222))) != 0) {
    const int e = errno;
    view_error(view::MSG_WS_NO_CHMOD, pname, std::strerror(e));
    return tbs_errno2status(e);
  }
  return 0;
}

tbs_status_t ws_wso_check_loaded_size(ws_handle_t *w, const char *pname, uint64_t expected) {
  struct stat st{};
  if (unix_nt_stati64(pname, &st) != 0) return access_failed(pname, errno);
  const uint64_t actual = uint64_t(st.st_size);
  if (actual == expected) return 0;
  view_error(view::MSG_WS_BAD_SIZE, pname, actual, expected);
  tbs_text_mode_t mode = 0;
  if (w != nullptr && ws_get_text_mode(w, &mode) == 0 && mode != 0)
    imsg_print_shared(IMSG_KIND_WARNING, kFacility, view::table(), view::MSG_WS_TEXT_MODE,
                      tbs_text_mode_to_str(mode));
  return TBS_ST_ERROR;
}

tbs_status_t ws_compute_abs_wso_cksum(const char *pname, uint32_t *cksum_out) {
  struct stat st{};
  if (unix_nt_stati64(pname, &st) != 0) return access_failed(pname, errno);
  if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) {
    *cksum_out = 0;
    return 0;
  }
  if (!S_ISREG(st.st_mode)) {
    const int type = S_ISBLK(st.st_mode) ? 3 : S_ISCHR(st.st_mode) ? 4 : S_ISFIFO(st.st_mode) ? 6 : 0;
    tbs_log_int_error(kFacility, view::table(), view::MSG_WS_BAD_FTYPE, __FILE__, __LINE__,
                      nullptr, type, pname);
    return TBS_ST_ERROR;
  }
  uint32_t crc = 0;
  int error = 0;
  if (fileutl_crc(pname, &crc, &error) != 0) {
    view_error(view::MSG_WS_NO_CKSUM, pname);
    return tbs_errno2status(error != 0 ? error : EIO);
  }
  *cksum_out = crc == 0 ? 1 : crc;
  return 0;
}

tbs_status_t ws_compute_wso_cksum(ws_handle_t *w, const char *rel, uint32_t *cksum_out) {
  char path[kPathSize];
  const tbs_status_t st = ws_init_fhandle(w->root_pname, path, rel);
  if (st != 0) return st;
  return ws_compute_abs_wso_cksum(path, cksum_out);
}

int ws_sort_cmp_unvisited(const void *a, const void *b) {
  const auto *x = *static_cast<const ws_unvisited_wso_t *const *>(a);
  const auto *y = *static_cast<const ws_unvisited_wso_t *const *>(b);
  const int d = std::strcmp(y->dir_pname != nullptr ? y->dir_pname : "",
                            x->dir_pname != nullptr ? x->dir_pname : "");
  if (d != 0) return d;
  return std::strcmp(y->leaf != nullptr ? y->leaf : "", x->leaf != nullptr ? x->leaf : "");
}

const char *view_ws_name_state_to_str(int32_t state) {
  static const char *const kNames[] = {"UNKNOWN",      "DISALLOWED_OBJ", "EMPTY",
                                       "PRIVATE",      "NO_WSO",         "SAME_VERSION",
                                       "VER_MODIFIED", "OLD_VERSION",    "MODIFIED",
                                       "CHECKEDOUT"};
  return state >= 0 && state < 10 ? kNames[state] : "REALLY_UNKNOWN";
}

const char *view_ws_wso_upd_action_to_str(int32_t action) {
  static const char *const kNames[] = {"NONE", "OVERWRITE", "RENAME", "SET_MTIME"};
  return action >= 0 && action < 4 ? kNames[action] : "UNKNOWN";
}

const char *view_ws_wso_upd_flags_to_str(uint32_t flags) {
  static const strutl_flag_item_t kTable[] = {
      {"NEED_CKSUM_CHK", 0x1},          {"NEED_SLINK_RESOLVE", 0x2},
      {"MODIFIED_WSO", 0x4},            {"NEED_MTIME_ATTR_UPD", 0x8},
      {"NEED_CKSUM_ATTR_UPD", 0x10},    {"CHECKEDOUT", 0x20},
      {"CHECKOUT_IGNORED", 0x40},       {"BVZ_SELECTED", 0x80},
      {"BVZ_KEEP_MTIME", 0x100},        {"INVAL_IF_KEEP_MOD_WSO", 0x200},
      {"NOCHECKOUT_MOD_WSO", 0x400},    {"ISA_VOB_SLINK", 0x800},
      {"PREV_NOCHECKOUT_MOD_WSO", 0x1000}, {"CLTXT_NOT_FETCHED", 0x2000},
      {"DIRECTORY_READDIRED", 0x4000},  {"AUTOMATIC_ECLIPSED", 0x8000},
      {"SURGICAL_UPDATED", 0x10000},    {"LOAD_SCOPE_CHANGED", 0x20000},
  };
  return ws_flags_to_str(flags, kTable, int(sizeof kTable / sizeof kTable[0]));
}

const char *ws_modified_reasons_to_str(uint32_t reasons) {
  static const strutl_flag_item_t kTable[] = {
      {"CHECKEDOUT", WS_MOD_CHECKEDOUT}, {"SIZE", WS_MOD_SIZE},
      {"MTIME", WS_MOD_MTIME},           {"FTYPE", WS_MOD_FTYPE},
      {"CKSUM", WS_MOD_CKSUM},           {"VALID_FRZ_FLAG", WS_MOD_VALID_FRZ_FLAG},
      {"NOT_FROZEN", WS_MOD_NOT_FROZEN},
  };
  return ws_flags_to_str(reasons, kTable, int(sizeof kTable / sizeof kTable[0]));
}

const char *ws_remove_wso_action_to_str(int action) {
  static const char *const kNames[] = {"<none>", "<rename>", "<remove>", "<already removed>"};
  return action >= 0 && action < 4 ? kNames[action] : "<?\?\?>";
}

const char *ws_unvisited_state_to_str(int state) {
  static const char *const kNames[] = {"<none>", "<OOS>", "<unknown>"};
  return state >= 0 && state < 3 ? kNames[state] : "<?\?\?>";
}

}  // extern "C"

namespace {

// A pathname part that names objects may come from the view server: a ".." component, a
// drive or UNC prefix, or (for a leaf) a separator, ".", ".." or nothing at all would reach
// outside the workspace or name something else than an object.
bool unsafe_part(const char *part, bool leaf) {
  const std::string p = part != nullptr ? part : "";
  if (leaf) return p.empty() || p == "." || p == ".." || p.find_first_of("\\/:") != p.npos;
  if (p.size() >= 2 && p[1] == ':') return true;
  if (p.size() >= 2 && ws::is_sep(p[0]) && ws::is_sep(p[1])) return true;
  size_t at = 0;
  while (at <= p.size()) {
    size_t end = p.find_first_of("\\/", at);
    if (end == p.npos) end = p.size();
    if (p.compare(at, end - at, "..") == 0 && end - at == 2) return true;
    at = end + 1;
  }
  return false;
}

tbs_status_t refused(int line) {
  tbs_log_int_error(kFacility, view::common(), view::CMSG_UNEXPECTED, __FILE__, line, nullptr);
  return TBS_ST_ERROR;
}

// root, dir and leaf joined; false (after the internal error) when it does not fit.
bool join3(const char *root, const char *dir, const char *leaf, char *out) {
  char mid[kPathSize];
  if (ws_concat_pname_sz(mid, sizeof mid, root, dir) != 0 ||
      ws_concat_pname_sz(out, kPathSize, mid, leaf) != 0) {
    ws::buffer_too_small(kFacility, __FILE__, __LINE__);
    return false;
  }
  return true;
}

}  // namespace

extern "C" {

tbs_status_t ws_mk_wso_path(ws_handle_t *w, const char *rel) {
  tbs_status_t st = 0;
  char path[kPathSize];
  if (unsafe_part(rel, false)) {
    st = refused(__LINE__);
  } else if (ws_concat_pname_sz(path, sizeof path, w->root_pname, rel) != 0) {
    ws::buffer_too_small(kFacility, __FILE__, __LINE__);
    st = TBS_ST_ENAMETOOLONG;
  } else if (ws_wso_exists(path)) {
    return 0;
  } else {
    int slinks = 0;
    st = ws_get_uses_slinks(w, &slinks);
    if (st == 0 && slinks) return 0;
    // The directory and its missing parents, from the root down.
    const size_t skip = std::strlen(w->root_pname);
    for (size_t at = skip + 1; st == 0 && at <= std::strlen(path); ++at) {
      if (path[at] != '\0' && !ws::is_sep(path[at])) continue;
      const std::string part(path, at);
      if (ws_wso_exists(part.c_str())) continue;
      if (unix_nt_mkdir(part.c_str()) != 0) {
        const int e = errno;
        common_error(view::CMSG_CREATE_DIR, part.c_str(), std::strerror(e));
        st = tbs_errno2status(e);
      }
    }
  }
  if (st != 0) view_error(view::MSG_WS_NO_TEMPLATE, rel != nullptr ? rel : "", tbs_strerror(st));
  return st;
}

tbs_status_t ws_rename_wso(const char *root, const char *src_dir, const char *src_leaf,
                           const char *dst_dir, const char *dst_leaf) {
  if (unsafe_part(src_dir, false) || unsafe_part(dst_dir, false) || unsafe_part(src_leaf, true) ||
      unsafe_part(dst_leaf, true))
    return refused(__LINE__);
  char src[kPathSize], dst[kPathSize];
  if (!join3(root, src_dir, src_leaf, src) || !join3(root, dst_dir, dst_leaf, dst))
    return TBS_ST_ENAMETOOLONG;
  if (imsg_trace_wanted(kFacility, 3))
    imsg_print_shared(IMSG_KIND_TRACE, kFacility, view::table(), view::MSG_WS_RENAME_TRACE, src,
                      dst);
  // Names keep Linux's case rules: a destination spelt otherwise than the source is another
  // file, and it is moved aside rather than replaced.
  if (ws_wso_exists(dst) && std::strcmp(src, dst) != 0) {
    char aside[kPathSize];
    if (fileutl_rename_unique(dst, ".renamed", sizeof aside, aside) != 0) {
      const int e = errno;
      view_error(view::MSG_WS_NO_RENAME_ASIDE, dst, std::strerror(e));
      return tbs_errno2status(e);
    }
  }
  if (ws_wso_exists(src) && std::strcmp(src, dst) != 0 && unix_nt_rename(src, dst) != 0) {
    const int e = errno;
    common_error(view::CMSG_RENAME, src, dst, std::strerror(e));
    return tbs_errno2status(e);
  }
  return 0;
}

void ws_rename_not_selected_version(const char *root, const char *dir, const char *leaf) {
  if (root == nullptr || dir == nullptr || leaf == nullptr) return;
  if (unsafe_part(dir, false) || unsafe_part(leaf, true)) return;
  const std::string path = std::string(root) + "\\" + dir + "\\" + leaf;
  if (path.size() >= kPathSize || !ws_wso_exists(path.c_str())) return;
  char aside[kPathSize];
  if (fileutl_rename_unique(path.c_str(), ".keep", sizeof aside, aside) == 0 &&
      imsg_trace_wanted(kFacility, 1))
    imsg_print_shared(IMSG_KIND_TRACE, kFacility, view::table(), view::MSG_WS_NOT_SELECTED,
                      aside);
}

tbs_status_t ws_add_wso_slink(const char *pname) {
  tbs_log_int_error(kFacility, view::table(), view::MSG_WS_NO_SLINK, __FILE__, __LINE__,
                    nullptr, pname != nullptr ? pname : "");
  return TBS_ST_ERROR;
}

tbs_status_t ws_get_wso_info(view_ws_wso_info_t *info, ws_handle_t *w, const char *rel,
                             int *absent) {
  *absent = 0;
  int web = 0;
  if (ws_get_is_web_view(w, &web) == 0 && web) {
    *absent = 1;
    return 0;
  }
  if (unsafe_part(rel, false)) return refused(__LINE__);
  char path[kPathSize];
  const tbs_status_t st = ws_init_fhandle(w->root_pname, path, rel);
  if (st != 0) return st;
  tbs_fstat_db_t fstat{};
  int error = 0;
  if (tbs_get_fstat_db(path, 0, &fstat, &error) != 0) {
    if (error == ENOENT) {
      *absent = 1;
      return 0;
    }
    return access_failed(path, error);
  }
  info->fstat = fstat;
  info->cksum = 0;
  info->flags = 0;
  return 0;
}

tbs_status_t ws_pick_non_ptime_mtime(const char *loaded_pname, const char *dir, const char *leaf,
                                     int64_t *time_out) {
  date_timeval_t now{};
  date_get_timeval(&now);
  *time_out = now.tv_sec;
  if (loaded_pname == nullptr) return 0;
  char joined[kPathSize];
  if (ws_concat_pname_sz(joined, sizeof joined, dir, leaf) != 0 ||
      !fileutl_pname_equal(loaded_pname, joined))
    return 0;
  struct stat st{};
  if (unix_nt_stati64(loaded_pname, &st) != 0) return access_failed(loaded_pname, errno);
  *time_out = int64_t(st.st_mtime);
  return 0;
}

}  // extern "C"
