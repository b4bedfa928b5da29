/*
 * Writes on single versions ("vob/ver"): the version object itself, its labels (also replayed
 * from other replicas' operation-log entries, one at a time or many in one transaction), merge
 * arrows, task links, and the storing of its data through the type manager with the record of
 * the container that holds it.
 *
 * Defaults for this header: calls return a tbs status, take the VOB handle first and run in
 * (or nest into) the handle's write transaction, except the storing entries, which must be
 * called outside any transaction.  ver_drop_label is declared in vob/version/ver.h.
 */
#ifndef VOB_VERSION_VER_W_H
#define VOB_VERSION_VER_W_H

#include <stddef.h>
#include <stdint.h>

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "vob/version/ver.h"

QL_BEGIN_DECLS

/* --- The version object, labels, merge arrows and task links --- */

/* --- Storing a version's data and recording its container --- */

QL_END_DECLS

#endif
