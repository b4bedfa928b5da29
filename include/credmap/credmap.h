/*
 * Credentials mapping client, interim form: a handle for the credentials mapping server of a
 * host, its attribute bits, a user's SID credentials and the passwd and group entries the
 * server keeps.  The client of the mapping service's own subsystem replaces this form; until
 * a location broker finds the servers, each host's answers come from the host layer's record of
 * that host.
 *
 * Defaults for this header: calls return a tbs status: 0, CREDMAP_STATUS_NOT_FOUND (1002)
 * for what the server does not know, CREDMAP_STATUS_CALL_FAILED (1004) after printing
 * "<call> call failed" with the RPC error on standard error, CREDMAP_STATUS_NO_PROCEDURE
 * (1007) when the server lacks the procedure.  Texts are the active code page.  Pointer
 * arguments are non-NULL unless a call says otherwise.  Threads: the library lock.
 */
#ifndef CREDMAP_CREDMAP_H
#define CREDMAP_CREDMAP_H

#include <stdint.h>

#include "ks/credutl.h"
#include "ql/export.h"

QL_BEGIN_DECLS

/* Statuses of the calls. */
#define CREDMAP_STATUS_NO_SERVER 1001     /* no mapping server answers on the host */
#define CREDMAP_STATUS_NOT_FOUND 1002     /* the server does not know it, or the SID's kind */
#define CREDMAP_STATUS_CALL_FAILED 1004   /* the call failed on the way */
#define CREDMAP_STATUS_NO_PROCEDURE 1007  /* the server lacks the procedure */
#define CREDMAP_STATUS_INVALID_ARG 1072   /* no handle */

/* Attribute bits a server reports at contact time. */
#define CREDMAP_ATTR_SID_TYPE_UNIX 0x1 /* it handles UNIX-type credential SIDs */
#define CREDMAP_ATTR_SID_TYPE_NT 0x2   /* it handles NT-type credential SIDs */

/* Procedure numbers of the mapping protocol. */
enum {
  CREDMAP_PROC_LOOKUP_USER_SID_CREDENTIALS = 12,
  CREDMAP_PROC_GETPWNAM = 13,
  CREDMAP_PROC_GETPWUID = 14,
  CREDMAP_PROC_GETPWSID = 15,
  CREDMAP_PROC_GETGRNAM = 16,
  CREDMAP_PROC_GETGRGID = 17,
  CREDMAP_PROC_GETGRSID = 18
};

/* A connection to one host's mapping server (its client, socket and attribute bits). */
typedef struct credmap_handle credmap_handle_t;

/*
 * A user's SID credentials as procedure 12 answers them.  Its 32-bit form is 96 bytes:
 *
 *   offset  width  field
 *   0       4      user name (pointer)
 *   4       4      user id
 *   8       34     user credential SID
 *   44      4      group name (pointer)           (two padding bytes before it)
 *   48      4      group id
 *   52      34     group credential SID
 *   88      4      group count                    (two padding bytes before it)
 *   92      4      groups (pointer)
 *
 * In memory the pointers are the platform's.  The texts and the group array are allocated by
 * the call and released by credmap_lookup_user_sid_credentials_free.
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
 * Connects to the mapping server of `host` and makes the contact call.  0 and *handle (freed
 * with credmap_free_handle), or CREDMAP_STATUS_NO_SERVER after printing the failure on
 * standard error, with *handle NULL.
 */
QL_API int credmap_get_handle(const char *host, credmap_handle_t **handle);
/* Destroys the handle's client and its authentication, closes its socket and frees it (NULL:
 * nothing). */
QL_API void credmap_free_handle(credmap_handle_t *handle);
/* The attribute bits the server reported at contact time into *bits; 0, or
 * CREDMAP_STATUS_INVALID_ARG for a NULL handle. */
QL_API int credmap_get_attribute(credmap_handle_t *handle, uint32_t *bits);

/* --- A user's SID credentials --- */

/* The SID credentials of `user_name` into *answer; on any failure *answer is cleared. */
QL_API int credmap_lookup_user_sid_credentials(credmap_handle_t *handle, const char *user_name,
                                               credmap_user_sid_credentials_t *answer);
/* Frees what the call allocated in *answer and clears it. */
QL_API void credmap_lookup_user_sid_credentials_free(credmap_handle_t *handle,
                                                     credmap_user_sid_credentials_t *answer);

/* --- Entries ---
 *
 * The texts of an entry point into buffers of this client, valid until its next entry call.
 * The by-SID calls refuse an NT-type SID with CREDMAP_STATUS_NOT_FOUND, after a message on
 * standard error, when the server does not handle NT-type SIDs. */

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

QL_END_DECLS

#endif
