// The replica-type, trigger-type, policy and role-map write entries with their trigger sessions,
// against hostA's database stand-in with the real internal operations: who may delete a trigger
// type without triggers or by force, the cleanup of every trigger type in the order their
// restriction lists ask, the view a replica type's builders name, and which policy and role-map
// writes fire.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_check.h"
#include "trig_fixture.h"
#include "vob/api/vob_policy.h"
#include "vob/api/vob_rptype.h"
#include "vob/api/vob_trtype.h"
#include "vob/object/hlink_w.h"
#include "vob/session/map_db.h"

namespace {
namespace vob_type_entries_test {

using ::testing::HasSubstr;
using ::testing::Not;
using trigtest::TrType;
using trigtest::TrigTest;
using vobtest::Servers;

constexpr vob_op_t kMktype = 5, kRmtype = 6, kModtype = 35;
constexpr vob_op_t kRmpolicy = 124, kMkpolicy = 123;
constexpr vob_mtype_t kTrtype = 17, kRptype = 18, kPolicy = 43;

std::string joined(const std::vector<std::string> &names) {
  std::string out;
  for (const std::string &n : names) out += (out.empty() ? "" : ",") + n;
  return out;
}

class TypeEntries : public TrigTest {
 protected:
  // A type trigger type watching `ops` on the objects of kind `mtype`, running the probe with
  // the operation's name; before the operation (kind 1) or after it (2).
  db_dbid_t watcher(Servers &s, std::vector<int> ops, std::vector<vob_mtype_t> kinds,
                    int32_t kind = 1, const std::string &name = "watcher") {
    TrType tt;
    tt.name = name;
    tt.kind = kind;
    tt.obj_kind = 1;
    tt.ops = std::move(ops);
    for (vob_mtype_t m : kinds) tt.restrictions.push_back({m, 0});
    tt.actions = {{1, exec(0, "%QUILLON_OP_KIND%")}};
    return trtype(s, tt, 0);
  }
  static db_dbid_t plain_trtype(Servers &s, const std::string &name) {
    TrType tt;
    tt.name = name;
    return trtype(s, tt, 0);
  }
  static void restrict_to(Servers &s, db_dbid_t trtype, db_dbid_t named) {
    auto g = s.db.lock();
    s.vob->types.trtypes[trtype].restrictions = {{kTrtype, named}};
  }
  static bool exists(Servers &s, db_dbid_t obj) {
    auto g = s.db.lock();
    return s.vob->find(obj) != nullptr;
  }
  // The trigger types' names in the order their deletions were recorded on the VOB object.
  static std::vector<std::string> destroyed(Servers &s) {
    auto g = s.db.lock();
    vobdb::Fixture f(*s.vob);
    std::vector<std::string> out;
    for (const vobdb::Event &e : f.events_of(*s.vob->wk(1))) {
      const std::string lead = "Destroyed trigger type \"";
      const size_t at = e.comment.find(lead);
      if (e.op == kRmtype && at != std::string::npos) {
        const size_t from = at + lead.size();
        out.push_back(e.comment.substr(from, e.comment.find('"', from) - from));
      }
    }
    return out;
  }
  // hostA's VOB registered with a vob server owned by the caller or by another user.
  Open open_as(Servers &s, bool owner) {
    Open o;
    o.mapper = mapper_on_a();
    o.server = owned_server(owner);
    if (o.mapper != nullptr && o.server != nullptr) o.h = register_a(s, 1, vobtest::kMount);
    return o;
  }
};

// Deleting a trigger type with no trigger session, or by force, is the VOB owner's, even for
// the type's own owner; with a session an ordinary deletion fires the triggers watching it.
TEST_F(TypeEntries, TriggerTypeDeletionBySessionSwitchForceAndCaller) {
  struct Case {
    const char *name;
    bool owner;
    int with_session, force;
    tbs_status_t status;
    size_t runs;  // of the watcher
  } cases[] = {
      {"no session, owner", true, 0, 0, 0, 0},
      {"no session, another user", false, 0, 0, TBS_ST_EPERM, 0},
      {"forced, another user", false, 1, 1, TBS_ST_EPERM, 0},
      {"session, owner", true, 1, 0, 0, 1},
      {"forced, owner", true, 1, 1, 0, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = with_vob([&](Servers &s) {
      tree(s);
      const db_dbid_t target = plain_trtype(s, "target");
      watcher(s, {kRmtype}, {kTrtype});
      master_all(s.db, s.vob);  // the caller owns the trigger types, whoever owns the VOB
      const size_t before = probe_runs().size();  // the probe's log outlives a case
      Open o = open_as(s, c.owner);
      CHILD_CHECK(o.h != nullptr);
      objtest::Record rec;
      CHILD_CHECK_EQ(
          vob_trtype_delete(o.h, target, 1, c.force, "noview", c.with_session, &rec.info),
          c.status);
      CHILD_CHECK_EQ(exists(s, target), c.status != 0);
      CHILD_CHECK_EQ(probe_runs().size() - before, c.runs);
      CHILD_CHECK_EQ(map_db_trans_in_progress(o.h), 0);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    // A deletion that ran asked the view to drop what it cached, session or not.
    if (c.status == 0) {
      EXPECT_THAT(r.err, HasSubstr("noview")) << r.err;
    } else {
      EXPECT_THAT(r.err, HasSubstr("Permission denied"));
    }
  }
}

// The cleanup of replica creation removes each trigger type after those that name it, with
// its hyperlinks and no trigger fired; a loop of names stops it with trigger types left.
TEST_F(TypeEntries, TheCleanupRemovesTriggerTypesAfterThoseThatNameThem) {
  enum Scene { kNone, kNamerFirst, kNamedFirst, kLoop };
  struct Case {
    const char *name;
    Scene scene;
    tbs_status_t status;
    std::vector<std::string> order;  // of the deletions
  } cases[] = {
      {"no trigger types", kNone, 0, {}},
      {"A names B, A listed first", kNamerFirst, 0, {"A", "B", "watcher"}},
      {"A names B, B listed first", kNamedFirst, 0, {"A", "watcher", "B"}},
      {"A and B name each other", kLoop, TBS_ST_ERROR, {"watcher"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = with_vob([&](Servers &s) {
      tree(s, "text_file", 2, 7);  // every trigger type listed, whoever may see it
      db_dbid_t a = 0, b = 0;
      if (c.scene == kNamerFirst || c.scene == kLoop) {
        a = plain_trtype(s, "A");
        b = plain_trtype(s, "B");
      } else if (c.scene == kNamedFirst) {
        b = plain_trtype(s, "B");
        a = plain_trtype(s, "A");
      }
      if (a != 0) {
        restrict_to(s, a, b);
        if (c.scene == kLoop) restrict_to(s, b, a);
        watcher(s, {kRmtype}, {kTrtype}, 1);
      }
      const db_dbid_t other = plain_trtype(s, "other");  // the far end of the hyperlinks
      Open o = open(s);
      CHILD_CHECK(o.h != nullptr);
      objtest::Record rec;
      if (a != 0) {
        const db_dbid_t hltype = hlinkwtest::HlinkWriteTest::hltype(s.db, s.vob, "Ref", 0, 7001);
        tbs_dbid_t link = 0;
        CHILD_CHECK_EQ(hlink_create(o.h, a, hltype, nullptr, o.h, other, 0, nullptr, 0, 0, 0, 1,
                                    0, 1, &rec.info, nullptr, &link),
                       0);
        CHILD_CHECK_EQ(hlink_create(o.h, other, hltype, nullptr, o.h, b, 0, nullptr, 0, 0, 0, 1,
                                    0, 1, &rec.info, nullptr, &link),
                       0);
      }
      CHILD_CHECK_EQ(vob_trtype_delete_all_trtypes_for_mkrep_imp(o.h, &rec.info), c.status);
      CHILD_CHECK(!exists(s, other));
      std::vector<std::string> order = destroyed(s);
      // "other" goes wherever it is listed; the order of the rest is what counts.
      std::erase(order, std::string("other"));
      CHILD_CHECK_EQ(joined(order), joined(c.order));
      CHILD_CHECK(probe_runs().empty());
      CHILD_CHECK_EQ(exists(s, a) && a != 0, c.scene == kLoop);
      if (c.scene != kLoop) CHILD_CHECK_EQ(arrows(s.db, s.vob), 0u);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    if (c.status != 0) {
      EXPECT_THAT(r.err + event_log(), HasSubstr("Unexpected error."));
    }
  }
}

// A replica type's creation and deletion build their sessions naming no view, its
// redefinition names the caller's; each tells the caller's view.
TEST_F(TypeEntries, ReplicaTypeSessionsAndTheView) {
  const auto r = with_vob([&](Servers &s) {
    tree(s);
    db_dbid_t super = 0;
    {
      auto g = s.db.lock();
      super = vobdb::Fixture(*s.vob).type(kRptype, "unfiltered");
    }
    master_all(s.db, s.vob);
    watcher(s, {kMktype, kModtype, kRmtype}, {kRptype});
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    objtest::Record rec;
    const vob_rptype_info_t info{super, 0, nullptr};
    auto tag_seen = [&] {
      const auto env = probe_env();
      const auto v = env.find("QUILLON_VIEW_TAG");
      return v != env.end() ? v->second : std::string("<unset>");
    };
    tbs_dbid_t made = 0;
    CHILD_CHECK_EQ(vob_rptype_create(o.h, "T", super, &info, "vt", &rec.info, &made), 0);
    CHILD_CHECK(made != 0);
    CHILD_CHECK_EQ(probe_runs().size(), 1u);
    CHILD_CHECK_EQ(tag_seen(), "<unset>");
    fprintf(stderr, "AFTER CREATE\n");
    CHILD_CHECK_EQ(vob_rptype_redefine(o.h, made, &info, "vt", &rec.info), 0);
    CHILD_CHECK_EQ(probe_runs().size(), 2u);
    CHILD_CHECK_EQ(tag_seen(), "vt");
    CHILD_CHECK_EQ(vob_rptype_delete(o.h, made, 0, "vt", &rec.info), 0);
    CHILD_CHECK_EQ(probe_runs().size(), 3u);
    CHILD_CHECK_EQ(tag_seen(), "<unset>");
    CHILD_CHECK(!exists(s, made));
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(probe_log(), HasSubstr("ARG[mktype]"));
  EXPECT_THAT(r.err.substr(0, r.err.find("AFTER CREATE")), HasSubstr("vt"));
}

// Below the level of policies a creation builds no session; a deletion fires its
// after-operation triggers once the policy is gone.
TEST_F(TypeEntries, PolicyTriggers) {
  const auto r = with_vob([&](Servers &s) {
    tree(s, "text_file", 2, 7);
    watcher(s, {kMkpolicy}, {kPolicy}, 1, "before");
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    objtest::Record rec;
    vob_policy_info_t none{};
    tbs_dbid_t made = 0;
    CHILD_CHECK_EQ(vob_policy_create(o.h, "p", 0, 0, &none, 0, &rec.info, &made),
                   TBS_ST_FEATURE_LEVEL_TOO_LOW);
    CHILD_CHECK(probe_runs().empty());
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err + event_log(), HasSubstr("Operation \"mkpolicy\" not valid"));

  const auto d = with_vob([&](Servers &s) {
    tree(s);
    db_dbid_t policy = 0;
    {
      auto g = s.db.lock();
      policy = vobdb::Fixture(*s.vob).type(kPolicy, "p");
      s.vob->acl.policies[policy] = {{5, true, {}}};
      for (db_dbid_t obj : {policy, s.vob->vob_object()})
        s.vob->permissions[obj][""] = 0xFFFFFFFFu;
    }
    master_all(s.db, s.vob);
    watcher(s, {kRmpolicy}, {kPolicy}, 2, "after");
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    objtest::Record rec;
    CHILD_CHECK_EQ(vob_policy_delete(o.h, policy, &rec.info), 0);
    CHILD_CHECK(!exists(s, policy));
    CHILD_CHECK((probe_runs() == std::vector<std::string>{"rmpolicy"}));
    return 0;
  });
  ASSERT_EQ(d.status, 0) << d.err << event_log();
}

}  // namespace vob_type_entries_test
}  // namespace
