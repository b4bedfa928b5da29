// Tests of the array sort.
#include "ks/ks_qsort.h"

#include <algorithm>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "host_fixture.h"

namespace {

// Checks that the sort is stable and when it compares. The first test numbers the elements, sorts
// them with a counting comparison, then expects rising keys and, among equal keys, rising numbers.
// The second uses the count to show that fewer than two elements cause no comparison.
class KsQsortTest : public qltest::HostTest {};

struct Item {
  int key;
  int seq;  // position before sorting
  char pad[5];
};

// Counts its calls through datum. The subtraction can't overflow for the keys used here, which lie
// between 0 and 300.
int by_key(const void *a, const void *b, void *datum) {
  ++*static_cast<int *>(datum);
  return static_cast<const Item *>(a)->key - static_cast<const Item *>(b)->key;
}

std::vector<Item> items(const std::vector<int> &keys) {
  std::vector<Item> v;
  for (size_t i = 0; i < keys.size(); ++i) v.push_back({keys[i], static_cast<int>(i), {}});
  return v;
}

// Sorted by key, equal keys in their old order.
void expect_stably_sorted(const std::vector<Item> &v) {
  for (size_t i = 1; i < v.size(); ++i) {
    ASSERT_TRUE(v[i - 1].key < v[i].key || (v[i - 1].key == v[i].key && v[i - 1].seq < v[i].seq))
        << "at " << i;
  }
}

TEST_F(KsQsortTest, SortsAscendingAndKeepsEqualElementsInOrder) {
  struct Case {
    const char *name;
    std::vector<int> keys;
  };
  // The fixed seed gives the same keys on each run; 5000 keys drawn from 50 values ensure many
  // ties.
  std::mt19937 rng(7);
  std::vector<int> random_keys(5000);
  for (int &k : random_keys) k = static_cast<int>(rng() % 50);
  std::vector<int> descending(300);
  // Runs of three equal keys: 300, 300, 300, 299 and so on down to 201.
  for (size_t i = 0; i < descending.size(); ++i) descending[i] = static_cast<int>(300 - i / 3);
  const Case cases[] = {
      {"three with equals (insertion sort)", {2, 1, 2}},
      {"two", {5, 4}},
      {"four", {3, 3, 1, 3}},
      {"all equal", std::vector<int>(40, 1)},
      {"descending runs", descending},
      {"random with many equals", random_keys},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Item> v = items(c.keys);
    int calls = 0;
    ks_qsort(v.data(), v.size(), sizeof(Item), by_key, &calls);
    expect_stably_sorted(v);
    EXPECT_GT(calls, 0);
  }
}

TEST_F(KsQsortTest, FewerThanTwoElementsAreNotCompared) {
  Item one{1, 0, {}};
  int calls = 0;
  ks_qsort(&one, 1, sizeof one, by_key, &calls);
  // A null array is accepted with a count of zero.
  ks_qsort(nullptr, 0, sizeof one, by_key, &calls);
  EXPECT_EQ(calls, 0);
}

}  // namespace
