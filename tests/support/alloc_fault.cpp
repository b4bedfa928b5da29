#include "alloc_fault.h"

#include <stdlib.h>

#include <atomic>
#include <new>

namespace {

std::atomic<bool> g_all_fail{false};
std::atomic<long> g_live{0};
thread_local long t_fail_in = -1;  // allocations left before the one that fails; -1: none

void *take(std::size_t n) {
  if (g_all_fail.load(std::memory_order_relaxed)) return nullptr;
  if (t_fail_in >= 0 && t_fail_in-- == 0) return nullptr;
  void *p = malloc(n ? n : 1);
  if (p) g_live.fetch_add(1, std::memory_order_relaxed);
  return p;
}

// Out of line, so that the compiler never pairs a free with a new it sees inlined.
[[gnu::noinline]] void give_back(void *p) {
  if (!p) return;
  g_live.fetch_sub(1, std::memory_order_relaxed);
  free(p);
}

}  // namespace

// The whole non-aligned family, so that every block (the nothrow forms included) goes back
// through the matching delete, sanitizer or not.
void *operator new(std::size_t n) {
  if (void *p = take(n)) return p;
  throw std::bad_alloc();
}
void *operator new[](std::size_t n) { return operator new(n); }
void *operator new(std::size_t n, const std::nothrow_t &) noexcept { return take(n); }
void *operator new[](std::size_t n, const std::nothrow_t &) noexcept { return take(n); }
void operator delete(void *p) noexcept { give_back(p); }
void operator delete[](void *p) noexcept { give_back(p); }
void operator delete(void *p, std::size_t) noexcept { give_back(p); }
void operator delete[](void *p, std::size_t) noexcept { give_back(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { give_back(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { give_back(p); }

namespace qltest {

NoMemory::NoMemory() { g_all_fail = true; }
NoMemory::~NoMemory() { g_all_fail = false; }

FailingAllocation::FailingAllocation(long at) { t_fail_in = at; }
FailingAllocation::~FailingAllocation() { t_fail_in = -1; }
bool FailingAllocation::fired() const { return t_fail_in < 0; }

long live_blocks() { return g_live.load(); }

}  // namespace qltest
