/*
 * The trigger sessions of hyperlinks.  Both ends' trigger types apply: the session of the end
 * the caller names (this end), and, when the hyperlink has an arrow at the other end, the
 * other end's session heading the chain with that end's own variables saved.  The two
 * sessions and everything they hold share one storage area.
 *
 * Threads: the bound thread.
 */
#ifndef VOB_TRIGGER_TRIG_HLINK_H
#define VOB_TRIGGER_TRIG_HLINK_H

#include "vob/trigger/trig.h"

QL_BEGIN_DECLS

/* The session of creating a hyperlink ("mkhlink") from this end (`obj` in `vobh`, its type
 * `hltype` there, its text) to the other end (`other_vobh` NULL: the same VOB; `other_obj` 0:
 * a text only; its type as that VOB knows it, its text).  `reversed`: this end is the to-end;
 * `unidir`: the other end's trigger types are not consulted.  The two end tags give each
 * end's pathnames (NULL or empty: none); `view_tag` is the session's. */
QL_API tbs_status_t trig_mkhlink(vobh_t vobh, tbs_dbid_t obj, tbs_dbid_t hltype,
                                 const char *text, vobh_t other_vobh, tbs_dbid_t other_obj,
                                 tbs_dbid_t other_hltype, const char *other_text, int reversed,
                                 int unidir, const char *tag, const char *other_tag,
                                 const char *view_tag, vob_event_info_t *event,
                                 trig_session_t **session);
/* The session of removing `hlink` ("rmhlink"); its ends, texts and types come from the
 * hyperlink, `view_tag` serves both ends and the session.  Not exported: the object layer's. */
tbs_status_t trig_rmhlink(vobh_t vobh, tbs_dbid_t hlink, const char *view_tag,
                          vob_event_info_t *event, trig_session_t **session);

QL_END_DECLS

#endif
