// The stand-in location broker: the contact handshake on the stand-in framework.
#include "testbed/brokd/brokd_standin.h"

#include <arpa/inet.h>

#include <fstream>
#include <initializer_list>
#include <sstream>

namespace testbed {

namespace {

// The request header and the client's version, as the client encodes them.
struct ContactReq {
  int client_id = 0;
  u_int xid = 0;
  u_int version = 0;
};

bool_t xdr_contact_req(XDR *x, ContactReq *r) {
  return xdr_int(x, &r->client_id) && xdr_u_int(x, &r->xid) && xdr_u_int(x, &r->version);
}

struct ContactReply {
  u_int xid = 0;
  int status = 0;
  u_int version = 0;
};

bool_t xdr_contact_reply(XDR *x, ContactReply *r) {
  return xdr_u_int(x, &r->xid) && xdr_int(x, &r->status) && xdr_u_int(x, &r->version);
}

// The header that starts every request; only its transaction id matters to the reply.
struct Hdr {
  int client_id = 0;
  u_int xid = 0;
};

bool_t xdr_hdr(XDR *x, Hdr *h) { return xdr_int(x, &h->client_id) && xdr_u_int(x, &h->xid); }

struct StatusReply {
  u_int xid = 0;
  int status = 0;
  int answer = 0;
  bool with_answer = false;
};

bool_t xdr_status_reply(XDR *x, StatusReply *r) {
  if (!xdr_u_int(x, &r->xid) || !xdr_int(x, &r->status)) return FALSE;
  return !r->with_answer || r->status != 0 || xdr_int(x, &r->answer);
}

}  // namespace

Brokd::Brokd() : server_(kProg, kVers) {
  server_.on(kContact, [this](const Request &req) {
    ContactReq in;
    if (!req.decode_args(reinterpret_cast<xdrproc_t>(xdr_contact_req), &in))
      return Answer{GARBAGE_ARGS, {}};
    ContactReply out;
    out.xid = in.xid;
    {
      std::lock_guard<std::mutex> g(lock_);
      out.status = status_;
      out.version = version_;
    }
    return Answer{SUCCESS, encode(reinterpret_cast<xdrproc_t>(xdr_contact_reply), &out)};
  });
  for (uint32_t proc : {3u, 71u}) {
    server_.on(proc, [this, proc](const Request &req) {
      Hdr in;
      if (!req.decode_args(reinterpret_cast<xdrproc_t>(xdr_hdr), &in))
        return Answer{GARBAGE_ARGS, {}};
      FindAnswer a;
      {
        std::lock_guard<std::mutex> g(lock_);
        a = find_;
      }
      Bytes out;
      auto put = [&out](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
      };
      put(in.xid);
      put(uint32_t(a.status));
      if (a.status == 0) {
        put(0);                               // not moved
        for (int i = 0; i < 4; ++i) put(0);   // uuid
        put(0);                               // empty path
        if (proc == 71) {
          put(uint32_t(a.ports.size()));
          for (const auto &[family, port] : a.ports) {
            put(family);
            put(port);
          }
        } else {
          put(0x7f000001);
          put(a.v70_port);
        }
      }
      return Answer{SUCCESS, out};
    });
  }
  for (uint32_t proc : {2u, 4u, 5u, 11u, 19u, 67u}) {
    server_.on(proc, [this, proc](const Request &req) {
      Hdr in;
      if (!req.decode_args(reinterpret_cast<xdrproc_t>(xdr_hdr), &in))
        return Answer{GARBAGE_ARGS, {}};
      StatusReply out;
      out.xid = in.xid;
      out.with_answer = proc == 67;
      {
        std::lock_guard<std::mutex> g(lock_);
        auto it = statuses_.find(proc);
        out.status = it == statuses_.end() ? 0 : it->second;
        out.answer = toggle_answer_;
      }
      return Answer{SUCCESS, encode(reinterpret_cast<xdrproc_t>(xdr_status_reply), &out)};
    });
  }
}

void Brokd::set_find(FindAnswer answer) {
  std::lock_guard<std::mutex> g(lock_);
  find_ = std::move(answer);
}

void Brokd::set_status(uint32_t proc, int32_t status) {
  std::lock_guard<std::mutex> g(lock_);
  statuses_[proc] = status;
}

void Brokd::set_toggle_answer(int32_t answer) {
  std::lock_guard<std::mutex> g(lock_);
  toggle_answer_ = answer;
}

std::vector<Request> Brokd::requests_of(uint32_t proc) const {
  std::vector<Request> out;
  for (const Request &r : server_.requests())
    if (r.proc == proc) out.push_back(r);
  return out;
}

bool Brokd::start(const std::string &address, uint16_t port) {
  in_addr a{};
  if (inet_pton(AF_INET, address.c_str(), &a) != 1) return false;
  if (port != 0) return server_.start(a, port);
  // A port free on both transports: the UDP port chosen first, tried for TCP too.
  for (int attempt = 0; attempt < 20; ++attempt) {
    StandIn probe(kProg, kVers);
    if (!probe.start(a, 0)) return false;
    const uint16_t p = probe.udp_port();
    probe.stop();
    if (server_.start(a, p)) return true;
  }
  return false;
}

void Brokd::set_contact(uint32_t version, int32_t status) {
  std::lock_guard<std::mutex> g(lock_);
  version_ = version;
  status_ = status;
}

size_t Brokd::contacts() const {
  size_t n = 0;
  for (const Request &r : server_.requests())
    if (r.proc == kContact) ++n;
  return n;
}

bool publish_brokd(const std::string &root, uint16_t port) {
  const std::string path = root + "/etc/services";
  std::string kept;
  {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("brokd ", 0) != 0) kept += line + "\n";
  }
  std::ofstream out(path, std::ios::trunc);
  out << kept << "brokd " << port << "/udp\n";
  return static_cast<bool>(out);
}

}  // namespace testbed
