// Reading and closing the host root's own files, shared by the modules of nt/host.
#ifndef NT_HOST_HOST_IO_PRIV_H
#define NT_HOST_HOST_IO_PRIV_H

#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nthost {

// The coarse monotonic clock in nanoseconds: the clock of what a thread keeps for a second
// (a conversion, a made drive directory, a volume root), read at a few nanoseconds' cost.
inline int64_t coarse_monotonic_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Closes a descriptor on every way out.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) close(fd);
  }
};

// The file at `host_path` whole into *text; false (and *text empty) when there is none, it
// cannot be opened or read, or it is longer than `limit` bytes.  Read without a stream: a stream takes a failed allocation for
// the end of the file, and a record or setting read short would be cached or written back
// without its last lines.  Throws std::bad_alloc when memory runs out, with the file closed.
bool read_text(const std::string &host_path, std::string *text, size_t limit = SIZE_MAX);

// Writes `text` whole beside `host_path` (mode `mode`) and renames it into place, so that a
// reader sees the old record or the new one, never half of one; 0 or a Win32 error code, the
// temporary file gone on failure.
uint32_t replace_text(const std::string &host_path, const std::string &text, mode_t mode);

// The calling thread's Linux id, asked of the kernel once per thread: mutex holds and every
// thread-id query need it, and a system call there costs more than the work they guard.  A
// fork gives the forking thread a new id in the child, so the child forgets the cached ones.
pid_t current_thread_id();

// The writers' lock of a record: a descriptor holding an open-file write lock on `lock_file`
// (made when missing), or -1 with errno set.  Closing the descriptor releases it.
int take_lock(const std::string &lock_file);

// The settings file as this process last read it: its "key = value" lines in order, and a
// number that grows with every reading of a settings file (of any root), so that a table built
// from the settings is built again only when the number moved.
struct Settings {
  std::vector<std::pair<std::string, std::string>> lines;
  uint64_t generation = 0;
  // "clock.offset" (the last such line), parsed once when the settings are read: the clock is
  // read far more often than the settings change.  Whole seconds; 0 when absent or no number.
  int64_t clock_offset = 0;
};

// The current settings of the current root: the file is looked at again at most once a second,
// or at the first call after host_reload_settings, and read again only when it changed.
// Throws std::bad_alloc when memory runs out, the settings then kept as they were.
std::shared_ptr<const Settings> settings();
// settings()->generation, without taking the settings: what a table built on them compares.
uint64_t settings_generation();
// host_to_linux_path for a caller that has just asked for settings_generation(): the drive and
// share maps are those of `generation`, not asked for again.
uint32_t linux_path_at(const char16_t *path, uint64_t generation, std::string *host_path);
// settings()->clock_offset, without taking the settings.
int64_t settings_clock_offset();
// The same for a clock read that has just read the Linux realtime clock (`real`, in ns), when
// the calling thread's view of the settings holds for it: then true, with no other clock read,
// no lock and no allocation; else false, and settings_clock_offset() answers.
bool settings_clock_offset_at(int64_t real, int64_t *seconds);

// A table file of the host root (a name under the root, such as "domain.conf"), read once per
// process and looked at again at most once a second or at the first call after
// host_reload_settings; read again when its status changed.  A file that is there but cannot
// be read now (no descriptor left, say) keeps the text read before, and the next call tries
// again; one longer than `limit` bytes reads as empty.
class RootTable {
 public:
  RootTable(const char *name, size_t limit);
  RootTable(const RootTable &) = delete;
  RootTable &operator=(const RootTable &) = delete;
  // The text of the current root's file, and in *generation a number that moves whenever the
  // text may have changed (a table built from the text is built again only then).  Throws
  // std::bad_alloc when memory runs out, the text then kept as it was.
  std::shared_ptr<const std::string> text(uint64_t *generation = nullptr);
  // Makes the next call look at the file, whatever the clock says: for a caller that learnt
  // of a change made in this process.
  void changed();

 private:
  friend struct RootTables;
  bool due(const std::string &root, int64_t now, uint64_t reloads) const;
  void refresh(const std::string &root, int64_t now, uint64_t reloads);

  std::mutex mutex_;
  const char *name_;
  size_t limit_;
  std::string root_;                  // the root the text belongs to
  std::shared_ptr<const std::string> text_;
  struct stat st_ {};                 // the file's status when read, when have_
  bool have_ = false;
  bool stale_ = true;
  int64_t looked_ = INT64_MIN;        // on the settings clock
  uint64_t reloads_ = 0;
  uint64_t generation_ = 0;
  RootTable *next_ = nullptr;         // every table, for the fork handlers
};

// The clock that times the once-a-second looks at the host root's files (nanoseconds from any
// origin; the test clock of host_set_settings_clock when one is set), and a number that grows
// at every host_reload_settings: a table of the host root kept by another module looks again
// at its file when a second has passed or the number moved.
int64_t settings_clock();

// host_utf8's conversion appended to *out.  Throws std::bad_alloc.
void append_utf8(std::string *out, std::u16string_view text);

// host_root() into *out, whose memory is used again: for the calls that ask for the root on
// every file status.  Throws std::bad_alloc.
void host_root_into(std::string *out);
uint64_t reload_count();

}  // namespace nthost

#endif
