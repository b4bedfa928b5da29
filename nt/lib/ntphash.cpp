// Persistent hash tables: fixed-size tables in a sub-area of a shared memory area, their hash
// and compare functions, flushing and the statistics report.
#include "nt/ntphash.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>

#include "host/host.h"
#include "host/host_kobj.h"
#include "host/host_sec.h"
#include "ql/bucket.h"
#include "ql/text_hash.h"

namespace {

// The table's header at the start of its sub-area (a file format, little-endian, as the host):
//
//   offset  size  field
//   0       4     magic "Phas"
//   4       4     maximum number of entries
//   8       4     number of buckets, 0 in a sub-area that was never initialised
//   12      4     entry size
//   16      4     key size
//   20      4     data size
//   24      4     head of the free list, -1 when empty
//   28      31    display name, at most 30 characters and a NUL
//   59      1     reserved
//   60      20    statistics: lookups, hits, enters, replaces, deletes
//   80      1     consistent flag: 1 while no change is under way
//   81      3     change count: one more for every change of the content and every emptying,
//                 modulo 2^24, never set back (a sub-area never initialised starts it at 0)
//   84      4     flags given at creation (PHASH_GLOBAL, PHASH_KEEP_ON_FLUSH)
//   88      4     trailer "hTbl"
//
// The counters are unsigned here so that a damaged file's values wrap instead of overflowing;
// they are shown as the signed numbers they are in the file.
struct Header {
  char magic[4];
  int32_t max_entries;
  int32_t buckets;
  int32_t entry_size;
  int32_t key_size;
  int32_t data_size;
  int32_t free_head;
  char name[31];
  uint8_t reserved1;
  uint32_t lookups;
  uint32_t hits;
  uint32_t enters;
  uint32_t replaces;
  uint32_t deletes;
  uint8_t consistent;
  uint8_t changes[3];
  uint32_t flags;
  char trailer[4];
};
static_assert(sizeof(Header) == 92);
static_assert(offsetof(Header, free_head) == 24);
static_assert(offsetof(Header, name) == 28);
static_assert(offsetof(Header, lookups) == 60);
static_assert(offsetof(Header, deletes) == 76);
static_assert(offsetof(Header, consistent) == 80);
static_assert(offsetof(Header, changes) == 81);
static_assert(offsetof(Header, flags) == 84);
static_assert(offsetof(Header, trailer) == 88);

constexpr char kNtphashMagic[4] = {'P', 'h', 'a', 's'};
constexpr char kNtphashTrailer[4] = {'h', 'T', 'b', 'l'};
constexpr int32_t kNone = -1;
constexpr size_t kNameMax = 30;
constexpr int32_t kBucketCounts[] = {7, 17, 31, 61, 127, 257, 509, 1021, 2053, 4093};

// An entry: {next index (4), key, in-use byte, data, padding to a multiple of 4}.
constexpr size_t kNextSize = 4;
constexpr size_t kEntryOverhead = kNextSize + 1;

// The shape of a table, from its maximum, key size and data size.
struct Geometry {
  int32_t max_entries;
  int32_t buckets;
  int32_t key_size;
  int32_t data_size;
  int32_t entry_size;
  uint64_t size;  // of the whole table: header, buckets and entries
};

// False for sizes no table can have: no entries, negative sizes, or a table past 4 GiB.
bool geometry_of(int32_t max_entries, int32_t key_size, int32_t data_size, Geometry *out) {
  if (max_entries < 1 || key_size < 0 || data_size < 0) return false;
  uint64_t entry = (uint64_t(key_size) + uint64_t(data_size) + kEntryOverhead + 3) & ~uint64_t(3);
  if (entry > INT32_MAX) return false;
  int32_t buckets = kBucketCounts[std::size(kBucketCounts) - 1];
  for (int32_t b : kBucketCounts) {
    if (b >= max_entries) {
      buckets = b;
      break;
    }
  }
  uint64_t size = sizeof(Header) + 4 * uint64_t(buckets) + uint64_t(max_entries) * entry;
  if (size > UINT32_MAX) return false;
  *out = {max_entries, buckets, key_size, data_size, int32_t(entry), size};
  return true;
}

Header *header_of(const phash_t *t) { return static_cast<Header *>(t->header); }

// The consistent flag and the change count share the aligned word at offset 80 (the flag in
// its low byte, the count above it), written whole under the area mutex and read whole
// without it, so that a reader sees a flag and a count of the same moment.
uint32_t *state_word(Header *h) { return reinterpret_cast<uint32_t *>(&h->consistent); }
constexpr uint32_t kCountOne = 0x100;

// One more change, the flag left as it is.
void count_change(Header *h) {
  const uint32_t w = __atomic_load_n(state_word(h), __ATOMIC_RELAXED);
  __atomic_store_n(state_word(h), (w & 0xFFu) | ((w + kCountOne) & ~0xFFu), __ATOMIC_RELEASE);
}

// The consistent flag set, the count left as it is.
void set_consistent(Header *h, uint8_t consistent) {
  const uint32_t w = __atomic_load_n(state_word(h), __ATOMIC_RELAXED);
  __atomic_store_n(state_word(h), (w & ~0xFFu) | consistent, __ATOMIC_RELEASE);
}

bool intact(const Header *h) {
  return std::memcmp(h->magic, kNtphashMagic, 4) == 0 &&
         std::memcmp(h->trailer, kNtphashTrailer, 4) == 0;
}

// A sub-area that holds a table header at all: big enough, aligned as the format places it,
// magic and trailer in place.  Sub-areas of other kinds share the directory with the tables.
bool holds_table(const void *address, uint32_t size) {
  return address && size >= sizeof(Header) &&
         reinterpret_cast<uintptr_t>(address) % alignof(Header) == 0 &&
         intact(static_cast<const Header *>(address));
}

// The header's own geometry, when it is one a table can have and fits in `size` bytes.
bool header_geometry(const Header *h, uint32_t size, Geometry *out) {
  Geometry g;
  if (!geometry_of(h->max_entries, h->key_size, h->data_size, &g)) return false;
  if (g.buckets != h->buckets || g.entry_size != h->entry_size || g.size > size) return false;
  *out = g;
  return true;
}

// True when the header still describes the table this handle opened: a header changed since
// (a damaged file) would send every index past the handle's arrays.
bool matches(const Header *h, const phash_t *t) {
  return h->max_entries == t->max_entries && h->buckets == t->bucket_count &&
         h->entry_size == t->entry_size && h->key_size == t->key_size &&
         h->data_size == t->data_size;
}

// Empties a table of geometry g: every bucket empty, every entry zero and on the free list in
// index order, the statistics at 0.  The geometry is written again, so that a header whose
// sizes were damaged describes its arrays once more.
void empty_table(Header *h, const Geometry &g) {
  h->max_entries = g.max_entries;
  h->buckets = g.buckets;
  h->entry_size = g.entry_size;
  h->key_size = g.key_size;
  h->data_size = g.data_size;
  auto *base = reinterpret_cast<unsigned char *>(h);
  auto *buckets = reinterpret_cast<int32_t *>(base + sizeof(Header));
  unsigned char *entries = base + sizeof(Header) + 4 * size_t(g.buckets);
  for (int32_t i = 0; i < g.buckets; ++i) buckets[i] = kNone;
  std::memset(entries, 0, size_t(g.max_entries) * size_t(g.entry_size));
  for (int32_t i = 0; i < g.max_entries; ++i) {
    int32_t next = i + 1 < g.max_entries ? i + 1 : kNone;
    std::memcpy(entries + size_t(i) * size_t(g.entry_size), &next, kNextSize);
  }
  h->free_head = 0;
  h->lookups = h->hits = h->enters = h->replaces = h->deletes = 0;
  count_change(h);
}

Geometry geometry_of_handle(const phash_t *t) {
  return {t->max_entries, t->bucket_count, t->key_size, t->data_size, t->entry_size, 0};
}

// --- Entries ---

unsigned char *entry(const phash_t *t, int32_t index) {
  return t->entries + size_t(index) * size_t(t->entry_size);
}
int32_t next_of(const unsigned char *e) {
  int32_t next;
  std::memcpy(&next, e, kNextSize);
  return next;
}
void set_next(unsigned char *e, int32_t next) { std::memcpy(e, &next, kNextSize); }
unsigned char *key_of(unsigned char *e) { return e + kNextSize; }
unsigned char &in_use(const phash_t *t, unsigned char *e) { return e[kNextSize + t->key_size]; }
unsigned char *data_of(const phash_t *t, unsigned char *e) {
  return e + kEntryOverhead + t->key_size;
}

bool valid_index(const phash_t *t, int32_t index) { return index >= 0 && index < t->max_entries; }
// A link may also end a chain or the free list.
bool valid_link(const phash_t *t, int32_t index) { return index == kNone || valid_index(t, index); }

// Writes len bytes of data and zeros up to the data size.
void put_data(const phash_t *t, unsigned char *e, const void *data, int32_t len) {
  unsigned char *d = data_of(t, e);
  if (len > 0) std::memcpy(d, data, size_t(len));
  std::memset(d + len, 0, size_t(t->data_size - len));
}

// --- Locking ---

// Takes the area mutex for an operation on the table.  A writable table that a writer left in
// the middle of a change, or whose header no longer matches the handle, is emptied first.
// False, with the mutex released, when it cannot be taken, the header is broken, or a
// read-only table's header does not match: the operation then fails or misses.
bool lock_table(phash_t *t) {
  if (!shmem_lock_mutex(t->subarea)) return false;
  Header *h = header_of(t);
  bool usable = intact(h);
  if (usable && t->readonly) {
    usable = matches(h, t);
  } else if (usable && (!matches(h, t) || h->consistent != 1)) {
    empty_table(h, geometry_of_handle(t));
    set_consistent(h, 1);
    shmem_commit_subarea(t->subarea);
  }
  if (!usable) shmem_unlock_mutex(t->subarea);
  return usable;
}

// The table lock of one operation.  On release a writable table is marked consistent again,
// unless the operation found it damaged (the next lock empties it) or a fault went through
// while a change was under way (a raise from the caller's compare function): a half-made
// change is never taken for a table at rest.  A fault during a lookup or a scan changed
// nothing, and the table is marked consistent.
//
// The area's time stamp is set once per change, when it begins: the clock read behind it
// costs as much as the rest of an enter, and the release of the same operation, a moment
// later, would write the same second again.  Set at the beginning, the stamp also covers a
// change that its process never ends.
class TableLock {
 public:
  enum Kind { kRead, kChange };
  // Only a change asks for the faults under way: a lookup's release is the same either way.
  TableLock(phash_t *t, Kind kind)
      : t_(t), kind_(kind), exceptions_(kind == kChange ? std::uncaught_exceptions() : 0) {}
  TableLock(const TableLock &) = delete;
  TableLock &operator=(const TableLock &) = delete;

  bool acquire() {
    locked_ = lock_table(t_);
    return locked_;
  }
  // A change begins: until the release the table reads as inconsistent.
  void begin_change() {
    set_consistent(header_of(t_), 0);
    shmem_commit_subarea(t_->subarea);
    stamped_ = true;
  }
  // The table's content changed: counted once per operation, while it reads as inconsistent.
  void changed() {
    if (!changed_) count_change(header_of(t_));
    changed_ = true;
  }
  // An index outside the table: the table stays marked inconsistent, so that the next writable
  // lock empties it.
  void damaged() { damaged_ = true; }

  ~TableLock() {
    if (!locked_) return;
    if (!t_->readonly) {
      Header *h = header_of(t_);
      const bool faulted = kind_ == kChange && std::uncaught_exceptions() > exceptions_;
      if (damaged_ || faulted) {
        set_consistent(h, 0);
        if (!stamped_) shmem_commit_subarea(t_->subarea);
      } else {
        set_consistent(h, 1);
        if (changed_ && !stamped_) shmem_commit_subarea(t_->subarea);
      }
    }
    shmem_unlock_mutex(t_->subarea);
  }

 private:
  phash_t *t_;
  Kind kind_;
  int exceptions_;
  bool locked_ = false;
  bool changed_ = false;
  bool damaged_ = false;
  bool stamped_ = false;  // the area's time stamp was set by this operation
};

// Where a key lies in its bucket's chain.
struct NtphashFound {
  enum { kAbsent, kPresent, kDamaged } state;
  int32_t index;
  int32_t previous;  // kNone when the entry heads its bucket
};

// Walks the chain of bucket b.  A chain is never longer than the table: an index outside the
// entry array, or more links than entries (a loop), is damage.
NtphashFound find(phash_t *t, uint32_t b, const void *key) {
  int32_t index = t->buckets[b];
  int32_t previous = kNone;
  for (int32_t seen = 0; index != kNone; ++seen) {
    if (!valid_index(t, index) || seen >= t->max_entries)
      return {NtphashFound::kDamaged, index, previous};
    unsigned char *e = entry(t, index);
    if (t->keycmp(key, key_of(e))) return {NtphashFound::kPresent, index, previous};
    previous = index;
    index = next_of(e);
  }
  return {NtphashFound::kAbsent, kNone, previous};
}

size_t copy_len(int32_t wanted, int32_t available) {
  if (wanted <= 0) return 0;
  return size_t(wanted < available ? wanted : available);
}

// Empties the tables of one area that are not kept on flushes.
//
// Writing the area back to its file leaves every page of it read-only to the processor, so
// that the enters that refill an emptied table would each trap on the first write to a page
// of it, one page at a time (a few microseconds apiece on a disk file, as much as a dozen
// enters).  The emptied tables, and the area header that every change stamps, are made
// writable again in one pass after the write-back.
int flush_area(int global) {
  shmem_area_t *area = nullptr;
  if (!shmem_create_area(nullptr, global, &area) || !area) return 0;
  if (shmem_is_area_readonly(area)) return 1;
  if (!shmem_lock_area_mutex(area)) return 0;
  struct Emptied {
    void *address;
    uint64_t size;
  } emptied[SHMEM_MAX_SUBAREAS];
  size_t emptied_count = 0;
  int32_t cursor = 0;
  void *address = nullptr;
  uint32_t size = 0;
  while (shmem_walk_subarea_info(area, &cursor, &address, &size)) {
    if (!holds_table(address, size)) continue;
    auto *h = static_cast<Header *>(address);
    if (h->flags & PHASH_KEEP_ON_FLUSH) continue;
    Geometry g;
    if (header_geometry(h, size, &g)) {
      empty_table(h, g);
      set_consistent(h, 1);
      if (emptied_count < std::size(emptied)) emptied[emptied_count++] = {address, g.size};
    } else {
      // Sizes that do not fit the sub-area cannot be emptied by themselves; the next process
      // that opens the table re-writes them from its own.
      set_consistent(h, 0);
    }
  }
  shmem_commit_area(area);
  shmem_unlock_area_mutex(area);
  // Only a matter of speed: a range that cannot be made writable here faults as it is written,
  // and the caller's last error stays as the flush left it.
  const uint32_t last_error = host_get_last_error();
  if (emptied_count > 0) host_prefault_view_for_writes(area->view, SHMEM_HEADER_SIZE);
  for (size_t i = 0; i < emptied_count; ++i)
    host_prefault_view_for_writes(emptied[i].address, size_t(emptied[i].size));
  host_set_last_error(last_error);
  return 1;
}

// The statistics of one area's tables.
void display_area(shmem_area_t *area, const char *title, const char *no_area) {
  std::fputs("\n==========================================================\n", stdout);
  std::fputs(title, stdout);
  std::fputs("==========================================================\n\n", stdout);
  if (!area) {
    std::fflush(stdout);
    std::fputs(no_area, stderr);
    return;
  }
  shmem_display_area_stats(area);
  std::fputs("\n------------------- Persistent Hash Table Statistics --------------------------\n",
             stdout);
  std::fputs("      Table Name       Lookups    Hits  Enters Replaces Deletes    Size    Used\n",
             stdout);
  std::fflush(stdout);
  if (shmem_lock_area_mutex(area)) {
    int32_t cursor = 0;
    void *address = nullptr;
    uint32_t size = 0;
    while (shmem_walk_subarea_info(area, &cursor, &address, &size)) {
      if (!holds_table(address, size)) continue;
      const auto *h = static_cast<const Header *>(address);
      char name[kNameMax + 1];
      std::memcpy(name, h->name, kNameMax);
      name[kNameMax] = '\0';  // a damaged name is shown cut, never read past its field
      double used = h->max_entries > 0 ? double(int64_t(int32_t(h->enters)) - int32_t(h->deletes)) *
                                             100.0 / h->max_entries
                                       : 0.0;
      std::printf("%-22s %7d %7d %7d  %7d %7d %7d %6.2f%%\n", name, int32_t(h->lookups),
                  int32_t(h->hits), int32_t(h->enters), int32_t(h->replaces), int32_t(h->deletes),
                  h->max_entries, used);
    }
    shmem_unlock_area_mutex(area);
  }
  std::fflush(stdout);
}

}  // namespace

// --- Hash and compare functions ---

uint32_t phash_int_hash_fn(const void *key) {
  int32_t v;
  std::memcpy(&v, key, sizeof v);
  return uint32_t(v);
}

int phash_int_keycmp_fn(const void *key, const void *stored) {
  return std::memcmp(key, stored, sizeof(int32_t)) == 0;
}

// Each byte sign-extended, as the text's char is signed (0xE9 enters as 0xFFFFFFE9): the rule
// of the kernel services' string tables, summed eight characters at a time where it can be.
uint32_t phash_str_hash_fn(const void *key) { return ql_text_hash(static_cast<const char *>(key)); }

int phash_str_keycmp_fn(const void *key, const void *stored) {
  return std::strcmp(static_cast<const char *>(key), static_cast<const char *>(stored)) == 0;
}

uint32_t phash_sid_hash_fn(const void *key) {
  const auto *bytes = static_cast<const unsigned char *>(key);
  unsigned count = bytes[offsetof(nt_sid_t, sub_authority_count)];
  if (count > NT_SID_MAX_SUB_AUTHORITIES) count = NT_SID_MAX_SUB_AUTHORITIES;
  uint32_t h = 0;
  for (unsigned i = 0; i < count; ++i) {
    uint32_t sub;
    std::memcpy(&sub, bytes + offsetof(nt_sid_t, sub_authority) + 4 * i, sizeof sub);
    h += sub;
  }
  return h;
}

int phash_sid_keycmp_fn(const void *key, const void *stored) {
  return host_sid_equal(static_cast<const nt_sid_t *>(key), static_cast<const nt_sid_t *>(stored));
}

// --- Tables ---

int phash_create(const nt_guid_t *guid, int32_t max_entries, int32_t key_size, int32_t data_size,
                 phash_hash_fn_t hash_fn, phash_keycmp_fn_t keycmp_fn, const char *name,
                 uint32_t flags, phash_t **table) {
  if (!table) return 0;
  *table = nullptr;
  Geometry g;
  if (!guid || !geometry_of(max_entries, key_size, data_size, &g)) return 0;
  shmem_area_t *area = nullptr;
  if (!shmem_create_area(nullptr, (flags & PHASH_GLOBAL) ? 1 : 0, &area) || !area) return 0;
  shmem_subarea_t *subarea = nullptr;
  if (!shmem_create_subarea(area, uint32_t(g.size), guid, &subarea)) return 0;
  void *address = shmem_get_subarea_addr(subarea);
  if (!address || shmem_get_subarea_size(subarea) < g.size ||
      reinterpret_cast<uintptr_t>(address) % alignof(Header) != 0) {
    shmem_free_subarea(subarea);
    return 0;
  }
  auto *t = static_cast<phash_t *>(std::calloc(1, sizeof(phash_t)));
  if (!t) {
    shmem_free_subarea(subarea);
    return 0;
  }
  auto *base = static_cast<unsigned char *>(address);
  t->header = address;
  t->buckets = reinterpret_cast<int32_t *>(base + sizeof(Header));
  t->entries = base + sizeof(Header) + 4 * size_t(g.buckets);
  t->subarea = subarea;
  t->readonly = shmem_is_area_readonly(area);
  t->keycmp = keycmp_fn;
  t->hash = hash_fn;
  t->max_entries = g.max_entries;
  t->bucket_count = g.buckets;
  t->bucket_magic = ql_bucket_magic(uint32_t(g.buckets));
  t->key_size = g.key_size;
  t->data_size = g.data_size;
  t->entry_size = g.entry_size;

  bool ok = false;
  if (shmem_lock_mutex(subarea)) {
    Header *h = header_of(t);
    if (!t->readonly && h->buckets == 0) {
      std::memcpy(h->magic, kNtphashMagic, 4);
      std::memcpy(h->trailer, kNtphashTrailer, 4);
      std::memset(h->name, 0, sizeof h->name);
      if (name) std::memcpy(h->name, name, strnlen(name, kNameMax));
      h->flags = flags;
      empty_table(h, g);
      set_consistent(h, 1);
      shmem_commit_subarea(subarea);
    }
    // An existing table is taken as it is; a header that does not match is emptied (writable)
    // or missed (read-only) by the first operation.
    ok = intact(h);
    shmem_unlock_mutex(subarea);
  }
  if (!ok) {
    phash_close(t);
    return 0;
  }
  *table = t;
  return 1;
}

int phash_close(phash_t *table) {
  if (!table) return 0;
  shmem_free_subarea(table->subarea);
  std::free(table);
  return 1;
}

int phash_lookup(phash_t *table, const void *key, void *data, int32_t *len) {
  if (!table) return 0;
  uint32_t b = ql_bucket_of(table->hash(key), table->bucket_magic, uint32_t(table->bucket_count));
  TableLock lock(table, TableLock::kRead);
  if (!lock.acquire()) return 0;
  Header *h = header_of(table);
  if (!table->readonly) ++h->lookups;
  NtphashFound f = find(table, b, key);
  if (f.state == NtphashFound::kDamaged) {
    lock.damaged();
    return 0;
  }
  if (f.state == NtphashFound::kAbsent) return 0;
  if (!table->readonly) ++h->hits;
  size_t n = copy_len(*len, table->data_size);
  if (n) std::memcpy(data, data_of(table, entry(table, f.index)), n);
  bool whole = *len >= table->data_size;
  *len = table->data_size;
  return whole;
}

int phash_enter(phash_t *table, const void *key, const void *data, int32_t len) {
  if (!table || table->readonly || len < 0 || len > table->data_size) return 0;
  uint32_t b = ql_bucket_of(table->hash(key), table->bucket_magic, uint32_t(table->bucket_count));
  TableLock lock(table, TableLock::kChange);
  if (!lock.acquire()) return 0;
  lock.begin_change();
  Header *h = header_of(table);
  NtphashFound f = find(table, b, key);
  if (f.state == NtphashFound::kDamaged) {
    lock.damaged();
    return 0;
  }
  if (f.state == NtphashFound::kPresent) {
    unsigned char *e = entry(table, f.index);
    ++h->replaces;
    std::memcpy(key_of(e), key, size_t(table->key_size));
    put_data(table, e, data, len);
    lock.changed();
    return 1;
  }
  int32_t index = h->free_head;
  if (index == kNone) return 0;  // full: nothing is evicted
  // The free list's head and its successor are checked before anything is written, and an
  // entry still in use on it would join two chains.
  if (!valid_index(table, index) || !valid_link(table, next_of(entry(table, index))) ||
      in_use(table, entry(table, index))) {
    lock.damaged();
    return 0;
  }
  unsigned char *e = entry(table, index);
  h->free_head = next_of(e);
  ++h->enters;
  std::memcpy(key_of(e), key, size_t(table->key_size));
  in_use(table, e) = 1;
  put_data(table, e, data, len);
  set_next(e, table->buckets[b]);
  table->buckets[b] = index;
  lock.changed();
  return 1;
}

int phash_delete(phash_t *table, const void *key) {
  if (!table || table->readonly) return 0;
  uint32_t b = ql_bucket_of(table->hash(key), table->bucket_magic, uint32_t(table->bucket_count));
  TableLock lock(table, TableLock::kChange);
  if (!lock.acquire()) return 0;
  Header *h = header_of(table);
  NtphashFound f = find(table, b, key);
  unsigned char *e = f.state == NtphashFound::kPresent ? entry(table, f.index) : nullptr;
  if (f.state == NtphashFound::kDamaged ||
      (e && (!valid_link(table, next_of(e)) || !valid_link(table, h->free_head)))) {
    lock.damaged();
    return 0;
  }
  if (!e) return 0;
  lock.begin_change();
  if (f.previous == kNone)
    table->buckets[b] = next_of(e);
  else
    set_next(entry(table, f.previous), next_of(e));
  set_next(e, h->free_head);
  h->free_head = f.index;
  in_use(table, e) = 0;  // key and data stay as they were
  ++h->deletes;
  lock.changed();
  return 1;
}

int phash_next(phash_t *table, void **cursor, void *key, int32_t key_len, void *data,
               int32_t data_len) {
  if (!cursor) return 0;
  if (!table) {
    phash_term_scan(cursor);
    return 0;
  }
  if (!*cursor) {
    *cursor = std::calloc(1, sizeof(int32_t));
    if (!*cursor) return 0;
  }
  auto *position = static_cast<int32_t *>(*cursor);
  {
    TableLock lock(table, TableLock::kRead);
    if (lock.acquire()) {
      for (int32_t i = *position < 0 ? table->max_entries : *position; i < table->max_entries;
           ++i) {
        unsigned char *e = entry(table, i);
        if (!in_use(table, e)) continue;
        size_t n = copy_len(key_len, table->key_size);
        if (n) std::memcpy(key, key_of(e), n);
        n = copy_len(data_len, table->data_size);
        if (n) std::memcpy(data, data_of(table, e), n);
        *position = i + 1;
        return 1;
      }
    }
  }
  phash_term_scan(cursor);
  return 0;
}

void phash_term_scan(void **cursor) {
  if (!cursor) return;
  std::free(*cursor);
  *cursor = nullptr;
}

int phash_change_count(const phash_t *table, uint32_t *count) {
  if (!table || !count) return 0;
  Header *h = header_of(table);
  if (!intact(h)) return 0;
  const uint32_t w = __atomic_load_n(state_word(h), __ATOMIC_ACQUIRE);
  if ((w & 0xFFu) != 1) return 0;
  *count = w >> 8;
  return 1;
}

int phash_lock(phash_t *table) {
  if (!table || table->readonly) return 0;
  return lock_table(table);
}

// The consistent flag is left as the operations inside the bracket left it: an inconsistency
// one of them found, or a change a fault broke off, stays marked for the next lock to mend.
int phash_unlock(phash_t *table) {
  if (!table) return 0;
  if (table->readonly) return 1;
  return shmem_unlock_mutex(table->subarea);
}

int phash_flush_global_tables(void) { return flush_area(1); }

int phash_flush_private_tables(void) { return flush_area(0); }

void phash_display_stats(void) {
  shmem_area_t *global = nullptr;
  shmem_area_t *personal = nullptr;
  shmem_create_area(nullptr, 1, &global);
  shmem_create_area(nullptr, 0, &personal);
  display_area(global, "=====================  Global Cache  =====================\n",
               "Can not attach to the global persistent hash table.\n");
  if (personal && personal == global) return;
  display_area(personal, "=====================  Private Cache =====================\n",
               "Can not attach to the private persistent hash table.\n");
}
