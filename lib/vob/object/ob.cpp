// Whole-VOB queries: facts of the database and of the VOB object, the lock state, the storage
// directory through the vob server, the VOBs linked by hyperlinks of the VOB object, the
// policies and role maps naming a principal, and the VOB object's registry attributes.
#include "vob/object/ob.h"

#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "ks/credutl.h"
#include "ks/fileutl.h"
#include "ks/fileutl_walk.h"
#include "map_priv.h"
#include "ob_d_priv.h"
#include "tbs/tbs_acl.h"
#include "tbs/tbs_product.h"
#include "vob/access/type.h"
#include "vob/object/ob_msgs.h"
#include "vob/object/obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/utl.h"
#include "vob/session/utl_obj.h"
#include "vob/session/vobsvr.h"

namespace {

// Answers questions about a whole VOB, largely through short read transactions. ob_enter traces
// the call and checks the handle, the arguments are tested next, and an ObRead then opens one
// database area, maps database statuses and aborts on failure. Storage requests go another way:
// storage_call turns a full pathname into one relative to the storage directory, and the vob
// server does the work. The linked-VOB queries share one growing list, which the recursive walk
// both fills and consults to avoid visiting a VOB twice.
constexpr const char kObModule[] = "ob";
constexpr const char kObOwnSubsystem[] = "vob/ob";

// Indexes of the common table.
constexpr int kObCommonRemove = 23;
constexpr int kObCommonAccess = 25;
constexpr int kObCommonCreateDir = 26;
constexpr int kCommonSymlink = 27;
constexpr int kObCommonInvalidArgs = 38;
constexpr int kObCommonNoStorage = 39;
constexpr int kObCommonBufferTooSmall = 45;
// Indexes of the general table ("vob").
constexpr int kObVobAbortNotFound = 1;
// Indexes of the module's table ("vob/ob").
constexpr int kObObNotConsistent = 11;
constexpr int kObLockedForSome = 12;
constexpr int kObLocked = 13;
constexpr int kObUnlocked = 14;
constexpr int kObMainLocked = 15;
constexpr int kObMainUnlocked = 16;
constexpr int kObDoLocked = 17;
constexpr int kObDoUnlocked = 18;
constexpr int kObPersists = 19;
constexpr int kObNoAdminVob = 60;
constexpr int kObNoAdminVobOf = 61;
constexpr int kObNoClientVob = 71;
constexpr int kObNoClientVobOf = 72;
constexpr int kObNotAtLevel = 106;

// Bits of the VOB object's flags.
constexpr uint32_t kFlagNoRemotePrivileged = 0x800000;
constexpr uint32_t kFlagModMaster = 0x2000000;
constexpr uint32_t kFlagAtomicCheckin = 0x4000000;
constexpr uint32_t kFlagSrfm = 0x8000000;
constexpr vob_wkobj_t kObWkVobObject = 1;
constexpr vob_wkobj_t kObWkGlobalDefinition = 24;
constexpr vob_wkobj_t kObWkAdminVob = 35;
constexpr vob_wkobj_t kObWkRelocationVob = 36;
constexpr int32_t kFeatureLevelCurrent = 7;
constexpr int32_t kSchemaOld = 54;
constexpr int32_t kViewHostSize = 256;
constexpr int32_t kViewPnameSize = 1024;
constexpr uint32_t kStgDirMode = 0755;
constexpr uint32_t kStgDirKind = 2;
constexpr uint32_t kStgAnswerSize = 1024;
// Starting room of a linked-VOB list. Doubling takes it from 5 to 10, 20 and so on.
constexpr int32_t kLinkedRoom = 5;
constexpr int32_t kLinkedBatch = 8;
constexpr int32_t kHierarchyBatch = 32;
constexpr uint32_t kPermVisible = 0x2000;
constexpr rgy_item_t kRgyItemAttributes = RGY_ITEM_ATTRIBUTES;
// Options of the disk-usage walk: the database directory, its shadow copy.
constexpr int kDuDatabase = 6;
constexpr int kDuShadow = 2;

// Callers return this result directly. It is TBS_ST_EINVAL unless another status is passed, and
// the message carries the routine name and the caller's line.
tbs_status_t ob_invalid(const char *routine, int line, tbs_status_t st = TBS_ST_EINVAL) {
  tbs_log_int_error(kObOwnSubsystem, _tbs_cmsg_tbs_msg_table_adr(), kObCommonInvalidArgs, kObModule,
                    line, nullptr, routine);
  return st;
}

const imsg_msg_table_t *ob_table() { return _ob_vob_msg_table_adr(); }

// The failure traces of the facility.
void trace_failure(const char *routine, tbs_status_t st, int line, bool not_found = false) {
  // Tracing is tested first, so nothing is printed for a failure unless level 1 of this subsystem
  // is wanted.
  if (!imsg_trace_wanted(kObOwnSubsystem, 1)) return;
  imsg_print(IMSG_KIND_TRACE, vob::vob_table(), vob::VOB_MSG_FAILURE_IN, routine, kObModule, line);
  if (not_found || st == TBS_ST_NOT_FOUND)
    imsg_print(IMSG_KIND_TRACE, vob::vob_table(), kObVobAbortNotFound, routine);
}

// The read transaction of one operation on one area and its failure path.
class ObRead {
 public:
  ObRead(vobinfo_t *v, const char *routine, int32_t area = MAP_DB_AREA_VOB)
      : v_(v), routine_(routine), area_(area) {}
  ObRead(const ObRead &) = delete;
  ObRead &operator=(const ObRead &) = delete;
  // A transaction still open when the object goes out of scope is aborted, so an early return
  // cannot leave one behind. Successful paths must call end() before that.
  ~ObRead() {
    if (dbh_ != nullptr) (void)map_db_abort_trans(v_, &dbh_);
  }

  tbs_status_t start(int line) {
    const tbs_status_t st = map_db_start_trans(v_, area_, MAP_DB_INTENT_READ, &dbh_);
    return st != 0 ? failed(st, line) : 0;
  }
  db_db_h_t dbh() const { return dbh_; }
  // Without an open transaction this is a successful no-op. A failed end goes through failed(),
  // which aborts whatever is still open.
  tbs_status_t end(int line) {
    if (dbh_ == nullptr) return 0;
    const tbs_status_t st = map_db_end_trans(v_, &dbh_);
    return st != 0 ? failed(st, line) : 0;
  }
  // Whether the database said not found is passed on separately, so that the trace shows it
  // whatever status the mapping returns.
  tbs_status_t db_failed(int32_t db_status, int line) {
    const tbs_status_t st =
        map_db_report_error_trace(v_, db_status, kObOwnSubsystem, kObModule, line);
    return failed(st, line, db_status == DB_S_NOT_FOUND);
  }
  tbs_status_t check_db(int32_t db_status, int line) {
    return db_status != 0 ? db_failed(db_status, line) : 0;
  }
  // The trace comes before the abort, and the status of the abort is dropped, so the caller gets
  // the original failure.
  tbs_status_t failed(tbs_status_t st, int line, bool not_found = false) {
    trace_failure(routine_, st, line, not_found);
    if (dbh_ != nullptr) (void)map_db_abort_trans(v_, &dbh_);
    return st;
  }

 private:
  vobinfo_t *v_;
  const char *routine_;
  int32_t area_;
  db_db_h_t dbh_ = nullptr;
};

bool ob_enter(vobh_t v, const char *routine) {
  vob::trace_called(kObOwnSubsystem, routine);
  return VOB_CHECK_HANDLE(v, kObModule);
}

// The common shape of a plain read: trace, handle check, arguments, a read transaction on area
// 1 around `body(dbh)` (a database status), its end.
template <class Body>
tbs_status_t plain_read(vobh_t v, const char *routine, bool args_ok, Body body) {
  if (!ob_enter(v, routine)) return TBS_ST_ERROR;
  if (!args_ok) return ob_invalid(routine, __LINE__);
  ObRead r(v, routine);
  tbs_status_t st = r.start(__LINE__);
  if (st != 0) return st;
  // check_db has already traced and aborted when it returns nonzero, so the callers just hand the
  // status on.
  st = r.check_db(body(r.dbh()), __LINE__);
  if (st != 0) return st;
  return r.end(__LINE__);
}

// A read made only from feature level 7 into `out` through `db(dbh, &value)`: below it 0 and
// nothing written.  A failure is the mapped status, or TBS_ST_ERROR when the database gave none.
template <class T>
tbs_status_t current_read(vobh_t v, const char *routine, T *out, int (*db)(db_db_h_t, T *)) {
  if (!ob_enter(v, routine)) return TBS_ST_ERROR;
  if (out == nullptr) return ob_invalid(routine, __LINE__);
  int32_t level = 0;
  tbs_status_t st = map_get_feature_level(v, &level);
  if (st != 0) return st;
  // The caller cannot tell this 0 from a successful read, so it should preset *out with the value
  // it wants below level 7.
  if (level < kFeatureLevelCurrent) return 0;
  ObRead r(v, routine);
  st = r.start(__LINE__);
  if (st != 0) return st;
  // The database function works on a copy that starts with the caller's value. *out changes after
  // the transaction has ended well, so a failed read leaves it as it was.
  T got = *out;
  const int dst = db(r.dbh(), &got);
  if (dst != 0) {
    st = r.db_failed(dst, __LINE__);
    return st != 0 ? st : TBS_ST_ERROR;
  }
  st = r.end(__LINE__);
  if (st == 0) *out = got;
  return st;
}

// A flag of the VOB object; `ok` false when it cannot be read.
int vob_flag(vobh_t v, uint32_t mask, bool *ok) {
  // A failed lookup also returns 0, which looks like a cleared flag. Where the difference matters
  // the caller must look at *ok.
  tbs_dbid_t vob_object = 0;
  int set = 0;
  *ok = map_get_wk_obj(v, kObWkVobObject, &vob_object) == 0 &&
        obj_get_flag(v, vob_object, mask, &set) == 0;
  return *ok ? set : 0;
}

// Copies `text` into a caller's buffer of `size` bytes: 1084 after the internal error when it
// does not fit.
tbs_status_t ob_copy_text(const char *text, size_t size, char *out, int line) {
  const size_t n = strlen(text);
  // The terminating zero needs a byte too: with a size of 4, "abc" fits and "abcd" is refused. A
  // refusal writes nothing to the buffer.
  if (n >= size) {
    tbs_log_int_error(kObOwnSubsystem, _tbs_cmsg_tbs_msg_table_adr(), kObCommonBufferTooSmall,
                      kObModule, line, nullptr);
    return TBS_ST_ENAMETOOLONG;
  }
  memcpy(out, text, n + 1);
  return 0;
}

bool ob_is_sep(char c) { return c == '/' || c == '\\'; }

// The part of `pname` after the storage pathname and one separator, compared case-blind with
// "/" and "\" alike; NULL when `pname` does not lie inside the storage directory.
const char *inside_storage(const char *stg, const char *pname) {
  // Trailing separators of the storage pathname are dropped first. With "C:\vobs\a.vbs\" and
  // "c:/vobs/a.vbs/s/x" the 13 characters up to "a.vbs" match and the result is "s/x".
  size_t n = strlen(stg);
  while (n > 0 && ob_is_sep(stg[n - 1])) --n;
  if (n == 0 || strlen(pname) <= n) return nullptr;
  for (size_t i = 0; i < n; ++i) {
    const char a = stg[i], b = pname[i];
    if (ob_is_sep(a) && ob_is_sep(b)) continue;
    if (tolower(static_cast<unsigned char>(a)) != tolower(static_cast<unsigned char>(b)))
      return nullptr;
  }
  // A separator must follow the matched part, so "a.vbsx" does not count as inside "a.vbs". The
  // storage directory itself is refused as well, since nothing would remain after the separator.
  if (!ob_is_sep(pname[n]) || pname[n + 1] == '\0') return nullptr;
  return pname + n + 1;
}

// The vob-server handle and the storage-relative pathname of a storage operation.
tbs_status_t storage_call(vobh_t v, const char *routine, const char *pname, vobsvr_handle_t **h,
                          const char **relative) {
  // On success *relative points into the caller's pname rather than to a copy, so it is valid as
  // long as pname is. A path outside the storage directory is reported as an invalid argument,
  // before a server handle is asked for.
  if (pname == nullptr) return ob_invalid(routine, __LINE__);
  const char *stg = nullptr;
  tbs_status_t st = map_get_stg_pname(v, &stg);
  if (st != 0) return st;
  *relative = inside_storage(stg, pname);
  if (*relative == nullptr) return ob_invalid(routine, __LINE__);
  return map_get_vobsvrh(v, h);
}

// --- Linked-VOB lists ---

bool list_holds(const ob_vob_list_t &list, int32_t count, vobh_t v) {
  // A linear search; the handles are compared, not the VOB identities behind them.
  for (int32_t i = 0; i < count; ++i)
    if (list.vobhs[i] == v) return true;
  return false;
}

tbs_status_t ob_list_append(ob_vob_list_t *list, int32_t *count, vobh_t v) {
  // When the list is full the room doubles, and the second test covers a list whose room is still
  // 0. The new block is filled before the old one goes, and on failure the list remains as it was.
  if (*count >= list->room) {
    int32_t room = list->room * 2;
    if (room < *count + 1) room = *count + 1;
    auto *grown = static_cast<vobh_t *>(stg_alloc(list->area, size_t(room) * sizeof(vobh_t)));
    if (grown == nullptr) {
      imsg_print(IMSG_KIND_ERROR, _tbs_cmsg_tbs_msg_table_adr(), kObCommonNoStorage);
      return TBS_ST_ENOMEM;
    }
    if (*count > 0) memcpy(grown, list->vobhs, size_t(*count) * sizeof(vobh_t));
    // Just a heap block is freed singly. In another storage area the outgrown block stays until
    // that area is released.
    if (list->area == STG_AREA_HEAP) stg_free(list->vobhs);
    list->vobhs = grown;
    list->room = room;
  }
  list->vobhs[(*count)++] = v;
  return 0;
}

tbs_status_t ob_list_create(stg_area_t area, ob_vob_list_t *list) {
  list->area = area;
  list->room = kLinkedRoom;
  list->vobhs = static_cast<vobh_t *>(stg_alloc(area, size_t(kLinkedRoom) * sizeof(vobh_t)));
  if (list->vobhs == nullptr) {
    imsg_print(IMSG_KIND_ERROR, _tbs_cmsg_tbs_msg_table_adr(), kObCommonNoStorage);
    return TBS_ST_ENOMEM;
  }
  return 0;
}

void ob_list_free(ob_vob_list_t *list) {
  // For a list outside the heap this drops the pointer and leaves the memory to its area.
  if (list->area == STG_AREA_HEAP) stg_free(list->vobhs);
  list->vobhs = nullptr;
}

// The message of an end that cannot be reached: `known` with the far VOB's name.
void print_unavailable(int kind_known, int kind_unknown, vobh_t far, vobh_t v) {
  // Prints one of two messages, depending on whether the far VOB has a handle from which a name
  // can be had.
  const char *here = map_get_any_vob_name(v);
  if (far != nullptr) {
    const std::string far_name = map_get_any_vob_name(far);
    imsg_print(IMSG_KIND_WARNING, ob_table(), kind_known, far_name.c_str(), here);
  } else {
    imsg_print(IMSG_KIND_WARNING, ob_table(), kind_unknown, here);
  }
}

// One direction of one link type from the VOB object of `v`.
tbs_status_t walk_links(vobh_t v, tbs_dbid_t vob_object, tbs_dbid_t hltype, int from,
                        int recursive, int kind, int quiet, int32_t *count,
                        ob_vob_list_t *list) {
  // Reads the links in batches and appends the far VOBs that are new to the list. `count` and
  // `list` are shared with the recursion, so entries found deeper down are seen by later
  // iterations here.
  ob_cursor_t *cursor = nullptr;
  vobh_t far[kLinkedBatch];
  tbs_dbid_t far_dbids[kLinkedBatch];
  int unavailable[kLinkedBatch];
  do {
    int32_t n = 0;
    tbs_status_t st =
        obj_next_hlink_objs_genl(v, vob_object, hltype, from, kind == 1 ? 1 : 0, quiet, &cursor,
                                 kLinkedBatch, far, far_dbids, unavailable, &n);
    if (st == TBS_ST_NOT_FOUND && kind == 0) {
      // The administrative walk reads its ends strictly: a far VOB that cannot be found fails
      // the batch, and is an end that cannot be reached.
      print_unavailable(kObNoAdminVob, kObNoAdminVobOf, nullptr, v);
      st = TBS_ST_ERROR;
    }
    if (st != 0) {
      (void)ob_cursor_close(v, &cursor);
      return st;
    }
    if (cursor == nullptr) break;
    for (int32_t i = 0; i < n; ++i) {
      // The kinds treat an unreachable far end differently. Kind 0 prints a warning and fails the
      // walk, kind 1 warns unless quiet and goes on, and kind 2 skips it without a message.
      if (unavailable[i]) {
        if (kind == 0) {
          print_unavailable(kObNoAdminVob, kObNoAdminVobOf, far[i], v);
          (void)ob_cursor_close(v, &cursor);
          return TBS_ST_ERROR;
        }
        if (kind == 1 && !quiet) print_unavailable(kObNoClientVob, kObNoClientVobOf, far[i], v);
        continue;
      }
      // Slot 0 holds the VOB the query started from, which must not appear as its own relative.
      // Together with the search of the list this is what ends the recursion when the links form a
      // circle.
      if (far[i] == nullptr || far[i] == list->vobhs[0] || list_holds(*list, *count, far[i]))
        continue;
      st = ob_list_append(list, count, far[i]);
      // The VOB is appended before its own links are followed. If A leads to B and B back to A, B
      // is already listed and A is in slot 0, so the walk stops there.
      if (st == 0 && recursive) st = ob_collect_linked_vobs(far[i], recursive, kind, quiet, count, list);
      if (st != 0) {
        (void)ob_cursor_close(v, &cursor);
        return st;
      }
    }
  } while (cursor != nullptr);
  return 0;
}

// A list made for one walk of `kind` from `v`: the VOB itself stands in slot 0 while the walk
// runs, so that it is never appended, and leaves before the list is handed out.
tbs_status_t collect(vobh_t v, int recursive, int kind, int quiet, stg_area_t area,
                     int32_t *count, vobh_t **out) {
  *count = 0;
  *out = nullptr;
  ob_vob_list_t list{};
  tbs_status_t st = ob_list_create(area, &list);
  if (st != 0) return st;
  int32_t n = 0;
  // Because the starting VOB is appended first, n is at least 1 from here on and the subtraction
  // below cannot go negative.
  st = ob_list_append(&list, &n, v);
  if (st == 0) st = ob_collect_linked_vobs(v, recursive, kind, quiet, &n, &list);
  if (st != 0) {
    // After a failure the partial list is dropped, and the caller keeps the count of 0 and the
    // null list set at the start.
    ob_list_free(&list);
    return st;
  }
  // Moves the found VOBs over the starting one. With n = 3 the slots v, x, y become x, y, and the
  // count handed out is 2.
  memmove(list.vobhs, list.vobhs + 1, size_t(n - 1) * sizeof(vobh_t));
  *count = n - 1;
  *out = list.vobhs;
  return 0;
}

// The entry of the three list queries.
tbs_status_t ob_linked(const char *routine, vobh_t v, int recursive, int kind, int quiet,
                    stg_area_t area, int32_t *count, vobh_t **list) {
  if (!ob_enter(v, routine)) return TBS_ST_ERROR;
  // The list is allocated from `area`, so the null area cannot be accepted here.
  if (count == nullptr || list == nullptr || area == STG_AREA_NULL)
    return ob_invalid(routine, __LINE__);
  return collect(v, recursive, kind, quiet, area, count, list);
}

// The instance of an object in its master replica.
tbs_status_t mastered(vobh_t v, tbs_dbid_t obj, vobh_t *mv, tbs_dbid_t *mobj) {
  return utl_get_mastered_obj(v, obj, mv, mobj);
}

}  // namespace

extern "C" {

// --- Facts of the database ---

tbs_status_t ob_get_gen_num(vobh_t v, uint32_t *gen_num) {
  return plain_read(v, "ob_get_gen_num", gen_num != nullptr,
                    [&](db_db_h_t dbh) { return db_get_db_gen_num(dbh, gen_num); });
}

tbs_status_t ob_get_time(vobh_t v, struct timeval *time) {
  static const char kName[] = "ob_get_time";
  if (!ob_enter(v, kName)) return TBS_ST_ERROR;
  if (time == nullptr) return ob_invalid(kName, __LINE__);
  vobsvr_handle_t *h = nullptr;
  // The time comes from the vob server and not from the database, so no read transaction is
  // needed.
  tbs_status_t st = map_get_vobsvrh(v, &h);
  if (st == 0) st = vobsvr_get_time(h, time);
  if (st != 0) trace_failure(kName, st, __LINE__);
  return st;
}

tbs_status_t ob_view_get_info(vobh_t v, tbs_dbid_t view, size_t host_size, char *host,
                              size_t pname_size, char *pname, tbs_uuid_t *uuid) {
  static const char kName[] = "ob_view_get_info";
  if (!ob_enter(v, kName)) return TBS_ST_ERROR;
  // A size of 0 means the caller does not want that text, and its pointer may then be null. The
  // uuid is optional in the same way.
  if ((host_size > 0 && host == nullptr) || (pname_size > 0 && pname == nullptr))
    return ob_invalid(kName, __LINE__);
  ObRead r(v, kName);
  tbs_status_t st = r.start(__LINE__);
  if (st != 0) return st;
  // Both texts are read into local buffers of full size first, so a short buffer of the caller is
  // noticed by ob_copy_text instead of cutting the text.
  char db_host[kViewHostSize] = "";
  char db_pname[kViewPnameSize] = "";
  tbs_uuid_t db_uuid{};
  st = r.check_db(db_view_get(r.dbh(), view, &db_uuid, kViewHostSize, db_host, kViewPnameSize,
                              db_pname),
                  __LINE__);
  if (st != 0) return st;
  if (host_size > 0) {
    st = ob_copy_text(db_host, host_size, host, __LINE__);
    // The host may already have been copied when the pathname turns out too long, so the outputs
    // count for nothing unless the status is 0.
    if (st != 0) return r.failed(st, __LINE__);
  }
  if (pname_size > 0) {
    st = ob_copy_text(db_pname, pname_size, pname, __LINE__);
    if (st != 0) return r.failed(st, __LINE__);
  }
  if (uuid != nullptr) *uuid = db_uuid;
  return r.end(__LINE__);
}

tbs_status_t ob_view_uuid_to_view(vobh_t v, const tbs_uuid_t *view, tbs_dbid_t *dbid) {
  static const char kName[] = "ob_view_uuid_to_view";
  if (!ob_enter(v, kName)) return TBS_ST_ERROR;
  if (view == nullptr || dbid == nullptr) return ob_invalid(kName, __LINE__);
  ObRead r(v, kName);
  tbs_status_t st = r.start(__LINE__);
  if (st != 0) return st;
  db_dbid_t found = 0;
  const int dst = db_view_find(r.dbh(), view, &found);
  // An unknown view is an ordinary answer: the transaction is ended normally and no failure is
  // traced, although the caller gets TBS_ST_NOT_FOUND.
  if (dst == DB_S_NOT_FOUND) {
    st = r.end(__LINE__);
    return st != 0 ? st : TBS_ST_NOT_FOUND;
  }
  st = r.check_db(dst, __LINE__);
  if (st != 0) return st;
  *dbid = found;
  return r.end(__LINE__);
}

tbs_status_t ob_what_changed(vobh_t v, int flag, vob_event_order_key_t order_key, int32_t batch,
                             vob_event_long_info_t *events, int32_t *count) {
  static const char kName[] = "ob_what_changed";
  if (!ob_enter(v, kName)) return TBS_ST_ERROR;
  if (batch <= 0 || events == nullptr || count == nullptr) return ob_invalid(kName, __LINE__);
  *count = 0;
  int32_t level = 0;
  tbs_status_t st = map_get_feature_level(v, &level);
  if (st != 0) return st;
  ObRead r(v, kName);
  st = r.start(__LINE__);
  if (st != 0) return st;
  int32_t got = 0;
  // The record layout depends on the feature level. From 7 on, events are read straight into the
  // caller's array; below it they arrive in the legacy layout and are converted one by one.
  if (level >= kFeatureLevelCurrent) {
    st = r.check_db(db_next_events(r.dbh(), flag != 0, order_key, batch, events, &got), __LINE__);
  } else {
    auto *legacy = static_cast<vob_event_legacy_long_info_t *>(
        stg_malloc(size_t(batch) * sizeof(vob_event_legacy_long_info_t)));
    if (legacy == nullptr) return r.failed(TBS_ST_ENOMEM, __LINE__);
    st = r.check_db(db_next_events_legacy(r.dbh(), flag != 0, order_key, batch, legacy, &got),
                    __LINE__);
    // The count is checked before it is used as a loop bound over two arrays of `batch` entries. A
    // count out of range is turned into an error further down.
    if (st == 0 && got > 0 && got <= batch)
      for (int32_t i = 0; i < got; ++i) events[i] = vob::event_from_legacy(legacy[i]);
    // Freed before the status is examined, so a failed read does not leak the legacy array.
    stg_free(legacy);
  }
  if (st != 0) return st;
  if (got < 0 || got > batch) return r.failed(TBS_ST_ERROR, __LINE__);
  st = r.end(__LINE__);
  // *count is set last. After a failure it is still 0, even if some events have been written to
  // the array.
  if (st == 0) *count = got;
  return st;
}

tbs_status_t ob_is_locked(vobh_t v, int report, int *inconsistent, int *locked) {
  static const char kName[] = "ob_is_locked";
  if (!ob_enter(v, kName)) return TBS_ST_ERROR;
  if (inconsistent == nullptr || locked == nullptr) return ob_invalid(kName, __LINE__);
  // Compares three facts: the lock recorded on the VOB object and the lock states of two database
  // areas. The areas are read in two separate transactions, one after the other.
  tbs_dbid_t vob_object = 0;
  tbs_status_t st = map_get_wk_obj(v, kObWkVobObject, &vob_object);
  if (st != 0) return st;
  bool has_lock = false, excepts = false;
  tbs_boolean_t main_locked = 0, do_locked = 0;
  {
    ObRead r(v, kName);
    st = r.start(__LINE__);
    if (st != 0) return st;
    vob_lock_info_t lock{};
    uint32_t flags = 0;
    const int dst = db_obj_get_lock_info(r.dbh(), vob_object, &lock, &flags);
    if (dst == 0) {
      has_lock = true;
      // The lock's details belong to the database library and are released in the next step, so
      // the one fact needed later is saved first.
      excepts = lock.excepted_count > 0;
      (void)db_free_lock_info(r.dbh(), &lock);
    } else if (dst != DB_S_NOT_FOUND) {
      return r.db_failed(dst, __LINE__);
    }
    st = r.check_db(db_area_get_lock(r.dbh(), MAP_DB_AREA_VOB, &main_locked), __LINE__);
    if (st != 0) return st;
    st = r.end(__LINE__);
    if (st != 0) return st;
  }
  {
    ObRead r(v, kName, MAP_DB_AREA_DO_REFS);
    st = r.start(__LINE__);
    if (st != 0) return st;
    st = r.check_db(db_area_get_lock(r.dbh(), MAP_DB_AREA_DO_REFS, &do_locked), __LINE__);
    if (st != 0) return st;
    st = r.end(__LINE__);
    if (st != 0) return st;
  }
  // Without a lock record both areas must be unlocked; with one that excepts nobody both must be
  // locked; with exceptions the two just have to agree. A full lock with area states 1 and 0 is
  // therefore inconsistent, and *locked is then 0 although a record exists.
  const bool a1 = main_locked != 0, a2 = do_locked != 0;
  bool consistent = false;
  if (!has_lock)
    consistent = !a1 && !a2;
  else if (!excepts)
    consistent = a1 && a2;
  else
    consistent = a1 == a2;
  *inconsistent = consistent ? 0 : 1;
  *locked = consistent && has_lock ? 1 : 0;
  // Inconsistency is a result and not a failure: the warnings are printed on request, and the
  // function still returns 0.
  if (report && !consistent) {
    imsg_print(IMSG_KIND_WARNING, ob_table(), kObObNotConsistent);
    imsg_print(IMSG_KIND_WARNING, ob_table(),
               !has_lock ? kObUnlocked : excepts ? kObLockedForSome : kObLocked);
    imsg_print(IMSG_KIND_WARNING, ob_table(), a1 ? kObMainLocked : kObMainUnlocked);
    imsg_print(IMSG_KIND_WARNING, ob_table(), a2 ? kObDoLocked : kObDoUnlocked);
    imsg_print(IMSG_KIND_WARNING, ob_table(), kObPersists);
  }
  return 0;
}

tbs_status_t ob_is_partially_locked(vobh_t v, int *locked) {
  static const char kName[] = "ob_is_partially_locked";
  if (!ob_enter(v, kName)) return TBS_ST_ERROR;
  if (locked == nullptr) return ob_invalid(kName, __LINE__);
  tbs_dbid_t vob_object = 0;
  tbs_status_t st = map_get_wk_obj(v, kObWkVobObject, &vob_object);
  if (st != 0) return st;
  ObRead r(v, kName);
  st = r.start(__LINE__);
  if (st != 0) return st;
  vob_lock_info_t lock{};
  uint32_t flags = 0;
  const int dst = db_obj_get_lock_info(r.dbh(), vob_object, &lock, &flags);
  if (dst == 0) {
    (void)db_free_lock_info(r.dbh(), &lock);
  } else if (dst != DB_S_NOT_FOUND) {
    return r.db_failed(dst, __LINE__);
  }
  st = r.end(__LINE__);
  // The existence of a lock record on the VOB object is enough. Neither its exceptions nor the
  // area locks are looked at, unlike in ob_is_locked.
  if (st == 0) *locked = dst == 0 ? 1 : 0;
  return st;
}

int ob_remote_privileged_allowed(vobh_t v) {
  vob::trace_called(kObOwnSubsystem, "ob_remote_privileged_allowed");
  if (!VOB_CHECK_HANDLE(v, kObModule)) return 0;
  // A replay is allowed without reading the flag.
  if (map_is_replaying(v)) return 1;
  bool ok = false;
  const int set = vob_flag(v, kFlagNoRemotePrivileged, &ok);
  // The flag is a prohibition, so the answer is its inverse. When the flag cannot be read the
  // answer is no, which is why `ok` is tested here.
  return ok && !set ? 1 : 0;
}

int ob_atomic_checkin_enabled(vobh_t v) {
  vob::trace_called(kObOwnSubsystem, "ob_atomic_checkin_enabled");
  if (!VOB_CHECK_HANDLE(v, kObModule)) return 0;
  bool ok = false;
  // An unreadable flag counts as not enabled, so `ok` needs no test.
  return vob_flag(v, kFlagAtomicCheckin, &ok) ? 1 : 0;
}

int ob_srfm_enabled(vobh_t v) {
  vob::trace_called(kObOwnSubsystem, "ob_srfm_enabled");
  if (!VOB_CHECK_HANDLE(v, kObModule)) return 0;
  bool ok = false;
  return vob_flag(v, kFlagSrfm, &ok) ? 1 : 0;
}

tbs_status_t ob_is_mod_master_enabled(vobh_t v, int *enabled) {
  static const char kName[] = "ob_is_mod_master_enabled";
  if (!ob_enter(v, kName)) return TBS_ST_ERROR;
  if (enabled == nullptr) return ob_invalid(kName, __LINE__);
  tbs_dbid_t vob_object = 0;
  tbs_status_t st = map_get_wk_obj(v, kObWkVobObject, &vob_object);
  int set = 0;
  if (st == 0) st = obj_get_flag(v, vob_object, kFlagModMaster, &set);
  // In contrast to the plain yes-or-no queries above, a lookup failure is traced and returned, and
  // *enabled is left unwritten.
  if (st != 0) {
    trace_failure(kName, st, __LINE__);
    return st;
  }
  *enabled = set ? 1 : 0;
  return 0;
}

tbs_status_t ob_evil_twin_get_info(vobh_t v, vob_evil_twin_info_t *info) {
  // Below feature level 7 this returns 0 with *info unchanged, so the caller should clear the
  // structure before the call.
  return current_read(v, "ob_evil_twin_get_info", info, db_vob_evil_twin_get_info);
}

tbs_status_t ob_get_min_client_flevel(vobh_t v, int32_t *level) {
  return current_read(v, "ob_get_min_client_flevel", level, db_vob_get_min_client_fl);
}

tbs_status_t ob_get_vob_owner_db(vobh_t v, credutl_sid_credentials_t *owner) {
  return current_read(v, "ob_get_vob_owner", owner, db_vob_get_vob_owner);
}

tbs_status_t ob_get_schema_version(vobh_t v, int32_t *schema_version, int32_t *second_version) {
  static const char kName[] = "ob_get_schema_version";
  if (!ob_enter(v, kName)) return TBS_ST_ERROR;
  const char *host = nullptr, *host_local = nullptr, *db = nullptr;
  tbs_status_t st = map_get_fsname(v, &host, &host_local);
  if (st == 0) st = map_get_stg_item_name(v, VOB_STG_ITEM_DB, 0, 1, &db);
  if (st != 0) {
    trace_failure(kName, st, __LINE__);
    return st;
  }
  // The pathname is copied because the pointer belongs to the map layer.
  const std::string db_pname = db;
  // The version is read by host and pathname, outside a read transaction; hence the failure is
  // mapped and traced here by hand instead of by an ObRead.
  const int dst = db_get_schema_version(host, db_pname.c_str(), schema_version, second_version);
  if (dst != 0) {
    st = map_db_report_error_trace(v, dst, kObOwnSubsystem, kObModule, __LINE__);
    trace_failure(kName, st, __LINE__, dst == DB_S_NOT_FOUND);
    return st;
  }
  return 0;
}

tbs_status_t ob_get_max_feature_level(vobh_t v, int32_t *level) {
  static const char kName[] = "ob_get_max_feature_level";
  if (!ob_enter(v, kName)) return TBS_ST_ERROR;
  if (level == nullptr) return ob_invalid(kName, __LINE__);
  int32_t schema = 0, second = 0;
  const tbs_status_t st = ob_get_schema_version(v, &schema, &second);
  // The limit follows from the schema version: schema 54 allows level 5, other versions level 8.
  // The second version number is read but plays no part.
  if (st != 0) return st;
  *level = schema == kSchemaOld ? 5 : 8;
  return 0;
}

tbs_status_t ob_get_db_size(vobh_t v, double *size) {
  static const char kName[] = "ob_get_db_size";
  if (!ob_enter(v, kName)) return TBS_ST_ERROR;
  if (size == nullptr) return ob_invalid(kName, __LINE__);
  *size = 0;
  // Whether `path` exists: a status that cannot be read for another reason than a missing
  // file is reported.
  auto exists = [](const std::string &path, bool *failed) {
    struct stat st;
    if (fileutl_stat(path.c_str(), 0, &st) == 0) return true;
    // A missing file or a missing directory on the way to it is a plain no. Other errors set
    // *failed, so the caller can tell "absent" from "unknown".
    if (errno != ENOENT && errno != ENOTDIR) {
      imsg_print(IMSG_KIND_ERROR, _tbs_cmsg_tbs_msg_table_adr(), kObCommonAccess, path.c_str(),
                 strerror(errno));
      *failed = true;
    }
    return false;
  };
  const char *name = nullptr;
  tbs_status_t st = map_get_stg_item_name(v, VOB_STG_ITEM_DB, 0, 1, &name);
  if (st != 0) {
    trace_failure(kName, st, __LINE__);
    return TBS_ST_ERROR;
  }
  const std::string db = name;
  bool failed = false;
  double total = 0;
  if (exists(db, &failed)) {
    // The walk over the database directory counts the shadow copy too, so its size is measured
    // separately and taken off: 500 in total with 120 in the shadow gives 380.
    if (fileutl_du(db.c_str(), kDuDatabase, &total) != 0) failed = true;
    char shadow[1024];
    snprintf(shadow, sizeof shadow, "%s%c%s", db.c_str(), '\\', "shadow");
    double shadow_total = 0;
    if (!failed && exists(shadow, &failed)) {
      if (fileutl_du(shadow, kDuShadow, &shadow_total) != 0) failed = true;
      total -= shadow_total;
    }
  } else if (!failed) {
    st = map_get_stg_item_name(v, VOB_STG_ITEM_DB_REFORMAT, 0, 1, &name);
    if (st != 0) {
      failed = true;
    } else {
      const std::string reformat = name;
      if (!exists(reformat, &failed) || fileutl_du(reformat.c_str(), kDuDatabase, &total) != 0)
        failed = true;
    }
  }
  // The partial total is discarded, so a failure leaves *size at the 0 set on entry.
  if (failed) {
    trace_failure(kName, TBS_ST_ERROR, __LINE__);
    return TBS_ST_ERROR;
  }
  *size = total;
  return 0;
}

tbs_status_t ob_free_lock_info(vobh_t v, vob_lock_info_t *lock) {
  static const char kName[] = "ob_free_lock_info";
  if (!ob_enter(v, kName)) return TBS_ST_ERROR;
  if (lock == nullptr) return ob_invalid(kName, __LINE__);
  db_db_h_t dbh = nullptr;
  // Releasing needs a database handle but no read transaction, so the handle is taken from the map
  // layer directly.
  const tbs_status_t st = map_get_dbh(v, 1, 0, &dbh);
  if (st != 0) return st;
  const int dst = db_free_lock_info(dbh, lock);
  return dst != 0 ? map_db_report_error(v, dst) : 0;
}

// --- The VOB storage ---

tbs_status_t ob_stg_mkdir(vobh_t v, const char *name, const char *pname, int tolerate) {
  static const char kName[] = "ob_stg_mkdir";
  if (!ob_enter(v, kName)) return TBS_ST_ERROR;
  vobsvr_handle_t *h = nullptr;
  const char *relative = nullptr;
  tbs_status_t st = storage_call(v, kName, pname, &h, &relative);
  if (st != 0) return st;
  // The new directory is created in the name of the VOB owner, who is therefore needed before the
  // server can be asked.
  const credutl_sid_credentials_t *owner = nullptr;
  st = map_get_vob_owner(v, &owner);
  if (st != 0) return st;
  char answer[kStgAnswerSize];
  st = vobsvr_create_container(h, relative, 0, owner, kStgDirKind, kStgDirMode, kStgAnswerSize,
                               answer);
  // With `tolerate` an existing directory counts as success, so a caller can repeat the request.
  // The server's answer text is not used.
  if (st == 0 || (st == TBS_ST_EEXIST && tolerate)) return 0;
  // The message shows `name` when there is one and the full pathname otherwise; `name` has no
  // influence on what is created.
  imsg_print(IMSG_KIND_ERROR, _tbs_cmsg_tbs_msg_table_adr(), kObCommonCreateDir,
             name != nullptr ? name : pname, tbs_strerror(st));
  return st;
}

tbs_status_t ob_stg_symlink(vobh_t v, const char *text, const char *pname) {
  static const char kName[] = "ob_stg_symlink";
  if (!ob_enter(v, kName)) return TBS_ST_ERROR;
  if (text == nullptr) return ob_invalid(kName, __LINE__);
  vobsvr_handle_t *h = nullptr;
  const char *relative = nullptr;
  tbs_status_t st = storage_call(v, kName, pname, &h, &relative);
  if (st != 0) return st;
  // Only the place of the link is made relative to the storage directory. The text it points to is
  // passed on unchanged.
  st = vobsvr_symlink(h, text, relative);
  if (st == 0) return 0;
  imsg_print(IMSG_KIND_ERROR, _tbs_cmsg_tbs_msg_table_adr(), kCommonSymlink, text, relative,
             tbs_strerror(st));
  return st;
}

tbs_status_t ob_stg_rmdir(vobh_t v, const char *pname) {
  static const char kName[] = "ob_stg_rmdir";
  if (!ob_enter(v, kName)) return TBS_ST_ERROR;
  vobsvr_handle_t *h = nullptr;
  const char *relative = nullptr;
  tbs_status_t st = storage_call(v, kName, pname, &h, &relative);
  if (st != 0) return st;
  st = vobsvr_remove_container(h, relative);
  if (st == 0) return 0;
  imsg_print(IMSG_KIND_ERROR, _tbs_cmsg_tbs_msg_table_adr(), kObCommonRemove, pname,
             tbs_strerror(st));
  // The server's status goes into the message, but the caller gets the general error, unlike in
  // the two functions above.
  return TBS_ST_ERROR;
}

tbs_status_t ob_gen_oid(vobh_t v, tbs_oid_t *oid) {
  static const char kName[] = "ob_gen_oid";
  if (!ob_enter(v, kName)) return TBS_ST_ERROR;
  if (oid == nullptr) return ob_invalid(kName, __LINE__);
  tbs_uuid_t u{};
  const tbs_status_t st = tbs_uuid_gen(&u);
  if (st != 0) return st;
  // An oid is made by copying the bytes of a fresh uuid, which is possible only while the two
  // types have the same size.
  static_assert(sizeof(tbs_oid_t) == sizeof(tbs_uuid_t));
  memcpy(oid, &u, sizeof *oid);
  return 0;
}

// --- Linked VOBs ---

tbs_status_t ob_collect_linked_vobs(vobh_t v, int recursive, int kind, int quiet, int32_t *count,
                                    ob_vob_list_t *list) {
  static const char kName[] = "ob_collect_linked_vobs";
  if (!ob_enter(v, kName)) return TBS_ST_ERROR;
  // The list must already have its array, because walk_links compares against slot 0 before it
  // appends. Callers that start a walk put the starting VOB there first, as collect does.
  if (count == nullptr || list == nullptr || list->vobhs == nullptr || kind < 0 || kind > 2)
    return ob_invalid(kName, __LINE__);
  tbs_dbid_t vob_object = 0, hltype = 0;
  tbs_status_t st = map_get_wk_obj(v, kObWkVobObject, &vob_object);
  // Kinds 0 and 1 use the same link type and differ in direction; kind 2 has a link type of its
  // own.
  if (st == 0) st = map_get_wk_obj(v, kind == 2 ? kObWkRelocationVob : kObWkAdminVob, &hltype);
  if (st != 0) return st;
  // Kind 0 leaves the VOB object, kind 1 arrives at it, kind 2 both ways.
  st = walk_links(v, vob_object, hltype, kind == 1 ? 0 : 1, recursive, kind, quiet, count, list);
  // The second direction adds to the same list, so a relocation partner linked both ways is listed
  // once.
  if (st == 0 && kind == 2)
    st = walk_links(v, vob_object, hltype, 0, recursive, kind, quiet, count, list);
  if (st != 0) trace_failure(kName, st, __LINE__);
  return st;
}

tbs_status_t ob_get_admin_vobs(vobh_t v, int recursive, stg_area_t area, int32_t *count,
                               vobh_t **list) {
  // On success the caller owns the array, allocated in `area`. It is not null even when the count
  // is 0, so a heap list has to be freed in that case too.
  return ob_linked("ob_get_admin_vobs", v, recursive, 0, 0, area, count, list);
}

tbs_status_t ob_get_client_vobs(vobh_t v, int recursive, stg_area_t area, int quiet,
                                int32_t *count, vobh_t **list) {
  // With `quiet` set, unreachable client VOBs are skipped without a warning. They do not fail the
  // query in either case.
  return ob_linked("ob_get_client_vobs", v, recursive, 1, quiet, area, count, list);
}

tbs_status_t ob_get_relocation_vobs(vobh_t v, int recursive, stg_area_t area, int32_t *count,
                                    vobh_t **list) {
  return ob_linked("ob_get_relocation_vobs", v, recursive, 2, 0, area, count, list);
}

tbs_status_t ob_get_global_hierarchy(vobh_t v, tbs_dbid_t type, vobh_t *def_vobh,
                                     tbs_dbid_t *def_dbid, int32_t *count, vobh_t **vobhs,
                                     tbs_dbid_t **dbids) {
  static const char kName[] = "ob_get_global_hierarchy";
  if (!ob_enter(v, kName)) return TBS_ST_ERROR;
  if (type == 0 || def_vobh == nullptr || def_dbid == nullptr || count == nullptr ||
      vobhs == nullptr || dbids == nullptr)
    return ob_invalid(kName, __LINE__);
  vob_type_globalness_t globalness = 0;
  tbs_status_t st = type_get_globalness(v, type, &globalness);
  if (st != 0) return st;
  // An ordinary type belongs to no hierarchy, which is reported as not found without a message.
  if (globalness == 0) return TBS_ST_NOT_FOUND;
  vobh_t gv = v;
  tbs_dbid_t gtype = type;
  // For globalness 2 the global type is looked up first; other nonzero values are taken as the
  // global type itself.
  if (globalness == 2) {
    st = type_find_gtype(v, type, &gv, &gtype);
    if (st != 0) return st;
  }
  // The definition is moved to its master replica, and the link type is then looked up in that
  // VOB, since the ids from the starting VOB do not apply there.
  st = mastered(gv, gtype, def_vobh, def_dbid);
  if (st != 0) return st;
  tbs_dbid_t hltype = 0;
  st = map_get_wk_obj(*def_vobh, kObWkGlobalDefinition, &hltype);
  if (st != 0) return st;
  ob_cursor_t *cursor = nullptr;
  vobh_t far[kHierarchyBatch];
  tbs_dbid_t far_dbids[kHierarchyBatch];
  int unavailable[kHierarchyBatch];
  do {
    int32_t n = 0;
    st = obj_next_hlink_objs(*def_vobh, *def_dbid, hltype, 0, &cursor, kHierarchyBatch, far,
                             far_dbids, unavailable, &n);
    if (st != 0) {
      (void)ob_cursor_close(*def_vobh, &cursor);
      return st;
    }
    if (cursor == nullptr) break;
    for (int32_t i = 0; i < n; ++i) {
      // Copies in VOBs that cannot be reached are left out silently, so the result may be shorter
      // than the hierarchy.
      if (unavailable[i]) continue;
      vobh_t mv = nullptr;
      tbs_dbid_t mobj = 0;
      // Each copy is likewise replaced by its instance in the master replica before it is
      // recorded.
      st = mastered(far[i], far_dbids[i], &mv, &mobj);
      if (st != 0) {
        (void)ob_cursor_close(*def_vobh, &cursor);
        return st;
      }
      // Each list grows by exactly the new entry, so whatever room the caller gave holds.
      const size_t n = size_t(*count) + 1;
      if (void *grown = stg_realloc(*vobhs, n * sizeof(vobh_t)); grown != nullptr) {
        *vobhs = static_cast<vobh_t *>(grown);
      } else {
        (void)ob_cursor_close(*def_vobh, &cursor);
        return TBS_ST_ENOMEM;
      }
      // If this second array cannot grow, the first is already one slot longer, but *count has not
      // moved, so the two still agree on the valid entries.
      if (void *grown = stg_realloc(*dbids, n * sizeof(tbs_dbid_t)); grown != nullptr) {
        *dbids = static_cast<tbs_dbid_t *>(grown);
      } else {
        (void)ob_cursor_close(*def_vobh, &cursor);
        return TBS_ST_ENOMEM;
      }
      (*vobhs)[*count] = mv;
      (*dbids)[*count] = mobj;
      // Entries are added after those already counted. The caller must therefore pass a valid
      // count and arrays that can be reallocated, or 0 and null pointers, and it keeps what was
      // gathered when a later step fails.
      ++*count;
    }
  } while (cursor != nullptr);
  return 0;
}

// --- Policies and role maps naming a principal ---

tbs_status_t ob_next_acl_objs_prin_visible(vobh_t v, vob_mtype_t mtype, const char *principal,
                                           stg_area_t area, tbs_dbid_t **dbids,
                                           int32_t *count) {
  static const char kName[] = "ob_next_objs";
  if (!ob_enter(v, kName)) return TBS_ST_ERROR;
  if (principal == nullptr || dbids == nullptr || count == nullptr || area == STG_AREA_NULL ||
      (mtype != 43 && mtype != 44))
    return ob_invalid(kName, __LINE__);
  int32_t limit = 0;
  tbs_status_t st = ob_get_num_mtypes(v, &limit);
  if (st != 0) return st;
  // The number of kinds this VOB knows is the bound: with a limit of 43, kinds 0 to 42 exist and
  // both 43 and 44 are refused with the current level in the message.
  if (mtype >= limit) {
    int32_t level = 0;
    (void)map_get_feature_level(v, &level);
    imsg_print(IMSG_KIND_ERROR, ob_table(), kObNotAtLevel, utl_mtype_to_str(mtype), int(level));
    return TBS_ST_ERROR;
  }
  // The caller's own credentials are passed along because the result is limited to objects that
  // caller may see.
  credutl_sid_credentials_t creds{};
  if (credutl_get_sid_credentials(&creds) != 0) return TBS_ST_ERROR;
  ObRead r(v, kName);
  st = r.start(__LINE__);
  if (st != 0) return st;
  // For a privileged local caller in recovery the flag passed to the database is 0 instead of 1.
  const bool recovery = map_is_privileged_local_in_recovery(v) != 0;
  tbs_sid_acl_id_t id{};
  st = tbs_sid_acl_utl_id_from_str(principal, &id);
  // The principal is parsed inside the transaction, so a bad name has to leave through r.failed().
  if (st != 0) return r.failed(st, __LINE__);
  db_dbid_t *list = nullptr;
  uint32_t n = 0;
  const int dst =
      mtype == 43
          ? db_security_principal_get_policies(r.dbh(), id, &creds, kPermVisible,
                                               recovery ? 0 : 1, &list, &n)
          : db_security_principal_get_rolemaps(r.dbh(), id, &creds, kPermVisible,
                                               recovery ? 0 : 1, &list, &n);
  st = r.check_db(dst, __LINE__);
  if (st != 0) return st;
  // For the heap area the database library's own list is handed over without copying.
  // ob_free_acl_objs_prin releases such a list.
  if (area == STG_AREA_HEAP) {
    *dbids = list;
  } else {
    // At least one element is allocated, so an empty result still gives a pointer that can be told
    // from a failed allocation.
    auto *copy = static_cast<tbs_dbid_t *>(stg_alloc(area, (n > 0 ? n : 1) * sizeof(tbs_dbid_t)));
    if (copy == nullptr) {
      (void)db_security_principal_free_list(r.dbh(), list, n);
      return r.failed(TBS_ST_ENOMEM, __LINE__);
    }
    // Once the ids are copied the library's list is released, and the copy then lives as long as
    // its area.
    if (n > 0) memcpy(copy, list, n * sizeof(tbs_dbid_t));
    (void)db_security_principal_free_list(r.dbh(), list, n);
    *dbids = copy;
  }
  *count = int32_t(n);
  return r.end(__LINE__);
}

tbs_status_t ob_free_acl_objs_prin(vobh_t v, tbs_dbid_t *dbids) {
  static const char kName[] = "ob_free_acl_objs_prin";
  vob::trace_called(kObOwnSubsystem, kName);
  // The null test comes before the handle check, so a null handle is reported as an invalid
  // argument.
  if (v == nullptr || dbids == nullptr) return ob_invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, kObModule)) return TBS_ST_ERROR;
  db_db_h_t dbh = nullptr;
  (void)map_get_dbh(v, 0, 0, &dbh);
  (void)db_security_principal_free_list(dbh, dbids, 0);
  return 0;
}

// --- The VOB object's registry entry ---

tbs_status_t ob_getstring_from_entry(const rgy_entry_t *entry, char *buffer) {
  static const char kName[] = "ob_getstring_from_entry";
  vob::trace_called(kObOwnSubsystem, kName);
  if (entry == nullptr || buffer == nullptr) return ob_invalid(kName, __LINE__);
  // The buffer has no size argument: it must hold OB_RGY_ATTRS_SIZE bytes.
  const tbs_status_t st =
      rgy_getstring_from_entry(entry, kRgyItemAttributes, OB_RGY_ATTRS_SIZE, buffer);
  // An entry without attributes is a normal case and goes back as TBS_ST_NOT_FOUND without a
  // message.
  if (st != 0 && st != TBS_ST_NOT_FOUND) {
    // The text belongs to no table: it is its own format.
    imsg_print(IMSG_KIND_ERROR, "Cannot retrieve attributes from registry entry: %s\n", -1,
               tbs_strerror(st));
  }
  return st;
}

tbs_status_t ob_get_vob_obj_rgy_attrs(const tbs_uuid_t *replica, char *buffer) {
  static const char kName[] = "ob_get_vob_obj_rgy_attrs";
  vob::trace_called(kObOwnSubsystem, kName);
  if (replica == nullptr || buffer == nullptr) return ob_invalid(kName, __LINE__);
  rgy_cursor_t *cursor = nullptr;
  rgy_entry_t *entry = nullptr;
  int32_t n = 0;
  tbs_status_t st = 0;
  // A search step may return no entry and still leave the cursor open, so the loop continues until
  // an entry, an error or the end of the search. One entry is enough; further matches are not
  // looked for.
  do {
    n = 0;
    st = rgy_findbyuuid_entry(RGY_DB_VOB_OBJECT, nullptr, nullptr, RGY_ITEM_VOB_REPLICA, replica,
                              &cursor, 1, &entry, &n);
  } while (st == 0 && n == 0 && cursor != nullptr);
  // Stopping at the first entry can leave the cursor open, so it is closed before the results are
  // examined.
  if (cursor != nullptr) (void)rgy_close_cursor(&cursor);
  if (st != 0) return st;
  if (n == 0) return TBS_ST_NOT_FOUND;
  // The attributes are copied into the caller's buffer first; the entry is then deleted whether or
  // not that succeeded.
  st = ob_getstring_from_entry(entry, buffer);
  (void)rgy_delete_entry(&entry);
  return st;
}

}  // extern "C"
