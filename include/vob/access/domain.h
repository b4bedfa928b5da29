/*
 * Domains: VOB objects of meta-type 34 ("domain") that stand for one account domain of the
 * operating system, identified by its domain id (the SID text of the domain as the caller's
 * identity reports it).  User objects name, per domain, a user's login and identity.  Domain
 * ids are unique within a VOB and compared byte for byte.
 *
 * Defaults for this header: calls return a tbs status; the VOB handle is checked first.  Reads
 * run in a read transaction of their own and writes in a write transaction, both nested into
 * the caller's.  Writes take a replay entry (NULL for a new operation) and log to a replicated
 * VOB's operation log.  Threads: the bound thread.
 */
#ifndef VOB_ACCESS_DOMAIN_H
#define VOB_ACCESS_DOMAIN_H

#include "ks/imsg.h"
#include "ks/stg.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_act.h"
#include "tbs/vob_xdr_event.h"
#include "vob/session/map.h"
#include "vob/session/oplog_xdr.h"

QL_BEGIN_DECLS

/* The id of `domain`.  With a storage area the text is a copy in the area; with
 * STG_AREA_HEAP it is the database client's own, released by domain_free_info.  Every
 * argument is required (1072). */
QL_API tbs_status_t domain_get_info(vobh_t vobh, tbs_dbid_t domain, stg_area_t area,
                                    vob_domain_info_t *info);
/* Releases an id read with STG_AREA_HEAP. */
QL_API tbs_status_t domain_free_info(vobh_t vobh, vob_domain_info_t *info);
/* The domain whose id is `id` (byte for byte).  None: 1002 with `quiet`, else "Domain with id
 * "%s" not found." and 1001. */
QL_API tbs_status_t domain_lookup_id(vobh_t vobh, const char *id, int quiet, tbs_dbid_t *domain);
/* The domain of the calling user, remembered in the handle while the caller's domain id stays
 * the same.  Only outside a transaction (1001 inside one).  Not found: the status of
 * domain_lookup_id, and without `quiet` "Unable to get domain object for current domain."
 * after its message. */
QL_API tbs_status_t domain_lookup_curr(vobh_t vobh, int quiet, tbs_dbid_t *domain);
/* 0 when no domain has `id`; otherwise "Domain "%s" already has domain id "%s"." and 1001. */
QL_API tbs_status_t domain_check_data(vobh_t vobh, const char *id);

/* A new domain `name` with `id`, owned by the caller (in replay: by the entry's owner where
 * identities are preserved, else by the VOB owner).  *domain 0 after any failure. */
QL_API tbs_status_t domain_create(vobh_t vobh, const char *name, const char *id,
                                  const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                                  tbs_dbid_t *domain);
/* Gives `domain` the id `id`, which no domain may hold yet (itself included). */
QL_API tbs_status_t domain_update(vobh_t vobh, tbs_dbid_t domain, const char *id,
                                  const vob_event_info_t *event, const vob_oplog_ent_t *entry);
/* Removes `domain`; user objects that name it are left as they are. */
QL_API tbs_status_t domain_delete(vobh_t vobh, tbs_dbid_t domain, const vob_event_info_t *event,
                                  const vob_oplog_ent_t *entry);

/* The domain message table: catalogue "vob_lib", subsystem "vob/domain", set 58, 6 texts by
 * 0-based index. */
QL_API const imsg_msg_table_t *_domain_vob_msg_table_adr(void);

QL_END_DECLS

#endif
