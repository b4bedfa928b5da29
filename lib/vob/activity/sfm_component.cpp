// Component reads of the project model: the baseline list, its release, and the module's
// message table.
#include "vob/activity/sfm_component.h"

#include "msg_rows.h"
#include "sfm_read_priv.h"

namespace {
namespace sfm_component {

using vob::sfm::kComponent;
using vob::sfm::kMtypeComponent;

// Other code picks a message by its position in this array, not by its id: index 6, which
// sfm_component_w.cpp calls kNotInList, is the row with id 7. Inserting or reordering rows
// therefore changes which text those callers print.
constexpr vob::MsgRow kRows[] = {
    /* 0 */ {1, "<object not available>"},
    /* 1 */ {2, "Unable to store root directory \"%s\" for component.\n"},
    /* 2 */ {3, "Duplicate hlink in component timeline.\n"},
    /* 3 */ {4, "Only one foundation hlink allowed to a component.\n"},
    /* 4 */ {5, "Destroyed component \"%s\".\n"},
    /* 5 */ {6, "Unable to resolve well-known activity type for component object in VOB \"%s\"\n"},
    /* 6 */ {7, "Object not found in component baseline list (component dbid:%lu, obj "
                "dbid:%lu)\n"},
};
constexpr size_t kCount = sizeof kRows / sizeof kRows[0];
// A row added or removed must be matched here, or the build stops.
static_assert(kCount == 7);
static_assert(vob::ids_ascending(kRows));
constexpr vob::MsgColumns<kCount> kColumns(kRows);

// The table holds pointers into kColumns, which has static storage, so they stay valid for the
// life of the program.
const imsg_msg_table_t kTable = {"vob_lib", "vob/component", 76, kCount, kColumns.texts.data(),
                                 kColumns.ids.data()};

}  // namespace sfm_component
}  // namespace

extern "C" {

const imsg_msg_table_t *_sfm_component_vob_msg_table_adr(void) { return &sfm_component::kTable; }

tbs_status_t sfm_component_get_baseline(vobh_t v, tbs_dbid_t component, stg_area_t area,
                                        vob_baseline_t **entries, int32_t *count) {
  return vob::sfm::list_read<vob_baseline_t, vob_baseline_t>(
      v, vob::sfm::kComponent, "sfm_component_get_baseline", vob::sfm::kMtypeComponent, component,
      area, entries, count,
      [&](db_db_h_t dbh, uint32_t *number, vob_baseline_t **got) {
        return db_sfm_component_get_baseline(dbh, uint32_t(component), number, got);
      },
      db_sfm_component_free_baseline);
}

// A null list returns 0 without a database release, so an empty result can be handed back as it
// is. The count >= 0 condition goes to release_db because the cast to uint32_t would turn -1 into
// 4294967295.
tbs_status_t sfm_component_free_baseline(vobh_t v, vob_baseline_t *entries, int32_t count) {
  return vob::sfm::release_db(v, vob::sfm::kComponent, "sfm_component_free_baseline", count >= 0,
                              [&](db_db_h_t dbh) {
                                return entries == nullptr ? 0
                                                          : db_sfm_component_free_baseline(
                                                                dbh, uint32_t(count), entries);
                              });
}

}  // extern "C"
