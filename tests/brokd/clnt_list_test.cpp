// The client-list file: its lines, the fields a client cannot forge, and the whole-file replace.
#include "brokd/clnt_list.h"

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host_fixture.h"
#include "ks/date.h"
#include "tbs/tbs_status.h"

namespace {

using ::testing::HasSubstr;

// Client entries go through clnt_list_write_file to a path on drive C:, which the fixture's host
// keeps under its drive_c directory, and the tests read the resulting file back as plain text.
// SetUp creates the list directory first, because the writer does not create a missing one. The
// cases cover the exact lines, values that could break the line format, and failures before and
// during the replacement of the file.
class ClntList : public qltest::HostTest {
 protected:
  void SetUp() override {
    qltest::HostTest::SetUp();
    host().write_file("drive_c/list/.keep", "");
  }
  std::string file() { return host().path() + "/drive_c/list/clients"; }
};

// All else in the entry stays null or zero, so such an entry yields a line with the address alone.
clnt_entry_t v4_entry(const char *address) {
  clnt_entry_t e{};
  auto *v4 = reinterpret_cast<sockaddr_in *>(&e.address);
  v4->sin_family = AF_INET;
  inet_pton(AF_INET, address, &v4->sin_addr);
  return e;
}

// Text after the last newline is dropped: "a\nb" gives only "a", so an unfinished last line shows
// as a missing one.
std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  size_t at = 0;
  for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    out.push_back(text.substr(at, nl - at));
  return out;
}

TEST_F(ClntList, WritesVersionLineAndOneLinePerClient) {
  char host_name[] = "alpha", product[] = "Quillon", version[] = "7.0", os[] = "Windows NT",
       osver[] = "6.1 (build 7601)", cpu[] = "x86", rhost[] = "rgyhost", region[] = "main",
       opts[] = "-no_servers";
  clnt_entry_t e[3] = {v4_entry("10.1.2.3"), {}, v4_entry("192.168.0.7")};
  // The second client's IPv4-mapped IPv6 address is written as IPv4.
  auto *v6 = reinterpret_cast<sockaddr_in6 *>(&e[1].address);
  v6->sin6_family = AF_INET6;
  inet_pton(AF_INET6, "::ffff:172.16.0.9", &v6->sin6_addr);
  // The null ninth text leaves no field in the line, and the options come last, without a
  // semicolon.
  e[2].hostinfo = {host_name, product, version, os, osver, cpu, rhost, region, nullptr, opts};
  e[2].last_access = 1000000000;
  // The expected date comes from the formatter itself, so no fixed date text is assumed.
  const std::string when = date_fmt_token_date_time(1000000000);

  ASSERT_EQ(clnt_list_write_file("C:\\list\\clients", 3, e), 0);
  const auto l = lines(qltest::read_file(file()));
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(l[0], "-dbversion=1.0;");
  EXPECT_EQ(l[1], "-address=10.1.2.3;");  // no host information, no access time
  EXPECT_EQ(l[2], "-address=172.16.0.9;");
  EXPECT_EQ(l[3], "-address=192.168.0.7;-hostname=alpha;-product=Quillon;-version=7.0;"
                  "-osname=Windows NT;-osversion=6.1 (build 7601);-machine=x86;"
                  "-registry_host=rgyhost;-region=main;-registry=" + when + ";-no_servers");
}

TEST_F(ClntList, LeavesOutValuesAndOptionsThatWouldForgeFields) {
  // A value holding a semicolon, line feed or carriage return is left out whole, not trimmed. Of
  // the options only -no_servers survives, while the forged field and the second address line
  // vanish.
  char semi[] = "evil;-region=x", lf[] = "evil\n-address=1.1.1.1;", cr[] = "os\r", ok[] = "fine",
       opts[] = "-forged=1; -no_servers\n-address=9.9.9.9;";
  clnt_entry_t e = v4_entry("10.0.0.1");
  e.hostinfo.host_name = semi;
  e.hostinfo.product_name = lf;
  e.hostinfo.os_name = cr;
  e.hostinfo.processor = ok;
  e.hostinfo.options = opts;
  ASSERT_EQ(clnt_list_write_file("C:\\list\\clients", 1, &e), 0);
  EXPECT_EQ(qltest::read_file(file()),
            "-dbversion=1.0;\n-address=10.0.0.1;-machine=fine;-no_servers\n");
}

TEST_F(ClntList, FailedReplaceLeavesThePreviousFileWhole) {
  const std::string before = "-dbversion=1.0;\n-address=1.2.3.4;\n";
  qltest::write_file(file(), before);
  // The list file is held open by another program.
  host().write_file("files/in_use", "* " + file() + "\n");
  clnt_entry_t e = v4_entry("10.0.0.1");
  testing::internal::CaptureStderr();
  EXPECT_NE(clnt_list_write_file("C:\\list\\clients", 1, &e), 0);
  // The failure comes at the rename, after the new text went to a .tmp file beside the list, which
  // is why the old list is intact.
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("fileutl_rename"));
  EXPECT_EQ(qltest::read_file(file()), before);
  EXPECT_EQ(qltest::read_file(file() + ".tmp"), "");  // the temporary file is gone
}

TEST_F(ClntList, RefusesMissingArguments) {
  clnt_entry_t e = v4_entry("10.0.0.1");
  EXPECT_EQ(clnt_list_write_file(nullptr, 1, &e), TBS_ST_EINVAL);
  // A count of zero is refused like a null pointer, so an empty list is never written over an
  // existing file.
  EXPECT_EQ(clnt_list_write_file("C:\\list\\clients", 0, &e), TBS_ST_EINVAL);
  EXPECT_EQ(clnt_list_write_file("C:\\list\\clients", 1, nullptr), TBS_ST_EINVAL);
  EXPECT_EQ(qltest::read_file(file()), "");
}

TEST_F(ClntList, UnwritableDirectoryGivesTheSystemErrorStatus) {
  clnt_entry_t e = v4_entry("10.0.0.1");
  testing::internal::CaptureStderr();
  // The status tells the cause, a directory that does not exist, while the message goes to the
  // error output.
  EXPECT_EQ(clnt_list_write_file("C:\\missing\\clients", 1, &e), TBS_ST_ENOENT);
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("Unable to open file"));
}

}  // namespace
