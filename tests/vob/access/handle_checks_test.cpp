// The entry checks of the operations that count the VOB handle among their required arguments:
// without one each answers 1072 after "Invalid input arguments to ..." naming itself, and never
// takes the path of a handle that is given but broken (1001 after "Null VOB handle ...").
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "acc_fixture.h"
#include "vob/access/brtype.h"
#include "vob/access/domain.h"
#include "vob/access/role.h"
#include "vob/access/state.h"
#include "vob/access/sttype.h"
#include "vob/access/type.h"
#include "vob/object/hlink.h"
#include "vob/object/hlink_w.h"
#include "vob/object/ob.h"
#include "vob/object/ob_create_w.h"
#include "vob/object/ob_d.h"
#include "vob/object/obj.h"
#include "vob/object/obj_assoc_w.h"
#include "vob/object/obj_w.h"
#include "vob/object/user.h"
#include "vob/object/user_w.h"
#include "vob/session/obj_v.h"
#include "vob/session/oplog.h"
#include "vob/session/utl_w.h"
#include "vob/session/vob_xfer.h"

namespace {
namespace handle_checks_test {

using ::testing::HasSubstr;
using acctest::AccTest;
using acctest::Servers;

// A table of calls drives the single test here: each row of cases() pairs a routine's name with a
// lambda that leaves the VOB handle null and fills in the other required arguments. The test makes
// the calls inside with_vob, where it checks their statuses, and afterwards searches the event log
// for the message each row should have left. The lambdas run after cases() has returned and share
// its static arguments, so a row must not count on what an earlier call left in them. Covering
// another operation takes one more row.
class HandleChecks : public AccTest {};

// One row of the table. Rows are written as brace lists in member order, and those that expect a
// message leave out the last member.
struct Case {
  // Compared in quotes with the logged text, so it must be spelled exactly as the routine names
  // itself there.
  const char *routine;
  // Wrapping each call in a lambda without parameters lets routines of very different signatures
  // share one vector, and building the table calls none of them.
  std::function<tbs_status_t()> call;
  bool logs = true;  // the transfers answer 1072 without a message
};

// Every other argument is given (a dbid of 7, buffers, records), so that the handle alone is
// missing.
std::vector<Case> cases() {
  // These arguments are static because the lambdas outlive this function: automatic variables
  // captured by reference would dangle by the time the test makes the calls. Static storage also
  // lets the lambdas name them without a capture.
  static vob_event_info_t ev{};
  static char text[64] = "x";
  // Calls that take a size pass sizeof buffer, 64, so the stated capacity stays true if the array
  // is resized.
  static char buffer[64];
  // Most rows pass the literal 7; the variable serves those that need a dbid by address. Many rows
  // share out as their result slot, and its content is never checked.
  static tbs_dbid_t dbid = 7, out = 0;
  static int flag = 0;
  static int32_t count = 0;
  // One cursor serves the four rows that step through results. Each passes its address, so the
  // cursor argument counts as given although the cursor itself is null, as before a first call.
  static ob_cursor_t *cursor = nullptr;
  static vob_obj_rfm_blockers_t blockers{};
  static tbs_uuid_t uuid{};
  static tbs_oid_t oid{};
  static tbs_fstat_db_t fstat_db{};
  static tbs_fstat_t fstat{};
  // Only the address of this int matters: it gives the opaque handles below a value that is not
  // null. No real ACL or view lies behind it, so these rows depend on the call being refused
  // before such a handle is used.
  static int dummy = 0;
  static auto *acl = reinterpret_cast<tbs_sid_acl_h_t>(&dummy);
  static auto *rolemap_acl = reinterpret_cast<tbs_rolemap_acl_h_t>(&dummy);
  static auto *view = reinterpret_cast<view_clnt_handle_t *>(&dummy);
  static tbs_sid_acl_h_t acl_out = nullptr;
  static tbs_rolemap_acl_h_t rolemap_acl_out = nullptr;
  static vob_value_t value{};
  static uint32_t permissions = 0;
  static char *got_text = nullptr, *got_name = nullptr;
  static vob_objsel_kind_t kind = 0;
  // Two elements, matching the capacity of 2 passed to ob_next_work; the tasks array pairs with
  // obj_get_tasks in the same way.
  static ob_work_info_t work[2];
  static vob_task_info_t tasks[2];
  static vob_user_info_t user_info{};
  static vob_user_ident_t ident{};
  static vob_domain_info_t domain_info = nullptr;
  // A null handle, but the rows pass its address as the place for a result, so it is not the
  // missing argument under test.
  static vobh_t far = nullptr;
  // One name, matching the count of 1 that obj_update_tasks is given.
  static const char *const names[] = {"t"};
  static qlfs_handle_t *holder = nullptr;
  static obj_reqmaster_denied_args_t denied{7, 0, 0, nullptr};
  // obj_find_hlink takes nothing but this record, so its handle has to be missing inside the
  // record, while the record's own address is given.
  static obj_find_hlink_args_t find{nullptr, 7, nullptr, 8, 9, nullptr, 0};
  // Not static, so the lambdas that use it capture it by value and keep their own copy after this
  // function returns.
  const stg_area_t heap = STG_AREA_HEAP;
  return {
      // Transfers of the VOB's storage.
      {"vob_xfer_sendfile", [] { return vob_xfer_sendfile(nullptr, "/l", "r", &holder); }, false},
      {"vob_xfer_recvfile",
       [] { return vob_xfer_recvfile(nullptr, "r", sizeof buffer, buffer, &holder); }, false},
      {"vob_xfer_sendfile_nowait",
       [] { return vob_xfer_sendfile_nowait(nullptr, "/l", "r", nullptr, &holder); }, false},
      {"vob_xfer_recvfile_nowait",
       [] { return vob_xfer_recvfile_nowait(nullptr, "r", sizeof buffer, buffer, nullptr, &holder); },
       false},
      {"vob_xfer_sendfile_unshared",
       [] { return vob_xfer_sendfile_unshared(nullptr, "/l", "r", &holder); }, false},
      {"vob_xfer_recvfile_unshared",
       [] { return vob_xfer_recvfile_unshared(nullptr, "r", sizeof buffer, buffer, &holder); },
       false},
      // Operation-log helpers and selectors.
      {"oplog_set_fstat_db", [] { return oplog_set_fstat_db(nullptr, &fstat_db, 1, &fstat_db); }},
      {"oplog_set_fstat", [] { return oplog_set_fstat(nullptr, &fstat_db, 1, &fstat); }},
      {"oplog_set_obj_acl", [] { return oplog_set_obj_acl(nullptr, acl, &acl_out); }},
      {"oplog_set_rolemap_acl",
       [] { return oplog_set_rolemap_acl(nullptr, rolemap_acl, &rolemap_acl_out); }},
      {"obj_build_genl_selector",
       [] { return obj_build_genl_selector(buffer, "n", nullptr, 1, 1, sizeof buffer); }},
      {"obj_get_genl_selector_from_dbid",
       [] { return obj_get_genl_selector_from_dbid(7, nullptr, 1, sizeof buffer, buffer); }},
      {"utl_view_unset_stream", [] { return utl_view_unset_stream(view, nullptr, 7, &ev); }},
      {"utl_view_remove_stream",
       [] { return utl_view_remove_stream(nullptr, &uuid, 7, 1, &flag); }},
      // Object reads.
      {"obj_get_selector_kind", [] { return obj_get_selector_kind(nullptr, 7, &kind); }},
      {"obj_get_attr", [heap] { return obj_get_attr(nullptr, 7, 8, heap, &value); }},
      {"obj_get_permission", [] { return obj_get_permission(nullptr, 7, &permissions); }},
      {"obj_get_process_var",
       [heap] { return obj_get_process_var(nullptr, 7, "v", heap, &got_text); }},
      {"obj_free_process_var", [] { return obj_free_process_var(nullptr, text); }},
      {"obj_test_process_var", [] { return obj_test_process_var(nullptr, 7, "v", "x"); }},
      {"obj_has_local_mastership", [] { return obj_has_local_mastership(nullptr, 7, &flag); }},
      {"obj_reqmaster_is_denied_genl", [] { return obj_reqmaster_is_denied_genl(nullptr, &denied); }},
      {"obj_chk_req_master_genl",
       [] { return obj_chk_req_master_genl(nullptr, 7, 8, 1, &blockers); }},
      {"obj_find_hlink", [] { return obj_find_hlink(&find); }},
      {"ob_free_acl_objs_prin", [] { return ob_free_acl_objs_prin(nullptr, &dbid); }},
      // Cursors.
      {"ob_next_work",
       [] { return ob_next_work(nullptr, 0, nullptr, 0, &cursor, 2, work, &count); }},
      {"obj_next_process_var",
       [heap] { return obj_next_process_var(nullptr, 7, &cursor, heap, &got_name, &got_text); }},
      {"obj_get_tasks", [] { return obj_get_tasks(nullptr, 7, &cursor, 2, tasks, &count); }},
      {"obj_free_tasks", [] { return obj_free_tasks(nullptr, 1, tasks); }},
      {"sttype_next_objs", [] { return sttype_next_objs(nullptr, 7, &cursor, 1, &out, &count); }},
      // Hyperlinks.
      {"hlink_hlinkh_get_one_obj",
       [] { return hlink_hlinkh_get_one_obj(nullptr, 7, 1, 0, 0, &far, &out, &flag); }},
      {"hlink_hlinkhs_get_objs",
       [] { return hlink_hlinkhs_get_objs(nullptr, &dbid, 1, 1, 0, 0, &far, &out, &flag); }},
      {"hlink_view_has_hlink", [] { return hlink_view_has_hlink(nullptr, &uuid, &flag); }},
      {"hlink_hlinkh_update_oid", [] { return hlink_hlinkh_update_oid(nullptr, 7, 1, &oid); }},
      // Object writes.
      {"ob_set_pvob_type", [] { return ob_set_pvob_type(1, nullptr); }},
      {"obj_req_master_genl",
       [] { return obj_req_master_genl(nullptr, 7, 8, &ev, nullptr, &flag); }},
      {"obj_enable_reqmaster_replica", [] { return obj_enable_reqmaster_replica(nullptr, 7, 1, &ev); }},
      {"obj_deny_reqmaster", [] { return obj_deny_reqmaster(nullptr, 7, 1, 0, &ev); }},
      {"obj_set_rolemap", [] { return obj_set_rolemap(nullptr, 7, 8, &ev, nullptr); }},
      {"obj_set_process_var",
       [] { return obj_set_process_var(nullptr, 7, "v", "x", &ev, nullptr, 1); }},
      {"obj_test_and_set_process_var",
       [] { return obj_test_and_set_process_var(nullptr, 7, "v", "x", "y", &ev); }},
      {"obj_update_task", [] { return obj_update_task(nullptr, 7, &tasks[0], nullptr); }},
      {"obj_remove_all_tasks", [] { return obj_remove_all_tasks(nullptr, 7); }},
      {"obj_update_tasks", [] { return obj_update_tasks(nullptr, 7, 1, 1, names); }},
      // Users, roles and domains.
      {"user_get_info", [heap] { return user_get_info(nullptr, 7, heap, &user_info); }},
      {"user_lookup_identity", [] { return user_lookup_identity(nullptr, 7, "id", 1, &out); }},
      {"user_lookup_curr", [] { return user_lookup_curr(nullptr, 1, &out); }},
      {"user_create",
       [] { return user_create(nullptr, "u", "U", "u@x", &ident, 1, &ev, nullptr, &out); }},
      {"user_update",
       [] { return user_update(nullptr, 7, 0, "U", "u@x", nullptr, 0, &ev, nullptr); }},
      {"user_delete", [] { return user_delete(nullptr, 7, &ev, nullptr); }},
      {"role_create", [] { return role_create(nullptr, "r", &ev, nullptr, &out); }},
      {"role_delete", [] { return role_delete(nullptr, 7, &ev, nullptr); }},
      {"domain_get_info", [heap] { return domain_get_info(nullptr, 7, heap, &domain_info); }},
      {"domain_free_info", [] { return domain_free_info(nullptr, &domain_info); }},
      {"domain_lookup_id", [] { return domain_lookup_id(nullptr, "id", 1, &out); }},
      {"domain_create", [] { return domain_create(nullptr, "d", "id", &ev, nullptr, &out); }},
      {"domain_update", [] { return domain_update(nullptr, 7, "id", &ev, nullptr); }},
      {"domain_delete", [] { return domain_delete(nullptr, 7, &ev, nullptr); }},
      // Types, state types and states, branch-type guards.
      {"type_get_root_type", [] { return type_get_root_type(nullptr, 7, &out); }},
      {"type_set_supertype", [] { return type_set_supertype(nullptr, 7, 8); }},
      {"type_auto_mktype",
       [] { return type_auto_mktype(nullptr, "t", 20, 0, nullptr, &flag, &out); }},
      {"type_gen_name", [] { return type_gen_name(nullptr, 7, nullptr, sizeof buffer, buffer); }},
      {"type_incr_seq", [] { return type_incr_seq(nullptr, 7, &permissions); }},
      {"sttype_create", [] { return sttype_create(nullptr, "s", 0, 7, 1, &ev, nullptr, &out); }},
      {"sttype_redefine", [] { return sttype_redefine(nullptr, 7, 8, 1, &ev, nullptr); }},
      {"sttype_delete", [] { return sttype_delete(nullptr, 7, 0, &ev, nullptr); }},
      {"sttype_delete_states", [] { return sttype_delete_states(nullptr, 7, &ev); }},
      {"state_create", [] { return state_create(nullptr, "s", 7, &ev, nullptr, &out); }},
      {"state_delete", [] { return state_delete(nullptr, 7, &ev, nullptr); }},
      {"brtype_get_iguard_hlink_obj",
       [] { return brtype_get_iguard_hlink_obj(nullptr, 7, &far, &out); }},
      {"brtype_delete_sfm_check", [] { return brtype_delete_sfm_check(nullptr, 7); }},
  };
}

TEST_F(HandleChecks, AMissingHandleIsAMissingArgument) {
  const auto r = with_vob([&](Servers &) {
    // Failures are gathered rather than checked one by one, so a single run names every routine
    // that answers wrongly. If user_delete returned 1001, for example, this would hold
    // "user_delete 1001; ".
    std::string wrong;
    for (const Case &c : cases()) {
      const tbs_status_t st = c.call();
      if (st != TBS_ST_EINVAL) wrong += std::string(c.routine) + " " + std::to_string(st) + "; ";
    }
    CHILD_CHECK_EQ(wrong, "");
    return 0;
  });
  // Stops the test when a status was wrong, since the log checks below mean little then.
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string log = event_log();
  // The table is built again only for its names and flags; no routine is called in this pass.
  for (const Case &c : cases()) {
    if (c.logs) {
      // The closing quote matters because some names begin others: without it, a message from
      // obj_update_tasks would also satisfy the row for obj_update_task.
      EXPECT_THAT(log, HasSubstr(std::string("Invalid input arguments to \"") + c.routine + "\""));
    }
  }
  // Searches the whole log once, so it also covers the transfers that the loop above skips.
  EXPECT_EQ(log.find("Null VOB handle passed to libvob routine."), std::string::npos);
}

}  // namespace handle_checks_test
}  // namespace
