// The stand-in location broker: the contact handshake on the stand-in framework.
#include "testbed/brokd/brokd_standin.h"

#include <arpa/inet.h>

#include <fstream>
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
