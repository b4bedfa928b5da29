/*
 * Builds patterns for assertion and abort lines: regex_quote escapes the caller's plain text,
 * file_regex adds the module name, and any line number matches.
 */
#include "death.h"

#include <cstring>

namespace qltest {
namespace {

std::string file_regex(const char *file) {
  return file ? "'" + regex_quote(file) + "'" : std::string("'[^']+'");
}

}  // namespace

std::string regex_quote(const std::string &text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    // strchr also finds the terminating NUL, so without the first test an embedded NUL would gain
    // a backslash.
    if (c != '\0' && std::strchr("\\^$.|?*+()[]{}", c)) out += '\\';
    out += c;
  }
  return out;
}

std::string assert_regex(const std::string &expr, const char *file) {
  return "PFM_ASSERT:\\(" + regex_quote(expr) + "\\) failed: " + file_regex(file) + ":[0-9]+\n";
}

std::string abort_regex(const std::string &what, const char *file) {
  return "pfm_abort: " + regex_quote(what) + " at " + file_regex(file) +
         ":[0-9]+ \\(exception 0xCCCCDEAD\\)\n";
}

}  // namespace qltest
