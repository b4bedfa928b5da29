// Attributes and trigger types on objects: adding (or replacing) and removing an attribute
// under its type's value information and occurrence rule, with their events and log entries;
// putting trigger types on an object's own list or a directory's inheritance list and taking
// them off, with their events.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vob/access/trtype.h"
#include "vob/trigger/trig.h"
#include "obj_logw_priv.h"
#include "obj_priv.h"
#include "vob/access/acc.h"
#include "vob/access/attype.h"
#include "vob/access/type.h"
#include "vob/object/ob_d.h"
#include "vob/object/obj.h"
#include "vob/object/obj_msgs.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/utl.h"
#include "vob/session/val.h"

namespace {

using vob::logw::Frame;

// Adds and drops attributes and trigger types on an object, each call inside one write transaction
// that covers the checks, the access test, the database change and the history event. The
// attribute calls run on a Frame and start either from their arguments or from an operation log
// entry whose payload replaces them; they can also write a log entry. The trigger calls run on a
// Trans and write none. The helpers report failure through the caller's transaction object, so a
// non-zero status from them is simply passed back.
constexpr const char kObjAttrWFacility[] = "vob/obj";
constexpr const char kObjAttrWModule[] = "obj_attr_w";

// Indexes of the object module's table ("vob/obj").
constexpr int kMsgHasAttr = 5;
// The message numbers are positions in the table, so they change only together with it. This one
// is printed when a drop finds no such attribute.
constexpr int kMsgNoAttr = 6;
constexpr int kMsgAddedAttr = 13;
constexpr int kMsgVersionsOnly = 21;
constexpr int kMsgElementHasAttr = 22;
constexpr int kMsgBranchHasAttr = 23;
constexpr int kMsgNoInheritance = 35;
constexpr int kMsgAllElementTrigger = 36;
constexpr int kMsgTriggerThere = 37;
constexpr int kMsgTriggerRestricted = 38;
constexpr int kMsgTriggerNotFound = 39;
// Indexes of the general table ("vob").
constexpr int kObjAttrWVobNotSupported = 0;
// Belongs to vob::vob_table(), not to the object module's table; the two number their messages
// separately.
constexpr int kObjAttrWVobLevelTooLow = 81;

constexpr vob_evkind_t kObjAttrWEvModifyMd = 7;
// Each operation number serves twice: acc_check_modify_md tests the caller's right to it, and the
// history event records it.
constexpr vob_op_t kObjAttrWOpMkattr = 20;
constexpr vob_op_t kObjAttrWOpMktrigger = 22;
constexpr vob_op_t kObjAttrWOpRmattr = 24;
constexpr vob_op_t kObjAttrWOpRmtrigger = 26;
constexpr vob_oplog_op_t kLogMkattr = 46;
constexpr vob_oplog_op_t kLogRmattr = 47;
// The entry kinds f.replay is told to accept for an add. The calls pass the length as a literal 1,
// so a second kind here needs that count changed as well.
constexpr vob::logw::Kind kMkattrKinds[] = {{kLogMkattr, 0, nullptr}};
constexpr vob::logw::Kind kRmattrKinds[] = {{kLogRmattr, 0, nullptr}};
constexpr vob_mtype_t kObjAttrWMtypeAttype = 15;
constexpr vob_mtype_t kObjAttrWMtypeDirElem = 2;
// The one attribute type that obj_add_attr still applies to the later kinds while the VOB is below
// feature level 1.
constexpr vob_wkobj_t kObjAttrWWkFeatureLevel = 70;
// The restriction key of element types in a trigger type's record.
constexpr int32_t kRestrictEltype = 13;
constexpr size_t kObjAttrWNameSize = 256;

// Tells which meta-types may hold attributes; 4, 19, 25 and 26, for instance, are refused. Kinds
// 9, 12 and 17 pass here but are absent from obj_attr_w_logged, so changes on them get an event
// and no log entry.
bool takes_attrs(int32_t m) {
  return m == 1 || m == 2 || m == 3 || (m >= 5 && m <= 18) || m == 20 || m == 24 ||
         (m >= 27 && m <= 44);
}
// The kinds that take any attribute type below feature level 1.
bool early_attr_kind(int32_t m) {
  return m == 2 || m == 3 || (m >= 5 && m <= 8) || m == 10 || m == 11;
}
// Occurrence rules 1, 2 and 3 are accepted on these kinds alone; obj_add_attr refuses such a type
// on anything else.
bool obj_attr_w_is_version(int32_t m) { return m == 3 || m == 6 || m == 8; }
// Decides whether a change is written to the operation log. It is consulted after the database
// change and the event, so a kind left out still gets both.
bool obj_attr_w_logged(int32_t m) {
  return m == 1 || m == 2 || m == 3 || (m >= 5 && m <= 8) || m == 10 || m == 11 ||
         (m >= 13 && m <= 16) || m == 18 || m == 20 || m == 24 || m == 25 || (m >= 27 && m <= 44);
}
bool takes_triggers(int32_t m) {
  return m == 2 || m == 5 || m == 28 || m == 33 || (m >= 35 && m <= 39) || m == 41 || m == 42;
}

// Only logs. The caller still has to fail its transaction with t.failed, which is why each use is
// followed by that call.
void obj_attr_w_not_supported(const char *routine, int32_t mtype, int line) {
  tbs_log_int_error(vob::kVobSubsystem, vob::vob_table(), kObjAttrWVobNotSupported, kObjAttrWModule,
                    line, nullptr, routine, utl_mtype_to_str(mtype));
}

// Prints one message of the object module's table and fails the transaction in one step, so
// callers can return its result directly. The message gets the name as its single argument, and
// `line` is the caller's line.
tbs_status_t obj_attr_w_user_error(vob::logw::Trans &t, int index, const char *name, int line) {
  imsg_print(IMSG_KIND_ERROR, _obj_vob_msg_table_adr(), index, name);
  return t.failed(TBS_ST_ERROR, line);
}

// The attribute-type checks made while the facility traces at level 1.
tbs_status_t check_attype(vob::logw::Trans &t, tbs_dbid_t attype) {
  // Below that trace level the result is 0 without a lookup, so a 0 from this function does not
  // prove that attype names an attribute type.
  if (!imsg_should_trace(kObjAttrWFacility, 1)) return 0;
  // Zero is caught first so that the meta-type lookup below is made with a real id.
  if (attype == 0)
    return t.failed(vob::logw::invalid(t.routine(), kObjAttrWModule, __LINE__, TBS_ST_ERROR),
                    __LINE__);
  int32_t mtype = 0;
  const tbs_status_t st = t.check(map_obj_get_mtype(t.vobh(), attype, &mtype), __LINE__);
  if (st != 0) return st;
  if (mtype != kObjAttrWMtypeAttype) {
    obj_attr_w_not_supported(t.routine(), mtype, __LINE__);
    return t.failed(TBS_ST_ERROR, __LINE__);
  }
  return 0;
}

// The object checks of the trigger operations made while the facility traces at level 1.
tbs_status_t check_trigger_obj(vob::logw::Trans &t, tbs_dbid_t obj) {
  // As in check_attype, a lower trace level gives 0 with nothing tested; code after the call
  // cannot take the object's kind as proven.
  if (!imsg_should_trace(kObjAttrWFacility, 1)) return 0;
  if (obj == 0)
    return t.failed(vob::logw::invalid(t.routine(), kObjAttrWModule, __LINE__, TBS_ST_ERROR),
                    __LINE__);
  int32_t mtype = 0;
  const tbs_status_t st = t.check(map_obj_get_mtype(t.vobh(), obj, &mtype), __LINE__);
  if (st != 0) return st;
  if (!takes_triggers(mtype)) {
    obj_attr_w_not_supported(t.routine(), mtype, __LINE__);
    return t.failed(TBS_ST_ERROR, __LINE__);
  }
  return 0;
}

// The meta-type of an object that must take attributes.
tbs_status_t attr_holder_mtype(vob::logw::Trans &t, tbs_dbid_t obj, int32_t *mtype) {
  // Runs at every trace level, unlike check_attype. The meta-type goes back to the caller, which
  // needs it again for its later kind tests.
  const tbs_status_t st = t.check(map_obj_get_mtype(t.vobh(), obj, mtype), __LINE__);
  if (st != 0) return st;
  if (!takes_attrs(*mtype)) {
    obj_attr_w_not_supported(t.routine(), *mtype, __LINE__);
    return t.failed(TBS_ST_ERROR, __LINE__);
  }
  return 0;
}

// The inheritance list belongs to directory elements only.
tbs_status_t check_list(vob::logw::Trans &t, tbs_dbid_t obj, int list) {
  // A non-zero list is the object's own trigger list, which needs no kind test here, so no lookup
  // is spent on it.
  if (list != 0) return 0;
  int32_t mtype = 0;
  const tbs_status_t st = t.check(map_obj_get_mtype(t.vobh(), obj, &mtype), __LINE__);
  if (st != 0) return st;
  if (mtype == kObjAttrWMtypeDirElem) return 0;
  imsg_print(IMSG_KIND_ERROR, _obj_vob_msg_table_adr(), kMsgNoInheritance);
  return t.failed(TBS_ST_ERROR, __LINE__);
}

// "Added attribute "<type>" with value <text>.", the value's text quoted when a string.
tbs_status_t added_comment(vob::logw::Trans &t, const char *name, const vob_value_t *value,
                           std::string *comment) {
  // The text is allocated on the heap and belongs to this function until the stg_free below.
  char *text = nullptr;
  const tbs_status_t st = t.check(val_value_to_str(value, 1, STG_AREA_HEAP, &text), __LINE__);
  if (st != 0) return st;
  const char *shown = text != nullptr ? text : "";
  // The two lengths plus 64 leave room for the message's fixed words and the closing zero: a name
  // of 6 characters and a text of 5 give a buffer of 75.
  comment->assign(std::strlen(name) + std::strlen(shown) + 64, '\0');
  const int n = imsg_snprintf(comment->data(), comment->size(), _obj_vob_msg_table_adr(),
                              kMsgAddedAttr, name, shown);
  stg_free(text);
  // Cuts the zero padding down to the length that was written; a count of zero or less leaves an
  // empty comment instead of a failure.
  comment->resize(n > 0 ? size_t(n) : 0);
  return 0;
}

// The trigger-type record of one operation, released on every way out.
struct TriggerInfo {
  // Two copies of this struct with `read` set would both release the same arrays, so it stays a
  // local that is used in place.
  vob_trtype_info_t info{};
  // Set by the caller once trtype_get_info has succeeded, so a failed read does not send an
  // unfilled record to trtype_free_info.
  bool read = false;
  ~TriggerInfo() {
    if (read) trtype_free_info(&info);
  }
};

}  // namespace

extern "C" {

// Sets one attribute. A direct call needs obj and value; a replay takes obj, attype, value and
// event from the entry. The tests on kind, feature level, value, occurrence rule and access come
// before the first write. Then a conflicting attribute is dropped if replacing is allowed, the new
// value is set, and the event is made before the log entry because the entry refers to it. The
// event must carry an area, since obj_add_event_com refuses one without.
tbs_status_t obj_add_attr(vobh_t vobh, tbs_dbid_t obj, tbs_dbid_t attype,
                          const vob_value_t *value, int replace, int no_comment,
                          const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                          int log) {
  vob::trace_called(kObjAttrWFacility, "obj_add_attr");
  if (!VOB_CHECK_HANDLE(vobh, kObjAttrWModule)) return TBS_ST_ERROR;
  // The arguments are tested only for a direct call; a replay overwrites them below, so they may
  // be zero or null there.
  if (entry == nullptr && (obj == 0 || value == nullptr))
    return vob::logw::invalid("obj_add_attr", kObjAttrWModule, __LINE__);
  Frame f(vobh, kObjAttrWFacility, "obj_add_attr", kObjAttrWModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if (entry != nullptr) {
    if ((st = f.replay(entry, kMkattrKinds, 1, __LINE__)) != 0) return st;
    // The payload is read only after f.replay has succeeded.
    const vob_oplog_mkattr_t &p = f.payload().u.mkattr;
    if ((st = f.dbid_of(p.obj_oid, &obj, __LINE__)) != 0) return st;
    if ((st = f.dbid_of(p.attype_oid, &attype, __LINE__)) != 0) return st;
    // Points into the frame's payload, so the value is good only as long as f lives.
    value = &p.value;
    // A replayed add displaces a conflicting attribute rather than stopping with the "has
    // attribute" messages.
    replace = 1;
    event = f.event();
  }
  int32_t mtype = 0;
  if ((st = attr_holder_mtype(f, obj, &mtype)) != 0) return st;
  // Kinds outside the early list need feature level 1. At level 0 an object of kind 2 skips this
  // block, while one of kind 15 is refused for every type but the well-known one.
  if (!early_attr_kind(mtype)) {
    int32_t level = 0;
    if ((st = f.check(map_get_feature_level(vobh, &level), __LINE__)) != 0) return st;
    if (level < 1) {
      tbs_dbid_t feature_level = 0;
      st = f.check(map_get_wk_obj(vobh, kObjAttrWWkFeatureLevel, &feature_level), __LINE__);
      if (st != 0) return st;
      // The test for zero matters when the lookup yields 0: without it an attype of 0 would equal
      // feature_level and pass.
      if (attype != feature_level || attype == 0) {
        imsg_print(IMSG_KIND_ERROR, vob::vob_table(), kObjAttrWVobLevelTooLow, "apply attribute",
                   1);
        return f.failed(TBS_ST_ERROR, __LINE__);
      }
    }
  }
  if ((st = check_attype(f, attype)) != 0) return st;
  char name[kObjAttrWNameSize] = "";
  // Fetched early because the conflict messages and the event comment both use it.
  if ((st = f.check(map_obj_get_name(vobh, attype, sizeof name, name), __LINE__)) != 0) return st;
  if ((st = f.check(attype_check_value(vobh, attype, value), __LINE__)) != 0) return st;
  // Only the search under occurrence rule 1 uses the element, as its scope.
  tbs_dbid_t element = 0;
  if ((st = f.check(obj_get_elem(vobh, obj, &element), __LINE__)) != 0) return st;
  vob_occurs_t occurs = 0;
  if ((st = f.check(type_get_occurs(vobh, attype, &occurs), __LINE__)) != 0) return st;
  // Other occurrence values put no limit on the kind of object, and the conflict search then looks
  // at the object alone.
  const bool ruled = occurs == 1 || occurs == 2 || occurs == 3;
  if (ruled && !obj_attr_w_is_version(mtype))
    return obj_attr_w_user_error(f, kMsgVersionsOnly, name, __LINE__);
  if ((st = f.check(acc_check_modify_md(kObjAttrWOpMkattr, vobh, obj, attype), __LINE__)) != 0)
    return st;
  tbs_dbid_t holder = 0;
  // Under rule 1 or 2 the holder can be another version; otherwise it is obj itself or 0.
  st = f.check(obj_find_conflicting_attr(vobh, attype, obj, element, occurs, &holder), __LINE__);
  if (st != 0) return st;
  if (holder != 0 && replace == 0) {
    // The object itself is tested first, since its own attribute needs a different message from
    // one found elsewhere in the element or branch.
    if (holder == obj) return obj_attr_w_user_error(f, kMsgHasAttr, name, __LINE__);
    if (occurs == 1) return obj_attr_w_user_error(f, kMsgElementHasAttr, name, __LINE__);
    if (occurs == 2) return obj_attr_w_user_error(f, kMsgBranchHasAttr, name, __LINE__);
    // For rules other than 1 and 2 the search returns obj or nothing, so a different holder here
    // contradicts it and is an internal error.
    return f.failed(vob::logw::unexpected(kObjAttrWModule, __LINE__), __LINE__);
  }
  if (holder != 0) {
    // Replacing is a removal as well as an addition, so the caller needs the right to both
    // operations on obj.
    if ((st = f.check(acc_check_modify_md(kObjAttrWOpRmattr, vobh, obj, attype), __LINE__)) != 0)
      return st;
    // Replacing takes the attribute away from the holder too: the caller must be allowed to
    // remove it there, not only on the object being changed.
    if (holder != obj) {
      st = f.check(acc_check_modify_md(kObjAttrWOpRmattr, vobh, holder, attype), __LINE__);
      if (st != 0) return st;
    }
    // Drops from the holder, not from obj. If version A holds a type limited to one per element
    // and the call names version B, the attribute leaves A here and is set on B below.
    st = f.check_db(db_obj_drop_attr(f.dbh(), uint32_t(holder), uint32_t(attype)), __LINE__);
    if (st != 0) return st;
  }
  db_attr_value_t db{};
  if ((st = f.check(val_value_to_dbvalue(vobh, value, &db), __LINE__)) != 0) return st;
  // The result is kept and tested after the converted value has been freed, so a failed set does
  // not leak it.
  const int32_t set = db_obj_set_attr(f.dbh(), uint32_t(obj), uint32_t(attype), &db);
  (void)val_free_dbvalue(vobh, &db);
  if ((st = f.check_db(set, __LINE__)) != 0) return st;
  std::string comment;
  // A replay adds no text, because the event taken from the entry brings its own comment; a direct
  // caller can suppress the text with no_comment.
  if (entry == nullptr && no_comment == 0) {
    if ((st = added_comment(f, name, value, &comment)) != 0) return st;
  }
  tbs_dbid_t ev = 0;
  // The text may be empty here. obj_add_event_com merges it with the comment already in the event,
  // under mode 2.
  st = f.check(obj_add_event_com(vobh, obj, kObjAttrWEvModifyMd, kObjAttrWOpMkattr, attype, event,
                                 comment.c_str(), 2, &ev),
               __LINE__);
  if (st != 0) return st;
  // A replayed change is logged even when log is 0.
  if ((log != 0 || entry != nullptr) && obj_attr_w_logged(mtype)) {
    vob_oplog_data_t payload{};
    payload.op = kLogMkattr;
    if ((st = f.oid_of(obj, &payload.u.mkattr.obj_oid, __LINE__)) != 0) return st;
    if ((st = f.oid_of(attype, &payload.u.mkattr.attype_oid, __LINE__)) != 0) return st;
    // Copies the structure only: any text it points to still belongs to the caller or to the
    // replayed payload, and must last until f.log returns.
    payload.u.mkattr.value = *value;
    if ((st = f.log(&payload, ev, __LINE__)) != 0) return st;
  }
  return f.end(__LINE__);
}

// Finds an object whose attribute of this type stands in the way of a new one on obj. It tries obj
// first, then the scope set by the occurrence rule: the element for 1, the branch for 2. For any
// other rule obj is the whole search. No conflict is a success with *holder set to 0.
tbs_status_t obj_find_conflicting_attr(vobh_t vobh, tbs_dbid_t attype, tbs_dbid_t obj,
                                       tbs_dbid_t element, vob_occurs_t occurs,
                                       tbs_dbid_t *holder) {
  using vob::objr::Read;
  static constexpr const char kName[] = "obj_find_conflicting_attr";
  tbs_dbid_t found = 0;
  const tbs_status_t st =
      vob::objr::with_read(vobh, kName, holder != nullptr, [&](Read &r) -> tbs_status_t {
        int has = 0;
        tbs_status_t s = r.check(obj_has_attr(vobh, obj, attype, &has), __LINE__);
        if (s != 0) return s;
        if (has != 0) {
          // Stopping here makes obj the answer even if others in the scope hold the type too, so
          // the caller can tell its own attribute by comparing ids.
          found = obj;
          return 0;
        }
        tbs_dbid_t scope = 0;
        if (occurs == 1) {
          scope = element;
        } else if (occurs == 2) {
          // The lookup takes obj as a version, which obj_add_attr has made sure of for rule 2.
          if ((s = r.check(map_ver_get_branch(vobh, obj, &scope), __LINE__)) != 0) return s;
        } else {
          return 0;
        }
        // One object a call: the first one found is the holder.
        ob_cursor_t *cursor = nullptr;
        // A cursor that is null after the call marks the end. A call that returns no object but
        // leaves the cursor open just goes round again.
        do {
          tbs_dbid_t one = 0;
          int32_t count = 0;
          s = attype_next_objs(vobh, attype, scope, &cursor, 1, &one, &count);
          if (s == 0 && cursor != nullptr && count > 0) found = one;
        } while (s == 0 && cursor != nullptr && found == 0);
        // The cursor is still open when a holder ended the loop early. An error of the search
        // outranks one from closing.
        if (cursor != nullptr) {
          const tbs_status_t closed = ob_cursor_close(vobh, &cursor);
          if (s == 0) s = closed;
        }
        return r.check(s, __LINE__);
      });
  // Zero stands for both "no holder" and "failed", so the status has to be read first.
  if (holder != nullptr) *holder = st == 0 ? found : 0;
  return st;
}

// Removes one attribute, directly or by replay, with the same event and log rules as obj_add_attr.
// It does not look for the attribute beforehand but lets the database call report that it is
// absent.
tbs_status_t obj_drop_attr(vobh_t vobh, tbs_dbid_t obj, tbs_dbid_t attype,
                           const vob_event_info_t *event, const vob_oplog_ent_t *entry, int log) {
  vob::trace_called(kObjAttrWFacility, "obj_drop_attr");
  if (!VOB_CHECK_HANDLE(vobh, kObjAttrWModule)) return TBS_ST_ERROR;
  if (entry == nullptr && obj == 0)
    return vob::logw::invalid("obj_drop_attr", kObjAttrWModule, __LINE__);
  Frame f(vobh, kObjAttrWFacility, "obj_drop_attr", kObjAttrWModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if (entry != nullptr) {
    if ((st = f.replay(entry, kRmattrKinds, 1, __LINE__)) != 0) return st;
    const vob_oplog_rmattr_t &p = f.payload().u.rmattr;
    if ((st = f.dbid_of(p.obj_oid, &obj, __LINE__)) != 0) return st;
    if ((st = f.dbid_of(p.attype_oid, &attype, __LINE__)) != 0) return st;
    event = f.event();
  }
  if ((st = check_attype(f, attype)) != 0) return st;
  int32_t mtype = 0;
  if ((st = attr_holder_mtype(f, obj, &mtype)) != 0) return st;
  if ((st = f.check(acc_check_modify_md(kObjAttrWOpRmattr, vobh, obj, attype), __LINE__)) != 0)
    return st;
  const int32_t db = db_obj_drop_attr(f.dbh(), uint32_t(obj), uint32_t(attype));
  // Singled out before check_db so that a missing attribute gives the user a message with the
  // type's name; the name is looked up on this path only.
  if (db == vob::logw::kDbNotFound) {
    char name[kObjAttrWNameSize] = "";
    if ((st = f.check(map_obj_get_name(vobh, attype, sizeof name, name), __LINE__)) != 0)
      return st;
    return obj_attr_w_user_error(f, kMsgNoAttr, name, __LINE__);
  }
  if ((st = f.check_db(db, __LINE__)) != 0) return st;
  tbs_dbid_t ev = 0;
  st = f.check(obj_add_event(vobh, obj, kObjAttrWEvModifyMd, kObjAttrWOpRmattr, attype, event, &ev),
               __LINE__);
  if (st != 0) return st;
  // Same rule as for adding: replay always logs, and the kind must be a logged one.
  if ((log != 0 || entry != nullptr) && obj_attr_w_logged(mtype)) {
    vob_oplog_data_t payload{};
    payload.op = kLogRmattr;
    if ((st = f.oid_of(obj, &payload.u.rmattr.obj_oid, __LINE__)) != 0) return st;
    if ((st = f.oid_of(attype, &payload.u.rmattr.attype_oid, __LINE__)) != 0) return st;
    if ((st = f.log(&payload, ev, __LINE__)) != 0) return st;
  }
  return f.end(__LINE__);
}

// Puts a trigger type on one list of an object: 0 is the inheritance list of a directory element,
// 1 the object's own. The type's record is read to refuse all-element triggers and to test
// element-type restrictions.
tbs_status_t obj_add_trigger(vobh_t vobh, tbs_dbid_t obj, tbs_dbid_t trtype, int list,
                             int skip_restriction, int quiet, const vob_event_info_t *event) {
  vob::trace_called(kObjAttrWFacility, "obj_add_trigger");
  if (!VOB_CHECK_HANDLE(vobh, kObjAttrWModule)) return TBS_ST_ERROR;
  vob::logw::Trans t(vobh, kObjAttrWFacility, "obj_add_trigger", kObjAttrWModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if ((st = check_trigger_obj(t, obj)) != 0) return st;
  char name[kObjAttrWNameSize] = "";
  if ((st = t.check(map_obj_get_name(vobh, trtype, sizeof name, name), __LINE__)) != 0) return st;
  if ((st = t.check(acc_check_modify_md(kObjAttrWOpMktrigger, vobh, obj, trtype), __LINE__)) != 0)
    return st;
  if ((st = check_list(t, obj, list)) != 0) return st;
  TriggerInfo info;
  if ((st = t.check(trtype_get_info(vobh, trtype, STG_AREA_HEAP, &info.info), __LINE__)) != 0)
    return st;
  info.read = true;
  // The record's "all" switch marks a trigger on every element, which no object carries.
  if (info.info.flag1 != 0) return obj_attr_w_user_error(t, kMsgAllElementTrigger, name, __LINE__);
  int has = 0;
  // Looks at the chosen list alone, so a type already on the other list is no duplicate.
  if ((st = t.check(obj_has_trigger(vobh, obj, trtype, list, &has), __LINE__)) != 0) return st;
  if (has != 0) return obj_attr_w_user_error(t, kMsgTriggerThere, name, __LINE__);
  // The restriction concerns the object's own list; a type put on an inheritance list is not
  // compared with the directory's element type.
  if (list == 1 && skip_restriction == 0) {
    tbs_dbid_t type = 0;
    if ((st = t.check(map_obj_get_type(vobh, obj, &type), __LINE__)) != 0) return st;
    if (trig_type_match(&info.info, type, kRestrictEltype, 0) == 0) {
      // A quiet caller gets success although nothing was attached and no event was written; the
      // status alone does not show the difference.
      if (quiet != 0) return t.end(__LINE__);
      imsg_print(IMSG_KIND_WARNING, _obj_vob_msg_table_adr(), kMsgTriggerRestricted, name);
      return t.failed(TBS_ST_ERROR, __LINE__);
    }
  }
  st = t.check_db(db_obj_add_trtype(t.dbh(), uint32_t(obj), uint32_t(trtype), list != 0 ? 1 : 0),
                  __LINE__);
  if (st != 0) return st;
  tbs_dbid_t ev = 0;
  st = t.check(
      obj_add_event(vobh, obj, kObjAttrWEvModifyMd, kObjAttrWOpMktrigger, trtype, event, &ev),
      __LINE__);
  if (st != 0) return st;
  return t.end(__LINE__);
}

// Takes a trigger type off one list. Presence is tested with obj_has_trigger first, so the
// not-found message comes from that test and not from the database result.
tbs_status_t obj_drop_trigger(vobh_t vobh, tbs_dbid_t obj, tbs_dbid_t trtype, int list,
                              const vob_event_info_t *event) {
  vob::trace_called(kObjAttrWFacility, "obj_drop_trigger");
  if (!VOB_CHECK_HANDLE(vobh, kObjAttrWModule)) return TBS_ST_ERROR;
  vob::logw::Trans t(vobh, kObjAttrWFacility, "obj_drop_trigger", kObjAttrWModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if ((st = check_trigger_obj(t, obj)) != 0) return st;
  if ((st = t.check(acc_check_modify_md(kObjAttrWOpRmtrigger, vobh, obj, trtype), __LINE__)) != 0)
    return st;
  if ((st = check_list(t, obj, list)) != 0) return st;
  int has = 0;
  if ((st = t.check(obj_has_trigger(vobh, obj, trtype, list, &has), __LINE__)) != 0) return st;
  if (has == 0) {
    char name[kObjAttrWNameSize] = "";
    if ((st = t.check(map_obj_get_name(vobh, trtype, sizeof name, name), __LINE__)) != 0)
      return st;
    return obj_attr_w_user_error(t, kMsgTriggerNotFound, name, __LINE__);
  }
  st = t.check_db(
      db_obj_drop_trtype(t.dbh(), uint32_t(obj), uint32_t(trtype), list != 0 ? 1 : 0), __LINE__);
  if (st != 0) return st;
  tbs_dbid_t ev = 0;
  st = t.check(
      obj_add_event(vobh, obj, kObjAttrWEvModifyMd, kObjAttrWOpRmtrigger, trtype, event, &ev),
      __LINE__);
  if (st != 0) return st;
  return t.end(__LINE__);
}

}  // extern "C"
