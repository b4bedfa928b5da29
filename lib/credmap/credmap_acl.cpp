// Mapping SID-based ACLs, role maps and single ACL identities between this host and a server
// host, identity by identity through the file-status mapping.
#include "credmap/credmap_acl.h"

#include <cstring>

#include "credmap/credmap.h"
#include "credmap/credmap_map.h"
#include "credmap_priv.h"
#include "ks/imsg.h"
#include "tbs/tbs_status.h"

namespace {

// Builds a new ACL or role map by mapping a copy of each identity and adding it to a fresh result.
// Both walkers leave the choice between adding, skipping and failing to step, which applies the
// mode to the outcome of map_id. Outbound lists are strict; inbound ones take the caller's mode.
// No state is kept here beyond a call.
constexpr int kCredmapAclMsgSeeLogs = 30;
constexpr int kMsgRemoteGroup = 37;
constexpr int kMsgRemoteUser = 38;
constexpr int kMsgLocalGroup = 40;
constexpr int kMsgLocalUser = 41;

constexpr char kCredmapAclSubsystem[] = "credmap/clnt";

const imsg_msg_table_t *credmap_acl_table() { return _credmap_credmap_msg_table_adr(); }

bool traced(int level) {
  return imsg_get_desired_verbosity() >= level &&
         imsg_should_trace(kCredmapAclSubsystem, level) != 0;
}

// Identities of other kinds pass through map_id and step untouched and count as mapped.
bool mappable(const tbs_sid_acl_id_t &id) {
  return id.kind == TBS_ACL_ID_KIND_USER || id.kind == TBS_ACL_ID_KIND_GROUP;
}

// Maps one identity's SID in place; 1001 when it maps to nobody.
int map_id(const char *host, tbs_sid_acl_id_t *id, bool to_remote) {
  if (!mappable(*id)) return 0;
  tbs_fstat_db_t st{};
  const bool user = id->kind == TBS_ACL_ID_KIND_USER;
  // The half not being mapped is don't-care, which the mapping hands back as it is, so a single
  // identity can use a call made for an owner and group pair.
  st.usid = user ? id->sid : CREDUTL_SID_DONTCARE;
  st.gsid = user ? CREDUTL_SID_DONTCARE : id->sid;
  int status = to_remote ? credmap_fstat_db_local_to_remote(host, &st)
                         : credmap_fstat_db_remote_to_local(host, &st);
  // Refers into st, so it shows the mapped SID after a success; a failed mapping leaves st alone
  // and the trace prints the SID that was asked for.
  const credutl_sid_t &mapped = user ? st.usid : st.gsid;
  // A mapping can succeed with nobody as its answer; here that is a failure, and id keeps its old
  // SID.
  if (status == 0 && mapped.type == CREDUTL_SID_TYPE_NOBODY) status = CREDMAP_STATUS_NO_SERVER;
  if (status != 0) {
    if (traced(2)) {
      char text[CREDUTL_SID_STR_SIZE];
      imsg_print(IMSG_KIND_TRACE,
                 user ? "can't convert remote user, got SID: %s\n"
                      : "can't convert remote group, got SID: %s\n",
                 -1, credutl_sid_to_str(&mapped, text));
    }
    return status;
  }
  id->sid = mapped;
  return 0;
}

void report(const char *host, const tbs_sid_acl_id_t &id, int status, bool to_remote, int mode) {
  if (!mappable(id)) return;
  const bool user = id.kind == TBS_ACL_ID_KIND_USER;
  // The message names the side the identity came from: a user that fails on its way to the server
  // is a local user.
  const int index = to_remote ? (user ? kMsgLocalUser : kMsgLocalGroup)
                              : (user ? kMsgRemoteUser : kMsgRemoteGroup);
  const imsg_kind_t kind = mode == CREDMAP_ACL_STRICT ? IMSG_KIND_ERROR : IMSG_KIND_WARNING;
  char sid[CREDUTL_SID_STR_SIZE];
  imsg_print(kind, credmap_acl_table(), index, credutl_sid_to_str(&id.sid, sid), host,
             tbs_strerror(status));
  imsg_print(kind == IMSG_KIND_ERROR ? IMSG_KIND_ERROR_PLAIN : IMSG_KIND_WARNING_PLAIN,
             credmap_acl_table(), kCredmapAclMsgSeeLogs, host);
}

// Maps one identity for a new ACL or role map: 0 to add it mapped, 1 to drop it, 2 to add it
// unchanged, or a failure status (mode 0).
int step(const char *host, int mode, bool to_remote, uint8_t expected, tbs_sid_acl_id_t *id,
         bool *partial) {
  // Saved because map_id overwrites the SID on success, yet the type check below can still refuse
  // it.
  const tbs_sid_acl_id_t original = *id;
  int status = map_id(host, id, to_remote);
  if (status == 0 && to_remote && mappable(*id) && id->sid.type != expected)
    status = CREDMAP_STATUS_INVALID_ARG;
  if (status == 0) return 0;
  // Kept identities are expected in mixed ACLs, so they are only reported while tracing.
  if (mode != CREDMAP_ACL_KEEP || traced(1)) report(host, original, status, to_remote, mode);
  *id = original;
  if (mode == CREDMAP_ACL_STRICT) return status;
  *partial = true;
  // A negative result makes the callers skip the identity; 0 makes them add it, here with the
  // original SID just restored.
  return mode == CREDMAP_ACL_DROP ? -1 : 0;
}

uint8_t expected_type(const char *host) {
  // same_domain can neither find nor keep an answer until the tables exist.
  credmap::create_tables();
  const credmap::Decision d = credmap::same_domain(host);
  return d.same || d.windows ? CREDUTL_SID_TYPE_NT : CREDUTL_SID_TYPE_UNIX;
}

// On failure *out stays null and the half-built result is freed. A null ACL gives 0 and a null
// *out, but only once the mode has passed its check.
int map_acl(const char *host, int mode, tbs_sid_acl_h_t acl, tbs_sid_acl_h_t *out,
            bool to_remote) {
  *out = nullptr;
  if (mode < CREDMAP_ACL_STRICT || mode > CREDMAP_ACL_KEEP) return CREDMAP_STATUS_INVALID_ARG;
  if (!acl) return 0;
  const uint8_t expected = expected_type(host);
  tbs_sid_acl_h_t result = nullptr;
  if (int status = tbs_sid_acl_create(&result)) return status;
  bool partial = false;
  int cursor = 0;
  while (tbs_acl_cooked_ent_t *e = tbs_sid_acl_next_entry(acl, &cursor)) {
    tbs_sid_acl_id_t id = e->id;  // the set call copies the texts it keeps
    int s = step(host, mode, to_remote, expected, &id, &partial);
    if (s > 0) {
      tbs_sid_acl_free(&result);
      return s;
    }
    if (s < 0) continue;
    if (int status = tbs_sid_acl_set_entry(result, &id, e->perms)) {
      tbs_sid_acl_free(&result);
      return status;
    }
  }
  *out = result;
  // Partial still hands over a result that the caller must free. If one of three entries cannot be
  // mapped, drop mode adds two and keep mode three, both with this status.
  return partial ? CREDMAP_STATUS_PARTIAL : 0;
}

int map_rolemap(const char *host, int mode, tbs_rolemap_acl_h_t map, tbs_rolemap_acl_h_t *out,
                bool to_remote) {
  *out = nullptr;
  if (mode < CREDMAP_ACL_STRICT || mode > CREDMAP_ACL_KEEP) return CREDMAP_STATUS_INVALID_ARG;
  if (!map) return 0;
  const uint8_t expected = expected_type(host);
  tbs_rolemap_acl_h_t result = nullptr;
  if (int status = tbs_rolemap_acl_create(&result)) return status;
  bool partial = false;
  int cursor = 0;
  while (tbs_rolemap_acl_role_binding_t *b = tbs_rolemap_acl_next_role_binding(map, &cursor)) {
    for (uint32_t i = 0; i < b->count; ++i) {
      tbs_sid_acl_id_t id = b->ids[i];
      int s = step(host, mode, to_remote, expected, &id, &partial);
      if (s > 0) {
        tbs_rolemap_acl_free(&result);
        return s;
      }
      if (s < 0) continue;
      // A role is added only together with an identity, so one whose identities were all dropped,
      // or that had none, is absent from the new map.
      if (int status = tbs_rolemap_acl_add_role_binding(result, &b->role, &id)) {
        tbs_rolemap_acl_free(&result);
        return status;
      }
    }
  }
  *out = result;
  return partial ? CREDMAP_STATUS_PARTIAL : 0;
}

}  // namespace

extern "C" {

int credmap_sid_acl_local_to_remote(const char *host, tbs_sid_acl_h_t acl,
                                    tbs_sid_acl_h_t *new_acl) {
  return map_acl(host, CREDMAP_ACL_STRICT, acl, new_acl, true);
}

int credmap_sid_acl_remote_to_local(const char *host, int mode, tbs_sid_acl_h_t acl,
                                    tbs_sid_acl_h_t *new_acl) {
  return map_acl(host, mode, acl, new_acl, false);
}

int credmap_rolemap_local_to_remote(const char *host, tbs_rolemap_acl_h_t map,
                                    tbs_rolemap_acl_h_t *new_map) {
  return map_rolemap(host, CREDMAP_ACL_STRICT, map, new_map, true);
}

int credmap_rolemap_remote_to_local(const char *host, int mode, tbs_rolemap_acl_h_t map,
                                    tbs_rolemap_acl_h_t *new_map) {
  return map_rolemap(host, mode, map, new_map, false);
}

int credmap_sid_acl_id_local_to_remote(const char *host, tbs_sid_acl_id_t *id) {
  // Bypasses step, so no user message is printed and the type of the mapped SID is not checked.
  return map_id(host, id, true);
}

}  // extern "C"
