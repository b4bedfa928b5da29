// State writes: removal.
#include "vob/access/state.h"

#include "msg_rows.h"
#include "named_w.h"
#include "obj_priv.h"

namespace {

constexpr vob::objr::Facility kState{"vob/state", "state"};
constexpr int32_t kOpRmstate = 85;
constexpr vob_mtype_t kMtypeState = 30;

// The module's own texts, by index; they have no catalogue set.
constexpr vob::MsgRow kRows[] = {
    /* 0 */ {1, "Destroyed state \"%s\".\n"},
    /* 1 */ {2, "<object not available>"},
};
constexpr size_t kCount = sizeof kRows / sizeof kRows[0];
static_assert(vob::ids_ascending(kRows));
constexpr vob::MsgColumns<kCount> kColumns(kRows);
const imsg_msg_table_t kTable = {"vob_lib", "vob/state", 0, kCount, kColumns.texts.data(),
                                 kColumns.ids.data()};

}  // namespace

extern "C" {

tbs_status_t state_delete(vobh_t v, tbs_dbid_t state, const vob_event_info_t *event,
                          const vob_oplog_ent_t *entry) {
  static const vob::named::DeleteKind kind{
      kState.subsystem,
      "state_delete",
      kState.module,
      kOpRmstate,
      128,
      &kTable,
      0,
      1,
      [](const vob_oplog_data_t &p) { return p.u.rmstate.state_oid; },
      [](vob_oplog_data_t &d, const tbs_oid_t &oid) { d.u.rmstate.state_oid = oid; }};
  // With "vob/state" traced at level 1 the object must be a state.
  if (entry == nullptr && state != 0 && imsg_trace_wanted(kState.subsystem, 1) &&
      VOB_CHECK_HANDLE(v, kState.module)) {
    int32_t m = 0;
    if (tbs_status_t st = map_obj_get_mtype(v, state, &m); st != 0) return st;
    if (m != kMtypeState)
      return vob::objr::not_supported(kState, kind.routine, m, __LINE__);
  }
  return vob::named::remove(v, kind, state, event, entry);
}

}  // extern "C"
