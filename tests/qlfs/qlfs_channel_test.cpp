// The data channel's stream on raw socket pairs: the bytes each machine puts on the wire, the
// ends of the data, the acknowledgement and the failures.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ks/imsg.h"
#include "host_fixture.h"
#include "qlfs/qlfs_sockutl.h"
#include "tbs/tbs_status.h"

namespace {

// These four bytes open the data stream, and ack_bytes() puts them into the acknowledgement as
// well. Byte counts on the wire are therefore 4 higher than the file sizes, while the counts that
// the transfers report leave the word out.
const std::string kWord("QLFS");

// Gives each test a fresh connected pair beside the directory of HostTest. Usually fds_[0] goes to
// the transfer under test and the test itself plays the peer on fds_[1].
class ChannelTest : public qltest::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds_));
  }
  void TearDown() override {
    // The descriptors start at -1, so a set-up that stops before socketpair() leaves nothing to
    // close here.
    for (int fd : fds_)
      if (fd >= 0) close(fd);
    HostTest::TearDown();
  }
  std::string path(const std::string &name) const { return host_path_dir() + "/" + name; }
  std::string host_path_dir() const { return const_cast<ChannelTest *>(this)->host().path(); }

  // Everything the peer end can read without waiting.
  std::string drain(int fd) {
    std::string out;
    char buf[65536];
    for (;;) {
      // MSG_DONTWAIT turns an empty queue into an error, so the loop ends alike on no data, end of
      // stream and failure. An empty result does not tell these apart.
      const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) break;
      out.append(buf, size_t(n));
    }
    return out;
  }
  void put(int fd, const std::string &bytes) {
    // One send has to take all the bytes while nobody reads the other end, so they must fit the
    // socket's buffer; the largest here is 70004. A failed ASSERT leaves only this helper, not the
    // calling test.
    ASSERT_EQ(ssize_t(bytes.size()), send(fd, bytes.data(), bytes.size(), 0));
  }
  // The files of the test's directory, for checking that no temporary file is left.
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto &e : std::filesystem::directory_iterator(host_path_dir()))
      if (e.is_regular_file()) out.push_back(e.path().filename().string());
    return out;
  }

  int fds_[2] = {-1, -1};
};

// Builds the expected acknowledgement: the low half of the size, then the high half, each in
// network byte order, then the word, and zeros up to QLFS_ACK_SIZE. A size of 70000 (0x11170)
// gives 00 01 11 70, 00 00 00 00, "QLFS".
std::string ack_bytes(uint64_t size) {
  std::string a(QLFS_ACK_SIZE, '\0');
  const uint32_t lo = htonl(uint32_t(size)), hi = htonl(uint32_t(size >> 32));
  a.replace(0, 4, reinterpret_cast<const char *>(&lo), 4);
  a.replace(4, 4, reinterpret_cast<const char *>(&hi), 4);
  a.replace(8, 4, kWord);
  return a;
}

std::string pattern(size_t n) {
  std::string s(n, '\0');
  // The period of 23 does not divide the 32768-byte block (the remainder is 16), so a block that
  // is lost, repeated or swapped changes the letters and fails the comparison.
  for (size_t i = 0; i < n; ++i) s[i] = char('a' + i % 23);
  return s;
}

TEST_F(ChannelTest, SenderPutsTheWordAndWholeBlocksOnTheWire) {
  struct Case {
    size_t size;
    std::vector<size_t> sends;
  };
  // The word shares the first block with the data: 32764 + 4 fills one block of 32768 exactly, and
  // one byte more needs a second send of 1. An empty file still sends the 4 bytes of the word.
  const Case cases[] = {{10, {14}}, {32764, {32768}}, {32765, {32768, 1}}, {0, {4}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    const std::string data = pattern(c.size);
    qltest::write_file(path("src"), data);
    qlfs_sockutl_xfer_t *b = nullptr;
    ASSERT_EQ(0, qlfs_sockutl_xfer_allocate(fds_[0], path("src").c_str(), 0, 0, 0, 0, 0, 32768,
                                            &b));
    int state = 0;
    uint64_t count = 0;
    ASSERT_EQ(0, qlfs_sockutl_sendfile_nonblock(b, &state, &count));
    EXPECT_EQ(QLFS_XFER_STATE4, state);
    std::string wire;
    for (size_t expected : c.sends) {
      ASSERT_EQ(0, qlfs_sockutl_sendfile_nonblock(b, &state, &count));
      // A stream socket keeps no boundaries between sends, so the queue is emptied after every
      // step to measure what that step alone sent.
      const std::string got = drain(fds_[1]);
      EXPECT_EQ(expected, got.size());
      wire += got;
    }
    EXPECT_EQ(c.size, count);
    EXPECT_EQ(kWord + data, wire);
    // The end of the file moves on to the acknowledgement without another send.
    ASSERT_EQ(0, qlfs_sockutl_sendfile_nonblock(b, &state, &count));
    EXPECT_EQ(QLFS_XFER_STATE3, state);
    EXPECT_EQ("", drain(fds_[1]));
    put(fds_[1], ack_bytes(c.size));
    ASSERT_EQ(0, qlfs_sockutl_sendfile_nonblock(b, &state, &count));
    EXPECT_EQ(QLFS_XFER_DONE, state);
    // A finished transfer refuses another step instead of starting over.
    EXPECT_EQ(TBS_ST_EINVAL, qlfs_sockutl_sendfile_nonblock(b, &state, &count));
    // The next case uses the same pair, so this loop needs the socket to stay open when the block
    // is freed, and the queues to be empty by now.
    qlfs_sockutl_xfer_free(b);
  }
}

TEST_F(ChannelTest, ReceiverAcknowledgesTheMeasuredSize) {
  struct Case {
    std::string data;
    bool size_unknown;
  };
  // The last case needs several reads, as 70004 bytes exceed two blocks of 32768. The empty file
  // comes with both kinds of ending, by size and by end of stream.
  const Case cases[] = {{"0123456789", false}, {"", false}, {"", true}, {pattern(70000), true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.data.size());
    qlfs_sockutl_xfer_t *b = nullptr;
    ASSERT_EQ(0, qlfs_sockutl_xfer_allocate(fds_[0], path("dst").c_str(), c.size_unknown, 1, 0,
                                            uint32_t(c.data.size()), 0, 32768, &b));
    // Nothing has been sent when the first step runs, and the peer is this same thread. A blocking
    // read would wait for good.
    ASSERT_EQ(0, fcntl(fds_[0], F_SETFL, O_NONBLOCK));
    int state = 0;
    uint64_t count = 0;
    ASSERT_EQ(0, qlfs_sockutl_recvfile_nonblock(b, &state, &count));
    EXPECT_EQ(QLFS_XFER_STATE3, state);
    put(fds_[1], kWord + c.data);
    // With an unknown size only the end of the stream ends the data. Closing just the write side
    // keeps the peer able to read the acknowledgement.
    if (c.size_unknown) shutdown(fds_[1], SHUT_WR);
    while (state != QLFS_XFER_DONE && state != QLFS_XFER_FAILED)
      ASSERT_EQ(0, qlfs_sockutl_recvfile_nonblock(b, &state, &count));
    EXPECT_EQ(QLFS_XFER_DONE, state);
    EXPECT_EQ(c.data.size(), count);
    EXPECT_EQ(ack_bytes(c.data.size()), drain(fds_[1]));
    EXPECT_EQ(c.data, qltest::read_file(path("dst")));
    qlfs_sockutl_xfer_free(b);
    // A half-closed socket cannot be opened again for writing, so every case leaves a new pair,
    // the last of which TearDown() closes.
    close(fds_[0]);
    close(fds_[1]);
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds_));
  }
}

TEST_F(ChannelTest, ReceiverCollectsTheWordAcrossReads) {
  qlfs_sockutl_xfer_t *b = nullptr;
  ASSERT_EQ(0, qlfs_sockutl_xfer_allocate(fds_[0], path("dst").c_str(), 0, 1, 0, 3, 0, 32768, &b));
  ASSERT_EQ(0, fcntl(fds_[0], F_SETFL, O_NONBLOCK));
  int state = 0;
  uint64_t count = 0;
  ASSERT_EQ(0, qlfs_sockutl_recvfile_nonblock(b, &state, &count));
  // Half of the word is no error: the step returns 0, stays in the same state and counts no data.
  // The next step must join "QL" to "FS" and take only "abc" as the file.
  put(fds_[1], "QL");
  ASSERT_EQ(0, qlfs_sockutl_recvfile_nonblock(b, &state, &count));
  EXPECT_EQ(QLFS_XFER_STATE3, state);
  EXPECT_EQ(0u, count);
  put(fds_[1], "FSabc");
  ASSERT_EQ(0, qlfs_sockutl_recvfile_nonblock(b, &state, &count));
  EXPECT_EQ(QLFS_XFER_DONE, state);
  EXPECT_EQ("abc", qltest::read_file(path("dst")));
  qlfs_sockutl_xfer_free(b);
}

TEST_F(ChannelTest, KnownSizeLeavesTheNextRequestInTheSocket) {
  qlfs_sockutl_xfer_t *b = nullptr;
  ASSERT_EQ(0, qlfs_sockutl_xfer_allocate(fds_[0], path("dst").c_str(), 0, 1, 0, 5, 0, 32768, &b));
  ASSERT_EQ(0, fcntl(fds_[0], F_SETFL, O_NONBLOCK));
  // All 13 bytes are queued at once, but the receiver may take just 4 + 5 of them. Reading a whole
  // block would swallow the start of the following request.
  put(fds_[1], kWord + "hello" + "NEXT");
  int state = 0;
  uint64_t count = 0;
  while (state != QLFS_XFER_DONE && state != QLFS_XFER_FAILED)
    ASSERT_EQ(0, qlfs_sockutl_recvfile_nonblock(b, &state, &count));
  EXPECT_EQ(QLFS_XFER_DONE, state);
  EXPECT_EQ("hello", qltest::read_file(path("dst")));
  // This reads the receiver's own end, where the unread bytes must still be waiting.
  EXPECT_EQ("NEXT", drain(fds_[0]));
  // Received files are readable and writable by all that the umask lets through, never
  // executable.
  const mode_t mask = umask(0);
  // The umask can only be read by setting it, so the old value is put back at once. With 022, for
  // example, the expected mode is 0666 & ~022 = 0644.
  umask(mask);
  struct stat st {};
  ASSERT_EQ(0, stat(path("dst").c_str(), &st));
  EXPECT_EQ(0666u & ~unsigned(mask), unsigned(st.st_mode & 0777));
  qlfs_sockutl_xfer_free(b);
}

TEST_F(ChannelTest, UnknownSizeHalfClosesBothSides) {
  const std::string data = pattern(1 << 20);
  qltest::write_file(path("src"), data);
  // The sender runs in a process of its own: the fault manager keeps one chain of clean-up
  // frames per process, so two threads may not both run blocking transfers.
  const std::string src = path("src");
  // After the fork both processes hold both ends, so closing a descriptor in one would not end the
  // stream. shutdown() does, because it acts on the connection itself.
  const pid_t sender = qltest::fork_child();
  if (sender == 0) {
    uint64_t sent = 0;
    CHILD_CHECK_EQ(qlfs_sockutl_sendfile(fds_[1], src.c_str(), 1, 1, &sent), 0);
    CHILD_CHECK_EQ(sent, data.size());
    char c;
    // A result of 0 is the end of the stream, so the receiver has shut its write side too. Were
    // that side still open, the call would return -1 instead of waiting.
    CHILD_CHECK_EQ(recv(fds_[1], &c, 1, MSG_DONTWAIT), 0);
    // _exit() keeps the child from running the rest of the test and the parent's exit handlers.
    _exit(0);
  }
  uint64_t received = 0;
  EXPECT_EQ(0, qlfs_sockutl_recvfile(fds_[0], path("dst").c_str(), 1, 0, 0, 1, &received));
  int status = -1;
  ASSERT_EQ(sender, qltest::wait_child(sender, &status));
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_EQ(data.size(), received);
  EXPECT_EQ(data, qltest::read_file(path("dst")));
  char c;
  EXPECT_EQ(0, recv(fds_[0], &c, 1, MSG_DONTWAIT));
}

TEST_F(ChannelTest, ReceiverCutsASurplusAndTracesIt) {
  // The child keeps the changed environment and trace settings out of the later tests and hands
  // its error output back in child.err.
  const auto child = qltest::run_child([this] {
    setenv("TRACE_VERBOSITY", "5", 1);
    setenv("TRACE_SUBSYS", "qlfs/sockutl", 1);
    // Read again: an earlier test of this process may have read the trace settings.
    imsg_reset_verbosity();
    imsg_set_trace_subsys(getenv("TRACE_SUBSYS"));
    const std::string data = pattern(120);
    CHILD_CHECK_EQ(send(fds_[1], (kWord + data).data(), data.size() + 4, 0), 124);
    shutdown(fds_[1], SHUT_WR);
    uint64_t count = 0;
    // A surplus is not a failure: the call returns 0, and the file, the count and the
    // acknowledgement all say 100. Only the trace tells of the other 120 - 100 = 20 bytes.
    CHILD_CHECK_EQ(qlfs_sockutl_recvfile(fds_[0], path("dst").c_str(), 0, 100, 0, 0, &count), 0);
    CHILD_CHECK_EQ(count, 100);
    CHILD_CHECK_EQ(qltest::read_file(path("dst")), data.substr(0, 100));
    char ack[QLFS_ACK_SIZE];
    CHILD_CHECK_EQ(recv(fds_[1], ack, sizeof ack, 0), QLFS_ACK_SIZE);
    CHILD_CHECK_EQ(std::string(ack, sizeof ack), ack_bytes(100));
    return 0;
  });
  EXPECT_TRUE(child.exited);
  EXPECT_EQ(0, child.status) << child.err;
  EXPECT_NE(std::string::npos, child.err.find("Received unexpected data (20 bytes) at "))
      << child.err;
}

TEST_F(ChannelTest, ProtocolViolationsFailWithEinval) {
  qltest::write_file(path("dst"), "previous");
  qltest::write_file(path("src"), "0123456789");
  struct Case {
    const char *name;
    bool send;
    std::string peer;  // what the peer sends before it half-closes
    const char *message;
    int status;
  };
  // The short file ends in the failed state although its step returns 0, so a caller has to look
  // at the state and not only at the status. The wrong acknowledgement is well formed but names 9
  // bytes for a file of 10.
  const Case cases[] = {
      {"wrong word", false, "QLFX0123456789", "Did not receive the synchronization marker\n",
       TBS_ST_EINVAL},
      {"short file", false, "QLFS01234", "Unexpected file size 5 for ", 0},
      {"short ack", true, ack_bytes(10).substr(0, 79), "Did not receive ACK\n", TBS_ST_EINVAL},
      {"wrong ack", true, ack_bytes(9), "Unexpected ACK 9 (10 expected)\n", TBS_ST_EINVAL},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    qlfs_sockutl_xfer_t *b = nullptr;
    ASSERT_EQ(0, qlfs_sockutl_xfer_allocate(fds[0], path(c.send ? "src" : "dst").c_str(), 0, 1,
                                            0, 10, 0, 32768, &b));
    // Everything the peer will say is queued and ended before the first step. The blocking end
    // fds[0] thus finds bytes or the end of the stream and does not hang.
    put(fds[1], c.peer);
    shutdown(fds[1], SHUT_WR);
    auto step = c.send ? qlfs_sockutl_sendfile_nonblock : qlfs_sockutl_recvfile_nonblock;
    testing::internal::CaptureStderr();
    int state = 0, status = 0;
    uint64_t count = 0;
    // The limit of 10 steps keeps a transfer that never settles from looping forever; the state
    // check below then fails. status keeps the result of the last step.
    for (int i = 0; i < 10 && state != QLFS_XFER_DONE && state != QLFS_XFER_FAILED; ++i)
      status = step(b, &state, &count);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(QLFS_XFER_FAILED, state);
    EXPECT_EQ(c.status, status);
    EXPECT_NE(std::string::npos, err.find(c.message)) << err;
    qlfs_sockutl_xfer_free(b);
    close(fds[0]);
    close(fds[1]);
    // A failed receive must leave the old destination as it was. The two files counted next are
    // "src" and "dst", so a leftover temporary file would make three.
    EXPECT_EQ("previous", qltest::read_file(path("dst")));
    EXPECT_EQ(2u, files().size());
  }
}

TEST_F(ChannelTest, BlocksAreCheckedBeforeAnyStep) {
  // A pointer that is not null shows that the refused allocation clears it. The block size 535 is
  // refused here and 536 is accepted below, which fixes the lower limit.
  qlfs_sockutl_xfer_t *b = reinterpret_cast<qlfs_sockutl_xfer_t *>(1);
  EXPECT_EQ(TBS_ST_EINVAL, qlfs_sockutl_xfer_allocate(fds_[0], "x", 0, 0, 0, 0, 0, 535, &b));
  EXPECT_EQ(nullptr, b);
  int state = 0;
  uint64_t count = 7;
  EXPECT_EQ(TBS_ST_EINVAL, qlfs_sockutl_recvfile_nonblock(nullptr, &state, &count));
  EXPECT_EQ(QLFS_XFER_FAILED, state);
  EXPECT_EQ(QLFS_XFER_FAILED, qlfs_sockutl_xfer_get_state(nullptr, &count));
  EXPECT_EQ(0u, count);
  // Allocation accepts the socket -1; the first step is what refuses it. A socket can still be set
  // on the block afterwards.
  ASSERT_EQ(0, qlfs_sockutl_xfer_allocate(-1, "", 0, 0, 0, 0, 0, 536, &b));
  EXPECT_EQ(TBS_ST_EINVAL, qlfs_sockutl_sendfile_nonblock(b, &state, &count));
  EXPECT_EQ(TBS_ST_EINVAL, qlfs_sockutl_xfer_set_socket(nullptr, fds_[0]));
  EXPECT_EQ(0, qlfs_sockutl_xfer_set_socket(b, fds_[0]));
  qlfs_sockutl_xfer_free(b);
  EXPECT_EQ(0, qlfs_sockutl_xfer_free(nullptr));
}

}  // namespace
