// Checkpoint differences: the handle and its tables, the choice of method, the full method (a
// depth-first walk over the timelines, kept on an explicit stack so that a deep history cannot
// exhaust the thread's stack), the count pass, the scan of the differences and the self-test
// that holds the full method and the turbo method to the same result.
#include "vob/viewutl/diffchkpnt.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "diffchkpnt_priv.h"
#include "msg_rows.h"
#include "utl_viewutl_priv.h"
#include "vob/api/vob_act.h"
#include "vob/api/vob_chkpnt.h"
#include "vob/api/vob_hlink.h"
#include "vob/api/vob_obj.h"
#include "vob/api/vob_sfm.h"
#include "vob/session/map_cache_vob.h"
#include "vob_act_hidden.h"
#include "vob_chkpnt_hidden.h"

namespace {
namespace diffchkpnt_full {

constexpr char kFacility[] = "vob/diffchkpnt";
// The feature level of a VOB decides which calls serve it: below 7 the vob_act and vob_chkpnt
// calls, from 7 on the vob_sfm calls. The level is asked for each VOB, so one difference can use
// both.
constexpr int32_t kProjectModelLevel = 7;
constexpr vob_mtype_t kMtypeComponent = 35;
constexpr size_t kAreaSize = 4096;
constexpr size_t kSelectorRoom = 1024;

constexpr vob::MsgRow kRows[] = {
    /* 0 */ {1, "Unable to chase Foundation or Integration arc to checkpoint which flows into "
                "\"%s\".\n"},
    /* 1 */ {2, IMSG_STYLE_BOLD_ON
             "Continuing but the checkpoint difference computation is not complete.\n"
             IMSG_STYLE_BOLD_OFF},
    /* 2 */ {3, "Activity is not isolated: \"%s\".\n"},
};
constexpr size_t kCount = sizeof kRows / sizeof kRows[0];
static_assert(kCount == 3);
static_assert(vob::ids_ascending(kRows));
constexpr vob::MsgColumns<kCount> kColumns(kRows);
const imsg_msg_table_t kTable = {"vob_lib", kFacility, 71, kCount, kColumns.texts.data(),
                                 kColumns.ids.data()};
// Indices of rows in kRows, counted from 0, and not the message ids, which start at 1. Moving a
// row means changing its index here too.
constexpr int kMsgUnchased = 0, kMsgContinuing = 1, kMsgNotIsolated = 2;

using vob::diffchkpnt::ActEnt;
using vob::diffchkpnt::ChkEnt;
using vob::diffchkpnt::kNone;
using vob::diffchkpnt::kNoPosition;
using vob::diffchkpnt::Method;
using vob::diffchkpnt::Side;

// The level means something only when *st is 0. Callers test the status first, because a level
// left at 0 would pass for one below 7.
int32_t level_of(vob_ob_vobh_t vob, tbs_status_t *st) {
  int32_t level = 0;
  *st = map_get_feature_level(vob, &level);
  return level;
}

// Keeps the highest count seen for a side: 3, then 5, then 4 leaves 5. kNone means that no count
// was given, so it is tested apart from the comparison, and a first value of 0 is still recorded.
void raise_count(ActEnt *a, int side, uint32_t value) {
  if (a->count[side] == kNone || a->count[side] < value) a->count[side] = value;
}

// The member pointers let one loop serve the three list types, which name their activity and count
// fields differently. Activities not met before get an entry here, which is how those known only
// from a change-set list come into the result. Counts raised before a failure stay raised.
template <class Pair, class Act, class Value>
tbs_status_t raise_list(diffchkpnt_handle *h, vob_ob_vobh_t vob, int side, const Pair *list,
                        uint32_t n, Act Pair::*act, Value Pair::*value) {
  for (uint32_t i = 0; i < n; ++i) {
    ActEnt *a = vob::diffchkpnt::act_entry(h, vob, tbs_dbid_t(list[i].*act));
    if (a == nullptr) return TBS_ST_ERROR;
    raise_count(a, side, uint32_t(list[i].*value));
  }
  return 0;
}

// The timeline of an owner from feature level 7 on: a component's is built from its baselines.
tbs_status_t read_sfm_timeline(diffchkpnt_handle *h, ActEnt *a, vob_mtype_t mtype) {
  if (mtype != kMtypeComponent) {
    int32_t n = 0;
    const tbs_status_t st =
        vob_sfm_timeline_get_timelines(a->vob, a->act, h->area, &a->timeline, &n);
    a->length = n;
    return st;
  }
  vob_baseline_t *bl = nullptr;
  int32_t n = 0;
  if (tbs_status_t st = vob_sfm_component_get_baseline(a->vob, a->act, h->area, &bl, &n); st != 0)
    return st;
  if (n > 0) {
    // Allocated in the handle's area, so the array lives until the handle is ended and needs no
    // free of its own.
    auto *t = static_cast<vob_timeline_t *>(stg_alloc(h->area, size_t(n) * sizeof(vob_timeline_t)));
    if (t == nullptr) return TBS_ST_ERROR;
    // Kind 3 is the kind that find_chkpnt registers as checkpoints. A timeline built here holds no
    // entry of kind 1 or 2, so the full walk finds no arc to follow in it.
    for (int32_t i = 0; i < n; ++i) t[i] = vob_timeline_t{bl[i].time, 3, bl[i].baseline_dbid};
    a->timeline = t;
  }
  a->length = n;
  return 0;
}

// Reads an entry's timeline once: below feature level 7 the activity's own; from 7 on the
// owner's by its meta-type (`mtype` 0: ask the object).
tbs_status_t read_timeline(diffchkpnt_handle *h, ActEnt *a, vob_mtype_t mtype) {
  // Positions and the resolved array are indices into this timeline, so it must not be read again
  // once they exist. Only a successful read sets the flag; after a failure the next call tries
  // again.
  if (a->read) return 0;
  tbs_status_t st = 0;
  const int32_t level = level_of(a->vob, &st);
  if (st != 0) return st;
  if (level < kProjectModelLevel) {
    st = vob_act_get_timeline(a->vob, a->act, h->area, &a->timeline, &a->length);
  } else {
    // find_chkpnt passes the meta-type it got with the baseline's information and so spares this
    // query; start_from_activity has none and passes 0.
    if (mtype == 0) st = vob_obj_get_mtype(a->vob, a->act, &mtype);
    if (st == 0) st = read_sfm_timeline(h, a, mtype);
  }
  // Clears whatever a failed call may have left, so that no length stands beside a timeline that
  // was not read.
  if (st != 0) {
    a->timeline = nullptr;
    a->length = 0;
    return st;
  }
  a->read = true;
  return 0;
}

// One pending range of a full walk: positions `next` down to `lo` of `act`.
struct Frame {
  ActEnt *act;
  // Both ends belong to the range, and it is spent once `next` is below `lo`: {a, 0, 2} visits
  // positions 2, 1 and 0.
  int32_t lo, next;
};

// Updates a checkpoint entry for a side; pushes the walk it asks for.
void update(ChkEnt *e, int side, bool walk, std::vector<Frame> *stack) {
  // A side's position in an activity only moves up, and a checkpoint at or below it brings nothing
  // new. This also ends the walk when arcs lead back to an activity already covered. The position
  // is set before the range is walked, so that arcs met on the way see it.
  ActEnt *a = e->act;
  const int32_t p = a->position[side];
  if (p != kNoPosition && p >= e->position) return;
  a->position[side] = e->position;
  // Only the part not yet covered is pushed. With the side at 3 and a checkpoint at 7, the range
  // is 4 to 6; with no position yet it is 0 to 6. A step from 3 to 4 gives the empty range 4 to 3,
  // which the walk drops. Position 0 has nothing before it.
  if (walk && e->position != 0)
    stack->push_back(Frame{a, p == kNoPosition ? 0 : p + 1, e->position - 1});
}

// Follows one hyperlink of the full walk; null with the warning when its end cannot be had.
tbs_status_t chase_one(diffchkpnt_handle *h, ActEnt *a, int32_t pos, ChkEnt **out) {
  // The links already followed are kept by timeline position in the handle that both sides share,
  // so the walk of side 1 reuses what side 0 resolved.
  ChkEnt **resolved = vob::diffchkpnt::resolved_of(h, a);
  if (resolved == nullptr) return TBS_ST_ERROR;
  if (resolved[pos] != nullptr) {
    *out = resolved[pos];
    return 0;
  }
  vob_ob_vobh_t end = nullptr;
  tbs_dbid_t obj = 0;
  int unavailable = 0;
  const tbs_status_t st = vob_hlink_hlinkh_get_one_obj(a->vob, a->timeline[pos].obj_dbid, 0, 1,
                                                       &end, &obj, &unavailable);
  // An end that comes back without a VOB is never taken for a checkpoint.
  if (st != 0 || unavailable != 0 || end == nullptr) {
    vob::diffchkpnt::warn_unchased(a);
    h->incomplete = 1;
    *out = nullptr;
    return 0;
  }
  // find_chkpnt writes through its last argument only on success, so the slot is filled exactly
  // when the checkpoint is known.
  if (tbs_status_t s = vob::diffchkpnt::find_chkpnt(h, end, obj, &resolved[pos]); s != 0)
    return s;
  *out = resolved[pos];
  return 0;
}

// The full walk, from the seeded ranges on the stack, in the order of a recursive walk.
tbs_status_t full_walk(diffchkpnt_handle *h, int side, std::vector<Frame> *stack) {
  // The last frame is worked on first. A range pushed by update is therefore finished before the
  // frame that led to it goes on, as a recursive call would be.
  while (!stack->empty()) {
    Frame &f = stack->back();
    if (f.next < f.lo) {
      stack->pop_back();
      continue;
    }
    // The frame is moved on before the arc is followed, because update can push onto the vector
    // and leave `f` dangling. Nothing below reads `f`; the activity and the position are held in
    // locals.
    const int32_t pos = f.next--;
    ActEnt *a = f.act;
    const vob_timeline_kind_t kind = a->timeline[pos].kind;
    // Kinds 1 and 2 are followed as hyperlinks. Other kinds, the checkpoints of kind 3 among them,
    // lead nowhere from here.
    if (kind != 1 && kind != 2) continue;
    ChkEnt *e = nullptr;
    if (tbs_status_t st = chase_one(h, a, pos, &e); st != 0) return st;
    if (e != nullptr) update(e, side, true, stack);  // may move `f`
  }
  return 0;
}

tbs_status_t seed_checkpoint(diffchkpnt_handle *h, int side, ChkEnt *e) {
  // The turbo methods only queue the starting checkpoint with its time; their walk runs later,
  // once both sides are seeded. The full method walks this side to its end right here.
  if (h->method != Method::kFull) {
    h->chain[side].push_back(vob::diffchkpnt::ChainItem{
        e->vob, e->chk, e->act->timeline != nullptr ? e->act->timeline[e->position].time : 0});
    return 0;
  }
  std::vector<Frame> stack;
  // With no_chase the position is still set, so count_pass reads this checkpoint's own list, but
  // no range is pushed and full_walk returns at once.
  update(e, side, !h->no_chase, &stack);
  return full_walk(h, side, &stack);
}

// Start for a side given as an activity's current state and not as a checkpoint. Counts come
// first, from the change-set list; then the whole timeline, or its first `limit` positions, is
// walked for arcs.
tbs_status_t start_from_activity(diffchkpnt_handle *h, int side) {
  const Side &s = h->side[side];
  tbs_status_t st = 0;
  const int32_t level = level_of(s.vob, &st);
  if (st != 0) return st;
  // Below level 7 an activity must be isolated to be compared in its current state; otherwise the
  // call fails with a message. The selector serves only that message, so failing to get it gives
  // \"?\" and no other error.
  if (level < kProjectModelLevel) {
    int isolated = 0;
    if ((st = vob_act_get_isolated(s.vob, s.act, &isolated)) != 0) return st;
    if (isolated == 0) {
      char sel[kSelectorRoom];
      if (vob_obj_get_selector(s.vob, s.act, sizeof sel, sel) != 0) snprintf(sel, sizeof sel, "?");
      imsg_print(IMSG_KIND_ERROR, &kTable, kMsgNotIsolated, sel);
      return TBS_ST_ERROR;
    }
  }
  // Only this value has the change set read from the VOB. For the other current-state value the
  // caller's own list is used, with the VOB that came with it.
  if (s.chk == VOB_DIFFCHKPNT_CURRENT) {
    act_cset_mod_t *pairs = nullptr;
    int32_t n = 0;
    if ((st = vob_act_get_cset_mod_list(s.vob, s.act, STG_AREA_HEAP, &pairs, &n)) != 0) return st;
    st = raise_list(h, s.vob, side, pairs, uint32_t(n), &act_cset_mod_t::activity,
                    &act_cset_mod_t::modcnt);
    // The list is on the heap and is given back even when raising the counts failed. The first
    // error is the one returned.
    const tbs_status_t freed = vob_act_free_cset_mod_list(s.vob, pairs, n);
    if (st == 0) st = freed;
  } else {
    st = raise_list(h, s.cset_vob, side, s.cset, s.cset_count, &vob_checkpoint_cset_list_t::dbid,
                    &vob_checkpoint_cset_list_t::value);
  }
  // Without chasing, the change-set counts are the whole answer for this side, so the timeline is
  // not even read.
  if (st != 0 || h->no_chase) return st;
  ActEnt *a = vob::diffchkpnt::act_entry(h, s.vob, s.act);
  if (a == nullptr) return TBS_ST_ERROR;
  if ((st = read_timeline(h, a, 0)) != 0) return st;
  // One past the last index stands for the current state. It lies above every checkpoint of this
  // activity, so update turns those away, and at_checkpoint is false for it, so count_pass reads
  // no list here.
  a->position[side] = a->length;
  // A negative limit, or one beyond the end, means the whole timeline. With a length of 5, a limit
  // of 3 walks positions 2, 1 and 0, while -1 or 9 starts at 4. A limit of 0 leaves nothing to
  // walk.
  const int32_t limit = s.limit < 0 || s.limit > a->length ? a->length : s.limit;
  if (limit == 0) return 0;
  if (h->method != Method::kFull)
    return vob::diffchkpnt::chain_add(h, a, limit - 1, 0, side, nullptr);
  std::vector<Frame> stack{Frame{a, 0, limit - 1}};
  return full_walk(h, side, &stack);
}

// Raises the counts of the sides in `sides` (bit 1 side 0, bit 2 side 1) with the change-set
// list of checkpoint `chk` of `vob`.
template <class Pair, class Act, class Value>
tbs_status_t raise_sides(diffchkpnt_handle *h, vob_ob_vobh_t vob, int sides, const Pair *list,
                         uint32_t n, Act Pair::*act, Value Pair::*value) {
  for (int side = 0; side < 2; ++side)
    if ((sides & (1 << side)) != 0)
      if (tbs_status_t st = raise_list(h, vob, side, list, n, act, value); st != 0) return st;
  return 0;
}

// Each branch frees its heap list with the call that matches the one that made it, also after a
// failed raise. An error from the raise goes before one from the free.
tbs_status_t raise_from_checkpoint(diffchkpnt_handle *h, vob_ob_vobh_t vob, tbs_dbid_t chk,
                                   int sides) {
  tbs_status_t st = 0;
  const int32_t level = level_of(vob, &st);
  if (st != 0) return st;
  if (level < kProjectModelLevel) {
    vob_checkpoint_cset_list_t *list = nullptr;
    uint32_t n = 0;
    if ((st = vob_chkpnt_get_cset_list(vob, chk, STG_AREA_HEAP, &list, &n)) != 0) return st;
    st = raise_sides(h, vob, sides, list, n, &vob_checkpoint_cset_list_t::dbid,
                     &vob_checkpoint_cset_list_t::value);
    const tbs_status_t freed = vob_chkpnt_free_cset_list(vob, list, n);
    return st != 0 ? st : freed;
  }
  vob_sfm_activity_modcount_t *list = nullptr;
  int32_t n = 0;
  if ((st = vob_sfm_baseline_get_cset_list(vob, chk, STG_AREA_HEAP, &list, &n)) != 0) return st;
  st = raise_sides(h, vob, sides, list, uint32_t(n),
                   &vob_sfm_activity_modcount_t::activity_dbid,
                   &vob_sfm_activity_modcount_t::modcount);
  const tbs_status_t freed = vob_sfm_baseline_free_cset_list(vob, list, n);
  return st != 0 ? st : freed;
}

// Whether a side's position is a checkpoint it reached (not none, not the current state).
bool at_checkpoint(const ActEnt &a, int side) {
  const int32_t p = a.position[side];
  // With a length of 5, positions 0 to 4 are checkpoints and 5 is the current state.
  return p >= 0 && p < a.length;
}

// The count pass: every entry, those added on the way included, in insertion order.  Side 1
// takes side 0's list when both reached the same checkpoint.
tbs_status_t count_pass(diffchkpnt_handle *h) {
  // Reading the lists can add entries, so the size is read anew on each turn and an index is used:
  // growth at the end of a deque invalidates its iterators, though not references to its elements.
  for (size_t i = 0; i < h->acts.order.size(); ++i) {
    const ActEnt &a = h->acts.order[i];  // the deque keeps it while entries are added
    const bool first = at_checkpoint(a, 0), second = at_checkpoint(a, 1);
    // Both sides at position 4 means one read with sides 3, bits 1 and 2 together. Sides at 4 and
    // 2 mean two reads, with sides 1 and then 2.
    const bool shared = first && second && a.position[0] == a.position[1];
    if (first) {
      const tbs_dbid_t chk = a.timeline[a.position[0]].obj_dbid;
      if (tbs_status_t st = raise_from_checkpoint(h, a.vob, chk, shared ? 3 : 1); st != 0)
        return st;
    }
    if (second && !shared) {
      const tbs_dbid_t chk = a.timeline[a.position[1]].obj_dbid;
      if (tbs_status_t st = raise_from_checkpoint(h, a.vob, chk, 2); st != 0) return st;
    }
  }
  return 0;
}

// Text that is not a number parses as 0 and so keeps the usual turbo method, as an unset variable
// does.
Method chosen_turbo() {
  const char *v = getenv("QUILLON_DCP_TURBO_NEW");
  if (v != nullptr && strtol(v, nullptr, 10) == 1) {
    imsg_print(IMSG_KIND_TRACE, "DCP: new turbo mode.\n", -1);
    return Method::kNewTurbo;
  }
  return Method::kTurbo;
}

// Runs one method over the sides: the common start, the walk and the count pass.
tbs_status_t run(const Side (&sides)[2], bool no_chase, Method method,
                 diffchkpnt_handle **out) {
  auto *h = new (std::nothrow) diffchkpnt_handle;
  if (h == nullptr) return TBS_ST_ERROR;
  h->area = stg_create_area(kAreaSize);
  // Without an area there is nothing else to release, so the handle is deleted directly. Failures
  // further down go through vob_diffchkpnt_termdiff.
  if (h->area == STG_AREA_NULL) {
    delete h;
    return TBS_ST_ERROR;
  }
  h->side[0] = sides[0];
  h->side[1] = sides[1];
  h->no_chase = no_chase;
  h->method = method;
  h->start = std::chrono::steady_clock::now();
  // When both sides name the same checkpoint, their walks would reach the same positions and add
  // no difference. Only the callers' change-set lists are then raised. The flag is used for
  // checkpoint sides alone; current-state sides are always started in full.
  const bool same = sides[0].vob == sides[1].vob && sides[0].act == sides[1].act &&
                    sides[0].chk == sides[1].chk;
  tbs_status_t st = 0;
  for (int side = 0; side < 2 && st == 0; ++side) {
    const Side &s = sides[side];
    // A side without an activity is empty and raises no counts, so what the other side has is
    // reported as being on that side only.
    if (s.act == 0) continue;
    if (s.chk == VOB_DIFFCHKPNT_CURRENT || s.chk == VOB_DIFFCHKPNT_CURRENT_CSET) {
      st = start_from_activity(h, side);
      continue;
    }
    st = raise_list(h, s.cset_vob, side, s.cset, s.cset_count,
                    &vob_checkpoint_cset_list_t::dbid, &vob_checkpoint_cset_list_t::value);
    if (st != 0 || same) continue;
    ChkEnt *e = nullptr;
    st = vob::diffchkpnt::find_chkpnt(h, s.vob, s.chk, &e);
    if (st == 0) st = seed_checkpoint(h, side, e);
  }
  // Both sides are seeded by now, which the turbo walk needs; the full method has already walked
  // and only reports its time.
  if (st == 0) {
    if (method == Method::kFull) {
      if (vob::diffchkpnt::g_time) vob::diffchkpnt::print_elapsed(h, "full time %ld.%06ld \n");
    } else {
      st = vob::diffchkpnt::turbo_walk(h);
    }
  }
  // Must come after the walks. They only move positions, and the counts are read from the highest
  // checkpoint each side reached in each activity.
  if (st == 0) st = count_pass(h);
  if (st != 0) {
    // Releases the handle with its area. *out is written only on success.
    vob_diffchkpnt_termdiff(&h);
    return st;
  }
  *out = h;
  return 0;
}

// The self-test's table: per {VOB, activity} the counts of both sides by both methods.
struct Compared {
  vob_ob_vobh_t vob;
  tbs_dbid_t act;
  // Indexed by side. kNone in both places of a method means that it did not report the activity as
  // a difference.
  uint32_t full[2], turbo[2];
};
// Made by the first self-test and kept for later ones, each of which empties it before use.
vob::diffchkpnt::Table<Compared> *g_compared = nullptr;

void copy_diffs(diffchkpnt_handle *h, bool turbo) {
  vob_ob_vobh_t vob = nullptr;
  tbs_dbid_t act = 0;
  int kind = 0;
  uint32_t c[2] = {0, 0};
  // Zero counts as absent here, so the methods may disagree on whether an activity has a count of
  // 0 or none. Running the scan to its end also rewinds it, so the turbo handle later given to the
  // caller starts from its first difference.
  while (vob_diffchkpnt_next_diff(h, 1, 0, &vob, &act, &kind, &c[0], &c[1]) == 0) {
    Compared *e = g_compared->find(vob, act);
    if (e == nullptr) {
      e = g_compared->add(vob, act);
      *e = Compared{vob, act, {kNone, kNone}, {kNone, kNone}};
    }
    uint32_t *col = turbo ? e->turbo : e->full;
    col[0] = c[0];
    col[1] = c[1];
  }
}

// Runs the full method, keeps its differences and ends its handle before the turbo method runs.
// The caller gets the turbo handle, and only when both agree.
tbs_status_t self_test(const Side (&sides)[2], bool no_chase, diffchkpnt_handle **out) {
  if (g_compared == nullptr) g_compared = new vob::diffchkpnt::Table<Compared>(1000);
  g_compared->order.clear();
  g_compared->index.clear();
  diffchkpnt_handle *full = nullptr;
  if (tbs_status_t st = run(sides, no_chase, Method::kFull, &full); st != 0) return st;
  copy_diffs(full, false);
  vob_diffchkpnt_termdiff(&full);
  diffchkpnt_handle *turbo = nullptr;
  if (tbs_status_t st = run(sides, no_chase, chosen_turbo(), &turbo); st != 0) return st;
  copy_diffs(turbo, true);
  bool differ = false;
  for (const Compared &e : g_compared->order) {
    // A difference found by one method alone shows up too. The scan skips equal counts, so a
    // reported pair is never kNone on both sides, and (3, none) against an unreported (none, none)
    // is a mismatch. The loop goes on after one, so that each is printed.
    if (e.full[0] == e.turbo[0] && e.full[1] == e.turbo[1]) continue;
    differ = true;
    imsg_print(IMSG_KIND_TRACE,
               "activity dbid %ld, (full) mc1 %d;  mc2 %d;  (turbo) mc1 %d;  mc2 %d\n", -1,
               long(e.act), int(e.full[0]), int(e.full[1]), int(e.turbo[0]), int(e.turbo[1]));
  }
  if (differ) {
    imsg_print(IMSG_KIND_TRACE, "full and turbo get different results\n", -1);
    vob_diffchkpnt_termdiff(&turbo);
    return TBS_ST_ERROR;
  }
  imsg_print(IMSG_KIND_TRACE, "full and turbo get same results\n", -1);
  *out = turbo;
  return 0;
}

}  // namespace diffchkpnt_full
}  // namespace

namespace vob::diffchkpnt {

// Set anew by each vob_diffchkpnt_diff call from its mode, so they hold for the latest call and
// not for one handle.
bool g_trace = false, g_time = false;
// Counts the checkpoint lookups that the handle's table could not answer. It is reset once per
// vob_diffchkpnt_diff call, so in the self-test it runs on over both methods.
int g_lookups = 0;

// Finds the entry or adds it. Running out of memory becomes a null result, which callers turn into
// TBS_ST_ERROR. Frames and checkpoint entries hold on to the returned pointer, so entries must not
// move when others are added.
ActEnt *act_entry(diffchkpnt_handle *h, vob_ob_vobh_t vob, tbs_dbid_t act) {
  if (ActEnt *a = h->acts.find(vob, act)) return a;
  try {
    ActEnt *a = h->acts.add(vob, act);
    a->vob = vob;
    a->act = act;
    return a;
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

// Made on first use with one slot per timeline position, so the timeline must have been read
// before. A zeroed slot means not yet resolved. Null comes back for a failed allocation and also
// for an empty timeline, which has no position to resolve.
ChkEnt **resolved_of(diffchkpnt_handle *h, ActEnt *a) {
  if (a->resolved == nullptr && a->length > 0) {
    a->resolved = static_cast<ChkEnt **>(stg_alloc(h->area, size_t(a->length) * sizeof(ChkEnt *)));
    if (a->resolved != nullptr) memset(a->resolved, 0, size_t(a->length) * sizeof(ChkEnt *));
  }
  return a->resolved;
}

// Looks a checkpoint up by way of its owner: the owner's timeline is read and its checkpoints are
// all entered in the table, so a later search for another one on the same timeline is answered at
// once.
tbs_status_t find_chkpnt(diffchkpnt_handle *h, vob_ob_vobh_t vob, tbs_dbid_t chk, ChkEnt **out) {
  using namespace diffchkpnt_full;
  // What is read below goes into the handle's area and is not freed piece by piece, so a private
  // area is required and not the heap.
  if (h->area == STG_AREA_HEAP || h->area == STG_AREA_NULL || vob == nullptr) {
    tbs_log_int_error(kFacility, _tbs_cmsg_tbs_msg_table_adr(), vob::viewutl::kCmsgInvalidArgs,
                      __FILE__, __LINE__, nullptr, "find_chkpnt_table_ent");
    return TBS_ST_EINVAL;
  }
  if (ChkEnt *e = h->chks.find(vob, chk)) {
    *out = e;
    return 0;
  }
  ++g_lookups;
  tbs_status_t st = 0;
  const int32_t level = level_of(vob, &st);
  if (st != 0) return st;
  tbs_dbid_t owner = 0;
  vob_mtype_t mtype = 0;
  if (level < kProjectModelLevel) {
    vob_checkpoint_info_t info{};
    if ((st = vob_chkpnt_get_info(vob, chk, h->area, &info)) != 0) return st;
    owner = info.dbid;
  } else {
    vob_sfm_baseline_info_t info{};
    if ((st = vob_sfm_baseline_get_info(vob, chk, h->area, &info)) != 0) return st;
    owner = info.dbid;
    mtype = info.mtype;
  }
  ActEnt *a = act_entry(h, vob, owner);
  if (a == nullptr) return TBS_ST_ERROR;
  if ((st = read_timeline(h, a, mtype)) != 0) return st;
  // Walking from the last position down leaves each new entry at its first position.
  try {
    // If one checkpoint stands at positions 6 and 2, it is entered at 6 and then lowered to 2. An
    // entry that belongs to another owner is left as it is.
    for (int32_t i = a->length - 1; i >= 0; --i) {
      if (a->timeline[i].kind != 3) continue;
      ChkEnt *e = h->chks.find(vob, a->timeline[i].obj_dbid);
      if (e == nullptr) {
        e = h->chks.add(vob, a->timeline[i].obj_dbid);
        *e = ChkEnt{vob, a->timeline[i].obj_dbid, a, i};
      } else if (e->act == a) {
        e->position = i;
      }
    }
  } catch (const std::bad_alloc &) {
    return TBS_ST_ERROR;
  }
  ChkEnt *e = h->chks.find(vob, chk);
  // Happens when the owner's timeline does not hold the checkpoint, or when the table already has
  // it under another owner.
  if (e == nullptr || e->act != a) return TBS_ST_NOT_FOUND;
  *out = e;
  return 0;
}

// The format must take two longs, seconds and then microseconds. For 2045000 microseconds they are
// 2 and 45000, which \"%ld.%06ld\" prints as 2.045000; without the padding the fraction would read
// wrong.
void print_elapsed(const diffchkpnt_handle *h, const char *format) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::steady_clock::now() - h->start)
                      .count();
  imsg_print(IMSG_KIND_TRACE, format, -1, long(us / 1000000), long(us % 1000000));
}

void selector_of(const ActEnt *a, char *buf, size_t size) {
  if (vob_obj_get_selector(a->vob, a->act, size, buf) != 0) snprintf(buf, size, "?");
}

void warn_unchased(const ActEnt *a) {
  using namespace diffchkpnt_full;
  char sel[kSelectorRoom];
  selector_of(a, sel, sizeof sel);
  imsg_print(IMSG_KIND_WARNING, &kTable, kMsgUnchased, sel);
  imsg_print(IMSG_KIND_WARNING, &kTable, kMsgContinuing);
}

// Prints the same text as warn_unchased but as an error, and without the line that says the work
// goes on.
void error_unchased(const ActEnt *a) {
  using namespace diffchkpnt_full;
  char sel[kSelectorRoom];
  selector_of(a, sel, sizeof sel);
  imsg_print(IMSG_KIND_ERROR, &kTable, kMsgUnchased, sel);
}

}  // namespace vob::diffchkpnt

extern "C" {

const imsg_msg_table_t *_vob_diffchkpnt_vob_msg_table_adr(void) {
  return &diffchkpnt_full::kTable;
}

tbs_status_t vob_diffchkpnt_diff(vob_ob_vobh_t vob1, tbs_dbid_t activity1, tbs_dbid_t checkpoint1,
                                 vob_ob_vobh_t cset_vob1, const vob_checkpoint_cset_list_t *cset1,
                                 uint32_t cset_count1, int32_t limit1, vob_ob_vobh_t vob2,
                                 tbs_dbid_t activity2, tbs_dbid_t checkpoint2,
                                 vob_ob_vobh_t cset_vob2, const vob_checkpoint_cset_list_t *cset2,
                                 uint32_t cset_count2, int32_t limit2, int no_chase,
                                 diffchkpnt_handle_t **handle) {
  using namespace diffchkpnt_full;
  using vob::diffchkpnt::g_time;
  using vob::diffchkpnt::g_trace;
  vob::viewutl::trace_called(kFacility, "vob_diffchkpnt_diff");
  if (handle == nullptr) return vob::viewutl::missing_arguments(kFacility, __FILE__, __LINE__);
  // The mode of an earlier call must not carry over, since only some of the branches below set
  // these.
  g_trace = false;
  g_time = false;
  vob::diffchkpnt::g_lookups = 0;
  const Side sides[2] = {{vob1, activity1, checkpoint1, cset_vob1, cset1, cset_count1, limit1},
                         {vob2, activity2, checkpoint2, cset_vob2, cset2, cset_count2, limit2}};
  const bool nc = no_chase != 0;
  // The values tested are 4 for the full method, 5 for the same with its time, 2 for the
  // self-test, and 3 and 9 for the turbo method with trace and time or time alone. Any other
  // value, or none, runs the turbo method without either.
  const char *mode = getenv("QUILLON_DCP_TURBO");
  const long value = mode != nullptr ? strtol(mode, nullptr, 10) : 0;
  if (mode != nullptr && value == 4) {
    imsg_print(IMSG_KIND_TRACE, "DCP: full mode.\n", -1);
    return run(sides, nc, Method::kFull, handle);
  }
  if (mode != nullptr && value == 5) {
    imsg_print(IMSG_KIND_TRACE, "DCP: full time mode.\n", -1);
    g_time = true;
    return run(sides, nc, Method::kFull, handle);
  }
  if (mode != nullptr && value == 2) {
    imsg_print(IMSG_KIND_TRACE, "DCP: turbo/full test mode.\n", -1);
    g_time = true;
    return self_test(sides, nc, handle);
  }
  if (mode != nullptr && value == 3) {
    imsg_print(IMSG_KIND_TRACE, "DCP: turbo trace mode.\n", -1);
    g_trace = true;
    g_time = true;
  } else if (mode != nullptr && value == 9) {
    imsg_print(IMSG_KIND_TRACE, "DCP: turbo time mode.\n", -1);
    g_time = true;
  }
  return run(sides, nc, chosen_turbo(), handle);
}

tbs_status_t vob_diffchkpnt_next_diff(diffchkpnt_handle_t *handle, int zero_is_absent,
                                      int first_side_only, vob_ob_vobh_t *vob,
                                      tbs_dbid_t *activity, int *kind, uint32_t *count1,
                                      uint32_t *count2) {
  using vob::diffchkpnt::kNone;
  if (handle == nullptr || vob == nullptr || activity == nullptr || kind == nullptr ||
      count1 == nullptr || count2 == nullptr)
    return vob::viewutl::missing_arguments(diffchkpnt_full::kFacility, __FILE__, __LINE__);
  // The scan's state lives in the handle. The first call starts it, each later call goes on from
  // the cursor, and the call that finds nothing more rewinds it, so that the next one starts over.
  if (!handle->scanning) {
    handle->scanning = true;
    handle->cursor = 0;
  }
  while (handle->cursor < handle->acts.order.size()) {
    // The cursor moves on before the entry is judged, so skipped and returned entries alike are
    // left behind.
    const vob::diffchkpnt::ActEnt &a = handle->acts.order[handle->cursor++];
    uint32_t c0 = a.count[0], c1 = a.count[1];
    // Counts of 0 and 4 give ONLY_SECOND with kNone as the first count when this is set, and
    // SECOND_MORE with 0 when it is not. The changed values are also the ones returned.
    if (zero_is_absent != 0) {
      if (c0 == 0) c0 = kNone;
      if (c1 == 0) c1 = kNone;
    }
    if (c0 == c1) continue;
    // Absence is tested before size, because kNone is a mark and not an amount to compare. Both
    // cannot be kNone here, as equal counts were skipped above.
    const int k = c0 == kNone ? VOB_DIFFCHKPNT_ONLY_SECOND
                  : c1 == kNone ? VOB_DIFFCHKPNT_ONLY_FIRST
                  : c0 > c1     ? VOB_DIFFCHKPNT_FIRST_MORE
                                : VOB_DIFFCHKPNT_SECOND_MORE;
    if (first_side_only != 0 &&
        (k == VOB_DIFFCHKPNT_ONLY_SECOND || k == VOB_DIFFCHKPNT_SECOND_MORE))
      continue;
    *vob = a.vob;
    *activity = a.act;
    *kind = k;
    *count1 = c0;
    *count2 = c1;
    return 0;
  }
  handle->scanning = false;
  handle->cursor = 0;
  return TBS_ST_NOT_FOUND;
}

// A position is an index into the activity's timeline, its length for the current state, or
// kNoPosition. Asking for an activity that has no entry adds one to the table.
tbs_status_t vob_diffchkpnt_timeline_indices(diffchkpnt_handle_t *handle, vob_ob_vobh_t vob,
                                             tbs_dbid_t activity, int32_t *position1,
                                             int32_t *position2) {
  if (handle == nullptr || position1 == nullptr || position2 == nullptr)
    return vob::viewutl::missing_arguments(diffchkpnt_full::kFacility, __FILE__, __LINE__);
  const vob::diffchkpnt::ActEnt *a = vob::diffchkpnt::act_entry(handle, vob, activity);
  if (a == nullptr) return TBS_ST_ERROR;
  *position1 = a->position[0];
  *position2 = a->position[1];
  return 0;
}

// The flag is set when the full walk had to pass over an arc, in which case counts may be too low
// or missing.
void vob_diffchkpnt_is_incomplete(const diffchkpnt_handle_t *handle, int *incomplete) {
  if (handle != nullptr && incomplete != nullptr) *incomplete = handle->incomplete;
}

// The timelines and resolved arrays that the entries point to go with the area. Clearing the
// caller's pointer makes a second call do nothing.
void vob_diffchkpnt_termdiff(diffchkpnt_handle_t **handle) {
  if (handle == nullptr || *handle == nullptr) return;
  diffchkpnt_handle *h = *handle;
  if (h->area != STG_AREA_NULL) stg_delete_area(&h->area);
  delete h;
  *handle = nullptr;
}

}  // extern "C"
