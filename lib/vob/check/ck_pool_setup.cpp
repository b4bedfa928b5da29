// The setup of a VOB's pools for checking: the installed type managers, the pools' identity
// files, and for source pools the container pathnames of every file element, with the results
// and a verdict.  Everything printed is also written to the transcript of the log directory.
#include <cstring>
#include <string>

#include "ck_pool_priv.h"
#include "ck_tee.h"
#include "vob/check/ck_elem.h"
#include "vob/check/ck_psop.h"
#include "vob/object/ob_d.h"

namespace vob::ck::pool {

namespace {

// Checks, and with fixing on sets up, what a VOB's pools need before a pool check. ck_pool_setup
// fills one CkPoolSetupSetup, hands it to a guard and calls ck_pool_setup_run, which opens the log
// set, installs the tee and then goes through the sections in print order. Each section notes a
// shortfall in the shared problem flag and carries on, while a failing call ends the run at once.
// The type managers and the file elements are looked at for pool kind 1 only. The flag alone
// decides the verdict at the end.
constexpr const char kCkPoolSetupModule[] = "ck_pool_setup";
constexpr int32_t kCkPoolSetupMtypeFileElement = 5;

// Indexes into table(), passed along with it to imsg_print, bold and format. A value has to match
// its entry in that table, and the arguments at the call have to match that entry's text.
enum CkPoolSetupIndex {
  kCkPoolSetupCheckingTmgrs = 30,
  kCkPoolSetupTmgrsOk = 32,
  kCkPoolSetupTmgrsNotSetup = 50,
  kCkPoolSetupVobLines = 7,
  kCkPoolSetupEnabled = 18,
  kCkPoolSetupDisabled = 21,
  kTranscript = 59,
  kRule = 60,
  kPerforming = 61,
  kFixIs = 63,
  kCkPoolSetupCheckingRoots = 64,
  kRootsSetUp = 65,
  kRootsNotSetUp = 66,
  kCheckingConts = 67,
  kCounting = 68,
  kDot = 69,
  kCkPoolSetupProcessing = 70,
  kElemNotSetUp = 71,
  kDbidText = 72,
  kResults = 73,
  kChecked = 74,
  kOrigOk = 75,
  kSetUpOk = 76,
  kCkPoolSetupSkipped = 77,
  kFailed = 78,
  kOverall = 79,
  kContsSetUp = 80,
  kContsNotSetUp = 81,
  kAllSetUp = 82,
  kNotAllSetUp = 83,
};

// The counters of ck_elem_setup_elem, in its order.
enum CkPoolSetupCounter { kElemsChecked = 0, kElemsOrigOk = 1, kElemsSetUpOk = 2, kElemsFailed = 3,
               kElemsSkipped = 4 };

// State of one run, shared by the sections and the guard. The defaults matter: the guard may run
// before the log set, transcript or tee exist, and it then finds set_open false and the pointers
// null.
struct CkPoolSetupSetup {
  vobh_t vobh = nullptr;
  const char *view_tag = "";
  int fix = 0, force = 0, require_locked = 0;
  vob_poolkind_t kind = 0;
  int32_t batch = 128;
  stg_area_t area = nullptr;
  char *pname = nullptr;  // the area's pathname buffer (1024 bytes)
  log_set_t set{};
  bool set_open = false;
  log_t *transcript = nullptr;
  Tee tee;
  bool problem = false;
  // Running totals over the whole element pass, indexed by CkPoolSetupCounter. ck_elem_setup_elem
  // adds to them, so one element's outcome shows only as a difference.
  uint32_t counters[CK_ELEM_SETUP_STAT_COUNT] = {};
};

// Walks the file elements in batches; `each` sees every dbid in database order.
template <class Each>
tbs_status_t walk_elements(CkPoolSetupSetup &s, Each each) {
  // The cursor carries the position from one ob_next_objs call to the next, and null ends the
  // walk. A non-zero status from `each` also ends it.
  ob_cursor_t *cursor = nullptr;
  // Serves as a zero-filled buffer of s.batch ids, which is why the batch size must be positive.
  std::basic_string<tbs_dbid_t> batch(size_t(s.batch), 0);
  do {
    int32_t n = 0;
    if (tbs_status_t st =
            ob_next_objs(s.vobh, kCkPoolSetupMtypeFileElement, &cursor, s.batch, batch.data(), &n);
        st != 0) {
      (void)ob_cursor_close(s.vobh, &cursor);
      // The status that stopped the walk is returned, not that of closing the cursor.
      return st;
    }
    if (cursor == nullptr) break;
    if (tbs_status_t st = each(batch.data(), n); st != 0) {
      (void)ob_cursor_close(s.vobh, &cursor);
      return st;
    }
  } while (cursor != nullptr);
  return 0;
}

// Walks the elements twice: first only to count them, so that the second walk can show how many
// remain beside each one. An element that can't be set up is reported and the walk goes on; only a
// failure of the walk itself is returned.
tbs_status_t element_pass(CkPoolSetupSetup &s) {
  const char *kind = utl_poolkind_to_str(s.kind);
  blank();
  bold(table(), kCheckingConts, kind);
  imsg_print(IMSG_KIND_OK, table(), kCounting);
  uint64_t total = 0, printed_for = 0;
  tbs_status_t st = walk_elements(s, [&](const tbs_dbid_t *, int32_t n) -> tbs_status_t {
    total += uint64_t(n);
    // Prints a dot when the count, rounded up to units of 500, grows. With batches of 128, the
    // first batch gives 1 and a dot, totals of 256 and 384 still give 1, and 512 gives 2 and the
    // next dot.
    if ((total + 499) / 500 > printed_for) {
      printed_for = (total + 499) / 500;
      imsg_print(IMSG_KIND_OK, table(), kDot);
    }
    return 0;
  });
  if (st != 0) return st;
  blank();
  uint64_t i = 0;
  st = walk_elements(s, [&](const tbs_dbid_t *dbids, int32_t n) -> tbs_status_t {
    for (int32_t k = 0; k < n; ++k) {
      const tbs_dbid_t elem = dbids[k];
      ++i;
      imsg_print(IMSG_KIND_OK, table(), kCkPoolSetupProcessing, unsigned(elem),
                 static_cast<unsigned long>(total - i));
      // Taken before the call, to tell afterwards whether this element raised either of the good
      // counters.
      const uint32_t orig = s.counters[kElemsOrigOk], ok = s.counters[kElemsSetUpOk];
      const tbs_status_t r =
          ck_elem_setup_elem(s.vobh, s.view_tag, elem, s.fix, s.force, s.require_locked,
                             s.transcript != nullptr ? s.transcript->stream : nullptr, s.counters);
      // A zero status isn't enough: an element that was neither fine already nor set up now, a
      // skipped one for instance, also counts as a problem.
      if (r != 0 || (s.counters[kElemsOrigOk] == orig && s.counters[kElemsSetUpOk] == ok)) {
        s.problem = true;
        s.pname[0] = '\0';
        // The message needs some name for the element, so when no pathname can be found the text
        // is made from its dbid.
        if (ck_utl_obj_to_pname(s.vobh, elem, s.view_tag, kPnameSize, s.pname) != 0 ||
            s.pname[0] == '\0')
          (void)imsg_snprintf(s.pname, kPnameSize, table(), kDbidText,
                              static_cast<unsigned long>(elem));
        imsg_print(IMSG_KIND_OK, table(), kElemNotSetUp, s.pname);
      }
    }
    return 0;
  });
  if (st != 0) return st;
  imsg_print(IMSG_KIND_OK, table(), kResults);
  imsg_print(IMSG_KIND_OK, table(), kChecked, int(s.counters[kElemsChecked]));
  imsg_print(IMSG_KIND_OK, table(), kOrigOk, int(s.counters[kElemsOrigOk]));
  imsg_print(IMSG_KIND_OK, table(), kSetUpOk, int(s.counters[kElemsSetUpOk]));
  imsg_print(IMSG_KIND_OK, table(), kCkPoolSetupSkipped, int(s.counters[kElemsSkipped]));
  imsg_print(IMSG_KIND_OK, table(), kFailed, int(s.counters[kElemsFailed]));
  return 0;
}

// Does the work in print order and leaves all cleanup to the caller's guard, so it can return from
// any point. A shortfall found along the way yields TBS_ST_ERROR only after the summary is
// printed.
tbs_status_t ck_pool_setup_run(CkPoolSetupSetup &s, const char *log_dir, int new_log_dir) {
  // The flag is passed inverted: a new_log_dir of 0 becomes 1 here, and any other value becomes 0.
  tbs_status_t st = log_set_create(s.area, log_dir, new_log_dir == 0 ? 1 : 0, &s.set);
  if (st != 0) {
    imsg_print(IMSG_KIND_ERROR, cmsg(), kCmsgLogSet, log_dir != nullptr ? log_dir : "",
               tbs_strerror(st));
    return st;
  }
  // Set only once the set exists, because the guard destroys the set on the strength of this flag.
  s.set_open = true;
  if ((st = log_set_create_log(&s.set, "transcript", &s.transcript)) != 0) {
    const std::string pname = std::string(s.set.dir != nullptr ? s.set.dir : "") + "\\transcript";
    imsg_print(IMSG_KIND_ERROR, cmsg(), kCmsgLogFile, pname.c_str(), tbs_strerror(st));
    s.transcript = nullptr;
    return st;
  }
  // Output from here on reaches the transcript too; the two log errors above come before it.
  if (!tee_install(&s.tee, s.area, s.transcript->stream))
    return unexpected(kCkPoolSetupModule, __LINE__);
  const char *kind = utl_poolkind_to_str(s.kind);
  const char *transcript = s.transcript->pname != nullptr ? s.transcript->pname : "";
  tbs_oid_t replica{};
  const char *stg = nullptr, *host = nullptr, *host_local = nullptr;
  st = map_get_replica_oid(s.vobh, &replica);
  if (st == 0) st = map_get_stg_pname(s.vobh, &stg);
  if (st == 0) st = map_get_fsname(s.vobh, &host, &host_local);
  if (st != 0) return st;
  char oid[64] = "";
  (void)tbs_oid_to_str(&replica, oid);
  imsg_print(IMSG_KIND_OK, table(), kCkPoolSetupVobLines, host, host_local, stg, oid);
  blank();
  imsg_print(IMSG_KIND_OK, table(), kTranscript, transcript);
  blank();
  imsg_print(IMSG_KIND_OK, table(), kRule);
  bold(table(), kPerforming, kind);
  // Held in named strings so that the c_str() pointers stay valid for the print below.
  const std::string on = format(table(), kCkPoolSetupEnabled),
                    off = format(table(), kCkPoolSetupDisabled);
  imsg_print(IMSG_KIND_OK, table(), kFixIs, s.fix != 0 ? on.c_str() : off.c_str());
  // Stays true for other pool kinds, whose summary leaves the type manager line out.
  bool tmgrs_ok = true;
  if (s.kind == 1) {
    blank();
    bold(table(), kCkPoolSetupCheckingTmgrs);
    int32_t missing = 0;
    if ((st = check_type_managers(s.area, &missing)) != 0) return st;
    tmgrs_ok = missing == 0;
    if (!tmgrs_ok) s.problem = true;
    imsg_print(IMSG_KIND_OK, table(), tmgrs_ok ? kCkPoolSetupTmgrsOk : kCkPoolSetupTmgrsNotSetup);
  }
  blank();
  bold(table(), kCkPoolSetupCheckingRoots, kind);
  int32_t missing_id = 0;
  // Fixing sets up the missing identity files, otherwise they are only looked for. Both calls
  // report through missing_id, which is separate from the status.
  st = s.fix != 0 ? ck_pool_setup_pool_id_info(s.vobh, s.area, s.kind, s.force, &missing_id)
                  : ck_pool_check_pool_roots(s.vobh, s.area, s.kind, &missing_id);
  if (st != 0) return st;
  if (missing_id != 0) s.problem = true;
  // Chosen once so that the section and the summary can't disagree.
  const int roots_line = missing_id == 0 ? kRootsSetUp : kRootsNotSetUp;
  imsg_print(IMSG_KIND_OK, table(), roots_line, kind);
  if (s.kind == 1 && (st = element_pass(s)) != 0) return st;
  blank();
  bold(table(), kOverall, kind);
  if (s.kind == 1)
    imsg_print(IMSG_KIND_OK, table(), tmgrs_ok ? kCkPoolSetupTmgrsOk : kCkPoolSetupTmgrsNotSetup);
  imsg_print(IMSG_KIND_OK, table(), roots_line, kind);
  if (s.kind == 1)
    imsg_print(IMSG_KIND_OK, table(),
               s.counters[kElemsSkipped] + s.counters[kElemsFailed] == 0 ? kContsSetUp
                                                                           : kContsNotSetUp);
  blank();
  imsg_print(IMSG_KIND_OK, table(), kTranscript, transcript);
  blank();
  if (!s.problem) {
    bold(table(), kAllSetUp, kind);
    return 0;
  }
  // Formatted first and then passed as an argument of "%s", so a percent sign in the text is not
  // read as a format.
  const std::string text = format(table(), kNotAllSetUp, kind);
  imsg_print(IMSG_KIND_ERROR, IMSG_STYLE_BOLD_ON "%s" IMSG_STYLE_BOLD_OFF, -1, text.c_str());
  return TBS_ST_ERROR;
}

// Puts everything back on every exit, a fault's too.
class CkPoolSetupSetupGuard {
 public:
  explicit CkPoolSetupSetupGuard(CkPoolSetupSetup *s) : s_(s) {}
  // The order is needed: the tee writes to the transcript's stream, so it goes before the log set
  // is destroyed. The area goes last because the tee and the log set were both given it.
  ~CkPoolSetupSetupGuard() {
    tee_remove(&s_->tee);
    s_->transcript = nullptr;
    if (s_->set_open) (void)log_set_destroy(&s_->set);
    stg_delete_area(&s_->area);
  }
  CkPoolSetupSetupGuard(const CkPoolSetupSetupGuard &) = delete;
  CkPoolSetupSetupGuard &operator=(const CkPoolSetupSetupGuard &) = delete;

 private:
  CkPoolSetupSetup *s_;
};

}  // namespace

}  // namespace vob::ck::pool

// Entry point. Null view_tag is taken as an empty string, and the result is 0 only when no problem
// was found.
extern "C" tbs_status_t ck_pool_setup(vobh_t vobh, const char *view_tag, const char *log_dir,
                                      int new_log_dir, int fix, int force, int require_locked,
                                      int32_t poolkind, int32_t batch) {
  using namespace vob::ck::pool;
  vob::trace_called(vob::ck::kPoolFacility, "ck_pool_setup");
  if (tbs_status_t st = prelude(vobh, "ck_pool_setup", fix, require_locked); st != 0) return st;
  CkPoolSetupSetup s;
  s.vobh = vobh;
  s.view_tag = view_tag != nullptr ? view_tag : "";
  s.fix = fix;
  s.force = force;
  s.require_locked = require_locked;
  s.kind = poolkind;
  // Keeps the batch within 1 to 128: 0, -5 and 500 all become 128, while 40 stays 40.
  s.batch = batch <= 0 || batch > 128 ? 128 : batch;
  if ((s.area = stg_create_area(512)) == nullptr)
    return vob::ck::unexpected("ck_pool_setup", __LINE__);
  // Declared after s, so it is destroyed first and still finds s alive. Each return below goes
  // through it.
  CkPoolSetupSetupGuard guard(&s);
  if ((s.pname = static_cast<char *>(stg_alloc(s.area, vob::ck::kPnameSize))) == nullptr)
    return vob::ck::unexpected("ck_pool_setup", __LINE__);
  return ck_pool_setup_run(s, log_dir, new_log_dir);
}
