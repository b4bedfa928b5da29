// VOB modes and per-handle facts: the VOB object's facts on demand, the modes, ACL recovery,
// owner and privilege, the vob-server handle, locality, the file copy service, open cursors and
// the current domain.
#include "vob/session/map_modes.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vob/object/ob.h"
#include "brokd/brokd_handle.h"
#include "brokd/brokd_hostinfo.h"
#include "brokd/brokd_list.h"
#include "ks/fileutl_name.h"
#include "ks/pfm.h"
#include "ks/stg.h"
#include "map_priv.h"
#include "nt/ntsec.h"
#include "nt/ntutil.h"
#include "tbs/tbs_product.h"
#include "tbs/vob_xdr_event.h"
#include "vob/object/ob.h"
#include "vob/object/obj.h"
#include "vob/session/map_cache_vob.h"


namespace {

constexpr char kMapModesModule[] = "map_modes";
// The comparison in map_is_replicated is strict, so facts exactly 300 seconds old still pass and
// those of 301 seconds are marked stale.
constexpr int64_t kStaleSeconds = 300;
constexpr int64_t kAclRecheckSeconds = 60;
constexpr int64_t kRecontactSeconds = 119;
constexpr int64_t kQlfsMemoSeconds = 55;
// Each round of the wait in map_vobsvr_exit ends with a one second sleep, so this bounds the
// sleeping there to about ten seconds after the first pause.
constexpr int kExitRounds = 10;
constexpr size_t kListBuffer = 7168;
constexpr vob_wkobj_t kVobObject = 1;
constexpr uint32_t kMapModesFlagPcLineCount = 0x1000;
constexpr uint32_t kMapModesFlagProcessVob = 0x20000;
constexpr uint32_t kMapModesFlagLightweight = 0x100000;
constexpr int kFeatureLevelAcls = 8;

enum {
  MSG_NOT_OWNER = 33,
  MSG_ORIGINATOR = 84,
  MSG_NO_QLFS = 86,
  MSG_NO_PLATFORM = 87,
  MSG_NOT_LOCAL = 89,
};
enum { COMMON_MSG_INVALID_ARGS = 38 };

bool valid(vobh_t vobh, int line) { return vob::check_handle(vobh, kMapModesModule, line); }
// A macro, so that __LINE__ is the line of the calling method and not that of the helper.
#define VALID(vobh) valid((vobh), __LINE__)

const imsg_msg_table_t *map_modes_common() { return _tbs_cmsg_tbs_msg_table_adr(); }

// One flag for the whole process, not per handle; map_set_server sets it and takes no argument to
// clear it again.
int g_server = 0;

// Reads the VOB object's flags under `mask`; the read may open the session and refresh facts.
tbs_status_t read_vob_flag(vobh_t vobh, uint32_t mask, int *set) {
  // Callers here pass a null `set`: they want the side effect of the read and then take the answer
  // from the fields of the handle.
  tbs_dbid_t dbid = 0;
  if (tbs_status_t st = map_get_wk_obj(vobh, kVobObject, &dbid); st != 0) return st;
  int got = 0;
  const tbs_status_t st = obj_get_flag(vobh, dbid, mask, &got);
  if (st == 0 && set != nullptr) *set = got;
  return st;
}

// Compares all the bytes of the SID with the marker that map_clear_vob_owner copies in, so the
// marker must be copied whole and not built field by field.
bool map_modes_is_nobody(const credutl_sid_t &sid) {
  return std::memcmp(&sid, &CREDUTL_SID_NOBODY, sizeof sid) == 0;
}

void operation_failed(const char *op, tbs_status_t st) {
  imsg_print_shared(IMSG_KIND_ERROR, vob::kMapSubsystem, map_modes_common(),
                    vob::COMMON_MSG_OPERATION_FAILED, op, tbs_strerror(st));
}

// The last answer of caller_is_owner in this thread.  Everything it was computed from lies in
// the process's token caches (whose generation moves whenever they are dropped, impersonation
// and its end included) and the group limit of the environment; outside the NT family the
// credentials come from the shared logon table on every read, and nothing is remembered.  A
// write transaction asks once per row it writes.
struct OwnerAnswer {
  bool valid = false;
  uint64_t generation = 0;
  std::string group_limit;
  credutl_sid_t owner{};
  bool priv = false;
};
// Holds one owner per thread, so no lock is needed, and a question about another owner replaces
// the answer instead of adding to it.
thread_local OwnerAnswer t_owner_answer;

// Whether the caller may act as `owner`: a privileged process, or credentials holding its
// user.  1001 when the caller's credentials cannot be had.
tbs_status_t caller_is_owner(const credutl_sid_credentials_t &owner, bool *priv) {
  // Read before the credentials, so that caches dropped meanwhile leave the answer stale.
  const uint64_t generation = nt_token_caches_generation();
  const char *limit_text = std::getenv("QUILLON_GRP_LIMIT");
  const std::string limit = limit_text != nullptr ? limit_text : "";
  const bool nt = (nt_osinfo() & NT_OS_ANY_NT) != 0;
  OwnerAnswer &a = t_owner_answer;
  // All parts of the key must match; a change in any of them falls through to a full computation,
  // which then overwrites the remembered answer.
  if (nt && a.valid && a.generation == generation && a.group_limit == limit &&
      credutl_sid_eq(&a.owner, &owner.usid)) {
    *priv = a.priv;
    return 0;
  }
  credutl_whole_credentials_t whole{};
  // Returns before anything is stored, so a failure neither sets `*priv` nor disturbs the earlier
  // remembered answer.
  if (credutl_get_whole_credentials(&whole) != 0) return TBS_ST_ERROR;
  *priv = credutl_is_privileged() != 0 || credutl_has_user(&owner.usid, &whole) != 0;
  credutl_free_whole_credentials(&whole);
  // Outside the NT family this stores false, which makes the next call compute again whatever the
  // other fields hold.
  a.valid = nt;
  a.generation = generation;
  a.group_limit = limit;
  a.owner = owner.usid;
  a.priv = *priv;
  return 0;
}

// mode 0 plain, 1 and local, 2 anywhere.
tbs_status_t map_modes_privileged(vobh_t vobh, int mode, int quiet) {
  const credutl_sid_credentials_t *owner = nullptr;
  if (tbs_status_t st = map_get_vob_owner(vobh, &owner); st != 0) return st;
  bool priv = false;
  if (tbs_status_t st = caller_is_owner(*owner, &priv); st != 0) return st;
  // Ownership is settled before locality in all modes, so a caller who is not the owner gets
  // MSG_NOT_OWNER even when the VOB is also remote.
  if (!priv) {
    if (!quiet) imsg_print(IMSG_KIND_ERROR, vob::map_table(), MSG_NOT_OWNER);
    return TBS_ST_EPERM;
  }
  // For an owner on another host, mode 2 succeeds here, mode 0 succeeds only if
  // ob_remote_privileged_allowed agrees, and mode 1 goes on to the locality test and ends in
  // TBS_ST_EPERM.
  if (mode == 2) return 0;
  if (mode == 0 && ob_remote_privileged_allowed(vobh)) return 0;
  if (map_is_local_vob(vobh)) return 0;
  if (!quiet) imsg_print(IMSG_KIND_ERROR, vob::map_table(), MSG_NOT_LOCAL);
  return TBS_ST_EPERM;
}

// Frees the held handle and clears both the pointer and the contact time within one Inhibit scope,
// so that the session does not keep a pointer to a freed handle. With no handle held it only
// clears the fields.
void drop_vobsvr(vobh_t vobh) {
  vob::Inhibit in;
  if (vobh->vobsvr != nullptr) vobsvr_free_handle(vobh->vobsvr);
  vobh->vobsvr = nullptr;
  vobh->vobsvr_contact_time = 0;
}

// A held handle with an error is dropped; one silent for more than 119 seconds is contacted
// again (and dropped when that fails).
void check_held(vobh_t vobh) {
  if (vobh->vobsvr == nullptr) return;
  if (vobsvr_geterror(vobh->vobsvr) != 0) {
    drop_vobsvr(vobh);
    return;
  }
  // With the last contact at 1000, the handle is used as it is up to 1119 and contacted again from
  // 1120 on. The contact time moves only when the call succeeds.
  const int64_t now = vob::now();
  if (now - vobh->vobsvr_contact_time <= kRecontactSeconds) return;
  if (vobsvr_contact_call(vobh->vobsvr) != 0)
    drop_vobsvr(vobh);
  else
    vobh->vobsvr_contact_time = now;
}

// Overwrites vobh->vobsvr without freeing it, so callers must first make sure that no handle is
// held. The session changes only after the open has succeeded. With `lock` set, `tcp` is not
// looked at; map_get_vobsvrh_proto lets a lock through only with TCP.
tbs_status_t open_vobsvr(vobh_t vobh, bool tcp, bool lock) {
  const char *host = nullptr, *path = nullptr;
  if (tbs_status_t st = map_get_fsname(vobh, &host, &path); st != 0) return st;
  vobsvr_handle_t *h = nullptr;
  const tbs_status_t st = lock ? vobsvr_get_handle_locked(host, path, &vobh->replica_uuid, &h)
                               : vobsvr_get_handle(host, path, &vobh->replica_uuid, tcp, &h);
  if (st != 0) return st;
  vob::Inhibit in;
  vobh->vobsvr = h;
  vobh->vobsvr_contact_time = vob::now();
  return 0;
}

// Whether a broker listing still shows the VOB's vob server (UDP entry of its storage and
// replica).  *error is set when the listing failed.
bool server_listed(brokd_handle_t *broker, vobh_t vobh, const char *path, bool *error) {
  std::vector<unsigned char> buffer(kListBuffer);
  uint32_t position = 0;
  // Each turn fetches one buffer of records, starting at the position the previous turn returned.
  for (;;) {
    uint32_t next = 0;
    size_t used = 0;
    int complete = 0;
    if (brokd_list_servers(broker, position, buffer.size(), buffer.data(), &next, &used,
                           &complete) != 0) {
      *error = true;
      return false;
    }
    // The fixed part must lie within the used bytes before path_len may be read; the full size,
    // path included, is then checked before the path is touched. A record cut off at the end of
    // the buffer ends this page.
    for (size_t at = 0; at + BROKD_SERVER_REC_FIXED <= used;) {
      const auto *rec = reinterpret_cast<const brokd_server_rec_t *>(buffer.data() + at);
      const size_t size = BROKD_SERVER_REC_SIZE(rec->path_len);
      if (at + size > used) break;
      // The path is taken by its stored length, since nothing here shows it to be terminated; the
      // copy gives strcasecmp the terminator it needs.
      const std::string rec_path(rec->path, rec->path_len);
      if (rec->program == VOBSVR_PROGRAM && rec->version == VOBSVR_VERSION && rec->protocol == 1 &&
          strcasecmp(rec_path.c_str(), path) == 0 &&
          std::memcmp(&rec->uuid, &vobh->replica_uuid, sizeof rec->uuid) == 0)
        return true;
      at += size;
    }
    // A position that does not advance counts as the end, or the loop would ask for the same page
    // forever.
    if (complete || next == position) return false;
    position = next;
  }
}

// With `when` at 1000, 1054 is still fresh and 1055 is not. A time in the future, as after the
// clock is set back, counts as fresh too.
bool fresh(int64_t when, int64_t now) { return when > now || now - when < kQlfsMemoSeconds; }

}  // namespace

extern "C" {

// --- VOB facts ---

tbs_status_t map_set_replication(vobh_t vobh, int flag) {
  if (!VALID(vobh)) return TBS_ST_ERROR;
  vobh->replicated = flag;
  return 0;
}

tbs_status_t map_is_replicated(vobh_t vobh, int *flag) {
  if (!VALID(vobh)) return TBS_ST_ERROR;
  // With the database handle open, the field answers at once; old facts are marked stale, but this
  // call still returns the value now held. Without it, the flag read fills the facts first, and
  // its mask of 0 shows that no single flag is wanted.
  if (vobh->dbh != nullptr) {
    if (vob::now() - vobh->vob_info_time > kStaleSeconds) vobh->vob_info_stale = 1;
  } else if (tbs_status_t st = read_vob_flag(vobh, 0, nullptr); st != 0) {
    return st;
  }
  *flag = vobh->replicated;
  return 0;
}

tbs_status_t map_is_replicated_ext(vobh_t vobh, int *flag) {
  if (!VALID(vobh)) return TBS_ST_ERROR;
  // Marked whatever their age and before the read, so that the read finds them stale; this is the
  // difference from map_is_replicated, which can answer without a read.
  vobh->vob_info_stale = 1;
  if (tbs_status_t st = read_vob_flag(vobh, 0, nullptr); st != 0) return st;
  *flag = vobh->replicated;
  return 0;
}

tbs_status_t map_raise_feature_level(vobh_t vobh, int32_t level) {
  if (!VALID(vobh)) return TBS_ST_ERROR;
  vobh->feature_level = level;
  return 0;
}

// A bad handle or a failed read gives 0, which the caller cannot tell from a plain no.
int map_is_pc_line_count(vobh_t vobh) {
  if (!VALID(vobh)) return 0;
  if (vobh->dbh == nullptr && read_vob_flag(vobh, kMapModesFlagPcLineCount, nullptr) != 0) return 0;
  return vobh->pc_line_count;
}

tbs_status_t map_set_vob_type(vobh_t vobh, int kind) {
  if (!VALID(vobh)) return TBS_ST_ERROR;
  // Two fields carry the three kinds, and map_get_vob_type reads them back the same way, so both
  // must be set together. An unlisted kind leaves them as they were and still returns 0.
  switch (kind) {
    case MAP_VOB_TYPE_ORDINARY:
      vobh->process_vob = 0;
      vobh->lightweight_project_model = 0;
      break;
    case MAP_VOB_TYPE_PVOB:
      vobh->process_vob = 1;
      vobh->lightweight_project_model = 0;
      break;
    case MAP_VOB_TYPE_PVOB_LIGHTWEIGHT:
      vobh->process_vob = 1;
      vobh->lightweight_project_model = 1;
      break;
    default:
      break;
  }
  return 0;
}

tbs_status_t map_get_vob_type(vobh_t vobh, int *kind) {
  if (!VALID(vobh)) return TBS_ST_ERROR;
  // The fields are used directly once the session has a database handle; until then the reads are
  // made first, and either one failing leaves `*kind` unset.
  if (vobh->dbh == nullptr) {
    if (tbs_status_t st = read_vob_flag(vobh, kMapModesFlagProcessVob, nullptr); st != 0) return st;
    if (tbs_status_t st = read_vob_flag(vobh, kMapModesFlagLightweight, nullptr); st != 0)
      return st;
  }
  *kind = !vobh->process_vob ? MAP_VOB_TYPE_ORDINARY
          : vobh->lightweight_project_model ? MAP_VOB_TYPE_PVOB_LIGHTWEIGHT
                                            : MAP_VOB_TYPE_PVOB;
  return 0;
}

tbs_status_t map_is_pvob(vobh_t vobh, int *flag) {
  int kind = 0;
  // On failure the flag is set to 0 as well, so it is defined on return, but only the status tells
  // a failure from an ordinary VOB.
  const tbs_status_t st = map_get_vob_type(vobh, &kind);
  *flag = st == 0 && kind != MAP_VOB_TYPE_ORDINARY;
  return st;
}

// --- Modes ---

tbs_status_t map_set_mkvob(vobh_t vobh, int flag) {
  if (!VALID(vobh)) return TBS_ST_ERROR;
  vobh->vob_creation_mode = flag;
  return 0;
}

int map_is_making_vob(vobh_t vobh) { return VALID(vobh) ? vobh->vob_creation_mode : 0; }

// Must come before map_set_repair, which checks its originator against the exporter stored here. A
// null exporter stores TBS_OID_NULL, after which map_get_exporter_oid reports an internal error.
tbs_status_t map_set_replay(vobh_t vobh, int flag, const tbs_oid_t *exporter) {
  if (!VALID(vobh)) return TBS_ST_ERROR;
  vobh->replay_mode = flag;
  vobh->exporter_oid = exporter != nullptr ? *exporter : TBS_OID_NULL;
  return 0;
}

int map_is_replaying(vobh_t vobh) { return VALID(vobh) && vobh->replay_mode ? 1 : 0; }

tbs_status_t map_get_exporter_oid(vobh_t vobh, tbs_oid_t *oid) {
  if (!VALID(vobh)) return TBS_ST_ERROR;
  if (vob::is_null(vobh->exporter_oid)) {
    vob::unexpected(kMapModesModule, __LINE__);
    return TBS_ST_ERROR;
  }
  *oid = vobh->exporter_oid;
  return 0;
}

// The originator must equal the stored exporter whatever `flag` is, so switching repair off needs
// the matching OID just as switching it on does.
tbs_status_t map_set_repair(vobh_t vobh, int flag, const tbs_oid_t *originator) {
  if (!VALID(vobh)) return TBS_ST_ERROR;
  if (originator == nullptr || tbs_oid_eq(originator, &vobh->exporter_oid) == 0) {
    imsg_print(IMSG_KIND_ERROR, vob::map_table(), MSG_ORIGINATOR);
    return TBS_ST_ERROR;
  }
  vobh->repair_mode = flag;
  return 0;
}

int map_is_repairing(vobh_t vobh) { return VALID(vobh) && vobh->repair_mode ? 1 : 0; }

tbs_status_t map_set_fix_cntr_ign_locks(vobh_t vobh, int flag) {
  if (!VALID(vobh)) return TBS_ST_ERROR;
  vobh->fix_containers_ignoring_locks = flag;
  return 0;
}

int map_is_fix_cntr_ign_locks(vobh_t vobh) {
  return VALID(vobh) ? vobh->fix_containers_ignoring_locks : 0;
}

tbs_status_t map_set_server(void) {
  g_server = 1;
  return 0;
}

int map_is_server(void) { return g_server; }

// --- Domain and cursors ---

tbs_status_t map_get_curr_domain_dbid(vobh_t vobh, const char *name, tbs_dbid_t *dbid) {
  if (!VALID(vobh)) return TBS_ST_ERROR;
  // The session remembers a single domain, and names are compared with case. A null on either side
  // is a miss, even when both are null, and a miss leaves `*dbid` alone.
  if (vobh->domain_name == nullptr || name == nullptr || std::strcmp(vobh->domain_name, name) != 0)
    return TBS_ST_NOT_FOUND;
  *dbid = vobh->domain_dbid;
  return 0;
}

tbs_status_t map_set_curr_domain_dbid(vobh_t vobh, const char *name, tbs_dbid_t dbid) {
  if (!VALID(vobh)) return TBS_ST_ERROR;
  // The copy is made before the old name is freed: running out of memory then leaves the old name
  // and dbid intact, and a caller may pass the stored name itself. A null name forgets the domain,
  // so later lookups miss.
  char *copy = nullptr;
  if (name != nullptr) {
    copy = static_cast<char *>(stg_malloc(std::strlen(name) + 1));
    if (copy == nullptr) return TBS_ST_ENOMEM;
    std::strcpy(copy, name);
  }
  vob::Inhibit in;
  stg_free(vobh->domain_name);
  vobh->domain_name = copy;
  vobh->domain_dbid = dbid;
  return 0;
}

tbs_status_t map_new_open_cursor(vobh_t vobh) {
  if (!VALID(vobh)) return TBS_ST_ERROR;
  ++vobh->open_cursors;
  return 0;
}

void map_removed_open_cursor(vobh_t vobh) {
  if (!VALID(vobh)) return;
  // Stops at zero, so a removal without a matching open cannot drive the count negative.
  if (vobh->open_cursors > 0) --vobh->open_cursors;
}

// --- ACL recovery ---

tbs_status_t map_reset_acl_recovery_mode_check_time(vobh_t vobh) {
  vob::trace_called(vob::kMapSubsystem, "map_reset_acl_recovery_mode_check_time");
  if (!VALID(vobh)) return TBS_ST_ERROR;
  // Does not change the mode itself; a time of 0 looks long expired, so the next
  // map_get_acl_recovery_mode reads the environment again.
  vobh->acl_recovery_time = 0;
  return 0;
}

int map_get_acl_recovery_mode(vobh_t vobh) {
  vob::trace_called(vob::kMapSubsystem, "map_get_acl_recovery_mode");
  if (!VALID(vobh)) return 0;
  vob::Inhibit in;
  const int64_t now = vob::now();
  // An environment read at 1000 serves up to 1060; a call at 1061 reads it again. QUIET switches
  // the mode on just as TRUE does and sets the quiet flag besides.
  if (now - vobh->acl_recovery_time > kAclRecheckSeconds) {
    const char *v = std::getenv("QLASE_ACL_RECOVERY_MODE");
    const bool on = v != nullptr && (strcasecmp(v, "TRUE") == 0 || strcasecmp(v, "QUIET") == 0);
    vobh->acl_recovery_mode = on || vobh->acls_off;
    vobh->acl_recovery_quiet = v != nullptr && strcasecmp(v, "QUIET") == 0;
    vobh->acl_recovery_time = now;
  }
  // Makes map_acls_off take effect at the next call here instead of waiting for the next look at
  // the environment.
  if (vobh->acls_off) vobh->acl_recovery_mode = 1;
  return vobh->acl_recovery_mode;
}

int map_is_quiet_acl_recovery(vobh_t vobh) {
  vob::trace_called(vob::kMapSubsystem, "map_is_quiet_acl_recovery");
  if (!VALID(vobh)) return 0;
  // Works from the stored fields alone and does not look at the environment, so it is as current
  // as the last map_get_acl_recovery_mode on this handle.
  return vobh->acl_recovery_mode && vobh->acl_recovery_quiet;
}

tbs_status_t map_acls_off(vobh_t vobh) {
  vob::trace_called(vob::kMapSubsystem, "map_acls_off");
  if (!VALID(vobh)) return TBS_ST_ERROR;
  vobh->acls_off = 1;
  return 0;
}

tbs_status_t map_acls_on(vobh_t vobh) {
  vob::trace_called(vob::kMapSubsystem, "map_acls_on");
  if (!VALID(vobh)) return TBS_ST_ERROR;
  // The recovery mode field is left alone: a mode that came from acls_off stays on until the
  // environment is next read, which map_reset_acl_recovery_mode_check_time can bring forward.
  vobh->acls_off = 0;
  return 0;
}

// --- Owner and privilege ---

tbs_status_t map_get_vob_owner(vobh_t vobh, const credutl_sid_credentials_t **owner) {
  if (!VALID(vobh)) return TBS_ST_ERROR;
  // The NOBODY SID marks an owner not yet fetched. The reply goes to a local first, so a failed
  // call leaves the marker and the next call asks the server again.
  if (map_modes_is_nobody(vobh->owner_sids.usid)) {
    vobsvr_handle_t *h = nullptr;
    tbs_status_t st = map_get_vobsvrh(vobh, &h);
    if (st == 0) {
      credutl_sid_credentials_t got{};
      st = vobsvr_get_vob_owner(h, &got);
      if (st == 0) vobh->owner_sids = got;
    }
    if (st != 0) {
      operation_failed("vobsvr_get_vob_owner", st);
      return st;
    }
  }
  *owner = &vobh->owner_sids;
  return 0;
}

tbs_status_t map_get_vob_owner_compat(vobh_t vobh, const credutl_credentials_t **owner) {
  if (!VALID(vobh)) return TBS_ST_ERROR;
  // The numeric form is derived from the SIDs on first use, with a uid of -1 as its own marker; it
  // is stored only after the conversion has succeeded.
  if (vobh->owner_ids.uid == credutl_uid_t(-1)) {
    const credutl_sid_credentials_t *sids = nullptr;
    if (tbs_status_t st = map_get_vob_owner(vobh, &sids); st != 0) return st;
    credutl_credentials_t ids{};
    if (int st = credutl_sid_credentials_to_credentials(sids, &ids); st != 0) return st;
    vobh->owner_ids = ids;
  }
  *owner = &vobh->owner_ids;
  return 0;
}

// Puts both forms back to their markers. They must go together, or map_get_vob_owner_compat would
// go on giving ids derived from the earlier owner.
tbs_status_t map_clear_vob_owner(vobh_t vobh) {
  if (!VALID(vobh)) return TBS_ST_ERROR;
  vobh->owner_sids = credutl_sid_credentials_t{};
  vobh->owner_sids.usid = CREDUTL_SID_NOBODY;
  vobh->owner_sids.gsid = CREDUTL_SID_NOBODY;
  vobh->owner_ids = credutl_credentials_t{};
  vobh->owner_ids.uid = credutl_uid_t(-1);
  vobh->owner_ids.gid = credutl_gid_t(-1);
  return 0;
}

tbs_status_t map_is_privileged(vobh_t vobh, int quiet) {
  if (!VALID(vobh)) return TBS_ST_ERROR;
  return map_modes_privileged(vobh, 0, quiet);
}

tbs_status_t map_is_privileged_and_local(vobh_t vobh, int quiet) {
  if (!VALID(vobh)) return TBS_ST_ERROR;
  return map_modes_privileged(vobh, 1, quiet);
}

tbs_status_t map_is_privileged_anywhere(vobh_t vobh, int quiet) {
  if (!VALID(vobh)) return TBS_ST_ERROR;
  return map_modes_privileged(vobh, 2, quiet);
}

int map_is_privileged_local_in_recovery(vobh_t vobh) {
  if (!VALID(vobh)) return 0;
  // All four must hold: feature level 8 or higher, recovery mode on, the caller privileged or the
  // owner, and the VOB local. Level 7 gives 0 before the owner is ever fetched, and an error on
  // the way also counts as 0.
  int32_t level = 0;
  if (map_get_feature_level(vobh, &level) != 0 || level < kFeatureLevelAcls) return 0;
  if (!map_get_acl_recovery_mode(vobh)) return 0;
  const credutl_sid_credentials_t *owner = nullptr;
  if (map_get_vob_owner(vobh, &owner) != 0) return 0;
  bool priv = false;
  if (caller_is_owner(*owner, &priv) != 0 || !priv) return 0;
  return map_is_local_vob(vobh) ? 1 : 0;
}

int map_has_priv_creds_on_server(vobh_t vobh) {
  if (!VALID(vobh)) return 0;
  // Looks at the privilege of the process alone; unlike map_is_privileged, it does not accept the
  // mere owner of the VOB.
  if (!credutl_is_privileged()) return 0;
  if (ob_remote_privileged_allowed(vobh)) return 1;
  return map_is_local_vob(vobh) ? 1 : 0;
}

tbs_status_t map_is_privileged_closed(const char *host, const char *host_local_pname,
                                      const tbs_uuid_t *replica_uuid, int *flag) {
  // Works without a session, so the handle belongs to this call and is freed on each path after
  // the open.
  vobsvr_handle_t *h = nullptr;
  if (tbs_status_t st = vobsvr_get_handle(host, host_local_pname, replica_uuid, 0, &h); st != 0)
    return st;
  credutl_sid_credentials_t owner{};
  // An owner that cannot be fetched is logged and answered as not privileged with status 0,
  // whereas failing to get the handle returns its status and leaves `*flag` unset.
  if (tbs_status_t st = vobsvr_get_vob_owner(h, &owner); st != 0) {
    operation_failed("vobsvr_get_vob_owner", st);
    vobsvr_free_handle(h);
    *flag = 0;
    return 0;
  }
  bool priv = false;
  const tbs_status_t st = caller_is_owner(owner, &priv);
  vobsvr_free_handle(h);
  if (st != 0) return st;
  *flag = priv ? 1 : 0;
  return 0;
}

// --- The vob server ---

tbs_status_t map_get_vobsvrh(vobh_t vobh, vobsvr_handle_t **handle) {
  if (!VALID(vobh)) return TBS_ST_ERROR;
  // May drop the held handle, so the test for null must follow it. The handle returned stays the
  // session's: the caller does not free it, and a later call may replace it.
  check_held(vobh);
  if (vobh->vobsvr == nullptr)
    if (tbs_status_t st = open_vobsvr(vobh, false, false); st != 0) return st;
  *handle = vobh->vobsvr;
  return 0;
}

tbs_status_t map_get_vobsvrh_proto(vobh_t vobh, int transport, int lock, vobsvr_handle_t **handle) {
  if (!VALID(vobh)) return TBS_ST_ERROR;
  // A transport of 0 accepts whichever protocol is held, but it does not go with a lock, which
  // demands TCP by name.
  if (lock && transport != MAP_VOBSVR_TCP) {
    tbs_log_int_error(vob::kMapSubsystem, map_modes_common(), COMMON_MSG_INVALID_ARGS,
                      kMapModesModule, __LINE__, nullptr, "map_get_vobsvrh_proto");
    return TBS_ST_ERROR;
  }
  // Matched by the pfm_enable at the end, so no return may be added between the two; failures
  // travel in `st` instead.
  if (lock) pfm_inhibit();
  // Done before check_held, so that a handle about to be replaced is not contacted first.
  if (vobh->vobsvr != nullptr && transport != 0 &&
      vobsvr_get_protocol(vobh->vobsvr) != transport)
    drop_vobsvr(vobh);
  check_held(vobh);
  // A held handle that will not lock is given up, and the open below then asks for a new one that
  // is already locked.
  if (vobh->vobsvr != nullptr && lock && vobsvr_lock_server(vobh->vobsvr) != 0) drop_vobsvr(vobh);
  tbs_status_t st = 0;
  if (vobh->vobsvr == nullptr) st = open_vobsvr(vobh, transport == MAP_VOBSVR_TCP, lock != 0);
  if (st == 0) *handle = vobh->vobsvr;
  if (lock) pfm_enable();
  return st;
}

tbs_status_t map_vobsvr_free_handle(vobh_t vobh) {
  if (!VALID(vobh)) return TBS_ST_ERROR;
  drop_vobsvr(vobh);
  return 0;
}

tbs_status_t map_vobsvr_exit(vobh_t vobh) {
  if (!VALID(vobh)) return TBS_ST_ERROR;
  // The request needs a handle, so one is opened if none is held; a held one is used without the
  // check for errors or silence.
  if (vobh->vobsvr == nullptr) {
    if (tbs_status_t st = open_vobsvr(vobh, false, false); st != 0) {
      operation_failed("vobsvr_get_handle", st);
      return st;
    }
  }
  vobsvr_exit(vobh->vobsvr);
  // The handle leads to a server that was just told to exit, so it is dropped and a later request
  // opens a new one.
  drop_vobsvr(vobh);
  unix_nt_sleep(1);
  const char *host = nullptr, *path = nullptr;
  // From here on the wait is best effort: trouble with the path or the broker still returns 0, as
  // does a server listed through all ten rounds. Success therefore does not prove that the server
  // is gone.
  if (map_get_fsname(vobh, &host, &path) != 0) return 0;
  brokd_handle_t *broker = nullptr;
  if (brokd_get_handle(host, &broker) != 0) return 0;
  for (int round = 0; round < kExitRounds; ++round) {
    bool error = false;
    if (!server_listed(broker, vobh, path, &error) || error) break;
    unix_nt_sleep(1);
  }
  brokd_free_handle(broker);
  return 0;
}

// --- Locality and the file copy service ---

int map_is_local_vob(vobh_t vobh) {
  if (!VALID(vobh)) return 0;
  if (vobh->local_known) return vobh->local_answer;
  const char *host = nullptr, *path = nullptr;
  // Only an answer actually worked out is remembered; without a host the result is 0, but
  // local_known stays unset and the next call tries again.
  if (map_get_fsname(vobh, &host, &path) != 0 || host == nullptr) return 0;
  const int answer = fileutl_is_localhost(host) ? 1 : 0;
  vob::Inhibit in;
  vobh->local_known = 1;
  vobh->local_answer = answer;
  return answer;
}

tbs_status_t map_qlfs_open_handle(vobh_t vobh, int quiet, int unsharable, qlfs_handle_t **handle) {
  if (!VALID(vobh)) return TBS_ST_ERROR;
  *handle = nullptr;
  const char *host = nullptr, *path = nullptr;
  if (tbs_status_t st = map_get_fsname(vobh, &host, &path); st != 0) return st;
  tbs_uuid_t uuid{};
  if (tbs_status_t st = map_get_replica_uuid(vobh, &uuid); st != 0) return st;
  // The server kind was learned from an earlier open, so the unshared form is used only once that
  // kind has its low bit set. This path neither uses nor changes the remembered address.
  if (unsharable && (vobh->fcs_server_kind & 1))
    return qlfs_get_handle_flags(host, &uuid, path, QLFS_FLAG_UNSHARED, quiet, handle);
  const int64_t now = vob::now();
  // An address family of 0 means that no address is remembered. A successful open renews the time,
  // so an address in steady use stays remembered beyond 55 seconds.
  if (vobh->fcs_addr.ss_family != 0 && fresh(vobh->fcs_time, now)) {
    if (qlfs_get_handle_addr(reinterpret_cast<const struct sockaddr *>(&vobh->fcs_addr), host,
                             &uuid, quiet, handle) == 0) {
      int kind = 0;
      vob::Inhibit in;
      vobh->fcs_time = now;
      if (qlfs_get_attribute(*handle, &kind) == 0) vobh->fcs_server_kind = kind;
      return 0;
    }
  }
  {
    // Forgotten before the full lookup, so that a failure there does not leave the old address to
    // be tried again.
    vob::Inhibit in;
    std::memset(&vobh->fcs_addr, 0, sizeof vobh->fcs_addr);
    vobh->fcs_time = 0;
  }
  if (tbs_status_t st = qlfs_get_handle_flags(host, &uuid, path, 0, quiet, handle); st != 0)
    return st;
  int kind = 0;
  struct sockaddr_in6 addr{};
  vob::Inhibit in;
  if (qlfs_get_attribute(*handle, &kind) == 0) vobh->fcs_server_kind = kind;
  // The time is set only along with an address; if the address cannot be had, it stays 0 and the
  // next open does the full lookup.
  if (qlfs_get_addr(*handle, &addr) == 0) {
    std::memcpy(&vobh->fcs_addr, &addr, sizeof addr);
    vobh->fcs_time = now;
  }
  return 0;
}

int map_qlfs_is_reachable(vobh_t vobh) {
  if (!VALID(vobh)) return 0;
  const int64_t now = vob::now();
  if (vobh->fcs_known && fresh(vobh->fcs_time, now)) return vobh->fcs_reachable;
  qlfs_handle_t *h = nullptr;
  // The probe is a quiet, shared open whose handle is freed at once; it also leaves the address
  // behind for the real open that follows in map_get_qlfsh.
  const tbs_status_t st = map_qlfs_open_handle(vobh, 1, 0, &h);
  if (h != nullptr) qlfs_free_handle(h);
  vob::Inhibit in;
  vobh->fcs_known = 1;
  vobh->fcs_reachable = st == 0 ? 1 : 0;
  // A successful open keeps the time itself, but a failed lookup leaves it at 0. Setting it here
  // makes the negative answer last too, so an unreachable service is not tried on every call.
  if (st != 0) vobh->fcs_time = now;
  return vobh->fcs_reachable;
}

tbs_status_t map_get_qlfsh(vobh_t vobh, int unsharable, qlfs_handle_t **handle) {
  if (!VALID(vobh)) return TBS_ST_ERROR;
  // A service recently found unreachable is refused here without a new attempt or a message; the
  // open below is not quiet and may report its own failure.
  if (!map_qlfs_is_reachable(vobh)) return TBS_ST_NOT_FOUND;
  return map_qlfs_open_handle(vobh, 0, unsharable, handle);
}

tbs_status_t map_use_qlfs(vobh_t vobh, int *use) {
  if (!VALID(vobh)) return TBS_ST_ERROR;
  *use = 0;
  // A status of 0 with `*use` at 0 means that the copy service is not needed, as for a local VOB.
  if (map_is_local_vob(vobh)) return 0;
  if (map_qlfs_is_reachable(vobh)) {
    *use = 1;
    return 0;
  }
  const char *host = nullptr, *path = nullptr;
  if (tbs_status_t st = map_get_fsname(vobh, &host, &path); st != 0) return st;
  tbs_status_t status = TBS_ST_ERROR;
  // Without the service, the VOB is accepted only if it has a global storage path and either this
  // platform is Windows or the broker says that the host is not a hetero server.
  if (vobh->stg_pname != nullptr && std::strcmp(vobh->stg_pname, VOBINFO_NO_GPATH) != 0) {
    const char *os = nullptr;
    if (!tbs_platform_info(&os, nullptr, nullptr) || os == nullptr) {
      imsg_print(IMSG_KIND_ERROR, vob::map_table(), MSG_NO_PLATFORM);
      return TBS_ST_ERROR;
    }
    if (std::strncmp(os, "Windows", 7) == 0) return 0;
    int hetero = 0;
    const int st = brokd_is_hetero_server(host, &hetero);
    if (st == 0 && !hetero) return 0;
    // A failed broker call passes its own status on; a missing global path or a hetero host keeps
    // TBS_ST_ERROR. Both end in the message below.
    if (st != 0) status = st;
  }
  imsg_print(IMSG_KIND_ERROR, vob::map_table(), MSG_NO_QLFS, host, path);
  return status;
}

}  // extern "C"
