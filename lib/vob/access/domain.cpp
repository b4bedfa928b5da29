// Domain reads: a domain's id, the lookup by id over every domain object, the caller's own
// domain with its memo in the VOB handle, the refusal of an id already held, and the module's
// message table.
#include "vob/access/domain.h"

#include <cstring>

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "domain_priv.h"
#include "msg_rows.h"
#include "obj_priv.h"
#include "tbs/tbs_ident.h"
#include "vob/object/ob_d.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/obj_v.h"

namespace {

using vob::objr::Read;

// Callers pick a text by its position here, not by its id: kMsgNotFound is 2 and selects the third
// row, whose id is 3. The kMsg constants in domain_priv.h must therefore follow this order, and a
// row inserted in the middle would silently shift every later text. The %s arguments are matched
// by order only, so changing a text means checking its imsg_print calls.
constexpr vob::MsgRow kDomainRows[] = {
    /* 0 */ {1, "Changed properties of domain."},
    /* 1 */ {2, "Domain \"%s\" already has domain id \"%s\".\n"},
    /* 2 */ {3, "Domain with id \"%s\" not found.\n"},
    /* 3 */ {4, "Unable to get domain object for current domain.\n"},
    /* 4 */ {5, "<object not available>"},
    /* 5 */ {6, "Destroyed domain \"%s\".\n"},
};
constexpr size_t kDomainCount = sizeof kDomainRows / sizeof kDomainRows[0];
// Adding or removing a row stops the build here, so the count and the kMsg indexes can be brought
// into line in the same change.
static_assert(kDomainCount == 6);
static_assert(vob::ids_ascending(kDomainRows));
constexpr vob::MsgColumns<kDomainCount> kDomainColumns(kDomainRows);

// The table holds pointers into kDomainColumns rather than copies; both have static storage, so
// the address handed out below stays valid for the whole run.
const imsg_msg_table_t kDomainTable = {"vob_lib",
                                       "vob/domain",
                                       58,
                                       kDomainCount,
                                       kDomainColumns.texts.data(),
                                       kDomainColumns.ids.data()};

using vob::domain::kDomain;
using vob::domain::kMtypeDomain;

// Index of "Can't perform operation "%s" while transaction in progress." in the general table.
constexpr int kDomainVobInTrans = 16;
// Domains read per cursor batch while looking for an id.
constexpr int32_t kLookupBatch = 8;

}  // namespace

namespace vob::domain {

// A result of 0 proves the kind only while tracing is on; untraced, an object of another kind
// passes as well, so callers must not use this as their type check. When traced, a failed
// meta-type read is returned as it is.
tbs_status_t check_is_domain(vobh_t v, tbs_dbid_t obj, const char *routine, int line) {
  if (!imsg_trace_wanted(kDomain.subsystem, 1)) return 0;
  vob_mtype_t m = 0;
  if (tbs_status_t st = objr::mtype_of(v, obj, &m); st != 0) return st;
  return m == kMtypeDomain ? 0 : objr::not_supported(kDomain, routine, m, line);
}

}  // namespace vob::domain

extern "C" {

const imsg_msg_table_t *_domain_vob_msg_table_adr(void) { return &kDomainTable; }

// Who owns the result depends on `area`. With STG_AREA_HEAP the caller receives the client's own
// text and gives it back through domain_free_info; with another area it receives a copy that lives
// in that area.
tbs_status_t domain_get_info(vobh_t v, tbs_dbid_t domain, stg_area_t area,
                             vob_domain_info_t *info) {
  static const char kName[] = "domain_get_info";
  return vob::objr::with_read(
      v, kName, v != nullptr && domain != 0 && area != STG_AREA_NULL && info != nullptr,
      [&](Read &r) {
        if (tbs_status_t s = r.check(vob::domain::check_is_domain(v, domain, kName, __LINE__),
                                     __LINE__);
            s != 0)
          return s;
        char *got = nullptr;
        if (int dst = db_domain_get_info(r.dbh(), uint32_t(domain), &got); dst != 0)
          return r.db_failed(dst, __LINE__);
        // No copy is made here, so the text must not be freed in this branch. A null text is
        // passed on as null, whereas the copying branch below turns it into an empty string.
        if (area == STG_AREA_HEAP) {
          *info = got;
          return tbs_status_t(0);
        }
        // A copy in the caller's area; the client's text goes at once.
        char *copy = stg_area_strdup(area, got != nullptr ? got : "");
        // The client's text is freed before the copy is tested, so a failed allocation does not
        // leak it.
        if (int dst = db_domain_free_info(r.dbh(), &got); dst != 0)
          return r.db_failed(dst, __LINE__);
        if (copy == nullptr) return r.failed(TBS_ST_ENOMEM, __LINE__);
        *info = copy;
        return tbs_status_t(0);
      },
      kDomain);
}

// This does not go through with_read, so it traces, tests its arguments and checks the handle
// itself, then fetches the database handle directly.
tbs_status_t domain_free_info(vobh_t v, vob_domain_info_t *info) {
  vob::trace_called(kDomain.subsystem, "domain_free_info");
  if (v == nullptr || info == nullptr)
    return vob::objr::invalid(kDomain, "domain_free_info", __LINE__);
  if (!VOB_CHECK_HANDLE(v, kDomain.module)) return TBS_ST_ERROR;
  db_db_h_t dbh = nullptr;
  if (tbs_status_t st = map_get_dbh(v, 1, 0, &dbh); st != 0) return st;
  const int dst = db_domain_free_info(dbh, info);
  return dst != 0 ? map_db_report_error(v, dst) : 0;
}

// The ids are compared one by one in a walk over the domain objects, so the cost grows with their
// number and each comparison needs a database read. `*domain` is written only on a match.
tbs_status_t domain_lookup_id(vobh_t v, const char *id, int quiet, tbs_dbid_t *domain) {
  static const char kName[] = "domain_lookup_id";
  return vob::objr::with_read(
      v, kName, v != nullptr && id != nullptr && id[0] != '\0' && domain != nullptr,
      [&](Read &r) {
        ob_cursor_t *cursor = nullptr;
        tbs_dbid_t batch[kLookupBatch] = {};
        tbs_dbid_t found = 0;
        tbs_status_t st = 0;
        do {
          int32_t count = 0;
          st = ob_next_objs(v, kMtypeDomain, &cursor, kLookupBatch, batch, &count);
          // A null cursor after the call marks the end of the walk, and it ends the loop with `st`
          // still 0, which is how "not found" is told apart from a failure.
          if (st != 0 || cursor == nullptr) break;
          for (int32_t i = 0; i < count && found == 0; ++i) {
            char *got = nullptr;
            if (int dst = db_domain_get_info(r.dbh(), uint32_t(batch[i]), &got); dst != 0) {
              // The break leaves only the inner loop; the nonzero `st` then ends the outer one, so
              // the cursor is still closed below.
              st = map_db_report_error_trace(v, dst, kDomain.subsystem, kDomain.module, __LINE__);
              break;
            }
            if (got != nullptr && std::strcmp(got, id) == 0) found = batch[i];
            (void)db_domain_free_info(r.dbh(), &got);
          }
        } while (st == 0 && found == 0);
        // A match or a failure can leave the walk part way with its cursor open; after a complete
        // walk it is already null.
        if (cursor != nullptr) (void)ob_cursor_close(v, &cursor);
        if (st != 0) return r.failed(st, __LINE__);
        if (found == 0) {
          // A complete walk is a good read: the transaction ends rather than aborts, so that
          // a caller's transaction (the creation's duplicate check) goes on.
          if (quiet == 0) imsg_print(IMSG_KIND_ERROR, &kDomainTable, vob::domain::kMsgNotFound, id);
          // The two codes matter to callers: domain_check_data passes quiet as 1 and relies on
          // TBS_ST_NOT_FOUND to recognise a free id.
          return r.finish(__LINE__, quiet != 0 ? TBS_ST_NOT_FOUND : TBS_ST_ERROR);
        }
        *domain = found;
        return tbs_status_t(0);
      },
      kDomain);
}

// The memo in the handle is asked first and the full walk runs only on a miss, after which its
// result is stored for the next call.
tbs_status_t domain_lookup_curr(vobh_t v, int quiet, tbs_dbid_t *domain) {
  static const char kName[] = "domain_lookup_curr";
  vob::trace_called(kDomain.subsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kDomain.module)) return TBS_ST_ERROR;
  if (domain == nullptr) return vob::objr::invalid(kDomain, kName, __LINE__);
  if (map_db_trans_in_progress(v) != 0) {
    tbs_log_int_error(kDomain.subsystem, vob::vob_table(), kDomainVobInTrans, kDomain.module,
                      __LINE__, nullptr, kName);
    return TBS_ST_ERROR;
  }
  const char *mine = nullptr;
  if (int st = tbs_get_my_domain_id(&mine); st != 0) return tbs_status_t(st);
  // Any nonzero answer counts as a miss and leads to the walk; it is not returned to the caller.
  if (map_get_curr_domain_dbid(v, mine, domain) == 0) return 0;
  tbs_dbid_t found = 0;
  tbs_status_t st = domain_lookup_id(v, mine, quiet, &found);
  if (st != 0) {
    if (quiet == 0) imsg_print(IMSG_KIND_ERROR, &kDomainTable, vob::domain::kMsgNoCurrent);
    return st;
  }
  // If the memo cannot be stored the call fails, although the domain was found, and `found` is not
  // handed out.
  if ((st = map_set_curr_domain_dbid(v, mine, found)) != 0) return st;
  *domain = found;
  return 0;
}

// The lookup's outcome is turned round: not finding the id is success. Any holder counts, so
// giving a domain the id it already has is refused too.
tbs_status_t domain_check_data(vobh_t v, const char *id) {
  static const char kName[] = "domain_check_data";
  return vob::objr::with_read(
      v, kName, id != nullptr,
      [&](Read &r) {
        tbs_dbid_t held = 0;
        // The lookup must be quiet: otherwise a free id would print an error and come back as
        // TBS_ST_ERROR, and would be refused below.
        tbs_status_t st = domain_lookup_id(v, id, 1, &held);
        if (st == TBS_ST_NOT_FOUND) return tbs_status_t(0);
        if (st != 0) return r.failed(st, __LINE__);
        char name[1024] = "";
        if ((st = r.check(map_obj_get_name(v, held, sizeof name, name), __LINE__)) != 0) return st;
        imsg_print(IMSG_KIND_ERROR, &kDomainTable, vob::domain::kMsgIdHeld, name, id);
        return r.failed(TBS_ST_ERROR, __LINE__);
      },
      kDomain);
}

}  // extern "C"
