// The reads of attribute types: the value type, the value information (default, bounds,
// enumeration) in a caller's memory area, its release, the check of a value against it, and
// the objects that carry an attribute of a type.
#include "vob/access/attype.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "map_priv.h"
#include "obj_priv.h"
#include "vob/session/map_modes.h"
#include "vob/session/val.h"

namespace {

using vob::objr::Facility;
using vob::objr::Read;

constexpr const char kModule[] = "attype";
constexpr Facility kAttype{"vob/attype", kModule};

constexpr vob_mtype_t kMtypeAttype = 15;
// Enumeration values are read this many a call.
constexpr int32_t kEnumBatch = 8;
// The constraint kinds the database keeps, and the kinds of each bound.
constexpr db_valid_kind_t kConstraintNone = 1;
constexpr db_valid_kind_t kConstraintEnum = 2;
constexpr db_valid_kind_t kConstraintRange = 3;
constexpr db_bound_kind_t kBoundAbsent = 1;
constexpr db_bound_kind_t kBoundStrict = 2;
constexpr db_bound_kind_t kBoundInclusive = 3;

// The type check made while the facility traces at level 1.
tbs_status_t check_type(Read &r, const char *routine, tbs_dbid_t attype, int line) {
  if (!imsg_trace_wanted(kAttype.subsystem, 1)) return 0;
  if (attype == 0)
    return r.failed(vob::objr::invalid(kAttype, routine, line, TBS_ST_ERROR), line);
  vob_mtype_t mtype = 0;
  const tbs_status_t st = r.check(vob::objr::mtype_of(r.vob(), attype, &mtype), line);
  if (st != 0) return st;
  if (mtype != kMtypeAttype)
    return r.failed(vob::objr::not_supported(kAttype, routine, mtype, line), line);
  return 0;
}

// Releases one value of a heap record: its string or bytes, then the record.
tbs_status_t free_heap_value(vob_value_t **value) {
  if (*value == nullptr) return 0;
  const tbs_status_t st = val_free_value(*value);
  if (st != 0) return st;
  stg_free(*value);
  *value = nullptr;
  return 0;
}

// A database value of `vtype` as a value record in `area` (the database's stored copy is
// released either way).
tbs_status_t to_value(vobh_t v, vob_vtype_t vtype, db_attr_value_t *db, stg_area_t area,
                      vob_value_t *out) {
  vob_value_t fetched;
  memset(&fetched, 0, sizeof fetched);
  tbs_status_t st = val_dbvalue_to_value(v, vtype, db, &fetched);
  const tbs_status_t released = val_free_dbvalue(v, db);
  if (st == 0) st = released;
  if (st != 0) {
    (void)val_free_value(&fetched);
    return st;
  }
  if (area == STG_AREA_HEAP) {
    *out = fetched;
    return 0;
  }
  st = val_copy_value(&fetched, area, out);
  (void)val_free_value(&fetched);
  return st;
}

// A new value record in `area` holding the database value.
tbs_status_t new_value(vobh_t v, vob_vtype_t vtype, db_attr_value_t *db, stg_area_t area,
                       vob_value_t **out) {
  auto *value = static_cast<vob_value_t *>(stg_alloc(area, sizeof(vob_value_t)));
  if (value == nullptr) {
    (void)val_free_dbvalue(v, db);
    return TBS_ST_ERROR;
  }
  memset(value, 0, sizeof *value);
  const tbs_status_t st = to_value(v, vtype, db, area, value);
  if (st != 0) {
    if (area == STG_AREA_HEAP) stg_free(value);
    return st;
  }
  *out = value;
  return 0;
}

// Releases database values not yet converted.
void free_db_values(vobh_t v, std::vector<db_attr_value_t> &values, size_t from) {
  for (size_t i = from; i < values.size(); ++i) (void)val_free_dbvalue(v, &values[i]);
}

// The body of attype_get_info inside its read transaction.
tbs_status_t read_info(Read &r, tbs_dbid_t attype, stg_area_t area, vob_attype_vinfo_t *info) {
  vobh_t v = r.vob();
  vob_vtype_t vtype = 0;
  db_valid_kind_t constraint = 0;
  tbs_boolean_t has_default = 0, flag = 0;
  int32_t db = db_attr_type_get_info(r.dbh(), uint32_t(attype), &vtype, &constraint,
                                     &has_default, &flag);
  if (db != 0) return r.db_failed(db, __LINE__);
  info->vtype = vtype;
  tbs_status_t st = 0;
  if (has_default != 0) {
    db_attr_value_t dflt{};
    db = db_attr_type_get_default(r.dbh(), uint32_t(attype), &dflt);
    if (db != 0) return r.db_failed(db, __LINE__);
    if ((st = r.check(new_value(v, vtype, &dflt, area, &info->dflt), __LINE__)) != 0) return st;
  }
  if (constraint == kConstraintNone) return 0;
  if (constraint == kConstraintEnum) {
    // Read the whole list first (the buffer at least doubles when full), then convert it.
    std::vector<db_attr_value_t> values;
    values.reserve(size_t(kEnumBatch));
    db_rcursor_h_t cursor = 0;
    do {
      const size_t have = values.size();
      if (values.capacity() - have < size_t(kEnumBatch)) values.reserve(2 * values.capacity());
      values.resize(have + size_t(kEnumBatch));
      int32_t got = 0;
      db = db_attr_type_next_enums(r.dbh(), uint32_t(attype), &cursor, kEnumBatch,
                                   values.data() + have, &got);
      if (db == 0 && (got < 0 || got > kEnumBatch)) {
        values.resize(have);
        free_db_values(v, values, 0);
        return r.failed(vob::objr::unexpected(kAttype, __LINE__), __LINE__);
      }
      values.resize(db == 0 ? have + size_t(got) : have);
      if (db != 0) {
        free_db_values(v, values, 0);
        return r.db_failed(db, __LINE__);
      }
    } while (cursor != 0);
    if (values.empty()) return 0;
    auto *enums =
        static_cast<vob_value_t *>(stg_alloc(area, values.size() * sizeof(vob_value_t)));
    if (enums == nullptr) {
      free_db_values(v, values, 0);
      return r.failed(TBS_ST_ERROR, __LINE__);
    }
    memset(enums, 0, values.size() * sizeof(vob_value_t));
    info->enums = enums;
    for (size_t i = 0; i < values.size(); ++i) {
      st = to_value(v, vtype, &values[i], area, &enums[i]);
      if (st != 0) {
        free_db_values(v, values, i + 1);
        return r.failed(st, __LINE__);
      }
      info->enum_count = int32_t(i + 1);
    }
    return 0;
  }
  if (constraint != kConstraintRange) return r.failed(vob::objr::unexpected(kAttype, __LINE__), __LINE__);
  db_bound_kind_t lower_kind = 0, upper_kind = 0;
  db_attr_value_t lower{}, upper{};
  db = db_attr_type_get_bounds(r.dbh(), uint32_t(attype), &lower_kind, &lower, &upper_kind,
                               &upper);
  if (db != 0) return r.db_failed(db, __LINE__);
  struct Side {
    db_bound_kind_t kind;
    db_attr_value_t *db;
    vob_value_t **value;
    tbs_boolean_t *strict;
  } sides[] = {{lower_kind, &lower, &info->lower, &info->lower_inclusive},
               {upper_kind, &upper, &info->upper, &info->upper_inclusive}};
  for (Side &s : sides) {
    if (s.kind != kBoundAbsent && s.kind != kBoundStrict && s.kind != kBoundInclusive) {
      (void)val_free_dbvalue(v, &lower);
      (void)val_free_dbvalue(v, &upper);
      return r.failed(vob::objr::unexpected(kAttype, __LINE__), __LINE__);
    }
  }
  for (Side &s : sides) {
    if (s.kind == kBoundAbsent) {
      (void)val_free_dbvalue(v, s.db);
      continue;
    }
    *s.strict = s.kind == kBoundStrict ? 1 : 0;
    st = new_value(v, vtype, s.db, area, s.value);
    if (st != 0) {
      (void)val_free_dbvalue(v, &upper);
      return r.failed(st, __LINE__);
    }
  }
  return 0;
}

// The refusal of an argument of the wrong value type: an internal error and 1001.
tbs_status_t wrong_vtype(Read &r, const char *routine, int line) {
  return r.failed(vob::objr::invalid(kAttype, routine, line, TBS_ST_ERROR), line);
}

}  // namespace

extern "C" {

tbs_status_t attype_get_vtype(vobh_t v, tbs_dbid_t attype, vob_vtype_t *vtype) {
  static constexpr const char kName[] = "attype_get_vtype";
  vob_vtype_t got = 0;
  const tbs_status_t st =
      vob::objr::with_read(v, kName, vtype != nullptr, [&](Read &r) -> tbs_status_t {
        tbs_status_t s = check_type(r, kName, attype, __LINE__);
        if (s != 0) return s;
        db_valid_kind_t constraint = 0;
        tbs_boolean_t has_default = 0, flag = 0;
        const int32_t db = db_attr_type_get_info(r.dbh(), uint32_t(attype), &got, &constraint,
                                                 &has_default, &flag);
        return db != 0 ? r.db_failed(db, __LINE__) : 0;
      }, kAttype);
  if (vtype != nullptr) *vtype = st == 0 ? got : 0;
  return st;
}

tbs_status_t attype_get_info(vobh_t v, tbs_dbid_t attype, stg_area_t area,
                             vob_attype_vinfo_t *vinfo) {
  static constexpr const char kName[] = "attype_get_info";
  if (vinfo != nullptr) memset(vinfo, 0, sizeof *vinfo);
  vob_attype_vinfo_t info;
  memset(&info, 0, sizeof info);
  const tbs_status_t st = vob::objr::with_read(
      v, kName, vinfo != nullptr && area != nullptr, [&](Read &r) -> tbs_status_t {
        const tbs_status_t s = check_type(r, kName, attype, __LINE__);
        return s != 0 ? s : read_info(r, attype, area, &info);
      }, kAttype);
  if (st != 0) {
    if (area == STG_AREA_HEAP) (void)attype_free_vinfo(&info);
    return st;
  }
  *vinfo = info;
  return 0;
}

tbs_status_t attype_free_vinfo(vob_attype_vinfo_t *vinfo) {
  vob::trace_called(kAttype.subsystem, "attype_free_vinfo");
  if (vinfo == nullptr) return 0;
  for (vob_value_t **value : {&vinfo->dflt, &vinfo->lower, &vinfo->upper}) {
    const tbs_status_t st = free_heap_value(value);
    if (st != 0) return st;
  }
  if (vinfo->enums != nullptr) {
    for (int32_t i = 0; i < vinfo->enum_count; ++i) {
      const tbs_status_t st = val_free_value(&vinfo->enums[i]);
      if (st != 0) return st;
    }
    stg_free(vinfo->enums);
    vinfo->enums = nullptr;
  }
  vinfo->enum_count = 0;
  return 0;
}

tbs_status_t attype_check_value(vobh_t v, tbs_dbid_t attype, const vob_value_t *value) {
  static constexpr const char kName[] = "attype_check_value";
  vob_attype_vinfo_t info;
  memset(&info, 0, sizeof info);
  const tbs_status_t st = vob::objr::with_read(
      v, kName, value != nullptr, [&](Read &r) -> tbs_status_t {
        tbs_status_t s = check_type(r, kName, attype, __LINE__);
        if (s != 0) return s;
        if ((s = read_info(r, attype, STG_AREA_HEAP, &info)) != 0) return s;
        // A value of another type would be stored under this type and read back as garbage;
        // refuse it before the bounds and enumeration, which alone would let it through.
        if (value->vtype != info.vtype) return wrong_vtype(r, kName, __LINE__);
        if (info.lower != nullptr || info.upper != nullptr) {
          s = val_check_in_range(info.lower, info.lower_inclusive, info.upper,
                                 info.upper_inclusive, value);
        } else if (info.enums != nullptr) {
          s = val_check_in_enums(info.enums, info.enum_count, value);
        }
        return r.check(s, __LINE__);
      }, kAttype);
  // The read or the check may have failed half way: what the record holds is the heap's.
  (void)attype_free_vinfo(&info);
  return value == nullptr && st == TBS_ST_EINVAL ? TBS_ST_ERROR : st;
}

tbs_status_t attype_next_objs(vobh_t v, tbs_dbid_t attype, tbs_dbid_t scope,
                              ob_cursor_t **cursor, int32_t maximum, tbs_dbid_t *objs,
                              int32_t *count) {
  static constexpr const char kName[] = "attype_next_objs";
  vob::trace_called(kAttype.subsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kModule)) return TBS_ST_ERROR;
  if (cursor == nullptr || maximum <= 0 || objs == nullptr || count == nullptr)
    return vob::objr::invalid(kAttype, kName, __LINE__);
  *count = 0;
  bool done = false;
  if (tbs_status_t st = vob::objr::cursor_begin(v, cursor, kAttype, &done); st != 0 || done)
    return st;
  Read r(v, kName, kAttype);
  tbs_status_t st = r.check(r.start(), __LINE__);
  if (st != 0) return st;
  if ((st = check_type(r, kName, attype, __LINE__)) != 0) return st;
  if (scope != 0 && imsg_trace_wanted(kAttype.subsystem, 1)) {
    vob_mtype_t mtype = 0;
    if ((st = r.check(vob::objr::mtype_of(v, scope, &mtype), __LINE__)) != 0) return st;
    if (mtype != 2 && mtype != 5 && mtype != 11)
      return r.failed(vob::objr::not_supported(kAttype, kName, mtype, __LINE__), __LINE__);
  }
  db_rcursor_h_t position = (*cursor)->position;
  int32_t got = 0;
  const int32_t db = db_attr_type_next_objs(r.dbh(), uint32_t(attype), uint32_t(scope), 0,
                                            &position, maximum, objs, &got);
  if (db != 0) return r.db_failed(db, __LINE__);
  if (got < 0 || got > maximum) return r.failed(TBS_ST_ERROR, __LINE__);
  vob::objr::cursor_advance(v, cursor, position, got);
  if ((st = r.finish(__LINE__)) != 0) return st;
  *count = got;
  return 0;
}

}  // extern "C"
