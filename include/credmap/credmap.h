/*
 * Credentials mapping client: a handle for the credentials mapping server of a host (program
 * 390521, version 1, over UDP, found and started through the host's location broker as
 * "credmap_server"), one stub per procedure of its protocol, and the protocol's XDR records.
 *
 * Defaults for this header: calls return a tbs status: 0, the server's reply status
 * unchanged (1063 when it refuses the caller), CREDMAP_STATUS_CALL_FAILED (1004) after
 * "<stub> call failed" with the RPC error, CREDMAP_STATUS_NO_PROCEDURE (1007) without a message
 * when the server lacks the procedure.  Texts are the active code page.  Pointer arguments are
 * non-NULL unless a call says otherwise.  A handle is used by one thread at a time; the
 * capability word and the entry buffers are process-wide: callers hold the library lock.
 */
#ifndef CREDMAP_CREDMAP_H
#define CREDMAP_CREDMAP_H

#include <rpc/rpc.h>
#include <stdint.h>

#include "ks/credutl.h"
#include "ks/imsg.h"
#include "ql/export.h"

QL_BEGIN_DECLS

/* Statuses of the calls. */
#define CREDMAP_STATUS_NO_SERVER 1001     /* no mapping server could be contacted */
#define CREDMAP_STATUS_NOT_FOUND 1002     /* the SID's type is not one the server takes */
#define CREDMAP_STATUS_CALL_FAILED 1004   /* the call failed on the way */
#define CREDMAP_STATUS_NO_PROCEDURE 1007  /* the server lacks the procedure (an older server) */
#define CREDMAP_STATUS_DENIED 1063        /* the server refuses the caller */
#define CREDMAP_STATUS_INVALID_ARG 1072   /* no handle */

/* Attribute bits a server reports at contact time. */
#define CREDMAP_ATTR_SID_TYPE_UNIX 0x1 /* it handles UNIX-type credential SIDs */
#define CREDMAP_ATTR_SID_TYPE_NT 0x2   /* it handles NT-type credential SIDs */

/* The program, and the protocol version a client announces at contact. */
#define CREDMAP_PROGRAM 390521
#define CREDMAP_VERSION 1
#define CREDMAP_CLIENT_PROTOCOL_VERSION 3
/* The capability word procedures 21 to 23 send once a handle has been made. */
#define CREDMAP_CLIENT_CAPABILITIES 7
/* The longest name or SID text of the bounded requests and replies. */
#define CREDMAP_MAX_TEXT 1023

/* Procedure numbers of the mapping protocol. */
enum {
  CREDMAP_PROC_CONTACT = 1,
  CREDMAP_PROC_EXIT = 2,
  CREDMAP_PROC_SVR_GET_CREDENTIALS = 3,
  CREDMAP_PROC_LOOKUP_STRING_CREDENTIALS = 4,
  CREDMAP_PROC_LOOKUP_USER_SID = 6,
  CREDMAP_PROC_LOOKUP_DOMAIN_SID = 7,
  CREDMAP_PROC_LOOKUP_USER_SID_CREDENTIALS = 12,
  CREDMAP_PROC_GETPWNAM = 13,
  CREDMAP_PROC_GETPWUID = 14,
  CREDMAP_PROC_GETPWSID = 15,
  CREDMAP_PROC_GETGRNAM = 16,
  CREDMAP_PROC_GETGRGID = 17,
  CREDMAP_PROC_GETGRSID = 18,
  CREDMAP_PROC_LOOKUP_CREDENTIALS = 21,
  CREDMAP_PROC_LOOKUP_STRING_CREDENTIALS_SID = 22,
  CREDMAP_PROC_LOOKUP_SID_CREDENTIALS = 23
};

/* The module's table: "credmap_lib", "credmap", set 42, 42 texts. */
QL_API const imsg_msg_table_t *_credmap_credmap_msg_table_adr(void);

/* --- Wire records ---
 *
 * Every request starts with the request header and every reply with the reply header.  A
 * reply marked "conditional" carries the rest only when its status is 0.  Strings are heap
 * texts of the decoding filter, released by the same filter in the free direction. */

/* Client id as one XDR int (orvex_xdr_int64), transaction id as unsigned long. */
typedef struct credmap_hdr_req {
  int64_t client_id;
  uint32_t xid;
} credmap_hdr_req_t;

/* Transaction id (unsigned long), status (int). */
typedef struct credmap_hdr_reply {
  uint32_t xid;
  int32_t status;
} credmap_hdr_reply_t;

typedef struct credmap_contact_req {
  credmap_hdr_req_t hdr;
  uint32_t version; /* CREDMAP_CLIENT_PROTOCOL_VERSION */
} credmap_contact_req_t;

typedef struct credmap_contact_reply {
  credmap_hdr_reply_t hdr;
  uint32_t version;    /* the server's protocol version */
  uint32_t attributes; /* CREDMAP_ATTR_* */
} credmap_contact_reply_t;

typedef struct credmap_null_req {
  credmap_hdr_req_t hdr;
} credmap_null_req_t;

typedef struct credmap_null_reply {
  credmap_hdr_reply_t hdr;
} credmap_null_reply_t;

/* Procedure 3: a user name of at most CREDMAP_MAX_TEXT characters. */
typedef struct credmap_svr_get_credentials_req {
  credmap_hdr_req_t hdr;
  char *user;
} credmap_svr_get_credentials_req_t;

/* Procedures 3 and 4: numeric credentials, decoded whatever the status. */
typedef struct credmap_svr_get_credentials_reply {
  credmap_hdr_reply_t hdr;
  credutl_credentials_t credentials;
} credmap_svr_get_credentials_reply_t;

typedef struct credmap_lookup_string_credentials_req {
  credmap_hdr_req_t hdr;
  credutl_string_credentials_t strings;
} credmap_lookup_string_credentials_req_t;

/* Procedures 6 and 7: an account name of at most CREDMAP_MAX_TEXT characters and the size of
 * the caller's buffer. */
typedef struct credmap_lookup_user_sid_req {
  credmap_hdr_req_t hdr;
  char *name;
  int32_t size;
} credmap_lookup_user_sid_req_t;

/* The SID text, at most CREDMAP_MAX_TEXT characters. */
typedef struct credmap_lookup_user_sid_reply {
  credmap_hdr_reply_t hdr;
  char *sid;
} credmap_lookup_user_sid_reply_t;

/* Procedures 12, 13 and 16: a name of no bound. */
typedef struct credmap_lookup_user_sid_credentials_req {
  credmap_hdr_req_t hdr;
  char *name;
} credmap_lookup_user_sid_credentials_req_t;

/* Conditional: the user, the primary group, a counted array of groups (no maximum). */
typedef struct credmap_lookup_user_sid_credentials_reply {
  credmap_hdr_reply_t hdr;
  credutl_user_sid_t user;
  credutl_group_sid_t group;
  uint32_t ngroups;
  credutl_group_sid_t *groups;
} credmap_lookup_user_sid_credentials_reply_t;

/* Conditional: the password entry (procedures 13, 14, 15). */
typedef struct credmap_svr_getpwnam_reply {
  credmap_hdr_reply_t hdr;
  credutl_passwd_sid_t entry;
} credmap_svr_getpwnam_reply_t;

typedef struct credmap_svr_getpwuid_req {
  credmap_hdr_req_t hdr;
  credutl_uid_t uid;
} credmap_svr_getpwuid_req_t;

/* Procedures 15 and 18. */
typedef struct credmap_svr_getpwsid_req {
  credmap_hdr_req_t hdr;
  credutl_sid_t sid;
} credmap_svr_getpwsid_req_t;

/* Conditional: the group entry (procedures 16, 17, 18). */
typedef struct credmap_svr_getgrnam_reply {
  credmap_hdr_reply_t hdr;
  credutl_group_sid_t entry;
} credmap_svr_getgrnam_reply_t;

typedef struct credmap_svr_getgrgid_req {
  credmap_hdr_req_t hdr;
  credutl_gid_t gid;
} credmap_svr_getgrgid_req_t;

typedef struct credmap_lookup_credentials_req {
  credmap_hdr_req_t hdr;
  uint32_t capabilities;
  credutl_credentials_t credentials;
} credmap_lookup_credentials_req_t;

/* Procedures 21 and 23: names, decoded whatever the status. */
typedef struct credmap_lookup_credentials_reply {
  credmap_hdr_reply_t hdr;
  credutl_string_credentials_t strings;
} credmap_lookup_credentials_reply_t;

typedef struct credmap_lookup_string_credentials_sid_req {
  credmap_hdr_req_t hdr;
  uint32_t capabilities;
  credutl_string_credentials_t strings;
} credmap_lookup_string_credentials_sid_req_t;

/* Conditional: SID credentials. */
typedef struct credmap_lookup_string_credentials_sid_reply {
  credmap_hdr_reply_t hdr;
  credutl_sid_credentials_t sids;
} credmap_lookup_string_credentials_sid_reply_t;

typedef struct credmap_lookup_sid_credentials_req {
  credmap_hdr_req_t hdr;
  uint32_t capabilities;
  credutl_sid_credentials_t sids;
} credmap_lookup_sid_credentials_req_t;

/* The user-credentials lookup, which no stub calls: a user name of no bound ... */
typedef struct credmap_lookup_user_credentials_req {
  credmap_hdr_req_t hdr;
  char *user;
} credmap_lookup_user_credentials_req_t;

/* ... and, conditional, the user name, ids and a counted array (no maximum) of groups. */
typedef struct credmap_user_group {
  credutl_gid_t gid;
  char *name;
} credmap_user_group_t;

typedef struct credmap_lookup_user_credentials_reply {
  credmap_hdr_reply_t hdr;
  char *user;
  credutl_uid_t uid;
  credutl_gid_t gid;
  uint32_t ngroups;
  credmap_user_group_t *groups;
} credmap_lookup_user_credentials_reply_t;

QL_API bool_t xdr_credmap_hdr_req_t(XDR *xdrs, credmap_hdr_req_t *hdr);
QL_API bool_t xdr_credmap_hdr_reply_t(XDR *xdrs, credmap_hdr_reply_t *hdr);
QL_API bool_t xdr_credmap_contact_req_t(XDR *xdrs, credmap_contact_req_t *req);
QL_API bool_t xdr_credmap_contact_reply_t(XDR *xdrs, credmap_contact_reply_t *reply);
QL_API bool_t xdr_credmap_null_req_t(XDR *xdrs, credmap_null_req_t *req);
QL_API bool_t xdr_credmap_null_reply_t(XDR *xdrs, credmap_null_reply_t *reply);
QL_API bool_t xdr_credmap_svr_get_credentials_req_t(XDR *xdrs,
                                                    credmap_svr_get_credentials_req_t *req);
QL_API bool_t xdr_credmap_svr_get_credentials_reply_t(XDR *xdrs,
                                                      credmap_svr_get_credentials_reply_t *reply);
QL_API bool_t xdr_credmap_lookup_string_credentials_req_t(
    XDR *xdrs, credmap_lookup_string_credentials_req_t *req);
QL_API bool_t xdr_credmap_lookup_user_sid_req_t(XDR *xdrs, credmap_lookup_user_sid_req_t *req);
QL_API bool_t xdr_credmap_lookup_user_sid_reply_t(XDR *xdrs,
                                                  credmap_lookup_user_sid_reply_t *reply);
QL_API bool_t xdr_credmap_lookup_user_sid_credentials_req_t(
    XDR *xdrs, credmap_lookup_user_sid_credentials_req_t *req);
QL_API bool_t xdr_credmap_lookup_user_sid_credentials_reply_t(
    XDR *xdrs, credmap_lookup_user_sid_credentials_reply_t *reply);
QL_API bool_t xdr_credmap_svr_getpwnam_reply_t(XDR *xdrs, credmap_svr_getpwnam_reply_t *reply);
QL_API bool_t xdr_credmap_svr_getpwuid_req_t(XDR *xdrs, credmap_svr_getpwuid_req_t *req);
QL_API bool_t xdr_credmap_svr_getpwsid_req_t(XDR *xdrs, credmap_svr_getpwsid_req_t *req);
QL_API bool_t xdr_credmap_svr_getgrnam_reply_t(XDR *xdrs, credmap_svr_getgrnam_reply_t *reply);
QL_API bool_t xdr_credmap_svr_getgrgid_req_t(XDR *xdrs, credmap_svr_getgrgid_req_t *req);
QL_API bool_t xdr_credmap_lookup_credentials_req_t(XDR *xdrs,
                                                   credmap_lookup_credentials_req_t *req);
QL_API bool_t xdr_credmap_lookup_credentials_reply_t(XDR *xdrs,
                                                     credmap_lookup_credentials_reply_t *reply);
QL_API bool_t xdr_credmap_lookup_string_credentials_sid_req_t(
    XDR *xdrs, credmap_lookup_string_credentials_sid_req_t *req);
QL_API bool_t xdr_credmap_lookup_string_credentials_sid_reply_t(
    XDR *xdrs, credmap_lookup_string_credentials_sid_reply_t *reply);
QL_API bool_t xdr_credmap_lookup_sid_credentials_req_t(XDR *xdrs,
                                                       credmap_lookup_sid_credentials_req_t *req);
QL_API bool_t xdr_credmap_lookup_user_credentials_req_t(
    XDR *xdrs, credmap_lookup_user_credentials_req_t *req);
QL_API bool_t xdr_credmap_lookup_user_credentials_reply_t(
    XDR *xdrs, credmap_lookup_user_credentials_reply_t *reply);

/* A connection to one host's mapping server: its RPC client, socket, ids and attribute bits. */
typedef struct credmap_handle credmap_handle_t;

/*
 * A user's SID credentials as procedure 12 answers them.  The texts and the group array are
 * allocated by the call and released by credmap_lookup_user_sid_credentials_free.
 */
typedef struct credmap_user_sid_credentials {
  char *user_name;
  credutl_uid_t uid;
  credutl_sid_t usid;
  char *group_name;
  credutl_gid_t gid;
  credutl_sid_t gsid;
  int32_t ngroups;
  credutl_group_sid_t *groups; /* ngroups entries: name, group id, credential SID */
} credmap_user_sid_credentials_t;

/* --- Handles --- */

/*
 * Finds the mapping server of `host` through its location broker and makes the contact call,
 * trying up to 4 times while the server does not answer (it may be starting).  0 and *handle
 * (freed with credmap_free_handle).  On failure *handle is NULL, message 14 (or, after 4
 * silent attempts, messages 16 and 15) is printed and the status is the broker's, the
 * contact reply's, or CREDMAP_STATUS_NO_SERVER.
 */
QL_API int credmap_get_handle(const char *host, credmap_handle_t **handle);
/* Destroys the handle's client and its authentication, closes its socket and frees it (NULL:
 * nothing). */
QL_API void credmap_free_handle(credmap_handle_t *handle);
/* The attribute bits the server reported at contact time into *bits; 0, or
 * CREDMAP_STATUS_INVALID_ARG for a NULL handle. */
QL_API int credmap_get_attribute(credmap_handle_t *handle, uint32_t *bits);
/* Asks the server to end; a failed call is printed and otherwise ignored. */
QL_API void credmap_exit(credmap_handle_t *handle);

/* --- Credentials by name, id and SID --- */

/* The numeric credentials of `user` (at most CREDMAP_MAX_TEXT characters) into *out.  Every
 * RPC failure is printed and gives CREDMAP_STATUS_CALL_FAILED, 1007 included. */
QL_API int credmap_svr_get_credentials(credmap_handle_t *handle, const char *user,
                                       credutl_credentials_t *out);
/* The numeric credentials of the names of `strings` into *out; failures as the call above. */
QL_API int credmap_lookup_string_credentials(credmap_handle_t *handle,
                                             const credutl_string_credentials_t *strings,
                                             credutl_credentials_t *out);
/* The SID text of an account (or of its domain) into buffer, of `size` bytes (the text is cut
 * to fit). */
QL_API int credmap_lookup_user_sid(credmap_handle_t *handle, const char *name, int size,
                                   char *buffer);
QL_API int credmap_lookup_domain_sid(credmap_handle_t *handle, const char *name, int size,
                                     char *buffer);
/* The names of numeric credentials into *out: zeroed when the server's status is not 0,
 * untouched after an RPC failure; release with credmap_lookup_credentials_free. */
QL_API int credmap_lookup_credentials(credmap_handle_t *handle,
                                      const credutl_credentials_t *credentials,
                                      credutl_string_credentials_t *out);
/* Releases what credmap_lookup_credentials put in *strings and zeroes it. */
QL_API void credmap_lookup_credentials_free(credmap_handle_t *handle,
                                            credutl_string_credentials_t *strings);
/* The server host's SID credentials of the names of `strings` into *out. */
QL_API int credmap_lookup_string_credentials_sid(credmap_handle_t *handle,
                                                 const credutl_string_credentials_t *strings,
                                                 credutl_sid_credentials_t *out);
/* The names of SID credentials into *out, as credmap_lookup_credentials; refuses an NT-type
 * user SID with CREDMAP_STATUS_NOT_FOUND, without a call, when the server takes none. */
QL_API int credmap_lookup_sid_credentials(credmap_handle_t *handle,
                                          const credutl_sid_credentials_t *sids,
                                          credutl_string_credentials_t *out);
/* Releases what credmap_lookup_sid_credentials put in *strings and zeroes it. */
QL_API void credmap_lookup_sid_credentials_free(credmap_handle_t *handle,
                                                credutl_string_credentials_t *strings);

/* --- A user's SID credentials --- */

/* The SID credentials of `user_name` into *answer; on any failure *answer is zeroed. */
QL_API int credmap_lookup_user_sid_credentials(credmap_handle_t *handle, const char *user_name,
                                               credmap_user_sid_credentials_t *answer);
/* Frees what the call allocated in *answer and zeroes it. */
QL_API void credmap_lookup_user_sid_credentials_free(credmap_handle_t *handle,
                                                     credmap_user_sid_credentials_t *answer);

/* --- Entries ---
 *
 * The texts of an entry point into four process-wide buffers of 1024 bytes, valid until the
 * next entry call.  The by-SID calls refuse an NT-type SID with CREDMAP_STATUS_NOT_FOUND after
 * message 18, without a call, when the server does not take NT-type SIDs. */

QL_API int credmap_svr_getpwuid(credmap_handle_t *handle, credutl_uid_t uid,
                                credutl_passwd_sid_t *entry);
QL_API int credmap_svr_getpwnam(credmap_handle_t *handle, const char *name,
                                credutl_passwd_sid_t *entry);
QL_API int credmap_svr_getpwsid(credmap_handle_t *handle, const credutl_sid_t *sid,
                                credutl_passwd_sid_t *entry);
QL_API int credmap_svr_getgrgid(credmap_handle_t *handle, credutl_gid_t gid,
                                credutl_group_sid_t *entry);
QL_API int credmap_svr_getgrnam(credmap_handle_t *handle, const char *name,
                                credutl_group_sid_t *entry);
QL_API int credmap_svr_getgrsid(credmap_handle_t *handle, const credutl_sid_t *sid,
                                credutl_group_sid_t *entry);

/* Prints the library's name, version and build date. */
QL_API void idmapper_print_verid(void);

QL_END_DECLS

#endif
