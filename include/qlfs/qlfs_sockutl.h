/*
 * The file copy data channel and socket layer: the byte stream that carries one file over a TCP
 * connection (synchronisation word, blocks, end by expected size or half-close, 80-byte
 * acknowledgement), its sending and receiving machines, and the TCP sockets of the service.
 *
 * Defaults for this header: calls return a tbs status unless they say otherwise; pointer
 * arguments are non-NULL unless a call says otherwise; pathnames are the system's path texts.
 * Messages come from the file copy table (_qlfs_qlfs_msg_table_adr).  A control block is used by
 * one thread at a time.  Socket steps run inside the fault manager's inhibit bracket.
 */
#ifndef QLFS_QLFS_SOCKUTL_H
#define QLFS_QLFS_SOCKUTL_H

#include <stdint.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "ql/export.h"

QL_BEGIN_DECLS

/* The synchronisation word "QLFS", sent in network byte order (51 4C 46 53). */
#define QLFS_SYNC 0x514C4653u
/* Bytes of the acknowledgement: size low, size high, QLFS_SYNC, 68 zero bytes. */
#define QLFS_ACK_SIZE 80
/* The smallest block a transfer accepts. */
#define QLFS_MIN_BLOCK_SIZE 536
#define QLFS_SOCKUTL_INVALID_SOCKET (-1)

/* States of a transfer control block. */
#define QLFS_XFER_START 1
#define QLFS_XFER_SYNC 2     /* sender waits for the word / receiver sends it */
#define QLFS_XFER_STATE3 3   /* sender waits for the acknowledgement / receiver reads data */
#define QLFS_XFER_STATE4 4   /* sender sends data / receiver sends the acknowledgement */
#define QLFS_XFER_DONE 5
#define QLFS_XFER_FAILED 6

/* One transfer's control block; opaque, owned by whoever allocated it. */
typedef struct qlfs_sockutl_xfer qlfs_sockutl_xfer_t;

/* --- Transfer control blocks --- */

/*
 * A block for one transfer in state 1.  size_unknown selects the half-close ending;
 * non_blocking makes the machines run on until the socket would block (clear: they return to
 * the caller after every step); sync makes a receiver send the word first and a sender wait
 * for it.  The expected size is a receiver's (low and high 32 bits).
 * On success *block is the block, released with qlfs_sockutl_xfer_free; otherwise NULL.
 * Returns 0, 1072 for a block size under 536, or 1062 when memory runs out.
 */
QL_API int qlfs_sockutl_xfer_allocate(int socket, const char *pathname, int size_unknown,
                                      int non_blocking, int sync, uint32_t expected_low,
                                      uint32_t expected_high, int block_size,
                                      qlfs_sockutl_xfer_t **block);
/* Closes the block's file if open and frees the block; NULL is allowed.  Returns 0. */
QL_API int qlfs_sockutl_xfer_free(qlfs_sockutl_xfer_t *block);
/* The block's state (6 for NULL) and into *count the bytes transferred (0 for NULL). */
QL_API int qlfs_sockutl_xfer_get_state(const qlfs_sockutl_xfer_t *block, uint64_t *count);
/* Sets the socket of a block in state 1.  Returns 0, or 1072 for NULL or another state. */
QL_API int qlfs_sockutl_xfer_set_socket(qlfs_sockutl_xfer_t *block, int socket);

/*
 * One or more steps of the sending machine.  *state is the state reached (5 done, 6 failed)
 * and *count the bytes of the file sent so far, both set every time.
 * Returns 0 while the transfer goes on or when it has ended, 1072 for a bad block or a block
 * already done, 1001 for a state outside 1 to 5, or the failure's error number as a status
 * (protocol violations: 1072).  After a failure the socket is marked for a hard close (not
 * after a connection reset); closing it is the caller's job.
 */
QL_API int qlfs_sockutl_sendfile_nonblock(qlfs_sockutl_xfer_t *block, int *state,
                                          uint64_t *count);
/*
 * As qlfs_sockutl_sendfile_nonblock, for receiving.  The file arrives under a temporary name
 * in the destination's directory and replaces the destination only when all of it has come;
 * a failure removes the temporary file and leaves the destination as it was.  Created files
 * have permission 0666 less the umask.  A short file of known size ends in state 6 with 0.
 */
QL_API int qlfs_sockutl_recvfile_nonblock(qlfs_sockutl_xfer_t *block, int *state,
                                          uint64_t *count);

/*
 * Sends a file on a blocking socket.  half_close: shut down the sending side after the data
 * and the receiving side after the acknowledgement; wait_sync: read the word first.
 * *count is the bytes sent.  Returns 0 or an error number (EINVAL for a protocol violation).
 * Raises what the fault manager raises during the transfer, after the hard close.
 */
QL_API int qlfs_sockutl_sendfile(int socket, const char *pathname, int half_close, int wait_sync,
                                 uint64_t *count);
/*
 * Receives a file on a blocking socket, replacing pathname as the non-blocking receiver does.
 * The blocking receiver reads whole blocks: data beyond the expected size is cut off and
 * traced.  On success the socket lingers for 1 second when closed.
 * Returns 0 or an error number (EINVAL for a protocol violation or a short file).
 */
QL_API int qlfs_sockutl_recvfile(int socket, const char *pathname, int size_unknown,
                                 uint32_t expected_low, uint32_t expected_high, int send_sync,
                                 uint64_t *count);

/* --- Sockets --- */

/* States of the connect and accept control blocks. */
#define QLFS_SOCK_START 1
#define QLFS_SOCK_IN_PROGRESS 2
#define QLFS_SOCK_CONNECTED 3
#define QLFS_SOCK_FAILED 4

/* The smallest socket buffer the service works with. */
#define QLFS_MIN_SOCKET_BUFFER 32768

/* A non-blocking connection attempt and a non-blocking accept; opaque, freed with their free
 * routines. */
typedef struct qlfs_sockutl_connect_blk qlfs_sockutl_connect_t;
typedef struct qlfs_sockutl_accept_blk qlfs_sockutl_accept_t;

struct brokd_socket_desc;

/*
 * A blocking TCP connection to `address` (IPv4 or IPv6, the whole address of its family) from
 * the next local port of the process (49152 to 65535, consecutive, bound explicitly; a port in
 * use is skipped).  The socket keeps alive, sends without delay and has buffers of at least
 * 32768 bytes.  Returns the socket, or -1 with the error number in *error (EINVAL for another
 * family).  Raises what the fault manager raises during the connect, after closing the socket.
 */
QL_API int qlfs_sockutl_connect(const struct sockaddr *address, int *error);
/*
 * Makes, binds and listens the server's TCP sockets (through the broker library) into
 * `sockets` (room for 2), *count of them, with buffers of at least 32768 bytes.
 * Returns 0, or 1001 (after a listen failure with its error number in *error, every socket of
 * the set closed).
 */
QL_API int qlfs_sockutl_listen(struct brokd_socket_desc *sockets, int *count, int *error);
/*
 * A blocking accept on `listening`; *address receives the peer (28 bytes, cleared first; an
 * IPv4 peer is a sockaddr_in with its padding cleared).  Returns the socket (keep-alive and
 * no delay set) or -1 with the error number in *error.
 */
QL_API int qlfs_sockutl_accept(int listening, struct sockaddr_in6 *address, int *error);
/* Raises the buffer `option` (SO_SNDBUF or SO_RCVBUF) of `socket` to at least `wanted` and
 * at least 32768 bytes; a buffer that is already large enough stays.  Failures are warnings. */
QL_API void qlfs_sockutl_set_bufsize(int socket, int option, int wanted);
/* Makes the socket non-blocking.  Returns 0 or the error number. */
QL_API int qlfs_sockutl_set_nonblocking(int socket);
/* Closes the socket; a failure prints message 28.  Returns 0 or the error number. */
QL_API int qlfs_sockutl_close(int socket);

/*
 * A connect block in state 1 for `address`.  Returns 0, 1072 for a family other than IPv4 and
 * IPv6, an any-address or a port of 0, or 1062; *block is NULL on failure.
 */
QL_API int qlfs_sockutl_connect_allocate(const struct sockaddr *address,
                                         qlfs_sockutl_connect_t **block);
/* Frees the block (NULL allowed); its socket is the caller's.  Returns 0. */
QL_API int qlfs_sockutl_connect_free(qlfs_sockutl_connect_t *block);
/*
 * Steps the non-blocking connection: *state is the state reached (2: wait for the socket to
 * become writable, then call again; 3: *socket is connected; 4: failed, the socket closed) and
 * *socket the socket (-1 when none).  Returns 0 or the failure's error number as a status.
 */
QL_API int qlfs_sockutl_connect_nonblock(qlfs_sockutl_connect_t *block, int *state,
                                         int *socket);
/* An accept block in state 1 for `listening`.  Returns 0 or 1062. */
QL_API int qlfs_sockutl_accept_allocate(int listening, qlfs_sockutl_accept_t **block);
/* Frees the block (NULL allowed); neither socket is closed.  Returns 0. */
QL_API int qlfs_sockutl_accept_free(qlfs_sockutl_accept_t *block);
/*
 * Steps the non-blocking accept: state 2 waits for the listening socket to become readable;
 * state 3 hands out the accepted socket.  Any peer that connects is taken: the block names no
 * expected peer, so callers that care check the peer's address themselves.
 * Returns 0 or the failure's error number as a status.
 */
QL_API int qlfs_sockutl_accept_nonblock(qlfs_sockutl_accept_t *block, int *state, int *socket);

QL_END_DECLS

#endif
