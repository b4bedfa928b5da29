/*
 * Process-definition reads: the compiled process definition a version of a process element
 * holds, by its instance uuid or by the version, and the name of a state the definition names
 * by object id.  The module traces under "vob/procdef"; its message table is
 * _procdef_vob_msg_table_adr, shared with the process-definition writer and printer.
 *
 * Defaults for this header: calls return a tbs status; pointer arguments are checked on every
 * call (a missing one is an internal error and 1072).  Each fetch runs in a read transaction of
 * its own that nests into the caller's and checks no meta-type.  A record handed out is the
 * database client's allocation; procdef_free releases it.  Threads: the bound thread.
 */
#ifndef VOB_ACTIVITY_PROCDEF_H
#define VOB_ACTIVITY_PROCDEF_H

#include <stddef.h>

#include "ks/imsg.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_procdef.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* The definition of instance `uuid` into *record and, when `version` is not NULL, the version
 * that holds it. */
QL_API tbs_status_t procdef_fetch(vobh_t vobh, const tbs_uuid_t *uuid, tbs_dbid_t *version,
                                  vob_procdef_rec_t **record);
/* The definition associated with `version` into *record and, when `uuid` is not NULL, its
 * instance uuid.  A version without a definition: "There is no process definition associated
 * with the specified version\n" and 1001. */
QL_API tbs_status_t procdef_fetch_for_ver(vobh_t vobh, tbs_dbid_t version, tbs_uuid_t *uuid,
                                          vob_procdef_rec_t **record);
/* Only the version that holds the definition of instance `uuid`; the record is released
 * before the transaction ends. */
QL_API tbs_status_t procdef_fetch_version(vobh_t vobh, const tbs_uuid_t *uuid,
                                          tbs_dbid_t *version);
/* Releases a record a fetch handed out; no transaction. */
QL_API tbs_status_t procdef_free(vobh_t vobh, vob_procdef_rec_t *record);
/* The name (at most `size` bytes) of the state of object id `state`; no transaction of its
 * own.  An unknown object id or an unreadable name: a message and 1001. */
QL_API tbs_status_t procdef_get_state_name(vobh_t vobh, const tbs_oid_t *state, size_t size,
                                           char *buffer);

/* Catalogue "vob_lib", subsystem "vob/procdef", set 64, 88 texts by 0-based index, each with
 * its catalogue message number.  The record lives for the life of the process. */
QL_API const imsg_msg_table_t *_procdef_vob_msg_table_adr(void);

QL_END_DECLS

#endif
