// Debugger output: every OutputDebugString text is appended to <root>/debug.log.
#include "host/host.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

void host_output_debug_string(const char *text) {
  if (!text) return;
  // Tracing never changes a result: the caller's errno and last error survive the write, and a
  // record that finds no memory is lost.
  int saved_errno = errno;
  uint32_t saved_error = host_get_last_error();
  host_no_throw_with([] {}, [&] {
    std::string record(text);
    // Each call is one record of the log, so that records of several writers never run
    // together.
    if (record.empty() || record.back() != '\n') record += '\n';
    std::string path = host_root() + "/debug.log";
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    // One write per record: with O_APPEND the kernel places it whole at the end of the file,
    // whoever else is appending.
    const char *p = record.data();
    size_t left = record.size();
    while (left > 0) {
      ssize_t n = write(fd, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      p += n;
      left -= size_t(n);
    }
    close(fd);
  });
  host_set_last_error(saved_error);
  errno = saved_errno;
}
