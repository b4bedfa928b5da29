// Private to lib/vob/activity: what the process engine's sessions and its pre-operation step
// share: the per-process switches, the active test, the failure rule, the naming of objects,
// the growth of the session's lists and the message indexes.
#ifndef VOB_ACTIVITY_PROCENG_PRIV_H
#define VOB_ACTIVITY_PROCENG_PRIV_H

#include <cstddef>
#include <cstdint>

#include "ks/imsg.h"
#include "vob/activity/proceng.h"

namespace vob::proceng {

inline constexpr const char kSubsystem[] = "vob/proceng";  // entry and fault traces
inline constexpr const char kFacility[] = "proceng";       // the engine's reports
inline constexpr const char kModule[] = "lib/vob/proceng";

// Bits of the process flags word.
inline constexpr uint32_t kFlagReport = 0x2;
inline constexpr uint32_t kFlagNoAbortOp = 0x8;
inline constexpr uint32_t kFlagNoProcess = 0x20;

inline constexpr int32_t kFeatureLevelInactive = 7;
inline constexpr size_t kNameSize = 1024;

// Statuses.
inline constexpr tbs_status_t kError = TBS_ST_ERROR;
inline constexpr tbs_status_t kInvalid = TBS_ST_EINVAL;

// Indexes of the engine's table.
enum Msg : int {
  kMsgGuardFor = 0,
  kMsgNoIguardInVob = 1,
  kMsgIndependent = 2,
  kMsgNoGuardName = 3,
  kMsgNoName = 5,
  kMsgNoPool = 10,
  kMsgNoNameOf = 13,
  kMsgNoMtype = 14,
  kMsgNoTypeOf = 16,
  kMsgNoSearch = 17,
  kMsgNoReportName = 18,
  kMsgNoPname = 19,
  kMsgNoWkObj = 20,
  kMsgNoTag = 21,
  kMsgNoGtype = 22,
  kMsgContinuing = 26,
  kMsgNoGtypeOf = 27,
  kMsgNoIguardOf = 30,
  kMsgEngineError = 36,
  kMsgNoScan = 37,
  kMsgNoGuardFlag = 38,
  kMsgOpUses = 39,
  kMsgNoSelector = 40,
  kMsgSetting = 41,
  kMsgObjNotFound = 45,
  kMsgNeedActivity = 47,
  kMsgNotConsistent = 48,
  kMsgOidFragment = 49,
  kMsgDbidFragment = 50,
  kMsgNeedView = 51,
  kMsgNoBrtypeRemoval = 52,
};

// Indexes of the common catalogue.
inline constexpr int kCommonInvalidArgs = 38;
inline constexpr int kCommonNoStorage = 39;
inline constexpr int kCommonOpOnObjectFailed = 52;

inline const imsg_msg_table_t *table() { return _proceng_vob_msg_table_adr(); }

// The process flags word (0 until the first session start that reads QG_PROCFLAGS).
uint32_t flags();
// Reads QG_PROCFLAGS the first time it is called in the process.
void read_flags();
// In report mode, or with tracing at `level` on for the engine's facility.
bool reporting(int level);

// Whether the caller may override process execution: asked once per process.
bool override_allowed();

// The failure rule: 0 after the bold "Continuing despite process execution failure" when
// "no_abort_op" is in force for a caller who may override, else `st`.
tbs_status_t failure_rule(tbs_status_t st);

// The active test of a VOB: its feature level read.
enum class Active { yes, no, unreadable };
Active active(vobh_t vobh);

// "Unable to allocate storage." under the engine's subsystem.
void no_storage();

// Meta-types whose objects have a selector kind of their own, and file-system objects.
bool has_selector(vob_mtype_t mtype);
bool is_fs_object(vob_mtype_t mtype);

// The object's name for variables and messages (see the header of proceng_get_objsel).
tbs_status_t get_obj_name(vob_mtype_t mtype, char *buffer, vobh_t vobh, tbs_dbid_t obj,
                          const char *view_tag, size_t size);
// The object's selector for variables: its selector, or its name.
tbs_status_t obj_to_sel(char *out, vobh_t vobh, vob_mtype_t mtype, tbs_dbid_t obj,
                        const char *view_tag, size_t size);

// Records `activity` of `vobh` with `role`; false when memory runs out (the lists unchanged).
bool augment_pvob_rec_array(proceng_sess_t *session, vobh_t vobh, tbs_dbid_t activity,
                            uint32_t role);
// Appends {obj, mtype, 1} to the deferred items; false when memory runs out.
bool defer_item_sel(proceng_sess_t *session, vob_mtype_t mtype, tbs_dbid_t obj);
// Frees the records and their arrays (inside the inhibit bracket).
void free_pvob_recs(proceng_pvob_rec_t *recs, uint32_t count);
// A copy of `count` records, each with its own arrays; NULL when memory runs out.
proceng_pvob_rec_t *copy_pvob_recs(const proceng_pvob_rec_t *recs, uint32_t count);

}  // namespace vob::proceng

#endif
