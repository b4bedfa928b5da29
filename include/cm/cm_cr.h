/*
 * Configuration records of derived objects ("cm/cm_cr"), fetched from the VOB that knows the
 * derived object or from the view that holds the record, with the VOB's summary of a record,
 * and the lookups over a record's objects that every reader of records needs.
 *
 * Defaults for this header: calls return a tbs status (0, 1001, 1002 no record, 1007 a view
 * server of incompatible software, 1023 a view database that needs reformatting).  `area` 1
 * hands out the decoded record itself (freed with cm_cr_free_cr or cm_cr_free_cr_info); any
 * other area receives a deep copy that dies with the area.  A view that fails to answer is
 * not contacted again by this process for a retry period (QLASE_DNVW_RETRY minutes, default
 * 60).  Single-threaded.
 */
#ifndef CM_CM_CR_H
#define CM_CM_CR_H

#include <stdint.h>

#include "ks/imsg.h"
#include "ks/stg.h"
#include "ql/export.h"
#include "tbs/tbs_cr.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

struct cr_utl_dep_hash_array; /* cm/cr_utl.h */

/*
 * The record that built do_oid into *cr_out.  view_uuid (may be NULL) names the view to ask
 * when the VOB does not know the derived object; report_incompatible prints a failure to reach
 * the view also for 1007.
 */
QL_API tbs_status_t cm_cr_get_cr(vobh_t vob, const tbs_oid_t *do_oid, stg_area_t area,
                                 int report_incompatible, const tbs_uuid_t *view_uuid,
                                 tbs_cr_t *cr_out);
/*
 * cm_cr_get_cr with the VOB's summary: *in_vob_out 1 when the VOB holds the record's data, the
 * oids of the derived objects built (required), and optionally the primary-dependency and
 * build-scripts hashes and the dependency hashes (those two together).  Everything is given
 * back with cm_cr_free_cr_info.
 */
QL_API tbs_status_t cm_cr_get_cr_info(vobh_t vob, const tbs_oid_t *do_oid, stg_area_t area,
                                      int report_incompatible, const tbs_uuid_t *view_uuid,
                                      tbs_cr_t *cr_out, int *in_vob_out, tbs_oid_t **do_oids_out,
                                      int32_t *do_count_out, uint32_t *primary_dep_hash_out,
                                      uint32_t *bs_hash_out, tbs_cr_dep_hash_t **dep_hashes_out,
                                      int32_t *dep_hash_count_out);
/* Frees a record handed out in area 1.  Returns 0. */
QL_API tbs_status_t cm_cr_free_cr(vobh_t vob, tbs_cr_t *cr);
/* Frees what cm_cr_get_cr_info handed out (cr may be NULL). */
QL_API tbs_status_t cm_cr_free_cr_info(vobh_t vob, tbs_cr_t *cr, int in_vob, tbs_oid_t *do_oids,
                                       int32_t do_count, tbs_cr_dep_hash_t *dep_hashes,
                                       int32_t dep_hash_count);
/* The oids of the new derived objects that are not symbolic links, in record order (stg_malloc;
 * untouched when there are none). */
QL_API tbs_status_t cm_cr_get_cr_new_do_oids(const tbs_cr_t *cr, int32_t *count_out,
                                             tbs_oid_t **oids_out);
/* The first primary dependency's oid, or the null oid. */
QL_API tbs_status_t cm_cr_get_cr_primary_dep_oid(const tbs_cr_t *cr, tbs_oid_t *oid_out);
/* The dependency hashes of the record in a new descriptor of `area` (freed with
 * cr_utl_destroy_dep_hash_array); its count and pairs. */
QL_API tbs_status_t cm_cr_get_dep_hashes(const tbs_cr_t *cr, stg_area_t area, int *count_out,
                                         tbs_cr_dep_hash_t **hashes_out,
                                         struct cr_utl_dep_hash_array **array_out);

/* Iterations over the new (0x20) and referenced (0x40) derived objects of a record; the first
 * call sets the cursor.  NULL at the end. */
QL_API tbs_cr_mfs_obj_desc_t *cr_utl_first_new_do_in_cr(const tbs_cr_t *cr, int skip_links,
                                                        unsigned *pos_out, unsigned *cursor);
QL_API tbs_cr_mfs_obj_desc_t *cr_utl_next_new_do_in_cr(const tbs_cr_t *cr, int skip_links,
                                                       unsigned *pos_out, unsigned *cursor);
QL_API tbs_cr_mfs_obj_desc_t *cr_utl_first_referenced_do_in_cr(const tbs_cr_t *cr,
                                                               int skip_links, unsigned *pos_out,
                                                               unsigned *cursor);
QL_API tbs_cr_mfs_obj_desc_t *cr_utl_next_referenced_do_in_cr(const tbs_cr_t *cr, int skip_links,
                                                              unsigned *pos_out,
                                                              unsigned *cursor);
/* The first descriptor of `oid`; NULL and position 10000000 when none. */
QL_API tbs_cr_mfs_obj_desc_t *cr_utl_find_objdesc(const tbs_cr_t *cr, const tbs_oid_t *oid,
                                                  unsigned *pos_out);

QL_API const imsg_msg_table_t *_cm_cr_cm_msg_table_adr(void);
/* The empty table of the subsystem "cm". */
QL_API const imsg_msg_table_t *_cm_cm_msg_table_adr(void);

QL_END_DECLS

#endif
