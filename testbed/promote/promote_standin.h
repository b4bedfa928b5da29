// The stand-in promote server (program 390516, version 2, over TCP) of one view on one
// simulated host.  Contact (1) answers the header, protocol 4 and the view's uuid; exit (2)
// the null reply; copy (4) copies the source pathname (the view's readable copy) to the
// destination, which names a container relative to the VOB storage pathname of the request;
// both are reached through the host layer.  It records every request through the stand-in
// framework (transaction id, client id and the credential in its call).
//
// Scripts: the contact's status, protocol and uuid; the copy's status (the copy then is not
// made); a copy short by N bytes; and, through server().fault, cut connections (Fault::reset)
// and silence (Fault::no_answer) on any procedure.
//
// Defaults: driven from one test thread; the handlers run on the serving thread under the
// object's lock.
#ifndef QL_TESTBED_PROMOTE_PROMOTE_STANDIN_H
#define QL_TESTBED_PROMOTE_PROMOTE_STANDIN_H

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tbs/tbs_uuid.h"
#include "testbed/brokd/brokd_standin.h"
#include "testbed/standin.h"
#include "vob/version/promote.h"

namespace testbed {

class PromoteServer {
 public:
  static constexpr uint32_t kProg = PROMOTE_PROGRAM;
  static constexpr uint32_t kVers = PROMOTE_VERSION;

  // The promote server of the view `view_uuid` whose storage pathname is `view_stg`.
  PromoteServer(const tbs_uuid_t &view_uuid, std::string view_stg);
  PromoteServer(const PromoteServer &) = delete;
  PromoteServer &operator=(const PromoteServer &) = delete;

  // Serves on the loopback `address` ("127.a.b.c") over TCP.
  bool start(const std::string &address);
  void stop() { server_.stop(); }
  // Enters the server in `broker`'s table as (390516, 2, TCP, view uuid, "promote_server")
  // and makes the broker's finds of the program answer with its port.
  void register_with(Brokd &broker);

  // --- Scripts ---
  void set_contact_status(int32_t status);
  void set_protocol(uint32_t protocol);
  void set_contact_uuid(std::optional<tbs_uuid_t> uuid);  // std::nullopt: the view's
  void set_copy_status(int32_t status);
  // The copy leaves out the last `bytes` bytes of the source.
  void set_copy_short(uint32_t bytes);
  // The Linux directory of the host's root: UNIX-style host-local pathnames (a VOB's storage
  // on its host) resolve under it.
  void set_host_root(std::string root);

  // --- What the server received ---
  struct Copy {
    std::string src, vob_host, vob_stg, dst;
    tbs_uuid_t replica{};
    std::string dst_path;  // the destination as this host's Linux path
  };
  std::vector<Copy> copies() const;
  // The requests of `proc` received so far, and the request headers as decoded.
  std::vector<Request> requests_of(uint32_t proc) const;
  std::vector<promote_hdr_req_t> headers_of(uint32_t proc) const;
  StandIn &server() { return server_; }
  uint16_t port() const { return server_.tcp_port(); }

 private:
  void add_procedures();

  StandIn server_;
  const tbs_uuid_t uuid_;
  const std::string view_stg_;
  mutable std::mutex lock_;
  int32_t contact_status_ = 0;
  uint32_t protocol_ = PROMOTE_PROTOCOL;
  std::optional<tbs_uuid_t> contact_uuid_;
  int32_t copy_status_ = 0;
  uint32_t copy_short_ = 0;
  std::string host_root_;
  std::vector<Copy> copies_;
};

}  // namespace testbed

#endif
