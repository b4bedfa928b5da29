// Reading and closing the host root's own files, shared by the modules of nt/host.
#ifndef NT_HOST_HOST_IO_PRIV_H
#define NT_HOST_HOST_IO_PRIV_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace nthost {

// Closes a descriptor on every way out.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) close(fd);
  }
};

// The file at `host_path` whole into *text; false (and *text empty) when there is none or it
// is longer than `limit` bytes.  Read without a stream: a stream takes a failed allocation for
// the end of the file, and a record or setting read short would be cached or written back
// without its last lines.  Throws std::bad_alloc when memory runs out, with the file closed.
bool read_text(const std::string &host_path, std::string *text, size_t limit = SIZE_MAX);

// Writes `text` whole beside `host_path` (mode `mode`) and renames it into place, so that a
// reader sees the old record or the new one, never half of one; 0 or a Win32 error code, the
// temporary file gone on failure.
uint32_t replace_text(const std::string &host_path, const std::string &text, mode_t mode);

// The writers' lock of a record: a descriptor holding an open-file write lock on `lock_file`
// (made when missing), or -1 with errno set.  Closing the descriptor releases it.
int take_lock(const std::string &lock_file);

// The settings file as this process last read it: its "key = value" lines in order, and a
// number that grows with every reading of a settings file (of any root), so that a table built
// from the settings is built again only when the number moved.
struct Settings {
  std::vector<std::pair<std::string, std::string>> lines;
  uint64_t generation = 0;
};

// The current settings of the current root: the file is looked at again at most once a second,
// or at the first call after host_reload_settings, and read again only when it changed.
// Throws std::bad_alloc when memory runs out, the settings then kept as they were.
std::shared_ptr<const Settings> settings();
// settings()->generation, without taking the settings: what a table built on them compares.
uint64_t settings_generation();

}  // namespace nthost

#endif
