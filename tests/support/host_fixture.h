// Test support: a fresh host root per test, restored environment variables, child processes.
#ifndef QL_TESTS_SUPPORT_HOST_FIXTURE_H
#define QL_TESTS_SUPPORT_HOST_FIXTURE_H

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_check.h"

namespace qltest {

// Sets QUILLON_HOST_ROOT to a new temporary directory for the life of the object, restores
// every environment variable the test changed, and removes the directory afterwards.
class HostRoot {
 public:
  HostRoot();
  ~HostRoot();
  HostRoot(const HostRoot &) = delete;
  HostRoot &operator=(const HostRoot &) = delete;

  const std::string &path() const { return root_; }
  // Writes <root>/<relative> with `text`, creating parent directories.
  void write_file(const std::string &relative, const std::string &text) const;
  // Appends "key = value" to <root>/host.conf.
  void set_setting(const std::string &key, const std::string &value) const;

 private:
  std::string root_;
  std::map<std::string, std::string> saved_env_;
};

// The fixture every test uses: a fresh host root and an environment restored afterwards.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override { host_.emplace(); }
  void TearDown() override { host_.reset(); }
  HostRoot &host() { return *host_; }

  // Sets (or with nullptr unsets) an environment variable; restored after the test.
  static void set_env(const char *name, const char *value);

 private:
  std::optional<HostRoot> host_;
};

// Whole-file helpers on Linux paths, for tests that look behind the host layer.
void write_file(const std::string &host_path, const std::string &text);
std::string read_file(const std::string &host_path);

// Result of a child process.
struct ChildResult {
  bool exited = false;   // exited normally
  int status = -1;       // exit status when exited
  int signal = 0;        // terminating signal otherwise
  std::string out;       // what it wrote to standard output
  std::string err;       // what it wrote to standard error
  int failed_checks = 0;  // checks of child_check.h that failed in it (each already a failure)
};

// Runs `body` in a forked child process with its standard output and error captured; the
// child's exit status is body's result.  `input` is fed to its standard input.  A check of
// child_check.h that fails in the child becomes a failure of the running test.
ChildResult run_child(const std::function<int()> &body, const std::string &input = {});
// Runs `release` when the body of the running child of run_child returns, before the child's
// memory is checked for leaks, the latest first: for fixtures that hand out by value what their
// callers cannot free.  Outside such a child it is kept until the process ends.
void at_child_end(std::function<void()> release);

// Runs a program with arguments, capturing its output.
ChildResult run_program(const std::vector<std::string> &argv, const std::string &input = {});

// In a child: every descriptor left taken, under a limit lowered to a few above those already
// open (so that running out takes a few rather than the system's many); the next open fails
// with EMFILE until the taken ones are closed.
std::vector<int> take_every_descriptor();

}  // namespace qltest

#endif
