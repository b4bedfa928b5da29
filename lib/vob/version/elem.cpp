// Element reads: the main branch and the branch a branch pathname names, the version a version
// identifier names, checkouts and the views holding them, labelled versions one element or
// many at a time, pools, events, the text-file test, the branch-creation check, the element
// query, the component root directory element, large versions, the mod-master check and the
// versions with task links.
#include "vob/version/elem.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "ks/fileutl.h"
#include "ks/strutl_cvt.h"
#include "ob_cursor_priv.h"
#include "ver_priv.h"
#include "vob/access/acc.h"
#include "vob/access/lbtype.h"
#include "vob/access/type.h"
#include "vob/object/ob.h"
#include "vob/object/obj.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/version/branch.h"
#include "vob/version/elem_info.h"
#include "vob/version/query.h"
#include "vob/version/ver.h"
#include "vob/version/vermap.h"

namespace {

using vob::objr::Read;
using vob::objr::with_read;
using vob::verr::kElem;

// A pool list holds four slots (slot 0 names no kind); the room for one more lets a longer
// list be seen as such and refused.
constexpr int32_t kElemPoolSlots = 4;

// Indexes of the element table.
enum ElemMsg {
  // The values are row positions in the element message table, so they follow that table and
  // cannot be renumbered here. Position 0 is a real message, which is why code that holds a
  // message for later uses -1 for none.
  ELEM_MSG_CKOUT_TWICE = 0,
  ELEM_MSG_NO_CKOUT = 1,
  ELEM_MSG_HAS_SUB_BRANCH = 2,
  ELEM_MSG_HAS_BRANCH_OF_TYPE = 3,
  ELEM_MSG_INVALID_VER_ID = 4,
  ELEM_MSG_AMBIGUOUS_VER_ID = 5,
  ELEM_MSG_LABEL_TWICE = 6,
  ELEM_MSG_AMBIGUOUS_BRANCH = 8,
  ELEM_MSG_VIEW_REPLACED = 10,
  ELEM_MSG_LOST_FOUND_BRANCH = 26,
  ELEM_MSG_MALFORMED_BRANCH = 29,
};

// Indexes of the common table of the basic types.
constexpr int kElemCommonNotYet = 37;
constexpr int kElemCommonTooSmall = 45;

// Well-known objects.
constexpr vob_wkobj_t kElemWkRoot = 2;
constexpr vob_wkobj_t kElemWkTextFile = 8;
constexpr vob_wkobj_t kElemWkLostFound = 17;
constexpr vob_wkobj_t kElemWkLocalReplica = 21;
constexpr vob_wkobj_t kWkCrdeHltype = 66;

constexpr vob_mtype_t kElemMtypeBranchType = 14;
constexpr vob_mtype_t kElemMtypeLabelType = 20;

// Pathnames are handled in buffers of these sizes, each branch name of an ellipsis match in a
// name buffer.
constexpr size_t kElemPnameSize = 1024;
constexpr size_t kElemNameSize = 256;

// Batch sizes.
constexpr int32_t kCkoutsPerCall = 4;
constexpr int32_t kNamedBranchesPerCall = 20;
constexpr int32_t kLabelChunk = 100;
constexpr int32_t kElemModmasterPage = 50;
constexpr int32_t kMaxCkoutBatch = 1024;

// Events and task links are kept in the current form from this feature level on.
constexpr int32_t kLevelLongEvents = 7;

// The database status of a server that lacks a batch procedure.
constexpr int32_t kDbNoProcedure = 12;

const imsg_msg_table_t *elem_elem_table() { return _elem_vob_msg_table_adr(); }

// Either slash separates names, so \main\rel and /main/rel are cut at the same places.
bool elem_is_sep(char c) { return c == '\\' || c == '/'; }

// Logs the error and gives its status, but does not end a read; the caller passes the status
// through r.failed.
tbs_status_t elem_too_small(int line) {
  tbs_log_int_error(kElem.subsystem, _tbs_cmsg_tbs_msg_table_adr(), kElemCommonTooSmall,
                    kElem.module, line, nullptr);
  return TBS_ST_ENAMETOOLONG;
}

// Callers return a failure from here as it is, without wrapping it in r.failed again.
tbs_status_t check_elem(Read &r, const char *routine, tbs_dbid_t element) {
  return vob::verr::check_kind(r, kElem, routine, element, vob::verr::is_element_kind);
}

tbs_status_t elem_check_lbtype(Read &r, const char *routine, tbs_dbid_t lbtype) {
  return vob::verr::check_kind(r, kElem, routine, lbtype,
                               [](vob_mtype_t m) { return m == kElemMtypeLabelType; });
}

// The shape of a read with one result about an element: the result cleared first, the
// element's traced check, `body(r, &got)`, and the result written only on success.
template <class T, class Body>
tbs_status_t read_fact(vobh_t v, const char *routine, tbs_dbid_t element, T *out, Body body) {
  if (out != nullptr) *out = T{};
  T got{};
  // The third argument says whether the arguments are valid. The result is written below without
  // another null test, so a null out must come back from with_read as a failure.
  const tbs_status_t st = with_read(
      v, routine, out != nullptr,
      [&](Read &r) {
        const tbs_status_t s = check_elem(r, routine, element);
        return s != 0 ? s : body(r, &got);
      },
      kElem);
  if (st == 0) *out = got;
  return st;
}

// The name of a type for a message; "?" when it cannot be read.
std::string elem_name_of(vobh_t v, tbs_dbid_t obj) {
  char name[kElemNameSize] = {};
  // The status is dropped because the caller is already reporting a failure of its own, which an
  // unreadable name must not replace.
  if (map_obj_get_name(v, obj, sizeof name, name) != 0) return "?";
  return name;
}

// The pathname of a branch for a message; "?" when it cannot be read.
std::string elem_pname_of(vobh_t v, tbs_dbid_t branch) {
  char pname[kElemPnameSize] = {};
  if (branch_get_pname(v, branch, sizeof pname, pname) != 0) return "?";
  return pname;
}

// The branch names of a pathname in order; a name that does not fit a name buffer is the
// failure of the step.
tbs_status_t names_of(const char *pname, std::vector<std::string> *names) {
  // Cleared first, so that a caller can use one vector for many pathnames, as the ellipsis walk
  // does.
  names->clear();
  size_t position = 0;
  for (;;) {
    char name[kElemNameSize];
    const size_t before = position;
    // The position is carried from call to call, and an empty name marks the end: \main\rel gives
    // main, then rel, then the empty name.
    const tbs_status_t st = branch_pname_next_brname(pname, &position, sizeof name, name);
    if (st != 0) return st;
    if (name[0] == '\0') return 0;
    // A step that does not move on would never end the walk.
    if (position <= before) return vob::objr::unexpected(kElem, __LINE__);
    names->emplace_back(name);
  }
}

// Closes a database cursor left open by a walk that stops early.
void close_db_cursor(Read &r, db_rcursor_h_t *cursor) {
  // A cursor of 0 has nothing to close, and without a started read there is no transaction to
  // close it in. Callers therefore close the cursor before they report a failure to the read.
  if (*cursor == 0 || !r.started()) return;
  // A failed close is reported but not returned, so the walk's own result still reaches the
  // caller.
  if (db_cursor_close(r.dbh(), cursor) != 0) (void)vob::objr::unexpected(kElem, __LINE__);
  *cursor = 0;
}

// --- Branch pathnames ---

// The branch of a plain pathname: the main branch for the first name, then a sub-branch per
// name.  1002 (an answer) when a name is no branch type or no branch matches.
tbs_status_t plain_branch(Read &r, tbs_dbid_t element, const std::vector<std::string> &names,
                          tbs_dbid_t *branch) {
  vobh_t v = r.vob();
  tbs_dbid_t current = 0;
  // The list must hold at least one name, which resolve_branch has made sure of; an empty one
  // would pass over the loop and give branch 0 with success.
  for (size_t i = 0; i < names.size(); ++i) {
    tbs_dbid_t type = 0;
    tbs_status_t st = map_obj_resolve_name(v, kElemMtypeBranchType, names[i].c_str(), &type);
    // Without a type of this name no branch can carry it. The status is returned bare, with the
    // read still open, so that the caller can end the read normally and hand it on as an answer.
    if (st == TBS_ST_NOT_FOUND || (st == 0 && type == 0)) return TBS_ST_NOT_FOUND;
    if (st != 0) return r.failed(st, __LINE__);
    // The first name has no parent to be looked up under, so it is compared with the type of the
    // main branch. For \main\rel\tmp, main must be that type, rel is looked up under the main
    // branch, and tmp under rel.
    if (i == 0) {
      if ((st = r.check(elem_get_main_branch(v, element, &current), __LINE__)) != 0) return st;
      tbs_dbid_t main_type = 0;
      if ((st = r.check(map_obj_get_type(v, current, &main_type), __LINE__)) != 0) return st;
      if (main_type != type) return TBS_ST_NOT_FOUND;
      continue;
    }
    db_dbid_t sub = 0;
    const int db = db_branch_lookup_sub_branch(r.dbh(), uint32_t(current), uint32_t(type), &sub);
    if (db == DB_S_NOT_FOUND) return TBS_ST_NOT_FOUND;
    if ((st = r.check_db(db, __LINE__)) != 0) return st;
    current = sub;
  }
  *branch = current;
  return 0;
}

// Whether the candidate's names begin with the prefix's and end with the suffix's, with any
// run of names (none included) between.
bool ellipsis_match(const std::vector<std::string> &candidate,
                    const std::vector<std::string> &prefix,
                    const std::vector<std::string> &suffix) {
  if (candidate.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (candidate[i] != prefix[i]) return false;
  // The size test above keeps this from wrapping. With prefix {main} and suffix {tmp}, {main, rel,
  // tmp} leaves 2 names and {main, tmp} leaves 1, and both match. With {tmp} as both prefix and
  // suffix, the candidate {tmp} leaves 0 and fails: one name cannot serve both ends.
  const size_t rest = candidate.size() - prefix.size();
  if (rest < suffix.size()) return false;
  // Compares backwards from the last name, so the names between prefix and suffix are never looked
  // at.
  for (size_t i = 0; i < suffix.size(); ++i)
    if (candidate[candidate.size() - 1 - i] != suffix[suffix.size() - 1 - i]) return false;
  return true;
}

// The branch of an ellipsis pathname: every branch of the element of the last name's type
// whose pathname matches.  A second match is ambiguous.
tbs_status_t ellipsis_branch(Read &r, tbs_dbid_t element, const char *given,
                             const std::vector<std::string> &prefix,
                             const std::vector<std::string> &suffix, tbs_dbid_t *branch) {
  vobh_t v = r.vob();
  tbs_dbid_t type = 0;
  // A matching branch must end in the last name, so its type narrows the search in the database.
  // The suffix must not be empty here, which resolve_branch has checked.
  tbs_status_t st = map_obj_resolve_name(v, kElemMtypeBranchType, suffix.back().c_str(), &type);
  if (st == TBS_ST_NOT_FOUND || (st == 0 && type == 0)) return TBS_ST_NOT_FOUND;
  if (st != 0) return r.failed(st, __LINE__);
  db_rcursor_h_t cursor = 0;
  tbs_dbid_t found = 0;
  bool ambiguous = false;
  std::vector<std::string> names;
  // Walks up to 20 branches per call until the cursor comes back as 0.
  do {
    db_dbid_t batch[kNamedBranchesPerCall];
    int32_t count = 0;
    const int db = db_branch_next_named_branches(r.dbh(), uint32_t(element), uint32_t(type),
                                                 &cursor, kNamedBranchesPerCall, batch, &count);
    if (db != 0) {
      close_db_cursor(r, &cursor);
      return r.db_failed(db, __LINE__);
    }
    // A count outside the array's range would make the loop below read past the batch, so it
    // becomes a failure first.
    if (count < 0 || count > kNamedBranchesPerCall) st = vob::objr::unexpected(kElem, __LINE__);
    for (int32_t i = 0; st == 0 && i < count; ++i) {
      char pname[kElemPnameSize];
      st = branch_get_pname(v, batch[i], sizeof pname, pname);
      if (st == 0) st = names_of(pname, &names);
      // A failed read of the pathname also takes this continue; the st == 0 in the loop's
      // condition then ends the loop.
      if (st != 0 || !ellipsis_match(names, prefix, suffix)) continue;
      // The first match is kept across batches and the walk goes on after it, since a second match
      // may come in a later batch. Stopping at the first would hide an ambiguous pathname.
      if (found != 0) {
        ambiguous = true;
        break;
      }
      found = batch[i];
    }
    if (st != 0 || ambiguous) {
      close_db_cursor(r, &cursor);
      if (st != 0) return r.failed(st, __LINE__);
      // The message shows the pathname as the caller gave it, without a separator added here.
      imsg_print(IMSG_KIND_ERROR, elem_elem_table(), ELEM_MSG_AMBIGUOUS_BRANCH, given);
      return r.failed(TBS_ST_ERROR, __LINE__);
    }
  } while (cursor != 0);
  if (found == 0) return TBS_ST_NOT_FOUND;
  *branch = found;
  return 0;
}

tbs_status_t elem_malformed(Read &r, const char *given, int line) {
  imsg_print(IMSG_KIND_ERROR, elem_elem_table(), ELEM_MSG_MALFORMED_BRANCH, given);
  return r.failed(TBS_ST_ERROR, line);
}

// Resolves a branch pathname inside the read `r`; 1002 is an answer that leaves the
// transaction to the caller.
tbs_status_t resolve_branch(Read &r, tbs_dbid_t element, const char *given, tbs_dbid_t *branch) {
  // The leading separator is optional.
  std::string text;
  if (!elem_is_sep(given[0])) {
    // Added before any parsing, so main\rel and \main\rel resolve to the same branch. A pathname
    // that the added separator brings to 1024 characters or more is refused, as it would not fit a
    // pathname buffer with its terminator.
    text = std::string("\\") + given;
    if (text.size() >= kElemPnameSize) return elem_malformed(r, given, __LINE__);
  } else {
    text = given;
  }
  // Three dots in a row anywhere lead to the ellipsis rules, even inside a name: \main\a...b is
  // then refused as malformed and never looked up as a plain branch.
  const size_t dots = text.find("...");
  if (dots == std::string::npos) {
    std::vector<std::string> names;
    tbs_status_t st = names_of(text.c_str(), &names);
    if (st != 0) return r.failed(st, __LINE__);
    if (names.empty()) return elem_malformed(r, given, __LINE__);
    return plain_branch(r, element, names, branch);
  }
  // One ellipsis, a whole component followed by a separator.
  if (text.find("...", dots + 3) != std::string::npos ||
      (dots > 0 && !elem_is_sep(text[dots - 1])) || dots + 3 >= text.size() ||
      !elem_is_sep(text[dots + 3]))
    return elem_malformed(r, given, __LINE__);
  const std::string prefix = text.substr(0, dots), suffix = text.substr(dots + 3);
  if (prefix.size() >= kElemPnameSize || suffix.size() >= kElemPnameSize)
    return r.failed(elem_too_small(__LINE__), __LINE__);
  std::vector<std::string> prefix_names, suffix_names;
  tbs_status_t st = names_of(prefix.c_str(), &prefix_names);
  if (st == 0) st = names_of(suffix.c_str(), &suffix_names);
  if (st != 0) return r.failed(st, __LINE__);
  // The search needs the type of the last name, so a pathname that ends with the ellipsis and a
  // separator cannot be resolved.
  if (suffix_names.empty()) return elem_malformed(r, given, __LINE__);
  return ellipsis_branch(r, element, given, prefix_names, suffix_names, branch);
}

// --- Checkouts ---

// One page walk over the element's checkouts (in `view`, 0 for any), 4 ids per call; `each`
// answers 0 to go on, 1 to stop with success, or a failure.
template <class Each>
tbs_status_t walk_ckouts(Read &r, tbs_dbid_t element, db_dbid_t view, Each each) {
  // A nonzero status from `each` closes the cursor and returns to the caller unchanged, so `each`
  // passes its own failures through r.failed before it returns them.
  db_rcursor_h_t cursor = 0;
  do {
    db_dbid_t ids[kCkoutsPerCall];
    int32_t count = 0;
    const int db = db_next_ckouts(r.dbh(), uint32_t(element), uint32_t(view), &cursor,
                                  kCkoutsPerCall, ids, &count);
    if (db != 0) {
      close_db_cursor(r, &cursor);
      return r.db_failed(db, __LINE__);
    }
    tbs_status_t st = 0;
    if (count < 0 || count > kCkoutsPerCall) st = vob::objr::unexpected(kElem, __LINE__);
    for (int32_t i = 0; st == 0 && i < count; ++i) st = each(tbs_dbid_t(ids[i]));
    if (st != 0) {
      close_db_cursor(r, &cursor);
      return st;
    }
  } while (cursor != 0);
  return 0;
}

// A checkout's record and the replica that masters it.
tbs_status_t ckout_and_master(vobh_t v, tbs_dbid_t id, vob_ckout_info_t *record,
                              tbs_dbid_t *master) {
  // The master is worked out from the record, so the record has to be read first.
  tbs_status_t st = ver_ckout_get_info(v, id, record);
  if (st == 0) st = ver_ckout_get_master(v, record, master);
  return st;
}

// --- Label lookups ---

tbs_status_t label_twice(vobh_t v, tbs_dbid_t lbtype) {
  // Used by the single, the batch and the one-by-one lookup. It prints the message and gives the
  // status, but leaves the read to the caller.
  imsg_print(IMSG_KIND_ERROR, elem_elem_table(), ELEM_MSG_LABEL_TWICE,
             elem_name_of(v, lbtype).c_str());
  return TBS_ST_ERROR;
}

// The fallback of elem_get_label_vers for a server without the batch procedure: one lookup
// per element, 100 elements per read transaction.
tbs_status_t label_vers_one_by_one(vobh_t v, const char *routine, int32_t count,
                                   const tbs_dbid_t *elements, tbs_dbid_t lbtype,
                                   tbs_dbid_t *versions) {
  // A count of 250 runs as reads of 100, 100 and 50 elements. When a later chunk fails, the
  // versions of the earlier ones are already in the caller's array.
  for (int32_t at = 0; at < count; at += kLabelChunk) {
    const int32_t n = std::min(kLabelChunk, count - at);
    Read r(v, routine, kElem);
    tbs_status_t st = r.check(r.start(), __LINE__);
    for (int32_t i = 0; st == 0 && i < n; ++i) {
      if ((st = check_elem(r, routine, elements[at + i])) != 0) break;
      db_dbid_t version = 0;
      tbs_boolean_t more = 0;
      // Asks for one version; `more` tells whether there is another, which is enough to notice a
      // label that stands on two versions of the element.
      const int db =
          db_label_lookup(r.dbh(), uint32_t(lbtype), uint32_t(elements[at + i]), 1, &version, &more);
      // An element without the label is no failure of the list: its entry becomes 0 and the loop
      // goes on.
      if (db == DB_S_NOT_FOUND) {
        versions[at + i] = 0;
        continue;
      }
      if ((st = r.check_db(db, __LINE__)) != 0) break;
      if (more) {
        st = r.failed(label_twice(v, lbtype), __LINE__);
        break;
      }
      versions[at + i] = version;
    }
    if (st == 0) st = r.finish(__LINE__);
    if (st != 0) return st;
  }
  return 0;
}

// --- Cursors ---

vob::cursor::Member member(const char *routine) {
  return {routine, kElem.subsystem, kElem.module, MAP_DB_AREA_VOB};
}

// The traced check of the element when a scan starts (`position` 0).
tbs_status_t scan_check(vobh_t v, const char *routine, tbs_dbid_t element,
                        db_rcursor_h_t position) {
  // Later batches have a nonzero position and pass without the check. When tracing is off the
  // first batch does too, and the element id goes to the database as given.
  if (position != 0 || !imsg_trace_wanted(kElem.subsystem, 1)) return 0;
  if (element == 0) return vob::objr::invalid(kElem, routine, __LINE__, TBS_ST_ERROR);
  vob_mtype_t mtype = 0;
  const tbs_status_t st = vob::objr::mtype_of(v, element, &mtype);
  if (st != 0) return st;
  return vob::verr::is_element_kind(mtype) ? 0
                                           : vob::objr::not_supported(kElem, routine, mtype, __LINE__);
}

tbs_status_t elem_db_report(vobh_t v, int db, int line) {
  // For the cursor callbacks, which have a database handle but no Read through which to report a
  // failure.
  return db != 0 ? map_db_report_error_trace(v, db, kElem.subsystem, kElem.module, line) : 0;
}

}  // namespace

extern "C" {

// May be called while another read is open on the same handle, as plain_branch and
// elem_has_large_versions do.
tbs_status_t elem_get_main_branch(vobh_t v, tbs_dbid_t element, tbs_dbid_t *branch) {
  static constexpr const char kName[] = "elem_get_main_branch";
  if (branch != nullptr) *branch = 0;
  tbs_dbid_t got = 0;
  const tbs_status_t st = with_read(
      v, kName, branch != nullptr,
      [&](Read &r) {
        // Checked whether traced or not: callers hand on dbids of any kind here.
        if (element == 0) return r.failed(vob::objr::invalid(kElem, kName, __LINE__, TBS_ST_ERROR), __LINE__);
        vob_mtype_t m = 0;
        tbs_status_t s = r.check(vob::objr::mtype_of(v, element, &m), __LINE__);
        if (s != 0) return s;
        if (!vob::verr::is_element_kind(m))
          return r.failed(vob::objr::not_supported(kElem, kName, m, __LINE__), __LINE__);
        db_dbid_t main = 0;
        s = r.check_db(db_elem_get_main_branch(r.dbh(), uint32_t(element), &main), __LINE__);
        got = main;
        return s;
      },
      kElem);
  if (st == 0) *branch = got;
  return st;
}

tbs_status_t elem_get_branch(vobh_t v, tbs_dbid_t element, const char *branch_pname,
                             tbs_dbid_t *branch) {
  static constexpr const char kName[] = "elem_get_branch";
  tbs_dbid_t got = 0;
  const tbs_status_t st = with_read(
      v, kName, branch_pname != nullptr && branch != nullptr,
      [&](Read &r) {
        tbs_status_t s = check_elem(r, kName, element);
        if (s == 0) s = resolve_branch(r, element, branch_pname, &got);
        // No such branch is an answer, so the read is ended normally and carries the status. The
        // started() test passes by a read that a failure has already ended.
        if (s == TBS_ST_NOT_FOUND && r.started()) return r.finish(__LINE__, TBS_ST_NOT_FOUND);
        return s;
      },
      kElem);
  // A not-found answer leaves the caller's value as it was, so the status has to be looked at
  // before the branch is used; other failures set it to 0.
  if (st == 0) *branch = got;
  else if (st != TBS_ST_NOT_FOUND && branch != nullptr) *branch = 0;
  return st;
}

tbs_status_t elem_get_ckout_branch(vobh_t v, tbs_dbid_t element, const char *view_host,
                                   const char *view_host_pname, const tbs_uuid_t *view_uuid,
                                   int quiet, tbs_dbid_t *branch) {
  static constexpr const char kName[] = "elem_get_ckout_branch";
  if (branch != nullptr) *branch = 0;
  tbs_dbid_t got = 0;
  // The view's messages are printed once the transaction is gone.
  int message = -1;
  std::string replaced;
  const tbs_status_t st = with_read(
      v, kName,
      view_host != nullptr && view_host_pname != nullptr && view_uuid != nullptr &&
          branch != nullptr,
      [&](Read &r) {
        tbs_status_t s = check_elem(r, kName, element);
        if (s != 0) return s;
        tbs_dbid_t local = 0;
        // A checkout counts as this view's only when the local replica masters it, so the
        // replica's id is needed before the walk.
        if ((s = r.check(map_get_wk_obj(v, kElemWkLocalReplica, &local), __LINE__)) != 0) return s;
        bool remembered = false;
        // The view is given as 0 to see the checkouts of all views: besides the one with this
        // uuid, the walk looks for a checkout at the same host pathname under another uuid.
        s = walk_ckouts(r, element, 0, [&](tbs_dbid_t id) -> tbs_status_t {
          vob_ckout_info_t record{};
          tbs_dbid_t master = 0;
          tbs_status_t c = ckout_and_master(v, id, &record, &master);
          if (c != 0) return r.failed(c, __LINE__);
          if (master == local) {
            if (tbs_uuid_eq(&record.view_uuid, view_uuid) == 0) return 0;
            // A second local checkout by the same view leaves no single branch to answer with, so
            // it ends the walk. This message is set even when `quiet` is given.
            if (got != 0) {
              message = ELEM_MSG_CKOUT_TWICE;
              return r.failed(TBS_ST_ERROR, __LINE__);
            }
            got = record.branch_dbid;
            return 0;
          }
          // Left as it stands: only a checkout mastered elsewhere at the same host pathname
          // is taken for a replaced view.
          if (!remembered && !quiet && strcmp(record.view_host_pname, view_host_pname) == 0 &&
              strcmp(record.view_host, view_host) == 0) {
            char text[64];
            // Only the first such checkout is named in the message. The text is copied into a
            // string of the outer function because the buffer is gone before the message is
            // printed.
            replaced = tbs_uuid_to_str(&record.view_uuid, text);
            remembered = true;
          }
          return 0;
        });
        if (s != 0) return s;
        if (got != 0) return 0;
        // With `quiet`, no checkout is an answer and the read ends normally; without it, the same
        // finding is a failure with a message.
        if (quiet) return r.finish(__LINE__, TBS_ST_NOT_FOUND);
        message = remembered ? ELEM_MSG_VIEW_REPLACED : ELEM_MSG_NO_CKOUT;
        return r.failed(TBS_ST_ERROR, __LINE__);
      },
      kElem);
  // This message takes a third argument, the uuid of the remembered checkout, so it is printed
  // apart from the others. In the branch below, 0 counts as a message and -1 as none.
  if (message == ELEM_MSG_VIEW_REPLACED)
    imsg_print(IMSG_KIND_ERROR, elem_elem_table(), message, view_host, view_host_pname,
               replaced.c_str());
  else if (message >= 0)
    imsg_print(IMSG_KIND_ERROR, elem_elem_table(), message, view_host, view_host_pname);
  if (st == 0) *branch = got;
  return st;
}

tbs_status_t elem_get_ckout(vobh_t v, tbs_dbid_t element, const tbs_uuid_t *view_uuid,
                            vob_ckout_info_t *ckout) {
  static constexpr const char kName[] = "elem_get_ckout";
  return with_read(
      v, kName, view_uuid != nullptr && ckout != nullptr,
      [&](Read &r) {
        tbs_status_t s = check_elem(r, kName, element);
        if (s != 0) return s;
        db_dbid_t view = 0;
        const int db = db_view_find(r.dbh(), view_uuid, &view);
        // A view the database does not know can hold no checkout, so the walk is not needed. Going
        // on would also be wrong, since view 0 makes the walk cover every view.
        if (db == DB_S_NOT_FOUND) return r.finish(__LINE__, TBS_ST_NOT_FOUND);
        if ((s = r.check_db(db, __LINE__)) != 0) return s;
        tbs_dbid_t local = 0;
        if ((s = r.check(map_get_wk_obj(v, kElemWkLocalReplica, &local), __LINE__)) != 0) return s;
        bool found = false;
        s = walk_ckouts(r, element, view, [&](tbs_dbid_t id) -> tbs_status_t {
          vob_ckout_info_t record{};
          tbs_dbid_t master = 0;
          tbs_status_t c = ckout_and_master(v, id, &record, &master);
          if (c != 0) return r.failed(c, __LINE__);
          if (master != local) return 0;
          // A view is expected to hold one checkout of the element that is mastered here. A second
          // is a failure found after the caller's record was filled, so the record is to be used
          // only on success.
          if (found) return r.failed(vob::objr::unexpected(kElem, __LINE__), __LINE__);
          // Only the checkout mastered here reaches the caller's record: one mastered
          // elsewhere read afterwards must not overwrite it.
          *ckout = record;
          found = true;
          return 0;
        });
        if (s != 0) return s;
        return found ? 0 : r.finish(__LINE__, TBS_ST_NOT_FOUND);
      },
      kElem);
}

tbs_status_t elem_get_label_ver(vobh_t v, tbs_dbid_t element, tbs_dbid_t lbtype,
                                tbs_dbid_t *version) {
  static constexpr const char kName[] = "elem_get_label_ver";
  return read_fact(v, kName, element, version, [&](Read &r, tbs_dbid_t *got) {
    tbs_status_t s = elem_check_lbtype(r, kName, lbtype);
    if (s != 0) return s;
    db_dbid_t found = 0;
    tbs_boolean_t more = 0;
    const int db = db_label_lookup(r.dbh(), uint32_t(lbtype), uint32_t(element), 1, &found, &more);
    // An element without the label is an answer, and the caller's version stays at the 0 that
    // read_fact put there.
    if (db == DB_S_NOT_FOUND) return r.finish(__LINE__, TBS_ST_NOT_FOUND);
    if ((s = r.check_db(db, __LINE__)) != 0) return s;
    if (more) return r.failed(label_twice(v, lbtype), __LINE__);
    *got = found;
    return 0;
  });
}

tbs_status_t elem_get_label_vers(vobh_t v, int32_t count, const tbs_dbid_t *elements,
                                 tbs_dbid_t lbtype, tbs_dbid_t *versions) {
  static constexpr const char kName[] = "elem_get_label_vers";
  vob::trace_called(kElem.subsystem, kName);
  if (count < 0 || (count > 0 && (elements == nullptr || versions == nullptr)))
    return vob::objr::invalid(kElem, kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, kElem.module)) return TBS_ST_ERROR;
  {
    // The label type is checked before any chunk.
    Read r(v, kName, kElem);
    if (imsg_trace_wanted(kElem.subsystem, 1)) {
      tbs_status_t st = r.check(r.start(), __LINE__);
      if (st == 0) st = elem_check_lbtype(r, kName, lbtype);
      if (st == 0) st = r.finish(__LINE__);
      if (st != 0) return st;
    }
  }
  // Advances by what the server handled, which may be less than was sent: after 60 of 100, the
  // next call starts at the 61st and sends the other 40 again with those that follow.
  for (int32_t at = 0; at < count;) {
    const int32_t n = std::min(kLabelChunk, count - at);
    Read r(v, kName, kElem);
    tbs_status_t st = r.check(r.start(), __LINE__);
    for (int32_t i = 0; st == 0 && i < n; ++i) {
      if (elements[at + i] == 0 && imsg_trace_wanted(kElem.subsystem, 1))
        st = r.failed(vob::objr::invalid(kElem, kName, __LINE__, TBS_ST_ERROR), __LINE__);
      else
        st = check_elem(r, kName, elements[at + i]);
    }
    if (st != 0) return st;
    tbs_boolean_t flags[kLabelChunk] = {};
    tbs_boolean_t more = 0;
    int32_t handled = 0;
    const int db = db_label_lookups(r.dbh(), uint32_t(lbtype), elements + at, n, 1,
                                    versions + at, &more, flags, &handled);
    // The transaction ends before the answer is looked at.
    if ((st = r.finish(__LINE__)) != 0) return st;
    // The fallback starts again from the first element and covers the whole list, so it does not
    // depend on how far this loop has come.
    if (db == kDbNoProcedure)
      return label_vers_one_by_one(v, kName, count, elements, lbtype, versions);
    if (db != 0) return r.failed(elem_db_report(v, db, __LINE__), __LINE__, db == DB_S_NOT_FOUND);
    if (more) return r.failed(label_twice(v, lbtype), __LINE__);
    // A server that handled none, or more than it was sent, would never let the walk end.
    if (handled <= 0 || handled > n)
      return r.failed(vob::objr::unexpected(kElem, __LINE__), __LINE__);
    at += handled;
  }
  return 0;
}

tbs_status_t elem_get_pool(vobh_t v, tbs_dbid_t element, vob_poolkind_t kind, tbs_dbid_t *pool) {
  static constexpr const char kName[] = "elem_get_pool";
  if (pool != nullptr) *pool = 0;
  tbs_dbid_t got = 0;
  const tbs_status_t st = with_read(
      v, kName, pool != nullptr && kind >= 0,
      [&](Read &r) {
        db_dbid_t pools[kElemPoolSlots + 1] = {};
        int32_t count = 0;
        tbs_status_t s = r.check_db(
            db_elem_get_info(r.dbh(), element, kElemPoolSlots + 1, pools, &count), __LINE__);
        if (s != 0) return s;
        if (count > kElemPoolSlots)
          return r.failed(vob::objr::unexpected(kElem, __LINE__), __LINE__);
        // The kind is the index into the list, and a kind past its end gives 0 with success: with
        // 3 pools, kind 2 gives the last one and kind 3 gives none. Callers have to handle that 0,
        // as the promotion does by taking a well-known pool.
        if (kind < count) got = pools[kind];
        return 0;
      },
      kElem);
  if (st == 0) *pool = got;
  return st;
}

tbs_status_t elem_get_ver_mtype(vobh_t v, tbs_dbid_t element, vob_mtype_t *mtype) {
  static constexpr const char kName[] = "elem_get_ver_mtype";
  vob::trace_called(kElem.subsystem, kName);
  if (mtype == nullptr) return vob::objr::invalid(kElem, kName, __LINE__);
  *mtype = 0;
  if (!VOB_CHECK_HANDLE(v, kElem.module)) return TBS_ST_ERROR;
  vob_mtype_t m = 0;
  const tbs_status_t st = vob::objr::mtype_of(v, element, &m);
  if (st != 0) return st;
  // Turns an element's kind into the kind of its versions, 2 into 3 and 5 into 8. Kind 4 is
  // recognised but refused with a message, and other kinds are unexpected; in both cases the
  // caller's value stays 0.
  switch (m) {
    case 2:
      *mtype = 3;
      return 0;
    case 5:
      *mtype = 8;
      return 0;
    case 4:
      imsg_print(IMSG_KIND_ERROR, _tbs_cmsg_tbs_msg_table_adr(), kElemCommonNotYet);
      return TBS_ST_ERROR;
    default:
      return vob::objr::unexpected(kElem, __LINE__);
  }
}

tbs_status_t elem_idstr_time_to_version(vobh_t v, tbs_dbid_t element, const char *idstr,
                                        const tbs_timeval_t *as_of, tbs_dbid_t *version,
                                        int *flag) {
  static constexpr const char kName[] = "elem_idstr_time_to_version";
  // Tested before the string is measured, because its last character is looked at below and an
  // empty string has none.
  if (idstr == nullptr || idstr[0] == '\0')
    return vob::objr::invalid(kElem, kName, __LINE__, TBS_ST_ERROR);
  if (flag != nullptr) *flag = 0;
  tbs_dbid_t got = 0;
  int latest_flag = 0;
  bool answered_none = false;
  const tbs_status_t st = with_read(
      v, kName, version != nullptr,
      [&](Read &r) -> tbs_status_t {
        tbs_status_t s = check_elem(r, kName, element);
        if (s != 0) return s;
        // Branch pathname and leaf: a query leaf may hold separators of its own.
        char prefix[kElemPnameSize] = {}, leaf[kElemPnameSize] = {};
        const size_t length = strlen(idstr);
        if (idstr[length - 1] == '}') {
          if ((s = r.check(query_strip_query(idstr, sizeof prefix, prefix, sizeof leaf, leaf),
                           __LINE__)) != 0)
            return s;
        } else {
          // Moves back to just after the last separator. In \main\rel\3 the cut is 10, so the
          // prefix is the first 9 characters, \main\rel, and the leaf is 3. A bare name such as
          // REL1 has cut 0, an empty prefix and the whole text as leaf.
          size_t cut = length;
          while (cut > 0 && !elem_is_sep(idstr[cut - 1])) --cut;
          const size_t prefix_length = cut > 0 ? cut - 1 : 0;
          if (prefix_length >= sizeof prefix || length - cut >= sizeof leaf)
            return r.failed(vob::objr::unexpected(kElem, __LINE__), __LINE__);
          // No terminator is added: the buffers were zeroed, and the size test keeps at least one
          // byte of each free.
          memcpy(prefix, idstr, prefix_length);
          memcpy(leaf, idstr + cut, length - cut);
        }
        // Reached by an identifier that ends with a separator, such as \main\, which names a
        // branch but no version.
        if (leaf[0] == '\0') {
          imsg_print(IMSG_KIND_ERROR, elem_elem_table(), ELEM_MSG_INVALID_VER_ID, idstr);
          return r.failed(TBS_ST_ERROR, __LINE__);
        }
        auto none = [&](int line) {
          // Tells an answered not-found from a failure once the read is over; only the first sets
          // the caller's version to 0.
          answered_none = true;
          return r.finish(line, TBS_ST_NOT_FOUND);
        };
        tbs_dbid_t branch = 0;
        if (prefix[0] != '\0') {
          s = elem_get_branch(v, element, prefix, &branch);
          if (s == TBS_ST_NOT_FOUND) return none(__LINE__);
          if ((s = r.check(s, __LINE__)) != 0) return s;
        }
        if (leaf[0] == '{') {
          query_t *query = nullptr;
          if ((s = r.check(query_parse(leaf, &query), __LINE__)) != 0) return s;
          tbs_dbid_t *objs = nullptr;
          int32_t count = 0;
          // At most one object is asked for. Without a branch pathname `branch` is 0, and the
          // query is given the element alone.
          s = query_eval(query, v, element, branch, 4, 1, STG_AREA_HEAP, &objs, &count);
          (void)query_free(&query);
          // The id is copied out before the array is freed, and the array is freed before the
          // status is looked at, so a failed evaluation frees it too.
          if (s == 0 && count > 0 && objs != nullptr) got = objs[0];
          stg_free(objs);
          if (s != 0) return r.failed(s, __LINE__);
          return got != 0 ? 0 : none(__LINE__);
        }
        uint32_t number = 0;
        // A number is tried before a label, so the leaf 3 means version 3 even when a label type
        // has that name.
        if (strutl_strtoul(leaf, 10, &number) == 0) {
          // A version number has meaning only on a branch; 3 by itself could be a version of any
          // branch of the element.
          if (branch == 0) {
            imsg_print(IMSG_KIND_ERROR, elem_elem_table(), ELEM_MSG_AMBIGUOUS_VER_ID, idstr);
            return r.failed(TBS_ST_ERROR, __LINE__);
          }
          s = branch_get_ver(v, branch, number, &got);
        } else {
          tbs_dbid_t lbtype = 0;
          s = type_lookup(v, kElemMtypeLabelType, leaf, 0, &lbtype);
          if (s == 0 && branch != 0) {
            // The time bound applies only to a label on a named branch. This is also the one path
            // that sets the flag; on the others the caller gets 0.
            s = branch_get_time_label_ver(v, branch, lbtype, as_of, &got, &latest_flag);
          } else if (s == 0) {
            // A bare label name: what a version map selects, else the element's label.
            s = vermap_lookup_ver(v, lbtype, element, &got);
            // The element's own label is tried only when the version map has no answer; another
            // failure of the map is returned and not covered up.
            if (s == TBS_ST_NOT_FOUND) s = elem_get_label_ver(v, element, lbtype, &got);
          }
        }
        if (s == TBS_ST_NOT_FOUND) return none(__LINE__);
        return r.check(s, __LINE__);
      },
      kElem);
  if (flag != nullptr) *flag = latest_flag;
  // Written on success and set to 0 on an answered not-found. On other failures the caller's
  // version keeps its old value.
  if (st == 0) *version = got;
  else if (answered_none) *version = 0;
  return st;
}

tbs_status_t elem_idstr_to_version(vobh_t v, tbs_dbid_t element, const char *idstr,
                                   tbs_dbid_t *version) {
  static const tbs_timeval_t kNoBound{};
  return elem_idstr_time_to_version(v, element, idstr, &kNoBound, version, nullptr);
}

tbs_status_t elem_next_ckouts(vobh_t v, tbs_dbid_t element, ob_cursor_t **cursor,
                              int32_t maximum, vob_ckout_info_t *ckouts, int32_t *count) {
  static constexpr const char kName[] = "elem_next_ckouts";
  vob::trace_called(kElem.subsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kElem.module)) return TBS_ST_ERROR;
  if (cursor == nullptr || maximum <= 0 || ckouts == nullptr || count == nullptr)
    return vob::objr::invalid(kElem, kName, __LINE__);
  // Bounds the id buffer allocated per call. A caller asking for 5000 gets at most 1024 at a time
  // and goes on with the cursor.
  const int32_t batch = std::min(maximum, kMaxCkoutBatch);
  return vob::cursor::next_batch(
      v, member(kName), cursor, batch, count,
      [&](db_db_h_t dbh, db_rcursor_h_t *position, int32_t *got) -> tbs_status_t {
        tbs_status_t st = scan_check(v, kName, element, *position);
        if (st != 0) return st;
        std::vector<db_dbid_t> ids(size_t(batch), 0);
        st = elem_db_report(
            v, db_next_ckouts(dbh, uint32_t(element), 0, position, batch, ids.data(), got),
            __LINE__);
        // A count outside 0 to batch would index past the ids, so no record is read for it and the
        // count is handed back as it came.
        if (st != 0 || *got < 0 || *got > batch) return st;
        for (int32_t i = 0; i < *got; ++i)
          if ((st = ver_ckout_get_info(v, ids[size_t(i)], &ckouts[i])) != 0) return st;
        return 0;
      });
}

tbs_status_t elem_next_long_events(vobh_t v, tbs_dbid_t element, ob_cursor_t **cursor,
                                   int32_t maximum, vob_event_long_info_t *events,
                                   int32_t *count) {
  static constexpr const char kName[] = "elem_next_long_events";
  vob::trace_called(kElem.subsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kElem.module)) return TBS_ST_ERROR;
  if (cursor == nullptr || maximum <= 0 || events == nullptr || count == nullptr)
    return vob::objr::invalid(kElem, kName, __LINE__);
  int32_t level = 0;
  // The level decides which of the two database calls the batch uses, so it is read before the
  // cursor is touched.
  tbs_status_t st = map_get_feature_level(v, &level);
  if (st != 0) return st;
  return vob::cursor::next_batch(
      v, member(kName), cursor, maximum, count,
      [&](db_db_h_t dbh, db_rcursor_h_t *position, int32_t *got) -> tbs_status_t {
        tbs_status_t s = scan_check(v, kName, element, *position);
        if (s != 0) return s;
        if (level >= kLevelLongEvents)
          return elem_db_report(
              v, db_elem_next_events(dbh, uint32_t(element), position, maximum, events, got),
              __LINE__);
        // Older databases keep whole seconds: convert each record.
        std::vector<vob_event_legacy_long_info_t> legacy(static_cast<size_t>(maximum));
        // The older records have a layout of their own and cannot be read straight into the
        // caller's array, so they go through a buffer of the same length.
        s = elem_db_report(v,
                      db_elem_next_events_legacy(dbh, uint32_t(element), position, maximum,
                                                 legacy.data(), got),
                      __LINE__);
        if (s != 0 || *got < 0 || *got > maximum) return s;
        for (int32_t i = 0; i < *got; ++i) {
          const vob_event_legacy_long_info_t &l = legacy[size_t(i)];
          vob_event_long_info_t &e = events[i];
          e.event_dbid = l.event_dbid;
          e.order_key = l.order_key;
          e.kind = l.kind;
          // Keeps the low 32 bits of the stored time and reads them as a signed number, so that
          // low bits of 0xFFFFFFFF become -1 and not 4294967295. Anything above those bits is
          // dropped.
          e.time.tv_sec = static_cast<decltype(e.time.tv_sec)>(
              static_cast<int32_t>(static_cast<uint64_t>(l.time) & 0xFFFFFFFFu));
          e.time.tv_usec = 0;
          e.obj_dbid = l.obj_dbid;
          e.obj_oid = l.obj_oid;
          e.obj_mtype = l.obj_mtype;
          e.obj2_dbid = l.obj2_dbid;
          e.obj2_oid = l.obj2_oid;
          e.dbid3 = l.dbid3;
          e.op = l.op;
        }
        return 0;
      });
}

tbs_status_t elem_next_label_vers(vobh_t v, tbs_dbid_t element, ob_cursor_t **cursor,
                                  int32_t maximum, tbs_dbid_t *versions, tbs_dbid_t *lbtypes,
                                  int32_t *count) {
  static constexpr const char kName[] = "elem_next_label_vers";
  vob::trace_called(kElem.subsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kElem.module)) return TBS_ST_ERROR;
  if (cursor == nullptr || maximum <= 0 || versions == nullptr || lbtypes == nullptr ||
      count == nullptr)
    return vob::objr::invalid(kElem, kName, __LINE__);
  return vob::cursor::next_batch(
      v, member(kName), cursor, maximum, count,
      [&](db_db_h_t dbh, db_rcursor_h_t *position, int32_t *got) -> tbs_status_t {
        const tbs_status_t s = scan_check(v, kName, element, *position);
        if (s != 0) return s;
        // The two arrays are parallel: lbtypes[i] is the label type found on versions[i], so both
        // need room for `maximum` entries.
        return elem_db_report(v,
                         db_elem_next_labelled_vers(dbh, uint32_t(element), position, maximum,
                                                    versions, lbtypes, got),
                         __LINE__);
      });
}

tbs_status_t elem_is_text_file(vobh_t v, tbs_dbid_t element, int *is_text) {
  static constexpr const char kName[] = "elem_is_text_file";
  if (is_text != nullptr) *is_text = 0;
  int got = 0;
  const tbs_status_t st = with_read(
      v, kName, is_text != nullptr,
      [&](Read &r) {
        tbs_dbid_t type = 0, text_file = 0;
        tbs_status_t s = r.check(map_obj_get_type(v, element, &type), __LINE__);
        if (s == 0) s = r.check(map_get_wk_obj(v, kElemWkTextFile, &text_file), __LINE__);
        // A VOB without the well-known text type answers no with success.
        if (s != 0 || text_file == 0) return s;
        // An element of the text type itself is settled here; the supertype question is asked only
        // for other types, such as one derived from it.
        if (type == text_file) {
          got = 1;
          return 0;
        }
        return r.check(type_has_supertype(v, type, text_file, &got), __LINE__);
      },
      kElem);
  // Brings whatever nonzero value the supertype test gave down to 1.
  if (st == 0) *is_text = got != 0 ? 1 : 0;
  return st;
}

tbs_status_t elem_ok_to_create_branch(vobh_t v, tbs_dbid_t element, tbs_dbid_t sprout_ver,
                                      tbs_dbid_t brtype, int check_access, int existing_ok,
                                      int access_flag, tbs_dbid_t *existing) {
  static constexpr const char kName[] = "elem_ok_to_create_branch";
  if (existing != nullptr) *existing = 0;
  tbs_dbid_t in_way = 0;
  const tbs_status_t st = with_read(
      v, kName, true,
      [&](Read &r) {
        tbs_status_t s = check_elem(r, kName, element);
        if (s != 0) return s;
        // A sprout version of 0 means that no version is given to branch from; this test and the
        // sub-branch test at the end are then left out.
        if (sprout_ver != 0) {
          tbs_dbid_t lost_found = 0;
          if ((s = r.check(map_get_wk_obj(v, kElemWkLostFound, &lost_found), __LINE__)) != 0)
            return s;
          if (lost_found != 0 && element == lost_found) {
            imsg_print(IMSG_KIND_ERROR, elem_elem_table(), ELEM_MSG_LOST_FOUND_BRANCH);
            return r.failed(TBS_ST_ERROR, __LINE__);
          }
        }
        if (check_access &&
            (s = r.check(acc_check_mkbranch(v, element, brtype, access_flag), __LINE__)) != 0)
          return s;
        vob_occurs_t occurs = 0;
        if ((s = r.check(type_get_occurs(v, brtype, &occurs), __LINE__)) != 0) return s;
        // An occurrence of 1 allows one branch of the type in the whole element, so a branch
        // anywhere in it is in the way and looking for a single one is enough.
        if (occurs == 1) {
          db_rcursor_h_t cursor = 0;
          db_dbid_t found[1] = {};
          int32_t count = 0;
          const int db = db_branch_next_named_branches(r.dbh(), uint32_t(element),
                                                       uint32_t(brtype), &cursor, 1, found, &count);
          // Closed before the status is examined, so that failure and success both leave no open
          // cursor; when the search ended by itself the cursor is 0 and nothing is done.
          close_db_cursor(r, &cursor);
          if ((s = r.check_db(db, __LINE__)) != 0) return s;
          if (count > 0) {
            in_way = found[0];
            // With existing_ok the branch in the way is an answer: the status is not-found
            // although `existing` then holds an id. A caller must not take this status to mean
            // that there is no such branch.
            if (existing_ok) return r.finish(__LINE__, TBS_ST_NOT_FOUND);
            imsg_print(IMSG_KIND_ERROR, elem_elem_table(), ELEM_MSG_HAS_BRANCH_OF_TYPE,
                       elem_name_of(v, brtype).c_str(), elem_pname_of(v, in_way).c_str());
            return r.failed(TBS_ST_ERROR, __LINE__);
          }
        }
        if (sprout_ver != 0) {
          tbs_dbid_t at = 0;
          // The lookup is made on the branch that holds the version, not on the version. Branches
          // of one type sprouted from versions 2 and 5 of the same branch therefore collide.
          if ((s = r.check(map_ver_get_branch(v, sprout_ver, &at), __LINE__)) != 0) return s;
          db_dbid_t sub = 0;
          const int db =
              db_branch_lookup_sub_branch(r.dbh(), uint32_t(at), uint32_t(brtype), &sub);
          if (db == DB_S_NOT_FOUND) return 0;
          if ((s = r.check_db(db, __LINE__)) != 0) return s;
          in_way = sub;
          if (existing_ok) return r.finish(__LINE__, TBS_ST_NOT_FOUND);
          imsg_print(IMSG_KIND_ERROR, elem_elem_table(), ELEM_MSG_HAS_SUB_BRANCH,
                     elem_pname_of(v, at).c_str(), elem_name_of(v, brtype).c_str());
          return r.failed(TBS_ST_ERROR, __LINE__);
        }
        return 0;
      },
      kElem);
  // The id is handed out with these three statuses and stays 0 with others. It may be 0 with a
  // plain error too, when the refusal had another reason than an existing branch.
  if ((st == 0 || st == TBS_ST_NOT_FOUND || st == TBS_ST_ERROR) && existing != nullptr)
    *existing = in_way;
  return st;
}

tbs_status_t elem_eval_query(vobh_t v, tbs_dbid_t element, tbs_dbid_t obj, const char *query,
                             vob_query_kind_t kind, int32_t max, stg_area_t area,
                             tbs_dbid_t **results, int32_t *count) {
  static constexpr const char kName[] = "elem_eval_query";
  vob::trace_called(kElem.subsystem, kName);
  if (query == nullptr || results == nullptr || count == nullptr)
    return vob::objr::invalid(kElem, kName, __LINE__);
  *results = nullptr;
  *count = 0;
  if (!VOB_CHECK_HANDLE(v, kElem.module)) return TBS_ST_ERROR;
  // The element is checked only when tracing, in a read that is finished before the query is
  // parsed, so the evaluation does not run inside it.
  if (imsg_trace_wanted(kElem.subsystem, 1)) {
    Read r(v, kName, kElem);
    tbs_status_t st = r.check(r.start(), __LINE__);
    if (st == 0) st = check_elem(r, kName, element);
    if (st == 0) st = r.finish(__LINE__);
    if (st != 0) return st;
  }
  query_t *parsed = nullptr;
  tbs_status_t st = query_parse(query, &parsed);
  if (st == 0) st = query_eval(parsed, v, element, obj, kind, max, area, results, count);
  // Freed whether the evaluation succeeded or not; the results are separate storage, taken from
  // the area the caller chose.
  if (parsed != nullptr) (void)query_free(&parsed);
  if (st != 0) {
    *results = nullptr;
    *count = 0;
  }
  return st;
}

tbs_status_t elem_get_crde(vobh_t v, tbs_dbid_t element, tbs_dbid_t *crde) {
  return read_fact(v, "elem_get_crde", element, crde, [&](Read &r, tbs_dbid_t *got) {
    db_dbid_t recorded = 0, confirm = 0;
    tbs_status_t s =
        r.check_db(db_elem_get_crde(r.dbh(), uint32_t(element), &recorded, &confirm), __LINE__);
    if (s != 0) return s;
    // A record its confirming id disagrees with counts as none.
    if (recorded == confirm && recorded != 0) {
      *got = recorded;
      return 0;
    }
    // Without a usable record, the well-known root object is the only other candidate, and it
    // qualifies only when it carries a hyperlink of the well-known type. The answer is then the
    // same for every element of the VOB.
    tbs_dbid_t root = 0, hltype = 0;
    if ((s = r.check(map_get_wk_obj(v, kElemWkRoot, &root), __LINE__)) != 0) return s;
    if ((s = r.check(map_get_wk_obj(v, kWkCrdeHltype, &hltype), __LINE__)) != 0) return s;
    // When either object is not there the question is settled: none, with success.
    if (root == 0 || hltype == 0) return 0;
    int has = 0;
    if ((s = r.check(obj_has_hlink(v, root, hltype, 0, &has), __LINE__)) != 0) return s;
    if (has) *got = root;
    return 0;
  });
}

tbs_status_t elem_has_large_versions(vobh_t v, tbs_dbid_t element, int *large) {
  static constexpr const char kName[] = "elem_has_large_versions";
  if (large != nullptr) *large = 0;
  elem_info_t *info = nullptr;
  const tbs_status_t st = with_read(
      v, kName, large != nullptr,
      [&](Read &r) {
        tbs_status_t s = check_elem(r, kName, element);
        if (s != 0) return s;
        tbs_dbid_t main = 0;
        if ((s = r.check(elem_get_main_branch(v, element, &main), __LINE__)) != 0 || main == 0)
          return s;
        // The record filled here is freed after the read is over, on success and failure alike,
        // which is why its pointer is declared outside the body.
        if ((s = r.check(elem_get_elem_info_ckouts(v, element, 15, &main, 1, nullptr, 0, 1, 0,
                                                   &info),
                         __LINE__)) != 0)
          return s;
        // File status comes through the session core's cache, outside this transaction.
        if ((s = r.finish(__LINE__)) != 0) return s;
        for (uint32_t i = 0; info != nullptr && i < info->ver_count; ++i) {
          tbs_fstat_db_t fstat{};
          if ((s = map_obj_get_fstat_db(v, info->vers[i]->dbid, &fstat)) != 0)
            return r.failed(s, __LINE__);
          const uint64_t size = static_cast<uint64_t>(fstat.size);
          // The test takes the size in two halves: 5 GiB is 0x140000000, passed as low 0x40000000
          // and high 1. The first version it reports settles the answer, so the rest are not
          // looked at.
          if (fileutl_chk_large_file_overflow(uint32_t(size), uint32_t(size >> 32), nullptr) != 0) {
            *large = 1;
            break;
          }
        }
        return 0;
      },
      kElem);
  (void)elem_info_free(&info);
  if (st != 0 && large != nullptr) *large = 0;
  return st;
}

tbs_status_t elem_check_modmaster(vobh_t v, tbs_dbid_t element, int *blocked) {
  return read_fact(v, "elem_check_modmaster", element, blocked, [&](Read &r, int *got) {
    int replicated = 0, enabled = 0;
    tbs_status_t s = r.check(map_is_replicated(v, &replicated), __LINE__);
    // An unreplicated VOB answers not blocked without looking at a label; the same holds below
    // when mod-mastership is not enabled.
    if (s != 0 || !replicated) return s;
    if ((s = r.check(ob_is_mod_master_enabled(v, &enabled), __LINE__)) != 0 || !enabled) return s;
    ob_cursor_t *cursor = nullptr;
    do {
      tbs_dbid_t versions[kElemModmasterPage], lbtypes[kElemModmasterPage];
      int32_t count = 0;
      s = elem_next_label_vers(v, element, &cursor, kElemModmasterPage, versions, lbtypes, &count);
      if (s == 0 && cursor == nullptr) break;
      int flag = 0;
      for (int32_t i = 0; s == 0 && i < count && !flag; ++i)
        s = lbtype_check_modmaster(v, lbtypes[i], &flag);
      // Leaving before the scan's end keeps the cursor open, so it is closed here on both ways
      // out. A blocking label returns success with the answer 1, while a failure returns its
      // status.
      if (s != 0 || flag) {
        // The first blocking label ends the scan.
        *got = s == 0 ? 1 : 0;
        (void)ob_cursor_close(v, &cursor);
        return r.check(s, __LINE__);
      }
    } while (cursor != nullptr);
    return 0;
  });
}

tbs_status_t elem_get_vers_with_tasks(vobh_t v, tbs_dbid_t element, ob_cursor_t **cursor,
                                      int32_t maximum, tbs_dbid_t *versions, int32_t *count) {
  static constexpr const char kName[] = "elem_get_vers_with_tasks";
  // An element of 0 is refused here whether tracing is on or not, while the other scans leave that
  // to the traced check of their first batch.
  if (v == nullptr || element == 0 || versions == nullptr || cursor == nullptr ||
      count == nullptr || maximum <= 0)
    return vob::objr::invalid(kElem, kName, __LINE__);
  vob::trace_called(kElem.subsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kElem.module)) return TBS_ST_ERROR;
  int32_t level = 0;
  const tbs_status_t st = map_get_feature_level(v, &level);
  if (st != 0) return st;
  if (level < kLevelLongEvents) {
    // Older databases keep no task links: one empty batch ends the scan.
    if (*cursor != nullptr) vob::cursor::free_record(v, cursor);
    *count = 0;
    return 0;
  }
  return vob::cursor::next_batch(
      v, member(kName), cursor, maximum, count,
      [&](db_db_h_t dbh, db_rcursor_h_t *position, int32_t *got) -> tbs_status_t {
        const tbs_status_t s = scan_check(v, kName, element, *position);
        if (s != 0) return s;
        return elem_db_report(v,
                         db_task_find_vers_by_elem(dbh, uint32_t(element), position, maximum,
                                                   versions, got),
                         __LINE__);
      });
}

}  // extern "C"
