// The turbo methods of the checkpoint differences: each side's pending checkpoints wait on a
// chain in descending time order and are visited latest first, so that an activity's highest
// reachable position is normally met before its lower ones; the hyperlinks of a timeline range
// are resolved in one request.  Once both chains are equal the rest of the history is common:
// the new turbo method then stops each later collection at the last item side 0's chain held.
// The turbo method only notes it: the sides can stand at different positions of an activity
// that the common part reaches, and a walk that stopped there would leave the lower side's
// count of it unraised (a difference of the wrong kind, or one reported where there is none).
#include <vector>

#include "diffchkpnt_priv.h"
#include "vob/api/vob_hlink.h"

namespace {
namespace diffchkpnt_turbo {

using vob::diffchkpnt::ActEnt;
using vob::diffchkpnt::ChainItem;
using vob::diffchkpnt::ChkEnt;
using vob::diffchkpnt::kNoPosition;
using vob::diffchkpnt::Method;

bool chains_equal(const diffchkpnt_handle *h) {
  if (h->chain[0].size() != h->chain[1].size()) return false;
  auto b = h->chain[1].begin();
  for (const ChainItem &a : h->chain[0]) {
    if (a.vob != b->vob || a.chk != b->chk) return false;
    ++b;
  }
  return true;
}

// A position that ends a collection: a non-hyperlink entry below the top of the range that is
// the stop mark.  The mark was pending on both chains when it was taken, so each side walks
// below it when it enters the mark, or has already passed it; the mark itself, entered, walks
// its own range.
bool is_stop(const ActEnt *a, int32_t pos, int32_t hi, const ChainItem *stop) {
  const vob_timeline_t &t = a->timeline[pos];
  return stop != nullptr && pos < hi && t.kind != 1 && t.kind != 2 && t.obj_dbid == stop->chk &&
         a->vob == stop->vob;
}

// Puts an item before the first later-in-the-list item of an earlier time, unless the same
// checkpoint stands before that point.
void insert(diffchkpnt_handle *h, int side, const ChainItem &item) {
  std::list<ChainItem> &chain = h->chain[side];
  auto it = chain.begin();
  for (; it != chain.end() && it->time >= item.time; ++it) {
    if (it->vob == item.vob && it->chk == item.chk) {
      if (vob::diffchkpnt::g_trace)
        imsg_print(IMSG_KIND_TRACE, "already on list - skipping\n", -1);
      return;
    }
  }
  chain.insert(it, item);
}

}  // namespace diffchkpnt_turbo
}  // namespace

namespace vob::diffchkpnt {

tbs_status_t chain_add(diffchkpnt_handle *h, ActEnt *a, int32_t hi, int32_t lo, int side,
                       const ChainItem *stop) {
  using namespace diffchkpnt_turbo;
  ChkEnt **resolved = resolved_of(h, a);
  if (resolved == nullptr) return TBS_ST_ERROR;
  // Only hyperlinks this handle has not resolved yet are asked for.
  std::vector<tbs_dbid_t> links;
  std::vector<int32_t> at;
  for (int32_t pos = hi; pos >= lo; --pos) {
    const vob_timeline_t &t = a->timeline[pos];
    if (t.kind == 1 || t.kind == 2) {
      if (resolved[pos] == nullptr) {
        links.push_back(t.obj_dbid);
        at.push_back(pos);
      }
    } else if (is_stop(a, pos, hi, stop)) {
      break;
    }
  }
  if (!links.empty()) {
    std::vector<vob_ob_vobh_t> ends(links.size(), nullptr);
    std::vector<tbs_dbid_t> objs(links.size(), 0);
    int unavailable = 0;
    const tbs_status_t st = vob_hlink_hlinkhs_get_objs(a->vob, links.data(), int32_t(links.size()),
                                                       0, 1, ends.data(), objs.data(),
                                                       &unavailable);
    if (st != 0) {
      error_unchased(a);
      return st;
    }
    // Warned for the batch that lost an end, not again for every later batch.
    if (unavailable != 0) {
      h->incomplete = 1;
      warn_unchased(a);
    }
    for (size_t i = 0; i < links.size(); ++i) {
      if (ends[i] == nullptr) continue;  // passed over: never taken for a checkpoint
      if (tbs_status_t s = find_chkpnt(h, ends[i], objs[i], &resolved[at[i]]); s != 0) return s;
    }
  }
  for (int32_t pos = hi; pos >= lo; --pos) {
    const vob_timeline_t &t = a->timeline[pos];
    if (t.kind != 1 && t.kind != 2) {
      if (is_stop(a, pos, hi, stop)) break;
      continue;
    }
    const ChkEnt *e = resolved[pos];
    if (e == nullptr) continue;
    if (g_trace)
      imsg_print(IMSG_KIND_TRACE, "Adding to chain %d, act %d-%d <- chkpnt %d (act %d-%d)\n", -1,
                 side, int(a->act), int(pos), int(e->chk), int(e->act->act), int(e->position));
    insert(h, side, ChainItem{e->vob, e->chk, e->act->timeline[e->position].time});
  }
  return 0;
}

tbs_status_t turbo_walk(diffchkpnt_handle *h) {
  using namespace diffchkpnt_turbo;
  const bool fresh = h->method == Method::kNewTurbo;
  bool common = false;  // noted for the trace; walking goes on
  bool have_stop = false;
  ChainItem stop{};
  int iterations = 0;
  for (;;) {
    if (fresh || !common) {
      if (chains_equal(h)) {
        if (fresh) {
          if (!h->chain[0].empty()) {
            stop = h->chain[0].back();
            have_stop = true;
          }
        } else {
          common = true;
          if (g_trace && !h->no_chase)
            imsg_print(IMSG_KIND_TRACE, "going nrecurse at ITERATION = %d\n", -1, iterations);
        }
      }
    }
    if (h->chain[0].empty() && h->chain[1].empty()) break;
    int side = 0;
    if (h->chain[0].empty() ||
        (!h->chain[1].empty() && h->chain[1].front().time > h->chain[0].front().time))
      side = 1;
    const ChainItem item = h->chain[side].front();
    h->chain[side].pop_front();
    ChkEnt *e = nullptr;
    if (tbs_status_t st = find_chkpnt(h, item.vob, item.chk, &e); st != 0) return st;
    ActEnt *a = e->act;
    if (g_trace)
      imsg_print(IMSG_KIND_TRACE, "Enter ckpnt from chain %d: chkpnt %d (act %d-%d)\n", -1, side,
                 int(e->chk), int(a->act), int(e->position));
    const int32_t p = a->position[side];
    if (p == kNoPosition || p < e->position) {
      a->position[side] = e->position;
      if (!h->no_chase && e->position != 0) {
        const tbs_status_t st = chain_add(h, a, e->position, p == kNoPosition ? 0 : p + 1, side,
                                          have_stop ? &stop : nullptr);
        if (st != 0) return st;
      }
    }
    ++iterations;
  }
  if (g_time) {
    imsg_print(IMSG_KIND_TRACE, "total ITERATIONS = %d\n", -1, iterations);
    imsg_print(IMSG_KIND_TRACE, "number chkpnt_get_info() calls = %d\n", -1, g_lookups);
    print_elapsed(h, "turbo time %ld.%06ld \n");
  }
  return 0;
}

}  // namespace vob::diffchkpnt
