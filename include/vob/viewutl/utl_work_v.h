/*
 * The VOBs mounted through the file-system driver, the work objects of a view, the marking of
 * the next operations as one series, and the library's build identification.
 *
 * Defaults for this header: calls return a tbs status.
 */
#ifndef VOB_VIEWUTL_UTL_WORK_V_H
#define VOB_VIEWUTL_UTL_WORK_V_H

#include <stddef.h>
#include <stdint.h>

#include "ks/stg.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "view/clnt/view_clnt_oc.h"
#include "tbs/vob_xdr_event.h"
#include "vob/api/vob_base.h"
#include "vob/object/ob_d.h"

QL_BEGIN_DECLS

/* 1 when the driver reports `pname` as lying in a mounted VOB; 0 otherwise or when it cannot
 * tell. */
QL_API int vob_utl_is_mounted_vob_pname(const char *pname);
/* The replica uuid of the mounted VOB that holds `pname`: the driver's lookup status. */
QL_API tbs_status_t vob_utl_get_mounted_vob_uuid(const char *pname, tbs_uuid_t *uuid);
/*
 * The mount pathnames of the mounted VOBs (each joined to `prefix` when one is given):
 * *count strings and the array of them in `area` (the array from the plain heap is released
 * with vob_utl_free_array, its strings with stg_free).  1001 for a null area; the walk's status
 * when it cannot be opened, after "Unable to open mount table: ...".
 */
QL_API tbs_status_t vob_utl_get_mounted_vob_pnames(stg_area_t area, const char *prefix,
                                                   char ***pnames, int32_t *count);

/* The caller's work objects in the view `tag` (utl_get_my_work_objs). */
QL_API tbs_status_t vob_utl_get_my_work_objs(const char *tag, const tbs_uuid_t *key,
                                             stg_area_t area, int32_t *count,
                                             vob_ob_vobh_t **vobhs, tbs_dbid_t **dbids);
/* The work objects a view server holds for the view (utl_get_sv_work_objs_from_view). */
QL_API tbs_status_t vob_utl_get_sv_work_objs_from_view(view_clnt_handle_t *view,
                                                       stg_area_t area, int32_t *count,
                                                       vob_ob_vobh_t **vobhs,
                                                       tbs_dbid_t **dbids);

/*
 * Sets the view's current work objects in every VOB involved: for each request i the work
 * object work[i].activity of user work[i].user in vobhs[i] (every work[i].view being
 * `view_uuid`), and the project VOBs the view's current activity refers to with the user named
 * `user_name` there (null: the caller).  Current work objects no request keeps are removed,
 * requested ones not current yet are set, inside the view server's bracket.  1001 after an
 * internal error when a VOB is given with two users or a request names another view, and
 * after "Could not determine work objects for user" when a user cannot be found.
 */
QL_API tbs_status_t vob_utl_set_work(void *ignored, const char *user_name,
                                     const tbs_uuid_t *view_uuid, int32_t count,
                                     vob_ob_vobh_t *vobhs, const ob_work_info_t *work,
                                     const char *view_tag, const vob_event_info_t *event);

/* Marks the next operations as one series for their triggers (trig_set_series_next_op). */
QL_API tbs_status_t vob_utl_set_series_next_op(int begin, int end);
/* The same reusing the series id `text`, or writing the new one there
 * (trig_set_series_next_op_cached). */
QL_API tbs_status_t vob_utl_set_series_next_op_cached(int begin, int end, char *text);

/* Prints the library's name (padded to 33), version and build date as a success message. */
QL_API void objbase_print_verid(void);
/* The same line into `buffer` (`size` bytes): snprintf's answer. */
QL_API int objbase_sprint_verid(char *buffer, size_t size);

QL_END_DECLS

#endif
