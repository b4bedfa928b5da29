/*
 * The pool checker: a session over the storage pools of one kind (source, derived or
 * cleartext) with its header, type-manager and pool-root phases, the referenced-container pass
 * and its fix, the unreferenced-container pass and its fix, and the summary; and the setup of
 * a VOB's pools for checking.
 *
 * Defaults for this header: calls return a tbs status (0, the status of the step that failed,
 * or TBS_ST_ERROR after a reported refusal); no call may be made inside the caller's
 * transaction; one session at a time per process (the session owns the message output
 * procedures while it runs).
 */
#ifndef VOB_CHECK_CK_POOL_H
#define VOB_CHECK_CK_POOL_H

#include <stdint.h>

#include "ks/hash.h"
#include "ks/imsg.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "vob/check/ck_pool_db.h"
#include "vob/check/log_set.h"

QL_BEGIN_DECLS

/* A hook word that is not called: the phase goes on as if the hook had agreed. */
#define CK_POOL_HOOK_SKIP ((void *)(intptr_t)-1)

/*
 * The caller's hook record: 19 words, each NULL (the default behaviour; the two fix-start
 * hooks then ask the user), CK_POOL_HOOK_SKIP, or a procedure of the word's type below, whose
 * nonzero result stops processing.  Words 1, 3 and 11 (word[0], word[2], word[10]) are the
 * caller's data: the session-level hooks receive &word[0], those of the referenced pass
 * &word[2] and those of the unreferenced pass &word[10].
 */
typedef struct ck_pool_hooks {
  void *word[19];
} ck_pool_hooks_t;

/* Word numbers (1-based) of the hooks. */
enum {
  CK_POOL_HOOK_SESSION_START = 2,
  CK_POOL_HOOK_REF_CHECK_START = 4,
  CK_POOL_HOOK_REF_CONT_CHECKED = 5,
  CK_POOL_HOOK_REF_CHECK_END = 6,
  CK_POOL_HOOK_REF_FIX_START = 7,
  CK_POOL_HOOK_OBJ_FIX_START = 8,
  CK_POOL_HOOK_OBJ_FIX_END = 9,
  CK_POOL_HOOK_REF_FIX_END = 10,
  CK_POOL_HOOK_UNREF_CHECK_START = 12,
  CK_POOL_HOOK_UNREF_CONT_CHECKED = 13,
  CK_POOL_HOOK_UNREF_CHECK_END = 14,
  CK_POOL_HOOK_UNREF_FIX_START = 15,
  CK_POOL_HOOK_MOVE_START = 16,
  CK_POOL_HOOK_MOVE_END = 17,
  CK_POOL_HOOK_UNREF_FIX_END = 18,
  CK_POOL_HOOK_SUMMARY = 19
};

/* The procedures of the hook words, by their arguments after the record address. */
typedef int (*ck_pool_hook_session_start_t)(void *record, const char *log_set_dir,
                                            const char *transcript);
typedef int (*ck_pool_hook_plain_t)(void *record); /* words 4, 7, 12, 15 */
typedef int (*ck_pool_hook_stats_t)(void *record, int32_t count,
                                    ck_pool_stats_desc_t *vector); /* 6, 10, 14, 18, 19 */
typedef int (*ck_pool_hook_ref_cont_t)(void *record, tbs_dbid_t obj, const tbs_oid_t *oid,
                                       const char *obj_pname, tbs_dbid_t pool,
                                       const char *pool_pname, const char *cont_pname,
                                       uint32_t cstate, const char *description);
typedef int (*ck_pool_hook_obj_fix_start_t)(void *record, tbs_dbid_t obj, const tbs_oid_t *oid,
                                            const char *obj_pname, uint32_t state, tbs_dbid_t pool,
                                            const char *pool_pname);
typedef int (*ck_pool_hook_obj_fix_end_t)(void *record, tbs_dbid_t obj, const tbs_oid_t *oid,
                                          const char *obj_pname, tbs_status_t result,
                                          uint32_t before, uint32_t after, int32_t lost,
                                          tbs_dbid_t pool, const char *pool_pname);
typedef int (*ck_pool_hook_unref_cont_t)(void *record, tbs_dbid_t pool, const char *pool_pname,
                                         const char *cont_pname, uint32_t size_low,
                                         uint32_t size_high, uint32_t mtime_low,
                                         uint32_t mtime_high, uint32_t state);
typedef int (*ck_pool_hook_move_start_t)(void *record, tbs_dbid_t pool, const char *pool_pname,
                                         const char *cont_pname, uint32_t state);
typedef int (*ck_pool_hook_move_end_t)(void *record, tbs_dbid_t pool, const char *pool_pname,
                                       const char *cont_pname, uint32_t state,
                                       const char *laf_name);

/* States of a container found in a pool by the unreferenced pass. */
enum {
  CK_POOL_UNREF = 0x4,
  CK_POOL_UNREF_NEEDED = 0x10000,
  CK_POOL_UNREF_UNDER_AGE = 0x20000,
  CK_POOL_UNREF_SCHEDULED = 0x40000,
  CK_POOL_UNREF_MOVED = 0x100000
};

/* One phase of a session: its times (seconds) and whether it ran to its end. */
typedef struct ck_pool_phase {
  int32_t started;
  int32_t ended;
  int32_t completed;
  int64_t start_time;
  int64_t end_time;
} ck_pool_phase_t;

/* One unreferenced container (state 4, later or-ed with the moved bit). */
typedef struct ck_pool_unref_cont {
  char *pname; /* relative to the pool directory */
  uint32_t state;
  int64_t size;
  int64_t mtime;
  ck_pool_pool_t *pool;
  int32_t spare;
} ck_pool_unref_cont_t;

/* Echo modes of the session's output procedures. */
enum { CK_POOL_ECHO_ALL = 0, CK_POOL_ECHO_NO_TRANSCRIPT = 1, CK_POOL_ECHO_NO_CONSOLE = 2 };

/* The session record: the database information first, then the rest of the session. */
typedef struct ck_pool_sess {
  ck_pool_session_t db;
  tbs_oid_t replica_oid;
  char *stg_pname;      /* global storage pathname */
  char *host;           /* the VOB's host */
  char *host_stg_pname; /* its host-local storage pathname */
  char *log_dir;
  int32_t fix;
  int32_t force;
  uint32_t cutoff_low;
  uint32_t cutoff_high;
  int32_t require_locked;
  int32_t pool_locks;
  int32_t sync_lock_override;
  int32_t write_data_files;
  int32_t age;
  int32_t batch;
  const ck_pool_hooks_t *hooks; /* NULL: every word NULL */
  int32_t last_hook_result;
  int32_t terminated;
  int32_t echo;
  int32_t summary_depth;
  int32_t procs_installed;
  imsg_append_proc_t saved_procs[IMSG_KIND_COUNT];
  void *saved_data;
  char **pool_names; /* pool_count names */
  log_set_t log_set;
  int32_t log_set_open;
  log_t *summary;
  log_t *dot_summary;
  log_set_t kind_set;
  int32_t kind_set_open;
  log_t *transcript;
  int32_t started;
  int32_t ended;
  int64_t start_time;
  int64_t end_time;
  int64_t ref_time; /* the vob server's clock at the start */
  int32_t roots_checked;
  int32_t roots_missing_id;
  hash_ht_t prot_descs;
  int32_t prot_desc_total;
  int32_t tmgrs_checked;
  int32_t tmgrs_ok;
  ck_pool_phase_t ref_check;
  ck_pool_phase_t ref_fix;
  ck_pool_phase_t unref_check;
  ck_pool_phase_t unref_fix;
  hash_ht_t problem_ht; /* dbid -> problem entry (512 buckets) */
  int32_t problem_count;
  ck_pool_cobj_t **problems; /* entries in order of detection (first capacity 512) */
  int32_t unref_count;
  ck_pool_unref_cont_t **unrefs; /* first capacity 1024 */
} ck_pool_sess_t;

/* --- Entries --- */

/*
 * One session over the pools of `poolkind` (1 source, 2 derived, 3 cleartext); `pools` (NULL
 * allowed with a count of 0) selects pools, none means all of the kind.  new_log_dir nonzero
 * creates `log_dir`, zero requires it.  `flags`: 1 missing or corrupt data, 2 misprotection,
 * 4 unreferenced containers (0 means 15).  `age`: seconds (-1 and 0 to 3599 give 3600).
 * `hooks` may be NULL.
 */
QL_API tbs_status_t ck_pool_session(vobh_t vobh, const char *view_tag, const char *log_dir,
                                    int new_log_dir, int fix, int force, uint32_t cutoff_low,
                                    uint32_t cutoff_high, int require_locked, int pool_locks,
                                    int32_t poolkind, int32_t pool_count, const tbs_dbid_t *pools,
                                    int32_t batch, uint32_t flags, int write_data_files,
                                    int32_t age, const ck_pool_hooks_t *hooks);
/* Prepares the pools of `poolkind` for checking: the type managers, the pools' identity
 * files and (source pools) the container pathnames of every file element. */
QL_API tbs_status_t ck_pool_setup(vobh_t vobh, const char *view_tag, const char *log_dir,
                                  int new_log_dir, int fix, int force, int require_locked,
                                  int32_t poolkind, int32_t batch);

/* --- The container passes of a session --- */

/* The referenced-container pass and its fix; a pass stopped by a hook or the user gives 0. */
QL_API tbs_status_t ck_pool_ref_cont_pass(ck_pool_sess_t *session);
/* The unreferenced-container pass and its fix, after the referenced pass. */
QL_API tbs_status_t ck_pool_unref_cont_pass(ck_pool_sess_t *session);

QL_END_DECLS

#endif
