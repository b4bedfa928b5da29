// The area lock's 30-second time-out: a program of its own, labelled slow.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "host_fixture.h"
#include "nt/ntregy.h"
#include "nt/ntshmem.h"

namespace {

class NtShmemTimeoutTest : public qltest::HostTest {};

TEST_F(NtShmemTimeoutTest, LockHeldByALiveProcessTimesOutAfter30Seconds) {
  std::filesystem::create_directories(host().path() + "/drive_c/qlhost/var/cache");
  ASSERT_EQ(ntregy_set_param(NTREGY_PARAM_HOST_DATA, "C:\\qlhost", nullptr), 0);
  shmem_area_t *a = nullptr;
  ASSERT_EQ(shmem_create_area(nullptr, 1, &a), 1);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = qltest::fork_child();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    // The byte goes out after the lock is taken, so the parent's timed attempt cannot start while
    // the mutex is still free.
    CHILD_CHECK(shmem_lock_area_mutex(a));
    CHILD_CHECK_EQ(write(ready[1], "h", 1), 1);
    // The holder has to stay alive, because its death would release the lock and end the other
    // process's wait early.
    pause();
    _exit(0);
  }
  // With the parent's copy of the write end closed, a holder that dies before writing gives a read
  // of 0 bytes, not a hang.
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  auto start = std::chrono::steady_clock::now();
  qltest::ChildResult r = qltest::run_child([a] { return shmem_lock_area_mutex(a); });
  auto waited = std::chrono::steady_clock::now() - start;
  kill(holder, SIGKILL);
  qltest::wait_child(holder, nullptr);
  close(ready[0]);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "Internal error: shmem_win32_lock_area_mutex(Global\\QLshmemV3_mutex) timed out "
            "waiting for mutex.\nReboot if this problem persists.\n");
  EXPECT_GE(waited, std::chrono::seconds(30));
  // Ten seconds of slack above the time-out cover process start and scheduling on a loaded
  // machine.
  EXPECT_LT(waited, std::chrono::seconds(40));
  // The holder's end frees it.
  EXPECT_EQ(shmem_lock_area_mutex(a), 1);
  EXPECT_EQ(shmem_unlock_area_mutex(a), 1);
  shmem_free_area(a);
}

}  // namespace
