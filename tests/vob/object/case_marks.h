// Test support: markers a child writes to its standard error before each case, and what the
// child printed for one case.
#ifndef QL_TESTS_VOB_OBJECT_CASE_MARKS_H
#define QL_TESTS_VOB_OBJECT_CASE_MARKS_H

#include <cstdio>
#include <string>

namespace objtest {

// A marker in the child's standard error before the messages of case `name`.
inline void mark_case(const std::string &name) {
  std::fprintf(stderr, "\n@@%s@@\n", name.c_str());
}

// What the child printed after mark_case(name) up to the next marker.
inline std::string printed_case(const std::string &err, const std::string &name) {
  const std::string m = "@@" + name + "@@\n";
  const size_t at = err.find(m);
  if (at == std::string::npos) return "<no mark " + name + ">";
  const size_t from = at + m.size();
  const size_t to = err.find("\n@@", from);
  return err.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

}  // namespace objtest

#endif
