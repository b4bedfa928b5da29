/*
 * The data model's smaller enumerations in text and back (event kinds, pool kinds, type
 * rules, trigger kinds, replica modes, priorities, policy ACL kinds, storage items,
 * properties, process-engine statuses and process-definition words), working-day durations,
 * the policy ACL of a meta-type, and the one-line description of an event.
 *
 * Defaults for this header: a text routine returns a static buffer of its own (1024 bytes;
 * 256 for property names and pool-name words) that stays valid until the same routine is
 * called again; its texts come from the vob/utl message table, and an unknown value prints its
 * enumeration's unknown-value text with the value.  A parser compares the built-in words
 * exactly (case-sensitive) and gives 0 for a word it does not know, a NULL text included.
 * Threads: the bound thread (the static buffers are shared).
 */
#ifndef VOB_SESSION_UTL_ENUM_H
#define VOB_SESSION_UTL_ENUM_H

#include <stdint.h>

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_act.h"
#include "tbs/vob_xdr_ckout.h"
#include "tbs/vob_xdr_event.h"
#include "tbs/vob_xdr_mastership.h"
#include "tbs/vob_xdr_procdef.h"
#include "tbs/vob_xdr_repl.h"
#include "vob/session/map.h"
#include "vob/session/oplog_xdr.h"

QL_BEGIN_DECLS

typedef int32_t vob_property_t;        /* a readable property of an object, 0 to 99 */
typedef int32_t vob_process_status_t;  /* the result of applying process rules */
typedef int32_t vob_procdef_action_type_t;
typedef int32_t vob_procdef_exec_type_t;
typedef int32_t vob_duration_t;  /* signed seconds; a working day is 28800 */

/* A policy's ACLs: one entry (meta-type and ACL) per kind of protected object. */
typedef struct vob_policy_acl_list_s {
  int32_t count;
  vob_oplog_policy_acl_t *entries;
} vob_policy_acl_list_t;

QL_API const char *utl_evkind_to_str(vob_evkind_t kind);
QL_API const char *utl_poolkind_to_str(vob_poolkind_t kind);
/* The word written where a pool kind goes into a file ("source", ...). */
QL_API const char *utl_poolkind_to_name(vob_poolkind_t kind);
QL_API const char *utl_occurs_to_str(vob_occurs_t occurs);
QL_API const char *utl_globalness_to_str(vob_globalness_t globalness);
QL_API const char *utl_mergetype_to_str(vob_mergetype_t mergetype);
QL_API const char *utl_trkind_to_str(vob_trtype_kind_t kind);
QL_API const char *utl_traction_kind_to_str(vob_trtype_action_kind_t kind);
QL_API const char *utl_master_kind_to_str(vob_master_kind_t kind);
/* Every value but 1 to 3, 0 included, is the null preserve mode. */
QL_API const char *utl_replica_preserve_to_str(vob_td_preserve_t mode);
QL_API const char *utl_namegen_rule_to_str(vob_namegen_rule_t rule);
QL_API const char *utl_acl_enforced_to_str(vob_acl_enforced_t enforced);
QL_API const char *utl_sched_priority_to_str(vob_sched_priority_t priority);
/* The priorities 10 to 100 by their words; anything else ("none" included) is 0. */
QL_API vob_sched_priority_t utl_str_to_sched_priority(const char *text);
/* The policy ACL word of a meta-type ("vob", "element", "policy", "rolemap").  A meta-type
 * without a policy ACL prints "**unknown meta type (%ld)**" as an error and gives "". */
QL_API const char *utl_policy_acl_type_to_str(vob_mtype_t mtype);
/* 1, 5, 43 and 44 for the four words, else 0. */
QL_API vob_mtype_t utl_str_to_policy_acl_type(const char *text);
QL_API const char *utl_stg_item_to_str(vob_stg_items_t item);
QL_API const char *utl_property_to_str(vob_property_t property);
/* The property a word names (1 to 99); the null property's text is no word. */
QL_API vob_property_t utl_str_to_property(const char *text);
QL_API const char *utl_process_strerror(vob_process_status_t status);
QL_API const char *utl_procdef_op_to_str(vob_procdef_op_t op);
/* The operations 1 to 26 by their words, else 0. */
QL_API vob_procdef_op_t utl_str_to_procdef_op(const char *text);
/* "preop" 1, "postop_ok" 2, "postop_fail" 3, else 0. */
QL_API vob_procdef_action_type_t utl_str_to_procdef_action_type(const char *text);
/* "perl" 1, "basic" 2, else 0. */
QL_API vob_procdef_exec_type_t utl_str_to_procdef_exec_type(const char *text);
/* "none" gives 1 with meta-type 0; a selector keyword whose kind has a fixed meta-type gives
 * 2 with that meta-type; anything else 0 with meta-type 0.  `mtype` may be NULL. */
QL_API vob_procdef_pvar_type_t utl_str_to_pvar_type(const char *text, vob_mtype_t *mtype);

/* Working days to seconds (28800 a day), truncated toward zero. */
QL_API vob_duration_t utl_days_to_duration(double days);
/* Seconds, read as an unsigned 32-bit number, to working days (-28800 gives 149129.81...). */
QL_API double utl_duration_to_days(vob_duration_t duration);

/* The entry of `list` for `mtype` (a directory element, 2, takes the file element's, 5):
 * 0 with *entry pointing into the list, or TBS_ST_NOT_FOUND (1002) when there is none. */
QL_API tbs_status_t utl_get_obj_acl_from_policy_info(vob_mtype_t mtype,
                                                     const vob_policy_acl_list_t *list,
                                                     const vob_oplog_policy_acl_t **entry);

/* The one-line description of an event recorded on `obj` (or TBS_DBID_NULL) of meta-type
 * `mtype`; the related object's name is read quietly through the handle. */
QL_API const char *utl_event_to_str(vobh_t vobh, const vob_event_info_t *event, tbs_dbid_t obj,
                                    vob_mtype_t mtype);

QL_END_DECLS

#endif
