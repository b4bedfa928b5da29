// Test support: the regular expressions that death tests match against the fault manager's
// assertion and abort texts.
#ifndef QL_TESTS_SUPPORT_DEATH_H
#define QL_TESTS_SUPPORT_DEATH_H

#include <string>

namespace qltest {

// `text` with every character that is special in a POSIX extended regular expression escaped.
std::string regex_quote(const std::string &text);

// The first line of a failed assertion of `expr`:
// "PFM_ASSERT:(<expr>) failed: '<file>':<line>".  `expr` is plain text, not a pattern; with
// `file` null any module name matches.
std::string assert_regex(const std::string &expr, const char *file = nullptr);

// The abort line that ends every assertion failure and panic:
// "pfm_abort: <what> at '<file>':<line> (exception 0xCCCCDEAD)"; `what` is plain text.
std::string abort_regex(const std::string &what, const char *file = nullptr);

}  // namespace qltest

#endif
