// Branch reads: pathnames, elements and component roots, the version and branch a branch
// sprouts from, its sub-branches and versions, its checkouts and its label mastership.
#include <algorithm>
#include <cstring>
#include <vector>

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "ob_cursor_priv.h"
#include "ver_priv.h"
#include "vob/access/acc.h"
#include "vob/object/ob.h"
#include "vob/object/ob_d.h"
#include "vob/object/obj.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_modes.h"
#include "vob/session/utl_obj.h"
#include "vob/version/branch.h"
#include "vob/version/ver.h"

namespace {

using vob::objr::Read;
using vob::objr::with_read;

constexpr vob::objr::Facility kBranch{"vob/branch", "branch"};

// These kinds are compared by the three predicates below. An id of another kind then fails in
// check_kind, before it reaches a branch, type or label lookup.
constexpr vob_mtype_t kBranchMtypeBranch = 11;
constexpr vob_mtype_t kBranchMtypeBrtype = 14;
constexpr vob_mtype_t kBranchMtypeLbtype = 20;

// Well-known objects.
constexpr vob_wkobj_t kBranchWkRootDir = 2;
constexpr vob_wkobj_t kBranchWkLatest = 9;
// Used as a hyperlink type, not as a directory: branch_get_elems_crdes asks whether the root
// directory carries a link of this type.
constexpr vob_wkobj_t kBranchWkComponentRootDir = 66;

// Indexes of the branch table and of the common table.
constexpr int kBranchMsgNotCheckedOut = 12;
constexpr int kBranchCommonTooSmall = 45;

// A branch type name is read into this many bytes.
constexpr size_t kBranchNameSize = 256;
// A pathname walk longer than this is a predecessor cycle in damaged records.
constexpr size_t kBranchMaxDepth = 10000;
// Texts of the not-checked-out message.
constexpr size_t kBranchTextSize = 1024;

// The predicates are plain functions so that they can be handed to check_kind as its test.
bool branch_is_branch(vob_mtype_t m) { return m == kBranchMtypeBranch; }
bool branch_is_brtype(vob_mtype_t m) { return m == kBranchMtypeBrtype; }
bool branch_is_lbtype(vob_mtype_t m) { return m == kBranchMtypeLbtype; }

// `name` is the public function's own name, passed down so that the check is made on behalf of the
// caller and not of this helper.
tbs_status_t check_branch(Read &r, const char *name, tbs_dbid_t branch) {
  return vob::verr::check_kind(r, kBranch, name, branch, branch_is_branch);
}

// This only logs, and the caller picks the status: branch_pname_next_brname returns
// TBS_ST_ENAMETOOLONG, branch_get_pname TBS_ST_ERROR. `line` comes from the caller so that the
// report points to the place that ran out of room.
void branch_too_small(int line) {
  tbs_log_int_error(kBranch.subsystem, _tbs_cmsg_tbs_msg_table_adr(), kBranchCommonTooSmall,
                    kBranch.module, line, nullptr);
}

// One word read about a branch whose not-found is a fault: set only on success, and cleared
// first unless `clear` is false (the caller's word then stays as it was on a failure).
template <class Word, class Ask>
tbs_status_t branch_fact(vobh_t v, const char *name, tbs_dbid_t branch, Word *out, bool clear,
                         Ask ask) {
  if (out != nullptr && clear) *out = 0;
  // The answer goes into a local first, so whatever the database call leaves behind on a failure
  // does not reach the caller's word.
  Word got = 0;
  const tbs_status_t st = with_read(
      v, name, out != nullptr,
      [&](Read &r) {
        const tbs_status_t s = check_branch(r, name, branch);
        // __LINE__ is expanded here, so all users of this template report the same line; the
        // `name` argument is what tells them apart.
        return s != 0 ? s : r.check_db(ask(r.dbh(), &got), __LINE__);
      },
      kBranch);
  // Writing through `out` without a test relies on with_read giving a nonzero status when its
  // condition, `out != nullptr`, is false.
  if (st == 0) *out = got;
  return st;
}

// One id read whose not-found is an answer: 1002 with a null result after a normal end.
template <class Check, class Ask>
tbs_status_t answer_fact(vobh_t v, const char *name, tbs_dbid_t *out, Check check, Ask ask) {
  if (out != nullptr) *out = 0;
  db_dbid_t got = 0;
  const tbs_status_t st = with_read(
      v, name, out != nullptr,
      [&](Read &r) {
        // The check is a callable because callers differ: branch_get_sub_branch tests a branch and
        // a branch type, branch_get_ver a branch alone. It runs in the same read as the lookup.
        tbs_status_t s = check(r);
        if (s != 0) return s;
        const int32_t db = ask(r.dbh(), &got);
        // Not-found has to be caught before check_db, which would treat it as a database error.
        // Going through finish ends the read normally and still hands TBS_ST_NOT_FOUND to the
        // caller.
        if (db == DB_S_NOT_FOUND) {
          got = 0;
          return r.finish(__LINE__, TBS_ST_NOT_FOUND);
        }
        return r.check_db(db, __LINE__);
      },
      kBranch);
  if (st == 0) *out = got;
  return st;
}

// The predecessor version of a branch inside `r`: 0 for a main branch.
tbs_status_t branch_pred_of(Read &r, tbs_dbid_t branch, tbs_dbid_t *pred) {
  db_dbid_t got = 0;
  const int32_t db = db_branch_get_pred_ver(r.dbh(), uint32_t(branch), &got);
  // A main branch is recognised by a successful call that gives a zero id. DB_S_NOT_FOUND is
  // therefore a failure here and stops the walk in branch_get_pname.
  if (db != 0) return r.failed(map_db_report_error(r.vob(), db), __LINE__, db == DB_S_NOT_FOUND);
  *pred = got;
  return 0;
}

// A timeval that means "no bound".
bool zero_time(const tbs_timeval_t *t) {
  return t == nullptr || (t->tv_sec == 0 && t->tv_usec == 0);
}

}  // namespace

extern "C" {

// Steps through a branch pathname one name per call, with the caller keeping `*position`, which
// starts at 0. For \main\rel1 the first call gives "main" and position 5, the second "rel1" and
// position 10, and the third returns 0 with an empty name. An empty name with status 0 is thus the
// sign of the end.
tbs_status_t branch_pname_next_brname(const char *pname, size_t *position, size_t size,
                                      char *name) {
  // Cleared before any check, so the name is also empty after an error, a null pathname or the end
  // of the text.
  if (name != nullptr && size > 0) name[0] = '\0';
  // A null `name` is accepted only together with size 0.
  if (position == nullptr || (name == nullptr && size > 0))
    return vob::objr::invalid(kBranch, "branch_pname_next_brname", __LINE__);
  if (pname == nullptr) return 0;
  const size_t length = strlen(pname);
  size_t at = *position;
  // A position at or beyond the terminator counts as the end and is left as it is.
  if (at >= length) return 0;
  while (at < length && (pname[at] == '\\' || pname[at] == '/')) ++at;
  // Runs of separators were skipped as one, and either slash is accepted. After a trailing
  // separator `at` equals `length`, so the name found is empty and the position moves to the end.
  size_t end = at;
  while (end < length && pname[end] != '\\' && pname[end] != '/') ++end;
  // The extra 1 is for the terminator. With size 0 this test holds even for an empty name, so a
  // null `name` does not get as far as the copy. `*position` is not moved, so the caller can
  // repeat the call with a larger buffer.
  if (end - at + 1 > size) {
    branch_too_small(__LINE__);
    return TBS_ST_ENAMETOOLONG;
  }
  memcpy(name, pname + at, end - at);
  name[end - at] = '\0';
  *position = end;
  return 0;
}

// Builds the pathname in two passes: up through predecessor versions to collect branch ids, then
// back down to write each branch's type name after a backslash. A branch of type rel1 sprouting
// from main gives the chain {rel1, main} and the text \main\rel1.
tbs_status_t branch_get_pname(vobh_t v, tbs_dbid_t branch, size_t size, char *buffer) {
  static constexpr const char kName[] = "branch_get_pname";
  return with_read(
      v, kName, buffer != nullptr || size == 0,
      [&](Read &r) {
        tbs_status_t s = check_branch(r, kName, branch);
        if (s != 0) return s;
        if (size > 0)
          buffer[0] = '\0';
        else
          branch_too_small(__LINE__);
        // From this branch up to the main branch, then written from the main branch down: a
        // walk of its own rather than a recursion, so that a predecessor cycle in damaged
        // records ends at the bound instead of exhausting the stack.
        std::vector<tbs_dbid_t> chain;
        // The loop has no condition of its own: it ends at a zero predecessor, at an error or at
        // the bound. `at` is moved to the parent by map_ver_get_branch at the bottom.
        for (tbs_dbid_t at = branch;;) {
          // Tested before the push, so the chain holds at most kBranchMaxDepth ids.
          if (chain.size() == kBranchMaxDepth)
            return r.failed(vob::objr::unexpected(kBranch, __LINE__), __LINE__);
          chain.push_back(at);
          tbs_dbid_t pred = 0;
          if ((s = branch_pred_of(r, at, &pred)) != 0) return s;
          // No predecessor means the main branch was just pushed, so the chain is complete and its
          // last entry is the top of the path.
          if (pred == 0) break;
          if ((s = r.check(map_ver_get_branch(v, pred, &at), __LINE__)) != 0) return s;
        }
        size_t length = 0;
        // Reverse order puts the main branch first. The name is read from the branch's type, which
        // takes two lookups for each branch.
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
          tbs_dbid_t type = 0;
          char name[kBranchNameSize] = "";
          if ((s = r.check(map_obj_get_type(v, *it, &type), __LINE__)) != 0) return s;
          if ((s = r.check(map_obj_get_name(v, type, sizeof name, name), __LINE__)) != 0)
            return s;
          const size_t n = strlen(name);
          // A type with an empty name adds neither text nor separator.
          if (n == 0) continue;
          // The 2 covers the separator and the terminator. With size 10, "main" needs 0+4+2=6 and
          // fits, but "rel1" then needs 5+4+2=11 and fails, leaving \main in the buffer. With size
          // 0 the first non-empty name fails here, so a null buffer is not written.
          if (size < length + n + 2) {
            branch_too_small(__LINE__);
            return r.failed(TBS_ST_ERROR, __LINE__);
          }
          buffer[length] = '\\';
          // Copying n + 1 bytes brings the terminator along, so the buffer is a complete string
          // after each name. `length` does not count that terminator, and the next separator
          // overwrites it.
          memcpy(buffer + length + 1, name, n + 1);
          length += n + 1;
        }
        return 0;
      },
      kBranch);
}

tbs_status_t branch_get_elem(vobh_t v, tbs_dbid_t branch, tbs_dbid_t *element) {
  return branch_fact(v, "branch_get_elem", branch, element, true,
                     [&](db_db_h_t dbh, db_dbid_t *got) {
                       return db_branch_get_elem(dbh, uint32_t(branch), got);
                     });
}

// Looks up the element, and with `crde_flag` the crde, of each branch in a list, filling the
// output arrays by the same index. The list is read in chunks, so after a failure part way the
// entries of earlier chunks are already written.
tbs_status_t branch_get_elems_crdes(vobh_t v, int crde_flag, int32_t count,
                                    const tbs_dbid_t *branches, tbs_dbid_t *elements,
                                    tbs_dbid_t *crdes) {
  static constexpr const char kName[] = "branch_get_elems_crdes";
  vob::trace_called(kBranch.subsystem, kName);
  // The arrays may be null when count is 0, and `crdes` may be null whenever the flag is 0.
  if (count < 0 ||
      (count > 0 && (branches == nullptr || elements == nullptr ||
                     (crde_flag != 0 && crdes == nullptr))))
    return vob::objr::invalid(kBranch, kName, __LINE__);
  // Comes before the empty-list return, so a bad handle is an error even when there is nothing to
  // look up.
  if (!VOB_CHECK_HANDLE(v, kBranch.module)) return TBS_ST_ERROR;
  if (count == 0) return 0;
  // With the flag each branch brings back two ids, without it one, so a full chunk asks for 100
  // ids either way.
  const int32_t chunk = crde_flag != 0 ? 50 : 100;
  // Without the flag the database's second column is not wanted.
  std::vector<db_dbid_t> unused;
  // One chunk is enough, because no call asks for more and the contents are not read; each round
  // writes over the last.
  if (crde_flag == 0) unused.resize(size_t(chunk));
  for (int32_t at = 0; at < count;) {
    const int32_t asked = std::min(chunk, count - at);
    // Each chunk has a Read of its own, started here and ended below, so a long list is not held
    // in a single transaction.
    Read r(v, kName, kBranch);
    tbs_status_t st = r.check(r.start(), __LINE__);
    // One id that fails the check stops the whole call before the database sees its chunk.
    for (int32_t i = 0; st == 0 && i < asked; ++i) st = check_branch(r, kName, branches[at + i]);
    if (st != 0) return st;
    int32_t handled = 0;
    const int32_t db = db_branch_get_elems_crdes(
        r.dbh(), crde_flag != 0, branches + at, asked, elements + at,
        crde_flag != 0 ? crdes + at : unused.data(), &handled);
    // The read is ended before the database status is looked at, and a failure to end it takes
    // precedence over that status.
    if ((st = r.end()) != 0) return r.failed(st, __LINE__);
    if (db != 0) return r.db_failed(db, __LINE__);
    // A server that handles none would never get through the list.
    if (handled <= 0 || handled > asked)
      return r.failed(vob::objr::unexpected(kBranch, __LINE__), __LINE__);
    // Moves on by what was handled, not by what was asked. With 120 branches and the flag set, a
    // first call that handles 30 of 50 makes the next one start at index 30.
    at += handled;
  }
  // Testing the flag first matters, since `crdes` may be null without it. `crdes[0]` exists
  // because an empty list has already returned.
  if (crde_flag == 0 || crdes[0] != 0) return 0;
  // A null first crde: when the root directory is marked as a component root, the whole VOB
  // is one component rooted there.
  tbs_dbid_t root = 0, hltype = 0;
  int has = 0;
  return with_read(
      v, kName, true,
      [&](Read &r) {
        // Each step runs only if the one before succeeded. If either well-known object is missing,
        // `has` stays 0 and the crdes are returned as the database gave them.
        tbs_status_t s = r.check(map_get_wk_obj(v, kBranchWkRootDir, &root), __LINE__);
        if (s == 0) s = r.check(map_get_wk_obj(v, kBranchWkComponentRootDir, &hltype), __LINE__);
        if (s == 0 && root != 0 && hltype != 0)
          s = r.check(obj_has_hlink(v, root, hltype, 0, &has), __LINE__);
        // Fills the whole array, including entries after the first that already held a crde.
        if (s == 0 && has != 0) std::fill(crdes, crdes + count, root);
        return s;
      },
      kBranch);
}

// The false argument makes this the one branch_fact read here that keeps the caller's `*version`
// on failure. For a main branch it succeeds with 0.
tbs_status_t branch_get_pred_ver(vobh_t v, tbs_dbid_t branch, tbs_dbid_t *version) {
  return branch_fact(v, "branch_get_pred_ver", branch, version, false,
                     [&](db_db_h_t dbh, db_dbid_t *got) {
                       return db_branch_get_pred_ver(dbh, uint32_t(branch), got);
                     });
}

// The parent is the branch that holds the predecessor version. A main branch has none, which is
// reported as success with a zero parent.
tbs_status_t branch_get_parent_branch(vobh_t v, tbs_dbid_t branch, tbs_dbid_t *parent) {
  static constexpr const char kName[] = "branch_get_parent_branch";
  if (parent != nullptr) *parent = 0;
  tbs_dbid_t got = 0;
  const tbs_status_t st = with_read(
      v, kName, parent != nullptr,
      [&](Read &r) {
        tbs_status_t s = check_branch(r, kName, branch);
        tbs_dbid_t pred = 0;
        if (s == 0) s = r.check_db(db_branch_get_pred_ver(r.dbh(), uint32_t(branch), &pred),
                                   __LINE__);
        if (s == 0 && pred != 0) s = r.check(map_ver_get_branch(v, pred, &got), __LINE__);
        return s;
      },
      kBranch);
  if (st == 0) *parent = got;
  return st;
}

// Finds the sub-branch of the given type under this branch. Having none is an answer, returned as
// TBS_ST_NOT_FOUND with a zero id.
tbs_status_t branch_get_sub_branch(vobh_t v, tbs_dbid_t branch, tbs_dbid_t brtype,
                                   tbs_dbid_t *sub_branch) {
  static constexpr const char kName[] = "branch_get_sub_branch";
  return answer_fact(
      v, kName, sub_branch,
      [&](Read &r) {
        const tbs_status_t s = check_branch(r, kName, branch);
        return s != 0 ? s : vob::verr::check_kind(r, kBranch, kName, brtype, branch_is_brtype);
      },
      [&](db_db_h_t dbh, db_dbid_t *got) {
        return db_branch_lookup_sub_branch(dbh, uint32_t(branch), uint32_t(brtype), got);
      });
}

tbs_status_t branch_get_ver(vobh_t v, tbs_dbid_t branch, uint32_t ver_num,
                            tbs_dbid_t *version) {
  static constexpr const char kName[] = "branch_get_ver";
  return answer_fact(
      v, kName, version, [&](Read &r) { return check_branch(r, kName, branch); },
      [&](db_db_h_t dbh, db_dbid_t *got) {
        return db_branch_get_ver(dbh, uint32_t(branch), ver_num, got);
      });
}

// Finds the newest version no later than `time`, or the newest of all without a bound. `*flag` is
// the inverse of the database's own flag, and is also 1 when no version is found.
tbs_status_t branch_get_time_latest_ver(vobh_t v, tbs_dbid_t branch, const tbs_timeval_t *time,
                                        tbs_dbid_t *version, int *flag) {
  static constexpr const char kName[] = "branch_get_time_latest_ver";
  if (version != nullptr) *version = 0;
  if (flag != nullptr) *flag = 0;
  db_dbid_t got = 0;
  int newest = 0;
  const tbs_status_t st = with_read(
      v, kName, version != nullptr,
      [&](Read &r) {
        const tbs_status_t s = check_branch(r, kName, branch);
        if (s != 0) return s;
        tbs_boolean_t db_flag = 0;
        // The zero time asks for no bound; the database takes that as no time at all.
        const int32_t db = db_branch_get_latest_ver(r.dbh(), uint32_t(branch),
                                                    zero_time(time) ? nullptr : time, &got,
                                                    &db_flag);
        // Success with a zero id is treated the same as not-found, so callers have one case to
        // handle.
        if (db == DB_S_NOT_FOUND || (db == 0 && got == 0)) {
          got = 0;
          newest = 1;
          return r.finish(__LINE__, TBS_ST_NOT_FOUND);
        }
        newest = db_flag == 0 ? 1 : 0;
        return r.check_db(db, __LINE__);
      },
      kBranch);
  // Not-found also fills the results, giving version 0 and flag 1. After other failures both stay
  // at the 0 set on entry.
  if (st == 0 || st == TBS_ST_NOT_FOUND) {
    *version = got;
    if (flag != nullptr) *flag = newest;
  }
  return st;
}

tbs_status_t branch_get_latest_ver(vobh_t v, tbs_dbid_t branch, tbs_dbid_t *version) {
  vob::trace_called(kBranch.subsystem, "branch_get_latest_ver");
  int flag = 0;
  return branch_get_time_latest_ver(v, branch, nullptr, version, &flag);
}

// Finds the version on the branch that carries a label. `time` matters only for the well-known
// latest label type; for other label types it is ignored and the flag stays 0.
tbs_status_t branch_get_time_label_ver(vobh_t v, tbs_dbid_t branch, tbs_dbid_t lbtype,
                                       const tbs_timeval_t *time, tbs_dbid_t *version,
                                       int *flag) {
  static constexpr const char kName[] = "branch_get_time_label_ver";
  if (version != nullptr) *version = 0;
  if (flag != nullptr) *flag = 0;
  db_dbid_t got = 0;
  int latest_flag = 0;
  const tbs_status_t st = with_read(
      v, kName, version != nullptr,
      [&](Read &r) {
        tbs_status_t s = check_branch(r, kName, branch);
        if (s == 0) s = vob::verr::check_kind(r, kBranch, kName, lbtype, branch_is_lbtype);
        tbs_dbid_t latest = 0;
        if (s == 0) s = r.check(map_get_wk_obj(v, kBranchWkLatest, &latest), __LINE__);
        if (s != 0) return s;
        // The latest label is worked out from the branch instead of being looked up as a label.
        // The test against 0 keeps a missing well-known object from matching.
        if (lbtype == latest && latest != 0) {
          s = branch_get_time_latest_ver(v, branch, time, &got, &latest_flag);
          // Passing not-found through finish keeps it an answer; r.check would treat it as a
          // failure of this read.
          if (s == TBS_ST_NOT_FOUND) return r.finish(__LINE__, s);
          return r.check(s, __LINE__);
        }
        tbs_boolean_t more = 0;
        const int32_t db =
            db_label_lookup(r.dbh(), uint32_t(lbtype), uint32_t(branch), 1, &got, &more);
        if (db == DB_S_NOT_FOUND) {
          got = 0;
          return r.finish(__LINE__, TBS_ST_NOT_FOUND);
        }
        return r.check_db(db, __LINE__);
      },
      kBranch);
  if (st == 0 || st == TBS_ST_NOT_FOUND) {
    *version = got;
    if (flag != nullptr) *flag = latest_flag;
  }
  return st;
}

tbs_status_t branch_get_label_ver(vobh_t v, tbs_dbid_t branch, tbs_dbid_t lbtype,
                                  tbs_dbid_t *version) {
  vob::trace_called(kBranch.subsystem, "branch_get_label_ver");
  int flag = 0;
  return branch_get_time_label_ver(v, branch, lbtype, nullptr, version, &flag);
}

// Finds a view's checkout on a branch. Without `ckout` it looks up the view and then the checkout
// id; with it, one call also fetches the details. When there is no checkout, `quiet` selects
// between a silent TBS_ST_NOT_FOUND and a printed message with TBS_ST_ERROR.
tbs_status_t branch_get_ckout(vobh_t v, tbs_dbid_t branch, const char *view_tag,
                              const char *view_host, const char *view_pname,
                              const tbs_uuid_t *view_uuid, int quiet, tbs_dbid_t *ckout_id,
                              vob_ckout_info_t *ckout) {
  static constexpr const char kName[] = "branch_get_ckout";
  char pname[kBranchTextSize] = "?";
  char view[kBranchTextSize] = "?";
  bool none = false;
  const tbs_status_t st = with_read(
      v, kName, view_uuid != nullptr,
      [&](Read &r) {
        tbs_status_t s = check_branch(r, kName, branch);
        if (s != 0) return s;
        db_dbid_t id = 0;
        if (ckout == nullptr) {
          db_dbid_t view_dbid = 0;
          int32_t db = db_view_find(r.dbh(), view_uuid, &view_dbid);
          // A view the database does not know cannot have a checkout here, so `id` stays 0 and the
          // common ending below handles it.
          if (db != DB_S_NOT_FOUND) {
            if ((s = r.check_db(db, __LINE__)) != 0) return s;
            db = db_ckout_find(r.dbh(), uint32_t(branch), uint32_t(view_dbid), &id);
            if (db == DB_S_NOT_FOUND)
              id = 0;
            else if ((s = r.check_db(db, __LINE__)) != 0)
              return s;
          }
        } else {
          // Collected locally, so the caller's record changes only once the details and the master
          // replica have both been read.
          vob_ckout_info_t got{};
          db_dbid_t view_dbid = 0;
          uint32_t spare = 0;
          const int32_t db = db_ckout_get_view_info(
              r.dbh(), uint32_t(branch), view_uuid, &id, &got.ckout_ver_dbid, &got.branch_dbid,
              &view_dbid, &got.reserved, &got.count, &got.pred_ver_dbid, &spare,
              int32_t(sizeof got.view_host), got.view_host, int32_t(sizeof got.view_host_pname),
              got.view_host_pname);
          if (db == DB_S_NOT_FOUND) {
            // Not-found clears the id only if no view was found either. Otherwise the id from the
            // call is kept, and a nonzero one still counts as a checkout.
            if (view_dbid == 0) id = 0;
          } else if ((s = r.check_db(db, __LINE__)) != 0) {
            return s;
          }
          if (id != 0) {
            // The database call does not return the uuid or the master replica, so both are added
            // here.
            got.view_uuid = *view_uuid;
            if ((s = r.check(map_get_master(v, got.ckout_ver_dbid, &got.master_replica_dbid),
                             __LINE__)) != 0)
              return s;
            *ckout = got;
          }
        }
        if (id != 0) {
          // Written only when a checkout exists; in the other outcomes the caller's id is left as
          // it was.
          if (ckout_id != nullptr) *ckout_id = id;
          return 0;
        }
        if (quiet != 0) return r.finish(__LINE__, TBS_ST_NOT_FOUND);
        none = true;
        // A failed pathname read may leave the leading part of a path in the buffer, so the "?" is
        // put back explicitly.
        if (branch_get_pname(v, branch, sizeof pname, pname) != 0) strcpy(pname, "?");
        if (utl_view_info_to_view_id(view_tag, view_host, view_pname, view_uuid, sizeof view,
                                     view) != 0)
          strcpy(view, "?");
        return r.failed(TBS_ST_ERROR, __LINE__);
      },
      kBranch);
  // The message names a view: printed once the transaction is gone.
  if (none)
    imsg_print(IMSG_KIND_ERROR, _branch_vob_msg_table_adr(), kBranchMsgNotCheckedOut, pname, view);
  return st;
}

// Asks branch_get_ckout quietly, so a branch without a checkout gives TBS_ST_NOT_FOUND, version 0
// and no message.
tbs_status_t branch_get_ckout_ver(vobh_t v, tbs_dbid_t branch, const tbs_uuid_t *view_uuid,
                                  tbs_dbid_t *version) {
  static constexpr const char kName[] = "branch_get_ckout_ver";
  vob::trace_called(kBranch.subsystem, kName);
  if (version == nullptr) return vob::objr::invalid(kBranch, kName, __LINE__);
  *version = 0;
  // Passing a record selects the detailed lookup, which is the one that supplies the version id.
  vob_ckout_info_t ckout{};
  const tbs_status_t st =
      branch_get_ckout(v, branch, nullptr, nullptr, nullptr, view_uuid, 1, nullptr, &ckout);
  if (st == 0) *version = ckout.ckout_ver_dbid;
  return st;
}

// Succeeds only if the view has a checkout on this branch and the access check allows undoing it.
// `*ckout` is filled in on the way.
tbs_status_t branch_ok_to_uncheckout(vobh_t v, tbs_dbid_t branch, const tbs_uuid_t *view_uuid,
                                     const char *view_tag, int32_t, vob_ckout_info_t *ckout) {
  static constexpr const char kName[] = "branch_ok_to_uncheckout";
  return with_read(
      v, kName, view_uuid != nullptr && ckout != nullptr,
      [&](Read &r) {
        tbs_status_t s = check_branch(r, kName, branch);
        // The quiet argument is 0, so a missing checkout prints the not-checked-out message and
        // comes back as TBS_ST_ERROR.
        if (s == 0)
          s = r.check(branch_get_ckout(v, branch, view_tag, nullptr, nullptr, view_uuid, 0,
                                       nullptr, ckout),
                      __LINE__);
        // Must follow the lookup, which supplies the `ckout_ver_dbid` tested here.
        if (s == 0) s = r.check(acc_check_uncheckout(v, ckout->ckout_ver_dbid), __LINE__);
        return s;
      },
      kBranch);
}

}  // extern "C"

namespace {

// One call of a branch's batch scan (`ask` the database procedure): the object check when the
// scan starts, traced only.
template <class Ask>
tbs_status_t branch_batch(vobh_t v, const char *name, tbs_dbid_t branch, ob_cursor_t **cursor,
                          int32_t maximum, tbs_dbid_t *out, int32_t *count, Ask ask) {
  vob::trace_called(kBranch.subsystem, name);
  if (!VOB_CHECK_HANDLE(v, kBranch.module)) return TBS_ST_ERROR;
  if (cursor == nullptr || maximum <= 0 || out == nullptr || count == nullptr)
    return vob::objr::invalid(kBranch, name, __LINE__);
  const vob::cursor::Member m{name, kBranch.subsystem, kBranch.module, MAP_DB_AREA_VOB};
  return vob::cursor::next_batch(
      v, m, cursor, maximum, count,
      [&](db_db_h_t dbh, db_rcursor_h_t *position, int32_t *got) -> tbs_status_t {
        // A zero position marks the first batch, so later batches of a scan do not repeat the
        // object lookup.
        if (*position == 0 && imsg_trace_wanted(kBranch.subsystem, 1)) {
          if (branch == 0) return vob::objr::invalid(kBranch, name, __LINE__, TBS_ST_ERROR);
          vob_mtype_t mtype = 0;
          const tbs_status_t st = vob::objr::mtype_of(v, branch, &mtype);
          if (st != 0) return st;
          if (!branch_is_branch(mtype))
            return vob::objr::not_supported(kBranch, name, mtype, __LINE__);
        }
        const int db = ask(dbh, position, got);
        return db != 0
                   ? map_db_report_error_trace(v, db, kBranch.subsystem, kBranch.module, __LINE__)
                   : 0;
      });
}

}  // namespace

extern "C" {

// Start with a null `*cursor` and repeat the call until it is null again; a caller that stops
// sooner closes it with ob_cursor_close, as branch_check_modmaster does below.
tbs_status_t branch_next_sub_branches(vobh_t v, tbs_dbid_t branch, ob_cursor_t **cursor,
                                      int32_t maximum, tbs_dbid_t *branches, int32_t *count) {
  return branch_batch(v, "branch_next_sub_branches", branch, cursor, maximum, branches, count,
                      [&](db_db_h_t dbh, db_rcursor_h_t *position, int32_t *got) {
                        return db_branch_next_sub_branches(dbh, uint32_t(branch), position,
                                                           maximum, branches, got);
                      });
}

tbs_status_t branch_next_vers(vobh_t v, tbs_dbid_t branch, ob_cursor_t **cursor,
                              int32_t maximum, tbs_dbid_t *versions, int32_t *count) {
  return branch_batch(v, "branch_next_vers", branch, cursor, maximum, versions, count,
                      [&](db_db_h_t dbh, db_rcursor_h_t *position, int32_t *got) {
                        return db_branch_next_vers(dbh, uint32_t(branch), position, maximum,
                                                   versions, got);
                      });
}

tbs_status_t branch_get_next_ver_num(vobh_t v, tbs_dbid_t branch, uint32_t *ver_num) {
  return branch_fact(v, "branch_get_next_ver_num", branch, ver_num, true,
                     [&](db_db_h_t dbh, uint32_t *got) {
                       return db_branch_get_next_ver_num(dbh, uint32_t(branch), got);
                     });
}

// Scans the branch's versions and sets `*blocked` as soon as ver_check_modmaster reports one.
tbs_status_t branch_check_modmaster(vobh_t v, tbs_dbid_t branch, int *blocked) {
  static constexpr const char kName[] = "branch_check_modmaster";
  if (blocked != nullptr) *blocked = 0;
  int found = 0;
  const tbs_status_t st = with_read(
      v, kName, blocked != nullptr,
      [&](Read &r) {
        int replicated = 0, enabled = 0;
        tbs_status_t s = r.check(map_is_replicated(v, &replicated), __LINE__);
        if (s == 0 && replicated != 0) s = r.check(ob_is_mod_master_enabled(v, &enabled), __LINE__);
        // In a VOB that is not replicated, or where mod-mastership is off, nothing can block, so
        // the versions are not read and the answer is 0.
        if (s != 0 || replicated == 0 || enabled == 0) return s;
        constexpr int32_t kBatch = 50;
        tbs_dbid_t versions[kBatch];
        ob_cursor_t *cursor = nullptr;
        do {
          int32_t n = 0;
          if ((s = r.check(branch_next_vers(v, branch, &cursor, kBatch, versions, &n),
                           __LINE__)) != 0)
            break;
          // Leaves the loop at the first hit or error; the outer condition then ends the scan too,
          // so the remaining versions are not checked.
          for (int32_t i = 0; i < n && found == 0; ++i)
            if ((s = r.check(ver_check_modmaster(v, versions[i], &found), __LINE__)) != 0) break;
        } while (s == 0 && found == 0 && cursor != nullptr);
        // The cursor is still open only when the scan stopped early. The close status is dropped
        // so that `s` keeps the result of the scan.
        if (cursor != nullptr) (void)ob_cursor_close(v, &cursor);
        return s;
      },
      kBranch);
  if (st == 0) *blocked = found;
  return st;
}

}  // extern "C"
