// Element types: the reads of an element type's own facts, its element meta-type, its
// preserve-time flag, its merge type and the attribute types its elements may carry.
#include "vob/access/eltype.h"

#include "db_server/db_procs.h"
#include "obj_priv.h"
#include "type_priv.h"
#include "vob/access/type.h"
#include "vob/object/obj.h"

namespace {

using vob::objr::Facility;
using vob::objr::Read;
using vob::objr::with_read;

constexpr Facility kEltypeEltype{"vob/eltype", "eltype"};
constexpr vob_mtype_t kEltypeMtype = 13;
constexpr vob_mtype_t kAttypeMtype = 15;
constexpr int kMsgAttypeNotAllowed = 1;
constexpr int32_t kAttypeBatch = 8;
constexpr uint32_t kEltypeFlagPreserveTime = 0x10;

// The manager name is not returned; the database wants room for it all the same.
constexpr int32_t kEltypeMgrNameSize = 256;

// While "vob/eltype" traces at level 1 the reads first check that they were given an element
// type; a refusal is an internal error and 1001.  Without tracing they read on.
tbs_status_t eltype_debug_validate(vobh_t v, Read &r, const char *routine, tbs_dbid_t eltype) {
  if (!imsg_trace_wanted(kEltypeEltype.subsystem, 1)) return 0;
  if (eltype == 0)
    return r.failed(vob::objr::invalid(kEltypeEltype, routine, __LINE__, TBS_ST_ERROR), __LINE__);
  vob_mtype_t m = 0;
  const tbs_status_t st = r.check(vob::objr::mtype_of(v, eltype, &m), __LINE__);
  if (st != 0 || m == kEltypeMtype) return st;
  return r.failed(vob::objr::not_supported(kEltypeEltype, routine, m, __LINE__), __LINE__);
}

// The same check for the attribute type of eltype_check_attype.
tbs_status_t debug_validate_attype(vobh_t v, Read &r, const char *routine, tbs_dbid_t attype) {
  if (!imsg_trace_wanted(kEltypeEltype.subsystem, 1)) return 0;
  if (attype == 0)
    return r.failed(vob::objr::invalid(kEltypeEltype, routine, __LINE__, TBS_ST_ERROR), __LINE__);
  vob_mtype_t m = 0;
  const tbs_status_t st = r.check(vob::objr::mtype_of(v, attype, &m), __LINE__);
  if (st != 0 || m == kAttypeMtype) return st;
  return r.failed(vob::objr::not_supported(kEltypeEltype, routine, m, __LINE__), __LINE__);
}

// The element meta-type from the type info, inside the caller's read.
tbs_status_t elem_mtype(Read &r, tbs_dbid_t eltype, vob_mtype_t *mtype) {
  vob_occurs_t occurs = 0;
  char mgr[kEltypeMgrNameSize];
  return r.check_db(db_type_get_info(r.dbh(), eltype, &occurs, mtype, sizeof mgr, mgr),
                    __LINE__);
}

}  // namespace

extern "C" {

tbs_status_t eltype_get_info(vobh_t v, tbs_dbid_t eltype, vob_mtype_t *mtype,
                             int *preserve_time) {
  static const char kName[] = "eltype_get_info";
  vob_mtype_t got = 0;
  uint32_t flags = 0;
  const tbs_status_t st =
      with_read(v, kName, mtype != nullptr && preserve_time != nullptr, [&](Read &r) {
        tbs_status_t s = eltype_debug_validate(v, r, kName, eltype);
        if (s == 0) s = elem_mtype(r, eltype, &got);
        if (s == 0) s = r.check(map_obj_get_flags(v, eltype, &flags), __LINE__);
        return s;
      }, kEltypeEltype);
  if (st == 0) {
    *mtype = got;
    *preserve_time = (flags & kEltypeFlagPreserveTime) != 0 ? 1 : 0;
  }
  return st;
}

tbs_status_t eltype_get_elem_mtype(vobh_t v, tbs_dbid_t eltype, vob_mtype_t *mtype) {
  static const char kName[] = "eltype_get_elem_mtype";
  vob_mtype_t got = 0;
  const tbs_status_t st = with_read(v, kName, mtype != nullptr, [&](Read &r) {
    tbs_status_t s = eltype_debug_validate(v, r, kName, eltype);
    if (s == 0) s = elem_mtype(r, eltype, &got);
    return s;
  }, kEltypeEltype);
  if (mtype != nullptr) *mtype = st == 0 ? got : 0;
  return st;
}

tbs_status_t eltype_get_mergetype(vobh_t v, tbs_dbid_t eltype, int32_t *merge_type) {
  static const char kName[] = "eltype_get_mergetype";
  int got = 0;
  const tbs_status_t st = with_read(v, kName, merge_type != nullptr, [&](Read &r) {
    tbs_status_t s = eltype_debug_validate(v, r, kName, eltype);
    if (s == 0) s = r.check(obj_get_mergetype(v, eltype, &got), __LINE__);
    return s;
  }, kEltypeEltype);
  if (st == 0) *merge_type = got;
  return st;
}

tbs_status_t eltype_check_attype(vobh_t v, tbs_dbid_t eltype, tbs_dbid_t attype) {
  static const char kName[] = "eltype_check_attype";
  return with_read(v, kName, true, [&](Read &r) {
    tbs_status_t s = eltype_debug_validate(v, r, kName, eltype);
    if (s == 0) s = debug_validate_attype(v, r, kName, attype);
    if (s != 0) return s;
    ob_cursor_t *cursor = nullptr;
    do {
      tbs_dbid_t batch[kAttypeBatch];
      int32_t n = 0;
      s = type_next_attr_types(v, eltype, &cursor, kAttypeBatch, batch, &n);
      if (s != 0) return r.failed(s, __LINE__);
      for (int32_t i = 0; i < n && cursor != nullptr; ++i)
        if (batch[i] == attype) {
          vob::type::close_quietly(v, &cursor);
          return tbs_status_t(0);
        }
    } while (cursor != nullptr);
    char at_name[256] = "";
    char el_name[256] = "";
    (void)map_obj_get_name(v, attype, sizeof at_name, at_name);
    (void)map_obj_get_name(v, eltype, sizeof el_name, el_name);
    imsg_print(IMSG_KIND_ERROR, _eltype_vob_msg_table_adr(), kMsgAttypeNotAllowed, at_name,
               el_name);
    return r.failed(TBS_ST_ERROR, __LINE__);
  }, kEltypeEltype);
}

}  // extern "C"
