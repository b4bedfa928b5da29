/*
 * The promote protocol (ONC RPC program 390516, version 2, over TCP): the records and their
 * filters, and the client that has the promote server of a view's host copy a derived
 * object's data from the view into a container of a VOB's pool.  The server is found through
 * the location broker of the view's host under the name "promote_server", by the view's uuid
 * and storage pathname, and authenticates its callers as nobody.
 *
 * Defaults for this header: calls return a tbs status.  A handle serves one thread at a time.
 * Every request carries the handle's transaction id, counted from 0; a reply whose
 * transaction id is not the request's counts as a failed call.
 */
#ifndef VOB_VERSION_PROMOTE_H
#define VOB_VERSION_PROMOTE_H

#include <stdint.h>
#include <sys/time.h>
#include <rpc/rpc.h>

#include "ks/imsg.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"

QL_BEGIN_DECLS

#define PROMOTE_PROGRAM 390516u
#define PROMOTE_VERSION 2u
#define PROMOTE_PROC_CONTACT 1u
#define PROMOTE_PROC_EXIT 2u
#define PROMOTE_PROC_COPY_DO 4u
/* The protocol version a client sends and accepts in the contact. */
#define PROMOTE_PROTOCOL 4u
/* The VOB host name of a copy request: at most this many bytes. */
#define PROMOTE_HOST_MAX 255u

/* Request header: the client id (always 0; one XDR int on the wire) and transaction id. */
typedef struct promote_hdr_req {
  int64_t client_id;
  uint32_t xid;
} promote_hdr_req_t;

/* Reply header: the request's transaction id and the server's status. */
typedef struct promote_hdr_reply {
  uint32_t xid;
  tbs_status_t status;
} promote_hdr_reply_t;

typedef promote_hdr_req_t promote_null_req_t;
typedef promote_hdr_reply_t promote_null_reply_t;

typedef struct promote_contact_req {
  promote_hdr_req_t hdr;
  uint32_t protocol;
} promote_contact_req_t;

typedef struct promote_contact_reply {
  promote_hdr_reply_t hdr;
  uint32_t protocol;
  tbs_uuid_t view_uuid;
} promote_contact_reply_t;

/* Copy request: the DO's readable copy in the view, the VOB's host and storage pathname on
 * it, the VOB replica's uuid and the destination container (canonical pathnames).  The reply
 * is promote_null_reply_t. */
typedef struct promote_copy_do_req {
  promote_hdr_req_t hdr;
  char *src_pname;
  char *vob_host;
  char *vob_stg_pname;
  tbs_uuid_t replica_uuid;
  char *dst_pname;
} promote_copy_do_req_t;

QL_API bool_t xdr_promote_hdr_req_t(XDR *xdrs, promote_hdr_req_t *rec);
QL_API bool_t xdr_promote_hdr_reply_t(XDR *xdrs, promote_hdr_reply_t *rec);
QL_API bool_t xdr_promote_null_req_t(XDR *xdrs, promote_null_req_t *rec);
QL_API bool_t xdr_promote_null_reply_t(XDR *xdrs, promote_null_reply_t *rec);
QL_API bool_t xdr_promote_contact_req_t(XDR *xdrs, promote_contact_req_t *rec);
QL_API bool_t xdr_promote_contact_reply_t(XDR *xdrs, promote_contact_reply_t *rec);
QL_API bool_t xdr_promote_copy_do_req_t(XDR *xdrs, promote_copy_do_req_t *rec);

/* The client's handle. */
typedef struct promote_handle {
  struct timeval timeout; /* 15 s while contacting, 3600 s afterwards */
  CLIENT *client;         /* with its authentication */
  uint32_t xid;           /* the next transaction id */
  char *host;             /* the view host, for messages */
} promote_handle_t;

/* Contacts the promote server of the view `view_uuid` (storage `view_stg`) on `host`: at most
 * four attempts while the server does not answer or resets the connection.  1007 for a server
 * of another protocol, 1001 after the messages of a server of another view or of no answer;
 * *handle NULL on failure. */
QL_API tbs_status_t promote_get_handle(const char *host, const tbs_uuid_t *view_uuid,
                                       const char *view_stg, promote_handle_t **handle);
/* Has the server copy `src` (the readable copy in the view) to `dst` (a container of the VOB
 * `vob_stg` on `vob_host`, replica `replica`): the server's status, or 1004 for a failed
 * call. */
QL_API tbs_status_t promote_copy_do(promote_handle_t *handle, const char *src,
                                    const char *vob_host, const char *vob_stg,
                                    const tbs_uuid_t *replica, const char *dst);
/* Tells the server that this client is done: 0, or 1004 for a failed call. */
QL_API tbs_status_t promote_exit(promote_handle_t *handle);
/* Releases the handle (NULL accepted). */
QL_API void promote_free_handle(promote_handle_t *handle);

/* The protocol's message table: catalogue "vob_lib", subsystem "promote", set 42, 36 texts;
 * the client prints indexes 23 to 26 and 35, the rest are the server's. */
QL_API const imsg_msg_table_t *_promote_vob_msg_table_adr(void);

QL_END_DECLS

#endif
