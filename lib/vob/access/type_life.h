// Private to lib/vob: the steps the create and delete operations of every kind of type share
// (the kind operations build the rest of their frame around them).
#ifndef VOB_ACCESS_TYPE_LIFE_H
#define VOB_ACCESS_TYPE_LIFE_H

#include <functional>

#include "obj_logw_priv.h"
#include "tbs/tbs_fstat.h"
#include "vob/object/event.h"

namespace vob::type {

// The file status of a new type: owner and group only.  Fresh, the caller's own SID
// credentials ("Operation "credutl_get_sid_credentials" failed" and 1001 when they cannot be
// read); in replay, the entry's owner and group (`entry_fstat`) when the local replica
// preserves identities (mode 1; no local replica counts as 1) and both are set and not of
// the nobody kind, else the VOB owner's.
tbs_status_t creation_fstat(logw::Frame &f, const tbs_fstat_db_t *entry_fstat,
                            tbs_fstat_db_t *fstat);

// The end of a removal of all instances whose batches are done: in a replicated VOB with
// `log_whole`, one write transaction of its own appending the received entry (`replayed`, its
// sequence checked again) or the whole-removal entry that `fill` writes into a fresh payload.
tbs_status_t log_whole_removal(logw::Frame &f, bool log_whole, bool replayed,
                               const std::function<tbs_status_t(vob_oplog_data_t &)> &fill);

// The owner and group of a replayed creation in a legacy form, whose payload carries none:
// the nobody SIDs, or the event's user and group (each as far as it is known here) when both
// the local replica and the entry's replica preserve identities (mode 1).
tbs_status_t legacy_entry_owner(logw::Frame &f, tbs_fstat_db_t *fstat);

// The instances of a type being deleted.  With `remove_all` the frame's transaction is ended,
// `delete_one` removes each instance (each its own logged write), a write transaction starts
// anew and, in replay, the sequence rule is checked again; without it a replicated VOB
// refuses with `replicated_text` (error, 1001; replay always removes).  Any instance left
// refuses with `exist_text` (error with `name`, 1001).  The instances are read in batches of
// type_next_objs, unless the kind removes them all with its own `delete_all` (called with no
// transaction of the frame open); `exist` is the kind's own test for instances left
// (type_objs_exist when not given).
struct Instances {
  bool remove_all = false;
  const char *replicated_text = nullptr;  // printed as it is
  const char *exist_text = nullptr;       // one "%s": the type's name
  const char *name = "";
  std::function<tbs_status_t(tbs_dbid_t)> delete_one;
  std::function<tbs_status_t()> delete_all;
  std::function<tbs_status_t(int *)> exist;
};
tbs_status_t delete_instances(logw::Frame &f, tbs_dbid_t type, const Instances &how);

// The last step of a delete: the handle's name cache cleared, then the commit.
tbs_status_t finish_delete(logw::Frame &f);

// The caller's event record, or the current event when the caller gave none (fetched on the
// heap and released with the holder).
class EventOf {
 public:
  EventOf(vobh_t v, const vob_event_info_t *given) : v_(v), given_(given) {}
  EventOf(const EventOf &) = delete;
  EventOf &operator=(const EventOf &) = delete;
  ~EventOf() {
    if (fetched_) (void)event_info_free(v_, &own_);
  }
  tbs_status_t get(const vob_event_info_t **event) {
    if (given_ == nullptr && !fetched_) {
      if (tbs_status_t st = event_info_get_curr(v_, STG_AREA_HEAP, &own_); st != 0) return st;
      fetched_ = true;
    }
    *event = given_ != nullptr ? given_ : &own_;
    return 0;
  }

 private:
  vobh_t v_;
  const vob_event_info_t *given_;
  vob_event_info_t own_{};
  bool fetched_ = false;
};

}  // namespace vob::type

#endif
