/*
 * In-memory hash tables keyed by 32-bit integers, by NUL-terminated strings or by fixed-length
 * byte strings.  Every cell carries a data block of the size given at creation, handed out by
 * pointer, so callers keep their records inside the table.
 *
 * Defaults for this header: a table belongs to one thread (shared tables are guarded by their
 * owners); table arguments are non-NULL unless a function says otherwise; the key and data
 * pointers handed out live until the cell is reused after removal or the table is deleted.
 * The enter, lookup and free operations return 1 when the key was present before the call
 * and 0 when it was not.
 */
#ifndef KS_HASH_H
#define KS_HASH_H

#include <stddef.h>
#include <stdint.h>

#include "ks/list.h"
#include "ks/stg.h"
#include "ql/bucket.h"
#include "ql/export.h"

QL_BEGIN_DECLS

/* Key kinds. */
typedef enum hash_key_kind {
  HASH_KEY_INT = 0,
  HASH_KEY_STR = 1,
  HASH_KEY_FLEN = 2
} hash_key_kind_t;

/* Hash function of fixed-length keys: the key's 32-bit hash value. */
typedef uint32_t (*hash_flen_hash_fn_t)(const void *key, size_t key_bytes);
/* Equality function of fixed-length keys: non-zero when the two keys are equal. */
typedef int (*hash_flen_equal_fn_t)(const void *key1, const void *key2, size_t key_bytes);

/*
 * A cell; its data block follows it, 8-byte aligned.  Cells of ordered tables carry their order
 * words directly in front of them.  Public only for the inline lookup below: callers never
 * change a cell.
 */
struct hash_cell {
  struct hash_cell *next; /* the following cell of the same bucket, or of the free list */
  union {
    int32_t i;     /* HASH_KEY_INT: the key itself */
    const void *p; /* otherwise: the stored key */
  } key;
  uint32_t hval;
  uint32_t unused;
};

/*
 * The table record (fields in the order the dump names them).  It lives in the table's own
 * area; callers use the operations below and never change a field.
 */
typedef struct hash_ht {
  struct hash_cell **bkts;       /* bucket array, a heap block of its own */
  stg_area_t area;               /* holds the record, every cell and every copied key */
  uint32_t ncells;               /* cells in use */
  struct hash_cell *first_cell;  /* first cell in insertion order (ordered tables) */
  struct hash_cell *last_cell;   /* last cell in insertion order (ordered tables) */
  struct hash_cell *free_list;   /* removed cells kept for reuse */
  size_t dbytes;                 /* size of each cell's data block */
  size_t key_bytes;              /* key length of HASH_KEY_FLEN tables */
  uint32_t nbkts;                /* number of buckets */
  uint32_t limit;                /* dynamic load factor; 0: the table never grows */
  uint64_t climit;               /* the table grows when ncells exceeds this */
  hash_key_kind_t keytype;
  int copyk;                     /* 1: the table keeps its own copies of the keys */
  int order;                     /* 1: the table keeps insertion order */
  hash_flen_hash_fn_t hash_fn;   /* hash and equality of string and fixed-length keys */
  hash_flen_equal_fn_t equal_fn;
  uint64_t bucket_magic;         /* ql_bucket_magic(nbkts): a bucket found without a division */
} hash_ht_rec_t;

typedef hash_ht_rec_t *hash_ht_t;

/* Scan cursor: a heap block owned by the scan (see the scan operations). */
typedef struct hash_cursor hash_cursor_t;

/* --- Creation and settings --- */

/*
 * Creates a table with integer keys and data blocks of `dbytes` bytes.  The bucket count is the
 * first entry of 1, 2, 3, 7, 17, 31, 61, 127, 257, ... not smaller than `buckets` (at most
 * 1048573).  Returns the table, or NULL after printing "Out of memory".  The caller deletes it
 * with hash_delete_ht.
 */
QL_API hash_ht_t hash_int_create(uint32_t buckets, size_t dbytes);
/* The same for string keys; with `copyk` non-zero the table copies every new key. */
QL_API hash_ht_t hash_str_create(uint32_t buckets, size_t dbytes, int copyk);
/* The same for fixed-length keys of `key_bytes` bytes. */
QL_API hash_ht_t hash_flen_create(uint32_t buckets, size_t dbytes, int copyk, size_t key_bytes);
/*
 * As hash_flen_create with the caller's hash and equality functions (either may be NULL for the
 * default: the string hash over all key bytes, byte-for-byte comparison).
 */
QL_API hash_ht_t hash_flen_create_with_fns(uint32_t buckets, size_t dbytes, int copyk,
                                           size_t key_bytes, hash_flen_hash_fn_t hash_fn,
                                           hash_flen_equal_fn_t equal_fn);
/*
 * Makes a string table ignore white space: the hash skips white-space characters and keys
 * compare with strutl_cmp_ignore_whitespace.  Call it right after creation.  Returns `ht`.
 */
QL_API hash_ht_t hash_str_ignore_spaces(hash_ht_t ht);
/* Sets the load factor: the table grows when its cells exceed limit x buckets (0: never). */
QL_API void hash_set_dynamic(hash_ht_t ht, uint32_t limit);
/*
 * Makes the table keep insertion order; call it right after creation (a table that has already
 * had a cell keeps its form).  Returns `ht`.
 */
QL_API hash_ht_t hash_set_order(hash_ht_t ht);
/* The key length of a fixed-length table. */
QL_API size_t hash_get_key_bytes(hash_ht_t ht);
/*
 * Frees the bucket array and deletes the table's area (record, cells and copied keys with it),
 * then sets *ht to NULL.  A NULL table is ignored.
 */
QL_API void hash_delete_ht(hash_ht_t *ht);

/* --- Entering, looking up and removing --- */

/*
 * enter: when the key is present, its key and data; otherwise a new cell (a removed cell is
 * reused first, and its data block keeps the bytes of its previous use; a fresh one is zeroed).
 * lookup: the key and data, or NULL for both.
 * free: removes the cell and returns its key and data, which stay readable until the cell is
 * reused; NULL for both when absent.
 * The integer family hands out a pointer to the key inside the cell; the string and
 * fixed-length families the stored key (the table's copy, or the caller's pointer when the
 * table does not copy).  A NULL string or fixed-length key prints "Unexpected error in hash
 * package." and returns 0 with NULL out-parameters; so does an enter whose cell cannot be
 * allocated (after the memory layer's message).
 */
QL_API int hash_int_enter(hash_ht_t ht, int32_t key, int32_t **keyp, void **datap);
QL_API int hash_int_lookup(hash_ht_t ht, int32_t key, int32_t **keyp, void **datap);
QL_API int hash_int_free(hash_ht_t ht, int32_t key, int32_t **keyp, void **datap);

/* The bucket of hash value h (ql/bucket.h). */
static inline uint32_t hash_bucket(hash_ht_t ht, uint32_t h) {
  return ql_bucket_of(h, ht->bucket_magic, ht->nbkts);
}

/* The hash value of an integer key: the key shifted right arithmetically by 2. */
static inline uint32_t hash_int_hash(int32_t key) { return (uint32_t)(key >> 2); }
/*
 * hash_int_lookup's answer without the call, for lookups on a hot path: the data block of the
 * key's cell, or NULL when the key is absent.
 */
static inline void *hash_int_find(hash_ht_t ht, int32_t key) {
  struct hash_cell *c = ht->bkts[hash_bucket(ht, hash_int_hash(key))];
  while (c != NULL && c->key.i != key) c = c->next;
  return c != NULL ? (void *)(c + 1) : NULL;
}

QL_API int hash_str_enter(hash_ht_t ht, const char *key, const char **keyp, void **datap);
QL_API int hash_str_lookup(hash_ht_t ht, const char *key, const char **keyp, void **datap);
/*
 * On a table that copies its keys this first warns "hash_str_free on a hash table with copied
 * keys. Memory leak."; the copy stays in the area until the table is deleted.
 */
QL_API int hash_str_free(hash_ht_t ht, const char *key, const char **keyp, void **datap);

QL_API int hash_flen_enter(hash_ht_t ht, const void *key, const void **keyp, void **datap);
QL_API int hash_flen_lookup(hash_ht_t ht, const void *key, const void **keyp, void **datap);
QL_API int hash_flen_free(hash_ht_t ht, const void *key, const void **keyp, void **datap);

/*
 * Enters every value of `list` (texts) as a string key.  Returns 1 when every value was already
 * present (also for an empty or NULL list), 0 when at least one was added.
 */
QL_API int hash_str_enter_list(hash_ht_t ht, list_hdr_t *list);

/* --- Scans --- */

/*
 * Returns 1 with the next cell's key and data, or 0 with NULL out-parameters at the end.  Start
 * with *cursor NULL: the first call allocates the cursor, the call that returns 0 frees it and
 * sets *cursor to NULL (hash_term_scan ends a scan early).  The plain scans go from bucket 0
 * upwards, each chain from its head; the in-order scans follow the insertion order of an
 * ordered table.  The cell the cursor stands on must not be removed during the scan, and no
 * cell may be entered while a plain scan runs (the table may grow).
 */
QL_API int hash_int_next(hash_ht_t ht, hash_cursor_t **cursor, int32_t **keyp, void **datap);
QL_API int hash_str_next(hash_ht_t ht, hash_cursor_t **cursor, const char **keyp,
                         void **datap);
QL_API int hash_flen_next(hash_ht_t ht, hash_cursor_t **cursor, const void **keyp,
                          void **datap);
QL_API int hash_int_next_in_order(hash_ht_t ht, hash_cursor_t **cursor, int32_t **keyp,
                                  void **datap);
QL_API int hash_str_next_in_order(hash_ht_t ht, hash_cursor_t **cursor, const char **keyp,
                                  void **datap);
QL_API int hash_flen_next_in_order(hash_ht_t ht, hash_cursor_t **cursor, const void **keyp,
                                   void **datap);
/* Ends a scan early: frees the cursor and sets *cursor to NULL (NULL is ignored). */
QL_API void hash_term_scan(hash_cursor_t **cursor);

/* --- Diagnostics (standard output) --- */

/* Prints the bucket chain lengths, the free-list length and a histogram of chain lengths. */
QL_API void hash_dump_stats(hash_ht_t ht);
/* Prints the table record and every cell, bucket by bucket. */
QL_API void hash_dump(hash_ht_t ht);

QL_END_DECLS

#endif
