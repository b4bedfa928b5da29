/*
 * The file-system driver's knowledge of mounted VOBs: the mount directory of a VOB or replica,
 * the VOB facts of a mount, and a replica's pool maps; the mount pathnames built on them (the
 * VOB handle and default tag of a pathname, VOB roots, stripping a leaf) and the walk of the
 * driver's mount table.  Without a driver view root (workspace mode) pathnames are resolved
 * in snapshot workspaces.
 *
 * Records fixed in bytes for the driver keep their 32-bit little-endian layouts: a pointer
 * word holds a buffer handle of drvctl's table, entered for one exchange and released after
 * it; a counted string is {handle, length without NUL, buffer size}.  Every exchange is
 * repeated while the driver reports the call interrupted.  A string the driver returns with a
 * length of its buffer's size or more, or a pool-map count above the capacity given, is
 * refused with TBS_ST_ERROR; nothing past a buffer is read.
 *
 * Defaults for this header: calls return a tbs status (the silent driver open's status when
 * the driver cannot be reached); buffers come with their sizes (NULL with size 0: not wanted).
 * Threads: the bound thread; each query opens and closes its own use of the driver device.
 */
#ifndef VOB_SESSION_MFS_H
#define VOB_SESSION_MFS_H

#include <stddef.h>
#include <stdint.h>

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* The mount directory of the VOB `vob_oid`; *value is the driver's returned word. */
QL_API tbs_status_t mfs_vob_oid_to_mount_dir_pname(const tbs_oid_t *vob_oid, size_t size,
                                                   char *buffer, int32_t *value);
/* The mount directory of the replica `replica_uuid`. */
QL_API tbs_status_t mfs_replica_uuid_to_mount_dir_pname(const tbs_uuid_t *replica_uuid,
                                                        size_t size, char *buffer);
/* The VOB facts of the mount that holds `pname`; every output may be NULL (size 0);
 * *by_driver is 1 when the driver answered. */
QL_API tbs_status_t mfs_mount_pname_to_vob_info(const char *pname, int lookup, int try_ws,
                                                tbs_oid_t *vob_oid, tbs_uuid_t *replica_uuid,
                                                size_t tag_size, char *tag, size_t stg_size,
                                                char *stg, size_t host_size, char *host,
                                                size_t local_size, char *local,
                                                int32_t *by_driver);
/*
 * (Re)loads the handle's pool maps: from the driver, else (and always in a server process)
 * from the registry, to which `rgy_host` (NULL: the default) and `no_region` pass through.
 * Returns 0, TBS_ST_ENOMEM (no pool map is left), or the driver's or registry's failure.
 */
QL_API tbs_status_t map_fill_in_poolmaps(vobh_t vobh, const char *rgy_host, int32_t no_region);

/* --- Driver records --- */

/* Driver commands and query kinds. */
enum {
  MFS_CMD_XSTAT = 2,
  MFS_CMD_GET_VOBINFO = 10,
  MFS_CMD_GET_POOLMAPS = 40
};
enum {
  MFS_VOBINFO_BY_PNAME = 1,   /* the VOB that contains a pathname */
  MFS_VOBINFO_BY_REPLICA = 2, /* the mount directory of a replica uuid */
  MFS_VOBINFO_BY_VOB = 3,     /* the mount directory of a VOB oid */
  MFS_VOBINFO_NEXT = 4        /* the next mounted VOB of a walk */
};
/* Lookup modes of a pathname query. */
enum { MFS_MODE_LOOKUP = 2, MFS_MODE_FOLLOW = 3 };

/* A counted string (12 bytes): 0 buffer handle, 4 length, 8 buffer size. */
typedef struct mfs_cstring {
  uint32_t addr;
  uint32_t length;
  uint32_t size;
} mfs_cstring_t;

/*
 * The VOB-information record of GET_VOBINFO (116 bytes):
 *   0 query kind
 *   4 kind 1: handle of the absolute pathname; kind 4: walk cursor; kinds 2, 3: handle of the
 *     16-byte identifier
 *   8 kind 1: length of the absolute pathname; 12 its buffer size
 *  16 the object-manager pathname (counted string)
 *  28 lookup mode
 *  32 out: VOB tag, the mount pathname (counted string; kinds 2, 3: the mount directory)
 *  44 out: storage pathname
 *  56 out: server host
 *  68 out: storage pathname on the server host
 *  80 out: VOB oid
 *  96 out: replica uuid
 * 112 out: kinds 2, 3: the driver's returned value
 */
typedef struct mfs_vobinfo {
  uint32_t kind;
  uint32_t pname_addr;
  uint32_t pname_len;
  uint32_t pname_size;
  mfs_cstring_t objpn;
  uint32_t mode;
  mfs_cstring_t tag;
  mfs_cstring_t stg;
  mfs_cstring_t host;
  mfs_cstring_t local;
  tbs_oid_t vob_oid;
  tbs_uuid_t replica_uuid;
  uint32_t value;
} mfs_vobinfo_t;

/* The pool-map record of command 40 (28 bytes): 0 replica uuid, 16 count (the capacity on
 * input, the number of entries on output), 20 handle of the source array, 24 handle of the
 * target array (arrays of counted strings). */
typedef struct mfs_poolmap_req {
  tbs_uuid_t replica_uuid;
  uint32_t count;
  uint32_t source_addr;
  uint32_t target_addr;
} mfs_poolmap_req_t;

/* --- Driver lookups --- */

/*
 * The replica's pool maps from the driver: with *count 0 only the count; otherwise the driver
 * fills up to *count entries of `source` and `target`, whose buffers the caller supplies
 * (text and size), and each entry's length and *count are set.  TBS_ST_NOT_FOUND when the
 * driver is not in use on this host.
 */
QL_API tbs_status_t mfs_replica_uuid_to_poolmaps(const tbs_uuid_t *replica_uuid, int32_t *count,
                                                 vobinfo_poolmap_entry_t *source,
                                                 vobinfo_poolmap_entry_t *target);

/* --- Mount pathnames --- */

/* The VOB oid of the VOB that contains `pname` (workspaces allowed). */
QL_API tbs_status_t mfs_mount_pname_to_vob_oid(const char *pname, tbs_oid_t *vob_oid);
/*
 * The VOB handle of the VOB that contains `pname`, registered with the names the driver (or
 * the workspace and the registry) gave; `flags` nonzero is quiet.  On failure *vobh is NULL.
 */
QL_API tbs_status_t map_mount_pname_to_vobh(const char *pname, int lookup, int flags,
                                            vobh_t *vobh);
/*
 * The default region's tag of the VOB that contains `pname`, or `pname` itself when it is a
 * tag there (cut to size).  `pass` passes through to the tag lookup as its quiet switch.
 * Returns 0, TBS_ST_NOT_FOUND when it is neither, or the registry's status.
 */
QL_API tbs_status_t map_get_default_vobtag_by_pname(const char *pname, int pass, size_t size,
                                                    char *buffer);
/* *is_root 1 when `pname` is the root directory of a VOB, else 0. */
QL_API tbs_status_t mfs_is_vob_root(const char *pname, int *is_root);
/*
 * Splits off the last component of `pname`, never above a VOB root: an empty directory is
 * ".", and a VOB root gives itself and ".".  TBS_ST_ENAMETOOLONG after "String buffer too
 * small." when a part does not fit.
 */
QL_API tbs_status_t mfs_strip_leaf(const char *pname, size_t dir_size, char *dir,
                                   size_t leaf_size, char *leaf);

/* --- The mount table --- */

/* A walk of the driver's mounted VOBs, from mfs_vob_setmntent to mfs_vob_endmntent. */
typedef struct mfs_vob_mnt_handle {
  struct dezo_view_root *mh;
  int32_t cursor;
  char *vob_pn;      /* 1024 bytes */
  char *vob_stg_pn;  /* 1024 bytes */
} mfs_vob_mnt_handle_t;

/* One mounted VOB; the texts point into the walk handle until its next step. */
typedef struct mfs_vob_mntent {
  char *mnt_fsname;  /* storage pathname */
  char *mnt_dir;     /* VOB pathname */
  const char *mnt_type;  /* "dezo" */
  const char *mnt_opts;  /* "" */
  int32_t mnt_freq;      /* -1 */
} mfs_vob_mntent_t;

/* Starts a walk: the driver's open status on failure (nothing is kept).  Out of memory is a
 * panic. */
QL_API tbs_status_t mfs_vob_setmntent(mfs_vob_mnt_handle_t *handle);
/* The next mounted VOB; the driver's status ends the walk (also after the last). */
QL_API tbs_status_t mfs_vob_getmntent(mfs_vob_mnt_handle_t *handle, mfs_vob_mntent_t *entry);
QL_API tbs_status_t mfs_vob_endmntent(mfs_vob_mnt_handle_t *handle);

QL_END_DECLS

#endif
