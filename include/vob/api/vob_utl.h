/*
 * The view-aware utilities that the view client and the configuration-record code reach
 * through the public VOB interface.
 *
 * Defaults for this header: calls return a tbs status.
 */
#ifndef VOB_API_VOB_UTL_H
#define VOB_API_VOB_UTL_H

#include "view/clnt/view_clnt_oc.h"
#include "vob/api/vob_base.h"

QL_BEGIN_DECLS

/* The tag of the view of a pathname (the process's current view when it names none). */
/* The versions of an activity's change set, through the family of the VOB's feature level (VOB
 * kind 2 only): as vob_act_cset_get_vers below feature level 7, vob_sfm_activity_cset_get_vers
 * from 7.  `vobhs` and `versions` NULL: counts only. */
QL_API tbs_status_t vob_utl_get_change_set(vob_ob_vobh_t vobh, tbs_dbid_t activity,
                                           int checkouts_only, const tbs_uuid_t *view_uuid,
                                           int quiet, vob_ob_vobh_t **vobhs,
                                           tbs_dbid_t **versions, int32_t *count,
                                           int32_t *unavailable);
QL_API tbs_status_t vob_utl_get_view_from_path(const char *pname, int flags, size_t tag_size,
                                               char *tag, size_t host_size, char *host,
                                               size_t path_size, char *path,
                                               tbs_uuid_t *view_uuid, void *spare1,
                                               void *spare2);

/*
 * The VOB whose tag is the first component of `pname` (a VOB-relative pathname: the tag without
 * its leading separator): its tag, family and replica uuids, server host, storage path to use
 * from this host, local storage path and the rest of the pathname after the tag, each text in a
 * buffer of the given size.  1052 when no VOB has the tag, 1084 when a text does not fit.
 */
QL_API tbs_status_t vob_utl_lookup_vob_prefix(const char *pname, size_t tag_size, char *tag,
                                              tbs_uuid_t *family_uuid, tbs_uuid_t *replica_uuid,
                                              size_t host_size, char *host, size_t path_size,
                                              char *path, size_t local_size, char *local,
                                              size_t rest_size, char *rest);

/* The stream guard check of an operation of kind `op` on an element or branch of `brtype`
 * (`activity`: the caller's, or 0): 0 when the type has no guard or the guard allows it; 1072
 * without a handle or type. */
QL_API tbs_status_t vob_utl_sfm_elem_op_check(vob_ob_vobh_t vobh, tbs_dbid_t brtype,
                                              tbs_dbid_t activity, vob_op_t op);

/* The current activity of the view and the handle of its VOB (utl_view_get_activity). */
QL_API tbs_status_t vob_utl_view_get_activity(view_clnt_handle_t *view, stg_area_t area,
                                              vob_ob_vobh_t *vobh, tbs_dbid_t *activity);

/* The name of meta-type `mtype` (utl_mtype_to_str). */
QL_API const char *vob_utl_mtype_to_str(vob_mtype_t mtype);

QL_END_DECLS

#endif
