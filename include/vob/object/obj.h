/*
 * Generic reads of any object of a VOB: whether it exists, its meta-type and extended name,
 * its element and branch, selector kind, flags, lock, attributes, view information, access,
 * role map and policy, and its process variables.
 *
 * Defaults for this header: calls return a tbs status; the VOB handle is checked first
 * (TBS_ST_ERROR); a missing required argument is refused with "Invalid input arguments to
 * "%s"." and TBS_ST_EINVAL (1072).  Each read runs in a read transaction of its own in area 1,
 * nested into the caller's; a failure aborts only the transaction the call started.  Out
 * arguments are written only on success unless a call says otherwise.  Memory areas are
 * storage areas (ks/stg.h); STG_AREA_HEAP (1) is the heap.
 */
#ifndef VOB_OBJECT_OBJ_H
#define VOB_OBJECT_OBJ_H

#include <stddef.h>
#include <stdint.h>

#include "ks/stg.h"
#include "ql/export.h"
#include "tbs/tbs_fstat.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_ckout.h"
#include "tbs/vob_xdr_event.h"
#include "tbs/vob_xdr_mastership.h"
#include "vob/session/map.h"
#include "vob/session/utl.h"

QL_BEGIN_DECLS

/* Bits of an object's flags word. */
#define OBJ_FLAG_PREDEFINED 0x1u       /* a well-known object */
#define OBJ_FLAG_MERGETYPE 0xE00u      /* merge type, bits 9 to 11 */
#define OBJ_FLAG_MERGETYPE_NEWER 0x800u /* a merge type written by a newer client */
#define OBJ_FLAG_MSDOS 0x1000u         /* line counting in PC text form */
#define OBJ_FLAG_GUARD 0x2000u         /* process guard */
#define OBJ_FLAG_MOD_MASTER 0x2000000u /* mastership checks for metadata changes */

/* Successful lookups a batched read makes in one read transaction. */
#define OBJ_BATCH_TRANS 64

/* --- Existence, meta-types and names --- */

/* *exists 1 when the database knows the dbid, else 0 (no message for an unknown one). */
QL_API tbs_status_t obj_exists(vobh_t vobh, tbs_dbid_t obj, int *exists);
/* mtypes[i] the meta-type of dbids[i]; 0 where the dbid is null or its read failed.  Every
 * OBJ_BATCH_TRANS successful reads end the transaction so that the next read opens a new one. */
QL_API tbs_status_t obj_get_mtypes(vobh_t vobh, const tbs_dbid_t *dbids, int32_t count,
                                   vob_mtype_t *mtypes);
/* The extended name: a version's or derived object's id string, a branch's pathname within
 * its element, else "".  A buffer without room for "" is 1084. */
QL_API tbs_status_t obj_get_name_ext(vobh_t vobh, tbs_dbid_t obj, size_t size, char *buffer);
/* names[i] obj_get_name_ext of dbids[i] copied into `area`, NULL where it failed or the dbid
 * is null; batched as obj_get_mtypes. */
QL_API tbs_status_t obj_get_name_exts(vobh_t vobh, const tbs_dbid_t *dbids, int32_t count,
                                      stg_area_t area, char **names);
/* The name of a named object, else "" (also for a null dbid or an object the database does
 * not know, without a message). */
QL_API tbs_status_t obj_get_name_sil(vobh_t vobh, tbs_dbid_t obj, size_t size, char *buffer);

/* --- Element, branch, data --- */

/* The element of an element, version or branch; 0 for any other kind. */
QL_API tbs_status_t obj_get_elem(vobh_t vobh, tbs_dbid_t obj, tbs_dbid_t *element);
/* The branch of a version or branch; 0 for any other kind. */
QL_API tbs_status_t obj_get_branch(vobh_t vobh, tbs_dbid_t obj, tbs_dbid_t *branch);
/* The data pathname of a version or derived object (`oid`, `element` and `form` passed on to
 * the version's or derived object's routine); 1002 for any other kind. */
QL_API tbs_status_t obj_get_data_pname(vobh_t vobh, tbs_dbid_t obj, const tbs_oid_t *oid,
                                       tbs_dbid_t element, int form, size_t size,
                                       char *buffer);
/* *slink 1 for a symbolic link. */
QL_API tbs_status_t obj_is_slink(vobh_t vobh, tbs_dbid_t obj, int *slink);
/* The selector kind that names the object (in a process VOB of the lightweight project model
 * the project kinds take that model's kinds). */
QL_API tbs_status_t obj_get_selector_kind(vobh_t vobh, tbs_dbid_t obj, vob_objsel_kind_t *kind);
/* The well-known number of a predefined object, 0 for any other. */
QL_API tbs_status_t obj_find_wkobj(vobh_t vobh, tbs_dbid_t obj, vob_wkobj_t *number);

/* --- Flags --- */

/* *set 1 when the object's flags word shares a bit with `mask`, else 0.  The read transaction
 * starts even when the flags cache answers, so that a stale VOB's facts are read again. */
QL_API tbs_status_t obj_get_flag(vobh_t vobh, tbs_dbid_t obj, uint32_t mask, int *set);
QL_API tbs_status_t obj_get_guard_flag(vobh_t vobh, tbs_dbid_t obj, int *set);
QL_API tbs_status_t obj_get_msdos_flag(vobh_t vobh, tbs_dbid_t obj, int *set);
QL_API tbs_status_t obj_get_mod_master(vobh_t vobh, tbs_dbid_t obj, int *set);
/* The merge type 0 to 3; a merge type a newer client wrote is refused (1001). */
QL_API tbs_status_t obj_get_mergetype(vobh_t vobh, tbs_dbid_t obj, int *mergetype);
/* *node the dbid itself; reads nothing. */
QL_API tbs_status_t obj_get_nodeid(vobh_t vobh, tbs_dbid_t obj, tbs_dbid_t *node);

/* --- Lock --- */

/* The object's lock; 1002 when it is not locked.  With STG_AREA_HEAP the record's names are
 * the database client's (released with ob_free_lock_info); with any other area the names
 * and their array are copies in that area. */
QL_API tbs_status_t obj_get_lock(vobh_t vobh, tbs_dbid_t obj, stg_area_t area,
                                 vob_lock_info_t *lock);
/* *obsolete the lock's obsolete flag; 0 when the object is not locked. */
QL_API tbs_status_t obj_get_obsolete(vobh_t vobh, tbs_dbid_t obj, int *obsolete);

/* --- Attributes --- */

/* The value of the object's attribute of type `attype`, its string or bytes in `area`; 1002
 * when the object has none.  *value starts zeroed. */
QL_API tbs_status_t obj_get_attr(vobh_t vobh, tbs_dbid_t obj, tbs_dbid_t attype,
                                 stg_area_t area, vob_value_t *value);
/* *has 1 when the object has an attribute of that type, else 0. */
QL_API tbs_status_t obj_has_attr(vobh_t vobh, tbs_dbid_t obj, tbs_dbid_t attype, int *has);
/* *has 1 when the object has an attribute of that type whose value equals *value. */
QL_API tbs_status_t obj_has_attr_value(vobh_t vobh, tbs_dbid_t obj, tbs_dbid_t attype,
                                       const vob_value_t *value, int *has);

/* --- View information --- */

/* What the database holds of the object for a view: its oid, meta-type, element, file status
 * (merged with the element's when `merge` is set, under `text_mode`) and whether the element
 * is checked out in that view; 1002 for an object the database does not know. */
QL_API tbs_status_t obj_get_view_info(vobh_t vobh, tbs_dbid_t obj, int merge, tbs_dbid_t view,
                                      int text_mode, tbs_oid_t *oid, vob_mtype_t *mtype,
                                      tbs_dbid_t *element, tbs_fstat_db_t *fstat,
                                      int *checked_out);
/* The same for the object of `oid`; its dbid in place of the oid. */
QL_API tbs_status_t obj_get_view_info_by_oid(vobh_t vobh, const tbs_oid_t *oid, int merge,
                                             tbs_dbid_t view, int text_mode, tbs_dbid_t *dbid,
                                             vob_mtype_t *mtype, tbs_dbid_t *element,
                                             tbs_fstat_db_t *fstat, int *checked_out);
/* dbids[i] of oids[i] (0 for an unknown oid), in one database call. */
QL_API tbs_status_t obj_oids_to_dbids(vobh_t vobh, const tbs_oid_t *oids, int32_t count,
                                      tbs_dbid_t *dbids);

/* --- Access --- */

/* *visible 1 when the caller may see the object's name. */
QL_API tbs_status_t obj_is_visible(vobh_t vobh, tbs_dbid_t obj, int flag, int *visible);
/* *readable 1 when the caller may read the object (every object below feature level 8 or
 * while ACLs are not enforced, without a database call). */
QL_API tbs_status_t obj_is_readable(vobh_t vobh, tbs_dbid_t obj, int flag, int *readable);
/* The caller's permission bits on the object (feature level 8 and up); 1063 when the object
 * is not readable. */
QL_API tbs_status_t obj_get_permission(vobh_t vobh, tbs_dbid_t obj, uint32_t *permissions);
/* The role map that protects the VOB object, an element, a policy or a role map (1072 for
 * another kind, and below feature level 8); with `use_default` 1 an object without one is
 * protected by the well-known default role map.  *rolemap is 0 on failure. */
QL_API tbs_status_t obj_get_rolemap(vobh_t vobh, tbs_dbid_t obj, int skip_check,
                                    int check_arg, int use_default, tbs_dbid_t *rolemap);
/* The policy of the object's role map; 0 for none and below feature level 8. */
QL_API tbs_status_t obj_get_policy(vobh_t vobh, tbs_dbid_t obj, tbs_dbid_t *policy);
/* *allowed 1 when the caller may create an object of the type kinds, project types, policies
 * or role maps; another meta-type is 1072. */
QL_API tbs_status_t obj_allowed_to_create_obj(vobh_t vobh, vob_mtype_t mtype, int *allowed);

/* --- Process variables --- */

/* The variable's value as text in `area` (an object value as its selector without a VOB
 * part); 1002 and *text NULL when it is not set. */
QL_API tbs_status_t obj_get_process_var(vobh_t vobh, tbs_dbid_t obj, const char *name,
                                        stg_area_t area, char **text);
/* Frees a heap text of obj_get_process_var. */
QL_API tbs_status_t obj_free_process_var(vobh_t vobh, char *text);
/* 0 when the variable equals `expected` byte for byte; 1087 when it differs.  An unset
 * variable matches a NULL expectation and the read's 1002 is returned. */
QL_API tbs_status_t obj_test_process_var(vobh_t vobh, tbs_dbid_t obj, const char *name,
                                         const char *expected);
/* --- Mastership --- */

/* Object flag bits the mastership checks read. */
#define OBJ_FLAG_REQMASTER_DENIED 0x200000u /* branch, branch type, version: requests denied */
#define OBJ_FLAG_REQMASTER_ENABLED 0x400000u /* local replica: requests enabled here */
#define OBJ_FLAG_REQMASTER_TYPE_DENIED 0x400000u /* branch type: denied for all instances */
#define OBJ_FLAG_REPLICA_DELETED 0x200u
#define OBJ_FLAG_REPLICA_REMOVED 0x400u

/* Bits of a blocker entry. */
#define OBJ_BLOCKER_CKOUT 1u
#define OBJ_BLOCKER_LOCK 2u
#define OBJ_BLOCKER_DENIED 4u

/* One entry of a blocker list: a branch or branch type and what blocks there. */
typedef struct obj_chmaster_blocker {
  tbs_dbid_t dbid;
  uint32_t bits;
} obj_chmaster_blocker_t;

/* What blocks a transfer of a branch type's mastership.  A list starts zeroed; its entries
 * live in the heap (room for 50 at first, growing to twice the room or to count + 1). */
typedef struct obj_chmaster_blockers {
  uint32_t count;
  obj_chmaster_blocker_t *entries;
  uint32_t room;
  uint32_t ckout_count;
  uint32_t lock_count;
  uint32_t denied_count;
} obj_chmaster_blockers_t;

/* Indexes of the states of vob_obj_rfm_blockers_t.value (1 not examined, 2 blocks, 3 clear);
 * its flag is the "complete" mark. */
#define OBJ_RFM_MASTERSHIP 0
#define OBJ_RFM_REPLICA_DELETED 1
#define OBJ_RFM_REPLICA_REMOVED 2
#define OBJ_RFM_LOCKS 3
#define OBJ_RFM_REPLICA_REQUESTS 4
#define OBJ_RFM_TYPE_REQUESTS 5
#define OBJ_RFM_OBJECT_REQUESTS 6
#define OBJ_RFM_CHECKOUTS 7
#define OBJ_RFM_NOT_EXAMINED 1
#define OBJ_RFM_BLOCKS 2
#define OBJ_RFM_CLEAR 3

/* The record of obj_reqmaster_is_denied_genl. */
typedef struct obj_reqmaster_denied_args {
  tbs_dbid_t obj;
  int report;                      /* fill `blockers` with every step's state */
  int denied;                      /* out */
  vob_obj_rfm_blockers_t *blockers; /* required with `report` */
} obj_reqmaster_denied_args_t;

/* The master replica of any object: the cached master, a version's checkout master or its
 * branch's, a branch's or (default mastership) its type's; the local replica for trigger
 * types, pools, derived objects and tree elements.  With `no_default` a default-mastership
 * branch answers 0. */
QL_API tbs_status_t obj_get_master(vobh_t vobh, tbs_dbid_t obj, int no_default,
                                   tbs_dbid_t *replica);
QL_API tbs_status_t obj_get_branch_master(vobh_t vobh, tbs_dbid_t branch, int no_default,
                                          tbs_dbid_t *replica);
/* *local 1 when the object's own cached master is the local replica. */
QL_API tbs_status_t obj_has_local_mastership(vobh_t vobh, tbs_dbid_t obj, int *local);
/* Are requests for mastership of a version, branch or branch type denied?  1043 below
 * feature level 2, 1072 for another kind. */
QL_API tbs_status_t obj_reqmaster_is_denied_genl(vobh_t vobh, obj_reqmaster_denied_args_t *args);
QL_API tbs_status_t obj_reqmaster_is_denied(vobh_t vobh, tbs_dbid_t obj, int *denied);
/* *blocks 1 when an ordinary checkout (no master replica of its own) is on the branch. */
QL_API tbs_status_t obj_branch_has_blocking_ckouts(vobh_t vobh, tbs_dbid_t branch, int *blocks);
/* Appends to `list` the default-mastership branches of the branch type that a checkout, a
 * lock or (with `request`) a denial blocks, and with `request` the type itself when locked. */
QL_API tbs_status_t obj_brtype_has_chmaster_blockers(vobh_t vobh, tbs_dbid_t brtype, int request,
                                                     obj_chmaster_blockers_t *list);
/* Frees the list's entries and clears the pointer. */
QL_API void obj_brtype_free_chmaster_blockers(vobh_t vobh, obj_chmaster_blockers_t *list);
/* Prints a warning for each blocker of the list; with `report` the locked entries' oids go to
 * `blockers` (at most 10) and a denied entry marks the type requests blocking. */
QL_API tbs_status_t obj_brtype_report_req_master_blockers(vobh_t vobh,
                                                          const obj_chmaster_blockers_t *list,
                                                          int report,
                                                          vob_obj_rfm_blockers_t *blockers);
/* The check the local replica runs when `replica` requests mastership of a branch, branch
 * type or version: 1038 checkouts block, 1039 requests denied, 1040 locks block, 1041 the
 * local replica is not the master, 1043 feature level below 2, 1047 the requester already
 * masters it, 1048 a version that is not the latest.  With `report` the record says what
 * blocks and the check answers 0 (1041 and access failures still end it). */
QL_API tbs_status_t obj_chk_req_master_genl(vobh_t vobh, tbs_dbid_t obj, tbs_dbid_t replica,
                                            int report, vob_obj_rfm_blockers_t *blockers);
QL_API tbs_status_t obj_chk_req_master(vobh_t vobh, tbs_dbid_t obj, tbs_dbid_t replica);

/* --- File status and searches --- */

/* *is 1 for a version or derived object whose file status is a regular file. */
QL_API tbs_status_t obj_is_file(vobh_t vobh, tbs_dbid_t obj, int *is);
/* *is 1 for elements, branches and directory versions, and for versions and derived objects
 * whose file status is a directory. */
QL_API tbs_status_t obj_is_dir(vobh_t vobh, tbs_dbid_t obj, int *is);
/* The first event of `kind` on the object (1002 when none, also for an unreadable object):
 * its handle (NULL allowed) and record (NULL allowed; its texts in `area`). */
QL_API tbs_status_t obj_find_event(vobh_t vobh, tbs_dbid_t obj, vob_evkind_t kind,
                                   stg_area_t area, tbs_dbid_t *event, vob_event_info_t *info);
/* The first event with operation `op` and related object `related`. */
QL_API tbs_status_t obj_find_md_event(vobh_t vobh, tbs_dbid_t obj, vob_op_t op,
                                      tbs_dbid_t related, stg_area_t area, tbs_dbid_t *event,
                                      vob_event_info_t *info);
/* *has 1 when an arrow of the type (0 any) leaves (`from` 1) or arrives at the object. */
QL_API tbs_status_t obj_has_hlink(vobh_t vobh, tbs_dbid_t obj, tbs_dbid_t hltype, int from,
                                  int *has);

/* The record of obj_find_hlink. */
typedef struct obj_find_hlink_args {
  vobh_t vobh;
  tbs_dbid_t obj;
  vobh_t far_vobh;
  tbs_dbid_t far_obj;
  tbs_dbid_t hltype;
  vobh_t hlink_vobh; /* out */
  tbs_dbid_t hlink;  /* out, required */
} obj_find_hlink_args_t;

/* The first hyperlink of the type from the object to the far object; 1002 when none. */
QL_API tbs_status_t obj_find_hlink(obj_find_hlink_args_t *args);
/* The same for the well-known hyperlink type `number`, scanning the side with fewer arrows. */
QL_API tbs_status_t obj_find_wk_hlink(vobh_t vobh, tbs_dbid_t obj, vobh_t far_vobh,
                                      tbs_dbid_t far_obj, vob_wkobj_t number,
                                      vobh_t *hlink_vobh, tbs_dbid_t *hlink);
/* *has 1 when the object carries the trigger type in the list `selector` names. */
QL_API tbs_status_t obj_has_trigger(vobh_t vobh, tbs_dbid_t obj, tbs_dbid_t trtype, int selector,
                                    int *has);
/* The stored file status; without one, zeros and "NOBODY" (the creator's for hyperlinks,
 * pools, types, replicas and project objects). */
QL_API tbs_status_t obj_get_stored_fstat_db(vobh_t vobh, tbs_dbid_t obj, tbs_fstat_db_t *fstat);
/* The file status handed out: versions and branches take their element's view. */
QL_API tbs_status_t obj_get_fstat_db(vobh_t vobh, tbs_dbid_t obj, int text_mode,
                                     tbs_fstat_db_t *fstat);
/* The owner and group (the element's for versions and branches). */
QL_API tbs_status_t obj_get_owner_group(vobh_t vobh, tbs_dbid_t obj, credutl_sid_t *user,
                                        credutl_sid_t *group);
/* The creator and group: the stored ones, else those of the creation event. */
QL_API tbs_status_t obj_get_creator_group(vobh_t vobh, tbs_dbid_t obj, int no_perm_check,
                                          credutl_sid_t *user, credutl_sid_t *group);

QL_END_DECLS

#endif
