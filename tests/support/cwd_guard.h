// Test support: the Linux working directory of the process, given back at the end of a scope.
#ifndef QL_TESTS_SUPPORT_CWD_GUARD_H
#define QL_TESTS_SUPPORT_CWD_GUARD_H

#include <limits.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace qltest {

// Remembers the working directory when made and changes back to it when destroyed, so that a
// test that moves the process's directory never leaves the next test in a removed host root.
class CwdGuard {
 public:
  CwdGuard() {
    char buf[PATH_MAX];
    if (getcwd(buf, sizeof buf) != nullptr) saved_ = buf;
    EXPECT_FALSE(saved_.empty()) << "working directory unreadable";
  }
  ~CwdGuard() {
    if (!saved_.empty()) {
      EXPECT_EQ(chdir(saved_.c_str()), 0) << "cannot go back to " << saved_;
    }
  }
  CwdGuard(const CwdGuard &) = delete;
  CwdGuard &operator=(const CwdGuard &) = delete;

  const std::string &saved() const { return saved_; }

 private:
  std::string saved_;
};

}  // namespace qltest

#endif
