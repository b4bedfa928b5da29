// Readable copies of versions (cleartext handles): the file itself when it is on disk, a copy
// fetched from the view's host for a snapshot view, the server's cleartext translated to a
// local pathname otherwise; and whether a view uuid or tag is a snapshot view by its registry
// entries.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "brokd/rgy.h"
#include "ks/fileutl.h"
#include "ks/fileutl_name.h"
#include "ks/fileutl_tmp.h"
#include "ks/stg.h"
#include "nt/unixemu.h"
#include "tbs/tbs_product.h"
#include "view/clnt/view_clnt.h"
#include "view/ws/view_ws_prop.h"
#include "view/ws/ws_lookup.h"
#include "view/ws/ws_name.h"
#include "view/ws/ws_xfer.h"
#include "vob/api/vob_ob.h"
#include "ws_priv.h"

namespace {

namespace ws_cltxt {


constexpr const char kNyiCopyin[] = "NYI: copyin view private objects.\n";
constexpr const char kBadCltxt[] = "cleartext pathname \"%s\" lies outside the VOB storage.\n";
constexpr const char kNoReplica[] = "no VOB replica is known for the cleartext's object.\n";
constexpr const char kSnapshotAttr[] = "snapshot";
// The mtype that both ways of getting a handle refuse with kIsDir, as there is no cleartext to
// hand out for it.
constexpr int32_t kDirVersion = 3;
constexpr tbs_status_t kIsDir = 1071;

// Looks at whole components only: "a\..\b" is found, "a..b" is not. The loop also takes the
// component after the last separator, so "a\.." is found.
bool has_dotdot(const std::string &p) {
  size_t at = 0;
  while (at <= p.size()) {
    size_t end = at;
    while (end < p.size() && !ws::is_sep(p[end])) ++end;
    if (p.compare(at, end - at, "..") == 0 && end - at == 2) return true;
    at = end + 1;
  }
  return false;
}

// Adds a backslash only when neither side brings a separator: "stg" and "s\1" give "stg\s\1". An
// empty side gives the other one unchanged.
std::string join(const std::string &a, const std::string &b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return ws::is_sep(a.back()) || ws::is_sep(b.front()) ? a + b : a + "\\" + b;
}

// Copies pname into a new handle that view_cltxt_free_handle must release. On failure out is left
// alone, which is why the callers set it to null first. With is_temp set, freeing the handle also
// deletes the file.
tbs_status_t make_handle(const char *pname, int from_view, int is_temp,
                         view_cltxt_handle_t **out) {
  // Checked before the allocation, and it is what makes the strcpy below fit.
  if (std::strlen(pname) >= ws::kPathSize) {
    ws::buffer_too_small(ws::kFacility, __FILE__, __LINE__);
    return TBS_ST_ENAMETOOLONG;
  }
  auto *h = static_cast<view_cltxt_handle_t *>(stg_malloc(sizeof(view_cltxt_handle_t)));
  if (h == nullptr) return TBS_ST_ENOMEM;
  std::memset(h, 0, sizeof *h);
  std::strcpy(h->pname, pname);
  h->from_view = from_view;
  h->is_temp = is_temp;
  *out = h;
  return 0;
}

// The common part of both handle forms: the cleartext of `object` in `view`.
tbs_status_t from_view(view_clnt_handle_t *view, const view_fhandle_t *object,
                       const tbs_uuid_t *replica, view_cltxt_handle_t **out) {
  char cltxt[ws::kPathSize] = "";
  uint32_t len = 0;
  int is_vob = 0;
  // The server also tells whether the cleartext belongs to a VOB or to the view itself, which
  // decides whose uuid is used from here on.
  tbs_status_t st = view_cltxt(view, object, sizeof cltxt, &len, cltxt, &is_vob);
  if (st != 0) return st;
  int snapshot = 0;
  st = view_ws_is_ws_view(view, &snapshot);
  if (st != 0) return st;
  const tbs_uuid_t view_uuid = view_get_uuid(view);
  // An object of a VOB is found by the VOB replica, a view's own object by the uuid of its view.
  const tbs_uuid_t *source = is_vob ? replica : &view_uuid;
  // A file handle alone does not tell its object's VOB: without the replica there is no VOB
  // to fetch from or to translate by.
  if (source == nullptr) {
    tbs_log_int_error(ws::kFacility, kNoReplica, -1, __FILE__, __LINE__, nullptr);
    return TBS_ST_ERROR;
  }
  if (snapshot) {
    char tmp[ws::kPathSize] = "";
    // Creates an empty file to claim the name. It is closed at once because ws_xfer_recvfile takes
    // the pathname, not the stream.
    FILE *f = fileutl_tmpfile_ext_binary(nullptr, "dezoless", nullptr, tmp, sizeof tmp);
    if (f == nullptr) {
      imsg_print_shared(IMSG_KIND_ERROR, ws::kFacility, view::common(), view::CMSG_OPERATION_FAILED,
                        "fileutl_tmpfile_ext_binary", std::strerror(errno));
      return TBS_ST_ERROR;
    }
    std::fclose(f);
    st = ws_xfer_recvfile(is_vob, source, cltxt, tmp, nullptr);
    if (st == 0) {
      // Marked temporary, so the fetched copy goes away with its handle. If no handle can be made,
      // nobody else would know the file, and it is removed here.
      st = make_handle(tmp, 1, 1, out);
      if (st != 0) (void)unix_nt_unlink(tmp);
      return st;
    }
    (void)unix_nt_unlink(tmp);
    // Only a cleartext that was not found falls through to the translation below; any other
    // transfer error is final.
    if (st != TBS_ST_NOT_FOUND) return st;
  }
  char local[ws::kPathSize] = "";
  // The translation refuses objects that are not in a VOB, so a view's own objects can be had only
  // through the fetch above.
  st = ws_xlate_cltxt_pname(is_vob, source, cltxt, sizeof local, local);
  if (st != 0) return st;
  int is_local = 0;
  char here[ws::kPathSize] = "";
  // A pathname local to this host is preferred, and the translated one serves if there is none. In
  // both cases is_temp is 0, since this is the stored file itself and freeing the handle must not
  // delete it.
  if (fileutl_get_local_path(local, &is_local, here, sizeof here) == 0 && is_local)
    return make_handle(here, 1, 0, out);
  return make_handle(local, 1, 0, out);
}

// The `view_object` entry of a view uuid: whether its attributes say "snapshot".
tbs_status_t is_ws_uuid(const tbs_uuid_t *uuid, int *is_ws) {
  *is_ws = 0;
  rgy_cursor_t *cursor = nullptr;
  rgy_entry_t *entry = nullptr;
  int32_t count = 0;
  tbs_status_t st = rgy_findbyuuid_entry(RGY_DB_VIEW_OBJECT, nullptr, nullptr, RGY_ITEM_VIEW_UUID,
                                         uuid, &cursor, 1, &entry, &count);
  if (cursor != nullptr) (void)rgy_close_cursor(&cursor);
  // A search can succeed and still find nothing, so an empty result is turned into "not found"
  // before the entry is used.
  if (st == 0 && (count == 0 || entry == nullptr)) st = TBS_ST_NOT_FOUND;
  if (st == 0) {
    const char *attrs = nullptr;
    // An entry without attributes is no error: the view simply does not count as a snapshot view.
    if (rgy_getstring_from_entry_const(entry, RGY_ITEM_ATTRIBUTES, &attrs) == 0 &&
        attrs != nullptr) {
      // Searched in a copy, because rgy_find_attrval takes a writable buffer. Only the presence of
      // the attribute counts, not its value.
      std::string text = attrs;
      char *value = nullptr;
      *is_ws = rgy_find_attrval(text.data(), kSnapshotAttr, &value) == 0 ? 1 : 0;
    }
  }
  if (entry != nullptr) (void)rgy_delete_entry(&entry);
  return st;
}

}  // namespace ws_cltxt

}  // namespace

extern "C" {

// Tries the disk first and asks the view only when the file does not exist. A file found on disk
// is used as it is, with from_view 0, and freeing its handle does not delete it.
tbs_status_t view_cltxt_get_handle(const char *pname, view_cltxt_handle_t **handle_out) {
  ws::trace_called(ws::kFacility, "view_cltxt_get_handle");
  *handle_out = nullptr;
  struct stat st_buf {};
  if (unix_nt_stati64(pname, &st_buf) == 0) {
    if (S_ISDIR(st_buf.st_mode)) return ws_cltxt::kIsDir;
    return ws_cltxt::make_handle(pname, 0, 0, handle_out);
  }
  // Other errors, such as denied access, are returned, since they do not show that the name is
  // missing from the disk.
  if (errno != ENOENT) return tbs_errno2status(errno);
  view_clnt_handle_t *view = nullptr;
  view_fhandle_t obj{};
  view_vstat_t attrs{};
  tbs_uuid_t replica{};
  tbs_status_t st = view_ws_lookup_pn(pname, 1, 0, &view, &obj, &attrs, nullptr, nullptr,
                                      nullptr, nullptr, &replica, nullptr, nullptr, 0, nullptr);
  // The lookup's general error is reported as a missing file, in line with what the disk said.
  if (st == TBS_ST_ERROR) st = TBS_ST_ENOENT;
  if (st == 0 && attrs.mtype == ws_cltxt::kDirVersion) st = ws_cltxt::kIsDir;
  if (st == 0) st = ws_cltxt::from_view(view, &obj, &replica, handle_out);
  // Released after from_view, which still needs the view, and on failed lookups too if they left a
  // handle.
  if (view != nullptr) view_free_handle(view);
  return st;
}

// The view stays the caller's. No replica uuid is known on this path, so an object kept in a VOB
// ends in the kNoReplica error; pathname lookups do not have this limit.
tbs_status_t view_cltxt_get_handle_from_fh(view_clnt_handle_t *view, const view_fhandle_t *object,
                                           view_cltxt_handle_t **handle_out) {
  ws::trace_called(ws::kFacility, "view_cltxt_get_handle_from_fh");
  *handle_out = nullptr;
  view_vstat_t attrs{};
  const tbs_status_t st = view_getattr(view, object, nullptr, &attrs, nullptr, nullptr, nullptr);
  if (st != 0) return st;
  if (attrs.mtype == ws_cltxt::kDirVersion) return ws_cltxt::kIsDir;
  return ws_cltxt::from_view(view, object, nullptr, handle_out);
}

// Either output may be null. The pathname points into the handle, so it must not be used after
// view_cltxt_free_handle.
tbs_status_t view_cltxt_get_pname(const view_cltxt_handle_t *handle, int *from_view_out,
                                  const char **pname_out) {
  if (handle == nullptr) return TBS_ST_ERROR;
  if (from_view_out != nullptr) *from_view_out = handle->from_view;
  if (pname_out != nullptr) *pname_out = handle->pname;
  return 0;
}

// A null or already freed handle is accepted and gives 0, because the caller's pointer is cleared
// on the way out.
tbs_status_t view_cltxt_free_handle(view_cltxt_handle_t **handle) {
  if (handle == nullptr || *handle == nullptr) return 0;
  if ((*handle)->is_temp) (void)unix_nt_unlink((*handle)->pname);
  stg_free(*handle);
  *handle = nullptr;
  return 0;
}

// From here on a fetched copy belongs to the caller: freeing the handle leaves the file on disk.
// The handle itself must still be freed.
tbs_status_t view_cltxt_retain_cltxt(view_cltxt_handle_t **handle) {
  if (handle == nullptr || *handle == nullptr) return TBS_ST_ERROR;
  (*handle)->is_temp = 0;
  return 0;
}

// Turns a cleartext name relative to VOB storage into a pathname usable here. The VOB's own
// translation comes first, then its storage pathname, then its file-system name. On failure out is
// left empty.
tbs_status_t ws_xlate_cltxt_pname(int is_vob_object, const tbs_uuid_t *replica_uuid,
                                  const char *cltxt_rel, size_t size, char *out) {
  ws::trace_called(ws::kFacility, "ws_xlate_cltxt_pname");
  if (out != nullptr && size > 0) out[0] = '\0';
  if (!is_vob_object) {
    tbs_log_int_error(ws::kFacility, ws_cltxt::kNyiCopyin, -1, __FILE__, __LINE__, nullptr);
    return TBS_ST_ERROR;
  }
  const std::string rel = cltxt_rel != nullptr ? cltxt_rel : "";
  // Only VOB storage files are copied into a workspace: a pathname that climbs out is refused.
  if (ws_cltxt::has_dotdot(rel)) {
    tbs_log_int_error(ws::kFacility, ws_cltxt::kBadCltxt, -1, __FILE__, __LINE__, nullptr, rel.c_str());
    return TBS_ST_ERROR;
  }
  ws_vobh_t vob = nullptr;
  tbs_status_t st = ws_get_vob(&vob, 0, replica_uuid);
  if (st != 0) return st;
  char translated[ws::kPathSize] = "";
  st = vob_ob_translate_pathname(vob, rel.c_str(), sizeof translated, translated);
  if (st != 0) return st;
  std::string result;
  // An empty translation is not an error; it means that the pathname has to be built from the
  // storage directory.
  if (translated[0] != '\0') {
    result = translated;
  } else {
    char host[256] = "", stg[ws::kPathSize] = "";
    st = vob_ob_get_stg_pname(vob, sizeof stg, stg);
    if (st != 0) return st;
    if (stg[0] == '\0' || std::strcmp(stg, "<no-gpath>") == 0) {
      // A remote VOB is reached by its file-system name.
      st = vob_ob_get_fsname(vob, sizeof host, host, sizeof stg, stg);
      if (st != 0) return st;
      if (stg[0] == '\0' || std::strcmp(stg, "<no-gpath>") == 0) return TBS_ST_ERROR;
    }
    result = ws_cltxt::join(stg, rel);
    // A second check on the joined result: it must still lie in the storage directory, whatever
    // form the relative name had.
    if (!fileutl_pname_equal_or_parent(stg, result.c_str())) {
      tbs_log_int_error(ws::kFacility, ws_cltxt::kBadCltxt, -1, __FILE__, __LINE__, nullptr, rel.c_str());
      return TBS_ST_ERROR;
    }
  }
  // Two limits apply, the caller's buffer and the general pathname size. Equality fails because of
  // the terminating null.
  if (result.size() >= size || result.size() >= ws::kPathSize) {
    ws::buffer_too_small(ws::kFacility, __FILE__, __LINE__);
    return TBS_ST_ENAMETOOLONG;
  }
  std::memcpy(out, result.c_str(), result.size() + 1);
  return 0;
}

tbs_status_t view_ws_is_ws_uuid(const tbs_uuid_t *view_uuid, int *is_ws) {
  ws::trace_called(ws::kFacility, "view_ws_is_ws_uuid");
  return ws_cltxt::is_ws_uuid(view_uuid, is_ws);
}

// Takes two registry steps: the tag entry in the default region gives the view uuid, and the entry
// of that uuid gives the attributes.
tbs_status_t view_ws_is_ws_tag(const char *tag, int *is_ws) {
  ws::trace_called(ws::kFacility, "view_ws_is_ws_tag");
  *is_ws = 0;
  char *region = nullptr;
  tbs_status_t st = rgy_get_default_region(&region);
  if (st != 0) return st;
  rgy_cursor_t *cursor = nullptr;
  rgy_entry_t *entry = nullptr;
  int32_t count = 0;
  st = rgy_findbystring_entry(RGY_DB_VIEW_TAG, nullptr, region, RGY_ITEM_TAG, tag, &cursor, 1,
                              &entry, &count);
  if (cursor != nullptr) (void)rgy_close_cursor(&cursor);
  if (st == 0 && (count == 0 || entry == nullptr)) st = TBS_ST_NOT_FOUND;
  tbs_uuid_t uuid{};
  if (st == 0) {
    const char *text = nullptr;
    // A missing uuid, a null text and a text that does not parse all count as "not found". The
    // uuid is parsed into a local before the entry is deleted.
    st = rgy_getstring_from_entry_const(entry, RGY_ITEM_VIEW_UUID, &text) == 0 && text != nullptr &&
                 tbs_str_to_uuid(text, &uuid) == 0
             ? 0
             : TBS_ST_NOT_FOUND;
  }
  if (entry != nullptr) (void)rgy_delete_entry(&entry);
  if (st != 0) return st;
  return ws_cltxt::is_ws_uuid(&uuid, is_ws);
}

}  // extern "C"
