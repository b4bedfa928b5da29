// Process engine sessions: the per-process switches of QG_PROCFLAGS and the override decision,
// the session record and its lists, what a public entry feeds into it, and the naming of the
// objects a process would read.
#include "vob/activity/proceng.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ks/pfm.h"
#include "ks/stg.h"
#include "ks/strutl.h"
#include "proceng_priv.h"
#include "tbs/tbs_product.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "vob/access/acc.h"
#include "vob/api/vob_obj.h"
#include "vob/object/hlink.h"
#include "vob/object/obj.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_modes.h"
#include "vob/session/obj_v.h"
#include "vob/session/utl.h"
#include "vob/session/vob_msgs.h"

extern "C" {

// Collects what one operation tells a process session and names the objects involved.
// proceng_init_sess makes the record in a storage area, the add and set entries fill it, and
// proceng_term_sess releases it. Strings live in the area, while the growing lists are separate
// heap arrays. The filling entries accept a null session as "no process here" and test the VOB's
// feature level before they store anything; their failures pass through failure_rule, which may
// turn them into success. The switches and the override answer are shared by the whole process.
// This first table is indexed by variable number: 2 is "obj", 45 is "objsel".
const char *const proceng_wkvar_namtab[PROCENG_WKVAR_COUNT] = {
    "null",        "operation",      "obj",          "vob_pn",        "view_tag",
    "pn",          "user",           "comment",      "this_act",      "this_pvob",
    "mtype",       "objkind",        "xn_sfx",       "eltype",        "brtype",
    "lbtype",      "attype",         "hltype",       "trtype",        "rptype",
    "actype",      "sttype",         "id_str",       "xpn",           "out_pn",
    "ci_fpn",      "slnktxt",        "new_type",     "vtype",         "val",
    "ftext",       "ttext",          "fvob_pn",      "tvob_pn",       "fxpn",
    "txpn",        "is_from",        "attach",       "pn2",           "from_state",
    "to_state",    "from_sttype",    "to_sttype",    "child_actype",  "this_actsel",
    "objsel",      "new_parent_act", "old_parent_act", "new_name",    "new_parent_actsel",
    "old_parent_actsel", "to_objsel", "from_objsel", "reserved",      "usersel",
    "loginname",   "new_master",
};

int32_t proceng_nesting_level = 0;

}  // extern "C"

namespace vob::proceng {

namespace {

// Set once, at the first session start that passes the active and replay tests.
uint32_t g_flags = 0;
// Kept apart from g_flags because 0 is also the result of an unset variable or of one without a
// known word.
bool g_flags_read = false;
// -1 until asked, then 1 allowed or 0 refused.
int g_override = -1;

// Room of a fresh list, and of a fresh PVOB record array.
constexpr uint32_t kListRoom = 16;
// Also the least room that copy_pvob_recs gives a copied array.
constexpr uint32_t kPvobRoom = 2;

// Makes room for one more entry of a heap array; false (the array unchanged) when memory runs
// out.  Growth runs inside the inhibit bracket, so that no deferred interrupt finds the list
// half grown.
template <class T>
bool room_for_one(T **array, uint32_t *room, uint32_t count, uint32_t initial) {
  // The common case: no allocation and no inhibit bracket.
  if (count < *room) return true;
  // Doubles the room, so with an initial 16 the list grows to 16, 32, 64 and so on, and appending
  // stays cheap on average.
  uint32_t want = *room == 0 ? initial : *room * 2;
  if (want < count + 1) want = count + 1;
  pfm_inhibit();
  // Allocates, copies and only then frees, so a failed allocation leaves the old array usable. The
  // bytes are copied with memcpy, so T must be a plain type without a copy constructor of its own.
  T *grown = static_cast<T *>(stg_malloc(size_t(want) * sizeof(T)));
  if (grown != nullptr) {
    if (count > 0) memcpy(grown, *array, size_t(count) * sizeof(T));
    stg_free(*array);
    *array = grown;
    *room = want;
  }
  pfm_enable();
  return grown != nullptr;
}

// Room for one more activity in both arrays of a record; false (the record unchanged) when
// memory runs out.
bool room_in_rec(proceng_pvob_rec_t &r) {
  // One room value serves both arrays. They are replaced together or not at all, since acts[i] and
  // roles[i] describe the same activity.
  if (r.count < r.room) return true;
  uint32_t want = r.room == 0 ? kListRoom : r.room * 2;
  if (want < r.count + 1) want = r.count + 1;
  pfm_inhibit();
  auto *acts = static_cast<tbs_dbid_t *>(stg_malloc(size_t(want) * sizeof(tbs_dbid_t)));
  auto *roles = static_cast<uint32_t *>(stg_malloc(size_t(want) * sizeof(uint32_t)));
  const bool ok = acts != nullptr && roles != nullptr;
  if (ok) {
    if (r.count > 0) {
      memcpy(acts, r.acts, size_t(r.count) * sizeof *acts);
      memcpy(roles, r.roles, size_t(r.count) * sizeof *roles);
    }
    stg_free(r.acts);
    stg_free(r.roles);
    r.acts = acts;
    r.roles = roles;
    r.room = want;
  } else {
    // One of the two allocations may have succeeded, so both pointers are released; the record
    // still holds its old pair.
    stg_free(acts);
    stg_free(roles);
  }
  pfm_enable();
  return ok;
}

// The variable an item selector sets; -1 for none.
int32_t item_variable(int32_t item_type, vob_mtype_t mtype) {
  // For item type 1 the object's mtype decides; types 4 to 7 each have one fixed variable. The
  // numbers index proceng_wkvar_namtab and follow no offset: mtype 15 gives 16, while mtype 20
  // gives 15. With -1 the selector is still listed, but no variable is set from it.
  switch (item_type) {
    case 1:
      switch (mtype) {
        case 1: return 3;    // vob_pn
        case 13: return 13;  // eltype
        case 14: return 14;  // brtype
        case 15: return 16;  // attype
        case 16: return 17;  // hltype
        case 17: return 18;  // trtype
        case 18: return 19;  // rptype
        case 20: return 15;  // lbtype
        case 27: return 20;  // actype
        case 29: return 21;  // sttype
        default: return -1;
      }
    case 4: return 39;  // from_state
    case 5: return 40;  // to_state
    case 6: return 41;  // from_sttype
    case 7: return 42;  // to_sttype
    default: return -1;
  }
}

const char *text_or_empty(const char *text) { return text != nullptr ? text : ""; }

// The active test of a session operation: 1 to go on; otherwise *st is the result.
bool go_on(vobh_t vobh, tbs_status_t *st) {
  // An inactive VOB gives 0, so the public entry reports success with nothing recorded. An
  // unreadable level counts as a failure, though failure_rule may still turn it into 0.
  switch (active(vobh)) {
    case Active::yes:
      return true;
    case Active::no:
      *st = 0;
      return false;
    case Active::unreadable:
    default:
      *st = failure_rule(kError);
      return false;
  }
}

// A failing session step: its result by the failure rule.
tbs_status_t failed() { return failure_rule(kError); }

// Appends {var, copy of value}; a value that cannot be copied is a failing step.
tbs_status_t add_wkvar(proceng_sess_t *s, int32_t var, const char *value) {
  // The number indexes the name table in the trace below, so it is checked first; valid numbers
  // run from 0 to PROCENG_WKVAR_COUNT - 1.
  if (var < 0 || var >= PROCENG_WKVAR_COUNT) {
    tbs_log_int_error(kSubsystem, _tbs_cmsg_tbs_msg_table_adr(), kCommonInvalidArgs, kModule,
                      __LINE__, nullptr, "proceng_set_wkvar");
    return failed();
  }
  if (reporting(2))
    imsg_print(IMSG_KIND_TRACE, table(), kMsgSetting, proceng_wkvar_namtab[var],
               text_or_empty(value));
  char *copy = nullptr;
  // A null value is legal and is stored as an entry without text; only a failed copy of a real
  // value is a storage error.
  if (value != nullptr && (copy = stg_area_strdup(s->area, value)) == nullptr) {
    no_storage();
    return failed();
  }
  if (!room_for_one(&s->wkvars, &s->wkvar_room, s->wkvar_count, kListRoom)) {
    no_storage();
    return failed();
  }
  // Appends without looking for an earlier entry, so setting a variable twice leaves two entries
  // in call order.
  s->wkvars[s->wkvar_count++] = {var, copy};
  return 0;
}

// proceng_add_wkvar_entry: as add_wkvar, nothing for a NULL value.
tbs_status_t add_wkvar_entry(const char *value, proceng_sess_t *s, int32_t var) {
  return value == nullptr ? 0 : add_wkvar(s, var, value);
}

// proceng_add_item_sel_entry.
bool add_item_sel_entry(proceng_sess_t *s, const vob_procdef_item_sel_t &item) {
  if (!room_for_one(&s->items, &s->item_room, s->item_count, kListRoom)) return false;
  // Copies the struct but not the text it points to, which must therefore already be in the
  // session's area.
  s->items[s->item_count++] = item;
  return true;
}

// proceng_add_principal_wkvars: "obj" and "objsel" of the object the operation made.
tbs_status_t add_principal_wkvars(proceng_sess_t *s, vob_mtype_t mtype, tbs_dbid_t obj) {
  char text[kNameSize];
  // Emptied beforehand because get_obj_name returns 0 without touching the buffer when the VOB is
  // inactive.
  text[0] = '\0';
  if (get_obj_name(mtype, text, s->vobh, obj, s->view_tag, sizeof text) != 0) return failed();
  if (tbs_status_t st = add_wkvar_entry(text, s, 2); st != 0) return st;
  text[0] = '\0';
  if (obj_to_sel(text, s->vobh, mtype, obj, s->view_tag, sizeof text) != 0) return failed();
  return add_wkvar_entry(text, s, 45);
}

void print_error(int index, const char *arg = nullptr) {
  imsg_print(IMSG_KIND_ERROR, table(), index, arg);
}

}  // namespace

uint32_t flags() { return g_flags; }

// Safe to call at each session start: only the first call reads the environment, and later changes
// to the variable have no effect. The mark is set before the lookup, so an unset variable is
// remembered too.
void read_flags() {
  if (g_flags_read) return;
  g_flags_read = true;
  const char *value = getenv("QG_PROCFLAGS");
  if (value == nullptr) return;
  size_t at = 0;
  auto has = [&](const char *word) { return strutl_find_str(value, 0, word, &at) != 0; };
  // The three report words are nested masks and the strongest one found wins: "trace" with "dump"
  // gives 0x7. The words tested after them are independent and add their bits, so "debug
  // no_exec_actions" gives 0x13.
  if (has("dump"))
    g_flags |= 0x7;
  else if (has("debug"))
    g_flags |= 0x3;
  else if (has("trace"))
    g_flags |= 0x1;
  if (has("no_abort_op")) g_flags |= kFlagNoAbortOp;
  if (has("no_process")) g_flags |= kFlagNoProcess;
  if (has("no_exec_actions")) g_flags |= 0x10;
}

// The report switch lets all levels through; without it the facility's trace level decides.
bool reporting(int level) {
  return (g_flags & kFlagReport) != 0 || imsg_trace_wanted(kFacility, level);
}

bool override_allowed() {
  // The access check runs at most once per process, and a refusal is kept just like a permission.
  if (g_override < 0) g_override = acc_check_proceng_override(nullptr) == 0 ? 1 : 0;
  return g_override == 1;
}

// The last step of a failing session operation. It returns the status unchanged unless the user
// asked to continue and is allowed to; then it prints a notice and returns 0, and the operation
// goes on without the step that failed.
tbs_status_t failure_rule(tbs_status_t st) {
  if (st == 0) return 0;
  // The switch is tested first, so the access check is not made for users who never asked for it.
  if ((g_flags & kFlagNoAbortOp) != 0 && override_allowed()) {
    imsg_print(IMSG_KIND_OK, table(), kMsgContinuing);
    return 0;
  }
  return st;
}

// Keeps "cannot tell" apart from "inactive", since callers treat the first as an error and the
// second as nothing to do.
Active active(vobh_t vobh) {
  int32_t level = 0;
  if (map_get_feature_level(vobh, &level) != 0) return Active::unreadable;
  return level >= kFeatureLevelInactive ? Active::no : Active::yes;
}

void no_storage() {
  imsg_print_shared(IMSG_KIND_ERROR, kSubsystem, _tbs_cmsg_tbs_msg_table_adr(), kCommonNoStorage);
}

bool has_selector(vob_mtype_t m) {
  // Shares no value with is_fs_object. Some kinds are in neither set, such as 4 and 19, and for
  // those get_obj_name reports that there is no name.
  return m == 1 || m == 10 || (m >= 12 && m <= 18) || m == 20 || m == 24 || (m >= 27 && m <= 44);
}

bool is_fs_object(vob_mtype_t m) {
  switch (m) {
    case 2: case 3: case 5: case 6: case 7: case 8: case 9: case 11: case 26:
      return true;
    default:
      return false;
  }
}

// Picks the source of the name by kind: the tag for a VOB, a pathname for a file-system object,
// the id string for kind 10 and the stored name for the other kinds with a selector. In an
// inactive VOB it returns 0 and leaves the buffer as it was, so callers should empty it first.
tbs_status_t get_obj_name(vob_mtype_t mtype, char *buffer, vobh_t vobh, tbs_dbid_t obj,
                          const char *view_tag, size_t size) {
  switch (active(vobh)) {
    case Active::no: return 0;
    case Active::unreadable: return kError;
    case Active::yes: break;
  }
  if (mtype == 1) {
    const char *tag = nullptr;
    const tbs_status_t st = map_get_tag(vobh, 1, &tag);
    if (st != 0) {
      print_error(kMsgNoTag, tbs_strerror(st));
      return st;
    }
    (void)strutl_cpy_buf(buffer, tag, size);
    return 0;
  }
  if (is_fs_object(mtype)) {
    // An empty tag counts as no view, the same as a null one.
    if (view_tag != nullptr && view_tag[0] != '\0') {
      const tbs_status_t st = obj_to_pname(vobh, obj, view_tag, 0, 1, 1, 0, size, buffer);
      if (st != 0) print_error(kMsgNoPname, tbs_strerror(st));
      return st;
    }
    // No view to name it by: an id fragment of its oid (or dbid) and the VOB's tag.
    const char *tag = nullptr;
    // The fragment only serves an error message, so a missing tag becomes "?" and does not hide
    // the real complaint.
    if (map_get_tag(vobh, 1, &tag) != 0 || tag == nullptr) tag = "?";
    char fragment[kNameSize];
    int len = 0;
    tbs_oid_t oid{};
    const tbs_status_t st = map_obj_get_oid(vobh, obj, &oid);
    // The oid is preferred; if it cannot be read, a warning is printed and the numeric dbid stands
    // in for it.
    if (st == 0) {
      char oid_text[64];
      len = imsg_snprintf(fragment, sizeof fragment, table(), kMsgOidFragment,
                          tbs_oid_to_str(&oid, oid_text), tag);
    } else {
      imsg_print(IMSG_KIND_WARNING, _tbs_cmsg_tbs_msg_table_adr(), kCommonOpOnObjectFailed,
                 "obj_get_oid", int(obj), tbs_strerror(st));
      char dbid_text[16];
      snprintf(dbid_text, sizeof dbid_text, "%u", unsigned(obj));
      len = imsg_snprintf(fragment, sizeof fragment, table(), kMsgDbidFragment, dbid_text, tag);
    }
    // A negative length is mapped to the buffer size, so the one assertion below catches both a
    // failed format and a text that did not fit.
    const size_t id_fragment_len = len < 0 ? sizeof fragment : size_t(len);
    PFM_ASSERT(id_fragment_len < sizeof fragment);
    // Even with a good fragment this path is a failure: the fragment goes into the message, not
    // into the caller's buffer.
    print_error(kMsgNeedView, fragment);
    return kInvalid;
  }
  // Has to come before the has_selector test, which also accepts kind 10 and would send it to the
  // plain name lookup.
  if (mtype == 10) return hlink_get_idstr(vobh, obj, size, buffer);
  if (has_selector(mtype)) {
    const tbs_status_t st = obj_get_name_sil(vobh, obj, size, buffer);
    if (st != 0) print_error(kMsgNoNameOf, tbs_strerror(st));
    return st;
  }
  print_error(kMsgNoName);
  return kInvalid;
}

tbs_status_t obj_to_sel(char *out, vobh_t vobh, vob_mtype_t mtype, tbs_dbid_t obj,
                        const char *view_tag, size_t size) {
  switch (active(vobh)) {
    // Empties the output here, which get_obj_name does not do for an inactive VOB.
    case Active::no:
      if (size > 0) out[0] = '\0';
      return 0;
    case Active::unreadable:
      return kError;
    case Active::yes:
      break;
  }
  // Kinds without a selector form fall back to their name, so for a file-system object the result
  // is its pathname and a view is needed.
  if (has_selector(mtype)) return vob_obj_get_selector(vobh, obj, size, out);
  return get_obj_name(mtype, out, vobh, obj, view_tag, size);
}

// Keeps one record per VOB handle and one entry per activity in it. Adding a known activity only
// merges the role bits: role 1 and later role 4 leave one entry with 5. False means that memory
// ran out.
bool augment_pvob_rec_array(proceng_sess_t *s, vobh_t vobh, tbs_dbid_t activity, uint32_t role) {
  proceng_pvob_rec_t *rec = nullptr;
  for (uint32_t i = 0; i < s->pvob_count && rec == nullptr; ++i)
    if (s->pvobs[i].vobh == vobh) rec = &s->pvobs[i];
  if (rec != nullptr) {
    for (uint32_t i = 0; i < rec->count; ++i) {
      if (rec->acts[i] == activity) {
        rec->roles[i] |= role;
        return true;
      }
    }
  } else {
    // A new record joins the array only with its arrays made, so that a failure leaves the
    // session's lists as they were.
    proceng_pvob_rec_t fresh{vobh, 0, 0, nullptr, nullptr};
    // Growing an empty record gives it room for 16 activities, so the room test after this branch
    // cannot fail for a new record.
    if (!room_in_rec(fresh)) return false;
    if (!room_for_one(&s->pvobs, &s->pvob_room, s->pvob_count, kPvobRoom)) {
      stg_free(fresh.acts);
      stg_free(fresh.roles);
      return false;
    }
    s->pvobs[s->pvob_count++] = fresh;
    // Taken after the growth, because room_for_one may have moved the array.
    rec = &s->pvobs[s->pvob_count - 1];
  }
  // Reached with a new record or with a known one that lacks this activity.
  if (!room_in_rec(*rec)) return false;
  rec->acts[rec->count] = activity;
  rec->roles[rec->count] = role;
  ++rec->count;
  return true;
}

bool defer_item_sel(proceng_sess_t *s, vob_mtype_t mtype, tbs_dbid_t obj) {
  if (!room_for_one(&s->deferred, &s->deferred_room, s->deferred_count, kListRoom)) return false;
  // Stores only the object's id and kind; neither its name nor its selector is asked for at this
  // point.
  s->deferred[s->deferred_count++] = {obj, mtype, 1};
  return true;
}

// Takes over the whole array. The inner arrays go first, because their pointers are stored in the
// block that is freed last.
void free_pvob_recs(proceng_pvob_rec_t *recs, uint32_t count) {
  pfm_inhibit();
  for (uint32_t i = 0; i < count; ++i) {
    stg_free(recs[i].acts);
    stg_free(recs[i].roles);
  }
  stg_free(recs);
  pfm_enable();
}

// Makes a deep copy that the caller owns and releases with free_pvob_recs. Null means that memory
// ran out, not that there were no records: a count of 0 still yields an array.
proceng_pvob_rec_t *copy_pvob_recs(const proceng_pvob_rec_t *recs, uint32_t count) {
  pfm_inhibit();
  // Never asks for zero bytes: a count of 0 allocates 2 records, a count of 5 allocates 5.
  auto *copy = static_cast<proceng_pvob_rec_t *>(
      stg_malloc(size_t(count < kPvobRoom ? kPvobRoom : count) * sizeof(proceng_pvob_rec_t)));
  // Counts the records whose pointers have been set, which is exactly how many the failure path
  // may release; the rest of the block is uninitialised.
  uint32_t made = 0;
  bool ok = copy != nullptr;
  for (; ok && made < count; ++made) {
    const proceng_pvob_rec_t &from = recs[made];
    // The copy's room depends on its contents, not on the source's room: 3 activities get 16
    // places, 20 get 20.
    const uint32_t room = from.count < kListRoom ? kListRoom : from.count;
    proceng_pvob_rec_t &to = copy[made];
    // Both pointers are set to null before the allocations, so a record that fails halfway holds
    // no stray address.
    to = {from.vobh, from.count, room, nullptr, nullptr};
    to.acts = static_cast<tbs_dbid_t *>(stg_malloc(size_t(room) * sizeof *to.acts));
    to.roles = static_cast<uint32_t *>(stg_malloc(size_t(room) * sizeof *to.roles));
    if (to.acts == nullptr || to.roles == nullptr) {
      ++made;  // its arrays are released with the others
      ok = false;
      break;
    }
    if (from.count > 0) {
      memcpy(to.acts, from.acts, size_t(from.count) * sizeof *to.acts);
      memcpy(to.roles, from.roles, size_t(from.count) * sizeof *to.roles);
    }
  }
  pfm_enable();
  if (ok) return copy;
  if (copy != nullptr) free_pvob_recs(copy, made);
  return nullptr;
}

}  // namespace vob::proceng

extern "C" {

// A return of 0 does not promise a session. For an inactive VOB, during replay or with processing
// switched off, the pointer stays null, and callers can pass it on as it is because the other
// entries accept a null session.
tbs_status_t proceng_init_sess(vobh_t vobh, vob_procdef_op_t op, vob_mtype_t mtype,
                               tbs_dbid_t object, const char *view_tag,
                               vob_event_info_t *event_info, proceng_sess_t **session) {
  if (imsg_trace_wanted(vob::proceng::kSubsystem, 3))
    imsg_print_shared(IMSG_KIND_TRACE, vob::proceng::kSubsystem, _vob_vob_msg_table_adr(), 2,
                      "proceng_init_sess");
  if (session == nullptr) {
    tbs_log_int_error(vob::proceng::kSubsystem, _tbs_cmsg_tbs_msg_table_adr(),
                      vob::proceng::kCommonInvalidArgs, vob::proceng::kModule, __LINE__, nullptr,
                      "proceng_init_sess");
    return vob::proceng::failure_rule(vob::proceng::kError);
  }
  *session = nullptr;
  tbs_status_t st = 0;
  if (!vob::proceng::go_on(vobh, &st)) return st;
  if (map_is_replaying(vobh)) return 0;
  vob::proceng::read_flags();
  // The switch alone is not enough: if the override is refused, the session starts as usual.
  if ((vob::proceng::g_flags & vob::proceng::kFlagNoProcess) != 0 &&
      vob::proceng::override_allowed())
    return 0;

  stg_area_t area = stg_create_area(16384);
  proceng_sess_t *s =
      area != nullptr ? static_cast<proceng_sess_t *>(stg_alloc(area, sizeof *s)) : nullptr;
  char *tag = nullptr;
  if (s != nullptr && view_tag != nullptr) tag = stg_area_strdup(area, view_tag);
  // A null copy is an error only when a tag was given; a session without a view is allowed.
  if (s == nullptr || (view_tag != nullptr && tag == nullptr)) {
    if (area != nullptr) stg_delete_area(&area);
    vob::proceng::no_storage();
    return vob::proceng::failure_rule(vob::proceng::kError);
  }
  *s = proceng_sess_t{};
  // The record was just reset, so its lists start as null with no room and get their first
  // allocation when something is added.
  s->area = area;
  s->vobh = vobh;
  s->op = op;
  s->mtype = mtype;
  s->obj = object;
  s->view_tag = tag;
  // Kept by pointer, unlike the view tag, so the caller's structure must outlive its use through
  // the session.
  s->event_info = event_info;
  *session = s;
  return 0;
}

// Clears the caller's pointer before releasing anything, so a second call with the same variable
// does nothing.
tbs_status_t proceng_term_sess(proceng_sess_t **session) {
  if (session == nullptr || *session == nullptr) return 0;
  proceng_sess_t *s = *session;
  *session = nullptr;
  // Whatever the feature level reads now, the session goes: it was made below level 7, and
  // nobody else holds it once the caller's pointer is null.
  const vob::proceng::Active now = vob::proceng::active(s->vobh);
  pfm_inhibit();
  vob::proceng::free_pvob_recs(s->pvobs, s->pvob_count);
  stg_free(s->items);
  stg_free(s->wkvars);
  stg_free(s->deferred);
  // The session record itself lies in this area. The handle is copied to a local because
  // stg_delete_area takes its address, and that address must not lie in the storage being
  // released.
  stg_area_t area = s->area;
  stg_delete_area(&area);
  pfm_enable();
  return now == vob::proceng::Active::unreadable ? vob::proceng::kError : 0;
}

// Lists a selector the operation uses and, for some kinds, also sets the matching variable. For
// example, item type 1 with mtype 13 adds the item and sets "eltype" to the same text.
tbs_status_t proceng_add_item_sel(proceng_sess_t *s, int32_t item_type, vob_mtype_t mtype,
                                  const char *text) {
  if (s == nullptr) return 0;
  tbs_status_t st = 0;
  if (!vob::proceng::go_on(s->vobh, &st)) return st;
  // Only type 1 depends on the object's kind; a kind without a selector is traced and skipped,
  // which is not an error.
  if (item_type == 1 && utl_mtype_to_objsel_kind(mtype) == 0) {
    if (vob::proceng::reporting(3))
      imsg_print(IMSG_KIND_TRACE, vob::proceng::table(), vob::proceng::kMsgNoSelector,
                 utl_mtype_to_str(mtype), vob::proceng::text_or_empty(text));
    return 0;
  }
  vob_procdef_item_sel_t item{item_type, mtype, nullptr};
  // The caller's text is copied into the session's area, so it may be reused after the call.
  if (text != nullptr && (item.text = stg_area_strdup(s->area, text)) == nullptr) {
    vob::proceng::no_storage();
    return vob::proceng::failed();
  }
  if (vob::proceng::reporting(2))
    imsg_print(IMSG_KIND_TRACE, vob::proceng::table(), vob::proceng::kMsgOpUses,
               utl_item_sel_to_str(&item));
  if (!vob::proceng::add_item_sel_entry(s, item)) {
    vob::proceng::no_storage();
    return vob::proceng::failed();
  }
  // The item is already listed here, so a failure to set the variable leaves the item in place. A
  // null text sets no variable.
  const int32_t var = vob::proceng::item_variable(item_type, mtype);
  return var < 0 ? 0 : vob::proceng::add_wkvar_entry(item.text, s, var);
}

tbs_status_t proceng_add_mtype_item_sel(proceng_sess_t *s, vob_mtype_t mtype, tbs_dbid_t object) {
  if (s == nullptr) return 0;
  tbs_status_t st = 0;
  if (!vob::proceng::go_on(s->vobh, &st)) return st;
  if (!vob::proceng::defer_item_sel(s, mtype, object)) {
    vob::proceng::no_storage();
    return vob::proceng::failed();
  }
  return 0;
}

tbs_status_t proceng_set_elem_bra_ver(proceng_sess_t *s, vob_mtype_t elem_mtype,
                                      tbs_dbid_t element, int32_t pool, tbs_dbid_t branch,
                                      vob_mtype_t version_mtype, tbs_dbid_t version) {
  if (s == nullptr) return 0;
  tbs_status_t st = 0;
  if (!vob::proceng::go_on(s->vobh, &st)) return st;
  // An element is required, and a version makes sense only together with its branch; an element
  // alone or with just a branch is accepted. The test precedes the assignments, so a refused call
  // keeps the earlier values.
  if (element == 0 || (version != 0 && branch == 0)) {
    tbs_log_int_error(vob::proceng::kSubsystem, _tbs_cmsg_tbs_msg_table_adr(),
                      vob::proceng::kCommonInvalidArgs, vob::proceng::kModule, __LINE__, nullptr,
                      "proceng_set_elem_bra_ver");
    return vob::proceng::failed();
  }
  s->elem = element;
  s->elem_mtype = elem_mtype;
  s->pool = pool;
  s->branch = branch;
  s->version = version;
  s->version_mtype = version_mtype;
  return 0;
}

tbs_status_t proceng_set_type(proceng_sess_t *s, vob_mtype_t type_mtype, tbs_dbid_t type) {
  if (s == nullptr) return 0;
  tbs_status_t st = 0;
  if (!vob::proceng::go_on(s->vobh, &st)) return st;
  s->type = type;
  s->type_mtype = type_mtype;
  return 0;
}

tbs_status_t proceng_set_wkvar(proceng_sess_t *s, int32_t var, const char *value) {
  if (s == nullptr) return 0;
  tbs_status_t st = 0;
  if (!vob::proceng::go_on(s->vobh, &st)) return st;
  // Unlike add_wkvar_entry, this path records a null value as an entry without text.
  return vob::proceng::add_wkvar(s, var, value);
}

tbs_status_t proceng_add_mod_act(proceng_sess_t *s, vobh_t vobh, tbs_dbid_t activity,
                                 uint32_t role) {
  if (s == nullptr) return 0;
  tbs_status_t st = 0;
  // Tests the VOB that was passed in, not the session's own, because the activity may belong to
  // another VOB.
  if (!vob::proceng::go_on(vobh, &st)) return st;
  if (!vob::proceng::augment_pvob_rec_array(s, vobh, activity, role)) {
    vob::proceng::no_storage();
    return vob::proceng::failed();
  }
  return 0;
}

tbs_status_t proceng_add_postop_obj(proceng_sess_t *s, vob_mtype_t mtype, tbs_dbid_t object) {
  if (s == nullptr) return 0;
  tbs_status_t st = 0;
  if (!vob::proceng::go_on(s->vobh, &st)) return st;
  return vob::proceng::add_principal_wkvars(s, mtype, object);
}

tbs_status_t proceng_postop(proceng_sess_t *) { return 0; }

// Gives 0 or the plain kError and does not use failure_rule. A return of 0 may come with an empty
// text, for an inactive VOB or a file-system object without a view.
tbs_status_t proceng_get_objsel(vobh_t vobh, tbs_dbid_t object, const char *view_tag,
                                size_t size, char *out) {
  // Done before any other test, so each later return leaves a terminated string; the arguments
  // themselves are judged only once the VOB is known to be active.
  if (out != nullptr && size > 0) out[0] = '\0';
  switch (vob::proceng::active(vobh)) {
    case vob::proceng::Active::no:
      return 0;
    case vob::proceng::Active::unreadable:
      return vob::proceng::kError;
    case vob::proceng::Active::yes:
      break;
  }
  if (out == nullptr || size == 0) {
    tbs_log_int_error(vob::proceng::kSubsystem, _tbs_cmsg_tbs_msg_table_adr(),
                      vob::proceng::kCommonInvalidArgs, vob::proceng::kModule, __LINE__, nullptr,
                      "proceng_get_objsel");
    return vob::proceng::kError;
  }
  int32_t mtype = 0;
  if (const tbs_status_t st = map_obj_get_mtype(vobh, object, &mtype); st != 0) {
    // The session core's quick read answers a missing object with 1001, its full read with
    // 1002: either way the object is looked for before the message says it is not there.
    int exists = 1;
    // The flag starts as 1, so if the existence lookup itself fails, no message claims that the
    // object is missing.
    if (st == TBS_ST_NOT_FOUND || (obj_exists(vobh, object, &exists) == 0 && exists == 0))
      vob::proceng::print_error(vob::proceng::kMsgObjNotFound, map_get_any_vob_name(vobh));
    return vob::proceng::kError;
  }
  // Returns early with the empty text; going on would make get_obj_name print an error and fail
  // for lack of a view.
  if (vob::proceng::is_fs_object(mtype) && (view_tag == nullptr || view_tag[0] == '\0')) return 0;
  return vob::proceng::obj_to_sel(out, vobh, mtype, object, view_tag, size) == 0
             ? 0
             : vob::proceng::kError;
}

}  // extern "C"
