#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "page_faults.h"
#include "nt/ntphash.h"
#include "nt/ntregy.h"
#include "nt/ntsec.h"

namespace {

// Offsets of the table's header and arrays, as the backing file holds them.
constexpr size_t kOffMax = 4;
constexpr size_t kOffBuckets = 8;
constexpr size_t kOffEntrySize = 12;
constexpr size_t kOffKeySize = 16;
constexpr size_t kOffDataSize = 20;
constexpr size_t kOffFreeHead = 24;
constexpr size_t kOffName = 28;
constexpr size_t kOffLookups = 60;
constexpr size_t kOffConsistent = 80;
constexpr size_t kOffFlags = 84;
constexpr size_t kHeaderSize = 92;

// The GUID of the test's table number n.
class TableGuid {
 public:
  explicit TableGuid(uint32_t n)
      : value_{0x7AB1E000u + n, 0x1234, 0x5678, {0x9A, 0xBC, 0xDE, 0xF0, 0x01, 0x23, 0x45, 0x67}} {}
  const nt_guid_t *get() const { return &value_; }

 private:
  nt_guid_t value_;
};

unsigned char *bytes(const phash_t *t) { return static_cast<unsigned char *>(t->header); }

int32_t word(const phash_t *t, size_t off) {
  int32_t v;
  std::memcpy(&v, bytes(t) + off, 4);
  return v;
}
void set_word(const phash_t *t, size_t off, int32_t v) { std::memcpy(bytes(t) + off, &v, 4); }

// Offsets of bucket b and of entry i's next link (entries follow the buckets).
size_t bucket_off(int32_t b) { return kHeaderSize + 4 * size_t(b); }
size_t entry_off(const phash_t *t, int32_t i) {
  return kHeaderSize + 4 * size_t(t->bucket_count) + size_t(i) * size_t(t->entry_size);
}

std::string table_bytes(const phash_t *t) {
  return std::string(reinterpret_cast<const char *>(bytes(t)), shmem_get_subarea_size(t->subarea));
}

int enter_int(phash_t *t, int32_t key, int32_t value) {
  return phash_enter(t, &key, &value, sizeof value);
}

int delete_int(phash_t *t, int32_t key) { return phash_delete(t, &key); }

// The value of key, or -1 when the lookup fails.
int32_t lookup_int(phash_t *t, int32_t key) {
  int32_t value = 0;
  int32_t len = sizeof value;
  return phash_lookup(t, &key, &value, &len) ? value : -1;
}

std::vector<int32_t> scan_keys(phash_t *t) {
  std::vector<int32_t> keys;
  void *cursor = nullptr;
  int32_t key = 0, value = 0;
  while (phash_next(t, &cursor, &key, sizeof key, &value, sizeof value)) keys.push_back(key);
  EXPECT_EQ(cursor, nullptr);
  return keys;
}

// Frees the global and the private area where this process has them open.
void leave_no_area_open() {
  for (int global : {1, 0}) {
    shmem_area_t *area = nullptr;
    if (shmem_create_area(nullptr, global, &area) && area) shmem_free_area(area);
  }
}

// A host root whose host-data directory holds the areas' backing files.  The areas the test's
// tables opened are given up after it, so that the next test sets them up in its own root.
class NtPhashTest : public qltest::HostTest {
 protected:
  void SetUp() override {
    qltest::HostTest::SetUp();
    std::filesystem::create_directories(host().path() + "/drive_c/qlhost/var/cache");
    ASSERT_EQ(ntregy_set_param(NTREGY_PARAM_HOST_DATA, "C:\\qlhost", nullptr), 0);
  }
  void TearDown() override {
    for (phash_t *t : tables_) phash_close(t);
    for (shmem_area_t *area : areas_) shmem_free_area(area);
    // Nothing this process opened may reach the next case: neither an area the tables opened
    // on their own nor the user SID that naming the private area cached.
    leave_no_area_open();
    nt_flush_token_caches();
    qltest::HostTest::TearDown();
  }

  // A table of int keys, closed after the test.
  phash_t *open(uint32_t n, int32_t max, int32_t key_size = 4, int32_t data_size = 4,
                uint32_t flags = 0, const char *name = "ints") {
    phash_t *t = nullptr;
    EXPECT_EQ(phash_create(TableGuid(n).get(), max, key_size, data_size, phash_int_hash_fn,
                           phash_int_keycmp_fn, name, flags, &t),
              1);
    return keep(t);
  }
  phash_t *keep(phash_t *t) {
    if (t) {
      tables_.push_back(t);
      areas_.insert(t->subarea->area);
    }
    return t;
  }

 private:
  std::vector<phash_t *> tables_;
  std::set<shmem_area_t *> areas_;
};

TEST_F(NtPhashTest, NewTableHeaderAndArraysAsTheFileHoldsThem) {
  phash_t *t = nullptr;
  ASSERT_EQ(phash_create(TableGuid(1).get(), 100, 68, 8, phash_sid_hash_fn, phash_sid_keycmp_fn,
                         "Users by SID", PHASH_GLOBAL | PHASH_KEEP_ON_FLUSH, &t),
            1);
  ASSERT_NE(keep(t), nullptr);
  // 127 buckets; entries of 68 + 8 + 5 bytes rounded up to 84.
  EXPECT_EQ(shmem_get_subarea_size(t->subarea), 92u + 4 * 127 + 100 * 84);
  const unsigned char *b = bytes(t);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(b), 4), "Phas");
  EXPECT_EQ(word(t, kOffMax), 100);
  EXPECT_EQ(word(t, kOffBuckets), 127);
  EXPECT_EQ(word(t, kOffEntrySize), 84);
  EXPECT_EQ(word(t, kOffKeySize), 68);
  EXPECT_EQ(word(t, kOffDataSize), 8);
  EXPECT_EQ(word(t, kOffFreeHead), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(b + kOffName), 31),
            std::string("Users by SID") + std::string(19, '\0'));
  for (size_t off = kOffLookups; off < kOffConsistent; off += 4) EXPECT_EQ(word(t, off), 0);
  EXPECT_EQ(b[kOffConsistent], 1);
  EXPECT_EQ(word(t, kOffFlags), 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(b + 88), 4), "hTbl");
  for (int32_t i = 0; i < 127; ++i) EXPECT_EQ(word(t, bucket_off(i)), -1) << i;
  for (int32_t i = 0; i < 100; ++i) {
    EXPECT_EQ(word(t, entry_off(t, i)), i + 1 < 100 ? i + 1 : -1) << i;
    const unsigned char *e = b + entry_off(t, i);
    EXPECT_EQ(std::count(e + 4, e + 84, 0), 80) << i;
  }
}

TEST_F(NtPhashTest, BucketCountFromTheMaximum) {
  struct Case {
    int32_t max;
    int32_t buckets;
  };
  const Case cases[] = {{1, 7},       {7, 7},       {8, 17},     {1022, 2053},
                        {2053, 2053}, {2054, 4093}, {5000, 4093}};
  uint32_t n = 10;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.max);
    phash_t *t = open(n++, c.max);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(word(t, kOffBuckets), c.buckets);
    EXPECT_EQ(word(t, kOffEntrySize), 16);  // 4 + 4 + 5, rounded up
    EXPECT_EQ(shmem_get_subarea_size(t->subarea), (92u + 4 * c.buckets + 16u * c.max + 7) / 8 * 8);
  }
}

TEST_F(NtPhashTest, ImpossibleShapesAreRefused) {
  struct Case {
    int32_t max, key, data;
  };
  const Case cases[] = {{0, 4, 4}, {-1, 4, 4}, {10, -1, 4}, {10, 4, -8}, {INT32_MAX, 4, 4}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.max << " " << c.key << " " << c.data);
    phash_t *t = reinterpret_cast<phash_t *>(1);
    EXPECT_EQ(phash_create(TableGuid(20).get(), c.max, c.key, c.data, phash_int_hash_fn,
                           phash_int_keycmp_fn, "bad", 0, &t),
              0);
    EXPECT_EQ(t, nullptr);
  }
}

TEST_F(NtPhashTest, EnterLookupReplaceDelete) {
  phash_t *t = open(30, 20);  // 31 buckets: 5, 36 and 67 share one
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(lookup_int(t, 5), -1);
  EXPECT_EQ(enter_int(t, 5, 50), 1);
  EXPECT_EQ(enter_int(t, 36, 360), 1);
  EXPECT_EQ(enter_int(t, 67, 670), 1);
  EXPECT_EQ(lookup_int(t, 5), 50);
  EXPECT_EQ(lookup_int(t, 36), 360);
  EXPECT_EQ(lookup_int(t, 67), 670);
  EXPECT_EQ(enter_int(t, 36, 361), 1);
  EXPECT_EQ(lookup_int(t, 36), 361);
  EXPECT_EQ(delete_int(t, 36), 1);
  EXPECT_EQ(delete_int(t, 36), 0);
  EXPECT_EQ(lookup_int(t, 36), -1);
  EXPECT_EQ(lookup_int(t, 5), 50);
  EXPECT_EQ(lookup_int(t, 67), 670);
  // Statistics: lookups, hits, enters, replaces, deletes.
  EXPECT_EQ(word(t, 60), 8);
  EXPECT_EQ(word(t, 64), 6);
  EXPECT_EQ(word(t, 68), 3);
  EXPECT_EQ(word(t, 72), 1);
  EXPECT_EQ(word(t, 76), 1);
  // A second handle on the same GUID sees the same entries.
  phash_t *again = open(30, 20);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(lookup_int(again, 67), 670);
  const int32_t key = 5;
  int32_t len = 4;
  EXPECT_EQ(phash_lookup(nullptr, &key, &len, &len), 0);
  EXPECT_EQ(phash_enter(nullptr, &key, &key, 4), 0);
  EXPECT_EQ(phash_delete(nullptr, &key), 0);
  EXPECT_EQ(phash_lock(nullptr), 0);
  EXPECT_EQ(phash_unlock(nullptr), 0);
}

TEST_F(NtPhashTest, FullTableReplacesPresentKeysAndRefusesNewOnes) {
  phash_t *t = open(40, 1);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(enter_int(t, 1, 10), 1);
  EXPECT_EQ(enter_int(t, 1, 11), 1);
  EXPECT_EQ(lookup_int(t, 1), 11);
  const std::string before = table_bytes(t);
  EXPECT_EQ(enter_int(t, 2, 20), 0);
  EXPECT_EQ(table_bytes(t), before);
  EXPECT_EQ(lookup_int(t, 2), -1);
  EXPECT_EQ(lookup_int(t, 1), 11);
}

TEST_F(NtPhashTest, DataIsCutToTheBufferAndPaddedOnEnter) {
  phash_t *t = open(50, 10, 4, 8);
  ASSERT_NE(t, nullptr);
  const int32_t key = 7;
  ASSERT_EQ(phash_enter(t, &key, "ABCDEFGH", 8), 1);
  char buf[9];
  std::memset(buf, '#', sizeof buf);
  int32_t len = 7;
  EXPECT_EQ(phash_lookup(t, &key, buf, &len), 0);
  EXPECT_EQ(len, 8);
  EXPECT_EQ(std::string(buf, 9), "ABCDEFG##");
  len = 9;
  EXPECT_EQ(phash_lookup(t, &key, buf, &len), 1);
  EXPECT_EQ(len, 8);
  EXPECT_EQ(std::string(buf, 9), "ABCDEFGH#");
  // A missing key leaves the length alone.
  const int32_t missing = 8;
  len = 3;
  EXPECT_EQ(phash_lookup(t, &missing, buf, &len), 0);
  EXPECT_EQ(len, 3);
  // A shorter value is zero-filled; a longer one, or a negative length, is refused.
  ASSERT_EQ(phash_enter(t, &key, "XYZ", 3), 1);
  len = 8;
  EXPECT_EQ(phash_lookup(t, &key, buf, &len), 1);
  EXPECT_EQ(std::string(buf, 8), std::string("XYZ\0\0\0\0\0", 8));
  EXPECT_EQ(phash_enter(t, &key, "123456789", 9), 0);
  EXPECT_EQ(phash_enter(t, &key, "1", -1), 0);
  EXPECT_EQ(phash_lookup(t, &key, buf, &len), 1);
  EXPECT_EQ(std::string(buf, 3), "XYZ");
}

TEST_F(NtPhashTest, HashAndCompareFunctions) {
  EXPECT_EQ(phash_str_hash_fn("abc"), 1626918u);
  EXPECT_EQ(phash_str_hash_fn("\xE9"), 0xFFFFFFE9u);
  EXPECT_EQ(phash_str_hash_fn(""), 0u);
  // Texts of every length to 40, ASCII and with a byte of 0x80 and above in every place, at
  // every offset from an 8-byte boundary: the rule, character by character.
  auto rule = [](const std::string &s) {
    uint32_t h = 0;
    for (char ch : s) h = h + ((h << 7) ^ uint32_t(int32_t(static_cast<signed char>(ch))));
    return h;
  };
  alignas(8) char at[64];
  for (size_t len = 1; len <= 40; ++len) {
    for (size_t high = 0; high <= len; ++high) {
      std::string s;
      for (size_t i = 0; i < len; ++i) s += char(i == high ? 0xA0 + i : 'A' + (i * 7 + len) % 58);
      const size_t offset = (len + high) % 8;
      std::memcpy(at + offset, s.c_str(), len + 1);
      EXPECT_EQ(phash_str_hash_fn(at + offset), rule(s)) << s;
    }
  }
  EXPECT_NE(phash_str_keycmp_fn("abc", "abc"), 0);
  EXPECT_EQ(phash_str_keycmp_fn("abc", "abd"), 0);
  EXPECT_EQ(phash_str_keycmp_fn("abc", "abcd"), 0);
  const int32_t a = -2, b = -2, c = 3;
  EXPECT_EQ(phash_int_hash_fn(&a), 0xFFFFFFFEu);
  EXPECT_NE(phash_int_keycmp_fn(&a, &b), 0);
  EXPECT_EQ(phash_int_keycmp_fn(&a, &c), 0);
  // S-1-5-21-1000-2000-3000 and the same SID with one more sub-authority.
  nt_sid_t s1{1, 4, {0, 0, 0, 0, 0, 5}, {21, 1000, 2000, 3000}};
  nt_sid_t s2 = s1;
  nt_sid_t s3{1, 5, {0, 0, 0, 0, 0, 5}, {21, 1000, 2000, 3000, 0}};
  EXPECT_EQ(phash_sid_hash_fn(&s1), 6021u);
  EXPECT_EQ(phash_sid_hash_fn(&s3), 6021u);
  EXPECT_NE(phash_sid_keycmp_fn(&s1, &s2), 0);
  EXPECT_EQ(phash_sid_keycmp_fn(&s1, &s3), 0);
  s2.sub_authority[3] = 3001;
  EXPECT_EQ(phash_sid_keycmp_fn(&s1, &s2), 0);
}

TEST_F(NtPhashTest, TableFoundInconsistentIsEmptiedByTheNextLookup) {
  phash_t *t = open(60, 10);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(enter_int(t, 1, 10), 1);
  ASSERT_EQ(enter_int(t, 2, 20), 1);
  bytes(t)[kOffConsistent] = 0;  // a writer ended in the middle of a change
  EXPECT_EQ(lookup_int(t, 1), -1);
  EXPECT_EQ(bytes(t)[kOffConsistent], 1);
  EXPECT_EQ(word(t, kOffFreeHead), 0);
  EXPECT_TRUE(scan_keys(t).empty());
  EXPECT_EQ(enter_int(t, 2, 21), 1);
  EXPECT_EQ(lookup_int(t, 2), 21);
}

TEST_F(NtPhashTest, ScanFollowsTheEntryArrayAndSkipsDeletedEntries) {
  phash_t *t = open(70, 10);
  ASSERT_NE(t, nullptr);
  for (int32_t k : {5, 3, 9}) ASSERT_EQ(enter_int(t, k, k * 10), 1);
  EXPECT_EQ(scan_keys(t), (std::vector<int32_t>{5, 3, 9}));
  ASSERT_EQ(delete_int(t, 3), 1);
  EXPECT_EQ(scan_keys(t), (std::vector<int32_t>{5, 9}));
  // The deleted entry keeps its key and data; only its in-use byte is cleared, and it heads
  // the free list.
  const unsigned char *e = bytes(t) + entry_off(t, 1);
  int32_t stored_key, stored_data;
  std::memcpy(&stored_key, e + 4, 4);
  std::memcpy(&stored_data, e + 9, 4);
  EXPECT_EQ(stored_key, 3);
  EXPECT_EQ(stored_data, 30);
  EXPECT_EQ(e[8], 0);
  EXPECT_EQ(word(t, kOffFreeHead), 1);
  ASSERT_EQ(enter_int(t, 7, 70), 1);  // takes the freed entry
  EXPECT_EQ(scan_keys(t), (std::vector<int32_t>{5, 7, 9}));

  // Buffers shorter than the key or the data get what fits; an early end frees the cursor.
  void *cursor = nullptr;
  char key[2] = {'#', '#'};
  int32_t data = -1;
  ASSERT_EQ(phash_next(t, &cursor, key, 1, &data, sizeof data), 1);
  EXPECT_EQ(key[0], 5);
  EXPECT_EQ(key[1], '#');
  EXPECT_EQ(data, 50);
  ASSERT_NE(cursor, nullptr);
  phash_term_scan(&cursor);
  EXPECT_EQ(cursor, nullptr);
  // A scan of an empty table ends at once, and a scan without a table frees its cursor.
  phash_t *empty = open(71, 3);
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(scan_keys(empty).empty());
  ASSERT_EQ(phash_next(t, &cursor, key, 1, &data, sizeof data), 1);
  EXPECT_EQ(phash_next(nullptr, &cursor, key, 1, &data, sizeof data), 0);
  EXPECT_EQ(cursor, nullptr);
}

TEST_F(NtPhashTest, SameGuidWithAnotherSizeFails) {
  phash_t *t = open(80, 10, 4, 4);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(enter_int(t, 1, 10), 1);
  struct Case {
    int32_t max, key, data;
  };
  const Case cases[] = {{11, 4, 4}, {10, 8, 4}, {10, 4, 8}, {20, 4, 4}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.max << " " << c.key << " " << c.data);
    phash_t *other = reinterpret_cast<phash_t *>(1);
    EXPECT_EQ(phash_create(TableGuid(80).get(), c.max, c.key, c.data, phash_int_hash_fn,
                           phash_int_keycmp_fn, "other", 0, &other),
              0);
    EXPECT_EQ(other, nullptr);
  }
  EXPECT_EQ(lookup_int(t, 1), 10);
}

// Indexes read from the table that point outside it (a damaged backing file) never reach
// memory outside the sub-area: the operation misses and the table is emptied at the next
// writable lock.
TEST_F(NtPhashTest, DamagedIndexesEmptyTheTable) {
  // Table of 16 entries, 17 buckets.  Keys 1 and 18 share bucket 1: 18 (entry 1) heads the
  // chain and links to 1 (entry 0); 2 is entry 2, 3 entry 3; the free list starts at entry 4.
  enum Op { kLookup1, kLookup35, kLookup2, kEnterNew, kDelete1 };
  struct Case {
    const char *name;
    std::function<void(phash_t *)> damage;
    Op op;
    bool marked;  // left inconsistent for the next lock, rather than emptied at this one
  };
  const Case cases[] = {
      {"bucket head one past the entries", [](phash_t *t) { set_word(t, bucket_off(1), 16); },
       kLookup1, true},
      {"bucket head far outside", [](phash_t *t) { set_word(t, bucket_off(1), INT32_MAX); },
       kLookup1, true},
      {"negative bucket head", [](phash_t *t) { set_word(t, bucket_off(2), -2); }, kLookup2, true},
      {"chain link outside", [](phash_t *t) { set_word(t, entry_off(t, 1), 1000); }, kLookup1,
       true},
      {"chain that loops", [](phash_t *t) { set_word(t, entry_off(t, 0), 1); }, kLookup35, true},
      {"free-list head outside", [](phash_t *t) { set_word(t, kOffFreeHead, 16); }, kEnterNew,
       true},
      {"free-list link outside", [](phash_t *t) { set_word(t, entry_off(t, 4), -7); }, kEnterNew,
       true},
      {"free-list entry in use", [](phash_t *t) { bytes(t)[entry_off(t, 4) + 8] = 1; }, kEnterNew,
       true},
      {"successor of a deleted entry outside", [](phash_t *t) { set_word(t, entry_off(t, 0), 99); },
       kDelete1, true},
      {"maximum past the sub-area", [](phash_t *t) { set_word(t, kOffMax, 1000000); }, kLookup2,
       false},
      {"key size past the sub-area", [](phash_t *t) { set_word(t, kOffKeySize, 5000); }, kLookup2,
       false},
      {"bucket count past the sub-area", [](phash_t *t) { set_word(t, kOffBuckets, INT32_MAX); },
       kLookup2, false},
  };
  uint32_t n = 100;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    phash_t *t = open(n++, 16);
    ASSERT_NE(t, nullptr);
    for (int32_t k : {1, 18, 2, 3}) ASSERT_EQ(enter_int(t, k, k * 10), 1);
    ASSERT_EQ(word(t, bucket_off(1)), 1);
    c.damage(t);
    switch (c.op) {
      case kLookup1: EXPECT_EQ(lookup_int(t, 1), -1); break;
      case kLookup35: EXPECT_EQ(lookup_int(t, 35), -1); break;
      case kLookup2: EXPECT_EQ(lookup_int(t, 2), -1); break;
      case kEnterNew: EXPECT_EQ(enter_int(t, 5, 50), 0); break;
      case kDelete1: EXPECT_EQ(delete_int(t, 1), 0); break;
    }
    EXPECT_EQ(bytes(t)[kOffConsistent], c.marked ? 0 : 1);
    // The next lock empties the table and writes its shape again.
    EXPECT_EQ(lookup_int(t, 3), -1);
    EXPECT_EQ(bytes(t)[kOffConsistent], 1);
    EXPECT_EQ(word(t, kOffMax), 16);
    EXPECT_EQ(word(t, kOffBuckets), 17);
    EXPECT_EQ(word(t, kOffKeySize), 4);
    EXPECT_EQ(word(t, kOffFreeHead), 0);
    EXPECT_TRUE(scan_keys(t).empty());
    EXPECT_EQ(enter_int(t, 3, 31), 1);
    EXPECT_EQ(lookup_int(t, 3), 31);
  }
}

// A directory entry of the area that points outside it (a damaged backing file) is no table:
// opening it fails, and the flush and the statistics pass it by.
TEST_F(NtPhashTest, DirectoryEntryOutsideTheAreaIsNoTable) {
  phash_t *t = open(140, 16);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(enter_int(t, 1, 10), 1);
  shmem_area_t *area = t->subarea->area;
  auto *entry = static_cast<unsigned char *>(area->view) + 24 + 24 * size_t(t->subarea->index);
  uint32_t offset;
  std::memcpy(&offset, entry + 16, 4);
  for (uint32_t bad : {0xFFFFFF00u, area->total_size - 8, 0u}) {
    SCOPED_TRACE(bad);
    std::memcpy(entry + 16, &bad, 4);
    phash_t *again = reinterpret_cast<phash_t *>(1);
    EXPECT_EQ(phash_create(TableGuid(140).get(), 16, 4, 4, phash_int_hash_fn,
                           phash_int_keycmp_fn, "ints", 0, &again),
              0);
    EXPECT_EQ(again, nullptr);
    EXPECT_EQ(phash_flush_private_tables(), 1);
    qltest::ChildResult r = qltest::run_child([] {
      phash_display_stats();
      return 0;
    });
    EXPECT_TRUE(r.exited) << r.signal;
    EXPECT_EQ(r.out.find("ints "), std::string::npos) << r.out;
  }
  std::memcpy(entry + 16, &offset, 4);
  EXPECT_EQ(lookup_int(t, 1), 10);  // the flushes passed it by
}

// A damage found inside a lock bracket stays marked when the bracket ends.
TEST_F(NtPhashTest, UnlockKeepsAnInconsistencyForTheNextLock) {
  phash_t *t = open(150, 16);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(enter_int(t, 1, 10), 1);
  ASSERT_EQ(enter_int(t, 2, 20), 1);
  ASSERT_EQ(phash_lock(t), 1);
  ASSERT_EQ(phash_lock(t), 1);  // the area lock is recursive for its owner
  EXPECT_EQ(enter_int(t, 3, 30), 1);
  set_word(t, bucket_off(1), -5);
  EXPECT_EQ(lookup_int(t, 1), -1);
  EXPECT_EQ(phash_unlock(t), 1);
  EXPECT_EQ(phash_unlock(t), 1);
  EXPECT_EQ(bytes(t)[kOffConsistent], 0);
  EXPECT_EQ(lookup_int(t, 2), -1);
  EXPECT_TRUE(scan_keys(t).empty());
}

// A fault raised by the caller's compare function while an enter walks the table leaves it
// marked inconsistent and the lock released; a fault during a lookup leaves it as it was.
struct CompareFault {};
bool g_compare_faults = false;
int faulting_keycmp(const void *key, const void *stored) {
  if (g_compare_faults) throw CompareFault{};
  return phash_int_keycmp_fn(key, stored);
}

TEST_F(NtPhashTest, FaultInTheCompareFunction) {
  phash_t *t = nullptr;
  ASSERT_EQ(phash_create(TableGuid(160).get(), 16, 4, 4, phash_int_hash_fn, faulting_keycmp,
                         "faults", 0, &t),
            1);
  ASSERT_NE(keep(t), nullptr);
  ASSERT_EQ(enter_int(t, 1, 10), 1);
  g_compare_faults = true;
  EXPECT_THROW(lookup_int(t, 18), CompareFault);
  EXPECT_EQ(bytes(t)[kOffConsistent], 1);
  EXPECT_THROW(enter_int(t, 18, 180), CompareFault);
  g_compare_faults = false;
  EXPECT_EQ(bytes(t)[kOffConsistent], 0);
  // The lock was released: another thread gets it.
  auto other = std::async(std::launch::async, [t] { return lookup_int(t, 1); });
  ASSERT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(other.get(), -1);  // emptied by that lookup
  EXPECT_EQ(bytes(t)[kOffConsistent], 1);
}

namespace ntphash_test {

// The area's last-update time, in seconds by the host clock, at offset 8 of its header.
int64_t area_stamp(const phash_t *t) {
  int64_t v;
  std::memcpy(&v, static_cast<const char *>(t->subarea->area->view) + 8, sizeof v);
  return v;
}
void clear_area_stamp(const phash_t *t) {
  const int64_t zero = 0;
  std::memcpy(static_cast<char *>(t->subarea->area->view) + 8, &zero, sizeof zero);
}

}  // namespace ntphash_test

using ntphash_test::area_stamp;
using ntphash_test::clear_area_stamp;

TEST_F(NtPhashTest, EveryChangeStampsTheAreaWithTheHostClockAndReadsDoNot) {
  constexpr int64_t kOffset = 1000000;
  host().set_setting("clock.offset", std::to_string(kOffset));
  phash_t *t = open(175, 2);
  phash_t *faulting = nullptr;
  ASSERT_EQ(phash_create(TableGuid(176).get(), 16, 4, 4, phash_int_hash_fn, faulting_keycmp,
                         "faults", 0, &faulting),
            1);
  ASSERT_TRUE(t && keep(faulting));
  ASSERT_EQ(enter_int(faulting, 1, 10), 1);
  struct Case {
    const char *what;
    std::function<void()> run;
    bool stamps;
  };
  const Case cases[] = {
      {"a new key", [&] { EXPECT_EQ(enter_int(t, 1, 10), 1); }, true},
      {"a replace", [&] { EXPECT_EQ(enter_int(t, 1, 11), 1); }, true},
      {"a lookup", [&] { EXPECT_EQ(lookup_int(t, 1), 11); }, false},
      {"the last free entry", [&] { EXPECT_EQ(enter_int(t, 2, 20), 1); }, true},
      {"a new key refused by the full table", [&] { EXPECT_EQ(enter_int(t, 3, 30), 0); }, true},
      {"a delete of an absent key", [&] { EXPECT_EQ(delete_int(t, 3), 0); }, false},
      {"a delete", [&] { EXPECT_EQ(delete_int(t, 2), 1); }, true},
      {"a scan", [&] { EXPECT_EQ(scan_keys(t), std::vector<int32_t>{1}); }, false},
      {"an enter broken off by a fault of the compare function",
       [&] {
         g_compare_faults = true;
         EXPECT_THROW(enter_int(faulting, 18, 180), CompareFault);  // 18 shares 1's bucket
         g_compare_faults = false;
       },
       true},
      {"an enter that finds a chain leading outside the table",
       [&] {
         set_word(t, bucket_off(4), 99);  // key 4's bucket
         EXPECT_EQ(enter_int(t, 4, 40), 0);
       },
       true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    clear_area_stamp(t);
    const int64_t before = int64_t(std::time(nullptr)) + kOffset;
    c.run();
    const int64_t after = int64_t(std::time(nullptr)) + kOffset;
    if (c.stamps) {
      EXPECT_GE(area_stamp(t), before);
      EXPECT_LE(area_stamp(t), after);
    } else {
      EXPECT_EQ(area_stamp(t), 0);
    }
  }
}

// Every change of the content and every emptying counts, from any handle or process, and nothing sets
// the count back: an emptied and refilled table never shows the count it had.  A table being
// changed, or left inconsistent, gives no count.
TEST_F(NtPhashTest, ChangeCountCountsEveryChangeAndEmptyingAndNeverGoesBack) {
  phash_t *t = open(177, 2);
  ASSERT_NE(t, nullptr);
  auto count = [t] {
    uint32_t n = 0;
    return phash_change_count(t, &n) == 1 ? int64_t(n) : int64_t(-1);
  };
  ASSERT_GE(count(), 0);
  struct Case {
    const char *what;
    std::function<void()> run;
    int64_t more;
  };
  const Case cases[] = {
      {"a new key", [&] { EXPECT_EQ(enter_int(t, 1, 10), 1); }, 1},
      {"a replace", [&] { EXPECT_EQ(enter_int(t, 1, 11), 1); }, 1},
      {"a lookup", [&] { EXPECT_EQ(lookup_int(t, 1), 11); }, 0},
      {"the last free entry", [&] { EXPECT_EQ(enter_int(t, 2, 20), 1); }, 1},
      {"a new key refused by the full table", [&] { EXPECT_EQ(enter_int(t, 3, 30), 0); }, 0},
      {"a delete of an absent key", [&] { EXPECT_EQ(delete_int(t, 3), 0); }, 0},
      {"a delete", [&] { EXPECT_EQ(delete_int(t, 2), 1); }, 1},
      {"a scan", [&] { EXPECT_EQ(scan_keys(t), std::vector<int32_t>{1}); }, 0},
      {"the flush that empties it", [&] { EXPECT_EQ(phash_flush_private_tables(), 1); }, 1},
      {"the same key entered again", [&] { EXPECT_EQ(enter_int(t, 1, 11), 1); }, 1},
      {"an emptying by the lock of a table found inconsistent",
       [&] {
         bytes(t)[kOffConsistent] = 0;
         EXPECT_EQ(count(), -1);
         EXPECT_EQ(lookup_int(t, 1), -1);
       },
       1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const int64_t before = count();
    c.run();
    EXPECT_EQ(count(), before + c.more);
  }
  // The count takes the three bytes after the consistent flag, and wraps there.
  for (size_t i = 81; i < 84; ++i) bytes(t)[i] = 0xFF;
  EXPECT_EQ(count(), 0xFFFFFF);
  EXPECT_EQ(enter_int(t, 5, 50), 1);
  EXPECT_EQ(count(), 0);
  EXPECT_EQ(bytes(t)[kOffConsistent], 1);
  EXPECT_EQ(word(t, kOffFlags), 0);
  uint32_t n = 0;
  EXPECT_EQ(phash_change_count(nullptr, &n), 0);
  EXPECT_EQ(phash_change_count(t, nullptr), 0);
}

TEST_F(NtPhashTest, FlushEmptiesTheTablesOfOneAreaNotKeptOnFlush) {
  phash_t *plain = open(170, 10, 4, 4, PHASH_GLOBAL);
  phash_t *kept = open(171, 10, 4, 4, PHASH_GLOBAL | PHASH_KEEP_ON_FLUSH);
  phash_t *personal = open(172, 10);
  ASSERT_TRUE(plain && kept && personal);
  for (phash_t *t : {plain, kept, personal}) ASSERT_EQ(enter_int(t, 4, 40), 1);
  EXPECT_EQ(phash_flush_global_tables(), 1);
  EXPECT_EQ(lookup_int(plain, 4), -1);
  EXPECT_EQ(lookup_int(kept, 4), 40);
  EXPECT_EQ(lookup_int(personal, 4), 40);
  EXPECT_EQ(word(plain, kOffLookups), 1);  // the statistics start again
  EXPECT_EQ(phash_flush_private_tables(), 1);
  EXPECT_EQ(lookup_int(personal, 4), -1);
  EXPECT_EQ(lookup_int(kept, 4), 40);
}

namespace ntphash_test {

// The minor faults taken by entering the keys from..to-1 (value = key).
long faults_entering(phash_t *t, int32_t from, int32_t to) {
  const long before = qltest::minor_faults();
  for (int32_t k = from; k < to; ++k) EXPECT_EQ(enter_int(t, k, k), 1) << k;
  return qltest::minor_faults() - before;
}

}  // namespace ntphash_test

using ntphash_test::faults_entering;
using qltest::kernel_prefaults;

// The flush writes the area back, which leaves its pages to fault on their next write; the
// tables it emptied are refilled without that.  A table kept on flushes shows the faults.
TEST_F(NtPhashTest, FlushedTableIsRefilledWithoutFaultingPageByPage) {
  constexpr int32_t kKeys = 4096;
  phash_t *emptied = open(177, kKeys);
  phash_t *kept = open(178, 2 * kKeys, 4, 4, PHASH_KEEP_ON_FLUSH);
  ASSERT_TRUE(emptied && kept);
  faults_entering(emptied, 0, kKeys);
  faults_entering(kept, 0, kKeys);
  ASSERT_EQ(phash_flush_private_tables(), 1);
  EXPECT_EQ(lookup_int(emptied, 7), -1);
  EXPECT_EQ(lookup_int(kept, 7), 7);
  const long kept_faults = faults_entering(kept, kKeys, 2 * kKeys);
  const long refill_faults = faults_entering(emptied, 0, kKeys);
  EXPECT_EQ(lookup_int(emptied, kKeys - 1), kKeys - 1);
  // A file system that keeps written-back pages writable shows no difference to look at.
  if (kept_faults >= 8 && kernel_prefaults()) {
    EXPECT_LT(refill_faults * 4, kept_faults);
  }
}

TEST_F(NtPhashTest, TwoProcessesEnteringAtOnceLoseNothing) {
  phash_t *t = open(180, 5000, 4, 4, PHASH_GLOBAL);
  ASSERT_NE(t, nullptr);
  constexpr int32_t kPerChild = 2000;
  // The children start together when the parent closes the pipe's writing end.
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  std::vector<pid_t> children;
  for (int32_t base : {0, 100000}) {
    std::fflush(nullptr);
    pid_t pid = qltest::fork_child();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(start[1]);
      char c;
      (void)!read(start[0], &c, 1);
      int failed = 0;
      for (int32_t k = base; k < base + kPerChild; ++k) failed += enter_int(t, k, k + 7) != 1;
      _exit(failed ? 1 : 0);
    }
    children.push_back(pid);
  }
  ::close(start[0]);
  ::close(start[1]);
  for (pid_t pid : children) {
    int status = -1;
    ASSERT_EQ(qltest::wait_child(pid, &status), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  std::vector<int32_t> keys = scan_keys(t);
  EXPECT_EQ(keys.size(), size_t(2 * kPerChild));
  for (int32_t base : {0, 100000}) {
    for (int32_t k = base; k < base + kPerChild; ++k) EXPECT_EQ(lookup_int(t, k), k + 7) << k;
  }
  EXPECT_EQ(word(t, 68), 2 * kPerChild);  // enters
}

TEST_F(NtPhashTest, StatisticsOfBothAreas) {
  phash_t *g = open(190, 10, 4, 4, PHASH_GLOBAL, "Global names");
  phash_t *p = open(191, 8, 4, 4, 0, "A private table whose name is longer than thirty");
  ASSERT_TRUE(g && p);
  for (int32_t k : {1, 2, 3}) ASSERT_EQ(enter_int(g, k, k), 1);
  ASSERT_EQ(enter_int(g, 3, 33), 1);
  ASSERT_EQ(delete_int(g, 2), 1);
  for (int32_t k : {1, 2, 3, 4, 5}) lookup_int(g, k);
  ASSERT_EQ(enter_int(p, 9, 9), 1);
  qltest::ChildResult r = qltest::run_child([] {
    phash_display_stats();
    return 0;
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.err, "");
  const std::string banner = "\n==========================================================\n";
  const std::string heading =
      "\n------------------- Persistent Hash Table Statistics --------------------------\n"
      "      Table Name       Lookups    Hits  Enters Replaces Deletes    Size    Used\n";
  size_t global = r.out.find(banner +
                             "=====================  Global Cache  =====================\n"
                             "==========================================================\n\n");
  size_t personal = r.out.find(banner +
                               "=====================  Private Cache =====================\n"
                               "==========================================================\n\n");
  ASSERT_EQ(global, 0u) << r.out;
  ASSERT_NE(personal, std::string::npos) << r.out;
  size_t global_heading = r.out.find(heading, global);
  ASSERT_LT(global_heading, personal) << r.out;
  EXPECT_NE(r.out.find("Shared Memory Area Statistics", global), std::string::npos);
  // (3 - 1) x 100 / 10; the name cut at 30 characters.
  const std::string global_line =
      "Global names                 5       2       3        1       1      10  20.00%\n";
  const std::string private_line =
      "A private table whose name is        0       0       1        0       0       8  12.50%\n";
  EXPECT_EQ(r.out.find(global_line), global_heading + heading.size()) << r.out;
  size_t private_heading = r.out.find(heading, personal);
  ASSERT_NE(private_heading, std::string::npos);
  EXPECT_EQ(r.out.find(private_line), private_heading + heading.size()) << r.out;
  EXPECT_EQ(r.out.find("Global names", personal), std::string::npos);
}

// --- Read-only tables: the debug mode maps the named backing file read-only ---
//
// The switch is read when the area is set up, so the read-only side runs in a fresh copy of
// the test program with the switch set; it prints what each call gave.
void read_only_probe() {
  phash_t *t = nullptr;
  std::printf("create %d\n", phash_create(TableGuid(200).get(), 16, 4, 4, phash_int_hash_fn,
                                          phash_int_keycmp_fn, "ints", 0, &t));
  if (!t) return;
  std::printf("readonly %d\n", t->readonly);
  std::printf("lookup %d %d\n", lookup_int(t, 1), lookup_int(t, 18));
  std::printf("damaged %d\n", lookup_int(t, 2));  // its bucket head points outside
  std::printf("enter %d\n", enter_int(t, 5, 50));
  std::printf("delete %d\n", delete_int(t, 1));
  int locked = phash_lock(t);
  std::printf("lock %d unlock %d\n", locked, phash_unlock(t));
  int global = phash_flush_global_tables();
  std::printf("flush %d %d\n", global, phash_flush_private_tables());
  void *cursor = nullptr;
  int32_t key = 0, value = 0;
  int entries = 0;
  while (phash_next(t, &cursor, &key, sizeof key, &value, sizeof value)) ++entries;
  std::printf("scan %d\n", entries);
  std::printf("lookups %d\n", word(t, kOffLookups));
  phash_t *other = nullptr;
  std::printf("other %d\n", phash_create(TableGuid(201).get(), 16, 4, 4, phash_int_hash_fn,
                                         phash_int_keycmp_fn, "ints", 0, &other));
  phash_close(t);
}

struct Probe {
  Probe() {
    if (!std::getenv("QL_NTPHASH_PROBE")) return;
    read_only_probe();
    std::fflush(stdout);
    _exit(0);
  }
} probe;

TEST_F(NtPhashTest, ReadOnlyTableAnswersLookupsAndRefusesChanges) {
  std::string file;
  {
    phash_t *t = open(200, 16);
    ASSERT_NE(t, nullptr);
    for (int32_t k : {1, 18, 2, 3}) ASSERT_EQ(enter_int(t, k, k * 10), 1);
    set_word(t, bucket_off(2), 1 << 30);
    shmem_area_t *area = t->subarea->area;
    file = area->file_path;
    shmem_commit_area(area);
  }
  set_env("ORVEX_DEBUG_SHMEM_FILE", file.c_str());
  set_env("QL_NTPHASH_PROBE", "1");
  qltest::ChildResult r = qltest::run_program({"/proc/self/exe"});
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.out,
            "create 1\n"
            "readonly 1\n"
            "lookup 10 180\n"
            "damaged -1\n"
            "enter 0\n"
            "delete 0\n"
            "lock 0 unlock 1\n"
            "flush 1 1\n"
            "scan 4\n"
            "lookups 0\n"
            "other 0\n");
}

}  // namespace
