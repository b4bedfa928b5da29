// Workspace objects: pathnames, the small file operations on them, the workspace checksum, the
// order of unvisited objects and the vocabularies of their states.
#include "view/ws/ws_wso.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ks/date.h"
#include "ks/fileutl.h"
#include "ks/fileutl_name.h"
#include "ks/fileutl_tmp.h"
#include "nt/unixemu.h"
#include "host/host.h"
#include "ks/credutl.h"
#include "ks/stg.h"
#include "tbs/tbs_profile.h"
#include "view/clnt/view_ws_clnt.h"
#include "view/clnt/view_xdr_ws.h"
#include "ws_priv.h"

namespace {

using ws::kFacility;
using ws::kPathSize;

template <typename... A>
void ws_wso_view_error(int index, A... args) {
  imsg_print_shared(IMSG_KIND_ERROR, kFacility, view::table(), index, args...);
}
template <typename... A>
void ws_wso_common_error(int index, A... args) {
  imsg_print_shared(IMSG_KIND_ERROR, kFacility, view::common(), index, args...);
}

// Copies what is readable from `in` to `out`, summing it into *crc (never 0) when given: 0 or
// the error number.
int ws_wso_copy_fd(int in, int out, uint32_t *crc) {
  // Both values carry over from one buffer to the next, so the sum covers the whole stream and not
  // just the last block.
  uint32_t sum = 0, counter = 0;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(in, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      // A read interrupted by a signal has moved no data and is simply repeated; any other error
      // ends the copy and leaves *crc unset.
      if (errno == EINTR) continue;
      return errno;
    }
    if (crc != nullptr) fileutl_crc_buffer_step(buf, size_t(n), &counter, &sum);
    // One write may take fewer bytes than offered, so the loop goes on from where it stopped. If
    // 65536 bytes were read and the first write takes 40000, the next offers the remaining 25536
    // from buf + 40000.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(out, buf + done, size_t(n - done));
      if (w < 0 && errno != EINTR) return errno;
      if (w > 0) done += w;
    }
  }
  if (crc != nullptr) *crc = sum == 0 ? 1 : sum;
  return 0;
}

// Callers pass errno as an argument, so it is read before the message is printed and cannot be
// changed by the printing.
tbs_status_t access_failed(const char *pname, int e) {
  ws_wso_common_error(view::CMSG_ACCESS, pname, std::strerror(e));
  return tbs_errno2status(e);
}

}  // namespace

extern "C" {

// Joins dir and leaf into out, which must have room for kPathSize bytes since no size is passed. A
// null dir counts as an empty one. A result that does not fit is logged and answered with
// TBS_ST_ENAMETOOLONG.
tbs_status_t ws_init_fhandle(const char *dir, char *out, const char *leaf) {
  if (ws_concat_pname_sz(out, kPathSize, dir != nullptr ? dir : "", leaf) != 0) {
    ws::buffer_too_small(kFacility, __FILE__, __LINE__);
    return TBS_ST_ENAMETOOLONG;
  }
  return 0;
}

// Any answer of fileutl_exists other than 1 counts as not existing, so callers get a plain 0 or 1.
int ws_wso_exists(const char *pname) { return fileutl_exists(pname) == 1 ? 1 : 0; }

// A missing object is success here, not an error. Use ws::set_placed_mtime directly where the file
// must be there.
tbs_status_t ws_wso_set_mtime(const char *pname, int64_t time) {
  if (!ws_wso_exists(pname)) return 0;
  return ws::set_placed_mtime(pname, time);
}

}  // extern "C"

tbs_status_t ws::set_placed_mtime(const char *pname, int64_t time) {
  // A time of 0 stands for the current time, so the epoch itself cannot be set through this
  // function.
  if (time == 0) {
    date_timeval_t now{};
    date_get_timeval(&now);
    time = now.tv_sec;
  }
  struct utimbuf t{};
  // The call sets both times at once, so the access time gets the same value as the modification
  // time.
  t.actime = time_t(time);
  t.modtime = time_t(time);
  if (unix_nt_utime(pname, &t) != 0) {
    // errno is saved first because printing the message may change it before the status is derived
    // from it.
    const int e = errno;
    ws_wso_view_error(view::MSG_WS_NO_MTIME, pname, std::strerror(e));
    return tbs_errno2status(e);
  }
  return 0;
}

extern "C" {

// Clears the three write bits and leaves the others, so 0755 becomes 0555. A file that has none of
// them set is left alone without a chmod call.
tbs_status_t ws_wso_set_readonly(const char *pname) {
  struct stat st{};
  if (unix_nt_stati64(pname, &st) != 0) return access_failed(pname, errno);
  if ((st.st_mode & 0222) == 0) return 0;
  if (unix_nt_chmod(pname, int(st.st_mode & ~mode_t(0222))) != 0) {
    const int e = errno;
    ws_wso_view_error(view::MSG_WS_NO_CHMOD, pname, std::strerror(e));
    return tbs_errno2status(e);
  }
  return 0;
}

// Returns 0 only when the size on disk equals the expected one. A mismatch is always an error; the
// text mode warning that may follow is just a hint at a likely reason, and a null handle or a
// failed mode query merely drops it.
tbs_status_t ws_wso_check_loaded_size(ws_handle_t *w, const char *pname, uint64_t expected) {
  struct stat st{};
  if (unix_nt_stati64(pname, &st) != 0) return access_failed(pname, errno);
  const uint64_t actual = uint64_t(st.st_size);
  if (actual == expected) return 0;
  ws_wso_view_error(view::MSG_WS_BAD_SIZE, pname, actual, expected);
  tbs_text_mode_t mode = 0;
  if (w != nullptr && ws_get_text_mode(w, &mode) == 0 && mode != 0)
    imsg_print_shared(IMSG_KIND_WARNING, kFacility, view::table(), view::MSG_WS_TEXT_MODE,
                      tbs_text_mode_to_str(mode));
  return TBS_ST_ERROR;
}

// Gives 0 for directories and links and a nonzero sum for regular files. ws_is_modified_wso_ext
// relies on this split: it reads 0 as an object without contents to compare.
tbs_status_t ws_compute_abs_wso_cksum(const char *pname, uint32_t *cksum_out) {
  struct stat st{};
  if (unix_nt_stati64(pname, &st) != 0) return access_failed(pname, errno);
  if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) {
    *cksum_out = 0;
    return 0;
  }
  if (!S_ISREG(st.st_mode)) {
    // The number is used only in the log entry. A kind not tested for, such as a socket, is logged
    // as 0.
    const int type = S_ISBLK(st.st_mode) ? 3 : S_ISCHR(st.st_mode) ? 4 : S_ISFIFO(st.st_mode) ? 6 : 0;
    tbs_log_int_error(kFacility, view::table(), view::MSG_WS_BAD_FTYPE, __FILE__, __LINE__,
                      nullptr, type, pname);
    return TBS_ST_ERROR;
  }
  uint32_t crc = 0;
  int error = 0;
  if (fileutl_crc(pname, &crc, &error) != 0) {
    ws_wso_view_error(view::MSG_WS_NO_CKSUM, pname);
    // The sum can fail without an error number being reported; EIO then keeps the returned status
    // from looking like success.
    return tbs_errno2status(error != 0 ? error : EIO);
  }
  *cksum_out = crc == 0 ? 1 : crc;
  return 0;
}

// Takes a pathname relative to the workspace root and joins it to the root before summing.
tbs_status_t ws_compute_wso_cksum(ws_handle_t *w, const char *rel, uint32_t *cksum_out) {
  char path[kPathSize];
  const tbs_status_t st = ws_init_fhandle(w->root_pname, path, rel);
  if (st != 0) return st;
  return ws_compute_abs_wso_cksum(path, cksum_out);
}

// The operands are swapped to give descending order, directory first and leaf second, with null
// read as empty. The contents of a directory therefore precede its own entry: dir "a\b" with leaf
// "x" comes before dir "a" with leaf "b", because "a\b" is greater than "a". Going through the
// list in order empties a directory before reaching it.
int ws_sort_cmp_unvisited(const void *a, const void *b) {
  const auto *x = *static_cast<const ws_unvisited_wso_t *const *>(a);
  const auto *y = *static_cast<const ws_unvisited_wso_t *const *>(b);
  const int d = std::strcmp(y->dir_pname != nullptr ? y->dir_pname : "",
                            x->dir_pname != nullptr ? x->dir_pname : "");
  if (d != 0) return d;
  return std::strcmp(y->leaf != nullptr ? y->leaf : "", x->leaf != nullptr ? x->leaf : "");
}

// The state number is the index into the table, so the order of the names is fixed and a new name
// also needs the bound in the return line raised. Negative and too large numbers get the fallback
// text.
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

// Each name belongs to a single bit, so one value may produce several names. ws_flags_to_str gets
// the table's length computed from its size, so a new row needs no other change.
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
  // The question marks are escaped because two of them followed by ">" form a trigraph, which some
  // compilation modes would turn into another character.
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
  // A leaf must be one component, so separators and colons are refused wherever they stand, and so
  // are the empty name, "." and "..".
  if (leaf) return p.empty() || p == "." || p == ".." || p.find_first_of("\\/:") != p.npos;
  if (p.size() >= 2 && p[1] == ':') return true;
  // The drive and double separator tests apply only to the start of a directory part. An empty
  // directory part passes and means the root itself, so a caller that must not act on the root has
  // to test for that.
  if (p.size() >= 2 && ws::is_sep(p[0]) && ws::is_sep(p[1])) return true;
  size_t at = 0;
  // Takes the part component by component. For "a\..\b" the second round has at 2 and end 4, finds
  // ".." and refuses; a name such as "a..b" is compared whole and passes. After the last component
  // at becomes size + 1, which ends the loop.
  while (at <= p.size()) {
    size_t end = p.find_first_of("\\/", at);
    if (end == p.npos) end = p.size();
    if (p.compare(at, end - at, "..") == 0 && end - at == 2) return true;
    at = end + 1;
  }
  return false;
}

// Takes the caller's line so that the log entry points to the check that refused, not to this
// helper.
tbs_status_t refused(int line) {
  tbs_log_int_error(kFacility, view::common(), view::CMSG_UNEXPECTED, __FILE__, line, nullptr);
  return TBS_ST_ERROR;
}

// root, dir and leaf joined; false (after the internal error) when it does not fit.
bool join3(const char *root, const char *dir, const char *leaf, char *out) {
  // The join goes through an intermediate buffer, so root and dir together must fit in kPathSize
  // even before the leaf is added. out must have kPathSize bytes.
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

// Makes the directory rel below the workspace root along with its missing parents. An existing
// path is success at once. A failure on any branch falls through to the closing message, so it is
// reported twice: once for its cause and once naming rel.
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
    // A workspace that uses symbolic links gets no directories from here; the call succeeds
    // without creating anything.
    if (st == 0 && slinks) return 0;
    // The directory and its missing parents, from the root down.
    const size_t skip = std::strlen(w->root_pname);
    // Scanning starts behind the root and its separator, so the root itself is never created. With
    // root "\ws" and rel "a\b" it starts at index 4, finds the separator at 5 and makes "\ws\a",
    // then reaches the end at 7 and makes "\ws\a\b". The bound includes the terminating null, as
    // the last directory has no separator after it.
    for (size_t at = skip + 1; st == 0 && at <= std::strlen(path); ++at) {
      if (path[at] != '\0' && !ws::is_sep(path[at])) continue;
      const std::string part(path, at);
      // Parents that are already there are skipped, so only the missing tail of the path is
      // created. The first mkdir that fails sets st and so ends the loop.
      if (ws_wso_exists(part.c_str())) continue;
      if (unix_nt_mkdir(part.c_str()) != 0) {
        const int e = errno;
        ws_wso_common_error(view::CMSG_CREATE_DIR, part.c_str(), std::strerror(e));
        st = tbs_errno2status(e);
      }
    }
  }
  if (st != 0)
    ws_wso_view_error(view::MSG_WS_NO_TEMPLATE, rel != nullptr ? rel : "", tbs_strerror(st));
  return st;
}

// All four parts are checked before any pathname is built, so a refusal changes nothing on disk. A
// source that does not exist is no error, and equal source and destination leave the disk as it
// is.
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
    // Receives the name the old destination was given; it is only needed to make the call and is
    // not passed on to the caller.
    char aside[kPathSize];
    if (fileutl_rename_unique(dst, ".renamed", sizeof aside, aside) != 0) {
      const int e = errno;
      ws_wso_view_error(view::MSG_WS_NO_RENAME_ASIDE, dst, std::strerror(e));
      return tbs_errno2status(e);
    }
  }
  if (ws_wso_exists(src) && std::strcmp(src, dst) != 0 && unix_nt_rename(src, dst) != 0) {
    const int e = errno;
    ws_wso_common_error(view::CMSG_RENAME, src, dst, std::strerror(e));
    return tbs_errno2status(e);
  }
  return 0;
}

// Moves an object aside under a ".keep" name as a best effort: there is no status, and null parts,
// refused parts, an overlong path or a missing object end the call quietly. A trace line gives the
// new name when the move worked.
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

// Fills info from the disk with checksum and flags at 0; nothing is summed here. When *absent is 1
// the status is still 0 and info has not been written, so callers must test *absent before using
// it.
tbs_status_t ws_get_wso_info(view_ws_wso_info_t *info, ws_handle_t *w, const char *rel,
                             int *absent) {
  *absent = 0;
  int web = 0;
  // A web view is answered as absent without looking at the disk. If the query itself fails, the
  // object is treated as in an ordinary view.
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
    // Only ENOENT means absent. Other errors, such as a directory that may not be searched, are
    // reported and returned, so an unreadable object is not taken for a missing one.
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

// Chooses the current time unless the loaded file is the very one at dir and leaf; then that
// file's own modification time is kept. The current time is stored first, so the early returns
// below already have a valid answer, and so does a failed stat.
tbs_status_t ws_pick_non_ptime_mtime(const char *loaded_pname, const char *dir, const char *leaf,
                                     int64_t *time_out) {
  date_timeval_t now{};
  date_get_timeval(&now);
  *time_out = now.tv_sec;
  if (loaded_pname == nullptr) return 0;
  char joined[kPathSize];
  // A joined name that does not fit is treated like a different file and gives the current time,
  // not an error.
  if (ws_concat_pname_sz(joined, sizeof joined, dir, leaf) != 0 ||
      !fileutl_pname_equal(loaded_pname, joined))
    return 0;
  struct stat st{};
  if (unix_nt_stati64(loaded_pname, &st) != 0) return access_failed(loaded_pname, errno);
  *time_out = int64_t(st.st_mtime);
  return 0;
}

}  // extern "C"

namespace {

// Removes pname without following a symbolic link: a link or a file is unlinked, a directory
// emptied as far as it goes and then removed.  0, or the error number of the last step, the
// one on pname itself (a directory that kept an entry it could not remove: ENOTEMPTY).
// The status not following links shows a link as one, so a link is never emptied.
int remove_tree(const std::string &pname) {
  struct stat st{};
  if (fileutl_stat(pname.c_str(), 1, &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) {
    if (fileutl_dir_t *d = fileutl_opendir(pname.c_str())) {
      // All names are read and the directory closed before anything is removed. This avoids
      // deleting entries while they are being listed and keeps no directory open during the
      // recursion, however deep the tree is.
      std::vector<std::string> names;
      while (const fileutl_dirent_t *e = fileutl_readdir(d, 0))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
          names.emplace_back(e->d_name);
      (void)fileutl_closedir(d);
      // Failures below are ignored on purpose: an entry that stays behind makes the rmdir that
      // follows fail, and that result reaches the caller.
      for (const std::string &n : names) (void)remove_tree(pname + "\\" + n);
    }
    // Also runs when the directory could not be opened, so an empty but unreadable one can still
    // be removed.
    return unix_nt_rmdir(pname.c_str()) == 0 ? 0 : errno;
  }
  return unix_nt_unlink(pname.c_str()) == 0 ? 0 : errno;
}

// The meta-types a workspace holds a copy of: directory version, derived object version,
// symbolic link, version and the view-private objects.
bool held_in_workspace(int32_t mtype) {
  return mtype == 3 || mtype == 6 || mtype == 7 || mtype == 8 || mtype == 19 || mtype == 21 ||
         mtype == 23;
}

// The reasons of the server's reason byte.
uint32_t reasons_of(uint32_t byte) {
  uint32_t r = byte & (WS_MOD_CHECKEDOUT | WS_MOD_SIZE | WS_MOD_MTIME | WS_MOD_FTYPE |
                       WS_MOD_CKSUM);
  // Bit 0x40 counts only together with 0x20. A byte of 0x60 adds both reasons, 0x20 adds just
  // WS_MOD_VALID_FRZ_FLAG, and 0x40 without 0x20 adds neither.
  if (byte & 0x20) {
    r |= WS_MOD_VALID_FRZ_FLAG;
    if (byte & 0x40) r |= WS_MOD_NOT_FROZEN;
  }
  return r;
}

}  // namespace

extern "C" {

// Copies src over dst, creating or truncating it. One error number is carried through all steps
// and the first failure is kept, so a single message at the end covers opening, copying and
// closing. After a failed copy dst may hold part of the data, as nothing is removed here.
tbs_status_t ws_copy_file(const char *dst, const char *src) {
  int e = 0;
  const int in = unix_nt_open(src, O_RDONLY);
  if (in < 0) {
    e = errno;
  } else {
    struct stat st{};
    // A new file gets the source's permission bits as its creation mode, or 0666 if they cannot be
    // read. A dst that already exists keeps its own mode.
    const int mode = fstat(in, &st) == 0 ? int(st.st_mode & 0777) : 0666;
    const int out = unix_nt_open(dst, O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (out < 0) {
      e = errno;
    } else {
      e = ws_wso_copy_fd(in, out, nullptr);
      // Closing is checked as well because a delayed write error may show up only there. An
      // earlier error takes precedence.
      if (close(out) != 0 && e == 0) e = errno;
    }
    close(in);
  }
  if (e == 0) return 0;
  const tbs_status_t st = tbs_errno2status(e);
  ws_wso_common_error(view::CMSG_COPY, src, dst, tbs_strerror(st));
  return st;
}

}  // extern "C"

// Takes over the descriptor out and closes it on every path, even when src cannot be opened, so
// the caller must not close or use it afterwards. dst serves only for the message. *crc is set
// only if the whole source was copied.
tbs_status_t ws::copy_file_into(int out, const char *dst, const char *src, uint32_t *crc) {
  int e = 0;
  const int in = unix_nt_open(src, O_RDONLY);
  if (in < 0) {
    e = errno;
  } else {
    e = ws_wso_copy_fd(in, out, crc);
    close(in);
  }
  if (close(out) != 0 && e == 0) e = errno;
  if (e == 0) return 0;
  const tbs_status_t st = tbs_errno2status(e);
  ws_wso_common_error(view::CMSG_COPY, src, dst, tbs_strerror(st));
  return st;
}

extern "C" {

// Carries out a remove action on one object. Removal is tried first if asked for; whatever cannot
// be removed is renamed aside, which is also the whole work of WS_REMOVE_RENAME. An object that is
// not there counts as success.
tbs_status_t ws_remove_wso(const char *root, const char *rel, int action, size_t saved_size,
                           char *saved_out) {
  // Cleared before anything else, so a caller that passed a buffer can test its first character
  // after every outcome, early returns included.
  if (saved_out != nullptr && saved_size > 0) saved_out[0] = '\0';
  if (action == WS_REMOVE_NONE || action == WS_REMOVE_ALREADY_REMOVED) return 0;
  // The empty pathname passes unsafe_part but would name the workspace root, so it is refused
  // separately here.
  if (unsafe_part(rel, false) || rel == nullptr || rel[0] == '\0') return refused(__LINE__);
  char path[kPathSize];
  const tbs_status_t joined = ws_init_fhandle(root, path, rel);
  if (joined != 0) return joined;
  struct stat st{};
  if (fileutl_stat(path, 1, &st) != 0) return 0;  // nothing there (a dangling link is there)
  if (action != WS_REMOVE_RENAME && action != WS_REMOVE_REMOVE) {
    tbs_log_int_error(kFacility, view::table(), view::MSG_WS_BAD_REMOVE_ACTION, __FILE__,
                      __LINE__, nullptr);
    return TBS_ST_ERROR;
  }
  tbs_status_t removal = 0;
  if (action == WS_REMOVE_REMOVE) {
    const int e = remove_tree(path);
    if (e == 0) return 0;
    // An object in use is still renamed aside below, but removal keeps TBS_ST_EBUSY, so the call
    // returns that status even when the rename succeeds.
    if (e == EBUSY || e == EINVAL) {
      ws_wso_view_error(view::MSG_WS_IN_USE, path);
      removal = TBS_ST_EBUSY;
    } else if (e != EEXIST && e != ENOTEMPTY) {
      ws_wso_common_error(view::CMSG_REMOVE, path, std::strerror(e));
      removal = tbs_errno2status(e);
    }
  }
  char aside[kPathSize];
  if (fileutl_rename_unique(path, ".unloaded", sizeof aside, aside) != 0) {
    const int e = errno;
    ws_wso_view_error(view::MSG_WS_NO_RENAME_ASIDE, path, std::strerror(e));
    // The extra hint follows only when the removal had already failed for lack of access and the
    // rename has now failed too.
    if (removal == TBS_ST_EACCES)
      imsg_print_shared(IMSG_KIND_ERROR_PLAIN, kFacility, view::table(), view::MSG_WS_MAY_BE_OPEN,
                        path);
    // The removal's status wins over the rename's, as it is the first cause.
    return removal != 0 ? removal : tbs_errno2status(e);
  }
  // A name that does not fit in the caller's buffer is left out rather than cut short; saved_out
  // then stays empty.
  if (saved_out != nullptr && std::strlen(aside) < saved_size) std::strcpy(saved_out, aside);
  return removal;
}

// Makes the directory pname for an overwrite or rename action and does nothing for other actions.
// The checksum is 0, as for every directory. If something of another type is in the way, it is
// removed or renamed according to the action, and mkdir is tried a second time.
tbs_status_t ws_add_wso_dir(const view_ws_wso_upd_info_t *upd, uint32_t *cksum_out,
                            const char *pname, int existing_type) {
  *cksum_out = 0;
  if (upd->action != VIEW_WS_WSO_UPD_ACTION_OVERWRITE &&
      upd->action != VIEW_WS_WSO_UPD_ACTION_RENAME)
    return 0;
  auto mkdir_failed = [pname](int e) {
    ws_wso_common_error(view::CMSG_CREATE_DIR, pname, std::strerror(e));
    return tbs_errno2status(e);
  };
  if (unix_nt_mkdir(pname) == 0) return 0;
  int e = errno;
  if (e != EEXIST) return mkdir_failed(e);
  // An existing_type of 0 accepts whatever is there. Otherwise the object is kept only when its
  // type equals the wanted one.
  if (existing_type == 0 || existing_type == int(upd->fstat.type)) return 0;
  if (imsg_trace_wanted(kFacility, 2))
    imsg_print_shared(IMSG_KIND_TRACE, kFacility, view::table(), view::MSG_WS_DIR_TYPE_CHANGED);
  if (upd->action == VIEW_WS_WSO_UPD_ACTION_OVERWRITE) {
    e = remove_tree(pname);
    if (e != 0) {
      ws_wso_common_error(view::CMSG_REMOVE, pname, std::strerror(e));
      return tbs_errno2status(e);
    }
  } else {
    if (upd->name[0] == '\0') {
      tbs_log_int_error(kFacility, view::table(), view::MSG_WS_NO_RENAMED_LEAF, __FILE__,
                        __LINE__, nullptr);
      return TBS_ST_ERROR;
    }
    // The new leaf comes with the update, so it is checked like any leaf before it is joined to
    // the parent directory.
    if (unsafe_part(upd->name, true)) return refused(__LINE__);
    char dir[kPathSize], renamed[kPathSize];
    const std::string whole(pname);
    // The renamed object stays in the same directory: for pname "ws\a\b" the parent is "ws\a", and
    // upd->name is joined to that.
    const size_t sep = whole.find_last_of("\\/");
    const std::string parent = sep == whole.npos ? std::string() : whole.substr(0, sep);
    if (ws_concat_pname_sz(dir, sizeof dir, parent.c_str(), "") != 0 ||
        ws_concat_pname_sz(renamed, sizeof renamed, dir, upd->name) != 0) {
      ws::buffer_too_small(kFacility, __FILE__, __LINE__);
      return TBS_ST_ENAMETOOLONG;
    }
    struct stat st{};
    // Looks for an object already holding the new name, a link included, and gives up with
    // TBS_ST_EEXIST rather than renaming over it.
    if (fileutl_stat(renamed, 1, &st) == 0) {
      ws_wso_common_error(view::CMSG_RENAME, pname, renamed, tbs_strerror(TBS_ST_EEXIST));
      return TBS_ST_EEXIST;
    }
    if (unix_nt_rename(pname, renamed) != 0) {
      e = errno;
      ws_wso_common_error(view::CMSG_RENAME, pname, renamed, std::strerror(e));
      return tbs_errno2status(e);
    }
  }
  if (unix_nt_mkdir(pname) != 0) return mkdir_failed(errno);
  return 0;
}

// Asks the view server first and sums the local file only when the server sets check. Both outputs
// are cleared at the start and stay 0 on every error. An object of a type the workspace holds no
// copy of is unmodified without any call to the server.
tbs_status_t ws_is_modified_wso_ext(int *modified, uint32_t *reasons, ws_handle_t *w,
                                    const char *rel, const tbs_fstat_db_t *recorded,
                                    const view_vstat_t *obj) {
  *modified = 0;
  *reasons = 0;
  if (obj != nullptr && !held_in_workspace(obj->mtype)) return 0;
  tbs_status_t st = 0;
  if (ws_ensure_view_handle(w, &st) != 0) return st;
  view_ws_wso_info_t local{};
  // Without a recorded status the server is sent zeros, since local was value-initialized.
  if (recorded != nullptr) local.fstat = *recorded;
  int check = 0, changed = 0;
  uint32_t recorded_cksum = 0, byte = 0;
  st = view_ws_is_modified_wso_ext(w->view, rel, &local, &check, &changed, &recorded_cksum,
                                   &byte);
  if (st != 0) return st;
  uint32_t why = reasons_of(byte);
  if (check) {
    uint32_t sum = 0;
    st = ws_compute_wso_cksum(w, rel, &sum);
    if (st != 0) return st;
    // A sum of 0 means a directory or a link. With no contents to compare, the modification time
    // bit alone decides.
    if (sum == 0) {
      changed = (byte & WS_MOD_MTIME) != 0;
    } else if (sum == recorded_cksum) {
      changed = 0;
      if (byte & WS_MOD_MTIME) {
        if (imsg_trace_wanted(kFacility, 2))
          imsg_print_shared(IMSG_KIND_TRACE, kFacility, view::table(),
                            view::MSG_WS_HEALING_MTIME);
        view_fhandle_t dir_fh{};
        char dir[kPathSize], leaf[kPathSize];
        st = ws_pname_to_dir_item(rel, w, &dir_fh, sizeof dir, dir, sizeof leaf, leaf);
        if (st == 0)
          st = view_ws_upd_wso_attrs(w->view, dir, leaf, VIEW_WS_WSO_ATTR_MTIME, 0,
                                     recorded != nullptr ? recorded->mtime.tv_sec : 0);
        // A failed update of the attributes fails the whole query, although the contents were
        // found equal.
        if (st != 0) return st;
      }
    } else {
      changed = 1;
      why |= WS_MOD_CKSUM;
    }
  }
  if (changed && imsg_trace_wanted(kFacility, 2))
    imsg_print_shared(IMSG_KIND_TRACE, kFacility, view::table(), view::MSG_WS_IS_MODIFIED, rel,
                      why, ws_modified_reasons_to_str(why));
  int web = 0;
  // In a web view a change that is not a checkout is not kept: the local copy is unlinked, with
  // the result ignored, and the object is reported as unmodified with no reasons.
  if (changed && !(why & WS_MOD_CHECKEDOUT) && ws_get_is_web_view(w, &web) == 0 && web) {
    if (imsg_trace_wanted(kFacility, 1))
      imsg_print_shared(IMSG_KIND_TRACE, kFacility, view::table(),
                        view::MSG_WS_WEB_NOT_MODIFIED);
    char path[kPathSize];
    if (!unsafe_part(rel, false) && ws_concat_pname_sz(path, sizeof path, w->root_pname, rel) == 0)
      (void)unix_nt_unlink(path);
    return 0;
  }
  *modified = changed ? 1 : 0;
  *reasons = why;
  // The reasons are handed out even when *modified is 0, for example the time bit after equal
  // sums, so callers must decide by *modified and not by the reasons.
  return 0;
}

tbs_status_t ws_is_modified_wso(ws_handle_t *w, int, const char *rel,
                                const tbs_fstat_db_t *recorded, const view_vstat_t *obj,
                                int *modified) {
  uint32_t reasons = 0;
  return ws_is_modified_wso_ext(modified, &reasons, w, rel, recorded, obj);
}

// Like ws_is_modified_wso, except that in a workspace using symbolic links a given link_obj makes
// the query run on the pathname found for link_dir_obj instead of rel.
tbs_status_t ws_is_modified_wso_slink(ws_handle_t *w, int, const char *rel,
                                      const tbs_fstat_db_t *recorded, const view_vstat_t *obj,
                                      const view_fhandle_t *link_obj,
                                      const view_fhandle_t *link_dir_obj, int *modified) {
  char gpath[kPathSize];
  int slinks = 0;
  if (link_obj != nullptr && ws_get_uses_slinks(w, &slinks) == 0 && slinks) {
    const tbs_status_t st = ws_gpath(w, link_dir_obj, gpath, 0, sizeof gpath);
    if (st != 0) return st;
    // Drops the first character, so "\a\b" becomes "a\b"; an empty result stays empty. rel then
    // points into the local buffer, which lives until the query has returned.
    rel = gpath[0] != '\0' ? gpath + 1 : gpath;
  }
  uint32_t reasons = 0;
  return ws_is_modified_wso_ext(modified, &reasons, w, rel, recorded, obj);
}

// Fetches the unvisited objects from the view server in batches, copies them into the handle's
// area, sorts them and returns an array of pointers. Records, strings and array all belong to
// w->area, so the caller must not free them one by one.
tbs_status_t ws_get_unvisited_wsos(ws_handle_t *w, int use_scopes, char **scopes, int n_scopes,
                                   ws_unvisited_wso_t ***items_out, int *count_out) {
  tbs_status_t st = 0;
  if (ws_ensure_view_handle(w, &st) != 0) return st;
  // The area is created on first use and then kept in the handle for later calls.
  if (w->area == nullptr && (w->area = stg_create_area(0)) == nullptr) return TBS_ST_ENOMEM;
  std::vector<ws_unvisited_wso_t *> list;
  list.reserve(128);
  uint32_t position = 0;
  do {
    view_ws_unvisited_wso_t **batch = nullptr;
    int n = 0;
    // position starts at 0 and is moved on by the server; a 0 coming back marks the last batch,
    // which is why the loop tests at its end. With use_scopes 0 no scopes are passed and the query
    // covers everything.
    st = view_ws_get_unvisited_wsos(w->view, &position, use_scopes ? scopes : nullptr,
                                    use_scopes ? n_scopes : 0, 64, &batch, &n);
    if (st != 0) return st;
    for (int i = 0; i < n && st == 0; ++i) {
      auto *rec = static_cast<ws_unvisited_wso_t *>(stg_alloc(w->area, sizeof(ws_unvisited_wso_t)));
      if (rec == nullptr) {
        st = TBS_ST_ENOMEM;
        break;
      }
      std::memset(rec, 0, sizeof *rec);
      // The strings are duplicated because the batch that holds them is freed at the end of each
      // round.
      rec->dir_pname = stg_area_strdup(w->area, batch[i]->dir_pathname != nullptr
                                                    ? batch[i]->dir_pathname : "");
      rec->leaf = stg_area_strdup(w->area, batch[i]->name != nullptr ? batch[i]->name : "");
      rec->replica_uuid = batch[i]->id1;
      static_assert(sizeof rec->obj_oid == sizeof batch[i]->id2);
      // The two identifiers have different types, so the bytes are copied; the assertion above
      // stops the build if their sizes ever differ.
      std::memcpy(&rec->obj_oid, &batch[i]->id2, sizeof rec->obj_oid);
      rec->third_uuid = batch[i]->id3;
      // No owner is copied from the batch, so both identifiers are set to the nobody value instead
      // of keeping the zeros of the memset.
      rec->fstat.usid = CREDUTL_SID_NOBODY;
      rec->fstat.gsid = CREDUTL_SID_NOBODY;
      if (rec->dir_pname == nullptr || rec->leaf == nullptr) st = TBS_ST_ENOMEM;
      else list.push_back(rec);
    }
    // An error inside the loop only sets st, so the batch is released here before the function
    // returns.
    view_ws_free_unvisited_wsos(w->view, batch, n);
    if (st != 0) return st;
  } while (position != 0);
  std::qsort(list.data(), list.size(), sizeof list[0], ws_sort_cmp_unvisited);
  if (imsg_trace_wanted(kFacility, 4)) {
    imsg_print_shared(IMSG_KIND_TRACE, kFacility, view::table(), view::MSG_WS_UNVISITED_COUNT,
                      int(list.size()));
    for (const ws_unvisited_wso_t *r : list)
      imsg_print_shared(IMSG_KIND_TRACE, kFacility, view::table(), view::MSG_WS_UNVISITED_ITEM,
                        r->dir_pname, r->leaf);
  }
  // One extra slot holds a closing null pointer, so an empty list still gives a valid array.
  // *count_out does not include that slot.
  auto **items = static_cast<ws_unvisited_wso_t **>(
      stg_alloc(w->area, (list.size() + 1) * sizeof(ws_unvisited_wso_t *)));
  if (items == nullptr) return TBS_ST_ENOMEM;
  for (size_t i = 0; i < list.size(); ++i) items[i] = list[i];
  items[list.size()] = nullptr;
  *items_out = items;
  *count_out = int(list.size());
  return 0;
}

// Removes one object from disk as its remove action says and then tells the view server that it is
// unloaded. Its status is that of the server step; problems on disk have already been reported by
// ws_remove_wso.
tbs_status_t ws_unload_one_object(ws_unvisited_wso_t *rec, ws_handle_t *w, const char *rel) {
  // With WS_PREF_WSFILE_EVAL_ONLY set the disk is left alone, while the server is told all the
  // same.
  if (!(ws_get_load_preferences(w) & WS_PREF_WSFILE_EVAL_ONLY)) {
    char saved[kPathSize];
    // The saved name is recorded only after a successful removal that renamed something aside.
    // Reading saved[0] is valid because ws_remove_wso clears the buffer first. The record keeps a
    // copy in the handle's area, which the observer in the hooks prints later.
    if (ws_remove_wso(w->root_pname, rel, rec->remove_action, sizeof saved, saved) == 0 &&
        saved[0] != '\0' && (w->area != nullptr || (w->area = stg_create_area(0)) != nullptr))
      rec->saved_pname = stg_area_strdup(w->area, saved);
  }
  tbs_status_t st = 0;
  if (ws_ensure_view_handle(w, &st) != 0) return st;
  st = view_ws_unload_one_object(w->view, rel);
  // This must come after the removal above. ws_remove_wso does nothing for
  // WS_REMOVE_ALREADY_REMOVED, and changing the action earlier would make it delete whatever now
  // stands at that pathname.
  if (rec->remove_action == WS_REMOVE_ALREADY_REMOVED) rec->remove_action = WS_REMOVE_REMOVE;
  return st;
}

}  // extern "C"
