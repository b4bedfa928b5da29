/*
 * Recording build steps into VOBs ("cm/bldr_vob"): a step's configuration record is saved in
 * its view with the step's derived objects, and, unless the build asked for non-shareable
 * derived objects, written into every VOB holding one of them together with a derived-object
 * entry for each, so that other views can find and share them.  Derived objects that a record
 * reads and that are still non-shareable are made shareable first.
 *
 * Defaults for this header: lists and descriptors live in the memory area of the call that made
 * them.  Locked VOBs are waited for unless QLASE_BLD_NOWAIT is set; with QLASE_BLD_WAIT_NUSERS
 * set only a lock that applies to the caller is waited for.  Single-threaded.
 */
#ifndef CM_BLDR_VOB_H
#define CM_BLDR_VOB_H

#include <stdint.h>

#include "cm/cr_utl.h"
#include "ks/imsg.h"
#include "ks/stg.h"
#include "ql/export.h"
#include "tbs/tbs_cr.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "tbs/vob_xdr_event.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

struct view_clnt_handle; /* view/clnt/view_clnt_oc.h */

/* A derived object of a step: its descriptor in the record, its pathname, and whether the view
 * holds it (1) or it is missing (0). */
typedef struct bldr_vob_do_desc {
  tbs_cr_mfs_obj_desc_t *objdesc;
  char *pathname;
  int found;
} bldr_vob_do_desc_t;

/* The descriptors that name one derived object (equal ver_oid), in first-seen order. */
typedef struct bldr_vob_do_group {
  int count;
  bldr_vob_do_desc_t **descs;
} bldr_vob_do_group_t;

/* Maps a directory version to its element: 0, or 1002 when it is not in the VOB. */
typedef tbs_status_t (*bldr_vob_dir_elem_fn_t)(vobh_t vob, const tbs_oid_t *dir_ver_oid,
                                               tbs_dbid_t *elem_out);

/*
 * Records one build step: saves the compressed record in `view` with the step's derived objects
 * (do_descs) and the referenced ones (subdo_descs), then either marks the new derived objects
 * non-shareable in the view (non_shareable set, or when a referenced non-shareable derived
 * object cannot be made shareable) or writes record and derived objects into their VOBs.
 * view_tag names the view for the file-system driver; dir_elem_fn may be NULL.  0 or a status.
 */
QL_API tbs_status_t bldr_vob_write_crs_dos(tbs_cr_t *cr, cr_utl_nametable_t *nametable,
                                           int non_shareable, bldr_vob_do_desc_t **do_descs,
                                           int do_count, tbs_cr_mfs_obj_desc_t **subdo_descs,
                                           int subdo_count, const tbs_oid_t *primary_dep_oid,
                                           uint32_t bs_hash, const tbs_cr_dep_hash_t *dep_hashes,
                                           int dep_hash_count, const char *view_tag,
                                           struct view_clnt_handle *view,
                                           bldr_vob_dir_elem_fn_t dir_elem_fn);
/*
 * Writes the record and its derived objects into every VOB of vob_positions (ended by -1):
 * vobs holds one handle per VOB of the record, do_oids one oid per group.  0, 1001 or a status
 * of the VOB layer.  What was written stays after a later failure.
 */
QL_API tbs_status_t bldr_vob_advertise_crs_dos(
    tbs_cr_t *cr, const int32_t *vob_positions, vobh_t *vobs, int subdo_count,
    tbs_cr_mfs_obj_desc_t **subdo_descs, stg_area_t area, const tbs_oid_t *primary_dep_oid,
    uint32_t bs_hash, const tbs_oid_t *do_oids, int group_count, bldr_vob_do_group_t *groups,
    const tbs_cr_dep_hash_t *dep_hashes, int dep_hash_count, const char *view_tag,
    bldr_vob_dir_elem_fn_t dir_elem_fn);
/* Groups the descriptors by derived object (an array of `area`).  0, or 1001. */
QL_API tbs_status_t bldr_vob_get_do_group_list(stg_area_t area, bldr_vob_do_desc_t **do_descs,
                                               int do_count, bldr_vob_do_group_t **groups_out,
                                               int *group_count_out);
/* A descriptor in `area` with a copy of the pathname; NULL when memory runs out. */
QL_API bldr_vob_do_desc_t *bldr_vob_new_do_desc(stg_area_t area, tbs_cr_mfs_obj_desc_t *objdesc,
                                                const char *pathname, int found);
/* Appends position to the -1-ended array unless it is there (the array must have room). */
QL_API void bldr_vob_require_vob_index_in_array(int32_t *array, int32_t position);
/* Copies a record into another VOB, waiting once for a lock of the target; the last status. */
QL_API tbs_status_t bldr_vob_cr_copy_cr_checklock(vobh_t from_vob, vob_cr_h_t crh,
                                                  vobh_t to_vob, vob_cr_h_t *crh_out);
/*
 * Makes shareable every non-shareable derived object the record reads (with include_new also
 * those it made) and the non-shareable derived objects of their trees.  nametable may be NULL.
 * 0 or the first failure.
 */
QL_API tbs_status_t bldr_vob_require_shareable_crs_dos(tbs_cr_t *cr,
                                                       cr_utl_nametable_t *nametable,
                                                       int include_new, stg_area_t area,
                                                       const tbs_uuid_t *view_uuid);
QL_API const imsg_msg_table_t *_bldr_vob_cm_msg_table_adr(void);

QL_END_DECLS

#endif
