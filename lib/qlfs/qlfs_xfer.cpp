// The transfer driver: steps a channel machine and waits for its socket between steps.
#include "qlfs/qlfs_xfer.h"

#include <errno.h>
#include <sys/select.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>

#include "ks/imsg.h"
#include "ks/pfm.h"
#include "qlfs/qlfs_sockutl.h"
#include "qlfs_msgs.h"
#include "qlfs_priv.h"
#include "tbs/tbs_status.h"

namespace {

// Carries one file transfer through to its end: each turn steps the sending or receiving machine
// and then waits with a select in the direction that its state asks for. The three entry points
// differ in where the socket comes from, handed in, connected or accepted, and meet in xfer_int().
// Once the arguments have passed their checks, the outcome goes both to the return value and to
// the optional callback. A timeout bounds a single wait, so it limits idle time and not the length
// of the whole transfer.
constexpr const char *kQlfsXferSub = qlfs::kXferSubsystem;

enum class Want { read, write, connect };

// Waits for one socket: readable, writable, or (for a connection in progress) writable or
// exceptional; *exception tells which of the last two came.
int wait_socket(int s, Want want, uint32_t seconds, bool *exception) {
  if (exception) *exception = false;
  // FD_SET on a descriptor of FD_SETSIZE or more would write outside the set, so such a socket is
  // refused with EINVAL.
  if (s < 0 || s >= FD_SETSIZE) return int(tbs_errno2status(EINVAL));
  fd_set r, w, x;
  FD_ZERO(&r);
  FD_ZERO(&w);
  FD_ZERO(&x);
  if (want == Want::read) FD_SET(s, &r);
  if (want != Want::read) FD_SET(s, &w);
  if (want == Want::connect) FD_SET(s, &x);
  const int status = qlfs_xfer_select_inhibited(s + 1, &r, &w, &x, seconds);
  if (status == 0 && exception) *exception = FD_ISSET(s, &x);
  return status;
}

void check_socket(int s) {
  if (s == QLFS_SOCKUTL_INVALID_SOCKET)
    pfm_assert_fail("s != QLFS_SOCKUTL_INVALID_SOCKET", "qlfs_xfer_select", __LINE__);
}

// The callback takes the count in two halves: 4294967301 bytes are passed as low 5 and high 1.
void finish(qlfs_xfer_done_t done, void *ctx, int status, uint64_t count) {
  if (done) done(status, uint32_t(count), uint32_t(count >> 32), ctx);
}

// One transfer: the core of the three entry points.
int xfer_int(int s, const char *pathname, int send, int sync, const tbs_fstat_db_t *fstat,
             int block_size, bool non_blocking, int64_t data_timeout, qlfs_xfer_done_t done,
             void *ctx) {
  // These refusals return without calling `done` and leave the socket open; from the allocation
  // on, every path ends in finish().
  if (s == QLFS_SOCKUTL_INVALID_SOCKET || pathname == nullptr || *pathname == '\0' ||
      fstat == nullptr)
    return TBS_ST_EINVAL;
  QLFS_TRACE(kQlfsXferSub, 4, "(qlfs_xfer_file_int) %s %s ...\n", -1,
             send ? "Sending" : "Receiving", pathname);
  // Type 0 means that the size is not known beforehand, so the machines mark the end of the data
  // by a half close.
  const bool size_unknown = fstat->type == 0;
  const uint64_t expected = uint64_t(fstat->size);
  const uint32_t seconds = uint32_t(uint64_t(data_timeout));
  qlfs_sockutl_xfer_t *block = nullptr;
  int status = qlfs_sockutl_xfer_allocate(s, pathname, size_unknown, non_blocking, sync,
                                          uint32_t(expected), uint32_t(expected >> 32),
                                          block_size, &block);
  uint64_t count = 0;
  while (status == 0) {
    int state = 0;
    status = send ? qlfs_sockutl_sendfile_nonblock(block, &state, &count)
                  : qlfs_sockutl_recvfile_nonblock(block, &state, &count);
    if (status != 0) break;
    if (state == QLFS_XFER_DONE) {
      QLFS_TRACE(kQlfsXferSub, 4, "%s %I64u bytes, all done at %s\n", -1,
                 send ? "Sent" : "Received", count, qlfs::now_text());
      break;
    }
    // In the sync state the two roles face opposite ways, the sender reading the word that the
    // receiver writes; states 3 and 4 have one direction for both.
    if (state == QLFS_XFER_SYNC)
      status = wait_socket(s, send ? Want::read : Want::write, seconds, nullptr);
    else if (state == QLFS_XFER_STATE3)
      status = wait_socket(s, Want::read, seconds, nullptr);
    else if (state == QLFS_XFER_STATE4)
      status = wait_socket(s, Want::write, seconds, nullptr);
    else
      status = TBS_ST_ERROR;
  }
  // Has to come before the free. Both calls accept the null block of a failed allocation, which
  // counts as 0 bytes.
  qlfs_sockutl_xfer_get_state(block, &count);
  qlfs_sockutl_xfer_free(block);
  // Closed here on failure only; after a success the socket is still open for the caller.
  if (status != 0) qlfs_sockutl_close(s);
  finish(done, ctx, status, count);
  return status;
}

// The connection-failure path of a non-blocking connect: the socket's own error.
int connect_error(int s) {
  int e = 0;
  socklen_t len = sizeof e;
  if (getsockopt(s, SOL_SOCKET, SO_ERROR, &e, &len) != 0) e = errno;
  // A socket without a recorded error is reported as ECONNREFUSED, so that this path does not
  // return 0 for a failure.
  return e == 0 ? ECONNREFUSED : e;
}

}  // namespace

int qlfs_xfer_select_inhibited(int nfds, fd_set *readfds, fd_set *writefds, fd_set *exceptfds,
                               uint32_t seconds) {
  // Entering first makes this thread the bracket's owner, so the count read next is its own.
  pfm_inhibit();
  // Nested brackets are reduced to one for the wait and restored afterwards. From a caller at
  // depth 2, the entry makes 3, `held` is 2 and two releases leave 1; after the wait, two entries
  // and one release give 2 again.
  const int held = pfm_inhibit_count() - 1;
  for (int i = 0; i < held; ++i) pfm_enable();
  struct timeval tv {};
  tv.tv_sec = time_t(seconds);
  errno = 0;
  const int r = pfm_select_inhibited(nfds, readfds, writefds, exceptfds, &tv);
  const int e = errno;
  for (int i = 0; i < held; ++i) pfm_inhibit();
  pfm_enable();
  if (r == 0) {
    QLFS_TRACE(kQlfsXferSub, 5, "qlfs_xfer_select_inhibited() timed out at %s\n", -1,
               qlfs::now_text());
    return TBS_ST_TIMED_OUT;
  }
  if (r > 0) return 0;
  if (e == EINTR) {
    QLFS_TRACE(kQlfsXferSub, 5, "qlfs_xfer_select_inhibited() interrupted at %s\n", -1,
               qlfs::now_text());
    return int(tbs_errno2status(EINTR));
  }
  QLFS_TRACE(kQlfsXferSub, 5, "qlfs_xfer_select_inhibited() %s at %s\n", -1, imsg_strerror(e),
             qlfs::now_text());
  return int(tbs_errno2status(e));
}

// Runs the machine with non_blocking off, one read or data send per wait, which suits a blocking
// socket. After a success the socket stays open.
int qlfs_xfer_file(int socket, const char *pathname, int send, int sync,
                   const tbs_fstat_db_t *fstat, int block_size, int64_t data_timeout,
                   qlfs_xfer_done_t done, void *ctx) {
  if (block_size <= 0) block_size = QLFS_XFER_DEFAULT_BLOCK;
  return xfer_int(socket, pathname, send, sync, fstat, block_size, false, data_timeout, done,
                  ctx);
}

int qlfs_xfer_file_connect(const struct sockaddr *address, const char *pathname, int send,
                           const tbs_fstat_db_t *fstat, int block_size, int64_t connect_timeout,
                           int64_t data_timeout, qlfs_xfer_done_t done, void *ctx) {
  if (pathname == nullptr || *pathname == '\0' || fstat == nullptr) return TBS_ST_EINVAL;
  if (block_size <= 0) block_size = QLFS_XFER_DEFAULT_CONNECT_BLOCK;
  QLFS_TRACE(kQlfsXferSub, 4, "(qlfs_xfer_file_connect) %s %s ...\n", -1,
             send ? "Sending" : "Receiving", pathname);
  qlfs_sockutl_connect_t *block = nullptr;
  int status = qlfs_sockutl_connect_allocate(address, &block);
  int s = QLFS_SOCKUTL_INVALID_SOCKET;
  const uint32_t seconds = uint32_t(uint64_t(connect_timeout));
  while (status == 0) {
    int state = 0;
    status = qlfs_sockutl_connect_nonblock(block, &state, &s);
    if (status != 0) break;
    if (state == QLFS_SOCK_IN_PROGRESS) {
      bool exception = false;
      status = wait_socket(s, Want::connect, seconds, &exception);
      if (status != 0) break;
      // A failed connection shows writable on Linux, exceptional elsewhere: both are read
      // through the socket's own error.
      int e = 0;
      socklen_t len = sizeof e;
      // Reading SO_ERROR also clears it. With `exception` set, the test stops before the read, so
      // the error is still there for connect_error() to fetch.
      if (exception || getsockopt(s, SOL_SOCKET, SO_ERROR, &e, &len) != 0 || e != 0) {
        e = exception ? connect_error(s) : (e != 0 ? e : errno);
        QLFS_TRACE(kQlfsXferSub, 1, "***  Connection failure: %s at %s\n", -1, imsg_strerror(e),
                   qlfs::now_text());
        status = int(tbs_errno2status(e));
        break;
      }
      // The connect step is called again after a good wait, and it is that call which can report
      // the connected state.
      continue;
    }
    if (state == QLFS_SOCK_CONNECTED) {
      check_socket(s);
      qlfs_sockutl_connect_free(block);
      status = xfer_int(s, pathname, send, 0, fstat, block_size, true, data_timeout, done, ctx);
      // xfer_int() has already closed the socket if it failed, so this covers success alone. The
      // callback has run by now, while the socket was still open.
      if (status == 0) qlfs_sockutl_close(s);
      return status;
    }
    status = state == QLFS_SOCK_FAILED ? TBS_ST_ERROR : TBS_ST_EINVAL;
    // Marked invalid so that the exit below does not close it.
    s = QLFS_SOCKUTL_INVALID_SOCKET;
  }
  qlfs_sockutl_connect_free(block);
  if (s != QLFS_SOCKUTL_INVALID_SOCKET) qlfs_sockutl_close(s);
  finish(done, ctx, status, 0);
  return status;
}

int qlfs_xfer_file_accept(int listening, const char *pathname, int send,
                          const tbs_fstat_db_t *fstat, int block_size, int64_t accept_timeout,
                          int64_t data_timeout, qlfs_xfer_done_t done, void *ctx) {
  if (listening == QLFS_SOCKUTL_INVALID_SOCKET || pathname == nullptr || *pathname == '\0' ||
      fstat == nullptr)
    return TBS_ST_EINVAL;
  if (block_size <= 0) block_size = QLFS_XFER_DEFAULT_CONNECT_BLOCK;
  QLFS_TRACE(kQlfsXferSub, 4, "(qlfs_xfer_file_accept) %s %s ...\n", -1,
             send ? "Sending" : "Receiving", pathname);
  qlfs_sockutl_accept_t *block = nullptr;
  int status = qlfs_sockutl_accept_allocate(listening, &block);
  const uint32_t seconds = uint32_t(uint64_t(accept_timeout));
  int s = QLFS_SOCKUTL_INVALID_SOCKET;
  int state = QLFS_SOCK_IN_PROGRESS;
  // If the accept step leaves the state in progress, the loop waits again with the full timeout.
  while (status == 0 && state == QLFS_SOCK_IN_PROGRESS) {
    status = wait_socket(listening, Want::read, seconds, nullptr);
    if (status == 0) status = qlfs_sockutl_accept_nonblock(block, &state, &s);
  }
  if (status == 0 && state == QLFS_SOCK_CONNECTED) {
    check_socket(s);
    qlfs_sockutl_accept_free(block);
    // An accepted socket does not inherit the listening socket's non-blocking mode here.
    const int e = qlfs_sockutl_set_nonblocking(s);
    // xfer_int() has not been entered yet, so this path has to close the socket and call the
    // callback itself.
    if (e != 0) {
      qlfs_sockutl_close(s);
      status = int(tbs_errno2status(e));
      finish(done, ctx, status, 0);
      return status;
    }
    status = xfer_int(s, pathname, send, 0, fstat, block_size, true, data_timeout, done, ctx);
    // Only the accepted socket is closed; the listening one is left open for the caller.
    if (status == 0) qlfs_sockutl_close(s);
    return status;
  }
  if (status == 0) status = state == QLFS_SOCK_FAILED ? TBS_ST_ERROR : TBS_ST_EINVAL;
  qlfs_sockutl_accept_free(block);
  finish(done, ctx, status, 0);
  return status;
}
