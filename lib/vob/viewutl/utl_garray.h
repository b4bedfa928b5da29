// Private to lib/vob/viewutl: the growable array in which the view-aware utilities return their
// lists (VOB handles, dbids, pathnames).  The caller sees a pointer to the first element; a
// hidden header in front of it holds the capacity, the element size and the area that owns the
// block.  A block is the header, the elements and 8 spare bytes.
//
// Appending at full capacity takes a new block of max(2 x capacity, count + 1) elements from
// the same area and copies the elements over; the old block is freed only when the area is the
// plain heap (STG_AREA_HEAP), since an area's memory goes when the area is deleted.  The count
// is the caller's: the array itself does not know how many elements are in use.
#ifndef QL_LIB_VOB_VIEWUTL_UTL_GARRAY_H
#define QL_LIB_VOB_VIEWUTL_UTL_GARRAY_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ks/stg.h"

namespace vob::viewutl {

struct GarrayHeader {
  size_t capacity;
  size_t elem_size;
  stg_area_t area;
};

inline constexpr size_t kGarraySpare = 8;

inline GarrayHeader *garray_header(void *elems) {
  return reinterpret_cast<GarrayHeader *>(static_cast<char *>(elems) - sizeof(GarrayHeader));
}

// A new empty array of `capacity` elements of `elem_size` bytes in `area`; null when the area
// has no room (or the size does not fit).
inline void *garray_create(stg_area_t area, size_t elem_size, size_t capacity) {
  if (elem_size == 0 || capacity > (SIZE_MAX - sizeof(GarrayHeader) - kGarraySpare) / elem_size)
    return nullptr;
  void *block = stg_alloc(area, sizeof(GarrayHeader) + capacity * elem_size + kGarraySpare);
  if (block == nullptr) return nullptr;
  auto *h = static_cast<GarrayHeader *>(block);
  h->capacity = capacity;
  h->elem_size = elem_size;
  h->area = area;
  return h + 1;
}

inline size_t garray_capacity(void *elems) { return garray_header(elems)->capacity; }

// Appends the element at `elem` to the array *elems that holds `count` elements; the array may
// move (*elems then names the new block).  False when the area has no room for a bigger block:
// the array is then unchanged.
inline bool garray_append(void **elems, size_t count, const void *elem) {
  GarrayHeader *h = garray_header(*elems);
  if (count >= h->capacity) {
    const size_t grown = 2 * h->capacity > count + 1 ? 2 * h->capacity : count + 1;
    void *next = garray_create(h->area, h->elem_size, grown);
    if (next == nullptr) return false;
    std::memcpy(next, *elems, count * h->elem_size);
    if (h->area == STG_AREA_HEAP) stg_free(h);
    *elems = next;
    h = garray_header(next);
  }
  std::memcpy(static_cast<char *>(*elems) + count * h->elem_size, elem, h->elem_size);
  return true;
}

// Releases the array when its area is the plain heap; null is ignored.
inline void garray_free(void *elems) {
  if (elems == nullptr) return;
  GarrayHeader *h = garray_header(elems);
  if (h->area == STG_AREA_HEAP) stg_free(h);
}

// Typed forms: the element size is that of T (8 for a VOB handle, 4 for a dbid).
template <class T>
T *garray_create(stg_area_t area, size_t capacity) {
  return static_cast<T *>(garray_create(area, sizeof(T), capacity));
}

template <class T>
bool garray_append(T **elems, size_t count, const T &value) {
  void *p = *elems;
  const bool ok = garray_append(&p, count, &value);
  *elems = static_cast<T *>(p);
  return ok;
}

// Appends to an array that may not exist yet (*elems null: it is made with `capacity`).
template <class T>
bool garray_push(T **elems, size_t count, const T &value, stg_area_t area, size_t capacity) {
  if (*elems == nullptr) {
    *elems = garray_create<T>(area, capacity);
    if (*elems == nullptr) return false;
  }
  return garray_append(elems, count, value);
}

}  // namespace vob::viewutl

#endif
