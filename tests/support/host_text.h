// Test support: the host layer's UTF-16 texts written briefly in the cases.
//
//   EXPECT_EQ(U(path), "Z:\\dir");   // path: a UTF-16 text of the host layer
#ifndef QL_TESTS_SUPPORT_HOST_TEXT_H
#define QL_TESTS_SUPPORT_HOST_TEXT_H

#include <string>
#include <string_view>

#include "host/host.h"

namespace qltest {

inline std::u16string W(std::string_view s) { return host_utf16(s); }
inline std::string U(std::u16string_view s) { return host_utf8(s); }

}  // namespace qltest

#endif
