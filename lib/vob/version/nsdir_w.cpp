// Directory writes: cataloging and removing one name (the two loggable writes, "lnname" and
// "rmname"), and what is built on them: removing every name, moving a name, copying or
// rectifying a directory version's list, the components named in the VOB root's initial
// version, and the root and lost+found of a new VOB.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "ks/imsg_prompt.h"
#include "nsdir_priv.h"
#include "obj_logw_priv.h"
#include "tbs/tbs_pname.h"
#include "tbs/tbs_uuid.h"
#include "ver_priv.h"
#include "vob/access/acc.h"
#include "vob/object/event.h"
#include "vob/object/ob.h"
#include "vob/object/obj.h"
#include "vob/object/obj_w.h"
#include "vob/object/ob_w.h"
#include "vob/replica/replica.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_modes.h"
#include "vob/session/oplog.h"
#include "vob/session/utl_obj.h"
#include "vob/version/branch.h"
#include "vob/version/elem.h"
#include "vob/version/elem_w.h"
#include "vob/version/ver.h"

namespace {

using vob::logw::Frame;

// Changes the name lists of directory versions and keeps their status, events and oplog in step.
// nsdir_catalog_obj and nsdir_uncatalog_obj settle whether a call is live or a replay, then hand a
// filled Catalog or Removal to nsdir_w_catalog or uncatalog, which check first, then write the
// entry, adjust size and link count, record the event and log last. Moving, emptying and setting a
// list build on these two; copying goes straight to the database. nsdir_w_in_write gives the work
// its write transaction, and calls made inside a body nest in it.
constexpr vob::objr::Facility kNsdirW{"vob/nsdir", "nsdir_w"};

constexpr vob_mtype_t kNsdirWMtypeDirElem = 2;
constexpr vob_mtype_t kNsdirWMtypeDirVer = 3;
constexpr vob_mtype_t kNsdirWMtypeFileElem = 5;
constexpr vob_mtype_t kNsdirWMtypeSlink = 7;

constexpr vob_wkobj_t kNsdirWWkRoot = 2;
constexpr vob_wkobj_t kWkDirType = 5;
constexpr vob_wkobj_t kNsdirWWkLostFound = 17;

constexpr vob_evkind_t kNsdirWEvCheckout = 3;
constexpr vob_evkind_t kNsdirWEvModify = 6;
constexpr vob_op_t kNsdirWOpRmname = 17;
constexpr vob_op_t kNsdirWOpLnname = 32;
constexpr vob_oplog_op_t kNsdirWLogLnname = 42;
constexpr vob_oplog_op_t kLogRmname = 43;
constexpr vob::logw::Kind kLnnameKinds[] = {{kNsdirWLogLnname, 0, nullptr}};
constexpr vob::logw::Kind kRmnameKinds[] = {{kLogRmname, 0, nullptr}};

// Merge modes: the event's comment (obj_add_event_com) and the checkout comment.
constexpr int kEventMerge = 2;
constexpr int kNsdirWCommentAppend = 1;

constexpr int32_t kLevelEvilTwins = 7;
// Enforcement values the check acts on; with any other value a twin is neither looked for nor
// reported.
constexpr vob_evil_twin_enforcement_t kTwinsRefuse = 1;
constexpr vob_evil_twin_enforcement_t kTwinsAsk = 2;

// What a name costs in its directory version's size, beyond its characters.
constexpr int64_t kEntryOverhead = 20;

// Listings of whole directories.
constexpr int32_t kNsdirWBatch = 32;
constexpr size_t kBatchNames = 512;
// Changes per write transaction of nsdir_set_entries.
constexpr int kGroup = 16;

constexpr size_t kExtNameSize = 1024;
constexpr size_t kNsdirWTextSize = 4096;

// Indexes of the directory table.
constexpr int kMsgExists = 0;
// These indexes must follow the row positions in nsdir_msgs.cpp. The asserts there test the number
// of rows and the order of the ids, and cannot see a constant here that points to the wrong row.
constexpr int kMsgMissing = 1;
constexpr int kMsgInvalidName = 3;
constexpr int kMsgXnName = 4;
constexpr int kMsgUnreferenced = 5;
constexpr int kMsgMoving = 6;
constexpr int kMsgAdded = 7;
constexpr int kMsgUncataloged = 8;
constexpr int kMsgRootComment = 12;
constexpr int kMsgLostFoundComment = 13;
constexpr int kMsgKeepLostFound = 14;
constexpr int kNsdirWMsgChanged = 15;
constexpr int kMsgWindowsName = 16;
constexpr int kMsgReplicatedCheckedIn = 17;
constexpr int kMsgNoObjCrde = 18;
constexpr int kMsgNoDirCrde = 19;
constexpr int kMsgSetCrde = 20;
constexpr int kMsgOtherComponent = 21;
constexpr int kMsgKeepComponent = 22;
constexpr int kMsgEvilTwin = 23;
constexpr int kMsgReplayedTwin = 24;
constexpr int kMsgCreateTwin = 25;

const imsg_msg_table_t *nsdir_w_table() { return _nsdir_vob_msg_table_adr(); }

bool nsdir_w_is_dir_version(vob_mtype_t m) { return m == kNsdirWMtypeDirVer; }
// The kinds a directory entry may point to: file elements, directory elements and symbolic links.
// Cataloging refuses others, and removal treats an orphan of another kind as an internal error.
bool is_nameable(vob_mtype_t m) {
  return m == kNsdirWMtypeFileElem || m == kNsdirWMtypeDirElem || m == kNsdirWMtypeSlink;
}

// An error of the table, then 1001 through the failure path.
template <class... A>
tbs_status_t nsdir_w_refuse(vob::logw::Trans &t, int msg, int line, A... args) {
  imsg_print(IMSG_KIND_ERROR, nsdir_w_table(), msg, args...);
  return t.failed(TBS_ST_ERROR, line);
}

tbs_status_t nsdir_w_invalid(vob::logw::Trans &t, int line) {
  return t.failed(vob::logw::invalid(t.routine(), kNsdirW.module, line, TBS_ST_ERROR), line);
}

tbs_status_t nsdir_w_unexpected(vob::logw::Trans &t, int line) {
  return t.failed(vob::logw::unexpected(kNsdirW.module, line), line);
}

// Runs body in a write transaction and commits when it answers 0. On any other status it returns
// without calling end, so the transaction object goes out of scope uncommitted; a body must
// therefore return every failure instead of dropping it. T is Frame for the two loggable writes,
// which need replay and logging, and Trans for the rest.
template <class T = vob::logw::Trans, class Body>
tbs_status_t nsdir_w_in_write(vobh_t v, const char *routine, Body body) {
  vob::trace_called(kNsdirW.subsystem, routine);
  if (!VOB_CHECK_HANDLE(v, kNsdirW.module)) return TBS_ST_ERROR;
  T t(v, kNsdirW.subsystem, routine, kNsdirW.module);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st == 0) st = body(t);
  if (st != 0) return st;
  return t.end(__LINE__);
}

tbs_timeval_t now_of(const struct timeval &tv) {
  return tbs_timeval_t{int32_t(tv.tv_sec), int32_t(tv.tv_usec)};
}

// The catalog change (`sign` 1) or the removal change (-1) of the directory version's status.
tbs_status_t change_fstat(vob::logw::Trans &t, tbs_dbid_t dir, const char *name, vob_mtype_t named,
                          int sign, const tbs_timeval_t &when) {
  tbs_fstat_db_t fs{};
  tbs_status_t st = t.check_db(db_obj_get_fstat_db(t.dbh(), uint32_t(dir), &fs), __LINE__);
  if (st != 0) return st;
  // Both directions use the same formula, so a removal takes back exactly what the cataloging
  // added: the name "main.c" counts 6 + 20 = 26 each way.
  fs.size += sign * (int64_t(std::strlen(name)) + kEntryOverhead);
  // Only a directory element alters the link count; files and symbolic links leave it alone. The
  // removal stops at 0 so that the count cannot go negative.
  if (named == kNsdirWMtypeDirElem) {
    if (sign > 0)
      ++fs.nlink;
    else if (fs.nlink > 0)
      --fs.nlink;
  }
  // The three times get the one value that is also written to the oplog, so a replay stamps the
  // directory version with the time of the logged change and not that of the replay.
  fs.xtime = fs.mtime = fs.ctime = when;
  return t.check(obj_set_fstat_db(t.vobh(), dir, &fs), __LINE__);
}

// The event of a change and the merge of its text into the checkout event's comment.
tbs_status_t record_event(vob::logw::Trans &t, tbs_dbid_t dir, vob_op_t op,
                          const vob_event_info_t *event, const char *text, bool merge_comment,
                          tbs_dbid_t *ev) {
  vobh_t v = t.vobh();
  tbs_status_t st = 0;
  // Without an event nothing is recorded and *ev keeps the caller's value, which both callers set
  // to 0 beforehand.
  if (event != nullptr) {
    st = t.check(obj_add_event_com(v, dir, kNsdirWEvModify, op, 0, event, text, kEventMerge, ev),
                 __LINE__);
    if (st != 0) return st;
  }
  if (!merge_comment) return 0;
  int checked_out = 0;
  if ((st = t.check(ver_is_checked_out(v, dir, &checked_out), __LINE__)) != 0) return st;
  // A checked-in version has no checkout comment to extend, so the work ends here successfully.
  if (checked_out == 0) return 0;
  tbs_dbid_t ckout_event = 0;
  vob_event_info_t info{};
  st = obj_find_event(v, dir, kNsdirWEvCheckout, STG_AREA_HEAP, &ckout_event, &info);
  // A checked-out version is expected to have a checkout event. Failing to find one is reported as
  // an internal error, yet the status returned is the one from the search.
  if (st != 0) {
    (void)vob::logw::unexpected(kNsdirW.module, __LINE__);
    return t.failed(st, __LINE__);
  }
  char *merged = nullptr;
  // The combined text is a new heap string that this function owns. The event info is released
  // before the status is tested, so that the failure path does not leak it.
  st = event_combine_comments(info.comment, text, kNsdirWCommentAppend, STG_AREA_HEAP, &merged);
  (void)event_info_free(v, &info);
  if (st != 0) return t.failed(st, __LINE__);
  // The result is kept and checked after the free, because returning straight from the check on an
  // error would leak the merged text.
  const int32_t db = db_event_set_comment(t.dbh(), uint32_t(ckout_event), merged);
  stg_free(merged);
  return t.check_db(db, __LINE__);
}

// Writability and the refusal of a checked-in version of a replicated VOB.
tbs_status_t check_modifiable(vob::logw::Trans &t, tbs_dbid_t dir, int require_checkout,
                              int checkin_allowed) {
  // The flag is inverted on the way: a caller that does not require a checkout asks with
  // tolerance, so a checked-in version gives writable 0 and status 0 instead of an error. The test
  // on replication below then decides about that case.
  int writable = 0;
  tbs_status_t st =
      t.check(nsdir_check_writable(t.vobh(), dir, require_checkout == 0 ? 1 : 0, &writable),
              __LINE__);
  // With checkin_allowed the tolerant answer stands, even in a replicated VOB. Replays and the
  // changes to a root's version 0 depend on this.
  if (st != 0 || checkin_allowed != 0) return st;
  int replicated = 0;
  if ((st = t.check(map_is_replicated(t.vobh(), &replicated), __LINE__)) != 0) return st;
  if (replicated != 0 && writable == 0) return nsdir_w_refuse(t, kMsgReplicatedCheckedIn, __LINE__);
  return 0;
}

// Whether the VOB logs the change: the log flag in a replicated VOB.
tbs_status_t logs(Frame &f, int log, bool *out) {
  *out = false;
  // A caller that wants no log entry is answered without asking whether the VOB is replicated.
  if (log == 0) return 0;
  int replicated = 0;
  const tbs_status_t st = f.check(map_is_replicated(f.vobh(), &replicated), __LINE__);
  *out = replicated != 0;
  return st;
}

// The arguments of one cataloging, gathered so that a replay can overwrite them with the logged
// values before nsdir_w_catalog sees them. The name and the event are borrowed pointers and must
// outlive the call. The initialiser in nsdir_catalog_obj is positional, so the field order
// matters.
struct Catalog {
  tbs_dbid_t dir;
  const char *name;
  tbs_dbid_t obj;
  int require_checkout;
  int no_checkout_comment;
  int checkin_allowed;
  const vob_event_info_t *event;
  int log;
  int mastership;
};

// The evil-twin check of cataloging `c` (feature level 7 and above).
tbs_status_t check_evil_twin(Frame &f, const Catalog &c, vob_mtype_t named, tbs_dbid_t dir_elem) {
  vobh_t v = f.vobh();
  int32_t level = 0;
  tbs_status_t st = f.check(map_get_feature_level(v, &level), __LINE__);
  // Level 6 leaves here with status 0, level 7 goes on. A failure to read the level leaves by the
  // same line with its own status.
  if (st != 0 || level < kLevelEvilTwins) return st;
  vob_evil_twin_info_t info{};
  if ((st = f.check(ob_evil_twin_get_info(v, &info), __LINE__)) != 0) return st;
  if ((info.level != kTwinsRefuse && info.level != kTwinsAsk) ||
      (named != kNsdirWMtypeFileElem && named != kNsdirWMtypeDirElem))
    return 0;
  db_dbid_t twin = 0, unused = 0;
  // Looks for the same name leading to another element in the directory's other versions, as the
  // message for a hit describes. Not found and a twin of 0 both mean that the name may be used.
  const int32_t db =
      db_ns_check_nsdir_ver_entry(f.dbh(), uint32_t(c.dir), uint32_t(c.obj), c.name, &twin,
                                  &unused);
  if (db == vob::logw::kDbNotFound) return 0;
  if ((st = f.check_db(db, __LINE__)) != 0) return st;
  if (twin == 0) return 0;
  char twin_name[kExtNameSize] = "";
  if ((st = f.check(obj_get_name_ext(v, twin, sizeof twin_name, twin_name), __LINE__)) != 0)
    return st;
  // A replay neither refuses nor asks: the change has already been made where it was logged, so
  // the twin is reported as a warning and the cataloging goes on. This comes before the
  // enforcement level is acted on, which keeps a replay from stopping at a prompt.
  if (f.replaying()) {
    char dir_name[kExtNameSize] = "";
    if ((st = f.check(obj_get_name_ext(v, c.dir, sizeof dir_name, dir_name), __LINE__)) != 0)
      return st;
    tbs_oid_t oid{};
    if ((st = f.check(map_obj_get_oid(v, dir_elem, &oid), __LINE__)) != 0) return st;
    char oid_text[64] = "";
    (void)tbs_oid_to_str(&oid, oid_text);
    imsg_print(IMSG_KIND_WARNING, nsdir_w_table(), kMsgReplayedTwin, c.name, dir_name, oid_text,
               twin_name);
    return 0;
  }
  if (info.level == kTwinsAsk) {
    std::vector<char> detected(kNsdirWTextSize), question(kNsdirWTextSize);
    (void)imsg_snprintf(detected.data(), kNsdirWTextSize, nsdir_w_table(), kMsgEvilTwin, c.name,
                        twin_name);
    (void)imsg_snprintf(question.data(), kNsdirWTextSize, nsdir_w_table(), kMsgCreateTwin);
    // The first text ends in a newline, so the question stands on its own line below the twin's
    // description.
    const std::string prompt = std::string(detected.data()) + question.data();
    // No is the default, and any answer other than an explicit yes fails the cataloging.
    const int answer = imsg_prompt_yes_no(IMSG_KIND_OK, prompt.c_str(),
                                          IMSG_PROMPT_YES | IMSG_PROMPT_NO, IMSG_PROMPT_NO);
    return answer == IMSG_PROMPT_YES ? 0 : f.failed(TBS_ST_ERROR, __LINE__);
  }
  imsg_print(IMSG_KIND_OUT_APP, nsdir_w_table(), kMsgEvilTwin, c.name, twin_name);
  return f.failed(TBS_ST_ERROR, __LINE__);
}

// Performs one cataloging for live calls and replays alike. Every refusal comes before the entry
// is written; the steps after it can still fail, and then rely on the transaction being dropped to
// take the entry back. Status, event and log follow in that order because the log entry needs the
// event's id.
tbs_status_t nsdir_w_catalog(Frame &f, Catalog c, const tbs_timeval_t &when) {
  vobh_t v = f.vobh();
  if (c.dir == 0 || c.obj == 0 || c.name == nullptr) return nsdir_w_invalid(f, __LINE__);
  tbs_status_t st = vob::verr::check_kind(f, kNsdirW, c.dir, nsdir_w_is_dir_version);
  if (st != 0) return st;
  vob_mtype_t named = 0;
  if ((st = f.check(vob::objr::mtype_of(v, c.obj, &named), __LINE__)) != 0) return st;
  if (!is_nameable(named))
    return f.failed(vob::objr::not_supported(kNsdirW, f.routine(), named, __LINE__), __LINE__);
  if ((st = check_modifiable(f, c.dir, c.require_checkout, c.checkin_allowed)) != 0) return st;
  if ((st = f.check(acc_check_moddir(kNsdirWOpLnname, v, c.dir, 1, c.mastership), __LINE__)) != 0)
    return st;
  const size_t length = std::strlen(c.name);
  // The empty name and the two names that stand for the directory itself and its parent can never
  // be entries.
  if (length == 0 || std::strcmp(c.name, ".") == 0 || std::strcmp(c.name, "..") == 0)
    return nsdir_w_refuse(f, kMsgInvalidName, __LINE__, c.name);
  // "notes." is refused while "notes.txt" passes. A replay accepts the trailing dot, since
  // refusing it would leave out a name that the logged change did create.
  if (c.name[length - 1] == '.' && map_is_replaying(v) == 0)
    return nsdir_w_refuse(f, kMsgWindowsName, __LINE__, c.name);
  tbs_dbid_t dir_elem = 0;
  if ((st = f.check(ver_get_elem(v, c.dir, &dir_elem), __LINE__)) != 0) return st;
  char symbol[TBS_PNAME_SIZE] = "";
  if (tbs_version_ext_pname_sil(symbol, nullptr, nullptr, 1) == 0) {
    const size_t n = std::strlen(symbol);
    // Compares the tail of the name with the version-extended naming symbol. With a name of 5
    // characters and a symbol of 2, the comparison starts at offset 3. The length test keeps that
    // offset from wrapping below zero for a short name. A match warns but does not refuse.
    if (n > 0 && length >= n && std::strcmp(c.name + length - n, symbol) == 0)
      imsg_print(IMSG_KIND_WARNING, nsdir_w_table(), kMsgXnName, c.name);
  }
  db_dbid_t present = 0;
  int32_t db = db_nsdir_ver_lookup_entry(f.dbh(), uint32_t(c.dir), c.name, &present);
  // The lookup is expected to miss. Success means that the name is taken, not found is the way on,
  // and any other code is a real error.
  if (db == 0) return nsdir_w_refuse(f, kMsgExists, __LINE__, c.name);
  if (db != vob::logw::kDbNotFound && (st = f.check_db(db, __LINE__)) != 0) return st;
  if ((st = check_evil_twin(f, c, named, dir_elem)) != 0) return st;
  tbs_dbid_t obj_crde = 0, dir_crde = 0;
  // Symbolic links are not elements and carry no component root, so both values stay 0 for them
  // and the later step that sets one is skipped as well.
  if (named != kNsdirWMtypeSlink) {
    if ((st = elem_get_crde(v, c.obj, &obj_crde)) != 0) {
      imsg_print(IMSG_KIND_ERROR, nsdir_w_table(), kMsgNoObjCrde, c.name);
      return f.failed(st, __LINE__);
    }
    if ((st = elem_get_crde(v, dir_elem, &dir_crde)) != 0) {
      imsg_print(IMSG_KIND_ERROR, nsdir_w_table(), kMsgNoDirCrde);
      return f.failed(st, __LINE__);
    }
    tbs_dbid_t lost_found = 0;
    if ((st = f.check(map_get_wk_obj(v, kNsdirWWkLostFound, &lost_found), __LINE__)) != 0)
      return st;
    // An element may enter a directory of its own component, and one without a component may enter
    // any. With 40 for the object and 50 for the directory the name is refused; with 0 and 50 it
    // passes and the object is given 50 further down. lost+found takes elements of every
    // component.
    if (dir_elem != lost_found && obj_crde != dir_crde && obj_crde != 0)
      return nsdir_w_refuse(f, kMsgOtherComponent, __LINE__);
  }
  db = db_nsdir_ver_catalog_obj(f.dbh(), uint32_t(c.dir), c.name, uint32_t(c.obj));
  if ((st = f.check_db(db, __LINE__)) != 0) return st;
  // An element that had no component joins that of the directory it has just been cataloged in.
  if (named != kNsdirWMtypeSlink && obj_crde == 0 && dir_crde != 0) {
    if ((st = elem_set_crde(v, c.obj, dir_crde, 0, nullptr)) != 0) {
      imsg_print(IMSG_KIND_ERROR, nsdir_w_table(), kMsgSetCrde, c.name);
      return f.failed(st, __LINE__);
    }
  }
  if ((st = change_fstat(f, c.dir, c.name, named, 1, when)) != 0) return st;
  char text[kNsdirWTextSize] = "";
  // The text stays empty in a replay, where no checkout comment is extended either.
  if (!f.replaying())
    (void)imsg_snprintf(text, sizeof text, nsdir_w_table(), kMsgAdded, utl_mtype_to_str(named),
                        c.name);
  tbs_dbid_t ev = 0;
  st = record_event(f, c.dir, kNsdirWOpLnname, c.event, text,
                    !f.replaying() && c.no_checkout_comment == 0, &ev);
  if (st != 0) return st;
  bool logged = false;
  if ((st = logs(f, c.log, &logged)) != 0 || !logged) return st;
  vob_oplog_data_t payload{};
  payload.op = kNsdirWLogLnname;
  vob_oplog_lnname_t &p = payload.u.lnname;
  if ((st = f.oid_of(c.dir, &p.nsdir_ver_oid, __LINE__)) != 0) return st;
  if ((st = f.oid_of(c.obj, &p.obj_oid, __LINE__)) != 0) return st;
  // The payload holds the pointer, not a copy, so the name must stay valid until log returns.
  p.name_p = const_cast<char *>(c.name);
  p.nsdir_ver_fstat_mtime = when;
  return f.log(&payload, ev, __LINE__);
}

// The arguments of one removal, with the same borrowed pointers and positional initialiser as
// Catalog. no_adoption leaves an object that lost its last name without one, and no_event skips
// both the event and the checkout comment.
struct Removal {
  tbs_dbid_t dir;
  const char *name;
  int no_adoption;
  int require_checkout;
  int no_event;
  int no_checkout_comment;
  int checkin_allowed;
  const vob_event_info_t *event;
  int log;
  int mastership;
};

// Whether the directory version is version 0 of the main branch of the VOB's root element.
tbs_status_t is_root_initial(vob::logw::Trans &t, tbs_dbid_t dir, bool *initial) {
  vobh_t v = t.vobh();
  *initial = false;
  tbs_dbid_t element = 0, root = 0, branch = 0, main = 0;
  tbs_status_t st = t.check(ver_get_elem(v, dir, &element), __LINE__);
  if (st != 0) return st;
  if ((st = t.check(map_get_wk_obj(v, kNsdirWWkRoot, &root), __LINE__)) != 0) return st;
  // Each mismatch on the way returns 0 with *initial still false, so a false answer is not an
  // error. The cheap test on the element comes first and settles it for directories other than the
  // root.
  if (element != root) return 0;
  if ((st = t.check(ver_get_branch(v, dir, &branch), __LINE__)) != 0) return st;
  if ((st = t.check(elem_get_main_branch(v, element, &main), __LINE__)) != 0) return st;
  if (branch != main) return 0;
  int checked_out = 0;
  if ((st = t.check(ver_is_checked_out(v, dir, &checked_out), __LINE__)) != 0) return st;
  // A checked-out version is never taken for the initial one, whatever number it reports.
  if (checked_out != 0) return 0;
  uint32_t number = 0;
  if ((st = t.check(ver_get_ver_num(v, dir, &number), __LINE__)) != 0) return st;
  *initial = number == 0;
  return 0;
}

// Whether a directory version still names `obj`.
tbs_status_t still_named(vob::logw::Trans &t, tbs_dbid_t obj, bool *named) {
  *named = false;
  // Walks the parent directories one at a time, since a single hit settles the question. The
  // cursor is 0 before the first call and again when the walk is exhausted.
  db_rcursor_h_t cursor = 0;
  for (;;) {
    db_dbid_t one = 0;
    int32_t count = 0;
    const int32_t db =
        db_obj_next_parent_nsdirs(t.dbh(), uint32_t(obj), 0, &cursor, 1, &one, &count);
    if (tbs_status_t st = t.check_db(db, __LINE__); st != 0) return st;
    if (count > 0) {
      *named = true;
      // Stopping early leaves the cursor open, so it is closed here; on the other way out it is
      // already 0.
      if (cursor != 0) return t.check_db(db_cursor_close(t.dbh(), &cursor), __LINE__);
      return 0;
    }
    // No row with a cursor still open means asking again, not that the object has no parent.
    if (cursor == 0) return 0;
  }
}

// The adoption of an orphan into the latest version of lost+found's main branch.
tbs_status_t adopt(Frame &f, const Removal &r, tbs_dbid_t obj, bool *adopted) {
  vobh_t v = f.vobh();
  tbs_dbid_t lost_found = 0, element = 0, branch = 0, latest = 0;
  tbs_status_t st = f.check(map_get_wk_obj(v, kNsdirWWkLostFound, &lost_found), __LINE__);
  if (st != 0) return st;
  if ((st = f.check(ver_get_elem(v, r.dir, &element), __LINE__)) != 0) return st;
  std::string name = r.name;
  // Orphans from different directories may share a name, and cataloging refuses a name already
  // present. The object's oid digits are therefore appended: "a.c" becomes "a.c." followed by the
  // digits. A name removed from lost+found itself goes back unchanged.
  if (element != lost_found) {
    tbs_oid_t oid{};
    if ((st = f.check(map_obj_get_oid(v, obj, &oid), __LINE__)) != 0) return st;
    char digits[64] = "";
    (void)tbs_oid_to_dstr(&oid, digits);
    name = name + "." + digits;
  }
  if ((st = f.check(elem_get_main_branch(v, lost_found, &branch), __LINE__)) != 0) return st;
  if ((st = f.check(branch_get_latest_ver(v, branch, &latest), __LINE__)) != 0) return st;
  // No checkout is required and a checked-in version is accepted, because the target is whatever
  // version is latest. The log flag is 0 on purpose: a replay of the logged removal runs with
  // adoption on and repeats this step itself.
  st = f.check(nsdir_catalog_obj(v, latest, name.c_str(), obj, 0, 0, 1, r.event, nullptr, 0,
                                 r.mastership),
               __LINE__);
  if (st != 0) return st;
  *adopted = true;
  imsg_print(IMSG_KIND_WARNING, nsdir_w_table(), kMsgUnreferenced, r.name);
  imsg_print(IMSG_KIND_WARNING, nsdir_w_table(), kMsgMoving, name.c_str());
  return 0;
}

// Removes one name and deals with an object that has thereby lost its last one. The object and its
// kind are read before the entry goes, as the name no longer leads to them afterwards. *out is set
// at the very end, *adopted as soon as an adoption succeeds.
tbs_status_t uncatalog(Frame &f, Removal r, const tbs_timeval_t &when, tbs_dbid_t *out,
                       bool *adopted) {
  vobh_t v = f.vobh();
  if (r.dir == 0 || r.name == nullptr || r.name[0] == '\0') return nsdir_w_invalid(f, __LINE__);
  tbs_status_t st = vob::verr::check_kind(f, kNsdirW, r.dir, nsdir_w_is_dir_version);
  if (st != 0) return st;
  if ((st = check_modifiable(f, r.dir, r.require_checkout, r.checkin_allowed)) != 0) return st;
  if ((st = f.check(acc_check_moddir(kNsdirWOpRmname, v, r.dir, 1, r.mastership), __LINE__)) != 0)
    return st;
  db_dbid_t found = 0;
  int32_t db = db_nsdir_ver_lookup_entry(f.dbh(), uint32_t(r.dir), r.name, &found);
  if (db == vob::logw::kDbNotFound) {
    // A live caller named something that is not there and gets a message. A replay instead saves
    // an oid and answers TBS_ST_REPLAY_MISSING_INPUT, so that its caller can tell missing input
    // from a failed change.
    if (f.replaying()) {
      tbs_oid_t missing{};
      reinterpret_cast<unsigned char *>(&missing)[sizeof missing - 1] = 3;
      oplog_save_missing_oid(&missing);
      return f.failed(TBS_ST_REPLAY_MISSING_INPUT, __LINE__);
    }
    return nsdir_w_refuse(f, kMsgMissing, __LINE__, r.name);
  }
  if ((st = f.check_db(db, __LINE__)) != 0) return st;
  const tbs_dbid_t obj = tbs_dbid_t(found);
  vob_mtype_t named = 0;
  if ((st = f.check(vob::objr::mtype_of(v, obj, &named), __LINE__)) != 0) return st;
  tbs_dbid_t lost_found = 0, crde = 0;
  if ((st = f.check(map_get_wk_obj(v, kNsdirWWkLostFound, &lost_found), __LINE__)) != 0) return st;
  if (named != kNsdirWMtypeSlink && (st = f.check(elem_get_crde(v, obj, &crde), __LINE__)) != 0)
    return st;
  // lost+found and any directory that is its own component root are protected, but solely in the
  // initial version of the VOB's root. From other directory versions their names may be removed.
  if (obj == lost_found || (crde != 0 && crde == obj)) {
    bool initial = false;
    if ((st = is_root_initial(f, r.dir, &initial)) != 0) return st;
    if (initial) return nsdir_w_refuse(f, obj == lost_found ? kMsgKeepLostFound : kMsgKeepComponent,
                               __LINE__);
  }
  db = db_nsdir_ver_uncatalog_obj(f.dbh(), uint32_t(r.dir), r.name);
  if ((st = f.check_db(db, __LINE__)) != 0) return st;
  if ((st = change_fstat(f, r.dir, r.name, named, -1, when)) != 0) return st;
  // Asked after the entry is gone, so the name just removed is not counted. Another name in the
  // same directory version, or in any other, keeps the object from being an orphan.
  bool named_still = false;
  if ((st = still_named(f, obj, &named_still)) != 0) return st;
  if (!named_still) {
    int replicated = 0;
    if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
    // In an unreplicated VOB an orphaned symbolic link is deleted. In a replicated one it takes
    // the way of the elements below and is adopted unless no_adoption is set.
    if (named == kNsdirWMtypeSlink && replicated == 0) {
      if ((st = f.check(obj_delete(v, obj, r.event), __LINE__)) != 0) return st;
    } else if (!is_nameable(named)) {
      return nsdir_w_unexpected(f, __LINE__);
    } else if (r.no_adoption == 0) {
      if ((st = adopt(f, r, obj, adopted)) != 0) return st;
    }
  }
  // Stays 0 when the event is suppressed, and a log entry is then written with 0 as its event.
  tbs_dbid_t ev = 0;
  if (r.no_event == 0) {
    char text[kNsdirWTextSize] = "";
    if (!f.replaying())
      (void)imsg_snprintf(text, sizeof text, nsdir_w_table(), kMsgUncataloged,
                          utl_mtype_to_str(named), r.name);
    st = record_event(f, r.dir, kNsdirWOpRmname, r.event, text,
                      !f.replaying() && r.no_checkout_comment == 0, &ev);
    if (st != 0) return st;
  }
  bool logged = false;
  if ((st = logs(f, r.log, &logged)) != 0) return st;
  if (logged) {
    vob_oplog_data_t payload{};
    payload.op = kLogRmname;
    vob_oplog_rmname_t &p = payload.u.rmname;
    if ((st = f.oid_of(r.dir, &p.nsdir_ver_oid, __LINE__)) != 0) return st;
    p.name_p = const_cast<char *>(r.name);
    p.nsdir_ver_fstat_mtime = when;
    if ((st = f.log(&payload, ev, __LINE__)) != 0) return st;
  }
  *out = obj;
  return 0;
}

// The directory version's current entries, read into `area`.
tbs_status_t nsdir_w_read_entries(vob::logw::Trans &t, stg_area_t area, tbs_dbid_t dir,
                          std::vector<tbs_dirent_t> *current) {
  uint32_t position = 0;
  int done = 0;
  std::vector<char> names(kBatchNames);
  current->reserve(kNsdirWBatch);
  while (done == 0) {
    tbs_dirent_t batch[kNsdirWBatch];
    int32_t count = 0;
    tbs_status_t st = t.check(nsdir_next_entries(t.vobh(), dir, position, names.data(),
                                                 names.size(), batch, kNsdirWBatch, &count, &done),
                              __LINE__);
    if (st != 0) return st;
    for (int32_t i = 0; i < count; ++i) {
      tbs_dirent_t e = batch[i];
      // The name points into the buffer that the next batch overwrites, so each entry gets its own
      // copy in the caller's area. The copies belong to that area and are not freed here.
      e.name = stg_area_strdup(area, batch[i].name);
      current->push_back(e);
    }
    // An empty batch ends the loop even if done was not set; going on would read batch[-1] for the
    // next position.
    if (count == 0) break;
    position = batch[count - 1].position;
  }
  return 0;
}

// Byte order by strcmp. The two merge passes of nsdir_set_entries compare with strcmp as well, and
// would miss matches if the sort used another order.
bool name_less(const tbs_dirent_t &a, const tbs_dirent_t &b) {
  return std::strcmp(a.name, b.name) < 0;
}

}  // namespace

extern "C" {

// Catalogs one name. Without an entry the arguments are used as given and the time is read from
// the VOB; with one, the logged directory, object, name, event and time replace them.
tbs_status_t nsdir_catalog_obj(vobh_t vobh, tbs_dbid_t dir_version, const char *name,
                               tbs_dbid_t obj, int require_checkout, int no_checkout_comment,
                               int checkin_allowed, const vob_event_info_t *event,
                               const vob_oplog_ent_t *entry, int log, int mastership) {
  return nsdir_w_in_write<Frame>(vobh, "nsdir_catalog_obj", [&](Frame &f) {
    Catalog c{dir_version, name,  obj, require_checkout, no_checkout_comment, checkin_allowed,
              event,       log,   mastership};
    tbs_timeval_t when{};
    if (entry != nullptr) {
      tbs_status_t st = f.replay(entry, kLnnameKinds, 1, __LINE__);
      if (st != 0) return st;
      const vob_oplog_lnname_t &p = f.payload().u.lnname;
      // Directory and object are logged as oids, since database ids belong to one replica; they
      // are translated to local ids here.
      if ((st = f.dbid_of(p.nsdir_ver_oid, &c.dir, __LINE__)) != 0) return st;
      if ((st = f.dbid_of(p.obj_oid, &c.obj, __LINE__)) != 0) return st;
      c.name = p.name_p;
      when = p.nsdir_ver_fstat_mtime;
      c.event = f.event();
      // The logged change has already passed the checkout rules, and the local version may be
      // checked in by now, so the rules are relaxed for the replay.
      c.require_checkout = 0;
      c.checkin_allowed = 1;
    } else {
      struct timeval tv {};
      if (tbs_status_t st = f.check(ob_get_time(vobh, &tv), __LINE__); st != 0) return st;
      when = now_of(tv);
    }
    return nsdir_w_catalog(f, c, when);
  });
}

// Removes one name, live or from an oplog entry. obj receives the object that was named and
// adopted tells whether it moved to lost+found; either pointer may be null.
tbs_status_t nsdir_uncatalog_obj(vobh_t vobh, tbs_dbid_t dir_version, const char *name,
                                 int no_adoption, int require_checkout, int no_event,
                                 int no_checkout_comment, int checkin_allowed,
                                 const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                                 int log, int mastership, tbs_dbid_t *obj, int *adopted) {
  if (adopted != nullptr) *adopted = 0;
  tbs_dbid_t named = 0;
  bool moved = false;
  const tbs_status_t result = nsdir_w_in_write<Frame>(vobh, "nsdir_uncatalog_obj", [&](Frame &f) {
    Removal r{dir_version,     name,  no_adoption, require_checkout, no_event,
              no_checkout_comment, checkin_allowed, event, log, mastership};
    tbs_timeval_t when{};
    if (entry != nullptr) {
      tbs_status_t st = f.replay(entry, kRmnameKinds, 1, __LINE__);
      if (st != 0) return st;
      const vob_oplog_rmname_t &p = f.payload().u.rmname;
      if ((st = f.dbid_of(p.nsdir_ver_oid, &r.dir, __LINE__)) != 0) return st;
      r.name = p.name_p;
      when = p.nsdir_ver_fstat_mtime;
      r.event = f.event();
      // A replay ignores the caller's wishes here: it adopts orphans and records the event.
      // Adoption has to be on because the original adoption was not logged separately.
      r.no_adoption = r.require_checkout = r.no_event = 0;
      r.checkin_allowed = 1;
    } else {
      struct timeval tv {};
      if (tbs_status_t st = f.check(ob_get_time(vobh, &tv), __LINE__); st != 0) return st;
      when = now_of(tv);
    }
    return uncatalog(f, r, when, &named, &moved);
  });
  // The outputs are filled after the transaction has ended well, so a failed commit does not
  // report an object as removed.
  if (result != 0) return result;
  if (obj != nullptr) *obj = named;
  if (adopted != nullptr) *adopted = moved ? 1 : 0;
  return 0;
}

tbs_status_t nsdir_uncatalog_all(vobh_t vobh, tbs_dbid_t dir_version,
                                 const vob_event_info_t *event) {
  return nsdir_w_in_write(vobh, "nsdir_uncatalog_all", [&](vob::logw::Trans &t) {
    // The latest version of lost+found's main branch is where orphans go: emptying it would
    // adopt each of its names back into it, for ever.
    tbs_dbid_t lost_found = 0, element = 0, branch = 0, latest = 0;
    tbs_status_t st = t.check(map_get_wk_obj(vobh, kNsdirWWkLostFound, &lost_found), __LINE__);
    if (st != 0) return st;
    if ((st = t.check(ver_get_elem(vobh, dir_version, &element), __LINE__)) != 0) return st;
    if (element == lost_found) {
      if ((st = t.check(elem_get_main_branch(vobh, element, &branch), __LINE__)) != 0) return st;
      if ((st = t.check(branch_get_latest_ver(vobh, branch, &latest), __LINE__)) != 0) return st;
      if (latest == dir_version) return nsdir_w_unexpected(t, __LINE__);
    }
    std::vector<char> names(kBatchNames);
    int done = 0;
    while (done == 0) {
      tbs_dirent_t batch[kNsdirWBatch];
      int32_t count = 0;
      // The position is always 0 because the entries listed before have been removed by now. With
      // 70 names that fit the buffer, the rounds take 32, 32 and 6. Passing on the last position,
      // as a plain listing does, is not needed.
      st = t.check(nsdir_next_entries(vobh, dir_version, 0, names.data(), names.size(), batch,
                                      kNsdirWBatch, &count, &done),
                   __LINE__);
      if (st != 0) return st;
      for (int32_t i = 0; i < count; ++i) {
        tbs_dbid_t obj = 0;
        int adopted = 0;
        // Runs without checkout, event or log entry and accepts a checked-in version. Adoption
        // stays on, so emptying a directory can fill lost+found.
        st = t.check(nsdir_uncatalog_obj(vobh, dir_version, batch[i].name, 0, 0, 1, 0, 1, event,
                                         nullptr, 0, 0, &obj, &adopted),
                     __LINE__);
        if (st != 0) return st;
      }
      // Guards against looping for ever on a listing that returns nothing without setting done.
      if (count == 0) break;
    }
    return 0;
  });
}

// Moves a name within one transaction by adding the new one first and removing the old one second.
// In between the object has two names, so the removal does not find it orphaned and does not send
// it to lost+found. The reverse order would.
tbs_status_t nsdir_recat_obj(vobh_t vobh, tbs_dbid_t src_version, const char *src_name,
                             tbs_dbid_t dst_version, const char *dst_name, tbs_dbid_t obj,
                             int require_checkout, const vob_event_info_t *event) {
  return nsdir_w_in_write(vobh, "nsdir_recat_obj", [&](vob::logw::Trans &t) {
    tbs_status_t st = t.check(nsdir_catalog_obj(vobh, dst_version, dst_name, obj,
                                                require_checkout, 0, 0, event, nullptr, 1, 1),
                              __LINE__);
    if (st != 0) return st;
    tbs_dbid_t named = 0;
    int adopted = 0;
    st = t.check(nsdir_uncatalog_obj(vobh, src_version, src_name, 0, require_checkout, 0, 0, 0,
                                     event, nullptr, 1, 1, &named, &adopted),
                 __LINE__);
    if (st != 0) return st;
    // The source name must have led to the object the caller meant. If it did not, failing here
    // drops the new name together with the removal.
    if (named != obj) return nsdir_w_unexpected(t, __LINE__);
    // The caller's comment goes onto the checkout comment of each checked-out version once;
    // a failure here leaves the move as it is.
    const char *comment = event != nullptr ? event->comment : nullptr;
    auto rewrite = [&](tbs_dbid_t dir) {
      int checked_out = 0;
      if (ver_is_checked_out(vobh, dir, &checked_out) != 0 || checked_out == 0) return;
      tbs_dbid_t ckout_event = 0;
      if (obj_find_event(vobh, dir, kNsdirWEvCheckout, STG_AREA_HEAP, &ckout_event, nullptr) == 0)
        (void)event_change_comment(vobh, ckout_event, comment, kNsdirWCommentAppend, nullptr);
    };
    rewrite(dst_version);
    // For a rename within one directory version the comment would otherwise be appended twice.
    if (src_version != dst_version) rewrite(src_version);
    return 0;
  });
}

// Copies the whole list in the database after checking that both ends are directory versions. It
// does not go through the cataloging code, so none of its name, component or checkout checks run
// here, and this function records no event and logs nothing.
tbs_status_t nsdir_copy(vobh_t vobh, tbs_dbid_t src_version, tbs_dbid_t dst_version) {
  return nsdir_w_in_write(vobh, "nsdir_copy", [&](vob::logw::Trans &t) {
    tbs_status_t st = vob::verr::check_kind(t, kNsdirW, src_version, nsdir_w_is_dir_version);
    if (st != 0) return st;
    if ((st = vob::verr::check_kind(t, kNsdirW, dst_version, nsdir_w_is_dir_version)) != 0)
      return st;
    return t.check_db(db_nsdir_ver_copy(t.dbh(), uint32_t(src_version), uint32_t(dst_version)),
                      __LINE__);
  });
}

// Makes a directory version's list equal to the wanted one by sorting both and merging them twice.
// It is not atomic: the reading and each group of changes have their own transaction, so a failure
// leaves the earlier groups in place. wanted must hold each name once; a repeated name is added a
// second time and refused as existing.
tbs_status_t nsdir_set_entries(vobh_t vobh, stg_area_t area, tbs_dbid_t dir_version,
                               const tbs_dirent_t *wanted, int32_t count) {
  static constexpr const char kName[] = "nsdir_set_entries";
  vob::trace_called(kNsdirW.subsystem, kName);
  if (!VOB_CHECK_HANDLE(vobh, kNsdirW.module)) return TBS_ST_ERROR;
  if (area == STG_AREA_NULL || count < 0 || (count > 0 && wanted == nullptr))
    return vob::logw::invalid(kName, kNsdirW.module, __LINE__, TBS_ST_ERROR);
  std::vector<tbs_dirent_t> current;
  {
    vob::logw::Trans r(vobh, kNsdirW.subsystem, kName, kNsdirW.module);
    if (tbs_status_t st = r.start(MAP_DB_INTENT_READ, __LINE__); st != 0) return st;
    if (tbs_status_t st = nsdir_w_read_entries(r, area, dir_version, &current); st != 0) return st;
    if (tbs_status_t st = r.end(__LINE__); st != 0) return st;
  }
  // A count of 0 gives an empty list, which is valid and removes every name.
  std::vector<tbs_dirent_t> want(wanted, wanted + count);
  std::sort(current.begin(), current.end(), name_less);
  std::sort(want.begin(), want.end(), name_less);
  // The caches are cleared so that the check below asks about the objects as they are now and not
  // as they were when the wanted list was made.
  tbs_status_t st = map_all_cache_action(vobh, VOB_CACHE_CLEAR, 0);
  if (st != 0) return st;
  for (const tbs_dirent_t &w : want) {
    tbs_oid_t oid{};
    // An object that has gone since the list was made stops the call here, before anything is
    // changed.
    if ((st = map_obj_get_oid(vobh, w.dbid, &oid)) != 0) {
      imsg_print(IMSG_KIND_ERROR, nsdir_w_table(), kNsdirWMsgChanged);
      return st;
    }
  }
  vob_event_info_t event{};
  if ((st = event_info_get_def_or_curr(vobh, area, &event)) != 0) return st;
  // Changes in groups of kGroup per write transaction; a failure aborts the open group only.
  vob::logw::Trans t(vobh, kNsdirW.subsystem, kName, kNsdirW.module);
  int in_group = 0;
  auto change = [&](auto step) -> tbs_status_t {
    // The transaction is opened by the first change of a group, so equal lists cause no write
    // transaction at all.
    if (!t.open()) {
      if (tbs_status_t s = t.start(MAP_DB_INTENT_WRITE, __LINE__); s != 0) return s;
    }
    if (tbs_status_t s = t.check(step(), __LINE__); s != 0) return s;
    // With 40 changes the groups are 16, 16 and 8, the last one being committed after the passes.
    // A replaced name is one step and counts once, so its removal and its addition share a
    // transaction.
    if (++in_group == kGroup) {
      in_group = 0;
      return t.end(__LINE__);
    }
    return 0;
  };
  auto add = [&](const tbs_dirent_t &w) {
    return nsdir_catalog_obj(vobh, dir_version, w.name, w.dbid, 1, 0, 0, &event, nullptr, 1, 1);
  };
  auto remove = [&](const tbs_dirent_t &c) {
    tbs_dbid_t obj = 0;
    int adopted = 0;
    return nsdir_uncatalog_obj(vobh, dir_version, c.name, 0, 1, 0, 0, 0, &event, nullptr, 1, 1,
                               &obj, &adopted);
  };
  // Pass 1: the wanted names not yet there.
  for (size_t i = 0, j = 0; i < want.size() && st == 0;) {
    // Once the current names are used up the result is -1, so the remaining wanted names are all
    // added. With a and c wanted and b and c present, this pass adds a, steps over b and leaves c
    // alone. Adding comes before removing so that a renamed object keeps a name throughout and is
    // not adopted by lost+found.
    const int cmp = j < current.size() ? std::strcmp(want[i].name, current[j].name) : -1;
    if (cmp < 0) {
      st = change([&] { return add(want[i]); });
      ++i;
    } else if (cmp == 0) {
      ++i;
      ++j;
    } else {
      ++j;
    }
  }
  // Pass 2: the current names not wanted, and those naming another object than wanted.
  for (size_t i = 0, j = 0; j < current.size() && st == 0;) {
    // The mirror image: 1 once the wanted names are used up, so the remaining current ones are
    // removed. In the example above this pass removes b.
    const int cmp = i < want.size() ? std::strcmp(want[i].name, current[j].name) : 1;
    if (cmp > 0) {
      st = change([&] { return remove(current[j]); });
      ++j;
    } else if (cmp == 0) {
      if (want[i].dbid != current[j].dbid)
        st = change([&] {
          // The old entry has to go first, because cataloging refuses a name that is present.
          const tbs_status_t s = remove(current[j]);
          return s != 0 ? s : add(want[i]);
        });
      ++i;
      ++j;
    } else {
      ++i;
    }
  }
  // Commits the last, partly filled group. After a failure this is skipped and that group is lost.
  if (st == 0) st = t.end(__LINE__);
  (void)event_info_free(vobh, &event);
  return st;
}

// Makes the root directory and lost+found when a VOB is created, that is when previous is negative
// and level is not. A raise of an existing VOB does nothing and answers 0.
tbs_status_t nsdir_define_default(vobh_t vobh, int32_t previous, int32_t level,
                                  const vob_event_info_t *event) {
  return nsdir_w_in_write(vobh, "nsdir_define_default", [&](vob::logw::Trans &t) {
    if (previous >= 0 || level < 0) return tbs_status_t(0);
    vob_event_info_t own{};
    // Works on a copy, so the caller's event keeps its own comment. The copy points to the local
    // buffer, which is rewritten between the two elements so that each gets its own text.
    if (event != nullptr) own = *event;
    char comment[kNsdirWTextSize] = "";
    own.comment = comment;
    (void)imsg_snprintf(comment, sizeof comment, nsdir_w_table(), kMsgRootComment);
    tbs_dbid_t root = 0, lost_found = 0, branch = 0, latest = 0;
    // The root has no parent and no name, so it is created without being cataloged.
    tbs_status_t st = t.check(nsdir_elem_create_cat(vobh, 0, nullptr, 0, &own, &root), __LINE__);
    if (st != 0) return st;
    if ((st = t.check(ob_set_wk_obj(vobh, kNsdirWWkRoot, root, 0, nullptr), __LINE__)) != 0)
      return st;
    if ((st = t.check(elem_get_main_branch(vobh, root, &branch), __LINE__)) != 0) return st;
    if ((st = t.check(branch_get_latest_ver(vobh, branch, &latest), __LINE__)) != 0) return st;
    (void)imsg_snprintf(comment, sizeof comment, nsdir_w_table(), kMsgLostFoundComment);
    // The parent must be a directory version, not an element, hence the latest version of the
    // root's main branch looked up above. The writability check is off because that version has
    // not been checked out.
    st = t.check(nsdir_elem_create_cat(vobh, latest, "lost+found", 0, &own, &lost_found),
                 __LINE__);
    if (st != 0) return st;
    return t.check(ob_set_wk_obj(vobh, kNsdirWWkLostFound, lost_found, 0, nullptr), __LINE__);
  });
}

// Names a component in version 0 of the given root's main branch. That version is not checked out,
// so the call asks for no checkout and allows a checked-in version, which also passes in a
// replicated VOB.
tbs_status_t nsdir_define_component(vobh_t vobh, tbs_dbid_t root, const char *name,
                                    tbs_dbid_t obj, const vob_event_info_t *event) {
  return nsdir_w_in_write(vobh, "nsdir_define_component", [&](vob::logw::Trans &t) {
    tbs_dbid_t branch = 0, initial = 0;
    tbs_status_t st = t.check(elem_get_main_branch(vobh, root, &branch), __LINE__);
    if (st != 0) return st;
    if ((st = t.check(branch_get_ver(vobh, branch, 0, &initial), __LINE__)) != 0) return st;
    return t.check(
        nsdir_catalog_obj(vobh, initial, name, obj, 0, 0, 1, event, nullptr, 1, 1), __LINE__);
  });
}

// Takes the name out of version 0 again, without an event or checkout comment but with a log
// entry. When root is the VOB's root element, an object that is still its own component root is
// refused by uncatalog, so that tie must be undone beforehand.
tbs_status_t nsdir_undefine_component(vobh_t vobh, tbs_dbid_t root, const char *name,
                                      const vob_event_info_t *event) {
  return nsdir_w_in_write(vobh, "nsdir_undefine_component", [&](vob::logw::Trans &t) {
    tbs_dbid_t branch = 0, initial = 0, obj = 0;
    int adopted = 0;
    tbs_status_t st = t.check(elem_get_main_branch(vobh, root, &branch), __LINE__);
    if (st != 0) return st;
    if ((st = t.check(branch_get_ver(vobh, branch, 0, &initial), __LINE__)) != 0) return st;
    return t.check(nsdir_uncatalog_obj(vobh, initial, name, 0, 0, 1, 1, 1, event, nullptr, 1, 0,
                                       &obj, &adopted),
                   __LINE__);
  });
}

tbs_status_t nsdir_elem_create_cat(vobh_t vobh, tbs_dbid_t parent, const char *name,
                                   int check_writable, const vob_event_info_t *event,
                                   tbs_dbid_t *element) {
  if (element != nullptr) *element = 0;
  tbs_dbid_t made = 0;
  const tbs_status_t result =
      nsdir_w_in_write(vobh, "nsdir_elem_create_cat", [&](vob::logw::Trans &t) {
        tbs_status_t st = 0;
        // Without a parent there is nothing to check, and the element is created uncataloged.
        if (parent != 0) {
          if ((st = vob::verr::check_kind(t, kNsdirW, parent, nsdir_w_is_dir_version)) != 0)
            return st;
          if (check_writable != 0) {
            int writable = 0;
            // Called without tolerance, so a parent that may not be changed fails here and the
            // flag itself need not be looked at.
            if ((st = t.check(nsdir_check_writable(vobh, parent, 0, &writable), __LINE__)) != 0)
              return st;
          }
        }
        tbs_dbid_t dir_type = 0;
        if ((st = t.check(map_get_wk_obj(vobh, kWkDirType, &dir_type), __LINE__)) != 0) return st;
        return t.check(elem_create_cat(vobh, parent, name, dir_type, 0, tbs_fmode_t(-1),
                                       check_writable, event, 1, nullptr, &made),
                       __LINE__);
      });
  // The id is handed out after the commit; on failure the caller keeps the 0 set at the start.
  if (result == 0 && element != nullptr) *element = made;
  return result;
}

}  // extern "C"
