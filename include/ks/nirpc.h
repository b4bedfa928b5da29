/*
 * RPC clients of the kernel services: TCP and UDP clients created from IPv4 or IPv6 socket
 * addresses, the old-style creation calls over IPv4 addresses with a bounded retry of the
 * reserved-port connect and 8800-byte UDP buffers, the client-metering hooks, and the ONC RPC
 * library's remaining old-style calls under ks_ names, so that every RPC client of the system is
 * created here.
 *
 * Defaults for this header: addresses are the platform's socket addresses (AF_INET, 16 bytes;
 * AF_INET6, 28 bytes) with the port in network byte order.  A socket argument points at a socket
 * variable: RPC_ANYSOCK (-1) asks the call to make the socket, which the client then owns (it is
 * closed when the client is destroyed) and which is stored back in the variable; a caller's
 * socket is left open by the client.  Failures give NULL with the reason in the creation-error
 * record (ks_rpc_createerr), which the library keeps per thread.  The hooks are process-wide and
 * unguarded: set them before clients are created from several threads.
 *
 * Every stream client made here (ks_clnt_create's included) spends at most its time-out on a
 * call, whatever the server sends or withholds: the call gives RPC_TIMEDOUT when the time is
 * up, and a reply counts only when its whole record arrives (a record the server ends the
 * connection inside gives RPC_CANTRECV, and what its results decoded is freed).
 */
#ifndef KS_NIRPC_H
#define KS_NIRPC_H

#include <netinet/in.h>
#include <stdint.h>
#include <rpc/rpc.h>
#include <sys/socket.h>
#include <sys/time.h>

#include "ql/export.h"

QL_BEGIN_DECLS

/* Send and receive buffer size of UDP clients and servers unless the caller gives sizes. */
#define KS_RPC_UDP_BUFFER_SIZE 8800
/* Connect attempts of an owned TCP socket while the reserved local port is in use. */
#define KS_RPC_CONNECT_ATTEMPTS 1024

/* A client-metering hook: program, version and the client made (NULL for a failed TCP one). */
typedef void (*ks_client_meter_hook_t)(rpcprog_t program, rpcvers_t version, CLIENT *client);

/* --- Clients from socket addresses --- */

/*
 * A TCP client of program/version at `address` (AF_INET or AF_INET6).  IPv4: a port of 0 is
 * asked of that host's port mapper and written back into *address.  IPv6: a port of 0 gives
 * RPC_SYSTEMERROR with EINVAL, without a port-mapper call.  Another family gives
 * RPC_UNKNOWNADDR with error 0.  The Nagle delay is off.  The TCP hook, when set, sees every
 * IPv4 result (also NULL) and every IPv6 client made; an address of another family reaches no
 * hook.
 */
QL_API CLIENT *ks_clnttcp_create_sockaddr(struct sockaddr *address, rpcprog_t program,
                                          rpcvers_t version, int *socket, u_int send_size,
                                          u_int receive_size);
/* A UDP client with 8800-byte buffers and retry wait `wait`; ports and families as for TCP.
 * Only a client made reaches the UDP hook. */
QL_API CLIENT *ks_clntudp_create_sockaddr(struct sockaddr *address, rpcprog_t program,
                                          rpcvers_t version, struct timeval wait, int *socket);

/* --- Old-style creation over IPv4 addresses --- */

/* As ks_clnttcp_create_sockaddr for an IPv4 address. */
QL_API CLIENT *ks_clnttcp_create(struct sockaddr_in *address, u_long program, u_long version,
                                 int *socket, u_int send_size, u_int receive_size);
/* As ks_clntudp_bufcreate with 8800-byte buffers. */
QL_API CLIENT *ks_clntudp_create(struct sockaddr_in *address, u_long program, u_long version,
                                 struct timeval wait, int *socket);
QL_API CLIENT *ks_clntudp_bufcreate(struct sockaddr_in *address, u_long program, u_long version,
                                    struct timeval wait, int *socket, u_int send_size,
                                    u_int receive_size);

/* --- Metering --- */

/* Installs both hooks (either may be NULL). */
QL_API void ks_client_metering_enable(ks_client_meter_hook_t tcp_hook,
                                      ks_client_meter_hook_t udp_hook);
/* Removes both hooks. */
QL_API void ks_client_metering_disable(void);

/* --- The library's calls, unchanged --- */

/* The calling thread's creation-error record.  (The library names its record type through a
 * macro of the same name, so the type is taken from the record itself.) */
typedef __typeof__(rpc_createerr) ks_rpc_createerr_t;
QL_API ks_rpc_createerr_t *ks_rpc_createerr(void);
QL_API CLIENT *ks_clnt_create(const char *host, rpcprog_t program, rpcvers_t version,
                              const char *nettype);
QL_API void ks_clnt_perror(CLIENT *client, const char *text);
QL_API void ks_clnt_pcreateerror(const char *text);
QL_API char *ks_clnt_spcreateerror(const char *text);
/* AUTH_UNIX credentials: the identities in them are the client's own assertion. */
QL_API AUTH *ks_authunix_create(char *machine, uid_t uid, uid_t gid, int group_count,
                                uid_t *groups);
QL_API CLIENT *ks_clntraw_create(u_long program, u_long version);
/* Servers on a reserved port of the IPv4 wild-card address (an ephemeral one where a reserved
 * port is refused), stream ones listening with the system's maximum backlog; the failures
 * print "Could not get %s transport" or "svc%s_create: could not open connection". */
QL_API SVCXPRT *ks_svctcp_create(int socket, u_int send_size, u_int receive_size);
/* UDP server with 8800-byte buffers. */
QL_API SVCXPRT *ks_svcudp_create(int socket);
QL_API SVCXPRT *ks_svcudp_bufcreate(int socket, u_int send_size, u_int receive_size);
QL_API SVCXPRT *ks_svcfd_create(int fd, u_int send_size, u_int receive_size);
QL_API SVCXPRT *ks_svcraw_create(void);
/* Fills *address with 127.0.0.1, port 111; 0. */
QL_API int ks_get_myaddress(struct sockaddr_in *address);
/* One call over "udp"; 0 or the call's enum clnt_stat. */
QL_API int ks_callrpc(const char *host, int program, int version, int procedure,
                      xdrproc_t in_proc, void *in, xdrproc_t out_proc, void *out);
/* Simplified registration over "udp"; 0, or -1 when it failed. */
QL_API int ks_registerrpc(int program, int version, int procedure, char *(*handler)(char *),
                          xdrproc_t in_proc, xdrproc_t out_proc);


/* --- The duplicate-request cache ---
 * Per caller address (port included) and client boot time: the last transaction id served and
 * the reply sent for it, kept 300 seconds after the last save (while the event loop runs).
 * Results: 0 a new request (serve it), 1 a stale one (drop it), 2 a duplicate (answer again
 * with the cached reply, which stays the cache's). */
#define NIRPC_NEW 0
#define NIRPC_STALE 1
#define NIRPC_DUPLICATE 2
#define NIRPC_CACHE_BUCKETS 53
#define NIRPC_CACHE_LIFETIME 300

typedef void (*nirpc_release_t)(void *block, int flag);

/* Classifies the request as nirpc_fetch does, a newer id recorded alike; hands out no reply. */
QL_API int nirpc_check(struct svc_req *request, int64_t boot_time, uint32_t xid);
/* Classifies the request; a newer id (or 0) forgets the cached reply.  For a duplicate, *reply
 * and *length (NULL allowed) receive the cached block. */
QL_API int nirpc_fetch(struct svc_req *request, int64_t boot_time, uint32_t xid, void **reply,
                       uint32_t *length);
/* Remembers a copy of the reply just sent and the routine that releases its contents (called
 * as release(block, 1) before the block is freed; NULL allowed).  Saving twice for one id
 * without a fetch in between fails an assertion; running out of memory panics. */
QL_API void nirpc_save(struct svc_req *request, int64_t boot_time, uint32_t xid,
                       const void *reply, uint32_t length, nirpc_release_t release);

QL_END_DECLS

#endif
