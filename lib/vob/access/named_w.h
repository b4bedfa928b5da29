// Private to lib/vob: the creation and removal of the named objects of the process model that
// carry nothing but their name, owner and master (roles, domains).  A kind gives its
// facility, its access-check operations, its log kinds and its payload, and hooks the steps
// of its own into the shared frame.
#ifndef VOB_ACCESS_NAMED_W_H
#define VOB_ACCESS_NAMED_W_H

#include <functional>

#include "ks/imsg.h"
#include "obj_logw_priv.h"
#include "tbs/tbs_fstat.h"

namespace vob::named {

// What a creation takes from the caller, or from a received entry.
struct Origin {
  tbs_oid_t oid{};
  const char *name = nullptr;
  const char *extra = nullptr;    // the kind's own text (a domain's id)
  tbs_fstat_db_t fstat{};         // the entry's owner and group (database form)
};

struct CreateKind {
  const char *facility;
  const char *routine;
  const char *module;
  vob_mtype_t mtype;
  bool has_extra;                 // the kind's own text is required
  int32_t access_op;              // of acc_check_simple_create
  vob::logw::Kind current;        // written from feature level 2
  vob::logw::Kind legacy;         // written below it
  // Reads a received payload (of either kind) into the origin.
  std::function<void(const vob_oplog_data_t &, Origin &)> decode;
  // Runs after the name check, before the owner is chosen (0 to go on).
  std::function<tbs_status_t(logw::Frame &, const Origin &)> before_owner;
  // Runs after the record is made.
  std::function<tbs_status_t(logw::Frame &, const Origin &, tbs_dbid_t)> after_record;
  // Fills a new payload: `current` for the database-form kind, with the entry's file status
  // in the form that kind carries.
  std::function<void(vob_oplog_data_t &, bool current, const Origin &, const tbs_fstat_db_t &,
                     const tbs_fstat_t &)>
      fill;
};

// The creation frame: the transaction, the origin (a fresh oid and the local replica as master,
// or the replayed entry's), the access check, the name check, the owner, the record, the log
// entry in a replicated VOB and the commit.  *made 0 after any failure.
tbs_status_t create(vobh_t vobh, const CreateKind &kind, const char *name, const char *extra,
                    const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                    tbs_dbid_t *made);

struct DeleteKind {
  const char *facility;
  const char *routine;
  const char *module;
  int32_t access_op;              // of acc_check_simple_modify, and the event's operation
  vob_oplog_op_t op;              // the removal entry
  const imsg_msg_table_t *table;
  int destroyed;                  // "Destroyed ... "%s"." by index
  int not_available;              // the selector's stand-in by index
  std::function<tbs_oid_t(const vob_oplog_data_t &)> payload_oid;
  std::function<void(vob_oplog_data_t &, const tbs_oid_t &)> fill;
};

// The removal frame: the transaction, the replayed entry's object, the access check, the
// destroy event on the VOB object, the record removed, the log entry (none without `log`)
// and the commit.
tbs_status_t remove(vobh_t vobh, const DeleteKind &kind, tbs_dbid_t obj,
                    const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                    bool log = true);

}  // namespace vob::named

#endif
