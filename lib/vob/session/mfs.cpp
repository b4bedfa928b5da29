// The driver's mount table and mount pathnames: the mount directory and pool maps of a VOB
// from the driver, the VOB facts of a pathname (through the driver, its walk of mounted VOBs,
// or a snapshot workspace and the registry), the VOB handle and default tag of a pathname,
// VOB roots, stripping a leaf, the mount-table walk and the handle's pool-map fill.
#include "vob/session/mfs.h"

#include <errno.h>

#include <cctype>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "brokd/rgy.h"
#include "dezo/dezo_ioctl.h"
#include "ks/fileutl.h"
#include "ks/fileutl_name.h"
#include "ks/pfm.h"
#include "ks/stg.h"
#include "map_cache_priv.h"
#include "map_priv.h"
#include "map_stg_parse.h"
#include "nt/nterrors.h"
#include "nt/ntutil.h"
#include "view/clnt/view_mfs.h"
#include "view/ws/ws_lookup.h"
#include "vob/session/map_rgy.h"
#include "vob/session/map_stg.h"

// Asks the driver about mounted VOBs by sending fixed-layout records, and turns to the workspace
// lookup and the registry where the driver is off or cannot answer. A query opens the device,
// enters its buffers in a handle table, sends the record through one exchange routine that repeats
// interrupted calls, and has the returned lengths checked against a copy of the record as sent.
// The mount-table walk instead keeps its device, cursor and buffers in a caller's handle, which
// must be set up, read and ended in that order. Pool maps take two queries, one for the count and
// one for the texts.
static_assert(sizeof(mfs_cstring_t) == 12);
static_assert(sizeof(mfs_vobinfo_t) == 116);
static_assert(offsetof(mfs_vobinfo_t, objpn) == 16);
static_assert(offsetof(mfs_vobinfo_t, mode) == 28);
// The four counted strings lie 12 bytes apart, the size asserted for mfs_cstring_t: 32, 44, 56 and
// 68, ending at 80 where vob_oid starts. The record goes to the driver as raw bytes, so a field
// added or reordered here breaks the exchange.
static_assert(offsetof(mfs_vobinfo_t, tag) == 32);
static_assert(offsetof(mfs_vobinfo_t, stg) == 44);
static_assert(offsetof(mfs_vobinfo_t, host) == 56);
static_assert(offsetof(mfs_vobinfo_t, local) == 68);
static_assert(offsetof(mfs_vobinfo_t, vob_oid) == 80);
static_assert(offsetof(mfs_vobinfo_t, replica_uuid) == 96);
static_assert(offsetof(mfs_vobinfo_t, value) == 112);
static_assert(sizeof(mfs_poolmap_req_t) == 28);
static_assert(offsetof(mfs_poolmap_req_t, count) == 16);
static_assert(offsetof(mfs_poolmap_req_t, target_addr) == 24);

namespace {

constexpr const char kMfs[] = "vob/mfs";
constexpr const char kMfsModule[] = "mfs";
constexpr size_t kMfsPathSize = 1024;
constexpr size_t kMfsHostSize = 256;
// The byte of the extended status whose word makes the driver's root answer final.
constexpr size_t kFinalWord = 136;
// Common table: "Unable to access", "String buffer too small.".
constexpr int kMfsCommonAccess = 25;
constexpr int kMfsCommonBufferSmall = 45;

const void *mfs_cmsg() { return _tbs_cmsg_tbs_msg_table_adr(); }

bool no_driver() { return (tbs_dezo_ws_flags() & TBS_WS_NO_DEZO) != 0; }
bool no_ws() { return (tbs_dezo_ws_flags() & TBS_WS_NO_WS) != 0; }

void mfs_trace_called(const char *routine) { vob::trace_called(kMfs, routine); }

// An aborted call is the interrupted one the caller repeats; an operation the driver does not
// take is ENOTTY.
int mfs_win_errno(uint32_t win) {
  // EINTR has a special role: mfs_exchange loops on it, so any further Windows error mapped to it
  // would be retried without limit.
  if (win == 0) return 0;
  if (win == NT_ERROR_OPERATION_ABORTED) return EINTR;
  if (win == NT_ERROR_INVALID_FUNCTION) return ENOTTY;
  return nt_win32error2errno(win);
}

// Buffers entered in drvctl's table for one exchange, released on every way out.  `ext` are
// the ones the record names (they travel beside the block's own three).
class MfsHandles {
 public:
  MfsHandles() = default;
  ~MfsHandles() {
    // Handles are released before the copies are freed, so the table does not refer to a copy
    // whose memory is already gone.
    for (uint32_t h : all_) dezo_buffer_release(h);
    for (char *c : copies_) stg_free(c);
  }
  MfsHandles(const MfsHandles &) = delete;
  MfsHandles &operator=(const MfsHandles &) = delete;

  uint32_t enter(void *data, size_t size, bool ext = true) {
    // A missing or empty buffer yields handle 0 without marking a failure. That is how an output
    // the caller did not ask for is expressed in a record.
    if (data == nullptr || size == 0) return 0;
    if (size > UINT32_MAX) {
      failed_ = true;
      return 0;
    }
    const uint32_t h = dezo_buffer_enter(data, uint32_t(size));
    // The failure is remembered rather than returned, so callers can enter a whole series of
    // buffers without checking each one. mfs_exchange tests failed() once, before anything is
    // sent.
    if (h == 0) {
      failed_ = true;
      return 0;
    }
    all_.push_back(h);
    if (ext) ext_.push_back(h);
    return h;
  }
  // The driver writes every buffer back: what it is given to read goes as a copy.
  uint32_t enter_copy(const void *data, size_t size) {
    char *copy = static_cast<char *>(stg_malloc(size));
    if (copy == nullptr) {
      failed_ = true;
      return 0;
    }
    memcpy(copy, data, size);
    copies_.push_back(copy);
    return enter(copy, size);
  }
  bool failed() const { return failed_; }
  const uint32_t *ext() const { return ext_.data(); }
  uint32_t ext_count() const { return uint32_t(ext_.size()); }

 private:
  std::vector<uint32_t> all_, ext_;
  std::vector<char *> copies_;
  bool failed_ = false;
};

mfs_cstring_t in_text(MfsHandles &h, const char *text) {
  // The length leaves out the terminator and the size includes it: "abc" is sent with length 3 and
  // size 4.
  const size_t n = strlen(text);
  return {h.enter_copy(text, n + 1), uint32_t(n), uint32_t(n + 1)};
}

mfs_cstring_t out_buffer(MfsHandles &h, char *buffer, size_t size) {
  if (buffer == nullptr || size == 0) return {};
  // A size that does not fit the record's 32-bit field is lowered to the largest value that does,
  // so the cast cannot wrap round to a small number.
  const size_t capped = size > UINT32_MAX ? UINT32_MAX : size;
  return {h.enter(buffer, capped), 0, uint32_t(capped)};
}

// The device opened silently for one query, closed on every way out.
class Device {
 public:
  // The member initialisers run before this body, so the status stored by the open is kept.
  // Callers must test get() for null before use and then return status().
  Device() { root_ = dezo_view_root_open_sil(&status_, 1); }
  ~Device() {
    if (root_ != nullptr) dezo_view_root_close(root_);
  }
  Device(const Device &) = delete;
  Device &operator=(const Device &) = delete;
  dezo_view_root_t *get() const { return root_; }
  tbs_status_t status() const { return status_; }

 private:
  dezo_view_root_t *root_ = nullptr;
  tbs_status_t status_ = 0;
};

// Sends a block (pname pair and the record `data` of `size` bytes) until it is not
// interrupted: the errno status of a failed exchange (*os_error its errno), else the driver's.
tbs_status_t mfs_exchange(dezo_view_root_t *root, uint32_t cmd, uint32_t flags, void *data,
                      uint32_t size, MfsHandles &h, int *os_error = nullptr,
                      const mfs_cstring_t *p1 = nullptr, const mfs_cstring_t *p2 = nullptr) {
  if (os_error != nullptr) *os_error = 0;
  dezo_cmd_block_t block{};
  block.cmd = cmd;
  block.flags = flags;
  if (p1 != nullptr) {
    block.pname1_addr = p1->addr;
    block.pname1_len = p1->length;
    block.pname1_size = p1->size;
  }
  if (p2 != nullptr) {
    block.pname2_addr = p2->addr;
    block.pname2_len = p2->length;
    block.pname2_size = p2->size;
  }
  block.data_len = size;
  // The record is entered with ext false because the block itself names it. It is still released
  // with the others, but stays out of the list passed beside the block.
  block.data_addr = h.enter(data, size, false);
  if (h.failed()) return TBS_ST_ENOMEM;
  // The driver call may overwrite the block, so each repeat starts again from this copy with the
  // original addresses, lengths and sizes.
  const dezo_cmd_block_t sent = block;
  int error = 0;
  do {
    block = sent;
    uint32_t win = 0;
    dezo_mcb_cmd_ext(root, &block, h.ext(), h.ext_count(), &win);
    error = mfs_win_errno(win);
  } while (error == EINTR);
  if (os_error != nullptr) *os_error = error;
  // Two layers can fail. A transport error is converted here and also reported through os_error;
  // otherwise block.result carries the driver's own status, and *os_error is 0. mfs_is_vob_root
  // relies on telling the two apart.
  if (error != 0) return tbs_errno2status(error);
  return tbs_status_t(block.result);
}

// A driver answer the readers refuse.
tbs_status_t mfs_refused(int line) {
  vob::unexpected(kMfsModule, line);
  return TBS_ST_ERROR;
}

// Operation 10 by identifier (kinds 2 and 3): the mount directory into buffer.
tbs_status_t mount_dir(uint32_t kind, const void *id, size_t size, char *buffer,
                       int32_t *value) {
  if (value != nullptr) *value = 0;
  if (buffer != nullptr && size != 0) buffer[0] = '\0';
  Device dev;
  if (dev.get() == nullptr) return dev.status();
  MfsHandles h;
  mfs_vobinfo_t rec{};
  rec.kind = kind;
  rec.pname_addr = h.enter_copy(id, 16);
  rec.tag = out_buffer(h, buffer, size);
  // The exchange writes the answer over rec, sizes included. The terminator check must use the
  // size that was really offered, so it is kept here before sending.
  const mfs_vobinfo_t sent = rec;
  const tbs_status_t st = mfs_exchange(dev.get(), MFS_CMD_GET_VOBINFO, 0, &rec, sizeof rec, h);
  if (st != 0) return st;
  if (!vob::driver_text(buffer, sent.tag.size, rec.tag.length)) return mfs_refused(__LINE__);
  if (value != nullptr) *value = int32_t(rec.value);
  return 0;
}

// The counted outputs of a pathname query, as the caller gave them.
struct InfoOut {
  size_t tag_size;
  char *tag;
  size_t stg_size;
  char *stg;
  size_t host_size;
  char *host;
  size_t local_size;
  char *local;
};

void fill_outs(MfsHandles &h, mfs_vobinfo_t *rec, const InfoOut &o) {
  rec->tag = out_buffer(h, o.tag, o.tag_size);
  rec->stg = out_buffer(h, o.stg, o.stg_size);
  rec->host = out_buffer(h, o.host, o.host_size);
  rec->local = out_buffer(h, o.local, o.local_size);
}

// Tags compare without regard to case or to the kind of slash.
bool same_tag(const char *a, const char *b) {
  // Both sides are folded before comparing, so "/Vobs/A" equals "\vobs\a". The cast to unsigned
  // char keeps tolower defined for characters above 127. Equal terminators end the loop, so a tag
  // that is only a prefix of the other does not match.
  for (;; ++a, ++b) {
    char x = *a == '/' ? '\\' : char(tolower(static_cast<unsigned char>(*a)));
    char y = *b == '/' ? '\\' : char(tolower(static_cast<unsigned char>(*b)));
    if (x != y) return false;
    if (x == '\0') return true;
  }
}

// The kind-4 walk for a pathname that may be a VOB tag: the VOB whose tag equals it, into
// *rec and the caller's buffers.
tbs_status_t find_by_tag(dezo_view_root_t *root, const char *pname, const InfoOut &given,
                         mfs_vobinfo_t *rec) {
  char own[kMfsPathSize];
  InfoOut o = given;
  // The tag is needed for the comparison even when the caller did not ask for it, so a local
  // buffer stands in for the missing one.
  if (o.tag == nullptr || o.tag_size == 0) {
    o.tag = own;
    o.tag_size = sizeof own;
  }
  uint32_t cursor = 0;
  // Each step asks for the next VOB after the cursor, starting at 0, and the answer's pname_addr
  // is the cursor for the following step. The walk ends at a match or at the first non-zero driver
  // status, which is returned. The caller's buffers are reused at each step, so their contents
  // count only when the result is 0.
  for (;;) {
    MfsHandles h;
    mfs_vobinfo_t q{};
    q.kind = MFS_VOBINFO_NEXT;
    q.pname_addr = cursor;
    fill_outs(h, &q, o);
    const mfs_vobinfo_t sent = q;
    const tbs_status_t st = mfs_exchange(root, MFS_CMD_GET_VOBINFO, 0, &q, sizeof q, h);
    if (st != 0) return st;
    if (vob::vobinfo_answer(sent, q, o.tag, o.stg, o.host, o.local) != 0)
      return mfs_refused(__LINE__);
    if (same_tag(o.tag, pname)) {
      *rec = q;
      return 0;
    }
    cursor = q.pname_addr;
  }
}

// Copies an item of a registry entry: 1072 when it is missing or does not fit.
tbs_status_t item_copy(const rgy_entry_t *entry, rgy_item_t item, size_t size, char *buffer) {
  const char *value = nullptr;
  if (rgy_getstring_from_entry_const(entry, item, &value) != 0) return TBS_ST_EINVAL;
  const size_t n = strlen(value);
  // The terminator needs a byte too: an 8-character value fits a buffer of 9 but not one of 8.
  // Nothing is cut; a value that does not fit is refused.
  if (n >= size) return TBS_ST_EINVAL;
  memcpy(buffer, value, n + 1);
  return 0;
}

// The first entry of a registry search keyed by a replica uuid; 1052 when there is none.
class FirstEntry {
 public:
  FirstEntry() = default;
  ~FirstEntry() {
    if (entry_ != nullptr) rgy_delete_entry(&entry_);
    if (cursor_ != nullptr) rgy_close_cursor(&cursor_);
  }
  FirstEntry(const FirstEntry &) = delete;
  FirstEntry &operator=(const FirstEntry &) = delete;
  tbs_status_t find(rgy_db_kind_t db, const char *region, const tbs_uuid_t *replica) {
    int32_t count = 0;
    const tbs_status_t st = rgy_findbyuuid_entry(db, nullptr, region, RGY_ITEM_VOB_REPLICA,
                                                 replica, &cursor_, 1, &entry_, &count);
    if (st != 0) return st;
    // A search can succeed and still bring no entry. Turning that into a status lets callers use
    // get() without a null test once find() has returned 0.
    if (cursor_ == nullptr || count < 1 || entry_ == nullptr) return TBS_ST_ENOENT;
    return 0;
  }
  const rgy_entry_t *get() const { return entry_; }

 private:
  rgy_cursor_t *cursor_ = nullptr;
  rgy_entry_t *entry_ = nullptr;
};

// The workspace path of a pathname query.
tbs_status_t ws_info(const char *pname, int lookup, tbs_oid_t *vob_oid, tbs_uuid_t *replica,
                     const InfoOut &o) {
  // The workspace lookup supplies the two identifiers, and the replica uuid then keys the registry
  // searches for the texts. The identifiers are stored before those searches, so they may be set
  // even when a later step fails and the whole query returns an error.
  if (no_ws()) return TBS_ST_NOT_OBJECT;
  tbs_oid_t oid{};
  tbs_uuid_t uuid{};
  tbs_status_t st = view_ws_lookup_pn(pname, lookup, 0, nullptr, nullptr, nullptr, &oid,
                                      nullptr, nullptr, nullptr, &uuid, nullptr, nullptr, 0,
                                      nullptr);
  if (st != 0) return st;
  if (vob_oid != nullptr) *vob_oid = oid;
  if (replica != nullptr) *replica = uuid;
  const bool want_tag = o.tag != nullptr && o.tag_size != 0;
  const bool want_stg = o.stg != nullptr && o.stg_size != 0;
  const bool want_host = o.host != nullptr && o.host_size != 0;
  const bool want_local = o.local != nullptr && o.local_size != 0;
  char host[kMfsHostSize] = "";
  if (want_tag || want_stg || want_host) {
    char *region = nullptr;
    st = rgy_get_default_region(&region);
    if (st != 0) return st;
    const std::string reg = region;
    FirstEntry e;
    st = e.find(RGY_DB_VOB_TAG, reg.c_str(), &uuid);
    if (st != 0) return st;
    if (want_tag) st = item_copy(e.get(), RGY_ITEM_TAG, o.tag_size, o.tag);
    if (st == 0 && want_stg) st = item_copy(e.get(), RGY_ITEM_GLOBAL_PATH, o.stg_size, o.stg);
    // The host name is fetched into a local buffer even when only the tag or storage path was
    // asked for, because the path choice further down needs it together with the local path.
    if (st == 0) st = item_copy(e.get(), RGY_ITEM_HOSTNAME, sizeof host, host);
    if (st == 0 && want_host) st = item_copy(e.get(), RGY_ITEM_HOSTNAME, o.host_size, o.host);
    if (st != 0) return st;
  }
  if (want_local) {
    FirstEntry e;
    st = e.find(RGY_DB_VOB_OBJECT, nullptr, &uuid);
    if (st == 0) st = item_copy(e.get(), RGY_ITEM_LOCAL_PATH, o.local_size, o.local);
    if (st != 0) return st;
    // When both paths are wanted, the global path copied above is only a first value for stg:
    // fileutl_pick_path is given the host and the local path and stg as its output. This has to
    // come after the local path is read.
    if (want_stg && fileutl_pick_path(host, o.local, o.stg, o.stg_size) != 0)
      return TBS_ST_ENAMETOOLONG;
  }
  return 0;
}

// The pathname pair of a driver query: absolute and object-manager forms.
tbs_status_t pair_of(const char *pname, char *abs, char *obj) {
  if (fileutl_abspn(pname, abs, kMfsPathSize) != 0) return tbs_errno2status(errno);
  if (fileutl_absobjpn(pname, obj, kMfsPathSize) != 0) return tbs_errno2status(errno);
  return 0;
}

// The workspace lookup's VOB-root answer.
tbs_status_t ws_root(const char *pname, int *is_root) {
  int flag = 0;
  const tbs_status_t st = view_ws_lookup_pn(pname, 1, 0, nullptr, nullptr, nullptr, nullptr,
                                            nullptr, nullptr, &flag, nullptr, nullptr, nullptr,
                                            0, nullptr);
  // The output is written only on success, so a caller's earlier answer survives a failed lookup.
  if (st == 0) *is_root = flag != 0;
  return st;
}

tbs_status_t mfs_buffer_small(int line) {
  tbs_log_int_error(kMfs, mfs_cmsg(), kMfsCommonBufferSmall, kMfsModule, line, nullptr);
  return TBS_ST_ENAMETOOLONG;
}

bool mfs_put(const char *text, size_t size, char *buffer) {
  const size_t n = strlen(text);
  if (n >= size) return false;
  memmove(buffer, text, n + 1);
  return true;
}

}  // namespace

extern "C" {

// --- Driver lookups ---

tbs_status_t mfs_vob_oid_to_mount_dir_pname(const tbs_oid_t *vob_oid, size_t size, char *buffer,
                                            int32_t *value) {
  mfs_trace_called("mfs_vob_oid_to_mount_dir_pname");
  return mount_dir(MFS_VOBINFO_BY_VOB, vob_oid, size, buffer, value);
}

tbs_status_t mfs_replica_uuid_to_mount_dir_pname(const tbs_uuid_t *replica_uuid, size_t size,
                                                 char *buffer) {
  mfs_trace_called("mfs_replica_uuid_to_mount_dir_pname");
  return mount_dir(MFS_VOBINFO_BY_REPLICA, replica_uuid, size, buffer, nullptr);
}

tbs_status_t mfs_replica_uuid_to_poolmaps(const tbs_uuid_t *replica_uuid, int32_t *count,
                                          vobinfo_poolmap_entry_t *source,
                                          vobinfo_poolmap_entry_t *target) {
  mfs_trace_called("mfs_replica_uuid_to_poolmaps");
  if (no_driver()) return TBS_ST_NOT_FOUND;
  // A count of zero or less asks only how many entries there are. The arrays are then not touched
  // and may be null, which is how map_fill_in_poolmaps makes its first call.
  const uint32_t capacity = *count > 0 ? uint32_t(*count) : 0;
  Device dev;
  if (dev.get() == nullptr) return dev.status();
  // The records and handle lists grow with the map (two buffers an entry beside the block).
  try {
    MfsHandles h;
    // These arrays are entered in the handle table themselves, so they get their full size now and
    // must not grow afterwards: a reallocation would leave the driver with an old address.
    std::vector<mfs_cstring_t> src(capacity), tgt(capacity);
    for (uint32_t i = 0; i < capacity; ++i) {
      src[i] = out_buffer(h, source[i].text, size_t(source[i].size));
      tgt[i] = out_buffer(h, target[i].text, size_t(target[i].size));
    }
    mfs_poolmap_req_t rec{};
    rec.replica_uuid = *replica_uuid;
    rec.count = capacity;
    if (capacity > 0) {
      // The driver returns each text's length in src and tgt, not in the caller's entries.
      // poolmap_answer then compares those lengths with the entries' sizes and copies them over.
      rec.source_addr = h.enter(src.data(), src.size() * sizeof(mfs_cstring_t));
      rec.target_addr = h.enter(tgt.data(), tgt.size() * sizeof(mfs_cstring_t));
    }
    const tbs_status_t st = mfs_exchange(dev.get(), MFS_CMD_GET_POOLMAPS, 0, &rec, sizeof rec, h);
    if (st != 0) return st;
    // The check is skipped for a count-only query, where the capacity is 0 and any real count
    // would be refused as too large.
    if (capacity > 0 &&
        vob::poolmap_answer(capacity, rec.count, src.data(), tgt.data(), source, target) != 0)
      return mfs_refused(__LINE__);
    if (rec.count > INT32_MAX) return mfs_refused(__LINE__);
    *count = int32_t(rec.count);
    return 0;
  } catch (const std::bad_alloc &) {
    return TBS_ST_ENOMEM;
  }
}

// --- Mount pathnames ---

tbs_status_t mfs_mount_pname_to_vob_info(const char *pname, int lookup, int try_ws,
                                         tbs_oid_t *vob_oid, tbs_uuid_t *replica_uuid,
                                         size_t tag_size, char *tag, size_t stg_size, char *stg,
                                         size_t host_size, char *host, size_t local_size,
                                         char *local, int32_t *by_driver) {
  mfs_trace_called("mfs_mount_pname_to_vob_info");
  if (by_driver != nullptr) *by_driver = 0;
  if (strcmp(pname, ".") == 0) lookup = 1;
  const InfoOut o{tag_size, tag, stg_size, stg, host_size, host, local_size, local};
  // Without a driver the workspace answer is final and *by_driver stays 0. With try_ws off the
  // driver path is taken regardless of the flag.
  if (try_ws && no_driver()) return ws_info(pname, lookup, vob_oid, replica_uuid, o);
  char abs[kMfsPathSize], obj[kMfsPathSize];
  tbs_status_t st = pair_of(pname, abs, obj);
  if (st != 0) return st;
  mfs_vobinfo_t rec{};
  {
    // The inner block closes the device and releases the handles before the workspace fallback
    // below. rec is declared outside it because the identifiers are read from it afterwards.
    Device dev;
    if (dev.get() == nullptr) return dev.status();
    MfsHandles h;
    rec.kind = MFS_VOBINFO_BY_PNAME;
    const mfs_cstring_t a = in_text(h, abs);
    rec.pname_addr = a.addr;
    rec.pname_len = a.length;
    rec.pname_size = a.size;
    rec.objpn = in_text(h, obj);
    rec.mode = lookup ? MFS_MODE_LOOKUP : MFS_MODE_FOLLOW;
    fill_outs(h, &rec, o);
    const mfs_vobinfo_t sent = rec;
    st = mfs_exchange(dev.get(), MFS_CMD_GET_VOBINFO, VIEW_MFS_LOOKUP, &rec, sizeof rec, h);
    if (st == 0 && vob::vobinfo_answer(sent, rec, tag, stg, host, local) != 0)
      return mfs_refused(__LINE__);
    // An absolute name without a drive, such as "\proj", may be a VOB tag rather than a file path,
    // so the mounted VOBs are searched for it. "C:\proj" has a drive and is left out, and other
    // driver errors are returned without a walk.
    if ((st == TBS_ST_ENOENT || st == TBS_ST_NOT_OBJECT) && fileutl_is_abspn(pname) &&
        !fileutl_has_drive(pname))
      st = find_by_tag(dev.get(), pname, o, &rec);
  }
  if (st == 0) {
    if (by_driver != nullptr) *by_driver = 1;
    if (vob_oid != nullptr) *vob_oid = rec.vob_oid;
    if (replica_uuid != nullptr) *replica_uuid = rec.replica_uuid;
    return 0;
  }
  // Whether the pathname lies on the driver's volume matters only when the driver did not
  // answer: the volume query stays off the path of every answered lookup.
  if (try_ws && !no_ws() && fileutl_is_dezo_pn(abs) == 0 &&
      ws_info(pname, lookup, vob_oid, replica_uuid, o) == 0)
    return 0;
  // When the workspace cannot answer either, the caller gets the driver's status, not the one from
  // the workspace.
  return st;
}

tbs_status_t mfs_mount_pname_to_vob_oid(const char *pname, tbs_oid_t *vob_oid) {
  return mfs_mount_pname_to_vob_info(pname, 0, 1, vob_oid, nullptr, 0, nullptr, 0, nullptr, 0,
                                     nullptr, 0, nullptr, nullptr);
}

tbs_status_t map_mount_pname_to_vobh(const char *pname, int lookup, int flags, vobh_t *vobh) {
  vob::trace_called(vob::kMapSubsystem, "map_mount_pname_to_vobh");
  *vobh = nullptr;
  tbs_oid_t oid{};
  tbs_uuid_t replica{};
  // All four texts are requested because the registration below takes them all. A text that cannot
  // be had fails the query, and no handle is then registered.
  char tag[kMfsPathSize] = "", stg[kMfsPathSize] = "", host[kMfsHostSize] = "",
       local[kMfsPathSize] = "";
  int32_t by_driver = 0;
  const tbs_status_t st = mfs_mount_pname_to_vob_info(
      pname, lookup, 1, &oid, &replica, sizeof tag, tag, sizeof stg, stg, sizeof host, host,
      sizeof local, local, &by_driver);
  if (st != 0) return st;
  return map_long_register_replica(&replica, &oid, tag, stg, host, local, flags, 0, vobh);
}

tbs_status_t map_get_default_vobtag_by_pname(const char *pname, int pass, size_t size,
                                             char *buffer) {
  vob::trace_called(vob::kMapSubsystem, "map_get_default_vobtag_by_pname");
  tbs_oid_t oid{};
  // A pathname that resolves to a VOB is answered through its identifier. Otherwise the pathname
  // itself is looked up as a tag in the default region, and is returned as given when it is
  // registered there.
  if (mfs_mount_pname_to_vob_info(pname, 1, 1, &oid, nullptr, 0, nullptr, 0, nullptr, 0,
                                  nullptr, 0, nullptr, nullptr) == 0)
    return map_get_default_vobtag_by_oid(&oid, pass, size, buffer);
  char *region = nullptr;
  tbs_status_t st = rgy_get_default_region(&region);
  if (st != 0) return st;
  const std::string reg = region;
  rgy_cursor_t *cursor = nullptr;
  rgy_entry_t *entry = nullptr;
  int32_t count = 0;
  st = rgy_findbystring_entry(RGY_DB_VOB_TAG, nullptr, reg.c_str(), RGY_ITEM_TAG, pname,
                              &cursor, 1, &entry, &count);
  // The result is worked out first because the entry and cursor are released next, ahead of every
  // return, so that neither is leaked when the search fails.
  const bool found = st == 0 && cursor != nullptr && count > 0 && entry != nullptr;
  if (entry != nullptr) rgy_delete_entry(&entry);
  if (cursor != nullptr) rgy_close_cursor(&cursor);
  if (st != 0) return st;
  if (!found) return TBS_ST_NOT_FOUND;
  if (size == 0) return 0;
  // Unlike the other copies here, this one cuts: with a size of 4, "\proj" becomes "\pr" and the
  // result is still 0. A size of 0 returned earlier, so size - 1 cannot wrap.
  const size_t n = strnlen(pname, size - 1);
  memcpy(buffer, pname, n);
  buffer[n] = '\0';
  return 0;
}

tbs_status_t mfs_is_vob_root(const char *pname, int *is_root) {
  mfs_trace_called("mfs_is_vob_root");
  *is_root = 0;
  if (no_driver()) return ws_root(pname, is_root);
  char abs[kMfsPathSize], obj[kMfsPathSize];
  tbs_status_t st = pair_of(pname, abs, obj);
  if (st != 0) return st;
  alignas(8) unsigned char vstat[VIEW_MFS_VSTAT_SIZE] = {};
  view_mfs_xstat_t rec{};
  int os_error = 0;
  {
    Device dev;
    if (dev.get() == nullptr) return dev.status();
    MfsHandles h;
    const mfs_cstring_t p1 = in_text(h, abs), p2 = in_text(h, obj);
    rec.vstat_addr = h.enter(vstat, sizeof vstat);
    st = mfs_exchange(dev.get(), MFS_CMD_XSTAT, VIEW_MFS_LOOKUP, &rec, sizeof rec, h, &os_error,
                      &p1, &p2);
  }
  // A failed exchange is logged and ends the query. A status set by the driver itself is not
  // logged and goes on to the workspace lookup, unless that is turned off.
  if (os_error != 0) {
    imsg_print_shared(IMSG_KIND_ERROR, kMfs, mfs_cmsg(), kMfsCommonAccess, pname, tbs_strerror(st));
    return st;
  }
  if (st == 0) {
    *is_root = (rec.flags & 1u) != 0;
    // A non-zero word makes the driver's root flag final. When it is zero, the workspace lookup is
    // asked as well and its answer replaces the flag. memcpy reads the word out of the byte buffer
    // without an aliasing or alignment problem.
    uint32_t final_word = 0;
    memcpy(&final_word, vstat + kFinalWord, sizeof final_word);
    if (final_word != 0 || no_ws()) return 0;
  } else if (no_ws()) {
    return st;
  }
  int ws_flag = 0;
  if (ws_root(pname, &ws_flag) == 0) {
    *is_root = ws_flag;
    return 0;
  }
  // If the workspace lookup failed, the driver's result stands. After a successful driver query
  // this is 0, and *is_root keeps the driver's flag.
  return st;
}

tbs_status_t mfs_strip_leaf(const char *pname, size_t dir_size, char *dir, size_t leaf_size,
                            char *leaf) {
  mfs_trace_called("mfs_strip_leaf");
  if (fileutl_strip_leaf(pname, dir_size, dir, leaf_size, leaf) != 0)
    return mfs_buffer_small(__LINE__);
  // A name with no directory part gets ".", so the caller can join or open dir without a special
  // case for the empty string.
  if (dir[0] == '\0' && !mfs_put(".", dir_size, dir)) return mfs_buffer_small(__LINE__);
  if (strcmp(leaf, ".") == 0) return 0;
  int root = 0;
  // A VOB root is not split: "\vobs\a" gives dir "\vobs\a" and leaf ".", since its parent lies
  // outside the VOB. When the root query fails, the plain split made above is kept and 0 is
  // returned.
  if (mfs_is_vob_root(pname, &root) == 0 && root) {
    const std::string whole = pname;
    if (!mfs_put(whole.c_str(), dir_size, dir) || !mfs_put(".", leaf_size, leaf))
      return mfs_buffer_small(__LINE__);
  }
  return 0;
}

// --- The mount table ---

tbs_status_t mfs_vob_setmntent(mfs_vob_mnt_handle_t *handle) {
  mfs_trace_called("mfs_vob_setmntent");
  PFM_ASSERT(handle != nullptr);
  // After a successful return the handle owns the device and both path buffers until
  // mfs_vob_endmntent. If the device cannot be opened, the buffers are freed here and the handle
  // must not be ended, because that call asserts that they exist.
  handle->mh = nullptr;
  handle->cursor = 0;
  handle->vob_pn = static_cast<char *>(stg_malloc(kMfsPathSize));
  handle->vob_stg_pn = static_cast<char *>(stg_malloc(kMfsPathSize));
  if (handle->vob_pn == nullptr || handle->vob_stg_pn == nullptr) {
    imsg_print(IMSG_KIND_ERROR, "malloc failed\n", -1);
    pfm_panic(__FILE__, __LINE__);
  }
  tbs_status_t st = 0;
  handle->mh = dezo_view_root_open_sil(&st, 1);
  if (handle->mh == nullptr) {
    stg_free(handle->vob_pn);
    stg_free(handle->vob_stg_pn);
    handle->vob_pn = handle->vob_stg_pn = nullptr;
    return st;
  }
  return 0;
}

tbs_status_t mfs_vob_getmntent(mfs_vob_mnt_handle_t *handle, mfs_vob_mntent_t *entry) {
  mfs_trace_called("mfs_vob_getmntent");
  PFM_ASSERT(handle != nullptr && handle->mh != nullptr && handle->vob_pn != nullptr &&
             handle->vob_stg_pn != nullptr);
  MfsHandles h;
  mfs_vobinfo_t q{};
  // Only the tag and storage path are requested, so the host and local strings stay zero and null
  // is passed for them in the check. The end of the table shows as a non-zero driver status, which
  // the caller must take as the end of its loop.
  q.kind = MFS_VOBINFO_NEXT;
  q.pname_addr = uint32_t(handle->cursor);
  q.tag = out_buffer(h, handle->vob_pn, kMfsPathSize);
  q.stg = out_buffer(h, handle->vob_stg_pn, kMfsPathSize);
  const mfs_vobinfo_t sent = q;
  const tbs_status_t st = mfs_exchange(handle->mh, MFS_CMD_GET_VOBINFO, 0, &q, sizeof q, h);
  if (st != 0) return st;
  if (vob::vobinfo_answer(sent, q, handle->vob_pn, handle->vob_stg_pn, nullptr, nullptr) != 0)
    return mfs_refused(__LINE__);
  // The cursor moves only after an accepted answer, so a failed call leaves the position
  // unchanged.
  handle->cursor = int32_t(q.pname_addr);
  // The entry borrows the handle's buffers. The next mfs_vob_getmntent overwrites them and
  // mfs_vob_endmntent frees them, so a caller that keeps a name must copy it. The type and options
  // are constants and must not be freed.
  entry->mnt_fsname = handle->vob_stg_pn;
  entry->mnt_dir = handle->vob_pn;
  entry->mnt_type = "dezo";
  entry->mnt_opts = "";
  entry->mnt_freq = -1;
  return 0;
}

tbs_status_t mfs_vob_endmntent(mfs_vob_mnt_handle_t *handle) {
  mfs_trace_called("mfs_vob_endmntent");
  PFM_ASSERT(handle != nullptr && handle->mh != nullptr && handle->vob_pn != nullptr &&
             handle->vob_stg_pn != nullptr);
  stg_free(handle->vob_pn);
  stg_free(handle->vob_stg_pn);
  // Clearing the pointers makes a second end fail the assertion above instead of freeing twice.
  handle->vob_pn = handle->vob_stg_pn = nullptr;
  dezo_view_root_close(handle->mh);
  handle->mh = nullptr;
  return 0;
}

// --- Pool maps ---

tbs_status_t map_fill_in_poolmaps(vobh_t vobh, const char *rgy_host, int32_t no_region) {
  vob::trace_called(vob::kMapSubsystem, "map_fill_in_poolmaps");
  if (!VOB_CHECK_HANDLE(vobh, kMfsModule)) return TBS_ST_ERROR;
  // A server process reads its pool maps from the registry and does not ask the driver.
  if (map_is_server()) return map_rgy_get_poolmaps(vobh, rgy_host, no_region);
  map_free_poolmap_area(vobh);
  int32_t n = 0;
  tbs_status_t st = mfs_replica_uuid_to_poolmaps(&vobh->replica_uuid, &n, nullptr, nullptr);
  // mfs_replica_uuid_to_poolmaps returns NOT_FOUND when the driver is turned off, so this branch
  // also covers running without one. Other errors are returned without trying the registry.
  if (st == TBS_ST_NOT_FOUND || st == TBS_ST_NOT_OBJECT)
    return map_rgy_get_poolmaps(vobh, rgy_host, no_region);
  if (st != 0) return st;
  if (n <= 0) return 0;
  stg_area_t area = stg_create_area(8192);
  // Until release() is called the guard owns the area, so every early return below frees the
  // entries and texts together.
  ks::AreaGuard guard(area);
  vobinfo_poolmap_entry_t *src = nullptr, *tgt = nullptr;
  bool ok = area != nullptr;
  if (ok) {
    stg_set_incr(area, 8192);
    src = static_cast<vobinfo_poolmap_entry_t *>(stg_alloc(area, sizeof *src * size_t(n)));
    tgt = static_cast<vobinfo_poolmap_entry_t *>(stg_alloc(area, sizeof *tgt * size_t(n)));
    ok = src != nullptr && tgt != nullptr;
    // Each entry gets two buffers of 1024 bytes, so a map of 10 entries takes 20480 bytes for
    // texts alone. The loop stops at the first failed allocation.
    for (int32_t i = 0; ok && i < n; ++i) {
      src[i] = {static_cast<char *>(stg_alloc(area, kMfsPathSize)), 0, int32_t(kMfsPathSize)};
      tgt[i] = {static_cast<char *>(stg_alloc(area, kMfsPathSize)), 0, int32_t(kMfsPathSize)};
      ok = src[i].text != nullptr && tgt[i].text != nullptr;
    }
  }
  if (!ok) return TBS_ST_ENOMEM;
  // The map can change between the two queries. With fewer entries, filled comes back lower than
  // n; with a count above n, poolmap_answer refuses the answer and the handle gets no map.
  int32_t filled = n;
  st = mfs_replica_uuid_to_poolmaps(&vobh->replica_uuid, &filled, src, tgt);
  if (st != 0) return st;
  vob::Inhibit bracket;
  // The handle takes over the area only once the texts are filled and checked. The source and
  // target arrays live inside that area, so the four fields belong together and must be replaced
  // or dropped as one.
  vobh->poolmap_area = guard.release();
  vobh->poolmap_count = filled;
  vobh->poolmap_source = src;
  vobh->poolmap_target = tgt;
  return 0;
}

}  // extern "C"
