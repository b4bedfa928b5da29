// Activity-type reads: the record of a type's naming rule, name template, sequence number and
// process definition, as the name generation and the activity writes read it; the batches of
// a type's activities; the process definition a type names or inherits, and its version.
#include "vob/activity/actype.h"

#include <cstring>

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "obj_priv.h"
#include "vob/access/type.h"
#include "vob/object/obj.h"
#include "vob/session/map_db.h"
#include "vob/version/elem.h"

namespace {
namespace actype {

using vob::objr::Facility;
using vob::objr::Read;

constexpr Facility kActype{"vob/actype", "actype"};
constexpr vob_mtype_t kMtypeActype = 27;
// With the terminator included, the longest selector actype_find_procdef_ver can take has 1023
// characters; a longer one fails with TBS_ST_ENAMETOOLONG.
constexpr size_t kSelectorSize = 1024;
constexpr size_t kNameSize = 256;
// Index of the common table's "String buffer too small.\n".
constexpr int kCommonBufferTooSmall = 45;
// Indexes of the module's table.
constexpr int kNoVersion = 0;
constexpr int kNoInheritedVersion = 1;

// With "vob/actype" traced at level 1, `type` must be an activity type.
tbs_status_t traced_kind(Read &r, const char *routine, tbs_dbid_t type) {
  // Without tracing the kind is not looked up at all, so the caller's read meets whatever object
  // it was given.
  if (!imsg_trace_wanted(kActype.subsystem, 1)) return 0;
  vob_mtype_t m = 0;
  if (tbs_status_t s = r.check(vob::objr::mtype_of(r.vob(), type, &m), __LINE__); s != 0)
    return s;
  if (m != kMtypeActype)
    return r.failed(vob::objr::not_supported(kActype, routine, m, __LINE__), __LINE__);
  return 0;
}

// The name of `obj` for a message.
void name_of(vobh_t v, tbs_dbid_t obj, char (&name)[kNameSize]) {
  // Errors are swallowed and give an empty name, because the message being built reports a more
  // important failure.
  if (obj_get_name_sil(v, obj, sizeof name, name) != 0) name[0] = '\0';
}

}  // namespace actype
}  // namespace

extern "C" {

// Who owns the strings depends on the area. With STG_AREA_HEAP the record is handed over as
// fetched and is released with actype_free_info; with any other area the strings are copied there
// and the fetched record is freed here.
tbs_status_t actype_get_info(vobh_t v, tbs_dbid_t type, stg_area_t area,
                             vob_actype_info_t *info) {
  static const char kName[] = "actype_get_info";
  return vob::objr::with_read(
      v, kName, type != 0 && area != STG_AREA_NULL && info != nullptr,
      [&](vob::objr::Read &r) {
        if (imsg_trace_wanted(actype::kActype.subsystem, 1)) {
          vob_mtype_t m = 0;
          if (tbs_status_t s = r.check(vob::objr::mtype_of(v, type, &m), __LINE__); s != 0)
            return s;
          if (m != actype::kMtypeActype)
            return r.failed(vob::objr::not_supported(actype::kActype, kName, m, __LINE__),
                            __LINE__);
        }
        // Fetched into a local first, so the caller's record is left alone when the fetch fails.
        vob_actype_info_t got{};
        if (int dst = db_actype_get_info(r.dbh(), type, &got); dst != 0)
          return r.db_failed(dst, __LINE__);
        *info = got;
        if (area == STG_AREA_HEAP) return tbs_status_t(0);
        // Copies in the caller's area; the client's record goes at once.
        info->proc_elem_name =
            stg_area_strdup(area, got.proc_elem_name != nullptr ? got.proc_elem_name : "");
        // Missing strings are copied as empty ones, so a null pointer afterwards can only mean
        // that the area had no room.
        info->ver_selector =
            stg_area_strdup(area, got.ver_selector != nullptr ? got.ver_selector : "");
        (void)db_actype_free_info(r.dbh(), &got);
        // Clears the whole record, so the caller is not left with one valid string and one null.
        if (info->proc_elem_name == nullptr || info->ver_selector == nullptr) {
          memset(info, 0, sizeof *info);
          return r.failed(TBS_ST_ENOMEM, __LINE__);
        }
        return tbs_status_t(0);
      },
      actype::kActype);
}

tbs_status_t actype_next_objs(vobh_t v, tbs_dbid_t type, ob_cursor_t **cursor, int32_t maximum,
                             tbs_dbid_t *objs, int32_t *count) {
  vob::trace_called(actype::kActype.subsystem, "actype_next_objs");
  return type_next_objs(v, type, cursor, maximum, objs, count);
}

// Climbs from the type through its supertypes and stops at the first that names a process
// definition element. If T names none and its supertype S names P, the result is S as defining
// type and P as element. Finding none is a success with element 0.
tbs_status_t actype_find_procdef(vobh_t v, tbs_dbid_t type, tbs_dbid_t *defining,
                                 tbs_dbid_t *element, size_t size, char *selector) {
  static const char kName[] = "actype_find_procdef";
  return vob::objr::with_read(
      v, kName, type != 0 && element != nullptr && size != 0 && selector != nullptr,
      [&](vob::objr::Read &r) {
        if (tbs_status_t s = actype::traced_kind(r, kName, type); s != 0) return s;
        // Cleared before the climb, since the caller recognises "none found" by a zero element.
        if (defining != nullptr) *defining = 0;
        *element = 0;
        selector[0] = '\0';
        for (tbs_dbid_t t = type; t != 0;) {
          vob_actype_info_t info{};
          if (int dst = db_actype_get_info(r.dbh(), t, &info); dst != 0)
            return r.db_failed(dst, __LINE__);
          // Taken out of the record before it is freed, as is the selector, which points into it.
          const tbs_dbid_t found = info.proc_dbid;
          const char *named = info.ver_selector != nullptr ? info.ver_selector : "";
          // Strictly less, to leave room for the terminator: a size of 256 takes at most 255
          // characters.
          const bool fits = strlen(named) < size;
          if (found != 0 && fits) memcpy(selector, named, strlen(named) + 1);
          (void)db_actype_free_info(r.dbh(), &info);
          if (found != 0) {
            // The length matters only on the type that names the element; a long selector on a
            // type without one is passed over.
            if (!fits) {
              tbs_log_int_error(actype::kActype.subsystem, _tbs_cmsg_tbs_msg_table_adr(),
                                actype::kCommonBufferTooSmall, actype::kActype.module, __LINE__,
                                nullptr);
              return r.failed(TBS_ST_ENAMETOOLONG, __LINE__);
            }
            if (defining != nullptr) *defining = t;
            *element = found;
            return tbs_status_t(0);
          }
          // Stays 0 when there is no supertype, which ends the loop.
          tbs_dbid_t up = 0;
          if (tbs_status_t s = r.check(type_get_supertype(v, t, &up), __LINE__); s != 0) return s;
          t = up;
        }
        return tbs_status_t(0);
      },
      actype::kActype);
}

// Resolves the element and selector from actype_find_procdef to a version. A type with no process
// definition gives success and version 0, while a selector that matches no version is an error
// with a message.
tbs_status_t actype_find_procdef_ver(vobh_t v, tbs_dbid_t type, tbs_dbid_t *version) {
  static const char kName[] = "actype_find_procdef_ver";
  vob::trace_called(actype::kActype.subsystem, kName);
  // Cleared ahead of the argument checks, so every failure leaves 0 behind.
  if (version != nullptr) *version = 0;
  if (type == 0 || version == nullptr) return vob::objr::invalid(actype::kActype, kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, actype::kActype.module)) return TBS_ST_ERROR;
  vob::objr::Read r(v, kName, actype::kActype);
  if (imsg_trace_wanted(actype::kActype.subsystem, 1)) {
    // This transaction serves only the traced kind check and is finished before the lookups, which
    // run without it.
    if (tbs_status_t s = r.check(r.start(), __LINE__); s != 0) return s;
    if (tbs_status_t s = actype::traced_kind(r, kName, type); s != 0) return s;
    if (tbs_status_t s = r.finish(__LINE__); s != 0) return s;
  }
  char selector[actype::kSelectorSize] = "";
  tbs_dbid_t defining = 0, element = 0;
  if (tbs_status_t s = r.check(
          actype_find_procdef(v, type, &defining, &element, sizeof selector, selector), __LINE__);
      s != 0)
    return s;
  if (element == 0) return 0;
  // Asked outside a transaction of this call: a version that is not there is an answer here.
  tbs_dbid_t found = 0;
  const tbs_status_t s = elem_idstr_to_version(v, element, selector, &found);
  if (s == 0) {
    *version = found;
    return 0;
  }
  // Only a missing version gets the explanatory message below; other failures are passed on with
  // their own status.
  if (s != TBS_ST_NOT_FOUND) return r.failed(s, __LINE__);
  char name[actype::kNameSize] = "";
  actype::name_of(v, type, name);
  // Tells a selector set on the type itself from an inherited one; the second message also names
  // the supertype where the selector has to be corrected.
  if (defining == type) {
    imsg_print(IMSG_KIND_ERROR, _actype_vob_msg_table_adr(), actype::kNoVersion, selector, name);
  } else {
    char inherited[actype::kNameSize] = "";
    actype::name_of(v, defining, inherited);
    imsg_print(IMSG_KIND_ERROR, _actype_vob_msg_table_adr(), actype::kNoInheritedVersion, selector,
               name, inherited);
  }
  return r.failed(TBS_ST_ERROR, __LINE__);
}

// Meant for records filled with STG_AREA_HEAP, whose strings still come from the database client.
// Copies made in another area belong to that area.
tbs_status_t actype_free_info(vobh_t v, vob_actype_info_t *info) {
  vob::trace_called(actype::kActype.subsystem, "actype_free_info");
  if (!VOB_CHECK_HANDLE(v, actype::kActype.module)) return TBS_ST_ERROR;
  if (info == nullptr) return vob::objr::invalid(actype::kActype, "actype_free_info", __LINE__);
  db_db_h_t dbh = nullptr;
  if (tbs_status_t st = map_get_dbh(v, 1, 0, &dbh); st != 0) return st;
  const int dst = db_actype_free_info(dbh, info);
  // A database status is not a tbs status, so a failure is reported and converted first.
  return dst != 0 ? map_db_report_error(v, dst) : 0;
}

}  // extern "C"
