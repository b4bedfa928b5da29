/*
 * The directory name space ("vob/nsdir"): the names that directory versions hold, each naming
 * a file element, a directory element or a symbolic link.  Reads look names up, list them in
 * batches and check whether a directory may be changed or searched; writes catalog and remove
 * names (adopting an object left without any name into the VOB's lost+found), move them, copy
 * or replace a directory version's whole list, name components in the VOB root's initial
 * version, and make the root and lost+found of a new VOB.
 *
 * Defaults for this header: calls return a tbs status and take the VOB handle first; objects
 * are database ids of the handle's VOB.  Reads run in (or nest into) a read transaction,
 * writes in (or nest into) the handle's write transaction.  A listing is resumed by passing
 * the position key of the last entry of the previous batch (0 starts at the first entry);
 * names are written into the caller's buffer and each entry's name points into it.
 */
#ifndef VOB_VERSION_NSDIR_H
#define VOB_VERSION_NSDIR_H

#include <stddef.h>
#include <stdint.h>

#include "ks/imsg.h"
#include "ks/stg.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_event.h"
#include "tbs/vob_xdr_repl.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* --- Reads --- */

/* The object that `name` catalogs in the directory version; 1002 (and *obj 0) when none. */
QL_API tbs_status_t nsdir_lookup_obj(vobh_t vobh, tbs_dbid_t dir_version, const char *name,
                                     tbs_dbid_t *obj);
/* The next batch of the directory version's entries from `position`: at most `capacity`
 * entries, names into `names` (`names_size` bytes); *done set with the last batch.  *count is
 * 0 on failure. */
QL_API tbs_status_t nsdir_next_entries(vobh_t vobh, tbs_dbid_t dir_version, uint32_t position,
                                       char *names, size_t names_size, tbs_dirent_t *entries,
                                       int32_t capacity, int32_t *count, int *done);
/* nsdir_next_entries restricted to the entries that name `obj`. */
QL_API tbs_status_t nsdir_obj_next_entries(vobh_t vobh, tbs_dbid_t dir_version, tbs_dbid_t obj,
                                           uint32_t position, char *names, size_t names_size,
                                           tbs_dirent_t *entries, int32_t capacity,
                                           int32_t *count, int *done);
/* Whether the directory version may be changed: a checked-in version only when it belongs to
 * lost+found, a checked-out one when the caller may read it.  Without `tolerate` a refusal
 * prints its error and is 1001. */
QL_API tbs_status_t nsdir_check_writable(vobh_t vobh, tbs_dbid_t dir_version, int tolerate,
                                         int *writable);
/* Whether the caller may write (search) the directory element or version `dir` of meta-type
 * `mtype` (2 or 3) under the VOB's ACLs; the check's status. */
QL_API tbs_status_t nsdir_is_view_writable(vobh_t vobh, tbs_dbid_t dir, vob_mtype_t mtype,
                                           int *writable);
QL_API tbs_status_t nsdir_is_searchable(vobh_t vobh, tbs_dbid_t dir, vob_mtype_t mtype,
                                        int *searchable);

/* --- Writes of one name --- */

/* Catalogs `obj` (a file or directory element or a symbolic link) as `name` in the directory
 * version.  `require_checkout`: the version must be checked out (or be lost+found's);
 * `checkin_allowed`: a checked-in version of a replicated VOB is not refused;
 * `no_checkout_comment`: the checkout event's comment is left as it is; `entry` replays an
 * incoming "lnname" entry (NULL otherwise); `log`: a replicated VOB logs the change;
 * `mastership`: the access check looks at the branch's mastership. */
QL_API tbs_status_t nsdir_catalog_obj(vobh_t vobh, tbs_dbid_t dir_version, const char *name,
                                      tbs_dbid_t obj, int require_checkout,
                                      int no_checkout_comment, int checkin_allowed,
                                      const vob_event_info_t *event,
                                      const vob_oplog_ent_t *entry, int log, int mastership);
/* Removes `name` from the directory version; *obj is the object it named, *adopted 1 when
 * that object, left without any name, was cataloged into lost+found (`no_adoption` leaves it
 * orphaned).  `no_event` records no event and merges no comment; the other flags as for
 * nsdir_catalog_obj ("rmname" entries). */
QL_API tbs_status_t nsdir_uncatalog_obj(vobh_t vobh, tbs_dbid_t dir_version, const char *name,
                                        int no_adoption, int require_checkout, int no_event,
                                        int no_checkout_comment, int checkin_allowed,
                                        const vob_event_info_t *event,
                                        const vob_oplog_ent_t *entry, int log, int mastership,
                                        tbs_dbid_t *obj, int *adopted);

/* --- Writes built on them --- */

/* Removes every name of the directory version (no event or entry per name; orphans are
 * adopted).  Refused for the latest version of lost+found's main branch. */
QL_API tbs_status_t nsdir_uncatalog_all(vobh_t vobh, tbs_dbid_t dir_version,
                                        const vob_event_info_t *event);
/* Renames or moves `obj` from `src_name` in `src_version` to `dst_name` in `dst_version`, as
 * a whole. */
QL_API tbs_status_t nsdir_recat_obj(vobh_t vobh, tbs_dbid_t src_version, const char *src_name,
                                    tbs_dbid_t dst_version, const char *dst_name, tbs_dbid_t obj,
                                    int require_checkout, const vob_event_info_t *event);
/* Gives `dst_version` the entries of `src_version` (no event, no operation-log entry). */
QL_API tbs_status_t nsdir_copy(vobh_t vobh, tbs_dbid_t src_version, tbs_dbid_t dst_version);
/* Makes the directory version hold exactly wanted[0 .. count-1] (position keys ignored),
 * changing only the names that differ, 16 changes per write transaction; the current list is
 * read into `area`. */
QL_API tbs_status_t nsdir_set_entries(vobh_t vobh, stg_area_t area, tbs_dbid_t dir_version,
                                      const tbs_dirent_t *wanted, int32_t count);
/* At VOB creation (`previous` negative, `level` 0 or more): the root directory element
 * (well-known object 2) and lost+found (17) cataloged in the root's latest version; otherwise
 * nothing. */
QL_API tbs_status_t nsdir_define_default(vobh_t vobh, int32_t previous, int32_t level,
                                         const vob_event_info_t *event);
/* Catalogs (removes) `name` in version 0 of the main branch of the root directory element
 * `root`. */
QL_API tbs_status_t nsdir_define_component(vobh_t vobh, tbs_dbid_t root, const char *name,
                                           tbs_dbid_t obj, const vob_event_info_t *event);
QL_API tbs_status_t nsdir_undefine_component(vobh_t vobh, tbs_dbid_t root, const char *name,
                                             const vob_event_info_t *event);

/* The module's message table: catalogue "vob_lib", subsystem "vob/nsdir", set 24, 26 texts by
 * 0-based index, each stored with its catalogue message number. */
QL_API const imsg_msg_table_t *_nsdir_vob_msg_table_adr(void);

QL_END_DECLS

#endif
