/*
 * Protection of objects and their containers: the owner, group and mode of an object's stored
 * file status changed (and, for a label type, its mastership checks for metadata switched),
 * logged in a replicated VOB as the local replica's preservation mode allows; afterwards the
 * data containers of a file element or derived object reprotected through the vob server.
 * Container reprotection is also offered alone, optionally into a caller's batch that the
 * caller finishes or drops.
 *
 * Defaults for this header: calls return a tbs status and take the VOB handle first; none may
 * be called with a transaction open on the handle.  Threads: the bound thread.
 */
#ifndef VOB_OBJECT_OBJ_PROT_W_H
#define VOB_OBJECT_OBJ_PROT_W_H

#include <stdint.h>

#include "ks/credutl.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/vob_xdr_event.h"
#include "vob/session/map.h"
#include "vob/session/oplog_xdr.h"
#include "vob/session/pool_prot.h"
#include "vob/session/vobsvr_xdr.h"
#include "vob/version/elem_info.h"

QL_BEGIN_DECLS

/* Mastership-check argument of a label type's protection. */
#define OBJ_PROT_MODMASTER_KEEP 0
#define OBJ_PROT_MODMASTER_ENABLE 1
#define OBJ_PROT_MODMASTER_DISABLE 2

/*
 * Protects `obj`: a new owner and group (CREDUTL_SID_DONTCARE: unchanged), mode bits to clear
 * and to set (-1: none), and for a label type `modmaster` (0 keep, 1 enable, 2 disable).  The
 * three texts only make the history comment and may be NULL.  With `entry` an incoming log
 * entry is replayed instead (its own event).  The containers of a derived object or file
 * element are reprotected after the commit (with `source_only`, a file element's source
 * containers only); their failure is returned with the new protection kept.
 */
QL_API tbs_status_t obj_protect(vobh_t vobh, tbs_dbid_t obj, const char *owner_text,
                                const char *group_text, const char *mode_text,
                                const credutl_sid_t *owner, const credutl_sid_t *group,
                                int32_t clear_bits, int32_t set_bits,
                                const vob_event_info_t *event, int modmaster,
                                const vob_oplog_ent_t *entry, int source_only);
/*
 * Reprotects the containers of `element` listed in `info` (source containers, and unless
 * `source_only` or the element type keeps whole copies, the versions' cleartext containers),
 * with `acl` (NULL: the element's own).  Without a batch the work is applied here; with one it
 * is only added to it on success, for the caller to finish or drop.  A failure applies what the
 * batch holds, drops the rest and returns the first failing status.
 */
QL_API tbs_status_t obj_reprotect_containers(vobh_t vobh, tbs_dbid_t element,
                                             const vob_eacl_obj_mappable_t *acl,
                                             const elem_info_t *info, int source_only,
                                             pool_prot_batch_t **batch);
/* Applies a batch of container protections. */
QL_API tbs_status_t obj_containers_finalize(pool_prot_batch_t **batch);
/* Drops a batch of container protections. */
QL_API void obj_containers_abort(pool_prot_batch_t **batch);

QL_END_DECLS

#endif
