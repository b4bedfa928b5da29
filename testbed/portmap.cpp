// The stand-in portmapper: its mapping table and the procedures of its three versions.
#include "testbed/portmap.h"

#include <errno.h>
#include <netinet/in.h>
#include <rpc/pmap_prot.h>
#include <rpc/rpcb_prot.h>
#include <unistd.h>

#include <cstdio>
#include <random>

namespace testbed {
namespace {

// Null for any other protocol; pmap_set then answers false and pmap_getport answers port 0.
const char *netid_of(uint32_t prot) {
  return prot == IPPROTO_TCP ? "tcp" : prot == IPPROTO_UDP ? "udp" : nullptr;
}

// The copy into a bool_t is needed because xdr_bool reads through a pointer to that wider type,
// not to a C++ bool.
Answer bool_answer(bool value) {
  bool_t v = value ? TRUE : FALSE;
  Answer a;
  a.results = encode(reinterpret_cast<xdrproc_t>(xdr_bool), &v);
  return a;
}

Answer garbage() {
  Answer a;
  a.stat = GARBAGE_ARGS;
  return a;
}

// Decodes an rpcb record; the strings are the decoder's and freed by the destructor.
struct RpcbArgs {
  // Zeroed first, so that the decoder allocates the strings itself and the destructor can free a
  // record whose decoding stopped half way.
  rpcb value{};
  bool ok = false;
  explicit RpcbArgs(const Request &r) {
    ok = r.decode_args(reinterpret_cast<xdrproc_t>(xdr_rpcb), &value);
  }
  ~RpcbArgs() { xdr_free(reinterpret_cast<xdrproc_t>(xdr_rpcb), reinterpret_cast<char *>(&value)); }
  std::string netid() const { return value.r_netid ? value.r_netid : ""; }
};

// The port of a universal address "h1.h2.h3.h4.p1.p2"; 0 when it is not one.
uint16_t port_of_uaddr(const char *text) {
  // The seventh conversion catches trailing characters: a good text converts exactly six items,
  // and "127.1.2.3.3.233x" converts seven and is refused. From "127.1.2.3.3.233" the port is 3 *
  // 256 + 233 = 1001; the host part is parsed but not used.
  unsigned h[4], p[2];
  char tail;
  if (!text ||
      std::sscanf(text, "%u.%u.%u.%u.%u.%u%c", &h[0], &h[1], &h[2], &h[3], &p[0], &p[1],
                  &tail) != 6 ||
      p[0] > 255 || p[1] > 255)
    return 0;
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

}  // namespace

// One server spans versions 2 to 4. The handlers capture `this`, so the object must stay where it
// was built. Versions 3 and 4 share the same three handlers, and all versions work on the one
// table.
Portmapper::Portmapper() : server_(kProg, PMAPVERS, RPCBVERS4) {
  server_.on(PMAPVERS, PMAPPROC_SET, [this](const Request &r) { return pmap_set(r); });
  server_.on(PMAPVERS, PMAPPROC_UNSET, [this](const Request &r) { return pmap_unset(r); });
  server_.on(PMAPVERS, PMAPPROC_GETPORT, [this](const Request &r) { return pmap_getport(r); });
  for (uint32_t v : {RPCBVERS, RPCBVERS4}) {
    server_.on(v, RPCBPROC_SET, [this](const Request &r) { return rpcb_set(r); });
    server_.on(v, RPCBPROC_UNSET, [this](const Request &r) { return rpcb_unset(r); });
    server_.on(v, RPCBPROC_GETADDR, [this](const Request &r) { return rpcb_getaddr(r); });
  }
}

bool Portmapper::start() {
  // Addresses of 127.0.0.0/8 other than 127.0.0.x, by chance; one in use is passed over.
  std::random_device seed;
  // The process id is mixed in so that test processes started together draw different addresses
  // even if their seeds agree.
  std::mt19937 gen(seed() ^ static_cast<unsigned>(::getpid()));
  std::uniform_int_distribution<uint32_t> pick(1u << 8, (1u << 24) - 2);
  for (int attempt = 0; attempt < 64; ++attempt) {
    in_addr a{htonl((127u << 24) | pick(gen))};
    if (server_.start(a, kPort)) return true;
    // Only a taken address is worth another draw. Any other failure, such as EACCES for the
    // reserved port, would repeat, so it goes to the caller with its errno intact.
    if (errno != EADDRINUSE) return false;
  }
  errno = EADDRINUSE;
  return false;
}

std::string Portmapper::address_text() const {
  char text[INET_ADDRSTRLEN] = "";
  in_addr a = address();
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

sockaddr_in Portmapper::socket_address(uint16_t port) const {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr = address();
  sin.sin_port = htons(port);
  return sin;
}

std::string Portmapper::uaddr(uint16_t port) const {
  return address_text() + "." + std::to_string(port >> 8) + "." + std::to_string(port & 0xFF);
}

bool Portmapper::serve(StandIn &s) {
  // Needs a started portmapper, whose address it takes over. The ports are known only after this
  // start, so registration has to follow it.
  if (!s.start(address(), 0)) return false;
  // The second test ends the loop if vers_high() is the largest 32-bit value and ++v wraps round
  // to 0.
  for (uint32_t v = s.vers(); v <= s.vers_high() && v >= s.vers(); ++v) {
    set(s.prog(), v, IPPROTO_TCP, s.tcp_port());
    set(s.prog(), v, IPPROTO_UDP, s.udp_port());
  }
  return true;
}

// The result of add is dropped: a mapping that exists already keeps its old port and owner.
void Portmapper::set(uint32_t prog, uint32_t vers, uint32_t prot, uint16_t port) {
  add({prog, vers, netid_of(prot), port, "superuser"});
}

bool Portmapper::add(const Mapping &m) {
  std::lock_guard<std::mutex> g(lock_);
  // Program, version and netid together are the key. A second registration is refused, not
  // replaced, so changing a port takes an unset first.
  for (const Mapping &x : maps_)
    if (x.prog == m.prog && x.vers == m.vers && x.netid == m.netid) return false;
  maps_.push_back(m);
  return true;
}

Answer Portmapper::pmap_set(const Request &r) {
  pmap p{};
  if (!r.decode_args(reinterpret_cast<xdrproc_t>(xdr_pmap), &p)) return garbage();
  const char *netid = netid_of(static_cast<uint32_t>(p.pm_prot));
  // The decoded port is wider than 16 bits, so it is checked before the narrowing cast below. A
  // bad value is answered with FALSE, while undecodable arguments get GARBAGE_ARGS.
  if (!netid || p.pm_port > 0xFFFF) return bool_answer(false);
  return bool_answer(add({static_cast<uint32_t>(p.pm_prog), static_cast<uint32_t>(p.pm_vers),
                          netid, static_cast<uint16_t>(p.pm_port), ""}));
}

Answer Portmapper::pmap_unset(const Request &r) {
  pmap p{};
  if (!r.decode_args(reinterpret_cast<xdrproc_t>(xdr_pmap), &p)) return garbage();
  std::lock_guard<std::mutex> g(lock_);
  size_t before = maps_.size();
  // The protocol in the request is ignored: TCP and UDP mappings of the version go together, and
  // the answer is TRUE if at least one went.
  std::erase_if(maps_,
                [&](const Mapping &m) { return m.prog == p.pm_prog && m.vers == p.pm_vers; });
  return bool_answer(maps_.size() != before);
}

Answer Portmapper::pmap_getport(const Request &r) {
  pmap p{};
  if (!r.decode_args(reinterpret_cast<xdrproc_t>(xdr_pmap), &p)) return garbage();
  const char *netid = netid_of(static_cast<uint32_t>(p.pm_prot));
  // Port 0 stays as the answer when nothing matches; "not registered" is not an RPC error here.
  u_long port = 0;
  {
    std::lock_guard<std::mutex> g(lock_);
    for (const Mapping &m : maps_)
      if (netid && m.prog == p.pm_prog && m.vers == p.pm_vers && m.netid == netid) port = m.port;
  }
  Answer a;
  a.results = encode(reinterpret_cast<xdrproc_t>(xdr_u_long), &port);
  return a;
}

Answer Portmapper::rpcb_set(const Request &r) {
  RpcbArgs args(r);
  if (!args.ok) return garbage();
  std::string netid = args.netid();
  uint16_t port = port_of_uaddr(args.value.r_addr);
  // Port 0 also stands for an address that did not parse. Only the port of the address is kept;
  // the host part is dropped, and uaddr later puts the portmapper's own address in front.
  if ((netid != "tcp" && netid != "udp") || port == 0) return bool_answer(false);
  return bool_answer(add({static_cast<uint32_t>(args.value.r_prog),
                          static_cast<uint32_t>(args.value.r_vers), netid, port,
                          args.value.r_owner ? args.value.r_owner : ""}));
}

Answer Portmapper::rpcb_unset(const Request &r) {
  RpcbArgs args(r);
  if (!args.ok) return garbage();
  std::string netid = args.netid();
  std::lock_guard<std::mutex> g(lock_);
  size_t before = maps_.size();
  std::erase_if(maps_, [&](const Mapping &m) {
    // An empty netid matches both transports, so one call can remove two mappings.
    return m.prog == args.value.r_prog && m.vers == args.value.r_vers &&
           (netid.empty() || m.netid == netid);
  });
  return bool_answer(maps_.size() != before);
}

Answer Portmapper::rpcb_getaddr(const Request &r) {
  RpcbArgs args(r);
  if (!args.ok) return garbage();
  std::string netid = args.netid();
  // Stays empty when nothing matches, and the empty string is then the reply. With an empty netid
  // in the request, the last matching mapping in the table wins.
  std::string found;
  {
    std::lock_guard<std::mutex> g(lock_);
    for (const Mapping &m : maps_)
      if (m.prog == args.value.r_prog && m.vers == args.value.r_vers &&
          (netid.empty() || m.netid == netid))
        found = uaddr(m.port);
  }
  // xdr_wrapstring takes the address of a char pointer, so the pointer needs a variable of its
  // own; `found` must live until the encoding is done.
  char *text = found.data();
  Answer a;
  a.results = encode(reinterpret_cast<xdrproc_t>(xdr_wrapstring), &text);
  return a;
}

}  // namespace testbed
