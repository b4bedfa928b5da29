// The referenced-container pass of a pool checker session: every container the database
// references is recorded with its owning object, the containers of the selected pools are
// checked (protection, and for source pools where the pathname lies), objects with problem
// containers are collected, and with fixing each is handed to its kind's checker.  The data
// file ref_cont_data lists every container checked.
#include <cstring>
#include <exception>
#include <string>

#include "ck_pool_priv.h"
#include "obj_priv.h"
#include "vob/check/ck_psop.h"
#include "vob/object/obj.h"
#include "vob/session/map_db.h"
#include "vob/session/pool_ctr.h"
#include "vob/session/pool_maint.h"
#include "vob/session/pool_prot.h"
#include "vob/session/utl_obj.h"
#include "vob/session/vob_msgs.h"

namespace vob::ck::pool {

namespace {

// Passed with __LINE__ to unexpected and the error log, so an internal error can be traced to this
// module. The pass name below labels the read transaction, the call trace and the run_pass call.
constexpr const char kCkPoolRefModule[] = "ck_pool_ref";
constexpr const char kCkPoolRefPass[] = "ck_pool_ref_cont_pass";
constexpr vob::objr::Facility kCkPoolRefFacility{kPoolFacility, kCkPoolRefModule};
// Object flag that record_batch tests for source pools. A marked object has its containers left
// out of the pass unless sync_lock_override is nonzero.
constexpr uint32_t kCkPoolRefSyncLocked = 0x80000;
// Extra bit that repair_one ORs into a container's cstate after fix_cobj succeeds for its object,
// and that ck_pool_ref_letters turns into 'F'. It shares the word with the CK_CSTATE bits, so it
// must not coincide with one of them.
constexpr uint32_t kFixedMark = 0x200000;
constexpr uint32_t kProblemBuckets = 512;
constexpr size_t kProblemFirst = 512;

// Message positions used together with table(). They have to stay in step with that table, since a
// shifted value would print another message with the wrong arguments.
enum CkPoolRefIndex {
  kCkPoolRefCheckHeading = 15,
  kCkPoolRefFixHeading = 17,
  kCkPoolRefFixExplain = 19,
  kSourceExplain = 56,
  kUnexpectedDir = 105,
  kCkPoolRefProgress = 106,
  kCkPoolRefCheckDone = 107,
  kProblemObjs = 108,
  kDerivedExplain = 111,
  kToProcess = 115,
  kCkPoolRefProcessed = 116,
  kCkPoolRefFixDone = 117,
};

// Kind 1 gets extra work in this pass: the flag test in record_batch, the pathname check in
// check_one and its own explanation before fixing.
bool is_source(const ck_pool_sess_t *s) { return s->db.poolkind == 1; }

std::string ck_pool_ref_oid_text(const tbs_oid_t &oid) {
  // The buffer starts as an empty string because the conversion's result is ignored; a conversion
  // that writes nothing then still yields valid text.
  char text[64] = "";
  (void)tbs_oid_to_str(&oid, text);
  return text;
}
// The object's name in reports: its pathname, or its oid.
std::string ck_pool_ref_shown(const ck_pool_cobj_t *o) {
  return o->pname != nullptr ? std::string(o->pname) : ck_pool_ref_oid_text(o->oid);
}

void ck_pool_ref_progress(ck_pool_sess_t *s) {
  // Reads the session totals rather than one pool's counters. Missing and corrupt containers are
  // shown as one sum, while misprotected ones have their own figure.
  const ck_pool_ref_stats_t &t = s->db.totals.ref;
  imsg_print(IMSG_KIND_OK, table(), kCkPoolRefProgress, t.conts_checked, t.conts_broken,
             t.conts_missing + t.conts_corrupt, t.conts_misprotected);
}

// Adds an object to the problem list once. The hash, keyed by dbid, guards against duplicates, and
// the array keeps the order of discovery that the report and repair_all follow. Both are created
// on the first problem, so a pass without problems allocates neither.
tbs_status_t add_problem(ck_pool_sess_t *s, ck_pool_cobj_t *o) {
  if (s->problem_ht == nullptr &&
      (s->problem_ht = hash_int_create(kProblemBuckets, sizeof(void *))) == nullptr)
    return unexpected(kCkPoolRefModule, __LINE__);
  int32_t *key = nullptr;
  void *data = nullptr;
  // A nonzero result is taken as "already entered": the call succeeds and the list stays as it
  // was.
  if (hash_int_enter(s->problem_ht, int32_t(o->dbid), &key, &data) != 0) return 0;
  if (data == nullptr) return unexpected(kCkPoolRefModule, __LINE__);
  *static_cast<ck_pool_cobj_t **>(data) = o;
  if (s->problems == nullptr &&
      (s->problems = static_cast<ck_pool_cobj_t **>(
           array_create(s->db.area, sizeof(ck_pool_cobj_t *), kProblemFirst))) == nullptr)
    return unexpected(kCkPoolRefModule, __LINE__);
  // The append takes the address of the base pointer because growing may move the array, so the
  // result has to be stored back in problems. The count rises only after the append succeeded,
  // which keeps the entries below problem_count valid.
  void *base = s->problems;
  if (!array_append(&base, size_t(s->problem_count), &o))
    return unexpected(kCkPoolRefModule, __LINE__);
  s->problems = static_cast<ck_pool_cobj_t **>(base);
  ++s->problem_count;
  return 0;
}

// --- Recording and checking ---

// Records one batch of triples in one read transaction; *first the position of the first
// container record added (-1 for none).
tbs_status_t record_batch(ck_pool_sess_t *s, const ck_cont_triple_t *triples, int32_t n,
                          int32_t *first) {
  *first = -1;
  vobh_t v = s->db.vobh;
  vob::objr::Read r(v, kCkPoolRefPass, kCkPoolRefFacility);
  if (tbs_status_t st = r.check(r.start(), __LINE__); st != 0) return st;
  for (int32_t i = 0; i < n; ++i) {
    const ck_cont_triple_t &t = triples[i];
    ck_pool_pool_t *pool = nullptr;
    ck_pool_cobj_t *obj = nullptr;
    // The pool has to be registered before the object, because the object record is created with a
    // pointer to it. Both are recorded even if the container is then skipped.
    tbs_status_t st = ck_pool_add_db_pool_info(&s->db, t.pool, &pool);
    if (st == 0) st = ck_pool_add_db_cobj_info(&s->db, t.cobj, pool, &obj);
    if (st != 0) return r.check(st, __LINE__);
    if (is_source(s) && s->sync_lock_override == 0) {
      int marked = 0;
      // A flag that cannot be read counts as not set, so the container is checked rather than
      // silently left out.
      if (obj_get_flag(v, t.cobj, kCkPoolRefSyncLocked, &marked) != 0) marked = 0;
      if (marked != 0) continue;
    }
    // A container gets a record, and later a check in check_one, only if its pool is selected. For
    // other pools it is just added to conts_checked, so that total can be larger than cont_count.
    if (obj->pool != nullptr && obj->pool->selected != 0) {
      int32_t index = -1, db_status = 0;
      st = ck_pool_add_db_cont_info(r.dbh(), &s->db, t.container, obj, &index, &db_status);
      // A nonzero db_status means the database call itself failed and is reported through the
      // transaction; other failures take the ordinary status route.
      if (st != 0) return db_status != 0 ? r.db_failed(db_status, __LINE__) : r.check(st, __LINE__);
      if (*first < 0) *first = index;
    } else {
      count(s, obj->pool, [](ck_pool_stats_t &x) { ++x.ref.conts_checked; });
    }
  }
  return r.finish(__LINE__);
}

// Tests where a source container lies, in two steps: first whether its pathname has the expected
// form, then whether it sits in the directory derived from the object's oid. A pathname that fails
// is counted and does not make the function fail; a nonzero status means that a test could not be
// carried out.
tbs_status_t check_pname(ck_pool_sess_t *s, ck_pool_cont_t *c, ck_pool_pool_t *p) {
  vobh_t v = s->db.vobh;
  int special = 0, tagged = 0;
  if (tbs_status_t st = pool_check_source_container_pname(v, p->dbid, c->pname, &special, &tagged);
      st != 0)
    return st;
  if (special == 0 || tagged == 0)
    count(s, p, [](ck_pool_stats_t &x) { ++x.ref.conts_unexpected_pname; });
  char dir[kPnameSize] = "", with_sep[kPnameSize] = "";
  tbs_status_t st =
      pool_get_related_source_container_dir(v, p->dbid, &c->cobj->oid, sizeof dir, dir);
  // Joining with an empty name gives the form of the directory that the comparison takes, while
  // the warning below prints the plain directory.
  if (st == 0) st = utl_concat_pname(dir, "", sizeof with_sep, with_sep);
  int correct = 0;
  if (st == 0) st = ck_utl_is_correct_cont_dir(with_sep, c->pname, &correct);
  if (st != 0) return st;
  if (correct == 0) {
    imsg_print(IMSG_KIND_WARNING, table(), kUnexpectedDir, c->pname, dir);
    count(s, p, [](ck_pool_stats_t &x) { ++x.ref.conts_unexpected_pname; });
  }
  return 0;
}

// Checks one recorded container and folds the result into three places: the container's cstate,
// the statistics, and the state of the owning object, which gathers the bits of its containers. An
// object's first bad container also puts it on the problem list.
tbs_status_t check_one(ck_pool_sess_t *s, ck_pool_cont_t *c) {
  vobh_t v = s->db.vobh;
  ck_pool_cobj_t *o = c->cobj;
  ck_pool_pool_t *p = o->pool;
  count(s, p, [](ck_pool_stats_t &x) { ++x.ref.conts_checked; });
  uint32_t pstate = 0;
  char *report = nullptr;
  tbs_status_t st = pool_check_container_protections(v, p->dbid, c->pname, o->dbid, &pstate, &report);
  // The report is handled before the status is looked at, so it is freed even when the protection
  // check failed. What stays with the container is the description returned by
  // ck_utl_add_fs_cont_prot_info.
  if (report != nullptr) {
    int known = 0, overflow = 0;
    c->description =
        ck_utl_add_fs_cont_prot_info(&s->prot_descs, &s->prot_desc_total, report, &known, &overflow);
    stg_free(report);
  }
  if (st != 0) return st;
  (void)ck_utl_pstate2cstate(pstate, &c->cstate);
  if (is_source(s) && (st = check_pname(s, c, p)) != 0) return st;
  const uint32_t cs = c->cstate;
  if (cs != 0) {
    count(s, p, [&](ck_pool_stats_t &x) {
      ++x.ref.conts_broken;
      if ((cs & CK_CSTATE_MISSING) != 0) ++x.ref.conts_missing;
      if ((cs & (CK_CSTATE_CORRUPT | CK_CSTATE_CORRUPT2)) != 0) ++x.ref.conts_corrupt;
      if ((cs & CK_CSTATE_MISPROTECTED) != 0) ++x.ref.conts_misprotected;
    });
    // The state before this container decides what is new for the object. Say container A is
    // misprotected and container B of the same object is misprotected and missing: conts_broken
    // and conts_misprotected become 2, but objs_problem, objs_misprotected and objs_missing become
    // 1 each.
    const uint32_t had = o->state;
    if (had == 0) {
      count(s, p, [](ck_pool_stats_t &x) { ++x.ref.objs_problem; });
      // The pathname is looked up just for objects with a problem, on their first bad container.
      // If the lookup fails or gives an empty name, pname is left alone and ck_pool_ref_shown can
      // fall back to the oid.
      if (s->db.no_pnames == 0) {
        char pname[kPnameSize] = "";
        if (s->db.psop.ops->cobj_to_pname(&s->db.psop, v, o->dbid, s->db.view_tag, sizeof pname,
                                          pname) == 0 &&
            pname[0] != '\0')
          o->pname = stg_area_strdup(s->db.area, pname);
      }
      if ((st = add_problem(s, o)) != 0) return st;
    }
    count(s, p, [&](ck_pool_stats_t &x) {
      if ((cs & CK_CSTATE_MISPROTECTED) != 0 && (had & CK_CSTATE_MISPROTECTED) == 0)
        ++x.ref.objs_misprotected;
      if ((cs & CK_CSTATE_MISSING) != 0 && (had & CK_CSTATE_MISSING) == 0) ++x.ref.objs_missing;
      if ((cs & (CK_CSTATE_CORRUPT | CK_CSTATE_CORRUPT2)) != 0 &&
          (had & (CK_CSTATE_CORRUPT | CK_CSTATE_CORRUPT2)) == 0)
        ++x.ref.objs_corrupt;
    });
    // Merged last, since the tests above compare the new bits with the earlier state. Merging
    // sooner would make had equal to the new state for the next container only, and lose nothing
    // else, so keep had as the copy taken before this point.
    o->state |= cs;
  }
  EchoFor echo(s, CK_POOL_HOOK_REF_CONT_CHECKED);
  const std::string name = ck_pool_ref_shown(o);
  if (cs != 0)
    ck_utl_report_ref_cont_problems(s->db.flags, 0, name.c_str(), p->pname, c->pname, cs,
                                    c->description);
  // Prints progress whenever the total reaches a multiple of 20. The total also includes
  // containers of unselected pools, so the lines need not come after every 20 calls of this
  // function.
  if (s->db.totals.ref.conts_checked % 20 == 0) ck_pool_ref_progress(s);
  // A hook that returns false ends the whole pass with an error, because check_added and
  // ck_pool_ref_run hand the status straight up.
  if (!call_hook<ck_pool_hook_ref_cont_t>(s, CK_POOL_HOOK_REF_CONT_CHECKED, hook_record(s, 3),
                                          o->dbid, static_cast<const tbs_oid_t *>(&o->oid),
                                          static_cast<const char *>(o->pname), p->dbid,
                                          static_cast<const char *>(p->pname),
                                          static_cast<const char *>(c->pname), cs, c->description))
    return TBS_ST_ERROR;
  return 0;
}

// Checks the records from first to the end of conts, which are the ones the last batch appended.
// With 40 records present and 10 added, first is 40 and the loop covers 40 to 49. A first of -1
// means there is nothing to do, and one at or past cont_count is an internal error.
tbs_status_t check_added(ck_pool_sess_t *s, int32_t first) {
  if (first < 0) return 0;
  if (first >= s->db.cont_count) {
    tbs_log_int_error(kVobFacility, common_table(), kCommonInvalidArgs, kCkPoolRefModule, __LINE__,
                      nullptr, "check_some_conts");
    return TBS_ST_ERROR;
  }
  for (int32_t i = first; i < s->db.cont_count; ++i)
    if (tbs_status_t st = check_one(s, s->db.conts[i]); st != 0) return st;
  return 0;
}

// --- Phases ---

bool ck_pool_ref_start_check(ck_pool_sess_t *s) {
  // Must come before the heading, which prints the start_time of the phase.
  phase_start(&s->ref_check);
  EchoFor echo(s, CK_POOL_HOOK_REF_CHECK_START);
  imsg_print(IMSG_KIND_OK, cmsg(), kCmsgStart);
  bold(table(), kCkPoolRefCheckHeading, kind_text(s), date(s->ref_check.start_time).c_str());
  imsg_print(IMSG_KIND_OK, cmsg(), kCmsgEnd);
  return call_hook<ck_pool_hook_plain_t>(s, CK_POOL_HOOK_REF_CHECK_START, hook_record(s, 3));
}

void ck_pool_ref_end_check(ck_pool_sess_t *s) {
  // This function is reached both from ck_pool_ref_run and from the last callback given to
  // run_pass. When phase_end returns false there is no phase to close, and neither the report nor
  // the hook is repeated.
  if (!phase_end(&s->ref_check)) return;
  EchoFor echo(s, CK_POOL_HOOK_REF_CHECK_END);
  // completed is set by ck_pool_ref_run after the last batch went through. If an error or a hook
  // cut the pass short, it is still zero and the terminated line replaces the summary.
  if (s->ref_check.completed != 0) {
    ck_pool_ref_progress(s);
    imsg_print(IMSG_KIND_OK, cmsg(), kCmsgStart);
    bold(table(), kCkPoolRefCheckDone, kind_text(s), date(s->ref_check.end_time).c_str());
    blank();
    imsg_print(IMSG_KIND_OK, table(), kProblemObjs, s->problem_count);
    for (int32_t i = 0; i < s->problem_count; ++i)
      imsg_print(IMSG_KIND_OK, table(), kPnames, ck_pool_ref_shown(s->problems[i]).c_str());
    blank();
    bold(table(), kCheckSummary);
    each_selected(s, [&](ck_pool_pool_t *p) {
      blank();
      ck_pool_report_ref_pass_stats(p->pname, 1, &p->stats.ref);
    });
    // With a single selected pool the totals block would add little to the pool's own, so it is
    // printed from two pools on.
    if (selected_count(s) > 1) {
      blank();
      ck_pool_report_ref_pass_stats(format(table(), kTotals).c_str(), 1, &s->db.totals.ref);
    }
    imsg_print(IMSG_KIND_OK, cmsg(), kCmsgEnd);
  } else {
    terminated_line();
  }
  (void)call_stats_hook(s, CK_POOL_HOOK_REF_CHECK_END, hook_record(s, 3));
}

bool ck_pool_ref_start_fix(ck_pool_sess_t *s) {
  phase_start(&s->ref_fix);
  EchoFor echo(s, CK_POOL_HOOK_REF_FIX_START);
  imsg_print(IMSG_KIND_OK, cmsg(), kCmsgStart);
  bold(table(), kCkPoolRefFixHeading, kind_text(s), date(s->ref_fix.start_time).c_str());
  // The lambda prints the explanation of what fixing does, which differs for source pools and the
  // other kinds. If agree_to_fix returns false, ck_pool_ref_run stops with an error before
  // repairing anything and writes no data file.
  return agree_to_fix(s, CK_POOL_HOOK_REF_FIX_START, hook_record(s, 3), [&] {
    imsg_print(IMSG_KIND_OK, table(), kCkPoolRefFixExplain);
    blank();
    imsg_print(IMSG_KIND_OK, table(), is_source(s) ? kSourceExplain : kDerivedExplain);
  });
}

// Selects the pools shown in the fix summary. It looks at the container counters of the check, so
// a pool whose problems were all repaired is still listed.
bool has_problems(const ck_pool_ref_stats_t &r) {
  return r.conts_missing + r.conts_corrupt + r.conts_misprotected > 0;
}

void ck_pool_ref_end_fix(ck_pool_sess_t *s) {
  if (!phase_end(&s->ref_fix)) return;
  EchoFor echo(s, CK_POOL_HOOK_REF_FIX_END);
  if (s->ref_fix.completed != 0) {
    imsg_print(IMSG_KIND_OK, cmsg(), kCmsgStart);
    bold(table(), kCkPoolRefFixDone, kind_text(s), date(s->ref_fix.end_time).c_str());
    bold(table(), kFixSummary);
    int32_t with_problems = 0;
    each_selected(s, [&](ck_pool_pool_t *p) {
      if (!has_problems(p->stats.ref)) return;
      ++with_problems;
      blank();
      ck_pool_report_ref_pass_stats(p->pname, 2, &p->stats.ref);
    });
    // Counts the pools actually printed, not the selected ones: with three selected pools and one
    // with problems, the totals are left out.
    if (with_problems > 1) {
      blank();
      ck_pool_report_ref_pass_stats(format(table(), kTotals).c_str(), 2, &s->db.totals.ref);
    }
    imsg_print(IMSG_KIND_OK, cmsg(), kCmsgEnd);
  } else {
    terminated_line();
  }
  (void)call_stats_hook(s, CK_POOL_HOOK_REF_FIX_END, hook_record(s, 3));
}

// --- Repairs ---

tbs_status_t repair_one(ck_pool_sess_t *s, ck_pool_cobj_t **entry) {
  // Keeps the object apart from the list slot, because fix_cobj receives the slot's address and
  // could change what it points to. The marking, statistics and end hook below go by this pointer.
  ck_pool_cobj_t *o = *entry;
  ck_pool_pool_t *p = o->pool;
  if (!call_hook<ck_pool_hook_obj_fix_start_t>(
          s, CK_POOL_HOOK_OBJ_FIX_START, hook_record(s, 3), o->dbid,
          static_cast<const tbs_oid_t *>(&o->oid), static_cast<const char *>(o->pname), o->state,
          p->dbid, static_cast<const char *>(p->pname)))
    return TBS_ST_ERROR;
  uint32_t before = 0, after = 0;
  int32_t lost = 0;
  // The echo setting is replaced just for the fix_cobj call and put back before its status is
  // examined, so a failed repair does not leave it changed.
  const int32_t echo = s->echo;
  s->echo = CK_POOL_ECHO_NO_TRANSCRIPT;
  const tbs_status_t st = s->db.psop.ops->fix_cobj(
      &s->db.psop, s->db.vobh, s->db.view_tag, &s->kind_set, s->transcript, s->force,
      s->cutoff_low, s->cutoff_high, s->require_locked, s->db.flags, entry, &before, &after, &lost);
  s->echo = echo;
  if (st == 0) {
    o->state_before = before;
    o->state_after = after;
    o->fixed = 1;
    // The records hold no list per object, so the whole array is searched for the object's bad
    // containers. The mark says that fix_cobj succeeded; state_after can still be nonzero.
    for (int32_t i = 0; i < s->db.cont_count; ++i)
      if (s->db.conts[i]->cobj == o && s->db.conts[i]->cstate != 0)
        s->db.conts[i]->cstate |= kFixedMark;
  } else {
    // After a failed repair the object counts as unchanged, with the same state before and after
    // and no data lost. The failure goes to the end hook as TBS_ST_ERROR but is not returned, so
    // repair_all continues with the next object.
    before = after = o->state;
    lost = 0;
  }
  // Records the states around the repair. A misprotected object that ends with state 0 raises
  // init_objs_problem and init_objs_misprotected and no final counter; if its repair fails, the
  // matching final counters rise too.
  count(s, p, [&](ck_pool_stats_t &x) {
    ck_pool_ref_stats_t &r = x.ref;
    if (before != 0) ++r.init_objs_problem;
    if ((before & CK_CSTATE_MISPROTECTED) != 0) ++r.init_objs_misprotected;
    if ((before & CK_CSTATE_MISSING) != 0) ++r.init_objs_missing;
    if ((before & (CK_CSTATE_CORRUPT | CK_CSTATE_CORRUPT2)) != 0) ++r.init_objs_corrupt;
    if (after != 0) ++r.final_objs_problem;
    if ((after & CK_CSTATE_MISPROTECTED) != 0) ++r.final_objs_misprotected;
    if ((after & CK_CSTATE_MISSING) != 0) ++r.final_objs_missing;
    if ((after & (CK_CSTATE_CORRUPT | CK_CSTATE_CORRUPT2)) != 0) ++r.final_objs_corrupt;
    if (lost > 0) {
      ++r.fixed_objs_data_loss;
      r.data_items_lost += lost;
    }
  });
  if (!call_hook<ck_pool_hook_obj_fix_end_t>(
          s, CK_POOL_HOOK_OBJ_FIX_END, hook_record(s, 3), o->dbid,
          static_cast<const tbs_oid_t *>(&o->oid), static_cast<const char *>(o->pname),
          tbs_status_t(st == 0 ? 0 : TBS_ST_ERROR), o->state_before, o->state_after, lost, p->dbid,
          static_cast<const char *>(p->pname)))
    return TBS_ST_ERROR;
  return 0;
}

tbs_status_t repair_all(ck_pool_sess_t *s) {
  if (s->problem_count == 0) return 0;
  (void)ck_pool_cache_action(&s->db, VOB_CACHE_DISABLE);
  if (imsg_should_trace(kPoolFacility, 1))
    imsg_print(IMSG_KIND_TRACE, table(), kToProcess, s->problem_count);
  // Bit 2 of the flags asks for protection repairs and bit 1 for data repairs. An object is handed
  // on if one requested class matches its state; with flags 2, an object that is just missing a
  // container is passed over.
  const uint32_t mask = s->db.flags;
  for (int32_t i = 0; i < s->problem_count; ++i) {
    const uint32_t state = s->problems[i]->state;
    if (((mask & 2u) != 0 && (state & CK_CSTATE_MISPROTECTED) != 0) ||
        ((mask & 1u) != 0 && (state & CK_CSTATE_NDATA_MASK) != 0))
      if (tbs_status_t st = repair_one(s, &s->problems[i]); st != 0) return st;
    // Printed for skipped objects as well, so the figures run through the whole list: with three
    // problems the first line says 1 and 2, the last 3 and 0.
    imsg_print(IMSG_KIND_OK, table(), kCkPoolRefProcessed, i + 1, s->problem_count - (i + 1));
  }
  return 0;
}

// --- The data file ---

std::string ck_pool_ref_letters(uint32_t state) {
  // Zero is healthy, and a missing container yields "M" at once. Otherwise the letters are joined
  // in the order P, F, C, so a misprotected container with the fixed mark gives "PF". A nonzero
  // state with none of these bits gives "?".
  if (state == 0) return "-";
  if ((state & CK_CSTATE_MISSING) != 0) return "M";
  std::string out;
  if ((state & CK_CSTATE_MISPROTECTED) != 0) out += "P";
  if ((state & kFixedMark) != 0) out += "F";
  if ((state & (CK_CSTATE_CORRUPT | CK_CSTATE_CORRUPT2)) != 0) out += "C";
  return out.empty() ? "?" : out;
}

tbs_status_t ck_pool_ref_write_data_file(ck_pool_sess_t *s) {
  if (s->write_data_files == 0) return 0;
  log_t log{};
  if (tbs_status_t st = open_data_file(s, "ref_cont_data", &log); st != 0) return st;
  FILE *f = log.stream;
  if (f == nullptr) return 0;
  data_file_header(s, f, "# Referenced Container Pass Data format-1\n");
  static const char *const kLegend[] = {
      "#\n",
      "# container data entry format:\n",
      "#     c (0) <cont-state> <cont-pname> <cont-dbid> <cobj-oid>\n",
      "#     ...\n",
      "#     # end\n",
      "# Where <cont-state> is:\n",
      "#     detected Missing                     'M'\n",
      "#     detected misProtected                'P'\n",
      "#     detected Corrupt                     'C'\n",
      "#     Fixed sub-attribute for M, P, and C      'F'\n",
      "#     state Unknown                        '?'\n",
      "#     state Healthy                        '-'\n",
      "#\n",
  };
  for (const char *line : kLegend) fputs(line, f);
  int n = 0;
  for (int32_t i = 0; i < s->db.cont_count; ++i) {
    const ck_pool_cont_t *c = s->db.conts[i];
    // Entries are numbered by n, which advances per line written, so the numbers stay consecutive
    // when records are skipped.
    if (c->cobj->pool == nullptr || c->cobj->pool->selected == 0) continue;
    fprintf(f, "c (%d) %s %s/%s %lu %s\n", n++, ck_pool_ref_letters(c->cstate).c_str(),
            c->cobj->pool->pname, c->pname, static_cast<unsigned long>(c->container),
            ck_pool_ref_oid_text(c->cobj->oid).c_str());
  }
  fputs("# end\n", f);
  return log_destroy(&log);
}

// Runs the pass in order: check all batches, report, repair if wanted, write the data file. The
// cursor belongs to the caller, so after an early return the close callback given to run_pass can
// still reach it. The data file comes last so that its states include the fixed marks.
tbs_status_t ck_pool_ref_run(ck_pool_sess_t *s, ck_db_cont_cursor_t **cursor) {
  if (!ck_pool_ref_start_check(s)) return TBS_ST_ERROR;
  auto *batch = static_cast<ck_cont_triple_t *>(
      stg_alloc(s->db.area, sizeof(ck_cont_triple_t) * size_t(s->batch)));
  if (batch == nullptr) return unexpected(kCkPoolRefModule, __LINE__);
  const ck_psop_ops_t *ops = s->db.psop.ops;
  int32_t n = 0;
  tbs_status_t st = ops->next_db_conts(&s->db.psop, s->db.vobh, cursor, s->batch, batch, &n);
  // The end is signalled by a null cursor, not by n. A batch with n of 0 is harmless: record_batch
  // leaves first at -1 and check_added returns at once.
  while (st == 0 && *cursor != nullptr) {
    int32_t first = -1;
    // The read transaction of record_batch is finished before check_added starts, so the slower
    // container checks do not run inside it.
    if ((st = record_batch(s, batch, n, &first)) != 0) break;
    if ((st = check_added(s, first)) != 0) break;
    st = ops->next_db_conts(&s->db.psop, s->db.vobh, cursor, s->batch, batch, &n);
  }
  if (st != 0) return st;
  s->ref_check.completed = 1;
  ck_pool_ref_end_check(s);
  const ck_pool_ref_stats_t &t = s->db.totals.ref;
  // Fixing starts only if a requested class has at least one affected object. With flags 1 and
  // nothing but misprotected objects, both tests are false and the user is not asked.
  const bool misprot = (s->db.flags & 2u) != 0 && t.objs_misprotected >= 1;
  const bool data = (s->db.flags & 1u) != 0 && t.objs_missing + t.objs_corrupt >= 1;
  if (s->fix != 0 && (misprot || data)) {
    if (!ck_pool_ref_start_fix(s)) return TBS_ST_ERROR;
    if ((st = repair_all(s)) != 0) return st;
    s->ref_fix.completed = 1;
    ck_pool_ref_end_fix(s);
  }
  return ck_pool_ref_write_data_file(s);
}

}  // namespace

}  // namespace vob::ck::pool

extern "C" tbs_status_t ck_pool_ref_cont_pass(ck_pool_sess_t *session) {
  using namespace vob::ck::pool;
  vob::trace_called(vob::ck::kPoolFacility, kCkPoolRefPass);
  // The first lambda closes the cursor and the second ends the phases. After a normal run the
  // phases are already closed and the second finds nothing to do; after an early return it prints
  // the terminated line for a phase left open.
  return run_pass<ck_db_cont_cursor_t>(
      session, kCkPoolRefPass, kCkPoolRefModule, ck_pool_ref_run,
      [](ck_pool_sess_t *s, ck_db_cont_cursor_t **c) { (void)s->db.psop.ops->close_db_cont_cursor(&s->db.psop, s->db.vobh, c); },
      [](ck_pool_sess_t *s) {
        ck_pool_ref_end_check(s);
        ck_pool_ref_end_fix(s);
      });
}
