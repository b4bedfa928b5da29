// Tests of the process fault manager: frames, the inhibit bracket, signals, exits and aborts.
#include "ks/pfm.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "death.h"
#include "host_fixture.h"
#include "ks/qlthread.h"

namespace {

using ks::pfm_protect;
using ks::pfm_then;

// The calling thread is the initialising and the bound thread, as after start-up.
class PfmTest : public qltest::HostTest {
 protected:
  // Runs before each test in the same process, so pfm_init and the attach have to bear being
  // repeated. The count checks catch a bracket, a suspension or a pending signal left by an
  // earlier test, which would shift the levels the tests compare.
  void SetUp() override {
    HostTest::SetUp();
    pfm_init();
    qlthread_force_attach_lib();
    ASSERT_EQ(pfm_inhibit_count(), 0);
    ASSERT_EQ(pfm_inhibit_suspend_count(), 0);
    ASSERT_EQ(pfm_blocked_count(), 0);
  }
  // A level left here would put the next test's records one level too high, and a pending signal
  // would be raised in the middle of it.
  void TearDown() override {
    EXPECT_EQ(pfm_inhibit_count(), 0);
    EXPECT_EQ(pfm_blocked_count(), 0);
    HostTest::TearDown();
  }
};

// Runs `body` in a frame that recovers, and returns the status that reached it (0: none).
template <class Body>
int caught(Body &&body) {
  // The record lives in this frame, so it stays valid for as long as the body can raise. The
  // handler takes whatever status comes, so no fault goes past this function.
  cl_rec_t rec{};
  return pfm_protect(rec, 0, body, [](int) { return pfm_then::recover; });
}

// --- Frames ---

TEST_F(PfmTest, RaiseReachesTheInnermostRecord) {
  // Status 7 must trip only B, the newest record, while A stays set. Once B has recovered it is
  // out of the chain, and status 8 then finds A.
  cl_rec_t a{};
  cl_rec_t b{};
  int a_status = 0;
  int b_status = 0;
  int b_level = -1;
  int b_armed_at = -1;
  pfm_protect(
      a, 0,
      [&] {
        // This takes the level from 0 to 1 before B is armed. B's handler therefore runs at 2, and
        // recovering puts the count back to 1 for the pfm_enable below.
        pfm_inhibit();  // B is armed one level in
        b_armed_at = pfm_inhibit_count();
        pfm_protect(
            b, 0, [&] { pfm_raise(7); },
            [&](int status) {
              b_status = status;
              b_level = pfm_inhibit_count();
              EXPECT_EQ(b.magic, MAGIC_TRIPPED);
              EXPECT_EQ(a.magic, MAGIC_SET);
              return pfm_then::recover;
            });
        EXPECT_EQ(pfm_inhibit_count(), b_armed_at);  // pfm_enable restored it
        pfm_enable();
        pfm_raise(8);  // A is the root again
      },
      [&](int status) {
        a_status = status;
        return pfm_then::recover;
      });
  EXPECT_EQ(b_status, 7);
  EXPECT_EQ(b_level, b_armed_at + 1);
  EXPECT_EQ(a_status, 8);
  EXPECT_EQ(a.magic, MAGIC_TRIPPED);
}

// The handler's level depends only on the level before arming: it is that level plus one, whatever
// the record's flag and whatever the block took. Armed at 2 with one more taken inside, the count
// is 3 at the raise and 3 in the handler, then 2 after recovery. Armed at 0 with three taken, it
// goes from 3 to 1 and then 0.
TEST_F(PfmTest, FaultPathBringsTheCountsToTheArmedLevel) {
  struct Case {
    const char *name;
    int armed_inhibit;  // levels held when the record is armed
    int arm_flag;       // pfm_cleanup_start's inhibit argument
    int raised_inhibit; // levels taken inside the block
    int raised_suspend;
    int fault_level;    // inhibit count on the fault path
  };
  const Case cases[] = {
      {"three levels at level 0", 0, 0, 3, 0, 1},
      {"no level at level 0", 0, 0, 0, 0, 1},
      {"record that inhibits", 0, 1, 2, 0, 1},
      {"armed at level 2", 2, 0, 1, 0, 3},
      {"suspensions", 0, 0, 1, 3, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < c.armed_inhibit; ++i) pfm_inhibit();
    cl_rec_t rec{};
    int level = -1;
    int suspend = -1;
    const int status = pfm_protect(
        rec, c.arm_flag,
        [&] {
          // The block never gives these levels and suspensions back itself. The fault path has to
          // do it, or an abandoned block would leave the process inhibited.
          for (int i = 0; i < c.raised_inhibit; ++i) pfm_inhibit();
          for (int i = 0; i < c.raised_suspend; ++i) pfm_inhibit_suspend();
          pfm_raise(5);
        },
        [&](int) {
          level = pfm_inhibit_count();
          suspend = pfm_inhibit_suspend_count();
          return pfm_then::recover;
        });
    EXPECT_EQ(status, 5);
    EXPECT_EQ(level, c.fault_level);
    EXPECT_EQ(suspend, 0);
    // Recovery leaves the levels held before arming, so the caller still owes exactly its own
    // enables, which the loop below makes.
    EXPECT_EQ(pfm_inhibit_count(), c.armed_inhibit);
    for (int i = 0; i < c.armed_inhibit; ++i) pfm_enable();
  }
}

// The inner handler returns void, which pfm_protect treats like pass. The outer handler must then
// see level 1, its own armed level 0 plus one, so the levels of the two fault paths do not add up.
TEST_F(PfmTest, PassedFaultReachesTheOuterRecord) {
  cl_rec_t outer{};
  cl_rec_t inner{};
  bool inner_ran = false;
  const int status = pfm_protect(
      outer, 0,
      [&] {
        pfm_protect(
            inner, 1, [&] { pfm_raise(9); },
            [&](int status) {
              inner_ran = true;
              EXPECT_EQ(status, 9);
              // returning nothing passes the fault on
            });
        ADD_FAILURE() << "passed fault came back";
      },
      [&](int status) {
        EXPECT_EQ(pfm_inhibit_count(), 1);
        return status == 9 ? pfm_then::recover : pfm_then::pass;
      });
  EXPECT_TRUE(inner_ran);
  EXPECT_EQ(status, 9);
}

// The first run raises 1 and the second raises 2, each handled and re-armed. The third has three
// entries in levels and ends without a raise, so pfm_protect returns 0 although two faults passed
// through the record.
TEST_F(PfmTest, RearmedRecordRunsTheBlockAgain) {
  cl_rec_t rec{};
  std::vector<int> levels;
  const int status = pfm_protect(
      rec, 1,
      [&] {
        levels.push_back(pfm_inhibit_count());
        if (levels.size() < 3) pfm_raise(static_cast<int>(levels.size()));
      },
      [&](int status) {
        EXPECT_EQ(status, static_cast<int>(levels.size()));
        EXPECT_EQ(pfm_inhibit_count(), 1);
        return pfm_then::rearm;
      });
  EXPECT_EQ(status, 0);
  // The re-armed block runs at the level the record saved: the reset left the fault path's.
  EXPECT_EQ(levels, (std::vector<int>{1, 0, 0}));
}

// A released record carries the same magic as one that has fired, and arming sets it again. In the
// second half it is armed above the record of caught and released before the raise, so status 3
// must go to caught and not to the stale record.
TEST_F(PfmTest, ReleasedRecordCanBeArmedAgain) {
  cl_rec_t rec{};
  rec.status = 0;
  EXPECT_EQ(pfm_cleanup_start(&rec, 0), 0);
  EXPECT_EQ(pfm_cleanup_rls(&rec), 0);
  EXPECT_EQ(rec.magic, MAGIC_TRIPPED);
  EXPECT_EQ(caught([&] {
              rec.status = 0;
              EXPECT_EQ(pfm_cleanup_start(&rec, 0), 0);
              EXPECT_EQ(rec.magic, MAGIC_SET);
              EXPECT_EQ(pfm_cleanup_rls(&rec), 0);
              pfm_raise(3);
            }),
            3);
}

// A result of 0 from pfm_protect means that the block ended without a fault, so a raise must never
// deliver 0 or its caller would take the fault for success.
TEST_F(PfmTest, StatusZeroIsRaisedAsOne) { EXPECT_EQ(caught([] { pfm_raise(0); }), 1); }

// Counts destructor runs, which happen on the way to the frame only if the raise unwinds the
// stack. A plain jump would leave the count at 0.
struct Witness {
  int *count;
  ~Witness() { ++*count; }
};

void raise_deep(int depth, int *destroyed) {
  Witness w{destroyed};
  if (depth == 0) pfm_raise(11);
  // The compiler cannot see through a volatile pointer, so it cannot fold the recursion into one
  // frame and every depth keeps its own object.
  void (*volatile deeper)(int, int *) = raise_deep;
  deeper(depth - 1, destroyed);
}

TEST_F(PfmTest, ObjectsBetweenRaiseAndFrameAreDestroyed) {
  int destroyed = 0;
  EXPECT_EQ(caught([&] {
              Witness outer{&destroyed};
              raise_deep(4, &destroyed);
            }),
            11);
  // Depths 4 down to 0 make five objects, and the one in the block itself makes six.
  EXPECT_EQ(destroyed, 6);
}

// Outside a bracket the status arrives unchanged and at once. Inside one, neither 12 nor 13
// survives: both calls share a single pending interrupt, so the blocked count is 1 and not 2.
TEST_F(PfmTest, DeferredRaiseWaitsForTheBracket) {
  EXPECT_EQ(caught([] { pfm_raise_deferred(12); }), 12);
  // Inhibited: an interrupt is left pending, and its delivery raises 4.
  EXPECT_EQ(caught([] {
              pfm_inhibit();
              pfm_raise_deferred(12);
              pfm_raise_deferred(13);
              EXPECT_EQ(pfm_blocked_count(), 1);
              pfm_enable();
              ADD_FAILURE() << "no raise at the outermost enable";
            }),
            PFM_STATUS_INTERRUPT);
}

// --- Assertions ---


TEST_F(PfmTest, MisuseOfRecordsFailsItsAssertion) {
  // Each death statement runs in a child process, so the armed records and levels it leaves behind
  // do not reach the later checks. Here the record is armed while it is already in the chain,
  // which would link it to itself.
  EXPECT_DEATH(
      {
        cl_rec_t rec{};
        rec.status = 0;
        pfm_cleanup_start(&rec, 0);
        rec.status = 0;
        pfm_cleanup_start(&rec, 0);
      },
      qltest::assert_regex("cl_tmp != cl_rec"));
  // Records have to be released newest first: A is not the root while B is still armed above it.
  EXPECT_DEATH(
      {
        cl_rec_t a{};
        cl_rec_t b{};
        pfm_cleanup_start(&a, 0);
        pfm_cleanup_start(&b, 0);
        pfm_cleanup_rls(&a);
      },
      qltest::assert_regex("cl_rec == cl_rec_root && cl_rec->magic == MAGIC_SET"));
  // Only a record that has fired can be reset. This one is armed but nothing was raised.
  EXPECT_DEATH(
      {
        cl_rec_t rec{};
        pfm_cleanup_start(&rec, 0);
        pfm_cleanup_reset(&rec);
      },
      qltest::assert_regex("cl_rec->magic == MAGIC_TRIPPED"));
  EXPECT_DEATH(pfm_enable(), qltest::assert_regex("inh_count >= 0"));
  EXPECT_DEATH(pfm_enable_suspend(), qltest::assert_regex("pfm_inh_susp_count >= 0"));
  EXPECT_DEATH(pfm_proc_init(PFM_PROCESS_INVALID), qltest::assert_regex("proc_type != PFM_PROCESS_INVALID"));
  // The wait has to be entered with exactly one level held, so a nested bracket is refused.
  EXPECT_DEATH(
      {
        pfm_inhibit();
        pfm_inhibit();
        pfm_select_inhibited(0, nullptr, nullptr, nullptr, nullptr);
      },
      qltest::assert_regex("pfm_inh_count == 1"));
}

// The armed record's frame is on the first thread's stack, which another thread cannot unwind. A
// raise meant for that thread has to go through pfm_raise_ql_thread instead.
TEST_F(PfmTest, RaiseFromAnotherThreadWhileArmedFails) {
  EXPECT_DEATH(
      {
        cl_rec_t rec{};
        pfm_cleanup_start(&rec, 0);
        std::thread([] { pfm_raise(6); }).join();
      },
      qltest::assert_regex("GetCurrentThreadId() == pfm_init_thread_id"));
}

TEST_F(PfmTest, AssertionsAndPanicsAbortWithTheirTexts) {
  EXPECT_DEATH(pfm_assert_fail("x > 0", "mod.cpp", 12),
               "PFM_ASSERT:\\(x > 0\\) failed: 'mod.cpp':12\n"
               "pfm_abort: x > 0 at 'mod.cpp':12 \\(exception 0xCCCCDEAD\\)\n");
  EXPECT_DEATH(pfm_panic("mod.cpp", 40),
               "\\*\\*\\*ABORT\\*\\*\\*  'mod.cpp':40\n"
               "pfm_abort: \\*\\*\\* Panic \\*\\*\\* at 'mod.cpp':40 \\(exception 0xCCCCDEAD\\)\n");
  EXPECT_DEATH(PFM_ASSERT(1 + 1 == 3), qltest::assert_regex("1 + 1 == 3"));
  // EXPECT_DEATH would also accept an ordinary non-zero exit, so the signal that ends the process
  // is checked separately.
  EXPECT_EXIT(pfm_panic("mod.cpp", 1), testing::KilledBySignal(SIGABRT), "");
}

// The print of an assertion is a check point; a raise forwarded by another thread must not
// carry the process past the failed assertion into a frame that recovers.
TEST_F(PfmTest, ForwardedRaiseDoesNotEscapeAnAssertion) {
  struct Case {
    const char *name;
    void (*fail)();
    std::string text;
  } const kCases[] = {
      {"assertion", [] { pfm_assert_fail("x > 0", "mod.cpp", 12); },
       qltest::assert_regex("x > 0", "mod.cpp")},
      {"panic", [] { pfm_panic("mod.cpp", 40); }, "\\*\\*\\*ABORT\\*\\*\\*  'mod.cpp':40\n"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    // The forwarded raise is queued before the failure starts. If a check point let it out, caught
    // would recover and the child would leave with status 0, which EXPECT_DEATH does not count as
    // a death.
    EXPECT_DEATH(
        {
          std::thread([] { pfm_raise_ql_thread(21); }).join();
          caught(c.fail);
          _exit(0);
        },
        c.text);
  }
}

TEST_F(PfmTest, AbortTextIsCutToItsBuffer) {
  // "pfm_abort: " (11 bytes) and 2036 of the expression fill the 2047 characters.
  const std::string expr(3000, 'e');
  // The cut also drops the place, " at 'f.cpp':1", while the exception number is added after the
  // cut text and so is still printed. The space right after the repeat makes 2036 an exact count.
  EXPECT_DEATH(pfm_assert_fail(expr.c_str(), "f.cpp", 1),
               "\npfm_abort: e{2036} \\(exception 0xCCCCDEAD\\)\n");
}

// --- Exit ---

void say(int status, void *datum) {
  // snprintf returns the length it wanted, not what it stored, so the names given as datum have to
  // be short enough for the buffer.
  char line[64];
  const int n = snprintf(line, sizeof line, "%s(%d) ", static_cast<const char *>(datum), status);
  (void)!write(STDERR_FILENO, line, static_cast<size_t>(n));
}

void exit_function(int status) {
  say(status, const_cast<char *>("exit"));
  // An exit function must not return. _exit ends the process without the C library's exit
  // processing, so nothing is printed after this text.
  _exit(status);
}

TEST_F(PfmTest, ExitRunsHandlersNewestFirstThenTheExitFunction) {
  // The handler for g was registered last and runs first, and both get the status given to
  // pfm_exit. The function replaced by pfm_set_exit is the C library's exit; anything else ends
  // the child with 99 and fails the expected code.
  EXPECT_EXIT(
      {
        pfm_on_exit(say, const_cast<char *>("f"));
        pfm_on_exit(say, const_cast<char *>("g"));
        if (pfm_set_exit(exit_function) != exit) _exit(99);
        pfm_exit(3);
      },
      testing::ExitedWithCode(3), "^g\\(3\\) f\\(3\\) exit\\(3\\) $");
  // Handlers left at process exit run with status 0.
  EXPECT_EXIT(
      {
        pfm_on_exit(say, const_cast<char *>("f"));
        exit(5);
      },
      testing::ExitedWithCode(5), "^f\\(0\\) $");
}

TEST_F(PfmTest, RaiseWithoutRecordExitsWithTheStatus) {
  EXPECT_EXIT(pfm_raise(9), testing::ExitedWithCode(9), "");
  // With no record armed there is no frame to reach, so a raise from another thread is allowed
  // here. It ends the process through the exit handlers with its own status.
  EXPECT_EXIT(
      {
        pfm_on_exit(say, const_cast<char *>("h"));
        std::thread([] { pfm_raise(17); }).join();
      },
      testing::ExitedWithCode(17), "h\\(17\\)");
}

// --- Signals ---

TEST_F(PfmTest, InterruptWhileInhibitedIsRaisedAtTheOutermostEnable) {
  // Flushed first so that earlier text does not land in the capture, which is compared in full.
  fflush(stderr);
  testing::internal::CaptureStderr();
  bool outermost = false;
  const int status = caught([&] {
    pfm_inhibit();
    pfm_inhibit();
    raise(SIGINT);
    EXPECT_EQ(pfm_blocked_count(), 1);
    pfm_test_raise();  // inhibited: nothing happens
    raise(SIGINT);
    EXPECT_EQ(pfm_blocked_count(), 1);
    // Goes from level 2 to 1 and must deliver nothing; the flag set next proves that control came
    // back from it.
    pfm_enable();
    outermost = true;
    pfm_enable();
    ADD_FAILURE() << "no raise at the outermost enable";
  });
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, PFM_STATUS_INTERRUPT);
  EXPECT_TRUE(outermost);
  // Two signals were sent but one line is expected: the second finds an interrupt already pending
  // and adds neither a count nor a message.
  EXPECT_EQ(err, "pfm_signal_handler: got signal 2, inhibited\n");
}

TEST_F(PfmTest, SignalIsHandledAtTheNextCheck) {
  struct Case {
    const char *name;
    int sig;
  };
  const Case cases[] = {{"interrupt", SIGINT}, {"termination", SIGTERM}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    bool after_signal = false;
    // Taking the signal only records it, and the raise comes from the check on the bound thread.
    // Termination arrives with the same status as an interrupt, so a handler cannot tell them
    // apart by it.
    const int status = caught([&] {
      raise(c.sig);
      after_signal = true;  // the signal itself never raises
      pfm_test_raise();
      ADD_FAILURE() << "no raise at the check";
    });
    EXPECT_TRUE(after_signal);
    EXPECT_EQ(status, PFM_STATUS_INTERRUPT);
  }
}

std::atomic<int> handled_signal{0};
void program_handler(int sig) { handled_signal = sig; }

TEST_F(PfmTest, ProgramHandlerRunsOnTheBoundThread) {
  // No program handler yet: SIG_IGN after initialisation, SIG_DFL once a case reset it.
  const pfm_signal_t previous = pfm_signal(SIGUSR1, program_handler);
  EXPECT_TRUE(previous == reinterpret_cast<pfm_signal_t>(SIG_IGN) ||
              previous == reinterpret_cast<pfm_signal_t>(SIG_DFL));
  handled_signal = 0;
  // The program's handler is not run in signal context: the value stays 0 until pfm_test_raise
  // calls the handler as an ordinary function.
  raise(SIGUSR1);
  EXPECT_EQ(handled_signal, 0);
  pfm_test_raise();
  EXPECT_EQ(handled_signal, SIGUSR1);
  // Inhibited, it waits for the outermost enable.
  handled_signal = 0;
  pfm_inhibit();
  raise(SIGUSR1);
  pfm_test_raise();
  EXPECT_EQ(handled_signal, 0);
  pfm_enable();
  EXPECT_EQ(handled_signal, SIGUSR1);
  // Besides checking that the replaced handler is returned, this takes it out again so that it
  // does not stay installed for later tests.
  EXPECT_EQ(pfm_signal(SIGUSR1, reinterpret_cast<pfm_signal_t>(SIG_DFL)), program_handler);
  EXPECT_EQ(pfm_signal(0, program_handler), reinterpret_cast<pfm_signal_t>(SIG_ERR));
  EXPECT_EQ(pfm_signal(23, program_handler), reinterpret_cast<pfm_signal_t>(SIG_ERR));
}

bool readable(int fd) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(fd, &set);
  // The limit turns a lost wake-up into a failed test instead of a hang. select only looks at the
  // descriptor, so the byte stays there for the check that follows.
  struct timeval tv = {30, 0};
  return select(fd + 1, &set, nullptr, nullptr, &tv) == 1;
}

TEST_F(PfmTest, InterruptOnAnotherThreadReachesTheBoundThreadThroughTheSocket) {
  const int sock = pfm_get_raise_socket();
  ASSERT_GE(sock, 0);
  EXPECT_EQ(pfm_get_raise_socket(), sock);
  // The join makes sure that the signal has been taken before the socket is looked at. The other
  // thread cannot raise into this one's frames, so it makes the socket readable instead.
  std::thread([] { raise(SIGINT); }).join();  // the signal is taken on that thread
  EXPECT_TRUE(readable(sock));
  EXPECT_EQ(caught([] {
              pfm_test_raise();
              ADD_FAILURE() << "no raise at the check";
            }),
            PFM_STATUS_INTERRUPT);
  EXPECT_EQ(pfm_flush_raise_socket(), -1);  // drained
}

// Unlike a deferred raise, a forwarded one keeps its number through the bracket: 21 must arrive,
// not the interrupt status. The test accepts it at pfm_enable or at the check after it.
TEST_F(PfmTest, RaiseFromAnotherThreadIsForwarded) {
  const int sock = pfm_get_raise_socket();
  std::thread([] { pfm_raise_ql_thread(21); }).join();
  EXPECT_TRUE(readable(sock));
  EXPECT_EQ(caught([] {
              pfm_inhibit();
              pfm_test_raise();  // inhibited: it waits
              pfm_enable();
              pfm_test_raise();
              ADD_FAILURE() << "no raise at the check";
            }),
            21);
  EXPECT_EQ(caught([] { pfm_raise_ql_thread(22); }), 22);  // on the bound thread: at once
}

// Blocks until thread `tid` sleeps in the kernel (here: in select).
void wait_until_sleeping(uint32_t tid) {
  // The directory is named by the kernel's thread number, so a pthread_t would not do here.
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
  for (int i = 0; i < 200000; ++i) {
    std::ifstream in(path);
    std::string stat;
    std::getline(in, stat);
    // The command name stands in parentheses and may itself contain one, so the last is searched
    // for. In "12 (a) b) S 1" the state letter is two characters after it.
    const size_t close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S') return;
    std::this_thread::yield();
  }
}

TEST_F(PfmTest, SignalBreaksSelectInhibited) {
  struct Case {
    const char *name;
    bool to_waiting_thread;  // else the signal is taken on the signalling thread
  };
  const Case cases[] = {{"signal on the waiting thread", true},
                        {"signal on another thread", false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Both identities are taken before the second thread starts; inside its lambda these calls
    // would name the signaller.
    const uint32_t waiter = qlthread_self();
    const pthread_t waiter_thread = pthread_self();
    std::thread signaller([&] {
      // Without this wait the signal could come before the select, which is the already pending
      // case tested separately below.
      wait_until_sleeping(waiter);
      if (c.to_waiting_thread) {
        pthread_kill(waiter_thread, SIGINT);
      } else {
        raise(SIGINT);
      }
    });
    int result = 0;
    int err = 0;
    const int status = caught([&] {
      pfm_inhibit();
      fd_set set;
      FD_ZERO(&set);
      FD_SET(fds[0], &set);
      // Nothing is written to the pipe and there is no timeout, so only the signal can end this
      // wait.
      result = pfm_select_inhibited(fds[0] + 1, &set, nullptr, nullptr, nullptr);
      // Saved at once, because the checks below may change errno.
      err = errno;
      EXPECT_EQ(pfm_inhibit_count(), 1);
      EXPECT_EQ(pfm_blocked_count(), 1);
      pfm_enable();  // the interrupt stayed pending
      ADD_FAILURE() << "no raise at the outermost enable";
    });
    // The raise unwinds only as far as caught, so this is reached in either case. The thread uses
    // c and the waiter's names by reference and must end before they go out of scope.
    signaller.join();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(err, EINTR);
    EXPECT_EQ(status, PFM_STATUS_INTERRUPT);
    close(fds[0]);
    close(fds[1]);
  }
}

TEST_F(PfmTest, SelectInhibitedWithAPendingSignalDoesNotWait) {
  const int status = caught([] {
    pfm_inhibit();
    raise(SIGTERM);
    errno = 0;
    // With no descriptors and no timeout this would block for ever if the pending signal were not
    // looked at before waiting.
    EXPECT_EQ(pfm_select_inhibited(0, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(errno, EINTR);
    pfm_enable();
  });
  EXPECT_EQ(status, PFM_STATUS_INTERRUPT);
}

TEST_F(PfmTest, SelectInhibitedReportsReadyDescriptors) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  pfm_inhibit();
  fd_set set;
  FD_ZERO(&set);
  FD_SET(fds[0], &set);
  struct timeval tv = {30, 0};
  EXPECT_EQ(pfm_select_inhibited(fds[0] + 1, &set, nullptr, nullptr, &tv), 1);
  EXPECT_TRUE(FD_ISSET(fds[0], &set));
  // The result is 1 for the pipe alone, and the manager's own socket must not appear in the
  // caller's set.
  EXPECT_FALSE(FD_ISSET(pfm_get_raise_socket(), &set));
  struct timeval zero = {0, 0};
  FD_ZERO(&set);
  // A zero timeout with nothing to watch returns 0, which keeps an expired wait apart from the -1
  // of an interrupted one.
  EXPECT_EQ(pfm_select_inhibited(0, &set, nullptr, nullptr, &zero), 0);
  EXPECT_EQ(pfm_inhibit_count(), 1);
  pfm_enable();
  close(fds[0]);
  close(fds[1]);
}

TEST_F(PfmTest, InhibitBracketExcludesOtherThreads) {
  std::atomic<bool> inside{false};
  pfm_inhibit();
  std::thread other([&] {
    pfm_inhibit();
    inside = true;
    pfm_enable();
  });
  // The other thread cannot get in while this one holds the bracket.
  for (int i = 0; i < 1000; ++i) std::this_thread::yield();
  // The yields only give the other thread a chance to run. If it has not started yet the check
  // still holds, so slow scheduling cannot fail the test.
  EXPECT_FALSE(inside.load());
  // Has to come before the join: the other thread is waiting for this bracket, and joining first
  // would block both.
  pfm_enable();
  other.join();
  EXPECT_TRUE(inside.load());
}

}  // namespace
