// Private to lib/vob/object: what the hyperlink reads share between their files: the
// facility, the crossing to another VOB, and the id-string parser.
#ifndef VOB_OBJECT_HLINK_PRIV_H
#define VOB_OBJECT_HLINK_PRIV_H

#include <cstddef>
#include <cstdint>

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

// The parts of an id string: "type@number@vob" (full) or "type@number".  The type is 1 to
// kTypeMax bytes up to the first "@"; the number follows %d's rules (leading blanks, a sign,
// digits) within 32 bits; the VOB part is the whole rest after the second "@", leading blanks
// skipped.  Where the full form does not hold and the short one does, `vob` is NULL.
struct IdParts {
  static constexpr size_t kTypeMax = 255;
  static constexpr size_t kVobMax = 1024;
  char type[kTypeMax + 1];
  int32_t number;
  const char *vob;  // into the parsed text
};
// false for a text that gives neither form.
bool parse_idstr(const char *text, IdParts *parts);

}  // namespace vob::hlinkr

#endif
