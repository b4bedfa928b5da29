// The test accounts of the host root (users alice and bob of the group builders, and the
// product group quillon) and the checks that run inside children, shared by the tests of
// storage protection and of ACL lists.  The product group and the process user are kept per
// process, so the cases that depend on them run their checks in a child of their own.
#ifndef QL_TESTS_KS_ACCOUNT_FIXTURE_H
#define QL_TESTS_KS_ACCOUNT_FIXTURE_H

#include <stdio.h>
#include <sys/types.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "host_fixture.h"

namespace qltest::accounts {

constexpr uid_t kAlice = 72001, kBob = 72002;
constexpr gid_t kProductGroup = 72010, kBuilders = 72011;

class AccountTest : public qltest::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    write_accounts();
  }
  // The group and password files; `more_groups` are further lines of the group file.
  void write_accounts(const std::string &more_groups = "") {
    host().write_file("etc/group", "quillon:x:72010:\nbuilders:x:72011:\n" + more_groups);
    host().write_file("etc/passwd", "alice:x:72001:72011::/home/alice:/bin/sh\n"
                                    "bob:x:72002:72011::/home/bob:/bin/sh\n");
  }
  // Runs body in a child; a failing check reports its line.
  qltest::ChildResult in_child(const std::function<int()> &body) {
    qltest::ChildResult r = qltest::run_child(body);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    return r;
  }
};

}  // namespace qltest::accounts

#endif
