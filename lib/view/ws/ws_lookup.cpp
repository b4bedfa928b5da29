// Lookups without the file-system driver: the workspace holding a pathname and its view's
// registry entries, and the walk of a pathname through the view server's name cache, one
// component at a time, following VOB symbolic links and leaving a VOB through "..".  Workspace
// files the VOB does not hold, and loaded files changed since their load, answer as
// view-private objects.
#include "view/ws/ws_lookup.h"

#include <cstring>
#include <string>
#include <vector>

#include "brokd/rgy.h"
#include "ks/fileutl.h"
#include "ks/fileutl_name.h"
#include "tbs/tbs_fstat.h"
#include "tbs/tbs_pname.h"
#include "tbs/tbs_product.h"
#include "view/clnt/view_bld.h"
#include "view/clnt/view_clnt.h"
#include "view/clnt/view_clnt_cache.h"
#include "view/ws/view_ws_prop.h"
#include "view/ws/ws_vob_op.h"
#include "view/ws/ws_wso.h"
#include "vob/api/vob_nsdir.h"
#include "vob/api/vob_ob.h"
#include "vob/api/vob_obj.h"
#include "vob/api/vob_utl.h"
#include "ws_lookup_priv.h"
#include "ws_priv.h"

// Put into obj_oid by view_private for each workspace file it reports, so the value tells what
// kind of answer this is and not which file: two private files carry the same oid.
extern "C" const tbs_oid_t WS_OID_WS_PVT = {
    0x8612bfd0u, 0x423d, 0x11d0, 0xb7, 0x5e, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff}};

namespace {

namespace ws_lookup {


constexpr const char kTwoTags[] = "num_rgy_ent == 1";

constexpr int32_t kDirElem = 2;
constexpr int32_t kDirVersion = 3;
constexpr int32_t kFileElem = 5;
constexpr int32_t kDoVersion = 6;
constexpr int32_t kSlink = 7;
constexpr int32_t kVersion = 8;
constexpr int32_t kViewPrivate = 19;
// Bit in the name flags of a failed lookup; walk_one_vob then asks the VOB itself for the element
// through element_in_vob.
constexpr uint32_t kElementInVob = 0x20u;
constexpr tbs_status_t kNotVobPname = 1003;
constexpr tbs_status_t kBadRoot = 1072;
constexpr tbs_status_t kTooDeep = 1083;
constexpr uint32_t kLookupSessionFlags = 6;
// Longest link text accepted, in characters without the NUL. The read buffer is two bytes larger,
// so a text of 1025 still fits and is refused as too long instead of being taken for a shorter
// one.
constexpr size_t kLinkMax = 1024;

// Replaces vob_utl_lookup_vob_prefix in find_vob while it is not null; changed through
// set_lookup_vob_prefix.
ws::VobPrefixProc g_prefix = nullptr;

// Compares the raw bytes, so a handle filled with 0xff, as view_lookup_pn uses for its missing
// root, matches no start handle that differs from it in even one byte.
bool same(const view_fhandle_t &a, const view_fhandle_t &b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// A null buffer or a size of 0 means the caller does not want the value and counts as success.
// Otherwise the text must fit with its NUL: size 4 takes "abc" but not "abcd". A text that does
// not fit is reported and leaves the buffer untouched, never cut.
bool copy_out(const std::string &text, size_t size, char *out) {
  if (out == nullptr || size == 0) return true;
  if (text.size() >= size) {
    ws::buffer_too_small(ws::kFacility, __FILE__, __LINE__);
    return false;
  }
  std::memcpy(out, text.c_str(), text.size() + 1);
  return true;
}

// The extended-naming symbol ("@@" unless the host names another).
const std::string &xn_symbol() {
  // Worked out on the first call and kept for the life of the process; initialisation of a local
  // static runs once even when several threads arrive together.
  static const std::string symbol = [] {
    // The buffer starts empty and the call's status is ignored: if nothing was written, the empty
    // first byte selects the default symbol below.
    char buf[64] = "";
    (void)tbs_version_ext_pname_sil(buf, "", "", 1);
    return std::string(buf[0] != '\0' ? buf : TBS_DEFAULT_XN_SYMBOL);
  }();
  return symbol;
}

// Takes the last component off a pathname, accepting either separator: "vob1\src\a.c" becomes
// "vob1\src", and "vob1" becomes empty. Trailing separators go first, otherwise "vob1\src\" would
// lose only its separator.
void drop_last(std::string &real) {
  while (!real.empty() && ws::is_sep(real.back())) real.pop_back();
  const size_t cut = real.find_last_of("/\\");
  real.resize(cut == std::string::npos ? 0 : cut);
}

// One VOB found for a pathname.
struct VobAt {
  tbs_oid_t vob_id{};
  tbs_uuid_t replica{};
  view_fhandle_t root{};
  view_vstat_t root_st{};
  view_name_state_t flags = 0;
  std::string rest;  // the pathname inside the VOB, "." when empty
};

// Splits a pathname into the VOB it names and the part inside, then asks the view for that VOB's
// root. The fields of `at` are complete only when 0 is returned; vob_id is the family uuid turned
// into an oid.
tbs_status_t find_vob(view_clnt_handle_t *view, const std::string &pname, VobAt &at) {
  const auto prefix = g_prefix != nullptr ? g_prefix : vob_utl_lookup_vob_prefix;
  std::string tail = pname;
  while (!tail.empty() && ws::is_sep(tail.front())) tail.erase(0, 1);
  char tag[ws::kPathSize] = "", host[256] = "", path[ws::kPathSize] = "", local[ws::kPathSize] = "",
       rest[ws::kPathSize] = "";
  tbs_uuid_t family{};
  tbs_status_t st = TBS_ST_ENOENT;
  // A VOB tag may be registered with either leading separator, so the pathname is stripped of its
  // own and tried with both: "vob1\src" is asked as "/vob1\src", then as "\vob1\src". Only "not
  // found" leads to the second try; any other status, success included, ends the loop.
  for (const char *sep : {"/", "\\"}) {
    const std::string asked = sep + tail;
    st = prefix(asked.c_str(), sizeof tag, tag, &family, &at.replica, sizeof host, host,
                sizeof path, path, sizeof local, local, sizeof rest, rest);
    if (st != TBS_ST_ENOENT) break;
  }
  if (st != 0) return st;
  tbs_uuid_to_oid(&family, &at.vob_id);
  // An empty rest is stored as ".", the form walk() tests for to know that the pathname names the
  // root itself.
  at.rest = rest[0] != '\0' ? rest : ".";
  view_name_state_t state = 0;
  struct timeval when {};
  return view_replica_root_ext(view, &family, &at.replica, host, path, "", tag, 0, &at.root,
                               &at.root_st, &at.flags, &state, &when);
}

// The walk of one VOB.
struct Walk {
  view_clnt_handle_t *view = nullptr;
  tbs_uuid_t replica{};
  bool follow = false;
  bool want_ext = false;
  bool left = false;        // left the VOB through ".." at its root
  std::string next;         // the pathname to go on with after leaving
  bool final_link = false;  // a final symbolic link was followed
};

// The element a VOB directory holds under `name` although the view selects nothing there.
void element_in_vob(const tbs_uuid_t &replica, const view_vstat_t &dir_st, const char *name,
                    view_vstat_t &st) {
  // Each failing step here just returns and leaves st.elem_oid as the caller set it, which is
  // null. The caller therefore needs no status: a non-null oid means the element was found.
  vob_ob_vobh_t vob = nullptr;
  if (vob_ob_register_replica(&replica, nullptr, "", "", 1, &vob) != 0) return;
  tbs_dbid_t dir = 0, obj = 0;
  int32_t mtype = 0;
  tbs_oid_t oid{};
  // Each call needs the result of the one before: directory oid to database id, name to object,
  // object to type, and only then the oid. The type test keeps out other things a directory can
  // name, such as a symbolic link.
  if (vob_obj_oid_to_dbid(vob, &dir_st.obj_oid, &dir) == 0 &&
      vob_nsdir_lookup_obj(vob, dir, name, &obj) == 0 && obj != 0 &&
      vob_obj_get_mtype(vob, obj, &mtype) == 0 && (mtype == kFileElem || mtype == kDirElem) &&
      vob_obj_get_oid(vob, obj, &oid) == 0)
    st.elem_oid = oid;
}

// Resolves `pname` from `start`, one component per turn of the loop. `root` serves only to
// recognise a ".." that leaves the VOB; then w.left and w.next are set and 0 is returned, with
// out.obj and out.st not filled in. On failure out.dir and out.leaf still name the component that
// stopped the walk, which need not be the last one of the pathname.
tbs_status_t walk_one_vob(Walk &w, const view_fhandle_t &root, const view_fhandle_t &start,
                          const view_vstat_t &start_st, const std::string &pname,
                          ws::LookupOut &out) {
  std::vector<std::pair<view_fhandle_t, view_vstat_t>> above;  // the directories walked down
  above.reserve(16);
  view_fhandle_t cur = start;
  view_vstat_t cur_st = start_st;
  // The pathname still to walk is pending from `at`: a component is found in place, and only a
  // link's text makes a new pending text.
  std::string pending = pname;
  size_t at = 0;
  std::string comp;
  comp.reserve(64);
  // Once a component ends in the extended-naming symbol this stays set, so the components after it
  // also go through the extended lookup.
  bool extended = false;
  int steps = 0;
  // For an empty pathname the loop ends at once, and the answer is the start itself with an empty
  // leaf.
  out.dir = start;
  out.leaf.clear();
  for (;;) {
    while (at < pending.size() && ws::is_sep(pending[at])) ++at;
    if (at == pending.size()) break;
    size_t end = at;
    while (end < pending.size() && !ws::is_sep(pending[end])) ++end;
    comp.assign(pending, at, end - at);
    size_t after = end;
    while (after < pending.size() && ws::is_sep(pending[after])) ++after;
    at = after;
    // Trailing separators were skipped above, so in "src\" the component "src" already counts as
    // the last.
    const bool last = after == pending.size();
    // The count is not reset when a link is expanded, so links that point at each other run into
    // this limit instead of looping for ever.
    if (++steps > WS_LOOKUP_MAX_STEPS) return kTooDeep;
    // Recorded before the lookup, so that a caller whose name is missing still learns the
    // directory and the name it was looked for under.
    out.dir = cur;
    out.leaf = comp;
    // out.real follows the walk as text: ".." removes a component, "." adds nothing, and a name is
    // added as written, with its extended-naming symbol, because this runs before the symbol is
    // cut off.
    if (comp == "..") {
      drop_last(out.real);
    } else if (comp != ".") {
      out.real += '\\';
      out.real += comp;
    }
    const std::string &sym = xn_symbol();
    // Cuts the symbol off, so "a.c@@" is looked up as "a.c" in extended mode. A component that is
    // nothing but the symbol is left whole. This must come before the test for ".", so that ".@@"
    // switches to extended mode and stays in the current directory.
    if (comp.size() >= 3 && comp.size() > sym.size() &&
        comp.compare(comp.size() - sym.size(), sym.size(), sym) == 0) {
      comp.resize(comp.size() - sym.size());
      out.leaf = comp;
      extended = true;
    }
    if (comp == ".") continue;
    // At the VOB's root with no directory to go back to, ".." leaves the VOB. With nothing after
    // it there is no VOB to name, hence kNotVobPname; otherwise "..\vob2\a.c" hands "vob2\a.c"
    // back to walk() for a new VOB search.
    if (comp == ".." && above.empty() && same(cur, root)) {
      if (last) return kNotVobPname;
      w.left = true;
      w.next = pending.substr(after);
      return 0;
    }
    // Going back uses the saved handle and status and asks the server nothing. out.dir and
    // out.leaf keep the directory left and "..".
    if (comp == ".." && !above.empty()) {
      cur = above.back().first;
      cur_st = above.back().second;
      above.pop_back();
      continue;
    }
    view_fhandle_t fh{};
    view_vstat_t st{};
    view_name_state_t flags = 0;
    tbs_status_t lst;
    // The extended call is made for the last component only on request, but for any component once
    // the symbol has been seen.
    if (extended || (last && w.want_ext)) {
      char name[ws::kPathSize] = "";
      uint32_t word = 0;
      tbs_uuid_t oid{};
      lst = view_clnt_cache_name_lookup_ext(w.view, &cur, comp.c_str(), &fh, &st, &flags, &word,
                                            &oid, sizeof name, name);
      // The extra results describe the final name, so those of components on the way are thrown
      // away.
      if (last) {
        out.word = word;
        out.ext_oid = oid;
        out.ext_name = name;
      }
    } else {
      lst = view_clnt_cache_name_lookup(w.view, &cur, comp.c_str(), 0, nullptr, &fh, &st,
                                        nullptr, nullptr, &flags, nullptr);
    }
    out.flags = flags;
    if (lst == TBS_ST_ENOENT) {
      // Cleared first, so that after "not found" a non-null elem_oid says one thing only: the VOB
      // has the element, though the view selects no version of it.
      st.elem_oid = TBS_OID_NULL;
      if ((flags & kElementInVob) != 0) element_in_vob(w.replica, cur_st, comp.c_str(), st);
      out.st = st;
      return lst;
    }
    if (lst != 0) return lst;
    // A link in the middle of a pathname has to be followed to get any further; `follow` decides
    // only about a link in last place.
    if (st.mtype == kSlink && (!last || w.follow)) {
      char text[kLinkMax + 2] = "";
      uint32_t len = 0;
      const tbs_status_t rst = view_readlink(w.view, &fh, sizeof text, &len, text);
      if (rst != 0) return rst;
      if (len > kLinkMax || std::strlen(text) > kLinkMax) return TBS_ST_ENAMETOOLONG;
      // Only relative link texts are followed; one that starts with a separator answers as not
      // found.
      if (ws::is_sep(text[0])) return TBS_ST_ENOENT;
      std::string next = text;
      // The rest of the pathname is put behind the link's text: for "lnk\a.c" with the text
      // "..\lib" the walk goes on with "..\lib\a.c".
      if (!last) {
        next += '\\';
        next.append(pending, after, std::string::npos);
      }
      // The pathname still to walk is a pathname too: it must fit, never cut.
      if (next.size() >= ws::kPathSize) return TBS_ST_ENAMETOOLONG;
      pending.swap(next);
      at = 0;
      // The link's own name leaves the real pathname, since the components of its text are added
      // as they are walked. `cur` and `above` stay as they are, so the text is resolved from the
      // directory that holds the link.
      drop_last(out.real);
      if (last) w.final_link = true;
      continue;
    }
    // The directory is saved before `cur` moves on, which is what a later ".." goes back to.
    above.emplace_back(cur, cur_st);
    cur = fh;
    cur_st = st;
  }
  out.obj = cur;
  out.st = cur_st;
  return 0;
}

// The walk over VOBs: from the VOB of `pname`, on through ".." into the next.
tbs_status_t walk(view_clnt_handle_t *view, const std::string &pname, bool follow,
                  bool want_ext, const std::string &disk_pname, ws::LookupOut &out) {
  std::string asked = pname;
  // Each pass handles one VOB. The limit ends a pathname that keeps leaving VOBs, for instance
  // through links that lead out and back again.
  for (int pass = 0;; ++pass) {
    if (pass > WS_LOOKUP_MAX_VOB_PASSES) return kTooDeep;
    VobAt at;
    tbs_status_t st = find_vob(view, asked, at);
    // A name that lies in no VOB but exists on disk gets its own status. Since it is not "not
    // found", ws::lookup passes it on to the caller instead of reporting a view-private object.
    // Only the first pass can say this, because disk_pname stands for the original pathname.
    if (st == TBS_ST_ENOENT && pass == 0 && fileutl_exists(disk_pname.c_str()) == 1)
      return kNotVobPname;
    if (st != 0) {
      out.st.elem_oid = TBS_OID_NULL;
      return st;
    }
    // Overwritten on each pass, so the caller sees the VOB where the walk ended.
    out.vob_id = at.vob_id;
    out.replica = at.replica;
    out.vob_root = at.root;
    out.flags = at.flags;
    std::string trimmed = asked;
    while (!trimmed.empty() && ws::is_sep(trimmed.front())) trimmed.erase(0, 1);
    if (at.rest != ".") {
      // `rest` must be a tail of the pathname for the subtraction to hold. With "vob1\src\a.c" (12
      // characters) and "src\a.c" (7) the first 5 remain, "vob1\", and the loop below makes that
      // "vob1".
      if (at.rest.size() > trimmed.size()) return kBadRoot;
      trimmed.resize(trimmed.size() - at.rest.size());
    }
    while (!trimmed.empty() && ws::is_sep(trimmed.back())) trimmed.pop_back();
    // After a ".." out of a VOB, walk_one_vob has already dropped that VOB's name from out.real,
    // so the next VOB is added to what is left: "vob1\..\vob2" yields "vob2".
    out.real += (out.real.empty() ? "" : "\\") + trimmed;
    Walk w;
    w.view = view;
    w.replica = at.replica;
    w.follow = follow;
    w.want_ext = want_ext;
    st = walk_one_vob(w, at.root, at.root, at.root_st, at.rest == "." ? "" : at.rest, out);
    if (st != 0) return st;
    if (!w.left) {
      // Lowest bit of the handle's fourth word; ws::lookup compares an object with the disk only
      // when it is 0.
      out.handle_flag = int(out.obj.words[3] & 1u);
      out.is_vob_root = same(out.obj, at.root) ? 1 : 0;
      return 0;
    }
    asked = w.next;
  }
}

// The workspace file at `pname` reported as a view-private object.
void view_private(const tbs_fstat_db_t &fstat, ws::LookupOut &out) {
  // Nothing of the VOB object's status may survive, an elem_oid included. The VOB's own fields in
  // `out`, such as vob_id and vob_root, and the real pathname are kept.
  out.st = view_vstat_t{};
  out.st.fstat = fstat;
  out.st.mtype = kViewPrivate;
  out.st.obj_oid = WS_OID_WS_PVT;
  out.obj = view_fhandle_t{};
  out.handle_flag = 0;
  out.is_vob_root = 0;
  // A view-private answer carries no directory handle and no leaf, even if the walk had recorded
  // them.
  out.dir = view_fhandle_t{};
  out.leaf.clear();
}

// The file status of a workspace file whose letter case below the root is the disk's.
bool workspace_file(const std::string &root, const std::string &full, tbs_fstat_db_t &fstat) {
  int error = 0;
  // Only a failed status call or a difference in letter case makes the answer no. Where the case
  // cannot be checked, because the pathname is too long or its true form cannot be had, the file
  // is accepted.
  if (tbs_get_fstat_db(full.c_str(), 0, &fstat, &error) != 0) return false;
  char true_pn[ws::kPathSize] = "";
  if (full.size() >= sizeof true_pn) return true;
  std::memcpy(true_pn, full.c_str(), full.size() + 1);
  if (fileutl_get_true_pn(true_pn) != 0) return true;
  // The disk finds a file whatever the case, so "SRC\a.c" would also open "src\a.c"; comparing
  // with the true pathname rejects it. The part up to the root's length is skipped, so the root
  // may be spelt in any case, and std::min keeps the offset inside a shorter true pathname.
  return std::strcmp(true_pn + std::min(root.size(), std::strlen(true_pn)),
                     full.c_str() + root.size()) == 0;
}

// The kinds ws::lookup checks against the loaded copy on disk: versions and symbolic links, but
// not elements, which stand for no selected version.
bool is_held(int32_t mtype) {
  return mtype == kDirVersion || mtype == kDoVersion || mtype == kSlink || mtype == kVersion;
}

tbs_status_t rgy_item(const rgy_entry_t *entry, rgy_item_t item, size_t size, char *out) {
  if (out == nullptr || size == 0) return 0;
  const char *value = nullptr;
  // A missing item is no error and gives an empty string; only one that does not fit fails the
  // call.
  if (rgy_getstring_from_entry_const(entry, item, &value) != 0 || value == nullptr) value = "";
  if (std::strlen(value) >= size) {
    ws::buffer_too_small(ws::kFacility, __FILE__, __LINE__);
    return TBS_ST_ENAMETOOLONG;
  }
  std::strcpy(out, value);
  return 0;
}

// The one entry of `db` for the view uuid; 1002 when none, an internal error for two.
tbs_status_t one_entry(rgy_db_kind_t db, const char *region, const tbs_uuid_t &uuid,
                       rgy_entry_t **entry) {
  rgy_cursor_t *cursor = nullptr;
  // Room for two entries is enough to tell a single match from a duplicate without reading them
  // all.
  rgy_entry_t *found[2] = {nullptr, nullptr};
  int32_t count = 0;
  tbs_status_t st = rgy_findbyuuid_entry(db, nullptr, region, RGY_ITEM_VIEW_UUID, &uuid, &cursor,
                                         2, found, &count);
  if (cursor != nullptr) (void)rgy_close_cursor(&cursor);
  if (st == 0 && count == 0) st = TBS_ST_NOT_FOUND;
  if (st == 0 && count > 1) {
    tbs_log_int_error(ws::kFacility, kTwoTags, -1, __FILE__, __LINE__, nullptr);
    st = TBS_ST_ERROR;
  }
  // On success the loop starts at 1 and keeps found[0], which then belongs to the caller, to be
  // freed with rgy_delete_entry. On failure it starts at 0 and frees whatever was found.
  for (int32_t i = st == 0 ? 1 : 0; i < 2; ++i)
    if (found[i] != nullptr) (void)rgy_delete_entry(&found[i]);
  *entry = st == 0 ? found[0] : nullptr;
  return st;
}

constexpr const char kNoSnapshot[] = "Unable to determine snapshot view: %s\n";
constexpr const char kNoOpenSnapshot[] = "Unable to open snapshot view.\n";

// The workspace of the snapshot view `view` shows: 1003 while workspaces are switched off,
// 1001 for any other kind of view (or when the view cannot say), else the status of the first
// failing step. The handle runs on a connection of its own, so that the caller's view handle
// and the workspace's can be freed in either order.
tbs_status_t handle_by_viewh(view_clnt_handle_t *view, bool silent, ws_handle_t **out) {
  *out = nullptr;
  if (!ws_workspaces_enabled()) return TBS_ST_NOT_OBJECT;
  int snapshot = 0;
  // The null test has to come first, as the view is asked right after it. A failed question counts
  // the same as "not a snapshot view".
  if (view == nullptr || view_ws_is_ws_view(view, &snapshot) != 0 || snapshot == 0)
    return TBS_ST_ERROR;
  const tbs_uuid_t uuid = view_get_uuid(view);
  char root[ws::kPathSize];
  tbs_oid_t ws_oid{};
  tbs_status_t st = ws_get_pname_by_view_uuid(&uuid, sizeof root, root, &ws_oid);
  if (st != 0) {
    // Silent mode drops the messages only; the status returned is the same.
    if (!silent) {
      imsg_print_shared(IMSG_KIND_ERROR, ws::kFacility, kNoSnapshot, -1, tbs_strerror(st));
      imsg_print_shared(IMSG_KIND_WARNING, ws::kFacility, kNoOpenSnapshot, -1);
    }
    return st;
  }
  view_clnt_handle_t *own = nullptr;
  if ((st = view_dup_handle(view, &own)) != 0) {
    if (!silent) {
      char text[64];
      imsg_print_shared(IMSG_KIND_ERROR, ws::kFacility, view::table(), view::MSG_WS_NO_CONNECT,
                        tbs_uuid_to_str(&uuid, text), tbs_strerror(st));
      imsg_print_shared(IMSG_KIND_WARNING, ws::kFacility, kNoOpenSnapshot, -1);
    }
    return st;
  }
  // The handle takes the connection, and frees it when it cannot be made.
  return ws_get_handle_int(own, &uuid, &ws_oid, root, out);
}

}  // namespace ws_lookup

}  // namespace

// The previous procedure is returned so that the caller can put it back later; null goes back to
// the default lookup.
ws::VobPrefixProc ws::set_lookup_vob_prefix(VobPrefixProc proc) {
  const VobPrefixProc previous = ws_lookup::g_prefix;
  ws_lookup::g_prefix = proc;
  return previous;
}

// Asks the view through walk() first and then lets the disk correct the answer: a changed loaded
// file, or a file the VOB does not have, is turned into a view-private object. `out` is cleared at
// the start and may be partly filled on failure, which callers use to learn about a missing name.
tbs_status_t ws::lookup(ws_handle_t *w, const char *rel, bool follow, bool vob_only,
                        bool want_ext, LookupOut &out) {
  using namespace ws_lookup;
  out = LookupOut{};
  tbs_status_t st = 0;
  // The walk needs w->view, so the connection is made here. If it fails without giving a status, a
  // general error is returned, so the caller is not told 0.
  if (ws_ensure_view_handle(w, &st) != 0) return st != 0 ? st : TBS_ST_ERROR;
  const std::string root = w->root_pname;
  const std::string full = root + "\\" + (rel != nullptr ? rel : "");
  st = walk(w->view, rel != nullptr ? rel : "", follow, want_ext, full, out);
  // The caller wants the VOB's view of the name only, so no workspace file is looked at, and a
  // view-private object counts as not found.
  if (vob_only) {
    if (st == 0 && out.st.mtype == kViewPrivate) return TBS_ST_ENOENT;
    return st;
  }
  tbs_fstat_db_t fstat{};
  // If the file is not on disk, or the comparison fails, the VOB's answer stands. With `follow`
  // set, a changed file also keeps the VOB's answer.
  if (st == 0 && is_held(out.st.mtype) && out.handle_flag == 0) {
    int error = 0;
    if (tbs_get_fstat_db(full.c_str(), 0, &fstat, &error) == 0) {
      int modified = 0;
      if (ws_is_modified_wso_slink(w, 0, rel, &fstat, &out.st, &out.obj, &out.dir, &modified) ==
              0 &&
          modified && !follow)
        view_private(fstat, out);
    }
    return 0;
  }
  // When following links, the file may lie at the place the links lead to, so the real pathname is
  // tried after the one given. If neither is there, `out` still holds what the walk found, such as
  // the elem_oid of an element the view does not select.
  if ((st == 0 && out.st.mtype == kViewPrivate) || st == TBS_ST_ENOENT) {
    if (workspace_file(root, full, fstat) ||
        (follow && workspace_file(root, root + "\\" + out.real, fstat))) {
      view_private(fstat, out);
      return 0;
    }
    return TBS_ST_ENOENT;
  }
  return st;
}

extern "C" {

// Finds the workspace that holds `pname` and fills in the wanted strings; a null buffer or a size
// of 0 skips one. On success the caller owns *ws_out and frees it with ws_free_handle; on failure
// it is null, though some strings may already be filled.
tbs_status_t ws_get_view_ext(const char *pname, int no_view, ws_handle_t **ws_out,
                             size_t tag_size, char *tag_out, size_t host_size, char *host_out,
                             size_t gpath_size, char *gpath_out, size_t lpath_size,
                             char *lpath_out, size_t rel_size, char *rel_out) {
  ws::trace_called(ws::kFacility, "ws_get_view_ext");
  *ws_out = nullptr;
  // Emptied before anything can fail, so the caller can read each buffer it passed whatever the
  // status.
  for (auto [size, out] : {std::pair{tag_size, tag_out}, {host_size, host_out},
                           {gpath_size, gpath_out}, {lpath_size, lpath_out}, {rel_size, rel_out}})
    if (out != nullptr && size > 0) out[0] = '\0';
  char abs[ws::kPathSize] = "";
  if (ws_get_abs_pname(pname, abs, sizeof abs) != 0) return TBS_ST_ERROR;
  ws_handle_t *w = nullptr;
  tbs_status_t st = ws_get_handle(abs, no_view, &w);
  if (st != 0) return st;
  const size_t root_len = std::strlen(w->root_pname);
  // What remains after the root is relative to it: root "C:\ws" and "C:\ws\vob1\a.c" give
  // "vob1\a.c", and the root itself gives an empty string. std::min keeps the pointer inside
  // `abs`.
  const char *rest = abs + std::min(root_len, std::strlen(abs));
  while (ws::is_sep(*rest)) ++rest;
  if (!ws_lookup::copy_out(rest, rel_size, rel_out)) st = TBS_ST_ENAMETOOLONG;
  rgy_entry_t *entry = nullptr;
  // The local path comes from the view's object entry, while global path, host and tag come from
  // its tag entry. Each entry is read only if one of its strings is wanted, which spares callers
  // registry requests.
  if (st == 0 && lpath_out != nullptr && lpath_size > 0) {
    st = ws_lookup::one_entry(RGY_DB_VIEW_OBJECT, nullptr, w->view_uuid, &entry);
    if (st == 0) st = ws_lookup::rgy_item(entry, RGY_ITEM_LOCAL_PATH, lpath_size, lpath_out);
    if (entry != nullptr) (void)rgy_delete_entry(&entry);
  }
  if (st == 0 && ((tag_out != nullptr && tag_size > 0) || (host_out != nullptr && host_size > 0) ||
                  (gpath_out != nullptr && gpath_size > 0))) {
    char *region = nullptr;
    st = rgy_get_default_region(&region);
    // Tag entries are searched in the default region only, so a view without a tag there ends in
    // "not found" although it exists.
    if (st == 0) st = ws_lookup::one_entry(RGY_DB_VIEW_TAG, region, w->view_uuid, &entry);
    if (st == 0) st = ws_lookup::rgy_item(entry, RGY_ITEM_GLOBAL_PATH, gpath_size, gpath_out);
    if (st == 0) st = ws_lookup::rgy_item(entry, RGY_ITEM_HOSTNAME, host_size, host_out);
    if (st == 0) st = ws_lookup::rgy_item(entry, RGY_ITEM_TAG, tag_size, tag_out);
    if (entry != nullptr) (void)rgy_delete_entry(&entry);
  }
  if (st != 0) {
    ws_free_handle(&w);
    return st;
  }
  *ws_out = w;
  return 0;
}

tbs_status_t ws_get_view(const char *pname, tbs_uuid_t *view_uuid_out, size_t tag_size,
                         char *tag_out, size_t host_size, char *host_out, size_t gpath_size,
                         char *gpath_out, size_t lpath_size, char *lpath_out, size_t rel_size,
                         char *rel_out) {
  ws::trace_called(ws::kFacility, "ws_get_view");
  ws_handle_t *w = nullptr;
  const tbs_status_t st = ws_get_view_ext(pname, 1, &w, tag_size, tag_out, host_size, host_out,
                                          gpath_size, gpath_out, lpath_size, lpath_out, rel_size,
                                          rel_out);
  if (st != 0) return st;
  // Copied before the handle is freed, because the uuid lives inside it; on failure it is not
  // written.
  if (view_uuid_out != nullptr) *view_uuid_out = w->view_uuid;
  ws_free_handle(&w);
  return 0;
}

tbs_status_t ws_lookup_pn_realpath(ws_handle_t *ws, const char *rel, int follow, int vob_only,
                                   view_fhandle_t *object_out, view_vstat_t *status_out,
                                   tbs_oid_t *vob_id_out, int *handle_flag_out,
                                   int *is_vob_root_out, tbs_uuid_t *replica_out,
                                   view_fhandle_t *vob_root_out, view_fhandle_t *dir_out,
                                   size_t leaf_size, char *leaf_out, size_t size,
                                   char *realpath_out) {
  ws::trace_called(ws::kFacility, "ws_lookup_pn");
  ws::LookupOut out;
  const tbs_status_t st = ws::lookup(ws, rel, follow != 0, vob_only != 0, false, out);
  // The outputs are copied even when the lookup failed, so that a caller can use the directory and
  // leaf of a missing name. A leaf or real pathname that does not fit replaces the lookup's status
  // with TBS_ST_ENAMETOOLONG.
  if (object_out != nullptr) *object_out = out.obj;
  if (status_out != nullptr) *status_out = out.st;
  if (vob_id_out != nullptr) *vob_id_out = out.vob_id;
  if (handle_flag_out != nullptr) *handle_flag_out = out.handle_flag;
  if (is_vob_root_out != nullptr) *is_vob_root_out = out.is_vob_root;
  if (replica_out != nullptr) *replica_out = out.replica;
  if (vob_root_out != nullptr) *vob_root_out = out.vob_root;
  if (dir_out != nullptr) *dir_out = out.dir;
  if (!ws_lookup::copy_out(out.leaf, leaf_size, leaf_out)) return TBS_ST_ENAMETOOLONG;
  if (!ws_lookup::copy_out(out.real, size, realpath_out)) return TBS_ST_ENAMETOOLONG;
  return st;
}

tbs_status_t ws_lookup_pn(ws_handle_t *ws, const char *rel, int follow, int vob_only,
                          view_fhandle_t *object_out, view_vstat_t *status_out,
                          tbs_oid_t *vob_id_out, int *handle_flag_out, int *is_vob_root_out,
                          tbs_uuid_t *replica_out, view_fhandle_t *vob_root_out,
                          view_fhandle_t *dir_out, size_t leaf_size, char *leaf_out) {
  return ws_lookup_pn_realpath(ws, rel, follow, vob_only, object_out, status_out, vob_id_out,
                               handle_flag_out, is_vob_root_out, replica_out, vob_root_out,
                               dir_out, leaf_size, leaf_out, 0, nullptr);
}

tbs_status_t ws_lookup_realpath(ws_handle_t *ws, const char *rel, int follow, size_t size,
                                char *realpath_out) {
  return ws_lookup_pn_realpath(ws, rel, follow, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, 0, nullptr, size, realpath_out);
}

// Like ws_lookup_pn, but asks for the extended results of the last component. With own_session the
// lookup runs under a session made for this call, and the view handle gets its earlier setting
// back afterwards.
tbs_status_t ws_lookup_ext(ws_handle_t *ws, const char *rel, int follow, int vob_only,
                           int own_session, view_fhandle_t *object_out,
                           view_vstat_t *status_out, view_name_state_t *name_flags_out,
                           uint32_t *word_out, tbs_uuid_t *oid_out, size_t name_size,
                           char *name_out) {
  ws::trace_called(ws::kFacility, "ws_lookup_ext");
  tbs_status_t st = 0;
  if (ws_ensure_view_handle(ws, &st) != 0) return st != 0 ? st : TBS_ST_ERROR;
  view_bhandle_t saved{};
  uint32_t session = 0;
  if (own_session) {
    view_get_bhandle(ws->view, &saved);
    st = view_bld_session_flags(ws->view, nullptr, ws_lookup::kLookupSessionFlags, &session);
    // Nothing needs undoing on this return, as the handle has not been switched yet.
    if (st != 0) return st;
    const view_bhandle_t bh{session, 0};
    view_set_bhandle(ws->view, &bh);
  }
  ws::LookupOut out;
  st = ws::lookup(ws, rel, follow != 0, vob_only != 0, true, out);
  if (own_session) {
    // The old setting goes back first, so the handle does not refer to the session when it is
    // freed. This runs whatever the lookup returned.
    view_set_bhandle(ws->view, &saved);
    (void)view_bld_session_free(ws->view, session);
  }
  if (object_out != nullptr) *object_out = out.obj;
  if (status_out != nullptr) *status_out = out.st;
  if (name_flags_out != nullptr) *name_flags_out = out.flags;
  if (word_out != nullptr) *word_out = out.word;
  if (oid_out != nullptr) *oid_out = out.ext_oid;
  if (!ws_lookup::copy_out(out.ext_name, name_size, name_out)) return TBS_ST_ENAMETOOLONG;
  return st;
}

tbs_status_t view_ws_lookup_pn(const char *pname, int follow, int vob_only,
                               view_clnt_handle_t **view_out, view_fhandle_t *object_out,
                               view_vstat_t *status_out, tbs_oid_t *vob_id_out,
                               tbs_uuid_t *view_uuid_out, int *handle_flag_out,
                               int *is_vob_root_out, tbs_uuid_t *replica_out,
                               view_fhandle_t *vob_root_out, view_fhandle_t *dir_out,
                               size_t leaf_size, char *leaf_out) {
  ws::trace_called(ws::kFacility, "view_ws_lookup_pn");
  if (view_out != nullptr) *view_out = nullptr;
  ws_handle_t *w = nullptr;
  char rel[ws::kPathSize] = "";
  tbs_status_t st = ws_get_view_ext(pname, 0, &w, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr,
                                    sizeof rel, rel);
  if (st != 0) return st;
  // The workspace root lies above the VOBs and has no object to report.
  if (rel[0] == '\0') {
    ws_free_handle(&w);
    return ws_lookup::kNotVobPname;
  }
  st = ws_lookup_pn(w, rel, follow, vob_only, object_out, status_out, vob_id_out,
                    handle_flag_out, is_vob_root_out, replica_out, vob_root_out, dir_out,
                    leaf_size, leaf_out);
  if (st == 0) {
    if (view_uuid_out != nullptr) *view_uuid_out = w->view_uuid;
    // Has to be taken before ws_free_handle, as `w` cannot be used after it. On any failure
    // *view_out stays null.
    if (view_out != nullptr) *view_out = ws_get_view_handle(w, 1);
  }
  ws_free_handle(&w);
  return st;
}

// Walks from a directory handle instead of a VOB pathname, so neither the VOB search nor the
// workspace's files take part.
tbs_status_t view_lookup_pn(view_clnt_handle_t *view, const view_fhandle_t *start,
                            const char *pname, int follow, view_fhandle_t *object_out,
                            view_vstat_t *status_out, view_fhandle_t *dir_out, size_t leaf_size,
                            char *leaf_out) {
  ws::trace_called(ws::kFacility, "view_lookup_pn");
  view_vstat_t start_st{};
  // The walk keeps a status beside each handle: it is the answer for an empty pathname, and what a
  // ".." back to the start restores.
  tbs_status_t st = view_getattr(view, start, nullptr, &start_st, nullptr, nullptr, nullptr);
  if (st != 0) return st;
  ws_lookup::Walk w;
  w.view = view;
  w.follow = follow != 0;
  ws::LookupOut out;
  // Without a VOB root of its own, ".." above the start is the server's to answer.
  view_fhandle_t no_root{};
  std::memset(&no_root, 0xff, sizeof no_root);
  st = ws_lookup::walk_one_vob(w, no_root, *start, start_st, pname != nullptr ? pname : "", out);
  if (object_out != nullptr) *object_out = out.obj;
  if (status_out != nullptr) *status_out = out.st;
  if (dir_out != nullptr) *dir_out = out.dir;
  if (!ws_lookup::copy_out(out.leaf, leaf_size, leaf_out)) return TBS_ST_ENAMETOOLONG;
  return st;
}

// Does only the first step of a lookup: it finds the VOB and its root and hands back the rest of
// the pathname unwalked, "." if the root itself was named. If no VOB is found the outputs are left
// alone.
tbs_status_t view_lookup_vob_root(view_clnt_handle_t *view, const char *pname,
                                  tbs_oid_t *vob_id_out, tbs_uuid_t *replica_out,
                                  view_fhandle_t *root_out, view_vstat_t *status_out,
                                  view_name_state_t *name_flags_out, size_t rest_size,
                                  char *rest_out) {
  ws::trace_called(ws::kFacility, "view_lookup_vob_root");
  ws_lookup::VobAt at;
  const tbs_status_t st = ws_lookup::find_vob(view, pname != nullptr ? pname : "", at);
  if (st != 0) return st;
  if (vob_id_out != nullptr) *vob_id_out = at.vob_id;
  if (replica_out != nullptr) *replica_out = at.replica;
  if (root_out != nullptr) *root_out = at.root;
  if (status_out != nullptr) *status_out = at.root_st;
  if (name_flags_out != nullptr) *name_flags_out = at.flags;
  return ws_lookup::copy_out(at.rest, rest_size, rest_out) ? 0 : TBS_ST_ENAMETOOLONG;
}

tbs_status_t ws_get_handle_by_viewh(view_clnt_handle_t *view, ws_handle_t **ws) {
  ws::trace_called(ws::kFacility, "ws_get_handle_by_viewh");
  return ws_lookup::handle_by_viewh(view, false, ws);
}

tbs_status_t ws_get_handle_by_viewh_silent(view_clnt_handle_t *view, ws_handle_t **ws) {
  ws::trace_called(ws::kFacility, "ws_get_handle_by_viewh_silent");
  return ws_lookup::handle_by_viewh(view, true, ws);
}

}  // extern "C"
