// The ACL machinery: the test of up to three holders with the privileged-on-server exit, one
// holder against the per-VOB cache of the caller's permission bits and then the database
// server, and the refusal report.
#include <cstdio>

#include "acc_priv.h"
#include "ks/strutl.h"
#include "vob/access/policy.h"
#include "vob/object/obj.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_modes.h"
#include "vob/session/utl_enum.h"

namespace {

using vob::acc::enter;
using vob::acc::kAcc;
using vob::acc::kAccSubsystem;

// Also the size of the role map name buffer. perm_text takes its buffer as a reference to an array
// of this size, so sizeof there is the whole buffer and not a pointer's.
constexpr size_t kAccAclTextSize = 1024;
constexpr vob_cache_actn_t kAccAclCacheClear = 3;
// An object selector kind, used only for the trace line. It is not the role map's meta-type, which
// is 44.
constexpr vob_objsel_kind_t kSelectorRolemap = 45;

// The permission text of `perms` for `kind`, into `text`.
void perm_text(vob_mtype_t kind, tbs_acl_permission_set_t perms, char (&text)[kAccAclTextSize]) {
  int32_t count = 0;
  const strutl_flag_item_t *rows = nullptr;
  tbs_acl_generic_map_t masks{};
  // A successful call may still leave no rows, so both are tested before the table is used;
  // otherwise the raw bits are printed.
  if (policy_get_app_perms(kind, &count, &rows, &masks) == 0 && rows != nullptr) {
    std::snprintf(text, sizeof text, "%s",
                  tbs_acl_utl_perm_set_to_str(perms, rows, count, &masks));
    return;
  }
  // Eight hex digits at least: bits 0x5 come out as 0x00000005.
  const int n = std::snprintf(text, sizeof text, "<<can't convert bits %#.8x to string>>",
                              unsigned(perms));
  // snprintf returns the length it wanted, so a value of `size` or more means the text was cut;
  // the fixed text then replaces it.
  if (n < 0 || size_t(n) >= sizeof text)
    std::snprintf(text, sizeof text, "<<can't convert bits to string>>");
}

}  // namespace

extern "C" {

// The holders asked for must all grant: they are tested in ascending bit order and the first
// refusal ends the test. A refusal is status 0 with the granted flag at 0, so a caller has to look
// at both. With holders 0xA, the first object is tested against perms1, then the VOB object
// against perms1 too.
tbs_status_t acc_check_acls(acc_acl_request_t *req, vobh_t v, int quiet) {
  static const char kName[] = "acc_check_acls";
  if (!enter(v, kName)) return TBS_ST_ERROR;
  if (req == nullptr || req->granted == nullptr) return vob::acc::invalid(kName, __LINE__);
  int &granted = *req->granted;
  granted = 0;
  // Recovery by a privileged local caller and replay grant before any holder is looked at.
  if (map_is_privileged_local_in_recovery(v) || map_is_replaying(v)) {
    granted = 1;
    return 0;
  }
  for (uint32_t bit = ACC_HOLDER_FIRST; bit <= ACC_HOLDER_PRIV_SERVER; bit <<= 1) {
    if (!(req->holders & bit)) continue;
    tbs_dbid_t obj = 0;
    vob_mtype_t kind = 0;
    tbs_acl_permission_set_t perms = req->perms1;
    tbs_status_t st = 0;
    switch (bit) {
      case ACC_HOLDER_FIRST:
      case ACC_HOLDER_SECOND:
        obj = bit == ACC_HOLDER_FIRST ? req->obj1 : req->obj2;
        // Continues the for loop, not just the switch. An absent object neither grants nor
        // refuses; if no other holder is tested, the flag stays 0.
        if (obj == 0) continue;
        kind = bit == ACC_HOLDER_FIRST ? req->mtype1 : req->mtype2;
        if (bit == ACC_HOLDER_SECOND) perms = req->perms2;
        // The ACL test uses the kind only to word a refusal.
        if (kind == 0 && (st = vob::acc::mtype_of(v, obj, &kind)) != 0) return st;
        break;
      case ACC_HOLDER_VOB:
        if ((st = map_get_wk_obj(v, vob::acc::kWkVob, &obj)) != 0) return st;
        kind = 1;
        break;
      case ACC_HOLDER_UNUSED:
        granted = 0;
        return vob::acc::unexpected(__LINE__);
      default:
        // Reached only when no earlier holder refused. Without such credentials the flag keeps
        // what the earlier holders left, or 0 if none was tested.
        if (map_has_priv_creds_on_server(v)) {
          granted = 1;
          return 0;
        }
        continue;
    }
    int one = 0;
    if ((st = acc_check_db_acl(&one, v, req->op, obj, kind, perms, quiet)) != 0) {
      granted = 0;
      return st;
    }
    granted = one;
    if (!one) return 0;
  }
  return 0;
}

tbs_status_t acc_check_db_acl(int *granted, vobh_t v, int32_t op, tbs_dbid_t obj,
                              vob_mtype_t kind, tbs_acl_permission_set_t perms, int quiet) {
  static const char kName[] = "acc_check_db_acl";
  // Cleared before the handle is checked, so a bad handle also leaves 0 behind.
  if (granted != nullptr) *granted = 0;
  if (!enter(v, kName)) return TBS_ST_ERROR;
  if (granted == nullptr || obj == 0) return vob::acc::invalid(kName, __LINE__);
  // In the server process the test grants at once, with neither cache nor database read.
  if (map_is_server()) {
    *granted = 1;
    return 0;
  }
  uint32_t cached = 0;
  tbs_status_t st = map_obj_get_permission(v, obj, &cached);
  if (st != 0) return st;
  tbs_acl_permission_set_t held = 0;
  // Cached bits can only grant here. When they fall short, the database server decides, since the
  // cache may lag behind it.
  if (tbs_acl_add_and_check_perms(perms, cached, &held)) {
    *granted = 1;
    return 0;
  }
  credutl_sid_credentials_t sid{};
  if (credutl_get_sid_credentials(&sid) != 0) return TBS_ST_ERROR;
  vob::objr::Read r(v, kName, kAcc);
  if ((st = r.check(r.start(), __LINE__)) != 0) return st;
  tbs_boolean_t permitted = 0;
  if ((st = r.check_db(db_obj_check_permission(r.dbh(), obj, op, &sid, perms, &permitted),
                       __LINE__)) != 0)
    return st;
  // The read is ended before the answer is used, so a failure to end it returns with the flag
  // still 0, and no refusal is printed inside the read.
  if ((st = r.finish(__LINE__)) != 0) return st;
  if (permitted) {
    *granted = 1;
    // The server knows more than the cached bits: they are read again next time.
    return map_objperm_cache_action(v, kAccAclCacheClear);
  }
  // The status is that of the report, 0 once printed; the refusal itself is the flag left at 0.
  if (!quiet) return acc_report_acl_denial(v, kind, op, obj, perms, IMSG_KIND_ERROR);
  return 0;
}

tbs_status_t acc_report_acl_denial(vobh_t v, vob_mtype_t kind, int32_t op, tbs_dbid_t obj,
                                   tbs_acl_permission_set_t perms, int print_kind) {
  if (!enter(v, "acc_report_acl_denial")) return TBS_ST_ERROR;
  char rolemap_name[kAccAclTextSize] = "<<unknown rolemap>>";
  bool known = false;
  tbs_dbid_t rm = 0;
  // A role map that can't be found or named does not fail the report; it only selects the wording
  // without a role map.
  if (obj_get_rolemap(v, obj, 0, 1, 1, &rm) == 0 && rm != 0 &&
      map_obj_get_name(v, rm, sizeof rolemap_name, rolemap_name) == 0) {
    known = true;
  } else {
    // Written again because a failed name call may have changed the buffer, and the trace line
    // prints it even when the name is unknown.
    std::snprintf(rolemap_name, sizeof rolemap_name, "<<unknown rolemap>>");
  }
  char text[kAccAclTextSize];
  perm_text(kind, perms, text);
  // The trace form is a single line with its own format string and returns before the table
  // messages.
  if (print_kind == IMSG_KIND_TRACE) {
    imsg_print(IMSG_KIND_TRACE, "checking %s ACL in %s:%s for %s\n", -1, utl_mtype_to_str(kind),
               utl_objsel_kind_to_str(kSelectorRolemap), rolemap_name, text);
    return 0;
  }
  const imsg_kind_t k = imsg_kind_t(print_kind);
  // Two messages make up a refusal: the operation first, then the kind and permissions, with the
  // role map if known.
  imsg_print(k, vob::acc::table(), ACC_MSG_NO_PERMISSION, acc_op_text(op));
  if (known)
    imsg_print(k, vob::acc::table(), ACC_MSG_ACL_DENIED_ROLEMAP, utl_policy_acl_type_to_str(kind),
               rolemap_name, text);
  else
    imsg_print(k, vob::acc::table(), ACC_MSG_ACL_DENIED, utl_policy_acl_type_to_str(kind), text);
  return 0;
}

}  // extern "C"
