/*
 * VOB handles: the per-replica record of every VOB the process touches, the process-wide
 * registry of those records (a list that owns them and a hash keyed by replica uuid and by
 * VOB oid), the naming questions a record answers, and the names of a storage directory's
 * items.
 *
 * Defaults for this header: calls return a tbs status (0, or a status of the shared space);
 * texts are the active code page; pointer arguments are non-NULL unless a call says otherwise.
 * Every call that takes a VOB handle checks it first: a NULL handle logs "Null VOB handle
 * passed to libvob routine.", a handle whose first word is not VOBINFO_MAGIC logs "Invalid VOB
 * handle passed to libvob routine: 0x..."; both return TBS_ST_ERROR (1001) and touch nothing.
 * Strings a record hands out belong to the record and stay valid until the name is replaced.
 * A quiet argument suppresses the user messages of the failure paths (internal errors are
 * logged regardless).  Threads: the bound thread; every change of the registry and of a
 * record's names runs inside the fault manager's inhibit bracket.
 */
#ifndef VOB_SESSION_MAP_H
#define VOB_SESSION_MAP_H

#include <stdint.h>
#include <sys/socket.h>

#include "db_server/db_proto.h"
#include "ks/credutl.h"
#include "ks/hash.h"
#include "ks/stg.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "tbs/tbs_xdr.h"

QL_BEGIN_DECLS

#define VOBINFO_MAGIC 0x0B0B0B0Bu
/* Well-known objects kept per handle, by number. */
#define VOBINFO_WK_OBJS 88
/* Entries of the mastership cache. */
#define VOBINFO_MASTER_CACHE 128
/* The storage pathname that stands for no global pathname. */
#define VOBINFO_NO_GPATH "<no-gpath>"
/* Bounds of the per-VOB caches (map_cache.h). */
#define VOBINFO_MTYPE_CACHE 256
#define VOBINFO_POOLKIND_CACHE 8
#define VOBINFO_TSOP_CACHE 8
#define VOBINFO_OID_CACHE 128
#define VOBINFO_USEROBJ_CACHE 4
#define VOBINFO_OBJFLAGS_CACHE 128
#define VOBINFO_OBJPERM_CACHE 128
#define VOBINFO_OBJTYPE_CACHE 64
#define VOBINFO_FSTAT_CACHE 8
#define VOBINFO_EACL_CACHE 32

struct rt_event;
struct vobsvr_handle;

/* Hit and probe counters of one per-VOB cache. */
typedef struct vobinfo_cache_counts {
  int32_t hits;
  int32_t probes;
} vobinfo_cache_counts_t;

/* One pool-map entry: a string, its length and its buffer size. */
typedef struct vobinfo_poolmap_entry {
  char *text;
  int32_t length;
  int32_t size;
} vobinfo_poolmap_entry_t;

/* One entry of the user-object cache: a domain, a copy of a login name (owned by the cache)
 * and the user object it names. */
typedef struct vobinfo_userobj_entry {
  tbs_dbid_t domain;
  char *login;
  tbs_dbid_t user;
} vobinfo_userobj_entry_t;

/*
 * The record of one replica (in-memory, LP64; the field groups in their documented order).
 * Allocated by map_alloc_vobinfo and owned by the handle list; callers hold VOB handles
 * without owning them and never free them.  All words not named below are 0 at allocation.
 */
typedef struct vobinfo {
  uint32_t magic;                 /* VOBINFO_MAGIC */
  tbs_oid_t vob_oid;              /* the VOB family; never null once registered */
  tbs_uuid_t replica_uuid;        /* also handed out byte for byte as the replica oid */
  int64_t reg_time;               /* when the names were last set from a registration */
  char *host;                     /* owned strings or NULL */
  char *host_local_pname;
  char *stg_pname;                /* VOBINFO_NO_GPATH for no global pathname */
  char *mount_dir_pname;
  char *tag;
  char *pool_dir_pname[4];        /* by pool kind 1 to 3; dropped when a name changes */
  db_db_h_t dbh;                  /* NULL while the database is closed */
  int32_t db_gen_num;             /* -1 until first seen */
  int32_t idle_timeout_on;        /* 1 at allocation */
  struct rt_event *idle_timer;
  struct rt_event *op_group_timer;
  int32_t area;                   /* 0 none, 1 the VOB database, 2 derived-object references */
  int32_t intent;                 /* 0 before the first open, 1 read, 2 write, 3 lock */
  int32_t tr_on;                  /* a server transaction is open */
  int32_t tr_lvl;                 /* nesting level */
  int32_t held_count;             /* transactions held open across public calls */
  int32_t half_committed;
  int32_t suspend_depth;          /* inhibit-suspension depth after the outermost start */
  int64_t last_use_time;
  struct vobsvr_handle *vobsvr;   /* vob-server client handle or NULL */
  int64_t vobsvr_contact_time;
  credutl_sid_credentials_t owner_sids;   /* nobody until asked */
  credutl_credentials_t owner_ids;        /* -1/-1 until derived */
  tbs_dbid_t wk_obj[VOBINFO_WK_OBJS];     /* 0: not yet known; 1 is the VOB object */
  /* First block of cache state. */
  vobinfo_cache_counts_t wkobj_counts;
  hash_ht_t mtype_cache;
  vobinfo_cache_counts_t mtype_counts;
  hash_ht_t poolkind_cache;
  vobinfo_cache_counts_t poolkind_counts;
  hash_ht_t tsop_cache;
  vobinfo_cache_counts_t tsop_counts;
  hash_ht_t name_cache;
  vobinfo_cache_counts_t name_counts;
  hash_ht_t dbid_cache;
  hash_ht_t oid_cache;
  vobinfo_cache_counts_t oid_counts;
  /* Modes. */
  int32_t vob_creation_mode;
  int32_t replicated;
  int32_t replay_mode;
  int32_t repair_mode;
  int32_t fix_containers_ignoring_locks;
  tbs_oid_t exporter_oid;
  /* Mastership cache. */
  uint32_t master_cache[VOBINFO_MASTER_CACHE][2];
  hash_ht_t master_cache_table;
  vobinfo_cache_counts_t master_counts;
  /* Facts of the VOB object refreshed at transaction start. */
  int32_t pc_line_count;
  int32_t feature_level;
  int32_t vob_info_stale;
  int64_t vob_info_time;
  int32_t process_vob;
  int32_t lightweight_project_model;
  /* Pool maps. */
  stg_area_t poolmap_area;
  int32_t poolmap_count;
  vobinfo_poolmap_entry_t *poolmap_source;
  vobinfo_poolmap_entry_t *poolmap_target;
  /* Second block of cache state. */
  hash_ht_t userobj_cache;
  credutl_sid_credentials_t userobj_sids;  /* nobody at allocation */
  vobinfo_cache_counts_t userobj_counts;
  hash_ht_t objflags_cache;
  vobinfo_cache_counts_t objflags_counts;
  hash_ht_t objperm_cache;
  vobinfo_cache_counts_t objperm_counts;
  hash_ht_t objtype_cache;
  vobinfo_cache_counts_t objtype_counts;
  /* Current domain. */
  char *domain_name;
  tbs_dbid_t domain_dbid;
  /* Local-VOB memo. */
  int32_t local_known;
  int32_t local_answer;
  /* File copy service memo. */
  int32_t fcs_known;
  int32_t fcs_reachable;
  struct sockaddr_storage fcs_addr;
  int64_t fcs_time;
  int32_t fcs_server_kind;
  int32_t cmd_stack_counter;      /* the command layer's counter at the last outermost start */
  hash_ht_t fstat_cache;
  vobinfo_cache_counts_t fstat_counts;
  int32_t open_cursors;
  int32_t acl_enforcement_cache;
  int32_t replica_preservation_cache;
  int32_t quick_read_state;       /* 0 not tried, 1 the server lacks it, 2 it has it */
  int64_t acl_recovery_time;
  int32_t acl_recovery_mode;
  int32_t acl_recovery_quiet;
  int32_t acls_off;
  hash_ht_t eacl_cache;
  vobinfo_cache_counts_t eacl_counts;
  hash_ht_t verelem_cache;
  vobinfo_cache_counts_t verelem_counts;
  hash_ht_t verbranch_cache;
  vobinfo_cache_counts_t verbranch_counts;
  /* Private to the session core: the outermost start asked the server (a read shortcut
   * did not, and its end and abort have nothing to send). */
  int32_t server_asked;
  /* State of the per-VOB caches beside their tables above (map_cache.h): the enabled flags
   * (the process default when the record is made), the entry counts, the short lists, the
   * name copies, the identities whose answers the permission cache and the name and
   * file-status caches hold, and the replica preservation modes. */
  int32_t mtype_on;
  int32_t mtype_count;
  uint32_t poolkind_list[VOBINFO_POOLKIND_CACHE][2];
  int32_t poolkind_on;
  uint32_t tsop_list[VOBINFO_TSOP_CACHE][2];
  int32_t tsop_on;
  int32_t name_on;
  int32_t name_count;
  stg_area_t name_area;
  int32_t oid_on;
  int32_t oid_count;
  int32_t master_on;
  vobinfo_userobj_entry_t userobj_list[VOBINFO_USEROBJ_CACHE];
  int32_t userobj_on;
  int32_t objflags_on;
  int32_t objflags_count;
  int32_t objperm_on;
  int32_t objperm_count;
  credutl_sid_credentials_t objperm_sids;   /* type NOBODY: no identity yet */
  int32_t objtype_on;
  int32_t objtype_count;
  int32_t fstat_on;
  int32_t fstat_count;
  credutl_sid_credentials_t namestat_sids;  /* type NOBODY: no identity yet */
  hash_ht_t td_preserve_cache;
  int32_t eacl_on;
  int32_t eacl_count;
  int32_t verelem_on;
  int32_t verbranch_on;
} vobinfo_t;

typedef vobinfo_t *vobh_t;

/* --- Finding and making handles --- */

/*
 * Registers the replica `replica_uuid` of the VOB `vob_oid` under the names given (each NULL
 * allowed) and hands out its record, made when the replica is new.  The registration time is
 * renewed and the names given replace those held.  With no_check 0 the open-access check
 * runs; a refusal keeps the record registered.
 * Returns 0, TBS_ST_ERROR for a NULL or null VOB oid, TBS_ST_EACCES (1063) when the VOB is
 * not accessible to the caller, or the access check's status.
 */
QL_API tbs_status_t map_long_register_replica(const tbs_uuid_t *replica_uuid,
                                              const tbs_oid_t *vob_oid, const char *mount_dir,
                                              const char *stg_pname, const char *host,
                                              const char *host_local_pname, int quiet,
                                              int no_check, vobh_t *vobh);
/*
 * Registers a replica from the registry (`rgy_host` and `region` NULL for the defaults).
 * Mode 1 also reads the storage pathname from the VOB tag registry.  A record whose names
 * were set 60 seconds ago or less and that holds a storage pathname, a host and a host-local
 * pathname is used without a registry read.  `msg_host` and `msg_pname` (NULL allowed) only
 * appear in the failure message.  Returns 0, the registry's status, or as
 * map_long_register_replica.
 */
QL_API tbs_status_t map_register_replica_from_rgy(const tbs_uuid_t *replica_uuid,
                                                  const char *rgy_host, const char *region,
                                                  int mode, const char *msg_host,
                                                  const char *msg_pname, int quiet,
                                                  vobh_t *vobh);
/* map_register_replica_from_rgy with the default registry host, no region and mode 1. */
QL_API tbs_status_t map_register_replica(const tbs_uuid_t *replica_uuid, const char *msg_host,
                                         const char *msg_pname, int quiet, vobh_t *vobh);
/*
 * Finds the record of a VOB oid: a mounted one known to the process, else the driver's
 * mount, else (with use_rgy) a known unmounted one or a replica found in the registry.
 * *from_rgy is 1 when the registry was asked, *unique 1 when only one replica qualified
 * (either NULL allowed).  On failure *vobh is NULL.
 * Returns 0, TBS_ST_NOT_FOUND, or the status of the step that failed.
 */
QL_API tbs_status_t map_vob_oid_to_vobh_genl(const tbs_oid_t *vob_oid, int use_rgy, int quiet,
                                             vobh_t *vobh, int *from_rgy, int *unique);
/* map_vob_oid_to_vobh_genl with the registry allowed. */
QL_API tbs_status_t map_vob_oid_to_vobh(const tbs_oid_t *vob_oid, int quiet, vobh_t *vobh,
                                        int *unique);
/* The record of the VOB whose storage directory is `stg_pname`, read from its identity
 * files. */
QL_API tbs_status_t map_stg_pname_to_vobh(const char *stg_pname, int quiet, int no_check,
                                          vobh_t *vobh);
/* The record of the VOB tagged `tag` in the default region; the record keeps the tag.
 * Returns 0, TBS_ST_NOT_FOUND, or the registry's status. */
QL_API tbs_status_t map_vob_tag_to_vobh(const char *tag, int quiet, vobh_t *vobh);

/* --- Releasing --- */

/* Empties the handle's hash entries, closes a database session still open, frees the record
 * and sets *vobh to NULL. */
QL_API tbs_status_t map_unregister_vob(vobh_t *vobh);
/* Frees the vob-server client handle only and sets *vobh to NULL; the record stays. */
QL_API tbs_status_t map_close_resources(vobh_t *vobh);

/* --- Getters --- */

/* The identifiers, copied out; a null value in the record is an internal error (1001). */
QL_API tbs_status_t map_get_vob_oid(vobh_t vobh, tbs_oid_t *vob_oid);
QL_API tbs_status_t map_get_replica_oid(vobh_t vobh, tbs_oid_t *replica_oid);
QL_API tbs_status_t map_get_replica_uuid(vobh_t vobh, tbs_uuid_t *replica_uuid);
/* The VOB tag, read from the default region's tag registry when the record holds none.
 * Returns 0 or TBS_ST_ERROR. */
QL_API tbs_status_t map_get_tag(vobh_t vobh, int quiet, const char **tag);
/* The mount directory, asked of the driver when the record holds none; with tag_fallback
 * the tag stands in for an unmounted VOB.  Returns 0 or TBS_ST_ERROR. */
QL_API tbs_status_t map_get_mount_dir_pname(vobh_t vobh, int quiet, int tag_fallback,
                                            const char **pname);
/* The storage pathname; TBS_ST_ERROR after a message when the record holds none. */
QL_API tbs_status_t map_get_stg_pname(vobh_t vobh, const char **pname);
/* The storage host and host-local pathname, read from the registry when the record holds no
 * host.  On failure both are NULL. */
QL_API tbs_status_t map_get_fsname(vobh_t vobh, const char **host, const char **host_local);
/*
 * A printable name of the VOB for messages: the mount directory, the tag, the storage
 * pathname, "host:host-local pathname" or the replica uuid text; "?" for a NULL or invalid
 * handle.  Never fails.  The text may lie in a static buffer that the next call overwrites.
 */
QL_API const char *map_get_any_vob_name(vobh_t vobh);

/* --- Internal operations of the session core --- */

/* Allocates and initialises a record and appends it to the handle list; NULL when no memory
 * can be had. */
QL_API vobinfo_t *map_alloc_vobinfo(void);
/* Frees a record that is out of the list and the hash, and everything it owns. */
QL_API void map_free_vobinfo(vobinfo_t *record);
/* Enters `record` under both identifiers (a mounted record keeps its place under the VOB
 * oid against one without mount directory). */
QL_API void map_hash_enter_vobinfo(vobinfo_t *record, const tbs_uuid_t *replica_uuid,
                                   const tbs_oid_t *vob_oid);
/* The record entered under an identifier, or NULL. */
QL_API vobinfo_t *map_find_vobinfo_by_replica(const tbs_uuid_t *replica_uuid);
QL_API vobinfo_t *map_find_vobinfo_by_vob_oid(const tbs_oid_t *vob_oid);
/* Replaces the names given (NULL leaves a name as it is); a changed host clears the local
 * and file copy service memos, any change the pool directory pathnames. */
QL_API void map_set_vobinfo_names(vobinfo_t *record, const char *mount_dir,
                                  const char *stg_pname, const char *host,
                                  const char *host_local_pname);

/* --- Storage items --- */

/* Storage items of a VOB storage directory (vob_stg_items_t). */
typedef int32_t vob_stg_items_t;
enum {
  VOB_STG_ITEM_DB = 1,
  VOB_STG_ITEM_DB_LOGS = 2,
  VOB_STG_ITEM_CLEARTEXT = 3,
  VOB_STG_ITEM_DERIVED = 4,
  VOB_STG_ITEM_SOURCE = 5,
  VOB_STG_ITEM_CLEARTEXT_ENTRY = 6,
  VOB_STG_ITEM_DERIVED_ENTRY = 7,
  VOB_STG_ITEM_SOURCE_ENTRY = 8,
  VOB_STG_ITEM_DB_REFORMAT = 9,
  VOB_STG_ITEM_DUMP_DONE = 10,
  VOB_STG_ITEM_DUMP_INPROG = 11,
  VOB_STG_ITEM_VOB_OID = 12,
  VOB_STG_ITEM_REPLICA_UUID = 13,
  VOB_STG_ITEM_DB_OTHER = 14,
  VOB_STG_ITEM_PID = 15,
  VOB_STG_ITEM_PID_ADMIN = 16,
  VOB_STG_ITEM_IDENTITY_SD = 17,
  VOB_STG_ITEM_SCRUBBER_PARAMS = 18,
  VOB_STG_ITEM_SERVER_CONF = 19,
  VOB_STG_ITEM_GROUPS_SD = 20,
  VOB_STG_ITEM_SETUP_LOG = 21,
  VOB_STG_ITEM_ADMIN = 22,
  VOB_STG_ITEM_ADMIN_VOB_SPACE = 23,
  VOB_STG_ITEM_ADMIN_DO_SPACE = 24,
  VOB_STG_ITEM_TDADM_ACLS = 25,
  VOB_STG_ITEM_HOSTNAME = 27,
  VOB_STG_ITEM_SMSETTINGS = 28
};

/* The leaf name of a storage item; an item without one prints "vob storage item (%d) has no
 * name.", sets *name to "" and returns TBS_ST_NOT_FOUND. */
QL_API tbs_status_t map_get_stg_item_leaf_name(vob_stg_items_t item, const char **name);
/*
 * The leaf name (leaf_only), or the storage pathname (the host-local one with host_local), a
 * backslash and the leaf name, in a static buffer that the next call overwrites.
 * Returns 0, the leaf name's or the pathname's failure, or TBS_ST_ENAMETOOLONG.
 */
QL_API tbs_status_t map_get_stg_item_name(vobh_t vobh, vob_stg_items_t item, int leaf_only,
                                          int host_local, const char **name);

QL_END_DECLS

#endif
