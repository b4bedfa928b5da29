// Baseline writes of the project model: creation with its record, change set
// and place in its parent's list (a component's or a timeline's), deletion out
// of that list, and the replacement of the dependency list or the description;
// each a logged write, fresh or replayed.  And the generated name of a new
// baseline.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "db_server/db_procs.h"
#include "obj_logw_priv.h"
#include "sfm_create_priv.h"
#include "sfm_w_priv.h"
#include "vob/access/acc.h"
#include "vob/activity/sfm_baseline.h"
#include "vob/activity/sfm_baseline_w.h"
#include "vob/activity/sfm_component_w.h"
#include "vob/activity/sfm_timeline_w.h"
#include "vob/object/ob.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_modes.h"
#include "vob/session/obj_v.h"
#include "vob/session/utl_name.h"

namespace vob::sfm_baseline_w {
namespace {

using vob::logw::Frame;
using vob::logw::Kind;

constexpr const char kSubsystem[] = "vob/baseline";
constexpr const char kModule[] = "sfm_baseline_w";
constexpr vob_mtype_t kMtypeComponent = 35, kMtypeActivity = 38, kMtypeTimeline = 40,
                      kMtypeBaseline = 41;
// Written into log entries and compared on replay, so these values are shared with other replicas
// and must not be renumbered.
constexpr vob_oplog_op_t kMk195 = 195, kRm198 = 198, kDeps199 = 199, kDesc200 = 200;
constexpr vob_evkind_t kEvModify = 6;
constexpr vob_op_t kOpChbl = 100, kOpRmbl = 101;
constexpr int kCommentPrepend = 2;
constexpr int32_t kMinLevel = vob::sfm::kWriteLevel;
constexpr int32_t kKindBaseline = 3;
constexpr const char kTemplate[] = "%n.baseline.%Nd";
// Index of "String buffer too small.\n" in the common table of the basic types.
constexpr int kCommonBufferTooSmall = 45;

// Indexes of the baseline module's table.
enum : int { kTrouble = 0, kUpdated = 1, kDestroyed = 2, kNotAvailable = 3 };

const imsg_msg_table_t *table() { return _sfm_baseline_vob_msg_table_adr(); }

// TBS_ST_EINVAL is for a caller's bad argument; a replayed entry with unusable contents is
// reported with TBS_ST_ERROR.
tbs_status_t invalid(const char *routine, int line, tbs_status_t st = TBS_ST_EINVAL) {
  return vob::logw::invalid(routine, kModule, line, st);
}

// Makes an empty text count as absent, which lets creation generate a name for "" as well as for
// null.
bool given(const char *text) { return text != nullptr && text[0] != '\0'; }

// With "vob/baseline" traced at level 1: the parent a component or a timeline,
// every activity a project-model activity.
tbs_status_t traced_kinds(Frame &f, tbs_dbid_t parent,
                          const std::vector<vob_checkpoint_cset_list_t> &activities) {
  // Without the trace this returns at once and costs no lookups, so callers must not rely on it as
  // their argument test.
  if (!imsg_trace_wanted(kSubsystem, 1)) return 0;
  vobh_t v = f.vobh();
  int32_t m = 0;
  if (parent == 0) return f.failed(invalid(f.routine(), __LINE__, TBS_ST_ERROR), __LINE__);
  if (tbs_status_t st = f.check(map_obj_get_mtype(v, parent, &m), __LINE__); st != 0) return st;
  // Neither of the two allowed meta-types can be named as the single expected one, so the test is
  // written out here instead of going through traced_kind.
  if (m != kMtypeComponent && m != kMtypeTimeline) {
    tbs_log_int_error(kSubsystem, vob::vob_table(), 0, kModule, __LINE__, nullptr, f.routine(),
                      utl_mtype_to_str(m));
    return f.failed(TBS_ST_ERROR, __LINE__);
  }
  for (const auto &a : activities)
    if (tbs_status_t st =
            vob::sfm::traced_kind(f, kSubsystem, kModule, a.dbid, kMtypeActivity, __LINE__);
        st != 0)
      return st;
  return 0;
}

// The baseline's record, released on every exit.
class Info {
 public:
  explicit Info(vobh_t v) : v_(v) {}
  // A copy would release the same record a second time.
  Info(const Info &) = delete;
  Info &operator=(const Info &) = delete;
  ~Info() {
    if (read_) (void)sfm_baseline_free_info(v_, &info_);
  }
  // Call it once per object: a second read would overwrite `info_` without releasing the first
  // record.
  tbs_status_t read(tbs_dbid_t baseline) {
    const tbs_status_t st = sfm_baseline_get_info(v_, baseline, STG_AREA_HEAP, &info_);
    // Noted before returning, so the destructor frees the record after a successful read and
    // leaves it alone after a failed one.
    read_ = st == 0;
    return st;
  }
  vob_sfm_baseline_info_t &info() { return info_; }

 private:
  vobh_t v_;
  vob_sfm_baseline_info_t info_{};
  bool read_ = false;
};

// Which text of the record a replacement changes.
enum class Field { kDeps, kDesc };

// The replacement of one text of the baseline's record, the other fields as
// they were.
tbs_status_t set_text(vobh_t v, const char *routine, Field field, tbs_dbid_t baseline,
                      const char *text, const vob_event_info_t *event,
                      const vob_oplog_ent_t *entry) {
  vob::trace_called(kSubsystem, routine);
  // An empty text is accepted and clears the field; null is refused for a fresh call.
  if (v == nullptr || (entry == nullptr && (baseline == 0 || text == nullptr)))
    return invalid(routine, __LINE__);
  if (!VOB_CHECK_HANDLE(v, kModule)) return TBS_ST_ERROR;
  const bool deps = field == Field::kDeps;
  const vob_oplog_op_t op = deps ? kDeps199 : kDesc200;
  const char *label = deps ? "modbaseline_dep_list" : "modbaseline_desc";
  Frame f(v, kSubsystem, routine, kModule);
  // `baseline` and `event` are passed by address because on replay they come from the entry. The
  // lambda tells the shared start which member of the payload holds the baseline's oid, as that
  // depends on the operation.
  tbs_status_t st = vob::sfm::start_on_object(
      f, label, op, entry, &baseline, &event,
      [deps](const vob_oplog_data_t &d) {
        return deps ? d.u.modbaseline_dep_list.baseline_oid : d.u.modbaseline_desc.baseline_oid;
      },
      __LINE__);
  if (st != 0) return st;
  if (entry != nullptr)
    text = deps ? f.payload().u.modbaseline_dep_list.dependencies
                : f.payload().u.modbaseline_desc.desc_p;
  if ((st = vob::sfm::traced_kind(f, kSubsystem, kModule, baseline, kMtypeBaseline, __LINE__)) != 0)
    return st;
  if ((st = f.check(acc_check_modbaseline(v, baseline), __LINE__)) != 0) return st;
  {
    Info old(v);
    if ((st = f.check(old.read(baseline), __LINE__)) != 0) return st;
    std::string copy;
    try {
      // The record needs a pointer to writable characters, which `text` does not offer. A null
      // text can still arrive from an entry and is stored as an empty one.
      copy = text != nullptr ? text : "";
    } catch (const std::bad_alloc &) {
      return f.failed(TBS_ST_ENOMEM, __LINE__);
    }
    // A shallow copy: for the dependency list text1 now points to `copy`, while text2, the parent
    // and its meta-type are still those of `old`. Both `old` and `copy` must therefore outlive the
    // database call, and the block ends just after it.
    vob_sfm_baseline_info_t record = old.info();
    (deps ? record.text1 : record.text2) = copy.data();
    if ((st = f.check_db(db_sfm_baseline_set_info(f.dbh(), uint32_t(baseline), &record),
                         __LINE__)) != 0)
      return st;
  }
  char comment[256] = "";
  // The comment stays empty on replay, and also when the message cannot be formatted; neither
  // stops the change.
  if (!f.replaying() && imsg_snprintf(comment, sizeof comment, table(), kUpdated) < 0)
    comment[0] = '\0';
  tbs_dbid_t ev = 0;
  if ((st = f.check(obj_add_event_com(v, baseline, kEvModify, kOpChbl, 0, event, comment,
                                      kCommentPrepend, &ev),
                    __LINE__)) != 0)
    return st;
  vob_oplog_data_t d{};
  if (!f.replaying()) {
    int replicated = 0;
    if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
    if (replicated) {
      d.op = op;
      tbs_oid_t oid{};
      if ((st = f.check(map_obj_get_oid(v, baseline, &oid), __LINE__)) != 0) return st;
      if (deps) {
        d.u.modbaseline_dep_list.baseline_oid = oid;
        // The payload borrows the caller's text, which is enough because f.log runs before this
        // function returns.
        d.u.modbaseline_dep_list.dependencies = const_cast<char *>(text);
      } else {
        d.u.modbaseline_desc.baseline_oid = oid;
        d.u.modbaseline_desc.desc_p = const_cast<char *>(text);
      }
    }
  }
  if ((st = f.log(f.replaying() ? nullptr : &d, ev, __LINE__)) != 0) return st;
  return f.end(__LINE__);
}

}  // namespace

// The entries keep C linkage and the library's export inside this file's
// namespace.
extern "C" {

// Needs a parent, since the name is built from it. Creation calls this too, with its own buffer,
// when no name was given.
QL_API tbs_status_t sfm_baseline_gen_name(vobh_t v, tbs_dbid_t parent, size_t size, char *buffer) {
  static const char kName[] = "sfm_baseline_gen_name";
  vob::trace_called(kSubsystem, kName);
  if (v == nullptr || parent == 0 || size == 0 || buffer == nullptr)
    return invalid(kName, __LINE__);
  return vob::sfm::name_after(v, parent, kTemplate, table(), kTrouble, size, buffer);
}

// Both sources, arguments and log entry, are first brought into the same form: `set` for the
// activities with their counts and `reorder` for the moves. Then come the object, its record, its
// change set and its place in the parent's list, in that order, because the later steps need the
// new id. The log entry is built last, from the same locals.
QL_API tbs_status_t sfm_baseline_create(vobh_t v, const char *name, const char *desc,
                                        vob_mtype_t parent_mtype, tbs_dbid_t parent,
                                        const char *deps, uint32_t count,
                                        const vob_sfm_activity_modcount_t *activities,
                                        int32_t position, uint32_t move_count, const int32_t *moves,
                                        const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                                        tbs_dbid_t *baseline) {
  static const char kName[] = "sfm_baseline_create";
  vob::trace_called(kSubsystem, kName);
  if (baseline != nullptr) *baseline = 0;
  if (v == nullptr) return invalid(kName, __LINE__);
  if (entry == nullptr) {
    // A null array is fine with a count of 0. With ids 5 and 0 the loop sets `listed` to false at
    // the second entry, and the call is refused before a transaction starts.
    bool listed = count == 0 || activities != nullptr;
    for (uint32_t i = 0; listed && i < count; ++i) listed = activities[i].activity_dbid != 0;
    if (parent == 0 || parent_mtype == 0 || !listed || baseline == nullptr ||
        (move_count > 0 && moves == nullptr))
      return invalid(kName, __LINE__);
  }
  if (!VOB_CHECK_HANDLE(v, kModule)) return TBS_ST_ERROR;
  Frame f(v, kSubsystem, kName, kModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if ((st = vob::sfm::level_gate(f, "mkbaseline", __LINE__)) != 0) return st;
  tbs_oid_t oid{};
  tbs_dbid_t master = 0;
  tbs_fstat_db_t received{};
  std::vector<vob_checkpoint_cset_list_t> set;
  std::vector<int32_t> reorder;
  try {
    if (entry != nullptr) {
      static constexpr Kind kKinds[] = {{kMk195, kMinLevel, "mkbaseline"}};
      if ((st = f.replay(entry, kKinds, 1, __LINE__)) != 0) return st;
      const auto &p = f.payload().u.mkbaseline;
      oid = p.baseline_oid;
      name = p.name_p;
      desc = p.desc_p;
      deps = p.dependencies;
      if ((st = f.dbid_of(p.parent_oid, &parent, __LINE__)) != 0) return st;
      if (parent == 0) return f.failed(invalid(kName, __LINE__, TBS_ST_ERROR), __LINE__);
      int32_t m = 0;
      if ((st = f.check(map_obj_get_mtype(v, parent, &m), __LINE__)) != 0) return st;
      // The entry carries the parent's oid alone, so its meta-type is looked up here; it decides
      // below which list the baseline joins.
      parent_mtype = m;
      // The counts come from the entry, so an array may be missing only if its count is 0. The
      // loops below index the arrays without a further test.
      if ((p.num_activities > 0 && (p.activity_oid == nullptr || p.mod_cnt == nullptr)) ||
          (p.num_reorder_ents > 0 && p.reorder_ents_p == nullptr))
        return f.failed(invalid(kName, __LINE__, TBS_ST_ERROR), __LINE__);
      set.resize(p.num_activities);
      for (uint32_t i = 0; i < p.num_activities; ++i) {
        // The entry holds two parallel arrays, joined here by index: oid i and count i become
        // element i of `set`.
        if ((st = f.dbid_of(p.activity_oid[i], &set[i].dbid, __LINE__)) != 0) return st;
        set[i].value = uint32_t(p.mod_cnt[i]);
      }
      position = p.enter_at_index;
      reorder.assign(p.reorder_ents_p, p.reorder_ents_p + p.num_reorder_ents);
      received = p.obj_fstat;
      if ((st = f.creation_master(&master, __LINE__)) != 0) return st;
      event = f.event();
    } else {
      set.resize(count);
      for (uint32_t i = 0; i < count; ++i)
        set[i] = {activities[i].activity_dbid, activities[i].modcount};
      reorder.assign(moves, moves + move_count);
      if ((st = f.check(ob_gen_oid(v, &oid), __LINE__)) != 0) return st;
      if ((st = f.local_replica(&master, __LINE__)) != 0) return st;
    }
  } catch (const std::bad_alloc &) {
    return f.failed(TBS_ST_ENOMEM, __LINE__);
  }
  if (master == 0) return f.failed(vob::logw::unexpected(kModule, __LINE__), __LINE__);
  if ((st = traced_kinds(f, parent, set)) != 0) return st;
  // Remembered as a flag because `wanted` holds a name in either case, and the name check below is
  // told whether it was generated.
  const bool asked = given(name);
  char wanted[vob::sfm::kNameSize] = "";
  if (asked) {
    // The comparison includes equality because the terminating null needs a place too. This test
    // is what makes the strcpy below fit.
    if (strlen(name) >= sizeof wanted) {
      tbs_log_int_error(kSubsystem, _tbs_cmsg_tbs_msg_table_adr(), kCommonBufferTooSmall, kModule,
                        __LINE__, nullptr);
      return f.failed(TBS_ST_ENAMETOOLONG, __LINE__);
    }
    std::strcpy(wanted, name);
  } else if ((st = f.check(sfm_baseline_gen_name(v, parent, sizeof wanted, wanted), __LINE__)) !=
             0) {
    return st;
  }
  char checked[vob::sfm::kNameSize] = "";
  // `wanted` stays as it was and `checked` receives the result, since the log needs the first and
  // the object the second.
  if ((st = f.check(
           utl_check_obj_name(v, kMtypeBaseline, wanted, f.replaying() ? f.entry_replica() : 0,
                              asked ? 0 : 1, UTL_CHECK_NAME_CHARS, sizeof checked, checked),
           __LINE__)) != 0)
    return st;
  vob::sfm::Owner owner;
  if ((st = vob::sfm::new_owner(f, f.replaying() ? &received : nullptr, &owner)) != 0) return st;
  tbs_dbid_t made = 0, created = 0;
  if ((st = f.check(obj_create_with_oid(v, &oid, checked, kMtypeBaseline, 0, master, event,
                                        &owner.fstat, &made, &created),
                    __LINE__)) != 0)
    return st;
  // The initializer goes by position: parent, its meta-type, dependency list, description. Missing
  // texts are stored as empty strings and not as null.
  vob_sfm_baseline_info_t info{parent, parent_mtype,
                               const_cast<char *>(deps != nullptr ? deps : ""),
                               const_cast<char *>(desc != nullptr ? desc : "")};
  if ((st = f.check_db(db_sfm_baseline_set_info(f.dbh(), uint32_t(made), &info), __LINE__)) != 0)
    return st;
  // An empty set is written as well, with a count of 0.
  if ((st = f.check_db(
           db_sfm_baseline_set_changeset(f.dbh(), uint32_t(made), uint32_t(set.size()), set.data()),
           __LINE__)) != 0)
    return st;
  // Without an event the time handed to the parent's list is 0.
  const time_t when = event != nullptr ? time_t(int64_t(event->time.tv_sec)) : time_t(0);
  const int32_t moving = int32_t(reorder.size());
  // Everything that is not a timeline is treated as a component. Deletion makes the same choice
  // from the stored meta-type, so the two have to be changed together.
  if (parent_mtype == kMtypeTimeline) {
    st = sfm_timeline_add_obj(v, parent, kKindBaseline, made, position, when, moving,
                              reorder.data());
  } else {
    st = sfm_component_baseline_add_obj(v, parent, made, position, when, moving, reorder.data());
  }
  if ((st = f.check(st, __LINE__)) != 0) return st;
  if (f.replaying()) {
    st = f.log(nullptr, created, __LINE__);
  } else {
    int replicated = 0;
    if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
    if (replicated) {
      vob_oplog_data_t d{};
      d.op = kMk195;
      auto &p = d.u.mkbaseline;
      // Declared outside the try block because the payload points into both vectors; they have to
      // live until f.append has returned.
      std::vector<tbs_oid_t> oids;
      std::vector<int32_t> counts;
      try {
        oids.assign(set.size(), TBS_OID_NULL);
        counts.resize(set.size());
      } catch (const std::bad_alloc &) {
        return f.failed(TBS_ST_ENOMEM, __LINE__);
      }
      for (size_t i = 0; i < set.size(); ++i) {
        // Reverses the join done on replay. A set of (7, 3) and (9, 1) gives the oids of 7 and 9
        // in one array and the counts 3 and 1 in the other, in the same order.
        if ((st = f.oid_of(set[i].dbid, &oids[i], __LINE__)) != 0) return st;
        counts[i] = int32_t(set[i].value);
      }
      p.baseline_oid = oid;
      // The name before the uniqueness check: the replaying replica makes it
      // unique its way.
      p.name_p = wanted;
      p.desc_p = const_cast<char *>(desc != nullptr ? desc : "");
      if ((st = f.oid_of(parent, &p.parent_oid, __LINE__)) != 0) return st;
      p.dependencies = const_cast<char *>(deps != nullptr ? deps : "");
      p.num_activities = uint32_t(set.size());
      // An empty vector may return a pointer that is not null, so null is written explicitly to go
      // with the count of 0.
      p.activity_oid = oids.empty() ? nullptr : oids.data();
      p.mod_cnt = counts.empty() ? nullptr : counts.data();
      if ((st = vob::sfm::payload_fstat(f, owner, &p.obj_fstat)) != 0) return st;
      p.enter_at_index = position;
      p.num_reorder_ents = uint32_t(reorder.size());
      p.reorder_ents_p = reorder.empty() ? nullptr : reorder.data();
      st = f.append(&d, created, __LINE__);
    }
  }
  if (st != 0) return st;
  if ((st = f.end(__LINE__)) != 0) return st;
  *baseline = made;
  return 0;
}

// Takes the baseline out of its parent's list first and destroys the object second, because the
// parent is known only from the baseline's own record.
QL_API tbs_status_t sfm_baseline_delete(vobh_t v, tbs_dbid_t baseline,
                                        const vob_event_info_t *event,
                                        const vob_oplog_ent_t *entry) {
  static const char kName[] = "sfm_baseline_delete";
  vob::trace_called(kSubsystem, kName);
  if (v == nullptr || (entry == nullptr && baseline == 0)) return invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, kModule)) return TBS_ST_ERROR;
  Frame f(v, kSubsystem, kName, kModule);
  tbs_status_t st = vob::sfm::start_on_object(
      f, "rmbaseline", kRm198, entry, &baseline, &event,
      [](const vob_oplog_data_t &d) { return d.u.rmbaseline.baseline_oid; }, __LINE__);
  if (st != 0) return st;
  if ((st = vob::sfm::traced_kind(f, kSubsystem, kModule, baseline, kMtypeBaseline, __LINE__)) != 0)
    return st;
  if ((st = f.check(acc_check_rm_sfm_vob_obj(v, baseline, kMtypeBaseline), __LINE__)) != 0)
    return st;
  // Read before anything is removed; the parent id and its meta-type are needed below, and the
  // record is released when the function returns.
  Info rec(v);
  if ((st = f.check(rec.read(baseline), __LINE__)) != 0) return st;
  const tbs_dbid_t parent = rec.info().dbid;
  if (rec.info().mtype == kMtypeTimeline) {
    st = sfm_timeline_delete_obj(v, parent, baseline);
  } else {
    st = sfm_component_baseline_delete_obj(v, parent, baseline);
  }
  if ((st = f.check(st, __LINE__)) != 0) return st;
  vob_oplog_data_t d{};
  d.op = kRm198;
  // The payload and the address of its oid member are both passed in. The oid is not set here, as
  // the shared routine deals with the baseline while it still exists.
  if ((st =
           vob::sfm::destroy_sub_object(f, baseline, kOpRmbl, parent, event, table(), kNotAvailable,
                                        kDestroyed, &d, &d.u.rmbaseline.baseline_oid)) != 0)
    return st;
  return f.end(__LINE__);
}

// Replaces the whole list and does not add to it; the description stays as it was.
QL_API tbs_status_t sfm_baseline_set_dep_list(vobh_t v, tbs_dbid_t baseline, const char *deps,
                                              const vob_event_info_t *event,
                                              const vob_oplog_ent_t *entry) {
  return set_text(v, "sfm_baseline_set_dep_list", Field::kDeps, baseline, deps, event, entry);
}

QL_API tbs_status_t sfm_baseline_set_desc(vobh_t v, tbs_dbid_t baseline, const char *desc,
                                          const vob_event_info_t *event,
                                          const vob_oplog_ent_t *entry) {
  return set_text(v, "sfm_baseline_set_desc", Field::kDesc, baseline, desc, event, entry);
}

}  // extern "C"

}  // namespace vob::sfm_baseline_w
