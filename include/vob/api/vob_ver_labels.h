/*
 * The public VOB interface's label batches on versions.
 *
 * Defaults for this header: calls return a tbs status; the VOB handle comes first.
 */
#ifndef VOB_API_VOB_VER_LABELS_H
#define VOB_API_VOB_VER_LABELS_H

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_event.h"
#include "vob/api/vob_base.h"

QL_BEGIN_DECLS

/* Applies a label of the type (`lbtype`, or the one named `lbtype_name`, given back in
 * *lbtype_out) to each of versions[0 .. count-1] (their pathnames in `pnames`, NULL allowed),
 * with the triggers of each; one result and one status per version. */
QL_API tbs_status_t vob_ver_add_labels(vob_ob_vobh_t vobh, const tbs_dbid_t *versions,
                                       const char *const *pnames, int32_t count,
                                       tbs_dbid_t lbtype, const char *lbtype_name,
                                       tbs_dbid_t *lbtype_out, int replace, const char *view,
                                       const vob_event_info_t *event, tbs_dbid_t *results,
                                       tbs_status_t *statuses);

QL_END_DECLS

#endif
