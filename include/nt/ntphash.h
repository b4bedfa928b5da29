/*
 * Persistent hash tables: fixed-size tables with fixed-size keys and data in a sub-area of a
 * shared memory area (nt/ntshmem.h), seen by every process that opens them by GUID and
 * outliving the processes that wrote them.  A table is global (one per host) or private (one
 * per user).
 *
 * The table's sub-area is a file format (little-endian): a 92-byte header ("Phas" ... "hTbl"),
 * the bucket array (one signed 32-bit entry index per bucket, -1 when empty), then the entries
 * {next index (4), key, in-use byte, data, padding to a multiple of 4}.
 *
 * Defaults for this header: calls return 1 on success and 0 on failure unless they say
 * otherwise.  Keys and data are fixed-size blocks copied whole: a key buffer holds at least
 * the table's key size (texts and SIDs padded with zeros).  Every operation takes the area's
 * mutex, so operations on one area are serialised between all processes of the host.  A fault
 * raised by the caller's hash or compare function passes through; a change it broke off leaves
 * the table marked inconsistent, and the next writable lock empties it.
 */
#ifndef NT_NTPHASH_H
#define NT_NTPHASH_H

#include "nt/ntshmem.h"

QL_BEGIN_DECLS

/* Flags of phash_create. */
enum {
  PHASH_GLOBAL = 0x1,         /* in the global area, else in the private area */
  PHASH_KEEP_ON_FLUSH = 0x2   /* left alone by phash_flush_global/private_tables */
};

/* A hash function gives the unsigned 32-bit hash of a key; a compare function is nonzero when
 * the caller's key (first) equals the stored key (second). */
typedef uint32_t (*phash_hash_fn_t)(const void *key);
typedef int (*phash_keycmp_fn_t)(const void *key, const void *stored);

/* A table handle of this process.  It keeps the table's shape as it was opened: a header that
 * no longer matches it (a damaged backing file) marks the table inconsistent, so that it is
 * emptied at the next writable lock and missed by a read-only one; no index read from the
 * table is used before it is checked against the shape. */
typedef struct phash {
  void *header;
  int32_t *buckets;
  unsigned char *entries;
  shmem_subarea_t *subarea;
  int readonly; /* the area's, when the table was opened */
  phash_keycmp_fn_t keycmp;
  phash_hash_fn_t hash;
  int32_t max_entries;
  int32_t bucket_count;
  int32_t key_size;
  int32_t data_size;
  int32_t entry_size; /* key size + data size + 5, rounded up to a multiple of 4 */
  uint64_t bucket_magic; /* ql_bucket_magic(bucket_count): a bucket found without a division */
} phash_t;

/* Keys that are 32-bit integers: the integer itself; equal integers. */
QL_API uint32_t phash_int_hash_fn(const void *key);
QL_API int phash_int_keycmp_fn(const void *key, const void *stored);
/* NUL-terminated texts: h = h + ((h << 7) ^ c) for each byte c sign-extended; equal bytes. */
QL_API uint32_t phash_str_hash_fn(const void *key);
QL_API int phash_str_keycmp_fn(const void *key, const void *stored);
/* SIDs: the sum of the sub-authorities; equal SIDs. */
QL_API uint32_t phash_sid_hash_fn(const void *key);
QL_API int phash_sid_keycmp_fn(const void *key, const void *stored);

/* Opens or creates the table in the sub-area named by `guid`, in the global area with
 * PHASH_GLOBAL, else in the private area; `name` is cut at 30 characters.  *table is the
 * handle, freed with phash_close, or NULL on failure: among others when the GUID exists with
 * another size, and for a maximum below 1, a negative key or data size, or a table past 4 GiB.
 * An existing table is taken as it is. */
QL_API int phash_create(const nt_guid_t *guid, int32_t max_entries, int32_t key_size,
                        int32_t data_size, phash_hash_fn_t hash_fn, phash_keycmp_fn_t keycmp_fn,
                        const char *name, uint32_t flags, phash_t **table);
/* Frees the handle; the table stays in its area. */
QL_API int phash_close(phash_t *table);
/* Copies the key's data into data (at most *len bytes, none for a negative *len) and sets *len
 * to the data size; 1 only when the key was found and *len was at least the data size.  A
 * missing key leaves *len. */
QL_API int phash_lookup(phash_t *table, const void *key, void *data, int32_t *len);
/* Enters or replaces the key with len bytes of data, the rest zero-filled; 0 on a read-only
 * table, a negative len or data longer than the data size, or a full table and a new key
 * (nothing is evicted). */
QL_API int phash_enter(phash_t *table, const void *key, const void *data, int32_t len);
/* Removes the key; 1 when it was present.  The entry's key and data stay in the table's bytes
 * until the entry is used again. */
QL_API int phash_delete(phash_t *table, const void *key);
/* Scans the live entries in the order of the entry array: *cursor starts NULL; each call
 * copies the next key and data (up to the smaller of each length and the table's size) and
 * returns 1; at the end it frees the cursor, sets it NULL and returns 0. */
QL_API int phash_next(phash_t *table, void **cursor, void *key, int32_t key_len, void *data,
                      int32_t data_len);
/* Ends a scan early. */
QL_API void phash_term_scan(void **cursor);
/* The table's change count: every change of its content (an enter, a replacement, a deletion)
 * and every emptying adds one, modulo 2^24, and nothing sets it back, so that a count read twice the
 * same tells that the table did not change in between, whichever process changed it.  Read
 * without the lock: 1 with the count while the table is at rest; 0 while a change is under
 * way or was broken off, for a damaged header or no table. */
QL_API int phash_change_count(const phash_t *table, uint32_t *count);
/* The area lock around several operations (recursive for the owning thread); 0 for a
 * read-only table (phash_unlock does nothing for one and returns nonzero).  A table that an
 * operation inside the bracket found damaged, or whose change a fault broke off, stays marked
 * inconsistent past phash_unlock and is emptied at the next writable lock. */
QL_API int phash_lock(phash_t *table);
QL_API int phash_unlock(phash_t *table);
/* Empty every table of the global or the private area that lacks PHASH_KEEP_ON_FLUSH, and
 * write the area to its file; a read-only area is left alone and the call succeeds. */
QL_API int phash_flush_global_tables(void);
QL_API int phash_flush_private_tables(void);
/* Prints the statistics of both areas on standard output (the private area only when it is
 * not the global one); an area that cannot be opened is reported on standard error. */
QL_API void phash_display_stats(void);

QL_END_DECLS

#endif
