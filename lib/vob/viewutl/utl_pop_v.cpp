// The view update after an uncheckout or checkin: the entries the view server gives for the
// element's name.
#include "utl_pop_v.h"

#include <strings.h>

#include <cstring>


namespace {
namespace utl_pop_v {

// An extended entry: file number, cookie, flags word, a word, the object's oid, its kind, the
// element's oid, a word, the name's length (16 bits) and the name with its terminator.
constexpr size_t kFlagsAt = 8;
constexpr size_t kOidAt = 16;
constexpr size_t kNameLengthAt = 56;
constexpr size_t kHeader = 58;
constexpr uint32_t kFlagSelected = 0x1;
constexpr uint32_t kFlagLoaded = 0x200;

uint32_t get32(const char *p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

size_t get16(const char *p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace utl_pop_v
}  // namespace

namespace vob::viewutl {

tbs_status_t scan_name_entries(const char *buf, size_t used, const char *leaf, NameEntries *out) {
  *out = NameEntries{};
  const size_t leaf_len = std::strlen(leaf);
  for (size_t at = 0; at < used;) {
    const size_t left = used - at;
    if (left < utl_pop_v::kHeader) return TBS_ST_ERROR;
    const char *e = buf + at;
    const size_t n = utl_pop_v::get16(e + utl_pop_v::kNameLengthAt);
    const size_t size = (utl_pop_v::kHeader + n + 1 + 3) & ~size_t(3);
    if (size > left) return TBS_ST_ERROR;
    const char *name = e + utl_pop_v::kHeader;
    if (n == leaf_len && strncasecmp(name, leaf, n) == 0) {
      const uint32_t flags = utl_pop_v::get32(e + utl_pop_v::kFlagsAt);
      if ((flags & utl_pop_v::kFlagSelected) && !out->found) {
        out->found = true;
        std::memcpy(&out->oid, e + utl_pop_v::kOidAt, sizeof out->oid);
      }
      if (flags & utl_pop_v::kFlagLoaded) out->loaded = true;
    }
    at += size;
  }
  return 0;
}

}  // namespace vob::viewutl

#include <cerrno>
#include <string>

#include "ks/date.h"
#include "ks/fileutl_tmp.h"
#include "nt/unixemu.h"
#include "utl_data_v.h"
#include "utl_viewutl_priv.h"
#include "view/clnt/view_clnt_obj.h"
#include "view/clnt/view_clnt_oc.h"
#include "view/clnt/view_mfs.h"
#include "view/clnt/view_xdr_obj.h"
#include "view/ws/view_ws_prop.h"
#include "view/ws/ws.h"
#include "view/ws/ws_scope.h"
#include "view/ws/ws_vob_op.h"
#include "vob/session/obj_v.h"

namespace {
namespace utl_pop_v {

constexpr char kFacility[] = "vob/utl_pop_v";
constexpr vob_op_t kOpCheckin = 13, kOpUncheckout = 27;
constexpr int32_t kMtypeDirElem = 2;
// Load states of a snapshot view.
constexpr int32_t kWsLoaded = 1, kWsUpdating = 3;

void op_failed(const char *call, tbs_status_t st) {
  vob::viewutl::say_common(IMSG_KIND_WARNING, kFacility, vob::viewutl::kCmsgOperationFailed,
                           call, tbs_strerror(st));
}

void unable_to_remove(const char *pname, int error) {
  vob::viewutl::say_common(IMSG_KIND_WARNING, kFacility, vob::viewutl::kCmsgUnableToRemove,
                           pname, imsg_strerror(error));
}

// Splits `pname` into its directory ("." when it has none) and leaf.
void split(const char *pname, std::string *dir, std::string *leaf) {
  const std::string p = pname;
  const size_t at = p.find_last_of("\\/");
  if (at == std::string::npos) {
    *dir = ".";
    *leaf = p;
    return;
  }
  *dir = at == 0 ? p.substr(0, 1) : p.substr(0, at);
  if (dir->size() == 2 && (*dir)[1] == ':') *dir += '\\';
  *leaf = p.substr(at + 1);
}

// A view-private file goes by a unique name first, so that its name is free at once.
tbs_status_t remove_private(const char *pname) {
  char moved[vob::viewutl::kPnameSize];
  if (fileutl_rename_unique(pname, "", sizeof moved, moved) != 0) {
    unable_to_remove(pname, errno);
    return TBS_ST_ERROR;
  }
  if (unix_nt_unlink(moved) != 0) {
    unable_to_remove(moved, errno);
    return TBS_ST_ERROR;
  }
  return 0;
}

struct ViewHandle {
  view_clnt_handle_t *h = nullptr;
  ~ViewHandle() {
    if (h != nullptr) view_free_handle(h);
  }
};

// The workspace of a snapshot view after the VOB changed: its load state, the checked-out
// file kept or removed, and what the caller reloads.  The view server's entries (loaded or not)
// are already in `out`.
tbs_status_t pop_workspace(const vob::viewutl::PopIn &in, view_clnt_handle_t *view, bool is_dir,
                           vob::viewutl::PopOut *out) {
  ws_handle_t *ws = nullptr;
  tbs_status_t st = ws_get_handle_by_viewh(view, &ws);
  if (st != 0) return st;
  int32_t state = kWsLoaded;
  int64_t start = 0, further = 0;
  char user[256] = "", process[256] = "";
  if (ws_get_load_info(ws, &state, &start, &further, user, sizeof user, process,
                       sizeof process) != 0)
    state = kWsLoaded;
  (void)ws_free_handle(&ws);
  if (state == kWsUpdating) {
    const std::string when = date_fmt_long_date_time(start);
    vob::viewutl::say(IMSG_KIND_WARNING, kFacility, vob::VIEWUTL_ROW_AN_UPDATE_OF_THE_SNAPSHOT,
                      when.c_str(), user, process);
    vob::viewutl::say(IMSG_KIND_WARNING_PLAIN, kFacility,
                      vob::VIEWUTL_ROW_ANOTHER_UPDATE_MAY_BE_REQUIRED, in.pname);
    out->update_running = true;
  }
  if (in.uncheckout && !out->update_running && !out->loaded && !out->web && !is_dir)
    vob::viewutl::say(IMSG_KIND_WARNING, kFacility, vob::VIEWUTL_ROW_ELEMENT_IS_NO_LONGER_BEING,
                      in.pname);
  const bool from_source = in.uncheckout || in.src_pname != nullptr;
  if (!is_dir) {
    if (in.keep) {
      // A checkin of the file itself leaves it in place as the new version: the kept copy is
      // a copy then.
      if ((st = vob::viewutl::keep_file(in.pname, !from_source)) != 0) return st;
    } else if (from_source && unix_nt_unlink(in.pname) != 0 && errno != ENOENT) {
      unable_to_remove(in.pname, errno);
      return TBS_ST_ERROR;
    }
  }
  if (from_source) {
    out->reload = true;
  } else if (!is_dir && in.new_version != 0) {
    if ((st = vob::viewutl::reapply_mode(in.vobh, in.new_version, in.pname)) != 0) return st;
  }
  return 0;
}

}  // namespace utl_pop_v
}  // namespace

namespace vob::viewutl {

tbs_status_t pop_view(const PopIn &in, PopOut *out) {
  *out = PopOut{};
  const vob_op_t op = in.uncheckout ? utl_pop_v::kOpUncheckout : utl_pop_v::kOpCheckin;
  const bool is_dir = in.mtype == utl_pop_v::kMtypeDirElem;
  std::string dir, leaf;
  if (is_dir) {
    dir = in.pname;
    leaf = ".";
  } else {
    utl_pop_v::split(in.pname, &dir, &leaf);
  }
  view_vstat_t dir_stat{};
  tbs_oid_t dir_oid{};
  tbs_status_t st =
      view_get_xstat(dir.c_str(), 1, &dir_stat, &dir_oid, nullptr, nullptr, nullptr);
  if (st != 0)
    utl_pop_v::op_failed("view_get_xstat", st);
  else
    (void)obj_inval_name_oid(in.vobh, &dir_oid, nullptr, leaf.c_str(), in.tag, op, 1);

  utl_pop_v::ViewHandle view;
  st = view_get_handle_config("", in.host, in.stg, in.uuid, 0, &view.h);
  if (st != 0) {
    utl_pop_v::op_failed("view_get_handle_config", st);
    return st;
  }
  if (view_get_text_mode(view.h, &out->text_mode) != 0) out->text_mode = 0;
  uint32_t web = 0;
  if ((st = view_getprop(view.h, VIEW_PROP_WEB, &web)) != 0) {
    utl_pop_v::op_failed("view_getprop(webview)", st);
    return st;
  }
  out->web = web != 0;
  int automatic = 0, snapshot = 0;
  if (view_ws_is_automatic_view(view.h, &automatic) == 0) out->automatic = automatic != 0;
  if ((st = view_ws_is_ws_view(view.h, &snapshot)) != 0) {
    utl_pop_v::op_failed("view_ws_is_ws_view", st);
    return st;
  }
  out->snapshot = snapshot != 0;
  view_fhandle_t dir_fh{};
  if ((st = view_get_fhandle(dir.c_str(), 1, &dir_fh)) != 0) {
    utl_pop_v::op_failed("view_get_fhandle", st);
    return st;
  }
  char buf[kReaddirExtBufSize];
  uint32_t last = 0;
  int bytes = 0, complete = 0;
  st = view_readdir_ext(view.h, &dir_fh, 0, leaf.c_str(), 2, sizeof buf, &last, &bytes,
                        &complete, buf);
  if (st != 0) {
    utl_pop_v::op_failed("view_readdir_ext", st);
    return st;
  }
  NameEntries entries;
  if (!complete || bytes < 0 || size_t(bytes) > sizeof buf ||
      scan_name_entries(buf, size_t(bytes), leaf.c_str(), &entries) != 0) {
    tbs_log_int_error(utl_pop_v::kFacility, _tbs_cmsg_tbs_msg_table_adr(), kCmsgUnexpected,
                      __FILE__, __LINE__, nullptr);
    return TBS_ST_ERROR;
  }
  out->loaded = entries.loaded;

  if (out->snapshot) return utl_pop_v::pop_workspace(in, view.h, is_dir, out);
  if (is_dir || !entries.found || tbs_oid_eq(&entries.oid, &TBS_OID_NULL)) return 0;
  // The element's own handle is read before its file goes: the view server is told of the
  // name's new object through it.
  view_fhandle_t elem_fh{};
  if (in.change_oid && (st = view_get_fhandle(in.pname, 1, &elem_fh)) != 0) {
    utl_pop_v::op_failed("view_get_fhandle", st);
    return st;
  }
  if (in.keep) {
    if (keep_file(in.pname, false) != 0) return TBS_ST_ERROR;
  } else if (in.uncheckout || in.src_pname != nullptr || in.src_oid == nullptr ||
             tbs_oid_eq(in.src_oid, &TBS_OID_NULL) || tbs_oid_eq(&entries.oid, in.src_oid)) {
    // No view-private copy of the element is left behind.
    if ((st = utl_pop_v::remove_private(in.pname)) != 0) return st;
  } else if (keep_file(in.pname, false) != 0) {
    return TBS_ST_ERROR;
  }
  if (!in.change_oid) return 0;
  st = view_change_oid(view.h, &elem_fh, 0, nullptr);
  if (st != 0 && st != TBS_ST_NOT_FOUND && st != TBS_ST_ESTALE) {
    vob::viewutl::say_common(IMSG_KIND_WARNING, utl_pop_v::kFacility, vob::viewutl::kCmsgOperationFailedOn, "view_change_oid",
               in.pname, tbs_strerror(st));
    return TBS_ST_ERROR;
  }
  return obj_inval_elem_oid(in.vobh, &entries.oid, in.tag, op, 1) == 0 ? 0 : TBS_ST_ERROR;
}

}  // namespace vob::viewutl
