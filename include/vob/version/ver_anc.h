/*
 * Version ancestry: whether one version of an element descends from another, through the
 * version tree alone or through merge arrows too, and which version is the common ancestor
 * (the base) of two or more versions for a merge.
 *
 * Defaults for this header: calls return a tbs status; the VOB handle is checked first; the
 * versions are those of one element.  Entry and failure traces go to "vob/ver", the search's
 * own traces to "vob/ver_anc".  While a search runs, every fact it reads is kept in a cache
 * of the search, which the ancestry tests called inside it share.  Threads: the bound thread;
 * one search at a time per process.
 *
 * Environment, read by ver_find_anc_ver: QUILLON_FM_TRANS_QUANTUM (seconds after which the
 * search restarts its read transaction) and QUILLON_FM_STATIC_DIVISOR (the clock is read on
 * every n-th restart check), both once per process; QLASE_LCA_USE_TIME (candidates of equal
 * depth are ordered by creation time); QLASE_VER_ANC_LOG_THRESHOLD (searches of at least so
 * many seconds, 60 at the least, are logged as a warning) and QLASE_VER_ANC_LOG_PATH (a file
 * the line is appended to, created 0600).
 */
#ifndef VOB_VERSION_VER_ANC_H
#define VOB_VERSION_VER_ANC_H

#include "ks/stg.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* The common ancestor of versions[0 .. count-1] for a merge of the first (from) and the second
 * (to); *ancestor 0 when there is none ("No common ancestor version found." unless `quiet`).
 * A count below 2 is refused (TBS_ST_ERROR). */
QL_API tbs_status_t ver_find_anc_ver(vobh_t vobh, const tbs_dbid_t *versions, int32_t count,
                                     int quiet, tbs_dbid_t *ancestor);
/* *is_anc 1 when `a` is `b` or an ancestor of it in the version tree (merges not followed). */
QL_API tbs_status_t ver_is_anc_ver(vobh_t vobh, tbs_dbid_t a, tbs_dbid_t b, int *is_anc);
/* *is_anc 1 when `a` is an ancestor of `b` through the version tree and merge arrows; 0 for
 * versions of two elements. */
QL_API tbs_status_t ver_is_anc_ver_chase(vobh_t vobh, tbs_dbid_t a, tbs_dbid_t b, int *is_anc);
/* The nearest common ancestor of `a` and `b` in the version tree; TBS_ST_NOT_FOUND when they
 * have none.  The paths walked are kept in the running search's area, else in one of the
 * call's own, whatever `area` names; STG_AREA_HEAP is refused (TBS_ST_ERROR). */
QL_API tbs_status_t ver_find_vtree_common_anc_ver(vobh_t vobh, tbs_dbid_t a, tbs_dbid_t b,
                                                  stg_area_t area, tbs_dbid_t *ancestor);
/* The two ends of the merge arrow `hlink` carried by version `carrier` of `element`; the end
 * other than the carrier must be a version of the same element in the same VOB, else
 * TBS_ST_NOT_FOUND (a merge across elements or VOBs). */
QL_API tbs_status_t ver_anc_get_merge_hlink(vobh_t vobh, tbs_dbid_t element, tbs_dbid_t carrier,
                                            tbs_dbid_t hlink, tbs_dbid_t *from, tbs_dbid_t *to);

QL_END_DECLS

#endif
