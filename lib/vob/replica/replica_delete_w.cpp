// A replica's deletion from the family as this replica sees it, and the dereplication that
// follows when the local replica is left alone: the log scrubbed, the numbering restarted,
// every other replica object deleted and the replication flag cleared.  The deletion is a
// logged write (obj_logw_priv.h); the scrub before it runs in the trim's own transactions.
#include <cstdio>
#include <string>
#include <vector>

#include "obj_logw_priv.h"
#include "replica_priv.h"
#include "tbs/tbs_product.h"
#include "vob/access/acc.h"
#include "vob/object/event.h"
#include "vob/object/ob.h"
#include "vob/object/ob_d.h"
#include "vob/object/ob_settings_w.h"
#include "vob/object/obj.h"
#include "vob/object/obj_w.h"
#include "vob/replica/oplog_w.h"
#include "vob/replica/replica.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_modes.h"
#include "vob/session/oplog.h"
#include "vob/session/utl.h"

namespace {
namespace replica_delete_w {

using vob::logw::Frame;
using vob::logw::Kind;
using vob::logw::Trans;

constexpr const char kModule[] = "replica_delete_w";
constexpr vob_evkind_t kEvDestroySub = 2;
constexpr vob_op_t kOpRmreplica = 46;
constexpr vob_wkobj_t kWkVobObject = 1;
constexpr vob_oplog_op_t kRm2 = 2, kRm73 = 73;
constexpr int kCommentPrepend = 2;
constexpr size_t kNameSize = 256;
constexpr int32_t kScanBatch = 100;
constexpr int32_t kReplicaBatch = 16;
constexpr int32_t kDbIncompatible = 12;
constexpr int kCommonBufferTooSmall = 45;
constexpr char kDeletedSuffix[] = ".deleted";

// The meta-types whose objects a replica may master, in ascending order.
constexpr int32_t kScanned[] = {1,  2,  5,  7,  10, 11, 13, 14, 15, 16, 18, 20, 24, 27, 28, 29,
                                30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44};

// The replica's name for a message, "unknown" when it cannot be read.
std::string name_or_unknown(vobh_t v, tbs_dbid_t replica) {
  char name[kNameSize] = "";
  if (obj_get_name_sil(v, replica, sizeof name, name) != 0)
    return vob::replica::text(vob::replica::REPLICA_MSG_UNKNOWN);
  return name;
}

// Whether any object of `mtype` is mastered by `replica`, object by object.
tbs_status_t scan_mastered(Trans &t, int32_t mtype, tbs_dbid_t replica, bool *mastered) {
  vobh_t v = t.vobh();
  ob_cursor_t *cursor = nullptr;
  tbs_status_t st = 0;
  *mastered = false;
  do {
    tbs_dbid_t batch[kScanBatch];
    int32_t n = 0;
    st = ob_next_objs(v, mtype, &cursor, kScanBatch, batch, &n);
    for (int32_t i = 0; st == 0 && i < n && !*mastered; ++i) {
      tbs_dbid_t master = 0;
      st = obj_get_master(v, batch[i], 0, &master);
      *mastered = st == 0 && master == replica;
    }
  } while (st == 0 && cursor != nullptr && !*mastered);
  if (cursor != nullptr) (void)ob_cursor_close(v, &cursor);
  return t.check(st, __LINE__);
}

// The checks a deletion of `replica` passes, in a read transaction of its own; with
// `check_master` no object may be mastered by it (a check made while replaying only warns).
tbs_status_t ok_to_delete(vobh_t v, tbs_dbid_t replica, bool check_master) {
  Trans t(v, vob::replica::kWriteFacility, "replica_ok_to_delete", kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_READ, __LINE__);
  if (st != 0) return st;
  if ((st = vob::replica::typed(t, replica, vob::replica::kWriteFacility, __LINE__)) != 0)
    return st;
  if (replica == 0) return t.failed(vob::logw::invalid(t.routine(), kModule, __LINE__), __LINE__);
  if ((st = t.check(replica_ensure_not_removed(v, replica), __LINE__)) != 0) return st;
  if ((st = t.check(acc_check_rmreplica(v, replica), __LINE__)) != 0) return st;
  tbs_dbid_t local = 0;
  if ((st = t.check(map_get_wk_obj(v, vob::logw::kWkLocalReplica, &local), __LINE__)) != 0)
    return st;
  if (replica == local) {
    imsg_print(IMSG_KIND_ERROR, vob::replica::table(), vob::replica::REPLICA_MSG_DELETE_LOCAL);
    return t.failed(TBS_ST_ERROR, __LINE__);
  }
  if (!check_master) return t.end(__LINE__);
  int32_t count = 0;
  if ((st = t.check(ob_get_num_mtypes(v, &count), __LINE__)) != 0) return st;
  bool fast = true;
  for (const int32_t m : kScanned) {
    if (m >= count) break;
    if (imsg_should_trace(vob::replica::kWriteFacility, 2))
      imsg_print(IMSG_KIND_TRACE, vob::replica::table(), vob::replica::REPLICA_MSG_CHECKING_MTYPE,
                 utl_mtype_to_str(m));
    bool mastered = false;
    if (fast) {
      tbs_boolean_t answer = 0;
      const int32_t db = db_obj_mastered_by_replica(t.dbh(), m, uint32_t(replica), &answer);
      if (db == kDbIncompatible) {
        // A server without the procedure: every meta-type from here on is scanned.
        fast = false;
      } else if ((st = t.check_db(db, __LINE__)) != 0) {
        return st;
      } else {
        mastered = answer != 0;
      }
    }
    if (!fast && (st = scan_mastered(t, m, replica, &mastered)) != 0) return st;
    if (!mastered) continue;
    if (!map_is_replaying(v)) {
      imsg_print(IMSG_KIND_ERROR, vob::replica::table(), vob::replica::REPLICA_MSG_STILL_MASTERED);
      return t.failed(TBS_ST_ERROR, __LINE__);
    }
    imsg_print(IMSG_KIND_WARNING, vob::replica::table(),
               vob::replica::REPLICA_MSG_STILL_MASTERED_BY, name_or_unknown(v, replica).c_str());
    break;
  }
  return t.end(__LINE__);
}

// The order number of the newest entry of the local log; 1002 for an empty log.
tbs_status_t latest_order(vobh_t v, vob_oplog_order_t *order) {
  Trans t(v, vob::replica::kWriteFacility, "replica_get_latest_oplog_order", kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_READ, __LINE__);
  if (st != 0) return st;
  // The newest entry: one entry read backwards from the end of the log.
  db_oplog_entry_t entry{};
  int32_t count = 0;
  if ((st = t.check_db(db_oplog_next_entries(t.dbh(), 1, 0, 1, &entry, &count), __LINE__)) != 0)
    return st;
  if (count > 0) {
    *order = entry.oplog_order;
    (void)db_oplog_free_entries(t.dbh(), &entry, count);
  }
  if ((st = t.end(__LINE__)) != 0) return st;
  return count == 1 ? 0 : TBS_ST_NOT_FOUND;
}

// Dereplication: the log emptied through its newest entry, the numbering restarted at 0,
// every other (deleted) replica object removed and the replication flag cleared.
tbs_status_t terminate_replication(vobh_t v, const vob_event_info_t *event) {
  Trans t(v, vob::replica::kWriteFacility, "replica_terminate_replication", kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  // By order, not by creation time: an entry made after 2038 is not older than any time a
  // 32-bit limit can name.
  vob_oplog_order_t newest = 0;
  st = latest_order(v, &newest);
  if (st == 0) {
    int32_t trimmed = 0;
    st = oplog_trim_entries(v, 0, 0, newest, &trimmed);
  } else if (st == TBS_ST_NOT_FOUND) {
    st = 0;
  }
  if ((st = t.check(st, __LINE__)) != 0) return st;
  if ((st = t.check_db(db_oplog_reset_oplog_id(t.dbh(), 0), __LINE__)) != 0) return st;
  tbs_dbid_t local = 0;
  if ((st = t.check(map_get_wk_obj(v, vob::logw::kWkLocalReplica, &local), __LINE__)) != 0)
    return st;
  // The walk reads the replicas first and deletes afterwards: a cursor does not outlive the
  // deletion of the objects it walks.
  std::vector<tbs_dbid_t> others;
  ob_cursor_t *cursor = nullptr;
  do {
    tbs_dbid_t batch[kReplicaBatch];
    int32_t n = 0;
    st = ob_next_objs(v, vob::replica::kMtypeReplicaObj, &cursor, kReplicaBatch, batch, &n);
    for (int32_t i = 0; st == 0 && i < n; ++i)
      if (batch[i] != local) others.push_back(batch[i]);
  } while (st == 0 && cursor != nullptr);
  if (cursor != nullptr) (void)ob_cursor_close(v, &cursor);
  if ((st = t.check(st, __LINE__)) != 0) return st;
  for (const tbs_dbid_t r : others)
    if ((st = t.check(obj_delete(v, r, event), __LINE__)) != 0) return st;
  if ((st = t.check(ob_set_replication(v, 0), __LINE__)) != 0) return st;
  return t.end(__LINE__);
}

// Whether the log holds an entry, of any replica, from the order of `replica`'s id 0 on.
tbs_status_t log_holds_from(Frame &f, tbs_dbid_t replica, bool *holds) {
  uint32_t order = 0;
  if (tbs_status_t st = f.check_db(db_oplog_id_to_order(f.dbh(), uint32_t(replica), 0, &order),
                                   __LINE__);
      st != 0)
    return st;
  db_oplog_entry_t e{};
  int32_t got = 0;
  if (tbs_status_t st = f.check_db(db_oplog_next_entries(f.dbh(), 0, order, 1, &e, &got), __LINE__);
      st != 0)
    return st;
  if (got > 0) (void)db_oplog_free_entries(f.dbh(), &e, got);
  *holds = got > 0;
  return 0;
}

// The name a kept deleted replica takes; 1084 when it does not fit.
bool deleted_name(const char *name, std::string *out) {
  *out = std::string(name) + kDeletedSuffix;
  return out->size() + 1 <= kNameSize;
}

tbs_status_t too_long(Trans &t, int line) {
  imsg_print_shared(IMSG_KIND_ERROR, vob::replica::kWriteFacility, _tbs_cmsg_tbs_msg_table_adr(),
                    kCommonBufferTooSmall);
  return t.failed(TBS_ST_ENAMETOOLONG, line);
}

// The fresh deletion's preparation, before its write transaction: every refusal known in
// advance, then, when `replica` is the last live partner, the scrub of the whole log.
tbs_status_t prepare(vobh_t v, tbs_dbid_t replica, bool force) {
  Trans t(v, vob::replica::kWriteFacility, "replica_delete", kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_READ, __LINE__);
  if (st != 0) return st;
  if ((st = t.check(ok_to_delete(v, replica, true), __LINE__)) != 0) return st;
  int last = 0;
  if ((st = t.check(replica_disable_is_allowed(v, replica, &last), __LINE__)) != 0) return st;
  vob_oplog_order_t newest = 0;
  const tbs_status_t found = latest_order(v, &newest);
  if (found != 0 && found != TBS_ST_NOT_FOUND) return t.failed(found, __LINE__);
  int32_t level = 0;
  if ((st = t.check(map_get_feature_level(v, &level), __LINE__)) != 0) return st;
  if (last && (!force || level == 0)) {
    // The scrub leaves no entry, so only an unforced (or level-0) deletion keeps the object
    // renamed: a name that cannot take the suffix refuses before anything is scrubbed.
    char name[kNameSize] = "";
    if ((st = t.check(obj_get_name_sil(v, replica, sizeof name, name), __LINE__)) != 0) return st;
    std::string renamed;
    if (!deleted_name(name, &renamed)) return too_long(t, __LINE__);
  }
  if ((st = t.end(__LINE__)) != 0) return st;
  if (!last) return 0;
  const bool traced = imsg_should_trace(vob::replica::kWriteFacility, 2) != 0;
  if (found == TBS_ST_NOT_FOUND) {
    if (traced)
      imsg_print(IMSG_KIND_TRACE, vob::replica::table(),
                 vob::replica::REPLICA_MSG_NOTHING_TO_SCRUB);
    return 0;
  }
  if (traced)
    imsg_print(IMSG_KIND_TRACE, vob::replica::table(), vob::replica::REPLICA_MSG_SCRUBBING,
               (unsigned long)newest);
  int32_t trimmed = 0;
  if ((st = oplog_trim_entries(v, 0, 0, newest, &trimmed)) != 0) return st;
  if (traced)
    imsg_print(IMSG_KIND_TRACE, vob::replica::table(), vob::replica::REPLICA_MSG_SCRUBBED,
               int(trimmed));
  return 0;
}

}  // namespace replica_delete_w
}  // namespace

extern "C" {

tbs_status_t replica_delete(vobh_t v, tbs_dbid_t replica, const vob_event_info_t *event,
                            const vob_oplog_ent_t *entry, int log, int force) {
  static const char kName[] = "replica_delete";
  vob::trace_called(vob::replica::kWriteFacility, kName);
  if (!VOB_CHECK_HANDLE(v, replica_delete_w::kModule)) return TBS_ST_ERROR;
  const bool replaying = entry != nullptr;
  vob::logw::Frame f(v, vob::replica::kWriteFacility, kName, replica_delete_w::kModule);
  tbs_status_t st = 0;
  if (!replaying) {
    if ((st = replica_delete_w::prepare(v, replica, force != 0)) != 0)
      return f.failed(st, __LINE__);
    if ((st = f.start(MAP_DB_INTENT_WRITE, __LINE__)) != 0) return st;
    if (imsg_should_trace(vob::replica::kWriteFacility, 2)) {
      vob_oplog_order_t now = 0;
      const tbs_status_t got = replica_delete_w::latest_order(v, &now);
      if (got == 0)
        imsg_print(IMSG_KIND_TRACE, vob::replica::table(), vob::replica::REPLICA_MSG_NEW_ORDER,
                   (unsigned long)now);
      else if (got != TBS_ST_NOT_FOUND)
        imsg_print_shared(
            IMSG_KIND_WARNING, vob::replica::kWriteFacility, _tbs_cmsg_tbs_msg_table_adr(), 46,
            vob::replica::text(vob::replica::REPLICA_MSG_GET_ORDER).c_str(), tbs_strerror(got));
    }
    int32_t level = 0;
    if ((st = f.check(map_get_feature_level(v, &level), __LINE__)) != 0) return st;
    if (level == 0) force = 0;
  } else {
    if ((st = f.start(MAP_DB_INTENT_WRITE, __LINE__)) != 0) return st;
    static constexpr vob::logw::Kind kKinds[] = {{replica_delete_w::kRm73, 1, "v3 rmreplica"},
                                                 {replica_delete_w::kRm2, 0, nullptr}};
    if ((st = f.replay(entry, kKinds, 2, __LINE__)) != 0) return st;
    const vob_oplog_data_t &d = f.payload();
    const tbs_oid_t &oid =
        d.op == replica_delete_w::kRm73 ? d.u.rmreplica.replica_oid : d.u.rmreplica_v2.replica_oid;
    if ((st = f.dbid_of(oid, &replica, __LINE__)) != 0) return st;
    force = d.op == replica_delete_w::kRm73 ? d.u.rmreplica.force : 0;
    event = f.event();
  }
  vob_event_info_t fetched{};
  const bool fetch = event == nullptr;
  if (fetch && (st = f.check(event_info_get_curr(v, STG_AREA_HEAP, &fetched), __LINE__)) != 0)
    return st;
  struct Release {
    vobh_t v;
    vob_event_info_t *e;
    bool on;
    ~Release() {
      if (on) (void)event_info_free(v, e);
    }
  } release{v, &fetched, fetch};
  if (fetch) event = &fetched;
  if ((st = f.check(map_all_cache_action(v, VOB_CACHE_CLEAR, 0), __LINE__)) != 0) return st;
  if ((st = f.check(replica_delete_w::ok_to_delete(v, replica, !map_is_replaying(v)), __LINE__)) !=
      0)
    return st;
  char name[replica_delete_w::kNameSize] = "";
  if ((st = f.check(obj_get_name_sil(v, replica, sizeof name, name), __LINE__)) != 0) return st;
  tbs_dbid_t vob_object = 0, recorded = 0;
  if ((st = f.check(map_get_wk_obj(v, replica_delete_w::kWkVobObject, &vob_object), __LINE__)) != 0)
    return st;
  const std::string comment =
      replaying ? std::string() : vob::replica::text(vob::replica::REPLICA_MSG_DESTROYED, name);
  if ((st = f.check(obj_add_event_com(v, vob_object, replica_delete_w::kEvDestroySub,
                                      replica_delete_w::kOpRmreplica, 0, event, comment.c_str(),
                                      replica_delete_w::kCommentPrepend, &recorded),
                    __LINE__)) != 0)
    return st;
  int replicated = 0;
  if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
  const bool logs = log != 0 && replicated != 0;
  tbs_oid_t oid{};
  if (logs && !replaying && (st = f.oid_of(replica, &oid, __LINE__)) != 0) return st;
  if ((st = f.check(obj_set_flag(v, replica, vob::replica::kFlagDeleted, 1), __LINE__)) != 0)
    return st;
  bool holds = true;
  if ((st = replica_delete_w::log_holds_from(f, replica, &holds)) != 0) return st;
  if (!holds && force) {
    if ((st = f.check(obj_delete(v, replica, event), __LINE__)) != 0) return st;
  } else {
    std::string renamed;
    if (!replica_delete_w::deleted_name(name, &renamed))
      return replica_delete_w::too_long(f, __LINE__);
    char stored[replica_delete_w::kNameSize] = "";
    if ((st = f.check(obj_set_name(v, replica, renamed.c_str(), 0, event, nullptr, 0, 0, 0,
                                   sizeof stored, stored),
                      __LINE__)) != 0)
      return st;
  }
  if (logs) {
    int32_t level = 0;
    vob_oplog_data_t d{};
    if (!replaying) {
      if ((st = f.check(map_get_feature_level(v, &level), __LINE__)) != 0) return st;
      if (level >= 1) {
        d.op = replica_delete_w::kRm73;
        d.u.rmreplica = {oid, force != 0};
      } else {
        d.op = replica_delete_w::kRm2;
        d.u.rmreplica_v2 = {oid};
      }
    }
    if ((st = f.append(replaying ? nullptr : &d, recorded, __LINE__)) != 0) return st;
  }
  int alone = 0;
  if ((st = f.check(replica_disable_is_allowed(v, 0, &alone), __LINE__)) != 0) return st;
  if (alone && (st = f.check(replica_delete_w::terminate_replication(v, event), __LINE__)) != 0)
    return st;
  if ((st = f.check(map_name_cache_action(v, VOB_CACHE_CLEAR), __LINE__)) != 0) return st;
  return f.end(__LINE__);
}

}  // extern "C"
