// Type-manager operations on source containers: the manager of an element type, making an
// element's first container, adding branches and versions, deleting them, preparing,
// constructing and installing cleartext, and annotating.  Managers are slow programs outside
// the system, so none runs while a transaction is open on the handle.
#include "vob/session/tsop.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ks/fileutl.h"
#include "ks/fileutl_tmp.h"
#include "ks/fileutl_walk.h"
#include "map_priv.h"
#include "nt/unixemu.h"
#include "tbs/tbs_mgr.h"
#include "tsop_priv.h"
#include "vob/access/eltype.h"
#include "vob/access/type.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/map_stg.h"
#include "vob/session/pool.h"
#include "vob/session/pool_ctr.h"
#include "vob/session/vob_xfer.h"

namespace {

constexpr const char kTsopModule[] = "tsop";
constexpr int kTsopVobInTrans = 16;
// Element mtype that tsop_find_mgr_name answers with the fixed name "directory", without asking
// the type for a manager.
constexpr int32_t kDirectoryElement = 2;

using vob::tsop::Where;
using vob::tsop::Work;

tbs_status_t tsop_too_small(int line) { return vob::tsop::too_small(kTsopModule, line); }

// The manager name of `eltype` and whether it is whole-copy, refusing inside a transaction.
struct Mgr {
  char name[vob::tsop::kMgrSize] = "";
  // 1 only when the name equals kWholeCopy. The create, delete and prepare operations test it to
  // skip running a manager.
  int wc = 0;
};

// The operations that take a handle and run a manager call refused() before this. Neither this
// wrapper nor tsop_find_mgr_name makes that call itself.
tbs_status_t find_mgr(vobh_t v, tbs_dbid_t eltype, Mgr *m) {
  return tsop_find_mgr_name(v, eltype, sizeof m->name, m->name, &m->wc);
}

// Creates the temporary container in the pool and hands its name to the Work, so that any later
// early return deletes it. The name is recorded only on success, so a failed creation leaves the
// Work nothing to delete.
tbs_status_t full_tmp_container(vobh_t v, tbs_dbid_t pool, const tbs_oid_t *oid,
                                const tbs_fstat_full_t &full, Work *w) {
  char name[vob::tsop::kPnameSize];
  const tbs_status_t st =
      pool_create_tmp_source_container_full(v, pool, oid, &full, sizeof name, name);
  if (st == 0) w->set_tmp_cont(name);
  return st;
}
tbs_status_t full_tmp_container(vobh_t v, tbs_dbid_t pool, const tbs_oid_t *oid,
                                const tbs_fstat_db_t *fstat, Work *w) {
  tbs_fstat_full_t full{};
  tbs_fstat_cvt_to_full(fstat, &full);
  return full_tmp_container(v, pool, oid, full, w);
}

// Makes the temporary container permanent as the source container of `elem_oid`, protected
// as the role map of the status says (0: the element's own, read from the VOB).
tbs_status_t make_permanent(vobh_t v, tbs_dbid_t pool, const tbs_oid_t *elem_oid,
                            const tbs_fstat_full_t &full, const char *mgr, Work *w,
                            size_t size, char *out) {
  tbs_fstat_db_t db{};
  tbs_fstat_cvt_from_full(&full, &db);
  const tbs_status_t st = pool_make_source_container_permanent(
      v, pool, elem_oid, elem_oid, full.rolemap_dbid, &db, mgr, w->tmp_cont().c_str(), size, out);
  // Releases the container from the Work's cleanup once it is permanent. On failure it stays
  // recorded, and the Work's destructor deletes it.
  if (st == 0) w->keep_tmp_cont();
  return st;
}
tbs_status_t make_permanent(vobh_t v, tbs_dbid_t pool, const tbs_oid_t *elem_oid,
                            const tbs_fstat_db_t *fstat, const char *mgr, Work *w,
                            size_t size, char *out) {
  tbs_fstat_full_t full{};
  tbs_fstat_cvt_to_full(fstat, &full);
  return make_permanent(v, pool, elem_oid, full, mgr, w, size, out);
}

// The new container as the manager sees it: its pathname, or a local file sent afterwards.
struct TsopNewCont {
  Where where;
  std::string local;  // what the manager writes
};

// Call after full_tmp_container, since the location is worked out from the Work's temporary
// container. Without a transfer the manager writes straight into that container. With one it
// writes a local temporary file, which send_new must copy over later.
tbs_status_t new_cont(vobh_t v, tbs_dbid_t pool, const char *op, Work *w, TsopNewCont *n) {
  tbs_status_t st = vob::tsop::where(v, pool, w->tmp_cont(), true, kTsopModule, &n->where);
  if (st != 0) return st;
  if (!n->where.transfer) {
    n->local = n->where.pname;
    return 0;
  }
  return w->tmp_file(op, "tsop", &n->local);
}

// Belongs between the manager's successful exit and make_permanent: earlier there is nothing to
// send, later the container would become permanent without its contents. It does nothing when the
// manager wrote the container directly.
tbs_status_t send_new(vobh_t v, const TsopNewCont &n, Work *w) {
  if (!n.where.transfer) return 0;
  return vob_xfer_sendfile(v, n.local.c_str(), n.where.remote.c_str(), w->holder());
}

// The old container as the manager sees it: fetched into a local copy when transferring and
// the manager reads old containers itself.  A missing container is 1034 (the caller retries).
tbs_status_t fetch_old(vobh_t v, tbs_dbid_t pool, const char *mgr, const char *old_name,
                      bool check_exists, Work *w, std::string *out) {
  Where where;
  tbs_status_t st = vob::tsop::where(v, pool, old_name, true, kTsopModule, &where);
  if (st != 0) return st;
  if (!where.transfer) {
    // With `check_exists` false a missing container is not noticed here, and its pathname goes to
    // the manager as it is. Only tsop_create_version passes true.
    if (check_exists && !fileutl_exists(where.pname.c_str())) return TBS_ST_CONTAINER_MODIFIED;
    *out = where.pname;
    return 0;
  }
  // The result is 0 for a whole-copy name, so this branch gives such managers the pathname without
  // fetching the file.
  if (tsop_is_wc_mgr_name(mgr) == 0) {
    *out = where.pname;
    return 0;
  }
  char local[vob::tsop::kPnameSize] = "";
  st = vob_xfer_recvfile(v, where.remote.c_str(), sizeof local, local, w->holder());
  // Recorded before the status is looked at, so that a local file named by a failed transfer is
  // removed as well.
  if (local[0] != '\0') w->add_file(local);
  // Both "not found" codes of the transfer become the one status that stands for a missing
  // container in the direct case above.
  if ((st == TBS_ST_ENOENT || st == TBS_ST_NOT_FOUND) && check_exists)
    return TBS_ST_CONTAINER_MODIFIED;
  if (st != 0) return st;
  *out = local;
  return 0;
}

// True means the caller must return `*st` at once. When no transaction is open, `*st` is left as
// it was.
bool refused(vobh_t v, const char *name, tbs_status_t *st, int line) {
  if (!map_db_trans_in_progress(v)) return false;
  *st = vob::tsop::refuse_in_trans(kTsopModule, name, line);
  return true;
}

}  // namespace

namespace vob::tsop {

// With `optional` set, a null handle is accepted without reaching check_handle. A handle that is
// not null is checked in either case.
bool enter(vobh_t v, const char *module, const char *name, bool optional) {
  trace_called(vob::tsop::kSubsystem, name);
  return (optional && v == nullptr) || check_handle(v, module, __LINE__);
}

tbs_status_t refuse_in_trans(const char *module, const char *op, int line) {
  tbs_log_int_error(vob::tsop::kSubsystem, vob_table(), kTsopVobInTrans, module, line, nullptr, op);
  return TBS_ST_ERROR;
}

tbs_status_t too_small(const char *module, int line) {
  tbs_log_int_error(vob::tsop::kSubsystem, _tbs_cmsg_tbs_msg_table_adr(), COMMON_BUFFER_TOO_SMALL,
                    module, line, nullptr);
  return TBS_ST_ENAMETOOLONG;
}

// The caller chooses the status to return, and the log entry carries the function's name.
tbs_status_t invalid_args(const char *module, const char *name, int line, tbs_status_t st) {
  tbs_log_int_error(vob::tsop::kSubsystem, _tbs_cmsg_tbs_msg_table_adr(), COMMON_INVALID_ARGS,
                    module, line, nullptr, name);
  return st;
}

// The size must cover the terminating null: "directory" has 9 characters, so it needs a size of
// 10, and a size of 9 fails. On failure nothing is written to `out`.
tbs_status_t copy_out(const std::string &text, size_t size, char *out, const char *module,
                      int line) {
  if (out == nullptr || text.size() + 1 > size) return too_small(module, line);
  memcpy(out, text.c_str(), text.size() + 1);
  return 0;
}

// Works out how a container is reached. A local VOB, or a remote one using the file copy service,
// gets a pathname on the VOB's host; any other remote VOB gets the pool's global pathname. `*out`
// is filled in only when everything has succeeded.
tbs_status_t where(vobh_t v, tbs_dbid_t pool, const std::string &cont, bool transfer_ok,
                   const char *module, Where *out) {
  char rel[kPnameSize];
  tbs_status_t st = pool_get_pname(v, pool, 1, sizeof rel, rel);
  if (st != 0) return st;
  const std::string vrel = std::string(rel) + "\\" + cont;
  int use_qlfs = 0;
  const bool local = map_is_local_vob(v) != 0;
  // The copy service is considered only for a remote VOB and only if the caller allows transfers.
  // Otherwise `use_qlfs` stays 0, so a local VOB is never marked for transfer.
  if (!local && transfer_ok) {
    st = map_use_qlfs(v, &use_qlfs);
    if (st != 0) return st;
  }
  std::string pname;
  if (local || use_qlfs) {
    const char *host = nullptr, *host_local = nullptr;
    st = map_get_fsname(v, &host, &host_local);
    if (st != 0) return st;
    map_poolmap_t pm{};
    char mapped[kPnameSize] = "";
    // Pool maps may place the pool somewhere else on the host. If there are none, or reading or
    // translating them fails, `mapped` is left empty and the line below falls back to the
    // host-local storage directory plus the relative name.
    if (map_get_poolmaps(v, &pm) == 0 && pm.count > 0 &&
        map_translate_vrel_pathname(&pm, vrel.c_str(), sizeof mapped, mapped) != 0)
      mapped[0] = '\0';
    pname = mapped[0] != '\0' ? std::string(mapped) : std::string(host_local) + "\\" + vrel;
  } else {
    char global[kPnameSize];
    st = pool_get_pname(v, pool, 0, sizeof global, global);
    if (st != 0) return st;
    pname = std::string(global) + "\\" + cont;
  }
  // Both names must fit, with their terminating null, in the fixed buffers of kPnameSize used
  // elsewhere. The test comes before `*out` is touched.
  if (pname.size() >= kPnameSize || vrel.size() >= kPnameSize) return too_small(module, __LINE__);
  out->pname = std::move(pname);
  // `pname` is still filled in for a transfer, but it is then a path on the VOB's host, so callers
  // must use `remote` with the copy service. For a relative name of a\b, `remote` is \a\b.
  out->transfer = use_qlfs != 0;
  // The file copy service names files from the storage directory's root.
  out->remote = out->transfer ? "\\" + vrel : std::string();
  return 0;
}

// Runs on every return path of an operation, which is why the operations have no cleanup code of
// their own. Failures to delete are ignored, since a destructor has no way to report them. The
// transfer handle is freed last, and only if there is one.
Work::~Work() {
  delete_tmp_cont();
  for (const std::string &f : files_) (void)unix_nt_unlink(f.c_str());
  if (holder_ != nullptr) qlfs_free_handle(holder_);
}

// Clearing the name makes a second call do nothing, so an explicit call followed by the destructor
// deletes the container once.
void Work::delete_tmp_cont() {
  if (tmp_cont_.empty()) return;
  (void)pool_delete_container(v_, pool_, tmp_cont_.c_str());
  tmp_cont_.clear();
}

// Creates an empty local file and leaves only its name to the caller. The Work removes the file
// when it is destroyed, so the name must not be used after that.
tbs_status_t Work::tmp_file(const char *op, const char *prefix, std::string *name) {
  char buf[kPnameSize] = "";
  FILE *f = fileutl_tmpfile_ext_binary(nullptr, prefix, nullptr, buf, sizeof buf);
  if (f == nullptr) {
    // Saved at once, because the calls that build the message may change errno.
    const int error = errno;
    imsg_print(IMSG_KIND_ERROR, _tsop_vob_msg_table_adr(), TSOP_MSG_TMPFILE, op,
               strerror(error));
    return TBS_ST_ERROR;
  }
  // Only the name is needed: the manager is a separate program and opens the file itself.
  fclose(f);
  files_.push_back(buf);
  *name = buf;
  return 0;
}

// The return status tells whether the manager could be invoked; what the manager made of its task
// is in `*exit_status`. Callers must check both, since the meaning of an exit code differs between
// operations.
tbs_status_t run(const char *mgr, const char *op, const std::vector<std::string> &words,
                 int fail_msg, int *exit_status) {
  // Each word is an element of its own: nothing passes through a shell.
  std::vector<char *> argv;
  // Room for the leading slot and the closing null pointer: three words give an array of five
  // entries.
  argv.reserve(words.size() + 2);
  argv.push_back(nullptr);  // the operation's name, set by the invocation
  // The pointers refer to the caller's strings, which stay alive until the call returns. The cast
  // only satisfies the argument type.
  for (const std::string &w : words) argv.push_back(const_cast<char *>(w.c_str()));
  argv.push_back(nullptr);
  const tbs_status_t st = tbs_mgr_invoke_op(mgr, op, argv.data(), exit_status);
  // A negative `fail_msg` suppresses the message, as tsop_annotate does by passing -1.
  if (st != 0 && fail_msg >= 0) imsg_print(IMSG_KIND_ERROR, _tsop_vob_msg_table_adr(), fail_msg);
  return st;
}

tbs_status_t mgr_failed(const char *mgr, const char *op) {
  imsg_print(IMSG_KIND_ERROR, _tsop_vob_msg_table_adr(), TSOP_MSG_MGR_FAILED, mgr, op);
  return TBS_ST_ERROR;
}

tbs_status_t unexpected_exit(int exit_status, const char *mgr) {
  imsg_print(IMSG_KIND_ERROR, _tsop_vob_msg_table_adr(), TSOP_MSG_UNEXPECTED_EXIT, exit_status,
             mgr);
  return TBS_ST_ERROR;
}

// Lowercase digits without a prefix, so 4096 becomes "1000". The longest value is 16 digits, which
// fits the buffer with its null.
std::string hex(uint64_t size) {
  char buf[24];
  snprintf(buf, sizeof buf, "%" PRIx64, size);
  return buf;
}

// The largest value, 4294967295, has 10 digits and fits the buffer.
std::string dec(uint32_t number) {
  char buf[16];
  snprintf(buf, sizeof buf, "%" PRIu32, number);
  return buf;
}

// A null pointer is written as the null oid rather than left out, because managers take their
// arguments by position and a missing word would shift those after it.
std::string oid_text(const tbs_oid_t *oid) {
  char buf[64];
  return tbs_oid_to_str(oid != nullptr ? oid : &TBS_OID_NULL, buf);
}

}  // namespace vob::tsop

extern "C" {

// The sense is reversed: 0 means the name is a whole-copy one, 1 means it is not, and a null name
// gives 1. Three names match here while Mgr::wc is set for kWholeCopy alone, so a manager can
// match here and still have `wc` 0.
int tsop_is_wc_mgr_name(const char *name) {
  if (name == nullptr) return 1;
  for (const char *wc : {"whole_copy", "z_whole_copy", "_ms_word"})
    if (strcmp(name, wc) == 0) return 0;
  return 1;
}

tbs_status_t tsop_find_mgr_name(vobh_t v, tbs_dbid_t eltype, size_t size, char *name,
                                int *whole_copy) {
  static const char kName[] = "tsop_find_mgr_name";
  if (!vob::tsop::enter(v, kTsopModule, kName)) return TBS_ST_ERROR;
  if (name == nullptr || whole_copy == nullptr)
    return vob::tsop::invalid_args(kTsopModule, kName, __LINE__, TBS_ST_ERROR);
  vob_mtype_t mtype = 0;
  tbs_status_t st = eltype_get_elem_mtype(v, eltype, &mtype);
  if (st != 0) return st;
  std::string found;
  // A directory element takes its manager from its kind, so nothing stored on the type can change
  // it.
  if (mtype == kDirectoryElement) {
    found = "directory";
  } else {
    char buf[vob::tsop::kMgrSize] = "";
    tbs_dbid_t named_by = 0;
    st = type_find_mgr_name(v, eltype, &named_by, sizeof buf, buf);
    // A type without a manager and a type with an empty manager name are treated alike: the user
    // sees the type's name and the call fails.
    if (st == TBS_ST_NOT_FOUND || (st == 0 && buf[0] == '\0')) {
      char type_name[vob::tsop::kMgrSize] = "";
      if (map_obj_get_name(v, eltype, sizeof type_name, type_name) != 0 || type_name[0] == '\0')
        strcpy(type_name, "??");
      imsg_print(IMSG_KIND_ERROR, _tsop_vob_msg_table_adr(), vob::tsop::TSOP_MSG_NO_MGR,
                 type_name);
      return TBS_ST_ERROR;
    }
    if (st != 0) return st;
    found = buf;
    // Manager names are VOB data; blanks and tabs never reach a program's name.
    for (char &c : found)
      if (c == ' ' || c == '\t') c = '_';
  }
  // The flag is set only after the name has fitted into the caller's buffer, so a failed call
  // leaves `*whole_copy` alone.
  st = vob::tsop::copy_out(found, size, name, kTsopModule, __LINE__);
  if (st != 0) return st;
  *whole_copy = found == vob::tsop::kWholeCopy ? 1 : 0;
  return 0;
}

// Asks the map layer for the flag and does not look up the manager's name.
tbs_status_t tsop_uses_wc_mgr(vobh_t v, tbs_dbid_t eltype, int *whole_copy) {
  static const char kName[] = "tsop_uses_wc_mgr";
  if (!vob::tsop::enter(v, kTsopModule, kName)) return TBS_ST_ERROR;
  if (whole_copy == nullptr)
    return vob::tsop::invalid_args(kTsopModule, kName, __LINE__, TBS_ST_ERROR);
  return map_eltype_get_tsop_wc_mgr(v, eltype, whole_copy);
}

tbs_status_t tsop_mgr_supports_lfs(vobh_t v, tbs_dbid_t eltype, int *supported) {
  static const char kName[] = "tsop_mgr_supports_lfs";
  if (!vob::tsop::enter(v, kTsopModule, kName)) return TBS_ST_ERROR;
  if (supported == nullptr)
    return vob::tsop::invalid_args(kTsopModule, kName, __LINE__, TBS_ST_ERROR);
  Mgr m;
  tbs_status_t st = find_mgr(v, eltype, &m);
  if (st != 0) return st;
  return tbs_mgr_supports_large_versions(m.name, supported);
}

// Makes a temporary container, lets the manager fill it, and then makes it permanent under a name
// returned in `cont_name`. `oid2` and `oid3` may be null and reach the manager as the null oid.
tbs_status_t tsop_create_element(vobh_t v, tbs_dbid_t eltype, tbs_dbid_t pool, uint64_t size,
                                 const tbs_oid_t *oid1, const tbs_oid_t *oid2,
                                 const tbs_oid_t *oid3, const tbs_fstat_full_t *fstat,
                                 size_t size_out, char *cont_name) {
  static const char kName[] = "tsop_create_element";
  static const char kOp[] = "create_element";
  if (!vob::tsop::enter(v, kTsopModule, kName)) return TBS_ST_ERROR;
  if (oid1 == nullptr || fstat == nullptr || cont_name == nullptr)
    return vob::tsop::invalid_args(kTsopModule, kName, __LINE__, TBS_ST_ERROR);
  tbs_status_t st = 0;
  if (refused(v, kOp, &st, __LINE__)) return st;
  Mgr m;
  st = find_mgr(v, eltype, &m);
  if (st != 0) return st;
  Work w(v, pool);
  // Made for whole-copy elements too, as their permanent container is this one, still empty.
  st = full_tmp_container(v, pool, oid1, *fstat, &w);
  if (st != 0) return st;
  if (!m.wc) {
    TsopNewCont n;
    st = new_cont(v, pool, kName, &w, &n);
    if (st != 0) return st;
    int exit_status = 0;
    st = vob::tsop::run(m.name, kOp,
                        {vob::tsop::hex(size), vob::tsop::oid_text(oid1),
                         vob::tsop::oid_text(oid2), vob::tsop::oid_text(oid3), n.local},
                        vob::tsop::TSOP_MSG_STORE_FAILED, &exit_status);
    if (st != 0) return st;
    if (exit_status == 1) return vob::tsop::mgr_failed(m.name, kOp);
    // 103 and 104 both mean the container was written. Unlike a branch or version, a new element
    // has no outcome to report, so the two are not told apart.
    if (exit_status != 103 && exit_status != 104)
      return vob::tsop::unexpected_exit(exit_status, m.name);
    st = send_new(v, n, &w);
    if (st != 0) return st;
  }
  // A whole-copy element starts from the empty container.
  return make_permanent(v, pool, oid1, *fstat, m.name, &w, size_out, cont_name);
}

tbs_status_t tsop_create_branch(vobh_t v, tbs_dbid_t eltype, tbs_dbid_t pool, uint64_t size,
                                const tbs_oid_t *oid1, const tbs_oid_t *oid2,
                                const tbs_oid_t *oid3, const tbs_oid_t *oid4,
                                const tbs_oid_t *oid5, uint32_t number, const char *old_cont,
                                const tbs_fstat_db_t *fstat, size_t size_out, char *new_name,
                                uint32_t *outcome) {
  static const char kName[] = "tsop_create_branch";
  static const char kOp[] = "create_branch";
  // Set before any check, so that every failure leaves a defined outcome. The pointer itself is
  // validated only further down, hence the null test here.
  if (outcome != nullptr) *outcome = TSOP_OUTCOME_NOCHANGE;
  if (!vob::tsop::enter(v, kTsopModule, kName)) return TBS_ST_ERROR;
  if (oid1 == nullptr || old_cont == nullptr || fstat == nullptr || new_name == nullptr ||
      outcome == nullptr)
    return vob::tsop::invalid_args(kTsopModule, kName, __LINE__, TBS_ST_ERROR);
  tbs_status_t st = 0;
  if (refused(v, kOp, &st, __LINE__)) return st;
  Mgr m;
  st = find_mgr(v, eltype, &m);
  // A whole-copy element has nothing to record for a branch: the call succeeds with the outcome
  // still "no change", and `new_name` is not written.
  if (st != 0 || m.wc) return st;
  Work w(v, pool);
  st = full_tmp_container(v, pool, oid1, fstat, &w);
  if (st != 0) return st;
  TsopNewCont n;
  st = new_cont(v, pool, kName, &w, &n);
  std::string old;
  if (st == 0) st = fetch_old(v, pool, m.name, old_cont, false, &w, &old);
  if (st != 0) return st;
  int exit_status = 0;
  st = vob::tsop::run(m.name, kOp,
                      {vob::tsop::hex(size), vob::tsop::oid_text(oid2), vob::tsop::oid_text(oid3),
                       n.local, vob::tsop::oid_text(oid4), vob::tsop::oid_text(oid5),
                       vob::tsop::dec(number), old},
                      vob::tsop::TSOP_MSG_STORE_FAILED, &exit_status);
  if (st != 0) return st;
  // 102 returns with `new_name` unwritten, so callers must look at the outcome before using the
  // name. 103 ends as "replaced" and 104 as "new".
  switch (exit_status) {
    case 102:
      return 0;  // nothing changed; the temporary container goes with the work
    case 103:
    case 104:
      break;
    case 1:
      return vob::tsop::mgr_failed(m.name, kOp);
    default:
      return vob::tsop::unexpected_exit(exit_status, m.name);
  }
  st = send_new(v, n, &w);
  if (st == 0) st = make_permanent(v, pool, oid1, fstat, m.name, &w, size_out, new_name);
  // Reported only once the new container is permanent. If sending or renaming fails, the outcome
  // remains "no change".
  if (st == 0) *outcome = exit_status == 103 ? TSOP_OUTCOME_REPLACED : TSOP_OUTCOME_NEW;
  return st;
}

// Stores `data` as a new version. A whole-copy element gets a container holding just that file,
// and `old_name` is not read. Any other element has its manager build a new container from the old
// one and the data.
tbs_status_t tsop_create_version(vobh_t v, tbs_dbid_t eltype, tbs_dbid_t pool, uint64_t size,
                                 const tbs_oid_t *oid1, const tbs_oid_t *oid2,
                                 const tbs_oid_t *oid3, uint32_t number, const tbs_oid_t *oid4,
                                 const tbs_oid_t *oid5, uint32_t number2, const char *old_name,
                                 const char *data, const tbs_fstat_db_t *fstat, int identical_ok,
                                 size_t size_out, char *new_name, uint32_t *outcome) {
  static const char kName[] = "tsop_create_version";
  if (outcome != nullptr) *outcome = TSOP_OUTCOME_NOCHANGE;
  if (!vob::tsop::enter(v, kTsopModule, kName)) return TBS_ST_ERROR;
  if (oid1 == nullptr || old_name == nullptr || data == nullptr || fstat == nullptr ||
      new_name == nullptr || outcome == nullptr)
    return vob::tsop::invalid_args(kTsopModule, kName, __LINE__, TBS_ST_ERROR);
  tbs_status_t st = 0;
  if (refused(v, "create_version", &st, __LINE__)) return st;
  Mgr m;
  st = find_mgr(v, eltype, &m);
  if (st != 0) return st;
  Work w(v, pool);
  st = full_tmp_container(v, pool, oid1, fstat, &w);
  if (st != 0) return st;
  TsopNewCont n;
  st = new_cont(v, pool, kName, &w, &n);
  if (st != 0) return st;
  if (m.wc) {
    // The whole copy is the data itself.
    std::string why;
    if (n.where.transfer) {
      // The data is already a local file, so it goes straight to the remote container, and the
      // local file made by new_cont stays unused.
      st = vob_xfer_sendfile(v, data, n.where.remote.c_str(), w.holder());
      if (st != 0) why = tbs_strerror(st);
    } else if (fileutl_cp(data, n.where.pname.c_str(), FILEUTL_CP_MERGE) != 0) {
      // A copy that fails without setting errno is reported as an I/O error, so that the failure
      // still has a code and a text.
      const int error = errno != 0 ? errno : EIO;
      st = tbs_errno2status(error);
      why = strerror(error);
    }
    if (st != 0) {
      imsg_print(IMSG_KIND_ERROR, _tsop_vob_msg_table_adr(), vob::tsop::TSOP_MSG_WC_STORE,
                 n.where.pname.c_str(), data, why.c_str());
      return st;
    }
    st = make_permanent(v, pool, oid1, fstat, m.name, &w, size_out, new_name);
    if (st == 0) *outcome = TSOP_OUTCOME_NEW;
    return st;
  }
  tbs_fstat_db_t data_stat{};
  int error = 0;
  if (tbs_get_fstat_db(data, 0, &data_stat, &error) != 0) {
    imsg_print(IMSG_KIND_ERROR, _tsop_vob_msg_table_adr(), vob::tsop::TSOP_MSG_NO_CLEARTEXT);
    return TBS_ST_ERROR;
  }
  // The limit is 2 to the power 31: a file of 2147483647 bytes still uses create_version, while
  // one byte more needs create_version64.
  const bool large = data_stat.size >= int64_t(2147483648LL);
  const char *op = large ? "create_version64" : "create_version";
  if (large) {
    int supported = 0;
    // Asked before the old container is fetched, so an unsuitable manager costs no transfer.
    st = tbs_mgr_supports_large_versions(m.name, &supported);
    if (st != 0) return st;
    if (!supported) return vob::tsop::mgr_failed(m.name, op);
  }
  std::string old;
  // A missing old container is reported as modified here, so the caller can look up the current
  // one and try again.
  st = fetch_old(v, pool, m.name, old_name, true, &w, &old);
  if (st != 0) return st;
  int exit_status = 0;
  st = vob::tsop::run(m.name, op,
                      {vob::tsop::hex(size), vob::tsop::oid_text(oid2), vob::tsop::oid_text(oid3),
                       vob::tsop::dec(number), n.local, vob::tsop::oid_text(oid4),
                       vob::tsop::oid_text(oid5), vob::tsop::dec(number2), old, data},
                      vob::tsop::TSOP_MSG_STORE_FAILED, &exit_status);
  if (st != 0) return st;
  // Bit 128 is a flag added to the ordinary exit code, saying the data is identical to what is
  // stored. With `identical_ok`, an exit of 230 loses the bit and is handled as 102, no change,
  // while 231 becomes 103. Without it, the call fails whatever the rest of the code says.
  if (exit_status & 128) {
    if (!identical_ok) {
      imsg_print(IMSG_KIND_ERROR, _tsop_vob_msg_table_adr(), vob::tsop::TSOP_MSG_IDENTICAL);
      return TBS_ST_ERROR;
    }
    exit_status &= ~128;
  }
  switch (exit_status) {
    // The manager found the old container changed, which gives the caller the same status as a
    // container that has gone.
    case 2:
      return TBS_ST_CONTAINER_MODIFIED;
    case 102:
      return 0;
    case 103:
    case 104:
      break;
    case 1:
      return vob::tsop::mgr_failed(m.name, op);
    default:
      return vob::tsop::unexpected_exit(exit_status, m.name);
  }
  st = send_new(v, n, &w);
  if (st == 0) st = make_permanent(v, pool, oid1, fstat, m.name, &w, size_out, new_name);
  if (st == 0) *outcome = exit_status == 103 ? TSOP_OUTCOME_REPLACED : TSOP_OUTCOME_NEW;
  return st;
}

// Has the manager write a new container without the given branches and versions. At least one oid
// must be passed in all. The old container is not deleted here, whatever the outcome.
tbs_status_t tsop_delete_branches_versions(vobh_t v, tbs_dbid_t eltype, tbs_dbid_t pool,
                                           const tbs_oid_t *elem_oid,
                                           const tbs_oid_t *branch_oids, int32_t branch_count,
                                           const tbs_oid_t *ver_oids, int32_t ver_count,
                                           const char *old_name, const tbs_fstat_db_t *fstat,
                                           size_t size_out, char *new_name, uint32_t *outcome) {
  static const char kName[] = "tsop_delete_branches_versions";
  static const char kOp[] = "delete_branches_versions";
  if (outcome != nullptr) *outcome = TSOP_OUTCOME_NONE;
  if (!vob::tsop::enter(v, kTsopModule, kName)) return TBS_ST_ERROR;
  if (elem_oid == nullptr || old_name == nullptr || fstat == nullptr || new_name == nullptr ||
      outcome == nullptr || branch_count < 0 || ver_count < 0 ||
      (branch_count > 0 && branch_oids == nullptr) || (ver_count > 0 && ver_oids == nullptr) ||
      branch_count + ver_count == 0)
    return vob::tsop::invalid_args(kTsopModule, kName, __LINE__, TBS_ST_ERROR);
  tbs_status_t st = 0;
  if (refused(v, kOp, &st, __LINE__)) return st;
  Mgr m;
  st = find_mgr(v, eltype, &m);
  if (st != 0) return st;
  // A whole-copy element has no shared container to rewrite, so the call succeeds without creating
  // anything.
  if (m.wc) {
    *outcome = TSOP_OUTCOME_UNCHANGED;
    return 0;
  }
  Work w(v, pool);
  st = full_tmp_container(v, pool, elem_oid, fstat, &w);
  if (st != 0) return st;
  TsopNewCont n;
  st = new_cont(v, pool, kName, &w, &n);
  std::string old;
  if (st == 0) st = fetch_old(v, pool, m.name, old_name, false, &w, &old);
  if (st != 0) return st;
  // Both markers are passed even when one list is empty, so the manager can tell where each list
  // begins. One version and no branches gives: old, new, -branches, -versions, oid.
  std::vector<std::string> words{old, n.local, "-branches"};
  for (int32_t i = 0; i < branch_count; ++i) words.push_back(vob::tsop::oid_text(&branch_oids[i]));
  words.push_back("-versions");
  for (int32_t i = 0; i < ver_count; ++i) words.push_back(vob::tsop::oid_text(&ver_oids[i]));
  int exit_status = 0;
  st = vob::tsop::run(m.name, kOp, words, vob::tsop::TSOP_MSG_DELETE_FAILED, &exit_status);
  if (st != 0) return st;
  // 101 and 102 both succeed without a new container but give different outcomes. Only 103 leads
  // to one; 104, accepted when creating, counts as unexpected here.
  switch (exit_status) {
    case 101:
      *outcome = TSOP_OUTCOME_UNCHANGED;
      return 0;
    case 102:
      *outcome = TSOP_OUTCOME_NOCHANGE;
      return 0;
    case 103:
      break;
    case 1:
      return vob::tsop::mgr_failed(m.name, kOp);
    default:
      return vob::tsop::unexpected_exit(exit_status, m.name);
  }
  st = send_new(v, n, &w);
  const tbs_oid_t *named = ver_count > 0 ? &ver_oids[0] : elem_oid;
  if (st == 0) st = make_permanent(v, pool, named, fstat, m.name, &w, size_out, new_name);
  if (st == 0) *outcome = TSOP_OUTCOME_REPLACED;
  return st;
}

// The answer depends on the element type's manager alone; the pool and the oid are not used.
tbs_status_t tsop_get_use_src_cont(vobh_t v, tbs_dbid_t eltype, tbs_dbid_t, const tbs_oid_t *,
                                   int *use_source) {
  static const char kName[] = "tsop_get_use_src_cont";
  if (!vob::tsop::enter(v, kTsopModule, kName)) return TBS_ST_ERROR;
  if (use_source == nullptr)
    return vob::tsop::invalid_args(kTsopModule, kName, __LINE__, TBS_ST_ERROR);
  Mgr m;
  const tbs_status_t st = find_mgr(v, eltype, &m);
  if (st != 0) return st;
  *use_source = m.wc;
  return 0;
}

// First of three steps: prepare, invoke, clean up. For a whole-copy manager the source container
// serves as the cleartext, so no temporary is made. Otherwise the caller owns the temporary named
// in `cltxt_name` and must pass it to tsop_construct_ver_cleanup, as no Work deletes it.
tbs_status_t tsop_construct_ver_prep(vobh_t v, tbs_dbid_t eltype, tbs_dbid_t pool,
                                     const tbs_oid_t *ver_oid, const tbs_fstat_db_t *fstat,
                                     int *use_source, size_t mgr_size, char *mgr,
                                     size_t name_size, char *cltxt_name) {
  static const char kName[] = "tsop_construct_ver_prep";
  if (!vob::tsop::enter(v, kTsopModule, kName)) return TBS_ST_ERROR;
  if (ver_oid == nullptr || fstat == nullptr || use_source == nullptr || mgr == nullptr ||
      cltxt_name == nullptr)
    return vob::tsop::invalid_args(kTsopModule, kName, __LINE__, TBS_ST_ERROR);
  tbs_status_t st = 0;
  if (refused(v, kName, &st, __LINE__)) return st;
  Mgr m;
  st = find_mgr(v, eltype, &m);
  // Copied before the temporary cleartext is created, so a buffer that is too small leaves no
  // container behind.
  if (st == 0) st = vob::tsop::copy_out(m.name, mgr_size, mgr, kTsopModule, __LINE__);
  if (st != 0) return st;
  *use_source = m.wc;
  // An empty name tells the caller, and later the cleanup step, that there is no temporary
  // container.
  if (name_size > 0) cltxt_name[0] = '\0';
  if (m.wc) return 0;
  return pool_create_tmp_cltxt_container(v, pool, ver_oid, fstat, name_size, cltxt_name);
}

// Takes no VOB handle, only names, so it cannot test for an open transaction. The caller must make
// sure of that, as tsop_construct_ver_prep does when it runs.
tbs_status_t tsop_construct_ver_invoke(const char *mgr, const char *src_dir, const char *src_name,
                                       const char *cltxt_dir, const char *cltxt_name,
                                       const tbs_oid_t *ver_oid, int *whole_copy) {
  static const char kName[] = "tsop_construct_ver_invoke";
  static const char kOp[] = "construct_version";
  vob::trace_called(vob::tsop::kSubsystem, kName);
  if (mgr == nullptr || src_dir == nullptr || src_name == nullptr || cltxt_dir == nullptr ||
      cltxt_name == nullptr || ver_oid == nullptr || whole_copy == nullptr)
    return vob::tsop::invalid_args(kTsopModule, kName, __LINE__, TBS_ST_ERROR);
  const std::string src = std::string(src_dir) + "\\" + src_name;
  const std::string cltxt = std::string(cltxt_dir) + "\\" + cltxt_name;
  if (src.size() >= vob::tsop::kPnameSize || cltxt.size() >= vob::tsop::kPnameSize)
    return tsop_too_small(__LINE__);
  int exit_status = 0;
  const tbs_status_t st = vob::tsop::run(mgr, kOp, {src, cltxt, vob::tsop::oid_text(ver_oid)},
                                         vob::tsop::TSOP_MSG_CONSTRUCT_FAILED, &exit_status);
  if (st != 0) return st;
  // 101 and 102 are both successes and differ only in the flag: 101 sets `*whole_copy` to 1, 102
  // sets it to 0. On any other exit the flag is left untouched.
  switch (exit_status) {
    case 101:
      *whole_copy = 1;
      return 0;
    case 102:
      *whole_copy = 0;
      return 0;
    case 2:
      return TBS_ST_CONTAINER_MODIFIED;
    case 1:
      return vob::tsop::mgr_failed(mgr, kOp);
    default:
      return vob::tsop::unexpected_exit(exit_status, mgr);
  }
}

// Settles the temporary cleartext: installs it under `final_name`, or deletes it when no final
// name is given, as after a failed construction. Past the handle and transaction checks, each path
// either installs the temporary or tries to delete it.
tbs_status_t tsop_construct_ver_cleanup(vobh_t v, tbs_dbid_t pool, const tbs_fstat_db_t *,
                                        const char *tmp_name, const char *final_name) {
  static const char kName[] = "tsop_construct_ver_cleanup";
  if (!vob::tsop::enter(v, kTsopModule, kName)) return TBS_ST_ERROR;
  tbs_status_t st = 0;
  if (refused(v, kName, &st, __LINE__)) return st;
  // Nothing was prepared, as with a whole-copy manager, so there is nothing to settle.
  if (tmp_name == nullptr || tmp_name[0] == '\0') return 0;
  if (final_name == nullptr || final_name[0] == '\0')
    return pool_delete_container(v, pool, tmp_name);
  // The cleartext's leaf is its version's oid, which its protection comes from.
  const char *leaf = strrchr(final_name, '\\');
  leaf = leaf != nullptr ? leaf + 1 : final_name;
  // At most the first 32 characters of the leaf are taken, so anything following the oid is
  // ignored. A leaf of 31 characters is too short and is rejected below.
  const std::string digits(leaf, strnlen(leaf, 32));
  tbs_oid_t ver{};
  if (digits.size() != 32 || tbs_dstr_to_oid(digits.c_str(), &ver) != 0) {
    vob::unexpected(kTsopModule, __LINE__);
    (void)pool_delete_container(v, pool, tmp_name);
    return TBS_ST_ERROR;
  }
  st = pool_make_cltxt_container_permanent(v, pool, &ver, tmp_name, final_name);
  if (st == TBS_ST_EEXIST) {
    // Another process made the same cleartext first: that one serves.
    (void)pool_delete_container(v, pool, tmp_name);
    return 0;
  }
  // The deletion is done by hand because no Work owns this container. Its own status is dropped so
  // that the caller sees why the installation failed.
  if (st != 0) (void)pool_delete_container(v, pool, tmp_name);
  return st;
}

// Passes the text and a version's oid to the manager along with the existing container. No new
// container is created, so nothing is sent back or made permanent.
tbs_status_t tsop_annotate(vobh_t v, tbs_dbid_t eltype, const tbs_oid_t *ver_oid,
                           tbs_dbid_t pool, const char *cont_name, int all, const char *text) {
  static const char kName[] = "tsop_annotate";
  static const char kOp[] = "annotate";
  if (!vob::tsop::enter(v, kTsopModule, kName)) return TBS_ST_ERROR;
  if (ver_oid == nullptr || cont_name == nullptr || text == nullptr)
    return vob::tsop::invalid_args(kTsopModule, kName, __LINE__, TBS_ST_ERROR);
  tbs_status_t st = 0;
  if (refused(v, kOp, &st, __LINE__)) return st;
  Mgr m;
  st = find_mgr(v, eltype, &m);
  if (st != 0) return st;
  Work w(v, pool);
  std::string src;
  st = fetch_old(v, pool, m.name, cont_name, false, &w, &src);
  if (st != 0) return st;
  std::vector<std::string> words;
  // The option has to come before the positional words: container, text, oid.
  if (all) words.push_back("-all");
  words.insert(words.end(), {src, text, vob::tsop::oid_text(ver_oid)});
  int exit_status = 0;
  st = vob::tsop::run(m.name, kOp, words, -1, &exit_status);
  if (st != 0) return st;
  // Any exit other than 0 counts as failure here; the 101 to 104 codes of the other operations
  // have no meaning for this one.
  if (exit_status != 0) return vob::tsop::mgr_failed(m.name, kOp);
  return 0;
}

}  // extern "C"
