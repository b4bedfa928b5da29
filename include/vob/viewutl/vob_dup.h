/*
 * Duplicating objects from a source VOB into a destination VOB, one object at a time, for
 * relocating elements between VOBs.  Objects with identity (symbolic links, elements,
 * branches, versions) keep their object ids: a synthetic operation-log entry describing the
 * object is replayed into the destination.  The caller puts the destination's handle into
 * replay mode first (ob_set_replay); these entries never change the mode.  Relations and names
 * go through the ordinary write operations in their duplicating mode.
 *
 * Defaults for this header: calls return a tbs status and follow the public-entry frame (a
 * fault aborts the transaction open on every handle involved and is passed on; a transaction
 * left open gives 1001).  `dst` is the destination's handle, `src` the source's.  For the
 * identity-keeping entries `entry_event` is copied into the entry (into `event_copy`, its time
 * widened), `text` goes to the replay, *oid is the source object's oid and *created 1 when the
 * object was made (0 and status 0 when the destination held it already; nothing is written
 * then).  Threads: the bound thread.
 */
#ifndef VOB_VIEWUTL_VOB_DUP_H
#define VOB_VIEWUTL_VOB_DUP_H

#include <stdint.h>

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "tbs/vob_xdr_event.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* The link `slink` of src, named `name` in the destination's directory version `dir_version`;
 * an import event on the new link. */
QL_API tbs_status_t vob_dup_create_slink(vobh_t dst, vobh_t src, tbs_dbid_t slink,
                                         tbs_dbid_t dir_version, const char *name,
                                         const vob_event_info_t *entry_event,
                                         const vob_event_info_t *import_event, const char *text,
                                         vob_event_legacy_info_t *event_copy, tbs_oid_t *oid,
                                         int *created);
/* The element `elem` of src with its main branch and that branch's version 0, of the
 * destination's element type `eltype`, named `name` in the destination's directory version
 * `dir_version` (0: none); an import event on the new element. */
QL_API tbs_status_t vob_dup_create_elem(vobh_t dst, vobh_t src, tbs_dbid_t elem,
                                        tbs_dbid_t eltype, tbs_dbid_t dir_version,
                                        const char *name, const vob_event_info_t *entry_event,
                                        const vob_event_info_t *import_event, const char *text,
                                        vob_event_legacy_info_t *event_copy, tbs_oid_t *oid,
                                        int *created);
/* The branch `branch` of src and its version 0, sprouted in the destination from `from_ver`
 * with the destination's branch type `brtype`.  The new version 0 gets the placeholder
 * container when the source's version 0 has data and is no directory version. */
QL_API tbs_status_t vob_dup_create_branch(vobh_t dst, vobh_t src, tbs_dbid_t branch,
                                          tbs_dbid_t brtype, tbs_dbid_t from_ver,
                                          const vob_event_info_t *entry_event, const char *text,
                                          vob_event_legacy_info_t *event_copy, tbs_oid_t *oid,
                                          int *created);
/* The version `version` of src: the destination's copy of its branch is checked out (latest
 * version, reserved) in the view `view_host`, `view_pname`, `view_uuid` with `ckout_event`,
 * then the checkin is replayed (a derived-object version's with its configuration record).
 * 1062 when the storage area of that record cannot be made. */
QL_API tbs_status_t vob_dup_create_version(vobh_t dst, vobh_t src, tbs_dbid_t version,
                                           const char *view_host, const char *view_pname,
                                           const tbs_uuid_t *view_uuid,
                                           const vob_event_info_t *ckout_event,
                                           const vob_event_info_t *entry_event,
                                           const char *text, vob_event_legacy_info_t *event_copy,
                                           tbs_oid_t *oid, int *created);

/* The ordinary writes in duplicating mode, each followed by the view server's invalidation
 * for `view_tag`. */
QL_API tbs_status_t vob_dup_slink_create_cat(vobh_t vobh, tbs_dbid_t dir_version,
                                             const char *name, const char *link_text,
                                             int require_checkout, const char *view_tag,
                                             const vob_event_info_t *event, tbs_dbid_t *slink);
/* A hyperlink from `from_obj` of `from` to `to_obj` of `to`; each end's element (the element
 * of a version or branch) is invalidated in its own VOB. */
QL_API tbs_status_t vob_dup_hlink_create(vobh_t from, tbs_dbid_t from_obj, tbs_dbid_t hltype,
                                         const char *from_text, vobh_t to, tbs_dbid_t to_obj,
                                         tbs_dbid_t to_hltype, const char *to_text, int unidir,
                                         const char *view_tag, const vob_event_info_t *event,
                                         tbs_dbid_t *hlink);
QL_API tbs_status_t vob_dup_obj_add_trigger(vobh_t vobh, tbs_dbid_t obj, tbs_dbid_t trtype,
                                            int list, int skip_restriction, const char *view_tag,
                                            const vob_event_info_t *event);
/* The invalidation names the version's element for a version. */
QL_API tbs_status_t vob_dup_obj_add_attr(vobh_t vobh, tbs_dbid_t obj, tbs_dbid_t attype,
                                         const vob_value_t *value, int replace,
                                         const char *view_tag, const vob_event_info_t *event);
QL_API tbs_status_t vob_dup_ver_add_label(vobh_t vobh, tbs_dbid_t version, tbs_dbid_t lbtype,
                                          int replace, tbs_dbid_t elem, const char *view_tag,
                                          const vob_event_info_t *event, tbs_dbid_t *previous);
QL_API tbs_status_t vob_dup_nsdir_catalog_obj(vobh_t vobh, tbs_dbid_t dir_version,
                                              const char *name, tbs_dbid_t obj,
                                              int require_checkout, int checkin_allowed,
                                              const char *view_tag,
                                              const vob_event_info_t *event);
QL_API tbs_status_t vob_dup_nsdir_uncatalog_obj(vobh_t vobh, tbs_dbid_t dir_version,
                                                const char *name, int require_checkout,
                                                const char *view_tag,
                                                const vob_event_info_t *event);
/* The type `type` of src copied into dst as `name`.  Unless `flags` holds 0x40 (no trigger
 * session at all), an existing type of that kind and name gives 1067 when neither 0x1 nor 0x2
 * is set, and the type creation's triggers fire around the copy.  *dtype the new type. */
QL_API tbs_status_t vob_dup_copy_type(vobh_t dst, vobh_t src, tbs_dbid_t type, const char *name,
                                      uint32_t flags, const char *view_tag,
                                      const vob_event_info_t *event, tbs_dbid_t rolemap,
                                      tbs_dbid_t *dtype);
/* Marks the element as being relocated (flag 0x80000), and clears the mark. */
QL_API tbs_status_t vob_dup_start_elem(vobh_t vobh, tbs_dbid_t elem);
QL_API tbs_status_t vob_dup_complete_elem(vobh_t vobh, tbs_dbid_t elem);

QL_END_DECLS

#endif
