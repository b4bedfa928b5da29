/*
 * Environment blocks: arrays of name=value texts, built for child processes without touching
 * the process's own environment, kept in a storage area or, with the area 1, in the plain heap.
 *
 * Defaults for this header: results are 0 for success and 1 for failure (memory exhausted or
 * a malformed argument); names compare case-sensitively; block arguments are non-NULL.  The
 * operations on the run-time library's environment array change process-wide state and run
 * under the library lock like the rest of the kernel services.
 */
#ifndef KS_EVUTL_H
#define KS_EVUTL_H

#include "ks/stg.h"
#include "ql/export.h"

QL_BEGIN_DECLS

/* An environment block, allocated in its area. */
typedef struct evutl_block {
  char **entries;     /* NULL-terminated texts (a growable array); NULL until the first entry */
  int count;          /* entries + 1 for the terminator; 0 for a block that never had entries */
  stg_area_t area;    /* 1: the plain heap */
} evutl_block_t;

/* An empty block in `area`, stored in *block. */
QL_API int evutl_alloc(stg_area_t area, evutl_block_t **block);
/* A block holding copies (in `area`) of the texts of the NULL-terminated `environment`. */
QL_API int evutl_copy_environ(stg_area_t area, char **environment, evutl_block_t **block);
/* The same for the run-time library's environment array. */
QL_API int evutl_copy_default_environ(stg_area_t area, evutl_block_t **block);
/* The value (the text behind "=") of the first entry for `name`, or NULL. */
QL_API const char *evutl_getenv(evutl_block_t *block, const char *name);
/*
 * Sets a variable from `text`, which must hold "=": an entry of the same name is replaced by a
 * copy unless it is already equal; otherwise a copy is appended.
 */
QL_API int evutl_setenv(evutl_block_t *block, const char *text);
/* The same with the name and value given apart; an entry is replaced only when its value differs. */
QL_API int evutl_setenv2(evutl_block_t *block, const char *name, const char *value);
/* Removes the first entry for `name` (nothing when there is none). */
QL_API int evutl_unsetenv(evutl_block_t *block, const char *name);
/* A heap block frees its texts, its array and itself; a block in an area is left to the area. */
QL_API void evutl_free(evutl_block_t *block);
/*
 * When no block is in force, saves the run-time library's environment array and puts the
 * block's entries in its place, so that the run-time's process starts pass them to children;
 * otherwise does nothing.  The block must outlive evutl_restore_default_environ.
 */
QL_API void evutl_override_default_environ(evutl_block_t *block);
/* Puts the saved environment array back, when one is saved. */
QL_API void evutl_restore_default_environ(void);
/*
 * Removes the first entry for `name` from the run-time library's environment array in place;
 * a missing array or name changes nothing.
 */
QL_API void evutl_unsetenv_default_environ(const char *name);

QL_END_DECLS

#endif
