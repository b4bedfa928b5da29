// Host names and services of the system utilities through the host root's hosts and services
// files: the lookup family of QLASE_IP_VERSION, numeric hosts before names, the numeric-only
// form, canonical names and the reverse lookups.  No case reaches a name server: every name is
// a literal or listed in the host root.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "host_fixture.h"
#include "ks/sysutl.h"

namespace {

class SysutlResolveTest : public qltest::HostTest {
 protected:
  void SetUp() override {
    qltest::HostTest::SetUp();
    set_env("QLASE_IP_VERSION", nullptr);
    host().write_file("etc/hosts",
                      "# stand-ins\n"
                      "127.0.31.7   v4only.test v4alias\n"
                      "::1          v6only.test\n"
                      "127.0.31.8   both.test\n"
                      "::1          both.test\n");
    host().write_file("etc/services",
                      "brokd   371/udp\n"
                      "brokd   372/tcp  brokd-tcp\n");
  }
};

// "" when the lookup failed, else the numeric form of the first address.
std::string first(const char *host, const char *service, int type, int *rc) {
  struct addrinfo *list = nullptr;
  *rc = sysutl_host_addr(host, service, type, &list);
  if (*rc != 0) {
    EXPECT_EQ(list, nullptr);
    return "";
  }
  char buffer[128];
  std::string text = sysutl_sockaddr_to_str(list->ai_addr, sizeof buffer, buffer);
  freeaddrinfo(list);
  return text;
}

TEST_F(SysutlResolveTest, LookupFamilyAndNames) {
  struct Case {
    const char *version;
    const char *host;
    const char *service;
    int type;
    const char *result;  // "" for a failure
  } cases[] = {
      {nullptr, "127.0.0.1", "111", 0, "[127.0.0.1]:111"},
      {nullptr, "v4only.test", nullptr, SOCK_STREAM, "[127.0.31.7]:0"},
      {nullptr, "V4ALIAS", nullptr, SOCK_STREAM, "[127.0.31.7]:0"},
      {nullptr, "v4only.test", "brokd", SOCK_STREAM, "[127.0.31.7]:372"},
      {nullptr, "v4only.test", "brokd", SOCK_DGRAM, "[127.0.31.7]:371"},
      {nullptr, "v4only.test", "brokd-tcp", SOCK_STREAM, "[127.0.31.7]:372"},
      {"6", "v4only.test", nullptr, SOCK_STREAM, ""},
      {"6", "v6only.test", nullptr, SOCK_STREAM, "[::1]:0"},
      {"6", "both.test", nullptr, SOCK_STREAM, "[::1]:0"},
      {"4", "both.test", nullptr, SOCK_STREAM, "[127.0.31.8]:0"},
      {"4", "::1", nullptr, 0, ""},
      {"4", "v6only.test", nullptr, 0, ""},
      {"5", "::1", "9", 0, "[::1]:9"},
      {"5", "v4only.test", nullptr, 0, "[127.0.31.7]:0"},
      {"", "::1", nullptr, 0, "[::1]:0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.version ? c.version : "-") + " " + c.host);
    set_env("QLASE_IP_VERSION", c.version);
    int rc = 0;
    EXPECT_EQ(first(c.host, c.service, c.type, &rc), c.result);
    EXPECT_EQ(rc == 0, *c.result != '\0') << gai_strerror(rc);
  }
}

// The tables are kept between lookups, but a file rewritten at once, with the same size and
// within the same tick of the file system's clock, is seen by the next lookup.
TEST_F(SysutlResolveTest, RewrittenTablesAreSeenAtOnce) {
  int rc = -1;
  EXPECT_EQ(first("v4alias", nullptr, 0, &rc), "[127.0.31.7]:0");
  for (const char *address : {"127.0.31.9", "127.0.31.5", "127.0.31.7"}) {
    SCOPED_TRACE(address);
    host().write_file("etc/hosts", std::string(address) + "   v4only.test v4alias\n");
    EXPECT_EQ(first("v4alias", nullptr, 0, &rc), "[" + std::string(address) + "]:0");
    EXPECT_EQ(rc, 0);
  }
  struct addrinfo *list = nullptr;
  host().write_file("etc/services", "brokd   381/udp\n");
  ASSERT_EQ(sysutl_host_addr("127.0.0.1", "brokd", SOCK_DGRAM, &list), 0);
  EXPECT_EQ(ntohs(reinterpret_cast<sockaddr_in *>(list->ai_addr)->sin_port), 381);
  freeaddrinfo(list);
}

TEST_F(SysutlResolveTest, NumericOnly) {
  struct addrinfo *list = nullptr;
  ASSERT_EQ(sysutl_host_addr_numeric("10.1.2.3", &list), 0);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->ai_family, AF_INET);
  freeaddrinfo(list);
  list = reinterpret_cast<struct addrinfo *>(&list);
  EXPECT_EQ(sysutl_host_addr_numeric("v4only.test", &list), EAI_NONAME);
  EXPECT_EQ(list, nullptr);
}

TEST_F(SysutlResolveTest, CanonicalNames) {
  char buffer[SYSUTL_CANONICAL_SIZE];
  EXPECT_EQ(sysutl_host_canonical("v4alias", buffer), 0);
  EXPECT_STREQ(buffer, "v4only.test");
  set_env("QLASE_IP_VERSION", "6");
  EXPECT_EQ(sysutl_host_canonical("v4alias", buffer), 1);
  EXPECT_STREQ(buffer, "<unresolvable canonical name>");
  EXPECT_EQ(sysutl_host_canonical("v4alias", nullptr), 1);
  EXPECT_DEATH(sysutl_host_canonical(nullptr, buffer), "hostname != NULL");
}

TEST_F(SysutlResolveTest, ReverseLookups) {
  struct sockaddr_in in {};
  in.sin_family = AF_INET;
  in.sin_port = htons(372);
  inet_pton(AF_INET, "127.0.31.7", &in.sin_addr);
  char host[64], service[32];
  EXPECT_EQ(sysutl_host_name(reinterpret_cast<sockaddr *>(&in), sizeof host, host,
                             sizeof service, service),
            0);
  EXPECT_STREQ(host, "v4only.test");
  EXPECT_STREQ(service, "brokd");
  EXPECT_EQ(sysutl_host_numeric(reinterpret_cast<sockaddr *>(&in), sizeof host, host,
                                sizeof service, service),
            0);
  EXPECT_STREQ(host, "127.0.31.7");
  EXPECT_STREQ(service, "372");
  in.sin_family = 5;
  strcpy(host, "keep");
  EXPECT_EQ(sysutl_host_name(reinterpret_cast<sockaddr *>(&in), sizeof host, host,
                             sizeof service, service),
            1);
  EXPECT_STREQ(host, "keep");
}

}  // namespace
