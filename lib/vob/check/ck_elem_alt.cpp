// Alternate containers of an element being rebuilt: the search through the element's
// directory of every source pool for other containers of the same element, their comparison
// with a lost container's versions, the choice of the best one for the optimized rebind, its
// clone (pruned to the versions needed) into the element's pool, and after the update the
// move of alternates nothing references to lost+found.  A file whose name carries a type
// manager that is not installed is never described: no program is chosen from a file name.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "ck_elem_priv.h"
#include "db_server/db_procs.h"
#include "ks/fileutl_walk.h"
#include "nt/unixemu.h"
#include "obj_priv.h"
#include "tbs/tbs_mgr.h"
#include "tbs/tbs_uuid.h"
#include "vob/session/map_db.h"
#include "vob/session/pool.h"
#include "vob/session/pool_ctr.h"
#include "vob/session/pool_maint.h"
#include "vob/session/tsop.h"
#include "vob/session/utl_mgr.h"
#include "vob/session/utl_obj.h"

namespace vob::ck::elem {

// Orders ids by their raw bytes. The order itself carries no meaning; a map only needs it to be
// consistent, and two ids are one key exactly when all their bytes agree, the same test
// ck_elem_alt_same_oid makes.
struct OidLess {
  bool operator()(const tbs_oid_t &a, const tbs_oid_t &b) const {
    return memcmp(&a, &b, sizeof a) < 0;
  }
};

// Owned through the raw pointers in the session's list. It has no destructor that frees `info`, so
// an instance must end in free_alternates, which releases the info before deleting the record.
struct Alternate {
  tbs_dbid_t pool = 0;
  std::string pname;  // relative to the pool
  std::string mgr;
  tsop_cont_info_t *info = nullptr;
  std::map<tbs_oid_t, int, OidLess> vers;  // the versions it holds, made on first use
  bool vers_made = false;

  // The map is filled from `info` at the first question and not refreshed afterwards, so `info`
  // must be complete by then and stay unchanged.
  bool holds(const tbs_oid_t &oid) {
    if (!vers_made) {
      for (int32_t i = 0; i < info->ver_count; ++i) vers[info->vers[i].ver_oid] = 1;
      vers_made = true;
    }
    return vers.count(oid) != 0;
  }
};

namespace {

constexpr vob::objr::Facility kCkElemAltObjFacility{kFacility, kModule};
constexpr const char kCkElemAltRoutine[] = "ck_elem_session_int";
constexpr int32_t kCkElemAltSourcePools = 1;

// The relation is seen from the alternate: kSuperset means it holds all that the lost container
// had and more. The values index kSummaryNames and select loops from kUncomputed to kDisjoint, so
// the two lists must keep the same order.
enum Summary { kUncomputed, kEqual, kSuperset, kSubset, kPartial, kDisjoint };
const char *const kSummaryNames[] = {"<uncomputed diff summary>", "equal", "proper superset",
                                     "proper subset", "partially intersecting", "disjoint"};

bool ck_elem_alt_null_oid(const tbs_oid_t &oid) {
  static const tbs_oid_t zero{};
  return memcmp(&oid, &zero, sizeof oid) == 0;
}
bool ck_elem_alt_same_oid(const tbs_oid_t &a, const tbs_oid_t &b) {
  return memcmp(&a, &b, sizeof a) == 0;
}

// Ends an open walk on every way out.
struct Walk {
  fileutl_scan_cursor_t *cursor = nullptr;
  ~Walk() { (void)fileutl_scan_tree_end(&cursor); }
};

bool installed(Session &s, const char *mgr) {
  return std::find(s.mgr_list.begin(), s.mgr_list.end(), mgr) != s.mgr_list.end();
}

// The installed managers and, once for the whole search, every id a container name of one
// of them can begin with (its own and its hashed one).
tbs_status_t load_mgr_list(Session &s) {
  int count = 0;
  char **names = nullptr;
  if (tbs_status_t st = tbs_mgr_get_mgr_list(STG_AREA_HEAP, &count, &names); st != 0) return st;
  // The names are copied into strings here because the manager's list is freed right after the
  // loop.
  for (int i = 0; i < count; ++i) s.mgr_list.emplace_back(names[i]);
  (void)tbs_mgr_free_mgr_list(&count, &names);
  // Each manager gives up to two ids, plain and hashed, and an id already present is not added
  // twice. A manager whose id cannot be made stays in mgr_list but adds nothing to mgr_ids.
  for (const std::string &name : s.mgr_list)
    for (int hashed = 0; hashed <= 1; ++hashed) {
      char id[UTL_MGRID_MAX + 1] = "";
      if (utl_mgr_to_mgrid_buf(name.c_str(), hashed, sizeof id, id) == 0 &&
          std::find(s.mgr_ids.begin(), s.mgr_ids.end(), id) == s.mgr_ids.end())
        s.mgr_ids.emplace_back(id);
    }
  return 0;
}

// Whether the manager id a container name begins with (its leaf's first "-" token) is one an
// installed manager's name has.  A name whose manager the lookup could turn up only among the
// VOB's element types or not at all is never taken, so it is not looked up name by name.
bool installed_id(const Session &s, const std::string &rel) {
  // For "s\12\ab-xyz" the last separator is at 4, so the leaf starts at 5, the dash is found at 7
  // and the id is the two characters "ab". A leaf without a dash is taken whole as the id.
  const size_t cut = rel.find_last_of("\\/");
  const size_t from = cut == std::string::npos ? 0 : cut + 1;
  const size_t dash = rel.find('-', from);
  const std::string id =
      rel.substr(from, dash == std::string::npos ? std::string::npos : dash - from);
  return std::find(s.mgr_ids.begin(), s.mgr_ids.end(), id) != s.mgr_ids.end();
}

// An element id recorded in the container decides alone, whichever way it falls. Only a container
// without one, or with an all-zero one, is judged by its versions, and then a single version
// shared with the snapshot is enough.
bool related(Session &s, const tsop_cont_info_t &info) {
  if (info.has_elem != 0 && !ck_elem_alt_null_oid(info.elem.elem_oid))
    return ck_elem_alt_same_oid(info.elem.elem_oid, s.info->oid);
  for (int32_t i = 0; i < info.ver_count; ++i)
    for (uint32_t k = 0; k < s.info->ver_count; ++k)
      if (ck_elem_alt_same_oid(info.vers[i].ver_oid, s.info->vers[k]->oid)) return true;
  return false;
}

// One file of a walk: an alternate appended, or skipped with its reason traced.
tbs_status_t consider(Session &s, tbs_dbid_t pool, const std::string &rel) {
  // Container names are relative to their pool, so the comparison with the element's own
  // containers makes sense only in its source pool. The same relative name in another pool is a
  // different file and may well be an alternate.
  if (pool == s.info->source_pool)
    for (const Cont &c : s.conts)
      if (rel == c.cont->pname) {
        if (trace(1)) imsg_print(IMSG_KIND_TRACE, "ORIGINAL %s\n", -1, rel.c_str());
        return 0;
      }
  int special = 0, tagged = 0;
  // A name must pass the check with both flags set. A check that fails is treated like an
  // unsuitable name: the file is passed over and the search goes on.
  if (pool_check_source_container_pname(s.vobh, pool, rel.c_str(), &special, &tagged) != 0 ||
      special == 0 || tagged == 0) {
    if (trace(1)) imsg_print(IMSG_KIND_TRACE, "UNSTABLE %s\n", -1, rel.c_str());
    return 0;
  }
  char mgr[kNameSize] = "";
  tbs_oid_t elem_oid{};
  // The order matters: the id test keeps names of managers that are not installed away from
  // pool_crack_source_cont_pname, and installed() then tests the full manager name that call
  // resolved. The element id it returns is not used; related() judges by the container's contents.
  if (!installed_id(s, rel) ||
      pool_crack_source_cont_pname(s.vobh, pool, rel.c_str(), sizeof mgr, mgr, &elem_oid, 0,
                                   nullptr) != 0 ||
      !installed(s, mgr)) {
    if (trace(1)) imsg_print(IMSG_KIND_TRACE, "UNRELATED %s\n", -1, rel.c_str());
    return 0;
  }
  tsop_cont_info_t *info = nullptr;
  // Unlike the skips above, a container its manager cannot describe ends the whole search, because
  // the status travels up through the pool scan and find_alternates.
  if (tbs_status_t st = tsop_get_cont_info(s.vobh, mgr, pool, rel.c_str(), &info); st != 0) {
    imsg_print(IMSG_KIND_ERROR, table(), kCannotProcess, rel.c_str());
    return st;
  }
  if (!related(s, *info)) {
    (void)tsop_info_free(&info);
    if (trace(1)) imsg_print(IMSG_KIND_TRACE, "UNRELATED %s\n", -1, rel.c_str());
    return 0;
  }
  // From the push on, the session's list owns both the record and `info`, so neither may be freed
  // here any more.
  auto *alt = new Alternate;
  alt->pool = pool;
  alt->pname = rel;
  alt->mgr = mgr;
  alt->info = info;
  s.alternates.push_back(alt);
  if (trace(1)) imsg_print(IMSG_KIND_TRACE, "ALTERNATE %s\n", -1, rel.c_str());
  return 0;
}

// The walk of one pool's directory of the element; *stop when the search ends here.
tbs_status_t ck_elem_alt_scan_pool(Session &s, tbs_dbid_t pool, bool *stop) {
  char pool_dir[kPnameSize] = "", related_dir[kPnameSize] = "";
  tbs_status_t st = pool_get_pname(s.vobh, pool, 0, sizeof pool_dir, pool_dir);
  if (st == 0)
    st = pool_get_related_source_container_dir(s.vobh, pool, &s.info->oid, sizeof related_dir,
                                               related_dir);
  if (st != 0) return st;
  const std::string dir = std::string(pool_dir) + "\\" + related_dir;
  if (trace(1)) imsg_print(IMSG_KIND_TRACE, table(), kScanning, dir.c_str());
  Walk walk;
  int error = 0;
  if (fileutl_scan_tree_begin(dir.c_str(), FILEUTL_WALK_DESCEND, &walk.cursor, &error) != 0) {
    // A pool that has no directory for this element simply contributes no alternates. Any other
    // failure to open the walk sets *stop but returns 0, so the rebuild carries on with the
    // alternates found so far.
    if (error == ENOENT) {
      if (trace(1)) imsg_print(IMSG_KIND_TRACE, "directory doesn't exist - OK.\n", -1);
      return 0;
    }
    imsg_print(IMSG_KIND_ERROR, table(), kCannotScan, dir.c_str(), strerror(error));
    *stop = true;
    return 0;
  }
  // The extra one covers the separator. With the pool at "C:\p" the prefix is 5, and "C:\p\s\x"
  // gives the relative name "s\x".
  const size_t prefix = strlen(pool_dir) + 1;
  for (;;) {
    char path[kPnameSize] = "";
    struct stat st_buf;
    // A failure in the middle of a walk is an error for the caller, while one at its start only
    // ends the search.
    if (fileutl_scan_tree_next(&walk.cursor, path, &st_buf, &error) != 0) {
      imsg_print(IMSG_KIND_ERROR, table(), kCannotScan, dir.c_str(), strerror(error));
      return TBS_ST_ERROR;
    }
    // The end of the walk shows as a null cursor with a successful status, so this test has to
    // come before `path` and `st_buf` are used.
    if (walk.cursor == nullptr) break;
    if (!S_ISREG(st_buf.st_mode)) {
      if (trace(1)) imsg_print(IMSG_KIND_TRACE, "NON-FILE %s\n", -1, path);
      continue;
    }
    if (strlen(path) <= prefix) continue;
    std::string rel(path + prefix);
    // Separators are made uniform because consider() compares this name character by character
    // with the pathnames of the element's containers.
    for (char &c : rel)
      if (c == '/') c = '\\';
    if ((st = consider(s, pool, rel)) != 0) return st;
  }
  // Ending the walk here lets a failed close be reported; the destructor of `walk` serves the
  // early returns, where the result is dropped.
  if (fileutl_scan_tree_end(&walk.cursor) != 0) imsg_print(IMSG_KIND_WARNING, table(), kScanClose);
  return 0;
}

// --- The optimized rebind ---

struct CkElemAltEntry {
  bool branch = false;
  // Set when the lost container has this version or branch too. Entries still unmatched after the
  // comparison become the lists of what the clone prunes.
  bool matched = false;
};

// The result of setting one alternate against the lost container. `table` is keyed by version and
// branch ids alike, `missing` points into the session's version records, and a summary left at
// kUncomputed keeps the alternate out of the choice.
struct Compare {
  Alternate *alt = nullptr;
  Summary summary = kUncomputed;
  uint32_t mark = 0, mark_high = 0;
  std::map<tbs_oid_t, CkElemAltEntry, OidLess> table;
  std::vector<const Ver *> missing;
  int32_t missing_branches = 0;
  std::vector<tbs_oid_t> extra_branches, extra_vers;
};

void raise_mark(Compare &c, uint64_t value) {
  const uint32_t low = uint32_t(value & 0xFFFFFFFFu);
  if (low > c.mark) {
    c.mark = low;
    c.mark_high = uint32_t(value >> 32);
  }
}

// Loads the alternate's ids into the table, ticks off those the lost container has, and reads the
// summary from what is left on either side. With lost versions 1, 2, 3 an alternate holding 2, 3,
// 4 misses 1 and has 4 extra, so it is kPartial; one holding 1, 2, 3, 4 is kSuperset.
void ck_elem_alt_compare(Session &s, const elem_info_cont_t &lost, Compare &c) {
  const tsop_cont_info_t &info = *c.alt->info;
  for (int32_t i = 0; i < info.ver_count; ++i) {
    c.table[info.vers[i].ver_oid].branch = false;
    if (!ck_elem_alt_null_oid(info.vers[i].oid)) c.table[info.vers[i].oid].branch = true;
    if (info.vers[i].has_size != 0) raise_mark(c, info.vers[i].size);
  }
  for (int32_t i = 0; i < info.branch_count; ++i) c.table[info.branches[i].branch_oid].branch = true;
  bool any = false;
  for (uint32_t i = 0; i < lost.ver_count; ++i) {
    const elem_info_ver_t *ve = lost.vers[i];
    const Ver *v = ver_of(s, ve);
    auto it = c.table.find(ve->oid);
    if (it == c.table.end()) {
      c.missing.push_back(v);
      if (ve->branch != nullptr && c.table.count(ve->branch->oid) == 0) ++c.missing_branches;
      continue;
    }
    any = true;
    it->second.matched = true;
    if (ve->branch != nullptr) {
      // The lookup adds the branch when the alternate did not list it. Marking it matched keeps
      // the branch of a wanted version out of extra_branches, and so out of the pruning.
      CkElemAltEntry &b = c.table[ve->branch->oid];
      b.branch = true;
      b.matched = true;
    }
    if (v != nullptr) raise_mark(c, uint64_t(v->ctime));
  }
  // Without one shared version the extra lists stay empty, and select() refuses the alternate by
  // its summary.
  if (!any) {
    c.summary = kDisjoint;
  } else {
    for (const auto &[oid, e] : c.table)
      if (!e.matched) (e.branch ? c.extra_branches : c.extra_vers).push_back(oid);
    const bool lacks = !c.missing.empty() || c.missing_branches > 0;
    const bool extra = !c.extra_vers.empty() || !c.extra_branches.empty();
    c.summary = !lacks && !extra ? kEqual : !lacks ? kSuperset : !extra ? kSubset : kPartial;
  }
  if (trace(2))
    imsg_print(IMSG_KIND_TRACE, "'%s' alt cont %s\n", -1, kSummaryNames[c.summary],
               c.alt->pname.c_str());
}

// Version 0 of the main branch has no predecessor, and an alternate without it is not used for the
// optimized rebind. When the snapshot shows no such version the answer is false and nothing is
// refused.
bool lacks_root(const Session &s, const Compare &c) {
  for (uint32_t i = 0; i < s.info->ver_count; ++i) {
    const elem_info_ver_t *ve = s.info->vers[i];
    if (ve->ver_num == 0 && ve->branch != nullptr && ve->branch->dbid == s.main_branch)
      return c.table.count(ve->oid) == 0;
  }
  return false;
}

Compare *select(Session &s, std::vector<Compare> &cmps) {
  auto usable = [&](const Compare &c) {
    return c.summary != kUncomputed && c.summary != kDisjoint && !lacks_root(s, c);
  };
  Compare *taken = nullptr;
  for (Compare &c : cmps) {
    if (!usable(c)) continue;
    // Fewer missing versions win first, then fewer extra ones: 0 missing with 3 extra beats 1
    // missing with none, and 0 missing with 1 extra beats both. On a full tie the earlier
    // alternate stays.
    if (taken == nullptr || c.missing.size() < taken->missing.size() ||
        (c.missing.size() == taken->missing.size() &&
         c.extra_vers.size() < taken->extra_vers.size())) {
      taken = &c;
      if (trace(2))
        imsg_print(IMSG_KIND_TRACE,
                   "Tentatively selecting \"%s\" alt cont (%d missing and %d extra vers)\n", -1,
                   c.alt->pname.c_str(), int(c.missing.size()), int(c.extra_vers.size()));
    }
  }
  if (taken != nullptr && !taken->missing.empty()) {
    // An incomplete alternate is acceptable only when the element has a single container.
    // Otherwise null goes back, and the caller falls through to rebuilding version by version;
    // optimized_rebind checks the same rule again after the clone.
    if (s.info->cont_count > 1) {
      if (trace(1)) imsg_print(IMSG_KIND_OK, table(), kSubsetNotDone);
      taken = nullptr;
    } else {
      taken = nullptr;
      for (Compare &c : cmps) {
        if (!usable(c)) continue;
        if (c.mark != 0 || taken == nullptr || c.missing.size() < taken->missing.size())
          taken = &c;
      }
    }
  }
  if (trace(1)) {
    imsg_print(IMSG_KIND_TRACE, "Evaluated alternate containers:\n", -1);
    for (int k = kUncomputed; k <= kDisjoint; ++k) {
      int n = 0;
      for (const Compare &c : cmps) n += c.summary == k ? 1 : 0;
      imsg_print(IMSG_KIND_TRACE, "\t %d \"%s\"\n", -1, n, kSummaryNames[k]);
    }
    if (taken != nullptr)
      imsg_print(IMSG_KIND_TRACE,
                 "'best' alt cont %s (%s) missing %d vers and %d branches with %d vers and %d "
                 "branches extra.\n",
                 -1, taken->alt->pname.c_str(), kSummaryNames[taken->summary],
                 int(taken->missing.size()), int(taken->missing_branches),
                 int(taken->extra_vers.size()), int(taken->extra_branches.size()));
  }
  return taken;
}

// Files made by the clone, removed unless it succeeded.
struct CkElemAltMade {
  vobh_t vobh;
  // Each entry must carry the name its file has at the moment, since the destructor deletes by
  // these names. That is why clone() rewrites an entry when the temporary container gets its
  // permanent name.
  std::vector<std::pair<tbs_dbid_t, std::string>> files;
  bool kept = false;
  ~CkElemAltMade() {
    if (kept) return;
    for (const auto &[pool, name] : files) (void)pool_delete_container(vobh, pool, name.c_str());
  }
};

tbs_status_t clone(Session &s, const Compare &c, const elem_info_cont_t &lost,
                   std::string *clone_name) {
  const Alternate &alt = *c.alt;
  if (trace(1))
    imsg_print(IMSG_KIND_TRACE,
               "Cloning alt container %s with %d versions and %d branches. Pruning %d versions "
               "and %d branches\n",
               -1, alt.pname.c_str(), int(alt.info->ver_count), int(alt.info->branch_count),
               int(c.extra_vers.size()), int(c.extra_branches.size()));
  CkElemAltMade made{s.vobh, {}, false};
  const bool extras = !c.extra_vers.empty() || !c.extra_branches.empty();
  char pruned[kPnameSize] = "";
  tbs_fstat_db_t fstat = s.info->fstat;
  tbs_status_t st = 0;
  std::string source = alt.pname;
  bool wrote = false;
  // With nothing to prune the alternate is the clone's source as it is: the manager's pruning
  // refuses a call that names no branch and no version.
  if (extras) {
    uint32_t outcome = 0;
    st = tsop_delete_branches_versions(
        s.vobh, s.info->eltype, alt.pool, &s.info->oid,
        c.extra_branches.empty() ? nullptr : c.extra_branches.data(),
        int32_t(c.extra_branches.size()), c.extra_vers.empty() ? nullptr : c.extra_vers.data(),
        int32_t(c.extra_vers.size()), alt.pname.c_str(), &fstat, sizeof pruned, pruned, &outcome);
    if (st != 0) return st;
    // `pruned` is used as a new container file from here on, so any outcome other than a
    // replacement ends the clone.
    if (outcome != TSOP_OUTCOME_REPLACED) return internal(__LINE__);
    source = pruned;
    wrote = true;
    made.files.emplace_back(alt.pool, pruned);
  }
  // A pruned container written straight into the element's source pool is already the finished
  // clone. In every other case the source still has to be copied there, through a temporary
  // container that is then made permanent.
  if (wrote && alt.pool == s.info->source_pool) {
    *clone_name = source;
    made.kept = true;
    return 0;
  }
  char tmp[kPnameSize] = "";
  if ((st = pool_create_tmp_source_container(s.vobh, s.info->source_pool, &s.info->oid, &fstat,
                                             sizeof tmp, tmp)) != 0)
    return st;
  made.files.emplace_back(s.info->source_pool, tmp);
  std::string from, to;
  if ((st = pool_file(s, alt.pool, source.c_str(), &from)) != 0 ||
      (st = pool_file(s, s.info->source_pool, tmp, &to)) != 0)
    return st;
  if (fileutl_cp(from.c_str(), to.c_str(), FILEUTL_CP_MERGE) != 0) return internal(__LINE__);
  char perm[kPnameSize] = "";
  // Indexing the last version needs a container with at least one. That holds because
  // optimized_rebind takes `lost` from a version that belongs to it.
  const elem_info_ver_t *last = lost.vers[lost.ver_count - 1];
  if ((st = pool_make_source_container_permanent(s.vobh, s.info->source_pool, &last->oid,
                                                 &s.info->oid, 0, &fstat, s.manager, tmp,
                                                 sizeof perm, perm)) != 0)
    return st;
  // The temporary container's entry was added last, so back() is the one to rename. A stale name
  // here would leave the permanent file behind on a later failure.
  made.files.back().second = perm;
  // The pruned file in the other pool was only a stepping stone. Its entry was added before the
  // temporary one, so it is the first in the list.
  if (wrote) {
    (void)pool_delete_container(s.vobh, alt.pool, pruned);
    made.files.erase(made.files.begin());
  }
  *clone_name = perm;
  made.kept = true;
  return 0;
}

}  // namespace

tbs_status_t find_alternates(Session &s) {
  if (trace(1)) imsg_print(IMSG_KIND_TRACE, table(), kSearching);
  tbs_status_t st = load_mgr_list(s);
  if (st != 0) return st;
  int32_t count = 0;
  tbs_dbid_t *pools = nullptr;
  if ((st = utl_get_all_pools(s.vobh, s.area, kCkElemAltSourcePools, &count, &pools, nullptr)) != 0)
    return st;
  for (int32_t i = 0; i < count; ++i) {
    bool stop = false;
    if ((st = ck_elem_alt_scan_pool(s, pools[i], &stop)) != 0) return st;
    if (stop) break;
  }
  imsg_print(IMSG_KIND_OK, table(), kFoundAlternates, int(s.alternates.size()));
  return 0;
}

// The returned pathname and manager point into the alternate's own strings and stay valid until
// free_alternates runs.
const Alternate *alternate_for(Session &s, const Ver &v, tbs_dbid_t *pool, const char **pname,
                               const char **mgr) {
  for (Alternate *alt : s.alternates) {
    if (!alt->holds(v.ver->oid)) continue;
    *pool = alt->pool;
    *pname = alt->pname.c_str();
    *mgr = alt->mgr.c_str();
    return alt;
  }
  return nullptr;
}

tbs_status_t optimized_rebind(Session &s, Ver &v, const Ver *base, bool *done) {
  *done = false;
  if (s.no_opt_rebind || v.ver->cont == nullptr) return 0;
  // Lets the attempt run at the first version of a lost container instead of at each one. If the
  // container held versions 3, 4 and 5, version 3 has its base in another container and qualifies,
  // while version 4 based on 3 does not.
  const bool first = base == nullptr ? v.ver->ver_num == 0 : base->ver->cont != v.ver->cont;
  if (!first) return 0;
  const elem_info_cont_t &lost = *v.ver->cont;
  if (trace(1))
    imsg_print(IMSG_KIND_TRACE, table(), kAttemptOpt, int(s.alternates.size()), v.idstr.c_str());
  std::vector<Compare> cmps(s.alternates.size());
  for (size_t i = 0; i < s.alternates.size(); ++i) cmps[i].alt = s.alternates[i];
  for (Compare &c : cmps) {
    // The clone is bound as a container of the element's own manager, so alternates of other
    // managers stay uncomputed. An equal one needs no pruning and misses nothing, so the
    // comparison stops there.
    if (c.alt->mgr != s.manager) continue;
    ck_elem_alt_compare(s, lost, c);
    if (c.summary == kEqual) break;
  }
  Compare *best = select(s, cmps);
  if (best == nullptr) {
    if (trace(1)) imsg_print(IMSG_KIND_TRACE, table(), kNoOptAlternate);
    return 0;
  }
  std::string name;
  if (tbs_status_t st = clone(s, *best, lost, &name); st != 0) return st;
  // new_conts is a deque, so this reference and the pointers versions keep to it stay valid when
  // further containers are appended.
  Cont &made = s.new_conts.emplace_back();
  made.is_new = true;
  made.working = name;
  if (trace(1)) {
    imsg_print(IMSG_KIND_TRACE, "\n", -1);
    imsg_print(IMSG_KIND_TRACE, table(), kCloned, int(lost.ver_count), int(best->missing.size()));
  }
  if (!best->missing.empty() && s.info->cont_count > 1) return internal(__LINE__);
  int32_t lost_here = 0;
  for (uint32_t i = 0; i < lost.ver_count; ++i) {
    Ver *lv = ver_of(s, lost.vers[i]);
    if (lv == nullptr) return internal(__LINE__);
    // All versions of the lost container are settled in one pass, either on the clone or on the
    // marker. When rebuild_version reaches them later, needs_rebuild finds them already rebound
    // and nothing is stored twice.
    if (std::find(best->missing.begin(), best->missing.end(), lv) != best->missing.end()) {
      bind_ndata(s, *lv);
      ++lost_here;
    } else {
      lv->current = &made;
    }
  }
  if (lost_here != int32_t(best->missing.size())) return internal(__LINE__);
  *done = true;
  return 0;
}

tbs_status_t move_unreferenced_alternates(Session &s) {
  // Runs only when the caller's mode has bit 4 set, and after the commit, so that the lookup below
  // sees the new bindings.
  if ((s.mode & 4u) == 0 || s.alternates.empty()) return 0;
  bool moved_any = false;
  for (const Alternate *a : s.alternates) {
    const Alternate &alt = *a;
    db_dbid_t id = 0;
    int32_t db = 0;
    {
      // The lookup has its own read transaction, finished at the end of this block before the pool
      // is touched. Only DB_S_NOT_FOUND lets the alternate go on to be moved; another database
      // error ends the work.
      vob::objr::Read r(s.vobh, kCkElemAltRoutine, kCkElemAltObjFacility);
      tbs_status_t st = r.check(r.start(), __LINE__);
      if (st != 0) return st;
      db = db_container_lookup(r.dbh(), alt.pname.c_str(), &id);
      if (db != 0 && db != DB_S_NOT_FOUND) return r.db_failed(db, __LINE__);
      if ((st = r.finish(__LINE__)) != 0) return st;
    }
    if (db == 0) {
      if (trace(1))
        imsg_print(IMSG_KIND_TRACE, "huh, referenced alt cont \"%s\"\n", -1, alt.pname.c_str());
      continue;
    }
    // An alternate reported as held for deferred deletion stays where it is. If the question
    // itself fails, the alternate is treated as an ordinary one and moved.
    int preserving = 0;
    if (pool_is_deferred_deletion_container(s.vobh, alt.pool, alt.pname.c_str(), &preserving) ==
            0 &&
        preserving != 0)
      continue;
    // Announced before the first move, whichever alternate it is.
    if (!moved_any) imsg_print(IMSG_KIND_OK, table(), kMovingUnref);
    char out[kPnameSize] = "";
    if (tbs_status_t st = pool_laf_adopt_container(s.vobh, alt.pool, alt.pname.c_str(), 1,
                                                   sizeof out, out);
        st != 0)
      return st;
    moved_any = true;
    if (trace(2))
      imsg_print(IMSG_KIND_TRACE, "unref: %s\n", -1, alt.pname.c_str());
    else
      imsg_print(IMSG_KIND_OK, ".", -1);
  }
  imsg_print(IMSG_KIND_OK, "\n", -1);
  return 0;
}

void free_alternates(Session &s) {
  for (Alternate *alt : s.alternates) {
    (void)tsop_info_free(&alt->info);
    delete alt;
  }
  s.alternates.clear();
}

}  // namespace vob::ck::elem
