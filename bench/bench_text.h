// Texts the benchmarks put together from pieces.  Joining them by appending to one string,
// instead of chains of operator+ on temporaries, keeps g++ 12 at -O2 from a known false
// -Warray-bounds report inside the standard library's string copy.
#ifndef QL_BENCH_BENCH_TEXT_H
#define QL_BENCH_BENCH_TEXT_H

#include <initializer_list>
#include <string>
#include <string_view>

namespace qlbench {

inline std::string join(std::initializer_list<std::string_view> pieces) {
  size_t size = 0;
  for (std::string_view p : pieces) size += p.size();
  std::string out;
  out.reserve(size);
  for (std::string_view p : pieces) out.append(p.data(), p.size());
  return out;
}

}  // namespace qlbench

#endif
