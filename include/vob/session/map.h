/*
 * VOB handles: the per-replica record of every VOB the process touches, the process-wide
 * registry of those records, and the naming questions a record answers.
 *
 * Defaults for this header: calls return a tbs status (0, or a status of the shared space);
 * texts are the active code page; pointer arguments are non-NULL unless a call says otherwise.
 * Strings a record hands out belong to the record and stay valid until the name is replaced.
 * Threads: the bound thread; every change of the registry runs inside the fault manager's
 * inhibit bracket.
 */
#ifndef VOB_SESSION_MAP_H
#define VOB_SESSION_MAP_H

#include "ql/export.h"

QL_BEGIN_DECLS

/* The per-replica record; a VOB handle points to one. */
typedef struct vobinfo vobinfo_t;
typedef vobinfo_t *vobh_t;

/*
 * A printable name of the VOB for messages; "?" for a none handle.  Never fails.
 */
QL_API const char *map_get_any_vob_name(vobh_t vobh);

QL_END_DECLS

#endif
