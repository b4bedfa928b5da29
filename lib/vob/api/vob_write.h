// The steps of a write entry with a trigger session, run inside the entry's frame: build the
// session, fire before, run the operation, tell the view, fire after, end the session.
//
// The session is held by an owner that ends it on every path that built one, a fault unwinding
// through the steps included: its area is freed and a chain's saved variables cleared, while the
// frame's abort and re-raise go on unchanged.
#ifndef QL_LIB_VOB_API_VOB_WRITE_H
#define QL_LIB_VOB_API_VOB_WRITE_H

#include <utility>

#include "tbs/tbs_status.h"
#include "vob/session/map.h"
#include "vob/trigger/trig.h"

namespace vob::api {

class TrigSession {
 public:
  TrigSession() = default;
  TrigSession(const TrigSession &) = delete;
  TrigSession &operator=(const TrigSession &) = delete;
  ~TrigSession() { end(); }

  trig_session_t **handle() { return &session_; }
  trig_session_t *get() const { return session_; }
  void end() {
    if (session_ != nullptr) (void)trig_end_session(&session_);
  }

 private:
  trig_session_t *session_ = nullptr;
};

// The guard check of the entries that change elements or branches: 0 lets the operation go on.
tbs_status_t guard_check(vobh_t vobh, tbs_dbid_t brtype, tbs_dbid_t activity, vob_op_t op);

// `build(trig_session_t **)` makes the session (or leaves it null), `op()` is the internal
// write, `inval()` tells the view (its result is not the entry's), and `post()` gives the object
// the post-operation triggers see (0: it is gone).  The result is 0, or the first failing
// step's status.
template <class Build, class Op, class Inval, class Post>
tbs_status_t write_steps(vobh_t vobh, Build &&build, Op &&op, Inval &&inval, Post &&post) {
  TrigSession session;
  tbs_status_t st = std::forward<Build>(build)(session.handle());
  if (st != 0) return st;
  if (session.get() != nullptr && (st = trig_fire_pre_triggers(vobh, session.handle())) != 0)
    return st;
  if ((st = std::forward<Op>(op)()) != 0) return st;
  std::forward<Inval>(inval)();
  if (session.get() != nullptr)
    (void)trig_fire_post_triggers(vobh, session.handle(), std::forward<Post>(post)());
  return 0;
}

// No object after the operation.
inline tbs_dbid_t no_object() { return 0; }

}  // namespace vob::api

#endif
