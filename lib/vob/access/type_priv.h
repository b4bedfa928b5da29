// Private to the type module (lib/vob/access/type*.cpp, trtype.cpp): its facility, the kind
// lists, the debug validation of one type and the cursor members reading a type's lists.
#ifndef VOB_ACCESS_TYPE_PRIV_H
#define VOB_ACCESS_TYPE_PRIV_H

#include "ob_cursor_priv.h"
#include "obj_priv.h"
#include "vob/access/type.h"

namespace vob::type {

using objr::Facility;
using objr::Read;

inline constexpr Facility kType{"vob/type", "type"};
inline constexpr uint32_t kFlagPreserveTime = 0x10;
inline constexpr uint32_t kFlagVerbose = 0x20;
inline constexpr uint32_t kFlagSharedMastership = 0x80;
inline constexpr uint32_t kFlagGlobal = 0x4000;
inline constexpr uint32_t kFlagLocalCopy = 0x8000;
inline constexpr vob_mtype_t kMtypeElemType = 13;
inline constexpr vob_mtype_t kMtypeBrType = 14;
inline constexpr vob_mtype_t kMtypeAtType = 15;
inline constexpr vob_mtype_t kMtypeHlType = 16;
inline constexpr vob_mtype_t kMtypeTrType = 17;
inline constexpr vob_mtype_t kMtypeLbType = 20;
inline constexpr vob_mtype_t kMtypeAcType = 27;
// Indexes of the general table.
inline constexpr int kVobTypeObsolete = 12;
inline constexpr int kVobTransInProgress = 16;
inline constexpr int kVobRedefinePredefinedEltype = 46;
inline constexpr int kVobCantDuplicate = 47;
// The common table's "String buffer too small.\n".
inline constexpr int kCommonBufferTooSmall = 45;
// The manager-name buffer every type-info read passes.
inline constexpr int32_t kMgrNameSize = 256;

inline bool has_master_kind(vob_mtype_t m) {
  return m == 15 || m == 16 || m == 20 || m == 27 || m == 29;
}
inline bool may_be_global(vob_mtype_t m) {
  return m == 13 || m == 14 || m == 15 || m == 16 || m == 20;
}
inline bool is_type_kind(vob_mtype_t m) {
  return (m >= 13 && m <= 18) || m == 20 || m == 27 || m == 29 || m == 43 || m == 44;
}

// "Operation "%s" not supported for object of type "%s"." logged, after the failure path.
inline tbs_status_t refuse_kind(Read &r, const char *routine, vob_mtype_t m, int line) {
  return r.failed(objr::not_supported(kType, routine, m, line), line);
}

// The meta-type check of one type: `ok` says which kinds the routine takes.  A missing type
// is "Invalid input arguments" (1001 like the kind refusal).
template <class Ok>
tbs_status_t check_kind(vobh_t v, Read &r, const char *routine, tbs_dbid_t type, Ok ok,
                        vob_mtype_t *mtype = nullptr) {
  if (type == 0) return r.failed(objr::invalid(kType, routine, __LINE__, TBS_ST_ERROR), __LINE__);
  vob_mtype_t m = 0;
  const tbs_status_t st = r.check(objr::mtype_of(v, type, &m), __LINE__);
  if (st != 0) return st;
  if (mtype != nullptr) *mtype = m;
  return ok(m) ? 0 : refuse_kind(r, routine, m, __LINE__);
}

// The debug validation: while "vob/type" traces at level 1, that the type is given and of a
// type meta-type (or of the kinds `ok` takes).  Without tracing nothing is read.
template <class Ok>
tbs_status_t debug_validate(vobh_t v, Read &r, const char *routine, tbs_dbid_t type, Ok ok) {
  if (!imsg_trace_wanted(kType.subsystem, 1)) return 0;
  return check_kind(v, r, routine, type, ok);
}
inline tbs_status_t debug_validate(vobh_t v, Read &r, const char *routine, tbs_dbid_t type) {
  return debug_validate(v, r, routine, type, is_type_kind);
}

// A next-batch member of the type module: the entry trace and handle check, the arguments,
// then one batch of the shared cursor step through `db(dbh, &position, &got)`.
template <class Db>
tbs_status_t next_list(vobh_t v, const char *routine, const char *subsystem, tbs_dbid_t type,
                       ob_cursor_t **cursor, int32_t batch, const tbs_dbid_t *out,
                       int32_t *count, Db db) {
  trace_called(subsystem, routine);
  if (!check_handle(v, kType.module, __LINE__)) return TBS_ST_ERROR;
  const Facility f{subsystem, kType.module};
  if (type == 0 || cursor == nullptr || batch <= 0 || out == nullptr || count == nullptr)
    return objr::invalid(f, routine, __LINE__);
  const cursor::Member m{routine, subsystem, kType.module, MAP_DB_AREA_VOB};
  return cursor::next_batch(
      v, m, cursor, batch, count,
      [&](db_db_h_t dbh, db_rcursor_h_t *position, int32_t *got) -> tbs_status_t {
        const int dst = db(dbh, position, got);
        return dst != 0 ? map_db_report_error_trace(v, dst, subsystem, kType.module, __LINE__)
                        : 0;
      });
}

// The shape of a write: as objr::with_read, in a write transaction.
template <class Body>
tbs_status_t with_write(vobh_t v, const char *routine, bool args_ok, Body body,
                        const Facility &f = kType) {
  trace_called(f.subsystem, routine);
  if (!args_ok) return objr::invalid(f, routine, __LINE__);
  if (!check_handle(v, f.module, __LINE__)) return TBS_ST_ERROR;
  Read w(v, routine, f);
  tbs_status_t st = w.check(w.start_write(), __LINE__);
  if (st == 0) st = body(w);
  if (st != 0 || !w.started()) return st;
  return w.finish(__LINE__);
}

// Closes a cursor the caller stops early; a failure to close is the internal error
// "Unexpected error." and leaves the result alone.
inline void close_quietly(vobh_t v, ob_cursor_t **cursor) {
  if (*cursor == nullptr) return;
  if (ob_cursor_close(v, cursor) != 0) (void)objr::unexpected(kType, __LINE__);
}

}  // namespace vob::type

#endif
