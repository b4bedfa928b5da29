// In-memory hash tables.  Each bucket holds a chain of cells pushed at its head; cells, copied
// keys and the table record live in the table's own zero-filling area, so entering costs no
// heap call once the area has room, and deleting a table is one area release and one free.
#include "ks/hash.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "ks/imsg.h"
#include "ks/ks_product.h"
#include "ks/strutl.h"
#include "ks_msgs.h"
#include "ql/text_hash.h"

// State of one scan, made on the heap by the first step that finds a cell and freed by
// hash_term_scan. A step continues from the links of the cell held here, so that cell must stay in
// the table until the next step. A growing table relinks the chains, so entering new keys during a
// plain scan can change which cells it still meets.
struct hash_cursor {
  hash_cell *cell;  // the cell the scan stands on
  // The ordered scan does not set this member, so a cursor must stay with the kind of scan that
  // began it.
  uint32_t bucket;  // its bucket (plain scans)
};

namespace {

// The data block starts directly behind the cell (data_of), so it inherits the cell's alignment
// only while the cell's size is a multiple of 8.
static_assert(sizeof(hash_cell) % 8 == 0, "data blocks must stay 8-byte aligned");

// Links of the insertion-order list, stored directly in front of a cell and present only in tables
// whose `order` flag was set before their first cell.
struct order_words {
  hash_cell *order;  // the next cell in insertion order
  hash_cell *back;   // the previous one
};

// Messages of the kernel services' common table.
using ks::KS_MSG_OUT_OF_MEMORY, ks::KS_MSG_HASH_ERROR, ks::KS_MSG_HASH_STR_FREE;

// Must stay ascending, since choose_buckets takes the first entry that is large enough. The
// smallest entry is 1, so even a request of 0 gives a table with a bucket.
constexpr uint32_t kBucketCounts[] = {
    1,       2,        3,        7,        17,       31,        61,        127,
    257,     509,      1021,     2053,     4093,     8191,      16381,     32771,
    65537,   131071,   262147,   524287,   1048573,  2097143,   4194301,   8388617,
    16777213, 33554467, 67108859, 134217757, 268435459};
// Both create and hash_grow clamp to this count, so the equality test at the top of hash_grow is
// enough to stop the growth.
constexpr uint32_t kMaxBuckets = 1048573;

// Rounds a request up to a listed count: 100 gives 127, 128 gives 257. A request above the last
// entry gets the last entry.
uint32_t choose_buckets(uint32_t request) {
  for (uint32_t n : kBucketCounts) {
    if (n >= request) return n;
  }
  return kBucketCounts[sizeof kBucketCounts / sizeof kBucketCounts[0] - 1];
}

// Valid only for cells of an ordered table; in front of other cells there are no such words.
inline order_words *words(hash_cell *c) { return reinterpret_cast<order_words *>(c) - 1; }
inline void *data_of(hash_cell *c) { return c + 1; }

inline uint32_t int_hash(int32_t key) { return hash_int_hash(key); }

// The string rule (eight characters at a time where it can).
inline uint32_t str_hash(const char *s) { return ql_text_hash(s); }

// Its address also serves as a mark: hash_of compares ht->hash_fn with it and then calls str_hash
// directly.
uint32_t str_hash_fn(const void *key, size_t) { return str_hash(static_cast<const char *>(key)); }

// Returns nonzero for equal keys, the reverse of strcmp, as every equal_fn here does. find_ptr
// recognises this address and compares inline.
int str_equal_fn(const void *a, const void *b, size_t) {
  return std::strcmp(static_cast<const char *>(a), static_cast<const char *>(b)) == 0;
}

// Skips white space so that keys which differ only there get the same value; find_ptr compares
// stored hash values first and would otherwise miss them. Both "ab" and "a b" give 12611: 'a'
// makes 97, then 'b' adds 98 ^ (97 << 7) = 12514. The bytes are read as unsigned char because
// isspace takes no negative character values.
uint32_t ws_hash_fn(const void *key, size_t) {
  uint32_t h = 0;
  for (auto s = static_cast<const unsigned char *>(key); *s != '\0'; ++s) {
    if (std::isspace(*s)) continue;
    h = h + (static_cast<uint32_t>(*s) ^ (h << 7));
  }
  return h;
}

// Has to ignore the same characters as ws_hash_fn, or keys that are equal here could carry
// different hash values and not be found.
int ws_equal_fn(const void *a, const void *b, size_t) {
  return strutl_cmp_ignore_whitespace(static_cast<const char *>(a),
                                      static_cast<const char *>(b)) == 0;
}

// Mixes exactly key_bytes bytes, zero bytes included. Padding inside a structure used as a key
// therefore counts, here and in flen_equal_fn, and must be set alike in equal keys.
uint32_t flen_hash_fn(const void *key, size_t key_bytes) {
  uint32_t h = 0;
  auto s = static_cast<const unsigned char *>(key);
  for (size_t i = 0; i < key_bytes; ++i) h = h + (static_cast<uint32_t>(s[i]) ^ (h << 7));
  return h;
}

int flen_equal_fn(const void *a, const void *b, size_t key_bytes) {
  return std::memcmp(a, b, key_bytes) == 0;
}

void hash_report(int kind, int index) { imsg_print(kind, _ks_ks_msg_table_adr(), index); }

// Builds a table of any key kind. The record is allocated in the area and the bucket array on the
// heap, because hash_grow replaces that array and frees the old one. Either failure is reported
// and gives nullptr.
hash_ht_t create(uint32_t buckets, size_t dbytes, hash_key_kind_t kind, int copyk,
                 size_t key_bytes, hash_flen_hash_fn_t hash_fn, hash_flen_equal_fn_t equal_fn) {
  const uint32_t chosen = choose_buckets(buckets);
  stg_area_t area = stg_create_area(static_cast<size_t>(chosen) * 4);
  if (area == STG_AREA_NULL) {
    hash_report(IMSG_KIND_ERROR, KS_MSG_OUT_OF_MEMORY);
    return nullptr;
  }
  stg_set_zero(area);
  stg_set_growth(area, 1.5);
  auto ht = static_cast<hash_ht_t>(stg_alloc(area, sizeof(hash_ht_rec_t)));
  const uint32_t nbkts = chosen > kMaxBuckets ? kMaxBuckets : chosen;
  // Skipped when the record could not be allocated, so one null test below covers both failures;
  // deleting the area then also releases a record that was made.
  auto bkts = ht != nullptr ? static_cast<hash_cell **>(stg_malloc(nbkts * sizeof(hash_cell *)))
                            : nullptr;
  if (bkts == nullptr) {
    stg_delete_area(&area);
    hash_report(IMSG_KIND_ERROR, KS_MSG_OUT_OF_MEMORY);
    return nullptr;
  }
  std::memset(bkts, 0, nbkts * sizeof(hash_cell *));
  ht->bkts = bkts;
  ht->area = area;
  ht->ncells = 0;
  ht->first_cell = nullptr;
  ht->last_cell = nullptr;
  ht->free_list = nullptr;
  ht->dbytes = dbytes;
  ht->key_bytes = key_bytes;
  ht->nbkts = nbkts;
  // Derived from nbkts, so the two must change together, as they do in hash_grow.
  ht->bucket_magic = ql_bucket_magic(nbkts);
  // A limit of 0 switches growth off until hash_set_dynamic sets another.
  ht->limit = 0;
  ht->climit = 0;
  ht->keytype = kind;
  ht->copyk = copyk != 0 ? 1 : 0;
  ht->order = 0;
  ht->hash_fn = hash_fn;
  ht->equal_fn = equal_fn;
  return ht;
}

// Moves every cell into a bucket array of the next size up.  When the array cannot be
// allocated the table keeps its old buckets (and tries again at the next new cell).
void hash_grow(hash_ht_t ht) {
  if (ht->nbkts == kMaxBuckets) return;
  // Asking for one more than the present count selects the next entry: 1021 buckets ask for 1022
  // and get 2053.
  uint32_t n = choose_buckets(ht->nbkts + 1);
  if (n > kMaxBuckets) n = kMaxBuckets;
  const uint64_t magic = ql_bucket_magic(n);
  auto bkts = static_cast<hash_cell **>(stg_malloc(n * sizeof(hash_cell *)));
  if (bkts == nullptr) return;
  std::memset(bkts, 0, n * sizeof(hash_cell *));
  for (uint32_t b = 0; b < ht->nbkts; ++b) {
    for (hash_cell *c = ht->bkts[b], *next; c != nullptr; c = next) {
      // Saved first, because linking the cell into its new bucket overwrites c->next.
      next = c->next;
      // The stored hash value is enough, so no key is read or hashed again. Only bucket links
      // change: cells stay at their addresses, and key pointers, data pointers and the insertion
      // order stay valid. The order within a chain may change.
      hash_cell *&head = bkts[ql_bucket_of(c->hval, magic, n)];
      c->next = head;
      head = c;
    }
  }
  stg_free(ht->bkts);
  ht->bkts = bkts;
  ht->nbkts = n;
  ht->bucket_magic = magic;
  // Widened before multiplying so that the product cannot overflow 32 bits. A limit of 2 with 2053
  // buckets allows 4106 cells before the next growth.
  ht->climit = static_cast<uint64_t>(ht->limit) * n;
}

// A cell for hash value h, linked at the head of its bucket: a removed one when there is one
// (its data block keeps its old bytes), otherwise a fresh, cleared one.  NULL when the area is
// exhausted.
hash_cell *new_cell(hash_ht_t ht, uint32_t h) {
  // Takes the head of the free list; enter_ptr relies on that when it reuses the key block of the
  // same cell.
  hash_cell *c = ht->free_list;
  if (c != nullptr) {
    ht->free_list = c->next;
  } else {
    // The order words come first in the block, so the cell pointer handed on lies behind them and
    // the data block behind the cell.
    const size_t front = ht->order ? sizeof(order_words) : 0;
    const size_t size = front + sizeof(hash_cell) + ht->dbytes;
    auto p = static_cast<char *>(stg_alloc(ht->area, size));
    if (p == nullptr) return nullptr;
    std::memset(p, 0, size);
    c = reinterpret_cast<hash_cell *>(p + front);
  }
  if (ht->order) {
    // Appends to the insertion-order list. A recycled cell also goes to the end, whatever place it
    // held before its removal.
    order_words *w = words(c);
    w->order = nullptr;
    w->back = ht->last_cell;
    if (ht->last_cell != nullptr) {
      words(ht->last_cell)->order = c;
    } else {
      ht->first_cell = c;
    }
    ht->last_cell = c;
  }
  // Must be set before the growth below, which distributes cells by this value.
  c->hval = h;
  hash_cell *&head = ht->bkts[hash_bucket(ht, h)];
  c->next = head;
  head = c;
  ++ht->ncells;
  // Comes last because hash_grow frees the bucket array that `head` refers to. With a limit of 2
  // and 17 buckets the 35th cell triggers it: the table goes to 31 buckets and the threshold to
  // 62. The cell itself does not move, so c can still be returned.
  if (ht->limit != 0 && ht->ncells > ht->climit) hash_grow(ht);
  return c;
}

// Unlinks the cell at *link from its bucket and the order list and puts it on the free list.
hash_cell *remove_at(hash_ht_t ht, hash_cell **link) {
  // The argument is the address of the pointer to the cell, either a bucket head or the `next` of
  // the cell before, so both are unlinked by the same assignment.
  hash_cell *c = *link;
  *link = c->next;
  // Joins the two neighbours; where one is missing, the table's first or last pointer takes its
  // place. Removing the only cell leaves both null.
  if (ht->order) {
    order_words *w = words(c);
    if (w->back != nullptr) {
      words(w->back)->order = w->order;
    } else {
      ht->first_cell = w->order;
    }
    if (w->order != nullptr) {
      words(w->order)->back = w->back;
    } else {
      ht->last_cell = w->back;
    }
  }
  // The `next` member now links the free list. Key and data are left alone, which lets the free
  // functions still return them; they hold until a later enter reuses the cell.
  c->next = ht->free_list;
  ht->free_list = c;
  --ht->ncells;
  return c;
}

// The link that points at the cell of an integer key, or at the end of its chain.
inline hash_cell **find_int(hash_ht_t ht, int32_t key, uint32_t h) {
  // Returns the link rather than the cell, so that the caller can both test for a match and pass
  // it to remove_at.
  hash_cell **link = &ht->bkts[hash_bucket(ht, h)];
  while (*link != nullptr && (*link)->key.i != key) link = &(*link)->next;
  return link;
}

// The same for string and fixed-length keys: full keys are compared only when the stored hash
// values are equal.
inline hash_cell **find_ptr(hash_ht_t ht, const void *key, uint32_t h) {
  hash_cell **link = &ht->bkts[hash_bucket(ht, h)];
  if (ht->equal_fn == str_equal_fn) {
    auto k = static_cast<const char *>(key);
    for (hash_cell *c; (c = *link) != nullptr; link = &c->next) {
      if (c->hval == h && std::strcmp(static_cast<const char *>(c->key.p), k) == 0) break;
    }
  } else {
    for (hash_cell *c; (c = *link) != nullptr; link = &c->next) {
      // Equal keys must have equal hash values, or this test rejects the match before equal_fn is
      // asked. That binds a caller's own pair of functions too.
      if (c->hval == h && ht->equal_fn(c->key.p, key, ht->key_bytes) != 0) break;
    }
  }
  return link;
}

// Enter, lookup and free all hash through here, so a search value follows the same rule as the
// stored ones as long as hash_fn does not change after the first cell.
inline uint32_t hash_of(hash_ht_t ht, const void *key) {
  if (ht->hash_fn == str_hash_fn) return str_hash(static_cast<const char *>(key));
  return ht->hash_fn(key, ht->key_bytes);
}

// Fills the outputs and gives the result for all key types: 1 with a cell, 0 and a null data
// pointer without one.
template <class K>
int found(hash_cell *c, K *keyp, void **datap, K key) {
  *keyp = key;
  *datap = c != nullptr ? data_of(c) : nullptr;
  return c != nullptr ? 1 : 0;
}

// The enter of the string and fixed-length families.
int enter_ptr(hash_ht_t ht, const void *key, const void **keyp, void **datap) {
  *keyp = nullptr;
  *datap = nullptr;
  // A null key is reported and leaves both outputs null. A newly entered key also returns 0 but
  // sets *datap, so the data pointer tells a new cell from a failure.
  if (key == nullptr) {
    hash_report(IMSG_KIND_ERROR, KS_MSG_HASH_ERROR);
    return 0;
  }
  const uint32_t h = hash_of(ht, key);
  hash_cell **link = find_ptr(ht, key, h);
  // Hands back the stored key, which can differ from the caller's pointer, and in a table that
  // ignores spaces also in its text.
  if (*link != nullptr) return found(*link, keyp, datap, (*link)->key.p);

  const void *stored = key;
  // The key is copied before the cell is taken, so that a failed copy leaves no cell without a key
  // in a chain.
  if (ht->copyk) {
    if (ht->keytype == HASH_KEY_STR) {
      // Strings get a fresh copy even when a cell is recycled, since the new text may be longer
      // than the old.
      stored = stg_area_strdup(ht->area, static_cast<const char *>(key));
      if (stored == nullptr) return 0;
    } else {
      // A recycled cell keeps its key block: the new key goes into it.
      void *block = ht->free_list != nullptr ? const_cast<void *>(ht->free_list->key.p) : nullptr;
      if (block == nullptr) block = stg_alloc(ht->area, ht->key_bytes);
      if (block == nullptr) return 0;
      std::memcpy(block, key, ht->key_bytes);
      stored = block;
    }
  }
  // Takes the very free-list head whose key block was filled above, so nothing in between may
  // change the free list.
  hash_cell *c = new_cell(ht, h);
  if (c == nullptr) return 0;
  // Set after a possible growth, which reads only hash values. Without copyk this is the caller's
  // own pointer: the key must outlive its cell and keep its content.
  c->key.p = stored;
  *keyp = stored;
  *datap = data_of(c);
  return 0;
}

int lookup_ptr(hash_ht_t ht, const void *key, const void **keyp, void **datap) {
  *keyp = nullptr;
  *datap = nullptr;
  if (key == nullptr) {
    hash_report(IMSG_KIND_ERROR, KS_MSG_HASH_ERROR);
    return 0;
  }
  hash_cell *c = *find_ptr(ht, key, hash_of(ht, key));
  return c != nullptr ? found(c, keyp, datap, c->key.p) : 0;
}

int free_ptr(hash_ht_t ht, const void *key, const void **keyp, void **datap) {
  *keyp = nullptr;
  *datap = nullptr;
  if (key == nullptr) {
    hash_report(IMSG_KIND_ERROR, KS_MSG_HASH_ERROR);
    return 0;
  }
  hash_cell **link = find_ptr(ht, key, hash_of(ht, key));
  if (*link == nullptr) return 0;
  hash_cell *c = remove_at(ht, link);
  // The cell is already on the free list, but its key and data can be read until a later enter
  // takes it.
  return found(c, keyp, datap, c->key.p);
}

// The next cell of a plain scan (bucket 0 upwards, each chain from its head), or NULL at the
// end, when the cursor has been freed.
hash_cell *scan_next(hash_ht_t ht, hash_cursor_t **cursor) {
  hash_cursor *cur = *cursor;
  uint32_t b = 0;
  hash_cell *c = nullptr;
  if (cur != nullptr) {
    c = cur->cell->next;
    // At the end of a chain the search starts with the following bucket. From the last cell of
    // bucket 4, with 5 and 6 empty, the loop below stops at 7.
    b = cur->bucket + (c == nullptr ? 1 : 0);
  }
  while (c == nullptr && b < ht->nbkts) {
    c = ht->bkts[b];
    if (c == nullptr) ++b;
  }
  if (c == nullptr) {
    // Also nulls the caller's cursor, so another call after the end starts the scan afresh.
    hash_term_scan(cursor);
    return nullptr;
  }
  if (cur == nullptr) {
    // Made only once a cell is found, so scanning an empty table allocates nothing.
    cur = static_cast<hash_cursor *>(stg_malloc(sizeof(hash_cursor)));
    if (cur == nullptr) return nullptr;
    *cursor = cur;
  }
  cur->cell = c;
  cur->bucket = b;
  return c;
}

// The same over the insertion order of an ordered table.
hash_cell *scan_next_in_order(hash_ht_t ht, hash_cursor_t **cursor) {
  hash_cursor *cur = *cursor;
  hash_cell *c = nullptr;
  // A table without order words yields no cells here, even when it is not empty.
  if (ht->order) c = cur != nullptr ? words(cur->cell)->order : ht->first_cell;
  if (c == nullptr) {
    hash_term_scan(cursor);
    return nullptr;
  }
  if (cur == nullptr) {
    cur = static_cast<hash_cursor *>(stg_malloc(sizeof(hash_cursor)));
    if (cur == nullptr) return nullptr;
    *cursor = cur;
  }
  cur->cell = c;
  return c;
}

unsigned long ul(const void *p) { return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)); }

const char *kind_name(hash_key_kind_t kind) {
  switch (kind) {
    case HASH_KEY_INT:
      return "HASH_KEY_INT";
    case HASH_KEY_STR:
      return "HASH_KEY_STR";
    case HASH_KEY_FLEN:
      return "HASH_KEY_FLEN";
  }
  return "*unknown*";
}

}  // namespace

// --- Creation and settings ---

hash_ht_t hash_int_create(uint32_t buckets, size_t dbytes) {
  // Integer tables need no functions: their paths go through int_hash and find_int and do not
  // touch hash_fn or equal_fn.
  return create(buckets, dbytes, HASH_KEY_INT, 0, 0, nullptr, nullptr);
}

hash_ht_t hash_str_create(uint32_t buckets, size_t dbytes, int copyk) {
  return create(buckets, dbytes, HASH_KEY_STR, copyk, 0, str_hash_fn, str_equal_fn);
}

hash_ht_t hash_flen_create(uint32_t buckets, size_t dbytes, int copyk, size_t key_bytes) {
  return create(buckets, dbytes, HASH_KEY_FLEN, copyk, key_bytes, flen_hash_fn, flen_equal_fn);
}

hash_ht_t hash_flen_create_with_fns(uint32_t buckets, size_t dbytes, int copyk, size_t key_bytes,
                                    hash_flen_hash_fn_t hash_fn,
                                    hash_flen_equal_fn_t equal_fn) {
  // Each missing function is replaced separately. A caller who passes only one must make sure that
  // it agrees with the bytewise default used for the other.
  return create(buckets, dbytes, HASH_KEY_FLEN, copyk, key_bytes,
                hash_fn != nullptr ? hash_fn : flen_hash_fn,
                equal_fn != nullptr ? equal_fn : flen_equal_fn);
}

// To be called before the first key is entered: stored hash values are not recomputed, so earlier
// cells could no longer be found. Null and tables of other key kinds come back unchanged.
hash_ht_t hash_str_ignore_spaces(hash_ht_t ht) {
  if (ht != nullptr && ht->keytype == HASH_KEY_STR) {
    ht->hash_fn = ws_hash_fn;
    ht->equal_fn = ws_equal_fn;
  }
  return ht;
}

// Sets the average number of cells per bucket above which the table grows; 0 switches growth off.
// Nothing is moved here: the next new cell makes the check, and each check grows by one size at
// most.
void hash_set_dynamic(hash_ht_t ht, uint32_t limit) {
  ht->limit = limit;
  ht->climit = static_cast<uint64_t>(limit) * ht->nbkts;
}

// An empty free list together with a zero count shows that no cell was ever made, since removed
// cells stay on that list. The table is returned even when the setting was not taken.
hash_ht_t hash_set_order(hash_ht_t ht) {
  // Cells made before this call have no order words, so a table that has had a cell keeps
  // its form.
  if (ht != nullptr && ht->ncells == 0 && ht->free_list == nullptr) ht->order = 1;
  return ht;
}

size_t hash_get_key_bytes(hash_ht_t ht) { return ht->key_bytes; }

void hash_delete_ht(hash_ht_t *ht) {
  if (*ht == nullptr) return;
  // Copied out because the record itself lies in the area. The bucket array has to be freed before
  // the area goes, as its pointer is lost with the record. Key and data pointers handed out
  // earlier end here too.
  stg_area_t area = (*ht)->area;
  stg_free((*ht)->bkts);
  stg_delete_area(&area);
  *ht = nullptr;
}

// --- Integer keys ---

int hash_int_enter(hash_ht_t ht, int32_t key, int32_t **keyp, void **datap) {
  const uint32_t h = int_hash(key);
  hash_cell *c = *find_int(ht, key, h);
  if (c != nullptr) return found(c, keyp, datap, &c->key.i);
  c = new_cell(ht, h);
  if (c == nullptr) {
    *keyp = nullptr;
    *datap = nullptr;
    return 0;
  }
  // The key is kept in the cell, and *keyp points at it. Callers must not change it there, because
  // the cell stays in the bucket of the old value.
  c->key.i = key;
  *keyp = &c->key.i;
  *datap = data_of(c);
  return 0;
}

int hash_int_lookup(hash_ht_t ht, int32_t key, int32_t **keyp, void **datap) {
  hash_cell *c = *find_int(ht, key, int_hash(key));
  return found(c, keyp, datap, c != nullptr ? &c->key.i : nullptr);
}

int hash_int_free(hash_ht_t ht, int32_t key, int32_t **keyp, void **datap) {
  hash_cell **link = find_int(ht, key, int_hash(key));
  // The type is spelled out because a bare nullptr as the key would conflict with the type deduced
  // from keyp.
  if (*link == nullptr) return found<int32_t *>(nullptr, keyp, datap, nullptr);
  hash_cell *c = remove_at(ht, link);
  return found(c, keyp, datap, &c->key.i);
}

// --- String keys ---

int hash_str_enter(hash_ht_t ht, const char *key, const char **keyp, void **datap) {
  // A local of the shared type is needed, since a `const char **` does not convert to the `const
  // void **` that enter_ptr takes.
  const void *k = nullptr;
  const int r = enter_ptr(ht, key, &k, datap);
  *keyp = static_cast<const char *>(k);
  return r;
}

int hash_str_lookup(hash_ht_t ht, const char *key, const char **keyp, void **datap) {
  const void *k = nullptr;
  const int r = lookup_ptr(ht, key, &k, datap);
  *keyp = static_cast<const char *>(k);
  return r;
}

int hash_str_free(hash_ht_t ht, const char *key, const char **keyp, void **datap) {
  // Only a warning: the removal still goes ahead. The copied text stays in the area until the
  // table is deleted, and entering the same key again makes another copy.
  if (ht->copyk) hash_report(IMSG_KIND_WARNING, KS_MSG_HASH_STR_FREE);
  const void *k = nullptr;
  const int r = free_ptr(ht, key, &k, datap);
  *keyp = static_cast<const char *>(k);
  return r;
}

// Enters every element, also after one was new, and returns 1 only when all were present. An empty
// list gives 1. The list "x", "x" on an empty table gives 0, although its second element finds the
// first. A null element or a failed allocation also counts as not present.
int hash_str_enter_list(hash_ht_t ht, list_hdr_t *list) {
  int all_present = 1;
  void *value = nullptr;
  for (list_elem_t *e = list_next(list, nullptr, &value); e != nullptr;
       e = list_next(list, e, &value)) {
    const char *k = nullptr;
    void *d = nullptr;
    if (hash_str_enter(ht, static_cast<const char *>(value), &k, &d) == 0) all_present = 0;
  }
  return all_present;
}

// --- Fixed-length keys ---

int hash_flen_enter(hash_ht_t ht, const void *key, const void **keyp, void **datap) {
  return enter_ptr(ht, key, keyp, datap);
}

int hash_flen_lookup(hash_ht_t ht, const void *key, const void **keyp, void **datap) {
  return lookup_ptr(ht, key, keyp, datap);
}

int hash_flen_free(hash_ht_t ht, const void *key, const void **keyp, void **datap) {
  return free_ptr(ht, key, keyp, datap);
}

// --- Scans ---

int hash_int_next(hash_ht_t ht, hash_cursor_t **cursor, int32_t **keyp, void **datap) {
  // A scan begins with a null *cursor and returns 1 for each cell, then 0 with null outputs. A
  // caller that stops earlier has to release the cursor with hash_term_scan.
  hash_cell *c = scan_next(ht, cursor);
  return found(c, keyp, datap, c != nullptr ? &c->key.i : nullptr);
}

int hash_str_next(hash_ht_t ht, hash_cursor_t **cursor, const char **keyp, void **datap) {
  hash_cell *c = scan_next(ht, cursor);
  return found(c, keyp, datap, c != nullptr ? static_cast<const char *>(c->key.p) : nullptr);
}

int hash_flen_next(hash_ht_t ht, hash_cursor_t **cursor, const void **keyp, void **datap) {
  hash_cell *c = scan_next(ht, cursor);
  return found(c, keyp, datap, c != nullptr ? c->key.p : nullptr);
}

int hash_int_next_in_order(hash_ht_t ht, hash_cursor_t **cursor, int32_t **keyp,
                           void **datap) {
  hash_cell *c = scan_next_in_order(ht, cursor);
  return found(c, keyp, datap, c != nullptr ? &c->key.i : nullptr);
}

int hash_str_next_in_order(hash_ht_t ht, hash_cursor_t **cursor, const char **keyp,
                           void **datap) {
  hash_cell *c = scan_next_in_order(ht, cursor);
  return found(c, keyp, datap, c != nullptr ? static_cast<const char *>(c->key.p) : nullptr);
}

int hash_flen_next_in_order(hash_ht_t ht, hash_cursor_t **cursor, const void **keyp,
                            void **datap) {
  hash_cell *c = scan_next_in_order(ht, cursor);
  return found(c, keyp, datap, c != nullptr ? c->key.p : nullptr);
}

// Does nothing for a null cursor, so it may also be called after a scan that ran to its end.
void hash_term_scan(hash_cursor_t **cursor) {
  if (*cursor == nullptr) return;
  stg_free(*cursor);
  *cursor = nullptr;
}

// --- Diagnostics ---

void hash_dump_stats(hash_ht_t ht) {
  if (ht == nullptr) return;
  constexpr int kClasses = 50;  // chains of 50 cells or more are left out of the histogram
  int histogram[kClasses] = {};
  std::printf("-------------------------- Hash Table Statistics ------------------------------\n");
  for (uint32_t b = 0; b < ht->nbkts; ++b) {
    int len = 0;
    for (hash_cell *c = ht->bkts[b]; c != nullptr; c = c->next) ++len;
    if (len > 0) std::printf("bucket %lu: %d\n", static_cast<unsigned long>(b), len);
    // The test keeps long chains from writing past the array. Empty buckets are counted under
    // length 0.
    if (len < kClasses) ++histogram[len];
  }
  // Removed cells are not part of ncells, so they are counted by walking the free list.
  int free_cells = 0;
  for (hash_cell *c = ht->free_list; c != nullptr; c = c->next) ++free_cells;
  if (free_cells > 0) std::printf("Number of entries on free list: %d\n", free_cells);
  std::printf("\n");
  std::printf("number of buckets: %lu\n", static_cast<unsigned long>(ht->nbkts));
  std::printf("number of cells: %lu\n", static_cast<unsigned long>(ht->ncells));
  for (int len = 0; len < kClasses; ++len) {
    if (histogram[len] != 0) std::printf("#buckets with %d entries: %d\n", len, histogram[len]);
  }
}

void hash_dump(hash_ht_t ht) {
  if (ht == nullptr) return;
  std::printf("-------------------------- Hash Table Dump ------------------------------------\n");
  std::printf("(hash) ht 0x%016lx: bkts=0x%016lx, #bkts=%lu, #cells=%lu, dbytes=%lu,\n", ul(ht),
              ul(ht->bkts), static_cast<unsigned long>(ht->nbkts),
              static_cast<unsigned long>(ht->ncells), static_cast<unsigned long>(ht->dbytes));
  std::printf("       area=0x%016lx, keytype=%s, copyk=%c", ul(ht->area), kind_name(ht->keytype),
              ht->copyk ? 'T' : 'F');
  if (ht->keytype == HASH_KEY_FLEN) {
    std::printf(", key_bytes=%lu", static_cast<unsigned long>(ht->key_bytes));
  }
  std::printf("\n");
  if (ht->limit != 0 || ht->order) {
    std::printf("       limit=%lu, climit=%lu, order=%c, 1cell=0x%016lx, lcell=0x%016lx\n",
                static_cast<unsigned long>(ht->limit), static_cast<unsigned long>(ht->climit),
                ht->order ? 'T' : 'F', ul(ht->first_cell), ul(ht->last_cell));
  }
  for (uint32_t b = 0; b < ht->nbkts; ++b) {
    if (ht->bkts[b] == nullptr) continue;
    std::printf("bucket %lu:\n", static_cast<unsigned long>(b));
    for (hash_cell *c = ht->bkts[b]; c != nullptr; c = c->next) {
      std::printf("  cell 0x%016lx: ", ul(c));
      // Integer keys are printed here and strings on a line of their own below; for fixed-length
      // keys the contents are not shown.
      if (ht->keytype == HASH_KEY_INT) std::printf("key=%ld, ", static_cast<long>(c->key.i));
      std::printf("hval=%u, datap=0x%016lx, next=0x%016lx", c->hval, ul(data_of(c)),
                  ul(c->next));
      // The flag must be tested first, since without it the memory in front of the cell holds no
      // order words.
      if (ht->order) {
        std::printf(", order=0x%016lx, back=0x%016lx\n", ul(words(c)->order),
                    ul(words(c)->back));
      } else {
        std::printf("\n");
      }
      if (ht->keytype == HASH_KEY_STR) {
        std::printf("    key=\"%s\"\n", static_cast<const char *>(c->key.p));
      }
    }
  }
}
