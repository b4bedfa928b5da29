// Activity reads: the info record and its single fields, process variables, role maps and the
// roles an activity inherits from its ancestors, whether a user holds a role, sub-activities,
// work entries and tasks, ancestry, the expected deletions, filters, timelines and change-set
// lists, modification counts, the required view and the set-work check.
#include "vob/activity/act.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "act_priv.h"
#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "ob_cursor_priv.h"
#include "ver_priv.h"
#include "vob/object/obj.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/utl.h"
#include "vob/session/utl_trans.h"

namespace {
namespace act {

using vob::act::check_act;
using vob::act::fetch;
using vob::act::kAct;
using vob::act::kMaxDepth;
using vob::act::kMtypeActivity;
using vob::act::Name;
using vob::act::act_table;
using vob::act::no_storage;
using vob::act::wk_of;
using vob::objr::Read;
using vob::objr::with_read;

// These kinds are what act_filter passes to check_mtype for its actype, sttype, state, role and
// user criteria, one kind for each argument.
constexpr vob_mtype_t kMtypeActype = 27;
constexpr vob_mtype_t kMtypeSttype = 29;
constexpr vob_mtype_t kMtypeState = 30;
constexpr vob_mtype_t kMtypeRole = 31;
constexpr vob_mtype_t kMtypeUser = 32;

// Well-known objects.
constexpr vob_wkobj_t kWkNoUser = 42;
// The three roles below are decided by act_user_has_role from the well-known number alone, without
// reading a role map: this one is held by whoever is asked about.
constexpr vob_wkobj_t kWkAnyRole = 43;
// Held by a user exactly when that user is the well-known object kWkNoUser.
constexpr vob_wkobj_t kWkNoRole = 44;
// Answered with "does not hold" and status 0, and with no message even when the caller did not ask
// for quiet.
constexpr vob_wkobj_t kWkAssigneesRole = 54;

// Marks a variable whose stored text pvar_text turns into an object selector; text of another kind
// is handed out as stored.
constexpr int32_t kPvarObject = 2;
constexpr int32_t kTaskKindActivity = 1;
// The VOB type act_get_cset_list insists on before it reads a timeline.
constexpr int kVobKindSfmProcess = 2;

// Indexes of the activity table.
constexpr int kMsgNoMapping = 5;
// Takes the user's name first and the role's name second.
constexpr int kMsgNotInRole = 6;
constexpr int kMsgRemainingChildren = 41;
// Index of the general table's "Operation "%s" not valid on non-SFM project VOBs.".
constexpr int kVobNotSfm = 89;

// pvar_text tells the selector builder it has this much room, so a buffer passed to it must be at
// least this large.
constexpr size_t kSelectorSize = 1024;
// Upper bound of one batch in act_next_mapped_roles. It also bounds the scratch array allocated on
// each call, so a huge maximum from the caller does not turn into a huge allocation.
constexpr int32_t kMaxMappedRoles = 512;
// Batch size of the inner listings and also the starting capacity of the growable result arrays;
// results may exceed it because grow_fit is asked before each append.
constexpr int32_t kWalkBatch = 16;
// Batch size and starting list capacity of act_get_cset_mod_list, which keeps a batch of this many
// ids on the stack.
constexpr int32_t kModBatch = 150;

// One field of the record in a read of its own: set only on success, cleared first.
template <class Word, class Pick>
tbs_status_t field(vobh_t v, const char *name, tbs_dbid_t activity, vob_act_fetch_t mask,
                   Word *out, Pick pick) {
  // Cleared ahead of the argument check, so the null test is needed here: with_read refuses a null
  // out only afterwards.
  if (out != nullptr) *out = 0;
  // The value waits in a local until with_read has returned 0, so a read that fails at its end
  // leaves 0 in *out.
  Word got = 0;
  const tbs_status_t st = with_read(
      v, name, out != nullptr,
      [&](Read &r) {
        const tbs_status_t s = check_act(r, name, activity);
        if (s != 0) return s;
        return fetch(r, activity, mask, [&](const vob_activity_info_t &info, time_t, uint32_t) {
          // The record is used within this callback alone; just the picked word outlives it.
          got = pick(info);
        });
      },
      kAct);
  if (st == 0) *out = got;
  return st;
}

// A variable's value as handed out: the text, or an object's selector.
const char *pvar_text(int32_t kind, vob_mtype_t mtype, const char *stored, char *selector) {
  // A variable stored without text reads as an empty string, so callers have a non-null text to
  // copy.
  const char *text = stored != nullptr ? stored : "";
  // The result points either into the stored text or into the caller's selector buffer. It must
  // therefore be copied before the stored text is released or the buffer goes out of scope.
  if (kind != kPvarObject) return text;
  (void)utl_create_objsel(utl_mtype_to_objsel_kind(mtype), text, nullptr, kSelectorSize,
                          selector);
  return selector;
}

// A database array handed over (area 1) or copied into the area (the database's released);
// `release(array)` gives the database's back.
template <class T, class Release>
tbs_status_t hand_over(stg_area_t area, T *array, int32_t count, T **out, Release release) {
  // On the heap the database's own array becomes the caller's, to be given back later through the
  // database client. A null array is passed on as null with status 0, whatever the count says, so
  // there is nothing to release.
  if (area == STG_AREA_HEAP || array == nullptr) {
    *out = array;
    return 0;
  }
  // The copy belongs to the caller's area, and the database's free procedures must not be used on
  // it.
  auto *copy = static_cast<T *>(stg_alloc(area, size_t(count) * sizeof(T)));
  if (copy != nullptr && count > 0) memcpy(copy, array, size_t(count) * sizeof(T));
  // Released before the allocation is judged, so the database's array is gone on both outcomes and
  // the caller has nothing left to clean up when this fails.
  release(array);
  if (copy == nullptr) return TBS_ST_ENOMEM;
  *out = copy;
  return 0;
}

// The role-map reads (266, 283): the array for the role, none an answer of 1002.
template <class Ask>
tbs_status_t role_array(vobh_t v, const char *name, tbs_dbid_t activity, stg_area_t area,
                        tbs_dbid_t **out, int32_t *count, Ask ask) {
  // Outputs are cleared before validation, which is why each is tested for null by itself; a
  // refused call with one null pointer still clears the other.
  if (out != nullptr) *out = nullptr;
  if (count != nullptr) *count = 0;
  // Array and count stay in locals until the read has ended well, and are published together at
  // the bottom.
  tbs_dbid_t *array = nullptr;
  int32_t n = 0;
  const tbs_status_t st = with_read(
      v, name, area != STG_AREA_NULL && out != nullptr && count != nullptr,
      [&](Read &r) {
        tbs_status_t s = check_act(r, name, activity);
        if (s != 0) return s;
        db_dbid_t *ids = nullptr;
        int32_t got = 0;
        const int dst = ask(r.dbh(), &ids, &got);
        // A missing map and a map with no entries give the same answer. An array may come with a
        // count of 0, so it is still released before the read ends with TBS_ST_NOT_FOUND.
        if (dst == DB_S_NOT_FOUND || (dst == 0 && got <= 0)) {
          if (ids != nullptr) (void)db_role_free_map(r.dbh(), ids, got);
          return r.finish(__LINE__, TBS_ST_NOT_FOUND);
        }
        if (dst != 0) return r.db_failed(dst, __LINE__);
        db_db_h_t dbh = r.dbh();
        // The release callback captures the handle and the count because the database wants the
        // array back together with its length.
        s = hand_over<tbs_dbid_t>(area, ids, got, &array,
                                  [&](tbs_dbid_t *a) { (void)db_role_free_map(dbh, a, got); });
        if (s != 0) return r.failed(s, __LINE__);
        n = got;
        // A copy in the caller's area needs no undoing, so the end of the read is left to
        // with_read. A heap array has to be returned to the database if that end fails, hence the
        // explicit finish_or below.
        if (area != STG_AREA_HEAP) return tbs_status_t(0);
        // A failed end gives the client's array back: nothing is handed out.
        return r.finish_or(__LINE__, [&](db_db_h_t h) {
          (void)db_role_free_map(h, array, got);
          // Cleared so that no pointer to the released array remains in the local.
          array = nullptr;
        });
      },
      kAct);
  // On failure both outputs keep the null and 0 set at the top.
  if (st == 0) {
    *out = array;
    *count = n;
  }
  return st;
}

// The timeline read (298) behind the timeline and the change-set list.
tbs_status_t timeline(vobh_t v, const char *name, tbs_dbid_t activity, stg_area_t area,
                      vob_timeline_t **entries, int32_t *count) {
  // Works like role_array, with one difference in the answer: an activity without entries succeeds
  // here with a null array or a count of 0, instead of reporting TBS_ST_NOT_FOUND.
  if (entries != nullptr) *entries = nullptr;
  if (count != nullptr) *count = 0;
  vob_timeline_t *array = nullptr;
  int32_t n = 0;
  const tbs_status_t st = with_read(
      v, name, area != STG_AREA_NULL && entries != nullptr && count != nullptr,
      [&](Read &r) {
        tbs_status_t s = check_act(r, name, activity);
        if (s != 0) return s;
        vob_timeline_t *got = nullptr;
        uint32_t number = 0;
        // The database counts in unsigned 32 bits while callers receive an int32_t; the original
        // number is kept for the release calls.
        const int dst = db_activity_get_timeline(r.dbh(), uint32_t(activity), &number, &got);
        if (dst != 0) return r.db_failed(dst, __LINE__);
        db_db_h_t dbh = r.dbh();
        s = hand_over<vob_timeline_t>(area, got, int32_t(number), &array, [&](vob_timeline_t *a) {
          (void)db_activity_free_timeline(dbh, number, a);
        });
        if (s != 0) return r.failed(s, __LINE__);
        // Without an array the count is reported as 0 even if the database gave a number, so a
        // caller looping up to count does not index a null pointer.
        n = got != nullptr ? int32_t(number) : 0;
        // A null array has nothing to give back, so it takes the same plain way out as a copy in
        // the caller's area.
        if (area != STG_AREA_HEAP || array == nullptr) return tbs_status_t(0);
        // A failed end gives the client's array back: nothing is handed out.
        return r.finish_or(__LINE__, [&](db_db_h_t h) {
          (void)db_activity_free_timeline(h, number, array);
          array = nullptr;
        });
      },
      kAct);
  if (st == 0) {
    *entries = array;
    *count = n;
  }
  return st;
}

// A release through the database client outside any transaction.
template <class Release>
tbs_status_t release_db(vobh_t v, const char *name, bool args_ok, Release release) {
  // The call is traced before its arguments are judged, so a refused release still shows in the
  // trace.
  vob::trace_called(kAct.subsystem, name);
  if (!args_ok) return vob::objr::invalid(kAct, name, __LINE__);
  if (!VOB_CHECK_HANDLE(v, kAct.module)) return TBS_ST_ERROR;
  db_db_h_t dbh = nullptr;
  // The client handle comes straight from the session with no transaction started, so a release
  // can be made after the read that produced the memory has ended.
  if (tbs_status_t st = map_get_dbh(v, 1, 0, &dbh); st != 0) return st;
  const int dst = release(dbh);
  // A database status is not a status of this layer; it is reported and translated before it
  // reaches the caller.
  return dst != 0 ? map_db_report_error(v, dst) : 0;
}

// One call of a listing whose finishing batch is always marked done (mapped roles, sub-
// activities): the call after it frees the cursor and leaves the count untouched.
// `ask(dbh, &position, &got)` answers a database status.
template <class Ask>
tbs_status_t next_marked(vobh_t v, const char *name, bool args_ok, tbs_dbid_t activity,
                         bool check, ob_cursor_t **cursor, int32_t *count, Ask ask) {
  // Batches run like this: with 20 entries and room for 16, the first call gives 16, the second
  // gives 4 and marks the cursor exhausted, and the third ends the listing. Callers loop until the
  // cursor is null, not until a short or empty batch.
  vob::trace_called(kAct.subsystem, name);
  if (!args_ok) return vob::objr::invalid(kAct, name, __LINE__);
  if (!VOB_CHECK_HANDLE(v, kAct.module)) return TBS_ST_ERROR;
  // done is set when cursor_begin finds the listing already finished. The return then comes before
  // *count is cleared, so callers must look at the cursor before they trust the count.
  bool done = false;
  if (tbs_status_t st = vob::objr::cursor_begin(v, cursor, kAct, &done); st != 0 || done)
    return st;
  *count = 0;
  // Each batch is a read of its own, opened after the cursor is ready; the cursor carries the
  // place in the listing from one call to the next.
  Read r(v, name, kAct);
  tbs_status_t st = r.check(r.start(), __LINE__);
  // Mapped roles ask for this test of the activity on each batch; the child listing passes false
  // and goes straight to the database.
  if (st == 0 && check) st = check_act(r, name, activity);
  if (st != 0) return st;
  // The database advances a copy of the position. It is stored back only after the call succeeded,
  // so a failed batch leaves the cursor where it was.
  db_rcursor_h_t position = (*cursor)->position;
  int32_t got = 0;
  const int dst = ask(r.dbh(), &position, &got);
  if (dst != 0) return r.db_failed(dst, __LINE__);
  (*cursor)->position = position;
  // Position 0 means the database has no more entries. The entries of this batch are still
  // delivered; the mark takes effect on the next call.
  if (position == 0) (*cursor)->exhausted = 1;
  st = r.finish(__LINE__);
  // Set only once the read has ended well, so a failed end reports 0 entries although the array
  // may have been filled.
  if (st == 0) *count = got;
  return st;
}

// Reads every batch of a cursor listing, `each(id)` for each entry; a cursor left open by a
// failure is closed.
template <class Next, class Each>
tbs_status_t each_of(vobh_t v, Next next, Each each) {
  ob_cursor_t *cursor = nullptr;
  tbs_dbid_t batch[kWalkBatch];
  do {
    // Reset for each round because the call that ends a listing does not write the count.
    int32_t n = 0;
    tbs_status_t st = next(&cursor, batch, &n);
    // A null cursor means the listing has ended and the batch array still holds the previous
    // round's ids, so it must not be visited. The first failure from each stops the loop and
    // becomes the result.
    for (int32_t i = 0; st == 0 && cursor != nullptr && i < n; ++i) st = each(batch[i]);
    // Reached for a failed batch as well as for a failure in each, when the cursor may be in the
    // middle of its listing.
    if (st != 0) {
      (void)ob_cursor_close(v, &cursor);
      return st;
    }
  } while (cursor != nullptr);
  return 0;
}

}  // namespace act
}  // namespace

extern "C" {

// --- Info record and single fields ---

tbs_status_t act_get_info(vobh_t v, tbs_dbid_t activity, vob_act_fetch_t fetch_mask,
                          stg_area_t area, vob_activity_info_t *info, time_t *dtsm,
                          uint32_t *modcnt) {
  static constexpr const char kName[] = "act_get_info";
  // A null info is allowed: the caller then wants just the time or the modification count, and the
  // area does not matter. act_get_cset_mod_list reads its counts this way.
  if (info != nullptr && area != STG_AREA_NULL) memset(info, 0, sizeof *info);
  if (dtsm != nullptr) *dtsm = 0;
  if (modcnt != nullptr) *modcnt = 0;
  return vob::objr::with_read(
      v, kName, info == nullptr || area != STG_AREA_NULL,
      [&](vob::objr::Read &r) {
        tbs_status_t s = vob::act::check_act(r, kName, activity);
        if (s != 0) return s;
        vob_activity_info_t got{};
        time_t time = 0;
        uint32_t count = 0;
        const int dst =
            db_activity_get_info(r.dbh(), uint32_t(activity), fetch_mask, &got, &time, &count);
        if (dst != 0) return r.db_failed(dst, __LINE__);
        if (dtsm != nullptr) *dtsm = time;
        if (modcnt != nullptr) *modcnt = count;
        // The database may have filled the record even though the caller did not ask for it, so it
        // is released here.
        if (info == nullptr) {
          (void)db_activity_free_info(r.dbh(), &got);
          return tbs_status_t(0);
        }
        *info = got;
        // The heap record keeps the database client's own pointers and must go back through
        // act_free_info.
        if (area == STG_AREA_HEAP)
          // A failed end gives the client's record back: nothing is handed out.
          return r.finish_or(__LINE__, [&](db_db_h_t dbh) {
            (void)db_activity_free_info(dbh, info);
            memset(info, 0, sizeof *info);
          });
        // Copies in the caller's area; the client's record goes at once.
        bool ok = true;
        // Replaces a pointer in *info by a copy in the area. got still holds the original
        // pointers, which lets the client's record be released whole afterwards. A failure is
        // remembered in ok while the remaining fields are still processed.
        auto dup = [&](char **text) {
          if (*text == nullptr) return;
          *text = stg_area_strdup(area, *text);
          ok = ok && *text != nullptr;
        };
        dup(&info->name);
        dup(&info->text1);
        dup(&info->text2);
        // The size is taken only for a positive count, so a negative one is not converted to a
        // huge size_t.
        if (got.related_count > 0 && got.related != nullptr) {
          const size_t bytes = size_t(got.related_count) * sizeof(tbs_dbid_t);
          info->related = static_cast<tbs_dbid_t *>(stg_alloc(area, bytes));
          if (info->related != nullptr)
            memcpy(info->related, got.related, bytes);
          else
            ok = false;
        } else {
          // Clears the pointer copied over with the struct assignment; otherwise *info could keep
          // an address inside the record released below.
          info->related = nullptr;
        }
        (void)db_activity_free_info(r.dbh(), &got);
        // Tested after the release, so running out of storage does not keep the client's record.
        // The wipe drops the pointers to copies already made, which stay part of the caller's
        // area.
        if (!ok) {
          memset(info, 0, sizeof *info);
          return r.failed(TBS_ST_ENOMEM, __LINE__);
        }
        return tbs_status_t(0);
      },
      vob::act::kAct);
}

// For records obtained with STG_AREA_HEAP. The strings and the related array belong to the
// database client, so they are returned to it and not to stg_free.
tbs_status_t act_free_info(vobh_t v, vob_activity_info_t *info) {
  return act::release_db(v, "act_free_info", info != nullptr,
                         [&](db_db_h_t dbh) { return db_activity_free_info(dbh, info); });
}

// The state is the record's dbid4, the same field act_filter compares with its state criterion.
tbs_status_t act_get_state(vobh_t v, tbs_dbid_t activity, tbs_dbid_t *state) {
  return act::field(v, "act_get_state", activity, ACT_FETCH_STATE, state,
                    [](const vob_activity_info_t &i) { return i.dbid4; });
}

// The parent is the record's dbid1. A result of 0 with status 0 means there is no parent, which is
// what ends the upward walk in act_get_inh_mapped_roles.
tbs_status_t act_get_parent(vobh_t v, tbs_dbid_t activity, tbs_dbid_t *parent) {
  return act::field(v, "act_get_parent", activity, ACT_FETCH_PARENT, parent,
                    [](const vob_activity_info_t &i) { return i.dbid1; });
}

// The flag bit is reduced to 0 or 1, so callers may compare the result with 1.
tbs_status_t act_get_isolated(vobh_t v, tbs_dbid_t activity, int *isolated) {
  return act::field(
      v, "act_get_isolated", activity, ACT_FETCH_FLAGS, isolated,
      [](const vob_activity_info_t &i) { return (i.flags & ACT_FLAG_ISOLATED) != 0; });
}

// --- Process variables ---

tbs_status_t act_get_process_var(vobh_t v, tbs_dbid_t activity, const char *name,
                                 stg_area_t area, char **value) {
  static constexpr const char kName[] = "act_get_process_var";
  vob::trace_called(vob::act::kAct.subsystem, kName);
  if (value != nullptr) *value = nullptr;
  if (name == nullptr || area == STG_AREA_NULL || value == nullptr)
    return vob::objr::invalid(vob::act::kAct, kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, vob::act::kAct.module)) return TBS_ST_ERROR;
  // This one's kind check runs before its transaction.
  if (imsg_trace_wanted(vob::act::kAct.subsystem, 1)) {
    // This test and the kind test below depend on level 1 tracing being wanted for the subsystem.
    // Without it the activity goes unexamined to the database, whose answer decides.
    if (activity == 0) return vob::objr::invalid(vob::act::kAct, kName, __LINE__, TBS_ST_ERROR);
    vob_mtype_t m = 0;
    if (tbs_status_t st = vob::objr::mtype_of(v, activity, &m); st != 0) return st;
    if (m != vob::act::kMtypeActivity)
      return vob::objr::not_supported(vob::act::kAct, kName, m, __LINE__);
  }
  // The read is handled by hand here instead of through with_read, so each exit below ends it
  // explicitly with finish, failed or db_failed.
  vob::objr::Read r(v, kName, vob::act::kAct);
  tbs_status_t st = r.check(r.start(), __LINE__);
  if (st != 0) return st;
  vob_procdef_pvar_type_t kind = 0;
  vob_mtype_t m = 0;
  char *stored = nullptr;
  const int dst = db_process_get_var(r.dbh(), uint32_t(activity), name, &kind, &m, &stored);
  // An unknown variable is an ordinary answer: the read is finished, not failed, and the status
  // carries the result.
  if (dst == DB_S_NOT_FOUND) return r.finish(__LINE__, TBS_ST_NOT_FOUND);
  if (dst != 0) return r.db_failed(dst, __LINE__);
  char selector[act::kSelectorSize];
  // The copy must come before the stored text is released, since pvar_text may return a pointer
  // into it.
  char *copy = stg_area_strdup(area, act::pvar_text(kind, m, stored, selector));
  (void)db_process_free_var(r.dbh(), stored);
  if (copy == nullptr) return r.failed(vob::act::no_storage(), __LINE__);
  // The copy is handed out only if the read also ends well. Otherwise a heap copy is freed, while
  // one in another area is left to that area.
  st = r.finish(__LINE__);
  if (st == 0)
    *value = copy;
  else if (area == STG_AREA_HEAP)
    stg_free(copy);
  return st;
}

// For values obtained with STG_AREA_HEAP. They are copies made by this layer, so stg_free is right
// and the database client is not involved.
tbs_status_t act_free_process_var(vobh_t v, char *value) {
  static constexpr const char kName[] = "act_free_process_var";
  vob::trace_called(vob::act::kAct.subsystem, kName);
  if (value == nullptr) return vob::objr::invalid(vob::act::kAct, kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, vob::act::kAct.module)) return TBS_ST_ERROR;
  stg_free(value);
  return 0;
}

// Gives one name and value for each call. Both outputs stay null on the call that finds no further
// variable, so the names are to be used only while a pair came back.
tbs_status_t act_next_process_var(vobh_t v, tbs_dbid_t activity, ob_cursor_t **cursor,
                                  stg_area_t area, char **name, char **value) {
  static constexpr const char kName[] = "act_next_process_var";
  vob::trace_called(vob::act::kAct.subsystem, kName);
  if (cursor == nullptr || area == STG_AREA_NULL || name == nullptr || value == nullptr)
    return vob::objr::invalid(vob::act::kAct, kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, vob::act::kAct.module)) return TBS_ST_ERROR;
  *name = nullptr;
  *value = nullptr;
  const vob::cursor::Member m{kName, vob::act::kAct.subsystem, vob::act::kAct.module,
                              MAP_DB_AREA_VOB};
  // The batch size is fixed at 1 and its count is kept private; the caller sees the pair itself
  // instead of a count.
  int32_t count = 0;
  return vob::cursor::next_batch(
      v, m, cursor, 1, &count,
      [&](db_db_h_t dbh, db_rcursor_h_t *position, int32_t *got) -> tbs_status_t {
        // As in act_get_process_var, the activity is examined only when level 1 tracing is wanted,
        // but here inside the batch and thus again for each variable.
        if (imsg_trace_wanted(vob::act::kAct.subsystem, 1)) {
          vob_mtype_t mt = 0;
          if (activity == 0)
            return vob::objr::invalid(vob::act::kAct, kName, __LINE__, TBS_ST_ERROR);
          if (tbs_status_t s = vob::objr::mtype_of(v, activity, &mt); s != 0) return s;
          if (mt != vob::act::kMtypeActivity)
            return vob::objr::not_supported(vob::act::kAct, kName, mt, __LINE__);
        }
        char *db_name = nullptr, *db_value = nullptr;
        vob_procdef_pvar_type_t kind = 0;
        vob_mtype_t mtype = 0;
        const int dst = db_process_next_vars(dbh, uint32_t(activity), position, &db_name, &kind,
                                             &mtype, &db_value);
        if (dst != 0)
          return map_db_report_error_trace(v, dst, vob::act::kAct.subsystem, vob::act::kAct.module,
                                           __LINE__);
        // The position back at 0: no variable was left, nothing is handed out.
        if (*position != 0) {
          // The selector buffer lives just for this block, so the text is copied into the area
          // before the block ends.
          char selector[act::kSelectorSize];
          *value = stg_area_strdup(area, act::pvar_text(kind, mtype, db_value, selector));
          *name = stg_area_strdup(area, db_name != nullptr ? db_name : "");
          *got = 1;
        }
        // Done after the copying, and also when the position came back as 0, because the database
        // may have returned one of the strings even then.
        if (db_name != nullptr || db_value != nullptr)
          (void)db_process_free_next_vars(dbh, db_name, db_value);
        // The pair is handed out whole or not at all: if one copy failed, the other is given up
        // too. This applies only when a variable was found, as both pointers are null by design at
        // the end.
        if (*position != 0 && (*value == nullptr || *name == nullptr)) {
          if (area == STG_AREA_HEAP) {
            stg_free(*value);
            stg_free(*name);
          }
          *value = *name = nullptr;
          return vob::act::no_storage();
        }
        return 0;
      });
}

// Takes the pair as act_next_process_var handed it out on the heap; one null pointer refuses the
// call and frees neither string.
tbs_status_t act_free_next_process_var(vobh_t v, char *name, char *value) {
  static constexpr const char kName[] = "act_free_next_process_var";
  vob::trace_called(vob::act::kAct.subsystem, kName);
  if (name == nullptr || value == nullptr)
    return vob::objr::invalid(vob::act::kAct, kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, vob::act::kAct.module)) return TBS_ST_ERROR;
  stg_free(name);
  stg_free(value);
  return 0;
}

// The answer is the status itself: 0 for equal text, TBS_ST_ESTALE for a difference. With the
// value "on", expecting "on" gives 0 and expecting "off" gives TBS_ST_ESTALE. A null expected
// stands for "not there" and is answered with TBS_ST_NOT_FOUND when the variable is indeed
// missing.
tbs_status_t act_test_process_var(vobh_t v, tbs_dbid_t activity, const char *name,
                                  const char *expected) {
  static constexpr const char kName[] = "act_test_process_var";
  return vob::objr::with_read(
      v, kName, name != nullptr,
      [&](vob::objr::Read &r) {
        char *text = nullptr;
        // Called within the read already open here, with a heap copy that must be freed on each
        // path where it was made.
        const tbs_status_t read = act_get_process_var(v, activity, name, STG_AREA_HEAP, &text);
        // A missing variable differs from an expected text, but agrees with a null one.
        if (read == TBS_ST_NOT_FOUND)
          return r.finish(__LINE__, expected == nullptr ? TBS_ST_NOT_FOUND : TBS_ST_ESTALE);
        if (read != 0) return r.failed(read, __LINE__);
        // A variable that exists cannot match a null expected; the null test also keeps strcmp
        // from being called with it.
        const bool equal = expected != nullptr && strcmp(text, expected) == 0;
        stg_free(text);
        return r.finish(__LINE__, equal ? 0 : TBS_ST_ESTALE);
      },
      vob::act::kAct);
}

// --- Roles ---

tbs_status_t act_get_role_map(vobh_t v, tbs_dbid_t activity, tbs_dbid_t role, stg_area_t area,
                              tbs_dbid_t **entries, int32_t *count) {
  // TBS_ST_NOT_FOUND is the answer for a role with no entries, so callers that accept an empty map
  // must treat that status apart from real failures.
  return act::role_array(v, "act_get_role_map", activity, area, entries, count,
                         [&](db_db_h_t dbh, db_dbid_t **ids, int32_t *got) {
                           return db_role_get_map(dbh, uint32_t(activity), uint32_t(role), ids,
                                                  got);
                         });
}

tbs_status_t act_get_role_map_users(vobh_t v, tbs_dbid_t activity, tbs_dbid_t role,
                                    stg_area_t area, tbs_dbid_t **users, int32_t *count) {
  // Same handling as the map itself with another database question; both arrays are released by
  // db_role_free_map.
  return act::role_array(v, "act_get_role_map_users", activity, area, users, count,
                         [&](db_db_h_t dbh, db_dbid_t **ids, int32_t *got) {
                           return db_role_get_users(dbh, uint32_t(activity), uint32_t(role), ids,
                                                    got);
                         });
}

// The count is passed to the database with the array, so hand back the pair exactly as it was
// received. Arrays copied into another area do not belong here.
tbs_status_t act_free_role_map(vobh_t v, tbs_dbid_t *entries, int32_t count) {
  return act::release_db(v, "act_free_role_map", entries != nullptr,
                         [&](db_db_h_t dbh) { return db_role_free_map(dbh, entries, count); });
}

tbs_status_t act_free_role_map_users(vobh_t v, tbs_dbid_t *users, int32_t count) {
  return act::release_db(v, "act_free_role_map_users", users != nullptr,
                         [&](db_db_h_t dbh) { return db_role_free_map(dbh, users, count); });
}

// Unlike act_get_role_map, a missing map is a success here, with 0 in *has.
tbs_status_t act_has_role_map(vobh_t v, tbs_dbid_t activity, tbs_dbid_t role, int *has) {
  static constexpr const char kName[] = "act_has_role_map";
  if (has != nullptr) *has = 0;
  int found = 0;
  const tbs_status_t st = vob::objr::with_read(
      v, kName, has != nullptr,
      [&](vob::objr::Read &r) {
        tbs_status_t s = vob::act::check_act(r, kName, activity);
        if (s != 0) return s;
        db_dbid_t *ids = nullptr;
        int32_t got = 0;
        const int dst = db_role_get_map(r.dbh(), uint32_t(activity), uint32_t(role), &ids, &got);
        // Leaves found at 0 and lets with_read end the read normally.
        if (dst == DB_S_NOT_FOUND) return tbs_status_t(0);
        if (dst != 0) return r.db_failed(dst, __LINE__);
        found = got > 0 ? 1 : 0;
        // The array was fetched just to learn its length, so it is released at once, even when the
        // length is 0.
        if (ids != nullptr) (void)db_role_free_map(r.dbh(), ids, got);
        return tbs_status_t(0);
      },
      vob::act::kAct);
  if (st == 0) *has = found;
  return st;
}

tbs_status_t act_next_mapped_roles(vobh_t v, tbs_dbid_t activity, ob_cursor_t **cursor,
                                   int32_t maximum, tbs_dbid_t *roles, int32_t *count) {
  // A maximum above 512 is cut to 512, so one call can return fewer roles than there was room for
  // while more remain. A maximum of 0 or less is refused by next_marked before batch is used as a
  // size.
  const int32_t batch = std::min(maximum, act::kMaxMappedRoles);
  return act::next_marked(v, "act_next_mapped_roles",
                          cursor != nullptr && maximum > 0 && roles != nullptr && count != nullptr,
                          activity, true, cursor, count,
                          [&](db_db_h_t dbh, db_rcursor_h_t *position, int32_t *got) {
                            // The database fills two parallel arrays. The first is needed just for
                            // the call and is dropped; the caller gets the roles.
                            std::vector<db_dbid_t> ids(size_t(batch), 0);
                            return db_role_next_map_entries(dbh, uint32_t(activity), position,
                                                            batch, ids.data(), roles, got);
                          });
}

// Walks from the activity up through its parents and returns two parallel arrays: roles[i] is
// mapped by activities[i]. The nearest activity wins. If A maps R1 and its parent P maps R1 and
// R2, the result is (A, R1), (P, R2).
tbs_status_t act_get_inh_mapped_roles(vobh_t v, tbs_dbid_t activity, stg_area_t area,
                                      tbs_dbid_t **activities, tbs_dbid_t **roles,
                                      int32_t *count) {
  static constexpr const char kName[] = "act_get_inh_mapped_roles";
  if (activities != nullptr) *activities = nullptr;
  if (roles != nullptr) *roles = nullptr;
  if (count != nullptr) *count = 0;
  tbs_dbid_t *acts = nullptr, *mapped = nullptr;
  int32_t n = 0;
  const tbs_status_t st = vob::objr::with_read(
      v, kName,
      area != STG_AREA_NULL && activities != nullptr && roles != nullptr && count != nullptr,
      [&](vob::objr::Read &r) {
        tbs_status_t s = vob::act::check_act(r, kName, activity);
        if (s != 0) return s;
        // Growable arrays from grow_new, even when they are handed out, so they are released with
        // grow_free through act_free_inh_mapped_roles and not with stg_free.
        acts = static_cast<tbs_dbid_t *>(vob::act::grow_new(area, act::kWalkBatch, sizeof *acts));
        mapped =
            static_cast<tbs_dbid_t *>(vob::act::grow_new(area, act::kWalkBatch, sizeof *mapped));
        if (acts == nullptr || mapped == nullptr) return r.failed(TBS_ST_ENOMEM, __LINE__);
        // Roles already recorded lower down. Since the walk goes upward, a later find of the same
        // role comes from a more distant ancestor and is skipped.
        std::set<tbs_dbid_t> seen;
        // A parent cycle in stored records ends the walk when it comes round to an activity
        // already walked, not after going round it until the depth bound.
        std::set<tbs_dbid_t> walked;
        tbs_dbid_t at = activity;
        for (size_t depth = 0; at != 0; ++depth) {
          // The depth is compared before the activity is processed, so at most kMaxDepth
          // activities are walked.
          if (depth == vob::act::kMaxDepth || !walked.insert(at).second)
            return r.failed(vob::objr::unexpected(vob::act::kAct, __LINE__), __LINE__);
          s = act::each_of(
              v,
              [&](ob_cursor_t **c, tbs_dbid_t *batch, int32_t *got) {
                return act_next_mapped_roles(v, at, c, act::kWalkBatch, batch, got);
              },
              [&](tbs_dbid_t role) -> tbs_status_t {
                // Returning 0 for a role already seen keeps the listing going; another value would
                // end it as a failure.
                if (!seen.insert(role).second) return 0;
                // Room is made in both arrays before either is written, so n is valid for both and
                // the pairs stay aligned.
                if (!vob::act::grow_fit(&acts, n, n + 1) || !vob::act::grow_fit(&mapped, n, n + 1))
                  return TBS_ST_ENOMEM;
                acts[n] = at;
                mapped[n] = role;
                ++n;
                return 0;
              });
          // at is both the argument and the output. The activity is passed by value, so clearing
          // *parent at the start of the call does not disturb it. A result of 0 ends the loop.
          if (s == 0) s = act_get_parent(v, at, &at);
          if (s != 0) return r.failed(s, __LINE__);
        }
        return tbs_status_t(0);
      },
      vob::act::kAct);
  // Covers a failure during the walk as well as one at the end of the read; the arrays have not
  // been published in either case.
  if (st != 0) {
    vob::act::grow_free(acts);
    vob::act::grow_free(mapped);
    return st;
  }
  *activities = acts;
  *roles = mapped;
  *count = n;
  return 0;
}

// The arrays carry what grow_free needs, so the count is not used and the database is not asked.
tbs_status_t act_free_inh_mapped_roles(vobh_t v, tbs_dbid_t *activities, tbs_dbid_t *roles,
                                       int32_t count) {
  static constexpr const char kName[] = "act_free_inh_mapped_roles";
  (void)count;
  vob::trace_called(vob::act::kAct.subsystem, kName);
  if (!VOB_CHECK_HANDLE(v, vob::act::kAct.module)) return TBS_ST_ERROR;
  vob::act::grow_free(activities);
  vob::act::grow_free(roles);
  return 0;
}

// Well-known roles are settled first. An ordinary role must then be mapped on the activity or an
// ancestor, and an ordinary user must be listed for it. "Does not hold" is status 0 with 0 in
// *holds; unless quiet is set, a message usually tells which step refused.
tbs_status_t act_user_has_role(vobh_t v, tbs_dbid_t activity, tbs_dbid_t user, tbs_dbid_t role,
                               int quiet, int *holds) {
  static constexpr const char kName[] = "act_user_has_role";
  if (holds != nullptr) *holds = 0;
  int yes = 0;
  const tbs_status_t st = vob::objr::with_read(
      v, kName, holds != nullptr,
      [&](vob::objr::Read &r) {
        tbs_status_t s = vob::act::check_act(r, kName, activity);
        if (s != 0) return s;
        vob_wkobj_t role_wk = 0, user_wk = 0;
        // A number of 0 stands for an ordinary object, and both the switch and the test of user_wk
        // below rely on that.
        if ((s = r.check(vob::act::wk_of(v, role, &role_wk), __LINE__)) != 0) return s;
        if ((s = r.check(vob::act::wk_of(v, user, &user_wk), __LINE__)) != 0) return s;
        // Names are looked up only when the message will really be printed, so quiet calls skip
        // that work.
        auto not_in_role = [&] {
          if (quiet) return;
          const vob::act::Name u(v, user), ro(v, role);
          imsg_print(IMSG_KIND_ERROR, vob::act::act_table(), act::kMsgNotInRole, u.text, ro.text);
        };
        switch (role_wk) {
          case act::kWkAnyRole:
            yes = 1;
            return tbs_status_t(0);
          case act::kWkNoRole:
            yes = user_wk == act::kWkNoUser ? 1 : 0;
            if (yes == 0) not_in_role();
            return tbs_status_t(0);
          case act::kWkAssigneesRole:
            return tbs_status_t(0);
          case 0:
            break;
          // Another well-known object in the role's place is treated as an internal error and not
          // as a plain "no".
          default:
            return r.failed(vob::objr::unexpected(vob::act::kAct, __LINE__), __LINE__);
        }
        tbs_dbid_t *acts = nullptr, *mapped = nullptr;
        int32_t n = 0;
        s = act_get_inh_mapped_roles(v, activity, STG_AREA_HEAP, &acts, &mapped, &n);
        if (s != 0) return r.failed(s, __LINE__);
        // The result is kept as a flag because the arrays are released on the next line.
        const bool is_mapped = std::find(mapped, mapped + n, role) != mapped + n;
        (void)act_free_inh_mapped_roles(v, acts, mapped, n);
        // Without a mapping anywhere up the tree the user list is not read at all, and the message
        // names just the role.
        if (!is_mapped) {
          if (!quiet) {
            const vob::act::Name ro(v, role);
            imsg_print(IMSG_KIND_ERROR, vob::act::act_table(), act::kMsgNoMapping, ro.text);
          }
          return tbs_status_t(0);
        }
        // A well-known user is not looked up in the list: it holds a role as soon as that role is
        // mapped.
        if (user_wk != 0) {
          yes = 1;
          return tbs_status_t(0);
        }
        // The users come from the activity's own map, not the ancestor's that maps the role.
        tbs_dbid_t *users = nullptr;
        // n is reused for the length of the user list; the mapped count is no longer needed at
        // this point.
        s = act_get_role_map_users(v, activity, role, STG_AREA_HEAP, &users, &n);
        // TBS_ST_NOT_FOUND means no users are listed, which is an answer of "no" and not a failed
        // read.
        if (s != 0 && s != TBS_ST_NOT_FOUND) return r.failed(s, __LINE__);
        if (s == 0) {
          yes = std::find(users, users + n, user) != users + n ? 1 : 0;
          (void)act_free_role_map_users(v, users, n);
        }
        if (yes == 0) not_in_role();
        return tbs_status_t(0);
      },
      vob::act::kAct);
  if (st == 0) *holds = yes;
  return st;
}

// --- Tree, work and tasks ---

tbs_status_t act_next_child_activities(vobh_t v, tbs_dbid_t activity, ob_cursor_t **cursor,
                                       int32_t maximum, tbs_dbid_t *activities,
                                       int32_t *count) {
  // Lists direct children, one level down. act_get_expected_deletions calls it for each level to
  // cover the whole subtree.
  return act::next_marked(
      v, "act_next_child_activities",
      cursor != nullptr && maximum > 0 && activities != nullptr && count != nullptr, activity,
      false, cursor, count, [&](db_db_h_t dbh, db_rcursor_h_t *position, int32_t *got) {
        return db_activity_next_sub_activities(dbh, uint32_t(activity), position, maximum,
                                               activities, got);
      });
}

// An activity counts as its own ancestor. Otherwise both must pass check_act before the database
// is asked, with first as the possible ancestor of second.
tbs_status_t act_is_ancestor(vobh_t v, tbs_dbid_t first, tbs_dbid_t second, int *is_ancestor) {
  static constexpr const char kName[] = "act_is_ancestor";
  if (is_ancestor == nullptr) return vob::objr::invalid(vob::act::kAct, kName, __LINE__);
  *is_ancestor = 0;
  // Answered without opening a read. Two zero ids are kept out of this shortcut and go through
  // check_act below.
  if (first == second && first != 0) {
    vob::trace_called(vob::act::kAct.subsystem, kName);
    *is_ancestor = 1;
    return 0;
  }
  tbs_boolean_t got = 0;
  const tbs_status_t st = vob::objr::with_read(
      v, kName, true,
      [&](vob::objr::Read &r) {
        tbs_status_t s = vob::act::check_act(r, kName, first);
        if (s == 0) s = vob::act::check_act(r, kName, second);
        if (s != 0) return s;
        return r.check_db(
            db_activity_is_anc_activity(r.dbh(), uint32_t(first), uint32_t(second), &got),
            __LINE__);
      },
      vob::act::kAct);
  // The database's truth value is reduced to 0 or 1.
  if (st == 0) *is_ancestor = got != 0 ? 1 : 0;
  return st;
}

// A thin front for ob_next_work that narrows the listing to one activity. The batch size is passed
// on as given, and the cursor and count follow that function's rules.
tbs_status_t act_next_work(vobh_t v, tbs_dbid_t activity, ob_cursor_t **cursor, int32_t maximum,
                           ob_work_info_t *entries, int32_t *count) {
  static constexpr const char kName[] = "act_next_work";
  vob::trace_called(vob::act::kAct.subsystem, kName);
  if (cursor == nullptr || entries == nullptr || count == nullptr)
    return vob::objr::invalid(vob::act::kAct, kName, __LINE__);
  return ob_next_work(v, 0, nullptr, activity, cursor, maximum, entries, count);
}

tbs_status_t act_get_tasks(vobh_t v, tbs_dbid_t activity, ob_cursor_t **cursor, int32_t maximum,
                           vob_task_info_t *tasks, int32_t *count) {
  static constexpr const char kName[] = "act_get_tasks";
  int32_t got = 0;
  const tbs_status_t st = vob::objr::with_read(
      v, kName, cursor != nullptr && tasks != nullptr && count != nullptr,
      [&](vob::objr::Read &r) {
        // The zero test depends on level 1 tracing; without it obj_get_tasks receives the 0.
        if (activity == 0 && imsg_trace_wanted(vob::act::kAct.subsystem, 1))
          return r.failed(vob::objr::invalid(vob::act::kAct, kName, __LINE__, TBS_ST_ERROR),
                          __LINE__);
        return r.check(obj_get_tasks(v, activity, cursor, maximum, tasks, &got), __LINE__);
      },
      vob::act::kAct);
  // Written on each success, so a call that ends the listing without reporting a number gives 0
  // here. That differs from next_marked, which leaves the count untouched.
  if (st == 0) *count = got;
  return st;
}

tbs_status_t act_free_tasks(vobh_t v, int32_t count, vob_task_info_t *tasks) {
  static constexpr const char kName[] = "act_free_tasks";
  vob::trace_called(vob::act::kAct.subsystem, kName);
  // A null array is accepted with a count of 0, so an empty result can be released without a
  // special case.
  if (tasks == nullptr && count > 0) return vob::objr::invalid(vob::act::kAct, kName, __LINE__);
  return obj_free_tasks(v, count, tasks);
}

tbs_status_t act_task_get_acts(vobh_t v, const char *task_name, const tbs_dbid_t *task_id,
                               ob_cursor_t **cursor, int32_t maximum, tbs_dbid_t *activities,
                               int32_t *count) {
  static constexpr const char kName[] = "act_task_get_acts";
  vob::trace_called(vob::act::kAct.subsystem, kName);
  // The task may be given by name or by id; one of the two is enough, and both are passed on when
  // both are present.
  if ((task_name == nullptr && task_id == nullptr) || cursor == nullptr || maximum <= 0 ||
      activities == nullptr || count == nullptr) {
    // This branch also runs when count itself is the missing argument, hence the test.
    if (count != nullptr) *count = 0;
    return vob::objr::invalid(vob::act::kAct, kName, __LINE__);
  }
  if (!VOB_CHECK_HANDLE(v, vob::act::kAct.module)) return TBS_ST_ERROR;
  const vob::cursor::Member m{kName, vob::act::kAct.subsystem, vob::act::kAct.module,
                              MAP_DB_AREA_VOB};
  return vob::cursor::next_task_objs(v, m, task_name, task_id, act::kTaskKindActivity, cursor,
                                     maximum, activities, count);
}

// --- Deletion, filter, lists ---

tbs_status_t act_get_expected_deletions(vobh_t v, tbs_dbid_t activity, int allow_children,
                                        stg_area_t area, tbs_dbid_t **activities,
                                        int32_t *count) {
  static constexpr const char kName[] = "act_get_expected_deletions";
  if (activities != nullptr) *activities = nullptr;
  if (count != nullptr) *count = 0;
  tbs_dbid_t *plain = nullptr;
  int32_t n = 0;
  const tbs_status_t st = vob::objr::with_read(
      v, kName, area != STG_AREA_NULL && activities != nullptr && count != nullptr,
      [&](vob::objr::Read &r) {
        tbs_status_t s = vob::act::check_act(r, kName, activity);
        if (s != 0) return s;
        // Collected in a growable array because the size of the subtree is unknown until the walk
        // ends, then copied to an exact block for the caller.
        auto *ids = static_cast<tbs_dbid_t *>(
            vob::act::grow_new(area, act::kWalkBatch, sizeof(tbs_dbid_t)));
        if (ids == nullptr) return r.failed(TBS_ST_ENOMEM, __LINE__);
        // Depth first in the database's order: each level's open listing and its batch.
        struct Level {
          tbs_dbid_t activity;
          ob_cursor_t *cursor = nullptr;
          tbs_dbid_t batch[act::kWalkBatch] = {};
          int32_t got = 0, next = 0;
          bool started = false;
        };
        // An explicit stack replaces recursion. Each level holds a batch of kWalkBatch ids and a
        // cursor that stays open while the levels above it are walked.
        std::vector<Level> stack;
        // Records an activity and opens a level for its children, so a parent comes before its
        // descendants. With A over B and C, and B over D, the list is A, B, D, C. The size test
        // also ends a walk that would go round a cycle.
        auto visit = [&](tbs_dbid_t act) -> tbs_status_t {
          if (stack.size() == vob::act::kMaxDepth)
            return vob::objr::unexpected(vob::act::kAct, __LINE__);
          if (!vob::act::grow_fit(&ids, n, n + 1)) return TBS_ST_ENOMEM;
          ids[n++] = act;
          stack.push_back(Level{act});
          return 0;
        };
        s = visit(activity);
        while (s == 0 && !stack.empty()) {
          // The reference is good for this round only: visit may move the vector's storage. Each
          // visit is therefore followed by continue, and the id it needs is passed by value.
          Level &top = stack.back();
          if (top.next < top.got) {
            s = visit(top.batch[top.next++]);
            continue;
          }
          // A null cursor means two things: not yet listed, or listed to the end. started tells
          // them apart, and only the second removes the level.
          if (top.started && top.cursor == nullptr) {
            stack.pop_back();
            continue;
          }
          s = act_next_child_activities(v, top.activity, &top.cursor, act::kWalkBatch, top.batch,
                                        &top.got);
          if (s != 0) break;
          // The call that ends the listing leaves got at the previous batch's size; without this
          // reset that batch would be visited a second time.
          if (top.cursor == nullptr) top.got = 0;
          top.next = 0;
          // Judged on a level's first batch. With children not allowed, the starting activity's
          // own first batch decides: one child fails the call, and otherwise the list is just that
          // activity.
          if (!top.started && top.got > 0 && !allow_children) {
            const vob::act::Name named(v, top.activity);
            imsg_print(IMSG_KIND_ERROR, vob::act::act_table(), act::kMsgRemainingChildren,
                       named.text);
            s = TBS_ST_ERROR;
          }
          top.started = true;
        }
        // After a successful walk the stack is empty and this does nothing. After a failure it
        // closes the listings still open on each level.
        for (Level &l : stack) (void)ob_cursor_close(v, &l.cursor);
        if (s == 0) {
          // The caller's block comes from stg_alloc, not from grow_new, so it is freed with
          // stg_free and not grow_free. n is at least 1 here because the starting activity is
          // recorded first.
          plain = static_cast<tbs_dbid_t *>(stg_alloc(area, size_t(n) * sizeof *plain));
          if (plain == nullptr) s = TBS_ST_ENOMEM;
          else if (n > 0) memcpy(plain, ids, size_t(n) * sizeof *plain);
        }
        vob::act::grow_free(ids);
        return s != 0 ? r.failed(s, __LINE__) : 0;
      },
      vob::act::kAct);
  if (st != 0) {
    // The end failed after the list was made: nothing is handed out.
    if (area == STG_AREA_HEAP) stg_free(plain);
    return st;
  }
  *activities = plain;
  *count = n;
  return 0;
}

// A criterion of 0 is not applied, and the others must all hold. A mismatch is status 0 with 0 in
// *match; with no criteria at all, an activity that passes check_act matches.
tbs_status_t act_filter(vobh_t v, tbs_dbid_t activity, time_t since, tbs_dbid_t actype,
                        tbs_dbid_t sttype, tbs_dbid_t state, tbs_dbid_t role, tbs_dbid_t user,
                        int *match) {
  static constexpr const char kName[] = "act_filter";
  if (match != nullptr) *match = 0;
  int matched = 0;
  const tbs_status_t st = vob::objr::with_read(
      v, kName, match != nullptr,
      [&](vob::objr::Read &r) {
        tbs_status_t s = vob::act::check_act(r, kName, activity);
        if (s == 0) s = vob::act::check_mtype(r, kName, actype, act::kMtypeActype, true);
        if (s == 0) s = vob::act::check_mtype(r, kName, sttype, act::kMtypeSttype, true);
        if (s == 0) s = vob::act::check_mtype(r, kName, state, act::kMtypeState, true);
        if (s == 0) s = vob::act::check_mtype(r, kName, role, act::kMtypeRole, true);
        if (s == 0) s = vob::act::check_mtype(r, kName, user, act::kMtypeUser, true);
        if (s != 0) return s;
        // Asks for just the fields the given criteria need. The state is also fetched for sttype,
        // which is compared with the type of the state object.
        vob_act_fetch_t mask = 0;
        if (sttype != 0 || state != 0) mask |= ACT_FETCH_STATE;
        if (role != 0) mask |= ACT_FETCH_ROLE;
        if (user != 0) mask |= ACT_FETCH_USERS;
        if (since != 0) mask |= ACT_FETCH_DTSM;
        time_t dtsm = 0;
        tbs_dbid_t got_state = 0, got_role = 0;
        std::vector<tbs_dbid_t> users;
        // With actype as the only criterion, or none, the record is not read.
        if (mask != 0) {
          s = vob::act::fetch(r, activity, mask,
                              [&](const vob_activity_info_t &i, time_t t, uint32_t) {
                                dtsm = t;
                                got_state = i.dbid4;
                                got_role = i.dbid3;
                                // The ids are copied into the vector so that the comparison below
                                // does not depend on the record.
                                if (i.related != nullptr && i.related_count > 0)
                                  users.assign(i.related, i.related + i.related_count);
                              });
          if (s != 0) return s;
        }
        // The bound is inclusive: with since at 100, a time of 100 passes and 99 does not.
        if (since != 0 && dtsm < since) return tbs_status_t(0);
        if (actype != 0) {
          tbs_dbid_t type = 0;
          // The type is read from the object itself and not from the activity's record, which is
          // why actype adds nothing to the mask.
          if ((s = r.check(map_obj_get_type(v, activity, &type), __LINE__)) != 0) return s;
          if (type != actype) return tbs_status_t(0);
        }
        if (sttype != 0) {
          tbs_dbid_t type = 0;
          // Starts from the state just fetched, so two lookups lead from the activity to its state
          // and on to that state's type.
          if ((s = r.check(map_obj_get_type(v, got_state, &type), __LINE__)) != 0) return s;
          if (type != sttype) return tbs_status_t(0);
        }
        if (state != 0 && got_state != state) return tbs_status_t(0);
        if (role != 0 && got_role != role) return tbs_status_t(0);
        if (user != 0 && std::find(users.begin(), users.end(), user) == users.end())
          return tbs_status_t(0);
        matched = 1;
        return tbs_status_t(0);
      },
      vob::act::kAct);
  if (st == 0) *match = matched;
  return st;
}

tbs_status_t act_get_timeline(vobh_t v, tbs_dbid_t activity, stg_area_t area,
                              vob_timeline_t **entries, int32_t *count) {
  // An empty timeline is a success; see timeline() for the null array and count of 0.
  return act::timeline(v, "act_get_timeline", activity, area, entries, count);
}

tbs_status_t act_free_timeline(vobh_t v, vob_timeline_t *entries, int32_t count) {
  // The count returns to the database as the unsigned number it was received as, so pass the one
  // that came with the entries.
  return act::release_db(v, "act_free_timeline", entries != nullptr, [&](db_db_h_t dbh) {
    return db_activity_free_timeline(dbh, uint32_t(count), entries);
  });
}

tbs_status_t act_get_cset_list(vobh_t v, tbs_dbid_t activity, stg_area_t area,
                               vob_timeline_t **entries, int32_t *count) {
  static constexpr const char kName[] = "act_get_cset_list";
  if (entries != nullptr) *entries = nullptr;
  if (count != nullptr) *count = 0;
  // Arguments are judged here before the VOB is asked for its type. The call is traced just on the
  // paths that stop early, because timeline() traces it under the same name when it is reached.
  if (area == STG_AREA_NULL || entries == nullptr || count == nullptr) {
    vob::trace_called(vob::act::kAct.subsystem, kName);
    return vob::objr::invalid(vob::act::kAct, kName, __LINE__);
  }
  if (!VOB_CHECK_HANDLE(v, vob::act::kAct.module)) return TBS_ST_ERROR;
  int kind = 0;
  if (tbs_status_t st = map_get_vob_type(v, &kind); st != 0) return st;
  // The same read as act_get_timeline would be possible elsewhere, but the change-set list is
  // refused with a message outside VOBs of this type.
  if (kind != act::kVobKindSfmProcess) {
    vob::trace_called(vob::act::kAct.subsystem, kName);
    imsg_print(IMSG_KIND_ERROR, vob::vob_table(), act::kVobNotSfm, "Get activity change set list");
    return TBS_ST_ERROR;
  }
  return act::timeline(v, kName, activity, area, entries, count);
}

tbs_status_t act_free_cset_list(vobh_t v, vob_timeline_t *entries, int32_t count) {
  return act::release_db(v, "act_free_cset_list", entries != nullptr, [&](db_db_h_t dbh) {
    return db_activity_free_timeline(dbh, uint32_t(count), entries);
  });
}

// Returns the activity first and then its direct children, each with its modification count, all
// under one transaction. Grandchildren are not included.
tbs_status_t act_get_cset_mod_list(vobh_t v, tbs_dbid_t activity, stg_area_t area,
                                   act_cset_mod_t **pairs, int32_t *count) {
  static constexpr const char kName[] = "act_get_cset_mod_list";
  vob::trace_called(vob::act::kAct.subsystem, kName);
  if (pairs != nullptr) *pairs = nullptr;
  if (count != nullptr) *count = 0;
  if (area == STG_AREA_NULL || pairs == nullptr || count == nullptr)
    return vob::objr::invalid(vob::act::kAct, kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, vob::act::kAct.module)) return TBS_ST_ERROR;
  db_db_h_t dbh = nullptr;
  utl_trans_restart *restart = nullptr;
  ob_cursor_t *cursor = nullptr;
  // Allocated before the transaction starts; the result is tested below, once fail exists to clean
  // up.
  auto *list = static_cast<act_cset_mod_t *>(
      vob::act::grow_new(area, act::kModBatch, sizeof(act_cset_mod_t)));
  int32_t n = 0;
  // The single way out after a failure. It works from whatever has been set up so far: the cursor
  // is closed before the transaction is aborted, and restart and dbh are skipped while still null.
  auto fail = [&](tbs_status_t st, int line) {
    if (imsg_trace_wanted(vob::act::kAct.subsystem, 1))
      imsg_print(IMSG_KIND_TRACE, vob::vob_table(), vob::VOB_MSG_FAILURE_IN, kName,
                 vob::act::kAct.module, line);
    (void)ob_cursor_close(v, &cursor);
    if (dbh != nullptr) (void)map_db_abort_trans(v, &dbh);
    if (restart != nullptr) (void)utl_free_transaction_restart(restart);
    vob::act::grow_free(list);
    return st;
  };
  if (list == nullptr) return fail(TBS_ST_ENOMEM, __LINE__);
  tbs_status_t st = map_db_start_trans(v, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh);
  if (st == 0) st = utl_setup_transaction_restart(0, 0, &restart);
  if (st != 0) return fail(st, __LINE__);
  auto append = [&](tbs_dbid_t act) -> tbs_status_t {
    uint32_t modcnt = 0;
    // With a null info the record's other fields are not handed out, so nothing has to be freed
    // for each entry.
    const tbs_status_t s =
        act_get_info(v, act, ACT_FETCH_MODCNT, STG_AREA_HEAP, nullptr, nullptr, &modcnt);
    if (s != 0) return s;
    if (!vob::act::grow_fit(&list, n, n + 1)) return TBS_ST_ENOMEM;
    list[n++] = act_cset_mod_t{act, modcnt};
    return 0;
  };
  if ((st = append(activity)) != 0) return fail(st, __LINE__);
  tbs_dbid_t batch[act::kModBatch];
  do {
    // Called between batches, when each entry read so far is already in the list and the place in
    // the listing is held by the cursor. It is given &dbh, so the handle is to be taken from dbh
    // again after this call.
    if ((st = utl_restart_trans(restart, v, &dbh)) != 0) return fail(st, __LINE__);
    int32_t got = 0;
    st = act_next_child_activities(v, activity, &cursor, act::kModBatch, batch, &got);
    // As in each_of, a null cursor means the batch array was not filled in this round.
    for (int32_t i = 0; st == 0 && cursor != nullptr && i < got; ++i) st = append(batch[i]);
    if (st != 0) return fail(st, __LINE__);
  } while (cursor != nullptr);
  (void)utl_free_transaction_restart(restart);
  // Cleared so that fail does not free it a second time if ending the transaction fails.
  restart = nullptr;
  if ((st = map_db_end_trans(v, &dbh)) != 0) return fail(st, __LINE__);
  *pairs = list;
  *count = n;
  return 0;
}

// The list is a growable array from grow_new, so grow_free is needed. Neither the session nor the
// database is used.
tbs_status_t act_free_cset_mod_list(vobh_t v, act_cset_mod_t *pairs) {
  (void)v;
  vob::trace_called(vob::act::kAct.subsystem, "act_free_cset_mod_list");
  vob::act::grow_free(pairs);
  return 0;
}

// --- Views ---

tbs_status_t act_expand_view_str(vobh_t v, const char *view_template, tbs_dbid_t user,
                                 size_t size, char *out) {
  static constexpr const char kName[] = "act_expand_view_str";
  static constexpr const char kUser[] = "%USER%";
  // Without the terminating zero: the array has 7 bytes, the placeholder 6 characters.
  static constexpr size_t kUserLength = sizeof kUser - 1;
  vob::trace_called(vob::act::kAct.subsystem, kName);
  if (out == nullptr || size == 0) return vob::objr::invalid(vob::act::kAct, kName, __LINE__);
  // From here on a failure leaves an empty string in out and not a partial one.
  out[0] = '\0';
  if (view_template == nullptr || view_template[0] == '\0') return 0;
  const size_t length = strlen(view_template);
  // The unexpanded template must fit as well, even if the name is shorter than the placeholder:
  // "v_%USER%" needs a size of 9 although the result may be "v_al".
  if (length + 1 > size) return TBS_ST_ERROR;
  memcpy(out, view_template, length + 1);
  // Finds the first placeholder; a later one is carried over unchanged as part of the tail. The
  // search runs in the template, so at and tail are not affected by writes to out.
  const char *at = strstr(view_template, kUser);
  if (at == nullptr) return 0;
  char name[vob::act::kNameSize] = "";
  // The user is looked up only when the template has a placeholder, so its value does not matter
  // otherwise.
  if (tbs_status_t st = map_obj_get_name(v, user, sizeof name, name); st != 0) {
    out[0] = '\0';
    return st;
  }
  const size_t head = size_t(at - view_template);
  const size_t name_length = strlen(name);
  const char *tail = at + kUserLength;
  const size_t tail_length = strlen(tail);
  // The length is added up before anything is written. For "v_%USER%_x" and the name "ann" it is 2
  // + 3 + 2 + 1, so a size of 8 is just enough for "v_ann_x".
  if (head + name_length + tail_length + 1 > size) {
    out[0] = '\0';
    return TBS_ST_ERROR;
  }
  // The head is already in place from the copy of the whole template, so writing starts at the
  // placeholder.
  memcpy(out + head, name, name_length);
  // The extra byte brings the terminating zero along, which also cuts off leftovers of the
  // template when the name is shorter than the placeholder.
  memcpy(out + head + name_length, tail, tail_length + 1);
  return 0;
}

}  // extern "C"
