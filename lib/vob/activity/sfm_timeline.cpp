// Timeline reads of the project model: the owning stream, the list, its release, and the
// timeline modules' message table.
#include "vob/activity/sfm_timeline.h"

#include "msg_rows.h"
#include "sfm_read_priv.h"

namespace {
namespace sfm_timeline {

using vob::sfm::kMtypeTimeline;
using vob::sfm::kTimeline;
using vob::sfm::Missing;

// Reads a timeline's owning stream and its list of entries, releases such a list, and supplies the
// message table used by the timeline writes. The reads pass a small database call to shared
// helpers. A list obtained here has to go back through the release call with its count.
constexpr vob::MsgRow kRows[] = {
    /* 0 */ {1, "<object not available>"},
    /* 1 */ {2, "Destroyed timeline \"%s\".\n"},
    /* 2 */ {3, "Duplicate hlink in timeline.\n"},
    /* 3 */ {5, "Object not found in timeline list (timeline dbid:%lu, obj dbid:%lu)\n"},
};
constexpr size_t kCount = sizeof kRows / sizeof kRows[0];
// Messages are chosen by row index, not by id: index 3 is the row with id 5. A new row therefore
// belongs at the end, with the index constants of the users kept in step.
static_assert(kCount == 4);
static_assert(vob::ids_ascending(kRows));
constexpr vob::MsgColumns<kCount> kColumns(kRows);

// Points into kColumns, which is static and outlives any use of the table.
const imsg_msg_table_t kTable = {"vob_lib", "vob/timeline", 80, kCount, kColumns.texts.data(),
                                 kColumns.ids.data()};

}  // namespace sfm_timeline
}  // namespace

extern "C" {

const imsg_msg_table_t *_sfm_timeline_vob_msg_table_adr(void) { return &sfm_timeline::kTable; }

// The stored info is nothing more than the stream's dbid; the answer is set only when the database
// call returns 0.
tbs_status_t sfm_timeline_get_stream(vobh_t v, tbs_dbid_t timeline, tbs_dbid_t *stream) {
  return vob::sfm::single<tbs_dbid_t>(
      v, vob::sfm::kTimeline, "sfm_timeline_get_stream", vob::sfm::kMtypeTimeline, timeline, stream,
      vob::sfm::Missing::kAnswer, [&](db_db_h_t dbh, tbs_dbid_t *got) {
        vob_sfm_timeline_info_t info = 0;
        const int32_t dst = db_sfm_timeline_get_info(dbh, uint32_t(timeline), &info);
        if (dst == 0) *got = info;
        return dst;
      });
}

tbs_status_t sfm_timeline_get_timelines(vobh_t v, tbs_dbid_t timeline, stg_area_t area,
                                        vob_timeline_t **entries, int32_t *count) {
  return vob::sfm::list_read<vob_timeline_t, vob_timeline_t>(
      v, vob::sfm::kTimeline, "sfm_timeline_get_timelines", vob::sfm::kMtypeTimeline, timeline,
      area, entries, count,
      [&](db_db_h_t dbh, uint32_t *number, vob_timeline_t **got) {
        return db_sfm_timeline_get_baseline(dbh, uint32_t(timeline), number, got);
      },
      db_sfm_timeline_free_baseline);
}

// A negative count makes the argument test passed to the helper false.
tbs_status_t sfm_timeline_free_timeline(vobh_t v, vob_timeline_t *entries, int32_t count) {
  return vob::sfm::release_db(v, vob::sfm::kTimeline, "sfm_timeline_free_timeline", count >= 0,
                              [&](db_db_h_t dbh) {
                                // Null entries count as success, with no database call.
                                return entries == nullptr ? 0
                                                          : db_sfm_timeline_free_baseline(
                                                                dbh, uint32_t(count), entries);
                              });
}

}  // extern "C"
