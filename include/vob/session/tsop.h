/*
 * Type-manager operations: the manager of an element type, and the runs of its programs that
 * make, change, describe, compare, merge and annotate source containers, with the temporary
 * containers and local copies they need and the outcome they report.
 *
 * Defaults for this header: calls take the VOB handle first and return a tbs status.  Every
 * operation that runs a manager on container data refuses to run while a transaction is open
 * on the handle (1001).  Threads: the bound thread.
 */
#ifndef VOB_SESSION_TSOP_H
#define VOB_SESSION_TSOP_H

#include <stddef.h>
#include <stdint.h>

#include "ks/stg.h"
#include "ql/export.h"
#include "tbs/tbs_fstat.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "tbs/tbs_xdr.h"
#include "vob/session/map.h"
#include "vob/session/tsop_msgs.h"

QL_BEGIN_DECLS

/* What became of the source container after a create or delete operation. */
#define TSOP_OUTCOME_NONE 0      /* a deletion that failed */
#define TSOP_OUTCOME_UNCHANGED 1 /* nothing was run, or the manager left it as it was */
#define TSOP_OUTCOME_NEW 2       /* a new container holds the data */
#define TSOP_OUTCOME_NOCHANGE 3  /* nothing changed (also every failed create) */
#define TSOP_OUTCOME_REPLACED 4  /* a new file replaced the old container */

/* Compare and merge: display types, display kinds and merge modes. */
#define TSOP_DISPLAY_TYPE_MIN 1
#define TSOP_DISPLAY_TYPE_WINDOW 2
#define TSOP_DISPLAY_TYPE_TINY 3
#define TSOP_DISPLAY_KIND_MIN 4
#define TSOP_DISPLAY_KIND_SERIAL 5
#define TSOP_DISPLAY_KIND_DIFF 6
#define TSOP_DISPLAY_KIND_HSTACK 7
#define TSOP_DISPLAY_KIND_VSTACK 8
#define TSOP_MERGE_QUERY 9
#define TSOP_MERGE_AUTO 10
#define TSOP_MERGE_QUERY_ALL 11
#define TSOP_MERGE_ABORT 12
#define TSOP_MERGE_QUERY_NONTRIVIAL 13

/* The record lines of a container description; a field the manager gave as "NIL" is the
 * null oid, 0, or no size (has_size 0). */
typedef struct tsop_elem_rec {
  tbs_oid_t elem_oid;
  tbs_oid_t oid;
  uint64_t size;
  int32_t has_size;
} tsop_elem_rec_t;

typedef struct tsop_branch_rec {
  tbs_oid_t branch_oid;
  tbs_oid_t oid1;
  tbs_oid_t oid2;
  uint32_t number;
  uint64_t size;
  int32_t has_size;
} tsop_branch_rec_t;

typedef struct tsop_ver_rec {
  tbs_oid_t ver_oid;
  uint32_t number;
  tbs_oid_t oid;
  uint64_t size;
  int32_t has_size;
} tsop_ver_rec_t;

/* The description of a container (tsop_get_cont_info): everything lives in `area`, released
 * with tsop_info_free. */
typedef struct tsop_cont_info {
  stg_area_t area;
  char *pname; /* the container's pathname as the manager was given it */
  int32_t ver_count;
  int32_t ver_room;
  tsop_ver_rec_t *vers;
  int32_t branch_count;
  int32_t branch_room;
  tsop_branch_rec_t *branches;
  int32_t has_elem;
  tsop_elem_rec_t elem;
} tsop_cont_info_t;

#define TSOP_VER_ROOM 200
#define TSOP_BRANCH_ROOM 100

/* --- Managers --- */

/* The manager of the element type (at most `size` bytes, blanks and tabs as "_"), and whether
 * it is "whole_copy".  No manager: "No type manager for type ..." and 1001. */
QL_API tbs_status_t tsop_find_mgr_name(vobh_t vobh, tbs_dbid_t eltype, size_t size, char *name,
                                       int *whole_copy);
/* Whether the element type's manager is "whole_copy", through the per-VOB cache. */
QL_API tbs_status_t tsop_uses_wc_mgr(vobh_t vobh, tbs_dbid_t eltype, int *whole_copy);
/* Whether the element type's manager takes versions of 2147483648 bytes and more. */
QL_API tbs_status_t tsop_mgr_supports_lfs(vobh_t vobh, tbs_dbid_t eltype, int *supported);
/* 0 for the managers that keep whole copies ("whole_copy", "z_whole_copy", "_ms_word"), whose
 * operations need no local copy of the old container; 1 for every other name. */
QL_API int tsop_is_wc_mgr_name(const char *name);

/* --- Source containers --- */

/* The first source container of a new element.  The element is not in the VOB yet: where ACLs
 * are enforced the container is protected by the role map the status names (rolemap_dbid),
 * the one the element is made with. */
QL_API tbs_status_t tsop_create_element(vobh_t vobh, tbs_dbid_t eltype, tbs_dbid_t pool,
                                        uint64_t size, const tbs_oid_t *oid1,
                                        const tbs_oid_t *oid2, const tbs_oid_t *oid3,
                                        const tbs_fstat_full_t *fstat, size_t size_out,
                                        char *cont_name);
/* oid1 names the object of the new container; oid2 to oid5 and `number` go to the manager. */
QL_API tbs_status_t tsop_create_branch(vobh_t vobh, tbs_dbid_t eltype, tbs_dbid_t pool,
                                       uint64_t size, const tbs_oid_t *oid1,
                                       const tbs_oid_t *oid2, const tbs_oid_t *oid3,
                                       const tbs_oid_t *oid4, const tbs_oid_t *oid5,
                                       uint32_t number, const char *old_cont,
                                       const tbs_fstat_db_t *fstat, size_t size_out,
                                       char *new_cont, uint32_t *outcome);
QL_API tbs_status_t tsop_create_version(vobh_t vobh, tbs_dbid_t eltype, tbs_dbid_t pool,
                                        uint64_t size, const tbs_oid_t *oid1,
                                        const tbs_oid_t *oid2, const tbs_oid_t *oid3,
                                        uint32_t number, const tbs_oid_t *oid4,
                                        const tbs_oid_t *oid5, uint32_t number2,
                                        const char *old_cont, const char *data_pname,
                                        const tbs_fstat_db_t *fstat, int identical_ok,
                                        size_t size_out, char *new_cont, uint32_t *outcome);
QL_API tbs_status_t tsop_delete_branches_versions(
    vobh_t vobh, tbs_dbid_t eltype, tbs_dbid_t pool, const tbs_oid_t *elem_oid,
    const tbs_oid_t *branch_oids, int32_t branch_count, const tbs_oid_t *ver_oids,
    int32_t ver_count, const char *old_cont, const tbs_fstat_db_t *fstat, size_t size_out,
    char *new_cont, uint32_t *outcome);

/* --- Cleartext --- */

QL_API tbs_status_t tsop_construct_ver_prep(vobh_t vobh, tbs_dbid_t eltype, tbs_dbid_t pool,
                                            const tbs_oid_t *ver_oid,
                                            const tbs_fstat_db_t *fstat, int *use_source,
                                            size_t mgr_size, char *mgr, size_t name_size,
                                            char *cltxt_name);
QL_API tbs_status_t tsop_get_use_src_cont(vobh_t vobh, tbs_dbid_t eltype, tbs_dbid_t pool,
                                          const tbs_oid_t *ver_oid, int *use_source);
/* Runs "construct_version" of `mgr`; *whole_copy 1 when the manager answered that the source
 * is a whole copy (exit 101).  Exit 2 is 1034. */
QL_API tbs_status_t tsop_construct_ver_invoke(const char *mgr, const char *src_dir,
                                              const char *src_name, const char *cltxt_dir,
                                              const char *cltxt_name, const tbs_oid_t *ver_oid,
                                              int *whole_copy);
/* With both names the temporary cleartext becomes `final_name` (an existing one counts as
 * success and the temporary is deleted); without a final name the temporary is deleted. */
QL_API tbs_status_t tsop_construct_ver_cleanup(vobh_t vobh, tbs_dbid_t pool,
                                               const tbs_fstat_db_t *fstat,
                                               const char *tmp_name, const char *final_name);

/* --- Compare, merge, annotate --- */

/* The words of the display options (tsop_build_options): at most `room` words into `words`,
 * their text in `buffer` of `size` bytes; *count the number made. */
QL_API tbs_status_t tsop_build_options(int extended, const char *options, int32_t display_type,
                                       int32_t display_kind, int32_t columns, int32_t room,
                                       char **words, size_t size, char *buffer,
                                       int32_t *count);
QL_API tbs_status_t tsop_compare(vobh_t vobh, tbs_dbid_t eltype, int extended,
                                 const char *options, int32_t display_type,
                                 int32_t display_kind, int32_t columns, int32_t file_count,
                                 const char *const *files, int32_t name_count,
                                 const char *const *names, int *identical);
QL_API tbs_status_t tsop_merge(vobh_t vobh, tbs_dbid_t eltype, int extended, const char *base,
                               const char *output, int32_t mode, const char *options,
                               int32_t display_type, int32_t display_kind, int32_t columns,
                               int32_t file_count, const char *const *files, int32_t name_count,
                               const char *const *names, int *needs_attention);
QL_API tbs_status_t tsop_annotate(vobh_t vobh, tbs_dbid_t eltype, const tbs_oid_t *ver_oid,
                                  tbs_dbid_t pool, const char *cont_name, int all,
                                  const char *text);

/* --- Container descriptions --- */

QL_API tbs_status_t tsop_get_cont_info(vobh_t vobh, const char *mgr, tbs_dbid_t pool,
                                       const char *cont_name, tsop_cont_info_t **info);
/* Releases the description and clears *info; a NULL description is accepted. */
QL_API tbs_status_t tsop_info_free(tsop_cont_info_t **info);

QL_END_DECLS

#endif
