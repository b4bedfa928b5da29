// The file status the object layer hands out for any object (stored, merged with the
// element's for versions and branches, owner and creator), the file and directory tests, and
// the searches that walk an object's cursors for one answer: an event, a hyperlink, a trigger.
#include <cstring>
#include <string>

#include "ks/credutl.h"
#include "ks/sysutl.h"
#include "map_cache_priv.h"
#include "obj_priv.h"
#include "vob/object/event.h"
#include "vob/object/hlink.h"
#include "vob/object/ob_d.h"
#include "vob/object/obj.h"
#include "vob/session/map_cache_vob.h"

namespace {

using vob::objr::kObj;
using vob::objr::Read;
using vob::objr::with_read;

// Answers questions about an object from its stored file status and its cursors. A status is read
// by `stored`, which fills in defaults when there is none, and `returned` then merges it with the
// element's. The searches walk events, hyperlinks or triggers in batches, stop at the first match
// and close their cursor on the way out. Public calls run inside a read transaction, and most work
// on locals, copying to the caller's variables after success.
constexpr const char kObjFstatModule[] = "obj";
constexpr vob_mtype_t kObjFstatMtypeDirElem = 2;
constexpr vob_mtype_t kObjFstatMtypeDirVersion = 3;
constexpr vob_mtype_t kObjFstatMtypeFileElem = 5;
constexpr vob_mtype_t kObjFstatMtypeDoVersion = 6;
constexpr vob_mtype_t kObjFstatMtypeVersion = 8;
constexpr vob_mtype_t kObjFstatMtypeDo = 9;
constexpr vob_mtype_t kObjFstatMtypeHlink = 10;
constexpr vob_mtype_t kObjFstatMtypeBranch = 11;
constexpr vob_mtype_t kObjFstatMtypeHltype = 16;
constexpr vob_mtype_t kObjFstatMtypeReplica = 24;
constexpr tbs_ftype_t kFileRegular = 1;
constexpr tbs_ftype_t kFileDir = 2;
constexpr vob_evkind_t kObjFstatEventCreate = 1;
constexpr vob_evkind_t kEventCheckout = 3;
// The two text modes change the reported size by one byte per line: this one adds it, kTextStripCr
// takes it away.
constexpr int kTextMsdos = 1;
constexpr int kTextStripCr = 3;
// Batches of the searches.
constexpr int32_t kObjFstatEventBatch = 16;
// Also the ceiling for the comparison in obj_find_wk_hlink, where both sides are read in batches
// of this size.
constexpr int32_t kWkBatch = 10;
constexpr int32_t kObjFstatTriggerBatch = 4;
// B's side is scanned at once when its first batch holds fewer arrows than this.
constexpr int32_t kFewArrows = 4;
constexpr int kSysutlUnknown = 2;

bool obj_fstat_is_version(vob_mtype_t m) { return vob::is_version(m); }

// Kinds whose absent file status takes its owner from the creation event.
bool creator_kind(vob_mtype_t m) {
  return m == kObjFstatMtypeHlink || (m >= 12 && m <= 18) || m == 20 ||
         m == kObjFstatMtypeReplica || (m >= 27 && m <= 44);
}

// The well-known object numbers that obj_find_wk_hlink accepts; any other is refused before a
// transaction is opened.
bool wk_hltype(vob_wkobj_t n) {
  return n == 13 || (n >= 23 && n <= 32) || n == 35 || n == 36 || (n >= 66 && n <= 69) ||
         n == 76;
}

// The zeroed type is neither regular file nor directory, so obj_is_file and the status test in
// obj_is_dir both answer 0 for such a status.
void nobody(tbs_fstat_db_t *fs) {
  memset(fs, 0, sizeof *fs);
  fs->usid = CREDUTL_SID_NOBODY;
  fs->gsid = CREDUTL_SID_NOBODY;
}

bool nobody_or_dontcare(const credutl_sid_t &sid) {
  return sid.type == CREDUTL_SID_TYPE_NOBODY || sid.type == CREDUTL_SID_TYPE_DONTCARE;
}

// The names' SIDs; an unknown name keeps "NOBODY".
void names_to_sids(const char *user, const char *group, credutl_sid_t *usid,
                   credutl_sid_t *gsid) {
  // Results go to a temporary first, so a failed lookup leaves the output as it was. The caller
  // must have set both outputs beforehand.
  credutl_sid_t sid;
  if (user != nullptr && sysutl_user_to_usid(user, 1, &sid) != kSysutlUnknown) *usid = sid;
  if (group != nullptr && sysutl_group_to_gsid(group, 1, &sid) != kSysutlUnknown) *gsid = sid;
}

// The creation event's user and group, copied out; 1002 when there is none.
tbs_status_t creator_names(vobinfo_t *v, tbs_dbid_t obj, std::string *user, std::string *group) {
  vob_event_info_t ev;
  memset(&ev, 0, sizeof ev);
  // The event's texts come on the heap and are copied into the strings before the event is freed.
  // On any failure the strings are left untouched.
  const tbs_status_t st = obj_find_event(v, obj, kObjFstatEventCreate, STG_AREA_HEAP, nullptr, &ev);
  if (st != 0) return st;
  *user = ev.user != nullptr ? ev.user : "";
  *group = ev.group != nullptr ? ev.group : "";
  (void)event_info_free(v, &ev);
  return 0;
}

// After a cache read that answered "not found" by aborting the nest: when `r` was the
// outermost level a fresh transaction goes on; inside a caller's the nest stays ended and
// `st` stands.
tbs_status_t reopen(vobinfo_t *v, Read &r, tbs_status_t st) {
  // If the transaction survived the failed read there is nothing to reopen, and the caller goes on
  // in it.
  if (map_db_trans_in_progress(v)) return 0;
  (void)r.end();
  int32_t area = 0, intent = 0, level = 0;
  // A level above 0 after ending ours means that an outer caller owns the nest; starting again
  // here would hide its abort, so the original status is returned.
  if (map_get_curr_trans_info(v, &area, &intent, &level) != 0 || level > 0) return st;
  return r.start();
}

// The stored status inside `r`'s transaction, with the defaults of an absent one.
tbs_status_t stored(vobinfo_t *v, Read &r, tbs_dbid_t obj, tbs_fstat_db_t *fs) {
  tbs_status_t st = map_obj_get_fstat_db(v, obj, fs);
  // Success and every other error leave at once; only an absent status goes on to the defaults.
  if (st != TBS_ST_NOT_FOUND) return st;
  if ((st = reopen(v, r, st)) != 0) return st;
  nobody(fs);
  vob_mtype_t m = 0;
  if ((st = vob::objr::mtype_of(v, obj, &m)) != 0) return st;
  // Other kinds keep NOBODY as owner and group.
  if (!creator_kind(m)) return 0;
  std::string user, group;
  st = creator_names(v, obj, &user, &group);
  // With no creation event the defaults stand and the call still succeeds.
  if (st == TBS_ST_NOT_FOUND) return 0;
  if (st != 0) return st;
  names_to_sids(user.c_str(), group.c_str(), &fs->usid, &fs->gsid);
  return 0;
}

// The returned status inside the caller's transaction.
tbs_status_t returned(vobinfo_t *v, Read &r, tbs_dbid_t obj, int text_mode,
                      tbs_fstat_db_t *fs) {
  // Reads the object's own status, then its kind and element, each step only if the one before
  // succeeded.
  tbs_status_t st = stored(v, r, obj, fs);
  vob_mtype_t m = 0;
  if (st == 0) st = vob::objr::mtype_of(v, obj, &m);
  tbs_dbid_t element = 0;
  if (st == 0) st = obj_get_elem(v, obj, &element);
  if (st != 0) return st;
  tbs_fstat_db_t element_fs;
  // The element's status goes through `stored` as well, so an element without one contributes the
  // same defaults instead of failing the call.
  if (element != 0 && (st = stored(v, r, element, &element_fs)) != 0) return st;
  return vob::merge_fstat(v, m, obj, element, element != 0 ? &element_fs : nullptr, text_mode,
                          fs);
}

// A search over an object's events: the first one `match` accepts.
template <class Match>
tbs_status_t find_event(vobinfo_t *v, Read &r, tbs_dbid_t obj, int order, stg_area_t area,
                        tbs_dbid_t *event, vob_event_info_t *info, Match match) {
  // The cursor is created by the first call to obj_next_evenths and must be closed here if the
  // loop stops before the end.
  ob_cursor_t *cursor = nullptr;
  tbs_dbid_t handles[kObjFstatEventBatch];
  tbs_status_t st = 0;
  bool found = false;
  while (!found) {
    int32_t count = 0;
    st = obj_next_evenths(v, obj, order, &cursor, kObjFstatEventBatch, handles, &count);
    // A null cursor is the end of the list; whatever count says, the handles are not looked at
    // then.
    if (st != 0 || cursor == nullptr) break;
    for (int32_t i = 0; i < count && !found; ++i) {
      vob_event_info_t ev;
      memset(&ev, 0, sizeof ev);
      // Each event is read in full onto the heap to be tested, so every rejected one has to be
      // freed before the next.
      if ((st = event_get_info(v, handles[i], STG_AREA_HEAP, &ev)) != 0) break;
      if (!match(ev)) {
        (void)event_info_free(v, &ev);
        continue;
      }
      found = true;
      if (event != nullptr) *event = handles[i];
      // Without info the caller wants just the id, so the event is freed; otherwise its texts pass
      // to the caller.
      if (info == nullptr) {
        (void)event_info_free(v, &ev);
      } else {
        // The texts were read onto the heap and are moved only when the caller asked for another
        // area.
        if (area != STG_AREA_HEAP) st = event_realloc(v, &ev, area, 1);
        *info = ev;
      }
    }
    if (st != 0) break;
  }
  if (cursor != nullptr) {
    const tbs_status_t closed = ob_cursor_close(v, &cursor);
    if (st == 0) st = closed;
  }
  if (st != 0) return r.failed(st, __LINE__);
  // No match goes through r.finish with TBS_ST_NOT_FOUND, not through r.failed, because the walk
  // itself was completed.
  return found ? 0 : r.finish(__LINE__, TBS_ST_NOT_FOUND);
}

// One side of a hyperlink search: the arrows of `obj` of `type` (leaving when `from`),
// compared by their far end with (far_vobh, far_obj), and the side's cursor.
struct ObjFstatSide {
  vobinfo_t *v;
  tbs_dbid_t obj;
  tbs_dbid_t type;
  // Also decides which end of an arrow is the far one: the "to" end when non-zero, the "from" end
  // when zero.
  int from;
  vobinfo_t *far_vobh;
  tbs_dbid_t far_obj;
  ob_cursor_t *cursor = nullptr;
};

// Whether the hyperlink of arrow `h` joins the side's object to the far object.
tbs_status_t arrow_matches(const ObjFstatSide &s, tbs_dbid_t h, bool *match, vobh_t *hv,
                           tbs_dbid_t *hl) {
  // Fetches the arrow's hyperlink and compares the end away from the side's object. Both the VOB
  // and the object id must agree, as an id means something only within its VOB. The hyperlink
  // outputs are written on a match alone.
  hlink_hlinkh_info_t info;
  const tbs_status_t st = hlink_hlinkh_get_info(s.v, h, STG_AREA_HEAP, 1, &info);
  if (st != 0) return st;
  const vobh_t end_v = s.from ? info.to_vobh : info.from_vobh;
  const tbs_dbid_t end_o = s.from ? info.to_obj : info.from_obj;
  *match = end_v == s.far_vobh && end_o == s.far_obj && end_o != 0;
  if (*match) {
    *hv = info.hlink_vobh;
    *hl = info.hlink;
  }
  (void)hlink_free_hlink_info(&info);
  return 0;
}

// Expects *found to be 0 on entry, since that flag also controls the loop; an arrow that matches
// leaves its hyperlink in hv and hl.
tbs_status_t scan_batch(const ObjFstatSide &s, const tbs_dbid_t *hs, int32_t n, bool *found,
                        vobh_t *hv, tbs_dbid_t *hl) {
  for (int32_t i = 0; i < n && !*found; ++i) {
    const tbs_status_t st = arrow_matches(s, hs[i], found, hv, hl);
    if (st != 0) return st;
  }
  return 0;
}

// Closes the cursor if one is open and gives back the earlier error in preference to one from
// closing, so it can wrap any status on the way out.
tbs_status_t close_side(ObjFstatSide &s, tbs_status_t st) {
  if (s.cursor == nullptr) return st;
  const tbs_status_t closed = ob_cursor_close(s.v, &s.cursor);
  return st != 0 ? st : closed;
}

}  // namespace

// Turns a stored status into the one handed out. Versions take mode, owner and inode from the
// element, branches take mode and owner, and all other kinds keep their own. The element's status
// is required for versions and branches.
tbs_status_t vob::merge_fstat(vobh_t, int32_t mtype, tbs_dbid_t obj, tbs_dbid_t element,
                              const tbs_fstat_db_t *e, int text_mode, tbs_fstat_db_t *fs) {
  fs->atime = fs->mtime;
  if (obj_fstat_is_version(mtype)) {
    if (e == nullptr) return vob::objr::unexpected(kObj, __LINE__);
    if (mtype == kObjFstatMtypeVersion || mtype == kObjFstatMtypeDoVersion) {
      // The line count plus one, kept in the mode and link-count words.
      const uint64_t n = uint64_t(fs->nlink) << 32 | uint64_t(fs->mode);
      if (n != 0 && text_mode == kTextMsdos) fs->size = int64_t(uint64_t(fs->size) + (n - 1));
      if (n != 0 && text_mode == kTextStripCr) fs->size = int64_t(uint64_t(fs->size) - (n - 1));
      fs->nlink = e->nlink;
    } else {
      // A directory version has a real link count, so the element's is added to it instead of
      // replacing it.
      fs->nlink += e->nlink;
    }
    fs->mode = e->mode;
    fs->usid = e->usid;
    fs->gsid = e->gsid;
    // All versions of one element therefore report the same inode number.
    fs->ino = element;
    // Compares whole seconds; on a tie the version's own time stays.
    if (e->ctime.tv_sec > fs->ctime.tv_sec) fs->ctime = e->ctime;
    return 0;
  }
  if (mtype == kObjFstatMtypeBranch) {
    if (e == nullptr) return vob::objr::unexpected(kObj, __LINE__);
    fs->mode = e->mode;
    fs->usid = e->usid;
    fs->gsid = e->gsid;
  }
  fs->ino = obj;
  return 0;
}

extern "C" {

// Reads the status only for versions and kind 9; other kinds answer 0. *is is written only on
// success.
tbs_status_t obj_is_file(vobh_t v, tbs_dbid_t obj, int *is) {
  int answer = 0;
  const tbs_status_t st = with_read(v, "obj_is_file", obj != 0 && is != nullptr, [&](Read &r) {
    vob_mtype_t m = 0;
    tbs_status_t got = vob::objr::mtype_of(v, obj, &m);
    if (got == 0 && (obj_fstat_is_version(m) || m == kObjFstatMtypeDo)) {
      tbs_fstat_db_t fs;
      if ((got = returned(v, r, obj, 0, &fs)) == 0) answer = fs.type == kFileRegular;
    }
    return r.check(got, __LINE__);
  });
  if (st == 0) *is = answer;
  return st;
}

tbs_status_t obj_is_dir(vobh_t v, tbs_dbid_t obj, int *is) {
  int answer = 0;
  const tbs_status_t st = with_read(v, "obj_is_dir", obj != 0 && is != nullptr, [&](Read &r) {
    vob_mtype_t m = 0;
    tbs_status_t got = vob::objr::mtype_of(v, obj, &m);
    if (got != 0) return r.check(got, __LINE__);
    // These kinds count as directories without a look at the status, and that includes file
    // elements and branches. Kinds 6, 8 and 9 are decided by the file type instead.
    if (m == kObjFstatMtypeDirElem || m == kObjFstatMtypeFileElem || m == kObjFstatMtypeBranch ||
        m == kObjFstatMtypeDirVersion) {
      answer = 1;
    } else if (m == kObjFstatMtypeVersion || m == kObjFstatMtypeDoVersion ||
               m == kObjFstatMtypeDo) {
      tbs_fstat_db_t fs;
      if ((got = returned(v, r, obj, 0, &fs)) == 0) answer = fs.type == kFileDir;
    }
    return r.check(got, __LINE__);
  });
  if (st == 0) *is = answer;
  return st;
}

tbs_status_t obj_find_event(vobh_t v, tbs_dbid_t obj, vob_evkind_t kind, stg_area_t area,
                            tbs_dbid_t *event, vob_event_info_t *info) {
  static constexpr const char kName[] = "obj_find_event";
  return with_read(v, kName, obj != 0, [&](Read &r) {
    int readable = 0;
    tbs_status_t st = r.check(obj_is_readable(v, obj, 0, &readable), __LINE__);
    if (st != 0) return st;
    // An object the caller may not read gives the same answer as one without the event.
    if (!readable) return r.finish(__LINE__, TBS_ST_NOT_FOUND);
    // Returned texts need an area to live in; a caller that wants only the event id may pass none.
    if (area == STG_AREA_NULL && info != nullptr)
      return r.failed(vob::objr::invalid(kObj, kName, __LINE__, TBS_ST_ERROR), __LINE__);
    // The order decides which event is found when several have the same kind.
    const int order = kind == kObjFstatEventCreate || kind == kEventCheckout ? 0 : 1;
    return find_event(v, r, obj, order, area, event, info,
                      [kind](const vob_event_info_t &e) { return e.kind == kind; });
  });
}

// Finds a metadata change by operation and related object, the two fields that obj_add_event_elem
// fills. For example, op 22 with a trigger type's id finds the event written when obj_add_trigger
// attached it.
tbs_status_t obj_find_md_event(vobh_t v, tbs_dbid_t obj, vob_op_t op, tbs_dbid_t related,
                               stg_area_t area, tbs_dbid_t *event, vob_event_info_t *info) {
  static constexpr const char kName[] = "obj_find_md_event";
  return with_read(v, kName, obj != 0, [&](Read &r) {
    if (area == STG_AREA_NULL && info != nullptr)
      return r.failed(vob::objr::invalid(kObj, kName, __LINE__, TBS_ST_ERROR), __LINE__);
    return find_event(v, r, obj, 1, area, event, info, [op, related](const vob_event_info_t &e) {
      return e.op == op && e.dbid == related;
    });
  });
}

tbs_status_t obj_has_hlink(vobh_t v, tbs_dbid_t obj, tbs_dbid_t hltype, int from, int *has) {
  int answer = 0;
  const tbs_status_t st =
      with_read(v, "obj_has_hlink", obj != 0 && has != nullptr, [&](Read &r) {
        ob_cursor_t *cursor = nullptr;
        tbs_dbid_t h = 0;
        int32_t count = 0;
        tbs_status_t got = obj_next_hlinks(v, obj, hltype, from, &cursor, 1, &h, &count);
        // One arrow is enough: a cursor that is still set after the first call means there was
        // something to return, so its id is not examined.
        if (got == 0 && cursor != nullptr) {
          answer = 1;
          got = ob_cursor_close(v, &cursor);
        }
        return r.check(got, __LINE__);
      });
  if (st == 0) *has = answer;
  return st;
}

// Looks from a->obj along its leaving hyperlinks of one type for one that ends at the far object,
// and returns the result in the argument structure.
tbs_status_t obj_find_hlink(obj_find_hlink_args_t *a) {
  static constexpr const char kName[] = "obj_find_hlink";
  vobinfo_t *v = a != nullptr ? a->vobh : nullptr;
  const bool args = v != nullptr && a->obj != 0;
  return with_read(v, kName, args, [&](Read &r) {
    vob_mtype_t m = 0;
    tbs_status_t st = r.check(vob::objr::mtype_of(v, a->hltype, &m), __LINE__);
    if (st != 0) return st;
    // The type is checked before the walk, so an id of another kind gives an invalid-argument
    // error and not an empty result.
    if (m != kObjFstatMtypeHltype)
      return r.failed(vob::objr::invalid(kObj, kName, __LINE__), __LINE__);
    ObjFstatSide s{v, a->obj, a->hltype, 1, a->far_vobh, a->far_obj};
    bool found = false;
    vobh_t hv = nullptr;
    tbs_dbid_t hl = 0;
    while (!found) {
      tbs_dbid_t h = 0;
      int32_t count = 0;
      // Reads one arrow per call, so nothing is fetched beyond the match.
      st = obj_next_hlinks(v, a->obj, a->hltype, 1, &s.cursor, 1, &h, &count);
      if (st != 0 || s.cursor == nullptr) break;
      if ((st = scan_batch(s, &h, count, &found, &hv, &hl)) != 0) break;
    }
    if ((st = close_side(s, st)) != 0) return r.failed(st, __LINE__);
    // The outputs are cleared when nothing matched, but stay as they were if the search failed.
    a->hlink_vobh = found ? hv : nullptr;
    a->hlink = found ? hl : 0;
    return r.finish(__LINE__, found ? 0 : TBS_ST_NOT_FOUND);
  });
}

// Finds the well-known hyperlink from obj to far_obj, which may lie in different VOBs. A hyperlink
// can be seen from either end, so one side walked to its end is enough, and the code tries to walk
// the shorter. It reads a first batch at the far side (b), then either scans that side or tries
// the near side (a) and changes over if that turns out longer.
tbs_status_t obj_find_wk_hlink(vobh_t v, tbs_dbid_t obj, vobh_t far_v, tbs_dbid_t far_obj,
                               vob_wkobj_t number, vobh_t *hlink_vobh, tbs_dbid_t *hlink) {
  static constexpr const char kName[] = "obj_find_wk_hlink";
  vob::trace_called(vob::objr::kObjSubsystem, kName);
  if (!vob::check_handle(v, kObjFstatModule, __LINE__)) return TBS_ST_ERROR;
  if (!vob::check_handle(far_v, kObjFstatModule, __LINE__)) return TBS_ST_ERROR;
  if (!wk_hltype(number) || obj == 0 || far_obj == 0)
    return vob::objr::invalid(kObj, kName, __LINE__);
  // One read transaction, moved between the two VOBs: never open on both.
  Read rb(far_v, kName), ra(v, kName);
  tbs_status_t st = rb.check(rb.start(), __LINE__);
  if (st != 0) return st;
  ObjFstatSide b{far_v, far_obj, 0, 0, v, obj};
  ObjFstatSide a{v, obj, 0, 1, far_v, far_obj};
  // The type's id differs between VOBs, so the number is looked up again in v before side a is
  // read.
  if ((st = rb.check(map_get_wk_obj(far_v, number, &b.type), __LINE__)) != 0) return st;
  tbs_dbid_t first[kWkBatch];
  int32_t first_count = 0;
  st = obj_next_hlinks(far_v, far_obj, b.type, 0, &b.cursor, kWkBatch, first, &first_count);
  if (st != 0) return rb.failed(close_side(b, st), __LINE__);
  bool found = false;
  vobh_t hv = nullptr;
  tbs_dbid_t hl = 0;
  // With 3 arrows in the first batch side b is scanned directly; with 4 or more side a is tried
  // first.
  bool b_side = first_count < kFewArrows;
  if (b.cursor != nullptr && !b_side) {
    // A's side first, while its batches hold no more arrows than B's first.
    if (far_v != v) st = rb.end();
    // Reached only after rb has ended, which keeps one transaction open at a time. When both
    // handles are the same, rb simply stays open.
    if (st == 0 && far_v != v) st = ra.start();
    if (st == 0) st = map_get_wk_obj(v, number, &a.type);
    tbs_dbid_t batch[kWkBatch];
    while (st == 0 && !found) {
      int32_t count = 0;
      st = obj_next_hlinks(v, obj, a.type, 1, &a.cursor, kWkBatch, batch, &count);
      // Side a ended without a match. b_side stays false, so the result is "not found" without
      // scanning the far side.
      if (st != 0 || a.cursor == nullptr) break;
      if ((st = scan_batch(a, batch, count, &found, &hv, &hl)) != 0 || found) break;
      // With 6 arrows in b's first batch, a batch of 10 here sends the search to side b. If b's
      // first batch was full at 10, no batch can exceed it and side a is walked to its end.
      if (count > first_count) {
        b_side = true;
        break;
      }
    }
    // The cursor is closed while the transaction it was read in is still open.
    st = close_side(a, st);
    if (st == 0 && far_v != v) {
      st = ra.end();
      // The far transaction is reopened only if side b will really be scanned.
      if (st == 0 && b_side) st = rb.start();
    }
    if (st != 0) {
      (void)close_side(b, 0);
      // The error has to go to the Read that was in use: ra when the search had moved to v and rb
      // was not restarted, otherwise rb.
      return far_v != v && !rb.started() ? ra.failed(st, __LINE__) : rb.failed(st, __LINE__);
    }
  }
  if (b.cursor != nullptr && b_side && !found) {
    // The first batch was kept from the opening read and is tested before the cursor moves on, or
    // its arrows would be missed.
    st = scan_batch(b, first, first_count, &found, &hv, &hl);
    tbs_dbid_t batch[kWkBatch];
    while (st == 0 && !found) {
      int32_t count = 0;
      st = obj_next_hlinks(far_v, far_obj, b.type, 0, &b.cursor, kWkBatch, batch, &count);
      if (st != 0 || b.cursor == nullptr) break;
      st = scan_batch(b, batch, count, &found, &hv, &hl);
    }
  }
  st = close_side(b, st);
  if (st != 0) return rb.started() ? rb.failed(st, __LINE__) : ra.failed(st, __LINE__);
  if (hlink_vobh != nullptr) *hlink_vobh = found ? hv : nullptr;
  if (hlink != nullptr) *hlink = found ? hl : 0;
  const tbs_status_t result = found ? 0 : TBS_ST_NOT_FOUND;
  // Whichever transaction is current finishes the call. For a single VOB that is rb, which was
  // never ended.
  if (rb.started()) return rb.finish(__LINE__, result);
  return ra.finish(__LINE__, result);
}

// Tells whether a trigger type is on the list named by selector; obj_add_trigger and
// obj_drop_trigger pass their list argument here. It reads 4 types at a time until one matches or
// the cursor ends.
tbs_status_t obj_has_trigger(vobh_t v, tbs_dbid_t obj, tbs_dbid_t trtype, int selector,
                             int *has) {
  int answer = 0;
  const tbs_status_t st =
      with_read(v, "obj_has_trigger", obj != 0 && has != nullptr, [&](Read &r) {
        ob_cursor_t *cursor = nullptr;
        tbs_dbid_t types[kObjFstatTriggerBatch];
        tbs_status_t got = 0;
        while (answer == 0) {
          int32_t count = 0;
          got = obj_next_triggers(v, obj, selector, &cursor, kObjFstatTriggerBatch, types, &count);
          if (got != 0 || cursor == nullptr) break;
          for (int32_t i = 0; i < count; ++i)
            if (types[i] == trtype) answer = 1;
        }
        if (cursor != nullptr) {
          // Closes a cursor left open by an early match; its error counts only if the walk had
          // none.
          const tbs_status_t closed = ob_cursor_close(v, &cursor);
          if (got == 0) got = closed;
        }
        return r.check(got, __LINE__);
      });
  if (st == 0) *has = answer;
  return st;
}

// Gives the object's own status with defaults but without the element's part; obj_get_fstat_db
// gives the merged one.
tbs_status_t obj_get_stored_fstat_db(vobh_t v, tbs_dbid_t obj, tbs_fstat_db_t *fstat) {
  tbs_fstat_db_t fs;
  const tbs_status_t st =
      with_read(v, "obj_get_stored_fstat_db", obj != 0 && fstat != nullptr,
                [&](Read &r) { return r.check(stored(v, r, obj, &fs), __LINE__); });
  if (st == 0) *fstat = fs;
  return st;
}

tbs_status_t obj_get_fstat_db(vobh_t v, tbs_dbid_t obj, int text_mode, tbs_fstat_db_t *fstat) {
  tbs_fstat_db_t fs;
  const tbs_status_t st =
      with_read(v, "obj_get_fstat_db", obj != 0 && fstat != nullptr,
                [&](Read &r) { return r.check(returned(v, r, obj, text_mode, &fs), __LINE__); });
  if (st == 0) *fstat = fs;
  return st;
}

tbs_status_t obj_get_owner_group(vobh_t v, tbs_dbid_t obj, credutl_sid_t *user,
                                 credutl_sid_t *group) {
  tbs_fstat_db_t fs;
  const bool args = obj != 0 && user != nullptr && group != nullptr;
  const tbs_status_t st = with_read(v, "obj_get_owner_group", args, [&](Read &r) {
    tbs_dbid_t element = 0;
    tbs_status_t got = obj_get_elem(v, obj, &element);
    // The owner of a version or branch is its element's; an object without an element answers for
    // itself.
    if (got == 0) got = stored(v, r, element != 0 ? element : obj, &fs);
    return r.check(got, __LINE__);
  });
  if (st != 0) return st;
  *user = fs.usid;
  *group = fs.gsid;
  return 0;
}

// Prefers the owner and group in the stored status and falls back on the names in the creation
// event. Unlike obj_get_owner_group it asks the object itself, not its element.
tbs_status_t obj_get_creator_group(vobh_t v, tbs_dbid_t obj, int no_perm_check,
                                   credutl_sid_t *user, credutl_sid_t *group) {
  tbs_fstat_db_t fs;
  std::string uname, gname;
  bool from_event = false;
  const bool args = obj != 0 && user != nullptr && group != nullptr;
  const tbs_status_t st = with_read(v, "obj_get_creator_group", args, [&](Read &r) {
    tbs_status_t got = no_perm_check ? map_obj_get_fstat_db_no_perm(v, obj, &fs)
                                     : map_obj_get_fstat_db(v, obj, &fs);
    if (got != 0 && got != TBS_ST_NOT_FOUND) return r.check(got, __LINE__);
    // Both must be real. If just one is NOBODY or "don't care", the stored pair is given up and
    // both come from the event.
    if (got == 0 && !nobody_or_dontcare(fs.usid) && !nobody_or_dontcare(fs.gsid)) return 0;
    // An absent status may have ended the transaction, so it is reopened before the event search.
    if (got != 0 && (got = reopen(v, r, got)) != 0) return r.check(got, __LINE__);
    fs.usid = CREDUTL_SID_NOBODY;
    fs.gsid = CREDUTL_SID_NOBODY;
    got = creator_names(v, obj, &uname, &gname);
    // Neither a usable status nor a creation event: the call succeeds with NOBODY for both.
    if (got == TBS_ST_NOT_FOUND) return 0;
    if (got != 0) return r.check(got, __LINE__);
    from_event = true;
    // The names may reach the credentials mapper: not inside the transaction.
    return r.finish(__LINE__);
  });
  if (st != 0) return st;
  // A name that cannot be resolved leaves its NOBODY in place, so user and group can differ in
  // this respect.
  if (from_event) names_to_sids(uname.c_str(), gname.c_str(), &fs.usid, &fs.gsid);
  *user = fs.usid;
  *group = fs.gsid;
  return 0;
}

}  // extern "C"
