// Private to lib/vob/access: what the frame's source files share (the trace facility, the
// argument and unexpected-state reports, the read transaction of a check, the message table).
#ifndef VOB_ACCESS_ACC_PRIV_H
#define VOB_ACCESS_ACC_PRIV_H

#include "acc_facts.h"
#include "acc_frame.h"
#include "acc_kinds.h"
#include "obj_priv.h"

namespace vob::acc {

inline constexpr const char kAccSubsystem[] = "vob/acc";
inline constexpr objr::Facility kAcc{kAccSubsystem, "acc"};

// Well-known objects the frame names beside those of acc_kinds.h.
inline constexpr vob_wkobj_t kWkDefaultRolemap = 81;

inline const imsg_msg_table_t *table() { return _acc_vob_msg_table_adr(); }

// The frame's internal errors are logged under "vob" from its module: "Unexpected error."
// answering `st`, and "Invalid input arguments" naming the routine, answering 1072.
inline constexpr objr::Facility kAccLog{kVobSubsystem, "acc"};
inline tbs_status_t unexpected(int line, tbs_status_t st = TBS_ST_ERROR) {
  objr::unexpected(kAccLog, line);
  return st;
}
inline tbs_status_t invalid(const char *routine, int line) {
  return objr::invalid(kAccLog, routine, line);
}

// The entry trace and the handle check of a frame operation.
inline bool enter(vobh_t v, const char *routine) {
  trace_called(kAccSubsystem, routine);
  return check_handle(v, kAcc.module, __LINE__);
}

// The object's name as the lock and mastership messages print it: the VOB's printable name
// for the VOB object, a branch's pathname within its element, the name of pools, types,
// replicas and the process-model kinds; *has_name false for the other kinds.
tbs_status_t object_name(vobh_t v, vob_mtype_t mtype, tbs_dbid_t obj, size_t size, char *name,
                         bool *has_name);

}  // namespace vob::acc

#endif
