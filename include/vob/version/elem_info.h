/*
 * The element snapshot: an in-memory picture of one element taken in a single read
 * transaction (its identity, type, source pool and file status, a chosen set of its branches
 * and versions, and the data containers holding those versions), looked up by database id in
 * both directions: version to container, container to the versions it stores.  Operations that
 * move, protect or remove element data take a snapshot, work from it outside the transaction,
 * and compare a fresh one with the first to see whether the element changed meanwhile.
 *
 * Everything of a snapshot, its texts and entry arrays included, lives in the snapshot's own
 * memory area; freeing the snapshot deletes the area and its two tables.  Entries returned are
 * pointers into the snapshot and live as long as it does.  Its contents never change after the
 * build, except the words left to callers.
 *
 * Defaults for this header: calls return a tbs status.  Threads: the bound thread.
 */
#ifndef VOB_VERSION_ELEM_INFO_H
#define VOB_VERSION_ELEM_INFO_H

#include <stdint.h>

#include "ks/hash.h"
#include "ks/stg.h"
#include "ql/export.h"
#include "tbs/tbs_fstat.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* Mask bits of a build: what the snapshot leaves out.  15 gives database ids and containers
 * only. */
#define ELEM_INFO_NO_BRANCH_OIDS 0x1u
#define ELEM_INFO_NO_BRANCH_LINKS 0x2u
#define ELEM_INFO_NO_VER_OIDS 0x4u
#define ELEM_INFO_NO_VER_NUMS 0x8u

/* The version number of a checked-out version. */
#define ELEM_INFO_VER_CHECKED_OUT 0xFFFFFFFFu

typedef struct elem_info_cont_s elem_info_cont_t;

/* A branch: its database id and object id (the null oid when the mask leaves it out). */
typedef struct elem_info_branch_s {
  tbs_dbid_t dbid;
  tbs_oid_t oid;
} elem_info_branch_t;

/* A version: ids, number, the entry of its branch (NULL when that branch is not in the
 * snapshot or the mask skips the linking), the entry of its data container (NULL when it has
 * none), and a word the builder leaves 0 for the caller's own use. */
typedef struct elem_info_ver_s {
  tbs_dbid_t dbid;
  tbs_oid_t oid;
  uint32_t ver_num;
  elem_info_branch_t *branch;
  elem_info_cont_t *cont;
  void *user;
} elem_info_ver_t;

/* A data container: its database id, its pathname (relative to the source pool, a text of the
 * snapshot's area), the versions whose data it holds in the order they were added, and three
 * words left 0 for callers. */
struct elem_info_cont_s {
  tbs_dbid_t dbid;
  char *pname;
  elem_info_ver_t **vers;
  uint32_t ver_count;
  void *user[3];
};

/* The snapshot.  The object table maps database ids to branch and version entries together,
 * the container table container ids to container entries; each is made on first use (NULL
 * until then).  The entry arrays are pointer arrays in the area, in insertion order. */
typedef struct elem_info {
  stg_area_t area;
  hash_ht_t obj_table;
  hash_ht_t cont_table;
  vobh_t vobh;
  tbs_dbid_t element;
  tbs_oid_t oid;
  tbs_dbid_t eltype;
  tbs_dbid_t source_pool;
  tbs_fstat_db_t fstat;
  elem_info_branch_t **branches;
  uint32_t branch_count;
  elem_info_ver_t **vers;
  uint32_t ver_count;
  elem_info_cont_t **conts;
  uint32_t cont_count;
  uint32_t mask;
} elem_info_t;

/* Builds the snapshot of `element` from the listed branches and versions (with `recurse`, also
 * everything below them; with `checkouts`, the checked-out versions of each branch) in one
 * read transaction.  *info NULL on failure. */
QL_API tbs_status_t elem_get_elem_info_ckouts(vobh_t vobh, tbs_dbid_t element, uint32_t mask,
                                              const tbs_dbid_t *branches, uint32_t branch_count,
                                              const tbs_dbid_t *versions, uint32_t ver_count,
                                              int recurse, int checkouts, elem_info_t **info);
/* elem_get_elem_info_ckouts without checkouts. */
QL_API tbs_status_t elem_get_elem_info(vobh_t vobh, tbs_dbid_t element, uint32_t mask,
                                       const tbs_dbid_t *branches, uint32_t branch_count,
                                       const tbs_dbid_t *versions, uint32_t ver_count,
                                       int recurse, elem_info_t **info);

/* Lookups by database id: the entry and 0, or NULL and 1002 (also before the table exists).
 * The object table holds branches and versions together, so either lookup answers for any id
 * in it.  No transaction, no message. */
QL_API tbs_status_t elem_info_get_branch(const elem_info_t *info, tbs_dbid_t branch,
                                         elem_info_branch_t **entry);
QL_API tbs_status_t elem_info_get_ver(const elem_info_t *info, tbs_dbid_t version,
                                      elem_info_ver_t **entry);
QL_API tbs_status_t elem_info_get_cont(const elem_info_t *info, tbs_dbid_t container,
                                       elem_info_cont_t **entry);

/* 1 when the snapshots differ in element type, source pool, or their containers (count, then
 * ids and pathnames pairwise in order); else 0.  Branches, versions and file status are not
 * compared. */
QL_API int elem_info_differ(const elem_info_t *a, const elem_info_t *b);

/* Deletes the snapshot's tables and area and sets *info to NULL; a NULL snapshot is accepted.
 * Returns 0. */
QL_API tbs_status_t elem_info_free(elem_info_t **info);

QL_END_DECLS

#endif
