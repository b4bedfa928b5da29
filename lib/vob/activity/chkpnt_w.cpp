// Checkpoint writes: creation with its name, record, change-set list and timeline entry, in
// the payload form the VOB's feature level allows; the update of its title and configuration;
// deletion with its timeline entry.  Each a logged write, fresh or replayed.
#include <cstring>
#include <vector>

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "ks/strfmt.h"
#include "obj_logw_priv.h"
#include "sfm_create_priv.h"
#include "tbs/tbs_fstat.h"
#include "tbs/tbs_product.h"
#include "vob/access/acc.h"
#include "vob/activity/act_w.h"
#include "vob/activity/chkpnt.h"
#include "vob/activity/chkpnt_w.h"
#include "vob/object/ob.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_modes.h"
#include "vob/session/obj_v.h"
#include "vob/session/utl.h"
#include "vob/session/utl_name.h"
#include "vob/session/utl_v.h"

namespace {
namespace chkpnt_w {

using vob::logw::Frame;
using vob::logw::Kind;
using vob::logw::Trans;

constexpr const char kSubsystem[] = "vob/chkpnt";
constexpr const char kModule[] = "chkpnt_w";
constexpr const char kTemplate[] = "%n.chkpt.%Nd";
constexpr vob_mtype_t kMtypeActivity = 28, kMtypeCheckpoint = 33;
// The four creation ops match the four payload forms. A fresh creation writes 174 from feature
// level 5, 167 at level 4, 157 at levels 2 and 3, and 110 below that. Replay accepts each of them.
constexpr vob_oplog_op_t kMk110 = 110, kMod111 = 111, kRm117 = 117, kMk157 = 157, kMk167 = 167,
                         kMk174 = 174;
constexpr vob_evkind_t kEvDestroySub = 2, kEvModify = 6;
constexpr vob_op_t kOpModcheckpoint = 72, kOpRmcheckpoint = 76;
constexpr int kCommentPrepend = 2;
constexpr int32_t kTimelineCheckpoint = 3;
constexpr int32_t kIndexLevel = 4, kReorderLevel = 5, kDbFstatLevel = 2;
constexpr size_t kSelectorSize = 1024;
constexpr vob_wkobj_t kWkVobObject = 1;
// Bits of one mask, so 3 updates both the title and the configuration, and 0 leaves the record's
// contents as they were.
constexpr vob_chkpnt_update_t kUpdateTitle = 1, kUpdateConfig = 2;
// Index of the common table's "String buffer too small.\n".
constexpr int kCommonBufferTooSmall = 45;

// Indexes of the module's table.
enum : int { kUpdated = 0, kTrouble = 1, kDestroyed = 2, kNotAvailable = 3 };

const imsg_msg_table_t *table() { return _chkpnt_vob_msg_table_adr(); }

tbs_status_t invalid(const char *routine, int line, tbs_status_t st = TBS_ST_EINVAL) {
  return vob::logw::invalid(routine, kModule, line, st);
}

// With "vob/chkpnt" traced at level 1: `obj` given and of meta-type `wanted`.
tbs_status_t traced_kind(Trans &t, tbs_dbid_t obj, vob_mtype_t wanted, int line) {
  // A diagnostic only: without tracing a wrong meta-type passes here unnoticed, so callers can't
  // rely on this as validation.
  if (!imsg_trace_wanted(kSubsystem, 1)) return 0;
  if (obj == 0) return t.failed(invalid(t.routine(), line, TBS_ST_ERROR), line);
  int32_t m = 0;
  if (tbs_status_t st = t.check(map_obj_get_mtype(t.vobh(), obj, &m), line); st != 0) return st;
  if (m == wanted) return 0;
  tbs_log_int_error(kSubsystem, vob::vob_table(), 0, kModule, line, nullptr, t.routine(),
                    utl_mtype_to_str(m));
  return t.failed(TBS_ST_ERROR, line);
}

// An empty selector counts as a failure too, so the deletion comment names the checkpoint by the
// "not available" text rather than by nothing. The buffer must hold at least one byte.
void selector_of(vobh_t v, tbs_dbid_t obj, char *out, size_t size) {
  if (obj_get_selector(v, obj, size, out) != 0 || out[0] == '\0')
    (void)imsg_snprintf(out, size, table(), kNotAvailable);
}

// The refusal of a form below its feature level.
tbs_status_t too_low(Trans &t, const char *label, int32_t level, int line) {
  imsg_print(IMSG_KIND_ERROR, vob::vob_table(), vob::logw::kVobLevelTooLow, label, int(level));
  return t.failed(TBS_ST_FEATURE_LEVEL_TOO_LOW, line);
}

// What a creation's payload carries in each of its four forms.
struct Created {
  // The name, title and spec pointers are borrowed, from the payload on replay and from the
  // creation's arguments and buffers otherwise. The vectors hold their own copies.
  tbs_oid_t oid{};
  const char *name = nullptr;
  const char *title = nullptr;
  tbs_oid_t activity{};
  vob_config_kind_t kind = 0;
  const char *spec = nullptr;
  std::vector<tbs_oid_t> acts;
  std::vector<int32_t> counts;
  // Stays -1, meaning no index given, for the two older forms, which have no index field.
  int32_t index = -1;
  std::vector<int32_t> reorder;
};

// A template because the four payload structs are distinct types that share these field names.
// What differs between them, the index, the reorder list and the fstat, is left to the caller.
template <class P>
void take_common(const P &p, Created *c) {
  c->oid = p.checkpoint_oid;
  c->name = p.name_p;
  c->title = p.title_p;
  c->activity = p.act_oid;
  c->kind = p.config_kind;
  c->spec = p.config_spec;
  // Both arrays must be present or neither is taken. That keeps `acts` and `counts` equally long,
  // which the replay loop relies on when it indexes `counts` by a position in `acts`.
  if (p.count > 0 && p.activity_oid != nullptr && p.mod_cnt != nullptr) {
    c->acts.assign(p.activity_oid, p.activity_oid + p.count);
    c->counts.assign(p.mod_cnt, p.mod_cnt + p.count);
  }
}

// The reverse of take_common. The payload only points into `c`, so `c` must stay alive and
// unchanged until the payload has been appended. The casts are there because the payload fields
// aren't const.
template <class P>
void give_common(const P *, const Created &c, P *p) {
  p->checkpoint_oid = c.oid;
  p->name_p = const_cast<char *>(c.name);
  p->title_p = const_cast<char *>(c.title);
  p->act_oid = c.activity;
  p->config_kind = c.kind;
  p->config_spec = const_cast<char *>(c.spec);
  p->count = uint32_t(c.acts.size());
  // An empty list travels as count 0 with null arrays, the case take_common reads back as empty.
  p->activity_oid = c.acts.empty() ? nullptr : const_cast<tbs_oid_t *>(c.acts.data());
  p->mod_cnt = c.counts.empty() ? nullptr : const_cast<int32_t *>(c.counts.data());
}

}  // namespace chkpnt_w
}  // namespace

extern "C" {

// Needs an activity, since the name is built by name_after from the module's template for that
// activity. chkpnt_create calls it inside its own transaction when no name was asked for.
tbs_status_t chkpnt_gen_name(vobh_t v, tbs_dbid_t activity, size_t size, char *name) {
  static const char kName[] = "chkpnt_gen_name";
  vob::trace_called(chkpnt_w::kSubsystem, kName);
  if (v == nullptr || activity == 0 || size == 0 || name == nullptr)
    return chkpnt_w::invalid(kName, __LINE__);
  return vob::sfm::name_after(v, activity, chkpnt_w::kTemplate, chkpnt_w::table(),
                              chkpnt_w::kTrouble, size, name);
}

// Runs as one write in a fixed order: gather the inputs, check access and name, create the object,
// store its record and list, enter it in the timeline, then log. With `entry` given, the payload
// replaces the caller's name, title, activity, configuration, list, index, reordering and event,
// so the activity may then be 0.
tbs_status_t chkpnt_create(vobh_t v, const char *name, const char *title, tbs_dbid_t activity,
                           vob_config_kind_t config_kind, const char *config_spec,
                           uint32_t count, const vob_checkpoint_cset_list_t *entries,
                           int32_t index, uint32_t reorder_count, const int32_t *reorder,
                           const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                           tbs_dbid_t *checkpoint) {
  static const char kName[] = "chkpnt_create";
  vob::trace_called(chkpnt_w::kSubsystem, kName);
  // Cleared before the argument checks and set only after the transaction has ended, so a failed
  // call never hands back the id of a checkpoint that wasn't kept.
  if (checkpoint != nullptr) *checkpoint = 0;
  // A null `entries` is fine when `count` is 0. Otherwise each entry needs a nonzero dbid, and the
  // loop stops at the first that lacks one: dbids 5, 0, 7 end it at the second.
  bool listed = count == 0 || entries != nullptr;
  for (uint32_t i = 0; listed && i < count; ++i) listed = entries[i].dbid != 0;
  if (v == nullptr || !listed || (reorder_count > 0 && reorder == nullptr) ||
      (entry == nullptr && activity == 0))
    return chkpnt_w::invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, chkpnt_w::kModule)) return TBS_ST_ERROR;
  vob::logw::Frame f(v, chkpnt_w::kSubsystem, kName, chkpnt_w::kModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  // Read on both paths, but used only by a fresh creation, to refuse an index and to pick the
  // payload form.
  int32_t level = 0;
  if ((st = f.check(map_get_feature_level(v, &level), __LINE__)) != 0) return st;
  std::vector<vob_checkpoint_cset_list_t> list;
  std::vector<int32_t> moved;
  tbs_oid_t oid{};
  tbs_dbid_t master = 0;
  tbs_fstat_db_t received{};
  if (entry != nullptr) {
    // Each op is paired with the feature level its form belongs to and the label for that form.
    // The oldest form has level 0 and no label.
    static constexpr vob::logw::Kind kKinds[] = {
        {chkpnt_w::kMk174, chkpnt_w::kReorderLevel, "V7 mkcheckpoint"},
        {chkpnt_w::kMk167, chkpnt_w::kIndexLevel, "V6 mkcheckpoint"},
        {chkpnt_w::kMk157, chkpnt_w::kDbFstatLevel, "v4 checkpoint create"},
        {chkpnt_w::kMk110, 0, nullptr}};
    if ((st = f.replay(entry, kKinds, 4, __LINE__)) != 0) return st;
    const vob_oplog_data_t &d = f.payload();
    chkpnt_w::Created c;
    switch (d.op) {
      case chkpnt_w::kMk174:
        chkpnt_w::take_common(d.u.mkcheckpoint, &c);
        c.index = d.u.mkcheckpoint.enter_at_index;
        if (d.u.mkcheckpoint.num_reorder_ents > 0 && d.u.mkcheckpoint.reorder_ents_p != nullptr)
          c.reorder.assign(d.u.mkcheckpoint.reorder_ents_p,
                           d.u.mkcheckpoint.reorder_ents_p + d.u.mkcheckpoint.num_reorder_ents);
        received = d.u.mkcheckpoint.obj_fstat;
        break;
      case chkpnt_w::kMk167:
        take_common(d.u.mkcheckpoint_v5, &c);
        c.index = d.u.mkcheckpoint_v5.enter_at_index;
        received = d.u.mkcheckpoint_v5.obj_fstat;
        break;
      case chkpnt_w::kMk157:
        take_common(d.u.mkcheckpoint_v4, &c);
        received = d.u.mkcheckpoint_v4.obj_fstat;
        break;
      case chkpnt_w::kMk110:
        take_common(d.u.mkcheckpoint_v3, &c);
        // The oldest form carries its fstat in another layout. It is converted here so that every
        // accepted op leaves `received` in the database layout that new_owner takes.
        tbs_fstat_cvt_to_db(&d.u.mkcheckpoint_v3.obj_fstat, 1, &received);
        break;
      default:
        return f.failed(vob::logw::unexpected(chkpnt_w::kModule, __LINE__), __LINE__);
    }
    // These pointers lead into the payload, not into `c`, so they don't depend on `c`, which goes
    // away at the end of this block.
    oid = c.oid;
    name = c.name;
    title = c.title;
    config_kind = c.kind;
    config_spec = c.spec;
    index = c.index;
    if ((st = f.dbid_of(c.activity, &activity, __LINE__)) != 0) return st;
    // Payloads name activities by oid, while the database calls below take dbids. Each oid is
    // translated in place, keeping the order and its count.
    list.resize(c.acts.size());
    for (size_t i = 0; i < c.acts.size(); ++i) {
      if ((st = f.dbid_of(c.acts[i], &list[i].dbid, __LINE__)) != 0) return st;
      list[i].value = uint32_t(c.counts[i]);
    }
    moved = std::move(c.reorder);
    if ((st = f.creation_master(&master, __LINE__)) != 0) return st;
    event = f.event();
  } else {
    // An index of -1 asks for nothing special and passes at any level. At level 3, an index of 0
    // is refused while -1 goes on, because the forms below level 4 couldn't carry the index to
    // other replicas.
    if (index != -1 && level < chkpnt_w::kIndexLevel)
      return chkpnt_w::too_low(f, "V6 mkcheckpoint", chkpnt_w::kIndexLevel, __LINE__);
    list.assign(entries, entries + count);
    if (reorder_count > 0) moved.assign(reorder, reorder + reorder_count);
    // Only a fresh creation generates an oid. Replay reuses the logged one, so the checkpoint has
    // the same identity in each replica.
    if ((st = f.check(ob_gen_oid(v, &oid), __LINE__)) != 0) return st;
    if ((st = f.local_replica(&master, __LINE__)) != 0) return st;
  }
  // Both paths meet here, and neither may create an object without a master replica.
  if (master == 0) return f.failed(vob::logw::unexpected(chkpnt_w::kModule, __LINE__), __LINE__);
  if ((st = chkpnt_w::traced_kind(f, activity, chkpnt_w::kMtypeActivity, __LINE__)) != 0) return st;
  for (const vob_checkpoint_cset_list_t &e : list)
    if ((st = chkpnt_w::traced_kind(f, e.dbid, chkpnt_w::kMtypeActivity, __LINE__)) != 0) return st;
  if ((st = f.check(acc_check_mkcheckpoint(v, activity), __LINE__)) != 0) return st;
  // A null name and an empty one both mean that the name is to be generated.
  const bool asked = name != nullptr && name[0] != '\0';
  char wanted[vob::sfm::kNameSize] = "";
  if (asked) {
    // The comparison includes equality to keep room for the terminating zero: a buffer of N bytes
    // takes a name of at most N - 1 characters. A longer one is refused, not cut.
    if (strlen(name) >= sizeof wanted) {
      tbs_log_int_error(chkpnt_w::kSubsystem, _tbs_cmsg_tbs_msg_table_adr(),
                        chkpnt_w::kCommonBufferTooSmall, chkpnt_w::kModule, __LINE__, nullptr);
      return f.failed(TBS_ST_ENAMETOOLONG, __LINE__);
    }
    memcpy(wanted, name, strlen(name) + 1);
  } else if ((st = f.check(chkpnt_gen_name(v, activity, sizeof wanted, wanted), __LINE__)) != 0) {
    return st;
  }
  // Kept apart from `wanted`, because the object is created under the checked name while the
  // payload carries the name as it was before the check.
  char checked[vob::sfm::kNameSize] = "";
  // The check is told which replica the entry came from, or 0 for a fresh creation, and whether
  // the name was generated (1) or asked for (0).
  if ((st = f.check(utl_check_obj_name(v, chkpnt_w::kMtypeCheckpoint, wanted,
                                       f.replaying() ? f.entry_replica() : 0, asked ? 0 : 1,
                                       UTL_CHECK_NAME_CHARS, sizeof checked, checked),
                    __LINE__)) != 0)
    return st;
  // On replay the owner is worked out from the fstat received in the payload. A fresh creation has
  // none to offer and passes null.
  vob::sfm::Owner owner;
  if ((st = vob::sfm::new_owner(f, f.replaying() ? &received : nullptr, &owner)) != 0) return st;
  tbs_dbid_t made = 0, created = 0;
  if ((st = f.check(obj_create_with_oid(v, &oid, checked, chkpnt_w::kMtypeCheckpoint, 0, master,
                                        event, &owner.fstat, &made, &created),
                    __LINE__)) != 0)
    return st;
  // Here `name` holds the title, not the object's name, and `dbid` holds the activity.
  // chkpnt_delete reads that `dbid` back to find the timeline to remove the checkpoint from.
  vob_checkpoint_info_t info{};
  info.dbid = activity;
  info.name = const_cast<char *>(title);
  info.kind = config_kind;
  info.text = const_cast<char *>(config_spec);
  if ((st = f.check_db(db_checkpoint_set_info(f.dbh(), uint32_t(made), &info), __LINE__)) != 0)
    return st;
  // An empty vector may return a null data pointer, so a count of 0 goes with the address of a
  // real, unused entry instead.
  static const vob_checkpoint_cset_list_t kNoList{};
  if ((st = f.check_db(db_checkpoint_set_cset_list(f.dbh(), uint32_t(made), uint32_t(list.size()),
                                                   list.empty() ? &kNoList : list.data()),
                       __LINE__)) != 0)
    return st;
  const time_t when = event != nullptr ? time_t(int64_t(event->time.tv_sec)) : time_t(0);
  if ((st = f.check(
           act_timeline_add_obj(v, activity, chkpnt_w::kTimelineCheckpoint, made, index, when,
                                int32_t(moved.size()), moved.empty() ? nullptr : moved.data()),
           __LINE__)) != 0)
    return st;
  // A replayed creation passes no payload of its own, as the entry already exists. Only a fresh
  // one in a replicated VOB has to build a payload.
  if (f.replaying()) {
    st = f.log(nullptr, created, __LINE__);
  } else {
    int replicated = 0;
    if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
    if (replicated) {
      // The name before its check: the replaying replica checks it against its own names.
      chkpnt_w::Created c;
      c.oid = oid;
      c.name = wanted;
      c.title = title;
      c.kind = config_kind;
      c.spec = config_spec;
      // Dbids are turned into oids for the log, mirroring the dbid_of calls of the replay path.
      if ((st = f.oid_of(activity, &c.activity, __LINE__)) != 0) return st;
      c.acts.resize(list.size());
      c.counts.resize(list.size());
      for (size_t i = 0; i < list.size(); ++i) {
        if ((st = f.oid_of(list[i].dbid, &c.acts[i], __LINE__)) != 0) return st;
        c.counts[i] = int32_t(list[i].value);
      }
      vob_oplog_data_t d{};
      // Takes the newest form the level allows, testing from the top down. Level 3 fails the tests
      // for 5 and 4 and writes op 157, which has no index field. Nothing is lost by that, since an
      // index other than -1 was refused earlier at this level.
      if (level >= chkpnt_w::kReorderLevel) {
        d.op = chkpnt_w::kMk174;
        auto &p = d.u.mkcheckpoint;
        chkpnt_w::give_common(&p, c, &p);
        p.enter_at_index = index;
        p.num_reorder_ents = uint32_t(moved.size());
        p.reorder_ents_p = moved.empty() ? nullptr : moved.data();
        st = vob::sfm::payload_fstat(f, owner, &p.obj_fstat);
      } else if (level >= chkpnt_w::kIndexLevel) {
        d.op = chkpnt_w::kMk167;
        auto &p = d.u.mkcheckpoint_v5;
        chkpnt_w::give_common(&p, c, &p);
        p.enter_at_index = index;
        st = vob::sfm::payload_fstat(f, owner, &p.obj_fstat);
      } else if (level >= chkpnt_w::kDbFstatLevel) {
        d.op = chkpnt_w::kMk157;
        chkpnt_w::give_common(&d.u.mkcheckpoint_v4, c, &d.u.mkcheckpoint_v4);
        st = vob::sfm::payload_fstat(f, owner, &d.u.mkcheckpoint_v4.obj_fstat);
      } else {
        d.op = chkpnt_w::kMk110;
        chkpnt_w::give_common(&d.u.mkcheckpoint_v3, c, &d.u.mkcheckpoint_v3);
        st = vob::sfm::payload_fstat(f, owner, &d.u.mkcheckpoint_v3.obj_fstat);
      }
      // A failed payload_fstat in any of the branches skips the append and is returned just below,
      // before the transaction is ended.
      if (st == 0) st = f.append(&d, created, __LINE__);
    }
  }
  if (st != 0) return st;
  if ((st = f.end(__LINE__)) != 0) return st;
  if (checkpoint != nullptr) *checkpoint = made;
  return 0;
}

// Reads the stored record, overlays the fields chosen by `flags` and writes it back whole, then
// adds a modify event and logs. On replay the entry supplies the checkpoint, flags, values and
// event.
tbs_status_t chkpnt_update(vobh_t v, tbs_dbid_t checkpoint, vob_chkpnt_update_t flags,
                           const char *title, vob_config_kind_t config_kind,
                           const char *config_spec, const vob_event_info_t *event,
                           const vob_oplog_ent_t *entry) {
  static const char kName[] = "chkpnt_update";
  vob::trace_called(chkpnt_w::kSubsystem, kName);
  if (v == nullptr || (entry == nullptr && checkpoint == 0))
    return chkpnt_w::invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, chkpnt_w::kModule)) return TBS_ST_ERROR;
  vob::logw::Frame f(v, chkpnt_w::kSubsystem, kName, chkpnt_w::kModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if (entry != nullptr) {
    static constexpr vob::logw::Kind kKinds[] = {{chkpnt_w::kMod111, 0, nullptr}};
    if ((st = f.replay(entry, kKinds, 1, __LINE__)) != 0) return st;
    const auto &p = f.payload().u.modcheckpoint;
    if ((st = f.dbid_of(p.checkpoint_oid, &checkpoint, __LINE__)) != 0) return st;
    // A translation can succeed and still yield 0. The argument check lets 0 through on replay, so
    // it has to be refused here.
    if (checkpoint == 0)
      return f.failed(chkpnt_w::invalid(kName, __LINE__, TBS_ST_ERROR), __LINE__);
    flags = p.update;
    title = p.title_p;
    config_kind = p.config_kind;
    config_spec = p.config_spec;
    event = f.event();
  }
  if ((st = chkpnt_w::traced_kind(f, checkpoint, chkpnt_w::kMtypeCheckpoint, __LINE__)) != 0)
    return st;
  if ((st = f.check(acc_check_modcheckpoint(v, checkpoint), __LINE__)) != 0) return st;
  vob_checkpoint_info_t cur{};
  if ((st = f.check_db(db_checkpoint_get_info(f.dbh(), uint32_t(checkpoint), &cur), __LINE__)) !=
      0)
    return st;
  // A shallow copy: fields that aren't updated still point to text owned by `cur`. So `cur` must
  // not be freed until `next` has been written.
  vob_checkpoint_info_t next = cur;
  if ((flags & chkpnt_w::kUpdateTitle) != 0) next.name = const_cast<char *>(title);
  if ((flags & chkpnt_w::kUpdateConfig) != 0) {
    next.kind = config_kind;
    next.text = const_cast<char *>(config_spec);
  }
  // The record is freed even when the write fails, and the write's status wins. If the write gives
  // 0 and the free gives 5, 5 is reported; if both fail, only the write's status is.
  const int32_t written = db_checkpoint_set_info(f.dbh(), uint32_t(checkpoint), &next);
  const int32_t freed = db_checkpoint_free_info(f.dbh(), &cur);
  if ((st = f.check_db(written != 0 ? written : freed, __LINE__)) != 0) return st;
  // Only a fresh update composes a comment; replay passes it empty. A failed format also clears
  // it, so no partial text reaches the event.
  char comment[chkpnt_w::kSelectorSize] = "";
  if (!f.replaying() &&
      imsg_snprintf(comment, sizeof comment, chkpnt_w::table(), chkpnt_w::kUpdated) < 0)
    comment[0] = '\0';
  tbs_dbid_t ev = 0;
  if ((st =
           f.check(obj_add_event_com(v, checkpoint, chkpnt_w::kEvModify, chkpnt_w::kOpModcheckpoint,
                                     0, event, comment, chkpnt_w::kCommentPrepend, &ev),
                   __LINE__)) != 0)
    return st;
  vob_oplog_data_t d{};
  if (!f.replaying()) {
    int replicated = 0;
    if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
    if (replicated) {
      d.op = chkpnt_w::kMod111;
      auto &p = d.u.modcheckpoint;
      // The flags travel with both values, so replay makes the same choice. With flags 1 the
      // configuration is in the payload too, but replay leaves the stored one alone.
      p.update = flags;
      p.title_p = const_cast<char *>(title);
      p.config_kind = config_kind;
      p.config_spec = const_cast<char *>(config_spec);
      if ((st = f.oid_of(checkpoint, &p.checkpoint_oid, __LINE__)) != 0) return st;
    }
  }
  if ((st = f.log(f.replaying() ? nullptr : &d, ev, __LINE__)) != 0) return st;
  return f.end(__LINE__);
}

// The order matters: whatever needs the checkpoint, its record, selector and oid, is read before
// obj_delete. The payload is appended only when `log` is 1.
tbs_status_t chkpnt_delete(vobh_t v, tbs_dbid_t checkpoint, const vob_event_info_t *event,
                           const vob_oplog_ent_t *entry, int log) {
  static const char kName[] = "chkpnt_delete";
  vob::trace_called(chkpnt_w::kSubsystem, kName);
  if (v == nullptr || (entry == nullptr && checkpoint == 0))
    return chkpnt_w::invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, chkpnt_w::kModule)) return TBS_ST_ERROR;
  vob::logw::Frame f(v, chkpnt_w::kSubsystem, kName, chkpnt_w::kModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if (entry != nullptr) {
    static constexpr vob::logw::Kind kKinds[] = {{chkpnt_w::kRm117, 0, nullptr}};
    if ((st = f.replay(entry, kKinds, 1, __LINE__)) != 0) return st;
    if ((st = f.dbid_of(f.payload().u.rmcheckpoint.checkpoint_oid, &checkpoint, __LINE__)) != 0)
      return st;
    if (checkpoint == 0)
      return f.failed(chkpnt_w::invalid(kName, __LINE__, TBS_ST_ERROR), __LINE__);
    event = f.event();
  }
  if ((st = chkpnt_w::traced_kind(f, checkpoint, chkpnt_w::kMtypeCheckpoint, __LINE__)) != 0)
    return st;
  if ((st = f.check(acc_check_rmcheckpoint(v, checkpoint), __LINE__)) != 0) return st;
  vob_checkpoint_info_t info{};
  if ((st = f.check_db(db_checkpoint_get_info(f.dbh(), uint32_t(checkpoint), &info), __LINE__)) !=
      0)
    return st;
  // The record is released on every exit from here.
  struct Release {
    db_db_h_t dbh;
    vob_checkpoint_info_t *info;
    ~Release() { (void)db_checkpoint_free_info(dbh, info); }
  } release{f.dbh(), &info};
  // The activity isn't an argument; it comes from the checkpoint's own record, where chkpnt_create
  // stored it.
  const tbs_dbid_t activity = info.dbid;
  if ((st = f.check(act_timeline_delete_obj(v, activity, checkpoint), __LINE__)) != 0) return st;
  char comment[chkpnt_w::kSelectorSize] = "";
  if (!f.replaying()) {
    char selector[chkpnt_w::kSelectorSize] = "";
    // Must come before the deletion, while the checkpoint still has a selector to show in the
    // comment.
    chkpnt_w::selector_of(v, checkpoint, selector, sizeof selector);
    if (imsg_snprintf(comment, sizeof comment, chkpnt_w::table(), chkpnt_w::kDestroyed, selector) <
        0)
      comment[0] = '\0';
  }
  // Unlike an update, the event goes on the VOB's object and names the activity, because the
  // checkpoint itself is gone by the end of this call.
  tbs_dbid_t vob_obj = 0, ev = 0;
  if ((st = f.check(map_get_wk_obj(v, chkpnt_w::kWkVobObject, &vob_obj), __LINE__)) != 0) return st;
  if ((st =
           f.check(obj_add_event_com(v, vob_obj, chkpnt_w::kEvDestroySub, chkpnt_w::kOpRmcheckpoint,
                                     activity, event, comment, chkpnt_w::kCommentPrepend, &ev),
                   __LINE__)) != 0)
    return st;
  int replicated = 0;
  if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
  vob_oplog_data_t d{};
  if (replicated && !f.replaying()) {
    d.op = chkpnt_w::kRm117;
    // Fetched now because the dbid can no longer be translated once the object is deleted.
    if ((st = f.check(map_obj_get_oid(v, checkpoint, &d.u.rmcheckpoint.checkpoint_oid),
                      __LINE__)) != 0)
      return st;
  }
  // The name cache step follows the deletion, and its failure fails the whole call.
  if ((st = f.check(obj_delete(v, checkpoint, event), __LINE__)) != 0 ||
      (st = f.check(map_name_cache_action(v, 3), __LINE__)) != 0)
    return st;
  // With any other `log` value the checkpoint is still deleted and its event added, but nothing is
  // appended. Replay passes null in place of a payload.
  if (log == 1 && replicated &&
      (st = f.append(f.replaying() ? nullptr : &d, ev, __LINE__)) != 0)
    return st;
  return f.end(__LINE__);
}

}  // extern "C"
