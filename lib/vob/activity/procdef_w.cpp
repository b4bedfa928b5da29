// Process-definition writes: the logged association of a stored definition with its version,
// the removal of a version's association, and the reference counts of stored definitions.
#include "vob/activity/procdef_w.h"

#include <algorithm>
#include <vector>

#include "db_server/db_procs.h"
#include "obj_logw_priv.h"
#include "vob/access/acc.h"
#include "vob/activity/procdef.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_modes.h"
#include "vob/session/utl.h"

namespace {
namespace procdef_w {

using vob::logw::Frame;
using vob::logw::Kind;
using vob::logw::Trans;

// Ties stored process definitions to versions and keeps the count of references to them.
// procdef_assoc_with_ver takes its input from the caller or from a log entry under replay, checks
// the objects the definition names, drops the version's earlier association, stores the new one,
// adds an event and logs the operation. procdef_disassoc_with_ver looks up the uuid tied to the
// version and hands it to procdef_rm_ref, which deletes a definition when no reference is left.
// Inner calls open their own Trans within the caller's; TBS_ST_NOT_FOUND from the disassociation
// is the one inner failure that the association accepts.
constexpr const char kSubsystem[] = "vob/procdef";
constexpr const char kModule[] = "procdef_w";
constexpr vob_oplog_op_t kStoreProcdef = 115;
constexpr vob_evkind_t kEvModifyMeta = 7;
constexpr vob_op_t kOpStoreProcdef = 74;
constexpr int kCommentPrepend = 2;
// The most objects handed to one access check; a definition that names more is checked in several
// calls.
constexpr int32_t kBatch = 64;
// The database's answer for a version that has no definition; procdef_disassoc_with_ver turns it
// into TBS_ST_NOT_FOUND.
constexpr int32_t kDbNoAssociation = 8;
constexpr int kVobNotSupported = 0;
constexpr size_t kCommentSize = 1024;
// Indexes of the module's table (_procdef_vob_msg_table_adr).
constexpr int kUnableToStore = 1;
// A position in the message table, not a catalogue id: 26 selects the text whose id is 27.
constexpr int kStored = 26;
constexpr int kUnresolvedOid = 87;

tbs_status_t invalid(const char *routine, int line, tbs_status_t st = TBS_ST_EINVAL) {
  return vob::logw::invalid(routine, kModule, line, st);
}

// With "vob/procdef" traced at level 1: `version` must be given and be a version, a
// derived-object version or a directory version.
tbs_status_t traced_version(Trans &t, tbs_dbid_t version, int line) {
  // Without the trace the version's type is not even read, so callers must not count on this as a
  // check of their argument.
  if (!imsg_trace_wanted(kSubsystem, 1)) return 0;
  if (version == 0) return t.failed(invalid(t.routine(), line, TBS_ST_ERROR), line);
  int32_t m = 0;
  if (tbs_status_t st = t.check(map_obj_get_mtype(t.vobh(), version, &m), line); st != 0)
    return st;
  if (m != 8 && m != 6 && m != 3) {
    tbs_log_int_error(kSubsystem, vob::vob_table(), kVobNotSupported, kModule, line, nullptr,
                      t.routine(), utl_mtype_to_str(m));
    return t.failed(TBS_ST_ERROR, line);
  }
  return 0;
}

// The objects a definition names, gathered into batches for the lock check.
class Collector {
 public:
  // The version goes in first, so it is checked along with the objects and a definition that names
  // none still leads to one check.
  Collector(Trans &t, tbs_dbid_t version) : t_(t) {
    batch_.reserve(kBatch);
    batch_.push_back(version);
  }
  // Resolves the oid and queues the object. A full batch is checked before the new object goes in,
  // so a failure returned here may concern objects added earlier.
  tbs_status_t add(const tbs_oid_t &oid) {
    db_dbid_t found = 0;
    const int32_t db = db_obj_oid_to_dbid(t_.dbh(), &oid, &found);
    if (db != 0) {
      // The database's own answer names the failure; the lookup is asked directly so that an
      // unknown oid ends only this check, not the caller's transaction.
      const tbs_status_t why = db == DB_S_DBID_NOT_FOUND || db == DB_S_NOT_FOUND
                                   ? TBS_ST_NOT_FOUND
                                   : map_db_report_error(t_.vobh(), db);
      // The message gives the precise reason, while the caller gets the general TBS_ST_ERROR.
      char text[64] = "";
      imsg_print(IMSG_KIND_ERROR, _procdef_vob_msg_table_adr(), kUnresolvedOid,
                 tbs_oid_to_str(&oid, text), map_get_any_vob_name(t_.vobh()), tbs_strerror(why));
      return t_.failed(TBS_ST_ERROR, __LINE__);
    }
    const tbs_dbid_t dbid = found;
    // Only the current batch is searched. An object named again after a flush is checked a second
    // time, which costs a lookup but does not change the outcome.
    if (std::find(batch_.begin(), batch_.end(), dbid) != batch_.end()) return 0;
    // With the version in the first slot, 63 further distinct objects fill the batch; the next one
    // sends all 64 off and starts a new batch.
    if (int32_t(batch_.size()) == kBatch) {
      if (tbs_status_t st = flush(); st != 0) return st;
    }
    batch_.push_back(dbid);
    return 0;
  }
  // Stops at the first oid that fails; a count of 0 reads nothing from the array.
  tbs_status_t add_all(const tbs_oid_t *oids, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
      if (tbs_status_t st = add(oids[i]); st != 0) return st;
    return 0;
  }
  // Checks what is queued. The last batch is seldom full, so whoever adds objects must call this
  // once more at the end, or the remainder goes unchecked.
  tbs_status_t flush() {
    if (batch_.empty()) return 0;
    const tbs_status_t st = acc_check_referenced_objs(t_.vobh(), kOpStoreProcdef,
                                                      int32_t(batch_.size()), batch_.data());
    // Cleared before the status is looked at, so the batch is empty after a failure too.
    batch_.clear();
    return t_.check(st, __LINE__);
  }

 private:
  Trans &t_;
  std::vector<tbs_dbid_t> batch_;
};

// Walks the groups and then the rules, feeding each oid to one Collector under a read transaction.
// Nothing is written, so the association can call it before it changes anything.
tbs_status_t validate(vobh_t v, const vob_procdef_rec_t *d, tbs_dbid_t version) {
  Trans t(v, kSubsystem, "procdef_validate_procdef", kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_READ, __LINE__);
  if (st != 0) return st;
  Collector c(t, version);
  // A group counts as an object itself, so its own oid is checked besides those it lists.
  for (uint32_t i = 0; i < d->group_count; ++i) {
    const vob_procdef_obj_group_t &g = d->groups[i];
    if ((st = c.add(g.oid)) != 0 || (st = c.add_all(g.oids, g.count)) != 0) return st;
  }
  // A rule names objects in three places: its condition's set, its own list and the list of each
  // of its actions.
  for (uint32_t i = 0; i < d->rule_count; ++i) {
    const vob_procdef_rule_desc_t &r = d->rules[i];
    if ((st = c.add_all(r.cond.set.oids, r.cond.set.count)) != 0) return st;
    if ((st = c.add_all(r.named.list.oids, r.named.list.count)) != 0) return st;
    for (uint32_t k = 0; k < r.action_count; ++k)
      if ((st = c.add_all(r.actions[k].list.oids, r.actions[k].list.count)) != 0) return st;
  }
  if ((st = c.flush()) != 0) return st;
  return t.end(__LINE__);
}

}  // namespace procdef_w
}  // namespace

extern "C" {

tbs_status_t procdef_validate_procdef(vobh_t v, const vob_procdef_rec_t *definition,
                                      tbs_dbid_t version) {
  static const char kName[] = "procdef_validate_procdef";
  vob::trace_called(procdef_w::kSubsystem, kName);
  if (v == nullptr || definition == nullptr) return procdef_w::invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, procdef_w::kModule)) return TBS_ST_ERROR;
  return procdef_w::validate(v, definition, version);
}

// Has two modes. A live call passes version, definition and uuid; a replay passes a log entry,
// which then supplies these and the event, so the arguments in those places are overwritten.
tbs_status_t procdef_assoc_with_ver(vobh_t v, tbs_dbid_t version,
                                    const vob_procdef_rec_t *definition, const tbs_uuid_t *uuid,
                                    const vob_event_info_t *event, const vob_oplog_ent_t *entry) {
  static const char kName[] = "procdef_assoc_with_ver";
  vob::trace_called(procdef_w::kSubsystem, kName);
  if (v == nullptr ||
      (entry == nullptr && (version == 0 || definition == nullptr || uuid == nullptr)))
    return procdef_w::invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, procdef_w::kModule)) return TBS_ST_ERROR;
  vob::logw::Frame f(v, procdef_w::kSubsystem, kName, procdef_w::kModule);
  tbs_status_t st = 0;
  // The guard runs before the write transaction: a refused entry starts none.
  if (entry != nullptr) {
    static constexpr vob::logw::Kind kKinds[] = {{procdef_w::kStoreProcdef, 0, nullptr}};
    if ((st = f.replay(entry, kKinds, 1, __LINE__)) != 0) return st;
    // The entry names the version by oid, which has to be turned into this VOB's own dbid before
    // it can be used below.
    const auto &p = f.payload().u.store_procdef;
    if ((st = f.dbid_of(p.ver_oid, &version, __LINE__)) != 0) return st;
    uuid = &p.procdef_uuid;
    definition = p.procdef;
    event = f.event();
    if (definition == nullptr) return f.failed(procdef_w::invalid(kName, __LINE__), __LINE__);
  }
  if ((st = f.start(MAP_DB_INTENT_WRITE, __LINE__)) != 0) return st;
  if ((st = procdef_w::traced_version(f, version, __LINE__)) != 0) return st;
  // Comes before the old association is dropped, so a definition that fails the check is refused
  // while the old one is still in place.
  if ((st = f.check(procdef_w::validate(v, definition, version), __LINE__)) != 0) return st;
  // TBS_ST_NOT_FOUND only means that the version had no definition yet, the normal case for a
  // first association.
  st = procdef_disassoc_with_ver(v, version);
  if (st != 0 && st != TBS_ST_NOT_FOUND) return f.failed(st, __LINE__);
  if (const int db = db_process_set_procdef(f.dbh(), uuid, uint32_t(version), definition);
      db != 0) {
    imsg_print(IMSG_KIND_ERROR, _procdef_vob_msg_table_adr(), procdef_w::kUnableToStore,
               map_get_any_vob_name(v));
    return f.check_db(db, __LINE__);
  }
  char text[procdef_w::kCommentSize] = "";
  // The comment is composed for a live call only; on replay the text passed to the event stays
  // empty.
  if (!f.replaying()) {
    // A text that cannot be formatted is emptied, and the association goes on without it.
    char id[64] = "";
    if (imsg_snprintf(text, sizeof text, _procdef_vob_msg_table_adr(), procdef_w::kStored,
                      tbs_uuid_to_str(uuid, id)) < 0)
      text[0] = '\0';
  }
  tbs_dbid_t ev = 0;
  if ((st = f.check(
           obj_add_event_com(v, version, procdef_w::kEvModifyMeta, procdef_w::kOpStoreProcdef, 0,
                             event, text, procdef_w::kCommentPrepend, &ev),
           __LINE__)) != 0)
    return st;
  vob_oplog_data_t d{};
  // The log record borrows the caller's definition by pointer, so it must stay valid until the log
  // call below; the cast only fits it to the field's type.
  if (!f.replaying()) {
    d.op = procdef_w::kStoreProcdef;
    auto &p = d.u.store_procdef;
    p.procdef_uuid = *uuid;
    p.procdef = const_cast<vob_procdef_rec_t *>(definition);
    int replicated = 0;
    // The version's oid is looked up only in a replicated VOB; otherwise the field keeps the zeros
    // it was initialised with.
    if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
    if (replicated && (st = f.oid_of(version, &p.ver_oid, __LINE__)) != 0) return st;
  }
  if ((st = f.log(f.replaying() ? nullptr : &d, ev, __LINE__)) != 0) return st;
  return f.end(__LINE__);
}

// Returns TBS_ST_NOT_FOUND when the version has no definition, which callers can tell apart from a
// real failure.
tbs_status_t procdef_disassoc_with_ver(vobh_t v, tbs_dbid_t version) {
  static const char kName[] = "procdef_disassoc_with_ver";
  vob::trace_called(procdef_w::kSubsystem, kName);
  if (v == nullptr || version == 0) return procdef_w::invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, procdef_w::kModule)) return TBS_ST_ERROR;
  vob::logw::Trans t(v, procdef_w::kSubsystem, kName, procdef_w::kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if ((st = procdef_w::traced_version(t, version, __LINE__)) != 0) return st;
  int pvob = 0;
  if ((st = t.check(map_is_pvob(v, &pvob), __LINE__)) != 0) return st;
  // Outside a PVOB there is nothing to remove, and the answer is 0, not TBS_ST_NOT_FOUND.
  if (pvob == 0) return t.end(__LINE__);
  tbs_uuid_t uuid{};
  const int db = db_process_get_procdef_ver_uuid(t.dbh(), uint32_t(version), &uuid);
  if (db == procdef_w::kDbNoAssociation) {
    // The transaction is ended in the normal way first, so that a missing association does not
    // count as a failed transaction.
    if ((st = t.end(__LINE__)) != 0) return st;
    return TBS_ST_NOT_FOUND;
  }
  if ((st = t.check_db(db, __LINE__)) != 0) return st;
  if ((st = t.check(procdef_rm_ref(v, &uuid, 1), __LINE__)) != 0) return st;
  return t.end(__LINE__);
}

tbs_status_t procdef_add_ref(vobh_t v, const tbs_uuid_t *uuid) {
  static const char kName[] = "procdef_add_ref";
  vob::trace_called(procdef_w::kSubsystem, kName);
  if (v == nullptr || uuid == nullptr) return procdef_w::invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, procdef_w::kModule)) return TBS_ST_ERROR;
  vob::logw::Trans t(v, procdef_w::kSubsystem, kName, procdef_w::kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if ((st = t.check_db(db_process_add_procdef_ref(t.dbh(), uuid), __LINE__)) != 0) return st;
  return t.end(__LINE__);
}

// Takes one reference away and, when it was the last, deletes the definition in the same
// transaction, so the count and the stored definition change together.
tbs_status_t procdef_rm_ref(vobh_t v, const tbs_uuid_t *uuid, int kind) {
  static const char kName[] = "procdef_rm_ref";
  vob::trace_called(procdef_w::kSubsystem, kName);
  if (v == nullptr || uuid == nullptr) return procdef_w::invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, procdef_w::kModule)) return TBS_ST_ERROR;
  vob::logw::Trans t(v, procdef_w::kSubsystem, kName, procdef_w::kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  uint32_t left = 0;
  const int db = db_process_rm_procdef_ref(t.dbh(), uuid, tbs_boolean_t(kind), &left);
  // An unknown uuid ends the transaction normally and is reported by status alone.
  if (db == vob::logw::kDbNotFound) {
    if ((st = t.end(__LINE__)) != 0) return st;
    return TBS_ST_NOT_FOUND;
  }
  if ((st = t.check_db(db, __LINE__)) != 0) return st;
  // The database reports how many references remain. With two, the first removal leaves 1 and
  // keeps the definition; the second leaves 0 and deletes it.
  if (left == 0 && (st = t.check_db(db_process_delete_procdef(t.dbh(), uuid), __LINE__)) != 0)
    return st;
  return t.end(__LINE__);
}

}  // extern "C"
