/*
 * Database sessions and transactions of a VOB handle: the session opened on demand with its
 * intent, nested transactions in one area, transactions held across public calls, operation
 * groups, the guards after a public call, closing (directly, when idle, for every handle),
 * and the turning of a database status into a message and a shared status.
 *
 * Defaults for this header: calls return a tbs status; every call that takes a VOB handle
 * checks it as "vob/session/map.h" says (TBS_ST_ERROR, predicates 0).  A database handle
 * variable (`dbh`) is the caller's: a start fills it, the matching end or abort empties it.
 * Threads: the bound thread; the server calls and every change of the session state run
 * inside the fault manager's inhibit bracket.  From the outermost start to its commit or
 * first abort the process holds one extra level of inhibit suspension.
 */
#ifndef VOB_SESSION_MAP_DB_H
#define VOB_SESSION_MAP_DB_H

#include "db_server/db_proto.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* Intents and areas. */
enum { MAP_DB_INTENT_READ = 1, MAP_DB_INTENT_WRITE = 2, MAP_DB_INTENT_LOCK = 3 };
enum { MAP_DB_AREA_VOB = 1, MAP_DB_AREA_DO_REFS = 2 };

/* Seconds after which the idle timer closes a session; the sweep's age of disuse. */
#define MAP_DB_IDLE_SECONDS 60
#define MAP_DB_IDLE_SWEEP_SECONDS 300
/* Seconds after which the facts of the VOB object are read again at a read start. */
#define MAP_DB_VOB_INFO_FRESH 300

/* --- Transactions --- */

/*
 * Starts a transaction in `area` with `intent`, or nests in the open one; opens the session
 * when it is closed.  A read start on an open session whose VOB facts are fresh (read 300
 * seconds ago or less, not marked stale) and whose command stack has not changed asks no
 * server.  On success *dbh holds the database handle.
 * Returns 0, TBS_ST_ERROR after message 19 (write inside a read transaction), 20 (a second
 * area), 41 (the database's generation changed) or 42 (another VOB object), or the status of
 * a failed server call as map_db_report_error gives it.  A broken nesting state ends the
 * process through the fault manager's panic after message 22 or 49.
 */
QL_API tbs_status_t map_db_start_trans(vobh_t vobh, int32_t area, int32_t intent,
                                       db_db_h_t *dbh);
/*
 * Ends one level; the end of level 1 commits.  A NULL handle or a NULL *dbh does nothing.
 * Returns 0, TBS_ST_ERROR after message 7 at level 0, or the failed commit's status (the
 * transaction then stays open, at level 1, for the caller's abort).
 */
QL_API tbs_status_t map_db_end_trans(vobh_t vobh, db_db_h_t *dbh);
/*
 * Aborts: the first abort of a nest ends the server transaction, later ends and aborts only
 * count down.  *dbh becomes NULL.  Returns 0, or after message 40 the failed server abort's
 * status (the session is then closed).
 */
QL_API tbs_status_t map_db_abort_trans(vobh_t vobh, db_db_h_t *dbh);
/* 1 when a server transaction is open (0 for an invalid handle). */
QL_API int map_db_trans_in_progress(vobh_t vobh);
/* 1 when a server transaction is open with intent write or lock. */
QL_API int map_db_is_write_trans(vobh_t vobh);
QL_API tbs_status_t map_get_curr_trans_info(vobh_t vobh, int32_t *area, int32_t *intent,
                                            int32_t *level);
QL_API tbs_status_t map_half_trans_committed(vobh_t vobh, int32_t *flag);
QL_API tbs_status_t map_set_half_trans_committed(vobh_t vobh, int32_t flag);
/* The session's database handle, opening the session with read intent when `open` is set;
 * with `need_trans` and no server transaction TBS_ST_ERROR after message 24. */
QL_API tbs_status_t map_get_dbh(vobh_t vobh, int open, int need_trans, db_db_h_t *dbh);
/* Ends level after level while a server transaction is open; *count is how many. */
QL_API tbs_status_t map_really_end_trans(vobh_t vobh, int32_t *count);
/* Starts `count` times, so that a scan continues at the depth it had. */
QL_API tbs_status_t map_restart_trans_at_level(vobh_t vobh, int32_t area, int32_t intent,
                                               int32_t count);

/* --- Held transactions and operation groups --- */

QL_API tbs_status_t map_db_start_held_trans(vobh_t vobh, int32_t area, int32_t intent);
QL_API tbs_status_t map_db_end_held_trans(vobh_t vobh);
QL_API tbs_status_t map_db_abort_held_trans(vobh_t vobh);
/* Adds `delta` to the held count; a delta of 0 resets it to 0. */
QL_API tbs_status_t map_db_adjust_held_trans_count(vobh_t vobh, int32_t delta);
/* Holds a read transaction open across several public reads until map_db_stop_op_group or
 * until the operation-group timer (50 milliseconds) ends it in a program that runs the
 * event loop. */
QL_API tbs_status_t map_db_start_op_group(vobh_t vobh);
QL_API tbs_status_t map_db_stop_op_group(vobh_t vobh);

/* --- Guards of a public operation --- */

/* After a public operation: a transaction left open with no holder is aborted after message
 * 21, the level forced to 0, and the result is the abort's status or TBS_ST_ERROR.  A NULL
 * handle passes. */
QL_API tbs_status_t map_db_check_trans_closed(vobh_t vobh);
/* On the fault path of a public operation: aborts once and forces the level to 0. */
QL_API tbs_status_t map_db_abort_trans_on_exception(vobh_t vobh);

/* --- Sessions --- */

QL_API tbs_status_t map_db_open(vobh_t vobh, int32_t intent);
QL_API tbs_status_t map_db_set_intent(vobh_t vobh, int32_t intent);
/* Closes the session: TBS_ST_ERROR after message 88 with open cursors or 23 inside a
 * transaction; a failed close is reported and still gives 0. */
QL_API tbs_status_t map_db_close(vobh_t vobh);
/* Closes, then unregisters the handle (*vobh becomes NULL). */
QL_API tbs_status_t map_db_close_vob(vobh_t *vobh);
/* Closes, then frees the vob-server client handle; the handle stays registered. */
QL_API tbs_status_t map_db_close_resources(vobh_t *vobh);
/* Closes every open session; the first that cannot close stops the walk (TBS_ST_ERROR). */
QL_API tbs_status_t map_db_close_all(void);
/* Closes the sessions unused for more than 300 seconds outside a transaction; 0. */
QL_API tbs_status_t map_db_close_idle(void);
QL_API tbs_status_t map_db_enable_idle_timeout(vobh_t vobh, int enable);

/* --- Errors --- */

/* The message and shared status of a database status (0 to 17; other values print message
 * 18 and give TBS_ST_ERROR). */
QL_API tbs_status_t map_db_report_error(vobh_t vobh, int32_t db_status);
/* The same, with the trace line "Unexpected error ("file":line)." when `facility` traces at
 * level 1 or more. */
QL_API tbs_status_t map_db_report_error_trace(vobh_t vobh, int32_t db_status,
                                              const char *facility, const char *file, int line);

QL_END_DECLS

#endif
