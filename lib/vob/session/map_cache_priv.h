// Private to lib/vob: what the reads of cached facts need of the caches beyond their public
// routines (the short lists, the version tables, the preservation modes, the identity of the
// name and file-status caches), the shape every cached read shares, and the calls into modules
// that are built later.
#ifndef VOB_SESSION_MAP_CACHE_PRIV_H
#define VOB_SESSION_MAP_CACHE_PRIV_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "db_server/db_proto.h"
#include "ks/credutl.h"
#include "ks/ntcreds.h"
#include "map_priv.h"
#include "vob/session/map_cache.h"

namespace vob {

// "Invalid input arguments to "%s"." naming `routine`, as an internal error of "vob/map".
void invalid_args(const char *routine, const char *module, int line);

// The value of a name-cache entry: the name's copy lives in the cache's string area; a
// meta-type of 0 is not known yet.  The length spares a hit measuring the name.
struct NameEntry {
  tbs_dbid_t dbid;
  int32_t mtype;
  char *name;
  size_t length;
};

// The key of a dbid in the caches' integer tables: the dbid rotated left by two bits.  The
// kernel's integer hash drops a key's two low bits, so four neighbouring dbids (and a VOB's
// dbids are dense) would share one chain; rotated, neighbours fall into neighbouring buckets.
inline int32_t cache_key(tbs_dbid_t dbid) { return int32_t((dbid << 2) | (dbid >> 30)); }

// The oid cache in the other direction: true and *dbid on a hit (a probe and a hit counted
// while enabled).
bool oid_cache_find_dbid(vobinfo_t *v, const tbs_oid_t &oid, tbs_dbid_t *dbid);
// True when the pair already holds exactly this oid for the dbid (nothing counted).
bool oid_cache_holds(vobinfo_t *v, tbs_dbid_t dbid, const tbs_oid_t &oid);

// The short lists, most recent first: a lookup scans from the first pair (a probe and, on a
// hit, a hit while enabled); a store pushes the pair in front while enabled.
enum class List { poolkind, tsop, master };
bool list_find(vobinfo_t *v, List list, uint32_t key, uint32_t *value);
void list_store(vobinfo_t *v, List list, uint32_t key, uint32_t value);
bool userobj_find(vobinfo_t *v, tbs_dbid_t domain, const char *login, tbs_dbid_t *user);
void userobj_store(vobinfo_t *v, tbs_dbid_t domain, const char *login, tbs_dbid_t user);

// The version tables: the lookup always counts a probe and answers only while enabled; the
// store keeps the answer while enabled.
enum class VerTable { elem, branch };
bool ver_find(vobinfo_t *v, VerTable table, tbs_dbid_t version, tbs_dbid_t *answer);
void ver_store(vobinfo_t *v, VerTable table, tbs_dbid_t version, tbs_dbid_t answer);

// Replica preservation modes (no enabled flag).
bool td_preserve_find(vobinfo_t *v, tbs_dbid_t replica, int32_t *mode);
void td_preserve_store(vobinfo_t *v, tbs_dbid_t replica, int32_t mode);

// Two SID credentials name the same identity: equal SIDs and equal group lists.
bool same_sids(const credutl_sid_credentials_t &a, const credutl_sid_credentials_t &b);

// The name and file-status caches answer one identity: when the caller's credentials are not
// those that filled them, both are cleared and the caller's become theirs.  False when the
// caller's user cannot be had: the caches are then neither asked nor filled.  Nothing
// is asked when both caches are disabled (true).
// The identity is the caller's user and primary group, which the account layer keeps at hand
// (the whole group list would cost more than the cached answer saves); only the two SIDs are
// compared on the way of every read, since the recorded identity never holds groups.
bool namestat_take_over(vobinfo_t *v, const credutl_sid_t *own);
inline bool namestat_identity(vobinfo_t *v) {
  if (!v->name_on && !v->fstat_on) return true;
  const credutl_sid_t *own = credutl_get_own_sids();
  if (own[0].type == CREDUTL_SID_TYPE_NOBODY) return false;
  if (v->namestat_sids.usid.type != CREDUTL_SID_TYPE_NOBODY &&
      memcmp(&own[0], &v->namestat_sids.usid, sizeof own[0]) == 0 &&
      memcmp(&own[1], &v->namestat_sids.gsid, sizeof own[1]) == 0)
    return true;
  return namestat_take_over(v, own);
}

// A cached fact's database read: the routine's trace, the read transaction it may start,
// and the failure path (outputs are the caller's to zero).
class FactRead {
 public:
  FactRead(vobinfo_t *v, const char *routine, const char *module)
      : v_(v), routine_(routine), module_(module) {}
  FactRead(const FactRead &) = delete;
  FactRead &operator=(const FactRead &) = delete;
  ~FactRead();

  // The read transaction in area 1 (nests into the caller's); 0 or its status.
  tbs_status_t start();
  db_db_h_t dbh() const { return dbh_; }
  bool started() const { return dbh_ != nullptr; }
  // Ends the transaction when one was started: 0 or the end's status.
  tbs_status_t end();
  // A failed database call: not found (2) is 1002 without a message; any other status is
  // reported and mapped.  The transaction is aborted and the failure traced.
  tbs_status_t db_failed(int32_t db_status, int line);
  // A failure with a status of the shared space: traced, the transaction aborted.
  tbs_status_t failed(tbs_status_t status, int line, bool db_not_found = false);

 private:
  vobinfo_t *v_;
  const char *routine_;
  const char *module_;
  db_db_h_t dbh_ = nullptr;
};

// The quick-read state of a handle.
enum QuickRead { QUICK_UNKNOWN = 0, QUICK_NONE = 1, QUICK_WORKS = 2 };

// "Operation "%s" not supported for object of type "%s"." naming `routine` and the
// meta-type, as an internal error of "vob/map"; TBS_ST_ERROR.
tbs_status_t not_supported(const char *routine, int32_t mtype, const char *module, int line);

// Meta-types whose objects carry names.
bool name_bearing(int32_t mtype);
// Versions: directory versions, derived-object versions and versions.
inline bool is_version(int32_t mtype) { return mtype == 3 || mtype == 6 || mtype == 8; }

}  // namespace vob

// Calls into modules built later, answered by least forms (map_cache_least.cpp).
extern "C" {
// The type-manager name of an element type, at most `size` bytes, and whether it is the
// whole-copy manager.
tbs_status_t tsop_find_mgr_name(vobh_t vobh, tbs_dbid_t eltype, size_t size, char *name,
                                int *whole_copy);
// The process is a server; the caller is privileged and local while the VOB is in ACL
// recovery.
int map_is_server(void);
int map_is_privileged_local_in_recovery(vobh_t vobh);
}

#endif
