// The mappings of results from the server host's identities to this host's, run by the frame
// after the call: the role-map ACL of a role map, the entry ACLs of a policy or an effective
// ACL, and the VOB owner's credentials.  Each replaces what it maps inside the result record,
// so that a failure part-way leaves a record whose every ACL the frame releases once.
#include <string.h>

#include "credmap/credmap_acl.h"
#include "credmap/credmap_map.h"
#include "db_server/db_procs.h"
#include "dbrpc_frame.h"
#include "ks/imsg.h"
#include "ks/sysutl.h"
#include "tbs/tbs_status.h"

namespace {

// A handle without connection speaks to this host's stand-alone server.
const char *host_or_mine(const char *host) { return host != nullptr ? host : sysutl_myhostname(); }

int refused(int answer) {
  imsg_print(IMSG_KIND_ERROR, dbrpc::table(), dbrpc::MSG_MAP_REMOTE, tbs_strerror(answer));
  return 1;
}

// An ACL mapping counts when every identity mapped or some were kept as they are.
bool acl_mapped(int answer) { return answer == 0 || answer == CREDMAP_STATUS_PARTIAL; }

// Every entry's ACL, in entry order, by the array's own count.
int map_entries(const char *host, db_policy_data_t *data) {
  if (data == nullptr) return 0;
  for (uint32_t i = 0; i < data->entries.entries_len; ++i) {
    db_policy_entry_t &e = data->entries.entries_val[i];
    if (e.acl == nullptr) continue;
    tbs_sid_acl_h_t local = nullptr;
    const int answer = credmap_sid_acl_remote_to_local(host_or_mine(host), CREDMAP_ACL_KEEP,
                                                       e.acl, &local);
    if (!acl_mapped(answer)) {
      if (local != nullptr) tbs_sid_acl_free(&local);
      return refused(answer);
    }
    tbs_sid_acl_free(&e.acl);
    e.acl = local;
  }
  return 0;
}

}  // namespace

int dbrpc_map_rolemap(const char *host, void *, void *back) {
  auto *r = static_cast<db_rolemap_get_info_V3_back *>(back);
  if (r->data == nullptr || r->data->acl == nullptr) return 0;
  tbs_rolemap_acl_h_t local = nullptr;
  const int answer = credmap_rolemap_remote_to_local(host_or_mine(host), CREDMAP_ACL_KEEP,
                                                     r->data->acl, &local);
  if (!acl_mapped(answer)) {
    if (local != nullptr) tbs_rolemap_acl_free(&local);
    return refused(answer);
  }
  tbs_rolemap_acl_free(&r->data->acl);
  r->data->acl = local;
  return 0;
}

int dbrpc_map_policy(const char *host, void *, void *back) {
  return map_entries(host, static_cast<db_policy_get_info_V3_back *>(back)->acls);
}

int dbrpc_map_eacl(const char *host, void *, void *back) {
  return map_entries(host, static_cast<db_effective_acl_get_info_V3_back *>(back)->acl);
}

int dbrpc_map_owner(const char *host, void *, void *back) {
  auto *r = static_cast<db_vob_get_vob_owner_V3_back *>(back);
  if (r->owner == nullptr) return 0;
  credutl_sid_credentials_t local;
  memset(&local, 0, sizeof local);
  const int answer = credmap_remote_to_local_sid(r->owner, host_or_mine(host), &local);
  if (answer != 0) return refused(answer);
  *r->owner = local;
  return 0;
}
