/*
 * The file copy service client: the access policy for a server host, handles (one TCP
 * connection to a host's file copy server carrying the RPC requests and, after a retrieve or
 * store reply, the file's bytes), the procedures, their wire records and the message table.
 *
 * Defaults for this header: calls return a tbs status; pointer arguments are non-NULL unless a
 * call says otherwise.  RPC failures map to statuses everywhere in the same way: a time-out
 * gives 1004, an authentication error 1063, any other 1001.  A handle is used by one thread at
 * a time; the settings are read once per process and never again.
 */
#ifndef QLFS_QLFS_H
#define QLFS_QLFS_H

#include <netinet/in.h>
#include <rpc/rpc.h>
#include <stdint.h>

#include "ks/credutl.h"
#include "ks/imsg.h"
#include "ks/ks_xdr.h"
#include "ql/export.h"
#include "tbs/tbs_fstat.h"
#include "tbs/tbs_uuid.h"

QL_BEGIN_DECLS

/* The two kinds of file copy server, both version 1 over TCP. */
#define QLFS_PROGRAM_SHARED 390527
#define QLFS_PROGRAM_UNSHARED 390528
#define QLFS_VERSION 1
/* The protocol version client and server speak. */
#define QLFS_PROTOCOL_VERSION 3

/* Procedures. */
#define QLFS_CONTACT 1
#define QLFS_EXIT 2
#define QLFS_RETRIEVE 6
#define QLFS_STORE 7
#define QLFS_GET_FSTAT 8

/* Flags of qlfs_get_handle_flags. */
#define QLFS_FLAG_UNSHARED 2
/* The server attribute bit of an unsharable server. */
#define QLFS_ATTR_UNSHARED 2

/* Allowed server types (QlfsClientAllowedServerType, QUILLON_QLFS_SERVER_TYPE). */
#define QLFS_SERVER_TYPE_OTHER 1      /* an operating system not named "Windows..." */
#define QLFS_SERVER_TYPE_NT 2         /* exactly "Windows NT" */
#define QLFS_SERVER_TYPE_WIN9X 4      /* "Windows 9..." */
#define QLFS_SERVER_TYPE_ALL (-1)     /* every server, without asking the host */

/* --- Wire records --- */

/* Every request's header: a 64-bit client id sent as one XDR int (0 here), the transaction
 * id. */
typedef struct qlfs_hdr_req {
  int64_t client_id;
  uint32_t xid;
} qlfs_hdr_req_t;

/* Every reply's header: the transaction id and a status. */
typedef struct qlfs_hdr_reply {
  uint32_t xid;
  int32_t status;
} qlfs_hdr_reply_t;

typedef struct qlfs_null_req {
  qlfs_hdr_req_t hdr;
} qlfs_null_req_t;

typedef struct qlfs_null_reply {
  qlfs_hdr_reply_t hdr;
} qlfs_null_reply_t;

typedef struct qlfs_contact_req {
  qlfs_hdr_req_t hdr;
  uint32_t version;
  tbs_uuid_t uuid;
} qlfs_contact_req_t;

/* The attribute word travels only when the version is not 1. */
typedef struct qlfs_contact_reply {
  qlfs_hdr_reply_t hdr;
  uint32_t version;
  uint32_t attribute;
} qlfs_contact_reply_t;

typedef struct qlfs_retrieve_req {
  qlfs_hdr_req_t hdr;
  ks_canon_pname_p_t pname;
} qlfs_retrieve_req_t;

/* The status record travels only with status 0. */
typedef struct qlfs_retrieve_reply {
  qlfs_hdr_reply_t hdr;
  tbs_fstat_db_t fstat;
} qlfs_retrieve_reply_t;

typedef struct qlfs_store_req {
  qlfs_hdr_req_t hdr;
  ks_canon_pname_p_t pname;
  tbs_fstat_db_t fstat;
} qlfs_store_req_t;

typedef struct qlfs_store_reply {
  qlfs_hdr_reply_t hdr;
} qlfs_store_reply_t;

typedef struct qlfs_get_fstat_req {
  qlfs_hdr_req_t hdr;
  int32_t flag; /* the server's; passed from the caller unchanged */
  ks_canon_pname_p_t pname;
} qlfs_get_fstat_req_t;

/* The status record travels only with status 0. */
typedef struct qlfs_get_fstat_reply {
  qlfs_hdr_reply_t hdr;
  tbs_fstat_db_t fstat;
} qlfs_get_fstat_reply_t;

QL_API bool_t xdr_qlfs_hdr_req_t(XDR *xdrs, qlfs_hdr_req_t *hdr);
QL_API bool_t xdr_qlfs_hdr_reply_t(XDR *xdrs, qlfs_hdr_reply_t *hdr);
QL_API bool_t xdr_qlfs_null_req_t(XDR *xdrs, qlfs_null_req_t *req);
QL_API bool_t xdr_qlfs_null_reply_t(XDR *xdrs, qlfs_null_reply_t *reply);
QL_API bool_t xdr_qlfs_contact_req_t(XDR *xdrs, qlfs_contact_req_t *req);
QL_API bool_t xdr_qlfs_contact_reply_t(XDR *xdrs, qlfs_contact_reply_t *reply);
QL_API bool_t xdr_qlfs_retrieve_req_t(XDR *xdrs, qlfs_retrieve_req_t *req);
QL_API bool_t xdr_qlfs_retrieve_reply_t(XDR *xdrs, qlfs_retrieve_reply_t *reply);
QL_API bool_t xdr_qlfs_store_req_t(XDR *xdrs, qlfs_store_req_t *req);
QL_API bool_t xdr_qlfs_store_reply_t(XDR *xdrs, qlfs_store_reply_t *reply);
QL_API bool_t xdr_qlfs_get_fstat_req_t(XDR *xdrs, qlfs_get_fstat_req_t *req);
QL_API bool_t xdr_qlfs_get_fstat_reply_t(XDR *xdrs, qlfs_get_fstat_reply_t *reply);

/* --- Policy and handles --- */

/* One open connection to one file copy server; opaque. */
typedef struct qlfs_handle qlfs_handle_t;

/*
 * Whether the service may be used for `host`: on 0, *enabled is 1 or 0.  The first call reads
 * the settings.  Returns 0 or the status of the host-information request.
 */
QL_API int qlfs_access_enabled(const char *host, void *unused, int *enabled);
/* qlfs_get_handle_flags with no flags. */
QL_API int qlfs_get_handle(const char *host, const tbs_uuid_t *uuid, const char *storage_path,
                           int quiet, qlfs_handle_t **handle);
/*
 * Opens a contacted handle to the file copy server of `host` found through its broker
 * (QLFS_FLAG_UNSHARED: the unsharable server, when the settings allow it).  On success *handle
 * is the handle, released with qlfs_free_handle; otherwise NULL.  Returns 0, 1002 when the
 * policy refuses the host or no server is found, 1007 for another protocol version, 1001 after
 * four unanswered attempts, or the server's status.
 */
QL_API int qlfs_get_handle_flags(const char *host, const tbs_uuid_t *uuid,
                                 const char *storage_path, int flags, int quiet,
                                 qlfs_handle_t **handle);
/* Opens a handle to a shared server at a known address, without the policy and the broker. */
QL_API int qlfs_get_handle_addr(const struct sockaddr *address, const char *host,
                                const tbs_uuid_t *uuid, int quiet, qlfs_handle_t **handle);
/* Contacts the server again: 0, 1007, the reply's status or the RPC failure's status. */
QL_API int qlfs_contact(qlfs_handle_t *handle, int quiet);
QL_API int qlfs_exit(qlfs_handle_t *handle);
/*
 * Copies the server's `remote` into `local` (replaced only when all of it has come) and its
 * status record into *fstat, owner and group mapped to this host's identities.  After a failed transfer or a
 * record of type 0 the handle's connection is gone: only qlfs_free_handle remains useful.
 */
QL_API int qlfs_retrieve_file(qlfs_handle_t *handle, const char *remote, const char *local,
                              tbs_fstat_db_t *fstat);
/* Copies `local` to the server's `remote`; *fstat describes the local file (the server gets a
 * copy with owner and group mapped to its host's identities). */
QL_API int qlfs_store_file(qlfs_handle_t *handle, const char *local, const char *remote,
                           const tbs_fstat_db_t *fstat);
QL_API int qlfs_get_fstat(qlfs_handle_t *handle, const char *remote, int32_t flag,
                          tbs_fstat_db_t *fstat);
/* 1072 without a handle, 1001 after an RPC error, else 0 and the server's attribute word. */
QL_API int qlfs_get_attribute(qlfs_handle_t *handle, int *attribute);
/* 1072 without a handle or for an unsharable server, 1001 after an RPC error, else 0 and the
 * address in use (28 bytes, cleared first). */
QL_API int qlfs_get_addr(qlfs_handle_t *handle, struct sockaddr_in6 *address);
/*
 * Replaces the handle's authentication with one for the SID credentials.  Returns 0, 1072
 * without a handle, or 1001 when the new authentication cannot be made (the old one stays).
 */
QL_API int qlfs_handle_set_credentials(qlfs_handle_t *handle,
                                       const credutl_sid_credentials_t *credentials);
/* The status of the handle's last RPC error (0 when none). */
QL_API int qlfs_geterror(qlfs_handle_t *handle);
/* Releases the handle (NULL allowed), closing its connection when it owns it. */
QL_API void qlfs_free_handle(qlfs_handle_t *handle);

/* The file copy module's message table: "qlfs_lib", "qlfs", set 23.  It holds the client's, the
 * data channel's and the socket layer's messages. */
QL_API const imsg_msg_table_t *_qlfs_qlfs_msg_table_adr(void);
/* Prints the library's build stamp. */
QL_API void filecopy_print_verid(void);

QL_END_DECLS

#endif
