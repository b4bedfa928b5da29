// Attribute types, the writes: storing value information, creating, redefining (and the
// check that tells whether a redefinition would pass) and deleting an attribute type, removing
// all attributes of a type, and the predefined attribute types of a VOB.  The logged ones are
// one logged write each (obj_logw_priv.h) that takes its arguments from a received entry in
// replay; removing all attributes commits batch by batch.
#include <cstring>
#include <vector>

#include "ks/credutl.h"
#include "obj_logw_priv.h"
#include "obj_priv.h"
#include "type_life.h"
#include "vob/access/acc.h"
#include "vob/access/attype.h"
#include "vob/access/type.h"
#include "vob/object/event.h"
#include "vob/object/ob.h"
#include "vob/object/ob_d.h"
#include "vob/object/ob_w.h"
#include "vob/object/obj.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_modes.h"
#include "vob/session/oplog.h"
#include "vob/session/utl_name.h"
#include "vob/session/val.h"

namespace {

using vob::logw::Frame;
using vob::objr::Facility;

constexpr const char kAttypeWSubsystem[] = "vob/attype";
constexpr const char kAttypeWModule[] = "attype_w";
constexpr Facility kAttypeW{kAttypeWSubsystem, kAttypeWModule};

constexpr vob_mtype_t kAttypeWMtypeAttype = 15;
constexpr int kAttypeWVobLevelTooLow = 81;
constexpr vob_wkobj_t kAttypeWWkVobObject = 1;
constexpr vob_wkobj_t kAttypeWWkFromText = 11;
constexpr vob_wkobj_t kAttypeWWkToText = 12;
constexpr vob_wkobj_t kWkPromotionLevel = 77;
constexpr int kProcessVob = 2;
constexpr vob_evkind_t kAttypeWEvDestroySub = 2;
constexpr vob_evkind_t kAttypeWEvModify = 6;
constexpr vob_op_t kAttypeWOpMktype = 5;
constexpr vob_op_t kAttypeWOpRmtype = 6;
constexpr vob_op_t kAttypeWOpModtype = 35;
constexpr int kAttypeWCommentPrepend = 2;
constexpr uint32_t kAttypeWFlagGlobal = 0x4000;
// Upper limit on the objects handled in one transaction by attype_delete_attrs; it also sizes an
// array on the stack there.
constexpr int32_t kAttypeWBatch = 32;
constexpr size_t kAttypeWNameSize = 256;
constexpr db_valid_kind_t kAttypeWBoundAbsent = 1, kAttypeWBoundStrict = 2,
                          kAttypeWBoundInclusive = 3;

// Three payload forms of a creation. Logging writes 141 from feature level 2, 81 at level 1 and 5
// below that, while replay accepts all three.
constexpr vob_oplog_op_t kMk5 = 5, kMk81 = 81, kMk141 = 141;
// Two payload forms of a redefinition: 87 is written from feature level 1, 8 below it. Only the
// first carries globalness.
constexpr vob_oplog_op_t kMod8 = 8, kMod87 = 87;
constexpr vob_oplog_op_t kRm6 = 6, kRmall7 = 7;

// Indexes of the "vob/attype" table.
enum AttypeWMsg {
  // These values are row positions, not catalogue ids: kAttypeWStricter is 7 and prints the row
  // whose id is 9. Reordering the rows of the table would silently change which text is printed.
  kAttrsExist = 0,
  kAttypeWDestroyed = 2,
  kFromTextComment = 3,
  kToTextComment = 4,
  kAttypeWChangedDefinition = 5,
  kVtypeAttrs = 6,
  kAttypeWStricter = 7,
  kRequiredRef = 8,
  kAttypeWTrtypeRefs = 9,
  kSharedVtype = 10,
  kAttypeWSharedConstraint = 11,
  kAttypeWNeedRmall = 12,
  kPromotionComment = 13,
};

// This text has no row in the table; redefine_rules passes it to imsg_print directly, with -1 in
// place of an index.
constexpr const char kAttypeWSharedToUnshared[] =
    "Type cannot be changed from shared to unshared mastership.\n";

const imsg_msg_table_t *attype_w_table() { return _attype_vob_msg_table_adr(); }

// Prints the table's message `index` (with `arg` for its "%s") as an error.
void attype_w_say(int index, const char *arg = nullptr) {
  // A text without "%s" is printed by the call that passes no argument, so the null default never
  // reaches the formatter.
  if (arg != nullptr)
    imsg_print(IMSG_KIND_ERROR, attype_w_table(), index, arg);
  else
    imsg_print(IMSG_KIND_ERROR, attype_w_table(), index);
}

// T is either a Frame or a Trans, which lets the redefinition and its read-only check share the
// same rules. The message is printed before the failure is recorded, and the caller returns the
// result at once.
template <class T>
tbs_status_t attype_w_refuse(T &t, int index, int line, const char *arg = nullptr,
                    tbs_status_t st = TBS_ST_ERROR) {
  attype_w_say(index, arg);
  return t.failed(st, line);
}

// The feature-level rule of a request outside replay: `label` needs level 1.
template <class T>
tbs_status_t attype_w_need_level_1(T &t, const char *label, int line) {
  int32_t level = 0;
  if (tbs_status_t st = t.check(map_get_feature_level(t.vobh(), &level), line); st != 0) return st;
  // Level 1 and above pass. At level 0 the user sees the label together with the needed level, and
  // the request ends with its own status rather than the general error.
  if (level >= 1) return 0;
  imsg_print(IMSG_KIND_ERROR, vob::vob_table(), kAttypeWVobLevelTooLow, label, 1);
  return t.failed(TBS_ST_FEATURE_LEVEL_TOO_LOW, line);
}

// The type check made while the facility traces at level 1, in the caller's transaction.
template <class T>
tbs_status_t attype_w_validate(T &t, const char *routine, tbs_dbid_t attype) {
  // Without tracing, this returns success for any id, even 0, so callers can't rely on it to
  // reject an object of another type; they test for a zero id themselves.
  if (!imsg_trace_wanted(kAttypeWSubsystem, 1)) return 0;
  if (attype == 0)
    return t.failed(vob::objr::invalid(kAttypeW, routine, __LINE__, TBS_ST_ERROR), __LINE__);
  vob_mtype_t m = 0;
  if (tbs_status_t st = t.check(vob::objr::mtype_of(t.vobh(), attype, &m), __LINE__); st != 0)
    return st;
  if (m == kAttypeWMtypeAttype) return 0;
  return t.failed(vob::objr::not_supported(kAttypeW, routine, m, __LINE__), __LINE__);
}


// A change of occurs from `c` to `n` that lets fewer objects carry an attribute (none, then
// per version, per branch, per element, from the loosest).
bool stricter(vob_occurs_t c, vob_occurs_t n) {
  // From loosest to strictest the values run 0, 3, 2, 1. So 0 to 3, 3 to 2 and 2 to 1 are
  // stricter, while 1 to 2 and any change to 0 are not. An unchanged value is never stricter.
  return n != c && (c == 0 || n == 1 || (n == 2 && c == 3));
}

// Database forms of the values of one store, released on every exit.
class DbValues {
 public:
  explicit DbValues(vobh_t v) : v_(v) {}
  // A copy would free the same database values a second time in its destructor, so copying is
  // ruled out.
  DbValues(const DbValues &) = delete;
  DbValues &operator=(const DbValues &) = delete;
  ~DbValues() {
    for (db_attr_value_t &d : values_) (void)val_free_dbvalue(v_, &d);
  }
  // Converts each value; the slots stay valid until the object goes.
  tbs_status_t convert(const vob_value_t *values, int32_t count, size_t *first) {
    *first = values_.size();
    // Growing the vector can move its elements, so convert hands out an index instead of a
    // pointer. Call at() only after the last convert. The count must not be negative, or the cast
    // would ask for a huge size; attype_set_info refuses that beforehand.
    values_.reserve(values_.size() + size_t(count));
    for (int32_t i = 0; i < count; ++i) {
      values_.emplace_back();
      if (tbs_status_t st = val_value_to_dbvalue(v_, &values[i], &values_.back()); st != 0) {
        // The slot of a failed conversion is dropped so that the destructor frees only values that
        // were converted. Those from earlier rounds stay and are released as usual.
        values_.pop_back();
        return st;
      }
    }
    return 0;
  }
  const db_attr_value_t *at(size_t i) const { return &values_[i]; }

 private:
  vobh_t v_;
  std::vector<db_attr_value_t> values_;
};

using vob::type::EventOf;

// What a received creation names, whatever its payload's form.
struct Received {
  // The name and vinfo pointers borrow from the entry's payload, so they must not be used after
  // the Frame that holds it is gone. Only the oid and the plain numbers are copies.
  tbs_oid_t oid{};
  const char *name = nullptr;
  vob_occurs_t occurs = 0;
  const vob_attype_vinfo_t *vinfo = nullptr;
  vob_master_kind_t master_kind = 0;
  int32_t globalness = 0;
};

// Globalness is left at 0 here because the oldest form is read without one; attype_create fills it
// in for the two newer forms. The payload must come by reference, since the result keeps the
// address of its value_info.
template <class P>
Received attype_w_received_of(const P &p) {
  Received x;
  x.oid = p.attype_oid;
  x.name = p.name_p;
  x.occurs = p.occurs;
  x.vinfo = &p.value_info;
  x.master_kind = p.master_kind;
  return x;
}

// A replayed creation's owner and group as the entry gives them (before the preservation
// rule of the local replica): the database form of 141, the numeric form of 81 converted,
// and for 5 the nobody SIDs, or the event's user and group when both replicas preserve
// identities.
tbs_status_t attype_w_entry_fstat(Frame &f, tbs_fstat_db_t *fs) {
  // Only the oldest form falls through to legacy_entry_owner, as its payload is not read for an
  // owner or group. The result is still raw input for creation_fstat, which settles what the new
  // object gets.
  const vob_oplog_data_t &p = f.payload();
  *fs = tbs_fstat_db_t{};
  if (p.op == kMk141) {
    *fs = p.u.mkattype.obj_fstat;
    return 0;
  }
  if (p.op == kMk81) {
    tbs_fstat_cvt_to_db(&p.u.mkattype_v3.obj_fstat, 1, fs);
    return 0;
  }
  return vob::type::legacy_entry_owner(f, fs);
}

// The entry of a new attribute type in the newest form of the feature level.
tbs_status_t attype_w_log_creation(Frame &f, const tbs_oid_t &oid, const char *name,
                                   vob_occurs_t occurs, const vob_attype_vinfo_t &vinfo,
                                   vob_master_kind_t kind, int32_t globalness,
                                   const tbs_fstat_db_t &fs, tbs_dbid_t event) {
  // The form follows the feature level of the VOB at this moment: level 2 or more gives 141, level
  // 1 gives 81, level 0 gives 5. The last one drops globalness and the owner, so a receiver has to
  // derive the owner by other means.
  int32_t level = 0;
  if (tbs_status_t st = f.check(map_get_feature_level(f.vobh(), &level), __LINE__); st != 0)
    return st;
  vob_oplog_data_t d{};
  // The three payload structs are distinct types with these five fields in common, hence the
  // generic lambda. The name and the pointers inside vinfo are not duplicated here, so they must
  // live until f.append has run.
  auto common = [&](auto &p) {
    p.attype_oid = oid;
    p.name_p = const_cast<char *>(name);
    p.occurs = occurs;
    p.value_info = vinfo;
    p.master_kind = kind;
  };
  tbs_status_t st = 0;
  if (level >= 2) {
    d.op = kMk141;
    common(d.u.mkattype);
    d.u.mkattype.globalness = globalness;
    st = f.check(oplog_set_fstat_db(f.vobh(), &fs, 1, &d.u.mkattype.obj_fstat), __LINE__);
  } else if (level == 1) {
    d.op = kMk81;
    common(d.u.mkattype_v3);
    d.u.mkattype_v3.globalness = globalness;
    st = f.check(oplog_set_fstat(f.vobh(), &fs, 1, &d.u.mkattype_v3.obj_fstat), __LINE__);
  } else {
    d.op = kMk5;
    common(d.u.mkattype_v2);
  }
  if (st != 0) return st;
  return f.append(&d, event, __LINE__);
}

// The rules a redefinition must pass, shared by the redefinition and its check.  `check`
// refuses shared to unshared itself and answers 1001 where the redefinition answers the
// retryable status for a change of value type.
template <class T>
tbs_status_t redefine_rules(T &t, const char *routine, tbs_dbid_t attype, vob_occurs_t occurs,
                            int32_t globalness, vob_master_kind_t master_kind,
                            const vob_attype_vinfo_t *vinfo, int remote_rule, bool replaying,
                            bool check) {
  vobh_t v = t.vobh();
  tbs_status_t st = 0;
  // The rules run from cheap to costly and stop at the first refusal: feature level, type,
  // permission, then comparison with the stored definition. Nothing is written here, so
  // attype_redefine calls this before its first change.
  const char *label = "modify global attribute type";
  // Globalness 0 and 3 pass at any feature level, and so does a replayed entry.
  if (!replaying && globalness != 0 && globalness != 3 &&
      (st = attype_w_need_level_1(t, label, __LINE__)))
    return st;
  if ((st = attype_w_validate(t, routine, attype)) != 0) return st;
  if ((st = t.check(acc_check_modify_type(kAttypeWOpModtype, v, attype, 0, remote_rule),
                    __LINE__)) != 0)
    return st;
  vob_vtype_t vtype = 0;
  vob_occurs_t current = 0;
  if ((st = t.check(attype_get_vtype(v, attype, &vtype), __LINE__)) != 0) return st;
  if ((st = t.check(type_get_occurs(v, attype, &current), __LINE__)) != 0) return st;
  const bool vtype_changes = vtype != vinfo->vtype;
  const bool tighter = stricter(current, occurs);
  // Attributes are looked for only if the value type changes or occurs gets stricter. Otherwise
  // this stays 0 without meaning that there are none, which is why each later use is paired with
  // one of those two conditions.
  int exist = 0;
  if ((vtype_changes || tighter) &&
      (st = t.check(attype_attrs_exist(v, attype, &exist), __LINE__)) != 0)
    return st;
  int replicated = 0;
  if ((st = t.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
  // The check needs the mastership kind even in a VOB that is not replicated, for the shared to
  // unshared test below. The redefinition reads it only when replicated; elsewhere kind stays 0
  // and shared is false.
  vob_master_kind_t kind = 0;
  if ((replicated || check) && (st = t.check(type_get_master_kind(v, attype, &kind), __LINE__)))
    return st;
  const bool shared = kind == 1;
  if (check && shared && master_kind == 2) {
    imsg_print(IMSG_KIND_ERROR, kAttypeWSharedToUnshared, -1);
    return t.failed(TBS_ST_ERROR, __LINE__);
  }
  // Replay gets a status that marks the refusal as one to retry, while the check reports a plain
  // error. Only the two value type refusals use it; the constraint refusals answer TBS_ST_ERROR in
  // both cases.
  const tbs_status_t vtype_status = check ? TBS_ST_ERROR : TBS_ST_RETRYABLE_IN_REPLAY;
  // Shared mastership is tested before existing attributes, so a type with both obstacles reports
  // the mastership one.
  if (vtype_changes && replicated && shared)
    return attype_w_refuse(t, kSharedVtype, __LINE__, nullptr, vtype_status);
  if (vtype_changes && exist)
    return attype_w_refuse(t, kVtypeAttrs, __LINE__, nullptr, vtype_status);
  if (tighter && exist) return attype_w_refuse(t, kAttypeWStricter, __LINE__);
  // A shared type in a replicated VOB refuses any change of occurs, loosening included: going from
  // 1 to 0 passes the line above but stops here, even with no attributes at all.
  if (replicated && shared && occurs != current)
    return attype_w_refuse(t, kAttypeWSharedConstraint, __LINE__);
  return 0;
}

// One committed write transaction removing the attribute of the type from each object.
tbs_status_t attype_w_drop_batch(vobh_t v, tbs_dbid_t attype, const tbs_dbid_t *objs, int32_t n,
                        const vob_event_info_t *event, int log_each) {
  // Each call has a transaction of its own, so the caller must not hold one open if finished
  // batches are to stay committed. With n at 0 the loop does nothing and the transaction simply
  // ends.
  vob::logw::Trans t(v, kAttypeWSubsystem, "attype_delete_attrs", kAttypeWModule);
  if (tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__); st != 0) return st;
  for (int32_t i = 0; i < n; ++i)
    if (tbs_status_t st =
            t.check(obj_drop_attr(v, objs[i], attype, event, nullptr, log_each), __LINE__);
        st != 0)
      return st;
  return t.end(__LINE__);
}

// The first type whose required attribute types include the type (0: none).
tbs_status_t first_requiring(vobh_t v, tbs_dbid_t attype, tbs_dbid_t *type) {
  *type = 0;
  // The cursor is asked for one type at a time, and the first hit ends the search. A round that
  // brings nothing while the cursor is still open is repeated; a null cursor means the list is
  // exhausted, and type is then 0.
  ob_cursor_t *cursor = nullptr;
  tbs_status_t st = 0;
  do {
    int32_t n = 0;
    st = attype_next_types(v, attype, &cursor, 1, type, &n);
    if (st == 0 && cursor != nullptr && n > 0) break;
    *type = 0;
  } while (st == 0 && cursor != nullptr);
  // Leaving at the first hit, or on an error, can leave the cursor open, so it is closed here. The
  // outcome of closing is ignored in order to keep the status of the search.
  if (cursor != nullptr) (void)ob_cursor_close(v, &cursor);
  return st;
}

}  // namespace

extern "C" {

// Replaces the whole value information of a type: it tests the values against each other, converts
// them all, clears the stored default, enumeration and bounds, then writes the new ones.
// attype_create and attype_redefine call it while their own transaction is open.
tbs_status_t attype_set_info(vobh_t v, const vob_attype_vinfo_t *vinfo, tbs_dbid_t attype,
                             vob_occurs_t occurs, vob_master_kind_t master_kind) {
  static const char kName[] = "attype_set_info";
  vob::trace_called(kAttypeWSubsystem, kName);
  if (!vob::check_handle(v, kAttypeWModule, __LINE__)) return TBS_ST_ERROR;
  // A positive count needs an array, and a negative one is refused because it would later be
  // turned into a size. A count of 0 means no enumeration, whatever the pointer holds.
  if (vinfo == nullptr || attype == 0 || (vinfo->enum_count > 0 && vinfo->enums == nullptr) ||
      vinfo->enum_count < 0)
    return vob::logw::invalid(kName, kAttypeWModule, __LINE__);
  const bool range = vinfo->lower != nullptr || vinfo->upper != nullptr;
  const bool enumerated = vinfo->enum_count > 0;
  // A type has a range or an enumeration, not both; either bound alone already counts as a range.
  if (range && enumerated) return vob::logw::invalid(kName, kAttypeWModule, __LINE__);
  vob::logw::Trans t(v, kAttypeWSubsystem, kName, kAttypeWModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if ((st = attype_w_validate(t, kName, attype)) != 0) return st;
  // Each bound must admit the other (with its strictness), and a default its constraint.
  if (vinfo->lower != nullptr && vinfo->upper != nullptr) {
    // With bounds 10 and 5, the upper value 5 fails against the lower bound 10 here. The second
    // call is needed for equal bounds, where the result depends on the flag of each side and one
    // call sees only one flag.
    st = val_check_in_range(vinfo->lower, vinfo->lower_inclusive, nullptr, 0, vinfo->upper);
    if (st == 0)
      st = val_check_in_range(nullptr, 0, vinfo->upper, vinfo->upper_inclusive, vinfo->lower);
  }
  // An absent bound is passed on as null and leaves that side open. A default with neither range
  // nor enumeration is not tested at all.
  if (st == 0 && vinfo->dflt != nullptr && range)
    st = val_check_in_range(vinfo->lower, vinfo->lower_inclusive, vinfo->upper,
                            vinfo->upper_inclusive, vinfo->dflt);
  if (st == 0 && vinfo->dflt != nullptr && enumerated)
    st = val_check_in_enums(vinfo->enums, vinfo->enum_count, vinfo->dflt);
  if ((st = t.check(st, __LINE__)) != 0) return st;
  DbValues db(v);
  // Positions within db, meaningful only for the values that are present. An absent one keeps 0,
  // which may be the slot of another value, so each use below first tests the matching pointer or
  // flag.
  size_t dflt = 0, lower = 0, upper = 0, enums = 0;
  // All conversions come before the first database change, so a value that can't be converted is
  // reported with the stored definition still untouched.
  if ((vinfo->dflt != nullptr && (st = db.convert(vinfo->dflt, 1, &dflt)) != 0) ||
      (vinfo->lower != nullptr && (st = db.convert(vinfo->lower, 1, &lower)) != 0) ||
      (vinfo->upper != nullptr && (st = db.convert(vinfo->upper, 1, &upper)) != 0) ||
      (enumerated && (st = db.convert(vinfo->enums, vinfo->enum_count, &enums)) != 0))
    return t.failed(st, __LINE__);
  const db_db_h_t h = t.dbh();
  // The old parts go first and unconditionally. Otherwise a type that had a range and now gets an
  // enumeration, or lost its default, would keep the stale part beside the new one.
  if ((st = t.check_db(db_attr_type_delete_default(h, uint32_t(attype)), __LINE__)) != 0 ||
      (st = t.check_db(db_attr_type_delete_enum(h, uint32_t(attype)), __LINE__)) != 0 ||
      (st = t.check_db(db_attr_type_delete_bounds(h, uint32_t(attype)), __LINE__)) != 0)
    return st;
  if ((st = t.check_db(db_type_set_info(h, uint32_t(attype), occurs, 0, ""), __LINE__)) != 0)
    return st;
  if ((st = t.check(type_set_master_kind(v, attype, master_kind), __LINE__)) != 0) return st;
  if ((st = t.check_db(db_attr_type_set_info(h, uint32_t(attype), vinfo->vtype, 0), __LINE__)))
    return st;
  if (vinfo->dflt != nullptr &&
      (st = t.check_db(db_attr_type_set_default(h, uint32_t(attype), db.at(dflt)), __LINE__)))
    return st;
  // Both sides are written by one call. For a range with only a lower bound, the upper side gets
  // kAttypeWBoundAbsent and the zeroed none value as a filler.
  if (range) {
    auto kind = [](const vob_value_t *b, tbs_boolean_t strict) {
      return b == nullptr  ? kAttypeWBoundAbsent
             : strict != 0 ? kAttypeWBoundStrict
                           : kAttypeWBoundInclusive;
    };
    const db_attr_value_t none{};
    st = t.check_db(
        db_attr_type_set_bounds(h, uint32_t(attype), kind(vinfo->lower, vinfo->lower_inclusive),
                                vinfo->lower != nullptr ? db.at(lower) : &none,
                                kind(vinfo->upper, vinfo->upper_inclusive),
                                vinfo->upper != nullptr ? db.at(upper) : &none),
        __LINE__);
    if (st != 0) return st;
  }
  if (enumerated && (st = t.check_db(db_attr_type_set_enum(h, uint32_t(attype), db.at(enums),
                                                           vinfo->enum_count),
                                     __LINE__)) != 0)
    return st;
  return t.end(__LINE__);
}

// Creates the type object, then its value information, then its global flag, and last the log
// entry, all under one Frame. In replay the oid, name, definition, event and owner come from the
// entry and replace the caller's arguments. The unnamed int parameter is ignored.
tbs_status_t attype_create(vobh_t v, const char *name, vob_occurs_t occurs, int32_t globalness,
                           int, vob_master_kind_t master_kind, const vob_attype_vinfo_t *vinfo,
                           const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                           int loggable, tbs_dbid_t *attype) {
  static const char kName[] = "attype_create";
  vob::trace_called(kAttypeWSubsystem, kName);
  // Cleared before the first check and set again only after the Frame has ended, so a caller sees
  // 0 after every failure.
  if (attype != nullptr) *attype = 0;
  if (!vob::check_handle(v, kAttypeWModule, __LINE__)) return TBS_ST_ERROR;
  // With an entry, name and vinfo may be null because the payload supplies them; the name is
  // tested again once it has been read.
  if (attype == nullptr || (entry == nullptr && (name == nullptr || vinfo == nullptr)))
    return vob::logw::invalid(kName, kAttypeWModule, __LINE__);
  Frame f(v, kAttypeWSubsystem, kName, kAttypeWModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  tbs_oid_t oid{};
  tbs_dbid_t master = 0;
  tbs_fstat_db_t given{};
  const tbs_fstat_db_t *from_entry = nullptr;
  if (entry != nullptr) {
    // Newest form first. The middle number of each row equals the feature level at which
    // attype_w_log_creation writes that form.
    static constexpr vob::logw::Kind kKinds[] = {
        {kMk141, 2, "v4 mkattype"}, {kMk81, 1, "v3 mkattype"}, {kMk5, 0, nullptr}};
    if ((st = f.replay(entry, kKinds, 3, __LINE__)) != 0) return st;
    const vob_oplog_data_t &p = f.payload();
    Received x;
    if (p.op == kMk141) {
      x = attype_w_received_of(p.u.mkattype);
      x.globalness = p.u.mkattype.globalness;
    } else if (p.op == kMk81) {
      x = attype_w_received_of(p.u.mkattype_v3);
      x.globalness = p.u.mkattype_v3.globalness;
    } else {
      x = attype_w_received_of(p.u.mkattype_v2);
    }
    if (x.name == nullptr)
      return f.failed(vob::logw::invalid(kName, kAttypeWModule, __LINE__), __LINE__);
    oid = x.oid;
    name = x.name;
    occurs = x.occurs;
    vinfo = x.vinfo;
    master_kind = x.master_kind;
    globalness = x.globalness;
    event = f.event();
    if ((st = f.creation_master(&master, __LINE__)) != 0) return st;
    if ((st = attype_w_entry_fstat(f, &given)) != 0) return st;
    from_entry = &given;
  } else {
    // This sees globalness as the caller gave it, so 2 also needs level 1, although it is turned
    // into 0 further down.
    if (globalness != 0 &&
        (st = attype_w_need_level_1(f, "create global attribute type", __LINE__)))
      return st;
    // A local creation gets a fresh oid and the local replica as its master. In replay both come
    // from the entry, which keeps the oid the same as at the sender.
    if ((st = f.check(ob_gen_oid(v, &oid), __LINE__)) != 0) return st;
    if ((st = f.local_replica(&master, __LINE__)) != 0) return st;
  }
  EventOf current(v, event);
  if (entry == nullptr && (st = f.check(current.get(&event), __LINE__)) != 0) return st;
  // Object creation below needs a master, so a 0 from either path is reported as an internal
  // error.
  if (master == 0) return f.failed(vob::logw::unexpected(kAttypeWModule, __LINE__), __LINE__);
  // Creation makes ordinary or global types; local copies come from copying a global type.
  if (globalness == 2) globalness = 0;
  if ((st = f.check(acc_check_mktype(v, kAttypeWMtypeAttype, 0), __LINE__)) != 0) return st;
  // By now a globalness of 2 has become 0, and the access check, the flag and the log entry all
  // work with that value.
  if ((st = f.check(acc_check_globalness(kAttypeWOpMktype, v, 0, globalness), __LINE__)) != 0)
    return st;
  char checked[kAttypeWNameSize] = "";
  // In replay the name is checked on behalf of the sending replica and without the test of its
  // characters. The object is created under the checked name, while a new log entry carries the
  // name as requested.
  st = entry != nullptr ? utl_check_obj_name(v, kAttypeWMtypeAttype, name, f.entry_replica(), 0, 0,
                                             sizeof checked, checked)
                        : utl_check_obj_name(v, kAttypeWMtypeAttype, name, 0, 0,
                                             UTL_CHECK_NAME_CHARS, sizeof checked, checked);
  if ((st = f.check(st, __LINE__)) != 0) return st;
  tbs_fstat_db_t fs{};
  // from_entry is null for a local creation, which tells creation_fstat that there is no received
  // owner to take into account.
  if ((st = vob::type::creation_fstat(f, from_entry, &fs)) != 0) return st;
  tbs_dbid_t made = 0, create_event = 0;
  if ((st = f.check(obj_create_with_oid(v, &oid, checked, kAttypeWMtypeAttype, 0, master, event,
                                        &fs, &made, &create_event),
                    __LINE__)) != 0)
    return st;
  // The object must exist first, because the value information is stored under its new id.
  if ((st = f.check(attype_set_info(v, vinfo, made, occurs, master_kind), __LINE__)) != 0)
    return st;
  if (globalness == 1 &&
      (st = f.check(obj_set_flag(v, made, kAttypeWFlagGlobal, 1), __LINE__)) != 0)
    return st;
  int replicated = 0;
  if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
  // A replayed creation is appended with no new payload, and regardless of loggable. A local one
  // is logged only if loggable is set; attype_define_default passes 0 for the predefined types.
  if (replicated && entry != nullptr) {
    if ((st = f.append(nullptr, create_event, __LINE__)) != 0) return st;
  } else if (replicated && loggable) {
    st = attype_w_log_creation(f, oid, name, occurs, *vinfo, master_kind, globalness, fs,
                               create_event);
    if (st != 0) return st;
  }
  if ((st = f.end(__LINE__)) != 0) return st;
  *attype = made;
  return 0;
}

// Tests the change with redefine_rules, overwrites the definition through attype_set_info, adjusts
// globalness, records a modify event and logs the change if the VOB is replicated. An entry
// overrides every argument except remote_rule.
tbs_status_t attype_redefine(vobh_t v, tbs_dbid_t attype, vob_occurs_t occurs,
                             int32_t globalness, vob_master_kind_t master_kind,
                             const vob_attype_vinfo_t *vinfo, const vob_event_info_t *event,
                             const vob_oplog_ent_t *entry, int remote_rule) {
  static const char kName[] = "attype_redefine";
  vob::trace_called(kAttypeWSubsystem, kName);
  if (!vob::check_handle(v, kAttypeWModule, __LINE__)) return TBS_ST_ERROR;
  if (entry == nullptr && vinfo == nullptr)
    return vob::logw::invalid(kName, kAttypeWModule, __LINE__);
  Frame f(v, kAttypeWSubsystem, kName, kAttypeWModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  const bool replaying = entry != nullptr;
  if (replaying) {
    static constexpr vob::logw::Kind kKinds[] = {{kMod87, 1, "v3 modattype"}, {kMod8, 0, nullptr}};
    if ((st = f.replay(entry, kKinds, 2, __LINE__)) != 0) return st;
    const vob_oplog_data_t &p = f.payload();
    const bool v3 = p.op == kMod87;
    // A reference into the payload, like vinfo below, so both depend on the Frame staying alive.
    // The entry names the type by oid because the database id is looked up locally.
    const tbs_oid_t &oid = v3 ? p.u.modattype.attype_oid : p.u.modattype_v2.attype_oid;
    if ((st = f.dbid_of(oid, &attype, __LINE__)) != 0) return st;
    occurs = v3 ? p.u.modattype.occurs : p.u.modattype_v2.occurs;
    vinfo = v3 ? &p.u.modattype.value_info : &p.u.modattype_v2.value_info;
    master_kind = v3 ? p.u.modattype.master_kind : p.u.modattype_v2.master_kind;
    // The older form has no globalness, so it replays as 0, not as 3; type_mod_globalness is
    // therefore still called for it.
    globalness = v3 ? p.u.modattype.globalness : 0;
    event = f.event();
  } else if (attype == 0) {
    return f.failed(vob::logw::invalid(kName, kAttypeWModule, __LINE__), __LINE__);
  }
  EventOf current(v, event);
  if (!replaying && (st = f.check(current.get(&event), __LINE__)) != 0) return st;
  // This has to come before attype_set_info: the rules compare the request with the stored value
  // type and occurs, which that call overwrites.
  if ((st = redefine_rules(f, kName, attype, occurs, globalness, master_kind, vinfo, remote_rule,
                           replaying, false)) != 0)
    return st;
  if ((st = f.check(attype_set_info(v, vinfo, attype, occurs, master_kind), __LINE__)) != 0)
    return st;
  // A globalness of 3 means leave it as it is; other values are passed on to be applied.
  if (globalness != 3 &&
      (st = f.check(type_mod_globalness(v, attype, globalness, event), __LINE__)) != 0)
    return st;
  // Stays empty in replay, so the notice about the changed definition is put before the comment of
  // a local event only.
  char text[kAttypeWNameSize] = "";
  if (!replaying) (void)imsg_sprintf(text, attype_w_table(), kAttypeWChangedDefinition);
  tbs_dbid_t ev = 0;
  if ((st = f.check(obj_add_event_com(v, attype, kAttypeWEvModify, kAttypeWOpModtype, 0, event,
                                      text, kAttypeWCommentPrepend, &ev),
                    __LINE__)) != 0)
    return st;
  int replicated = 0;
  if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
  if (replicated && replaying) {
    if ((st = f.append(nullptr, ev, __LINE__)) != 0) return st;
  } else if (replicated) {
    tbs_oid_t oid{};
    int32_t level = 0;
    if ((st = f.oid_of(attype, &oid, __LINE__)) != 0) return st;
    if ((st = f.check(map_get_feature_level(v, &level), __LINE__)) != 0) return st;
    vob_oplog_data_t d{};
    // Below level 1 the older form is written and globalness is left out. A local request that
    // reaches this point had 0 or 3 there, as redefine_rules refuses the rest at that level.
    if (level >= 1) {
      d.op = kMod87;
      // The values are matched to the fields by position. Copying *vinfo copies its pointers, not
      // what they point to, so the caller's values must last until the append.
      d.u.modattype = {oid, occurs, *vinfo, master_kind, globalness};
    } else {
      d.op = kMod8;
      d.u.modattype_v2 = {oid, occurs, *vinfo, master_kind};
    }
    if ((st = f.append(&d, ev, __LINE__)) != 0) return st;
  }
  return f.end(__LINE__);
}

// Runs the rules of attype_redefine in a read transaction and stores nothing, so success describes
// only the state at that moment. The redefinition tests everything again.
tbs_status_t attype_redefine_check(vobh_t v, tbs_dbid_t attype, vob_occurs_t occurs,
                                   int32_t globalness, vob_master_kind_t master_kind,
                                   const vob_attype_vinfo_t *vinfo, int remote_rule) {
  static const char kName[] = "attype_redefine_check";
  vob::trace_called(kAttypeWSubsystem, kName);
  if (!vob::check_handle(v, kAttypeWModule, __LINE__)) return TBS_ST_ERROR;
  if (vinfo == nullptr || attype == 0) return vob::logw::invalid(kName, kAttypeWModule, __LINE__);
  vob::logw::Trans t(v, kAttypeWSubsystem, kName, kAttypeWModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_READ, __LINE__);
  if (st != 0) return st;
  if ((st = redefine_rules(t, kName, attype, occurs, globalness, master_kind, vinfo, remote_rule,
                           false, true)) != 0)
    return st;
  return t.end(__LINE__);
}

// Collects objects through a cursor and removes their attributes in separately committed batches,
// which keeps each transaction small. log_each is handed down to every single removal, while
// log_whole concerns one entry for the whole operation.
tbs_status_t attype_delete_attrs(vobh_t v, tbs_dbid_t attype, const vob_event_info_t *event,
                                 const vob_oplog_ent_t *entry, int log_each, int log_whole) {
  static const char kName[] = "attype_delete_attrs";
  vob::trace_called(kAttypeWSubsystem, kName);
  if (!vob::check_handle(v, kAttypeWModule, __LINE__)) return TBS_ST_ERROR;
  Frame f(v, kAttypeWSubsystem, kName, kAttypeWModule);
  tbs_status_t st = 0;
  if (entry != nullptr) {
    static constexpr vob::logw::Kind kKinds[] = {{kRmall7, 0, nullptr}};
    // This short transaction only resolves the entry and its type. It ends before the loop so that
    // the batches are not enclosed in it.
    if ((st = f.start(MAP_DB_INTENT_WRITE, __LINE__)) != 0) return st;
    if ((st = f.replay(entry, kKinds, 1, __LINE__)) != 0) return st;
    if ((st = f.dbid_of(f.payload().u.rmall_of_attype_v2.type_oid, &attype, __LINE__)) != 0)
      return st;
    event = f.event();
    if ((st = f.end(__LINE__)) != 0) return st;
  } else if (attype == 0) {
    return vob::logw::invalid(kName, kAttypeWModule, __LINE__);
  }
  EventOf current(v, event);
  // The status is returned directly, without f.check, because on this path the Frame has not been
  // started.
  if (entry == nullptr && (st = current.get(&event)) != 0) return st;
  // Each batch commits on its own: a failure part-way leaves the finished batches removed.
  ob_cursor_t *cursor = nullptr;
  do {
    tbs_dbid_t batch[kAttypeWBatch];
    int32_t n = 0;
    // 70 objects take at least three rounds, for example 32, 32 and 6. A cursor that is null after
    // the call marks the end of the list, and the batch is then not used.
    st = attype_next_objs(v, attype, 0, &cursor, kAttypeWBatch, batch, &n);
    if (st != 0 || cursor == nullptr) break;
    st = attype_w_drop_batch(v, attype, batch, n, event, log_each);
  } while (st == 0);
  // After a failure the cursor is still open and must be closed; after a normal end it is already
  // null.
  if (cursor != nullptr) (void)ob_cursor_close(v, &cursor);
  if (st != 0) return f.failed(st, __LINE__);
  // The lambda supplies the payload: the operation and the oid of the type. It captures f by
  // reference to look up the oid.
  return vob::type::log_whole_removal(f, log_whole, entry != nullptr, [&](vob_oplog_data_t &d) {
    d.op = kRmall7;
    return f.oid_of(attype, &d.u.rmall_of_attype_v2.type_oid, __LINE__);
  });
}

// Deletes a type in up to three stages: tests in a first transaction, removal of the attributes in
// batches of their own, then a second transaction for the type itself. Without remove_all the
// first transaction carries on to the end. A failure in the last stage does not bring the
// attributes back.
tbs_status_t attype_delete(vobh_t v, tbs_dbid_t attype, int remove_all,
                           const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                           int remote_rule) {
  static const char kName[] = "attype_delete";
  vob::trace_called(kAttypeWSubsystem, kName);
  if (!vob::check_handle(v, kAttypeWModule, __LINE__)) return TBS_ST_ERROR;
  Frame f(v, kAttypeWSubsystem, kName, kAttypeWModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  const bool replaying = entry != nullptr;
  if (replaying) {
    static constexpr vob::logw::Kind kKinds[] = {{kRm6, 0, nullptr}};
    if ((st = f.replay(entry, kKinds, 1, __LINE__)) != 0) return st;
    if ((st = f.dbid_of(f.payload().u.rmattype.type_oid, &attype, __LINE__)) != 0) return st;
    event = f.event();
    // Replay removes whatever attributes the type has locally instead of refusing because of them.
    remove_all = 1;
  } else if (attype == 0) {
    return f.failed(vob::logw::invalid(kName, kAttypeWModule, __LINE__), __LINE__);
  }
  EventOf current(v, event);
  if (!replaying && (st = f.check(current.get(&event), __LINE__)) != 0) return st;
  if ((st = attype_w_validate(f, kName, attype)) != 0) return st;
  char name[kAttypeWNameSize] = "";
  // Read now because the refusals and the event text need the name, and the type is gone by the
  // time the latter is written.
  if ((st = f.check(obj_get_name_sil(v, attype, sizeof name, name), __LINE__)) != 0) return st;
  if ((st = f.check(acc_check_modify_type(kAttypeWOpRmtype, v, attype, 0, remote_rule),
                    __LINE__)) != 0)
    return st;
  // The references that refuse the deletion whatever happens to the attributes are asked
  // before remove-all takes them: otherwise the attributes would all be gone and the type
  // still refused.
  int refd = 0;
  if ((st = f.check(type_refd_by_trtype(v, attype, &refd), __LINE__)) != 0) return st;
  // A trigger type reference also refuses a replayed deletion. The next refusal, for a type that
  // requires this one, spares replay, which clears those lists itself later.
  if (refd) return attype_w_refuse(f, kAttypeWTrtypeRefs, __LINE__, name);
  tbs_dbid_t requiring = 0;
  if ((st = f.check(first_requiring(v, attype, &requiring), __LINE__)) != 0) return st;
  if (requiring != 0 && !replaying) return attype_w_refuse(f, kRequiredRef, __LINE__, name);
  int replicated = 0;
  if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
  if (remove_all) {
    int32_t level = 0;
    if ((st = f.check(map_get_feature_level(v, &level), __LINE__)) != 0) return st;
    // The Frame's transaction must end here so that attype_delete_attrs can commit batch by batch.
    // What was tested above is no longer protected until f.start below.
    if ((st = f.end(__LINE__)) != 0) return st;
    // A local request logs each removal and, below feature level 1, also asks for one entry
    // covering the whole. Replay passes 0 for both and so asks for neither.
    st = attype_delete_attrs(v, attype, event, nullptr, replaying ? 0 : 1,
                             level < 1 && !replaying ? 1 : 0);
    if (st != 0) return f.failed(st, __LINE__);
    if ((st = f.start(MAP_DB_INTENT_WRITE, __LINE__)) != 0) return st;
    // The sequence was accepted in the transaction that ended above, so it is tested again in the
    // new one before the type is deleted.
    if (replaying && (st = f.recheck_sequence(__LINE__)) != 0) return st;
  } else if (replicated) {
    // A replicated VOB refuses the request without remove_all even if the type has no attributes.
    return attype_w_refuse(f, kAttypeWNeedRmall, __LINE__);
  }
  int exist = 0;
  // This is the only test of existing attributes when remove_all is off. After a removal it
  // catches any that were added between the transactions.
  if ((st = f.check(attype_attrs_exist(v, attype, &exist), __LINE__)) != 0) return st;
  if (exist) return attype_w_refuse(f, kAttrsExist, __LINE__, name);
  // Replay takes the type off every list that requires it.
  while (replaying && requiring != 0) {
    // Each round takes the type off one list and searches again, so two requiring types take two
    // rounds. Without the new search the same id would keep the loop going.
    if ((st = f.check(type_remove_attr_type(v, requiring, attype), __LINE__)) != 0) return st;
    if ((st = f.check(first_requiring(v, attype, &requiring), __LINE__)) != 0) return st;
  }
  vob_oplog_data_t d{};
  if (replicated && !replaying) {
    // The oid must be read before obj_delete, since the lookup starts from the object that is
    // about to go.
    d.op = kRm6;
    if ((st = f.oid_of(attype, &d.u.rmattype.type_oid, __LINE__)) != 0) return st;
  }
  if ((st = f.check(obj_delete(v, attype, event), __LINE__)) != 0) return st;
  // The fixed text has 28 characters and the name can have 255, so with the terminator up to 284
  // bytes are needed; one name buffer of 256 would be too small.
  char text[2 * kAttypeWNameSize] = "";
  if (!replaying) (void)imsg_sprintf(text, attype_w_table(), kAttypeWDestroyed, name);
  tbs_dbid_t vob_obj = 0, ev = 0;
  // The event is attached to the VOB object because the type itself no longer exists to carry it.
  if ((st = f.check(map_get_wk_obj(v, kAttypeWWkVobObject, &vob_obj), __LINE__)) != 0) return st;
  if ((st = f.check(obj_add_event_com(v, vob_obj, kAttypeWEvDestroySub, kAttypeWOpRmtype, 0, event,
                                      text, kAttypeWCommentPrepend, &ev),
                    __LINE__)) != 0)
    return st;
  if ((st = f.check(map_name_cache_action(v, 3), __LINE__)) != 0) return st;
  if (replicated && (st = f.append(replaying ? nullptr : &d, ev, __LINE__)) != 0) return st;
  return f.end(__LINE__);
}

// Creates the predefined types that lie between two levels: current is where the VOB stands and
// level where it is going. With current -1 and level 2, a VOB of kind kProcessVob gets all three
// types; with current 0 it gets only PromotionLevel. Each creation runs inside the transaction
// opened here.
tbs_status_t attype_define_default(vobh_t v, int32_t current, int32_t level,
                                   const vob_event_info_t *event) {
  static const char kName[] = "attype_define_default";
  vob::trace_called(kAttypeWSubsystem, kName);
  if (!vob::check_handle(v, kAttypeWModule, __LINE__)) return TBS_ST_ERROR;
  Frame f(v, kAttypeWSubsystem, kName, kAttypeWModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  // The caller's event with each type's own creation comment.
  vob_event_info_t own{};
  const bool fetched = event == nullptr;
  if (fetched && (st = f.check(event_info_get_curr(v, STG_AREA_HEAP, &own), __LINE__)) != 0)
    return st;
  // A shallow copy: own shares its pointers with the caller's event, so it must not be freed. Only
  // an event fetched above is released at the end.
  if (!fetched) own = *event;
  // Kept so that make can put the original pointer back after each creation. Its text buffer is
  // local, and event_info_free must not be given that address.
  char *const caller_comment = own.comment;
  int kind = 0;
  // From here on a failure is carried in st instead of returned, because a fetched event still has
  // to be freed below.
  st = f.check(map_get_vob_type(v, &kind), __LINE__);
  auto make = [&](const char *name, const vob_attype_vinfo_t &vinfo, vob_wkobj_t wk,
                  int comment) -> tbs_status_t {
    char text[kAttypeWNameSize] = "";
    (void)imsg_sprintf(text, attype_w_table(), comment);
    own.comment = text;
    tbs_dbid_t made = 0;
    tbs_status_t s =
        f.check(attype_create(v, name, 0, 0, 0, 1, &vinfo, &own, nullptr, 0, &made), __LINE__);
    own.comment = caller_comment;
    // Recording the new id under its well-known number lets it be found without its name; this is
    // skipped if the creation failed.
    if (s == 0) s = f.check(ob_set_wk_obj(v, wk, made, 0, nullptr), __LINE__);
    return s;
  };
  // Apart from the value type all fields are zero: no default, no bounds and no enumeration.
  vob_attype_vinfo_t plain{};
  plain.vtype = VOB_VTYPE_STRING;
  if (st == 0 && current < 0 && level >= 0) {
    st = make("HlinkFromText", plain, kAttypeWWkFromText, kFromTextComment);
    if (st == 0) st = make("HlinkToText", plain, kAttypeWWkToText, kToTextComment);
  }
  // Both limits matter: a VOB already at level 2 is skipped, and one that only goes to level 1
  // does not get the type yet.
  if (st == 0 && current < 2 && level >= 2 && kind == kProcessVob) {
    static const char *const kLevels[] = {"\"REJECTED\"", "\"INITIAL\"", "\"BUILT\"",
                                          "\"TESTED\"", "\"RELEASED\""};
    vob_attype_vinfo_t promotion{};
    // The string values carry their own quotation marks in the text to be parsed. The default is
    // one of the five listed values, as attype_set_info would otherwise refuse it.
    st = f.check(attype_strs_to_vinfo("string", "\"INITIAL\"", nullptr, 0, nullptr, 0, kLevels,
                                      5, STG_AREA_HEAP, &promotion),
                 __LINE__);
    // The parsed values must stay alive during the creation, so they are freed only after it,
    // whether or not it succeeded.
    if (st == 0) st = make("PromotionLevel", promotion, kWkPromotionLevel, kPromotionComment);
    (void)attype_free_vinfo(&promotion);
  }
  // Reached on success and failure alike once the event has been fetched; own.comment is the
  // original pointer again by now.
  if (fetched) (void)event_info_free(v, &own);
  if (st != 0) return st;
  return f.end(__LINE__);
}

}  // extern "C"
