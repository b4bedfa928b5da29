/*
 * The NT authentication flavour of ONC RPC (flavour 127): the caller's machine name and Windows
 * SIDs (user, primary group and the domain groups) in one credential.  The client side is an
 * authentication handle of the RPC library; the server side is the authenticator that the
 * dispatch calls for this flavour, which decodes the credential into the request's area for
 * cooked credentials.
 *
 * The identities in this credential are what the client asserts: nothing in the flavour proves
 * them (the verifier is AUTH_NONE), just as with AUTH_UNIX.  A server treats the decoded SIDs as
 * unproven claims and grants privilege only on what it knows of the request's transport.
 *
 * Defaults for this header: SIDs are the binary records of nt/ntwin.h; a SID that a decode
 * builds is a heap block of the SID's length alone (free()), never a whole nt_sid_t.  Pointer
 * arguments are non-NULL unless a call says otherwise.  Threads: any; a handle is used by one
 * thread at a time, as the RPC library's clients are.
 */
#ifndef KS_AUTHNT_H
#define KS_AUTHNT_H

#include <stdint.h>

#include <rpc/rpc.h>

#include "nt/ntwin.h"
#include "ql/export.h"

QL_BEGIN_DECLS

#define AUTH_NT 127                 /* the flavour number */
#define AUTHNT_MAX_BODY 400         /* the RPC library's limit for a credential body */
#define AUTHNT_MAX_MACHINE_NAME 255 /* bytes of the machine name, without its terminator */
#define AUTHNT_MAX_ENTRIES 35       /* user, primary group and at most 33 groups */
#define AUTHNT_MARSHAL_SIZE 816     /* the pre-marshalled credential and verifier */

/*
 * The cooked credential.  The machine name has the form domain/host.  On decode a machine name
 * or group array that is already there is used as the caller's buffer (256 bytes for the name;
 * group_count SID pointers for the groups); otherwise the decode allocates them.
 */
typedef struct authnt_parms {
  uint32_t time;          /* seconds: the client's clock when the credential was made */
  char *machine_name;
  nt_sid_t *user_sid;
  nt_sid_t *group_sid;    /* the primary group */
  uint32_t group_count;
  nt_sid_t **group_sids;
} authnt_parms_t;

/*
 * The credential body, by the stream's direction.  The wire form: time, machine name, the index
 * g of the primary group's entry (always 1 when encoding), a table of domain SIDs (count, then
 * each: sub-authority count as int, six authority bytes as opaque, sub-authorities), and a table
 * of entries (count, then each: domain index, relative id).  Entry 0 is the user, entry g the
 * primary group, the entries behind it the groups.
 *
 * Encoding sends at most 35 entries and of the groups only account SIDs (S-1-5-21-...); it fails
 * when the user or the primary group cannot be sent.  Decoding fails on g 0, fewer than g + 1
 * entries, a domain index outside the table or a domain of 8 or more sub-authorities; then
 * everything it built is freed and the three SID fields are NULL.  A caller's group array
 * receives as many groups as its group_count says it holds, and group_count is set to the
 * number decoded.  XDR_FREE frees the SIDs, the group array and the machine name, so a record
 * whose name or groups lie in the caller's buffers is not freed through this filter.
 */
QL_API bool_t xdr_authnt_parms(XDR *xdrs, authnt_parms_t *parms);

/*
 * A client authentication handle of flavour 127 for `machine_name` and the SIDs (group_sids
 * holds group_count pointers; NULL with 0).  Groups that would take the body past 400 bytes are
 * left out from the end of the list.  NULL, after a report on standard error, when memory runs
 * out or not even the user and the primary group can be encoded.  The caller installs it in an
 * RPC client and destroys it with auth_destroy.
 */
QL_API AUTH *authnt_create(const char *machine_name, const nt_sid_t *user_sid,
                           const nt_sid_t *group_sid, int group_count,
                           nt_sid_t *const *group_sids);

/* The request's area for cooked credentials, and the groups the NT flavour keeps in it. */
#define AUTHNT_SVC_AREA_SIZE 1600
#define AUTHNT_SVC_NAME_SIZE 256
#define AUTHNT_SVC_MAX_GROUPS \
  ((AUTHNT_SVC_AREA_SIZE - sizeof(authnt_parms_t) - AUTHNT_SVC_NAME_SIZE) / sizeof(nt_sid_t *))

/*
 * The server authenticator of flavour 127: decodes the request's credential (msg's) into the
 * AUTHNT_SVC_AREA_SIZE bytes at req->rq_clntcred, which then start with an authnt_parms_t whose
 * name, group array and SIDs all lie inside the area (nothing to free).  Groups that do not fit
 * are dropped from the end and group_count says how many remain.  Sets the transport's reply
 * verifier to AUTH_NONE.  AUTH_OK, or AUTH_BADCRED for a credential that does not decode or
 * whose user or primary group does not fit.  The SIDs are the client's claims, unproven.
 */
QL_API enum auth_stat authnt_svc_authenticate(struct svc_req *req, struct rpc_msg *msg);

QL_END_DECLS

#endif
