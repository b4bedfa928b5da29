/*
 * Derived objects in the VOB: their records, names, configuration records, the views' reference
 * counts, and their creation and deletion.
 *
 * Defaults for this header: calls return a tbs status; the VOB handle is checked first; a
 * derived object is a database id unless the argument says oid.  Texts are written into the
 * caller's buffer of `size` bytes with their terminator; one that does not fit is
 * TBS_ST_ENAMETOOLONG (1084).  Batch listings follow the cursor protocol of ob_d.h.
 */
#ifndef VOB_VERSION_DO_H
#define VOB_VERSION_DO_H

#include <stddef.h>

#include "ks/imsg.h"
#include "ks/stg.h"

#include "ql/export.h"
#include "tbs/tbs_cr.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_ckout.h"
#include "tbs/vob_xdr_event.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

struct ob_cursor; /* vob/object/ob_d.h */

/* --- Reads --- */

/* The id string of a derived object: its short date-time token, ".", its dbid. */
QL_API tbs_status_t do_get_idstr(vobh_t vobh, tbs_dbid_t dobj, size_t size, char *buffer);
/* The record's parts asked for (each pointer may be NULL; the three name outputs come
 * together).  With STG_AREA_HEAP the name arrays are the database's own, released with
 * do_free_name_info; with another area they are copied into it.  *in_use: the data is in a
 * container, or some view still refers to the derived object. */
QL_API tbs_status_t do_get_info(vobh_t vobh, tbs_dbid_t dobj, stg_area_t area,
                                tbs_dbid_t **elements, char ***names, int32_t *count,
                                tbs_oid_t *oid, vob_cr_h_t *crh, int *has_data, int *in_use,
                                tbs_dbid_t *pool);
/* do_get_info asking for the names only. */
QL_API tbs_status_t do_get_names(vobh_t vobh, tbs_dbid_t dobj, stg_area_t area,
                                 tbs_dbid_t **elements, char ***names, int32_t *count);
/* Releases the names that do_get_info handed over with area 1. */
QL_API tbs_status_t do_free_name_info(vobh_t vobh, tbs_dbid_t *elements, char **names,
                                      int32_t count);
/* Where a derived object's data lies: *has_data 1 with the container and its pool when it is
 * in a container of the VOB, else 0 with the view that holds it (pool 0). */
QL_API tbs_status_t do_get_locn_info(vobh_t vobh, tbs_dbid_t dobj, int *has_data,
                                     tbs_dbid_t *pool, tbs_dbid_t *container);
/* The data pathname of a derived object (`form` selects the host's or the VOB host's form);
 * 1002 when its data is not in the VOB. */
QL_API tbs_status_t do_get_data(vobh_t vobh, tbs_dbid_t dobj, int form, size_t size,
                                char *buffer);
/* The container records of `number` derived objects (procedure 174's arguments). */
QL_API tbs_status_t do_oids_get_containers(vobh_t vobh, const tbs_oid_t *dos, int32_t number,
                                           size_t size, vob_do_container_info_t *containers,
                                           int32_t *count);
/* The configuration record of a derived object (0 and 1002 when none). */
QL_API tbs_status_t do_get_crh(vobh_t vobh, tbs_dbid_t dobj, vob_cr_h_t *crh);
QL_API tbs_status_t do_oid_get_crh(vobh_t vobh, const tbs_oid_t *oid, vob_cr_h_t *crh);
/* The configuration records of `count` derived objects, 50 per database call; *found the
 * number the database answered for. */
QL_API tbs_status_t do_oid_get_crhs(vobh_t vobh, int32_t count, const tbs_oid_t *oids,
                                    vob_cr_h_t *crhs, int32_t *found);
/* The view and compressed data of a derived object's configuration record. */
QL_API tbs_status_t do_get_cr(vobh_t vobh, tbs_dbid_t dobj, tbs_dbid_t *view,
                              tbs_cr_compressed_t **cr);
QL_API tbs_status_t do_oid_get_cr(vobh_t vobh, const tbs_oid_t *oid, tbs_dbid_t *view,
                                  tbs_cr_compressed_t **cr);
/* The stored file status of a derived object whose data is in the VOB (*has_data 0 else). */
QL_API tbs_status_t do_oid_get_fstat_if_data(vobh_t vobh, const tbs_oid_t *oid, int *has_data,
                                             tbs_fstat_db_t *fstat);
/* The derived object of a leaf with a derived-object id (`dir_elem` is not used); without a
 * VOB handle only *index (the length of the name part) is found.  1002 when none. */
QL_API tbs_status_t do_lookup_idstr(vobh_t vobh, tbs_dbid_t dir_elem, const char *leaf,
                                    tbs_dbid_t *dobj, int32_t *index);
/* The next batch of derived objects named `name` in the directory element. */
QL_API tbs_status_t do_next_named_dos(vobh_t vobh, tbs_dbid_t dir_elem, const char *name,
                                      struct ob_cursor **cursor, int32_t max, tbs_dbid_t *dos,
                                      int32_t *count);
/* The next batch of every derived object named in the directory element. */
QL_API tbs_status_t do_next_dos_in_dir(vobh_t vobh, tbs_dbid_t dir_elem,
                                       struct ob_cursor **cursor, int32_t max, tbs_dbid_t *dos,
                                       int32_t *count);
/* The next candidate built with the same two values and hashes, one per call; the cursor is
 * released (and nulled) by the call that finishes the database's listing. */
QL_API tbs_status_t do_next_named_hash_do(vobh_t vobh, tbs_dbid_t dir_elem, const char *name,
                                          uint32_t value1, uint32_t value2,
                                          const tbs_cr_dep_hash_t *hashes, int32_t hash_count,
                                          struct ob_cursor **cursor, tbs_dbid_t *dobj);
/* The next derived objects whose name in the directory element lies directly below `prefix`. */
QL_API tbs_status_t do_next_dos_in_junk_dir(vobh_t vobh, tbs_dbid_t dir_elem,
                                            const char *prefix, struct ob_cursor **cursor,
                                            int32_t max, tbs_dbid_t *dos, int32_t *count);

/* --- Reference counts (the reference area) --- */

/* The total reference count of a derived object; -1 and 1002 when it has none. */
QL_API tbs_status_t do_get_ref(vobh_t vobh, tbs_dbid_t dobj, int32_t *count);
QL_API tbs_status_t do_oid_get_ref(vobh_t vobh, const tbs_oid_t *oid, int32_t *count);
/* The next batch of views that refer to the derived object, with their counts. */
QL_API tbs_status_t do_oid_next_ref_views(vobh_t vobh, const tbs_oid_t *oid,
                                          struct ob_cursor **cursor, int32_t max,
                                          tbs_uuid_t *views, int32_t *link_counts,
                                          int32_t *count);
/* The view's link counts of `number` derived objects (procedure 347's arguments). */
QL_API tbs_status_t do_get_view_link_counts(vobh_t vobh, int32_t number, const tbs_uuid_t *view,
                                            const tbs_oid_t *dos, int32_t *count,
                                            int32_t *link_counts);
/* The next batch of derived objects the view refers to, with their counts. */
QL_API tbs_status_t do_lc_next_view_link_counts(vobh_t vobh, const tbs_uuid_t *view,
                                                struct ob_cursor **cursor, int32_t max,
                                                tbs_oid_t *dos, int32_t *link_counts,
                                                int32_t *count);
/* Changes the view's reference count of the derived object by `change` (signed; 0 does
 * nothing).  Lowering a count the database no longer holds stops there with success. */
QL_API tbs_status_t do_oid_update_ref(vobh_t vobh, const tbs_oid_t *oid, const tbs_uuid_t *view,
                                      int32_t change);
/* Changes the view's counts of `number` derived objects in one call. */
QL_API tbs_status_t do_oid_update_ref_batch(vobh_t vobh, const tbs_oid_t *dos,
                                            const tbs_uuid_t *view, const int32_t *link_counts,
                                            int32_t number);

/* --- Creation and deletion --- */

/* A new derived object whose data stays in the view; *dobj cleared on failure. */
QL_API tbs_status_t do_create(vobh_t vobh, const tbs_oid_t *oid, const tbs_dbid_t *elements,
                              const char *const *names, int32_t count, const char *view_host,
                              const char *view_pname, const tbs_uuid_t *view_uuid,
                              vob_cr_h_t crh, const tbs_fstat_db_t *fstat, tbs_dbid_t *dobj);
/* Deletes the derived object with (or without) its container, the container after the commit;
 * with `nested` a transaction may be open and the reference counts stay. */
QL_API tbs_status_t do_delete(vobh_t vobh, tbs_dbid_t dobj, int no_access_check, int nested);
QL_API tbs_status_t do_delete_no_cntr(vobh_t vobh, tbs_dbid_t dobj, int no_access_check,
                                      int nested);
/* Deletes the derived objects of `dos` with their containers and counts; an entry that is no
 * derived object is skipped and set to 0. */
QL_API tbs_status_t do_delete_dos(vobh_t vobh, int32_t count, tbs_dbid_t *dos);
/* Removes every view's count of the derived object(s). */
QL_API tbs_status_t do_oid_delete_ref(vobh_t vobh, const tbs_oid_t *oid);
QL_API tbs_status_t do_oid_delete_refs(vobh_t vobh, int32_t count, const tbs_oid_t *oids);

/* --- Promotion --- */

/* Moves a derived object's data from the view that built it into a new container of its
 * directory element's derived pool (else the VOB's default one), through the promote server
 * of the view's host, and elevates its configuration record.  0 also when the data is in the
 * VOB already, when another promotion recorded it first, and for a configuration-record-only
 * derived object (after its message).  Outside any transaction. */
QL_API tbs_status_t do_promote(vobh_t vobh, tbs_dbid_t dobj);

/* The message table of derived objects and promotion: catalogue "vob_lib", subsystem "vob/do",
 * set 43, 17 texts. */
QL_API const imsg_msg_table_t *_do_vob_msg_table_adr(void);

QL_END_DECLS

#endif /* VOB_VERSION_DO_H */
