// Mail notification against a server that never greets: the receive's one-minute limit ends
// the conversation through the ordinary failure path.
#include <string>

#include <gtest/gtest.h>

#include "tbs_notify_fixture.h"

namespace {

using qltest::count_of;

using TbsNotifySlow = qltest::NotifyTest;

TEST_F(TbsNotifySlow, SilentServerFailsAfterTheTimeLimit) {
  testbed::SmtpServer::Script script;
  script.greeting = "";  // silent until the client gives up; RSET and QUIT are answered
  QL_SKIP_WITHOUT_PORT_25(start_scripted(script));
  const char *const recipients[] = {"ann@example.org"};
  const auto r = send_child([&] {
    return tbs_notify(TBS_NOTIFY_DELIVERY_EMAIL, 1, recipients, "s", "body\n");
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(count_of(r.err, "SMTP receive error: "), 1) << r.err;
  EXPECT_EQ(count_of(r.err, "Unable to deliver notification via email.\n"), 1) << r.err;
  const auto sent = server_.commands();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], "RSET");
  EXPECT_EQ(sent[1], "QUIT");
}

}  // namespace
