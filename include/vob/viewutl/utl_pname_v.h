/*
 * The view-aware utilities that join a version with the activities of the site.
 *
 * Defaults for this header: calls return a tbs status.
 */
#ifndef VOB_VIEWUTL_UTL_PNAME_V_H
#define VOB_VIEWUTL_UTL_PNAME_V_H

#include "ks/stg.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "vob/api/vob_base.h"

QL_BEGIN_DECLS

/*
 * The view that holds `pname` ("/": the view the process is set to): its tag, the view
 * server's host, the view storage pathname local to that host and the global storage pathname,
 * each into a buffer of the given size (a null buffer is skipped), and its uuid (may be null).
 * A VOB-extended pathname the driver does not know is asked again in its view-extended form;
 * a pathname whose view cannot be had is answered by its parent directory.  1084 after an
 * error when the pathname cannot be made absolute; otherwise the first lookup's failure, with
 * an error unless `quiet`.
 */
QL_API tbs_status_t vob_utl_get_view_from_path(const char *pname, int quiet, size_t tag_size,
                                               char *tag, size_t host_size, char *host,
                                               size_t local_size, char *local,
                                               size_t global_size, char *global,
                                               tbs_uuid_t *view_uuid);

/*
 * The activities whose change sets hold `version`: *count pairs of the activity's VOB handle
 * ((*vobhs)[i]) and its dbid there ((*activities)[i]), both heap arrays the caller releases
 * with vob_utl_free_array (null for none).  Far ends whose VOB cannot be reached are only
 * counted in *unavailable, with a warning unless `quiet`.  On failure both arrays are null.
 */
QL_API tbs_status_t vob_utl_get_activities(vob_ob_vobh_t vobh, tbs_dbid_t version, int quiet,
                                           vob_ob_vobh_t **vobhs, tbs_dbid_t **activities,
                                           int32_t *count, int32_t *unavailable);

/*
 * The site's VOBs (with `local_only` those whose registry host is this host): *count handles
 * in an array of `area` (neither 0 nor the plain heap: 1001), each without a database
 * connection open.  Entries that cannot be read or registered are reported and skipped; the
 * array is null when none is listed.  A registry that cannot be walked answers its status
 * after an error, the outputs untouched.
 */
QL_API tbs_status_t vob_utl_get_all_vobs(int local_only, stg_area_t area, vob_ob_vobh_t **vobhs,
                                         int32_t *count);

/*
 * The versions of the change set of `activity`: *count pairs of the version's VOB handle and
 * dbid, heap arrays the caller releases with vob_utl_free_array (both may be null to count
 * only).  With `checked_out_only` only checked-out versions, and with a `view_uuid` other than
 * the null uuid only checkouts of that view.  Versions whose VOB cannot be reached are counted
 * in *unavailable, with a warning unless `quiet`.  On failure both arrays are null.
 */
QL_API tbs_status_t vob_utl_get_change_set(vob_ob_vobh_t vobh, tbs_dbid_t activity,
                                           int checked_out_only, const tbs_uuid_t *view_uuid,
                                           int quiet, vob_ob_vobh_t **vobhs,
                                           tbs_dbid_t **versions, int32_t *count,
                                           int32_t *unavailable);

/*
 * The pathnames under which `obj` (a directory or file element, a directory version, a derived
 * object or a version: else 1002) is visible in the view `view_tag`: each directory element
 * that catalogues it, as the view selects it, joined with each name there.  *count strings
 * copied into `area`, in the array *pnames (made there on the first pathname when null;
 * refilled from its start when given).  1001 for a null object.  A directory the view cannot
 * show is passed over; a failing walk answers its status with what was collected.
 */
QL_API tbs_status_t vob_utl_get_visible_pnames(vob_ob_vobh_t vobh, tbs_dbid_t obj,
                                               const char *view_tag, stg_area_t area,
                                               int32_t *count, char ***pnames);
/*
 * Every pathname under which `obj` has been catalogued, one per element pathname, holding the
 * version-extended form of the directory version met last; in the order the element pathnames
 * were first met.  The array is made in `area` when null, even for none.
 */
QL_API tbs_status_t vob_utl_get_significant_pnames(vob_ob_vobh_t vobh, tbs_dbid_t obj,
                                                   const char *view_tag, stg_area_t area,
                                                   int32_t *count, char ***pnames);

/* Releases an array that a vob_utl_ operation returned in the plain heap; null is ignored. */
QL_API void vob_utl_free_array(void *array);

QL_END_DECLS

#endif
