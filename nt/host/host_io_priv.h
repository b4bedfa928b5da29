// Reading and closing the host root's own files, shared by the modules of nt/host.
#ifndef NT_HOST_HOST_IO_PRIV_H
#define NT_HOST_HOST_IO_PRIV_H

#include <stddef.h>
#include <stdint.h>
#include <unistd.h>

#include <string>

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

}  // namespace nthost

#endif
