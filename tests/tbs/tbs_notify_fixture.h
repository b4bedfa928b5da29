// The mail tests' fixture: a fresh host root whose hosts file and SmtpServerHost point the
// client at a server on port 25 of a private loopback address, the scripted server of testbed/
// or the real one (Debian's aiosmtpd) delivering into a Maildir, and notices sent in a child
// process so that their messages are captured and the module's settings die with it.
#ifndef QL_TESTS_TBS_TBS_NOTIFY_FIXTURE_H
#define QL_TESTS_TBS_TBS_NOTIFY_FIXTURE_H

#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "host_fixture.h"
#include "ks/imsg.h"
#include "nt/ntregy.h"
#include "tbs/tbs_notify.h"
#include "tbs/tbs_status.h"
#include "testbed/smtp/smtp_server.h"

namespace qltest {

class NotifyTest : public HostTest {
 protected:
  static constexpr char kServerName[] = "smtp.notify.test";

  // Names the server at address in the hosts file and in SmtpServerHost.
  void point_at(const std::string &address) {
    host().write_file("etc/hosts", address + " " + kServerName + "\n");
    ASSERT_EQ(ntregy_set_param(NTREGY_PARAM_SMTP_SERVER_HOST, kServerName, nullptr), 0);
  }

  // Starts the scripted server on a fresh address and points the client at it.  Returns
  // false, the test then skipped, when port 25 needs privileges this process lacks.
  bool start_scripted(testbed::SmtpServer::Script script) {
    for (int attempt = 0; attempt < 8; ++attempt) {
      const std::string address = testbed::smtp_loopback_address();
      const int e = server_.start(address, script);
      if (e == 0) {
        point_at(address);
        return true;
      }
      if (e == EACCES || e == EPERM) return false;
      EXPECT_EQ(e, EADDRINUSE) << address;
    }
    return false;
  }

  // Runs send in a child process: exit 0 for status 0, 1 for 1001, 2 for anything else.
  static ChildResult send_child(const std::function<tbs_status_t()> &send) {
    return run_child([&] {
      // The trace settings are read from the environment once per process: the child reads
      // them afresh, whatever the test process read before.
      imsg_set_trace_subsys(nullptr);
      imsg_reset_verbosity();
      const tbs_status_t s = send();
      return s == TBS_ST_OK ? 0 : s == TBS_ST_ERROR ? 1 : 2;
    });
  }

  testbed::SmtpServer server_;
};

#define QL_SKIP_WITHOUT_PORT_25(started) \
  if (!(started)) GTEST_SKIP() << "binding port 25 of a loopback address needs root"

// How often `what` occurs in text.
inline int count_of(const std::string &text, const std::string &what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace qltest

#endif
