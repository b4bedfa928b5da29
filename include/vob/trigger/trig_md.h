/*
 * The trigger sessions of labels and attributes: applying a label to a version and removing
 * it, applying an attribute to an object and removing it.  Each leaves in *session a session
 * or NULL when nothing applies.  The label sessions keep their version's variables and put
 * them back before their actions fire, so that sessions built in a batch before any label is
 * applied each see their own version.
 *
 * Threads: the bound thread.
 */
#ifndef VOB_TRIGGER_TRIG_MD_H
#define VOB_TRIGGER_TRIG_MD_H

#include "vob/trigger/trig.h"

QL_BEGIN_DECLS

/* Label type `lbtype` applied to `version` ("mklabel"); `replace` non-zero when a label of the
 * type moves from another version. */
QL_API tbs_status_t trig_mklabel(vobh_t vobh, tbs_dbid_t version, tbs_dbid_t lbtype, int replace,
                                 const char *view_tag, vob_event_info_t *event,
                                 trig_session_t **session);
/* The label of `lbtype` removed from `version` ("rmlabel"). */
QL_API tbs_status_t trig_rmlabel(vobh_t vobh, tbs_dbid_t version, tbs_dbid_t lbtype,
                                 const char *view_tag, vob_event_info_t *event,
                                 trig_session_t **session);
/* An attribute of `attype` with `value` applied to `obj` ("mkattr"): element trigger types
 * for an element, version or branch, type trigger types naming any other object. */
QL_API tbs_status_t trig_mkattr(vobh_t vobh, tbs_dbid_t obj, tbs_dbid_t attype,
                                const vob_value_t *value, int replace, const char *view_tag,
                                vob_event_info_t *event, trig_session_t **session);
/* The attribute of `attype` removed from `obj` ("rmattr"). */
QL_API tbs_status_t trig_rmattr(vobh_t vobh, tbs_dbid_t obj, tbs_dbid_t attype,
                                const char *view_tag, vob_event_info_t *event,
                                trig_session_t **session);

QL_END_DECLS

#endif
