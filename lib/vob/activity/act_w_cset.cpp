// An activity's one ordered list as the timeline of an isolated activity (foundation and
// integration hyperlinks, checkpoints) and as the change set of a lightweight project-model
// activity (versions added and removed, a counted prefix and a pending tail), the change-set
// modification count, and the per-VOB copy of that count in "ACT_VOB_MODCNT".
//
// "ACT_VOB_MODCNT" is text that any replica may write, so it is parsed field by field with
// every length checked and rebuilt in a growing string: an id that is no oid text, a count
// that is no 32-bit number or a line without "=" is malformed and refused before anything is
// written.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "act_modcnt_priv.h"
#include "act_w_priv.h"
#include "db_server/db_procs.h"
#include "vob/access/acc.h"
#include "vob/activity/act.h"
#include "vob/activity/act_w.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"

namespace {
namespace act_w_cset {

using vob::actw::kMtypeActivity;
using vob::actw::kSubsystem;
using vob::actw::kVobKindSfm;
using vob::actw::refuse;
using vob::actw::traced_kind;
using vob::logw::Frame;
using vob::logw::Kind;
using vob::logw::Trans;

// Names the source module in handle checks, transaction guards and error reports. The helpers
// below take the caller's line as a parameter, so a failure is reported at the place that asked
// and not inside the helper.
constexpr const char kModule[] = "act_w_cset";
using vob::modcnt::kVar;

// The timeline bit is set when an add finds it clear, and it is cleared when a delete empties the
// list. The isolated bit picks which family of calls may touch the list: timeline adds need it
// set, change-set writes need it clear.
constexpr uint32_t kFlagTimeline = 0x08, kFlagIsolated = 0x10;
// The second mask is the first plus one more bit, 0x200000 | 0x800000 = 0xa00000, so one fetch
// brings back the flag word and the change-set count together.
constexpr vob_act_fetch_t kFetchFlags = 0x200000, kFetchFlagsCount = 0xa00000;
constexpr int kVobKindProcess = 1;
// From this feature level on, list entries carry a component tag, lines of the variable name a
// component as well as a VOB, and the v5 log record is written. Below it the tag is 0, a line
// names the VOB alone and the older record is used.
constexpr int32_t kTagLevel = 3;
constexpr vob_mtype_t kMtypeHlink = 10, kMtypeCheckpoint = 33;
constexpr vob_oplog_op_t kLogModcnt = 129, kLogCset = 130, kLogCsetV5 = 164;
constexpr vob_evkind_t kEvModify = 6;
constexpr vob_op_t kOpChactivity = 63;
constexpr int kCommentPrepend = 2;
constexpr int kVobNotSfm = 89;

// Indexes of the activity table.
enum : int {
  kMsgOneFoundation = 30,
  kMsgDuplicate = 31,
  kMsgNeedIsolated = 46,
  kMsgCountSet = 75,
  kMsgNeedShared = 77,
  kMsgAlreadyAdded = 83,
  kMsgAlreadyDeleted = 84,
  kMsgNotInTimeline = 89,
};

// Only reports and returns the status. Inside an open transaction the callers wrap it in failed(),
// while argument checks made before the transaction starts return it directly.
tbs_status_t invalid(const char *routine, int line, tbs_status_t st = TBS_ST_EINVAL) {
  return vob::logw::invalid(routine, kModule, line, st);
}

// The activity's flag word and change-set count (mask kFetchFlags or kFetchFlagsCount).
tbs_status_t fetch(Trans &t, tbs_dbid_t activity, vob_act_fetch_t mask, uint32_t *flags,
                   uint32_t *count, int line) {
  vob_activity_info_t info{};
  time_t dtsm = 0;
  uint32_t n = 0;
  tbs_status_t st = t.check_db(
      db_activity_get_info(t.dbh(), uint32_t(activity), mask, &info, &dtsm, &n), line);
  if (st != 0) return st;
  *flags = info.flags;
  if (count != nullptr) *count = n;
  (void)db_activity_free_info(t.dbh(), &info);
  return 0;
}

// Stores the whole flag word, not single bits. Callers must pass the word they have just fetched
// with one bit changed, or the activity's other flags are lost.
tbs_status_t store_flags(Trans &t, tbs_dbid_t activity, uint32_t flags, int line) {
  vob_activity_info_t out{};
  out.flags = flags;
  return t.check_db(db_activity_set_info(t.dbh(), uint32_t(activity), kFetchFlags, &out), line);
}

// The activity's list, copied out of the database's reply.
tbs_status_t read_list(Trans &t, tbs_dbid_t activity, std::vector<vob_timeline_t> *list,
                       int line) {
  uint32_t n = 0;
  vob_timeline_t *got = nullptr;
  tbs_status_t st =
      t.check_db(db_activity_get_timeline(t.dbh(), uint32_t(activity), &n, &got), line);
  if (st != 0) return st;
  // A null reply gives an empty list whatever count came with it. The copy lets the database's
  // array be freed at once, so callers can hold and rebuild the list without owning anything.
  list->assign(got, got + (got != nullptr ? n : 0));
  if (got != nullptr) (void)db_activity_free_timeline(t.dbh(), n, got);
  return 0;
}

// Replaces the stored list as a whole, which is why callers read it, build a full new vector and
// write that within one transaction. An empty vector is passed as count 0 with a null pointer.
tbs_status_t write_list(Trans &t, tbs_dbid_t activity, const std::vector<vob_timeline_t> &list,
                        int line) {
  return t.check_db(db_activity_set_timeline(t.dbh(), uint32_t(activity), uint32_t(list.size()),
                                             list.empty() ? nullptr : list.data()),
                    line);
}

// The traced meta-type test, the access check and the VOB kind rule of the change-set writes.
tbs_status_t cset_checks(Trans &t, tbs_dbid_t activity, const char *operation, int line) {
  int kind = 0;
  tbs_status_t st = t.check(map_get_vob_type(t.vobh(), &kind), line);
  if (st != 0) return st;
  if (kind != kVobKindSfm) {
    imsg_print(IMSG_KIND_ERROR, vob::vob_table(), kVobNotSfm, operation);
    return t.failed(TBS_ST_ERROR, line);
  }
  return t.check(acc_check_modactivity(t.vobh(), activity), line);
}

// --- "ACT_VOB_MODCNT" ---

using vob::modcnt::find_key;
using vob::modcnt::Line;
using vob::modcnt::oid_text;
using vob::modcnt::read_var;
using vob::modcnt::root_dir_of;

// The act layer refuses an empty line as malformed.
bool parse_lines(const std::string &text, bool new_form, std::vector<Line> *out) {
  return vob::modcnt::parse_lines(text, new_form, false, out);
}

// The line maintenance after a counted change-set entry: the component's line carries
// `count`.  Below the tag level the line is the VOB's alone.
tbs_status_t rewrite_line(Trans &t, tbs_dbid_t activity, const tbs_oid_t &crd,
                          const tbs_oid_t &vob_oid, uint32_t count, int32_t level,
                          const vob_event_info_t *event) {
  std::string text;
  bool present = false;
  tbs_status_t st = read_var(t, activity, &text, &present, __LINE__);
  if (st != 0) return st;
  // The text is rewritten only when every line of it parses, as a read would take it: a
  // malformed line kept beside the new one would make the variable unreadable for good.
  std::vector<Line> lines;
  // Empty text holds no line to check and passes, so a first count can be written. A single ";"
  // anywhere makes the whole text count as the component form, so the two forms must not be mixed
  // in one text.
  if (!text.empty() && !parse_lines(text, text.find(';') != std::string::npos, &lines))
    return t.failed(vob::logw::unexpected(kModule, __LINE__), __LINE__);
  std::string key, alt, line;
  const std::string vob_text = oid_text(vob_oid);
  if (level < kTagLevel) {
    key = vob_text + "=";
    line = vob_text + "=" + std::to_string(count) + "\n";
  } else {
    // The text still has the VOB-only form, so each line is converted before a component line
    // joins it: "V=4" becomes "R;V=4", where R is the root directory oid found for V. If one
    // lookup fails, the method returns before the variable is written.
    if (!text.empty() && text.find(';') == std::string::npos) {
      std::vector<Line> old;
      if (!parse_lines(text, false, &old))
        return t.failed(vob::logw::unexpected(kModule, __LINE__), __LINE__);
      std::string rebuilt;
      for (const Line &l : old) {
        tbs_oid_t root{};
        if ((st = t.check(root_dir_of(l.vob, &root), __LINE__)) != 0) return st;
        rebuilt += oid_text(root) + ";" + oid_text(l.vob) + "=" + std::to_string(l.count) + "\n";
      }
      text = rebuilt;
    }
    key = oid_text(crd) + ";" + vob_text + "=";
    // A count may have been stored under the null oid when the component was not known. That line
    // is used as a fallback match, so the component's own line replaces it and the VOB is not left
    // with two counts.
    alt = oid_text(tbs_oid_t{}) + ";" + vob_text + "=";
    line = oid_text(crd) + ";" + vob_text + "=" + std::to_string(count) + "\n";
  }
  // The exact component line is looked for first and the null-oid line only if that is missing.
  // When the component is itself null the two keys are equal and the second search is skipped.
  size_t at = find_key(text, key);
  if (at == std::string::npos && !alt.empty() && alt != key) at = find_key(text, alt);
  std::string out;
  if (at == std::string::npos) {
    out = text + line;
  } else {
    const size_t nl = text.find('\n', at);
    if (nl == std::string::npos) return t.failed(vob::logw::unexpected(kModule, __LINE__), __LINE__);
    // The old line is cut out with its newline and the new one goes to the end, so line order
    // follows the latest update. With "A=1\nB=2\n" and a new count of 3 for A, at is 0, nl is 3,
    // and the result is "B=2\nA=3\n".
    out = text.substr(0, at) + text.substr(nl + 1) + line;
  }
  return t.check(act_set_process_var(t.vobh(), activity, kVar, out.c_str(), event, nullptr, 0),
                 __LINE__);
}

}  // namespace act_w_cset
}  // namespace

extern "C" {

// Inserts one entry into an isolated activity's timeline by rebuilding the list: unmoved entries
// before the position, the new entry, the moved entries in the caller's order, then the rest. With
// list a b c d, position 3 and moved index 0, inserting x gives b c x a d. A position of -1 or
// beyond the end appends.
tbs_status_t act_timeline_add_obj(vobh_t v, tbs_dbid_t activity, int32_t kind, tbs_dbid_t obj,
                                  int32_t position, time_t time, int32_t moved_count,
                                  const int32_t *moved) {
  static constexpr const char kName[] = "act_timeline_add_obj";
  vob::trace_called(vob::actw::kSubsystem, kName);
  if (v == nullptr || activity == 0 || obj == 0 || kind < 1 || kind > 3 || position < -1 ||
      moved_count < 0 || (moved_count > 0 && moved == nullptr))
    return act_w_cset::invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, act_w_cset::kModule)) return TBS_ST_ERROR;
  vob::logw::Trans t(v, vob::actw::kSubsystem, kName, act_w_cset::kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if ((st = vob::actw::traced_kind(t, activity, vob::actw::kMtypeActivity, __LINE__)) != 0)
    return st;
  // Kind 3 is the one kind whose object has its meta-type checked here; for kinds 1 and 2 the
  // caller's object is taken as given.
  if (kind == 3 &&
      (st = vob::actw::traced_kind(t, obj, act_w_cset::kMtypeCheckpoint, __LINE__)) != 0)
    return st;
  if ((st = t.check(acc_check_modactivity(v, activity), __LINE__)) != 0) return st;
  uint32_t flags = 0;
  if ((st = act_w_cset::fetch(t, activity, act_w_cset::kFetchFlags, &flags, nullptr, __LINE__)) !=
      0)
    return st;
  if ((flags & act_w_cset::kFlagIsolated) == 0)
    return vob::actw::refuse(t, __LINE__, act_w_cset::kMsgNeedIsolated);
  std::vector<vob_timeline_t> list;
  if ((st = act_w_cset::read_list(t, activity, &list, __LINE__)) != 0) return st;
  const size_t n = list.size();
  // Moved indexes must be distinct, so more of them than there are entries can't be valid.
  // Refusing here also keeps the loop below no longer than the list.
  if (size_t(moved_count) > n) return t.failed(act_w_cset::invalid(kName, __LINE__), __LINE__);
  // The position is clamped to the list's length, so pos <= n holds from here on. The index checks
  // and the iterator arithmetic below depend on that.
  const size_t pos = position == -1 || size_t(position) > n ? n : size_t(position);
  // Moved indexes name distinct entries before the position; a peer's replayed checkpoint may
  // carry any, so they are checked before anything is built.
  std::vector<bool> is_moved(n, false);
  for (int32_t i = 0; i < moved_count; ++i) {
    // The order of the tests matters: the sign is checked before the cast to size_t, and the upper
    // bound before is_moved is indexed.
    if (moved[i] < 0 || size_t(moved[i]) >= pos || is_moved[size_t(moved[i])])
      return t.failed(act_w_cset::invalid(kName, __LINE__), __LINE__);
    is_moved[size_t(moved[i])] = true;
  }
  // Kinds 2 and 3 may not name an object the timeline already holds under whatever kind. Kind 1
  // skips this test; in a process VOB it has its own limit of one, checked below.
  if (kind != 1) {
    for (const vob_timeline_t &e : list)
      if (e.obj_dbid == obj) return vob::actw::refuse(t, __LINE__, act_w_cset::kMsgDuplicate);
  }
  int vob_kind = 0;
  if ((st = t.check(map_get_vob_type(v, &vob_kind), __LINE__)) != 0) return st;
  const vob_timeline_t fresh{time, kind, obj};
  std::vector<vob_timeline_t> out;
  out.reserve(n + 1);
  // In a process VOB the foundation stands at the front, so position and moved indexes have no
  // effect on it, though they were still validated above. Looking at the first entry alone is
  // enough because this branch puts it there.
  if (kind == 1 && vob_kind == act_w_cset::kVobKindProcess) {
    if (!list.empty() && list.front().kind == 1)
      return vob::actw::refuse(t, __LINE__, act_w_cset::kMsgOneFoundation);
    out.push_back(fresh);
    out.insert(out.end(), list.begin(), list.end());
  } else {
    for (size_t i = 0; i < pos; ++i)
      if (!is_moved[i]) out.push_back(list[i]);
    out.push_back(fresh);
    for (int32_t i = 0; i < moved_count; ++i) out.push_back(list[size_t(moved[i])]);
    out.insert(out.end(), list.begin() + std::ptrdiff_t(pos), list.end());
  }
  if ((st = act_w_cset::write_list(t, activity, out, __LINE__)) != 0) return st;
  // The flag is written only when it changes, which spares a second database write on later adds.
  // It follows the list write in the same transaction.
  if ((flags & act_w_cset::kFlagTimeline) == 0 &&
      (st = act_w_cset::store_flags(t, activity, flags | act_w_cset::kFlagTimeline, __LINE__)) != 0)
    return st;
  return t.end(__LINE__);
}

// Removes every entry that names the object and clears the timeline flag when nothing is left. An
// empty timeline is an error, but a timeline that merely lacks the object succeeds without a
// write.
tbs_status_t act_timeline_delete_obj(vobh_t v, tbs_dbid_t activity, tbs_dbid_t obj) {
  static constexpr const char kName[] = "act_timeline_delete_obj";
  vob::trace_called(vob::actw::kSubsystem, kName);
  if (v == nullptr || activity == 0 || obj == 0) return act_w_cset::invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, act_w_cset::kModule)) return TBS_ST_ERROR;
  vob::logw::Trans t(v, vob::actw::kSubsystem, kName, act_w_cset::kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if ((st = vob::actw::traced_kind(t, activity, vob::actw::kMtypeActivity, __LINE__)) != 0)
    return st;
  if ((st = t.check(acc_check_modactivity(v, activity), __LINE__)) != 0) return st;
  std::vector<vob_timeline_t> list;
  if ((st = act_w_cset::read_list(t, activity, &list, __LINE__)) != 0) return st;
  if (list.empty()) {
    tbs_log_int_error(vob::actw::kSubsystem, vob::act::act_table(), act_w_cset::kMsgNotInTimeline,
                      act_w_cset::kModule, __LINE__, nullptr, static_cast<unsigned long>(activity),
                      static_cast<unsigned long>(obj));
    return t.failed(TBS_ST_ERROR, __LINE__);
  }
  std::vector<vob_timeline_t> out;
  for (const vob_timeline_t &e : list)
    if (e.obj_dbid != obj) out.push_back(e);
  // An object the list does not hold changes nothing.
  if (out.size() == list.size()) return t.end(__LINE__);
  if ((st = act_w_cset::write_list(t, activity, out, __LINE__)) != 0) return st;
  // The flags are fetched only when the list has become empty, since that is the one case where
  // the timeline bit has to change.
  if (out.empty()) {
    uint32_t flags = 0;
    if ((st = act_w_cset::fetch(t, activity, act_w_cset::kFetchFlags, &flags, nullptr, __LINE__)) !=
        0)
      return st;
    if ((flags & act_w_cset::kFlagTimeline) != 0 &&
        (st = act_w_cset::store_flags(t, activity, flags & ~act_w_cset::kFlagTimeline, __LINE__)) !=
            0)
      return st;
  }
  return t.end(__LINE__);
}

// Raises the activity's change-set count, or on replay sets it to the recorded value, then adds a
// modify event. It logs the change if asked and returns the count through an optional pointer.
// With a log entry given, the activity and event come from that entry and the caller's arguments
// for them are replaced.
tbs_status_t act_bump_cset_modcnt(vobh_t v, tbs_dbid_t activity, const vob_event_info_t *event,
                                  const vob_oplog_ent_t *entry, int logged, uint32_t *count) {
  static constexpr const char kName[] = "act_bump_cset_modcnt";
  vob::trace_called(vob::actw::kSubsystem, kName);
  if (v == nullptr || (entry == nullptr && activity == 0))
    return act_w_cset::invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, act_w_cset::kModule)) return TBS_ST_ERROR;
  vob::logw::Frame f(v, vob::actw::kSubsystem, kName, act_w_cset::kModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  uint32_t now = 0;
  if (entry != nullptr) {
    const vob::logw::Kind kinds[] = {{act_w_cset::kLogModcnt, 0, nullptr}};
    if ((st = f.replay(entry, kinds, 1, __LINE__)) != 0) return st;
    const vob_oplog_modactivity_cset_modcnt_t &p = f.payload().u.modactivity_cset_modcnt;
    if ((st = f.dbid_of(p.activity_oid, &activity, __LINE__)) != 0) return st;
    // Replay takes the absolute count from the record and does not count up locally, so the stored
    // value ends equal to the one recorded.
    now = p.mod_cnt;
    event = f.event();
  }
  if ((st = vob::actw::traced_kind(f, activity, vob::actw::kMtypeActivity, __LINE__)) != 0)
    return st;
  if ((st = f.check(acc_check_modactivity(v, activity), __LINE__)) != 0) return st;
  std::string comment;
  if (entry == nullptr) {
    if ((st = f.check_db(db_activity_cset_modify(f.dbh(), uint32_t(activity), &now), __LINE__)) !=
        0)
      return st;
    // The comment text is built only for a local change; on replay it stays an empty string.
    comment = vob::actw::text(act_w_cset::kMsgCountSet, now);
  } else if ((st = f.check_db(db_activity_cset_set_count(f.dbh(), uint32_t(activity), now),
                              __LINE__)) != 0) {
    return st;
  }
  tbs_dbid_t ev = 0;
  if ((st = f.check(obj_add_event_com(v, activity, act_w_cset::kEvModify, act_w_cset::kOpChactivity,
                                      0, event, comment.c_str(), act_w_cset::kCommentPrepend, &ev),
                    __LINE__)) != 0)
    return st;
  if (logged != 0) {
    vob_oplog_data_t d{};
    d.op = act_w_cset::kLogModcnt;
    d.u.modactivity_cset_modcnt.mod_cnt = now;
    // The activity's oid is put in the record only for a local change in a replicated VOB. The
    // lookup is skipped otherwise.
    if (!f.replaying()) {
      int replicated = 0;
      if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
      if (replicated != 0 &&
          (st = f.oid_of(activity, &d.u.modactivity_cset_modcnt.activity_oid, __LINE__)) != 0)
        return st;
    }
    if ((st = f.log(&d, ev, __LINE__)) != 0) return st;
  }
  if (count != nullptr) *count = now;
  return f.end(__LINE__);
}

// Takes a hyperlink out of a shared activity's change set, treating the counted prefix and the
// pending tail differently. A hyperlink that isn't in the list changes no entry, yet the call
// succeeds.
tbs_status_t act_cset_delete_ent(vobh_t v, tbs_dbid_t activity, tbs_dbid_t hlink) {
  static constexpr const char kName[] = "act_cset_delete_ent";
  vob::trace_called(vob::actw::kSubsystem, kName);
  if (v == nullptr || activity == 0 || hlink == 0) return act_w_cset::invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, act_w_cset::kModule)) return TBS_ST_ERROR;
  vob::logw::Trans t(v, vob::actw::kSubsystem, kName, act_w_cset::kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if ((st = vob::actw::traced_kind(t, activity, vob::actw::kMtypeActivity, __LINE__)) != 0)
    return st;
  if ((st = act_w_cset::cset_checks(t, activity, "Delete entry from activity change set list",
                                    __LINE__)) != 0)
    return st;
  uint32_t flags = 0, counted = 0;
  if ((st = act_w_cset::fetch(t, activity, act_w_cset::kFetchFlagsCount, &flags, &counted,
                              __LINE__)) != 0)
    return st;
  if ((flags & act_w_cset::kFlagIsolated) != 0)
    return vob::actw::refuse(t, __LINE__, act_w_cset::kMsgNeedShared);
  std::vector<vob_timeline_t> list;
  if ((st = act_w_cset::read_list(t, activity, &list, __LINE__)) != 0) return st;
  std::vector<vob_timeline_t> out;
  out.reserve(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    vob_timeline_t e = list[i];
    if (e.obj_dbid == hlink) {
      // Pending entries at or past the count are dropped, but a counted one stays as a placeholder
      // with object 0. Dropping it would shorten the prefix and let a pending entry slide in among
      // the counted ones. With counted 2 and list h p h, deleting h leaves 0 p.
      if (i >= counted) continue;
      e.obj_dbid = 0;
    }
    out.push_back(e);
  }
  if ((st = act_w_cset::write_list(t, activity, out, __LINE__)) != 0) return st;
  return t.end(__LINE__);
}

// Records that a version was added (kind 1) or removed (kind 2). A checked-out version changes
// only the pending tail. Any other is inserted at the end of the counted prefix, and the
// activity's count and the VOB's line are brought up to date. The call also replays both forms of
// its log record, taking its arguments from the entry.
tbs_status_t act_cset_add_ent(vobh_t v, tbs_dbid_t activity, vob_cset_ent_kind_t kind,
                              tbs_dbid_t hlink, vobh_t ver_vobh, tbs_dbid_t crde,
                              int checked_out, const vob_event_info_t *event,
                              const vob_oplog_ent_t *entry) {
  static constexpr const char kName[] = "act_cset_add_ent";
  vob::trace_called(vob::actw::kSubsystem, kName);
  if (v == nullptr || (entry == nullptr && (activity == 0 || (kind != 1 && kind != 2) ||
                                            hlink == 0 || ver_vobh == nullptr)))
    return act_w_cset::invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, act_w_cset::kModule)) return TBS_ST_ERROR;
  tbs_oid_t ver_vob_oid{}, crd_oid{};
  if (entry == nullptr) {
    // The version's VOB is read with no transaction open on the activity's: the open one is
    // committed at all its levels and started again at the same depth.
    int32_t area = 0, intent = 0, depth = 0;
    const bool other = ver_vobh != v && map_db_trans_in_progress(v) != 0;
    // The commit can't be taken back: if a later step fails, work the caller did earlier in that
    // transaction is already stored. Nothing is closed when both handles are the same or no
    // transaction is open.
    if (other) {
      if (tbs_status_t st = map_get_curr_trans_info(v, &area, &intent, &depth); st != 0)
        return st;
      if (tbs_status_t st = map_really_end_trans(v, &depth); st != 0) return st;
    }
    tbs_status_t st = map_get_vob_oid(ver_vobh, &ver_vob_oid);
    // Without a directory element the component oid stays null, and the null oid then goes into
    // the tag, the line's key and the log record.
    if (st == 0 && crde != 0) st = map_obj_get_oid(ver_vobh, crde, &crd_oid);
    if (other) {
      // The restart runs even when an oid lookup failed, so the caller gets its transaction depth
      // back. The lookup's error is kept over one from the restart.
      const tbs_status_t again = map_restart_trans_at_level(v, area, intent, depth);
      if (st == 0) st = again;
    }
    if (st != 0) return st;
  }
  int32_t level = 0;
  if (tbs_status_t st = map_get_feature_level(v, &level); st != 0) return st;
  vob::logw::Frame f(v, vob::actw::kSubsystem, kName, act_w_cset::kModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if (entry != nullptr) {
    // Two record forms are accepted. Only the v5 form, tied to the tag level, carries a component
    // oid; for the older one crd_oid stays null.
    const vob::logw::Kind kinds[] = {
        {act_w_cset::kLogCset, 0, nullptr},
        {act_w_cset::kLogCsetV5, act_w_cset::kTagLevel, "v5 modactivity_cset_list"}};
    if ((st = f.replay(entry, kinds, 2, __LINE__)) != 0) return st;
    const vob_oplog_data_t &d = f.payload();
    if (d.op == act_w_cset::kLogCsetV5) {
      const auto &p = d.u.modactivity_cset_list_v5;
      if ((st = f.dbid_of(p.activity_oid, &activity, __LINE__)) != 0) return st;
      if ((st = f.dbid_of(p.hlink_oid, &hlink, __LINE__)) != 0) return st;
      kind = p.kind;
      ver_vob_oid = p.ver_vob_oid;
      crd_oid = p.ver_crd_oid;
      checked_out = p.is_checked_out;
    } else {
      const auto &p = d.u.modactivity_cset_list;
      if ((st = f.dbid_of(p.activity_oid, &activity, __LINE__)) != 0) return st;
      if ((st = f.dbid_of(p.hlink_oid, &hlink, __LINE__)) != 0) return st;
      kind = p.kind;
      ver_vob_oid = p.ver_vob_oid;
      checked_out = p.is_checked_out;
    }
    event = f.event();
    // The argument check at the top looks at the kind only for direct calls, so a kind read from a
    // record is checked here.
    if (kind != 1 && kind != 2) return f.failed(act_w_cset::invalid(kName, __LINE__), __LINE__);
  }
  if ((st = vob::actw::traced_kind(f, activity, vob::actw::kMtypeActivity, __LINE__)) != 0)
    return st;
  if ((st = vob::actw::traced_kind(f, hlink, act_w_cset::kMtypeHlink, __LINE__)) != 0) return st;
  if ((st = act_w_cset::cset_checks(f, activity, "Add entry to activity change set", __LINE__)) !=
      0)
    return st;
  uint32_t flags = 0, counted = 0;
  if ((st = act_w_cset::fetch(f, activity, act_w_cset::kFetchFlagsCount, &flags, &counted,
                              __LINE__)) != 0)
    return st;
  if ((flags & act_w_cset::kFlagIsolated) != 0)
    return vob::actw::refuse(f, __LINE__, act_w_cset::kMsgNeedShared);
  // At the tag level the entry's time field holds a hash of the component oid, not a time. Going
  // through int32_t extends the sign, so a hash of 0xffffffff is stored as -1 whatever the width
  // of time_t.
  const time_t tag = level >= act_w_cset::kTagLevel
                         ? time_t(int64_t(int32_t(tbs_oid_to_hash32(&crd_oid))))
                         : time_t(0);
  std::vector<vob_timeline_t> list;
  if ((st = act_w_cset::read_list(f, activity, &list, __LINE__)) != 0) return st;
  // Splits the list into counted prefix and pending tail. The bound keeps the iterators valid if
  // the stored count is larger than the list.
  const size_t c = std::min<size_t>(counted, list.size());
  // Walks the prefix backwards so that the newest counted entry for this hyperlink decides. The
  // same kind again is refused, while the opposite kind is accepted: after add then remove,
  // another add passes. Pending entries aren't looked at, since a pending add must be able to
  // become a counted one.
  for (size_t i = c; i-- > 0;) {
    if (list[i].obj_dbid != hlink) continue;
    if (list[i].kind == kind)
      return vob::actw::refuse(
          f, __LINE__, kind == 1 ? act_w_cset::kMsgAlreadyAdded : act_w_cset::kMsgAlreadyDeleted,
          vob::actw::name_of(v, activity).c_str());
    break;
  }
  std::vector<vob_timeline_t> out;
  out.reserve(list.size() + 1);
  uint32_t now = 0;
  if (checked_out != 0 && kind == 1) {
    out = list;
    // The entry goes behind the prefix and the count isn't raised, which is what makes it pending.
    out.push_back(vob_timeline_t{tag, 1, hlink});
  } else if (checked_out != 0) {
    // Removing a checked-out version only takes its entries from the tail. The prefix is copied
    // unchanged and no removal entry is added.
    out.assign(list.begin(), list.begin() + std::ptrdiff_t(c));
    for (size_t i = c; i < list.size(); ++i)
      if (list[i].obj_dbid != hlink) out.push_back(list[i]);
  } else {
    // The new entry lands at index c, right after the prefix, and the hyperlink's pending entries
    // are dropped. With c = 2 and list a b h p, checking in h gives a b h p again, but with the
    // count one higher h now belongs to the prefix.
    out.assign(list.begin(), list.begin() + std::ptrdiff_t(c));
    out.push_back(vob_timeline_t{tag, kind, hlink});
    for (size_t i = c; i < list.size(); ++i)
      if (list[i].obj_dbid != hlink) out.push_back(list[i]);
    // Logging is turned off for this nested call because the change-set record written below
    // covers both changes: replaying it comes through this same line and raises the count again.
    // The null entry makes the nested call count up even during replay.
    if ((st = f.check(act_bump_cset_modcnt(v, activity, event, nullptr, 0, &now), __LINE__)) !=
        0)
      return st;
    if ((st = act_w_cset::rewrite_line(f, activity, crd_oid, ver_vob_oid, now, level, event)) != 0)
      return st;
  }
  if ((st = act_w_cset::write_list(f, activity, out, __LINE__)) != 0) return st;
  vob_oplog_data_t d{};
  // The record's form follows this VOB's feature level, not the form of the entry being replayed.
  if (level >= act_w_cset::kTagLevel) {
    d.op = act_w_cset::kLogCsetV5;
    auto &p = d.u.modactivity_cset_list_v5;
    p.kind = kind;
    p.ver_vob_oid = ver_vob_oid;
    p.ver_crd_oid = crd_oid;
    p.is_checked_out = checked_out != 0;
  } else {
    d.op = act_w_cset::kLogCset;
    auto &p = d.u.modactivity_cset_list;
    p.kind = kind;
    p.ver_vob_oid = ver_vob_oid;
    p.is_checked_out = checked_out != 0;
  }
  if (!f.replaying()) {
    int replicated = 0;
    if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
    if (replicated != 0) {
      // The two record forms keep their oids in different union members, so the pointers must be
      // chosen by the same level test that set d.op.
      tbs_oid_t *act_oid = level >= act_w_cset::kTagLevel
                               ? &d.u.modactivity_cset_list_v5.activity_oid
                               : &d.u.modactivity_cset_list.activity_oid;
      tbs_oid_t *hl_oid = level >= act_w_cset::kTagLevel ? &d.u.modactivity_cset_list_v5.hlink_oid
                                                         : &d.u.modactivity_cset_list.hlink_oid;
      if ((st = f.oid_of(activity, act_oid, __LINE__)) != 0) return st;
      if ((st = f.oid_of(hlink, hl_oid, __LINE__)) != 0) return st;
    }
  }
  if ((st = f.log(&d, 0, __LINE__)) != 0) return st;
  return f.end(__LINE__);
}

// Returns the per-VOB counts as three parallel arrays made in the caller's storage area. The
// outputs are cleared before the handle check, so early failures leave null pointers and a number
// of 0. An activity without the variable is a success with no entries.
tbs_status_t act_get_vob_modcnts(vobh_t v, tbs_dbid_t activity, stg_area_t area,
                                 tbs_oid_t **crds, tbs_oid_t **vobs, uint32_t **counts,
                                 int32_t *number) {
  static constexpr const char kName[] = "act_get_vob_modcnts";
  vob::trace_called(vob::actw::kSubsystem, kName);
  if (v == nullptr || activity == 0 || area == STG_AREA_NULL || crds == nullptr ||
      vobs == nullptr || counts == nullptr || number == nullptr)
    return act_w_cset::invalid(kName, __LINE__);
  *crds = nullptr;
  *vobs = nullptr;
  *counts = nullptr;
  *number = 0;
  if (!VOB_CHECK_HANDLE(v, act_w_cset::kModule)) return TBS_ST_ERROR;
  std::string text;
  bool present = false;
  std::vector<vob::modcnt::Line> lines;
  {
    vob::logw::Trans t(v, vob::actw::kSubsystem, kName, act_w_cset::kModule);
    tbs_status_t st = t.start(MAP_DB_INTENT_READ, __LINE__);
    if (st != 0) return st;
    if ((st = vob::modcnt::read_var(t, activity, &text, &present, __LINE__)) != 0) return st;
    if (!present) return t.end(__LINE__);
    if (!act_w_cset::parse_lines(text, text.find(';') != std::string::npos, &lines))
      return t.failed(vob::logw::unexpected(act_w_cset::kModule, __LINE__), __LINE__);
    // The lines are already parsed into local storage, so ending the transaction here loses
    // nothing that the steps below need.
    if ((st = t.end(__LINE__)) != 0) return st;
  }
  // The root directory elements are read with the activity VOB's read ended.
  if (tbs_status_t st = vob::modcnt::fill_roots(&lines, text.find(';') != std::string::npos);
      st != 0)
    return st;
  return vob::modcnt::to_arrays(area, lines, 1, crds, vobs, counts, number);
}

// Removes one VOB's line from the variable. A missing variable or a missing line succeeds with
// nothing written, so the call can be repeated.
tbs_status_t act_drop_vob_modcnt(vobh_t v, tbs_dbid_t activity, const tbs_oid_t *vob_oid,
                                 const tbs_oid_t *crd_oid, const vob_event_info_t *event) {
  static constexpr const char kName[] = "act_drop_vob_modcnt";
  vob::trace_called(vob::actw::kSubsystem, kName);
  if (v == nullptr || activity == 0 || vob_oid == nullptr)
    return act_w_cset::invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, act_w_cset::kModule)) return TBS_ST_ERROR;
  vob::logw::Trans t(v, vob::actw::kSubsystem, kName, act_w_cset::kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  std::string text;
  bool present = false;
  if ((st = vob::modcnt::read_var(t, activity, &text, &present, __LINE__)) != 0) return st;
  if (!present) return t.end(__LINE__);
  const bool new_form = text.find(';') != std::string::npos;
  std::vector<vob::modcnt::Line> lines;
  // As in rewrite_line, the whole text must parse before a line is cut from it, even if the
  // malformed line is a different one.
  if (!text.empty() && !act_w_cset::parse_lines(text, new_form, &lines))
    return t.failed(vob::logw::unexpected(act_w_cset::kModule, __LINE__), __LINE__);
  const tbs_oid_t crd = crd_oid != nullptr ? *crd_oid : tbs_oid_t{};
  // The key follows the form of the stored text, not the feature level. In the VOB-only form the
  // component argument is ignored; in the component form a null pointer selects the line stored
  // under the null oid.
  const std::string key = (new_form ? vob::modcnt::oid_text(crd) + ";" : std::string()) +
                          vob::modcnt::oid_text(*vob_oid) + "=";
  const size_t at = vob::modcnt::find_key(text, key);
  if (at == std::string::npos) return t.end(__LINE__);
  const size_t nl = text.find('\n', at);
  if (nl == std::string::npos)
    return t.failed(vob::logw::unexpected(act_w_cset::kModule, __LINE__), __LINE__);
  const std::string out = text.substr(0, at) + text.substr(nl + 1);
  if ((st = t.check(
           act_set_process_var(v, activity, vob::modcnt::kVar, out.c_str(), event, nullptr, 1),
           __LINE__)) != 0)
    return st;
  return t.end(__LINE__);
}

}  // extern "C"
