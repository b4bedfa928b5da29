// The stand-in location broker (program 390512, version 3) over UDP and TCP on one port of a
// loopback address: each simulated host of a test is its own address (127.a.b.c), and a test's
// brokers share one port.  It answers the contact handshake with the version and status a test
// scripts, and records every request through the stand-in framework.
#ifndef QL_TESTBED_BROKD_BROKD_STANDIN_H
#define QL_TESTBED_BROKD_BROKD_STANDIN_H

#include <cstdint>
#include <mutex>
#include <map>
#include <string>
#include <vector>

#include "testbed/standin.h"

namespace testbed {

class Brokd {
 public:
  static constexpr uint32_t kProg = 390512;
  static constexpr uint32_t kVers = 3;
  static constexpr uint32_t kContact = 1;

  Brokd();
  // Serves on `address` ("127.a.b.c") and `port` (0: one the system chooses, the same for UDP
  // and TCP); false when the port cannot be had on both transports.
  bool start(const std::string &address, uint16_t port = 0);
  void stop() { server_.stop(); }
  uint16_t port() const { return server_.udp_port(); }

  // The contact handshake answers with this version and status (6 and 0 by default).
  void set_contact(uint32_t version, int32_t status = 0);
  // Calls of the contact procedure received so far.
  size_t contacts() const;
  // The status that the status-only procedures (2, 4, 5, 11, 19) and the restart switch (67)
  // answer with (0 by default), and the switch's answer when the status is 0.
  void set_status(uint32_t proc, int32_t status);
  void set_toggle_answer(int32_t answer);
  // How find (procedure 71, and 3 in the older form) answers: a status, and when it is 0 the
  // server's ports as (wire family 1 IPv4 / 2 IPv6, port) for 71, `v70_port` for 3.
  struct FindAnswer {
    int32_t status = 0;
    std::vector<std::pair<uint32_t, uint32_t>> ports;
    uint16_t v70_port = 0;
  };
  void set_find(FindAnswer answer);
  // The requests of `proc` received so far.
  std::vector<Request> requests_of(uint32_t proc) const;

  StandIn &server() { return server_; }

 private:
  StandIn server_;
  mutable std::mutex lock_;
  uint32_t version_ = 6;
  int32_t status_ = 0;
  std::map<uint32_t, int32_t> statuses_;
  int32_t toggle_answer_ = 0;
  FindAnswer find_;
};

// Writes "brokd <port>/udp" to the host root's services file (the only line of that name).
bool publish_brokd(const std::string &root, uint16_t port);

}  // namespace testbed

#endif
