// Stand-in servers: the serving loop, the record marking of TCP, the call and reply messages.
#include "testbed/standin.h"

#include "testbed/fork_quiet.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

namespace testbed {
namespace {

// Runs an ONC RPC server over TCP and UDP on a thread of the test process. The start methods bind
// both sockets through start_on and launch serve, which polls the wake-up descriptor, the two
// sockets and the accepted connections. read_conn and read_datagram extract a call and pass it to
// handle, which records it, looks up the scripted fault and handler and encodes the reply; the
// readers then send that reply, altered as the fault demands. lock_ guards the handlers, faults
// and records shared with the test's thread, while busy_ is held by the serving thread except
// while it polls or sleeps in idle_for.
constexpr size_t kMaxRecord = 1u << 20;   // a call record larger than this closes the connection
// More than a UDP payload can hold, so no datagram is cut on receipt.
constexpr size_t kMaxDatagram = 65536;
constexpr uint32_t kLastFragment = 0x80000000u;
constexpr uint32_t kEndlessFragment = 0x7fffffffu;  // a fragment mark that promises 2^31-1 bytes

int64_t now_ms() {
  // The monotonic clock keeps drip times steady when the wall clock is changed.
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Copies the bytes left in an XDR memory stream; the filter for results given as raw bytes.
bool_t put_raw(XDR *xdrs, Bytes *bytes) {
  if (bytes->empty()) return TRUE;
  return XDR_PUTBYTES(xdrs, reinterpret_cast<char *>(bytes->data()),
                      static_cast<u_int>(bytes->size()));
}

void put_u32(Bytes *out, uint32_t v) {
  // Most significant byte first, the order of XDR and of record marks: 0x80000010 goes out as 80
  // 00 00 10.
  out->push_back(static_cast<uint8_t>(v >> 24));
  out->push_back(static_cast<uint8_t>(v >> 16));
  out->push_back(static_cast<uint8_t>(v >> 8));
  out->push_back(static_cast<uint8_t>(v));
}

uint32_t get_u32(const uint8_t *p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Encodes a reply message whose results, for an accepted SUCCESS, are `results` as they stand.
Bytes encode_reply(uint32_t xid, const Answer &answer, uint32_t low, uint32_t high) {
  rpc_msg msg{};
  msg.rm_xid = xid;
  msg.rm_direction = REPLY;
  // A local copy, because the XDR filter wants a mutable pointer. msg points into it, so it must
  // live until xdr_replymsg has run.
  Bytes results = answer.results;
  // An authentication error overrides stat: the call is denied and the results are left out.
  if (answer.auth_error != AUTH_OK) {
    msg.rm_reply.rp_stat = MSG_DENIED;
    msg.rm_reply.rp_rjct.rj_stat = AUTH_ERROR;
    msg.rm_reply.rp_rjct.rj_why = answer.auth_error;
  } else {
    msg.rm_reply.rp_stat = MSG_ACCEPTED;
    msg.rm_reply.rp_acpt.ar_verf = _null_auth;
    msg.rm_reply.rp_acpt.ar_stat = answer.stat;
    if (answer.stat == SUCCESS) {
      msg.rm_reply.rp_acpt.ar_results.where = reinterpret_cast<caddr_t>(&results);
      // xdr_replymsg calls this filter after writing the header, which places the already encoded
      // results right behind it.
      msg.rm_reply.rp_acpt.ar_results.proc = reinterpret_cast<xdrproc_t>(put_raw);
    } else if (answer.stat == PROG_MISMATCH) {
      msg.rm_reply.rp_acpt.ar_vers.low = low;
      msg.rm_reply.rp_acpt.ar_vers.high = high;
    }
  }
  // The 128 spare bytes cover the header: an accepted reply with an empty verifier takes six
  // words, 24 bytes, and a version mismatch adds two more, 32 in all.
  Bytes out(results.size() + 128);
  XDR xdrs;
  xdrmem_create(&xdrs, reinterpret_cast<char *>(out.data()), static_cast<u_int>(out.size()),
                XDR_ENCODE);
  // An empty result makes both readers send nothing.
  if (!xdr_replymsg(&xdrs, &msg)) return {};
  out.resize(XDR_GETPOS(&xdrs));
  xdr_destroy(&xdrs);
  return out;
}

// Sends all of `data`, or as much as the peer takes before the connection fails.
// Copies of a reply as answers to the two calls before it (transaction ids one and two
// below its own), for Fault::stale_first.
std::vector<Bytes> stale_copies(const Bytes &reply) {
  std::vector<Bytes> copies;
  // Too short to hold a transaction id.
  if (reply.size() < 4) return copies;
  const uint32_t xid = get_u32(reply.data());
  // For a reply with id 100 the copies carry 98 and then 99, oldest first; everything after the id
  // is unchanged.
  for (uint32_t back : {2u, 1u}) {
    Bytes stale;
    put_u32(&stale, xid - back);
    stale.insert(stale.end(), reply.begin() + 4, reply.end());
    copies.push_back(std::move(stale));
  }
  return copies;
}

void send_all(int fd, const uint8_t *data, size_t len) {
  while (len > 0) {
    ssize_t n = ::send(fd, data, len, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    len -= static_cast<size_t>(n);
  }
}

// A socket bound on `where`, listening for TCP; its port (ephemeral for port 0) is written to
// `*port`.  -1 with errno set on failure.
int bind_socket(int type, const sockaddr_storage &where, socklen_t len, uint16_t *port) {
  int fd = ::socket(where.ss_family, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_storage got = where;
  socklen_t got_len = sizeof got;
  // A fixed TCP port is bound again while connections of an earlier server linger; never on
  // UDP, where the option would let two servers share the port.
  int on = 1;
  // *port is the wish on entry and the bound port on return, so it must be tested here, before
  // getsockname's answer replaces it.
  if (type == SOCK_STREAM && *port != 0)
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Without this an IPv6 socket could also claim the IPv4 side of its port.
  if (where.ss_family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  if (::bind(fd, reinterpret_cast<const sockaddr *>(&where), len) != 0 ||
      (type == SOCK_STREAM && ::listen(fd, 16) != 0) ||
      ::getsockname(fd, reinterpret_cast<sockaddr *>(&got), &got_len) != 0) {
    // The caller reads errno to learn why the bind failed, and close may change it.
    int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  *port = ntohs(got.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&got)->sin6_port
                                          : reinterpret_cast<sockaddr_in *>(&got)->sin_port);
  return fd;
}

sockaddr_in6 loopback6(const in6_addr &address, uint16_t port) {
  sockaddr_in6 sin{};
  sin.sin6_family = AF_INET6;
  sin.sin6_addr = address;
  sin.sin6_port = htons(port);
  return sin;
}

sockaddr_in loopback(in_addr address, uint16_t port) {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr = address;
  sin.sin_port = htons(port);
  return sin;
}

}  // namespace

// Decodes the raw argument bytes that handle kept, so a handler can name the XDR filter that fits
// its procedure. The cast only satisfies xdrmem_create, as decoding does not write to the stream.
// False means the filter refused the bytes, for instance because they ran out. Whatever the filter
// allocates for `out` stays with the caller; xdr_destroy ends only the stream.
bool Request::decode_args(xdrproc_t proc, void *out) const {
  XDR xdrs;
  xdrmem_create(&xdrs, reinterpret_cast<char *>(const_cast<uint8_t *>(args.data())),
                static_cast<u_int>(args.size()), XDR_DECODE);
  bool ok = proc(&xdrs, out) != 0;
  xdr_destroy(&xdrs);
  return ok;
}

// Tries buffers of 1024, 4096 and so on, four times larger each round, up to exactly kMaxRecord
// (1024 * 4^5 = 1048576), and starts the filter afresh each time. An empty result means that no
// size was enough or the filter refused the object, but also an object that encodes to no bytes.
Bytes encode(xdrproc_t proc, const void *obj) {
  // Sizes the stream by trying: records of the tests are small.
  for (size_t size = 1024; size <= kMaxRecord; size *= 4) {
    Bytes out(size);
    XDR xdrs;
    xdrmem_create(&xdrs, reinterpret_cast<char *>(out.data()), static_cast<u_int>(size),
                  XDR_ENCODE);
    bool ok = proc(&xdrs, const_cast<void *>(obj)) != 0;
    u_int pos = XDR_GETPOS(&xdrs);
    xdr_destroy(&xdrs);
    if (ok) {
      out.resize(pos);
      return out;
    }
  }
  return {};
}

StandIn::StandIn(uint32_t prog, uint32_t vers_low, uint32_t vers_high)
    : prog_(prog), vers_low_(vers_low), vers_high_(vers_high) {
  // The second condition ends the loop when the counter wraps: for versions 5 to 0xffffffff the
  // next v is 0, which is within vers_high but below 5. Procedure 0 of each version answers with a
  // default Answer until on replaces it.
  for (uint32_t v = vers_low; v <= vers_high && v >= vers_low; ++v)
    handlers_[{v, 0}] = [](const Request &) { return Answer{}; };
}

StandIn::~StandIn() { stop(); }

// May be called while the server runs. handle copies the handler out under the same lock, so a
// call already in progress finishes with the old one.
void StandIn::on(uint32_t vers, uint32_t proc, Handler handler) {
  std::lock_guard<std::mutex> g(lock_);
  handlers_[{vers, proc}] = std::move(handler);
}

void StandIn::answer(uint32_t proc, Bytes results) {
  on(proc, [results = std::move(results)](const Request &) {
    Answer a;
    a.results = results;
    return a;
  });
}

// A positive `calls` is counted down in handle, which drops the entry at zero. Zero or a negative
// count keeps the fault until Fault::none removes it. A new fault for a procedure replaces the
// earlier one together with its remaining count.
void StandIn::fault(uint32_t proc, Fault fault, int calls, int delay_ms) {
  std::lock_guard<std::mutex> g(lock_);
  if (fault == Fault::none)
    faults_.erase(proc);
  else
    faults_[proc] = FaultScript{fault, calls, delay_ms};
}

bool StandIn::start(in_addr address, uint16_t port) {
  // A running server keeps its present address and port; the arguments are then ignored.
  if (thread_.joinable()) return true;
  family_ = AF_INET;
  address_ = address;
  sockaddr_in sin = loopback(address, port);
  sockaddr_storage where{};
  std::memcpy(&where, &sin, sizeof sin);
  // These hold the wish until bind_socket writes the bound ports over them. With port 0 TCP and
  // UDP are given ports independently, so the two usually differ.
  tcp_port_ = udp_port_ = port;
  return start_on(where, sizeof sin);
}

bool StandIn::start_one_port(in_addr address) {
  // The UDP port chosen first, tried for TCP too.
  for (int attempt = 0; attempt < 20; ++attempt) {
    // A throwaway server finds a port that UDP has just been given, and is stopped so that this
    // one can bind the number for both protocols. TCP may already have it in use elsewhere, hence
    // the repeated attempts; a failed start leaves no descriptor open for the next one.
    StandIn probe(prog_, vers_low_);
    if (!probe.start(address, 0)) return false;
    const uint16_t p = probe.udp_port();
    probe.stop();
    if (start(address, p)) return true;
  }
  return false;
}

bool StandIn::start6(const in6_addr &address, uint16_t port) {
  if (thread_.joinable()) return true;
  family_ = AF_INET6;
  address6_ = address;
  sockaddr_in6 sin = loopback6(address, port);
  sockaddr_storage where{};
  std::memcpy(&where, &sin, sizeof sin);
  tcp_port_ = udp_port_ = port;
  return start_on(where, sizeof sin);
}

bool StandIn::start_on(const sockaddr_storage &where, socklen_t len) {
  // Each step runs only if the one before succeeded, and wake_fd_ comes last, so testing it alone
  // detects a failure of any. This relies on all three being -1 beforehand, as stop leaves them.
  tcp_fd_ = bind_socket(SOCK_STREAM, where, len, &tcp_port_);
  if (tcp_fd_ >= 0) udp_fd_ = bind_socket(SOCK_DGRAM, where, len, &udp_port_);
  if (udp_fd_ >= 0) wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
  if (wake_fd_ < 0) {
    int saved = errno;
    if (tcp_fd_ >= 0) ::close(tcp_fd_);
    if (udp_fd_ >= 0) ::close(udp_fd_);
    tcp_fd_ = udp_fd_ = -1;
    tcp_port_ = udp_port_ = 0;
    errno = saved;
    return false;
  }
  // Cleared before the thread is created, or the wait below could see the true left by an earlier
  // run.
  serving_.store(false, std::memory_order_relaxed);
  thread_ = std::thread([this] { serve(); });
  // A new thread is set up (its stacks, its allocator cache) before it serves: a fork in the
  // middle of that would leave the child with the locks it takes, so the starter waits.
  while (!serving_.load(std::memory_order_acquire)) std::this_thread::yield();
  return true;
}

void StandIn::stop() {
  // Makes a second stop, or one without a start, do nothing.
  if (!thread_.joinable()) return;
  uint64_t one = 1;
  ssize_t n = ::write(wake_fd_, &one, sizeof one);
  (void)n;
  // conns_ and the descriptors belong to the serving thread until it has ended, so the closes come
  // after this.
  thread_.join();
  for (Conn &c : conns_) ::close(c.fd);
  conns_.clear();
  ::close(tcp_fd_);
  ::close(udp_fd_);
  ::close(wake_fd_);
  tcp_fd_ = udp_fd_ = wake_fd_ = -1;
}

sockaddr_in StandIn::tcp_address() const { return loopback(address_, tcp_port_); }
sockaddr_in StandIn::udp_address() const { return loopback(address_, udp_port_); }
sockaddr_in6 StandIn::tcp_address6() const { return loopback6(address6_, tcp_port_); }
sockaddr_in6 StandIn::udp_address6() const { return loopback6(address6_, udp_port_); }

bool StandIn::publish(const std::string &root, const std::string &name) const {
  // `root` must exist already, since mkdir creates just the last level.
  std::string dir = root + "/etc";
  ::mkdir(dir.c_str(), 0755);
  std::string path = dir + "/services";
  std::string kept;
  {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::string first;
      words >> first;
      // Drops the earlier entries of this name, so publishing again replaces the ports. Blank
      // lines and those of other names are kept in order; a missing file reads as empty.
      if (first != name) kept += line + "\n";
    }
  }
  kept += name + " " + std::to_string(tcp_port_) + "/tcp\n";
  kept += name + " " + std::to_string(udp_port_) + "/udp\n";
  std::ofstream out(path, std::ios::trunc);
  out << kept;
  // Closed before the test below, so that a failure to write out the buffered text is reported
  // too.
  out.close();
  return static_cast<bool>(out);
}

std::vector<Request> StandIn::requests() const {
  std::lock_guard<std::mutex> g(lock_);
  // A copy, which the test can examine while further calls arrive.
  return record_;
}

size_t StandIn::request_count() const {
  std::lock_guard<std::mutex> g(lock_);
  return record_.size();
}

void StandIn::clear_requests() {
  std::lock_guard<std::mutex> g(lock_);
  record_.clear();
}

void StandIn::serve() {
  // Held for each round except during the poll, so whoever obtains busy_ finds the thread between
  // pieces of work.
  std::unique_lock<std::mutex> busy(busy_);
  ForkQuiet::enter(this);
  // Pairs with the acquire load in start_on: the starter goes on only after the lines above have
  // taken effect.
  serving_.store(true, std::memory_order_release);
  for (;;) {
    // Sends what is due and yields the poll timeout; -1 means that nothing is dripping and the
    // poll may wait without limit.
    const int wait = drip_due();
    // A member, so its memory is reused from round to round. The order is fixed: wake-up at 0, TCP
    // at 1, UDP at 2, and connection i at i + 3.
    std::vector<pollfd> &fds = poll_set_;
    fds.clear();
    fds.push_back({wake_fd_, POLLIN, 0});
    fds.push_back({tcp_fd_, POLLIN, 0});
    fds.push_back({udp_fd_, POLLIN, 0});
    for (const Conn &c : conns_) fds.push_back({c.fd, POLLIN, 0});
    busy.unlock();
    const int polled = ::poll(fds.data(), fds.size(), wait);
    // Kept at once, as taking the lock again may change errno.
    const int poll_errno = errno;
    busy.lock();
    if (polled < 0) {
      if (poll_errno == EINTR) continue;
      break;
    }
    // Looked at before the sockets, so a stop is not held up by calls that are waiting.
    if (fds[0].revents) break;
    if (fds[1].revents & POLLIN) accept_conn();
    if (fds[2].revents & POLLIN) read_datagram();
    // Connections accepted in this round are polled in the next.
    std::vector<Conn> live;
    for (size_t i = 0; i < conns_.size(); ++i) {
      // accept_conn may have appended connections that have no poll entry. With two polled, fds
      // has 5 entries; the new one is at i = 2, and 2 + 3 is not below 5, so it is kept unread.
      // Any event counts, as recv in read_conn tells data from a hang-up.
      if (i + 3 < fds.size() && fds[i + 3].revents != 0 && !read_conn(conns_[i])) {
        ::close(conns_[i].fd);
        closed(conns_[i]);
        continue;
      }
      live.push_back(std::move(conns_[i]));
    }
    conns_ = std::move(live);
  }
  busy.unlock();
  ForkQuiet::leave(this);
}

// Must be called with busy_ held. It lets go of the lock for the sleep, but the serving thread
// itself is asleep, so all other connections and datagrams wait too.
void StandIn::idle_for(int ms) {
  busy_.unlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  busy_.lock();
}

// Sends the overdue part of every slow reply, one byte for a TCP connection and one whole datagram
// for a UDP peer, and returns the milliseconds until the next is due. With the earliest due at
// 5200 and now at 5150 that is 50.
int StandIn::drip_due() {
  const int64_t now = now_ms();
  int64_t next = -1;
  auto consider = [&](int64_t at) {
    if (next < 0 || at < next) next = at;
  };
  std::vector<Conn> live;
  for (Conn &c : conns_) {
    if (!c.drip.empty() && c.next_drip <= now) {
      if (::send(c.fd, c.drip.data(), 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1) {
        ::close(c.fd);  // the client has gone
        closed(c);
        continue;
      }
      c.drip.erase(c.drip.begin());
      // Counted from now rather than from the missed time, so a late round is not followed by a
      // burst.
      c.next_drip = now + kDripIntervalMs;
    }
    if (!c.drip.empty()) consider(c.next_drip);
    live.push_back(std::move(c));
  }
  conns_ = std::move(live);
  for (UdpDrip &d : udp_drips_) {
    if (d.next <= now) {
      ::sendto(udp_fd_, d.datagram.data(), d.datagram.size(), MSG_NOSIGNAL,
               reinterpret_cast<sockaddr *>(&d.peer), d.peer_len);
      --d.left;
      d.next = now + kDripIntervalMs;
    }
    if (d.left > 0) consider(d.next);
  }
  // Removed after the loop, as erasing inside it would upset the iteration.
  std::erase_if(udp_drips_, [](const UdpDrip &d) { return d.left <= 0; });
  return next < 0 ? -1 : int(next - now);
}

void StandIn::accept_conn() {
  Conn c;
  c.peer_len = sizeof c.peer;
  c.fd = ::accept4(tcp_fd_, reinterpret_cast<sockaddr *>(&c.peer), &c.peer_len, SOCK_CLOEXEC);
  // Unlike the descriptor, whose number the system reuses after a close, the serial tells two
  // connections of one server apart.
  c.serial = next_conn_++;
  if (c.fd >= 0) conns_.push_back(std::move(c));
}

// Takes in what has arrived and answers every complete call in it. True keeps the connection;
// false tells serve to close it.
bool StandIn::read_conn(Conn &conn) {
  uint8_t buf[8192];
  ssize_t n = ::recv(conn.fd, buf, sizeof buf, MSG_DONTWAIT);
  if (n < 0) return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
  if (n == 0) return false;
  // TCP may split the stream anywhere, so bytes that do not yet form a record wait here for the
  // next read.
  conn.in.insert(conn.in.end(), buf, buf + n);
  // Takes every whole record off the front of the input: fragments are joined until the one
  // marked last.
  for (;;) {
    Bytes &record = call_record_;
    record.clear();
    size_t at = 0;
    bool whole = false;
    // Parsing starts again from the front on every read, because no input is erased until a record
    // is whole. The loop needs four bytes before it can read a mark.
    while (at + 4 <= conn.in.size()) {
      uint32_t mark = get_u32(&conn.in[at]);
      // The top bit marks the last fragment and the rest is the length: 0x8000002c is a last
      // fragment of 44 bytes.
      size_t len = mark & ~kLastFragment;
      // Checked before the bytes have arrived, so a mark that promises too much closes the
      // connection at once instead of filling memory.
      if (record.size() + len > kMaxRecord) return false;
      if (at + 4 + len > conn.in.size()) break;
      record.insert(record.end(), conn.in.begin() + static_cast<long>(at + 4),
                    conn.in.begin() + static_cast<long>(at + 4 + len));
      at += 4 + len;
      if (mark & kLastFragment) {
        whole = true;
        break;
      }
    }
    if (!whole) return true;
    // Removes just this record; a call sent right behind it is handled in the next turn of the
    // loop.
    conn.in.erase(conn.in.begin(), conn.in.begin() + static_cast<long>(at));
    Bytes &reply = reply_;
    reply.clear();
    bool close_after = false, truncate = false;
    Fault fault = Fault::none;
    // handle reads this to fill in Request::conn; it is cleared afterwards.
    current_conn_ = conn.serial;
    handle(record.data(), record.size(), Transport::tcp, conn.peer, conn.peer_len, &reply,
           &close_after, &truncate, &fault);
    current_conn_ = 0;
    if (fault == Fault::reset) {
      // A zero linger time makes the close send a reset instead of an orderly end.
      linger hard{1, 0};
      ::setsockopt(conn.fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      return false;
    }
    if (!reply.empty() && fault == Fault::drip) {
      // Queues the reply with its mark instead of sending it. As it is due at once, drip_due sends
      // the first byte in the next round.
      put_u32(&conn.drip, kLastFragment | static_cast<uint32_t>(reply.size()));
      conn.drip.insert(conn.drip.end(), reply.begin(), reply.end());
      conn.next_drip = now_ms();
    } else if (!reply.empty() &&
               (fault == Fault::endless_record || fault == Fault::endless_record_closed)) {
      Bytes framed;
      // The last-fragment bit is clear and the promised length far exceeds what follows, so the
      // client gets the whole reply and still waits for more. The closed variant then ends the
      // stream there.
      put_u32(&framed, kEndlessFragment);
      framed.insert(framed.end(), reply.begin(), reply.end());
      send_all(conn.fd, framed.data(), framed.size());
      if (fault == Fault::endless_record_closed) return false;
    } else if (!reply.empty()) {
      if (fault == Fault::stale_first) {
        for (const Bytes &stale : stale_copies(reply)) {
          Bytes framed;
          // Each stale copy is a complete record of its own, so the client can read it, compare
          // the id and go on to the real reply.
          put_u32(&framed, kLastFragment | static_cast<uint32_t>(stale.size()));
          framed.insert(framed.end(), stale.begin(), stale.end());
          send_all(conn.fd, framed.data(), framed.size());
        }
      }
      Bytes &framed = framed_;
      framed.clear();
      // The mark gives the full length even when half is sent: for a reply of 40 bytes it says 40
      // and 20 follow.
      put_u32(&framed, kLastFragment | static_cast<uint32_t>(reply.size()));
      size_t len = truncate ? reply.size() / 2 : reply.size();
      framed.insert(framed.end(), reply.begin(), reply.begin() + static_cast<long>(len));
      send_all(conn.fd, framed.data(), framed.size());
      if (fault == Fault::answer_twice) {
        // Long after the caller has read the first copy, so that it meets the second unasked.
        idle_for(kLateCopyMs);
        send_all(conn.fd, framed.data(), framed.size());
      }
    }
    // A truncated reply must be followed by a close, or the client would wait for the missing
    // half.
    if (close_after || truncate || fault == Fault::answer_then_close) return false;
  }
}

void StandIn::read_datagram() {
  Bytes &buf = datagram_;
  buf.resize(kMaxDatagram);
  sockaddr_storage peer{};
  socklen_t peer_len = sizeof peer;
  ssize_t n = ::recvfrom(udp_fd_, buf.data(), buf.size(), MSG_DONTWAIT,
                         reinterpret_cast<sockaddr *>(&peer), &peer_len);
  if (n <= 0) return;
  Bytes &reply = reply_;
  reply.clear();
  bool close_after = false, truncate = false;
  Fault fault = Fault::none;
  handle(buf.data(), static_cast<size_t>(n), Transport::udp, peer, peer_len, &reply, &close_after,
         &truncate, &fault);
  // UDP has no record marks, so the endless-record faults become silence here, as does an empty
  // reply. close_after is not looked at, since there is no connection to close.
  if (reply.empty() || fault == Fault::endless_record || fault == Fault::endless_record_closed)
    return;
  if (fault == Fault::drip) {
    // The transaction id is the first word: the next one is never the call's.
    const uint32_t xid = get_u32(reply.data()) + 1;
    Bytes wrong;
    put_u32(&wrong, xid);
    reply.erase(reply.begin(), reply.begin() + 4);
    wrong.insert(wrong.end(), reply.begin(), reply.end());
    // The peer is stored with the datagram because drip_due sends it in later rounds, when this
    // call's variables are gone.
    udp_drips_.push_back({peer, peer_len, std::move(wrong), kDripDatagrams, now_ms()});
    return;
  }
  if (fault == Fault::stale_first) {
    for (const Bytes &stale : stale_copies(reply))
      ::sendto(udp_fd_, stale.data(), stale.size(), MSG_NOSIGNAL,
               reinterpret_cast<sockaddr *>(&peer), peer_len);
  }
  size_t len = truncate ? reply.size() / 2 : reply.size();
  ::sendto(udp_fd_, reply.data(), len, MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&peer),
           peer_len);
}

// Turns one call message into a reply, or leaves `reply` empty when nothing is to be sent. The out
// parameters leave to the readers the faults that concern the transport: closing, truncating, or
// sending late or twice.
void StandIn::handle(const uint8_t *data, size_t len, Transport transport,
                     const sockaddr_storage &peer, socklen_t peer_len, Bytes *reply,
                     bool *close_after, bool *truncate, Fault *fault_out) {
  // xdr_callmsg allocates the bodies itself when given null pointers; with these buffers nothing
  // has to be freed. It refuses a body longer than MAX_AUTH_BYTES, so they cannot overflow.
  char cred[MAX_AUTH_BYTES], verf[MAX_AUTH_BYTES];
  rpc_msg msg{};
  msg.rm_call.cb_cred.oa_base = cred;
  msg.rm_call.cb_verf.oa_base = verf;
  XDR xdrs;
  xdrmem_create(&xdrs, reinterpret_cast<char *>(const_cast<uint8_t *>(data)),
                static_cast<u_int>(len), XDR_DECODE);
  bool ok = xdr_callmsg(&xdrs, &msg) && msg.rm_direction == CALL;
  // The header ends here; the remaining bytes are the procedure's arguments, kept undecoded for
  // decode_args.
  u_int pos = XDR_GETPOS(&xdrs);
  xdr_destroy(&xdrs);
  if (!ok) return;  // not a call: a server drops what it cannot read

  Request req;
  req.transport = transport;
  req.xid = msg.rm_xid;
  req.prog = static_cast<uint32_t>(msg.rm_call.cb_prog);
  req.vers = static_cast<uint32_t>(msg.rm_call.cb_vers);
  req.proc = static_cast<uint32_t>(msg.rm_call.cb_proc);
  req.cred_flavor = static_cast<uint32_t>(msg.rm_call.cb_cred.oa_flavor);
  req.cred_body.assign(cred, cred + msg.rm_call.cb_cred.oa_length);
  req.verf_flavor = static_cast<uint32_t>(msg.rm_call.cb_verf.oa_flavor);
  req.verf_body.assign(verf, verf + msg.rm_call.cb_verf.oa_length);
  req.args.assign(data + pos, data + len);
  req.peer = peer;
  req.peer_len = peer_len;
  req.conn = transport == Transport::tcp ? current_conn_ : 0;

  Handler handler;
  Fault fault = Fault::none;
  int delay_ms = 0;
  {
    std::lock_guard<std::mutex> g(lock_);
    // Recorded before anything is judged, so calls that are dropped, refused or meant for another
    // program are counted as well.
    record_.push_back(req);
    auto f = faults_.find(req.proc);
    if (f != faults_.end()) {
      fault = f->second.fault;
      delay_ms = f->second.delay_ms;
      // With calls = 2 the first call leaves 1, and the second leaves 0 and removes the entry, so
      // the third is answered normally. The fault is copied out beforehand because erase
      // invalidates f.
      if (f->second.calls > 0 && --f->second.calls == 0) faults_.erase(f);
    }
    auto h = handlers_.find({req.vers, req.proc});
    // Copied so that it runs after lock_ is released; a handler can then call on, fault or
    // requests without a deadlock.
    if (h != handlers_.end()) handler = h->second;
  }

  Answer answer;
  // Program, version and procedure are checked in this order, so a call that fails more than one
  // check reports the first. A scripted fault other than wrong_xid or a reply-stage one has no
  // effect on a call refused here.
  if (req.prog != prog_) {
    answer.stat = PROG_UNAVAIL;
  } else if (req.vers < vers_low_ || req.vers > vers_high_) {
    answer.stat = PROG_MISMATCH;
  } else if (fault == Fault::proc_unavailable || !handler) {
    answer.stat = PROC_UNAVAIL;
  } else {
    // The cases that return leave the reply empty and do not run the handler. Faults that alter a
    // finished reply fall through to default and reach the reader by way of fault_out.
    switch (fault) {
      case Fault::drop_connection:
        *close_after = true;
        return;
      case Fault::no_answer:
        return;
      case Fault::reset:
        // Needed here because the return skips the assignment at the end, and read_conn would
        // otherwise not know to send a reset.
        if (fault_out != nullptr) *fault_out = fault;
        return;
      case Fault::delay:
        idle_for(delay_ms);
        break;
      default:
        break;
    }
    // A handler that throws answers SYSTEM_ERR rather than ending the serving thread.
    try {
      answer = handler(req);
    } catch (...) {
      answer = Answer{};
      answer.stat = SYSTEM_ERR;
    }
  }
  uint32_t xid = fault == Fault::wrong_xid ? req.xid + 1 : req.xid;
  // A handler that answers PROG_MISMATCH may name its own version range; with both ends 0 the
  // server's range is reported. encode_reply ignores the range for other results.
  const bool named = answer.mismatch_low != 0 || answer.mismatch_high != 0;
  *reply = encode_reply(xid, answer, named ? answer.mismatch_low : vers_low_,
                        named ? answer.mismatch_high : vers_high_);
  *truncate = fault == Fault::truncated_record;
  if (fault_out != nullptr) *fault_out = fault;
}

}  // namespace testbed
