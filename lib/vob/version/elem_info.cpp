// The element snapshot: its builder, lookups, comparison and release.  Everything a snapshot
// holds lives in its area, so releasing it is deleting two tables and one area.
#include "vob/version/elem_info.h"

#include <algorithm>
#include <cstring>

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "map_priv.h"
#include "ver_priv.h"
#include "vob/object/ob_d.h"
#include "vob/object/obj.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/version/elem.h"
#include "vob/version/ver.h"

namespace {

// Gathers an element's branches, versions and data containers into one linked structure inside a
// single read transaction. The Builder adds branches and versions, each leading to the other when
// recursion is asked for, and a dbid already in obj_table ends that line of the walk. Containers
// are reached through their versions and go into cont_table. Links from versions to branches are
// filled last. The lookups go through the two hash tables, while the comparison walks the
// container array in the order it was built. A failed build frees what it had made and hands back
// NULL.
constexpr const char kElemInfoSubsystem[] = "vob/elem";

// The entry stored under `key` in a table whose cells hold one pointer; NULL when absent or
// the table was never made.
void *find(hash_ht_t table, tbs_dbid_t key) {
  if (table == nullptr) return nullptr;
  void *const *cell = static_cast<void *const *>(hash_int_find(table, int32_t(key)));
  return cell != nullptr ? *cell : nullptr;
}

// Shared body of the three public lookups, tracing under the caller's own name. The stored pointer
// is cast to Entry, so the key must name an object of that kind. A NULL `entry` turns the call
// into a plain presence test.
template <class Entry>
tbs_status_t elem_info_lookup(const char *name, hash_ht_t table, tbs_dbid_t key, Entry **entry) {
  vob::trace_called(kElemInfoSubsystem, name);
  Entry *found = static_cast<Entry *>(find(table, key));
  if (entry != nullptr) *entry = found;
  return found != nullptr ? 0 : TBS_ST_NOT_FOUND;
}

// --- Building ---

using vob::objr::Read;
using vob::verr::kElem;

constexpr int kCommonNoHashTable = 43;
constexpr size_t kAreaBlock = 512;
constexpr uint32_t kElemInfoBuckets = 100;
constexpr uint32_t kPerBucket = 3;
constexpr size_t kElemInfoPnameSize = 1024;
// Batches of the walks.
constexpr int32_t kSubBranchBatch = 8;
constexpr int32_t kVersionBatch = 32;
constexpr int32_t kCkoutBatch = 8;

// The hidden header in front of a growable entry array of the area.
struct ElemInfoArrayHead {
  uint32_t capacity;
  uint32_t element_size;
  stg_area_t area;
};

// Appends `entry` to the array, moving it into a larger block of the area when it is full
// (twice the capacity, or one more than the count when that is larger).
template <class T>
tbs_status_t elem_info_append(stg_area_t area, T ***array, uint32_t *count, T *entry) {
  // The caller's pointer addresses the first slot, so the header is found one ElemInfoArrayHead
  // before it. An array that was never made is NULL and counts as capacity 0.
  ElemInfoArrayHead *head =
      *array != nullptr ? reinterpret_cast<ElemInfoArrayHead *>(*array) - 1 : nullptr;
  const uint32_t capacity = head != nullptr ? head->capacity : 0;
  if (*count == capacity) {
    // Capacities run 1, 2, 4, 8: the first append has capacity 0 and count 0, so max(0, 1) gives
    // 1, and the fifth entry finds 4 slots full and moves to 8.
    const uint32_t grown = std::max(capacity * 2, *count + 1);
    auto *block = static_cast<ElemInfoArrayHead *>(
        stg_alloc(area, sizeof(ElemInfoArrayHead) + grown * sizeof(T *)));
    if (block == nullptr) return TBS_ST_ENOMEM;
    block->capacity = grown;
    block->element_size = uint32_t(sizeof(T *));
    block->area = area;
    T **moved = reinterpret_cast<T **>(block + 1);
    // The old block is not released here; it stays in the area until the whole area is deleted.
    if (*count > 0) memcpy(moved, *array, *count * sizeof(T *));
    *array = moved;
  }
  (*array)[(*count)++] = entry;
  return 0;
}

// Takes a zeroed T from the area. The zeroes matter: appending relies on array pointers starting
// NULL and counts at 0, and a version without a container keeps a NULL `cont`.
template <class T>
T *make(stg_area_t area) {
  void *p = stg_alloc(area, sizeof(T));
  if (p != nullptr) memset(p, 0, sizeof(T));
  return static_cast<T *>(p);
}

// Fills one snapshot during the read transaction of `r_`. It owns nothing itself: what it makes
// hangs off the snapshot, even after a failed call.
class Builder {
 public:
  Builder(Read &r, elem_info_t *info, int recurse, int checkouts)
      : r_(r), v_(r.vob()), info_(info), recurse_(recurse != 0), checkouts_(checkouts != 0) {}

  // Adds a branch entry, then with recurse_ its versions, then with checkouts_ the checked-out
  // versions on it. A branch already held is skipped with success, so duplicates in the caller's
  // list do no harm.
  tbs_status_t add_branch(tbs_dbid_t branch) {
    if (find(info_->obj_table, branch) != nullptr) return 0;
    auto *entry = make<elem_info_branch_t>(info_->area);
    if (entry == nullptr) return r_.failed(TBS_ST_ENOMEM, __LINE__);
    entry->dbid = branch;
    tbs_status_t st = 0;
    if ((info_->mask & ELEM_INFO_NO_BRANCH_OIDS) == 0 &&
        (st = r_.check(map_obj_get_oid(v_, branch, &entry->oid), __LINE__)) != 0)
      return st;
    // The entry goes into the table before the walks below. add_version can lead back to
    // add_branch, and the lookup at the top stops a repeat only when the dbid is already there.
    if ((st = enter(&info_->obj_table, branch, entry)) != 0) return st;
    if ((st = grow(&info_->branches, &info_->branch_count, entry)) != 0) return st;
    if (recurse_) {
      ob_cursor_t *cursor = nullptr;
      tbs_dbid_t batch[kVersionBatch];
      do {
        int32_t n = 0;
        st = r_.check(branch_next_vers(v_, branch, &cursor, kVersionBatch, batch, &n), __LINE__);
        for (int32_t i = 0; st == 0 && i < n; ++i) st = add_version(batch[i]);
      } while (st == 0 && cursor != nullptr);
      // Still open only when an error ended the walk early; a finished walk has left the cursor
      // NULL.
      if (cursor != nullptr) (void)ob_cursor_close(v_, &cursor);
      if (st != 0) return st;
    }
    if (checkouts_) {
      ob_cursor_t *cursor = nullptr;
      vob_ckout_info_t batch[kCkoutBatch];
      do {
        int32_t n = 0;
        // The list read here covers the element, not one branch, so entries for other branches are
        // passed over. For three branches the list is walked three times.
        st = r_.check(elem_next_ckouts(v_, info_->element, &cursor, kCkoutBatch, batch, &n),
                      __LINE__);
        for (int32_t i = 0; st == 0 && i < n; ++i)
          if (batch[i].branch_dbid == branch) st = add_version(batch[i].ckout_ver_dbid);
      } while (st == 0 && cursor != nullptr);
      if (cursor != nullptr) (void)ob_cursor_close(v_, &cursor);
    }
    return st;
  }

  // Adds a version with its OID, number and container, then with recurse_ the branches sprouting
  // from it. The mask can leave out the OID and the number, which then stay zero.
  tbs_status_t add_version(tbs_dbid_t version) {
    if (find(info_->obj_table, version) != nullptr) return 0;
    auto *entry = make<elem_info_ver_t>(info_->area);
    if (entry == nullptr) return r_.failed(TBS_ST_ENOMEM, __LINE__);
    entry->dbid = version;
    tbs_status_t st = 0;
    if ((info_->mask & ELEM_INFO_NO_VER_OIDS) == 0 &&
        (st = r_.check(map_obj_get_oid(v_, version, &entry->oid), __LINE__)) != 0)
      return st;
    if ((info_->mask & ELEM_INFO_NO_VER_NUMS) == 0) {
      uint32_t number = 0;
      if ((st = r_.check_db(db_ver_get_ver_num(r_.dbh(), uint32_t(version), &number),
                            __LINE__)) != 0)
        return st;
      entry->ver_num = number;
    }
    if ((st = link_container(entry)) != 0) return st;
    if ((st = enter(&info_->obj_table, version, entry)) != 0) return st;
    if ((st = grow(&info_->vers, &info_->ver_count, entry)) != 0) return st;
    if (!recurse_) return 0;
    ob_cursor_t *cursor = nullptr;
    tbs_dbid_t batch[kSubBranchBatch];
    do {
      int32_t n = 0;
      st = r_.check(ver_next_sub_branches(v_, version, &cursor, kSubBranchBatch, batch, &n),
                    __LINE__);
      for (int32_t i = 0; st == 0 && i < n; ++i) st = add_branch(batch[i]);
    } while (st == 0 && cursor != nullptr);
    if (cursor != nullptr) (void)ob_cursor_close(v_, &cursor);
    return st;
  }

  // Every version entry to the entry of its branch (NULL when that branch is not held).
  tbs_status_t link_branches() {
    // Runs once after the additions, because a version may have been added before its branch. A
    // version asked for by itself, whose branch was not added, gets NULL from the lookup.
    for (uint32_t i = 0; i < info_->ver_count; ++i) {
      tbs_dbid_t branch = 0;
      const tbs_status_t st =
          r_.check(map_ver_get_branch(v_, info_->vers[i]->dbid, &branch), __LINE__);
      if (st != 0) return st;
      info_->vers[i]->branch = static_cast<elem_info_branch_t *>(find(info_->obj_table, branch));
    }
    return 0;
  }

 private:
  Read &r_;
  vobh_t v_;
  elem_info_t *info_;
  bool recurse_;
  bool checkouts_;

  template <class T>
  tbs_status_t grow(T ***array, uint32_t *count, T *entry) {
    const tbs_status_t st = elem_info_append(info_->area, array, count, entry);
    return st != 0 ? r_.failed(st, __LINE__) : 0;
  }

  // Enters `entry` under `key`, making the table on first use.  A key already held is an
  // internal error, and the new entry replaces the old.
  tbs_status_t enter(hash_ht_t *table, tbs_dbid_t key, void *entry) {
    if (*table == nullptr) {
      *table = hash_int_create(kElemInfoBuckets, sizeof(void *));
      if (*table == nullptr) {
        imsg_print_shared(IMSG_KIND_ERROR, vob::kVobSubsystem, _tbs_cmsg_tbs_msg_table_adr(),
                          kCommonNoHashTable);
        return r_.failed(TBS_ST_ENOMEM, __LINE__);
      }
      hash_set_dynamic(*table, kPerBucket);
    }
    int32_t *k = nullptr;
    void *data = nullptr;
    if (hash_int_enter(*table, int32_t(key), &k, &data) != 0)
      (void)vob::objr::unexpected(kElem, __LINE__);
    if (data == nullptr) return r_.failed(TBS_ST_ENOMEM, __LINE__);
    *static_cast<void **>(data) = entry;
    return 0;
  }

  // Ties a version to its container, sharing one container entry among the versions that name the
  // same dbid. If versions 11 and 12 both use container 40, the first call makes the entry and the
  // second finds it, leaving its ver_count at 2.
  tbs_status_t link_container(elem_info_ver_t *entry) {
    db_dbid_t container = 0;
    const int32_t db = db_ver_get_container(r_.dbh(), uint32_t(entry->dbid), &container);
    // Having no container is a normal answer, told either by the not-found status or by dbid 0, so
    // this test must come before check_db sees the status.
    if (db == DB_S_NOT_FOUND || (db == 0 && container == 0)) return 0;
    tbs_status_t st = r_.check_db(db, __LINE__);
    if (st != 0) return st;
    auto *cont = static_cast<elem_info_cont_t *>(find(info_->cont_table, container));
    if (cont == nullptr) {
      cont = make<elem_info_cont_t>(info_->area);
      if (cont == nullptr) return r_.failed(TBS_ST_ENOMEM, __LINE__);
      cont->dbid = container;
      char pname[kElemInfoPnameSize] = "";
      if ((st = r_.check_db(db_container_get_pname(r_.dbh(), uint32_t(container),
                                                   int32_t(sizeof pname), pname),
                            __LINE__)) != 0)
        return st;
      cont->pname = stg_area_strdup(info_->area, pname);
      if (cont->pname == nullptr) return r_.failed(TBS_ST_ENOMEM, __LINE__);
      if ((st = enter(&info_->cont_table, container, cont)) != 0) return st;
      if ((st = grow(&info_->conts, &info_->cont_count, cont)) != 0) return st;
    }
    if ((st = grow(&cont->vers, &cont->ver_count, entry)) != 0) return st;
    entry->cont = cont;
    return 0;
  }
};

}  // namespace

extern "C" {

// Hands the snapshot over only on success; the caller then owns it and releases it with
// elem_info_free. A zero count allows a NULL array.
tbs_status_t elem_get_elem_info_ckouts(vobh_t v, tbs_dbid_t element, uint32_t mask,
                                       const tbs_dbid_t *branches, uint32_t branch_count,
                                       const tbs_dbid_t *versions, uint32_t ver_count,
                                       int recurse, int checkouts, elem_info_t **info) {
  static constexpr const char kName[] = "elem_get_elem_info_ckouts";
  if (info != nullptr) *info = nullptr;
  elem_info_t *built = nullptr;
  const bool args = info != nullptr && (branch_count == 0 || branches != nullptr) &&
                    (ver_count == 0 || versions != nullptr);
  const tbs_status_t st = vob::objr::with_read(
      v, kName, args,
      [&](Read &r) {
        tbs_status_t s =
            vob::verr::check_kind(r, kElem, kName, element, vob::verr::is_element_kind);
        if (s != 0) return s;
        stg_area_t area = stg_create_area(kAreaBlock);
        if (area == STG_AREA_NULL) return r.failed(TBS_ST_ENOMEM, __LINE__);
        built = make<elem_info_t>(area);
        // Without a snapshot record there is nothing for elem_info_free to work on, so the area is
        // deleted here by hand.
        if (built == nullptr) {
          stg_delete_area(&area);
          return r.failed(TBS_ST_ENOMEM, __LINE__);
        }
        built->area = area;
        built->mask = mask;
        built->vobh = v;
        built->element = element;
        // From here on `built` and its area are set, so a plain return is enough on errors: the
        // code after with_read frees the partial snapshot.
        if ((s = r.check(map_obj_get_oid(v, element, &built->oid), __LINE__)) != 0 ||
            (s = r.check(map_obj_get_type(v, element, &built->eltype), __LINE__)) != 0 ||
            (s = r.check(elem_get_pool(v, element, 1, &built->source_pool), __LINE__)) != 0 ||
            (s = r.check(obj_get_fstat_db(v, element, 0, &built->fstat), __LINE__)) != 0)
          return s;
        Builder b(r, built, recurse, checkouts);
        for (uint32_t i = 0; s == 0 && i < branch_count; ++i) s = b.add_branch(branches[i]);
        for (uint32_t i = 0; s == 0 && i < ver_count; ++i) s = b.add_version(versions[i]);
        if (s == 0 && (mask & ELEM_INFO_NO_BRANCH_LINKS) == 0) s = b.link_branches();
        return s;
      },
      kElem);
  if (st != 0) {
    (void)elem_info_free(&built);
    return st;
  }
  *info = built;
  return 0;
}

tbs_status_t elem_get_elem_info(vobh_t v, tbs_dbid_t element, uint32_t mask,
                                const tbs_dbid_t *branches, uint32_t branch_count,
                                const tbs_dbid_t *versions, uint32_t ver_count, int recurse,
                                elem_info_t **info) {
  vob::trace_called(kElemInfoSubsystem, "elem_get_elem_info");
  return elem_get_elem_info_ckouts(v, element, mask, branches, branch_count, versions,
                                   ver_count, recurse, 0, info);
}

tbs_status_t elem_info_get_branch(const elem_info_t *info, tbs_dbid_t branch,
                                  elem_info_branch_t **entry) {
  return elem_info_lookup("elem_info_get_branch", info != nullptr ? info->obj_table : nullptr,
                          branch, entry);
}

tbs_status_t elem_info_get_ver(const elem_info_t *info, tbs_dbid_t version,
                               elem_info_ver_t **entry) {
  return elem_info_lookup("elem_info_get_ver", info != nullptr ? info->obj_table : nullptr, version,
                entry);
}

tbs_status_t elem_info_get_cont(const elem_info_t *info, tbs_dbid_t container,
                                elem_info_cont_t **entry) {
  return elem_info_lookup("elem_info_get_cont", info != nullptr ? info->cont_table : nullptr,
                          container, entry);
}

// Returns 1 at the first difference in element type, source pool, or the containers' number, dbids
// and pathnames. Branches and versions are not compared. Containers are matched by position, so
// 40, 41 against 41, 40 counts as different. Both arguments must be non-NULL.
int elem_info_differ(const elem_info_t *a, const elem_info_t *b) {
  if (a->eltype != b->eltype || a->source_pool != b->source_pool ||
      a->cont_count != b->cont_count)
    return 1;
  for (uint32_t i = 0; i < a->cont_count; ++i) {
    const elem_info_cont_t *x = a->conts[i];
    const elem_info_cont_t *y = b->conts[i];
    if (x->dbid != y->dbid) return 1;
    const char *px = x->pname != nullptr ? x->pname : "";
    const char *py = y->pname != nullptr ? y->pname : "";
    if (std::strcmp(px, py) != 0) return 1;
  }
  return 0;
}

// Accepts NULL and an already cleared pointer. The caller's pointer is set to NULL first, so a
// second call does nothing.
tbs_status_t elem_info_free(elem_info_t **info) {
  if (info == nullptr || *info == nullptr) return 0;
  elem_info_t *snapshot = *info;
  *info = nullptr;
  // The tables go before the area because their handles are fields of the snapshot record, which
  // disappears with the area.
  hash_delete_ht(&snapshot->obj_table);
  hash_delete_ht(&snapshot->cont_table);
  // The record itself lives in the area: take the area out of it before deleting.
  stg_area_t area = snapshot->area;
  if (area != STG_AREA_NULL) stg_delete_area(&area);
  return 0;
}

}  // extern "C"
