/*
 * The type manager's merge of versions as the view-aware utilities run it.
 *
 * Defaults for this header: calls return a tbs status.
 */
#ifndef VOB_VIEWUTL_UTL_MERGE_V_H
#define VOB_VIEWUTL_UTL_MERGE_V_H

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "vob/api/vob_base.h"

QL_BEGIN_DECLS

/*
 * Merges the `count` contributors (their pathnames, and for directory elements their directory
 * versions) against the base into `output` with the merge of element type `eltype` (its
 * graphical form with `graphical`); *incomplete non-zero when the merge left work undone.
 */
QL_API tbs_status_t vob_utl_merge(vob_ob_vobh_t vobh, tbs_dbid_t eltype, int graphical,
                                  const char *base, tbs_dbid_t base_dir_ver, const char *output,
                                  int query, const char *options, int display, int layout,
                                  int columns, int count, const char *const *contributors,
                                  const tbs_dbid_t *contributor_dir_vers, const char *view_tag,
                                  int *incomplete);

QL_END_DECLS

#endif
