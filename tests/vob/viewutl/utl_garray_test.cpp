// The growable array of the view-aware utilities: its growth rule, the element sizes of its two
// uses, and which areas free their old blocks.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ks/stg.h"
#include "utl_garray.h"
#include "vob/session/map.h"

namespace {
namespace utl_garray_test {

using vob::viewutl::garray_append;
using vob::viewutl::garray_capacity;
using vob::viewutl::garray_create;
using vob::viewutl::garray_free;
using vob::viewutl::garray_push;

// Appending past the capacity takes max(2 x capacity, count + 1); the elements keep their
// values across every move, in the heap (old blocks freed: the sanitizer sees any use after)
// and in an area (old blocks stay until the area goes).
TEST(Garray, GrowsByDoublingAndKeepsItsElements) {
  struct Case {
    const char *what;
    size_t initial;
    std::vector<size_t> capacities;  // after appending 1, 2, ... elements
  };
  const Case cases[] = {
      {"from 2", 2, {2, 2, 4, 4, 8, 8, 8, 8, 16}},
      {"from 0", 0, {1, 2, 4, 4, 8}},
      {"from 3", 3, {3, 3, 3, 6, 6, 6, 12}},
  };
  for (const Case &k : cases) {
    for (const bool heap : {true, false}) {
      SCOPED_TRACE(testing::Message() << k.what << (heap ? " heap" : " area"));
      stg_area_t area = heap ? STG_AREA_HEAP : stg_create_area(64);
      auto *ids = garray_create<tbs_dbid_t>(area, k.initial);
      ASSERT_NE(ids, nullptr);
      for (size_t n = 0; n < k.capacities.size(); ++n) {
        ASSERT_TRUE(garray_append(&ids, n, tbs_dbid_t(100 + n)));
        EXPECT_EQ(garray_capacity(ids), k.capacities[n]) << "after " << n + 1;
        for (size_t i = 0; i <= n; ++i) ASSERT_EQ(ids[i], 100 + i);
      }
      garray_free(ids);
      if (!heap) stg_delete_area(&area);
    }
  }
}

// The two element sizes of the paired arrays: a VOB handle is a pointer, a dbid 32 bits.
TEST(Garray, PairedArraysHoldHandlesAndDbids) {
  vobh_t *handles = nullptr;
  tbs_dbid_t *ids = nullptr;
  int fake[5];
  for (size_t n = 0; n < 5; ++n) {
    ASSERT_TRUE(garray_push(&handles, n, reinterpret_cast<vobh_t>(&fake[n]), STG_AREA_HEAP, 2));
    ASSERT_TRUE(garray_push(&ids, n, tbs_dbid_t(7 * n), STG_AREA_HEAP, 2));
  }
  EXPECT_EQ(vob::viewutl::garray_header(handles)->elem_size, sizeof(void *));
  EXPECT_EQ(vob::viewutl::garray_header(ids)->elem_size, 4u);
  for (size_t n = 0; n < 5; ++n) {
    EXPECT_EQ(handles[n], reinterpret_cast<vobh_t>(&fake[n]));
    EXPECT_EQ(ids[n], 7 * n);
  }
  garray_free(handles);
  garray_free(ids);
  garray_free(nullptr);
}

}  // namespace utl_garray_test
}  // namespace
