// Private to lib/vob/object: what the hyperlink reads share between their files: the
// facility and the crossing to another VOB.
#ifndef VOB_OBJECT_HLINK_PRIV_H
#define VOB_OBJECT_HLINK_PRIV_H

#include <cstddef>
#include <cstdint>

#include "hlink_idstr.h"
#include "obj_priv.h"
#include "vob/object/hlink.h"

namespace vob::hlinkr {

inline constexpr const char kHlinkSubsystem[] = "vob/hlink";
inline constexpr objr::Facility kHlink{kHlinkSubsystem, "hlink"};
inline constexpr objr::Facility kHlinkV{kHlinkSubsystem, "hlink_v"};

// The transaction open on `v` set aside, at every level, while another VOB is read, and
// restarted at the same level, area and intent by back() or at the end of the scope.
class Away {
 public:
  explicit Away(vobinfo_t *v) : v_(v) {}
  Away(const Away &) = delete;
  Away &operator=(const Away &) = delete;
  ~Away() { (void)back(); }
  tbs_status_t leave();
  tbs_status_t back();

 private:
  vobinfo_t *v_;
  bool left_ = false;
  int32_t area_ = 0, intent_ = 0, count_ = 0;
};

}  // namespace vob::hlinkr

#endif
