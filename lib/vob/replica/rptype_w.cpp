// Replica types, the writes: creating, redefining and deleting a type, deleting all its
// replicas, storing a definition unlogged, and the predefined type "unfiltered" of a new VOB.
// The logged ones are logged writes (obj_logw_priv.h) that take their arguments from a
// received entry in replay.
#include <string>
#include <vector>

#include "obj_logw_priv.h"
#include "rptype_priv.h"
#include "type_life.h"
#include "vob/access/acc.h"
#include "vob/access/type.h"
#include "vob/object/event.h"
#include "vob/object/ob.h"
#include "vob/object/ob_w.h"
#include "vob/object/obj.h"
#include "vob/object/obj_w.h"
#include "vob/replica/replica.h"
#include "vob/replica/rptype.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_modes.h"
#include "vob/session/oplog.h"
#include "vob/session/utl_name.h"

namespace {
namespace rptype_w {

using vob::logw::Frame;
using vob::logw::Kind;
using vob::logw::Trans;

constexpr const char kModule[] = "rptype_w";
// Meta-types that traced_kind compares with what map_obj_get_mtype reports: a type or supertype
// must be 18, a gateway 24.
constexpr int32_t kMtypeRptype = 18, kMtypeReplica = 24;
constexpr vob_evkind_t kEvDestroySub = 2, kEvModify = 6;
constexpr vob_op_t kOpRmtype = 6, kOpModtype = 35;
constexpr vob_wkobj_t kWkVobObject = 1, kWkUnfiltered = 20;
// Creation has three log forms, newest first, and log_creation picks one by feature level. 28 is a
// redefinition and 27 the removal of all replicas of a type; 26, a type's deletion, is only read
// here, by rptype_delete.
constexpr vob_oplog_op_t kMk146 = 146, kMk63 = 63, kMk25 = 25, kMod28 = 28, kRm26 = 26,
                         kRmall27 = 27;
constexpr int kCommentPrepend = 2;
// Replicas fetched by one cursor call in rptype_delete_replicas; 70 of them need at least three
// calls, for example 32, 32 and 6.
constexpr int32_t kBatch = 32;
constexpr size_t kNameSize = 256;

// Prints a row of the module's message table and fails the transaction, returning the status so
// that callers can return it directly. The index is a RptypeMsg value, and arg must be given for a
// row whose text holds a %s, such as RPTYPE_MSG_SUBTYPES.
tbs_status_t refuse(Trans &t, int index, int line, const char *arg = nullptr) {
  if (arg != nullptr) imsg_print(IMSG_KIND_ERROR, vob::rptype::table(), index, arg);
  else imsg_print(IMSG_KIND_ERROR, vob::rptype::table(), index);
  return t.failed(TBS_ST_ERROR, line);
}

// While tracing at level 1: a given `obj` has meta-type `mtype` (`required`: it must be given).
tbs_status_t traced_kind(Trans &t, tbs_dbid_t obj, int32_t mtype, bool required, int line) {
  // Without tracing the function succeeds before it looks at obj, so callers cannot count on it to
  // reject a zero or wrong dbid in a normal run.
  if (!imsg_should_trace(vob::rptype::kFacility, 1)) return 0;
  // An omitted optional object, such as a gateway or a supertype of 0, passes; the next test turns
  // the same 0 into an invalid argument when the object is required.
  if (obj == 0 && !required) return 0;
  if (obj == 0) return t.failed(vob::logw::invalid(t.routine(), kModule, line, TBS_ST_ERROR), line);
  int32_t m = 0;
  if (tbs_status_t st = t.check(map_obj_get_mtype(t.vobh(), obj, &m), line); st != 0) return st;
  if (m != mtype) return t.failed(vob::logw::unexpected(kModule, line), line);
  return 0;
}

using vob::type::EventOf;

// A received definition: the gateway and the filter objects mapped to dbids here.
tbs_status_t received_definition(Frame &f, const tbs_oid_t &gateway, int32_t count,
                                 const vob_oplog_filter_entry_t *entries,
                                 std::vector<vob_filter_entry_t> *filters,
                                 vob_rptype_info_t *info) {
  *info = vob_rptype_info_t{};
  tbs_dbid_t g = 0;
  if (tbs_status_t st = f.dbid_of(gateway, &g, __LINE__); st != 0) return st;
  // The vector belongs to the caller because info->entries will point into it: it has to outlive
  // info and must not be changed while info is in use.
  filters->clear();
  for (int32_t i = 0; i < count; ++i) {
    tbs_dbid_t obj = 0;
    if (tbs_status_t st = f.dbid_of(entries[i].obj_oid, &obj, __LINE__); st != 0) return st;
    filters->push_back(vob_filter_entry_t{entries[i].filter, obj});
  }
  // In a definition rptype_dbid holds the gateway replica and not a replica type, which is why the
  // callers check it against kMtypeReplica.
  info->rptype_dbid = g;
  info->entry_count = int32_t(filters->size());
  // The pointer is taken only after the loop, since push_back may move the storage. An empty list
  // becomes a null pointer with a count of 0.
  info->entries = filters->empty() ? nullptr : filters->data();
  return 0;
}

// A definition's objects as oids for a payload.
tbs_status_t payload_definition(Frame &f, const vob_rptype_info_t &info, tbs_oid_t *gateway,
                                std::vector<vob_oplog_filter_entry_t> *filters) {
  // The reverse of received_definition: dbids hold only in this VOB's database, so gateway and
  // filter objects are turned into oids, which the receiving side maps back to its own dbids.
  if (tbs_status_t st = f.oid_of(info.rptype_dbid, gateway, __LINE__); st != 0) return st;
  filters->clear();
  for (int32_t i = 0; i < info.entry_count; ++i) {
    vob_oplog_filter_entry_t e{};
    e.filter = info.entries[i].kind;
    if (tbs_status_t st = f.oid_of(info.entries[i].obj_dbid, &e.obj_oid, __LINE__); st != 0)
      return st;
    filters->push_back(e);
  }
  return 0;
}

// The fresh creation's entry in the newest form of the feature level.
tbs_status_t log_creation(Frame &f, const tbs_oid_t &oid, const char *name, tbs_dbid_t supertype,
                          const vob_rptype_info_t &info, const tbs_fstat_db_t &fs,
                          tbs_dbid_t event) {
  vobh_t v = f.vobh();
  int32_t level = 0;
  // The feature level decides which of the three payload forms is written, so it is read before
  // anything is put into the payload.
  if (tbs_status_t st = f.check(map_get_feature_level(v, &level), __LINE__); st != 0) return st;
  tbs_oid_t super_oid{}, gateway{};
  std::vector<vob_oplog_filter_entry_t> filters;
  if (tbs_status_t st = f.oid_of(supertype, &super_oid, __LINE__); st != 0) return st;
  if (tbs_status_t st = payload_definition(f, info, &gateway, &filters); st != 0) return st;
  int32_t mode = 1;
  if (tbs_status_t st = f.local_preservation(&mode, __LINE__); st != 0) return st;
  // Only mode 1 keeps the identities. The flag then both controls the replacement below and is
  // passed on to the fstat conversion.
  const int map_identities = mode == 1 ? 1 : 0;
  // Without preservation the identities travel as nobody.
  tbs_fstat_db_t sent = fs;
  // Only the copy is changed; the object created here keeps the owner and group in fs.
  if (!map_identities) {
    sent.usid = CREDUTL_SID_NOBODY;
    sent.gsid = CREDUTL_SID_NOBODY;
  }
  vob_oplog_data_t d{};
  // The three payload structs are different types with these fields in common, hence the generic
  // parameter. The payload only borrows name and the filter vector, so the entry has to be
  // appended before this function returns.
  auto common = [&](auto &p) {
    p.rptype_oid = oid;
    p.name_p = const_cast<char *>(name);
    p.supertype_oid = super_oid;
    p.gateway_replica_oid = gateway;
    p.count = int32_t(filters.size());
    p.filter_entries = filters.empty() ? nullptr : filters.data();
  };
  tbs_status_t st = 0;
  // Level 2 and above writes 146 with the database form of the fstat, level 1 writes 63 with the
  // older form, and anything lower writes 25, which gets no fstat at all. In replay rptype_create
  // undoes the same three cases, so a change to one side needs the other.
  if (level >= 2) {
    d.op = kMk146;
    common(d.u.mkrptype);
    st = f.check(oplog_set_fstat_db(v, &sent, map_identities, &d.u.mkrptype.obj_fstat), __LINE__);
  } else if (level == 1) {
    d.op = kMk63;
    common(d.u.mkrptype_v3);
    st = f.check(oplog_set_fstat(v, &sent, map_identities, &d.u.mkrptype_v3.obj_fstat), __LINE__);
  } else {
    d.op = kMk25;
    common(d.u.mkrptype_v2);
  }
  if (st != 0) return st;
  return f.append(&d, event, __LINE__);
}

}  // namespace rptype_w
}  // namespace

extern "C" {

// Creates the object, stores its definition, links the supertype and writes the log entry in one
// transaction. A fresh call works from its arguments; a replay overwrites name, supertype, info
// and event from the entry and then runs through the same steps. *rptype is set to 0 at the start
// and gets the new dbid only after the transaction has ended, so after a failure it still reads 0.
tbs_status_t rptype_create(vobh_t v, const char *name, tbs_dbid_t supertype, int super_required,
                           const vob_rptype_info_t *info, const vob_event_info_t *event,
                           const vob_oplog_ent_t *entry, tbs_dbid_t *rptype) {
  static const char kName[] = "rptype_create";
  vob::trace_called(vob::rptype::kFacility, kName);
  if (rptype != nullptr) *rptype = 0;
  if (!VOB_CHECK_HANDLE(v, rptype_w::kModule)) return TBS_ST_ERROR;
  // A replay may leave name and info null because the entry supplies them; a fresh call needs
  // both.
  if (rptype == nullptr || (entry == nullptr && (name == nullptr || info == nullptr)))
    return vob::logw::invalid(kName, rptype_w::kModule, __LINE__);
  if (tbs_status_t st = map_is_privileged(v, 0); st != 0) return st;
  vob::logw::Frame f(v, vob::rptype::kFacility, kName, rptype_w::kModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  const bool replaying = entry != nullptr;
  tbs_oid_t oid{};
  tbs_dbid_t master = 0;
  tbs_fstat_db_t from_entry{};
  // Holds the storage behind received.entries, which info points to in a replay, so it is declared
  // outside the replay block and lives until the function returns.
  std::vector<vob_filter_entry_t> filters;
  vob_rptype_info_t received{};
  if (replaying) {
    // The number beside each operation equals the feature level at which log_creation starts to
    // write that form: 2 for 146, 1 for 63, 0 for 25.
    static constexpr vob::logw::Kind kKinds[] = {{rptype_w::kMk146, 2, "v4 mkrptype"},
                                                 {rptype_w::kMk63, 1, "v3 mkrptype"},
                                                 {rptype_w::kMk25, 0, nullptr}};
    if ((st = f.replay(entry, kKinds, 3, __LINE__)) != 0) return st;
    const vob_oplog_data_t &d = f.payload();
    // Reads the fields common to the three forms and overwrites the function's own name and
    // supertype, so the code after the replay block need not know where they came from.
    auto take = [&](const auto &p) -> tbs_status_t {
      oid = p.rptype_oid;
      name = p.name_p;
      if (tbs_status_t s = f.dbid_of(p.supertype_oid, &supertype, __LINE__); s != 0) return s;
      return rptype_w::received_definition(f, p.gateway_replica_oid, p.count, p.filter_entries,
                                           &filters, &received);
    };
    if (d.op == rptype_w::kMk146) {
      st = take(d.u.mkrptype);
      from_entry = d.u.mkrptype.obj_fstat;
    } else if (d.op == rptype_w::kMk63) {
      st = take(d.u.mkrptype_v3);
      // The older fstat is converted to the database form here, so that creation_fstat gets one
      // type whichever entry arrived.
      tbs_fstat_cvt_to_db(&d.u.mkrptype_v3.obj_fstat, 1, &from_entry);
    } else if (d.op == rptype_w::kMk25) {
      // This form has no fstat, so legacy_entry_owner has to fill from_entry, and it is called
      // only when the common fields were read without error.
      if ((st = take(d.u.mkrptype_v2)) == 0) st = vob::type::legacy_entry_owner(f, &from_entry);
    } else {
      return f.failed(vob::logw::unexpected(rptype_w::kModule, __LINE__), __LINE__);
    }
    if (st != 0) return st;
    if (name == nullptr)
      return f.failed(vob::logw::invalid(kName, rptype_w::kModule, __LINE__), __LINE__);
    info = &received;
    // Whatever the caller passed, a replayed creation must have a supertype; the test further down
    // fails it when supertype is 0.
    super_required = 1;
    // In a replay the master is derived from the entry, and a master of 0 is an error. A fresh
    // type is mastered by the local replica instead.
    if ((st = f.creation_master(&master, __LINE__)) != 0) return st;
    if (master == 0) return f.failed(vob::logw::unexpected(rptype_w::kModule, __LINE__), __LINE__);
    event = f.event();
  } else {
    // The oid is made before the object because the same value goes into the log entry, from which
    // a replay creates the type under the identical oid.
    if ((st = f.check(ob_gen_oid(v, &oid), __LINE__)) != 0) return st;
    if ((st = f.local_replica(&master, __LINE__)) != 0) return st;
  }
  vob::type::EventOf current(v, event);
  // Only a fresh call has its event set through current; a replay keeps the event of its entry.
  if (!replaying && (st = f.check(current.get(&event), __LINE__)) != 0) return st;
  if ((st = rptype_w::traced_kind(f, info->rptype_dbid, rptype_w::kMtypeReplica, false,
                                  __LINE__)) != 0)
    return st;
  if ((st = rptype_w::traced_kind(f, supertype, rptype_w::kMtypeRptype, false, __LINE__)) != 0)
    return st;
  // Only a caller that passes 0 for super_required can make a type without a supertype, as
  // rptype_define_default does for the predefined one.
  if (supertype == 0 && super_required)
    return f.failed(vob::logw::invalid(kName, rptype_w::kModule, __LINE__, TBS_ST_ERROR), __LINE__);
  if ((st = f.check(acc_check_mktype(v, rptype_w::kMtypeRptype, 0), __LINE__)) != 0) return st;
  char checked[rptype_w::kNameSize] = "";
  // The object is created under the name that this check leaves in checked, so it has to run
  // first. For a replay the check is told the replica the entry came from; a fresh call passes 0.
  if ((st = f.check(
           utl_check_obj_name(v, rptype_w::kMtypeRptype, name, replaying ? f.entry_replica() : 0, 0,
                              UTL_CHECK_NAME_CHARS, sizeof checked, checked),
           __LINE__)) != 0)
    return st;
  tbs_fstat_db_t fs{};
  // A replay hands over the owner data of its entry, while a null pointer makes creation_fstat
  // work without any.
  if ((st = vob::type::creation_fstat(f, replaying ? &from_entry : nullptr, &fs)) != 0) return st;
  tbs_dbid_t made = 0, create_event = 0;
  if ((st = f.check(obj_create_with_oid(v, &oid, checked, rptype_w::kMtypeRptype, 0, master, event,
                                        &fs, &made, &create_event),
                    __LINE__)) != 0)
    return st;
  // The definition is stored under the new dbid, so it can only follow the creation; the supertype
  // link below depends on made in the same way.
  if ((st = f.check_db(db_rptype_set_info(f.dbh(), uint32_t(made), info), __LINE__)) != 0)
    return st;
  if (supertype != 0 && (st = f.check(type_set_supertype(v, made, supertype), __LINE__)) != 0)
    return st;
  int replicated = 0;
  if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
  // A VOB that is not replicated logs nothing. A replay appends with a null payload, having its
  // entry already, while a fresh creation builds a new one; both pass the creation event along.
  if (replicated && replaying) {
    if ((st = f.append(nullptr, create_event, __LINE__)) != 0) return st;
  } else if (replicated) {
    if ((st = rptype_w::log_creation(f, oid, name, supertype, *info, fs, create_event)) != 0)
      return st;
  }
  if ((st = f.end(__LINE__)) != 0) return st;
  *rptype = made;
  return 0;
}

// Replaces the stored definition, records a modify event on the type and logs the change if the
// VOB is replicated. In a replay rptype, info and event all come from the entry and the caller's
// values are ignored.
tbs_status_t rptype_redefine(vobh_t v, tbs_dbid_t rptype, const vob_rptype_info_t *info,
                             const vob_event_info_t *event, const vob_oplog_ent_t *entry) {
  static const char kName[] = "rptype_redefine";
  vob::trace_called(vob::rptype::kFacility, kName);
  if (!VOB_CHECK_HANDLE(v, rptype_w::kModule)) return TBS_ST_ERROR;
  if (entry == nullptr && info == nullptr)
    return vob::logw::invalid(kName, rptype_w::kModule, __LINE__);
  if (tbs_status_t st = map_is_privileged(v, 0); st != 0) return st;
  vob::logw::Frame f(v, vob::rptype::kFacility, kName, rptype_w::kModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  const bool replaying = entry != nullptr;
  // Backs received.entries for the rest of the call, just as in rptype_create.
  std::vector<vob_filter_entry_t> filters;
  vob_rptype_info_t received{};
  if (replaying) {
    static constexpr vob::logw::Kind kKinds[] = {{rptype_w::kMod28, 0, nullptr}};
    if ((st = f.replay(entry, kKinds, 1, __LINE__)) != 0) return st;
    const auto &p = f.payload().u.modrptype;
    // The type arrives as an oid and has to be mapped first, because the checks, the write and the
    // event below all use rptype.
    if ((st = f.dbid_of(p.rptype_oid, &rptype, __LINE__)) != 0) return st;
    if ((st = rptype_w::received_definition(f, p.gateway_replica_oid, p.count, p.filter_entries,
                                            &filters, &received)) != 0)
      return st;
    info = &received;
    event = f.event();
  }
  vob::type::EventOf current(v, event);
  if (!replaying && (st = f.check(current.get(&event), __LINE__)) != 0) return st;
  if ((st = rptype_w::traced_kind(f, rptype, rptype_w::kMtypeRptype, true, __LINE__)) != 0)
    return st;
  if ((st = rptype_w::traced_kind(f, info->rptype_dbid, rptype_w::kMtypeReplica, false,
                                  __LINE__)) != 0)
    return st;
  // Access is checked after a replay has replaced rptype, so that it applies to the type really
  // changed, and before the first write.
  if ((st = f.check(acc_check_simple_modify(rptype_w::kOpModtype, v, rptype, 0), __LINE__)) != 0)
    return st;
  if ((st = f.check_db(db_rptype_set_info(f.dbh(), uint32_t(rptype), info), __LINE__)) != 0)
    return st;
  char comment[rptype_w::kNameSize] = "";
  // A replay leaves the comment empty, so the generated text is supplied only by a fresh call.
  if (!replaying)
    (void)imsg_sprintf(comment, vob::rptype::table(), vob::rptype::RPTYPE_MSG_CHANGED);
  tbs_dbid_t recorded = 0;
  if ((st = f.check(obj_add_event_com(v, rptype, rptype_w::kEvModify, rptype_w::kOpModtype, 0,
                                      event, comment, rptype_w::kCommentPrepend, &recorded),
                    __LINE__)) != 0)
    return st;
  vob_oplog_data_t d{};
  // Declared outside the block below because the payload points into it until the append.
  std::vector<vob_oplog_filter_entry_t> sent;
  int replicated = 0;
  if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
  if (replicated && !replaying) {
    d.op = rptype_w::kMod28;
    if ((st = f.oid_of(rptype, &d.u.modrptype.rptype_oid, __LINE__)) != 0) return st;
    if ((st = rptype_w::payload_definition(f, *info, &d.u.modrptype.gateway_replica_oid, &sent)) !=
        0)
      return st;
    d.u.modrptype.count = int32_t(sent.size());
    d.u.modrptype.filter_entries = sent.empty() ? nullptr : sent.data();
  }
  // As in a creation, a replay appends with a null payload and a fresh change with the one built
  // above; both name the event just recorded.
  if (replicated && (st = f.append(replaying ? nullptr : &d, recorded, __LINE__)) != 0) return st;
  return f.end(__LINE__);
}

// Deletes the replicas one by one through replica_delete within one transaction. log_each is
// passed on to those calls, while log asks for one entry covering the whole removal, so the caller
// chooses between the two or takes both.
tbs_status_t rptype_delete_replicas(vobh_t v, tbs_dbid_t rptype, const vob_event_info_t *event,
                                    const vob_oplog_ent_t *entry, int log_each, int log) {
  static const char kName[] = "rptype_delete_replicas";
  vob::trace_called(vob::rptype::kFacility, kName);
  if (!VOB_CHECK_HANDLE(v, rptype_w::kModule)) return TBS_ST_ERROR;
  vob::logw::Frame f(v, vob::rptype::kFacility, kName, rptype_w::kModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  const bool replaying = entry != nullptr;
  if (replaying) {
    static constexpr vob::logw::Kind kKinds[] = {{rptype_w::kRmall27, 0, nullptr}};
    if ((st = f.replay(entry, kKinds, 1, __LINE__)) != 0) return st;
    if ((st = f.dbid_of(f.payload().u.rmall_of_rptype_v2.type_oid, &rptype, __LINE__)) != 0)
      return st;
    event = f.event();
  }
  vob::type::EventOf current(v, event);
  if (!replaying && (st = f.check(current.get(&event), __LINE__)) != 0) return st;
  if ((st = rptype_w::traced_kind(f, rptype, rptype_w::kMtypeRptype, true, __LINE__)) != 0)
    return st;
  // The replicas are read first and deleted afterwards: a deletion may remove objects the
  // cursor would still walk.
  std::vector<tbs_dbid_t> replicas;
  ob_cursor_t *cursor = nullptr;
  // The cursor is null before the first call, and the loop ends when type_next_objs leaves it null
  // again. A batch is stored before that test, so objects delivered together with the end of the
  // walk are not lost.
  do {
    tbs_dbid_t batch[rptype_w::kBatch];
    int32_t n = 0;
    st = type_next_objs(v, rptype, &cursor, rptype_w::kBatch, batch, &n);
    for (int32_t i = 0; st == 0 && i < n; ++i) replicas.push_back(batch[i]);
  } while (st == 0 && cursor != nullptr);
  // A cursor still open here means the walk stopped on an error. The result of closing it is
  // dropped so that st keeps the first error for the check that follows.
  if (cursor != nullptr) (void)ob_cursor_close(v, &cursor);
  if ((st = f.check(st, __LINE__)) != 0) return st;
  // The first failing deletion ends the loop. The same event goes to each replica, and the null
  // entry makes these fresh deletions even when this call is itself a replay.
  for (const tbs_dbid_t r : replicas)
    if ((st = f.check(replica_delete(v, r, event, nullptr, log_each, 0), __LINE__)) != 0)
      return st;
  // Here the caller's flag decides about logging, with no map_is_replicated test as in
  // rptype_create and rptype_redefine.
  if (log) {
    vob_oplog_data_t d{};
    d.op = rptype_w::kRmall27;
    if (!replaying && (st = f.oid_of(rptype, &d.u.rmall_of_rptype_v2.type_oid, __LINE__)) != 0)
      return st;
    if ((st = f.log(replaying ? nullptr : &d, 0, __LINE__)) != 0) return st;
  }
  return f.end(__LINE__);
}

// Deletes a type that has neither replicas nor subtypes, in a VOB that is not replicated. The
// refusals come before the writes, and with remove_all the work is split by a call to
// rptype_delete_replicas, after which the conditions are tested again.
tbs_status_t rptype_delete(vobh_t v, tbs_dbid_t rptype, int remove_all,
                           const vob_event_info_t *event, const vob_oplog_ent_t *entry) {
  static const char kName[] = "rptype_delete";
  vob::trace_called(vob::rptype::kFacility, kName);
  if (!VOB_CHECK_HANDLE(v, rptype_w::kModule)) return TBS_ST_ERROR;
  vob::logw::Frame f(v, vob::rptype::kFacility, kName, rptype_w::kModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  const bool replaying = entry != nullptr;
  if (replaying) {
    static constexpr vob::logw::Kind kKinds[] = {{rptype_w::kRm26, 0, nullptr}};
    if ((st = f.replay(entry, kKinds, 1, __LINE__)) != 0) return st;
    if ((st = f.dbid_of(f.payload().u.rmrptype.type_oid, &rptype, __LINE__)) != 0) return st;
    event = f.event();
  }
  vob::type::EventOf current(v, event);
  if (!replaying && (st = f.check(current.get(&event), __LINE__)) != 0) return st;
  if ((st = rptype_w::traced_kind(f, rptype, rptype_w::kMtypeRptype, true, __LINE__)) != 0)
    return st;
  char name[rptype_w::kNameSize] = "";
  // The name is fetched while the object still exists, for the refusal messages and for the
  // comment of the event.
  if ((st = f.check(obj_get_name_sil(v, rptype, sizeof name, name), __LINE__)) != 0) return st;
  if ((st = f.check(acc_check_simple_modify(rptype_w::kOpRmtype, v, rptype, 0), __LINE__)) != 0)
    return st;
  int replicated = 0;
  if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
  // Tested before the optional removal, so that a refused call has not already deleted the
  // replicas.
  if (replicated) return rptype_w::refuse(f, vob::rptype::RPTYPE_MSG_REPLICATED, __LINE__);
  int has_sub = 0;
  if ((st = f.check(type_has_subtype(v, rptype, &has_sub), __LINE__)) != 0) return st;
  // A type with subtypes stays whatever happens to its replicas: refused before remove-all
  // deletes them.
  if (has_sub) return rptype_w::refuse(f, vob::rptype::RPTYPE_MSG_SUBTYPES, __LINE__, name);
  if (remove_all) {
    int32_t level = 0;
    if ((st = f.check(map_get_feature_level(v, &level), __LINE__)) != 0) return st;
    // The frame is ended so that rptype_delete_replicas can run under its own, and started again
    // afterwards. Nothing checked before this point may be taken for granted after it.
    if ((st = f.end(__LINE__)) != 0) return st;
    // Each deletion asks for its own logging, and the single entry for the whole removal is added
    // only at feature level 0. The null entry marks the call as fresh.
    st = rptype_delete_replicas(v, rptype, event, nullptr, 1, level == 0 ? 1 : 0);
    if (st != 0) return f.failed(st, __LINE__);
    if ((st = f.start(MAP_DB_INTENT_WRITE, __LINE__)) != 0) return st;
  }
  int exist = 0;
  // Without remove_all this is the first look at the replicas and refuses a type still in use;
  // with it, the test catches replicas that exist despite the removal.
  if ((st = f.check(type_objs_exist(v, rptype, &exist), __LINE__)) != 0) return st;
  if (exist) return rptype_w::refuse(f, vob::rptype::RPTYPE_MSG_REPLICAS_LEFT, __LINE__, name);
  // Repeated because the frame may have been ended and restarted since the first test, which
  // leaves room for a new subtype.
  if ((st = f.check(type_has_subtype(v, rptype, &has_sub), __LINE__)) != 0) return st;
  if (has_sub) return rptype_w::refuse(f, vob::rptype::RPTYPE_MSG_SUBTYPES, __LINE__, name);
  tbs_dbid_t vob_object = 0, recorded = 0;
  // The event is recorded on the VOB object because the type itself is about to be deleted.
  if ((st = f.check(map_get_wk_obj(v, rptype_w::kWkVobObject, &vob_object), __LINE__)) != 0)
    return st;
  // Twice the name size, since the text surrounds the name: 255 characters of name and the 26 of
  // the English text make 281, too many for 256 bytes.
  char comment[2 * rptype_w::kNameSize] = "";
  (void)imsg_sprintf(comment, vob::rptype::table(), vob::rptype::RPTYPE_MSG_DESTROYED, name);
  if ((st = f.check(obj_add_event_com(v, vob_object, rptype_w::kEvDestroySub, rptype_w::kOpRmtype,
                                      0, event, comment, rptype_w::kCommentPrepend, &recorded),
                    __LINE__)) != 0)
    return st;
  // Deletion comes last, after the steps that still need the type or its name.
  if ((st = f.check(obj_delete(v, rptype, event), __LINE__)) != 0) return st;
  return f.end(__LINE__);
}

// Stores a definition and records the modify event like rptype_redefine, but takes no received
// entry and appends nothing to the operation log. It therefore uses a plain Trans instead of a
// Frame, and a caller that needs the change in the log has to use rptype_redefine.
tbs_status_t rptype_set_info(vobh_t v, tbs_dbid_t rptype, const vob_rptype_info_t *info,
                             const vob_event_info_t *event) {
  static const char kName[] = "rptype_set_info";
  vob::trace_called(vob::rptype::kFacility, kName);
  if (!VOB_CHECK_HANDLE(v, rptype_w::kModule)) return TBS_ST_ERROR;
  if (info == nullptr) return vob::logw::invalid(kName, rptype_w::kModule, __LINE__);
  if (tbs_status_t st = map_is_privileged(v, 0); st != 0) return st;
  vob::logw::Trans t(v, vob::rptype::kFacility, kName, rptype_w::kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if ((st = rptype_w::traced_kind(t, rptype, rptype_w::kMtypeRptype, true, __LINE__)) != 0)
    return st;
  // The gateway is optional, so a definition with 0 there passes; the type itself, checked just
  // before, is required.
  if ((st = rptype_w::traced_kind(t, info->rptype_dbid, rptype_w::kMtypeReplica, false,
                                  __LINE__)) != 0)
    return st;
  if ((st = t.check(acc_check_simple_modify(rptype_w::kOpModtype, v, rptype, 0), __LINE__)) != 0)
    return st;
  if ((st = t.check_db(db_rptype_set_info(t.dbh(), uint32_t(rptype), info), __LINE__)) != 0)
    return st;
  vob::type::EventOf current(v, event);
  // There is no replay case here, so the event is always set through current, in time for
  // obj_add_event_com below.
  if ((st = t.check(current.get(&event), __LINE__)) != 0) return st;
  char comment[rptype_w::kNameSize] = "";
  (void)imsg_sprintf(comment, vob::rptype::table(), vob::rptype::RPTYPE_MSG_CHANGED);
  tbs_dbid_t recorded = 0;
  if ((st = t.check(obj_add_event_com(v, rptype, rptype_w::kEvModify, rptype_w::kOpModtype, 0,
                                      event, comment, rptype_w::kCommentPrepend, &recorded),
                    __LINE__)) != 0)
    return st;
  return t.end(__LINE__);
}

// Creates the type named "unfiltered" through rptype_create and then registers it as a well-known
// object, all while its own transaction is open.
tbs_status_t rptype_define_default(vobh_t v, const vob_event_info_t *event) {
  static const char kName[] = "rptype_define_default";
  vob::trace_called(vob::rptype::kFacility, kName);
  if (!VOB_CHECK_HANDLE(v, rptype_w::kModule)) return TBS_ST_ERROR;
  vob::logw::Trans t(v, vob::rptype::kFacility, kName, rptype_w::kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  vob::type::EventOf current(v, event);
  const vob_event_info_t *base = nullptr;
  if ((st = t.check(current.get(&base), __LINE__)) != 0) return st;
  // The event is const and not this function's own, so a copy takes the new comment. The copy
  // points to the local buffer, which therefore has to live until rptype_create returns.
  vob_event_info_t own = *base;
  char comment[rptype_w::kNameSize] = "";
  (void)imsg_sprintf(comment, vob::rptype::table(), vob::rptype::RPTYPE_MSG_PREDEFINED);
  own.comment = comment;
  // A zeroed definition has no gateway and no filter entries, which is what makes the type
  // unfiltered.
  const vob_rptype_info_t empty{};
  tbs_dbid_t made = 0;
  // Both the supertype and super_required are 0, since the predefined type has no parent; with
  // super_required set the creation would be refused.
  if ((st = t.check(rptype_create(v, "unfiltered", 0, 0, &empty, &own, nullptr, &made),
                    __LINE__)) != 0)
    return st;
  // Registration needs the dbid from the creation, so it comes second; kWkUnfiltered is the number
  // under which the type is registered.
  if ((st = t.check(ob_set_wk_obj(v, rptype_w::kWkUnfiltered, made, 0, nullptr), __LINE__)) != 0)
    return st;
  return t.end(__LINE__);
}

}  // extern "C"
