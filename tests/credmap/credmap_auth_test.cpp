// Authentication of calls: the AUTH_UNIX credential each constructor makes, read back from its
// body (stamp, machine name, uid, gid, groups).
#include "credmap/credmap_auth.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_fixture.h"

namespace {

struct UnixCred {
  std::string machine;
  int64_t uid = -1, gid = -1;
  std::vector<uint32_t> groups;
};

bool read_cred(const AUTH *auth, UnixCred *out) {
  if (auth == nullptr || auth->ah_cred.oa_flavor != AUTH_UNIX) return false;
  const auto *p = reinterpret_cast<const uint8_t *>(auth->ah_cred.oa_base);
  const size_t n = auth->ah_cred.oa_length;
  size_t at = 0;
  auto word = [&](uint32_t *w) {
    if (at + 4 > n) return false;
    std::memcpy(w, p + at, 4);
    *w = ntohl(*w);
    at += 4;
    return true;
  };
  uint32_t stamp, len, uid, gid, count;
  if (!word(&stamp) || !word(&len) || at + len > n) return false;
  out->machine.assign(reinterpret_cast<const char *>(p + at), len);
  at += (len + 3) & ~3u;
  if (!word(&uid) || !word(&gid) || !word(&count)) return false;
  out->uid = int32_t(uid);
  out->gid = int32_t(gid);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t g;
    if (!word(&g)) return false;
    out->groups.push_back(g);
  }
  return true;
}

class CredmapAuth : public qltest::HostTest {};

TEST_F(CredmapAuth, NobodyAndTheCallersOwn) {
  AUTH *nobody = credmap_authunix_create_nobody();
  UnixCred n;
  ASSERT_TRUE(read_cred(nobody, &n));
  EXPECT_EQ(n.uid, -2);
  EXPECT_EQ(n.gid, -2);
  EXPECT_TRUE(n.groups.empty());
  EXPECT_NE(n.machine.find('/'), std::string::npos) << n.machine;  // "<domain>/<host>"
  auth_destroy(nobody);

  AUTH *own = credmap_auth_create_default("hostA");
  UnixCred o;
  ASSERT_TRUE(read_cred(own, &o));
  EXPECT_EQ(o.uid, int64_t(getuid()));
  EXPECT_EQ(o.gid, int64_t(getgid()));
  EXPECT_LE(o.groups.size(), size_t(CREDMAP_AUTHUNIX_GROUPS_MAX));
  EXPECT_EQ(o.machine, n.machine);
  auth_destroy(own);
}

}  // namespace
