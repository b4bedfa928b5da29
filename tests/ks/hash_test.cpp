// Tests of the in-memory hash tables.
#include "ks/hash.h"

#include <stdio.h>
#include <string.h>

#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host_fixture.h"
#include "ks/list.h"
#include "ks/stg.h"

namespace {

using ::testing::HasSubstr;

// Adds nothing to the host fixture; the tests of this suite share no state beyond it, as each one
// builds its own tables.
class HashTest : public qltest::HostTest {};

// Deletes a table at the end of a test.
struct Table {
  // Takes ownership of the handle, so a Table must not be copied: both destructors would delete
  // the same hash table.
  explicit Table(hash_ht_t t) : ht(t) {}
  // Runs also when a test leaves early through a failed ASSERT. A null handle needs no check here,
  // because hash_delete_ht ignores it.
  ~Table() { hash_delete_ht(&ht); }
  hash_ht_t ht;
};

std::string dump_of(hash_ht_t ht) {
  // Capturing redirects the descriptor beneath stdout, so text still buffered from earlier output
  // has to leave first or it would turn up in the returned string.
  fflush(stdout);
  testing::internal::CaptureStdout();
  hash_dump(ht);
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

std::string stats_of(hash_ht_t ht) {
  fflush(stdout);
  testing::internal::CaptureStdout();
  hash_dump_stats(ht);
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// Collects the keys in bucket order or in entry order. The cursor has to start as null, which
// begins a new scan; a result other than 1 ends the loop.
std::vector<int32_t> int_scan(hash_ht_t ht, bool in_order) {
  std::vector<int32_t> keys;
  hash_cursor_t *cursor = nullptr;
  int32_t *key = nullptr;
  void *data = nullptr;
  while ((in_order ? hash_int_next_in_order(ht, &cursor, &key, &data)
                   : hash_int_next(ht, &cursor, &key, &data)) == 1) {
    keys.push_back(*key);
  }
  // A scan that runs to its end resets the cursor and both outputs itself, so hash_term_scan is
  // needed just for scans given up early.
  EXPECT_EQ(cursor, nullptr);
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(data, nullptr);
  return keys;
}

// Expects keys that are not yet in the table: a repeated one makes hash_int_enter return 1 and
// fails the check.
void enter_ints(hash_ht_t ht, std::initializer_list<int32_t> keys) {
  for (int32_t k : keys) {
    int32_t *key = nullptr;
    void *data = nullptr;
    EXPECT_EQ(hash_int_enter(ht, k, &key, &data), 0) << k;
  }
}

TEST_F(HashTest, BucketCountIsTheFirstTableEntryNotBelowTheRequest) {
  struct Case {
    uint32_t request;
    uint32_t buckets;
  };
  const Case cases[] = {{0, 1},       {1, 1},       {4, 7},       {100, 127},
                        {128, 257},   {1048573, 1048573},
                        // larger choices are cut to 1048573
                        {1048574, 1048573}, {300000000, 1048573}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.request);
    Table t(hash_int_create(c.request, 8));
    ASSERT_NE(t.ht, nullptr);
    EXPECT_EQ(t.ht->nbkts, c.buckets);
  }
  // String tables treat a request of 0 like integer tables do and still get one bucket.
  Table s(hash_str_create(0, 0, 0));
  ASSERT_NE(s.ht, nullptr);
  EXPECT_EQ(s.ht->nbkts, 1u);
}

TEST_F(HashTest, DynamicTableGrowsWhenItsCellsPassTheLimit) {
  Table t(hash_int_create(7, 4));
  ASSERT_EQ(t.ht->nbkts, 7u);
  hash_set_dynamic(t.ht, 2);
  // The cell limit is the bucket count times the limit per bucket: 7 * 2 = 14.
  EXPECT_EQ(t.ht->climit, 14u);
  // Fourteen different keys, 0 to 39 in steps of 3, reach the limit exactly. Growth needs more
  // cells than the limit, so the table stays at 7 buckets.
  for (int32_t k = 0; k < 14; ++k) enter_ints(t.ht, {k * 3});
  EXPECT_EQ(t.ht->nbkts, 7u);
  // The 15th cell passes 14. The table moves to 17 buckets, and the limit is worked out again as
  // 17 * 2 = 34.
  enter_ints(t.ht, {1000});
  EXPECT_EQ(t.ht->nbkts, 17u);
  EXPECT_EQ(t.ht->climit, 34u);
  EXPECT_EQ(t.ht->ncells, 15u);
  // Each earlier key has to be found through its new bucket, which shows that growing relinked the
  // old cells and lost none.
  for (int32_t k = 0; k < 14; ++k) {
    int32_t *key = nullptr;
    void *data = nullptr;
    EXPECT_EQ(hash_int_lookup(t.ht, k * 3, &key, &data), 1) << k;
    EXPECT_EQ(*key, k * 3);
  }
}

TEST_F(HashTest, GrowthPushesEveryCellOntoTheHeadOfItsNewBucket) {
  // One bucket holding 16, 8, 0 (newest first); at the third cell the table grows to 2 buckets
  // and the chain, walked from its head, is pushed in reverse.
  Table t(hash_int_create(1, 0));
  hash_set_dynamic(t.ht, 2);
  // Two cells equal the limit of 1 * 2, so there is still one bucket and the newer key 8 stands
  // before 0.
  enter_ints(t.ht, {0, 8});
  EXPECT_EQ(int_scan(t.ht, false), (std::vector<int32_t>{8, 0}));
  enter_ints(t.ht, {16});
  EXPECT_EQ(t.ht->nbkts, 2u);
  EXPECT_EQ(int_scan(t.ht, false), (std::vector<int32_t>{0, 8, 16}));
}

TEST_F(HashTest, PlainScanGoesBucketByBucketFromEachHead) {
  // 4 and 5 share the hash value 1 and so a bucket; the newer cell heads its chain.
  Table t(hash_int_create(7, 0));
  // Although 4 is entered first, the scan gives bucket 0 with its key 0, then bucket 1 as 5 and 4,
  // and 12 from a later bucket.
  enter_ints(t.ht, {4, 5, 0, 12});
  EXPECT_EQ(int_scan(t.ht, false), (std::vector<int32_t>{0, 5, 4, 12}));
  EXPECT_THAT(dump_of(t.ht), HasSubstr("key=4, hval=1,"));
  EXPECT_THAT(dump_of(t.ht), HasSubstr("key=5, hval=1,"));
}

TEST_F(HashTest, EnteringAPresentKeyReturnsItsCellAndData) {
  Table t(hash_int_create(7, sizeof(int)));
  int32_t *key = nullptr;
  void *first = nullptr;
  // A result of 0 means the key was new and a cell was made for it; 1 means it was already there.
  ASSERT_EQ(hash_int_enter(t.ht, -9, &key, &first), 0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(*static_cast<int *>(first), 0);  // a fresh data block is cleared
  *static_cast<int *>(first) = 4711;
  // A separate variable starting as null, so that its equality with the first pointer proves the
  // second call set it.
  void *again = nullptr;
  EXPECT_EQ(hash_int_enter(t.ht, -9, &key, &again), 1);
  EXPECT_EQ(again, first);
  EXPECT_EQ(*key, -9);
  EXPECT_EQ(*static_cast<int *>(again), 4711);
  void *found = nullptr;
  EXPECT_EQ(hash_int_lookup(t.ht, -9, &key, &found), 1);
  EXPECT_EQ(found, first);
  // A miss clears both outputs. They still hold the pointers of the hit just before, so the null
  // checks below are meaningful.
  EXPECT_EQ(hash_int_lookup(t.ht, 9, &key, &found), 0);
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(found, nullptr);
}

TEST_F(HashTest, FreedCellIsReusedWithItsOldBytes) {
  Table t(hash_int_create(7, 16));
  int32_t *key = nullptr;
  void *data = nullptr;
  ASSERT_EQ(hash_int_enter(t.ht, 1, &key, &data), 0);
  // A pattern other than zero, so that a reused data block can be told from a freshly cleared one.
  memset(data, 0xAB, 16);
  void *freed = nullptr;
  // Freeing moves the cell to the table's free list but still hands back its key and data, so a
  // caller can release what the data refers to.
  EXPECT_EQ(hash_int_free(t.ht, 1, &key, &freed), 1);
  EXPECT_EQ(freed, data);
  EXPECT_EQ(*key, 1);  // still readable until the cell is reused
  EXPECT_EQ(t.ht->ncells, 0u);
  EXPECT_EQ(hash_int_free(t.ht, 1, &key, &freed), 0);
  EXPECT_EQ(freed, nullptr);
  EXPECT_THAT(stats_of(t.ht), HasSubstr("Number of entries on free list: 1\n"));

  void *reused = nullptr;
  ASSERT_EQ(hash_int_enter(t.ht, 2, &key, &reused), 0);
  // The freed cell serves the next new key, and its data is not cleared. Once a table has had
  // frees, a caller must set up the data itself whenever an enter returns 0.
  EXPECT_EQ(reused, data);
  const unsigned char *b = static_cast<const unsigned char *>(reused);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(b[i], 0xAB) << i;
  EXPECT_EQ(hash_int_lookup(t.ht, 1, &key, &data), 0);
}

TEST_F(HashTest, OrderedScanFollowsFirstEntryWithReenteredKeysAtTheEnd) {
  // Ordering is switched on while the table is still empty, so every cell entered below takes part
  // in it.
  Table t(hash_set_order(hash_str_create(7, 0, 1)));
  const char *key = nullptr;
  void *data = nullptr;
  for (const char *k : {"c", "a", "b", "d"}) EXPECT_EQ(hash_str_enter(t.ht, k, &key, &data), 0);
  EXPECT_EQ(hash_str_enter(t.ht, "c", &key, &data), 1);  // present: keeps its place
  // This table copies its keys, and hash_str_free prints a warning for such tables. The capture
  // keeps those lines out of the test's output.
  testing::internal::CaptureStderr();
  EXPECT_EQ(hash_str_free(t.ht, "a", &key, &data), 1);
  EXPECT_EQ(hash_str_free(t.ht, "d", &key, &data), 1);
  testing::internal::GetCapturedStderr();
  // Freeing a and d leaves c, b. The key a comes back as a new entry and goes to the end, giving
  // c, b, a instead of its former second place.
  EXPECT_EQ(hash_str_enter(t.ht, "a", &key, &data), 0);

  std::vector<std::string> keys;
  hash_cursor_t *cursor = nullptr;
  while (hash_str_next_in_order(t.ht, &cursor, &key, &data) == 1) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_EQ(cursor, nullptr);

  // A scan ended early releases its cursor.
  ASSERT_EQ(hash_str_next_in_order(t.ht, &cursor, &key, &data), 1);
  EXPECT_NE(cursor, nullptr);
  hash_term_scan(&cursor);
  EXPECT_EQ(cursor, nullptr);
}

TEST_F(HashTest, StringHashesAndTheWhiteSpaceIgnoringForm) {
  Table plain(hash_str_create(7, 0, 0));
  const char *key = nullptr;
  void *data = nullptr;
  hash_str_enter(plain.ht, "a", &key, &data);
  // The hash starts at 0, so a single letter hashes to its own code: 0 + (97 ^ 0) = 97.
  EXPECT_THAT(dump_of(plain.ht), HasSubstr("hval=97,"));
  EXPECT_THAT(dump_of(plain.ht), HasSubstr("    key=\"a\"\n"));

  Table ws(hash_str_ignore_spaces(hash_str_create(7, 0, 1)));
  // The leading blank adds nothing to the hash, which stays 97. Texts that compare equal here must
  // hash alike, or a lookup would search the wrong bucket.
  hash_str_enter(ws.ht, " a", &key, &data);
  EXPECT_THAT(dump_of(ws.ht), HasSubstr("hval=97,"));

  // Runs of white space compare as one blank, and the ends are ignored.
  ASSERT_EQ(hash_str_enter(ws.ht, "x  y", &key, &data), 0);
  EXPECT_EQ(hash_str_lookup(ws.ht, "\tx y ", &key, &data), 1);
  // The lookup returns the key as it was first entered, with two blanks, not the text that was
  // searched for.
  EXPECT_STREQ(key, "x  y");
  EXPECT_EQ(hash_str_lookup(ws.ht, "xy", &key, &data), 0);  // same hash, not equal
}

// The documented string rule, character by character.
uint32_t rule_str_hash(const std::string &s) {
  uint32_t h = 0;
  for (char ch : s) {
    // Going through signed char fixes the sign extension whatever the platform's plain char is:
    // 0x7F stays 0x7F, while 0x80 becomes 0xFFFFFF80.
    const auto c = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(ch)));
    // Unsigned arithmetic wraps at 32 bits. For "ab": after a, h is 97; then 97 << 7 is 12416, 98
    // ^ 12416 is 12514, and the sum is 12611.
    h = h + (c ^ (h << 7));
  }
  return h;
}

// The stored hash values of every key of a one-bucket string table, in chain order, from its
// dump (keys hold no new-line).
std::vector<std::pair<uint32_t, std::string>> hvals_of(hash_ht_t ht) {
  std::vector<std::pair<uint32_t, std::string>> cells;
  const std::string d = dump_of(ht);
  for (size_t at = d.find("hval="); at != std::string::npos; at = d.find("hval=", at)) {
    at += 5;
    // Ten characters hold the largest 32-bit value in decimal; for a shorter number stoul stops at
    // the comma behind it.
    const auto h = static_cast<uint32_t>(std::stoul(d.substr(at, 10)));
    // The 9 is the length of the searched text, four blanks and key=", so k is the key's first
    // character.
    const size_t k = d.find("    key=\"", at) + 9;
    // The end is a quote followed by a new-line, so a quote inside a key does not cut it short. A
    // new-line in a key could, which is why the callers avoid it.
    const size_t end = d.find("\"\n", k);
    cells.emplace_back(h, d.substr(k, end - k));
    // Going on from the end of the key keeps a key that itself contains hval= from being taken for
    // another cell.
    at = end;
  }
  return cells;
}

// Keys of every length from 1 to 40 at every alignment, plain ASCII, with bytes of 0x80 and
// above in every position, and mixed: the table's hash values are the documented rule's.
TEST_F(HashTest, StringHashValuesFollowTheRuleForEveryLengthAndByte) {
  // A fixed seed gives the same 160 keys, 40 lengths of 4 kinds, in every run, so a failure can be
  // repeated.
  std::mt19937 rng(7);
  std::vector<std::string> keys;
  for (size_t len = 1; len <= 40; ++len) {
    for (int kind = 0; kind < 4; ++kind) {
      std::string k(len, 'a');
      for (size_t i = 0; i < len; ++i) {
        const uint32_t r = rng();
        switch (kind) {
          case 0:  // ASCII without new-line
            k[i] = static_cast<char>(0x0B + r % (0x80 - 0x0B));
            break;
          case 1:  // any byte but new-line and NUL
            k[i] = static_cast<char>(0x0B + r % (0x100 - 0x0B));
            break;
          case 2:  // ASCII with one high byte
            k[i] = static_cast<char>('A' + r % 26);
            break;
          default:  // 0x7F and 0x80 next to each other
            // These two bytes lie on either side of the sign change, where a hash that mixes up
            // signed and unsigned bytes goes wrong.
            k[i] = static_cast<char>(r % 2 != 0 ? 0x7F : 0x80);
            break;
        }
      }
      // Puts a byte from 0x80 to 0xFF at a random position among the letters.
      if (kind == 2) k[rng() % len] = static_cast<char>(0x80 + rng() % 0x80);
      keys.push_back(k);
    }
  }
  // The caller's copies at every offset from an 8-byte boundary.
  std::vector<std::vector<char>> store;
  // One bucket puts all cells in a single chain with a known order. Keys are not copied, so the
  // cells point into store, which is declared earlier and therefore outlives the table.
  Table t(hash_str_create(1, 0, 0));
  std::vector<std::string> entered;
  for (size_t i = 0; i < keys.size(); ++i) {
    const size_t offset = i % 8;
    // When store grows, the inner vectors are moved and keep their buffers, so key pointers
    // already held by the table stay valid.
    store.emplace_back(offset + keys[i].size() + 1, '\0');
    char *at = store.back().data() + offset;
    std::memcpy(at, keys[i].c_str(), keys[i].size() + 1);
    const char *key = nullptr;
    void *data = nullptr;
    // Short random keys can repeat. A repeat returns 1 and makes no cell, so it must not be listed
    // as entered.
    if (hash_str_enter(t.ht, at, &key, &data) == 0) entered.push_back(keys[i]);
  }
  const auto cells = hvals_of(t.ht);
  ASSERT_EQ(cells.size(), entered.size());
  for (size_t i = 0; i < cells.size(); ++i) {
    // Cells are pushed at the head: the chain runs from the last key entered.
    const std::string &k = entered[entered.size() - 1 - i];
    EXPECT_EQ(cells[i].second, k);
    EXPECT_EQ(cells[i].first, rule_str_hash(k)) << k;
  }
  // Documented values: the one-letter text a, and the empty text (0).
  Table small(hash_str_create(1, 0, 1));
  const char *key = nullptr;
  void *data = nullptr;
  hash_str_enter(small.ht, "", &key, &data);
  hash_str_enter(small.ht, "a", &key, &data);
  const auto two = hvals_of(small.ht);
  ASSERT_EQ(two.size(), 2u);
  // The later key heads the chain, so "a" with 97 comes first and the empty text with 0 second.
  EXPECT_EQ(two[0].first, 97u);
  EXPECT_EQ(two[1].first, 0u);
}

// Every key entered into a larger table is found again, from a copy at another address, and
// a key one character off is not.
TEST_F(HashTest, StringLookupsFindEveryKeyAndNoNeighbour) {
  std::mt19937 rng(9);
  Table t(hash_str_create(1000, sizeof(uint32_t), 1));
  hash_set_dynamic(t.ht, 2);
  std::vector<std::string> keys;
  for (uint32_t i = 0; i < 5000; ++i) {
    std::string k = "obj." + std::to_string(rng());
    if (i % 3 == 0) k += static_cast<char>(0xC3);
    // The new length is 1 to size + 20, so keys are cut short or padded with x. A 6-character key
    // ends up with 1 to 26 characters, and heavily cut keys often coincide.
    k.resize(1 + rng() % (k.size() + 20), 'x');
    keys.push_back(k);
  }
  for (uint32_t i = 0; i < keys.size(); ++i) {
    const char *key = nullptr;
    void *data = nullptr;
    // Only a new cell gets its index written, so a repeated key keeps the index of its first
    // appearance.
    if (hash_str_enter(t.ht, keys[i].c_str(), &key, &data) == 0) {
      *static_cast<uint32_t *>(data) = i;
    }
  }
  for (uint32_t i = 0; i < keys.size(); ++i) {
    const std::string copy = keys[i];
    const char *key = nullptr;
    void *data = nullptr;
    ASSERT_EQ(hash_str_lookup(t.ht, copy.c_str(), &key, &data), 1) << copy;
    EXPECT_STREQ(key, copy.c_str());
    // Compares texts, not indexes, because a repeated key leads to the index of its first
    // appearance rather than to i.
    EXPECT_EQ(keys[*static_cast<uint32_t *>(data)], copy);
    std::string other = copy;
    // Flipping the lowest bit changes just the last character, such as x to y or 2 to 3.
    other.back() = static_cast<char>(other.back() ^ 0x01);
    // A last byte of 0x01 would become the terminator and shorten the key instead of changing it.
    if (other.back() == '\0') continue;
    const int present = hash_str_lookup(t.ht, other.c_str(), &key, &data);
    bool listed = false;
    // The changed key may itself have been entered, as with obj.12 and obj.13, so a plain search
    // of the list supplies the expected answer.
    for (const std::string &k : keys) listed = listed || k == other;
    EXPECT_EQ(present, listed ? 1 : 0) << other;
  }
}

TEST_F(HashTest, StringTablesCopyKeysOnlyWhenAsked) {
  char name[] = "alpha";
  const char *key = nullptr;
  void *data = nullptr;
  Table copying(hash_str_create(7, 0, 1));
  hash_str_enter(copying.ht, name, &key, &data);
  EXPECT_NE(key, name);
  Table sharing(hash_str_create(7, 0, 0));
  hash_str_enter(sharing.ht, name, &key, &data);
  EXPECT_EQ(key, name);
  // Changing the caller's buffer leaves the copied key intact. In the sharing table it alters the
  // stored key as well, so callers of such tables must leave key bytes alone while the cell
  // exists.
  name[0] = 'A';
  EXPECT_EQ(hash_str_lookup(copying.ht, "alpha", &key, &data), 1);
}

TEST_F(HashTest, FixedLengthKeysAreCopiedIntoReusedKeyBlocks) {
  Table t(hash_flen_create(7, 0, 1, 4));
  EXPECT_EQ(hash_get_key_bytes(t.ht), 4u);
  // The zero bytes inside the key show that the given length of 4 decides what is copied and
  // compared, not a terminator.
  unsigned char k1[4] = {1, 0, 2, 0};
  const void *key = nullptr;
  void *data = nullptr;
  ASSERT_EQ(hash_flen_enter(t.ht, k1, &key, &data), 0);
  const void *block = key;
  EXPECT_NE(block, static_cast<const void *>(k1));
  // Alters the caller's array after the entry; the lookup with the original bytes succeeds because
  // the table compares its own copy.
  k1[3] = 9;
  const unsigned char probe[4] = {1, 0, 2, 0};
  EXPECT_EQ(hash_flen_lookup(t.ht, probe, &key, &data), 1);
  EXPECT_EQ(hash_flen_free(t.ht, probe, &key, &data), 1);
  const unsigned char k2[4] = {7, 7, 7, 7};
  ASSERT_EQ(hash_flen_enter(t.ht, k2, &key, &data), 0);
  // The next key is written into the block of the freed one, so a key pointer returned by
  // hash_flen_free holds its old bytes only until the next entry.
  EXPECT_EQ(key, block);
  EXPECT_EQ(memcmp(key, k2, 4), 0);
}

// Reads the first byte alone and so agrees with first_byte_equal: keys that compare equal must
// have the same hash value.
uint32_t first_byte_hash(const void *key, size_t) { return *static_cast<const unsigned char *>(key); }
int first_byte_equal(const void *a, const void *b, size_t) {
  return *static_cast<const unsigned char *>(a) == *static_cast<const unsigned char *>(b);
}

TEST_F(HashTest, FixedLengthTablesUseTheCallersFunctions) {
  Table t(hash_flen_create_with_fns(7, 0, 0, 2, first_byte_hash, first_byte_equal));
  const void *key = nullptr;
  void *data = nullptr;
  ASSERT_EQ(hash_flen_enter(t.ht, "ab", &key, &data), 0);
  // The second bytes differ, yet "ax" finds "ab", as the built-in comparison of both bytes would
  // not.
  EXPECT_EQ(hash_flen_lookup(t.ht, "ax", &key, &data), 1);
  EXPECT_EQ(hash_flen_lookup(t.ht, "ba", &key, &data), 0);
  EXPECT_THAT(dump_of(t.ht), HasSubstr("hval=97,"));
  EXPECT_THAT(dump_of(t.ht), HasSubstr(", key_bytes=2\n"));
}

TEST_F(HashTest, NullKeysAndFreesOfCopiedKeysAreReported) {
  Table t(hash_str_create(7, 0, 1));
  // Both outputs start as non-null, so the checks below show that the failed call cleared them.
  const char *key = "x";
  void *data = &key;
  testing::internal::CaptureStderr();
  // A null key returns 0, the same as a new entry; the null key and data outputs are what tell the
  // two apart.
  EXPECT_EQ(hash_str_enter(t.ht, nullptr, &key, &data), 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("Error: Unexpected error in hash package.\n"));
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(data, nullptr);

  hash_str_enter(t.ht, "k", &key, &data);
  testing::internal::CaptureStderr();
  EXPECT_EQ(hash_str_free(t.ht, "k", &key, &data), 1);
  err = testing::internal::GetCapturedStderr();
  EXPECT_THAT(err,
              HasSubstr("Warning: hash_str_free on a hash table with copied keys. Memory leak.\n"));
  EXPECT_STREQ(key, "k");
}

TEST_F(HashTest, EnteringAListTellsWhetherEveryValueWasPresent) {
  stg_area_t area = stg_create_area(256);
  list_hdr_t *list = list_create(area, 0);
  Table t(hash_str_create(7, 0, 0));
  // With no values, none was missing, so the result is 1.
  EXPECT_EQ(hash_str_enter_list(t.ht, list), 1);  // empty
  list_append(list, const_cast<char *>("a"));
  list_append(list, const_cast<char *>("b"));
  EXPECT_EQ(hash_str_enter_list(t.ht, list), 0);
  EXPECT_EQ(hash_str_enter_list(t.ht, list), 1);
  list_append(list, const_cast<char *>("c"));
  // One new value is enough for 0, even though a and b were present.
  EXPECT_EQ(hash_str_enter_list(t.ht, list), 0);
  // Four calls passed in seven values in total, but the repeats add no cells.
  EXPECT_EQ(t.ht->ncells, 3u);
  stg_delete_area(&area);
}

TEST_F(HashTest, StatisticsCountChainsAndCells) {
  Table t(hash_int_create(7, 0));
  enter_ints(t.ht, {4, 5, 0});
  // Comparing the whole text also shows that empty buckets get no line of their own and that the
  // free list is not mentioned while it is empty. The cells add up as 1 * 1 + 1 * 2 = 3.
  EXPECT_EQ(stats_of(t.ht),
            "-------------------------- Hash Table Statistics ------------------------------\n"
            "bucket 0: 1\n"
            "bucket 1: 2\n"
            "\n"
            "number of buckets: 7\n"
            "number of cells: 3\n"
            "#buckets with 0 entries: 5\n"
            "#buckets with 1 entries: 1\n"
            "#buckets with 2 entries: 1\n");
}

TEST_F(HashTest, DumpShowsTheRecordAndOrderWords) {
  Table t(hash_set_order(hash_int_create(7, 8)));
  hash_set_dynamic(t.ht, 3);
  enter_ints(t.ht, {3});
  const std::string d = dump_of(t.ht);
  EXPECT_THAT(d, HasSubstr("#bkts=7, #cells=1, dbytes=8,\n"));
  EXPECT_THAT(d, HasSubstr(", keytype=HASH_KEY_INT, copyk=F\n"));
  // The cell limit is 7 * 3 = 21. Addresses differ between runs, so the match stops at their 0x
  // prefix.
  EXPECT_THAT(d, HasSubstr("       limit=3, climit=21, order=T, 1cell=0x"));
  EXPECT_THAT(d, HasSubstr("bucket 0:\n  cell 0x"));
  EXPECT_THAT(d, HasSubstr("key=3, hval=0, datap=0x"));
  // With a single cell there is no neighbour in the entry order, and both words are zero.
  EXPECT_THAT(d, HasSubstr(", order=0x0000000000000000, back=0x0000000000000000\n"));
}

TEST_F(HashTest, DeleteClearsTheCallersVariable) {
  // Held as a bare handle instead of a Table, because the test deletes it by hand and then looks
  // at the variable.
  hash_ht_t ht = hash_str_create(100, 32, 1);
  const char *key = nullptr;
  void *data = nullptr;
  for (int i = 0; i < 1000; ++i) {
    // This string is gone after each round, which is allowed because the table was created to copy
    // its keys.
    const std::string k = "key" + std::to_string(i);
    hash_str_enter(ht, k.c_str(), &key, &data);
  }
  hash_delete_ht(&ht);
  EXPECT_EQ(ht, nullptr);
  hash_delete_ht(&ht);  // a null table is ignored
}

}  // namespace
