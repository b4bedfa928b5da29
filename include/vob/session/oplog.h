/*
 * Operation-log entries: a cursor that reads the VOB's log back in batches (over a range of
 * log positions, or what another replica lacks by its epoch row), and the services writers
 * and the replay use around entries.
 *
 * Entries handed out point into the cursor's batch buffers and the caller's event buffer; a
 * batch stays held until every entry taken from it was released (oplog_free_entries) and
 * the walk moved past it, or the cursor is closed.  oplog_free_entries and oplog_close_cursor
 * start no transaction: the caller releases entries and closes the cursor while the VOB's
 * database is open.
 *
 * Defaults for this header: calls return a tbs status.  Threads: the bound thread.
 */
#ifndef VOB_SESSION_OPLOG_H
#define VOB_SESSION_OPLOG_H

#include <stdint.h>

#include "ks/hash.h"
#include "ks/imsg.h"
#include "ql/export.h"
#include "db_server/db_proto.h"
#include "tbs/tbs_acl.h"
#include "tbs/tbs_fstat.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_event.h"
#include "tbs/vob_xdr_repl.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* The cursor of a walk; the caller starts with NULL. */
typedef struct vob_oplog_cursor_s vob_oplog_cursor_t;

/* One (replica, oplog id) pair: the highest id of that replica the requester holds. */
typedef vob_epoch_row_entry_t vob_oplog_pair_t;

/*
 * Fills up to `max` entries (and one event slot each of `events`) and sets *count.  With
 * pairs, the entries the requester lacks; else from `start` on (backwards with `reverse`);
 * else the whole log.  A nonzero `end` stops after that position.  `brief` returns at most one
 * entry without version oid or tree; `headers_only` reads no event, version or tree.
 */
QL_API tbs_status_t oplog_next_entries(vobh_t vobh, int reverse, vob_oplog_order_t start,
                                       vob_oplog_order_t end, int32_t pair_count,
                                       const vob_oplog_pair_t *pairs, int32_t max, int brief,
                                       int headers_only, vob_event_legacy_info_t *events,
                                       vob_oplog_cursor_t **cursor, vob_oplog_ent_t *entries,
                                       int32_t *count);
/* Releases the first `count` entries of the last call and the batches no longer held. */
QL_API tbs_status_t oplog_free_entries(vobh_t vobh, vob_oplog_cursor_t **cursor, int32_t count,
                                       vob_oplog_ent_t *entries);
/* Releases every batch and the cursor; *cursor becomes NULL. */
QL_API tbs_status_t oplog_close_cursor(vobh_t vobh, vob_oplog_cursor_t **cursor);
/* The log position of (replica, oplog id); 1002 when it was scrubbed. */
QL_API tbs_status_t oplog_id_to_order(vobh_t vobh, tbs_dbid_t replica, vob_oplog_id_t oplog_id,
                                      vob_oplog_order_t *order);
/* 0 when an operation being replayed may append an entry of its own (op 57 while the local
 * replica lacks flag 2048, or any op while repairing); else 1001 after the internal error. */
QL_API tbs_status_t oplog_ok_to_store_new_entry(vobh_t vobh, vob_oplog_op_t op,
                                                const vob_oplog_ent_t *entry,
                                                tbs_dbid_t *replica);
/* The event to stamp on an operation replayed from `entry`, in a static record valid until
 * the next call. */
QL_API tbs_status_t oplog_get_event(vobh_t vobh, const vob_oplog_ent_t *entry,
                                    vob_event_info_t **event);
/* The data size of the version a version-creating entry describes (*has_size 0 for others). */
QL_API tbs_status_t oplog_get_ver_size(const vob_oplog_ent_t *entry, uint64_t *size,
                                       int *has_size);
/* The configuration-record tree of `cr`; `seen` (created on demand) maps records already sent
 * in this walk to their oids. */
QL_API tbs_status_t oplog_build_cr_info(vobh_t vobh, hash_ht_t *seen, tbs_dbid_t cr,
                                        vob_oplog_cr_t *tree);
QL_API tbs_status_t oplog_build_cr_info_punctuated(vobh_t vobh, hash_ht_t *seen, tbs_dbid_t cr,
                                                   vob_oplog_cr_t *tree, db_db_h_t *dbh,
                                                   void *restart);
/* The recursive worker: with `tree` NULL the records only enter the seen table. */
QL_API tbs_status_t oplog_build_cr_info_tree(vobh_t vobh, tbs_dbid_t cr, vob_oplog_cr_t *tree,
                                             hash_ht_t *seen, void *restart);
QL_API tbs_status_t oplog_free_cr_info(vobh_t vobh, vob_oplog_cr_t *tree);
/* A database-form file status for a payload: owner and group NOBODY, or with `map_remote`
 * in the form of the VOB's file-system host. */
QL_API tbs_status_t oplog_set_fstat_db(vobh_t vobh, const tbs_fstat_db_t *source, int map_remote,
                                       tbs_fstat_db_t *destination);
QL_API tbs_status_t oplog_set_fstat(vobh_t vobh, const tbs_fstat_db_t *source, int map_remote,
                                    tbs_fstat_t *destination);
/* An object ACL or role-map ACL for a payload, its SIDs in the remote form. */
QL_API tbs_status_t oplog_set_obj_acl(vobh_t vobh, tbs_sid_acl_h_t source,
                                      tbs_sid_acl_h_t *destination);
QL_API tbs_status_t oplog_set_rolemap_acl(vobh_t vobh, tbs_rolemap_acl_h_t source,
                                          tbs_rolemap_acl_h_t *destination);

/* The module's table: "vob_lib", "vob/oplog", set 50, 27 texts. */
QL_API const imsg_msg_table_t *_oplog_vob_msg_table_adr(void);

QL_END_DECLS

#endif
