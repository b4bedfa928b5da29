// Authentication of calls: the AUTH_UNIX credential each constructor makes, read back from its
// body (stamp, machine name, uid, gid, groups).
#include "credmap/credmap_auth.h"

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "credmap_fixture.h"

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

class CredmapAuth : public credmaptest::HostA {};

TEST_F(CredmapAuth, NobodyAndUnmappableHosts) {
  AUTH *nobody = credmap_authunix_create_nobody();
  UnixCred n;
  ASSERT_TRUE(read_cred(nobody, &n));
  EXPECT_EQ(n.uid, -2);
  EXPECT_EQ(n.gid, -2);
  EXPECT_TRUE(n.groups.empty());
  EXPECT_NE(n.machine.find('/'), std::string::npos) << n.machine;  // "<domain>/<host>"
  auth_destroy(nobody);

  // A host whose identities cannot be mapped (here: hostB, without a broker to find its
  // mapping server on) is called as nobody, never with the caller's unmapped ids.
  const std::string machine = n.machine;
  auto r = plain_child([&] {
    AUTH *own = credmap_auth_create_default("hostB");
    UnixCred o;
    const bool read = read_cred(own, &o);
    if (own != nullptr) auth_destroy(own);
    CHILD_CHECK(read);
    CHILD_CHECK_EQ(o.uid, -2);
    CHILD_CHECK_EQ(o.gid, -2);
    CHILD_CHECK_EQ(o.machine, machine);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

}  // namespace
