/*
 * The file copy transfer driver: runs one file transfer of the data channel to its end, waiting
 * for its socket with time-outs, on a connected socket or on a fresh connection that it makes
 * or accepts.
 *
 * Defaults for this header: calls return a tbs status; pointer arguments are non-NULL unless a
 * call says otherwise.  Time-outs are 64-bit values of which the low 32 bits are whole seconds
 * of each wait (every wait is limited separately, not the whole transfer).  Waits leave the
 * fault manager's inhibit bracket to one level, so interrupts can arrive during a transfer.
 * After a failed transfer the driver has closed the socket; the caller must not use it again.
 */
#ifndef QLFS_QLFS_XFER_H
#define QLFS_QLFS_XFER_H

#include <stdint.h>
#include <sys/select.h>
#include <sys/socket.h>

#include "ql/export.h"
#include "tbs/tbs_fstat.h"

QL_BEGIN_DECLS

/* Block sizes the driver takes for a block size of 0 or less. */
#define QLFS_XFER_DEFAULT_BLOCK 1460
#define QLFS_XFER_DEFAULT_CONNECT_BLOCK 32768

/* Called once at the end of every transfer that passed the argument check, with the status
 * and the bytes transferred (low and high 32 bits). */
typedef void (*qlfs_xfer_done_t)(int status, uint32_t count_low, uint32_t count_high,
                                 void *ctx);

/*
 * The driver's only wait: select() on the sets for at most `seconds`, with the caller's inhibit
 * levels left down to one for the wait and restored afterwards.  Descriptors must lie below
 * FD_SETSIZE.  Returns 0 when a socket is ready, 1004 on a time-out, the status of EINTR when
 * interrupted, or another failure's error number as a status.
 */
QL_API int qlfs_xfer_select_inhibited(int nfds, fd_set *readfds, fd_set *writefds,
                                      fd_set *exceptfds, uint32_t seconds);

/*
 * One transfer on the caller's connected, blocking socket: sends `pathname` (send non-zero)
 * or receives into it; sync: the receiver sends the word first, the sender waits for it.  The
 * record's type 0 means the size is unknown (half-close ending); otherwise a receiver expects
 * the record's size.  A block size of 0 or less means 1460.
 * Returns 1072 at once for a socket of -1, an empty pathname or no record (without calling
 * `done`); otherwise the transfer's status: 0, 1004 when a wait timed out, 1001 for a short
 * file, or the channel's status.
 */
QL_API int qlfs_xfer_file(int socket, const char *pathname, int send, int sync,
                          const tbs_fstat_db_t *fstat, int block_size, int64_t data_timeout,
                          qlfs_xfer_done_t done, void *ctx);
/*
 * Connects to `address` without blocking (each wait limited by connect_timeout), then runs one
 * transfer in non-blocking mode without the word exchange, and closes the connection.  A
 * block size of 0 or less means 32768.  A refused connection ends with the status of
 * ECONNREFUSED and `done` sees a count of 0.
 */
QL_API int qlfs_xfer_file_connect(const struct sockaddr *address, const char *pathname,
                                  int send, const tbs_fstat_db_t *fstat, int block_size,
                                  int64_t connect_timeout, int64_t data_timeout,
                                  qlfs_xfer_done_t done, void *ctx);
/*
 * Accepts one connection on `listening` (each wait limited by accept_timeout), then runs one
 * transfer on it in non-blocking mode without the word exchange, and closes it.  The first
 * connection from any peer is taken: nothing here names the peer expected, so a caller that
 * must not serve strangers checks the peer before it trusts the data.  A block size of 0 or
 * less means 32768.
 */
QL_API int qlfs_xfer_file_accept(int listening, const char *pathname, int send,
                                 const tbs_fstat_db_t *fstat, int block_size,
                                 int64_t accept_timeout, int64_t data_timeout,
                                 qlfs_xfer_done_t done, void *ctx);

QL_END_DECLS

#endif
