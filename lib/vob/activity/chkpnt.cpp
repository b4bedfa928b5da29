// Checkpoint reads: a checkpoint's record and the change-set modification counts it froze, in
// the caller's area or as the database client's own allocation, and their release.
#include "vob/activity/chkpnt.h"

#include <cstring>

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "ver_priv.h"
#include "vob/session/map_db.h"

namespace {
namespace chkpnt {

using vob::objr::Facility;
using vob::objr::Read;
using vob::objr::with_read;

// Given to each read, kind check and release below, so that their errors are all reported under
// the same subsystem and module.
constexpr Facility kChkpnt{"vob/chkpnt", "chkpnt"};
constexpr vob_mtype_t kMtypeCheckpoint = 33;

// Called first inside each read, so an object of another kind is rejected before the database
// client is asked for checkpoint data.
tbs_status_t check_checkpoint(Read &r, const char *routine, tbs_dbid_t checkpoint) {
  return vob::verr::check_kind(r, kChkpnt, routine, checkpoint,
                               [](vob_mtype_t m) { return m == kMtypeCheckpoint; });
}

// A text of the client's record in `area`; a null text stays null.
bool copy_text(stg_area_t area, const char *text, char **out) {
  *out = text != nullptr ? stg_area_strdup(area, text) : nullptr;
  // False only if there was a text and the area couldn't hold it; a null text counts as copied.
  return text == nullptr || *out != nullptr;
}

// A release's database status, reported.
tbs_status_t released(vobh_t v, int dst, int line) {
  // A database status of zero becomes success; anything else is reported and turned into the
  // status the caller gets.
  return dst != 0 ? map_db_report_error_trace(v, dst, kChkpnt.subsystem, kChkpnt.module, line) : 0;
}

}  // namespace chkpnt
}  // namespace

extern "C" {

// Reads a checkpoint's record. With STG_AREA_HEAP the caller receives the client's own allocation
// and gives it back through chkpnt_free_info; with another area the texts are copies belonging to
// that area. A null `info` is allowed and only tests that the record can be read.
tbs_status_t chkpnt_get_info(vobh_t v, tbs_dbid_t checkpoint, stg_area_t area,
                             vob_checkpoint_info_t *info) {
  static constexpr const char kName[] = "chkpnt_get_info";
  // Cleared before any check, so the caller finds zeros and null texts after a failure.
  if (info != nullptr) memset(info, 0, sizeof *info);
  return vob::objr::with_read(
      v, kName, info == nullptr || area != STG_AREA_NULL,
      [&](vob::objr::Read &r) {
        if (tbs_status_t s = chkpnt::check_checkpoint(r, kName, checkpoint); s != 0) return s;
        vob_checkpoint_info_t got{};
        if (const int dst = db_checkpoint_get_info(r.dbh(), uint32_t(checkpoint), &got); dst != 0)
          return r.db_failed(dst, __LINE__);
        // Kept because the record is still to be released after the read has been finished.
        db_db_h_t dbh = r.dbh();
        // If the read can't be finished, the callback releases `got`; the code after it does so
        // only on success, so it is freed once.
        if (tbs_status_t s =
                r.finish_or(__LINE__, [&](db_db_h_t h) { (void)db_checkpoint_free_info(h, &got); });
            s != 0)
          return s;
        // The record isn't released here, as its ownership passes to the caller.
        if (info != nullptr && area == STG_AREA_HEAP) {
          *info = got;
          return tbs_status_t(0);
        }
        bool copied = true;
        if (info != nullptr) {
          info->dbid = got.dbid;
          info->kind = got.kind;
          // The second text is tried only if the first was copied.
          copied = chkpnt::copy_text(area, got.name, &info->name) &&
                   chkpnt::copy_text(area, got.text, &info->text);
        }
        (void)db_checkpoint_free_info(dbh, &got);
        if (!copied) {
          // Clears pointers to texts that may already have been copied, so a failed call hands out
          // no half-filled record.
          memset(info, 0, sizeof *info);
          return r.failed(TBS_ST_ENOMEM, __LINE__);
        }
        return tbs_status_t(0);
      },
      chkpnt::kChkpnt);
}

tbs_status_t chkpnt_free_info(vobh_t v, vob_checkpoint_info_t *info) {
  return vob::objr::with_release(
      v, "chkpnt_free_info", info != nullptr,
      [&](db_db_h_t dbh) {
        const int dst = db_checkpoint_free_info(dbh, info);
        // Only a successful release clears the record, so its pointers can't be used or released
        // again.
        if (dst == 0) memset(info, 0, sizeof *info);
        return chkpnt::released(v, dst, __LINE__);
      },
      chkpnt::kChkpnt);
}

// Follows the same ownership rule as chkpnt_get_info, but needs both outputs. They are set
// together and only at the end, so a failure leaves a null array and a count of zero.
tbs_status_t chkpnt_get_cset_list(vobh_t v, tbs_dbid_t checkpoint, stg_area_t area,
                                  vob_checkpoint_cset_list_t **entries, uint32_t *count) {
  static constexpr const char kName[] = "chkpnt_get_cset_list";
  if (entries != nullptr) *entries = nullptr;
  if (count != nullptr) *count = 0;
  return vob::objr::with_read(
      v, kName, entries != nullptr && count != nullptr && area != STG_AREA_NULL,
      [&](vob::objr::Read &r) {
        if (tbs_status_t s = chkpnt::check_checkpoint(r, kName, checkpoint); s != 0) return s;
        uint32_t n = 0;
        vob_checkpoint_cset_list_t *got = nullptr;
        if (const int dst = db_checkpoint_get_cset_list(r.dbh(), uint32_t(checkpoint), &n, &got);
            dst != 0)
          return r.db_failed(dst, __LINE__);
        db_db_h_t dbh = r.dbh();
        if (tbs_status_t s = r.finish_or(
                __LINE__, [&](db_db_h_t h) { (void)db_checkpoint_free_cset_list(h, n, got); });
            s != 0)
          return s;
        // Array and count must later go back together through chkpnt_free_cset_list, which passes
        // both to the client.
        if (area == STG_AREA_HEAP) {
          *entries = got;
          *count = n;
          return tbs_status_t(0);
        }
        vob_checkpoint_cset_list_t *copy = nullptr;
        // An empty list allocates nothing and is returned as null with count 0, which is a
        // success.
        if (n > 0) {
          copy = static_cast<vob_checkpoint_cset_list_t *>(stg_alloc(area, n * sizeof *copy));
          // A plain byte copy of the entries; the client's array is released right after, whether
          // or not the allocation worked.
          if (copy != nullptr) memcpy(copy, got, n * sizeof *copy);
        }
        (void)db_checkpoint_free_cset_list(dbh, n, got);
        // A null copy is a failure only when there were entries to hold.
        if (n > 0 && copy == nullptr) return r.failed(TBS_ST_ENOMEM, __LINE__);
        *entries = copy;
        *count = n;
        return tbs_status_t(0);
      },
      chkpnt::kChkpnt);
}

tbs_status_t chkpnt_free_cset_list(vobh_t v, vob_checkpoint_cset_list_t *entries, uint32_t count) {
  // An empty list is handed out as a null array: releasing it is no fault.
  return vob::objr::with_release(
      v, "chkpnt_free_cset_list", entries != nullptr || count == 0,
      [&](db_db_h_t dbh) {
        // The count must be the one that came with the array, since the client's release takes
        // both.
        return chkpnt::released(v, db_checkpoint_free_cset_list(dbh, count, entries), __LINE__);
      },
      chkpnt::kChkpnt);
}

}  // extern "C"
