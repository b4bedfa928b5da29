// Tests of the host layer's threads: start and end, thread objects and their handles.
#include <errno.h>
#include <unistd.h>

#include <latch>

#include "host/host_thread.h"
#include "host_fixture.h"
#include "win32_expect.h"

namespace {

using HostThreadTest = qltest::HostTest;

// A thread that records its id, waits at the gate and then ends with `code`.
struct Gated {
  // One count_down opens the gate for good. A test that counts down before the start lets the
  // thread run straight through; one that waits has a thread known to be alive.
  std::latch gate{1};
  bool by_end = false;  // ends with _endthreadex instead of returning
  uint32_t code = 0;
  // Both ids are written before the gate and read by the test after its wait on the thread has
  // returned, so they need no lock.
  uint32_t seen_id = 0;
  uint32_t seen_linux_id = 0;
};

// The argument points into the test's own stack frame, so a test has to wait for the thread before
// its Gated goes out of scope.
uint32_t gated(void *arg) {
  auto *g = static_cast<Gated *>(arg);
  g->seen_id = host_get_current_thread_id();
  g->seen_linux_id = static_cast<uint32_t>(gettid());
  g->gate.wait();
  // Does not return, so the line below is reached only when by_end is false.
  if (g->by_end) _endthreadex(g->code);
  return g->code;
}

// _beginthreadex returns an integer, 0 on failure, which the cast turns into the null handle the
// tests check for. `tid` may be null when the id is not wanted.
host_thread_t start(Gated *g, uint32_t *tid) {
  return reinterpret_cast<host_thread_t>(_beginthreadex(nullptr, 0, gated, g, 0, tid));
}

TEST_F(HostThreadTest, ExitCodeIsReadBackAfterTheThreadEnds) {
  const struct {
    const char *name;
    bool by_end;
    uint32_t code;
  } kCases[] = {
      {"start routine returns", false, 42},
      {"thread ends itself", true, 7},
      {"exit code 0", false, 0},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    Gated g;
    g.by_end = c.by_end;
    g.code = c.code;
    uint32_t tid = 0;
    host_thread_t h = start(&g, &tid);
    ASSERT_NE(h, nullptr);
    EXPECT_NE(tid, 0u);
    uint32_t code = 0;
    ASSERT_TRUE(host_get_exit_code_thread(h, &code));
    // The closed gate makes this certain: the thread cannot have ended yet, so the exit code is
    // the "still active" value and a wait of 0 times out.
    EXPECT_EQ(code, uint32_t{HOST_STILL_ACTIVE});
    EXPECT_EQ(host_wait_for_thread(h, 0), uint32_t{NT_WAIT_TIMEOUT});
    g.gate.count_down();
    EXPECT_EQ(host_wait_for_thread(h, HOST_INFINITE), uint32_t{HOST_WAIT_OBJECT_0});
    // A second wait succeeds at once: an ended thread stays signalled, and the first wait does not
    // use that up.
    EXPECT_EQ(host_wait_for_thread(h, 0), uint32_t{HOST_WAIT_OBJECT_0});
    ASSERT_TRUE(host_get_exit_code_thread(h, &code));
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(g.seen_id, tid);
    // The id handed out is the Linux thread id itself, not a number of the host layer's own.
    EXPECT_EQ(g.seen_linux_id, tid);
    EXPECT_TRUE(host_close_thread_handle(h));
  }
}

TEST_F(HostThreadTest, HandleOutlivesTheThread) {
  Gated g;
  g.code = 9;
  uint32_t tid = 0;
  host_thread_t first = start(&g, &tid);
  ASSERT_NE(first, nullptr);
  host_thread_t second = host_open_thread(HOST_THREAD_ALL_ACCESS, false, tid);
  ASSERT_NE(second, nullptr);
  // Opening by id gives a new handle to the same thread, and each handle is closed separately.
  EXPECT_NE(second, first);
  // Closing a handle while the thread is still held at the gate does not end it; the wait through
  // the second handle shows that it runs on to its end.
  EXPECT_TRUE(host_close_thread_handle(first));
  g.gate.count_down();
  EXPECT_EQ(host_wait_for_thread(second, HOST_INFINITE), uint32_t{HOST_WAIT_OBJECT_0});

  // Ended, but a handle is open: the id still names the thread.
  host_thread_t third = host_open_thread(HOST_THREAD_ALL_ACCESS, false, tid);
  ASSERT_NE(third, nullptr);
  EXPECT_TRUE(host_close_thread_handle(second));
  uint32_t code = 0;
  // Now the third handle alone keeps the object, and with it the exit code.
  ASSERT_TRUE(host_get_exit_code_thread(third, &code));
  EXPECT_EQ(code, 9u);
  EXPECT_TRUE(host_close_thread_handle(third));

  // The last handle is closed: the object and its id are gone.
  host_set_last_error(0);
  EXPECT_EQ(host_open_thread(HOST_THREAD_ALL_ACCESS, false, tid), nullptr);
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_INVALID_PARAMETER);
}

TEST_F(HostThreadTest, OpenByAnUnknownIdFails) {
  Gated g;
  // Opened before the start, since this thread is needed only for an id that once was valid.
  g.gate.count_down();
  uint32_t ended = 0;
  host_thread_t h = start(&g, &ended);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(host_wait_for_thread(h, HOST_INFINITE), uint32_t{HOST_WAIT_OBJECT_0});
  // With the thread ended and its one handle closed, nothing keeps the id; an open handle would
  // still let it be found.
  ASSERT_TRUE(host_close_thread_handle(h));

  const struct {
    const char *name;
    uint32_t tid;
  } kCases[] = {
      {"id 0", 0},
      {"a thread that _beginthreadex did not start", host_get_current_thread_id()},
      {"an ended thread without handles", ended},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    host_set_last_error(0);
    EXPECT_EQ(host_open_thread(HOST_THREAD_ALL_ACCESS, false, c.tid), nullptr);
    EXPECT_WIN32(host_get_last_error(), NT_ERROR_INVALID_PARAMETER);
  }
}

TEST_F(HostThreadTest, HandlesThatAreNotOpenAreRefused) {
  Gated g;
  g.gate.count_down();
  host_thread_t closed = start(&g, nullptr);  // no id asked for
  ASSERT_NE(closed, nullptr);
  ASSERT_EQ(host_wait_for_thread(closed, HOST_INFINITE), uint32_t{HOST_WAIT_OBJECT_0});
  ASSERT_TRUE(host_close_thread_handle(closed));

  // The cast gives both list elements the same type, without which the loop could not deduce the
  // list's type.
  for (host_thread_t h : {static_cast<host_thread_t>(nullptr), closed}) {
    uint32_t code = 0;
    host_set_last_error(0);
    // The handle has to be checked before any waiting: with no time limit, a wait that began on it
    // might not come back.
    EXPECT_EQ(host_wait_for_thread(h, HOST_INFINITE), uint32_t{HOST_WAIT_FAILED});
    EXPECT_WIN32(host_get_last_error(), NT_ERROR_INVALID_HANDLE);
    host_set_last_error(0);
    EXPECT_FALSE(host_get_exit_code_thread(h, &code));
    EXPECT_WIN32(host_get_last_error(), NT_ERROR_INVALID_HANDLE);
    host_set_last_error(0);
    EXPECT_FALSE(host_close_thread_handle(h));
    EXPECT_WIN32(host_get_last_error(), NT_ERROR_INVALID_HANDLE);
  }
}

TEST_F(HostThreadTest, HandleAllowsOnlyItsAccess) {
  Gated g;
  g.code = 3;
  g.gate.count_down();
  uint32_t tid = 0;
  host_thread_t full = start(&g, &tid);
  ASSERT_NE(full, nullptr);
  // `full` must stay open here. The gate is already open, so the thread may have ended, and its id
  // would then name it only while a handle exists.
  host_thread_t wait_only = host_open_thread(HOST_SYNCHRONIZE, false, tid);
  host_thread_t query_only = host_open_thread(HOST_THREAD_QUERY_LIMITED_INFORMATION, false, tid);
  ASSERT_NE(wait_only, nullptr);
  ASSERT_NE(query_only, nullptr);

  // Also makes sure the thread has ended, so that the query below reads 3 and not the "still
  // active" value.
  EXPECT_EQ(host_wait_for_thread(wait_only, HOST_INFINITE), uint32_t{HOST_WAIT_OBJECT_0});
  uint32_t code = 0;
  host_set_last_error(0);
  EXPECT_FALSE(host_get_exit_code_thread(wait_only, &code));
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_ACCESS_DENIED);

  host_set_last_error(0);
  // Refused for the missing access right, even though the thread has ended and a permitted wait
  // would return at once.
  EXPECT_EQ(host_wait_for_thread(query_only, HOST_INFINITE), uint32_t{HOST_WAIT_FAILED});
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_ACCESS_DENIED);
  ASSERT_TRUE(host_get_exit_code_thread(query_only, &code));
  EXPECT_EQ(code, 3u);

  for (host_thread_t h : {full, wait_only, query_only}) EXPECT_TRUE(host_close_thread_handle(h));
}

TEST_F(HostThreadTest, StartFailsWithTheRunTimeLibrarysErrno) {
  Gated g;
  // Neither case should start a thread; with the gate open, one that did start would not be stuck
  // there.
  g.gate.count_down();
  const struct {
    const char *name;
    host_thread_start_t start;
    uint32_t flags;
  } kCases[] = {
      {"no start routine", nullptr, 0},
      {"asked to start suspended", gated, HOST_CREATE_SUSPENDED},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    // A marker: a failed start must leave the caller's id as it was.
    uint32_t tid = 77;
    // Both error channels are cleared for each case, because a failed start has to set errno and
    // the last error alike.
    errno = 0;
    host_set_last_error(0);
    EXPECT_EQ(_beginthreadex(nullptr, 0, c.start, &g, c.flags, &tid), uintptr_t{0});
    EXPECT_EQ(errno, EINVAL);
    EXPECT_WIN32(host_get_last_error(), NT_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(tid, 77u);
  }
}

}  // namespace
