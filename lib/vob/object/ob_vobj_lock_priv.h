// The lock on the VOB object that the whole-VOB steps (the reformat's dump and load, the
// replica dump) set or take away around their work: each under the caller's current event
// record with a comment of the VOB module's table, and only when the VOB object is not in that
// state already, so that a lock somebody else set is left to them.
#ifndef VOB_OBJECT_OB_VOBJ_LOCK_PRIV_H
#define VOB_OBJECT_OB_VOBJ_LOCK_PRIV_H

#include "ks/imsg.h"
#include "ks/stg.h"
#include "tbs/tbs_status.h"
#include "vob/object/event.h"
#include "vob/object/ob_msgs.h"
#include "vob/object/obj.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_modes.h"

namespace vob::vobj {

// The VOB object's well-known number.
inline constexpr vob_wkobj_t kWkVob = 1;

class VobObjectLock {
 public:
  VobObjectLock(vobh_t v, int comment_index) : v_(v), comment_index_(comment_index) {}
  VobObjectLock(const VobObjectLock &) = delete;
  VobObjectLock &operator=(const VobObjectLock &) = delete;
  ~VobObjectLock() { release(); }

  // Locks the VOB object unless it is locked already; locked_here() tells which it was.
  tbs_status_t lock() {
    bool locked = false;
    tbs_status_t st = find(&locked);
    if (st != 0 || locked) return st;
    if ((st = make_event()) != 0) return st;
    if ((st = obj_lock(v_, vob_object_, 0, 0, nullptr, 0, &event_, 1, nullptr)) != 0) return st;
    locked_here_ = true;
    return 0;
  }

  // Takes the VOB object's lock away when it has one; with `acls_off` past the VOB's ACLs, for
  // a caller whose right comes from owning the VOB rather than from the object's ACL; with
  // `log` 0 no operation-log entry is written for it.
  tbs_status_t unlock(bool acls_off, int log = 1) {
    bool locked = false;
    tbs_status_t st = find(&locked);
    if (st != 0 || !locked) return st;
    if ((st = make_event()) != 0) return st;
    if (acls_off) (void)map_acls_off(v_);
    st = obj_unlock(v_, vob_object_, &event_, log, nullptr);
    if (acls_off) (void)map_acls_on(v_);
    return st;
  }

  // Takes back the lock that lock() set, and only that one.
  void undo() {
    if (!locked_here_) return;
    locked_here_ = false;
    (void)obj_unlock(v_, vob_object_, &event_, 1, nullptr);
  }

  // Lets go of the event record; a lock set stays.
  void release() {
    if (!have_event_) return;
    have_event_ = false;
    event_.comment = own_comment_;
    (void)event_info_free(v_, &event_);
  }

  bool locked_here() const { return locked_here_; }

 private:
  static constexpr size_t kArea = 512;
  static constexpr size_t kComment = 256;

  // The VOB object and whether it is locked now.
  tbs_status_t find(bool *locked) {
    tbs_status_t st = map_get_wk_obj(v_, kWkVob, &vob_object_);
    if (st != 0) return st;
    ks::AreaGuard area(stg_create_area(kArea));
    if (area.get() == STG_AREA_NULL) return TBS_ST_ENOMEM;
    vob_lock_info_t info{};
    st = obj_get_lock(v_, vob_object_, area.get(), &info);
    *locked = st == 0;
    return st == TBS_ST_NOT_FOUND ? 0 : st;
  }

  tbs_status_t make_event() {
    if (have_event_) return 0;
    const tbs_status_t st = event_info_get_curr(v_, STG_AREA_HEAP, &event_);
    if (st != 0) return st;
    have_event_ = true;
    imsg_sprintf(comment_, _ob_vob_msg_table_adr(), comment_index_);
    own_comment_ = event_.comment;
    event_.comment = comment_;
    return 0;
  }

  vobh_t v_;
  int comment_index_;
  tbs_dbid_t vob_object_ = 0;
  bool locked_here_ = false;
  vob_event_info_t event_{};
  bool have_event_ = false;
  char comment_[kComment] = "";
  char *own_comment_ = nullptr;
};

}  // namespace vob::vobj

#endif
