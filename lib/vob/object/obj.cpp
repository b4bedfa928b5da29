// Generic reads of any object: existence, meta-types and names, element and branch, selector
// kind, flags, lock, view information, access, role map and policy, and process variables.
#include "vob/object/obj.h"

#include <cstring>
#include <string>

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "ks/credutl.h"
#include "map_cache_priv.h"
#include "map_priv.h"
#include "obj_priv.h"
#include "vob/access/acc.h"
#include "vob/access/attype.h"
#include "vob/object/ob.h"
#include "vob/object/obj_msgs.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/val.h"
#include "vob/version/ver.h"

namespace {

// Answers questions about objects named by dbid or OID. Most routines pass their argument test and
// a lambda to with_read; the lambda asks the session's caches, the access checks, the database
// client or a sibling routine, and reports each status through its Read. Many collect results in
// locals and copy them out only on status 0, so a failed call hands over no half-made answer. The
// array reads of meta-types and names go through ObjBatch instead, which spreads a long list over
// several transactions and carries on past an entry that fails.
constexpr const char kObjObjModule[] = "obj";
constexpr const char kObjObjSubsystem[] = "vob/obj";
// Indexes of the common table.
constexpr int kObjCommonNoStorage = 39;
constexpr int kObjCommonBufferTooSmall = 45;
// Index of "Unknown mergetype - possibly set by newer client." in the module's table.
constexpr int kObjUnknownMergetype = 90;
// Index of the general table ("vob").
constexpr int kObjVobListMissingData = 113;
// The first feature level whose VOBs carry ACLs.
constexpr int32_t kObjAclLevel = 8;
// The ACL-enforcement setting from which every object's readability is checked.
constexpr int32_t kAclEnforced = 2;
// The well-known default role map.
constexpr vob_wkobj_t kObjWkDefaultRolemap = 81;
// A process variable whose value names an object.
constexpr vob_procdef_pvar_type_t kObjPvarObject = 2;
// Buffers of the names and selectors read on the caller's behalf.
constexpr size_t kObjObjNameSize = 1024;
constexpr size_t kObjViewHostSize = 255;
constexpr size_t kObjViewPnameSize = 1023;

tbs_status_t obj_invalid(const char *routine, int line, tbs_status_t st = TBS_ST_EINVAL) {
  return vob::objr::invalid(vob::objr::kObj, routine, line, st);
}

tbs_status_t obj_unexpected(int line) { return vob::objr::unexpected(vob::objr::kObj, line); }

tbs_status_t obj_not_supported(const char *routine, vob_mtype_t mtype, int line) {
  return vob::objr::not_supported(vob::objr::kObj, routine, mtype, line);
}

bool obj_is_version(vob_mtype_t m) { return vob::is_version(m); }
// These two meta-types are their own element in obj_get_elem and may carry a role map in
// obj_get_rolemap, so a change here changes both.
bool obj_is_element(vob_mtype_t m) { return m == 2 || m == 5; }
constexpr vob_mtype_t kObjMtypeDo = 9;
constexpr vob_mtype_t kObjMtypeSlink = 7;
constexpr vob_mtype_t kObjMtypeBranch = 11;
// Takes 13 to 18 and 20 but not 19. obj_allowed_to_create_obj relies on it to choose which access
// check is made.
bool obj_is_type_kind(vob_mtype_t m) { return (m >= 13 && m <= 18) || m == 20; }

using vob::objr::Read;
using vob::objr::with_read;

// Whether the database knows the dbid, with its meta-type, inside `r`'s transaction.  An
// unknown dbid is an answer here, not a failure: the database is asked directly so that its
// absence prints nothing.
tbs_status_t known_mtype(vobinfo_t *v, Read &r, tbs_dbid_t obj, bool *found, vob_mtype_t *m) {
  *found = true;
  int32_t got = 0;
  // The cache is tried first, and only a dbid the database knows is saved to it. An unknown dbid
  // is therefore asked for again on the next call, and an object created in between is found.
  if (map_mtype_cache_lookup(v, obj, &got) == 0) {
    *m = got;
    return 0;
  }
  const int32_t db = db_obj_get_mtype(r.dbh(), obj, &got);
  // Either status means that the dbid is absent. *m is not written then, so callers must look at
  // *found before they use the meta-type.
  if (db == DB_S_NOT_FOUND || db == DB_S_DBID_NOT_FOUND) {
    *found = false;
    return 0;
  }
  if (db != 0) return r.db_failed(db, __LINE__);
  map_mtype_cache_save(v, obj, got);
  *m = got;
  return 0;
}

// The walk of a batched lookup: a read transaction is open while lookups succeed, and ends
// after every OBJ_BATCH_TRANS of them.
class ObjBatch {
 public:
  ObjBatch(vobinfo_t *v, const char *routine) : read_(v, routine) {}
  // Opens the batch's transaction when none is open; false when it cannot be had.
  bool open(int line) {
    // A transaction still open from the previous entry is reused. Otherwise the count starts again
    // at 0 with the new one, and a failed start is recorded while the caller skips just that
    // entry.
    if (read_.started()) return true;
    done_ = 0;
    const tbs_status_t st = read_.start();
    if (st != 0) read_.failed(st, line);
    return st == 0;
  }
  void succeeded(int line) {
    // Only successes count. Were OBJ_BATCH_TRANS 3, the third success would end the transaction
    // and the fourth entry's open() would start another, which keeps a long list from holding one
    // read open throughout.
    if (++done_ < OBJ_BATCH_TRANS) return;
    const tbs_status_t st = read_.end();
    if (st != 0) read_.failed(st, line);
  }
  void failed(tbs_status_t st, int line) { read_.failed(st, line); }
  // The loops hand failures to failed() and go on, so the status their caller sees comes from this
  // call, which must follow the last entry.
  tbs_status_t close(int line) { return read_.finish(line); }

 private:
  Read read_;
  int done_ = 0;
};


tbs_status_t feature_level(vobinfo_t *v, int32_t *level) {
  *level = 0;
  return map_get_feature_level(v, level);
}

// Kinds whose selector the lightweight project model names otherwise; 0 keeps the ordinary
// kind.
vob_objsel_kind_t lightweight_kind(vob_mtype_t mtype) {
  // The labels are meta-types and the results selector kinds: 33 and 41 both give 39. Meta-type 28
  // has no label because its kind depends on the object's type, which lightweight_activity_kind
  // settles.
  switch (mtype) {
    case 33:
    case 41:
      return 39;
    case 35:
      return 38;
    case 36:
      return 34;
    case 37:
      return 35;
    case 38:
      return 18;
    case 39:
      return 36;
    case 40:
    case 42:
      return 37;
    default:
      return 0;
  }
}

// The kind of an activity of the lightweight model by its type's well-known number.
vob_objsel_kind_t lightweight_activity_kind(vob_wkobj_t type_number) {
  // The labels here are well-known object numbers, not meta-types, so this table cannot be merged
  // with the one in lightweight_kind. Number 34 gives 18, and 58, 62 and 63 all give 37. A type
  // that is in no well-known slot arrives as 0 and gets 0, which leaves the ordinary kind in
  // place.
  switch (type_number) {
    case 34:
      return 18;
    case 55:
      return 34;
    case 56:
      return 35;
    case 57:
      return 36;
    case 61:
      return 38;
    case 58:
    case 62:
    case 63:
      return 37;
    default:
      return 0;
  }
}

// Up to 44 this refuses 2 to 9, 11, 19, 21 to 23, 25 and 26. A refused meta-type is reported as
// not supported, whereas one accepted here but without a selector kind is reported as unexpected.
bool selector_kind_accepted(vob_mtype_t m) {
  return m == 1 || m == 10 || (m >= 12 && m <= 18) || m == 20 || m == 24 || (m >= 27 && m <= 44);
}

// Frees the names of a lock record the database client filled.
void free_lock(vob_lock_info_t *lock) { (void)db_free_lock_info(nullptr, lock); }

}  // namespace

extern "C" {

// --- Existence, meta-types and names ---

tbs_status_t obj_exists(vobh_t v, tbs_dbid_t obj, int *exists) {
  bool found = false;
  vob_mtype_t m = 0;
  const tbs_status_t st =
      with_read(v, "obj_exists", obj != 0 && exists != nullptr,
                [&](Read &r) { return known_mtype(v, r, obj, &found, &m); });
  // Absence is status 0 with *exists 0. On any other status *exists is left as it was, so the
  // status has to be tested first.
  if (st == 0) *exists = found ? 1 : 0;
  return st;
}

tbs_status_t obj_get_mtypes(vobh_t v, const tbs_dbid_t *dbids, int32_t count,
                            vob_mtype_t *mtypes) {
  static constexpr const char kName[] = "obj_get_mtypes";
  vob::trace_called(kObjObjSubsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kObjObjModule)) return TBS_ST_ERROR;
  // An empty list may come with null arrays; a negative count may not come at all.
  if (count < 0 || (count > 0 && (dbids == nullptr || mtypes == nullptr)))
    return obj_invalid(kName, __LINE__);
  // Zeroing the whole array first gives skipped and failed entries a defined answer. For dbids 5,
  // 0 and 9 where the lookup of 9 fails, the result is the meta-type of 5, then 0, then 0.
  if (count > 0) memset(mtypes, 0, size_t(count) * sizeof *mtypes);
  ObjBatch batch(v, kName);
  for (int32_t i = 0; i < count; ++i) {
    // A zero dbid is passed over without counting as a failure. When no transaction can be had,
    // the entry is skipped too, and the next one tries to open again.
    if (dbids[i] == 0 || !batch.open(__LINE__)) continue;
    vob_mtype_t m = 0;
    const tbs_status_t st = vob::objr::mtype_of(v, dbids[i], &m);
    if (st != 0) {
      batch.failed(st, __LINE__);
      continue;
    }
    mtypes[i] = m;
    batch.succeeded(__LINE__);
  }
  return batch.close(__LINE__);
}

tbs_status_t obj_get_name_ext(vobh_t v, tbs_dbid_t obj, size_t size, char *buffer) {
  // The meta-type decides who writes the text: versions, meta-type 9 and branches each have their
  // own routine, which is given the caller's size. Every other kind gets an empty string, and that
  // still needs one byte for the terminator, so size 0 is refused with TBS_ST_ENAMETOOLONG.
  return with_read(v, "obj_get_name_ext", obj != 0 && buffer != nullptr, [&](Read &r) {
    vob_mtype_t m = 0;
    tbs_status_t st = vob::objr::mtype_of(v, obj, &m);
    if (st != 0) {
    } else if (obj_is_version(m)) {
      st = ver_get_idstr(v, obj, size, buffer);
    } else if (m == kObjMtypeDo) {
      st = do_get_idstr(v, obj, size, buffer);
    } else if (m == kObjMtypeBranch) {
      st = branch_get_pname(v, obj, size, buffer);
    } else if (size < 1) {
      tbs_log_int_error(kObjObjSubsystem, _tbs_cmsg_tbs_msg_table_adr(), kObjCommonBufferTooSmall,
                        kObjObjModule, __LINE__, nullptr);
      st = TBS_ST_ENAMETOOLONG;
    } else {
      buffer[0] = '\0';
    }
    return r.check(st, __LINE__);
  });
}

tbs_status_t obj_get_name_exts(vobh_t v, const tbs_dbid_t *dbids, int32_t count,
                               stg_area_t area, char **names) {
  static constexpr const char kName[] = "obj_get_name_exts";
  vob::trace_called(kObjObjSubsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kObjObjModule)) return TBS_ST_ERROR;
  if (count < 0 || area == STG_AREA_NULL || (count > 0 && (dbids == nullptr || names == nullptr)))
    return obj_invalid(kName, __LINE__);
  // All slots are cleared before the first lookup, so that after a partial failure a null tells
  // the caller which entries have no name.
  for (int32_t i = 0; i < count; ++i) names[i] = nullptr;
  ObjBatch batch(v, kName);
  char name[kObjObjNameSize];
  for (int32_t i = 0; i < count; ++i) {
    if (dbids[i] == 0 || !batch.open(__LINE__)) continue;
    // The name is read into a stack buffer, then copied to the area at its own length. Copies made
    // for earlier entries stay in the array when a later one fails, so a caller using the heap has
    // them to free even on an error status.
    tbs_status_t st = obj_get_name_ext(v, dbids[i], sizeof name, name);
    if (st == 0 && (names[i] = stg_area_strdup(area, name)) == nullptr) st = TBS_ST_ENOMEM;
    if (st != 0) {
      batch.failed(st, __LINE__);
      continue;
    }
    batch.succeeded(__LINE__);
  }
  return batch.close(__LINE__);
}

tbs_status_t obj_get_name_sil(vobh_t v, tbs_dbid_t obj, size_t size, char *buffer) {
  // Cleared first because several quiet answers below return 0 without writing a name.
  if (buffer != nullptr && size > 0) buffer[0] = '\0';
  // A zero dbid is a valid question here, answered by the empty string. A null buffer is
  // deliberately let past this line, so that the argument test of with_read refuses it.
  if (obj == 0 && buffer != nullptr) return VOB_CHECK_HANDLE(v, kObjObjModule) ? 0 : TBS_ST_ERROR;
  return with_read(v, "obj_get_name_sil", buffer != nullptr, [&](Read &r) {
    bool found = false;
    vob_mtype_t m = 0;
    const tbs_status_t st = known_mtype(v, r, obj, &found, &m);
    // An unknown object or a kind that bears no name leaves with status 0 and the empty string.
    // Going through known_mtype is what keeps the unknown case from printing an error.
    if (st != 0 || !found || !vob::name_bearing(m)) return st;
    return r.check(map_obj_get_name(v, obj, size, buffer), __LINE__);
  });
}

// --- Element, branch, data ---

tbs_status_t obj_get_elem(vobh_t v, tbs_dbid_t obj, tbs_dbid_t *element) {
  tbs_dbid_t e = 0;
  const tbs_status_t st =
      with_read(v, "obj_get_elem", obj != 0 && element != nullptr, [&](Read &r) {
        vob_mtype_t m = 0;
        tbs_status_t got = r.check(vob::objr::mtype_of(v, obj, &m), __LINE__);
        if (got != 0) return got;
        // An element answers itself, a version is looked up through the session map and a branch
        // in the database. Other kinds leave e at 0, so the call succeeds with *element 0 and
        // callers must not take status 0 as proof that there is an element.
        if (obj_is_element(m)) e = obj;
        if (obj_is_version(m)) return r.check(map_ver_get_elem(v, obj, &e), __LINE__);
        if (m != kObjMtypeBranch) return 0;
        db_dbid_t branch_elem = 0;
        got = r.check_db(db_branch_get_elem(r.dbh(), obj, &branch_elem), __LINE__);
        e = branch_elem;
        return got;
      });
  if (st == 0) *element = e;
  return st;
}

tbs_status_t obj_get_branch(vobh_t v, tbs_dbid_t obj, tbs_dbid_t *branch) {
  tbs_dbid_t b = 0;
  const tbs_status_t st =
      with_read(v, "obj_get_branch", obj != 0 && branch != nullptr, [&](Read &r) {
        vob_mtype_t m = 0;
        const tbs_status_t got = r.check(vob::objr::mtype_of(v, obj, &m), __LINE__);
        if (got != 0) return got;
        // A branch answers itself and a version its own branch. For any other kind, elements
        // included, the answer is 0 with status 0.
        if (m == kObjMtypeBranch) b = obj;
        return obj_is_version(m) ? r.check(map_ver_get_branch(v, obj, &b), __LINE__) : 0;
      });
  if (st == 0) *branch = b;
  return st;
}

tbs_status_t obj_get_data_pname(vobh_t v, tbs_dbid_t obj, const tbs_oid_t *oid,
                                tbs_dbid_t element, int form, size_t size, char *buffer) {
  return with_read(v, "obj_get_data_pname", obj != 0 && buffer != nullptr, [&](Read &r) {
    vob_mtype_t m = 0;
    // The caller's oid and element are passed on only for versions; meta-types 9, 22 and 26 are
    // read by do_get_data without them. A kind with no data answers TBS_ST_NOT_FOUND.
    tbs_status_t st = vob::objr::mtype_of(v, obj, &m);
    if (st != 0) {
    } else if (obj_is_version(m)) {
      st = ver_get_data_pname(v, obj, oid, element, form, size, buffer);
    } else if (m == kObjMtypeDo || m == 22 || m == 26) {
      st = do_get_data(v, obj, form, size, buffer);
    } else {
      st = TBS_ST_NOT_FOUND;
    }
    return r.check(st, __LINE__);
  });
}

tbs_status_t obj_is_slink(vobh_t v, tbs_dbid_t obj, int *slink) {
  vob_mtype_t m = 0;
  const tbs_status_t st = with_read(v, "obj_is_slink", obj != 0 && slink != nullptr, [&](Read &r) {
    return r.check(vob::objr::mtype_of(v, obj, &m), __LINE__);
  });
  if (st == 0) *slink = m == kObjMtypeSlink ? 1 : 0;
  return st;
}

tbs_status_t obj_find_wkobj(vobh_t v, tbs_dbid_t obj, vob_wkobj_t *number) {
  if (number != nullptr) *number = 0;
  return with_read(v, "obj_find_wkobj", obj != 0 && number != nullptr, [&](Read &r) {
    uint32_t flags = 0;
    vob_mtype_t m = 0;
    tbs_status_t st = map_obj_get_flags(v, obj, &flags);
    // ob_set_wk_obj keeps a predefined flag on the objects its table names, so an unflagged object
    // is answered 0 with no search. The meta-type is read only for a flagged one, as the search
    // needs it.
    if (st == 0 && (flags & OBJ_FLAG_PREDEFINED) != 0) {
      st = vob::objr::mtype_of(v, obj, &m);
      if (st == 0) st = map_find_wk_obj(v, obj, m, number);
    }
    return r.check(st, __LINE__);
  });
}

tbs_status_t obj_get_selector_kind(vobh_t v, tbs_dbid_t obj, vob_objsel_kind_t *kind) {
  static constexpr const char kName[] = "obj_get_selector_kind";
  vob_objsel_kind_t k = 0;
  const tbs_status_t st = with_read(v, kName, v != nullptr && obj != 0 && kind != nullptr, [&](Read &r) {
    vob_mtype_t m = 0;
    tbs_status_t got = r.check(vob::objr::mtype_of(v, obj, &m), __LINE__);
    if (got != 0) return got;
    // The refusal comes before the mapping, so that an unsuitable object gets the not-supported
    // message naming its meta-type instead of the unexpected-state one.
    if (!selector_kind_accepted(m))
      return r.failed(obj_not_supported(kName, m, __LINE__), __LINE__);
    k = utl_mtype_to_objsel_kind(m);
    if (k == 0) return r.failed(obj_unexpected(__LINE__), __LINE__);
    int vob_kind = 0;
    got = r.check(map_get_vob_type(v, &vob_kind), __LINE__);
    // In every other type of VOB the ordinary kind stands, and got is 0 on that road. Only the
    // lightweight project model goes on to the two tables.
    if (got != 0 || vob_kind != MAP_VOB_TYPE_PVOB_LIGHTWEIGHT) return got;
    vob_objsel_kind_t light = lightweight_kind(m);
    // The road here is object, then its type, then that type's well-known number, then the kind.
    // An object whose type sits in slot 55 becomes kind 34, replacing the ordinary kind of
    // meta-type 28.
    if (m == 28) {
      tbs_dbid_t type = 0;
      vob_wkobj_t number = 0;
      got = map_obj_get_type(v, obj, &type);
      if (got == 0) got = obj_find_wkobj(v, type, &number);
      if (got != 0) return r.failed(got, __LINE__);
      light = lightweight_activity_kind(number);
    }
    // 0 means that the tables have no other name for it, so the kind found first is kept.
    if (light != 0) k = light;
    return 0;
  });
  if (st == 0) *kind = k;
  return st;
}

// --- Flags ---

namespace {
// The flags word through the cache, traced under `routine`.
tbs_status_t obj_flags_of(vobinfo_t *v, const char *routine, tbs_dbid_t obj, bool out_given,
                      uint32_t *flags) {
  return with_read(v, routine, obj != 0 && out_given,
                   [&](Read &r) { return r.check(map_obj_get_flags(v, obj, flags), __LINE__); });
}
}  // namespace

tbs_status_t obj_get_flag(vobh_t v, tbs_dbid_t obj, uint32_t mask, int *set) {
  if (set != nullptr) *set = 0;
  uint32_t flags = 0;
  const tbs_status_t st = obj_flags_of(v, "obj_get_flag", obj, set != nullptr, &flags);
  // With a mask of several bits one match is enough: mask 0x6 against flags 0x4 gives 1. The
  // answer is always 0 or 1, never the bit itself.
  if (st == 0) *set = (flags & mask) != 0 ? 1 : 0;
  return st;
}

tbs_status_t obj_get_guard_flag(vobh_t v, tbs_dbid_t obj, int *set) {
  return obj_get_flag(v, obj, OBJ_FLAG_GUARD, set);
}

tbs_status_t obj_get_msdos_flag(vobh_t v, tbs_dbid_t obj, int *set) {
  return obj_get_flag(v, obj, OBJ_FLAG_MSDOS, set);
}

tbs_status_t obj_get_mod_master(vobh_t v, tbs_dbid_t obj, int *set) {
  return obj_get_flag(v, obj, OBJ_FLAG_MOD_MASTER, set);
}

tbs_status_t obj_get_mergetype(vobh_t v, tbs_dbid_t obj, int *mergetype) {
  // Traced under the flag read's name, as the two share their road.
  uint32_t flags = 0;
  tbs_status_t st = obj_flags_of(v, "obj_get_flag", obj, mergetype != nullptr, &flags);
  if (st != 0) return st;
  // This bit is tested before the field is read, since the stored number is then not one this code
  // can name, and *mergetype stays unwritten. Otherwise the masked bits are shifted down by 9, so
  // a masked value of 0x400 gives 2.
  if ((flags & OBJ_FLAG_MERGETYPE_NEWER) != 0) {
    imsg_print(IMSG_KIND_ERROR, _obj_vob_msg_table_adr(), kObjUnknownMergetype);
    return TBS_ST_ERROR;
  }
  *mergetype = int((flags & OBJ_FLAG_MERGETYPE) >> 9);
  return 0;
}

tbs_status_t obj_get_nodeid(vobh_t v, tbs_dbid_t obj, tbs_dbid_t *node) {
  static constexpr const char kName[] = "obj_get_nodeid";
  vob::trace_called(kObjObjSubsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kObjObjModule)) return TBS_ST_ERROR;
  // The object's own dbid is the answer and nothing is looked up, so an unknown or zero dbid comes
  // back unchanged with status 0.
  if (node == nullptr) return obj_invalid(kName, __LINE__);
  *node = obj;
  return 0;
}

// --- Lock ---

tbs_status_t obj_get_lock(vobh_t v, tbs_dbid_t obj, stg_area_t area, vob_lock_info_t *lock) {
  vob_lock_info_t got{};
  const bool args = obj != 0 && area != STG_AREA_NULL && lock != nullptr;
  const tbs_status_t st = with_read(v, "obj_get_lock", args, [&](Read &r) {
    uint32_t flags = 0;
    const int32_t db = db_obj_get_lock_info(r.dbh(), obj, &got, &flags);
    // No lock is an ordinary answer. obj_get_obsolete and the VOB object's lock helper both read
    // TBS_ST_NOT_FOUND as "not locked", so it must stay distinct from the failures below.
    if (db == DB_S_NOT_FOUND) return r.finish(__LINE__, TBS_ST_NOT_FOUND);
    if (db != 0) return r.db_failed(db, __LINE__);
    got.obsolete = (flags & 0x2u) != 0 ? 1 : 0;
    // For the heap the client's own record is handed over without copying, and the caller frees it
    // later, as obj_get_obsolete does with free_lock.
    if (area == STG_AREA_HEAP) return 0;
    // Copies in the caller's area; the client's names go.
    char **names = nullptr;
    bool copied = true;
    if (got.excepted_count > 0) {
      names = static_cast<char **>(stg_alloc(area, size_t(got.excepted_count) * sizeof *names));
      copied = names != nullptr;
      for (int32_t i = 0; copied && i < got.excepted_count; ++i)
        copied = (names[i] = stg_area_strdup(area, got.excepted_users[i])) != nullptr;
    }
    // The client's record may go only now, after the names have been copied out of it. From here
    // on excepted_users points into the caller's area, so free_lock must not be used on it again.
    free_lock(&got);
    got.excepted_users = names;
    if (copied) return 0;
    // The record is emptied so that it no longer refers to a half-filled list. Names already
    // copied stay in the caller's area and go when the area does.
    got = vob_lock_info_t{};
    imsg_print(IMSG_KIND_ERROR, _tbs_cmsg_tbs_msg_table_adr(), kObjCommonNoStorage);
    return r.failed(TBS_ST_ERROR, __LINE__);
  });
  // The record is handed over only on success. On failure a heap record is freed by the next
  // branch, while for other areas the lambda has freed the client's part already.
  if (st == 0) *lock = got;
  else if (area == STG_AREA_HEAP) free_lock(&got);
  return st;
}

tbs_status_t obj_get_obsolete(vobh_t v, tbs_dbid_t obj, int *obsolete) {
  static constexpr const char kName[] = "obj_get_obsolete";
  vob::trace_called(kObjObjSubsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kObjObjModule)) return TBS_ST_ERROR;
  if (obj == 0 || obsolete == nullptr) return obj_invalid(kName, __LINE__);
  vob_lock_info_t lock{};
  // The heap is used because only one flag is wanted and the record can be freed right after it is
  // read. An object without a lock is answered as not obsolete, with status 0.
  const tbs_status_t st = obj_get_lock(v, obj, STG_AREA_HEAP, &lock);
  if (st == TBS_ST_NOT_FOUND) {
    *obsolete = 0;
    return 0;
  }
  if (st != 0) return st;
  *obsolete = lock.obsolete ? 1 : 0;
  free_lock(&lock);
  return 0;
}

// --- Attributes ---

tbs_status_t obj_get_attr(vobh_t v, tbs_dbid_t obj, tbs_dbid_t attype, stg_area_t area,
                          vob_value_t *value) {
  // Cleared up front so that an object without the attribute leaves an empty value next to
  // TBS_ST_NOT_FOUND.
  if (value != nullptr) *value = vob_value_t{};
  const bool args =
      v != nullptr && obj != 0 && attype != 0 && area != STG_AREA_NULL && value != nullptr;
  return with_read(v, "obj_get_attr", args, [&](Read &r) {
    db_attr_value_t db{};
    const int32_t status = db_obj_get_attr(r.dbh(), obj, attype, &db);
    // A missing attribute is reported as a status of its own, which has_attr turns into the answer
    // "no".
    if (status == DB_S_NOT_FOUND) return r.finish(__LINE__, TBS_ST_NOT_FOUND);
    if (status != 0) return r.db_failed(status, __LINE__);
    // The database's value is read as the attribute type's kind, copied into the caller's
    // area, and both temporaries go whatever happens.
    vob_vtype_t vtype = 0;
    vob_value_t read{};
    // Each step runs only if the one before it succeeded, and the first failure is the status
    // kept. Both temporaries start out zeroed because the frees below run even when they were
    // never filled.
    tbs_status_t st = attype_get_vtype(v, attype, &vtype);
    if (st == 0) st = val_dbvalue_to_value(v, vtype, &db, &read);
    if (st == 0) st = val_copy_value(&read, area, value);
    (void)val_free_value(&read);
    (void)val_free_dbvalue(v, &db);
    // A copy that failed half way may have taken heap memory, which is given back here. Any other
    // area releases such pieces together with the rest of its contents.
    if (st != 0 && area == STG_AREA_HEAP) (void)val_free_value(value);
    return r.check(st, __LINE__);
  });
}

}  // extern "C"

namespace {
// Whether the object has the attribute, with a value equal to *value when one is given.
tbs_status_t has_attr(vobinfo_t *v, const char *kName, tbs_dbid_t obj, tbs_dbid_t attype,
                      const vob_value_t *value, int *has) {
  vob::trace_called(kObjObjSubsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kObjObjModule)) return TBS_ST_ERROR;
  if (has == nullptr) return obj_invalid(kName, __LINE__);
  vob_value_t found{};
  // The tests of obj and attype are left to this call. The value is read to the heap, since it is
  // needed only for the comparison and is freed straight after it.
  tbs_status_t st = obj_get_attr(v, obj, attype, STG_AREA_HEAP, &found);
  if (st == TBS_ST_NOT_FOUND) {
    *has = 0;
    return 0;
  }
  if (st != 0) return st;
  // Starting at 1 makes mere presence enough when no value is given. With a stored 3 and a wanted
  // 4, val_eq_value turns it to 0 and the caller gets *has 0 with status 0.
  int equal = 1;
  if (value != nullptr) st = val_eq_value(value, &found, &equal);
  (void)val_free_value(&found);
  if (st == 0) *has = equal ? 1 : 0;
  return st;
}

}  // namespace

extern "C" {

tbs_status_t obj_has_attr(vobh_t v, tbs_dbid_t obj, tbs_dbid_t attype, int *has) {
  return has_attr(v, "obj_has_attr", obj, attype, nullptr, has);
}

tbs_status_t obj_has_attr_value(vobh_t v, tbs_dbid_t obj, tbs_dbid_t attype,
                                const vob_value_t *value, int *has) {
  // has_attr takes a null value to mean "any value", so letting one through would quietly turn
  // this question into a test for presence. The handle is still looked at first, so a bad one
  // gives TBS_ST_ERROR.
  if (value == nullptr)
    return VOB_CHECK_HANDLE(v, kObjObjModule) ? obj_invalid("obj_has_attr_value", __LINE__)
                                           : TBS_ST_ERROR;
  return has_attr(v, "obj_has_attr_value", obj, attype, value, has);
}

// --- View information ---

tbs_status_t obj_get_view_info(vobh_t v, tbs_dbid_t obj, int merge, tbs_dbid_t view,
                               int text_mode, tbs_oid_t *oid, vob_mtype_t *mtype,
                               tbs_dbid_t *element, tbs_fstat_db_t *fstat, int *checked_out) {
  tbs_oid_t o = TBS_OID_NULL;
  vob_mtype_t m = 0;
  db_dbid_t e = 0;
  tbs_fstat_db_t fs{};
  tbs_boolean_t co = 0;
  const bool args = obj != 0 && oid != nullptr && mtype != nullptr && element != nullptr &&
                    fstat != nullptr && checked_out != nullptr;
  const tbs_status_t st = with_read(v, "obj_get_view_info", args, [&](Read &r) {
    // The database returns two sets of file attributes, the object's own and the element's; the
    // second is used only when merge asks for them to be combined.
    tbs_fstat_db_t element_fs{};
    const int32_t db = db_obj_get_view_info(r.dbh(), obj, merge ? 1 : 0, view, &o, &m, &e, &fs,
                                            &element_fs, &co);
    if (db == DB_S_DBID_NOT_FOUND) return r.finish(__LINE__, TBS_ST_NOT_FOUND);
    if (db != 0) return r.db_failed(db, __LINE__);
    tbs_status_t got = 0;
    if (co) {
      // The element counts as checked out only where the view holds its checkout.
      char host[kObjViewHostSize], pname[kObjViewPnameSize];
      tbs_uuid_t uuid = TBS_UUID_NULL;
      vob_ckout_info_t ckout{};
      got = ob_view_get_info(v, view, sizeof host, host, sizeof pname, pname, &uuid);
      if (got == 0) got = elem_get_ckout(v, e, &uuid, &ckout);
      // Not-found from either call, the view's or the checkout's, only withdraws the checked-out
      // mark; the rest of the answer stays good. Any other failure is kept and fails the whole
      // read.
      if (got == TBS_ST_NOT_FOUND) {
        co = 0;
        got = 0;
      }
    }
    // Merging comes last and only after a clean checkout test, so fs is not altered for an answer
    // that will be dropped.
    if (got == 0 && merge) got = vob::merge_fstat(v, m, obj, e, &element_fs, text_mode, &fs);
    return r.check(got, __LINE__);
  });
  if (st != 0) return st;
  *oid = o;
  *mtype = m;
  *element = e;
  *fstat = fs;
  *checked_out = co ? 1 : 0;
  return 0;
}

tbs_status_t obj_get_view_info_by_oid(vobh_t v, const tbs_oid_t *oid, int merge,
                                      tbs_dbid_t view, int text_mode, tbs_dbid_t *dbid,
                                      vob_mtype_t *mtype, tbs_dbid_t *element,
                                      tbs_fstat_db_t *fstat, int *checked_out) {
  tbs_dbid_t d = 0;
  const bool args = oid != nullptr && dbid != nullptr;
  // Translating the OID and reading the object happen within one outer read. The pointers this
  // routine does not test itself, such as mtype and fstat, are tested by obj_get_view_info.
  const tbs_status_t st = with_read(v, "obj_get_view_info_by_oid", args, [&](Read &r) {
    tbs_status_t got = map_obj_oid_to_dbid(v, oid, &d);
    if (got == 0) {
      // obj_get_view_info insists on a place for the OID, which the caller here already knows.
      tbs_oid_t ignored = TBS_OID_NULL;
      got = obj_get_view_info(v, d, merge, view, text_mode, &ignored, mtype, element, fstat,
                              checked_out);
    }
    // An OID unknown to the VOB and an object missing at the second step look the same to the
    // caller: TBS_ST_NOT_FOUND, with *dbid unwritten.
    if (got == TBS_ST_NOT_FOUND) return r.finish(__LINE__, got);
    return r.check(got, __LINE__);
  });
  if (st == 0) *dbid = d;
  return st;
}

tbs_status_t obj_oids_to_dbids(vobh_t v, const tbs_oid_t *oids, int32_t count,
                               tbs_dbid_t *dbids) {
  // With count 0 both arrays may be null, the same rule as for the batched reads above.
  const bool args = count >= 0 && (count == 0 || (oids != nullptr && dbids != nullptr));
  return with_read(v, "obj_oids_to_dbids", args, [&](Read &r) {
    int32_t further = 0;
    // The client refuses an answer of more dbids than oids asked, so nothing lands past the
    // caller's array.
    return r.check_db(db_obj_oids_to_dbids(r.dbh(), oids, count, dbids, &further), __LINE__);
  });
}

// --- Access ---

tbs_status_t obj_is_visible(vobh_t v, tbs_dbid_t obj, int flag, int *visible) {
  int granted = 0;
  const tbs_status_t st =
      with_read(v, "obj_is_visible", obj != 0 && visible != nullptr, [&](Read &r) {
        return r.check(acc_check_obj_visibility(v, obj, flag, 1, &granted), __LINE__);
      });
  // Verdict and status are separate: *visible is written only when the check itself succeeded.
  if (st == 0) *visible = granted;
  return st;
}

tbs_status_t obj_is_readable(vobh_t v, tbs_dbid_t obj, int flag, int *readable) {
  static constexpr const char kName[] = "obj_is_readable";
  if (!VOB_CHECK_HANDLE(v, kObjObjModule)) return TBS_ST_ERROR;
  int32_t level = 0, enforcement = 0;
  tbs_status_t st = feature_level(v, &level);
  // Enforcement is asked for only at level 8 or above, since lower levels carry no ACLs; below
  // that it stays 0.
  if (st == 0 && level >= kObjAclLevel) st = map_get_acl_enforcement(v, &enforcement);
  if (st != 0) return st;
  // Readable is the default. Level 7, or level 8 with enforcement 1, answers 1 with no access
  // check and without looking at obj; level 8 with enforcement 2 goes to
  // acc_check_obj_readability.
  int granted = 1;
  if (level >= kObjAclLevel && enforcement >= kAclEnforced)
    st = with_read(v, kName, obj != 0 && readable != nullptr, [&](Read &r) {
      return r.check(acc_check_obj_readability(v, obj, flag, 1, &granted), __LINE__);
    });
  else if (readable == nullptr)
    st = obj_invalid(kName, __LINE__);
  if (st == 0) *readable = granted;
  return st;
}

tbs_status_t obj_get_permission(vobh_t v, tbs_dbid_t obj, uint32_t *permissions) {
  tbs_acl_permission_set_t p = 0;
  const tbs_status_t st =
      with_read(v, "obj_get_permission", v != nullptr && permissions != nullptr, [&](Read &r) {
        int32_t level = 0;
        int readable = 0;
        tbs_status_t got = r.check(feature_level(v, &level), __LINE__);
        if (got != 0) return got;
        // Without ACLs there is no permission set to compute, so a call on an older VOB is an
        // error here, not an empty answer.
        if (level < kObjAclLevel) return r.failed(obj_unexpected(__LINE__), __LINE__);
        // The permissions are told only to a caller who may read the object. One who may not gets
        // TBS_ST_EACCES, so that a refusal is not mistaken for an empty set.
        got = r.check(acc_check_obj_readability(v, obj, 0, 1, &readable), __LINE__);
        if (got != 0) return got;
        if (!readable) return r.failed(TBS_ST_EACCES, __LINE__);
        // The database works out the permissions for these credentials, so they must be fetched
        // before it is asked.
        credutl_sid_credentials_t creds{};
        if (credutl_get_sid_credentials(&creds) != 0)
          return r.failed(obj_unexpected(__LINE__), __LINE__);
        return r.check_db(db_obj_get_permission(r.dbh(), obj, &creds, &p), __LINE__);
      });
  if (st == 0) *permissions = p;
  return st;
}

tbs_status_t obj_get_rolemap(vobh_t v, tbs_dbid_t obj, int skip_check, int check_arg,
                             int use_default, tbs_dbid_t *rolemap) {
  if (rolemap != nullptr) *rolemap = 0;
  tbs_dbid_t got = 0;
  const tbs_status_t st =
      with_read(v, "obj_get_rolemap", obj != 0 && rolemap != nullptr, [&](Read &r) {
        int32_t level = 0;
        vob_mtype_t m = 0;
        tbs_status_t s = r.check(feature_level(v, &level), __LINE__);
        if (s != 0) return s;
        if (level < kObjAclLevel) return r.failed(TBS_ST_EINVAL, __LINE__);
        s = r.check(vob::objr::mtype_of(v, obj, &m), __LINE__);
        if (s != 0) return s;
        // Only meta-types 1, 2, 5, 43 and 44 pass. Others are refused before the access check and
        // the database are troubled.
        if (!(m == 1 || obj_is_element(m) || m == 43 || m == 44))
          return r.failed(TBS_ST_EINVAL, __LINE__);
        // skip_check drops only the access check; the feature level and the meta-type are tested
        // either way.
        if (!skip_check) {
          int granted = 0;
          s = r.check(acc_check_get_rolemap(v, obj, m, check_arg, &granted), __LINE__);
          if (s != 0) return s;
          if (!granted) return r.failed(TBS_ST_EACCES, __LINE__);
        }
        db_dbid_t rm = 0;
        s = r.check_db(db_obj_get_rolemap(r.dbh(), obj, &rm), __LINE__);
        got = rm;
        // The fallback needs use_default to be exactly 1, so 2 counts as no. It reads well-known
        // slot 81, and the result can still be 0 if that slot is empty.
        if (s == 0 && got == 0 && use_default == 1)
          s = r.check(map_get_wk_obj(v, kObjWkDefaultRolemap, &got), __LINE__);
        return s;
      });
  if (st == 0) *rolemap = got;
  return st;
}

tbs_status_t obj_get_policy(vobh_t v, tbs_dbid_t obj, tbs_dbid_t *policy) {
  if (policy != nullptr) *policy = 0;
  tbs_dbid_t p = 0;
  const tbs_status_t st =
      with_read(v, "obj_get_policy", obj != 0 && policy != nullptr, [&](Read &r) {
        int32_t level = 0;
        db_dbid_t rm = 0;
        tbs_status_t s = r.check(feature_level(v, &level), __LINE__);
        // Unlike obj_get_rolemap, an older VOB is no error here: the answer is policy 0 with
        // status 0. An object without a role map of its own gets the same, as the default map is
        // not consulted.
        if (s != 0 || level < kObjAclLevel) return s;
        s = r.check_db(db_obj_get_rolemap(r.dbh(), obj, &rm), __LINE__);
        if (s != 0 || rm == 0) return s;
        db_rcursor_h_t cursor = 0;
        db_rolemap_data_t data{};
        const int32_t db = db_rolemap_get_info(r.dbh(), rm, &cursor, &data, 0);
        // Only the first answer of the listing is used, so the cursor is closed at once, before
        // the status is looked at, and thus on failure too.
        if (cursor != 0) (void)db_cursor_close(r.dbh(), &cursor);
        if (db == DB_S_DBID_NOT_FOUND)
          imsg_print(IMSG_KIND_ERROR, vob::vob_table(), kObjVobListMissingData);
        if (db == 0) p = data.dbid;
        (void)db_rolemap_free_data(r.dbh(), &data);
        return r.check_db(db, __LINE__);
      });
  if (st == 0) *policy = p;
  return st;
}

tbs_status_t obj_allowed_to_create_obj(vobh_t v, vob_mtype_t mtype, int *allowed) {
  if (allowed != nullptr) *allowed = 0;
  const bool type = obj_is_type_kind(mtype) || mtype == 27 || mtype == 29 || mtype == 43;
  // Kinds other than 13 to 18, 20, 27, 29, 43 and 44 are turned away without a message. A null
  // allowed skips this line and is refused by the argument test below.
  if (allowed != nullptr && !type && mtype != 44)
    return VOB_CHECK_HANDLE(v, kObjObjModule) ? TBS_ST_EINVAL : TBS_ST_ERROR;
  int granted = 0;
  const tbs_status_t st =
      with_read(v, "obj_allowed_to_create_obj", allowed != nullptr, [&](Read &r) {
        tbs_status_t s = 0;
        // acc_check_mktype has no verdict to hand back, so its success alone counts as granted.
        // The role-map check for 44 fills granted itself, and can therefore say no with status 0.
        if (type) {
          s = acc_check_mktype(v, mtype, 0);
          granted = 1;
        } else {
          s = acc_check_mkrolemap(v, 0, 0, 1, &granted);
        }
        return s != 0 ? r.failed(TBS_ST_ERROR, __LINE__) : 0;
      });
  if (st == 0) *allowed = granted;
  return st;
}

// --- Process variables ---

tbs_status_t obj_get_process_var(vobh_t v, tbs_dbid_t obj, const char *name, stg_area_t area,
                                 char **text) {
  char *copy = nullptr;
  const bool args =
      v != nullptr && obj != 0 && name != nullptr && area != STG_AREA_NULL && text != nullptr;
  const tbs_status_t st = with_read(v, "obj_get_process_var", args, [&](Read &r) {
    vob_procdef_pvar_type_t kind = 0;
    vob_mtype_t m = 0;
    char *value = nullptr;
    const int32_t db = db_process_get_var(r.dbh(), obj, name, &kind, &m, &value);
    if (db == DB_S_NOT_FOUND) return r.finish(__LINE__, TBS_ST_NOT_FOUND);
    if (db != 0) return r.db_failed(db, __LINE__);
    // An object's value is the object's name; it is handed out as a selector of its kind.
    char selector[kObjObjNameSize];
    // A variable stored without text is handed out as an empty string, which keeps it apart from
    // an unset one, whose *text is null.
    const char *given = value != nullptr ? value : "";
    if (kind == kObjPvarObject) {
      (void)utl_create_objsel(utl_mtype_to_objsel_kind(m), given, nullptr, sizeof selector,
                              selector);
      given = selector;
    }
    // The copy has to be made before the client's value is freed, because given may still point
    // into it.
    copy = stg_area_strdup(area, given);
    (void)db_process_free_var(r.dbh(), value);
    if (copy != nullptr) return 0;
    imsg_print(IMSG_KIND_ERROR, _tbs_cmsg_tbs_msg_table_adr(), kObjCommonNoStorage);
    return r.failed(TBS_ST_ERROR, __LINE__);
  });
  // An unset variable gives a null *text, while any other failure leaves *text untouched. If the
  // read fails after the copy was made, a heap copy is freed here, as nobody else would hold it.
  if (text != nullptr && (st == 0 || st == TBS_ST_NOT_FOUND)) *text = st == 0 ? copy : nullptr;
  else if (copy != nullptr && area == STG_AREA_HEAP) stg_free(copy);
  return st;
}

tbs_status_t obj_free_process_var(vobh_t v, char *text) {
  static constexpr const char kName[] = "obj_free_process_var";
  vob::trace_called(kObjObjSubsystem, kName);
  if (v == nullptr || text == nullptr) return obj_invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, kObjObjModule)) return TBS_ST_ERROR;
  // Meant for text that obj_get_process_var put on the heap. Text from another area belongs to
  // that area and must not come here.
  stg_free(text);
  return 0;
}

tbs_status_t obj_test_process_var(vobh_t v, tbs_dbid_t obj, const char *name,
                                  const char *expected) {
  return with_read(v, "obj_test_process_var", v != nullptr && obj != 0 && name != nullptr,
                   [&](Read &r) {
    char *text = nullptr;
    const tbs_status_t read = obj_get_process_var(v, obj, name, STG_AREA_HEAP, &text);
    bool equal = false;
    // A null expected stands for "should be unset". A stored "a" against "a" gives 0; "a" against
    // "b" or null gives TBS_ST_ESTALE, and so does an unset variable against "a". Unset against
    // null counts as equal and returns TBS_ST_NOT_FOUND, so callers cannot treat every non-zero
    // status as a mismatch.
    if (read == 0) {
      equal = expected != nullptr && strcmp(text, expected) == 0;
      stg_free(text);
    } else if (read == TBS_ST_NOT_FOUND) {
      equal = expected == nullptr;
    } else {
      return r.failed(read, __LINE__);
    }
    if (!equal) return r.failed(TBS_ST_ESTALE, __LINE__);
    // An unset variable that matches no expectation answers the read's not-found status; the
    // callers that test for absence rely on it.
    return r.finish(__LINE__, read);
  });
}

}  // extern "C"
