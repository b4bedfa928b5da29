// The file-system driver interface for views: the block exchange, view information, the
// current view, extended status, file handles and the view-extended pathname.
#include "view/clnt/view_mfs.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "credmap/credmap_map.h"
#include "ks/evutl.h"
#include "ks/fileutl.h"
#include "ks/fileutl_name.h"
#include "ks/imsg.h"
#include "ks/pfm.h"
#include "ks/stg.h"
#include "nt/nterrors.h"
#include "nt/ntutil.h"
#include "tbs/tbs_fstat.h"
#include "tbs/tbs_ident.h"
#include "tbs/tbs_pname.h"
#include "tbs/tbs_product.h"
#include "view/ws/ws_lookup.h"
#include "view_mfs_priv.h"

// The driver reads and writes these records as raw bytes, so their layout may not drift. In the
// view information, four 12-byte text descriptors come first: the third, host, starts at 24 and
// the uuid follows at 48.
static_assert(sizeof(view_mfs_cstring_t) == 12);
static_assert(sizeof(view_mfs_viewinfo_t) == 64);
static_assert(offsetof(view_mfs_viewinfo_t, host) == 24);
static_assert(offsetof(view_mfs_viewinfo_t, uuid) == 48);
static_assert(sizeof(view_mfs_xstat_t) == 88);
static_assert(offsetof(view_mfs_xstat_t, obj_oid) == 4);
static_assert(offsetof(view_mfs_xstat_t, view_uuid) == 20);
static_assert(offsetof(view_mfs_xstat_t, value) == 36);
static_assert(offsetof(view_mfs_xstat_t, flags) == 44);
static_assert(offsetof(view_mfs_xstat_t, uuid2) == 48);
static_assert(sizeof(view_fhandle_t) == 36);
static_assert(sizeof(view_mfs_xattr_t) == 8);
static_assert(sizeof(dezo_cmd_block_t) == 44);
// driver_xstat copies a whole view_vstat_t out of a buffer of this size, so the buffer may be
// larger but never smaller.
static_assert(VIEW_MFS_VSTAT_SIZE >= sizeof(view_vstat_t));

namespace view::mfs {

// Two codes are mapped by hand because callers act on them: EINTR makes the exchange loops send
// the command again, and ENOTTY tells driver_xstat that the command was not accepted. A result of
// 0 is what the callers take as success.
int win_errno(uint32_t win) {
  if (win == NT_ERROR_OPERATION_ABORTED) return EINTR;
  if (win == NT_ERROR_INVALID_FUNCTION) return ENOTTY;
  return nt_win32error2errno(win);
}

// The driver's handles go first and the memory behind them second. In the other order a handle
// would for a moment name freed storage.
Handles::~Handles() {
  for (uint32_t i = 0; i < count_; ++i) dezo_buffer_release(list_[i]);
  for (uint32_t i = 0; i < ncopies_; ++i) stg_free(copies_[i]);
}

// Used for data the caller holds as const or may change. The copy lives as long as this object,
// not just until the function returns.
uint32_t Handles::enter_copy(const void *data, size_t size) {
  if (ncopies_ == kMax) {
    failed_ = true;
    return 0;
  }
  char *copy = static_cast<char *>(stg_malloc(size));
  if (copy == nullptr) {
    failed_ = true;
    return 0;
  }
  memcpy(copy, data, size);
  // The copy is recorded before it is entered, so the destructor frees it even if entering fails.
  copies_[ncopies_++] = copy;
  return enter(copy, size);
}

// Null or empty data gives 0 without marking a failure, which is how an optional argument is
// passed. Real failures set failed_, and it stays set, so a series of entries needs one test at
// the end. The memory is not copied and must outlive this object.
uint32_t Handles::enter(void *data, size_t size) {
  if (data == nullptr || size == 0) return 0;
  if (count_ == kMax || size > UINT32_MAX) {
    failed_ = true;
    return 0;
  }
  const uint32_t h = dezo_buffer_enter(data, uint32_t(size));
  if (h == 0) {
    failed_ = true;
    return 0;
  }
  list_[count_++] = h;
  return h;
}

void in_cstring(Handles &h, const char *text, view_mfs_cstring_t *cs) {
  *cs = {};
  // A null text leaves the descriptor all zero. view_mfs_set_current_view relies on this to send
  // "no view".
  if (text == nullptr) return;
  const size_t n = strlen(text);
  cs->addr = h.enter_copy(text, n + 1);
  // The length leaves out the terminator and the size includes it: "abc" gives 3 and 4.
  cs->length = uint32_t(n);
  cs->size = uint32_t(n + 1);
}

// A text of the pathname pair: the pair's copy is entered itself.  It is already a copy of its
// own, made for this call, so a second one (as a caller's text needs) would only cost an
// allocation and a copy on every call that names a file.
void pair_cstring(Handles &h, char *text, view_mfs_cstring_t *cs) {
  *cs = {};
  if (text == nullptr) return;
  const size_t n = strlen(text);
  cs->addr = h.enter(text, n + 1);
  cs->length = uint32_t(n);
  cs->size = uint32_t(n + 1);
}

// Describes a buffer for the driver to fill: the size is its capacity and the length starts at 0.
// After the exchange, the length that came back goes to end_text.
void out_cstring(Handles &h, char *buffer, size_t capacity, view_mfs_cstring_t *cs) {
  *cs = {};
  if (buffer == nullptr || capacity == 0) return;
  cs->addr = h.enter(buffer, capacity);
  cs->size = uint32_t(capacity);
}

// The length comes from the driver, so it is held within the buffer. With a capacity of 8, a
// length of 3 ends the text at index 3 and a length of 20 ends it at index 7.
void end_text(char *buffer, size_t capacity, uint32_t length) {
  if (buffer == nullptr || capacity == 0) return;
  buffer[length < capacity - 1 ? length : capacity - 1] = '\0';
}

// The pair's strings are entered without a further copy, so handles made from them must be
// released before this runs. Callers keep the pair in a scope outside that of the Handles.
Pair::~Pair() {
  stg_free(abs_);
  stg_free(obj_);
}

// Makes both forms of the name that a command block carries. If a step fails, a string already
// made stays in the object and is freed by the destructor.
tbs_status_t Pair::build(const char *pathname) {
  char buf[VIEW_MFS_PNAME_SIZE];
  if (pathname == nullptr) return TBS_ST_EINVAL;
  if (fileutl_abspn(pathname, buf, sizeof buf) != 0) return tbs_errno2status(errno);
  abs_ = stg_strdup(buf);
  if (abs_ == nullptr) return tbs_errno2status(ENOMEM);
  if (fileutl_absobjpn(pathname, buf, sizeof buf) != 0) return tbs_errno2status(errno);
  obj_ = stg_strdup(buf);
  if (obj_ == nullptr) return tbs_errno2status(ENOMEM);
  return 0;
}

// For a name that is already absolute: it is copied as given, and just the second form is worked
// out.
tbs_status_t Pair::build_from_abs(const char *abs) {
  char buf[VIEW_MFS_PNAME_SIZE];
  abs_ = stg_strdup(abs);
  if (abs_ == nullptr) return tbs_errno2status(ENOMEM);
  if (fileutl_absobjpn(abs, buf, sizeof buf) != 0) return tbs_errno2status(errno);
  obj_ = stg_strdup(buf);
  if (obj_ == nullptr) return tbs_errno2status(ENOMEM);
  return 0;
}

// Prepares a block for one exchange. The block stores handle numbers and no memory, so h has to
// stay alive until the exchange is over.
bool fill(dezo_cmd_block_t *block, uint32_t code, uint32_t flags, const Pair *pair, void *data,
          uint32_t size, Handles &h) {
  *block = {};
  block->cmd = code;
  block->flags = flags;
  if (pair != nullptr) {
    view_mfs_cstring_t a, b;
    pair_cstring(h, pair->abs_copy(), &a);
    pair_cstring(h, pair->obj_copy(), &b);
    block->pname1_addr = a.addr;
    block->pname1_len = a.length;
    block->pname1_size = a.size;
    block->pname2_addr = b.addr;
    block->pname2_len = b.length;
    block->pname2_size = b.size;
  }
  block->data_len = data != nullptr ? size : 0;
  block->data_addr = h.enter(data, size);
  // Also false for a failure that happened in h before this call, so descriptors entered earlier
  // by the caller are covered by the same test.
  return !h.failed();
}

int exchange_once(dezo_view_root_t *root, dezo_cmd_block_t *block, const Handles &h) {
  uint32_t win = 0;
  dezo_mcb_cmd_ext(root, block, h.list(), h.count(), &win);
  return win_errno(win);
}

// An interrupted command is sent again with the same block until it gets another answer. errno_out
// lets a caller tell a failed exchange from a command that the driver carried out and rejected,
// since both end up in the returned status.
tbs_status_t exchange(dezo_view_root_t *root, dezo_cmd_block_t *block, const Handles &h,
                      int *errno_out) {
  int error;
  do {
    error = exchange_once(root, block, h);
  } while (error == EINTR);
  if (errno_out != nullptr) *errno_out = error;
  if (error != 0) return tbs_errno2status(error);
  return tbs_status_t(block->result);
}

// Opens the view root for this one exchange and closes it again. When it cannot be opened, the
// status from the open is returned and nothing is sent.
tbs_status_t send_block(dezo_cmd_block_t *block, const Handles &h) {
  pfm_inhibit();
  tbs_status_t status = 0;
  dezo_view_root_t *root = dezo_view_root_open(&status);
  if (root != nullptr) {
    status = exchange(root, block, h);
    dezo_view_root_close(root);
  }
  pfm_enable();
  return status;
}

// For data that itself contains handles: the caller enters the nested buffers in h first, and the
// same h then names them to the driver along with the record.
tbs_status_t send(uint32_t code, uint32_t flags, const Pair *pair, void *data, uint32_t size,
                  Handles &h) {
  dezo_cmd_block_t block;
  if (!fill(&block, code, flags, pair, data, size, h)) return tbs_errno2status(ENOMEM);
  return send_block(&block, h);
}

// For flat data with nothing nested. The driver may write its answer into data, as
// view_fhandle_common expects.
tbs_status_t send(uint32_t code, uint32_t flags, const Pair *pair, void *data, uint32_t size) {
  Handles h;
  return send(code, flags, pair, data, size, h);
}

}  // namespace view::mfs

namespace {

using namespace view::mfs;

bool view_mfs_no_driver() { return (tbs_dezo_ws_flags() & TBS_WS_NO_DEZO) != 0; }
bool no_ws() { return (tbs_dezo_ws_flags() & TBS_WS_NO_WS) != 0; }

// The four text results a caller may want. A null buffer or a size of 0 leaves that text out of
// the driver's request, so a caller can ask for the host alone.
struct InfoOut {
  char *tag;
  size_t tag_size;
  char *stg;
  size_t stg_size;
  char *host;
  size_t host_size;
  char *hpath;
  size_t hpath_size;
};

// Sends GET_VIEWINFO or GET_PROCVIEWINFO into the caller's buffers.
tbs_status_t ask_info(uint32_t code, const Pair *pair, uint32_t flags, const InfoOut &o,
                      tbs_uuid_t *uuid_out) {
  Handles h;
  // Needs no initializer: each out_cstring call clears its descriptor before doing anything else,
  // and the uuid is cleared below.
  view_mfs_viewinfo_t info;
  out_cstring(h, o.tag, o.tag_size, &info.tag);
  out_cstring(h, o.stg, o.stg_size, &info.stg_path);
  out_cstring(h, o.host, o.host_size, &info.host);
  out_cstring(h, o.hpath, o.hpath_size, &info.host_path);
  info.uuid = {};
  const tbs_status_t status = send(code, flags, pair, &info, sizeof info, h);
  // The texts are terminated after a success and not before, so on failure the caller's buffers
  // must not be read as strings.
  if (status != 0) return status;
  end_text(o.tag, o.tag_size, info.tag.length);
  end_text(o.stg, o.stg_size, info.stg_path.length);
  end_text(o.host, o.host_size, info.host.length);
  end_text(o.hpath, o.hpath_size, info.host_path.length);
  if (uuid_out != nullptr) *uuid_out = info.uuid;
  return 0;
}

tbs_status_t ws_view(const char *pathname, const InfoOut &o, tbs_uuid_t *uuid_out) {
  return ws_get_view(pathname, uuid_out, o.tag_size, o.tag, o.host_size, o.host, o.stg_size,
                     o.stg, o.hpath_size, o.hpath, 0, nullptr);
}

// Without the driver, the workspace layer alone answers. Otherwise the driver is asked first, and
// the workspace layer is a second source when the driver has no answer. is_ws_out tells which of
// them replied.
tbs_status_t view_mfs_view_info(const char *pathname, int lookup, const InfoOut &o,
                                tbs_uuid_t *uuid_out, int *is_ws_out) {
  if (is_ws_out != nullptr) *is_ws_out = 0;
  if (view_mfs_no_driver()) {
    const tbs_status_t status = ws_view(pathname, o, uuid_out);
    if (status == 0 && is_ws_out != nullptr) *is_ws_out = 1;
    return status;
  }
  Pair pair;
  tbs_status_t status = pair.build(pathname);
  if (status != 0) return status;
  status = ask_info(VIEW_MFS_GET_VIEWINFO, &pair, lookup_flags(lookup), o, uuid_out);
  if (status == 0) {
    tbs_strip_ver_ext_chars(o.tag);
    return 0;
  }
  // If the workspace layer fails too, its status is dropped and the driver's is returned.
  if (!no_ws() && ws_view(pathname, o, uuid_out) == 0) {
    if (is_ws_out != nullptr) *is_ws_out = 1;
    return 0;
  }
  return status;
}

// --- Extended status ---

bool null_uuid(const tbs_uuid_t &u) {
  static const tbs_uuid_t zero{};
  return memcmp(&u, &zero, sizeof u) == 0;
}

// The view server host of the owner mapping, kept with the view it was asked for.
tbs_uuid_t owner_view;
// Holds a single answer for the whole process: repeated calls within one view ask once, while
// alternating between two views asks again at each switch.
char owner_host[64];

tbs_status_t view_mfs_map_owner(const char *pathname, int lookup, const tbs_uuid_t &view,
                       view_vstat_t *status) {
  if (null_uuid(owner_view) || memcmp(&owner_view, &view, sizeof view) != 0) {
    InfoOut o{nullptr, 0, nullptr, 0, owner_host, sizeof owner_host, nullptr, 0};
    tbs_uuid_t asked{};
    const tbs_status_t st = view_mfs_view_info(pathname, lookup, o, &asked, nullptr);
    if (st != 0) {
      // The failed request may have left a partial host name. Clearing both parts keeps it from
      // being used for the view cached before, and makes the next call ask again.
      owner_view = {};
      owner_host[0] = '\0';
      return st;
    }
    owner_view = view;
  }
  // Changes the owner fields in the caller's status in place, using the cached host.
  return credmap_fstat_db_remote_to_local(owner_host, &status->fstat);
}

// Where the results go. Each pointer may be null when the caller has no use for that value.
struct XstatOut {
  view_vstat_t *status;
  tbs_oid_t *oid;
  tbs_uuid_t *view_uuid;
  uint32_t *value;
  tbs_uuid_t *uuid2;
};

tbs_status_t ws_xstat(const char *pathname, int follow, const XstatOut &o) {
  view_vstat_t st{};
  tbs_uuid_t view{}, replica{};
  int flag = 0;
  const tbs_status_t status =
      view_ws_lookup_pn(pathname, follow, 0, nullptr, nullptr, &st, nullptr, &view, &flag,
                        nullptr, &replica, nullptr, nullptr, 0, nullptr);
  // Nothing is written through o on failure. xstat depends on this, because the driver's results
  // may already be there when the workspace layer is asked.
  if (status != 0) return status;
  if (o.status) *o.status = st;
  if (o.oid) *o.oid = st.obj_oid;
  if (o.view_uuid) *o.view_uuid = view;
  if (o.value) *o.value = uint32_t(flag);
  if (o.uuid2) *o.uuid2 = replica;
  return 0;
}

// The driver's XSTAT: *absent is set when the device cannot be opened.
tbs_status_t driver_xstat(const Pair &pair, uint32_t flags, view_vstat_t *vstat,
                          view_mfs_xstat_t *rec, bool *absent) {
  Handles h;
  *rec = {};
  // The status does not fit in the exchanged record, so the driver writes it to this separate
  // buffer, named by handle. The alignment matches the structure it is copied into.
  alignas(view_vstat_t) uint8_t buffer[VIEW_MFS_VSTAT_SIZE] = {};
  rec->vstat_addr = h.enter(buffer, sizeof buffer);
  dezo_cmd_block_t block;
  if (!fill(&block, VIEW_MFS_XSTAT, flags, &pair, rec, sizeof *rec, h))
    return tbs_errno2status(ENOMEM);
  pfm_inhibit();
  tbs_status_t status = 0;
  // The open is done here and not through send, because a device that is not there must be told
  // apart from a command that failed: the first lets xstat fall back to the file system's own
  // status.
  dezo_view_root_t *root = dezo_view_root_open_sil(&status, 1);
  if (root == nullptr) {
    pfm_enable();
    *absent = status == TBS_ST_NOT_OBJECT;
    return *absent ? TBS_ST_DEZO_ERROR : status;
  }
  int error = 0;
  status = exchange(root, &block, h, &error);
  dezo_view_root_close(root);
  pfm_enable();
  // The device is there but does not take this command. *absent stays false, so xstat does not use
  // the file system's status in its place.
  if (error == ENOTTY) return TBS_ST_DEZO_ERROR;
  // The exchange succeeded, but the object is not in a view. This becomes a failure status and
  // vstat is left as it was.
  if (status == 0 && (rec->flags & VIEW_MFS_XSTAT_NOT_VIEW)) return TBS_ST_NOT_OBJECT;
  if (status == 0) memcpy(vstat, buffer, sizeof *vstat);
  return status;
}

void copy_out(const XstatOut &o, const view_vstat_t &st, const tbs_oid_t &oid,
              const tbs_uuid_t &view, uint32_t value, const tbs_uuid_t &uuid2) {
  if (o.status) *o.status = st;
  if (o.oid) *o.oid = oid;
  if (o.view_uuid) *o.view_uuid = view;
  if (o.value) *o.value = value;
  if (o.uuid2) *o.uuid2 = uuid2;
}

// Combines up to three sources: the driver, the file system's own status if the driver is absent,
// and the workspace layer, which can replace the answer of either. The owner mapping comes last
// because it needs the view that was finally found.
tbs_status_t xstat(const char *pathname, int lookup, int follow, int credmap,
                   const XstatOut &o) {
  const uint32_t flags = (follow ? 0u : VIEW_MFS_NOFOLLOW) | (lookup ? VIEW_MFS_LOOKUP : 0u);
  if (view_mfs_no_driver() && !no_ws()) return ws_xstat(pathname, follow, o);
  Pair pair;
  tbs_status_t result = pair.build(pathname);
  if (result != 0) return result;
  view_vstat_t vstat{};
  view_mfs_xstat_t rec;
  bool absent = false;
  result = driver_xstat(pair, flags, &vstat, &rec, &absent);
  bool ask_ws;
  tbs_uuid_t view{};
  if (absent) {
    // No driver: the file system's own status, with no view behind it.
    int error = 0;
    vstat = {};
    // A failure here is not final: the workspace layer may still know a name that the file system
    // cannot find.
    if (tbs_get_fstat_db(pathname, int(flags & VIEW_MFS_NOFOLLOW), &vstat.fstat, &error) != 0) {
      result = tbs_errno2status(error);
      ask_ws = true;
    } else {
      copy_out(o, vstat, tbs_oid_t{}, tbs_uuid_t{}, 0, tbs_uuid_t{});
      result = 0;
      ask_ws = !no_ws();
    }
  } else if (result != 0) {
    ask_ws = true;
  } else {
    copy_out(o, vstat, rec.obj_oid, rec.view_uuid, rec.value, rec.uuid2);
    view = rec.view_uuid;
    // A type of 0 from the driver means it did not identify the object as one of a view's, so the
    // workspace layer is asked as well.
    ask_ws = vstat.mtype == 0 && !no_ws();
  }
  if (ask_ws) {
    XstatOut w = o;
    tbs_uuid_t ws_view_uuid{};
    // The view uuid is caught in a local variable because the owner mapping needs it even when the
    // caller passed no place for it.
    w.view_uuid = &ws_view_uuid;
    const tbs_status_t ws = ws_xstat(pathname, follow, w);
    // A workspace success replaces the earlier result, and so does ENOENT, even after the driver
    // or the file system succeeded. Other workspace failures are ignored and the earlier result
    // stands.
    if (ws == 0) {
      result = 0;
      view = ws_view_uuid;
      if (o.view_uuid) *o.view_uuid = ws_view_uuid;
    } else if (ws == TBS_ST_ENOENT) {
      result = ws;
    }
  }
  // Without a status to change or a view to name the host, there is nothing to map. If the mapping
  // fails, its status is returned although the other results are already filled in.
  if (credmap && result == 0 && o.status != nullptr && !null_uuid(view))
    result = view_mfs_map_owner(pathname, lookup, view, o.status);
  return result;
}

tbs_status_t vobext(const char *pathname, char *out) {
  return view_get_vwextpn_from_vobextpn(pathname, out);
}

tbs_status_t ws_fhandle(const char *pathname, int follow, view_fhandle_t *fh) {
  view_fhandle_t got{};
  tbs_status_t status =
      view_ws_lookup_pn(pathname, follow, 0, nullptr, &got, nullptr, nullptr, nullptr, nullptr,
                        nullptr, nullptr, nullptr, nullptr, 0, nullptr);
  // The lookup can succeed for a name outside any view. A handle whose first two words are zero
  // marks that case.
  if (status == 0 && got.words[0] == 0 && got.words[1] == 0) return TBS_ST_NOT_OBJECT;
  if (status == 0 && fh != nullptr) *fh = got;
  return status;
}

bool is_sep(char c) { return c == '\\' || c == '/'; }

}  // namespace

extern "C" {

// Sends the caller's block as it is, with an empty buffer list.
tbs_status_t view_mfs_ioctl(dezo_cmd_block_t *block) {
  Handles none;
  return send_block(block, none);
}

tbs_status_t view_get_view_info_ws(const char *pathname, int lookup, char *tag,
                                   size_t tag_size, char *stg_path, size_t stg_size, char *host,
                                   size_t host_size, char *host_path, size_t host_path_size,
                                   tbs_uuid_t *uuid_out, int *is_ws_out) {
  const InfoOut o{tag, tag_size, stg_path, stg_size, host, host_size, host_path, host_path_size};
  return view_mfs_view_info(pathname, lookup, o, uuid_out, is_ws_out);
}

tbs_status_t view_get_view_info(const char *pathname, int lookup, char *tag, size_t tag_size,
                                char *stg_path, size_t stg_size, char *host, size_t host_size,
                                char *host_path, size_t host_path_size, tbs_uuid_t *uuid_out) {
  return view_get_view_info_ws(pathname, lookup, tag, tag_size, stg_path, stg_size, host,
                               host_size, host_path, host_path_size, uuid_out, nullptr);
}

tbs_status_t view_current_view_info(char *tag, size_t tag_size, char *stg_path,
                                    size_t stg_size, char *host, size_t host_size,
                                    char *host_path, size_t host_path_size,
                                    tbs_uuid_t *uuid_out) {
  if (view_mfs_no_driver()) return TBS_ST_NOT_OBJECT;
  const InfoOut o{tag, tag_size, stg_path, stg_size, host, host_size, host_path, host_path_size};
  // The view set for the process comes first, and the view that serves "/" is the fallback. If
  // both fail, the first status is the one that counts.
  const tbs_status_t first = ask_info(VIEW_MFS_GET_PROCVIEWINFO, nullptr, 0, o, uuid_out);
  if (first == 0) return 0;
  if (view_mfs_view_info("/", 1, o, uuid_out, nullptr) == 0) return 0;
  // ENOENT here means that no view is set. It is turned into the status that
  // view_get_vwextpn_from_vobextpn takes as "leave the pathname alone".
  return first == TBS_ST_ENOENT ? TBS_ST_NOT_OBJECT : first;
}

tbs_status_t view_cdview_view_info(char *tag, size_t tag_size, char *stg_path, size_t stg_size,
                                   char *host, size_t host_size, char *host_path,
                                   size_t host_path_size, tbs_uuid_t *uuid_out) {
  return view_get_view_info_ws(".", 0, tag, tag_size, stg_path, stg_size, host, host_size,
                               host_path, host_path_size, uuid_out, nullptr);
}

// A null tag sends an empty descriptor, which unsets the view.
tbs_status_t view_mfs_set_current_view(const char *tag) {
  Handles h;
  view_mfs_cstring_t cs;
  in_cstring(h, tag, &cs);
  const tbs_status_t status = send(VIEW_MFS_SETPROCVIEW, 0, nullptr, &cs, sizeof cs, h);
  return status == TBS_ST_ENOENT ? TBS_ST_NOT_FOUND : status;
}

tbs_status_t view_set_current_view(const char *tag) {
  char dir[TBS_VIEW_ROOT_SIZE];
  // The directory is worked out before the driver is told, so a tag without one fails while the
  // current view is still unchanged.
  if (tag != nullptr && tbs_view_root(dir, tag) != 0) return TBS_ST_ERROR;
  const tbs_status_t status = view_mfs_set_current_view(tag);
  if (status != 0) {
    if (tag != nullptr)
      imsg_print(IMSG_KIND_ERROR, "Couldn't set view tag %s: %s\n", -1, tag,
                 tbs_strerror(status));
    else
      imsg_print(IMSG_KIND_ERROR, "Couldn't unset view: %s\n", -1, tbs_strerror(status));
    return status;
  }
  // setenv keeps its own copy: no process-wide buffer whose size could cut the pathname.
  if (tag != nullptr) {
    if (setenv("QUILLON_ROOT", dir, 1) != 0) return tbs_errno2status(errno);
  } else {
    // The variable is removed from the default environment as well as from the process's own, so
    // that neither keeps naming the old view.
    evutl_unsetenv_default_environ("QUILLON_ROOT");
    unsetenv("QUILLON_ROOT");
  }
  return 0;
}

tbs_status_t view_set_current_view_chdir(const char *tag) { return view_set_current_view(tag); }

tbs_status_t view_xstat_common(const char *pathname, int lookup, int follow, int credmap,
                               view_vstat_t *status_out, tbs_oid_t *oid_out,
                               tbs_uuid_t *view_uuid_out, uint32_t *value_out,
                               tbs_uuid_t *uuid2_out) {
  return xstat(pathname, lookup, follow, credmap,
               {status_out, oid_out, view_uuid_out, value_out, uuid2_out});
}

tbs_status_t view_get_xstat(const char *pathname, int lookup, view_vstat_t *status_out,
                            tbs_oid_t *oid_out, tbs_uuid_t *view_uuid_out, uint32_t *value_out,
                            tbs_uuid_t *uuid2_out) {
  return view_xstat_common(pathname, lookup, 1, 0, status_out, oid_out, view_uuid_out,
                           value_out, uuid2_out);
}

tbs_status_t view_lget_xstat(const char *pathname, int lookup, view_vstat_t *status_out,
                             tbs_oid_t *oid_out, tbs_uuid_t *view_uuid_out, uint32_t *value_out,
                             tbs_uuid_t *uuid2_out) {
  return view_xstat_common(pathname, lookup, 0, 0, status_out, oid_out, view_uuid_out,
                           value_out, uuid2_out);
}

tbs_status_t view_get_xstat_credmap(const char *pathname, int lookup, view_vstat_t *status_out,
                                    tbs_oid_t *oid_out, tbs_uuid_t *view_uuid_out,
                                    uint32_t *value_out, tbs_uuid_t *uuid2_out) {
  return view_xstat_common(pathname, lookup, 1, 1, status_out, oid_out, view_uuid_out,
                           value_out, uuid2_out);
}

tbs_status_t view_lget_xstat_credmap(const char *pathname, int lookup, view_vstat_t *status_out,
                                     tbs_oid_t *oid_out, tbs_uuid_t *view_uuid_out,
                                     uint32_t *value_out, tbs_uuid_t *uuid2_out) {
  return view_xstat_common(pathname, lookup, 0, 1, status_out, oid_out, view_uuid_out,
                           value_out, uuid2_out);
}

tbs_status_t view_get_xstat_vobextpn(const char *pathname, int lookup, view_vstat_t *status_out,
                                     tbs_oid_t *oid_out, tbs_uuid_t *view_uuid_out,
                                     uint32_t *value_out, tbs_uuid_t *uuid2_out) {
  char pn[VIEW_MFS_PNAME_SIZE];
  if (tbs_status_t status = vobext(pathname, pn)) return status;
  return view_xstat_common(pn, lookup, 1, 0, status_out, oid_out, view_uuid_out, value_out,
                           uuid2_out);
}

tbs_status_t view_lget_xstat_vobextpn(const char *pathname, int lookup,
                                      view_vstat_t *status_out, tbs_oid_t *oid_out,
                                      tbs_uuid_t *view_uuid_out, uint32_t *value_out,
                                      tbs_uuid_t *uuid2_out) {
  char pn[VIEW_MFS_PNAME_SIZE];
  if (tbs_status_t status = vobext(pathname, pn)) return status;
  return view_xstat_common(pn, lookup, 0, 1, status_out, oid_out, view_uuid_out, value_out,
                           uuid2_out);
}

// Takes the identities out of a full status request. The owner mapping is switched off since no
// owner field is returned.
static tbs_status_t oids(const char *pathname, int lookup, int follow, tbs_oid_t *obj_oid_out,
                         tbs_oid_t *elem_oid_out, int32_t *mtype_out) {
  view_vstat_t st{};
  const tbs_status_t status =
      view_xstat_common(pathname, lookup, follow, 0, &st, nullptr, nullptr, nullptr, nullptr);
  if (status != 0) return status;
  if (obj_oid_out) *obj_oid_out = st.obj_oid;
  if (elem_oid_out) *elem_oid_out = st.elem_oid;
  if (mtype_out) *mtype_out = st.mtype;
  return 0;
}

tbs_status_t view_get_oids(const char *pathname, int lookup, tbs_oid_t *obj_oid_out,
                           tbs_oid_t *elem_oid_out, int32_t *mtype_out) {
  return oids(pathname, lookup, 1, obj_oid_out, elem_oid_out, mtype_out);
}

tbs_status_t view_lget_oids(const char *pathname, int lookup, tbs_oid_t *obj_oid_out,
                            tbs_oid_t *elem_oid_out, int32_t *mtype_out) {
  return oids(pathname, lookup, 0, obj_oid_out, elem_oid_out, mtype_out);
}

tbs_status_t view_fhandle_common(const char *pathname, int lookup, int follow,
                                 view_fhandle_t *fh_out) {
  // Without driver the workspace layer answers, unless it is switched off: then no view
  // serves the pathname.
  if (view_mfs_no_driver())
    return no_ws() ? TBS_ST_NOT_OBJECT : ws_fhandle(pathname, follow, fh_out);
  Pair pair;
  tbs_status_t status = pair.build(pathname);
  if (status != 0) return status;
  const uint32_t flags = (follow ? 0u : VIEW_MFS_NOFOLLOW) | (lookup ? VIEW_MFS_LOOKUP : 0u);
  view_fhandle_t fh{};
  // The handle itself is the data block, so the driver's answer lands in fh. It is copied to the
  // caller after a success.
  status = send(VIEW_MFS_GET_VFH, flags, &pair, &fh, sizeof fh);
  if (status == 0) {
    if (fh_out) *fh_out = fh;
    return 0;
  }
  if (!no_ws()) {
    const tbs_status_t ws = ws_fhandle(pathname, follow, fh_out);
    // NOT_OBJECT counts as a definite answer from the workspace layer and replaces the driver's
    // status. With any other failure the driver's status is kept.
    if (ws == 0 || ws == TBS_ST_NOT_OBJECT) return ws;
  }
  return status;
}

tbs_status_t view_get_fhandle(const char *pathname, int lookup, view_fhandle_t *fh_out) {
  return view_fhandle_common(pathname, lookup, 1, fh_out);
}

tbs_status_t view_lget_fhandle(const char *pathname, int lookup, view_fhandle_t *fh_out) {
  return view_fhandle_common(pathname, lookup, 0, fh_out);
}

tbs_status_t view_get_fhandle_vobextpn(const char *pathname, int lookup,
                                       view_fhandle_t *fh_out) {
  char pn[VIEW_MFS_PNAME_SIZE];
  if (tbs_status_t status = vobext(pathname, pn)) return status;
  return view_fhandle_common(pn, lookup, 1, fh_out);
}

tbs_status_t view_lget_fhandle_vobextpn(const char *pathname, int lookup,
                                        view_fhandle_t *fh_out) {
  char pn[VIEW_MFS_PNAME_SIZE];
  if (tbs_status_t status = vobext(pathname, pn)) return status;
  return view_fhandle_common(pn, lookup, 0, fh_out);
}

// Goes to the driver alone, with no fallback to the workspace layer. The parameter's own four
// bytes are the data sent.
tbs_status_t view_mfs_change_mtype(const char *pathname, int32_t mtype, int lookup) {
  Pair pair;
  if (tbs_status_t status = pair.build(pathname)) return status;
  return send(VIEW_MFS_CHANGE_MTYPE, lookup_flags(lookup), &pair, &mtype, sizeof mtype);
}

tbs_status_t view_mfs_change_mtype_vobextpn(const char *pathname, int32_t mtype, int lookup) {
  char pn[VIEW_MFS_PNAME_SIZE];
  if (tbs_status_t status = vobext(pathname, pn)) return status;
  return view_mfs_change_mtype(pn, mtype, lookup);
}

tbs_status_t view_mfs_set_audited_obj(const char *pathname, int lookup) {
  Pair pair;
  if (tbs_status_t status = pair.build(pathname)) return status;
  view_mfs_xattr_t xattr{VIEW_MFS_XATTR_AUDITED, VIEW_MFS_XATTR_AUDITED_VALUE};
  // Links are never followed here, so a symbolic link is marked itself and not its target.
  const uint32_t flags = VIEW_MFS_NOFOLLOW | (lookup == 1 ? VIEW_MFS_LOOKUP : 0u);
  return send(VIEW_MFS_SET_XATTR, flags, &pair, &xattr, sizeof xattr);
}

tbs_status_t view_mfs_set_audited_obj_vobextpn(const char *pathname, int lookup) {
  char pn[VIEW_MFS_PNAME_SIZE];
  if (tbs_status_t status = vobext(pathname, pn)) return status;
  return view_mfs_set_audited_obj(pn, lookup);
}

// Puts the current view's directory in front of a rooted pathname: with "M:\tag", the name
// "\src\a.c" becomes "M:\tag\src\a.c". The out buffer must hold VIEW_MFS_PNAME_SIZE bytes.
tbs_status_t view_get_vwextpn_from_vobextpn(const char *pathname, char *out) {
  const size_t n = strlen(pathname);
  if (n >= VIEW_MFS_PNAME_SIZE) return TBS_ST_ENAMETOOLONG;
  // The copy is made first, so that the later returns of 0 leave the unchanged pathname in out.
  // That covers having no view set and a tag without a directory.
  memcpy(out, pathname, n + 1);
  const bool rooted = is_sep(pathname[0]);
  // The second character is read after the first proved to be a separator, so an empty pathname is
  // never read past its terminator.
  const bool unc = rooted && is_sep(pathname[1]);
  if (!rooted || unc) return 0;  // relative, drive-style (not rooted) or UNC: unchanged
  char tag[256];
  tbs_status_t status =
      view_current_view_info(tag, sizeof tag, nullptr, 0, nullptr, 0, nullptr, 0, nullptr);
  if (status == TBS_ST_NOT_OBJECT) return 0;
  if (status != 0) return status;
  char dir[TBS_VIEW_ROOT_SIZE];
  if (tbs_view_root(dir, tag) != 0) return 0;
  // Bounded join: a view-tag directory and pathname that do not fit leave the copy as it is.
  const size_t d = strlen(dir);
  // The terminator needs a byte too, hence >=. In the example above, 6 and 8 characters make 14
  // and take 15 bytes.
  if (d + n >= VIEW_MFS_PNAME_SIZE) return TBS_ST_ENAMETOOLONG;
  memcpy(out, dir, d);
  memcpy(out + d, pathname, n + 1);
  return 0;
}

}  // extern "C"
