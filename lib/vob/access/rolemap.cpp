// Reads of role maps: the record, its policy, the stored effective ACL and the objects listed
// through it, the effective ACLs of a role map's objects, the comparison of two records and the
// warnings about owner entries in the VOB object's effective ACL.
#include "vob/access/rolemap.h"

#include <cstring>

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "map_priv.h"
#include "obj_priv.h"
#include "policy_priv.h"
#include "rolemap_priv.h"
#include "vob/access/acc.h"
#include "vob/object/obj.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_modes.h"
#include "vob/session/utl_enum.h"

namespace {

using vob::objr::Read;
using vob::objr::with_read;
using vob::rolemap::kMtypePolicy;
using vob::rolemap::kMtypeRolemap;

// Index of "Unable to continue list operation due to missing data." in the general table.
constexpr int kRolemapVobListMissingData = 113;
constexpr vob_wkobj_t kRolemapWkVobObject = 1;
constexpr vob_wkobj_t kRolemapWkLocalReplica = 21;
// The one mode value that preserving_replica accepts as preserving; any other mode makes both
// warning routines return without a warning.
constexpr int32_t kRolemapPreserveIdentities = 1;
// Selects, among the entries of a policy or of an effective ACL, the ones that apply to the VOB
// object.
constexpr vob_mtype_t kRolemapVobKind = 1;
// A binding count that asks for every binding; 0 asks for the policy alone.
constexpr int32_t kAllBindings = -1;
constexpr int32_t kNoBindings = 0;

// Whether the caller may read `obj` of `mtype`; the transaction is ended when refused.
tbs_status_t rolemap_readable(Read &r, tbs_dbid_t obj, vob_mtype_t mtype, bool *refused) {
  *refused = false;
  int granted = 0;
  const tbs_status_t st =
      r.check(acc_check_obj_readability(r.vob(), obj, mtype, 1, &granted), __LINE__);
  // Both an error and a grant leave refused false, and neither ends the transaction here.
  if (st != 0 || granted) return st;
  *refused = true;
  // A refusal is not an error status: this returns 0 when the transaction ends well, so callers
  // must test refused as well as the status. They turn it into TBS_ST_EACCES once with_read has
  // returned.
  return r.finish(__LINE__);
}

// Whether the local replica preserves identities and permissions.
tbs_status_t preserving_replica(Read &r, bool *preserving) {
  *preserving = false;
  tbs_dbid_t local = 0;
  int32_t mode = 0;
  tbs_status_t st = r.check(map_get_wk_obj(r.vob(), kRolemapWkLocalReplica, &local), __LINE__);
  if (st == 0) st = r.check(map_replica_get_td_preserve(r.vob(), local, &mode), __LINE__);
  // Set only after both lookups succeeded, so on an error the caller sees false along with the
  // status.
  if (st == 0) *preserving = mode == kRolemapPreserveIdentities;
  return st;
}

// Returns a pointer to a static identity that the caller must not free. Any kind other than
// TBS_ACL_ID_KIND_OWNER_USER yields the group identity.
const tbs_sid_acl_id_t *owner_id(tbs_acl_id_kind_t kind) {
  static char empty[1] = "";
  static tbs_sid_acl_id_t user{TBS_ACL_ID_KIND_OWNER_USER, empty, empty, CREDUTL_SID_NOBODY};
  static tbs_sid_acl_id_t group{TBS_ACL_ID_KIND_OWNER_GROUP, empty, empty, CREDUTL_SID_NOBODY};
  return kind == TBS_ACL_ID_KIND_OWNER_USER ? &user : &group;
}

}  // namespace

namespace vob::rolemap {

// Reads the record of a role map, with limit choosing how many bindings come along: kAllBindings
// or kNoBindings. On success the caller owns what data holds and must release it with
// db_rolemap_free_data; on failure it has already been released here.
tbs_status_t read_record(Read &r, tbs_dbid_t rolemap, int32_t limit, db_rolemap_data_t *data) {
  // The failure path frees data whatever the database call managed to fill in, so it must not
  // start with stray pointers.
  memset(data, 0, sizeof *data);
  db_rcursor_h_t cursor = 0;
  const int32_t db = db_rolemap_get_info(r.dbh(), rolemap, &cursor, data, limit);
  // The cursor is closed before the status is looked at, so a failed read does not leave it open.
  if (cursor != 0) (void)db_cursor_close(r.dbh(), &cursor);
  if (db == 0) return 0;
  (void)db_rolemap_free_data(r.dbh(), data);
  // A missing record gets this message in addition to the ordinary failure handling below, which
  // still supplies the returned status.
  if (db == DB_S_DBID_NOT_FOUND)
    imsg_print(IMSG_KIND_ERROR, vob_table(), kRolemapVobListMissingData);
  return r.db_failed(db, __LINE__);
}

}  // namespace vob::rolemap

extern "C" {

// Collects the result in a local and hands it over only when the whole read, including its end,
// has succeeded. The caller then owns the bindings and releases them with rolemap_free_info.
tbs_status_t rolemap_get_info(vobh_t v, tbs_dbid_t rolemap, int check_readable,
                              vob_rolemap_info_t *info) {
  static constexpr const char kName[] = "rolemap_get_info";
  if (info != nullptr) *info = vob_rolemap_info_t{0, nullptr};
  bool refused = false;
  vob_rolemap_info_t got{0, nullptr};
  const tbs_status_t st = with_read(
      v, kName, rolemap != 0 && info != nullptr,
      [&](Read &r) {
        tbs_status_t s = 0;
        // A refusal leaves the body with status 0 and refused set, before the record is read.
        if (check_readable &&
            ((s = rolemap_readable(r, rolemap, kMtypeRolemap, &refused)) != 0 || refused))
          return s;
        db_rolemap_data_t data;
        if ((s = vob::rolemap::read_record(r, rolemap, kAllBindings, &data)) != 0) return s;
        got.policy = data.dbid;
        got.bindings = data.acl;
        // The bindings now belong to got; clearing the pointer keeps the free below from releasing
        // them too.
        data.acl = nullptr;
        (void)db_rolemap_free_data(r.dbh(), &data);
        return 0;
      },
      vob::rolemap::kFacility);
  // The read can still fail after the body has taken the bindings, so got is freed here. If a
  // refusal and an error coincide, the error is returned.
  if (st != 0 || refused) {
    rolemap_free_info(&got);
    return st != 0 ? st : TBS_ST_EACCES;
  }
  *info = got;
  return 0;
}

void rolemap_free_info(vob_rolemap_info_t *info) {
  vob::trace_called(vob::rolemap::kFacility.subsystem, "rolemap_free_info");
  if (info == nullptr) return;
  if (info->bindings != nullptr) tbs_rolemap_acl_free(&info->bindings);
  info->policy = 0;
}

// The flag has the opposite sense to the one of rolemap_get_info: a nonzero skip_check leaves out
// the readability test, while a nonzero check_readable asks for it.
tbs_status_t rolemap_get_policy(vobh_t v, tbs_dbid_t rolemap, int skip_check,
                                tbs_dbid_t *policy) {
  static constexpr const char kName[] = "rolemap_get_policy";
  if (policy != nullptr) *policy = 0;
  bool refused = false;
  tbs_dbid_t got = 0;
  const tbs_status_t st = with_read(
      v, kName, rolemap != 0 && policy != nullptr,
      [&](Read &r) {
        tbs_status_t s = 0;
        if (!skip_check &&
            ((s = rolemap_readable(r, rolemap, kMtypeRolemap, &refused)) != 0 || refused))
          return s;
        db_rolemap_data_t data;
        // Just the policy id is wanted, so no bindings are requested.
        if ((s = vob::rolemap::read_record(r, rolemap, kNoBindings, &data)) != 0) return s;
        got = data.dbid;
        (void)db_rolemap_free_data(r.dbh(), &data);
        return 0;
      },
      vob::rolemap::kFacility);
  if (st != 0) return st;
  if (refused) return TBS_ST_EACCES;
  *policy = got;
  return 0;
}

// A result of 0 with status 0 is a valid answer, given for instance when the VOB is below
// kAclLevel. Callers must test the id before listing objects through it.
tbs_status_t rolemap_get_eacl(vobh_t v, tbs_dbid_t rolemap, tbs_dbid_t *eacl) {
  static constexpr const char kName[] = "rolemap_get_eacl";
  if (eacl != nullptr) *eacl = 0;
  db_dbid_t got = 0;
  const tbs_status_t st = with_read(
      v, kName, rolemap != 0 && eacl != nullptr,
      [&](Read &r) {
        int32_t level = 0;
        tbs_status_t s = r.check(map_get_feature_level(v, &level), __LINE__);
        if (s != 0 || level < vob::rolemap::kAclLevel) return s;
        return r.check_db(db_rolemap_get_eacl(r.dbh(), rolemap, &got), __LINE__);
      },
      vob::rolemap::kFacility);
  // The output is written on success alone, since eacl may be null when the argument test has
  // failed.
  if (st == 0) *eacl = got;
  return st;
}

// Returns one batch of at most batch objects, in a read of its own, and keeps the place between
// calls in *cursor. Callers repeat the call until *cursor is null, as rolemap_objs_exist does, or
// close the cursor themselves if they stop early.
tbs_status_t rolemap_next_objs(vobh_t v, tbs_dbid_t eacl, vob_mtype_t mtype, ob_cursor_t **cursor,
                               int32_t batch, tbs_dbid_t *objs, int32_t *count) {
  static constexpr const char kName[] = "rolemap_next_objs";
  vob::trace_called(vob::rolemap::kFacility.subsystem, kName);
  if (!VOB_CHECK_HANDLE(v, vob::rolemap::kFacility.module)) return TBS_ST_ERROR;
  // Cleared before the arguments are tested, so a caller that ignores the status does not go
  // through stale entries of objs.
  if (count != nullptr) *count = 0;
  if (cursor == nullptr || batch <= 0 || objs == nullptr || count == nullptr)
    return vob::objr::invalid(vob::rolemap::kFacility, kName, __LINE__);
  bool done = false;
  // When the walk is already done, this returns status 0 with a count of 0.
  if (tbs_status_t st = vob::objr::cursor_begin(v, cursor, vob::rolemap::kFacility, &done);
      st != 0 || done)
    return st;
  Read r(v, kName, vob::rolemap::kFacility);
  tbs_status_t st = r.check(r.start(), __LINE__);
  if (st != 0) return st;
  // The database call works on a copy of the position. The cursor receives the new one only after
  // the read has ended well.
  db_rcursor_h_t position = (*cursor)->position;
  int32_t got = 0;
  const int32_t db = db_rolemap_next_objs(r.dbh(), eacl, mtype, &position, batch, objs, &got);
  if (db != 0) return r.db_failed(db, __LINE__);
  // A read that fails to end is reported and aborted; the walk is not retried.
  if ((st = r.finish(__LINE__)) != 0) return st;
  vob::objr::cursor_advance(v, cursor, position, got);
  *count = got;
  return 0;
}

// Takes the role map's stored effective ACL and walks its objects until the first one turns up. If
// there is no such ACL, the answer is 0 with status 0.
tbs_status_t rolemap_objs_exist(vobh_t v, tbs_dbid_t rolemap, int *exist) {
  static constexpr const char kName[] = "rolemap_objs_exist";
  vob::trace_called(vob::rolemap::kFacility.subsystem, kName);
  if (!VOB_CHECK_HANDLE(v, vob::rolemap::kFacility.module)) return TBS_ST_ERROR;
  if (rolemap == 0 || exist == nullptr)
    return vob::objr::invalid(vob::rolemap::kFacility, kName, __LINE__);
  *exist = 0;
  tbs_dbid_t eacl = 0;
  tbs_status_t st = rolemap_get_eacl(v, rolemap, &eacl);
  if (st != 0 || eacl == 0) return st;
  ob_cursor_t *cursor = nullptr;
  // The end of the walk is a null cursor, not an empty batch, so a call that yields no object
  // simply leads to the next one. A batch of 1 is enough because one object settles the answer.
  do {
    tbs_dbid_t obj = 0;
    int32_t got = 0;
    if ((st = rolemap_next_objs(v, eacl, 0, &cursor, 1, &obj, &got)) != 0) break;
    if (got != 0) {
      *exist = 1;
      break;
    }
  } while (cursor != nullptr);
  // Leaving the loop early, on a hit or an error, can leave the cursor open. An error of the walk
  // takes precedence over one from closing.
  const tbs_status_t closed = ob_cursor_close(v, &cursor);
  return st != 0 ? st : closed;
}

// Answers 1 for equal and 0 for different, unlike strcmp. Two null records are equal, and so are
// two records with the same policy and no bindings; null against non-null is different.
int rolemap_cmp_info(const vob_rolemap_info_t *a, const vob_rolemap_info_t *b) {
  vob::trace_called(vob::rolemap::kFacility.subsystem, "rolemap_cmp_info");
  if (a == nullptr || b == nullptr) return a == b ? 1 : 0;
  if (a->policy != b->policy) return 0;
  if (a->bindings == nullptr || b->bindings == nullptr)
    return a->bindings == b->bindings ? 1 : 0;
  // A nonzero answer from this comparison is taken as equal, so it is passed on without being
  // inverted.
  return tbs_rolemap_acl_cmp(&a->bindings, &b->bindings) != 0 ? 1 : 0;
}

// Gets the policy of the role map, tests that the policy may be read too, then computes the
// effective ACLs. On success the caller owns the entries and frees them with
// rolemap_effective_acl_free_info.
tbs_status_t rolemap_get_effective_acl_info(vobh_t v, tbs_dbid_t rolemap,
                                            const credutl_sid_credentials_t *credentials,
                                            const vob_mtype_t *mtype,
                                            const tbs_acl_permission_set_t *permissions,
                                            int skip_check, vob_eacl_info_t *eacl,
                                            void * /*reserved*/, tbs_oid_t *policy_oid) {
  static constexpr const char kName[] = "rolemap_get_effective_acl_info";
  if (eacl != nullptr) memset(eacl, 0, sizeof *eacl);
  bool refused = false;
  vob_eacl_info_t got{};
  tbs_oid_t oid{};
  const tbs_status_t st = with_read(
      v, kName, rolemap != 0 && eacl != nullptr,
      [&](Read &r) {
        tbs_status_t s = 0;
        // The kind of the object is looked up only when tracing is on at level 1; otherwise the
        // caller is relied on to pass a role map.
        if (imsg_trace_wanted(vob::rolemap::kFacility.subsystem, 1)) {
          vob_mtype_t m = 0;
          if ((s = r.check(vob::objr::mtype_of(v, rolemap, &m), __LINE__)) != 0) return s;
          if (m != kMtypeRolemap)
            return r.failed(vob::objr::not_supported(vob::rolemap::kFacility, kName, m, __LINE__),
                            __LINE__);
        }
        tbs_dbid_t policy = 0;
        // A refusal on the role map itself comes back from this call as the status TBS_ST_EACCES.
        // The refused flag here therefore concerns the policy alone.
        if ((s = r.check(rolemap_get_policy(v, rolemap, skip_check, &policy), __LINE__)) != 0)
          return s;
        if (!skip_check &&
            ((s = rolemap_readable(r, policy, kMtypePolicy, &refused)) != 0 || refused))
          return s;
        if ((s = r.check(map_get_effective_acl_info(v, rolemap, credentials, mtype, permissions,
                                                    &got),
                         __LINE__)) != 0)
          return s;
        // With no policy, or when the caller did not ask, the lookup is left out; a caller who did
        // ask then gets a zeroed oid.
        if (policy_oid != nullptr && policy != 0)
          s = r.check(map_obj_get_oid(v, policy, &oid), __LINE__);
        return s;
      },
      vob::rolemap::kFacility);
  // Entries may already be in got when a later step fails, such as the oid lookup, so they are
  // released here.
  if (st != 0 || refused) {
    rolemap_effective_acl_free_info(&got);
    return st != 0 ? st : TBS_ST_EACCES;
  }
  *eacl = got;
  if (policy_oid != nullptr) *policy_oid = oid;
  return 0;
}

void rolemap_effective_acl_free_info(vob_eacl_info_t *eacl) {
  vob::trace_called(vob::rolemap::kFacility.subsystem, "rolemap_effective_acl_free_info");
  if (eacl == nullptr) return;
  // Bounded by the array size as well as by count, so a count above VOB_EACL_ENTRIES does not run
  // past the entries.
  for (int32_t i = 0; i < eacl->count && i < VOB_EACL_ENTRIES; ++i)
    if (eacl->entry[i].acl != nullptr) tbs_sid_acl_free(&eacl->entry[i].acl);
  // Clearing the record makes a second call on it harmless: count is 0 and no entry pointer is
  // left.
  memset(eacl, 0, sizeof *eacl);
}

// Works out the VOB object's effective ACL as it would be with the proposed bindings and warns
// about owner entries in it. The policy comes from the policy argument; proposed->policy is not
// consulted.
tbs_status_t rolemap_warn_if_modifying_vob_acl(vobh_t v, tbs_dbid_t rolemap,
                                               const vob_rolemap_info_t *proposed,
                                               tbs_dbid_t policy) {
  static constexpr const char kName[] = "rolemap_warn_if_modifying_vob_acl";
  return with_read(
      v, kName, rolemap != 0 && proposed != nullptr,
      [&](Read &r) {
        bool preserving = false;
        tbs_status_t s = preserving_replica(r, &preserving);
        if (s != 0 || !preserving) return s;
        tbs_dbid_t vob_object = 0, vob_rolemap = 0;
        if ((s = r.check(map_get_wk_obj(v, kRolemapWkVobObject, &vob_object), __LINE__)) != 0)
          return s;
        if ((s = r.check(obj_get_rolemap(v, vob_object, 1, 0, 1, &vob_rolemap), __LINE__)) != 0)
          return s;
        // Only a change to the role map that protects the VOB object itself matters here; for any
        // other one the routine ends with success and no warning.
        if (vob_rolemap != rolemap || proposed->bindings == nullptr) return 0;
        // Without an owner user or owner group among the bindings there is nothing to warn about,
        // which spares reading the policy and generating the ACL.
        if (!tbs_rolemap_contains_id(proposed->bindings, owner_id(TBS_ACL_ID_KIND_OWNER_USER)) &&
            !tbs_rolemap_contains_id(proposed->bindings, owner_id(TBS_ACL_ID_KIND_OWNER_GROUP)))
          return 0;
        vob_policy_info_t info{};
        if ((s = r.check(policy_get_info(v, policy, 1, &info), __LINE__)) != 0) return s;
        tbs_sid_acl_h_t effective = nullptr;
        // The loop stops at the first failure. The status is kept in s and not returned at once,
        // because the policy information still has to be freed.
        for (int32_t i = 0; i < info.count && s == 0; ++i)
          if (info.entries[i].mtype == kRolemapVobKind && info.entries[i].acl != nullptr)
            s = tbs_rolemap_acl_generate_effective_acl(info.entries[i].acl, proposed->bindings,
                                                       &effective);
        if (s == 0 && effective != nullptr) vob::warn_owner_entries_in_vob_acl(effective);
        if (effective != nullptr) tbs_sid_acl_free(&effective);
        (void)policy_free_info(&info);
        // The status is checked after both releases, so a failed generation frees the same things
        // as a successful one.
        return r.check(s, __LINE__);
      },
      vob::rolemap::kFacility);
}

// Counterpart for putting an object under a role map that is already stored: the ACL is computed
// from the stored record, not from proposed bindings. Objects other than the VOB object end with
// success and no warning.
tbs_status_t rolemap_warn_if_protecting_vob_acl(vobh_t v, tbs_dbid_t obj, tbs_dbid_t rolemap) {
  static constexpr const char kName[] = "rolemap_warn_if_protecting_vob_acl";
  return with_read(
      v, kName, obj != 0 && rolemap != 0,
      [&](Read &r) {
        bool preserving = false;
        tbs_status_t s = preserving_replica(r, &preserving);
        if (s != 0 || !preserving) return s;
        tbs_dbid_t vob_object = 0;
        if ((s = r.check(map_get_wk_obj(v, kRolemapWkVobObject, &vob_object), __LINE__)) != 0)
          return s;
        if (obj != vob_object) return 0;
        vob_eacl_info_t eacl{};
        // The readability tests are skipped with the 1, so the warning does not depend on whether
        // the caller may read the role map or its policy.
        if ((s = r.check(rolemap_get_effective_acl_info(v, rolemap, nullptr, &kRolemapVobKind,
                                                        nullptr, 1, &eacl, nullptr, nullptr),
                         __LINE__)) != 0)
          return s;
        // The request already names the VOB kind; the kind is compared again, and entries without
        // an ACL are passed over, before the warning routine sees them.
        for (int32_t i = 0; i < eacl.count; ++i)
          if (eacl.entry[i].mtype == kRolemapVobKind && eacl.entry[i].acl != nullptr)
            vob::warn_owner_entries_in_vob_acl(eacl.entry[i].acl);
        rolemap_effective_acl_free_info(&eacl);
        return 0;
      },
      vob::rolemap::kFacility);
}

}  // extern "C"
