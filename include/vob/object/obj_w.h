/*
 * The write side of object records and their history events: events recorded on objects,
 * records created, renamed and deleted, and their oid, meta-type, flags, file status and merge
 * type set.  Every call runs in a write transaction of its own, nested into the caller's.
 *
 * Defaults for this header: calls return a tbs status.  Threads: the bound thread.
 */
#ifndef VOB_OBJECT_OBJ_W_H
#define VOB_OBJECT_OBJ_W_H

#include "ks/stg.h"
#include "ql/export.h"
#include "tbs/tbs_fstat.h"
#include "tbs/tbs_status.h"
#include "tbs/vob_xdr_event.h"
#include "tbs/vob_xdr_mastership.h"
#include "vob/session/map.h"
#include "vob/session/oplog_xdr.h"

QL_BEGIN_DECLS

/* An object that blocks a mastership change and why: 0x1 checked out, 0x2 locked, 0x4 denied
 * by branch. */
typedef struct obj_blocking_obj_s {
  tbs_dbid_t dbid;
  uint32_t reasons;
} obj_blocking_obj_t;
typedef struct obj_blocking_objs_s {
  uint32_t count;
  obj_blocking_obj_t *objs;
  uint32_t checkouts;
  uint32_t locks;
} obj_blocking_objs_t;

/* --- Creation --- */
/* A record of `mtype` (1, 2, 3, 5 to 18, 20, 24, 25, 27 to 44) with a fresh oid, its creation
 * event from `event`; *dbid 0 after any failure. */
QL_API tbs_status_t obj_create(vobh_t vobh, const char *name, int32_t mtype, tbs_dbid_t type,
                               tbs_dbid_t master, const vob_event_info_t *event,
                               tbs_dbid_t *dbid, tbs_dbid_t *event_dbid);
/* As obj_create_with_oid_rolemap without role map. */
QL_API tbs_status_t obj_create_with_oid(vobh_t vobh, const tbs_oid_t *oid, const char *name,
                                        int32_t mtype, tbs_dbid_t type, tbs_dbid_t master,
                                        const vob_event_info_t *event,
                                        const tbs_fstat_db_t *fstat, tbs_dbid_t *dbid,
                                        tbs_dbid_t *event_dbid);
/* A record with `oid`: a derived object (9) comes without an event record, every other kind
 * with one (1072); a held oid answers 1067 for a derived object, else 1001 after the internal
 * error; project-layer kinds (27 to 42) only in a process VOB.  The role map is used from
 * feature level 8; the file status is stored without inode and access time.  With an event
 * record more than a day older than the VOB server's clock an import event follows (never for
 * 3, 6, 8, 11 or in replay).  *dbid 0 after any failure. */
QL_API tbs_status_t obj_create_with_oid_rolemap(vobh_t vobh, const tbs_oid_t *oid,
                                                const char *name, int32_t mtype,
                                                tbs_dbid_t type, tbs_dbid_t master,
                                                tbs_dbid_t rolemap, const vob_event_info_t *event,
                                                const tbs_fstat_db_t *fstat, tbs_dbid_t *dbid,
                                                tbs_dbid_t *event_dbid);

/* --- Events --- */
/* Records an event of `kind` on `obj` (and `elem`, 0 for none) from a copy of `info` whose
 * operation becomes `op` unless it holds a project-model operation (88 on), kept; the older
 * form with whole seconds below feature level 7.  1072 without `info`. */
QL_API tbs_status_t obj_add_event_elem(vobh_t vobh, tbs_dbid_t obj, tbs_dbid_t elem,
                                       vob_evkind_t kind, vob_op_t op, tbs_dbid_t related,
                                       const vob_event_info_t *info, tbs_dbid_t *event);
/* As obj_add_event_elem with the element `obj` belongs to. */
QL_API tbs_status_t obj_add_event(vobh_t vobh, tbs_dbid_t obj, vob_evkind_t kind, vob_op_t op,
                                  tbs_dbid_t related, const vob_event_info_t *info,
                                  tbs_dbid_t *event);
/* As obj_add_event with `text` merged into the comment by `mode` (event_combine_comments in
 * the record's area, which must not be 0: 1072). */
QL_API tbs_status_t obj_add_event_com(vobh_t vobh, tbs_dbid_t obj, vob_evkind_t kind,
                                      vob_op_t op, tbs_dbid_t related,
                                      const vob_event_info_t *info, const char *text, int mode,
                                      tbs_dbid_t *event);

/* --- Renaming --- */
/* Renames the object (types 12 to 18, 20, replicas, project-layer objects; 28 and 30 to 42 from
 * feature level 1) after its access checks; with `entry` the object and name come from a
 * replayed "rename" (level 1), "rntype" or "rnreplica" entry.  The checked name is stored,
 * copied into `buffer` (1084 when it does not fit) and recorded as a modify event; a
 * replicated VOB logs the caller's text when `log` is set. */
QL_API tbs_status_t obj_set_name_loggable(vobh_t vobh, tbs_dbid_t obj, const char *name,
                                          int checks, const vob_event_info_t *event,
                                          const vob_oplog_ent_t *entry, int log, int unique,
                                          tbs_dbid_t join, size_t size, char *buffer,
                                          int no_root);
/* obj_set_name_loggable without join or no-root switch; `reserved` is not read. */
QL_API tbs_status_t obj_set_name(vobh_t vobh, tbs_dbid_t obj, const char *name, int checks,
                                 const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                                 int log, int unique, int reserved, size_t size, char *buffer);
/* With a join dbid: a name in use is joined to that object's name. */
QL_API tbs_status_t obj_set_name_genl(vobh_t vobh, tbs_dbid_t obj, const char *name, int checks,
                                      const vob_event_info_t *event,
                                      const vob_oplog_ent_t *entry, int log, int unique,
                                      int reserved, tbs_dbid_t join, size_t size, char *buffer);
/* With the access check that does not accept the privileged user when `no_root` is set. */
QL_API tbs_status_t obj_set_name_int(vobh_t vobh, tbs_dbid_t obj, const char *name, int checks,
                                     const vob_event_info_t *event,
                                     const vob_oplog_ent_t *entry, int log, int unique,
                                     int reserved, size_t size, char *buffer, int no_root);

/* --- Fields (no event, no log entry: the callers record and log the change) --- */
/* Sets (`set` non-zero) or clears the bits of `mask` in the object's flags word. */
QL_API tbs_status_t obj_set_flag(vobh_t vobh, tbs_dbid_t obj, uint32_t mask, int set);
/* A new oid, not null (1001) and not held (1001 after the internal error); the oid cache is
 * emptied. */
QL_API tbs_status_t obj_set_oid(vobh_t vobh, tbs_dbid_t obj, const tbs_oid_t *oid);
/* A new meta-type; the meta-type cache is emptied. */
QL_API tbs_status_t obj_set_mtype(vobh_t vobh, tbs_dbid_t obj, int32_t mtype);
/* The file status, stored and cached without inode and access time. */
QL_API tbs_status_t obj_set_fstat_db(vobh_t vobh, tbs_dbid_t obj, const tbs_fstat_db_t *fstat);
/* The merge type 0 to 7 in bits 0x200, 0x400, 0x800 of an element type's flags (above 7:
 * 1001 after the internal error). */
QL_API tbs_status_t obj_set_mergetype(vobh_t vobh, tbs_dbid_t eltype, int mergetype);

/* --- Deletion --- */
/* Deletes the record (not a predefined one, except derived objects), after its dependants,
 * with its hyperlinks and, for a directory version, its names. */
QL_API tbs_status_t obj_delete(vobh_t vobh, tbs_dbid_t obj, const vob_event_info_t *event);
/* A version's hyperlink that could not be got: deleted through its handle when both ends have
 * a VOB handle; else its message (a warning and `located` when nothing is unavailable). */
QL_API tbs_status_t obj_cleanup_broken_ver_hlink(vobh_t vobh, tbs_dbid_t hlinkh,
                                                 const vob_event_info_t *event, tbs_dbid_t obj,
                                                 const char *vob_oid_text,
                                                 tbs_status_t located);
/* Removes the object from every directory version that names it (16 parents, 4 names a
 * call), without moving it to lost+found. */
QL_API tbs_status_t obj_uncat_from_all(vobh_t vobh, tbs_dbid_t obj, const vob_event_info_t *event);
/* Deletes every event of the object, 32 per batch. */
QL_API tbs_status_t obj_delete_events(vobh_t vobh, tbs_dbid_t obj);

/* --- Small routines --- */
/* a when b is 0, b when a is 0 or both are equal, else 1001. */
QL_API tbs_status_t obj_merge_status(tbs_status_t a, tbs_status_t b);
/* Traces the list while "vob/obj" traces at level 1; prints nothing otherwise. */
QL_API tbs_status_t obj_report_blocking_objs(const obj_blocking_objs_t *list, vobh_t vobh);

/* --- Attributes and trigger types on objects --- */
/* Adds the attribute of type `attype` with `value` to `obj` (kinds 1, 2, 3, 5 to 18, 20, 24, 27
 * to 44), after the value check, the occurrence rule of the type (1 to 3: versions only, one
 * per element, per branch or per version) and the access check; below feature level 1 kinds
 * other than elements, branches, versions, symbolic links and hyperlinks take only the
 * "FeatureLevel" type.  With `replace` an attribute of the type that the object or (by the
 * rule) another version holds is removed first, "rmattr" checked on both.  The modify event
 * carries "Added attribute ..." unless `no_comment`; a replicated VOB logs "mkattr" with `log`.
 * With `entry` the object, type and value come from a replayed "mkattr" and replace is on. */
QL_API tbs_status_t obj_add_attr(vobh_t vobh, tbs_dbid_t obj, tbs_dbid_t attype,
                                 const vob_value_t *value, int replace, int no_comment,
                                 const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                                 int log);
/* The object that already holds an attribute of `attype` against the rule `occurs`: `obj`
 * itself, else (rule 1) a version of `element` or (rule 2) a version on obj's branch; 0 for
 * none. */
QL_API tbs_status_t obj_find_conflicting_attr(vobh_t vobh, tbs_dbid_t attype, tbs_dbid_t obj,
                                              tbs_dbid_t element, vob_occurs_t occurs,
                                              tbs_dbid_t *holder);
/* Removes the object's attribute of type `attype` ("No attribute of type ... on object" and
 * 1001 when it has none); logs "rmattr" as obj_add_attr logs. */
QL_API tbs_status_t obj_drop_attr(vobh_t vobh, tbs_dbid_t obj, tbs_dbid_t attype,
                                  const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                                  int log);
/* Puts an element-trigger type on the object's own list (`list` 1) or on a directory
 * element's inheritance list (0).  On the own list the type's element-type restriction must
 * admit the object's type unless `skip_restriction`; a mismatch with `quiet` adds nothing and
 * answers 0, without it warns and answers 1001.  Not logged. */
QL_API tbs_status_t obj_add_trigger(vobh_t vobh, tbs_dbid_t obj, tbs_dbid_t trtype, int list,
                                    int skip_restriction, int quiet,
                                    const vob_event_info_t *event);
/* Takes the trigger type off the list ("Trigger ... not found" and 1001 when it is not there).
 * Not logged. */
QL_API tbs_status_t obj_drop_trigger(vobh_t vobh, tbs_dbid_t obj, tbs_dbid_t trtype, int list,
                                     const vob_event_info_t *event);
/* --- Locks --- */
/* Locks `obj` (1 to 3, 5, 6, 8, 11 to 18, 20, 27 to 39, 41 to 44; versions from feature level 5)
 * against change, excepting the `count` users named in `users` (absent when 0), or as
 * obsolete (no users).  An object already locked is refused unless `replace` is set; the old
 * lock is then removed first, with its unlock event.  A lock of the VOB object on all users
 * also locks both database areas.  Obsolete locks of replicated kinds are logged in a
 * replicated VOB when `log` is set.  With `entry` (a received "lock") the object, the obsolete
 * mark and the event come from it, with no users.  No transaction may be open: it runs its own
 * (with the transaction in progress 1001 after the internal error). */
QL_API tbs_status_t obj_lock(vobh_t vobh, tbs_dbid_t obj, int obsolete, int replace,
                             const char *const *users, int32_t count,
                             const vob_event_info_t *event, int log,
                             const vob_oplog_ent_t *entry);
/* Removes the lock of `obj` with its unlock event ("Object is not locked." and 1001 when it
 * has none); the VOB object's all-users lock unlocks both database areas first.  Logging,
 * replay (a received "unlock") and the transaction rule as for obj_lock. */
QL_API tbs_status_t obj_unlock(vobh_t vobh, tbs_dbid_t obj, const vob_event_info_t *event,
                               int log, const vob_oplog_ent_t *entry);
/* --- Mastership: changes of master, requests, their switches and the checkout flags --- */
/* The change of master of `obj` to `replica` in a write transaction of its own (nested into the
 * caller's).  `override` skips the blocking-checkout and lock checks of branches and branch
 * types and the checkout-master check of versions; `set_default` makes a branch's mastership
 * default, or hands every branch of a branch type that the local replica masters explicitly
 * back to default mastership (the replica must then be the local one: 1072).  With `entry` the
 * object, replica and switch come from a received "chmaster" entry (kind 75 from feature level
 * 1, or 55).  `access_flag` goes to the mastership access check.  An entry of kind 75, or 55
 * below feature level 1, is appended when the VOB is replicated and `log` is set. */
QL_API tbs_status_t obj_set_master_loggable_int(vobh_t vobh, tbs_dbid_t obj, tbs_dbid_t replica,
                                                const vob_event_info_t *event, int override,
                                                int set_default, const vob_oplog_ent_t *entry,
                                                int log, int access_flag);
/* Logged, with the access-check flag 0; the replay's form. */
QL_API tbs_status_t obj_set_master(vobh_t vobh, tbs_dbid_t obj, tbs_dbid_t replica,
                                   const vob_event_info_t *event, int override, int set_default,
                                   const vob_oplog_ent_t *entry);
/* Logged, with the caller's access-check flag; the public path's form. */
QL_API tbs_status_t obj_set_master_int(vobh_t vobh, tbs_dbid_t obj, tbs_dbid_t replica,
                                       const vob_event_info_t *event, int override,
                                       int set_default, const vob_oplog_ent_t *entry,
                                       int access_flag);
/* With the caller's log switch and the access-check flag 0. */
QL_API tbs_status_t obj_set_master_loggable(vobh_t vobh, tbs_dbid_t obj, tbs_dbid_t replica,
                                            const vob_event_info_t *event, int override,
                                            int set_default, const vob_oplog_ent_t *entry,
                                            int log);
/* Grants `replica`'s request for mastership of a branch, branch type or version (a version
 * stands for its branch) after the request checks: with `report` every check is written into
 * it and any refusal there fails with 1001; without, a refusal answers its own status.  The
 * event record is required (1072).  *out is set to 0. */
QL_API tbs_status_t obj_req_master_genl(vobh_t vobh, tbs_dbid_t obj, tbs_dbid_t replica,
                                        const vob_event_info_t *event,
                                        vob_obj_rfm_blockers_t *report, int *out);
QL_API tbs_status_t obj_req_master(vobh_t vobh, tbs_dbid_t obj, tbs_dbid_t replica,
                                   const vob_event_info_t *event, int *out);
/* Enables (1) or disables (0) mastership requests at a replica: feature level 2, the VOB owner
 * or a privileged user (1051 without a message); 1067 when it is already so. */
QL_API tbs_status_t obj_enable_reqmaster_replica(vobh_t vobh, tbs_dbid_t replica, int enable,
                                                 const vob_event_info_t *event);
/* Denies (1) or allows (0) mastership requests for a branch or branch type, with
 * `all_instances` for all the branches of a branch type (a local copy of a global type changes
 * its global definition); 1041 when the local replica does not master the object, 1067 when
 * nothing changes. */
QL_API tbs_status_t obj_deny_reqmaster(vobh_t vobh, tbs_dbid_t obj, int deny, int all_instances,
                                       const vob_event_info_t *event);
/* Sets (1) or clears (0) the object's mod-master flag; with `type_switch` a shared type is
 * refused.  Outside replay the object must be mastered here (1001, no message). */
QL_API tbs_status_t obj_set_mod_master(vobh_t vobh, tbs_dbid_t obj, int type_switch, int value);
/* Clears the checkout flags of a branch and its holding checkout, which becomes unmastered. */
QL_API tbs_status_t obj_find_ckout_clear_flags(vobh_t vobh, tbs_dbid_t branch);
/* Records a protect event on an element after its replica changed owner and, for a file
 * element, reprotects its containers after the commit.  No transaction may be open. */
QL_API tbs_status_t obj_replica_reprotect_container(vobh_t vobh, tbs_dbid_t element,
                                                    const vob_event_info_t *event);

QL_END_DECLS

#endif
