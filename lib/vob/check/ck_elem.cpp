// The element checker: one file element's source containers against its pool (present,
// correctly protected, well-formed names in the element's directory), the report, and with
// fixing the protections repaired and missing containers rebuilt (ck_elem_rebuild.cpp).
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "ck_elem_priv.h"
#include "ck_priv.h"
#include "ck_tee.h"
#include "ks/hash.h"
#include "msg_rows.h"
#include "nt/unixemu.h"
#include "tbs/tbs_ident.h"
#include "tbs/tbs_uuid.h"
#include "vob/access/acc.h"
#include "vob/access/type.h"
#include "vob/object/event.h"
#include "vob/check/ck_elem.h"
#include "vob/check/ck_utl.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/obj_v.h"
#include "vob/session/pool.h"
#include "vob/session/pool_ctr.h"
#include "vob/session/pool_maint.h"
#include "vob/session/pool_prot.h"
#include "vob/session/utl_w.h"
#include "vob/session/vob_msgs.h"
#include "vob/session/vobsvr.h"
#include "vob/version/elem.h"
#include "vob/version/elem_info.h"
#include "vob/version/ver.h"

namespace {
namespace ck_elem {

using vob::ck::elem::Cont;
using vob::ck::elem::kModule;
using vob::ck::elem::Session;

// A row's position in this table is what the code uses to pick a message; the number inside the
// row is the message id, which has gaps. Position 30, for example, carries id 46. Rows must not be
// removed or reordered, since every later position would shift away from the values in ElemIndex.
constexpr vob::MsgRow kRows[] = {
    /* 0 */ {1, "Performing element integrity checking / fixing.\n"},
    /* 1 */ {2, "Completed element integrity checking / fixing.\n"},
    /* 2 */ {4, "The ability to do optimized rebinds with subset alternate containers for multi-container elements is not yet implemented.\n"},
    /* 3 */ {5, "Cloned an existing container for %d (out of %d) versions.\n"},
    /* 4 */ {6, "Attempting an optimized rebind. \nEvaluating %d alternate containers for version \"%s\"\n"},
    /* 5 */ {7, "No acceptable alternate containers available for an optimized rebind. \nResorting to unoptimized processing.\n"},
    /* 6 */ {8, "Unable to create temporary file: %s.\n"},
    /* 7 */ {9, "No data for version \"%s\" in alternate container \"%s\"\n"},
    /* 8 */ {10, "Version size mismatch for \"%s\" and cleartext file \"%s\". Expected %I64d, got %I64d bytes.\n"},
    /* 9 */ {12, "Searching pools for the element's containers...\n"},
    /* 10 */ {13, "Scanning: %s\n"},
    /* 11 */ {14, "Unable to scan '%s': %s.\n"},
    /* 12 */ {15, "Unable to cleanly close scan cursor.\n"},
    // Keeps its place and is never printed.
    /* 13 */ {16, ""},
    /* 14 */ {17, "Found %d alternate related containers.\n"},
    /* 15 */ {19, "Constructing new containers...\n"},
    // Keeps its place and is never printed.
    /* 16 */ {20, ""},
    /* 17 */ {21, "The predecessor data for version %s has changed.\n"},
    /* 18 */ {22, "\nThe desired predecessor data from '%s' could not be found. \nThe predecessor data will now be version '%s'. \n\n"},
    /* 19 */ {24, "Unable to find the data (cleartext) of %d versions (out of %d):\n"},
    /* 20 */ {25, "    %s \x01\x01" "1B%s\x01\x01" "0B %s\n"},
    /* 21 */ {26, "%d of these versions are \"interesting\" (i.e. have labels, \nsub-branches, attributes or hyperlinks).\n"},
    /* 22 */ {29, "\x01\x01" "1B\nDo you want to continue and update the VOB database \x01\x01" "0B\n(including \x01\x01" "1Birreversibly\x01\x01" "0B making %d versions 'ndata')?"},
    /* 23 */ {31, "\x01\x01" "1B\nAll %d versions were successfully recovered. \nProceed to update the VOB database?\x01\x01" "0B"},
    /* 24 */ {32, "\n\x01\x01" "1BOK. Updating the VOB database...\x01\x01" "0B\n"},
    /* 25 */ {33, "Cleaning up unused containers...\n"},
    /* 26 */ {34, "\x01\x01" "1BThe VOB database has been updated with the fixes.\x01\x01" "0B\n"},
    /* 27 */ {35, "\x01\x01" "1BThe VOB database has NOT been updated.\x01\x01" "0B\n"},
    /* 28 */ {36, "\x01\x01" "1BThe VOB database MAY have been updated with the fixes.\x01\x01" "0B\n"},
    /* 29 */ {37, "Fixing element with %d missing containers (out of %d)...\n"},
    /* 30 */ {46, "Unable to unlock the element! You will need to \n do this manually with: 'qltool unlock'\n"},
    /* 31 */ {47, "\x01\x01" "1BThe element is now unlocked.\x01\x01" "0B\n"},
    /* 32 */ {48, "\x01\x01" "1BThe element is now locked.\x01\x01" "0B\n"},
    /* 33 */ {49, "Getting element info...\n"},
    /* 34 */ {50, "Unable to determine manager for type \"%s\"\n"},
    /* 35 */ {51, "Checking status of %d referenced containers in pool \"%s\"...\n"},
    /* 36 */ {55, "The VOB database has %d malformed container references.\n"},
    /* 37 */ {56, "These problems disable the ability to actually fix problems.\n"},
    /* 38 */ {57, "\x01\x01" "1B'Force Version Rebind' Mode is ENABLED.\x01\x01" "0B\n"},
    /* 39 */ {58, "\x01\x01" "1B'Optimized Rebind' Processing is DISABLED.\x01\x01" "0B\n"},
    /* 40 */ {59, "\x01\x01" "1B\n!!! Version cleartext size consistency check is DISABLED. !!!\nDON'T CONTINUE IF THIS ISN'T INTENDED!\n\n\x01\x01" "0B"},
    /* 41 */ {60, "Element (dbid '%d') does not exist.\n"},
    /* 42 */ {61, "Not a file element (dbid '%d').\n"},
    /* 43 */ {62, "Processing element \x01\x01" "1B\"%s\"\x01\x01" "0B.\n"},
    /* 44 */ {64, "\x01\x01" "1B%d new 'ndata' versions created.\x01\x01" "0B\n"},
    /* 45 */ {66, "Unable to remove constructed temporary cleartext file \"%s\".\n"},
    /* 46 */ {69, "Element reconstruction processing was unable to locate \ndata for this version; making the version \"ndata\"\n"},
    /* 47 */ {70, "All version data was recovered.\n"},
    /* 48 */ {71, "Unable to recover data for %d versions. \nThese versions are now \"ndata\":\n"},
    /* 49 */ {72, "    %s\n"},
    /* 50 */ {73, "    %s (interesting)\n"},
    /* 51 */ {74, "Additional information for use by Orvex:\n"},
    /* 52 */ {75, "The element is healthy.\n"},
    /* 53 */ {77, "Fixed %d misprotected containers\n"},
    /* 54 */ {78, "Reconstructed containers (unable to locate data for %d versions.)\n"},
    /* 55 */ {79, "Reconstructed containers (all versions recovered).\n"},
    /* 56 */ {82, "No modifications were made.\n"},
    /* 57 */ {87, "The root version (%s) has no data.\n"},
    /* 58 */ {89, "Unable to process container \"%s\".\n"},
    /* 59 */ {90, "Unexpected pool directory for container \"%s\" : should be \"%s\"\n"},
    // Keeps its place and is never printed.
    /* 60 */ {91, ""},
    /* 61 */ {92, "Convert the container pathnames?"},
    /* 62 */ {93, "conversions are needed\n"},
    /* 63 */ {94, "Converted container pathnames.\n"},
    // Keeps its place and is never printed.
    /* 64 */ {95, ""},
    // Keeps its place and is never printed.
    /* 65 */ {96, ""},
    /* 66 */ {97, "Moving unreferenced containers to the pool's lost and found area...\n"},
    /* 67 */ {98, "The element is not setup correctly.\n"},
    /* 68 */ {99, "Element was modified by another process.\n"},
    /* 69 */ {100, "Unable to get element lock: already locked.\n"},
    /* 70 */ {101, "Unable to get element lock.\n"},
    /* 71 */ {102, "Locked for container setup processing."},
    /* 72 */ {103, "We will subsequently handle this missing container problem, continuing...\n"},
    /* 73 */ {104, "Element information changed, unable to complete container setup processing.  The element's containers have been renamed but the database still refers to the old names. Rerun setup processing.\n"},
    /* 74 */ {105, "Missing old-style containers were detected.  Attempting to locate and rebind to new containers.\n"},
    /* 75 */ {106, "Unable to fix missing containers.\n"},
    /* 76 */ {107, "Containers have been renamed but the database hasn't been updated. Rerun setup processing.\n"},
    /* 77 */ {108, "The oldest version that has missing data is:\n"},
    /* 78 */ {109, "Bypassing existing element lock.\n"},
};
// The count comes from the array itself, and the two assertions below stop the build if a row is
// added or dropped without thought, or if the ids stop ascending.
constexpr size_t kCount = sizeof kRows / sizeof kRows[0];
static_assert(kCount == 79);
static_assert(vob::ids_ascending(kRows));
// Splits the rows into one column of texts and one of ids, the shape the message table wants.
// kTable points straight into these columns, so they have to live as long as it does.
constexpr vob::MsgColumns<kCount> kColumns(kRows);

const imsg_msg_table_t kTable = {"vob_lib", "vob/ck_elem", 63, kCount, kColumns.texts.data(),
                                 kColumns.ids.data()};

// Positions in kRows, not message ids: kElemLockFailed is 70 and selects the row whose id is 101.
// Only messages printed from this source are named, so the list has gaps and is not in numeric
// order.
enum ElemIndex {
  kElemLockComment = 0,
  kElemUnlockComment = 1,
  kElemMalformedRefs = 36,
  kElemFixDisabled = 37,
  kElemForceRebind = 38,
  kElemNoOptRebind = 39,
  kElemNoSizeCheck = 40,
  kElemNotExist = 41,
  kElemNotFile = 42,
  kElemProcessing = 43,
  kElemNewNdata = 44,
  kElemUnlockFailed = 30,
  kElemUnlocked = 31,
  kElemLocked = 32,
  kElemGettingInfo = 33,
  kElemNoManager = 34,
  kElemChecking = 35,
  kElemHealthy = 52,
  kElemFixedMisprotected = 53,
  kElemReconstructedLost = 54,
  kElemReconstructedAll = 55,
  kElemNoModifications = 56,
  kElemRootNoData = 57,
  kElemWrongDir = 59,
  kElemAlreadyLocked = 69,
  kElemLockFailed = 70,
  kElemBypassLock = 78,
};

// The object kind that map_obj_get_mtype() must report before run() goes on; another kind is
// refused as not being a file element.
constexpr int32_t kMtypeFileElement = 5;
// Used twice: as the operation whose permission is checked before fixing, and as the operation
// given when the element is invalidated for a view.
constexpr int32_t kOpReconstruct = 70;
// The one repair status that gets its own message in fix(); other failures share a general one.
constexpr tbs_status_t kStProtRefused = 1051;

using vob::ck::kPnameSize;


// A variable counts as on when it is set to any non-empty text, so a value of "0" also switches
// the option on. Unset and empty both mean off.
bool env_on(const char *name) {
  const char *v = getenv(name);
  return v != nullptr && v[0] != '\0';
}


// Takes the element lock, or decides that the session may go on without it. Success does not prove
// that the lock is ours: only lock_held says so, and SessionGuard unlocks on that flag alone.
tbs_status_t lock_element(Session &s) {
  char comment[kPnameSize] = "";
  (void)imsg_snprintf(comment, sizeof comment, &kTable, kElemLockComment);
  int locked = 0;
  // A failed call and a lock already held are separate outcomes: the first is a non-zero status,
  // the second is status 0 with locked still 0.
  if (utl_obj_try_lock(s.vobh, s.element, comment, &locked, nullptr) != 0) {
    imsg_print(IMSG_KIND_ERROR, &kTable, kElemLockFailed);
    return TBS_ST_ERROR;
  }
  if (locked == 0) {
    // Someone else's lock: only a caller who locked the whole VOB may work past it.
    if (map_is_fix_cntr_ign_locks(s.vobh) != 0) {
      // lock_held stays false on this path, so the lock that belongs to someone else is still in
      // place when the session ends.
      imsg_print(IMSG_KIND_OK, &kTable, kElemBypassLock);
      return 0;
    }
    imsg_print(IMSG_KIND_ERROR, &kTable, kElemAlreadyLocked);
    return TBS_ST_ERROR;
  }
  // Set only after the lock is really obtained; from here on every exit goes through
  // unlock_element() by way of SessionGuard.
  s.lock_held = true;
  imsg_print(IMSG_KIND_OK, &kTable, kElemLocked);
  return 0;
}

// Loads what the later steps work from: main branch, element info, pool pathname and manager name.
// The steps are chained, so the first failure skips the rest, and the pool lookup can rely on
// s.info being filled.
tbs_status_t get_info(Session &s) {
  if (imsg_trace_wanted(vob::ck::kVobFacility, 1))
    imsg_print(IMSG_KIND_TRACE, &kTable, kElemGettingInfo);
  tbs_status_t st = elem_get_main_branch(s.vobh, s.element, &s.main_branch);
  if (st == 0)
    st = elem_get_elem_info(s.vobh, s.element, 0, &s.main_branch, 1, nullptr, 0, 1, &s.info);
  if (st == 0)
    st = pool_get_pname(s.vobh, s.info->source_pool, 0, sizeof s.pool_pname, s.pool_pname);
  if (st != 0) return st;
  tbs_dbid_t named_by = 0;
  st = type_find_mgr_name(s.vobh, s.info->eltype, &named_by, sizeof s.manager, s.manager);
  if (st == TBS_ST_NOT_FOUND) {
    char type_name[vob::ck::elem::kNameSize] = "??";
    if (map_obj_get_name(s.vobh, s.info->eltype, sizeof type_name, type_name) != 0)
      (void)snprintf(type_name, sizeof type_name, "??");
    imsg_print(IMSG_KIND_ERROR, &kTable, kElemNoManager, type_name);
    return TBS_ST_ERROR;
  }
  if (st != 0) return st;
  // Blanks and tabs become underscores so that the manager name stays a single word: "my mgr"
  // turns into "my_mgr".
  for (char *c = s.manager; *c != '\0'; ++c)
    if (*c == ' ' || *c == '\t') *c = '_';
  // Counts the versions that have no container before any fixing is done, so they can be told
  // apart from versions that lose their data in this session.
  for (uint32_t i = 0; i < s.info->ver_count; ++i)
    if (s.info->vers[i]->cont == nullptr) ++s.ndata_at_start;
  return 0;
}

// Examines each container the element refers to, without changing any. It builds one Cont record
// per container, gathers the totals that fix() and the final report depend on, and decides whether
// database updates must be disabled. Needs s.info, so get_info() has to run first.
tbs_status_t check(Session &s) {
  // The steps before this one must have left no transaction open on the handle; an open one is
  // logged as an internal error and ends the session.
  if (map_db_trans_in_progress(s.vobh) != 0) {
    tbs_log_int_error(vob::ck::kVobFacility, _vob_vob_msg_table_adr(), vob::ck::kVobTransInProgress,
                      kModule, __LINE__, nullptr, "ck_elem_session_int");
    return TBS_ST_ERROR;
  }
  const elem_info_t &info = *s.info;
  imsg_print(IMSG_KIND_OK, &kTable, kElemChecking, int(info.cont_count), s.pool_pname);
  for (uint32_t i = 0; i < info.ver_count; ++i) {
    const elem_info_ver_t *v = info.vers[i];
    // The root is version 0 of the main branch. The number alone is not enough, because a version
    // 0 on another branch has to be passed over. The loop stops at the first match, whether or not
    // it has data.
    if (v->ver_num != 0 || v->branch == nullptr || v->branch->dbid != s.main_branch) continue;
    // A root version without data is only warned about; checking goes on and the totals below are
    // not affected.
    if (v->cont == nullptr) {
      char idstr[vob::ck::elem::kNameSize] = "";
      (void)ver_get_idstr(s.vobh, v->dbid, sizeof idstr, idstr);
      imsg_print(IMSG_KIND_WARNING, &kTable, kElemRootNoData, idstr);
      imsg_print(IMSG_KIND_WARNING, vob::ck::elem::cmsg(), vob::ck::elem::kCmsgCallSupport);
    }
    break;
  }
  char expected[kPnameSize] = "";
  // The size passed is one less than the buffer, which keeps a byte free for the backslash
  // appended below. With the separator in place, the directory comparison gets a complete
  // directory prefix.
  tbs_status_t st = pool_get_related_source_container_dir(s.vobh, info.source_pool, &info.oid,
                                                          sizeof expected - 1, expected);
  if (st != 0) return st;
  strcat(expected, "\\");
  int32_t bogus = 0;
  for (uint32_t i = 0; i < info.cont_count; ++i) {
    elem_info_cont_t *c = info.conts[i];
    uint32_t pstate = 0;
    char *report = nullptr;
    st = pool_check_container_protections(s.vobh, info.source_pool, c->pname, s.element, &pstate,
                                          &report);
    // The report may have been allocated even though the call failed, so it is released on this
    // path as well as after normal use.
    if (st != 0) {
      if (report != nullptr) stg_free(report);
      return st;
    }
    int known = 0, overflow = 0;
    // The record and the element info entry point at each other, which lets later code go from
    // either one to the other. The records must therefore stay at the same address while more are
    // added.
    Cont &rec = s.conts.emplace_back();
    rec.cont = c;
    rec.working = c->pname;
    c->user[0] = &rec;
    // The report text is handed over here and freed right after, so the description kept in the
    // record must not depend on it.
    rec.description = ck_utl_add_fs_cont_prot_info(&s.descriptions, &s.description_total, report,
                                                   &known, &overflow);
    if (report != nullptr) stg_free(report);
    (void)ck_utl_pstate2cstate(pstate, &rec.cstate);
    // Collects the union of all container states, while the two counters below count containers.
    // One container can raise both: three containers, one of them misprotected and missing, give
    // misprotected 1 and missing 1.
    s.found |= rec.cstate;
    if ((rec.cstate & CK_CSTATE_MISPROTECTED) != 0) ++s.misprotected;
    if ((rec.cstate & CK_CSTATE_NDATA_MASK) != 0) ++s.missing;
    ck_utl_report_ref_cont_problems(s.mode, 1, nullptr, nullptr, c->pname, rec.cstate,
                                    rec.description);
    int recognized = 0, permanent = 0;
    if ((st = pool_check_source_container_pname(s.vobh, info.source_pool, c->pname, &recognized,
                                                &permanent)) != 0)
      return st;
    // A name has to be recognized as a source container name and also be a permanent one; failing
    // either makes it malformed.
    if (recognized == 0 || permanent == 0) {
      ++bogus;
      imsg_print(IMSG_KIND_WARNING, vob::ck::elem::cmsg(), vob::ck::elem::kCmsgMalformed, c->pname);
    }
    int correct = 0;
    if ((st = ck_utl_is_correct_cont_dir(expected, c->pname, &correct)) != 0) return st;
    // This test is separate from the name test above, so a container that fails both adds two to
    // the total and gets two warnings.
    if (correct == 0) {
      ++bogus;
      imsg_print(IMSG_KIND_WARNING, &kTable, kElemWrongDir, c->pname, expected);
    }
  }
  // Everything found counts as remaining until a repair succeeds and clears its bit.
  s.remaining = s.found;
  imsg_print(IMSG_KIND_OK, vob::ck::elem::cmsg(), vob::ck::elem::kCmsgInitial, s.missing,
             s.misprotected);
  // Bad names matter here only when some container also has a problem. With all containers in good
  // state there is nothing to repair, so neither the total nor the disabling below applies.
  if (bogus > 0 && s.found != 0) {
    imsg_print(IMSG_KIND_WARNING, &kTable, kElemMalformedRefs, bogus);
    // Updates are blocked only for a fixing session that was not told to ignore such names. The
    // flag does not end the session: fix() still runs and reports that updates are disabled.
    if (s.fix != 0 && s.ignore_bogus == 0) {
      s.update_disabled = true;
      imsg_print(IMSG_KIND_WARNING_PLAIN, &kTable, kElemFixDisabled);
    }
  }
  return 0;
}

// Works in two phases chosen by the mode bits: bit 2 allows protection repairs, bit 1 allows
// rebuilding missing containers. Protections come first. A failed protection repair is only
// reported, whereas a failed rebuild ends the session with its status.
tbs_status_t fix(Session &s) {
  // With no problems and no forced rebind, the invalidation for the view at the end is skipped
  // too.
  if (s.misprotected == 0 && s.missing == 0 && !s.force_rebind) return 0;
  // Disabled updates are said once; the text covers both phases.
  bool said_disabled = false;
  if (s.misprotected > 0) {
    if ((s.mode & 2u) == 0) {
      imsg_print(IMSG_KIND_OK, vob::ck::elem::cmsg(), vob::ck::elem::kCmsgSkipMisprotected);
    } else if (s.update_disabled) {
      imsg_print(IMSG_KIND_OK, vob::ck::elem::cmsg(), vob::ck::elem::kCmsgUpdatesDisabled);
      said_disabled = true;
    } else {
      imsg_print(IMSG_KIND_OK, vob::ck::elem::cmsg(), vob::ck::elem::kCmsgFixingProt,
                 s.misprotected);
      for (const Cont &rec : s.conts) {
        if ((rec.cstate & CK_CSTATE_MISPROTECTED) == 0) continue;
        imsg_print(IMSG_KIND_OK, vob::ck::elem::cmsg(), vob::ck::elem::kCmsgFixingProtOn,
                   rec.cont->pname);
        // A failed repair is reported and the other containers go on.
        const tbs_status_t st = pool_fix_container_protection(s.vobh, s.info->source_pool,
                                                              s.element, nullptr, rec.cont->pname);
        // Only successes are counted, and run() later subtracts this number from the misprotected
        // total to get the final figure.
        if (st == 0)
          ++s.fixed_misprotected;
        else
          imsg_print(IMSG_KIND_WARNING, vob::ck::elem::cmsg(),
                     st == kStProtRefused ? vob::ck::elem::kCmsgProtRefused
                                          : vob::ck::elem::kCmsgProtFailed);
      }
      // The bit is cleared only when every misprotected container was repaired. With three
      // misprotected and two repaired, it stays set and the caller still sees the problem as
      // remaining.
      if (s.fixed_misprotected >= s.misprotected) s.remaining &= ~uint32_t(CK_CSTATE_MISPROTECTED);
    }
  }
  // A forced rebind enters this phase even when nothing is missing. If the mode doesn't allow
  // rebuilding, the message about skipped missing containers is printed only when there are some.
  if (s.missing > 0 || s.force_rebind) {
    if ((s.mode & 1u) != 0 && s.update_disabled) {
      // The rebuild would rebind versions and make some "ndata" for good: not while the
      // element's container references are in doubt.
      if (!said_disabled)
        imsg_print(IMSG_KIND_OK, vob::ck::elem::cmsg(), vob::ck::elem::kCmsgUpdatesDisabled);
    } else if ((s.mode & 1u) != 0) {
      if (tbs_status_t st = vob::ck::elem::rebuild(s); st != 0) return st;
    } else if (s.missing > 0) {
      imsg_print(IMSG_KIND_OK, vob::ck::elem::cmsg(), vob::ck::elem::kCmsgSkipMissing);
    }
  }
  // Reached after both phases, also when updates were disabled or some repairs failed. The element
  // is invalidated only if a view tag was given and its directory exists under the view root; the
  // result is ignored, so a failure here does not spoil a finished repair.
  if (s.view_tag != nullptr && s.view_tag[0] != '\0') {
    char root[TBS_VIEW_ROOT_SIZE] = "";
    if (tbs_view_root(root, nullptr) == 0 && root[0] != '\0') {
      char dir[TBS_VIEW_ROOT_SIZE + kPnameSize];
      (void)snprintf(dir, sizeof dir, "%s/%s", root, s.view_tag);
      struct stat st_buf;
      if (unix_nt_stati64(dir, &st_buf) == 0)
        (void)obj_inval_elem_oid(s.vobh, &s.info->oid, s.view_tag, kOpReconstruct, 0);
    }
  }
  return 0;
}

// Whether the element was reconstructed: updated for sure, or maybe and its event is there.
bool reconstructed(const Session &s, tbs_status_t *st = nullptr) {
  // State 2 is a certain update. State 1 leaves the outcome open, and then the event recorded for
  // the update decides: if it can be found in the database, the update went through.
  if (s.state == 2) return true;
  if (s.state != 1 || s.event == 0) return false;
  // Asked outside any transaction of the session: a miss only ends the lookup's own read.
  tbs_dbid_t obj = 0;
  const tbs_status_t got = event_get_obj(s.vobh, s.event, &obj, nullptr);
  // Not finding the event is a plain "no". Other lookup failures also return false, but are handed
  // to a caller that supplied st, so that run() can tell "no" from "could not find out".
  if (got != 0 && got != TBS_ST_NOT_FOUND && st != nullptr) *st = got;
  return got == 0;
}

// Runs the session in a fixed order: validate the element, find its display name, lock, load,
// check, fix, then fill in the results. The output pointers are written without a null test, and
// an early failure leaves them untouched.
tbs_status_t run(Session &s, uint32_t *found, uint32_t *remaining, int32_t *ndata,
                 int32_t *unref) {
  if (s.force_rebind) imsg_print(IMSG_KIND_OK, &kTable, kElemForceRebind);
  if (s.no_opt_rebind) imsg_print(IMSG_KIND_OK, &kTable, kElemNoOptRebind);
  if (s.no_size_check) imsg_print(IMSG_KIND_OK, &kTable, kElemNoSizeCheck);
  // The environment can switch this on for any caller, even one that passed 0; it can't switch off
  // what a caller asked for.
  if (s.ignore_bogus == 0 && env_on("QUILLON_CK_ELEM_IGNORE_BOGUS_PNAMES")) {
    s.ignore_bogus = 1;
    imsg_print(IMSG_KIND_OK, "\n\"ignore bogus pnames\" is ENABLED.\n\n", -1);
  }
  int32_t mtype = 0;
  // Every failure of this lookup is reported as an element that does not exist; a successful
  // lookup with the wrong kind gets the other message.
  const tbs_status_t exists = map_obj_get_mtype(s.vobh, s.element, &mtype);
  if (exists != 0 || mtype != kMtypeFileElement) {
    tbs_log_int_error(vob::ck::kVobFacility, vob::ck::common_table(), vob::ck::kCommonInvalidArgs,
                      kModule, __LINE__, nullptr, "ck_elem_session_int");
    imsg_print(IMSG_KIND_ERROR, &kTable, exists != 0 ? kElemNotExist : kElemNotFile,
               int(s.element));
    return TBS_ST_ERROR;
  }
  tbs_status_t st = ck_elem_get_elem_pname(s.vobh, s.element, s.view_tag, sizeof s.display,
                                           s.display);
  if (st != 0) return st;
  imsg_print(IMSG_KIND_OK, &kTable, kElemProcessing, s.display);
  // The lock comes before the element info is read, so that what check() and fix() work from was
  // loaded with the lock in place. A check without fixing takes the lock only when the caller asks
  // for it.
  if ((s.fix != 0 || s.lock != 0) && (st = lock_element(s)) != 0) return st;
  if ((st = get_info(s)) != 0 || (st = check(s)) != 0) return st;
  if (s.fix != 0 && (st = fix(s)) != 0) return st;
  *found = s.found;
  *remaining = s.remaining;
  tbs_status_t read_back = 0;
  // The rebuild counters are trusted only if the update is known to have reached the database;
  // otherwise both results are reported as 0. If that can't be determined, the session fails, with
  // found and remaining already written.
  const bool rebuilt = reconstructed(s, &read_back);
  if (read_back != 0) return read_back;
  *ndata = rebuilt ? s.new_ndata : 0;
  *unref = rebuilt ? s.unreferenced : 0;
  if (s.fix != 0) {
    // The differences are cut off at zero when printed: 2 missing and 3 fixed shows 0, not -1.
    const int32_t missing = s.missing - s.fixed_missing;
    const int32_t misprotected = s.misprotected - s.fixed_misprotected;
    imsg_print(IMSG_KIND_OK, vob::ck::elem::cmsg(), vob::ck::elem::kCmsgFinal,
               missing > 0 ? missing : 0, misprotected > 0 ? misprotected : 0);
  }
  if (*ndata > 0) imsg_print(IMSG_KIND_OK, &kTable, kElemNewNdata, *ndata);
  return 0;
}

// The unlock comment: what was found and what was done.
void unlock_element(Session &s) {
  std::string comment;
  char line[kPnameSize];
  // Formats one message into the shared line buffer and appends it. Clearing the buffer first
  // means a failed format can't repeat the previous line. Each line is limited by the buffer, but
  // the whole comment is not.
  auto add = [&](const imsg_msg_table_t *t, int index, auto... args) {
    line[0] = '\0';
    (void)imsg_snprintf(line, sizeof line, t, index, args...);
    comment += line;
  };
  add(&kTable, kElemUnlockComment);
  if (s.found != 0) {
    add(vob::ck::elem::cmsg(), vob::ck::elem::kCmsgInitial, s.missing, s.misprotected);
    if (s.fixed_misprotected >= 1) add(&kTable, kElemFixedMisprotected, s.fixed_misprotected);
    // No status pointer is passed, so a failed event lookup counts as not reconstructed here; the
    // unlock goes ahead regardless.
    if (reconstructed(s)) {
      if (s.new_ndata >= 1)
        add(&kTable, kElemReconstructedLost, s.new_ndata);
      else
        add(&kTable, kElemReconstructedAll);
    } else if (s.fixed_misprotected == 0) {
      add(&kTable, kElemNoModifications);
    }
  } else {
    add(&kTable, kElemHealthy);
  }
  // This runs from a destructor and has no status to return, so a failed unlock is made known by a
  // message that tells the user how to do it by hand.
  if (utl_obj_unlock(s.vobh, s.element, comment.c_str()) != 0)
    imsg_print(IMSG_KIND_ERROR, &kTable, kElemUnlockFailed);
  else
    imsg_print(IMSG_KIND_OK, &kTable, kElemUnlocked);
}

// Frees the session on every exit: a fault passing through aborts the handle's transaction
// first, and the element lock and the ignore-locks mode go with the session.
class SessionGuard {
 public:
  // Remembers how many exceptions were in flight at the start. A higher number in the destructor
  // means a new one is unwinding this scope, which still works if the session itself was started
  // during another unwinding.
  explicit SessionGuard(Session *s) : s_(s), faults_(std::uncaught_exceptions()) {}
  // The order matters. The transaction is aborted before the unlock, which may look up the event.
  // Messages are printed before the transcript is detached, and the area goes last because the
  // transcript hookup was created with it.
  ~SessionGuard() {
    db_db_h_t dbh = nullptr;
    if (std::uncaught_exceptions() > faults_ && map_db_trans_in_progress(s_->vobh) != 0 &&
        map_get_dbh(s_->vobh, 0, 0, &dbh) == 0)
      (void)map_db_abort_trans(s_->vobh, &dbh);
    // Only a mode this session switched on is switched off; one that was already set by the caller
    // is left as it was.
    if (s_->set_ign_locks) (void)map_set_fix_cntr_ign_locks(s_->vobh, 0);
    if (s_->lock_held) unlock_element(*s_);
    // The closing message is printed only when the transcript hookup was set up, so a session that
    // failed at that point does not announce an end without a start.
    if (s_->tee.count != 0)
      imsg_print(IMSG_KIND_OK, vob::ck::elem::cmsg(), vob::ck::elem::kCmsgEnd);
    vob::ck::tee_remove(&s_->tee);
    vob::ck::elem::free_alternates(*s_);
    hash_delete_ht(&s_->descriptions);
    (void)elem_info_free(&s_->second);
    (void)elem_info_free(&s_->info);
    stg_delete_area(&s_->area);
  }
  SessionGuard(const SessionGuard &) = delete;
  SessionGuard &operator=(const SessionGuard &) = delete;

 private:
  Session *s_;
  int faults_;
};

}  // namespace ck_elem
}  // namespace

namespace vob::ck::elem {

const imsg_msg_table_t *table() { return &ck_elem::kTable; }
const imsg_msg_table_t *cmsg() { return _ck_cmsg_vob_msg_table_adr(); }
bool trace(int level) { return imsg_trace_wanted(kFacility, level) != 0; }
// Reports an unexpected condition under this module's name and gives back the status to return, so
// callers can write it as a single return statement.
tbs_status_t internal(int line) { return vob::ck::unexpected(kModule, line); }

// The element info entry carries its Ver record in its user pointer. The session is not used here;
// a null entry gives null.
Ver *ver_of(Session &, const elem_info_ver_t *v) {
  return v != nullptr ? static_cast<Ver *>(v->user) : nullptr;
}
// Looks the version up in s.info only. Null covers both an unknown version and an entry that has
// no record attached yet.
Ver *ver_of(Session &s, tbs_dbid_t version) {
  elem_info_ver_t *entry = nullptr;
  if (elem_info_get_ver(s.info, version, &entry) != 0) return nullptr;
  return ver_of(s, entry);
}

}  // namespace vob::ck::elem

extern "C" {

// The session with the flag that lets malformed container names through (the setup mode's).
tbs_status_t ck_elem_session_int(vobh_t vobh, const char *view_tag, tbs_dbid_t element,
                                 uint32_t mode, int lock, int fix, int no_confirm,
                                 uint32_t loss_time_low, uint32_t loss_time_high, int vob_locked,
                                 FILE *transcript, int ignore_bogus, uint32_t *problems_found,
                                 uint32_t *problems_remaining, int32_t *ndata_created,
                                 int32_t *unref_containers) {
  // Refused before anything is allocated or locked, so this exit needs no cleanup. check() asks
  // again after the element info has been read.
  if (map_db_trans_in_progress(vobh) != 0) {
    tbs_log_int_error(vob::ck::kVobFacility, _vob_vob_msg_table_adr(), vob::ck::kVobTransInProgress,
                      vob::ck::elem::kModule, __LINE__, nullptr, "ck_elem_session_int");
    return TBS_ST_ERROR;
  }
  if (!ck_elem::env_on("QUILLON_CHECKVOB_DISABLE_FEATURE_CHECK")) {
    vobsvr_handle_t *h = nullptr;
    // Starts as a refusal, and only an answer of 0 lets the session go on. A missing server handle
    // or a failed call is therefore treated like an unsupported feature.
    int32_t answer = 1;
    if (map_get_vobsvrh(vobh, &h) != 0 ||
        vobsvr_feature_check(h, "checkvob", 1, &answer, nullptr) != 0 || answer != 0) {
      imsg_print(IMSG_KIND_ERROR, vob::ck::elem::cmsg(), vob::ck::elem::kCmsgVersionMismatch);
      return TBS_ST_ERROR;
    }
  }
  vob::ck::elem::Session s;
  s.vobh = vobh;
  s.view_tag = view_tag;
  s.element = element;
  // Mode 0 means everything: 15 sets the four low bits, among them the two that fix() tests for
  // rebuilding and for protections.
  s.mode = mode == 0 ? 15u : mode;
  s.lock = lock;
  s.fix = fix;
  s.no_confirm = no_confirm;
  s.ignore_bogus = ignore_bogus;
  s.loss_low = loss_time_low;
  s.loss_high = loss_time_high;
  s.marker.marker = true;
  if ((s.area = stg_create_area(1024)) == nullptr) return vob::ck::elem::internal(__LINE__);
  // Declared after the session so that it is destroyed first, while the session's fields still
  // exist. The area is created before it, so its failure can return directly; every later exit is
  // cleaned up by the guard.
  ck_elem::SessionGuard guard(&s);
  if (!vob::ck::tee_install(&s.tee, s.area, transcript)) return vob::ck::elem::internal(__LINE__);
  imsg_print(IMSG_KIND_OK, vob::ck::elem::cmsg(), vob::ck::elem::kCmsgStart);
  tbs_status_t st = 0;
  // Permission is needed only for fixing; a plain check passes without this test.
  if (fix != 0) st = acc_check_simple(ck_elem::kOpReconstruct, vobh);
  if (st == 0 && fix != 0 && vob_locked != 0) {
    st = map_set_fix_cntr_ign_locks(vobh, 1);
    // Records whether the mode was really set here, which is what the guard goes by when it resets
    // it. The mode is what later allows lock_element() to pass an existing lock.
    s.set_ign_locks = st == 0;
  }
  if (st == 0) {
    s.force_rebind = ck_elem::env_on("QUILLON_CK_ELEM_FORCE_REBIND");
    s.no_opt_rebind = ck_elem::env_on("QUILLON_CK_ELEM_DISABLE_OPT_REBIND");
    s.no_size_check = ck_elem::env_on("QUILLON_CK_ELEM_DISABLE_VER_SIZE_CHECK");
    st = ck_elem::run(s, problems_found, problems_remaining, ndata_created, unref_containers);
  }
  if (st != 0)
    imsg_print(IMSG_KIND_ERROR, vob::ck::elem::cmsg(), vob::ck::elem::kCmsgUnableFor, s.display);
  return st;
}

const imsg_msg_table_t *_ck_elem_vob_msg_table_adr(void) { return &ck_elem::kTable; }

// The ordinary entry point: the same session with malformed names not ignored, though the
// environment can still turn that on in run().
tbs_status_t ck_elem_session(vobh_t vobh, const char *view_tag, tbs_dbid_t element, uint32_t mode,
                             int lock, int fix, int no_confirm, uint32_t loss_time_low,
                             uint32_t loss_time_high, int vob_locked, FILE *transcript,
                             uint32_t *problems_found, uint32_t *problems_remaining,
                             int32_t *ndata_created, int32_t *unref_containers) {
  return ck_elem_session_int(vobh, view_tag, element, mode, lock, fix, no_confirm, loss_time_low,
                             loss_time_high, vob_locked, transcript, 0, problems_found,
                             problems_remaining, ndata_created, unref_containers);
}

// Gives a printable name for the element: its pathname, or its object id when the lookup succeeds
// but leaves the name empty. A failed pathname lookup is returned as it is and does not fall back
// to the id.
tbs_status_t ck_elem_get_elem_pname(vobh_t vobh, tbs_dbid_t element, const char *view_tag,
                                    size_t size, char *buffer) {
  tbs_status_t st = ck_utl_obj_to_pname(vobh, element, view_tag, size, buffer);
  if (st != 0 || (size > 0 && buffer[0] != '\0')) return st;
  // Without a pathname in the view the element is shown by its object id.
  tbs_oid_t oid{};
  if ((st = map_obj_get_oid(vobh, element, &oid)) != 0) return st;
  char text[64] = "";
  (void)tbs_oid_to_str(&oid, text);
  // The terminating zero needs room as well, so an id of 40 characters takes a buffer of at least
  // 41. A size of 0 also ends here, since no text fits, and nothing is written.
  if (strlen(text) >= size) return vob::ck::too_small(vob::ck::elem::kModule, __LINE__);
  memcpy(buffer, text, strlen(text) + 1);
  return 0;
}

}  // extern "C"
