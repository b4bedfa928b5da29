/*
 * What a pool checker session learns from the VOB database: one record per pool, per
 * container object (the file element or derived object that owns containers) and per
 * referenced container, the statistics of each pass per pool and in total, the lookup tables
 * of the unreferenced pass, the statistics vector, the two statistics reports, the switch of
 * the VOB's caches, and the pool checker's message table.
 *
 * Defaults for this header: calls return a tbs status; pointer arguments are non-NULL unless a
 * function says otherwise; records live in the session's area and die with it.
 */
#ifndef VOB_CHECK_CK_POOL_DB_H
#define VOB_CHECK_CK_POOL_DB_H

#include <stdint.h>

#include "db_server/db_procs.h"
#include "ks/credutl.h"
#include "ks/hash.h"
#include "ks/imsg.h"
#include "ks/stg.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "vob/check/ck_psop.h"
#include "vob/session/map.h"
#include "vob/session/map_cache.h"

QL_BEGIN_DECLS

/* Statistics of the referenced-container pass (22 counters). */
typedef struct ck_pool_ref_stats {
  int32_t objs_checked;
  int32_t conts_checked;
  int32_t conts_broken;
  int32_t conts_missing;
  int32_t conts_corrupt;
  int32_t conts_misprotected;
  int32_t objs_problem;
  int32_t objs_missing;
  int32_t objs_corrupt;
  int32_t objs_misprotected;
  int32_t conts_unexpected_pname;
  int32_t init_objs_problem;
  int32_t init_objs_misprotected;
  int32_t init_objs_missing;
  int32_t init_objs_corrupt;
  int32_t final_objs_problem;
  int32_t final_objs_misprotected;
  int32_t final_objs_missing;
  int32_t final_objs_corrupt;
  int32_t fixed_objs_data_loss;
  int32_t data_items_lost;
  int32_t spare;
} ck_pool_ref_stats_t;

/* Statistics of the unreferenced-container pass; kilobytes are (bytes + 512) / 1024. */
typedef struct ck_pool_unref_stats {
  int32_t conts_checked;
  int32_t spare1;
  int64_t kbytes_checked;
  int32_t unref;
  int32_t spare2;
  int64_t kbytes_unref;
  int32_t under_age;
  int32_t spare3;
  int64_t kbytes_under_age;
  int32_t maybe_needed;
  int32_t spare4;
  int64_t kbytes_maybe_needed;
  int32_t sched_deletion;
  int32_t spare5;
  int64_t kbytes_sched_deletion;
  int32_t empty_unref;
  int32_t moved;
  int64_t kbytes_moved;
} ck_pool_unref_stats_t;

/* The kilobytes of a size in bytes, as the statistics count them. */
static inline int64_t ck_pool_kbytes(int64_t bytes) { return (bytes + 512) / 1024; }

/* The statistics of one pool or of the totals: R followed by U. */
typedef struct ck_pool_stats {
  ck_pool_ref_stats_t ref;
  ck_pool_unref_stats_t unref;
} ck_pool_stats_t;

/* Kind tags of the records in the session's dbid table. */
enum { CK_POOL_REC_POOL = 1, CK_POOL_REC_COBJ = 2 };

/* One pool met. */
typedef struct ck_pool_pool {
  int32_t kind; /* CK_POOL_REC_POOL */
  tbs_dbid_t dbid;
  char *pname;      /* relative to the storage directory, without pool-map translation */
  int32_t selected; /* 1: in the session's pool list */
  ck_pool_stats_t stats;
} ck_pool_pool_t;

/* One container object met. */
typedef struct ck_pool_cobj {
  int32_t kind; /* CK_POOL_REC_COBJ */
  tbs_oid_t oid;
  tbs_dbid_t dbid;
  tbs_fmode_t mode; /* protection: the database file status's mode, owner and group */
  credutl_sid_t usid;
  credutl_sid_t gsid;
  uint32_t state; /* or of its problem containers' states */
  int32_t fixed;
  uint32_t state_before;
  uint32_t state_after;
  ck_pool_pool_t *pool; /* the pool in which it was first met */
  char *pname;          /* in the session's view, or NULL */
} ck_pool_cobj_t;

/* One referenced container. */
typedef struct ck_pool_cont {
  uint32_t container;
  char *pname;
  uint32_t cstate;
  const char *description; /* interned, or NULL */
  ck_pool_cobj_t *cobj;
} ck_pool_cont_t;

/* One entry of the statistics vector handed to the caller's hooks. */
typedef struct ck_pool_stats_desc {
  tbs_dbid_t pool;
  const char *pname;
  ck_pool_stats_t *stats;
} ck_pool_stats_desc_t;

/*
 * The pool checker session: the fields the database information uses.  Lists are growable
 * arrays (their capacity, element size and area in a hidden header before the first element)
 * of record pointers in order of addition; tables are created on first use and deleted with
 * the session.
 */
typedef struct ck_pool_session {
  stg_area_t area;
  vobh_t vobh;
  const char *view_tag;
  vob_poolkind_t poolkind;
  int32_t pool_count;
  tbs_dbid_t *pools; /* the pools to process */
  int32_t no_pnames;
  uint32_t flags;
  ck_psop_t psop;
  hash_ht_t dbid_ht; /* dbid -> record (16000 buckets) */
  int32_t cobj_count;
  ck_pool_cobj_t **cobjs; /* first capacity 51200 */
  int32_t pool_rec_count;
  ck_pool_pool_t **pool_recs; /* first capacity 1 */
  int32_t cont_count;
  ck_pool_cont_t **conts;           /* first capacity 51200 */
  hash_ht_t ref_cont_pname_ht;      /* pathname -> container record (keys not copied) */
  hash_ht_t broken_cobj_stg_dir_ht; /* directories, keys copied, no values */
  ck_pool_stats_t totals;
} ck_pool_session_t;

/* --- Records --- */

/* The pool's record, made on first sight; *record (NULL allowed) receives it.  A dbid that
 * names a record of the other kind is TBS_ST_ERROR after an internal error. */
QL_API tbs_status_t ck_pool_add_db_pool_info(ck_pool_session_t *session, tbs_dbid_t pool_dbid,
                                             ck_pool_pool_t **record);
/* The container object's record, made on first sight inside the caller's read transaction
 * with `pool_record` as its pool (one more object checked); *record (NULL allowed) receives
 * it.  A record of the other kind is TBS_ST_ERROR after an internal error. */
QL_API tbs_status_t ck_pool_add_db_cobj_info(ck_pool_session_t *session, tbs_dbid_t dbid,
                                             ck_pool_pool_t *pool_record, ck_pool_cobj_t **record);
/* A container record with the pathname the database gives inside `dbh`'s transaction; *index
 * its position in the container list.  A database failure stores its status in *db_status
 * and returns TBS_ST_ERROR. */
QL_API tbs_status_t ck_pool_add_db_cont_info(db_db_h_t dbh, ck_pool_session_t *session,
                                             uint32_t container, ck_pool_cobj_t *cobj_record,
                                             int32_t *index, int32_t *db_status);

/* --- Tables of the unreferenced pass --- */

/* Every container record's pathname but the placeholder; a pathname entered twice is
 * TBS_ST_ERROR after an internal error. */
QL_API tbs_status_t ck_pool_create_ref_cont_pname_ht(ck_pool_session_t *session);
/* The storage directories of the objects with missing or corrupt data. */
QL_API tbs_status_t ck_pool_create_broken_cobj_stg_dir_ht(ck_pool_session_t *session);

/* --- Statistics --- */

/* The selected pools in pool order, at most `max`. */
QL_API void ck_pool_init_pool_stats_desc_vec(ck_pool_session_t *session, int32_t max,
                                             int32_t *count, ck_pool_stats_desc_t *vector);
/* The reports of a pass: mode 0 both sections, 1 the check section, 2 the fix section; a NULL
 * or empty title prints no title line. */
QL_API void ck_pool_report_ref_pass_stats(const char *title, int mode,
                                          const ck_pool_ref_stats_t *stats);
QL_API void ck_pool_report_unref_pass_stats(const char *title, int mode,
                                            const ck_pool_unref_stats_t *stats);

/* --- Caches --- */

/* Applies `action` to the VOB's pool-kind cache and then its name cache; the name cache's
 * result is returned. */
QL_API tbs_status_t ck_pool_cache_action(ck_pool_session_t *session, vob_cache_actn_t action);

/* --- Messages --- */

/* The pool checker's table: "vob_lib", "vob/ck_pool", set 62, 129 texts. */
QL_API const imsg_msg_table_t *_ck_pool_vob_msg_table_adr(void);

QL_END_DECLS

#endif
