/*
 * Reformatting a VOB's database to the schema of this host's database server, in two steps
 * run on the VOB host: the dump (the database dump program writes the old database out of
 * "db.reformat" into "dump.inprog", which becomes "dump.done") and the load (the database load
 * program makes a new "db.reformat" from "dump.done", which then becomes "db").  Each step
 * reads the state the storage directory is in and takes up an interrupted run where it
 * stopped.  Also: whether a database needs the reformat, registering a VOB again from its
 * storage directory, and removing a directory tree.
 *
 * Defaults for this header: calls return a tbs status; call them with no transaction open on
 * the handle.  The dump and the load go back to the caller's working directory on every exit,
 * also when a fault passes.  Threads: the bound thread.
 */
#ifndef VOB_OBJECT_OB_REFORMAT_W_H
#define VOB_OBJECT_OB_REFORMAT_W_H

#include <stdint.h>

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "vob/object/event.h"
#include "vob/object/ob_create_w.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* *needs 1 when the database of `vobh` (its "db", else the "db.reformat" that holds the old
 * database, else "dump.done"), or without a handle the database at `db_pname`, is of a schema
 * this host's database server would reformat.  A database newer than the server's is 1001
 * (with a message unless `quiet`), as is one that is not found or whose schema cannot be
 * read.  A handle and a pathname together are an internal error (1001). */
QL_API tbs_status_t ob_needs_reformat(vobh_t vobh, const char *db_pname, int quiet, int *needs);

/* The reformat's first step: the VOB object locked "Locked for dump" when the database can
 * still be opened, the database moved to "db.reformat" and dumped into "dump.inprog" (made
 * here unless `no_dump_dir`), which becomes "dump.done".  The handle is closed on the way and
 * *vobh is the VOB's handle registered again afterwards. */
QL_API tbs_status_t ob_dump(vobh_t *vobh, int no_dump_dir);

/* The reformat's second step: the dump loaded into a new "db.reformat" (of `schema`, or the
 * server's own with OB_NOT_GIVEN), which becomes "db"; an old "db.reformat" still
 * holding the database as it was is kept under a dated backup name unless `discard`.  The
 * VOB object is then unlocked and gets the reformat's history event from `event`.  *vobh is
 * the handle registered again. */
QL_API tbs_status_t ob_load(vobh_t *vobh, int discard, const vob_event_info_t *event,
                            int32_t schema);

/* Registers the VOB whose storage directory is `stg_pname` (on this host, `host`, at
 * `host_pname` as that host names it): its replica uuid file (made when it is missing and the
 * registry holds no entry of the VOB), its host-name item, its vob_object registry entry and
 * its handle (*vobh).  *registered is 1 when this call added the registry entry; a later
 * failure takes it away again. */
QL_API tbs_status_t ob_reformat(const char *stg_pname, const char *host, const char *host_pname,
                                vobh_t *vobh, int *registered);

/* Removes the tree at `pname`: 0, the error number of the first failure (with its message),
 * or -4 when the path does not exist (silently) or its status cannot be read. */
QL_API int ob_remove_tree(const char *pname);

QL_END_DECLS

#endif
