// Private to lib/ks: the growable array of the kernel services, whose header sits directly in
// front of its elements (capacity in elements, element size, owning area, one reserved word)
// and whose block holds two spare words behind the elements.  The string utilities hand out
// arrays of this form and the formatter and environment blocks take them.
#ifndef KS_GROW_ARRAY_H
#define KS_GROW_ARRAY_H

#include <stdint.h>
#include <string.h>

#include "ks/stg.h"

namespace ks {

struct GrowArrayHeader {
  size_t capacity;   // in elements
  size_t elem_size;
  stg_area_t area;   // STG_AREA_HEAP for the plain heap
  uintptr_t reserved;
};

inline GrowArrayHeader *grow_array_header(void *elems) {
  return static_cast<GrowArrayHeader *>(elems) - 1;
}

// A new array of `capacity` elements in `area`; nullptr when no memory is left, or when the
// block's size would not fit a size_t (a wrapped size would give a block smaller than asked).
inline void *grow_array_new(size_t capacity, size_t elem_size, stg_area_t area) {
  constexpr size_t kOverhead = sizeof(GrowArrayHeader) + 2 * sizeof(uintptr_t);
  if (elem_size != 0 && capacity > (SIZE_MAX - kOverhead) / elem_size) return nullptr;
  const size_t bytes = kOverhead + capacity * elem_size;
  auto h = static_cast<GrowArrayHeader *>(stg_alloc(area, bytes));
  if (h == nullptr) return nullptr;
  h->capacity = capacity;
  h->elem_size = elem_size;
  h->area = area;
  h->reserved = 0;
  return h + 1;
}

// Makes room for `needed` elements: the new capacity is the larger of `needed` and twice the
// old one, the elements are copied, and an old block in the heap is freed (one in another area
// stays until the area is emptied).  Returns the (possibly moved) elements, or nullptr with the
// old array untouched when no memory is left.
inline void *grow_array_reserve(void *elems, size_t needed) {
  GrowArrayHeader *old = grow_array_header(elems);
  if (needed <= old->capacity) return elems;
  size_t cap = old->capacity > SIZE_MAX / 2 ? SIZE_MAX : old->capacity * 2;
  if (cap < needed) cap = needed;
  void *fresh = grow_array_new(cap, old->elem_size, old->area);
  if (fresh == nullptr) return nullptr;
  memcpy(fresh, elems, old->capacity * old->elem_size);
  if (old->area == STG_AREA_HEAP) stg_free(old);
  return fresh;
}

// Frees an array of the plain heap; one in another area is left to the area.
inline void grow_array_free(void *elems) {
  if (elems != nullptr && grow_array_header(elems)->area == STG_AREA_HEAP) {
    stg_free(grow_array_header(elems));
  }
}

}  // namespace ks

#endif
