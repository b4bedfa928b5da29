/*
 * Plays the driver's end of a stream-socket protocol on a single serving thread. That thread waits
 * in one poll on a wake pipe, the listening sockets and the accepted connections, reads a whole
 * request, runs the handler registered for the block's first word and writes back the status,
 * block and buffers. The first device to start creates the thread, and stop() wakes and joins it
 * before closing descriptors. lock_ guards the handlers, the recorded calls and the counters,
 * which test threads use while serving goes on.
 */
#include "testbed/dezo_driver.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace testbed {
namespace {

// End of stream counts as failure just as an error does, so a request cut short is not taken for a
// whole one.
bool read_all(int fd, void *p, size_t n) {
  auto *b = static_cast<uint8_t *>(p);
  while (n > 0) {
    ssize_t r = read(fd, b, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    b += r;
    n -= size_t(r);
  }
  return true;
}

// MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE would by
// default end the test process.
bool write_all(int fd, const std::vector<uint8_t> &out) {
  size_t done = 0;
  while (done < out.size()) {
    ssize_t w = send(fd, out.data() + done, out.size() - done, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += size_t(w);
  }
  return true;
}

// The wire is little-endian whatever the host's order: bytes 1c 04 00 00 give 0x41c, that is 1052.
uint32_t get32(const uint8_t *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void put32(std::vector<uint8_t> &out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

}  // namespace

DezoDriver::~DezoDriver() { stop(); }

bool DezoDriver::start(int type) {
  if (type != 0 && type != 1) {
    errno = EINVAL;
    return false;
  }
  std::string dir = root_ + "/dev";
  mkdir(dir.c_str(), 0755);
  std::string path = dir + (type == 0 ? "/dezo_specdev" : "/dezo_rspecdev");
  // A socket file left by an earlier run would make bind fail with EADDRINUSE.
  unlink(path.c_str());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (fd < 0 || path.size() >= sizeof addr.sun_path) {
    if (fd >= 0) close(fd);
    errno = ENAMETOOLONG;
    return false;
  }
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0) {
    int e = errno;
    close(fd);
    errno = e;
    return false;
  }
  // Both slots are free only before the first device or after stop(), so a second device shares
  // the running thread instead of starting another.
  bool first = listen_[0] < 0 && listen_[1] < 0;
  listen_[type] = fd;
  if (first) {
    if (pipe(wake_) != 0) return false;
    thread_ = std::thread([this] { serve(); });
  }
  return true;
}

void DezoDriver::stop() {
  if (thread_.joinable()) {
    char c = 0;
    (void)!write(wake_[1], &c, 1);
    // Joining first keeps the thread from polling or accepting on descriptors that are closed
    // below.
    thread_.join();
  }
  for (int &fd : listen_)
    if (fd >= 0) {
      close(fd);
      fd = -1;
    }
  for (auto &c : conns_) close(c.first);
  conns_.clear();
  for (int &fd : wake_)
    if (fd >= 0) {
      close(fd);
      fd = -1;
    }
}

void DezoDriver::on(uint32_t command, Handler handler) {
  std::lock_guard<std::mutex> hold(lock_);
  handlers_[command] = std::move(handler);
}

std::vector<DezoCall> DezoDriver::calls() const {
  std::lock_guard<std::mutex> hold(lock_);
  return calls_;
}

int DezoDriver::opened() const {
  std::lock_guard<std::mutex> hold(lock_);
  return opened_;
}

int DezoDriver::closed() const {
  std::lock_guard<std::mutex> hold(lock_);
  return closed_;
}

bool DezoDriver::read_request(int fd, DezoCall *call) {
  // The fixed part is 52 bytes: control code, eleven block words and the buffer count.
  uint8_t head[4 + 44 + 4];
  if (!read_all(fd, head, sizeof head)) return false;
  call->code = get32(head);
  for (int i = 0; i < 11; ++i) call->block[size_t(i)] = get32(head + 4 + 4 * i);
  const uint32_t count = get32(head + 48);
  // The block's three buffers and every further one its data's records name (two an entry of
  // a pool map); a count past what drvctl's buffer table can hold is no request.
  if (count > (1u << 24)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t word[8];
    if (!read_all(fd, word, sizeof word)) return false;
    const uint32_t handle = get32(word), size = get32(word + 4);
    if (size > (1u << 24)) return false;
    std::vector<uint8_t> bytes(size);
    if (size > 0 && !read_all(fd, bytes.data(), size)) return false;
    call->buffers[handle] = std::move(bytes);
  }
  return true;
}

void DezoDriver::serve() {
  for (;;) {
    std::vector<pollfd> fds;
    fds.push_back({wake_[0], POLLIN, 0});
    for (int t = 0; t < 2; ++t)
      if (listen_[t] >= 0) fds.push_back({listen_[t], POLLIN, 0});
    for (auto &c : conns_) fds.push_back({c.first, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents) return;
    size_t at = 1;
    for (int t = 0; t < 2; ++t) {
      if (listen_[t] < 0) continue;
      if (fds[at++].revents & POLLIN) {
        int c = accept4(listen_[t], nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) {
          conns_.push_back({c, t});
          std::lock_guard<std::mutex> hold(lock_);
          ++opened_;
        }
      }
    }
    // A connection accepted just above is not in fds yet, so its first request waits for the next
    // poll.
    const size_t first_conn = at;
    std::vector<int> gone;
    for (size_t i = first_conn; i < fds.size(); ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const int fd = fds[i].fd;
      int type = 0;
      for (auto &c : conns_)
        if (c.first == fd) type = c.second;
      DezoCall call;
      call.type = type;
      if (!read_request(fd, &call)) {
        gone.push_back(fd);
        continue;
      }
      // The handler is copied out and runs without the lock, so it may itself call on() or calls()
      // without deadlock.
      Handler handler;
      {
        std::lock_guard<std::mutex> hold(lock_);
        auto it = handlers_.find(call.block[0]);
        if (it != handlers_.end()) handler = it->second;
      }
      // Copied before the handler can change buffers or status, so calls() shows what the client
      // sent.
      DezoCall recorded = call;
      // A command without a handler answers result 0 with status 0.
      uint32_t result = handler ? handler(call) : 0;
      call.block[10] = result;
      {
        std::lock_guard<std::mutex> hold(lock_);
        calls_.push_back(std::move(recorded));
      }
      std::vector<uint8_t> out;
      put32(out, call.status);
      for (uint32_t w : call.block) put32(out, w);
      put32(out, uint32_t(call.buffers.size()));
      for (auto &[handle, bytes] : call.buffers) {
        put32(out, handle);
        put32(out, uint32_t(bytes.size()));
        out.insert(out.end(), bytes.begin(), bytes.end());
      }
      if (!write_all(fd, out)) gone.push_back(fd);
    }
    for (int fd : gone) {
      close(fd);
      for (size_t k = 0; k < conns_.size(); ++k)
        if (conns_[k].first == fd) {
          conns_.erase(conns_.begin() + long(k));
          break;
        }
      // Counts connections dropped on a failed read or write; those that stop() closes are not
      // added.
      std::lock_guard<std::mutex> hold(lock_);
      ++closed_;
    }
  }
}

}  // namespace testbed
