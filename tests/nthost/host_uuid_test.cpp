// UuidCreate over libuuid, and the failures host.conf's "uuid.fail" stands for.
#include <string.h>

#include <gtest/gtest.h>

#include "host/host_uuid.h"
#include "host_fixture.h"
#include "win32_expect.h"

namespace {

using HostUuidTest = qltest::HostTest;

bool is_time_based(const host_uuid_t &u) {
  return (u.data3 >> 12) == 1 && (u.data4[0] & 0xC0) == 0x80;
}

TEST_F(HostUuidTest, IdentifiersAreVersionOneInHostOrder) {
  host_uuid_t a, b;
  ASSERT_WIN32(host_uuid_create(&a), 0);
  ASSERT_WIN32(host_uuid_create(&b), 0);
  EXPECT_TRUE(is_time_based(a));
  EXPECT_TRUE(is_time_based(b));
  EXPECT_NE(memcmp(&a, &b, sizeof a), 0);
  // The node is this machine's (or libuuid's stand-in for it): the same for both.
  EXPECT_EQ(memcmp(a.data4 + 2, b.data4 + 2, 6), 0);
  // Two identifiers in a row: the second is later (time_low may wrap only every 7 minutes).
  uint64_t ta = uint64_t(a.data3 & 0x0FFF) << 48 | uint64_t(a.data2) << 32 | a.data1;
  uint64_t tb = uint64_t(b.data3 & 0x0FFF) << 48 | uint64_t(b.data2) << 32 | b.data1;
  EXPECT_LT(ta, tb);
}

TEST_F(HostUuidTest, FailSettingGivesItsCode) {
  const struct {
    const char *setting;
    uint32_t code;
    bool identifier;
  } kCases[] = {
      {"1824", HOST_RPC_S_UUID_LOCAL_ONLY, true},
      {"1717", 1717, false},
      {"0x6b5", 1717, false},
      {"0", 0, true},
      {"many", 0, true},
      {"-5", 0, true},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.setting);
    host().set_setting("uuid.fail", c.setting);
    host_uuid_t u;
    memset(&u, 0xAB, sizeof u);
    EXPECT_WIN32(host_uuid_create(&u), c.code);
    EXPECT_EQ(is_time_based(u), c.identifier);
  }
}

}  // namespace
