// Test support: the largest heap block asked for while a piece of a test runs, seen through the
// sanitizer's allocation hooks, so that a test shows a forged length or count reserving nothing
// it has no bytes for.  In a build without the hooks the answer is -1 and a test checks only
// what else it can see.
#ifndef QL_TESTS_SUPPORT_ALLOC_PEAK_H
#define QL_TESTS_SUPPORT_ALLOC_PEAK_H

#include <atomic>
#include <cstddef>
#include <cstdint>

extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void *, size_t),
    void (*free_hook)(const volatile void *)) __attribute__((weak));

namespace qltest {

namespace alloc_peak {

inline std::atomic<bool> armed{false};
inline std::atomic<size_t> largest{0};

inline void on_malloc(const volatile void *, size_t size) {
  if (!armed.load(std::memory_order_relaxed)) return;
  size_t seen = largest.load(std::memory_order_relaxed);
  while (size > seen && !largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
  }
}
inline void on_free(const volatile void *) {}

// The hooks go in once per process (the sanitizer keeps only a few pairs); a forked child
// keeps them.
inline bool installed() {
  static const bool done = __sanitizer_install_malloc_and_free_hooks != nullptr &&
                           __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
  return done;
}

}  // namespace alloc_peak

// The largest block any thread of the process asks for while code() runs; -1 in a build
// without the hooks.
template <class Code>
int64_t largest_allocation(Code code) {
  const bool hooked = alloc_peak::installed();
  alloc_peak::largest.store(0);
  alloc_peak::armed.store(true);
  code();
  alloc_peak::armed.store(false);
  return hooked ? int64_t(alloc_peak::largest.load()) : -1;
}

}  // namespace qltest

#endif
