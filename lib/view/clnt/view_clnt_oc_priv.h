// Private to lib/view: the shared connection record, the cache's internal operations, the
// contact call and the call frame of the procedure stubs.
#ifndef VIEW_CLNT_VIEW_CLNT_OC_PRIV_H
#define VIEW_CLNT_VIEW_CLNT_OC_PRIV_H

#include <rpc/rpc.h>

#include <cstdint>

#include "brokd/brokd_find.h"
#include "ks/credutl.h"
#include "ks/llist.h"
#include "view/clnt/view_clnt_oc.h"

// One connection per view, transport and user; fields in the system's order.
struct view_shared_handle {
  int64_t client_id;
  uint32_t xid;
  brokd_server_conn_t conn;
  tbs_uuid_t view_uuid;
  char *local_path;
  char *host_path;
  char *host;
  char *tag;
  int32_t use_tcp;
  int64_t contact_time;
  int64_t release_time;
  view_shared_handle *uuid_next;  // chain of the uuid bucket
  llist_d_t lru;                  // element of view_handle_lru, pointing back here
  view_shared_handle *tag_next;   // chain of the tag bucket
  int32_t refcount;
  int32_t uuid_bucket;
  int32_t tag_bucket;
  int32_t protocol;
  int32_t prop14;
  int32_t prop14_valid;
  credutl_sid_t user;
  int32_t dead;
};

extern "C" {

// A zeroed handle; NULL after the internal error "Unable to malloc storage.\n".
view_clnt_handle_t *view_alloc_handle(void);
// A handle on the cached connection of (uuid, use_tcp, this user), or NULL; in the bracket.
view_clnt_handle_t *view_find_shared_handle(const tbs_uuid_t *uuid, int use_tcp);
// Takes the record out of both tables and destroys it when no handle holds it.
void view_shared_handle_void(view_shared_handle_t *vsh);
void view_lru_add(view_shared_handle_t *vsh);
void view_lru_remove(view_shared_handle_t *vsh);
// The sweep timer's action.
void view_handle_cache_close(void *unused);
void view_free_old_cached_handles(int64_t cutoff);
// After a failed call: a reset TCP connection is marked dead and voided.
void view_check_call_error(view_clnt_handle_t *handle);
// Procedure 1: 0, TBS_ST_TIMED_OUT (no client, time-out or reset), or a failure status.
tbs_status_t view_contact(view_clnt_handle_t *handle);

}  // extern "C"

namespace view {

// How a stub calls: its name for "<name> call failed", whether the dead test is skipped, and
// whether PROC_UNAVAIL gives TBS_ST_VERSION_MISMATCH instead of TBS_ST_TIMED_OUT.
struct CallSpec {
  const char *name;
  bool skip_dead_test = false;
  bool unavailable_mismatch = false;
  int32_t timeout_sec = -1;  // the call's own time-out in seconds; -1: the handle's
};

// The call frame of the procedure stubs: `req` and `reply` begin with their headers, which
// the frame fills (request) and reads (reply).  Returns the reply's status, or
// TBS_ST_TIMED_OUT (TBS_ST_VERSION_MISMATCH where `spec` asks for it) for a failed call; nothing is
// retried.  `rpc_out`, when given, receives the RPC library's status of the call.
tbs_status_t call(view_clnt_handle_t *h, uint32_t proc, const CallSpec &spec,
                  xdrproc_t req_filter, view_hdr_req_t *req, xdrproc_t reply_filter,
                  view_hdr_reply_t *reply, clnt_stat *rpc_out = nullptr);

}  // namespace view

#endif
