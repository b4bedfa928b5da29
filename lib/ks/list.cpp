// Singly linked lists of values.  Every change of the links runs inside the fault manager's
// inhibit bracket, so a deferred interrupt is delivered only once the links are consistent.
#include "ks/list.h"

#include <cstring>

#include "ks/pfm.h"
#include "msg_table.h"

namespace {

// clang-format off
#define LIST_MSGS(X) \
  X(kMsgNullStorage, 2, "Storage allocation returned null pointer, file %s, line %d.\n") \
  X(kMsgAttrTooLong, 3, "Attempt to store %d attribute bytes in list providing %d bytes.\n") \
  X(kMsgNoStorage, 4, "Unable to allocate storage\n")
// clang-format on

constexpr const char kListSubsystem[] = "ks/list";
KS_MSG_TABLE(kListTable, LIST_MSGS, "ks_lib", kListSubsystem, 7);
// These names are indexes into the table, not catalogue numbers: kMsgNullStorage is 0, while its
// id is 2.
enum { LIST_MSGS(KS_MSG_NAME) };

// Out of memory ends the process: callers of these operations never see a NULL.
[[noreturn]] void no_storage(int line) {
  imsg_print_shared(IMSG_KIND_ERROR, kListSubsystem, &kListTable, kMsgNoStorage);
  pfm_panic(__FILE__, line);
}

// `line` is the caller's __LINE__, so the panic points at the list operation that ran out of
// storage and not at this helper.
void *take(stg_area_t area, size_t n, int line) {
  void *p = stg_alloc(area, n);
  if (p == nullptr) no_storage(line);
  return p;
}

// The attribute bytes lie directly behind the element in the same allocation, which new_elem makes
// attr_size bytes longer for them.
inline unsigned char *attrs_of(list_elem_t *e) { return reinterpret_cast<unsigned char *>(e + 1); }

// The element is complete but not yet linked, so allocation, and a panic over it, happens outside
// the inhibit bracket. The attribute bytes are not set here.
list_elem_t *new_elem(list_hdr_t *list, void *value, int line) {
  auto e = static_cast<list_elem_t *>(take(list->area, sizeof(list_elem_t) + list->attr_size, line));
  e->next = nullptr;
  e->value = value;
  return e;
}

// Expects e->next to be null already, because e becomes the end at which every walk stops.
void link_last(list_hdr_t *list, list_elem_t *e) {
  pfm_inhibit();
  if (list->last != nullptr) {
    list->last->next = e;
  } else {
    list->first = e;
  }
  list->last = e;
  pfm_enable();
}

}  // namespace

const imsg_msg_table_t *_list_ks_msg_table_adr(void) { return &kListTable; }

list_hdr_t *list_create(stg_area_t area, size_t attr_size) {
  auto list = static_cast<list_hdr_t *>(take(area, sizeof(list_hdr_t), __LINE__));
  list->first = nullptr;
  list->last = nullptr;
  list->area = area;
  list->attr_size = attr_size;
  return list;
}

list_elem_t *list_append(list_hdr_t *list, void *value) {
  list_elem_t *e = new_elem(list, value, __LINE__);
  link_last(list, e);
  return e;
}

// A null `after` puts the element at the front; otherwise `after` must belong to this list.
list_elem_t *list_insert(list_hdr_t *list, list_elem_t *after, void *value) {
  list_elem_t *e = new_elem(list, value, __LINE__);
  pfm_inhibit();
  if (after == nullptr) {
    e->next = list->first;
    list->first = e;
  } else {
    e->next = after->next;
    after->next = e;
  }
  // A null next means the element is now the tail: the list was empty, or `after` was its last
  // element.
  if (e->next == nullptr) list->last = e;
  pfm_enable();
  return e;
}

// Links run forward only, so the predecessor is found by walking from the front. The element must
// be in this list.
void list_remove(list_hdr_t *list, list_elem_t *element) {
  pfm_inhibit();
  list_elem_t *prev = nullptr;
  for (list_elem_t *e = list->first; e != nullptr && e != element; e = e->next) prev = e;
  if (prev != nullptr) {
    prev->next = element->next;
  } else {
    list->first = element->next;
  }
  // When the only element goes, prev is null, so first and last become null together, as link_last
  // expects of an empty list.
  if (list->last == element) list->last = prev;
  pfm_enable();
  // Elements of other areas are only unlinked. A heap element is gone after this, so a caller
  // walking the list must fetch its successor first.
  if (list->area == STG_AREA_HEAP) stg_free(element);
}

// Appends copies and leaves the source elements alone; the values are copied as pointers, so both
// lists share what they point to. With 8 attribute bytes in dst and 12 in src, the first 8 are
// copied.
void list_concat(list_hdr_t *dst, list_hdr_t *src) {
  const size_t n = dst->attr_size < src->attr_size ? dst->attr_size : src->attr_size;
  // The copies stop at the element that was last when the call began, so that a list
  // concatenated with itself is doubled instead of growing without end.
  list_elem_t *const last = src->last;
  for (list_elem_t *s = src->first; s != nullptr; s = s == last ? nullptr : s->next) {
    // In a list A, B joined to itself, B's next is already the copy of A when B has been copied,
    // hence the stop test on s itself.
    list_elem_t *e = new_elem(dst, s->value, __LINE__);
    if (n > 0) std::memcpy(attrs_of(e), attrs_of(s), n);
    link_last(dst, e);
  }
}

// Start with a null element and pass each result back in. The end is told by the null return, not
// by *value, since a stored value may be null too.
list_elem_t *list_next(list_hdr_t *list, list_elem_t *element, void **value) {
  list_elem_t *e = element == nullptr ? (list != nullptr ? list->first : nullptr) : element->next;
  *value = e != nullptr ? e->value : nullptr;
  return e;
}

void list_final(list_hdr_t *list, void **value) {
  *value = list->last != nullptr ? list->last->value : nullptr;
}

int list_is_empty(list_hdr_t *list) { return list == nullptr || list->first == nullptr ? 1 : 0; }

size_t list_length(list_hdr_t *list) {
  size_t n = 0;
  if (list != nullptr) {
    for (list_elem_t *e = list->first; e != nullptr; e = e->next) ++n;
  }
  return n;
}

void *list_get_data(list_hdr_t *, list_elem_t *element) { return element->value; }

void list_set_data(list_hdr_t *, list_elem_t *element, void *value) { element->value = value; }

// The pointer leads into the element itself: writes through it change the attributes, and it is
// valid no longer than the element.
void *list_get_attrs(list_hdr_t *list, list_elem_t *element, size_t *size) {
  *size = list->attr_size;
  return attrs_of(element);
}

// A shorter len replaces only the leading bytes; the rest keep their content.
void list_set_attrs(list_hdr_t *list, list_elem_t *element, size_t len, const void *bytes) {
  if (len > list->attr_size) {
    imsg_print(IMSG_KIND_ERROR, &kListTable, kMsgAttrTooLong, static_cast<int>(len),
               static_cast<int>(list->attr_size));
    pfm_panic(__FILE__, __LINE__);
  }
  if (len > 0) std::memcpy(attrs_of(element), bytes, len);
}

// Frees the elements and the header, but not what the values point to. Lists of other areas are
// left untouched.
void list_destroy(list_hdr_t *list) {
  if (list == nullptr || list->area != STG_AREA_HEAP) return;
  for (list_elem_t *e = list->first, *next; e != nullptr; e = next) {
    next = e->next;
    stg_free(e);
  }
  stg_free(list);
}
