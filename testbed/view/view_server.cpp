// The stand-in view server: start, broker entry, scripts and the record.
#include "testbed/view/view_server.h"

#include <arpa/inet.h>

#include "view_proc.h"

namespace testbed {

ViewServer::ViewServer() : server_(kProg, kVers) {
  add_contact();
  add_fs();
  add_obj();
  add_control();
  add_ws();
  add_bld();
}

bool ViewServer::start(const std::string &address) {
  in_addr a{};
  if (inet_pton(AF_INET, address.c_str(), &a) != 1) return false;
  // One port for both transports, as the broker names one port per server.
  return server_.start_one_port(a);
}

void ViewServer::register_with(Brokd &broker, const std::string &host_path) {
  Brokd::Server entry;
  entry.program = kProg;
  entry.version = kVers;
  entry.protocol = 2;
  entry.ports = {{AF_INET, server_.tcp_port()}};
  entry.path = host_path;
  broker.add_server(entry);
  Brokd::FindAnswer find;
  find.ports = {{1, server_.tcp_port()}};
  broker.set_find(kProg, find);
}

void ViewServer::set_contact_protocol(std::optional<uint32_t> protocol) {
  std::lock_guard<std::mutex> g(lock_);
  contact_protocol_ = protocol;
}

void ViewServer::set_contact_uuid(std::optional<tbs_uuid_t> uuid) {
  std::lock_guard<std::mutex> g(lock_);
  contact_uuid_ = uuid;
}

void ViewServer::set_status(uint32_t proc, int32_t status, int calls) {
  std::lock_guard<std::mutex> g(lock_);
  statuses_[proc] = StatusScript{status, calls};
}

std::optional<int32_t> ViewServer::take_status(uint32_t proc) {
  auto it = statuses_.find(proc);
  if (it == statuses_.end()) return std::nullopt;
  const int32_t status = it->second.status;
  if (it->second.calls > 0 && --it->second.calls == 0) statuses_.erase(it);
  return status;
}

Answer ViewServer::reply_to(uint32_t proc, const Request &req, xdrproc_t in_f, void *in,
                            xdrproc_t out_f, void *out, view_hdr_reply_t *out_hdr,
                            const std::function<int32_t(View &)> &body) {
  if (!req.decode_args(in_f, in)) return Answer{GARBAGE_ARGS, {}, AUTH_OK};
  const auto *hdr = static_cast<const view_hdr_req_t *>(in);
  out_hdr->xid = hdr->xid;
  Answer a{SUCCESS, {}, AUTH_OK};
  {
    std::lock_guard<std::mutex> g(lock_);
    View *v = model_.find(hdr->view_uuid);
    if (v != nullptr && !served_at(proc, v->protocol)) {
      a.stat = PROC_UNAVAIL;
    } else {
      // A scripted status replaces the body's, after the body ran (a token is still made).
      out_hdr->status = v != nullptr ? body(*v) : TBS_ST_NOT_FOUND;
      if (std::optional<int32_t> s = take_status(proc)) out_hdr->status = *s;
      // Encoded before the request is freed and under the lock: a reply may point into
      // either.  Without `out` the caller encodes the reply itself.
      if (out != nullptr) a.results = encode(out_f, out);
    }
  }
  xdr_free(in_f, static_cast<char *>(in));
  return a;
}

std::vector<Request> ViewServer::requests_of(uint32_t proc) const {
  std::vector<Request> out;
  for (Request &r : server_.requests())
    if (r.proc == proc) out.push_back(std::move(r));
  return out;
}

std::vector<view_contact_req_t> ViewServer::contacts() const {
  std::vector<view_contact_req_t> out;
  for (const Request &r : requests_of(VIEW_PROC_CONTACT)) {
    view_contact_req_t q{};
    if (r.decode_args(reinterpret_cast<xdrproc_t>(xdr_view_contact_req_t), &q)) out.push_back(q);
  }
  return out;
}

bool ViewServer::served_at(uint32_t proc, uint32_t protocol) {
  if (protocol > 8) return true;
  for (const view::ProcRow &row : view::kProcs) {
    if (row.p8 == proc) return true;  // the numbers both levels share
    // The load-session rows choose by the view's kind alone, at either level.
    if (row.v9plus == proc && row.p8 == row.p9) return true;
    if (row.p9 == proc || row.v9plus == proc) return false;
  }
  return true;
}

}  // namespace testbed
