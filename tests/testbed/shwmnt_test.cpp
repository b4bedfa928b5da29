// The export-list client against the stand-in MOUNT server, found through the stand-in
// portmapper at the address the server's host name has in the host root's hosts file.
#include "ks/shwmnt.h"

#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_fixture.h"
#include "testbed/mountd.h"
#include "testbed/portmap.h"

namespace {

// Checks the C-style export-list calls end to end. The fixture starts a portmapper and gives its
// address a host name, a test registers a Mountd with that portmapper, and shwmnt_get is then
// called with the name alone. The linked list that comes back is walked node by node and handed to
// shwmnt_free. Failures are read from a null result together with the text captured from stderr.
class ShwmntTest : public qltest::HostTest {
 protected:
  void SetUp() override {
    qltest::HostTest::SetUp();
    if (!portmapper_.start()) GTEST_SKIP() << "port 111 cannot be bound here";
    // Written only once start() has succeeded, because the line carries the address the portmapper
    // serves on.
    host().write_file("etc/hosts", portmapper_.address_text() + " nfssrv\n");
  }
  testbed::Portmapper portmapper_;
};

TEST_F(ShwmntTest, ExportListsAndTheirGroups) {
  testbed::Mountd mountd;
  mountd.set_exports({{"/export/home", {"eng", "qa"}}, {"/tmp", {}}});
  ASSERT_TRUE(mountd.serve(portmapper_));
  shwmnt_exportnode_t *list = shwmnt_get("nfssrv");
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list->directory, "/export/home");
  ASSERT_NE(list->groups, nullptr);
  EXPECT_STREQ(list->groups->name, "eng");
  ASSERT_NE(list->groups->next, nullptr);
  EXPECT_STREQ(list->groups->next->name, "qa");
  EXPECT_EQ(list->groups->next->next, nullptr);
  ASSERT_NE(list->next, nullptr);
  EXPECT_STREQ(list->next->directory, "/tmp");
  EXPECT_EQ(list->next->groups, nullptr);
  EXPECT_EQ(list->next->next, nullptr);
  shwmnt_free(list);

  // The call carried the argument 0.
  auto calls = mountd.server().requests();
  // back() on an empty vector is undefined, so an empty record has to end the test here.
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().proc, 5u);
  EXPECT_EQ(calls.back().args, (testbed::Bytes{0, 0, 0, 0}));
}

TEST_F(ShwmntTest, AnEmptyListAndTexts) {
  testbed::Mountd mountd;
  ASSERT_TRUE(mountd.serve(portmapper_));
  // An export list with no entries also comes back as null, so null alone does not tell failure
  // from success.
  EXPECT_EQ(shwmnt_get("nfssrv"), nullptr);
  shwmnt_free(nullptr);

  // Texts that fill their fields pass; one byte more fails the call.
  mountd.set_exports({{std::string(1023, 'd'), {std::string(255, 'g')}}});
  shwmnt_exportnode_t *list = shwmnt_get("nfssrv");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(strlen(list->directory), 1023u);
  EXPECT_EQ(strlen(list->groups->name), 255u);
  shwmnt_free(list);
  for (const testbed::Mountd::Export &e :
       {testbed::Mountd::Export{std::string(1024, 'd'), {}},
        testbed::Mountd::Export{"/x", {std::string(256, 'g')}}}) {
    // The entry that is too long follows a good one, so the null result shows that a partly read
    // list is not returned.
    mountd.set_exports({{"/ok", {"a"}}, e});
    testing::internal::CaptureStderr();
    EXPECT_EQ(shwmnt_get("nfssrv"), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    // This text is what separates the failed call from an empty list, which gives null too.
    EXPECT_NE(err.find("ReturnExportList_V1"), std::string::npos) << err;
    shwmnt_free(nullptr);
  }

  // A long list is read without recursion.
  std::vector<testbed::Mountd::Export> many;
  for (int i = 0; i < 20000; ++i) many.push_back({"/e" + std::to_string(i), {}});
  mountd.set_exports(many);
  list = shwmnt_get("nfssrv");
  int n = 0;
  for (shwmnt_exportnode_t *e = list; e != nullptr; e = e->next) ++n;
  EXPECT_EQ(n, 20000);
  shwmnt_free(list);
}

TEST_F(ShwmntTest, NoServerAndNoName) {
  testing::internal::CaptureStderr();
  // The name resolves and the portmapper answers, but no Mountd was served in this test.
  EXPECT_EQ(shwmnt_get("nfssrv"), nullptr);  // no MOUNT program registered
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("SHWMNT"), std::string::npos) << err;
  testing::internal::CaptureStderr();
  EXPECT_EQ(shwmnt_get(nullptr), nullptr);
  // The whole text is compared, so any further output on stderr fails the test.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "shwmnt_open_transport(): servername (nil)!\n");
}

}  // namespace
