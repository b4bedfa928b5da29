// Writes on single versions: the version object itself, its labels (applied and removed, also
// from replayed operation-log entries, one at a time or in batches of one transaction), merge
// arrows between versions of one element, and a version's task links.
#include <cstring>

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "ks/credutl.h"
#include "obj_logw_priv.h"
#include "ver_priv.h"
#include "vob/access/acc.h"
#include "vob/access/type.h"
#include "vob/object/event.h"
#include "vob/object/hlink_w.h"
#include "vob/object/ob.h"
#include "vob/object/obj.h"
#include "vob/object/obj_assoc_w.h"
#include "vob/object/obj_w.h"
#include "vob/replica/replica.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vob/session/oplog.h"
#include "vob/session/oplog_xdr.h"
#include "vob/session/utl_obj.h"
#include "vob/version/ver.h"
#include "vob/version/ver_w.h"
#include "vob/version/vermap.h"

namespace {

using vob::logw::Frame;
using vob::verr::is_version_kind;

constexpr vob::objr::Facility kVerWVerW{"vob/ver", "ver_w"};

constexpr vob_mtype_t kVerWMtypeLbtype = 20;

constexpr vob_evkind_t kVerWEvCreate = 1;
constexpr vob_evkind_t kVerWEvModifyMd = 7;
constexpr vob_op_t kVerWOpMklabel = 19;
constexpr vob_op_t kVerWOpRmhlink = 25;
constexpr vob_op_t kVerWOpRmlabel = 23;
// These codes are a separate numbering from the operation codes above: applying a label is 19 in
// access checks and events, and 44 in the operation log.
constexpr vob_oplog_op_t kLogMklabel = 44;
constexpr vob_oplog_op_t kLogRmlabel = 45;
// Each table holds a single kind, because applying and removing replay their entries through
// separate calls. The count 1 passed with it to replay() must follow the table's length.
constexpr vob::logw::Kind kMklabelKinds[] = {{kLogMklabel, 0, nullptr}};
constexpr vob::logw::Kind kRmlabelKinds[] = {{kLogRmlabel, 0, nullptr}};

constexpr vob_wkobj_t kVerWWkMerge = 13;

// A label type with this occurrence value has its holder looked up over the whole element. With
// other values the lookup covers only the version's branch.
constexpr vob_occurs_t kVerWOccursPerElement = 1;
// The feature level from which version-map labels are reserved to privileged users, and the
// one from which the hyperlink checks of merge arrows follow the ACL enforcement.
constexpr int32_t kLevelVermapGuard = 3;
constexpr int32_t kVerWLevelAcls = 8;
// Merge mode of event comments: the operation's text after the caller's.
constexpr int kVerWCommentAppend = 2;

// Indexes of the version table.
constexpr int kMsgOnElement = 0;
constexpr int kMsgOnBranch = 1;
constexpr int kMsgMergeElements = 2;
constexpr int kMsgNoMerge = 3;
constexpr int kVerWMsgMergeExists = 4;
constexpr int kMsgLabelNotFound = 5;
constexpr int kMsgMovedFrom = 7;
constexpr int kMsgMovedTo = 8;
constexpr int kMsgVermapRefused = 16;
constexpr int kMsgVermapWarning = 17;
constexpr int kMsgModmasterCkout = 21;

// Both sizes also enter the size of the "moved from" and "moved to" texts in apply_label, which
// hold one name and one identifier string each.
constexpr size_t kVerWNameSize = 256;
constexpr size_t kVerWIdstrSize = 1024;

bool ver_w_is_lbtype(vob_mtype_t m) { return m == kVerWMtypeLbtype; }

// Prints a message for the user and takes the failure path in one step, so a caller can return the
// result directly. No message arguments are passed on, so messages that need a name or an
// identifier string are printed where they arise. The status is TBS_ST_ERROR unless the caller
// names another, as ver_delete_merge does with TBS_ST_NOT_FOUND.
tbs_status_t ver_w_refuse(vob::logw::Trans &t, int index, int line,
                          tbs_status_t st = TBS_ST_ERROR) {
  imsg_print(IMSG_KIND_ERROR, _ver_vob_msg_table_adr(), index);
  return t.failed(st, line);
}

// The version's identifier string inside the transaction.
tbs_status_t idstr_of(vob::logw::Trans &t, tbs_dbid_t version, char (&buffer)[kVerWIdstrSize],
                      int line) {
  // Emptied first, so the buffer holds a terminated string whatever the call below does. The
  // parameter is a reference to the array, which is why sizeof gives the full 1024 bytes and not
  // the size of a pointer.
  buffer[0] = '\0';
  return t.check(ver_get_idstr(t.vobh(), version, sizeof buffer, buffer), line);
}

// The label operations' arguments after the replay prologue.
struct Label {
  // ver_add_label_loggable fills this struct by position, so the order of the fields must stay in
  // step with its initializer.
  tbs_dbid_t version = 0, lbtype = 0;
  // Nonzero lets the label move away from the version that holds it now. At 0 an existing holder
  // in scope is an error, even when it is the very version being labelled.
  int replace = 0;
  // The element if the caller knows it already. 0 makes apply_label look it up, and it is used
  // only for labels that occur once per element.
  tbs_dbid_t element = 0;
  // The label type's name for messages. Null makes apply_label read it from the map.
  const char *name = nullptr;
  // 0 stands for not known yet, and apply_label then asks the label type.
  vob_occurs_t occurs = 0;
  const vob_event_info_t *event = nullptr;
  // Nonzero asks for an operation-log entry. label_of_entry leaves this field alone, so the
  // caller's choice holds for replayed entries too.
  int log = 0;
};

// The version and label type of a replayed label entry.  Outside a batch an object this VOB
// lacks fails with 1028; in a batch (`missing` given) it is answered in *missing, with the
// oid that lacks, and the transaction goes on.
tbs_status_t label_of_entry(Frame &f, Label *l, const tbs_oid_t **missing, int line) {
  // Any operation other than kLogMklabel is read as a removal, so the entry must first have gone
  // through replay() with one of the two kind tables above.
  const vob_oplog_mklabel_t &p = f.payload().op == kLogMklabel ? f.payload().u.mklabel
                                                                 : f.payload().u.rmlabel;
  // A replayed label has to end up where the entry says, so an existing holder gives way. Element,
  // name and occurrence are reset because an entry carries only the two oids, and what the caller
  // passed may belong to another version or label type.
  l->replace = 1;
  l->element = 0;
  l->name = nullptr;
  l->occurs = 0;
  l->event = f.event();
  if (missing == nullptr) {
    if (const tbs_status_t st = f.dbid_of(p.obj_oid, &l->version, line); st != 0) return st;
    return f.dbid_of(p.lbtype_oid, &l->lbtype, line);
  }
  *missing = nullptr;
  // The version is tried before the label type, so when both are unknown the version's oid is the
  // one reported. The pairs hold pointers, which lets each pass write its result straight into *l.
  for (const auto &[oid, dbid] : {std::pair{&p.obj_oid, &l->version},
                                  std::pair{&p.lbtype_oid, &l->lbtype}}) {
    bool known = true;
    if (const tbs_status_t st = f.dbid_if_known(*oid, dbid, &known, line); st != 0) return st;
    if (!known) {
      *missing = oid;
      // Success with *missing set is an answer of its own, and the caller must test *missing
      // before it uses *l, whose ids may be incomplete. The pointer leads into the frame's
      // payload, so it is used while the frame stands.
      return 0;
    }
  }
  return 0;
}

// The checks of both label operations while the facility traces at level 1.
tbs_status_t check_label_args(Frame &f, const Label &l) {
  // The version is checked before the label type, and the first refusal decides the status.
  if (const tbs_status_t st = vob::verr::check_kind(f, kVerWVerW, l.version, is_version_kind);
      st != 0)
    return st;
  return vob::verr::check_kind(f, kVerWVerW, l.lbtype, ver_w_is_lbtype);
}

// Turns the two database ids into oids, the form in which label_of_entry reads them back when the
// entry is replayed. The operation selects the union member: 44 fills mklabel and 45 fills
// rmlabel, both with the same layout.
tbs_status_t mklabel_payload(Frame &f, const Label &l, vob_oplog_op_t op,
                             vob_oplog_data_t *payload, int line) {
  *payload = vob_oplog_data_t{};
  payload->op = op;
  vob_oplog_mklabel_t &p = op == kLogMklabel ? payload->u.mklabel : payload->u.rmlabel;
  if (const tbs_status_t st = f.oid_of(l.version, &p.obj_oid, line); st != 0) return st;
  return f.oid_of(l.lbtype, &p.lbtype_oid, line);
}

// Steps of applying a label once the frame stands (and a replayed entry is read).
tbs_status_t apply_label(Frame &f, Label l, tbs_dbid_t *previous) {
  // The order of the steps matters: arguments, permissions and the current holder are settled
  // before the first label change. After that come the removal from the old holder, the new label,
  // the events, and the log entry that refers to the event.
  vobh_t v = f.vobh();
  int32_t level = 0;
  tbs_status_t st = f.check(map_get_feature_level(v, &level), __LINE__);
  if (st != 0) return st;
  if ((st = check_label_args(f, l)) != 0) return st;
  // Replay passes over this guard, so an entry is applied here whatever the privilege of the
  // process replaying it. Otherwise, from level 3 on, an unprivileged caller is refused, while a
  // privileged one gets a warning and goes on.
  if (!f.replaying() && level >= kLevelVermapGuard) {
    int vermap = 0;
    if ((st = f.check(vermap_is_vermap(v, l.lbtype, &vermap), __LINE__)) != 0) return st;
    if (vermap != 0) {
      if (credutl_is_privileged() == 0) return ver_w_refuse(f, kMsgVermapRefused, __LINE__);
      imsg_print(IMSG_KIND_WARNING, _ver_vob_msg_table_adr(), kMsgVermapWarning);
    }
  }
  if ((st = f.check(acc_check_modify_md(kVerWOpMklabel, v, l.version, l.lbtype), __LINE__)) != 0)
    return st;
  char name[kVerWNameSize] = "";
  // The array lives until the function returns, so l.name may point to it. Since l is a copy, the
  // caller's struct keeps its null.
  if (l.name == nullptr) {
    if ((st = f.check(map_obj_get_name(v, l.lbtype, sizeof name, name), __LINE__)) != 0)
      return st;
    l.name = name;
  }
  if (l.occurs == 0 && (st = f.check(type_get_occurs(v, l.lbtype, &l.occurs), __LINE__)) != 0)
    return st;
  // Chooses where a second holder would be a conflict. With occurrence 1 and element 500 given,
  // the scope is 500 and no lookup is made; with element 0 the element is looked up. With any
  // other occurrence a given element is ignored and the version's branch is used. When no lookup
  // runs, st is still 0 from the checks above.
  tbs_dbid_t scope = l.element;
  if (l.occurs != kVerWOccursPerElement)
    st = map_ver_get_branch(v, l.version, &scope);
  else if (scope == 0)
    st = map_ver_get_elem(v, l.version, &scope);
  if ((st = f.check(st, __LINE__)) != 0) return st;
  db_dbid_t holder = 0;
  tbs_boolean_t more = 0;
  const int32_t db = db_label_lookup(f.dbh(), uint32_t(l.lbtype), uint32_t(scope), 0, &holder,
                                     &more);
  // Not finding the label is the ordinary case of a first use, so it must not reach check_db as an
  // error. Holder 0 stands for nobody from here on.
  if (db == vob::logw::kDbNotFound)
    holder = 0;
  else if ((st = f.check_db(db, __LINE__)) != 0)
    return st;
  // One variable serves two questions: first whether the VOB has the feature enabled, then whether
  // the label type itself uses it. When the first answer is 0 the second is not asked, and the
  // checkout test below is skipped.
  int modmaster = 0;
  if ((st = f.check(ob_is_mod_master_enabled(v, &modmaster), __LINE__)) != 0) return st;
  if (modmaster != 0 && (st = f.check(obj_get_mod_master(v, l.lbtype, &modmaster), __LINE__)) != 0)
    return st;
  if (modmaster != 0) {
    int checked_out = 0;
    // Such a label type is refused on a checked-out version. The test precedes the comparison with
    // the current holder, so it applies even when the version already has the label, and on replay
    // as well.
    if ((st = f.check(ver_is_checked_out(v, l.version, &checked_out), __LINE__)) != 0) return st;
    if (checked_out != 0) return ver_w_refuse(f, kMsgModmasterCkout, __LINE__);
  }
  const tbs_dbid_t was = tbs_dbid_t(holder);
  bool applied = false;
  tbs_dbid_t ev = 0;
  // The holder is not compared with the version here. Without replace, applying a label again to
  // the version that already has it fails just as it does when another version has it.
  if (was != 0 && l.replace == 0) {
    imsg_print(IMSG_KIND_ERROR, _ver_vob_msg_table_adr(),
               l.occurs == kVerWOccursPerElement ? kMsgOnElement : kMsgOnBranch, l.name);
    return f.failed(TBS_ST_ERROR, __LINE__);
  }
  // With version 70 and replace set there are three cases. Holder 0 gives a plain apply, holder 68
  // gives a removal from 68 and an apply to 70, and holder 70 changes nothing and leaves `applied`
  // false.
  if (was != l.version) {
    if (was != 0) {
      // A move also takes the label from the other version, so the right to remove it there is
      // checked in addition to the right to apply it here.
      if ((st = f.check(acc_check_modify_md(kVerWOpRmlabel, v, was, l.lbtype), __LINE__)) != 0)
        return st;
      // The old holder loses the label before the new one gets it, so the scope does not have two
      // holders in between.
      st = f.check_db(db_label_remove(f.dbh(), uint32_t(l.lbtype), uint32_t(was)), __LINE__);
      if (st != 0) return st;
    }
    st = f.check_db(db_label_apply(f.dbh(), uint32_t(l.lbtype), uint32_t(l.version)), __LINE__);
    if (st != 0) return st;
    applied = true;
  }
  // A move leaves an event on both versions, each naming the other: the receiving version tells
  // where the label came from, the former holder where it went.
  if (applied && was != 0) {
    // Each buffer has 256 + 1024 + 64 = 1344 bytes: the longest name, the longest identifier
    // string, and 64 bytes for the words of the message.
    char from[kVerWNameSize + kVerWIdstrSize + 64] = "",
                                               to[kVerWNameSize + kVerWIdstrSize + 64] = "";
    // On replay both texts stay empty, so the events get no additional text beyond what the
    // replayed event brings.
    if (!f.replaying()) {
      char idstr[kVerWIdstrSize];
      if ((st = idstr_of(f, was, idstr, __LINE__)) != 0) return st;
      (void)imsg_snprintf(from, sizeof from, _ver_vob_msg_table_adr(), kMsgMovedFrom, l.name,
                          idstr);
      if ((st = idstr_of(f, l.version, idstr, __LINE__)) != 0) return st;
      (void)imsg_snprintf(to, sizeof to, _ver_vob_msg_table_adr(), kMsgMovedTo, l.name, idstr);
    }
    st = f.check(obj_add_event_com(v, l.version, kVerWEvModifyMd, kVerWOpMklabel, l.lbtype, l.event,
                                   from, kVerWCommentAppend, &ev),
                 __LINE__);
    if (st != 0) return st;
    // No event id is asked for here. The log entry written below refers to the event on the
    // receiving version, whose id is already in ev.
    st = f.check(obj_add_event_com(v, was, kVerWEvModifyMd, kVerWOpRmlabel, l.lbtype, l.event, to,
                                   kVerWCommentAppend, nullptr),
                 __LINE__);
    if (st != 0) return st;
  } else if (applied) {
    st = f.check(
        obj_add_event(v, l.version, kVerWEvModifyMd, kVerWOpMklabel, l.lbtype, l.event, &ev),
        __LINE__);
    if (st != 0) return st;
  }
  // A local call that changed nothing leaves no log entry. A replayed entry is logged even then,
  // with event 0 because no event was made, so that the log does not miss an operation it was
  // given.
  if (l.log != 0 && (f.replaying() || applied)) {
    vob_oplog_data_t payload;
    if ((st = mklabel_payload(f, l, kLogMklabel, &payload, __LINE__)) != 0) return st;
    if ((st = f.log(&payload, ev, __LINE__)) != 0) return st;
  }
  // Reports the holder found before the change: 0 when there was none, and the version itself when
  // it already had the label.
  if (previous != nullptr) *previous = was;
  return 0;
}

// Steps of removing a label once the frame stands.
tbs_status_t drop_label(Frame &f, const Label &l) {
  vobh_t v = f.vobh();
  tbs_status_t st = check_label_args(f, l);
  if (st != 0) return st;
  // The name serves only the "not found" message, but it is read up front, so a label type whose
  // name cannot be read stops the removal before anything changes.
  char name[kVerWNameSize] = "";
  if ((st = f.check(map_obj_get_name(v, l.lbtype, sizeof name, name), __LINE__)) != 0) return st;
  if ((st = f.check(acc_check_modify_md(kVerWOpRmlabel, v, l.version, l.lbtype), __LINE__)) != 0)
    return st;
  // The search covers the version's branch whatever the label type's occurrence value, unlike the
  // scope chosen in apply_label.
  tbs_dbid_t branch = 0;
  if ((st = f.check(map_ver_get_branch(v, l.version, &branch), __LINE__)) != 0) return st;
  db_dbid_t holder = 0;
  tbs_boolean_t more = 0;
  const int32_t db = db_label_lookup(f.dbh(), uint32_t(l.lbtype), uint32_t(branch), 0, &holder,
                                     &more);
  // "Not found" bypasses check_db because the next test answers it with a message that names the
  // label and the version.
  if (db != 0 && db != vob::logw::kDbNotFound && (st = f.check_db(db, __LINE__)) != 0) return st;
  // A label held by another version on the same branch counts as not found. Asked to remove it
  // from version 70 while 68 holds it, this fails with TBS_ST_NOT_FOUND and leaves 68 untouched.
  if (db == vob::logw::kDbNotFound || tbs_dbid_t(holder) != l.version) {
    char idstr[kVerWIdstrSize];
    if ((st = idstr_of(f, l.version, idstr, __LINE__)) != 0) return st;
    imsg_print(IMSG_KIND_ERROR, _ver_vob_msg_table_adr(), kMsgLabelNotFound, name, idstr);
    return f.failed(TBS_ST_NOT_FOUND, __LINE__);
  }
  st = f.check_db(db_label_remove(f.dbh(), uint32_t(l.lbtype), uint32_t(l.version)), __LINE__);
  if (st != 0) return st;
  tbs_dbid_t ev = 0;
  // The event comes before the log entry because the entry records the event's id.
  st = f.check(obj_add_event(v, l.version, kVerWEvModifyMd, kVerWOpRmlabel, l.lbtype, l.event, &ev),
               __LINE__);
  if (st != 0) return st;
  if (l.log == 0) return 0;
  vob_oplog_data_t payload;
  if ((st = mklabel_payload(f, l, kLogRmlabel, &payload, __LINE__)) != 0) return st;
  return f.log(&payload, ev, __LINE__);
}

// A batch's entry that names an object this VOB lacks: the sequence rule again, an event on
// the VOB object saying what was skipped, and the entry appended with it.
tbs_status_t skip_entry(Frame &f, const tbs_oid_t &missing, int log) {
  // The steps keep this order because the log entry needs the id of the event that reports the
  // skip.
  tbs_status_t st = f.recheck_sequence(__LINE__);
  if (st != 0) return st;
  tbs_dbid_t ev = 0;
  if ((st = f.skipped_event(missing, &ev, __LINE__)) != 0) return st;
  if (log == 0) return 0;
  // No payload is built here: mklabel_payload starts from database ids, and the missing object has
  // none in this VOB.
  return f.log(nullptr, ev, __LINE__);
}

// One write of this module: the entry trace, the handle check, a write transaction (a frame
// for the logged writes) around `body`, and its end when `body` succeeds.
template <class T = vob::logw::Trans, class Body>
tbs_status_t ver_w_in_write(vobh_t v, const char *routine, Body body) {
  // The body must send its own errors through check(), check_db() or failed() of the transaction
  // it gets. A nonzero status from it is returned as it stands and end() is not reached. A bad
  // handle is answered before any transaction object exists.
  vob::trace_called(kVerWVerW.subsystem, routine);
  if (!VOB_CHECK_HANDLE(v, kVerWVerW.module)) return TBS_ST_ERROR;
  T t(v, kVerWVerW.subsystem, routine, kVerWVerW.module);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st == 0) st = body(t);
  if (st != 0) return st;
  return t.end(__LINE__);
}

// The batch replay of label entries of one kind: one transaction over all of them, each entry
// in its own frame nested in it; a failure of any entry undoes the whole batch.
template <class Step>
tbs_status_t replay_batch(vobh_t v, const char *routine, const vob_oplog_ent_t *const *entries,
                          const vob::logw::Kind (&kinds)[1], int log, Step step) {
  // The outer transaction is a plain Trans, since a frame belongs to one entry. Each pass builds a
  // fresh Frame and ends it before the next entry starts, so a later entry works on the results of
  // the earlier ones.
  return ver_w_in_write(v, routine, [&](vob::logw::Trans &outer) {
    if (entries == nullptr)
      return outer.failed(vob::objr::invalid(kVerWVerW, routine, __LINE__), __LINE__);
    // The array ends with a null pointer and has no separate count. An array that starts with null
    // is a valid empty batch and succeeds.
    for (const vob_oplog_ent_t *const *e = entries; *e != nullptr; ++e) {
      Frame f(v, kVerWVerW.subsystem, routine, kVerWVerW.module);
      tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
      if (st == 0) st = f.replay(*e, kinds, 1, __LINE__);
      // Started afresh on each pass, so nothing carries over from one entry to the next. Only the
      // log choice is set here; label_of_entry supplies the rest.
      Label l;
      l.log = log;
      const tbs_oid_t *missing = nullptr;
      if (st == 0) st = label_of_entry(f, &l, &missing, __LINE__);
      // An entry with an unknown object does not stop the batch: it is recorded as skipped and the
      // loop goes on. The single-entry calls pass no `missing` and fail in the same situation.
      if (st == 0) st = missing != nullptr ? skip_entry(f, *missing, log) : step(f, l);
      if (st == 0) st = f.end(__LINE__);
      // The frame's failure is passed to the outer transaction as well, because that one holds the
      // work of the entries already done.
      if (st != 0) return outer.failed(st, __LINE__);
    }
    return tbs_status_t(0);
  });
}

// A task-link write: the traced kind check of the version, then `call`.
template <class Call>
tbs_status_t task_write(vobh_t v, const char *routine, tbs_dbid_t version, Call call) {
  // The operation comes as a callable so that it runs only after the transaction has started and
  // the version has passed the traced check. Its status then goes through the transaction's own
  // check.
  return ver_w_in_write(v, routine, [&](vob::logw::Trans &t) {
    if (tbs_status_t st = vob::verr::check_kind(t, kVerWVerW, version, is_version_kind); st != 0)
      return st;
    return t.check(call(), __LINE__);
  });
}

}  // namespace

extern "C" {

tbs_status_t ver_create(vobh_t vobh, const tbs_oid_t *oid, tbs_dbid_t element, vob_mtype_t mtype,
                        tbs_dbid_t ref, const vob_event_info_t *event,
                        const tbs_fstat_db_t *fstat, tbs_dbid_t *version) {
  static constexpr const char kName[] = "ver_create";
  // The result is 0 until everything has succeeded. The new id stays in a local variable and is
  // handed out only after the transaction has ended, so a failed end does not leak an id.
  if (version != nullptr) *version = 0;
  db_dbid_t made = 0;
  const tbs_status_t result = ver_w_in_write(vobh, kName, [&](vob::logw::Trans &t) {
    // Unlike the traced checks elsewhere, this test runs at any trace level, because the meta-type
    // is about to be stored in a new object.
    if (!is_version_kind(mtype))
      return t.failed(vob::objr::not_supported(kVerWVerW, kName, mtype, __LINE__), __LINE__);
    tbs_oid_t id = oid != nullptr ? *oid : TBS_OID_NULL;
    tbs_status_t st = 0;
    // A null pointer and a null oid are treated alike, and a new oid is generated for both. A
    // caller that needs a particular oid passes one that is not null.
    if (vob::is_null(id) && (st = t.check(ob_gen_oid(vobh, &id), __LINE__)) != 0) return st;
    tbs_fstat_db_t fs{};
    if (fstat != nullptr) {
      // The inode and the access time are the version's own, never the source's.
      fs = *fstat;
      // These fields are cleared in the local copy, so the caller's structure stays as it was.
      fs.ino = 0;
      fs.atime = tbs_timeval_t{};
    } else if ((st = t.check(utl_fstat_init(vobh, mtype, nullptr, 0, &fs), __LINE__)) != 0) {
      return st;
    }
    st = t.check_db(db_obj_create(t.dbh(), &id, mtype, nullptr, 0, uint32_t(ref), &fs, &made),
                    __LINE__);
    if (st != 0) return st;
    // The caches are given the status, meta-type and oid just stored, all taken from the values
    // passed to the create call, so the object need not be read back for them.
    if ((st = t.check(map_fstat_cache_enter(vobh, made, &fs), __LINE__)) != 0) return st;
    if ((st = t.check(map_mtype_cache_enter(vobh, made, mtype), __LINE__)) != 0) return st;
    if ((st = t.check(map_oid_cache_enter(vobh, made, &id), __LINE__)) != 0) return st;
    // Without event information the creation event is still recorded, with operation 0 and related
    // object 0.
    const vob_op_t op = event != nullptr ? event->op : 0;
    const tbs_dbid_t related = event != nullptr ? event->dbid : 0;
    return t.check(
        obj_add_event_elem(vobh, made, element, kVerWEvCreate, op, related, event, nullptr),
        __LINE__);
  });
  if (result == 0 && version != nullptr) *version = made;
  return result;
}

tbs_status_t ver_add_label(vobh_t vobh, tbs_dbid_t version, tbs_dbid_t lbtype, int replace,
                           tbs_dbid_t element, const char *lbtype_name, vob_occurs_t occurs,
                           const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                           tbs_dbid_t *previous) {
  // The log choice is fixed at 1 here, and all other work, including the trace line, is done under
  // the loggable call's name.
  return ver_add_label_loggable(vobh, version, lbtype, replace, element, lbtype_name, occurs,
                                event, entry, 1, previous);
}

tbs_status_t ver_add_label_loggable(vobh_t vobh, tbs_dbid_t version, tbs_dbid_t lbtype,
                                    int replace, tbs_dbid_t element, const char *lbtype_name,
                                    vob_occurs_t occurs, const vob_event_info_t *event,
                                    const vob_oplog_ent_t *entry, int log, tbs_dbid_t *previous) {
  if (previous != nullptr) *previous = 0;
  tbs_dbid_t was = 0;
  const tbs_status_t result = ver_w_in_write<Frame>(vobh, "ver_add_label_loggable", [&](Frame &f) {
    Label l{version, lbtype, replace, element, lbtype_name, occurs, event, log};
    // With an entry, its version, label type and event take the place of the arguments, and
    // replace, element, name and occurrence are reset too. Only the log choice of the caller
    // remains in force.
    if (entry != nullptr) {
      if (tbs_status_t st = f.replay(entry, kMklabelKinds, 1, __LINE__); st != 0) return st;
      if (tbs_status_t st = label_of_entry(f, &l, nullptr, __LINE__); st != 0) return st;
    }
    return apply_label(f, l, &was);
  });
  // Written only once the transaction has ended well, so a failed call leaves the 0 set on entry.
  if (result == 0 && previous != nullptr) *previous = was;
  return result;
}

tbs_status_t ver_add_labels_loggable_in_batch(vobh_t vobh, const vob_oplog_ent_t *const *entries,
                                              int log) {
  return replay_batch(vobh, "ver_add_labels_loggable_in_batch", entries, kMklabelKinds, log,
                      [](Frame &f, const Label &l) { return apply_label(f, l, nullptr); });
}

tbs_status_t ver_drop_label(vobh_t vobh, tbs_dbid_t version, tbs_dbid_t lbtype,
                            const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                            int loggable) {
  // replace, element, name and occurrence keep their defaults because drop_label does not read
  // them. With an entry, the version, label type and event given here are overwritten.
  return ver_w_in_write<Frame>(vobh, "ver_drop_label", [&](Frame &f) {
    Label l;
    l.version = version;
    l.lbtype = lbtype;
    l.event = event;
    l.log = loggable;
    if (entry != nullptr) {
      if (tbs_status_t st = f.replay(entry, kRmlabelKinds, 1, __LINE__); st != 0) return st;
      if (tbs_status_t st = label_of_entry(f, &l, nullptr, __LINE__); st != 0) return st;
    }
    return drop_label(f, l);
  });
}

tbs_status_t ver_drop_labels_in_batch(vobh_t vobh, const vob_oplog_ent_t *const *entries,
                                      int log) {
  return replay_batch(vobh, "ver_drop_labels_in_batch", entries, kRmlabelKinds, log,
                      [](Frame &f, const Label &l) { return drop_label(f, l); });
}

tbs_status_t ver_create_merges(vobh_t vobh, tbs_dbid_t version, const tbs_dbid_t *contributors,
                               int32_t count, int replace, const vob_event_info_t *event,
                               int full_check) {
  static constexpr const char kName[] = "ver_create_merges";
  return ver_w_in_write(vobh, kName, [&](vob::logw::Trans &t) {
    // A null array is accepted when the count is 0 or negative, since the loop then does not run
    // and the call succeeds without adding an arrow.
    if (count > 0 && contributors == nullptr)
      return t.failed(vob::objr::invalid(kVerWVerW, kName, __LINE__), __LINE__);
    tbs_dbid_t merge = 0, element = 0;
    tbs_status_t st = t.check(map_get_wk_obj(vobh, kVerWWkMerge, &merge), __LINE__);
    if (st != 0) return st;
    if ((st = t.check(map_ver_get_elem(vobh, version, &element), __LINE__)) != 0) return st;
    // Checkout and checkin record their merges without the hyperlink checks where the VOB
    // does not enforce ACLs.
    int bypass = 0;
    if (full_check == 0) {
      int32_t level = 0, enforcement = 0;
      if ((st = t.check(map_get_feature_level(vobh, &level), __LINE__)) != 0) return st;
      if ((st = t.check(map_get_acl_enforcement(vobh, &enforcement), __LINE__)) != 0) return st;
      // The checks stay on only at level 8 or above with an enforcement value other than 0 and 1.
      // Level 8 with enforcement 2 gives bypass 0, while level 7 gives 1 whatever the enforcement.
      // A nonzero full_check skips this and leaves bypass at 0.
      bypass = level < kVerWLevelAcls || enforcement == 0 || enforcement == 1 ? 1 : 0;
    }
    for (int32_t i = 0; i < count; ++i) {
      const tbs_dbid_t from = contributors[i];
      tbs_dbid_t from_element = 0;
      if ((st = t.check(map_ver_get_elem(vobh, from, &from_element), __LINE__)) != 0) return st;
      // The elements are compared for each contributor in turn, so a foreign one may turn up after
      // arrows for earlier contributors were made. They share this transaction, which then does
      // not reach its end().
      if (from_element != element) return ver_w_refuse(t, kMsgMergeElements, __LINE__);
      tbs_dbid_t arrow = 0;
      // The status is kept away from t.check() at first, because "not found" is the usual answer
      // here and must not start the failure path.
      st = ver_find_merge(vobh, from, version, &arrow);
      if (st == 0) {
        if (replace == 0) {
          char from_id[kVerWIdstrSize], to_id[kVerWIdstrSize];
          if ((st = idstr_of(t, from, from_id, __LINE__)) != 0) return st;
          if ((st = idstr_of(t, version, to_id, __LINE__)) != 0) return st;
          imsg_print(IMSG_KIND_ERROR, _ver_vob_msg_table_adr(), kVerWMsgMergeExists, from_id,
                     to_id);
          return t.failed(TBS_ST_ERROR, __LINE__);
        }
        // Replacing means deleting the old arrow and creating a new one below. Both steps use the
        // same bypass value and the same event information.
        st = hlink_delete(vobh, arrow, 0, bypass, 0, 0, 0, event, nullptr, 1);
      } else if (st == TBS_ST_NOT_FOUND) {
        // Nothing to replace, so the status is cleared; any other error stays in st and is caught
        // by the check below.
        st = 0;
      }
      if ((st = t.check(st, __LINE__)) != 0) return st;
      st = hlink_create(vobh, version, merge, nullptr, vobh, from, merge, nullptr, 1, 0, 0, 0, 0,
                        bypass, event, nullptr, nullptr);
      if ((st = t.check(st, __LINE__)) != 0) return st;
    }
    return tbs_status_t(0);
  });
}

tbs_status_t ver_delete_merge(vobh_t vobh, tbs_dbid_t from, tbs_dbid_t to,
                              const vob_event_info_t *event) {
  return ver_w_in_write(vobh, "ver_delete_merge", [&](vob::logw::Trans &t) {
    tbs_dbid_t arrow = 0;
    tbs_status_t st = ver_find_merge(vobh, from, to, &arrow);
    // Handled before t.check() so that the user gets a message of this module, while the caller
    // still receives TBS_ST_NOT_FOUND.
    if (st == TBS_ST_NOT_FOUND) return ver_w_refuse(t, kMsgNoMerge, __LINE__, TBS_ST_NOT_FOUND);
    if ((st = t.check(st, __LINE__)) != 0) return st;
    // The deletion below skips the hyperlink checks, so the caller's right to remove a merge
    // arrow at the receiving version is asked here first.
    tbs_dbid_t merge = 0;
    if ((st = t.check(map_get_wk_obj(vobh, kVerWWkMerge, &merge), __LINE__)) != 0) return st;
    st = t.check(acc_check_modify_hlink(kVerWOpRmhlink, vobh, to, merge, arrow, 0, 0, 0, 0, 1),
                 __LINE__);
    if (st != 0) return st;
    return t.check(hlink_delete(vobh, arrow, 0, 1, 0, 0, 0, event, nullptr, 1), __LINE__);
  });
}

tbs_status_t ver_update_task(vobh_t vobh, tbs_dbid_t version, const vob_task_info_t *task) {
  return task_write(vobh, "ver_update_task", version,
                    [&] { return obj_update_task(vobh, version, task, nullptr); });
}

tbs_status_t ver_update_tasks(vobh_t vobh, tbs_dbid_t version, int replace, int32_t count,
                              const char *const *names) {
  return task_write(vobh, "ver_update_tasks", version,
                    [&] { return obj_update_tasks(vobh, version, replace, count, names); });
}

tbs_status_t ver_remove_task(vobh_t vobh, tbs_dbid_t version, const vob_task_info_t *task) {
  return task_write(vobh, "ver_remove_task", version,
                    [&] { return obj_remove_task(vobh, version, task, nullptr); });
}

tbs_status_t ver_remove_all_tasks(vobh_t vobh, tbs_dbid_t version) {
  return task_write(vobh, "ver_remove_all_tasks", version,
                    [&] { return obj_remove_all_tasks(vobh, version); });
}

}  // extern "C"
