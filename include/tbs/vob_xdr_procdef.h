/*
 * The process definition of the activity process engine on the wire: one deeply nested record
 * with its variables, object groups, subroutine libraries and rules, their selectors, values,
 * object lists and actions.
 *
 * Defaults as in tbs/vob_xdr_event.h; the counts of this record's arrays are unsigned.  A union
 * whose discriminant is not listed fails the filter in every direction, freeing included.
 */
#ifndef TBS_VOB_XDR_PROCDEF_H
#define TBS_VOB_XDR_PROCDEF_H

#include <stdint.h>

#include <rpc/rpc.h>

#include "ql/export.h"
#include "stubrt/ez_xdr.h"
#include "tbs/tbs_uuid.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_mastership.h"

QL_BEGIN_DECLS

typedef int32_t vob_procdef_op_t;
typedef int32_t vob_procdef_exec_type_t;  /* how an action runs */
typedef int32_t vob_procdef_pvar_type_t;  /* the type of a process variable */
typedef uint32_t vob_procdef_orig_act_flags_t;

QL_API bool_t xdr_vob_procdef_op_t(XDR *xdrs, vob_procdef_op_t *value, ez_xdr_context_t context);
QL_API bool_t xdr_vob_procdef_exec_type_t(XDR *xdrs, vob_procdef_exec_type_t *value,
                                          ez_xdr_context_t context);
QL_API bool_t xdr_vob_procdef_pvar_type_t(XDR *xdrs, vob_procdef_pvar_type_t *value,
                                          ez_xdr_context_t context);
QL_API bool_t xdr_vob_procdef_orig_act_flags_t(XDR *xdrs, vob_procdef_orig_act_flags_t *value,
                                               ez_xdr_context_t context);

/* An item selector. */
typedef struct vob_procdef_item_sel_s {
  int32_t kind;
  vob_mtype_t mtype;
  char *text;
} vob_procdef_item_sel_t;

/* A meta-type selector: one meta-type (one 1) or a class mask (one 0). */
typedef struct vob_procdef_mtype_sel_s {
  tbs_boolean_t one;
  union {
    vob_mtype_class_t mask;
    vob_mtype_t mtype;
  } u;
} vob_procdef_mtype_sel_t;

typedef struct vob_procdef_typed_sel_s {
  int32_t kind;
  vob_procdef_mtype_sel_t sel;
} vob_procdef_typed_sel_t;

#define VOB_PROCDEF_VALUE_ITEM 0
#define VOB_PROCDEF_VALUE_ENUM 1
#define VOB_PROCDEF_VALUE_STRING 2
#define VOB_PROCDEF_VALUE_MTYPE 3
#define VOB_PROCDEF_VALUE_PAIR 4
#define VOB_PROCDEF_VALUE_ENUM_WORD 5

/* A value: its kind, then an item selector, an enumerated value, a text, a meta-type, two
 * texts, or an enumerated value and a word. */
typedef struct vob_procdef_value_s {
  int32_t kind;
  union {
    vob_procdef_item_sel_t item;
    int32_t enumerated;
    char *text;
    vob_mtype_t mtype;
    struct {
      char *first;
      char *second;
    } pair;
    struct {
      int32_t enumerated;
      uint32_t word;
    } enum_word;
  } u;
} vob_procdef_value_t;

typedef struct vob_procdef_sel_list_s {
  uint32_t typed_count;
  vob_procdef_typed_sel_t *typed;
  uint32_t value_count;
  vob_procdef_value_t *values;
} vob_procdef_sel_list_t;

typedef struct vob_procdef_oid_list_s {
  int32_t kind;
  uint32_t count;
  tbs_oid_t *oids;
} vob_procdef_oid_list_t;

typedef struct vob_procdef_named_oids_s {
  char *name;
  vob_procdef_oid_list_t list;
} vob_procdef_named_oids_t;

typedef struct vob_procdef_oid_set_s {
  int32_t kind;
  uint32_t count;
  tbs_oid_t *oids;
} vob_procdef_oid_set_t;

typedef struct vob_procdef_rule_cond_s {
  uint32_t word;
  vob_procdef_sel_list_t sels;
  vob_procdef_oid_set_t set;
} vob_procdef_rule_cond_t;

typedef struct vob_procdef_action_s {
  char *text1;
  char *text2;
  int32_t kind1;
  vob_procdef_oid_list_t list;
  int32_t kind2;
  char *text3;
} vob_procdef_action_t;

typedef struct vob_procdef_subr_library_s {
  int32_t kind;
  char *library;
} vob_procdef_subr_library_t;

typedef struct vob_procdef_rule_desc_s {
  char *text1;
  char *text2;
  char *text3;
  vob_procdef_rule_cond_t cond;
  vob_procdef_named_oids_t named;
  uint32_t action_count;
  vob_procdef_action_t *actions;
} vob_procdef_rule_desc_t;

/* A process variable. */
typedef struct vob_procdef_pvar_s {
  char *name;
  vob_procdef_pvar_type_t type;
  vob_mtype_t mtype;
  char *text1;
  char *text2;
  uint32_t word;
} vob_procdef_pvar_t;

typedef struct vob_procdef_obj_group_s {
  char *name;
  tbs_oid_t oid;
  uint32_t word1;
  uint32_t word2;
  uint32_t count;
  tbs_oid_t *oids;
} vob_procdef_obj_group_t;

/* The whole definition. */
typedef struct vob_procdef_rec_s {
  uint32_t word1;
  tbs_uuid_t uuid;
  char *text1;
  char *text2;
  uint32_t pvar_count;
  vob_procdef_pvar_t *pvars;
  uint32_t group_count;
  vob_procdef_obj_group_t *groups;
  uint32_t word7;
  uint32_t library_count;
  vob_procdef_subr_library_t *libraries;
  uint32_t rule_count;
  vob_procdef_rule_desc_t *rules;
} vob_procdef_rec_t;

QL_API bool_t xdr_vob_procdef_item_sel_t(XDR *xdrs, vob_procdef_item_sel_t *sel,
                                         ez_xdr_context_t context);
QL_API bool_t xdr_vob_procdef_action_t(XDR *xdrs, vob_procdef_action_t *action,
                                       ez_xdr_context_t context);
QL_API bool_t xdr_vob_procdef_subr_library_t(XDR *xdrs, vob_procdef_subr_library_t *library,
                                             ez_xdr_context_t context);
QL_API bool_t xdr_vob_procdef_rule_desc_t(XDR *xdrs, vob_procdef_rule_desc_t *rule,
                                          ez_xdr_context_t context);
QL_API bool_t xdr_vob_procdef_rec_t(XDR *xdrs, vob_procdef_rec_t *definition,
                                    ez_xdr_context_t context);

QL_END_DECLS

#endif
