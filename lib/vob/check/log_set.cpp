// The checker's log sets and logs.  A log set is a directory and the logs a session creates
// in it; logs that stay empty vanish at close unless they are preserved.
#include "vob/check/log_set.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "ck_priv.h"
#include "nt/unixemu.h"

namespace {

using vob::ck::kPnameSize;

// Opens log files that a session appends to and, at close, deletes those that hold nothing. A set
// on a real directory builds each log's pathname below it. A set on no directory is disabled but
// still hands out logs, which then have no stream, so callers can take the same steps in both
// cases. The set owns its logs: log_set_destroy closes them, and pointers to them are dead
// afterwards.
constexpr const char kLogSetModule[] = "log_set";
// A path that exists but is no directory: the raw error number, as the callers print it.
constexpr tbs_status_t kNotADirectory = ENOTDIR;

// A directory or log pathname that means nowhere.
bool nowhere(const char *path) {
  // The empty string must count as nowhere, because log_set_create_log passes one for each log of
  // a disabled set.
  return path == nullptr || path[0] == '\0' || strcmp(path, "/dev/null") == 0 ||
         strcmp(path, "NUL") == 0;
}

// Reads errno, so it has to run before another call can change it.
tbs_status_t os_status() { return tbs_errno2status(errno); }

void free_block(stg_area_t area, void *p) {
  // Blocks from other areas are not freed singly; they go with their area.
  if (area == STG_AREA_HEAP && p != nullptr) stg_free(p);
}

// The body of log_destroy, shared with log_set_destroy.
tbs_status_t close_log(log_t *log) {
  tbs_status_t st = 0;
  if (log->stream != nullptr) {
    // The stream is closed before the size is read: text still in its buffer would leave the file
    // at 0 bytes, and it would be deleted below.
    if (unix_nt_fclose(log->stream) != 0) st = os_status();
    log->stream = nullptr;
  }
  if (log->pname != nullptr && log->pname[0] != '\0') {
    struct stat sb {};
    // A file that is already gone is accepted. The first failure is the one returned, and the
    // steps after it still run.
    if (unix_nt_stati64(log->pname, &sb) != 0) {
      if (errno != ENOENT && st == 0) st = os_status();
    } else if (int64_t(sb.st_size) == 0 && log->preserve_empty == 0) {
      if (unix_nt_unlink(log->pname) != 0 && st == 0) st = os_status();
    }
  }
  free_block(log->area, log->pname);
  // With the record cleared, a second close finds no stream and no pathname and does nothing.
  memset(log, 0, sizeof *log);
  return st;
}

}  // namespace

extern "C" {

tbs_status_t log_create(stg_area_t area, const char *pathname, log_t *log) {
  char *copy = nullptr;
  FILE *stream = nullptr;
  if (!nowhere(pathname)) {
    copy = stg_area_strdup(area, pathname);
    if (copy != nullptr) {
      // Appended to, created when absent, never through a final symbolic link.
      const int fd = unix_nt_open(copy, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, 0666);
      if (fd >= 0) stream = fdopen(fd, "a");
      // Covers a failed open and a failed fdopen. The status is taken before the close can change
      // errno, and fd is closed by hand because no stream owns it.
      if (stream == nullptr) {
        const tbs_status_t st = os_status();
        if (fd >= 0) (void)unix_nt_close(fd);
        free_block(area, copy);
        return st;
      }
    }
  }
  log->area = area;
  log->pname = copy;
  log->preserve_empty = 0;
  log->stream = stream;
  return 0;
}

void log_preserve_empty(log_t *log) { log->preserve_empty = 1; }

tbs_status_t log_destroy(log_t *log) { return log == nullptr ? 0 : close_log(log); }

// Without must_exist the directory is made here, so one that is already there is a failure. *set
// is filled last and stays untouched on each failure.
tbs_status_t log_set_create(stg_area_t area, const char *directory, int must_exist,
                            log_set_t *set) {
  const bool enabled = !nowhere(directory);
  if (enabled) {
    if (must_exist != 0) {
      struct stat sb {};
      if (unix_nt_stati64(directory, &sb) != 0) return os_status();
      if (!S_ISDIR(sb.st_mode)) return kNotADirectory;
    } else if (unix_nt_mkdir(directory) != 0) {
      return os_status();
    }
  }
  char *dir = nullptr;
  if (enabled && (dir = stg_area_strdup(area, directory)) == nullptr)
    return vob::ck::unexpected(kLogSetModule, __LINE__);
  void *list = vob::ck::array_create(area, sizeof(log_t *), 1);
  if (list == nullptr) {
    free_block(area, dir);
    return vob::ck::unexpected(kLogSetModule, __LINE__);
  }
  set->area = area;
  set->preserve_empty = 0;
  set->enabled = enabled ? 1 : 0;
  set->dir = dir;
  set->count = 0;
  set->logs = static_cast<log_t **>(list);
  return 0;
}

void log_set_preserve_empty(log_set_t *set) { set->preserve_empty = 1; }

tbs_status_t log_set_create_log(log_set_t *set, const char *name, log_t **log) {
  char pname[kPnameSize] = "";
  if (set->enabled != 0) {
    const size_t dir_len = strlen(set->dir), name_len = name != nullptr ? strlen(name) : 0;
    // The terminator needs a byte beyond the sum: a directory of 10 characters and a name of 5 put
    // the backslash at 10, the name at 11 to 15 and the end at 16.
    if (dir_len + 1 + name_len >= kPnameSize) return TBS_ST_ENAMETOOLONG;
    memcpy(pname, set->dir, dir_len);
    pname[dir_len] = '\\';
    if (name_len != 0) memcpy(pname + dir_len + 1, name, name_len);
    pname[dir_len + 1 + name_len] = '\0';
  }
  // Each log is a block of its own, so pointers handed out stay good when the list is moved.
  auto *made = static_cast<log_t *>(stg_alloc(set->area, sizeof(log_t)));
  if (made == nullptr) return vob::ck::unexpected(kLogSetModule, __LINE__);
  if (tbs_status_t st = log_create(set->area, pname, made); st != 0) {
    free_block(set->area, made);
    return st;
  }
  if (set->preserve_empty != 0) log_preserve_empty(made);
  void *list = set->logs;
  // A log that cannot be listed is closed first, which also deletes its file if that is empty and
  // not preserved.
  if (!vob::ck::array_append(&list, size_t(set->count), &made)) {
    (void)close_log(made);
    free_block(set->area, made);
    return vob::ck::unexpected(kLogSetModule, __LINE__);
  }
  set->logs = static_cast<log_t **>(list);
  ++set->count;
  *log = made;
  return 0;
}

tbs_status_t log_set_flush(log_set_t *set) {
  if (set == nullptr) return 0;
  tbs_status_t first = 0;
  // A failing stream does not keep the others from being flushed. The tee in ck_tee.cpp leaves
  // ordinary messages in these buffers, and this brings them to the files while the session runs.
  for (int32_t i = 0; i < set->count; ++i) {
    FILE *stream = set->logs[i]->stream;
    if (stream != nullptr && fflush(stream) != 0 && first == 0) first = os_status();
  }
  return first;
}

tbs_status_t log_set_destroy(log_set_t *set) {
  if (set == nullptr) return 0;
  tbs_status_t first = 0;
  for (int32_t i = 0; i < set->count; ++i) {
    const tbs_status_t st = close_log(set->logs[i]);
    if (st != 0 && first == 0) first = st;
    free_block(set->area, set->logs[i]);
  }
  if (set->area == STG_AREA_HEAP) {
    free_block(set->area, set->dir);
    if (set->logs != nullptr) vob::ck::array_free(set->logs);
  }
  memset(set, 0, sizeof *set);
  return first;
}

}  // extern "C"
