// Driver credentials: SID-to-host credential mappings, group orders, the caller's logon
// registration and the walk of the active views.
#include "view/clnt/view_dezo_cred.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "brokd/brokd_hostinfo.h"
#include "credmap/credmap_map.h"
#include "host/host_time.h"
#include "ks/fileutl_walk.h"
#include "ks/imsg.h"
#include "ks/ntcreds.h"
#include "ks/pfm.h"
#include "ks/sysutl.h"
#include "nt/ntaccount.h"
#include "nt/ntsec.h"
#include "tbs/tbs_ident.h"
#include "tbs/tbs_product.h"
#include "view_mfs_priv.h"

// These records reach the driver as raw bytes, so a field that is added, widened or moved has to
// fail the build here. In the group-order record, for instance, an 8-byte logon id and two 8-byte
// SID entries put ngroups at offset 24.
static_assert(sizeof(view_dezo_cred_t) == 112);
static_assert(offsetof(view_dezo_cred_t, ngroups) == 24);
static_assert(offsetof(view_dezo_cred_t, flags) == 28);
static_assert(offsetof(view_dezo_cred_t, uid) == 32);
static_assert(offsetof(view_dezo_cred_t, groups) == 48);
static_assert(sizeof(view_dezo_sid_t) == 8);
static_assert(sizeof(view_dezo_grplist_t) == 284);
static_assert(offsetof(view_dezo_grplist_t, ngroups) == 24);
static_assert(sizeof(credutl_sid_credentials_t) == 1160);
static_assert(sizeof(view_dezo_logon_cred_t) == NTLOGON_CRED_RECORD_SIZE);

namespace {

using namespace view::mfs;

constexpr credutl_uid_t kNobodyId = credutl_uid_t(-2);
constexpr size_t kViewDezoCredHostSize = 63;  // the view information's host buffer of the walk

const char kCantRegister[] = "Can't register SID/Credentials for user %s\n";
const char kNoRoot[] =
    "The DEZO file system is not installed or not loaded,\n or the 'view root' is not mounted "
    "or is inaccessible: %s.\n";

// GetLengthSid: the fixed part and one word per sub-authority.
uint32_t sid_length(const nt_sid_t *sid) { return 8u + 4u * sid->sub_authority_count; }

// When this holds, the registration calls that test it return success with nothing sent, so a
// machine set up to run without the driver is not treated as failing.
bool no_driver() { return (tbs_dezo_ws_flags() & TBS_WS_NO_DEZO) != 0; }

const char *user_name(const credutl_sid_t *sid) { return sysutl_usid_to_user(sid, 1, nullptr); }

// Ends a walk on every way out, a raised fault included.
struct WalkGuard {
  // Filled when the scan begins and cleared by the scan itself at the end of the walk. Whatever is
  // left goes to the destructor, so a return from inside the loop needs no cleanup of its own.
  fileutl_scan_cursor_t *cursor = nullptr;
  ~WalkGuard() { fileutl_scan_tree_end(&cursor); }
};

}  // namespace

extern "C" {

// The record carries buffer handles in place of pointers. They belong to h, which must outlive the
// send because its destructor releases them together with the copies.
tbs_status_t dezo_register_cred(const char *host, const nt_sid_t *sid,
                                const credutl_credentials_t *creds, uint32_t flags) {
  Handles h;
  view_dezo_cred_t rec{};
  in_cstring(h, host, &rec.host);
  rec.sid_length = sid_length(sid);
  rec.sid_addr = h.enter_copy(sid, rec.sid_length);
  // Groups past the record's fixed array are dropped without a message, and a negative count is
  // taken as no groups, so the loop below stays inside rec.groups.
  const int n = creds->ngroups < 0 ? 0
                : creds->ngroups > VIEW_DEZO_CRED_GROUPS ? VIEW_DEZO_CRED_GROUPS
                                                         : creds->ngroups;
  rec.ngroups = uint16_t(n);
  rec.flags = flags;
  rec.uid = rec.uid2 = uint32_t(creds->uid);
  rec.gid = rec.gid2 = uint32_t(creds->gid);
  for (int i = 0; i < n; ++i) rec.groups[i] = uint32_t(creds->groups[i]);
  return send(VIEW_MFS_SIDHOST_CREDMAPPING, 0, nullptr, &rec, sizeof rec, h);
}

tbs_status_t dezo_unregister_cred(const nt_sid_t *sid) {
  Handles h;
  view_dezo_sid_t rec{};
  rec.sid_length = sid_length(sid);
  rec.sid_addr = h.enter_copy(sid, rec.sid_length);
  return send(VIEW_MFS_DELETE_SIDHOST_CREDMAPPING, 0, nullptr, &rec, sizeof rec, h);
}

// The record's sid_addr fields are handles the caller entered, and the caller's Handles must stay
// alive through this call. The usual send would name just the buffers held by h, so the list is
// built by hand: user, primary, groups, then the record itself.
tbs_status_t dezo_register_grplist_order(view_dezo_grplist_t *record) {
  // The SID buffers the record names travel with it.
  uint32_t names[2 + VIEW_DEZO_GRPLIST_GROUPS + 1];
  uint32_t n = 0;
  // A zero address stands for an absent SID, such as a missing primary group, and takes no place
  // in the list.
  auto name = [&](uint32_t addr) {
    if (addr != 0) names[n++] = addr;
  };
  name(record->user.sid_addr);
  name(record->primary.sid_addr);
  const uint32_t groups =
      record->ngroups > VIEW_DEZO_GRPLIST_GROUPS ? VIEW_DEZO_GRPLIST_GROUPS : record->ngroups;
  for (uint32_t i = 0; i < groups; ++i) name(record->groups[i].sid_addr);
  Handles h;
  dezo_cmd_block_t block;
  if (!fill(&block, VIEW_MFS_REG_GRPLIST_ORDER, 0, nullptr, record, sizeof *record, h))
    return TBS_ST_ENOMEM;
  // With no pathname pair, fill enters one buffer, the record, and this is its handle.
  names[n++] = block.data_addr;
  // There must be no return between here and pfm_enable. If the root does not open, the status set
  // by the open is what the caller gets.
  pfm_inhibit();
  tbs_status_t status = 0;
  dezo_view_root_t *root = dezo_view_root_open(&status);
  if (root != nullptr) {
    int error;
    do {
      uint32_t win = 0;
      dezo_mcb_cmd_ext(root, &block, names, n, &win);
      error = win_errno(win);
    } while (error == EINTR);
    // A non-zero error means the exchange itself failed. Otherwise the driver's own verdict is in
    // block.result.
    status = error != 0 ? tbs_errno2status(error) : tbs_status_t(block.result);
    dezo_view_root_close(root);
  }
  pfm_enable();
  return status;
}

// The low word goes first: 0x0000000100000002 is sent as {2, 1}, the same order the registration
// uses for logon_id.
tbs_status_t dezo_unregister_grplist_order(uint64_t logon_id) {
  uint32_t words[2] = {uint32_t(logon_id), uint32_t(logon_id >> 32)};
  return send(VIEW_MFS_UNREG_GRPLIST_ORDER, 0, nullptr, words, sizeof words);
}

tbs_status_t view_dezo_register_user_cred(const char *host,
                                          const credutl_sid_credentials_t *creds,
                                          uint32_t flags) {
  if (no_driver()) return 0;
  credutl_credentials_t ids{};
  if (credmap_local_sid_to_remote_posix(creds, host, &ids) != 0) {
    imsg_print(IMSG_KIND_WARNING, "Using NOBODY credentials for user %s on machine %s\n", -1,
               user_name(&creds->usid), host);
    // A failed mapping may have left part of an answer, so everything is cleared before the two
    // ids are set. This also leaves ngroups at zero.
    ids = {};
    ids.uid = kNobodyId;
    ids.gid = kNobodyId;
  }
  alignas(nt_sid_t) uint8_t buffer[CREDUTL_NT_SID_BUFFER_SIZE];
  auto *sid = reinterpret_cast<nt_sid_t *>(buffer);
  credutl_sid_to_nt_sid(&creds->usid, sizeof buffer, sid);
  const tbs_status_t status = dezo_register_cred(host, sid, &ids, flags);
  if (status != 0) imsg_print(IMSG_KIND_WARNING, kCantRegister, -1, user_name(&creds->usid));
  return status;
}

// One failing entry does not stop the others, and the status returned is that of the latest
// failure: results of 0, 5 and 0 give 5.
tbs_status_t view_dezo_register_all_logon_credentials(const char *host) {
  if (no_driver()) return 0;
  tbs_status_t last = 0;
  void *cursor = nullptr;
  static_assert(NTLOGON_CRED_KEY_SIZE == sizeof(credutl_sid_t));
  credutl_sid_t key;
  view_dezo_logon_cred_t rec;
  while (ntlogon_cred_next_entry(&cursor, &key, &rec) == 1) {
    if (tbs_status_t status = view_dezo_register_user_cred(host, &rec.creds, rec.flags))
      last = status;
  }
  return last;
}

tbs_status_t view_dezo_register_grplist_order(void) {
  const uint64_t logon = nt_get_logon_luid(int(getpid()));
  nt_sid_t *user = nullptr;
  if (logon == 0 || nt_get_user_sid(&user) == 0 || user == nullptr) return TBS_ST_ERROR;
  Handles h;
  view_dezo_grplist_t rec{};
  rec.logon_id[0] = uint32_t(logon);
  rec.logon_id[1] = uint32_t(logon >> 32);
  auto put = [&](const nt_sid_t *sid, view_dezo_sid_t *out) {
    out->sid_length = sid_length(sid);
    out->sid_addr = h.enter_copy(sid, out->sid_length);
  };
  put(user, &rec.user);
  // Without a primary group the entry stays zero, which dezo_register_grplist_order leaves out of
  // its buffer list.
  if (const nt_sid_t *primary = nt_get_primary_group_from_env()) put(primary, &rec.primary);
  const nt_prioritized_groups_t *list = nt_get_prioritized_groups_list();
  const int n = list->count < 0 ? 0
                : list->count > VIEW_DEZO_GRPLIST_GROUPS ? VIEW_DEZO_GRPLIST_GROUPS
                                                         : list->count;
  for (int i = 0; i < n; ++i) {
    // Null entries are closed up and the order is kept: {A, null, B} becomes groups[0] = A and
    // groups[1] = B, with ngroups 2.
    if (list->sids[i] == nullptr) continue;
    put(list->sids[i], &rec.groups[rec.ngroups++]);
  }
  // This has to be tested before the call: a failed copy leaves address 0, which would otherwise
  // pass for an absent SID.
  if (h.failed()) return TBS_ST_ENOMEM;
  return dezo_register_grplist_order(&rec);
}

tbs_status_t view_dezo_register_logon_credentials(int all_views) {
  view_dezo_logon_cred_t rec{};
  if (int status = credutl_get_sid_credentials(&rec.creds)) return status;
  rec.flags = (nt_is_privileged() ? VIEW_DEZO_CRED_PRIVILEGED : 0u) |
              (nt_is_administrators() ? VIEW_DEZO_CRED_ADMIN : 0u);
  // The result is not kept. A failure has already printed its warning, and the logon entry is
  // still added below.
  view_dezo_register_user_cred(sysutl_myhostname(), &rec.creds, rec.flags);
  rec.ticks = uint32_t(host_get_tick_count64());
  // Here zero means failure, the reverse of the status calls around it.
  if (ntlogon_cred_add_entry(&rec) == 0) {
    imsg_print(IMSG_KIND_WARNING, kCantRegister, -1, user_name(&rec.creds.usid));
    return TBS_ST_ERROR;
  }
  if (!all_views) return 0;
  const tbs_status_t status = view_dezo_register_logon_with_all_active_views(&rec.creds,
                                                                             rec.flags);
  if (status != 0)
    imsg_print(IMSG_KIND_WARNING,
               "Quillon could not register user %s credentials for all active views\n", -1,
               user_name(&rec.creds.usid));
  return status;
}

// The scan hands its callback a single pointer, so credentials and flags are packed into a logon
// record. It can live on the stack because the scan finishes before this returns.
tbs_status_t view_dezo_register_logon_with_all_active_views(
    const credutl_sid_credentials_t *creds, uint32_t flags) {
  view_dezo_logon_cred_t ctx{};
  ctx.creds = *creds;
  ctx.flags = flags;
  return view_dezo_scan_registered_views(view_dezo_register_view_cred, &ctx);
}

// Calls fn for each directory directly under the view root. The first non-zero result ends the
// walk and is returned.
tbs_status_t view_dezo_scan_registered_views(view_dezo_scan_fn_t fn, void *ctx) {
  char root[TBS_VIEW_ROOT_SIZE];
  if (int status = tbs_view_root(root, "")) {
    imsg_print(IMSG_KIND_ERROR, kNoRoot, -1, tbs_strerror(status));
    return status;
  }
  // The trimming keeps at least one character. "M:\" is cut to "M:" and then gets its backslash
  // back, while "\\view\" simply becomes "\\view".
  size_t n = strlen(root);
  if (n == 0) return TBS_ST_DEZO_ERROR;
  while (n > 1 && (root[n - 1] == '\\' || root[n - 1] == '/')) root[--n] = '\0';
  // A bare drive names that drive's current directory: walk its root.
  if (n == 2 && root[1] == ':') strcpy(root + 2, "\\");
  WalkGuard walk;
  int error = 0;
  // One level only: the view-tag directories, never the views' own trees.
  if (fileutl_scan_tree_begin(root, 0, &walk.cursor, &error) != 0) {
    imsg_print(IMSG_KIND_ERROR, kNoRoot, -1, imsg_strerror(error));
    return tbs_errno2status(error);
  }
  char path[1024];
  struct stat st;
  while (walk.cursor != nullptr) {
    if (fileutl_scan_tree_next(&walk.cursor, path, &st, &error) != 0)
      return tbs_errno2status(error);
    // The end of the walk arrives as a success with the cursor cleared, so this test must come
    // before path and st are used.
    if (walk.cursor == nullptr) break;
    if (!S_ISDIR(st.st_mode)) continue;
    if (int result = fn(path, ctx)) return result;
  }
  return 0;
}

// Returns 0 on each path, so that trouble with one view does not keep the remaining ones from
// being registered.
int view_dezo_register_view_cred(const char *view_dir, void *ctx) {
  const auto *rec = static_cast<const view_dezo_logon_cred_t *>(ctx);
  char host[kViewDezoCredHostSize];
  if (view_get_view_info_ws(view_dir, 1, nullptr, 0, nullptr, 0, host, sizeof host, nullptr, 0,
                            nullptr, nullptr) != 0)
    return 0;
  int hetero = 1;
  // If the question fails, the host is treated as heterogeneous and the registration goes ahead.
  // The value is set again because the failed call may have changed it.
  if (brokd_is_hetero_server(host, &hetero) != 0) hetero = 1;
  if (!hetero) return 0;
  view_dezo_register_user_cred(host, &rec->creds, rec->flags);
  return 0;
}

}  // extern "C"
