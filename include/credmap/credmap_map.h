/*
 * Credentials mapping between hosts: whether a server host shares this host's identities,
 * and when it does not, the translation of SID credentials, file-status owners and numeric ids
 * through that host's credentials mapping server.  Every answer is kept in seven tables of
 * this user's private shared-memory area, read by every process of the user; an entry read
 * back that does not hold together counts as missing and is replaced by the fresh answer.
 * Entries are never aged.
 *
 * Defaults for this header: calls return a tbs status: 0, the status of the mapping server's
 * handle or reply unchanged (1063 when the server refuses the caller); on failure the output
 * is the nobody identity.  A host name past 65 characters is never kept in a table and counts
 * as unknown.  Threads: the library lock.
 */
#ifndef CREDMAP_CREDMAP_MAP_H
#define CREDMAP_CREDMAP_MAP_H

#include "ks/credutl.h"
#include "ql/export.h"
#include "tbs/tbs_fstat.h"

QL_BEGIN_DECLS

/* The longest host name kept in the tables. */
#define CREDMAP_HOST_NAME_MAX 65

/* Local SID credentials for use on `host`. */
QL_API int credmap_local_to_remote_sid(const credutl_sid_credentials_t *loc_creds,
                                       const char *host, credutl_sid_credentials_t *rmt_creds);
/* As credmap_local_to_remote_sid, insisting on a real user and group: failures print messages
 * 28 and 30, a nobody or don't-care user or group messages 29 and 30 and gives 1001.  The
 * groups come back sorted and cut at the first nobody or don't-care group. */
QL_API int credmap_local_to_remote_with_check(const credutl_sid_credentials_t *loc_creds,
                                              const char *host,
                                              credutl_sid_credentials_t *rmt_creds);
/* The host's SID credentials as local ones; 1007 for a SID type outside 0 to 3. */
QL_API int credmap_remote_to_local_sid(const credutl_sid_credentials_t *rmt_creds,
                                       const char *host, credutl_sid_credentials_t *loc_creds);
QL_API int credmap_remote_to_local_sid_pref(const credutl_sid_credentials_t *rmt_creds,
                                            const char *host,
                                            const credutl_sid_credentials_t *pref_creds,
                                            credutl_sid_credentials_t *loc_creds);
/* Numeric ids for a host that is not Windows: groups sorted as unsigned numbers, without -2
 * and -1. */
QL_API int credmap_local_sid_to_remote_posix(const credutl_sid_credentials_t *loc_creds,
                                             const char *host, credutl_credentials_t *rmt_creds);
/* The owner and group SIDs of a file-status record mapped in place (unchanged on failure). */
QL_API int credmap_fstat_db_local_to_remote(const char *host, tbs_fstat_db_t *fstat);
QL_API int credmap_fstat_db_remote_to_local(const char *host, tbs_fstat_db_t *fstat);
QL_API int credmap_fstat_db_remote_to_local_pref(const char *host,
                                                 const credutl_sid_credentials_t *pref_creds,
                                                 tbs_fstat_db_t *fstat);
/* Prints every table's entries on standard output. */
QL_API void credmap_dump_cache(void);

QL_END_DECLS

#endif
