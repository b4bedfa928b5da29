/*
 * Protecting a whole VOB ("protectvob"): the owner, group and group list of its storage and
 * the protection of every storage item and pool that follows from them; the VOB's ACL
 * enforcement and the container ACLs of its role maps.
 *
 * The protection is driven in three stages: a scan that collects what must be protected and
 * reports the storage pools one call at a time, the optional question whether the pool
 * reported last lies on the storage's network file server, and the change itself, which also
 * frees the scan's state.
 *
 * Defaults for this header: calls return a tbs status and run outside the caller's
 * transactions, each opening its own.  Threads: the bound thread.
 */
#ifndef VOB_OBJECT_OB_PROTECT_W_H
#define VOB_OBJECT_OB_PROTECT_W_H

#include <stdint.h>

#include "ks/credutl.h"
#include "ks/stg.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/vob_xdr_mastership.h"
#include "vob/session/map.h"
#include "vob/session/oplog_xdr.h"

QL_BEGIN_DECLS

/* Size of the memory area the scan's state lives in. */
#define OB_PROTECTVOB_AREA_SIZE 1024
/* Bytes of the file server's host name kept in the state. */
#define OB_PROTECTVOB_HOST_SIZE 64

/* Kinds of the scan's entries: the storage directory, the storage items by their item
 * number, and the pools by their pool kind (1: 8, 2: 7, 3: 6). */
#define OB_PROTECTVOB_KIND_STG_DIR 26

/*
 * The scan's state, made by the first scan call inside its own memory area and owned by the
 * caller until ob_protectvob frees it.  The entries before `first_pool` are the storage
 * directory and its items; the others the pools, whose names are `pool_names` in order.
 */
typedef struct ob_protectvob_state {
  char **pnames;
  int32_t *kinds;
  int32_t count;
  int32_t capacity;
  stg_area_t area;
  int remote;
  char **pool_names;
  int32_t pool_count;
  int32_t first_pool;
  int32_t current;
  credutl_sid_t new_owner;
  credutl_sid_t new_group;
  credutl_sid_t *add_groups;
  int32_t add_count;
  credutl_sid_t *remove_groups;
  int32_t remove_count;
  int on_filer;
  char filer_host[OB_PROTECTVOB_HOST_SIZE];
} ob_protectvob_state_t;

/*
 * One step of the scan.  With *state NULL the state is built first (new owner and group NULL,
 * or naming no identity, stay unchanged); *local then tells whether the VOB host is this host.
 * Every call reports the next pool: its name in *pool_name (inside the state) and in *prot_ok
 * whether its protection is already as it should be, *local set to 1; once every pool is
 * reported *pool_name is NULL.  A failing call frees the state and sets it to NULL.
 */
QL_API tbs_status_t ob_protectvob_scan(vobh_t vobh, const credutl_sid_t *new_owner,
                                       const credutl_sid_t *new_group,
                                       const credutl_sid_t *add_groups, int32_t add_count,
                                       const credutl_sid_t *remove_groups, int32_t remove_count,
                                       int *local, int *prot_ok, const char **pool_name,
                                       ob_protectvob_state_t **state);
/* Whether the pool reported last lies on the same network file server as the storage (0 when
 * the storage lies on no file server).  `unused` is not consulted. */
QL_API tbs_status_t ob_protectvob_pool_on_filer(vobh_t vobh, int unused, int *on_filer,
                                                ob_protectvob_state_t *state);
/* Whether the VOB storage lies on a host other than the VOB host (a network file server). */
QL_API tbs_status_t ob_using_filer_stg(vobh_t vobh, int *on_filer);
/* The change the scan prepared (`force`: every entry reprotected, not only the wrong ones);
 * with `free_only` only the state is freed.  The state is always freed and set to NULL. */
QL_API tbs_status_t ob_protectvob(vobh_t vobh, int free_only, int force,
                                  ob_protectvob_state_t **state);

/* Reapplies the container ACLs of every role map while ACLs are enforced for file elements;
 * refuses a transaction in progress. */
QL_API tbs_status_t ob_update_container_acls(vobh_t vobh);
/* Stores the ACL-enforcement level (0 to 3) for the VOB owner or a privileged user, from any
 * host with `any_host`, else on the VOB host; level 2 raises the minimum client feature level
 * to 8.  Nothing is logged. */
QL_API tbs_status_t ob_set_acl_enforcement(vobh_t vobh, vob_acl_enforced_t level, int any_host);
/* The logged change of ACL enforcement; with `entry` (kind 215) its level, VOB and sender's
 * preservation mode come from the entry. */
QL_API tbs_status_t ob_protectvob_set_acl_enforcement(vobh_t vobh, vob_acl_enforced_t level,
                                                      const vob_oplog_ent_t *entry);

QL_END_DECLS

#endif
