// Objects seen through views: pathnames in dynamic and snapshot views, printable names,
// selectors, and keeping views in step after a VOB change.
#include "vob/session/obj_v.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "ks/date.h"
#include "map_priv.h"
#include "tbs/tbs_fstat.h"
#include "tbs/tbs_ident.h"
#include "tbs/tbs_pname.h"
#include "tbs/tbs_product.h"
#include "view/clnt/view_clnt.h"
#include "view/clnt/view_clnt_obj.h"
#include "view/clnt/view_mfs.h"
#include "view/clnt/view_mfs_ctl.h"
#include "view/clnt/view_ws_clnt.h"
#include "view/ws/view_ws_prop.h"
#include "view/ws/ws_lookup.h"
#include "vob/object/hlink.h"
#include "vob/object/obj.h"
#include "vob/object/obj_msgs.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vob/version/ver.h"

namespace {

// Turns VOB objects into pathnames, names and selectors, and tells views about VOB changes.
// obj_to_pname_flags settles the view handle and the kind of view, then hands over to the
// workspace form or to gpath_form, which asks the view server. The selector calls work out a name
// first and meet in obj_build_genl_selector or obj_build_uselector. Invalidation tells the view
// first and, if that reports a snapshot view, loads the change into its workspace through open_ws
// and ws_code. Nothing is kept between calls: view and workspace handles opened here sit in owner
// structs that release them at scope exit.
constexpr const char kObjVModule[] = "obj_v";
constexpr const char kObjVSubsystem[] = "vob/obj";

// Indexes of the common table, the general table and the object table.
constexpr int kCommonInvalidInput = 38;
constexpr int kObjVCommonBufferTooSmall = 45;
constexpr int kObjVCommonOperationFailed = 46;
constexpr int kObjVVobUnsupportedKind = 0;
constexpr int kVobInTransaction = 16;
constexpr int kObjTroubleObj = 9;
constexpr int kObjTroubleName = 10;
constexpr int kObjCannotLocate = 55;
constexpr int kObjWsNotUpdated = 60;
constexpr int kObjWsTroubleObj = 61;
constexpr int kObjWsTroubleName = 62;
constexpr int kObjWsSeparateUpdate = 63;
constexpr int kObjMoveSameView = 64;
constexpr int kObjMoveUnable = 65;
constexpr int kObjLostFound = 66;
constexpr int kObjLostFoundUpdate = 67;
constexpr int kObjWsBusyName = 68;
constexpr int kObjWsBusy = 69;
constexpr int kObjWsBusyResync = 70;

constexpr size_t kObjVPathSize = 1024;
constexpr size_t kObjVNameSize = 1024;
constexpr size_t kTagSize = 256;
constexpr vob_objsel_kind_t kKindNone = 0;
constexpr vob_objsel_kind_t kKindOid = 2;
// The one load state that obj_check_for_ws_update counts as busy.
constexpr int32_t kWsLoading = 3;
constexpr int32_t kObjVMtypeSlink = 7;

const imsg_msg_table_t *obj_v_common() { return _tbs_cmsg_tbs_msg_table_adr(); }
const imsg_msg_table_t *objt() { return _obj_vob_msg_table_adr(); }

// Kinds that can have a pathname in a view; gpath_form refuses the others. Kinds 1 and 10 are left
// out because obj_get_any_name names them in their own ways.
bool is_fs_object(int32_t m) {
  return m == 2 || m == 3 || (m >= 5 && m <= 9) || m == 11 || m == 26;
}
// Kinds whose name is stored in the VOB and needs no view. The set must stay disjoint from
// is_fs_object, as it is now (26 is there, 27 starts here), because obj_get_any_name tests this
// one first.
bool is_named(int32_t m) {
  return (m >= 12 && m <= 18) || m == 20 || m == 24 || (m >= 27 && m <= 44);
}
// These three tests overlap on purpose: kind 2 is both an element and a directory, kind 3 both a
// version and a directory. Kinds 5, 6 and 8 answer to one test each.
bool obj_v_is_version(int32_t m) { return m == 8 || m == 6 || m == 3; }
bool is_element(int32_t m) { return m == 5 || m == 2; }
bool is_directory(int32_t m) { return m == 2 || m == 3; }
bool obj_v_empty(const char *s) { return s == nullptr || *s == '\0'; }

// Returns a std::string so that the text outlives the local buffer it is formatted in.
std::string obj_v_oid_text(const tbs_oid_t &oid) {
  char buf[64];
  return tbs_oid_to_str(&oid, buf);
}
tbs_uuid_t as_uuid(const tbs_oid_t &oid) {
  tbs_uuid_t u;
  tbs_oid_to_uuid(&oid, &u);
  return u;
}

void op_failed(imsg_kind_t kind, const char *op, tbs_status_t st) {
  imsg_print_shared(kind, kObjVSubsystem, obj_v_common(), kObjVCommonOperationFailed, op,
                    tbs_strerror(st));
}

// The line number comes from the caller, so the log entry points at the failing call and not at
// this helper.
tbs_status_t obj_v_too_small(int line) {
  tbs_log_int_error(kObjVSubsystem, obj_v_common(), kObjVCommonBufferTooSmall, kObjVModule, line,
                    nullptr);
  return TBS_ST_ENAMETOOLONG;
}

tbs_status_t invalid_input(const char *routine, int line) {
  tbs_log_int_error(kObjVSubsystem, obj_v_common(), kCommonInvalidInput, kObjVModule, line, nullptr,
                    routine);
  return TBS_ST_EINVAL;
}

tbs_status_t unsupported(const char *routine, int32_t mtype, int line) {
  tbs_log_int_error(kObjVSubsystem, vob::vob_table(), kObjVVobUnsupportedKind, kObjVModule, line,
                    nullptr, routine, utl_mtype_to_str(mtype));
  return TBS_ST_ERROR;
}

// Counts the terminating NUL: a text of 5 characters needs a size of 6, and a size of 5 fails. On
// failure nothing is written to the caller's buffer, and a size of 0 fails for an empty text too.
tbs_status_t obj_v_copy_out(const std::string &text, size_t size, char *out, int line) {
  if (out == nullptr || text.size() + 1 > size) return obj_v_too_small(line);
  memcpy(out, text.c_str(), text.size() + 1);
  return 0;
}

// The element of an object: a version's element, else the object itself.
tbs_status_t element_of(vobh_t v, tbs_dbid_t dbid, int32_t mtype, tbs_dbid_t *elem) {
  // Workspaces load elements, not versions, so callers map a version to its element here before
  // they ask for the oid to load.
  if (!obj_v_is_version(mtype)) {
    *elem = dbid;
    return 0;
  }
  return map_ver_get_elem(v, dbid, elem);
}

// The workspace codes of the operation kinds, by call; -1 for a kind the call does not take.
enum class WsCall { update_obj, update_name, load_scope_ver };
int32_t ws_code(WsCall call, vob_op_t op) {
  // The same operation can have different codes by call: 55 is 1 for an object and 6 for a name.
  // Code 0 is valid (operation 14 on an object), so callers must test for a negative result, not
  // for zero.
  switch (call) {
    case WsCall::update_obj:
      switch (op) {
        case 0: return 5;
        case 10: return 2;
        case 13: return 4;
        case 14: return 0;
        case 15: return 10;
        case 27: return 3;
        case 55: return 1;
        default: return -1;
      }
    case WsCall::update_name:
      switch (op) {
        case 11: return 7;
        case 17: return 6;
        case 32: return 9;
        case 33: return 8;
        case 55: return 6;
        default: return -1;
      }
    case WsCall::load_scope_ver:
      switch (op) {
        case 10: return 2;
        case 13: return 4;
        default: return -1;
      }
  }
  return -1;
}

// Passes the message text itself with index -1, where the other log calls name an entry of a
// message table. The operation is cast to int to match the %d.
tbs_status_t unhandled_op(vob_op_t op, int line) {
  tbs_log_int_error(kObjVSubsystem, "Unhandled VOB OP - %d.\n", -1, kObjVModule, line, nullptr,
                    int(op));
  return TBS_ST_ERROR;
}

// A view handle opened here, released on every way out (a fault unwinding included).
struct OwnedView {
  view_clnt_handle_t *h = nullptr;
  OwnedView() = default;
  // Copying is deleted because two owners of one handle would free it twice.
  OwnedView(const OwnedView &) = delete;
  OwnedView &operator=(const OwnedView &) = delete;
  ~OwnedView() {
    if (h != nullptr) view_free_handle(h);
  }
};
struct OwnedWs {
  ws_handle_t *ws = nullptr;
  OwnedWs() = default;
  OwnedWs(const OwnedWs &) = delete;
  OwnedWs &operator=(const OwnedWs &) = delete;
  ~OwnedWs() {
    // Takes the address of the field, also when open_ws has already released a busy workspace
    // through it. Callers of open_ws rely on the field being null after such a release.
    ws_free_handle(&ws);
  }
};
// The scope list of a snapshot view, freed on every way out.
struct Scopes {
  // Borrowed, not freed here. It has to be set before the list is filled, since the destructor
  // passes it along when it frees the list.
  view_clnt_handle_t *h = nullptr;
  char **list = nullptr;
  int count = 0;
  Scopes() = default;
  Scopes(const Scopes &) = delete;
  Scopes &operator=(const Scopes &) = delete;
  ~Scopes() {
    if (list != nullptr) view_ws_free_scopes(h, list, count);
  }
};

// The workspace of the view `tag`, unless it has none or is busy: *ws NULL then. A dynamic
// view has none, nor has a snapshot view while workspaces are switched off (1003).
tbs_status_t open_ws(const char *tag, OwnedView &view, OwnedWs &ws) {
  // The handle goes straight into the caller's owner, so the error returns below need no cleanup
  // of their own.
  tbs_status_t st = view_get_handle_by_tag(tag, 1, &view.h);
  if (st != 0) return st;
  int snapshot = 0;
  if ((st = view_ws_is_ws_view(view.h, &snapshot)) != 0) return st;
  // Success with a null workspace means there is nothing to update. Callers must therefore test
  // both the status and ws.ws before they go on.
  if (snapshot == 0) return 0;
  st = ws_get_handle_by_viewh(view.h, &ws.ws);
  if (st == TBS_ST_NOT_OBJECT) return 0;
  if (st != 0) return st;
  // A busy workspace is reported to the user here, then dropped, so the caller skips its update
  // and still returns 0.
  if (ws.ws != nullptr && obj_check_for_ws_update(ws.ws, nullptr, 1) != 0) {
    ws_free_handle(&ws.ws);
  }
  return 0;
}

// The prefix of the view-server form: the workspace root of a snapshot view, the view root and
// tag of another dynamic view, nothing for the process's own view.
std::string view_prefix(const char *tag, view_clnt_handle_t *h, uint32_t *flags) {
  const bool quiet = (*flags & VOB_OBJ_TO_PNAME_QUIET) != 0;
  // The fallback bit is written back through flags, and gpath_form reads it afterwards when it
  // asks for the mount directory.
  if (*flags & VOB_OBJ_TO_PNAME_WS_VIEW) {
    *flags |= VOB_OBJ_TO_PNAME_TAG_FALLBACK;
    const tbs_uuid_t uuid = view_get_uuid(h);
    char root[kObjVPathSize] = "";
    if (ws_get_pname_by_view_uuid(&uuid, sizeof root, root, nullptr) == 0) return root;
    // Without a workspace root the prefix becomes a printable placeholder: the tag dev gives <View
    // dev>. The result is then meant for reading, not for opening.
    return std::string("<View ") + (tag != nullptr ? tag : "") + ">";
  }
  // With the view prefix flag set this comparison is skipped, so even the process's own view gets
  // its root and tag. If the current view cannot be read, it counts as a different one and the
  // prefix is added.
  if (!(*flags & VOB_OBJ_TO_PNAME_VIEW_PREFIX)) {
    char current[kTagSize] = "";
    if (view_current_view_info(current, sizeof current, nullptr, 0, nullptr, 0, nullptr, 0,
                               nullptr) == 0 &&
        tag != nullptr && strcmp(current, tag) == 0)
      return "";
  }
  char root[TBS_VIEW_ROOT_SIZE] = "";
  const int st = tbs_view_root(root, nullptr);
  // A missing view root is no failure of the pathname: it goes on without a prefix, after a
  // warning unless quiet.
  if (st != 0) {
    if (!quiet) op_failed(IMSG_KIND_WARNING, "tbs_view_root", st);
    return "";
  }
  // Room for the root, the separator, the tag and the terminating NUL; snprintf cuts a longer tag
  // instead of overrunning. Root R and tag dev give R\dev.
  char text[TBS_VIEW_ROOT_SIZE + kTagSize + 2];
  snprintf(text, sizeof text, "%s%c%s", root, '\\', tag != nullptr ? tag : "");
  return text;
}

// The form of obj_to_pname_gpath into `out`.
tbs_status_t gpath_form(std::string *out, const char *tag, vobh_t v, tbs_dbid_t dbid,
                        view_clnt_handle_t *h, uint32_t flags) {
  static const char kName[] = "obj_to_pname_gpath";
  const bool quiet = (flags & VOB_OBJ_TO_PNAME_QUIET) != 0;
  int32_t mtype = 0;
  tbs_status_t st = map_obj_get_mtype(v, dbid, &mtype);
  if (st != 0) return st;
  if (!is_fs_object(mtype)) return unsupported(kName, mtype, __LINE__);
  // The caller must have settled whether this is a snapshot view, because view_prefix chooses its
  // form by the view flag alone and cannot tell a dynamic view from an unasked question.
  // obj_to_pname_flags does this before it calls on.
  if (!(flags & VOB_OBJ_TO_PNAME_WS_KNOWN) || h == nullptr) {
    vob::unexpected(kObjVModule, __LINE__);
    return TBS_ST_ERROR;
  }
  // Has to come before the mount lookup: for a snapshot view it turns on the tag fallback that the
  // lookup is given. For the same reason it runs even when the no-prefix flag discards its text.
  const std::string prefix = view_prefix(tag, h, &flags);
  const char *mount = nullptr;
  st = map_get_mount_dir_pname(v, quiet, (flags & VOB_OBJ_TO_PNAME_TAG_FALLBACK) != 0, &mount);
  if (st != 0) return st;
  std::string base = prefix.empty() || (flags & VOB_OBJ_TO_PNAME_NO_PREFIX) ? std::string(mount)
                                                                           : prefix + mount;
  tbs_oid_t vob_oid{}, obj_oid{};
  tbs_uuid_t replica{};
  st = map_get_vob_oid(v, &vob_oid);
  // Each lookup runs only while the ones before it succeeded, so the single test below returns the
  // first error.
  if (st == 0) st = map_get_replica_uuid(v, &replica);
  if (st == 0) st = map_obj_get_oid(v, dbid, &obj_oid);
  if (st != 0) return st;
  // Host and storage pathname are optional: their lookups may fail, and a pointer left null is
  // passed to the view as an empty string.
  const char *host = nullptr, *local = nullptr, *stg = nullptr;
  (void)map_get_fsname(v, &host, &local);
  (void)map_get_stg_pname(v, &stg);
  const tbs_uuid_t vob_uuid = as_uuid(vob_oid);
  // The pathname is found in three steps, each using the handle of the one before: the root of the
  // VOB replica in this view, the object below that root by its oid, then the pathname of that
  // object.
  view_fhandle_t root{};
  view_vstat_t attrs{};
  view_name_state_t state = 0;
  struct timeval when {};
  st = view_replica_root(h, &vob_uuid, &replica, host != nullptr ? host : "",
                         stg != nullptr ? stg : "", "", 0, &root, &attrs, &state, &when);
  // The VOB cannot be located from the view. This comes back as TBS_ST_ERROR, not as
  // TBS_ST_NOT_FOUND, which obj_to_pname_ws uses for an element that is not loaded.
  if (st == TBS_ST_NOT_FOUND) {
    if (!quiet) {
      const char *server = view_get_host(h);
      imsg_print(IMSG_KIND_ERROR, objt(), kObjCannotLocate, mount, tag != nullptr ? tag : "",
                 server != nullptr ? server : "");
    }
    return TBS_ST_ERROR;
  }
  if (st != 0) return st;
  const tbs_uuid_t obj_uuid = as_uuid(obj_oid);
  view_fhandle_t fh{};
  view_vstat_t vstat{};
  st = view_find_oid(h, &root, &obj_uuid, &fh, &vstat);
  if (st != 0) {
    if (!quiet) op_failed(IMSG_KIND_ERROR, "view_find_oid", st);
    return st;
  }
  char path[kObjVPathSize] = "", ext[kObjVPathSize] = "";
  st = view_gpath(h, &fh, (flags & VOB_OBJ_TO_PNAME_EXTENDED) ? 1 : 0, sizeof path, path,
                  sizeof ext, ext);
  if (st != 0) {
    if (!quiet) op_failed(IMSG_KIND_ERROR, "view_gpath", st);
    return st;
  }
  // An empty path from the view gets a dot component: base \proj becomes \proj\. while a path
  // \src\a.c gives \proj\src\a.c.
  std::string result = base + (path[0] == '\0' ? std::string("\\.") : std::string(path));
  // An element takes the extended form even with an empty extension, which tells its pathname from
  // that of a version the view selects.
  if (ext[0] != '\0' || is_element(mtype)) {
    // Sized for both parts plus 1024 spare bytes for what the call adds between them.
    std::string joined(result.size() + strlen(ext) + kObjVPathSize, '\0');
    (void)tbs_version_ext_pname(joined.data(), result.c_str(), ext);
    // Cuts the string at the first NUL. Left at full size, the padding would count as text and
    // obj_v_copy_out would ask for a far larger buffer than needed.
    joined.resize(strlen(joined.c_str()));
    result = joined;
  }
  *out = result;
  return 0;
}

// The object forms: the view is told with `oid`; a snapshot view loads the element whose oid
// `element_oid` gives.
template <class ElementOid>
tbs_status_t inval_object(vobh_t v, const tbs_oid_t &oid, const char *tag, vob_op_t op,
                          int no_ws_update, ElementOid element_oid) {
  // Two stages: the view's cached knowledge of the object goes first, then a snapshot view loads
  // the element. A failure in the first stage skips the second.
  tbs_uuid_t replica{};
  tbs_status_t st = map_get_replica_uuid(v, &replica);
  if (st != 0) return st;
  int snapshot = 0;
  st = view_inval_obj(tag, &replica, &oid, op, 1, &snapshot);
  if (st != 0) {
    op_failed(IMSG_KIND_WARNING, "view_inval_obj", st);
    imsg_print(IMSG_KIND_WARNING, objt(), kObjTroubleObj, tbs_strerror(st));
    return st;
  }
  // For a dynamic view telling it was enough; the caller can also decline the load for a snapshot
  // view.
  if (!snapshot || no_ws_update) return 0;
  tbs_oid_t elem_oid{};
  // The element oid is asked for only now, so dynamic views and declined loads do not pay for the
  // database lookups behind it.
  st = element_oid(&elem_oid);
  if (st == 0) st = obj_load_ws_elem_oid(v, &elem_oid, tag, op);
  // The view has already been told at this point and that is not undone. The user learns that the
  // workspace part is still open, and the caller gets the status.
  if (st != 0) {
    imsg_print(IMSG_KIND_WARNING, objt(), kObjWsTroubleObj, tbs_strerror(st));
    imsg_print(IMSG_KIND_WARNING_PLAIN, objt(), kObjWsSeparateUpdate);
  }
  return st;
}

}  // namespace

extern "C" {

// --- Pathnames and names ---

tbs_status_t obj_to_pname_flags(vobh_t v, tbs_dbid_t dbid, const char *tag,
                                view_clnt_handle_t *view, uint32_t flags, size_t size,
                                char *pname) {
  static const char kName[] = "obj_to_pname_flags";
  vob::trace_called(kObjVSubsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kObjVModule)) return TBS_ST_ERROR;
  if (pname == nullptr || size == 0) return invalid_input(kName, __LINE__);
  const bool quiet = (flags & VOB_OBJ_TO_PNAME_QUIET) != 0;
  // Pathnames are refused during a transaction on this VOB. The check stands only in this entry
  // point; the two forms below do not repeat it when called directly.
  if (map_db_trans_in_progress(v)) {
    tbs_log_int_error(kObjVSubsystem, vob::vob_table(), kVobInTransaction, kObjVModule, __LINE__,
                      nullptr, kName);
    return TBS_ST_ERROR;
  }
  // Holds a handle only if one is opened here. A handle passed in by the caller stays the caller's
  // and is not freed.
  OwnedView own;
  if (view == nullptr) {
    const tbs_status_t st = view_get_handle_by_tag(tag, 1, &own.h);
    if (st != 0) {
      if (!quiet) op_failed(IMSG_KIND_ERROR, "view_get_handle_by_tag", st);
      return st;
    }
    view = own.h;
  }
  // A caller that already knows the kind of view can set the known flag and save this query, but
  // must then set the view flag correctly too, since it is not checked again.
  if (!(flags & VOB_OBJ_TO_PNAME_WS_KNOWN)) {
    int snapshot = 0;
    const tbs_status_t st = view_ws_is_ws_view(view, &snapshot);
    if (st != 0) {
      if (!quiet) op_failed(IMSG_KIND_ERROR, "view_ws_is_ws_view", st);
      return st;
    }
    flags |= VOB_OBJ_TO_PNAME_WS_KNOWN;
    if (snapshot) flags |= VOB_OBJ_TO_PNAME_WS_VIEW;
  }
  // The workspace form needs both a snapshot view and a caller that asked for it. With the
  // fallback flag any failure of that form, not only an element that is not loaded, leads on to
  // the view-server form.
  if ((flags & VOB_OBJ_TO_PNAME_WS_VIEW) && (flags & VOB_OBJ_TO_PNAME_WS_FORM)) {
    const tbs_status_t st = obj_to_pname_ws(pname, tag, v, dbid, view, flags, size);
    if (st == 0 || !(flags & VOB_OBJ_TO_PNAME_WS_FALLBACK)) return st;
  }
  return obj_to_pname_gpath(pname, tag, v, dbid, view, flags, size);
}

// Each int counts as set when it is not zero. The workspace form is not among the four flags, so
// even a snapshot view gets the view-server form here, through a handle opened from the tag for
// this one call.
tbs_status_t obj_to_pname(vobh_t v, tbs_dbid_t dbid, const char *tag, int quiet, int extended,
                          int tag_fallback, int view_prefix, size_t size, char *pname) {
  const uint32_t flags = (quiet ? VOB_OBJ_TO_PNAME_QUIET : 0u) |
                         (extended ? VOB_OBJ_TO_PNAME_EXTENDED : 0u) |
                         (tag_fallback ? VOB_OBJ_TO_PNAME_TAG_FALLBACK : 0u) |
                         (view_prefix ? VOB_OBJ_TO_PNAME_VIEW_PREFIX : 0u);
  return obj_to_pname_flags(v, dbid, tag, nullptr, flags, size, pname);
}

// Needs a view handle and the known flag, as gpath_form does. The caller's buffer is written only
// after the whole pathname has been built.
tbs_status_t obj_to_pname_gpath(char *pname, const char *tag, vobh_t v, tbs_dbid_t dbid,
                                view_clnt_handle_t *view, uint32_t flags, size_t size) {
  if (!VOB_CHECK_HANDLE(v, kObjVModule)) return TBS_ST_ERROR;
  std::string result;
  const tbs_status_t st = gpath_form(&result, tag, v, dbid, view, flags);
  if (st != 0) return st;
  return obj_v_copy_out(result, size, pname, __LINE__);
}

// Builds the pathname from the load scopes: it picks the scope that fits the object, puts the
// workspace root before it, looks up what is loaded there and then decides whether a version id
// must follow.
tbs_status_t obj_to_pname_ws(char *pname, const char *tag, vobh_t v, tbs_dbid_t dbid,
                             view_clnt_handle_t *view, uint32_t flags, size_t size) {
  if (!VOB_CHECK_HANDLE(v, kObjVModule)) return TBS_ST_ERROR;
  if (view == nullptr) return invalid_input("obj_to_pname_ws", __LINE__);
  const bool quiet = (flags & VOB_OBJ_TO_PNAME_QUIET) != 0;
  const bool extended = (flags & VOB_OBJ_TO_PNAME_EXTENDED) != 0;
  int32_t mtype = 0;
  tbs_status_t st = map_obj_get_mtype(v, dbid, &mtype);
  if (st != 0) return st;
  // The caller can state whether the object is a version; otherwise its kind decides.
  const bool version = (flags & VOB_OBJ_TO_PNAME_VERSION_KNOWN)
                           ? (flags & VOB_OBJ_TO_PNAME_IS_VERSION) != 0
                           : obj_v_is_version(mtype);
  // The scopes belong to the element, while the comparison further down needs the object itself,
  // so both oids are fetched. For anything but a version they are the same.
  tbs_dbid_t elem = dbid;
  if (version) st = map_ver_get_elem(v, dbid, &elem);
  tbs_oid_t elem_oid{}, obj_oid{};
  tbs_uuid_t replica{};
  if (st == 0) st = map_obj_get_oid(v, elem, &elem_oid);
  if (st == 0) st = map_obj_get_oid(v, dbid, &obj_oid);
  if (st == 0) st = map_get_replica_uuid(v, &replica);
  if (st != 0) return st;
  // The load scopes that cover the element; none: it is not loaded.
  Scopes scopes;
  scopes.h = view;
  const tbs_uuid_t elem_uuid = as_uuid(elem_oid);
  st = view_ws_get_obj_scopes(view, &replica, &elem_uuid, 5, &scopes.list, &scopes.count);
  if (st != 0) return st;
  // TBS_ST_NOT_FOUND stands for not loaded, and no message is printed for it.
  if (scopes.count <= 0 || scopes.list == nullptr) return TBS_ST_NOT_FOUND;
  std::string gpath;
  // Used only to choose among several scopes. With scopes \v\a.c and \v\b.c and a pathname ending
  // in \v\b.c, the second is taken; if none occurs in the pathname, the first stays.
  st = gpath_form(&gpath, tag, v, dbid, view, flags);
  if (st != 0) return st;
  const char *scope = scopes.list[0];
  for (int i = 0; i < scopes.count; ++i) {
    if (scopes.list[i] != nullptr && gpath.find(scopes.list[i]) != std::string::npos) {
      scope = scopes.list[i];
      break;
    }
  }
  const tbs_uuid_t view_uuid = view_get_uuid(view);
  char root[kObjVPathSize] = "";
  st = ws_get_pname_by_view_uuid(&view_uuid, sizeof root, root, nullptr);
  if (st != 0) {
    if (!quiet) op_failed(IMSG_KIND_WARNING, "ws_get_pname_by_view_uuid", st);
    return st;
  }
  const std::string candidate = std::string(root) + scope;
  view_vstat_t found{};
  // A failed lookup is not an error: it only rules out the short form below, so a version then
  // gets its id and no dot component is added.
  bool looked_up = view_ws_lookup_pn(candidate.c_str(), 0, 1, nullptr, nullptr, &found, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                                     nullptr) == 0;
  // A symbolic link lies at the scope. If the object is itself such a link, the pathname is
  // complete; otherwise the link is followed only when the caller allows it and did not ask for
  // the extended form.
  if (looked_up && found.mtype == kObjVMtypeSlink) {
    if (mtype == kObjVMtypeSlink) return obj_v_copy_out(candidate, size, pname, __LINE__);
    if (!(flags & VOB_OBJ_TO_PNAME_WS_SLINK) || extended) return TBS_ST_NOT_FOUND;
    view_vstat_t followed{};
    looked_up = view_ws_lookup_pn(candidate.c_str(), 1, 1, nullptr, nullptr, &followed, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                                  nullptr) == 0;
    // Through a link a version is accepted only if it is the very one the link leads to, since the
    // result would otherwise name a different version.
    if (looked_up && version && !tbs_oid_eq(&followed.obj_oid, &obj_oid)) return TBS_ST_NOT_FOUND;
    if (looked_up) found = followed;
  }
  const bool dir = looked_up && is_directory(found.mtype);
  // The extension symbol with no version behind it, preceded by a dot component for a directory.
  char symbol[kObjVPathSize] = "";
  (void)tbs_version_ext_pname(symbol, dir ? "\\." : "", "");
  const std::string start = (flags & VOB_OBJ_TO_PNAME_NO_PREFIX) ? std::string() : root;
  std::string result;
  // With workspace root R, scope \v\a.c, extension symbol S and version id I, an element gives
  // R\v\a.cS, the loaded version plain R\v\a.c, and another version R\v\a.cSI.
  if (!version) {
    result = start + scope + symbol;
  } else if (looked_up && tbs_oid_eq(&found.obj_oid, &obj_oid) && !extended) {
    // The loaded version is the one asked for, so the plain pathname already identifies it. The
    // extended flag forces the id all the same.
    result = start + scope + (dir ? "\\." : "");
  } else {
    char id[kObjVPathSize] = "";
    st = ver_get_idstr(v, dbid, sizeof id, id);
    if (st != 0) return st;
    result = start + scope + symbol + id;
  }
  return obj_v_copy_out(result, size, pname, __LINE__);
}

// Picks the source of the name by kind. An object that needs a view but comes without a tag falls
// through to the question mark, as does an unknown kind; both return 0, so success does not mean
// that a real name was found.
tbs_status_t obj_get_any_name(vobh_t v, tbs_dbid_t dbid, const char *tag, int quiet,
                              size_t size, char *name) {
  static const char kName[] = "obj_get_any_name";
  vob::trace_called(kObjVSubsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kObjVModule)) return TBS_ST_ERROR;
  if (name == nullptr || size == 0) return invalid_input(kName, __LINE__);
  int32_t mtype = 0;
  tbs_status_t st = map_obj_get_mtype(v, dbid, &mtype);
  if (st != 0) return st;
  if (is_named(mtype)) return map_obj_get_name(v, dbid, size, name);
  if (is_fs_object(mtype) && tag != nullptr) {
    // Extended, so that the name of a version carries its id and not only a pathname that depends
    // on what the view selects.
    const uint32_t flags = VOB_OBJ_TO_PNAME_EXTENDED | (quiet ? VOB_OBJ_TO_PNAME_QUIET : 0u);
    return obj_to_pname_flags(v, dbid, tag, nullptr, flags, size, name);
  }
  if (mtype == 1) return obj_v_copy_out(map_get_any_vob_name(v), size, name, __LINE__);
  if (mtype == 10) return hlink_get_idstr(v, dbid, size, name);
  return obj_v_copy_out("?", size, name, __LINE__);
}

// --- Selectors ---

tbs_status_t obj_build_genl_selector(char *selector, const char *name, vobh_t v, int with_vob,
                                     vob_objsel_kind_t kind, size_t size) {
  static const char kName[] = "obj_build_genl_selector";
  if (v == nullptr || obj_v_empty(name) || size == 0 || selector == nullptr)
    return invalid_input(kName, __LINE__);
  const char *mount = nullptr;
  // Without the VOB part mount stays null, and the selector is made from kind and name alone.
  if (with_vob) {
    const tbs_status_t st = map_get_mount_dir_pname(v, 0, 1, &mount);
    if (st != 0) return st;
  }
  // Any failure of the builder is reported as a buffer that is too small.
  if (utl_create_objsel(kind, name, mount, size, selector) != 0) return obj_v_too_small(__LINE__);
  return 0;
}

tbs_status_t obj_get_genl_selector_from_dbid(tbs_dbid_t dbid, vobh_t v, int with_kind,
                                             size_t size, char *selector) {
  static const char kName[] = "obj_get_genl_selector_from_dbid";
  if (v == nullptr || dbid == 0) return invalid_input(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, kObjVModule)) return TBS_ST_ERROR;
  int32_t mtype = 0;
  tbs_status_t st = map_obj_get_mtype(v, dbid, &mtype);
  if (st != 0) return st;
  // Only kinds that obj_get_any_name can name without a view are let through. That is why the null
  // tag below cannot end in a question mark.
  if (mtype != 1 && mtype != 10 && !is_named(mtype)) return unsupported(kName, mtype, __LINE__);
  vob_objsel_kind_t kind = kKindNone;
  if (with_kind) {
    st = obj_get_selector_kind(v, dbid, &kind);
    if (st != 0) return st;
  }
  char name[kObjVNameSize];
  st = obj_get_any_name(v, dbid, nullptr, 0, sizeof name, name);
  if (st != 0) return st;
  // Named kinds are qualified with the VOB's mount directory; kinds 1 and 10 go out without it.
  const int with_vob = mtype != 1 && mtype != 10;
  return obj_build_genl_selector(selector, name, v, with_vob, kind, size);
}

// The general form with the kind included; obj_get_replica_selector asks for it without.
tbs_status_t obj_get_selector(vobh_t v, tbs_dbid_t dbid, size_t size, char *selector) {
  return obj_get_genl_selector_from_dbid(dbid, v, 1, size, selector);
}

// Needs no database lookup of the object, so it also serves an oid that this VOB does not know, as
// in obj_get_replica_selector.
tbs_status_t obj_get_genl_selector_from_oid(vobh_t v, const tbs_oid_t *oid, size_t size,
                                            char *selector) {
  if (oid == nullptr) return invalid_input("obj_get_genl_selector_from_oid", __LINE__);
  return obj_build_genl_selector(selector, obj_v_oid_text(*oid).c_str(), v, 1, kKindOid, size);
}

// Names both object and VOB by identifier. It takes no VOB handle, so it works when the VOB cannot
// be opened.
tbs_status_t obj_build_uselector(const tbs_oid_t *obj_oid, const tbs_oid_t *vob_oid, size_t size,
                                 char *selector) {
  static const char kName[] = "obj_build_uselector";
  if (obj_oid == nullptr || vob_oid == nullptr || size == 0 || selector == nullptr)
    return invalid_input(kName, __LINE__);
  const tbs_uuid_t vob_uuid = as_uuid(*vob_oid);
  char uuid[64];
  // The VOB part is the UUID behind a fixed prefix, where obj_build_genl_selector uses the mount
  // directory.
  const std::string vob_part = std::string("vobuuid:") + tbs_uuid_to_str(&vob_uuid, uuid);
  if (utl_create_objsel(kKindOid, obj_v_oid_text(*obj_oid).c_str(), vob_part.c_str(), size,
                        selector) != 0)
    return obj_v_too_small(__LINE__);
  return 0;
}

tbs_status_t obj_get_uselector(vobh_t v, tbs_dbid_t dbid, size_t size, char *selector) {
  if (!VOB_CHECK_HANDLE(v, kObjVModule)) return TBS_ST_ERROR;
  tbs_oid_t obj_oid{}, vob_oid{};
  tbs_status_t st = map_obj_get_oid(v, dbid, &obj_oid);
  if (st == 0) st = map_get_vob_oid(v, &vob_oid);
  if (st != 0) return st;
  return obj_build_uselector(&obj_oid, &vob_oid, size, selector);
}

// Tries the most readable selector first: by name, then by object oid within the VOB, and by oid
// and VOB UUID when no handle can be had.
tbs_status_t obj_get_replica_selector(const tbs_oid_t *vob_oid, const tbs_oid_t *obj_oid,
                                      size_t size, char *selector) {
  if (vob_oid == nullptr || obj_oid == nullptr)
    return invalid_input("obj_get_replica_selector", __LINE__);
  vobh_t v = nullptr;
  const tbs_status_t st = map_vob_oid_to_vobh(vob_oid, 1, &v, nullptr);
  // Denied access does not fall back to the UUID form; it is reported as invalid input.
  if (st == TBS_ST_EACCES) return TBS_ST_EINVAL;
  if (st != 0 || v == nullptr) return obj_build_uselector(obj_oid, vob_oid, size, selector);
  tbs_dbid_t dbid = 0;
  // Status 0 alone is not enough: a zero dbid also means that the object is not known here.
  if (map_obj_oid_to_dbid(v, obj_oid, &dbid) == 0 && dbid != 0)
    return obj_get_genl_selector_from_dbid(dbid, v, 0, size, selector);
  return obj_get_genl_selector_from_oid(v, obj_oid, size, selector);
}

// --- Snapshot views ---

int obj_check_for_ws_update(ws_handle_t *ws, const char *name, int warn) {
  // Returns 1 only while a load is running, 0 otherwise. Callers treat 1 as a reason to leave the
  // workspace alone.
  if (ws == nullptr) return 0;
  int automatic = 0;
  // An automatic view is not held back by a running load.
  if (ws_get_is_automatic_view(ws, &automatic) == 0 && automatic) return 0;
  int32_t state = 0;
  int64_t start = 0, further = 0;
  char user[256] = "", process[256] = "";
  // If the load information cannot be read, the workspace counts as free and the caller's update
  // goes ahead.
  if (ws_get_load_info(ws, &state, &start, &further, user, sizeof user, process,
                       sizeof process) != 0 ||
      state != kWsLoading)
    return 0;
  // Without warn the answer is silent. With it the user sees who is loading and since when, led by
  // the name if the caller gave one.
  if (warn) {
    const std::string when = date_fmt_long_date_time(int64_t(start));
    if (!obj_v_empty(name))
      imsg_print(IMSG_KIND_WARNING, objt(), kObjWsBusyName, name, when.c_str(), user, process);
    else
      imsg_print(IMSG_KIND_WARNING, objt(), kObjWsBusy, when.c_str(), user, process);
    imsg_print(IMSG_KIND_WARNING_PLAIN, objt(), kObjWsBusyResync);
  }
  return 1;
}

// Returns 0 without doing anything when the tag is empty or the oid missing or null, so callers
// can pass on what they have.
tbs_status_t obj_load_ws_elem_oid(vobh_t v, const tbs_oid_t *oid, const char *tag, vob_op_t op) {
  if (obj_v_empty(tag) || oid == nullptr || vob::is_null(*oid)) return 0;
  if (!VOB_CHECK_HANDLE(v, kObjVModule)) return TBS_ST_ERROR;
  // The view is declared before the workspace so that it is destroyed after it: the workspace
  // handle was obtained from this view handle.
  OwnedView view;
  OwnedWs ws;
  tbs_status_t st = open_ws(tag, view, ws);
  if (st != 0 || ws.ws == nullptr) return st;
  // Checked only after a usable workspace was found, so an operation outside the table is an error
  // for a snapshot view but goes unnoticed for a dynamic or busy one.
  const int32_t code = ws_code(WsCall::update_obj, op);
  if (code < 0) return unhandled_op(op, __LINE__);
  tbs_uuid_t replica{};
  st = map_get_replica_uuid(v, &replica);
  if (st != 0) return st;
  return ws_vob_op_update_obj(ws.ws, &replica, oid, code);
}

// Passes the oid on as it is and does not map a version to its element; obj_inval_obj does that
// mapping itself.
tbs_status_t obj_load_ws_elem(vobh_t v, tbs_dbid_t dbid, const char *tag, vob_op_t op) {
  if (obj_v_empty(tag) || dbid == 0) return 0;
  if (!VOB_CHECK_HANDLE(v, kObjVModule)) return TBS_ST_ERROR;
  tbs_oid_t oid{};
  const tbs_status_t st = map_obj_get_oid(v, dbid, &oid);
  if (st != 0) return st;
  return obj_load_ws_elem_oid(v, &oid, tag, op);
}

// The counterpart of obj_load_ws_elem_oid for a name in a directory. An empty name is also nothing
// to do.
tbs_status_t obj_load_ws_name_oid(vobh_t v, const tbs_oid_t *dir_oid, const tbs_oid_t *obj_oid,
                                  const char *name, const char *tag, vob_op_t op) {
  if (obj_v_empty(tag) || dir_oid == nullptr || vob::is_null(*dir_oid) || obj_v_empty(name))
    return 0;
  if (!VOB_CHECK_HANDLE(v, kObjVModule)) return TBS_ST_ERROR;
  OwnedView view;
  OwnedWs ws;
  tbs_status_t st = open_ws(tag, view, ws);
  if (st != 0 || ws.ws == nullptr) return st;
  // Names have their own code column, in which operations 17 and 55 both become 6.
  const int32_t code = ws_code(WsCall::update_name, op);
  if (code < 0) return unhandled_op(op, __LINE__);
  tbs_uuid_t replica{};
  st = map_get_replica_uuid(v, &replica);
  if (st != 0) return st;
  // The object layer does not know the directory's workspace pathname here.
  (void)obj_oid;
  return ws_vob_op_update_name(ws.ws, &replica, dir_oid, nullptr, name, code);
}

// Loads one version at the pathname, then drops the view's cached names and reports whether the
// file there counts as modified. A status of 0 does not prove a load: a pathname outside a
// snapshot view and a busy workspace return it too.
tbs_status_t obj_set_ws_version(vobh_t v, tbs_dbid_t element, tbs_dbid_t version,
                                const char *pname, int sw, const char *tag, vob_op_t op,
                                int *modified) {
  // Cleared before the first return, so the caller can read it on every path.
  if (modified != nullptr) *modified = 0;
  if (obj_v_empty(pname) || obj_v_empty(tag) || version == 0) return 0;
  if (!VOB_CHECK_HANDLE(v, kObjVModule)) return TBS_ST_ERROR;
  OwnedWs ws;
  char rel[1023] = "";
  if (ws_get_view_ext(pname, 0, &ws.ws, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr,
                      sizeof rel, rel) != 0 || ws.ws == nullptr) return 0;
  if (obj_check_for_ws_update(ws.ws, pname, 1) != 0) return 0;
  tbs_oid_t version_oid{};
  tbs_status_t st = map_obj_get_oid(v, version, &version_oid);
  if (st != 0) return st;
  const int32_t code = ws_code(WsCall::load_scope_ver, op);
  if (code < 0) return unhandled_op(op, __LINE__);
  const std::string scope = std::string("\\") + rel;
  // The status is kept, not tested: the steps below run even after a failed load, and the caller
  // gets it at the end. The sense of sw is inverted for the call.
  st = ws_vob_op_load_scope_ver(ws.ws, scope.c_str(), &version_oid, !sw, code);
  // The view's cached names of the element go: its loaded version changed.
  tbs_oid_t elem_oid{};
  tbs_uuid_t replica{};
  view_clnt_handle_t *view = nullptr;
  // Best effort: without an element, its oid, the replica or a view handle the step is skipped,
  // and its result does not change the status. The view handle comes from the workspace and is not
  // freed here.
  if (element != 0 && map_obj_get_oid(v, element, &elem_oid) == 0 &&
      map_get_replica_uuid(v, &replica) == 0 &&
      (view = ws_get_view_handle(ws.ws, 0)) != nullptr)
    (void)view_inval_set_ws_version(view, replica, elem_oid);
  tbs_fstat_db_t fstat{};
  int error = 0;
  int changed = 0;
  // Done after the load, so it judges the file as it is now. Here the relative pathname goes in
  // without the leading separator.
  if (tbs_get_fstat_db(pname, 0, &fstat, &error) == 0 &&
      ws_is_modified_wso(ws.ws, 0, rel, &fstat, nullptr, &changed) == 0 && changed &&
      modified != nullptr)
    *modified = 1;
  return st;
}

tbs_status_t obj_move_ws_obj(const char *src_dir, const char *name, const char *dst_dir,
                             const char *new_name) {
  // A source outside a snapshot view leaves nothing to move and returns 0; a destination outside
  // one is an error once the source is inside.
  if (obj_v_empty(src_dir) || obj_v_empty(dst_dir)) return 0;
  OwnedWs src, dst;
  char src_rel[1023] = "", dst_rel[1023] = "";
  if (ws_get_view_ext(src_dir, 0, &src.ws, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr,
                      sizeof src_rel, src_rel) != 0 || src.ws == nullptr)
    return 0;
  // The order of the tests matters: the destination's oid may be read only after its handle is
  // known to exist. Two handles are the same workspace when their oids match.
  const bool same = ws_get_view_ext(dst_dir, 0, &dst.ws, 0, nullptr, 0, nullptr, 0, nullptr, 0,
                                    nullptr, sizeof dst_rel, dst_rel) == 0 &&
                    dst.ws != nullptr &&
                    tbs_oid_eq(ws_get_ws_oid(src.ws), ws_get_ws_oid(dst.ws));
  if (!same) {
    imsg_print(IMSG_KIND_ERROR, objt(), kObjMoveSameView);
    imsg_print(IMSG_KIND_ERROR_PLAIN, objt(), kObjMoveUnable, dst_dir, "\\",
               new_name != nullptr ? new_name : "");
    return TBS_ST_ERROR;
  }
  // One check covers both ends, because source and destination are the same workspace by now. A
  // busy one is warned about and left unchanged, with status 0.
  if (obj_check_for_ws_update(src.ws, name, 1) != 0) return 0;
  const std::string from = std::string("\\") + src_rel;
  const std::string to = std::string("\\") + dst_rel;
  return ws_vob_op_rename_scope(src.ws, from.c_str(), name, to.c_str(), new_name);
}

// --- Invalidation ---

tbs_status_t obj_inval_elem_oid(vobh_t v, const tbs_oid_t *elem_oid, const char *tag,
                                vob_op_t op, int no_ws_update) {
  if (obj_v_empty(tag) || elem_oid == nullptr) return 0;
  if (!VOB_CHECK_HANDLE(v, kObjVModule)) return TBS_ST_ERROR;
  // The caller already names the element, so the same oid serves the view and the workspace, with
  // no lookup.
  return inval_object(v, *elem_oid, tag, op, no_ws_update, [&](tbs_oid_t *out) {
    *out = *elem_oid;
    return tbs_status_t(0);
  });
}

// For a version the two stages get different oids: the view is told the version's own, the
// workspace loads its element. For other kinds both are the same.
tbs_status_t obj_inval_obj(vobh_t v, tbs_dbid_t dbid, const char *tag, vob_op_t op,
                           int no_ws_update) {
  if (obj_v_empty(tag) || dbid == 0) return 0;
  if (!VOB_CHECK_HANDLE(v, kObjVModule)) return TBS_ST_ERROR;
  tbs_oid_t oid{};
  const tbs_status_t st = map_obj_get_oid(v, dbid, &oid);
  if (st != 0) return st;
  return inval_object(v, oid, tag, op, no_ws_update, [&](tbs_oid_t *out) {
    int32_t mtype = 0;
    tbs_dbid_t elem = 0;
    // Runs inside inval_object and only if a workspace load follows; an error here is reported
    // there as trouble with the workspace.
    tbs_status_t got = map_obj_get_mtype(v, dbid, &mtype);
    if (got == 0) got = element_of(v, dbid, mtype, &elem);
    if (got == 0) got = map_obj_get_oid(v, elem, out);
    return got;
  });
}

}  // extern "C"

namespace {

// The name forms: the view is told with `view_dir`; a snapshot view loads the name in the
// directory element `ws_dir`.
tbs_status_t inval_name(vobh_t v, const tbs_oid_t &view_dir, const tbs_oid_t *ws_dir,
                        const tbs_oid_t *obj_oid, const char *name, int lost_found,
                        const char *tag, vob_op_t op, int no_ws_update) {
  tbs_uuid_t replica{};
  tbs_status_t st = map_get_replica_uuid(v, &replica);
  if (st != 0) return st;
  int snapshot = 0;
  // The view fills in snapshot, so the kind of view is known only after this call succeeds.
  st = view_inval_name(tag, &replica, &view_dir, name, 1, &snapshot);
  if (st != 0) {
    op_failed(IMSG_KIND_WARNING, "view_inval_name", st);
    imsg_print(IMSG_KIND_WARNING, objt(), kObjTroubleName, name != nullptr ? name : "",
               tbs_strerror(st));
    return st;
  }
  if (!snapshot || no_ws_update) return 0;
  // The user is warned about lost+found before the load, and the load is still tried.
  if (lost_found) {
    imsg_print(IMSG_KIND_WARNING, objt(), kObjLostFound);
    imsg_print(IMSG_KIND_WARNING, objt(), kObjLostFoundUpdate);
  }
  // A missing workspace directory is treated like a failed load, so the user is told that the
  // workspace still needs its own update.
  st = ws_dir != nullptr ? obj_load_ws_name_oid(v, ws_dir, obj_oid, name, tag, op)
                         : TBS_ST_ERROR;
  if (st != 0) {
    imsg_print(IMSG_KIND_WARNING, objt(), kObjWsTroubleName, name != nullptr ? name : "",
               tbs_strerror(st));
    imsg_print(IMSG_KIND_WARNING_PLAIN, objt(), kObjWsSeparateUpdate);
  }
  return st;
}

}  // namespace

extern "C" {

// Takes the directory as a dbid and derives two oids: the directory as given for the view, and its
// element for the workspace. Both are fetched up front, so a failed lookup leaves the view untold.
tbs_status_t obj_inval_name(vobh_t v, tbs_dbid_t dir, const tbs_oid_t *obj_oid,
                            const char *name, int lost_found, const char *tag, vob_op_t op,
                            int no_ws_update) {
  if (obj_v_empty(tag) || dir == 0) return 0;
  if (!VOB_CHECK_HANDLE(v, kObjVModule)) return TBS_ST_ERROR;
  tbs_oid_t dir_oid{}, dir_elem_oid{};
  int32_t mtype = 0;
  tbs_dbid_t dir_elem = 0;
  tbs_status_t st = map_obj_get_oid(v, dir, &dir_oid);
  if (st == 0) st = map_obj_get_mtype(v, dir, &mtype);
  if (st == 0) st = element_of(v, dir, mtype, &dir_elem);
  if (st == 0) st = map_obj_get_oid(v, dir_elem, &dir_elem_oid);
  if (st != 0) return st;
  return inval_name(v, dir_oid, &dir_elem_oid, obj_oid, name, lost_found, tag, op, no_ws_update);
}

// For callers that already hold both directory oids. The workspace one may be null, which matters
// only when a snapshot view has to be loaded.
tbs_status_t obj_inval_name_oid(vobh_t v, const tbs_oid_t *dir_oid_view,
                                const tbs_oid_t *dir_oid_ws, const char *name, const char *tag,
                                vob_op_t op, int no_ws_update) {
  if (obj_v_empty(tag) || dir_oid_view == nullptr) return 0;
  if (!VOB_CHECK_HANDLE(v, kObjVModule)) return TBS_ST_ERROR;
  return inval_name(v, *dir_oid_view, dir_oid_ws, nullptr, name, 0, tag, op, no_ws_update);
}

// Has no VOB handle, so it can tell the view but not load a workspace.
tbs_status_t obj_inval_oid_name_oid(const tbs_uuid_t *replica, const tbs_oid_t *dir_oid,
                                    const char *name, const char *tag, vob_op_t, int no_ws_update) {
  if (obj_v_empty(tag)) return 0;
  int snapshot = 0;
  const tbs_status_t st = view_inval_name_oid(tag, replica, dir_oid, name, 1, &snapshot);
  if (st != 0) {
    op_failed(IMSG_KIND_WARNING, "view_inval_name_oid", st);
    imsg_print(IMSG_KIND_WARNING, objt(), kObjTroubleName, name != nullptr ? name : "",
               tbs_strerror(st));
    return st;
  }
  // The snapshot view's files stay as they were. The user gets a warning, but the caller sees 0.
  if (snapshot && !no_ws_update) imsg_print(IMSG_KIND_WARNING, objt(), kObjWsNotUpdated);
  return 0;
}

}  // extern "C"
