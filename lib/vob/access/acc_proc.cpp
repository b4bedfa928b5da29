// Access checks of the process layer and the project model: activities, checkpoints,
// components, folders, projects, streams, timelines and baselines, the work of a user,
// process variables, permission lists, overriding process execution, and the mastership of
// a baseline's label type under a rename.
#include "acc_vob_priv.h"
#include "vob/access/lbtype.h"
#include "vob/object/hlink.h"
#include "vob/object/ob.h"
#include "vob/object/ob_d.h"
#include "vob/object/obj.h"
#include "vob/access/type.h"
#include "vob/session/map_modes.h"

namespace {

using vob::accv::Check;
using vob::accv::kObjOwnerVobOwnerPriv;
using vob::accv::mtype_of;
using vob::accv::wk;

constexpr const char kModule[] = "acc_proc";

// Operation kinds.
constexpr int32_t kOpNone = 0;
constexpr int32_t kOpMkactivity = 58;
constexpr int32_t kOpChactivity = 63;
constexpr int32_t kOpRename = 66;
constexpr int32_t kOpSetwork = 68;
constexpr int32_t kOpModcheckpoint = 72;
constexpr int32_t kOpRmactivity = 75;
constexpr int32_t kOpRmcheckpoint = 76;
constexpr int32_t kOpUnsetwork = 78;
constexpr int32_t kOpSetactivity = 95;
constexpr int32_t kOpChstream = 97;
constexpr int32_t kOpChbl = 100;
constexpr int32_t kOpChproject = 103;
constexpr int32_t kOpChfolder = 108;
constexpr int32_t kOpSetactivityNone = 112;
constexpr int32_t kOpModtimeline = 114;
constexpr int32_t kOpSetstream = 116;
constexpr int32_t kOpUnsetstream = 117;

// Meta-types.
constexpr int32_t kMtActivity = 28;
constexpr int32_t kMtCheckpoint = 33;
constexpr int32_t kMtComponent = 35;
constexpr int32_t kMtFolder = 36;
constexpr int32_t kMtProject = 37;
constexpr int32_t kMtSfmActivity = 38;
constexpr int32_t kMtStream = 39;
constexpr int32_t kMtTimeline = 40;
constexpr int32_t kMtBaseline = 41;
constexpr int32_t kMtLegacy = 42;

// Well-known objects.
constexpr vob_wkobj_t kWkSvmapUser = 60;
constexpr vob_wkobj_t kWkTimelineActtype = 62;
constexpr vob_wkobj_t kWkInternalActtype = 63;
constexpr vob_wkobj_t kWkBaselineLbtype = 69;

constexpr int kVobKindLightweight = 2;
constexpr vob_master_kind_t kUnshared = 2;
// Hyperlinks of a baseline to its label type that the rename check reads at most.
constexpr int32_t kBaselineLinksMax = 10;

// The project-model operations by meta-type: creation, removal and change.
struct SfmOps {
  int32_t mtype, mk, rm, mod;
};
constexpr SfmOps kSfmOps[] = {
    {kMtComponent, 105, 106, 115}, {kMtFolder, 107, 109, 108},   {kMtProject, 102, 104, 103},
    {kMtSfmActivity, 58, 75, 63},  {kMtStream, 96, 98, 97},      {kMtTimeline, 118, 119, 114},
    {kMtBaseline, 99, 101, 100},
};

const SfmOps *sfm_ops(int32_t mtype) {
  for (const SfmOps &o : kSfmOps)
    if (o.mtype == mtype) return &o;
  return nullptr;
}

// The operation a permission list asks of an object of `mtype`; 0 for a kind it has none.
int32_t qsm_op(int32_t mtype) {
  switch (mtype) {
    case kMtActivity: case kMtSfmActivity: case kMtLegacy: return kOpChactivity;
    case kMtCheckpoint: return kOpModcheckpoint;
    case kMtFolder: return kOpChfolder;
    case kMtProject: return kOpChproject;
    case kMtStream: return kOpChstream;
    case kMtTimeline: return kOpModtimeline;
    case kMtBaseline: return kOpChbl;
    default: return 0;
  }
}

tbs_status_t vob_kind(vobh_t v, int *kind) {
  *kind = 0;
  return map_get_vob_type(v, kind);
}

// The rows made of a mastership test of `obj` and the lock test of R(obj).
// A meta-type the row has no operation for (`served` false) answers 1001 without a message.
tbs_status_t master_and_related(const char *name, vobh_t v, tbs_dbid_t obj, int32_t op,
                                bool served = true) {
  Check c(v, name, kModule);
  if (!c.handle_ok(__LINE__)) return TBS_ST_ERROR;
  if (!served) return TBS_ST_ERROR;
  if (obj == 0) return c.invalid(__LINE__);
  tbs_status_t st = c.fetch();
  if (st != 0 || (st = c.master(obj, op)) != 0) return st;
  return c.locks_related(obj, op);
}

}  // namespace

extern "C" {

tbs_status_t acc_check_mkactivity(vobh_t v, tbs_dbid_t acttype) {
  Check c(v, "acc_check_mkactivity", kModule);
  if (!c.handle_ok(__LINE__)) return TBS_ST_ERROR;
  tbs_status_t st = c.fetch();
  if (st != 0) return st;
  if (acttype != 0) {
    vob_master_kind_t kind = 0;
    if ((st = type_get_master_kind(v, acttype, &kind)) != 0) return st;
    if (kind == kUnshared && (st = c.master(acttype, kOpMkactivity)) != 0) return st;
  }
  return c.locks_related(acttype, kOpMkactivity);
}

tbs_status_t acc_check_rmactivity(vobh_t v, tbs_dbid_t activity) {
  Check c(v, "acc_check_rmactivity", kModule);
  if (!c.handle_ok(__LINE__)) return TBS_ST_ERROR;
  if (activity == 0) return c.invalid(__LINE__);
  tbs_status_t st = c.fetch();
  if (st != 0 || (st = c.master(activity, kOpRmactivity)) != 0 ||
      (st = c.locks_related(activity, kOpRmactivity)) != 0)
    return st;
  int32_t m = 0;
  if ((st = mtype_of(v, activity, &m)) != 0) return st;
  // The frame's rule: only in a lightweight model, and not for its predefined activity types.
  return c.identity_if_needed(kObjOwnerVobOwnerPriv, kOpRmactivity, activity, m);
}

tbs_status_t acc_check_modactivity_int(vobh_t v, tbs_dbid_t activity, int with_activity,
                                       int no_mastership) {
  Check c(v, "acc_check_modactivity_int", kModule);
  if (!c.handle_ok(__LINE__)) return TBS_ST_ERROR;
  tbs_status_t st = c.fetch();
  if (st != 0) return st;
  if (with_activity == 0) return c.locks_vob(kOpNone);
  if (activity == 0) return c.invalid(__LINE__);
  if (no_mastership == 0 && (st = c.master(activity, kOpChactivity)) != 0) return st;
  return c.locks_related(activity, kOpChactivity);
}

tbs_status_t acc_check_modactivity(vobh_t v, tbs_dbid_t activity) {
  vob::trace_called(vob::accv::kAccSubsystem, "acc_check_modactivity");
  return acc_check_modactivity_int(v, activity, 1, 0);
}

tbs_status_t acc_check_mk_sfm_vob_obj(vobh_t v, int32_t mtype) {
  Check c(v, "acc_check_mk_sfm_vob_obj", kModule);
  if (!c.handle_ok(__LINE__)) return TBS_ST_ERROR;
  const SfmOps *ops = sfm_ops(mtype);
  if (ops == nullptr) return TBS_ST_ERROR;
  const tbs_status_t st = c.fetch();
  return st != 0 ? st : c.locks_vob(ops->mk);
}

tbs_status_t acc_check_rm_sfm_vob_obj(vobh_t v, tbs_dbid_t obj, int32_t mtype) {
  Check c(v, "acc_check_rm_sfm_vob_obj", kModule);
  if (!c.handle_ok(__LINE__)) return TBS_ST_ERROR;
  const SfmOps *ops = sfm_ops(mtype);
  if (ops == nullptr) return TBS_ST_ERROR;
  if (obj == 0) return c.invalid(__LINE__);
  tbs_status_t st = c.fetch();
  if (st != 0 || (st = c.master(obj, ops->rm)) != 0 || (st = c.locks_related(obj, ops->rm)) != 0)
    return st;
  return c.identity_if_needed(kObjOwnerVobOwnerPriv, ops->rm, obj, mtype);
}

tbs_status_t acc_check_mod_sfm_vob_obj(vobh_t v, tbs_dbid_t obj, int32_t mtype) {
  const SfmOps *ops = sfm_ops(mtype);
  return master_and_related("acc_check_mod_sfm_vob_obj", v, obj, ops != nullptr ? ops->mod : 0,
                            ops != nullptr);
}

tbs_status_t acc_check_mkcheckpoint(vobh_t, tbs_dbid_t) {
  vob::trace_called(vob::accv::kAccSubsystem, "acc_check_mkcheckpoint");
  return 0;
}

tbs_status_t acc_check_rmcheckpoint(vobh_t v, tbs_dbid_t checkpoint) {
  Check c(v, "acc_check_rmcheckpoint", kModule);
  if (!c.handle_ok(__LINE__)) return TBS_ST_ERROR;
  if (checkpoint == 0) return c.invalid(__LINE__);
  tbs_status_t st = c.fetch();
  if (st != 0 || (st = c.master(checkpoint, kOpRmcheckpoint)) != 0 ||
      (st = c.locks_related(checkpoint, kOpRmcheckpoint)) != 0)
    return st;
  int kind = 0;
  if ((st = vob_kind(v, &kind)) != 0) return st;
  if (kind != kVobKindLightweight) return 0;
  return c.identity(kObjOwnerVobOwnerPriv, kOpRmcheckpoint, checkpoint);
}

tbs_status_t acc_check_modcheckpoint(vobh_t v, tbs_dbid_t checkpoint) {
  return master_and_related("acc_check_modcheckpoint", v, checkpoint, kOpModcheckpoint);
}

tbs_status_t acc_check_modbaseline(vobh_t v, tbs_dbid_t baseline) {
  return master_and_related("acc_check_modbaseline", v, baseline, kOpChbl);
}

tbs_status_t acc_check_chstream_int(vobh_t v, tbs_dbid_t stream, int with_stream) {
  Check c(v, "acc_check_chstream_int", kModule);
  if (!c.handle_ok(__LINE__)) return TBS_ST_ERROR;
  tbs_status_t st = c.fetch();
  if (st != 0) return st;
  if (with_stream == 0) return c.locks_vob(kOpNone);
  if (stream == 0) return c.invalid(__LINE__);
  return c.locks_related(stream, kOpChstream);
}

tbs_status_t acc_check_chstream(vobh_t v, tbs_dbid_t stream) {
  vob::trace_called(vob::accv::kAccSubsystem, "acc_check_chstream");
  return acc_check_chstream_int(v, stream, 1);
}

tbs_status_t acc_check_setstream(int32_t op, vobh_t v) {
  Check c(v, "acc_check_setstream", kModule);
  if (!c.handle_ok(__LINE__)) return TBS_ST_ERROR;
  if (op != kOpSetstream && op != kOpUnsetstream) return c.invalid(__LINE__);
  const tbs_status_t st = c.fetch();
  return st != 0 ? st : c.locks_vob(kOpNone);
}

tbs_status_t acc_check_setactivity(int32_t op, vobh_t v, tbs_dbid_t activity) {
  Check c(v, "acc_check_setactivity", kModule);
  if (!c.handle_ok(__LINE__)) return TBS_ST_ERROR;
  if (op != kOpSetactivity && op != kOpSetactivityNone) return c.invalid(__LINE__);
  if (op == kOpSetactivity && activity == 0) return c.invalid(__LINE__);
  tbs_status_t st = c.fetch();
  if (st != 0) return st;
  if (activity != 0 && (st = c.master(activity, op)) != 0) return st;
  if (op == kOpSetactivityNone) return c.locks_vob(op);
  return c.locks_related(activity, op);
}

tbs_status_t acc_check_setwork(int32_t op, vobh_t v, tbs_dbid_t user, const tbs_dbid_t *objects,
                               int32_t count) {
  Check c(v, "acc_check_setwork", kModule);
  if (!c.handle_ok(__LINE__)) return TBS_ST_ERROR;
  if ((op != kOpSetwork && op != kOpUnsetwork) || count < 0 ||
      (count > 0 && objects == nullptr))
    return c.invalid(__LINE__);
  tbs_dbid_t svmap = 0;
  tbs_status_t st = wk(v, kWkSvmapUser, &svmap);
  if (st != 0) return st;
  // The predefined user of the stream-view map works on behalf of the whole VOB.
  if (user != 0 && user == svmap) return acc_check_simple(kOpNone, v);
  if ((st = c.fetch()) != 0) return st;
  for (int32_t i = 0; i < count; ++i)
    if (objects[i] != 0 && (st = c.master(objects[i], op)) != 0) return st;
  acc_lock_list_reset();
  if ((st = acc_lock_list_add_related(user, v, 0)) != 0) return st;
  if (op == kOpSetwork) {
    for (int32_t i = 0; i < count; ++i)
      if (objects[i] != 0 && (st = acc_lock_list_add_related(objects[i], v, 0)) != 0) return st;
  }
  return c.locks(op);
}

tbs_status_t acc_check_modpvar(vobh_t v, tbs_dbid_t obj, int32_t op, int test_mastership) {
  Check c(v, "acc_check_modpvar", kModule);
  if (!c.handle_ok(__LINE__)) return TBS_ST_ERROR;
  if (obj == 0) return c.invalid(__LINE__);
  tbs_status_t st = c.fetch();
  if (st != 0) return st;
  if (test_mastership != 0 && (st = c.master(obj, op)) != 0) return st;
  return c.locks_related(obj, op);
}

tbs_status_t acc_check_qsm_permission(vobh_t v, int32_t count, const tbs_dbid_t *objects) {
  Check c(v, "acc_check_qsm_permission", kModule);
  if (!c.handle_ok(__LINE__)) return TBS_ST_ERROR;
  // An empty list is the caller's mistake, not a reason to end the process.
  if (count <= 0 || objects == nullptr) return c.invalid(__LINE__);
  int32_t last = count - 1;
  while (last >= 0 && objects[last] == 0) --last;
  if (last < 0) return c.invalid(__LINE__);
  tbs_status_t refused = TBS_ST_ERROR;
  for (int32_t i = 0; i <= last; ++i) {
    const tbs_dbid_t obj = objects[i];
    if (obj == 0) continue;
    tbs_status_t st = c.fetch();
    if (st != 0) return st;
    int32_t m = 0;
    if ((st = mtype_of(v, obj, &m)) != 0) return st;
    const int32_t op = qsm_op(m);
    if (op == 0) return TBS_ST_ERROR;
    if ((st = c.master(obj, op)) != 0) return st;
    // The lock test guards the list through its first object.
    if ((st = c.locks_related(objects[0], op)) != 0) return st;
    refused = c.identity(kObjOwnerVobOwnerPriv, op, obj, 0, i == last ? 0 : 1);
    if (refused == 0) return 0;
  }
  return refused;
}

tbs_status_t acc_check_proceng_override(vobh_t v) {
  vob::trace_called(vob::accv::kAccSubsystem, "acc_check_proceng_override");
  if (credutl_is_privileged() != 0) return 0;
  const imsg_msg_table_t *t = _acc_vob_msg_table_adr();
  if (v != nullptr) {
    Check c(v, "acc_check_proceng_override", kModule);
    if (!c.handle_ok(__LINE__)) return TBS_ST_ERROR;
    tbs_status_t st = c.fetch();
    if (st != 0) return st;
    int owner = 0;
    if ((st = acc_check_vob_owner(nullptr, kOpNone, v, c.creds(), 1, 0, &owner)) != 0) return st;
    if (owner != 0) return 0;
    imsg_print(IMSG_KIND_WARNING, t, ACC_MSG_NO_OVERRIDE_PROCESS_VOB, map_get_any_vob_name(v));
    imsg_print(IMSG_KIND_WARNING, t, ACC_MSG_MUST_BE_ONE_OF);
    imsg_print(IMSG_KIND_WARNING_PLAIN, t, ACC_MSG_VOB_OWNER);
    imsg_print(IMSG_KIND_WARNING_PLAIN, ", ", -1);
    imsg_print(IMSG_KIND_WARNING_PLAIN, t, ACC_MSG_PRIVILEGED);
  } else {
    imsg_print(IMSG_KIND_WARNING, t, ACC_MSG_NO_OVERRIDE_PROCESS);
    imsg_print(IMSG_KIND_WARNING, t, ACC_MSG_MUST_BE_ROOT);
  }
  imsg_print(IMSG_KIND_WARNING_PLAIN, "\n", -1);
  return TBS_ST_NOT_FOUND;
}

tbs_status_t acc_check_modmaster_blocked(vobh_t v, tbs_dbid_t obj, int32_t mtype, int32_t op) {
  Check c(v, "acc_check_modmaster_blocked", kModule);
  if (!c.handle_ok(__LINE__)) return TBS_ST_ERROR;
  if (map_is_replaying(v)) return 0;
  int enabled = 0, replicated = 0;
  tbs_status_t st = ob_is_mod_master_enabled(v, &enabled);
  if (st != 0) return st;
  if (enabled == 0) return 0;
  if ((st = map_is_replicated(v, &replicated)) != 0) return st;
  if (replicated == 0 || (mtype != kMtCheckpoint && mtype != kMtBaseline) || op != kOpRename)
    return 0;
  tbs_dbid_t hltype = 0;
  if ((st = wk(v, kWkBaselineLbtype, &hltype)) != 0) return st;
  ob_cursor_t *cursor = nullptr;
  tbs_dbid_t links[kBaselineLinksMax] = {};
  int32_t n = 0;
  st = obj_next_hlinks(v, obj, hltype, 1, &cursor, kBaselineLinksMax, links, &n);
  if (cursor != nullptr) (void)ob_cursor_close(v, &cursor);
  if (st != 0) return st;
  if (n == 0) return 0;
  if (n > 1) return TBS_ST_ERROR;
  vobh_t end_vob = nullptr;
  tbs_dbid_t lbtype = 0;
  int unavailable = 0;
  if ((st = hlink_hlinkh_get_one_obj(v, links[0], HLINK_END_TO, 0, 0, &end_vob, &lbtype,
                                     &unavailable)) != 0)
    return st;
  int blocked = 0;
  st = lbtype_check_modmaster(end_vob, lbtype, &blocked);
  if (st != 0) return st;
  return blocked != 0 ? TBS_ST_ERROR : 0;
}

}  // extern "C"
