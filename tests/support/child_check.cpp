#include "child_check.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qltest {
namespace {

// A report is one write of the fields, each ended by a unit separator, and a record separator;
// one write below PIPE_BUF stays whole when several children share the pipe.
constexpr char kField = '\x1f';
constexpr char kRecord = '\x1e';
constexpr size_t kFieldMax = 700;

// Set in a child (and so inherited by what it forks); never in the test process itself.
int g_report_fd = -1;
int g_fork_read = -1;     // fork_child's pipe, in the parent
int g_fork_write = -1;

std::string field(const std::string &text) {
  std::string out = text.size() > kFieldMax ? text.substr(0, kFieldMax) + "..." : text;
  for (char &c : out)
    if (c == kField || c == kRecord) c = '?';
  return out + kField;
}

}  // namespace

void set_child_report_fd(int fd) { g_report_fd = fd; }

void child_check_failed(const char *file, int line, const std::string &check,
                        const std::string &expected, const std::string &got) {
  std::fflush(nullptr);
  const std::string record = field(file) + field(std::to_string(line)) + field(check) +
                             field(expected) + field(got) + kRecord;
  static_assert(5 * (kFieldMax + 4) + 1 < PIPE_BUF);
  if (g_report_fd >= 0) {
    (void)!write(g_report_fd, record.data(), record.size());
    _exit(kChildCheckFailed);
  }
  std::fprintf(stderr, "%s:%d: check %s failed: expected %s, got %s\n", file, line,
               check.c_str(), expected.c_str(), got.c_str());
  std::abort();
}

int report_child_failures(int fd) {
  std::string in;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) != 0;) {
    if (n > 0) {
      in.append(buf, size_t(n));
    } else if (errno != EINTR) {
      break;  // nothing more waiting (the descriptor does not block)
    }
  }
  int count = 0;
  for (size_t at = 0, end; (end = in.find(kRecord, at)) != std::string::npos; at = end + 1) {
    std::string fields[5];
    size_t pos = at;
    for (std::string &f : fields) {
      const size_t stop = in.find(kField, pos);
      if (stop == std::string::npos || stop > end) break;
      f = in.substr(pos, stop - pos);
      pos = stop + 1;
    }
    ADD_FAILURE_AT(fields[0].c_str(), std::atoi(fields[1].c_str()))
        << "Check in a child process failed: " << fields[2] << "\n  Expected: " << fields[3]
        << "\n  Got: " << fields[4];
    ++count;
  }
  return count;
}

pid_t fork_child() {
  if (g_report_fd >= 0) {
    // Forked from a child: its children report straight to the test process.
    std::fflush(nullptr);
    return fork();
  }
  if (g_fork_read < 0) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    (void)fcntl(fds[0], F_SETFL, O_NONBLOCK);
    g_fork_read = fds[0];
    g_fork_write = fds[1];
  }
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) set_child_report_fd(g_fork_write);
  return pid;
}

pid_t wait_child(pid_t pid, int *status) {
  pid_t got;
  while ((got = waitpid(pid, status, 0)) < 0 && errno == EINTR) {
  }
  if (g_fork_read >= 0) report_child_failures(g_fork_read);
  return got;
}

}  // namespace qltest
