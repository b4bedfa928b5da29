// Server start-up switch, socket creation, port ranges and the run-time parameter file.  The
// port ranges and the event loop are process-wide, so every case runs in a child process.
#include "brokd/brokd_sock.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host_fixture.h"
#include "ks/sysutl.h"
#include "nt/ntregy.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The environment and the parameter file are prepared in the parent, and each child then reads
// them afresh. That matters because the code under test keeps the port range it has once worked
// out.
class BrokdSock : public qltest::HostTest {
 protected:
  void SetUp() override {
    qltest::HostTest::SetUp();
    // Cleared so that values from the shell that runs the tests cannot change the expected ranges
    // or families.
    set_env("QUILLON_MIN_PORT", nullptr);
    set_env("QUILLON_MAX_PORT", nullptr);
    set_env("QLASE_IP_VERSION", nullptr);
  }
  // The parameter file of the product installed at C:\P.
  void write_params(const std::string &text) {
    host().write_file("drive_c/P/config/services/brokd_rt_params.conf", text);
  }
  // Runs body in a child with the product home set; the child's status is body's.
  qltest::ChildResult child(const std::function<int()> &body) {
    return qltest::run_child([&] {
      CHILD_CHECK_EQ(ntregy_set_param(NTREGY_PARAM_PRODUCT_HOME, "C:\\P", nullptr), 0);
      return body();
    });
  }
};

// A socket of `type` bound to the loopback address; its port in *port (host order).
int bound_socket(int type, uint16_t *port) {
  const int fd = socket(AF_INET, type, 0);
  // The port stays 0, so bind has the system choose a free one, and getsockname then tells which.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return -1;
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

TEST_F(BrokdSock, StartUpSwitch) {
  uint16_t uport = 0, tport = 0;
  // Opened in the parent so that the children inherit them under the same numbers; the switch
  // passes sockets by descriptor number.
  const int udp = bound_socket(SOCK_DGRAM, &uport);
  const int tcp = bound_socket(SOCK_STREAM, &tport);
  ASSERT_GE(udp, 0);
  ASSERT_GE(tcp, 0);
  int lifeline[2];
  ASSERT_EQ(pipe(lifeline), 0);
  // The switch is -S, the lifeline's descriptor, then a colon and "descriptor,protocol" for each
  // socket. With descriptors 7, 5 and 6 the first case reads -S7:5,udp:6,tcp.
  const std::string life = "-S" + std::to_string(lifeline[0]);
  const std::string u = std::to_string(udp), t = std::to_string(tcp);
  // On a syntax error the count still tells how many entries were accepted before the bad one: 1
  // when an empty entry follows a good one, 2 when a third is refused. A -S switch is taken out of
  // argv even when it is bad, whereas an unrelated switch stays and gives 1002.
  struct Case {
    std::string arg;
    int status, count, argc_after;
    bool syntax_message;
  } cases[] = {
      {life + ":" + u + ",udp:" + t + ",tcp", 0, 2, 1, false},
      {life, 0, 0, 1, false},              // the lifeline alone
      {life + ":", 1001, 0, 1, true},      // an empty entry
      {life + ":" + u + ",udp:", 1001, 1, 1, true},
      {life + ":" + u + ",ftp", 1001, 0, 1, true},
      {life + ":" + u + ",udp:" + t + ",tcp:" + u + ",udp", 1001, 2, 1, true},  // a third
      {life + ":" + std::to_string(lifeline[1]) + ",udp", 1001, 0, 1, false},  // not a socket
      {"-x", 1002, 0, 2, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.arg);
    const auto r = child([&] {
      std::string prog = "server", arg = c.arg;
      char *argv[] = {prog.data(), arg.data(), nullptr};
      // Starts at -1, so the expected 0 has to be written by the call, for a foreign switch as
      // well.
      int argc = 2, count = -1;
      brokd_socket_desc_t s[2];
      CHILD_CHECK_EQ(brokd_server_get_sockets(&argc, argv, s, &count), c.status);
      CHILD_CHECK_EQ(argc, c.argc_after);
      CHILD_CHECK_EQ(count, c.count);
      if (c.status == 0 && count == 2) {
        CHILD_CHECK_EQ(s[0].socket, udp);
        CHILD_CHECK_EQ(s[0].protocol, BROKD_PROTO_UDP);
        CHILD_CHECK_EQ(s[1].socket, tcp);
        CHILD_CHECK_EQ(s[1].protocol, BROKD_PROTO_TCP);
        CHILD_CHECK_EQ(ntohs(s[0].address.sin6_port), uport);
        CHILD_CHECK_EQ(ntohs(s[1].address.sin6_port), tport);
      }
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    if (c.syntax_message) {
      EXPECT_THAT(r.err, HasSubstr("Invalid syntax for switch: " + c.arg));
    } else {
      EXPECT_THAT(r.err, Not(HasSubstr("Invalid syntax")));
    }
    // The write end of the pipe is an open descriptor but no socket. Its entry is well formed, so
    // the complaint comes from getsockname and not from the syntax check.
    if (c.arg.find(std::to_string(lifeline[1]) + ",udp") != std::string::npos) {
      EXPECT_THAT(r.err, HasSubstr("getsockname: "));
    }
  }
  close(udp);
  close(tcp);
  close(lifeline[0]);
  close(lifeline[1]);
}

TEST_F(BrokdSock, RunTimeParameters) {
  // The index selects the key: 3 is IDLE_SLOPE, 4 QLADM_SVR_PORT and 5 TDADM_SVR_PORT, while 11
  // and -1 are refused even with a readable file. A missing file or key gives 1052, a value that
  // is not a number 1001. The separator may be "=", ":" or a blank, and the first of two equal
  // keys wins, so 9 and not 10.
  struct Case {
    const char *file;  // nullptr: no file
    int index, status, value;
  } cases[] = {
      {nullptr, 5, 1052, 0},
      {"TDADM_SVR_PORT = 80 # c\n", 5, 0, 80},
      {"# TDADM_SVR_PORT = 80\n", 5, 1052, 0},       // only a comment holds the key
      {"x = 1 # TDADM_SVR_PORT = 80\n", 5, 1052, 0},
      {"TDADM_SVR_PORT = none\n", 5, 1001, 0},
      {"a\nb\nIDLE_SLOPE: 7", 3, 0, 7},              // the last line, without a newline
      {"QLADM_SVR_PORT 9\nQLADM_SVR_PORT 10\n", 4, 0, 9},
      {"TDSHP_MIN_PORT=1\n", 11, 1001, 0},
      {"TDSHP_MIN_PORT=1\n", -1, 1001, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file ? c.file : "(none)");
    // The case without a file has to stay first: a file written by one case remains in place for
    // those after it.
    if (c.file) write_params(c.file);
    const auto r = child([&] {
      int value = 0;
      CHILD_CHECK_EQ(brokd_get_rt_param(c.index, &value), c.status);
      return c.status == 0 && value != c.value ? 2 : 0;
    });
    EXPECT_EQ(r.status, 0);
  }
}

TEST_F(BrokdSock, PortRanges) {
  // The file's range wins over the environment's: 3000 is used although the variable says 900.
  // Limits are clamped, so a minimum of 900 becomes 1026, a maximum of 70000 becomes 65535, and a
  // single port of 80 becomes 1025 for TDADM but 1024 for QLADM. One limit alone, a minimum of 0
  // or equal limits give no range. A range from the environment is strict; one from the file is
  // strict only with TDSHP_STRICT 1.
  struct Case {
    const char *file, *min, *max;
    uint32_t program;
    int found, low, high, strict;
  } cases[] = {
      {"", "2000", "2000", BROKD_PROG_TDSHP, 0, 0, 0, 1},
      {"", "900", "2000", BROKD_PROG_TDSHP, 1, 1026, 2000, 1},
      {"", "900", nullptr, BROKD_PROG_TDSHP, 0, 0, 0, 0},
      {"TDSHP_MIN_PORT 3000\nTDSHP_MAX_PORT 70000\n", "900", "2000", BROKD_PROG_TDSHP, 1, 3000,
       65535, 0},
      {"TDSHP_MIN_PORT 3000\nTDSHP_MAX_PORT 4000\nTDSHP_STRICT 1\n", nullptr, nullptr,
       BROKD_PROG_TDSHP, 1, 3000, 4000, 1},
      {"TDSHP_MIN_PORT 0\nTDSHP_MAX_PORT 4000\n", nullptr, nullptr, BROKD_PROG_TDSHP, 0, 0, 0, 0},
      {"TDADM_SVR_PORT = 80 # c\n", nullptr, nullptr, BROKD_PROG_TDADM, 1, 1025, 1025, 0},
      {"TDADM_SVR_PORT = 65535\n", nullptr, nullptr, BROKD_PROG_TDADM, 1, 65534, 65534, 0},
      {"QLADM_SVR_PORT = 80\n", nullptr, nullptr, BROKD_PROG_QLADM, 1, 1024, 1024, 0},
      {"# TDADM_SVR_PORT = 2000\n", nullptr, nullptr, BROKD_PROG_TDADM, 0, 0, 0, 0},
      {"TDADM_SVR_PORT = 2000\n", nullptr, nullptr, 390512, 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.min ? c.min : "-") + "/" + (c.max ? c.max : "-"));
    write_params(c.file);
    // A null value unsets the variable, so the limits of the previous case do not carry over.
    set_env("QUILLON_MIN_PORT", c.min);
    set_env("QUILLON_MAX_PORT", c.max);
    const auto r = child([&] {
      uint16_t low = 0, high = 0;
      // Neither 0 nor 1, so for TDSHP the call has to set it even when it finds no range.
      int strict = -1;
      // Asked twice: the second answer comes from what the first one kept.
      for (int i = 0; i < 2; ++i) {
        CHILD_CHECK_EQ(brokd_bindport_has_port_range(c.program, &low, &high, &strict), c.found);
        // The limits are compared only when a range was found; the zeros in the other rows are
        // placeholders.
        CHILD_CHECK(!(c.found && (low != c.low || high != c.high)));
        CHILD_CHECK(!(c.program == BROKD_PROG_TDSHP && strict != c.strict));
      }
      return 0;
    });
    EXPECT_EQ(r.status, 0);
  }
}

TEST_F(BrokdSock, RangeWithEveryPortTaken) {
  // Two neighbouring free ports, both then taken by this process.
  int held[2] = {-1, -1};
  uint16_t first = 0;
  // Two ports are needed because equal limits do not count as a range. Each round tries a pair
  // such as 41000 and 41001, and unless both can be bound it closes what it got and moves on by
  // two.
  for (uint16_t p = 41000; p < 42000 && first == 0; p += 2) {
    for (int i = 0; i < 2; ++i) {
      held[i] = socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(p + i));
      if (bind(held[i], reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(held[i]);
        held[i] = -1;
      }
    }
    if (held[0] >= 0 && held[1] >= 0) {
      first = p;
    } else {
      for (int &h : held) {
        if (h >= 0) close(h);
        h = -1;
      }
    }
  }
  // Still 0 when no pair in 41000 to 41999 was free.
  ASSERT_NE(first, 0);
  set_env("QUILLON_MIN_PORT", std::to_string(first).c_str());
  set_env("QUILLON_MAX_PORT", std::to_string(first + 1).c_str());
  const auto r = child([&] {
    brokd_socket_desc_t d;
    CHILD_CHECK_EQ(brokd_alloc_socket(AF_INET, &d, BROKD_SOCK_DGRAM, BROKD_PROG_TDSHP, 1, 1), 1035);
    // Without the range flag the system chooses a port.
    CHILD_CHECK_EQ(brokd_alloc_socket(AF_INET, &d, BROKD_SOCK_DGRAM, BROKD_PROG_TDSHP, 0, 1), 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Unable to allocate port in specified range: " +
                               std::to_string(first) + ", " + std::to_string(first + 1)));
  // The ports are let go only after the child has finished; closed sooner, they would be free for
  // it to bind.
  close(held[0]);
  close(held[1]);
}

TEST_F(BrokdSock, AllocSocketsByFamily) {
  const std::string me = sysutl_myhostname();
  // Whether this machine can open IPv6 sockets at all decides if the first case expects two
  // sockets or one.
  const int probe = socket(AF_INET6, SOCK_DGRAM, 0);
  const bool have_ipv6 = probe >= 0;
  if (probe >= 0) close(probe);
  struct Case {
    std::string hosts;
    const char *version;
    int count;
    const char *warning;
  } cases[] = {
      {"::1 " + me + "\n", nullptr, have_ipv6 ? 2 : 1, nullptr},
      {"127.0.0.1 " + me + "\n", nullptr, 1, nullptr},  // no IPv6 address: IPv4 alone
      {"::1 " + me + "\n", "4", 1, "Environment variable only allows AF_INET4 sockets.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.hosts + (c.version ? c.version : "(unset)"));
    host().write_file("etc/hosts", c.hosts);
    set_env("QLASE_IP_VERSION", c.version);
    const auto r = child([&] {
      brokd_socket_desc_t s[2];
      int count = 0;
      CHILD_CHECK_EQ(brokd_alloc_sockets(BROKD_SOCK_STREAM, 0, 0, s, &count), 0);
      CHILD_CHECK_EQ(count, c.count);
      // When both families are present IPv6 comes first, so the last descriptor is the IPv4 one
      // whether there are one or two.
      const int last = count - 1;
      const sockaddr *sa = reinterpret_cast<const sockaddr *>(&s[last].address);
      CHILD_CHECK_EQ(sa->sa_family, AF_INET);
      CHILD_CHECK_EQ(s[last].protocol, BROKD_PROTO_TCP);
      CHILD_CHECK(!(count == 2 && s[0].address.sin6_family != AF_INET6));
      // Read through the IPv6 view although the socket is IPv4: the port lies at the same offset
      // in both address structures.
      CHILD_CHECK_NE(s[last].address.sin6_port, 0);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    if (c.warning) {
      // Searching again from one past the first hit proves that the warning came once only. Had it
      // been missing, npos + 1 wraps to 0 and the second search still finds nothing.
      const size_t at = r.err.find(c.warning);
      EXPECT_NE(at, std::string::npos) << r.err;
      EXPECT_EQ(r.err.find(c.warning, at + 1), std::string::npos) << "warned twice";
    }
  }
}

TEST_F(BrokdSock, PortListsAndSocketInfo) {
  // Zeroed, so fields not set below print as fd 0, port 0 and an unknown protocol.
  brokd_socket_desc_t s[3] = {};
  auto *v4 = reinterpret_cast<sockaddr_in *>(&s[0].address);
  v4->sin_family = AF_INET;
  v4->sin_port = htons(1234);
  s[0].socket = 7;
  s[0].protocol = BROKD_PROTO_UDP;
  s[1].address.sin6_family = AF_INET6;
  s[1].address.sin6_port = htons(4321);
  s[1].protocol = BROKD_PROTO_TCP;
  s[2].address.sin6_family = AF_UNIX;

  brokd_server_port_list_t list;
  ASSERT_EQ(brokd_port_list_from_socket_vec(s, 2, &list), 0);
  EXPECT_EQ(list.count, 2u);
  EXPECT_EQ(list.ports[0].family, AF_INET);
  // The list keeps network order, unlike the registration request, which carries host order. On a
  // little-endian machine 1234 (0x04D2) is stored as 0xD204, or 53764.
  EXPECT_EQ(list.ports[0].port, htons(1234));  // as stored
  EXPECT_EQ(list.ports[1].family, AF_INET6);
  EXPECT_EQ(list.ports[1].port, htons(4321));
  EXPECT_EQ(brokd_port_list_from_socket_vec(s, 3, &list), 1001);
  // Here the count of two is acceptable, so the AF_UNIX entry alone causes the refusal.
  EXPECT_EQ(brokd_port_list_from_socket_vec(s + 1, 2, &list), 1001);
  brokd_server_port_t one;
  EXPECT_EQ(brokd_server_port_from_desc(&s[2], &one), 1001);

  // Run in a child so that what it prints can be read back from r.out.
  const auto r = qltest::run_child([&] {
    for (const auto &d : s) brokd_print_socket_info(&d);
    return 0;
  });
  EXPECT_THAT(r.out, HasSubstr("Socket info: family = AF_INET, fd = 7, port = 1234, "
                               "protocol = UDP.\n"));
  EXPECT_THAT(r.out, HasSubstr("family = AF_INET6, fd = 0, port = 4321, protocol = TCP.\n"));
  EXPECT_THAT(r.out, HasSubstr("family = UNKNOWN, fd = 0, port = 0, protocol = UNKNOWN.\n"));
}

}  // namespace
