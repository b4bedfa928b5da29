// The stand-in's read lists: scans hold their entries as they were when they began, batches
// may be cut short, the last batch brings cursor 0, and a walk ends on the call that finds
// none.
#include <gtest/gtest.h>

#include <vector>

#include "testbed/vobdb/model_read_cursor.h"

namespace {
namespace vobdb_read_lists_test {

TEST(VobdbReadLists, ScansStayStableWhileTheListChanges) {
  vobdb::ReadLists lists;
  std::vector<int> items = {1, 2, 3, 4, 5};
  auto start = [&items] { return items; };
  db_rcursor_h_t cursor = 0;
  EXPECT_EQ(lists.next<int>(&cursor, 2, start), std::vector<int>({1, 2}));
  ASSERT_NE(cursor, 0u);
  items = {9};  // a change after the scan began does not move it
  lists.batch_cap = 1;
  EXPECT_EQ(lists.next<int>(&cursor, 2, start), std::vector<int>({3}));
  lists.batch_cap = 0;
  EXPECT_EQ(lists.next<int>(&cursor, 5, start), std::vector<int>({4, 5}));
  EXPECT_EQ(cursor, 0u);
  EXPECT_EQ(lists.open_scans(), 0u);
  // An unknown cursor gives nothing and ends.
  cursor = 12345;
  EXPECT_TRUE(lists.next<int>(&cursor, 5, start).empty());
  EXPECT_EQ(cursor, 0u);
}

TEST(VobdbReadLists, AWalkEndsOnTheCallThatFindsNone) {
  vobdb::ReadLists lists;
  auto start = [] { return std::vector<int>{7, 8}; };
  db_rcursor_h_t cursor = 0;
  const int *a = lists.walk<int>(&cursor, start);
  ASSERT_TRUE(a != nullptr && *a == 7);
  const int *b = lists.walk<int>(&cursor, start);
  ASSERT_TRUE(b != nullptr && *b == 8);
  EXPECT_NE(cursor, 0u);
  EXPECT_EQ(lists.walk<int>(&cursor, start), nullptr);
  EXPECT_EQ(cursor, 0u);
  // A closed scan is gone.
  cursor = 0;
  lists.walk<int>(&cursor, start);
  EXPECT_TRUE(lists.close(cursor));
  EXPECT_FALSE(lists.close(cursor));
}

}  // namespace vobdb_read_lists_test
}  // namespace
