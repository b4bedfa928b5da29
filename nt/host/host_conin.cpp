// Console input: keys without echo.  A terminal on standard input is switched to
// non-canonical, no-echo input for the whole session, so that keys typed between two reads
// never show; signals (Ctrl-C) still work.
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "host/host_conin.h"

struct host_conin_s {
  bool terminal = false;
  struct termios saved {};
};

host_conin_t host_conin_begin() {
  auto *in = new (std::nothrow) host_conin_s;
  if (!in) {
    host_set_last_error(NT_ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &in->saved) == 0) {
    struct termios raw = in->saved;
    raw.c_lflag &= ~tcflag_t(ECHO | ECHOE | ECHOK | ECHONL | ICANON);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    in->terminal = tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) == 0;
  }
  return in;
}

int host_conin_getch(host_conin_t in) {
  (void)in;
  unsigned char c;
  for (;;) {
    ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n == 1) break;
    if (n < 0 && errno == EINTR) continue;
    return -1;
  }
  // Terminals send DEL for the Backspace key; Windows' console gives a backspace.
  if (c == 0x7F) return '\b';
  return c;
}

void host_conin_end(host_conin_t in) {
  if (!in) return;
  if (in->terminal) tcsetattr(STDIN_FILENO, TCSANOW, &in->saved);
  delete in;
}
