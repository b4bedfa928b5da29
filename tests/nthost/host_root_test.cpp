#include <cstdlib>
#include <filesystem>

#include "host/host.h"
#include "host_fixture.h"

namespace {

using HostRootTest = qltest::HostTest;

TEST_F(HostRootTest, RootFollowsTheEnvironmentAndIsCreated) {
  std::string sub = host().path() + "/nested/root/";
  set_env("QUILLON_HOST_ROOT", sub.c_str());
  EXPECT_EQ(host_root(), host().path() + "/nested/root");
  EXPECT_TRUE(std::filesystem::is_directory(host().path() + "/nested/root"));
}

TEST_F(HostRootTest, SettingsLastLineWinsAndDefaultsApply) {
  host().write_file("host.conf", "# comment\n os.version = 5.1 \nbroken line\n");
  host().set_setting("os.version", "10.0");
  EXPECT_EQ(host_setting("os.version"), "10.0");
  EXPECT_EQ(host_setting("missing", "dflt"), "dflt");
  EXPECT_EQ(host_setting("missing"), "");
}

}  // namespace
