// Facts of many versions at once: their elements, their elements with the component root
// directories, their branch types, and elements, branches and numbers together, one database
// call a chunk; and the whole list of a version's inherited hyperlinks in the caller's area.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "ver_priv.h"
#include "vob/object/ob_d.h"
#include "vob/object/obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/version/ver.h"

namespace {

using vob::objr::Read;
using vob::verr::kVer;

constexpr int32_t kChunk = 100;
constexpr int32_t kCrdeChunk = 50;
constexpr vob_wkobj_t kVerBatchWkRootDir = 2;
constexpr vob_wkobj_t kVerBatchWkComponentRootDir = 66;
constexpr int32_t kInhPage = 8;

// The handle check and the arguments, then the traced check of every version of a chunk
// inside its transaction.
tbs_status_t check_chunk(Read &r, const char *routine, const tbs_dbid_t *versions, int32_t n) {
  if (!imsg_trace_wanted(kVer.subsystem, 1)) return 0;
  for (int32_t i = 0; i < n; ++i) {
    const tbs_status_t st =
        vob::verr::check_kind(r, kVer, routine, versions[i], vob::verr::is_version_kind);
    if (st != 0) return st;
  }
  return 0;
}

// The chunks of a batch read.  `ask(dbh, at, n, &handled)` makes the one database call of the
// chunk of `n` versions from `at` and gives its database status; the transaction is ended
// before that status is looked at, and the next chunk starts behind the versions handled.  A
// server without the call (12) sends the read, when `one` is given, back to the first version
// with `one(at)` per version, `kChunk` a transaction.
template <class Ask, class One>
tbs_status_t in_chunks(vobh_t v, const char *routine, int32_t count, const tbs_dbid_t *versions,
                       int32_t chunk, Ask ask, One *one) {
  for (int32_t at = 0; at < count;) {
    const int32_t n = std::min(chunk, count - at);
    Read r(v, routine, kVer);
    tbs_status_t st = r.check(r.start(), __LINE__);
    if (st == 0) st = check_chunk(r, routine, versions + at, n);
    if (st != 0) return st;
    int32_t handled = 0;
    const int32_t db = ask(r.dbh(), at, n, &handled);
    if ((st = r.end()) != 0) return r.failed(st, __LINE__);
    if (db == DB_S_INCOMPATIBLE && one != nullptr) break;
    if (db != 0) return r.db_failed(db, __LINE__);
    // A chunk must move the read on, and by no more than it held.
    if (handled <= 0 || handled > n) return r.failed(vob::objr::unexpected(kVer, __LINE__), __LINE__);
    at += handled;
    if (at == count) return 0;
  }
  if (one == nullptr || count == 0) return 0;
  for (int32_t at = 0; at < count; at += kChunk) {
    const int32_t n = std::min(kChunk, count - at);
    Read r(v, routine, kVer);
    tbs_status_t st = r.check(r.start(), __LINE__);
    if (st == 0) st = check_chunk(r, routine, versions + at, n);
    for (int32_t i = at; st == 0 && i < at + n; ++i) st = (*one)(r, i);
    if (st != 0) return st;
    if ((st = r.end()) != 0) return r.failed(st, __LINE__);
  }
  return 0;
}

bool ver_batch_args_ok(vobh_t v, const char *routine, int32_t count, const tbs_dbid_t *versions,
             std::initializer_list<const void *> outs, tbs_status_t *st) {
  vob::trace_called(kVer.subsystem, routine);
  bool ok = count >= 0 && (count == 0 || versions != nullptr);
  for (const void *p : outs) ok = ok && (count == 0 || p != nullptr);
  if (!ok) {
    *st = vob::objr::invalid(kVer, routine, __LINE__);
    return false;
  }
  if (!VOB_CHECK_HANDLE(v, kVer.module)) {
    *st = TBS_ST_ERROR;
    return false;
  }
  return true;
}

using NoFallback = tbs_status_t(Read &, int32_t);

}  // namespace

extern "C" {

tbs_status_t ver_get_elems(vobh_t v, int32_t count, const tbs_dbid_t *versions,
                           tbs_dbid_t *elements) {
  static constexpr const char kName[] = "ver_get_elems";
  tbs_status_t st = 0;
  if (!ver_batch_args_ok(v, kName, count, versions, {elements}, &st)) return st;
  auto one = [&](Read &r, int32_t i) {
    return r.check(map_ver_get_elem(v, versions[i], &elements[i]), __LINE__);
  };
  return in_chunks(
      v, kName, count, versions, kChunk,
      [&](db_db_h_t dbh, int32_t at, int32_t n, int32_t *handled) {
        return db_ver_get_elems(dbh, versions + at, n, elements + at, handled);
      },
      &one);
}

tbs_status_t ver_get_details(vobh_t v, int32_t count, const tbs_dbid_t *versions,
                             tbs_dbid_t *elements, tbs_dbid_t *branches, uint32_t *numbers) {
  static constexpr const char kName[] = "ver_get_details";
  tbs_status_t st = 0;
  if (!ver_batch_args_ok(v, kName, count, versions, {elements, branches, numbers}, &st)) return st;
  auto one = [&](Read &r, int32_t i) {
    tbs_status_t s = r.check(map_ver_get_elem(v, versions[i], &elements[i]), __LINE__);
    if (s == 0) s = r.check(map_ver_get_branch(v, versions[i], &branches[i]), __LINE__);
    // A checked-out version keeps the number the database gives it (-1).
    if (s == 0)
      s = r.check_db(db_ver_get_ver_num(r.dbh(), uint32_t(versions[i]), &numbers[i]), __LINE__);
    return s;
  };
  return in_chunks(
      v, kName, count, versions, kChunk,
      [&](db_db_h_t dbh, int32_t at, int32_t n, int32_t *handled) {
        return db_ver_get_details(dbh, versions + at, n, elements + at, branches + at,
                                  numbers + at, handled);
      },
      &one);
}

tbs_status_t ver_get_elems_crdes(vobh_t v, int32_t count, const tbs_dbid_t *versions,
                                 tbs_dbid_t *elements, tbs_dbid_t *crdes) {
  static constexpr const char kName[] = "ver_get_elems_crdes";
  tbs_status_t st = 0;
  if (!ver_batch_args_ok(v, kName, count, versions, {elements, crdes}, &st)) return st;
  st = in_chunks(
      v, kName, count, versions, kCrdeChunk,
      [&](db_db_h_t dbh, int32_t at, int32_t n, int32_t *handled) {
        db_dbid_t confirming[kCrdeChunk] = {};
        const int32_t db = db_ver_get_elems_crdes(dbh, versions + at, n, elements + at,
                                                  crdes + at, confirming, handled);
        // A record whose confirming id disagrees names no component root.
        for (int32_t i = 0; db == 0 && i < *handled && i < n; ++i)
          if (crdes[at + i] != confirming[i]) crdes[at + i] = 0;
        return db;
      },
      static_cast<NoFallback *>(nullptr));
  if (st != 0 || count == 0 || crdes[0] != 0) return st;
  // A VOB that is one component, rooted at its root directory, records no roots itself.
  Read r(v, kName, kVer);
  if ((st = r.check(r.start(), __LINE__)) != 0) return st;
  tbs_dbid_t root = 0, hltype = 0;
  int has = 0;
  if ((st = r.check(map_get_wk_obj(v, kVerBatchWkRootDir, &root), __LINE__)) != 0 ||
      (st = r.check(map_get_wk_obj(v, kVerBatchWkComponentRootDir, &hltype), __LINE__)) != 0 ||
      (st = r.check(obj_has_hlink(v, root, hltype, 0, &has), __LINE__)) != 0)
    return st;
  if ((st = r.finish(__LINE__)) != 0) return st;
  if (has != 0) std::fill(crdes, crdes + count, root);
  return 0;
}

tbs_status_t ver_get_branch_types(vobh_t v, int32_t count, const tbs_dbid_t *versions,
                                  tbs_dbid_t *branch_types) {
  static constexpr const char kName[] = "ver_get_branch_types";
  tbs_status_t st = 0;
  if (!ver_batch_args_ok(v, kName, count, versions, {branch_types}, &st)) return st;
  return in_chunks(
      v, kName, count, versions, kCrdeChunk,
      [&](db_db_h_t dbh, int32_t at, int32_t n, int32_t *handled) {
        return db_ver_get_branch_types(dbh, versions + at, n, branch_types + at, handled);
      },
      static_cast<NoFallback *>(nullptr));
}

}  // extern "C"

// The whole list of inherited hyperlinks.
namespace {

// A growing array in an area carries its capacity, element size and area in a header in
// front of its first element.
struct ArrayHeader {
  size_t capacity;
  size_t element_size;
  stg_area_t area;
  size_t pad;  // keeps the elements aligned as the area's blocks are
};

ver_inh_hlink_t *ver_batch_grow(stg_area_t area, ver_inh_hlink_t *array, size_t count,
                                size_t needed) {
  ArrayHeader *old = array != nullptr ? reinterpret_cast<ArrayHeader *>(array) - 1 : nullptr;
  if (old != nullptr && old->capacity >= needed) return array;
  const size_t capacity = std::max(old != nullptr ? old->capacity * 2 : 0, needed);
  auto *header = static_cast<ArrayHeader *>(
      stg_alloc(area, sizeof(ArrayHeader) + capacity * sizeof(ver_inh_hlink_t)));
  if (header == nullptr) return nullptr;
  *header = {capacity, sizeof(ver_inh_hlink_t), area, 0};
  auto *entries = reinterpret_cast<ver_inh_hlink_t *>(header + 1);
  if (count > 0) memcpy(entries, array, count * sizeof(ver_inh_hlink_t));
  // The old block stays in the area, which releases all its blocks together.
  return entries;
}

}  // namespace

extern "C" tbs_status_t ver_get_inh_hlinks(vobh_t v, tbs_dbid_t version, tbs_dbid_t ancestor,
                                           tbs_dbid_t hltype, int flag, int sort, stg_area_t area,
                                           ver_inh_hlink_t **entries, int32_t *count) {
  static constexpr const char kName[] = "ver_get_inh_hlinks";
  if (area == STG_AREA_NULL || area == STG_AREA_HEAP || entries == nullptr || count == nullptr)
    return vob::objr::invalid(kVer, kName, __LINE__);
  *entries = nullptr;
  *count = 0;
  vob::trace_called(kVer.subsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kVer.module)) return TBS_ST_ERROR;
  ob_cursor_t *cursor = nullptr;
  ver_inh_hlink_t *array = nullptr;
  size_t used = 0;
  do {
    ver_inh_hlink_t page[kInhPage];
    int32_t n = 0;
    tbs_status_t st =
        ver_next_inh_hlinks(v, version, ancestor, hltype, flag, &cursor, kInhPage, page, &n);
    if (st == 0 && n > 0) {
      array = ver_batch_grow(area, array, used, used + size_t(n));
      if (array == nullptr) st = TBS_ST_ENOMEM;
    }
    if (st != 0) {
      if (cursor != nullptr) (void)ob_cursor_close(v, &cursor);
      return st;
    }
    if (n > 0) memcpy(array + used, page, size_t(n) * sizeof page[0]);
    used += size_t(n);
  } while (cursor != nullptr);
  if (sort != 0 && used > 1)
    std::sort(array, array + used, [](const ver_inh_hlink_t &a, const ver_inh_hlink_t &b) {
      return a.order < b.order;
    });
  if (imsg_trace_wanted("vob/ver_inh_hlinks", 2)) {
    imsg_print(IMSG_KIND_TRACE, "ver=%lu, anc_ver=%lu\n", -1, static_cast<unsigned long>(version),
               static_cast<unsigned long>(ancestor));
    for (size_t i = 0; i < used; ++i)
      imsg_print(IMSG_KIND_TRACE, "  inh hlinkh=%lu on ver=%lu\n", -1,
                 static_cast<unsigned long>(array[i].hlink),
                 static_cast<unsigned long>(array[i].version));
  }
  *entries = array;
  *count = int32_t(used);
  return 0;
}
