// Hyperlink types through the real client against the database stand-ins: creation and its
// log entries by feature level, the occurrence rules and their redefinition, deletion with and
// without its hyperlinks, the removal of all hyperlinks, the predefined types, and the checks
// that run only while the module traces.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "hlink_w_fixture.h"
#include "vob/access/hltype.h"
#include "vob/access/type.h"
#include "vob/object/hlink_w.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"

namespace {
namespace hltype_test {

using ::testing::HasSubstr;
using ::testing::Not;
using hlinkwtest::Arrow;
using hlinkwtest::kLightweight;
using hlinkwtest::kPredefined;
using hlinkwtest::kProcessVob;
using hlinkwtest::record_at;
using vobtest::Servers;

constexpr uint32_t kGlobal = 0x4000;
constexpr vob_mtype_t kMtHlink = 10;
constexpr vob_mtype_t kMtHltype = 16;
constexpr vob_mtype_t kMtLbtype = 20;

void tracing(bool on) {
  imsg_set_trace_subsys(on ? "vob/hltype" : "");
  imsg_set_trace_verbosity(on ? 1 : 0);
}

class Hltype : public hlinkwtest::HlinkWriteTest {
 protected:
  // A hyperlink of `type` between two new objects of hostA's VOB, as a creation leaves it: the
  // hyperlink object, its arrow `handle` and the arrow in both ends' lists.
  static db_dbid_t seed_hlink(Servers &s, db_dbid_t type, db_dbid_t handle, int oid) {
    Arrow a;
    a.type = type;
    a.hlink_vob = s.vob_oid;
    a.hlink = vobtest::oid(oid);
    const db_dbid_t hlink = object(s.db, s.vob, kMtHlink, a.hlink, "", type);
    const db_dbid_t from = object(s.db, s.vob, 15, vobtest::oid(oid + 1), "f" + std::to_string(oid));
    const db_dbid_t to = object(s.db, s.vob, 15, vobtest::oid(oid + 2), "t" + std::to_string(oid));
    a.from_vob = a.to_vob = s.vob_oid;
    a.from_obj = vobtest::oid(oid + 1);
    a.to_obj = vobtest::oid(oid + 2);
    arrow(s.db, s.vob, handle, a, from, true);
    auto g = s.db.lock();
    s.db.reads().arrows[to].push_back({handle, type, false});
    return hlink;
  }
  // The servers a write needs, the handle of hostA's VOB and an event record of now; every
  // object seeded so far gets its master and owner first.
  struct Open {
    std::unique_ptr<testbed::Credmap> mapper;
    std::unique_ptr<testbed::VobServer> server;
    vobh_t h = nullptr;
    vob_event_info_t ev{};
    // Replica "B", whose entries a replaying handle takes (open_replaying).
    db_dbid_t sender = 0;
    tbs_oid_t sender_oid{};
    Open() = default;
    Open(const Open &) = delete;
    Open &operator=(const Open &) = delete;
    ~Open() { (void)event_info_free(nullptr, &ev); }
    bool ok() const { return mapper != nullptr && server != nullptr && h != nullptr; }
  };
  std::unique_ptr<Open> open(Servers &s) {
    master_all(s.db, s.vob);
    auto o = std::make_unique<Open>();
    o->mapper = mapper_on_a();
    o->server = owned_server(true);
    o->h = register_a(s, 1, vobtest::kMount);
    o->ev = record_at(int32_t(time(nullptr)));
    return o;
  }
  // Replica "B" of hostA's VOB, whose entries the tests replay, with its epoch row at 0.
  static db_dbid_t sender(Servers &s, tbs_oid_t *oid) {
    auto g = s.db.lock();
    vobdb::Fixture fx(*s.vob);
    const db_dbid_t b = fx.replica("B");
    *oid = s.vob->find(b)->oid;
    fx.epoch(*s.vob->wk(21), b, 0);
    return b;
  }
  // As open, the handle replaying replica "B"'s entries.
  std::unique_ptr<Open> open_replaying(Servers &s) {
    tbs_oid_t b_oid{};
    const db_dbid_t b = sender(s, &b_oid);
    auto o = open(s);
    o->sender = b;
    o->sender_oid = b_oid;
    if (o->ok() && map_set_replay(o->h, 1, &b_oid) != 0) o->h = nullptr;
    return o;
  }
  static tbs_dbid_t lookup(Servers &s, const std::string &name) {
    auto g = s.db.lock();
    for (const auto &[id, o] : s.vob->objects())
      if (o.mtype == kMtHltype && o.name == name) return id;
    return 0;
  }
};

// Creation at each feature level, replicated or not: the rules and mastership kind stored, the
// entry of the level's kind only in a replicated VOB, the global flag only for globalness 1.
TEST_F(Hltype, CreateStoresThePartsAndLogsByFeatureLevel) {
  struct Case {
    vob_feature_level_t level;
    bool replicated;
    int32_t globalness;
    std::vector<int32_t> ops;
    bool global;
  };
  const Case cases[] = {
      {8, true, 0, {144}, false}, {2, true, 1, {144}, true}, {1, true, 2, {84}, false},
      {0, true, 0, {17}, false},  {8, false, 1, {}, true},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << "level " << k.level << " replicated " << k.replicated
                                    << " globalness " << k.globalness);
    const auto r = with_vob([&](Servers &s) {
      home(s, k.level, k.replicated);
      const auto o = open(s);
      CHILD_CHECK(o->ok());
      vobh_t h = o->h;
      vob_event_info_t &ev = o->ev;
      tbs_dbid_t t = 0;
      CHILD_CHECK_EQ(hltype_create(h, "Design", 1, 3, k.globalness, 0, 2, nullptr, 0, &ev,
                                   nullptr, &t),
                     0);
      CHILD_CHECK(t != 0);
      CHILD_CHECK_EQ(lookup(s, "Design"), t);
      vob_occurs_t from = 0, to = 0;
      CHILD_CHECK_EQ(hltype_get_occurs(h, t, &from, &to), 0);
      CHILD_CHECK_EQ(from, 1);
      CHILD_CHECK_EQ(to, 3);
      vob_master_kind_t mk = 0;
      CHILD_CHECK_EQ(type_get_master_kind(h, t, &mk), 0);
      CHILD_CHECK_EQ(mk, 2);
      CHILD_CHECK_EQ((flags(s.db, s.vob, t) & kGlobal) != 0, k.global);
      CHILD_CHECK(oplog_ops(s.db, s.vob) == k.ops);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << r.out << event_log();
  }
}

// A global type needs feature level 1; the refusal leaves nothing and the out dbid 0.
TEST_F(Hltype, GlobalCreationAtLevelZeroIsRefused) {
  const auto r = with_vob([&](Servers &s) {
    home(s, 0);
    const auto o = open(s);
    CHILD_CHECK(o->ok());
    vobh_t h = o->h;
    vob_event_info_t &ev = o->ev;
    tbs_dbid_t t = 77;
    CHILD_CHECK_EQ(hltype_create(h, "Design", 1, 1, 1, 0, 1, nullptr, 0, &ev, nullptr, &t),
                   TBS_ST_FEATURE_LEVEL_TOO_LOW);
    CHILD_CHECK_EQ(t, 0);
    CHILD_CHECK_EQ(lookup(s, "Design"), 0);
    CHILD_CHECK(oplog_ops(s.db, s.vob).empty());
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << r.out << event_log();
  EXPECT_THAT(r.err + r.out, HasSubstr("Operation \"create global hyperlink type\" not valid "
                                       "while VOB feature level is less than 1."));
}

// Redefinition changes the rules in place with its event and entry; a shared type cannot
// become unshared, and that refusal changes nothing.
TEST_F(Hltype, RedefineChangesRulesButNotSharedToUnshared) {
  const auto r = with_vob([&](Servers &s) {
    home(s, 8);
    const auto o = open(s);
    CHILD_CHECK(o->ok());
    vobh_t h = o->h;
    vob_event_info_t &ev = o->ev;
    tbs_dbid_t t = 0;
    CHILD_CHECK_EQ(hltype_create(h, "Design", 1, 1, 0, 0, 1, nullptr, 0, &ev, nullptr, &t), 0);
    CHILD_CHECK_EQ(hltype_redefine(h, t, 2, 3, 3, 1, nullptr, 0, &ev, nullptr, 0), 0);
    vob_occurs_t from = 0, to = 0;
    CHILD_CHECK_EQ(hltype_get_occurs(h, t, &from, &to), 0);
    CHILD_CHECK_EQ(from, 2);
    CHILD_CHECK_EQ(to, 3);
    const auto c = comments(s.db, s.vob, t);
    CHILD_CHECK(std::any_of(c.begin(), c.end(), [](const std::string &x) {
      return x.rfind("Changed definition of type.", 0) == 0;
    }));
    CHILD_CHECK(oplog_ops(s.db, s.vob) == (std::vector<int32_t>{144, 72}));
    CHILD_CHECK_EQ(hltype_redefine(h, t, 1, 1, 3, 2, nullptr, 0, &ev, nullptr, 0), TBS_ST_ERROR);
    CHILD_CHECK_EQ(hltype_get_occurs(h, t, &from, &to), 0);
    CHILD_CHECK_EQ(from, 2);
    vob_master_kind_t mk = 0;
    CHILD_CHECK_EQ(type_get_master_kind(h, t, &mk), 0);
    CHILD_CHECK_EQ(mk, 1);
    CHILD_CHECK_EQ(oplog_ops(s.db, s.vob).size(), 2u);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << r.out << event_log();
  EXPECT_THAT(r.err + r.out, HasSubstr("Type cannot be changed from shared to unshared mastership."));
}

// Deletion of a type with hyperlinks: refused without remove-all (index 0 unreplicated, index
// 8 replicated); with it each hyperlink goes with its own entry, then the type with kind 18,
// and kind 19 only at level 0.  The VOB object records the destruction; a lookup then fails.
TEST_F(Hltype, DeleteRefusesOrRemovesTheHyperlinksFirst) {
  struct Case {
    vob_feature_level_t level;
    bool replicated;
    int remove_all;
    tbs_status_t status;
    const char *message;
    std::vector<int32_t> ops;
  };
  const Case cases[] = {
      {8, false, 0, TBS_ST_ERROR, "There are hyperlinks of type \"Design\".", {}},
      {8, true, 0, TBS_ST_ERROR, "Must specify -rmall when removing hyperlink types in a replicated vob.", {}},
      {8, true, 1, 0, nullptr, {49, 49, 18}},
      {0, true, 1, 0, nullptr, {49, 49, 19, 18}},
      {8, false, 1, 0, nullptr, {}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << "level " << k.level << " replicated " << k.replicated
                                    << " remove-all " << k.remove_all);
    const auto r = with_vob([&](Servers &s) {
      home(s, k.level, k.replicated);
      const db_dbid_t t = hltype(s.db, s.vob, "Design", 0, 40);
      const db_dbid_t l1 = seed_hlink(s, t, 7001, 50);
      const db_dbid_t l2 = seed_hlink(s, t, 7002, 60);
      const auto o = open(s);
      CHILD_CHECK(o->ok());
      vobh_t h = o->h;
      vob_event_info_t &ev = o->ev;
      CHILD_CHECK_EQ(hltype_delete(h, t, k.remove_all, &ev, nullptr, 0), k.status);
      const bool gone = k.status == 0;
      CHILD_CHECK_EQ(exists(s.db, s.vob, t), !gone);
      CHILD_CHECK_EQ(exists(s.db, s.vob, l1), !gone);
      CHILD_CHECK_EQ(exists(s.db, s.vob, l2), !gone);
      CHILD_CHECK_EQ(arrows(s.db, s.vob), gone ? 0u : 2u);
      CHILD_CHECK(oplog_ops(s.db, s.vob) == k.ops);
      if (gone) {
        const auto c = comments(s.db, s.vob, s.vob->vob_object());
        CHILD_CHECK(std::any_of(c.begin(), c.end(), [](const std::string &x) {
          return x.rfind("Destroyed hyperlink type \"Design\".", 0) == 0;
        }));
        tbs_dbid_t found = 0;
        CHILD_CHECK(map_obj_resolve_name(h, kMtHltype, "Design", &found) != 0);
      }
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << r.out << event_log();
    if (k.message != nullptr) {
      EXPECT_THAT(r.err + r.out, HasSubstr(k.message));
    }
  }
}

// A trigger type's restriction naming the type refuses the deletion before any hyperlink is
// removed, also with remove-all.
TEST_F(Hltype, TriggerRestrictionRefusesBeforeRemovingHyperlinks) {
  const auto r = with_vob([&](Servers &s) {
    home(s, 8);
    const db_dbid_t t = hltype(s.db, s.vob, "Design", 0, 40);
    const db_dbid_t l = seed_hlink(s, t, 7001, 50);
    const db_dbid_t tr = object(s.db, s.vob, 17, vobtest::oid(90), "guard");
    {
      auto g = s.db.lock();
      s.vob->types.trtypes[tr].restrictions.push_back({kMtHltype, t});
    }
    const auto o = open(s);
    CHILD_CHECK(o->ok());
    vobh_t h = o->h;
    vob_event_info_t &ev = o->ev;
    const size_t deletes = s.calls(148);
    CHILD_CHECK_EQ(hltype_delete(h, t, 1, &ev, nullptr, 0), TBS_ST_ERROR);
    CHILD_CHECK_EQ(s.calls(148), deletes);
    CHILD_CHECK(exists(s.db, s.vob, t));
    CHILD_CHECK(exists(s.db, s.vob, l));
    CHILD_CHECK_EQ(arrows(s.db, s.vob), 1u);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << r.out << event_log();
  EXPECT_THAT(r.err + r.out, HasSubstr("Can't delete hyperlink type \"Design\" because of "
                                       "references to it in trigger type restriction lists."));
}

// The removal of all hyperlinks refuses to run inside a transaction and deletes nothing; the
// existence test of a type without hyperlinks answers 0 and leaves no cursor open.
TEST_F(Hltype, HyperlinkRemovalAndExistenceKeepTheirRules) {
  const auto r = with_vob([&](Servers &s) {
    home(s, 8);
    const db_dbid_t t = hltype(s.db, s.vob, "Design", 0, 40);
    const db_dbid_t empty = hltype(s.db, s.vob, "Unused", 0, 45);
    (void)seed_hlink(s, t, 7001, 50);
    const auto o = open(s);
    CHILD_CHECK(o->ok());
    vobh_t h = o->h;
    vob_event_info_t &ev = o->ev;
    db_db_h_t dbh = nullptr;
    CHILD_CHECK_EQ(map_db_start_trans(h, MAP_DB_AREA_VOB, MAP_DB_INTENT_WRITE, &dbh), 0);
    CHILD_CHECK_EQ(hltype_delete_hlinks(h, t, &ev, nullptr, 1, 1), TBS_ST_ERROR);
    CHILD_CHECK_EQ(map_db_end_trans(h, &dbh), 0);
    CHILD_CHECK_EQ(arrows(s.db, s.vob), 1u);
    int exist = 7;
    const int open = h->open_cursors;
    CHILD_CHECK_EQ(hltype_hlinks_exist(h, empty, &exist), 0);
    CHILD_CHECK_EQ(exist, 0);
    CHILD_CHECK_EQ(hltype_hlinks_exist(h, t, &exist), 0);
    CHILD_CHECK_EQ(exist, 1);
    CHILD_CHECK_EQ(h->open_cursors, open);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << r.out << event_log();
  EXPECT_THAT(event_log(), HasSubstr("Can't perform operation \"hltype_delete_hlinks\" while "
                                     "transaction in progress."));
}

// The predefined types by VOB kind: 9 for an ordinary VOB, 15 for a process VOB, 17 for a
// lightweight one; each well-known, predefined, described in its creation event; the
// registrations logged only for the six the table marks.
TEST_F(Hltype, DefineDefaultMakesTheTypesOfTheVobKind) {
  struct Case {
    uint32_t vob_flags;
    size_t count;
  };
  const Case cases[] = {{0, 9}, {kProcessVob, 15}, {kProcessVob | kLightweight, 17}};
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << std::hex << k.vob_flags);
    const auto r = with_vob([&](Servers &s) {
      home(s, 8, true, k.vob_flags);
      const auto o = open(s);
      CHILD_CHECK(o->ok());
      vobh_t h = o->h;
      vob_event_info_t &ev = o->ev;
      CHILD_CHECK_EQ(hltype_define_default(h, -1, 8, &ev), 0);
      size_t made = 0;
      {
        auto g = s.db.lock();
        for (const auto &[id, o] : s.vob->objects())
          if (o.mtype == kMtHltype) ++made;
      }
      CHILD_CHECK_EQ(made, k.count);
      const tbs_dbid_t merge = lookup(s, "Merge");
      CHILD_CHECK(merge != 0);
      tbs_dbid_t wk = 0;
      CHILD_CHECK_EQ(map_get_wk_obj(h, 13, &wk), 0);
      CHILD_CHECK_EQ(wk, merge);
      CHILD_CHECK((flags(s.db, s.vob, merge) & kPredefined) != 0);
      const auto c = comments(s.db, s.vob, merge);
      CHILD_CHECK(!c.empty());
      CHILD_CHECK_EQ(c[0].rfind("Predefined hyperlink type used to represent merges.", 0), 0u);
      CHILD_CHECK_EQ(lookup(s, "UseBaseline") != 0, k.count == 17);
      CHILD_CHECK_EQ(lookup(s, "Foundation") != 0, k.count >= 15);
      const auto ops = oplog_ops(s.db, s.vob);
      const size_t registrations = size_t(std::count(ops.begin(), ops.end(), 133));
      CHILD_CHECK_EQ(registrations, k.count == 17 ? 6u : 4u);
      CHILD_CHECK_EQ(size_t(std::count(ops.begin(), ops.end(), 144)), k.count);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << r.out << event_log();
  }
}

// Raising an existing process VOB across levels 1 and 2 makes only the types every VOB kind
// gets at level 2.
TEST_F(Hltype, RaisingAnExistingVobMakesOnlyTheCommonLevelTwoTypes) {
  const auto r = with_vob([&](Servers &s) {
    home(s, 8, false, kProcessVob | kLightweight);
    const auto o = open(s);
    CHILD_CHECK(o->ok());
    vobh_t h = o->h;
    vob_event_info_t &ev = o->ev;
    CHILD_CHECK_EQ(hltype_define_default(h, 0, 8, &ev), 0);
    std::vector<std::string> names;
    {
      auto g = s.db.lock();
      for (const auto &[id, o] : s.vob->objects())
        if (o.mtype == kMtHltype) names.push_back(o.name);
    }
    std::sort(names.begin(), names.end());
    CHILD_CHECK(names == (std::vector<std::string>{"BaselineLbtype", "ComponentRootDir",
                                                    "IncrementalLbtype"}));
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << r.out << event_log();
}

// A label type given to the operations that validate while tracing: refused as not supported
// with tracing on; untraced the message never appears.
TEST_F(Hltype, WrongKindIsRefusedOnlyWhileTraced) {
  for (const bool traced : {true, false}) {
    SCOPED_TRACE(traced ? "traced" : "untraced");
    const size_t logged = event_log().size();
    const auto r = with_vob([&](Servers &s) {
      home(s, 8, false);
      const db_dbid_t lb = object(s.db, s.vob, kMtLbtype, vobtest::oid(70), "REL1");
      const auto o = open(s);
      CHILD_CHECK(o->ok());
      vobh_t h = o->h;
      vob_event_info_t &ev = o->ev;
      tracing(traced);
      const tbs_status_t del = hltype_delete(h, lb, 0, &ev, nullptr, 0);
      vob_occurs_t from = 0, to = 0;
      const tbs_status_t occ = hltype_get_occurs(h, lb, &from, &to);
      const tbs_status_t redef =
          traced ? hltype_redefine(h, lb, 1, 1, 3, 1, nullptr, 0, &ev, nullptr, 0) : 0;
      tracing(false);
      if (traced) {
        CHILD_CHECK_EQ(redef, TBS_ST_ERROR);
        CHILD_CHECK_EQ(del, TBS_ST_ERROR);
        CHILD_CHECK_EQ(occ, TBS_ST_ERROR);
        CHILD_CHECK(exists(s.db, s.vob, lb));
      }
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << r.out << event_log();
    const std::string all = r.err + r.out + event_log().substr(logged);
    const auto refusal = HasSubstr("Operation \"hltype_delete\" not supported for object of type");
    if (traced) {
      EXPECT_THAT(all, refusal);
      EXPECT_THAT(all, HasSubstr("Operation \"hltype_get_info\" not supported"));
      EXPECT_THAT(all, HasSubstr("Operation \"hltype_redefine\" not supported"));
    } else {
      EXPECT_THAT(all, Not(refusal));
    }
  }
}


// Replays of a creation: the entry's oid, name, rules and replica as master, an attribute type
// this VOB lacks left out, the entry appended as it came; a kind the level does not take is
// refused with its label and leaves nothing.
TEST_F(Hltype, ReplayedCreationTakesTheEntry) {
  struct Case {
    vob_oplog_op_t op;
    vob_feature_level_t level;
    tbs_status_t status;
    const char *message;
  };
  const Case cases[] = {
      {144, 8, 0, nullptr},
      {84, 1, 0, nullptr},
      {17, 0, 0, nullptr},
      {84, 0, TBS_ST_FEATURE_LEVEL_TOO_LOW,
       "Operation \"v3 mkhltype\" not valid while VOB feature level is less than 1."},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << k.op << " level " << k.level);
    const auto r = with_vob([&](Servers &s) {
      home(s, k.level);
      const db_dbid_t known = object(s.db, s.vob, 15, vobtest::oid(80), "Note");
      const auto o = open_replaying(s);
      CHILD_CHECK(o->ok());
      vobh_t h = o->h;
      const db_dbid_t b = o->sender;
      const tbs_oid_t b_oid = o->sender_oid;
      tbs_oid_t attypes[2] = {vobtest::oid(80), vobtest::oid(81)};
      vob_oplog_data_t d{};
      d.op = k.op;
      auto fill = [&](auto &p) {
        p.hltype_oid = vobtest::oid(300);
        p.name_p = const_cast<char *>("Sent");
        p.from_occurs = 2;
        p.to_occurs = 3;
        p.count = 2;
        p.attype_oid = attypes;
        p.master_kind = 2;
      };
      if (k.op == 144) fill(d.u.mkhltype);
      if (k.op == 84) fill(d.u.mkhltype_v3);
      if (k.op == 17) fill(d.u.mkhltype_v2);
      objtest::Entry e = objtest::entry_of(k.op, d, b_oid, 1);
      tbs_dbid_t t = 0;
      CHILD_CHECK_EQ(hltype_create(h, nullptr, 0, 0, 0, 0, 0, nullptr, 0, nullptr, &e.ent, &t),
                     k.status);
      if (k.status != 0) {
        CHILD_CHECK_EQ(t, 0);
        CHILD_CHECK_EQ(lookup(s, "Sent"), 0);
        return 0;
      }
      CHILD_CHECK_EQ(lookup(s, "Sent"), t);
      {
        auto g = s.db.lock();
        const vobdb::Object *made = s.vob->find(t);
        const tbs_oid_t want = vobtest::oid(300);
        CHILD_CHECK(std::memcmp(&made->oid, &want, sizeof want) == 0);
        CHILD_CHECK_EQ(made->master, b);
        CHILD_CHECK(s.vob->types.attr_types[t] == (std::vector<db_dbid_t>{known}));
        CHILD_CHECK_EQ(s.vob->oplog.size(), 1u);
        CHILD_CHECK_EQ(s.vob->oplog.begin()->second.replica, b);
        CHILD_CHECK(s.vob->oplog.begin()->second.payload == e.bytes);
      }
      vob_occurs_t from = 0, to = 0;
      CHILD_CHECK_EQ(hltype_get_occurs(h, t, &from, &to), 0);
      CHILD_CHECK(from == 2 && to == 3);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << r.out << event_log();
    if (k.message != nullptr) {
      EXPECT_THAT(r.err + r.out, HasSubstr(k.message));
    }
  }
}


// Remove-all in the VOB that holds only the far arrow: the hyperlink object lives in the other
// VOB and is deleted there, both arrows go, then the type.
TEST_F(Hltype, RemoveAllDeletesAHyperlinkHeldInTheOtherVob) {
  const auto r = with_vob([&](Servers &s) {
    home(s);
    hlinkwtest::FarVob f;
    auto far_server = far_vob(f);
    auto mapper = mapper_on_a();
    auto mapper_b = mapper_on_b();
    auto server = owned_server(true);
    CHILD_CHECK(far_server && mapper && mapper_b && server);
    const db_dbid_t type = hltype(s.db, s.vob, "Design", 0, 20);
    const db_dbid_t a = object(s.db, s.vob, 15, vobtest::oid(31), "a");
    const db_dbid_t far_type = hltype(f.db, f.vob, "Design", 0, 50);
    const db_dbid_t x = object(f.db, f.vob, 15, vobtest::oid(51), "x");
    master_all(s.db, s.vob);
    master_all(f.db, f.vob);
    vobh_t h = register_a(s, 1, vobtest::kMount);
    CHILD_CHECK(h != nullptr);
    vob_event_info_t ev = record_at(int32_t(time(nullptr)));
    tbs_dbid_t hlink = 0;
    CHILD_CHECK_EQ(hlink_create(h, a, type, nullptr, f.h, x, far_type, nullptr, 0, 0, 0, 0, 0, 0,
                                &ev, nullptr, &hlink),
                   0);
    CHILD_CHECK_EQ(arrows(f.db, f.vob), 1u);
    CHILD_CHECK_EQ(hltype_delete(f.h, far_type, 0, &ev, nullptr, 0), TBS_ST_ERROR);
    CHILD_CHECK_EQ(hltype_delete(f.h, far_type, 1, &ev, nullptr, 0), 0);
    CHILD_CHECK(!exists(s.db, s.vob, hlink));
    CHILD_CHECK_EQ(arrows(s.db, s.vob), 0u);
    CHILD_CHECK_EQ(arrows(f.db, f.vob), 0u);
    CHILD_CHECK(!exists(f.db, f.vob, far_type));
    CHILD_CHECK(exists(s.db, s.vob, type));
    const auto ops = oplog_ops(f.db, f.vob);
    CHILD_CHECK(!ops.empty() && ops.back() == 18);
    (void)event_info_free(nullptr, &ev);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << r.out << event_log();
  EXPECT_THAT(r.err + r.out, HasSubstr("Must specify -rmall when removing hyperlink types"));
}


// A copy into another VOB makes the type with both occurrence rules and its mastership kind;
// a copy onto a differing type of that name redefines it with switch 0x2, and with 0x1 a
// matching one is accepted as it is.
TEST_F(Hltype, CopiesArriveWithBothRulesAndTheMastershipKind) {
  const auto r = with_vob([&](Servers &s) {
    home(s, 8, false);
    hlinkwtest::FarVob f;
    auto far_server = far_vob(f, false);
    auto mapper = mapper_on_a();
    auto mapper_b = mapper_on_b();
    auto server = owned_server(true);
    CHILD_CHECK(far_server && mapper && mapper_b && server);
    master_all(s.db, s.vob);
    vobh_t h = register_a(s, 1, vobtest::kMount);
    CHILD_CHECK(h != nullptr);
    vob_event_info_t ev = record_at(int32_t(time(nullptr)));
    tbs_dbid_t src = 0;
    CHILD_CHECK_EQ(hltype_create(f.h, "Design", 2, 3, 0, 0, 2, nullptr, 0, &ev, nullptr, &src), 0);
    int created = 0;
    tbs_dbid_t d = 0;
    CHILD_CHECK_EQ(type_copy_type(h, f.h, src, "Design", 0, &ev, 0, &created, &d), 0);
    CHILD_CHECK_EQ(created, 1);
    CHILD_CHECK_EQ(lookup(s, "Design"), d);
    vob_occurs_t from = 0, to = 0;
    vob_master_kind_t mk = 0;
    CHILD_CHECK_EQ(hltype_get_occurs(h, d, &from, &to), 0);
    CHILD_CHECK_EQ(type_get_master_kind(h, d, &mk), 0);
    CHILD_CHECK(from == 2 && to == 3 && mk == 2);
    CHILD_CHECK_EQ(type_copy_type(h, f.h, src, "Design", 0x1, &ev, 0, &created, &d), 0);
    CHILD_CHECK_EQ(created, 0);
    CHILD_CHECK_EQ(hltype_redefine(f.h, src, 1, 1, 3, 2, nullptr, 0, &ev, nullptr, 0), 0);
    CHILD_CHECK_EQ(type_copy_type(h, f.h, src, "Design", 0x1, &ev, 0, &created, &d),
                   TBS_ST_EEXIST);
    CHILD_CHECK_EQ(type_copy_type(h, f.h, src, "Design", 0x3, &ev, 0, &created, &d), 0);
    CHILD_CHECK_EQ(hltype_get_occurs(h, d, &from, &to), 0);
    CHILD_CHECK(from == 1 && to == 1);
    (void)event_info_free(nullptr, &ev);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << r.out << event_log();
}


// A failure on the fourth creation undoes the whole call: none of its types nor their
// registrations stay.
TEST_F(Hltype, DefineDefaultFailingMidwayLeavesNone) {
  const auto r = with_vob([&](Servers &s) {
    home(s, 8);
    const auto o = open(s);
    CHILD_CHECK(o->ok());
    s.db.inject_nth(334, 4, 5);
    CHILD_CHECK(hltype_define_default(o->h, -1, 8, &o->ev) != 0);
    CHILD_CHECK_EQ(map_db_trans_in_progress(o->h), 0);
    size_t made = 0;
    {
      auto g = s.db.lock();
      for (const auto &[id, obj] : s.vob->objects())
        if (obj.mtype == kMtHltype) ++made;
      CHILD_CHECK(s.vob->wk(13) == nullptr || *s.vob->wk(13) == 0);
    }
    CHILD_CHECK_EQ(made, 0u);
    CHILD_CHECK(oplog_ops(s.db, s.vob).empty());
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << r.out << event_log();
}


// Replayed removals: a deletion (18) and a removal of all hyperlinks (19) delete the type's
// hyperlinks by handle without entries of their own, the deletion the type too, and each
// appends only the received entry (the removal's with no event).
TEST_F(Hltype, ReplayedRemovalsAppendOnlyTheReceivedEntry) {
  for (const vob_oplog_op_t op : {18, 19}) {
    SCOPED_TRACE(testing::Message() << "kind " << op);
    const auto r = with_vob([&](Servers &s) {
      home(s, op == 19 ? 0 : 8);
      const db_dbid_t t = hltype(s.db, s.vob, "Design", 0, 40);
      const db_dbid_t l1 = seed_hlink(s, t, 7001, 50);
      const db_dbid_t l2 = seed_hlink(s, t, 7002, 60);
      const auto o = open_replaying(s);
      CHILD_CHECK(o->ok());
      vobh_t h = o->h;
      const db_dbid_t b = o->sender;
      const tbs_oid_t b_oid = o->sender_oid;
      vob_oplog_data_t d{};
      d.op = op;
      if (op == 18) d.u.rmhltype.type_oid = vobtest::oid(40);
      else d.u.rmall_of_hltype_v2.type_oid = vobtest::oid(40);
      objtest::Entry e = objtest::entry_of(op, d, b_oid, 1);
      CHILD_CHECK_EQ(op == 18 ? hltype_delete(h, 0, 0, nullptr, &e.ent, 0)
                              : hltype_delete_hlinks(h, 0, nullptr, &e.ent, 0, 1),
                     0);
      CHILD_CHECK(!exists(s.db, s.vob, l1) && !exists(s.db, s.vob, l2));
      CHILD_CHECK_EQ(exists(s.db, s.vob, t), op == 19);
      CHILD_CHECK_EQ(arrows(s.db, s.vob), 0u);
      CHILD_CHECK(oplog_ops(s.db, s.vob) == (std::vector<int32_t>{int32_t(op)}));
      {
        auto g = s.db.lock();
        const auto &entry = s.vob->oplog.begin()->second;
        CHILD_CHECK_EQ(entry.replica, b);
        CHILD_CHECK(entry.payload == e.bytes);
        if (op == 19) CHILD_CHECK(entry.events == (std::vector<db_dbid_t>{0}));
      }
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << r.out << event_log();
  }
}

}  // namespace hltype_test
}  // namespace
