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
/* The next batch of a branch type's branches (cursor protocol of ob_d.h). */
QL_API tbs_status_t brtype_next_objs(vobh_t vobh, tbs_dbid_t brtype, int arg,
                                     ob_cursor_t **cursor, int32_t batch, tbs_dbid_t *branches,
                                     int32_t *count);
/* The name of a new object of activity type `type` from `template` by the type's naming rule,
 * into `buffer` of `size` bytes. */
QL_API tbs_status_t type_gen_name(vobh_t vobh, tbs_dbid_t type, const char *name_template,
                                  size_t size, char *buffer);
/* The name of a new project-layer object of `mtype` from `template`. */
QL_API tbs_status_t type_sfm_gen_name(vobh_t vobh, int32_t mtype, const char *name_template,
                                      size_t size, char *buffer);

/* The type of meta-type `mtype` named `name`; 1002 when missing; with `reject_obsolete` an
 * obsolete type prints "Type is obsolete" and gives 1001. */
QL_API tbs_status_t type_lookup(vobh_t vobh, int32_t mtype, const char *name,
                                int reject_obsolete, tbs_dbid_t *type);

/* Whether two type definitions agree (*same 1): type `type` of `vobh` against type
 * `other_type` of `other_vobh`, or, when that is 0, against the type module's definition
 * record `type_data` (its supertype a dbid in `other_vobh`). */
QL_API tbs_status_t type_compare_type_data(vobh_t vobh, tbs_dbid_t type, vobh_t other_vobh,
                                           tbs_dbid_t other_type, const void *type_data,
                                           int *same);

/* Increments the name sequence number kept for object `obj` and gives the new number;
 * non-zero on failure. */
QL_API tbs_status_t type_incr_seq(vobh_t vobh, tbs_dbid_t obj, uint32_t *number);

/* Type-manager names of element types. */
/* The manager name of element type `eltype`, inherited along its supertypes: the name into
 * `name` (size bytes) and the element type that names it; 1002 when it has none. */
QL_API tbs_status_t type_find_mgr_name(vobh_t vobh, tbs_dbid_t eltype, tbs_dbid_t *named_by,
                                       size_t size, char *name);

QL_END_DECLS

#endif
