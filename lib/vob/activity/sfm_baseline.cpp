// Baseline reads of the project model: the info record, the change-set list of activities
// with their modification counts, their releases, and the module's message table.
#include "vob/activity/sfm_baseline.h"

#include "msg_rows.h"
#include "sfm_read_priv.h"

namespace {
namespace sfm_baseline {

using vob::sfm::kBaseline;
using vob::sfm::kMtypeBaseline;
using vob::sfm::Missing;

// Other code picks a text by its position, shown in the comments, and not by the id beside it:
// position 3 has id 4. A new row therefore belongs at the end, because one put in between would
// shift the positions that the baseline writes use.
constexpr vob::MsgRow kRows[] = {
    /* 0 */ {1, "Trouble generating name from format \"%s\".\n"},
    /* 1 */ {2, "Updated definition of baseline.\n"},
    /* 2 */ {3, "Destroyed baseline \"%s\".\n"},
    /* 3 */ {4, "<object not available>"},
};
constexpr size_t kCount = sizeof kRows / sizeof kRows[0];
// Makes a change in the number of rows a deliberate one: whoever adds a text has to come here and
// think of the positions used elsewhere.
static_assert(kCount == 4);
static_assert(vob::ids_ascending(kRows));
// Splits the rows into one array of texts and one of ids, which the table below points into. Both
// have static storage, so the pointers stay good.
constexpr vob::MsgColumns<kCount> kColumns(kRows);

const imsg_msg_table_t kTable = {"vob_lib", "vob/baseline", 77, kCount, kColumns.texts.data(),
                                 kColumns.ids.data()};

}  // namespace sfm_baseline
}  // namespace

extern "C" {

const imsg_msg_table_t *_sfm_baseline_vob_msg_table_adr(void) { return &sfm_baseline::kTable; }

// text1 holds the dependency list and text2 the description, as the baseline writes fill them. The
// record is given back with sfm_baseline_free_info.
tbs_status_t sfm_baseline_get_info(vobh_t v, tbs_dbid_t baseline, stg_area_t area,
                                   vob_sfm_baseline_info_t *info) {
  return vob::sfm::info_read(
      v, vob::sfm::kBaseline, "sfm_baseline_get_info", vob::sfm::kMtypeBaseline, baseline, area,
      info, vob::sfm::Missing::kAnswer,
      [&](db_db_h_t dbh, vob_sfm_baseline_info_t *got) {
        return db_sfm_baseline_get_info(dbh, uint32_t(baseline), got);
      },
      db_sfm_baseline_free_info, &vob_sfm_baseline_info_t::text1, &vob_sfm_baseline_info_t::text2);
}

tbs_status_t sfm_baseline_free_info(vobh_t v, vob_sfm_baseline_info_t *info) {
  return vob::sfm::release_db(v, vob::sfm::kBaseline, "sfm_baseline_free_info", info != nullptr,
                              [&](db_db_h_t dbh) { return db_sfm_baseline_free_info(dbh, info); });
}

tbs_status_t sfm_baseline_get_cset_list(vobh_t v, tbs_dbid_t baseline, stg_area_t area,
                                        vob_sfm_activity_modcount_t **entries, int32_t *count) {
  // The database yields its own entry type while the caller gets vob_sfm_activity_modcount_t, so
  // the two must keep the same layout.
  return vob::sfm::list_read<vob_sfm_activity_modcount_t, vob_checkpoint_cset_list_t>(
      v, vob::sfm::kBaseline, "sfm_baseline_get_cset_list", vob::sfm::kMtypeBaseline, baseline,
      area, entries, count,
      [&](db_db_h_t dbh, uint32_t *number, vob_checkpoint_cset_list_t **got) {
        return db_sfm_baseline_get_changeset(dbh, uint32_t(baseline), number, got);
      },
      db_sfm_baseline_free_changeset);
}

tbs_status_t sfm_baseline_free_cset_list(vobh_t v, vob_sfm_activity_modcount_t *entries,
                                         int32_t count) {
  // The count is tested because it is converted to unsigned below, where -1 would become
  // 4294967295. A null list is fine and gives 0 without a database call.
  return vob::sfm::release_db(
      v, vob::sfm::kBaseline, "sfm_baseline_free_cset_list", count >= 0, [&](db_db_h_t dbh) {
        return entries == nullptr
                   ? 0
                   : db_sfm_baseline_free_changeset(
                         dbh, uint32_t(count), reinterpret_cast<vob_checkpoint_cset_list_t *>(entries));
      });
}

}  // extern "C"
