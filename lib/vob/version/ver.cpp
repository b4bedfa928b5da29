// Version reads: a version's element and branch (the session core's cached facts), whether it
// is a checked-out placeholder, its checkout record, and the replica that masters a checkout;
// its number, identifier string, predecessors, the pathnames of its data; its labels, tasks and
// inherited hyperlinks through batch cursors, and the probes that page them.
#include "vob/version/ver.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "ob_cursor_priv.h"
#include "ver_priv.h"
#include "vob/access/lbtype.h"
#include "vob/object/ob.h"
#include "vob/object/ob_d.h"
#include "vob/object/obj.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_modes.h"
#include "vob/session/pool.h"
#include "vob/session/pool_ctr.h"
#include "vob/session/tsop.h"
#include "vob/session/utl_obj.h"
#include "vob/session/val.h"

namespace {

using vob::objr::Read;
using vob::objr::with_read;
using vob::verr::kVer;

// A version fact of the per-VOB caches (`fact` is map_ver_get_elem or map_ver_get_branch).
tbs_status_t cached_fact(vobh_t v, const char *routine, tbs_dbid_t version, tbs_dbid_t *out,
                         tbs_status_t (*fact)(vobh_t, tbs_dbid_t, tbs_dbid_t *)) {
  // The caller's output is zeroed before any check, so a failed call leaves 0 there instead of a
  // stale id; a null pointer is skipped here and reported through the argument flag given to
  // with_read.
  if (out != nullptr) *out = 0;
  // The answer is collected in a local and copied out only once with_read has returned 0, so an
  // error raised while the read is closing cannot leave a half-trusted id with the caller.
  tbs_dbid_t got = 0;
  const tbs_status_t st = with_read(
      v, routine, out != nullptr,
      [&](Read &r) {
        // The kind check comes first, so a rejected id ends the call before the cache lookup in
        // `fact` runs.
        tbs_status_t s = vob::verr::check_kind(r, kVer, routine, version, vob::verr::is_version_kind);
        if (s == 0) s = r.check(fact(v, version, &got), __LINE__);
        return s;
      },
      kVer);
  if (st == 0) *out = got;
  return st;
}

}  // namespace

extern "C" {

// Passes the element lookup to cached_fact, which does the checking, the zeroing and the copy out;
// only the routine name and the lookup function differ from ver_get_branch.
tbs_status_t ver_get_elem(vobh_t v, tbs_dbid_t version, tbs_dbid_t *element) {
  return cached_fact(v, "ver_get_elem", version, element, map_ver_get_elem);
}

tbs_status_t ver_get_branch(vobh_t v, tbs_dbid_t version, tbs_dbid_t *branch) {
  return cached_fact(v, "ver_get_branch", version, branch, map_ver_get_branch);
}

// Answers by looking for a checkout record that belongs to the version: a record found gives 1,
// DB_S_NOT_FOUND gives 0 with a status of 0. Other database errors are returned as failures, and
// the output stays 0.
tbs_status_t ver_is_checked_out(vobh_t v, tbs_dbid_t version, int *checked_out) {
  static constexpr const char kName[] = "ver_is_checked_out";
  if (checked_out != nullptr) *checked_out = 0;
  int got = 0;
  const tbs_status_t st = with_read(
      v, kName, checked_out != nullptr,
      [&](Read &r) {
        tbs_status_t s =
            vob::verr::check_kind(r, kVer, kName, version, vob::verr::is_version_kind);
        if (s != 0) return s;
        db_dbid_t ckout = 0;
        const int32_t db = db_ver_get_ckout(r.dbh(), version, &ckout);
        if (db == DB_S_NOT_FOUND) return 0;
        // Set before the database status is checked, which is harmless: if check_db reports an
        // error the outer status is nonzero and `got` is never copied out.
        got = 1;
        return r.check_db(db, __LINE__);
      },
      kVer);
  if (st == 0) *checked_out = got;
  return st;
}

// Works in two steps: the version is mapped to its checkout id, then ver_ckout_get_info reads the
// record for that id. A caller that already holds the checkout id can call the second step
// directly. A version with no checkout returns TBS_ST_NOT_FOUND and `ckout` is not written.
tbs_status_t ver_get_ckout_info(vobh_t v, tbs_dbid_t version, vob_ckout_info_t *ckout) {
  static constexpr const char kName[] = "ver_get_ckout_info";
  return with_read(
      v, kName, ckout != nullptr,
      [&](Read &r) {
        tbs_status_t s =
            vob::verr::check_kind(r, kVer, kName, version, vob::verr::is_version_kind);
        if (s != 0) return s;
        db_dbid_t id = 0;
        const int32_t db = db_ver_get_ckout(r.dbh(), version, &id);
        // A version without a checkout is an answer, not a failure.
        if (db == DB_S_NOT_FOUND) return r.finish(__LINE__, TBS_ST_NOT_FOUND);
        if ((s = r.check_db(db, __LINE__)) != 0) return s;
        // The nested call opens its own read on the same handle and writes `ckout` only on
        // success, so no local copy of the record is needed here.
        return r.check(ver_ckout_get_info(v, id, ckout), __LINE__);
      },
      kVer);
}

// Takes the id of a checkout record, not of a version, and so makes no version kind check. The
// record is read into a zeroed local and copied whole on success; after a failure the caller's
// structure is as it was before the call.
tbs_status_t ver_ckout_get_info(vobh_t v, tbs_dbid_t checkout, vob_ckout_info_t *ckout) {
  static constexpr const char kName[] = "ver_ckout_get_info";
  vob_ckout_info_t got{};
  const tbs_status_t st = with_read(
      v, kName, ckout != nullptr,
      [&](Read &r) {
        // The view's dbid and the checkout's flags are the database's own business.
        db_dbid_t view = 0;
        // Both locals exist only because the database call needs somewhere to put these values;
        // neither is passed on to the caller.
        uint32_t flags = 0;
        return r.check_db(
            db_ckout_get_info(r.dbh(), uint32_t(checkout), &got.ckout_ver_dbid, &got.branch_dbid, &view,
                              &got.reserved, &got.count, &got.pred_ver_dbid, &flags,
                              &got.master_replica_dbid, &got.view_uuid, sizeof got.view_host,
                              got.view_host, sizeof got.view_host_pname, got.view_host_pname),
            __LINE__);
      },
      kVer);
  if (st == 0) *ckout = got;
  return st;
}

// Returns the branches that sprout from a version, up to `maximum` per call. The caller keeps
// passing the same cursor back; `count` tells how many entries of `branches` this call filled.
tbs_status_t ver_next_sub_branches(vobh_t v, tbs_dbid_t version, ob_cursor_t **cursor,
                                   int32_t maximum, tbs_dbid_t *branches, int32_t *count) {
  static constexpr const char kName[] = "ver_next_sub_branches";
  vob::trace_called(kVer.subsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kVer.module)) return TBS_ST_ERROR;
  if (cursor == nullptr || maximum <= 0 || branches == nullptr || count == nullptr)
    return vob::objr::invalid(kVer, kName, __LINE__);
  // Names the routine, subsystem, module and database area for the shared batch step, which
  // supplies the database handle and the scan position to the callback below.
  const vob::cursor::Member m{kName, kVer.subsystem, kVer.module, MAP_DB_AREA_VOB};
  return vob::cursor::next_batch(
      v, m, cursor, maximum, count,
      [&](db_db_h_t dbh, db_rcursor_h_t *position, int32_t *got) -> tbs_status_t {
        // A position of 0 marks the first batch of a scan. The argument is examined only then and
        // only while tracing is on at level 1, so later batches and untraced calls go directly to
        // the database with the id as given.
        if (*position == 0 && imsg_trace_wanted(kVer.subsystem, 1)) {
          if (version == 0) return vob::objr::invalid(kVer, kName, __LINE__, TBS_ST_ERROR);
          vob_mtype_t mtype = 0;
          const tbs_status_t st = vob::objr::mtype_of(v, version, &mtype);
          if (st != 0) return st;
          if (!vob::verr::is_version_kind(mtype))
            return vob::objr::not_supported(kVer, kName, mtype, __LINE__);
        }
        // The database writes straight into the caller's array, so `branches` must have room for
        // `maximum` ids.
        const int db = db_ver_next_sub_branches(dbh, uint32_t(version), position, maximum,
                                                branches, got);
        return db != 0 ? map_db_report_error_trace(v, db, kVer.subsystem, kVer.module, __LINE__)
                       : 0;
      });
}

// Decides which replica masters a checkout from the record the caller has already read, for
// example through ver_get_ckout_info. It needs no read of its own: the feature level and the
// branch's master each come from a helper.
tbs_status_t ver_ckout_get_master(vobh_t v, const vob_ckout_info_t *ckout, tbs_dbid_t *replica) {
  static constexpr const char kName[] = "ver_ckout_get_master";
  vob::trace_called(kVer.subsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kVer.module)) return TBS_ST_ERROR;
  if (ckout == nullptr || replica == nullptr) return vob::objr::invalid(kVer, kName, __LINE__);
  // Checkout records carry their own master only from feature level 2; below that the field
  // means nothing and the branch decides.
  int32_t level = 0;
  tbs_status_t st = map_get_feature_level(v, &level);
  if (st != 0) return st;
  // Both conditions must hold to use the record's own field. At level 2 with a master of 0, or at
  // level 1 with any value, the call falls through to the master of the checkout's branch.
  if (level > 1 && ckout->master_replica_dbid != 0) {
    *replica = ckout->master_replica_dbid;
    return 0;
  }
  return obj_get_master(v, ckout->branch_dbid, 0, replica);
}

}  // extern "C"

// Version numbers, identifier strings, predecessors and the pathnames of a version's data.
namespace {

using vob::verr::too_small;
// Index of "Version has no data." in the version table.
constexpr int kVerMsgNoData = 10;
// Well-known objects: the VOB's root directory, the label type CHECKEDOUT, the hyperlink type
// "Merge" and "ComponentRootDir".
constexpr vob_wkobj_t kVerWkCheckedout = 10;
// Passed to obj_find_wk_hlink by ver_find_merge to pick out merge hyperlinks.
constexpr vob_wkobj_t kVerWkMerge = 13;
// Size of the local pathname buffers. ver_get_idstr adds the name size below and 16 more bytes to
// it for its combined text, so changing either one also changes that buffer.
constexpr size_t kVerPnameSize = 1024;
constexpr size_t kVerNameSize = 256;
// The number the database gives for a version that has none; ver_get_ver_num takes it as the cue
// to look for a checkout record.
constexpr uint32_t kVerNoNumber = UINT32_MAX;
// Pool kinds given to elem_get_pool: the source pool holds a version's stored container, the
// cleartext pool below holds the generated copy that ver_get_data_pname_ext may point to.
constexpr vob_poolkind_t kVerSourcePool = 1;
constexpr vob_poolkind_t kVerCleartextPool = 3;
// The object kind that is_hltype compares against when a hyperlink type argument is checked.
constexpr vob_mtype_t kVerMtypeHltype = 16;

// Copies `text` into the caller's buffer; one that does not fit is refused whole.
tbs_status_t ver_copy_text(const char *text, size_t size, char *buffer, int line) {
  // The terminator counts towards the size: "abc" needs 4 bytes, so a size of 4 is accepted and a
  // size of 3 gets the too-small status. Nothing is written in the refused case, so a caller never
  // sees a truncated name.
  const size_t n = strlen(text);
  if (buffer == nullptr || n + 1 > size) return too_small(line);
  memcpy(buffer, text, n + 1);
  return 0;
}

using vob::verr::contained_name;

// The pool pathname joined with a container name of the database, refused as above.
tbs_status_t join_container(Read &r, const char *pool, const char *name, size_t size,
                            char *buffer, int line) {
  // The name comes from the database and is about to become part of a path, so it has to pass
  // contained_name first; a name that does not pass ends the read with an unexpected-error status
  // and is never joined to the pool.
  if (!contained_name(name)) return r.failed(vob::objr::unexpected(kVer, line), line);
  return r.check(utl_concat_pname(pool, name, size, buffer), line);
}

// The traced check of a version argument inside `r`.
tbs_status_t check_version(Read &r, const char *routine, tbs_dbid_t version) {
  // Binds kVer and the version kind test, so the readers below need to give only their routine
  // name and the id.
  return vob::verr::check_kind(r, kVer, routine, version, vob::verr::is_version_kind);
}

}  // namespace

extern "C" {

// Has three outcomes to tell apart: 0 with an ordinary number, TBS_ST_NOT_FOUND for a checked-out
// placeholder, and other statuses for failures. ver_get_idstr depends on this distinction to
// choose between a number and a label name.
tbs_status_t ver_get_ver_num(vobh_t v, tbs_dbid_t version, uint32_t *number) {
  static constexpr const char kName[] = "ver_get_ver_num";
  return with_read(
      v, kName, number != nullptr,
      [&](Read &r) {
        tbs_status_t s = check_version(r, kName, version);
        if (s != 0) return s;
        // Read into a local so that the caller's value is untouched if the database call fails.
        uint32_t got = 0;
        if ((s = r.check_db(db_ver_get_ver_num(r.dbh(), uint32_t(version), &got), __LINE__)) != 0)
          return s;
        *number = got;
        // The number is stored before this test, so a placeholder's caller finds UINT32_MAX in
        // `number` along with TBS_ST_NOT_FOUND. An ordinary number such as 3 returns here without
        // a second database call.
        if (got != kVerNoNumber) return 0;
        // A checked-out placeholder has no number: that is the answer 1002.
        db_dbid_t ckout = 0;
        const int32_t db = db_ver_get_ckout(r.dbh(), uint32_t(version), &ckout);
        // No number and no checkout record either: the call still succeeds, and the caller is left
        // with UINT32_MAX as the number.
        if (db == DB_S_NOT_FOUND) return 0;
        if ((s = r.check_db(db, __LINE__)) != 0) return s;
        return r.finish(__LINE__, TBS_ST_NOT_FOUND);
      },
      kVer);
}

// Builds the branch pathname, a backslash, and then either the version number or, for a
// checked-out placeholder, the name of the CHECKEDOUT label type. With a branch pathname P,
// version 3 gives P\3. The buffer is written only when the whole text fits.
tbs_status_t ver_get_idstr(vobh_t v, tbs_dbid_t version, size_t size, char *buffer) {
  static constexpr const char kName[] = "ver_get_idstr";
  return with_read(
      v, kName, buffer != nullptr,
      [&](Read &r) {
        // The kind is checked whether traced or not: the text names only versions.
        if (version == 0) return r.failed(vob::objr::invalid(kVer, kName, __LINE__, TBS_ST_ERROR), __LINE__);
        vob_mtype_t mtype = 0;
        tbs_status_t s = r.check(vob::objr::mtype_of(v, version, &mtype), __LINE__);
        if (s != 0) return s;
        if (!vob::verr::is_version_kind(mtype))
          return r.failed(vob::objr::not_supported(kVer, kName, mtype, __LINE__), __LINE__);
        // An object the caller may not read gives the same TBS_ST_NOT_FOUND as a missing answer,
        // and this is settled before the branch or the number is looked up.
        int readable = 0;
        if ((s = r.check(obj_is_readable(v, version, 0, &readable), __LINE__)) != 0) return s;
        if (readable == 0) return r.finish(__LINE__, TBS_ST_NOT_FOUND);
        tbs_dbid_t branch = 0;
        if ((s = r.check(map_ver_get_branch(v, version, &branch), __LINE__)) != 0) return s;
        char pname[kVerPnameSize];
        if ((s = r.check(branch_get_pname(v, branch, sizeof pname, pname), __LINE__)) != 0)
          return s;
        uint32_t number = 0;
        // The status is kept raw instead of going through r.check, because TBS_ST_NOT_FOUND is a
        // valid answer here and selects the label form below.
        s = ver_get_ver_num(v, version, &number);
        // Large enough for either form: 1023 characters of pathname, one backslash, 255 characters
        // of label name and the terminator make 1280 bytes, and the buffer has 1296.
        char text[kVerPnameSize + kVerNameSize + 16];
        if (s == 0) {
          snprintf(text, sizeof text, "%s%c%lu", pname, '\\', static_cast<unsigned long>(number));
        } else if (s == TBS_ST_NOT_FOUND) {
          tbs_dbid_t lbtype = 0;
          char label[kVerNameSize];
          // The label's name is looked up through the well-known object instead of being written
          // as a literal, so the text follows the name that the VOB holds for that type.
          if ((s = r.check(map_get_wk_obj(v, kVerWkCheckedout, &lbtype), __LINE__)) != 0) return s;
          if ((s = r.check(map_obj_get_name(v, lbtype, sizeof label, label), __LINE__)) != 0)
            return s;
          snprintf(text, sizeof text, "%s%c%s", pname, '\\', label);
        } else {
          return r.failed(s, __LINE__);
        }
        // As in ver_copy_text, the terminator is counted, so a text of 10 characters needs a size
        // of at least 11.
        if (strlen(text) + 1 > size) return r.failed(too_small(__LINE__), __LINE__);
        memcpy(buffer, text, strlen(text) + 1);
        return 0;
      },
      kVer);
}

// Steps back one version. ver_get_data_pred_ver calls this repeatedly and treats a predecessor of
// 0 as the end of the chain.
tbs_status_t ver_get_pred_ver(vobh_t v, tbs_dbid_t version, tbs_dbid_t *pred) {
  static constexpr const char kName[] = "ver_get_pred_ver";
  if (pred != nullptr) *pred = 0;
  tbs_dbid_t got = 0;
  const tbs_status_t st = with_read(
      v, kName, pred != nullptr,
      [&](Read &r) {
        tbs_status_t s = check_version(r, kName, version);
        if (s != 0) return s;
        // The two flags of the answer are the database's own business.
        db_dbid_t p = 0;
        tbs_boolean_t first = 0, second = 0;
        s = r.check_db(db_ver_get_pred_ver(r.dbh(), uint32_t(version), &p, &first, &second),
                       __LINE__);
        // Copied whether or not the database call succeeded; only the final status decides if the
        // caller sees it.
        got = p;
        return s;
      },
      kVer);
  if (st == 0) *pred = got;
  return st;
}

// Finds the nearest version that has a data container, starting with the version itself and
// walking back through predecessors. If version 5 and 4 have none and 3 does, the answer is
// version 3 with its container. When the chain ends first, the call returns 0 with both outputs 0,
// so callers must test the ids and not just the status.
tbs_status_t ver_get_data_pred_ver(vobh_t v, tbs_dbid_t version, tbs_dbid_t *data_version,
                                   tbs_dbid_t *container) {
  static constexpr const char kName[] = "ver_get_data_pred_ver";
  if (data_version != nullptr) *data_version = 0;
  if (container != nullptr) *container = 0;
  tbs_dbid_t found = 0, holder = 0;
  const tbs_status_t st = with_read(
      v, kName, data_version != nullptr && container != nullptr,
      [&](Read &r) {
        tbs_status_t s = check_version(r, kName, version);
        if (s != 0) return s;
        // The loop has no step expression because the predecessor call in the body moves `at`; a
        // value of 0 ends the walk.
        for (tbs_dbid_t at = version; at != 0;) {
          db_dbid_t c = 0;
          const int32_t db = db_ver_get_container(r.dbh(), uint32_t(at), &c);
          if (db == 0) {
            found = at;
            holder = c;
            return 0;
          }
          if (db != DB_S_NOT_FOUND) return r.db_failed(db, __LINE__);
          // No data of its own: one predecessor back.
          if ((s = r.check(ver_get_pred_ver(v, at, &at), __LINE__)) != 0) return s;
        }
        return 0;
      },
      kVer);
  if (st == 0) {
    *data_version = found;
    *container = holder;
  }
  return st;
}

// Gives the pathname of the version's own container, without looking at predecessors. With
// `name_only` set the answer is the name recorded in the database; otherwise that name is joined
// to the pathname of the element's source pool. A version without a container returns
// TBS_ST_NOT_FOUND with an empty buffer.
tbs_status_t ver_get_container_pname(vobh_t v, tbs_dbid_t version, int name_only, size_t size,
                                     char *buffer) {
  static constexpr const char kName[] = "ver_get_container_pname";
  if (buffer != nullptr && size > 0) buffer[0] = '\0';
  return with_read(
      v, kName, buffer != nullptr,
      [&](Read &r) {
        tbs_status_t s = check_version(r, kName, version);
        if (s != 0) return s;
        db_dbid_t container = 0;
        const int32_t db = db_ver_get_container(r.dbh(), uint32_t(version), &container);
        if (db == DB_S_NOT_FOUND) return r.finish(__LINE__, TBS_ST_NOT_FOUND);
        if ((s = r.check_db(db, __LINE__)) != 0) return s;
        char name[kVerPnameSize] = "";
        if ((s = r.check_db(db_container_get_pname(r.dbh(), container, sizeof name, name),
                            __LINE__)) != 0)
          return s;
        // The bare name is returned without the contained_name test, so a caller that builds a
        // path from it must make that test itself, as ver_get_source_pname and
        // ver_get_data_pname_ext do.
        if (name_only) return r.check(ver_copy_text(name, size, buffer, __LINE__), __LINE__);
        tbs_dbid_t element = 0, pool = 0;
        char pool_pname[kVerPnameSize];
        // Each lookup needs the result of the one before: version to element, element to source
        // pool, pool to pathname. The chain of || stops at the first failure and leaves its status
        // in `s`.
        if ((s = r.check(map_ver_get_elem(v, version, &element), __LINE__)) != 0 ||
            (s = r.check(elem_get_pool(v, element, kVerSourcePool, &pool), __LINE__)) != 0 ||
            (s = r.check(pool_get_pname(v, pool, 0, sizeof pool_pname, pool_pname), __LINE__)) != 0)
          return s;
        return join_container(r, pool_pname, name, size, buffer, __LINE__);
      },
      kVer);
}

// Differs from ver_get_container_pname in two ways: a caller that knows the element can pass it
// and save a lookup, with 0 meaning find it, and `pool_relative` is handed to pool_get_pname to
// choose the form of the pool's pathname.
tbs_status_t ver_get_source_pname(vobh_t v, tbs_dbid_t version, tbs_dbid_t element,
                                  int pool_relative, size_t size, char *buffer) {
  static constexpr const char kName[] = "ver_get_source_pname";
  return with_read(
      v, kName, buffer != nullptr,
      [&](Read &r) {
        tbs_status_t s = check_version(r, kName, version);
        if (s != 0) return s;
        db_dbid_t container = 0;
        const int32_t db = db_ver_get_container(r.dbh(), uint32_t(version), &container);
        if (db == DB_S_NOT_FOUND) return r.finish(__LINE__, TBS_ST_NOT_FOUND);
        if ((s = r.check_db(db, __LINE__)) != 0) return s;
        tbs_dbid_t elem = element, pool = 0;
        // The element passed by the caller is used as given and is not compared with the version's
        // real one, so a wrong id would lead to the wrong pool.
        if (elem == 0 && (s = r.check(map_ver_get_elem(v, version, &elem), __LINE__)) != 0)
          return s;
        char pool_pname[kVerPnameSize], name[kVerPnameSize];
        if ((s = r.check(elem_get_pool(v, elem, kVerSourcePool, &pool), __LINE__)) != 0 ||
            (s = r.check(pool_get_pname(v, pool, pool_relative, sizeof pool_pname, pool_pname),
                         __LINE__)) != 0)
          return s;
        // Asks for the name alone because the pool part was already obtained in the requested
        // form; the join below tests the name before using it.
        s = ver_get_container_pname(v, version, 1, sizeof name, name);
        // TBS_ST_NOT_FOUND is passed through r.finish as an answer, while any other nonzero status
        // goes through r.check as a failure.
        if (s == TBS_ST_NOT_FOUND) return r.finish(__LINE__, TBS_ST_NOT_FOUND);
        if ((s = r.check(s, __LINE__)) != 0) return s;
        return join_container(r, pool_pname, name, size, buffer, __LINE__);
      },
      kVer);
}

// Produces up to two pathnames of the same data file: `pname` uses the pool pathname fetched with
// a flag of 1, `local_pname` the one fetched with 0. A size of 0 means that form is not wanted,
// and at least one must be. The read gathers the pool paths and the leaf name; the joins happen
// after it.
tbs_status_t ver_get_data_pname_ext(vobh_t v, tbs_dbid_t version, const tbs_oid_t *oid,
                                    tbs_dbid_t element, size_t size, char *pname,
                                    size_t local_size, char *local_pname) {
  static constexpr const char kName[] = "ver_get_data_pname_ext";
  if ((size == 0 && local_size == 0) || (size != 0 && pname == nullptr) ||
      (local_size != 0 && local_pname == nullptr))
    return vob::objr::invalid(kVer, kName, __LINE__);
  if (size != 0) pname[0] = '\0';
  if (local_size != 0) local_pname[0] = '\0';
  // Declared outside the read because the joins after it use them. A pool buffer whose form was
  // not requested stays empty and is not used.
  char pool_rel[kVerPnameSize] = "", pool_local[kVerPnameSize] = "", leaf[kVerPnameSize] = "";
  const tbs_status_t st = with_read(
      v, kName, true,
      [&](Read &r) {
        tbs_status_t s = check_version(r, kName, version);
        if (s != 0) return s;
        db_dbid_t container = 0;
        const int32_t db = db_ver_get_container(r.dbh(), uint32_t(version), &container);
        if (db == DB_S_NOT_FOUND) return r.finish(__LINE__, TBS_ST_NOT_FOUND);
        if ((s = r.check_db(db, __LINE__)) != 0) return s;
        tbs_dbid_t elem = element, eltype = 0, pool = 0;
        int whole_copy = 0;
        if (elem == 0 && (s = r.check(map_ver_get_elem(v, version, &elem), __LINE__)) != 0)
          return s;
        // The element's type decides, through tsop_uses_wc_mgr, whether data is kept as whole
        // copies; that choice fixes both the pool and the way the leaf name is found.
        if ((s = r.check(map_obj_get_type(v, elem, &eltype), __LINE__)) != 0 ||
            (s = r.check(tsop_uses_wc_mgr(v, eltype, &whole_copy), __LINE__)) != 0)
          return s;
        // Whole copies are read where they are stored; other versions from their cleartext.
        const vob_poolkind_t kind = whole_copy != 0 ? kVerSourcePool : kVerCleartextPool;
        if ((s = r.check(elem_get_pool(v, elem, kind, &pool), __LINE__)) != 0) return s;
        if (size != 0 &&
            (s = r.check(pool_get_pname(v, pool, 1, sizeof pool_rel, pool_rel), __LINE__)) != 0)
          return s;
        if (local_size != 0 &&
            (s = r.check(pool_get_pname(v, pool, 0, sizeof pool_local, pool_local), __LINE__)) != 0)
          return s;
        if (whole_copy != 0) {
          s = ver_get_container_pname(v, version, 1, sizeof leaf, leaf);
          if (s == TBS_ST_NOT_FOUND) return r.finish(__LINE__, TBS_ST_NOT_FOUND);
          if ((s = r.check(s, __LINE__)) != 0) return s;
          // The test that join_container would make is made here instead, because this function
          // joins the parts itself once the read is over.
          if (!contained_name(leaf)) return r.failed(vob::objr::unexpected(kVer, __LINE__), __LINE__);
          return 0;
        }
        // The cleartext name is generated from the version's object id, not from its container
        // name. The caller's `oid` saves a lookup; null means it is fetched here.
        tbs_oid_t ver_oid = TBS_OID_NULL;
        if (oid != nullptr) ver_oid = *oid;
        else if ((s = r.check(map_obj_get_oid(v, version, &ver_oid), __LINE__)) != 0)
          return s;
        // r.finish is called before the cleartext name is generated, and a nonzero result stops
        // the call here. Nothing after this point uses the database handle, so keep further
        // database reads above this line.
        if ((s = r.finish(__LINE__)) != 0) return s;
        return r.check(pool_gen_cltxt_container_pname(v, pool, &ver_oid, nullptr, sizeof leaf, leaf),
                       __LINE__);
      },
      kVer);
  if (st != 0) return st;
  tbs_status_t s = 0;
  // If the first join succeeds and the second fails, `pname` is already filled although the call
  // returns an error; callers should use either buffer only on a status of 0.
  if (size != 0) s = utl_concat_pname(pool_rel, leaf, size, pname);
  if (s == 0 && local_size != 0) s = utl_concat_pname(pool_local, leaf, local_size, local_pname);
  return s;
}

// Serves callers that want a single form: a nonzero `form` fills the buffer through the `pname`
// side, and 0 through the `local_pname` side. The unused side gets size 0 and a null pointer, so a
// `size` of 0 here is rejected by the argument check there.
tbs_status_t ver_get_data_pname(vobh_t v, tbs_dbid_t version, const tbs_oid_t *oid,
                                tbs_dbid_t element, int form, size_t size, char *buffer) {
  if (form != 0) return ver_get_data_pname_ext(v, version, oid, element, size, buffer, 0, nullptr);
  return ver_get_data_pname_ext(v, version, oid, element, 0, nullptr, size, buffer);
}

// Collects what the type manager needs during the read, namely the container name, object id,
// element type and source pool, then runs the annotation after it. These locals are declared
// outside the lambda so that they outlive it.
tbs_status_t ver_get_annotated_data(vobh_t v, tbs_dbid_t version, int all, const char *text) {
  static constexpr const char kName[] = "ver_get_annotated_data";
  char name[kVerPnameSize] = "";
  tbs_oid_t oid = TBS_OID_NULL;
  tbs_dbid_t eltype = 0, pool = 0;
  const tbs_status_t st = with_read(
      v, kName, true,
      [&](Read &r) {
        tbs_status_t s = check_version(r, kName, version);
        if (s != 0) return s;
        s = ver_get_container_pname(v, version, 1, sizeof name, name);
        // Elsewhere a missing container is a quiet answer; here there is nothing to annotate, so
        // the user gets a message and the caller gets TBS_ST_ERROR.
        if (s == TBS_ST_NOT_FOUND) {
          imsg_print(IMSG_KIND_ERROR, _ver_vob_msg_table_adr(), kVerMsgNoData);
          return r.failed(TBS_ST_ERROR, __LINE__);
        }
        if ((s = r.check(s, __LINE__)) != 0) return s;
        tbs_dbid_t element = 0;
        if ((s = r.check(map_obj_get_oid(v, version, &oid), __LINE__)) != 0 ||
            (s = r.check(map_ver_get_elem(v, version, &element), __LINE__)) != 0 ||
            (s = r.check(map_obj_get_type(v, element, &eltype), __LINE__)) != 0 ||
            (s = r.check(elem_get_pool(v, element, kVerSourcePool, &pool), __LINE__)) != 0)
          return s;
        return 0;
      },
      kVer);
  if (st != 0) return st;
  // The type manager runs with no transaction held (it refuses one the caller holds).
  return tsop_annotate(v, eltype, &oid, pool, name, all, text);
}

// Gathers, in one read, the identity facts that go with a container: the version's object id and
// number, its branch's object id, and the container's recorded name. The container is named by the
// caller and is not checked against the version.
tbs_status_t ver_get_cont_upd_info(vobh_t v, tbs_dbid_t version, tbs_dbid_t container,
                                   tbs_oid_t *ver_oid, uint32_t *ver_num, tbs_oid_t *branch_oid,
                                   size_t size, char *name) {
  static constexpr const char kName[] = "ver_get_cont_upd_info";
  if (ver_oid != nullptr) *ver_oid = TBS_OID_NULL;
  if (branch_oid != nullptr) *branch_oid = TBS_OID_NULL;
  if (ver_num != nullptr) *ver_num = 0;
  if (name != nullptr && size > 0) name[0] = '\0';
  // These ids are refused before with_read is entered, so this path has to write the entry trace
  // itself.
  if (version == 0 || container == 0) {
    vob::trace_called(kVer.subsystem, kName);
    return vob::objr::unexpected(kVer, __LINE__);
  }
  return with_read(
      v, kName, ver_oid != nullptr && ver_num != nullptr && branch_oid != nullptr && name != nullptr,
      [&](Read &r) {
        tbs_status_t s = check_version(r, kName, version);
        if (s != 0) return s;
        tbs_dbid_t branch = 0;
        // The results go directly into the caller's variables, so a failure partway can leave the
        // earlier ones filled; they are meaningful together only on a status of 0. The branch id
        // must be found before its object id can be read.
        if ((s = r.check(map_obj_get_oid(v, version, ver_oid), __LINE__)) != 0 ||
            (s = r.check_db(db_ver_get_ver_num(r.dbh(), uint32_t(version), ver_num), __LINE__)) != 0 ||
            (s = r.check(map_ver_get_branch(v, version, &branch), __LINE__)) != 0 ||
            (s = r.check(map_obj_get_oid(v, branch, branch_oid), __LINE__)) != 0)
          return s;
        return r.check_db(db_container_get_pname(r.dbh(), uint32_t(container), int32_t(size), name),
                          __LINE__);
      },
      kVer);
}

// Looks for a merge hyperlink running from one version to another, both in the same VOB.
// TBS_ST_NOT_FOUND says there is none.
tbs_status_t ver_find_merge(vobh_t v, tbs_dbid_t from, tbs_dbid_t to, tbs_dbid_t *hlink) {
  static constexpr const char kName[] = "ver_find_merge";
  if (hlink != nullptr) *hlink = 0;
  return with_read(
      v, kName, hlink != nullptr,
      [&](Read &r) {
        tbs_status_t s = check_version(r, kName, from);
        if (s == 0) s = check_version(r, kName, to);
        if (s != 0) return s;
        // The search can report which VOB holds the hyperlink; that value is received because the
        // call requires it and is not returned.
        vobh_t hlink_vob = nullptr;
        s = obj_find_wk_hlink(v, from, v, to, kVerWkMerge, &hlink_vob, hlink);
        if (s == TBS_ST_NOT_FOUND) return r.finish(__LINE__, TBS_ST_NOT_FOUND);
        return r.check(s, __LINE__);
      },
      kVer);
}

}  // extern "C"

// The batch cursors of a version and the probes that page them.
namespace {

// Labels fetched per call by ver_has_label; it also sizes the array on the stack there.
constexpr int32_t kLabelProbe = 16;
constexpr int32_t kVerModmasterPage = 50;
// The feature level from which ver_is_interesting looks for tasks; below it that probe is skipped.
constexpr int32_t kTaskLevel = 7;
constexpr vob_task_type_t kTaskTypeVersion = 1;

// The traced check of a cursor's object on its first call (no transaction of its own: the
// cursor's is open).
tbs_status_t first_call_check(vobh_t v, const char *routine, tbs_dbid_t obj, bool null_ok,
                              bool (*ok)(vob_mtype_t)) {
  // A zero id is accepted only for optional arguments: ver_next_inh_hlinks allows it for
  // `ancestor` and `hltype`, while a version of 0 gives TBS_ST_ERROR.
  if (obj == 0) return null_ok ? 0 : vob::objr::invalid(kVer, routine, __LINE__, TBS_ST_ERROR);
  vob_mtype_t mtype = 0;
  const tbs_status_t st = vob::objr::mtype_of(v, obj, &mtype);
  if (st != 0) return st;
  return ok(mtype) ? 0 : vob::objr::not_supported(kVer, routine, mtype, __LINE__);
}

bool is_hltype(vob_mtype_t m) { return m == kVerMtypeHltype; }

tbs_status_t ver_db_report(vobh_t v, int32_t db, int line) {
  // A database status of 0 passes straight through, so the cursor callbacks can wrap each database
  // call without a test of their own.
  return db != 0 ? map_db_report_error_trace(v, db, kVer.subsystem, kVer.module, line) : 0;
}

// Closes a cursor a probe stops early; a cursor the scan ended is already gone.
tbs_status_t close_early(vobh_t v, ob_cursor_t **cursor) {
  return *cursor != nullptr ? ob_cursor_close(v, cursor) : 0;
}

// One call of a version cursor: the entry trace, the handle, the caller's arguments, then the
// object layer's batch step; `ask(dbh, position, got)` checks its objects on the first batch
// while traced and asks the database.
template <class Ask>
tbs_status_t cursor_call(vobh_t v, const char *routine, ob_cursor_t **cursor, int32_t max,
                         const void *out, int32_t *count, Ask ask) {
  vob::trace_called(kVer.subsystem, routine);
  if (!VOB_CHECK_HANDLE(v, kVer.module)) return TBS_ST_ERROR;
  // A rejected call still sets `count` to 0 when it can, so a caller that loops over the count
  // without looking at the status does nothing.
  if (cursor == nullptr || max <= 0 || out == nullptr || count == nullptr) {
    if (count != nullptr) *count = 0;
    return vob::objr::invalid(kVer, routine, __LINE__);
  }
  const vob::cursor::Member m{routine, kVer.subsystem, kVer.module, MAP_DB_AREA_VOB};
  return vob::cursor::next_batch(v, m, cursor, max, count, ask);
}

}  // namespace

extern "C" {

// Pages through the label types attached to a version. A scan starts with a null cursor and goes
// on while the cursor comes back non-null; a caller that stops sooner must close it, as
// ver_has_label and ver_check_modmaster do.
tbs_status_t ver_next_labels(vobh_t v, tbs_dbid_t version, ob_cursor_t **cursor, int32_t max,
                             tbs_dbid_t *lbtypes, int32_t *count) {
  static constexpr const char kName[] = "ver_next_labels";
  return cursor_call(
      v, kName, cursor, max, lbtypes, count,
      [&](db_db_h_t dbh, db_rcursor_h_t *position, int32_t *got) -> tbs_status_t {
        if (*position == 0 && imsg_trace_wanted(kVer.subsystem, 1)) {
          const tbs_status_t st =
              first_call_check(v, kName, version, false, vob::verr::is_version_kind);
          if (st != 0) return st;
        }
        return ver_db_report(
            v, db_ver_next_labels(dbh, uint32_t(version), position, max, lbtypes, got), __LINE__);
      });
}

// Pages through hyperlinks that a version inherits. An `ancestor` or `hltype` of 0 is accepted as
// not given, and any nonzero `flag` reaches the database as 1. Each row needs a second lookup for
// its arrow, so a batch of 20 entries costs 21 database calls.
tbs_status_t ver_next_inh_hlinks(vobh_t v, tbs_dbid_t version, tbs_dbid_t ancestor,
                                 tbs_dbid_t hltype, int flag, ob_cursor_t **cursor, int32_t max,
                                 ver_inh_hlink_t *entries, int32_t *count) {
  static constexpr const char kName[] = "ver_next_inh_hlinks";
  return cursor_call(
      v, kName, cursor, max, entries, count,
      [&](db_db_h_t dbh, db_rcursor_h_t *position, int32_t *got) -> tbs_status_t {
        // The three ids are checked in turn and the first bad one is reported; as with the other
        // cursors, this happens only on a traced first batch.
        if (*position == 0 && imsg_trace_wanted(kVer.subsystem, 1)) {
          tbs_status_t st = first_call_check(v, kName, version, false, vob::verr::is_version_kind);
          if (st == 0) st = first_call_check(v, kName, ancestor, true, vob::verr::is_version_kind);
          if (st == 0) st = first_call_check(v, kName, hltype, true, is_hltype);
          if (st != 0) return st;
        }
        // The database fills its own record type, which differs from the caller's entry type, so
        // the rows land in a temporary array. cursor_call has already ensured that `max` is above
        // 0, so the size is never zero.
        auto *scratch = static_cast<db_hlink_info_t *>(calloc(size_t(max), sizeof(db_hlink_info_t)));
        if (scratch == nullptr) return vob::objr::unexpected(kVer, __LINE__);
        tbs_status_t st = ver_db_report(
            v,
            db_ver_next_inherited_hlinks(dbh, uint32_t(version), uint32_t(ancestor),
                                         uint32_t(hltype), flag != 0 ? 1 : 0, position, max,
                                         scratch, got),
            __LINE__);
        // Stops at the first failed lookup and stays within both the reported count and the array
        // size. When the fetch itself failed, `st` is nonzero and no row is converted.
        for (int32_t i = 0; st == 0 && i < *got && i < max; ++i) {
          db_dbid_t arrow = 0;
          st = ver_db_report(v, db_hlink_find_arrow(dbh, &scratch[i].oid, &arrow), __LINE__);
          entries[i] = {scratch[i].first, scratch[i].second, arrow, scratch[i].last};
        }
        // Paths after the allocation meet here, success or failure; a return added inside the loop
        // would leak the array.
        free(scratch);
        return st;
      });
}

// Lists the versions attached to a task, which may be named by its text name or by its id; at
// least one must be given. The handle is tested for null before the entry trace, so such a call
// leaves no trace line of its own.
tbs_status_t ver_task_get_vers(vobh_t v, const char *task_name, const tbs_dbid_t *task_dbid,
                               ob_cursor_t **cursor, int32_t max, tbs_dbid_t *versions,
                               int32_t *count) {
  // This read has always traced under the name of the task listing it grew from.
  static constexpr const char kName[] = "ver_task_get_tasks";
  if (v == nullptr || (task_name == nullptr && task_dbid == nullptr))
    return vob::objr::invalid(kVer, kName, __LINE__);
  vob::trace_called(kVer.subsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kVer.module)) return TBS_ST_ERROR;
  if (cursor == nullptr || max <= 0 || versions == nullptr || count == nullptr) {
    if (count != nullptr) *count = 0;
    return vob::objr::invalid(kVer, kName, __LINE__);
  }
  const vob::cursor::Member m{kName, kVer.subsystem, kVer.module, MAP_DB_AREA_VOB};
  // kTaskTypeVersion limits the shared task listing to versions, whose ids are what the output
  // array holds.
  return vob::cursor::next_task_objs(v, m, task_name, task_dbid, kTaskTypeVersion, cursor, max,
                                     versions, count);
}

// Fetches one batch of the tasks attached to a version. The caller keeps the cursor between calls
// and releases the returned entries with ver_free_tasks.
tbs_status_t ver_get_tasks(vobh_t v, tbs_dbid_t version, ob_cursor_t **cursor, int32_t max,
                           vob_task_info_t *tasks, int32_t *count) {
  static constexpr const char kName[] = "ver_get_tasks";
  if (count != nullptr) *count = 0;
  int32_t got = 0;
  const tbs_status_t st = with_read(
      v, kName, cursor != nullptr && tasks != nullptr && count != nullptr && max > 0,
      [&](Read &r) {
        tbs_status_t s = check_version(r, kName, version);
        if (s != 0) return s;
        // The count goes to a local first, so `count` stays 0 if this call or the closing of the
        // read fails.
        return r.check(obj_get_tasks(v, version, cursor, max, tasks, &got), __LINE__);
      },
      kVer);
  if (st == 0) *count = got;
  return st;
}

tbs_status_t ver_free_tasks(vobh_t v, int32_t count, vob_task_info_t *tasks) {
  return obj_free_tasks(v, count, tasks);
}

// Tells whether a label type is attached to a version by reading its labels a page at a time until
// a match turns up. With 40 labels and the match at the 20th, two pages of 16 are read, the third
// is not, and the cursor is closed early.
tbs_status_t ver_has_label(vobh_t v, tbs_dbid_t version, tbs_dbid_t lbtype, int *has) {
  static constexpr const char kName[] = "ver_has_label";
  if (has != nullptr) *has = 0;
  int found = 0;
  const tbs_status_t st = with_read(
      v, kName, has != nullptr,
      [&](Read &r) {
        ob_cursor_t *cursor = nullptr;
        tbs_dbid_t page[kLabelProbe];
        do {
          int32_t n = 0;
          const tbs_status_t s = ver_next_labels(v, version, &cursor, kLabelProbe, page, &n);
          // The cursor is closed on this path too, and the result of closing is dropped so that
          // the first error is the one reported.
          if (s != 0) {
            (void)close_early(v, &cursor);
            return r.failed(s, __LINE__);
          }
          for (int32_t i = 0; i < n && found == 0; ++i) found = page[i] == lbtype ? 1 : 0;
        } while (cursor != nullptr && found == 0);
        // When the scan ran to its end the cursor is already null and this does nothing; after an
        // early match it releases the open cursor, and a failure to close fails the call.
        return r.check(close_early(v, &cursor), __LINE__);
      },
      kVer);
  if (st == 0) *has = found;
  return st;
}

// Reports which of the requested kinds of attachment a version has. `wanted` is a set of
// VER_INTERESTING bits, and `found` receives the subset for which at least one item exists; kinds
// that were not asked for cost no scan. The first failing probe ends the work and leaves `found`
// at 0.
tbs_status_t ver_is_interesting(vobh_t v, tbs_dbid_t version, uint32_t wanted, uint32_t *found) {
  static constexpr const char kName[] = "ver_is_interesting";
  if (found != nullptr) *found = 0;
  uint32_t bits = 0;
  const tbs_status_t st = with_read(
      v, kName, found != nullptr,
      [&](Read &r) {
        tbs_status_t s = check_version(r, kName, version);
        if (s != 0) return s;
        // Each probe asks for one item until it has one or its scan ends, then closes early.
        auto probe = [&](uint32_t bit, auto next) -> tbs_status_t {
          // An unrequested bit counts as success, so the probes can be chained on `s == 0` without
          // testing `wanted` each time.
          if ((wanted & bit) == 0) return 0;
          ob_cursor_t *cursor = nullptr;
          int32_t n = 0;
          // An empty batch does not mean the scan is over: while the cursor is still open the next
          // batch is requested.
          do {
            const tbs_status_t got = next(&cursor, &n);
            if (got != 0) {
              (void)close_early(v, &cursor);
              return got;
            }
          } while (n == 0 && cursor != nullptr);
          if (n > 0) bits |= bit;
          return close_early(v, &cursor);
        };
        tbs_dbid_t one = 0;
        s = probe(VER_INTERESTING_HLINKS, [&](ob_cursor_t **c, int32_t *n) {
          return obj_next_hlinks(v, version, 0, 1, c, 1, &one, n);
        });
        // Hyperlinks are probed twice with a different fourth argument, 1 and then 0. The second
        // scan is needed only when the first found nothing, since a single hit in either one
        // settles the bit.
        if (s == 0 && (wanted & VER_INTERESTING_HLINKS) != 0 && (bits & VER_INTERESTING_HLINKS) == 0)
          s = probe(VER_INTERESTING_HLINKS, [&](ob_cursor_t **c, int32_t *n) {
            return obj_next_hlinks(v, version, 0, 0, c, 1, &one, n);
          });
        if (s == 0)
          s = probe(VER_INTERESTING_LABELS, [&](ob_cursor_t **c, int32_t *n) {
            return ver_next_labels(v, version, c, 1, &one, n);
          });
        if (s == 0)
          s = probe(VER_INTERESTING_SUB_BRANCHES, [&](ob_cursor_t **c, int32_t *n) {
            return ver_next_sub_branches(v, version, c, 1, &one, n);
          });
        if (s == 0)
          s = probe(VER_INTERESTING_ATTRS, [&](ob_cursor_t **c, int32_t *n) {
            vob_value_t value{};
            const tbs_status_t got = obj_next_attrs(v, version, c, 1, STG_AREA_HEAP, &one, &value, n);
            // Only the existence of an attribute matters, so the value fetched along with it is
            // freed at once.
            if (got == 0 && *n > 0) (void)val_free_value(&value);
            return got;
          });
        // Stays 0 unless tasks were requested, which keeps the comparison below false and saves
        // reading the feature level. If tasks are requested on a VOB below level 7, the bit stays
        // clear and the status is still 0.
        int32_t level = 0;
        if (s == 0 && (wanted & VER_INTERESTING_TASKS) != 0) s = map_get_feature_level(v, &level);
        if (s == 0 && level >= kTaskLevel)
          s = probe(VER_INTERESTING_TASKS, [&](ob_cursor_t **c, int32_t *n) {
            vob_task_info_t task{};
            const tbs_status_t got = obj_get_tasks(v, version, c, 1, &task, n);
            // A task entry owns memory from obj_get_tasks, so it is released as soon as it has
            // been counted.
            if (got == 0 && *n > 0) (void)obj_free_tasks(v, *n, &task);
            return got;
          });
        return r.check(s, __LINE__);
      },
      kVer);
  if (st == 0) *found = bits;
  return st;
}

// Tells whether a label type on the version blocks a change because of mastership. The cheap
// questions come first: a VOB that is not replicated, or one without modification mastering
// enabled, answers 0 without reading a label. Otherwise the labels are paged and each type is put
// to lbtype_check_modmaster until one sets the flag.
tbs_status_t ver_check_modmaster(vobh_t v, tbs_dbid_t version, int *blocked) {
  static constexpr const char kName[] = "ver_check_modmaster";
  if (blocked != nullptr) *blocked = 0;
  int flag = 0;
  const tbs_status_t st = with_read(
      v, kName, blocked != nullptr,
      [&](Read &r) {
        int replicated = 0, enabled = 0;
        tbs_status_t s = r.check(map_is_replicated(v, &replicated), __LINE__);
        // An error and a plain "not replicated" share this return: `s` is nonzero in the first
        // case and 0 in the second, when the answer stays 0.
        if (s != 0 || replicated == 0) return s;
        if ((s = r.check(ob_is_mod_master_enabled(v, &enabled), __LINE__)) != 0 || enabled == 0)
          return s;
        ob_cursor_t *cursor = nullptr;
        tbs_dbid_t page[kVerModmasterPage];
        do {
          int32_t n = 0;
          s = ver_next_labels(v, version, &cursor, kVerModmasterPage, page, &n);
          // Stops at the first error or the first blocking type. With 120 labels and a blocking
          // one at position 60, the second page of 50 ends the search and the last 20 are not
          // read.
          for (int32_t i = 0; s == 0 && i < n && flag == 0; ++i)
            s = lbtype_check_modmaster(v, page[i], &flag);
          if (s != 0) {
            (void)close_early(v, &cursor);
            return r.failed(s, __LINE__);
          }
        } while (cursor != nullptr && flag == 0);
        // Releases the cursor when a blocking label ended the scan early; after a complete scan
        // there is nothing left to close.
        return r.check(close_early(v, &cursor), __LINE__);
      },
      kVer);
  if (st == 0) *blocked = flag;
  return st;
}

}  // extern "C"
