/*
 * Utilities that many operations of the object layer share: joining pathnames, naming a view in
 * messages, view tags and uuids, user lists of locks, the group of a new object, short unique
 * tags, the file status of a new object, the pools of one kind, an object in its master
 * replica, and a replica's epoch row.  Their messages come from the vob/utl table.
 *
 * Defaults for this header: calls return a tbs status; a result that does not fit its buffer
 * is "String buffer too small." (an internal error) and TBS_ST_ENAMETOOLONG (1084).  Threads:
 * the bound thread.
 */
#ifndef VOB_SESSION_UTL_OBJ_H
#define VOB_SESSION_UTL_OBJ_H

#include <stddef.h>
#include <stdint.h>

#include "ks/credutl.h"
#include "ks/stg.h"
#include "ql/export.h"
#include "tbs/tbs_fstat.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_ckout.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* The directory, "\\" and the leaf. */
QL_API tbs_status_t utl_concat_pname(const char *dir, const char *leaf, size_t size, char *out);
/* A view for messages: the tag; else the pathname alone (no host) or "host:pathname"; else the
 * uuid's text; else "". */
QL_API tbs_status_t utl_view_info_to_view_id(const char *tag, const char *host,
                                             const char *pname, const tbs_uuid_t *uuid,
                                             size_t size, char *out);
/* The view uuid of a tag of the host's default region (TBS_ST_ERROR after a message). */
QL_API tbs_status_t utl_view_tag_to_viewuuid(const char *tag, tbs_uuid_t *uuid);
/* The tag of a view in the host's default region; "<no-tag-in-region>" and 0 when it has
 * none there. */
QL_API tbs_status_t utl_view_uuid_to_tag(const tbs_uuid_t *uuid, const void *ignored, size_t size,
                                         char *tag);
/* 1 when the credentials (NULL: the caller's) are one of the users named or hold one of the
 * groups named, else 0. */
QL_API int utl_user_in_nuser_list(const credutl_sid_credentials_t *creds,
                                  char *const *names, int32_t count);
/* 1 when the lock does not apply to the credentials (NULL: the caller's). */
QL_API int utl_lock_excludes_user(const vob_lock_info_t *lock,
                                  const credutl_sid_credentials_t *creds);
/* The group of a new object: the caller's primary group when the VOB takes it, else the one
 * of the caller's other groups the VOB takes (TBS_ST_SUCCESS_WITH_EXCEPTION 1033 when more than
 * one could be), else TBS_ST_NOT_FOUND. */
QL_API tbs_status_t utl_pick_group_for_object(const credutl_sid_credentials_t *caller,
                                              const credutl_sid_credentials_t *vob,
                                              credutl_sid_t *group);
/* "-" and two base-36 digits from the number and the clock. */
QL_API tbs_status_t utl_make_unique_tag(uint32_t number, size_t size, char *out);
/* The file status of a new object of `mtype`: kind by meta-type, the caller's mode, owners
 * from the credentials (else nobody; required for elements and symbolic links), the VOB
 * server's time as modification, change and event time. */
QL_API tbs_status_t utl_fstat_init(vobh_t vobh, vob_mtype_t mtype,
                                   const credutl_sid_credentials_t *creds, tbs_fmode_t mode,
                                   tbs_fstat_db_t *fstat);
QL_API tbs_status_t utl_fstat_full_init(vobh_t vobh, vob_mtype_t mtype,
                                        const credutl_sid_credentials_t *creds,
                                        tbs_fmode_t mode, uint32_t extra,
                                        tbs_fstat_full_t *fstat);
/* The pools of one kind in walk order, in `area` (pathnames too when `pnames` is given). */
QL_API tbs_status_t utl_get_all_pools(vobh_t vobh, stg_area_t area, int32_t kind,
                                      int32_t *count, tbs_dbid_t **pools, char ***pnames);
/* The object's instance in its master replica (the given pair when this replica masters it;
 * TBS_ST_ERROR with the given pair when the other cannot be reached). */
QL_API tbs_status_t utl_get_mastered_obj(vobh_t vobh, tbs_dbid_t obj, vobh_t *master_vobh,
                                         tbs_dbid_t *master_obj);
/* Prints the replica's epoch row sorted by replica name. */
QL_API tbs_status_t utl_print_epoch_row(vobh_t vobh, tbs_dbid_t replica);

QL_END_DECLS

#endif
