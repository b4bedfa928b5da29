// Stream reads of the project model: the info record and what builds on it (the parent
// stream, the config spec), the project, what a stream holds, its legacy record, every
// stream of the VOB, a stream's activities (with their counts, or through every descendant
// stream), its child streams, timelines and views, and the module's message table.
#include "vob/activity/sfm_stream.h"

#include <algorithm>

#include "msg_rows.h"
#include "sfm_read_priv.h"
#include "vob/object/ob.h"

namespace {
namespace sfm_stream {

using vob::sfm::CursorRule;
using vob::sfm::kMtypeStream;
using vob::sfm::kStream;
using vob::sfm::Missing;
using vob::sfm::Read;

// A stream the database does not know: 1002, the cursor left as it was.
constexpr CursorRule kChildren{Missing::kAnswer, false};
// The views' uuids are fetched one by one: at most this many a call.
constexpr int32_t kMaxViews = 32;

// A row's position and its message id are separate numbers: the ids jump from 3 to 7, so row 3
// carries id 7 and row 4 carries id 8. A new row goes where its id keeps the column ascending,
// since the assertion on the ids stops the build otherwise.
constexpr vob::MsgRow kRows[] = {
    /* 0 */ {1, "Destroyed stream \"%s\".\n"},
    /* 1 */ {2, "Updated %s.\n"},
    /* 2 */ {3, "Unable to update stream config spec.\n"},
    /* 3 */ {7, "Destroyed stream internal folder \"%s\".\n"},
    /* 4 */ {8, "<object not available>"},
};
constexpr size_t kCount = sizeof kRows / sizeof kRows[0];
// Pins the number of rows, so adding or dropping one also means changing this figure on purpose.
static_assert(kCount == 5);
static_assert(vob::ids_ascending(kRows));
// Splits the rows into one array of texts and one of ids. The table below keeps bare pointers into
// both, so this object has to live as long as the table does.
constexpr vob::MsgColumns<kCount> kColumns(kRows);

const imsg_msg_table_t kTable = {"vob_lib", "vob/stream", 78, kCount, kColumns.texts.data(),
                                 kColumns.ids.data()};

// The record read with area 1, `take` given it, then released.
template <class Take>
tbs_status_t with_info(vobh_t v, const char *name, tbs_dbid_t stream, bool out_given,
                       Take take) {
  // The trace and the argument check come first and use the caller's name, so a bad call is
  // reported under the function the client called and not under sfm_stream_get_info.
  vob::trace_called(kStream.subsystem, name);
  if (v == nullptr || stream == 0 || !out_given) return vob::objr::invalid(kStream, name, __LINE__);
  vob_sfm_stream_info_t info{};
  // The heap area makes info_read hand over the database client's own texts without copying them,
  // which is why the record must go back through sfm_stream_free_info. After a failed read the
  // record is all zero and there is nothing to release.
  const tbs_status_t st = sfm_stream_get_info(v, stream, STG_AREA_HEAP, &info);
  if (st != 0) return st;
  // The status is held instead of returned at once, so that the record is released even when
  // `take` fails. `take` must copy whatever it wants to keep, because the texts are gone after the
  // next line.
  const tbs_status_t taken = take(info);
  const tbs_status_t freed = sfm_stream_free_info(v, &info);
  // A failure of `take` outranks one of the release; the release status is returned only when
  // `take` succeeded.
  return taken != 0 ? taken : freed;
}

// Shared body of the yes/no questions about a stream, which differ only in traced name and
// database call. The answer is set to 0 first and becomes 0 or 1 on success; a stream the database
// does not find gives 1002 without a report.
template <class Ask>
tbs_status_t has(vobh_t v, const char *name, tbs_dbid_t stream, int *out, Ask ask) {
  return vob::sfm::boolean(v, kStream, name, kMtypeStream, stream, out, Missing::kAnswer,
                           [&](db_db_h_t dbh, tbs_boolean_t *got) {
                             return ask(dbh, uint32_t(stream), got);
                           });
}

}  // namespace sfm_stream
}  // namespace

extern "C" {

const imsg_msg_table_t *_sfm_stream_vob_msg_table_adr(void) { return &sfm_stream::kTable; }

// `info` may be null, which reads the record, releases it and returns just the status; the area is
// then not looked at. With the heap area the caller must give the record back through
// sfm_stream_free_info. With another area only `name` is duplicated there, so a further text
// member added to the record must also be listed in this call, or it would point into the released
// record.
tbs_status_t sfm_stream_get_info(vobh_t v, tbs_dbid_t stream, stg_area_t area,
                                 vob_sfm_stream_info_t *info) {
  return vob::sfm::info_read(
      v, vob::sfm::kStream, "sfm_stream_get_info", vob::sfm::kMtypeStream, stream, area, info,
      vob::sfm::Missing::kAnswer,
      [&](db_db_h_t dbh, vob_sfm_stream_info_t *got) {
        return db_sfm_stream_get_info(dbh, uint32_t(stream), got);
      },
      db_sfm_stream_free_info, &vob_sfm_stream_info_t::name);
}

// Meant for records read with STG_AREA_HEAP, whose texts belong to the database client. A name
// copied into another area is not the client's to release. The call runs on the VOB's database
// handle without opening a transaction.
tbs_status_t sfm_stream_free_info(vobh_t v, vob_sfm_stream_info_t *info) {
  return vob::sfm::release_db(v, vob::sfm::kStream, "sfm_stream_free_info", info != nullptr,
                              [&](db_db_h_t dbh) { return db_sfm_stream_free_info(dbh, info); });
}

// `single` clears `project` first and stores the value only once the read has ended well, so a
// failure leaves 0 there.
tbs_status_t sfm_stream_get_project(vobh_t v, tbs_dbid_t stream, tbs_dbid_t *project) {
  return vob::sfm::single<tbs_dbid_t>(
      v, vob::sfm::kStream, "sfm_stream_get_project", vob::sfm::kMtypeStream, stream, project,
      vob::sfm::Missing::kAnswer, [&](db_db_h_t dbh, tbs_dbid_t *got) {
        return db_sfm_stream_get_project(dbh, uint32_t(stream), got);
      });
}

// The parent comes from the info record's `mtype` and `dbid`. For stream 50, a record with type 39
// (stream) and dbid 20 gives 20, while one with type 37 (project) gives 50 itself. Code climbing
// the hierarchy must therefore stop when the parent equals the stream, as it will not meet a 0 at
// the top.
tbs_status_t sfm_stream_get_parent_stream(vobh_t v, tbs_dbid_t stream, tbs_dbid_t *parent) {
  if (parent != nullptr) *parent = 0;
  return sfm_stream::with_info(v, "sfm_stream_get_parent_stream", stream, parent != nullptr,
                               [&](const vob_sfm_stream_info_t &info) {
                                 // An integration stream hangs from its project: it is its own
                                 // parent.
                                 *parent =
                                     info.mtype == vob::sfm::kMtypeStream ? info.dbid : stream;
                                 return tbs_status_t(0);
                               });
}

// The text is taken from the `name` member of the info record. It is duplicated because the record
// is released before this function returns, and the copy then belongs to the caller.
tbs_status_t sfm_stream_get_cspec(vobh_t v, tbs_dbid_t stream, char **text) {
  if (text != nullptr) *text = nullptr;
  return sfm_stream::with_info(v, "sfm_stream_get_cspec", stream, text != nullptr,
                               [&](const vob_sfm_stream_info_t &info) {
                                 // A stream without a text is a success with `*text` left null, so
                                 // callers have to test the pointer as well as the status.
                                 if (info.name == nullptr) return tbs_status_t(0);
                                 *text = stg_strdup(info.name);
                                 return *text != nullptr ? tbs_status_t(0) : TBS_ST_ENOMEM;
                               });
}

tbs_status_t sfm_stream_has_children(vobh_t v, tbs_dbid_t stream, int *out) {
  return sfm_stream::has(v, "sfm_stream_has_children", stream, out, db_sfm_stream_has_child_objs);
}

tbs_status_t sfm_stream_has_child_activities(vobh_t v, tbs_dbid_t stream, int *out) {
  return sfm_stream::has(v, "sfm_stream_has_child_activities", stream, out,
                         db_sfm_stream_has_child_activities);
}

tbs_status_t sfm_stream_has_child_streams(vobh_t v, tbs_dbid_t stream, int *out) {
  return sfm_stream::has(v, "sfm_stream_has_child_streams", stream, out,
                         db_sfm_stream_has_child_streams);
}

tbs_status_t sfm_stream_has_child_baselines(vobh_t v, tbs_dbid_t stream, int *out) {
  // Traced under the name the write side has always printed.
  return sfm_stream::has(v, "sfm_stream_has_child_baslines", stream, out,
                         db_sfm_stream_has_child_baselines);
}

// Written out step by step because one query yields three values, which the one-value helper
// cannot carry. Each output pointer may be null when the caller does not want that folder.
tbs_status_t sfm_stream_get_legacy_info(vobh_t v, tbs_dbid_t stream, tbs_dbid_t *activity_folder,
                                        tbs_dbid_t *stream_folder,
                                        tbs_dbid_t *timeline_folder) {
  static constexpr const char kName[] = "sfm_stream_get_legacy_info";
  for (tbs_dbid_t *out : {activity_folder, stream_folder, timeline_folder})
    if (out != nullptr) *out = 0;
  // Not traced on entry: the stream deletion asks it of every stream it meets.
  if (v == nullptr || stream == 0) return vob::objr::invalid(vob::sfm::kStream, kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, vob::sfm::kStream.module)) return TBS_ST_ERROR;
  // The order matters: the read is started, the object's type checked, the query made and the
  // transaction finished, and each step runs only if the one before it succeeded.
  vob::sfm::Read r(v, kName, vob::sfm::kStream);
  tbs_status_t st = r.check(r.start(), __LINE__);
  if (st == 0) st = vob::sfm::check(r, vob::sfm::kStream, kName, stream, vob::sfm::kMtypeStream);
  if (st != 0) return st;
  // The query fills local variables, so the caller's outputs stay 0 until the transaction has
  // finished without error.
  db_dbid_t links[3] = {0, 0, 0};
  const int32_t dst =
      db_sfm_stream_get_legacy_info(r.dbh(), uint32_t(stream), &links[0], &links[1], &links[2]);
  // Unlike the other single reads here, a "not found" is no quiet 1002: every nonzero database
  // status goes through db_failed, and the caller gets the general error whatever the cause.
  if (dst != 0) {
    (void)r.db_failed(dst, __LINE__);
    return TBS_ST_ERROR;
  }
  if ((st = r.finish(__LINE__)) != 0) return st;
  if (activity_folder != nullptr) *activity_folder = links[0];
  if (stream_folder != nullptr) *stream_folder = links[1];
  if (timeline_folder != nullptr) *timeline_folder = links[2];
  return 0;
}

// Type 0 with object 0 selects the listing of the whole VOB, so no object is needed and the
// meta-type check is skipped. A "not found" prints the missing-data message, returns 1002 and
// leaves the cursor in place.
tbs_status_t sfm_stream_next_streams_all(vobh_t v, ob_cursor_t **cursor, int32_t maximum,
                                         tbs_dbid_t *streams, int32_t *count) {
  return vob::sfm::next(v, vob::sfm::kStream, "sfm_stream_next_streams_all", 0, 0, cursor, maximum,
                        streams, count, {vob::sfm::Missing::kMessage, false},
                        [&](db_db_h_t dbh, db_rcursor_h_t *position, int32_t *got) {
                          return db_sfm_stream_get_all_streams(dbh, position, maximum, streams,
                                                               got);
                        });
}

tbs_status_t sfm_stream_next_child_activities(vobh_t v, tbs_dbid_t stream, ob_cursor_t **cursor,
                                              int32_t maximum, tbs_dbid_t *activities,
                                              int32_t *count) {
  return vob::sfm::next(v, vob::sfm::kStream, "sfm_stream_next_child_activities",
                        vob::sfm::kMtypeStream, stream, cursor, maximum, activities, count,
                        sfm_stream::kChildren,
                        [&](db_db_h_t dbh, db_rcursor_h_t *position, int32_t *got) {
                          return db_sfm_stream_get_child_activities(
                              dbh, uint32_t(stream), position, maximum, activities, got);
                        });
}

// Same scan as the plain activity list, but the array holds records instead of ids; `maximum` and
// `count` are numbers of records, not bytes.
tbs_status_t sfm_stream_next_child_activities_modcount(vobh_t v, tbs_dbid_t stream,
                                                       ob_cursor_t **cursor, int32_t maximum,
                                                       vob_sfm_activity_modcount_t *activities,
                                                       int32_t *count) {
  return vob::sfm::next(v, vob::sfm::kStream, "sfm_stream_next_child_activities_modcount",
                        vob::sfm::kMtypeStream, stream, cursor, maximum, activities, count,
                        sfm_stream::kChildren,
                        [&](db_db_h_t dbh, db_rcursor_h_t *position, int32_t *got) {
                          return db_sfm_stream_get_child_activities_with_modcount(
                              dbh, uint32_t(stream), position, maximum, activities, got);
                        });
}

// Despite the "get" in its name this is a batch call like its neighbours: one call returns at most
// `maximum` entries and the cursor carries the position to the next.
tbs_status_t sfm_stream_get_child_activities_rec(vobh_t v, tbs_dbid_t stream,
                                                 ob_cursor_t **cursor, int32_t maximum,
                                                 tbs_dbid_t *activities, int32_t *count) {
  return vob::sfm::next(v, vob::sfm::kStream, "sfm_stream_get_child_activities_rec",
                        vob::sfm::kMtypeStream, stream, cursor, maximum, activities, count,
                        sfm_stream::kChildren,
                        [&](db_db_h_t dbh, db_rcursor_h_t *position, int32_t *got) {
                          return db_sfm_stream_get_child_activities_rec(
                              dbh, uint32_t(stream), position, maximum, activities, got);
                        });
}

// `recursive` selects both the query and the treatment of a "not found". It must keep the same
// value for a whole scan, because the position left in the cursor by one query is handed to the
// query of the next call.
tbs_status_t sfm_stream_next_child_streams(vobh_t v, tbs_dbid_t stream, int recursive,
                                           ob_cursor_t **cursor, int32_t maximum,
                                           tbs_dbid_t *streams, int32_t *count) {
  // The recursive listing prints the missing-data message before returning 1002, the direct one
  // returns it silently; neither ends the scan.
  const vob::sfm::CursorRule rule = recursive != 0
                                        ? vob::sfm::CursorRule{vob::sfm::Missing::kMessage, false}
                                        : sfm_stream::kChildren;
  return vob::sfm::next(
      v, vob::sfm::kStream, "sfm_stream_next_child_streams", vob::sfm::kMtypeStream, stream, cursor,
      maximum, streams, count, rule, [&](db_db_h_t dbh, db_rcursor_h_t *position, int32_t *got) {
        return recursive != 0
                   ? db_sfm_stream_get_child_streams_rec(dbh, uint32_t(stream), position,
                                                         maximum, streams, got)
                   : db_sfm_stream_get_child_streams(dbh, uint32_t(stream), position, maximum,
                                                     streams, got);
      });
}

tbs_status_t sfm_stream_next_timelines(vobh_t v, tbs_dbid_t stream, ob_cursor_t **cursor,
                                       int32_t maximum, tbs_dbid_t *timelines, int32_t *count) {
  return vob::sfm::next(v, vob::sfm::kStream, "sfm_stream_next_timelines", vob::sfm::kMtypeStream,
                        stream, cursor, maximum, timelines, count, sfm_stream::kChildren,
                        [&](db_db_h_t dbh, db_rcursor_h_t *position, int32_t *got) {
                          return db_sfm_stream_get_child_timelines(
                              dbh, uint32_t(stream), position, maximum, timelines, got);
                        });
}

tbs_status_t sfm_stream_next_views(vobh_t v, tbs_dbid_t stream, ob_cursor_t **cursor,
                                   int32_t maximum, tbs_uuid_t *views, int32_t *count) {
  // Caps the batch at the size of `dbids`: a maximum of 100 asks for 32, so the caller must go by
  // the count and continue with the cursor. A maximum of 0 or less passes through unchanged and is
  // rejected by `next`.
  const int32_t ask = std::min(maximum, sfm_stream::kMaxViews);
  db_dbid_t dbids[sfm_stream::kMaxViews];
  int32_t got = 0;
  // `next` only tests `views` for null; the query writes ids to `dbids`. Likewise `got` replaces
  // `count` only when `count` was given, so that a missing one is still refused as an invalid
  // argument.
  const tbs_status_t st = vob::sfm::next(
      v, vob::sfm::kStream, "sfm_stream_next_views", vob::sfm::kMtypeStream, stream, cursor, ask,
      views, count != nullptr ? &got : nullptr, sfm_stream::kChildren,
      [&](db_db_h_t dbh, db_rcursor_h_t *position, int32_t *n) {
        return db_sfm_stream_get_views(dbh, uint32_t(stream), position, ask, dbids, n);
      });
  // The count stays 0 until every uuid of the batch has been fetched, so entries of `views`
  // written before a failure are not announced as results.
  if (count != nullptr) *count = 0;
  if (st != 0) return st;
  // Each view's uuid in a read of its own, once the batch's transaction is over.
  for (int32_t i = 0; i < got; ++i) {
    const tbs_status_t one = ob_view_get_info(v, dbids[i], 0, nullptr, 0, nullptr, &views[i]);
    if (one != 0) return one;
  }
  *count = got;
  return 0;
}

}  // extern "C"
