/*
 * The view client's side of the multi-version file-system driver: the routine that sends a
 * command block, the records of the driver operations the view client issues, and the
 * operations on them that tell which view holds a pathname and what that view is, the
 * process's current view, extended status, file handles and object ids, and the view-extended
 * form of a VOB-extended pathname.  Without a driver the pathname operations ask the workspace
 * layer (ws_lookup.h) unless ORVEX_NO_WS is "TRUE".
 *
 * Records fixed in bytes for the driver keep their 32-bit layout: a pointer word holds a
 * buffer handle of drvctl's table (dezo_ioctl.h), entered for the exchange and released after
 * it; a counted string is {handle, length without NUL, buffer size}.
 *
 * Defaults for this header: returns are tbs_status_t (0, 1003 no driver or not in a view, the
 * driver's own status, or the errno status of a failed exchange or pathname conversion);
 * pathnames are local Win32 pathnames; out pointers may be NULL and are then skipped; the
 * lookup flag is passed to the driver as mode bit 1.  Every exchange runs inside the fault
 * manager's inhibit bracket.  Threads: any; the cached owner host is process-wide.
 */
#ifndef VIEW_CLNT_VIEW_MFS_H
#define VIEW_CLNT_VIEW_MFS_H

#include <stddef.h>
#include <stdint.h>

#include "dezo/dezo_ioctl.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "view/clnt/view_xdr.h"

QL_BEGIN_DECLS

/* Driver operation codes the view client issues. */
enum {
  VIEW_MFS_GET_VIEWINFO = 1,
  VIEW_MFS_XSTAT = 2,
  VIEW_MFS_GET_VFH = 4,
  VIEW_MFS_IOINVAL = 5,
  VIEW_MFS_REVALIDATE = 6,
  VIEW_MFS_MKVIEWTAG = 7,
  VIEW_MFS_RMVIEWTAG = 8,
  VIEW_MFS_GET_VIEWTAG_DIR = 11,
  VIEW_MFS_CHANGE_MTYPE = 12,
  VIEW_MFS_GET_AFILE = 13,
  VIEW_MFS_SET_AFILE = 14,
  VIEW_MFS_GET_PROCF = 15,
  VIEW_MFS_SET_PROCF = 16,
  VIEW_MFS_START_AUDIT = 17,
  VIEW_MFS_STOP_AUDIT = 18,
  VIEW_MFS_SYNC_AUDIT = 19,
  VIEW_MFS_GET_VXSUFFIX = 20,
  VIEW_MFS_GET_CACHE_ENB = 21,
  VIEW_MFS_SET_CACHE_ENB = 22,
  VIEW_MFS_FLUSH_CACHE = 23,
  VIEW_MFS_GET_BH = 29,
  VIEW_MFS_SET_BH = 30,
  VIEW_MFS_GET_STATS = 31,
  VIEW_MFS_SETPROCVIEW = 32,
  VIEW_MFS_GET_PROCVIEWINFO = 33,
  VIEW_MFS_SET_XATTR = 35,
  VIEW_MFS_RMALLVIEWTAGS = 38,
  VIEW_MFS_EXPORTVIEWTAG = 43,
  VIEW_MFS_UNEXPORTVIEWTAG = 44,
  VIEW_MFS_ZERO_STATS = 45,
  VIEW_MFS_GET_CACHE_USAGE = 46,
  VIEW_MFS_SET_CACHE_SIZES = 47,
  VIEW_MFS_AUDIT_MARKER = 48,
  VIEW_MFS_GET_VIEW_STATS = 50,
  VIEW_MFS_SIDHOST_CREDMAPPING = 52,
  VIEW_MFS_DELETE_SIDHOST_CREDMAPPING = 53,
  VIEW_MFS_GET_VIEWTAG_EXPORT = 54,
  VIEW_MFS_GET_CACHE_SIZES = 57,
  VIEW_MFS_REG_GRPLIST_ORDER = 58,
  VIEW_MFS_UNREG_GRPLIST_ORDER = 59,
  VIEW_MFS_COMPUTE_CACHE_DEFAULTS = 60,
  VIEW_MFS_MKVIEWTAG_EX = 62
};

/* Mode flags of the command block. */
#define VIEW_MFS_NOFOLLOW 0x1u
#define VIEW_MFS_LOOKUP 0x2u
/* Result flag of XSTAT: with status 0, the pathname is not served through a view. */
#define VIEW_MFS_XSTAT_NOT_VIEW 0x8u
#define VIEW_MFS_PNAME_SIZE 1024
/* The status buffer XSTAT fills: 208 bytes, or this build's view_vstat_t when larger. */
#define VIEW_MFS_VSTAT_SIZE (sizeof(view_vstat_t) > 208 ? sizeof(view_vstat_t) : 208)

/* A counted string (12 bytes): offset 0 buffer handle, 4 length without NUL (0 for a buffer
 * the driver fills), 8 buffer size. */
typedef struct view_mfs_cstring {
  uint32_t addr;
  uint32_t length;
  uint32_t size;
} view_mfs_cstring_t;

/* View information (64 bytes, GET_VIEWINFO, GET_PROCVIEWINFO): offsets 0 tag, 12 storage
 * pathname, 24 server host, 36 host-local storage pathname (counted-string buffers, all zero
 * for an item not wanted), 48 view uuid. */
typedef struct view_mfs_viewinfo {
  view_mfs_cstring_t tag;
  view_mfs_cstring_t stg_path;
  view_mfs_cstring_t host;
  view_mfs_cstring_t host_path;
  tbs_uuid_t uuid;
} view_mfs_viewinfo_t;

/* Extended status (88 bytes, XSTAT): 0 handle of the status buffer (VIEW_MFS_VSTAT_SIZE bytes,
 * a view_vstat_t), 4 object oid, 20 view uuid (null when not seen through a view), 36 value,
 * 40 unused, 44 result flags, 48 second uuid, 64 24 unused bytes. */
typedef struct view_mfs_xstat {
  uint32_t vstat_addr;
  tbs_oid_t obj_oid;
  tbs_uuid_t view_uuid;
  uint32_t value;
  uint32_t unused1;
  uint32_t flags;
  tbs_uuid_t uuid2;
  uint8_t unused2[24];
} view_mfs_xstat_t;

/* SET_XATTR data (8 bytes): the attribute and its value. */
typedef struct view_mfs_xattr {
  uint32_t attr;
  uint32_t value;
} view_mfs_xattr_t;
#define VIEW_MFS_XATTR_AUDITED 2u
#define VIEW_MFS_XATTR_AUDITED_VALUE 0x80000000u

/* --- Sending --- */

/* Sends one caller-built block (its address words are drvctl buffer handles): the exchange's
 * status, else the driver's status word.  A call the driver reports interrupted is repeated. */
QL_API tbs_status_t view_mfs_ioctl(dezo_cmd_block_t *block);

/* --- View information and the current view --- */

/* Buffers may be NULL with capacity 0; texts end at the smaller of the driver's length and
 * capacity - 1.  *is_ws_out is 1 when the answer came from the workspace layer. */
QL_API tbs_status_t view_get_view_info_ws(const char *pathname, int lookup, char *tag,
                                          size_t tag_size, char *stg_path, size_t stg_size,
                                          char *host, size_t host_size, char *host_path,
                                          size_t host_path_size, tbs_uuid_t *uuid_out,
                                          int *is_ws_out);
QL_API tbs_status_t view_get_view_info(const char *pathname, int lookup, char *tag,
                                       size_t tag_size, char *stg_path, size_t stg_size,
                                       char *host, size_t host_size, char *host_path,
                                       size_t host_path_size, tbs_uuid_t *uuid_out);
/* The view the process is set to; without driver 1003; a driver that has none answers for the
 * view of "/" (1052 there gives 1003). */
QL_API tbs_status_t view_current_view_info(char *tag, size_t tag_size, char *stg_path,
                                           size_t stg_size, char *host, size_t host_size,
                                           char *host_path, size_t host_path_size,
                                           tbs_uuid_t *uuid_out);
/* The view that holds the current directory. */
QL_API tbs_status_t view_cdview_view_info(char *tag, size_t tag_size, char *stg_path,
                                          size_t stg_size, char *host, size_t host_size,
                                          char *host_path, size_t host_path_size,
                                          tbs_uuid_t *uuid_out);
/* Sets the process's view (NULL unsets it) and QUILLON_ROOT to its view-tag directory (removed
 * for NULL).  1001 when the view-tag directory cannot be formed, 1002 for a tag the driver
 * does not know; a failure prints "Couldn't set view tag ..." or "Couldn't unset view ...". */
QL_API tbs_status_t view_set_current_view(const char *tag);
QL_API tbs_status_t view_set_current_view_chdir(const char *tag);
/* SETPROCVIEW alone, without message or environment: 1002 for an unknown tag. */
QL_API tbs_status_t view_mfs_set_current_view(const char *tag);

/* --- Extended status, object ids and file handles --- */

/* Follows a final symbolic link; without driver the file system's status (meta-type 0, null
 * ids), else the workspace layer's answer.  1003 for a pathname no view serves, 1011 when the
 * driver does not take the operation. */
QL_API tbs_status_t view_get_xstat(const char *pathname, int lookup, view_vstat_t *status_out,
                                   tbs_oid_t *oid_out, tbs_uuid_t *view_uuid_out,
                                   uint32_t *value_out, tbs_uuid_t *uuid2_out);
QL_API tbs_status_t view_lget_xstat(const char *pathname, int lookup, view_vstat_t *status_out,
                                    tbs_oid_t *oid_out, tbs_uuid_t *view_uuid_out,
                                    uint32_t *value_out, tbs_uuid_t *uuid2_out);
/* As above, the owner and group of the status mapped from the view server host to this host;
 * the host's look-up status when it fails. */
QL_API tbs_status_t view_get_xstat_credmap(const char *pathname, int lookup,
                                           view_vstat_t *status_out, tbs_oid_t *oid_out,
                                           tbs_uuid_t *view_uuid_out, uint32_t *value_out,
                                           tbs_uuid_t *uuid2_out);
QL_API tbs_status_t view_lget_xstat_credmap(const char *pathname, int lookup,
                                            view_vstat_t *status_out, tbs_oid_t *oid_out,
                                            tbs_uuid_t *view_uuid_out, uint32_t *value_out,
                                            tbs_uuid_t *uuid2_out);
/* VOB-extended pathnames: the get form follows without owner mapping, the lget form maps. */
QL_API tbs_status_t view_get_xstat_vobextpn(const char *pathname, int lookup,
                                            view_vstat_t *status_out, tbs_oid_t *oid_out,
                                            tbs_uuid_t *view_uuid_out, uint32_t *value_out,
                                            tbs_uuid_t *uuid2_out);
QL_API tbs_status_t view_lget_xstat_vobextpn(const char *pathname, int lookup,
                                             view_vstat_t *status_out, tbs_oid_t *oid_out,
                                             tbs_uuid_t *view_uuid_out, uint32_t *value_out,
                                             tbs_uuid_t *uuid2_out);
/* The object oid, element oid and meta-type of the pathname's status. */
QL_API tbs_status_t view_get_oids(const char *pathname, int lookup, tbs_oid_t *obj_oid_out,
                                  tbs_oid_t *elem_oid_out, int32_t *mtype_out);
QL_API tbs_status_t view_lget_oids(const char *pathname, int lookup, tbs_oid_t *obj_oid_out,
                                   tbs_oid_t *elem_oid_out, int32_t *mtype_out);
/* The view file handle; 1003 where neither the driver nor the workspace layer has one. */
QL_API tbs_status_t view_get_fhandle(const char *pathname, int lookup, view_fhandle_t *fh_out);
QL_API tbs_status_t view_lget_fhandle(const char *pathname, int lookup,
                                      view_fhandle_t *fh_out);
QL_API tbs_status_t view_get_fhandle_vobextpn(const char *pathname, int lookup,
                                              view_fhandle_t *fh_out);
QL_API tbs_status_t view_lget_fhandle_vobextpn(const char *pathname, int lookup,
                                               view_fhandle_t *fh_out);
QL_API tbs_status_t view_mfs_change_mtype(const char *pathname, int32_t mtype, int lookup);
QL_API tbs_status_t view_mfs_change_mtype_vobextpn(const char *pathname, int32_t mtype,
                                                   int lookup);
/* Marks the object for the build audit; a final symbolic link is never followed. */
QL_API tbs_status_t view_mfs_set_audited_obj(const char *pathname, int lookup);
QL_API tbs_status_t view_mfs_set_audited_obj_vobextpn(const char *pathname, int lookup);

/* The two steps behind the families above: `follow` 0 does not follow a final link, `credmap`
 * maps the owner and group. */
QL_API tbs_status_t view_xstat_common(const char *pathname, int lookup, int follow, int credmap,
                                      view_vstat_t *status_out, tbs_oid_t *oid_out,
                                      tbs_uuid_t *view_uuid_out, uint32_t *value_out,
                                      tbs_uuid_t *uuid2_out);
QL_API tbs_status_t view_fhandle_common(const char *pathname, int lookup, int follow,
                                        view_fhandle_t *fh_out);

/* --- Pathnames --- */

/* The view-extended form of a VOB-extended pathname into `out` (VIEW_MFS_PNAME_SIZE bytes):
 * a rooted pathname without drive under the current view becomes its view-tag directory
 * followed by the pathname; anything else, or no current view, comes back unchanged with 0.
 * 1084 when the joined pathname does not fit. */
QL_API tbs_status_t view_get_vwextpn_from_vobextpn(const char *pathname, char *out);

QL_END_DECLS

#endif
