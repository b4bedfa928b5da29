// Element types, the write side: creation (fresh or replayed from another replica's entry),
// the parts of a type, redefinition (only by replay in a replicated VOB), deletion with or
// without its elements, and the predefined types a VOB receives when it is created or its
// feature level is raised, with the renames of the types those replace.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ks/credutl.h"
#include "ks/strutl.h"
#include "ks/sysutl.h"
#include "obj_logw_priv.h"
#include "obj_priv.h"
#include "type_life.h"
#include "type_priv.h"
#include "vob/access/acc.h"
#include "vob/access/eltype.h"
#include "vob/access/type.h"
#include "vob/object/event.h"
#include "vob/object/ob.h"
#include "vob/object/ob_w.h"
#include "vob/object/obj.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_modes.h"
#include "vob/session/oplog.h"
#include "vob/session/utl_mgr.h"
#include "vob/session/utl_name.h"
#include "vob/version/elem.h"

namespace {

using vob::logw::Frame;

constexpr const char kEltypeWFacility[] = "vob/eltype";
constexpr const char kEltypeWModule[] = "eltype_w";
constexpr vob::objr::Facility kEltypeWEltype{kEltypeWFacility, kEltypeWModule};

constexpr vob_mtype_t kEltypeWMtypeEltype = 13;
constexpr vob_mtype_t kDirElem = 2;
constexpr vob_mtype_t kFileElem = 5;
constexpr uint32_t kEltypeWFlagPreserveTime = 0x10;
constexpr uint32_t kEltypeWFlagGlobal = 0x4000;
constexpr vob_wkobj_t kEltypeWWkVob = 1;
// The same number is held by "binary_delta_file" in kEltypeWPredefined below. Types placed
// directly under that type need feature level 1, which eltype_create_int and the replay of op 13
// both check through is_wk.
constexpr vob_wkobj_t kEltypeWWkBinaryDelta = 51;
constexpr int kEltypeWVobLevelTooLow = 81;
constexpr size_t kEltypeWNameSize = 256;

constexpr vob_oplog_op_t kMk13 = 13, kMk83 = 83, kMk143 = 143, kMk160 = 160;
constexpr vob_oplog_op_t kMod16 = 16, kMod89 = 89, kMod161 = 161;
constexpr vob_oplog_op_t kRm14 = 14, kRmall15 = 15;
constexpr vob::logw::Kind kEltypeWCreateKinds[] = {{kMk160, 2, "v4 mkeltype"},
                                 {kMk143, 2, "v4 mkeltype_sids"},
                                 {kMk83, 1, "v3 mkeltype"},
                                 {kMk13, 0, nullptr}};
constexpr vob::logw::Kind kModKinds[] = {
    {kMod161, 2, "modify eltype"}, {kMod89, 1, "v3 modify eltype"}, {kMod16, 0, nullptr}};
constexpr vob::logw::Kind kEltypeWRmKinds[] = {{kRm14, 0, nullptr}};
constexpr vob::logw::Kind kRmallKinds[] = {{kRmall15, 0, nullptr}};

constexpr const char kLabelGlobal[] = "create global element type";
constexpr const char kLabelBinaryDelta[] = "create binary delta element type";
constexpr const char kLabelMergetype[] = "create element type with non-auto mergetype";
constexpr const char kLabelModGlobal[] = "modify global element type";

// Indexes of the module's table.
enum : int {
  // These numbers index the module's message table, and some, such as kMsgChangedDefinition and
  // kEltypeWMsgDestroyed, are also used directly as subscripts of its texts. The descriptions in
  // kEltypeWPredefined and kMsgDeprecatedXml point into the same table, so renumbering it means
  // changing all of them together.
  kMsgElemsExist = 0,
  kMsgMgrRequired = 2,
  kEltypeWMsgDestroyed = 3,
  kMsgChangedDefinition = 11,
  kMsgMgrChangeElems = 12,
  kMsgHasSubtypes = 13,
  kEltypeWMsgTrtypeRefs = 14,
  kMsgDeleteReplicated = 15,
  kMsgRedefineReplicated = 23,
  kMsgMgrChangeSubtype = 24,
  kMsgRenaming = 30,
};

constexpr vob_evkind_t kEltypeWEvDestroySub = 2, kEltypeWEvModify = 6;
constexpr vob_op_t kEltypeWOpRmtype = 6, kEltypeWOpModtype = 35;
constexpr int32_t kEltypeWDeleteBatch = 32;

const imsg_msg_table_t *eltype_w_table() { return _eltype_vob_msg_table_adr(); }

tbs_status_t eltype_w_error(Frame &f, int index, int line) {
  imsg_print(IMSG_KIND_ERROR, eltype_w_table(), index);
  return f.failed(TBS_ST_ERROR, line);
}
tbs_status_t eltype_w_error(Frame &f, int index, const char *arg, int line) {
  imsg_print(IMSG_KIND_ERROR, eltype_w_table(), index, arg);
  return f.failed(TBS_ST_ERROR, line);
}

// The feature-level rule with `label`.
tbs_status_t need_level(Frame &f, int32_t minimum, const char *label, int line) {
  // Returns 0 when the VOB's level is at least `minimum`, and passes on a failure to read the
  // level as it is. For example a merge type (minimum 2) in a VOB at level 1 prints the message
  // with the label and 2, and returns TBS_ST_FEATURE_LEVEL_TOO_LOW.
  int32_t level = 0;
  if (tbs_status_t st = f.check(map_get_feature_level(f.vobh(), &level), line); st != 0) return st;
  if (level >= minimum) return 0;
  imsg_print(IMSG_KIND_ERROR, vob::vob_table(), kEltypeWVobLevelTooLow, label, int(minimum));
  return f.failed(TBS_ST_FEATURE_LEVEL_TOO_LOW, line);
}

// While "vob/eltype" traces at level 1, `obj` must be given and of meta-type 13.
tbs_status_t eltype_w_debug_validate(Frame &f, const char *routine, tbs_dbid_t obj) {
  // With tracing off this returns 0 without looking at `obj`, so it is a debugging aid and not a
  // precondition check. Callers that cannot take 0 test for it themselves, as eltype_set_info does
  // for the type it fills.
  if (!imsg_trace_wanted(kEltypeWFacility, 1)) return 0;
  if (obj == 0)
    return f.failed(vob::objr::invalid(kEltypeWEltype, routine, __LINE__, TBS_ST_ERROR), __LINE__);
  int32_t m = 0;
  if (tbs_status_t st = f.check(map_obj_get_mtype(f.vobh(), obj, &m), __LINE__); st != 0)
    return st;
  if (m == kEltypeWMtypeEltype) return 0;
  return f.failed(vob::objr::not_supported(kEltypeWEltype, routine, m, __LINE__), __LINE__);
}

// The element meta-type a new or redefined type takes from its supertype: the root type's 0
// means file elements.
tbs_status_t mtype_from_supertype(Frame &f, tbs_dbid_t supertype, vob_mtype_t *mtype) {
  // A type under "directory" gets 2 and one under "text_file" gets 5. The root
  // "file_system_object" is stored with 0, which is why a type placed directly under it becomes a
  // file element type.
  vob_mtype_t m = 0;
  if (tbs_status_t st = f.check(eltype_get_elem_mtype(f.vobh(), supertype, &m), __LINE__);
      st != 0)
    return st;
  *mtype = m == 0 ? kFileElem : m;
  return 0;
}

// A failed lookup counts as "no" and does not fail the caller. The test for 0 keeps a missing
// object from matching a number that has no object in this VOB.
bool is_wk(vobh_t v, tbs_dbid_t obj, vob_wkobj_t number) {
  tbs_dbid_t wk = 0;
  return obj != 0 && map_get_wk_obj(v, number, &wk) == 0 && wk == obj;
}

// The oids of a payload's attribute types.
tbs_status_t attype_oids(Frame &f, const tbs_dbid_t *attypes, int32_t count,
                         std::vector<tbs_oid_t> *oids) {
  // The vector keeps the order of `attypes`, and a count of 0 leaves it empty. A negative count
  // would turn into a huge size here, so callers must have refused it first, as eltype_create_int
  // does on entry.
  oids->assign(size_t(count), TBS_OID_NULL);
  for (int32_t i = 0; i < count; ++i)
    if (tbs_status_t st = f.oid_of(attypes[i], &(*oids)[size_t(i)], __LINE__); st != 0) return st;
  return 0;
}

// 1 when the local replica preserves identities (no local replica counts as preserving).
tbs_status_t local_preserves(Frame &f, int *map) {
  // The initial 1 is what makes a VOB without a local replica count as preserving, since the
  // replica's mode is then not read. A mode other than 1 gives 0.
  tbs_dbid_t local = 0;
  int32_t mode = 1;
  if (tbs_status_t st = f.local_replica(&local, __LINE__); st != 0) return st;
  if (local != 0)
    if (tbs_status_t st = f.check(map_replica_get_td_preserve(f.vobh(), local, &mode), __LINE__);
        st != 0)
      return st;
  *map = mode == 1 ? 1 : 0;
  return 0;
}

// What a creation takes, from the caller or from a received payload.
struct Create {
  // The structure owns none of what it points to: name, mgr, attypes and event belong to the
  // caller or to the received entry and its frame, and must outlive it. The defaults matter in
  // replay, because older entries lack some fields and those then keep the 0 set here.
  tbs_oid_t oid = TBS_OID_NULL;
  const char *name = nullptr;
  const char *mgr = nullptr;
  vob_mtype_t mtype = 0;
  tbs_dbid_t supertype = 0;
  int32_t globalness = 0;
  const tbs_dbid_t *attypes = nullptr;
  int32_t count = 0;
  int preserve = 0;
  int32_t merge = 0;
  tbs_fstat_db_t fstat{};
  bool have_fstat = false;
  const vob_event_info_t *event = nullptr;
  tbs_dbid_t master = 0;
};

// The attribute types of a payload that this VOB holds; the others are remembered as missing.
template <class P>
tbs_status_t payload_attypes(Frame &f, const P &p, Create *c) {
  // A negative count in the payload is read as 0. The count stored is that of the types found, not
  // the payload's: with three attribute types of which this VOB holds two, c->count becomes 2 and
  // the type is created with those two.
  const std::vector<tbs_dbid_t> *list = nullptr;
  if (tbs_status_t st = f.dbids_of(p.attype_oid, size_t(p.count < 0 ? 0 : p.count), &list,
                                   __LINE__);
      st != 0)
    return st;
  c->attypes = list->empty() ? nullptr : list->data();
  c->count = int32_t(list->size());
  return 0;
}

// The replay side of creation (steps 2 and 9's entry half): the payload's fields, the master
// and the owner and group the entry gives.
template <class P>
tbs_status_t eltype_w_from_payload(Frame &f, const P &p, Create *c) {
  // Only the fields that all the creation payloads have in common are taken here. File status,
  // globalness and merge type differ between the layouts, so replayed_creation copies them case by
  // case.
  c->oid = p.eltype_oid;
  c->name = p.name_p;
  c->mtype = p.elem_mtype;
  c->mgr = p.mgr_name_p;
  c->preserve = p.preserve_time ? 1 : 0;
  if (tbs_status_t st = f.dbid_of(p.supertype_eltype_oid, &c->supertype, __LINE__); st != 0)
    return st;
  return payload_attypes(f, p, c);
}

// Fills `c` from the entry the frame is replaying, so f.replay must have succeeded first. The
// newest layout gives everything; op 143 has no merge type, op 83 has an older file status that
// must be converted, and op 13 has neither file status, globalness nor merge type.
tbs_status_t replayed_creation(Frame &f, Create *c) {
  const vob_oplog_data_t &d = f.payload();
  vobh_t v = f.vobh();
  tbs_status_t st = 0;
  switch (d.op) {
    case kMk160:
      st = eltype_w_from_payload(f, d.u.mkeltype_160, c);
      c->fstat = d.u.mkeltype_160.obj_fstat;
      c->globalness = d.u.mkeltype_160.globalness;
      c->merge = d.u.mkeltype_160.mergetype;
      c->have_fstat = true;
      break;
    case kMk143:
      st = eltype_w_from_payload(f, d.u.mkeltype, c);
      c->fstat = d.u.mkeltype.obj_fstat;
      c->globalness = d.u.mkeltype.globalness;
      c->have_fstat = true;
      break;
    case kMk83:
      st = eltype_w_from_payload(f, d.u.mkeltype_v3, c);
      tbs_fstat_cvt_to_db(&d.u.mkeltype_v3.obj_fstat, 0, &c->fstat);
      c->globalness = d.u.mkeltype_v3.globalness;
      c->have_fstat = true;
      break;
    default:
      st = eltype_w_from_payload(f, d.u.mkeltype_v2, c);
      // Op 13 is the entry written at level 0, so it says nothing about the level that a binary
      // delta supertype needs. The same rule that eltype_create_int applies to a local creation is
      // therefore applied here.
      if (st == 0 && is_wk(v, c->supertype, kEltypeWWkBinaryDelta))
        st = need_level(f, 1, kLabelBinaryDelta, __LINE__);
      break;
  }
  if (st != 0) return st;
  if ((st = f.creation_master(&c->master, __LINE__)) != 0) return st;
  c->event = f.event();
  if (!c->have_fstat) {
    // The entry carries no file status: the event's user and group stand for the owner when
    // both replicas preserve identities, nobody otherwise.
    int here = 1;
    int32_t there = 1;
    if ((st = local_preserves(f, &here)) != 0) return st;
    if ((st = f.check(map_replica_get_td_preserve(v, c->master, &there), __LINE__)) != 0)
      return st;
    c->fstat = tbs_fstat_db_t{};
    c->fstat.usid = CREDUTL_SID_NOBODY;
    c->fstat.gsid = CREDUTL_SID_NOBODY;
    const vob_event_info_t *ev = c->event;
    if (here == 1 && there == 1 && ev != nullptr) {
      // User and group are resolved separately, so one can be known while the other falls back to
      // nobody. The fallback is assigned again after a failed conversion, so whatever the call may
      // have left in the field is not used.
      if (ev->user == nullptr || sysutl_user_to_usid(ev->user, 1, &c->fstat.usid) != 0)
        c->fstat.usid = CREDUTL_SID_NOBODY;
      if (ev->group == nullptr || sysutl_group_to_gsid(ev->group, 1, &c->fstat.gsid) != 0)
        c->fstat.gsid = CREDUTL_SID_NOBODY;
    }
  }
  return 0;
}

// The entry of a new type by feature level: 160 from 2, 83 at 1, 13 at 0.
tbs_status_t eltype_w_log_creation(Frame &f, const Create &c, const char *name, const char *mgr,
                          tbs_dbid_t eltype, tbs_dbid_t event) {
  // Builds the payload in the layout that the VOB's level allows and appends it with the creation
  // event. It serves local creations; in replay eltype_create_int appends the received entry
  // instead.
  vobh_t v = f.vobh();
  int32_t level = 0;
  tbs_status_t st = f.check(map_get_feature_level(v, &level), __LINE__);
  if (st != 0) return st;
  tbs_oid_t super = TBS_OID_NULL;
  if ((st = f.oid_of(c.supertype, &super, __LINE__)) != 0) return st;
  std::vector<tbs_oid_t> oids;
  if ((st = attype_oids(f, c.attypes, c.count, &oids)) != 0) return st;
  (void)eltype;
  int map = 0;
  if ((st = local_preserves(f, &map)) != 0) return st;
  vob_oplog_data_t d{};
  // One generic lambda fills the common part of the three layouts. It stores bare pointers to the
  // names and to the data of `oids`, so the append must happen before this function returns and
  // `oids` is gone.
  auto fill = [&](auto &p) {
    p.eltype_oid = c.oid;
    p.name_p = const_cast<char *>(name);
    p.supertype_eltype_oid = super;
    p.elem_mtype = c.mtype;
    p.mgr_name_p = const_cast<char *>(mgr);
    p.preserve_time = c.preserve ? 1 : 0;
    p.count = int32_t(oids.size());
    p.attype_oid = oids.empty() ? nullptr : oids.data();
  };
  if (level >= 2) {
    d.op = kMk160;
    fill(d.u.mkeltype_160);
    if ((st = f.check(oplog_set_fstat_db(v, &c.fstat, map, &d.u.mkeltype_160.obj_fstat), __LINE__)) != 0)
      return st;
    d.u.mkeltype_160.globalness = c.globalness;
    d.u.mkeltype_160.mergetype = c.merge;
  } else if (level == 1) {
    // This layout has no merge type. Nothing is lost by that, since eltype_create_int refuses a
    // nonzero merge type below level 2.
    d.op = kMk83;
    fill(d.u.mkeltype_v3);
    if ((st = f.check(oplog_set_fstat(v, &c.fstat, map, &d.u.mkeltype_v3.obj_fstat), __LINE__)) != 0)
      return st;
    d.u.mkeltype_v3.globalness = c.globalness;
  } else {
    // The oldest layout has no file status, globalness or merge type. Nonzero values of the last
    // two have already been refused at level 0, and the receiving replica works out the owner from
    // the event's user and group, as replayed_creation shows.
    d.op = kMk13;
    fill(d.u.mkeltype_v2);
  }
  return f.append(&d, event, __LINE__);
}

}  // namespace

extern "C" {

// Finds the element meta-type from the supertype and leaves the rest to eltype_create_int, with
// logging on. In replay the supertype argument is not looked at and the meta-type stays 0 here,
// because both come from the entry's payload.
tbs_status_t eltype_create(vobh_t v, const char *name, const char *mgr_name,
                           tbs_dbid_t supertype, int32_t globalness, int acquire,
                           const tbs_dbid_t *attypes, int32_t attype_count, int preserve_time,
                           int32_t merge_type, const vob_event_info_t *event,
                           const vob_oplog_ent_t *entry, tbs_dbid_t *eltype) {
  static const char kName[] = "eltype_create";
  (void)acquire;
  vob::trace_called(kEltypeWFacility, kName);
  if (eltype != nullptr) *eltype = 0;
  if (!VOB_CHECK_HANDLE(v, kEltypeWModule)) return TBS_ST_ERROR;
  vob_mtype_t mtype = 0;
  if (entry == nullptr) {
    if (supertype == 0) return vob::logw::invalid(kName, kEltypeWModule, __LINE__, TBS_ST_ERROR);
    // This frame is not started; it only gives mtype_from_supertype its handle and status
    // handling. It goes out of scope before eltype_create_int builds a frame of its own.
    Frame f(v, kEltypeWFacility, kName, kEltypeWModule);
    if (tbs_status_t st = mtype_from_supertype(f, supertype, &mtype); st != 0) return st;
  }
  return eltype_create_int(v, name, mgr_name, mtype, supertype, globalness, attypes,
                           attype_count, preserve_time, merge_type, event, entry, 1, eltype);
}

// Collects the request in a Create, from the arguments or from the entry, and then runs both
// through the same checks, object creation, eltype_set_info and logging. Unlike eltype_create it
// accepts a supertype of 0, which the root of the predefined types needs. With `log` 0 nothing is
// written to the oplog, even in a replicated VOB.
tbs_status_t eltype_create_int(vobh_t v, const char *name, const char *mgr_name,
                               vob_mtype_t elem_mtype, tbs_dbid_t supertype, int32_t globalness,
                               const tbs_dbid_t *attypes, int32_t attype_count,
                               int preserve_time, int32_t merge_type,
                               const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                               int log, tbs_dbid_t *eltype) {
  static const char kName[] = "eltype_create_int";
  vob::trace_called(kEltypeWFacility, kName);
  if (eltype != nullptr) *eltype = 0;
  if (!VOB_CHECK_HANDLE(v, kEltypeWModule)) return TBS_ST_ERROR;
  if (eltype == nullptr || attype_count < 0 || (attype_count > 0 && attypes == nullptr))
    return vob::logw::invalid(kName, kEltypeWModule, __LINE__);
  Frame f(v, kEltypeWFacility, kName, kEltypeWModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  Create c;
  if (entry != nullptr) {
    if ((st = f.replay(entry, kEltypeWCreateKinds, 4, __LINE__)) != 0) return st;
    if ((st = replayed_creation(f, &c)) != 0) return st;
  } else {
    c.name = name;
    c.mgr = mgr_name;
    c.mtype = elem_mtype;
    c.supertype = supertype;
    c.globalness = globalness;
    c.attypes = attypes;
    c.count = attype_count;
    c.preserve = preserve_time;
    c.merge = merge_type;
    c.event = event;
    // The test comes before 2 is folded to 0 further down, so a caller passing 2 needs level 1 as
    // well. Entries in replay do not pass through this check.
    if (globalness != 0 && (st = need_level(f, 1, kLabelGlobal, __LINE__)) != 0) return st;
    // The oid is made before the object so that the object and the log entry carry the same one.
    // In replay the oid comes from the entry, which gives the type the same identity in this VOB
    // as in the one that created it.
    if ((st = f.check(ob_gen_oid(v, &c.oid), __LINE__)) != 0) return st;
    if (is_wk(v, supertype, kEltypeWWkBinaryDelta) &&
        (st = need_level(f, 1, kLabelBinaryDelta, __LINE__)) != 0)
      return st;
    if ((st = f.local_replica(&c.master, __LINE__)) != 0) return st;
  }
  // 2 is stored and logged as 0, so eltype_set_info clears the global flag for it. 3 is left as it
  // is and makes eltype_set_info leave the flag alone.
  if (c.globalness == 2) c.globalness = 0;
  if ((st = f.check(acc_check_mktype(v, kEltypeWMtypeEltype, 0), __LINE__)) != 0) return st;
  if (c.merge != 0 && (st = need_level(f, 2, kLabelMergetype, __LINE__)) != 0) return st;
  // From here on `checked` is the name that counts: both the object and the log entry use it
  // rather than c.name. In replay the check is given the entry's master, while a local creation
  // passes 0.
  char checked[kEltypeWNameSize] = "";
  if ((st = f.check(utl_check_obj_name(v, kEltypeWMtypeEltype, c.name, f.replaying() ? c.master : 0,
                                       0, UTL_CHECK_NAME_CHARS, sizeof checked, checked),
                    __LINE__)) != 0)
    return st;
  char mgr[kEltypeWNameSize] = "";
  // A null and an empty manager name mean the same: the type names no manager and eltype_set_info
  // must find one through the supertype. The log entry then carries a null name, so a replica
  // replaying it comes to the same inheritance.
  const bool have_mgr = c.mgr != nullptr && c.mgr[0] != '\0';
  if (have_mgr &&
      (st = f.check(utl_check_mgr_name(v, c.mgr, f.replaying() ? 1 : 0, sizeof mgr, mgr),
                    __LINE__)) != 0)
    return st;
  // The owner and group: the caller's, or in replay the entry's when identities are kept.
  tbs_fstat_db_t fstat{};
  if ((st = vob::type::creation_fstat(f, f.replaying() ? &c.fstat : nullptr, &fstat)) != 0)
    return st;
  // In replay creation_fstat decides only the owner and group. The other fields of the file status
  // come from the entry, so the two ids are saved, the whole structure is replaced and the ids are
  // put back.
  if (f.replaying()) {
    const credutl_sid_t usid = fstat.usid, gsid = fstat.gsid;
    fstat = c.fstat;
    fstat.usid = usid;
    fstat.gsid = gsid;
  }
  // eltype_w_log_creation reads the file status from `c`, so the final one must be written back
  // before logging or the entry would differ from the object.
  c.fstat = fstat;
  tbs_dbid_t made = 0, create_event = 0;
  if ((st = f.check(obj_create_with_oid(v, &c.oid, checked, kEltypeWMtypeEltype, 0, c.master,
                                        c.event, &fstat, &made, &create_event),
                    __LINE__)) != 0)
    return st;
  // The object has to exist first, since the parts are stored under its id. eltype_set_info starts
  // a frame of its own inside this one, and a failure there must fail this frame as well, hence
  // the check.
  if ((st = f.check(eltype_set_info(have_mgr ? mgr : nullptr, v, made, c.mtype, c.supertype,
                                    c.globalness, c.attypes, c.count, c.preserve, c.merge),
                    __LINE__)) != 0)
    return st;
  int replicated = 0;
  if (log && (st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
  if (log && replicated) {
    // In replay no payload is built, as the frame already holds the received entry. Both branches
    // pass the creation event, which ties the log entry to it.
    if (f.replaying())
      st = f.append(nullptr, create_event, __LINE__);
    else
      st = eltype_w_log_creation(f, c, checked, have_mgr ? mgr : nullptr, made, create_event);
    if (st != 0) return st;
  }
  // The caller's id is filled in only after the frame has ended successfully. On every earlier
  // failure it still holds the 0 written at the start.
  if ((st = f.end(__LINE__)) != 0) return st;
  *eltype = made;
  return 0;
}

// Stores the parts of a type that already exists, for both creation and redefinition. It checks no
// access and writes no event or log entry, which stay with the callers. A supertype of 0 leaves
// the stored supertype untouched.
tbs_status_t eltype_set_info(const char *mgr_name, vobh_t v, tbs_dbid_t eltype,
                             vob_mtype_t elem_mtype, tbs_dbid_t supertype, int32_t globalness,
                             const tbs_dbid_t *attypes, int32_t attype_count, int preserve_time,
                             int32_t merge_type) {
  static const char kName[] = "eltype_set_info";
  vob::trace_called(kEltypeWFacility, kName);
  if (!VOB_CHECK_HANDLE(v, kEltypeWModule)) return TBS_ST_ERROR;
  if (eltype == 0 || attype_count < 0 || (attype_count > 0 && attypes == nullptr))
    return vob::logw::invalid(kName, kEltypeWModule, __LINE__);
  Frame f(v, kEltypeWFacility, kName, kEltypeWModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if (supertype != 0 && (st = eltype_w_debug_validate(f, kName, supertype)) != 0) return st;
  if (mgr_name != nullptr && mgr_name[0] == '\0') mgr_name = nullptr;
  // Every type must end up with a manager except directory types and a type without a supertype.
  // For example "process_def_object" names none but passes, because the search starts at its
  // supertype "binary_delta_file", which stores "binary_delta". "file_system_object" passes
  // because it has no supertype.
  if (elem_mtype != kDirElem && supertype != 0 && mgr_name == nullptr) {
    // The manager is inherited and found at each lookup; it is not stored here.
    char found[kEltypeWNameSize] = "";
    tbs_dbid_t named_by = 0;
    st = type_find_mgr_name(v, supertype, &named_by, sizeof found, found);
    if (st == TBS_ST_NOT_FOUND) return eltype_w_error(f, kMsgMgrRequired, __LINE__);
    if (st != 0) return f.failed(st, __LINE__);
  }
  if ((st = f.check_db(db_type_set_info(f.dbh(), eltype, 0, elem_mtype, mgr_name), __LINE__)) != 0)
    return st;
  if ((st = f.check(obj_set_flag(v, eltype, kEltypeWFlagPreserveTime, preserve_time ? 1 : 0),
                    __LINE__)) != 0)
    return st;
  if (supertype != 0 && (st = f.check(type_set_supertype(v, eltype, supertype), __LINE__)) != 0)
    return st;
  // 1 sets the flag, 3 leaves it as it is and any other value clears it. The value 3 lets a
  // redefinition change the other parts without touching globalness.
  if (globalness != 3 &&
      (st = f.check(obj_set_flag(v, eltype, kEltypeWFlagGlobal, globalness == 1 ? 1 : 0),
                    __LINE__)) != 0)
    return st;
  if ((st = f.check(type_set_attr_types(v, eltype, attypes, attype_count), __LINE__)) != 0)
    return st;
  if ((st = f.check(obj_set_mergetype(v, eltype, int(merge_type)), __LINE__)) != 0) return st;
  return f.end(__LINE__);
}

// Replaces the parts of a type and refuses if that would change the manager under existing
// elements. A direct call works in a VOB that is not replicated; in a replicated one the change
// must come from an entry. Such an entry replaces all the arguments that describe the type, and
// the type itself.
tbs_status_t eltype_redefine(vobh_t v, tbs_dbid_t eltype, const char *mgr_name,
                             tbs_dbid_t supertype, int32_t globalness, const tbs_dbid_t *attypes,
                             int32_t attype_count, int preserve_time, int32_t merge_type,
                             const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                             int access_check) {
  static const char kName[] = "eltype_redefine";
  vob::trace_called(kEltypeWFacility, kName);
  if (!VOB_CHECK_HANDLE(v, kEltypeWModule)) return TBS_ST_ERROR;
  if (attype_count < 0 || (attype_count > 0 && attypes == nullptr))
    return vob::logw::invalid(kName, kEltypeWModule, __LINE__);
  Frame f(v, kEltypeWFacility, kName, kEltypeWModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  vob_mtype_t mtype = 0;
  if (entry != nullptr) {
    if ((st = f.replay(entry, kModKinds, 3, __LINE__)) != 0) return st;
    const vob_oplog_data_t &d = f.payload();
    Create c;
    // Besides filling `c`, the lambda overwrites the `eltype` parameter with the type the entry
    // names. The three payload layouts share these fields, while globalness and merge type are
    // read by the branches that have them.
    auto take = [&](const auto &p) -> tbs_status_t {
      c.mtype = p.elem_mtype;
      c.mgr = p.mgr_name_p;
      c.preserve = p.preserve_time ? 1 : 0;
      if (tbs_status_t s = f.dbid_of(p.eltype_oid, &eltype, __LINE__); s != 0) return s;
      if (tbs_status_t s = f.dbid_of(p.supertype_eltype_oid, &c.supertype, __LINE__); s != 0)
        return s;
      return payload_attypes(f, p, &c);
    };
    if (d.op == kMod161) {
      st = take(d.u.modeltype_161);
      c.globalness = d.u.modeltype_161.globalness;
      c.merge = d.u.modeltype_161.mergetype;
    } else if (d.op == kMod89) {
      st = take(d.u.modeltype);
      c.globalness = d.u.modeltype.globalness;
    } else {
      st = take(d.u.modeltype_v2);
    }
    if (st != 0) return st;
    // `c` ends with this block, but the pointers copied out of it stay good, as they lead to the
    // payload and to a list kept outside the structure.
    mgr_name = c.mgr;
    mtype = c.mtype;
    supertype = c.supertype;
    globalness = c.globalness;
    attypes = c.attypes;
    attype_count = c.count;
    preserve_time = c.preserve;
    merge_type = c.merge;
    event = f.event();
  }
  if ((st = eltype_w_debug_validate(f, kName, eltype)) != 0) return st;
  // Globalness 0 and 3 need no feature level here, while 1 and 2 need level 1. The meta-type is
  // taken from the new supertype, so a redefinition can change it; in replay the entry has already
  // given it.
  if (entry == nullptr) {
    if ((globalness == 1 || globalness == 2) &&
        (st = need_level(f, 1, kLabelModGlobal, __LINE__)) != 0)
      return st;
    if ((st = mtype_from_supertype(f, supertype, &mtype)) != 0) return st;
  }
  // A redefined type must have a supertype, whereas eltype_create_int lets the root be made
  // without one.
  if (supertype == 0)
    return f.failed(vob::logw::invalid(kName, kEltypeWModule, __LINE__, TBS_ST_ERROR), __LINE__);
  if (merge_type != 0 && (st = need_level(f, 2, kLabelMergetype, __LINE__)) != 0) return st;
  if ((st = f.check(acc_check_modify_type(kEltypeWOpModtype, v, eltype, access_check, 0),
                    __LINE__)) != 0)
    return st;
  int replicated = 0;
  if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
  if (replicated && entry == nullptr) return eltype_w_error(f, kMsgRedefineReplicated, __LINE__);
  char mgr[kEltypeWNameSize] = "";
  const bool have_mgr = mgr_name != nullptr && mgr_name[0] != '\0';
  if (have_mgr &&
      (st = f.check(utl_check_mgr_name(v, mgr_name, entry != nullptr ? 1 : 0, sizeof mgr, mgr),
                    __LINE__)) != 0)
    return st;
  char before[kEltypeWNameSize] = "";
  tbs_dbid_t named_by = 0;
  // A lookup that finds no manager has ended the transaction: it fails like any other.
  if ((st = f.check(type_find_mgr_name(v, eltype, &named_by, sizeof before, before), __LINE__)) != 0)
    return st;
  if (globalness != 3 &&
      (st = f.check(type_mod_globalness(v, eltype, globalness, event), __LINE__)) != 0)
    return st;
  // The new parts are stored before the manager change is judged, because the lookup that follows
  // works on what is stored. The refusals below thus come with writes already made in this
  // transaction, so they must go through f.failed and not f.end.
  if ((st = f.check(eltype_set_info(have_mgr ? mgr : nullptr, v, eltype, mtype, supertype,
                                    globalness, attypes, attype_count, preserve_time, merge_type),
                    __LINE__)) != 0)
    return st;
  char after[kEltypeWNameSize] = "";
  if ((st = f.check(type_find_mgr_name(v, eltype, &named_by, sizeof after, after), __LINE__)) != 0)
    return st;
  // The managers compared are the ones in effect, not the argument. Moving a type that names no
  // manager from under "text_file" to under "binary_delta_file" changes "text_file_delta" to
  // "binary_delta" and counts, while naming outright the manager it already inherited does not.
  if (std::strcmp(before, after) != 0) {
    // Elements keep the versions their manager wrote: the manager stays while any exist.
    int exist = 0;
    if ((st = f.check(type_objs_exist(v, eltype, &exist), __LINE__)) != 0) return st;
    if (exist) return eltype_w_error(f, kMsgMgrChangeElems, __LINE__);
    // A subtype may inherit the manager that has just changed, so elements of the subtypes block
    // the change as well. During replay this second check is skipped, and just the type's own
    // elements are looked at.
    if (!map_is_replaying(v)) {
      int32_t n = 0;
      tbs_dbid_t *subs = nullptr;
      if ((st = f.check(type_get_subtypes(v, eltype, STG_AREA_HEAP, &n, &subs), __LINE__)) != 0)
        return st;
      for (int32_t i = 0; i < n && st == 0; ++i) {
        int sub_exist = 0;
        st = type_objs_exist(v, subs[i], &sub_exist);
        if (st == 0 && sub_exist) {
          char sub_name[kEltypeWNameSize] = "";
          if (map_obj_get_name(v, subs[i], sizeof sub_name, sub_name) != 0)
            std::strcpy(sub_name, "???");
          stg_free(subs);
          return eltype_w_error(f, kMsgMgrChangeSubtype, sub_name, __LINE__);
        }
      }
      stg_free(subs);
      if (st != 0) return f.failed(st, __LINE__);
    }
  }
  const char *comment = entry != nullptr ? "" : eltype_w_table()->texts[kMsgChangedDefinition];
  tbs_dbid_t ev = 0;
  if ((st = f.check(obj_add_event_com(v, eltype, kEltypeWEvModify, kEltypeWOpModtype, 0, event,
                                      comment, 2, &ev),
                    __LINE__)) != 0)
    return st;
  // A direct call in a replicated VOB was refused above, so reaching this append means an entry is
  // being replayed. That is why no payload is built here.
  if (replicated && (st = f.append(nullptr, ev, __LINE__)) != 0) return st;
  return f.end(__LINE__);
}

// Removes a type in this order: access check, refusals, optionally the elements, refusals again,
// the object, then an event on the VOB. A replicated VOB is refused before anything is removed,
// and that holds for a replayed entry too.
tbs_status_t eltype_delete(vobh_t v, tbs_dbid_t eltype, int remove_all,
                           const vob_event_info_t *event, view_clnt_handle_t *view,
                           const vob_oplog_ent_t *entry, int access_check) {
  static const char kName[] = "eltype_delete";
  vob::trace_called(kEltypeWFacility, kName);
  if (!VOB_CHECK_HANDLE(v, kEltypeWModule)) return TBS_ST_ERROR;
  Frame f(v, kEltypeWFacility, kName, kEltypeWModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if (entry != nullptr) {
    if ((st = f.replay(entry, kEltypeWRmKinds, 1, __LINE__)) != 0) return st;
    if ((st = f.dbid_of(f.payload().u.rmeltype.type_oid, &eltype, __LINE__)) != 0) return st;
    event = f.event();
    // The entry has no field read here that says whether elements go too, so replay acts as if
    // asked to remove them.
    remove_all = 1;
  }
  if ((st = eltype_w_debug_validate(f, kName, eltype)) != 0) return st;
  // The name is read while the object still exists, since the refusals and the event comment
  // written after the deletion both need it.
  char name[kEltypeWNameSize] = "";
  if ((st = f.check(map_obj_get_name(v, eltype, sizeof name, name), __LINE__)) != 0) return st;
  if ((st = f.check(acc_check_modify_type(kEltypeWOpRmtype, v, eltype, access_check, 0),
                    __LINE__)) != 0)
    return st;
  int replicated = 0;
  if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
  if (replicated) return eltype_w_error(f, kMsgDeleteReplicated, __LINE__);
  // A type that cannot go keeps its elements: the refusals that do not depend on them are made
  // before any element is removed, and made again after (another client may act meanwhile).
  auto refusals = [&]() -> tbs_status_t {
    int has = 0;
    if (tbs_status_t s = f.check(type_has_subtype(v, eltype, &has), __LINE__); s != 0) return s;
    if (has) return eltype_w_error(f, kMsgHasSubtypes, name, __LINE__);
    int refd = 0;
    if (tbs_status_t s = f.check(type_refd_by_trtype(v, eltype, &refd), __LINE__); s != 0)
      return s;
    if (refd) return eltype_w_error(f, kEltypeWMsgTrtypeRefs, name, __LINE__);
    return 0;
  };
  if ((st = refusals()) != 0) return st;
  if (remove_all) {
    // eltype_delete_elems works through its own transactions, so this one is ended first and a new
    // one started afterwards. The element removals are not part of the new transaction, and a
    // refusal after this point cannot be relied on to bring them back.
    if ((st = f.end(__LINE__)) != 0) return st;
    if ((st = eltype_delete_elems(v, eltype, view, event, nullptr, 1, 1)) != 0)
      return f.failed(st, __LINE__);
    if ((st = f.start(MAP_DB_INTENT_WRITE, __LINE__)) != 0) return st;
  }
  int exist = 0;
  // Without remove_all this is what protects a type still in use. With it, the test catches
  // elements that were created while no transaction was held.
  if ((st = f.check(type_objs_exist(v, eltype, &exist), __LINE__)) != 0) return st;
  if (exist) return eltype_w_error(f, kMsgElemsExist, name, __LINE__);
  if ((st = refusals()) != 0) return st;
  if ((st = f.check(obj_delete(v, eltype, event), __LINE__)) != 0) return st;
  // The type can no longer carry an event once it is deleted, so its removal is recorded on the
  // VOB object. A local deletion puts the type's name in the comment; a replayed one leaves the
  // comment empty.
  tbs_dbid_t vob_obj = 0;
  if ((st = f.check(map_get_wk_obj(v, kEltypeWWkVob, &vob_obj), __LINE__)) != 0) return st;
  std::string comment;
  if (entry == nullptr) {
    char text[kEltypeWNameSize + 64] = "";
    std::snprintf(text, sizeof text, eltype_w_table()->texts[kEltypeWMsgDestroyed], name);
    comment = text;
  }
  tbs_dbid_t ev = 0;
  if ((st = f.check(obj_add_event_com(v, vob_obj, kEltypeWEvDestroySub, kEltypeWOpRmtype, 0, event,
                                      comment.c_str(), 2, &ev),
                    __LINE__)) != 0)
    return st;
  return vob::type::finish_delete(f);
}

// Deletes the elements of a type in batches and leaves the type itself in place. `elem_log` is
// passed on to each elem_delete, while `log` decides whether one further entry for the whole
// removal is written in a replicated VOB.
tbs_status_t eltype_delete_elems(vobh_t v, tbs_dbid_t eltype, view_clnt_handle_t *view,
                                 const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                                 int elem_log, int log) {
  static const char kName[] = "eltype_delete_elems";
  vob::trace_called(kEltypeWFacility, kName);
  if (!VOB_CHECK_HANDLE(v, kEltypeWModule)) return TBS_ST_ERROR;
  Frame f(v, kEltypeWFacility, kName, kEltypeWModule);
  tbs_status_t st = 0;
  if (entry != nullptr) {
    // The prologue reads in a transaction of its own, ended before the elements go.
    if ((st = f.start(MAP_DB_INTENT_WRITE, __LINE__)) != 0) return st;
    if ((st = f.replay(entry, kRmallKinds, 1, __LINE__)) != 0) return st;
    if ((st = f.dbid_of(f.payload().u.rmall_of_eltype_v2.type_oid, &eltype, __LINE__)) != 0)
      return st;
    if ((st = f.end(__LINE__)) != 0) return st;
    view = nullptr;
    event = f.event();
  } else if (imsg_trace_wanted(kEltypeWFacility, 1)) {
    if ((st = f.start(MAP_DB_INTENT_READ, __LINE__)) != 0) return st;
    if ((st = eltype_w_debug_validate(f, kName, eltype)) != 0) return st;
    if ((st = f.end(__LINE__)) != 0) return st;
  }
  ob_cursor_t *cursor = nullptr;
  // Each round asks for up to 32 ids and deletes them before asking again, so 70 elements take at
  // least three rounds. A null cursor after the call marks the end, and the ids of that call are
  // not looked at. The first failed deletion stops both loops.
  do {
    tbs_dbid_t batch[kEltypeWDeleteBatch];
    int32_t n = 0;
    st = type_next_objs(v, eltype, &cursor, kEltypeWDeleteBatch, batch, &n);
    if (st != 0 || cursor == nullptr) break;
    for (int32_t i = 0; i < n && st == 0; ++i)
      st = elem_delete(v, batch[i], view, event, elem_log);
  } while (st == 0);
  // The cursor is closed before the status is tested, so that it is released after a failure as
  // well as at the normal end. The call leaves `st` alone, which keeps the original failure for
  // the return.
  vob::type::close_quietly(v, &cursor);
  if (st != 0) return f.failed(st, __LINE__);
  if (!log) return 0;
  int replicated = 0;
  if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
  if (!replicated) return 0;
  if ((st = f.start(MAP_DB_INTENT_WRITE, __LINE__)) != 0) return st;
  // The transaction in which the entry was accepted ended before the elements were deleted, so the
  // entry is checked again before it is appended.
  if (entry != nullptr && (st = f.recheck_sequence(__LINE__)) != 0) return st;
  vob_oplog_data_t d{};
  d.op = kRmall15;
  // The type's oid is looked up after its elements are gone, so the type must still exist here.
  // eltype_delete keeps to this by deleting the object only after this function returns.
  if (entry == nullptr &&
      (st = f.oid_of(eltype, &d.u.rmall_of_eltype_v2.type_oid, __LINE__)) != 0)
    return st;
  if ((st = f.append(entry != nullptr ? nullptr : &d, 0, __LINE__)) != 0) return st;
  return f.end(__LINE__);
}

}  // extern "C"

// --- The predefined element types ---

namespace {

constexpr vob_wkobj_t kWkXml = 71, kWkHtml = 72, kWkVemod = 74;
constexpr size_t kEltypeWCommentSize = 1024;
// Messages 25, 26 and 27 belong to xml, html and vemod. renames_for_level4 adds its loop index to
// this number, so its list of well-known numbers must stay in the same order.
constexpr int kMsgDeprecatedXml = 25;

// One predefined type: its group, name, element meta-type, supertype (well-known number, 0
// for none), manager, well-known number and description (module message).
enum EltypeWGroup { kBase, kProcess, kLevel2, kLevel2Text, kLevel4, kLevel7 };
struct EltypeWPredefined {
  EltypeWGroup group;
  const char *name;
  vob_mtype_t mtype;
  vob_wkobj_t super;
  const char *mgr;
  vob_wkobj_t wk;
  int description;
};
// Rows are handled from top to bottom, and a supertype is found by its well-known number, so a row
// must come after the one that creates its supertype: "text_file" (8) needs "file" (7) before it.
// The text types appear twice with the same numbers, but their two groups cannot run together, as
// one needs a target level below 4 and the other at least 4.
constexpr EltypeWPredefined kEltypeWPredefined[] = {
    {kBase, "file_system_object", 0, 0, nullptr, 4, 4},
    {kBase, "directory", 2, 4, "directory", 5, 7},
    {kBase, "file", 5, 4, "whole_copy", 7, 5},
    {kBase, "compressed_file", 5, 7, "z_whole_copy", 18, 9},
    {kBase, "text_file", 5, 7, "text_file_delta", 8, 8},
    {kBase, "compressed_text_file", 5, 8, "z_text_file_delta", 19, 10},
    {kBase, "binary_delta_file", 5, 7, "binary_delta", 51, 17},
    {kProcess, "process_def_object", 5, 51, nullptr, 53, 18},
    {kLevel2, "ms_word", 5, 7, "_ms_word", 73, 21},
    {kLevel2Text, "xml", 5, 8, "_xml", 71, 19},
    {kLevel2Text, "html", 5, 8, "_html", 72, 20},
    {kLevel2Text, "vemod", 5, 8, "_vemod", 74, 22},
    {kLevel4, "xml", 5, 51, "_xml2", 71, 19},
    {kLevel4, "html", 5, 51, "_html2", 72, 20},
    {kLevel4, "vemod", 5, 51, "_vemod2", 74, 22},
    {kLevel4, "modex", 5, 51, "_modex2", 78, 28},
    {kLevel4, "vemodrt", 5, 51, "_vemodrt", 79, 29},
    {kLevel7, "utf8_file", 5, 7, "utf8_file_delta", 82, 31},
    {kLevel7, "utf16le_file", 5, 7, "utf16le_file_delta", 83, 32},
    {kLevel7, "utf16be_file", 5, 7, "utf16be_file_delta", 84, 33},
    {kLevel7, "utf32le_file", 5, 7, "utf32le_file_delta", 85, 34},
    {kLevel7, "utf32be_file", 5, 7, "utf32be_file_delta", 86, 35},
};
// These must be the names of the kLevel7 rows above. A name missing here would not be freed by
// renames_for_level7 before the predefined type is created under it.
constexpr const char *kLevel7Names[] = {"utf8_file", "utf16le_file", "utf16be_file",
                                        "utf32le_file", "utf32be_file"};

// The element type named `name`, 0 when there is none.  A name nobody holds is an answer, so
// the lookup must not end the caller's transaction as a failed read would.
tbs_status_t find_named(vobh_t v, const char *name, tbs_dbid_t *dbid) {
  *dbid = 0;
  // The lookup runs in a read of its own. DB_S_NOT_FOUND finishes that read normally and leaves
  // *dbid at 0, while other database errors are reported. The id is handed out only if the read
  // also finishes well.
  vob::objr::Read r(v, "eltype_define_default", kEltypeWEltype);
  tbs_status_t st = r.check(r.start(), __LINE__);
  if (st != 0) return st;
  db_dbid_t found = 0;
  const int32_t db = db_obj_resolve_name(r.dbh(), kEltypeWMtypeEltype, name, &found);
  if (db == DB_S_NOT_FOUND) return r.finish(__LINE__);
  if (db != 0) return r.db_failed(db, __LINE__);
  if ((st = r.finish(__LINE__)) == 0) *dbid = found;
  return st;
}

// `c` is the level the VOB has, negative while it is being created, and `n` the level it is to
// get. Creating at 7 runs kBase, kLevel2, kLevel4 and kLevel7, plus kProcess for kinds 1 and 2.
// Raising from 2 to 4 runs kLevel4 alone, and raising from 1 to 3 runs kLevel2 and kLevel2Text.
bool runs(EltypeWGroup g, int32_t c, int32_t n, int kind) {
  switch (g) {
    case kBase: return c < 0 && n >= 0;
    // Only while the VOB is being created: a raised process VOB gets no process type.
    case kProcess: return c < 0 && n >= 1 && (kind == 1 || kind == 2);
    case kLevel2: return c < 2 && n >= 2;
    case kLevel2Text: return c < 2 && n >= 2 && n < 4;
    case kLevel4: return c < 4 && n >= 4;
    case kLevel7: return c < 7 && n >= 7;
  }
  return false;
}

// The level-2 text types step aside for the level-4 ones, and a user's "modex" with them.
tbs_status_t renames_for_level4(Frame &f, int32_t c, const vob_event_info_t *event) {
  vobh_t v = f.vobh();
  tbs_status_t st = 0;
  // Below level 2 the kLevel2Text rows have not run, so there are no predefined text types to move
  // aside. From 2 on they are found by well-known number, which still leads to the old type even
  // if its name has changed.
  if (c >= 2) {
    const vob_wkobj_t wks[] = {kWkXml, kWkHtml, kWkVemod};
    for (int i = 0; i < 3; ++i) {
      tbs_dbid_t t = 0;
      if ((st = f.check(map_get_wk_obj(v, wks[i], &t), __LINE__)) != 0) return st;
      if (t == 0) continue;
      // The rename frees the plain name for the new type: "xml" becomes "xml_v5.0". The well-known
      // number stays with the old type until eltype_define_default gives it to the new one.
      if ((st = f.check(eltype_rename_with_suffix(v, t, "_v5.0", event, 0), __LINE__)) != 0)
        return st;
      tbs_dbid_t created = 0;
      if ((st = f.check(obj_find_event(v, t, 1, STG_AREA_HEAP, &created, nullptr), __LINE__)) != 0)
        return st;
      // The comment of the old type's event is replaced by its deprecation text, so the type's own
      // history tells that it was superseded.
      if ((st = f.check(event_change_comment(
                            v, created, eltype_w_table()->texts[kMsgDeprecatedXml + i], 3, nullptr),
                        __LINE__)) != 0)
        return st;
    }
  }
  // Before level 4 no predefined type has this name, so it can be found by name only. Its renaming
  // prints a warning, unlike that of the predefined types above, because the type is the user's
  // own.
  tbs_dbid_t modex = 0;
  if ((st = f.check(find_named(v, "modex", &modex), __LINE__)) != 0) return st;
  if (modex != 0 &&
      (st = f.check(eltype_rename_with_suffix(v, modex, "_v5.0", event, 1), __LINE__)) != 0)
    return st;
  return 0;
}

tbs_status_t renames_for_level7(Frame &f, const vob_event_info_t *event) {
  // A type found under one of these names gets the suffix and a warning, so "utf8_file" becomes
  // "utf8_file_v7.1". Names that nobody holds are skipped.
  for (const char *name : kLevel7Names) {
    tbs_dbid_t t = 0;
    if (tbs_status_t st = f.check(find_named(f.vobh(), name, &t), __LINE__); st != 0) return st;
    if (t == 0) continue;
    if (tbs_status_t st =
            f.check(eltype_rename_with_suffix(f.vobh(), t, "_v7.1", event, 1), __LINE__);
        st != 0)
      return st;
  }
  return 0;
}

}  // namespace

extern "C" {

// Creates the predefined types that a VOB gains between `current` and `level`, all inside one
// outer frame. The level checks in eltype_create_int read the level recorded in the VOB and not
// this argument, so a VOB that is to get "process_def_object" must already stand at level 1 or
// above.
tbs_status_t eltype_define_default(vobh_t v, int32_t current, int32_t level,
                                   const vob_event_info_t *event) {
  static const char kName[] = "eltype_define_default";
  vob::trace_called(kEltypeWFacility, kName);
  if (!VOB_CHECK_HANDLE(v, kEltypeWModule)) return TBS_ST_ERROR;
  if (event == nullptr) return vob::logw::invalid(kName, kEltypeWModule, __LINE__);
  Frame f(v, kEltypeWFacility, kName, kEltypeWModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  // Each creation event carries its type's description; the renames before any description
  // carry an empty comment.
  char comment[kEltypeWCommentSize] = "";
  // The copy shares the caller's other event data, but its comment points to the local buffer.
  // Rewriting the buffer therefore changes what the next use of `ev` records, without touching the
  // caller's event.
  vob_event_info_t ev = *event;
  ev.comment = comment;
  int kind = 0;
  if ((st = f.check(map_get_vob_type(v, &kind), __LINE__)) != 0) return st;
  // The renames run once, just before the first row of their group, so that the names are free
  // when the rows are created. If the group does not apply, no type is renamed.
  bool renamed4 = false, renamed7 = false;
  for (const EltypeWPredefined &p : kEltypeWPredefined) {
    if (!runs(p.group, current, level, kind)) continue;
    if (p.group == kLevel4 && !renamed4) {
      if ((st = renames_for_level4(f, current, &ev)) != 0) return st;
      renamed4 = true;
    }
    if (p.group == kLevel7 && !renamed7) {
      if ((st = renames_for_level7(f, &ev)) != 0) return st;
      renamed7 = true;
    }
    tbs_dbid_t super = 0;
    if (p.super != 0 && (st = f.check(map_get_wk_obj(v, p.super, &super), __LINE__)) != 0)
      return st;
    std::snprintf(comment, sizeof comment, "%s", eltype_w_table()->texts[p.description]);
    tbs_dbid_t made = 0;
    // eltype_create would refuse the root, which has no supertype, so the inner function is called
    // with the meta-type from the table. Logging is on, so in a replicated VOB each predefined
    // type gets its own entry.
    if ((st = f.check(eltype_create_int(v, p.name, p.mgr, p.mtype, super, 0, nullptr, 0, 0, 0,
                                        &ev, nullptr, 1, &made),
                      __LINE__)) != 0)
      return st;
    comment[0] = '\0';
    // The number must be set before the next row, which may name this type as its supertype. When
    // a level-4 text type replaces a level-2 one, this moves the number from the renamed type to
    // the new one.
    if ((st = f.check(ob_set_wk_obj(v, p.wk, made, 1, nullptr), __LINE__)) != 0) return st;
  }
  return f.end(__LINE__);
}

// Appends `suffix` to the type's name. No Frame is opened here and statuses are returned as they
// come, so callers that hold a frame must pass the result through its check, as both rename
// helpers do.
tbs_status_t eltype_rename_with_suffix(vobh_t v, tbs_dbid_t eltype, const char *suffix,
                                       const vob_event_info_t *event, int warn) {
  static const char kName[] = "eltype_rename_with_suffix";
  vob::trace_called(kEltypeWFacility, kName);
  if (!VOB_CHECK_HANDLE(v, kEltypeWModule)) return TBS_ST_ERROR;
  if (eltype == 0 || suffix == nullptr) return vob::logw::invalid(kName, kEltypeWModule, __LINE__);
  char old_name[kEltypeWNameSize - 1] = "";
  tbs_status_t st = map_obj_get_name(v, eltype, sizeof old_name, old_name);
  if (st != 0) return st;
  char *joined = strutl_concat_heap(2, old_name, suffix);
  if (joined == nullptr) return TBS_ST_ENOMEM;
  st = obj_set_name(v, eltype, joined, 0, event, nullptr, 1, 1, 0, 0, nullptr);
  // The warning shows the old and the new name, so it has to be printed before `joined` is freed,
  // and it appears only once the rename has succeeded.
  if (st == 0 && warn)
    imsg_print(IMSG_KIND_WARNING, eltype_w_table(), kMsgRenaming, old_name, joined);
  stg_free(joined);
  return st;
}

}  // extern "C"
