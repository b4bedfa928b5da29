// Removing a whole VOB, and stopping the database servers that keep a VOB's database open so
// that its files can be moved or deleted.
#include "vob/object/ob_delete_w.h"

#include <rpc/rpc.h>

#include "brokd/brokd_handle.h"
#include "brokd/brokd_list.h"
#include "db_server/dbrpc.h"
#include "ks/imsg.h"
#include "ks/pfm.h"
#include "ks/sysutl.h"
#include "vob/object/ob_msgs.h"

namespace {

constexpr const char kFacility[] = "vob/ob";

// Indexes of the module's table ("vob/ob").
constexpr int kObBrokdHandle = 89;

// A database server that has not let go of its VOB within this time is left to do so later.
constexpr long kQuitTimeoutSec = 10;

const imsg_msg_table_t *ob_table() { return _ob_vob_msg_table_adr(); }

// The quit request and its reply carry nothing.
bool_t xdr_nothing(XDR *, void *) { return TRUE; }

// The broker's handle and the listing, given back on every way out.
struct Listing {
  brokd_handle_t *broker = nullptr;
  brokd_list_link_t servers{&servers, &servers};
  Listing() = default;
  Listing(const Listing &) = delete;
  Listing &operator=(const Listing &) = delete;
  ~Listing() {
    brokd_destroy_server_entry_list(&servers);
    if (broker != nullptr) brokd_free_handle(broker);
  }
};

// Asks one server to let go of the VOB: false only for an answer that is an RPC failure.
bool quit_vob(const brokd_server_entry_t &entry) {
  sockaddr_in6 address = entry.address;
  int sock = -1;
  CLIENT *client = sysutl_clnttcp_create(reinterpret_cast<sockaddr *>(&address),
                                         OB_VOBRPC_PROGRAM, entry.version, &sock, 0, 0);
  if (client == nullptr) return false;
  timeval wait{kQuitTimeoutSec, 0};
  const clnt_stat rc =
      clnt_call(client, OB_VOBRPC_PROC_QUIT_VOB, reinterpret_cast<xdrproc_t>(xdr_nothing),
                nullptr, reinterpret_cast<xdrproc_t>(xdr_nothing), nullptr, wait);
  pfm_inhibit();
  if (client->cl_auth != nullptr) auth_destroy(client->cl_auth);
  client->cl_auth = nullptr;
  clnt_destroy(client);
  pfm_enable();
  // A server busy with its VOB may not answer in time; it lets go when it is done.
  return rc == RPC_SUCCESS || rc == RPC_TIMEDOUT;
}

}  // namespace

tbs_status_t ob_kill_all_vobrpc_servers(const char *host, const char *stg_pname,
                                        stg_area_t area) {
  Listing l;
  if (const int st = brokd_get_handle(host, &l.broker); st != 0) {
    l.broker = nullptr;
    imsg_print(IMSG_KIND_ERROR, ob_table(), kObBrokdHandle, host);
    return st;
  }
  if (const int st = brokd_list_matching_servers(l.broker, OB_VOBRPC_PROGRAM, -1, -1, -1,
                                                 nullptr, -1, stg_pname, &l.servers);
      st != 0)
    return st;
  tbs_status_t result = 0;
  for (brokd_list_link_t *at = l.servers.next; at != &l.servers; at = at->next) {
    // Only the broker host's own address is called: a listed server is one of that host's.
    const brokd_server_entry_t *entry =
        brokd_get_server_entry(l.broker, reinterpret_cast<brokd_server_elem_t *>(at), area);
    if (entry == nullptr) return TBS_ST_ERROR;
    if (!quit_vob(*entry)) result = TBS_ST_ERROR;
  }
  return result;
}

tbs_status_t ob_detach_all_servers(stg_area_t area, const char *host, const char *stg_pname) {
  const bool trace = imsg_trace_wanted(kFacility, 1) != 0;
  if (const tbs_status_t st = ob_kill_all_vobrpc_servers(host, stg_pname, area); st != 0) {
    if (trace)
      imsg_print(IMSG_KIND_TRACE, "vobrpc_server quit vob not successful for vob %s, status %d\n",
                 -1, stg_pname, int(st));
    return st;
  }
  if (trace) imsg_print(IMSG_KIND_TRACE, "vobrpc_server successfully quit vob %s\n", -1, stg_pname);
  if (db_detach_from_vob(host, stg_pname) != 0) {
    if (trace)
      imsg_print(IMSG_KIND_TRACE, "db_server quit vob not successful for vob %s, status %d\n",
                 -1, stg_pname, int(TBS_ST_ERROR));
    return TBS_ST_ERROR;
  }
  if (trace) imsg_print(IMSG_KIND_TRACE, "all db_servers successfully quit vob %s\n", -1, stg_pname);
  return 0;
}
