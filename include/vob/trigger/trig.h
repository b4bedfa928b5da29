/*
 * The trigger engine as the object layer's writes meet it: whether a trigger type's
 * restrictions admit an object.
 *
 * Threads: the bound thread.
 */
#ifndef VOB_TRIGGER_TRIG_H
#define VOB_TRIGGER_TRIG_H

#include "ql/export.h"
#include "vob/session/map.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_event.h"

QL_BEGIN_DECLS

/* 1 when the restrictions of key `key` (a meta-type) admit `dbid`: an entry of that key
 * naming it or naming none.  A trigger type without an entry of the key admits every object
 * unless `required` is set; a disabled one (kind 0) admits nothing. */
QL_API int trig_type_match(const vob_trtype_info_t *info, tbs_dbid_t dbid, vob_mtype_t key,
                           int required);

/* Creating a trigger type with `info` (logged) and replacing its info. */
QL_API tbs_status_t trtype_create(vobh_t vobh, const char *name, const vob_trtype_info_t *info,
                                  const vob_event_info_t *event, tbs_dbid_t *trtype);
QL_API tbs_status_t trtype_redefine(vobh_t vobh, tbs_dbid_t trtype, const vob_trtype_info_t *info,
                                    const vob_event_info_t *event);

/* A trigger session: what fires around one operation (opaque here). */
typedef struct trig_session trig_session_t;

/* The session of creating type `name` of `mtype` (operation 5); *session NULL when nothing
 * will fire. */
QL_API tbs_status_t trig_mktype(vobh_t vobh, const char *name, vob_mtype_t mtype,
                                const char *view_pname, vob_event_info_t *event,
                                trig_session_t **session);
/* Fires the pre-operation actions of the chain: 0 lets the operation go on. */
QL_API tbs_status_t trig_fire_pre_triggers(vobh_t vobh, trig_session_t **session);
/* Fires the post-operation actions for `obj` (0: none). */
QL_API tbs_status_t trig_fire_post_triggers(vobh_t vobh, trig_session_t **session,
                                            tbs_dbid_t obj);
/* Frees the chain and nulls the handle. */
QL_API tbs_status_t trig_end_session(trig_session_t **session);

QL_END_DECLS

#endif
