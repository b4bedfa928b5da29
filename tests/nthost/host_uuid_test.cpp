// UuidCreate over libuuid, and the failures host.conf's "uuid.fail" stands for.
#include <string.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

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

// Many identifiers in a row, as a busy process makes them: each time-based with the RFC 4122
// variant, the node unchanged, every timestamp later than the one before, none repeated.
TEST_F(HostUuidTest, ManyIdentifiersStayUniqueAndInOrder) {
  constexpr int kCount = 20000;
  std::vector<host_uuid_t> made(kCount);
  for (host_uuid_t &u : made) ASSERT_WIN32(host_uuid_create(&u), 0);
  std::set<std::string> seen;
  uint64_t last = 0;
  for (int i = 0; i < kCount; ++i) {
    const host_uuid_t &u = made[size_t(i)];
    ASSERT_TRUE(is_time_based(u)) << i;
    ASSERT_EQ(memcmp(u.data4 + 2, made[0].data4 + 2, 6), 0) << i;
    const uint64_t t = uint64_t(u.data3 & 0x0FFF) << 48 | uint64_t(u.data2) << 32 | u.data1;
    if (i > 0) {
      ASSERT_LT(last, t) << i;
    }
    last = t;
    ASSERT_TRUE(seen.insert(std::string(reinterpret_cast<const char *>(&u), sizeof u)).second)
        << i;
  }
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
