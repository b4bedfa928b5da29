// Containers: their names and placement inside a pool, temporary containers, making them
// permanent, renaming, replacing and deleting them through the vob server.
#include "vob/session/pool_ctr.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "map_priv.h"
#include "pool_priv.h"
#include "tbs/tbs_product.h"
#include "vob/access/acc.h"
#include "vob/object/ob.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/pool.h"
#include "vob/session/utl_mgr.h"
#include "vob/session/utl_obj.h"

namespace {

constexpr const char kPoolCtrModule[] = "pool_ctr";
constexpr const char *kPoolCtrSubsystem = vob::kPoolSubsystem;
constexpr size_t kPoolCtrPnameSize = 1024;
// Ored into the mode a container is created with. A mode of 0444 becomes 0444 | 0622 = 0666, so
// group and others gain write but no read they did not already have.
constexpr uint32_t kTmpModeBits = 0622;
// Upper bound on the tags pool_rename_source_container tries, numbered 0 to 4, before it gives up
// on finding a free name.
constexpr int kTagAttempts = 5;

// These numbers index the common message table, except kPoolCtrVobInTrans, which belongs to
// vob_table(). A number printed with the wrong table selects an unrelated text.
constexpr int kPoolCtrCommonInvalidArgs = 38;
constexpr int kPoolCtrCommonBufferTooSmall = 45;
constexpr int kPoolCtrCommonRemove = 23;
constexpr int kPoolCtrCommonRename = 49;
constexpr int kCommonReplace = 116;
constexpr int kPoolCtrVobInTrans = 16;

// The process's temporary-name counter: raised before use, 65535 is followed by 0.
uint32_t g_tmp_counter = 0;

tbs_status_t pool_ctr_invalid_args(const char *name, int line) {
  return vob::pool_invalid_args(kPoolCtrModule, name, line);
}

tbs_status_t pool_ctr_too_small(int line) {
  tbs_log_int_error(kPoolCtrSubsystem, _tbs_cmsg_tbs_msg_table_adr(), kPoolCtrCommonBufferTooSmall,
                    kPoolCtrModule, line, nullptr);
  return TBS_ST_ENAMETOOLONG;
}

// `size` counts the terminating NUL, so a name of 10 characters needs a size of at least 11. A
// null `out` is answered like a buffer that is too small, and on failure nothing is written, so a
// caller never sees a truncated pathname. `line` is the caller's, for the log.
tbs_status_t pool_ctr_copy_out(const std::string &text, size_t size, char *out, int line) {
  if (out == nullptr || text.size() + 1 > size) return pool_ctr_too_small(line);
  memcpy(out, text.c_str(), text.size() + 1);
  return 0;
}

bool pool_ctr_enter(vobh_t v, const char *name) { return vob::pool_enter(v, kPoolCtrModule, name); }

// The text is copied into the returned string before `buf` goes out of scope. It is the form in
// which object ids appear in the leaf names of permanent containers.
std::string compact(const tbs_oid_t &oid) {
  char buf[64];
  return tbs_oid_to_dstr(&oid, buf);
}

// Process 1234 gets tmp_1234.1 first, then tmp_1234.2 and so on. The pid separates processes of
// one host and the counter separates calls within one process, whose names start to repeat after
// 65536 calls.
std::string tmp_leaf() {
  g_tmp_counter = g_tmp_counter >= 65535 ? 0 : g_tmp_counter + 1;
  char buf[48];
  snprintf(buf, sizeof buf, "tmp_%d.%d", int(getpid()), int(g_tmp_counter));
  return buf;
}

// The pathname of `leaf` placed by `oid` inside the pool, relative to the pool; with
// `mkdirs` its two directories are made through the vob server (an existing one passes), and
// the pool's relative pathname read for them is left in `pool_rel_out` when given.
tbs_status_t gen_pname(vobh_t v, tbs_dbid_t pool, const tbs_oid_t &oid, const std::string &leaf,
                       bool mkdirs, std::string *out, std::string *pool_rel_out = nullptr) {
  // The directories depend on the object id alone, so the same id leads to the same place in
  // whichever pool it is used. For a hash of 1000, 1000 % 67 = 62 gives "3e" and (1000 >> 6) % 67
  // = 15 gives "f", hence "3e\f\leaf". Each level runs from "0" to "42" in hex, which limits a
  // pool to 67 * 67 = 4489 such leaf directories. Changing either formula would send
  // pool_gen_cltxt_container_pname to other places than those of existing containers.
  const uint32_t hash = tbs_oid_to_hash32(&oid);
  char levels[2][16];
  snprintf(levels[0], sizeof levels[0], "%lx", static_cast<unsigned long>(hash % 67));
  snprintf(levels[1], sizeof levels[1], "%lx", static_cast<unsigned long>((hash >> 6) % 67));
  std::string rel;
  if (mkdirs) {
    const char *stg = nullptr;
    tbs_status_t st = map_get_stg_pname(v, &stg);
    if (st != 0) return st;
    std::string pool_rel, pool_global;
    st = vob::pool_get_pnames(v, pool, &pool_rel, &pool_global);
    if (st != 0) return st;
    // The parent is made before its child: with the levels "3e" and "f" the first pass makes "3e"
    // and the second "3e\f". The separator is added after each request, so `rel` ends as "3e\f\",
    // the same form as in the branch that makes nothing.
    for (const char *level : levels) {
      rel += level;
      // One directory under two names: `shown` starts from the pool's global pathname, `rooted`
      // from the VOB's storage directory followed by the pool's relative pathname.
      const std::string shown = pool_global + "\\" + rel;
      const std::string rooted = std::string(stg) + "\\" + pool_rel + "\\" + rel;
      st = ob_stg_mkdir(v, shown.c_str(), rooted.c_str(), 1);
      if (st != 0) return st;
      rel += "\\";
    }
    // Set only once both directories exist; without `mkdirs` the pool's pathname is not read and
    // `pool_rel_out` keeps its old value.
    if (pool_rel_out != nullptr) *pool_rel_out = pool_rel;
  } else {
    // Pure computation: neither the server nor the database is asked, so this branch cannot fail,
    // and it can name a place whose directories do not exist yet.
    rel = std::string(levels[0]) + "\\" + levels[1] + "\\";
  }
  *out = rel + leaf;
  return 0;
}

// The directory part of a pool-relative name ("" when it has none).
std::string dir_of(const char *name) {
  // The separator stays in the result: "3e\f\tmp_1234.1" gives "3e\f\". Callers can therefore
  // append a new leaf directly and stay in the same directory. Only the backslash counts as a
  // separator here, as gen_pname writes no other.
  const char *cut = strrchr(name, '\\');
  return cut == nullptr ? std::string() : std::string(name, size_t(cut - name) + 1);
}

// Everything but the two ids is zero, so the credentials also carry no further groups.
credutl_sid_credentials_t dontcare() {
  credutl_sid_credentials_t c{};
  c.usid = CREDUTL_SID_DONTCARE;
  c.gsid = CREDUTL_SID_DONTCARE;
  return c;
}

// Both functions are declared ahead because their callers, create_tmp and
// pool_make_derived_permanent, come before the definitions.
tbs_status_t create_in_pool(vobh_t v, tbs_dbid_t pool, std::string rel, const char *name,
                            const tbs_fstat_db_t *fstat, size_t size, char *out);
tbs_status_t permanent_in_pool(vobh_t v, tbs_dbid_t pool, std::string rel, const char *tmp,
                               const char *perm, int flag, uint32_t mode,
                               const credutl_sid_credentials_t *owner,
                               const vob_eacl_obj_mappable_t *acl, size_t size, char *out,
                               uint64_t *size_out, struct timeval *time);

// Creates a temporary container placed by `oid` from a database-form status record; the
// pool's relative pathname it read is left in `rel_out` when given.
tbs_status_t create_tmp(vobh_t v, const char *name, bool outside_trans, tbs_dbid_t pool,
                        const tbs_oid_t *oid, const tbs_fstat_db_t *fstat, size_t size,
                        char *out, std::string *rel_out = nullptr) {
  if (!pool_ctr_enter(v, name)) return TBS_ST_ERROR;
  // create_in_pool reads `fstat` without a check of its own, so a null one has to be stopped here,
  // before any directory is made.
  if (oid == nullptr || fstat == nullptr || out == nullptr)
    return pool_ctr_invalid_args(name, __LINE__);
  // Derived and cltxt containers ask for this refusal; source containers do not and may be created
  // while a transaction is open.
  if (outside_trans && map_db_trans_in_progress(v))
    return vob::pool_refuse_in_trans(v, name, __LINE__);
  std::string pname, rel;
  // Making the directories already needs the pool's relative pathname. It is kept in `rel` and
  // handed to create_in_pool, which would otherwise read it a second time.
  const tbs_status_t st = gen_pname(v, pool, *oid, tmp_leaf(), true, &pname, &rel);
  if (st != 0) return st;
  // Filled before the container is requested, so the caller may find it set even when the creation
  // then fails; the returned status decides whether there is a container.
  if (rel_out != nullptr) *rel_out = rel;
  return create_in_pool(v, pool, rel, pname.c_str(), fstat, size, out);
}

// The owner's credentials include the group: its primary group or one of the others.
bool has_group(const credutl_sid_credentials_t &c, const credutl_sid_t &group) {
  if (credutl_sid_eq(&c.gsid, &group)) return true;
  // The walk stops at CREDUTL_MAX_GROUPS even if `ngroups` claims more.
  for (int i = 0; i < c.ngroups && i < CREDUTL_MAX_GROUPS; ++i)
    if (credutl_sid_eq(&c.groups[i], &group)) return true;
  return false;
}

// The protection a container receives when it is made permanent for an object: where the VOB
// enforces ACLs (feature level 8, setting 2 or more) the owner and mode of the object's status
// record and its effective ACL, both read by `read(&fstat, &acl)`; elsewhere DONTCARE, mode 0
// and no ACL.
struct PermanentProt {
  // The defaults are the answer for a VOB without enforcement, so permanent_prot can return
  // success there without touching the object.
  credutl_sid_credentials_t owner = dontcare();
  uint32_t mode = 0;
  vob_eacl_obj_mappable_t acl = vob_eacl_obj_mappable_t_NULL;
  PermanentProt() = default;
  // The destructor frees the ACL, so a copy would have it freed twice. The object therefore stays
  // where it was declared, and callers pass pointers to its members.
  PermanentProt(const PermanentProt &) = delete;
  PermanentProt &operator=(const PermanentProt &) = delete;
  ~PermanentProt() { tbs_sid_acl_free(&acl.acl); }
};

// `read` is called only where ACLs are enforced, so its database lookups cost nothing elsewhere.
// It must fill both the status record and the ACL, or return a status other than 0, which ends the
// operation.
template <class Read>
tbs_status_t permanent_prot(vobh_t v, PermanentProt *p, Read read) {
  int32_t flevel = 0, setting = 0;
  tbs_status_t st = map_get_feature_level(v, &flevel);
  // The setting is asked for only from level 8 on. At level 7 it keeps its 0, and the next test
  // returns success with the defaults.
  if (st == 0 && flevel >= 8) st = map_get_acl_enforcement(v, &setting);
  // `st` is 0 when the VOB simply does not enforce, for example at level 8 with setting 1, so one
  // return serves both the plain case and a failed query.
  if (st != 0 || flevel < 8 || setting < 2) return st;
  tbs_fstat_db_t fstat{};
  st = read(&fstat, &p->acl);
  // An ACL that `read` had already stored is not lost on this way out: it hangs in `*p` and goes
  // with the caller's PermanentProt.
  if (st != 0) return st;
  // Clears the DONTCARE defaults first, so that besides the two ids from the record nothing is
  // left over from them.
  p->owner = credutl_sid_credentials_t{};
  p->owner.usid = fstat.usid;
  p->owner.gsid = fstat.gsid;
  p->mode = vob::pool_protect_mode(uint32_t(fstat.mode));
  return 0;
}

// One make-permanent request with the VOB's handle.
struct Permanent {
  // The names, flag and results stay together because permanent_in_pool may send the request up to
  // three times, changing only the handle, the enforcement, the mode and the ACL between the
  // calls.
  vobh_t v;
  std::string tmp, perm;
  int flag;
  char answer[kPoolCtrPnameSize];
  uint64_t size = 0;
  struct timeval time{};

  tbs_status_t call(vobsvr_handle_t *h, int acl_enforced, const credutl_sid_credentials_t *owner,
                    uint32_t mode, const vob_eacl_obj_mappable_t *acl) {
    // Emptied before each try, so that nothing a failed attempt left there can pass for the answer
    // of the next.
    answer[0] = '\0';
    return vobsvr_make_container_permanent(h, tmp.c_str(), perm.c_str(), flag, 0,
                                           VOBSVR_PNAME_CAPACITY, acl_enforced, owner, mode, acl,
                                           answer, &size, &time);
  }
};

}  // namespace

namespace vob {

// Turns a pool-relative name into one relative to the VOB's storage, the form the vob server calls
// in these functions receive. Each call reads the pool's pathname anew, so joining two names costs
// two reads. `joined` is left alone on failure.
tbs_status_t pool_join(vobh_t v, tbs_dbid_t pool, const char *name, std::string *joined) {
  char rel[kPoolCtrPnameSize];
  const tbs_status_t st = pool_get_pname(v, pool, 1, sizeof rel, rel);
  if (st != 0) return st;
  *joined = std::string(rel) + "\\" + name;
  return 0;
}

tbs_status_t pool_rel_pname(vobh_t v, tbs_dbid_t pool, std::string *rel) {
  char buf[kPoolCtrPnameSize];
  const tbs_status_t st = pool_get_pname(v, pool, 1, sizeof buf, buf);
  if (st != 0) return st;
  *rel = buf;
  return 0;
}

// The inverse of pool_join for callers that have not kept the pool's relative pathname. With it at
// hand, pool_unjoin_rel does the same without the read.
tbs_status_t pool_unjoin(vobh_t v, tbs_dbid_t pool, const char *returned, size_t size, char *out,
                         int line) {
  char rel[kPoolCtrPnameSize];
  const tbs_status_t st = pool_get_pname(v, pool, 1, sizeof rel, rel);
  if (st != 0) return st;
  return pool_unjoin_rel(rel, returned, size, out, line);
}

// With `rel` "s\p", the answer "s\p\3e\f\x" yields "3e\f\x". "s\p2\x" is refused because the
// character after the prefix is no separator, and "s\p\" because nothing follows it. Either slash
// is accepted after the prefix, but the prefix itself must match byte for byte.
tbs_status_t pool_unjoin_rel(const char *rel, const char *returned, size_t size, char *out,
                             int line) {
  const size_t n = strlen(rel);
  // A pathname the server gives back must name something inside this pool.
  if (returned == nullptr || strncmp(returned, rel, n) != 0 ||
      (returned[n] != '\\' && returned[n] != '/') || returned[n + 1] == '\0') {
    vob::unexpected(kPoolCtrModule, line);
    return TBS_ST_ERROR;
  }
  // Skips the prefix and its separator: n + 1 characters.
  return pool_ctr_copy_out(returned + n + 1, size, out, line);
}

// The call is traced before the handle is checked, so a call with a bad handle shows in the trace
// too. Entry points begin with this and return TBS_ST_ERROR when it says false.
bool pool_enter(vobh_t v, const char *module, const char *name) {
  trace_called(kPoolCtrSubsystem, name);
  return check_handle(v, module, __LINE__);
}

// Logs the complaint and hands `st` straight back, so that a caller can report and return in one
// statement.
tbs_status_t pool_invalid_args(const char *module, const char *name, int line, tbs_status_t st) {
  tbs_log_int_error(kPoolCtrSubsystem, _tbs_cmsg_tbs_msg_table_adr(), kPoolCtrCommonInvalidArgs,
                    module, line, nullptr, name);
  return st;
}

tbs_status_t pool_refuse_in_trans(vobh_t, const char *op, int line) {
  tbs_log_int_error(kPoolCtrSubsystem, vob_table(), kPoolCtrVobInTrans, kPoolCtrModule, line,
                    nullptr, op);
  return TBS_ST_ERROR;
}

// Prints for the user and changes nothing; the caller still has to return `st` itself.
void pool_op_failed(const char *op, tbs_status_t st) {
  imsg_print(IMSG_KIND_ERROR, _tbs_cmsg_tbs_msg_table_adr(), COMMON_MSG_OPERATION_FAILED, op,
             tbs_strerror(st));
}

// The caller can keep the pathname left in `pool_rel` and pass it to pool_make_derived_permanent
// for the same pool, which then needs no read of its own.
tbs_status_t pool_create_tmp_derived(vobh_t v, tbs_dbid_t pool, const tbs_oid_t *oid,
                                     const tbs_fstat_db_t *fstat, size_t size, char *name,
                                     std::string *pool_rel) {
  return create_tmp(v, "pool_create_tmp_derived_container", true, pool, oid, fstat, size, name,
                    pool_rel);
}

// `pool_rel` must belong to `pool`, because it prefixes both names and is what the server's answer
// is checked against. An empty string is always allowed and makes permanent_in_pool read it.
tbs_status_t pool_make_derived_permanent(vobh_t v, tbs_dbid_t pool, const std::string &pool_rel,
                                         const tbs_oid_t *do_oid, const char *tmp, size_t size,
                                         char *perm, uint64_t *size_out, struct timeval *time) {
  static const char kName[] = "pool_make_derived_container_permanent";
  if (!pool_ctr_enter(v, kName)) return TBS_ST_ERROR;
  if (do_oid == nullptr || tmp == nullptr || perm == nullptr)
    return pool_ctr_invalid_args(kName, __LINE__);
  if (map_db_trans_in_progress(v)) return vob::pool_refuse_in_trans(v, kName, __LINE__);
  // The permanent name stays in the directory of the temporary one, so no directory has to be
  // made: "3e\f\tmp_1234.1" becomes "3e\f\" followed by the object id.
  const std::string name = dir_of(tmp) + compact(*do_oid);
  // Unlike source and cltxt containers, a derived one gets no protection read from its object: the
  // owner is DONTCARE, the mode 0 and the ACL none, even where the VOB enforces ACLs.
  const credutl_sid_credentials_t owner = dontcare();
  return permanent_in_pool(v, pool, pool_rel, tmp, name.c_str(), 1, 0, &owner,
                           &vob_eacl_obj_mappable_t_NULL, size, perm, size_out, time);
}

}  // namespace vob

extern "C" {

// `fstat` must not be null, and the directory part of `name` must already exist as far as this
// function is concerned: it makes none, unlike the temporary creators. The empty string makes
// create_in_pool read the pool's pathname.
tbs_status_t pool_create_container(vobh_t v, tbs_dbid_t pool, const char *name,
                                   const tbs_fstat_db_t *fstat, size_t size, char *out) {
  return create_in_pool(v, pool, {}, name, fstat, size, out);
}

}  // extern "C"

namespace {

// A container of the pool; `rel` is the pool's relative pathname when the caller has read it
// already (empty: read here).  One read serves the request and the check of the server's
// answer (each read costs the database two requests when caches are off).
tbs_status_t create_in_pool(vobh_t v, tbs_dbid_t pool, std::string rel, const char *name,
                            const tbs_fstat_db_t *fstat, size_t size, char *out) {
  int32_t flevel = 0;
  tbs_status_t st = map_get_feature_level(v, &flevel);
  if (st != 0) return st;
  // The right to change the pool's data is checked before the server is asked for anything.
  st = acc_check_modpool_data(v, pool);
  if (st != 0) return st;
  credutl_sid_credentials_t owner{};
  owner.usid = fstat->usid;
  owner.gsid = fstat->gsid;
  // Emptiness is the only mark of "not read yet"; a caller's value is used as it stands.
  if (rel.empty() && (st = vob::pool_rel_pname(v, pool, &rel)) != 0) return st;
  const std::string joined = rel + "\\" + name;
  vobsvr_handle_t *h = nullptr;
  st = map_get_vobsvrh(v, &h);
  if (st != 0) return st;
  char answer[kPoolCtrPnameSize];
  // The writer of a pending container need not be its owner, so everyone may write it until
  // it is made permanent.
  st = vobsvr_create_container(h, joined.c_str(), 1, &owner, uint32_t(fstat->type),
                               uint32_t(fstat->mode) | kTmpModeBits, VOBSVR_PNAME_CAPACITY,
                               answer);
  // The server may answer with a name of its own, so the caller gets the checked answer, cut down
  // to its pool-relative part, and not simply `name`.
  if (st == 0) return vob::pool_unjoin_rel(rel.c_str(), answer, size, out, __LINE__);
  const credutl_sid_credentials_t *vob_owner = nullptr;
  // A refusal is explained more closely when the wanted group is not among the VOB owner's groups.
  // If the owner cannot be read, or the group is in the list, the general message is printed. In
  // each case the server's status is returned unchanged.
  if (st == TBS_ST_EPERM && map_get_vob_owner(v, &vob_owner) == 0 &&
      !has_group(*vob_owner, fstat->gsid)) {
    char group[CREDUTL_SID_STR_SIZE];
    // The raw form is written first so that `group` holds text for each id type; for UNIX and NT
    // ids the ordinary form then overwrites it.
    credutl_sid_to_str_raw(&fstat->gsid, group);
    if (fstat->gsid.type == CREDUTL_SID_TYPE_UNIX || fstat->gsid.type == CREDUTL_SID_TYPE_NT)
      credutl_sid_to_str(&fstat->gsid, group);
    // The VOB by its tag, or by its storage where it has none.
    const char *vob_name = v->tag;
    if (vob_name == nullptr && map_get_stg_pname(v, &vob_name) != 0) vob_name = "";
    imsg_print(IMSG_KIND_ERROR, _pool_vob_msg_table_adr(), vob::POOL_MSG_GROUP_NOT_IN_LIST,
               vob_name, group);
  } else {
    vob::pool_op_failed("vobsvr_create_container", st);
  }
  return st;
}

}  // namespace

extern "C" {

tbs_status_t pool_make_container_permanent(vobh_t v, tbs_dbid_t pool, const char *tmp,
                                           const char *perm, int flag, uint32_t mode,
                                           const credutl_sid_credentials_t *owner,
                                           const vob_eacl_obj_mappable_t *acl, size_t size,
                                           char *out, uint64_t *size_out, struct timeval *time) {
  return permanent_in_pool(v, pool, {}, tmp, perm, flag, mode, owner, acl, size, out, size_out,
                           time);
}

}  // extern "C"

namespace {

// pool_make_container_permanent with the pool's relative pathname when the caller has read it
// already (empty: read here, after the access check); one read serves both names and the check
// of the answer.
tbs_status_t permanent_in_pool(vobh_t v, tbs_dbid_t pool, std::string rel, const char *tmp,
                               const char *perm, int flag, uint32_t mode,
                               const credutl_sid_credentials_t *owner,
                               const vob_eacl_obj_mappable_t *acl, size_t size, char *out,
                               uint64_t *size_out, struct timeval *time) {
  int32_t flevel = 0;
  tbs_status_t st = map_get_feature_level(v, &flevel);
  if (st != 0) return st;
  st = acc_check_modpool_data(v, pool);
  if (st != 0) return st;
  // The names stay empty until the pool's pathname is known. The two lines that join them must
  // come before the first call.
  Permanent p{v, {}, {}, flag, {}, 0, {}};
  if (rel.empty() && (st = vob::pool_rel_pname(v, pool, &rel)) != 0) return st;
  p.tmp = rel + "\\" + tmp;
  p.perm = rel + "\\" + perm;
  vobsvr_handle_t *h = nullptr;
  st = map_get_vobsvrh(v, &h);
  if (st != 0) return st;
  const vob_eacl_obj_mappable_t *none = &vob_eacl_obj_mappable_t_NULL;
  bool switched = false;
  // The same thresholds as in permanent_prot, where they read "at least 8" and "at least 2". They
  // have to change together, or the server would be told to enforce a protection that was never
  // read.
  if (flevel > 7) {
    int32_t setting = 0;
    st = map_get_acl_enforcement(v, &setting);
    if (st != 0) return st;
    const int enforced = setting > 1 ? 1 : 0;
    // A null `acl` is replaced by the null ACL object, so the server call gets a valid pointer
    // either way.
    st = p.call(h, enforced, owner, mode, acl != nullptr ? acl : none);
    // An ACL too long for a datagram goes once more over TCP.
    if (st == TBS_ST_ACL_TOO_LONG_FOR_UDP && enforced && vobsvr_get_protocol(h) == MAP_VOBSVR_UDP) {
      // On success `h` is replaced, so the retry and the replay steps below both use the TCP
      // handle. On failure its status becomes the result and is reported at the end.
      st = map_get_vobsvrh_proto(v, MAP_VOBSVR_TCP, 0, &h);
      if (st == 0) {
        switched = true;
        st = p.call(h, enforced, owner, mode, acl != nullptr ? acl : none);
      }
    }
    // Reached with whatever the last try returned. An ACL can still be too long here when the
    // handle was not a UDP one to begin with. Outside replay the status stands and the operation
    // fails.
    if ((st == VOBSVR_ST_ACL_REFUSED || st == TBS_ST_ACL_TOO_LONG_FOR_UDP) && enforced &&
        map_is_replaying(v)) {
      // Replay cannot stop at a foreign ACL: the container is kept for the VOB owner alone.
      st = vobsvr_protect_container(h, p.tmp.c_str(), owner, 0600, none);
      if (st == 0) st = p.call(h, 0, owner, 0400, none);
      if (st == 0)
        imsg_print(IMSG_KIND_WARNING, _pool_vob_msg_table_adr(), vob::POOL_MSG_REPLAY_OWNER_ONLY,
                   p.perm.c_str());
    }
  } else {
    // Below level 8 the caller's ACL is dropped and enforcement is reported as off.
    st = p.call(h, 0, owner, mode, none);
  }
  if (st == 0) {
    st = vob::pool_unjoin_rel(rel.c_str(), p.answer, size, out, __LINE__);
    // Size and time are stored only after the name was accepted and fitted into `out`, so on
    // failure the caller's variables keep their values. Either pointer may be null.
    if (st == 0 && size_out != nullptr) *size_out = p.size;
    if (st == 0 && time != nullptr) *time = p.time;
  } else if (!(st == TBS_ST_EEXIST && flag == 0)) {
    vob::pool_op_failed("vobsvr_make_container_permanent", st);
  }
  // The next user of the VOB gets a default handle again.
  if (switched) (void)map_vobsvr_free_handle(v);
  return st;
}

}  // namespace

extern "C" {

// Makes no directories and checks no access right; pool_rename_source_container does both before
// it calls this. Both names are relative to the pool.
tbs_status_t pool_rename_container(vobh_t v, tbs_dbid_t pool, const char *old_name,
                                   const char *new_name) {
  std::string from, to;
  tbs_status_t st = vob::pool_join(v, pool, old_name, &from);
  if (st == 0) st = vob::pool_join(v, pool, new_name, &to);
  if (st != 0) return st;
  vobsvr_handle_t *h = nullptr;
  st = map_get_vobsvrh(v, &h);
  if (st != 0) return st;
  st = vobsvr_rename_container(h, from.c_str(), to.c_str());
  // An existing target is returned without a message, because pool_rename_source_container answers
  // it by trying another name. A caller that does not retry has to report it itself.
  if (st != 0 && st != TBS_ST_EEXIST)
    imsg_print(IMSG_KIND_WARNING, _tbs_cmsg_tbs_msg_table_adr(), kPoolCtrCommonRename, old_name,
               new_name, tbs_strerror(st));
  return st;
}

// The `false` permits the call inside a transaction, unlike the derived and cltxt creators below.
tbs_status_t pool_create_tmp_source_container(vobh_t v, tbs_dbid_t pool, const tbs_oid_t *oid,
                                              const tbs_fstat_db_t *fstat, size_t size,
                                              char *name) {
  return create_tmp(v, "pool_create_tmp_source_container", false, pool, oid, fstat, size, name);
}

tbs_status_t pool_create_tmp_source_container_full(vobh_t v, tbs_dbid_t pool,
                                                   const tbs_oid_t *oid,
                                                   const tbs_fstat_full_t *fstat, size_t size,
                                                   char *name) {
  static const char kName[] = "pool_create_tmp_source_container_full";
  // The conversion needs a record to read, so null is caught here and not left to create_tmp. The
  // entry check still runs first, which keeps the order of trace, handle check and argument check
  // the same as for a valid record.
  if (fstat == nullptr) {
    if (!pool_ctr_enter(v, kName)) return TBS_ST_ERROR;
    return pool_ctr_invalid_args(kName, __LINE__);
  }
  tbs_fstat_db_t db{};
  tbs_fstat_cvt_from_full(fstat, &db);
  return create_tmp(v, kName, false, pool, oid, &db, size, name);
}

// For callers with no use for the pool's relative pathname; making the container permanent then
// reads it again.
tbs_status_t pool_create_tmp_derived_container(vobh_t v, tbs_dbid_t pool, const tbs_oid_t *oid,
                                               const tbs_fstat_db_t *fstat, size_t size,
                                               char *name) {
  return vob::pool_create_tmp_derived(v, pool, oid, fstat, size, name, nullptr);
}

tbs_status_t pool_create_tmp_cltxt_container(vobh_t v, tbs_dbid_t pool, const tbs_oid_t *oid,
                                             const tbs_fstat_db_t *fstat, size_t size,
                                             char *name) {
  return create_tmp(v, "pool_create_tmp_cltxt_container", true, pool, oid, fstat, size, name);
}

// Not refused inside a transaction, unlike the derived and cltxt forms. `elem_oid` always names
// the container, while `prot_oid`, when given, only chooses the object whose ACL it receives.
tbs_status_t pool_make_source_container_permanent(vobh_t v, tbs_dbid_t pool,
                                                  const tbs_oid_t *elem_oid,
                                                  const tbs_oid_t *prot_oid, tbs_dbid_t rolemap,
                                                  const tbs_fstat_db_t *fstat, const char *mgr,
                                                  const char *tmp, size_t size, char *perm) {
  static const char kName[] = "pool_make_source_container_permanent";
  if (!pool_ctr_enter(v, kName)) return TBS_ST_ERROR;
  if (elem_oid == nullptr || fstat == nullptr || tmp == nullptr || perm == nullptr)
    return pool_ctr_invalid_args(kName, __LINE__);
  const char *id = utl_mgr_to_mgrid(mgr, 0);
  if (id[0] == '\0') {
    // Without an id no permanent name exists; success would leave the caller recording a
    // container that was never made.
    vob::unexpected(kPoolCtrModule, __LINE__);
    return TBS_ST_ERROR;
  }
  // With the id "7" the temporary "3e\f\tmp_1234.1" becomes "3e\f\7-" followed by the element's
  // id. The directory is taken from `tmp` and not computed again.
  const std::string name = dir_of(tmp) + id + "-" + compact(*elem_oid);
  PermanentProt prot;
  tbs_status_t st = permanent_prot(v, &prot, [&](tbs_fstat_db_t *f, vob_eacl_obj_mappable_t *acl) {
    *f = *fstat;
    // Owner and mode come from the caller's record, so only the ACL is looked up. A failure is
    // reported here, where the container's name is known; permanent_prot itself prints nothing.
    const tbs_status_t got =
        pool_eacl_from_obj(v, 0, prot_oid != nullptr ? prot_oid : elem_oid, rolemap, acl);
    if (got != 0) vob::pool_prot_eacl_failed(name.c_str(), elem_oid, got);
    return got;
  });
  if (st != 0) return st;
  return pool_make_container_permanent(v, pool, tmp, name.c_str(), 1, prot.mode, &prot.owner,
                                       &prot.acl, size, perm, nullptr, nullptr);
}

// The empty string stands for a pool pathname not read yet, so this form costs one read more than
// one whose caller kept it.
tbs_status_t pool_make_derived_container_permanent(vobh_t v, tbs_dbid_t pool,
                                                   const tbs_oid_t *do_oid, const char *tmp,
                                                   size_t size, char *perm, uint64_t *size_out,
                                                   struct timeval *time) {
  return vob::pool_make_derived_permanent(v, pool, {}, do_oid, tmp, size, perm, size_out, time);
}

tbs_status_t pool_gen_cltxt_container_pname(vobh_t v, tbs_dbid_t pool, const tbs_oid_t *ver_oid,
                                            const char *suffix, size_t size, char *name) {
  static const char kName[] = "pool_gen_cltxt_container_pname";
  if (!pool_ctr_enter(v, kName)) return TBS_ST_ERROR;
  if (ver_oid == nullptr || name == nullptr) return pool_ctr_invalid_args(kName, __LINE__);
  std::string leaf = compact(*ver_oid);
  // With the suffix "a" the leaf is the version's id followed by ".a"; a null or empty suffix
  // leaves the bare id without a dot.
  if (suffix != nullptr && suffix[0] != '\0') leaf += std::string(".") + suffix;
  std::string pname;
  // Only computes the name. The directories match those pool_create_tmp_cltxt_container makes for
  // the same id, so a temporary container created that way already stands beside this name.
  const tbs_status_t st = gen_pname(v, pool, *ver_oid, leaf, false, &pname);
  if (st != 0) return st;
  return pool_ctr_copy_out(pname, size, name, __LINE__);
}

tbs_status_t pool_make_cltxt_container_permanent(vobh_t v, tbs_dbid_t pool,
                                                 const tbs_oid_t *ver_oid, const char *tmp,
                                                 const char *perm) {
  static const char kName[] = "pool_make_cltxt_container_permanent";
  if (!pool_ctr_enter(v, kName)) return TBS_ST_ERROR;
  if (ver_oid == nullptr || tmp == nullptr || perm == nullptr)
    return pool_ctr_invalid_args(kName, __LINE__);
  if (map_db_trans_in_progress(v)) return vob::pool_refuse_in_trans(v, kName, __LINE__);
  PermanentProt prot;
  tbs_status_t st = permanent_prot(v, &prot, [&](tbs_fstat_db_t *f, vob_eacl_obj_mappable_t *acl) {
    tbs_dbid_t ver = 0;
    // Runs only where ACLs are enforced; elsewhere the version is never looked up. The database id
    // found here serves both the status record and the ACL.
    tbs_status_t got = map_obj_oid_to_dbid(v, ver_oid, &ver);
    if (got == 0) got = map_obj_get_fstat_db_no_perm(v, ver, f);
    if (got != 0) return got;
    got = pool_eacl_from_obj(v, ver, nullptr, 0, acl);
    if (got != 0) vob::pool_prot_eacl_failed(perm, ver_oid, got);
    return got;
  });
  if (st != 0) return st;
  char out[kPoolCtrPnameSize];
  // Flag 0 makes an existing container an ordinary outcome: TBS_ST_EEXIST comes back without a
  // message. The server's name is still checked against the pool, then dropped, since the caller
  // chose `perm` itself.
  return pool_make_container_permanent(v, pool, tmp, perm, 0, prot.mode, &prot.owner, &prot.acl,
                                       sizeof out, out, nullptr, nullptr);
}

tbs_status_t pool_replace_container(vobh_t v, tbs_dbid_t pool, const char *name,
                                    const char *replacement) {
  static const char kName[] = "pool_replace_container";
  if (!pool_ctr_enter(v, kName)) return TBS_ST_ERROR;
  // An empty or null name on either side means there is nothing to replace and counts as success,
  // without a message or a request.
  if (name == nullptr || replacement == nullptr || name[0] == '\0' || replacement[0] == '\0')
    return 0;
  tbs_status_t st = acc_check_modpool_data(v, pool);
  if (st != 0) return st;
  std::string to, from;
  st = vob::pool_join(v, pool, name, &to);
  if (st == 0) st = vob::pool_join(v, pool, replacement, &from);
  if (st != 0) return st;
  vobsvr_handle_t *h = nullptr;
  st = map_get_vobsvrh(v, &h);
  if (st == 0) st = vobsvr_replace_container(h, to.c_str(), from.c_str());
  // Covers a missing server handle as well as a refused request. The message shows the
  // pool-relative names the caller passed, not the joined ones.
  if (st != 0)
    imsg_print(IMSG_KIND_WARNING, _tbs_cmsg_tbs_msg_table_adr(), kCommonReplace, name,
               replacement, tbs_strerror(st));
  return st;
}

tbs_status_t pool_delete_container(vobh_t v, tbs_dbid_t pool, const char *name) {
  static const char kName[] = "pool_delete_container";
  if (!pool_ctr_enter(v, kName)) return TBS_ST_ERROR;
  // Having no container is success, so callers may pass an unset name without testing it first.
  if (name == nullptr || name[0] == '\0') return 0;
  tbs_status_t st = acc_check_modpool_data(v, pool);
  if (st != 0) return st;
  std::string joined;
  st = vob::pool_join(v, pool, name, &joined);
  if (st != 0) return st;
  vobsvr_handle_t *h = nullptr;
  st = map_get_vobsvrh(v, &h);
  if (st == 0) st = vobsvr_remove_container(h, joined.c_str());
  if (st != 0)
    imsg_print(IMSG_KIND_WARNING, _tbs_cmsg_tbs_msg_table_adr(), kPoolCtrCommonRemove, name,
               tbs_strerror(st));
  return st;
}

tbs_status_t pool_get_related_source_container_dir(vobh_t v, tbs_dbid_t pool,
                                                   const tbs_oid_t *elem_oid, size_t size,
                                                   char *dir) {
  static const char kName[] = "pool_get_related_source_container_dir";
  if (!pool_ctr_enter(v, kName)) return TBS_ST_ERROR;
  if (elem_oid == nullptr || dir == nullptr) return pool_ctr_invalid_args(kName, __LINE__);
  std::string pname;
  // The leaf is a filler that is cut off again: "3e\f\junk" gives "3e\f", with no separator at the
  // end. The directories are only named here, not made.
  const tbs_status_t st = gen_pname(v, pool, *elem_oid, "junk", false, &pname);
  if (st != 0) return st;
  const size_t cut = pname.rfind('\\');
  return pool_ctr_copy_out(cut == std::string::npos ? std::string(".") : pname.substr(0, cut), size,
                           dir, __LINE__);
}

// `place_oid` decides the directories and `name_oid` the leaf, so a container can be named for one
// object and lie where another one's containers do. `out` receives the new name relative to the
// pool.
tbs_status_t pool_rename_source_container(vobh_t v, tbs_dbid_t pool, const tbs_oid_t *place_oid,
                                          const tbs_oid_t *name_oid, const char *mgr,
                                          const char *current, size_t size, char *out) {
  static const char kName[] = "pool_rename_source_container";
  if (!pool_ctr_enter(v, kName)) return TBS_ST_ERROR;
  if (place_oid == nullptr || name_oid == nullptr || current == nullptr || out == nullptr)
    return pool_ctr_invalid_args(kName, __LINE__);
  if (map_db_trans_in_progress(v)) return vob::pool_refuse_in_trans(v, kName, __LINE__);
  tbs_status_t st = acc_check_modpool_data(v, pool);
  if (st != 0) return st;
  const char *id = utl_mgr_to_mgrid(mgr, 0);
  if (id[0] == '\0') {
    vob::unexpected(kPoolCtrModule, __LINE__);
    return TBS_ST_ERROR;
  }
  const std::string base = std::string(id) + "-" + compact(*name_oid);
  std::string pname;
  // Each pass takes a new tag, and only an existing target leads to another pass. A failure to
  // make the tag or the directories ends the loop at once.
  for (int attempt = 0; attempt < kTagAttempts; ++attempt) {
    char tag[32];
    st = utl_make_unique_tag(uint32_t(attempt), sizeof tag, tag);
    // The directories are made here because `place_oid` may lead to a place other than that of
    // `current`, and the rename makes none.
    if (st == 0) st = gen_pname(v, pool, *place_oid, base + tag, true, &pname);
    if (st != 0) return st;
    st = pool_rename_container(v, pool, current, pname.c_str());
    if (st == 0) return pool_ctr_copy_out(pname, size, out, __LINE__);
    if (st != TBS_ST_EEXIST) return st;  // its warning is printed
  }
  // Reached only after five existing names. pool_rename_container keeps silent about those, so the
  // warning is printed once here, with the last name tried.
  imsg_print(IMSG_KIND_WARNING, _tbs_cmsg_tbs_msg_table_adr(), kPoolCtrCommonRename, current,
             pname.c_str(), tbs_strerror(st));
  return st;
}

}  // extern "C"
