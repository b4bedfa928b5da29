// The hyperlink write entries: creation (one hyperlink, one of a predefined type, a batch of
// them from one object) and deletion (by dbid or by arrow handle), each in the trigger session
// of both ends unless its type is an internal kind, with both ends' views told afterwards.
#include <string>
#include <vector>

#include "ks/stg.h"
#include "view/clnt/view_mfs.h"
#include "vob/activity/act.h"
#include "vob/api/vob_type.h"
#include "vob/object/hlink.h"
#include "vob/object/obj.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_modes.h"
#include "vob/session/obj_v.h"
#include "vob/trigger/trig_hlink.h"
#include "vob/version/branch.h"
#include "vob/version/ver.h"
#include "vob_api_priv.h"
#include "vob_hlink_hidden.h"
#include "vob_write.h"

namespace {

namespace vob_hlink_w {

namespace sites = vob::api::sites;
using vob::api::TrigSession;

// These operation codes go to the views with each invalidation, to tell a creation from a
// deletion.
constexpr vob_op_t kOpMkhlink = 21, kOpRmhlink = 25;
constexpr vob_mtype_t kMtypeHltype = 16, kMtypeBranch = 11, kMtypeActivity = 28;
constexpr uint32_t kAutoMktypeSwitches = 16;
constexpr vob_wkobj_t kWkChange = 25;
constexpr int kCmsgInvalidArgs = 38;
constexpr int kVobMsgUnknownVobType = 80;
constexpr int kHlinkMsgChangeDirect = 27;
// The view queries are given one byte less than this, so a tag of 256 bytes is the most they are
// offered room for.
constexpr size_t kTagRoom = 257;

// The well-known numbers whose hyperlinks are made and removed without a trigger session.
bool internal_kind(vob_wkobj_t n) {
  // The number 25, Change, falls in the second range, so those hyperlinks run no triggers, though
  // they still pass change_links_allowed on creation. This set and the one below differ: 24 may be
  // made by number but runs triggers, while 53 is internal but cannot be made through
  // vob_hlink_create_wk.
  return n == 23 || (n >= 25 && n <= 32) || n == 53 || (n >= 66 && n <= 69) ||
         (n >= 75 && n <= 77);
}

// The predefined hyperlink types a hyperlink may be made of by number.
bool wk_hltype(vob_wkobj_t n) {
  return n == 13 || (n >= 23 && n <= 32) || n == 35 || n == 36 || (n >= 66 && n <= 69) ||
         n == 76;
}

// For these meta-types the element is found with ver_get_elem; a branch needs branch_get_elem
// instead.
bool is_version(int32_t m) { return m == 3 || m == 6 || m == 8; }

// Change hyperlinks belong to activities' change sets: only a process VOB makes or removes
// them directly.
tbs_status_t change_links_allowed(vobh_t vobh, tbs_dbid_t hltype, const vob::api::Site &s) {
  // The VOB's kind gives three outcomes: a process VOB passes, a lightweight one is refused with a
  // message naming the hyperlink type, and any other value is logged as an internal error.
  int kind = 0;
  if (tbs_status_t st = map_get_vob_type(vobh, &kind); st != 0) return st;
  if (kind == MAP_VOB_TYPE_PVOB) return 0;
  if (kind == MAP_VOB_TYPE_PVOB_LIGHTWEIGHT) {
    char selector[HLINK_MSG_SELECTOR_SIZE];
    imsg_print(IMSG_KIND_ERROR, _hlink_vob_msg_table_adr(), kHlinkMsgChangeDirect,
               hlink_obj_selector_for_msg(hltype, vobh, selector));
    return TBS_ST_ERROR;
  }
  // The module and line logged are those of the calling entry's site, so the log leads to the
  // entry and not to this helper.
  tbs_log_int_error(s.facility, _vob_vob_msg_table_adr(), kVobMsgUnknownVobType, s.module,
                    s.line, nullptr, kind);
  return TBS_ST_ERROR;
}

// Logs the entry's name with the invalid arguments message. The callers run it after their frame
// has been released, so the handles have been checked by then.
tbs_status_t invalid_args(const vob::api::Site &s) {
  tbs_log_int_error(s.facility, _tbs_cmsg_tbs_msg_table_adr(), kCmsgInvalidArgs, s.module,
                    s.line, nullptr, s.name);
  return TBS_ST_EINVAL;
}

// One end of a new hyperlink as the views know it: a version or branch stands for its element.
struct EndView {
  // The object as given and the object the views are told of are kept apart: an activity is
  // re-evaluated by the first, and the cache is dropped by the second.
  vobh_t vobh = nullptr;
  tbs_dbid_t obj = 0, shown = 0;
  int32_t mtype = 0;
};

tbs_status_t read_end_view(vobh_t vobh, tbs_dbid_t obj, EndView *e) {
  e->vobh = vobh;
  e->obj = obj;
  e->shown = obj;
  // An id of 0 means the end has no object. That is no error: the meta-type stays 0 and tell_end
  // later skips the end.
  if (obj == 0) return 0;
  tbs_status_t st = map_obj_get_mtype(vobh, obj, &e->mtype);
  if (st != 0) return st;
  // For a version of meta-type 6, obj stays the version's id while shown becomes its element's id.
  // For an ordinary object both are the same.
  if (is_version(e->mtype)) return ver_get_elem(vobh, obj, &e->shown);
  if (e->mtype == kMtypeBranch) return branch_get_elem(vobh, obj, &e->shown);
  return 0;
}

// After the write: the activity the hyperlink points to gets its ready and waiting state
// re-evaluated, and both views drop what they cached of the end.
void tell_end(const EndView &e, bool pointed_at, const char *from_tag, const char *to_tag,
              vob_op_t op, const vob_event_info_t *event) {
  // The hyperlink is already written when this runs, so the results below are dropped: a view that
  // cannot be told must not turn a finished creation into a failure.
  if (e.obj == 0) return;
  if (pointed_at && e.mtype == kMtypeActivity) (void)act_ready_wait_trans(e.vobh, e.obj, event);
  (void)obj_inval_obj(e.vobh, e.shown, from_tag, op, 1);
  (void)obj_inval_obj(e.vobh, e.shown, to_tag, op, 1);
}

// The tag of the process's current view, or of the current directory's, or empty.
std::string session_view_tag() {
  char tag[kTagRoom];
  // Emptying the buffer first lets the test after the call tell a real tag from a call that
  // succeeded but wrote nothing.
  tag[0] = '\0';
  if (view_current_view_info(tag, kTagRoom - 1, nullptr, 0, nullptr, 0, nullptr, 0, nullptr) ==
          0 &&
      tag[0] != '\0')
    return tag;
  // The first query may have left part of a tag behind even though it failed, so the buffer is
  // emptied again before the second one.
  tag[0] = '\0';
  if (view_cdview_view_info(tag, kTagRoom - 1, nullptr, 0, nullptr, 0, nullptr, 0, nullptr) == 0)
    return tag;
  return "";
}

// The ends after a deletion: the from-end's object told, the to-end's read first (an activity
// there re-evaluated).
tbs_status_t tell_deleted(const hlink_hlinkh_info_t &info, const char *view_tag,
                          const vob_event_info_t *event) {
  // The from-end is told before the to-end is read, so a failure to read the to-end's meta-type
  // cannot keep the from-end's stale data in the view.
  if (info.from_obj != 0 && info.from_vobh != nullptr)
    (void)obj_inval_obj(info.from_vobh, info.from_obj, view_tag, kOpRmhlink, 1);
  // A hyperlink may have no object at its to-end, for example when it points to text; there is
  // then nothing more to tell.
  if (info.to_obj == 0 || info.to_vobh == nullptr) return 0;
  int32_t m = 0;
  if (tbs_status_t st = map_obj_get_mtype(info.to_vobh, info.to_obj, &m); st != 0) return st;
  if (m == kMtypeActivity) (void)act_ready_wait_trans(info.to_vobh, info.to_obj, event);
  (void)obj_inval_obj(info.to_vobh, info.to_obj, view_tag, kOpRmhlink, 1);
  return 0;
}

// An info record read into the heap, freed on every path.
class Info {
 public:
  Info() = default;
  Info(const Info &) = delete;
  Info &operator=(const Info &) = delete;
  ~Info() {
    // The record is released only once mark_read has been called, because a failed read leaves
    // nothing that is known to be owned. Copying is disabled so that the same record is not
    // released twice.
    if (read_) (void)hlink_free_hlink_info(&info_);
  }
  hlink_hlinkh_info_t *get() { return &info_; }
  void mark_read() { read_ = true; }

 private:
  hlink_hlinkh_info_t info_{};
  bool read_ = false;
};

// The type a hyperlink's from-end has in its own VOB: its well-known number and, for Change
// hyperlinks, the refusal outside process VOBs.
tbs_status_t deletion_kind(const hlink_hlinkh_info_t &info, vobh_t vobh, const vob::api::Site &s,
                           vob_wkobj_t *number) {
  // A record without a from-end handle is taken to belong to the VOB the caller named. The type's
  // id is looked up in that same VOB, because ids do not carry over between VOBs.
  const vobh_t from = info.from_vobh != nullptr ? info.from_vobh : vobh;
  if (tbs_status_t st = obj_find_wkobj(from, info.from_type, number); st != 0) return st;
  // The number is handed back even for kinds that need no check; the caller uses it to decide
  // whether triggers run.
  return *number == kWkChange ? change_links_allowed(from, info.from_type, s) : 0;
}

}  // namespace vob_hlink_w

}  // namespace

extern "C" {

// The steps run in a fixed order: settle the type at each end, check that the kind is allowed,
// read both ends, fire the pre-triggers, write, tell the views, fire the post-triggers. Every step
// up to the write can stop the creation; nothing after it changes the status.
tbs_status_t vob_hlink_create_genl(vob_ob_vobh_t from_vobh, tbs_dbid_t from_obj,
                                   tbs_dbid_t hltype, const char *from_text,
                                   const char *type_name, vob_ob_vobh_t to_vobh,
                                   tbs_dbid_t to_obj, tbs_dbid_t to_hltype, const char *to_text,
                                   int reversed, int unidir, int acquire, int internal,
                                   const char *from_tag, const char *to_tag,
                                   vob_event_info_t *event, tbs_dbid_t *hlink) {
  using namespace vob_hlink_w;
  const auto &site = sites::vob_hlink_create_genl;
  return vob::api::multi(
      site, [&](auto &&f) { f(from_vobh); f(to_vobh); },
      [&]() -> tbs_status_t {
        // This tag names the view the process works in and is used for making types and for the
        // trigger session. The two tags from the caller name the views to be told.
        const std::string tag = session_view_tag();
        tbs_dbid_t type = hltype, to_type = to_hltype;
        tbs_status_t st = 0;
        int created = 0;
        // The type's name matters only where an id is 0. A type made here is not taken back by
        // this function if a later step fails.
        if (type == 0 && (st = vob_type_auto_mktype(from_vobh, type_name, kMtypeHltype,
                                                    kAutoMktypeSwitches, tag.c_str(), &created,
                                                    &type)) != 0)
          return st;
        // Within one VOB both ends share the type, even if the caller gave another id for the
        // to-end. Across two VOBs a missing to-end type is made only for a two-way hyperlink: with
        // unidir 1 and to_hltype 0, it stays 0.
        if (to_vobh != nullptr && to_vobh == from_vobh) {
          to_type = type;
        } else if (to_type == 0 && unidir == 0 && to_vobh != nullptr &&
                   (st = vob_type_auto_mktype(to_vobh, type_name, kMtypeHltype,
                                              kAutoMktypeSwitches, tag.c_str(), &created,
                                              &to_type)) != 0) {
          return st;
        }
        vob_wkobj_t number = 0;
        // The from-end's type alone decides both the Change check and whether triggers run.
        if ((st = obj_find_wkobj(from_vobh, type, &number)) != 0) return st;
        if (number == kWkChange && (st = change_links_allowed(from_vobh, type, site)) != 0)
          return st;
        // Both ends are read before anything is built or written, so that an end whose
        // element cannot be found ends the creation with nothing in the VOBs.
        EndView from, to;
        if ((st = read_end_view(from_vobh, from_obj, &from)) != 0) return st;
        // With no to-end handle the object is looked up in the from-end's VOB, but the null handle
        // itself is what goes on to the triggers and to hlink_create.
        if ((st = read_end_view(to_vobh != nullptr ? to_vobh : from_vobh, to_obj, &to)) != 0)
          return st;
        // The handle stays null for an internal kind, and may stay null when no trigger applies,
        // so it is tested before each firing.
        TrigSession session;
        if (!internal_kind(number)) {
          if ((st = trig_mkhlink(from_vobh, from_obj, type, from_text, to_vobh, to_obj, to_type,
                                 to_text, reversed, unidir, from_tag, to_tag, tag.c_str(), event,
                                 session.handle())) != 0)
            return st;
          // A pre-trigger that fails refuses the creation, so this has to come before
          // hlink_create.
          if (session.get() != nullptr &&
              (st = trig_fire_pre_triggers(from_vobh, session.handle())) != 0)
            return st;
        }
        if ((st = hlink_create(from_vobh, from_obj, type, from_text, to_vobh, to_obj, to_type,
                               to_text, reversed, unidir, acquire, 0, 0, internal, event,
                               nullptr, hlink)) != 0)
          return st;
        // The reversed flag decides which end is pointed at. With reversed 0 it is the to-end,
        // with reversed 1 the from-end, and only an activity at that end is re-evaluated.
        tell_end(from, reversed != 0, from_tag, to_tag, kOpMkhlink, event);
        tell_end(to, reversed == 0, from_tag, to_tag, kOpMkhlink, event);
        // The post-triggers' status is dropped, because the hyperlink exists by now and its id has
        // been handed over.
        if (session.get() != nullptr)
          (void)trig_fire_post_triggers(from_vobh, session.handle(), from_obj);
        return 0;
      });
}

tbs_status_t vob_hlink_create_wk(vob_ob_vobh_t from_vobh, tbs_dbid_t from_obj,
                                 vob_ob_vobh_t to_vobh, tbs_dbid_t to_obj, vob_wkobj_t number,
                                 const char *from_tag, const char *to_tag,
                                 vob_event_info_t *event, tbs_dbid_t *hlink) {
  using namespace vob_hlink_w;
  const auto &site = sites::vob_hlink_create_wk;
  // A callee may return TBS_ST_EINVAL for reasons of its own, so the status cannot tell whose
  // check failed. The flag makes sure that only this entry's own argument check is logged.
  bool invalid = false;
  const tbs_status_t st = vob::api::multi(
      site, [&](auto &&f) { f(from_vobh); f(to_vobh); },
      [&]() -> tbs_status_t {
        if (from_vobh == nullptr || from_obj == 0 || to_vobh == nullptr || to_obj == 0 ||
            !wk_hltype(number)) {
          invalid = true;
          return TBS_ST_EINVAL;
        }
        tbs_dbid_t type = 0, to_type = 0;
        // The same number stands for a different id in each VOB, so it is looked up once per VOB,
        // and only once when both ends share a handle.
        tbs_status_t s = map_get_wk_obj(from_vobh, number, &type);
        if (s != 0) return s;
        if (to_vobh == from_vobh) {
          to_type = type;
        } else if ((s = map_get_wk_obj(to_vobh, number, &to_type)) != 0) {
          return s;
        }
        // Both type ids are known here, so no type name is passed. The call sets internal to 1 and
        // leaves reversed, unidir and acquire at 0; it runs as an entry of its own, with its own
        // trace and frame.
        return vob_hlink_create_genl(from_vobh, from_obj, type, nullptr, nullptr, to_vobh,
                                     to_obj, to_type, nullptr, 0, 0, 0, 1, from_tag, to_tag,
                                     event, hlink);
      });
  return invalid ? invalid_args(site) : st;
}

tbs_status_t vob_hlink_create_genl_usebls(vob_ob_vobh_t from_vobh, tbs_dbid_t from_obj,
                                          tbs_dbid_t hltype, const char *from_text,
                                          vob_ob_vobh_t *to_vobhs, const tbs_dbid_t *to_objs,
                                          const tbs_dbid_t *to_hltypes, int32_t count,
                                          const char *to_text, int reversed, int unidir,
                                          int acquire, int internal, const char *from_tag,
                                          const char *to_tag, vob_event_info_t *event,
                                          tbs_dbid_t *hlinks) {
  using namespace vob_hlink_w;
  return vob::api::multi(
      sites::vob_hlink_create_genl_usebls,
      [&](auto &&f) {
        f(from_vobh);
        // This also runs on the fault path and before the arguments have been proved good, so a
        // null array must yield just the from-end's handle.
        for (int32_t i = 0; to_vobhs != nullptr && i < count; ++i) f(to_vobhs[i]);
      },
      [&]() -> tbs_status_t {
        // The whole batch is written by one call and builds no trigger session, so no view is told
        // of any end unless the batch succeeded.
        const tbs_status_t st = hlink_create_usebls(
            from_vobh, from_obj, hltype, from_text, to_vobhs, to_objs, to_hltypes, count,
            to_text, reversed, unidir, acquire, 0, 0, internal, event, nullptr, hlinks);
        if (st != 0) return st;
        (void)obj_inval_obj(from_vobh, from_obj, from_tag, kOpMkhlink, 1);
        (void)obj_inval_obj(from_vobh, from_obj, to_tag, kOpMkhlink, 1);
        // Each end is told under both tags, so a batch of three makes eight calls: two for the
        // from-end and six for the others.
        for (int32_t i = 0; i < count; ++i) {
          (void)obj_inval_obj(to_vobhs[i], to_objs[i], from_tag, kOpMkhlink, 1);
          (void)obj_inval_obj(to_vobhs[i], to_objs[i], to_tag, kOpMkhlink, 1);
        }
        return 0;
      });
}

tbs_status_t vob_hlink_create_wk_usebls(vob_ob_vobh_t from_vobh, tbs_dbid_t from_obj,
                                        vob_ob_vobh_t *to_vobhs, const tbs_dbid_t *to_objs,
                                        int32_t count, vob_wkobj_t number, const char *from_tag,
                                        const char *to_tag, vob_event_info_t *event,
                                        tbs_dbid_t *hlinks) {
  using namespace vob_hlink_w;
  const auto &site = sites::vob_hlink_create_wk_usebls;
  // A negative count must not reach the multiplication below, where it would become a huge size.
  // The argument check refuses it later.
  const size_t room = count > 0 ? size_t(count) : 0;
  auto *types = static_cast<tbs_dbid_t *>(stg_alloc(STG_AREA_HEAP, sizeof(tbs_dbid_t) * room));
  if (types == nullptr) return TBS_ST_ENOMEM;
  bool invalid = false;
  const tbs_status_t st = vob::api::multi(
      site,
      [&](auto &&f) {
        f(from_vobh);
        for (int32_t i = 0; to_vobhs != nullptr && i < count; ++i) f(to_vobhs[i]);
      },
      [&]() -> tbs_status_t {
        // The pointers are tested before the loop reads through them, and the loop stops at the
        // first bad entry. Null arrays are accepted only with a count of 0.
        bool given = from_vobh != nullptr && from_obj != 0 && count >= 0 &&
                     (count == 0 || (to_vobhs != nullptr && to_objs != nullptr));
        for (int32_t i = 0; given && i < count; ++i)
          given = to_vobhs[i] != nullptr && to_objs[i] != 0;
        if (!given) {
          invalid = true;
          return TBS_ST_EINVAL;
        }
        tbs_dbid_t type = 0;
        tbs_status_t s = map_get_wk_obj(from_vobh, number, &type);
        if (s != 0) return s;
        for (int32_t i = 0; i < count; ++i) {
          // An entry in the from-end's VOB reuses the id already found. With targets in VOBs A, B
          // and A and the source in A, only B needs another lookup.
          if (to_vobhs[i] == from_vobh) {
            types[i] = type;
          } else if ((s = map_get_wk_obj(to_vobhs[i], number, &types[i])) != 0) {
            return s;
          }
        }
        return vob_hlink_create_genl_usebls(from_vobh, from_obj, type, nullptr, to_vobhs,
                                            to_objs, types, count, nullptr, 0, 0, 0, 1,
                                            from_tag, to_tag, event, hlinks);
      });
  stg_free(types);
  // As in the single form, the flag keeps a callee's TBS_ST_EINVAL from being logged as this
  // entry's own.
  return invalid ? invalid_args(site) : st;
}

tbs_status_t vob_hlink_delete_genl(vob_ob_vobh_t vobh, tbs_dbid_t hlink, int internal,
                                   const char *view_tag, vob_event_info_t *event) {
  using namespace vob_hlink_w;
  const auto &site = sites::vob_hlink_delete_genl;
  return vob::api::framed(site, vobh, [&]() -> tbs_status_t {
    Info info;
    // The record is read before the deletion because the ends must be told afterwards, when the
    // hyperlink can no longer be asked for them.
    tbs_status_t st = hlink_get_info(vobh, hlink, STG_AREA_HEAP, 0, info.get());
    if (st != 0) return st;
    info.mark_read();
    vob_wkobj_t number = 0;
    if ((st = deletion_kind(*info.get(), vobh, site, &number)) != 0) return st;
    TrigSession session;
    if (!internal_kind(number)) {
      if ((st = trig_rmhlink(vobh, hlink, view_tag, event, session.handle())) != 0) return st;
      // A pre-trigger that fails returns before hlink_delete, so the hyperlink stays.
      if (session.get() != nullptr && (st = trig_fire_pre_triggers(vobh, session.handle())) != 0)
        return st;
    }
    if ((st = hlink_delete(vobh, hlink, 0, 0, 1, internal, 0, event, nullptr, 1)) != 0)
      return st;
    if ((st = tell_deleted(*info.get(), view_tag, event)) != 0) return st;
    // The post-triggers are given 0 as their object, where creation gives the from-end's.
    if (session.get() != nullptr) (void)trig_fire_post_triggers(vobh, session.handle(), 0);
    return 0;
  });
}

tbs_status_t vob_hlink_hlinkh_delete(vob_ob_vobh_t vobh, tbs_dbid_t hlinkh,
                                     const char *view_tag, vob_event_info_t *event) {
  using namespace vob_hlink_w;
  const auto &site = sites::vob_hlink_hlinkh_delete;
  return vob::api::framed(site, vobh, [&]() -> tbs_status_t {
    Info info;
    tbs_status_t st = hlink_hlinkh_get_info(vobh, hlinkh, STG_AREA_HEAP, 1, info.get());
    if (st != 0) return st;
    info.mark_read();
    const hlink_hlinkh_info_t &i = *info.get();
    // A hyperlink of an ordinary type keeps its triggers whichever way it is named: the
    // session is that of the hyperlink in its home VOB, as a deletion by dbid builds it.
    vob_wkobj_t number = 0;
    const vobh_t from = i.from_vobh != nullptr ? i.from_vobh : vobh;
    if ((st = obj_find_wkobj(from, i.from_type, &number)) != 0) return st;
    TrigSession session;
    // The trigger session is built, and both sets of triggers are fired, in the hyperlink's home
    // VOB, which may differ from the VOB holding the arrow; the deletion itself goes through the
    // caller's handle.
    const vobh_t home = i.hlink_vobh != nullptr ? i.hlink_vobh : vobh;
    // Triggers also need the hyperlink itself: with no id, or with it marked unavailable, the
    // arrow is deleted without them.
    if (!internal_kind(number) && i.hlink != 0 && i.hlink_unavailable == 0) {
      if ((st = trig_rmhlink(home, i.hlink, view_tag, event, session.handle())) != 0) return st;
      if (session.get() != nullptr && (st = trig_fire_pre_triggers(home, session.handle())) != 0)
        return st;
    }
    // The hyperlink id is 0 here and the arrow handle names what to delete, the reverse of
    // vob_hlink_delete_genl.
    if ((st = hlink_delete(vobh, 0, hlinkh, 0, 1, 1, 0, event, nullptr, 1)) != 0) return st;
    if ((st = tell_deleted(i, view_tag, event)) != 0) return st;
    if (session.get() != nullptr) (void)trig_fire_post_triggers(home, session.handle(), 0);
    return 0;
  });
}

}  // extern "C"
