// Tests of the thread layer: the library lock, the mutex, the once-control and threads.
#include "ks/qlthread.h"

#include <errno.h>
#include <pthread.h>
#include <stdlib.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "death.h"
#include "host_fixture.h"
#include "ks/pfm.h"

namespace {

// Each case binds the library as it needs; an enter and leave leaves no thread bound.
class QlthreadTest : public qltest::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    pfm_init();
  }
};

// Entering nests: two enters take the depth to 2, so the first leave brings it to 1 and this
// thread stays bound. Only the leave that reaches 0 clears the attached id.
TEST_F(QlthreadTest, OutermostLeaveUnbinds) {
  qlthread_enter_critical_section();
  qlthread_enter_critical_section();
  EXPECT_EQ(qlthread_attached_tid(), qlthread_self());
  qlthread_leave_critical_section();
  EXPECT_EQ(qlthread_attached_tid(), qlthread_self());
  qlthread_leave_critical_section();
  EXPECT_EQ(qlthread_attached_tid(), 0u);
}

// Attaching binds the library without entering the lock. A try gives 0 when no thread is bound or
// when the caller already is, and 1 when another thread is bound, whose binding it leaves alone. A
// forced attach takes the binding over in either case.
TEST_F(QlthreadTest, TryAttachLeavesAnotherBoundThreadBound) {
  qlthread_enter_critical_section();
  qlthread_leave_critical_section();
  ASSERT_EQ(qlthread_attached_tid(), 0u);
  EXPECT_EQ(qlthread_try_attach_lib(), 0);
  const uint32_t self = qlthread_self();
  EXPECT_EQ(qlthread_attached_tid(), self);
  EXPECT_EQ(qlthread_try_attach_lib(), 0);
  int other_result = -1;
  uint32_t other_id = 0;
  // The join comes before the two results are read, so plain variables captured by reference are
  // enough here.
  std::thread([&] {
    other_id = qlthread_self();
    other_result = qlthread_try_attach_lib();
  }).join();
  EXPECT_EQ(other_result, 1);
  EXPECT_NE(other_id, self);
  EXPECT_EQ(qlthread_attached_tid(), self);
  std::thread([] { EXPECT_EQ(qlthread_force_attach_lib(), 0); }).join();
  EXPECT_NE(qlthread_attached_tid(), self);
  // The thread that forced its way in has ended, yet the library is not bound to this one again
  // until it forces its own attach.
  qlthread_force_attach_lib();
  EXPECT_EQ(qlthread_attached_tid(), self);
}

// The outer thread holds the lock while the other one tries to enter, so the flag must stay false
// until the leave below. The other thread then becomes the bound one, and its own leave ends with
// no thread bound.
TEST_F(QlthreadTest, LockWaitsForTheHolder) {
  qlthread_enter_critical_section();
  std::atomic<bool> entered{false};
  std::thread other([&] {
    qlthread_enter_critical_section();
    entered = true;
    EXPECT_EQ(qlthread_attached_tid(), qlthread_self());
    qlthread_leave_critical_section();
  });
  // The yields give the other thread a chance to reach the lock. If it starts late the check still
  // holds, so slow scheduling can't fail a working lock.
  for (int i = 0; i < 1000; ++i) std::this_thread::yield();
  EXPECT_FALSE(entered.load());
  qlthread_leave_critical_section();
  other.join();
  EXPECT_TRUE(entered.load());
  EXPECT_EQ(qlthread_attached_tid(), 0u);
}

// Two separate assertions guard a leave: the caller must be the bound thread, and the depth must
// be above zero. The statements run in a child process, so the state they spoil doesn't reach the
// later cases.
TEST_F(QlthreadTest, LeavingWrongly) {
  EXPECT_DEATH(
      {
        qlthread_enter_critical_section();
        std::thread([] { qlthread_leave_critical_section(); }).join();
      },
      qltest::assert_regex("qlthread_lib_attached_tid == qlthread_self()"));
  // A forced attach binds this thread without raising the depth. The owner check therefore passes,
  // and it is the count check that ends the process.
  EXPECT_DEATH(
      {
        qlthread_force_attach_lib();
        qlthread_leave_critical_section();
      },
      qltest::assert_regex("CRITICAL_SECTION_RECUR_COUNT > 0"));
}

// The count follows the owner's nested locks, 1 to 3 and back down to 0, and the owner id is
// cleared only with the last unlock. An unlock by another thread returns 1 and changes neither
// field.
TEST_F(QlthreadTest, MutexIsRecursiveForItsOwner) {
  qlthread_mutex_t m;
  ASSERT_EQ(qlthread_mutex_init(&m), 0);
  EXPECT_EQ(m.owner, 0u);
  EXPECT_EQ(m.count, 0);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(qlthread_mutex_lock(&m), 0);
    EXPECT_EQ(m.owner, qlthread_self());
    EXPECT_EQ(m.count, i);
  }
  int other_result = -1;
  std::thread([&] { other_result = qlthread_mutex_unlock(&m); }).join();
  EXPECT_EQ(other_result, 1);
  EXPECT_EQ(m.owner, qlthread_self());
  EXPECT_EQ(m.count, 3);
  for (int i = 2; i >= 0; --i) {
    EXPECT_EQ(qlthread_mutex_unlock(&m), 0);
    EXPECT_EQ(m.count, i);
  }
  EXPECT_EQ(m.owner, 0u);
  // A free mutex has owner 0, so even the thread that held it last is refused.
  EXPECT_EQ(qlthread_mutex_unlock(&m), 1);
  // Free again: another thread takes it.
  std::thread([&] {
    EXPECT_EQ(qlthread_mutex_lock(&m), 0);
    EXPECT_EQ(qlthread_mutex_unlock(&m), 0);
  }).join();
}

// The counter is a plain int, so two threads inside at once could lose increments, and the total
// would fall short of 4 * 2000 = 8000. Locking twice also checks that the inner unlock doesn't let
// another thread in early.
TEST_F(QlthreadTest, MutexExcludesOtherThreads) {
  qlthread_mutex_t m;
  qlthread_mutex_init(&m);
  int counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        qlthread_mutex_lock(&m);
        qlthread_mutex_lock(&m);
        ++counter;
        qlthread_mutex_unlock(&m);
        qlthread_mutex_unlock(&m);
      }
    });
  }
  for (auto &t : threads) t.join();
  EXPECT_EQ(counter, 8000);
}

qlthread_once_t once_ctl;  // two zero words; the event it gets lives as long as the process
std::atomic<int> once_runs{0};
std::atomic<bool> once_finished{false};

// The yields between the two marks keep the routine running for a while, so a caller that returned
// without waiting would probably find once_finished still false.
void once_routine() {
  ++once_runs;
  for (int i = 0; i < 1000; ++i) std::this_thread::yield();
  once_finished = true;
}

// The latch holds the threads back until all eight have arrived, so that their calls overlap. A
// call that returns before the routine has finished is counted in early. The call after the joins
// must return 0 without running the routine again.
TEST_F(QlthreadTest, OnceRunsTheRoutineOnceAndEveryCallerWaitsForIt) {
  constexpr int kThreads = 8;
  std::latch start(kThreads);
  std::atomic<int> early{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      EXPECT_EQ(qlthread_once(&once_ctl, once_routine), 0);
      if (!once_finished) ++early;
    });
  }
  for (auto &t : threads) t.join();
  EXPECT_EQ(once_runs, 1);
  EXPECT_EQ(early, 0);
  EXPECT_EQ(qlthread_once(&once_ctl, once_routine), 0);
  EXPECT_EQ(once_runs, 1);
}

// Runs on the created thread and hands its stack size back as the exit code, which the join then
// delivers. If the attributes can't be read it returns 0, which is below the least size of every
// case.
uint32_t stack_size_of_self(void *) {
  pthread_attr_t attr;
  size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  pthread_attr_getstacksize(&attr, &size);
  pthread_attr_destroy(&attr);
  return static_cast<uint32_t>(size);
}

// A request of 64 KiB is raised to 0x100000, and the raised size is written back into the caller's
// record; 4 MiB is kept as asked. Without attributes the thread still gets at least 1 MiB. The
// real stack is compared with "at least", since the system may give more.
TEST_F(QlthreadTest, SmallStackRequestIsRaisedToOneMiB) {
  struct Case {
    const char *name;
    bool given;
    uint32_t asked;
    uint32_t recorded;  // what the caller's record holds afterwards
    uint32_t least;     // the least stack the thread has
  };
  const Case cases[] = {
      {"64 KiB", true, 64 * 1024, 0x100000, 0x100000},
      {"no attributes", false, 0, 0, 0x100000},
      {"4 MiB", true, 4 * 0x100000, 4 * 0x100000, 4 * 0x100000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    qlthread_attr_t attr = {nullptr, c.asked, 0};
    uint32_t tid = 0;
    ASSERT_EQ(qlthread_create(&tid, c.given ? &attr : nullptr, stack_size_of_self, nullptr), 0);
    EXPECT_NE(tid, 0u);
    if (c.given) {
      EXPECT_EQ(attr.stack_size, c.recorded);
    }
    uint32_t stack = 0;
    ASSERT_EQ(qlthread_join(tid, &stack), 0);
    EXPECT_GE(stack, c.least);
  }
}

// The pointer argument carries a plain number, cut to the 32 bits of an exit code.
uint32_t returns_arg(void *arg) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg)); }

uint32_t exits_with_arg(void *arg) {
  qlthread_exit(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg)));
}

// The lock is entered twice so that the exit has a depth of 2 to undo: a single leave would keep
// it held.
uint32_t exits_bound(void *) {
  qlthread_enter_critical_section();
  qlthread_enter_critical_section();
  qlthread_exit(5);  // leaves the lock completely first
}

TEST_F(QlthreadTest, JoinGivesTheExitCode) {
  struct Case {
    const char *name;
    qlthread_start_t start;
    uintptr_t arg;
    uint32_t code;
  };
  const Case cases[] = {
      {"start routine returns", returns_arg, 42, 42},
      {"thread exits", exits_with_arg, 7, 7},
      {"bound thread exits inside the lock", exits_bound, 0, 5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t tid = 0;
    ASSERT_EQ(qlthread_create(&tid, nullptr, c.start, reinterpret_cast<void *>(c.arg)), 0);
    uint32_t code = 0;
    ASSERT_EQ(qlthread_join(tid, &code), 0);
    EXPECT_EQ(code, c.code);
  }
  // The lock was left by the exiting thread: this one gets it.
  qlthread_enter_critical_section();
  // Had the exiting thread kept any depth, the enter above would wait without end, so that fault
  // would show as a hang and not as a failed check.
  qlthread_leave_critical_section();
  EXPECT_EQ(qlthread_attached_tid(), 0u);

  uint32_t tid = 0;
  ASSERT_EQ(qlthread_create(&tid, nullptr, returns_arg, nullptr), 0);
  EXPECT_EQ(qlthread_join(tid, nullptr), 0);
  EXPECT_EQ(qlthread_join(tid, nullptr), EINVAL);  // seen ended: the id names no thread now
}

// Neither id came from qlthread_create: 0 names no thread, and the other belongs to the thread
// running the test.
TEST_F(QlthreadTest, JoinOfAnUnknownThreadFails) {
  EXPECT_EQ(qlthread_join(0, nullptr), EINVAL);
  EXPECT_EQ(qlthread_join(qlthread_self(), nullptr), EINVAL);
}

// --- Tracing ---

void trace_some() {
  // TRACE_QLTHREAD is already set in the environment by the time this runs.
  qlthread_init();
  qlthread_mutex_t m;
  qlthread_mutex_init(&m);
  qlthread_mutex_lock(&m);
  qlthread_mutex_lock(&m);
  qlthread_mutex_lock(&m);
  qlthread_mutex_unlock(&m);
  qlthread_mutex_unlock(&m);
  qlthread_mutex_unlock(&m);
  // The mutex is free by now, so this unlock fails and gives the "not the owner" line. The join
  // keeps that line ahead of those of the critical section.
  std::thread([&] { qlthread_mutex_unlock(&m); }).join();
  qlthread_enter_critical_section();
  qlthread_leave_critical_section();
  exit(0);
}

// The value must be the whole word in any mix of case: "tRuE" turns tracing on, while "TRUE " with
// its trailing blank does not.
TEST_F(QlthreadTest, TraceIsOnOnlyForTrue) {
  const char *const on[] = {"TRUE", "true", "tRuE"};
  const char *const off[] = {"1", "", "yes", "TRUE "};
  const std::string head = ">>> [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} \\(qlthread\\): \\[P[0-9]+\\]\\[T[0-9]+\\]";
  // The first lock is reported without a number and the nested ones with their depth, 2 and 3. The
  // unlocks report the depth that is left, 2 and 1, and then the release.
  const std::string lines =
      head + "Try to lock mutex [0-9]+\n" + head + "Mutex [0-9]+ is locked\n" + head +
      "Try to lock mutex [0-9]+\n" + head + "Mutex [0-9]+ is locked for 2 times\n" + head +
      "Try to lock mutex [0-9]+\n" + head + "Mutex [0-9]+ is locked for 3 times\n" + head +
      "Mutex [0-9]+ recursion count decrease to 2\n" + head +
      "Mutex [0-9]+ recursion count decrease to 1\n" + head + "Mutex [0-9]+ is unlocked\n" +
      head + "Fail to unlock mutex [0-9]+, for it's not the owner\n" + head +
      "Will enter Quillon critical section\n" + head + "Has entered Quillon critical section\n" +
      head + "Has left Quillon critical section\n";
  for (const char *value : on) {
    SCOPED_TRACE(value);
    setenv("TRACE_QLTHREAD", value, 1);
    // The anchors span all of the error output, so a missing, extra or reordered line fails the
    // match.
    EXPECT_EXIT(trace_some(), testing::ExitedWithCode(0), "^" + lines + "$");
  }
  for (const char *value : off) {
    SCOPED_TRACE(value);
    setenv("TRACE_QLTHREAD", value, 1);
    EXPECT_EXIT(trace_some(), testing::ExitedWithCode(0), "^$");
  }
}

void fail_create_and_join() {
  qlthread_init();
  qlthread_attr_t attr = {nullptr, 0, 0x4};  // asks for a suspended start
  uint32_t tid = 0;
  const int created = qlthread_create(&tid, &attr, returns_arg, nullptr);
  const int joined = qlthread_join(0, nullptr);
  // The exit code carries the check of both return values to the parent, while the pattern there
  // checks the trace.
  exit(created == EINVAL && joined == EINVAL ? 0 : 1);
}

// One call fails on create and one on join, and each line names the Windows function with the
// message that belongs to it.
TEST_F(QlthreadTest, FailedWindowsCallsAreTracedByName) {
  setenv("TRACE_QLTHREAD", "TRUE", 1);
  const std::string head = ">>> [0-9:.]+ \\(qlthread\\): \\[P[0-9]+\\]\\[T[0-9]+\\]";
  EXPECT_EXIT(fail_create_and_join(), testing::ExitedWithCode(0),
              "^" + head + "The '_beginthreadex' operation failed on Windows: Invalid argument\n" +
                  head +
                  "The 'OpenThread' operation failed on Windows: The parameter is incorrect\\.\n$");
}

}  // namespace
