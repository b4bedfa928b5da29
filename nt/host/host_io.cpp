#include "host_io_priv.h"

#include <errno.h>
#include <fcntl.h>

namespace nthost {

bool read_text(const std::string &host_path, std::string *text, size_t limit) {
  text->clear();
  FdCloser in{open(host_path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return false;
  char buf[4096];
  for (;;) {
    ssize_t n = read(in.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (size_t(n) > limit - text->size()) {
      text->clear();
      return false;
    }
    text->append(buf, size_t(n));
  }
  return true;
}

}  // namespace nthost
