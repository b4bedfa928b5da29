/*
 * Reads and replaces whole text files through raw descriptors, and waits for write locks on lock
 * files. Reads, writes and lock waits cut short by a signal are tried again. The temporary name is
 * fixed for each path, so writers of one path must take turns, as a lock from take_lock allows.
 */
#include "host_io_priv.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>

#include "host/host.h"

namespace nthost {

bool read_text(const std::string &host_path, std::string *text, size_t limit) {
  text->clear();
  FdCloser in{open(host_path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return false;
  char buf[4096];
  for (;;) {
    ssize_t n = read(in.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      text->clear();
      return false;
    }
    if (n == 0) break;
    // The subtraction cannot wrap, since text never grows past limit: with 8000 of 8192 bytes
    // held, 192 more fit and 193 fail.
    if (size_t(n) > limit - text->size()) {
      text->clear();
      return false;
    }
    text->append(buf, size_t(n));
  }
  return true;
}

uint32_t replace_text(const std::string &host_path, const std::string &text, mode_t mode) {
  std::string tmp = host_path + ".new";
  FdCloser out{open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode)};
  if (out.fd < 0) return host_errno_to_win32(errno);
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(out.fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of 0 bytes sets no errno, so it counts as a full disk.
      uint32_t e = host_errno_to_win32(n < 0 ? errno : ENOSPC);
      unlink(tmp.c_str());
      return e;
    }
    done += size_t(n);
  }
  if (rename(tmp.c_str(), host_path.c_str()) != 0) {
    uint32_t e = host_errno_to_win32(errno);
    unlink(tmp.c_str());
    return e;
  }
  return 0;
}

int take_lock(const std::string &lock_file) {
  int fd = open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  // Zero start and length cover the whole file.
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  while (fcntl(fd, F_OFD_SETLKW, &fl) != 0) {
    if (errno != EINTR) {
      // close may overwrite the errno the caller reads.
      int e = errno;
      close(fd);
      errno = e;
      return -1;
    }
  }
  return fd;
}

}  // namespace nthost
