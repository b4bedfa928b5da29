// The stand-in of one per-VOB database server (program 390518) on a simulated host's loopback
// address, over TCP on a port of its own.  It is entered in that host's broker table with the
// VOB's storage path, as the broker lists these servers, and answers the quit request
// (procedure 76, no arguments, empty reply) as scripted: an answer, silence, or an RPC error.
// Every call is recorded through the stand-in framework.
//
// Defaults: driven from one test thread; the handler runs on the serving thread.
#ifndef QL_TESTBED_VOBRPC_VOBRPC_STANDIN_H
#define QL_TESTBED_VOBRPC_VOBRPC_STANDIN_H

#include <cstdint>
#include <string>

#include "testbed/brokd/brokd_standin.h"
#include "testbed/standin.h"

namespace testbed {

class Vobrpc {
 public:
  static constexpr uint32_t kProg = 390518;
  static constexpr uint32_t kVers = 1;
  static constexpr uint32_t kQuitVob = 76;

  enum class Quit { answer, silence, rpc_error };

  Vobrpc();
  Vobrpc(const Vobrpc &) = delete;
  Vobrpc &operator=(const Vobrpc &) = delete;

  // Serves on the loopback `address` ("127.a.b.c").
  bool start(const std::string &address);
  void stop() { server_.stop(); }
  // Enters the server in `broker`'s table as (390518, 1, TCP, its port, `stg_path`).
  void register_with(Brokd &broker, const std::string &stg_path);

  // How the quit request is met from now on.
  void set_quit(Quit quit);
  // The quit requests received so far.
  size_t quits() const;
  uint16_t port() const { return server_.tcp_port(); }
  StandIn &server() { return server_; }

 private:
  StandIn server_;
};

}  // namespace testbed

#endif
