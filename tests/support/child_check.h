// Test support: checks inside a forked child that tell the parent what failed.
//
// A case that runs in a child of run_child, or of fork_child below, checks with
// CHILD_CHECK(condition), CHILD_CHECK_EQ(got, expected) and CHILD_CHECK_NE(got, unwanted).  The
// first check that fails sends the parent its text, the value expected and the value got, with
// its file and line, and ends the child with kChildCheckFailed; the parent reports it as a
// failure of the test at that line.  The processes such a child forks report the same way.  Each
// operand is evaluated once.
#ifndef QL_TESTS_SUPPORT_CHILD_CHECK_H
#define QL_TESTS_SUPPORT_CHILD_CHECK_H

#include <sys/types.h>

#include <string>

#include <gtest/gtest.h>

namespace qltest {

// The exit status of a child whose check failed.
constexpr int kChildCheckFailed = 86;
// The exit status of a forked child whose body succeeded but leaked memory (sanitizer builds).
constexpr int kChildLeaked = 87;

// Sends the report of a failed check to the parent and ends the child.  Outside a child of
// run_child or fork_child it prints the report and aborts.
[[noreturn]] void child_check_failed(const char *file, int line, const std::string &check,
                                     const std::string &expected, const std::string &got);

template <class G, class E>
bool child_values_equal(const G &got, const E &expected) {
  // The operands are compared as the test wrote them, mixed signs included.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
  return got == expected;
#pragma GCC diagnostic pop
}

template <class G, class E>
void child_check_eq(const char *file, int line, const char *got_text, const char *expected_text,
                    const G &got, const E &expected) {
  if (!child_values_equal(got, expected))
    child_check_failed(file, line, std::string(got_text) + " == " + expected_text,
                       ::testing::PrintToString(expected), ::testing::PrintToString(got));
}

template <class G, class E>
void child_check_ne(const char *file, int line, const char *got_text, const char *unwanted_text,
                    const G &got, const E &unwanted) {
  if (child_values_equal(got, unwanted))
    child_check_failed(file, line, std::string(got_text) + " != " + unwanted_text,
                       "not " + ::testing::PrintToString(unwanted), ::testing::PrintToString(got));
}

// fork() for a child that reports its failed checks: in the parent, wait_child waits for it
// and turns each report it sent into a failure of the running test.  Several children may be
// forked before they are waited for.
pid_t fork_child();
// waitpid(pid, status, 0) for a child of fork_child (status may be NULL).
pid_t wait_child(pid_t pid, int *status);

// Turns the reports read from `fd` into failures of the running test; their number.
int report_child_failures(int fd);
// In a child: the reports of its failed checks go to `fd`.
void set_child_report_fd(int fd);

}  // namespace qltest

#define CHILD_CHECK(condition)                                                              \
  do {                                                                                      \
    if (!(condition))                                                                       \
      ::qltest::child_check_failed(__FILE__, __LINE__, #condition, "true", "false");        \
  } while (0)
#define CHILD_CHECK_EQ(got, expected) \
  ::qltest::child_check_eq(__FILE__, __LINE__, #got, #expected, (got), (expected))
#define CHILD_CHECK_NE(got, unwanted) \
  ::qltest::child_check_ne(__FILE__, __LINE__, #got, #unwanted, (got), (unwanted))

#endif
