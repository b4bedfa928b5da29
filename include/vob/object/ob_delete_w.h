/*
 * Removing a whole VOB: its cross-VOB hyperlinks, its servers, its pools, its database, its
 * storage tree and its registry entries; and stopping the servers that hold a VOB's database
 * open.
 *
 * Defaults for this header: calls return a tbs status; call them with no transaction open on
 * the handle.  Threads: the bound thread.
 */
#ifndef VOB_OBJECT_OB_DELETE_W_H
#define VOB_OBJECT_OB_DELETE_W_H

#include "ks/stg.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* The RPC program of the per-VOB database servers, and its procedure that makes one let go of
 * its VOB (no arguments, empty reply). */
#define OB_VOBRPC_PROGRAM 390518
#define OB_VOBRPC_PROC_QUIT_VOB 76

/* Removes the VOB of *vobh: storage, pools, database (through `db_log` when not NULL, else
 * plainly) and, unless `no_registry`, its vob_object and vob_tag registry entries.  On success
 * *vobh is NULL; a failure prints how far the removal got and leaves the handle. */
QL_API tbs_status_t ob_delete(vobh_t *vobh, int no_registry, const char *db_log);
/* Deletes, in a VOB that is not replicated, every hyperlink whose ends lie in two VOBs (both
 * arrows); hyperlinks within the VOB stay.  A failing deletion does not stop the walk. */
QL_API tbs_status_t ob_cleanup_hlinks(vobh_t vobh);
/* Makes every database server of program OB_VOBRPC_PROGRAM that the location broker of `host`
 * lists for the storage path `stg_pname` let go of the VOB, waiting up to 10 seconds for each;
 * a server that stays silent is no failure, one that answers with an RPC error makes the
 * result 1001 while the others are still asked.  Server entries live in `area`. */
QL_API tbs_status_t ob_kill_all_vobrpc_servers(const char *host, const char *stg_pname,
                                               stg_area_t area);
/* ob_kill_all_vobrpc_servers, then every database server of `host` is told to detach from the
 * VOB of `stg_pname`.  Traces each outcome at level 1 of "vob/ob". */
QL_API tbs_status_t ob_detach_all_servers(stg_area_t area, const char *host,
                                          const char *stg_pname);

QL_END_DECLS

#endif
