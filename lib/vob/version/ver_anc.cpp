// Version ancestry: version-tree paths and ancestry, the chase through merge arrows, and the
// common-ancestor search of a merge with its per-search cache of facts, its table of pairs
// already examined, its candidates, its transaction restarts and its slow-search log.
#include "vob/version/ver_anc.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ks/date.h"
#include "ks/hash.h"
#include "ks/pfm.h"
#include "ver_priv.h"
#include "vob/object/hlink.h"
#include "vob/object/obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/utl_trans.h"
#include "vob/version/ver.h"

namespace {

using vob::verr::kVer;

constexpr const char kAncSubsystem[] = "vob/ver_anc";
constexpr const char kVerAncModule[] = "ver_anc";
// Stands for the number of a version that has none. As the largest uint32_t it would rank above
// every real number, so it is tested for before numbers are compared.
constexpr uint32_t kVerAncNoNumber = UINT32_MAX;
constexpr vob_wkobj_t kVerAncWkMerge = 13;
constexpr vob_evkind_t kVerAncEvCreate = 1;
constexpr size_t kAreaGrowth = 1024;
constexpr uint32_t kVerAncBuckets = 1023;
constexpr uint32_t kGrowAt = 4;
// In seconds. A configured threshold below this is raised to it: 10 acts as 60, while 300 stays
// 300.
constexpr int kSlowFloor = 60;
// Indexes of the version table.
constexpr int kVerMoreThanOne = 11;
constexpr int kVerNoCommon = 12;
constexpr int kVerSelected = 13;

bool ver_anc_traced(int level) { return imsg_trace_wanted(kAncSubsystem, level); }

// Template deduction keeps each argument's own type, so an Id or Elapsed does not turn into text
// by itself: callers cast it to const char *. The temporary lives until the end of the full call
// expression, which keeps that pointer valid.
template <class... A>
void ver_anc_trace(const char *format, A... args) {
  imsg_print_shared(IMSG_KIND_TRACE, kAncSubsystem, format, -1, args...);
}

// A database status turned into a shared status with its report.
tbs_status_t ver_anc_db_status(vobh_t v, int32_t db, int line) {
  return db != 0 ? map_db_report_error_trace(v, db, kVer.subsystem, kVerAncModule, line) : 0;
}

// The failure trace of the read frame.
tbs_status_t failure(const char *routine, tbs_status_t st, int line) {
  if (st != 0 && imsg_trace_wanted(kVer.subsystem, 1)) {
    imsg_print(IMSG_KIND_TRACE, vob::vob_table(), vob::VOB_MSG_FAILURE_IN, routine, kVerAncModule,
               line);
    if (st == TBS_ST_NOT_FOUND) imsg_print(IMSG_KIND_TRACE, vob::vob_table(), 1, routine);
  }
  return st;
}

// --- Facts and their cache ---

struct PathEntry {
  tbs_dbid_t version;
  tbs_dbid_t branch;
  tbs_dbid_t ckout;
};

// One bit for each kind of fact in a VerAncFact record. The bit, not the value, tells whether a
// fact has been read, because 0 is a valid answer, for instance for the sprout version of the main
// branch.
enum : uint32_t {
  kKnowBranch = 1u << 0,
  kKnowElem = 1u << 1,
  kKnowNumber = 1u << 2,
  kKnowPred = 1u << 3,
  kKnowCkout = 1u << 4,
  kKnowPath = 1u << 5,
  kKnowInh = 1u << 6,
  kKnowSprout = 1u << 7,
  kKnowHlink = 1u << 8,
};

// What the search has learnt about one database id: a version's, a branch's or a hyperlink's.
struct VerAncFact {
  uint32_t known;
  tbs_dbid_t branch, element, pred, ckout;
  uint32_t number;
  PathEntry *path;
  int32_t path_count;
  ver_inh_hlink_t *inh;
  int32_t inh_count;
  // The bound that inh was read for; the array answers a request with this same bound and no
  // other.
  tbs_dbid_t inh_bound;
  tbs_dbid_t sprout;
  // Remembered along with the ends, so an arrow found unusable once is turned down again without
  // another read.
  tbs_status_t hlink_status;
  tbs_dbid_t from, to;
};

// Two stores with one lifetime: the table holds the fixed-size records and may move them as it
// grows, while the area holds the variable-length arrays, which stay where they are. The three
// counters feed the trace line at the end of a search and steer nothing.
struct Cache {
  stg_area_t area = STG_AREA_NULL;
  hash_ht_t table = nullptr;
  int32_t entries = 0, hits = 0, probes = 0;

  // On failure whatever was already created stays in the members, so the owner must still call
  // drop.
  bool make() {
    area = stg_create_area(kAreaGrowth);
    if (area == STG_AREA_NULL) return false;
    stg_set_incr(area, kAreaGrowth);
    table = hash_int_create(kVerAncBuckets, sizeof(VerAncFact));
    if (table == nullptr) return false;
    hash_set_dynamic(table, kGrowAt);
    return true;
  }
  // Ends the life of every path and arrow array handed out by the cache, since they all lie in the
  // area.
  void drop() {
    if (table != nullptr) hash_delete_ht(&table);
    if (area != STG_AREA_NULL) stg_delete_area(&area);
    table = nullptr;
  }
  // The record of `id`, made zeroed on first use; NULL when it cannot be had.
  VerAncFact *at(tbs_dbid_t id) {
    // Every lookup counts, including the second one after a read. A first request and one repeat
    // of it make 3 probes and 1 hit, which the trace shows as a rate of 33%.
    ++probes;
    if (void *d = hash_int_find(table, int32_t(id))) return static_cast<VerAncFact *>(d);
    int32_t *key = nullptr;
    // Preset to NULL because the result of the enter call is ignored; a pointer still NULL
    // afterwards means that no record was had.
    void *data = nullptr;
    (void)hash_int_enter(table, int32_t(id), &key, &data);
    if (data == nullptr) return nullptr;
    // Clears the known bits too, so a new record claims no facts.
    memset(data, 0, sizeof(VerAncFact));
    ++entries;
    return static_cast<VerAncFact *>(data);
  }
};

// The reads of one ancestry operation: its handle, its transaction's word and its cache.
struct Env {
  vobh_t v = nullptr;
  db_db_h_t dbh = nullptr;
  Cache *cache = nullptr;
  tbs_dbid_t merge = 0;
  utl_trans_restart *restart = nullptr;

  // `fact` of `id` through the cache: `read(&value)` on first use.
  template <class T, class Read>
  tbs_status_t get(tbs_dbid_t id, uint32_t bit, T VerAncFact::*field, T *out, Read read) {
    VerAncFact *f = cache->at(id);
    if (f == nullptr) return TBS_ST_ENOMEM;
    if ((f->known & bit) != 0) {
      ++cache->hits;
      *out = f->*field;
      return 0;
    }
    // Starts at zero, so a read that succeeds without setting a value records 0.
    T value{};
    if (const tbs_status_t st = read(&value); st != 0) return st;
    f = cache->at(id);  // the table may have grown meanwhile
    f->*field = value;
    f->known |= bit;
    *out = value;
    return 0;
  }

  tbs_status_t branch(tbs_dbid_t ver, tbs_dbid_t *out) {
    return get(ver, kKnowBranch, &VerAncFact::branch, out,
               [&](tbs_dbid_t *b) { return map_ver_get_branch(v, ver, b); });
  }
  tbs_status_t element(tbs_dbid_t ver, tbs_dbid_t *out) {
    return get(ver, kKnowElem, &VerAncFact::element, out,
               [&](tbs_dbid_t *e) { return map_ver_get_elem(v, ver, e); });
  }
  tbs_status_t number(tbs_dbid_t ver, uint32_t *out) {
    return get(ver, kKnowNumber, &VerAncFact::number, out, [&](uint32_t *n) {
      return ver_anc_db_status(v, db_ver_get_ver_num(dbh, uint32_t(ver), n), __LINE__);
    });
  }
  // The two flags are demanded by the database call and dropped here. The id is copied out even
  // when the call fails, which does no harm because get discards the value on a bad status.
  tbs_status_t pred(tbs_dbid_t ver, tbs_dbid_t *out) {
    return get(ver, kKnowPred, &VerAncFact::pred, out, [&](tbs_dbid_t *p) {
      db_dbid_t got = 0;
      tbs_boolean_t first = 0, second = 0;
      const tbs_status_t st = ver_anc_db_status(
          v, db_ver_get_pred_ver(dbh, uint32_t(ver), &got, &first, &second), __LINE__);
      *p = got;
      return st;
    });
  }
  // The checkout id of a version: its checkout record's, 0 when it is not checked out.
  tbs_status_t ckout(tbs_dbid_t ver, tbs_dbid_t *out) {
    return get(ver, kKnowCkout, &VerAncFact::ckout, out, [&](tbs_dbid_t *c) {
      db_dbid_t got = 0;
      const int32_t db = db_ver_get_ckout(dbh, uint32_t(ver), &got);
      // A missing checkout record is an ordinary answer: the value stays 0 and is cached like any
      // other, so the question is not put to the database twice.
      if (db == DB_S_NOT_FOUND) return tbs_status_t(0);
      *c = got;
      return ver_anc_db_status(v, db, __LINE__);
    });
  }
  // The version a branch sprouts from, 0 for the main branch.
  tbs_status_t sprout(tbs_dbid_t branch, tbs_dbid_t *out) {
    return get(branch, kKnowSprout, &VerAncFact::sprout, out, [&](tbs_dbid_t *s) {
      db_dbid_t got = 0;
      const tbs_status_t st =
          ver_anc_db_status(v, db_branch_get_pred_ver(dbh, uint32_t(branch), &got), __LINE__);
      *s = got;
      return st;
    });
  }
  // The checkout id that ancestry compares: read only for a version without a number.
  tbs_status_t compared_ckout(tbs_dbid_t ver, tbs_dbid_t *out) {
    *out = 0;
    uint32_t n = 0;
    tbs_status_t st = number(ver, &n);
    if (st == 0 && n == kVerAncNoNumber) st = ckout(ver, out);
    return st;
  }

  // The version-tree path of `ver`: one entry per branch up to the main branch.
  tbs_status_t path(tbs_dbid_t ver, const PathEntry **out, int32_t *count) {
    VerAncFact *f = cache->at(ver);
    if (f == nullptr) return TBS_ST_ENOMEM;
    if ((f->known & kKnowPath) != 0) {
      ++cache->hits;
      *out = f->path;
      *count = f->path_count;
      return 0;
    }
    // Collected in a local vector because the length is unknown until the main branch is reached;
    // the finished walk is copied to the area in one block.
    std::vector<PathEntry> walk;
    PathEntry e{ver, 0, 0};
    tbs_status_t st = branch(ver, &e.branch);
    if (st == 0) st = compared_ckout(ver, &e.ckout);
    while (st == 0) {
      walk.push_back(e);
      tbs_dbid_t next = 0;
      // Stepping to the predecessor gives the branch of a checkout an entry without a checkout id.
      // Going straight to the sprout version would skip that entry, and numbered versions on the
      // branch would no longer be found as ancestors.
      if (e.ckout != 0)
        st = pred(e.version, &next);
      else
        st = sprout(e.branch, &next);
      // A zero id ends the walk normally, since the main branch sprouts from nothing.
      if (st != 0 || next == 0) break;
      // The checkout id stays 0 from here on, so the predecessor step is taken at most once, from
      // the first entry.
      e = {next, 0, 0};
      st = branch(next, &e.branch);
    }
    if (st != 0) return st;
    // The walk is never empty here, because the first entry is pushed as soon as its branch and
    // checkout id have been read.
    auto *copy = static_cast<PathEntry *>(stg_alloc(cache->area, walk.size() * sizeof(PathEntry)));
    if (copy == nullptr) return TBS_ST_ENOMEM;
    std::copy(walk.begin(), walk.end(), copy);
    // Looked up afresh: the walk entered records for other versions and branches, and the table
    // may have moved this one.
    f = cache->at(ver);
    f->path = copy;
    f->path_count = int32_t(walk.size());
    f->known |= kKnowPath;
    *out = copy;
    *count = f->path_count;
    return 0;
  }

  // A is a version-tree ancestor of B (a version is its own).
  tbs_status_t is_vtree_anc(tbs_dbid_t a, tbs_dbid_t b, bool *yes) {
    *yes = false;
    if (a == 0 || b == 0) return 0;
    if (a == b) {
      *yes = true;
      return 0;
    }
    tbs_dbid_t a_branch = 0, a_ckout = 0;
    uint32_t a_num = 0;
    tbs_status_t st = branch(a, &a_branch);
    if (st == 0) st = number(a, &a_num);
    if (st == 0 && a_num == kVerAncNoNumber) st = ckout(a, &a_ckout);
    const PathEntry *p = nullptr;
    int32_t n = 0;
    if (st == 0) st = path(b, &p, &n);
    for (int32_t i = 0; st == 0 && i < n; ++i) {
      // The checkout id has to match as well. For a numbered A this passes over the checkout entry
      // of B's path and stops at the numbered entry of the same branch.
      if (p[i].branch != a_branch || p[i].ckout != a_ckout) continue;
      if (a_ckout != 0) {
        *yes = true;
        break;
      }
      uint32_t num = 0;
      if ((st = number(p[i].version, &num)) == 0) *yes = num >= a_num;
      // Each pairing of branch and checkout id occurs once in a path, so the first match settles
      // the question either way.
      break;
    }
    return st;
  }

  // The version-tree common ancestor of A and B; TBS_ST_NOT_FOUND for none.
  tbs_status_t vtree_common(tbs_dbid_t a, tbs_dbid_t b, tbs_dbid_t *out) {
    *out = 0;
    if (a == b) {
      *out = a;
      return 0;
    }
    const PathEntry *pa = nullptr, *pb = nullptr;
    int32_t na = 0, nb = 0;
    tbs_status_t st = path(a, &pa, &na);
    if (st == 0) st = path(b, &pb, &nb);
    if (st != 0) return st;
    for (int32_t i = 0; i < na; ++i) {
      for (int32_t k = 0; k < nb; ++k) {
        if (pa[i].branch != pb[k].branch || pa[i].ckout != pb[k].ckout) continue;
        if (pa[i].version == pb[k].version) {
          *out = pa[i].version;
          return 0;
        }
        // One checkout id on one branch cannot belong to two different versions, so this is
        // reported as an internal inconsistency and not as a missing ancestor.
        if (pa[i].ckout != 0 || pb[k].ckout != 0)
          return vob::objr::unexpected(kVer, __LINE__);
        uint32_t an = 0, bn = 0;
        if ((st = number(pa[i].version, &an)) != 0 || (st = number(pb[k].version, &bn)) != 0)
          return st;
        *out = bn < an ? pb[k].version : pa[i].version;
        return 0;
      }
    }
    // No branch in common, as with versions of different elements. The searching callers turn this
    // status into an ancestor id of 0 and carry on.
    return TBS_ST_NOT_FOUND;
  }

  // The merge arrows `ver` inherits bounded by `bound` (0: none), sorted by order.
  tbs_status_t inherited(tbs_dbid_t ver, tbs_dbid_t bound, const ver_inh_hlink_t **out,
                         int32_t *count) {
    *out = nullptr;
    *count = 0;
    VerAncFact *f = cache->at(ver);
    if (f == nullptr) return TBS_ST_ENOMEM;
    if ((f->known & kKnowInh) != 0 && f->inh_bound == bound) {
      ++cache->hits;
      *out = f->inh;
      *count = f->inh_count;
      return 0;
    }
    // A bound that is not an ancestor of the version gives an empty list with status 0, and that
    // emptiness is cached too.
    bool reaches = bound == 0;
    tbs_status_t st = bound != 0 ? is_vtree_anc(bound, ver, &reaches) : 0;
    ver_inh_hlink_t *entries = nullptr;
    int32_t n = 0;
    if (st == 0 && reaches)
      st = ver_get_inh_hlinks(v, ver, bound, merge, 0, 1, cache->area, &entries, &n);
    if (st != 0) return st;
    // The ancestry test above may have entered new records, so the old pointer must not be used.
    f = cache->at(ver);
    f->inh = entries;
    f->inh_count = n;
    f->inh_bound = bound;
    f->known |= kKnowInh;
    *out = entries;
    *count = n;
    return 0;
  }

  // The ends of an inherited merge arrow carried by `carrier`; TBS_ST_NOT_FOUND when the end
  // other than the carrier is not a version of `elem` in this VOB.
  tbs_status_t merge_ends(tbs_dbid_t elem, tbs_dbid_t carrier, tbs_dbid_t hlink, tbs_dbid_t *from,
                          tbs_dbid_t *to) {
    *from = *to = 0;
    VerAncFact *f = cache->at(hlink);
    if (f == nullptr) return TBS_ST_ENOMEM;
    if ((f->known & kKnowHlink) == 0) {
      tbs_dbid_t a = 0, b = 0;
      const tbs_status_t st = read_ends(elem, carrier, hlink, &a, &b);
      // Only success and TBS_ST_NOT_FOUND are remembered; another failure goes to the caller and
      // the arrow is read again next time.
      if (st != 0 && st != TBS_ST_NOT_FOUND) return st;
      f = cache->at(hlink);
      f->hlink_status = st;
      f->from = a;
      f->to = b;
      f->known |= kKnowHlink;
    } else {
      ++cache->hits;
    }
    *from = f->from;
    *to = f->to;
    return f->hlink_status;
  }

  // Writes the ends only on success, so for an arrow that is turned down the caller's zeroes are
  // what gets cached.
  tbs_status_t read_ends(tbs_dbid_t elem, tbs_dbid_t carrier, tbs_dbid_t hlink, tbs_dbid_t *from,
                         tbs_dbid_t *to) {
    hlink_hlinkh_info_t info;
    tbs_status_t st = hlink_hlinkh_get_info(v, hlink, cache->area, 1, &info);
    if (st != 0) return st;
    // An arrow with an end that is unavailable, empty or in another VOB has no place in this
    // version tree. It is reported as not found, which lets the callers skip it and go on.
    if (info.from_unavailable != 0 || info.to_unavailable != 0 || info.from_vobh != v ||
        info.to_vobh != v || info.from_obj == 0 || info.to_obj == 0)
      return TBS_ST_NOT_FOUND;
    const tbs_dbid_t other = info.from_obj == carrier ? info.to_obj : info.from_obj;
    vob_mtype_t m = 0;
    if ((st = vob::objr::mtype_of(v, other, &m)) != 0) return st;
    // The kind is tested before the element is asked for, because the far end need not be a
    // version at all.
    if (!vob::verr::is_version_kind(m)) return TBS_ST_NOT_FOUND;
    tbs_dbid_t other_elem = 0;
    if ((st = element(other, &other_elem)) != 0) return st;
    if (other_elem != elem) return TBS_ST_NOT_FOUND;
    *from = info.from_obj;
    *to = info.to_obj;
    return 0;
  }

  // The handle goes by address so that a restart can replace it. Code that runs afterwards must
  // take dbh from the Env and not from a saved copy. In a single ancestry test the restart member
  // is NULL.
  tbs_status_t restart_check() { return utl_restart_trans(restart, v, &dbh); }
};

// The identifier of a version for a trace or a message ("?" when it cannot be formatted).
struct Id {
  char text[1200];
  Id(vobh_t v, tbs_dbid_t ver, const char *fallback = "?") {
    // Uses the fallback for id 0 and when formatting fails, so the text is printable in either
    // case. Every construction for a nonzero id calls ver_get_idstr, which is why traces build one
    // only after their level test.
    if (ver == 0 || ver_get_idstr(v, ver, sizeof text, text) != 0)
      snprintf(text, sizeof text, "%s", fallback);
  }
  operator const char *() const { return text; }
};

// "%.2d:%.2d:%.2d" of `seconds`, 99:59:59 from 100 hours on.
struct Elapsed {
  char text[16];
  explicit Elapsed(int64_t seconds) {
    if (seconds < 0) seconds = 0;
    if (seconds >= 100 * 3600) seconds = 100 * 3600 - 1;
    snprintf(text, sizeof text, "%.2d:%.2d:%.2d", int(seconds / 3600), int(seconds / 60 % 60),
             int(seconds % 60));
  }
  operator const char *() const { return text; }
};

// --- The search ---

struct Candidate {
  tbs_dbid_t version;
  int32_t level;
  int64_t seconds;
  int32_t sub;
};

struct Visited {
  tbs_dbid_t version, branch;
  uint32_t number;
};

// One chase: is K an ancestor of R through the tree and merge arrows?
struct Chase {
  Env *env = nullptr;
  tbs_dbid_t k = 0, k_branch = 0, x = 0, element = 0;
  uint32_t k_num = kVerAncNoNumber;
  std::vector<Visited> visited;
};

// State shared by the two mutually recursive steps mca and dmca. The start path points into the
// cache's area and env.cache points at the cache member, so a Search must not be copied or moved
// once it is set up.
struct Search {
  Env env;
  Cache cache;
  hash_ht_t pairs = nullptr;
  int32_t level = 0;
  tbs_dbid_t element = 0, vtree = 0;
  std::vector<Candidate> candidates;
  const PathEntry *start_path = nullptr;
  int32_t start_count = 0;
  int32_t on_orig_path = 0, cross_elem = 0;
  size_t last_visited = 0;
  int64_t started = 0;
};

// The search in progress, through which nested ancestry tests find its cache, and the call
// counter that numbers trace lines across searches.
Search *g_search = nullptr;
int32_t g_calls = 0;

int indent(int depth) { return depth * 2; }

// A depth-first walk. It answers yes when R is K or lies below K in the tree, and otherwise moves
// to the source of each merge arrow that R inherits. With an arrow from B 2 to main 4, K = B 2 and
// R = main 6, R inherits the arrow carried by main 4, and its source is K.
tbs_status_t chase_step(Chase &c, tbs_dbid_t r, int depth, bool *yes) {
  *yes = false;
  Env &e = *c.env;
  if (r == 0) return 0;
  const int32_t call = ++g_calls;
  if (ver_anc_traced(3))
    ver_anc_trace("%*s--->(%d)Checking: Is %s an ancestor of %s <call %d>\n", indent(depth), "",
                  depth, static_cast<const char *>(Id(e.v, c.k)),
                  static_cast<const char *>(Id(e.v, r)), call);
  if (r == c.k) {
    *yes = true;
    return 0;
  }
  // An earlier visit either found nothing or is still in progress further up the recursion, since
  // a yes ends the whole chase at once. Looking again could add nothing.
  for (const Visited &s : c.visited)
    if (s.version == r) return 0;
  tbs_status_t st = e.restart_check();
  tbs_dbid_t r_branch = 0;
  uint32_t r_num = 0;
  if (st == 0) st = e.branch(r, &r_branch);
  if (st == 0) st = e.number(r, &r_num);
  if (st != 0) return st;
  // On K's own branch the numbers decide and no arrows are followed: for K number 5, R number 7 is
  // a yes and R number 3 a no.
  if (c.k_num != kVerAncNoNumber && r_num != kVerAncNoNumber && r_branch == c.k_branch) {
    *yes = r_num >= c.k_num;
    return 0;
  }
  // A visited version further along the same branch has covered this one. After main 6, main 4 is
  // skipped, because what main 4 inherits main 6 inherits too.
  if (r_num != kVerAncNoNumber)
    for (const Visited &s : c.visited)
      if (s.branch == r_branch && s.number != kVerAncNoNumber && s.number >= r_num) return 0;
  // Entered before any arrow is followed, so arrows that lead back to this version end at the
  // visited test and do not recurse for ever.
  c.visited.push_back({r, r_branch, r_num});
  bool reaches = false, below = false;
  if ((st = e.is_vtree_anc(c.x, r, &reaches)) != 0) return st;
  // A version outside the region below x ends this line of the chase. When x is 0 the test is
  // never met, so no arrow is followed.
  if (!reaches) return 0;
  if ((st = e.is_vtree_anc(c.k, r, &below)) != 0) return st;
  if (below) {
    *yes = true;
    return 0;
  }
  const ver_inh_hlink_t *arrows = nullptr;
  int32_t n = 0;
  if ((st = e.inherited(r, c.x, &arrows, &n)) != 0) return st;
  if (ver_anc_traced(3))
    ver_anc_trace("%*s--->(%d)%s has %d inherited Merge hlinks <call %d>\n", indent(depth), "",
                  depth, static_cast<const char *>(Id(e.v, r)), int(n), call);
  for (int32_t i = 0; i < n; ++i) {
    const tbs_dbid_t q = arrows[i].version;
    tbs_dbid_t from = 0, to = 0;
    st = e.merge_ends(c.element, q, arrows[i].hlink, &from, &to);
    if (st == TBS_ST_NOT_FOUND) {
      // The test functions can run a chase with no search in progress, and then there is no
      // counter to raise.
      if (g_search != nullptr) ++g_search->cross_elem;
      if (ver_anc_traced(3))
        ver_anc_trace(
            "%*s--->(%d)hlink #%d on %s, ver_anc_get_merge_hlink status == TBS_ST_NOT_FOUND "
            "(cross-elem merge?)\n",
            indent(depth), "", depth, int(i + 1), static_cast<const char *>(Id(e.v, q)));
      continue;
    }
    if (st != 0) return st;
    if (ver_anc_traced(3))
      ver_anc_trace("%*s--->(%d)hlink #%d on %s [%s->%s] <call %d>\n", indent(depth), "", depth,
            int(i + 1), static_cast<const char *>(Id(e.v, q)),
            static_cast<const char *>(Id(e.v, from)), static_cast<const char *>(Id(e.v, to)), call);
    // An arrow leaving its carrier brings nothing into R's history; the sources of incoming arrows
    // alone are followed.
    if (to != q) continue;
    if ((st = chase_step(c, from, depth + 1, yes)) != 0 || *yes) return st;
  }
  return 0;
}

// Sets up the chase of K over R and runs its first step.
tbs_status_t chase(Env &e, tbs_dbid_t k, tbs_dbid_t r, std::vector<Visited> *visited, bool *yes) {
  *yes = false;
  Chase c;
  c.env = &e;
  c.k = k;
  tbs_dbid_t k_elem = 0, r_elem = 0;
  tbs_status_t st = e.element(k, &k_elem);
  if (st == 0) st = e.element(r, &r_elem);
  if (st != 0) return st;
  // Versions of different elements are answered with a plain no, not an error.
  if (k_elem != r_elem) return 0;
  c.element = k_elem;
  st = e.vtree_common(k, r, &c.x);
  // No common ancestor leaves x at 0, and the chase still gets its tests of identity and of branch
  // numbers.
  if (st == TBS_ST_NOT_FOUND) st = 0;
  if (st == 0) st = e.branch(k, &c.k_branch);
  if (st == 0) st = e.number(k, &c.k_num);
  if (st == 0) st = chase_step(c, r, 1, yes);
  if (visited != nullptr) *visited = std::move(c.visited);
  return st;
}

// Enters K among the candidates at `level`.
tbs_status_t add_candidate(Search &s, tbs_dbid_t k, int32_t level) {
  for (Candidate &c : s.candidates) {
    if (c.version != k) continue;
    // A version found by several routes keeps its shallowest level.
    c.level = std::min(c.level, level);
    return 0;
  }
  for (Candidate &c : s.candidates) {
    bool listed_below = false, k_below = false;
    tbs_status_t st = s.env.is_vtree_anc(c.version, k, &listed_below);
    if (st != 0) return st;
    if (listed_below) {
      // Takes over the entry with the new version's level, not the old one's. Returning at the
      // first hit is enough: two listed ancestors of K would be ancestors of one another, which
      // the list does not allow.
      c = {k, level, 0, 0};
      return 0;
    }
    if ((st = s.env.is_vtree_anc(k, c.version, &k_below)) != 0) return st;
    if (k_below) return 0;
  }
  s.candidates.push_back({k, level, 0, 0});
  return 0;
}

// Declared ahead because dmca and mca call each other.
tbs_status_t mca(Search &s, tbs_dbid_t v1, tbs_dbid_t v2);

// The arrow chosen so far in one dmca pass: its carrier q, its other end s, and its source, which
// becomes the candidate.
struct Best {
  bool set = false;
  tbs_dbid_t q = 0, s = 0, from = 0;
};

// Examines the arrows D inherits, in one direction only. An arrow whose far end is already an
// ancestor of B links the two histories directly, and its source is a candidate. With B 2 merged
// to main 4, D = main 6 and B = B 5, the candidate is B 2. Other incoming arrows are followed by
// pairing their source with B in mca.
tbs_status_t dmca(Search &s, tbs_dbid_t d, tbs_dbid_t b, bool *stop) {
  Env &e = s.env;
  const int32_t call = ++g_calls;
  const int ind = indent(s.level);
  if (ver_anc_traced(3))
    ver_anc_trace("%*sDMCA (%s, %s) <call %d>\n", ind, "", static_cast<const char *>(Id(e.v, d)),
          static_cast<const char *>(Id(e.v, b)), call);
  const ver_inh_hlink_t *arrows = nullptr;
  int32_t n = 0;
  tbs_status_t st = e.inherited(d, s.vtree, &arrows, &n);
  if (st != 0 || n == 0) return st;
  const PathEntry *pb = nullptr;
  int32_t nb = 0;
  if ((st = e.path(b, &pb, &nb)) != 0) return st;
  // The arrays of the cache stay put while the loop recurses: the area never moves a block.
  Best best;
  for (int32_t i = 0; i < n; ++i) {
    const tbs_dbid_t q = arrows[i].version, hlink = arrows[i].hlink;
    tbs_dbid_t from = 0, to = 0;
    st = e.merge_ends(s.element, q, hlink, &from, &to);
    if (st == TBS_ST_NOT_FOUND) {
      ++s.cross_elem;
      continue;
    }
    if (st != 0) return st;
    // The far end may be the source or the target, since D inherits arrows of both directions.
    const tbs_dbid_t other = from == q ? to : from;
    bool great = false;
    if ((st = e.is_vtree_anc(other, b, &great)) != 0) return st;
    if (great) {
      if (!best.set) {
        best = {true, q, other, from};
      } else if (q == best.q && other != best.s) {
        bool under = false;
        if ((st = e.is_vtree_anc(other, best.s, &under)) != 0) return st;
        if (!under) best = {true, q, other, from};
      }
      // The source is one of the two versions being compared, so no nearer ancestor can turn up.
      // The stop flag also makes mca skip the opposite direction.
      if (best.from == d || best.from == b) {
        if (ver_anc_traced(3))
          ver_anc_trace("%*sFound a great hlink - stopping search <call %d>\n", ind, "", call);
        *stop = true;
        break;
      }
      continue;
    }
    // Following needs an incoming arrow from another version and a known region to stay in. Arrows
    // carried by the version-tree ancestor itself lie at the edge of that region and are left out.
    if (q != to || other == q || q == s.vtree || s.vtree == 0) continue;
    bool from_region = false;
    if ((st = e.is_vtree_anc(s.vtree, other, &from_region)) != 0) return st;
    // A source that is not below the version-tree ancestor is outside the region and is not
    // followed.
    if (!from_region) continue;
    if (ver_anc_traced(3))
      ver_anc_trace("%*sFollowing hlink %lu (from %s to %s) <call %d>\n", ind, "",
            static_cast<unsigned long>(hlink), static_cast<const char *>(Id(e.v, from)),
            static_cast<const char *>(Id(e.v, to)), call);
    // A source already above the starting version in the tree leads back over ground the search
    // began on, so it is counted for the trace and skipped.
    bool on_start = false;
    if (s.start_count > 0 &&
        (st = e.is_vtree_anc(other, s.start_path[0].version, &on_start)) != 0)
      return st;
    if (on_start) {
      ++s.on_orig_path;
      continue;
    }
    tbs_dbid_t y = 0;
    st = e.vtree_common(other, b, &y);
    if (st != 0 && st != TBS_ST_NOT_FOUND) return st;
    if (ver_anc_traced(3))
      ver_anc_trace("%*sSelected vtree ancestor: %s <call %d>\n", ind, "",
            static_cast<const char *>(Id(e.v, y)), call);
    // One arrow further from the starting pair, hence one level deeper: found at level 1, it is
    // entered as level 2. The id is still 0 when the two share no branch, and then nothing is
    // entered.
    if (y != 0 && (st = add_candidate(s, y, s.level + 1)) != 0) return st;
    if ((st = mca(s, other, b)) != 0) return st;
  }
  // Entered after the loop, so the arrow that caused an early break is included, and one pass
  // yields at most one direct candidate.
  if (best.set) {
    if (ver_anc_traced(3))
      ver_anc_trace("%*sSelected ancestor: %s <call %d>\n", ind, "",
            static_cast<const char *>(Id(e.v, best.from)), call);
    if ((st = add_candidate(s, best.from, s.level)) != 0) return st;
  }
  return 0;
}

// Runs dmca over the pair in both directions. Results are gathered in the candidate list of the
// Search; the return value carries failures only.
tbs_status_t mca(Search &s, tbs_dbid_t v1, tbs_dbid_t v2) {
  Env &e = s.env;
  const int32_t call = ++g_calls;
  ++s.level;
  const int ind = indent(s.level);
  if (ver_anc_traced(4))
    ver_anc_trace("%*sLevel incr to %d <call %d>\n", ind, "", int(s.level), call);
  if (ver_anc_traced(3))
    ver_anc_trace("%*sMCA (%s, %s) <call %d>\n", ind, "", static_cast<const char *>(Id(e.v, v1)),
          static_cast<const char *>(Id(e.v, v2)), call);
  // The work sits in a lambda so that each of its returns passes the level decrement below. A
  // level left raised would mislabel later candidates and hide the start of a search.
  auto body = [&]() -> tbs_status_t {
    tbs_status_t st = 0;
    if (s.level == 1 && (st = e.path(v1, &s.start_path, &s.start_count)) != 0) return st;
    // Ordered, so a pair counts as one whichever way round it arrives: ids 9 and 4 give the key
    // (4, 9), as do 4 and 9.
    const uint32_t key[2] = {uint32_t(std::min(v1, v2)), uint32_t(std::max(v1, v2))};
    const void *k = nullptr;
    void *data = nullptr;
    // The pair is entered before it is examined. This avoids repeated work and also ends a
    // recursion that comes back to the same pair.
    if (hash_flen_enter(s.pairs, key, &k, &data) != 0) {
      if (ver_anc_traced(3)) ver_anc_trace("%*sAlready done <call %d>\n", ind, "", call);
      return 0;
    }
    if (data == nullptr) return TBS_ST_ENOMEM;
    if ((st = e.restart_check()) != 0) return st;
    const ver_inh_hlink_t *a1 = nullptr, *a2 = nullptr;
    int32_t n1 = 0, n2 = 0;
    if ((st = e.inherited(v1, s.vtree, &a1, &n1)) != 0) return st;
    if ((st = e.inherited(v2, s.vtree, &a2, &n2)) != 0) return st;
    // Starts from the version with fewer inherited arrows. If that pass ends with a stop, the
    // longer list is never walked: with 7 and 2 arrows, the one with 2 goes first.
    if (n2 < n1) std::swap(v1, v2);
    bool stop = false;
    if ((st = dmca(s, v1, v2, &stop)) != 0) return st;
    if (s.level == 1 && ver_anc_traced(2))
      ver_anc_trace("%s: %s\n", " find merge anc: from, to",
            static_cast<const char *>(Elapsed(vob::now() - s.started)));
    if (stop) return 0;
    if (s.level == 1 && (st = e.path(v2, &s.start_path, &s.start_count)) != 0) return st;
    if ((st = dmca(s, v2, v1, &stop)) != 0) return st;
    if (s.level == 1 && ver_anc_traced(2))
      ver_anc_trace("%s: %s\n", " find merge anc: to, from",
            static_cast<const char *>(Elapsed(vob::now() - s.started)));
    return 0;
  };
  const tbs_status_t st = body();
  --s.level;
  if (ver_anc_traced(4))
    ver_anc_trace("%*sLevel decr to %d <call %d>\n", indent(s.level + 1), "", int(s.level), call);
  return st;
}

// The creation time of a candidate: its latest "create" event's.
tbs_status_t created(Search &s, Candidate &c) {
  vob_event_info_t info{};
  const tbs_status_t st = obj_find_event(s.env.v, c.version, kVerAncEvCreate, s.cache.area, nullptr,
                                         &info);
  if (st == TBS_ST_NOT_FOUND) return 0;
  if (st != 0) return st;
  c.seconds = info.time.tv_sec;
  c.sub = int32_t(info.time.tv_usec);
  return 0;
}

// Takes the lowest level, and the earliest entry among equals: levels 2, 1, 1 give the second. By
// time, the later created of the two at level 1 is taken.
tbs_status_t ver_anc_choose(Search &s, int quiet, tbs_dbid_t *answer) {
  Env &e = s.env;
  *answer = 0;
  if (ver_anc_traced(2)) {
    ver_anc_trace("%d final call number.\n", int(g_calls));
    ver_anc_trace("Found ancestor versions:\n");
    for (const Candidate &c : s.candidates)
      imsg_print_shared(IMSG_KIND_ERR_PLAIN, kAncSubsystem, "  %s (level %d)\n", -1,
                        static_cast<const char *>(Id(e.v, c.version)), int(c.level));
    imsg_print_shared(IMSG_KIND_ERR_PLAIN, kAncSubsystem, "\n", -1);
  }
  if (s.candidates.empty()) {
    // Finding no ancestor is not a failure: the status is 0 and the answer stays 0, with a warning
    // unless quiet is set.
    if (quiet == 0) imsg_print(IMSG_KIND_WARNING, _ver_vob_msg_table_adr(), kVerNoCommon);
    return 0;
  }
  size_t best = 0;
  if (s.candidates.size() > 1) {
    // Being set is what counts; the value is not looked at.
    const bool by_time = getenv("QLASE_LCA_USE_TIME") != nullptr;
    // The first candidate starts as the best one, so its time has to be known before the loop
    // compares against it.
    tbs_status_t st = by_time ? created(s, s.candidates[0]) : 0;
    if (st != 0) return st;
    for (size_t i = 1; i < s.candidates.size(); ++i) {
      Candidate &c = s.candidates[i];
      const Candidate &b = s.candidates[best];
      if (!by_time) {
        if (c.level < b.level) best = i;
        continue;
      }
      // A deeper candidate has lost already, which spares the search for its event.
      if (c.level > b.level) continue;
      if ((st = created(s, c)) != 0) return st;
      if (c.level < b.level || c.seconds > b.seconds) best = i;
    }
    if (quiet == 0) {
      const Candidate &b = s.candidates[best];
      bool reported = false;
      for (size_t i = 0; i < s.candidates.size(); ++i) {
        const Candidate &c = s.candidates[i];
        // When the chosen version has level 1, deeper candidates are not counted as rivals and
        // cause no warning.
        if (i == best || (b.level == 1 && c.level > 1)) continue;
        if (!reported)
          imsg_print(IMSG_KIND_WARNING, _ver_vob_msg_table_adr(), kVerMoreThanOne);
        reported = true;
        imsg_print_shared(IMSG_KIND_WARNING_PLAIN, kVer.subsystem, "  ", -1);
        imsg_print_shared(IMSG_KIND_WARNING_PLAIN, kVer.subsystem, "%s\n", -1,
                          static_cast<const char *>(Id(e.v, c.version)));
      }
      // The chosen version ends the list of rivals and is then named as the selected one; with no
      // rival reported, none of this is printed.
      if (reported) {
        const Id id(e.v, b.version);
        imsg_print_shared(IMSG_KIND_WARNING_PLAIN, kVer.subsystem, "  ", -1);
        imsg_print_shared(IMSG_KIND_WARNING_PLAIN, kVer.subsystem, "%s\n", -1,
                          static_cast<const char *>(id));
        imsg_print(IMSG_KIND_WARNING, _ver_vob_msg_table_adr(), kVerSelected,
                   static_cast<const char *>(id));
      }
    }
  }
  *answer = s.candidates[best].version;
  return 0;
}

// The transaction-restart settings, read once per process (0: unset).
struct RestartEnv {
  int32_t quantum = 0, divisor = 0;
};
// The function-local static is filled at the first call, so later changes of the environment have
// no effect. Text that is not a number becomes 0, the same as unset.
const RestartEnv &restart_env() {
  static const RestartEnv once = [] {
    RestartEnv r;
    const char *q = getenv("QUILLON_FM_TRANS_QUANTUM");
    const char *d = getenv("QUILLON_FM_STATIC_DIVISOR");
    if (q != nullptr && *q != '\0') r.quantum = atoi(q);
    if (d != nullptr && *d != '\0') r.divisor = atoi(d);
    return r;
  }();
  return once;
}

// The slow-search line, as a warning and appended to the log file when one is named.
void log_slow(Search &s, const tbs_dbid_t *versions, tbs_dbid_t answer, int64_t elapsed) {
  const char *threshold = getenv("QLASE_VER_ANC_LOG_THRESHOLD");
  if (threshold == nullptr) return;
  // Text that is not a number counts as 0 and so also ends up at the floor.
  if (elapsed < std::max(atoi(threshold), kSlowFloor)) return;
  const char *when = date_fmt_token_date_time(vob::now());
  // Three identifiers of at most 1199 characters each take 3597 of the 4095 usable, which leaves
  // 498 for the date, the numbers and the fixed words.
  char line[4096];
  snprintf(line, sizeof line, "<%s> element dbid:%d [from %s to %s base %s] elapsed time: %s\n",
           when != nullptr ? when : "", int(s.element),
           static_cast<const char *>(Id(s.env.v, versions[0], "unknown")),
           static_cast<const char *>(Id(s.env.v, versions[1], "unknown")),
           static_cast<const char *>(Id(s.env.v, answer, "unknown")),
           static_cast<const char *>(Elapsed(elapsed)));
  // Passed as an argument and not as the format, because a version identifier could contain a
  // percent sign.
  imsg_print(IMSG_KIND_WARNING, "%s", -1, line);
  const char *path = getenv("QLASE_VER_ANC_LOG_PATH");
  if (path == nullptr) return;
  // Append mode puts each line at the current end of the file even when several processes log to
  // it. Failing to open or write is ignored, so logging cannot spoil a finished search.
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT, 0600);
  if (fd < 0) return;
  const size_t length = strlen(line);
  (void)!write(fd, line, length);
  close(fd);
}

// The steps of one search after its set-up: the version-tree common ancestor, the chases of
// two versions, the merge analysis and the choice.
tbs_status_t search_body(Search &s, const tbs_dbid_t *versions, int32_t count, int quiet,
                         tbs_dbid_t *answer) {
  Env &e = s.env;
  tbs_status_t st = 0;
  if (ver_anc_traced(2)) {
    ver_anc_trace("Find common ancestor for: element %lu; versions ",
                  static_cast<unsigned long>(s.element));
    for (int32_t i = 0; i < count; ++i)
      imsg_print_shared(IMSG_KIND_ERR_PLAIN, kAncSubsystem, " %s", -1,
                        static_cast<const char *>(Id(e.v, versions[i])));
    imsg_print_shared(IMSG_KIND_ERR_PLAIN, kAncSubsystem, "\n", -1);
  }
  // Folds the versions from left to right: the common ancestor of the first two is paired with the
  // third, and so on. Once no ancestor is left, x is 0 and the loop ends.
  tbs_dbid_t x = versions[0];
  for (int32_t i = 1; i < count && x != 0; ++i) {
    tbs_dbid_t next = 0;
    st = e.vtree_common(x, versions[i], &next);
    if (st == TBS_ST_NOT_FOUND) st = 0;
    if (st != 0) return st;
    x = next;
  }
  s.vtree = x;
  if (ver_anc_traced(2))
    ver_anc_trace("%s: %s\n", "Find vtree common ancestor",
          static_cast<const char *>(Elapsed(vob::now() - s.started)));
  // Level 0 wins every later choice, but a candidate below x in the tree replaces this entry in
  // add_candidate, so x survives only while nothing nearer is found.
  if (x != 0 && (st = add_candidate(s, x, 0)) != 0) return st;
  // If one of the later versions is itself the common ancestor, it is the answer. The first
  // version is not tested here; when it equals x, the merge analysis below is skipped and x is
  // chosen as the sole candidate.
  for (int32_t i = 1; i < count; ++i)
    if (x != 0 && x == versions[i]) {
      *answer = x;
      return 0;
    }
  if (ver_anc_traced(2))
    ver_anc_trace("Vtree common ancestor: %s\n", static_cast<const char *>(Id(e.v, x)));
  if (count == 2 && x != versions[0]) {
    // First whether the second version is an ancestor of the first, then the reverse.
    struct Direction {
      int k, r;
      const char *start, *label;
    };
    static constexpr Direction kDirections[] = {
        {1, 0, "start is_anc_ver_chase  %s \n", "is_anc_ver_chase (to, from)"},
        {0, 1, "start is_anc_ver_chase reversed %s \n", "is_anc_ver_chase (from, to)"},
    };
    for (const Direction &d : kDirections) {
      std::vector<Visited> visited;
      bool yes = false;
      if (ver_anc_traced(2)) ver_anc_trace(d.start, date_fmt_token_date_time(vob::now()));
      st = chase(e, versions[d.k], versions[d.r], &visited, &yes);
      // Overwritten by the second direction, so the trace shows the size of the last chase that
      // ran.
      s.last_visited = visited.size();
      if (ver_anc_traced(2))
        ver_anc_trace("%s: %s\n", d.label,
                      static_cast<const char *>(Elapsed(vob::now() - s.started)));
      if (st != 0) return st;
      // A version that is an ancestor of the other through merges is itself the nearest common
      // ancestor, so no candidates need comparing.
      if (yes) {
        *answer = versions[d.k];
        return 0;
      }
    }
    if (ver_anc_traced(2))
      ver_anc_trace("Beginning merge common anc computation at call %d.\n", int(g_calls));
    if ((st = mca(s, versions[0], versions[1])) != 0) return st;
    if (ver_anc_traced(2))
      ver_anc_trace("%s: %s\n", "find merge common anc",
            static_cast<const char *>(Elapsed(vob::now() - s.started)));
  }
  return ver_anc_choose(s, quiet, answer);
}

// Clears g_search as well, since the Search lives on its caller's stack and a later ancestry test
// would otherwise reach into a dead cache.
void free_search(Search &s) {
  if (s.env.restart != nullptr) (void)utl_free_transaction_restart(s.env.restart);
  s.env.restart = nullptr;
  if (s.pairs != nullptr) hash_delete_ht(&s.pairs);
  s.pairs = nullptr;
  s.cache.drop();
  g_search = nullptr;
}

// The environment of an ancestry test: the running search's, else one of its own with an
// area and a cache that `own` releases.
struct OwnEnv {
  Cache cache;
  ~OwnEnv() { cache.drop(); }
};

// Runs `body(env)` in a read transaction under a clean-up frame, inside the running search's
// cache or an own one.
template <class Body>
tbs_status_t with_env(vobh_t v, const char *routine, Body body) {
  db_db_h_t dbh = nullptr;
  tbs_status_t st = map_db_start_trans(v, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh);
  if (st != 0) return failure(routine, st, __LINE__);
  OwnEnv own;
  Env env;
  env.v = v;
  env.dbh = dbh;
  if (g_search != nullptr) {
    env.cache = &g_search->cache;
    env.merge = g_search->env.merge;
  } else {
    // A failure here does not return at once: the body is skipped and the status falls through to
    // the abort, so the transaction just started is closed.
    if (!own.cache.make()) st = TBS_ST_ENOMEM;
    env.cache = &own.cache;
    if (st == 0) st = map_get_wk_obj(v, kVerAncWkMerge, &env.merge);
  }
  cl_rec_t rec;
  ks::pfm_protect(
      rec, 0, [&] { if (st == 0) st = body(env); },
      [&](int) {
        own.cache.drop();
        (void)map_db_abort_trans(v, &env.dbh);
        return ks::pfm_then::pass;
      });
  if (st != 0) {
    (void)map_db_abort_trans(v, &env.dbh);
    return failure(routine, st, __LINE__);
  }
  if ((st = map_db_end_trans(v, &env.dbh)) != 0) return failure(routine, st, __LINE__);
  return 0;
}

// One of the two ancestry tests: `test(env, &yes)` answers *is_anc.
template <class Test>
tbs_status_t ancestry_test(vobh_t v, const char *routine, int *is_anc, Test test) {
  vob::trace_called(kVer.subsystem, routine);
  if (is_anc == nullptr) return vob::objr::invalid(kVer, routine, __LINE__, TBS_ST_ERROR);
  *is_anc = 0;
  if (!VOB_CHECK_HANDLE(v, kVer.module)) return TBS_ST_ERROR;
  bool yes = false;
  const tbs_status_t st = with_env(v, routine, [&](Env &e) { return test(e, &yes); });
  if (st == 0) *is_anc = yes ? 1 : 0;
  return st;
}

}  // namespace

extern "C" {

// Looks at the version tree alone, not at merges. A version counts as its own ancestor, and id 0
// on either side gives 0.
tbs_status_t ver_is_anc_ver(vobh_t v, tbs_dbid_t a, tbs_dbid_t b, int *is_anc) {
  return ancestry_test(v, "ver_is_anc_ver", is_anc,
                       [&](Env &e, bool *yes) { return e.is_vtree_anc(a, b, yes); });
}

// Also follows merge arrows back from B, so it can say yes where the plain tree test says no.
// Versions of different elements give 0.
tbs_status_t ver_is_anc_ver_chase(vobh_t v, tbs_dbid_t a, tbs_dbid_t b, int *is_anc) {
  return ancestry_test(v, "ver_is_anc_ver_chase", is_anc,
                       [&](Env &e, bool *yes) { return chase(e, a, b, nullptr, yes); });
}

// Having no common ancestor comes back as TBS_ST_NOT_FOUND with the result left at 0, unlike
// ver_find_anc_ver, which reports that case with status 0.
tbs_status_t ver_find_vtree_common_anc_ver(vobh_t v, tbs_dbid_t a, tbs_dbid_t b, stg_area_t area,
                                           tbs_dbid_t *ancestor) {
  static constexpr const char kName[] = "ver_find_vtree_common_anc_ver";
  vob::trace_called(kVer.subsystem, kName);
  if (ancestor != nullptr) *ancestor = 0;
  if (area == STG_AREA_HEAP || ancestor == nullptr)
    return vob::objr::invalid(kVer, kName, __LINE__, TBS_ST_ERROR);
  if (!VOB_CHECK_HANDLE(v, kVer.module)) return TBS_ST_ERROR;
  tbs_dbid_t got = 0;
  const tbs_status_t st = with_env(v, kName, [&](Env &e) {
    const tbs_status_t s = e.vtree_common(a, b, &got);
    return s;
  });
  if (st == 0) *ancestor = got;
  return st;
}

tbs_status_t ver_anc_get_merge_hlink(vobh_t v, tbs_dbid_t element, tbs_dbid_t carrier,
                                     tbs_dbid_t hlink, tbs_dbid_t *from, tbs_dbid_t *to) {
  static constexpr const char kName[] = "ver_anc_get_merge_hlink";
  vob::trace_called(kVer.subsystem, kName);
  if (from == nullptr || to == nullptr)
    return vob::objr::invalid(kVer, kName, __LINE__, TBS_ST_ERROR);
  *from = *to = 0;
  if (!VOB_CHECK_HANDLE(v, kVer.module)) return TBS_ST_ERROR;
  tbs_dbid_t f = 0, t = 0;
  tbs_status_t ends = 0;
  // TBS_ST_NOT_FOUND is an expected answer here, so it is kept aside in ends. The frame then sees
  // success, ends the transaction normally and writes no failure trace, and the status is returned
  // afterwards.
  const tbs_status_t st = with_env(v, kName, [&](Env &e) {
    ends = e.merge_ends(element, carrier, hlink, &f, &t);
    return ends == TBS_ST_NOT_FOUND ? 0 : ends;
  });
  if (st != 0) return st;
  if (ends != 0) return ends;
  *from = f;
  *to = t;
  return 0;
}

// Returns status 0 with an ancestor of 0 when there is none, so callers must test the id as well.
// The quiet flag suppresses the warnings about a missing or ambiguous ancestor.
tbs_status_t ver_find_anc_ver(vobh_t v, const tbs_dbid_t *versions, int32_t count, int quiet,
                              tbs_dbid_t *ancestor) {
  static constexpr const char kName[] = "ver_find_anc_ver";
  vob::trace_called(kVer.subsystem, kName);
  if (ancestor != nullptr) *ancestor = 0;
  if (versions == nullptr || count < 2 || ancestor == nullptr)
    return vob::objr::invalid(kVer, kName, __LINE__, TBS_ST_ERROR);
  if (!VOB_CHECK_HANDLE(v, kVer.module)) return TBS_ST_ERROR;
  const RestartEnv &renv = restart_env();
  Search s;
  s.started = vob::now();
  s.env.v = v;
  tbs_dbid_t answer = 0;
  tbs_status_t st = 0;
  cl_rec_t rec;
  ks::pfm_protect(
      rec, 0,
      [&] {
        st = map_db_start_trans(v, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &s.env.dbh);
        if (st != 0) return;
        if (renv.quantum != 0 && ver_anc_traced(2))
          ver_anc_trace("FM TRANS QUANTUM OVERRIDDEN (%d sec)!\n", int(renv.quantum));
        if (renv.divisor != 0 && ver_anc_traced(2))
          ver_anc_trace("FM TRANS QUANTUM USING STATIC TIME CHECK DIVISOR (%d)!\n",
                        int(renv.divisor));
        if ((st = utl_setup_transaction_restart(renv.quantum, renv.divisor, &s.env.restart)) != 0)
          return;
        if ((st = map_ver_get_elem(v, versions[0], &s.element)) != 0) return;
        // These checks run only while tracing is on at this level. Otherwise the versions are
        // taken as given, so callers must pass nonzero ids of versions that belong to one element.
        if (imsg_trace_wanted(kVer.subsystem, 1)) {
          for (int32_t i = 0; i < count && st == 0; ++i) {
            if (versions[i] == 0) {
              st = vob::objr::invalid(kVer, kName, __LINE__, TBS_ST_ERROR);
              break;
            }
            vob_mtype_t m = 0;
            if ((st = vob::objr::mtype_of(v, versions[i], &m)) != 0) break;
            if (!vob::verr::is_version_kind(m)) {
              st = vob::objr::not_supported(kVer, kName, m, __LINE__);
              break;
            }
            tbs_dbid_t el = 0;
            if ((st = map_ver_get_elem(v, versions[i], &el)) == 0 && el != s.element)
              st = vob::objr::invalid(kVer, kName, __LINE__, TBS_ST_ERROR);
          }
          if (st != 0) return;
        }
        if (!s.cache.make()) {
          st = TBS_ST_ENOMEM;
          return;
        }
        // Set once the cache exists; every cached read goes through this pointer, so none may come
        // earlier.
        s.env.cache = &s.cache;
        s.pairs = hash_flen_create(kVerAncBuckets, 1, 0, 2 * sizeof(uint32_t));
        if (s.pairs == nullptr) {
          st = TBS_ST_ENOMEM;
          return;
        }
        hash_set_dynamic(s.pairs, kGrowAt);
        if ((st = map_get_wk_obj(v, kVerAncWkMerge, &s.env.merge)) != 0) return;
        // Published last, when the cache and the merge object are both ready, because with_env
        // takes the two from here.
        g_search = &s;
        st = search_body(s, versions, count, quiet, &answer);
      },
      [&](int) {
        free_search(s);
        (void)map_db_abort_trans(v, &s.env.dbh);
        return ks::pfm_then::pass;
      });
  // Measured before the traces and the log line, so formatting their identifiers is not counted.
  const int64_t elapsed = vob::now() - s.started;
  if (st == 0) {
    if (ver_anc_traced(2)) {
      // A whole percentage, so 150 hits in 200 probes give 75; the test avoids a division by zero.
      const int32_t rate = s.cache.probes != 0 ? s.cache.hits * 100 / s.cache.probes : 0;
      ver_anc_trace("cache:  ents=%d  hits=%d  probes=%d  rate=%d%%\n", int(s.cache.entries),
            int(s.cache.hits), int(s.cache.probes), int(rate));
      ver_anc_trace("ver table #ents=%d\n", int(s.last_visited));
      ver_anc_trace("Common ancestor is: %s\n", static_cast<const char *>(Id(v, answer)));
    }
    if (ver_anc_traced(2))
      ver_anc_trace("%s: %s\n", "ver_find_anc_ver", static_cast<const char *>(Elapsed(elapsed)));
    log_slow(s, versions, answer, elapsed);
    if (ver_anc_traced(2)) ver_anc_trace("   on_orig_path count: %d\n", int(s.on_orig_path));
  } else if (ver_anc_traced(2)) {
    ver_anc_trace("%s: %s\n", "ver_find_anc_ver", static_cast<const char *>(Elapsed(elapsed)));
  }
  // Comes after the statistics, which read the cache's counters, and before the transaction is
  // closed on either path.
  free_search(s);
  if (st != 0) {
    (void)map_db_abort_trans(v, &s.env.dbh);
    return failure(kName, st, __LINE__);
  }
  // The answer is stored only after the transaction has ended well; until then the caller's result
  // is the 0 written at the start.
  if ((st = map_db_end_trans(v, &s.env.dbh)) != 0) return failure(kName, st, __LINE__);
  *ancestor = answer;
  return 0;
}

}  // extern "C"
