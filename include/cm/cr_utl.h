/*
 * Configuration-record utilities ("cm/cr_utl"): the shared table of the VOBs, views and
 * objects that record walks meet, walks over the tree of records of a derived object, and the
 * flat table of the VOB objects those records name.
 *
 * Defaults for this header: tables belong to the caller from their creation to their
 * destruction; a destroy call sets the caller's pointer to NULL.
 */
#ifndef CM_CR_UTL_H
#define CM_CR_UTL_H

#include <stddef.h>

#include "ks/stg.h"
#include "ql/export.h"
#include "tbs/tbs_cr.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "tbs/tbs_xdr.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

typedef struct cr_utl_shared_table cr_utl_shared_table_t;
typedef struct cr_utl_flattable cr_utl_flattable_t;
typedef struct cr_utl_ft_group cr_utl_ft_group_t;
typedef struct cr_utl_ft_item cr_utl_ft_item_t;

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
QL_API void cr_utl_destroy_shared_tables(cr_utl_shared_table_t **table);
/*
 * Walks the tree of records of do_oid in vob (view_uuid names the view to ask when the VOB does
 * not know it), calling fn for each record; selector, when not empty, a wildcard pattern of the
 * records' targets to visit.  1002 when a record is no longer available.
 */
QL_API tbs_status_t cr_utl_walk_crs(vobh_t vob, const tbs_uuid_t *view_uuid,
                                    const tbs_oid_t *do_oid, const char *do_name, int flags,
                                    cr_utl_shared_table_t *table, const char *selector,
                                    cr_utl_walk_fn_t fn, void *user);
/* A flat table of one or two sides over the shared table; pattern (may be NULL) limits the
 * names entered. */
QL_API cr_utl_flattable_t *cr_utl_create_ft(stg_area_t area, cr_utl_shared_table_t *table,
                                            int two_sided, const char *pattern, int flags);
/* Enters one record on side 0 or 1. */
QL_API tbs_status_t cr_utl_enter_cr_in_ft(cr_utl_flattable_t *ft, int side, vobh_t vob,
                                          tbs_cr_t *cr);
/* The groups of VOB objects, in insertion order or (order 2) sorted by directory and leaf; NULL
 * with a count of 0 when there are none. */
QL_API cr_utl_ft_group_t **cr_utl_get_mfs_groups(cr_utl_flattable_t *ft, stg_area_t area,
                                                 int order, int *count_out);
/* Sorts a group of two or more first-side items and lists them under a warning. */
QL_API void cr_utl_sort_and_check_multi_mfs(cr_utl_flattable_t *ft, cr_utl_ft_group_t *group,
                                            int mode);
/* 1 when the item is a checked-in version of an element; otherwise prints why and gives 0. */
QL_API int cr_utl_check_is_version(cr_utl_flattable_t *ft, cr_utl_ft_item_t *item,
                                   const char *pathname, tbs_dbid_t *dbid_out, int *mtype_out);
QL_API void cr_utl_destroy_flattable(cr_utl_flattable_t **ft);

QL_END_DECLS

#endif
