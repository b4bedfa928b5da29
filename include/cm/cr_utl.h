/*
 * Configuration-record utilities ("cm/cr_utl"): the shared table of the VOBs, views and
 * objects that record walks meet, the name table of one record, pathname services around
 * them, dependency hashes and build scripts, walks over the tree of records of a derived
 * object, and the flat table of the VOB objects those records name.
 *
 * Defaults for this header: tables belong to the caller from their creation to their
 * destruction; a destroy call sets the caller's pointer to NULL.  Texts a table hands out live
 * as long as the table.  Pathnames are buffers of 1024 bytes; a text that does not fit gives
 * TBS_ST_ENAMETOOLONG (1084).  Single-threaded.
 */
#ifndef CM_CR_UTL_H
#define CM_CR_UTL_H

#include <stddef.h>

#include "ks/imsg.h"
#include "ks/list.h"
#include "ks/stg.h"
#include "ql/export.h"
#include "tbs/tbs_cr.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "tbs/tbs_xdr.h"
#include "view/clnt/view_xdr.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

typedef struct cr_utl_shared_table cr_utl_shared_table_t;
typedef struct cr_utl_flattable cr_utl_flattable_t;
typedef struct cr_utl_ft_group cr_utl_ft_group_t;
typedef struct cr_utl_ft_item cr_utl_ft_item_t;
typedef struct cr_utl_nametable cr_utl_nametable_t;
typedef struct cr_utl_dep_hash_array cr_utl_dep_hash_array_t;
struct view_clnt_handle; /* view/clnt/view_clnt_oc.h */

/* One dependency of a dependency-hash descriptor: a version (kind 0) or a referenced derived
 * object (kind 1). */
typedef struct cr_utl_dep_hash_detail {
  int kind;
  char *name;  /* in the descriptor's area */
  vobh_t vob;
  tbs_oid_t elem_oid;  /* null for a derived object */
  tbs_oid_t obj_oid;
} cr_utl_dep_hash_detail_t;

/* A growable list of dependency hashes; hashes[i] and details[i] describe entry i. */
struct cr_utl_dep_hash_array {
  stg_area_t area;
  int max_num_deps;
  int count;
  tbs_cr_dep_hash_t *hashes;
  cr_utl_dep_hash_detail_t *details;
  void *name_blocks; /* private: the blocks the names of area 1 are kept in */
};

/* Called for each record of a walk; a status other than 0 stops the walk below that record
 * and is passed up. */
typedef tbs_status_t (*cr_utl_walk_fn_t)(vobh_t vob, tbs_cr_t *cr, const tbs_oid_t *do_oid,
                                         cr_utl_shared_table_t *table, void *user);

/*
 * A shared table in `area` for the directory dir_pn (NULL or empty: the current directory);
 * vob, dbid and leaf, when all given, name the directory's object.  NULL when the directory
 * cannot be had.
 */
QL_API cr_utl_shared_table_t *cr_utl_create_shared_tables(stg_area_t area, const char *dir_pn,
                                                          vobh_t vob, tbs_dbid_t dbid,
                                                          const char *leaf);
/* Deletes the table's caches; with area 1 also its lists, view handles and the table. */
QL_API void cr_utl_destroy_shared_tables(cr_utl_shared_table_t **table);
/* Adds the record's VOBs not listed yet and its view: 0 after adding the view, non-zero when
 * the view was listed already. */
QL_API int cr_utl_enter_shared_vobs_and_views(cr_utl_shared_table_t *table, const tbs_cr_t *cr);
/* The display name of a listed VOB and its handle (may be NULL); "<vob-pn-unknown>" and a null
 * handle for one not listed. */
QL_API const char *cr_utl_lookup_shared_vob(cr_utl_shared_table_t *table,
                                            const tbs_oid_t *vob_oid, vobh_t *vob_out);
/* The table's one copy of `text`: equal texts give the same pointer. */
QL_API const char *cr_utl_enter_shared_strtable(cr_utl_shared_table_t *table, const char *text);
/* A handle on the server of a listed view, opened once and kept; NULL when contact is off,
 * the view is not listed, or an earlier attempt failed (silently). */
QL_API struct view_clnt_handle *cr_utl_get_view_server_handle(cr_utl_shared_table_t *table,
                                                              const tbs_uuid_t *view_uuid);
QL_API void cr_utl_set_can_contact_shared_views(cr_utl_shared_table_t *table, int flag);
/* 1 (status in *status_out) when the view knows `oid` under the VOB's root as it sees it. */
QL_API int cr_utl_view_has_oid(struct view_clnt_handle *view, const tbs_oid_t *oid, vobh_t vob,
                               const char *name, view_vstat_t *status_out);
/* The display text of an object (version-extended name, link text or derived-object id),
 * cached per oid; NULL when it cannot be named.  *mtype_inout 0 is read from the VOB. */
QL_API const char *cr_utl_find_shared_idstr(cr_utl_shared_table_t *table, vobh_t vob,
                                            const tbs_oid_t *oid, const char *name,
                                            int32_t *mtype_inout);
/* The display name of an object: derived objects by their id string, the rest by their
 * extended name. */
QL_API tbs_status_t cr_utl_get_name_ext(vobh_t vob, int32_t mtype, tbs_dbid_t dbid,
                                        const char *pathname, const view_vstat_t *status,
                                        size_t size, char *out);
/* The element of a version (each output may be NULL), cached; 1002 when there is none. */
QL_API tbs_status_t cr_utl_ver_to_elem(cr_utl_shared_table_t *table, vobh_t vob,
                                       const tbs_oid_t *oid, tbs_dbid_t *elem_dbid_out,
                                       tbs_oid_t *elem_oid_out);
/* Splits "host:path" at the first ':' into texts of `area`; without ':' the host is empty. */
QL_API void cr_utl_burst_view_hint_pn(const char *hint, stg_area_t area, char **host_out,
                                      char **path_out);
/* The view-relative pathname of the directory the table was made for. */
QL_API const char *cr_utl_getcwd(cr_utl_shared_table_t *table);

/* The name table of `cr`: order 0 keeps the record's order; 1 (by VOB and element) and 2 (by
 * pathname) reorder the record in place, its link texts, variables and (2) outside
 * predefined dependencies with it. */
QL_API cr_utl_nametable_t *cr_utl_create_nametable(stg_area_t area, cr_utl_shared_table_t *table,
                                                   tbs_cr_t *cr, int order);
QL_API cr_utl_shared_table_t *cr_utl_get_shared_table(cr_utl_nametable_t *nametable);
QL_API void cr_utl_destroy_nametable(cr_utl_nametable_t **nametable);
/* The parent directory pathname of object `pos`; NULL (logged) past the object count. */
QL_API const char *cr_utl_get_parent_dir(cr_utl_nametable_t *nametable, unsigned pos);
/* The full pathname of object `pos` into out; NULL when there is none. */
QL_API char *cr_utl_get_pn(cr_utl_nametable_t *nametable, const tbs_cr_t *cr, unsigned pos,
                           size_t size, char *out);
/* Every '/' becomes '\' in place. */
QL_API void cr_utl_ppn_decanon(char *pathname);
/* The pathname of an object relative to the view root. */
QL_API tbs_status_t cr_utl_abspname_to_viewrel(const char *pathname, vobh_t vob, tbs_dbid_t dbid,
                                               const char *leaf, const char *object_pn,
                                               const char *view_tag, int flags, size_t size,
                                               char *out);
/* Sets the process's view to the working directory's view when they differ. */
QL_API tbs_status_t cr_utl_require_set_view_if_cdview(void);
/* One VOB handle per VOB of the record (NULL for one that cannot be had), when *vobs is NULL. */
QL_API tbs_status_t cr_utl_require_cr_voblist(const tbs_cr_t *cr, vobh_t **vobs_inout);
/* 1 when a VOB of the array reports a lock. */
QL_API int cr_utl_any_locked_voblist(vobh_t *vobs, int count);
/* A file-object record as cr_utl_compare_fs_objs orders it. */
typedef struct cr_utl_fs_obj_key {
  const uint32_t *number; /* the larger comes first */
  uint32_t unused;
  uint32_t time_low; /* the time: the smaller first, after `last` */
  int32_t time_high;
  uint32_t last; /* the smaller comes first */
} cr_utl_fs_obj_key_t;
/* Orders two file-object records (cr_utl_fs_obj_key_t): 0 when time and last number are
 * equal; else by number (larger first), last number, then time.  -1, 0 or 1. */
QL_API int cr_utl_compare_fs_objs(const void *lhs, const void *rhs);
QL_API const imsg_msg_table_t *_cr_utl_cm_msg_table_adr(void);

/* --- Dependency hashes and build scripts --- */

/* A descriptor for max(n, 1) entries; NULL (logged) when memory runs out. */
QL_API cr_utl_dep_hash_array_t *cr_utl_new_dep_hash_array(int n, stg_area_t area);
QL_API cr_utl_dep_hash_array_t *cr_utl_clone_dep_hash_array(const cr_utl_dep_hash_array_t *array);
QL_API void cr_utl_add_dep_hash(cr_utl_dep_hash_array_t *array, vobh_t vob, const char *name,
                                const tbs_oid_t *elem_oid, const tbs_cr_mfs_obj_desc_t *objdesc);
QL_API void cr_utl_add_do_dep_hash(cr_utl_dep_hash_array_t *array, vobh_t vob, const char *name,
                                   const tbs_cr_mfs_obj_desc_t *objdesc);
QL_API void cr_utl_get_dep_hash_array(const cr_utl_dep_hash_array_t *array, int *count_out,
                                      tbs_cr_dep_hash_t **hashes_out);
QL_API void cr_utl_destroy_dep_hash_array(cr_utl_dep_hash_array_t *array);
QL_API void cr_utl_dump_dep_hash_array(const cr_utl_dep_hash_array_t *array);
/* A list (area 1) of one list of lines per script; text after a script's last newline is not
 * taken.  0, or 1062 when memory runs out. */
QL_API tbs_status_t cr_utl_get_bs_list_from_bs_array(int n, char **scripts, list_hdr_t **list_out);
/* One text per script, each line ended by a newline, in a new array. */
QL_API tbs_status_t cr_utl_get_bs_array_from_bs_list(list_hdr_t *list, int *count_out,
                                                     char ***array_out);
QL_API tbs_status_t cr_utl_destroy_bs_list(list_hdr_t *list);
QL_API tbs_status_t cr_utl_destroy_bs_array(int n, char **array);
/* The 32-bit hash of every line of every script; a NULL list leaves *hash_out. */
QL_API tbs_status_t cr_utl_build_scripts_hash(list_hdr_t *list, uint32_t *hash_out);
/* Folds the continuation lines of a script line into one line (allocated; the source itself
 * when it cannot be converted). */
QL_API void cr_utl_canonicalize_line(const char *line, int trim, int blank_per_line,
                                     int *is_different_out, char **canonical_out);
/* Called for each pair of records of a walk of two trees. */
typedef tbs_status_t (*cr_utl_parallel_walk_fn_t)(vobh_t vob1, tbs_cr_t *cr1,
                                                  const tbs_oid_t *oid1, vobh_t vob2,
                                                  tbs_cr_t *cr2, const tbs_oid_t *oid2,
                                                  cr_utl_shared_table_t *table, void *user);

/* Walk flags. */
#define CR_UTL_WALK_TOP_ONLY 0x1         /* the top record only */
#define CR_UTL_WALK_VERSIONS 0x2         /* also into derived objects checked in as versions */
#define CR_UTL_WALK_STOP_ON_ERROR 0x4    /* stop at the first sub-walk that fails */
#define CR_UTL_WALK_SKIP_RELATED 0x8     /* pairs: not for one record or siblings */
#define CR_UTL_WALK_ADVERTISE 0x10       /* post-order, making derived objects shareable */

/*
 * Walks the tree of records of do_oid in vob (view_uuid names the view to ask when the VOB does
 * not know it), calling fn for each record.  table may be NULL (one is made for the walk).
 * selector, when not empty, a wildcard naming the sub-derived object where the walk starts
 * (1001 when none matches).  0; fn's status on the top record; the fetch status of the top
 * record; 1001 when a sub-walk failed.
 */
QL_API tbs_status_t cr_utl_walk_crs(vobh_t vob, const tbs_uuid_t *view_uuid,
                                    const tbs_oid_t *do_oid, const char *do_name, int flags,
                                    cr_utl_shared_table_t *table, const char *selector,
                                    cr_utl_walk_fn_t fn, void *user);
/* Walks two trees side by side, pairing sub-derived objects of equal names; 0 or 1001 (or the
 * fetch status of a top record). */
QL_API tbs_status_t cr_utl_parallel_walk_crs(vobh_t vob1, const tbs_uuid_t *view1,
                                             const tbs_oid_t *oid1, const char *name1,
                                             vobh_t vob2, const tbs_uuid_t *view2,
                                             const tbs_oid_t *oid2, const char *name2,
                                             int flags, cr_utl_shared_table_t *table,
                                             const char *selector1, const char *selector2,
                                             cr_utl_parallel_walk_fn_t fn, void *user);
/* The first derived object of the tree whose name matches selector (do_oid itself when do_name
 * does): 0 with its oid, 1002 (the output the null oid), 1001 for a bad selector. */
QL_API tbs_status_t cr_utl_find_subdo(vobh_t vob, const tbs_uuid_t *view_uuid,
                                      const tbs_oid_t *do_oid, const char *do_name,
                                      int descend_versions, cr_utl_shared_table_t *table,
                                      const char *selector, tbs_oid_t *found_oid_out);
/* Prints the whole record; table may be NULL. */
QL_API void cr_utl_dump_cr(const tbs_cr_t *cr, cr_utl_shared_table_t *table);
/* The words of an object's flags, in a buffer of 300 bytes that the next call overwrites. */
QL_API const char *cr_utl_obj_flags_to_str(int ftype, const tbs_cr_obj_flags_t *flags_p,
                                           int verbose);
/* One side of a flat-table item: the first record of that side that used it, how many did,
 * and (symbolic links) the link text. */
typedef struct cr_utl_ft_side {
  const char *target;
  int count;
  const char *slink_text;
} cr_utl_ft_side_t;

/* One version or object that records used under a name. */
struct cr_utl_ft_item {
  vobh_t vob;
  tbs_oid_t ver_oid;
  tbs_oid_t elem_oid;
  int ftype;
  int mtype;
  time_t dtm;
  int version_extended;
  cr_utl_ft_side_t side[2];
};

/* The items used under one pathname {dir, leaf}, per side in version-oid order. */
struct cr_utl_ft_group {
  const char *dir;
  const char *leaf;
  int count[2];
  cr_utl_ft_item_t **items[2];
};

/* One object outside VOBs used under a key (VPATH name or name). */
typedef struct cr_utl_ft_other_item {
  int ftype;
  time_t coord_time;
  time_t build_time;
  int64_t size;
  uint32_t crc;
  cr_utl_ft_side_t side[2];
} cr_utl_ft_other_item_t;

typedef struct cr_utl_ft_other_group {
  const char *key;
  int count[2];
  cr_utl_ft_other_item_t **items[2];
} cr_utl_ft_other_group_t;

/* Selection flags of a flat table: what is left out. */
#define CR_UTL_FT_VERSIONS_ONLY 0x2  /* objects without element that are not plain objects */
#define CR_UTL_FT_NEW_ONLY 0x4       /* all but created links and new derived objects */
#define CR_UTL_FT_BELOW_CWD 0x8      /* pathnames outside the working directory */
#define CR_UTL_FT_PRIVATE_ONLY 0x10  /* all but view-private objects */
#define CR_UTL_FT_NO_DOS 0x20
#define CR_UTL_FT_NO_LINKS 0x40
#define CR_UTL_FT_NO_DIRS 0x80
#define CR_UTL_FT_NO_FILES 0x100
#define CR_UTL_FT_NO_NONCRITICAL 0x200

/* A flat table of one or two sides over the shared table (which must live longer); pattern
 * (may be NULL) limits the names entered, a relative one at any depth.  NULL when memory runs
 * out. */
QL_API cr_utl_flattable_t *cr_utl_create_ft(stg_area_t area, cr_utl_shared_table_t *table,
                                            int two_sided, const char *pattern, int flags);
/* Enters one record on side 0 or 1; a derived object that is a version is rewritten in the
 * record as that version.  0, or 1001 when its name table cannot be made.  vob is not used. */
QL_API tbs_status_t cr_utl_enter_cr_in_ft(cr_utl_flattable_t *ft, int side, vobh_t vob,
                                          tbs_cr_t *cr);
/* The groups of VOB objects, in insertion order or (order 2) sorted by directory and leaf, in
 * a new array of `area` (0: the table's). */
QL_API cr_utl_ft_group_t **cr_utl_get_mfs_groups(cr_utl_flattable_t *ft, stg_area_t area,
                                                 int order, int *count_out);
/* The groups of objects outside VOBs, likewise (order 2: by key). */
QL_API cr_utl_ft_other_group_t **cr_utl_get_non_mfs_groups(cr_utl_flattable_t *ft,
                                                           stg_area_t area, int order,
                                                           int *count_out);
/* Sorts a group of two or more first-side items and lists them under a warning: mode 1 marks
 * all skipped, mode 2 all but the last, any other mode none. */
QL_API void cr_utl_sort_and_check_multi_mfs(cr_utl_flattable_t *ft, cr_utl_ft_group_t *group,
                                            int mode);
/* 1 when the item is a checked-in version of an element (its dbid and meta-type out, each may
 * be NULL); otherwise prints why and gives 0. */
QL_API int cr_utl_check_is_version(cr_utl_flattable_t *ft, cr_utl_ft_item_t *item,
                                   const char *pathname, tbs_dbid_t *dbid_out, int *mtype_out);
QL_API void cr_utl_destroy_flattable(cr_utl_flattable_t **ft);

QL_END_DECLS

#endif
