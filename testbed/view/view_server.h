// The stand-in view server (program 390513, version 4) of one simulated host, over TCP and UDP
// on that host's loopback address: it serves the views of its model (view_model.h), answers
// the contact call (procedure 1) with each view's protocol level and uuid, and records every
// request through the stand-in framework.  Procedures the model does not answer yet, and the
// protocol-9 and 9-plus numbers of a view at protocol 8, get PROC_UNAVAIL; nothing answers with
// made-up success.  Later procedure families attach a handler file each (view_<family>.cpp).
//
// Scripts: the contact's protocol and server uuid; per procedure a reply status, or one of the
// framework's faults (PROC_UNAVAIL, silence, a cut reply, a TCP reset, an answer delayed n ms),
// for the next n calls or for all.
//
// Defaults: driven from one test thread; the handlers run on the serving thread under the
// object's lock.
#ifndef QL_TESTBED_VIEW_VIEW_SERVER_H
#define QL_TESTBED_VIEW_VIEW_SERVER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "testbed/brokd/brokd_standin.h"
#include "testbed/standin.h"
#include "testbed/view/view_model.h"
#include "view/clnt/view_xdr.h"

namespace testbed {

class ViewServer {
 public:
  static constexpr uint32_t kProg = VIEW_PROGRAM;
  static constexpr uint32_t kVers = VIEW_VERSION;

  ViewServer();
  ViewServer(const ViewServer &) = delete;
  ViewServer &operator=(const ViewServer &) = delete;

  // Serves on the loopback `address` ("127.a.b.c") on ephemeral ports; false when a socket
  // cannot be had.
  bool start(const std::string &address);
  void stop() { server_.stop(); }
  // Enters the server in `broker`'s table as "view_server" with `host_path` and makes the
  // broker's finds of program 390513 answer with its ports (other programs keep theirs).
  void register_with(Brokd &broker, const std::string &host_path);

  // The model; change it before the calls that read it, or under a quiet server.
  ViewModel &model() { return model_; }

  // The contact answers `protocol` in place of the view's level, and `uuid` in place of the
  // view's own (std::nullopt: as the model has them).
  void set_contact_protocol(std::optional<uint32_t> protocol);
  void set_contact_uuid(std::optional<tbs_uuid_t> uuid);
  // The next `calls` calls of `proc` (0: all) are answered with a reply header of `status`
  // (and for the contact its protocol and uuid as well).
  void set_status(uint32_t proc, int32_t status, int calls = 0);
  // A fault of the framework for the next `calls` calls of `proc` (0: all).
  void set_fault(uint32_t proc, Fault fault, int calls = 0, int delay_ms = 0) {
    server_.fault(proc, fault, calls, delay_ms);
  }

  // The requests of `proc` received so far, and their count.
  std::vector<Request> requests_of(uint32_t proc) const;
  size_t count(uint32_t proc) const { return requests_of(proc).size(); }
  // The contact requests, decoded with the client's filter.
  std::vector<view_contact_req_t> contacts() const;

  uint16_t tcp_port() const { return server_.tcp_port(); }
  uint16_t udp_port() const { return server_.udp_port(); }
  StandIn &server() { return server_; }

  // A procedure a view at `protocol` serves: protocol-9 and 9-plus numbers need protocol 9.
  static bool served_at(uint32_t proc, uint32_t protocol);

 private:
  struct StatusScript {
    int32_t status = 0;
    int calls = 0;
  };

  StandIn server_;
  mutable std::mutex lock_;
  ViewModel model_;
  std::optional<uint32_t> contact_protocol_;
  std::optional<tbs_uuid_t> contact_uuid_;
  std::map<uint32_t, StatusScript> statuses_;

  // Under lock_: the scripted status of the next call of `proc`, if any (counted down).
  std::optional<int32_t> take_status(uint32_t proc);
  void add_contact();  // view_contact.cpp
  void add_fs();       // view_fs.cpp: the file-system procedures
  void add_obj();      // view_obj.cpp: object and directory procedures with extended results

  // A handler of `proc` through reply_to: the request decoded with `req_filter`, `body` run
  // on its view under the lock to fill the reply (the reply header's status is the body's),
  // the reply encoded with `reply_filter`.
  template <class Req, class Rep, class Body>
  void serve(uint32_t proc, bool_t (*req_filter)(XDR *, Req *),
             bool_t (*reply_filter)(XDR *, Rep *), Body body) {
    static_assert(header_first<Req>(), "reply_to reads the request's header at its start");
    server_.on(proc, [this, proc, req_filter, reply_filter, body](const Request &r) {
      Req q{};
      Rep p{};
      view_hdr_reply_t &ph = *header_of_reply(p);
      return reply_to(proc, r, reinterpret_cast<xdrproc_t>(req_filter), &q,
                      reinterpret_cast<xdrproc_t>(reply_filter), &p, &ph, [&](View &v) {
                        body(v, q, p, r);
                        return ph.status;
                      });
    });
  }
  template <class R>
  static constexpr bool header_first() {
    if constexpr (std::is_same_v<R, view_hdr_req_t>) return true; else return offsetof(R, hdr) == 0;
  }
  template <class R>
  static view_hdr_reply_t *header_of_reply(R &r) {
    if constexpr (std::is_same_v<R, view_hdr_reply_t>) return &r; else return &r.hdr;
  }
  void add_control();  // view_ctl.cpp
  // Decodes `in` by `in_f`, runs `body` on the request's view under the lock (1002 for a view
  // the model lacks; a scripted status replaces the body's) and answers `out` by `out_f` (out
  // NULL: the caller encodes the results).  PROC_UNAVAIL where the view's level lacks `proc`.
  Answer reply_to(uint32_t proc, const Request &req, xdrproc_t in_f, void *in, xdrproc_t out_f,
                  void *out, view_hdr_reply_t *out_hdr, const std::function<int32_t(View &)> &body);
  void add_ws();   // view_ws_handlers.cpp: snapshot-view load state and load sessions
  void add_bld();  // view_bld_handlers.cpp: build sessions and derived objects
};

}  // namespace testbed

#endif
