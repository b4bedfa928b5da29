// Private to lib/vob/viewutl: the state of a checkpoint-difference computation, shared by the
// full method (diffchkpnt.cpp) and the turbo methods (diffchkpnt_turbo.cpp).
#ifndef QL_LIB_VOB_VIEWUTL_DIFFCHKPNT_PRIV_H
#define QL_LIB_VOB_VIEWUTL_DIFFCHKPNT_PRIV_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <unordered_map>

#include "ks/stg.h"
#include "vob/viewutl/diffchkpnt.h"

namespace vob::diffchkpnt {

inline constexpr uint32_t kNone = 0xFFFFFFFFu;
inline constexpr int32_t kNoPosition = -1;

struct ChkEnt;

// One {VOB, activity}: what each side sees of it and its timeline, read once.
struct ActEnt {
  vob_ob_vobh_t vob = nullptr;
  tbs_dbid_t act = 0;
  uint32_t count[2] = {kNone, kNone};
  int32_t position[2] = {kNoPosition, kNoPosition};
  int32_t length = 0;
  bool read = false;
  vob_timeline_t *timeline = nullptr;  // in the handle's area
  ChkEnt **resolved = nullptr;         // per position, in the area; null until first use
};

// One {VOB, checkpoint}: its activity and its position on that activity's timeline.
struct ChkEnt {
  vob_ob_vobh_t vob = nullptr;
  tbs_dbid_t chk = 0;
  ActEnt *act = nullptr;
  int32_t position = kNoPosition;
};

struct Key {
  vob_ob_vobh_t vob;
  tbs_dbid_t dbid;
  bool operator==(const Key &o) const { return vob == o.vob && dbid == o.dbid; }
};
struct KeyHash {
  size_t operator()(const Key &k) const {
    return std::hash<const void *>()(k.vob) * 31u + std::hash<tbs_dbid_t>()(k.dbid);
  }
};

// A table of entries kept in insertion order (the deque keeps their addresses).
template <class Ent>
struct Table {
  std::deque<Ent> order;
  std::unordered_map<Key, Ent *, KeyHash> index;
  explicit Table(size_t buckets) { index.reserve(buckets); }
  Ent *find(vob_ob_vobh_t vob, tbs_dbid_t dbid) const {
    const auto it = index.find(Key{vob, dbid});
    return it == index.end() ? nullptr : it->second;
  }
  Ent *add(vob_ob_vobh_t vob, tbs_dbid_t dbid) {
    Ent &e = order.emplace_back();
    index.emplace(Key{vob, dbid}, &e);
    return &e;
  }
};

enum class Method { kFull, kTurbo, kNewTurbo };

// The caller's view of one side.
struct Side {
  vob_ob_vobh_t vob;
  tbs_dbid_t act;
  tbs_dbid_t chk;
  vob_ob_vobh_t cset_vob;
  const vob_checkpoint_cset_list_t *cset;
  uint32_t cset_count;
  int32_t limit;
};

// A pending checkpoint of a turbo chain.
struct ChainItem {
  vob_ob_vobh_t vob;
  tbs_dbid_t chk;
  time_t time;
};

}  // namespace vob::diffchkpnt

struct diffchkpnt_handle {
  vob::diffchkpnt::Side side[2]{};
  vob::diffchkpnt::Method method = vob::diffchkpnt::Method::kTurbo;
  bool no_chase = false;
  vob::diffchkpnt::Table<vob::diffchkpnt::ActEnt> acts{1000};
  size_t cursor = 0;
  bool scanning = false;
  vob::diffchkpnt::Table<vob::diffchkpnt::ChkEnt> chks{100};
  stg_area_t area = STG_AREA_NULL;
  int incomplete = 0;
  std::list<vob::diffchkpnt::ChainItem> chain[2];
  std::chrono::steady_clock::time_point start;
};

namespace vob::diffchkpnt {

// Process-wide switches of the traces and the time lines, and the count of checkpoint lookups.
extern bool g_trace, g_time;
extern int g_lookups;

// The activity entry of {vob, act}, made on first use; null when memory ran out.
ActEnt *act_entry(diffchkpnt_handle *h, vob_ob_vobh_t vob, tbs_dbid_t act);
// The checkpoint entry of {vob, chk}, its owner's timeline read and entered.
tbs_status_t find_chkpnt(diffchkpnt_handle *h, vob_ob_vobh_t vob, tbs_dbid_t chk, ChkEnt **out);
// The per-position resolved table of an activity entry.
ChkEnt **resolved_of(diffchkpnt_handle *h, ActEnt *a);
// A time line: the seconds and millionths since the computation started, into `format`.
void print_elapsed(const diffchkpnt_handle *h, const char *format);
// The activity's selector, "?" when it cannot be had.
void selector_of(const ActEnt *a, char *buf, size_t size);
// The warning that a hyperlink could not be followed, with the bold continuation.
void warn_unchased(const ActEnt *a);
// The error that a batch of hyperlinks could not be followed.
void error_unchased(const ActEnt *a);

// The turbo methods' walk over the seeded chains.
tbs_status_t turbo_walk(diffchkpnt_handle *h);
// Adds the hyperlinks of positions `hi` down to `lo` of `a` to the side's chain.
tbs_status_t chain_add(diffchkpnt_handle *h, ActEnt *a, int32_t hi, int32_t lo, int side,
                       const ChainItem *stop);

}  // namespace vob::diffchkpnt

#endif
