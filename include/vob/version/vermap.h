/*
 * Version maps: label types that select one version per element of a tree, stored as a base
 * map (its supertype the predefined "BACKSTOP") and incremental maps over it (their supertype
 * the base map).  The reads that the element and label modules need.
 *
 * Defaults for this header: calls return a tbs status; the VOB handle is checked first.  Each
 * read runs in a read transaction of its own, nested into the caller's, under the trace
 * facility "vob/vermap"; label types (meta-type 20) and elements are checked only while it
 * traces at level 1.  Threads: the bound thread.
 */
#ifndef VOB_VERSION_VERMAP_H
#define VOB_VERSION_VERMAP_H

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "ks/imsg.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_event.h"
#include "vob/session/oplog_xdr.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* *is_vermap 1 when the label type has a supertype (it is a version map), else 0. */
QL_API tbs_status_t vermap_is_vermap(vobh_t vobh, tbs_dbid_t lbtype, int *is_vermap);
/* The version map's supertype: its base map, "BACKSTOP" for a base map, 0 for an ordinary
 * label type. */
QL_API tbs_status_t vermap_get_info(vobh_t vobh, tbs_dbid_t lbtype, tbs_dbid_t *supertype);
/* The version the map selects for the element: the one it labels, else the one its base map
 * labels; 1002 with *version 0 when neither does. */
QL_API tbs_status_t vermap_lookup_ver(vobh_t vobh, tbs_dbid_t vermap, tbs_dbid_t element,
                                      tbs_dbid_t *version);
/* *ok 1 when no "BaselineLbtype" hyperlink arrives at the label type (it belongs to no
 * baseline), else 0. */
QL_API tbs_status_t vermap_ok_to_remove_lbtype(vobh_t vobh, tbs_dbid_t lbtype, int *ok);

/* --- Writes ("vob/vermap"; the batched label operations need VOB feature level 3, else
 * 1043) --- */

/* Called after each applied batch with the caller's argument and the batch. */
typedef void (*vermap_progress_fn_t)(void *arg, const tbs_dbid_t *versions, int32_t count);

/* Applies the map's label to versions[0 .. count-1] in batches of
 * QUILLON_VERMAP_NUM_VERS_PER_TRANSACTION (8..100, default 100), each its own write
 * transaction (below feature level 3 through vob_ver_add_labels with the view); the first
 * failing batch ends it, the batches before it kept.  Refused inside a transaction the caller
 * holds (TBS_ST_ERROR). */
QL_API tbs_status_t vermap_add_labels(vobh_t vobh, const tbs_dbid_t *versions, int32_t count,
                                      tbs_dbid_t vermap, void *progress_arg,
                                      vermap_progress_fn_t progress, const char *view,
                                      const vob_event_info_t *event);
/* One batch in one write transaction, logged in a replicated VOB (kind 162); replays `entry`
 * when given, leaving out the versions this VOB lacks.  A label type that is not one version
 * per element is no map: TBS_ST_ERROR. */
QL_API tbs_status_t vermap_mklabels(vobh_t vobh, tbs_dbid_t vermap, int32_t count,
                                    const tbs_dbid_t *versions, const vob_event_info_t *event,
                                    const vob_oplog_ent_t *entry);
/* Removes the map's label from a batch (kind 163); a version without it aborts the batch. */
QL_API tbs_status_t vermap_rmlabels(vobh_t vobh, tbs_dbid_t vermap, int32_t count,
                                    const tbs_dbid_t *versions, const vob_event_info_t *event,
                                    const vob_oplog_ent_t *entry);
/* Removes every label of the map, 100 versions a write transaction. */
QL_API tbs_status_t vermap_drop_labels(vobh_t vobh, tbs_dbid_t vermap,
                                       const vob_event_info_t *event);

/* Creates a version map named `name`: a new base map (`new_base` set, `prev` 0) or an
 * incremental one over the chain of `prev` (`new_base` 0); both or neither is 1072.  The
 * versions (their elements in `elements`, NULL: read) are labelled under a temporary name
 * ("<name>_in_progress", ".1" ... ".99" while taken) in batches, then one write transaction
 * gives the final name and the supertype (kind 135).  A version the base map already selects
 * is not labelled again.  Feature level 2; refused inside a transaction the caller holds.
 * With `entry` a replayed 135 renames and sets the supertype only. */
QL_API tbs_status_t vermap_create(vobh_t vobh, const char *name, tbs_dbid_t prev,
                                  const tbs_dbid_t *elements, const tbs_dbid_t *versions,
                                  int32_t count, int ignored1, int ignored2, int new_base,
                                  const char *view, const vob_event_info_t *event,
                                  void *progress_arg, vermap_progress_fn_t progress,
                                  const vob_oplog_ent_t *entry, tbs_dbid_t *vermap);
/* Turns an ordinary label type into a base map (kind 137): refused, in this order, for a
 * locked, shared, LATEST, CHECKEDOUT, already imported, per-branch or global label type. */
QL_API tbs_status_t vermap_import_lbtype(vobh_t vobh, tbs_dbid_t lbtype, int ignored,
                                         const vob_event_info_t *event,
                                         const vob_oplog_ent_t *entry, tbs_dbid_t *out);
/* A new base map `name` of the source's versions whose elements lie in the component of root
 * directory element `crde` (0: nothing done); the source stays as it is. */
QL_API tbs_status_t vermap_import_lbtype_copy(vobh_t vobh, const char *name, tbs_dbid_t crde,
                                              tbs_dbid_t source, const char *view,
                                              const vob_event_info_t *event, tbs_dbid_t *vermap);
/* Turns an incremental map into a base map: it labels the base's versions of the elements it
 * does not cover, then stands on "BACKSTOP" (kind 136).  A base map is left as it is. */
QL_API tbs_status_t vermap_promote(vobh_t vobh, tbs_dbid_t vermap, const char *view,
                                   const vob_event_info_t *event, void *progress_arg,
                                   vermap_progress_fn_t progress, const vob_oplog_ent_t *entry);
/* *ok 1 when the map may be deleted: not a base map that another map stands on (then an
 * error is printed and the answer is still 0). */
QL_API tbs_status_t vermap_check_delete(vobh_t vobh, tbs_dbid_t vermap, int *ok);
/* Deletes the map, linking the maps made from it to its previous map (each re-link its own
 * write transaction), or with `export_map` leaves it an ordinary label type with its labels. */
QL_API tbs_status_t vermap_delete(vobh_t vobh, tbs_dbid_t vermap, int export_map, int ignored,
                                  const vob_event_info_t *event);

/* The module's message table: catalogue "vob_lib", subsystem "vob/vermap", set 73, 13 texts
 * by 0-based index, ids index + 1. */
QL_API const imsg_msg_table_t *_vermap_vob_msg_table_adr(void);

QL_END_DECLS

#endif
