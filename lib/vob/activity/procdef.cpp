// Process-definition reads: a definition by its instance uuid or by the version that holds it,
// only the holding version, its release, and the name of a state it names by object id.
#include "vob/activity/procdef.h"

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "obj_priv.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_db.h"

namespace {

using vob::objr::Facility;
using vob::objr::Read;
using vob::objr::with_read;
using vob::objr::with_release;

constexpr Facility kProcdef{"vob/procdef", "procdef"};

// Indexes of the module's table.
constexpr int kMsgCannotFetch = 2;
constexpr int kMsgCannotFree = 13;
constexpr int kMsgStateOid = 24;
constexpr int kMsgNoDefinition = 30;
constexpr int kMsgStateDbid = 59;

void cannot_fetch(vobh_t v) {
  imsg_print(IMSG_KIND_ERROR, _procdef_vob_msg_table_adr(), kMsgCannotFetch,
             map_get_any_vob_name(v));
}

// The definition of `uuid` inside `r`; a failure names the VOB before the failure path.
tbs_status_t fetch_in(Read &r, const tbs_uuid_t *uuid, tbs_dbid_t *version,
                      vob_procdef_rec_t **record) {
  // Results are collected in locals, so a failed fetch leaves the caller's outputs untouched.
  db_dbid_t holder = 0;
  vob_procdef_rec_t *got = nullptr;
  if (const int dst = db_process_get_procdef(r.dbh(), uuid, &holder, &got); dst != 0) {
    cannot_fetch(r.vob());
    return r.db_failed(dst, __LINE__);
  }
  *version = holder;
  *record = got;
  return 0;
}

// Ends the read that fetched `*record`: a failed end releases the record again.
tbs_status_t end_with(Read &r, vob_procdef_rec_t **record) {
  // finish_or runs this cleanup only when the end fails. Clearing the pointer keeps the caller
  // from holding, or freeing again, a record that is already released.
  return r.finish_or(__LINE__, [&](db_db_h_t dbh) {
    (void)db_process_free_procdef(dbh, *record);
    *record = nullptr;
  });
}

}  // namespace

extern "C" {

// The version is optional, the record required. Both outputs are cleared before the arguments are
// checked, so a refused call leaves 0 and null. On success the caller owns the record and returns
// it through procdef_free.
tbs_status_t procdef_fetch(vobh_t v, const tbs_uuid_t *uuid, tbs_dbid_t *version,
                           vob_procdef_rec_t **record) {
  if (version != nullptr) *version = 0;
  if (record != nullptr) *record = nullptr;
  return with_read(
      v, "procdef_fetch", uuid != nullptr && record != nullptr,
      [&](Read &r) {
        tbs_dbid_t holder = 0;
        if (tbs_status_t s = fetch_in(r, uuid, &holder, record); s != 0) return s;
        if (tbs_status_t s = end_with(r, record); s != 0) return s;
        // Written only once the read has ended well, so a version is never returned without its
        // record.
        if (version != nullptr) *version = holder;
        return tbs_status_t(0);
      },
      kProcdef);
}

// Works in two steps within one read: the version gives the instance uuid, and the uuid gives the
// definition.
tbs_status_t procdef_fetch_for_ver(vobh_t v, tbs_dbid_t version, tbs_uuid_t *uuid,
                                   vob_procdef_rec_t **record) {
  if (record != nullptr) *record = nullptr;
  return with_read(
      v, "procdef_fetch_for_ver", record != nullptr,
      [&](Read &r) {
        tbs_uuid_t instance{};
        if (const int dst = db_process_get_procdef_ver_uuid(r.dbh(), uint32_t(version), &instance);
            dst != 0) {
          // A version without a definition is the caller's case to tell, not a database
          // fault: no report of the database status.
          if (dst == DB_S_DBID_NOT_FOUND) {
            imsg_print(IMSG_KIND_ERROR, _procdef_vob_msg_table_adr(), kMsgNoDefinition);
            // Fails with the general error status, while other database statuses go through
            // db_failed.
            return r.failed(TBS_ST_ERROR, __LINE__);
          }
          cannot_fetch(v);
          return r.db_failed(dst, __LINE__);
        }
        // Needed only because fetch_in reports it; the caller already named the version.
        tbs_dbid_t holder = 0;
        if (tbs_status_t s = fetch_in(r, &instance, &holder, record); s != 0) return s;
        if (tbs_status_t s = end_with(r, record); s != 0) return s;
        // Set on success only. Unlike `record`, it isn't cleared at the start, so after a failure
        // it holds whatever the caller had there.
        if (uuid != nullptr) *uuid = instance;
        return tbs_status_t(0);
      },
      kProcdef);
}

tbs_status_t procdef_fetch_version(vobh_t v, const tbs_uuid_t *uuid, tbs_dbid_t *version) {
  if (version != nullptr) *version = 0;
  return with_read(
      v, "procdef_fetch_version", uuid != nullptr && version != nullptr,
      [&](Read &r) {
        // fetch_in always brings the record along with the version, so it has to be taken and
        // released here although only the version is wanted.
        tbs_dbid_t holder = 0;
        vob_procdef_rec_t *record = nullptr;
        if (tbs_status_t s = fetch_in(r, uuid, &holder, &record); s != 0) return s;
        // Released inside the transaction, through the handle that fetched it.
        (void)db_process_free_procdef(r.dbh(), record);
        // A plain finish is enough, as the record is already gone and a failed end has nothing
        // left to release.
        if (tbs_status_t s = r.finish(__LINE__); s != 0) return s;
        *version = holder;
        return tbs_status_t(0);
      },
      kProcdef);
}

// The pointer is passed by value and can't be cleared here, so the caller must not use it after a
// successful call.
tbs_status_t procdef_free(vobh_t v, vob_procdef_rec_t *record) {
  return with_release(
      v, "procdef_free", record != nullptr,
      [&](db_db_h_t dbh) -> tbs_status_t {
        const int dst = db_process_free_procdef(dbh, record);
        if (dst == 0) return 0;
        imsg_print(IMSG_KIND_ERROR, _procdef_vob_msg_table_adr(), kMsgCannotFree,
                   map_get_any_vob_name(v));
        return map_db_report_error_trace(v, dst, kProcdef.subsystem, kProcdef.module, __LINE__);
      },
      kProcdef);
}

// Resolves the oid to a dbid, then the dbid to a name. Either failure prints its own message and
// returns the same general error, not the status of the call that failed.
tbs_status_t procdef_get_state_name(vobh_t v, const tbs_oid_t *state, size_t size, char *buffer) {
  static constexpr const char kName[] = "procdef_get_state_name";
  vob::trace_called(kProcdef.subsystem, kName);
  if (state == nullptr || buffer == nullptr) return vob::objr::invalid(kProcdef, kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, kProcdef.module)) return TBS_ST_ERROR;
  // A size of 0 is accepted, but then not even the terminator may be written.
  if (size > 0) buffer[0] = '\0';
  tbs_dbid_t dbid = 0;
  if (map_obj_oid_to_dbid(v, state, &dbid) != 0) {
    char text[64];
    imsg_print(IMSG_KIND_ERROR, _procdef_vob_msg_table_adr(), kMsgStateOid,
               tbs_oid_to_str(state, text), map_get_any_vob_name(v));
    return TBS_ST_ERROR;
  }
  if (map_obj_get_name(v, dbid, size, buffer) != 0) {
    // Cleared a second time in case the failed call left part of a name behind.
    if (size > 0) buffer[0] = '\0';
    imsg_print(IMSG_KIND_ERROR, _procdef_vob_msg_table_adr(), kMsgStateDbid, unsigned(dbid),
               map_get_any_vob_name(v));
    return TBS_ST_ERROR;
  }
  return 0;
}

}  // extern "C"
