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

using vob::AccLock;
using vob::AccRecipe;
using vob::acc_recipe_bad_args;
using vob::acc_recipe_run;
using vob::trace_called;
using vob::accv::Check;
using vob::accv::kObjOwnerVobOwnerPriv;
using vob::accv::wk;

// Decides whether the caller may create, change, remove or select process and project-model
// objects; status 0 lets the operation go on. Most checks describe their tests as an AccRecipe row
// and have acc_recipe_run carry it out, going through run_on where an object must be given. Checks
// that loop over objects or branch on what they find drive a Check by hand instead: handle first,
// then fetch, then mastership, locks and identity, stopping at a failing status. The lock list
// that acc_check_setwork fills lives outside the Check and has to be reset before use.
constexpr const char kAccProcModule[] = "acc_proc";

// Operation kinds.
constexpr int32_t kAccProcOpNone = 0;
constexpr int32_t kOpMkactivity = 58;
constexpr int32_t kOpChactivity = 63;
constexpr int32_t kOpRename = 66;
constexpr int32_t kOpSetwork = 68;
constexpr int32_t kOpModcheckpoint = 72;
constexpr int32_t kAccProcOpRmactivity = 75;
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
// Resolved by wk to the dbid that the rename check passes as the hyperlink type, so it stands for
// the link to a label type, not for a label type itself.
constexpr vob_wkobj_t kAccProcWkBaselineLbtype = 69;

// The one master kind for which creating an activity also tests mastership of its type.
constexpr vob_master_kind_t kUnshared = 2;
// Hyperlinks of a baseline to its label type that the rename check reads at most.
constexpr int32_t kBaselineLinksMax = 10;

// The project-model operations by meta-type: creation, removal and change.
struct SfmOps {
  int32_t mtype, mk, rm, mod;
};
// The literals repeat values of the operation constants above, such as 58, 75 and 63 for
// activities, so a changed constant must be changed here too. Plain activities (28), checkpoints
// and the legacy kind have no row.
constexpr SfmOps kSfmOps[] = {
    {kMtComponent, 105, 106, 115}, {kMtFolder, 107, 109, 108},   {kMtProject, 102, 104, 103},
    {kMtSfmActivity, 58, 75, 63},  {kMtStream, 96, 98, 97},      {kMtTimeline, 118, 119, 114},
    {kMtBaseline, 99, 101, 100},
};

// The result points into the static table. Null means the kind has no row, and callers must test
// for it before reading an operation.
const SfmOps *sfm_ops(int32_t mtype) {
  for (const SfmOps &o : kSfmOps)
    if (o.mtype == mtype) return &o;
  return nullptr;
}

// The operation a permission list asks of an object of `mtype`; 0 for a kind it has none.
int32_t qsm_op(int32_t mtype) {
  // Covers other kinds than kSfmOps does: plain activities, checkpoints and the legacy kind are
  // served here, while components fall to the default and give 0.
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

// The row most of these checks are: the mastership test of `master` (0: none), then the lock
// test of R(`related`) (the VOB object alone for none).
AccRecipe acc_proc_row(const char *name, int32_t op, tbs_dbid_t master, tbs_dbid_t related) {
  // Callers that need more, such as an identity test or a list of accepted operations, set those
  // fields on the returned row before running it.
  AccRecipe r;
  r.name = name;
  r.op = op;
  r.master_obj = master;
  r.items[0] = {AccLock::kRelated, related};
  r.item_count = 1;
  return r;
}

// The row's identity test 0x1A0 of `obj`, only where the object needs one.
void owner_when_needed(AccRecipe &r, tbs_dbid_t obj, int32_t mtype) {
  r.identity = kObjOwnerVobOwnerPriv;
  r.id_obj = obj;
  // Makes the identity test conditional; the two fields after it name the object and meta-type by
  // which the need is decided.
  r.when_needed = true;
  r.needed_obj = obj;
  r.needed_mtype = mtype;
}

// A row over `obj`, which must be given.  A meta-type the row has no operation for (`served`
// false) answers 1001 without a message.
tbs_status_t run_on(vobh_t v, AccRecipe &r, tbs_dbid_t obj, bool served = true) {
  // These calls never reach acc_recipe_run, so the trace and the handle check are done here, and a
  // bad handle is reported ahead of a missing object.
  if (!served || obj == 0) {
    trace_called(vob::accv::kAccSubsystem, r.name);
    if (!VOB_CHECK_HANDLE(v, kAccProcModule)) return TBS_ST_ERROR;
    // An unserved kind wins over a missing object: acc_check_mk_sfm_vob_obj passes object 0 with
    // served false and gets the plain error, not the bad-argument report.
    return served ? acc_recipe_bad_args(r.name, __LINE__) : TBS_ST_ERROR;
  }
  return acc_recipe_run(v, r);
}

// Tests mastership and locks on the same object, with no identity test.
tbs_status_t master_and_related(const char *name, vobh_t v, tbs_dbid_t obj, int32_t op,
                                bool served = true) {
  AccRecipe r = acc_proc_row(name, op, obj, obj);
  return run_on(v, r, obj, served);
}

}  // namespace

extern "C" {

// Type 0 is accepted and skips only the mastership part; the lock test runs either way.
tbs_status_t acc_check_mkactivity(vobh_t v, tbs_dbid_t acttype) {
  Check c(v, "acc_check_mkactivity", kAccProcModule);
  if (!c.handle_ok(__LINE__)) return TBS_ST_ERROR;
  tbs_status_t st = c.fetch();
  if (st != 0) return st;
  if (acttype != 0) {
    vob_master_kind_t kind = 0;
    if ((st = type_get_master_kind(v, acttype, &kind)) != 0) return st;
    // The mastership call is made only for an unshared type; for other kinds its master replica
    // does not matter here.
    if (kind == kUnshared && (st = c.master(acttype, kOpMkactivity)) != 0) return st;
  }
  return c.locks_related(acttype, kOpMkactivity);
}

// Activity 0 is rejected by run_on; otherwise mastership, locks and the conditional identity test
// all look at the activity itself.
tbs_status_t acc_check_rmactivity(vobh_t v, tbs_dbid_t activity) {
  // The frame's rule: only in a lightweight model, and not for its predefined activity types.
  AccRecipe r = acc_proc_row("acc_check_rmactivity", kAccProcOpRmactivity, activity, activity);
  owner_when_needed(r, activity, 0);
  return run_on(v, r, activity);
}

tbs_status_t acc_check_modactivity_int(vobh_t v, tbs_dbid_t activity, int with_activity,
                                       int no_mastership) {
  const char *name = "acc_check_modactivity_int";
  // Without an activity the id is ignored, even if nonzero, and only the lock test of the VOB
  // object remains.
  if (with_activity == 0) {
    AccRecipe r = acc_proc_row(name, kAccProcOpNone, 0, 0);
    return acc_recipe_run(v, r);
  }
  // A nonzero no_mastership puts 0 in the master slot, which drops that test; the lock test of the
  // activity stays.
  AccRecipe r = acc_proc_row(name, kOpChactivity, no_mastership == 0 ? activity : 0, activity);
  return run_on(v, r, activity);
}

// Both this name and that of the _int routine are traced. The arguments 1 and 0 ask for the full
// form, mastership included.
tbs_status_t acc_check_modactivity(vobh_t v, tbs_dbid_t activity) {
  vob::trace_called(vob::accv::kAccSubsystem, "acc_check_modactivity");
  return acc_check_modactivity_int(v, activity, 1, 0);
}

// The object does not exist yet, so the row names none for mastership or locks. A project (37),
// for example, is checked under operation 102.
tbs_status_t acc_check_mk_sfm_vob_obj(vobh_t v, int32_t mtype) {
  const SfmOps *ops = sfm_ops(mtype);
  AccRecipe r = acc_proc_row("acc_check_mk_sfm_vob_obj", ops != nullptr ? ops->mk : 0, 0, 0);
  // Goes through run_on for its trace and handle check, then answers the error without a message.
  if (ops == nullptr) return run_on(v, r, 0, false);
  return acc_recipe_run(v, r);
}

// A stream (39) is checked under operation 98. For a kind without a row the operation is 0, but
// run_on refuses before that row could run.
tbs_status_t acc_check_rm_sfm_vob_obj(vobh_t v, tbs_dbid_t obj, int32_t mtype) {
  const SfmOps *ops = sfm_ops(mtype);
  AccRecipe r = acc_proc_row("acc_check_rm_sfm_vob_obj", ops != nullptr ? ops->rm : 0, obj, obj);
  owner_when_needed(r, obj, mtype);
  return run_on(v, r, obj, ops != nullptr);
}

// Unlike removal, a change asks for no identity test.
tbs_status_t acc_check_mod_sfm_vob_obj(vobh_t v, tbs_dbid_t obj, int32_t mtype) {
  const SfmOps *ops = sfm_ops(mtype);
  return master_and_related("acc_check_mod_sfm_vob_obj", v, obj, ops != nullptr ? ops->mod : 0,
                            ops != nullptr);
}

// Neither argument is looked at, so this succeeds for any handle.
tbs_status_t acc_check_mkcheckpoint(vobh_t, tbs_dbid_t) {
  vob::trace_called(vob::accv::kAccSubsystem, "acc_check_mkcheckpoint");
  return 0;
}

tbs_status_t acc_check_rmcheckpoint(vobh_t v, tbs_dbid_t checkpoint) {
  // A checkpoint needs an identity test only in a lightweight model.
  AccRecipe r = acc_proc_row("acc_check_rmcheckpoint", kOpRmcheckpoint, checkpoint, checkpoint);
  owner_when_needed(r, checkpoint, kMtCheckpoint);
  return run_on(v, r, checkpoint);
}

tbs_status_t acc_check_modcheckpoint(vobh_t v, tbs_dbid_t checkpoint) {
  return master_and_related("acc_check_modcheckpoint", v, checkpoint, kOpModcheckpoint);
}

// Asks the same tests under the same operation, 100, as acc_check_mod_sfm_vob_obj does for a
// baseline.
tbs_status_t acc_check_modbaseline(vobh_t v, tbs_dbid_t baseline) {
  return master_and_related("acc_check_modbaseline", v, baseline, kOpChbl);
}

tbs_status_t acc_check_chstream_int(vobh_t v, tbs_dbid_t stream, int with_stream) {
  const char *name = "acc_check_chstream_int";
  if (with_stream == 0) {
    AccRecipe r = acc_proc_row(name, kAccProcOpNone, 0, 0);
    return acc_recipe_run(v, r);
  }
  // Mastership is left out here, whereas acc_check_mod_sfm_vob_obj tests it for a stream under the
  // same operation, 97.
  AccRecipe r = acc_proc_row(name, kOpChstream, 0, stream);
  return run_on(v, r, stream);
}

tbs_status_t acc_check_chstream(vobh_t v, tbs_dbid_t stream) {
  vob::trace_called(vob::accv::kAccSubsystem, "acc_check_chstream");
  return acc_check_chstream_int(v, stream, 1);
}

tbs_status_t acc_check_setstream(int32_t op, vobh_t v) {
  static constexpr int32_t kOps[] = {kOpSetstream, kOpUnsetstream};
  AccRecipe r = acc_proc_row("acc_check_setstream", op, 0, 0);
  // Only the set and unset operations are listed as acceptable. The lock test is given operation 0
  // in place of the caller's.
  r.ops = kOps;
  r.op_count = 2;
  r.lock_op = kAccProcOpNone;
  return acc_recipe_run(v, r);
}

tbs_status_t acc_check_setactivity(int32_t op, vobh_t v, tbs_dbid_t activity) {
  static constexpr int32_t kOps[] = {kOpSetactivity, kOpSetactivityNone};
  // Mastership is asked of the activity under both operations, but its locks count only when it is
  // being set; otherwise the lock test covers the VOB object alone.
  AccRecipe r =
      acc_proc_row("acc_check_setactivity", op, activity, op == kOpSetactivity ? activity : 0);
  r.ops = kOps;
  r.op_count = 2;
  // Setting needs an activity, so 0 is refused; the other operation may come with 0 and skips
  // run_on.
  if (op == kOpSetactivity) return run_on(v, r, activity);
  return acc_recipe_run(v, r);
}

tbs_status_t acc_check_setwork(int32_t op, vobh_t v, tbs_dbid_t user, const tbs_dbid_t *objects,
                               int32_t count) {
  Check c(v, "acc_check_setwork", kAccProcModule);
  if (!c.handle_ok(__LINE__)) return TBS_ST_ERROR;
  // A null array is fine as long as count is 0.
  if ((op != kOpSetwork && op != kOpUnsetwork) || count < 0 ||
      (count > 0 && objects == nullptr))
    return c.invalid(__LINE__);
  tbs_dbid_t svmap = 0;
  tbs_status_t st = wk(v, kWkSvmapUser, &svmap);
  if (st != 0) return st;
  // The predefined user of the stream-view map works on behalf of the whole VOB.
  if (user != 0 && user == svmap) return acc_check_simple(kAccProcOpNone, v);
  if ((st = c.fetch()) != 0) return st;
  // Zero entries are skipped. Mastership is tested for both operations, before the lock list is
  // touched.
  for (int32_t i = 0; i < count; ++i)
    if (objects[i] != 0 && (st = c.master(objects[i], op)) != 0) return st;
  // Entries left by an earlier check would otherwise be tested along with this one's.
  acc_lock_list_reset();
  if ((st = acc_lock_list_add_related(user, v, 0)) != 0) return st;
  // Unsetting tests only the locks related to the user. With objects {A, 0}, setting lists the
  // user and A, unsetting just the user.
  if (op == kOpSetwork) {
    for (int32_t i = 0; i < count; ++i)
      if (objects[i] != 0 && (st = acc_lock_list_add_related(objects[i], v, 0)) != 0) return st;
  }
  return c.locks(op);
}

// The operation comes straight from the caller, with no list to hold it against; the object must
// be nonzero even when mastership is not tested.
tbs_status_t acc_check_modpvar(vobh_t v, tbs_dbid_t obj, int32_t op, int test_mastership) {
  AccRecipe r = acc_proc_row("acc_check_modpvar", op, test_mastership != 0 ? obj : 0, obj);
  return run_on(v, r, obj);
}

// One object whose identity test passes is enough, and later ones are not examined. A failing
// mastership or lock test, by contrast, ends the whole check at once.
tbs_status_t acc_check_qsm_permission(vobh_t v, int32_t count, const tbs_dbid_t *objects) {
  Check c(v, "acc_check_qsm_permission", kAccProcModule);
  if (!c.handle_ok(__LINE__)) return TBS_ST_ERROR;
  // An empty list is the caller's mistake, not a reason to end the process.
  if (count <= 0 || objects == nullptr) return c.invalid(__LINE__);
  // Finds the last nonzero entry, which the identity test treats differently. For {A, 0, B, 0} it
  // moves from 3 to 2, so B is last; a list of zeros only is invalid.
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
    if ((st = vob::accv::mtype_of(v, obj, &m)) != 0) return st;
    const int32_t op = qsm_op(m);
    // A kind without an operation fails the whole list, even if a later object would have passed.
    if (op == 0) return TBS_ST_ERROR;
    if ((st = c.master(obj, op)) != 0) return st;
    // The lock test guards the list through its first object.
    if ((st = c.locks_related(objects[0], op)) != 0) return st;
    // The final argument is 0 for the last candidate and 1 for those before it, whose refusal
    // still leaves another object to try.
    refused = c.identity(kObjOwnerVobOwnerPriv, op, obj, 0, i == last ? 0 : 1);
    if (refused == 0) return 0;
  }
  // At least one nonzero entry was tried by now, so this is the last identity result and not the
  // initial value.
  return refused;
}

tbs_status_t acc_check_proceng_override(vobh_t v) {
  vob::trace_called(vob::accv::kAccSubsystem, "acc_check_proceng_override");
  // Comes before the handle is looked at, so a privileged caller passes with a null or bad one.
  if (credutl_is_privileged() != 0) return 0;
  const imsg_msg_table_t *t = _acc_vob_msg_table_adr();
  if (v != nullptr) {
    Check c(v, "acc_check_proceng_override", kAccProcModule);
    if (!c.handle_ok(__LINE__)) return TBS_ST_ERROR;
    tbs_status_t st = c.fetch();
    if (st != 0) return st;
    int owner = 0;
    // The status tells whether the question could be answered, and owner holds the answer; a
    // caller who is not the owner goes on to the messages below.
    if ((st = acc_check_vob_owner(nullptr, kAccProcOpNone, v, c.creds(), 1, 0, &owner)) != 0)
      return st;
    if (owner != 0) return 0;
    // The refusal is pieced together from several prints, so their order matters; the closing
    // newline is shared with the branch that has no VOB.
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
  // A refusal gives this status, distinct from the TBS_ST_ERROR of a bad handle.
  return TBS_ST_NOT_FOUND;
}

// Passes early in each case where the rule does not apply, cheapest questions first, and only then
// follows the link from the object to its label type to ask whether that type blocks the rename.
tbs_status_t acc_check_modmaster_blocked(vobh_t v, tbs_dbid_t obj, int32_t mtype, int32_t op) {
  Check c(v, "acc_check_modmaster_blocked", kAccProcModule);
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
  if ((st = wk(v, kAccProcWkBaselineLbtype, &hltype)) != 0) return st;
  ob_cursor_t *cursor = nullptr;
  tbs_dbid_t links[kBaselineLinksMax] = {};
  int32_t n = 0;
  st = obj_next_hlinks(v, obj, hltype, 1, &cursor, kBaselineLinksMax, links, &n);
  // Closed before the status is examined, so a failed read does not leave the cursor open.
  if (cursor != nullptr) (void)ob_cursor_close(v, &cursor);
  if (st != 0) return st;
  // Without a link there is no label type that could block; with several it is unclear which one
  // counts, so the check fails.
  if (n == 0) return 0;
  if (n > 1) return TBS_ST_ERROR;
  vobh_t end_vob = nullptr;
  tbs_dbid_t lbtype = 0;
  int unavailable = 0;
  if ((st = hlink_hlinkh_get_one_obj(v, links[0], HLINK_END_TO, 0, 0, &end_vob, &lbtype,
                                     &unavailable)) != 0)
    return st;
  int blocked = 0;
  // Asked in end_vob, the VOB the link's far end reported, because the label type's id belongs
  // there and not necessarily to v.
  st = lbtype_check_modmaster(end_vob, lbtype, &blocked);
  if (st != 0) return st;
  // Blocked becomes an error status with no message printed here.
  return blocked != 0 ? TBS_ST_ERROR : 0;
}

}  // extern "C"
