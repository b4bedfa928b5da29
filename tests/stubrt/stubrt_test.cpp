// The stub run-time's helpers: the error routine, the server helpers, the mark tables (process
// state: every case that fills them runs in a child), the string helpers and the stamp.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_fixture.h"
#include "ks/imsg.h"
#include "stubrt/stubrt.h"

namespace {

using Stubrt = qltest::HostTest;

// The result area is filled byte by byte with 0xFF, so an int that held 7 reads back as -1, the
// same value the routine returns.
TEST_F(Stubrt, ErrorRoutineFillsTheResultWithOnesAndStops) {
  int result = 7;
  EXPECT_EQ(err_routine(nullptr, 3, RPC_TIMEDOUT, &result, sizeof result), -1);
  EXPECT_EQ(result, -1);
  unsigned char bytes[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(err_routine(nullptr, 3, RPC_CANTRECV, bytes, 4), -1);
  // Only the first four bytes may change; 5 and 6 lie past the length given and show an overrun.
  const unsigned char kWant[6] = {0xFF, 0xFF, 0xFF, 0xFF, 5, 6};
  EXPECT_EQ(memcmp(bytes, kWant, 6), 0);
  // A length of 0 writes nothing, so byte 4 keeps its 5, yet the call still returns -1.
  EXPECT_EQ(err_routine(nullptr, 3, RPC_CANTRECV, bytes + 4, 0), -1);
  EXPECT_EQ(memcmp(bytes, kWant, 6), 0);
}

TEST_F(Stubrt, TransientProgramNumberFollowsTheProcessId) {
  // Process 1234, for example, must get 501234.
  EXPECT_EQ(ez_get_transient(), int(getpid()) + 500000);
  EXPECT_EQ(pre_init_server(), 0);
  EXPECT_EQ(init_server(), 0);
}

// A server transport whose caller is `address`.
struct Transport {
  SVCXPRT xprt;
  sockaddr_storage remote;
  // The address is copied into remote and xp_rtaddr.buf points there, inside this same object, so
  // a copied Transport would still point at the original's storage. len must not exceed sizeof
  // remote, because memcpy does not check it.
  explicit Transport(const sockaddr *address, socklen_t len) {
    memset(&xprt, 0, sizeof xprt);
    memset(&remote, 0, sizeof remote);
    memcpy(&remote, address, len);
    xprt.xp_fd = -1;
    xprt.xp_rtaddr.buf = &remote;
    xprt.xp_rtaddr.len = len;
    xprt.xp_rtaddr.maxlen = sizeof remote;
  }
};

TEST_F(Stubrt, CallerComesWithoutItsPortInEitherFamily) {
  sockaddr_in v4 = {};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(700);
  inet_pton(AF_INET, "10.1.2.3", &v4.sin_addr);
  Transport t4(reinterpret_cast<sockaddr *>(&v4), sizeof v4);
  // The pointer is kept because the IPv6 call further down must return the same one, after which
  // the IPv4 answer is gone.
  sockaddr *got = ez_getcaller(&t4.xprt);
  ASSERT_EQ(got->sa_family, AF_INET);
  const auto *in4 = reinterpret_cast<const sockaddr_in *>(got);
  EXPECT_EQ(in4->sin_port, 0);
  EXPECT_EQ(in4->sin_addr.s_addr, v4.sin_addr.s_addr);
  EXPECT_EQ(t4.remote.ss_family, AF_INET);  // the transport's own record is left alone
  EXPECT_EQ(reinterpret_cast<sockaddr_in *>(&t4.remote)->sin_port, htons(700));

  sockaddr_in6 v6 = {};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(701);
  v6.sin6_addr = in6addr_loopback;
  Transport t6(reinterpret_cast<sockaddr *>(&v6), sizeof v6);
  // The same area is overwritten by the next call.
  EXPECT_EQ(ez_getcaller(&t6.xprt), got);
  ASSERT_EQ(got->sa_family, AF_INET6);
  const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(got);
  EXPECT_EQ(in6->sin6_port, 0);
  EXPECT_EQ(memcmp(&in6->sin6_addr, &in6addr_loopback, sizeof in6addr_loopback), 0);

  // With length 0 nothing is copied and with buf null there is nothing to read; the answer is
  // still a readable address, of family 0 (AF_UNSPEC).
  Transport none(reinterpret_cast<sockaddr *>(&v4), 0);
  none.xprt.xp_rtaddr.buf = nullptr;
  EXPECT_EQ(ez_getcaller(&none.xprt)->sa_family, 0);
}

TEST_F(Stubrt, TransportTypeIsTheSocketType) {
  const struct {
    int type;
    int want;
  } kCases[] = {{SOCK_STREAM, 1}, {SOCK_DGRAM, 2}};
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.type);
    int fd = socket(AF_INET, c.type, 0);
    ASSERT_GE(fd, 0);
    SVCXPRT xprt;
    memset(&xprt, 0, sizeof xprt);
    xprt.xp_fd = fd;
    EXPECT_EQ(ez_tp_type(&xprt), c.want);
    close(fd);
  }
  // Not a socket, or no descriptor: the type cannot be read.
  int pipes[2];
  // A pipe end is an open descriptor but no socket, so this case differs from the -1 below, where
  // there is no descriptor at all; both give 0.
  ASSERT_EQ(pipe(pipes), 0);
  SVCXPRT xprt;
  memset(&xprt, 0, sizeof xprt);
  xprt.xp_fd = pipes[0];
  EXPECT_EQ(ez_tp_type(&xprt), 0);
  close(pipes[0]);
  close(pipes[1]);
  xprt.xp_fd = -1;
  EXPECT_EQ(ez_tp_type(&xprt), 0);
}

// Free routines that record which blocks they were given, in order.
std::vector<void *> released;
// Only notes the pointer, which suits marks on static objects: those must never reach ez_free.
void record(void *block) { released.push_back(block); }
void record_and_free(void *block) {
  released.push_back(block);
  ez_free(block);
}

TEST_F(Stubrt, MarkTableGrowsAndReleasesInOrder) {
  qltest::ChildResult r = qltest::run_child([] {
    EXPECT_EQ(ez_initM(), 0);
    std::vector<void *> blocks;
    // Sizes run from 1 to 20 bytes, one mark each, and blocks keeps the order of creation for the
    // comparison below.
    for (int i = 0; i < 20; ++i) blocks.push_back(ez_mallocM(size_t(i + 1), record_and_free));
    static int outside;
    EXPECT_EQ(ez_pushM(&outside, record), 0);  // the 21st mark grows the table
    blocks.push_back(&outside);
    // A request for no bytes must still give a block with one readable byte, set to zero.
    void *zero = ez_mallocM(0, record_and_free);
    EXPECT_EQ(*static_cast<unsigned char *>(zero), 0);
    blocks.push_back(zero);
    EXPECT_EQ(ez_freeM(), 0);
    // 22 pointers are expected in the order they were marked: the 20 blocks, outside, then zero.
    // Only their values are compared, since most of the blocks are freed by now.
    EXPECT_EQ(released, blocks);
    released.clear();
    // The first release emptied the table, so a second one succeeds without calling a free routine
    // again.
    EXPECT_EQ(ez_freeM(), 0);
    EXPECT_TRUE(released.empty());
    // A failed EXPECT here is recorded only in the child's copy of the test state, so the exit
    // status has to carry it to the parent.
    return ::testing::Test::HasFailure() ? 1 : 0;
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.out << r.err;
}

TEST_F(Stubrt, KeyedMarksReleaseOneKeyAndReuseTheFirstFreeSlot) {
  qltest::ChildResult r = qltest::run_child([] {
    // The three marks take slots 0, 1 and 2, so releasing key 5 empties slots 0 and 2 and leaves b
    // in slot 1.
    void *a = ez_mallocAM(5, 8, record_and_free);
    void *b = ez_mallocAM(6, 8, record_and_free);
    void *c = ez_mallocAM(5, 8, record_and_free);
    EXPECT_EQ(ez_freeAM(5), 0);
    EXPECT_EQ(released, (std::vector<void *>{a, c}));
    released.clear();
    EXPECT_EQ(ez_freeAM(0), 0);  // free slots hold key 0, yet nothing goes
    EXPECT_TRUE(released.empty());
    static int x, y;
    EXPECT_EQ(ez_pushAM(7, &x, record), 0);  // lands in slot 0
    EXPECT_EQ(ez_pushAM(8, &y, record), 0);  // slot 2: slot 1 still holds key 6
    EXPECT_EQ(ez_freeAM(7), 0);
    EXPECT_EQ(released, (std::vector<void *>{&x}));
    released.clear();
    // Growing past 20 slots keeps every mark: 30 marks of key 9, then key 6 and 8 remain.
    std::vector<void *> nines;
    // Slots 1 and 2 are still held, so these marks take slot 0 and then 3 to 31; slot order thus
    // equals creation order, which the comparison with nines relies on.
    for (int i = 0; i < 30; ++i) nines.push_back(ez_mallocAM(9, 0, record_and_free));
    EXPECT_EQ(ez_freeAM(9), 0);
    EXPECT_EQ(released, nines);
    released.clear();
    EXPECT_EQ(ez_freeAM(6), 0);
    EXPECT_EQ(ez_freeAM(8), 0);
    EXPECT_EQ(released, (std::vector<void *>{b, &y}));
    return ::testing::Test::HasFailure() ? 1 : 0;
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.out << r.err;
}

TEST_F(Stubrt, StringHelpersOf16And32BitUnits) {
  const uint16_t five[] = {'h', 'e', 'l', 'l', 'o', 0};
  const uint16_t one[] = {'x', 0};
  EXPECT_EQ(ez_strlen16(five), 5);
  EXPECT_EQ(ez_strlen16(one + 1), 0);
  uint16_t dst[8];
  // The count limits the units copied and no terminator is added: five cut at 3 ends in 'l'.
  // Unlike strncpy, the copy does not pad with zeros after the end, so one with 3 leaves the third
  // unit alone.
  const struct {
    const char *name;
    const uint16_t *src;
    int n;
    std::vector<uint16_t> want;  // dst afterwards, 0xEEEE where nothing was written
  } kCases[] = {
      {"cut before the end", five, 3, {'h', 'e', 'l', 0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE}},
      {"stops after the end", one, 3, {'x', 0, 0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE}},
      {"nothing", five, 0, std::vector<uint16_t>(8, 0xEEEE)},
      {"negative", five, -1, std::vector<uint16_t>(8, 0xEEEE)},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    // Refilled for each case, or units left by the previous one would pass for written ones.
    for (uint16_t &u : dst) u = 0xEEEE;
    EXPECT_EQ(ez_strncpy16(dst, c.src, c.n), dst);
    EXPECT_EQ(std::vector<uint16_t>(dst, dst + 8), c.want);
  }
  EXPECT_EQ(ez_strcpy16(dst, five), dst);
  EXPECT_EQ(memcmp(dst, five, sizeof five), 0);

  // 0x1F600 needs more than 16 bits, so a helper that narrowed its units would yield 0xF600 and
  // fail.
  const uint32_t wide[] = {0x1F600, 'a', 0};
  uint32_t wdst[4] = {9, 9, 9, 9};
  EXPECT_EQ(ez_strlen32(wide), 2);
  EXPECT_EQ(ez_strncpy32(wdst, wide, 1), wdst);
  EXPECT_EQ(std::vector<uint32_t>(wdst, wdst + 4), (std::vector<uint32_t>{0x1F600, 9, 9, 9}));
  // The terminator is copied too, and the last 9 shows that nothing is written after it.
  EXPECT_EQ(ez_strcpy32(wdst, wide), wdst);
  EXPECT_EQ(std::vector<uint32_t>(wdst, wdst + 4), (std::vector<uint32_t>{0x1F600, 'a', 0, 9}));
}

TEST_F(Stubrt, BuildStamp) {
  qltest::ChildResult r = qltest::run_child([] {
    stubrt_print_verid();
    return 0;
  });
  EXPECT_EQ(r.out, "stubrt" + std::string(27, ' ') + " 8.0.1.15 (Thu Aug 10 14:05:33 2017)\n");
}

}  // namespace
