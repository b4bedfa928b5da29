// Private to objbase: the event record of a write, for the type writes of every folder.
#ifndef VOB_OBJECT_EVENT_ARG_H
#define VOB_OBJECT_EVENT_ARG_H

#include "ks/stg.h"
#include "vob/object/event.h"

namespace vob {

// The event record of a write: the caller's, or the current event when the caller gives none
// (the object records need one), released with the scope.
class EventArg {
 public:
  explicit EventArg(vobh_t v) : v_(v) {}
  EventArg(const EventArg &) = delete;
  EventArg &operator=(const EventArg &) = delete;
  ~EventArg() {
    if (fetched_) (void)event_info_free(v_, &own_);
  }
  tbs_status_t resolve(const vob_event_info_t **event) {
    if (*event != nullptr) return 0;
    if (!fetched_) {
      if (tbs_status_t st = event_info_get_curr(v_, STG_AREA_HEAP, &own_); st != 0) return st;
      fetched_ = true;
    }
    *event = &own_;
    return 0;
  }

 private:
  vobh_t v_;
  vob_event_info_t own_{};
  bool fetched_ = false;
};

}  // namespace vob

#endif
