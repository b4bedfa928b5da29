// The event write entry with logic of its own: an event's comment changed in the trigger
// session of the object it belongs to, the session seeing the new comment.
#include "vob/object/event.h"
#include "vob_event_hidden.h"
#include "vob_write.h"

namespace {

namespace vob_event_w {

// The event's record read into the heap, its own comment put back before it is freed.
class Record {
 public:
  explicit Record(vobh_t vobh) : vobh_(vobh) {}
  Record(const Record &) = delete;
  Record &operator=(const Record &) = delete;
  ~Record() {
    if (!read_) return;
    info_.comment = own_comment_;
    (void)event_info_free(vobh_, &info_);
  }
  tbs_status_t read(tbs_dbid_t event) {
    const tbs_status_t st = event_get_info(vobh_, event, STG_AREA_HEAP, &info_);
    if (st == 0) {
      read_ = true;
      own_comment_ = info_.comment;
    }
    return st;
  }
  vob_event_info_t *with_comment(const char *comment) {
    info_.comment = const_cast<char *>(comment);
    return &info_;
  }

 private:
  vobh_t vobh_;
  vob_event_info_t info_{};
  char *own_comment_ = nullptr;
  bool read_ = false;
};

}  // namespace vob_event_w

}  // namespace

extern "C" {

tbs_status_t vob_event_change_comment(vob_ob_vobh_t vobh, tbs_dbid_t event, const char *comment,
                                      const char *view_tag, int mode) {
  using namespace vob_event_w;
  return vob::api::framed(vob::api::sites::vob_event_change_comment, vobh,
                          [&]() -> tbs_status_t {
    Record record(vobh);
    tbs_status_t st = record.read(event);
    if (st != 0) return st;
    // The session's actions see the comment the event is given, not the one it had.
    vob_event_info_t *info = record.with_comment(comment);
    tbs_dbid_t obj = 0, elem = 0;
    if ((st = event_get_obj(vobh, event, &obj, &elem)) != 0) return st;
    return vob::api::write_steps(
        vobh, [&](trig_session_t **s) { return trig_chevent(vobh, obj, view_tag, info, s); },
        [&] { return event_change_comment(vobh, event, comment, mode, nullptr); }, [] {},
        vob::api::no_object);
  });
}

}  // extern "C"
