/*
 * Memory: the heap wrappers that every module uses in place of malloc and free, and storage
 * areas, from which callers take many small blocks and release them all at once.
 *
 * Defaults for this header: sizes are in bytes; pointer arguments are non-NULL unless a
 * function says otherwise.  Exhaustion is reported once, here, as "No more memory available."
 * with errno ENOMEM and a NULL result; the report takes no memory itself.  With "ks/stg" traced
 * at level 1 or more every heap block taken then carries a guard that stg_realloc and stg_free
 * check.  Threads: heap calls from any thread; areas and their registry under the library
 * lock.
 */
#ifndef KS_STG_H
#define KS_STG_H

#include <stddef.h>

#include "ks/imsg.h"
#include "ql/export.h"

QL_BEGIN_DECLS

/* A storage area; its record is private to this module. */
typedef struct stg_area_rec *stg_area_t;

#define STG_AREA_NULL ((stg_area_t)0)  /* no area */
#define STG_AREA_HEAP ((stg_area_t)1)  /* the plain heap: stg_alloc(STG_AREA_HEAP, n) is stg_malloc(n) */

/* --- Heap --- */

/* A heap block of n bytes (0 counts as 1); the caller releases it with stg_free. */
QL_API void *stg_malloc(size_t n);
/* Resizes a block of stg_malloc (NULL: a new one) to n bytes (0 counts as 1).  On failure the
 * old block is untouched and still owned by the caller. */
QL_API void *stg_realloc(void *p, size_t n);
/* Releases a block of stg_malloc, stg_realloc or stg_strdup; NULL is ignored. */
QL_API void stg_free(void *p);
/* A heap copy of s, released with stg_free; NULL on failure. */
QL_API char *stg_strdup(const char *s);

/* --- Areas --- */

/*
 * Creates an empty area whose first chunk will hold `size` bytes; the caller releases it with
 * stg_delete_area.  NULL on failure.
 */
QL_API stg_area_t stg_create_area(size_t size);
/* Every chunk after the first is planned at `incr` bytes.  Returns area. */
QL_API stg_area_t stg_set_incr(stg_area_t area, size_t incr);
/* Each new chunk is planned at the newest chunk's size times `factor`; a factor of 1.0 or less
 * changes nothing. */
QL_API void stg_set_growth(stg_area_t area, double factor);
/* Fresh memory of the area is filled with 0x00 in place of 0xFF.  Returns area. */
QL_API stg_area_t stg_set_zero(stg_area_t area);
/*
 * n bytes (rounded up to 8) of the area, filled with its fill byte (0xFF, or 0x00 after
 * stg_set_zero); they live until stg_free_area or stg_delete_area.  STG_AREA_HEAP gives
 * stg_malloc(n).  n of 0 gives a pointer that holds nothing.  NULL on failure.
 */
QL_API void *stg_alloc(stg_area_t area, size_t n);
/* A copy of s in the area; NULL when s is NULL or on failure. */
QL_API char *stg_area_strdup(stg_area_t area, const char *s);
/* Releases all the area's memory; with `keep` non-zero the oldest chunk stays, emptied and
 * refilled.  The area's settings stay. */
QL_API void stg_free_area(stg_area_t area, int keep);
/* Releases the area and all its memory and sets *area to NULL. */
QL_API void stg_delete_area(stg_area_t *area);
/* Prints the area's totals and each of its chunks on standard output. */
QL_API void stg_dump_area(stg_area_t area);
/* stg_dump_area for every area, oldest registration slot first. */
QL_API void stg_dump(void);

/* The memory layer's table: "ks_lib", "ks/stg", set 6, 14 messages. */
QL_API const imsg_msg_table_t *_stg_ks_msg_table_adr(void);

QL_END_DECLS

#ifdef __cplusplus
namespace ks {

/* Deletes its area on scope exit, unwinding by a raise included. */
class AreaGuard {
 public:
  explicit AreaGuard(stg_area_t area) noexcept : area_(area) {}
  ~AreaGuard() {
    if (area_ != STG_AREA_NULL) stg_delete_area(&area_);
  }
  AreaGuard(const AreaGuard &) = delete;
  AreaGuard &operator=(const AreaGuard &) = delete;
  stg_area_t get() const noexcept { return area_; }
  /* Gives the area up: the caller deletes it. */
  stg_area_t release() noexcept {
    stg_area_t a = area_;
    area_ = STG_AREA_NULL;
    return a;
  }

 private:
  stg_area_t area_;
};

/* Deleter for std::unique_ptr of a heap block of stg_malloc. */
struct StgFree {
  void operator()(void *p) const noexcept { stg_free(p); }
};

}  // namespace ks
#endif

#endif
