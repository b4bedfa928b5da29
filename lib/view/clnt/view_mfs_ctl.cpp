// Build-audit control, cache invalidation in the driver and the view server, and the driver's
// cache sizes, cache switches and statistics.
#include "view/clnt/view_mfs_ctl.h"

#include <errno.h>
#include <string.h>

#include "ks/pfm.h"
#include "tbs/tbs_ident.h"
#include "tbs/tbs_product.h"
#include "view/clnt/view_clnt_cache.h"
#include "view/clnt/view_clnt_ctl.h"
#include "view/ws/view_ws_prop.h"
#include "view_mfs_priv.h"

// Turns build-audit, cache-invalidation and cache-tuning calls into driver commands, each carrying
// a fixed-layout record and answering with a status. Most calls go through send, which opens and
// closes the device for a single command. Starting an audit and reading its state instead hold one
// open device across several commands, inside a pfm_inhibit and pfm_enable bracket. The tag-based
// invalidations describe their request in an Inval and share invalidate, which turns to the view
// server when the driver command fails. The record sizes and offsets are asserted because the
// driver sees raw bytes, so a moved field must break the build.
static_assert(sizeof(view_mfs_bh_t) == 20);
static_assert(offsetof(view_mfs_bh_t, flags) == 16);
static_assert(sizeof(view_mfs_afile_t) == 24);
// The fields leave no gaps: mode at 0, a 16-byte uuid at 4, target at 20, the second uuid at 24,
// then the 12-byte counted string from 40 to 52.
static_assert(sizeof(view_mfs_inval_t) == 52);
static_assert(offsetof(view_mfs_inval_t, uuid1) == 4);
static_assert(offsetof(view_mfs_inval_t, target) == 20);
static_assert(offsetof(view_mfs_inval_t, uuid2) == 24);
static_assert(offsetof(view_mfs_inval_t, name) == 40);
static_assert(sizeof(view_mfs_cache_sizes_t) == 96);
// This puts values at offset 8 and values[16], the entry that view_mfs_get_cache_defaults presets,
// at offset 72.
static_assert(offsetof(view_mfs_cache_sizes_t, values) + 16 * 4 == 72);
static_assert(sizeof(view_mfs_stats_t) == 204);
static_assert(sizeof(view_mfs_cache_usage_t) == 128);
static_assert(sizeof(view_mfs_view_stats_t) == 228);

namespace {

using namespace view::mfs;

// The enable bit of each cache state, in the states' order.
constexpr uint32_t kStateBits[VIEW_MFS_CACHE_STATES] = {0x01, 0x80, 0x20, 0x02, 0x10, 0x08};
// Mask bits of the cache-size record that change the name cache's sizes.
constexpr uint32_t kNameCacheMask = 0xe;
// These two values are the data word of VIEW_MFS_FLUSH_CACHE and select what it drops.
constexpr uint32_t kFlushMnodes = 1;
constexpr uint32_t kFlushNames = 2;

// Server-side kinds of view_invalidate.
enum { kSrvView = 1, kSrvVob = 2, kSrvObj = 3, kSrvName = 4, kSrvRolemap = 5, kSrvPolicy = 6 };

// Copies the bytes unchanged, and a null pointer gives an all-zero id. Together with as_uuid this
// relies on both id types having the same size.
tbs_oid_t as_oid(const tbs_uuid_t *u) {
  tbs_oid_t o{};
  if (u != nullptr) memcpy(&o, u, sizeof o);
  return o;
}

tbs_uuid_t as_uuid(const tbs_oid_t *o) {
  tbs_uuid_t u{};
  if (o != nullptr) memcpy(&u, o, sizeof u);
  return u;
}

// One command on an open device, with the audit commands' retry: an interrupted exchange is
// reported (EINTR) rather than repeated.
int once(dezo_view_root_t *root, uint32_t code, void *data, uint32_t size, Handles &h,
         tbs_status_t *status) {
  dezo_cmd_block_t block;
  if (!fill(&block, code, 0, nullptr, data, size, h)) {
    *status = tbs_errno2status(ENOMEM);
    return ENOMEM;
  }
  // The return value tells only whether the exchange went through. A driver refusal returns 0 here
  // with a nonzero *status, so callers have to look at both.
  const int error = exchange_once(root, &block, h);
  *status = error != 0 ? tbs_errno2status(error) : tbs_status_t(block.result);
  return error;
}

// An interruption of either command starts again from VIEW_MFS_SET_AFILE, so the start command is
// sent only after the file was set in the same pass. Repeating just the interrupted command, as
// exchange does, would not keep that pairing. There is no limit on the number of passes.
tbs_status_t audit_loop(dezo_view_root_t *root, const Pair &pair, uint32_t flags) {
  for (;;) {
    // Declared inside the loop so that each pass enters its buffers anew and releases them on
    // continue as well as on return.
    Handles h;
    view_mfs_afile_t afile;
    in_cstring(h, pair.abs(), &afile.abs);
    in_cstring(h, pair.obj(), &afile.obj);
    tbs_status_t status = 0;
    if (once(root, VIEW_MFS_SET_AFILE, &afile, sizeof afile, h, &status) == EINTR) continue;
    if (status != 0) return status;
    Handles h2;
    // The driver's answer carries buffers back, so a copy is sent and a repeated pass still starts
    // from the caller's flags.
    uint32_t word = flags;
    if (once(root, VIEW_MFS_START_AUDIT, &word, sizeof word, h2, &status) == EINTR) continue;
    return status;
  }
}

// Each output is optional and costs one command. They are filled in order and the first failure
// returns, so earlier outputs may already be set when an error comes back.
tbs_status_t get_state(dezo_view_root_t *root, view_bhandle_t *bh_out, char *afile,
                       size_t capacity, uint32_t *procf_out) {
  if (bh_out != nullptr) {
    Handles h;
    view_mfs_bh_t bh{};
    dezo_cmd_block_t block;
    if (!fill(&block, VIEW_MFS_GET_BH, 0, nullptr, &bh, sizeof bh, h)) return TBS_ST_ENOMEM;
    if (tbs_status_t status = exchange(root, &block, h)) return status;
    *bh_out = bh.bhandle;
  }
  if (afile != nullptr && capacity != 0) {
    Handles h;
    view_mfs_cstring_t cs;
    out_cstring(h, afile, capacity, &cs);
    dezo_cmd_block_t block;
    if (!fill(&block, VIEW_MFS_GET_AFILE, 0, nullptr, &cs, sizeof cs, h)) return TBS_ST_ENOMEM;
    if (tbs_status_t status = exchange(root, &block, h)) return status;
    // The driver's length word is capped to the buffer: with capacity 260, a length of 300 ends
    // the text at index 259 and a length of 10 at index 10.
    end_text(afile, capacity, cs.length);
  }
  if (procf_out != nullptr) {
    Handles h;
    uint32_t word = 0;
    dezo_cmd_block_t block;
    if (!fill(&block, VIEW_MFS_GET_PROCF, 0, nullptr, &word, sizeof word, h))
      return TBS_ST_ENOMEM;
    if (tbs_status_t status = exchange(root, &block, h)) return status;
    *procf_out = word;
  }
  return 0;
}

// The address sent is that of the by-value parameter, so whatever the driver writes back stays
// here and the caller never sees it.
tbs_status_t send_word(uint32_t code, uint32_t value) {
  return send(code, 0, nullptr, &value, sizeof value);
}

// One invalidation in both vocabularies: mode and target go to the driver, server_kind to the view
// server, and the rest to both. The pointers are borrowed and must stay valid for the whole
// invalidate call.
struct Inval {
  uint32_t mode;
  uint32_t target;
  const tbs_uuid_t *replica;
  const tbs_oid_t *oid;
  const char *name;
  int server_kind;
};

tbs_status_t invalidate(const char *tag, const Inval &iv, int lookup, int *is_snapshot_out) {
  // Only the server path can change this, so the output stays 0 whenever the driver accepts the
  // command.
  if (is_snapshot_out != nullptr) *is_snapshot_out = 0;
  char dir[TBS_VIEW_ROOT_SIZE];
  if (tbs_view_root(dir, tag) != 0) return TBS_ST_DEZO_ERROR;
  Pair pair;
  if (tbs_status_t status = pair.build_from_abs(dir)) return status;
  Handles h;
  view_mfs_inval_t rec{};
  rec.mode = iv.mode;
  if (iv.replica != nullptr) rec.uuid1 = *iv.replica;
  rec.target = iv.target;
  rec.uuid2 = as_uuid(iv.oid);
  in_cstring(h, iv.name, &rec.name);
  // Handles entered for the name must outlive this call, which is why h belongs to this function
  // and is passed in.
  const tbs_status_t status =
      send(VIEW_MFS_IOINVAL, lookup_flags(lookup), &pair, &rec, sizeof rec, h);
  if (status == 0) return 0;
  // The fallback counts only when it succeeds. If both ways fail, the caller gets the driver's
  // status: 1003 without a driver stays 1003 whatever the server call returned.
  if (view_inval_server(tag, iv.server_kind, iv.replica, iv.oid, iv.name, is_snapshot_out) == 0)
    return 0;
  return status;
}

// Must be kept in step with obj_server_kind. Kinds 14 and 27 have a driver target of their own but
// fall under the plain object kind on the server side.
uint32_t obj_target(int op_kind) {
  switch (op_kind) {
    case 14:   // element removal
    case 27:   // uncheckout
      return VIEW_MFS_TARGET_ELEM;
    case 124:  // policy removal
    case 130:  // policy change
      return VIEW_MFS_TARGET_POLICY;
    case 126:  // role-map removal
    case 131:  // role-map change
      return VIEW_MFS_TARGET_ROLEMAP;
    default:
      return VIEW_MFS_TARGET_OBJ;
  }
}

int obj_server_kind(int op_kind) {
  switch (op_kind) {
    case 124:
    case 130:
      return kSrvPolicy;
    case 126:
    case 131:
      return kSrvRolemap;
    default:
      return kSrvObj;
  }
}

// The same record is request and answer, so the caller's mask and values reach the driver as
// input. The version is stamped here, and callers need not set it.
tbs_status_t sizes_cmd(uint32_t code, view_mfs_cache_sizes_t *sizes) {
  if (sizes == nullptr) return TBS_ST_EINVAL;
  sizes->version = VIEW_MFS_CACHE_SIZES_VERSION;
  return send(code, 0, nullptr, sizes, sizeof *sizes);
}

}  // namespace

extern "C" {

// --- Build audit ---

tbs_status_t view_audit_start(const char *afile, uint32_t flags) {
  if (afile == nullptr) return TBS_ST_EINVAL;
  Pair pair;
  // Any failure to convert the pathname is reported as an invalid argument, and this happens
  // before the inhibit bracket opens.
  if (pair.build(afile) != 0) return TBS_ST_EINVAL;
  pfm_inhibit();
  tbs_status_t status = 0;
  dezo_view_root_t *root = dezo_view_root_open(&status);
  // When the device does not open, status keeps what dezo_view_root_open stored, and pfm_enable
  // below still runs.
  if (root != nullptr) {
    status = audit_loop(root, pair, flags);
    dezo_view_root_close(root);
  }
  pfm_enable();
  return status;
}

tbs_status_t view_audit_stop(void) { return send(VIEW_MFS_STOP_AUDIT, 0, nullptr, nullptr, 0); }

tbs_status_t view_audit_sync(void) { return send(VIEW_MFS_SYNC_AUDIT, 0, nullptr, nullptr, 0); }

tbs_status_t view_audit_set_flags(uint32_t flags) { return send_word(VIEW_MFS_SET_PROCF, flags); }

tbs_status_t view_audit_marker(uint32_t value) { return send_word(VIEW_MFS_AUDIT_MARKER, value); }

tbs_status_t view_audit_set_bhandle(view_bhandle_t bhandle, const view_bhandle_t *second) {
  view_mfs_bh_t rec{};
  rec.bhandle = bhandle;
  // The flag tells the driver that a second handle is present; without one, both the field and the
  // flags stay zero.
  if (second != nullptr) {
    rec.second = *second;
    rec.flags = VIEW_MFS_BH_SECOND;
  }
  return send(VIEW_MFS_SET_BH, 0, nullptr, &rec, sizeof rec);
}

tbs_status_t view_audit_get_state(view_bhandle_t *bhandle_out, char *afile, size_t capacity,
                                  uint32_t *procf_out) {
  pfm_inhibit();
  tbs_status_t status = 0;
  dezo_view_root_t *root = dezo_view_root_open(&status);
  if (root != nullptr) {
    status = get_state(root, bhandle_out, afile, capacity, procf_out);
    dezo_view_root_close(root);
  }
  pfm_enable();
  return status;
}

// --- Invalidation ---

tbs_status_t view_inval_name_oid(const char *tag, const tbs_uuid_t *replica,
                                 const tbs_oid_t *dir_oid, const char *leaf, int lookup,
                                 int *is_snapshot_out) {
  const Inval iv{VIEW_MFS_INVAL_BY_OID, VIEW_MFS_TARGET_NAME, replica, dir_oid, leaf, kSrvName};
  return invalidate(tag, iv, lookup, is_snapshot_out);
}

tbs_status_t view_inval_name(const char *tag, const tbs_uuid_t *replica,
                             const tbs_oid_t *dir_oid, const char *leaf, int lookup,
                             int *is_snapshot_out) {
  const Inval iv{VIEW_MFS_INVAL_BY_TAG, VIEW_MFS_TARGET_NAME, replica, dir_oid, leaf, kSrvName};
  return invalidate(tag, iv, lookup, is_snapshot_out);
}

tbs_status_t view_inval_view(const char *tag, int lookup, int *is_snapshot_out) {
  const Inval iv{VIEW_MFS_INVAL_BY_TAG, VIEW_MFS_TARGET_VIEW, nullptr, nullptr, nullptr,
                 kSrvView};
  return invalidate(tag, iv, lookup, is_snapshot_out);
}

tbs_status_t view_mfs_inval_vob(const char *tag, const tbs_uuid_t *replica, int lookup) {
  const Inval iv{VIEW_MFS_INVAL_BY_TAG, VIEW_MFS_TARGET_VOB, replica, nullptr, nullptr, kSrvVob};
  return invalidate(tag, iv, lookup, nullptr);
}

tbs_status_t view_inval_obj(const char *tag, const tbs_uuid_t *replica, const tbs_oid_t *obj_oid,
                            int op_kind, int lookup, int *is_snapshot_out) {
  // The operation kind is mapped twice: 130 gives the policy target and kSrvPolicy, while 14 gives
  // the element target and kSrvObj.
  const Inval iv{VIEW_MFS_INVAL_BY_TAG, obj_target(op_kind), replica, obj_oid, nullptr,
                 obj_server_kind(op_kind)};
  return invalidate(tag, iv, lookup, is_snapshot_out);
}

tbs_status_t view_mfs_inval_obj_oid(const char *tag, const tbs_uuid_t *replica,
                                    const tbs_oid_t *obj_oid, int lookup) {
  const Inval iv{VIEW_MFS_INVAL_BY_OID, VIEW_MFS_TARGET_OBJ, replica, obj_oid, nullptr, kSrvVob};
  return invalidate(tag, iv, lookup, nullptr);
}

// The object is named by the pathname pair alone, with the record carrying just the mode. There is
// no view server fallback here.
tbs_status_t view_invalidate_dezo_cached_attributes(const char *pathname) {
  Pair pair;
  if (pair.build(pathname) != 0) return TBS_ST_ERROR;
  view_mfs_inval_t rec{};
  rec.mode = VIEW_MFS_INVAL_ATTRS;
  return send(VIEW_MFS_IOINVAL, 0, &pair, &rec, sizeof rec);
}

tbs_status_t view_invalidate_cache_bhandle(void) {
  return send(VIEW_MFS_REVALIDATE, 0, nullptr, nullptr, 0);
}

tbs_status_t view_mfs_flush_mnode(void) { return send_word(VIEW_MFS_FLUSH_CACHE, kFlushMnodes); }

// Works on the client's own cache only and sends nothing to the driver or the server, so the
// result is always 0.
tbs_status_t view_inval_set_ws_version(view_clnt_handle_t *handle, tbs_uuid_t replica,
                                       tbs_oid_t obj_oid) {
  view_clnt_cache_all_inval(handle, VIEW_CLNT_CACHE_INVAL_OBJ, as_oid(&replica), obj_oid,
                            nullptr);
  return 0;
}

tbs_status_t view_inval_server(const char *tag, int kind, const tbs_uuid_t *replica,
                               const tbs_oid_t *oid, const char *name, int *is_snapshot_out) {
  if (is_snapshot_out != nullptr) *is_snapshot_out = 0;
  if (tbs_dezo_ws_flags() & TBS_WS_NO_WS) return TBS_ST_ERROR;
  view_clnt_handle_t *h = nullptr;
  if (tbs_status_t status = view_get_handle_by_tag(tag, 1, &h)) return status;
  int snapshot = 0;
  // A failed query counts as not a snapshot and does not stop the invalidation.
  if (view_ws_is_ws_view(h, &snapshot) != 0) snapshot = 0;
  if (is_snapshot_out != nullptr) *is_snapshot_out = snapshot;
  // The client cache is cleared before the server is asked, so its entries are gone even if the
  // server call then fails.
  view_clnt_cache_all_inval(h, kind, as_oid(replica), oid != nullptr ? *oid : tbs_oid_t{}, name);
  const tbs_uuid_t object = as_uuid(oid);
  const tbs_status_t status =
      view_invalidate(h, kind, replica, &object, name != nullptr ? name : "");
  view_free_handle(h);
  return status;
}

// --- Tuning and statistics ---

tbs_status_t view_mfs_get_cache_sizes(view_mfs_cache_sizes_t *sizes) {
  return sizes_cmd(VIEW_MFS_GET_CACHE_SIZES, sizes);
}

tbs_status_t view_mfs_compute_cache_sizes(view_mfs_cache_sizes_t *sizes) {
  return sizes_cmd(VIEW_MFS_COMPUTE_CACHE_DEFAULTS, sizes);
}

tbs_status_t view_mfs_get_cache_defaults(view_mfs_cache_sizes_t *sizes) {
  // Checked here as well as in sizes_cmd because the record is written before that call.
  if (sizes == nullptr) return TBS_ST_EINVAL;
  sizes->mask = 0;
  sizes->values[16] = -1;
  return sizes_cmd(VIEW_MFS_COMPUTE_CACHE_DEFAULTS, sizes);
}

tbs_status_t view_mfs_set_cache_sizes(view_mfs_cache_sizes_t *sizes) {
  if (sizes == nullptr) return TBS_ST_EINVAL;
  // Bits 1 to 3 count: a mask of 0x4 flushes the names first, 0x10 does not. If the flush fails,
  // the sizes are left unchanged.
  if (sizes->mask & kNameCacheMask) {
    if (tbs_status_t status = send_word(VIEW_MFS_FLUSH_CACHE, kFlushNames)) return status;
  }
  // Unlike sizes_cmd, this sends the version field as the caller left it.
  return send(VIEW_MFS_SET_CACHE_SIZES, 0, nullptr, sizes, sizeof *sizes);
}

tbs_status_t view_mfs_get_cache_states(int states[VIEW_MFS_CACHE_STATES]) {
  uint32_t word = 0;
  if (tbs_status_t status = send(VIEW_MFS_GET_CACHE_ENB, 0, nullptr, &word, sizeof word))
    return status;
  // A word of 0x81 enables states 0 and 1 and reports the other four as disabled. If the command
  // failed, states is not touched.
  for (int i = 0; i < VIEW_MFS_CACHE_STATES; ++i)
    states[i] = (word & kStateBits[i]) ? VIEW_MFS_CACHE_ENABLED : VIEW_MFS_CACHE_DISABLED;
  return 0;
}

// Reads the current word first, so an entry that is neither enabled nor disabled keeps its
// setting, as do bits outside kStateBits. From 0x03, disabling state 0 and enabling state 2 sends
// 0x22.
tbs_status_t view_mfs_set_cache_states(const int states[VIEW_MFS_CACHE_STATES]) {
  uint32_t word = 0;
  if (tbs_status_t status = send(VIEW_MFS_GET_CACHE_ENB, 0, nullptr, &word, sizeof word))
    return status;
  for (int i = 0; i < VIEW_MFS_CACHE_STATES; ++i) {
    if (states[i] == VIEW_MFS_CACHE_ENABLED) word |= kStateBits[i];
    if (states[i] == VIEW_MFS_CACHE_DISABLED) word &= ~kStateBits[i];
  }
  return send_word(VIEW_MFS_SET_CACHE_ENB, word);
}

tbs_status_t view_mfs_get_statistics(int reset, view_mfs_stats_t *stats,
                                     view_mfs_cache_usage_t *usage) {
  if (stats != nullptr) {
    if (tbs_status_t status = send(VIEW_MFS_GET_STATS, 0, nullptr, stats, sizeof *stats))
      return status;
    // Zeroing comes after a successful read, so counters are not cleared unread. A reset without a
    // stats buffer does nothing, and a failed reset returns before usage is filled.
    if (reset) {
      if (tbs_status_t status = send(VIEW_MFS_ZERO_STATS, 0, nullptr, nullptr, 0)) return status;
    }
  }
  if (usage != nullptr) return send(VIEW_MFS_GET_CACHE_USAGE, 0, nullptr, usage, sizeof *usage);
  return 0;
}

tbs_status_t view_dezo_get_view_statistics(const char *tag, view_mfs_view_stats_t *record) {
  if (record == nullptr) return TBS_ST_EINVAL;
  Handles h;
  // Overwrites the record's tag field with a handle to a copy of the tag, which h keeps alive
  // until send returns.
  in_cstring(h, tag, &record->tag);
  return send(VIEW_MFS_GET_VIEW_STATS, 0, nullptr, record, sizeof *record, h);
}

}  // extern "C"
