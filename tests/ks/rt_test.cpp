// The event loop: timer order, cancelling, socket handlers and set handlers, shutting down.
// The loop's lists are process-wide: each case runs in a child.
#include "ks/rt.h"

#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "death.h"
#include "host_fixture.h"

namespace {
namespace rt_test {

// The timer callbacks write here. Each child changes its own copy, so every case starts from an
// empty log.
std::string g_log;

// The datum must be a C string. The timers made with a null datum are cancelled, or end the
// process, before they could fire.
void note(void *datum) { g_log += static_cast<const char *>(datum); }

// Gives the body's return value as the child's exit status, 0 meaning that its checks held. If the
// child didn't exit normally, its error output is shown.
int in_child(const std::function<int()> &body) {
  qltest::ChildResult r = qltest::run_child(body);
  EXPECT_TRUE(r.exited) << r.err;
  return r.status;
}

// "a" and "b" are due 10 seconds ago and "c" 15 seconds ago, so "c" comes first although it was
// scheduled last. The other two share a due time and keep their scheduling order. Past times let
// the polls fire without waiting.
TEST(Rt, TimersFireInDueOrderAndSchedulingOrder) {
  EXPECT_EQ(in_child([] {
              date_timeval_t past;
              date_get_timeval(&past);
              past.tv_sec -= 10;
              date_timeval_t earlier = past;
              earlier.tv_sec -= 5;
              rt_sched_abs(note, const_cast<char *>("a"), &past);
              rt_sched_abs(note, const_cast<char *>("b"), &past);
              rt_sched_abs(note, const_cast<char *>("c"), &earlier);
              for (int i = 0; i < 3; ++i) rt_poll();
              CHILD_CHECK_EQ(g_log, "cab");
              return 0;
            }),
            0);
}

// A pending timer can be cancelled once. After it is cancelled or has fired, rt_unsched gives 0
// and rt_resched gives null, so a finished event can't be brought back.
TEST(Rt, CancellingAndRescheduling) {
  EXPECT_EQ(in_child([] {
              struct rt_event *e = rt_sched(note, const_cast<char *>("x"), 100);
              CHILD_CHECK_NE(e, nullptr);
              CHILD_CHECK_EQ(e->state, RT_EVENT_SCHEDULED);
              CHILD_CHECK_EQ(rt_unsched(e), 1);
              CHILD_CHECK_EQ(e->state, RT_EVENT_DONE);
              CHILD_CHECK_EQ(rt_unsched(e), 0);
              CHILD_CHECK_EQ(rt_resched(e, 1), nullptr);
              // A timer due now fires at the next turn, not when it is made.
              struct rt_event *now = rt_sched(note, const_cast<char *>("n"), 0);
              CHILD_CHECK(g_log.empty());
              rt_poll();
              CHILD_CHECK_EQ(g_log, "n");
              CHILD_CHECK_EQ(now->state, RT_EVENT_DONE);
              CHILD_CHECK_EQ(rt_unsched(now), 0);
              CHILD_CHECK_EQ(rt_resched(now, 0), nullptr);
              // Rescheduling a pending timer moves it into a record of the library.
              struct rt_event own;
              CHILD_CHECK_EQ(rt_sched_int(note, const_cast<char *>("o"), 100, 0, &own, sizeof own),
                             &own);
              CHILD_CHECK_EQ(own.caller_owned, 1);
              // The delay of -1 makes the timer overdue, so the next poll fires it. The caller's
              // record is marked done and the returned event is the live one, which adds the "o"
              // after the earlier "n".
              struct rt_event *moved = rt_resched(&own, -1);
              CHILD_CHECK_NE(moved, nullptr);
              CHILD_CHECK_NE(moved, &own);
              CHILD_CHECK_EQ(own.state, RT_EVENT_DONE);
              rt_poll();
              CHILD_CHECK_EQ(g_log, "no");
              // An interval adds its millionths with a carry.
              date_timeval_t interval = {0, 1500000};
              // 1500000 millionths are 1 second and 500000: from a clock at 7.700000 the due time
              // is 9.200000, not 8.1200000.
              struct rt_event *later = rt_sched_rel(note, nullptr, &interval);
              date_timeval_t now_tv;
              date_get_timeval(&now_tv);
              const int64_t due = int64_t(later->due.tv_sec) * 1000000 + later->due.tv_usec;
              const int64_t at = int64_t(now_tv.tv_sec) * 1000000 + now_tv.tv_usec;
              CHILD_CHECK(!(later->due.tv_usec >= 1000000));
              // The clock is read again after scheduling, so the difference comes out slightly
              // under 1.5 seconds. The bounds leave a tenth of a second on either side.
              CHILD_CHECK(due - at >= 1400000);
              CHILD_CHECK(due - at <= 1600000);
              CHILD_CHECK_EQ(rt_unsched(later), 1);
              return 0;
            }),
            0);
}

void small_record() {
  struct rt_event small;
  // One byte short, the largest size that must still be refused.
  rt_sched_int(note, nullptr, 1, 0, &small, sizeof small - 1);
}
void negative_interval() {
  date_timeval_t negative = {-1, 0};
  rt_sched_rel(note, nullptr, &negative);
}
// The second registration of the same number for the same operation ends the process. No poll is
// made, so descriptor 5 need not be open.
void same_socket_twice() {
  rt_handle_fd(RT_READ, nullptr, 5, nullptr);
  rt_handle_fd(RT_READ, nullptr, 5, nullptr);
}
// Sets are told apart by their address, not by their members, so an empty set serves here.
void same_set_twice() {
  static sysutl_fd_set_t set;
  rt_handle_fd_set(RT_READ, nullptr, &set, nullptr);
  rt_handle_fd_set(RT_READ, nullptr, &set, nullptr);
}

TEST(RtDeath, ArgumentsThatEndTheProcess) {
  EXPECT_DEATH(small_record(), "max_event_size >= sizeof\\(struct rt_event\\)");
  EXPECT_DEATH(negative_interval(), "timeout->tv_sec >= 0 && timeout->tv_sec < abs_time.tv_sec");
  EXPECT_DEATH(same_socket_twice(), "elem->fd != fd");
  // The empty pattern matches any output, so only the death itself is checked.
  EXPECT_DEATH(rt_handle_fd(6, nullptr, 5, nullptr), "");
  EXPECT_DEATH(same_set_twice(), "elem->fd_set_fds != fd_set_fds");
}

// A connected pair of sockets: a byte written to b makes a readable. No destructor closes them, so
// they stay open until the child ends.
struct Pair {
  int a, b;
  Pair() {
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    a = sv[0];
    b = sv[1];
  }
  void ready() { (void)!write(b, "x", 1); }
};

std::vector<int> g_called;

// Removes its own entry from the list while rt_poll is still delivering to the handlers.
void self_removing(int fd, void *) {
  g_called.push_back(fd);
  rt_unhandle_fd(RT_READ, fd);
}

void counting(int fd, void *) { g_called.push_back(fd); }

// The handler that removes itself is registered between the two others, so a walk upset by the
// removal could skip or repeat a neighbour. The handlers don't read the waiting byte, so the
// sockets stay ready throughout.
TEST(Rt, ReadHandlersAndTheListsChangedMark) {
  EXPECT_EQ(in_child([] {
              Pair p[3];
              for (Pair &x : p) x.ready();
              rt_handle_fd(RT_READ, counting, p[0].a, nullptr);
              rt_handle_fd(RT_READ, self_removing, p[1].a, nullptr);
              rt_handle_fd(RT_READ, counting, p[2].a, nullptr);
              rt_poll();
              // Each once, the one that removed itself included.
              CHILD_CHECK_EQ(g_called.size(), 3);
              for (Pair &x : p)
                if (std::count(g_called.begin(), g_called.end(), x.a) != 1) return 2;
              CHILD_CHECK_EQ(rt_unhandle_fd(RT_READ, p[1].a), 0);
              // Nothing ready and no timer: a poll returns at once.
              g_called.clear();
              rt_unhandle_fd(RT_READ, p[0].a);
              rt_unhandle_fd(RT_READ, p[2].a);
              // The unread bytes still make the sockets readable, so an empty list shows that the
              // handlers are gone. A poll that waited here would hang the test.
              rt_poll();
              CHILD_CHECK(g_called.empty());
              return 0;
            }),
            0);
}

std::vector<int> g_ready_members;

void on_set(sysutl_fd_set_t *ready, void *) {
  for (uint32_t i = 0; i < ready->fd_count; ++i) g_ready_members.push_back(ready->fd_array[i]);
}

// Only the first and third sockets have a byte waiting, so the handler must get a set of those two
// and not the three registered. Both lists are sorted because the order of the ready members is
// not part of the check.
TEST(Rt, SetHandlersSeeTheReadyMembersOnly) {
  EXPECT_EQ(in_child([] {
              Pair p[3];
              p[0].ready();
              p[2].ready();
              static sysutl_fd_set_t set;
              set.fd_count = 3;
              for (int i = 0; i < 3; ++i) set.fd_array[i] = p[i].a;
              rt_handle_fd_set(RT_READ, on_set, &set, nullptr);
              rt_poll();
              std::sort(g_ready_members.begin(), g_ready_members.end());
              std::vector<int> want = {p[0].a, p[2].a};
              std::sort(want.begin(), want.end());
              CHILD_CHECK_EQ(g_ready_members, want);
              // The first removal finds the set and gives 1, the second finds nothing and gives 0.
              CHILD_CHECK(rt_unhandle_fd_set(RT_READ, &set) == 1 &&
                          rt_unhandle_fd_set(RT_READ, &set) == 0);
              return 0;
            }),
            0);
}

// Fills the write list to RT_MAX_HANDLERS, after which one more registration is refused with 0 and
// the process goes on.
TEST(Rt, HandlerLimitAndRunUntilShutdown) {
  EXPECT_EQ(in_child([] {
              for (int fd = 10000; fd < 10000 + RT_MAX_HANDLERS; ++fd)
                if (rt_handle_fd(RT_WRITE, counting, fd, nullptr) != 1) return 1;
              CHILD_CHECK_EQ(rt_handle_fd(RT_WRITE, counting, 20000, nullptr), 0);
              // The made-up numbers need name no open sockets, so they are taken out before the
              // loop runs and would wait on them.
              for (int fd = 10000; fd < 10000 + RT_MAX_HANDLERS; ++fd) rt_unhandle_fd(RT_WRITE, fd);
              // A timer stops the loop; the loop runs again afterwards.
              rt_sched(+[](void *) { rt_shutdown(); }, nullptr, 0);
              rt_run();
              // The first timer has fired and is spent, so the second run needs its own to end it.
              // The plus sign turns the lambda into a plain function pointer.
              rt_sched(+[](void *) { rt_shutdown(); }, nullptr, 0);
              rt_run();
              CHILD_CHECK_EQ(rt_fd_validate_max_fd(), 1);
              return 0;
            }),
            0);
  const imsg_msg_table_t *t = _rt_ks_msg_table_adr();
  EXPECT_EQ(t->set, 15);
  EXPECT_EQ(t->count, 13);
  EXPECT_STREQ(t->texts[2], "Malloc failed at \"%s\":%d\n");
}

}  // namespace rt_test
}  // namespace
