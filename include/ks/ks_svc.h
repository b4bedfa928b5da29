/*
 * The server side of the system's RPC: the table of registered transports and its socket set,
 * the program and authentication lists, the dispatch of a ready transport (a process-wide
 * request counter, a 1600-byte area for cooked credentials, the authentication switch with the
 * NT flavour built in), replies and error replies, a reply sent in parts, resumable operations,
 * the system's own non-blocking connection transport, and registration with this host's port
 * mapper (host.conf's "portmapper.address", 127.0.0.1 by default).
 *
 * A server creates its transports (the system's own with ks_svc_vc_create or ks_svc_fd_create,
 * or the RPC library's through the ks_svc*_create calls of "ks/nirpc.h"), registers its
 * programs with ks_svc_register or ks_svc_reg and serves the sockets of ks_svc_fdset, typically
 * through the event loop:
 *
 *   rt_handle_fd_set(RT_READ, ks_svc_getreqset_cb, &ks_svc_fdset, NULL);  rt_run();
 *
 * A dispatch routine is called as dispatch(request, transport) and answers with one of the
 * replies below.  The request's rq_clntcred points at the cooked credential of its flavour:
 * struct authunix_parms for AUTH_UNIX, authnt_parms_t ("ks/authnt.h") for flavour 127; it lives
 * until the dispatch routine returns.
 *
 * Threads: everything here is process-wide and used by the one thread that runs the server;
 * dispatch routines run on that thread, nested inside a resumable wait while one is in progress.
 */
#ifndef KS_KS_SVC_H
#define KS_KS_SVC_H

#include <stddef.h>
#include <stdint.h>

#include <rpc/rpc.h>

#include "ks/sysutl.h"
#include "ql/export.h"

QL_BEGIN_DECLS

#define KS_SVC_MAX_XPRTS 1023          /* registered transports */
#define KS_SVC_CRED_AREA_SIZE 1600     /* cooked credentials of a request */
#define KS_SVC_AUTH_BODY_SIZE 400      /* raw credential and verifier bodies, each */
#define KS_SVC_RESUME_KEY_SIZE 80      /* buffer of a resume key */
#define KS_SVC_RESUME_TIMEOUT 315      /* default seconds of a resumable wait */
#define KS_SVC_IDLE_SECONDS 30         /* idle connections closed during a wait; reply limit */

/* Results of ks_svc_resume_operation. */
#define KS_SVC_RESUME_OK 0
#define KS_SVC_RESUME_BAD_KEY 1        /* not three numbers */
#define KS_SVC_RESUME_OTHER_PROCESS 2  /* another process's key (or a forged one) */
#define KS_SVC_RESUME_NOT_AWAITED 3    /* neither the awaited nor (get) the current request */
#define KS_SVC_RESUME_TIMED_OUT 6      /* the wait ended without a resume */
#define KS_SVC_RESUME_BAD_OPERATION 7

/* Operations of ks_svc_resume_operation. */
#define KS_SVC_RESUME_WAIT 0
#define KS_SVC_RESUME_RESUME 1
#define KS_SVC_RESUME_GET 2

/* Operations of ks_rpc_control. */
#define KS_RPC_SET_MAXREC 0
#define KS_RPC_GET_MAXREC 1

typedef void (*ks_svc_dispatch_t)(struct svc_req *request, SVCXPRT *transport);
typedef enum auth_stat (*ks_svc_authenticator_t)(struct svc_req *request,
                                                 struct rpc_msg *message);

/*
 * The operations of the system's own transports, in this order.  get_reply_xdrs and end_reply
 * serve the split reply: the reply stream is the open record while a split reply is in
 * progress, else NULL; end_reply ends and sends that record (0 when no split reply was in
 * progress).
 */
typedef struct ks_xp_ops {
  bool_t (*xp_recv)(SVCXPRT *transport, struct rpc_msg *message);
  enum xprt_stat (*xp_stat)(SVCXPRT *transport);
  bool_t (*xp_getargs)(SVCXPRT *transport, xdrproc_t filter, void *arguments);
  bool_t (*xp_reply)(SVCXPRT *transport, struct rpc_msg *message);
  XDR *(*xp_get_reply_xdrs)(SVCXPRT *transport);
  bool_t (*xp_end_reply)(SVCXPRT *transport);
  bool_t (*xp_freeargs)(SVCXPRT *transport, xdrproc_t filter, void *arguments);
  void (*xp_destroy)(SVCXPRT *transport);
} ks_xp_ops_t;

/*
 * A transport of the system: the library's record first (so that every call taking an SVCXPRT
 * takes it; its xp_ops are the library-form view of the same operations), then the system's
 * operations and the split-reply state.
 */
typedef struct ks_svcxprt {
  SVCXPRT xprt;
  const ks_xp_ops_t *ks_ops;
  int split_reply;                /* a split reply is in progress */
  struct rpc_msg *split_message;  /* the reply being sent in parts */
} ks_svcxprt_t;

/* The socket of every registered transport, once. */
QL_API extern sysutl_fd_set_t ks_svc_fdset;

/* --- Transports --- */

/*
 * The system's connection transports: non-blocking, record-marked, with the split reply.  A
 * client that stops in the middle of a record holds up nobody; a reply that cannot be sent
 * within 30 seconds kills its connection.
 *
 * ks_svc_vc_create: a listening transport on `socket` (RPC_ANYSOCK: a new TCP socket on an
 * ephemeral port of the IPv4 wild-card address; a socket not yet bound is bound so); each
 * connection it accepts becomes a registered connection transport with these sizes (0: 8800).
 * ks_svc_fd_create: a connection transport over the connected socket `fd`.  Both register the
 * transport (ks_xprt_register) and return it, or NULL with errno when the socket cannot be
 * used, memory runs out or the table is full.  SVC_DESTROY unregisters and closes.
 */
QL_API SVCXPRT *ks_svc_vc_create(int socket, u_int send_size, u_int receive_size);
QL_API SVCXPRT *ks_svc_fd_create(int fd, u_int send_size, u_int receive_size);

/* Appends the transport to the table and its socket to ks_svc_fdset, and keeps the socket from
 * child processes; 1 (also when it is registered already), or 0 when 1023 are registered. */
QL_API int ks_xprt_register(SVCXPRT *transport);
/* Takes the socket out of the set and the transport out of the table (the others keep their
 * order); nothing for a transport that is not registered. */
QL_API void ks_xprt_unregister(SVCXPRT *transport);

/* --- Programs ---
 * Registering a program and version again with the same dispatch routine succeeds, with
 * another one fails (FALSE).  ks_svc_reg also registers with rpcbind (version 3) when
 * `network_configuration` is given, ks_svc_register with the port mapper (version 2) when
 * `protocol` (IPPROTO_TCP or IPPROTO_UDP) is not 0; FALSE when that registration fails.  The
 * unregistrations remove every entry of the program and version and undo the registrations
 * that were made for them. */
QL_API bool_t ks_svc_reg(SVCXPRT *transport, rpcprog_t program, rpcvers_t version,
                         ks_svc_dispatch_t dispatch,
                         const struct netconfig *network_configuration);
QL_API void ks_svc_unreg(rpcprog_t program, rpcvers_t version);
QL_API bool_t ks_svc_register(SVCXPRT *transport, rpcprog_t program, rpcvers_t version,
                              ks_svc_dispatch_t dispatch, int protocol);
QL_API void ks_svc_unregister(rpcprog_t program, rpcvers_t version);

/* --- Dispatch --- */

/* Dispatches every registered transport whose socket is in `set`. */
QL_API void ks_svc_getreqset(sysutl_fd_set_t *set);
/* The same, in the form of an event-loop set handler (datum unused). */
QL_API void ks_svc_getreqset_cb(sysutl_fd_set_t *set, void *datum);
/* Operation 0 sets the maximum record size of connection transports (value above 0), 1 reads
 * it (0: no limit, the default); 1, or 0 for another operation or a bad value. */
QL_API int ks_rpc_control(int operation, int *value);

/* --- Authentication --- */

/* Adds an authenticator of a flavour other than 0, 1 and 2 (127 may be added but the built-in
 * NT authenticator keeps it); 0, 1 for those flavours or one already added, -1 when out of
 * memory. */
QL_API int ks_svc_auth_reg(int flavour, ks_svc_authenticator_t authenticator);
/* Authenticates the call into the request's cooked-credential area; AUTH_OK or the reason.
 * The transport's reply verifier is AUTH_NONE unless the flavour's authenticator sets one. */
QL_API enum auth_stat _ks_authenticate(struct svc_req *request, struct rpc_msg *message);

/* --- Replies: TRUE when the reply was sent --- */

QL_API bool_t ks_svc_sendreply(SVCXPRT *transport, xdrproc_t result_filter, void *result);
QL_API void ks_svcerr_noproc(SVCXPRT *transport);
QL_API void ks_svcerr_decode(SVCXPRT *transport);
QL_API void ks_svcerr_systemerr(SVCXPRT *transport);
QL_API void ks_svcerr_auth(SVCXPRT *transport, enum auth_stat why);
QL_API void ks_svcerr_weakauth(SVCXPRT *transport);
QL_API void ks_svcerr_noprog(SVCXPRT *transport);
QL_API void ks_svcerr_progvers(SVCXPRT *transport, rpcvers_t low, rpcvers_t high);

/*
 * A reply in parts, which the peer receives as one reply: ks_svc_sendreply_start sends the
 * header and the first part of the result and leaves the record open (the reply operation's
 * result); more may be written with the server's own filters on ks_svc_sendreply_get_xdrs
 * (NULL when no split reply is in progress, and always on the RPC library's transports, which
 * send the whole reply at the start); ks_svc_sendreply_finish writes the last part when
 * `result_filter` is given and ends the record; 0 when the last part or the end fails (the
 * connection is then given up, as its record cannot be completed).
 */
QL_API bool_t ks_svc_sendreply_start(SVCXPRT *transport, xdrproc_t result_filter, void *result);
QL_API XDR *ks_svc_sendreply_get_xdrs(SVCXPRT *transport);
QL_API bool_t ks_svc_sendreply_finish(SVCXPRT *transport, xdrproc_t result_filter,
                                      void *result);

/* --- Resumable operations ---
 * A key is "<pid>.<n>.<request>": this process's id, a random non-zero number fixed for the
 * process (so that keys cannot be guessed), and the number of a request. */

/* Writes the key of the request being served into the 80-byte buffer; 1. */
QL_API int ks_svc_resume_get_key(SVCXPRT *transport, char *buffer);
/* A value above 0 becomes the wait's time-out in seconds; the time-out in force is returned. */
QL_API int ks_svc_resume_set_timeout(int seconds);
/*
 * Operation 0 waits, serving other requests, until a request resumes the key's request or the
 * time-out passes; 1 resumes the awaited request with *transport; 2 gets, for the awaited key,
 * the resuming transport (NULL until resumed), for the current request's key its transport.
 * The results are the KS_SVC_RESUME_ numbers above.
 */
QL_API int ks_svc_resume_operation(int operation, const char *key, SVCXPRT **transport);
/* The nested dispatch of a wait: 1 after a resume, 0 when the time-out passed or the wait on
 * the sockets failed ("ks_svc_run_until_resume: - select failed: <error>" on standard error). */
QL_API int ks_svc_run_until_resume(void);

QL_END_DECLS

#endif
