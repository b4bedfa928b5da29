#include "fd_retake.h"

#include <dlfcn.h>
#include <errno.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

namespace {

enum State { kDisarmed, kArmed, kFired };

std::atomic<int> g_state{kDisarmed};
std::atomic<int> g_only{-1};  // the one number watched, or -1 for any socket
std::atomic<int> g_number{-1};
int g_stand_in = -1;  // a file of its own, so that its inode tells it apart from any other
struct stat g_stand_in_stat {};

int real_close(int fd) {
  using Close = int (*)(int);
  static const Close real = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "close"));
  return real(fd);
}

bool is_socket(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

// Seen by the libraries of the program, which the default hidden visibility would keep it from.
extern "C" __attribute__((visibility("default"))) int close(int fd) {
  if (g_state.load() != kArmed || (g_only >= 0 && fd != g_only) || !is_socket(fd))
    return real_close(fd);
  const int rc = real_close(fd);
  const int saved = errno;
  int armed = kArmed;
  if (rc == 0 && g_state.compare_exchange_strong(armed, kFired) &&
      dup2(g_stand_in, fd) == fd)
    g_number = fd;
  errno = saved;
  return rc;
}

namespace qltest {

RetakeClosedSocket::RetakeClosedSocket(int fd) {
  g_only = fd;
  g_number = -1;
  g_stand_in = memfd_create("retake", MFD_CLOEXEC);
  if (g_stand_in >= 0 && fstat(g_stand_in, &g_stand_in_stat) == 0) g_state = kArmed;
}

RetakeClosedSocket::~RetakeClosedSocket() {
  g_state = kDisarmed;
  if (still_open()) real_close(g_number);
  if (g_stand_in >= 0) real_close(g_stand_in);
  g_stand_in = -1;
  g_number = -1;
  g_only = -1;
}

int RetakeClosedSocket::number() const { return g_number; }

bool RetakeClosedSocket::still_open() const {
  struct stat st;
  const int n = g_number;
  return n >= 0 && fstat(n, &st) == 0 && st.st_dev == g_stand_in_stat.st_dev &&
         st.st_ino == g_stand_in_stat.st_ino;
}

}  // namespace qltest
