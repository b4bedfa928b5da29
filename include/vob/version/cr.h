/*
 * Configuration records in the VOB: the VOB's record of a build step's audit, either naming
 * the view whose server keeps the data (view-resident) or carrying the data compressed
 * (VOB-resident), with the oids of the derived objects built, the handles of the sub-records
 * used, two values passed through unchanged and dependency hashes.
 *
 * Defaults for this header: calls return a tbs status; the VOB handle comes first.  Every out
 * pointer of a read may be NULL; arrays come in pairs with their counts.
 */
#ifndef VOB_VERSION_CR_H
#define VOB_VERSION_CR_H

#include <stdint.h>

#include "ql/export.h"
#include "tbs/tbs_cr.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "tbs/vob_xdr_event.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

struct view_clnt_handle; /* view/clnt/view_clnt_oc.h */

/* Reads the parts asked for (a NULL pointer leaves a part out) in a read transaction: the
 * view holding the data (0 when VOB-resident), the compressed data (only together with the
 * view), the derived objects' oids and their count, the sub-records and their count, the two
 * values, the dependency hashes and their count.  An array without its count, or the data
 * without the view, is an internal error (1001).  Released with cr_free_cr_info. */
QL_API tbs_status_t cr_get_cr_info(vobh_t vobh, vob_cr_h_t cr, tbs_dbid_t *view,
                                   tbs_cr_compressed_t **data, tbs_oid_t **oids,
                                   int32_t *oid_count, vob_cr_h_t **subs, int32_t *sub_count,
                                   uint32_t *value1, uint32_t *value2,
                                   tbs_cr_dep_hash_t **hashes, int32_t *hash_count);
/* The view and the compressed data alone; the data released with cr_free_cr. */
QL_API tbs_status_t cr_get_cr(vobh_t vobh, vob_cr_h_t cr, tbs_dbid_t *view,
                              tbs_cr_compressed_t **data);
/* The view alone (0 when VOB-resident). */
QL_API tbs_status_t cr_get_view(vobh_t vobh, vob_cr_h_t cr, tbs_dbid_t *view);
/* Gives back what cr_get_cr_info returned (no transaction); an array whose count does not go
 * with it is an internal error (1001). */
QL_API tbs_status_t cr_free_cr_info(vobh_t vobh, tbs_cr_compressed_t *data, tbs_oid_t *oids,
                                    int32_t oid_count, vob_cr_h_t *subs, int32_t sub_count,
                                    tbs_cr_dep_hash_t *hashes, int32_t hash_count);
/* Gives back the data of cr_get_cr. */
QL_API tbs_status_t cr_free_cr(vobh_t vobh, tbs_cr_compressed_t *data);
/* A new record: view-resident when the view's host, storage pathname and uuid are given and
 * the data is not, VOB-resident when only the data is given; at least one derived object
 * (otherwise 1072).  1067 when a record of these derived objects exists.  *cr cleared on
 * failure. */
QL_API tbs_status_t cr_create(vobh_t vobh, const char *view_host, const char *view_path,
                              const tbs_uuid_t *view_uuid, const tbs_cr_compressed_t *data,
                              const tbs_oid_t *oids, int32_t oid_count, const vob_cr_h_t *subs,
                              int32_t sub_count, uint32_t value1, uint32_t value2,
                              const tbs_cr_dep_hash_t *hashes, int32_t hash_count,
                              vob_cr_h_t *cr);
/* Replaces the record's data, or its view, under the same either-or rule as cr_create. */
QL_API tbs_status_t cr_set_data(vobh_t vobh, vob_cr_h_t cr, const char *view_host,
                                const char *view_path, const tbs_uuid_t *view_uuid,
                                const tbs_cr_compressed_t *data);
/* The record of the first of the derived objects that has one; 1002 when none has. */
QL_API tbs_status_t cr_get_crh_by_oid(vobh_t vobh, const tbs_oid_t *oids, int32_t count,
                                      vob_cr_h_t *cr);
/* Deletes, 32 per write transaction, the configuration records no derived object refers to
 * any more (of view `view`, 0 for any view; `flag` goes to the database as it is) until a round
 * deletes none; *count (may be NULL) the number deleted. */
QL_API tbs_status_t cr_delete_stranded_crs(vobh_t vobh, tbs_dbid_t view, int32_t flag,
                                           int32_t *count);
/* Removes from the VOB every configuration record that names the view (`view` its view
 * object), unless the registry still knows the view and it cannot be reached, or the registry
 * cannot be read: those print why, then "Failed to remove view references from the VOB.\n",
 * and return the failing status. */
QL_API tbs_status_t cr_delete_view_crs(vobh_t vobh, const tbs_uuid_t *view_uuid,
                                       tbs_dbid_t view);
/* Removes in place every later repetition of a handle, keeping first occurrences in order;
 * stores and returns the new count. */
QL_API tbs_status_t cr_collapse_sub_cr_array(int32_t *count, vob_cr_h_t *subs);
/* Copies the record with its sub-records into `target` (copy) and/or moves view-resident data
 * into the VOB (elevate); `view` (may be NULL) a handle of the view the caller has open;
 * *target_cr (may be NULL) the record in the target.  Refused inside a transaction on either
 * handle (1001). */
QL_API tbs_status_t cr_copy_cr_elevate_data(vobh_t vobh, vob_cr_h_t cr, int copy, int elevate,
                                            struct view_clnt_handle *view, vobh_t target,
                                            vob_cr_h_t *target_cr);
/* The worker with copy only. */
QL_API tbs_status_t cr_copy_cr(vobh_t vobh, vob_cr_h_t cr, vobh_t target,
                               vob_cr_h_t *target_cr);
/* The worker with elevate only, in the same VOB. */
QL_API tbs_status_t cr_elevate_cr_data(vobh_t vobh, vob_cr_h_t cr,
                                       struct view_clnt_handle *view);
/* Asks the view's server to record that this VOB refers to the record of the derived
 * objects: 0 also when it already did; 1002 silently. */
QL_API tbs_status_t cr_add_ref_to_view_data(vobh_t vobh, struct view_clnt_handle *view,
                                            const tbs_oid_t *oids, int32_t count);
/* Asks it to forget that reference; a refusal is a warning, the result always 0. */
QL_API tbs_status_t cr_rm_ref_to_view_data(vobh_t vobh, struct view_clnt_handle *view,
                                           const tbs_oid_t *oids, int32_t count);

QL_END_DECLS

#endif
