/*
 * The storage checkers' shared helpers: container states and their text, the report line of a
 * container with problems, the collection of unique protection-problem descriptions, container
 * pathnames against the database and the element's directory, the VOB's lock, object
 * pathnames for messages, the version cursor, and the checkers' common message table.
 *
 * Defaults for this header: calls return a tbs status; pointer arguments are non-NULL unless a
 * function says otherwise; calls run on the checker session's thread.  None may be called
 * inside the caller's transaction unless it says so.
 */
#ifndef VOB_CHECK_CK_UTL_H
#define VOB_CHECK_CK_UTL_H

#include <stddef.h>
#include <stdint.h>

#include "ks/hash.h"
#include "ks/imsg.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* Container state bits (cstate).  Corrupt data counts as missing wherever a checker tests
 * for missing containers (CK_CSTATE_NDATA_MASK). */
enum {
  CK_CSTATE_MISSING = 0x1,
  CK_CSTATE_MISPROTECTED = 0x2,
  CK_CSTATE_CORRUPT = 0x10,
  CK_CSTATE_CORRUPT2 = 0x20,
  CK_CSTATE_NDATA_MASK = 0x31
};

/* The placeholder container pathname that the session core accepts as well-formed. */
#define CK_BOGUS_CONTAINER_PNAME "..bogus-temporary-relocate-container.."

/* --- Container states --- */

/* *cstate is the container state of a pool state (its bits 1 and 2).  Returns 0. */
QL_API tbs_status_t ck_utl_pstate2cstate(uint32_t pstate, uint32_t *cstate);
/* The state's words ("misprotected", "missing", "unrecognized_state") joined by blanks, in a
 * module buffer that the next call overwrites ("" for 0; cut at 1023 characters). */
QL_API const char *ck_utl_cont_state_to_str(uint32_t cstate);

/*
 * Interns a protection-problem description in the caller's collection (*table, NULL before
 * the first use, and *total, its stored characters).  Returns the stored copy, which lives
 * until the table is deleted, or NULL for a NULL or empty description (the flags untouched).
 * Once more than 50000 characters are stored, every description gives the overflow text with
 * *overflow 1; an already stored one gives its copy with *already_known 1.
 */
QL_API const char *ck_utl_add_fs_cont_prot_info(hash_ht_t *table, int32_t *total,
                                                const char *description, int *already_known,
                                                int *overflow);
/*
 * Prints the report line of one container when `cstate` is nonzero and `mode` has bit 1 or 2
 * (kind 0): outside a block first the report heading, then the heading (NULL or "" for none),
 * the container's pathname (`directory` joined with `container`; the name alone when the
 * directory is NULL or "") with the state's text, the description (NULL allowed) when the mode
 * has bit 2, and outside a block the closing line.
 */
QL_API void ck_utl_report_ref_cont_problems(uint32_t mode, int in_block, const char *heading,
                                            const char *directory, const char *container,
                                            uint32_t cstate, const char *description);

/* --- Containers and the VOB --- */

/* *referenced 1 when the database has a container of that pathname, else 0.  Runs in a read
 * transaction of its own; another database failure is reported and its status returned. */
QL_API tbs_status_t ck_utl_cont_is_referenced(vobh_t vobh, const char *container_pname,
                                              int *referenced);
/* *correct 1 when the container pathname ("/" or "\" separators) lies under
 * `expected_directory` (written with "\" and a trailing separator), or is the placeholder.
 * TBS_ST_ENAMETOOLONG (1084) for a pathname of 1024 bytes or more. */
QL_API tbs_status_t ck_utl_is_correct_cont_dir(const char *expected_directory,
                                               const char *container_pname, int *correct);
/* *locked 1 when the VOB object is locked.  Not locked prints "VOB "%s" is not locked." as an
 * error unless `quiet`; 0 is returned either way. */
QL_API tbs_status_t ck_utl_is_vob_locked(vobh_t vobh, int quiet, int *locked);
/* The object's pathname in the view `view_tag` into `buffer` of `size` bytes; "" and 0 for a
 * NULL handle, a NULL or empty tag, or a pathname that cannot be had.  TBS_ST_ERROR inside a
 * transaction. */
QL_API tbs_status_t ck_utl_obj_to_pname(vobh_t vobh, tbs_dbid_t dbid, const char *view_tag,
                                        size_t size, char *buffer);

/* --- The version cursor --- */

/* Walks every version, then every derived-object version, of a VOB. */
typedef struct ck_ver_cursor ck_ver_cursor_t;

/*
 * The next version or derived-object version in *dbid; 0 means nothing this time (call
 * again).  *cursor is NULL before the first call and becomes NULL again once the walk has
 * ended (the cursor closed).  Each batch is read in a read transaction of its own; none is
 * held between calls.  A failure leaves the cursor to ck_ver_cursor_close.
 */
QL_API tbs_status_t ck_next_ver(vobh_t vobh, ck_ver_cursor_t **cursor, tbs_dbid_t *dbid);
/* Releases a cursor and sets *cursor to NULL; 0 for a NULL cursor. */
QL_API tbs_status_t ck_ver_cursor_close(vobh_t vobh, ck_ver_cursor_t **cursor);

/* --- Messages --- */

/* The checkers' common table: "vob_lib", "vob/ck_cmsg", set 67, 30 texts. */
QL_API const imsg_msg_table_t *_ck_cmsg_vob_msg_table_adr(void);

QL_END_DECLS

#endif
