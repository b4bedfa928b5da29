/*
 * Types as the object layer's reads meet them: a type's occurrence rule, mastership kind and
 * globalness, the global definition of a local copy, and the branches of a branch type.
 *
 * Defaults for this header: calls return a tbs status.  Threads: the bound thread.
 */
#ifndef VOB_ACCESS_TYPE_H
#define VOB_ACCESS_TYPE_H

#include <stddef.h>
#include <stdint.h>

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_event.h"
#include "tbs/vob_xdr_repl.h"
#include "vob/object/ob_d.h"
#include "ks/stg.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* The type's occurrence rule: 0 none (attribute types), 1 one version per element, 2 one
 * version per branch, 3 one per version. */
QL_API tbs_status_t type_get_occurs(vobh_t vobh, tbs_dbid_t type, vob_occurs_t *occurs);
/* The mastership kind of attribute, hyperlink, label, activity and state types: 1 shared, 2
 * unshared; 0 for the other kinds. */
QL_API tbs_status_t type_get_master_kind(vobh_t vobh, tbs_dbid_t type, vob_master_kind_t *kind);
/* Globalness of a type: 0 ordinary, 1 global definition, 2 local copy of a global type. */
typedef int32_t vob_type_globalness_t;
QL_API tbs_status_t type_get_globalness(vobh_t vobh, tbs_dbid_t type,
                                        vob_type_globalness_t *globalness);
/* The global definition of a local copy: its VOB handle and dbid; both none for a type that is
 * not a local copy or of a kind that cannot be global.  1002 after a warning when the link is
 * missing or leads to a VOB that cannot be reached, 1001 after an error when the copy has two
 * different definitions. */
QL_API tbs_status_t type_find_gtype(vobh_t vobh, tbs_dbid_t local, vobh_t *gvobh,
                                    tbs_dbid_t *gtype);
/* The name of a new object of activity type `type` from `template` by the type's naming rule,
 * into `buffer` of `size` bytes. */
QL_API tbs_status_t type_gen_name(vobh_t vobh, tbs_dbid_t type, const char *name_template,
                                  size_t size, char *buffer);
/* The name of a new project-layer object of `mtype` from `template`. */
QL_API tbs_status_t type_sfm_gen_name(vobh_t vobh, int32_t mtype, const char *name_template,
                                      size_t size, char *buffer);
/* Increments the sequence number of activity type `type` and gives the new number (no event,
 * no log entry: each replica keeps its own count). */
QL_API tbs_status_t type_incr_seq(vobh_t vobh, tbs_dbid_t type, uint32_t *number);

/* The type of meta-type `mtype` named `name`; 1002 when missing; with `reject_obsolete` an
 * obsolete type prints "Type is obsolete" and gives 1001. */
QL_API tbs_status_t type_lookup(vobh_t vobh, int32_t mtype, const char *name,
                                int reject_obsolete, tbs_dbid_t *type);

/* Type-manager names of element types. */
/* The manager name of element type `eltype`, inherited along its supertypes: the name into
 * `name` (size bytes) and the element type that names it; 1002 when it has none. */
QL_API tbs_status_t type_find_mgr_name(vobh_t vobh, tbs_dbid_t eltype, tbs_dbid_t *named_by,
                                       size_t size, char *name);

/* --- Reads every kind of type shares --- */

/* The type's own type-manager name into `buffer` (size bytes); 1002 when it has none, 1084
 * when it does not fit. */
QL_API tbs_status_t type_get_mgr_name(vobh_t vobh, tbs_dbid_t type, size_t size, char *buffer);
/* Batches of the type's instances, its supertype list and its required attribute types
 * (cursor protocol of ob_d.h). */
QL_API tbs_status_t type_next_objs(vobh_t vobh, tbs_dbid_t type, ob_cursor_t **cursor,
                                   int32_t batch, tbs_dbid_t *objs, int32_t *count);
QL_API tbs_status_t type_next_supertypes(vobh_t vobh, tbs_dbid_t type, ob_cursor_t **cursor,
                                         int32_t batch, tbs_dbid_t *supertypes, int32_t *count);
QL_API tbs_status_t type_next_attr_types(vobh_t vobh, tbs_dbid_t type, ob_cursor_t **cursor,
                                         int32_t batch, tbs_dbid_t *attypes, int32_t *count);
/* *exist 1 when the type has at least one instance; no cursor stays open. */
QL_API tbs_status_t type_objs_exist(vobh_t vobh, tbs_dbid_t type, int *exist);
/* The single supertype, 0 for none; a list of more than one is an internal error (1001). */
QL_API tbs_status_t type_get_supertype(vobh_t vobh, tbs_dbid_t type, tbs_dbid_t *supertype);
/* The top of the supertype chain (the type itself when it has no supertype). */
QL_API tbs_status_t type_get_root_type(vobh_t vobh, tbs_dbid_t type, tbs_dbid_t *root);
/* *has 1 when `candidate` lies above the type on its supertype chain; 0 for a null type. */
QL_API tbs_status_t type_has_supertype(vobh_t vobh, tbs_dbid_t type, tbs_dbid_t candidate,
                                       int *has);
/* *has 1 when some type of the same meta-type has this one as its direct supertype. */
QL_API tbs_status_t type_has_subtype(vobh_t vobh, tbs_dbid_t type, int *has);
/* Every type of the same meta-type with this one anywhere above it, in the database's order
 * of the meta-type's objects, as an array in `area` (STG_AREA_HEAP: one block to stg_free). */
QL_API tbs_status_t type_get_subtypes(vobh_t vobh, tbs_dbid_t type, stg_area_t area,
                                      int32_t *count, tbs_dbid_t **subtypes);
/* *refd 1 when the restriction list of some trigger type names the object. */
QL_API tbs_status_t type_refd_by_trtype(vobh_t vobh, tbs_dbid_t obj, int *refd);

/* A type definition to compare a type with: the type as another VOB would hold it. */
typedef struct type_data {
  char name[256];
  vob_mtype_t mtype;
  vobh_t vobh;                 /* not read: the comparison takes its second VOB handle */
  vob_occurs_t occurs;         /* hyperlink types: the to end's */
  vob_occurs_t occurs2;        /* hyperlink types: the from end's */
  tbs_dbid_t supertype;        /* in the second VOB handle; 0 for none */
  int32_t preserve_time;       /* element types */
  vob_mtype_t elem_mtype;      /* element types */
  char mgr_name[256];          /* element types; "" for none */
  int32_t merge_type;          /* element types */
  vob_attype_vinfo_t vinfo;    /* attribute types */
  vob_master_kind_t master_kind;
} type_data_t;

/* Whether two type definitions agree (*same 1): type `type` of `vobh` against type
 * `other_type` of `other_vobh`, or, when that is 0, against the definition record
 * `type_data` (a type_data_t, its supertype a dbid in `other_vobh`); all three absent agree.
 * A difference is status 0 with *same 0.  No transaction of its own. */
QL_API tbs_status_t type_compare_type_data(vobh_t vobh, tbs_dbid_t type, vobh_t other_vobh,
                                           tbs_dbid_t other_type, const void *type_data,
                                           int *same);

/* --- Writes every kind of type shares: no event, no operation-log entry --- */

/* Replaces the required attribute types by `count` of `attypes`, in order. */
QL_API tbs_status_t type_set_attr_types(vobh_t vobh, tbs_dbid_t type, const tbs_dbid_t *attypes,
                                        int32_t count);
QL_API tbs_status_t type_remove_attr_type(vobh_t vobh, tbs_dbid_t type, tbs_dbid_t attype);
/* Sets the single supertype; a chain leading back to the type is refused ("Type definition
 * would result in circular supertypes.", 1001). */
QL_API tbs_status_t type_set_supertype(vobh_t vobh, tbs_dbid_t type, tbs_dbid_t supertype);
/* Label types: no supertype. */
QL_API tbs_status_t type_clear_vermap_supertype(vobh_t vobh, tbs_dbid_t type);
/* Mastership kind 1 shared or 2 unshared (1072 for another); shared never goes back. */
QL_API tbs_status_t type_set_master_kind(vobh_t vobh, tbs_dbid_t type, vob_master_kind_t kind);

/* --- Global types --- */

/* Drops the type's GlobalDefinition hyperlinks leaving it (`from` 1) or arriving (0), each
 * deletion logged with `event`; the first failure ends it. */
QL_API tbs_status_t type_drop_gdef_hlinks(vobh_t vobh, tbs_dbid_t type, int from,
                                          const vob_event_info_t *event);
/* Makes the type ordinary (0) or global (1); 3 changes nothing, 2 is invalid (1072).  Leaving
 * globalness drops the links of its local copies; a local copy drops its own link. */
QL_API tbs_status_t type_mod_globalness(vobh_t vobh, tbs_dbid_t type,
                                        vob_type_globalness_t globalness,
                                        const vob_event_info_t *event);
/* Ties each candidate (vobhs[i], types[i]) to the global type `g` of `gvobh` as its local
 * copy; with `lock_switch` locked candidates are unlocked and g keeps a lock.  0 when every
 * candidate was acquired, else 1001 after a warning per failure and the summary.  Opens its
 * own transactions: call it outside one. */
QL_API tbs_status_t type_acquire_locals(vobh_t gvobh, tbs_dbid_t g, int32_t count,
                                        const vobh_t *vobhs, const tbs_dbid_t *types,
                                        int lock_switch, const vob_event_info_t *event);

/* Copies source type `s` of `src` into `dst` under `name`, or redefines the type of that name
 * there to match (switches 0x1 a matching type is accepted, 0x2 a differing one redefined, 0x4
 * a copy under the same name between replicated VOBs needs the source mastered by its VOB's
 * local replica, 0x8 local-copy mode, 0x10 announce copies of supertypes).  A transaction may
 * be open on one of the handles: it is committed and opened again at its level.  1067 when the
 * destination exists and the switches refuse it or a global definition would be eclipsed. */
QL_API tbs_status_t type_copy_type(vobh_t dst, vobh_t src, tbs_dbid_t s, const char *name,
                                   uint32_t switches, const vob_event_info_t *event,
                                   tbs_dbid_t rolemap, int *created, tbs_dbid_t *dtype);
/* The type `name` of meta-type `mtype` in `vobh`, made as a local copy of the global type of
 * that name in the VOB's administrative hierarchy when it is missing (*found 0). */
QL_API tbs_status_t type_auto_mktype(vobh_t vobh, const char *name, vob_mtype_t mtype,
                                     uint32_t switches, const char *view_pname, int *found,
                                     tbs_dbid_t *type);

QL_END_DECLS

#endif
