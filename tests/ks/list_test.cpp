// Tests of the singly linked lists.
#include "ks/list.h"

#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "host_fixture.h"
#include "ks/stg.h"

namespace {

class ListTest : public qltest::HostTest {};

// Collects the list's values from front to back. A null element starts the walk, and each step
// stores the element's value in v. When the walk ends, v must be null again, also for an empty
// list.
std::vector<intptr_t> values(list_hdr_t *list) {
  std::vector<intptr_t> out;
  void *v = nullptr;
  for (list_elem_t *e = list_next(list, nullptr, &v); e != nullptr; e = list_next(list, e, &v)) {
    out.push_back(reinterpret_cast<intptr_t>(v));
  }
  EXPECT_EQ(v, nullptr);
  return out;
}

// The lists keep the pointer itself and do not follow it, so small integers can stand in for data.
void *val(intptr_t v) { return reinterpret_cast<void *>(v); }

TEST_F(ListTest, InsertAndRemoveKeepFirstAndLast) {
  // The heap form frees what it removes; ASan checks that nothing leaks or is freed twice.
  list_hdr_t *list = list_create(STG_AREA_HEAP, 0);
  EXPECT_EQ(list_is_empty(list), 1);
  // Inserting after a null element puts the new one at the front. The list grows as 1, then 1 3,
  // then 1 2 3, then 0 1 2 3.
  list_elem_t *only = list_insert(list, nullptr, val(1));
  EXPECT_EQ(list->first, only);
  EXPECT_EQ(list->last, only);
  list_elem_t *tail = list_insert(list, only, val(3));  // after the last: the new last
  EXPECT_EQ(list->last, tail);
  list_insert(list, only, val(2));
  list_insert(list, nullptr, val(0));
  EXPECT_EQ(values(list), (std::vector<intptr_t>{0, 1, 2, 3}));
  EXPECT_EQ(list_length(list), 4u);

  list_remove(list, tail);  // the last of several: its predecessor becomes last
  EXPECT_EQ(list_get_data(list, list->last), val(2));
  void *last = nullptr;
  list_final(list, &last);
  EXPECT_EQ(last, val(2));
  list_remove(list, list->first);
  list_remove(list, list->first);
  list_remove(list, list->first);  // the only one: the list is empty
  EXPECT_EQ(list->first, nullptr);
  EXPECT_EQ(list->last, nullptr);
  EXPECT_EQ(list_is_empty(list), 1);
  // On an empty list the output is set to null, so the value 2 stored by the earlier call does not
  // remain.
  list_final(list, &last);
  EXPECT_EQ(last, nullptr);
  list_destroy(list);
}

TEST_F(ListTest, NullListsAreEmpty) {
  EXPECT_EQ(list_is_empty(nullptr), 1);
  EXPECT_EQ(list_length(nullptr), 0u);
}

TEST_F(ListTest, ConcatCopiesValuesAndTheCommonAttributeBytes) {
  stg_area_t area = stg_create_area(1024);
  list_hdr_t *src = list_create(area, 8);
  list_hdr_t *dst = list_create(area, 4);
  list_append(dst, val(10));
  for (intptr_t v : {20, 30}) {
    list_elem_t *e = list_append(src, val(v));
    // The last byte differs between the elements, but it lies beyond the four bytes that the
    // target list has room for.
    const char attrs[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', static_cast<char>(v)};
    list_set_attrs(src, e, 8, attrs);
  }
  // The target gets elements of its own and the source stays whole. With 8 attribute bytes in the
  // source and 4 in the target, the smaller number is copied.
  list_concat(dst, src);
  EXPECT_EQ(values(dst), (std::vector<intptr_t>{10, 20, 30}));
  EXPECT_EQ(values(src), (std::vector<intptr_t>{20, 30}));
  size_t size = 0;
  const char *attrs = static_cast<const char *>(list_get_attrs(dst, dst->last, &size));
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(memcmp(attrs, "abcd", 4), 0);
  list_set_data(dst, dst->first, val(11));
  EXPECT_EQ(list_get_data(dst, dst->first), val(11));
  list_destroy(dst);  // a list in an area is left to the area
  stg_delete_area(&area);
}

TEST_F(ListTest, ConcatWithItselfDoublesTheList) {
  list_hdr_t *list = list_create(STG_AREA_HEAP, 0);
  list_concat(list, list);  // empty: stays empty
  EXPECT_EQ(list_is_empty(list), 1);
  list_append(list, val(1));
  list_append(list, val(2));
  // The walk has to stop at the element that was last when the call began. Following the links to
  // their end would meet the elements just appended and never finish.
  list_concat(list, list);
  EXPECT_EQ(values(list), (std::vector<intptr_t>{1, 2, 1, 2}));
  list_destroy(list);
}

TEST_F(ListTest, StoringTooManyAttributeBytesPanics) {
  // The panic ends the process, so the statement runs in a child and its error output is matched.
  // The pattern lets other lines stand between the message and the abort mark.
  EXPECT_DEATH(
      {
        list_hdr_t *list = list_create(STG_AREA_HEAP, 2);
        list_elem_t *e = list_append(list, nullptr);
        list_set_attrs(list, e, 3, "xyz");
      },
      "Attempt to store 3 attribute bytes in list providing 2 bytes\\.\n(.|\n)*\\*\\*\\*ABORT\\*\\*\\*");
}

}  // namespace
