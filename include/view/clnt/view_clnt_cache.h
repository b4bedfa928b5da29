/*
 * The view client's name cache: a process-wide cache of lookup replies keyed by the exact
 * request, so that a repeated lookup in a view directory is answered without a call.  It is
 * emptied whole every QLASE_VCNC_TIMEOUT seconds (8) and when it holds QLASE_VCNC_ENTRY_LIMIT
 * entries (200); invalidations mark entries, which are dropped when next looked up.  Off until
 * switched on (view_clnt_cache_all_action); QLASE_VCNC_NOCACHE keeps it off.
 *
 * Defaults for this header: calls return a tbs status.  Only statuses that came in a server's
 * reply are kept; a failed call (1004) is not.  Threads: the cache changes inside the fault
 * manager's inhibit bracket; the server is called outside it.
 */
#ifndef VIEW_CLNT_VIEW_CLNT_CACHE_H
#define VIEW_CLNT_VIEW_CLNT_CACHE_H

#include <stdint.h>
#include <sys/time.h>

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "view/clnt/view_clnt_oc.h"
#include "view/clnt/view_xdr.h"

QL_BEGIN_DECLS

/* Actions of view_clnt_cache_all_action. */
enum {
  VIEW_CLNT_CACHE_NULL = 0,
  VIEW_CLNT_CACHE_ON = 1,
  VIEW_CLNT_CACHE_OFF = 2,
  VIEW_CLNT_CACHE_INVALIDATE = 3,
  VIEW_CLNT_CACHE_DUMP_STATS = 4,
  VIEW_CLNT_CACHE_PUSH_ON = 5,
  VIEW_CLNT_CACHE_PUSH_OFF = 6,
  VIEW_CLNT_CACHE_POP = 7
};

/* Kinds of view_clnt_cache_all_inval; any other kind empties the whole cache. */
enum {
  VIEW_CLNT_CACHE_INVAL_VIEW = 1,
  VIEW_CLNT_CACHE_INVAL_VOB = 2,
  VIEW_CLNT_CACHE_INVAL_OBJ = 3,
  VIEW_CLNT_CACHE_INVAL_NAME = 4
};

/* As view_lookup, answered from the cache when it can (the name state always; the other out
 * values on status 0). */
QL_API tbs_status_t view_clnt_cache_name_lookup(view_clnt_handle_t *h, const view_fhandle_t *dir,
                                                const char *name, int32_t lookup_flags,
                                                const char *pname, view_fhandle_t *fh_out,
                                                view_vstat_t *attrs_out, uint32_t *word_out,
                                                int *flag_out, view_name_state_t *name_state_out,
                                                struct timeval *time_out);
/* As view_lookup_ext of `name` in `dir`, cached likewise; the rule text is kept only for
 * replies whose name state has bit 0x80. */
QL_API tbs_status_t view_clnt_cache_name_lookup_ext(view_clnt_handle_t *h,
                                                    const view_fhandle_t *dir, const char *name,
                                                    view_fhandle_t *fh_out,
                                                    view_vstat_t *attrs_out,
                                                    view_name_state_t *name_state_out,
                                                    uint32_t *word_out, tbs_uuid_t *oid_out,
                                                    uint32_t name_size, char *name_out);
/* 0, TBS_ST_EINVAL (1072) for an unknown action, TBS_ST_ERROR for a pop with nothing pushed. */
QL_API tbs_status_t view_clnt_cache_all_action(int action);
/* Invalidates by kind (VIEW_CLNT_CACHE_INVAL_*) for the view of `h`. */
QL_API void view_clnt_cache_all_inval(view_clnt_handle_t *h, int kind, tbs_oid_t vob_oid,
                                      tbs_oid_t object_oid, const char *name);
/* Empties the whole cache. */
QL_API void view_clnt_cache_name_inval_view(view_clnt_handle_t *h);
QL_API void view_clnt_cache_name_inval_vob(view_clnt_handle_t *h, tbs_oid_t vob_oid);
/* Marks the entries that reach the object `object_oid` of the VOB `vob_oid`. */
QL_API void view_clnt_cache_name_inval_obj(view_clnt_handle_t *h, tbs_oid_t vob_oid,
                                           tbs_oid_t object_oid);
/* Marks the entries of `name` in the directory `dir_oid` of the VOB `vob_oid`. */
QL_API void view_clnt_cache_name_inval_name(view_clnt_handle_t *h, tbs_oid_t vob_oid,
                                            tbs_oid_t dir_oid, const char *name);

QL_END_DECLS

#endif
