// Replica information files: listing, opening, creating and scrubbing the numbered files of a
// VOB's two administration-data directories.
#include "vob/replica/rinfo.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_map>

#include "ks/imsg.h"
#include "msg_rows.h"
#include "nt/unixemu.h"
#include "vob/session/map.h"
#include "vob/session/map_modes.h"
#include "vob/session/utl_enum.h"

const tbs_uuid_t VOB_RINFO_VOB_SPACE = {
    0x4A244210, 0x0B8C, 0x11D2, 0x89, 0x0F, {0x00, 0x60, 0x97, 0x03, 0xFB, 0x7F}};
const tbs_uuid_t VOB_RINFO_DO_SPACE = {
    0x50F86090, 0x0B8C, 0x11D2, 0x89, 0x0F, {0x00, 0x60, 0x97, 0x03, 0xFB, 0x7F}};

namespace {

enum RinfoMsg {
  kUnknownSpace,
  kNoItemName,
  kCantMakeDir,
  kNotDir,
  kNoUniqueName,
};

constexpr vob::MsgRow kRinfoRows[] = {
    {1, "Unexpected error, remote info system called with unknown data type \"%s\".\n"},
    {2, "Could not get pathname for storage item %d (%s).\n"},
    {3, "Unable to create directory \"%s\": %s.\n"},
    {4, "\"%s\" is not a directory, cannot use it for admin data.\n"},
    {5, "Unable to allocate a unique pathname for admin datafile.  Last path tried was \"%s\".\n"},
};
constexpr size_t kRinfoCount = sizeof kRinfoRows / sizeof kRinfoRows[0];
static_assert(vob::ids_ascending(kRinfoRows));
constexpr vob::MsgColumns<kRinfoCount> kRinfoColumns(kRinfoRows);
const imsg_msg_table_t kRinfoTable = {
    "vob_lib", "vob/rinfo", 0, kRinfoCount, kRinfoColumns.texts.data(), kRinfoColumns.ids.data()};

constexpr size_t kPathMax = 1024;     // joined paths, terminator included
constexpr int kCreateAttempts = 11;   // names tried by one write
constexpr int64_t kSecondsPerDay = 86400;
constexpr size_t kFirstCapacity = 5;

// The list's header, directly before its first element.
struct ListHeader {
  size_t capacity;
  size_t elem_size;
  stg_area_t area;
  uintptr_t reserved;
};

uint64_t *list_new(size_t capacity, stg_area_t area) {
  auto h = static_cast<ListHeader *>(
      stg_alloc(area, sizeof(ListHeader) + capacity * sizeof(uint64_t)));
  if (h == nullptr) return nullptr;
  h->capacity = capacity;
  h->elem_size = sizeof(uint64_t);
  h->area = area;
  h->reserved = 0;
  return reinterpret_cast<uint64_t *>(h + 1);
}

ListHeader *list_header(uint64_t *list) { return reinterpret_cast<ListHeader *>(list) - 1; }

void rinfo_list_free(uint64_t *list) {
  if (list != nullptr && list_header(list)->area == STG_AREA_HEAP) stg_free(list_header(list));
}

// Room for `needed` elements: twice the capacity, or `needed` if that is more.  nullptr with
// the list untouched when no memory is left.
uint64_t *list_reserve(uint64_t *list, size_t needed) {
  ListHeader *old = list_header(list);
  if (needed <= old->capacity) return list;
  size_t cap = old->capacity * 2;
  if (cap < needed) cap = needed;
  uint64_t *fresh = list_new(cap, old->area);
  if (fresh == nullptr) return nullptr;
  std::memcpy(fresh, list, old->capacity * sizeof(uint64_t));
  if (old->area == STG_AREA_HEAP) stg_free(old);
  return fresh;
}

// The number a file name stands for: its leading decimal digits as an unsigned 64-bit number
// (0 without them).  All 64 bits are kept, so that names of times past 2038 keep their order;
// digits beyond 64 bits saturate.
uint64_t name_number(const char *name) {
  uint64_t n = 0;
  for (const char *p = name; *p >= '0' && *p <= '9'; ++p) {
    const uint64_t digit = uint64_t(*p - '0');
    if (n > (UINT64_MAX - digit) / 10) return UINT64_MAX;
    n = n * 10 + digit;
  }
  return n;
}

bool dot_entry(const char *name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// The storage item of a space, 0 (after the message) for an unknown uuid.
vob_stg_items_t space_item(const tbs_uuid_t *space) {
  if (space != nullptr) {
    if (tbs_uuid_eq(space, &VOB_RINFO_VOB_SPACE)) return VOB_STG_ITEM_ADMIN_VOB_SPACE;
    if (tbs_uuid_eq(space, &VOB_RINFO_DO_SPACE)) return VOB_STG_ITEM_ADMIN_DO_SPACE;
  }
  char text[64];
  imsg_print(IMSG_KIND_ERROR, &kRinfoTable, kUnknownSpace, tbs_uuid_to_str(space, text));
  return vob_stg_items_t(0);
}

// `a`, a backslash and `b` in `out` (kPathMax bytes); false when it would be cut.
bool rinfo_join(char *out, const char *a, const char *b) {
  const int n = std::snprintf(out, kPathMax, "%s\\%s", a, b);
  return n >= 0 && size_t(n) < kPathMax;
}

// The handle's space directory for the listing, reading and scrubbing: the given storage
// pathname joined to the directory's name relative to the storage directory.
bool space_dir(vobh_t vobh, const char *stg_pname, vob_stg_items_t item, char *out) {
  const char *leaf = nullptr;
  if (map_get_stg_item_name(vobh, item, 1, 0, &leaf) != 0 || leaf == nullptr) {
    imsg_print(IMSG_KIND_ERROR, &kRinfoTable, kNoItemName, int(item), utl_stg_item_to_str(item));
    return false;
  }
  return rinfo_join(out, stg_pname, leaf);
}

// Checks the handle and the space and builds the directory path; false on failure.
bool open_space(const char *stg_pname, const tbs_uuid_t *space, bool privileged, char *dir) {
  vobh_t vobh = nullptr;
  if (map_stg_pname_to_vobh(stg_pname, 0, 1, &vobh) != 0) return false;
  if (privileged && map_is_privileged(vobh, 0) != 0) return false;
  const vob_stg_items_t item = space_item(space);
  if (item == 0) return false;
  return space_dir(vobh, stg_pname, item, dir);
}

// The storage item's full path from the handle's storage name, made a directory if missing.
bool ensure_dir(vobh_t vobh, vob_stg_items_t item, std::string &path) {
  const char *name = nullptr;
  if (map_get_stg_item_name(vobh, item, 0, 0, &name) != 0 || name == nullptr) {
    imsg_print(IMSG_KIND_ERROR, &kRinfoTable, kNoItemName, int(item), utl_stg_item_to_str(item));
    return false;
  }
  path = name;
  struct stat st {};
  if (unix_nt_stati64(path.c_str(), &st) != 0) {
    // The directory is made with mode 0744 as the administration data's owner expects; the
    // emulated mkdir takes the host's default protections.
    if (unix_nt_mkdir(path.c_str()) != 0) {
      imsg_print(IMSG_KIND_ERROR, &kRinfoTable, kCantMakeDir, path.c_str(), std::strerror(errno));
      return false;
    }
    return true;
  }
  if (!S_ISDIR(st.st_mode)) {
    imsg_print(IMSG_KIND_ERROR, &kRinfoTable, kNotDir, path.c_str());
    return false;
  }
  return true;
}

// A remembered file of a scrub group.
struct Kept {
  std::string path;
  uint64_t number = 0;
};

}  // namespace

tbs_status_t vob_rinfo_list(const char *stg_pname, const tbs_uuid_t *space, stg_area_t area,
                            int32_t *count, uint64_t **list) {
  *count = 0;
  *list = nullptr;
  vobh_t vobh = nullptr;
  if (map_stg_pname_to_vobh(stg_pname, 0, 1, &vobh) != 0) return TBS_ST_ERROR;
  uint64_t *numbers = list_new(kFirstCapacity, area);
  if (numbers == nullptr) return TBS_ST_ERROR;
  const vob_stg_items_t item = space_item(space);
  char dir[kPathMax];
  if (item == 0 || !space_dir(vobh, stg_pname, item, dir)) {
    rinfo_list_free(numbers);
    return TBS_ST_ERROR;
  }
  size_t n = 0;
  if (unix_nt_DIR *d = unix_nt_opendir(dir)) {
    while (struct unix_nt_dirent *e = unix_nt_readdir(d)) {
      if (dot_entry(e->d_name)) continue;
      uint64_t *grown = list_reserve(numbers, n + 1);
      if (grown == nullptr) {
        unix_nt_closedir(d);
        rinfo_list_free(numbers);
        return TBS_ST_ERROR;
      }
      numbers = grown;
      numbers[n++] = name_number(e->d_name);
    }
    unix_nt_closedir(d);
  }
  *count = int32_t(n);
  *list = numbers;
  return 0;
}

FILE *vob_rinfo_open_read(const char *stg_pname, const tbs_uuid_t *space, uint64_t number) {
  char dir[kPathMax];
  if (!open_space(stg_pname, space, false, dir)) return nullptr;
  std::string name;
  if (number != 0) {
    name = std::to_string(number);
  } else {
    unix_nt_DIR *d = unix_nt_opendir(dir);
    if (d == nullptr) return nullptr;
    uint64_t best = 0;
    bool found = false;
    while (struct unix_nt_dirent *e = unix_nt_readdir(d)) {
      if (dot_entry(e->d_name)) continue;
      const uint64_t n = name_number(e->d_name);
      if (!found || n > best) {
        best = n;
        name = e->d_name;
        found = true;
      }
    }
    unix_nt_closedir(d);
    if (!found) return nullptr;
  }
  char path[kPathMax];
  if (!rinfo_join(path, dir, name.c_str())) return nullptr;
  struct stat st {};
  if (unix_nt_stati64(path, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  return unix_nt_fopen(path, "rb");
}

FILE *vob_rinfo_open_write(const char *stg_pname, const tbs_uuid_t *space) {
  const vob_stg_items_t item = space_item(space);
  if (item == 0) return nullptr;
  vobh_t vobh = nullptr;
  if (map_stg_pname_to_vobh(stg_pname, 0, 1, &vobh) != 0) return nullptr;
  if (map_is_privileged(vobh, 0) != 0) return nullptr;
  std::string admin, dir;
  if (!ensure_dir(vobh, VOB_STG_ITEM_ADMIN, admin)) return nullptr;
  if (!ensure_dir(vobh, item, dir)) return nullptr;
  char path[kPathMax] = "";
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    if (attempt != 0) unix_nt_sleep(1);
    const std::string name = std::to_string(uint64_t(unix_nt_time(nullptr)));
    if (!rinfo_join(path, dir.c_str(), name.c_str())) return nullptr;
    const int fd = unix_nt_open(path, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) continue;
    // The stream stays on the descriptor of the exclusive creation: opening the path again
    // would follow whatever the name has become since, and empty it with the caller's rights.
    FILE *f = unix_nt_fdopen(fd, "wb");
    if (f == nullptr) unix_nt_close(fd);
    return f;
  }
  imsg_print(IMSG_KIND_ERROR, &kRinfoTable, kNoUniqueName, path);
  return nullptr;
}

tbs_status_t vob_rinfo_scrub(const char *stg_pname, const tbs_uuid_t *space, int32_t days) {
  char dir[kPathMax];
  if (!open_space(stg_pname, space, true, dir)) return TBS_ST_ERROR;
  const bool do_space = tbs_uuid_eq(space, &VOB_RINFO_DO_SPACE);
  const int64_t cutoff = unix_nt_time(nullptr) - int64_t(days) * kSecondsPerDay;
  unix_nt_DIR *d = unix_nt_opendir(dir);
  if (d == nullptr) return 0;
  std::unordered_map<int64_t, Kept> groups;
  while (struct unix_nt_dirent *e = unix_nt_readdir(d)) {
    if (dot_entry(e->d_name)) continue;
    const uint64_t number = name_number(e->d_name);
    if (cutoff < 0 || number > uint64_t(cutoff)) continue;
    int64_t key = 1;
    if (!do_space) {
      const time_t t = time_t(number);
      struct tm local {};
      if (localtime_r(&t, &local) == nullptr) continue;
      key = int64_t(local.tm_year) * 100 + local.tm_mon;
    }
    char path[kPathMax];
    if (!rinfo_join(path, dir, e->d_name)) continue;
    auto [at, fresh] = groups.try_emplace(key, Kept{path, number});
    if (fresh) continue;
    Kept &kept = at->second;
    // Of two files the smaller number goes; of equal numbers the one remembered before.
    if (number >= kept.number) {
      (void)unix_nt_unlink(kept.path.c_str());
      kept = Kept{path, number};
    } else {
      (void)unix_nt_unlink(path);
    }
  }
  unix_nt_closedir(d);
  return 0;
}
