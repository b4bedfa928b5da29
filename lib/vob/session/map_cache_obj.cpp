// Cached facts of single objects: the four facts of the information word, oids both ways,
// names and their resolution (plain or under the caller's credentials where ACLs are
// enforced), the database file status and the caller's permissions.
#include "vob/session/map_cache_obj.h"

#include <cstring>
#include <string>
#include <vector>

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "ks/hash.h"
#include "map_cache_priv.h"
#include "vob/access/acc.h"
#include "vob/session/map_db.h"
#include "vob/session/utl.h"
#include "vob/version/ver.h"

namespace {

constexpr const char kMapCacheObjModule[] = "map_cache_obj";
// Index of "Operation "%s" not supported for object of type "%s"." in the general table.
constexpr int kMapCacheObjVobNotSupported = 0;
// Index of "Aborting due to 'not found' status in "%s"." in the general table.
constexpr int kMapCacheObjVobAbortNotFound = 1;
// Index of "Unable to fetch permission for object dbid: %d." in the session core's table.
constexpr int kMapNoPermission = 94;
// Index of "String buffer too small." in the common table.
constexpr int kMapCacheObjCommonBufferTooSmall = 45;
// The permissions the credential forms ask for.
constexpr tbs_acl_permission_set_t kNamePermission = 0x2000;
constexpr tbs_acl_permission_set_t kFstatPermission = 0x4000;
// The smallest buffer a name is read into, whatever the caller's.
constexpr size_t kNameRead = 1024;

// Reports the bad call and hands back the status, so an argument check can be a single return
// statement. The line comes from the caller, which makes the report point at the check that failed
// and not at this helper.
tbs_status_t map_cache_obj_invalid(const char *routine, int line) {
  vob::invalid_args(routine, kMapCacheObjModule, line);
  return TBS_ST_ERROR;
}

std::string mtype_text(int32_t mtype) { return utl_mtype_to_str(mtype); }

// The form of a read under enforced ACLs: plain in replay, in servers, and for privileged
// local callers while the VOB recovers its ACLs.
bool plain_form(vobinfo_t *v, bool enforced) {
  // The tests run left to right, so with ACLs not enforced the answer is true at once and neither
  // the server nor the recovery test is called. False is the one answer that sends a read to the
  // `_cred` database calls, which need own_credentials first.
  return !enforced || v->replay_mode || map_is_server() || map_is_privileged_local_in_recovery(v);
}

tbs_status_t own_credentials(credutl_sid_credentials_t *creds) {
  // Cleared before the fetch, so that no member is left indeterminate in the structure that is
  // later handed to the database calls and compared by same_sids.
  memset(creds, 0, sizeof *creds);
  if (credutl_get_sid_credentials(creds) != 0) {
    vob::unexpected(kMapCacheObjModule, __LINE__);
    return TBS_ST_ERROR;
  }
  return 0;
}

// Copies a name of n bytes into the caller's buffer: "String buffer too small." and 1084 when it does
// not fit with its terminator.
tbs_status_t give_name(const char *name, size_t n, size_t size, char *buffer, int line) {
  // The terminator counts towards the size: a name of 4 bytes needs a buffer of 5, since 4 + 1 > 4
  // is refused and 4 + 1 > 5 is not. A size of 0 is refused for every name, the empty one
  // included. Nothing is copied on refusal, so the buffer keeps what the caller put there.
  if (n + 1 > size) {
    tbs_log_int_error(vob::kMapSubsystem, _tbs_cmsg_tbs_msg_table_adr(),
                      kMapCacheObjCommonBufferTooSmall, kMapCacheObjModule, line, nullptr);
    return TBS_ST_ENAMETOOLONG;
  }
  // Copies the terminator as well, so name[n] must be readable and must be the zero byte.
  memcpy(buffer, name, n + 1);
  return 0;
}

// Whether ACLs are enforced for the object's meta-type; with the element of a version when
// they are.
tbs_status_t enforcement_of(vobinfo_t *v, tbs_dbid_t dbid, int32_t mtype, bool *enforced,
                            tbs_dbid_t *element) {
  *enforced = false;
  *element = 0;
  int flag = 0;
  tbs_status_t st = acc_check_acls_enforced(v, mtype, &flag);
  if (st != 0) return st;
  *enforced = flag != 0;
  // The element is looked up only when it will be used. For other meta-types, and wherever ACLs
  // are not enforced, it stays 0, and that 0 is what the credential calls receive.
  if (*enforced && vob::is_version(mtype)) st = ver_get_elem(v, dbid, element);
  return st;
}

}  // namespace

// --- The shape of a cached read ---

vob::FactRead::~FactRead() {
  // Catches a return that ended the transaction neither through end() nor through failed(). The
  // status is dropped because a destructor has nobody to give it to.
  if (dbh_ != nullptr) (void)map_db_abort_trans(v_, &dbh_);
}

tbs_status_t vob::FactRead::start() {
  // A second call keeps the transaction that is already open. Reads call this only when they reach
  // a step that needs one, so a quick read can finish without any transaction.
  if (dbh_ != nullptr) return 0;
  return map_db_start_trans(v_, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh_);
}

tbs_status_t vob::FactRead::end() {
  // Without a started transaction there is nothing to end and the result is 0, which lets the
  // quick and the transaction paths share one closing call. The handle goes down by address and
  // the destructor tests it again, so a completed end has to leave it null.
  if (dbh_ == nullptr) return 0;
  return map_db_end_trans(v_, &dbh_);
}

tbs_status_t vob::FactRead::db_failed(int32_t db_status, int line) {
  // Not found is an ordinary answer and becomes TBS_ST_NOT_FOUND without an error report. Other
  // database statuses are reported, and the status returned by the report is passed on. Either way
  // failed() closes the transaction, so the caller has only to return the result.
  const tbs_status_t st =
      db_status == DB_S_NOT_FOUND
          ? TBS_ST_NOT_FOUND
          : map_db_report_error_trace(v_, db_status, kMapSubsystem, module_, line);
  return failed(st, line, db_status == DB_S_NOT_FOUND);
}

tbs_status_t vob::FactRead::failed(tbs_status_t status, int line, bool db_not_found) {
  // Returns the status it was given, so that a caller can trace, abort and leave in one statement.
  // The not-found flag adds the second trace line where the status itself does not say so, as
  // after a quick read that returns TBS_ST_ERROR for a missing object.
  if (imsg_trace_wanted(kMapSubsystem, 1)) {
    imsg_print(IMSG_KIND_TRACE, vob_table(), VOB_MSG_FAILURE_IN, routine_, module_, line);
    if (db_not_found || status == TBS_ST_NOT_FOUND)
      imsg_print(IMSG_KIND_TRACE, vob_table(), kMapCacheObjVobAbortNotFound, routine_);
  }
  // The abort comes after the trace and before the return, so the transaction is gone by the time
  // the caller sees the failure.
  if (dbh_ != nullptr) (void)map_db_abort_trans(v_, &dbh_);
  return status;
}

tbs_status_t vob::not_supported(const char *routine, int32_t mtype, const char *module,
                                int line) {
  // The string made by mtype_text is a temporary that lives until the end of this full statement,
  // so its c_str() is valid during the call. It must not be kept in a pointer beyond it.
  tbs_log_int_error(kMapSubsystem, vob_table(), kMapCacheObjVobNotSupported, module, line, nullptr,
                    routine, mtype_text(mtype).c_str());
  return TBS_ST_ERROR;
}

bool vob::name_bearing(int32_t mtype) {
  // The ranges leave gaps: 19, 21 to 23, 25 and 26 bear no name, nor does anything below 12 or
  // above 44. For example, 18 passes through the first range, 19 fails every test and 20 passes by
  // itself.
  return mtype == 12 || (mtype >= 13 && mtype <= 18) || mtype == 20 || mtype == 24 ||
         (mtype >= 27 && mtype <= 44);
}

extern "C" {

// --- The information word ---

tbs_status_t map_obj_get_info_general(vobh_t v, tbs_dbid_t dbid, uint32_t *flags,
                                      int32_t *mtype, tbs_dbid_t *type, tbs_oid_t *oid,
                                      int *read) {
  static constexpr const char kName[] = "map_obj_get_info_general";
  vob::trace_called(vob::kMapSubsystem, kName);
  // Clears the outputs the caller asked for; a null output means the fact is not wanted. It runs
  // on the refusals and again before the database is read, so a failure leaves zeros and not old
  // values.
  auto zero = [&] {
    if (flags != nullptr) *flags = 0;
    if (mtype != nullptr) *mtype = 0;
    if (type != nullptr) *type = 0;
    if (oid != nullptr) *oid = TBS_OID_NULL;
  };
  // Set to 0 at the start and to 1 as soon as the caches have not answered. A 1 therefore says
  // that a read was attempted, not that it succeeded.
  if (read != nullptr) *read = 0;
  if (!VOB_CHECK_HANDLE(v, kMapCacheObjModule)) {
    zero();
    return TBS_ST_ERROR;
  }
  if (dbid == 0) {
    zero();
    return map_cache_obj_invalid(kName, __LINE__);
  }
  uint32_t f = 0;
  int32_t m = 0;
  tbs_dbid_t t = 0;
  tbs_oid_t o = TBS_OID_NULL;
  // All requested facts must be cached for the call to be answered here. With flags cached but the
  // meta-type not, the flags found are dropped and all four facts are read together. The lookups
  // fill locals, so a partial hit never reaches the caller. With all four outputs null, no lookup
  // is made and the call returns 0 without a read.
  const bool cached = (flags == nullptr || map_objflags_cache_lookup(v, dbid, &f) == 0) &&
                      (oid == nullptr || map_oid_cache_lookup(v, dbid, &o) == 0) &&
                      (mtype == nullptr || map_mtype_cache_lookup(v, dbid, &m) == 0) &&
                      (type == nullptr || map_objtype_cache_lookup(v, dbid, &t) == 0);
  if (cached) {
    if (flags != nullptr) *flags = f;
    if (mtype != nullptr) *mtype = m;
    if (type != nullptr) *type = t;
    if (oid != nullptr) *oid = o;
    return 0;
  }
  if (read != nullptr) *read = 1;
  zero();
  vob::FactRead r(v, kName, kMapCacheObjModule);
  bool got = false;
  // The quick read is tried when tr_on is clear and no earlier one was answered with
  // DB_S_INCOMPATIBLE. It takes its own handle from map_get_dbh, and r has no transaction during
  // it.
  if (!v->tr_on && v->quick_read_state != vob::QUICK_NONE) {
    db_db_h_t dbh = nullptr;
    tbs_status_t st = map_get_dbh(v, 1, 0, &dbh);
    if (st != 0) return r.failed(st, __LINE__);
    const int32_t db = db_obj_get_info_quick(dbh, dbid, &f, &m, &t, &o);
    if (db == DB_S_INCOMPATIBLE) {
      // Remembered in the handle's state, which the name read also consults: one such answer turns
      // off later attempts at the plain quick read in both methods. This call is not failed by it
      // but goes on to the transaction read below.
      v->quick_read_state = vob::QUICK_NONE;
    } else if (db != 0) {
      return r.failed(TBS_ST_ERROR, __LINE__, db == DB_S_NOT_FOUND);
    } else {
      v->quick_read_state = vob::QUICK_WORKS;
      got = true;
    }
  }
  if (!got) {
    tbs_status_t st = r.start();
    if (st != 0) return r.failed(st, __LINE__);
    const int32_t db = db_obj_get_info(r.dbh(), dbid, &f, &m, &t, &o);
    if (db != 0) return r.db_failed(db, __LINE__);
  }
  // All four facts are offered to their caches whichever of them were asked for, because the read
  // brought them all. A later call for another fact of the same object can then be answered
  // without the database.
  map_objflags_cache_save(v, dbid, f);
  map_objtype_cache_save(v, dbid, t);
  map_mtype_cache_save(v, dbid, m);
  // An oid already held for this object is not stored a second time.
  if (!vob::oid_cache_holds(v, dbid, o)) map_oid_cache_save(v, dbid, &o);
  // After a quick read no transaction was started, and this returns 0 at once.
  const tbs_status_t st = r.end();
  if (st != 0) return r.failed(st, __LINE__);
  // The outputs are written last, once nothing can fail any more.
  if (flags != nullptr) *flags = f;
  if (mtype != nullptr) *mtype = m;
  if (type != nullptr) *type = t;
  if (oid != nullptr) *oid = o;
  return 0;
}

tbs_status_t map_obj_get_info(vobh_t v, tbs_dbid_t dbid, uint32_t *flags, int32_t *mtype,
                              tbs_dbid_t *type, tbs_oid_t *oid) {
  return map_obj_get_info_general(v, dbid, flags, mtype, type, oid, nullptr);
}

tbs_status_t map_obj_get_flags(vobh_t v, tbs_dbid_t dbid, uint32_t *flags) {
  vob::trace_called(vob::kMapSubsystem, "map_obj_get_flags");
  // The general read takes a null output as a fact not wanted and would return 0 with nothing
  // fetched. The null is therefore refused here, as in the meta-type and type forms below.
  if (flags == nullptr) return map_cache_obj_invalid("map_obj_get_flags", __LINE__);
  return map_obj_get_info_general(v, dbid, flags, nullptr, nullptr, nullptr, nullptr);
}

namespace {

// The meta-type cache's answer: true on a hit (a probe and a hit counted); a miss counts nothing,
// the general read counts it.
inline bool mtype_from_cache(vobinfo_t *v, tbs_dbid_t dbid, int32_t *mtype) {
  // The cache pointer is not tested here; map_obj_get_mtype does that before it comes this way.
  // The value is copied out with memcpy, so the stored bytes need no particular alignment.
  const void *data = hash_int_find(v->mtype_cache, vob::cache_key(dbid));
  if (data == nullptr) return false;
  ++v->mtype_counts.probes;
  ++v->mtype_counts.hits;
  memcpy(mtype, data, sizeof *mtype);
  return true;
}

// map_obj_get_mtype when its entry may be traced.
[[gnu::noinline]] tbs_status_t mtype_traced(vobinfo_t *v, tbs_dbid_t dbid, int32_t *mtype) {
  vob::trace_called(vob::kMapSubsystem, "map_obj_get_mtype");
  if (mtype_from_cache(v, dbid, mtype)) return 0;
  return map_obj_get_mtype_general(v, dbid, mtype, nullptr);
}

}  // namespace

tbs_status_t map_obj_get_mtype(vobh_t v, tbs_dbid_t dbid, int32_t *mtype) {
  // The hot path: an enabled cache that holds the object answers without the bookkeeping of
  // the general read.  Every call out of it is its last act, so that the hit needs no frame.
  if (v != nullptr && v->magic == VOBINFO_MAGIC && mtype != nullptr && dbid != 0 &&
      v->mtype_on && v->mtype_cache != nullptr) {
    // Below verbosity 3 the entry is not traced at all, and the one comparison is the whole cost.
    // The traced form is kept out of line and repeats the lookup itself, so the hit is still
    // counted once.
    if (imsg_trace_verbosity >= 3) return mtype_traced(v, dbid, mtype);
    if (mtype_from_cache(v, dbid, mtype)) return 0;
  }
  // Bad arguments land here too. The tests above only choose the path; a null handle, a dbid of 0
  // or a null output is reported by the general forms.
  return map_obj_get_mtype_general(v, dbid, mtype, nullptr);
}

tbs_status_t map_obj_get_mtype_general(vobh_t v, tbs_dbid_t dbid, int32_t *mtype, int *read) {
  if (mtype == nullptr) return map_cache_obj_invalid("map_obj_get_mtype_general", __LINE__);
  return map_obj_get_info_general(v, dbid, nullptr, mtype, nullptr, nullptr, read);
}

tbs_status_t map_obj_get_type(vobh_t v, tbs_dbid_t dbid, tbs_dbid_t *type) {
  vob::trace_called(vob::kMapSubsystem, "map_obj_get_type");
  if (type == nullptr) return map_cache_obj_invalid("map_obj_get_type", __LINE__);
  return map_obj_get_info_general(v, dbid, nullptr, nullptr, type, nullptr, nullptr);
}

// --- Oids ---

tbs_status_t map_obj_oid_to_dbid(vobh_t v, const tbs_oid_t *oid, tbs_dbid_t *dbid) {
  static constexpr const char kName[] = "map_obj_oid_to_dbid";
  vob::trace_called(vob::kMapSubsystem, kName);
  if (dbid != nullptr) *dbid = 0;
  if (!VOB_CHECK_HANDLE(v, kMapCacheObjModule)) return TBS_ST_ERROR;
  if (oid == nullptr || dbid == nullptr || vob::is_null(*oid))
    return map_cache_obj_invalid(kName, __LINE__);
  // An oid found in the cache gives its dbid without touching the other three caches.
  if (vob::oid_cache_find_dbid(v, *oid, dbid)) return 0;
  vob::FactRead r(v, kName, kMapCacheObjModule);
  tbs_status_t st = r.start();
  if (st != 0) return r.failed(st, __LINE__);
  db_dbid_t found = 0;
  // With the flags, meta-type and type caches all off, only the dbid is worth reading. If even one
  // is on, the fuller call brings all three facts along with the dbid, and a following question
  // about the same object may need no read.
  if (!v->objflags_on && !v->mtype_on && !v->objtype_on) {
    const int32_t db = db_obj_oid_to_dbid(r.dbh(), oid, &found);
    if (db != 0) return r.db_failed(db, __LINE__);
  } else {
    uint32_t flags = 0;
    vob_mtype_t mtype = 0;
    db_dbid_t type = 0;
    const int32_t db = db_obj_oid_get_info(r.dbh(), oid, &found, &flags, &mtype, &type);
    if (db != 0) return r.db_failed(db, __LINE__);
    map_objflags_cache_save(v, found, flags);
    map_mtype_cache_save(v, found, mtype);
    map_objtype_cache_save(v, found, type);
  }
  // Stored under the dbid just found, which serves both directions: the next oid lookup here and
  // the next dbid lookup in map_obj_get_oid_general.
  map_oid_cache_save(v, found, oid);
  st = r.end();
  if (st != 0) return r.failed(st, __LINE__);
  *dbid = found;
  return 0;
}

tbs_status_t map_obj_get_oid_general(vobh_t v, tbs_dbid_t dbid, int use_cache, tbs_oid_t *oid) {
  static constexpr const char kName[] = "map_obj_get_oid_general";
  vob::trace_called(vob::kMapSubsystem, kName);
  if (oid != nullptr) *oid = TBS_OID_NULL;
  if (!VOB_CHECK_HANDLE(v, kMapCacheObjModule)) return TBS_ST_ERROR;
  if (dbid == 0 || oid == nullptr) return map_cache_obj_invalid(kName, __LINE__);
  // With use_cache 0 only the lookup is skipped. The oid read from the database is still saved
  // below, so a read-through call also supplies the cache for later ordinary calls.
  if (use_cache && map_oid_cache_lookup(v, dbid, oid) == 0) return 0;
  vob::FactRead r(v, kName, kMapCacheObjModule);
  tbs_status_t st = r.start();
  if (st != 0) return r.failed(st, __LINE__);
  // Read into a local, so that the caller's oid stays null if the read or the end of the
  // transaction fails.
  tbs_oid_t got = TBS_OID_NULL;
  const int32_t db = db_obj_get_oid(r.dbh(), dbid, &got);
  if (db != 0) return r.db_failed(db, __LINE__);
  map_oid_cache_save(v, dbid, &got);
  st = r.end();
  if (st != 0) return r.failed(st, __LINE__);
  *oid = got;
  return 0;
}

tbs_status_t map_obj_get_oid(vobh_t v, tbs_dbid_t dbid, tbs_oid_t *oid) {
  vob::trace_called(vob::kMapSubsystem, "map_obj_get_oid");
  return map_obj_get_oid_general(v, dbid, 1, oid);
}

tbs_status_t map_obj_get_oid_readthru(vobh_t v, tbs_dbid_t dbid, tbs_oid_t *oid) {
  vob::trace_called(vob::kMapSubsystem, "map_obj_get_oid_readthru");
  return map_obj_get_oid_general(v, dbid, 0, oid);
}

// --- File status ---

tbs_status_t map_obj_get_fstat_db_int(vobh_t v, tbs_dbid_t dbid, int check_perm,
                                      tbs_fstat_db_t *fstat) {
  static constexpr const char kName[] = "map_obj_get_fstat_db_int";
  vob::trace_called(vob::kMapSubsystem, kName);
  if (fstat != nullptr) memset(fstat, 0, sizeof *fstat);
  if (!VOB_CHECK_HANDLE(v, kMapCacheObjModule)) return TBS_ST_ERROR;
  if (dbid == 0 || fstat == nullptr) return map_cache_obj_invalid(kName, __LINE__);
  // Asked once and used for both the lookup and the store, so a caller whose identity does not own
  // the cache neither takes from it nor adds to it.
  const bool cache = vob::namestat_identity(v);
  // The hit is given whatever check_perm says. This relies on the store below, which admits only
  // results of reads made with the permission check.
  if (cache && map_fstat_cache_lookup(v, dbid, fstat) == 0) return 0;
  vob::FactRead r(v, kName, kMapCacheObjModule);
  tbs_status_t st = r.start();
  if (st != 0) return r.failed(st, __LINE__);
  int32_t mtype = 0;
  st = map_obj_get_mtype(v, dbid, &mtype);
  if (st != 0) return r.failed(st, __LINE__);
  bool enforced = false;
  tbs_dbid_t element = 0;
  // Without the check, enforced stays false, and plain_form then picks the read without
  // credentials.
  if (check_perm) {
    st = enforcement_of(v, dbid, mtype, &enforced, &element);
    if (st != 0) return r.failed(st, __LINE__);
  }
  tbs_fstat_db_t got;
  memset(&got, 0, sizeof got);
  if (plain_form(v, enforced)) {
    const int32_t db = db_obj_get_fstat_db(r.dbh(), dbid, &got);
    if (db != 0) return r.db_failed(db, __LINE__);
  } else {
    credutl_sid_credentials_t creds;
    st = own_credentials(&creds);
    if (st != 0) return r.failed(st, __LINE__);
    const int32_t db =
        db_obj_get_fstat_db_cred(r.dbh(), dbid, element, &creds, kFstatPermission, &got);
    // A refusal is turned into not found, so the caller cannot tell a forbidden object from a
    // missing one. It must be tested before the general branch, which would report it as a
    // database error.
    if (db == DB_S_NO_PERMISSION) return r.failed(TBS_ST_NOT_FOUND, __LINE__, true);
    if (db != 0) return r.db_failed(db, __LINE__);
  }
  st = r.end();
  if (st != 0) return r.failed(st, __LINE__);
  // A status read without the check must not be stored: the lookup above would later give it to a
  // caller who asked for the check. The store also waits until the transaction has ended well.
  if (check_perm && cache) map_fstat_cache_save(v, dbid, &got);
  *fstat = got;
  return 0;
}

tbs_status_t map_obj_get_fstat_db(vobh_t v, tbs_dbid_t dbid, tbs_fstat_db_t *fstat) {
  vob::trace_called(vob::kMapSubsystem, "map_obj_get_fstat_db");
  return map_obj_get_fstat_db_int(v, dbid, 1, fstat);
}

tbs_status_t map_obj_get_fstat_db_no_perm(vobh_t v, tbs_dbid_t dbid, tbs_fstat_db_t *fstat) {
  vob::trace_called(vob::kMapSubsystem, "map_obj_get_fstat_db_no_perm");
  return map_obj_get_fstat_db_int(v, dbid, 0, fstat);
}

// --- Names ---

namespace {

constexpr const char kGetName[] = "map_obj_get_name";

// The name cache's answer for map_obj_get_name: true with *st set on a hit (a probe and a hit
// counted); false after counting the probe of a miss.
inline bool name_from_cache(vobinfo_t *v, tbs_dbid_t dbid, size_t size, char *buffer,
                            tbs_status_t *st) {
  // Counted before the search, so a cache that does not exist yet counts as a probe without a hit.
  ++v->name_counts.probes;
  const void *data =
      v->name_cache != nullptr ? hash_int_find(v->name_cache, vob::cache_key(dbid)) : nullptr;
  if (data == nullptr) return false;
  ++v->name_counts.hits;
  // A hit is final even if the name does not fit: *st is then TBS_ST_ENAMETOOLONG and the caller
  // returns it without going to the database, where the name would be no shorter.
  const auto *e = static_cast<const vob::NameEntry *>(data);
  *st = give_name(e->name, e->length, size, buffer, __LINE__);
  return true;
}

// map_obj_get_name once the cache has not answered: the database read, and the store when
// the caller's identity owns the cache (`cache`).
[[gnu::noinline]] tbs_status_t name_read(vobinfo_t *v, tbs_dbid_t dbid, size_t size,
                                         char *buffer, bool cache) {
  static constexpr const char *kName = kGetName;
  vob::FactRead r(v, kName, kMapCacheObjModule);
  int32_t mtype = 0;
  // The meta-type is needed first because enforcement of ACLs is decided by meta-type, and
  // enforcement decides which of the database calls may be used.
  tbs_status_t st = map_obj_get_mtype(v, dbid, &mtype);
  if (st != 0) return r.failed(st, __LINE__);
  bool enforced = false;
  tbs_dbid_t element = 0;
  st = enforcement_of(v, dbid, mtype, &enforced, &element);
  if (st != 0) return r.failed(st, __LINE__);
  // The name is read whole, so that the cache never holds a cut one.
  std::vector<char> name(size > kNameRead ? size : kNameRead, '\0');
  // The room is the larger of the caller's size and 1024: a size of 64 gives 1024, a size of 4096
  // gives 4096. A name too long for the caller is thus still read, and refused later by give_name.
  const int32_t room = int32_t(name.size());
  bool got = false;
  if (plain_form(v, enforced)) {
    if (!v->tr_on && v->quick_read_state != vob::QUICK_NONE) {
      db_db_h_t dbh = nullptr;
      st = map_get_dbh(v, 1, 0, &dbh);
      if (st != 0) return r.failed(st, __LINE__);
      const int32_t db = db_obj_get_name_quick(dbh, dbid, room, name.data());
      if (db == DB_S_INCOMPATIBLE) {
        // Falls through with got still false, so the name is read again inside a transaction. The
        // state is shared with map_obj_get_info_general, which stops trying its quick read as
        // well.
        v->quick_read_state = vob::QUICK_NONE;
      } else if (db != 0) {
        return r.failed(TBS_ST_ERROR, __LINE__, db == DB_S_NOT_FOUND);
      } else {
        v->quick_read_state = vob::QUICK_WORKS;
        got = true;
      }
    }
    if (!got) {
      st = r.start();
      if (st != 0) return r.failed(st, __LINE__);
      const int32_t db = db_obj_get_name(r.dbh(), dbid, room, name.data());
      if (db != 0) return r.db_failed(db, __LINE__);
    }
  } else {
    // Credentials are fetched only on this branch, so a plain read does not depend on their being
    // available.
    credutl_sid_credentials_t creds;
    st = own_credentials(&creds);
    if (st != 0) return r.failed(st, __LINE__);
    v->quick_read_state = vob::QUICK_WORKS;
    // With tr_on set the name is read through a transaction of r; otherwise the quick form is used
    // and r.end() below has nothing to do. Both forms take the same element, credentials and
    // permission, and both turn a refusal into not found.
    if (!v->tr_on) {
      db_db_h_t dbh = nullptr;
      st = map_get_dbh(v, 1, 0, &dbh);
      if (st != 0) return r.failed(st, __LINE__);
      const int32_t db = db_obj_get_name_cred_quick(dbh, dbid, element, room, &creds,
                                                    kNamePermission, name.data());
      if (db == DB_S_NO_PERMISSION) return r.failed(TBS_ST_NOT_FOUND, __LINE__, true);
      if (db != 0) return r.failed(TBS_ST_ERROR, __LINE__, db == DB_S_NOT_FOUND);
    } else {
      st = r.start();
      if (st != 0) return r.failed(st, __LINE__);
      const int32_t db = db_obj_get_name_cred(r.dbh(), dbid, element, room, &creds,
                                              kNamePermission, name.data());
      if (db == DB_S_NO_PERMISSION) return r.failed(TBS_ST_NOT_FOUND, __LINE__, true);
      if (db != 0) return r.db_failed(db, __LINE__);
    }
  }
  // Guarantees that strlen stops inside the buffer, even if the read filled it to the last byte.
  // The vector is never empty, since it holds at least kNameRead bytes.
  name.back() = '\0';
  st = give_name(name.data(), strlen(name.data()), size, buffer, __LINE__);
  if (st != 0) return r.failed(st, __LINE__);
  // Stored with meta-type 0, which map_obj_resolve_name takes as not yet known and fills in when
  // the name first matches. A name the caller's buffer could not hold has already returned above
  // and is not stored.
  if (cache) map_name_cache_save(v, dbid, 0, name.data());
  st = r.end();
  if (st != 0) return r.failed(st, __LINE__);
  return 0;
}

}  // namespace

tbs_status_t map_obj_get_name(vobh_t v, tbs_dbid_t dbid, size_t size, char *buffer) {
  static constexpr const char *kName = kGetName;
  // The hot path, while nothing is traced (the entry trace and the meta-type check at level 1
  // are then both silent): a valid handle and buffer go straight to the cache.
  if (imsg_trace_verbosity < 1 && v != nullptr && v->magic == VOBINFO_MAGIC && buffer != nullptr) {
    // Leaves an empty string for the caller if the call fails later. A size of 0 has no byte to
    // write.
    if (size > 0) buffer[0] = '\0';
    const bool cache = vob::namestat_identity(v);
    tbs_status_t st = 0;
    if (cache && v->name_on && name_from_cache(v, dbid, size, buffer, &st)) return st;
    return name_read(v, dbid, size, buffer, cache);
  }
  vob::trace_called(vob::kMapSubsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kMapCacheObjModule)) return TBS_ST_ERROR;
  if (buffer == nullptr) return map_cache_obj_invalid(kName, __LINE__);
  if (size > 0) buffer[0] = '\0';
  // These checks belong to tracing at level 1 and cost a meta-type lookup. When it is off, the
  // dbid goes to the cache and the read as it came.
  if (imsg_trace_wanted(vob::kMapSubsystem, 1)) {
    if (dbid == 0) return map_cache_obj_invalid(kName, __LINE__);
    int32_t mtype = 0;
    const tbs_status_t st = map_obj_get_mtype(v, dbid, &mtype);
    if (st != 0) return st;
    if (!vob::name_bearing(mtype))
      return vob::not_supported(kName, mtype, kMapCacheObjModule, __LINE__);
  }
  const bool cache = vob::namestat_identity(v);
  tbs_status_t st = 0;
  if (cache && v->name_on && name_from_cache(v, dbid, size, buffer, &st)) return st;
  return name_read(v, dbid, size, buffer, cache);
}

tbs_status_t map_obj_resolve_name(vobh_t v, int32_t mtype, const char *name, tbs_dbid_t *dbid) {
  static constexpr const char kName[] = "map_obj_resolve_name";
  vob::trace_called(vob::kMapSubsystem, kName);
  if (dbid != nullptr) *dbid = 0;
  if (!VOB_CHECK_HANDLE(v, kMapCacheObjModule)) return TBS_ST_ERROR;
  if (name == nullptr || dbid == nullptr) return map_cache_obj_invalid(kName, __LINE__);
  // Checked on every call, unlike in map_obj_get_name, because the meta-type is the caller's own
  // argument and needs no lookup.
  if (!vob::name_bearing(mtype))
    return vob::not_supported(kName, mtype, kMapCacheObjModule, __LINE__);
  const bool cache = vob::namestat_identity(v);
  if (cache && v->name_on) {
    // The cache is keyed by dbid, so finding a name means walking the entries. The whole walk
    // counts as one probe, however many entries it passes.
    ++v->name_counts.probes;
    hash_cursor_t *cursor = nullptr;
    int32_t *key = nullptr;
    void *data = nullptr;
    while (v->name_cache != nullptr && hash_int_next(v->name_cache, &cursor, &key, &data)) {
      auto *e = static_cast<vob::NameEntry *>(data);
      // An entry of meta-type 0 is let through when its name matches, because only then is it
      // worth finding out its meta-type. Entries with another known meta-type are passed over, as
      // the same name may belong to objects of different meta-types.
      if ((e->mtype != mtype && e->mtype != 0) || strcmp(e->name, name) != 0) continue;
      if (e->mtype == 0) {
        int32_t known = 0;
        const tbs_status_t st = map_obj_get_mtype(v, e->dbid, &known);
        if (st != 0) {
          // Leaving the loop before the entries run out requires closing the scan, here and on the
          // hit below.
          hash_term_scan(&cursor);
          return st;
        }
        // Kept in the entry even when it turns out to be the wrong one, so the next walk can pass
        // over it without asking again.
        e->mtype = known;
        if (known != mtype) continue;
      }
      hash_term_scan(&cursor);
      ++v->name_counts.hits;
      *dbid = e->dbid;
      return 0;
    }
  }
  vob::FactRead r(v, kName, kMapCacheObjModule);
  tbs_status_t st = r.start();
  if (st != 0) return r.failed(st, __LINE__);
  int flag = 0;
  // enforcement_of is not used because it needs a dbid to find an element, and the dbid is what is
  // being sought. The meta-type alone decides here.
  st = acc_check_acls_enforced(v, mtype, &flag);
  if (st != 0) return r.failed(st, __LINE__);
  db_dbid_t found = 0;
  if (plain_form(v, flag != 0)) {
    const int32_t db = db_obj_resolve_name(r.dbh(), mtype, name, &found);
    if (db != 0) return r.db_failed(db, __LINE__);
  } else {
    credutl_sid_credentials_t creds;
    st = own_credentials(&creds);
    if (st != 0) return r.failed(st, __LINE__);
    const int32_t db =
        db_obj_resolve_name_cred(r.dbh(), mtype, name, &creds, kNamePermission, &found);
    // Missing and forbidden names give the same answer, and neither is reported as a database
    // error.
    if (db == DB_S_NOT_FOUND || db == DB_S_NO_PERMISSION)
      return r.failed(TBS_ST_NOT_FOUND, __LINE__, true);
    if (db != 0) return r.db_failed(db, __LINE__);
  }
  // Stored with its meta-type, unlike the names saved by name_read, so a later walk can match it
  // without a lookup.
  if (cache) map_name_cache_save(v, found, mtype, name);
  st = r.end();
  if (st != 0) return r.failed(st, __LINE__);
  *dbid = found;
  return 0;
}

// --- Permissions ---

tbs_status_t map_obj_get_permission(vobh_t v, tbs_dbid_t dbid, uint32_t *perms) {
  static constexpr const char kName[] = "map_obj_get_permission";
  vob::trace_called(vob::kMapSubsystem, kName);
  if (perms != nullptr) *perms = 0;
  if (!VOB_CHECK_HANDLE(v, kMapCacheObjModule)) return TBS_ST_ERROR;
  if (dbid == 0 || perms == nullptr) return map_cache_obj_invalid(kName, __LINE__);
  // Fetched before the cache is consulted, because the cached permissions belong to one identity
  // and are valid only for a caller who matches it.
  credutl_sid_credentials_t creds;
  tbs_status_t st = own_credentials(&creds);
  if (st != 0) return st;
  bool mine = false;
  // NOBODY marks a permission cache that has no owner yet. The first caller's credentials become
  // the owner, and the lookup is skipped on this call. Later callers are compared with them: the
  // same identity may use the cache, while another leaves `mine` false and reads the database each
  // time.
  if (v->objperm_sids.usid.type == CREDUTL_SID_TYPE_NOBODY) {
    vob::Inhibit bracket;
    v->objperm_sids = creds;
    mine = true;
  } else if (vob::same_sids(creds, v->objperm_sids)) {
    mine = true;
    if (map_objperm_cache_lookup(v, dbid, perms) == 0) return 0;
  }
  vob::FactRead r(v, kName, kMapCacheObjModule);
  st = r.start();
  if (st != 0) return r.failed(st, __LINE__);
  tbs_acl_permission_set_t bits = 0;
  const int32_t db = db_obj_get_permission(r.dbh(), dbid, &creds, &bits);
  if (db != 0) {
    // Names the object in the log before the database status is reported. The cast makes the
    // argument an int, as the %d in the message requires.
    tbs_log_int_error(vob::kMapSubsystem, vob::map_table(), kMapNoPermission, kMapCacheObjModule,
                      __LINE__, nullptr, int(dbid));
    // Goes to failed() directly and not through db_failed(), so that a not-found status is
    // reported here as well; the flag still adds the not-found trace line.
    return r.failed(
        map_db_report_error_trace(v, db, vob::kMapSubsystem, kMapCacheObjModule, __LINE__),
        __LINE__, db == DB_S_NOT_FOUND);
  }
  st = r.end();
  if (st != 0) return r.failed(st, __LINE__);
  // Bits read for another identity are returned but not stored, or the owner would later be given
  // someone else's permissions.
  if (mine) map_objperm_cache_save(v, dbid, bits);
  *perms = bits;
  return 0;
}

}  // extern "C"
