// libFuzzer target of the file copy service's readers of outside input: the receiving machine
// fed arbitrary bytes over a socket pair (the first byte picks a known or unknown size and the
// word exchange), the sender's check of the acknowledgement it reads back, and the reply
// filters of the control protocol.  Selected by the first byte; every input must end the
// transfer or the decode without an access outside it, a leak or a hang.
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <rpc/rpc.h>

#include "qlfs/qlfs.h"
#include "qlfs/qlfs_sockutl.h"
#include "fuzz_root.h"

namespace {

// A directory of the process for the transfers' files, made once.
const std::string &work_dir() {
  static const std::string *dir = [] {
    const std::string &made = qlfuzz::scratch_dir("ql_qlfs_fuzz");
    setenv("QUILLON_HOST_ROOT", made.c_str(), 1);
    return &made;
  }();
  return *dir;
}

// Steps a machine until it ends or stops making progress on a drained socket.
void drive(qlfs_sockutl_xfer_t *b, bool send) {
  int state = 0, last = -1;
  uint64_t count = 0, last_count = ~uint64_t(0);
  for (int i = 0; i < 100000; ++i) {
    const int status = send ? qlfs_sockutl_sendfile_nonblock(b, &state, &count)
                            : qlfs_sockutl_recvfile_nonblock(b, &state, &count);
    if (status != 0 || state == QLFS_XFER_DONE || state == QLFS_XFER_FAILED) return;
    if (state == last && count == last_count && i > 2) return;
    last = state;
    last_count = count;
  }
}

void receive(const uint8_t *data, size_t size) {
  const uint8_t mode = size > 0 ? data[0] : 0;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
  // The input fits a socket pair's buffer, so it can be written before the machine runs.
  if (size > 1 && send(fds[1], data + 1, size - 1, MSG_DONTWAIT) < 0) {
    close(fds[0]);
    close(fds[1]);
    return;
  }
  shutdown(fds[1], SHUT_WR);
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  const std::string dst = work_dir() + "/dst";
  qlfs_sockutl_xfer_t *b = nullptr;
  if (qlfs_sockutl_xfer_allocate(fds[0], dst.c_str(), mode & 1, 1, (mode >> 1) & 1,
                                 (mode >> 2) * 7u, 0, QLFS_MIN_BLOCK_SIZE + (mode & 8) * 100,
                                 &b) == 0) {
    drive(b, false);
    qlfs_sockutl_xfer_free(b);
  }
  close(fds[0]);
  close(fds[1]);
}

void acknowledge(const uint8_t *data, size_t size) {
  const std::string src = work_dir() + "/src";
  const int fd = open(src.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  // A file of 10 bytes: the input's acknowledgement may or may not match it.
  if (write(fd, "0123456789", 10) != 10) abort();
  close(fd);
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
  if (size > 0 && send(fds[1], data, size, MSG_DONTWAIT) < 0) {
    close(fds[0]);
    close(fds[1]);
    return;
  }
  shutdown(fds[1], SHUT_WR);
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  qlfs_sockutl_xfer_t *b = nullptr;
  if (qlfs_sockutl_xfer_allocate(fds[0], src.c_str(), size & 1, 1, 0, 0, 0, QLFS_MIN_BLOCK_SIZE,
                                 &b) == 0) {
    drive(b, true);
    qlfs_sockutl_xfer_free(b);
  }
  close(fds[0]);
  close(fds[1]);
}

template <class T>
void decode(bool_t (*filter)(XDR *, T *), const uint8_t *data, size_t size) {
  T record{};
  XDR x;
  xdrmem_create(&x, const_cast<char *>(reinterpret_cast<const char *>(data)), u_int(size),
                XDR_DECODE);
  filter(&x, &record);
  xdr_destroy(&x);
  xdr_free(reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(filter)),
           reinterpret_cast<char *>(&record));
}

void replies(uint8_t which, const uint8_t *data, size_t size) {
  switch (which % 5) {
    case 0: decode(xdr_qlfs_contact_reply_t, data, size); break;
    case 1: decode(xdr_qlfs_retrieve_reply_t, data, size); break;
    case 2: decode(xdr_qlfs_store_reply_t, data, size); break;
    case 3: decode(xdr_qlfs_get_fstat_reply_t, data, size); break;
    default: decode(xdr_qlfs_null_reply_t, data, size); break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0 || size > 65536) return 0;
  if ((data[0] & 0xC0) == 0xC0)
    replies(data[0], data + 1, size - 1);
  else if (data[0] & 0x80)
    acknowledge(data + 1, size - 1);
  else
    receive(data + 1, size - 1);
  return 0;
}
