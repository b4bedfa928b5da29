// Test support: an operator new that fails on demand, for the tests of what a call does when
// memory runs out.  Linking the library `ql_test_alloc_fault` replaces operator new and
// operator delete of the whole test program; disarmed, they are malloc and free.
#ifndef QL_TESTS_SUPPORT_ALLOC_FAULT_H
#define QL_TESTS_SUPPORT_ALLOC_FAULT_H

#include <string>

#include <gtest/gtest.h>

namespace qltest {

// Every operator new of every thread fails while one lives.
class NoMemory {
 public:
  NoMemory();
  ~NoMemory();
  NoMemory(const NoMemory &) = delete;
  NoMemory &operator=(const NoMemory &) = delete;
};

// Arms the calling thread for the scope: its allocation number `at` from now (0: the next
// one) fails.  fired() tells whether that allocation was reached.
class FailingAllocation {
 public:
  explicit FailingAllocation(long at);
  ~FailingAllocation();
  FailingAllocation(const FailingAllocation &) = delete;
  FailingAllocation &operator=(const FailingAllocation &) = delete;
  bool fired() const;
};

// The blocks of operator new alive now, so that a test sees what a failed call left behind.
long live_blocks();

// Runs call() with its first allocation failing, then its second, and so on until a run never
// reaches the armed one; `check` sees the result of each run that ran out of memory.
template <class Call, class Check>
void fail_each_allocation(Call call, Check check) {
  for (long n = 0; n < 100000; ++n) {
    bool fired;
    decltype(call()) result;
    {
      FailingAllocation fail(n);
      result = call();
      fired = fail.fired();
    }
    if (!fired) return;
    SCOPED_TRACE("allocation " + std::to_string(n));
    check(result);
  }
  ADD_FAILURE() << "the call never ran whole";
}

}  // namespace qltest

#endif
