/*
 * The labelled dump of one VOB object on the standard output: a common header (identity,
 * meta-type, name, type, file status or owner, role map, mastership, flags, obsolescence), the
 * part of its meta-type and a common tail (attributes, hyperlinks, reference count).
 *
 * Threads: the bound thread.
 */
#ifndef VOB_CHECK_OBJ_DUMP_H
#define VOB_CHECK_OBJ_DUMP_H

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* Prints the dump of `obj`; `verbose` adds the long listings (directory entries, a branch's
 * versions, an element's branch tree, a VOB's objects, what a role map protects).  0, a
 * database status, or 1001 for a meta-type without a part. */
QL_API tbs_status_t obj_dump(vobh_t vobh, tbs_dbid_t obj, int verbose);

QL_END_DECLS

#endif
