// Console output: terminals stand for consoles, intensity for bold.
#include "host/host_conout.h"

#include <errno.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace {

// One set of attributes for the process, as the console has one screen buffer.
std::atomic<uint16_t> current_attributes{HOST_CONSOLE_DEFAULT_ATTRIBUTES};

// write may take only part of the text, so the loop goes on from where it stopped: of the 4 bytes
// of "\033[1m", 3 taken leave 1 for the next pass. A call broken by a signal is repeated.
bool host_conout_write_all(int fd, const char *text) {
  size_t left = std::strlen(text);
  while (left > 0) {
    ssize_t n = write(fd, text, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      host_set_last_error(host_errno_to_win32(errno));
      return false;
    }
    text += n;
    left -= size_t(n);
  }
  return true;
}

}  // namespace

bool host_conout_is_console(int fd) { return fd >= 0 && isatty(fd) == 1; }

bool host_conout_get_attributes(int fd, uint16_t *attributes) {
  if (!host_conout_is_console(fd)) {
    host_set_last_error(NT_ERROR_INVALID_HANDLE);
    return false;
  }
  *attributes = current_attributes.load();
  return true;
}

bool host_conout_set_attributes(int fd, uint16_t attributes) {
  if (!host_conout_is_console(fd)) {
    host_set_last_error(NT_ERROR_INVALID_HANDLE);
    return false;
  }
  uint16_t old = current_attributes.exchange(attributes);
  bool was_bold = (old & HOST_FOREGROUND_INTENSITY) != 0;
  bool bold = (attributes & HOST_FOREGROUND_INTENSITY) != 0;
  // Only the intensity bit reaches the terminal; a change of other bits is stored and sends
  // nothing. Code 22 ends bold alone, where a full reset would drop colours too.
  if (was_bold == bold) return true;
  return host_conout_write_all(fd, bold ? "\033[1m" : "\033[22m");
}
