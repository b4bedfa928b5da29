// The view update after an uncheckout or checkin: the entries the view server gives for the
// element's name.
#include "utl_pop_v.h"

#include <strings.h>

#include <cstring>


namespace {
namespace utl_pop_v {

// An extended entry: file number, cookie, flags word, a word, the object's oid, its kind, the
// element's oid, a word, the name's length (16 bits) and the name with its terminator.
constexpr size_t kFlagsAt = 8;
constexpr size_t kOidAt = 16;
constexpr size_t kNameLengthAt = 56;
constexpr size_t kHeader = 58;
constexpr uint32_t kFlagSelected = 0x1;
constexpr uint32_t kFlagLoaded = 0x200;

uint32_t get32(const char *p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

size_t get16(const char *p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace utl_pop_v
}  // namespace

namespace vob::viewutl {

tbs_status_t scan_name_entries(const char *buf, size_t used, const char *leaf, NameEntries *out) {
  *out = NameEntries{};
  const size_t leaf_len = std::strlen(leaf);
  for (size_t at = 0; at < used;) {
    const size_t left = used - at;
    if (left < utl_pop_v::kHeader) return TBS_ST_ERROR;
    const char *e = buf + at;
    const size_t n = utl_pop_v::get16(e + utl_pop_v::kNameLengthAt);
    const size_t size = (utl_pop_v::kHeader + n + 1 + 3) & ~size_t(3);
    if (size > left) return TBS_ST_ERROR;
    const char *name = e + utl_pop_v::kHeader;
    if (n == leaf_len && strncasecmp(name, leaf, n) == 0) {
      const uint32_t flags = utl_pop_v::get32(e + utl_pop_v::kFlagsAt);
      if ((flags & utl_pop_v::kFlagSelected) && !out->found) {
        out->found = true;
        std::memcpy(&out->oid, e + utl_pop_v::kOidAt, sizeof out->oid);
      }
      if (flags & utl_pop_v::kFlagLoaded) out->loaded = true;
    }
    at += size;
  }
  return 0;
}

}  // namespace vob::viewutl
