// Tests of the kernel services' private growable array.
#include "../../lib/ks/grow_array.h"

#include <stdint.h>

#include <gtest/gtest.h>

#include "ks/stg.h"

namespace {

// A capacity whose byte size wraps around would hand out a block far smaller than the
// capacity recorded in its header, so writes within the capacity would overrun it.
TEST(GrowArray, SizesThatDoNotFitAreRefused) {
  struct Case {
    size_t capacity;
    size_t elem_size;
  };
  const Case cases[] = {
      {SIZE_MAX / 8 + 1, 8},
      {SIZE_MAX, 2},
      {SIZE_MAX / 8, 8},  // fits the multiplication, not the header added to it
      {SIZE_MAX, 1},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(ks::grow_array_new(c.capacity, c.elem_size, STG_AREA_HEAP), nullptr)
        << c.capacity << " x " << c.elem_size;
  }
}

TEST(GrowArray, ReserveKeepsTheArrayWhenTheSizeDoesNotFit) {
  auto a = static_cast<uint64_t *>(ks::grow_array_new(4, sizeof(uint64_t), STG_AREA_HEAP));
  ASSERT_NE(a, nullptr);
  for (uint64_t i = 0; i < 4; ++i) a[i] = i + 10;
  EXPECT_EQ(ks::grow_array_reserve(a, SIZE_MAX / 4), nullptr);
  EXPECT_EQ(ks::grow_array_header(a)->capacity, 4u);
  EXPECT_EQ(a[3], 13u);

  // An ordinary growth doubles the capacity and keeps the elements.
  auto b = static_cast<uint64_t *>(ks::grow_array_reserve(a, 5));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(ks::grow_array_header(b)->capacity, 8u);
  EXPECT_EQ(b[0], 10u);
  EXPECT_EQ(b[3], 13u);
  ks::grow_array_free(b);
}

}  // namespace
