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
