// Container protection: an element's owner, mode and effective ACL, applied to arrays of
// containers (the list request where the server has it, else one request each), the deferred
// batch, the protection check, and the problem element log.
#include "vob/session/pool_prot.h"

#include <fcntl.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ks/fileutl_tmp.h"
#include "map_priv.h"
#include "nt/unixemu.h"
#include "pool_priv.h"
#include "tbs/tbs_product.h"
#include "vob/access/acc.h"
#include "vob/access/policy.h"
#include "vob/access/rolemap_eacl.h"
#include "vob/object/obj.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/pool.h"
#include "vob/session/utl_enum.h"
#include "vob/version/ver.h"

// Gives containers the owner, mode and effective ACL of the element they belong to, either at once
// or collected in a batch. A deferral works out the element's protection and adds the container's
// name to the caller's batch while that protection stays equal; a different protection or a full
// batch sends what was collected. Sending joins the names to their pools' relative pathnames
// inside a read transaction, ends it, and only then makes requests to the server. A container the
// server refuses is normally reported, logged and passed over, so that the rest are still tried. A
// batch is finished by an execute or an abort, which free it.
struct pool_prot_batch {
  vobh_t v;
  // The copies of the names: a block for each run of names deferred together, which the batch
  // outlives no name of.
  std::vector<std::unique_ptr<char[]>> blocks;
  credutl_sid_credentials_t owner;
  uint32_t mode;
  int acl_enforced;
  int32_t flevel;
  // A plain structure copy: where the caller supplied the ACL, the batch shares the caller's
  // pointer, which must stay valid until the batch is executed or aborted.
  vob_eacl_obj_mappable_t acl;
  bool own_acl;  // the ACL is the batch's copy
  // Entries in use in `pools` and `names`. A deferral sends the batch as soon as this reaches
  // POOL_PROT_BATCH_MAX, so the next append finds a free slot.
  int32_t count;
  tbs_dbid_t pools[POOL_PROT_BATCH_MAX];
  // These point into `blocks`. Growing that vector moves the owning pointers but not the character
  // arrays, so entries stored earlier stay valid.
  const char *names[POOL_PROT_BATCH_MAX];
};

namespace {

constexpr const char kPoolProtModule[] = "pool_prot";
constexpr const char *kPoolProtSubsystem = vob::kPoolSubsystem;
constexpr vob_mtype_t kPoolProtFileElem = 5;
constexpr vob_mtype_t kVersion = 8;
constexpr vob_mtype_t kPoolProtBranch = 11;
constexpr size_t kOidText = 32;
constexpr char kProblemLog[] = "err_elem_oid_log";

// Index into the common message table, used for a failed protection when ACLs are not enforced;
// the pool's own table serves the enforced case.
constexpr int kCommonChmod = 50;

// The level is tested before anything is formatted, so an unwanted trace costs little. The
// arguments go to a printf-style format, so their types must agree with it.
template <class... A>
void pool_prot_trace(int level, const char *format, A... args) {
  if (imsg_trace_wanted(kPoolProtSubsystem, level))
    imsg_print(IMSG_KIND_TRACE, format, -1, args...);
}

tbs_status_t pool_prot_invalid_args(const char *name, int line, tbs_status_t st = TBS_ST_ERROR) {
  return vob::pool_invalid_args(kPoolProtModule, name, line, st);
}

bool pool_prot_enter(vobh_t v, const char *name) {
  return vob::pool_enter(v, kPoolProtModule, name);
}

// A read transaction of area 1 as a scope: aborted unless ended.
class PoolProtRead {
 public:
  explicit PoolProtRead(vobh_t v) : v_(v) {}
  // Covers the early error returns: a caller may leave at any point after start() without ending
  // the transaction itself. A start that left no handle has nothing to abort.
  ~PoolProtRead() {
    if (dbh_ != nullptr) (void)map_db_abort_trans(v_, &dbh_);
  }
  PoolProtRead(const PoolProtRead &) = delete;
  PoolProtRead &operator=(const PoolProtRead &) = delete;
  tbs_status_t start() { return map_db_start_trans(v_, 1, MAP_DB_INTENT_READ, &dbh_); }
  tbs_status_t end() { return map_db_end_trans(v_, &dbh_); }

 private:
  vobh_t v_;
  db_db_h_t dbh_ = nullptr;
};

// Kind and permissions must agree before the ACLs are looked at. A missing ACL equals only another
// missing one; two present ones match when they are the same pointer or when the comparison
// answers nonzero.
bool same_acl(const vob_eacl_obj_mappable_t &a, const vob_eacl_obj_mappable_t &b) {
  if (a.kind != b.kind || a.perms != b.perms) return false;
  if (a.acl == nullptr || b.acl == nullptr) return a.acl == b.acl;
  return a.acl == b.acl || tbs_sid_acl_cmp_acl(&a.acl, &b.acl) != 0;
}

// Frees the ACL only if the batch owns it, since a caller's ACL is merely shared. Deleting the
// batch releases the name blocks too, and clearing the caller's pointer lets the next deferral
// start a new batch.
void free_batch(pool_prot_batch_t **batch) {
  pool_prot_batch_t *b = *batch;
  if (b == nullptr) return;
  if (b->own_acl) tbs_sid_acl_free(&b->acl.acl);
  delete b;
  *batch = nullptr;
}

// A copy of `count` names, each with its terminator, in one new block of the batch; the copies
// in `out`.
void copy_names(pool_prot_batch_t *b, const char *const *names, uint32_t count,
                const char **out) {
  // Sized first, so that one allocation holds the whole run: the names "ab" and "cde" need 3 + 4 =
  // 7 bytes, with copies at offsets 0 and 3.
  size_t total = 0;
  for (uint32_t i = 0; i < count; ++i) total += std::strlen(names[i]) + 1;
  auto block = std::make_unique_for_overwrite<char[]>(total);  // every byte is written below
  char *at = block.get();
  for (uint32_t i = 0; i < count; ++i) {
    const size_t n = std::strlen(names[i]) + 1;
    std::memcpy(at, names[i], n);
    out[i] = at;
    at += n;
  }
  // Moving the owner into the vector leaves the characters where they are, so the addresses
  // already put in `out` hold as long as the batch does.
  b->blocks.push_back(std::move(block));
}

// The ACL a protection applies: the caller's where given, else the computed one; none where
// ACLs are not enforced.
const vob_eacl_obj_mappable_t *applied_acl(const vob::PoolProt &p,
                                           const vob_eacl_obj_mappable_t *given) {
  // The answer may point into `p` or at the caller's ACL, so it must not be used after either is
  // gone.
  if (!p.acl_enforced) return &vob_eacl_obj_mappable_t_NULL;
  return given != nullptr ? given : &p.acl;
}

}  // namespace

namespace vob {

// Best effort: it returns nothing, and callers go on with their own status. An `oid` takes
// precedence over `cname`; with neither, or with a leaf that has no "-", the entry is written with
// an empty oid.
void pool_problem_log(const char *cname, const tbs_oid_t *oid) {
  // Removed once per process, so that the log holds this run's problems only.
  static bool started = false;
  std::string text;
  if (oid != nullptr) {
    char buf[64];
    text = tbs_oid_to_dstr(oid, buf);
  } else if (cname != nullptr) {
    const char *leaf = strrchr(cname, '\\');
    leaf = leaf != nullptr ? leaf + 1 : cname;
    const char *dash = strchr(leaf, '-');
    // Copies at most 32 characters and does not look for a second "-": a leaf of "ab-" followed by
    // 40 characters yields the first 32 of those 40.
    if (dash != nullptr) text.assign(dash + 1, strnlen(dash + 1, kOidText));
  }
  char dir[1024];
  if (fileutl_get_tmpdir(nullptr, dir, sizeof dir, nullptr) != 0) {
    pool_op_failed("fileutl_get_tmpdir", tbs_errno2status(errno));
    return;
  }
  const std::string path = std::string(dir) + "\\" + kProblemLog;
  if (path.size() >= sizeof dir) {
    pool_op_failed("strutl_concat", TBS_ST_ENAMETOOLONG);
    return;
  }
  int fd;
  // The temporary directory is shared: the log is made afresh, never through a link planted
  // at its name, and readable by its owner alone.
  if (!started) {
    started = true;
    (void)unix_nt_unlink(path.c_str());
    fd = unix_nt_open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  } else {
    fd = unix_nt_open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW);
  }
  if (fd < 0) return;
  char line[96];
  const int n = snprintf(line, sizeof line, "Problematic element oid: %s\n", text.c_str());
  // snprintf answers the length it wanted, not what it stored, hence the cap at 95 bytes. The
  // longest text that fits `buf` gives 25 + 63 + 1 = 89, so a normal entry is written whole.
  if (n > 0) (void)!::write(fd, line, size_t(n) < sizeof line ? size_t(n) : sizeof line - 1);
  (void)unix_nt_close(fd);
}

void pool_prot_eacl_failed(const char *cname, const tbs_oid_t *oid, tbs_status_t st) {
  imsg_print(IMSG_KIND_ERROR, _pool_vob_msg_table_adr(), POOL_MSG_NO_EACL, cname,
             tbs_strerror(st));
  pool_problem_log(cname, oid);
}

// Resets `p` first without freeing it, so an ACL it owned must have been freed or handed over
// before. On failure `own_acl` is still false and there is nothing to free.
tbs_status_t pool_prot_of_element(vobh_t v, tbs_dbid_t elem, const char *cname, bool want_acl,
                                  PoolProt *p) {
  *p = PoolProt{};
  tbs_fstat_db_t fstat{};
  tbs_status_t st = map_obj_get_fstat_db_no_perm(v, elem, &fstat);
  if (st == 0) st = map_get_feature_level(v, &p->flevel);
  if (st != 0) return st;
  p->owner.usid = fstat.usid;
  p->owner.gsid = fstat.gsid;
  p->mode = uint32_t(fstat.mode);
  // Below feature level 8 the enforcement setting is not read at all: the protection is owner and
  // mode only, with `acl_enforced` left at 0.
  if (p->flevel < 8) return 0;
  int32_t setting = 0;
  st = map_get_acl_enforcement(v, &setting);
  if (st != 0) return st;
  // Only settings from 2 up count as enforced; a setting of 1 gives 0 here, and no ACL is then
  // computed or applied.
  p->acl_enforced = setting >= 2 ? 1 : 0;
  if (!p->acl_enforced || !want_acl) return 0;
  st = pool_eacl_from_obj(v, elem, nullptr, 0, &p->acl);
  if (st != 0) {
    pool_prot_eacl_failed(cname, nullptr, st);
    return st;
  }
  p->own_acl = true;
  return 0;
}

// Clearing `own_acl` makes a second call harmless and leaves alone an ACL that has passed to a
// batch.
void pool_prot_free(PoolProt *p) {
  if (p->own_acl) tbs_sid_acl_free(&p->acl.acl);
  p->own_acl = false;
}

// Adds one name to `*batch`, creating the batch if there is none. The name is copied, so the
// caller may release it afterwards. The status may belong to containers deferred earlier, because
// a change of protection or a full batch sends them from here.
tbs_status_t ElementDeferrals::defer(tbs_dbid_t pool, const char *name,
                                     pool_prot_batch_t **batch) {
  static const char kName[] = "pool_fix_container_protection_defer";
  vobh_t v = v_;
  const tbs_dbid_t element = element_;
  const vob_eacl_obj_mappable_t *acl = acl_;
  appended_ = false;
  if (!pool_prot_enter(v, kName)) return TBS_ST_ERROR;
  if (name == nullptr || batch == nullptr) return pool_prot_invalid_args(kName, __LINE__);
  // The effective ACL is computed only when the caller gave none. A failure leaves `known_` false,
  // so the next deferral tries again instead of using half-filled facts.
  if (!known_) {
    const tbs_status_t st = pool_prot_of_element(v, element, name, acl == nullptr, &prot_);
    if (st != 0) return st;
    known_ = true;
  }
  PoolProt &p = prot_;
  const vob_eacl_obj_mappable_t *wanted = applied_acl(p, acl);
  // One batch is sent with a single owner, mode and ACL, so everything that goes into the requests
  // must agree. Pool and element may differ: two elements with equal protection can share a batch.
  auto matches = [&](const pool_prot_batch_t *b) {
    return b->v == v && b->mode == p.mode && b->acl_enforced == p.acl_enforced &&
           b->flevel == p.flevel && credutl_sid_eq(&b->owner.usid, &p.owner.usid) &&
           credutl_sid_eq(&b->owner.gsid, &p.owner.gsid) && same_acl(b->acl, *wanted);
  };
  auto append = [&](pool_prot_batch_t *b) {
    pool_prot_trace(4, "deferring container: mode %o acls %d flevel %d elem %d pool %d path %s\n",
                    unsigned(p.mode), p.acl_enforced, int(p.flevel), int(element), int(pool), name);
    copy_names(b, &name, 1, &b->names[b->count]);
    b->pools[b->count] = pool;
    ++b->count;
    appended_ = true;
  };
  bool appended = false;
  {
    Inhibit in;
    if (*batch != nullptr && matches(*batch)) {
      append(*batch);
      appended = true;
    }
  }
  tbs_status_t result = 0;
  // Execution frees the old batch and nulls `*batch` even when it fails. The failure is kept in
  // `result`, but the new name is still deferred, so it is not lost because of an earlier one.
  if (!appended) {
    // Another protection: what was deferred goes first, outside the bracket.
    if (*batch != nullptr) result = pool_fix_container_protection_execute(batch);
    auto *b = new pool_prot_batch_t{};
    b->v = v;
    b->owner = p.owner;
    b->mode = p.mode;
    b->acl_enforced = p.acl_enforced;
    b->flevel = p.flevel;
    b->acl = *wanted;
    // Exactly one side may free the computed ACL. After the handover `p.acl` still holds the
    // pointer, so `known_` is dropped to keep later deferrals from using it once the batch has
    // been executed.
    if (wanted == &p.acl && p.own_acl) {
      b->own_acl = true;  // the computed copy goes to the batch
      p.own_acl = false;
      known_ = false;     // and lives no longer than the batch
    }
    Inhibit in;
    *batch = b;
    append(b);
  }
  // Sent at once rather than on the next call, which keeps the array bound for append. An earlier
  // failure from the replaced batch takes precedence over this one.
  if ((*batch)->count >= POOL_PROT_BATCH_MAX) {
    const tbs_status_t st = pool_fix_container_protection_execute(batch);
    if (result == 0) result = st;
  }
  return result;
}

// Each run begins with a full deferral, and the names after it skip the comparison. With 10 names,
// no batch yet and a computed ACL, name 0 creates the batch and gives it the ACL, name 1 computes
// the protection again and matches, and names 2 to 9 are appended together if the batch has room.
tbs_status_t ElementDeferrals::defer_all(tbs_dbid_t pool, const char *const *names,
                                         uint32_t count, pool_prot_batch_t **batch,
                                         tbs_status_t (*merge)(tbs_status_t, tbs_status_t)) {
  static const char kName[] = "pool_fix_container_protection_defer";
  tbs_status_t combined = 0;
  uint32_t i = 0;
  while (i < count) {
    combined = merge(combined, defer(pool, names[i++], batch));
    // The batch that took the name takes the names after it with the same protection, until
    // it is full: nothing between them changes the batch or the protection.  A protection
    // handed over to a new batch is computed afresh by the next deferral, as before.
    if (!appended_ || !known_ || batch == nullptr || *batch == nullptr) continue;
    pool_prot_batch_t *b = *batch;
    {
      Inhibit in;
      // The names the batch takes, copied into one block at the end.
      const char *taken[POOL_PROT_BATCH_MAX];
      uint32_t n = 0;
      // Room is checked against names taken but not yet counted in the batch. A null name ends the
      // run and is left for the next deferral, which reports it as an invalid argument.
      while (i < count && names[i] != nullptr && b->count + int32_t(n) < POOL_PROT_BATCH_MAX) {
        const char *name = names[i++];
        // Same outcome as a single deferral whose entry check fails: an error for that name alone,
        // while the others go on.
        if (!pool_prot_enter(v_, kName)) {
          combined = merge(combined, TBS_ST_ERROR);
          continue;
        }
        pool_prot_trace(
            4, "deferring container: mode %o acls %d flevel %d elem %d pool %d path %s\n",
            unsigned(b->mode), b->acl_enforced, int(b->flevel), int(element_), int(pool), name);
        taken[n++] = name;
      }
      if (n > 0) {
        // The count is raised only after names and pools are both filled in, so the entries it
        // covers are complete.
        copy_names(b, taken, n, &b->names[b->count]);
        for (uint32_t k = 0; k < n; ++k) b->pools[b->count + int32_t(k)] = pool;
        b->count += int32_t(n);
      }
    }
    if (b->count >= POOL_PROT_BATCH_MAX)
      combined = merge(combined, pool_fix_container_protection_execute(batch));
  }
  return combined;
}

}  // namespace vob

extern "C" {

// The result stays the null value on every failure, and is set only once the transaction has ended
// well. On success with an ACL present the caller owns it and must free it. A nonzero `rolemap`
// skips the object lookup entirely.
tbs_status_t pool_eacl_from_obj(vobh_t v, tbs_dbid_t obj, const tbs_oid_t *oid,
                                tbs_dbid_t rolemap, vob_eacl_obj_mappable_t *acl) {
  *acl = vob_eacl_obj_mappable_t_NULL;
  PoolProtRead r(v);
  tbs_status_t st = r.start();
  if (st != 0) return st;
  if (rolemap == 0) {
    if (obj == 0 && oid != nullptr) st = map_obj_oid_to_dbid(v, oid, &obj);
    int32_t mtype = 0;
    if (st == 0) st = map_obj_get_mtype(v, obj, &mtype);
    if (st != 0) return st;
    tbs_dbid_t elem = obj;
    if (mtype == kVersion)
      st = map_ver_get_elem(v, obj, &elem);
    else if (mtype == kPoolProtBranch)
      st = branch_get_elem(v, obj, &elem);
    else if (mtype != kPoolProtFileElem)
      return r.end();
    // The rolemap belongs to the element, so a version or branch is first traced to its element.
    // Objects of other types have already returned with the null value, which is success and not
    // an error.
    if (st == 0) st = obj_get_rolemap(v, elem, 1, 0, 1, &rolemap);
    if (st != 0) return st;
  }
  vob_eacl_info_t info{};
  const vob_mtype_t element = kPoolProtFileElem;
  st = rolemap_get_effective_acl_info(v, rolemap, nullptr, &element, nullptr, 1, &info, nullptr,
                                      nullptr);
  if (st != 0) return st;
  vob_eacl_obj_mappable_t out{};
  out.kind = kPoolProtFileElem;
  const vob_eacl_entry_t *entry = nullptr;
  // There is no early exit, so the last usable entry for file elements wins. The bound by
  // VOB_EACL_ENTRIES keeps the scan inside the array whatever `count` says.
  for (int32_t i = 0; i < info.count && i < VOB_EACL_ENTRIES; ++i)
    if (info.entry[i].mtype == kPoolProtFileElem && info.entry[i].acl != nullptr)
      entry = &info.entry[i];
  // `entry` points into `info`, so the ACL must be copied before `info` is freed. Without an entry
  // a newly created ACL is returned, which differs from the null value: the caller still gets one
  // to free.
  if (entry != nullptr)
    st = tbs_sid_acl_copy(entry->acl, &out.acl);
  else
    st = tbs_sid_acl_create(&out.acl);
  rolemap_effective_acl_free_info(&info);
  if (st == 0) st = policy_get_fs_read_perm(kPoolProtFileElem, &out.perms);
  if (st == 0) st = r.end();
  if (st != 0) {
    tbs_sid_acl_free(&out.acl);
    return st;
  }
  *acl = out;
  return 0;
}

// `*at` is both input and output: it advances only after a success, so on failure it names the
// container that failed and the caller can resume behind it. `mode` is sent as given, so the
// caller must already have adjusted it.
tbs_status_t pool_protect_container_list(vobh_t v, vobsvr_handle_t **h, int32_t count,
                                         const char *const *pnames,
                                         const credutl_sid_credentials_t *owner, uint32_t mode,
                                         const vob_eacl_obj_mappable_t *acl, int acl_enforced,
                                         bool *switched, bool *fatal, int32_t *at) {
  const vob_eacl_obj_mappable_t *sent = acl_enforced ? acl : &vob_eacl_obj_mappable_t_NULL;
  while (*at < count) {
    tbs_status_t st = vobsvr_protect_container(*h, pnames[*at], owner, mode, sent);
    // Switching is tried only from UDP and only once, so the retry cannot loop: if the same error
    // comes back over TCP, it is returned as that container's failure.
    if (st == TBS_ST_ACL_TOO_LONG_FOR_UDP && acl_enforced && !*switched &&
        vobsvr_get_protocol(*h) == MAP_VOBSVR_UDP) {
      st = map_get_vobsvrh_proto(v, MAP_VOBSVR_TCP, 0, h);
      if (st != 0) {
        *fatal = true;
        return st;
      }
      *switched = true;
      continue;  // the same container again
    }
    if (st != 0) return st;
    ++*at;
  }
  return 0;
}

// Keeps going after a container fails and answers for the whole array at the end. Names and pools
// are parallel arrays, and neighbouring entries of one pool save repeated lookups. The area
// argument is not used.
tbs_status_t pool_fix_container_protection_array(vobh_t v, const vob_eacl_obj_mappable_t *acl,
                                                 const credutl_sid_credentials_t *owner,
                                                 stg_area_t, int32_t count,
                                                 const tbs_dbid_t *pools,
                                                 const char *const *names, uint32_t mode,
                                                 int acl_enforced, int32_t flevel) {
  static const char kName[] = "pool_fix_container_protection_array";
  if (map_db_trans_in_progress(v)) return vob::pool_refuse_in_trans(v, kName, __LINE__);
  if (count <= 0 || pools == nullptr || names == nullptr)
    return pool_prot_invalid_args(kName, __LINE__, TBS_ST_EINVAL);
  // The joined pathnames, each with its terminator, in one buffer.
  std::string joined;
  std::vector<size_t> starts(static_cast<size_t>(count));
  {
    PoolProtRead r(v);
    tbs_status_t st = r.start();
    if (st != 0) return st;
    // The permission and the pool's relative pathname are the same for a whole run of equal
    // pools: both are read once per run.
    std::string rel;
    for (int32_t i = 0; i < count; ++i) {
      if (i == 0 || pools[i] != pools[i - 1]) {
        st = acc_check_modpool_data(v, pools[i]);
        if (st == 0) st = vob::pool_rel_pname(v, pools[i], &rel);
        if (st != 0) return st;
      }
      // An estimate from the first name, with 2 for the separator and the terminator: 3 names, a
      // 10-character pool pathname and a 20-character first name reserve 3 * 32 = 96 bytes. Longer
      // names later only make the string grow.
      if (i == 0) joined.reserve(size_t(count) * (rel.size() + 2 + strlen(names[i])));
      // Offsets are kept, not pointers, because an append may move the buffer.
      starts[size_t(i)] = joined.size();
      joined.append(rel).append(1, '\\').append(names[i]).append(1, '\0');
    }
    st = r.end();
    if (st != 0) return st;
  }
  // Taken only now that `joined` has its final size; anything appended after this would invalidate
  // the pointers.
  std::vector<const char *> pnames(static_cast<size_t>(count));
  for (size_t i = 0; i < pnames.size(); ++i) pnames[i] = joined.data() + starts[i];
  // Containers never get write permission here, and the owner can always read: 0664 is sent as
  // 0444, and 0020 as 0400.
  const uint32_t sent_mode = vob::pool_protect_mode(mode);
  const vob_eacl_obj_mappable_t *sent = acl_enforced && acl != nullptr
                                            ? acl
                                            : &vob_eacl_obj_mappable_t_NULL;
  vobsvr_handle_t *h = nullptr;
  tbs_status_t st = map_get_vobsvrh(v, &h);
  if (st != 0) return st;
  // The list request needs at least two containers and feature level 8. Whether the server really
  // has it shows only when it is tried.
  bool switched = false, use_list = count >= 2 && flevel >= 8;
  tbs_status_t remembered = 0;
  int32_t start = 0;
  while (start < count) {
    int32_t failed = start;
    bool fatal = false;
    // `start` is the first container not yet dealt with. A single one left over goes through the
    // one-at-a-time branch even while the list request is usable.
    if (use_list && count - start >= 2) {
      if (!switched && vobsvr_get_protocol(h) == MAP_VOBSVR_UDP) {
        st = map_get_vobsvrh_proto(v, MAP_VOBSVR_TCP, 0, &h);
        if (st != 0) break;
        switched = true;
      }
      const int32_t n = std::min<int32_t>(count - start, VOBSVR_PROTECT_LIST_MAX);
      int32_t index = 0;
      st = vobsvr_protect_container_list(h, uint32_t(n), pnames.data() + start, owner, sent_mode,
                                         sent, &index);
      // `start` has not moved, so the same containers are sent again singly, and the list request
      // is not tried again in this call.
      if (st == TBS_ST_VERSION_MISMATCH) {
        use_list = false;  // a server without the list request: one at a time
        continue;
      }
      if (st == 0) {
        start += n;
        continue;
      }
      // The index counts from the start of the list sent, and the containers before it are taken
      // as done. With 5 containers in one list, a failure at index 2 gives 2 and a restart at 3; a
      // failure at index 0 of that second list gives 3, and container 4 then goes alone.
      failed = start + (index < 0 ? 0 : index);
    } else {
      failed = start;
      st = pool_protect_container_list(v, &h, count, pnames.data(), owner, sent_mode, sent,
                                       acl_enforced, &switched, &fatal, &failed);
      // Success here means that everything up to `count` was protected, so the loop ends although
      // `start` was not advanced.
      if (st == 0) break;
      if (fatal) {
        remembered = st;
        break;
      }
    }
    // The index came from the request, so it is capped before it is used to subscript the arrays.
    if (failed >= count) failed = count - 1;
    if ((st == VOBSVR_ST_ACL_REFUSED || st == TBS_ST_ACL_TOO_LONG_FOR_UDP) && acl_enforced &&
        map_is_replaying(v)) {
      // Replay goes on: the container is kept for the VOB owner alone.
      const tbs_status_t alone = vobsvr_protect_container(h, pnames[size_t(failed)], owner, 0400,
                                                          &vob_eacl_obj_mappable_t_NULL);
      if (alone == 0) {
        imsg_print(IMSG_KIND_WARNING, _pool_vob_msg_table_adr(), vob::POOL_MSG_REPLAY_OWNER_ONLY,
                   pnames[size_t(failed)]);
        pool_prot_trace(1, "restarting after too long error at index %d\n", int(failed));
        start = failed + 1;
        continue;
      }
      // The owner-only attempt failed as well, and its status is the one reported and remembered.
      // When it succeeds, only a warning is printed and the container does not count as failed.
      st = alone;
    }
    if (acl_enforced)
      imsg_print(IMSG_KIND_ERROR, _pool_vob_msg_table_adr(), vob::POOL_MSG_PROTECTION,
                 pnames[size_t(failed)], tbs_strerror(st));
    else
      imsg_print(IMSG_KIND_ERROR, _tbs_cmsg_tbs_msg_table_adr(), kCommonChmod,
                 pnames[size_t(failed)], tbs_strerror(st));
    vob::pool_problem_log(names[failed], nullptr);
    pool_prot_trace(1, "restarting after error at index %d\n", int(failed));
    // One kind of failure keeps its status, and mixed kinds become the general error: A then A
    // gives A, while A then B gives TBS_ST_ERROR and stays so.
    remembered = remembered == 0 || remembered == st ? st : TBS_ST_ERROR;
    start = failed + 1;
  }
  // Only a handle that was switched during this call is given up; `h` must not be used past this
  // point.
  if (switched) (void)map_vobsvr_free_handle(v);
  if (remembered != 0) return remembered;
  // `st` alone would mislead: when the last container was kept for the owner alone during replay,
  // `st` still holds the refusal, but `start` has reached `count` and the answer is 0.
  return st == TBS_ST_VERSION_MISMATCH ? 0 : (start >= count ? 0 : st);
}

// The name is relative to the pool and is joined before the server is asked. A failure to get the
// handle is reported under the same operation name as a failed sync.
tbs_status_t pool_fsync_container(vobh_t v, tbs_dbid_t pool, const char *name) {
  std::string joined;
  tbs_status_t st = vob::pool_join(v, pool, name, &joined);
  if (st != 0) return st;
  vobsvr_handle_t *h = nullptr;
  st = map_get_vobsvrh(v, &h);
  if (st == 0) st = vobsvr_fsync_container(h, joined.c_str());
  if (st != 0) vob::pool_op_failed("vobsvr_fsync_container", st);
  return st;
}

// Permission to modify the pool's data is checked before anything else. Only the write bits, 0222,
// are taken away; owner and ACL are not passed.
tbs_status_t pool_reprotect_container(vobh_t v, tbs_dbid_t pool, const char *name) {
  tbs_status_t st = acc_check_modpool_data(v, pool);
  if (st != 0) return st;
  std::string joined;
  st = vob::pool_join(v, pool, name, &joined);
  if (st != 0) return st;
  vobsvr_handle_t *h = nullptr;
  st = map_get_vobsvrh(v, &h);
  if (st == 0) st = vobsvr_remove_container_rights(h, joined.c_str(), 0222);
  if (st != 0) vob::pool_op_failed("vobsvr_remove_container_rights", st);
  return st;
}

// The immediate form for one container, sent as an array of one, which never uses the list
// request. The computed ACL is freed only after the requests are over, since they are given a
// pointer to it.
tbs_status_t pool_fix_container_protection(vobh_t v, tbs_dbid_t pool, tbs_dbid_t element,
                                           const vob_eacl_obj_mappable_t *acl,
                                           const char *name) {
  static const char kName[] = "pool_fix_container_protection";
  if (!pool_prot_enter(v, kName)) return TBS_ST_ERROR;
  if (name == nullptr) return pool_prot_invalid_args(kName, __LINE__);
  vob::PoolProt p;
  tbs_status_t st = vob::pool_prot_of_element(v, element, name, acl == nullptr, &p);
  if (st != 0) return st;
  st = pool_fix_container_protection_array(v, applied_acl(p, acl), &p.owner, STG_AREA_HEAP, 1,
                                           &pool, &name, p.mode, p.acl_enforced, p.flevel);
  vob::pool_prot_free(&p);
  return st;
}

// The helper lives for this call only, so the protection is read afresh each time; for many
// containers of one element, ElementDeferrals saves that. Its destructor frees a computed ACL
// unless a new batch took it over.
tbs_status_t pool_fix_container_protection_defer(vobh_t v, tbs_dbid_t pool, tbs_dbid_t element,
                                                 const vob_eacl_obj_mappable_t *acl,
                                                 const char *name, pool_prot_batch_t **batch) {
  vob::ElementDeferrals one(v, element, acl);
  return one.defer(pool, name, batch);
}

// No batch is success, so callers need not check whether anything was deferred. Must be called
// outside a transaction, as the array protection refuses to run inside one.
tbs_status_t pool_fix_container_protection_execute(pool_prot_batch_t **batch) {
  vob::trace_called(kPoolProtSubsystem, "pool_fix_container_protection_execute");
  if (batch == nullptr || *batch == nullptr) return 0;
  pool_prot_batch_t *b = *batch;
  pool_prot_trace(3, "protecting array of %d containers: mode %o acls %d flevel %d\n",
                  int(b->count), unsigned(b->mode), b->acl_enforced, int(b->flevel));
  for (int32_t i = 0; i < b->count; ++i)
    pool_prot_trace(5, "pool %d pname %s\n", int(b->pools[i]), b->names[i]);
  const tbs_status_t st = pool_fix_container_protection_array(
      b->v, &b->acl, &b->owner, STG_AREA_NULL, b->count, b->pools, b->names, b->mode, b->acl_enforced,
      b->flevel);
  // Freed whatever the outcome: containers that failed are not kept for another try, and the
  // caller's pointer becomes null.
  free_batch(batch);
  return st;
}

// Drops the deferred names without protecting any of them. A null pointer or an empty batch is
// accepted, and calling it again does nothing more.
tbs_status_t pool_fix_container_protection_abort(pool_prot_batch_t **batch) {
  vob::trace_called(kPoolProtSubsystem, "pool_fix_container_protection_abort");
  if (batch != nullptr) free_batch(batch);
  return 0;
}

// Compares a container with what the element's protection asks for and changes nothing itself.
// `*report` is nulled as soon as the arguments are accepted, so later failures leave no stale
// pointer there.
tbs_status_t pool_check_container_protections(vobh_t v, tbs_dbid_t pool, const char *name,
                                              tbs_dbid_t element, uint32_t *result,
                                              char **report) {
  static const char kName[] = "pool_check_container_protections";
  if (!pool_prot_enter(v, kName)) return TBS_ST_ERROR;
  if (name == nullptr || result == nullptr || report == nullptr)
    return pool_prot_invalid_args(kName, __LINE__);
  *report = nullptr;
  if (map_db_trans_in_progress(v)) return vob::pool_refuse_in_trans(v, kName, __LINE__);
  vob::PoolProt p;
  tbs_status_t st = vob::pool_prot_of_element(v, element, name, true, &p);
  if (st != 0) return st;
  std::string joined;
  vobsvr_handle_t *h = nullptr;
  st = vob::pool_join(v, pool, name, &joined);
  // With ACLs enforced TCP is asked for from the start, since there is no retry here for an ACL
  // too long for UDP.
  if (st == 0) st = map_get_vobsvrh_proto(v, p.acl_enforced ? MAP_VOBSVR_TCP : 0, 0, &h);
  if (st == 0) {
    // The check mode also drops the file type bits, so 0100644 is checked as 0444.
    st = vobsvr_check_container_protections(h, joined.c_str(), &p.owner,
                                            vob::pool_check_mode(p.mode), applied_acl(p, nullptr),
                                            result, report);
    if (st != 0) vob::pool_op_failed("vobsvr_check_container_protections", st);
  }
  vob::pool_prot_free(&p);
  return st;
}

}  // extern "C"
