// VOB handles and the handle registry: the records of the replicas the process touches, their
// list and hash, registration, lookups by identifier, pathname and tag, the naming getters,
// and the names of a storage directory's items.
#include <cstdio>
#include <cstring>
#include <string>

#include "brokd/rgy.h"
#include "db_server/dbrpc.h"
#include "ks/hash.h"
#include "ks/list.h"
#include "ks/pfm.h"
#include "ks/rt.h"
#include "ks/stg.h"
#include "map_priv.h"
#include "vob/access/acc.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_db.h"
#include "vob/session/map_rgy.h"
#include "vob/session/map_stg.h"
#include "vob/session/mfs.h"
#include "vob/session/vobsvr.h"

namespace {

constexpr const char kMapModule[] = "map";
// A record's registry names are fresh for this long.
constexpr int64_t kRegistryFresh = 60;
constexpr size_t kMapPathSize = 1024;
constexpr size_t kMapHostSize = 256;
constexpr uint32_t kMapBuckets = 61;

// Every record made by map_alloc_vobinfo goes on g_list, while g_hash maps 16-byte identifiers to
// records. Each record is entered there under two keys, its replica identifier and its VOB
// identifier. Both are made on first use, so readers must allow for NULL.
list_hdr_t *g_list = nullptr;
hash_ht_t g_hash = nullptr;

// The hash keeps one pointer per key; an unregistered record leaves its keys with NULL.
vobinfo_t **slot_enter(const void *key) {
  // Gives the address of the pointer cell kept for the key, so the caller can look at the old
  // record before it stores a new one. It does not test g_hash; map_hash_enter_vobinfo creates the
  // table first.
  void *data = nullptr;
  const void *stored = nullptr;
  hash_flen_enter(g_hash, key, &stored, &data);
  return static_cast<vobinfo_t **>(data);
}

vobinfo_t *slot_lookup(const void *key) {
  if (g_hash == nullptr) return nullptr;
  void *data = nullptr;
  const void *stored = nullptr;
  // A key that is absent and a key whose cell was emptied both come back as NULL, so callers need
  // not tell them apart.
  if (!hash_flen_lookup(g_hash, key, &stored, &data) || data == nullptr) return nullptr;
  return *static_cast<vobinfo_t **>(data);
}

// Identifiers are random enough that folding their two halves spreads them; the default
// string hash walks the key a byte at a time.
uint32_t hash_id(const void *key, size_t) {
  // The length argument is ignored: a key must have 16 readable bytes. memcpy is used because the
  // key need not be aligned for a 64-bit load.
  uint64_t a = 0, b = 0;
  memcpy(&a, key, sizeof a);
  memcpy(&b, static_cast<const char *>(key) + sizeof a, sizeof b);
  // Multiplying b first keeps keys with equal halves apart; a plain a ^ b would turn every such
  // key into 0. The upper 32 bits are returned because multiplication carries low bits upwards.
  // With a = 1 and b = 0, h is 0xBF58476D1CE4E5B9 and the result is 0xBF58476D.
  const uint64_t h = (a ^ (b * 0x9E3779B97F4A7C15ull)) * 0xBF58476D1CE4E5B9ull;
  return static_cast<uint32_t>(h >> 32);
}

void slot_empty(const void *key) {
  if (g_hash == nullptr) return;
  void *data = nullptr;
  const void *stored = nullptr;
  // The cell is cleared and the key stays in the table. A later slot_enter for the same identifier
  // then finds NULL, and map_hash_enter_vobinfo does not take the new record for a duplicate.
  if (hash_flen_lookup(g_hash, key, &stored, &data) && data != nullptr) {
    vobinfo_t **slot = static_cast<vobinfo_t **>(data);
    *slot = nullptr;
  }
}

// Replaces an owned string when `given` differs; true when it changed.
bool replace(char **field, const char *given) {
  // NULL means "not known" and leaves the field as it is; an empty string is a value and is
  // stored. False therefore covers three cases: nothing given, the same text, and no memory for
  // the copy.
  if (given == nullptr) return false;
  if (*field != nullptr && strcmp(*field, given) == 0) return false;
  // The copy is made before the old string is freed, so a failed allocation keeps the old value,
  // and `given` may even point into the old string.
  char *copy = stg_strdup(given);
  if (copy == nullptr) return false;
  stg_free(*field);
  *field = copy;
  return true;
}

void free_pool_dirs(vobinfo_t *v) {
  // The pointers are cleared as well as freed, because map_set_vobinfo_names calls this on a
  // record that lives on.
  for (char *&p : v->pool_dir_pname) {
    stg_free(p);
    p = nullptr;
  }
}

std::string map_oid_text(const tbs_oid_t *oid) {
  char buf[64];
  // The text is copied into the returned string before buf goes out of scope. Callers that pass
  // c_str() straight to a print call rely on the temporary lasting until that call ends.
  return tbs_oid_to_str(oid, buf);
}

std::string uuid_text(const tbs_uuid_t *uuid) {
  char buf[64];
  return tbs_uuid_to_str(uuid, buf);
}

// Prints a session-core message as an error unless quiet.
template <class... Args>
void map_say(int quiet, int index, Args... args) {
  // The arguments are evaluated before quiet is looked at, so a caller's identifier text is built
  // even when nothing is printed.
  if (!quiet) imsg_print(IMSG_KIND_ERROR, vob::map_table(), index, args...);
}

// The open-access check of a registration.
tbs_status_t check_open(vobinfo_t *v, int quiet) {
  int readable = 0;
  // There are two separate outcomes: a nonzero status means the check itself failed and is passed
  // on, while status 0 with readable still 0 means access is refused and becomes TBS_ST_EACCES
  // below.
  const tbs_status_t st = acc_check_open_vob(v, quiet, &readable);
  if (st != 0) return st;
  if (readable) return 0;
  if (!quiet) {
    char tag[kMapPathSize];
    // The tag is looked up quietly, since a missing tag is no error here; the message then names
    // the VOB by its identifier.
    if (map_get_default_vobtag_by_oid(&v->vob_oid, 1, sizeof tag, tag) == 0)
      imsg_print(IMSG_KIND_ERROR, vob::vob_table(), vob::VOB_MSG_NOT_ACCESSIBLE, tag);
    else
      imsg_print(IMSG_KIND_ERROR, vob::vob_table(), vob::VOB_MSG_NOT_ACCESSIBLE_OID,
                 map_oid_text(&v->vob_oid).c_str());
  }
  return TBS_ST_EACCES;
}

// The record of a replica, made and entered when it is new; NULL when no memory.
vobinfo_t *find_or_make(const tbs_uuid_t *replica_uuid, const tbs_oid_t *vob_oid) {
  // Both callers hold a vob::Inhibit bracket around this call, so the lookup and the entry of a
  // new record run within one bracket. For a known replica, vob_oid is ignored and the record
  // keeps the one it has.
  vobinfo_t *v = map_find_vobinfo_by_replica(replica_uuid);
  if (v != nullptr) return v;
  v = map_alloc_vobinfo();
  if (v == nullptr) return nullptr;
  // Both identifiers must be in place before the record is entered, since the find routines
  // compare them with the key. The names are still unset at this point, so a new record cannot
  // push a mounted one out of the VOB identifier's cell.
  v->vob_oid = *vob_oid;
  v->replica_uuid = *replica_uuid;
  map_hash_enter_vobinfo(v, replica_uuid, vob_oid);
  return v;
}

// Folds NULL and "" into one "no name" answer, so a field that holds an empty string is not taken
// for a usable name.
const char *nonempty(const char *s) { return s != nullptr && *s != '\0' ? s : nullptr; }

}  // namespace

// --- Helpers of the object layer ---

bool vob::bad_handle(vobh_t vobh, const char *module, int line) {
  // Despite the name, true means the handle is good. A NULL handle and a wrong mark are logged as
  // different messages, with the caller's module and line.
  if (vobh == nullptr) {
    tbs_log_int_error(kMapSubsystem, map_table(), MAP_MSG_NULL_HANDLE, module, line, nullptr);
    return false;
  }
  // The mark is read from the first four bytes of the record, so `magic` must stay at its very
  // start. Copying the bytes avoids reading any other field before the record is known to be one.
  uint32_t first = 0;
  memcpy(&first, static_cast<const void *>(vobh), sizeof first);
  if (first != VOBINFO_MAGIC) {
    tbs_log_int_error(kMapSubsystem, map_table(), MAP_MSG_BAD_HANDLE, module, line, nullptr,
                      reinterpret_cast<unsigned long>(vobh));
    return false;
  }
  return true;
}

void vob::unexpected(const char *module, int line) {
  // This logs and returns. Callers that cannot go on must return an error themselves; the find
  // routines below log a mismatch and still hand back the record.
  tbs_log_int_error(kMapSubsystem, _tbs_cmsg_tbs_msg_table_adr(), COMMON_MSG_UNEXPECTED, module,
                    line, nullptr);
}

tbs_status_t vob::least(const char *call, const char *module, int line) {
  // Returns the error status so that a caller can log and fail in one return statement.
  tbs_log_int_error(kMapSubsystem, "%s not available\n", -1, module, line, nullptr, call);
  return TBS_ST_ERROR;
}

void vob::print_called(const char *routine) {
  imsg_print(IMSG_KIND_TRACE, vob_table(), VOB_MSG_CALLED, routine);
}

vob::Inhibit::Inhibit() { pfm_inhibit(); }
// A destructor is noexcept by default, and an exception leaving pfm_enable would then end the
// process. noexcept(false) lets it pass to the caller.
vob::Inhibit::~Inhibit() noexcept(false) { pfm_enable(); }

extern "C" {

// --- Records, list and hash ---

vobinfo_t *map_alloc_vobinfo(void) {
  auto *v = static_cast<vobinfo_t *>(stg_malloc(sizeof(vobinfo_t)));
  if (v == nullptr) return nullptr;
  // Zeroing gives every owned string, timer and handle the NULL that map_free_vobinfo and the
  // getters test for.
  memset(v, 0, sizeof *v);
  v->magic = VOBINFO_MAGIC;
  // From here on come the fields whose starting value is not zero. A uid or gid of 0 is a real
  // account, so "no owner known" is written as -1.
  v->db_gen_num = -1;
  v->idle_timeout_on = 1;
  v->owner_sids.usid = CREDUTL_SID_NOBODY;
  v->owner_sids.gsid = CREDUTL_SID_NOBODY;
  v->owner_ids.uid = -1;
  v->owner_ids.gid = -1;
  v->userobj_sids.usid = CREDUTL_SID_NOBODY;
  v->userobj_sids.gsid = CREDUTL_SID_NOBODY;
  map_cache_init_vobinfo(v);
  if (g_list == nullptr) g_list = list_create(reinterpret_cast<stg_area_t>(1), 0);
  // A record that is not on the list would be missed by the walks over handle_list, so it is given
  // up rather than returned.
  if (g_list == nullptr) {
    stg_free(v);
    return nullptr;
  }
  list_append(g_list, v);
  return v;
}

// The record must already be off g_list and out of the hash, because this routine touches neither;
// map_unregister_vob does that first. It does not close v->dbh or free v->vobsvr either.
void map_free_vobinfo(vobinfo_t *v) {
  if (v == nullptr) return;
  for (char **s : {&v->host, &v->host_local_pname, &v->stg_pname, &v->mount_dir_pname, &v->tag,
                   &v->domain_name}) {
    stg_free(*s);
    *s = nullptr;
  }
  free_pool_dirs(v);
  // A timer left armed would fire on freed memory.
  if (v->idle_timer != nullptr) rt_unsched(v->idle_timer);
  if (v->op_group_timer != nullptr) rt_unsched(v->op_group_timer);
  if (v->poolmap_area != nullptr) stg_delete_area(&v->poolmap_area);
  map_cache_free_vobinfo(v);
  // The mark goes before the block is released, so the freed bytes are not handed back still
  // labelled as a record.
  v->magic = 0;
  stg_free(v);
}

void map_hash_enter_vobinfo(vobinfo_t *record, const tbs_uuid_t *replica_uuid,
                            const tbs_oid_t *vob_oid) {
  if (g_hash == nullptr)
    g_hash = hash_flen_create_with_fns(kMapBuckets, sizeof(vobinfo_t *), 1, 16, hash_id, nullptr);
  // Without a table the record is simply not entered. It is still on g_list and usable by its
  // caller, but later lookups do not find it.
  if (g_hash == nullptr) return;
  if (vobinfo_t **slot = slot_enter(replica_uuid)) {
    // A replica has one record, so an occupied cell is logged; the new record replaces the old one
    // all the same.
    if (*slot != nullptr) vob::unexpected(kMapModule, __LINE__);
    *slot = record;
  }
  if (vobinfo_t **slot = slot_enter(vob_oid)) {
    vobinfo_t *old = *slot;
    // Several replicas of one VOB share the VOB identifier's cell. A record with a mount directory
    // stays there when the newcomer has none, since a lookup by VOB identifier prefers a mounted
    // replica. In the other three combinations the newcomer takes the cell.
    const bool keep_old = old != nullptr && nonempty(old->mount_dir_pname) != nullptr &&
                          nonempty(record->mount_dir_pname) == nullptr;
    if (!keep_old) *slot = record;
  }
}

vobinfo_t *map_find_vobinfo_by_replica(const tbs_uuid_t *replica_uuid) {
  vobinfo_t *v = slot_lookup(replica_uuid);
  if (v != nullptr && !tbs_uuid_eq(&v->replica_uuid, replica_uuid))
    vob::unexpected(kMapModule, __LINE__);
  return v;
}

vobinfo_t *map_find_vobinfo_by_vob_oid(const tbs_oid_t *vob_oid) {
  vobinfo_t *v = slot_lookup(vob_oid);
  if (v != nullptr && !tbs_oid_eq(&v->vob_oid, vob_oid)) vob::unexpected(kMapModule, __LINE__);
  return v;
}

void map_set_vobinfo_names(vobinfo_t *v, const char *mount_dir, const char *stg_pname,
                           const char *host, const char *host_local_pname) {
  // NULL arguments leave their names alone, so a caller can pass just what it has learned. In the
  // lines below replace() stands to the left of ||, so it runs even when `changed` is already
  // true.
  bool changed = replace(&v->mount_dir_pname, mount_dir);
  changed = replace(&v->stg_pname, stg_pname) || changed;
  if (replace(&v->host, host)) {
    changed = true;
    // These answers were worked out for the old host, so a new host name makes them unknown again.
    v->local_known = 0;
    v->local_answer = 0;
    v->fcs_known = 0;
    v->fcs_reachable = 0;
    memset(&v->fcs_addr, 0, sizeof v->fcs_addr);
    v->fcs_time = 0;
  }
  changed = replace(&v->host_local_pname, host_local_pname) || changed;
  // The pool directory names are dropped when any of the four names changes.
  if (changed) free_pool_dirs(v);
}

// --- Registration ---

tbs_status_t map_long_register_replica(const tbs_uuid_t *replica_uuid, const tbs_oid_t *vob_oid,
                                       const char *mount_dir, const char *stg_pname,
                                       const char *host, const char *host_local_pname, int quiet,
                                       int no_check, vobh_t *vobh) {
  vob::trace_called(vob::kMapSubsystem, "map_long_register_replica");
  *vobh = nullptr;
  // The VOB identifier is a hash key, so a null one is refused before any record is made.
  if (vob_oid == nullptr || vob::is_null(*vob_oid)) {
    if (!quiet) vob::unexpected(kMapModule, __LINE__);
    return TBS_ST_ERROR;
  }
  vobinfo_t *v = nullptr;
  {
    vob::Inhibit bracket;
    // The record is found or made, stamped and named inside one bracket. The pool map and access
    // calls below run after it has closed.
    v = find_or_make(replica_uuid, vob_oid);
    if (v != nullptr) {
      v->reg_time = vob::now();
      map_set_vobinfo_names(v, mount_dir, stg_pname, host, host_local_pname);
    }
  }
  if (v == nullptr) return TBS_ST_ENOMEM;
  (void)map_fill_in_poolmaps(v, 0, 0);
  *vobh = v;
  // *vobh is already set here, so a refused access check returns an error together with a
  // registered record. A caller that wants no handle on failure must clear it, as
  // map_vob_oid_to_vobh_genl does.
  if (no_check) return 0;
  return check_open(v, quiet);
}

tbs_status_t map_register_replica_from_rgy(const tbs_uuid_t *replica_uuid, const char *rgy_host,
                                           const char *region, int mode, const char *msg_host,
                                           const char *msg_pname, int quiet, vobh_t *vobh) {
  vob::trace_called(vob::kMapSubsystem, "map_register_replica_from_rgy");
  *vobh = nullptr;
  // A known record supplies the VOB identifier and saves a registry call. Otherwise the registry
  // is asked for the replica's family identifier, which is converted to the VOB identifier.
  vobinfo_t *v = map_find_vobinfo_by_replica(replica_uuid);
  tbs_oid_t vob_oid = TBS_OID_NULL;
  if (v == nullptr) {
    tbs_uuid_t family{};
    int32_t ambiguous = 0;
    const tbs_status_t st =
        rgy_getuuid_by_uuid(RGY_DB_VOB_OBJECT, rgy_host, nullptr, RGY_ITEM_VOB_REPLICA,
                            replica_uuid, RGY_ITEM_VOB_FAMILY, &family, &ambiguous);
    if (st != 0) {
      if (!quiet) {
        const std::string u = uuid_text(replica_uuid);
        if (nonempty(msg_host) != nullptr && nonempty(msg_pname) != nullptr)
          map_say(quiet, vob::MAP_MSG_RGY_REPLICA_AT, u.c_str(), msg_host, msg_pname,
              tbs_strerror(st));
        else
          map_say(quiet, vob::MAP_MSG_RGY_REPLICA, u.c_str(), tbs_strerror(st));
      }
      return st;
    }
    tbs_uuid_to_oid(&family, &vob_oid);
  } else {
    vob_oid = v->vob_oid;
  }
  // All three names must be present as well as recent. A record stamped at 1000 is still fresh at
  // 1060 and is asked for again at 1061. The fresh path does not renew reg_time, so repeated use
  // does not put off the next refresh.
  const bool fresh = v != nullptr && v->stg_pname != nullptr && v->host != nullptr &&
                     v->host_local_pname != nullptr &&
                     vob::now() - v->reg_time <= kRegistryFresh;
  char host[kMapHostSize] = "", local[kMapPathSize] = "", stg[kMapPathSize] = "";
  if (!fresh) {
    // The storage pathname is asked for in mode 1 alone; other modes pass size 0 and NULL. The
    // later naming call passes NULL in the same cases, so a stored pathname is not overwritten by
    // the empty buffer.
    const tbs_status_t st =
        map_rgy_get_replica_info(replica_uuid, quiet, rgy_host, region, mode, 1, sizeof host,
                                 host, sizeof local, local, mode == 1 ? sizeof stg : 0,
                                 mode == 1 ? stg : nullptr);
    if (st != 0) return st;
  }
  {
    vob::Inhibit bracket;
    // The record is looked up again inside the bracket, after the registry calls, so one that
    // exists by now is reused.
    v = find_or_make(replica_uuid, &vob_oid);
    if (v != nullptr && !fresh) {
      v->reg_time = vob::now();
      map_set_vobinfo_names(v, nullptr, mode == 1 ? stg : nullptr, host, local);
    }
  }
  if (v == nullptr) return TBS_ST_ENOMEM;
  if (!fresh) (void)map_fill_in_poolmaps(v, 0, 0);
  *vobh = v;
  return check_open(v, quiet);
}

tbs_status_t map_register_replica(const tbs_uuid_t *replica_uuid, const char *msg_host,
                                  const char *msg_pname, int quiet, vobh_t *vobh) {
  // Mode 1 asks for the storage pathname too; the NULL arguments name no particular registry host
  // or region.
  return map_register_replica_from_rgy(replica_uuid, nullptr, nullptr, 1, msg_host, msg_pname,
                                       quiet, vobh);
}

// --- Lookups ---

tbs_status_t map_vob_oid_to_vobh_genl(const tbs_oid_t *vob_oid, int use_rgy, int quiet,
                                      vobh_t *vobh, int *from_rgy, int *unique) {
  vob::trace_called(vob::kMapSubsystem, "map_vob_oid_to_vobh_genl");
  *vobh = nullptr;
  if (from_rgy != nullptr) *from_rgy = 0;
  if (unique != nullptr) *unique = 0;
  vobinfo_t *known = map_find_vobinfo_by_vob_oid(vob_oid);
  // Sources are tried from cheapest to widest: a record with a mount directory, the file system
  // driver, a record without one, then the registry. A known but unmounted record does not end the
  // search here, because the VOB may have been mounted since.
  if (known != nullptr && nonempty(known->mount_dir_pname) != nullptr) {
    *vobh = known;
    return 0;
  }
  tbs_status_t st = 0;
  // A driver that cannot answer counts as "not mounted"; only a failure after a mount was
  // found ends the lookup.
  char mount[kMapPathSize] = "";
  int32_t driver_unique = 0;
  bool mounted = mfs_vob_oid_to_mount_dir_pname(vob_oid, sizeof mount, mount,
                                                &driver_unique) == 0 && mount[0] != '\0';
  if (mounted) {
    // The driver reports uniqueness directly, whereas the registry branch derives it from `more`:
    // 0 further replicas gives 1.
    if (unique != nullptr) *unique = driver_unique != 0;
    tbs_oid_t oid{};
    tbs_uuid_t replica{};
    char stg[kMapPathSize] = "", host[kMapHostSize] = "", local[kMapPathSize] = "";
    int32_t by_driver = 0;
    st = mfs_mount_pname_to_vob_info(mount, 0, 0, &oid, &replica, 0, nullptr, sizeof stg, stg,
                                     sizeof host, host, sizeof local, local, &by_driver);
    // The mount directory is passed on to registration, so the next lookup of this VOB can be
    // answered from the record.
    if (st == 0)
      st = map_long_register_replica(&replica, vob_oid, mount, stg, host, local, quiet, 0, vobh);
    if (st == 0) return 0;
  } else if (!use_rgy) {
    // With use_rgy off the caller wants a mounted VOB, so even a known record is not handed out.
    map_say(quiet, vob::MAP_MSG_NOT_MOUNTED);
    st = TBS_ST_NOT_FOUND;
  } else if (known != nullptr) {
    *vobh = known;
    return 0;
  } else {
    if (from_rgy != nullptr) *from_rgy = 1;
    char *region = nullptr;
    st = rgy_get_default_region(&region);
    if (st != 0) {
      imsg_print(IMSG_KIND_ERROR, vob::map_table(), vob::MAP_MSG_RGY_REGION, tbs_strerror(st));
    } else {
      std::string reg = region;
      char tag[kMapPathSize] = "", host[kMapHostSize] = "", local[kMapPathSize] = "",
           stg[kMapPathSize] = "";
      tbs_uuid_t replica{};
      int32_t more = 0;
      st = map_rgy_get_tag_by_uuid(reg.c_str(), vob_oid, quiet, sizeof tag, tag, sizeof host,
                                   host, sizeof local, local, sizeof stg, stg, &replica, &more);
      // Not finding a replica gets its own message; the general "not found" message below follows
      // for this and the other failures.
      if (st == 0) {
        if (unique != nullptr) *unique = more == 0;
        st = map_long_register_replica(&replica, vob_oid, nullptr, stg, host, local, quiet, 0,
                                       vobh);
        if (st == 0) return 0;
      } else if (st == TBS_ST_NOT_FOUND) {
        map_say(quiet, vob::MAP_MSG_NO_REPLICA_IN_RGY, map_oid_text(vob_oid).c_str());
      }
    }
  }
  *vobh = nullptr;
  map_say(quiet, vob::MAP_MSG_NOT_FOUND_OID, map_oid_text(vob_oid).c_str());
  return st;
}

tbs_status_t map_vob_oid_to_vobh(const tbs_oid_t *vob_oid, int quiet, vobh_t *vobh,
                                 int *unique) {
  return map_vob_oid_to_vobh_genl(vob_oid, 1, quiet, vobh, nullptr, unique);
}

tbs_status_t map_stg_pname_to_vobh(const char *stg_pname, int quiet, int no_check,
                                   vobh_t *vobh) {
  vob::trace_called(vob::kMapSubsystem, "map_stg_pname_to_vobh");
  *vobh = nullptr;
  tbs_oid_t oid{};
  tbs_status_t st = map_read_vob_oid(stg_pname, quiet, &oid);
  if (st != 0) return st;
  tbs_uuid_t replica{};
  st = map_read_replica_uuid(stg_pname, 1, &replica);
  // A directory with no recorded replica identifier gets a generated one, so that it can still
  // have a record. That identifier matches no existing record, so a new one is made.
  if (st == TBS_ST_ENOENT) st = tbs_uuid_gen(&replica);
  if (st != 0) {
    // The first read was silent. After any other failure it is repeated with the caller's quiet
    // setting, so that the reason can be printed; if the second read succeeds, its identifier is
    // used.
    st = map_read_replica_uuid(stg_pname, quiet, &replica);
    if (st != 0) return st;
  }
  return map_long_register_replica(&replica, &oid, nullptr, stg_pname, nullptr, nullptr, quiet,
                                   no_check, vobh);
}

tbs_status_t map_vob_tag_to_vobh(const char *tag, int quiet, vobh_t *vobh) {
  vob::trace_called(vob::kMapSubsystem, "map_vob_tag_to_vobh");
  *vobh = nullptr;
  char *region = nullptr;
  tbs_status_t st = rgy_get_default_region(&region);
  if (st != 0) return st;
  const std::string reg = region;
  tbs_uuid_t replica{};
  int32_t ambiguous = 0;
  // The tag leads to a replica identifier, and registration by replica does the rest.
  st = rgy_getuuid_by_string(RGY_DB_VOB_TAG, nullptr, reg.c_str(), RGY_ITEM_TAG, tag,
                             RGY_ITEM_VOB_REPLICA, &replica, &ambiguous);
  if (st != 0) return st;
  st = map_register_replica_from_rgy(&replica, nullptr, nullptr, 1, nullptr, nullptr, quiet,
                                     vobh);
  if (st != 0) return st;
  vob::Inhibit bracket;
  // Keeping the tag lets map_get_tag answer from the record without asking the registry.
  replace(&(*vobh)->tag, tag);
  return 0;
}

// --- Releasing ---

tbs_status_t map_unregister_vob(vobh_t *vobh) {
  vob::trace_called(vob::kMapSubsystem, "map_unregister_vob");
  if (!VOB_CHECK_HANDLE(*vobh, kMapModule)) return TBS_ST_ERROR;
  vobinfo_t *v = *vobh;
  {
    vob::Inhibit bracket;
    // Each cell is emptied only if it points to this very record. The VOB identifier's cell may
    // belong to another replica of the same VOB, which must stay reachable.
    if (map_find_vobinfo_by_replica(&v->replica_uuid) == v) slot_empty(&v->replica_uuid);
    if (slot_lookup(&v->vob_oid) == v) slot_empty(&v->vob_oid);
    if (g_list != nullptr) {
      for (list_elem_t *e = g_list->first; e != nullptr; e = e->next) {
        if (e->value == v) {
          list_remove(g_list, e);
          // The walk stops at once, because the element just removed must not be used to reach the
          // next one.
          break;
        }
      }
    }
    if (v->vobsvr != nullptr) vobsvr_free_handle(v->vobsvr);
    v->vobsvr = nullptr;
    // The record owns its database session: freed open, the session's handle would be lost
    // and its connection kept in use for good.
    if (v->dbh != nullptr) (void)db_close_db(v->dbh);
    v->dbh = nullptr;
    (void)map_all_cache_action(v, VOB_CACHE_DISABLE, 0);
    // This comes last: the steps above still read the record's keys, session and caches. Strings
    // handed out by the getters are freed with it.
    map_free_vobinfo(v);
  }
  *vobh = nullptr;
  return 0;
}

tbs_status_t map_close_resources(vobh_t *vobh) {
  vob::trace_called(vob::kMapSubsystem, "map_close_resources");
  if (!VOB_CHECK_HANDLE(*vobh, kMapModule)) return TBS_ST_ERROR;
  vobinfo_t *v = *vobh;
  // Only the server handle is given up, and the caller's pointer cleared. The record stays on the
  // list and in the hash with its names and database session, so a later lookup can return it.
  if (v->vobsvr != nullptr) vobsvr_free_handle(v->vobsvr);
  v->vobsvr = nullptr;
  *vobh = nullptr;
  return 0;
}

// --- Getters ---

tbs_status_t map_get_vob_oid(vobh_t vobh, tbs_oid_t *vob_oid) {
  if (!VOB_CHECK_HANDLE(vobh, kMapModule)) return TBS_ST_ERROR;
  // Registration fills in both identifiers, so a null one means a damaged record. This getter and
  // the two below log it as an internal error instead of returning it.
  if (vob::is_null(vobh->vob_oid)) {
    vob::unexpected(kMapModule, __LINE__);
    return TBS_ST_ERROR;
  }
  *vob_oid = vobh->vob_oid;
  return 0;
}

tbs_status_t map_get_replica_oid(vobh_t vobh, tbs_oid_t *replica_oid) {
  if (!VOB_CHECK_HANDLE(vobh, kMapModule)) return TBS_ST_ERROR;
  if (vob::is_null(vobh->replica_uuid)) {
    vob::unexpected(kMapModule, __LINE__);
    return TBS_ST_ERROR;
  }
  tbs_uuid_to_oid(&vobh->replica_uuid, replica_oid);
  return 0;
}

tbs_status_t map_get_replica_uuid(vobh_t vobh, tbs_uuid_t *replica_uuid) {
  if (!VOB_CHECK_HANDLE(vobh, kMapModule)) return TBS_ST_ERROR;
  if (vob::is_null(vobh->replica_uuid)) {
    vob::unexpected(kMapModule, __LINE__);
    return TBS_ST_ERROR;
  }
  *replica_uuid = vobh->replica_uuid;
  return 0;
}

tbs_status_t map_get_tag(vobh_t vobh, int quiet, const char **tag) {
  if (!VOB_CHECK_HANDLE(vobh, kMapModule)) return TBS_ST_ERROR;
  // The returned string belongs to the record: it lasts until the tag is replaced or the record is
  // freed, and the caller must not free it.
  if (vobh->tag != nullptr) {
    *tag = vobh->tag;
    return 0;
  }
  char *region = nullptr;
  tbs_status_t st = rgy_get_default_region(&region);
  if (st != 0) {
    map_say(quiet, vob::MAP_MSG_RGY_REGION, tbs_strerror(st));
    map_say(quiet, vob::MAP_MSG_NO_TAG);
    return TBS_ST_ERROR;
  }
  const std::string reg = region;
  char buf[kMapPathSize] = "";
  int32_t ambiguous = 0;
  st = rgy_getstring_by_uuid(RGY_DB_VOB_TAG, nullptr, reg.c_str(), RGY_ITEM_VOB_REPLICA,
                             &vobh->replica_uuid, RGY_ITEM_TAG, sizeof buf, buf, &ambiguous);
  if (st != 0) {
    map_say(quiet, vob::MAP_MSG_NO_TAG);
    return TBS_ST_ERROR;
  }
  {
    vob::Inhibit bracket;
    replace(&vobh->tag, buf);
  }
  // The copy may have failed for lack of memory, so the field is tested rather than assumed to be
  // set.
  if (vobh->tag == nullptr) return TBS_ST_ENOMEM;
  *tag = vobh->tag;
  return 0;
}

tbs_status_t map_get_mount_dir_pname(vobh_t vobh, int quiet, int tag_fallback,
                                     const char **pname) {
  if (!VOB_CHECK_HANDLE(vobh, kMapModule)) return TBS_ST_ERROR;
  if (nonempty(vobh->mount_dir_pname) != nullptr) {
    *pname = vobh->mount_dir_pname;
    return 0;
  }
  char mount[kMapPathSize] = "";
  // The driver is asked only while no mount directory is stored, and its answer is kept in the
  // record. Failure and an empty answer both count as not mounted.
  if (mfs_replica_uuid_to_mount_dir_pname(&vobh->replica_uuid, sizeof mount, mount) == 0 &&
      mount[0] != '\0') {
    {
      vob::Inhibit bracket;
      replace(&vobh->mount_dir_pname, mount);
    }
    if (vobh->mount_dir_pname != nullptr) {
      *pname = vobh->mount_dir_pname;
      return 0;
    }
  }
  // The fallback puts the tag itself in *pname, so a caller that sets tag_fallback may get a tag
  // in place of a directory. The tag is looked up silently; a failure is reported as a missing
  // mount directory.
  if (tag_fallback && map_get_tag(vobh, 1, pname) == 0) return 0;
  map_say(quiet, vob::MAP_MSG_NO_MOUNT_DIR);
  return TBS_ST_ERROR;
}

tbs_status_t map_get_stg_pname(vobh_t vobh, const char **pname) {
  if (!VOB_CHECK_HANDLE(vobh, kMapModule)) return TBS_ST_ERROR;
  if (vobh->stg_pname == nullptr) {
    imsg_print(IMSG_KIND_ERROR, vob::map_table(), vob::MAP_MSG_NO_STG_PNAME);
    return TBS_ST_ERROR;
  }
  *pname = vobh->stg_pname;
  return 0;
}

tbs_status_t map_get_fsname(vobh_t vobh, const char **host, const char **host_local) {
  *host = nullptr;
  *host_local = nullptr;
  if (!VOB_CHECK_HANDLE(vobh, kMapModule)) return TBS_ST_ERROR;
  // The host alone decides whether the registry is asked. Mode 0 with no storage buffer fetches
  // just the host and the host-local pathname, and the NULLs passed on leave the other two names
  // untouched.
  if (vobh->host == nullptr) {
    char h[kMapHostSize] = "", local[kMapPathSize] = "";
    const tbs_status_t st = map_rgy_get_replica_info(&vobh->replica_uuid, 0, nullptr, nullptr,
                                                     0, 1, sizeof h, h, sizeof local, local, 0,
                                                     nullptr);
    if (st != 0) return st;
    vob::Inhibit bracket;
    map_set_vobinfo_names(vobh, nullptr, nullptr, h, local);
  }
  *host = vobh->host;
  *host_local = vobh->host_local_pname;
  return 0;
}

const char *map_get_any_vob_name(vobh_t vobh) {
  static char buffer[1024];
  // Meant for messages, so failure gives "?" instead of a status. Names are tried in order: mount
  // directory, tag, storage pathname, host with local pathname, replica identifier. The first two
  // may call the driver or the registry, and store what they find.
  if (vobh == nullptr || !VOB_CHECK_HANDLE(vobh, kMapModule)) return "?";
  const char *name = nullptr;
  if (map_get_mount_dir_pname(vobh, 1, 0, &name) == 0) return name;
  if (map_get_tag(vobh, 1, &name) == 0) return name;
  if (vobh->stg_pname != nullptr && strcmp(vobh->stg_pname, VOBINFO_NO_GPATH) != 0)
    return vobh->stg_pname;
  if (vobh->host_local_pname != nullptr) {
    // Host "h1" and local pathname "/v/a" give "h1:/v/a". This text and the identifier text share
    // the static buffer, so the next call may overwrite them; copy the name to keep it.
    if (vobh->host != nullptr)
      snprintf(buffer, sizeof buffer, "%s:%s", vobh->host, vobh->host_local_pname);
    else
      snprintf(buffer, sizeof buffer, "%s", vobh->host_local_pname);
    return buffer;
  }
  if (vob::is_null(vobh->vob_oid) || vob::is_null(vobh->replica_uuid)) return "?";
  return tbs_uuid_to_str(&vobh->replica_uuid, buffer);
}

// --- Storage items ---

tbs_status_t map_get_stg_item_leaf_name(vob_stg_items_t item, const char **name) {
  // The numbers are the item values callers pass, so a new entry must match its item's value. The
  // table has gaps: 6, 7, 8, 14 and 26, for example, end in the error below with an empty name.
  static const struct {
    vob_stg_items_t item;
    const char *leaf;
  } kItems[] = {
      {1, "db"},           {2, "db\\logs"},          {3, "c"},
      {4, "d"},            {5, "s"},                 {9, "db.reformat"},
      {10, "dump.done"},   {11, "dump.inprog"},      {12, "vob_oid"},
      {13, "replica_uuid"}, {15, ".pid"},            {16, ".pid_admin"},
      {17, "identity.sd"}, {18, "vob_scrubber_params"}, {19, "vob_server.conf"},
      {20, "groups.sd"},   {21, "setup_log"},        {22, "admin"},
      {23, "admin\\vob_space"}, {24, "admin\\do_space"}, {25, ".tdadm_acls"},
      {27, ".hostname"},   {28, "admin\\smsettings.conf"},
  };
  for (const auto &i : kItems) {
    if (i.item == item) {
      *name = i.leaf;
      return 0;
    }
  }
  imsg_print(IMSG_KIND_ERROR, vob::map_table(), vob::MAP_MSG_NO_ITEM_NAME, static_cast<int>(item));
  *name = "";
  return TBS_ST_NOT_FOUND;
}

tbs_status_t map_get_stg_item_name(vobh_t vobh, vob_stg_items_t item, int leaf_only,
                                   int host_local, const char **name) {
  static char buffer[kMapPathSize];
  const char *leaf = nullptr;
  tbs_status_t st = map_get_stg_item_leaf_name(item, &leaf);
  if (st != 0) return st;
  // A leaf name needs no handle, so vobh is not looked at in this case, and the result points to
  // constant text rather than to the shared buffer.
  if (leaf_only) {
    *name = leaf;
    return 0;
  }
  const char *base = nullptr;
  // The host-local form uses the pathname as the VOB's own host sees it, which may cost a registry
  // call; the other form needs a stored storage pathname.
  if (host_local) {
    const char *host = nullptr;
    st = map_get_fsname(vobh, &host, &base);
  } else {
    st = map_get_stg_pname(vobh, &base);
  }
  if (st != 0) return st;
  // snprintf returns the length it needed, so 1023 characters fit and 1024 are refused rather than
  // cut short. The cast turns a negative error return into a huge size, which is refused as well.
  // Base "x.vbs" with item 12 gives "x.vbs\vob_oid". Each call overwrites the static buffer.
  if (static_cast<size_t>(snprintf(buffer, sizeof buffer, "%s\\%s", base, leaf)) >=
      sizeof buffer)
    return TBS_ST_ENAMETOOLONG;
  *name = buffer;
  return 0;
}

}  // extern "C"

// The handle list, for the closing walks of the session module.
list_hdr_t *vob::handle_list() { return g_list; }
