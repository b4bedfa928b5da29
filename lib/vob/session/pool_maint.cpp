// Upkeep of storage pools: adopting containers into lost+found, scanning a pool tree, taking
// source container pathnames apart and classifying them, the deferred-deletion question, and
// checking and rewriting the pool's identity file.  Storage changes go through the vob server,
// or for a VOB reached remotely through the file copy service.
#include "vob/session/pool_maint.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "ks/fileutl.h"
#include "ks/fileutl_tmp.h"
#include "ks/fileutl_walk.h"
#include "ks/stg.h"
#include "map_priv.h"
#include "nt/unixemu.h"
#include "pool_names.h"
#include "pool_priv.h"
#include "vob/access/acc.h"
#include "vob/object/ob.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/map_stg.h"
#include "vob/session/pool.h"
#include "vob/session/pool_ctr.h"
#include "vob/session/utl_mgr.h"
#include "vob/session/vob_xfer.h"
#include "vob/session/vobsvr.h"

namespace {

constexpr const char kPoolMaintModule[] = "pool_maint";
constexpr const char *kPoolMaintSubsystem = vob::kPoolSubsystem;
constexpr size_t kPoolMaintPnameSize = 1024;
constexpr const char kLostFound[] = "lost+found";
constexpr const char kPoolId[] = "pool_id";
constexpr const char kPoolIdTmp[] = "pool_id.tmp";
constexpr int kScanFlags = 6;
constexpr int kPoolMaintCopyFlags = 0x5017;
// Created with the pending bits the mode is 0444 | 0622 = 0666; pool_reprotect_container is called
// once the contents are complete.
constexpr uint32_t kReadOnly = 0444;
// Like a temporary container, a new file is writable by everyone until it has been written;
// removing its write rights then leaves it read-only.
constexpr uint32_t kPendingBits = 0622;

// The first six numbers go with the pool's own message table, the three kPoolMaintCommon ones with
// the common table.
constexpr int kPoolCopyFailed = 16;
constexpr int kPoolScanProblem = 17;
constexpr int kPoolNoMgr = 18;
constexpr int kPoolRestoreFailed = 19;
constexpr int kPoolIdIncorrect = 21;
constexpr int kPoolPreserving = 23;
constexpr int kPoolMaintCommonAccess = 25;
constexpr int kPoolMaintCommonCreateFile = 93;
constexpr int kPoolMaintCommonUnexpected = 35;

bool pool_maint_enter(vobh_t v, const char *name) {
  return vob::pool_enter(v, kPoolMaintModule, name);
}

tbs_status_t pool_maint_invalid_args(const char *name, int line) {
  return vob::pool_invalid_args(kPoolMaintModule, name, line);
}

// The answer to a source container name that does not have the expected parts: a logged internal
// error and TBS_ST_ERROR.
tbs_status_t pool_maint_unexpected(int line) {
  tbs_log_int_error(kPoolMaintSubsystem, _tbs_cmsg_tbs_msg_table_adr(), kPoolMaintCommonUnexpected,
                    kPoolMaintModule, line, nullptr);
  return TBS_ST_ERROR;
}

tbs_status_t pool_maint_too_small(int line) {
  tbs_log_int_error(kPoolMaintSubsystem, _tbs_cmsg_tbs_msg_table_adr(), 45, kPoolMaintModule, line,
                    nullptr);
  return TBS_ST_ENAMETOOLONG;
}

// `size` includes the terminating NUL; a null or too small buffer gives TBS_ST_ENAMETOOLONG and
// stays untouched.
tbs_status_t pool_maint_copy_out(const std::string &text, size_t size, char *out, int line) {
  if (out == nullptr || text.size() + 1 > size) return pool_maint_too_small(line);
  memcpy(out, text.c_str(), text.size() + 1);
  return 0;
}

// For file access from this process, where vob::pool_join serves requests to the vob server. An
// empty `name` leaves the separator at the end, which pool_next_containers takes off again.
tbs_status_t global_of(vobh_t v, tbs_dbid_t pool, const std::string &name, std::string *out) {
  char global[kPoolMaintPnameSize];
  const tbs_status_t st = pool_get_pname(v, pool, 0, sizeof global, global);
  if (st != 0) return st;
  *out = std::string(global) + "\\" + name;
  return 0;
}

// A container of the VOB owner, read-only, of the pool.
tbs_status_t create_owned(vobh_t v, tbs_dbid_t pool, const std::string &name, int flag) {
  // The file belongs to the VOB owner whoever runs this. It stays writable by everyone until the
  // caller has filled it and called pool_reprotect_container, so each caller must reach that step
  // or delete the file.
  const credutl_sid_credentials_t *owner = nullptr;
  tbs_status_t st = map_get_vob_owner(v, &owner);
  if (st != 0) return st;
  std::string joined;
  st = vob::pool_join(v, pool, name.c_str(), &joined);
  if (st != 0) return st;
  vobsvr_handle_t *h = nullptr;
  st = map_get_vobsvrh(v, &h);
  if (st != 0) return st;
  char answer[kPoolMaintPnameSize];
  st = vobsvr_create_container(h, joined.c_str(), flag, owner, 1, kReadOnly | kPendingBits,
                               VOBSVR_PNAME_CAPACITY, answer);
  if (st != 0) vob::pool_op_failed("vobsvr_create_container", st);
  return st;
}

tbs_status_t rename_in_pool(vobh_t v, tbs_dbid_t pool, const std::string &from,
                            const std::string &to) {
  // Prints nothing, unlike pool_rename_container, since a failure means different things to its
  // callers: adoption goes on to copy, while the identity file's swap reports it and may undo a
  // step.
  std::string a, b;
  tbs_status_t st = vob::pool_join(v, pool, from.c_str(), &a);
  if (st == 0) st = vob::pool_join(v, pool, to.c_str(), &b);
  vobsvr_handle_t *h = nullptr;
  if (st == 0) st = map_get_vobsvrh(v, &h);
  if (st == 0) st = vobsvr_rename_container(h, a.c_str(), b.c_str());
  return st;
}

}  // namespace

struct pool_scan_cursor {
  // Holds the cursor itself and the text of `root`, so deleting the area frees both together.
  stg_area_t area;
  char *root;
  // Length of `root` without a separator after it; a name inside the pool starts at prefix + 1.
  size_t prefix;
  // Set once the walk has run out. The cursor still exists then, and the following call releases
  // it.
  int finished;
  fileutl_scan_cursor_t *walk;
};

namespace {

void cursor_release(pool_scan_cursor_t **cursor) {
  if (*cursor == nullptr) return;
  // The area is copied out first because the cursor lies inside it and cannot be read once it is
  // deleted. The caller's pointer is cleared so that it never points into freed memory.
  stg_area_t area = (*cursor)->area;
  *cursor = nullptr;
  stg_delete_area(&area);
}

}  // namespace

extern "C" {

tbs_status_t pool_is_deferred_deletion_container(vobh_t v, tbs_dbid_t pool, const char *name,
                                                 int *preserving) {
  static const char kName[] = "pool_is_deferred_deletion_container";
  if (!pool_maint_enter(v, kName)) return TBS_ST_ERROR;
  if (name == nullptr || preserving == nullptr) return pool_maint_invalid_args(kName, __LINE__);
  std::string joined;
  tbs_status_t st = vob::pool_join(v, pool, name, &joined);
  vobsvr_handle_t *h = nullptr;
  if (st == 0) st = map_get_vobsvrh(v, &h);
  if (st != 0) return st;
  // The answer comes from the vob server, written straight to `*preserving`; the caller should
  // read it only when the status is 0.
  st = vobsvr_preserving_container(h, joined.c_str(), preserving);
  if (st != 0)
    imsg_print(IMSG_KIND_ERROR, _pool_vob_msg_table_adr(), kPoolPreserving, joined.c_str(),
               tbs_strerror(st));
  return st;
}

tbs_status_t pool_laf_adopt_container(vobh_t v, tbs_dbid_t pool, const char *name,
                                      int create_flag, size_t size, char *out) {
  static const char kName[] = "pool_laf_adopt_container";
  if (!pool_maint_enter(v, kName)) return TBS_ST_ERROR;
  if (name == nullptr || name[0] == '\0' || out == nullptr)
    return pool_maint_invalid_args(kName, __LINE__);
  if (map_db_trans_in_progress(v)) return vob::pool_refuse_in_trans(v, kName, __LINE__);
  tbs_status_t st = acc_check_modpool_data(v, pool);
  if (st != 0) return st;
  const std::string adopted = std::string(kLostFound) + "\\" + name;
  const char *stg = nullptr;
  st = map_get_stg_pname(v, &stg);
  if (st != 0) return st;
  if (unix_nt_access(stg, 0) != 0) {
    // Saved at once, because printing may change errno.
    const int error = errno;
    imsg_print(IMSG_KIND_ERROR, _tbs_cmsg_tbs_msg_table_adr(), kPoolMaintCommonAccess, stg,
               strerror(error));
    return TBS_ST_ERROR;
  }
  char pool_rel[kPoolMaintPnameSize], pool_global[kPoolMaintPnameSize];
  st = pool_get_pname(v, pool, 1, sizeof pool_rel, pool_rel);
  if (st == 0) st = pool_get_pname(v, pool, 0, sizeof pool_global, pool_global);
  if (st != 0) return st;
  // Every directory level of the new name, from lost+found down.
  for (size_t cut = adopted.find('\\'); cut != std::string::npos;
       cut = adopted.find('\\', cut + 1)) {
    // For the name "3e\f\x" the passes make "lost+found", "lost+found\3e" and "lost+found\3e\f".
    // The last part is the container itself and is not made. Parents come first, since each cut
    // lies further right than the one before.
    const std::string level = adopted.substr(0, cut);
    const std::string shown = std::string(pool_global) + "\\" + level;
    const std::string rooted = std::string(stg) + "\\" + pool_rel + "\\" + level;
    st = ob_stg_mkdir(v, shown.c_str(), rooted.c_str(), 1);
    if (st != 0) return st;
  }
  // Any failed rename leads to the copy, whatever its cause, and is not reported; only the copy's
  // own failure reaches the caller.
  if (rename_in_pool(v, pool, name, adopted) != 0) {
    // The container cannot move: a copy takes its place, and the first goes only once the
    // copy is on disk and write-protected.
    st = create_owned(v, pool, adopted, create_flag);
    if (st != 0) return st;
    std::string from, to;
    st = global_of(v, pool, name, &from);
    if (st == 0) st = global_of(v, pool, adopted, &to);
    if (st == 0 && fileutl_cp(from.c_str(), to.c_str(), kPoolMaintCopyFlags) != 0) {
      // A failed copy that left errno at 0 counts as EIO, so the failure cannot be converted from
      // an error number that means none.
      const int error = errno != 0 ? errno : EIO;
      imsg_print(IMSG_KIND_ERROR, _pool_vob_msg_table_adr(), kPoolCopyFailed, from.c_str(),
                 to.c_str(), strerror(error));
      st = tbs_errno2status(error);
    }
    if (st == 0) st = pool_fsync_container(v, pool, adopted.c_str());
    if (st == 0) st = pool_reprotect_container(v, pool, adopted.c_str());
    // The original is deleted last. If that or an earlier step fails, the copy is removed below,
    // so the container is not left in both places.
    if (st == 0) st = pool_delete_container(v, pool, name);
    if (st != 0) {
      (void)pool_delete_container(v, pool, adopted.c_str());
      return st;
    }
  }
  // The caller gets the name as it passed it in, without the lost+found directory in front.
  return pool_maint_copy_out(name, size, out, __LINE__);
}

tbs_status_t pool_crack_source_cont_pname(vobh_t v, tbs_dbid_t pool, const char *pname,
                                          size_t mgr_size, char *mgr, tbs_oid_t *elem_oid,
                                          size_t tag_size, char *tag) {
  static const char kName[] = "pool_crack_source_cont_pname";
  (void)pool;
  if (!pool_maint_enter(v, kName)) return TBS_ST_ERROR;
  if (pname == nullptr || mgr == nullptr || elem_oid == nullptr ||
      (tag_size > 0 && tag == nullptr))
    return pool_maint_invalid_args(kName, __LINE__);
  std::string id, oid_text, tag_text;
  // The leaf's tokens 0, 1 and 2 are the manager's id, the element's id and the tag. They are
  // taken in that order, so `mgr` may already be filled when a later token fails, whereas
  // `*elem_oid` is set only when everything succeeded.
  if (!vob::pool_leaf_token(pname, 0, &id)) return pool_maint_unexpected(__LINE__);
  tbs_status_t st = utl_mgrid_to_mgr(v, id.c_str(), 0, 0, mgr_size, mgr);
  if (st != 0) {
    imsg_print(IMSG_KIND_OUT, _pool_vob_msg_table_adr(), kPoolNoMgr);
    return st;
  }
  tbs_oid_t oid{};
  if (!vob::pool_leaf_token(pname, 1, &oid_text) || tbs_dstr_to_oid(oid_text.c_str(), &oid) != 0)
    return pool_maint_unexpected(__LINE__);
  // A `tag_size` of 0 means the caller does not ask for the tag, and names without one are then
  // accepted. With a size given, a missing tag is an error.
  if (tag_size > 0) {
    if (!vob::pool_leaf_token(pname, 2, &tag_text)) return pool_maint_unexpected(__LINE__);
    st = pool_maint_copy_out(tag_text, tag_size, tag, __LINE__);
    if (st != 0) return st;
  }
  *elem_oid = oid;
  return 0;
}

tbs_status_t pool_check_source_container_pname(vobh_t v, tbs_dbid_t, const char *pname,
                                               int *special, int *tagged) {
  static const char kName[] = "pool_check_source_container_pname";
  if (!pool_maint_enter(v, kName)) return TBS_ST_ERROR;
  if (pname == nullptr || special == nullptr || tagged == nullptr)
    return pool_maint_invalid_args(kName, __LINE__);
  if (!vob::pool_classify_pname(pname, special, tagged)) return pool_maint_unexpected(__LINE__);
  return 0;
}

// Start with a null `*cursor` and call until it is null again. With 150 containers and a maximum
// of 100 the calls return 100, then 50, then 0 with the cursor released. A count of 0 alone does
// not mark the end: with exactly 100 containers the second call returns 0 and still leaves a
// cursor. The names in `entries` are allocated separately and pass to the caller, to be freed with
// stg_free.
tbs_status_t pool_next_containers(vobh_t v, tbs_dbid_t pool, pool_scan_cursor_t **cursor,
                                  int32_t maximum, pool_scan_entry_t *entries, int32_t *count) {
  static const char kName[] = "pool_next_containers";
  if (!pool_maint_enter(v, kName)) return TBS_ST_ERROR;
  if (cursor == nullptr || count == nullptr || maximum < 0 || (maximum > 0 && entries == nullptr))
    return pool_maint_invalid_args(kName, __LINE__);
  if (map_db_trans_in_progress(v)) return vob::pool_refuse_in_trans(v, kName, __LINE__);
  *count = 0;
  if (*cursor == nullptr) {
    std::string root;
    tbs_status_t st = global_of(v, pool, "", &root);
    if (st != 0) return st;
    root.pop_back();  // the separator after the pool's directory
    stg_area_t area = stg_create_area(2048);
    if (area == nullptr) return TBS_ST_ENOMEM;
    // The cursor is allocated in the area it will own, so both results can be tested together and
    // one delete undoes either.
    auto *c = static_cast<pool_scan_cursor_t *>(stg_alloc(area, sizeof(pool_scan_cursor_t)));
    char *copy = stg_area_strdup(area, root.c_str());
    if (c == nullptr || copy == nullptr) {
      stg_delete_area(&area);
      return TBS_ST_ENOMEM;
    }
    *c = pool_scan_cursor_t{area, copy, root.size(), 0, nullptr};
    int error = 0;
    // Until the walk has begun `*cursor` stays null, so after a failure the caller has nothing to
    // release and may start again.
    if (fileutl_scan_tree_begin(copy, kScanFlags, &c->walk, &error) != 0) {
      imsg_print(IMSG_KIND_ERROR, _pool_vob_msg_table_adr(), kPoolScanProblem, copy,
                 strerror(error));
      stg_delete_area(&area);
      return error != 0 ? tbs_errno2status(error) : TBS_ST_ERROR;
    }
    *cursor = c;
  }
  pool_scan_cursor_t *c = *cursor;
  if (c->finished) {
    (void)fileutl_scan_tree_end(&c->walk);
    cursor_release(cursor);
    return 0;
  }
  char path[kPoolMaintPnameSize];
  struct stat st {};
  while (*count < maximum) {
    int error = 0;
    if (fileutl_scan_tree_next(&c->walk, path, &st, &error) != 0) {
      imsg_print(IMSG_KIND_ERROR, _pool_vob_msg_table_adr(), kPoolScanProblem, c->root,
                 strerror(error));
      // A batch is delivered whole or not at all: the names gathered in this call are freed, while
      // those of earlier calls already belong to the caller.
      for (int32_t i = 0; i < *count; ++i) stg_free(entries[i].pname);
      *count = 0;
      cursor_release(cursor);
      return error != 0 ? tbs_errno2status(error) : TBS_ST_ERROR;
    }
    // The end of the tree is shown by the walk turning null, not by an error. The entries found so
    // far are still returned by this call.
    if (c->walk == nullptr) {
      c->finished = 1;
      break;
    }
    // Directories do not count towards `maximum`; the loop goes on until enough files are found or
    // the tree ends.
    if (S_ISDIR(st.st_mode)) continue;
    const size_t n = strlen(path);
    // Passes over the root itself, with or without a separator, as no name is left after the
    // prefix. For the root "P:\pool" the prefix is 7, and "P:\pool\3e\f\x" yields "3e\f\x" from
    // position 8.
    if (n <= c->prefix + 1) continue;
    const char *rel = path + c->prefix + 1;
    // Compares beginnings only, so one test covers everything below lost+found, and the other
    // covers pool_id together with pool_id.tmp.
    if (strncmp(rel, kLostFound, strlen(kLostFound)) == 0 ||
        strncmp(rel, kPoolId, strlen(kPoolId)) == 0)
      continue;
    char *copy = stg_strdup(rel);
    if (copy == nullptr) throw std::bad_alloc();
    entries[*count] = pool_scan_entry_t{copy, 0, int64_t(st.st_atime), int64_t(st.st_ctime),
                                        int64_t(st.st_size), int64_t(st.st_mtime)};
    ++*count;
  }
  return 0;
}

tbs_status_t pool_cursor_free(vobh_t v, pool_scan_cursor_t **cursor) {
  static const char kName[] = "pool_cursor_free";
  if (!pool_maint_enter(v, kName)) return TBS_ST_ERROR;
  if (cursor == nullptr) return pool_maint_invalid_args(kName, __LINE__);
  if (map_db_trans_in_progress(v)) return vob::pool_refuse_in_trans(v, kName, __LINE__);
  // A scan run to its end has already cleared the cursor, so calling this afterwards does no harm.
  // It is needed for a scan given up early.
  if (*cursor == nullptr) return 0;
  tbs_status_t st = 0;
  if (fileutl_scan_tree_end(&(*cursor)->walk) != 0) {
    imsg_print(IMSG_KIND_WARNING, _tbs_cmsg_tbs_msg_table_adr(), vob::COMMON_MSG_OPERATION_FAILED,
               "fileutl_scan_tree_end", tbs_strerror(TBS_ST_ERROR));
    st = TBS_ST_ERROR;
  }
  // Released even when the walk could not be ended properly; the failure is only reported in the
  // status, and the cursor is gone either way.
  cursor_release(cursor);
  return st;
}

tbs_status_t pool_refresh_id_info(vobh_t v, tbs_dbid_t pool, int fix, int quiet) {
  static const char kName[] = "pool_refresh_id_info";
  if (!pool_maint_enter(v, kName)) return TBS_ST_ERROR;
  if (map_db_trans_in_progress(v)) return vob::pool_refuse_in_trans(v, kName, __LINE__);
  int use_qlfs = 0;
  tbs_status_t st = map_use_qlfs(v, &use_qlfs);
  if (st != 0) return st;
  char pool_rel[kPoolMaintPnameSize], pool_global[kPoolMaintPnameSize];
  st = pool_get_pname(v, pool, 1, sizeof pool_rel, pool_rel);
  if (st == 0) st = pool_get_pname(v, pool, 0, sizeof pool_global, pool_global);
  if (st != 0) return st;
  // Also used with the file copy service, for the message and for deriving the unique name, though
  // the file is then not read through this path.
  const std::string id_global = std::string(pool_global) + "\\" + kPoolId;
  // The file copy service names files from the storage directory's root.
  const std::string id_remote = std::string("\\") + pool_rel + "\\" + kPoolId;
  const std::string tmp_remote = std::string("\\") + pool_rel + "\\" + kPoolIdTmp;

  // What is made on the way, removed on every way out.
  struct Made {
    vobh_t v;
    tbs_dbid_t pool;
    std::string local_dir, local_file;
    bool new_file = false;
    qlfs_handle_t *holder = nullptr;
    // Each step is guarded by its own mark, set as soon as the thing exists, so an early return
    // removes just what was made up to then. The one transfer handle is shared by receiving and
    // sending and is freed last.
    ~Made() {
      if (new_file) (void)pool_delete_container(v, pool, kPoolIdTmp);
      if (!local_file.empty()) (void)unix_nt_unlink(local_file.c_str());
      if (!local_dir.empty()) (void)fileutl_rm(local_dir.c_str(), 0x10);
      if (holder != nullptr) qlfs_free_handle(holder);
    }
  } made{v, pool, {}, {}, false, nullptr};

  // The current identity file, and where it can be read.
  bool exists = false;
  std::string read_dir = pool_global;
  if (use_qlfs) {
    tbs_fstat_db_t remote_stat{};
    // Asks whether the file exists. TBS_ST_ENOENT and TBS_ST_NOT_FOUND are the ordinary answer for
    // a pool without one, which then gets a new file; any other status ends the call.
    st = vob_xfer_get_fstat(v, id_remote.c_str(), 0, &remote_stat);
    if (st == 0) {
      char dir[kPoolMaintPnameSize];
      if (fileutl_tmpdir(nullptr, "pid", dir, sizeof dir, -1) != 0) {
        imsg_print(IMSG_KIND_ERROR, _tbs_cmsg_tbs_msg_table_adr(), kPoolMaintCommonCreateFile,
                   "TEMP<vobxfer>", strerror(errno));
        return TBS_ST_ERROR;
      }
      // Recorded before anything else can fail, so that the directory is removed on each later
      // return.
      made.local_dir = dir;
      read_dir = made.local_dir;
      char local[kPoolMaintPnameSize];
      const int n = snprintf(local, sizeof local, "%s\\%s", dir, kPoolId);
      if (n < 0 || size_t(n) >= sizeof local) return pool_maint_too_small(__LINE__);
      st = vob_xfer_recvfile(v, id_remote.c_str(), sizeof local, local, &made.holder);
      if (st != 0) return st;
      exists = true;
    } else if (st != TBS_ST_ENOENT && st != TBS_ST_NOT_FOUND) {
      return st;
    }
  } else {
    exists = fileutl_exists(id_global.c_str()) != 0;
  }
  if (exists) {
    map_pool_stg_id_info_t info{};
    tbs_status_t file_status = 0;
    // A file that does not parse identifies no pool: it is as wrong as another pool's.
    const bool parsed = map_get_pool_stg_id_info(v, read_dir.c_str(), &info, &file_status) == 0;
    tbs_oid_t pool_oid{};
    st = map_obj_get_oid(v, pool, &pool_oid);
    if (st != 0) return st;
    // Three things make the file wrong: it could not be read, it carries a bad status, or it names
    // another pool. `quiet` suppresses only the message, not the error returned without `fix`.
    if (!parsed || file_status != 0 || !tbs_oid_eq(&info.pool_oid, &pool_oid)) {
      if (!quiet)
        imsg_print(fix ? IMSG_KIND_WARNING : IMSG_KIND_ERROR, _pool_vob_msg_table_adr(),
                   kPoolIdIncorrect, id_global.c_str());
      if (!fix) return TBS_ST_ERROR;
    }
  }

  // The new identity file beside the old one.
  st = create_owned(v, pool, kPoolIdTmp, 1);
  // This point is reached with a wrong file only if `fix` is set, but with a correct or absent one
  // regardless of it: the file is then written anew all the same.
  if (st != 0) return st;
  made.new_file = true;
  if (use_qlfs) {
    char local[kPoolMaintPnameSize] = "";
    FILE *f = fileutl_tmpfile_ext_binary(nullptr, "vobxfer", nullptr, local, sizeof local);
    if (f == nullptr) {
      imsg_print(IMSG_KIND_ERROR, _tbs_cmsg_tbs_msg_table_adr(), kPoolMaintCommonCreateFile,
                 "TEMP<vobxfer>", strerror(errno));
      return TBS_ST_ERROR;
    }
    // Only the name is needed; map_set_pool_stg_id_info writes the file by its path.
    fclose(f);
    made.local_file = local;
    st = map_set_pool_stg_id_info(v, pool, local);
    if (st == 0) st = vob_xfer_sendfile(v, local, tmp_remote.c_str(), &made.holder);
  } else {
    st = map_set_pool_stg_id_info(v, pool, (std::string(pool_global) + "\\" + kPoolIdTmp).c_str());
  }
  // The new file is on disk and read-only before it takes the real name, so the swap never puts a
  // half-written file in place.
  if (st == 0) st = pool_fsync_container(v, pool, kPoolIdTmp);
  if (st == 0) st = pool_reprotect_container(v, pool, kPoolIdTmp);
  if (st != 0) return st;

  // The swap: the old file aside, the new one in its place, the old one gone.
  vob::Inhibit in;
  // Stays empty when there was no old file, and the steps below use that to know whether there is
  // something to delete or put back.
  std::string aside;
  if (exists) {
    char unique[kPoolMaintPnameSize];
    if (fileutl_make_unique_pn(id_global.c_str(), nullptr, use_qlfs ? 0 : 1, sizeof unique,
                               unique) != 0)
      return TBS_ST_ERROR;
    // rename_in_pool puts the pool's pathname in front, so only the leaf is kept.
    aside = vob::pool_leaf_of(unique);
    st = rename_in_pool(v, pool, kPoolId, aside);
    // Nothing has been moved yet: the old file keeps its name, and the new one is removed by
    // `made`.
    if (st != 0) {
      vob::pool_op_failed("vobsvr_rename_container", st);
      return st;
    }
  }
  st = rename_in_pool(v, pool, kPoolIdTmp, kPoolId);
  if (st == 0) {
    // The name pool_id.tmp no longer belongs to this call, so the destructor must not delete it. A
    // failure to delete the old file is ignored, as the new one is already in place.
    made.new_file = false;
    if (!aside.empty()) (void)pool_delete_container(v, pool, aside.c_str());
    return 0;
  }
  vob::pool_op_failed("vobsvr_rename_container", st);
  // Puts the old file back under its name. If that fails too, a warning says so, but the status
  // returned is still that of the swap.
  if (!aside.empty() && rename_in_pool(v, pool, aside, kPoolId) != 0)
    imsg_print(IMSG_KIND_WARNING, _pool_vob_msg_table_adr(), kPoolRestoreFailed);
  return st;
}

}  // extern "C"
