/*
 * Container transfer: moving container data to and from a VOB's host through the file copy
 * service when the VOB's storage is not reached directly, with the service's busy answers
 * (1033) hidden behind retries with growing, randomised pauses, and the status of a remote
 * file.
 *
 * Defaults for this header: calls take the VOB handle first and return a tbs status (1004 once
 * the retries run out; 1072 for a missing handle or pathname; 1001 when a temporary file cannot
 * be made; otherwise the file copy client's status, 1002 without a message when the service
 * cannot be had).  Remote pathnames are relative to the VOB's storage directory.  `holder`
 * (NULL allowed) keeps a file copy handle across calls: a live one is used, a dead one
 * replaced, and the handle used is left in it after success (the caller releases it with
 * qlfs_free_handle); a failure releases it and clears the holder.  The retry limit is
 * registry parameter 33 (QlfsClientMaxDataRetransmissions), read once per process (22 when it
 * cannot be read); the nowait forms retry 60 times, 500 ms apart.  Threads: the bound thread.
 */
#ifndef VOB_SESSION_VOB_XFER_H
#define VOB_SESSION_VOB_XFER_H

#include <stddef.h>
#include <stdint.h>

#include "ks/credutl.h"
#include "ql/export.h"
#include "qlfs/qlfs.h"
#include "tbs/tbs_fstat.h"
#include "tbs/tbs_status.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* The retry limit when parameter 33 cannot be read, and the nowait forms' limit. */
#define VOB_XFER_RETRIES_DEFAULT 22
#define VOB_XFER_RETRIES_NOWAIT 60

QL_API tbs_status_t vob_xfer_sendfile(vobh_t vobh, const char *local, const char *remote,
                                      qlfs_handle_t **holder);
/* An empty `local` (a buffer of `size` bytes) asks for a new temporary file "vobxfer...",
 * whose name is written there; a failure removes it and empties the name. */
QL_API tbs_status_t vob_xfer_recvfile(vobh_t vobh, const char *remote, size_t size, char *local,
                                      qlfs_handle_t **holder);
/* With `credentials` (NULL or all zero: none) the file copy handle authenticates as them. */
QL_API tbs_status_t vob_xfer_sendfile_nowait(vobh_t vobh, const char *local, const char *remote,
                                             const credutl_sid_credentials_t *credentials,
                                             qlfs_handle_t **holder);
QL_API tbs_status_t vob_xfer_recvfile_nowait(vobh_t vobh, const char *remote, size_t size,
                                             char *local,
                                             const credutl_sid_credentials_t *credentials,
                                             qlfs_handle_t **holder);
/* As the plain forms, over a file copy server of the caller's own. */
QL_API tbs_status_t vob_xfer_sendfile_unshared(vobh_t vobh, const char *local,
                                               const char *remote, qlfs_handle_t **holder);
QL_API tbs_status_t vob_xfer_recvfile_unshared(vobh_t vobh, const char *remote, size_t size,
                                               char *local, qlfs_handle_t **holder);
/* The remote file's status (`flag` passed to the file copy client as it is); 1002 for a VOB
 * whose storage is not reached through the service. */
QL_API tbs_status_t vob_xfer_get_fstat(vobh_t vobh, const char *remote, int32_t flag,
                                       tbs_fstat_db_t *fstat);

QL_END_DECLS

#endif
