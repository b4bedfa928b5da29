// The facts of a type the access checks read: its occurrence rule, mastership kind and
// globalness, and the global definition a local copy is tied to by its GlobalDefinition
// hyperlink.
#include <cstdio>

#include "db_server/db_procs.h"
#include "obj_priv.h"
#include "vob/access/type.h"
#include "vob/object/ob_d.h"
#include "vob/session/map_cache_vob.h"

namespace {

using vob::objr::Facility;
using vob::objr::Read;
using vob::objr::with_read;

constexpr Facility kType{"vob/type", "type"};
constexpr uint32_t kFlagSharedMastership = 0x80;
constexpr uint32_t kFlagGlobal = 0x4000;
constexpr uint32_t kFlagLocalCopy = 0x8000;
constexpr vob_wkobj_t kWkGlobalDefinition = 24;
constexpr size_t kNameSize = 1024;

// The manager name is not returned; the database wants room for it all the same.
constexpr int32_t kMgrNameSize = 256;

bool has_master_kind(vob_mtype_t m) { return m == 15 || m == 16 || m == 20 || m == 27 || m == 29; }
bool may_be_global(vob_mtype_t m) { return m == 13 || m == 14 || m == 15 || m == 16 || m == 20; }

bool is_type_kind(vob_mtype_t m) {
  return (m >= 13 && m <= 18) || m == 20 || m == 27 || m == 29 || m == 43 || m == 44;
}

// While "vob/type" traces at level 1 the reads of one type first check that it is one; a
// refusal is the internal error "not supported" and 1001.  Without tracing they read on.
tbs_status_t debug_validate(vobh_t v, Read &r, const char *routine, tbs_dbid_t type) {
  if (!imsg_trace_wanted(kType.subsystem, 1)) return 0;
  vob_mtype_t m = 0;
  const tbs_status_t st = r.check(vob::objr::mtype_of(v, type, &m), __LINE__);
  if (st != 0 || is_type_kind(m)) return st;
  return r.failed(vob::objr::not_supported(kType, routine, m, __LINE__), __LINE__);
}

tbs_status_t flags_of(vobh_t v, tbs_dbid_t type, uint32_t *flags) {
  return map_obj_get_flags(v, type, flags);
}

// The global definition's messages: texts of the type module, printed as they are.
constexpr const char kTrouble[] = "Trouble finding the global definition for local type \"%s\".\n";
constexpr const char kDuplicate[] =
    "Local type \"%s\" has duplicate hyperlinks to its global definition.\n";
constexpr const char kTooMany[] = "Too many global definitions for local type \"%s\".\n";

void print_named(imsg_kind_t kind, const char *format, vobh_t v, tbs_dbid_t type) {
  char name[kNameSize] = "???";
  if (map_obj_get_name(v, type, sizeof name, name) != 0) std::snprintf(name, sizeof name, "???");
  imsg_print(kind, format, -1, name);
}

}  // namespace

extern "C" {

tbs_status_t type_get_occurs(vobh_t v, tbs_dbid_t type, vob_occurs_t *occurs) {
  vob_occurs_t got = 0;
  const tbs_status_t st =
      with_read(v, "type_get_occurs", type != 0 && occurs != nullptr, [&](Read &r) {
        if (tbs_status_t s = debug_validate(v, r, "type_get_occurs", type); s != 0) return s;
        vob_mtype_t word = 0;
        char mgr[kMgrNameSize];
        return r.check_db(db_type_get_info(r.dbh(), type, &got, &word, sizeof mgr, mgr),
                          __LINE__);
      }, kType);
  if (st == 0) *occurs = got;
  return st;
}

tbs_status_t type_get_master_kind(vobh_t v, tbs_dbid_t type, vob_master_kind_t *kind) {
  vob_master_kind_t got = 0;
  const tbs_status_t st =
      with_read(v, "type_get_master_kind", type != 0 && kind != nullptr, [&](Read &r) {
        if (tbs_status_t s = debug_validate(v, r, "type_get_master_kind", type); s != 0) return s;
        vob_mtype_t m = 0;
        tbs_status_t s = r.check(vob::objr::mtype_of(v, type, &m), __LINE__);
        if (s != 0 || !has_master_kind(m)) return s;
        uint32_t flags = 0;
        s = r.check(flags_of(v, type, &flags), __LINE__);
        got = (flags & kFlagSharedMastership) ? 1 : 2;
        return s;
      }, kType);
  if (st == 0) *kind = got;
  return st;
}

tbs_status_t type_get_globalness(vobh_t v, tbs_dbid_t type, vob_type_globalness_t *globalness) {
  vob_type_globalness_t got = 0;
  const tbs_status_t st =
      with_read(v, "type_get_globalness", type != 0 && globalness != nullptr, [&](Read &r) {
        if (tbs_status_t s = debug_validate(v, r, "type_get_globalness", type); s != 0) return s;
        uint32_t flags = 0;
        const tbs_status_t s = r.check(flags_of(v, type, &flags), __LINE__);
        got = (flags & kFlagGlobal) ? 1 : (flags & kFlagLocalCopy) ? 2 : 0;
        return s;
      }, kType);
  if (st == 0) *globalness = got;
  return st;
}

tbs_status_t type_find_gtype(vobh_t v, tbs_dbid_t local, vobh_t *gvobh, tbs_dbid_t *gtype) {
  static const char kName[] = "type_find_gtype";
  if (gvobh != nullptr) *gvobh = nullptr;
  if (gtype != nullptr) *gtype = 0;
  return with_read(v, kName, local != 0 && gvobh != nullptr && gtype != nullptr, [&](Read &r) {
    vob_mtype_t m = 0;
    tbs_status_t st = vob::objr::mtype_of(v, local, &m);
    if (st != 0) {
      imsg_print(IMSG_KIND_ERROR, kTrouble, -1, "???");
      return r.failed(st, __LINE__);
    }
    if (!may_be_global(m)) return tbs_status_t(0);
    uint32_t flags = 0;
    if ((st = flags_of(v, local, &flags)) == 0 && ((flags & kFlagGlobal) || !(flags & kFlagLocalCopy)))
      return tbs_status_t(0);
    tbs_dbid_t hltype = 0;
    if (st == 0) st = map_get_wk_obj(v, kWkGlobalDefinition, &hltype);
    // Two ends are enough to tell one definition from several.
    vobh_t far[2] = {nullptr, nullptr};
    tbs_dbid_t far_dbids[2] = {0, 0};
    int unavailable[2] = {0, 0};
    int32_t n = 0;
    ob_cursor_t *cursor = nullptr;
    if (st == 0)
      st = obj_next_hlink_objs(v, local, hltype, 1, &cursor, 2, far, far_dbids, unavailable, &n);
    if (cursor != nullptr) {
      const tbs_status_t closed = ob_cursor_close(v, &cursor);
      if (st == 0) st = closed;
    }
    if (st != 0) {
      print_named(IMSG_KIND_ERROR, kTrouble, v, local);
      return r.failed(st, __LINE__);
    }
    if (n <= 0 || unavailable[0]) {
      print_named(IMSG_KIND_WARNING, kTrouble, v, local);
      return r.failed(TBS_ST_NOT_FOUND, __LINE__);
    }
    if (n >= 2) {
      if (unavailable[1] || far[1] != far[0] || far_dbids[1] != far_dbids[0]) {
        print_named(IMSG_KIND_ERROR, kTooMany, v, local);
        return r.failed(TBS_ST_ERROR, __LINE__);
      }
      print_named(IMSG_KIND_WARNING, kDuplicate, v, local);
    }
    *gvobh = far[0];
    *gtype = far_dbids[0];
    return tbs_status_t(0);
  }, kType);
}

}  // extern "C"
