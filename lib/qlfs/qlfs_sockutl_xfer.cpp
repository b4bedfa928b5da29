// The data channel: the sending and receiving machines of one file transfer and their blocking
// forms.  The blocking forms run the same machines on a blocking socket, stepping until the
// transfer has ended, so that the stream and the messages cannot drift apart.
#include "qlfs/qlfs_sockutl.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "ks/cl.h"
#include "ks/fileutl.h"
#include "ks/imsg.h"
#include "ks/pfm.h"
#include "nt/unixemu.h"
#include "qlfs_msgs.h"
#include "qlfs_priv.h"
#include "tbs/tbs_status.h"

// Moves one file over a socket as a state machine with a sending and a receiving form: a check
// word goes ahead of the data, and an acknowledgement with the stored size comes back. The struct
// keeps everything a machine needs between calls, so run() can pick the step for the current
// state, go on while steps ask for more, and return when the caller should wait. After the
// optional sync, a sender passes state 4 (data) and then state 3 (acknowledgement); a receiver
// passes state 3 (data) and then state 4 (acknowledgement). Failures go through fail() or
// fail_quiet(), which close the file and remove the temporary one.
struct qlfs_sockutl_xfer {
  int state = QLFS_XFER_START;
  int socket = QLFS_SOCKUTL_INVALID_SOCKET;
  std::string pathname;
  int block_size = 0;
  std::unique_ptr<unsigned char[]> buffer;
  bool size_unknown = false;
  // Sets the pacing: when false, reads and data sends are made one per step so that a driver can
  // wait before the next; when true, a step goes on until the socket would block.
  bool non_blocking = false;
  bool sync = false;
  uint64_t expected = 0;     // receiver: counts down; sender: the acknowledgement's 80 bytes
  int64_t transferred = 0;   // the sender starts at -4 so that the word is not counted
  int buffered = 0;
  // Index of the next byte to move, first in the sender's `buffer` and later in `ack`, so it goes
  // back to 0 when a machine turns to the acknowledgement.
  int position = 0;
  int fd = -1;
  bool word_pending = false;
  // The sender's file size as read before the open; the acknowledgement must name the same number
  // or the transfer fails.
  uint64_t start_size = 0;
  // Beyond the documented fields: the receiver's word and acknowledgement, the temporary file
  // a receiver writes, whether a receiver bounds its reads by the expected size, and the
  // error number of a failure, which the blocking forms return.
  unsigned char word[4] = {};
  int word_have = 0;
  unsigned char ack[QLFS_ACK_SIZE] = {};
  std::string temp_path;
  bool bounded_reads = true;
  bool inhibit_reads = true;
  int error = 0;
};

namespace {

using qlfs::MSG_BAD_SYNC;
using qlfs::MSG_CANT_RECV;
using qlfs::MSG_CANT_SEND;
using qlfs::MSG_CANT_SHUTDOWN_RECV;
using qlfs::MSG_CANT_SHUTDOWN_SEND;
using qlfs::MSG_NO_ACK;
using qlfs::MSG_NO_SYNC;
using qlfs::MSG_UNEXPECTED_ACK;
using qlfs::MSG_UNEXPECTED_SIZE;

constexpr const char *kQlfsSockutlXferSub = qlfs::kSockutlSubsystem;

// Indexes of the common catalogue of the basic types.
constexpr int kCmsgOpen = 18;
constexpr int kCmsgRead = 20;
constexpr int kCmsgWrite = 21;
constexpr int kCmsgAccess = 25;

// The outcome of one step: go on with the next step, hand back to the caller (the driver
// waits), or end (done or failed).
enum class Step { more, yield, end };

// The allocator takes a block with a negative socket or an empty path, so this test is what keeps
// such a block from being stepped. Null is allowed and gives false.
bool valid(const qlfs_sockutl_xfer *b) {
  return b != nullptr && b->block_size >= QLFS_MIN_BLOCK_SIZE && b->buffer != nullptr &&
         b->socket >= 0 && !b->pathname.empty();
}

bool would_block(int e) { return e == EAGAIN || e == EWOULDBLOCK; }

void put32(unsigned char *p, uint32_t v) {
  const uint32_t n = htonl(v);
  std::memcpy(p, &n, 4);
}

uint32_t get32(const unsigned char *p) {
  uint32_t n;
  std::memcpy(&n, p, 4);
  return ntohl(n);
}

// A socket read, inside the inhibit bracket for the driven machines so that an interrupt is
// taken only between steps; an interrupted read is tried again.
ssize_t sock_read(const qlfs_sockutl_xfer *b, void *data, size_t size) {
  ssize_t n;
  do {
    if (b->inhibit_reads) pfm_inhibit();
    n = recv(b->socket, data, size, 0);
    // pfm_enable() may change errno, while the loop test and the callers still need the value left
    // by recv(), so it is carried across the call.
    const int e = errno;
    if (b->inhibit_reads) pfm_enable();
    errno = e;
  } while (n < 0 && errno == EINTR);
  return n;
}

// MSG_NOSIGNAL turns a send to a closed peer into an EPIPE error instead of a SIGPIPE, which by
// default ends the process. Fewer bytes than `size` may be taken, so callers have to look at the
// count.
ssize_t sock_write(int s, const void *data, size_t size) {
  ssize_t n;
  do {
    n = send(s, data, size, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n;
}

// Reads from a file until `size` bytes or the end of the file, so that portions stay whole.
ssize_t file_read(int fd, unsigned char *data, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = read(fd, data + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += size_t(n);
  }
  return ssize_t(got);
}

bool file_write(int fd, const unsigned char *data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= size_t(n);
  }
  return true;
}

void file_error(int index, const std::string &path, int e) {
  imsg_print(IMSG_KIND_ERROR, _tbs_cmsg_tbs_msg_table_adr(), index, path.c_str(),
             imsg_strerror(e));
}

// Setting fd to -1 makes a second call do nothing, which matters because a failure and the later
// free both come through here for one block.
void close_file(qlfs_sockutl_xfer *b) {
  if (b->fd >= 0) {
    unix_nt_close(b->fd);
    b->fd = -1;
  }
}

void drop_temp(qlfs_sockutl_xfer *b) {
  if (!b->temp_path.empty()) {
    unix_nt_unlink(b->temp_path.c_str());
    b->temp_path.clear();
  }
}

// The end of every failure: hard close unless the peer reset the connection, file closed,
// temporary file removed, state 6.
int fail(qlfs_sockutl_xfer *b, int e) {
  if (e != ECONNRESET) qlfs::hard_close(b->socket);
  close_file(b);
  drop_temp(b);
  b->state = QLFS_XFER_FAILED;
  b->error = e;
  return int(tbs_errno2status(e));
}

// A failure without an error number: a received file of the wrong size.
int fail_quiet(qlfs_sockutl_xfer *b) {
  qlfs::hard_close(b->socket);
  close_file(b);
  drop_temp(b);
  b->state = QLFS_XFER_FAILED;
  b->error = EINVAL;
  // Status 0 together with the failed state: callers have to look at the state as well. The driver
  // turns this pair into TBS_ST_ERROR, run_blocking() into EINVAL.
  return 0;
}

Step end_with(qlfs_sockutl_xfer *b, int &status, int e) {
  status = fail(b, e);
  return Step::end;
}

// A file call failed: the common catalogue's message `index` with errno's text.
Step file_failure(qlfs_sockutl_xfer *b, int &status, int index, const std::string &path) {
  const int e = errno ? errno : EIO;
  file_error(index, path, e);
  return end_with(b, status, e);
}

// A socket call failed with `e`: message `index` with its text.
Step sock_failure(qlfs_sockutl_xfer *b, int &status, int index, int e) {
  imsg_print(IMSG_KIND_ERROR, qlfs::table(), index, qlfs::sock_error_text(e));
  return end_with(b, status, e);
}

// A protocol violation: message `index`, EINVAL.
Step violation(qlfs_sockutl_xfer *b, int &status, int index) {
  imsg_print(IMSG_KIND_ERROR, qlfs::table(), index);
  return end_with(b, status, EINVAL);
}

// The counters and flags of a machine's first step.
void restart(qlfs_sockutl_xfer *b, int64_t transferred) {
  b->transferred = transferred;
  b->buffered = 0;
  b->position = 0;
  // Both machines start out owing the word in front of the data, even when `sync` is off; `sync`
  // governs a separate word that the receiver sends to the sender beforehand.
  b->word_pending = true;
  b->word_have = 0;
}

// Shutting the sending side gives the peer an end of file while this side can still read. Returns
// 0 or the errno; the caller has to fail the block.
int shutdown_send(qlfs_sockutl_xfer *b) {
  if (shutdown(b->socket, SHUT_WR) != 0) {
    const int e = errno;
    imsg_print(IMSG_KIND_ERROR, qlfs::table(), qlfs::MSG_CANT_SHUTDOWN_SEND,
               qlfs::sock_error_text(e));
    return e;
  }
  QLFS_TRACE(kQlfsSockutlXferSub, 3, "***  Half close done at %s\n", -1, qlfs::now_text());
  return 0;
}

// --- Sender ---

Step send_start(qlfs_sockutl_xfer *b, int &status) {
  restart(b, -4);
  struct stat st {};
  if (fileutl_stat(b->pathname.c_str(), 0, &st) != 0) {
    return file_failure(b, status, kCmsgAccess, b->pathname);
  }
  b->start_size = uint64_t(st.st_size);
  b->fd = unix_nt_open(b->pathname.c_str(), O_RDONLY);
  if (b->fd < 0) {
    return file_failure(b, status, kCmsgOpen, b->pathname);
  }
  b->state = b->sync ? QLFS_XFER_SYNC : QLFS_XFER_STATE4;
  QLFS_TRACE(kQlfsSockutlXferSub, 5, "qlfs_sockutl_sendfile_nonblock() at %s\n", -1,
             qlfs::now_text());
  // No socket call has been made yet. Yielding with the new state lets the driver wait in the
  // right direction first: readable for the sync state, writable for state 4.
  return Step::yield;
}

// Collects the word across calls: if 1 byte came last time, the next read asks for 3. An end of
// file leaves fewer than 4 bytes and ends in the same violation as a wrong word.
Step send_wait_sync(qlfs_sockutl_xfer *b, int &status) {
  while (b->word_have < 4) {
    const ssize_t n = sock_read(b, b->word + b->word_have, size_t(4 - b->word_have));
    if (n < 0) {
      const int e = errno;
      if (would_block(e)) return Step::yield;
      return sock_failure(b, status, MSG_CANT_RECV, e);
    }
    if (n == 0) {
      QLFS_TRACE(kQlfsSockutlXferSub, 2, "Unexpected EOF while waiting for SYNC at %s\n", -1,
                 qlfs::now_text());
      break;
    }
    b->word_have += int(n);
    if (!b->non_blocking && b->word_have < 4) return Step::yield;
  }
  if (b->word_have < 4 || get32(b->word) != QLFS_SYNC) {
    return violation(b, status, MSG_BAD_SYNC);
  }
  QLFS_TRACE(kQlfsSockutlXferSub, 3, "***  Received SYNC at %s\n", -1, qlfs::now_text());
  b->state = QLFS_XFER_STATE4;
  if (!b->non_blocking) {
    QLFS_TRACE(kQlfsSockutlXferSub, 5, "Yielding after receiving sync. marker at %s\n", -1,
               qlfs::now_text());
    return Step::yield;
  }
  return Step::more;
}

// Fills the buffer with the next portion: the first one is the word and block size - 4 bytes
// of data, so that the first send is one whole block.  false at the end of the file.
bool next_portion(qlfs_sockutl_xfer *b, int &status, bool &failed) {
  failed = false;
  int offset = 0;
  if (b->word_pending) {
    put32(b->buffer.get(), QLFS_SYNC);
    offset = 4;
  }
  const ssize_t n = file_read(b->fd, b->buffer.get() + offset, size_t(b->block_size - offset));
  if (n < 0) {
    file_failure(b, status, kCmsgRead, b->pathname);
    failed = true;
    return false;
  }
  b->word_pending = false;
  // With a block of 32768 and a file of 40000 bytes, the portions are 4 + 32764, then 7236, then
  // 0, which ends the data. An empty file still gives a first portion of 4 bytes, so the word goes
  // out even then.
  b->buffered = offset + int(n);
  b->position = 0;
  return b->buffered > 0;
}

Step send_data(qlfs_sockutl_xfer *b, int &status) {
  for (;;) {
    if (b->position >= b->buffered) {
      bool failed = false;
      if (!next_portion(b, status, failed)) {
        if (failed) return Step::end;
        close_file(b);
        // A receiver that does not know the size finds the end of the data by end of file, so the
        // half close has to follow the last byte sent.
        if (b->size_unknown) {
          const int e = shutdown_send(b);
          if (e != 0) return end_with(b, status, e);
        }
        b->expected = QLFS_ACK_SIZE;
        b->position = 0;
        b->state = QLFS_XFER_STATE3;
        QLFS_TRACE(kQlfsSockutlXferSub, 5, "Waiting for ACK at %s\n", -1, qlfs::now_text());
        return b->non_blocking ? Step::more : Step::yield;
      }
    }
    const ssize_t n = sock_write(b->socket, b->buffer.get() + b->position,
                                 size_t(b->buffered - b->position));
    if (n < 0) {
      const int e = errno;
      // On a blocking machine a would-block error from a send is a failure, whereas the reads
      // yield on it in either mode.
      if (would_block(e) && b->non_blocking) return Step::yield;
      return sock_failure(b, status, MSG_CANT_SEND, e);
    }
    b->position += int(n);
    b->transferred += n;
    if (!b->non_blocking) {
      QLFS_TRACE(kQlfsSockutlXferSub, 5, "Yielding after sending data (%d bytes) at %s\n", -1,
                 int(n), qlfs::now_text());
      return Step::yield;
    }
  }
}

Step send_wait_ack(qlfs_sockutl_xfer *b, int &status) {
  while (b->position < QLFS_ACK_SIZE) {
    const ssize_t n = sock_read(b, b->ack + b->position, size_t(QLFS_ACK_SIZE - b->position));
    if (n < 0) {
      const int e = errno;
      if (would_block(e)) return Step::yield;
      return sock_failure(b, status, MSG_CANT_RECV, e);
    }
    if (n == 0) {
      QLFS_TRACE(kQlfsSockutlXferSub, 2, "Unexpected EOF while waiting for ACK at %s\n", -1,
                 qlfs::now_text());
      break;
    }
    b->position += int(n);
    if (!b->non_blocking && b->position < QLFS_ACK_SIZE) return Step::yield;
  }
  // Linux refuses the shutdown with ENOTCONN once both sides have ended the connection: the
  // receiving side is then shut already.
  if (b->size_unknown && shutdown(b->socket, SHUT_RD) != 0 && errno != ENOTCONN)
    return sock_failure(b, status, MSG_CANT_SHUTDOWN_RECV, errno);
  if (b->position < QLFS_ACK_SIZE) {
    return violation(b, status, MSG_NO_ACK);
  }
  // Low half first, each half in network byte order: a size of 5368709120 arrives as 0x40000000
  // followed by 1.
  const uint64_t acked = uint64_t(get32(b->ack)) | (uint64_t(get32(b->ack + 4)) << 32);
  if (acked != b->start_size) {
    imsg_print(IMSG_KIND_ERROR, qlfs::table(), MSG_UNEXPECTED_ACK, unsigned(acked),
               unsigned(b->start_size));
    return end_with(b, status, EINVAL);
  }
  QLFS_TRACE(kQlfsSockutlXferSub, 3, "***  Received ACK (%I64u) at %s\n", -1, acked,
             qlfs::now_text());
  b->state = QLFS_XFER_DONE;
  return Step::end;
}

// --- Receiver ---

// A temporary name beside the destination, created exclusively.
int open_temp(qlfs_sockutl_xfer *b) {
  static std::atomic<unsigned> counter{0};
  for (int tries = 0; tries < 100; ++tries) {
    // Process id and counter give names such as data.qlfs812_0. The counter is shared and atomic,
    // so transfers on several threads draw different numbers; a file left under the same name
    // makes O_EXCL fail, and the next number is tried.
    std::string name = b->pathname + ".qlfs" + std::to_string(getpid()) + "_" +
                       std::to_string(counter.fetch_add(1));
    const int fd = unix_nt_open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
      b->temp_path = std::move(name);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

Step recv_start(qlfs_sockutl_xfer *b, int &status) {
  restart(b, 0);
  b->fd = open_temp(b);
  if (b->fd < 0) {
    return file_failure(b, status, kCmsgOpen, b->pathname);
  }
  b->state = b->sync ? QLFS_XFER_SYNC : QLFS_XFER_STATE3;
  QLFS_TRACE(kQlfsSockutlXferSub, 5, "qlfs_sockutl_recvfile_nonblock() at %s\n", -1,
             qlfs::now_text());
  return Step::yield;
}

// The four bytes have to go out in one send. Progress is not recorded here, so a send of 1 to 3
// bytes ends the transfer with EINVAL instead of being resumed.
Step recv_send_sync(qlfs_sockutl_xfer *b, int &status) {
  unsigned char w[4];
  put32(w, QLFS_SYNC);
  const ssize_t n = sock_write(b->socket, w, 4);
  if (n < 0 && would_block(errno) && b->non_blocking) return Step::yield;
  if (n != 4) return sock_failure(b, status, MSG_CANT_SEND, n < 0 ? errno : EINVAL);
  QLFS_TRACE(kQlfsSockutlXferSub, 3, "***  Sent SYNC at %s\n", -1, qlfs::now_text());
  b->state = QLFS_XFER_STATE3;
  if (!b->non_blocking) {
    QLFS_TRACE(kQlfsSockutlXferSub, 5, "Yielding after sending sync. marker at %s\n", -1,
               qlfs::now_text());
    return Step::yield;
  }
  return Step::more;
}

// How much one read may take: a block, bounded by what is still expected so that the bytes of
// the next request stay in the socket.
size_t read_limit(const qlfs_sockutl_xfer *b) {
  uint64_t limit = uint64_t(b->block_size);
  if (b->bounded_reads && !b->size_unknown) {
    // Missing bytes of the word count too: with 100 data bytes expected and 1 byte of the word
    // received, the rest is 103. It is not 0 when recv_data() asks, because that function finishes
    // first once word and data are complete; a zero-length read would look like end of file.
    const uint64_t rest = b->expected + (b->word_pending ? uint64_t(4 - b->word_have) : 0);
    if (rest < limit) limit = rest;
  }
  return size_t(limit);
}

// Reached when the expected count has run down or the peer has ended the stream. The rename comes
// before the acknowledgement is built, so a sender that receives one knows the file already stands
// under its final name.
Step recv_end_of_data(qlfs_sockutl_xfer *b, int &status) {
  close_file(b);
  struct stat st {};
  if (fileutl_stat(b->temp_path.c_str(), 0, &st) != 0) {
    return file_failure(b, status, kCmsgAccess, b->pathname);
  }
  const uint64_t size = uint64_t(st.st_size);
  // If 60 of 100 bytes came, `expected` is still 40, and the message sets 60 against 60 + 40.
  if (!b->size_unknown && b->expected > 0) {
    imsg_print(IMSG_KIND_ERROR, qlfs::table(), MSG_UNEXPECTED_SIZE, size, b->pathname.c_str(),
               size + b->expected);
    status = fail_quiet(b);
    return Step::end;
  }
  if (unix_nt_rename(b->temp_path.c_str(), b->pathname.c_str()) != 0) {
    return file_failure(b, status, kCmsgWrite, b->pathname);
  }
  // The file is now the destination itself; with the name cleared, a failure while sending the
  // acknowledgement has nothing to unlink.
  b->temp_path.clear();
  std::memset(b->ack, 0, sizeof b->ack);
  put32(b->ack, uint32_t(size));
  put32(b->ack + 4, uint32_t(size >> 32));
  put32(b->ack + 8, QLFS_SYNC);
  b->position = 0;
  b->state = QLFS_XFER_STATE4;
  if (!b->non_blocking) {
    QLFS_TRACE(kQlfsSockutlXferSub, 5, "Yielding before sending ACK (%I64u) at %s\n", -1, size,
               qlfs::now_text());
    return Step::yield;
  }
  return Step::more;
}

// Takes the word off the front of what arrived; the rest is data.  false for a wrong word.
bool take_word(qlfs_sockutl_xfer *b, unsigned char *&data, size_t &n) {
  // Both arguments are advanced in place. With 2 bytes of the word held and 10 arriving, 2
  // complete it and 8 remain as data. A word still incomplete returns true with n at 0 and
  // word_pending set.
  while (b->word_have < 4 && n > 0) {
    b->word[b->word_have++] = *data++;
    --n;
  }
  if (b->word_have < 4) return true;
  b->word_pending = false;
  return get32(b->word) == QLFS_SYNC;
}

Step recv_data(qlfs_sockutl_xfer *b, int &status) {
  for (;;) {
    // word_pending is part of the test so that a file of expected size 0 still has its word read
    // and checked before the end.
    if (!b->size_unknown && b->expected == 0 && !b->word_pending)
      return recv_end_of_data(b, status);
    const size_t limit = read_limit(b);
    const ssize_t got = sock_read(b, b->buffer.get(), limit);
    if (got < 0) {
      const int e = errno;
      if (would_block(e)) return Step::yield;
      return sock_failure(b, status, MSG_CANT_RECV, e);
    }
    if (got == 0) {
      if (!b->size_unknown)
        QLFS_TRACE(kQlfsSockutlXferSub, 2, "Unexpected EOF at %s\n", -1, qlfs::now_text());
      QLFS_TRACE(kQlfsSockutlXferSub, 3, "***  End-of-file at %s\n", -1, qlfs::now_text());
      return recv_end_of_data(b, status);
    }
    unsigned char *data = b->buffer.get();
    size_t n = size_t(got);
    if (b->word_pending && !take_word(b, data, n)) {
      return violation(b, status, MSG_NO_SYNC);
    }
    // Happens only with bounded_reads off, since read_limit() otherwise asks for no more than the
    // missing word bytes and the expected data. The surplus has already left the socket and is
    // dropped.
    if (!b->size_unknown && n > b->expected) {
      QLFS_TRACE(kQlfsSockutlXferSub, 1, "Received unexpected data (%I64u bytes) at %s\n", -1,
                 uint64_t(n - b->expected), qlfs::now_text());
      n = size_t(b->expected);
    }
    if (n > 0 && !file_write(b->fd, data, n))
      return file_failure(b, status, kCmsgWrite, b->pathname);
    b->transferred += int64_t(n);
    if (!b->size_unknown) b->expected -= n;
    if (!b->non_blocking) {
      // Finishing here instead of yielding avoids a stall: the driver would wait for something to
      // read while the sender is waiting for the acknowledgement.
      if (!b->size_unknown && b->expected == 0 && !b->word_pending)
        return recv_end_of_data(b, status);
      QLFS_TRACE(kQlfsSockutlXferSub, 5, "Yielding after receiving data (%d bytes) at %s\n", -1,
                 int(n), qlfs::now_text());
      return Step::yield;
    }
  }
}

Step recv_send_ack(qlfs_sockutl_xfer *b, int &status) {
  while (b->position < QLFS_ACK_SIZE) {
    const ssize_t n = sock_write(b->socket, b->ack + b->position,
                                 size_t(QLFS_ACK_SIZE - b->position));
    if (n < 0) {
      const int e = errno;
      if (would_block(e) && b->non_blocking) return Step::yield;
      return sock_failure(b, status, MSG_CANT_SEND, e);
    }
    b->position += int(n);
  }
  if (b->size_unknown) {
    const int e = shutdown_send(b);
    if (e != 0) return end_with(b, status, e);
  }
  QLFS_TRACE(kQlfsSockutlXferSub, 3, "***  Sent ACK (%I64u) at %s\n", -1, uint64_t(b->transferred),
             qlfs::now_text());
  b->state = QLFS_XFER_DONE;
  return Step::end;
}

// Lets through the states from START up to, but not including, DONE, which keeps the table index
// in run() within its four entries. A failed block gives TBS_ST_ERROR, a finished one
// TBS_ST_EINVAL.
int check(qlfs_sockutl_xfer *b) {
  if (!valid(b)) return TBS_ST_EINVAL;
  if (b->state < QLFS_XFER_START || b->state > QLFS_XFER_DONE) return TBS_ST_ERROR;
  if (b->state == QLFS_XFER_DONE) return TBS_ST_EINVAL;
  return 0;
}

// Until the whole word is sent the counter is negative, for example -2 after 2 bytes, and is
// reported as 0.
uint64_t sent_count(const qlfs_sockutl_xfer *b) {
  return b->transferred < 0 ? 0 : uint64_t(b->transferred);
}

using StepFn = Step (*)(qlfs_sockutl_xfer *, int &);

// One call may pass through several states, as long as the steps return `more`. `state` and
// `count` may be null, and a null block is reported as failed with 0 bytes.
int run(qlfs_sockutl_xfer *b, int *state, uint64_t *count, StepFn const fns[4]) {
  int status = check(b);
  if (status == 0) {
    Step step = Step::more;
    while (step == Step::more) step = fns[b->state - 1](b, status);
  }
  if (state) *state = b ? b->state : QLFS_XFER_FAILED;
  if (count) *count = b ? sent_count(b) : 0;
  return status;
}

// The order is that of the state numbers, state 1 at entry 0. In both tables state 3 reads the
// socket and state 4 writes it, and the driver picks its wait by that, so an entry cannot be moved
// alone.
constexpr StepFn kSender[4] = {send_start, send_wait_sync, send_wait_ack, send_data};
constexpr StepFn kReceiver[4] = {recv_start, recv_send_sync, recv_data, recv_send_ack};

// Steps a blocking machine until it has ended, inside a frame whose fault path hard-closes the
// socket and closes the file before the fault goes on.
int run_blocking(qlfs_sockutl_xfer *b, StepFn const fns[4]) {
  cl_rec_t rec{};
  int result = 0;
  ks::pfm_protect(
      rec, 0,
      [&] {
        int state = 0;
        uint64_t count = 0;
        // A step refused by check() leaves the state as it was, so a block that valid() rejects
        // would keep this loop turning. Both callers therefore test valid() before they come here.
        do {
          const int status = run(b, &state, &count, fns);
          if (status != 0 && b->error == 0) b->error = EINVAL;
        } while (state != QLFS_XFER_DONE && state != QLFS_XFER_FAILED);
        result = state == QLFS_XFER_DONE ? 0 : (b->error != 0 ? b->error : EINVAL);
      },
      [&](int) {
        qlfs::hard_close(b->socket);
        close_file(b);
        drop_temp(b);
      });
  return result;
}

struct XferFree {
  void operator()(qlfs_sockutl_xfer *b) const { qlfs_sockutl_xfer_free(b); }
};

}  // namespace

int qlfs_sockutl_xfer_allocate(int socket, const char *pathname, int size_unknown,
                               int non_blocking, int sync, uint32_t expected_low,
                               uint32_t expected_high, int block_size,
                               qlfs_sockutl_xfer_t **block) {
  *block = nullptr;
  if (block_size < QLFS_MIN_BLOCK_SIZE) return TBS_ST_EINVAL;
  auto *b = new (std::nothrow) qlfs_sockutl_xfer;
  if (b == nullptr) return TBS_ST_ENOMEM;
  // Copying the path can throw, while the buffer's allocation gives null instead; both end as a
  // null buffer and share the one exit below.
  try {
    b->pathname = pathname ? pathname : "";
    b->buffer.reset(new (std::nothrow) unsigned char[size_t(block_size)]);
  } catch (const std::bad_alloc &) {
    b->buffer.reset();
  }
  if (b->buffer == nullptr) {
    delete b;
    return TBS_ST_ENOMEM;
  }
  // Stored unchecked, so a block can be allocated first and given its socket later through
  // qlfs_sockutl_xfer_set_socket().
  b->socket = socket;
  b->block_size = block_size;
  b->size_unknown = size_unknown != 0;
  b->non_blocking = non_blocking != 0;
  b->sync = sync != 0;
  b->expected = uint64_t(expected_low) | (uint64_t(expected_high) << 32);
  *block = b;
  return 0;
}

// Accepts null. An unfinished receive loses its temporary file here, but the socket is left to the
// caller.
int qlfs_sockutl_xfer_free(qlfs_sockutl_xfer_t *block) {
  if (block == nullptr) return 0;
  close_file(block);
  drop_temp(block);
  delete block;
  return 0;
}

int qlfs_sockutl_xfer_get_state(const qlfs_sockutl_xfer_t *block, uint64_t *count) {
  *count = block ? sent_count(block) : 0;
  return block ? block->state : QLFS_XFER_FAILED;
}

// Allowed only before the first step, since later states depend on what has already passed over
// the socket.
int qlfs_sockutl_xfer_set_socket(qlfs_sockutl_xfer_t *block, int socket) {
  if (block == nullptr || block->state != QLFS_XFER_START) return TBS_ST_EINVAL;
  block->socket = socket;
  return 0;
}

// To be called again, after waiting as the returned state requires, until the state is done or
// failed. A status of 0 alone does not mean that the transfer has succeeded.
int qlfs_sockutl_sendfile_nonblock(qlfs_sockutl_xfer_t *block, int *state, uint64_t *count) {
  return run(block, state, count, kSender);
}

int qlfs_sockutl_recvfile_nonblock(qlfs_sockutl_xfer_t *block, int *state, uint64_t *count) {
  return run(block, state, count, kReceiver);
}

// `half_close` is passed on as size_unknown, so the end of the data is marked by shutting the
// sending side. The result is an errno value, not a status, and `count` is set on failure too.
int qlfs_sockutl_sendfile(int socket, const char *pathname, int half_close, int wait_sync,
                          uint64_t *count) {
  *count = 0;
  qlfs_sockutl_xfer_t *raw = nullptr;
  const int status =
      qlfs_sockutl_xfer_allocate(socket, pathname, half_close, 0, wait_sync, 0, 0, 32768, &raw);
  if (status != 0) return status == TBS_ST_ENOMEM ? ENOMEM : EINVAL;
  std::unique_ptr<qlfs_sockutl_xfer, XferFree> b(raw);
  if (!valid(raw)) return EINVAL;
  raw->inhibit_reads = false;
  const int result = run_blocking(raw, kSender);
  *count = sent_count(raw);
  return result;
}

int qlfs_sockutl_recvfile(int socket, const char *pathname, int size_unknown,
                          uint32_t expected_low, uint32_t expected_high, int send_sync,
                          uint64_t *count) {
  *count = 0;
  qlfs_sockutl_xfer_t *raw = nullptr;
  const int status = qlfs_sockutl_xfer_allocate(socket, pathname, size_unknown, 0, send_sync,
                                                expected_low, expected_high, 32768, &raw);
  if (status != 0) return status == TBS_ST_ENOMEM ? ENOMEM : EINVAL;
  std::unique_ptr<qlfs_sockutl_xfer, XferFree> b(raw);
  if (!valid(raw)) return EINVAL;
  raw->bounded_reads = false;
  raw->inhibit_reads = false;
  const int result = run_blocking(raw, kReceiver);
  *count = sent_count(raw);
  if (result == 0) {
    // With a linger time of one second, a later close waits up to that long for unsent bytes, here
    // the acknowledgement, to leave. A failed transfer has none to protect.
    struct linger l {};
    l.l_onoff = 1;
    l.l_linger = 1;
    setsockopt(socket, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  }
  return result;
}
