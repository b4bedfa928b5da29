/*
 * The update log: a text record of one workspace update, written by a load observer that the
 * load session puts in front of the handle's observer.  It holds a header of the session's
 * parameters, one line per object event, and a trailer with the session's status; the warnings
 * and errors printed while an object loads are tied to that object.  Its format is a contract
 * that tools read back.
 *
 * Defaults for this header: returns are tbs_status_t; one log is open per process at a time (a
 * second one opened replaces the first).
 */
#ifndef VIEW_WS_WS_LOG_H
#define VIEW_WS_WS_LOG_H

#include <stddef.h>
#include <stdint.h>

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "view/ws/ws.h"
#include "view/ws/ws_observer.h"

QL_BEGIN_DECLS

/* Opens the log at pname (under APPEND_LOG in prefs it must exist and is appended to), chains
 * `current` behind it and routes the process's messages through it.  The log's observer, or
 * NULL after a message saying why. */
QL_API ws_load_observer_t *ws_log_init_observer(const char *pname, uint32_t prefs,
                                                ws_load_observer_t *current);
/* The header (only three comments when appending); 0. */
QL_API tbs_status_t ws_log_start(ws_load_observer_t *log, ws_handle_t *ws, const char *user,
                                 const char *process, int cspec_set, int preserve_times);
/* One "UpdatePname:" line per pathname (none when appending); 0. */
QL_API tbs_status_t ws_log_add_scopes(ws_load_observer_t *log, char **pnames, int count);
/* One comment line (empty for NULL or ""); 0. */
QL_API tbs_status_t ws_log_add_comment(ws_load_observer_t *log, const char *text);
/* The trailer (not when appending), then closes the file and gives the message output back;
 * 0 (also when no log is open). */
QL_API tbs_status_t ws_log_end(ws_load_observer_t *log, int cancelled);
/* buffer holds a directory (possibly empty): appends a separator when needed, the prefix (NULL
 * for none), the current time as a pathname-safe token and ".updt".  0, or 1084 when it does
 * not fit `size` (the buffer is then unchanged). */
QL_API tbs_status_t ws_log_make_def_pname(const char *prefix, size_t size, char *buffer);

QL_END_DECLS

#endif
