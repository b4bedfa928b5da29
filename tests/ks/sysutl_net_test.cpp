// Socket addresses of the system utilities: the numeric text forms, sizes and copies, the two
// comparisons, the IPv4-mapped form, initial values and ports, the wire codes of families, and
// this host's name; an address of an unknown family is refused by each.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "host_fixture.h"
#include "ks/sysutl.h"

namespace {

// Takes the port in host order and stores it in network order. The storage starts zeroed, so bytes
// not set here are zero. `host` must be a numeric address, since inet_pton resolves no names.
sockaddr_storage v4(const char *host, uint16_t port) {
  sockaddr_storage ss{};
  auto *in = reinterpret_cast<sockaddr_in *>(&ss);
  in->sin_family = AF_INET;
  in->sin_port = htons(port);
  inet_pton(AF_INET, host, &in->sin_addr);
  return ss;
}
// Flow information stays zero; a case that needs it sets the field itself.
sockaddr_storage v6(const char *host, uint16_t port, uint32_t scope = 0) {
  sockaddr_storage ss{};
  auto *in6 = reinterpret_cast<sockaddr_in6 *>(&ss);
  in6->sin6_family = AF_INET6;
  in6->sin6_port = htons(port);
  in6->sin6_scope_id = scope;
  inet_pton(AF_INET6, host, &in6->sin6_addr);
  return ss;
}
// Takes a reference to a named object, so the pointer stays good for as long as the caller's
// storage does.
sockaddr *sa(sockaddr_storage &ss) { return reinterpret_cast<sockaddr *>(&ss); }

class SysutlNetTest : public qltest::HostTest {};

TEST_F(SysutlNetTest, TextForms) {
  struct Case {
    sockaddr_storage address;
    size_t size;
    const char *text;
  } cases[] = {
      {v4("127.0.0.1", 111), 64, "[127.0.0.1]:111"},
      {v6("::1", 0), 64, "[::1]:0"},
      {v4("10.1.2.3", 65535), 64, "[10.1.2.3]:65535"},
      {v4("127.0.0.1", 111), 8, "[127.0."},
      {v4("127.0.0.1", 111), 1, ""},
  };
  for (Case &c : cases) {
    char buffer[64];
    // Filled with a visible character, so a missing terminator would show up as trailing x's.
    memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(sysutl_sockaddr_to_str(sa(c.address), c.size, buffer), buffer);
    EXPECT_STREQ(buffer, c.text);
  }
  sockaddr_storage unknown = v4("127.0.0.1", 111);
  // 5 is neither AF_INET nor AF_INET6. The text form still returns a printable string for it,
  // while sysutl_host_numeric reports 1 and leaves both of its buffers alone.
  unknown.ss_family = 5;
  char buffer[64];
  EXPECT_STREQ(sysutl_sockaddr_to_str(sa(unknown), sizeof buffer, buffer),
               "<unresolvable address>");
  char host[8] = "keep", service[8] = "keep";
  EXPECT_EQ(sysutl_host_numeric(sa(unknown), sizeof host, host, sizeof service, service), 1);
  EXPECT_STREQ(host, "keep");
  EXPECT_STREQ(service, "keep");

  sockaddr_storage address = v6("::1", 2049);
  netbuf nb{sizeof(sockaddr_in6), sizeof(sockaddr_in6), &address};
  EXPECT_STREQ(sysutl_netbuf_to_str(&nb, sizeof buffer, buffer), "[::1]:2049");
  // The length is now 16 while the family still says IPv6, which needs 28. The length has to be
  // checked before the address is read.
  nb.len = sizeof(sockaddr_in);  // shorter than its family's address
  EXPECT_STREQ(sysutl_netbuf_to_str(&nb, sizeof buffer, buffer), "<unresolvable address>");
}

TEST_F(SysutlNetTest, SizesCopiesAndComparisons) {
  // `equal` compares the whole address, including port and IPv6 scope; `host_equal` compares only
  // the host part. A mapped IPv6 address and its plain IPv4 form have different families and match
  // in neither.
  struct Case {
    const char *name;
    sockaddr_storage a, b;
    int equal, host_equal;
  } cases[] = {
      {"same", v4("127.0.0.1", 111), v4("127.0.0.1", 111), 1, 1},
      {"ports differ", v4("127.0.0.1", 111), v4("127.0.0.1", 112), 0, 1},
      {"hosts differ", v4("127.0.0.1", 111), v4("127.0.0.2", 111), 0, 0},
      {"v6 scope differs", v6("fe80::1", 9, 1), v6("fe80::1", 9, 2), 0, 1},
      {"v6 hosts differ", v6("::1", 9), v6("::2", 9), 0, 0},
      {"mapped vs plain", v6("::ffff:10.1.2.3", 9), v4("10.1.2.3", 9), 0, 0},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sysutl_sockaddr_equal(sa(c.a), sa(c.b)), c.equal);
    EXPECT_EQ(sysutl_sockaddr_host_equal(sa(c.a), sa(c.b)), c.host_equal);
    sockaddr_storage copy;
    // Whatever the copy does not write keeps the 0x5a pattern, so the comparison below must not
    // depend on bytes outside the address proper.
    memset(&copy, 0x5a, sizeof copy);
    EXPECT_EQ(sysutl_copy_sockaddr(sa(copy), sa(c.a)), 0);
    EXPECT_EQ(sysutl_sockaddr_equal(sa(copy), sa(c.a)), 1);
  }
  sockaddr_storage a4 = v4("1.2.3.4", 1), a6 = v6("::1", 1), unknown = v4("1.2.3.4", 1);
  unknown.ss_family = 5;
  EXPECT_EQ(sysutl_sockaddr_size(sa(a4)), 16);
  EXPECT_EQ(sysutl_sockaddr_size(sa(a6)), 28);
  // 0 stands for "no such family", so a caller must check for it before using the result as a
  // length.
  EXPECT_EQ(sysutl_sockaddr_size(sa(unknown)), 0);
  sockaddr_storage target = a6;
  EXPECT_EQ(sysutl_copy_sockaddr(sa(target), sa(unknown)), 1);
  // The refused copy left the target as it was.
  EXPECT_EQ(sysutl_sockaddr_equal(sa(target), sa(a6)), 1);
  // An unknown family is unequal even to itself, because there is no known layout to compare.
  EXPECT_EQ(sysutl_sockaddr_equal(sa(unknown), sa(unknown)), 0);
  EXPECT_EQ(sysutl_sockaddr_host_equal(sa(unknown), sa(unknown)), 0);
}

TEST_F(SysutlNetTest, MappedAddresses) {
  // The last four bytes of the plain address are 0a 0b 0c 0d, a different value from the mapped
  // address's 0a 01 02 03, so a leftover result would be noticed.
  sockaddr_storage mapped = v6("::ffff:10.1.2.3", 7), plain6 = v6("2001:db8::a0b:c0d", 7);
  sockaddr_storage plain4 = v4("10.1.2.3", 7);
  EXPECT_EQ(sysutl_is_addr_v4mapped(sa(mapped)), 1);
  EXPECT_EQ(sysutl_is_addr_v4mapped(sa(plain6)), 0);
  EXPECT_EQ(sysutl_is_addr_v4mapped(sa(plain4)), 0);
  unsigned char ipv4[4];
  EXPECT_EQ(sysutl_get_v4mapped_addr(sa(mapped), ipv4), 0);
  EXPECT_EQ(memcmp(ipv4, "\x0a\x01\x02\x03", 4), 0);
  // Success says only that the address is IPv6. A caller that needs a mapped address has to ask
  // sysutl_is_addr_v4mapped first.
  EXPECT_EQ(sysutl_get_v4mapped_addr(sa(plain6), ipv4), 0);  // not mapped, still its last bytes
  EXPECT_EQ(memcmp(ipv4, "\x0a\x0b\x0c\x0d", 4), 0);
  EXPECT_EQ(sysutl_get_v4mapped_addr(sa(plain4), ipv4), 1);

  // The target's port, flow and scope stay as they were.
  sockaddr_storage target = v6("::1", 2049, 3);
  reinterpret_cast<sockaddr_in6 *>(&target)->sin6_flowinfo = 77;
  // Only the address is taken from the source: its port 7 does not replace the target's 2049.
  EXPECT_EQ(sysutl_set_ipv4_as_ipv6mapped(sa(plain4), sa(target)), 0);
  sockaddr_storage expected = v6("::ffff:10.1.2.3", 2049, 3);
  reinterpret_cast<sockaddr_in6 *>(&expected)->sin6_flowinfo = 77;
  EXPECT_EQ(sysutl_sockaddr_equal(sa(target), sa(expected)), 1);
}

TEST_F(SysutlNetTest, InitialValuesPortsAndFamilies) {
  for (int family : {AF_INET, AF_INET6}) {
    SCOPED_TRACE(family);
    sockaddr_storage any, loop;
    // Starting from a nonzero pattern shows that the calls set family, address and port themselves
    // and do not count on zeroed storage.
    memset(&any, 0x5a, sizeof any);
    memset(&loop, 0x5a, sizeof loop);
    ASSERT_EQ(sysutl_sockaddr_any_init(family, sa(any)), 0);
    ASSERT_EQ(sysutl_sockaddr_loopback_init(family, sa(loop)), 0);
    char buffer[64];
    EXPECT_STREQ(sysutl_sockaddr_to_str(sa(any), sizeof buffer, buffer),
                 family == AF_INET ? "[0.0.0.0]:0" : "[::]:0");
    EXPECT_STREQ(sysutl_sockaddr_to_str(sa(loop), sizeof buffer, buffer),
                 family == AF_INET ? "[127.0.0.1]:0" : "[::1]:0");
    // The port goes in and comes out in network order; neither call converts it.
    EXPECT_EQ(sysutl_sockaddr_set_port(sa(loop), htons(111)), 0);
    uint16_t port = 0;
    EXPECT_EQ(sysutl_sockaddr_get_port(sa(loop), &port), 0);
    EXPECT_EQ(port, htons(111));
  }
  sockaddr_storage untouched;
  memset(&untouched, 0x5a, sizeof untouched);
  // A snapshot of the pattern, compared at the end to show that none of the four refused calls
  // wrote to the address.
  sockaddr_storage before = untouched;
  EXPECT_EQ(sysutl_sockaddr_any_init(5, sa(untouched)), 1);
  EXPECT_EQ(sysutl_sockaddr_loopback_init(23, sa(untouched)), 1);
  uint16_t port = 9;
  EXPECT_EQ(sysutl_sockaddr_set_port(sa(untouched), 1), 1);
  EXPECT_EQ(sysutl_sockaddr_get_port(sa(untouched), &port), 1);
  EXPECT_EQ(port, 9);
  EXPECT_EQ(memcmp(&untouched, &before, sizeof before), 0);

  struct Family {
    int family, code;
  } families[] = {{AF_INET, 1}, {AF_INET6, 2}};
  for (const Family &f : families) {
    EXPECT_EQ(sysutl_sa_family_to_ks_addrfamily(f.family), f.code);
    EXPECT_EQ(sysutl_ks_addrfamily_to_sa_family(f.code), f.family);
  }
  // 0 is the answer for an unknown value in both directions, so it must not be taken for a family
  // or a code.
  for (int other : {0, 5, 23}) EXPECT_EQ(sysutl_sa_family_to_ks_addrfamily(other), 0);
  for (int other : {0, 3, 23}) EXPECT_EQ(sysutl_ks_addrfamily_to_sa_family(other), 0);
}

TEST_F(SysutlNetTest, SmallFacts) {
  const char *name = sysutl_myhostname();
  ASSERT_NE(name, nullptr);
  EXPECT_GT(strlen(name), 0u);
  // Compares pointers, not text: repeated calls give the same string, so a caller must not free
  // it.
  EXPECT_EQ(sysutl_myhostname(), name);

  int64_t first = sysutl_sock_port_uniquifier();
  EXPECT_NE(sysutl_sock_port_uniquifier(), first);
  // This value has the top bit set, so a conversion by way of a signed integer would come out
  // negative.
  EXPECT_EQ(uint64_to_double(UINT64_C(0x8000000000000000)), 9223372036854775808.0);
  // 2^64 - 1 needs 64 bits and a double holds 53, so it rounds up to 2^64.
  EXPECT_EQ(uint64_to_double(UINT64_MAX), 18446744073709551616.0);

  sysutl_fd_set_t set{};
  // Only the count is set and no descriptor is filled in, so the result comes from fd_count.
  set.fd_count = 3;
  EXPECT_EQ(sysutl_fd_set_popcount(&set), 3);
  int fds[2];
  // A pipe end serves in place of a socket, since O_NONBLOCK is a status flag that fcntl reads
  // back from either.
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_EQ(sysutl_set_socket_nonblocking(fds[0], 1), 0);
  EXPECT_NE(fcntl(fds[0], F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(sysutl_set_socket_nonblocking(fds[0], 0), 0);
  EXPECT_EQ(fcntl(fds[0], F_GETFL) & O_NONBLOCK, 0);
  close(fds[0]);
  close(fds[1]);
  // The descriptor is closed by now, so the call has to report failure as 1.
  EXPECT_EQ(sysutl_set_socket_nonblocking(fds[0], 1), 1);
}

}  // namespace
