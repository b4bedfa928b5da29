// Hyperlink types: creation, the type's parts, redefinition, deletion with the removal of all
// its hyperlinks, and the predefined types of a VOB.
#include <cstring>
#include <string>
#include <vector>

#include "hltype_priv.h"
#include "ks/credutl.h"
#include "ks/sysutl.h"
#include "obj_logw_priv.h"
#include "type_life.h"
#include "vob/access/acc.h"
#include "vob/object/hlink.h"
#include "vob/object/hlink_w.h"
#include "vob/object/ob.h"
#include "vob/object/ob_w.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_modes.h"
#include "vob/session/oplog.h"
#include "vob/session/utl_name.h"

namespace {

using vob::hltype::kHltype;
using vob::hltype::kMtypeHltype;
using vob::logw::Frame;

// Creates, redefines and deletes hyperlink types, for a local call or for a received oplog entry
// being replayed. Each path opens a Frame transaction, takes its input from the arguments or the
// payload, checks access, changes the type, adds an event, and writes an oplog record before
// ending the transaction. Removing a type's hyperlinks is the exception: it runs between
// transactions, so deletion ends its own, calls it, and starts again. The predefined types are
// made by the same creation call, driven by a table. The numbers below select record forms,
// operations and event kinds.
constexpr vob_oplog_op_t kMk17 = 17, kMk84 = 84, kMk144 = 144;
constexpr vob_oplog_op_t kMod20 = 20, kMod72 = 72;
constexpr vob_oplog_op_t kRm18 = 18, kRmall19 = 19;
constexpr int32_t kHltypeWOpRmtype = 6, kHltypeWOpModtype = 35;
constexpr vob_evkind_t kHltypeWEvModify = 6, kHltypeWEvDestroySub = 2;
constexpr vob_wkobj_t kHltypeWWkVobObject = 1;
constexpr int32_t kGlobalnessAsIs = 3;
// Index of the feature-level refusal in the general table.
constexpr int kHltypeWVobLevelTooLow = 81;
constexpr int32_t kHltypeWNameSize = 256;
constexpr int32_t kHltypeWHlinkBatch = 32;
constexpr size_t kHltypeWCommentSize = 1024;

const imsg_msg_table_t *hltype_w_table() { return _hltype_vob_msg_table_adr(); }

// Prints which operation was refused and the level it needs, then fails the transaction with a
// status of its own, so callers can tell this refusal from the general TBS_ST_ERROR.
tbs_status_t hltype_w_level_too_low(vob::logw::Trans &t, const char *label, int32_t level,
                                    int line) {
  imsg_print(IMSG_KIND_ERROR, vob::vob_table(), kHltypeWVobLevelTooLow, label, int(level));
  return t.failed(TBS_ST_FEATURE_LEVEL_TOO_LOW, line);
}

// A refusal of this module: its text as an error, then 1001.
tbs_status_t hltype_w_refuse(vob::logw::Trans &t, int index, const char *name, int line) {
  imsg_print(IMSG_KIND_ERROR, hltype_w_table(), index, name);
  return t.failed(TBS_ST_ERROR, line);
}

// A null list is fine as long as the count is 0, which is also what an empty vector may pass. A
// count of 2 with a null list is refused, and so is a master kind of 3.
bool hltype_w_args_ok(vob_master_kind_t mk, const tbs_dbid_t *attypes, int32_t count) {
  return (mk == 1 || mk == 2) && count >= 0 && (count == 0 || attypes != nullptr);
}

// What a creation or redefinition takes from its arguments or from a received payload.
struct Parts {
  std::string name;
  vob_occurs_t from = 0, to = 0;
  vob_master_kind_t master_kind = 1;
  // Held as dbids of this VOB. Payloads carry oids instead, so received_parts translates on the
  // way in and the logging code translates back on the way out.
  std::vector<tbs_dbid_t> attypes;
  // At creation 1 sets the global flag and 2 is turned into 0; in a redefinition 3 leaves the
  // type's state alone. The oldest payload forms have no such field, and their replay uses 0.
  int32_t globalness = 0;
};

// Copies the fields that the payload versions have in common; the name and globalness stay with
// the caller because not every version has them. A negative count is read as 0. The dbids are
// copied out of the frame's list, so x does not depend on it afterwards.
template <class P>
tbs_status_t received_parts(Frame &f, const P &p, Parts *x) {
  x->from = p.from_occurs;
  x->to = p.to_occurs;
  x->master_kind = p.master_kind;
  const std::vector<tbs_dbid_t> *list = nullptr;
  if (tbs_status_t st = f.dbids_of(p.attype_oid, size_t(p.count > 0 ? p.count : 0), &list,
                                   __LINE__);
      st != 0)
    return st;
  x->attypes = *list;
  return 0;
}

// The fields every creation and redefinition payload shares; the list stays the caller's.
template <class P>
void fill_parts(P &p, const tbs_oid_t &oid, const Parts &x, std::vector<tbs_oid_t> &oids) {
  p.hltype_oid = oid;
  p.from_occurs = x.from;
  p.to_occurs = x.to;
  p.count = int32_t(oids.size());
  // The payload only borrows this array, so the caller's vector must stay alive and unchanged
  // until the record has been logged.
  p.attype_oid = oids.empty() ? nullptr : oids.data();
  p.master_kind = x.master_kind;
}

// The owner and group a payload without a file status stands for: the event's user and group
// when both replicas preserve identities, else nobody.
tbs_status_t owner_from_event(Frame &f, tbs_fstat_db_t *fstat) {
  *fstat = tbs_fstat_db_t{};
  // Nobody is the starting value, so each early successful return below leaves a usable owner and
  // group.
  fstat->usid = CREDUTL_SID_NOBODY;
  fstat->gsid = CREDUTL_SID_NOBODY;
  vobh_t v = f.vobh();
  // The defaults differ on purpose of the test below: with no local replica the local side counts
  // as preserving, while an entry without a replica counts as not preserving and so gives nobody.
  int32_t local_mode = 1, entry_mode = 0;
  tbs_dbid_t local = 0;
  if (map_get_wk_obj(v, vob::logw::kWkLocalReplica, &local) == 0 && local != 0)
    if (tbs_status_t st = f.check(map_replica_get_td_preserve(v, local, &local_mode), __LINE__);
        st != 0)
      return st;
  if (f.entry_replica() != 0)
    if (tbs_status_t st =
            f.check(map_replica_get_td_preserve(v, f.entry_replica(), &entry_mode), __LINE__);
        st != 0)
      return st;
  const vob_event_info_t *e = f.event();
  // Both modes must be 1. With a local mode of 1 and an entry mode of 0, for example, the event's
  // names are ignored and nobody stays.
  if (local_mode != 1 || entry_mode != 1 || e == nullptr) return 0;
  // User and group are resolved separately: a user name unknown here becomes nobody while a known
  // group is still kept. An unknown name does not fail the replay.
  if (e->user == nullptr || sysutl_user_to_usid(e->user, 1, &fstat->usid) != 0)
    fstat->usid = CREDUTL_SID_NOBODY;
  if (e->group == nullptr || sysutl_group_to_gsid(e->group, 1, &fstat->gsid) != 0)
    fstat->gsid = CREDUTL_SID_NOBODY;
  return 0;
}

// The creation entry of the VOB's feature level, its owner and group mapped while the local
// replica preserves identities and nobody otherwise.
tbs_status_t hltype_w_log_creation(Frame &f, const tbs_oid_t &oid, const Parts &x,
                          const tbs_fstat_db_t &fstat, tbs_dbid_t event) {
  // A replay builds no payload; the call hands over none, and the level and oid lookups below are
  // skipped.
  if (f.replaying()) return f.log(nullptr, event, __LINE__);
  vobh_t v = f.vobh();
  int32_t level = 0, mode = 1;
  tbs_status_t st = f.check(map_get_feature_level(v, &level), __LINE__);
  if (st != 0) return st;
  tbs_dbid_t local = 0;
  if (map_get_wk_obj(v, vob::logw::kWkLocalReplica, &local) == 0 && local != 0)
    if ((st = f.check(map_replica_get_td_preserve(v, local, &mode), __LINE__)) != 0) return st;
  // With no local replica the mode keeps its starting value of 1, so the owner and group are
  // mapped.
  const int map_remote = mode == 1 ? 1 : 0;
  std::vector<tbs_oid_t> oids(x.attypes.size());
  for (size_t i = 0; i < x.attypes.size(); ++i)
    if ((st = f.oid_of(x.attypes[i], &oids[i], __LINE__)) != 0) return st;
  vob_oplog_data_t d{};
  auto fill = [&](auto &p) {
    fill_parts(p, oid, x, oids);
    // The record borrows the name's buffer from x, which outlives the log call. The cast only fits
    // the payload's non-const field.
    p.name_p = const_cast<char *>(x.name.c_str());
  };
  // The VOB's level picks the record form: level 3 writes kMk144, level 1 writes kMk84, level 0
  // writes kMk17. The last has no place for globalness, which loses nothing for a local creation,
  // since a nonzero value is refused below level 1.
  if (level >= 2) {
    d.op = kMk144;
    fill(d.u.mkhltype);
    if ((st = f.check(oplog_set_fstat_db(v, &fstat, map_remote, &d.u.mkhltype.obj_fstat),
                      __LINE__)) != 0)
      return st;
    d.u.mkhltype.globalness = x.globalness;
  } else if (level == 1) {
    d.op = kMk84;
    fill(d.u.mkhltype_v3);
    if ((st = f.check(oplog_set_fstat(v, &fstat, map_remote, &d.u.mkhltype_v3.obj_fstat),
                      __LINE__)) != 0)
      return st;
    d.u.mkhltype_v3.globalness = x.globalness;
  } else {
    d.op = kMk17;
    fill(d.u.mkhltype_v2);
    d.u.mkhltype_v2.attypes_only = 0;
  }
  return f.log(&d, event, __LINE__);
}

// The opening of a removal: its write transaction, the type checked while traced, or in
// replay the prologue for `kind` (its payload names the type: both removal records hold only
// the type's oid).
tbs_status_t start_on_type(Frame &f, tbs_dbid_t given, const vob_oplog_ent_t *entry,
                           vob_oplog_op_t kind, tbs_dbid_t *type) {
  // On success the write transaction is left open for the caller, who must end it.
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  // A local call returns here without writing *type, so the caller has to preset it with the dbid
  // it was given.
  if (entry == nullptr) return vob::hltype::debug_validate(f.vobh(), f, f.routine(), given);
  const vob::logw::Kind kinds[] = {{kind, 0, nullptr}};
  if ((st = f.replay(entry, kinds, 1, __LINE__)) != 0) return st;
  const vob_oplog_data_t &p = f.payload();
  // The two removal records keep the oid in different payload members, so the kind decides which
  // one is read. The oid is then translated to this VOB's dbid.
  return f.dbid_of(kind == kRm18 ? p.u.rmhltype.type_oid : p.u.rmall_of_hltype_v2.type_oid, type,
                   __LINE__);
}

}  // namespace

extern "C" {

// The ordinary creation call: the same work as hltype_create_loggable with logging switched on.
tbs_status_t hltype_create(vobh_t v, const char *name, vob_occurs_t from, vob_occurs_t to,
                           int32_t globalness, int acquire, vob_master_kind_t master_kind,
                           const tbs_dbid_t *attypes, int32_t attype_count,
                           const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                           tbs_dbid_t *hltype) {
  return hltype_create_loggable(v, name, from, to, globalness, acquire, master_kind, attypes,
                                attype_count, event, entry, 1, hltype);
}

// Gathers the input into Parts first, so that everything from the access check on is shared by
// local calls and replays. The object is created before its hyperlink type data is set, because
// that call needs the new dbid. The out dbid is 0 from the start and is filled in only after the
// transaction has ended well, so a failed creation does not hand out a dbid.
tbs_status_t hltype_create_loggable(vobh_t v, const char *name, vob_occurs_t from,
                                    vob_occurs_t to, int32_t globalness, int /*acquire*/,
                                    vob_master_kind_t master_kind, const tbs_dbid_t *attypes,
                                    int32_t attype_count, const vob_event_info_t *event,
                                    const vob_oplog_ent_t *entry, int log, tbs_dbid_t *hltype) {
  static const char kName[] = "hltype_create_loggable";
  if (hltype != nullptr) *hltype = 0;
  vob::trace_called(kHltype.subsystem, kName);
  if (!vob::check_handle(v, kHltype.module, __LINE__)) return TBS_ST_ERROR;
  // With an entry, the name, event and list arguments may be missing, since the payload and its
  // event replace them. The out pointer is needed either way.
  if (hltype == nullptr ||
      (entry == nullptr && (name == nullptr || event == nullptr ||
                            !hltype_w_args_ok(master_kind, attypes, attype_count))))
    return vob::objr::invalid(kHltype, kName, __LINE__);
  Frame f(v, kHltype.subsystem, kName, kHltype.module);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  Parts x;
  tbs_oid_t oid = TBS_OID_NULL;
  tbs_dbid_t master = 0;
  tbs_fstat_db_t received{};
  const tbs_fstat_db_t *entry_fstat = nullptr;
  if (entry != nullptr) {
    // The kinds accepted in replay, newest first. The numbers 2, 1 and 0 match the levels at which
    // hltype_w_log_creation writes these three records.
    static constexpr vob::logw::Kind kKinds[] = {
        {kMk144, 2, "v4 mkhltype"}, {kMk84, 1, "v3 mkhltype"}, {kMk17, 0, nullptr}};
    if ((st = f.replay(entry, kKinds, 3, __LINE__)) != 0) return st;
    const vob_oplog_data_t &p = f.payload();
    if (p.op == kMk144) {
      const auto &r = p.u.mkhltype;
      oid = r.hltype_oid;
      x.name = r.name_p != nullptr ? r.name_p : "";
      x.globalness = r.globalness;
      st = received_parts(f, r, &x);
      received = r.obj_fstat;
    } else if (p.op == kMk84) {
      const auto &r = p.u.mkhltype_v3;
      oid = r.hltype_oid;
      x.name = r.name_p != nullptr ? r.name_p : "";
      x.globalness = r.globalness;
      st = received_parts(f, r, &x);
      // This record holds the older file status form, so it is converted to the one the creation
      // below works with.
      tbs_fstat_cvt_to_db(&r.obj_fstat, 1, &received);
    } else {
      const auto &r = p.u.mkhltype_v2;
      oid = r.hltype_oid;
      x.name = r.name_p != nullptr ? r.name_p : "";
      st = received_parts(f, r, &x);
      // The oldest record has no file status at all, so the owner and group are derived from the
      // event.
      if (st == 0) st = owner_from_event(f, &received);
    }
    if (st != 0) return st;
    entry_fstat = &received;
    // A replayed type gets its master from the frame, as a received creation; a local one gets the
    // local replica as its master further down.
    if ((st = f.creation_master(&master, __LINE__)) != 0) return st;
  } else {
    x.name = name;
    x.from = from;
    x.to = to;
    x.master_kind = master_kind;
    x.attypes.assign(attypes, attypes + attype_count);
    x.globalness = globalness;
    // Tested before 2 is turned into 0 below, so a request with globalness 2 is still refused at
    // level 0, though at level 1 it makes an ordinary type.
    if (x.globalness != 0) {
      int32_t level = 0;
      if ((st = f.check(map_get_feature_level(v, &level), __LINE__)) != 0) return st;
      if (level < 1) return hltype_w_level_too_low(f, "create global hyperlink type", 1, __LINE__);
    }
    // A local creation needs a fresh oid, while a replay keeps the received one so that the type
    // has the same identity in both replicas.
    if ((st = f.check(ob_gen_oid(v, &oid), __LINE__)) != 0) return st;
    if ((st = f.check(map_get_wk_obj(v, vob::logw::kWkLocalReplica, &master), __LINE__)) != 0)
      return st;
  }
  if (x.globalness == 2) x.globalness = 0;
  const vob_event_info_t *ev = f.replaying() ? f.event() : event;
  if ((st = f.check(acc_check_mktype(v, kMtypeHltype, 0), __LINE__)) != 0) return st;
  char checked[kHltypeWNameSize] = "";
  // Writes the name to be used for the object into checked, which holds 256 bytes including the
  // terminator. In replay the entry's replica is passed along; a local call passes 0.
  if ((st = f.check(utl_check_obj_name(v, kMtypeHltype, x.name.c_str(),
                                       f.replaying() ? f.entry_replica() : 0, 0,
                                       UTL_CHECK_NAME_CHARS, sizeof checked, checked),
                    __LINE__)) != 0)
    return st;
  tbs_fstat_db_t fstat{};
  if ((st = vob::type::creation_fstat(f, entry_fstat, &fstat)) != 0) return st;
  tbs_dbid_t dbid = 0, event_dbid = 0;
  if ((st = f.check(obj_create_with_oid(v, &oid, checked, kMtypeHltype, 0, master, ev, &fstat,
                                        &dbid, &event_dbid),
                    __LINE__)) != 0)
    return st;
  // Runs inside this open transaction. Its argument check is also the one that a received master
  // kind passes through, because the check at the top covers local calls only.
  if ((st = f.check(hltype_set_info(v, dbid, x.from, x.to, x.master_kind, x.attypes.data(),
                                    int32_t(x.attypes.size())),
                    __LINE__)) != 0)
    return st;
  if (x.globalness == 1 &&
      (st = f.check(obj_set_flag(v, dbid, vob::type::kFlagGlobal, 1), __LINE__)) != 0)
    return st;
  // The payload keeps the name it was given; a replay appends the received entry as it is.
  if (log != 0 && (st = hltype_w_log_creation(f, oid, x, fstat, event_dbid)) != 0) return st;
  if ((st = f.end(__LINE__)) != 0) return st;
  *hltype = dbid;
  return 0;
}

// Stores the three parts of the definition in turn: the occurrences in the hyperlink type's own
// record, then the master kind, then the attribute types. Creation and redefinition both go
// through here, so a new part of the definition belongs here as well. The first failure ends the
// sequence and is returned.
tbs_status_t hltype_set_info(vobh_t v, tbs_dbid_t hltype, vob_occurs_t from, vob_occurs_t to,
                             vob_master_kind_t master_kind, const tbs_dbid_t *attypes,
                             int32_t attype_count) {
  static const char kName[] = "hltype_set_info";
  return vob::type::with_write(
      v, kName, hltype != 0 && hltype_w_args_ok(master_kind, attypes, attype_count),
      [&](vob::objr::Read &w) {
        if (tbs_status_t s = w.check_db(
                db_hlink_type_set_info(w.dbh(), uint32_t(hltype), 0, "", from, "", to), __LINE__);
            s != 0)
          return s;
        if (tbs_status_t s = w.check(type_set_master_kind(v, hltype, master_kind), __LINE__);
            s != 0)
          return s;
        return w.check(type_set_attr_types(v, hltype, attypes, attype_count), __LINE__);
      },
      kHltype);
}

// Replaces the whole definition, so a caller must pass the parts it wants to keep as well as the
// changed ones. In replay the hltype argument is not used: the type comes from the payload's oid.
// The event is added whether or not the VOB is replicated; the oplog record is written only when
// it is.
tbs_status_t hltype_redefine(vobh_t v, tbs_dbid_t hltype, vob_occurs_t from, vob_occurs_t to,
                             int32_t globalness, vob_master_kind_t master_kind,
                             const tbs_dbid_t *attypes, int32_t attype_count,
                             const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                             int access_check) {
  static const char kName[] = "hltype_redefine";
  vob::trace_called(kHltype.subsystem, kName);
  if (!vob::check_handle(v, kHltype.module, __LINE__)) return TBS_ST_ERROR;
  if (entry == nullptr &&
      (event == nullptr || !hltype_w_args_ok(master_kind, attypes, attype_count)))
    return vob::objr::invalid(kHltype, kName, __LINE__);
  Frame f(v, kHltype.subsystem, kName, kHltype.module);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  // Skipped for a replay, where the type to work on is not known until the payload has been read.
  if (entry == nullptr && (st = vob::hltype::debug_validate(v, f, kName, hltype)) != 0) return st;
  Parts x;
  tbs_dbid_t type = hltype;
  if (entry != nullptr) {
    static constexpr vob::logw::Kind kKinds[] = {{kMod72, 1, "v3 modify hltype"},
                                                 {kMod20, 0, nullptr}};
    if ((st = f.replay(entry, kKinds, 2, __LINE__)) != 0) return st;
    const vob_oplog_data_t &p = f.payload();
    if (p.op == kMod72) {
      st = f.dbid_of(p.u.modhltype.hltype_oid, &type, __LINE__);
      if (st == 0) st = received_parts(f, p.u.modhltype, &x);
      x.globalness = p.u.modhltype.globalness;
    } else {
      st = f.dbid_of(p.u.modhltype_v2.hltype_oid, &type, __LINE__);
      if (st == 0) st = received_parts(f, p.u.modhltype_v2, &x);
      x.globalness = 0;
    }
    // Catches a failure from either branch. The globalness set above does no harm then, as x is
    // dropped on return.
    if (st != 0) return st;
  } else {
    x.from = from;
    x.to = to;
    x.master_kind = master_kind;
    x.attypes.assign(attypes, attypes + attype_count);
    x.globalness = globalness;
    // Only 1 and 2 need feature level 1. At level 0 a call with 0 or with 3 still goes through.
    if (x.globalness == 1 || x.globalness == 2) {
      int32_t level = 0;
      if ((st = f.check(map_get_feature_level(v, &level), __LINE__)) != 0) return st;
      if (level < 1) return hltype_w_level_too_low(f, "modify global hyperlink type", 1, __LINE__);
    }
  }
  const vob_event_info_t *ev = f.replaying() ? f.event() : event;
  if ((st = f.check(acc_check_modify_type(kHltypeWOpModtype, v, type, 0, access_check),
                    __LINE__)) != 0)
    return st;
  if ((st = f.check(hltype_set_info(v, type, x.from, x.to, x.master_kind, x.attypes.data(),
                                    int32_t(x.attypes.size())),
                    __LINE__)) != 0)
    return st;
  // With 3 the call is left out. The values 0, 1 and 2 are passed on, including the 0 that stands
  // in for a kMod20 entry.
  if (x.globalness != kGlobalnessAsIs &&
      (st = f.check(type_mod_globalness(v, type, x.globalness, ev), __LINE__)) != 0)
    return st;
  char comment[kHltypeWCommentSize] = "";
  // Only a local change gets the generated text; a replay passes an empty one along with the
  // received event.
  if (!f.replaying())
    (void)imsg_snprintf(comment, sizeof comment, hltype_w_table(), vob::hltype::kMsgChanged);
  tbs_dbid_t event_dbid = 0;
  if ((st = f.check(obj_add_event_com(v, type, kHltypeWEvModify, kHltypeWOpModtype, 0, ev, comment,
                                      2, &event_dbid),
                    __LINE__)) != 0)
    return st;
  int replicated = 0;
  if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
  if (replicated != 0) {
    int32_t level = 0;
    tbs_oid_t oid = TBS_OID_NULL;
    std::vector<tbs_oid_t> oids(x.attypes.size());
    // A replay skips these lookups, so level stays 0 and the oids stay null. The record built
    // below has real values only for a local call.
    if (!f.replaying()) {
      if ((st = f.check(map_get_feature_level(v, &level), __LINE__)) != 0) return st;
      if ((st = f.oid_of(type, &oid, __LINE__)) != 0) return st;
      for (size_t i = 0; i < oids.size(); ++i)
        if ((st = f.oid_of(x.attypes[i], &oids[i], __LINE__)) != 0) return st;
    }
    vob_oplog_data_t d{};
    auto fill = [&](auto &p) { fill_parts(p, oid, x, oids); };
    if (level >= 1) {
      d.op = kMod72;
      fill(d.u.modhltype);
      d.u.modhltype.globalness = x.globalness;
    } else {
      d.op = kMod20;
      fill(d.u.modhltype_v2);
      d.u.modhltype_v2.attypes_only = 0;
    }
    // Passes the event made above, which ties the record to it. The list and oid borrowed by d are
    // still in scope here.
    if ((st = f.append(&d, event_dbid, __LINE__)) != 0) return st;
  }
  return f.end(__LINE__);
}

// Works in one transaction when the hyperlinks are to be kept, and in two with the removal between
// them otherwise. The refusals for access and for trigger type references come first, while
// nothing has been changed. A failure after the removal leaves the type in place but its
// hyperlinks gone, since those deletions were completed in transactions of their own.
tbs_status_t hltype_delete(vobh_t v, tbs_dbid_t hltype, int remove_all,
                           const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                           int access_check) {
  static const char kName[] = "hltype_delete";
  vob::trace_called(kHltype.subsystem, kName);
  if (!vob::check_handle(v, kHltype.module, __LINE__)) return TBS_ST_ERROR;
  if (entry == nullptr && event == nullptr) return vob::objr::invalid(kHltype, kName, __LINE__);
  Frame f(v, kHltype.subsystem, kName, kHltype.module);
  tbs_dbid_t type = hltype;
  tbs_status_t st = start_on_type(f, hltype, entry, kRm18, &type);
  if (st != 0) return st;
  // The record has no field for this choice. Without the line, a caller's 0 would send a replay in
  // a replicated VOB into the -rmall refusal below.
  if (entry != nullptr) remove_all = 1;
  // The replayed event is copied: the hyperlink deletions below may read another entry's.
  vob_event_info_t ev = f.replaying() ? *f.event() : *event;
  // Read while the type exists: the refusals use the name, and so does the event comment that is
  // built after the deletion.
  char name[kHltypeWNameSize] = "";
  if ((st = f.check(map_obj_get_name(v, type, sizeof name, name), __LINE__)) != 0) return st;
  if ((st = f.check(acc_check_modify_type(kHltypeWOpRmtype, v, type, 0, access_check), __LINE__)) !=
      0)
    return st;
  // A trigger type's restriction naming the type refuses the deletion before any hyperlink is
  // removed: a refused deletion must not have destroyed the type's hyperlinks.
  int refd = 0;
  if ((st = f.check(type_refd_by_trtype(v, type, &refd), __LINE__)) != 0) return st;
  if (refd != 0) return hltype_w_refuse(f, vob::hltype::kMsgTrtypeRefs, name, __LINE__);
  int32_t level = 0;
  int replicated = 0;
  if ((st = f.check(map_get_feature_level(v, &level), __LINE__)) != 0) return st;
  if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
  if (remove_all != 0) {
    // hltype_delete_hlinks refuses to run while a transaction is in progress, so this one must end
    // first.
    if ((st = f.end(__LINE__)) != 0) return st;
    const bool replay = f.replaying();
    // The null entry makes this an ordinary call even within a replay, working on the type and
    // event given. The single removal record is asked for only by a local call at level 0.
    if ((st = hltype_delete_hlinks(v, type, &ev, nullptr, replay ? 0 : 1,
                                   !replay && level == 0 ? 1 : 0)) != 0)
      return f.failed(st, __LINE__);
    if ((st = f.start(MAP_DB_INTENT_WRITE, __LINE__)) != 0) return st;
    // The entry was checked in the transaction that has ended, so its sequence is checked again in
    // the new one before the type is touched.
    if (replay && (st = f.recheck_sequence(__LINE__)) != 0) return st;
  } else if (replicated != 0) {
    return hltype_w_refuse(f, vob::hltype::kMsgNeedRmall, name, __LINE__);
  }
  int exist = 0;
  // Needed after a removal too: a hyperlink could have been added between the two transactions,
  // and the type must not go while one exists.
  if ((st = f.check(hltype_hlinks_exist(v, type, &exist), __LINE__)) != 0) return st;
  if (exist != 0) return hltype_w_refuse(f, vob::hltype::kMsgHlinksExist, name, __LINE__);
  tbs_oid_t oid = TBS_OID_NULL;
  // Taken before obj_delete because the record written afterwards names the type by oid, and the
  // type can no longer be looked up then.
  if (replicated != 0 && !f.replaying() && (st = f.oid_of(type, &oid, __LINE__)) != 0) return st;
  if ((st = f.check(obj_delete(v, type, &ev), __LINE__)) != 0) return st;
  tbs_dbid_t vob_object = 0;
  if ((st = f.check(map_get_wk_obj(v, kHltypeWWkVobObject, &vob_object), __LINE__)) != 0) return st;
  char comment[kHltypeWCommentSize] = "";
  if (!f.replaying())
    (void)imsg_snprintf(comment, sizeof comment, hltype_w_table(), vob::hltype::kMsgDestroyed,
                        name);
  tbs_dbid_t event_dbid = 0;
  // The event goes on the VOB's own object, as the type it tells of has just been deleted.
  if ((st = f.check(obj_add_event_com(v, vob_object, kHltypeWEvDestroySub, kHltypeWOpRmtype, 0, &ev,
                                      comment, 2, &event_dbid),
                    __LINE__)) != 0)
    return st;
  if ((st = f.check(map_name_cache_action(v, 3), __LINE__)) != 0) return st;
  if (replicated != 0) {
    vob_oplog_data_t d{};
    d.op = kRm18;
    d.u.rmhltype.type_oid = oid;
    if ((st = f.append(&d, event_dbid, __LINE__)) != 0) return st;
  }
  return f.end(__LINE__);
}

// Removes the hyperlinks of a type while keeping the type itself. A short first transaction finds
// and checks the type, the hyperlinks are then deleted one by one, and a last transaction writes a
// single record if log asks for it. A failure midway keeps the deletions already done; a local
// caller can call again to go on with the rest. hlink_log is passed through to each hyperlink
// deletion, while log governs only the record for the whole removal.
tbs_status_t hltype_delete_hlinks(vobh_t v, tbs_dbid_t hltype, const vob_event_info_t *event,
                                  const vob_oplog_ent_t *entry, int hlink_log, int log) {
  static const char kName[] = "hltype_delete_hlinks";
  vob::trace_called(kHltype.subsystem, kName);
  if (!vob::check_handle(v, kHltype.module, __LINE__)) return TBS_ST_ERROR;
  // Within a running transaction the deletions could not each be completed separately, so the call
  // is refused before anything is read.
  if (map_db_trans_in_progress(v)) {
    tbs_log_int_error(kHltype.subsystem, vob::vob_table(), vob::type::kVobTransInProgress,
                      kHltype.module, __LINE__, nullptr, kName);
    return TBS_ST_ERROR;
  }
  if (entry == nullptr && event == nullptr) return vob::objr::invalid(kHltype, kName, __LINE__);
  Frame f(v, kHltype.subsystem, kName, kHltype.module);
  tbs_dbid_t type = hltype;
  tbs_status_t st = start_on_type(f, hltype, entry, kRmall19, &type);
  if (st != 0) return st;
  const bool replay = f.replaying();
  // Copied because the event is used through the whole loop, long after the first transaction has
  // ended.
  vob_event_info_t ev = replay ? *f.event() : *event;
  // The hyperlinks are deleted outside this transaction, each in its own.
  if ((st = f.end(__LINE__)) != 0) return st;
  ob_cursor_t *cursor = nullptr;
  do {
    tbs_dbid_t batch[kHltypeWHlinkBatch];
    int32_t n = 0;
    st = hltype_next_hlinks(v, type, &cursor, kHltypeWHlinkBatch, batch, &n);
    // A null cursor marks the end, and the batch is then not looked at. The loop goes on after a
    // short batch as long as the cursor is set.
    if (st != 0 || cursor == nullptr) break;
    // Stops at the first hyperlink that fails; the outer loop then ends on the same status.
    for (int32_t i = 0; i < n && st == 0; ++i) {
      if (replay) {
        // A replay deletes by handle in this VOB, without first finding the hyperlink's home.
        st = hlink_delete(v, 0, batch[i], 1, 1, 0, 1, &ev, nullptr, hlink_log);
        continue;
      }
      vobh_t home = nullptr;
      tbs_dbid_t hlink = 0;
      // A handle may lead to a hyperlink kept in another VOB, so it is resolved to a VOB handle
      // and a dbid there, and the deletion is made in that VOB.
      st = hlink_hlinkh_get_hlink(v, batch[i], &home, &hlink);
      if (st == 0) st = hlink_delete(home, hlink, 0, 1, 1, 1, 0, &ev, nullptr, hlink_log);
    }
  } while (st == 0);
  // Reached from the break and from the loop's end alike, so the cursor is released before the
  // status is looked at, and the first error is what gets returned.
  vob::type::close_quietly(v, &cursor);
  if (st != 0) return f.failed(st, __LINE__);
  int replicated = 0;
  // The hyperlinks are gone and no transaction is open at this point, so returning here needs no
  // further step.
  if (log == 0) return 0;
  if ((st = map_is_replicated(v, &replicated)) != 0) return f.failed(st, __LINE__);
  if (replicated == 0) return 0;
  // Opened just for the record, which comes after the deletions it speaks for. No event is made
  // for the removal, hence the event dbid of 0 in the append.
  if ((st = f.start(MAP_DB_INTENT_WRITE, __LINE__)) != 0) return st;
  if (replay && (st = f.recheck_sequence(__LINE__)) != 0) return st;
  tbs_oid_t oid = TBS_OID_NULL;
  if (!replay && (st = f.oid_of(type, &oid, __LINE__)) != 0) return st;
  vob_oplog_data_t d{};
  d.op = kRmall19;
  d.u.rmall_of_hltype_v2.type_oid = oid;
  if ((st = f.append(&d, 0, __LINE__)) != 0) return st;
  return f.end(__LINE__);
}

}  // extern "C"

// --- The predefined hyperlink types ---

namespace {

// Which rows a change of feature level makes.
enum class HltypeWGroup { kLevel0, kLevel1Created, kLevel2Lightweight, kLevel2 };

// One type to be made with a new VOB or on a raise of its level. The number is the work object
// slot through which the type is found later, logged says whether setting that slot is logged, and
// description is a row index into the message table, not a catalogue id. For Merge it is 2, the
// row with id 3.
struct HltypeWPredefined {
  HltypeWGroup group;
  const char *name;
  vob_wkobj_t number;
  bool logged;
  int description;
};

// Rows are made in this order. Slot numbers must stay distinct, since a repeated one would point
// the slot at the later type.
constexpr HltypeWPredefined kHltypeWPredefined[] = {
    {HltypeWGroup::kLevel0, "Merge", 13, false, 2},
    {HltypeWGroup::kLevel0, "GlobalDefinition", 24, false, 6},
    {HltypeWGroup::kLevel0, "AdminVOB", 35, false, 9},
    {HltypeWGroup::kLevel0, "RelocationVOB", 36, false, 10},
    {HltypeWGroup::kLevel0, "Change", 25, false, 5},
    {HltypeWGroup::kLevel0, "IndependentGuard", 26, true, 7},
    {HltypeWGroup::kLevel1Created, "Foundation", 32, false, 11},
    {HltypeWGroup::kLevel1Created, "Integrate", 23, false, 16},
    {HltypeWGroup::kLevel1Created, "StartToStartDep", 28, false, 12},
    {HltypeWGroup::kLevel1Created, "StartToEndDep", 29, false, 13},
    {HltypeWGroup::kLevel1Created, "EndToStartDep", 30, false, 14},
    {HltypeWGroup::kLevel1Created, "EndToEndDep", 31, false, 15},
    {HltypeWGroup::kLevel2Lightweight, "UseBaseline", 67, true, 19},
    {HltypeWGroup::kLevel2Lightweight, "SubBaseline", 68, true, 20},
    {HltypeWGroup::kLevel2, "ComponentRootDir", 66, true, 17},
    {HltypeWGroup::kLevel2, "BaselineLbtype", 69, true, 18},
    {HltypeWGroup::kLevel2, "IncrementalLbtype", 76, true, 21},
};

// The groups of the process VOBs' own types are made only with the VOB: raising an existing
// VOB across their level makes none of them.
bool group_runs(HltypeWGroup g, int32_t current, int32_t level, int kind) {
  // A current level of -1 means the VOB is being created. Creating one of kind 2 at level 2 runs
  // all four groups, 17 types. Creating one of kind 0 at level 2 makes 6 and 3, so 9. Raising a
  // VOB from 0 to 2 runs kLevel2 alone, 3 types, and a call with both levels at 2 makes none.
  const bool created = current == -1;
  switch (g) {
    case HltypeWGroup::kLevel0: return current < 0 && level >= 0;
    case HltypeWGroup::kLevel1Created:
      return current < 1 && level >= 1 && (kind == 1 || kind == 2) && created;
    case HltypeWGroup::kLevel2Lightweight: return current < 2 && level >= 2 && kind == 2 && created;
    case HltypeWGroup::kLevel2: return current < 2 && level >= 2;
  }
  return false;
}

}  // namespace

// Makes the predefined types that a move from current to level calls for, inside one transaction
// around all the rows. The first failure returns before that transaction is ended. It does not
// look for types that already exist, so the caller must pass the VOB's true current level.
extern "C" tbs_status_t hltype_define_default(vobh_t v, int32_t current, int32_t level,
                                              const vob_event_info_t *event) {
  static const char kName[] = "hltype_define_default";
  vob::trace_called(kHltype.subsystem, kName);
  if (!vob::check_handle(v, kHltype.module, __LINE__)) return TBS_ST_ERROR;
  if (event == nullptr) return vob::objr::invalid(kHltype, kName, __LINE__);
  vob::logw::Trans t(v, kHltype.subsystem, kName, kHltype.module);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  char description[kHltypeWCommentSize] = "";
  vob_event_info_t ev = *event;
  // Set once: the copied event points at the buffer, and each round rewrites the buffer, so each
  // type's creation event carries its own description.
  ev.comment = description;
  int kind = 0;
  if ((st = t.check(map_get_vob_type(v, &kind), __LINE__)) != 0) return st;
  for (const HltypeWPredefined &p : kHltypeWPredefined) {
    if (!group_runs(p.group, current, level, kind)) continue;
    (void)imsg_snprintf(description, sizeof description, hltype_w_table(), p.description);
    tbs_dbid_t dbid = 0;
    // Both occurrences and the globalness are 0, so the creation makes no demand on the feature
    // level, and the list of attribute types is empty.
    if ((st = t.check(hltype_create_loggable(v, p.name, 0, 0, 0, 0, 1, nullptr, 0, &ev, nullptr, 1,
                                             &dbid),
                      __LINE__)) != 0)
      return st;
    // Must follow the creation, which supplies the dbid that the slot is to hold.
    if ((st = t.check(ob_set_wk_obj(v, p.number, dbid, p.logged ? 1 : 0, nullptr), __LINE__)) != 0)
      return st;
  }
  return t.end(__LINE__);
}
