// What a view storage directory holds: storage items, verification, view information and the
// remote-information (view-space) files.
#include "view/clnt/view_utl.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <vector>

#include "adm/adm.h"
#include "ks/fileutl.h"
#include "ks/imsg.h"
#include "ks/server_id_nt.h"
#include "ks/stg.h"
#include "ks/sysutl.h"
#include "nt/unixemu.h"
#include "view/clnt/view_stg.h"
#include "view/clnt/view_utl_ai.h"
#include "view_cmsg.h"
#include "view_msgs.h"

namespace {

// Path helpers take a bare pointer and write up to this many bytes, so any buffer handed to them
// must have exactly this size.
constexpr size_t kViewUtlPathSize = 1024;
constexpr size_t kViewUtlTextSize = 256;
constexpr int kAdminDirMode = 0744;
constexpr int kReportMode = 0644;

// Names of the items in the storage directory; 13 is formatted with the separator.
constexpr const char *kItemNames[VIEW_STG_ITEM_COUNT] = {
    nullptr,     ".s",           "db",     "view_db.state",   "db.dumped",
    "config_spec", ".compiled_spec", "identity.sd", "groups.sd", ".pid",
    ".view",     "readme.txt",   "admin",  nullptr,           "config_spec.bak",
    ".compiled_spec.bak", ".new_db", ".access_info", ".hostname"};

// Item 0 is excluded because its table entry is null. The view-space entry is null too but passes
// here, so code that reads the table must handle it separately.
bool known(view_stg_item_t item) { return item > 0 && item < VIEW_STG_ITEM_COUNT; }

// A null or empty host means this machine, and callers then skip the admin service lookup
// altogether.
bool local_host(const char *host) { return host == nullptr || host[0] == '\0'; }

void trace1(int index, const char *a, const char *b) {
  if (imsg_should_trace(view::kSubsystem, 1)) imsg_print(IMSG_KIND_TRACE, view::table(), index, a, b);
}

// The item's pathname into out (kViewUtlPathSize bytes); false for item 0, unknown items and a path
// that does not fit.
bool item_path(char *out, const char *storage_path, view_stg_item_t item) {
  if (!known(item)) return false;
  const int n =
      item == VIEW_STG_ITEM_VIEW_SPACE
          ? std::snprintf(out, kViewUtlPathSize, "%s\\admin%cview_space", storage_path, '\\')
          : std::snprintf(out, kViewUtlPathSize, "%s\\%s", storage_path, kItemNames[item]);
  // snprintf returns the length the whole text needs: 1023 still fits with its terminator, while
  // 1024 means the path was cut and is refused.
  return n >= 0 && size_t(n) < kViewUtlPathSize;
}

char *view_utl_heap_copy(const char *text) { return text != nullptr ? stg_strdup(text) : nullptr; }

// --- View information of a storage on this host ---

void free_info(view_info_t *info) {
  // Also called on a half-filled info. That works because local_info zeroes the struct first and
  // counts a record only as it sets that record's pointers to null or a value.
  if (info == nullptr) return;
  for (uint32_t i = 0; i < info->count; ++i) {
    stg_free(info->access[i].user);
    stg_free(info->access[i].group);
    stg_free(info->access[i].host);
  }
  stg_free(info->access);
  stg_free(info->owner);
  stg_free(info->group);
  stg_free(info);
}

// The names of a user and a group SID as heap texts.
bool names_of(const credutl_sid_t &user, const credutl_sid_t &group, char **user_out,
              char **group_out) {
  // On false one of the two outputs may already hold a copy. local_info passes fields of the info
  // itself, so its free_info call releases whatever was set.
  credutl_sid_credentials_t ids{};
  ids.usid = user;
  ids.gsid = group;
  credutl_string_credentials_t names{};
  credutl_sid_credentials_to_string_credentials(&ids, &names);
  *user_out = view_utl_heap_copy(names.user);
  *group_out = view_utl_heap_copy(names.group);
  credutl_free_string_credentials(&names);
  return *user_out != nullptr && *group_out != nullptr;
}

// A host text of a record as a name: numeric addresses are looked up.
char *host_name(const char *text) {
  // Null is a valid result meaning that no host was recorded; local_info does not treat it as a
  // failure.
  if (text == nullptr || std::strcmp(text, VIEW_ACCESS_INFO_NO_HOST) == 0) return nullptr;
  addrinfo *list = nullptr;
  char name[kViewUtlTextSize];
  // The recorded text is the fallback: it is returned unchanged when it is not a numeric address
  // or when the address has no name.
  const char *found = text;
  if (sysutl_host_addr_numeric(text, &list) == 0 && list != nullptr &&
      sysutl_host_name(list->ai_addr, sizeof name, name, 0, nullptr) == 0)
    found = name;
  // The list is released only after the name lookup, which reads the socket address stored inside
  // it.
  if (list != nullptr) freeaddrinfo(list);
  return stg_strdup(found);
}

// Sets *info_out only on success. Each failure after the allocation frees the partial info, so the
// caller has nothing to release then.
tbs_status_t local_info(const char *path, view_info_t **info_out) {
  struct stat st{};
  if (fileutl_stat(path, 0, &st) != 0) return tbs_errno2status(errno);
  auto *info = static_cast<view_info_t *>(stg_malloc(sizeof(view_info_t)));
  if (info == nullptr) return TBS_ST_ENOMEM;
  std::memset(info, 0, sizeof *info);
  // The storage's owner and group are its established identity.
  credutl_sid_credentials_t ids{};
  if (const int e = server_get_ids(path, &ids)) {
    free_info(info);
    return tbs_errno2status(e);
  }
  if (!names_of(ids.usid, ids.gsid, &info->owner, &info->group)) {
    free_info(info);
    return TBS_ST_ENOMEM;
  }
  view_raw_access_info_vec_t vec{};
  // The loader sets this when the file is in an older format. The value goes unused because this
  // path only reads and leaves the file as it is.
  int rewrite = 0;
  tbs_status_t status = view_load_raw_access_info_vec(path, &vec, &rewrite);
  // A storage without an access file loads as an empty vector with status 0. Skipping the
  // allocation then keeps access null and avoids mistaking a null from a zero-size request for
  // lack of memory.
  if (status == 0 && vec.count > 0) {
    info->access =
        static_cast<view_info_access_t *>(stg_malloc(vec.count * sizeof(view_info_access_t)));
    if (info->access == nullptr) status = TBS_ST_ENOMEM;
  }
  for (uint32_t i = 0; status == 0 && i < vec.count; ++i) {
    const view_raw_access_info_t &r = vec.records[i];
    // The count goes up before the names are copied, so if a copy fails, free_info still reaches
    // this record and releases the part that was filled.
    view_info_access_t &a = info->access[info->count++];
    a = view_info_access_t{r.kind, r.key, 0, nullptr, nullptr, nullptr};
    // Records with this flag carry no usable user, group or time, so only kind and key are passed
    // on; time stays 0 and the texts null.
    if (r.flags & VIEW_ACCESS_INFO_NO_IDENTITY) continue;
    a.time = r.time;
    // A failure here does not leave the loop at once: the host is still filled in, and the loop
    // condition then stops before the next record.
    if (!names_of(r.user, r.group, &a.user, &a.group)) status = TBS_ST_ENOMEM;
    a.host = host_name(r.host);
  }
  // The info holds its own copies of the texts, so the vector can go before the status is checked,
  // which covers success and failure alike.
  view_free_raw_access_info_vec(&vec);
  if (status != 0) {
    free_info(info);
    return status;
  }
  *info_out = info;
  return 0;
}

// --- Remote-information files ---

// The directory of the reports of `type` into dir (kViewUtlPathSize bytes); false after its message
// for an unknown type or a path that does not fit.
bool rinfo_dir(char *dir, const char *storage_path, const tbs_uuid_t *type) {
  // View-space is the one report type with a directory here; any other UUID is refused before a
  // path is built.
  if (!tbs_uuid_eq(type, &VIEW_RINFO_VIEW_SPACE)) {
    char text[64];
    imsg_print(IMSG_KIND_ERROR, view::table(), view::MSG_UNKNOWN_DATA_TYPE,
               tbs_uuid_to_str(type, text));
    return false;
  }
  if (!item_path(dir, storage_path, VIEW_STG_ITEM_VIEW_SPACE)) {
    imsg_print(IMSG_KIND_ERROR, view::table(), view::MSG_NO_ITEM_PATH,
               int(VIEW_STG_ITEM_VIEW_SPACE), view_stg_item_to_str(VIEW_STG_ITEM_VIEW_SPACE));
    return false;
  }
  return true;
}

bool make_dir(const char *storage_path, view_stg_item_t item) {
  char dir[kViewUtlPathSize];
  if (!item_path(dir, storage_path, item)) {
    imsg_print(IMSG_KIND_ERROR, view::table(), view::MSG_NO_ITEM_PATH, int(item),
               view_stg_item_to_str(item));
    return false;
  }
  // An existing directory is accepted as it stands, and its mode is not touched.
  if (fileutl_exists(dir)) return true;
  // EEXIST counts as success because another process may create the directory between the check
  // above and this call.
  if (unix_nt_mkdir(dir) != 0 && errno != EEXIST) {
    imsg_print(IMSG_KIND_ERROR, view::common(), view::CMSG_CREATE_DIR, dir, imsg_strerror(errno));
    return false;
  }
  unix_nt_chmod(dir, kAdminDirMode);
  return true;
}

// The times of the reports in dir (names that are decimal numbers), ascending.
tbs_status_t report_times(const char *dir, std::vector<int64_t> *times) {
  unix_nt_DIR *d = unix_nt_opendir(dir);
  if (d == nullptr) {
    // The directory is first made when a report is written, so its absence means an empty list,
    // not an error.
    if (errno == ENOENT) return 0;
    imsg_print(IMSG_KIND_ERROR, view::common(), view::CMSG_OPEN_DIR, dir, imsg_strerror(errno));
    return TBS_ST_ERROR;
  }
  while (unix_nt_dirent *e = unix_nt_readdir(d)) {
    char *end = nullptr;
    // strtoll reports overflow through errno alone, so a value left from an earlier call would
    // make a good name look bad.
    errno = 0;
    const long long t = std::strtoll(e->d_name, &end, 10);
    // The first-digit test rejects what strtoll would let through, such as leading blanks or a
    // sign. "1700000000" is taken; "-5", ".." and "1700000000.tmp" are skipped, as is a number too
    // large for long long.
    if (e->d_name[0] >= '0' && e->d_name[0] <= '9' && end != nullptr && *end == '\0' &&
        errno == 0)
      times->push_back(int64_t(t));
  }
  unix_nt_closedir(d);
  // view_rinfo_scrub relies on this order to find the newest report of a month. Directory order
  // would not do: by name "1000" sorts before "999".
  std::sort(times->begin(), times->end());
  return 0;
}

// The report of time t in dir into out (kViewUtlPathSize bytes); false when it does not fit.
bool report_path(char *out, const char *dir, int64_t t) {
  const int n = std::snprintf(out, kViewUtlPathSize, "%s\\%lld", dir, static_cast<long long>(t));
  return n >= 0 && size_t(n) < kViewUtlPathSize;
}

// Numbers months consecutively in UTC, so that a plain comparison works across years: December
// 2023 is 2023 * 12 + 11 = 24287 and January 2024 is 24288.
int month_of(int64_t t) {
  const time_t tt = time_t(t);
  struct tm parts{};
  gmtime_r(&tt, &parts);
  return (parts.tm_year + 1900) * 12 + parts.tm_mon;
}

}  // namespace

extern "C" {

const tbs_uuid_t VIEW_RINFO_VIEW_SPACE = {
    0x813C2C0C, 0x4E51, 0x11D2, 0x92, 0x8C, {0x00, 0xC0, 0x4F, 0x8E, 0xCE, 0x30}};

// --- Storage items ---

const char *view_stg_item_to_str(view_stg_item_t item) {
  // The text is static, so the next call overwrites it; a caller that needs two item names at once
  // must copy the first.
  static char text[kViewUtlTextSize];
  if (known(item) && item != VIEW_STG_ITEM_VIEW_SPACE)
    imsg_snprintf(text, sizeof text, view::table(), view::MSG_STG_ITEM_FIRST + item);
  else if (item == VIEW_STG_ITEM_NONE)
    imsg_snprintf(text, sizeof text, view::table(), view::MSG_STG_ITEM_FIRST);
  else
    imsg_snprintf(text, sizeof text, view::table(), view::MSG_UNKNOWN_ITEM, long(item));
  return text;
}

// The result points to a static buffer that the next call overwrites, and it is null whenever
// item_path refuses the item or the length.
const char *view_get_stg_item_pname(const char *storage_path, view_stg_item_t item) {
  static char path[kViewUtlPathSize];
  return item_path(path, storage_path, item) ? path : nullptr;
}

// Bit i of the mask stands for item i: a "db" entry, at index 2 of the name table, sets 0x4. The
// 32-bit mask limits item numbers to 31.
tbs_status_t view_get_stg_info(const char *storage_path, uint32_t *present) {
  *present = 0;
  unix_nt_DIR *d = unix_nt_opendir(storage_path);
  if (d == nullptr) {
    imsg_print(IMSG_KIND_ERROR, view::common(), view::CMSG_OPEN_DIR, storage_path,
               imsg_strerror(errno));
    return TBS_ST_ERROR;
  }
  while (unix_nt_dirent *e = unix_nt_readdir(d)) {
    // Case is ignored in the comparison, and the null table entries must be skipped before
    // strcasecmp sees them.
    for (view_stg_item_t i = 1; i < VIEW_STG_ITEM_COUNT; ++i)
      if (kItemNames[i] != nullptr && strcasecmp(e->d_name, kItemNames[i]) == 0)
        *present |= 1u << i;
  }
  unix_nt_closedir(d);
  char space[kViewUtlPathSize];
  // The view-space directory lies below admin and so cannot turn up in the listing above; it needs
  // its own probe, made only when admin was found.
  if ((*present & (1u << VIEW_STG_ITEM_ADMIN)) &&
      item_path(space, storage_path, VIEW_STG_ITEM_VIEW_SPACE) && fileutl_exists(space))
    *present |= 1u << VIEW_STG_ITEM_VIEW_SPACE;
  return 0;
}

// --- Verification ---

tbs_status_t view_vrfy_stg_dir(const char *path) {
  if (unix_nt_access(path, 0) != 0) {
    // errno is saved first, since the message calls below may change it.
    const int e = errno;
    if (e == EACCES) {
      imsg_print(IMSG_KIND_ERROR, view::common(), view::CMSG_ACCESS, path, imsg_strerror(EACCES));
      return TBS_ST_EACCES;
    }
    // A missing directory is only traced, because view_vrfy_stg_path turns it into an ordinary
    // answer rather than an error.
    trace1(view::MSG_NO_STG_DIR, path, imsg_strerror(e));
    return TBS_ST_NOT_FOUND;
  }
  char file[kViewUtlPathSize];
  if (!item_path(file, path, VIEW_STG_ITEM_VIEW)) return TBS_ST_NOT_FOUND;
  // Mode 4 asks for read permission, where the 0 above asks only for existence. A directory whose
  // view file is missing does not count as a storage.
  if (unix_nt_access(file, 4) != 0) {
    const int e = errno;
    trace1(view::MSG_NO_VIEW_FILE, file, imsg_strerror(e));
    return e == EACCES ? TBS_ST_EACCES : TBS_ST_NOT_FOUND;
  }
  return 0;
}

// Status 0 means the question was answered, not that the storage is good: the caller must look at
// *state_out. For a local path *uuid_out is set only when a view UUID was read, and a null
// expected_uuid skips the comparison.
tbs_status_t view_vrfy_stg_path(const char *host, const char *path,
                                const tbs_uuid_t *expected_uuid, int32_t *state_out,
                                tbs_uuid_t *uuid_out) {
  int32_t kind = ADM_KIND_LOCAL;
  adm_handle_t *adm = nullptr;
  const char *server = nullptr;
  tbs_status_t st = local_host(host) ? 0 : adm_get_svch_info(host, &kind, &adm, &server);
  if (st == 0 && kind != ADM_KIND_LOCAL)
    st = adm_view_vrfy_stg_path(adm, host, path, expected_uuid, state_out, uuid_out);
  // A failed host lookup also ends here even though kind is still local; otherwise the path would
  // be checked on the wrong machine. A version mismatch is returned without a message, leaving the
  // response to the caller.
  if (st != 0 || kind != ADM_KIND_LOCAL) {
    if (st != 0 && st != TBS_ST_VERSION_MISMATCH) {
      imsg_print(IMSG_KIND_ERROR, view::table(), view::MSG_NO_VERIFY_HOST, path, host,
                 tbs_strerror(st));
      imsg_print(IMSG_KIND_ERROR, view::table(), view::MSG_ADMIN_LOG, host);
    }
    return st;
  }
  st = view_vrfy_stg_dir(path);
  // Denied access leaves open whether this is a storage, so it is passed on as an error instead of
  // becoming a state.
  if (st == TBS_ST_EACCES) return st;
  if (st != 0) {
    *state_out = VIEW_STG_STATE_NOT_STORAGE;
    return 0;
  }
  tbs_uuid_t uuid{};
  st = view_get_uuid_from_pname(path, &uuid);
  if (st != 0) {
    imsg_print(IMSG_KIND_ERROR, view::table(), view::MSG_NO_VERIFY_LOCAL, path, tbs_strerror(st));
    return st;
  }
  *uuid_out = uuid;
  *state_out = expected_uuid != nullptr && !tbs_uuid_eq(expected_uuid, &uuid)
                   ? VIEW_STG_STATE_OTHER_VIEW
                   : VIEW_STG_STATE_OK;
  return 0;
}

// --- View information ---

tbs_status_t view_get_info(const char *host, const char *path,
                           const credutl_sid_credentials_t *credentials, view_info_t **info_out) {
  *info_out = nullptr;
  int32_t kind = ADM_KIND_LOCAL;
  adm_handle_t *adm = nullptr;
  const char *server = nullptr;
  tbs_status_t st = local_host(host) ? 0 : adm_get_svch_info(host, &kind, &adm, &server);
  if (st == 0 && kind != ADM_KIND_LOCAL)
    st = adm_view_get_info(adm, host, path, credentials, info_out);
  if (st != 0 || kind != ADM_KIND_LOCAL) {
    // Besides a version mismatch, not-found is returned silently here, as it is for a local path
    // below.
    if (st != 0 && st != TBS_ST_NOT_FOUND && st != TBS_ST_VERSION_MISMATCH) {
      imsg_print(IMSG_KIND_ERROR, view::table(), view::MSG_NO_INFO_HOST, path, host,
                 tbs_strerror(st));
      imsg_print(IMSG_KIND_ERROR, view::table(), view::MSG_ADMIN_LOG, host);
    }
    return st;
  }
  st = local_info(path, info_out);
  if (st != 0 && st != TBS_ST_NOT_FOUND)
    imsg_print(IMSG_KIND_ERROR, view::table(), view::MSG_NO_INFO_LOCAL, path, tbs_strerror(st));
  return st;
}

// Pass the same host as to view_get_info: it decides whether the info goes back through the admin
// interface or is freed here as local_info built it.
void view_get_info_free(const char *host, const credutl_sid_credentials_t *credentials,
                        view_info_t *info) {
  if (info == nullptr) return;
  int32_t kind = ADM_KIND_LOCAL;
  adm_handle_t *adm = nullptr;
  const char *server = nullptr;
  if (!local_host(host) && adm_get_svch_info(host, &kind, &adm, &server) == 0 &&
      kind != ADM_KIND_LOCAL) {
    adm_view_get_info_free(adm, host, credentials, info);
    return;
  }
  free_info(info);
}

// --- Remote-information files ---

FILE *view_rinfo_open_write(const char *storage_path, const tbs_uuid_t *type) {
  char dir[kViewUtlPathSize];
  if (!rinfo_dir(dir, storage_path, type)) return nullptr;
  // Order matters: view_space lies inside admin, and each call creates one level only.
  if (!make_dir(storage_path, VIEW_STG_ITEM_ADMIN) ||
      !make_dir(storage_path, VIEW_STG_ITEM_VIEW_SPACE))
    return nullptr;
  for (;;) {
    char file[kViewUtlPathSize];
    const int64_t now = unix_nt_time(nullptr);
    if (!report_path(file, dir, now)) return nullptr;
    // O_EXCL makes creation fail when the name is taken, so two writers in the same second cannot
    // share a file. If 1700000000 exists, the loop waits and tries 1700000001.
    const int fd = unix_nt_open(file, O_WRONLY | O_CREAT | O_EXCL, kReportMode);
    if (fd < 0 && errno == EEXIST) {
      // A report of this second exists: the next second names the new one.
      unix_nt_sleep(1);
      continue;
    }
    if (fd < 0) {
      imsg_print(IMSG_KIND_ERROR, view::common(), view::CMSG_OPEN_FILE, file, imsg_strerror(errno));
      return nullptr;
    }
    FILE *f = fdopen(fd, "wb");
    // Until fdopen succeeds no stream owns the descriptor, so it has to be closed by hand;
    // afterwards the caller's fclose closes both.
    if (f == nullptr) unix_nt_close(fd);
    return f;
  }
}

// The time is the report's file name, as returned by view_rinfo_list. Failure to open the file
// gives null without a message from this function.
FILE *view_rinfo_open_read(const char *storage_path, const tbs_uuid_t *type, int64_t time) {
  char dir[kViewUtlPathSize], file[kViewUtlPathSize];
  if (!rinfo_dir(dir, storage_path, type)) return nullptr;
  if (!report_path(file, dir, time)) return nullptr;
  return unix_nt_fopen(file, "rb");
}

tbs_status_t view_rinfo_list(const char *storage_path, const tbs_uuid_t *type,
                             int64_t **times_out, int *count_out) {
  *times_out = nullptr;
  *count_out = 0;
  char dir[kViewUtlPathSize];
  if (!rinfo_dir(dir, storage_path, type)) return TBS_ST_ERROR;
  std::vector<int64_t> times;
  const tbs_status_t st = report_times(dir, &times);
  // No reports is a success with a null array and count 0, so callers must go by the count and not
  // take null for an error.
  if (st != 0 || times.empty()) return st;
  auto *out = static_cast<int64_t *>(stg_malloc(times.size() * sizeof(int64_t)));
  if (out == nullptr) return TBS_ST_ENOMEM;
  std::copy(times.begin(), times.end(), out);
  *times_out = out;
  *count_out = int(times.size());
  return 0;
}

// Counterpart of the stg_malloc in view_rinfo_list; the array must not go to plain free.
void view_rinfo_free_list(int64_t *times) { stg_free(times); }

// Thins out old reports: the current month stays whole, and each earlier month keeps its newest
// one. With reports 100, 200 (January 1970) and 2678400 (1 February 1970), a run in February 1970
// deletes 100 and counts 1.
tbs_status_t view_rinfo_scrub(const char *storage_path, const tbs_uuid_t *type,
                              int *removed_out) {
  if (removed_out != nullptr) *removed_out = 0;
  char dir[kViewUtlPathSize];
  if (!rinfo_dir(dir, storage_path, type)) return TBS_ST_ERROR;
  std::vector<int64_t> times;
  const tbs_status_t st = report_times(dir, &times);
  if (st != 0) return st;
  // Taken once, so both loops use the same boundary even if the month changes during the run.
  const int this_month = month_of(unix_nt_time(nullptr));
  std::map<int, int64_t> newest;  // of each earlier month
  for (int64_t t : times)
    if (month_of(t) < this_month) newest[month_of(t)] = t;  // ascending: the last one stays
  for (int64_t t : times) {
    const int m = month_of(t);
    // The month test comes first, so newest is only asked for months it holds. Reports dated in
    // the future also pass as current and are kept.
    if (m >= this_month || newest[m] == t) continue;
    char file[kViewUtlPathSize];
    // A report that cannot be deleted is left uncounted and does not stop the run; the function
    // still returns 0, and a later run tries it again.
    if (report_path(file, dir, t) && unix_nt_unlink(file) == 0 && removed_out != nullptr)
      ++*removed_out;
  }
  return 0;
}

}  // extern "C"
