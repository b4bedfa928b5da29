// Stand-in servers: an ONC RPC server for one program and a range of its versions, served
// in-process on ephemeral loopback ports over TCP and UDP, for tests of the system's clients.
//
// A test creates a StandIn, gives each procedure a handler or a scripted answer, starts it and
// points its clients at the ports (publish() writes them to the host root's services file).
// Every call message that reaches the stand-in is recorded as it came off the wire:
// transaction id, program, version, procedure, credential and verifier (flavour and body), the
// argument bytes and the peer's address; bytes that do not read as a call are dropped
// unrecorded, as a server drops them.  Calls of another program or version are answered
// PROG_UNAVAIL or PROG_MISMATCH (with the served range) whatever the scripts say.  Fault
// scripts make a procedure misbehave on the transport so that a client's error paths can be
// driven.
//
// Calls and replies are read and written with libtirpc's message filters (xdr_callmsg,
// xdr_replymsg); the record marking of TCP and the datagrams of UDP are the stand-in's own, so
// that a fault can cut, misnumber or withhold a reply, and so that two stand-ins of the same
// program in one process share no dispatch table.
//
// Defaults: a StandIn is driven from one test thread; its serving thread only touches the
// handler table and the record under the object's lock.  Handlers run on the serving thread.
#ifndef QL_TESTBED_STANDIN_H
#define QL_TESTBED_STANDIN_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <rpc/rpc.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testbed {

using Bytes = std::vector<uint8_t>;

enum class Transport { tcp, udp };

// One call as the stand-in received it.
struct Request {
  Transport transport = Transport::tcp;
  uint32_t xid = 0;
  uint32_t prog = 0;
  uint32_t vers = 0;
  uint32_t proc = 0;
  uint32_t cred_flavor = 0;
  Bytes cred_body;
  uint32_t verf_flavor = 0;
  Bytes verf_body;
  Bytes args;                 // the call's bytes after the verifier, undecoded
  sockaddr_storage peer{};    // the caller's address
  socklen_t peer_len = 0;
  uint64_t conn = 0;          // the serial number of its TCP connection (0 over UDP)

  // Decodes args with `proc` into `out`; false when the bytes do not decode.  What the filter
  // allocates is the caller's, to free with xdr_free.
  bool decode_args(xdrproc_t proc, void *out) const;
};

// What a procedure does on the transport instead of answering properly.
enum class Fault {
  none,
  drop_connection,   // TCP: the connection is closed unanswered; UDP: as no_answer
  truncated_record,  // the reply is cut to half its length (TCP: the record mark still promises
                     // the whole, and the connection is closed after the half)
  wrong_xid,         // the reply carries the call's transaction id plus one
  proc_unavailable,  // an accepted reply with PROC_UNAVAIL, as if no handler existed
  no_answer,         // the call is read and recorded, and nothing is sent
  drip,              // TCP: the reply is sent one byte every kDripInterval; UDP: a reply with
                     // the wrong transaction id is sent every kDripInterval, kDripDatagrams
                     // times
  endless_record,    // TCP: the whole reply is sent inside a fragment whose mark announces
                     // 2^31-1 bytes, and nothing more; UDP: as no_answer
  endless_record_closed,  // as endless_record, and the connection is closed after the reply
  reset,             // TCP: the connection is reset unanswered (SO_LINGER 0: the caller reads
                     // ECONNRESET); UDP: as no_answer
  delay,             // the answer goes out after the fault's delay
  answer_then_close,  // TCP: the answer goes out, then the connection is closed
  answer_twice,       // TCP: the answer goes out, and a copy of it kLateCopyMs later (the
                      // serving thread waits meanwhile)
  stale_first,        // two copies of the answer carrying earlier calls' transaction ids (the
                      // call's minus 1 and minus 2) go out just before the answer itself
};

// The wait of Fault::answer_twice before the copy.
constexpr int kLateCopyMs = 1000;

// The pace of Fault::drip.
constexpr int kDripIntervalMs = 100;
constexpr int kDripDatagrams = 100;

// A handler's answer: an accepted reply with status `stat` and, for SUCCESS, the encoded
// results; or, with `auth_error` set, a denied reply AUTH_ERROR with that reason.
struct Answer {
  accept_stat stat = SUCCESS;
  Bytes results;
  auth_stat auth_error = AUTH_OK;
  // For PROG_MISMATCH: the versions the reply names (both 0: the stand-in's own range).
  uint32_t mismatch_low = 0, mismatch_high = 0;
};

using Handler = std::function<Answer(const Request &)>;

// Encodes `obj` with `proc` into bytes, for results and arguments; empty on failure.
Bytes encode(xdrproc_t proc, const void *obj);

// A decoded record's string as text ("" for none).
inline std::string text(const char *s) { return s != nullptr ? s : ""; }

class StandIn {
 public:
  // A stand-in for `prog`, versions `vers_low` to `vers_high` (by default `vers` alone).
  // Procedure 0 of each version answers with no results until given a handler.
  StandIn(uint32_t prog, uint32_t vers) : StandIn(prog, vers, vers) {}
  StandIn(uint32_t prog, uint32_t vers_low, uint32_t vers_high);
  ~StandIn();
  StandIn(const StandIn &) = delete;
  StandIn &operator=(const StandIn &) = delete;

  // One handler per procedure of a version (by default the lowest); a later one replaces the
  // earlier.  A procedure without a handler answers PROC_UNAVAIL.
  void on(uint32_t proc, Handler handler) { on(vers_low_, proc, std::move(handler)); }
  void on(uint32_t vers, uint32_t proc, Handler handler);
  // A scripted answer: every call of `proc` of the lowest version gets `results` with SUCCESS.
  void answer(uint32_t proc, Bytes results);
  // Every later call of `proc`, in any version, meets `fault` (Fault::none clears it); with
  // `calls` above 0 only that many, after which the procedure answers as before.  `delay_ms`
  // is the wait of Fault::delay.
  void fault(uint32_t proc, Fault fault, int calls = 0, int delay_ms = 0);

  // Binds 127.0.0.1 (or the loopback `address`, and `port` in place of ephemeral ports) over
  // TCP and UDP and starts serving; false (errno set) when a socket cannot be had.  Starting a
  // started stand-in does nothing.
  bool start() { return start(in_addr{htonl(INADDR_LOOPBACK)}, 0); }
  bool start(in_addr address, uint16_t port);
  // Binds one ephemeral port that is free on both transports (servers that a broker names by
  // one port); false when none could be had.
  bool start_one_port(in_addr address);
  // The same on ::1 (or `address`), for clients of IPv6 addresses.
  bool start6() { return start6(in6addr_loopback, 0); }
  bool start6(const in6_addr &address, uint16_t port);
  // Stops serving and closes every socket; the record is kept.
  void stop();

  uint16_t tcp_port() const { return tcp_port_; }
  uint16_t udp_port() const { return udp_port_; }
  uint32_t prog() const { return prog_; }
  uint32_t vers() const { return vers_low_; }
  uint32_t vers_high() const { return vers_high_; }
  in_addr address() const { return address_; }
  // The address served on with each port, for a stand-in started on IPv4 (tcp_address,
  // udp_address) or on IPv6 (tcp_address6, udp_address6).
  sockaddr_in tcp_address() const;
  sockaddr_in udp_address() const;
  sockaddr_in6 tcp_address6() const;
  sockaddr_in6 udp_address6() const;
  int family() const { return family_; }

  // Writes "<name> <port>/tcp" and "<name> <port>/udp" to <root>/etc/services, replacing any
  // earlier lines of that name and keeping the others; false when the file cannot be written.
  bool publish(const std::string &root, const std::string &name) const;

  // The calls received so far, in order of arrival, and their count.
  std::vector<Request> requests() const;
  size_t request_count() const;
  void clear_requests();

  // Called on the serving thread with a connection's serial number (Request::conn) when the
  // peer closes it or it is closed after a fault; set before start().
  void on_close(std::function<void(uint64_t)> closed) { on_close_ = std::move(closed); }

 private:
  struct Conn {
    int fd = -1;
    sockaddr_storage peer{};
    socklen_t peer_len = 0;
    Bytes in;
    Bytes drip;             // bytes still to be dripped, one per interval
    int64_t next_drip = 0;  // when the next one is due (monotonic milliseconds)
    uint64_t serial = 0;    // Request::conn of its calls
  };
  // A peer that is sent a wrong-id reply now and then.
  struct UdpDrip {
    sockaddr_storage peer{};
    socklen_t peer_len = 0;
    Bytes datagram;
    int left = 0;
    int64_t next = 0;
  };

  // Sends what is due of the drips; the milliseconds until the next one is due, or -1.
  int drip_due();

  void serve();
  void accept_conn();
  bool read_conn(Conn &conn);  // false when the connection is to be closed
  void read_datagram();
  // Handles one call message; fills `reply` (empty for none) and tells whether a TCP
  // connection is to be closed after it.
  void handle(const uint8_t *data, size_t len, Transport transport, const sockaddr_storage &peer,
              socklen_t peer_len, Bytes *reply, bool *close_after, bool *truncate,
              Fault *fault = nullptr);

  const uint32_t prog_;
  const uint32_t vers_low_;
  const uint32_t vers_high_;
  mutable std::mutex lock_;
  std::map<std::pair<uint32_t, uint32_t>, Handler> handlers_;  // by version and procedure
  struct FaultScript {
    Fault fault = Fault::none;
    int calls = 0;  // 0: every call
    int delay_ms = 0;
  };
  std::map<uint32_t, FaultScript> faults_;
  std::vector<Request> record_;
  int tcp_fd_ = -1;
  int udp_fd_ = -1;
  int wake_fd_ = -1;
  // Binds both sockets on `where` (its port 0: ephemeral ones) and starts the serving thread.
  bool start_on(const sockaddr_storage &where, socklen_t len);

  int family_ = AF_INET;
  in_addr address_{htonl(INADDR_LOOPBACK)};
  in6_addr address6_ = in6addr_loopback;
  uint16_t tcp_port_ = 0;
  uint16_t udp_port_ = 0;
  std::vector<Conn> conns_;
  std::vector<UdpDrip> udp_drips_;
  // The serving thread's poll set.  It lives here rather than on that thread's stack: a
  // process forked while the thread waits in poll has no such thread, and memory reachable
  // only from a missing thread's stack would count as leaked there.
  std::vector<pollfd> poll_set_;
  Bytes datagram_;  // the buffer of a datagram read, for the same reason
  // A call's record, its reply and the framed reply, for the same reason: the caller may fork
  // as soon as the reply is sent, before the serving thread lets go of them.
  Bytes call_record_;
  Bytes reply_;
  Bytes framed_;
  std::thread thread_;
  // Held by the serving thread except while it waits in poll or sleeps: a process forking waits
  // for every stand-in to be there (fork_quiet.h), so that the child inherits no allocator or
  // library lock a serving thread held at the fork.
  std::mutex busy_;
  std::atomic<bool> serving_{false};  // set once the serving thread holds busy_
  friend struct ForkQuietHooks;
  // Lets go of busy_ while the serving thread waits for `ms`.
  void idle_for(int ms);
  // Connection serial numbers and the close hook.
  uint64_t next_conn_ = 1;
  uint64_t current_conn_ = 0;
  std::function<void(uint64_t)> on_close_;
  void closed(const Conn &conn) {
    if (on_close_) on_close_(conn.serial);
  }
};

}  // namespace testbed

#endif
