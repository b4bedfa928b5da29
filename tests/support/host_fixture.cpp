#include "host_fixture.h"

#include "child_check.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

#include "host/host.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

extern char **environ;

namespace qltest {
namespace {

std::map<std::string, std::string> snapshot_env() {
  std::map<std::string, std::string> env;
  for (char **e = environ; e && *e; ++e) {
    const char *eq = std::strchr(*e, '=');
    if (eq) env.emplace(std::string(*e, size_t(eq - *e)), std::string(eq + 1));
  }
  return env;
}

void restore_env(const std::map<std::string, std::string> &saved) {
  auto now = snapshot_env();
  for (const auto &[name, value] : now)
    if (!saved.count(name)) unsetenv(name.c_str());
  for (const auto &[name, value] : saved) {
    auto it = now.find(name);
    if (it == now.end() || it->second != value) setenv(name.c_str(), value.c_str(), 1);
  }
}

// Reads both pipes until they close, feeding `input` to the child.
void pump(int in_fd, const std::string &input, int out_fd, int err_fd, ChildResult &r) {
  size_t sent = 0;
  if (input.empty() && in_fd >= 0) { close(in_fd); in_fd = -1; }
  while (out_fd >= 0 || err_fd >= 0) {
    pollfd fds[3];
    int n = 0;
    int idx_in = -1, idx_out = -1, idx_err = -1;
    if (in_fd >= 0) { idx_in = n; fds[n++] = {in_fd, POLLOUT, 0}; }
    if (out_fd >= 0) { idx_out = n; fds[n++] = {out_fd, POLLIN, 0}; }
    if (err_fd >= 0) { idx_err = n; fds[n++] = {err_fd, POLLIN, 0}; }
    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    char buf[4096];
    if (idx_in >= 0 && fds[idx_in].revents) {
      ssize_t w = write(in_fd, input.data() + sent, input.size() - sent);
      if (w > 0) sent += size_t(w);
      if (w < 0 || sent == input.size()) { close(in_fd); in_fd = -1; }
    }
    if (idx_out >= 0 && fds[idx_out].revents) {
      ssize_t k = read(out_fd, buf, sizeof buf);
      if (k > 0) r.out.append(buf, size_t(k)); else { close(out_fd); out_fd = -1; }
    }
    if (idx_err >= 0 && fds[idx_err].revents) {
      ssize_t k = read(err_fd, buf, sizeof buf);
      if (k > 0) r.err.append(buf, size_t(k)); else { close(err_fd); err_fd = -1; }
    }
  }
  if (in_fd >= 0) close(in_fd);
}

ChildResult spawn(const std::function<void()> &child, const std::string &input) {
  ChildResult r;
  int in[2], out[2], err[2], report[2];
  if (pipe(in) || pipe(out) || pipe(err) || pipe2(report, O_CLOEXEC)) return r;
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return r;
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1], report[0]}) close(fd);
    set_child_report_fd(report[1]);
    child();
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  close(report[1]);
  signal(SIGPIPE, SIG_IGN);
  pump(in[1], input, out[0], err[0], r);
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(st)) {
    r.exited = true;
    r.status = WEXITSTATUS(st);
  } else if (WIFSIGNALED(st)) {
    r.signal = WTERMSIG(st);
  }
  // What the child wrote is there by now; a grandchild that keeps the pipe open does not hold
  // the parent up.
  (void)fcntl(report[0], F_SETFL, O_NONBLOCK);
  r.failed_checks = report_child_failures(report[0]);
  close(report[0]);
  return r;
}

// Every host root of a test process, and of the processes it starts (death tests, children,
// fresh copies of the test program), lies in one base directory that the first test process
// makes and removes when it exits.  A process that ends on purpose never reaches its own
// clean-up, so only the base's owner can be trusted to remove what it leaves.
constexpr char kBaseVar[] = "QLTEST_HOST_BASE";

void remove_tree(const std::string &dir) {
  std::error_code ec;
  // Read-only files and directories a test left behind must not keep the tree alive.
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    chmod(it->path().c_str(), 0700);
  std::filesystem::remove_all(dir, ec);
}

std::string make_temp_dir(const std::string &parent, const char *prefix) {
  std::string tmpl = parent + "/" + prefix + ".XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  return buf.data();
}

class HostBase {
 public:
  static const std::string &dir() {
    static HostBase base;
    return base.dir_;
  }
  ~HostBase() {
    // A forked child that runs exit() must not take the tree from under its parent.
    if (getpid() == owner_) remove_tree(dir_);
  }

 private:
  HostBase() {
    if (const char *inherited = getenv(kBaseVar); inherited && *inherited) {
      struct stat st;
      if (stat(inherited, &st) == 0 && S_ISDIR(st.st_mode)) {
        dir_ = inherited;
        return;
      }
    }
    const char *tmp = getenv("TMPDIR");
    dir_ = make_temp_dir(tmp && *tmp ? tmp : "/tmp", "qltest");
    // Open to traversal: tests that drop to another account open their root (0755) through it.
    chmod(dir_.c_str(), 0755);
    owner_ = getpid();
    setenv(kBaseVar, dir_.c_str(), 1);
  }
  std::string dir_;
  pid_t owner_ = -1;
};

}  // namespace

HostRoot::HostRoot() {
  const std::string &base = HostBase::dir();  // sets the base variable before the snapshot
  saved_env_ = snapshot_env();
  root_ = make_temp_dir(base, "qlhost");
  setenv("QUILLON_HOST_ROOT", root_.c_str(), 1);
}

HostRoot::~HostRoot() {
  restore_env(saved_env_);
  remove_tree(root_);
}

void HostRoot::write_file(const std::string &relative, const std::string &text) const {
  std::filesystem::path p = std::filesystem::path(root_) / relative;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
  host_reload_settings();
}

void HostRoot::set_setting(const std::string &key, const std::string &value) const {
  std::ofstream(std::filesystem::path(root_) / "host.conf", std::ios::app)
      << key << " = " << value << "\n";
  host_reload_settings();
}

void HostTest::set_env(const char *name, const char *value) {
  if (value) setenv(name, value, 1); else unsetenv(name);
}

void write_file(const std::string &host_path, const std::string &text) {
  std::ofstream(host_path, std::ios::binary) << text;
}

std::string read_file(const std::string &host_path) {
  std::ifstream in(host_path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

namespace {
#if defined(__SANITIZE_ADDRESS__)
// The leak check of a child whose body succeeded.  A child forked from a process with other
// threads inherits their records but not the threads, and the check warns about each such
// thread on standard error even when nothing leaked; that text reaches the child's standard
// error, which tests compare, only together with a report of leaks.
bool leak_check_failed() {
  const int saved = dup(2);
  const int held = memfd_create("leak-check", MFD_CLOEXEC);
  // The check needs descriptors of its own: a body that left few free keeps them, and the
  // check's text goes to standard error unsorted.
  bool room = true;
  int spare[3];
  for (int &fd : spare) room = (fd = dup(2)) >= 0 && room;
  for (int fd : spare)
    if (fd >= 0) close(fd);
  if (!room || saved < 0 || held < 0 || dup2(held, 2) < 0) {
    if (saved >= 0) close(saved);
    if (held >= 0) close(held);
    return __lsan_do_recoverable_leak_check() != 0;
  }
  const bool leaked = __lsan_do_recoverable_leak_check() != 0;
  dup2(saved, 2);
  close(saved);
  if (leaked) {
    char buf[4096];
    ssize_t n = 0;
    for (off_t at = 0; (n = pread(held, buf, sizeof buf, at)) > 0; at += n)
      if (write(2, buf, size_t(n)) != n) break;
  }
  close(held);
  return leaked;
}
#endif

std::vector<std::function<void()>> &child_end_releases() {
  static std::vector<std::function<void()>> releases;
  return releases;
}
}  // namespace

void at_child_end(std::function<void()> release) {
  child_end_releases().push_back(std::move(release));
}

ChildResult run_child(const std::function<int()> &body, const std::string &input) {
  return spawn([&] {
    int rc = body();
    auto &releases = child_end_releases();
    while (!releases.empty()) {
      const std::function<void()> release = std::move(releases.back());
      releases.pop_back();
      release();
    }
    std::vector<std::function<void()>>().swap(releases);
    fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
    // _exit skips the leak check that a normal exit runs: what the child leaked would go
    // unseen.  The report goes to the child's standard error, which the test shows.
    if (rc == 0 && leak_check_failed()) rc = kChildLeaked;
#endif
    _exit(rc);
  }, input);
}

ChildResult run_program(const std::vector<std::string> &argv, const std::string &input) {
  return spawn([&] {
    std::vector<char *> args;
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }, input);
}

std::vector<int> take_every_descriptor() {
  const int probe = dup(0);
  CHILD_CHECK(probe >= 0);
  close(probe);
  const struct rlimit low = {rlim_t(probe) + 8, rlim_t(probe) + 8};
  CHILD_CHECK_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> held;
  held.reserve(16);
  for (int fd; (fd = dup(0)) >= 0;) held.push_back(fd);
  CHILD_CHECK_EQ(errno, EMFILE);
  return held;
}

}  // namespace qltest
