// The file copy data channel on loopback TCP: 64 MiB sent through qlfs_xfer_file (blocking
// mode, the caller's connection) and through qlfs_xfer_file_connect (a fresh connection in
// non-blocking mode), beside a plain send/recv copy of the same bytes with the same block size.
// The far end is a thread of plain socket calls that reads the stream and acknowledges it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_root.h"
#include "qlfs/qlfs_sockutl.h"
#include "qlfs/qlfs_xfer.h"

namespace {

// 64 << 20 is 67,108,864 bytes. The source file's length, the record's size and the reported
// throughput all rest on this one value, so they change together.
constexpr size_t kSize = size_t(64) << 20;
constexpr int kBlock = 32768;

// The file is written on the first call only, by the initializer of a function-local static. The
// string is never freed, so the returned reference stays valid to the end of the program.
const std::string &source_file() {
  static const std::string *path = [] {
    auto *p = new std::string(qlbench::host_root() + "/src");
    std::vector<char> data(kSize, 'x');
    const int fd = open(p->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // One write has to take the whole 64 MiB; a short count aborts just as an error does.
    if (fd < 0 || write(fd, data.data(), data.size()) != ssize_t(data.size())) abort();
    close(fd);
    return p;
  }();
  return *path;
}

// The port is left zero for bind, so the kernel picks a free one and getsockname reads it back.
// The caller closes the returned socket.
int listener(uint16_t *port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(s, 4) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) != 0)
    abort();
  *port = ntohs(a.sin_port);
  return s;
}

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

// Reads `bytes` and answers with an 80-byte acknowledgement of `size`.
void sink(int s, size_t bytes, uint64_t size) {
  std::vector<char> buf(1 << 16);
  size_t got = 0;
  // TCP keeps no message boundaries, so the reads are added up until the expected count is in. An
  // early close or an error aborts.
  while (got < bytes) {
    const ssize_t n = recv(s, buf.data(), buf.size(), 0);
    if (n <= 0) abort();
    got += size_t(n);
  }
  unsigned char ack[QLFS_ACK_SIZE] = {};
  // The size travels as two 32-bit words in network order, the low one first: 64 MiB gives lo
  // 0x04000000 and hi 0. The sync word follows, and the rest of the acknowledgement stays zero.
  const uint32_t lo = htonl(uint32_t(size)), hi = htonl(uint32_t(size >> 32)), w = htonl(QLFS_SYNC);
  memcpy(ack, &lo, 4);
  memcpy(ack + 4, &hi, 4);
  memcpy(ack + 8, &w, 4);
  if (send(s, ack, sizeof ack, 0) != QLFS_ACK_SIZE) abort();
}

// One thread can make both ends, since the kernel completes the handshake from the listen queue
// before accept is called. The caller closes both sockets.
void connected_pair(int l, uint16_t port, int *client, int *server) {
  *client = socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in a = loopback(port);
  if (connect(*client, reinterpret_cast<const sockaddr *>(&a), sizeof a) != 0) abort();
  *server = accept(l, nullptr, nullptr);
  const int on = 1;
  // Without this, Nagle's algorithm could hold back a small last segment until earlier data is
  // acknowledged.
  setsockopt(*client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void BM_PlainSendRecv(benchmark::State &state) {
  uint16_t port = 0;
  const int l = listener(&port);
  std::vector<char> block(kBlock, 'x');
  for (auto _ : state) {
    int c, s;
    connected_pair(l, port, &c, &s);
    // The reader must run beside the sender: 64 MiB does not fit in the socket buffers, and send
    // would block with nobody reading.
    std::thread peer(sink, s, kSize, kSize);
    const int fd = open(source_file().c_str(), O_RDONLY);
    for (;;) {
      const ssize_t n = read(fd, block.data(), block.size());
      if (n <= 0) break;
      // send may take only part of a block, so the rest is offered again from `off`.
      for (ssize_t off = 0; off < n;) {
        const ssize_t m = send(c, block.data() + off, size_t(n - off), 0);
        if (m <= 0) abort();
        off += m;
      }
    }
    close(fd);
    char ack[QLFS_ACK_SIZE];
    for (size_t got = 0; got < sizeof ack;) got += size_t(recv(c, ack + got, sizeof ack - got, 0));
    peer.join();
    close(c);
    close(s);
  }
  close(l);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

void BM_XferFile(benchmark::State &state) {
  uint16_t port = 0;
  const int l = listener(&port);
  const std::string &src = source_file();
  tbs_fstat_db_t rec{};
  rec.type = 1;
  rec.size = int64_t(kSize);
  for (auto _ : state) {
    int c, s;
    connected_pair(l, port, &c, &s);
    // The stream is four bytes longer than the file: sink waits for 67,108,868 bytes but
    // acknowledges 67,108,864.
    std::thread peer(sink, s, kSize + 4, kSize);
    if (qlfs_xfer_file(c, src.c_str(), 1, 0, &rec, kBlock, 60, nullptr, nullptr) != 0) abort();
    peer.join();
    close(c);
    close(s);
  }
  close(l);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

void BM_XferFileConnect(benchmark::State &state) {
  uint16_t port = 0;
  const int l = listener(&port);
  const std::string &src = source_file();
  const sockaddr_in to = loopback(port);
  tbs_fstat_db_t rec{};
  rec.type = 1;
  rec.size = int64_t(kSize);
  for (auto _ : state) {
    // The connection is made inside the timed call, so accept has to wait in the peer thread. The
    // socket is already listening, so it does not matter which side comes first.
    std::thread peer([l] {
      const int s = accept(l, nullptr, nullptr);
      sink(s, kSize + 4, kSize);
      close(s);
    });
    if (qlfs_xfer_file_connect(reinterpret_cast<const sockaddr *>(&to), src.c_str(), 1, &rec,
                               kBlock, 10, 60, nullptr, nullptr) != 0)
      abort();
    peer.join();
  }
  close(l);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

// Wall-clock time is used because CPU time would leave out the waits on the socket.
BENCHMARK(BM_PlainSendRecv)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_XferFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_XferFileConnect)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
