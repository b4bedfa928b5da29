// The workspace handle and the workspace root: view.dat, the root search with its cache, the
// making and removal of roots, the load preferences and the per-handle view properties.
#include "view/ws/ws.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/host_sec.h"
#include "ks/date.h"
#include "ks/fileutl.h"
#include "ks/fileutl_name.h"
#include "ks/fileutl_walk.h"
#include "ks/ks_product.h"
#include "ks/pfm.h"
#include "nt/ntregy.h"
#include "nt/ntsec.h"
#include "nt/ntsysq.h"
#include "nt/unixemu.h"
#include "view/clnt/view_bld.h"
#include "view/clnt/view_clnt_obj.h"
#include "view/clnt/view_xdr_obj.h"
#include "view/ws/view_ws_prop.h"
#include "view/ws/ws_rgy.h"
#include "ws_priv.h"

namespace {

using ws::kFacility;
using ws::kPathSize;

// The name doubles as the file-name part that info_path appends. Its sizeof counts the closing
// NUL, which the length test there relies on.
constexpr char kInfoName[] = "view.dat";
constexpr uint32_t kDefaultLifetime = 3;
// In seconds, like the default above; work_out_lifetime cuts larger values down to this hour.
constexpr uint32_t kMaxLifetime = 3600;
// The two codes below are results that ws_create and ws_destroy accept in silence: an entry
// already there when registering, none there when unregistering.
constexpr int kWinErrorAlreadyExists = 80;
constexpr int kWinErrorNotFound = 2;
constexpr int kPropUsesSlinks = 5;
constexpr int kPropHijackedMode = 9;

// Tested by ws_get_handle alone. The root search itself still answers while workspaces are
// switched off.
int g_enabled = 1;

// The root cache: the directory key of the last full search, the root it found, the time of
// the root's view.dat and when that was last confirmed.
struct RootCache {
  // Tells a cache that was never filled from one whose key is the empty string.
  bool has_key = false;
  // Either the pathname searched for, when it was the root itself, or its immediate parent
  // directory.
  char key[kPathSize] = "";
  // Kept as the search spelt it, before any trailing separator is dropped; both ways out of
  // ws_find_ws_root trim only the caller's copy.
  char root[kPathSize] = "";
  int64_t mtime = 0;
  // In microseconds from now_us, while g_lifetime is in seconds, so a comparison has to scale one
  // of them.
  int64_t confirmed_us = 0;
};
RootCache g_cache;
int64_t g_lifetime = -1;  // seconds; -1 while not worked out

// The identifiers last read from a view.dat and the root they came from.
struct LastInfo {
  // Set after the first successful read_info in ws_get_handle. A failed read leaves the previous
  // identifiers in place, still tied to their own root.
  bool valid = false;
  char root[kPathSize] = "";
  tbs_uuid_t view_uuid{};
  tbs_oid_t ws_oid{};
};
LastInfo g_last;

bool g_squelch_read = false;
int g_squelch = 0;
// Keeps the web-view warning to one per process, however many handles are made.
bool g_web_warned = false;
bool g_cwd_checked = false;

// The known workspaces of the process, first root per view.
struct Known {
  // One row per view uuid: ws_save_view skips a uuid it already holds, so a second root of the
  // same view is not recorded.
  tbs_uuid_t view_uuid;
  tbs_oid_t ws_oid;
  std::string root;
};
// Made on first use by ws_save_view; readers must allow for null until then.
std::vector<Known> *g_known = nullptr;

// Wall-clock time in microseconds: 5 s and 250000 us give 5250000. The clock can be set back,
// which the cache test in ws_find_ws_root allows for.
int64_t now_us() {
  date_timeval_t tv{};
  date_get_timeval(&tv);
  return int64_t(tv.tv_sec) * 1000000 + tv.tv_usec;
}

template <typename... A>
void view_error(int index, A... args) {
  imsg_print_shared(IMSG_KIND_ERROR, kFacility, view::table(), index, args...);
}
template <typename... A>
void view_warning(int index, A... args) {
  imsg_print_shared(IMSG_KIND_WARNING, kFacility, view::table(), index, args...);
}
// Takes its text from the common message table, so a CMSG_ index belongs here and a MSG_ index in
// the two helpers above.
template <typename... A>
void common_error(int index, A... args) {
  imsg_print_shared(IMSG_KIND_ERROR, kFacility, view::common(), index, args...);
}

// The system's text of a Windows error (its number when there is none).
std::string win_text(int32_t code) {
  char buf[512];
  const uint32_t n = host_format_message(HOST_MSG_SYSTEM, uint32_t(code), buf, sizeof buf);
  // Falling back to the number keeps the warning useful for a code the system has no text for.
  if (n == 0) return std::to_string(code);
  std::string t(buf, n);
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
  return t;
}

void op_failed(const char *operation, tbs_status_t st) {
  common_error(view::CMSG_OPERATION_FAILED, operation, tbs_strerror(st));
}

// Decimal text only. Null, empty, trailing characters ("5s") or a value out of range leave ok
// false, and the caller keeps the value it had.
uint32_t parse_lifetime_env(const char *text, bool *ok) {
  *ok = false;
  if (text == nullptr || *text == '\0') return 0;
  char *end = nullptr;
  // strtoull reports a range error only through errno and does not clear it on success, so an old
  // value would look like a failure.
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || text[0] == '-') {
    // A negative decimal reads as its 32-bit pattern, as the registry's would.
    if (text[0] == '-' && end != text && *end == '\0') {
      // "-1" becomes 0xFFFFFFFF here; work_out_lifetime reads that back as -1 and settles on the
      // default.
      const long long s = std::strtoll(text, &end, 10);
      *ok = true;
      return uint32_t(int32_t(s));
    }
    return 0;
  }
  *ok = true;
  return uint32_t(v);
}

// The default gives way to the registry value, and that to the environment. The result is then
// bounded: a negative value gives 3, 4000 gives 3600, and 0 stays 0, which turns the cache off.
int64_t work_out_lifetime() {
  uint32_t value = kDefaultLifetime;
  uint32_t reg = 0;
  if (ntregy_get_param(NTREGY_PARAM_WS_ROOT_CACHE_LIFETIME, sizeof reg, &reg, nullptr) == 0)
    value = reg;
  bool ok = false;
  const uint32_t env = parse_lifetime_env(std::getenv("QUILLON_WS_ROOT_CACHE_LIFETIME"), &ok);
  if (ok) value = env;
  const int32_t as_signed = int32_t(value);
  if (as_signed < 0) return kDefaultLifetime;
  if (uint32_t(as_signed) > kMaxLifetime) return kMaxLifetime;
  return as_signed;
}

// The first character is left out, so "\src" counts as having no separator and the search does not
// climb from it to "\". An empty string gives false.
bool has_sep_after_first(const char *p) {
  for (const char *c = p + (*p != '\0' ? 1 : 0); *c != '\0'; ++c)
    if (ws::is_sep(*c)) return true;
  return false;
}

// dir joined with "view.dat"; false when it does not fit.
bool info_path(const char *dir, char *out) {
  const size_t n = std::strlen(dir);
  const bool sep = n > 0 && ws::is_sep(dir[n - 1]);
  // sizeof kInfoName includes the NUL. "C:\work" needs 7 + 1 + 9 = 17 bytes, while "C:\" brings
  // its own separator and needs 3 + 9 = 12.
  if (n + (sep ? 0 : 1) + sizeof kInfoName > kPathSize) return false;
  std::memcpy(out, dir, n);
  size_t at = n;
  if (!sep) out[at++] = '\\';
  std::memcpy(out + at, kInfoName, sizeof kInfoName);
  return true;
}

// Seconds only. A missing file also gives 0, so callers must look at exists before they rely on
// the time.
int64_t mtime_of(const char *path, bool *exists) {
  struct stat st{};
  if (unix_nt_stati64(path, &st) != 0) {
    *exists = false;
    return 0;
  }
  *exists = true;
  return int64_t(st.st_mtime);
}

// The owner of a view.dat found in the search must be the caller or the administrators: a file
// someone planted in a shared directory (a temporary directory, a drive root) must not make it
// the workspace of someone else's view.
bool owner_trusted(const char *path) {
  const std::u16string wide = host_utf16(path);
  alignas(8) unsigned char buf[512];
  uint32_t needed = 0;
  // A descriptor that cannot be read into the fixed buffer counts as a foreign owner, so the
  // search passes over that directory and goes on upwards.
  if (!host_get_file_security(wide.c_str(), HOST_OWNER_SECURITY_INFORMATION, buf, sizeof buf,
                              &needed))
    return false;
  const nt_sid_t *owner = nullptr, *group = nullptr;
  const nt_acl_t *dacl = nullptr;
  bool dacl_present = false;
  uint16_t control = 0;
  if (!host_relative_sd_parts(buf, needed, &owner, &group, &dacl_present, &dacl, &control) ||
      owner == nullptr)
    return false;
  nt_sid_t *me = nullptr;
  if (nt_get_user_sid(&me) && me != nullptr && host_sid_equal(owner, me)) return true;
  // Kept for the whole process once converted. If the conversion fails the pointer stays null, so
  // the next call tries again and this one answers false.
  static nt_sid_t *admins = nullptr;
  if (admins == nullptr) (void)nt_str_to_sid("S-1-5-32-544", &admins);
  return admins != nullptr && host_sid_equal(owner, admins);
}

// Whether dir holds a view.dat that counts; path gets its pathname.
bool holds_info(const char *dir, char *path) {
  // The pathname is left in path on success; ws_find_ws_root uses it after its loop to take the
  // file's time.
  if (!info_path(dir, path)) return false;
  return unix_nt_access(path, 0) == 0 && owner_trusted(path);
}

// Drops one trailing separator; a drive root ("C:\") keeps its own.
void drop_trailing_sep(char *p) {
  const size_t n = std::strlen(p);
  // "C:" without the separator would mean the current directory of that drive, not its root. The n
  // > 1 test below likewise keeps a lone "\".
  if (n == 3 && p[1] == ':') return;
  if (n > 1 && ws::is_sep(p[n - 1])) p[n - 1] = '\0';
}

// Copies whole or not at all: a text of size characters or more is refused, as its NUL would not
// fit, and out stays as it was.
bool copy_out(const char *text, char *out, size_t size) {
  const size_t n = std::strlen(text);
  if (out == nullptr || n >= size) return false;
  std::memcpy(out, text, n + 1);
  return true;
}

// Reads root's view.dat into the identifiers.
tbs_status_t read_info(const char *root, tbs_uuid_t *view_uuid, tbs_oid_t *ws_oid) {
  char path[kPathSize];
  if (!info_path(root, path)) {
    ws::buffer_too_small(kFacility, __FILE__, __LINE__);
    return TBS_ST_ENAMETOOLONG;
  }
  FILE *f = unix_nt_fopen(path, "r");
  if (f == nullptr) {
    const int e = errno;
    common_error(view::CMSG_OPEN_FILE, path, std::strerror(e));
    return tbs_errno2status(e);
  }
  // Just the first line is read; ws_create writes both identifiers on one line.
  char line[kPathSize] = "";
  const bool got = std::fgets(line, sizeof line, f) != nullptr;
  const bool failed = std::ferror(f) != 0;
  // errno is saved before the close, which could change it, because the message and the returned
  // status are both made from it.
  const int e = errno;
  (void)unix_nt_fclose(f);
  if (failed) {
    common_error(view::CMSG_READ_FILE, path, std::strerror(e));
    return tbs_errno2status(e);
  }
  // No line and no read error means an empty file, reported apart from a line that does not parse.
  if (!got) {
    view_error(view::MSG_WS_DAT_EOF, path);
    return TBS_ST_ERROR;
  }
  char oid_text[kPathSize] = "", uuid_text[kPathSize] = "";
  // The order and labels must match the fprintf in ws_create. The widths need buffers of at least
  // 1024 bytes, so kPathSize cannot go below that without changing them.
  if (std::sscanf(line, "ws_oid:%1023s view_uuid:%1023s", oid_text, uuid_text) != 2) {
    view_error(view::MSG_WS_DAT_CORRUPT, path);
    return TBS_ST_ERROR;
  }
  tbs_status_t st = tbs_dstr_to_oid(oid_text, ws_oid);
  // Reached only when the first identifier converted. After a failure the two outputs may be half
  // filled, so callers use them only on status 0.
  if (st == 0) st = tbs_dstr_to_uuid(uuid_text, view_uuid);
  return st;
}

// The variable is read once per process, and later changes to it go unseen. Only the exact text
// TRUE squelches; "true" or "1" does not.
void read_squelch_once() {
  if (g_squelch_read) return;
  g_squelch_read = true;
  const char *v = std::getenv("QLASE_WS_SQUELCH_OBSERVER");
  g_squelch = v != nullptr && std::strcmp(v, "TRUE") == 0 ? 1 : 0;
}

// The web-view question of the check: never opens a connection.
int web_view_for_check(ws_handle_t *w, tbs_status_t *st) {
  *st = 0;
  // Going on without a connection or a stored answer would make cached_prop open one, and
  // ws_ensure_view_handle would then run this same check. The answer is "not a web view" instead.
  if (w->view == nullptr && !w->web_view_known) return 0;
  int flag = 0;
  *st = ws_get_is_web_view(w, &flag);
  return flag;
}

// Releases what the record owns: the visited table, the connection and the area. The load observer
// is not freed, so it stays the caller's. A build session must be ended before this, while the
// connection still exists.
void record_free(ws_handle_t *w) {
  if (w->visited != nullptr) hash_delete_ht(&w->visited);
  if (w->view != nullptr) ws_free_view_handle(w->view);
  w->view = nullptr;
  if (w->area != nullptr) stg_delete_area(&w->area);
  delete w;
}

}  // namespace

namespace ws {

// Marks where the upward search ends: "\", "C:", "C:\", "\\host", "\\host\share" and
// "\\host\share\". An empty string is not a root, so callers test for it themselves.
bool is_root_pname(const char *p) {
  const size_t n = std::strlen(p);
  if (n == 1 && is_sep(p[0])) return true;
  if ((n == 2 || (n == 3 && is_sep(p[2]))) && p[1] == ':') return true;
  if (n > 2 && is_sep(p[0]) && is_sep(p[1])) {
    // \\host\share with at most a trailing separator.
    size_t at = 2;
    while (at < n && !is_sep(p[at])) ++at;
    // Only a host name, with no share after it: there is nothing above it to climb to.
    if (at >= n) return true;
    ++at;
    while (at < n && !is_sep(p[at])) ++at;
    // For "\\h\s\" the scan stops at 5 with n = 6, so only the last separator is left and it is a
    // root. For "\\h\s\d" it stops at 5 with n = 7, and it is not.
    return at >= n - 1;
  }
  return false;
}

}  // namespace ws

extern "C" {

void ws_enable_workspaces(int on) { g_enabled = on; }
int ws_workspaces_enabled(void) { return g_enabled; }

const char *ws_get_info_name(void) { return kInfoName; }

// Makes the pathname absolute, reporting a failure itself. The first call may also change the
// process's current directory, as described below.
tbs_status_t ws_get_abs_pname(const char *pname, char *out, size_t size) {
  ws::trace_called(kFacility, "ws_get_abs_pname");
  if (!g_cwd_checked) {
    // A current directory on a FAT volume may be spelt in another case than it is stored:
    // move to its stored spelling once, so that pathnames made from it compare equal.
    g_cwd_checked = true;
    char cwd[kPathSize] = "", true_cwd[kPathSize] = "";
    int kind = NT_FS_OTHER;
    // Each step must succeed before the next is tried. When one fails the directory is left alone,
    // and since the flag is already set it is not tried again.
    if (fileutl_getcwd(cwd, sizeof cwd) == 0 && nt_get_fs_type(cwd, &kind) == 0 &&
        kind == NT_FS_FAT && fileutl_get_true_pname(cwd, sizeof true_cwd, true_cwd) == 0 &&
        std::strcmp(cwd, true_cwd) != 0) {
      const std::string dot = std::string(true_cwd) + "\\.";
      (void)host_set_current_directory(host_utf16(dot).c_str());
    }
  }
  if (fileutl_abspn(pname, out, size) != 0) {
    // Saved first, since printing the message may change errno before the status is made from it.
    const int e = errno;
    view_error(view::MSG_WS_NO_ABS, pname, std::strerror(e));
    return tbs_errno2status(e);
  }
  if (imsg_trace_wanted(kFacility, 4))
    imsg_print_shared(IMSG_KIND_TRACE, kFacility, view::table(), view::MSG_WS_REL_ABS, pname,
                      out);
  return 0;
}

// Returns 1 with the root in root_out, or 0 when there is none or a buffer is too small. The
// pathname should already be absolute, as ws_get_handle makes it, because keys are compared byte
// by byte.
int ws_find_ws_root(const char *pname, char *root_out, size_t size, int *from_cache) {
  if (from_cache != nullptr) *from_cache = 0;
  // Worked out at the first search and then fixed, so a later change to the registry or the
  // environment has no effect on this process.
  if (g_lifetime < 0) g_lifetime = work_out_lifetime();
  const size_t n = std::strlen(pname);
  if (n >= kPathSize) {
    ws::buffer_too_small(kFacility, __FILE__, __LINE__);
    return 0;
  }
  char path[kPathSize];
  // A lifetime of 0 skips the lookup, though the full search below still stores its result.
  if (g_lifetime != 0 && g_cache.has_key) {
    // A hit needs the pathname or its immediate parent to equal the key. After a search for
    // C:\work\src\a.c that found C:\work, the key is C:\work\src: b.c beside it hits, but
    // C:\work\src\sub\c.c has another parent and is searched in full.
    bool consult = std::strcmp(pname, g_cache.key) == 0;
    if (!consult && !ws::is_root_pname(pname) && has_sep_after_first(pname)) {
      char parent[kPathSize];
      consult = fileutl_strip_leaf(pname, sizeof parent, parent, 0, nullptr) == 0 &&
                std::strcmp(parent, g_cache.key) == 0;
    }
    if (consult) {
      const int64_t now = now_us();
      // If the clock was set back the elapsed time counts as 0 rather than negative, and the entry
      // is taken as fresh.
      const int64_t elapsed = now > g_cache.confirmed_us ? now - g_cache.confirmed_us : 0;
      bool hit = true;
      // Within the lifetime the disk is not touched. With 3 seconds, 3000000 us still counts as
      // fresh; one more leads to a look at view.dat, and an unchanged time starts a new period.
      if (elapsed > g_lifetime * 1000000) {
        bool exists = false;
        // exists is needed besides the time: a missing file gives 0, which would match an entry
        // stored with 0. When the check fails, control falls through to the full search.
        hit = info_path(g_cache.root, path) && mtime_of(path, &exists) == g_cache.mtime &&
              exists;
        if (hit) g_cache.confirmed_us = now;
      }
      if (hit) {
        if (!copy_out(g_cache.root, root_out, size)) {
          ws::buffer_too_small(kFacility, __FILE__, __LINE__);
          return 0;
        }
        drop_trailing_sep(root_out);
        if (from_cache != nullptr) *from_cache = 1;
        return 1;
      }
    }
  }
  // The full search, upwards from the pathname itself.
  char cur[kPathSize], key[kPathSize];
  // cur climbs during the search, while key stays at the pathname or moves up once, to its parent.
  std::memcpy(cur, pname, n + 1);
  std::memcpy(key, pname, n + 1);
  bool cut = false;
  for (;;) {
    // The pathname itself is tried first, so a root finds itself. Leaving by this break also
    // leaves the found view.dat in path.
    if (holds_info(cur, path)) break;
    // A root has been tried by now, so there is nowhere left to go. The cache keeps its old entry,
    // and no message is printed.
    if (cur[0] == '\0' || ws::is_root_pname(cur) || !has_sep_after_first(cur)) return 0;
    char parent[kPathSize];
    // A strip that gives nothing or the same text would keep the loop running forever.
    if (fileutl_strip_leaf(cur, sizeof parent, parent, 0, nullptr) != 0 || parent[0] == '\0' ||
        std::strcmp(parent, cur) == 0)
      return 0;
    std::strcpy(cur, parent);
    // Only the first step up sets the key. From C:\work\a\b\c.c it becomes C:\work\a\b even if the
    // root turns out to be C:\work.
    if (!cut) {
      std::strcpy(key, parent);
      cut = true;
    }
  }
  if (!copy_out(cur, root_out, size)) {
    ws::buffer_too_small(kFacility, __FILE__, __LINE__);
    return 0;
  }
  drop_trailing_sep(root_out);
  bool exists = false;
  const int64_t mtime = mtime_of(path, &exists);
  // The fields describe one search and are replaced together between the two pfm calls. A new
  // cache field should be set in here too.
  pfm_inhibit();
  std::strcpy(g_cache.key, key);
  std::strcpy(g_cache.root, cur);
  g_cache.has_key = true;
  g_cache.mtime = exists ? mtime : 0;
  g_cache.confirmed_us = now_us();
  pfm_enable();
  return 1;
}

// Takes the pathname as given, without making it absolute first, and tells only whether a root was
// found.
int ws_find_ws_root_external(const char *pname) {
  char root[kPathSize];
  int from_cache = 0;
  return ws_find_ws_root(pname, root, sizeof root, &from_cache);
}

// Returns 0 on success and 1 when the result does not fit, leaving out untouched. Null and empty
// parts are the same, and two empty parts give an empty string. The result is built aside first,
// so out may be the buffer of either part.
int ws_concat_pname_sz(char *out, size_t size, const char *first, const char *second) {
  const bool no_first = first == nullptr || *first == '\0';
  const bool no_second = second == nullptr || *second == '\0';
  std::string r;
  if (no_first && no_second) {
    r.clear();
  } else if (no_first) {
    r = second;
  } else if (no_second) {
    r = first;
  } else {
    r = first;
    // r is not empty here, so back() is valid. A first part such as "C:\" gets no second
    // separator.
    if (!ws::is_sep(r.back())) r += '\\';
    r += second;
  }
  if (out == nullptr || r.size() >= size) return 1;
  std::memcpy(out, r.c_str(), r.size() + 1);
  return 0;
}

const char *ws_flags_to_str(uint32_t flags, const strutl_flag_item_t *table, int count) {
  return strutl_flags_to_str(flags, " ", table, count);
}

// Pairs each name with its bit for the preference trace in ws_set_load_preferences; a new
// preference needs a row here to be traced by name. The table is static, so the pointer stays
// valid, and count may be null.
const strutl_flag_item_t *ws_prefs_table(int *count) {
  static const strutl_flag_item_t kTable[] = {
      {"SLINK_NFOLLOW", WS_PREF_SLINK_NFOLLOW},
      {"WALK_DIRONLY", WS_PREF_WALK_DIRONLY},
      {"WALK_NRECURSE", WS_PREF_WALK_NRECURSE},
      {"WSFILE_NVER_UPD", WS_PREF_WSFILE_NVER_UPD},
      {"NO_UPD_COPY_ALIASES", WS_PREF_NO_UPD_COPY_ALIASES},
      {"WSFILE_UPD_MOD", WS_PREF_WSFILE_UPD_MOD},
      {"WSFILE_NRENAME_MOD", WS_PREF_WSFILE_NRENAME_MOD},
      {"WSFILE_NFTP_XPORT", WS_PREF_WSFILE_NFTP_XPORT},
      {"WSFILE_MAX_NOUPD_MOD_CHK", WS_PREF_WSFILE_MAX_NOUPD_MOD_CHK},
      {"WSFILE_MAX_UPD_MOD_CHK", WS_PREF_WSFILE_MAX_UPD_MOD_CHK},
      {"WSFILE_EVAL_ONLY", WS_PREF_WSFILE_EVAL_ONLY},
      {"SESS_FORCE_LOAD", WS_PREF_SESS_FORCE_LOAD},
      {"SET_CSPEC_NO_UPDATE", WS_PREF_SET_CSPEC_NO_UPDATE},
      {"DUMP_INFO", WS_PREF_DUMP_INFO},
      {"AUTO_SCOPE_RULE_GEN", WS_PREF_AUTO_SCOPE_RULE_GEN},
      {"SET_CSPEC_UNCHANGED", WS_PREF_SET_CSPEC_UNCHANGED},
      {"APPEND_LOG", WS_PREF_APPEND_LOG},
      {"AUTOCOMMIT_RULE_ONLY_CHANGES", WS_PREF_AUTOCOMMIT_RULE_ONLY_CHANGES},
      {"WALK_POSTORDER", WS_PREF_WALK_POSTORDER},
      {"WSFILE_ALLOW_NON_LOADED_SCOPES", WS_PREF_WSFILE_ALLOW_NON_LOADED_SCOPES},
      {"CLTXT_PNAME_ONLY", WS_PREF_CLTXT_PNAME_ONLY},
      {"CLTXT_ONLY_IF_CHANGED", WS_PREF_CLTXT_ONLY_IF_CHANGED},
      {"CLTXT_WANTED", WS_PREF_CLTXT_WANTED},
      {"WSFILE_NO_EXPAND_SCOPES", WS_PREF_WSFILE_NO_EXPAND_SCOPES},
      {"AUTOMATIC_RESUME_UPDATE", WS_PREF_AUTOMATIC_RESUME_UPDATE},
      {"AUTOMATIC_FORCE_UPDATE", WS_PREF_AUTOMATIC_FORCE_UPDATE},
      {"AUTOMATIC_UPDATE_AUTO_SCOPE", WS_PREF_AUTOMATIC_UPDATE_AUTO_SCOPE},
      {"AUTOMATIC_SURGICAL_UPDATE", WS_PREF_AUTOMATIC_SURGICAL_UPDATE},
      {"UPDATE_FOR_MKELEM", WS_PREF_UPDATE_FOR_MKELEM},
  };
  if (count != nullptr) *count = int(sizeof kTable / sizeof kTable[0]);
  return kTable;
}

// Reports a failure itself, with the uuid, and leaves the output null. Callers have only the
// status to pass on.
tbs_status_t ws_open_view(view_clnt_handle_t **view_out, const tbs_uuid_t *view_uuid) {
  ws::trace_called(kFacility, "ws_open_view");
  *view_out = nullptr;
  const tbs_status_t st = view_get_handle_by_uuid(view_uuid, "<viewhost>", "<stg_path>", 1,
                                                  view_out);
  if (st != 0) {
    char text[64];
    view_error(view::MSG_WS_NO_CONNECT, tbs_uuid_to_str(view_uuid, text), tbs_strerror(st));
    *view_out = nullptr;
  }
  return st;
}

void ws_free_view_handle(view_clnt_handle_t *view) {
  if (view != nullptr) view_free_handle(view);
}

// Connects on first need and returns 0 when the handle has a connection, 1 on failure with the
// reason in status, which may be null.
int ws_ensure_view_handle(ws_handle_t *w, tbs_status_t *status) {
  if (status != nullptr) *status = 0;
  if (w->view != nullptr) return 0;
  tbs_status_t st = ws_open_view(&w->view, &w->view_uuid);
  // This must follow the store into w->view: the check asks for the web property through
  // cached_prop, which comes back here and has to stop at the test for an existing connection.
  if (st == 0) st = ws_check_web_view_constraint(w);
  if (st != 0) {
    if (status != nullptr) *status = st;
    return 1;
  }
  return 0;
}

// A web view is accepted without remark under the web GUI, refused with an error when ks_force_gui
// answers yes, and otherwise warned about once. A handle with no connection and no stored answer
// passes.
tbs_status_t ws_check_web_view_constraint(ws_handle_t *w) {
  tbs_status_t st = 0;
  const int web = web_view_for_check(w, &st);
  if (st != 0) return st;
  if (!web || ks_web_gui()) return 0;
  if (ks_force_gui()) {
    view_error(view::MSG_WS_WEB_VIEW);
    return TBS_ST_ERROR;
  }
  if (!g_web_warned) {
    g_web_warned = true;
    view_warning(view::MSG_WS_WEB_VIEW);
  }
  return 0;
}

// Takes over view in every outcome: it ends up in the new handle or is freed on failure, so the
// caller must not free it afterwards. view may be null for a handle that connects later.
tbs_status_t ws_get_handle_int(view_clnt_handle_t *view, const tbs_uuid_t *view_uuid,
                               const tbs_oid_t *ws_oid, const char *root, ws_handle_t **out) {
  ws::trace_called(kFacility, "ws_get_handle_int");
  *out = nullptr;
  read_squelch_once();
  ws_handle_t *w = new (std::nothrow) ws_handle_t();
  if (w == nullptr) {
    ws_free_view_handle(view);
    return TBS_ST_ENOMEM;
  }
  if (!copy_out(root, w->root_pname, sizeof w->root_pname)) {
    ws::buffer_too_small(kFacility, __FILE__, __LINE__);
    // The connection is not in the record yet, so it is freed separately here; from the assignment
    // below on, record_free does it.
    ws_free_view_handle(view);
    delete w;
    return TBS_ST_ENAMETOOLONG;
  }
  w->view = view;
  w->view_uuid = *view_uuid;
  w->ws_oid = *ws_oid;
  // A handle made without a connection asks nothing of the server.
  int automatic = 0;
  tbs_status_t st = view != nullptr ? ws_get_is_automatic_view(w, &automatic) : 0;
  w->is_automatic = automatic;
  if (st == 0) st = ws_check_web_view_constraint(w);
  if (st != 0) {
    record_free(w);
    // The particular status is not passed on: a failure of either question reaches the caller as
    // TBS_ST_ERROR.
    return TBS_ST_ERROR;
  }
  (void)ws_save_view(w);
  *out = w;
  return 0;
}

// Goes from a pathname to an open handle: absolute name, root search, identifiers, connection,
// record. With workspaces switched off or no root above the pathname it answers TBS_ST_NOT_OBJECT
// without the warning at the end, so callers can probe.
tbs_status_t ws_get_handle(const char *pname, int no_view, ws_handle_t **out) {
  ws::trace_called(kFacility, "ws_get_handle");
  *out = nullptr;
  if (!g_enabled) return TBS_ST_NOT_OBJECT;
  char abs[kPathSize];
  tbs_status_t st = ws_get_abs_pname(pname, abs, sizeof abs);
  if (st != 0) return st;
  char root[kPathSize];
  int from_cache = 0;
  if (!ws_find_ws_root(abs, root, sizeof root, &from_cache)) return TBS_ST_NOT_OBJECT;
  tbs_uuid_t view_uuid{};
  tbs_oid_t ws_oid{};
  // The stored identifiers serve only when the root came from the cache and is the same one. The
  // cache may have been filled by a search that read no view.dat, so the names are compared; after
  // a full search the file is read again.
  if (from_cache && g_last.valid && std::strcmp(g_last.root, root) == 0) {
    view_uuid = g_last.view_uuid;
    ws_oid = g_last.ws_oid;
  } else {
    st = read_info(root, &view_uuid, &ws_oid);
    if (st == 0) {
      g_last.valid = true;
      std::strcpy(g_last.root, root);
      g_last.view_uuid = view_uuid;
      g_last.ws_oid = ws_oid;
    }
  }
  view_clnt_handle_t *view = nullptr;
  if (st == 0 && !no_view) st = ws_open_view(&view, &view_uuid);
  // From here the connection belongs to ws_get_handle_int, which is why it is not freed below when
  // that fails.
  if (st == 0) st = ws_get_handle_int(view, &view_uuid, &ws_oid, root, out);
  // Adds which root was being opened to the more particular message printed before it.
  if (st != 0) view_warning(view::MSG_WS_NO_OPEN, root);
  return st;
}

// Makes the directory, writes view.dat, opens the result as any caller would and registers it. The
// view stays the caller's, since the new handle gets its own connection. out may be null.
tbs_status_t ws_create(const char *root, view_clnt_handle_t *view, int may_exist, int,
                       ws_handle_t **out) {
  ws::trace_called(kFacility, "ws_create");
  if (out != nullptr) *out = nullptr;
  tbs_uuid_t fresh{};
  tbs_status_t st = tbs_uuid_gen(&fresh);
  if (st != 0) return st;
  tbs_oid_t ws_oid{};
  // The workspace's identifier is derived from a newly generated uuid, so each creation gets a new
  // one.
  tbs_uuid_to_oid(&fresh, &ws_oid);
  bool made = false;
  auto fail = [&](tbs_status_t status) {
    // Only a directory made by this call is removed again. One that was there before, accepted
    // through may_exist, keeps its contents.
    if (made) (void)fileutl_rm(root, FILEUTL_WALK_DESCEND | FILEUTL_WALK_NOFOLLOW |
                                         FILEUTL_WALK_QUIET);
    view_error(view::MSG_WS_NO_CREATE, root);
    return status;
  };
  if (unix_nt_access(root, 0) != 0) {
    if (unix_nt_mkdir(root) != 0) {
      const int e = errno;
      common_error(view::CMSG_CREATE_DIR, root, std::strerror(e));
      return fail(tbs_errno2status(e));
    }
    made = true;
  } else if (!may_exist) {
    common_error(view::CMSG_CREATE_DIR, root, tbs_strerror(TBS_ST_EEXIST));
    return fail(TBS_ST_EEXIST);
  }
  // Without a view only the directory is made: no view.dat, no registration, and *out stays null
  // although the call succeeds.
  if (view == nullptr) return 0;
  char path[kPathSize];
  if (!info_path(root, path)) {
    ws::buffer_too_small(kFacility, __FILE__, __LINE__);
    return fail(TBS_ST_ENAMETOOLONG);
  }
  const tbs_uuid_t view_uuid = view_get_uuid(view);
  char oid_text[40], uuid_text[40];
  FILE *f = unix_nt_fopen(path, "w");
  if (f == nullptr) {
    const int e = errno;
    common_error(view::CMSG_OPEN_FILE, path, std::strerror(e));
    return fail(tbs_errno2status(e));
  }
  // The format is what read_info scans, so the two must change together.
  if (std::fprintf(f, "ws_oid:%s view_uuid:%s", tbs_oid_to_dstr(&ws_oid, oid_text),
                   tbs_uuid_to_dstr(&view_uuid, uuid_text)) < 0) {
    const int e = errno;
    (void)unix_nt_fclose(f);
    common_error(view::CMSG_WRITE_FILE, path, std::strerror(e));
    return fail(tbs_errno2status(e));
  }
  // Buffered text may reach the disk only at the close, so a full disk can show up here rather
  // than at the fprintf.
  if (unix_nt_fclose(f) != 0) {
    const int e = errno;
    common_error(view::CMSG_CLOSE_FILE, path, std::strerror(e));
    return fail(tbs_errno2status(e));
  }
  if (unix_nt_chmod(path, S_IREAD) != 0) {
    const int e = errno;
    common_error(view::CMSG_ACCESS, path, std::strerror(e));
    return fail(tbs_errno2status(e));
  }
  // A file that stays visible still works, so this only warns, while a failure to make it
  // read-only above ends the creation.
  if (!nt_set_file_hidden(path)) view_warning(view::MSG_WS_NO_HIDDEN, path);
  ws_handle_t *w = nullptr;
  // Opening through the ordinary path proves that the root can be found and the file read back
  // before success is reported.
  st = ws_get_handle(root, 0, &w);
  if (st != 0) return fail(st);
  int web = 0;
  st = ws_get_is_web_view(w, &web);
  if (st != 0) {
    ws_free_handle(&w);
    return fail(st);
  }
  // Registration problems do not undo the workspace: the user gets the system's text and a note
  // that it may not be seen. An entry that already exists is no problem at all.
  const int32_t reg = ws_register2(w->root_pname, web);
  if (reg != 0 && reg != kWinErrorAlreadyExists) {
    imsg_print_shared(IMSG_KIND_WARNING, kFacility, view::table(), view::MSG_WS_NO_REGISTER,
                      win_text(reg).c_str());
    imsg_print_shared(IMSG_KIND_WARNING_PLAIN, kFacility, view::table(),
                      view::MSG_WS_MAY_NOT_BE_SEEN);
  }
  if (out != nullptr)
    *out = w;
  else
    ws_free_handle(&w);
  return 0;
}

// Unregisters first, then removes the tree. A missing entry is ignored and any other registry
// failure only warns, so the directory is removed either way.
tbs_status_t ws_destroy(const char *root) {
  ws::trace_called(kFacility, "ws_destroy");
  const int32_t reg = ws_unregister(root);
  if (reg != 0 && reg != kWinErrorNotFound)
    view_warning(view::MSG_WS_NO_UNREGISTER, win_text(reg).c_str());
  // The second test asks whether the directory is really gone, so a removal that reports success
  // but leaves it behind still counts as a failure.
  if (fileutl_rm(root, FILEUTL_WALK_DESCEND | FILEUTL_WALK_NOFOLLOW | FILEUTL_WALK_QUIET) != 0 ||
      unix_nt_access(root, 0) == 0) {
    view_error(view::MSG_WS_NO_REMOVE_DIR);
    return TBS_ST_ERROR;
  }
  return 0;
}

// The copy starts with the source's identifiers, root, preferences and property answers. With
// no_view it has no connection and opens one when first needed.
tbs_status_t ws_copy_handle(ws_handle_t *src, int no_view, ws_handle_t **out) {
  ws::trace_called(kFacility, "ws_copy_handle");
  *out = nullptr;
  ws_handle_t *w = new (std::nothrow) ws_handle_t(*src);
  if (w == nullptr) return TBS_ST_ENOMEM;
  // The record was copied with its pointers, so these are cleared; otherwise freeing the copy
  // would release the connection, area and table that src still uses.
  w->view = nullptr;
  w->area = nullptr;
  w->visited = nullptr;
  w->active_dir_slinks = nullptr;
  w->active_dir_slink_count = 0;
  if (!no_view) {
    // An existing connection is duplicated; a source without one gives the copy a new connection
    // by uuid.
    const tbs_status_t st = src->view != nullptr ? view_dup_handle(src->view, &w->view)
                                                 : ws_open_view(&w->view, &w->view_uuid);
    if (st != 0) {
      w->view = nullptr;
      delete w;
      return st;
    }
  }
  *out = w;
  return 0;
}

// Accepts null and an already freed handle, since the caller's pointer is cleared.
tbs_status_t ws_free_handle(ws_handle_t **wp) {
  if (wp == nullptr || *wp == nullptr) return 0;
  ws_handle_t *w = *wp;
  *wp = nullptr;
  // The session is ended through the view connection, so this has to come before record_free drops
  // it.
  if ((w->bhandle.word1 != 0 || w->bhandle.word2 != 0) && w->view != nullptr)
    (void)view_bld_session_free(w->view, w->bhandle.word1);
  record_free(w);
  return 0;
}

// This pointer and the two below point into the handle and are valid only until it is freed.
const char *ws_get_pname(ws_handle_t *w) { return w->root_pname; }
const tbs_uuid_t *ws_get_view_uuid(ws_handle_t *w) { return &w->view_uuid; }
const tbs_oid_t *ws_get_ws_oid(ws_handle_t *w) { return &w->ws_oid; }
// With take the caller becomes the owner and must free the connection. The handle stays usable and
// opens a new one when it next needs it.
view_clnt_handle_t *ws_get_view_handle(ws_handle_t *w, int take) {
  view_clnt_handle_t *v = w->view;
  if (take) w->view = nullptr;
  return v;
}
uint32_t ws_get_load_preferences(ws_handle_t *w) { return w->prefs; }

// Asks the server once and keeps the answer. On failure mode is not written and nothing is kept,
// so a later call asks again.
tbs_status_t ws_get_text_mode(ws_handle_t *w, tbs_text_mode_t *mode) {
  if (!w->text_mode_known) {
    tbs_status_t st = 0;
    if (ws_ensure_view_handle(w, &st) != 0) return st;
    uint32_t value = 0;
    st = view_get_text_mode(w->view, &value);
    if (st != 0) {
      op_failed("view_get_text_mode", st);
      return st;
    }
    w->text_mode = tbs_text_mode_t(value);
    w->text_mode_known = 1;
  }
  *mode = w->text_mode;
  return 0;
}

namespace {

// Shared by the property getters below: a stored answer returns without needing a connection,
// otherwise one is opened if necessary. known is set only after a successful query, so a failure
// is not remembered. With normalise, a value of 4 is kept as 1; without it, as 4.
tbs_status_t cached_prop(ws_handle_t *w, int property, const char *operation, int *known,
                         int *cached, bool normalise) {
  if (*known) return 0;
  tbs_status_t st = 0;
  if (ws_ensure_view_handle(w, &st) != 0) return st;
  uint32_t value = 0;
  st = view_getprop(w->view, property, &value);
  if (st != 0) {
    op_failed(operation, st);
    return st;
  }
  *cached = normalise ? (value != 0 ? 1 : 0) : int(value);
  *known = 1;
  return 0;
}

}  // namespace

tbs_status_t ws_get_uses_slinks(ws_handle_t *w, int *flag) {
  const tbs_status_t st = cached_prop(w, kPropUsesSlinks, "view_getprop(VIEW_PROP_WS_USES_SLINKS)",
                                      &w->uses_slinks_known, &w->uses_slinks, false);
  if (st == 0) *flag = w->uses_slinks;
  return st;
}

tbs_status_t ws_get_hijacked_mode(ws_handle_t *w, int *mode) {
  const tbs_status_t st =
      cached_prop(w, kPropHijackedMode, "view_getprop(VIEW_PROP_WS_HIJACKED_MODE)",
                  &w->hijacked_mode_known, &w->hijacked_mode, false);
  if (st == 0) *mode = w->hijacked_mode;
  return st;
}

tbs_status_t ws_get_is_web_view(ws_handle_t *w, int *flag) {
  const tbs_status_t st = cached_prop(w, VIEW_PROP_WEB, "view_get_prop(VIEW_PROP_WEBVIEW)",
                                      &w->web_view_known, &w->is_web_view, true);
  if (st == 0) *flag = w->is_web_view;
  return st;
}

// Returns 0 on every path, even when the question could not be answered; flag is then not written,
// so the caller must set a default first, as ws_get_handle_int does.
tbs_status_t ws_get_is_automatic_view(ws_handle_t *w, int *flag) {
  if (!w->automatic_known) {
    tbs_status_t st = 0;
    // Without a connection the question cannot be asked; that is no failure.
    if (ws_ensure_view_handle(w, &st) != 0) return 0;
    int automatic = 0;
    if (view_ws_is_automatic_view(w->view, &automatic) != 0) return 0;
    w->automatic = automatic;
    w->automatic_known = 1;
  }
  *flag = w->automatic;
  return 0;
}

// A flags value of 0 clears every preference, whatever add says. Otherwise the bits are set or
// removed: from 0x5, flags 0x4 without add leaves 0x1.
tbs_status_t ws_set_load_preferences(ws_handle_t *w, uint32_t flags, int add) {
  if (flags == 0)
    w->prefs = 0;
  else if (add)
    w->prefs |= flags;
  else
    w->prefs &= ~flags;
  // Tested after the change, so the call that sets DUMP_INFO already prints the list, even with
  // tracing off.
  if (imsg_should_trace(kFacility, 2) || (w->prefs & WS_PREF_DUMP_INFO) != 0) {
    if (w->prefs == 0) {
      imsg_print_shared(IMSG_KIND_TRACE, kFacility, view::table(), view::MSG_WS_DEFAULT_PREFS);
    } else {
      int count = 0;
      const strutl_flag_item_t *table = ws_prefs_table(&count);
      imsg_print_shared(IMSG_KIND_TRACE, kFacility, view::table(), view::MSG_WS_PREFS,
                        ws_flags_to_str(w->prefs, table, count));
    }
  }
  return 0;
}

// Returns the previous observer so that the caller can put it back. The handle never frees either
// one.
ws_load_observer_t *ws_set_load_observer(ws_handle_t *w, ws_load_observer_t *observer) {
  ws_load_observer_t *old = w->observer;
  w->observer = observer;
  return old;
}

// Null clears the name. One that is too long is refused, and the earlier name stays in force.
tbs_status_t ws_set_load_logfile(ws_handle_t *w, const char *pname) {
  const char *p = pname != nullptr ? pname : "";
  if (!copy_out(p, w->log_pname, sizeof w->log_pname)) {
    ws::buffer_too_small(kFacility, __FILE__, __LINE__);
    return TBS_ST_ENAMETOOLONG;
  }
  return 0;
}

// Returns 0 when the view is listed, whether now or before, and 1 when memory runs out.
// ws_get_handle_int ignores the result, so a handle can exist without being listed.
int ws_save_view(ws_handle_t *w) {
  if (g_known == nullptr) g_known = new (std::nothrow) std::vector<Known>();
  if (g_known == nullptr) return 1;
  for (const Known &k : *g_known)
    if (tbs_uuid_eq(&k.view_uuid, &w->view_uuid)) return 0;
  try {
    g_known->push_back({w->view_uuid, w->ws_oid, w->root_pname});
  } catch (const std::bad_alloc &) {
    return 1;
  }
  return 0;
}

// Answers only from workspaces this process has opened; it looks at neither disk nor registry, so
// TBS_ST_NOT_FOUND does not mean that the view has no workspace. ws_oid may be null.
tbs_status_t ws_get_pname_by_view_uuid(const tbs_uuid_t *view_uuid, size_t size, char *root,
                                       tbs_oid_t *ws_oid) {
  ws::trace_called(kFacility, "ws_get_pname_by_view_uuid");
  if (g_known != nullptr) {
    for (const Known &k : *g_known) {
      if (!tbs_uuid_eq(&k.view_uuid, view_uuid)) continue;
      if (!copy_out(k.root.c_str(), root, size)) {
        ws::buffer_too_small(kFacility, __FILE__, __LINE__);
        return TBS_ST_ENAMETOOLONG;
      }
      if (ws_oid != nullptr) *ws_oid = k.ws_oid;
      return 0;
    }
  }
  return TBS_ST_NOT_FOUND;
}

int ws_observer_squelched(void) {
  read_squelch_once();
  return g_squelch;
}

}  // extern "C"
