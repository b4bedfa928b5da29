/*
 * Path names, hosts and locations: the forms of Windows path names (drives, UNC names, roots)
 * and their parts, the names a file system really stores, the UNC and local forms of names on
 * mapped, substituted and shared drives, names of the versioning file-system driver, host
 * equality and this host's other names, and which host serves a path and what it calls it.
 *
 * Defaults for this header: "/" and "\" are both separators; buffer sizes are in bytes with
 * the terminator; calls return 0 for success, or -1 (1 where a call says so) with errno set,
 * ENAMETOOLONG when a result does not fit its buffer (results are never cut unless a call says
 * so).  Pointer arguments are non-NULL unless a call says otherwise.  Process-wide values (the
 * view network names, the DOS-devices prefix, the alternate_hostnames switch, the drive buffer)
 * are set on first use.  Threads: the library lock.
 */
#ifndef KS_FILEUTL_NAME_H
#define KS_FILEUTL_NAME_H

#include <stddef.h>

#include "ql/export.h"

QL_BEGIN_DECLS

/* Kinds of driver names (fileutl_dezo_vwtype_pn). */
#define FILEUTL_DEZO_NONE 0
#define FILEUTL_DEZO_VIEW 1   /* "view" names, \Device\dezo\ */
#define FILEUTL_DEZO_RVIEW 2  /* "rview" names, \Device\au_dezo\ */

/* --- Forms of path names --- */

/*
 * The root of path (a drive with its separator, "\\host\share\" or a separator) into root
 * and the rest into rest.  Returns 0; -1 with EINVAL for a path that has no root to split
 * ("\\host", "c:", a relative path); -1 with ENAMETOOLONG when a part does not fit.
 */
QL_API int fileutl_root_split(const char *path, char *root, size_t root_size, char *rest,
                              size_t rest_size);
/* 1 when path begins with a character and ':', else 0. */
QL_API int fileutl_has_drive(const char *path);
/* 1 when path begins with a drive and has more text behind it, else 0. */
QL_API int fileutl_is_drive_style(const char *path);
/* 1 when path (NULL allowed: not absolute) begins with a separator, or with a character, ':'
 * and a separator; else 0. */
QL_API int fileutl_is_abspn(const char *path);
/* 1 for a UNC name: two separators, a host, a separator and at least one more character after
 * any further separators ("\\h\s"); else 0. */
QL_API int fileutl_is_unc_pn(const char *path);
/* 1 for a root: a lone separator, a drive with one separator ("c:\"), or two separators and a
 * host with at most one more component and one trailing separator ("\\host", "\\host\",
 * "\\host\share\"); else 0. */
QL_API int fileutl_is_root_pn(const char *path);
/* The drive part of path ("c:", or empty) in a buffer that the next call overwrites. */
QL_API const char *fileutl_get_drive(const char *path);
/* 0 when the drive parts of a and b are equal without regard to case, else their order as a
 * comparison function gives it. */
QL_API int fileutl_is_drive_equal(const char *a, const char *b);
/*
 * The directory and the leaf of path ('a\b\c' gives 'a\b' and 'c'; 'c:\a' gives 'c:\' and
 * 'a'; 'a\b\' gives 'a' and 'b'; '\' gives '\' and an empty leaf; 'c:\' an empty directory and
 * the leaf 'c:').  dir or leaf may be NULL when not wanted.  Returns 0, or 1 with ENAMETOOLONG.
 */
QL_API int fileutl_strip_leaf(const char *path, size_t dir_size, char *dir, size_t leaf_size,
                              char *leaf);
/*
 * Splits text of the form host:path.  There is no host (host empty, path the whole text) when
 * the text has no ':', begins with it, or has a separator before it; so "c:\x" gives the host
 * "c" and the path "\x".  Returns 0, or 1 with ENAMETOOLONG.
 */
QL_API int fileutl_strip_hostname(const char *text, size_t host_size, char *host,
                                  size_t path_size, char *path);
/* 1 when a and b are equal byte for byte with the two separators taken as equal, else 0. */
QL_API int fileutl_pname_equal(const char *a, const char *b);
/* 1 when parent equals path or is a leading part of it that ends where path has a separator
 * (same comparison), else 0; a parent with a trailing separator matches only itself. */
QL_API int fileutl_pname_equal_or_parent(const char *parent, const char *path);

/* --- True names --- */

/* The leaf of path as the file system stores it, into leaf.  Returns 0, or 1 with errno from
 * the system error (ENOENT when it does not exist). */
QL_API int fileutl_get_true_leaf(const char *path, size_t size, char *leaf);
/* path with each component after the drive or the UNC share replaced by its stored form, into
 * out.  Returns 0, or 1 when a component is not found or the result does not fit. */
QL_API int fileutl_get_true_pname(const char *path, size_t size, char *out);
/* fileutl_get_true_pname in place; path is a 1024-byte buffer. */
QL_API int fileutl_get_true_pn(char *path);

/* --- Mapped, substituted and shared names --- */

/*
 * The UNC or underlying local form of path, made absolute (at most 260 characters): a remote
 * drive gives its connection's name, a UNC name of this computer its local path, a substituted
 * drive its target (to the end of a chain); trailing separators removed.  Returns 0, or a
 * Win32 error code with errno set: ERROR_BUFFER_OVERFLOW (111) with ENAMETOOLONG when a result
 * does not fit; -1 with EINVAL when the system gives no code.
 */
QL_API int fileutl_expand_mapped_pn(const char *path, char *out, size_t size);
/*
 * The UNC name of a local or mapped path: a remote drive's connection name and the path; on a
 * local drive the share of this computer whose directory holds the path
 * ("\\COMPUTER\share\rest"), else the drive's administrative share ("\\COMPUTER\c$\rest").
 * A UNC name is given as it is.  Returns 0 or -1.
 */
QL_API int fileutl_unc_pn(const char *path, char *out, size_t size);
/* fileutl_unc_pn without the administrative share: -1 with EINVAL when no share holds the
 * path. */
QL_API int fileutl_non_admin_unc_pn(const char *path, char *out, size_t size);
/*
 * The absolute object-manager name of path, its links expanded ("\Device\HarddiskVolume1\x").
 * Returns 0; -1 for a size of 0; -1 with errno from the conversion's error (ENAMETOOLONG when
 * it does not fit).
 */
QL_API int fileutl_absobjpn(const char *path, char *out, size_t size);
/* 1 when the absolute path lies in the file-system driver's name space (a UNC name of a view
 * network name, or a drive whose volume is "DEZO"), else 0.  A relative path is an assertion
 * failure. */
QL_API int fileutl_is_dezo_pn(const char *path);
/* The driver-name kind (FILEUTL_DEZO_...) of the absolute path: by the view network name of a
 * UNC name, by the object-manager name of a drive path.  A relative path is an assertion
 * failure. */
QL_API int fileutl_dezo_vwtype_pn(const char *path);

/* --- Hosts --- */

/* 1 when the names are equal, or equal without regard to case in their first 63 bytes. */
QL_API int fileutl_hostnames_equal(const char *a, const char *b);
/* 1 when the names agree without regard to case in their first 63 bytes, or when any address
 * of one denotes the same host as an address of the same family of the other; else 0.  May
 * block for the resolver. */
QL_API int fileutl_hosts_equal(const char *a, const char *b);
/* 1 when host is this host, by its name or by a line of the host configuration directory's
 * "alternate_hostnames" (read while it can be opened; once it cannot, never again in the
 * process); else 0. */
QL_API int fileutl_is_localhost(const char *host);

/* --- Locations --- */

/*
 * The host that serves the UNC name unc_path (into host, cut to host_size), the path on that
 * host (into local) and the global name (into global, cut to global_size).  For another host
 * its location broker is asked; a broker of an older version prints "The BROKD server on host
 * "%s" must be updated to be\ncompatible with this product version.\n".  Returns 0, or -1 with
 * EINVAL (not a UNC name, no share, any broker failure), ENAMETOOLONG, or the errno of the
 * share's lookup.
 */
QL_API int fileutl_path_locate(const char *unc_path, char *host, size_t host_size, char *local,
                               size_t local_size, char *global, size_t global_size);
/* *is_local 1 and the local path in local when path is a UNC name served by this host, else
 * *is_local 0.  Returns 0, or -1 with EINVAL for a host name past 255 bytes. */
QL_API int fileutl_get_local_path(const char *path, int *is_local, char *local, size_t size);
/* The host that serves path (empty for this host) and the root it is mounted at (a drive
 * letter lower-cased).  Returns 0 or -1. */
QL_API int fileutl_get_location(const char *path, char *host, size_t host_size, char *mount,
                                size_t mount_size);
/* The root of the full path name of path.  Returns 0 or -1. */
QL_API int fileutl_mount_pname(const char *path, char *root, size_t size);
/* The where form of path: the serving host, ':' and the path as that host sees it, cut to
 * size.  Returns 0, or -1 (EINVAL for any broker failure). */
QL_API int fileutl_where(const char *path, char *out, size_t size);
/* Not available on this platform: always -1. */
QL_API int fileutl_unwhere(void);
/* The host that serves path (this host's name for a local path).  Returns 0 or -1. */
QL_API int fileutl_path_host(const char *path, char *out, size_t size);
/* *same 1 when the host serving path and the host named by host_text (the text before its
 * first ':'; NULL: this host) are the same host, else 0.  Returns 0, or -1 when the path's
 * host cannot be found. */
QL_API int fileutl_path_host_cmp(const char *path, const char *host_text, int *same);
/* When host (NULL allowed) is this host, local_path into path (0, or -1 when it does not
 * fit); otherwise the text already in path (size bytes) converted in place through the drive
 * prefix map, and that conversion's result. */
QL_API int fileutl_pick_path(const char *host, const char *local_path, char *path, size_t size);
/* Always 0: there are no soft mounts on this platform. */
QL_API int fileutl_is_softmnt(void);

QL_END_DECLS

#endif
