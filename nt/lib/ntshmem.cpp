// Shared memory areas: the global and the private area, their header and sub-areas.
//
// Each area is a named section over a file in the product's var\cache directory, guarded by
// one named mutex.  The global area belongs to the owner of the host root: only that user (and
// root) writes it, everyone else maps it read-only, so no other local user can change the
// host-wide caches that identity and privilege decisions read.  A private area is its user's
// alone.  Readers of the global area take its mutex too, so they never read a change half
// made; holding it, a reader can delay writers (up to the lock's time-out), never change data.
#include "nt/ntshmem.h"

#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "host/host.h"
#include "host/host_file.h"
#include "host/host_kobj.h"
#include "host/host_time.h"
#include "nt/ntregy.h"
#include "nt/ntsec.h"
#include "nt/ntsysq.h"
#include "nt/ntutil.h"
#include "nt/unixemu.h"

namespace {

constexpr uint32_t kLockTimeoutMs = 30000;
constexpr uint32_t kMinAreaSize = SHMEM_DEFAULT_AREA_SIZE;  // and the default
constexpr uint32_t kMaxAreaSize = 0x40000000u;
constexpr uint64_t kLocalSystemLogon = 999;
constexpr size_t kPathChars = 260;
constexpr size_t kSidText = 184;
constexpr size_t kNtshmemWidePathChars = 1024;

// The area's header, the head of its backing file:
//   offset  size  field
//   0       4     magic "QLsh"
//   4       4     version
//   8       8     last update, seconds since 1970 (UTC)
//   16      4     maximum number of sub-areas
//   20      4     sub-areas in use
//   24      576   directory, 24 entries of 24 bytes: GUID, offset, size
//   600     4     total size, header included
//   604     4     used size
//   608     4     trailer "mem2"
//   612     4     reserved
struct DirEntry {
  nt_guid_t guid;
  uint32_t offset;
  uint32_t size;
};

struct AreaHeader {
  char magic[4];
  uint32_t version;
  int64_t last_update;
  uint32_t max_subareas;
  uint32_t count;
  DirEntry dir[SHMEM_MAX_SUBAREAS];
  uint32_t total_size;
  uint32_t used_size;
  char trailer[4];
  uint32_t reserved;
};
static_assert(sizeof(DirEntry) == 24);
static_assert(sizeof(AreaHeader) == SHMEM_HEADER_SIZE);
static_assert(offsetof(AreaHeader, last_update) == 8);
static_assert(offsetof(AreaHeader, dir) == 24);
static_assert(offsetof(AreaHeader, total_size) == 600);
static_assert(offsetof(AreaHeader, trailer) == 608);

constexpr char kNtshmemMagic[4] = {'Q', 'L', 's', 'h'};
constexpr char kNtshmemTrailer[4] = {'m', 'e', 'm', '2'};

constexpr char kIntegrityText[] = "Internal error: Data integrity check failed on \"%s\".\n";

shmem_area_t global_area;
shmem_area_t private_area;

void ntshmem_trace(const char *call, int line, uint32_t status) {
  nt_debug_trace("NT_TRACE: Call to %s() at %s\\%d failed with status=0x%x\n", call,
                 "ntshmem.cpp", line, status);
}
#define TRACE_FAILURE(call) ntshmem_trace(call, __LINE__, host_get_last_error())

AreaHeader *ntshmem_header_of(const shmem_area_t *area) {
  return static_cast<AreaHeader *>(area->view);
}

bool header_valid(const AreaHeader *h) {
  return h && std::memcmp(h->magic, kNtshmemMagic, 4) == 0 &&
         std::memcmp(h->trailer, kNtshmemTrailer, 4) == 0 && h->version == SHMEM_VERSION;
}

// The header as this process can use it: valid, 24 entries and the process's total size.
bool header_fits(const AreaHeader *h, uint32_t total) {
  return header_valid(h) && h->max_subareas == SHMEM_MAX_SUBAREAS && h->total_size == total;
}

bool open_and_valid(const shmem_area_t *area) {
  return area && area->is_open && header_valid(ntshmem_header_of(area));
}

// The directory entries in use; a damaged count never leads past the directory.
uint32_t entries_of(const AreaHeader *h) {
  return h->count < SHMEM_MAX_SUBAREAS ? h->count : SHMEM_MAX_SUBAREAS;
}

// A damaged entry's offset and size never lead outside the mapped view.
bool inside_view(const shmem_area_t *area, const DirEntry &e) {
  return e.offset >= SHMEM_HEADER_SIZE && uint64_t(e.offset) + e.size <= area->total_size;
}

int64_t ntshmem_now() { return unix_nt_time(nullptr); }

uint32_t configured_size() {
  uint32_t size = 0;
  if (ntregy_get_param(NTREGY_PARAM_SHMEM_TOTAL_AREA_SIZE, sizeof size, &size, nullptr) == 0 &&
      size > kMinAreaSize && size < kMaxAreaSize)
    return size;
  return SHMEM_DEFAULT_AREA_SIZE;
}

void guid_text(const nt_guid_t &g, char *buf, size_t size) {
  std::snprintf(buf, size, "%08X.%04X%04X.%02X%02X.%02X:%02X:%02X:%02X:%02X:%02X",
                unsigned(g.data1), unsigned(g.data2), unsigned(g.data3), g.data4[0], g.data4[1],
                g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
}

char *ntshmem_dup_text(const char *text) {
  if (!text) return nullptr;
  size_t n = std::strlen(text) + 1;
  char *copy = static_cast<char *>(std::malloc(n));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

// Unmaps, closes and forgets everything of the record but its set-up flag.
void release_record(shmem_area_t *area) {
  if (area->view) host_unmap_view_of_file(area->view);
  if (area->section) host_close_section(area->section);
  if (area->mutex) host_close_mutex(area->mutex);
  area->view = nullptr;
  area->section = nullptr;
  area->mutex = nullptr;
  area->is_open = 0;
  area->readonly = 0;
  std::free(area->section_name);
  std::free(area->mutex_name);
  std::free(area->file_path);
  area->section_name = area->mutex_name = area->file_path = nullptr;
}

// The area's security: the global area belongs to the host root's owner and is read by all;
// a private area is its user's alone.
host_kobj_security_t security_of(const shmem_area_t *area) {
  if (area == &global_area) return {host_root_owner(), true};
  return {HOST_KOBJ_SELF, false};
}

bool ntshmem_wide_path(const char *path, char16_t *wide) {
  if (nt_get_wide_path(path, wide, kNtshmemWidePathChars * sizeof(char16_t)) == 0) return true;
  TRACE_FAILURE("nt_get_wide_path");
  return false;
}

// to_read: the holder only reads the area, so users who may only read are not kept out.
int lock(shmem_area_t *area, bool to_read = false) {
  if (!area->mutex) return 1;  // debug mode: nothing changes the file
  uint32_t r = to_read ? host_wait_mutex_to_read(area->mutex, kLockTimeoutMs)
                       : host_wait_mutex(area->mutex, kLockTimeoutMs);
  if (r == HOST_WAIT_OBJECT_0 || r == HOST_WAIT_ABANDONED) return 1;
  if (r == NT_WAIT_TIMEOUT) {
    std::fprintf(stderr,
                 "Internal error: shmem_win32_lock_area_mutex(%s) timed out waiting for mutex.\n"
                 "Reboot if this problem persists.\n",
                 area->mutex_name);
  } else {
    TRACE_FAILURE("WaitForSingleObject");
  }
  return 0;
}

int unlock(shmem_area_t *area) {
  if (!area->mutex) return 1;
  if (host_release_mutex(area->mutex)) return 1;
  TRACE_FAILURE("ReleaseMutex");
  return 0;
}

// Names and path of a normal area; false when the user's SID, the directory or the path
// cannot be had.
bool name_area(shmem_area_t *area) {
  const char *suffix = "";
  char sid_text[kSidText] = "";
  bool global_names = nt_ob_has_global_prefix() != 0;
  if (area == &private_area) {
    nt_sid_t *sid = nullptr;
    if (!nt_get_user_sid(&sid) || !nt_sid_to_str(sid, sid_text, int(sizeof sid_text))) return false;
    suffix = ".";
    // Without the privilege to create global objects the private objects are the session's.
    if (!nt_has_create_global_privilege()) global_names = false;
  }
  const char *prefix = global_names ? "Global\\" : "";
  char dir[kPathChars] = "";
  if (ntregy_get_param(NTREGY_PARAM_HOST_DATA, sizeof dir - 1, dir, nullptr) != 0 || !*dir) {
    std::memset(dir, 0, sizeof dir);
    if (ntregy_get_param(NTREGY_PARAM_PRODUCT_HOME, sizeof dir - 1, dir, nullptr) != 0 || !*dir)
      return false;
  }
  char section[kPathChars + kSidText], mutex[kPathChars + kSidText], path[kPathChars];
  std::snprintf(section, sizeof section, "%sQLshmemV3_area%s%s", prefix, suffix, sid_text);
  std::snprintf(mutex, sizeof mutex, "%sQLshmemV3_mutex%s%s", prefix, suffix, sid_text);
  int n = std::snprintf(path, sizeof path, "%s\\var\\cache\\QLshmemV3%s%s", dir, suffix, sid_text);
  if (n < 0 || size_t(n) >= sizeof path) return false;
  area->section_name = ntshmem_dup_text(section);
  area->mutex_name = ntshmem_dup_text(mutex);
  area->file_path = ntshmem_dup_text(path);
  return area->section_name && area->mutex_name && area->file_path;
}

// The backing file may be missing but its directory must be there, and it is no directory.
bool path_acceptable(const char16_t *wide) {
  uint32_t attrs = host_get_file_attributes(wide);
  if (attrs == HOST_INVALID_FILE_ATTRIBUTES) return host_get_last_error() == NT_ERROR_FILE_NOT_FOUND;
  return (attrs & HOST_FILE_ATTRIBUTE_DIRECTORY) == 0;
}

void ntshmem_initialise(AreaHeader *h, uint32_t total) {
  std::memset(h, 0, total);
  h->version = SHMEM_VERSION;
  h->max_subareas = SHMEM_MAX_SUBAREAS;
  h->count = 0;
  h->total_size = total;
  h->used_size = SHMEM_HEADER_SIZE;
  std::memcpy(h->magic, kNtshmemMagic, 4);
  std::memcpy(h->trailer, kNtshmemTrailer, 4);
  h->last_update = ntshmem_now();
}

// Creates the section over the backing file, initialising the file unless its content was
// written since the system started; the caller holds the mutex.
bool create_mapping(shmem_area_t *area, const host_kobj_security_t &sec, const char16_t *wide) {
  bool created = false;
  host_section_file_t file = host_open_section_file(wide, &sec, true, &created);
  if (!file) {
    TRACE_FAILURE("CreateFile");
    return false;
  }
  bool init = created;
  if (!created) {
    AreaHeader head{};
    uint32_t done = 0;
    int64_t boot = ntshmem_now() - int64_t(host_get_tick_count64() / 1000);
    init = !host_read_section_file(file, &head, sizeof head, &done) || done != sizeof head ||
           !header_fits(&head, area->total_size) || head.last_update <= boot;
  }
  area->section = host_create_file_mapping(file, &sec, area->total_size, area->section_name);
  if (!area->section) TRACE_FAILURE("CreateFileMapping");
  host_close_section_file(file);
  if (!area->section) return false;
  area->view = host_map_view_of_file(area->section, true);
  if (!area->view) {
    TRACE_FAILURE("MapViewOfFile");
    return false;
  }
  if (init) {
    ntshmem_initialise(ntshmem_header_of(area), area->total_size);
    if (!host_flush_view_of_file(area->view, area->total_size)) {
      TRACE_FAILURE("FlushViewOfFile");
      return false;
    }
  }
  return true;
}

bool set_up_normal(shmem_area_t *area) {
  if (!name_area(area)) return false;
  char16_t wide[kNtshmemWidePathChars];
  if (!ntshmem_wide_path(area->file_path, wide) || !path_acceptable(wide)) return false;
  host_kobj_security_t sec = security_of(area);
  area->readonly = host_kobj_writable(&sec) ? 0 : 1;
  area->mutex = host_create_mutex(&sec, true, area->mutex_name);
  if (!area->mutex) {
    TRACE_FAILURE("CreateMutex");
    return false;
  }
  bool existed = host_get_last_error() == NT_ERROR_ALREADY_EXISTS;
  if (existed && !lock(area)) return false;
  bool valid = true;
  bool ok = true;
  bool create = !existed;
  if (existed) {
    area->section = host_open_file_mapping(&sec, !area->readonly, area->section_name);
    if (area->section) {
      area->view = host_map_view_of_file(area->section, !area->readonly);
      if (!area->view) TRACE_FAILURE("MapViewOfFile");
      ok = area->view != nullptr;
      valid = ok && host_section_size(area->section) >= SHMEM_HEADER_SIZE &&
              header_fits(ntshmem_header_of(area), area->total_size);
    } else if (host_get_last_error() == NT_ERROR_FILE_NOT_FOUND && !area->readonly) {
      create = true;  // the name is gone with its last process: made again under the mutex
    } else {
      TRACE_FAILURE("OpenFileMapping");
      ok = false;
    }
  }
  if (ok && create) ok = create_mapping(area, sec, wide);
  unlock(area);
  if (ok && !valid) std::fprintf(stderr, kIntegrityText, area->file_path);
  return ok && valid;
}

bool set_up_debug(shmem_area_t *area, const char *file) {
  std::fprintf(stderr, "Debug Shmem File: %s\n\n", file);
  area->readonly = 1;
  area->file_path = ntshmem_dup_text(file);
  char16_t wide[kNtshmemWidePathChars];
  if (!area->file_path || !ntshmem_wide_path(file, wide)) return false;
  host_section_file_t f = host_open_section_file(wide, nullptr, false, nullptr);
  if (!f) {
    TRACE_FAILURE("CreateFile");
    return false;
  }
  // The whole file, so that a header claiming more than the file holds is caught below
  // instead of faulting in a sub-area.
  area->section = host_create_file_mapping(f, nullptr, 0, nullptr);
  host_close_section_file(f);
  if (!area->section) {
    TRACE_FAILURE("CreateFileMapping");
    return false;
  }
  area->view = host_map_view_of_file(area->section, false);
  if (!area->view) {
    TRACE_FAILURE("MapViewOfFile");
    return false;
  }
  if (host_section_size(area->section) < area->total_size ||
      !header_fits(ntshmem_header_of(area), area->total_size)) {
    std::fprintf(stderr, kIntegrityText, file);
    return false;
  }
  return true;
}

}  // namespace

int shmem_create_area(void *ignored, int global, shmem_area_t **area) {
  (void)ignored;
  *area = nullptr;
  const char *debug_file = std::getenv("ORVEX_DEBUG_SHMEM_FILE");
  bool debug = debug_file && *debug_file;
  shmem_area_t *rec = &private_area;
  if (debug || global || (nt_osinfo() & NT_OS_ANY_NT) == 0 ||
      nt_get_logon_luid(0) == kLocalSystemLogon)
    rec = &global_area;
  if (!rec->setup_attempted) {
    rec->setup_attempted = 1;
    rec->total_size = configured_size() + SHMEM_HEADER_SIZE;
    rec->max_subareas = SHMEM_MAX_SUBAREAS;
    bool ok = debug ? set_up_debug(rec, debug_file) : set_up_normal(rec);
    if (ok) {
      rec->is_open = 1;
    } else {
      int readonly = rec->readonly;
      release_record(rec);
      rec->readonly = readonly;
    }
  }
  if (rec->is_open) *area = rec;
  return rec->is_open;
}

int shmem_free_area(shmem_area_t *area) {
  if (!area) return 0;
  int was_open = area->is_open;
  release_record(area);
  area->setup_attempted = 0;
  return was_open;
}

int shmem_lock_area_mutex(shmem_area_t *area) {
  if (!area || !area->is_open) return 0;
  return lock(area);
}

int shmem_unlock_area_mutex(shmem_area_t *area) {
  if (!area || !area->is_open) return 0;
  return unlock(area);
}

int shmem_is_area_readonly(shmem_area_t *area) {
  if (!area || !area->is_open) return 1;
  return area->readonly;
}

void shmem_commit_area(shmem_area_t *area) {
  if (!open_and_valid(area) || area->readonly) return;
  ntshmem_header_of(area)->last_update = ntshmem_now();
  if (!host_flush_view_of_file(area->view, area->total_size)) TRACE_FAILURE("FlushViewOfFile");
}

int shmem_walk_subarea_info(shmem_area_t *area, int32_t *cursor, void **address, uint32_t *size) {
  if (open_and_valid(area) && *cursor >= 0) {
    const AreaHeader *h = ntshmem_header_of(area);
    if (uint32_t(*cursor) < entries_of(h)) {
      const DirEntry &e = h->dir[*cursor];
      bool inside = inside_view(area, e);
      *address = inside ? static_cast<char *>(area->view) + e.offset : nullptr;
      *size = inside ? e.size : 0;
      ++*cursor;
      return 1;
    }
  }
  *cursor = -1;
  return 0;
}

int shmem_create_subarea(shmem_area_t *area, uint32_t size, const nt_guid_t *guid,
                         shmem_subarea_t **subarea) {
  *subarea = nullptr;
  if (!area && !shmem_create_area(nullptr, 0, &area)) return 0;
  if (!open_and_valid(area) || !lock(area)) return 0;
  AreaHeader *h = ntshmem_header_of(area);
  uint64_t rounded = (uint64_t(size) + 7) & ~uint64_t(7);
  uint32_t count = entries_of(h);
  uint32_t index = 0;
  while (index < count && std::memcmp(&h->dir[index].guid, guid, sizeof *guid) != 0) ++index;
  bool ok = true;
  if (index == count) {
    uint64_t offset = (uint64_t(h->used_size) + 7) & ~uint64_t(7);
    if (area->readonly || count >= SHMEM_MAX_SUBAREAS) {
      ok = false;
    } else if (uint64_t(h->total_size) < offset + rounded) {
      char text[48];
      guid_text(*guid, text, sizeof text);
      nt_log_event(NT_EVENTLOG_WARNING_TYPE,
                   "Failed to create shmem subarea for sub-area with id %s\n", text);
      ok = false;
    } else {
      DirEntry &e = h->dir[index];
      e.guid = *guid;
      e.offset = uint32_t(offset);
      e.size = uint32_t(rounded);
      h->used_size = uint32_t(offset + rounded);
      h->count = count + 1;
    }
  }
  if (ok && h->dir[index].size != rounded) ok = false;
  if (ok) {
    auto *handle = static_cast<shmem_subarea_t *>(std::calloc(1, sizeof(shmem_subarea_t)));
    if (handle) {
      handle->area = area;
      handle->index = int32_t(index);
      *subarea = handle;
    }
    ok = handle != nullptr;
  }
  unlock(area);
  return ok ? 1 : 0;
}

int shmem_free_subarea(shmem_subarea_t *subarea) {
  if (!subarea) return 0;
  int open = subarea->area && subarea->area->is_open;
  std::free(subarea);
  return open;
}

namespace {

const DirEntry *ntshmem_entry_of(const shmem_subarea_t *subarea) {
  if (!subarea || !open_and_valid(subarea->area) || subarea->index < 0) return nullptr;
  const AreaHeader *h = ntshmem_header_of(subarea->area);
  if (uint32_t(subarea->index) >= entries_of(h)) return nullptr;
  const DirEntry &e = h->dir[subarea->index];
  return inside_view(subarea->area, e) ? &e : nullptr;
}

}  // namespace

void *shmem_get_subarea_addr(shmem_subarea_t *subarea) {
  const DirEntry *e = ntshmem_entry_of(subarea);
  return e ? static_cast<char *>(subarea->area->view) + e->offset : nullptr;
}

uint32_t shmem_get_subarea_size(shmem_subarea_t *subarea) {
  const DirEntry *e = ntshmem_entry_of(subarea);
  return e ? e->size : 0;
}

void shmem_commit_subarea(shmem_subarea_t *subarea) {
  if (!subarea || !open_and_valid(subarea->area) || subarea->area->readonly) return;
  ntshmem_header_of(subarea->area)->last_update = ntshmem_now();
}

int shmem_lock_mutex(shmem_subarea_t *subarea) {
  return subarea ? shmem_lock_area_mutex(subarea->area) : 0;
}

int shmem_lock_mutex_to_read(shmem_subarea_t *subarea) {
  if (!subarea || !subarea->area || !subarea->area->is_open) return 0;
  return lock(subarea->area, true);
}

int shmem_unlock_mutex(shmem_subarea_t *subarea) {
  return subarea ? shmem_unlock_area_mutex(subarea->area) : 0;
}

void shmem_display_area_stats(shmem_area_t *area) {
  std::printf("--------------------- Shared Memory Area Statistics ---------------------------\n");
  if (!area || !area->is_open) {
    std::fflush(stdout);
    std::fprintf(stderr, "Can not attach to the shared memory\n");
    return;
  }
  auto text = [](const char *s) { return s ? s : ""; };
  std::printf("  Section: %s\n  Mutex: %s\n  File: %s\n", text(area->section_name),
              text(area->mutex_name), text(area->file_path));
  std::fflush(stdout);
  const AreaHeader *h = ntshmem_header_of(area);
  if (!header_valid(h)) {
    std::fprintf(stderr,
                 "Data integrity check failed on the shared memory.\nPlease remove \"%s\" and "
                 "reboot.\n",
                 text(area->file_path));
    return;
  }
  if (!lock(area)) {
    std::fprintf(stderr, "Can not lock the shared memory.\n");
    return;
  }
  time_t t = time_t(h->last_update);
  struct tm local {};
  char when[64] = "";
  if (localtime_r(&t, &local)) asctime_r(&local, when);
  std::printf("  Version: %-6d           Last Update: 0x%" PRIx64
              " %s  # of Sub-Areas: %3d/%-3d          Size: 0x%08X/0x%08X (Used/Total)\n\n",
              int(h->version), uint64_t(h->last_update), when, int(h->count),
              int(h->max_subareas), unsigned(h->used_size), unsigned(h->total_size));
  std::printf("Sec.       UUID                                   Offset       Size\n");
  for (uint32_t i = 0; i < entries_of(h); ++i) {
    const DirEntry &e = h->dir[i];
    char guid[48];
    guid_text(e.guid, guid, sizeof guid);
    std::printf("%3d  %s 0x%08X 0x%08X\n", int(i), guid, unsigned(e.offset), unsigned(e.size));
  }
  std::fflush(stdout);
  unlock(area);
}

#undef TRACE_FAILURE
