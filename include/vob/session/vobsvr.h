/*
 * The vob server client: a handle per server found through the location broker of the VOB's
 * host (which starts the server), checked to serve the VOB, at the protocol level the contact
 * agreed, and one call per procedure.
 *
 * Defaults for this header: calls return a tbs status (0, the server's reply status, or those
 * the calls name: 1001 no client, wrong VOB served, contact failure or credential mapping; 1002
 * no broker handle; 1004 an RPC failure of a call; 1007 a level or form the server lacks; 1035
 * a lock wait interrupted; 1072 a lock over UDP; 1113 an ACL too long for a datagram).  A failed
 * call keeps its handle with the last error set.  Pathnames are relative to the VOB storage
 * directory; owners are local credentials, mapped for the server host and back; an ACL argument
 * has its ACL mapped for the server host.  The client authenticates as nobody: an owner in a
 * request body is the client's claim, which the server checks on its own.  A reply status other than 0 prints "Vob server
 * operation ... failed" (message 43) with the operation and host, except where a call says
 * otherwise.  Texts the calls hand out are heap texts the caller releases with stg_free.
 * Threads: the bound thread; a handle serves one caller at a time.
 */
#ifndef VOB_SESSION_VOBSVR_H
#define VOB_SESSION_VOBSVR_H

#include <stdint.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <rpc/rpc.h>

#include "brokd/brokd_find.h"
#include "ks/credutl.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "vob/session/vobsvr_xdr.h"

QL_BEGIN_DECLS

/* The handle (owned by whoever got it, released with vobsvr_free_handle); fields in order. */
typedef struct vobsvr_handle {
  struct timeval timeout;   /* 5 seconds while contacting, then the configured time-out */
  int32_t level;            /* 4 or 5, from the contact reply */
  int64_t client_id;        /* set once at creation */
  uint32_t xid;             /* counter of the requests built */
  brokd_server_addr_t addrs; /* as the broker returned them */
  int32_t addr_index;       /* the address in use */
  tbs_uuid_t vob_uuid;      /* the replica uuid of every request header */
  int socket;               /* of the RPC client; -1 until it exists */
  tbs_status_t last_error;  /* 0 after the contact; 1004, 1007 or 1113 after a failed call */
  CLIENT *client;           /* over TCP or UDP, with nobody authentication */
  char *host;               /* heap copy of the host name, for messages */
} vobsvr_handle_t;

/* The configured time-out: QUILLON_VOBSVR_CLNT_TIMEOUT, seconds. */
#define VOBSVR_CLNT_TIMEOUT_DEFAULT 120
#define VOBSVR_CLNT_TIMEOUT_MAX 1200

/* Destroys the handle's client and frees the handle. */
QL_API tbs_status_t vobsvr_free_handle(struct vobsvr_handle *handle);

/* --- Handles --- */

/*
 * A contacted handle of the vob server of the replica `uuid` stored at `stg_pname` (host-local)
 * on `host`, over TCP when use_tcp is set, else UDP.  On any failure *handle is NULL.
 * Returns 0, 1002, the broker's status after messages 23 and 39, 1001 (no client; the wrong
 * VOB served, after message 35; 12 contacts without answer, after messages 40 and 39), 1007,
 * or the contact's status.
 */
QL_API tbs_status_t vobsvr_get_handle(const char *host, const char *stg_pname,
                                      const tbs_uuid_t *uuid, int use_tcp,
                                      vobsvr_handle_t **handle);
/* A TCP handle on which the server's lock is held; a lock wait interrupted starts over with a
 * new handle.  On failure *handle is NULL. */
QL_API tbs_status_t vobsvr_get_handle_locked(const char *host, const char *stg_pname,
                                             const tbs_uuid_t *uuid, vobsvr_handle_t **handle);
/* The handle's last error. */
QL_API tbs_status_t vobsvr_geterror(const vobsvr_handle_t *handle);
/* Copies the address in use; 1001 for a handle without one. */
QL_API tbs_status_t vobsvr_get_addr(const vobsvr_handle_t *handle, struct sockaddr_storage *addr);
/* 2 for a TCP client, 1 for UDP, 0 otherwise or for a NULL handle or one without client. */
QL_API int vobsvr_get_protocol(const vobsvr_handle_t *handle);
/* Holds the server for this connection (level 5, TCP).  A busy server prints message 82 once
 * and is waited for up to 60 seconds at a time; a grant after that prints 83. */
QL_API tbs_status_t vobsvr_lock_server(vobsvr_handle_t *handle);
/* 0 when a contact at the handle's level gets any reply within 5 seconds, else 1004. */
QL_API tbs_status_t vobsvr_contact_call(vobsvr_handle_t *handle);

/* --- Calls --- */

QL_API tbs_status_t vobsvr_get_time(vobsvr_handle_t *handle, struct timeval *time);
/* Waits 1 second after the reply. */
QL_API tbs_status_t vobsvr_exit(vobsvr_handle_t *handle);
/* The created pathname goes to `pname_out` (capacity bytes; a longer one gives 1084).  1067
 * prints nothing. */
QL_API tbs_status_t vobsvr_create_container(vobsvr_handle_t *handle, const char *pname, int flag,
                                            const credutl_sid_credentials_t *owner,
                                            uint32_t ftype, uint32_t mode, uint32_t capacity,
                                            char *pname_out);
QL_API tbs_status_t vobsvr_remove_container_rights(vobsvr_handle_t *handle, const char *pname,
                                                   uint32_t rights);
QL_API tbs_status_t vobsvr_remove_container(vobsvr_handle_t *handle, const char *pname);
QL_API tbs_status_t vobsvr_replace_container(vobsvr_handle_t *handle, const char *pname,
                                             const char *replacement);
/* 1067 prints nothing. */
QL_API tbs_status_t vobsvr_rename_container(vobsvr_handle_t *handle, const char *old_pname,
                                            const char *new_pname);
QL_API tbs_status_t vobsvr_fsync_container(vobsvr_handle_t *handle, const char *pname);
QL_API tbs_status_t vobsvr_symlink(vobsvr_handle_t *handle, const char *text, const char *pname);
/* Level 4 takes only the null ACL value (else 1007, nothing sent).  1112 prints nothing. */
QL_API tbs_status_t vobsvr_protect_container(vobsvr_handle_t *handle, const char *pname,
                                             const credutl_sid_credentials_t *owner,
                                             uint32_t mode, const vob_eacl_obj_mappable_t *acl);
/* At most VOBSVR_PROTECT_LIST_MAX pathnames; *index (NULL allowed) is where the server stopped,
 * written whenever a reply arrives.  A server without the procedure gives 1007.  1112 prints
 * nothing. */
QL_API tbs_status_t vobsvr_protect_container_list(vobsvr_handle_t *handle, uint32_t count,
                                                  const char *const *pnames,
                                                  const credutl_sid_credentials_t *owner,
                                                  uint32_t mode,
                                                  const vob_eacl_obj_mappable_t *acl,
                                                  int32_t *index);
/* *result and *report (a heap text or NULL) on status 0; a report the server cut ends with
 * message 86 naming the host.  Level 4 takes only the null ACL value; level 5 needs an ACL
 * argument (1001 without). */
QL_API tbs_status_t vobsvr_check_container_protections(vobsvr_handle_t *handle, const char *pname,
                                                       const credutl_sid_credentials_t *owner,
                                                       uint32_t mode,
                                                       const vob_eacl_obj_mappable_t *acl,
                                                       uint32_t *result, char **report);
/* The owner, mapped back to local credentials. */
QL_API tbs_status_t vobsvr_get_vob_owner(vobsvr_handle_t *handle, credutl_sid_credentials_t *owner);
/* *answer (NULL allowed; 0 unless the status is 0) and *text (NULL allowed; a heap text or NULL,
 * only on status 0). */
QL_API tbs_status_t vobsvr_feature_check(vobsvr_handle_t *handle, const char *name, int32_t value,
                                         int32_t *answer, char **text);
/* Level 4 refuses the ACL-enforced flag with 1007 and sends neither owner, mode nor ACL.  On
 * status 0 the permanent pathname (capacity bytes of pname_out), *size and *time (each NULL
 * allowed).  1067, and 1112 at level 5, print nothing. */
QL_API tbs_status_t vobsvr_make_container_permanent(
    vobsvr_handle_t *handle, const char *tmp_pname, const char *perm_pname, int flag,
    uint32_t reserved, uint32_t capacity, int acl_enforced, const credutl_sid_credentials_t *owner,
    uint32_t mode, const vob_eacl_obj_mappable_t *acl, char *pname_out, uint64_t *size,
    struct timeval *time);
QL_API tbs_status_t vobsvr_preserving_container(vobsvr_handle_t *handle, const char *pname,
                                                int *preserving);
QL_API tbs_status_t vobsvr_setup(vobsvr_handle_t *handle, int mode);
/* The storage-protection checks print nothing for a failure status. */
QL_API tbs_status_t vobsvr_protect_stg_check(vobsvr_handle_t *handle);
QL_API tbs_status_t vobsvr_unprotect_stg_check(vobsvr_handle_t *handle);
/* The user and group of `creds` mapped for the server host (a mapping failure returns its
 * status); the pipe name into `pipe_name` (VOBSVR_PIPE_NAME_MAX + 1 bytes).  A failure status
 * prints nothing. */
QL_API tbs_status_t vobsvr_protect_stg_as_client(vobsvr_handle_t *handle,
                                                 const credutl_sid_credentials_t *creds,
                                                 uint32_t value, char *pipe_name);
QL_API tbs_status_t vobsvr_unprotect_stg_as_client(vobsvr_handle_t *handle,
                                                   const credutl_sid_credentials_t *creds,
                                                   uint32_t value, char *pipe_name);
QL_API tbs_status_t vobsvr_check_fs_acls(vobsvr_handle_t *handle, const char *pname,
                                         const vob_eacl_obj_mappable_t *acl, int32_t *answer);

QL_END_DECLS

#endif
