// The process-death watcher with the event loop: deaths reach their callbacks with the exit
// status, disowned processes end silently, killall asks every watched process to end.  The
// watcher is process-wide: every case runs in a child.
#include "ks/rt_proc.h"

#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/host_run.h"
#include "host_fixture.h"
#include "ks/rt.h"

namespace {
namespace rt_proc_test {

struct Death {
  int pid, status;
};
std::vector<Death> g_deaths;

void on_death(int pid, int status, void *datum, rp_handle_t *) {
  g_deaths.push_back({pid, status});
  if (datum != nullptr) rt_shutdown();
}

void stop(void *) { rt_shutdown(); }

// Starts /bin/sh -c script; the host child handle, and its pid.
host_child_t start(const char *script, uint32_t *pid) {
  char sh[] = "sh", c[] = "-c";
  std::string s = script;
  char *argv[] = {sh, c, s.data(), nullptr};
  return host_create_process("Z:\\bin\\sh", nullptr, argv, nullptr, false, 0, nullptr, pid);
}

int in_child(const std::function<int()> &body) {
  qltest::ChildResult r = qltest::run_child(body);
  EXPECT_TRUE(r.exited) << r.err;
  return r.status;
}

class RtProcTest : public qltest::HostTest {};

TEST_F(RtProcTest, DeathsReachTheirCallbacks) {
  EXPECT_EQ(in_child([] {
              CHILD_CHECK_EQ(rt_proc_any_procs(), 0);
              CHILD_CHECK_EQ(rt_proc_killall(), -1);
              uint32_t quiet = 0, loud = 0;
              host_child_t q = start("exit 0", &quiet);
              host_child_t l = start("sleep 0.3; exit 3", &loud);
              CHILD_CHECK_NE(q, nullptr);
              CHILD_CHECK_NE(l, nullptr);
              rt_proc_birth_announcement(int(quiet), q, on_death, nullptr);
              rt_proc_birth_announcement(int(loud), l, on_death, &g_deaths);
              CHILD_CHECK(rt_proc_alive(int(loud)));
              CHILD_CHECK_EQ(rt_proc_any_procs(), 1);
              CHILD_CHECK_EQ(rt_proc_disown(int(quiet)), 0);
              CHILD_CHECK_EQ(rt_proc_disown(99999999), -1);
              rt_sched(stop, nullptr, 20);  // a bound on the test
              rt_run();
              CHILD_CHECK_EQ(g_deaths.size(), 1);
              CHILD_CHECK_EQ(g_deaths[0].pid, int(loud));
              CHILD_CHECK_EQ(g_deaths[0].status, 3);
              CHILD_CHECK(rt_proc_alive(int(loud)) == 0 && rt_proc_any_procs() == 0);
              return 0;
            }),
            0);
}

TEST_F(RtProcTest, KillallEndsEveryWatchedProcess) {
  EXPECT_EQ(in_child([] {
              std::vector<uint32_t> pids(3);
              for (uint32_t &pid : pids) {
                // exec: the shell's sleep would outlive the shell that killall ends and hold
                // the child's captured output open for its 30 seconds.
                host_child_t h = start("exec sleep 30", &pid);
                CHILD_CHECK_NE(h, nullptr);
                rt_proc_birth_announcement(int(pid), h, on_death, nullptr);
              }
              CHILD_CHECK_EQ(rt_proc_killall(), 0);
              rt_sched(stop, nullptr, 20);
              while (g_deaths.size() < 3 && rt_proc_any_procs()) rt_poll();
              CHILD_CHECK_EQ(g_deaths.size(), 3);
              return 0;
            }),
            0);
  const imsg_msg_table_t *t = _rt_proc_ks_msg_table_adr();
  EXPECT_EQ(t->set, 16);
  EXPECT_STREQ(t->texts[0], "rt_proc: child death signal handler conflict!");
}

}  // namespace rt_proc_test
}  // namespace
