// The stand-in portmapper: program 100000, version 2 (GETPORT, SET, UNSET) and versions 3 and
// 4 (GETADDR, SET, UNSET), over TCP and UDP on port 111 of a loopback address 127.x.y.z of its
// own, so that tests running at once each reach their own.  The stand-ins a test serves through
// it listen on the same address and are registered as they start.
//
// Port 111 is a reserved port: start() fails with EACCES where the process may not bind one,
// and a test then skips.
#ifndef QL_TESTBED_PORTMAP_H
#define QL_TESTBED_PORTMAP_H

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "testbed/standin.h"

namespace testbed {

class Portmapper {
 public:
  static constexpr uint32_t kProg = 100000;
  static constexpr uint16_t kPort = 111;

  Portmapper();
  Portmapper(const Portmapper &) = delete;
  Portmapper &operator=(const Portmapper &) = delete;

  // Chooses a free loopback address and serves on its port 111; false with errno set.
  bool start();
  void stop() { server_.stop(); }

  // The address the portmapper and its stand-ins listen on, and it with `port`.
  in_addr address() const { return server_.address(); }
  std::string address_text() const;
  sockaddr_in socket_address(uint16_t port) const;

  // Starts `s` on the portmapper's address (ephemeral ports) and registers each of its versions
  // over TCP and UDP; false with errno set when it cannot start.
  bool serve(StandIn &s);
  // Registers one mapping, as SET of version 2 would (`prot` IPPROTO_TCP or IPPROTO_UDP).
  void set(uint32_t prog, uint32_t vers, uint32_t prot, uint16_t port);

  // The portmapper's own record of calls (its queries, SET and UNSET).
  std::vector<Request> requests() const { return server_.requests(); }
  size_t request_count() const { return server_.request_count(); }
  void clear_requests() { server_.clear_requests(); }
  StandIn &server() { return server_; }

 private:
  struct Mapping {
    uint32_t prog, vers;
    std::string netid;  // "tcp" or "udp"
    uint16_t port;
    std::string owner;
  };

  Answer pmap_set(const Request &r);
  Answer pmap_unset(const Request &r);
  Answer pmap_getport(const Request &r);
  Answer rpcb_set(const Request &r);
  Answer rpcb_unset(const Request &r);
  Answer rpcb_getaddr(const Request &r);
  bool add(const Mapping &m);  // false when prog, vers and netid are mapped already
  std::string uaddr(uint16_t port) const;

  mutable std::mutex lock_;
  std::vector<Mapping> maps_;
  StandIn server_;
};

}  // namespace testbed

#endif
