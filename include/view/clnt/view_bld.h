/*
 * Build sessions, derived objects, effective ACLs and drive mappings of views: opening a build
 * session with flags, ending it, its reference time, the build-session handle every request
 * of a handle carries, the derived objects of a view, which of them still exist, making them
 * non-shareable, the promoted and purge-cleartext notices, the effective ACL and role map of a
 * VOB object, and mapping a drive letter to a dynamic view through the network provider.
 *
 * Defaults as in view/clnt/view_clnt.h: outputs are written on status 0 only unless a stub
 * says otherwise; a server's failure status is returned without a message.
 */
#ifndef VIEW_CLNT_VIEW_BLD_H
#define VIEW_CLNT_VIEW_BLD_H

#include <stdint.h>
#include <sys/time.h>

#include "ql/export.h"
#include "tbs/tbs_acl.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "view/clnt/view_clnt_oc.h"
#include "view/clnt/view_xdr_bld.h"

QL_BEGIN_DECLS

/* The provider of dynamic views and the 1,024-byte limit of its remote and device names. */
#define VIEW_MAPPING_PROVIDER "Quillon Dynamic Views"
#define VIEW_MAPPING_NAME_SIZE 1024

/* Ends build session `session` (31): the header's build-session handle carries it as its first
 * word (the second from the handle), and the body again. */
QL_API tbs_status_t view_bld_session_free(view_clnt_handle_t *h, uint32_t session);
/* The build session's reference time (38). */
QL_API tbs_status_t view_bld_get_ref_time(view_clnt_handle_t *h, struct timeval *time_out);
/* Notices about a derived object and a cleartext (43, 44). */
QL_API tbs_status_t view_do_promoted(view_clnt_handle_t *h, const view_fhandle_t *object);
QL_API tbs_status_t view_do_purge_cltxt(view_clnt_handle_t *h, const view_fhandle_t *object);
/* Opens a build session (46); a failed call prints "view_bld_session call failed". */
QL_API tbs_status_t view_bld_session_flags(view_clnt_handle_t *h,
                                           const struct timeval *reference_time, uint32_t flags,
                                           uint32_t *session_out);
/* Makes derived objects non-shareable (102); a server without it: 1007. */
QL_API tbs_status_t view_dos_to_unshareable(view_clnt_handle_t *h, const uint32_t *numbers,
                                            int count);
/*
 * Derived objects of the view (103) into the caller's three arrays of `capacity` entries:
 * count, next position and flag are written whatever the status (0 on failure); on status 0
 * the smaller of the reply's count and each array's own count is copied.  A reply counting
 * more than `capacity` is refused (1004).  A server without it: 1007.
 */
QL_API tbs_status_t view_get_dos(view_clnt_handle_t *h, uint32_t start, int kind,
                                 const tbs_uuid_t *object, uint32_t number, tbs_uuid_t *oids_out,
                                 uint32_t *first_out, uint32_t *second_out, int *count_out,
                                 uint32_t *next_out, int *flag_out, int capacity);
/* Which of `count` derived objects still exist (104): at most `count` flags into found_out.
 * A server without it: 1007. */
QL_API tbs_status_t view_dos_found(view_clnt_handle_t *h, const tbs_uuid_t *oids, int count,
                                   int *found_out);
/* The time and count record of the effective ACL call. */
typedef struct view_eacl_time_count {
  struct timeval time;
  uint32_t count;
} view_eacl_time_count_t;
/*
 * The effective ACL and role map of an object (119): the caller's record is sent; the decoded
 * fragment is added to *acl; on status 0 *acl, the record, the time and the uuid come back.
 */
QL_API tbs_status_t view_eacl_rolemap(view_clnt_handle_t *h, const tbs_uuid_t *first,
                                      const tbs_uuid_t *second, view_eacl_time_count_t *tc,
                                      tbs_sid_acl_h_t *acl, struct timeval *time_out,
                                      tbs_uuid_t *uuid_out);
/* The handle's build-session handle; neither calls the server. */
QL_API void view_get_bhandle(view_clnt_handle_t *h, view_bhandle_t *out);
QL_API void view_set_bhandle(view_clnt_handle_t *h, const view_bhandle_t *in);
/* Maps `drive` ("X:") to the view `view_tag`: a Win32 code, 67 when the remote name does not
 * fit 1,024 bytes. */
QL_API uint32_t view_add_mapping(const char *view_tag, const char *drive, int remember);
/* Removes every drive mapping and device link of `view_tag` (exact names). */
QL_API void view_remove_mappings(const char *view_tag, int update_profile);

QL_END_DECLS

#endif
