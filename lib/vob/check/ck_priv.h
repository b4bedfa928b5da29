// Private to lib/vob/check: the checker's facility, its internal-error helpers and the
// growable arrays its records are kept in.
#ifndef VOB_CHECK_CK_PRIV_H
#define VOB_CHECK_CK_PRIV_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ks/stg.h"
#include "map_priv.h"
#include "tbs/tbs_product.h"
#include "tbs/tbs_status.h"

namespace vob::ck {

inline constexpr const char kVobFacility[] = "vob";
inline constexpr const char kPoolFacility[] = "vob/ck_pool";
// Pathnames are handled in buffers of this size.
inline constexpr size_t kPnameSize = 1024;

// Indexes of the common status table of the shared basic types.
enum CommonIndex {
  kCommonBlank = 4,
  kCommonUnexpected = 35,
  kCommonNotImplemented = 37,
  kCommonInvalidArgs = 38,
  kCommonBufferTooSmall = 45,
};
// Index of "Can't perform operation "%s" while transaction in progress." in the general table.
inline constexpr int kVobTransInProgress = 16;

inline const imsg_msg_table_t *common_table() { return _tbs_cmsg_tbs_msg_table_adr(); }

// "Unexpected error." logged for `module` at `line`; TBS_ST_ERROR.
inline tbs_status_t unexpected(const char *module, int line) {
  tbs_log_int_error(kVobFacility, common_table(), kCommonUnexpected, module, line, nullptr);
  return TBS_ST_ERROR;
}
// "String buffer too small." logged for `module` at `line`; TBS_ST_ENAMETOOLONG.
inline tbs_status_t too_small(const char *module, int line) {
  tbs_log_int_error(kVobFacility, common_table(), kCommonBufferTooSmall, module, line, nullptr);
  return TBS_ST_ENAMETOOLONG;
}

// A growable array: capacity, element size and area ahead of the elements.  Appending at full
// capacity takes a block of max(2 x capacity, count + 1) from the same area and frees the old
// one only in the plain heap.
struct ArrayHead {
  size_t capacity;
  size_t elem_size;
  stg_area_t area;
  size_t pad;  // keeps the elements 16-byte aligned like any allocation
};

inline ArrayHead *array_head(void *base) {
  return reinterpret_cast<ArrayHead *>(static_cast<char *>(base) - sizeof(ArrayHead));
}

// A new array of `capacity` elements of `elem_size` bytes, or NULL when memory runs out.
inline void *array_create(stg_area_t area, size_t elem_size, size_t capacity) {
  auto *head = static_cast<ArrayHead *>(stg_alloc(area, sizeof(ArrayHead) + elem_size * capacity));
  if (head == nullptr) return nullptr;
  head->capacity = capacity;
  head->elem_size = elem_size;
  head->area = area;
  head->pad = 0;
  return head + 1;
}

// Appends *elem behind `count` elements; false when memory runs out (the array unchanged).
inline bool array_append(void **base, size_t count, const void *elem) {
  ArrayHead *head = array_head(*base);
  if (head->capacity <= count) {
    const size_t grown = count + 1 > 2 * head->capacity ? count + 1 : 2 * head->capacity;
    void *bigger = array_create(head->area, head->elem_size, grown);
    if (bigger == nullptr) return false;
    memcpy(bigger, *base, head->elem_size * count);
    if (head->area == STG_AREA_HEAP) stg_free(head);
    *base = bigger;
    head = array_head(bigger);
  }
  memcpy(static_cast<char *>(*base) + head->elem_size * count, elem, head->elem_size);
  return true;
}

// Frees the array's block when it came from the plain heap.
inline void array_free(void *base) {
  if (base == nullptr) return;
  ArrayHead *head = array_head(base);
  if (head->area == STG_AREA_HEAP) stg_free(head);
}

inline size_t array_capacity(void *base) { return array_head(base)->capacity; }

}  // namespace vob::ck

#endif
