// The lookup of a hyperlink by its id string, full ("type@dbid@vob") or short ("type@dbid").
#include <cstring>

#include "hlink_priv.h"
#include "vob/session/mfs.h"

namespace {

using vob::hlinkr::IdParts;
using vob::hlinkr::kHlinkV;
using vob::objr::Read;

// Resolves a hyperlink id string to a database id, and for the full form to a VOB handle as well.
// Both entry points parse the string, refuse malformed text through invalid_id, and treat number 0
// as not found before any VOB is read. They then share lookup_in, which takes the number as a
// database id and confirms in one read that the object is a hyperlink of the named type.
constexpr const char kHlinkVModule[] = "hlink_v";
constexpr vob_mtype_t kHlinkVMtypeHlink = 10;
constexpr vob_mtype_t kHlinkVMtypeHltype = 16;
constexpr int kHlinkInvalidId = 0;

// The not-found answer.
tbs_status_t not_found(vobh_t *vobh, tbs_dbid_t *hlink) {
  // The short form has no handle to clear and passes NULL.
  if (vobh != nullptr) *vobh = nullptr;
  *hlink = 0;
  return TBS_ST_NOT_FOUND;
}

tbs_status_t invalid_id(const char *text, int quiet, vobh_t *vobh, tbs_dbid_t *hlink) {
  if (vobh != nullptr) *vobh = nullptr;
  *hlink = 0;
  // A quiet caller gets malformed text reported as plain not found, with no message; otherwise the
  // text is printed and the answer is an error.
  if (quiet) return TBS_ST_NOT_FOUND;
  imsg_print(IMSG_KIND_ERROR, _hlink_vob_msg_table_adr(), kHlinkInvalidId, text);
  return TBS_ST_ERROR;
}

// The hyperlink `number` of type `type` in `v`; the not-found answer when it is not one.
tbs_status_t lookup_in(vobinfo_t *v, const char *routine, const IdParts &id, tbs_dbid_t *hlink) {
  tbs_dbid_t found = 0;
  const tbs_status_t st = vob::objr::with_read(
      v, routine, true,
      [&](Read &r) {
        vob_mtype_t m = 0;
        const int32_t db = db_obj_get_mtype(r.dbh(), tbs_dbid_t(id.number), &m);
        if (db == DB_S_DBID_NOT_FOUND) return r.finish(__LINE__, TBS_ST_NOT_FOUND);
        if (db != 0) return r.db_failed(db, __LINE__);
        // Database ids are shared by objects of other kinds, so a number that exists may still not
        // be a hyperlink.
        if (m != kHlinkVMtypeHlink) return r.finish(__LINE__, TBS_ST_NOT_FOUND);
        // Asked directly: a name the VOB does not know is an answer here.
        db_dbid_t type = 0;
        const int32_t named = db_obj_resolve_name(r.dbh(), kHlinkVMtypeHltype, id.type, &type);
        if (named == DB_S_NOT_FOUND) return r.finish(__LINE__, TBS_ST_NOT_FOUND);
        if (named != 0) return r.db_failed(named, __LINE__);
        tbs_dbid_t actual = 0;
        const tbs_status_t got = map_obj_get_type(v, tbs_dbid_t(id.number), &actual);
        if (got != 0) return r.check(got, __LINE__);
        // The type name must agree with the object: if 12 is a hyperlink of type A, "B@12" is not
        // found.
        if (actual != type) return r.finish(__LINE__, TBS_ST_NOT_FOUND);
        // Set after the last check, so the other exits leave *hlink at 0.
        found = tbs_dbid_t(id.number);
        return 0;
      },
      kHlinkV);
  *hlink = found;
  return st;
}

}  // namespace

extern "C" {

tbs_status_t hlink_lookup_idstr(const char *idstr, int quiet, vobh_t *vobh, tbs_dbid_t *hlink) {
  static constexpr const char kName[] = "hlink_lookup_idstr";
  vob::trace_called(vob::hlinkr::kHlinkSubsystem, kName);
  if (idstr == nullptr || vobh == nullptr || hlink == nullptr)
    return vob::objr::invalid(kHlinkV, kName, __LINE__);
  IdParts id;
  if (!vob::hlinkr::parse_idstr(idstr, &id)) return invalid_id(idstr, quiet, vobh, hlink);
  if (id.number == 0) return not_found(vobh, hlink);
  const char *pname = id.vob != nullptr ? id.vob : ".";
  vobh_t v = nullptr;
  // The VOB part is tried as a pathname first and as a VOB tag second; without one, "." selects
  // the VOB of the current directory.
  if (map_mount_pname_to_vobh(pname, 1, quiet, &v) != 0 || v == nullptr) {
    v = nullptr;
    if (map_vob_tag_to_vobh(pname, 1, &v) != 0 || v == nullptr) return not_found(vobh, hlink);
  }
  const tbs_status_t st = lookup_in(v, kName, id, hlink);
  if (st == TBS_ST_NOT_FOUND) return not_found(vobh, hlink);
  if (st != 0) return st;
  *vobh = v;
  return 0;
}

tbs_status_t hlink_lookup_short_idstr(vobh_t v, const char *idstr, int quiet,
                                      tbs_dbid_t *hlink) {
  // Traced under the full form's name.
  static constexpr const char kName[] = "hlink_lookup_idstr";
  vob::trace_called(vob::hlinkr::kHlinkSubsystem, kName);
  if (!vob::check_handle(v, kHlinkVModule, __LINE__)) return TBS_ST_ERROR;
  if (idstr == nullptr || hlink == nullptr) return vob::objr::invalid(kHlinkV, kName, __LINE__);
  IdParts id;
  // A VOB part in the string is parsed but not used here: the search stays in `v`.
  if (!vob::hlinkr::parse_idstr(idstr, &id)) return invalid_id(idstr, quiet, nullptr, hlink);
  if (id.number == 0) return not_found(nullptr, hlink);
  const tbs_status_t st = lookup_in(v, kName, id, hlink);
  return st == TBS_ST_NOT_FOUND ? not_found(nullptr, hlink) : st;
}

}  // extern "C"
