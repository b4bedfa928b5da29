// Test support: comparing Win32 error codes by name.
//
//   EXPECT_WIN32(ntregy_get_param(...), NT_ERROR_MORE_DATA);
//
// fails with "expected ERROR_MORE_DATA (234), got ERROR_FILE_NOT_FOUND (2)" after the call's
// text.  Both sides are taken as 32-bit codes, so int32_t and uint32_t results compare alike.
#ifndef QL_TESTS_SUPPORT_WIN32_EXPECT_H
#define QL_TESTS_SUPPORT_WIN32_EXPECT_H

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "nt/nterrors.h"

namespace qltest {

// "ERROR_MORE_DATA (234)", or the bare number for a code that the list does not name.
inline std::string win32_code_text(uint32_t code) {
  const char *name = nt_win32_error_name(code);
  std::string number = std::to_string(code);
  return name ? std::string(name) + " (" + number + ")" : "unnamed code " + number;
}

// The predicate of EXPECT_WIN32 / ASSERT_WIN32.
inline ::testing::AssertionResult win32_equal(const char *call_text, const char * /*expected*/,
                                              int64_t actual, int64_t expected) {
  uint32_t got = uint32_t(actual);
  uint32_t want = uint32_t(expected);
  if (got == want) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << call_text << "\n  expected " << win32_code_text(want)
                                       << ", got " << win32_code_text(got);
}

}  // namespace qltest

#define EXPECT_WIN32(call, expected) \
  EXPECT_PRED_FORMAT2(::qltest::win32_equal, call, expected)
#define ASSERT_WIN32(call, expected) \
  ASSERT_PRED_FORMAT2(::qltest::win32_equal, call, expected)

#endif
