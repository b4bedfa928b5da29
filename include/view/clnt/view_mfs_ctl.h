/*
 * Build-audit control, cache invalidation and driver tuning through the file-system driver's
 * command block (view_mfs.h): audits of the calling process, invalidation of cached names,
 * objects, VOBs and views in the driver (and, when the driver fails, in the view's server),
 * the driver's cache sizes, cache switches and statistics.
 *
 * Defaults for this header: returns are tbs_status_t (0, 1003 without driver, the driver's
 * status, the errno status of a failed exchange); uuid and oid pointers may be NULL (zero
 * sent); the lookup flag 1 sets mode bit 1.  Records fixed in bytes keep their 32-bit layout
 * with drvctl buffer handles in their pointer words.  Threads: any.
 */
#ifndef VIEW_CLNT_VIEW_MFS_CTL_H
#define VIEW_CLNT_VIEW_MFS_CTL_H

#include <stddef.h>
#include <stdint.h>

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "view/clnt/view_clnt_oc.h"
#include "view/clnt/view_mfs.h"
#include "view/clnt/view_xdr.h"

QL_BEGIN_DECLS

/* Build handle record (20 bytes, SET_BH and GET_BH): 0 build handle, 8 a second value (zero
 * when not given), 16 flags (2 when the second value is given). */
typedef struct view_mfs_bh {
  view_bhandle_t bhandle;
  view_bhandle_t second;
  uint32_t flags;
} view_mfs_bh_t;
#define VIEW_MFS_BH_SECOND 2u

/* Audit file record (24 bytes, SET_AFILE): 0 absolute pathname, 12 object-manager form. */
typedef struct view_mfs_afile {
  view_mfs_cstring_t abs;
  view_mfs_cstring_t obj;
} view_mfs_afile_t;

/* Invalidation record (52 bytes, IOINVAL): 0 mode, 4 first uuid (the VOB replica), 20 target,
 * 24 second uuid (object or directory oid), 40 leaf name. */
typedef struct view_mfs_inval {
  uint32_t mode;
  tbs_uuid_t uuid1;
  uint32_t target;
  tbs_uuid_t uuid2;
  view_mfs_cstring_t name;
} view_mfs_inval_t;

enum {
  VIEW_MFS_INVAL_BY_OID = 1,
  VIEW_MFS_INVAL_BY_TAG = 2,
  VIEW_MFS_INVAL_ATTRS = 3
};
enum {
  VIEW_MFS_TARGET_NAME = 1,
  VIEW_MFS_TARGET_OBJ = 2,
  VIEW_MFS_TARGET_VIEW = 3,
  VIEW_MFS_TARGET_VOB = 4,
  VIEW_MFS_TARGET_ELEM = 5,    /* element removal, uncheckout */
  VIEW_MFS_TARGET_ROLEMAP = 6, /* role-map removal or change */
  VIEW_MFS_TARGET_POLICY = 7   /* policy removal or change */
};

/* Cache-size record (96 bytes): 0 version (always 7), 4 mask of the values present, then the
 * values; values[16] (offset 72) is the one the defaults set to -1. */
typedef struct view_mfs_cache_sizes {
  uint32_t version;
  uint32_t mask;
  int32_t values[22];
} view_mfs_cache_sizes_t;
#define VIEW_MFS_CACHE_SIZES_VERSION 7u

/* Statistics as the driver gives them: GET_STATS 204 bytes, GET_CACHE_USAGE 128, and
 * GET_VIEW_STATS 228 whose first 12 bytes are the view tag's counted string. */
typedef struct view_mfs_stats {
  uint8_t bytes[204];
} view_mfs_stats_t;
typedef struct view_mfs_cache_usage {
  uint8_t bytes[128];
} view_mfs_cache_usage_t;
typedef struct view_mfs_view_stats {
  view_mfs_cstring_t tag;
  uint8_t bytes[216];
} view_mfs_view_stats_t;

/* Cache states: 1 enabled, 2 disabled; six of them, in the order of their enable bits 0x01,
 * 0x80, 0x20, 0x02, 0x10, 0x08. */
#define VIEW_MFS_CACHE_STATES 6
#define VIEW_MFS_CACHE_ENABLED 1
#define VIEW_MFS_CACHE_DISABLED 2

/* --- Build audit --- */

/* 1072 for a NULL pathname or one that cannot be made absolute (the device is not opened). */
QL_API tbs_status_t view_audit_start(const char *afile, uint32_t flags);
QL_API tbs_status_t view_audit_stop(void);
QL_API tbs_status_t view_audit_sync(void);
QL_API tbs_status_t view_audit_set_flags(uint32_t flags);
QL_API tbs_status_t view_audit_marker(uint32_t value);
/* `second` may be NULL. */
QL_API tbs_status_t view_audit_set_bhandle(view_bhandle_t bhandle, const view_bhandle_t *second);
/* Any out may be NULL (the buffer with capacity 0); the audit file name ends at the smaller of
 * the driver's length and capacity - 1.  Stops at the first failing step. */
QL_API tbs_status_t view_audit_get_state(view_bhandle_t *bhandle_out, char *afile,
                                         size_t capacity, uint32_t *procf_out);

/* --- Invalidation --- */

/* *is_snapshot_out (may be NULL) is 1 when the server step found a snapshot view, else 0.
 * 1011 when the view-tag directory cannot be formed.  A driver failure is followed by the
 * server step; the driver's status is returned when that fails too. */
QL_API tbs_status_t view_inval_name_oid(const char *tag, const tbs_uuid_t *replica,
                                        const tbs_oid_t *dir_oid, const char *leaf, int lookup,
                                        int *is_snapshot_out);
QL_API tbs_status_t view_inval_name(const char *tag, const tbs_uuid_t *replica,
                                    const tbs_oid_t *dir_oid, const char *leaf, int lookup,
                                    int *is_snapshot_out);
QL_API tbs_status_t view_inval_view(const char *tag, int lookup, int *is_snapshot_out);
QL_API tbs_status_t view_mfs_inval_vob(const char *tag, const tbs_uuid_t *replica, int lookup);
/* `op_kind` is the object layer's operation that changed the object. */
QL_API tbs_status_t view_inval_obj(const char *tag, const tbs_uuid_t *replica,
                                   const tbs_oid_t *obj_oid, int op_kind, int lookup,
                                   int *is_snapshot_out);
QL_API tbs_status_t view_mfs_inval_obj_oid(const char *tag, const tbs_uuid_t *replica,
                                           const tbs_oid_t *obj_oid, int lookup);
/* The driver's cached attributes of one pathname; 1001 when the pathname pair cannot be
 * formed.  No server step. */
QL_API tbs_status_t view_invalidate_dezo_cached_attributes(const char *pathname);
QL_API tbs_status_t view_invalidate_cache_bhandle(void);
QL_API tbs_status_t view_mfs_flush_mnode(void);
/* The client name cache's entries of the object; no driver or server call.  Returns 0. */
QL_API tbs_status_t view_inval_set_ws_version(view_clnt_handle_t *handle, tbs_uuid_t replica,
                                              tbs_oid_t obj_oid);
/* The server step alone: `kind` as view_invalidate takes it; 1001 with ORVEX_NO_WS "TRUE",
 * else the by-tag open's or the server's status. */
QL_API tbs_status_t view_inval_server(const char *tag, int kind, const tbs_uuid_t *replica,
                                      const tbs_oid_t *oid, const char *name,
                                      int *is_snapshot_out);

/* --- Tuning and statistics --- */

QL_API tbs_status_t view_mfs_get_cache_sizes(view_mfs_cache_sizes_t *sizes);
QL_API tbs_status_t view_mfs_compute_cache_sizes(view_mfs_cache_sizes_t *sizes);
QL_API tbs_status_t view_mfs_get_cache_defaults(view_mfs_cache_sizes_t *sizes);
/* Mask bits 0xe flush the name cache (FLUSH_CACHE 2) first; its failure is returned. */
QL_API tbs_status_t view_mfs_set_cache_sizes(view_mfs_cache_sizes_t *sizes);
QL_API tbs_status_t view_mfs_get_cache_states(int states[VIEW_MFS_CACHE_STATES]);
/* 1 sets a state's bit, 2 clears it, any other value leaves it. */
QL_API tbs_status_t view_mfs_set_cache_states(const int states[VIEW_MFS_CACHE_STATES]);
/* Either out may be NULL; with `reset` the statistics are zeroed after they are read. */
QL_API tbs_status_t view_mfs_get_statistics(int reset, view_mfs_stats_t *stats,
                                            view_mfs_cache_usage_t *usage);
QL_API tbs_status_t view_dezo_get_view_statistics(const char *tag,
                                                  view_mfs_view_stats_t *record);

QL_END_DECLS

#endif
