// Workspace names and VOB lookups: the directory item of a pathname, global pathnames and
// identifications of objects, VOB symbolic links with the stack of active directory links, the
// per-entry load, the load failure report, the text-mode, meta-type and ACL checks and the
// letter-case checks of the client's disk.
#include "view/ws/ws_name.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ks/fileutl.h"
#include "ks/fileutl_name.h"
#include "ks/hash.h"
#include "ks/stg.h"
#include "ks/strutl.h"
#include "tbs/tbs_pname.h"
#include "tbs/tbs_product.h"
#include "view/clnt/view_clnt.h"
#include "view/clnt/view_clnt_cache.h"
#include "view/clnt/view_clnt_obj.h"
#include "view/clnt/view_ws_clnt.h"
#include "view/ws/ws_lookup.h"
#include "view/ws/ws_load_obj.h"
#include "vob/api/vob_ob.h"
#include "vob/api/vob_obj.h"
#include "vob/api/vob_utl.h"
#include "vob/api/vob_ver.h"
#include "ws_lookup_priv.h"
#include "ws_priv.h"

namespace {

namespace ws_name {


// Turns workspace pathnames into directory handles, leaves, global pathnames and VOB handles, and
// decides whether an object may be loaded. The workspace handle carries the shared state: the view
// handle, the replica of the current scope, the visited table, the preferences and the stack of
// active directory links. Global pathnames and link resolution read the current scope's replica,
// so that scope must be set before they run. Link resolution compares a directory target with the
// pathnames on the stack, so the pushes and pops decide what counts as a cycle.
constexpr const char kConnect[] = "Unable to connect to VOB \"%s\": %s.\n";
constexpr const char kBadMtype[] = "Unacceptable object type (%s) for \"%s\".\n";
constexpr const char kNoGpath[] = "Unable to determine path of object: %s.\n";
constexpr const char kPushed[] = "PUSHED active dir slink \"%s\".\n";
constexpr const char kPopped[] = "POPPED active dir slink \"%s\".\n";
constexpr const char kUnderflow[] = "active dir slink stack underflow.\n";
constexpr const char kNoRootFh[] = "Unable to get VOB root fhandle \"%s\": %s.\n";
constexpr const char kNoLinkLookup[] = "Unable to lookup VOB symlink: %s.\n";
constexpr const char kNotSlink[] = "\"%s\": not a VOB symlink.\n";
constexpr const char kNoLinkText[] = "Unable to read VOB symlink text: %s.\n";
constexpr const char kNoResolve[] = "Unable to resolve VOB symlink \"%s\": %s.\n";
constexpr const char kSameObject[] = "resolved <%d,\"%s\"> to the same object; isa_slink=%d\n";
constexpr const char kAnotherSlink[] = "resolved <%d,\"%s\"> to <%d,\"%s\"> but it's another slink.\n";
constexpr const char kCycle[] = "Symbolic Link cycle detected for \"%s\".\n";
constexpr const char kNotRelative[] = "Not a relative pathname: \"%s\".\n";
constexpr const char kNoLookup[] = "Unable to lookup \"%s\": %s.\n";
constexpr const char kNoLoad[] = "Unable to load \"%s\": %s.\n";
constexpr const char kNoTextMode[] = "Unable to get text mode for VOB \"%s\": %s.\n";
constexpr const char kNoLoadPlain[] = "Unable to load \"%s\".\n";
constexpr const char kBadTextMode[] = "Unhandled view text mode \"%s\"\n.";
constexpr const char kNotEnabled[] =
    "Unable to load \"%s\": VOB \"%s\" is not enabled for %s text mode.\n";
constexpr const char kNoTrueLeaf[] = "Unable to get true leafname of \"%s\": %s.\n";
constexpr const char kNoTruePname[] = "Unable to get true pathname of \"%s\": %s.\n";
constexpr const char kDirCase[] = "ws_is_ql_wso_item: directory \"%s\" is stored as \"%s\".\n";
constexpr const char kDbRename[] = "ci_wso pre-load db rename \"%s\" to \"%s\".\n";
constexpr const char kWsoRename[] = "ci_wso pre-load wso rename \"%s%s%s\" to \"%s\".\n";

// Object type numbers as the VOB reports them. is_loadable accepts these four and no other;
// ws_get_idstr asks for a version identification for all of them but kSlink.
constexpr int32_t kDirVersion = 3;
constexpr int32_t kDoVersion = 6;
constexpr int32_t kSlink = 7;
constexpr int32_t kVersion = 8;
// ws_load_one_dirent may turn this status into a skipped entry when the VOB enforces ACLs, and
// ws_pname_to_dir_item_ext can pass it on without a message.
constexpr tbs_status_t kAccess = 1063;
constexpr tbs_status_t kCycleStatus = 1083;
// Takes the place of TBS_ST_ENOENT in the load failure report, so a missing object and one that
// cannot be loaded reach the caller as the same status.
constexpr tbs_status_t kNotLoadable = 1014;
// Compared for equality with the lookup's flags, not tested as a bit: a further bit set beside it
// brings the error message back.
constexpr uint32_t kAccessFlags = 0x100000u;

// The -1 index goes with a message given as text; op_failed instead passes a message table and an
// index into it.
template <typename... A>
void error(const char *text, A... args) {
  imsg_print_shared(IMSG_KIND_ERROR, ws::kFacility, text, -1, args...);
}
template <typename... A>
void trace(int level, const char *text, A... args) {
  // Tested before the print call, so an unwanted trace costs no formatting. The arguments have
  // been evaluated by then all the same.
  if (imsg_trace_wanted(ws::kFacility, level))
    imsg_print_shared(IMSG_KIND_TRACE, ws::kFacility, text, -1, args...);
}
// The line comes from the caller because __LINE__ written here would give the line of this helper
// for every report.
template <typename... A>
void internal(int line, const char *text, A... args) {
  tbs_log_int_error(ws::kFacility, text, -1, __FILE__, line, nullptr, args...);
}
template <typename... A>
void op_failed(const char *call, tbs_status_t st) {
  imsg_print_shared(IMSG_KIND_ERROR, ws::kFacility, view::common(), view::CMSG_OPERATION_FAILED, call,
                    tbs_strerror(st));
}

std::string uuid_text(const tbs_uuid_t *u) {
  char buf[64];
  return tbs_uuid_to_str(u, buf);
}

// Copies text with its terminator, or reports the caller's line and writes nothing. A null out
// means that the caller does not want the value and counts as success, whatever the length. Text
// of ws::kPathSize characters or more is refused even when the caller's buffer is larger.
bool copy_out(const std::string &text, size_t size, char *out, int line) {
  if (out == nullptr) return true;
  if (!ws::fits(text, size) || text.size() >= ws::kPathSize) {
    ws::buffer_too_small(ws::kFacility, __FILE__, line);
    return false;
  }
  std::memcpy(out, text.c_str(), text.size() + 1);
  return true;
}

// An empty side adds no separator: "" and "b" give "b", "a" and "" give "a". Otherwise one
// backslash goes between the parts unless a already ends in a separator, so "a/" and "b" give
// "a/b".
std::string join(const std::string &a, const std::string &b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return ws::is_sep(a.back()) ? a + b : a + "\\" + b;
}

// The directory part of rel ("." when it has none) and its leaf.
void split(const std::string &rel, std::string &dir, std::string &leaf) {
  // Trailing separators are dropped before the leaf is looked for, so "a\b\" gives dir "a" and
  // leaf "b". For "\f" nothing but a separator precedes the leaf, and dir becomes ".".
  size_t end = rel.size();
  while (end > 0 && ws::is_sep(rel[end - 1])) --end;
  size_t at = end;
  while (at > 0 && !ws::is_sep(rel[at - 1])) --at;
  leaf = rel.substr(at, end - at);
  size_t dend = at;
  while (dend > 0 && ws::is_sep(rel[dend - 1])) --dend;
  dir = dend == 0 ? std::string(".") : rel.substr(0, dend);
}

bool is_loadable(int32_t mtype) {
  return mtype == kDirVersion || mtype == kDoVersion || mtype == kSlink || mtype == kVersion;
}

tbs_status_t ensure_view(ws_handle_t *ws) {
  tbs_status_t st = 0;
  // A failed call that leaves st at 0 is turned into TBS_ST_ERROR, so callers that test the status
  // alone do not go on without a view handle.
  return ws_ensure_view_handle(ws, &st) == 0 ? 0 : (st != 0 ? st : TBS_ST_ERROR);
}

// The VOB tag for messages, else the replica uuid in text form.
std::string vob_name(ws_vobh_t vob, const tbs_uuid_t *replica) {
  char tag[ws::kPathSize] = "";
  // A failed tag query or an empty tag falls through to the uuid, so a message still identifies
  // the VOB.
  if (vob != nullptr && vob_ob_get_tag(vob, 1, sizeof tag, tag) == 0 && tag[0] != '\0') return tag;
  return uuid_text(replica);
}

// The replica an object of the workspace's view lies in: the one of the scope being loaded.
const tbs_uuid_t *replica_of(ws_handle_t *ws) { return &ws->cur_scope.replica_uuid; }

}  // namespace ws_name

}  // namespace

extern "C" {

// Registers the replica and hands back its VOB handle. quiet suppresses the message alone; the
// status is returned either way. ws_get_idstr asks quietly because it has a fallback text.
tbs_status_t ws_get_vob(ws_vobh_t *vob_out, int quiet, const tbs_uuid_t *replica_uuid) {
  ws::trace_called(ws::kFacility, "ws_get_vob");
  *vob_out = nullptr;
  const tbs_status_t st = vob_ob_register_replica(replica_uuid, nullptr, "", "", 1, vob_out);
  if (st != 0 && !quiet) ws_name::error(ws_name::kConnect, ws_name::uuid_text(replica_uuid).c_str(), tbs_strerror(st));
  return st;
}

// pname serves the message alone and may be null.
tbs_status_t ws_check_obj_mtype_for_load(int32_t mtype, const char *pname) {
  if (ws_name::is_loadable(mtype)) return 0;
  ws_name::error(ws_name::kBadMtype, vob_utl_mtype_to_str(mtype), pname != nullptr ? pname : "");
  return TBS_ST_ERROR;
}

// Builds the best text it can get and reports no failure. It starts with the oid text, which gives
// way to the version identification for a version, or to the type name and the oid for other types
// and when the identification fails. A null replica, the null uuid or a failed VOB step leaves the
// bare oid.
char *ws_get_idstr(const tbs_uuid_t *replica_uuid, const tbs_oid_t *oid, size_t size, char *out) {
  if (out == nullptr || size == 0) return out;
  out[0] = '\0';
  if (oid == nullptr) return out;
  char oid_text[64];
  tbs_oid_to_str(oid, oid_text);
  std::string text = oid_text;
  ws_vobh_t vob = nullptr;
  tbs_dbid_t dbid = 0;
  int32_t mtype = 0;
  if (replica_uuid != nullptr && !tbs_uuid_eq(replica_uuid, &TBS_UUID_NULL) &&
      ws_get_vob(&vob, 1, replica_uuid) == 0 && vob_obj_oid_to_dbid(vob, oid, &dbid) == 0 &&
      vob_obj_get_mtype(vob, dbid, &mtype) == 0) {
    char id[ws::kPathSize] = "";
    if ((mtype == ws_name::kDirVersion || mtype == ws_name::kDoVersion || mtype == ws_name::kVersion) &&
        vob_ver_get_idstr(vob, dbid, sizeof id, id) == 0)
      text = id;
    else
      text = std::string(vob_utl_mtype_to_str(mtype)) + " " + oid_text;
  }
  // Text that does not fit is not truncated: out keeps the empty string set at the start.
  if (text.size() < size) std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

// Joins the VOB tag and the object's pathname inside the VOB. The tag belongs to the replica of
// ws->cur_scope and is not derived from obj, so obj must lie in the scope being loaded. With
// extended set, the identification from ws_get_idstr is added to the pathname.
tbs_status_t ws_gpath(ws_handle_t *ws, const view_fhandle_t *obj, char *out, int extended,
                      size_t size) {
  ws::trace_called(ws::kFacility, "ws_gpath");
  if (out != nullptr && size > 0) out[0] = '\0';
  tbs_status_t st = ws_name::ensure_view(ws);
  if (st != 0) return st;
  char vob_pname[ws::kPathSize] = "", ext[ws::kPathSize] = "";
  st = view_gpath(ws->view, obj, 0, sizeof vob_pname, vob_pname, sizeof ext, ext);
  if (st != 0) {
    ws_name::error(ws_name::kNoGpath, tbs_strerror(st));
    return st;
  }
  ws_vobh_t vob = nullptr;
  st = ws_get_vob(&vob, 0, ws_name::replica_of(ws));
  if (st != 0) return st;
  char tag[ws::kPathSize] = "";
  st = vob_ob_get_tag(vob, 0, sizeof tag, tag);
  if (st != 0) return st;
  // An empty pathname stands for the VOB root and gives the bare tag. Otherwise the first
  // character, the leading separator, is dropped because join adds its own: "\v" and "\a\f" give
  // "\v\a\f".
  std::string result =
      vob_pname[0] == '\0' ? std::string(tag) : ws_name::join(tag, vob_pname + 1);
  if (extended) {
    view_vstat_t attrs{};
    st = view_getattr(ws->view, obj, nullptr, &attrs, nullptr, nullptr, nullptr);
    if (st != 0) return st;
    char id[ws::kPathSize] = "";
    ws_get_idstr(ws_name::replica_of(ws), &attrs.obj_oid, sizeof id, id);
    // The 16 spare bytes leave room for what the call puts between the two parts and for the
    // terminator. The resize below then cuts the string at the first zero byte.
    std::string ext_pname(result.size() + std::strlen(id) + 16, '\0');
    (void)tbs_version_ext_pname(ext_pname.data(), result.c_str(), id);
    ext_pname.resize(std::strlen(ext_pname.c_str()));
    result = ext_pname;
  }
  return ws_name::copy_out(result, size, out, __LINE__) ? 0 : TBS_ST_ENAMETOOLONG;
}

// The array and the copied names both come from the workspace's area. Popping and resetting change
// the count and free nothing, so growth leaves the old block behind in the area.
tbs_status_t ws_push_active_dir_slink(ws_handle_t *ws, const char *pname) {
  ws::trace_called(ws::kFacility, "ws_push_active_dir_slink");
  if (ws->area == nullptr) ws->area = stg_create_area(4096);
  int &count = ws->active_dir_slink_count;
  // The capacity lives before the first entry: 16 at first, then twice (or the needed count).
  int capacity = 0;
  // The workspace keeps a pointer one slot past the start of the block, so the capacity is read
  // from the slot before it. Code that replaces the array must keep this layout.
  if (ws->active_dir_slinks != nullptr) std::memcpy(&capacity, ws->active_dir_slinks - 1, sizeof capacity);
  if (count + 1 > capacity) {
    // With 16 entries in 16 slots, the next push takes the larger of 32 and 17, so 32. The
    // allocation asks for 33 slots, the extra one holding the capacity.
    const int grown = capacity == 0 ? 16 : (2 * capacity > count + 1 ? 2 * capacity : count + 1);
    auto **block = static_cast<char **>(stg_alloc(ws->area, sizeof(char *) * size_t(grown + 1)));
    if (block == nullptr) return TBS_ST_ENOMEM;
    // The capacity and the old entries are in place before the workspace's pointer moves to the
    // new block, and a failed allocation has returned by now with the old stack intact.
    std::memcpy(block, &grown, sizeof grown);
    if (count > 0) std::memcpy(block + 1, ws->active_dir_slinks, sizeof(char *) * size_t(count));
    ws->active_dir_slinks = block + 1;
  }
  char *copy = stg_area_strdup(ws->area, pname != nullptr ? pname : "");
  if (copy == nullptr) return TBS_ST_ENOMEM;
  // Counted after the copy has succeeded, so a failed copy leaves no null entry for the cycle test
  // in ws_resolve_slink to read.
  ws->active_dir_slinks[count++] = copy;
  ws_name::trace(2, ws_name::kPushed, copy);
  return 0;
}

tbs_status_t ws_pop_active_dir_slink(ws_handle_t *ws) {
  ws::trace_called(ws::kFacility, "ws_pop_active_dir_slink");
  // Popping an empty stack means that pushes and pops do not balance, hence an internal error and
  // not a user message.
  if (ws->active_dir_slink_count <= 0 || ws->active_dir_slinks == nullptr) {
    ws_name::internal(__LINE__, ws_name::kUnderflow);
    return TBS_ST_ERROR;
  }
  const char *top = ws->active_dir_slinks[--ws->active_dir_slink_count];
  ws_name::trace(2, ws_name::kPopped, top);
  return 0;
}

// Keeps the array and its capacity, so later pushes fill the same slots again.
void ws_reset_active_dir_slinks(ws_handle_t *ws) { ws->active_dir_slink_count = 0; }

// Resolves link_name in link_dir and tells the caller what to load. A target fills resolved_out
// and leaf_out; a link whose target is missing sets *load_link_itself; a directory that leads back
// into the walk sets *cycle or fails. target_pname_out receives the link's own global pathname for
// a directory target, that of link_dir for a missing target, and stays empty for other targets.
tbs_status_t ws_resolve_slink(const char *pname, view_fhandle_t *resolved_out, ws_handle_t *ws,
                              const view_fhandle_t *link_dir, const char *link_name,
                              size_t leaf_size, char *leaf_out, int *cycle,
                              int *load_link_itself, size_t out_size, char *target_pname_out) {
  ws::trace_called(ws::kFacility, "ws_resolve_slink");
  *cycle = 0;
  *load_link_itself = 0;
  if (target_pname_out != nullptr && out_size > 0) target_pname_out[0] = '\0';
  if (leaf_out != nullptr && leaf_size > 0) leaf_out[0] = '\0';
  const char *shown = pname != nullptr ? pname : "";
  tbs_status_t st = ws_name::ensure_view(ws);
  if (st != 0) return st;
  const tbs_uuid_t *replica = ws_name::replica_of(ws);
  ws_vobh_t vob = nullptr;
  st = ws_get_vob(&vob, 0, replica);
  if (st != 0) return st;
  tbs_oid_t vob_oid{};
  char host[256] = "", stg[ws::kPathSize] = "";
  view_fhandle_t root{};
  view_vstat_t root_attrs{};
  view_name_state_t root_state = 0;
  struct timeval when {};
  st = vob_ob_get_vob_oid(vob, &vob_oid);
  if (st == 0) st = vob_ob_get_fsname(vob, sizeof host, host, sizeof stg, stg);
  if (st == 0) {
    tbs_uuid_t vob_uuid{};
    tbs_oid_to_uuid(&vob_oid, &vob_uuid);
    // The root's handle is fetched up front because a target that is the VOB root can be
    // recognised later just by comparing handles.
    st = view_replica_root(ws->view, &vob_uuid, replica, host, stg, "", 0, &root, &root_attrs,
                           &root_state, &when);
  }
  if (st != 0) {
    ws_name::error(ws_name::kNoRootFh, ws_name::uuid_text(&link_dir->oid).c_str(), tbs_strerror(st));
    return st;
  }
  view_fhandle_t target{};
  view_vstat_t target_attrs{};
  char leaf[ws::kPathSize] = "";
  st = view_lookup_pn(ws->view, link_dir, link_name, 1, &target, &target_attrs, nullptr,
                      sizeof leaf, leaf);
  // The target is missing, but the link itself may be sound. It is looked up by name, its type is
  // checked and its text is read; the text is then dropped, as being readable is all that matters
  // here.
  if (st == TBS_ST_ENOENT) {
    view_fhandle_t link{};
    view_vstat_t link_attrs{};
    view_name_state_t state = 0;
    tbs_status_t lst = view_clnt_cache_name_lookup(ws->view, link_dir, link_name, 0, nullptr,
                                                   &link, &link_attrs, nullptr, nullptr, &state,
                                                   nullptr);
    if (lst != 0) {
      ws_name::error(ws_name::kNoLinkLookup, tbs_strerror(lst));
    } else if (link_attrs.mtype != ws_name::kSlink) {
      ws_name::internal(__LINE__, ws_name::kNotSlink, shown);
      lst = TBS_ST_ERROR;
    } else {
      char text[ws::kPathSize + 1] = "";
      uint32_t len = 0;
      lst = view_readlink(ws->view, &link, sizeof text, &len, text);
      if (lst != 0) ws_name::error(ws_name::kNoLinkText, tbs_strerror(lst));
    }
    // Whichever inner step failed, the caller gets st, the TBS_ST_ENOENT of the first lookup, and
    // not lst.
    if (lst != 0) {
      ws_name::error(ws_name::kNoResolve, shown, tbs_strerror(st));
      return st;
    }
    *load_link_itself = 1;
    return ws_gpath(ws, link_dir, target_pname_out, 0, out_size);
  }
  if (st != 0) {
    ws_name::error(ws_name::kNoResolve, shown, tbs_strerror(st));
    return st;
  }
  // For the VOB root the leaf is emptied, the same form in which ws_pname_to_dir_item_ext answers
  // a root.
  const bool is_root = std::memcmp(&target, &root, sizeof target) == 0;
  if (is_root) leaf[0] = '\0';
  if (resolved_out != nullptr) *resolved_out = is_root ? root : target;
  if (!ws_name::copy_out(leaf, leaf_size, leaf_out, __LINE__)) return TBS_ST_ENAMETOOLONG;
  const int link_no = int(link_dir->words[1]);
  // A link that resolves to another link is reported as an internal error and not handed on as a
  // target.
  if (std::memcmp(&target, link_dir, sizeof target) != 0 && target_attrs.mtype == ws_name::kSlink) {
    ws_name::internal(__LINE__, ws_name::kAnotherSlink, link_no, link_name, int(target.words[1]), leaf);
    return TBS_ST_ERROR;
  }
  if (std::strcmp(leaf, link_name) == 0 && target_attrs.mtype == ws_name::kSlink) {
    ws_name::internal(__LINE__, ws_name::kSameObject, link_no, link_name, 1);
    return TBS_ST_ERROR;
  }
  // A cycle needs a directory to walk into, so other targets are finished here, with
  // target_pname_out still empty.
  if (target_attrs.mtype != ws_name::kDirVersion) return 0;
  char target_gpath[ws::kPathSize] = "", dir_gpath[ws::kPathSize] = "";
  st = ws_gpath(ws, is_root ? &root : &target, target_gpath, 0, sizeof target_gpath);
  if (st == 0) st = ws_gpath(ws, link_dir, dir_gpath, 0, sizeof dir_gpath);
  if (st != 0) return st;
  const std::string link_gpath = ws_name::join(dir_gpath, link_name);
  if (!ws_name::copy_out(link_gpath, out_size, target_pname_out, __LINE__)) return TBS_ST_ENAMETOOLONG;
  bool is_cycle = fileutl_pname_equal_or_parent(target_gpath, link_gpath.c_str()) != 0;
  // The stack catches loops through several links. With "\v\a\x" active, a link "\v\b\y" that
  // leads to "\v\a" passes the test above but is caught here, as "\v\a" contains "\v\a\x".
  for (int i = 0; !is_cycle && i < ws->active_dir_slink_count; ++i)
    is_cycle = fileutl_pname_equal_or_parent(target_gpath, ws->active_dir_slinks[i]) != 0;
  if (!is_cycle) return 0;
  int uses_slinks = 0;
  st = ws_get_uses_slinks(ws, &uses_slinks);
  if (st != 0) return st;
  // A workspace that uses links gets the cycle as a flag with status 0, so the caller must read
  // *cycle as well as the status. Without links the directory would have to be repeated inside
  // itself, and the call fails.
  if (uses_slinks) {
    *cycle = 1;
    return 0;
  }
  ws_name::error(ws_name::kCycle, shown);
  return ws_name::kCycleStatus;
}

// Looks rel up without following a link and answers the directory that holds the object, with its
// leaf. A VOB root answers as its own directory with an empty leaf.
tbs_status_t ws_pname_to_dir_item_ext(char *dir_out, char *leaf_out, const char *rel,
                                      ws_handle_t *ws, view_fhandle_t *dir_fh_out,
                                      uint32_t *lookup_flags, size_t dir_size, size_t leaf_size) {
  ws::trace_called(ws::kFacility, "ws_pname_to_dir_item_ext");
  if (lookup_flags != nullptr) *lookup_flags = 0;
  if (rel == nullptr || ws::is_sep(rel[0])) {
    ws_name::error(ws_name::kNotRelative, rel != nullptr ? rel : "");
    return TBS_ST_ERROR;
  }
  ws::LookupOut found;
  const tbs_status_t st = ws::lookup(ws, rel, false, true, false, found);
  // Handed out before the status is tested, so the caller can read the flags after a failure too,
  // including the access failure that gets no message below.
  if (lookup_flags != nullptr) *lookup_flags = found.flags;
  if (st != 0) {
    if (!(st == ws_name::kAccess && found.flags == ws_name::kAccessFlags)) ws_name::error(ws_name::kNoLookup, rel, tbs_strerror(st));
    return st;
  }
  const tbs_status_t mst = ws_check_obj_mtype_for_load(found.st.mtype, rel);
  if (mst != 0) return mst;
  std::string dir, leaf;
  if (found.is_vob_root) {
    dir = rel;
    if (dir_fh_out != nullptr) *dir_fh_out = found.obj;
  } else {
    ws_name::split(rel, dir, leaf);
    // The leaf that the lookup found replaces the one cut from rel; split contributes just the
    // directory text.
    leaf = found.leaf;
    if (dir_fh_out != nullptr) *dir_fh_out = found.dir;
  }
  // The directory handle is already written when a text proves too long, so no out value may be
  // used after a failure.
  if (!ws_name::copy_out(dir, dir_size, dir_out, __LINE__) || !ws_name::copy_out(leaf, leaf_size, leaf_out, __LINE__))
    return TBS_ST_ENAMETOOLONG;
  return 0;
}

tbs_status_t ws_pname_to_dir_item(const char *rel, ws_handle_t *ws, view_fhandle_t *dir_fh_out,
                                  size_t dir_size, char *dir_out, size_t leaf_size,
                                  char *leaf_out) {
  return ws_pname_to_dir_item_ext(dir_out, leaf_out, rel, ws, dir_fh_out, nullptr, dir_size,
                                  leaf_size);
}

// Answers the root handle of the VOB in which the scope lies. A failed lookup gets no message
// here, unlike in ws_pname_to_dir_item_ext, so the caller has to report the status.
tbs_status_t ws_vob_root_from_scope_pname(const char *scope, ws_handle_t *ws,
                                          view_fhandle_t *root_fh_out) {
  ws::trace_called(ws::kFacility, "ws_vob_root_from_scope_pname");
  if (scope == nullptr || ws::is_sep(scope[0])) {
    ws_name::error(ws_name::kNotRelative, scope != nullptr ? scope : "");
    return TBS_ST_ERROR;
  }
  ws::LookupOut found;
  const tbs_status_t st = ws::lookup(ws, scope, false, true, false, found);
  if (st != 0) return st;
  if (root_fh_out != nullptr) *root_fh_out = found.vob_root;
  return 0;
}

// Takes its own copies, so the caller's strings need not outlive the record. A null dir_pname or
// leaf becomes an empty string, while a null ws_leaf or slink_context stays null, which keeps
// absent apart from empty.
tbs_status_t ws_dir_recurse_info_ctor(ws_dir_recurse_info_t *rec, const view_fhandle_t *dir_fh,
                                      const char *dir_pname, const char *leaf,
                                      const char *ws_leaf, const char *slink_context) {
  // Cleared before the first copy, so the dtor on the failure path finds null and not garbage in a
  // field that was not filled.
  std::memset(rec, 0, sizeof *rec);
  rec->dir_fh = *dir_fh;
  rec->dir_pname = stg_strdup(dir_pname != nullptr ? dir_pname : "");
  rec->leaf = stg_strdup(leaf != nullptr ? leaf : "");
  if (ws_leaf != nullptr) rec->ws_leaf = stg_strdup(ws_leaf);
  if (slink_context != nullptr) rec->slink_context = stg_strdup(slink_context);
  if (rec->dir_pname == nullptr || rec->leaf == nullptr ||
      (ws_leaf != nullptr && rec->ws_leaf == nullptr) ||
      (slink_context != nullptr && rec->slink_context == nullptr)) {
    ws_dir_recurse_info_dtor(rec);
    return TBS_ST_ENOMEM;
  }
  return 0;
}

// The record itself stays with the caller. Clearing it leaves no pointers to freed strings behind.
void ws_dir_recurse_info_dtor(ws_dir_recurse_info_t *rec) {
  stg_free(rec->dir_pname);
  stg_free(rec->leaf);
  stg_free(rec->ws_leaf);
  stg_free(rec->slink_context);
  std::memset(rec, 0, sizeof *rec);
}

// *enforced stays 0 on failure and for a VOB without ACL support, so the status must be read to
// tell the two apart.
tbs_status_t ws_get_acls_perm_behavior(int *enforced, const tbs_uuid_t *replica_uuid) {
  ws::trace_called(ws::kFacility, "ws_get_acls_perm_behavior");
  *enforced = 0;
  ws_vobh_t vob = nullptr;
  tbs_status_t st = ws_get_vob(&vob, 0, replica_uuid);
  if (st != 0) return st;
  int supported = 0;
  st = vob_ob_supports_acls(vob, &supported);
  if (st != 0) {
    ws_name::op_failed("vob_ob_supports_acls", st);
    return st;
  }
  if (!supported) return 0;
  int32_t level = 0;
  // Levels 0 and 1 give *enforced 0, level 2 and above give 1.
  st = vob_ob_get_acl_enforcement(vob, &level);
  if (st != 0) {
    ws_name::op_failed("vob_ob_get_acl_enforcement", st);
    return st;
  }
  *enforced = level > 1 ? 1 : 0;
  return 0;
}

// Loads one directory entry unless it is a dot entry or was visited before. Status 0 with *skipped
// set means that the entry was passed over, so callers must look at both.
tbs_status_t ws_load_one_dirent(const view_fhandle_t *dir_fh, const char *dir_rel,
                                ws_handle_t *ws, const view_dirent_t *dirent,
                                ws_dir_recurse_info_t **recurse_list,
                                const tbs_oid_t *caller_version, int *skipped,
                                ws_xfer_cache_t **cache) {
  ws::trace_called(ws::kFacility, "ws_load_one_dirent");
  *skipped = 0;
  const char *name = dirent->d_name;
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
    *skipped = 1;
    return 0;
  }
  // The visited table is searched by this joined pathname, so dir_rel must have the spelling under
  // which the entries were recorded.
  const std::string entry = ws_name::join(dir_rel != nullptr ? dir_rel : "", name);
  const char *key = nullptr;
  void *data = nullptr;
  if (ws->visited != nullptr && hash_str_lookup(ws->visited, entry.c_str(), &key, &data)) {
    *skipped = 1;
    return 0;
  }
  const uint32_t prefs = ws->prefs;
  // The caller's list is passed on just for a postorder walk without WS_PREF_WALK_NRECURSE and
  // WS_PREF_WALK_DIRONLY. defer is broader: with WS_PREF_WALK_NRECURSE it is 1 while the list is
  // null.
  const bool postorder = (prefs & WS_PREF_WALK_POSTORDER) != 0 &&
                         (prefs & (WS_PREF_WALK_NRECURSE | WS_PREF_WALK_DIRONLY)) == 0;
  const bool defer = (prefs & (WS_PREF_WALK_NRECURSE | WS_PREF_WALK_POSTORDER)) != 0;
  int is_dir = 0, fh_valid = 0;
  view_fhandle_t fh{};
  const tbs_status_t st =
      ws_load_one_object(ws, defer ? 1 : 0, dir_fh, dir_rel, name, caller_version, nullptr,
                         &is_dir, postorder ? recurse_list : nullptr, &fh, &fh_valid, cache);
  if (st == 0 || st != ws_name::kAccess) return st;
  int enforced = 0;
  // Denied access is an expected outcome where ACLs are enforced, and the walk can go on. If the
  // ACL query itself fails, the original access status is returned and not that of the query.
  if (ws_get_acls_perm_behavior(&enforced, ws_name::replica_of(ws)) != 0 || !enforced) return st;
  *skipped = 1;
  return 0;
}

// The return value is 0 in all cases; the verdict lies in *status_out. A missing object becomes 0
// when tolerated, otherwise 1014 with a message. Other statuses pass through unchanged and without
// a message.
tbs_status_t ws_report_view_load_failure(tbs_status_t status, const char *name,
                                         tbs_status_t *status_out, int tolerate) {
  const bool missing = status == TBS_ST_ENOENT || status == ws_name::kNotLoadable;
  if (missing && tolerate) {
    *status_out = 0;
    return 0;
  }
  *status_out = status == TBS_ST_ENOENT ? ws_name::kNotLoadable : status;
  if (missing)
    ws_name::error(ws_name::kNoLoad, name != nullptr && name[0] != '\0' ? name : "<vob-root>",
          tbs_strerror(ws_name::kNotLoadable));
  return 0;
}

// Looks for rel and then for its parents until one was visited, and answers 1 if that one was
// recorded with status 0. For "a\b\c" the keys tried are "a\b\c", "a\b" and "a". An overlong rel,
// no table or no entry answers 0.
int ws_was_closest_visited_wso_ok(const char *rel, ws_handle_t *ws) {
  if (std::strlen(rel) > ws::kPathSize - 1) {
    ws::buffer_too_small(ws::kFacility, __FILE__, __LINE__);
    return 0;
  }
  if (ws->visited == nullptr) return 0;
  std::string at = rel;
  for (;;) {
    const char *key = nullptr;
    void *data = nullptr;
    if (hash_str_lookup(ws->visited, at.c_str(), &key, &data)) {
      tbs_status_t recorded = 0;
      // An entry without data counts as status 0. Otherwise data points to the stored status,
      // which is copied out bytewise so its alignment does not matter.
      if (data != nullptr) std::memcpy(&recorded, data, sizeof recorded);
      return recorded == 0 ? 1 : 0;
    }
    const size_t cut = at.find_last_of("/\\");
    if (cut == std::string::npos) return 0;
    at.resize(cut);
  }
}

// Text mode 0 asks nothing of the VOB and passes at once. For the other modes the VOB must
// qualify, and each refusal names pname.
tbs_status_t ws_check_vob_text_mode(ws_handle_t *ws, const tbs_uuid_t *replica_uuid,
                                    const char *pname, ws_text_mode_cache_t *cache) {
  ws::trace_called(ws::kFacility, "ws_check_vob_text_mode");
  tbs_text_mode_t mode = 0;
  tbs_status_t st = ws_get_text_mode(ws, &mode);
  if (st != 0) return st;
  if (mode == 0) return 0;
  // The cache remembers one VOB, and just a pass ends the check early. After a refusal the VOB is
  // asked again, so the next pathname gets its own message.
  if (cache != nullptr && cache->passed && tbs_uuid_eq(&cache->vob, replica_uuid)) return 0;
  ws_vobh_t vob = nullptr;
  st = ws_get_vob(&vob, 0, replica_uuid);
  if (st != 0) return st;
  int passed = 0;
  // Modes 1 and 3 share one test. A mode without a test is an internal error and not a silent
  // pass.
  if (mode == 1 || mode == 3) {
    st = vob_ob_is_pc_line_count(vob, &passed);
    if (st != 0) {
      ws_name::error(ws_name::kNoTextMode, ws_name::vob_name(vob, replica_uuid).c_str(), tbs_strerror(st));
      ws_name::error(ws_name::kNoLoadPlain, pname);
      return st;
    }
  } else {
    ws_name::internal(__LINE__, ws_name::kBadTextMode, tbs_text_mode_to_str(mode));
    return TBS_ST_ERROR;
  }
  // A refusal is stored too and replaces an earlier pass of another VOB.
  if (cache != nullptr) {
    cache->vob = *replica_uuid;
    cache->passed = passed ? 1 : 0;
  }
  if (passed) return 0;
  ws_name::error(ws_name::kNotEnabled, pname, ws_name::vob_name(vob, replica_uuid).c_str(), tbs_text_mode_to_str(mode));
  return TBS_ST_ERROR;
}

// Compares the last component of rel with the spelling stored on disk. Status 0 with *ok 0 means
// that they differ, and true_leaf_out then holds the stored spelling; on a match true_leaf_out is
// not written.
tbs_status_t ws_is_ql_wso_leaf(ws_handle_t *ws, const char *rel, int *ok, size_t size,
                               char *true_leaf_out) {
  *ok = 0;
  const std::string full = ws_name::join(ws->root_pname, rel);
  char stored[ws::kPathSize] = "";
  if (fileutl_get_true_leaf(full.c_str(), sizeof stored, stored) != 0) {
    // Saved at once, because printing the message may change errno before it is turned into a
    // status.
    const int e = errno;
    ws_name::error(ws_name::kNoTrueLeaf, full.c_str(), std::strerror(e));
    return tbs_errno2status(e);
  }
  std::string dir, leaf;
  ws_name::split(rel, dir, leaf);
  if (leaf == stored) {
    *ok = 1;
    return 0;
  }
  if (true_leaf_out != nullptr && !ws_name::copy_out(stored, size, true_leaf_out, __LINE__))
    return TBS_ST_ENAMETOOLONG;
  return 0;
}

// Judges the directory and the leaf separately. For a part that differs, the out text receives the
// stored spelling; for one that matches it is empty. When the disk cannot be read, the out texts
// are not written.
tbs_status_t ws_is_ql_wso_item(int *dir_ok, int *leaf_ok, ws_handle_t *ws, const char *rel_dir,
                               const char *leaf, size_t dir_size, char *dir_out,
                               size_t leaf_size, char *leaf_out) {
  *dir_ok = 0;
  *leaf_ok = 0;
  const std::string dir = ws_name::join(ws->root_pname, rel_dir);
  char true_dir[ws::kPathSize] = "";
  if (fileutl_get_true_pname(dir.c_str(), sizeof true_dir, true_dir) != 0) {
    const int e = errno;
    ws_name::error(ws_name::kNoTruePname, dir.c_str(), std::strerror(e));
    return tbs_errno2status(e);
  }
  const size_t root_len = std::strlen(ws->root_pname);
  // The root is cut off by its length and the separators after it are dropped. With the root
  // "\ws", "\ws\Src" becomes "Src", the form in which rel_dir is given.
  std::string tail = std::strlen(true_dir) > root_len ? true_dir + root_len : "";
  while (!tail.empty() && ws::is_sep(tail.front())) tail.erase(0, 1);
  *dir_ok = tail == rel_dir ? 1 : 0;
  if (!*dir_ok) ws_name::trace(2, ws_name::kDirCase, rel_dir, tail.c_str());
  const std::string item = ws_name::join(dir, leaf);
  char stored[ws::kPathSize] = "";
  if (fileutl_get_true_leaf(item.c_str(), sizeof stored, stored) != 0) {
    const int e = errno;
    ws_name::error(ws_name::kNoTrueLeaf, item.c_str(), std::strerror(e));
    return tbs_errno2status(e);
  }
  *leaf_ok = std::strcmp(stored, leaf) == 0 ? 1 : 0;
  if (!ws_name::copy_out(*dir_ok ? std::string() : tail, dir_size, dir_out, __LINE__) ||
      !ws_name::copy_out(*leaf_ok ? std::string() : std::string(stored), leaf_size, leaf_out, __LINE__))
    return TBS_ST_ENAMETOOLONG;
  return 0;
}

// Brings an object stored under another letter case to the spelling the load wants, first in the
// view's records and then on disk. Until a differing spelling is established, it gives up with
// status 0; after that, failures are returned.
tbs_status_t ws_pre_load_ci_fs_hackery(const char *leaf, const char *rel, ws_handle_t *ws,
                                       const view_fhandle_t *dir_fh, const char *new_rel_dir,
                                       int enabled) {
  ws::trace_called(ws::kFacility, "ws_pre_load_ci_fs_hackery");
  if (!enabled) return 0;
  int ok = 0;
  char stored[ws::kPathSize] = "";
  // A leaf that is not on disk under this spelling is simply not there: Linux names keep their
  // case, so there is no variant to rename.
  // Nothing on disk under any spelling (the common case of a new file) is settled without
  // reading the directory, which would make a load of a large directory quadratic.
  const std::string full = ws_name::join(ws->root_pname, rel);
  if (!fileutl_exists(full.c_str())) return 0;
  if (fileutl_get_true_leaf(full.c_str(), sizeof stored, stored) != 0) return 0;
  // A failed query and a matching spelling both end here. Past this line stored holds the disk's
  // spelling, the source name of the disk rename at the end.
  if (ws_is_ql_wso_leaf(ws, rel, &ok, sizeof stored, stored) != 0 || ok) return 0;
  tbs_status_t st = ws_name::ensure_view(ws);
  if (st != 0) return st;
  view_fhandle_t obj{};
  view_vstat_t attrs{};
  // Needed for the object's oid, by which the view is asked for the pathnames it has recorded.
  st = view_clnt_cache_name_lookup(ws->view, dir_fh, leaf, 0, nullptr, &obj, &attrs, nullptr,
                                   nullptr, nullptr, nullptr);
  if (st != 0) {
    ws_name::op_failed("view_clnt_name_cache_lookup", st);
    return st;
  }
  char **scopes = nullptr;
  int count = 0;
  tbs_oid_t oid = attrs.obj_oid;
  tbs_uuid_t oid_uuid{};
  tbs_oid_to_uuid(&oid, &oid_uuid);
  st = view_ws_get_obj_scopes(ws->view, ws_name::replica_of(ws), &oid_uuid, obj.words[1], &scopes, &count);
  // TBS_ST_ENOENT is no failure here: the view has nothing to rename, and the disk rename still
  // follows.
  if (st != 0 && st != TBS_ST_ENOENT) return st;
  const bool dump = (ws->prefs & WS_PREF_DUMP_INFO) != 0;
  const bool preview = (ws->prefs & WS_PREF_WSFILE_EVAL_ONLY) != 0;
  // Recorded pathnames begin with a separator, which rel lacks.
  const std::string wanted = std::string("\\") + rel;
  st = 0;
  for (int i = 0; i < count; ++i) {
    // The name looked for equals wanted in all but case. With wanted "\Src\A", "\src\a" is taken,
    // while "\Src\A" itself and "\Src\B" are passed over.
    if (std::strcmp(scopes[i], wanted.c_str()) == 0 ||
        strutl_stricoll(scopes[i], wanted.c_str()) != 0)
      continue;
    // WS_PREF_DUMP_INFO brings this line out whatever the trace level is.
    if (dump || imsg_trace_wanted(ws::kFacility, 2))
      imsg_print_shared(IMSG_KIND_TRACE, ws::kFacility, ws_name::kDbRename, -1, scopes[i] + 1, rel);
    if (!preview) {
      std::string sdir, sleaf;
      ws_name::split(scopes[i], sdir, sleaf);
      // With an empty leaf the whole recorded pathname goes in as the directory part, with no name
      // beside it.
      st = leaf[0] == '\0' ? view_ws_rename_object(ws->view, scopes[i], "", new_rel_dir, leaf)
                           : view_ws_rename_object(ws->view, sdir.c_str(), sleaf.c_str(),
                                                   new_rel_dir, leaf);
    }
    break;
  }
  // Freed before the status is tested, so a failed rename does not leak the list.
  if (scopes != nullptr) view_ws_free_scopes(ws->view, scopes, count);
  // A failed rename in the view's records stops here, with the disk not yet touched.
  if (st != 0) return st;
  std::string dir, own_leaf;
  ws_name::split(rel, dir, own_leaf);
  if (dump || imsg_trace_wanted(ws::kFacility, 2))
    imsg_print_shared(IMSG_KIND_TRACE, ws::kFacility, ws_name::kWsoRename, -1, dir.c_str(), "\\", stored, rel);
  // A preview has printed the renames by now and carried out neither.
  if (preview) return 0;
  return ws_rename_wso(ws->root_pname, dir.c_str(), stored, new_rel_dir, leaf);
}

// Has the shape that qsort expects. The order is by bytes, so capitals come before small letters:
// "B" sorts before "a".
int ws_dirent_name_cmp(const void *a, const void *b) {
  const auto *x = static_cast<const view_dirent_t *>(a);
  const auto *y = static_cast<const view_dirent_t *>(b);
  return std::strcmp(x->d_name, y->d_name);
}

}  // extern "C"
