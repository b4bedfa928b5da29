// Storage pools: reads of a pool's kind, record and pathname, lookup by name, the scans of the
// elements and derived objects that use a pool, and the in-use check; the pool module's
// message table.
#include "vob/session/pool.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "map_priv.h"
#include "pool_priv.h"
#include "tbs/tbs_product.h"
#include "vob/object/obj.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/map_stg.h"
#include "vob/session/utl.h"

namespace {

constexpr const char kPoolModule[] = "pool";
constexpr const char kPoolOwnSubsystem[] = "vob/pool";
// The object type number that both check_pool and pool_lookup require of a pool.
constexpr int32_t kPoolMtypePool = 12;
// The one pool kind for which pool_check_used also scans for derived objects.
constexpr int32_t kDerivedPool = 2;
// Size of the local name buffers; pool_name_and_kind fixes it in its parameter type, so a buffer
// of another size does not compile there.
constexpr size_t kPoolNameSize = 256;
constexpr size_t kPoolPnameSize = 1024;

// Indexes of the common table, the general table and the pool table.
constexpr int kPoolCommonInvalidArgs = 38;
constexpr int kPoolCommonNoStorage = 39;
constexpr int kPoolCommonBufferTooSmall = 45;
constexpr int kVobUnsupportedKind = 0;
constexpr int kPoolObsolete = 0;
constexpr int kPoolElemsUse = 8;
constexpr int kPoolDosStored = 9;

// A message is addressed by its position here, so a text inserted or removed in the middle shifts
// the ones after it and breaks constants such as kPoolElemsUse. New texts belong at the end.
constexpr const char *kTexts[] = {
    /* 0 */ "Pool is obsolete: \"%s\".\n",
    /* 1 */ "Invalid pool size or age.\n",
    /* 2 */ "Reclaim size of pool cannot be larger than maximum size.\n",
    /* 3 */ "Predefined pool used to store versions.",
    /* 4 */ "Predefined pool used to store derived objects.",
    /* 5 */ "Predefined pool used to store cleartext versions.",
    /* 6 */ "Changed definition of pool.",
    /* 7 */ "Can't update definition of source pool.\n",
    /* 8 */ "There are elements using pool \"%s\".\n",
    /* 9 */ "There are derived objects stored in pool \"%s\".\n",
    /* 10 */ "Locked by remove pool command.",
    /* 11 */ "Destroyed pool \"%s\".",
    /* 12 */ "",
    /* 13 */ "Pool must be unlocked before it can be removed.\n",
    /* 14 */ "Linktext for pool must be an absolute path.\n",
    /* 15 */ "Linktext for pool does not appear to be a global path.\n",
    /* 16 */ "Unable to copy container \"%s\" to \"%s\": %s.\n",
    /* 17 */ "Problem scanning pool \"%s\": %s.\n",
    /* 18 */ "The most likely cause for being unable to determine a \ntype manager name is that a "
             "new type manager is not installed \nin the this machine's type manager directory.\n",
    /* 19 */ "Unable to restore the original pool id info file.\n",
    /* 20 */ "Unable to refresh pool identity information.\n",
    /* 21 */ "Pool identity is incorrect in \"%s\".\n",
    /* 22 */ "Can't link \"%s\" to \"%s\": %s.\n",
    /* 23 */ "Unable to check if preserving \"%s\": %s\n",
    /* 24 */ "Unable to force delete of containers: %s\n",
    /* 25 */ "Unable to create a container in vob \"%s\", because group \"%s\" not in vob's group "
             "list.\n",
    /* 26 */ "Your account must be permitted to lock the pool before it can be removed.\n",
    /* 27 */ "Unable to retrieve effective ACL for object, container path=%s: %s\n",
    /* 28 */ "Unable to apply ACL during oplog replay; container \"%s\" will only be accessible to "
             "VOB owner.\n",
    /* 29 */ "Unable to change protection on container \"%s\": %s.\n",
};
constexpr size_t kPoolCount = sizeof kTexts / sizeof kTexts[0];
// Fails the build when a text is added or dropped without this number being changed as well.
static_assert(kPoolCount == 30);

template <size_t N>
constexpr std::array<uint16_t, N> ids_from_one() {
  // Ids run one ahead of the indexes: the text at index 8 gets id 9.
  std::array<uint16_t, N> ids{};
  for (size_t i = 0; i < N; ++i) ids[i] = static_cast<uint16_t>(i + 1);
  return ids;
}
constexpr auto kIds = ids_from_one<kPoolCount>();
const imsg_msg_table_t kPoolTable = {"vob_lib", kPoolOwnSubsystem, 26, kPoolCount,
                                     kTexts,    kIds.data()};

// The line passed in is the caller's __LINE__, so the log entry points at the rejected call rather
// than at this helper.
tbs_status_t pool_own_invalid_args(const char *name, int line) {
  tbs_log_int_error(kPoolOwnSubsystem, _tbs_cmsg_tbs_msg_table_adr(), kPoolCommonInvalidArgs,
                    kPoolModule, line, nullptr, name);
  return TBS_ST_ERROR;
}

// Has a status of its own, so that a caller can tell a short buffer from the general TBS_ST_ERROR.
tbs_status_t pool_too_small(int line) {
  tbs_log_int_error(kPoolOwnSubsystem, _tbs_cmsg_tbs_msg_table_adr(), kPoolCommonBufferTooSmall,
                    kPoolModule, line, nullptr);
  return TBS_ST_ENAMETOOLONG;
}

// The entry of every operation: its trace and the handle check.
bool pool_own_enter(vobh_t v, const char *name) {
  vob::trace_called(kPoolOwnSubsystem, name);
  return VOB_CHECK_HANDLE(v, kPoolModule);
}

// While the facility traces at level 1, an operation that takes a pool first checks that the
// object is one.
tbs_status_t check_pool(vobh_t v, const char *name, tbs_dbid_t pool) {
  // Without that trace level the answer is 0 for whatever id is given, even 0, so success here is
  // no proof that the object is a pool. The check costs an extra read of the object's type.
  if (!imsg_trace_wanted(kPoolOwnSubsystem, 1)) return 0;
  if (pool == 0) return pool_own_invalid_args(name, __LINE__);
  int32_t mtype = 0;
  const tbs_status_t st = map_obj_get_mtype(v, pool, &mtype);
  if (st != 0) return st;
  if (mtype == kPoolMtypePool) return 0;
  tbs_log_int_error(kPoolOwnSubsystem, vob::vob_table(), kVobUnsupportedKind, kPoolModule, __LINE__,
                    nullptr, name, utl_mtype_to_str(mtype));
  return TBS_ST_ERROR;
}

// One read transaction of area 1: start, then end or abort.  A failed database call is
// reported under the pool facility.
class PoolRead {
 public:
  // No transaction is open until start succeeds. A non-null dbh_ marks one that is still to be
  // finished, and the destructor aborts it, so callers can return early at any point after start.
  explicit PoolRead(vobh_t v) : v_(v) {}
  ~PoolRead() { abort(); }
  // A copy would hold the same handle, and both destructors would try to abort the one
  // transaction.
  PoolRead(const PoolRead &) = delete;
  PoolRead &operator=(const PoolRead &) = delete;

  tbs_status_t start() { return map_db_start_trans(v_, 1, MAP_DB_INTENT_READ, &dbh_); }
  // The handle goes by address because abort tests it: after a successful end, the destructor does
  // nothing only if the handle has been cleared through this pointer.
  tbs_status_t end() { return map_db_end_trans(v_, &dbh_); }
  void abort() {
    if (dbh_ != nullptr) (void)map_db_abort_trans(v_, &dbh_);
  }
  // Turns a database status into the status the caller returns. The failure is reported before the
  // abort, and the abort's own result is dropped so that it cannot hide the first error.
  tbs_status_t db_failed(int32_t db_status, int line) {
    const tbs_status_t st =
        map_db_report_error_trace(v_, db_status, kPoolOwnSubsystem, kPoolModule, line);
    abort();
    return st;
  }
  db_db_h_t dbh() const { return dbh_; }

 private:
  vobh_t v_;
  db_db_h_t dbh_ = nullptr;
};

// Undoes both steps of opening a cursor in pool_next_batch: the calloc of the record and the count
// taken by map_new_open_cursor. Clearing the caller's pointer is also how the end of a scan is
// shown.
void pool_free_cursor(vobh_t v, ob_cursor_t **cursor) {
  free(*cursor);
  *cursor = nullptr;
  map_removed_open_cursor(v);
}

// The scan protocol shared by the element and derived-object scans: `ask(dbh, &position,
// &got)` asks the database for the next batch and answers a database status.
template <class Ask>
tbs_status_t pool_next_batch(vobh_t v, const char *name, tbs_dbid_t pool, ob_cursor_t **cursor,
                        int32_t maximum, const void *out, int32_t *count, Ask ask) {
  // A null *cursor starts a scan, and a null *cursor on return ends it. With five entries and a
  // maximum of 2, the calls may give 2, 2 and 1; if the database reports the end with that last
  // entry, a fourth call gives 0 and frees the cursor. Calling again after that starts over from
  // the beginning.
  if (!pool_own_enter(v, name)) return TBS_ST_ERROR;
  if (cursor == nullptr || maximum <= 0 || out == nullptr || count == nullptr)
    return pool_own_invalid_args(name, __LINE__);
  *count = 0;
  tbs_status_t st = check_pool(v, name, pool);
  if (st != 0) return st;
  if (*cursor == nullptr) {
    // The cursor is registered before its record exists, so a failed allocation has to take the
    // registration back.
    st = map_new_open_cursor(v);
    if (st != 0) return st;
    // Zeroed memory gives the starting position 0 and a clear exhausted flag.
    auto *record = static_cast<ob_cursor_t *>(calloc(1, sizeof(ob_cursor_t)));
    if (record == nullptr) {
      map_removed_open_cursor(v);
      tbs_log_int_error(kPoolOwnSubsystem, _tbs_cmsg_tbs_msg_table_adr(), kPoolCommonNoStorage,
                        kPoolModule, __LINE__, nullptr);
      return TBS_ST_ERROR;
    }
    *cursor = record;
  } else if ((*cursor)->exhausted) {
    // The previous call delivered the last entries, so this one only announces the end, without
    // asking the database.
    pool_free_cursor(v, cursor);
    return 0;
  }
  // Each batch runs in its own transaction; only the position kept in the cursor links one batch
  // to the next. If the batch fails, the cursor stays allocated and the caller still has to close
  // it.
  PoolRead r(v);
  st = r.start();
  if (st != 0) return st;
  // The database advances a local copy, so a failed batch leaves the cursor where it was.
  db_rcursor_h_t position = (*cursor)->position;
  int32_t got = 0;
  const int32_t db = ask(r.dbh(), &position, &got);
  if (db != 0) return r.db_failed(db, __LINE__);
  // A count outside 0 to maximum cannot describe the caller's array. The destructor of r aborts
  // the transaction on this return.
  if (got < 0 || got > maximum) {
    vob::unexpected(kPoolModule, __LINE__);
    return TBS_ST_ERROR;
  }
  // The position and the count are stored only after the transaction has ended well. On failure
  // the count stays 0, whatever the output array already holds.
  st = r.end();
  if (st != 0) return st;
  (*cursor)->position = position;
  // Position 0 means that the database has nothing further. If this batch has entries, the cursor
  // must survive one more call, because a null pointer returned with them would make the next call
  // restart the scan.
  if (position == 0) {
    if (got == 0)
      pool_free_cursor(v, cursor);
    else
      (*cursor)->exhausted = 1;
  }
  *count = got;
  return 0;
}

// Whether a scan finds anything: one entry is enough; the cursor is closed after it.
template <class Next>
tbs_status_t any_entry(vobh_t v, int *found, Next next) {
  ob_cursor_t *cursor = nullptr;
  tbs_dbid_t one = 0;
  int32_t n = 0;
  // The scan is asked for at most one entry, which lands in a local and is discarded.
  const tbs_status_t st = next(&cursor, &one, &n);
  *found = st == 0 && n > 0 ? 1 : 0;
  // Closing is done after a failed scan too, since the cursor may still be open then. After an
  // empty scan the pointer may already be null.
  const tbs_status_t closed = ob_cursor_close(v, &cursor);
  // The scan's error takes precedence over one from closing.
  return st != 0 ? st : closed;
}

// The pool's name and kind, from which each of its pathnames is made.
tbs_status_t pool_name_and_kind(vobh_t v, const char *routine, tbs_dbid_t pool,
                                char (&name)[kPoolNameSize], int32_t *kind) {
  // The name parameter is a reference to an array, so sizeof below yields the full 256 and not the
  // size of a pointer.
  tbs_status_t st = check_pool(v, routine, pool);
  if (st != 0) return st;
  st = map_obj_get_name(v, pool, sizeof name, name);
  if (st != 0) return st;
  return map_pool_get_poolkind(v, pool, kind);
}

}  // namespace

extern "C" {

const imsg_msg_table_t *_pool_vob_msg_table_adr(void) { return &kPoolTable; }

tbs_status_t pool_get_poolkind(vobh_t v, tbs_dbid_t pool, int32_t *kind) {
  static const char kName[] = "pool_get_poolkind";
  if (!pool_own_enter(v, kName)) return TBS_ST_ERROR;
  if (kind == nullptr) return pool_own_invalid_args(kName, __LINE__);
  const tbs_status_t st = check_pool(v, kName, pool);
  if (st != 0) return st;
  return map_pool_get_poolkind(v, pool, kind);
}

// The record is read into a local and handed over only when everything has succeeded, so *info is
// untouched on failure. With STG_AREA_HEAP the caller receives the database's own record and frees
// it with pool_free_info; with another area the alert command is copied into that area.
tbs_status_t pool_get_info(vobh_t v, tbs_dbid_t pool, stg_area_t area, vob_pool_info_t *info) {
  static const char kName[] = "pool_get_info";
  if (!pool_own_enter(v, kName)) return TBS_ST_ERROR;
  if (info == nullptr || area == STG_AREA_NULL) return pool_own_invalid_args(kName, __LINE__);
  tbs_status_t st = check_pool(v, kName, pool);
  if (st != 0) return st;
  PoolRead r(v);
  st = r.start();
  if (st != 0) return st;
  vob_pool_info_t got;
  memset(&got, 0, sizeof got);
  int32_t db = db_pool_get_info(r.dbh(), pool, &got);
  if (db != 0) return r.db_failed(db, __LINE__);
  if (area != STG_AREA_HEAP) {
    // The copy is taken before the database's record is freed, and its alert_cmd is replaced at
    // once because the original string goes away with that record. A null command stays null.
    vob_pool_info_t copy = got;
    copy.alert_cmd = got.alert_cmd != nullptr ? stg_area_strdup(area, got.alert_cmd) : nullptr;
    db = db_pool_free_info(r.dbh(), &got);
    if (db != 0) return r.db_failed(db, __LINE__);
    got = copy;
  }
  st = r.end();
  if (st != 0) {
    // Only a heap record is still owned here; in the other case the database's record is already
    // gone and the string belongs to the area.
    if (area == STG_AREA_HEAP) (void)db_pool_free_info(r.dbh(), &got);
    return st;
  }
  *info = got;
  return 0;
}

tbs_status_t pool_free_info(vobh_t v, vob_pool_info_t *info) {
  static const char kName[] = "pool_free_info";
  if (!pool_own_enter(v, kName)) return TBS_ST_ERROR;
  if (info == nullptr) return pool_own_invalid_args(kName, __LINE__);
  // Freeing needs only a database handle, not a transaction, so PoolRead is not used and there is
  // nothing to abort on failure.
  db_db_h_t dbh = nullptr;
  const tbs_status_t st = map_get_dbh(v, 0, 0, &dbh);
  if (st != 0) return st;
  const int db = db_pool_free_info(dbh, info);
  return db != 0 ? map_db_report_error(v, db) : 0;
}

tbs_status_t pool_get_pname(vobh_t v, tbs_dbid_t pool, int relative, size_t size, char *buffer) {
  static const char kName[] = "pool_get_pname";
  if (!pool_own_enter(v, kName)) return TBS_ST_ERROR;
  if (buffer == nullptr) return pool_own_invalid_args(kName, __LINE__);
  char name[kPoolNameSize];
  int32_t kind = 0;
  tbs_status_t st = pool_name_and_kind(v, kName, pool, name, &kind);
  if (st != 0) return st;
  // The path is built locally first, so the caller's buffer is written only if the whole path
  // fits.
  char pname[kPoolPnameSize];
  st = map_get_pool_pname(v, vob_poolkind_t(kind), name, relative, sizeof pname, pname);
  if (st != 0) return st;
  const size_t n = strlen(pname);
  // The terminator counts: a path of 10 characters needs a size of 11, and a size of 10 is
  // refused.
  if (n + 1 > size) return pool_too_small(__LINE__);
  memcpy(buffer, pname, n + 1);
  return 0;
}

// With check_obsolete zero, an obsolete pool is returned like any other. Otherwise it prints a
// message and sets *pool to 0, while the other failures leave *pool as it was.
tbs_status_t pool_lookup(vobh_t v, const char *name, int check_obsolete, tbs_dbid_t *pool) {
  static const char kName[] = "pool_lookup";
  if (!pool_own_enter(v, kName)) return TBS_ST_ERROR;
  if (name == nullptr || pool == nullptr) return pool_own_invalid_args(kName, __LINE__);
  tbs_dbid_t found = 0;
  tbs_status_t st = map_obj_resolve_name(v, kPoolMtypePool, name, &found);
  if (st != 0) return st;
  if (check_obsolete) {
    int obsolete = 0;
    st = obj_get_obsolete(v, found, &obsolete);
    if (st != 0) return st;
    if (obsolete) {
      imsg_print(IMSG_KIND_ERROR, &kPoolTable, kPoolObsolete, name);
      *pool = 0;
      return TBS_ST_ERROR;
    }
  }
  *pool = found;
  return 0;
}

tbs_status_t pool_next_elems(vobh_t v, tbs_dbid_t pool, ob_cursor_t **cursor, int32_t maximum,
                             tbs_dbid_t *elements, int32_t *count) {
  return pool_next_batch(v, "pool_next_elems", pool, cursor, maximum, elements, count,
                    [&](db_db_h_t dbh, db_rcursor_h_t *position, int32_t *got) {
                      // The output array is captured here; pool_next_batch sees it only as a
                      // pointer to test for null before this runs.
                      return db_pool_next_elems(dbh, pool, position, maximum, elements, got);
                    });
}

tbs_status_t pool_next_dos(vobh_t v, tbs_dbid_t pool, ob_cursor_t **cursor, int32_t maximum,
                           tbs_dbid_t *dos, int32_t *count) {
  return pool_next_batch(v, "pool_next_dos", pool, cursor, maximum, dos, count,
                    [&](db_db_h_t dbh, db_rcursor_h_t *position, int32_t *got) {
                      return db_pool_next_dos(dbh, pool, position, maximum, dos, got);
                    });
}

// The answer is in *used, and the status depends on quiet: a pool in use gives 0 when quiet, but a
// message and TBS_ST_ERROR otherwise. A caller that is not quiet must therefore read *used to tell
// "in use" from a failed check.
tbs_status_t pool_check_used(vobh_t v, tbs_dbid_t pool, int quiet, int *used) {
  static const char kName[] = "pool_check_used";
  if (!pool_own_enter(v, kName)) return TBS_ST_ERROR;
  if (used == nullptr) return pool_own_invalid_args(kName, __LINE__);
  *used = 0;
  tbs_status_t st = check_pool(v, kName, pool);
  if (st != 0) return st;
  // One read transaction around both scans, so that they see one state of the VOB.
  PoolRead r(v);
  st = r.start();
  if (st != 0) return st;
  int elems = 0;
  // The scan starts and ends a PoolRead of its own inside the one opened above.
  st = any_entry(v, &elems, [&](ob_cursor_t **c, tbs_dbid_t *one, int32_t *n) {
    return pool_next_elems(v, pool, c, 1, one, n);
  });
  if (st != 0) return st;
  int dos = 0;
  // One use is enough, so the derived objects are looked at only when no element was found, and
  // then only for a pool of kind 2.
  if (!elems) {
    int32_t kind = 0;
    st = map_pool_get_poolkind(v, pool, &kind);
    if (st != 0) return st;
    if (kind == kDerivedPool) {
      st = any_entry(v, &dos, [&](ob_cursor_t **c, tbs_dbid_t *one, int32_t *n) {
        return pool_next_dos(v, pool, c, 1, one, n);
      });
      if (st != 0) return st;
    }
  }
  // The transaction is finished before the name is fetched and the message printed. The earlier
  // returns leave the abort to the destructor.
  st = r.end();
  if (st != 0) return st;
  if (!elems && !dos) return 0;
  *used = 1;
  if (quiet) return 0;
  char name[kPoolNameSize];
  st = map_obj_get_name(v, pool, sizeof name, name);
  if (st != 0) return st;
  // Picks text 8 for elements or text 9 for derived objects; both take the pool's name.
  imsg_print(IMSG_KIND_ERROR, &kPoolTable, elems ? kPoolElemsUse : kPoolDosStored, name);
  return TBS_ST_ERROR;
}

}  // extern "C"

namespace vob {

// Makes both pathnames from a single read of the name and kind. Either output may be null and is
// then skipped.
tbs_status_t pool_get_pnames(vobh_t v, tbs_dbid_t pool, std::string *rel, std::string *global) {
  static const char kName[] = "pool_get_pname";
  if (!pool_own_enter(v, kName)) return TBS_ST_ERROR;
  char name[kPoolNameSize];
  int32_t kind = 0;
  tbs_status_t st = pool_name_and_kind(v, kName, pool, name, &kind);
  if (st != 0) return st;
  // The relative path is made first, so if the global one fails, *rel may already have been set.
  for (auto [relative, out] : {std::pair{1, rel}, std::pair{0, global}}) {
    if (out == nullptr) continue;
    char pname[kPoolPnameSize];
    st = map_get_pool_pname(v, vob_poolkind_t(kind), name, relative, sizeof pname, pname);
    if (st != 0) return st;
    *out = pname;
  }
  return 0;
}

}  // namespace vob
