/*
 * The view server's file-system procedures: attributes, lookups, directory changes, directory
 * reading, link texts, cleartext pathnames, the root of a VOB replica as the view sees it, and
 * the configuration records the view stores.
 *
 * Defaults for this header: every stub takes an open handle first and returns the reply's
 * status (0 on success); 1004 (TBS_ST_TIMED_OUT) when the connection is dead (nothing sent) or
 * the call fails, after "<call name> call failed" with the RPC library's text; nothing is
 * retried.  Out values are written only on status 0, unless a stub says otherwise; a NULL out
 * pointer is skipped.  Texts are the active code page.  The procedure (protocol 8, protocol 9
 * or, for automatic views, the 9-plus form) is chosen on every call; protocol-8 file status
 * comes back widened (no further oid, time zero).  Threads: the library is single-threaded.
 */
#ifndef VIEW_CLNT_VIEW_CLNT_H
#define VIEW_CLNT_VIEW_CLNT_H

#include <stdint.h>
#include <sys/time.h>

#include "ql/export.h"
#include "tbs/tbs_cr.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "view/clnt/view_clnt_oc.h"
#include "view/clnt/view_xdr.h"

QL_BEGIN_DECLS

/* Seconds of a cleartext call: QUILLON_VIEW_CLTXT_TIMEOUT within 1..1200, else 600 (absent,
 * not a number, below 1) or 1200 (above). */
#define VIEW_CLTXT_TIMEOUT_DEFAULT 600
#define VIEW_CLTXT_TIMEOUT_MAX 1200

/* --- Attributes --- */

QL_API tbs_status_t view_setattr(view_clnt_handle_t *h, const view_fhandle_t *obj,
                                 const view_set_attr_t *attrs, view_vstat_t *attrs_out);
/*
 * The object's file handle, attributes and time.  Asks first whether the view is automatic
 * (view property 14; that failure is returned); an automatic view's reply also fills the
 * optional `oid_out` and `word_out`.
 */
QL_API tbs_status_t view_getattr(view_clnt_handle_t *h, const view_fhandle_t *obj,
                                 view_fhandle_t *fh_out, view_vstat_t *attrs_out,
                                 struct timeval *time_out, tbs_oid_t *oid_out, uint32_t *word_out);

/* --- Names and directories --- */

/* `name_state_out` is written whatever the reply's status (1052 for a missing name). */
QL_API tbs_status_t view_lookup(view_clnt_handle_t *h, const view_fhandle_t *dir,
                                const char *name, int32_t lookup_flags, const char *pname,
                                view_fhandle_t *fh_out, view_vstat_t *attrs_out,
                                uint32_t *word_out, int *flag_out,
                                view_name_state_t *name_state_out, struct timeval *time_out);
/* The pathname the reply returns goes into `pname_buf` of `buf_len` bytes (a longer one:
 * 1004); `ignored` is not used. */
QL_API tbs_status_t view_create(view_clnt_handle_t *h, const view_fhandle_t *dir,
                                const char *name, const view_set_attr_t *attrs, uint32_t buf_len,
                                view_fhandle_t *fh_out, view_vstat_t *attrs_out, char *pname_buf,
                                void *ignored, view_vstat_t *dir_attrs_out,
                                const struct timeval *time, uint32_t *len_out);
QL_API tbs_status_t view_remove(view_clnt_handle_t *h, const view_fhandle_t *dir,
                                const char *name, view_vstat_t *dir_attrs_out,
                                const struct timeval *time, int *flag_out);
QL_API tbs_status_t view_rmdir(view_clnt_handle_t *h, const view_fhandle_t *dir,
                               const char *name, view_vstat_t *dir_attrs_out,
                               const struct timeval *time, int *flag_out);
QL_API tbs_status_t view_rename(view_clnt_handle_t *h, const view_fhandle_t *from_dir,
                                const char *from_name, const view_fhandle_t *to_dir,
                                const char *to_name, view_vstat_t *attrs_out,
                                const struct timeval *time, int *flag_out);
QL_API tbs_status_t view_symlink(view_clnt_handle_t *h, const view_fhandle_t *dir,
                                 const char *name, const view_set_attr_t *attrs,
                                 const char *link_text, view_fhandle_t *fh_out,
                                 view_vstat_t *attrs_out, view_vstat_t *dir_attrs_out,
                                 const struct timeval *time, void *reserved);
QL_API tbs_status_t view_mkdir(view_clnt_handle_t *h, const view_fhandle_t *dir,
                               const char *name, const view_set_attr_t *attrs,
                               view_fhandle_t *fh_out, view_vstat_t *attrs_out,
                               view_vstat_t *dir_attrs_out, const struct timeval *time,
                               void *reserved);
/*
 * Reads directory entries from `offset` into `buffer` of `buf_size` bytes, packed as
 * view_readdir_reply_t describes; the next offset is that of the last entry decoded.
 * TBS_ST_EINVAL (1072) for a NULL buffer, nothing sent.
 */
QL_API tbs_status_t view_readdir(view_clnt_handle_t *h, const view_fhandle_t *dir,
                                 uint32_t offset, uint32_t buf_size, uint32_t *next_offset_out,
                                 uint32_t *bytes_out, int *end_out, char *buffer);

/* --- Texts: into the caller's buffer of `buf_len` bytes (NULL: 1072, nothing sent; a text
 * that does not fit with its terminator: 1004) --- */

QL_API tbs_status_t view_readlink(view_clnt_handle_t *h, const view_fhandle_t *obj,
                                  uint32_t buf_len, uint32_t *len_out, char *text_buf);
/* The cleartext pathname, with the time-out of QUILLON_VIEW_CLTXT_TIMEOUT. */
QL_API tbs_status_t view_cltxt(view_clnt_handle_t *h, const view_fhandle_t *obj,
                               uint32_t buf_len, uint32_t *len_out, char *pname_buf,
                               int *flag_out);
/* As view_cltxt with the handle's time-out. */
QL_API tbs_status_t view_cltxt_pname(view_clnt_handle_t *h, const view_fhandle_t *obj,
                                     uint32_t buf_len, uint32_t *len_out, char *pname_buf,
                                     int *flag_out);

/* --- VOB replica roots --- */

/*
 * The root of a VOB replica as the view sees it; `vob_tag` travels only in the 9-plus form
 * (automatic views).  On 1063 the name state goes to `name_state_out`; on success the reply's
 * name state goes to `state_out`.
 */
QL_API tbs_status_t view_replica_root_ext(view_clnt_handle_t *h, const tbs_uuid_t *replica_uuid,
                                          const tbs_uuid_t *uuid2, const char *host,
                                          const char *storage_path, const char *pname,
                                          const char *vob_tag, int32_t kind,
                                          view_fhandle_t *fh_out, view_vstat_t *attrs_out,
                                          view_name_state_t *name_state_out,
                                          view_name_state_t *state_out,
                                          struct timeval *time_out);
/* As view_replica_root_ext; an automatic view sends the tag of the VOB registered from
 * `uuid2`, any other an empty tag. */
QL_API tbs_status_t view_replica_root(view_clnt_handle_t *h, const tbs_uuid_t *replica_uuid,
                                      const tbs_uuid_t *uuid2, const char *host,
                                      const char *storage_path, const char *pname, int32_t kind,
                                      view_fhandle_t *fh_out, view_vstat_t *attrs_out,
                                      view_name_state_t *state_out, struct timeval *time_out);

/* --- Configuration records --- */

/* The record of the objects `uuids`; the caller releases it with view_cr_free. */
QL_API tbs_status_t view_cr_get(view_clnt_handle_t *h, const tbs_uuid_t *uuids, uint32_t count,
                                tbs_cr_compressed_t *record_out);
/* Releases a record of view_cr_get (no call). */
QL_API void view_cr_free(view_clnt_handle_t *h, tbs_cr_compressed_t *record);
QL_API tbs_status_t view_cr_add_vob_ref(view_clnt_handle_t *h, const tbs_uuid_t *uuids,
                                        uint32_t count, const tbs_uuid_t *vob_uuid);
QL_API tbs_status_t view_cr_rm_vob_ref(view_clnt_handle_t *h, const tbs_uuid_t *uuids,
                                       uint32_t count, const tbs_uuid_t *vob_uuid);
/* `uuids_a` and `uuids_b` hold `count_ab` ids each, `uuids_c` holds `count_c`. */
QL_API tbs_status_t view_cr_save(view_clnt_handle_t *h, const tbs_uuid_t *uuids_a,
                                 const tbs_uuid_t *uuids_b, uint32_t count_ab,
                                 const tbs_uuid_t *uuids_c, uint32_t count_c,
                                 const tbs_cr_compressed_t *record);

QL_END_DECLS

#endif
