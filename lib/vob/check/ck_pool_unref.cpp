// The unreferenced-container pass of a pool checker session: the files of each selected pool
// are classified against the containers the referenced pass recorded and the database
// (referenced, kept for deferred deletion, maybe needed to repair a broken object, under age,
// or unreferenced), and with fixing the unreferenced ones move into the pool's lost+found.
// The data file unref_cont_data lists every file that is not referenced.

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <exception>
#include <string>

#include "ck_pool_priv.h"
#include "ks/fileutl_name.h"
#include "obj_priv.h"
#include "vob/check/ck_psop.h"
#include "vob/session/map_db.h"
#include "vob/session/pool.h"
#include "vob/session/pool_maint.h"
#include "vob/session/utl_obj.h"
#include "vob/session/vob_msgs.h"

namespace vob::ck::pool {

namespace {

// Finds container files in the selected pools that nothing refers to and, with fixing, moves them
// to lost+found. ck_pool_unref_run builds the lookup tables, then scans pool by pool; each batch
// is classified, counted and reported, and the unreferenced files are copied into the session's
// unrefs array. That array feeds the move step and then the data file, in that order. Check and
// fix are each a phase with a start and an end, and hooks are called along the way. A hook that
// declines a step ends the pass with an error.
constexpr const char kCkPoolUnrefModule[] = "ck_pool_unref";
constexpr const char kCkPoolUnrefPass[] = "ck_pool_unref_cont_pass";
constexpr size_t kUnrefFirst = 1024;

// Indexes into table(); each has to agree with its entry there and with the arguments given at the
// call.
enum CkPoolUnrefIndex {
  kCkPoolUnrefCheckHeading = 20,
  kCkPoolUnrefFixHeading = 22,
  kCkPoolUnrefFixExplain = 24,
  kSubsetWarning = 25,
  kTitle = 84,
  kFixSection = 103,
  kMoved = 104,
  kNoList = 119,
  kTraceUnref = 120,
  kTraceNeeded = 121,
  kTraceUnderAge = 122,
  kTraceScheduled = 123,
  kCkPoolUnrefProgress = 124,
  kCkPoolUnrefCheckDone = 125,
  kTraceMove = 126,
  kRenamed = 127,
  kCkPoolUnrefFixDone = 128,
};

// Shows the session's totals, not one pool's. report_entry calls it during the scan and
// ck_pool_unref_end_check once more for the final figures.
void ck_pool_unref_progress(ck_pool_sess_t *s) {
  const ck_pool_unref_stats_t &t = s->db.totals.unref;
  imsg_print(IMSG_KIND_OK, table(), kCkPoolUnrefProgress, t.conts_checked, t.unref, t.empty_unref,
             int(t.kbytes_unref));
}

// A container entry with the size and modification time the pass classifies by.
struct CkPoolUnrefEntry {
  // Borrowed from the scan and freed after the batch, so whoever keeps an entry must copy the
  // name.
  char *pname;
  int64_t size;
  int64_t mtime;
  // 0 means referenced; otherwise one of the CK_POOL_UNREF states.
  uint32_t state;
};

// Appends a lasting copy of the entry to s->unrefs. The record and the name come from the
// session's area because the scan's own name is freed at the end of the batch, long before the
// moves and the data file use it.
tbs_status_t add_unref(ck_pool_sess_t *s, ck_pool_pool_t *p, const CkPoolUnrefEntry &e) {
  auto *rec =
      static_cast<ck_pool_unref_cont_t *>(stg_alloc(s->db.area, sizeof(ck_pool_unref_cont_t)));
  char *copy = stg_area_strdup(s->db.area, e.pname);
  if (rec == nullptr || copy == nullptr) return unexpected(kCkPoolUnrefModule, __LINE__);
  *rec = ck_pool_unref_cont_t{copy, e.state, e.size, e.mtime, p, 0};
  // The array is created with the first unreferenced file, so it stays null, with a count of 0,
  // when there is none.
  if (s->unrefs == nullptr &&
      (s->unrefs = static_cast<ck_pool_unref_cont_t **>(
           array_create(s->db.area, sizeof(ck_pool_unref_cont_t *), kUnrefFirst))) == nullptr)
    return unexpected(kCkPoolUnrefModule, __LINE__);
  // array_append may move the array to a larger block and then changes the pointer it was given.
  // Hence the local copy, stored back after success; keeping the old pointer would miss the later
  // elements.
  void *base = s->unrefs;
  if (!array_append(&base, size_t(s->unref_count), &rec))
    return unexpected(kCkPoolUnrefModule, __LINE__);
  s->unrefs = static_cast<ck_pool_unref_cont_t **>(base);
  ++s->unref_count;
  return 0;
}

// Sets each entry's state; the database questions of the batch share one read transaction.
tbs_status_t classify_states(ck_pool_sess_t *s, ck_pool_pool_t *p, CkPoolUnrefEntry *entries,
                             int32_t n) {
  vobh_t v = s->db.vobh;
  // The tests run in order and the first that fits decides: recorded by the referenced pass,
  // referenced in the database, awaiting deferred deletion, near a broken object, and last the
  // age.
  for (int32_t i = 0; i < n; ++i) {
    CkPoolUnrefEntry &e = entries[i];
    e.state = 0;
    if (s->db.ref_cont_pname_ht != nullptr) {
      const char *key = nullptr;
      void *data = nullptr;
      if (hash_str_lookup(s->db.ref_cont_pname_ht, e.pname, &key, &data) != 0 && data != nullptr) {
        // The table's data points to a slot that holds the record's pointer, hence the double
        // step.
        const ck_pool_cont_t *c = *static_cast<ck_pool_cont_t **>(data);
        // A matching name isn't enough, since container names are relative to their pool. A record
        // for the same name in another pool doesn't clear this file, and the tests below go on.
        if (c->cobj->pool != nullptr && strcmp(c->cobj->pool->pname, p->pname) == 0) continue;
      }
    }
    // Covers a container the table doesn't vouch for, so that a file the database still refers to
    // isn't reported.
    int referenced = 0;
    if (tbs_status_t st = ck_utl_cont_is_referenced(v, e.pname, &referenced); st != 0) return st;
    if (referenced != 0) continue;
    int preserving = 0;
    if (tbs_status_t st = pool_is_deferred_deletion_container(v, p->dbid, e.pname, &preserving);
        st != 0)
      return st;
    if (preserving != 0) {
      e.state = CK_POOL_UNREF_SCHEDULED;
      continue;
    }
    if (s->db.broken_cobj_stg_dir_ht != nullptr) {
      // Only the directory is compared: a file lying in the storage directory of a broken object
      // may be what its repair needs, so it is kept apart from the unreferenced ones.
      char dir[kPnameSize] = "";
      if (fileutl_strip_leaf(e.pname, sizeof dir, dir, 0, nullptr) != 0) {
        // Saved first, because logging the error may change errno. Should it be 0, TBS_ST_ERROR is
        // returned instead, so the failure can't pass for success.
        const int error = errno;
        unexpected(kCkPoolUnrefModule, __LINE__);
        return error != 0 ? tbs_status_t(error) : TBS_ST_ERROR;
      }
      const char *key = nullptr;
      void *data = nullptr;
      (void)hash_str_lookup(s->db.broken_cobj_stg_dir_ht, dir, &key, &data);
      // The key starts out null and is non-null only if the directory was found.
      if (key != nullptr) {
        e.state = CK_POOL_UNREF_NEEDED;
        continue;
      }
    }
    // The limit itself still counts as under age. With an age of 3600 and a ref_time of 10000, an
    // mtime of 6400 is under age and 6399 is unreferenced. The sum is made in 64 bits.
    e.state = e.mtime + int64_t(s->age) >= s->ref_time ? CK_POOL_UNREF_UNDER_AGE : CK_POOL_UNREF;
  }
  return 0;
}

// Traces one entry, shows progress now and then and calls the hook, for referenced files too. It
// relies on the caller having counted the entry already.
tbs_status_t report_entry(ck_pool_sess_t *s, ck_pool_pool_t *p, const CkPoolUnrefEntry &e) {
  EchoFor echo(s, CK_POOL_HOOK_UNREF_CONT_CHECKED);
  if (e.state != 0 && imsg_should_trace(kPoolFacility, 1)) {
    // classify_states sets a single state, so plain comparisons do; the unreferenced message is
    // what remains when none of the three matches.
    int index = kTraceUnref;
    if (e.state == CK_POOL_UNREF_NEEDED) index = kTraceNeeded;
    if (e.state == CK_POOL_UNREF_UNDER_AGE) index = kTraceUnderAge;
    if (e.state == CK_POOL_UNREF_SCHEDULED) index = kTraceScheduled;
    char joined[kPnameSize] = "";
    (void)utl_concat_pname(p->pname, e.pname, sizeof joined, joined);
    // A modification time of 0 is shown as an empty date.
    const std::string when = e.mtime != 0 ? date(e.mtime) : std::string();
    imsg_print(IMSG_KIND_OK, table(), index, joined, e.size, when.c_str());
  }
  // Counted over all the pools together, so a progress line comes after files 100, 200 and so on,
  // even when a pool ends in between.
  if (s->db.totals.unref.conts_checked % 100 == 0) ck_pool_unref_progress(s);
  // The hook takes size and time as 32-bit halves, low half first. A size of 5368709120
  // (0x140000000) is passed as 0x40000000 and 1.
  const uint64_t size = uint64_t(e.size), mtime = uint64_t(e.mtime);
  if (!call_hook<ck_pool_hook_unref_cont_t>(
          s, CK_POOL_HOOK_UNREF_CONT_CHECKED, hook_record(s, 11), p->dbid,
          static_cast<const char *>(p->pname), static_cast<const char *>(e.pname),
          uint32_t(size), uint32_t(size >> 32), uint32_t(mtime), uint32_t(mtime >> 32), e.state))
    return TBS_ST_ERROR;
  return 0;
}

// Settles the states of the whole batch before anything is counted, so a failed lookup leaves none
// of the batch in the statistics. After that each entry is counted, kept if unreferenced, and
// reported, in scan order.
tbs_status_t ck_pool_unref_classify(ck_pool_sess_t *s, ck_pool_pool_t *p, CkPoolUnrefEntry *entries,
                                    int32_t n) {
  if (tbs_status_t st = classify_states(s, p, entries, n); st != 0) return st;
  for (int32_t i = 0; i < n; ++i) {
    const CkPoolUnrefEntry &e = entries[i];
    const int64_t kb = ck_pool_kbytes(e.size);
    count(s, p, [&](ck_pool_stats_t &x) {
      ck_pool_unref_stats_t &u = x.unref;
      ++u.conts_checked;
      u.kbytes_checked += kb;
      switch (e.state) {
        case CK_POOL_UNREF:
          ++u.unref;
          u.kbytes_unref += kb;
          // Empty files are counted here in addition to unref, not instead of it.
          if (e.size == 0) ++u.empty_unref;
          break;
        case CK_POOL_UNREF_NEEDED:
          ++u.maybe_needed;
          u.kbytes_maybe_needed += kb;
          break;
        case CK_POOL_UNREF_SCHEDULED:
          ++u.sched_deletion;
          u.kbytes_sched_deletion += kb;
          break;
        case CK_POOL_UNREF_UNDER_AGE:
          ++u.under_age;
          u.kbytes_under_age += kb;
          break;
        default:
          break;
      }
    });
    // Only this state is kept for the move step; needed, scheduled and under-age files are counted
    // and reported but never moved.
    if (e.state == CK_POOL_UNREF)
      if (tbs_status_t st = add_unref(s, p, e); st != 0) return st;
    if (tbs_status_t st = report_entry(s, p, e); st != 0) return st;
  }
  return 0;
}

// Scans one selected pool in batches.
tbs_status_t ck_pool_unref_scan_pool(ck_pool_sess_t *s, ck_pool_pool_t *p,
                                     pool_scan_cursor_t **cursor) {
  vobh_t v = s->db.vobh;
  // The two arrays below hold 128 entries, so a larger session batch must be cut down.
  const int32_t batch = s->batch > 128 ? 128 : s->batch;
  pool_scan_entry_t scanned[128];
  CkPoolUnrefEntry entries[128];
  // A null cursor means both "not started" and "finished", so this flag lets the first call
  // through. It also lets one cursor variable serve pool after pool, each scan leaving it null.
  bool first = true;
  while (first || *cursor != nullptr) {
    first = false;
    int32_t n = 0;
    if (tbs_status_t st = pool_next_containers(v, p->dbid, cursor, batch, scanned, &n); st != 0) {
      imsg_print(IMSG_KIND_ERROR, table(), kNoList, p->pname);
      return st;
    }
    for (int32_t i = 0; i < n; ++i)
      entries[i] = CkPoolUnrefEntry{scanned[i].pname, scanned[i].size, scanned[i].mtime, 0};
    // The status is held back until the names are freed, so they are released on failure as well.
    // A batch that comes with a null cursor is still classified before the loop ends.
    const tbs_status_t st = ck_pool_unref_classify(s, p, entries, n);
    for (int32_t i = 0; i < n; ++i) stg_free(scanned[i].pname);
    if (st != 0) return st;
  }
  return 0;
}

// --- Phases ---

bool ck_pool_unref_start_check(ck_pool_sess_t *s) {
  phase_start(&s->unref_check);
  EchoFor echo(s, CK_POOL_HOOK_UNREF_CHECK_START);
  imsg_print(IMSG_KIND_OK, cmsg(), kCmsgStart);
  bold(table(), kCkPoolUnrefCheckHeading, kind_text(s), date(s->unref_check.start_time).c_str());
  imsg_print(IMSG_KIND_OK, cmsg(), kCmsgEnd);
  return call_hook<ck_pool_hook_plain_t>(s, CK_POOL_HOOK_UNREF_CHECK_START, hook_record(s, 11));
}

// Closes the check phase, with the summary if the scan got through every selected pool and the
// terminated line if not. It is called at the normal end and again from the cleanup of the pass;
// the test of phase_end keeps the second call from reporting twice.
void ck_pool_unref_end_check(ck_pool_sess_t *s) {
  if (!phase_end(&s->unref_check)) return;
  EchoFor echo(s, CK_POOL_HOOK_UNREF_CHECK_END);
  if (s->unref_check.completed != 0) {
    ck_pool_unref_progress(s);
    imsg_print(IMSG_KIND_OK, cmsg(), kCmsgStart);
    bold(table(), kCkPoolUnrefCheckDone, kind_text(s), date(s->unref_check.end_time).c_str());
    bold(table(), kCheckSummary);
    each_selected(s, [&](ck_pool_pool_t *p) {
      blank();
      ck_pool_report_unref_pass_stats(p->pname, 1, &p->stats.unref);
    });
    // With a single pool the totals would only repeat its figures.
    if (selected_count(s) > 1) {
      blank();
      ck_pool_report_unref_pass_stats(format(table(), kTotals).c_str(), 1, &s->db.totals.unref);
    }
    imsg_print(IMSG_KIND_OK, cmsg(), kCmsgEnd);
  } else {
    terminated_line();
  }
  (void)call_stats_hook(s, CK_POOL_HOOK_UNREF_CHECK_END, hook_record(s, 11));
}

// True if some pool was left out or the referenced check was not started in this session. The fix
// step then adds a warning to its explanation.
bool subset_checked(ck_pool_sess_t *s) {
  for (int32_t i = 0; i < s->db.pool_rec_count; ++i)
    if (s->db.pool_recs[i]->selected == 0) return true;
  return s->ref_check.started == 0;
}

// Opens the fix phase and asks for agreement; the lambda supplies the explanation. On false
// nothing is moved.
bool ck_pool_unref_start_fix(ck_pool_sess_t *s) {
  phase_start(&s->unref_fix);
  EchoFor echo(s, CK_POOL_HOOK_UNREF_FIX_START);
  imsg_print(IMSG_KIND_OK, cmsg(), kCmsgStart);
  bold(table(), kCkPoolUnrefFixHeading, kind_text(s), date(s->unref_fix.start_time).c_str(),
       s->db.totals.unref.unref);
  imsg_print(IMSG_KIND_OK, cmsg(), kCmsgEnd);
  return agree_to_fix(s, CK_POOL_HOOK_UNREF_FIX_START, hook_record(s, 11), [&] {
    imsg_print(IMSG_KIND_OK, table(), kCkPoolUnrefFixExplain);
    if (subset_checked(s)) bold(table(), kSubsetWarning);
  });
}

void fix_lines(const char *title, const ck_pool_unref_stats_t &u) {
  if (title != nullptr && title[0] != '\0') {
    const std::string b = IMSG_STYLE_BOLD_ON + std::string(title) + IMSG_STYLE_BOLD_OFF;
    imsg_print(IMSG_KIND_OK, table(), kTitle, b.c_str());
  }
  imsg_print(IMSG_KIND_OK, table(), kFixSection);
  bold(table(), kMoved, u.moved, u.kbytes_moved);
}

// Counterpart of ck_pool_unref_end_check for the fix phase, and likewise called twice. If a move
// fails, completed is still 0 and the terminated line replaces the summary.
void ck_pool_unref_end_fix(ck_pool_sess_t *s) {
  if (!phase_end(&s->unref_fix)) return;
  EchoFor echo(s, CK_POOL_HOOK_UNREF_FIX_END);
  if (s->unref_fix.completed != 0) {
    imsg_print(IMSG_KIND_OK, cmsg(), kCmsgStart);
    bold(table(), kCkPoolUnrefFixDone, kind_text(s), date(s->unref_fix.end_time).c_str());
    bold(table(), kFixSummary);
    each_selected(s, [&](ck_pool_pool_t *p) {
      blank();
      fix_lines(p->pname, p->stats.unref);
    });
    if (selected_count(s) > 1) {
      blank();
      fix_lines(format(table(), kTotals).c_str(), s->db.totals.unref);
    }
    imsg_print(IMSG_KIND_OK, cmsg(), kCmsgEnd);
  } else {
    terminated_line();
  }
  (void)call_stats_hook(s, CK_POOL_HOOK_UNREF_FIX_END, hook_record(s, 11));
}

// --- Moves ---

tbs_status_t move_one(ck_pool_sess_t *s, ck_pool_unref_cont_t *u) {
  if ((u->state & CK_POOL_UNREF) == 0) return 0;
  ck_pool_pool_t *p = u->pool;
  const int64_t kb = ck_pool_kbytes(u->size);
  {
    // Lives only in this inner block, so the start echo is over before the move begins and the end
    // hook gets its own.
    EchoFor echo(s, CK_POOL_HOOK_MOVE_START);
    if (imsg_should_trace(kPoolFacility, 2)) {
      char joined[kPnameSize] = "";
      (void)utl_concat_pname(p->pname, u->pname, sizeof joined, joined);
      imsg_print(IMSG_KIND_TRACE, table(), kTraceMove, joined, u->size);
    } else {
      // Without tracing, a dot per file is the only sign of progress.
      imsg_print(IMSG_KIND_OK, ".", -1);
    }
    if (!call_hook<ck_pool_hook_move_start_t>(s, CK_POOL_HOOK_MOVE_START, hook_record(s, 11),
                                              p->dbid, static_cast<const char *>(p->pname),
                                              static_cast<const char *>(u->pname), u->state))
      return TBS_ST_ERROR;
  }
  char laf[kPnameSize] = "";
  // The session's operations choose the way: 2 adopts the file into lost+found, 1 is refused as
  // not implemented, 0 makes no call here, and another value is an internal error.
  const int mode = s->db.psop.ops->laf_mode(&s->db.psop);
  if (mode == 2) {
    if (tbs_status_t st =
            pool_laf_adopt_container(s->db.vobh, p->dbid, u->pname, 1, sizeof laf, laf);
        st != 0)
      return st;
    // Added beside CK_POOL_UNREF rather than replacing it, so that the data file shows the file as
    // "UL".
    u->state |= CK_POOL_UNREF_MOVED;
  } else if (mode == 1) {
    imsg_print(IMSG_KIND_ERROR, common_table(), kCommonNotImplemented);
    return TBS_ST_ERROR;
  } else if (mode != 0) {
    return unexpected(kCkPoolUnrefModule, __LINE__);
  }
  // Reached only when the step above didn't fail, so after an aborted fix the figures leave out
  // the file that failed.
  count(s, p, [&](ck_pool_stats_t &x) {
    ++x.unref.moved;
    x.unref.kbytes_moved += kb;
  });
  EchoFor echo(s, CK_POOL_HOOK_MOVE_END);
  // Lost+found may hold the file under another name; the name it got is printed and also given to
  // the hook.
  if (strcmp(laf, u->pname) != 0) {
    blank();
    imsg_print(IMSG_KIND_OK, table(), kRenamed, laf);
  }
  if (!call_hook<ck_pool_hook_move_end_t>(s, CK_POOL_HOOK_MOVE_END, hook_record(s, 11), p->dbid,
                                          static_cast<const char *>(p->pname),
                                          static_cast<const char *>(u->pname), u->state,
                                          static_cast<const char *>(laf)))
    return TBS_ST_ERROR;
  return 0;
}

// --- The data file ---

std::string ck_pool_unref_letters(uint32_t state) {
  constexpr uint32_t kAny =
      CK_POOL_UNREF | CK_POOL_UNREF_NEEDED | CK_POOL_UNREF_UNDER_AGE | CK_POOL_UNREF_SCHEDULED;
  if ((state & kAny) == 0) return state == 0 ? "-" : "?";
  std::string out = "U";
  if ((state & CK_POOL_UNREF_NEEDED) != 0) out += "N";
  if ((state & CK_POOL_UNREF_SCHEDULED) != 0) out += "D";
  if ((state & CK_POOL_UNREF_UNDER_AGE) != 0) out += "A";
  if ((state & CK_POOL_UNREF_MOVED) != 0) out += "L";
  return out;
}

// Writes the recorded files in scan order, or does nothing when data files are switched off.
tbs_status_t ck_pool_unref_write_data_file(ck_pool_sess_t *s) {
  if (s->write_data_files == 0) return 0;
  log_t log{};
  if (tbs_status_t st = open_data_file(s, "unref_cont_data", &log); st != 0) return st;
  FILE *f = log.stream;
  if (f == nullptr) return 0;
  data_file_header(s, f, "# Unreferenced Container Pass Data format-1\n");
  static const char *const kLegend[] = {
      "#\n",
      "# container data entry format:\n",
      "#     c (0) <cont-state> <cont-pname> <cont-size> <cont-hex-mtime>\n",
      "#     ...\n",
      "#     # end\n",
      "# Where <cont-state> is:\n",
      "#     detected Unreferenced                    'U'\n",
      "#     Additional qualifiers for 'U':\n",
      "#         detected Unreferenced but needed     'N'\n",
      "#         detected Unreferenced but scheduled for Deletion  'D'\n",
      "#         detected Unreferenced but under Age  'A'\n",
      "#         Moved to Lost and Found              'L'\n",
      "#     state Unknown                            '?'\n",
      "#     state Healthy                            '-'\n",
      "#\n",
  };
  for (const char *line : kLegend) fputs(line, f);
  for (int32_t i = 0; i < s->unref_count; ++i) {
    const ck_pool_unref_cont_t *u = s->unrefs[i];
    if (u->state == 0) continue;
    // Size is decimal and time hexadecimal: 2048 bytes with an mtime of 255 end the line in "2048
    // ff". The number in parentheses is the index in s->unrefs.
    fprintf(f, "c (%d) %s %s/%s %" PRIu64 " %" PRIx64 "\n", int(i),
            ck_pool_unref_letters(u->state).c_str(), u->pool->pname, u->pname, uint64_t(u->size),
            uint64_t(u->mtime));
  }
  fputs("# end\n", f);
  // The status of closing is returned, so a failure there fails the pass.
  return log_destroy(&log);
}

// Runs the pass from start to end. It may return at any step; the cursor and any phase still open
// are then dealt with by the callbacks of ck_pool_unref_cont_pass.
tbs_status_t ck_pool_unref_run(ck_pool_sess_t *s, pool_scan_cursor_t **cursor) {
  if (!ck_pool_unref_start_check(s)) return TBS_ST_ERROR;
  // Must come before the scan, which looks up each file in it. The table of broken directories is
  // built only if the session's operations want it; without it no file is classed as needed.
  tbs_status_t st = ck_pool_create_ref_cont_pname_ht(&s->db);
  if (st == 0 && s->db.psop.ops->wants_broken_dirs(&s->db.psop) != 0)
    st = ck_pool_create_broken_cobj_stg_dir_ht(&s->db);
  if (st != 0) return st;
  for (int32_t i = 0; i < s->db.pool_rec_count; ++i) {
    ck_pool_pool_t *p = s->db.pool_recs[i];
    if (p->selected == 0) continue;
    if ((st = ck_pool_unref_scan_pool(s, p, cursor)) != 0) return st;
  }
  // Set before the end call, which chooses between summary and terminated line by it.
  s->unref_check.completed = 1;
  ck_pool_unref_end_check(s);
  if (s->fix != 0 && s->db.totals.unref.unref != 0 && (s->db.flags & 4u) != 0) {
    if (!ck_pool_unref_start_fix(s)) return TBS_ST_ERROR;
    // The first failure stops the loop, leaving the remaining files where they are.
    for (int32_t i = 0; i < s->unref_count; ++i)
      if ((st = move_one(s, s->unrefs[i])) != 0) return st;
    s->unref_fix.completed = 1;
    ck_pool_unref_end_fix(s);
  }
  // Comes after the moves so that the states written include the moved mark.
  return ck_pool_unref_write_data_file(s);
}

}  // namespace

}  // namespace vob::ck::pool

extern "C" tbs_status_t ck_pool_unref_cont_pass(ck_pool_sess_t *session) {
  using namespace vob::ck::pool;
  vob::trace_called(vob::ck::kPoolFacility, kCkPoolUnrefPass);
  // run_pass is given the work and two cleanups: one frees the scan cursor, the other ends both
  // phases, for the case that ck_pool_unref_run returned early.
  return run_pass<pool_scan_cursor_t>(
      session, kCkPoolUnrefPass, kCkPoolUnrefModule, ck_pool_unref_run,
      [](ck_pool_sess_t *s, pool_scan_cursor_t **c) { (void)pool_cursor_free(s->db.vobh, c); },
      [](ck_pool_sess_t *s) {
        ck_pool_unref_end_check(s);
        ck_pool_unref_end_fix(s);
      });
}
