// The change set of a project-model activity: a counted log of the additions and removals of
// checked-in versions followed by pending entries of checked-out ones; the modification count
// that marks where the log ends; and "ACT_VOB_MODCNT", the count after the latest counted change
// of each component.  Only a process VOB of the lightweight project model keeps change sets.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "act_modcnt_priv.h"
#include "db_server/db_procs.h"
#include "obj_logw_priv.h"
#include "sfm_w_priv.h"
#include "vob/access/acc.h"
#include "vob/activity/sfm_activity.h"
#include "vob/activity/sfm_activity_w.h"
#include "vob/object/obj_assoc_w.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_modes.h"

namespace {
namespace sfm_activity_cset_w {

using vob::logw::Frame;
using vob::logw::Kind;
using vob::logw::Trans;
using vob::modcnt::oid_text;

constexpr const char kSubsystem[] = "vob/activity";
constexpr const char kModule[] = "sfm_activity_cset_w";
// The object types that traced_kind demands: the activity itself, and the hyperlink by which a
// change set entry names its version.
constexpr vob_mtype_t kMtypeActivity = 38, kMtypeHlink = 10;
// The operation number under which sfm_activity_cset_add_ent logs a change, and the one it accepts
// when it replays an entry.
constexpr vob_oplog_op_t kCset196 = 196;
constexpr vob_evkind_t kEvModify = 6;
constexpr vob_op_t kOpChactivity = 63;
constexpr int kCommentPrepend = 2;
constexpr int kVobKindSfm = 2;
constexpr size_t kCommentSize = 256, kNameSize = 256;
// The reader's arrays start with this room and double.
constexpr size_t kFirstRoom = 16;

// Indexes of the module's table, and of the general one's refusal outside the lightweight model.
enum : int { kNotAvailable = 2, kAlreadyAdded = 10, kAlreadyDeleted = 11, kCountSet = 12 };
// An index into vob::vob_table(), not into this module's own table, so it must not be printed with
// table().
constexpr int kVobNotSfm = 89;

// The texts live with the activity reads; the enum above holds positions in that table and has to
// follow its order.
const imsg_msg_table_t *table() { return _sfm_activity_vob_msg_table_adr(); }

// Most argument checks use the default status; the checks that depend on tracing pass TBS_ST_ERROR
// instead.
tbs_status_t invalid(const char *routine, int line, tbs_status_t st = TBS_ST_EINVAL) {
  return vob::logw::invalid(routine, kModule, line, st);
}

// Fills in this module's names for the shared check. It also takes a Frame, which
// sfm_activity_cset_add_ent passes where a Trans is expected.
tbs_status_t traced_kind(Trans &t, tbs_dbid_t obj, vob_mtype_t wanted, int line) {
  return vob::sfm::traced_kind(t, kSubsystem, kModule, obj, wanted, line);
}

// "Operation "%s" not valid on non-SFM project VOBs.\n" with `operation` outside VOB kind 2.
tbs_status_t sfm_vob_only(Trans &t, const char *operation, int line) {
  int kind = 0;
  // The kind belongs to the VOB of the running transaction, so this can be called only after
  // start.
  if (tbs_status_t st = t.check(map_get_vob_type(t.vobh(), &kind), line); st != 0) return st;
  if (kind == kVobKindSfm) return 0;
  // `operation` fills the message's %s, so callers pass a phrase that reads well inside the quoted
  // sentence.
  imsg_print(IMSG_KIND_ERROR, vob::vob_table(), kVobNotSfm, operation);
  return t.failed(TBS_ST_ERROR, line);
}

// The modification count and the change set, through the reads of the model.  A stored count
// above the set's length counts as its length: what lies beyond it is no log.
tbs_status_t read_cset(Trans &t, tbs_dbid_t activity, size_t *counted,
                       std::vector<vob_sfm_activity_cset_t> *list, int line) {
  // Both reads go through the public methods with the transaction's own handle, so the caller must
  // have started `t`.
  vobh_t v = t.vobh();
  vob_sfm_activity_info_t info{};
  tbs_status_t st = t.check(sfm_activity_get_info(v, activity, STG_AREA_HEAP, &info), line);
  if (st != 0) return st;
  // Copied out because the record is released next. The count is then capped by the length: a
  // stored 7 over a set of 5 entries becomes 5, which keeps the loops and iterators that start at
  // `counted` inside the list.
  const uint32_t m = info.value;
  (void)sfm_activity_free_info(v, &info);
  vob_sfm_activity_cset_t *got = nullptr;
  int32_t n = 0;
  if ((st = t.check(sfm_activity_get_changeset(v, activity, STG_AREA_HEAP, &got, &n), line)) != 0)
    return st;
  // A null array or a zero length gives an empty list. Once copied, the array can be released at
  // once and callers have no ownership to think of.
  list->assign(got, got + (got != nullptr && n > 0 ? n : 0));
  (void)sfm_activity_free_changeset(v, got, n);
  *counted = std::min<size_t>(m, list->size());
  return 0;
}

// Replaces the whole stored set with `list`; there is no partial update. Callers therefore read
// the set, build the complete new list and store that.
tbs_status_t store_cset(Trans &t, tbs_dbid_t activity,
                        const std::vector<vob_sfm_activity_cset_t> &list, int line) {
  // sfm_activity_set_changeset refuses a null array even for a count of 0, and data() of an empty
  // vector may be null, so an empty list is sent as a pointer to this entry with a count of 0.
  static const vob_sfm_activity_cset_t kNone{};
  return t.check(sfm_activity_set_changeset(t.vobh(), activity,
                                            list.empty() ? &kNone : list.data(),
                                            int32_t(list.size())),
                 line);
}

// The entries m .. n-1 of `list` that do not name `hlink`, appended to `out`.
void keep_pending(const std::vector<vob_sfm_activity_cset_t> &list, size_t counted,
                  tbs_dbid_t hlink, std::vector<vob_sfm_activity_cset_t> *out) {
  // Starts where the log ends, so counted entries are never copied here. With 5 entries, `counted`
  // 3 and the hyperlink in entry 4, only entry 3 is appended.
  for (size_t i = counted; i < list.size(); ++i)
    if (list[i].ver_dbid != hlink) out->push_back(list[i]);
}

// The casts in sfm_activity_set_changeset and sfm_activity_free_changeset treat one structure as
// the other. A change to the size, the order or the width of a field in either must stop the build
// here, or entries would be stored scrambled.
static_assert(sizeof(vob_sfm_activity_cset_t) == sizeof(vob_timeline_t) &&
              offsetof(vob_sfm_activity_cset_t, time) == offsetof(vob_timeline_t, time) &&
              offsetof(vob_sfm_activity_cset_t, kind) == offsetof(vob_timeline_t, kind) &&
              offsetof(vob_sfm_activity_cset_t, ver_dbid) == offsetof(vob_timeline_t, obj_dbid) &&
              sizeof(vob_cset_ent_kind_t) == sizeof(vob_timeline_kind_t) &&
              sizeof(tbs_dbid_t) == sizeof(vob_timeline_t::obj_dbid));

// Room for `n` entries as the reader grows it: 16, then doubling.
size_t room_for(size_t n) {
  // The result is 16 for 0 to 16 entries, 32 for 17 and 64 for 33.
  size_t room = kFirstRoom;
  while (room < n) room *= 2;
  return room;
}

}  // namespace sfm_activity_cset_w
}  // namespace

extern "C" {

// Stores the given entries in place of the whole set and leaves the modification count alone, so
// the caller must keep the counted entries in front. It checks the object's type only;
// sfm_activity_cset_add_ent and sfm_activity_cset_delete_ent check access and the VOB's kind
// before they come here.
tbs_status_t sfm_activity_set_changeset(vobh_t v, tbs_dbid_t activity,
                                        const vob_sfm_activity_cset_t *entries, int32_t count) {
  static const char kName[] = "sfm_activity_set_changeset";
  vob::trace_called(sfm_activity_cset_w::kSubsystem, kName);
  // The array must be non-null even when the count is 0; store_cset relies on a placeholder for
  // that case.
  if (v == nullptr || activity == 0 || entries == nullptr || count < 0)
    return sfm_activity_cset_w::invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, sfm_activity_cset_w::kModule)) return TBS_ST_ERROR;
  vob::logw::Trans t(v, sfm_activity_cset_w::kSubsystem, kName, sfm_activity_cset_w::kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if ((st = sfm_activity_cset_w::traced_kind(t, activity, sfm_activity_cset_w::kMtypeActivity,
                                             __LINE__)) != 0)
    return st;
  // The database keeps the entries in the timeline entries' form, which has the same layout:
  // the set goes as it is, not copied.
  static const vob_timeline_t kNone{};
  // With a count of 0 the database is given a local empty entry, so the caller's array is not
  // passed on at all.
  const vob_timeline_t *wire =
      count > 0 ? reinterpret_cast<const vob_timeline_t *>(entries) : &kNone;
  if ((st = t.check_db(
           db_sfm_activity_set_changeset(t.dbh(), uint32_t(activity), uint32_t(count), wire),
           __LINE__)) != 0)
    return st;
  return t.end(__LINE__);
}

// Raises the count by one in either of two ways and records the change as an event on the
// activity. It does not touch the change set itself, so the caller has to store a set whose log
// has grown by one entry to match.
tbs_status_t sfm_activity_bump_cset_modcnt(vobh_t v, tbs_dbid_t activity,
                                           const vob_event_info_t *event,
                                           const vob_oplog_ent_t *entry, int spare,
                                           uint32_t *count) {
  static const char kName[] = "sfm_activity_bump_cset_modcnt";
  vob::trace_called(sfm_activity_cset_w::kSubsystem, kName);
  (void)spare;
  // The activity may be 0 here only when a log entry is given.
  if (v == nullptr || (entry == nullptr && activity == 0))
    return sfm_activity_cset_w::invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, sfm_activity_cset_w::kModule)) return TBS_ST_ERROR;
  vob::logw::Trans t(v, sfm_activity_cset_w::kSubsystem, kName, sfm_activity_cset_w::kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if (imsg_trace_wanted(sfm_activity_cset_w::kSubsystem, 1) && activity == 0)
    return t.failed(sfm_activity_cset_w::invalid(kName, __LINE__, TBS_ST_ERROR), __LINE__);
  if ((st = sfm_activity_cset_w::traced_kind(t, activity, sfm_activity_cset_w::kMtypeActivity,
                                             __LINE__)) != 0)
    return st;
  // Modification rights are checked before anything is read or counted, so a refusal leaves the
  // count as it was.
  if ((st = t.check(acc_check_mod_sfm_vob_obj(v, activity, sfm_activity_cset_w::kMtypeActivity),
                    __LINE__)) != 0)
    return st;
  vob_sfm_activity_info_t info{};
  if ((st = t.check(sfm_activity_get_info(v, activity, STG_AREA_HEAP, &info), __LINE__)) != 0)
    return st;
  // Kept before the record is released. It is the base for the replay branch; in the other branch
  // the database overwrites it.
  uint32_t now = info.value;
  (void)sfm_activity_free_info(v, &info);
  char comment[sfm_activity_cset_w::kCommentSize] = "";
  if (entry == nullptr) {
    // The database does the increment and returns the new value in `now`, so the number in the
    // comment and in *count is the stored one.
    if ((st = t.check_db(db_sfm_activity_increment_cset_count(t.dbh(), uint32_t(activity), &now),
                         __LINE__)) != 0)
      return st;
    // A new count of 4 gives the comment "Change set modification count set to 4.". If the text
    // cannot be formatted the comment is left empty and the change still goes ahead.
    if (imsg_snprintf(comment, sizeof comment, sfm_activity_cset_w::table(),
                      sfm_activity_cset_w::kCountSet, unsigned(now)) < 0)
      comment[0] = '\0';
  } else {
    // With a log entry the new value is worked out here and stored outright, for example 3 becomes
    // 4, and the event's comment stays empty.
    ++now;
    if ((st = t.check_db(db_sfm_activity_cset_set_count(t.dbh(), uint32_t(activity), now),
                         __LINE__)) != 0)
      return st;
  }
  tbs_dbid_t ev = 0;
  if ((st = t.check(obj_add_event_com(v, activity, sfm_activity_cset_w::kEvModify,
                                      sfm_activity_cset_w::kOpChactivity, 0, event, comment,
                                      sfm_activity_cset_w::kCommentPrepend, &ev),
                    __LINE__)) != 0)
    return st;
  // The output is optional. It is written before the transaction ends, so it is to be used only
  // when the method returns 0.
  if (count != nullptr) *count = now;
  return t.end(__LINE__);
}

// Keeps one line per pair of component and VOB in a variable on the activity, in the form
// component;VOB=count. The text is read, brought to the current form if needed, changed in one
// line and written back whole. A null crd_oid files the count under the null component.
tbs_status_t sfm_activity_set_vob_modcnt(vobh_t v, tbs_dbid_t activity, const tbs_oid_t *crd_oid,
                                         const tbs_oid_t *vob_oid, uint32_t count,
                                         const vob_event_info_t *event) {
  static const char kName[] = "sfm_activity_set_vob_modcnt";
  vob::trace_called(sfm_activity_cset_w::kSubsystem, kName);
  if (v == nullptr || activity == 0 || vob_oid == nullptr)
    return sfm_activity_cset_w::invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, sfm_activity_cset_w::kModule)) return TBS_ST_ERROR;
  vob::logw::Trans t(v, sfm_activity_cset_w::kSubsystem, kName, sfm_activity_cset_w::kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  std::string text;
  bool present = false;
  if ((st = vob::modcnt::read_var(t, activity, &text, &present, __LINE__)) != 0) return st;
  const std::string vob_text = vob::modcnt::oid_text(*vob_oid);
  const std::string crd_text = vob::modcnt::oid_text(crd_oid != nullptr ? *crd_oid : tbs_oid_t{});
  // Lines of the older form name only the VOB. They are all converted before the new count goes
  // in, so the stored text never mixes the two forms.
  if (!text.empty() && !vob::modcnt::current_form(text)) {
    std::vector<vob::modcnt::Line> old;
    // Text that cannot be parsed ends the call with an error and leaves the variable as it was, so
    // no count is silently dropped.
    if (!vob::modcnt::parse_lines(text, false, true, &old))
      return t.failed(vob::logw::unexpected(sfm_activity_cset_w::kModule, __LINE__), __LINE__);
    std::string converted;
    for (const vob::modcnt::Line &l : old) {
      tbs_oid_t root{};
      // A VOB no registry names any more keeps its count under the null component root.
      st = vob::modcnt::root_dir_of(l.vob, &root, false);
      // Only "not found" is tolerated; any other failure ends the call before the variable is
      // written.
      if (st == TBS_ST_NOT_FOUND) {
        root = tbs_oid_t{};
      } else if ((st = t.check(st, __LINE__)) != 0) {
        return st;
      }
      // An old count of 5 for VOB B with root directory R becomes the line R;B=5, with both ids in
      // the text form of oid_text.
      converted += vob::modcnt::oid_text(root) + ";" + vob::modcnt::oid_text(l.vob) + "=" +
                   std::to_string(l.count) + "\n";
    }
    text = std::move(converted);
  }
  // The component's own line, else the line of the VOB's changes without a component; each
  // key is matched only at a line start, so that no other VOB's line is taken for it.
  const std::string key = crd_text + ";" + vob_text + "=";
  // Equal to `key` when no component was given, so in that case both searches look for the same
  // line.
  const std::string rootless = vob::modcnt::oid_text(tbs_oid_t{}) + ";" + vob_text + "=";
  std::string next;
  if (!vob::modcnt::replace_line(text, key, rootless, count, &next))
    return t.failed(vob::logw::unexpected(sfm_activity_cset_w::kModule, __LINE__), __LINE__);
  // Written in a single call, so the conversion and the new count reach the variable together.
  if ((st = t.check(obj_set_process_var(v, activity, vob::modcnt::kVar, next.c_str(), event,
                                        nullptr, 0),
                    __LINE__)) != 0)
    return st;
  return t.end(__LINE__);
}

// Returns three parallel arrays in the caller's area: element i of each belongs to the same line.
// When the activity has no counts the status is 0, the arrays are null and the number is 0.
tbs_status_t sfm_activity_get_vob_modcnts(vobh_t v, tbs_dbid_t activity, stg_area_t area,
                                          tbs_oid_t **crds, tbs_oid_t **vobs, uint32_t **counts,
                                          int32_t *number) {
  static const char kName[] = "sfm_activity_get_vob_modcnts";
  vob::trace_called(sfm_activity_cset_w::kSubsystem, kName);
  // The outputs are cleared only after this test, since all four pointers must be usable first.
  if (v == nullptr || activity == 0 || area == STG_AREA_NULL || crds == nullptr ||
      vobs == nullptr || counts == nullptr || number == nullptr)
    return sfm_activity_cset_w::invalid(kName, __LINE__);
  *crds = *vobs = nullptr;
  *counts = nullptr;
  *number = 0;
  if (!VOB_CHECK_HANDLE(v, sfm_activity_cset_w::kModule)) return TBS_ST_ERROR;
  // Declared outside the block because the parsed lines are still needed after the transaction has
  // ended.
  std::vector<vob::modcnt::Line> lines;
  bool current = false;
  {
    vob::logw::Trans t(v, sfm_activity_cset_w::kSubsystem, kName, sfm_activity_cset_w::kModule);
    // Older text is parsed as it stands and not rewritten, so read intent is enough; conversion is
    // left to sfm_activity_set_vob_modcnt.
    tbs_status_t st = t.start(MAP_DB_INTENT_READ, __LINE__);
    if (st != 0) return st;
    if ((st = sfm_activity_cset_w::traced_kind(t, activity, sfm_activity_cset_w::kMtypeActivity,
                                               __LINE__)) != 0)
      return st;
    std::string text;
    bool present = false;
    if ((st = vob::modcnt::read_var(t, activity, &text, &present, __LINE__)) != 0) return st;
    // Remembered for two uses: it tells parse_lines which form to expect, and later tells
    // fill_roots which form the lines came from.
    current = vob::modcnt::current_form(text);
    if (!vob::modcnt::parse_lines(text, current, true, &lines))
      return t.failed(vob::logw::unexpected(sfm_activity_cset_w::kModule, __LINE__), __LINE__);
    if ((st = t.end(__LINE__)) != 0) return st;
  }
  // Returns before any allocation, so an empty result leaves the caller nothing to free.
  if (lines.empty()) return 0;
  // Lines without a component root stand for the VOB's root directory element; the other VOBs
  // are asked with the activity VOB's read ended.
  if (tbs_status_t st = vob::modcnt::fill_roots(&lines, current); st != 0) return st;
  // The room follows the reader's growth steps and not the exact number: 17 lines ask for room for
  // 32.
  return vob::modcnt::to_arrays(area, lines, sfm_activity_cset_w::room_for(lines.size()), crds,
                                vobs, counts, number);
}

// Removes the traces of a hyperlink from the set. It does not change the modification count, write
// an event or log an operation, which is why the counted part must keep its length.
tbs_status_t sfm_activity_cset_delete_ent(vobh_t v, tbs_dbid_t activity, tbs_dbid_t hlink) {
  static const char kName[] = "sfm_activity_cset_delete_ent";
  vob::trace_called(sfm_activity_cset_w::kSubsystem, kName);
  if (v == nullptr || activity == 0 || hlink == 0)
    return sfm_activity_cset_w::invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, sfm_activity_cset_w::kModule)) return TBS_ST_ERROR;
  vob::logw::Trans t(v, sfm_activity_cset_w::kSubsystem, kName, sfm_activity_cset_w::kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if ((st = sfm_activity_cset_w::traced_kind(t, activity, sfm_activity_cset_w::kMtypeActivity,
                                             __LINE__)) != 0)
    return st;
  if ((st = t.check(acc_check_mod_sfm_vob_obj(v, activity, sfm_activity_cset_w::kMtypeActivity),
                    __LINE__)) != 0)
    return st;
  // Comes after the type and access checks, so those failures are reported before the VOB's kind
  // is.
  if ((st = sfm_activity_cset_w::sfm_vob_only(t, "Delete entry from sfm_activity change set list",
                                              __LINE__)) != 0)
    return st;
  size_t counted = 0;
  std::vector<vob_sfm_activity_cset_t> list;
  if ((st = sfm_activity_cset_w::read_cset(t, activity, &counted, &list, __LINE__)) != 0) return st;
  // Counted entries keep their place, so that the count still says where the log ends.
  std::vector<vob_sfm_activity_cset_t> out;
  out.reserve(list.size());
  // Counted entries are blanked and pending ones dropped. With `counted` 2 and a list naming h, a,
  // h, the result names 0, a: the log still has two entries and the pending one is gone.
  for (size_t i = 0; i < list.size(); ++i) {
    vob_sfm_activity_cset_t e = list[i];
    if (e.ver_dbid == hlink) {
      if (i >= counted) continue;
      e.ver_dbid = 0;
    }
    out.push_back(e);
  }
  // The set is stored even when no entry named the hyperlink, so deleting twice succeeds and gives
  // the same set.
  if ((st = sfm_activity_cset_w::store_cset(t, activity, out, __LINE__)) != 0) return st;
  return t.end(__LINE__);
}

// Adds an entry of kind 1, an addition, or kind 2, a removal. A checked-in version goes to the end
// of the log and raises both counts; a checked-out one only changes the pending part. Given a log
// entry, the method takes its arguments from that entry and replays the change; otherwise it logs
// the change itself when the VOB is replicated.
tbs_status_t sfm_activity_cset_add_ent(vobh_t v, tbs_dbid_t activity, vob_cset_ent_kind_t kind,
                                       tbs_dbid_t hlink, vobh_t ver_vobh, tbs_dbid_t crde,
                                       int checked_out, const vob_event_info_t *event,
                                       const vob_oplog_ent_t *entry) {
  static const char kName[] = "sfm_activity_cset_add_ent";
  vob::trace_called(sfm_activity_cset_w::kSubsystem, kName);
  // With a log entry the other arguments are not checked here, because the replay below overwrites
  // them from the payload.
  if (v == nullptr || (entry == nullptr && (activity == 0 || (kind != 1 && kind != 2) ||
                                            hlink == 0 || ver_vobh == nullptr)))
    return sfm_activity_cset_w::invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, sfm_activity_cset_w::kModule)) return TBS_ST_ERROR;
  tbs_oid_t ver_vob_oid{}, crd_oid{};
  if (entry == nullptr) {
    // The version's VOB is asked before the activity's transaction opens.
    tbs_status_t st = map_get_vob_oid(ver_vobh, &ver_vob_oid);
    // Without a component the OID stays null, and the count is later filed under the null
    // component.
    if (st == 0 && crde != 0) st = map_obj_get_oid(ver_vobh, crde, &crd_oid);
    if (st != 0) return st;
  }
  vob::logw::Frame f(v, sfm_activity_cset_w::kSubsystem, kName, sfm_activity_cset_w::kModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  // The gate is passed before an entry is replayed or the set is read, so a VOB that fails it is
  // left unchanged.
  if ((st = vob::sfm::level_gate(f, "modactivity_cset_list", __LINE__)) != 0) return st;
  if (entry != nullptr) {
    static constexpr vob::logw::Kind kKinds[] = {
        {sfm_activity_cset_w::kCset196, vob::sfm::kWriteLevel, "modactivity_cset_list"}};
    // Must run before payload() and event() are used; the one accepted kind guarantees that the
    // payload has the layout read below.
    if ((st = f.replay(entry, kKinds, 1, __LINE__)) != 0) return st;
    const auto &p = f.payload().u.modactivity_cset_list_196;
    // The entry names objects by OID, and this method works with database ids, so both are looked
    // up in this VOB first.
    if ((st = f.dbid_of(p.activity_oid, &activity, __LINE__)) != 0 ||
        (st = f.dbid_of(p.hlink_oid, &hlink, __LINE__)) != 0)
      return st;
    kind = p.kind;
    ver_vob_oid = p.ver_vob_oid;
    crd_oid = p.ver_crd_oid;
    checked_out = p.is_checked_out ? 1 : 0;
    event = f.event();
    // Repeats the entry check for values that came from the payload, which the test at the top let
    // through.
    if (activity == 0 || (kind != 1 && kind != 2))
      return f.failed(sfm_activity_cset_w::invalid(kName, __LINE__), __LINE__);
  }
  if (imsg_trace_wanted(sfm_activity_cset_w::kSubsystem, 1) && (activity == 0 || hlink == 0))
    return f.failed(sfm_activity_cset_w::invalid(kName, __LINE__, TBS_ST_ERROR), __LINE__);
  // Both ids must name objects of the right type, since the hyperlink's id is what the stored
  // entry will hold.
  if ((st = sfm_activity_cset_w::traced_kind(f, activity, sfm_activity_cset_w::kMtypeActivity,
                                             __LINE__)) != 0 ||
      (st = sfm_activity_cset_w::traced_kind(f, hlink, sfm_activity_cset_w::kMtypeHlink,
                                             __LINE__)) != 0)
    return st;
  if ((st = sfm_activity_cset_w::sfm_vob_only(f, "Add entry to sfm_activity change set",
                                              __LINE__)) != 0)
    return st;
  if ((st = f.check(acc_check_mod_sfm_vob_obj(v, activity, sfm_activity_cset_w::kMtypeActivity),
                    __LINE__)) != 0)
    return st;
  size_t counted = 0;
  std::vector<vob_sfm_activity_cset_t> list;
  if ((st = sfm_activity_cset_w::read_cset(f, activity, &counted, &list, __LINE__)) != 0) return st;
  // Only the latest counted entry of the hyperlink decides: a removal may follow an addition.
  for (size_t i = counted; i-- > 0;) {
    // The search runs from the end of the log backwards, past entries of other hyperlinks. Pending
    // entries are not looked at, so they do not count as duplicates.
    if (list[i].ver_dbid != hlink) continue;
    // If the log holds an addition and then a removal of the hyperlink, a new addition is allowed,
    // because the latest kind is 2; a second removal is refused.
    if (list[i].kind == kind) {
      char name[sfm_activity_cset_w::kNameSize] = "";
      // The name is needed only for the message, so a failed or empty lookup falls back to
      // "<object not available>" and does not change the error returned.
      if (map_obj_get_name(v, activity, sizeof name, name) != 0 || name[0] == '\0')
        (void)imsg_snprintf(name, sizeof name, sfm_activity_cset_w::table(),
                            sfm_activity_cset_w::kNotAvailable);
      imsg_print(
          IMSG_KIND_ERROR, sfm_activity_cset_w::table(),
          kind == 1 ? sfm_activity_cset_w::kAlreadyAdded : sfm_activity_cset_w::kAlreadyDeleted,
          name);
      return f.failed(TBS_ST_ERROR, __LINE__);
    }
    // The latest entry has the other kind, so older ones of the same hyperlink no longer matter.
    break;
  }
  // The time field holds no time here but a 32-bit hash of the component's OID, sign-extended: a
  // hash of 0xFFFFFFFE is stored as -2. Code that reads change set entries must not treat the
  // field as a date.
  const vob_sfm_activity_cset_t fresh{time_t(int64_t(int32_t(tbs_oid_to_hash32(&crd_oid)))),
                                      kind, hlink};
  std::vector<vob_sfm_activity_cset_t> out;
  out.reserve(list.size() + 1);
  // A checked-out addition goes to the very end and leaves the rest alone, including an earlier
  // pending entry for the same hyperlink.
  if (checked_out != 0 && kind == 1) {
    out = list;
    out.push_back(fresh);
  } else {
    // The log is copied unchanged, and keep_pending then drops the hyperlink's own pending
    // entries, since the change replaces them. A checked-out removal ends there: it adds no entry
    // and only clears what was pending.
    out.assign(list.begin(), list.begin() + std::ptrdiff_t(counted));
    // The new entry must stand directly after the log. With `counted` 2 and a list a, b, h, p,
    // adding h gives a, b, h, p again, but now with h as the third counted entry and only p
    // pending.
    if (checked_out == 0) out.push_back(fresh);
    sfm_activity_cset_w::keep_pending(list, counted, hlink, &out);
  }
  // Exactly one log entry was added, so the count goes up by exactly one; pending changes leave it
  // alone.
  if (checked_out == 0) {
    uint32_t now = 0;
    // No entry is passed even during a replay, so the database does the increment and returns
    // `now`, which is then recorded for the component. Reversing the two calls would file a count
    // not yet known.
    if ((st = f.check(sfm_activity_bump_cset_modcnt(v, activity, event, nullptr, 0, &now),
                      __LINE__)) != 0 ||
        (st = f.check(sfm_activity_set_vob_modcnt(v, activity, &crd_oid, &ver_vob_oid, now, event),
                      __LINE__)) != 0)
      return st;
  }
  if ((st = sfm_activity_cset_w::store_cset(f, activity, out, __LINE__)) != 0) return st;
  vob_oplog_data_t d{};
  // A replayed change is not described again; the payload is built only for one that starts here.
  if (!f.replaying()) {
    int replicated = 0;
    if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
    // In a VOB that is not replicated the payload stays zeroed, and the OID lookups are skipped.
    if (replicated) {
      d.op = sfm_activity_cset_w::kCset196;
      auto &p = d.u.modactivity_cset_list_196;
      p.kind = kind;
      p.ver_vob_oid = ver_vob_oid;
      p.ver_crd_oid = crd_oid;
      p.is_checked_out = checked_out != 0;
      // Database ids are turned into OIDs for the entry, the reverse of the lookups done on
      // replay; the two sides must name the same fields.
      if ((st = f.oid_of(activity, &p.activity_oid, __LINE__)) != 0 ||
          (st = f.oid_of(hlink, &p.hlink_oid, __LINE__)) != 0)
        return st;
    }
  }
  // During a replay no payload is handed over. In every case this comes after the set has been
  // stored, so a failed store logs nothing.
  if ((st = f.log(f.replaying() ? nullptr : &d, 0, __LINE__)) != 0) return st;
  return f.end(__LINE__);
}

}  // extern "C"
