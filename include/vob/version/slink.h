/*
 * Symbolic links of a VOB ("vob/slink"): objects of meta-type 7 that hold a link text and are
 * entered under a name in a directory version.  A link is created and cataloged in one write
 * transaction, its text read, and the link removed from every directory that names it.
 *
 * Defaults for this header: calls return a tbs status and take the VOB handle first; the
 * event information and the incoming operation-log entry may be NULL.
 */
#ifndef VOB_VERSION_SLINK_H
#define VOB_VERSION_SLINK_H

#include <stddef.h>

#include "ks/imsg.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_event.h"
#include "tbs/vob_xdr_repl.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* The link text of `slink` into the caller's buffer of `size` bytes (read frame; a missing
 * link is a fault, 1002). */
QL_API tbs_status_t slink_get_text(vobh_t vobh, tbs_dbid_t slink, size_t size, char *buffer);
/* slink_create_cat_loggable with the log flag set. */
QL_API tbs_status_t slink_create_cat(vobh_t vobh, tbs_dbid_t dir_version, const char *name,
                                     const char *text, int require_checkout, int ci_allowed,
                                     const vob_event_info_t *event,
                                     const vob_oplog_ent_t *entry, int mastership,
                                     tbs_dbid_t *slink);
/* Creates a symbolic link holding `text` and catalogs it as `name` in `dir_version` (the
 * three flags go unchanged to the directory catalog); with `entry` a replayed link creation
 * (kinds 147 and 30).  With `log` a replicated VOB logs the creation.  *slink is the new
 * link, 0 on failure. */
QL_API tbs_status_t slink_create_cat_loggable(vobh_t vobh, tbs_dbid_t dir_version,
                                              const char *name, const char *text,
                                              int require_checkout, int ci_allowed,
                                              const vob_event_info_t *event,
                                              const vob_oplog_ent_t *entry, int mastership,
                                              int log, tbs_dbid_t *slink);
/* Removes every directory entry naming `slink`; a replicated VOB also deletes the link
 * object and logs the removal (kind 74).  Must be called outside any transaction. */
QL_API tbs_status_t slink_delete(vobh_t vobh, tbs_dbid_t slink, const vob_event_info_t *event,
                                 const vob_oplog_ent_t *entry);

/* The module's message table: catalogue "vob_lib", subsystem "vob/slink", set 27, empty. */
QL_API const imsg_msg_table_t *_slink_vob_msg_table_adr(void);

QL_END_DECLS

#endif
