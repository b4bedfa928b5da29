// The sessions of project-model operations, built as their callers build them: the variables
// of a parameter record with their selector texts, lists and the long-list rule, the
// project-model restrictions of the candidates, the refresh before the post-operation firing
// and the end; and the public forwarders of the trigger road, the listener and the values.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "child_check.h"
#include "trig_fixture.h"
#include "vob/api/vob_td.h"
#include "vob/api/vob_val.h"
#include "vob/session/map.h"
#include "vob/session/obj_v.h"

namespace {
namespace trig_sfm_test {

using namespace vob::trig;
using ::testing::HasSubstr;
using trigtest::TrType;
using trigtest::TrigTest;
using vobtest::Servers;

// Operation and object-kind codes as the trigger library numbers them. The tests tie two of them
// to text: operation 89 must read "deliver_start" and kind 39 "stream".
constexpr vob_op_t kDeliverStart = 89;
constexpr vob_mtype_t kActivity = 28, kComponent = 35, kFolder = 36, kProject = 37,
                      kStream = 39;

// An empty value takes a variable out of the environment: both read as "".
std::string ev(const char *name) {
  const char *v = getenv(name);
  return v != nullptr ? v : "";
}

// Looks for the whole "NAME=value" string in the session's null-terminated restore_env list, so a
// right name with another value does not count. A null session or a null list holds nothing and
// gives false.
bool kept(const trig_session_t *s, const std::string &text) {
  for (char **e = s != nullptr ? s->restore_env : nullptr; e != nullptr && *e != nullptr; ++e)
    if (text == *e) return true;
  return false;
}

class SfmSessions : public TrigTest {
 protected:
  // Puts the object straight into the database model, without a client call, and returns its dbid.
  // The lock is held until the return, so callers invoke this without holding it themselves.
  static db_dbid_t named(Servers &s, vob_mtype_t mtype, const std::string &name) {
    auto g = s.db.lock();
    vobdb::Object o;
    o.mtype = mtype;
    o.name = name;
    return vobdb::Fixture(*s.vob).object(o);
  }
  // A trigger type for the deliver operation whose restrictions are pairs of object kind and dbid.
  // Kind 1 fires before the operation; the refresh test passes 2 to get one that fires after it.
  static TrType model_trigger(const std::string &name,
                              std::vector<std::pair<int32_t, db_dbid_t>> restrictions = {},
                              int32_t kind = 1) {
    TrType tt;
    tt.name = name;
    tt.kind = kind;
    tt.obj_kind = 3;
    tt.ops = {kDeliverStart};
    tt.actions = {{1, "\"/bin/true\""}};
    tt.restrictions = std::move(restrictions);
    return tt;
  }
  // The selector text expected in the variables: the name, "@" and the VOB's mount directory. The
  // status is dropped because mount starts null: a failed lookup leaves "name@", and the
  // comparison then shows it.
  static std::string sel(vobh_t h, const std::string &name) {
    const char *mount = nullptr;
    (void)map_get_mount_dir_pname(h, 0, 1, &mount);
    return name + "@" + (mount != nullptr ? mount : "");
  }
};

// A deliver: selector texts, the list of delivered activities, a text used as it is, the
// selector kind in MTYPE, the strings the session keeps, and the end.
TEST_F(SfmSessions, SetupVariables) {
  const auto r = with_vob([&](Servers &s) {
    tree(s);
    const db_dbid_t stream = named(s, kStream, "S1");
    const db_dbid_t project = named(s, kProject, "P");
    const db_dbid_t a1 = named(s, kActivity, "a1"), a2 = named(s, kActivity, "a2"),
                    a3 = named(s, kActivity, "a3");
    trtype(s, model_trigger("deliver"), 0);
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    objtest::Record rec;
    // Runs parallel to acts: entry i is the VOB handle of activity i, and dlvr_count gives the
    // length of both arrays.
    vobh_t hs[3] = {o.h, o.h, o.h};
    tbs_dbid_t acts[3] = {a1, a2, a3};
    trig_sfm_params_t p{};
    p.act_vobh = o.h;
    p.act = a1;
    p.dlvr_count = 3;
    p.dlvr_vobhs = hs;
    p.dlvr_acts = acts;
    p.project_vobh = o.h;
    p.project = project;
    p.stream_vobh = o.h;
    p.stream = stream;
    // The record names the stream twice, by dbid and by this text. The text wins: QUILLON_STREAM
    // must be "given@\\pvob" and not the selector of S1.
    p.stream_text = "given@\\pvob";
    p.cmi_op = "merge";
    trig_session_t *session = nullptr;
    CHILD_CHECK_EQ(trig_sfm_trig_setup(o.h, stream, kDeliverStart, 0, &p, "", &rec.info,
                                       &session),
                   0);
    CHILD_CHECK(session != nullptr);
    CHILD_CHECK_EQ(ev("QUILLON_OP_KIND"), "deliver_start");
    CHILD_CHECK_EQ(ev("QUILLON_MTYPE"), "stream");
    CHILD_CHECK_EQ(ev("QUILLON_ACTIVITY"), sel(o.h, "a1"));
    CHILD_CHECK_EQ(ev("QUILLON_DLVR_ACTS"),
                   sel(o.h, "a1") + " " + sel(o.h, "a2") + " " + sel(o.h, "a3"));
    CHILD_CHECK_EQ(ev("QUILLON_STREAM"), "given@\\pvob");
    CHILD_CHECK_EQ(ev("QUILLON_PROJECT"), sel(o.h, "P"));
    CHILD_CHECK_EQ(ev("QUILLON_CMI_OP"), "merge");
    // The setup passed 0 as the parent operation, so there is no parent kind to show. The second
    // setup below passes 12 and gets "mkbranch".
    CHILD_CHECK_EQ(ev("QUILLON_POP_KIND"), "");
    CHILD_CHECK(kept(session, "QUILLON_STREAM=given@\\pvob"));
    CHILD_CHECK(kept(session, "QUILLON_OP_KIND=deliver_start"));
    // Being set in the environment and being kept by the session are separate: QUILLON_CMI_OP
    // reads "merge" above, yet its string is not in the kept list.
    CHILD_CHECK(!kept(session, "QUILLON_CMI_OP=merge"));
    CHILD_CHECK_EQ(trig_end_session(&session), 0);
    // The session kept strings: its end clears the variables.
    CHILD_CHECK_EQ(ev("QUILLON_ACTIVITY"), "");
    CHILD_CHECK_EQ(ev("QUILLON_STREAM"), "");
    // A parent operation is kept last but one group; a list too long is replaced.
    std::vector<vobh_t> many_h;
    std::vector<tbs_dbid_t> many;
    // Nine names of 1000 characters each, "bbb..." to "jjj...", make a joined list of over 9000
    // characters, while the three short names above fitted.
    for (int i = 0; i < 9; ++i) {
      many.push_back(named(s, kActivity, std::string(1000, char('b' + i))));
      many_h.push_back(o.h);
    }
    // The record takes raw pointers into the vectors, so it is filled only after the last
    // push_back; a later growth could move the storage and leave them dangling.
    p.dlvr_count = int32_t(many.size());
    p.dlvr_vobhs = many_h.data();
    p.dlvr_acts = many.data();
    CHILD_CHECK_EQ(trig_sfm_trig_setup(o.h, stream, kDeliverStart, 12, &p, "", &rec.info,
                                       &session),
                   0);
    // An overlong list is no error: the setup still returns 0, and the variable carries this
    // message in place of a shortened list.
    CHILD_CHECK_EQ(ev("QUILLON_DLVR_ACTS"), "QUILLON_DLVR_ACTS not set. Activity list too long");
    CHILD_CHECK_EQ(ev("QUILLON_POP_KIND"), "mkbranch");
    CHILD_CHECK(kept(session, "QUILLON_POP_KIND=mkbranch"));
    CHILD_CHECK_EQ(trig_end_session(&session), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// The candidates' project-model restrictions against the record's project, stream and
// component.
TEST_F(SfmSessions, Restrictions) {
  const auto r = with_vob([&](Servers &s) {
    tree(s);
    const db_dbid_t s1 = named(s, kStream, "S1"), s2 = named(s, kStream, "S2");
    const db_dbid_t p1 = named(s, kProject, "P1"), p2 = named(s, kProject, "P2");
    const db_dbid_t c1 = named(s, kComponent, "C1");
    const db_dbid_t folder = named(s, kFolder, "F");
    // One trigger type serves all the cases: its restrictions are overwritten before each setup,
    // so the cases never see each other's triggers.
    const db_dbid_t only_s1 = trtype(s, model_trigger("only_s1", {{kStream, s1}}), 0);
    struct Case {
      const char *what;
      std::vector<std::pair<int32_t, db_dbid_t>> restrictions;
      tbs_dbid_t project, stream, component;
      bool fires;
    };
    // A restriction fails when the record names another object of that kind or none: C1 against
    // component 0 does not fire. Kinds outside project, stream and component are passed over, as
    // the folder row shows.
    const Case cases[] = {
        {"stream S1 for S1", {{kStream, s1}}, 0, s1, 0, true},
        {"stream S1 for S2", {{kStream, s1}}, 0, s2, 0, false},
        {"project P1, any stream of it", {{kProject, p1}}, p1, s2, 0, true},
        {"project P1 for P2", {{kProject, p1}}, p2, s1, 0, false},
        {"component C1 and stream S2", {{kComponent, c1}, {kStream, s2}}, 0, s2, c1, true},
        {"component C1, none named", {{kComponent, c1}}, 0, s1, 0, false},
        {"a folder restricts none of the three", {{kFolder, folder}}, 0, s1, 0, true},
        {"no restriction", {}, p2, s2, 0, true},
    };
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    objtest::Record rec;
    for (const Case &c : cases) {
      {
        // The inner block releases the database lock before the setup, which has to see the
        // changed restrictions.
        auto g = s.db.lock();
        s.vob->types.trtypes[only_s1].restrictions = c.restrictions;
      }
      trig_sfm_params_t p{};
      p.project = c.project;
      p.stream = c.stream;
      p.comp = c.component;
      trig_session_t *session = nullptr;
      // The operation's object is S1 in every case, and only the record varies. "stream S1 for S2"
      // yields no session, so the match goes by the record's stream and not by the object.
      CHILD_CHECK_EQ(trig_sfm_trig_setup(o.h, s1, kDeliverStart, 0, &p, "", &rec.info,
                                         &session),
                     0);
      // No matching trigger is a success with a null session, not an error status. Ending that
      // null session below must return 0 as well.
      CHILD_CHECK_EQ(session != nullptr, c.fires);
      CHILD_CHECK_EQ(trig_end_session(&session), 0);
    }
    // At level 6 the older activity key counts, and the others do not.
    vob_trtype_info_t info{};
    // Key 28 names P1 while the project asked about is P2. At level 6 the key is compared and the
    // answer is 0; at level 7 it is ignored, no restriction is left, and the answer is 1.
    vob_trtype_restriction_t rs[] = {{28, p1}};
    info.kind = 1;
    info.restriction_count = 1;
    info.restrictions = rs;
    CHILD_CHECK_EQ(trig_sfm_type_match(&info, o.h, p2, 0, 0, 6), 0);
    CHILD_CHECK_EQ(trig_sfm_type_match(&info, o.h, p2, 0, 0, 7), 1);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// A refresh with a changed record reaches the post-operation actions; a session that keeps
// no strings cannot be refreshed.
TEST_F(SfmSessions, ResetBeforePostFiring) {
  const auto r = with_vob([&](Servers &s) {
    const trigtest::Tree t = tree(s);
    const db_dbid_t stream = named(s, kStream, "S1");
    const db_dbid_t a1 = named(s, kActivity, "a1"), a2 = named(s, kActivity, "a2");
    TrType post = model_trigger("post", {}, 2);
    // The probe action records the environment it was run with, which probe_env reads back; its
    // argument 0 lets the action succeed.
    post.actions = {{1, exec(0)}};
    trtype(s, post, 0);
    TrType lock;
    lock.ops = {8};
    trtype(s, lock, t.element);
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    objtest::Record rec;
    trig_sfm_params_t p{};
    p.act_vobh = o.h;
    p.act = a1;
    trig_session_t *session = nullptr;
    CHILD_CHECK_EQ(trig_sfm_trig_setup(o.h, stream, kDeliverStart, 0, &p, "", &rec.info,
                                       &session),
                   0);
    CHILD_CHECK_EQ(trig_fire_pre_triggers(o.h, &session), 0);
    // The setup ran with a1. The post-operation action must see a2, so a refresh that did nothing,
    // or one made after the firing, would fail the check below.
    p.act = a2;
    CHILD_CHECK_EQ(trig_sfm_reset_evs(&p, &session), 0);
    CHILD_CHECK_EQ(trig_fire_post_triggers_sfm(o.h, &session, stream, o.h), 0);
    CHILD_CHECK_EQ(probe_env()["QUILLON_ACTIVITY"], sel(o.h, "a2"));
    CHILD_CHECK_EQ(probe_env()["QUILLON_OP_KIND"], "deliver_start");
    CHILD_CHECK_EQ(trig_end_session(&session), 0);
    CHILD_CHECK_EQ(trig_lock(o.h, t.element, "", &rec.info, &session), 0);
    CHILD_CHECK(session != nullptr);
    // The lock session came from another builder and keeps no strings, so the refresh is refused.
    // The session survives the refusal and still has to be ended.
    CHILD_CHECK_EQ(trig_sfm_reset_evs(&p, &session), TBS_ST_ERROR);
    CHILD_CHECK_EQ(trig_end_session(&session), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// The project-model object builder: SFM_OBJECT, and no MTYPE.
TEST_F(SfmSessions, ModelObjectOperation) {
  const auto r = with_vob([&](Servers &s) {
    tree(s);
    const db_dbid_t folder = named(s, kFolder, "F");
    const db_dbid_t stream = named(s, kStream, "S");
    // The pair's second half is a fixed 55, not the dbid returned for F. The outcome turns on the
    // kind: locking the stream gives no session, locking the folder does.
    TrType tt = model_trigger("folders", {{kFolder, 55}});
    tt.ops = {8};
    trtype(s, tt, 0);
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    objtest::Record rec;
    trig_session_t *session = nullptr;
    CHILD_CHECK_EQ(trig_lock(o.h, stream, "", &rec.info, &session), 0);
    CHILD_CHECK(session == nullptr);
    CHILD_CHECK_EQ(trig_lock(o.h, folder, "", &rec.info, &session), 0);
    CHILD_CHECK(session != nullptr);
    char want[1100];
    CHILD_CHECK_EQ(obj_get_selector(o.h, folder, sizeof want, want), 0);
    CHILD_CHECK_EQ(ev("QUILLON_SFM_OBJECT"), want);
    CHILD_CHECK_EQ(ev("QUILLON_MTYPE"), "");
    CHILD_CHECK_EQ(trig_end_session(&session), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// The replication add-on's road of a mastership request through the public forwarders.
TEST_F(SfmSessions, ForwardedMastershipRequest) {
  const auto r = with_vob([&](Servers &s) {
    const trigtest::Tree t = tree(s);
    TrType refusing;
    refusing.ops = {111};
    refusing.actions = {{1, exec(1)}};
    // The dbid is held on to because the same trigger type is turned into a post-operation one
    // further down.
    const db_dbid_t y = trtype(s, refusing, t.element);
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    objtest::Record rec;
    trig_session_t *session = nullptr;
    CHILD_CHECK_EQ(vob_td_trig_reqmaster(o.h, t.main, "B", "A", "", &rec.info, &session), 0);
    CHILD_CHECK(session != nullptr);
    // The action's exit status 1 comes back as an error that stops the operation. The session
    // stays with the caller, who must end it; the end sets the pointer to null, and firing with a
    // null session is a success.
    CHILD_CHECK_EQ(vob_td_trig_fire_pre_triggers(o.h, &session), TBS_ST_ERROR);
    CHILD_CHECK_EQ(vob_td_trig_end_session(&session), 0);
    CHILD_CHECK(session == nullptr);
    CHILD_CHECK_EQ(vob_td_trig_fire_pre_triggers(o.h, &session), 0);
    {
      // With kind 2 and a succeeding action, the same request passes the pre-operation firing and
      // the action runs at the post-operation one.
      auto g = s.db.lock();
      s.vob->types.trtypes[y].kind = 2;
      s.vob->types.trtypes[y].actions = {{1, exec(0)}};
    }
    CHILD_CHECK_EQ(vob_td_trig_reqmaster(o.h, t.main, "B", "A", "", &rec.info, &session), 0);
    CHILD_CHECK_EQ(vob_td_trig_fire_pre_triggers(o.h, &session), 0);
    CHILD_CHECK_EQ(vob_td_trig_fire_post_triggers(o.h, &session, t.main), 0);
    // Of the two names given to the request, "B" and "A", the first is the one that reaches this
    // variable.
    CHILD_CHECK_EQ(probe_env()["QUILLON_TREPLICA"], "B");
    CHILD_CHECK_EQ(vob_td_trig_end_session(&session), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  // The refusal is printed by the process that ran the body, so it is looked for in the captured
  // error output after the run.
  EXPECT_THAT(r.err, HasSubstr("has refused to let reqmaster proceed."));
}

// Two listeners with empty bodies: they are never expected to run, and only their being different
// functions matters.
void listener_a(int, uint32_t, int) {}
void listener_b(int, uint32_t, int) {}

TEST(Forwarders, ListenerAndValues) {
  EXPECT_EQ(vob_cb_trig_action_listener_set(listener_a, 0, 10), 0);
  // One listener at a time: a second is refused until a null one clears the place. The last call
  // clears it again so that no listener stays behind for other tests.
  EXPECT_EQ(vob_cb_trig_action_listener_set(listener_b, 0, 200), TBS_ST_ERROR);
  EXPECT_EQ(vob_cb_trig_action_listener_set(nullptr, 0, 0), 0);
  EXPECT_EQ(vob_cb_trig_action_listener_set(listener_b, 0, 200), 0);
  EXPECT_EQ(vob_cb_trig_action_listener_set(nullptr, 0, 0), 0);
  vob_value_t v{};
  v.vtype = VOB_VTYPE_STRING;
  // The union's field is not const, hence the cast; the literal must only be read.
  v.u.string = const_cast<char *>("text");
  char *text = nullptr;
  ASSERT_EQ(vob_val_value_to_str(&v, 1, STG_AREA_HEAP, &text), 0);
  // The string comes back with quotes around it, six characters for the four of "text". It was
  // asked for in the heap area, so the caller frees it with stg_free.
  EXPECT_STREQ(text, "\"text\"");
  stg_free(text);
}

}  // namespace trig_sfm_test
}  // namespace
