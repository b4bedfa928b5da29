// The reads of attribute types: the value type, the value information (default, bounds,
// enumeration) in a caller's memory area, built from texts, compared, released, the check of a
// value against it, the objects that carry an attribute of a type (of a given value), the
// types that require it, and the "FeatureLevel" type.
#include "vob/access/attype.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "map_priv.h"
#include "obj_priv.h"
#include "vob/object/ob_d.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/val.h"

namespace {

using vob::objr::Facility;
using vob::objr::Read;

constexpr const char kAttypeModule[] = "attype";
// The subsystem named here is also the switch for the type checks below: check_type and the scope
// check in attype_next_batch run when this subsystem traces at level 1.
constexpr Facility kAttype{"vob/attype", kAttypeModule};

constexpr vob_mtype_t kAttypeMtypeAttype = 15;
// Enumeration values are read this many a call.
constexpr int32_t kEnumBatch = 8;
// The constraint kinds the database keeps, and the kinds of each bound.
constexpr db_valid_kind_t kConstraintNone = 1;
constexpr db_valid_kind_t kConstraintEnum = 2;
constexpr db_valid_kind_t kConstraintRange = 3;
constexpr db_bound_kind_t kAttypeBoundAbsent = 1;
constexpr db_bound_kind_t kAttypeBoundStrict = 2;
constexpr db_bound_kind_t kAttypeBoundInclusive = 3;
// The type the replica layer keeps the feature level under.
constexpr vob_wkobj_t kWkFeatureLevel = 70;
// Spelled once because attype_lookup_feature_level_attype resolves it by two different routes,
// which must ask for the same name.
constexpr const char kFeatureLevel[] = "FeatureLevel";
// "Range not allowed for value type %s.\n"
constexpr int kMsgRangeNotAllowed = 1;

const imsg_msg_table_t *attype_table() { return _attype_vob_msg_table_adr(); }

// The type check made while the facility traces at level 1.
tbs_status_t check_type(Read &r, const char *routine, tbs_dbid_t attype, int line) {
  // Without tracing this answers 0 and reads nothing, so callers must not take a 0 from here as
  // proof that the dbid names an attribute type.
  if (!imsg_trace_wanted(kAttype.subsystem, 1)) return 0;
  // Dbid 0 is refused before the meta-type lookup, as an invalid argument rather than as an object
  // of the wrong type.
  if (attype == 0)
    return r.failed(vob::objr::invalid(kAttype, routine, line, TBS_ST_ERROR), line);
  vob_mtype_t mtype = 0;
  const tbs_status_t st = r.check(vob::objr::mtype_of(r.vob(), attype, &mtype), line);
  if (st != 0) return st;
  if (mtype != kAttypeMtypeAttype)
    return r.failed(vob::objr::not_supported(kAttype, routine, mtype, line), line);
  return 0;
}

// Releases one value of a heap record: its string or bytes, then the record.
tbs_status_t free_heap_value(vob_value_t **value) {
  if (*value == nullptr) return 0;
  // The contents go before the record that points to them. If releasing them fails, the record is
  // kept and the pointer stays set.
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
  // The failure path below calls val_free_value on this record, so it has to hold zeros rather
  // than stack contents if the conversion stops early.
  memset(&fetched, 0, sizeof fetched);
  tbs_status_t st = val_dbvalue_to_value(v, vtype, db, &fetched);
  const tbs_status_t released = val_free_dbvalue(v, db);
  // The conversion's status takes precedence; a failed release is reported only when the
  // conversion succeeded, and then the converted value is dropped as well.
  if (st == 0) st = released;
  if (st != 0) {
    (void)val_free_value(&fetched);
    return st;
  }
  // For the heap the structure is copied as it stands and ownership of its string or bytes passes
  // to `out`; freeing `fetched` here would leave `out` pointing at released memory. Another area
  // needs a real copy, after which the temporary one is released.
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
    // A heap record is given back at once because no one else knows of it yet; a record in another
    // area is left to that area.
    if (area == STG_AREA_HEAP) stg_free(value);
    return st;
  }
  *out = value;
  return 0;
}

// Releases database values not yet converted.
void free_db_values(vobh_t v, std::vector<db_attr_value_t> &values, size_t from) {
  // `from` lets the caller skip the values that to_value has already consumed: after a failure at
  // index 2 of 5, the call starts at 3 and releases 3 and 4.
  for (size_t i = from; i < values.size(); ++i) (void)val_free_dbvalue(v, &values[i]);
}

// The body of attype_get_info inside its read transaction.
tbs_status_t attype_read_info(Read &r, tbs_dbid_t attype, stg_area_t area,
                              vob_attype_vinfo_t *info) {
  vobh_t v = r.vob();
  vob_vtype_t vtype = 0;
  db_valid_kind_t constraint = 0;
  tbs_boolean_t has_default = 0, flag = 0;
  int32_t db = db_attr_type_get_info(r.dbh(), uint32_t(attype), &vtype, &constraint,
                                     &has_default, &flag);
  if (db != 0) return r.db_failed(db, __LINE__);
  info->vtype = vtype;
  tbs_status_t st = 0;
  // The default is independent of the constraint, so it is read before the branches below, which
  // return on their own.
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
    // Starting with room for one batch is what makes the doubling sufficient: the capacity is at
    // least 8 and at least `have`, so twice the capacity always holds `have` plus 8 more.
    values.reserve(size_t(kEnumBatch));
    db_rcursor_h_t cursor = 0;
    do {
      const size_t have = values.size();
      // With 20 values the batches bring 8, 8 and 4, and the capacity goes 8, 16, 32. A short
      // batch works too: after 5 values only 3 places are free, so the buffer grows to 16 before
      // the next call.
      if (values.capacity() - have < size_t(kEnumBatch)) values.reserve(2 * values.capacity());
      values.resize(have + size_t(kEnumBatch));
      int32_t got = 0;
      db = db_attr_type_next_enums(r.dbh(), uint32_t(attype), &cursor, kEnumBatch,
                                   values.data() + have, &got);
      // The count is checked before it is used to size the vector; a larger one would claim
      // entries that the call had no room to fill.
      if (db == 0 && (got < 0 || got > kEnumBatch)) {
        values.resize(have);
        free_db_values(v, values, 0);
        return r.failed(vob::objr::unexpected(kAttype, __LINE__), __LINE__);
      }
      // Cuts the vector back to what was really delivered, so that later batches follow without
      // gaps and the release loop does not touch unfilled entries. A failed call contributes none.
      values.resize(db == 0 ? have + size_t(got) : have);
      if (db != 0) {
        free_db_values(v, values, 0);
        return r.db_failed(db, __LINE__);
      }
    } while (cursor != 0);
    // An empty list leaves `enums` null and the count 0, which attype_check_value treats as no
    // enumeration to test against.
    if (values.empty()) return 0;
    // One block of the exact size is allocated, which is possible because the whole list is known
    // by now. The elements are not separate records: attype_free_vinfo releases the contents of
    // each and then the block once.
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
        // Value i was consumed by to_value even though it failed, so the release starts at i + 1.
        free_db_values(v, values, i + 1);
        return r.failed(st, __LINE__);
      }
      // The count follows the conversion one by one, so that after a failure it covers exactly the
      // finished values. If the third of five fails it is 2, and attype_free_vinfo releases two
      // values and the block.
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
  // Pairs each raw bound with its destination so both sides go through the same steps. Note the
  // sense of the flag: the `lower_inclusive` and `upper_inclusive` fields receive 1 for a strict
  // bound and 0 for an inclusive one.
  struct Side {
    db_bound_kind_t kind;
    db_attr_value_t *db;
    vob_value_t **value;
    tbs_boolean_t *strict;
  } sides[] = {{lower_kind, &lower, &info->lower, &info->lower_inclusive},
               {upper_kind, &upper, &info->upper, &info->upper_inclusive}};
  // Both kinds are validated before either value is converted; at this point both raw values are
  // still unconsumed and can be released together.
  for (Side &s : sides) {
    if (s.kind != kAttypeBoundAbsent && s.kind != kAttypeBoundStrict &&
        s.kind != kAttypeBoundInclusive) {
      (void)val_free_dbvalue(v, &lower);
      (void)val_free_dbvalue(v, &upper);
      return r.failed(vob::objr::unexpected(kAttype, __LINE__), __LINE__);
    }
  }
  for (Side &s : sides) {
    // An absent bound still comes with a database value to release. Its slot stays null and its
    // flag 0, which is how the rest of the code recognises a missing bound.
    if (s.kind == kAttypeBoundAbsent) {
      (void)val_free_dbvalue(v, s.db);
      continue;
    }
    *s.strict = s.kind == kAttypeBoundStrict ? 1 : 0;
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

// One batch of a cursor over what the database lists for a type: the trace-gated checks of
// the type (and of a scope, which must be an element or a branch), then `fetch` inside a read
// transaction.  `fetch` answers a database status, or the negated status of a failure of its
// own that it has reported already.
template <class Fetch>
tbs_status_t attype_next_batch(vobh_t v, const char *routine, tbs_dbid_t attype, tbs_dbid_t scope,
                        bool scoped, ob_cursor_t **cursor, int32_t maximum, tbs_dbid_t *out,
                        int32_t *count, Fetch fetch) {
  // Arguments are checked before `*count` is cleared, and `*count` is set again only after the
  // transaction has finished, so a caller sees 0 on any later failure.
  vob::trace_called(kAttype.subsystem, routine);
  if (!VOB_CHECK_HANDLE(v, kAttypeModule)) return TBS_ST_ERROR;
  if (cursor == nullptr || maximum <= 0 || out == nullptr || count == nullptr)
    return vob::objr::invalid(kAttype, routine, __LINE__);
  *count = 0;
  bool done = false;
  // Leaves early either on a failure or when the cursor has nothing more to give; in the second
  // case the status is 0 and the count 0, and no transaction is started.
  if (tbs_status_t st = vob::objr::cursor_begin(v, cursor, kAttype, &done); st != 0 || done)
    return st;
  Read r(v, routine, kAttype);
  tbs_status_t st = r.check(r.start(), __LINE__);
  if (st != 0) return st;
  if ((st = check_type(r, routine, attype, __LINE__)) != 0) return st;
  // Scope 0 means that no scope was given and is passed over; attype_next_types has no scope at
  // all and says so through `scoped`.
  if (scoped && scope != 0 && imsg_trace_wanted(kAttype.subsystem, 1)) {
    vob_mtype_t mtype = 0;
    if ((st = r.check(vob::objr::mtype_of(v, scope, &mtype), __LINE__)) != 0) return st;
    if (mtype != 2 && mtype != 5 && mtype != 11)
      return r.failed(vob::objr::not_supported(kAttype, routine, mtype, __LINE__), __LINE__);
  }
  // `fetch` works on a copy of the position, so a failed call leaves the caller's cursor where it
  // was and the same batch can be asked for again.
  db_rcursor_h_t position = (*cursor)->position;
  int32_t got = 0;
  const int32_t db = fetch(r, &position, &got);
  // The sign tells the two kinds of failure apart: a `fetch` answering -1001 is recorded as status
  // 1001 without another report, while a positive number is a database status that db_failed still
  // has to handle.
  if (db < 0) return r.failed(tbs_status_t(-db), __LINE__);
  if (db != 0) return r.db_failed(db, __LINE__);
  // The callers' arrays hold `maximum` entries, so a count outside that range is refused before
  // the cursor moves.
  if (got < 0 || got > maximum) return r.failed(TBS_ST_ERROR, __LINE__);
  vob::objr::cursor_advance(v, cursor, position, got);
  if ((st = r.finish(__LINE__)) != 0) return st;
  *count = got;
  return 0;
}

// The value information built from texts (each value allocated in `area`).
tbs_status_t build_vinfo(const char *vtype_text, const char *dflt_text, const char *lower_text,
                         int lower_strict, const char *upper_text, int upper_strict,
                         const char *const *enum_texts, int32_t enum_count, stg_area_t area,
                         vob_attype_vinfo_t *info) {
  // The value type comes first because every later text is parsed according to it.
  tbs_status_t st = val_str_to_vtype(vtype_text, &info->vtype);
  if (st != 0) return st;
  // Strings and opaque values take no bounds. The refusal comes before anything is allocated, so
  // there is nothing to undo.
  if ((info->vtype == VOB_VTYPE_STRING || info->vtype == VOB_VTYPE_OPAQUE) &&
      (lower_text != nullptr || upper_text != nullptr)) {
    char name[32];
    imsg_print(IMSG_KIND_ERROR, attype_table(), kMsgRangeNotAllowed,
               val_vtype_to_str(info->vtype, sizeof name, name));
    return TBS_ST_ERROR;
  }
  // Converts one optional text. A null text leaves the slot null, meaning absent. The slot is set
  // only after success, so a failed heap value is released here while the earlier ones stay
  // reachable through `info` for the caller to free.
  auto one = [&](const char *text, vob_value_t **slot) -> tbs_status_t {
    if (text == nullptr) return 0;
    auto *value = static_cast<vob_value_t *>(stg_alloc(area, sizeof(vob_value_t)));
    if (value == nullptr) return TBS_ST_ERROR;
    memset(value, 0, sizeof *value);
    const tbs_status_t s = val_str_to_value(info->vtype, text, area, value);
    if (s != 0) {
      if (area == STG_AREA_HEAP) {
        (void)val_free_value(value);
        stg_free(value);
      }
      return s;
    }
    *slot = value;
    return 0;
  };
  if ((st = one(dflt_text, &info->dflt)) != 0 || (st = one(lower_text, &info->lower)) != 0 ||
      (st = one(upper_text, &info->upper)) != 0)
    return st;
  // The flag is 1 for a strict bound, the same sense attype_read_info uses, so records from both
  // sources can be compared. Without a bound it stays 0 whatever the caller passed.
  if (lower_text != nullptr) info->lower_inclusive = lower_strict != 0 ? 1 : 0;
  if (upper_text != nullptr) info->upper_inclusive = upper_strict != 0 ? 1 : 0;
  if (enum_count == 0) return 0;
  auto *enums = static_cast<vob_value_t *>(stg_alloc(area, size_t(enum_count) * sizeof(vob_value_t)));
  if (enums == nullptr) return TBS_ST_ERROR;
  // Zeroed so that the release of a half-converted element below does not meet stray pointers.
  memset(enums, 0, size_t(enum_count) * sizeof(vob_value_t));
  info->enums = enums;
  for (int32_t i = 0; i < enum_count; ++i) {
    if ((st = val_str_to_value(info->vtype, enum_texts[i], area, &enums[i])) != 0) {
      // What the failed conversion allocated on the heap is released with the rest.
      if (area == STG_AREA_HEAP) {
        (void)val_free_value(&enums[i]);
        // Of three texts with the second failing, i is 1: the contents of element 1 are released
        // here, and attype_free_vinfo later takes element 0 and the block.
        info->enum_count = i;
      }
      return st;
    }
    info->enum_count = i + 1;
  }
  return 0;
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
  // The result is written on every path where there is somewhere to write it: the type on success,
  // 0 on failure, so the caller never keeps an old value.
  if (vtype != nullptr) *vtype = st == 0 ? got : 0;
  return st;
}

tbs_status_t attype_get_info(vobh_t v, tbs_dbid_t attype, stg_area_t area,
                             vob_attype_vinfo_t *vinfo) {
  static constexpr const char kName[] = "attype_get_info";
  // The caller's record is cleared first and filled only at the very end from the local one, so a
  // failure leaves zeros in it rather than pointers to memory that has been released.
  if (vinfo != nullptr) memset(vinfo, 0, sizeof *vinfo);
  vob_attype_vinfo_t info;
  memset(&info, 0, sizeof info);
  const tbs_status_t st = vob::objr::with_read(
      v, kName, vinfo != nullptr && area != nullptr, [&](Read &r) -> tbs_status_t {
        const tbs_status_t s = check_type(r, kName, attype, __LINE__);
        return s != 0 ? s : attype_read_info(r, attype, area, &info);
      }, kAttype);
  if (st != 0) {
    // Individual release is for the heap alone; partial results in another area remain there until
    // its owner disposes of it.
    if (area == STG_AREA_HEAP) (void)attype_free_vinfo(&info);
    return st;
  }
  *vinfo = info;
  return 0;
}

// For records whose values were allocated on the heap; it has no way to tell the area, so the
// caller must know. The record itself is not freed. Pointers and count are cleared along the way,
// so a second call after a success does nothing. The first failed release ends the call with the
// remainder still in place.
tbs_status_t attype_free_vinfo(vob_attype_vinfo_t *vinfo) {
  vob::trace_called(kAttype.subsystem, "attype_free_vinfo");
  if (vinfo == nullptr) return 0;
  for (vob_value_t **value : {&vinfo->dflt, &vinfo->lower, &vinfo->upper}) {
    const tbs_status_t st = free_heap_value(value);
    if (st != 0) return st;
  }
  if (vinfo->enums != nullptr) {
    // Runs up to `enum_count`, not to the size of the block, which is why the builders raise the
    // count only after each finished element.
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
        // Reads the information into the heap so that it can be released in full before returning,
        // whatever the outcome.
        if ((s = attype_read_info(r, attype, STG_AREA_HEAP, &info)) != 0) return s;
        // A value of another type would be stored under this type and read back as garbage;
        // refuse it before the bounds and enumeration, which alone would let it through.
        if (value->vtype != info.vtype) return wrong_vtype(r, kName, __LINE__);
        // The database keeps one constraint kind per type, so these branches do not compete. With
        // no bounds and no enumeration, `s` is still 0 and every value of the right type passes.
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
  // A null value is reported as TBS_ST_ERROR instead of the TBS_ST_EINVAL that the argument test
  // gives; other statuses pass unchanged.
  return value == nullptr && st == TBS_ST_EINVAL ? TBS_ST_ERROR : st;
}

tbs_status_t attype_next_objs(vobh_t v, tbs_dbid_t attype, tbs_dbid_t scope,
                              ob_cursor_t **cursor, int32_t maximum, tbs_dbid_t *objs,
                              int32_t *count) {
  static constexpr const char kName[] = "attype_next_objs";
  return attype_next_batch(v, kName, attype, scope, true, cursor, maximum, objs, count,
                    [&](Read &r, db_rcursor_h_t *position, int32_t *got) {
                      return db_attr_type_next_objs(r.dbh(), uint32_t(attype), uint32_t(scope),
                                                    0, position, maximum, objs, got);
                    });
}

tbs_status_t attype_val_next_objs(vobh_t v, tbs_dbid_t attype, const vob_value_t *value,
                                  tbs_dbid_t scope, int scope_flag, ob_cursor_t **cursor,
                                  int32_t maximum, tbs_dbid_t *objs, int32_t *count) {
  static constexpr const char kName[] = "attype_val_next_objs";
  // The batch worker knows nothing of `value`, so it is tested here, and this path makes the trace
  // entry and clears the count itself. The worker does both in the normal case, so the entry is
  // traced once either way.
  if (value == nullptr) {
    vob::trace_called(kAttype.subsystem, kName);
    if (count != nullptr) *count = 0;
    return vob::objr::invalid(kAttype, kName, __LINE__);
  }
  return attype_next_batch(v, kName, attype, scope, true, cursor, maximum, objs, count,
                    [&](Read &r, db_rcursor_h_t *position, int32_t *got) {
                      // The value is converted anew for every batch, inside the read transaction,
                      // and the converted form is released before the answer is returned, so
                      // nothing is carried between calls but the cursor.
                      db_attr_value_t db{};
                      const tbs_status_t st = val_value_to_dbvalue(r.vob(), value, &db);
                      // Negated so that attype_next_batch does not mistake it for a database
                      // status.
                      if (st != 0) return int32_t(-int32_t(st));
                      const int32_t answer = db_next_attr_value_objs(
                          r.dbh(), uint32_t(attype), &db, uint32_t(scope),
                          tbs_boolean_t(scope_flag != 0), position, maximum, objs, got);
                      (void)val_free_dbvalue(r.vob(), &db);
                      return answer;
                    });
}

tbs_status_t attype_next_types(vobh_t v, tbs_dbid_t attype, ob_cursor_t **cursor,
                               int32_t maximum, tbs_dbid_t *types, int32_t *count) {
  static constexpr const char kName[] = "attype_next_types";
  return attype_next_batch(v, kName, attype, 0, false, cursor, maximum, types, count,
                    [&](Read &r, db_rcursor_h_t *position, int32_t *got) {
                      return db_attr_type_next_types(r.dbh(), uint32_t(attype), position,
                                                     maximum, types, got);
                    });
}

tbs_status_t attype_attrs_exist(vobh_t v, tbs_dbid_t attype, int *exist) {
  static constexpr const char kName[] = "attype_attrs_exist";
  vob::trace_called(kAttype.subsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kAttypeModule)) return TBS_ST_ERROR;
  if (exist == nullptr) return vob::objr::invalid(kAttype, kName, __LINE__);
  *exist = 0;
  // One object is enough for an answer, so the batches have size 1. The cursor is kept across the
  // calls and must be closed when the loop is left before the end.
  ob_cursor_t *cursor = nullptr;
  do {
    tbs_dbid_t obj = 0;
    int32_t n = 0;
    const tbs_status_t st = attype_next_objs(v, attype, 0, &cursor, 1, &obj, &n);
    if (st != 0) {
      // A failure can leave the cursor open; its own closing status is dropped in favour of the
      // first error.
      if (cursor != nullptr) (void)ob_cursor_close(v, &cursor);
      return st;
    }
    if (cursor != nullptr && n > 0) {
      *exist = 1;
      return ob_cursor_close(v, &cursor);
    }
  } while (cursor != nullptr);
  return 0;
}

tbs_status_t attype_lookup_feature_level_attype(vobh_t v, tbs_dbid_t *attype) {
  static constexpr const char kName[] = "attype_lookup_feature_level_attype";
  vob::trace_called(kAttype.subsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kAttypeModule)) return TBS_ST_ERROR;
  if (attype == nullptr) return vob::objr::invalid(kAttype, kName, __LINE__);
  *attype = 0;
  tbs_dbid_t found = 0;
  // The well-known object is asked first; the lookups by name run only when it answers 0.
  tbs_status_t st = map_get_wk_obj(v, kWkFeatureLevel, &found);
  if (st != 0) return st;
  if (found == 0 && map_db_trans_in_progress(v) == 0) {
    st = map_obj_resolve_name(v, kAttypeMtypeAttype, kFeatureLevel, &found);
  } else if (found == 0) {
    // The raise of the feature level asks inside its own write transaction: a name lookup's
    // failure path would abort that transaction with it, so the caller's session handle is
    // asked directly and a missing type is only reported.
    db_db_h_t dbh = nullptr;
    // This status returns at once, whereas the name lookup's goes through the common test below;
    // in both cases `*attype` keeps the 0 set above.
    if ((st = map_get_dbh(v, 1, 1, &dbh)) != 0) return st;
    db_dbid_t dbid = 0;
    const int32_t db = db_obj_resolve_name(dbh, kAttypeMtypeAttype, kFeatureLevel, &dbid);
    // A missing type becomes TBS_ST_NOT_FOUND directly, without going through map_db_report_error
    // as other database failures do.
    if (db == DB_S_NOT_FOUND) st = TBS_ST_NOT_FOUND;
    else if (db != 0) st = map_db_report_error(v, db);
    found = dbid;
  }
  if (st != 0) return st;
  *attype = found;
  return 0;
}

// Answers 1 for equal and 0 for different, the opposite of the memcmp convention;
// val_quickcmp_value is read the same way here, with 0 meaning different. Two null records are
// equal, and one null differs from any record.
int attype_cmp_info(const vob_attype_vinfo_t *a, const vob_attype_vinfo_t *b) {
  vob::trace_called(kAttype.subsystem, "attype_cmp_info");
  if (a == b) return 1;
  if (a == nullptr || b == nullptr) return 0;
  if (a->vtype != b->vtype || val_quickcmp_value(a->dflt, b->dflt) == 0) return 0;
  // The flag is compared even when neither side has a bound. That works because both builders
  // start from zeroed records and leave it 0 for an absent bound; a record filled by other means
  // has to do the same.
  if (val_quickcmp_value(a->lower, b->lower) == 0 || a->lower_inclusive != b->lower_inclusive)
    return 0;
  if (val_quickcmp_value(a->upper, b->upper) == 0 || a->upper_inclusive != b->upper_inclusive)
    return 0;
  if (a->enum_count != b->enum_count) return 0;
  // Compared position by position, so the same values in another order count as a difference. The
  // equal counts tested above keep the index within both arrays.
  for (int32_t i = 0; i < a->enum_count; ++i)
    if (val_quickcmp_value(&a->enums[i], &b->enums[i]) == 0) return 0;
  return 1;
}

tbs_status_t attype_strs_to_vinfo(const char *vtype_text, const char *dflt_text,
                                  const char *lower_text, int lower_strict,
                                  const char *upper_text, int upper_strict,
                                  const char *const *enum_texts, int32_t enum_count,
                                  stg_area_t area, vob_attype_vinfo_t *vinfo) {
  static constexpr const char kName[] = "attype_strs_to_vinfo";
  vob::trace_called(kAttype.subsystem, kName);
  // A null `enum_texts` is accepted with a count of 0. On these refusals `vinfo` is left
  // untouched; once they are passed it is cleared, and it stays zero if the building fails.
  if (vinfo == nullptr || area == nullptr || enum_count < 0 ||
      (enum_count > 0 && enum_texts == nullptr))
    return vob::objr::invalid(kAttype, kName, __LINE__, TBS_ST_ERROR);
  memset(vinfo, 0, sizeof *vinfo);
  vob_attype_vinfo_t info;
  memset(&info, 0, sizeof info);
  tbs_status_t st = build_vinfo(vtype_text, dflt_text, lower_text, lower_strict, upper_text,
                                upper_strict, enum_texts, enum_count, area, &info);
  if (st != 0) {
    if (area == STG_AREA_HEAP) (void)attype_free_vinfo(&info);
    return st;
  }
  *vinfo = info;
  return 0;
}

}  // extern "C"
