// Private to lib/vob/object: the parser of hyperlink id strings, apart from the rest of the
// module so that its fuzz target and benchmark take it alone.
#ifndef VOB_OBJECT_HLINK_IDSTR_H
#define VOB_OBJECT_HLINK_IDSTR_H

#include <cstddef>
#include <cstdint>

namespace vob::hlinkr {

// The parts of an id string: "type@number@vob" (full) or "type@number".  The type is 1 to
// kTypeMax bytes up to the first "@"; the number follows %d's rules (leading blanks, a sign,
// digits) within 32 bits; the VOB part is the whole rest after the second "@", leading blanks
// skipped, so that a pathname with a blank stays whole.  Where the full form does not hold
// and the short one does, `vob` is NULL.
struct IdParts {
  static constexpr size_t kTypeMax = 255;
  static constexpr size_t kVobMax = 1024;
  char type[kTypeMax + 1];
  int32_t number;
  const char *vob;  // into the parsed text
};
// false for a text that gives neither form (or a part over its bound).
bool parse_idstr(const char *text, IdParts *parts);

}  // namespace vob::hlinkr

#endif
