// Component writes of the project model: creation and deletion as logged writes
// (fresh or replayed), and the two operations on a component's ordered baseline
// list that the baseline writes call inside their own logged writes.  A list
// change reads the whole list and writes it back whole in one write
// transaction.
#include <vector>

#include "db_server/db_procs.h"
#include "obj_logw_priv.h"
#include "sfm_create_priv.h"
#include "sfm_w_priv.h"
#include "vob/access/acc.h"
#include "vob/activity/sfm_baseline_w.h"
#include "vob/activity/sfm_component.h"
#include "vob/activity/sfm_component_w.h"
#include "vob/object/ob.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_modes.h"
#include "vob/session/obj_v.h"

namespace vob::sfm_component_w {
namespace {

using vob::logw::Frame;
using vob::logw::Kind;
using vob::logw::Trans;

constexpr const char kSubsystem[] = "vob/component";
constexpr const char kModule[] = "sfm_component_w";
constexpr vob_mtype_t kMtypeComponent = 35, kMtypeBaseline = 41;
constexpr vob_oplog_op_t kMk194 = 194, kRm197 = 197;
constexpr vob_op_t kOpRmcomp = 106;
constexpr int32_t kMinLevel = vob::sfm::kWriteLevel;
constexpr vob_wkobj_t kWkComponentType = 61;

// Indexes of the component module's table.
enum : int {
  // Each value is a position in kRows of sfm_component.cpp and so one below the message id:
  // kNoType = 5 selects the row with id 6. Moving a row there needs the same change here.
  kNotAvailable = 0,
  kDuplicate = 2,
  kDestroyed = 4,
  kNoType = 5,
  kNotInList = 6,
};

const imsg_msg_table_t *table() { return _sfm_component_vob_msg_table_adr(); }

tbs_status_t invalid(const char *routine, int line, tbs_status_t st = TBS_ST_EINVAL) {
  return vob::logw::invalid(routine, kModule, line, st);
}

// The component's list as the database holds it, released on every exit.  It is
// asked of the database directly: a component without a stored list has an
// empty one, and that answer must leave the caller's transaction open.
class List {
 public:
  // The list keeps a reference to the transaction and uses its database handle for the release, so
  // it must be declared after the Trans or Frame and go out of scope before it.
  explicit List(Trans &t) : t_(t) {}
  // Two copies would each release the same entries, so copying is ruled out.
  List(const List &) = delete;
  List &operator=(const List &) = delete;
  ~List() { release(); }
  tbs_status_t read(tbs_dbid_t component, int line) {
    const int dst =
        db_sfm_component_get_baseline(t_.dbh(), uint32_t(component), &count_, &entries_);
    // This answer bypasses check_db and returns 0. The null pointer makes release() do nothing for
    // the empty list, and the zero count keeps callers' loops from running.
    if (dst == vob::logw::kDbNotFound) {
      entries_ = nullptr;
      count_ = 0;
      return 0;
    }
    return t_.check_db(dst, line);
  }
  void release() {
    // The member is cleared before the database call, so the destructor finds nothing left to do
    // after an explicit release().
    if (entries_ == nullptr) return;
    vob_baseline_t *e = entries_;
    entries_ = nullptr;
    (void)db_sfm_component_free_baseline(t_.dbh(), count_, e);
  }
  // The pointer is good only until release(); callers copy what they need before that.
  const vob_baseline_t *entries() const { return entries_; }
  int32_t count() const { return int32_t(count_); }

 private:
  Trans &t_;
  vob_baseline_t *entries_ = nullptr;
  uint32_t count_ = 0;
};

// Stores the given entries as the component's complete list, so leaving one out of the vector
// removes it. When the last baseline has gone the size is 0 and data() may be null.
tbs_status_t write_list(Trans &t, tbs_dbid_t component, const std::vector<vob_baseline_t> &list,
                        int line) {
  return t.check_db(db_sfm_component_set_baseline(t.dbh(), uint32_t(component),
                                                  uint32_t(list.size()), list.data()),
                    line);
}

// Deletes the baselines of the component's list in list order, inside the
// caller's frame.
tbs_status_t delete_baselines(Frame &f, tbs_dbid_t component, const vob_event_info_t *event) {
  std::vector<tbs_dbid_t> baselines;
  {
    // The inner block ends the life of the database's copy before the first deletion starts; only
    // the ids outlive it.
    List list(f);
    if (tbs_status_t st = list.read(component, __LINE__); st != 0) return st;
    // The list is copied first: each deletion rewrites the stored one.
    for (int32_t i = 0; i < list.count(); ++i)
      if (list.entries()[i].baseline_dbid != 0)
        baselines.push_back(list.entries()[i].baseline_dbid);
  }
  tbs_status_t st = 0;
  for (tbs_dbid_t b : baselines)
    if ((st = f.check(sfm_baseline_delete(f.vobh(), b, event, nullptr), __LINE__)) != 0) return st;
  return 0;
}

}  // namespace

// The entries keep C linkage and the library's export inside this file's
// namespace.
extern "C" {

// A null entry means a fresh creation, otherwise the entry is replayed. The two modes differ in
// where oid, master, name, owner and event come from and in how the operation is logged; the steps
// between are shared. The early returns after start() rely on the frame to abort the transaction.
QL_API tbs_status_t sfm_component_create(vobh_t v, const char *name, const vob_event_info_t *event,
                                         const vob_oplog_ent_t *entry, tbs_dbid_t *component) {
  static const char kName[] = "sfm_component_create";
  vob::trace_called(kSubsystem, kName);
  // Cleared ahead of the argument check, so every failure leaves the caller with 0 rather than an
  // old id.
  if (component != nullptr) *component = 0;
  // A replay may omit the output pointer, but a fresh caller may not, since it would have no way
  // to learn the new id.
  if (v == nullptr || (entry == nullptr && component == nullptr)) return invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, kModule)) return TBS_ST_ERROR;
  Frame f(v, kSubsystem, kName, kModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if ((st = vob::sfm::level_gate(f, "mkcomponent", __LINE__)) != 0) return st;
  tbs_oid_t oid{};
  tbs_dbid_t master = 0;
  tbs_fstat_db_t received{};
  if (entry != nullptr) {
    static constexpr Kind kKinds[] = {{kMk194, kMinLevel, "mkcomponent"}};
    if ((st = f.replay(entry, kKinds, 1, __LINE__)) != 0) return st;
    // In replay the entry decides: the caller's name and event are overwritten. p and the name
    // refer to the frame's payload, so they must not be used after f is gone.
    const auto &p = f.payload().u.mkcomponent;
    oid = p.component_oid;
    name = p.name_p;
    received = p.obj_fstat;
    if ((st = f.creation_master(&master, __LINE__)) != 0) return st;
    event = f.event();
  } else {
    if ((st = f.check(ob_gen_oid(v, &oid), __LINE__)) != 0) return st;
    if ((st = f.local_replica(&master, __LINE__)) != 0) return st;
  }
  // A zero master is refused even though the lookup reported success, so no object is created
  // without one.
  if (master == 0) return f.failed(vob::logw::unexpected(kModule, __LINE__), __LINE__);
  if ((st = f.check(acc_check_mk_sfm_vob_obj(v, kMtypeComponent), __LINE__)) != 0) return st;
  // From here on the checked name is used, not the requested one, because new_name may have
  // generated or altered it. The same text is stored and logged, which keeps replicas in step.
  char checked[vob::sfm::kNameSize] = "";
  if ((st = vob::sfm::new_name(f, kMtypeComponent, name, checked)) != 0) return st;
  vob::sfm::Owner owner;
  // The null pointer in a fresh call is what tells new_owner to use the caller's own credentials.
  if ((st = vob::sfm::new_owner(f, f.replaying() ? &received : nullptr, &owner)) != 0) return st;
  tbs_dbid_t type = 0;
  // The status is kept aside instead of going through f.check, so that a found-but-zero type and a
  // failed lookup share one message naming the VOB before the frame is failed.
  tbs_status_t looked = map_get_wk_obj(v, kWkComponentType, &type);
  // A VOB that does not name the predefined type has none to give.
  if (looked == 0 && type == 0) looked = TBS_ST_NOT_FOUND;
  if (looked != 0) {
    imsg_print(IMSG_KIND_ERROR, table(), kNoType, map_get_any_vob_name(v));
    return f.failed(looked, __LINE__);
  }
  // Two ids come back: made is the new object's, returned to the caller at the end, while created
  // is passed on to the logging step.
  tbs_dbid_t made = 0, created = 0;
  if ((st = f.check(obj_create_with_oid(v, &oid, checked, kMtypeComponent, type, master, event,
                                        &owner.fstat, &made, &created),
                    __LINE__)) != 0)
    return st;
  if (f.replaying()) {
    st = f.log(nullptr, created, __LINE__);
  } else {
    // A fresh creation in a VOB that is not replicated appends nothing; st is still 0 and the flow
    // goes straight on to end().
    int replicated = 0;
    if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
    if (replicated) {
      vob_oplog_data_t d{};
      d.op = kMk194;
      d.u.mkcomponent.component_oid = oid;
      // The payload only points at the local buffer, which has to stay alive until append returns.
      d.u.mkcomponent.name_p = checked;
      if ((st = vob::sfm::payload_fstat(f, owner, &d.u.mkcomponent.obj_fstat)) != 0) return st;
      st = f.append(&d, created, __LINE__);
    }
  }
  if (st != 0) return st;
  // The id is handed out only after the frame has ended successfully, so a caller never sees the
  // id of a creation that failed at this last step.
  if ((st = f.end(__LINE__)) != 0) return st;
  if (component != nullptr) *component = made;
  return 0;
}

// A fresh call must name the component; in replay it may be 0, because start_on_object gets the
// addresses of component and event, and a lambda that takes the oid from the entry. Later steps
// must use these variables only after that call.
QL_API tbs_status_t sfm_component_delete(vobh_t v, tbs_dbid_t component,
                                         const vob_event_info_t *event,
                                         const vob_oplog_ent_t *entry) {
  static const char kName[] = "sfm_component_delete";
  vob::trace_called(kSubsystem, kName);
  if (v == nullptr || (entry == nullptr && component == 0)) return invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, kModule)) return TBS_ST_ERROR;
  Frame f(v, kSubsystem, kName, kModule);
  tbs_status_t st = vob::sfm::start_on_object(
      f, "rmcomponent", kRm197, entry, &component, &event,
      [](const vob_oplog_data_t &d) { return d.u.rmcomponent.component_oid; }, __LINE__);
  if (st != 0) return st;
  if ((st = vob::sfm::traced_kind(f, kSubsystem, kModule, component, kMtypeComponent, __LINE__)) !=
      0)
    return st;
  // Checked before the baselines are touched, so a refused caller has deleted nothing.
  if ((st = f.check(acc_check_rm_sfm_vob_obj(v, component, kMtypeComponent), __LINE__)) != 0)
    return st;
  // The originating replica logged each baseline's deletion ahead of this
  // entry.
  if (!f.replaying() && (st = delete_baselines(f, component, event)) != 0) return st;
  vob_oplog_data_t d{};
  d.op = kRm197;
  // This comes after the baselines because delete_baselines needs the component's list to find
  // them. The last argument points into d itself, so the oid lands in the payload prepared above.
  if ((st = vob::sfm::destroy_sub_object(f, component, kOpRmcomp, 0, event, table(), kNotAvailable,
                                         kDestroyed, &d, &d.u.rmcomponent.component_oid)) != 0)
    return st;
  return f.end(__LINE__);
}

// Uses a Trans, not a Frame, and writes no log entry of its own; the calling baseline write does
// the logging. The duplicate check here keeps each baseline in the list at most once, which the
// removal below depends on.
QL_API tbs_status_t sfm_component_baseline_add_obj(vobh_t v, tbs_dbid_t component,
                                                   tbs_dbid_t baseline, int32_t position,
                                                   time_t time, int32_t move_count,
                                                   const int32_t *moves) {
  static const char kName[] = "sfm_component_baseline_add_obj";
  vob::trace_called(kSubsystem, kName);
  // A position of -1 is a legal value meaning the end of the list, so only smaller ones are
  // refused here. The upper bound has to wait until the list has been read.
  if (v == nullptr || component == 0 || baseline == 0 || position < -1 || move_count < 0 ||
      (move_count > 0 && moves == nullptr))
    return invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, kModule)) return TBS_ST_ERROR;
  Trans t(v, kSubsystem, kName, kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if ((st = vob::sfm::traced_kind(t, kSubsystem, kModule, component, kMtypeComponent, __LINE__)) !=
          0 ||
      (st = vob::sfm::traced_kind(t, kSubsystem, kModule, baseline, kMtypeBaseline, __LINE__)) != 0)
    return st;
  if ((st = t.check(acc_check_mod_sfm_vob_obj(v, component, kMtypeComponent), __LINE__)) != 0)
    return st;
  List old(t);
  if ((st = old.read(component, __LINE__)) != 0) return st;
  const int32_t n = old.count();
  const vob_baseline_t *e = old.entries();
  for (int32_t i = 0; i < n; ++i) {
    if (e[i].baseline_dbid != baseline) continue;
    imsg_print(IMSG_KIND_ERROR, table(), kDuplicate);
    return t.failed(TBS_ST_ERROR, __LINE__);
  }
  // With three entries, -1 and 3 both append, 0 puts the baseline first, and 4 fails the check
  // below.
  const int32_t place = position == -1 ? n : position;
  // The new list has room for n + 1 entries only: a place beyond the end, or
  // indexes that would overfill the list or repeat an entry, are refused before
  // anything is written.
  if (place > n || !vob::sfm::moves_fit(place, move_count, moves))
    return t.failed(invalid(kName, __LINE__), __LINE__);
  vob_baseline_t added{};
  added.time = time;
  added.baseline_dbid = baseline;
  std::vector<vob_baseline_t> list;
  // The new order is built in a separate vector while e still points at the database's entries, so
  // old must not be released before this call returns.
  if ((st = t.check(vob::sfm::insert_moving(e, n, place, added, move_count, moves, &list),
                    __LINE__)) != 0)
    return st;
  // From here e is dangling; only the copies in list may be used.
  old.release();
  if ((st = write_list(t, component, list, __LINE__)) != 0) return st;
  return t.end(__LINE__);
}

// Copies every entry but the removed one, so the rest keep their order: taking 9 out of 7, 9, 12
// writes back 7, 12. A baseline that is not in the list is an error, and the stored list is then
// left as it was.
QL_API tbs_status_t sfm_component_baseline_delete_obj(vobh_t v, tbs_dbid_t component,
                                                      tbs_dbid_t baseline) {
  static const char kName[] = "sfm_component_baseline_delete_obj";
  vob::trace_called(kSubsystem, kName);
  if (v == nullptr || component == 0 || baseline == 0) return invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, kModule)) return TBS_ST_ERROR;
  Trans t(v, kSubsystem, kName, kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if ((st = vob::sfm::traced_kind(t, kSubsystem, kModule, component, kMtypeComponent, __LINE__)) !=
      0)
    return st;
  if ((st = t.check(acc_check_mod_sfm_vob_obj(v, component, kMtypeComponent), __LINE__)) != 0)
    return st;
  List old(t);
  if ((st = old.read(component, __LINE__)) != 0) return st;
  std::vector<vob_baseline_t> list;
  bool found = false;
  for (int32_t i = 0; i < old.count(); ++i) {
    // Only the first entry of the baseline goes: the list holds it once.
    if (!found && old.entries()[i].baseline_dbid == baseline) {
      found = true;
      continue;
    }
    list.push_back(old.entries()[i]);
  }
  if (!found) {
    // The casts to unsigned long match the two %lu conversions of the message; the arguments are
    // passed without conversion to the format's types.
    tbs_log_int_error(kSubsystem, table(), kNotInList, kModule, __LINE__, nullptr,
                      static_cast<unsigned long>(component), static_cast<unsigned long>(baseline));
    return t.failed(TBS_ST_ERROR, __LINE__);
  }
  old.release();
  if ((st = write_list(t, component, list, __LINE__)) != 0) return st;
  return t.end(__LINE__);
}

}  // extern "C"

}  // namespace vob::sfm_component_w
