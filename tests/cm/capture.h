// Test support of tests/cm: what a scope printed, and counting a text in it.
#ifndef QL_TESTS_CM_CAPTURE_H
#define QL_TESTS_CM_CAPTURE_H

#include <string>

#include <gtest/gtest.h>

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

}  // namespace cmtest

#endif
