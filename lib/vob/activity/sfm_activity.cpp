// Project-model activity reads: the info record and its single fields, the change set and
// whether it holds checked-out versions, the view the activity is set in, the tasks linked to
// it and the activities linked to a task, every project-model activity of the VOB, and the
// module's message table.
#include "vob/activity/sfm_activity.h"

#include "msg_rows.h"
#include "ob_cursor_priv.h"
#include "sfm_read_priv.h"

namespace {
namespace sfm_activity {

using vob::sfm::kActivity;
using vob::sfm::kMtypeActivity;
using vob::sfm::Missing;
using vob::sfm::Read;

// Passed to next_task_objs by sfm_activity_task_get_acts, so that the task's linked objects are
// looked up as activities.
constexpr vob_task_type_t kTaskKindActivity = 1;

// Messages are picked by position in this table, not by the id in the row. The ids skip 5, 17, 19
// and 20, so the two drift apart: position 10 holds id 12, and position 12 holds id 14. The change
// set code prints positions 2, 10, 11 and 12, so a row put in or taken out before those changes
// which text it prints, unless its indexes move too.
constexpr vob::MsgRow kRows[] = {
    /* 0 */ {1, "Unable to set the activity's parent stream.\n"},
    /* 1 */ {2, "Destroyed activity \"%s\".\n"},
    /* 2 */ {3, "<object not available>"},
    /* 3 */ {4, "Moved activity \"%s\" from parent \"%s\" to new parent \"%s\".\n"},
    /* 4 */ {6, "Unable to add version to activity change set.\n"},
    /* 5 */ {7, "Foundation hlinks, integration hlinks, and checkpoints require an isolated "
                "activity.\n"},
    /* 6 */ {8, "Duplicate hlink in activity timeline.\n"},
    /* 7 */ {9, "Only one foundation hlink allowed to an activity.\n"},
    /* 8 */ {10, "Object not found in activity changeset (act dbid:%lu, obj dbid:%lu)\n"},
    /* 9 */ {11, "A version in the change set of activity \"%s\" is currently unavailable.\n"},
    /* 10 */ {12, "Version already added to change set of activity \"%s\".\n"},
    /* 11 */ {13, "Version already deleted from change set of activity \"%s\".\n"},
    /* 12 */ {14, "Change set modification count set to %u."},
    /* 13 */ {15, "Unable to remove version from activity change set.\n"},
    /* 14 */ {16, "Unable to set activity \"%s\" for the current stream.\n"},
    /* 15 */ {18, "Updated %s to \"%s\".\n"},
    /* 16 */ {21, "Activity \"%s\" is set in view \"%s\".\n"},
    /* 17 */ {22, "State transitioned from \"%s\" to \"%s\".\n"},
};
constexpr size_t kCount = sizeof kRows / sizeof kRows[0];
// A row added or removed stops the build here, which is the moment to check the position comments
// and the indexes used by the change set code.
static_assert(kCount == 18);
static_assert(vob::ids_ascending(kRows));
// The table below keeps plain pointers into these two columns, so they must live as long as the
// program does; at namespace scope they do.
constexpr vob::MsgColumns<kCount> kColumns(kRows);

const imsg_msg_table_t kTable = {"vob_lib", "vob/activity", 75, kCount, kColumns.texts.data(),
                                 kColumns.ids.data()};

// Shared by sfm_activity_get_info, as its release step, and by sfm_activity_free_info, so that a
// record is given back the same way on both paths.
int32_t release_info(db_db_h_t dbh, vob_sfm_activity_info_t *info) {
  return db_sfm_activity_free_info(dbh, info);
}

// The record read with area 1, `take` given it, then released.
template <class Take>
tbs_status_t with_info(vobh_t v, tbs_dbid_t activity, Take take) {
  // Zeroed first, so no field is indeterminate whatever the read fills in.
  vob_sfm_activity_info_t info{};
  const tbs_status_t st = sfm_activity_get_info(v, activity, STG_AREA_HEAP, &info);
  // On a failed read `take` does not run, so the caller's output keeps the zero or null it was
  // given on entry.
  if (st != 0) return st;
  // `take` must copy whatever it wants to keep: the record, its name included, is released on the
  // next line.
  const tbs_status_t taken = take(info);
  const tbs_status_t freed = sfm_activity_free_info(v, &info);
  // The record is released even when `take` fails. The failure of `take` is the one reported, and
  // a failed release shows only when `take` succeeded.
  return taken != 0 ? taken : freed;
}

}  // namespace sfm_activity
}  // namespace

extern "C" {

// Hands out the address of static data; the caller must not free it.
const imsg_msg_table_t *_sfm_activity_vob_msg_table_adr(void) { return &sfm_activity::kTable; }

// Supplies info_read with the parts specific to activities: the database read, the matching
// release and the member that holds the record's string. The record goes back through
// sfm_activity_free_info.
tbs_status_t sfm_activity_get_info(vobh_t v, tbs_dbid_t activity, stg_area_t area,
                                   vob_sfm_activity_info_t *info) {
  return vob::sfm::info_read(
      v, vob::sfm::kActivity, "sfm_activity_get_info", vob::sfm::kMtypeActivity, activity, area,
      info, vob::sfm::Missing::kFault,
      [&](db_db_h_t dbh, vob_sfm_activity_info_t *got) {
        return db_sfm_activity_get_info(dbh, uint32_t(activity), got);
      },
      sfm_activity::release_info, &vob_sfm_activity_info_t::name);
}

// A null record is refused as a bad argument here, whereas sfm_activity_free_changeset accepts a
// null array.
tbs_status_t sfm_activity_free_info(vobh_t v, vob_sfm_activity_info_t *info) {
  return vob::sfm::release_db(v, vob::sfm::kActivity, "sfm_activity_free_info", info != nullptr,
                              [&](db_db_h_t dbh) { return sfm_activity::release_info(dbh, info); });
}

// There is no separate database call for the parent: the whole record is read through with_info
// and its dbid1 field is handed out.
tbs_status_t sfm_activity_get_parent(vobh_t v, tbs_dbid_t activity, tbs_dbid_t *stream) {
  static constexpr const char kName[] = "sfm_activity_get_parent";
  vob::trace_called(vob::sfm::kActivity.subsystem, kName);
  // Cleared before the arguments are checked, so a refused call also leaves 0 in the output.
  if (stream != nullptr) *stream = 0;
  if (v == nullptr || activity == 0 || stream == nullptr)
    return vob::objr::invalid(vob::sfm::kActivity, kName, __LINE__);
  return sfm_activity::with_info(v, activity, [&](const vob_sfm_activity_info_t &info) {
    *stream = info.dbid1;
    return tbs_status_t(0);
  });
}

// The count is the record's value field. It says how many leading entries of the change set belong
// to the log; sfm_activity_cset_has_cos compares it with the set's length.
tbs_status_t sfm_activity_get_mod_count(vobh_t v, tbs_dbid_t activity, uint32_t *count) {
  static constexpr const char kName[] = "sfm_activity_get_mod_count";
  vob::trace_called(vob::sfm::kActivity.subsystem, kName);
  if (count != nullptr) *count = 0;
  if (v == nullptr || activity == 0 || count == nullptr)
    return vob::objr::invalid(vob::sfm::kActivity, kName, __LINE__);
  return sfm_activity::with_info(v, activity, [&](const vob_sfm_activity_info_t &info) {
    *count = info.value;
    return tbs_status_t(0);
  });
}

// The string is a copy made in the caller's area and belongs to the caller, because the record it
// comes from is released before the method returns.
tbs_status_t sfm_activity_get_headline(vobh_t v, tbs_dbid_t activity, stg_area_t area,
                                       char **headline) {
  static constexpr const char kName[] = "sfm_activity_get_headline";
  vob::trace_called(vob::sfm::kActivity.subsystem, kName);
  if (headline != nullptr) *headline = nullptr;
  if (v == nullptr || activity == 0 || area == STG_AREA_NULL || headline == nullptr)
    return vob::objr::invalid(vob::sfm::kActivity, kName, __LINE__);
  return sfm_activity::with_info(v, activity, [&](const vob_sfm_activity_info_t &info) {
    // An activity without a name is no error: the status is 0 and the headline stays null, so
    // callers must test the pointer as well as the status.
    if (info.name == nullptr) return tbs_status_t(0);
    *headline = stg_area_strdup(area, info.name);
    // The name is known to be non-null here, so a null copy can only mean that the area gave no
    // memory.
    return *headline != nullptr ? tbs_status_t(0) : TBS_ST_ENOMEM;
  });
}

// A yes or no answered by the database without fetching the entries. Whether any of them are
// pending is answered by sfm_activity_cset_has_cos.
tbs_status_t sfm_activity_has_changeset(vobh_t v, tbs_dbid_t activity, int *has) {
  return vob::sfm::boolean(v, vob::sfm::kActivity, "sfm_activity_has_changeset",
                           vob::sfm::kMtypeActivity, activity, has, vob::sfm::Missing::kFault,
                           [&](db_db_h_t dbh, tbs_boolean_t *got) {
                             return db_sfm_activity_has_changeset(dbh, uint32_t(activity), got);
                           });
}

// An activity set in no view gives status 0 and leaves *view as the caller had it, so the caller
// must set it to 0 beforehand to tell the two results apart.
tbs_status_t sfm_activity_get_view(vobh_t v, tbs_dbid_t activity, tbs_dbid_t *view) {
  static constexpr const char kName[] = "sfm_activity_get_view";
  db_dbid_t got = 0;
  bool set = false;
  const tbs_status_t st = vob::objr::with_read(
      v, kName, v != nullptr && activity != 0 && view != nullptr,
      [&](vob::sfm::Read &r) {
        // The id must name an activity before the database is asked, since a "not found" from the
        // next call is read as "set in no view".
        if (const tbs_status_t s =
                vob::sfm::check(r, vob::sfm::kActivity, kName, activity, vob::sfm::kMtypeActivity);
            s != 0)
          return s;
        const int32_t dst = db_sfm_activity_get_view(r.dbh(), uint32_t(activity), &got);
        // An activity set in no view is not found there: nothing to hand out.
        if (dst == DB_S_NOT_FOUND) return tbs_status_t(0);
        if (dst != 0) return r.db_failed(dst, __LINE__);
        set = true;
        return tbs_status_t(0);
      },
      vob::sfm::kActivity);
  // Handed out only after with_read as a whole has succeeded, so a failure on the way out leaves
  // the output unchanged.
  if (st == 0 && set) *view = got;
  return st;
}

// Finds pending entries by arithmetic instead of looking at each one: whatever lies beyond the
// modification count is a checked-out version.
tbs_status_t sfm_activity_cset_has_cos(vobh_t v, tbs_dbid_t activity, int *has) {
  static constexpr const char kName[] = "sfm_activity_cset_has_cos";
  vob::trace_called(vob::sfm::kActivity.subsystem, kName);
  if (has != nullptr) *has = 0;
  if (v == nullptr || activity == 0 || has == nullptr)
    return vob::objr::invalid(vob::sfm::kActivity, kName, __LINE__);
  vob_sfm_activity_cset_t *entries = nullptr;
  int32_t n = 0;
  tbs_status_t st = sfm_activity_get_changeset(v, activity, STG_AREA_HEAP, &entries, &n);
  if (st != 0) return st;
  // Only the number of entries matters, so the array goes back at once, and a failed release fails
  // the call.
  st = sfm_activity_free_changeset(v, entries, n);
  if (st != 0) return st;
  // With 5 entries and a count of 3, two entries are pending and the answer is 1. With 3 entries
  // and a count of 3 the answer is 0, as it is when the count exceeds the length.
  return sfm_activity::with_info(v, activity, [&](const vob_sfm_activity_info_t &info) {
    *has = uint32_t(n) > info.value ? 1 : 0;
    return tbs_status_t(0);
  });
}

tbs_status_t sfm_activity_get_changeset(vobh_t v, tbs_dbid_t activity, stg_area_t area,
                                        vob_sfm_activity_cset_t **entries, int32_t *count) {
  return vob::sfm::list_read<vob_sfm_activity_cset_t, vob_timeline_t>(
      v, vob::sfm::kActivity, "sfm_activity_get_changeset", vob::sfm::kMtypeActivity, activity,
      area, entries, count,
      [&](db_db_h_t dbh, uint32_t *number, vob_timeline_t **got) {
        return db_sfm_activity_get_changeset(dbh, uint32_t(activity), number, got);
      },
      [](db_db_h_t dbh, uint32_t number, vob_timeline_t *got) {
        return db_sfm_activity_free_changeset(dbh, number, got);
      });
}

tbs_status_t sfm_activity_free_changeset(vobh_t v, vob_sfm_activity_cset_t *entries,
                                         int32_t count) {
  static constexpr const char kName[] = "sfm_activity_free_changeset";
  // Null is accepted and gives 0 before the handle is looked at, so callers can release an empty
  // result without testing it.
  if (entries == nullptr) {
    vob::trace_called(vob::sfm::kActivity.subsystem, kName);
    return 0;
  }
  // The count must be the one sfm_activity_get_changeset returned with this array, because it is
  // passed on to the database's release; a negative one is refused.
  return vob::sfm::release_db(v, vob::sfm::kActivity, kName, count >= 0, [&](db_db_h_t dbh) {
    return db_sfm_activity_free_changeset(dbh, uint32_t(count),
                                          reinterpret_cast<vob_timeline_t *>(entries));
  });
}

// The two zeros stand where other reads name an object type and an id: this walk covers the whole
// VOB and starts from no object. Each call returns at most `maximum` ids.
tbs_status_t sfm_activity_next_activities_all(vobh_t v, ob_cursor_t **cursor, int32_t maximum,
                                              tbs_dbid_t *activities, int32_t *count) {
  return vob::sfm::next(v, vob::sfm::kActivity, "sfm_activity_next_activities_all", 0, 0, cursor,
                        maximum, activities, count, {vob::sfm::Missing::kMessage, false},
                        [&](db_db_h_t dbh, db_rcursor_h_t *position, int32_t *got) {
                          return db_sfm_activity_get_all_activities(dbh, position, maximum,
                                                                    activities, got);
                        });
}

// The task may be named by its name, its id or both; the call is refused only when both are null.
tbs_status_t sfm_activity_task_get_acts(vobh_t v, const char *task_name,
                                        const tbs_dbid_t *task_id, ob_cursor_t **cursor,
                                        int32_t maximum, tbs_dbid_t *activities,
                                        int32_t *count) {
  // Traced, and refused, under the name the write side has always printed.
  static constexpr const char kName[] = "sfm_activity_task_get_tasks";
  vob::trace_called(vob::sfm::kActivity.subsystem, kName);
  if (count != nullptr) *count = 0;
  if (v == nullptr || (task_name == nullptr && task_id == nullptr) || cursor == nullptr ||
      maximum <= 0 || activities == nullptr || count == nullptr)
    return vob::objr::invalid(vob::sfm::kActivity, kName, __LINE__);
  // Comes after the argument check, so a null handle is reported as an invalid argument and not as
  // a bad handle.
  if (!VOB_CHECK_HANDLE(v, vob::sfm::kActivity.module)) return TBS_ST_ERROR;
  const vob::cursor::Member m{kName, vob::sfm::kActivity.subsystem, vob::sfm::kActivity.module,
                              MAP_DB_AREA_VOB};
  return vob::cursor::next_task_objs(v, m, task_name, task_id, sfm_activity::kTaskKindActivity,
                                     cursor, maximum, activities, count);
}

// The handle is checked before the other arguments here, and a null pointer gives TBS_ST_ERROR,
// not the default status of the other reads.
tbs_status_t sfm_activity_get_tasks(vobh_t v, tbs_dbid_t activity, ob_cursor_t **cursor,
                                    int32_t maximum, vob_task_info_t *tasks, int32_t *count) {
  static constexpr const char kName[] = "sfm_activity_get_tasks";
  vob::trace_called(vob::sfm::kActivity.subsystem, kName);
  if (count != nullptr) *count = 0;
  if (!VOB_CHECK_HANDLE(v, vob::sfm::kActivity.module)) return TBS_ST_ERROR;
  if (cursor == nullptr || tasks == nullptr || count == nullptr)
    return vob::objr::invalid(vob::sfm::kActivity, kName, __LINE__, TBS_ST_ERROR);
  // The number is collected locally, so *count stays 0 unless the read has also finished without
  // error.
  int32_t got = 0;
  vob::sfm::Read r(v, kName, vob::sfm::kActivity);
  tbs_status_t st = r.check(r.start(), __LINE__);
  // A zero id is refused at this point only when level 1 tracing is on for the subsystem;
  // otherwise it goes on to the object check below.
  if (st == 0 && activity == 0 && imsg_trace_wanted(vob::sfm::kActivity.subsystem, 1))
    st = r.failed(vob::objr::invalid(vob::sfm::kActivity, kName, __LINE__, TBS_ST_ERROR), __LINE__);
  if (st == 0)
    st = vob::sfm::check(r, vob::sfm::kActivity, kName, activity, vob::sfm::kMtypeActivity);
  if (st == 0) st = r.check(obj_get_tasks(v, activity, cursor, maximum, tasks, &got), __LINE__);
  // The read must be finished before the count is published; each step from here back runs only if
  // the one before it succeeded.
  if (st == 0) st = r.finish(__LINE__);
  if (st == 0) *count = got;
  return st;
}

// Counterpart of sfm_activity_get_tasks: the tasks came from obj_get_tasks, so they go back
// through obj_free_tasks with the same count.
tbs_status_t sfm_activity_free_tasks(vobh_t v, int32_t count, vob_task_info_t *tasks) {
  vob::trace_called(vob::sfm::kActivity.subsystem, "sfm_activity_free_tasks");
  return obj_free_tasks(v, count, tasks);
}

}  // extern "C"
