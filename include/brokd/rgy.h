/*
 * Registry client: entries and their items, searches and changes of the site registry through
 * the location broker of the registry host, the bindings to registry hosts with their lookup
 * caches, and this host's registry settings (regions, registry hosts, server type).
 *
 * Defaults for this header: calls return a tbs status: 0, TBS_ST_ERROR (1001) for a registry
 * that fails or cannot be reached and for missing settings, TBS_ST_NOT_FOUND (1002),
 * TBS_ST_ENOMEM (1062), TBS_ST_EINVAL (1072) for a bad argument or a text that does not fit.
 * Texts are the active code page.  Texts and records handed out are the caller's, released
 * with stg_free or the free routine a call names.  Threads: process-wide state (bindings,
 * caches, the configured host, the default region) is unlocked; one thread at a time makes
 * registry calls.
 */
#ifndef BROKD_RGY_H
#define BROKD_RGY_H

#include <stddef.h>
#include <stdint.h>

#include "ql/export.h"
#include "tbs/tbs_status.h"

QL_BEGIN_DECLS

/* Longest registry host name, and the size of a buffer that holds one. */
#define RGY_HOST_MAX 63
#define RGY_HOST_SIZE 64
/* Longest region name, and the size of a buffer that holds one. */
#define RGY_REGION_MAX 32
#define RGY_REGION_SIZE 33

/* --- Regions --- */

/*
 * The region of this process: the region of the calling user in the map file named by
 * QLWEB_USER_REGION_MAPFILE when the process runs under the web interface, else the process
 * default region when one is set, else `Region`.
 * On success *region points to a process-wide buffer that the next call overwrites.
 * Returns 0, TBS_ST_EINVAL for a NULL region, or TBS_ST_ERROR when the region cannot be read.
 */
QL_API tbs_status_t rgy_get_default_region(char **region);

/* The same region copied into buffer (`size` bytes); TBS_ST_EINVAL when it does not fit. */
QL_API tbs_status_t rgy_fetch_default_region(size_t size, char *buffer);

/*
 * Sets the process default region, which overrides `Region` for this process; NULL or "" clears
 * it.  Returns 0, or TBS_ST_ENOSPC (1078) after a message when the copy cannot be made (the
 * override is then cleared).
 */
QL_API tbs_status_t rgy_set_process_default_region(const char *region);
QL_API tbs_status_t registry_prop_set_process_default_region_local(const char *region);

/*
 * The region (the process default region, else `Region`) and the interoperation region
 * (`InteropRegion`, "" when not set), each copied with its length including the terminator in
 * *region_len / *interop_len when that length does not exceed its buffer's size.
 * Returns 0, or TBS_ST_ERROR when `Region` cannot be read (nothing copied) or a text does not
 * fit (the other is still copied).
 */
QL_API tbs_status_t registry_prop_get_region_names_local(size_t region_size, size_t interop_size,
                                                         size_t *region_len, size_t *interop_len,
                                                         char *region, char *interop);
/* Writes `Region` and `InteropRegion`; TBS_ST_ERROR when either write fails. */
QL_API tbs_status_t registry_prop_set_region_names_local(int32_t unused1, int32_t unused2,
                                                         const char *region,
                                                         const char *interop);

/*
 * The region of the calling user in the user region map file `map_file`, copied into buffer
 * (cut to `size` bytes).  A user named in any block wins over the primary group, the group
 * over a block marked %DEFAULT%.  Returns 0, or TBS_ST_ERROR when the file cannot be opened,
 * when a "}" stands outside a block, or when nothing matches and no block is the default.
 */
QL_API tbs_status_t registry_prop_get_user_region(const char *map_file, size_t size,
                                                  char *buffer);

/* --- Registry hosts --- */

/*
 * The registry server host (`OrvexRegy`) and the backup host list (`RegBackup`, "" when not
 * set), copied as registry_prop_get_region_names_local copies the regions.  Returns 0, or
 * TBS_ST_ERROR when `OrvexRegy` cannot be read (nothing copied) or a text does not fit.
 */
QL_API tbs_status_t registry_prop_get_hostnames_local(size_t host_size, size_t backup_size,
                                                      size_t *host_len, size_t *backup_len,
                                                      char *host, char *backup);
/* Writes `OrvexRegy` and `RegBackup`; TBS_ST_ERROR when either write fails. */
QL_API tbs_status_t registry_prop_set_hostnames_local(int32_t unused1, int32_t unused2,
                                                      const char *host, const char *backup);

/*
 * A new copy of the configured registry server host name in *host (released with stg_free).
 * The first two arguments are not used; the two calls are the same.  When no name is known
 * *host is left as it was and 0 returned.  Returns 0, TBS_ST_ERROR when `OrvexRegy` is not
 * set, or TBS_ST_ENOMEM.
 */
QL_API tbs_status_t rgy_get_server_host(int32_t unused1, const char *unused2, char **host);
QL_API tbs_status_t rgy_get_server_host_sil(int32_t unused1, const char *unused2, char **host);

/* Forgets the configured registry host, so that the next need reads the settings again.
 * Returns 0. */
QL_API tbs_status_t rgy_hostname_cache_inval(void);

/*
 * A new copy of the backup host list in *list ("" when `RegBackup` is not set; released with
 * stg_free).  Returns 0, TBS_ST_EINVAL for a NULL list, TBS_ST_ENOMEM, or the status of
 * registry_prop_get_hostnames_local.
 */
QL_API tbs_status_t rgy_get_cached_backup_list(char **list);

QL_END_DECLS

#endif
