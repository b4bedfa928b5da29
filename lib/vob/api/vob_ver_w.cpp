// The version write entries with trigger sessions: one label on a version, the label batches
// (one session per version, sixteen versions a write transaction, a transaction run again
// without the version that failed), merges from several versions, and the removal of a task
// link by its name.
#include <algorithm>
#include <memory>
#include <new>

#include "ks/credutl.h"
#include "ks/imsg.h"
#include "tbs/tbs_product.h"
#include "vob/access/type.h"
#include "vob/api/vob_type.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vob/session/obj_v.h"
#include "vob/trigger/trig.h"
#include "vob/trigger/trig_hlink.h"
#include "vob/trigger/trig_md.h"
#include "vob/version/ver.h"
#include "vob/version/ver_w.h"
#include "vob/version/vermap.h"
#include "vob_ver_hidden.h"
#include "vob_write.h"

namespace {

namespace vob_ver_w {

namespace sites = vob::api::sites;

constexpr vob_op_t kOpMklabel = 19, kOpMkhlink = 21, kOpRmlabel = 23;
constexpr vob_mtype_t kMtypeLbtype = 20;
constexpr uint32_t kAutoMktypeReport = 0x10;
constexpr vob_wkobj_t kWkMerge = 13;
// Upper bound both for the slots held at once and for the versions changed in one write
// transaction. Slot arrays have exactly this size, so a pass must not be given more versions than
// this.
constexpr int32_t kBatch = 16;
constexpr int32_t kAreaHeap = 1, kIntentWrite = 2;
constexpr size_t kNameRoom = 256;
constexpr int kCmsgNoStorage = 39;  // "Unable to allocate storage.\n"
// Indexes of the version module's table.
constexpr int kVerMsgApply = 9, kVerMsgApplyDbid = 15, kVerMsgVermap = 16,
              kVerMsgVermapRepair = 17, kVerMsgRemove = 18, kVerMsgRemoveDbid = 19;

const imsg_msg_table_t *ver_msgs() { return _ver_vob_msg_table_adr(); }

// The label type of a label entry: the one given, or the one of that name, found or made as a
// local copy of its global definition.
tbs_status_t label_type(vobh_t vobh, tbs_dbid_t lbtype, const char *name, const char *view_tag,
                        tbs_dbid_t *out) {
  // A nonzero lbtype wins and the name is then not looked at. Only a zero lbtype sends the name to
  // vob_type_auto_mktype. The out parameter is written on success alone, so a caller's variable
  // keeps its old value after a failure.
  tbs_dbid_t type = lbtype;
  if (type == 0) {
    int found = 0;
    if (tbs_status_t st = vob_type_auto_mktype(vobh, name, kMtypeLbtype, kAutoMktypeReport,
                                               view_tag, &found, &type);
        st != 0)
      return st;
  }
  if (out != nullptr) *out = type;
  return 0;
}

// A version map's label type is changed only by a privileged caller, and then with a warning.
tbs_status_t vermap_allowed(vobh_t vobh, tbs_dbid_t lbtype) {
  // The query's own failure counts as a refusal and its status is handed back. An ordinary label
  // type passes silently. For a version map, an unprivileged caller gets the error text and
  // TBS_ST_ERROR, while a privileged one gets the warning and goes on with 0.
  int is_vermap = 0;
  if (tbs_status_t st = vermap_is_vermap(vobh, lbtype, &is_vermap); st != 0) return st;
  if (is_vermap == 0) return 0;
  if (credutl_is_privileged() == 0) {
    imsg_print(IMSG_KIND_ERROR, ver_msgs(), kVerMsgVermap);
    return TBS_ST_ERROR;
  }
  imsg_print(IMSG_KIND_WARNING, ver_msgs(), kVerMsgVermapRepair);
  return 0;
}

// One version of a batch while the batch lives.
struct Slot {
  // Owned by the slot, so an early return from the batch still ends every session that was built
  // when the slot array goes out of scope.
  vob::api::TrigSession session;
  // Leaves the version out of further passes. It is set when the session could not be built or a
  // pre-trigger refused, when the change failed, and when a half-commit has already made the
  // change permanent.
  bool skip = false;
  bool early = false;  // its change was committed by a half-commit of a later one
  // The element does not change between passes, so it is looked up once and kept when the
  // transaction is run again. After the commit the same flag tells whether elem and oid were ever
  // filled.
  bool elem_known = false;
  tbs_dbid_t elem = 0;
  tbs_oid_t oid{};
  tbs_status_t st = TBS_ST_ERROR;
};

// What tells the two batches apart.
struct BatchKind {
  // Chooses between adding and dropping the label. The op beside it is what the view is told, and
  // the two messages differ in their argument: msg takes a pathname, msg_dbid takes the version's
  // dbid.
  bool apply;
  vob_op_t op;
  int msg, msg_dbid;
};

// The label batch over versions[0 .. count-1]: see vob_ver_add_labels.  `results` only for
// application.
class LabelBatch {
 public:
  // Nothing the pointers lead to is copied, so the caller's arrays, strings and event must outlive
  // run(). The kind is kept as a reference too, which is why kApply and kRemove are constants at
  // namespace scope and not temporaries.
  LabelBatch(const BatchKind &kind, vobh_t vobh, const tbs_dbid_t *versions,
             const char *const *pnames, tbs_dbid_t lbtype, int replace, const char *view_tag,
             vob_event_info_t *event, tbs_dbid_t *results, tbs_status_t *statuses)
      : k_(kind), vobh_(vobh), versions_(versions), pnames_(pnames), lbtype_(lbtype),
        replace_(replace), view_tag_(view_tag), event_(event), results_(results),
        statuses_(statuses) {}

  // The type's name and occurrence rule are read once for all versions. Removal reads them as
  // well, although only application passes them on, so an unreadable type stops either kind before
  // its first batch. A version that fails on its own does not make the result nonzero: the caller
  // learns of it from its status. A nonzero result means that a step common to a whole batch
  // failed, and later batches are not started.
  tbs_status_t run(int32_t count) {
    tbs_status_t st = map_obj_get_name(vobh_, lbtype_, sizeof name_, name_);
    if (st == 0) st = type_get_occurs(vobh_, lbtype_, &occurs_);
    // With a count of 40 the batches start at 0, 16 and 32 and hold 16, 16 and 8 versions. Each
    // one commits by itself, so a failure in the third leaves the first two applied.
    for (int32_t at = 0; st == 0 && at < count; at += kBatch)
      st = batch(at, std::min(kBatch, count - at));
    return st;
  }

 private:
  // The index is the one into the caller's arrays, not the slot's, so callers inside a batch add
  // the batch's start to it.
  void trouble(imsg_kind_t kind, int32_t i) const {
    if (pnames_ != nullptr)
      imsg_print(kind, ver_msgs(), k_.msg, pnames_[i]);
    else
      imsg_print(kind, ver_msgs(), k_.msg_dbid, unsigned(versions_[i]));
  }

  // A null and an empty view tag both mean that there is no view to tell. This one test governs
  // both the oid lookup and the later notice, so a notice is never sent with an oid that was not
  // read.
  bool told() const { return view_tag_ != nullptr && view_tag_[0] != '\0'; }

  // Builds the session for one version and fires its pre-triggers, outside any write transaction
  // of the batch. The mtype value itself is unused: the lookup makes a version that cannot be read
  // fail here, before a session is asked for. Success with a null session is normal and leaves
  // nothing to fire.
  tbs_status_t session(int32_t i, Slot &s) const {
    int32_t mtype = 0;
    tbs_status_t st = map_obj_get_mtype(vobh_, versions_[i], &mtype);
    if (st != 0) return st;
    st = k_.apply ? trig_mklabel(vobh_, versions_[i], lbtype_, replace_, view_tag_, event_,
                                 s.session.handle())
                  : trig_rmlabel(vobh_, versions_[i], lbtype_, view_tag_, event_,
                                 s.session.handle());
    if (st != 0 || s.session.get() == nullptr) return st;
    return trig_fire_pre_triggers(vobh_, s.session.handle());
  }

  tbs_status_t change(int32_t i, Slot &s) const {
    tbs_status_t st = 0;
    // Done for removal too, because the view is told about the element and not about the version.
    // The flag is set only after both lookups succeeded, so a failure in either never leaves a
    // half-filled pair marked as known.
    if (!s.elem_known) {
      st = ver_get_elem(vobh_, versions_[i], &s.elem);
      // The oid serves only to tell a view: without one it is not asked for.
      if (st == 0 && told()) st = map_obj_get_oid(vobh_, s.elem, &s.oid);
      if (st != 0) return st;
      s.elem_known = true;
    }
    if (!k_.apply) return ver_drop_label(vobh_, versions_[i], lbtype_, event_, nullptr, 1);
    // The slot in the caller's array is reached with the caller's index, so every batch writes its
    // own stretch of results.
    tbs_dbid_t *result = results_ != nullptr ? &results_[i] : nullptr;
    return ver_add_label(vobh_, versions_[i], lbtype_, replace_, s.elem, name_, occurs_, event_,
                         nullptr, result);
  }

  // One pass in one write transaction; the index of the version that failed, or -1.
  int32_t pass(int32_t at, int32_t n, Slot *slots) const {
    // Here j counts within the batch and at + j within the caller's arrays. The returned index is
    // of the first kind, and the pass stops at the first failure because the whole transaction has
    // to be aborted anyway.
    for (int32_t j = 0; j < n; ++j) {
      Slot &s = slots[j];
      if (s.skip) continue;
      s.st = change(at + j, s);
      // A half-commit made every change before this version's permanent: those must not be
      // run again or counted failed when a later version aborts the transaction.
      int32_t half = 0;
      // Asked after each change, before its status is looked at, since a version may half-commit
      // and then fail. The flag is cleared once handled, so that the next version's test sees only
      // a half-commit of its own.
      if (map_half_trans_committed(vobh_, &half) == 0 && half != 0) {
        // Stops short of j, whose own change still belongs to the open transaction. If version 5
        // half-commits and version 7 then fails, slots 0 to 4 stand and the next pass runs 5, 6
        // and those after 7.
        for (int32_t e = 0; e < j; ++e) {
          // Only a version that was still taking part and succeeded is marked early. One that had
          // been dropped for a failure keeps early false, and so keeps its error status.
          if (!slots[e].skip && slots[e].st == 0) slots[e].early = true;
          slots[e].skip = true;
        }
        (void)map_set_half_trans_committed(vobh_, 0);
      }
      if (s.st != 0) return j;
    }
    return -1;
  }

  // Works in four stages: sessions and pre-triggers for each version, the transaction repeated
  // until a pass has no failure, statuses and post-triggers after the commit, and the end of the
  // sessions. Only failures of the transaction calls themselves make it return nonzero.
  tbs_status_t batch(int32_t at, int32_t n) {
    Slot slots[kBatch];
    // All pre-triggers fire before the transaction starts. A refusal drops just that version, with
    // its own status kept for the caller, and the others go on.
    for (int32_t j = 0; j < n; ++j) {
      if (tbs_status_t st = session(at + j, slots[j]); st != 0) {
        slots[j].st = st;
        slots[j].skip = true;
        trouble(IMSG_KIND_ERROR, at + j);
      }
    }
    db_db_h_t dbh = nullptr;
    // Each failing pass marks one more slot as skipped, so the loop ends after at most n + 1
    // transactions. If every version has been dropped, the last pass does nothing and an empty
    // transaction is ended.
    for (;;) {
      if (tbs_status_t st = map_db_start_trans(vobh_, kAreaHeap, kIntentWrite, &dbh); st != 0)
        return st;
      const int32_t failed = pass(at, n, slots);
      if (failed < 0) break;
      slots[failed].skip = true;
      trouble(IMSG_KIND_ERROR, at + failed);
      // The abort undoes the successes of this pass, so they may not stay at 0. In a batch of four
      // where slot 2 fails, slots 0 and 1 go back to an error here, and the next pass runs 0, 1
      // and 3 and sets their statuses afresh. The failed slot keeps its own status, and early ones
      // keep their 0.
      for (int32_t j = 0; j < n; ++j)
        if (slots[j].st == 0 && !slots[j].early) slots[j].st = TBS_ST_ERROR;
      if (tbs_status_t st = map_db_abort_trans(vobh_, &dbh); st != 0) return st;
    }
    // Statuses are written only after this succeeds. When the commit fails, the caller still sees
    // the TBS_ST_ERROR that the entry put there at the start.
    if (tbs_status_t st = map_db_end_trans(vobh_, &dbh); st != 0) return st;
    for (int32_t j = 0; j < n; ++j)
      if (statuses_ != nullptr) statuses_[at + j] = slots[j].early ? 0 : slots[j].st;
    // Versions applied early are told and fired like the others: their change stands.
    for (int32_t j = 0; j < n; ++j) {
      Slot &s = slots[j];
      if (s.skip && !s.early) continue;
      // From here on the changes are permanent, so a view that cannot be told or a post-trigger
      // that fails no longer alters a version's status. The notice's result is dropped, while the
      // trigger's failure is printed as a warning.
      if (s.elem_known && told()) (void)obj_inval_elem_oid(vobh_, &s.oid, view_tag_, k_.op, 1);
      if (s.session.get() != nullptr &&
          trig_fire_post_triggers(vobh_, s.session.handle(), versions_[at + j]) != 0)
        trouble(IMSG_KIND_WARNING, at + j);
    }
    // Sessions are ended here by hand, those of dropped versions included, so that a failure can
    // be named in a warning. The slot's owner would end them as well, but silently.
    for (int32_t j = 0; j < n; ++j) {
      trig_session_t **h = slots[j].session.handle();
      if (*h != nullptr && trig_end_session(h) != 0) trouble(IMSG_KIND_WARNING, at + j);
    }
    return 0;
  }

  const BatchKind &k_;
  vobh_t vobh_;
  const tbs_dbid_t *versions_;
  const char *const *pnames_;
  tbs_dbid_t lbtype_;
  int replace_;
  const char *view_tag_;
  vob_event_info_t *event_;
  tbs_dbid_t *results_;
  tbs_status_t *statuses_;
  char name_[kNameRoom] = "";
  vob_occurs_t occurs_ = 0;
};

constexpr BatchKind kApply{true, kOpMklabel, kVerMsgApply, kVerMsgApplyDbid};
constexpr BatchKind kRemove{false, kOpRmlabel, kVerMsgRemove, kVerMsgRemoveDbid};

}  // namespace vob_ver_w

}  // namespace

extern "C" {

// The type is settled before the trigger session is built, because trig_mklabel needs its dbid.
// The caller gets that dbid through lbtype_out as soon as it is known, even if a later step fails.
tbs_status_t vob_ver_add_label(vob_ob_vobh_t vobh, tbs_dbid_t version, tbs_dbid_t lbtype,
                               const char *lbtype_name, tbs_dbid_t *lbtype_out, int replace,
                               const char *view_tag, vob_event_info_t *event,
                               tbs_dbid_t *previous) {
  namespace w = vob_ver_w;
  return vob::api::framed(w::sites::vob_ver_add_label, vobh, [&]() -> tbs_status_t {
    tbs_dbid_t type = 0;
    tbs_status_t st = w::label_type(vobh, lbtype, lbtype_name, view_tag, &type);
    if (st == 0 && lbtype_out != nullptr) *lbtype_out = type;
    int32_t mtype = 0;
    if (st == 0) st = map_obj_get_mtype(vobh, version, &mtype);
    if (st != 0) return st;
    // Shared between two steps: the operation fills it and the view notice reads it. That is sound
    // because write_steps runs the notice only after the operation returned 0.
    tbs_dbid_t elem = 0;
    return vob::api::write_steps(
        vobh,
        [&](trig_session_t **s) {
          return trig_mklabel(vobh, version, type, replace, view_tag, event, s);
        },
        [&] {
          tbs_status_t r = ver_get_elem(vobh, version, &elem);
          if (r != 0) return r;
          // The null name and zero stand where the batch passes the name and occurrence rule it
          // read once for all its versions.
          return ver_add_label(vobh, version, type, replace, elem, nullptr, 0, event, nullptr,
                               previous);
        },
        [&] { (void)obj_inval_obj(vobh, elem, view_tag, w::kOpMklabel, 1); },
        [&] { return version; });
  });
}

// The version map test comes before the session is built, so a caller who is refused there sets
// off no triggers.
tbs_status_t vob_ver_drop_label(vob_ob_vobh_t vobh, tbs_dbid_t version, tbs_dbid_t lbtype,
                                const char *view_tag, vob_event_info_t *event) {
  namespace w = vob_ver_w;
  return vob::api::framed(w::sites::vob_ver_drop_label, vobh, [&]() -> tbs_status_t {
    int32_t mtype = 0;
    tbs_status_t st = map_obj_get_mtype(vobh, version, &mtype);
    if (st == 0) st = w::vermap_allowed(vobh, lbtype);
    if (st != 0) return st;
    return vob::api::write_steps(
        vobh,
        [&](trig_session_t **s) {
          return trig_rmlabel(vobh, version, lbtype, view_tag, event, s);
        },
        [&] { return ver_drop_label(vobh, version, lbtype, event, nullptr, 1); },
        [&] {
          // The element is looked up after the drop and only for the notice. If the lookup fails,
          // the view is not told and the entry still returns 0.
          tbs_dbid_t elem = 0;
          if (ver_get_elem(vobh, version, &elem) == 0)
            (void)obj_inval_obj(vobh, elem, view_tag, w::kOpRmlabel, 1);
        },
        [&] { return version; });
  });
}

tbs_status_t vob_ver_add_labels(vob_ob_vobh_t vobh, const tbs_dbid_t *versions,
                                const char *const *pnames, int32_t count, tbs_dbid_t lbtype,
                                const char *lbtype_name, tbs_dbid_t *lbtype_out, int replace,
                                const char *view_tag, vob_event_info_t *event,
                                tbs_dbid_t *results, tbs_status_t *statuses) {
  namespace w = vob_ver_w;
  return vob::api::framed(w::sites::vob_ver_add_labels, vobh, [&]() -> tbs_status_t {
    // Filled before anything can fail, so that every return, whether from the type lookup or from
    // an unfinished batch, leaves defined values in both arrays.
    for (int32_t i = 0; i < count; ++i) {
      if (results != nullptr) results[i] = 0;
      if (statuses != nullptr) statuses[i] = TBS_ST_ERROR;
    }
    // An empty request ends before the type lookup, so it can never make a local copy of a label
    // type as a side effect.
    if (count <= 0) return 0;
    tbs_dbid_t type = 0;
    if (tbs_status_t st = w::label_type(vobh, lbtype, lbtype_name, view_tag, &type); st != 0)
      return st;
    if (lbtype_out != nullptr) *lbtype_out = type;
    w::LabelBatch batch(w::kApply, vobh, versions, pnames, type, replace, view_tag, event,
                        results, statuses);
    return batch.run(count);
  });
}

tbs_status_t vob_ver_drop_labels(vob_ob_vobh_t vobh, const tbs_dbid_t *versions,
                                 const char *const *pnames, int32_t count, tbs_dbid_t lbtype,
                                 const char *view_tag, vob_event_info_t *event,
                                 tbs_status_t *statuses) {
  namespace w = vob_ver_w;
  return vob::api::framed(w::sites::vob_ver_drop_labels, vobh, [&]() -> tbs_status_t {
    for (int32_t i = 0; i < count && statuses != nullptr; ++i) statuses[i] = TBS_ST_ERROR;
    if (count <= 0) return 0;
    // One test serves the whole request, since all its versions share the label type. It also
    // means that the warning for a version map is printed once and not per version.
    if (tbs_status_t st = w::vermap_allowed(vobh, lbtype); st != 0) return st;
    // The 0 and the null fill the replace and results arguments, which the removal branch does not
    // use.
    w::LabelBatch batch(w::kRemove, vobh, versions, pnames, lbtype, 0, view_tag, event, nullptr,
                        statuses);
    return batch.run(count);
  });
}

tbs_status_t vob_ver_create_merges(vob_ob_vobh_t vobh, tbs_dbid_t version,
                                   const tbs_dbid_t *froms, int32_t count, int replace,
                                   const char *view_tag, vob_event_info_t *event, int check) {
  namespace w = vob_ver_w;
  return vob::api::framed(w::sites::vob_ver_create_merges, vobh, [&]() -> tbs_status_t {
    // A negative count becomes zero for the loops here, and at least one session is allocated so
    // that the array is never of length zero. ver_create_merges still gets the count as the caller
    // gave it.
    const size_t n = size_t(count > 0 ? count : 0);
    std::unique_ptr<vob::api::TrigSession[]> sessions(new (std::nothrow)
                                                          vob::api::TrigSession[n ? n : 1]);
    if (sessions == nullptr) {
      imsg_print_shared(IMSG_KIND_ERROR, "vob", _tbs_cmsg_tbs_msg_table_adr(), w::kCmsgNoStorage);
      return TBS_ST_ENOMEM;
    }
    tbs_dbid_t merge = 0;
    tbs_status_t st = map_get_wk_obj(vobh, w::kWkMerge, &merge);
    if (st != 0) return st;
    // Every merged-from version is asked, so that each refusal is said, before any is made.
    bool refused = false;
    for (size_t i = 0; i < n; ++i) {
      trig_session_t **h = sessions[i].handle();
      // A session that cannot be built ends the entry at once, whereas a pre-trigger's refusal is
      // only noted so that the remaining sources are asked too. Sessions built so far are ended by
      // the array's owner on either path.
      if ((st = trig_mkhlink(vobh, version, merge, nullptr, vobh, froms[i], merge, nullptr, 1, 0,
                             view_tag, view_tag, view_tag, event, h)) != 0)
        return st;
      if (*h != nullptr && trig_fire_pre_triggers(vobh, h) != 0) refused = true;
    }
    if (refused) return TBS_ST_ERROR;
    // One call makes all the merges, so no post-trigger fires unless it succeeded. After it,
    // neither a failing trigger nor a view that cannot be told changes the result.
    if ((st = ver_create_merges(vobh, version, froms, count, replace, event, check)) != 0)
      return st;
    for (size_t i = 0; i < n; ++i)
      if (sessions[i].get() != nullptr)
        (void)trig_fire_post_triggers(vobh, sessions[i].handle(), version);
    tbs_dbid_t elem = 0;
    if (ver_get_elem(vobh, version, &elem) == 0)
      (void)obj_inval_obj(vobh, elem, view_tag, w::kOpMkhlink, 1);
    return 0;
  });
}

tbs_status_t vob_ver_rm_task(vob_ob_vobh_t vobh, tbs_dbid_t version, const char *task) {
  namespace w = vob_ver_w;
  return vob::api::framed(w::sites::vob_ver_rm_task, vobh, [&]() -> tbs_status_t {
    // A task is named by its name, never by a dbid.
    vob_task_info_t info{};
    info.type = 1;
    // The field is a non-const pointer, hence the cast. The record borrows the caller's string,
    // which must stay valid for the call.
    info.name = const_cast<char *>(task);
    return ver_remove_task(vobh, version, &info);
  });
}

}  // extern "C"
