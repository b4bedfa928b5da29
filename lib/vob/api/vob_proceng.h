// The steps of a write entry with a process-engine session, run inside the entry's frame: start
// the session, describe the operation, let the engine's guards and rules run before it, run it,
// tell the view and run the follow-ups, hand the engine what a creation made, end the session.
//
// Sessions are owned: every path that started one ends it, a fault unwinding through the steps
// included (the frame's abort and re-raise go on unchanged).  Every engine call accepts the null
// session that a VOB at feature level 7 or above, a replaying handle or the engine's own switch
// leaves, and then does nothing.
#ifndef QL_LIB_VOB_API_VOB_PROCENG_H
#define QL_LIB_VOB_API_VOB_PROCENG_H

#include <cstddef>
#include <utility>
#include <vector>

#include "tbs/tbs_status.h"
#include "tbs/vob_xdr_event.h"
#include "vob/activity/proceng.h"
#include "vob/session/map.h"
#include "vob/trigger/trig.h"
#include "vob_write.h"

namespace vob::api {

// Operation codes of the process definitions that the entries use.
enum EngineOp : vob_procdef_op_t {
  kEngCreate = 2,
  kEngRemove = 3,
  kEngModify = 4,
  kEngSetwork = 8,
  kEngSetpvar = 9,
  kEngTransition = 10,
  kEngJump = 11,
  kEngMove = 25,
  kEngUnsetwork = 26,
};

// Work variables the entries set, by their number in the engine's table.
enum EngineVar : int32_t {
  kVarNewType = 27,
  kVarNewParentAct = 46,
  kVarOldParentAct = 47,
  kVarNewParentActsel = 49,
  kVarOldParentActsel = 50,
};

// Item selector kinds.
enum EngineItem : int32_t {
  kItemType = 1,
  kItemProcessVar = 2,
  kItemProperty = 3,
  kItemCurrState = 4,
  kItemNewState = 5,
  kItemCurrSttype = 6,
  kItemNewSttype = 7,
};

class EngineSession {
 public:
  EngineSession() = default;
  EngineSession(const EngineSession &) = delete;
  EngineSession &operator=(const EngineSession &) = delete;
  EngineSession(EngineSession &&o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
  ~EngineSession() { end(); }

  proceng_sess_t **handle() { return &s_; }
  proceng_sess_t *get() const { return s_; }
  void end() {
    if (s_ != nullptr) (void)proceng_term_sess(&s_);
  }

 private:
  proceng_sess_t *s_ = nullptr;
};

// What a session is started with.
struct EngineStart {
  vob_procdef_op_t op;
  vob_mtype_t mtype;
  tbs_dbid_t obj;  // 0 for a creation
  const char *view_tag;
  vob_event_info_t *event;
};

// The description of an operation before the pre-operation step.  Each call is made only while
// every call before it succeeded; status() is the first failure.  The lookups that a description
// needs print the engine frame's messages naming the VOB when a name cannot be had.
class Describe {
 public:
  Describe(vobh_t vobh, proceng_sess_t *session) : vobh_(vobh), s_(session) {}

  tbs_status_t status() const { return st_; }
  proceng_sess_t *session() const { return s_; }
  vobh_t vobh() const { return vobh_; }

  Describe &type(vob_mtype_t mtype, tbs_dbid_t type);
  Describe &mod_act(tbs_dbid_t activity, uint32_t role);
  Describe &var(int32_t number, const char *text);
  Describe &item(int32_t kind, vob_mtype_t number, const char *text);
  // A property item by its word in the property vocabulary.
  Describe &property(const char *word);
  // A work variable holding an activity's name (256 bytes) or selector (1024 bytes).
  Describe &act_name_var(int32_t number, tbs_dbid_t activity);
  Describe &act_sel_var(int32_t number, tbs_dbid_t activity);
  // "new_type" = the name of an activity type (1024 bytes).
  Describe &actype_name_var(tbs_dbid_t actype);
  // The four state items of a state change: new state, its type, current state, its type.
  Describe &state_items(tbs_dbid_t activity, tbs_dbid_t new_state);
  // Any other step of a description: `f()` gives its status.
  template <class F>
  Describe &step(F &&f) {
    if (st_ == 0) st_ = std::forward<F>(f)();
    return *this;
  }

 private:
  bool state_name_items(tbs_dbid_t state, int32_t name_kind, int32_t type_kind);
  vobh_t vobh_;
  proceng_sess_t *s_;
  tbs_status_t st_ = 0;
};

// The name lookups whose failure the entries report: "Unable to get name of activity in VOB..."
// and its kin, with the VOB's printable name and the status text.
tbs_status_t engine_name_failed(vobh_t vobh, int msg, tbs_status_t st);
// Indexes of those messages in the general table.
inline constexpr int kMsgNoStateName = 52, kMsgNoCurrState = 53, kMsgNoStateType = 55,
                     kMsgNoSttypeName = 56, kMsgNoPostopVar = 58, kMsgNoActypeName = 62,
                     kMsgNoActName = 64;

// After a successful operation: the warning when a created object cannot be registered (the
// entry still succeeds), else the post-operation hook.
void engine_after(proceng_sess_t *session, vob_mtype_t created_mtype, const tbs_dbid_t *created);

// Steps 2 to 6 of the single-object form.  `describe(Describe &)` describes the operation,
// `op()` runs the family's checks and the internal operation, `after()` invalidates and runs the
// follow-ups (its status is not used).  `created` (null unless the entry creates an object) is
// the operation's new dbid, given to the engine with the session's meta-type.
template <class Desc, class Op, class After>
tbs_status_t engine_steps(vobh_t vobh, const EngineStart &start, Desc &&describe, Op &&op,
                          After &&after, const tbs_dbid_t *created = nullptr) {
  EngineSession session;
  tbs_status_t st = proceng_init_sess(vobh, start.op, start.mtype, start.obj, start.view_tag,
                                      start.event, session.handle());
  if (st != 0) return st;
  Describe d(vobh, session.get());
  std::forward<Desc>(describe)(d);
  if ((st = d.status()) != 0) return st;
  if ((st = proceng_preop(session.get())) != 0) return st;
  if ((st = std::forward<Op>(op)(session.get())) != 0) return st;
  std::forward<After>(after)();
  engine_after(session.get(), start.mtype, created);
  return 0;
}

// No description, no follow-up.
inline void describe_nothing(Describe &) {}
inline void after_nothing() {}

// When a write that also fires triggers builds its trigger session: a creation or a deletion
// right after the engine's pre-operation step, a redefinition right before it.  Either way the
// engine's step runs before any pre-operation trigger fires.
enum class TrigBuildAt { kAfterPreop, kBeforePreop };

// The form with a trigger session: the engine's session started and described, the trigger
// session built (`build(trig_session_t **)`) where `at` says, the pre-operation triggers fired,
// `op()`, `inval()` (its status not used), the post-operation triggers with `post()`'s object,
// then the engine's registration of a created object or its post-operation hook.  Both
// sessions are ended on every path, each when it was made, neither waiting for the other.
template <class Desc, class Build, class Op, class Inval, class Post>
tbs_status_t engine_trig_steps(vobh_t vobh, const EngineStart &start, Desc &&describe,
                               TrigBuildAt at, Build &&build, Op &&op, Inval &&inval,
                               Post &&post, const tbs_dbid_t *created = nullptr) {
  EngineSession session;
  TrigSession trig;
  tbs_status_t st = proceng_init_sess(vobh, start.op, start.mtype, start.obj, start.view_tag,
                                      start.event, session.handle());
  if (st != 0) return st;
  Describe d(vobh, session.get());
  std::forward<Desc>(describe)(d);
  if ((st = d.status()) != 0) return st;
  if (at == TrigBuildAt::kBeforePreop && (st = build(trig.handle())) != 0) return st;
  if ((st = proceng_preop(session.get())) != 0) return st;
  if (at == TrigBuildAt::kAfterPreop && (st = build(trig.handle())) != 0) return st;
  if (trig.get() != nullptr && (st = trig_fire_pre_triggers(vobh, trig.handle())) != 0)
    return st;
  if ((st = std::forward<Op>(op)()) != 0) return st;
  std::forward<Inval>(inval)();
  if (trig.get() != nullptr)
    (void)trig_fire_post_triggers(vobh, trig.handle(), std::forward<Post>(post)());
  engine_after(session.get(), start.mtype, created);
  return 0;
}

// The work-assignment form over `count` activities of one VOB: one session each, started and
// pre-stepped in list order; `op()` once (with no activity it still runs); the post-operation
// hook for every session after success; every slot ended on every path.  Slots that cannot be
// had print "Unable to allocate storage.\n" and change nothing (1062).
template <class Op>
tbs_status_t engine_work_steps(vobh_t vobh, vob_procdef_op_t op_code, int32_t count,
                               const tbs_dbid_t *activities, const char *view_tag,
                               vob_event_info_t *event, Op &&op);
tbs_status_t engine_no_slots();
bool engine_make_slots(std::vector<EngineSession> &slots, size_t count);

template <class Op>
tbs_status_t engine_work_steps(vobh_t vobh, vob_procdef_op_t op_code, int32_t count,
                               const tbs_dbid_t *activities, const char *view_tag,
                               vob_event_info_t *event, Op &&op) {
  std::vector<EngineSession> slots;
  const size_t n = count > 0 ? size_t(count) : 0;
  if (!engine_make_slots(slots, n)) return engine_no_slots();
  tbs_status_t st = 0;
  constexpr vob_mtype_t kActivity = 28;
  for (size_t i = 0; i < n; ++i) {
    if ((st = proceng_init_sess(vobh, op_code, kActivity, activities[i], view_tag, event,
                                slots[i].handle())) != 0)
      return st;
    if ((st = proceng_preop(slots[i].get())) != 0) return st;
  }
  if ((st = std::forward<Op>(op)()) != 0) return st;
  for (auto &s : slots) (void)proceng_postop(s.get());
  return 0;
}

}  // namespace vob::api

#endif
