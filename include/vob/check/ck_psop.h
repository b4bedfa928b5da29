/*
 * The pool checker's pool-kind operations (source pools and derived pools), the walks of the
 * containers that database objects reference, the pool-root check and its setup mode, and the
 * kinds' object checkers that the operations hand problem objects to.
 *
 * Defaults for this header: calls return a tbs status; pointer arguments are non-NULL unless a
 * function says otherwise; every call runs on the session's thread in read transactions of
 * its own and none may be called inside the caller's transaction.
 */
#ifndef VOB_CHECK_CK_PSOP_H
#define VOB_CHECK_CK_PSOP_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "ks/imsg.h"
#include "ks/stg.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "vob/check/log_set.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* One container a database object references: the container's database id, the owning
 * object's dbid and the dbid of the pool that holds it. */
typedef struct ck_cont_triple {
  uint32_t container;
  uint32_t cobj;
  uint32_t pool;
} ck_cont_triple_t;

/* A container walk of one kind; callers hold only a pointer to it, NULL before the first call
 * and NULL again once it is closed. */
typedef struct ck_db_cont_cursor ck_db_cont_cursor_t;

struct ck_pool_cobj; /* vob/check/ck_pool_db.h */
typedef struct ck_psop ck_psop_t;

/* The seven operations of a pool kind, in this order. */
typedef struct ck_psop_ops {
  tbs_status_t (*psop_destroy)(ck_psop_t *psop);
  tbs_status_t (*close_db_cont_cursor)(ck_psop_t *psop, vobh_t vobh, ck_db_cont_cursor_t **cursor);
  tbs_status_t (*next_db_conts)(ck_psop_t *psop, vobh_t vobh, ck_db_cont_cursor_t **cursor,
                                int32_t batch, ck_cont_triple_t *triples, int32_t *count);
  int (*wants_broken_dirs)(ck_psop_t *psop);
  /* Hands the problem object (*problem, its record) to the kind's checker: its container
   * states before and after the repair and the data items lost. */
  tbs_status_t (*fix_cobj)(ck_psop_t *psop, vobh_t vobh, const char *view_tag, log_set_t *set,
                           log_t *transcript, int force, uint32_t cutoff_low, uint32_t cutoff_high,
                           int require_locked, uint32_t flags, struct ck_pool_cobj **problem,
                           uint32_t *before, uint32_t *after, int32_t *lost);
  int (*laf_mode)(ck_psop_t *psop);
  tbs_status_t (*cobj_to_pname)(ck_psop_t *psop, vobh_t vobh, tbs_dbid_t dbid, const char *view_tag,
                                size_t size, char *buffer);
} ck_psop_ops_t;

/* The operations object: the kind's constant table and a state word (0 after creation). */
struct ck_psop {
  const ck_psop_ops_t *ops;
  int32_t state;
};

/* --- The operations objects --- */

/* Set the table pointer to the kind's table and the state word to 0.  Return 0. */
QL_API tbs_status_t ck_spool_create_psop_obj(ck_psop_t *psop);
QL_API tbs_status_t ck_dpool_create_psop_obj(ck_psop_t *psop);

/*
 * At most `batch` triples into `triples` and their number in *count: for source pools the
 * containers of all versions (each container once however many versions share it), for
 * derived pools those of all derived objects (at most 128 a call).  The caller repeats until
 * *cursor is NULL; the call that finds the walk exhausted closes it and delivers nothing.
 * A cursor of the other kind is TBS_ST_ERROR after an internal error (nothing freed).  A
 * failure closes the cursor, leaves *count 0, aborts the transaction and returns the status.
 */
QL_API tbs_status_t ck_spool_next_db_conts(ck_psop_t *psop, vobh_t vobh,
                                           ck_db_cont_cursor_t **cursor, int32_t batch,
                                           ck_cont_triple_t *triples, int32_t *count);
QL_API tbs_status_t ck_dpool_next_db_conts(ck_psop_t *psop, vobh_t vobh,
                                           ck_db_cont_cursor_t **cursor, int32_t batch,
                                           ck_cont_triple_t *triples, int32_t *count);
/* Release a walk and set *cursor to NULL; 0 for a NULL cursor, TBS_ST_ERROR after an
 * internal error for a cursor of the other kind (nothing freed). */
QL_API tbs_status_t ck_spool_close_db_cont_cursor(ck_psop_t *psop, vobh_t vobh,
                                                  ck_db_cont_cursor_t **cursor);
QL_API tbs_status_t ck_dpool_close_db_cont_cursor(ck_psop_t *psop, vobh_t vobh,
                                                  ck_db_cont_cursor_t **cursor);

/* --- Pool roots --- */

/*
 * Compares the pool directories of `poolkind` in the VOB's storage with the pool objects of
 * the database and with each directory's identity file; lists and strings are taken from
 * `area`.  Returns 0 when they match (*missing_id_count: reachable directories without an
 * identity file), TBS_ST_ERROR after listing both sides when they do not (the count then
 * untouched), or the failure of a session-core service.
 */
QL_API tbs_status_t ck_pool_check_pool_roots(vobh_t vobh, stg_area_t area, int32_t poolkind,
                                             int32_t *missing_id_count);
/* The same check in setup mode: with matching roots the missing identity files are written
 * (after a yes/no question unless no_prompt; no writes nothing and gives 0); the first write
 * that fails ends the setup with its status. */
QL_API tbs_status_t ck_pool_setup_pool_id_info(vobh_t vobh, stg_area_t area, int32_t poolkind,
                                               int no_prompt, int32_t *missing_id_count);

/* The pool roots table: "vob_lib", "vob/ck_pool_roots", set 53, 19 texts. */
QL_API const imsg_msg_table_t *_ck_pool_roots_vob_msg_table_adr(void);

/* --- The kinds' object checkers --- */

/* Checks (and with `fix` repairs) the containers of one file element. */
QL_API tbs_status_t ck_elem_session(vobh_t vobh, const char *view_tag, tbs_dbid_t element,
                                    uint32_t mode, int lock, int fix, int no_confirm,
                                    uint32_t loss_time_low, uint32_t loss_time_high, int vob_locked,
                                    FILE *transcript, uint32_t *problems_found,
                                    uint32_t *problems_remaining, int32_t *ndata_created,
                                    int32_t *unref_containers);
/* Checks (and with `fix` repairs) the container of one derived object; *deleted 1 when it
 * was deleted. */
QL_API tbs_status_t ck_do_session(vobh_t vobh, const char *view_tag, tbs_dbid_t derived_object,
                                  uint32_t mode, int fix, int no_confirm, FILE *transcript,
                                  uint32_t *problems_found, uint32_t *problems_remaining,
                                  int *deleted);
/* The display names of an element and of a derived object (buffers of 1024 bytes). */
QL_API tbs_status_t ck_elem_get_elem_pname(vobh_t vobh, tbs_dbid_t element, const char *view_tag,
                                           size_t size, char *buffer);
QL_API tbs_status_t ck_do_get_do_pname(vobh_t vobh, tbs_dbid_t derived_object, const char *view_tag,
                                       size_t size, char *buffer);

QL_END_DECLS

#endif
