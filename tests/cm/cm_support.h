// Test support of tests/cm: a fresh working directory, what a scope printed, and counting a
// text in it.
#ifndef QL_TESTS_CM_CM_SUPPORT_H
#define QL_TESTS_CM_CM_SUPPORT_H

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "cwd_guard.h"
#include "host_fixture.h"
#include "locale_guard.h"

namespace cmtest {

// Standard output and error of a scope, joined.
class Output {
 public:
  Output() {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
  }
  ~Output() { (void)text(); }
  Output(const Output &) = delete;
  Output &operator=(const Output &) = delete;
  const std::string &text() {
    if (!done_) {
      out_ = testing::internal::GetCapturedStdout();
      text_ = out_ + testing::internal::GetCapturedStderr();
      done_ = true;
    }
    return text_;
  }
  // Standard output alone.
  const std::string &out() {
    (void)text();
    return out_;
  }

 private:
  bool done_ = false;
  std::string out_;
  std::string text_;
};

inline size_t count_of(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A fresh host root, the C locale and a fresh working directory <root>/w for every test.
class WorkDirTest : public qltest::CLocaleTest {
 protected:
  void SetUp() override {
    CLocaleTest::SetUp();
    cwd_.emplace();
    dir_ = host().path() + "/w";
    ASSERT_EQ(mkdir(dir_.c_str(), 0755), 0);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    cwd_.reset();
    CLocaleTest::TearDown();
  }
  // Writes <dir>/name.
  void file(const std::string &name, const std::string &text) {
    qltest::write_file(dir_ + "/" + name, text);
  }
  void subdir(const std::string &name) { ASSERT_EQ(mkdir((dir_ + "/" + name).c_str(), 0755), 0); }

  std::string dir_;

 private:
  std::optional<qltest::CwdGuard> cwd_;
};

}  // namespace cmtest

#endif
