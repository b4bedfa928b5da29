// hostA's credentials mapper knowing the caller as UNIX:UID-5000 / UNIX:GID-6000, and the vob
// server of the benchmarks' VOB (vobdb_setup.h) acting on the storage directory "vobsvr_a" of
// the host root with that owner, both entered with hostA's broker.
#ifndef QL_BENCH_VOBSVR_SETUP_H
#define QL_BENCH_VOBSVR_SETUP_H

#include <rpc/rpc.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "ks/credutl.h"
#include "ks/credutl_client.h"
#include "testbed/credmap/credmap_standin.h"
#include "testbed/vobsvr/vobsvr_standin.h"
#include "vob/session/vobsvr.h"
#include "vobdb_setup.h"

namespace qlbench {

struct VobsvrSetup {
  std::unique_ptr<testbed::VobServer> vs;
  std::unique_ptr<testbed::Credmap> mapper;
  credutl_sid_credentials_t remote{};  // the caller as the server host knows it
};

// Starts both; aborts when either cannot start.
inline void start_vobsvr(VobdbSetup &s, VobsvrSetup *out) {
  credutl_sid_credentials_t me{};
  credutl_string_credentials_t names{};
  if (credutl_get_sid_credentials(&me) != 0 ||
      credutl_sid_credentials_to_string_credentials(&me, &names) != 0)
    abort();
  credutl_str_to_sid("UNIX:UID-5000", &out->remote.usid);
  credutl_str_to_sid("UNIX:GID-6000", &out->remote.gsid);
  out->mapper = std::make_unique<testbed::Credmap>();
  out->mapper->add_user({names.user, 5000, out->remote.usid, names.group, 6000,
                         out->remote.gsid, "", "", {}});
  out->mapper->add_group({names.group, 6000, out->remote.gsid});
  credutl_free_string_credentials(&names);
  if (!out->mapper->start("127.0.1.1")) abort();
  out->mapper->register_with(s.broker);
  const std::string dir = host_root() + "/vobsvr_a";
  out->vs = std::make_unique<testbed::VobServer>(tbs_uuid_t{0x77, 0, 0, 0, 0, {}}, dir);
  if (!out->vs->start("127.0.1.1")) abort();
  out->vs->register_with(s.broker, "/vobs/a");
  out->vs->set_owner(out->remote);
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
