// The vob server of the benchmarks' VOB (vobdb_setup.h) acting on the storage directory
// "vobsvr_a" of the host root, owned by the caller as hostA's credentials mapper knows it
// (UNIX:UID-5000 / UNIX:GID-6000), entered with hostA's broker.
#ifndef QL_BENCH_VOBSVR_SETUP_H
#define QL_BENCH_VOBSVR_SETUP_H

#include <rpc/rpc.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "host/host.h"

#include "ks/credutl.h"
#include "ks/credutl_client.h"
#include "testbed/credmap/credmap_standin.h"
#include "testbed/vobsvr/vobsvr_standin.h"
#include "vob/session/vobsvr.h"
#include "vobdb_setup.h"

namespace qlbench {

struct VobsvrSetup {
  std::unique_ptr<testbed::VobServer> vs;
  testbed::Credmap *mapper = nullptr;  // the setup's (vobdb_setup.h)
  credutl_sid_credentials_t remote{};  // the caller as the server host knows it
};

// A pool-relative pathname in the host's form (the storage directory's files under the host
// root).
inline std::string host_form(std::string p) {
  for (char &c : p)
    if (c == '\\') c = '/';
  return p;
}

// Starts the vob server; aborts when it cannot start.
inline void start_vobsvr(VobdbSetup &s, VobsvrSetup *out) {
  out->mapper = &s.mapper;
  out->remote = s.remote;
  const std::string dir = host_root() + "/vobsvr_a";
  out->vs = std::make_unique<testbed::VobServer>(tbs_uuid_t{0x77, 0, 0, 0, 0, {}}, dir);
  if (!out->vs->start("127.0.1.1")) abort();
  out->vs->register_with(s.broker, "/vobs/a");
  out->vs->set_owner(out->remote);
}

// The vob server's storage directory as a share of this host ("a", at <root>/vobsvr_a), and
// the VOB's storage pathname moved to it (\\<this host>\a), so that the client reaches the
// storage's files by the VOB's global pathnames as a manager or a pool walk does.  hostA
// itself stays the VOB's host; only this host serves shares.  Returns the storage pathname.
inline std::string share_storage(VobdbSetup &s) {
  const std::string &root = host_root();
  std::ofstream(root + "/host.conf", std::ios::app) << "share.a = " << root << "/vobsvr_a\n";
  host_reload_settings();
  const std::string stg = "\\\\" + host_computer_name() + "\\a";
  tbs_uuid_t replica{};
  replica.time_low = 0x77;
  vobh_t h = nullptr;
  if (map_long_register_replica(&replica, &s.vob_oid, "\\a", stg.c_str(), "hostA", "/vobs/a",
                                1, 1, &h) != 0 ||
      h != s.vobh)
    abort();
  return stg;
}

// One bare list request (41) of `count` pathnames with `owner` and mode 0444; true when the
// server answered 0.
inline bool bare_list_call(vobsvr_handle_t *h, const tbs_uuid_t &replica,
                           const credutl_sid_credentials_t &owner, char **pnames,
                           uint32_t count) {
  const timeval tv = {60, 0};
  vobsvr_protect_container_list_req_t q{};
  q.hdr = {h->client_id, h->xid++, replica};
  q.owner = owner;
  q.mode = 0444;
  q.acl = vob_eacl_obj_mappable_t_NULL;
  q.count = count;
  q.pnames = pnames;
  vobsvr_protect_container_list_reply_t r{};
  return clnt_call(h->client, VOBSVR_PROC_PROTECT_CONTAINER_LIST,
                   reinterpret_cast<xdrproc_t>(xdr_vobsvr_protect_container_list_req_t),
                   reinterpret_cast<caddr_t>(&q),
                   reinterpret_cast<xdrproc_t>(xdr_vobsvr_protect_container_list_reply_t),
                   reinterpret_cast<caddr_t>(&r), tv) == RPC_SUCCESS &&
         r.hdr.status == 0;
}

}  // namespace qlbench

#endif
