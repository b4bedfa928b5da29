// The road of triggers on checkin, as a tool drives it: two all-element trigger types made by
// their public entry, a pre-operation one whose script refuses and a post-operation one whose
// script records its environment.  The refused checkin leaves the database as it was and the
// element checked out; once the refusing type is gone the checkin goes through and the
// recording script sees the operation's variables with their values.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "child_check.h"
#include "ks/sysutl.h"
#include "road_replication_steps.h"
#include "roads_scene.h"
#include "vob/api/vob_trtype.h"
#include "vob/api/vob_obj.h"
#include "vob/api/vob_type.h"

namespace {
namespace road_triggers_test {

using ::testing::HasSubstr;
using namespace roads;

constexpr vob_op_t kCheckinOp = 13;
constexpr int32_t kPreOperation = 1, kPostOperation = 2, kElementTrigger = 2;
constexpr int32_t kExecAction = 1;

// An all-element trigger type on checkin running `command`.
tbs_status_t make_trtype(Scene &s, const char *name, int32_t kind, const std::string &command,
                         tbs_dbid_t *made) {
  vob_trtype_action_t action{kExecAction, const_cast<char *>(command.c_str())};
  vob_trtype_info_t info{};
  info.flag1 = 1;  // every element
  info.kind = kind;
  info.obj_kind = kElementTrigger;
  info.opvec.word[(kCheckinOp - 1) / 32] |= 1u << ((kCheckinOp - 1) % 32);
  info.action_count = 1;
  info.actions = &action;
  Event ev("trigger type");
  return vob_trtype_create(s.vob, name, &info, kViewTag, &ev.info, made);
}

// A script under the host root; `body` is its shell text.
std::string script(const Scene &s, const char *name, const std::string &body) {
  const std::string path = s.root + "/" + name;
  std::ofstream(path) << body;
  return "\"/bin/sh\" \"" + path + "\"";
}

// The names a trigger action learns the facts of its operation by, without their prefix.
const std::set<std::string> kTriggerVariables = {
    "OP_KIND", "PN", "XPN", "VOB_PN", "OUT_PN", "CI_FPN", "VIEW_TAG", "XN_SFX", "ID_STR",
    "SLNKTXT", "MTYPE", "ELTYPE", "BRTYPE", "LBTYPE", "ATTYPE", "HLTYPE", "TRTYPE", "NEW_TYPE",
    "VTYPE", "VAL", "FTEXT", "TTEXT", "FVOB_PN", "TVOB_PN", "FXPN", "TXPN", "IS_FROM", "ATTACH",
    "COMMENT", "USER", "PPID", "PN2", "POP_KIND", "RPTYPE", "RESERVED", "BEGIN_SERIES",
    "END_SERIES", "SERIES_ID", "FREPLICA", "TREPLICA", "VIEW_KIND", "SNAPSHOT_PN", "CHOWN",
    "CHGRP", "CHMOD", "ACTIVITY", "DLVR_ACTS", "FOLDER", "PROJECT", "STREAM", "SRC_STREAM",
    "COMPONENT", "BASELINES", "TRTYPE_KIND", "MOD_TYPE", "FTYPE", "TTYPE", "TO_FOLDER",
    "REPLACE", "TO_ACTIVITY", "COMPONENTS", "PARENT_STREAM", "SFM_OBJECT", "PROMOTION_LEVEL",
    "POLICY", "ROLEMAP", "CMI_OP"};

// The trigger variables an action's environment held, by name without the prefix; the
// host layer's own variables of that prefix are not among them.
std::map<std::string, std::string> trigger_vars(const std::string &file) {
  std::map<std::string, std::string> out;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("QUILLON_", 0) != 0) continue;
    const size_t eq = line.find('=');
    const std::string name = line.substr(8, eq - 8);
    if (kTriggerVariables.count(name) == 1) out[name] = line.substr(eq + 1);
  }
  return out;
}

// The name of the element's type, as the VOB holds it.
std::string eltype_of(Scene &s, tbs_dbid_t elem) {
  tbs_dbid_t type = 0;
  char name[256] = "";
  if (vob_obj_get_type(s.vob, elem, &type) != 0 ||
      vob_type_get_name(s.vob, type, sizeof name, name) != 0)
    return "?";
  return name;
}

class RoadTriggers : public RoadsTest {};

TEST_F(RoadTriggers, RefusedBeforeAndRecordedAfterCheckin) {
  const auto r = on_road([&](Scene &s) -> int {
    CHILD_CHECK_EQ(vob_in_view(s), 0);
    Tree t;
    CHILD_CHECK_EQ(make_tree(s, t), 0);
    const steps::Element e = steps::tree_file(t);
    const std::string env_file = s.root + "/post.env";
    tbs_dbid_t refuse = 0, record = 0;
    CHILD_CHECK_EQ(make_trtype(s, "no_ci", kPreOperation, script(s, "refuse.sh", "exit 3\n"),
                               &refuse),
                   0);
    CHILD_CHECK_EQ(make_trtype(s, "log_ci", kPostOperation,
                               script(s, "record.sh", "env > '" + env_file + "'\n"), &record),
                   0);

    const std::string pname = Scene::pname(e.rel);
    tbs_dbid_t ck = 0;
    CHILD_CHECK_EQ(check_out(s, e.rel, e.elem, e.main, &ck), 0);
    CHILD_CHECK(steps::write_in_view(s, e, "first edit\n"));
    const std::string before = s.digest();
    tbs_dbid_t made = 0;
    CHILD_CHECK_EQ(check_in(s, e.rel, e.elem, e.main, &made), TBS_ST_ERROR);
    CHILD_CHECK(s.digest() == before);
    CHILD_CHECK(!std::filesystem::exists(env_file));
    // Still checked out in the view, the latest version still the first.
    vob_ckout_info_t held{};
    CHILD_CHECK_EQ(vob_elem_get_ckout(s.vob, e.elem, &s.view_uuid, &held), 0);
    CHILD_CHECK_EQ(held.ckout_ver_dbid, ck);

    Event gone("no more refusals");
    CHILD_CHECK_EQ(vob_trtype_delete(s.vob, refuse, 1, 0, kViewTag, 1, &gone.info), 0);
    CHILD_CHECK_EQ(check_in(s, e.rel, e.elem, e.main, &made), 0);
    CHILD_CHECK_EQ(made, ck);  // the checkout became the new version

    const std::map<std::string, std::string> vars = trigger_vars(env_file);
    const char *login = sysutl_myloginname();
    CHILD_CHECK(login != nullptr);
    // Every variable the checkin sets, with its value, and nothing else.
    const std::map<std::string, std::string> want = {
        {"OP_KIND", "checkin"},
        {"VOB_PN", kVobTag},
        {"XN_SFX", "@@"},
        {"VIEW_TAG", kViewTag},
        {"VIEW_KIND", "dynamic"},
        {"COMMENT", "road checkin"},
        {"PPID", std::to_string(getpid())},
        {"USER", login},
        {"ELTYPE", eltype_of(s, e.elem)},
        {"BRTYPE", "main"},
        {"MTYPE", "version"},
        {"PN", pname},
        {"ID_STR", "\\main\\1"},
        {"XPN", pname + "@@\\main\\1"},
        {"RESERVED", "1"},
        {"TRTYPE_KIND", "post-operation"},
    };
    CHILD_CHECK_EQ(vars, want);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << event_log();
  EXPECT_THAT(r.err, HasSubstr("Trigger \"no_ci\" has refused to let checkin proceed."));
}

}  // namespace road_triggers_test
}  // namespace
