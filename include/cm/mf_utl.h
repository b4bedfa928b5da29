/*
 * Flex strings: growable, NUL-terminated byte strings whose two-word header sits directly in
 * front of the text.  The operations take and return the start of the block (the header); a
 * user holding the text steps back over the header (MF_UTL_FLEX_HDR) to call them.
 *
 * A flex string of capacity 100 bytes or less lives in the caller's storage (typically a local
 * buffer of 100 bytes with the header written in front); a larger one is a heap block from
 * stg_malloc.  Growing never frees a block of capacity 100 or less, and the owner frees a flex
 * string at the end only when its capacity exceeds MF_UTL_FLEX_LOCAL.
 */
#ifndef CM_MF_UTL_H
#define CM_MF_UTL_H

#include <stddef.h>

#include "ql/export.h"

QL_BEGIN_DECLS

/* The largest capacity that lives in the caller's storage. */
#define MF_UTL_FLEX_LOCAL 100

/* The header; the text follows it directly. */
typedef struct mf_utl_flex_string {
  char *end;    /* the terminating NUL of the text */
  char *limit;  /* one past the last usable byte of the block */
} mf_utl_flex_string_t;

/* The text of a flex string, and the flex string of a text. */
#define MF_UTL_FLEX_TEXT(fsp) ((char *)((mf_utl_flex_string_t *)(fsp) + 1))
#define MF_UTL_FLEX_HDR(text) ((mf_utl_flex_string_t *)(text) - 1)

/*
 * Makes room for nch more bytes.  Nothing happens when nch is 0 or less than the free room;
 * otherwise the capacity doubles until it holds the old capacity plus nch, the text moves to a
 * new heap block and the old block is freed when its capacity exceeded 100.  Returns the
 * (possibly moved) string, or NULL when no block could be had or the size overflowed.  Asserts
 * "fsp != NULL" and "nch >= 0".
 */
QL_API mf_utl_flex_string_t *mf_utl_grow_flex_string(mf_utl_flex_string_t *fsp, long nch);
/* Grows by nch, appends nch bytes of src, NUL-terminates and moves the end; NULL as above. */
QL_API mf_utl_flex_string_t *mf_utl_grow_flex_string_and_append(mf_utl_flex_string_t *fsp,
                                                                const char *src, long nch);
/*
 * Replaces old_len bytes at offset by new_len bytes of new_text, shifting the tail and moving
 * the end.  The caller has grown the string first when new_len exceeds old_len.
 */
QL_API void mf_utl_modify_flex_string(mf_utl_flex_string_t *fsp, long offset, long old_len,
                                      const char *new_text, long new_len);

QL_END_DECLS

#endif
