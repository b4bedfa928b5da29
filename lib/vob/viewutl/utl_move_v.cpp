// Moving a name from one checked-out directory version to another with its triggers and the
// views brought up to date, and rewriting a directory version from a comparison file.
#include "vob/viewutl/utl_move_v.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "ks/fileutl.h"
#include "ks/imsg.h"
#include "nt/unixemu.h"
#include "tbs/tbs_product.h"
#include "tbs/tbs_uuid.h"
#include "trig_priv.h"
#include "utl_bracket_v.h"
#include "utl_ddiff_file.h"
#include "utl_viewutl_priv.h"
#include "view/clnt/view_mfs.h"
#include "view/ws/ws.h"
#include "view/ws/ws_lookup.h"
#include "view/ws/ws_scope.h"
#include "vob/object/ob_d.h"
#include "vob/object/obj.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_db.h"
#include "vob/session/obj_v.h"
#include "vob/session/vob_resolve.h"
#include "vob/trigger/trig.h"
#include "vob/version/elem.h"
#include "vob/version/nsdir.h"
#include "vob/viewutl/utl_ddiff_v.h"
#include "vob_frame.h"

namespace {
namespace utl_move_v {

constexpr char kFacility[] = "vob/utl_move_v";
constexpr int kVobMsgInTrans = 16;
constexpr int kCmsgBufferTooSmall = 45;
// The two operation codes handed to obj_inval_name: a move reaches the source view as a removed
// name and the target view as a new one.
constexpr vob_op_t kOpRmname = 17;
constexpr vob_op_t kOpLnname = 32;
constexpr int32_t kMtypeDirElem = 2;
constexpr int32_t kMtypeFileElem = 5;
constexpr int32_t kCkoutBatch = 8;
constexpr size_t kPname = 1024;
constexpr size_t kLeaf = 256;

// The directory part (empty: ".") and the leaf of a pathname; false when either does not fit.
bool split(const char *pname, char *dir, char *leaf) {
  // Both kinds of separator count and the last one wins: "M:\v\d\f" gives the directory "M:\v\d"
  // and the leaf "f". A trailing separator gives an empty leaf, which ends the walk in
  // check_cycle. The buffers must hold kPname and kLeaf bytes.
  const char *slash = nullptr;
  for (const char *p = pname; *p != '\0'; ++p)
    if (*p == '\\' || *p == '/') slash = p;
  const char *name = slash != nullptr ? slash + 1 : pname;
  if (std::strlen(name) >= kLeaf) return false;
  std::strcpy(leaf, name);
  if (slash == nullptr) {
    std::strcpy(dir, ".");
    return true;
  }
  // A pathname in the root keeps its separator as its directory.
  const size_t n = slash == pname ? 1 : size_t(slash - pname);
  if (n >= kPname) return false;
  std::memcpy(dir, pname, n);
  dir[n] = '\0';
  return true;
}

// Answers false whatever happens, so that a caller can log and fail in one return; `line` is the
// caller's own.
bool too_small(int line) {
  tbs_log_int_error(kFacility, _tbs_cmsg_tbs_msg_table_adr(), kCmsgBufferTooSmall, __FILE__, line,
                    nullptr);
  return false;
}

// One side of a move: the pathname's directory, its leaf and the view that holds it.
struct Side {
  char dir[kPname] = "";
  char leaf[kLeaf] = "";
  // An empty tag stands for a side in no known view, and move tests it before it addresses a view.
  char tag[kLeaf] = "";
  tbs_uuid_t uuid = TBS_UUID_NULL;
  bool snapshot = false;
  bool read(const char *pname) {
    if (!split(pname, dir, leaf)) return too_small(__LINE__);
    int is_ws = 0;
    // The directory is looked up, not the full pathname, since a target name need not exist yet. A
    // failed lookup is no error: the fields go back to their empty values, whatever the call left
    // in them.
    if (view_get_view_info_ws(dir, 1, tag, sizeof tag, nullptr, 0, nullptr, 0, nullptr, 0, &uuid,
                              &is_ws) != 0) {
      tag[0] = '\0';
      uuid = TBS_UUID_NULL;
      is_ws = 0;
    }
    snapshot = is_ws != 0;
    return true;
  }
};

// Owns a workspace handle and frees it on every way out. Copying is barred because two owners
// would free the same handle twice.
struct Workspace {
  ws_handle_t *ws = nullptr;
  Workspace() = default;
  Workspace(const Workspace &) = delete;
  Workspace &operator=(const Workspace &) = delete;
  ~Workspace() {
    if (ws != nullptr) (void)ws_free_handle(&ws);
  }
};

// Closes the checkout cursor when move returns in the middle of its walk. Closing needs the VOB
// handle too, so it is kept alongside.
struct Cursor {
  vobh_t vobh;
  ob_cursor_t *c = nullptr;
  explicit Cursor(vobh_t h) : vobh(h) {}
  Cursor(const Cursor &) = delete;
  Cursor &operator=(const Cursor &) = delete;
  ~Cursor() {
    if (c != nullptr) (void)ob_cursor_close(vobh, &c);
  }
};

// The workspace layer's verdict on a rename inside one snapshot view.
tbs_status_t snapshot_rename_ok(const Side &src, const Side &dst) {
  // Only the source handle makes the check; the target one is opened for the path it yields. Each
  // path is written from the second byte on, behind the separator set here, so "a\b" is handed on
  // as "\a\b", and the size passed is one less for that byte.
  Workspace sws, dws;
  char srel[kPname] = "\\", drel[kPname] = "\\";
  tbs_status_t st = ws_get_view_ext(src.dir, 1, &sws.ws, 0, nullptr, 0, nullptr, 0, nullptr, 0,
                                    nullptr, sizeof srel - 1, srel + 1);
  if (st == 0)
    st = ws_get_view_ext(dst.dir, 1, &dws.ws, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr,
                         sizeof drel - 1, drel + 1);
  if (st != 0) return st;
  int ok = 0;
  if ((st = ws_is_rename_ok(sws.ws, srel, src.leaf, drel, dst.leaf, 0, &ok)) != 0) return st;
  // A refusal arrives as a flag with status 0, so it has to be turned into a failure here.
  return ok != 0 ? 0 : TBS_ST_ERROR;
}

// Refuses a directory moved below itself: the target directory and its parents are walked up
// to the first that is no VOB object.
tbs_status_t check_cycle(vobh_t vobh, tbs_dbid_t obj, const char *dst_dir) {
  char path[kPname];
  if (fileutl_abspn(dst_dir, path, sizeof path) != 0) {
    vob::viewutl::say_common(IMSG_KIND_ERROR, kFacility, vob::viewutl::kCmsgOperationFailedOn,
                             "fileutl_abspn", dst_dir, imsg_strerror(errno));
    return TBS_ST_ERROR;
  }
  for (;;) {
    vobh_t h = nullptr;
    tbs_dbid_t dbid = 0;
    if (vob_resolve_vob_obj(path, 1, 1, &h, &dbid) != 0) return 0;
    tbs_dbid_t elem = 0;
    const tbs_status_t st = obj_get_elem(h, dbid, &elem);
    if (st != 0) return st;
    // Elements are compared because the path may resolve to a version. Moving \v\a to \v\a\b\c
    // starts at \v\a\b, goes up to \v\a, meets the element being moved and refuses. The VOB handle
    // must match as well as the dbid.
    if (h == vobh && elem == obj) {
      vob::viewutl::say(IMSG_KIND_ERROR, kFacility, vob::VIEWUTL_ROW_MOVE_CYCLE, dst_dir);
      return TBS_ST_ERROR;
    }
    char parent[kPname], leaf[kLeaf];
    if (!split(path, parent, leaf)) {
      (void)too_small(__LINE__);
      return TBS_ST_ERROR;
    }
    // split gives a root, or ".", back as its own directory; without this test the walk would
    // never end.
    if (std::strcmp(parent, path) == 0 || leaf[0] == '\0') return 0;
    std::strcpy(path, parent);
  }
}

// The braced initialiser in vob_utl_move fills this by position, and several members share a type,
// so a changed order would compile unnoticed. The two version ids and the event are passed on
// unchecked.
struct MoveArgs {
  vobh_t vobh;
  tbs_dbid_t src_ver;
  const char *src_name;
  tbs_dbid_t dst_ver;
  const char *dst_name;
  tbs_dbid_t obj;
  const char *src_pname, *dst_pname;
  vob_event_info_t *event;
};

// What can refuse the move comes first: arguments, an open transaction, the view rules, the cycle
// check, then the pre-operation triggers. Once nsdir_recat_obj has succeeded the VOB holds the new
// name, and trouble in the views is reported as a warning; only a failing checkout walk still
// returns an error.
tbs_status_t move(const MoveArgs &a) {
  using vob::viewutl::say;
  vobh_t vobh = a.vobh;
  if (vobh == nullptr || a.src_name == nullptr || a.dst_name == nullptr || a.obj == 0 ||
      a.src_pname == nullptr || a.dst_pname == nullptr)
    return vob::viewutl::missing_arguments(kFacility, __FILE__, __LINE__);
  if (map_db_trans_in_progress(vobh) != 0) {
    tbs_log_int_error(kFacility, _vob_vob_msg_table_adr(), kVobMsgInTrans, __FILE__, __LINE__,
                      nullptr, "vob_utl_move");
    return TBS_ST_ERROR;
  }
  int32_t mtype = 0;
  tbs_status_t st = map_obj_get_mtype(vobh, a.obj, &mtype);
  if (st != 0) return st;
  Side src, dst;
  if (!src.read(a.src_pname) || !dst.read(a.dst_pname)) return TBS_ST_ERROR;
  // One snapshot side is enough to demand the same view on both. Two sides that are no snapshots
  // may lie in different views.
  if (src.snapshot || dst.snapshot) {
    if (!tbs_uuid_eq(&src.uuid, &dst.uuid)) {
      char why[kPname];
      (void)imsg_sprintf(why, _utl_vob_msg_table_adr(),
                         vob::kUtlViewutlBase + vob::VIEWUTL_ROW_MOVE_SAME_VIEW);
      vob::viewutl::say_common(IMSG_KIND_ERROR, kFacility, vob::viewutl::kCmsgUnableToRename,
                               a.src_pname, a.dst_pname, why);
      return TBS_ST_ERROR;
    }
    if ((st = snapshot_rename_ok(src, dst)) != 0) return st;
  }
  if (mtype == kMtypeDirElem && (st = check_cycle(vobh, a.obj, dst.dir)) != 0) return st;

  vob::viewutl::TrigSession session;
  if ((st = trig_move(vobh, a.src_ver, a.src_name, a.dst_ver, a.dst_name, a.obj, a.src_pname,
                      a.dst_pname, src.tag, dst.tag, a.event, &session.s)) != 0)
    return st;
  // A null session means there is nothing to fire. A failing pre-operation trigger stops the move
  // while both directories are still untouched.
  if (session.s != nullptr && (st = trig_fire_pre_triggers(vobh, &session.s)) != 0) return st;
  if ((st = nsdir_recat_obj(vobh, a.src_ver, a.src_name, a.dst_ver, a.dst_name, a.obj, 1,
                            a.event)) != 0)
    return st;
  tbs_oid_t oid{};
  // The results are dropped because the name has already moved in the VOB. A side without a tag
  // has no view to tell.
  if (map_obj_get_oid(vobh, a.obj, &oid) == 0) {
    if (src.tag[0] != '\0')
      (void)obj_inval_name(vobh, a.src_ver, &oid, a.src_name, 0, src.tag, kOpRmname, 1);
    if (dst.tag[0] != '\0')
      (void)obj_inval_name(vobh, a.dst_ver, &oid, a.dst_name, 0, dst.tag, kOpLnname, 1);
  }
  if (mtype == kMtypeFileElem || mtype == kMtypeDirElem) {
    // Two null uuids compare equal but name no view, so they must not pass for a shared one.
    const bool same_view = !tbs_uuid_eq(&src.uuid, &TBS_UUID_NULL) &&
                           tbs_uuid_eq(&src.uuid, &dst.uuid);
    bool here = false, elsewhere = false;
    Cursor cursor(vobh);
    do {
      vob_ckout_info_t ckouts[kCkoutBatch];
      int32_t count = 0;
      // The name has moved already: a walk that fails ends the move without its
      // post-operation triggers.
      if ((st = elem_next_ckouts(vobh, a.obj, &cursor.c, kCkoutBatch, ckouts, &count)) != 0)
        return st;
      if (cursor.c == nullptr) break;
      for (int32_t i = 0; i < count; ++i) {
        // With both sides in view A, a checkout in A sets `here` and one in B sets `elsewhere`;
        // both can end up set. When the move crosses views, every checkout met counts as
        // elsewhere.
        if (same_view && tbs_uuid_eq(&ckouts[i].view_uuid, &src.uuid))
          here = true;
        else
          elsewhere = true;
      }
    } while (cursor.c != nullptr);
    // Outside a snapshot view, a checkout in this view is renamed by pathname as well. Failure
    // only warns, as the directories are already changed.
    if (!src.snapshot && here && unix_nt_rename(a.src_pname, a.dst_pname) != 0)
      vob::viewutl::say_common(IMSG_KIND_WARNING, kFacility, vob::viewutl::kCmsgUnableToRename,
                               a.src_pname, a.dst_pname, imsg_strerror(errno));
    if (src.snapshot) {
      view_vstat_t vstat{};
      (void)view_get_xstat(a.src_pname, 1, &vstat, nullptr, nullptr, nullptr, nullptr);
    }
    if (elsewhere)
      say(IMSG_KIND_WARNING, kFacility, vob::VIEWUTL_ROW_MOVE_CHECKOUTS_ELSEWHERE, a.dst_pname);
    if (src.snapshot) {
      // For a snapshot view this call takes the place of the rename above, and it does not depend
      // on a checkout having been found.
      const tbs_status_t moved = obj_move_ws_obj(src.dir, src.leaf, dst.dir, dst.leaf);
      if (moved != 0)
        say(IMSG_KIND_WARNING, kFacility, vob::VIEWUTL_ROW_MOVE_SNAPSHOT_FAILED, a.src_pname,
            a.dst_pname, tbs_strerror(moved));
    }
  }
  // The move stands whatever these triggers answer, so their status is dropped.
  if (session.s != nullptr) (void)trig_fire_post_triggers(vobh, &session.s, 0);
  return 0;
}

}  // namespace utl_move_v
}  // namespace


extern "C" {

tbs_status_t vob_utl_move(vob_ob_vobh_t vobh, tbs_dbid_t src_dir_ver, const char *src_name,
                          tbs_dbid_t dst_dir_ver, const char *dst_name, tbs_dbid_t obj,
                          const char *src_pname, const char *dst_pname,
                          vob_event_info_t *event) {
  static const vob::api::Site site{"vob_utl_move", "lib/vob/viewutl/utl_move_v", __LINE__,
                                   utl_move_v::kFacility};
  vobh_t h = vobh;
  return vob::api::framed(site, h, [&] {
    return utl_move_v::move(
        {h, src_dir_ver, src_name, dst_dir_ver, dst_name, obj, src_pname, dst_pname, event});
  });
}

tbs_status_t vob_utl_rectify_dir(stg_area_t area, const char *file, const char *dir_pname,
                                 const char *view_tag) {
  static const vob::api::Site site{"vob_utl_rectify_dir", "lib/vob/viewutl/utl_move_v", __LINE__,
                                   utl_move_v::kFacility};
  return vob::api::nohandle(site, [&] {
    return vob::viewutl::rectify_dir(area, file, dir_pname, view_tag);
  });
}

}  // extern "C"
