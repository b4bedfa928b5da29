// Timeline writes of the project model: creation and deletion as logged writes (fresh or
// replayed), and the three list operations that baselines and hyperlinks call inside their own
// logged writes.  A list change reads the whole list and writes it back whole in one write
// transaction.
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "db_server/db_procs.h"
#include "obj_logw_priv.h"
#include "sfm_create_priv.h"
#include "sfm_w_priv.h"
#include "vob/access/acc.h"
#include "vob/activity/sfm_timeline.h"
#include "vob/activity/sfm_timeline_w.h"
#include "vob/object/hlink.h"
#include "vob/object/ob.h"
#include "vob/object/obj.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_modes.h"
#include "vob/session/obj_v.h"
#include "vob/session/utl.h"

namespace {
namespace sfm_timeline_w {

using vob::logw::Frame;
using vob::logw::Kind;
using vob::logw::Trans;

// Creates and deletes timelines as logged writes and edits their lists of entries. Create and
// delete follow one path for fresh and replayed calls, with the arguments taken from the caller or
// from the entry. The list calls use a plain Trans and write no entry of their own. Adding and
// removing an object load the old list, build a new one in memory, release the old one and store
// the result whole, so nothing is written until the new list is complete. Setting the list skips
// the read and stores the caller's array after checking each entry.
constexpr const char kSubsystem[] = "vob/timeline";
constexpr const char kModule[] = "sfm_timeline_w";
constexpr vob_mtype_t kMtypeTimeline = 40, kMtypeBaseline = 41;
constexpr vob_oplog_op_t kMk180 = 180, kRm181 = 181;
constexpr vob_evkind_t kEvDestroySub = 2;
constexpr vob_op_t kOpRmtimeline = 119;
constexpr int kCommentPrepend = 2;
constexpr int32_t kMinLevel = vob::sfm::kWriteLevel;
constexpr size_t kSelectorSize = 1024;
constexpr vob_wkobj_t kWkVobObject = 1, kWkTimelineType = 62;
// The values must stay contiguous, because valid kinds are tested as a range from kKindFoundation
// to kKindBaseline.
constexpr int32_t kKindFoundation = 1, kKindIntegration = 2, kKindBaseline = 3;

// Indexes of the timeline modules' table.
enum : int { kNotAvailable = 0, kDestroyed = 1, kDuplicate = 2, kNotInList = 3 };

const imsg_msg_table_t *table() { return _sfm_timeline_vob_msg_table_adr(); }

tbs_status_t invalid(const char *routine, int line, tbs_status_t st = TBS_ST_EINVAL) {
  return vob::logw::invalid(routine, kModule, line, st);
}

using vob::sfm::level_gate;

// The meta-type test of a programming error, made only while "vob/timeline" is traced at
// level 1: outside any transaction, and inside the operation's through its failure path.
tbs_status_t traced_kind(const char *routine, vobh_t v, tbs_dbid_t obj, vob_mtype_t wanted,
                         int line) {
  return vob::sfm::traced_kind(kSubsystem, kModule, routine, v, obj, wanted, line);
}
tbs_status_t traced_kind(Trans &t, tbs_dbid_t obj, vob_mtype_t wanted, int line) {
  return vob::sfm::traced_kind(t, kSubsystem, kModule, obj, wanted, line);
}

// The timeline's list, released on every exit.
class List {
 public:
  explicit List(vobh_t v) : v_(v) {}
  // Copying is ruled out because two copies would release the same entries twice.
  List(const List &) = delete;
  List &operator=(const List &) = delete;
  // Has no way to report a status, so the list calls release explicitly on their normal path and
  // leave this for early returns.
  ~List() { (void)release(); }
  tbs_status_t read(tbs_dbid_t timeline) {
    return sfm_timeline_get_timelines(v_, timeline, STG_AREA_HEAP, &entries_, &count_);
  }
  // The pointer is cleared before the free call, so the destructor does nothing afterwards, even
  // if that call failed. The count is kept, as the call needs it.
  tbs_status_t release() {
    if (entries_ == nullptr) return 0;
    vob_timeline_t *e = entries_;
    entries_ = nullptr;
    return sfm_timeline_free_timeline(v_, e, count_);
  }
  // The pointer is valid until release; the add and delete calls copy what they need into a vector
  // first.
  const vob_timeline_t *entries() const { return entries_; }
  int32_t count() const { return count_; }

 private:
  vobh_t v_;
  vob_timeline_t *entries_ = nullptr;
  int32_t count_ = 0;
};

// Replaces the stored list as a whole, so entries missing from the vector are gone afterwards.
tbs_status_t write_list(Trans &t, tbs_dbid_t timeline, const std::vector<vob_timeline_t> &list,
                        int line) {
  return t.check_db(db_sfm_timeline_set_baseline(t.dbh(), uint32_t(timeline),
                                                 uint32_t(list.size()), list.data()),
                    line);
}

}  // namespace sfm_timeline_w
}  // namespace

extern "C" {

// Makes the timeline object and then records its stream. A fresh call generates the oid and takes
// the local replica as master; a replay takes the oid, name, file status, stream, master and event
// from the entry, so the caller's values for them do not count.
tbs_status_t sfm_timeline_create(vobh_t v, const char *name, tbs_dbid_t stream,
                                 const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                                 tbs_dbid_t *timeline) {
  static const char kName[] = "sfm_timeline_create";
  vob::trace_called(sfm_timeline_w::kSubsystem, kName);
  if (timeline != nullptr) *timeline = 0;
  if (v == nullptr || (entry == nullptr && timeline == nullptr))
    return sfm_timeline_w::invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, sfm_timeline_w::kModule)) return TBS_ST_ERROR;
  vob::logw::Frame f(v, sfm_timeline_w::kSubsystem, kName, sfm_timeline_w::kModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if ((st = vob::sfm::level_gate(f, "mktimeline", __LINE__)) != 0) return st;
  tbs_oid_t oid{};
  tbs_dbid_t master = 0;
  tbs_fstat_db_t received{};
  if (entry != nullptr) {
    static constexpr vob::logw::Kind kKinds[] = {
        {sfm_timeline_w::kMk180, sfm_timeline_w::kMinLevel, "mktimeline"}};
    if ((st = f.replay(entry, kKinds, 1, __LINE__)) != 0) return st;
    const auto &p = f.payload().u.mktimeline;
    // The received oid is kept so that a later delete entry, which names the timeline by oid,
    // finds this object.
    oid = p.timeline_oid;
    name = p.name_p;
    received = p.obj_fstat;
    if ((st = f.dbid_of(p.stream_oid, &stream, __LINE__)) != 0) return st;
    if ((st = f.creation_master(&master, __LINE__)) != 0) return st;
    event = f.event();
  } else {
    if ((st = f.check(ob_gen_oid(v, &oid), __LINE__)) != 0) return st;
    if ((st = f.local_replica(&master, __LINE__)) != 0) return st;
  }
  // Catches a master left at 0 by either branch before the object is created with it.
  if (master == 0)
    return f.failed(vob::logw::unexpected(sfm_timeline_w::kModule, __LINE__), __LINE__);
  if ((st = f.check(acc_check_mk_sfm_vob_obj(v, sfm_timeline_w::kMtypeTimeline), __LINE__)) != 0)
    return st;
  char checked[vob::sfm::kNameSize] = "";
  // Fills checked, which serves both as the stored name and as the name in the entry.
  if ((st = vob::sfm::new_name(f, sfm_timeline_w::kMtypeTimeline, name, checked)) != 0) return st;
  vob::sfm::Owner owner;
  if ((st = vob::sfm::new_owner(f, f.replaying() ? &received : nullptr, &owner)) != 0) return st;
  tbs_dbid_t type = 0, made = 0, created = 0;
  if ((st = f.check(map_get_wk_obj(v, sfm_timeline_w::kWkTimelineType, &type), __LINE__)) != 0)
    return st;
  if ((st = f.check(obj_create_with_oid(v, &oid, checked, sfm_timeline_w::kMtypeTimeline, type,
                                        master, event, &owner.fstat, &made, &created),
                    __LINE__)) != 0)
    return st;
  // The info of a timeline is just its stream's dbid, the same value that sfm_timeline_get_stream
  // gives back.
  vob_sfm_timeline_info_t info = stream;
  if ((st = f.check_db(db_sfm_timeline_set_info(f.dbh(), uint32_t(made), &info), __LINE__)) != 0)
    return st;
  // A replay logs without new data; a fresh call builds a payload, and only if the database is
  // replicated.
  if (f.replaying()) {
    st = f.log(nullptr, created, __LINE__);
  } else {
    int replicated = 0;
    if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
    if (replicated) {
      vob_oplog_data_t d{};
      d.op = sfm_timeline_w::kMk180;
      auto &p = d.u.mktimeline;
      // Borrows the local buffer, which lives until after the append below.
      p.name_p = checked;
      p.timeline_oid = oid;
      // The stream travels as an oid, since its dbid has meaning only in this database.
      if ((st = f.oid_of(stream, &p.stream_oid, __LINE__)) != 0) return st;
      if ((st = vob::sfm::payload_fstat(f, owner, &p.obj_fstat)) != 0) return st;
      st = f.append(&d, created, __LINE__);
    }
  }
  if (st != 0) return st;
  if ((st = f.end(__LINE__)) != 0) return st;
  *timeline = made;
  return 0;
}

// Deletes one timeline with a destroy event and, if replicated, a log entry. sfm_stream_delete
// calls it with a null entry for each timeline of a stream, so those deletions are logged
// separately from the stream's.
tbs_status_t sfm_timeline_delete(vobh_t v, tbs_dbid_t timeline, const vob_event_info_t *event,
                                 const vob_oplog_ent_t *entry) {
  static const char kName[] = "sfm_timeline_delete";
  vob::trace_called(sfm_timeline_w::kSubsystem, kName);
  if (v == nullptr || (entry == nullptr && timeline == 0))
    return sfm_timeline_w::invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, sfm_timeline_w::kModule)) return TBS_ST_ERROR;
  vob::logw::Frame f(v, sfm_timeline_w::kSubsystem, kName, sfm_timeline_w::kModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if ((st = vob::sfm::level_gate(f, "rmtimeline", __LINE__)) != 0) return st;
  if (entry != nullptr) {
    static constexpr vob::logw::Kind kKinds[] = {
        {sfm_timeline_w::kRm181, sfm_timeline_w::kMinLevel, "rmtimeline"}};
    if ((st = f.replay(entry, kKinds, 1, __LINE__)) != 0) return st;
    if ((st = f.dbid_of(f.payload().u.rmtimeline.timeline_oid, &timeline, __LINE__)) != 0)
      return st;
    // A lookup that succeeds with 0 means the timeline is not known here, and the call ends with
    // an error before anything is deleted.
    if (timeline == 0)
      return f.failed(sfm_timeline_w::invalid(kName, __LINE__, TBS_ST_ERROR), __LINE__);
    event = f.event();
  }
  if ((st = sfm_timeline_w::traced_kind(f, timeline, sfm_timeline_w::kMtypeTimeline, __LINE__)) !=
      0)
    return st;
  if ((st = f.check(acc_check_rm_sfm_vob_obj(v, timeline, sfm_timeline_w::kMtypeTimeline),
                    __LINE__)) != 0)
    return st;
  char text[sfm_timeline_w::kSelectorSize] = "";
  // On a replay the text stays empty and the event comes from the entry.
  if (!f.replaying()) {
    char selector[sfm_timeline_w::kSelectorSize] = "";
    if (obj_get_selector(v, timeline, sizeof selector, selector) != 0 || selector[0] == '\0')
      (void)imsg_snprintf(selector, sizeof selector, sfm_timeline_w::table(),
                          sfm_timeline_w::kNotAvailable);
    // With a selector of timeline:t1 the comment reads: Destroyed timeline "timeline:t1". If none
    // could be read, the quotes enclose <object not available>.
    if (imsg_snprintf(text, sizeof text, sfm_timeline_w::table(), sfm_timeline_w::kDestroyed,
                      selector) < 0)
      text[0] = '\0';
  }
  tbs_dbid_t vob_obj = 0, ev = 0;
  if ((st = f.check(map_get_wk_obj(v, sfm_timeline_w::kWkVobObject, &vob_obj), __LINE__)) != 0)
    return st;
  // Recorded on the object found above, since the timeline itself is deleted a few steps later.
  if ((st = f.check(obj_add_event_com(v, vob_obj, sfm_timeline_w::kEvDestroySub,
                                      sfm_timeline_w::kOpRmtimeline, 0, event, text,
                                      sfm_timeline_w::kCommentPrepend, &ev),
                    __LINE__)) != 0)
    return st;
  int replicated = 0;
  if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
  vob_oplog_data_t d{};
  if (replicated && !f.replaying()) {
    d.op = sfm_timeline_w::kRm181;
    // Must happen before obj_delete: the entry is appended after the deletion, when the oid could
    // no longer be looked up.
    if ((st = f.check(map_obj_get_oid(v, timeline, &d.u.rmtimeline.timeline_oid), __LINE__)) != 0)
      return st;
  }
  if ((st = f.check(obj_delete(v, timeline, event), __LINE__)) != 0) return st;
  if ((st = f.check(map_name_cache_action(v, 3), __LINE__)) != 0) return st;
  // The deletion, the event and the entry all precede the end of the frame, so a failed append
  // returns before the frame is ended.
  if (replicated && (st = f.append(f.replaying() ? nullptr : &d, ev, __LINE__)) != 0) return st;
  return f.end(__LINE__);
}

// Inserts one entry into the list at a position, moving existing entries as the index array asks.
// It runs in its own write transaction but makes no log entry.
tbs_status_t sfm_timeline_add_obj(vobh_t v, tbs_dbid_t timeline, int32_t kind, tbs_dbid_t obj,
                                  int32_t position, time_t time, int32_t move_count,
                                  const int32_t *moves) {
  static const char kName[] = "sfm_timeline_add_obj";
  vob::trace_called(sfm_timeline_w::kSubsystem, kName);
  // A position of -1 is allowed and means the end of the list; anything lower is refused, as is a
  // move count without an array.
  if (v == nullptr || timeline == 0 || kind == 0 || obj == 0 || position < -1 ||
      move_count < 0 || (move_count > 0 && moves == nullptr))
    return sfm_timeline_w::invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, sfm_timeline_w::kModule)) return TBS_ST_ERROR;
  // A kind of 0 has already been refused above; this catches the rest of the range, such as 4 or
  // -1, which return without the call to invalid.
  if (kind < sfm_timeline_w::kKindFoundation || kind > sfm_timeline_w::kKindBaseline)
    return TBS_ST_EINVAL;
  if (kind == sfm_timeline_w::kKindBaseline) {
    if (tbs_status_t st =
            sfm_timeline_w::traced_kind(kName, v, obj, sfm_timeline_w::kMtypeBaseline, __LINE__);
        st != 0)
      return st;
  }
  vob::logw::Trans t(v, sfm_timeline_w::kSubsystem, kName, sfm_timeline_w::kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if ((st = t.check(acc_check_mod_sfm_vob_obj(v, timeline, sfm_timeline_w::kMtypeTimeline),
                    __LINE__)) != 0)
    return st;
  // Declared after the transaction, so on an early return the list is released before the
  // transaction object is destroyed.
  sfm_timeline_w::List old(v);
  if ((st = t.check(old.read(timeline), __LINE__)) != 0) return st;
  const int32_t n = old.count();
  const vob_timeline_t *e = old.entries();
  // Integration and baseline objects may appear once, and the search covers entries of whatever
  // kind. A foundation is not searched for, so its object can be in the list more than once.
  if (kind == sfm_timeline_w::kKindIntegration || kind == sfm_timeline_w::kKindBaseline) {
    for (int32_t i = 0; i < n; ++i) {
      if (e[i].obj_dbid != obj) continue;
      imsg_print(IMSG_KIND_ERROR, sfm_timeline_w::table(), sfm_timeline_w::kDuplicate);
      return t.failed(TBS_ST_ERROR, __LINE__);
    }
  }
  // With 5 entries, -1 and 9 both give place 5, the end, while 2 stays 2.
  const int32_t place = position == -1 || position > n ? n : position;
  // The new list has room for n + 1 entries only: indexes that would overfill it or repeat an
  // entry are refused before anything is written.
  if (!vob::sfm::moves_fit(place, move_count, moves))
    return t.failed(sfm_timeline_w::invalid(kName, __LINE__), __LINE__);
  vob_timeline_t added{};
  added.time = time;
  added.kind = vob_timeline_kind_t(kind);
  added.obj_dbid = obj;
  std::vector<vob_timeline_t> list;
  // Reads from the old entries while building the vector, so the old list must not be released
  // before this call returns.
  if ((st = t.check(vob::sfm::insert_moving(e, n, place, added, move_count, moves, &list),
                    __LINE__)) != 0)
    return st;
  // Released by hand so that a failure is seen and stops the write; e points to freed entries from
  // here on.
  if ((st = t.check(old.release(), __LINE__)) != 0) return st;
  if ((st = sfm_timeline_w::write_list(t, timeline, list, __LINE__)) != 0) return st;
  return t.end(__LINE__);
}

// Removes an object from the list by copying the other entries into a new one and storing that. If
// the object was the only one, an empty list is stored.
tbs_status_t sfm_timeline_delete_obj(vobh_t v, tbs_dbid_t timeline, tbs_dbid_t obj) {
  static const char kName[] = "sfm_timeline_delete_obj";
  vob::trace_called(sfm_timeline_w::kSubsystem, kName);
  if (v == nullptr || timeline == 0 || obj == 0) return sfm_timeline_w::invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, sfm_timeline_w::kModule)) return TBS_ST_ERROR;
  if (tbs_status_t st =
          sfm_timeline_w::traced_kind(kName, v, timeline, sfm_timeline_w::kMtypeTimeline, __LINE__);
      st != 0)
    return st;
  vob::logw::Trans t(v, sfm_timeline_w::kSubsystem, kName, sfm_timeline_w::kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if ((st = t.check(acc_check_mod_sfm_vob_obj(v, timeline, sfm_timeline_w::kMtypeTimeline),
                    __LINE__)) != 0)
    return st;
  sfm_timeline_w::List old(v);
  if ((st = t.check(old.read(timeline), __LINE__)) != 0) return st;
  std::vector<vob_timeline_t> list;
  // Every entry with this dbid is left out, whatever its kind, and the rest keep their order:
  // removing 7 from 7, 9, 7 leaves 9.
  for (int32_t i = 0; i < old.count(); ++i)
    if (old.entries()[i].obj_dbid != obj) list.push_back(old.entries()[i]);
  // A list without the object is refused as an empty one is: nothing to remove.
  if (list.size() == size_t(old.count())) {
    // The two casts match the %lu fields of the message, which expects the timeline first and the
    // object second.
    tbs_log_int_error(sfm_timeline_w::kSubsystem, sfm_timeline_w::table(),
                      sfm_timeline_w::kNotInList, sfm_timeline_w::kModule, __LINE__, nullptr,
                      static_cast<unsigned long>(timeline), static_cast<unsigned long>(obj));
    return t.failed(TBS_ST_ERROR, __LINE__);
  }
  if ((st = t.check(old.release(), __LINE__)) != 0) return st;
  if ((st = sfm_timeline_w::write_list(t, timeline, list, __LINE__)) != 0) return st;
  return t.end(__LINE__);
}

// Replaces the whole list without reading the old one. A count of 0 is refused, so this call
// cannot empty a list, and it does not look for repeated objects.
tbs_status_t sfm_timeline_set_objs(vobh_t v, tbs_dbid_t timeline, int32_t count,
                                   const vob_timeline_t *entries) {
  static const char kName[] = "sfm_timeline_set_objs";
  vob::trace_called(sfm_timeline_w::kSubsystem, kName);
  if (v == nullptr || timeline == 0 || count <= 0 || entries == nullptr)
    return sfm_timeline_w::invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, sfm_timeline_w::kModule)) return TBS_ST_ERROR;
  if (tbs_status_t st =
          sfm_timeline_w::traced_kind(kName, v, timeline, sfm_timeline_w::kMtypeTimeline, __LINE__);
      st != 0)
    return st;
  // Every entry is checked before the write transaction starts: an object that is missing must
  // not abort it from inside a read.
  for (int32_t i = 0; i < count; ++i) {
    const vob_timeline_t &e = entries[i];
    // The first bad entry ends the call; since nothing has been written yet, the stored list stays
    // as it was.
    if (e.kind < sfm_timeline_w::kKindFoundation || e.kind > sfm_timeline_w::kKindBaseline)
      return TBS_ST_EINVAL;
    bool good = false;
    if (e.kind == sfm_timeline_w::kKindBaseline) {
      int32_t m = 0;
      // The lookup must succeed before m is compared, so a missing object fails the test just as
      // one of another meta-type does.
      good = map_obj_get_mtype(v, e.obj_dbid, &m) == 0 && m == sfm_timeline_w::kMtypeBaseline;
    } else {
      vobh_t end_vobh = nullptr;
      tbs_dbid_t end_obj = 0;
      int unavailable = 0;
      // For the other two kinds the dbid is that of a hyperlink, and the entry is good if the
      // object at its TO end can be obtained. The values returned are not used, only the status.
      good = hlink_hlinkh_get_one_obj(v, e.obj_dbid, HLINK_END_TO, 0, 1, &end_vobh, &end_obj,
                                      &unavailable) == 0;
    }
    if (!good) {
      // The entry number is the array index, so the first entry is reported as 0.
      imsg_print(IMSG_KIND_TRACE,
                 e.kind == sfm_timeline_w::kKindBaseline ? "Bad baseline dbid at entry: %d\n"
                                                         : "Bad ARC arrow dbid at entry: %d\n",
                 -1, int(i));
      return TBS_ST_EINVAL;
    }
  }
  vob::logw::Trans t(v, sfm_timeline_w::kSubsystem, kName, sfm_timeline_w::kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if ((st = t.check(acc_check_mod_sfm_vob_obj(v, timeline, sfm_timeline_w::kMtypeTimeline),
                    __LINE__)) != 0)
    return st;
  // The caller's array is passed directly, without a copy, and replaces the stored list in one
  // call.
  if ((st = t.check_db(db_sfm_timeline_set_baseline(t.dbh(), uint32_t(timeline),
                                                    uint32_t(count), entries),
                       __LINE__)) != 0)
    return st;
  return t.end(__LINE__);
}

}  // extern "C"
