// Directory reads: a name's object, the batch listings (all entries or those naming one
// object) and the checks whether a directory may be changed or searched.  The listings keep no
// cursor: a caller resumes with the position key of the last entry it was given.
#include "vob/version/nsdir.h"

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "ver_priv.h"
#include "vob/access/acc.h"
#include "vob/session/map_cache_vob.h"
#include "vob/version/ver.h"

namespace {

using vob::objr::Read;
using vob::objr::with_read;

// Answers questions about directory versions without changing them. The work runs inside
// with_read, which is handed the argument test, the lambda and the module's identity. The lookup
// and the listings pass through check_dir first, so an object of another kind is refused before
// its entries are read. Both listings share next_entries and both ACL questions share acl_check;
// lookup and listing results reach the caller's variables after with_read has answered 0.
constexpr vob::objr::Facility kNsdir{"vob/nsdir", "nsdir"};

constexpr vob_mtype_t kNsdirMtypeDirVer = 3;
constexpr vob_wkobj_t kNsdirWkLostFound = 17;
// Index of "Can't modify directory because it is not checked out.\n".
constexpr int kNsdirMsgNotCheckedOut = 2;

bool nsdir_is_dir_version(vob_mtype_t m) { return m == kNsdirMtypeDirVer; }

tbs_status_t check_dir(Read &r, const char *routine, tbs_dbid_t dir_version) {
  return vob::verr::check_kind(r, kNsdir, routine, dir_version, nsdir_is_dir_version);
}

// One batch of procedure 23 for `object` (0: every entry).
tbs_status_t next_entries(vobh_t vobh, const char *routine, tbs_dbid_t dir_version,
                          tbs_dbid_t object, uint32_t position, char *names, size_t names_size,
                          tbs_dirent_t *entries, int32_t capacity, int32_t *count, int *done) {
  // Cleared before the arguments are tested, so a caller that looks at the count after a failure
  // finds no entries. The done flag is not touched on failure; a loop on it must test the status
  // first.
  if (count != nullptr) *count = 0;
  int32_t got = 0;
  int32_t end = 0;
  const tbs_status_t st = with_read(
      vobh, routine, count != nullptr && done != nullptr && entries != nullptr && capacity >= 0,
      [&](Read &r) {
        if (const tbs_status_t s = check_dir(r, routine, dir_version); s != 0) return s;
        uint32_t used = 0;
        return r.check_db(db_nsdir_ver_next_entries(r.dbh(), uint32_t(dir_version),
                                                    uint32_t(object), position, names,
                                                    names_size, &used, entries, capacity, &got,
                                                    &end),
                          __LINE__);
      },
      kNsdir);
  if (st != 0) return st;
  *count = got;
  *done = end != 0 ? 1 : 0;
  return 0;
}

// The checks of the ACLs on a directory element or version.
template <class Check>
tbs_status_t acl_check(vobh_t vobh, const char *routine, tbs_dbid_t dir, vob_mtype_t mtype,
                       int *flag, Check check) {
  if (flag != nullptr) *flag = 0;
  return with_read(
      vobh, routine, flag != nullptr,
      [&](Read &r) { return r.check(check(vobh, dir, mtype, flag), __LINE__); }, kNsdir);
}

}  // namespace

extern "C" {

tbs_status_t nsdir_lookup_obj(vobh_t vobh, tbs_dbid_t dir_version, const char *name,
                              tbs_dbid_t *obj) {
  static constexpr const char kName[] = "nsdir_lookup_obj";
  // Zero is the answer for every failure, a missing name included, because the value found is
  // copied out at the end for status 0 alone.
  if (obj != nullptr) *obj = 0;
  db_dbid_t got = 0;
  const tbs_status_t st = with_read(
      vobh, kName, obj != nullptr && name != nullptr,
      [&](Read &r) {
        if (const tbs_status_t s = check_dir(r, kName, dir_version); s != 0) return s;
        const int32_t db = db_nsdir_ver_lookup_entry(r.dbh(), uint32_t(dir_version), name, &got);
        // A missing name is an ordinary answer here. It is split off before check_db so that the
        // caller can tell TBS_ST_NOT_FOUND from a database error.
        if (db == DB_S_NOT_FOUND) {
          got = 0;
          return r.finish(__LINE__, TBS_ST_NOT_FOUND);
        }
        return r.check_db(db, __LINE__);
      },
      kNsdir);
  if (st == 0) *obj = got;
  return st;
}

tbs_status_t nsdir_next_entries(vobh_t vobh, tbs_dbid_t dir_version, uint32_t position,
                                char *names, size_t names_size, tbs_dirent_t *entries,
                                int32_t capacity, int32_t *count, int *done) {
  return next_entries(vobh, "nsdir_next_entries", dir_version, 0, position, names, names_size,
                      entries, capacity, count, done);
}

tbs_status_t nsdir_obj_next_entries(vobh_t vobh, tbs_dbid_t dir_version, tbs_dbid_t obj,
                                    uint32_t position, char *names, size_t names_size,
                                    tbs_dirent_t *entries, int32_t capacity, int32_t *count,
                                    int *done) {
  return next_entries(vobh, "nsdir_obj_next_entries", dir_version, obj, position, names,
                      names_size, entries, capacity, count, done);
}

// Tells whether the entries of a directory version may be changed. With tolerate set, a refusal is
// reported as *writable 0 and status 0; without it the same refusal is a failure. Callers that
// tolerate must therefore read the flag and not just the status.
tbs_status_t nsdir_check_writable(vobh_t vobh, tbs_dbid_t dir_version, int tolerate,
                                  int *writable) {
  static constexpr const char kName[] = "nsdir_check_writable";
  return with_read(
      vobh, kName, writable != nullptr,
      [&](Read &r) {
        *writable = 1;
        int out = 0;
        tbs_status_t s = r.check(ver_is_checked_out(vobh, dir_version, &out), __LINE__);
        if (s != 0) return s;
        if (out == 0) {
          tbs_dbid_t element = 0;
          tbs_dbid_t lost_found = 0;
          if ((s = r.check(map_ver_get_elem(vobh, dir_version, &element), __LINE__)) != 0)
            return s;
          if ((s = r.check(map_get_wk_obj(vobh, kNsdirWkLostFound, &lost_found), __LINE__)) != 0)
            return s;
          // The lost+found element is exempt from the checkout rule: its versions answer writable
          // 1 although they are checked in, since orphans are cataloged there without a checkout.
          if (element == lost_found) return 0;
          *writable = 0;
          // Leaves before the message is printed, so a tolerant caller gets the answer silently.
          if (tolerate != 0) return 0;
          imsg_print(IMSG_KIND_ERROR, _nsdir_vob_msg_table_adr(), kNsdirMsgNotCheckedOut);
          return r.failed(TBS_ST_ERROR, __LINE__);
        }
        // A checked-out version may be changed by whoever may read it.
        s = r.check(acc_check_obj_readability(vobh, dir_version, kNsdirMtypeDirVer, tolerate,
                                              writable),
                    __LINE__);
        if (s != 0) return s;
        // By now a non-zero status has been returned, so what is left is an unreadable version:
        // writable 0 fails when tolerate is 0 and is a plain answer otherwise.
        return *writable == 0 && tolerate == 0 ? r.failed(TBS_ST_ERROR, __LINE__) : 0;
      },
      kNsdir);
}

tbs_status_t nsdir_is_view_writable(vobh_t vobh, tbs_dbid_t dir, vob_mtype_t mtype,
                                    int *writable) {
  return acl_check(vobh, "nsdir_is_view_writable", dir, mtype, writable,
                   [](vobh_t v, tbs_dbid_t d, vob_mtype_t m, int *f) {
                     return acc_check_nsdir_writability(v, d, m, 1, f);
                   });
}

tbs_status_t nsdir_is_searchable(vobh_t vobh, tbs_dbid_t dir, vob_mtype_t mtype,
                                 int *searchable) {
  return acl_check(vobh, "nsdir_is_searchable", dir, mtype, searchable,
                   [](vobh_t v, tbs_dbid_t d, vob_mtype_t m, int *f) {
                     return acc_check_nsdir_searchability(v, d, m, 0, f);
                   });
}

}  // extern "C"
