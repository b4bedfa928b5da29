// Project-model activity writes through the real client against the database stand-in:
// creation with generated and clashing names, the record and entry of a new activity, updates
// that write only what changed, deletion refused while the activity is set in a view; change
// sets with their counted log, pending entries and "ACT_VOB_MODCNT"; task links; and entries
// carried to a second replica.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "act_w_fixture.h"
#include "ks/stg.h"
#include "brokd/rgy.h"
#include "testbed/vobdb/model_type.h"
#include "two_replicas.h"
#include "vob/activity/sfm_activity.h"
#include "vob/activity/sfm_activity_w.h"
#include "vob/object/hlink_w.h"

namespace {
namespace sfm_activity_w_test {

using actwtest::ActWriteTest;
using actwtest::Servers;
using actwtest::Vob;
using actwtest::World;
using hlinkwtest::record_at;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr vob_mtype_t kStream = 39, kSfmActivity = 38, kHlink = 10, kElement = 2;
constexpr const char kVar[] = "ACT_VOB_MODCNT";

std::string text(const tbs_oid_t &oid) {
  char buf[64] = "";
  (void)tbs_oid_to_str(&oid, buf);
  return buf;
}

class SfmActivityWrite : public ActWriteTest {
 protected:
  // The world per `how` in a VOB of `kind`, the "activity" type naming new activities "job",
  // and a stream s1.
  vobh_t setup(Servers &s, World *w, db_dbid_t *stream, const Vob &how = Vob{}, int kind = 2,
               db_dbid_t *other = nullptr, tbs_oid_t *other_oid = nullptr) {
    vobh_t h = open_world(s, w, how, kind, 0, other, other_oid);
    if (h == nullptr) return nullptr;
    *stream = make(s, kStream, "s1");
    auto g = s.db.lock();
    s.vob->types.actypes[w->activity_type].format = "job";
    s.vob->sfm.streams[*stream] = {};
    return h;
  }
  static vobdb::SfmRows::Activity row_of(Servers &s, db_dbid_t activity) {
    auto g = s.db.lock();
    const auto it = s.vob->sfm.activities.find(activity);
    return it != s.vob->sfm.activities.end() ? it->second : vobdb::SfmRows::Activity{};
  }
  static bool has_row(Servers &s, db_dbid_t activity) {
    auto g = s.db.lock();
    return s.vob->sfm.activities.count(activity) != 0;
  }
  // An activity object with a record, seeded.
  static db_dbid_t seeded(Servers &s, const World &w, const std::string &name,
                          vobdb::SfmRows::Activity row = {}) {
    const db_dbid_t a = make(s, kSfmActivity, name, w.activity_type);
    if (row.state == 0) row.state = w.ready;
    auto g = s.db.lock();
    s.vob->sfm.activities[a] = row;
    return a;
  }
  static std::string var_of(Servers &s, db_dbid_t activity, bool *present = nullptr) {
    for (const auto &v : vars_of(s, activity))
      if (v.name == kVar) {
        if (present != nullptr) *present = true;
        return v.value;
      }
    if (present != nullptr) *present = false;
    return "";
  }
  static void set_var(Servers &s, db_dbid_t activity, const std::string &value) {
    auto g = s.db.lock();
    vobdb::ReadLists::ProcessVar v;
    v.name = kVar;
    v.kind = 1;
    v.value = value;
    s.db.reads().process_vars[activity].push_back(v);
  }
  static size_t calls(Servers &s, uint32_t proc) { return s.db.count(proc); }
};

// A null or empty name takes the type's template, a clash of it ".1"; a requested clash fails
// and leaves 0.  The record is {headline, stream, 0, Ready}, and the entry names Ready too.
TEST_F(SfmActivityWrite, CreationNamesRecordAndEntry) {
  const auto r = with_vob([&](Servers &s) {
    World w;
    db_dbid_t stream = 0;
    vobh_t h = setup(s, &w, &stream, Vob{}, 1);
    CHILD_CHECK(h != nullptr);
    vob_event_info_t ev = record_at(5000);
    tbs_dbid_t a = 0, b = 0, c = 7;
    CHILD_CHECK_EQ(sfm_activity_create(h, nullptr, "fix the login", stream, &ev, nullptr, &a), 0);
    CHILD_CHECK_EQ(sfm_activity_create(h, "", nullptr, 0, &ev, nullptr, &b), 0);
    CHILD_CHECK_EQ(find(s, a)->name, std::string("job"));
    CHILD_CHECK_EQ(find(s, b)->name, std::string("job.1"));
    CHILD_CHECK_EQ(find(s, a)->mtype, kSfmActivity);
    CHILD_CHECK_EQ(find(s, a)->type, w.activity_type);
    CHILD_CHECK_EQ(sfm_activity_create(h, "job", "again", 0, &ev, nullptr, &c), TBS_ST_ERROR);
    CHILD_CHECK_EQ(c, 0u);
    const auto row = row_of(s, a);
    CHILD_CHECK(row.headline && *row.headline == "fix the login");
    CHILD_CHECK(row.stream == stream && row.modcnt == 0 && row.state == w.ready);
    CHILD_CHECK(!row_of(s, b).headline && row_of(s, b).state == w.ready);
    CHILD_CHECK(ops(s) == (std::vector<int32_t>{186, 186}));
    bool ready_named = false;
    std::string name;
    CHILD_CHECK(last_entry(s, [&](const vob_oplog_data_t &d) {
      const tbs_oid_t ready = oid(s, w.ready);
      ready_named = memcmp(&d.u.mkactivity.state_oid, &ready, sizeof ready) == 0;
      name = d.u.mkactivity.name_p != nullptr ? d.u.mkactivity.name_p : "";
    }));
    CHILD_CHECK(ready_named);
    CHILD_CHECK_EQ(name, std::string("job.1"));
    // A missing out dbid is refused before anything is asked.
    CHILD_CHECK_EQ(sfm_activity_create(h, "x", nullptr, 0, &ev, nullptr, nullptr), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    (void)event_info_free(nullptr, &ev);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << event_log();
  EXPECT_THAT(r.err, HasSubstr("Name \"activity:job\" already exists."));
  EXPECT_THAT(event_log(), HasSubstr("Invalid input arguments to \"sfm_activity_create\"."));
}

// Refusals of a creation: below level 7, outside a process VOB, a traced parent that is no
// stream; nothing is made.
TEST_F(SfmActivityWrite, CreationRefusals) {
  struct Case {
    const char *what;
    vob_feature_level_t level;
    int kind;
    bool bad_parent;
    tbs_status_t status;
    const char *message;
  };
  const Case cases[] = {
      {"level 6", 6, 1, false, TBS_ST_FEATURE_LEVEL_TOO_LOW,
       "Operation \"mkactivity\" not valid while VOB feature level is less than 7."},
      {"a plain VOB", 8, 0, false, TBS_ST_ERROR, "because it is not a project VOB."},
      {"traced, a parent of another kind", 8, 1, true, TBS_ST_ERROR,
       "Operation \"sfm_activity_create_internal\" not supported for object of type"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      World w;
      db_dbid_t stream = 0;
      Vob how;
      how.level = c.level;
      vobh_t h = setup(s, &w, &stream, how, c.kind);
      CHILD_CHECK(h != nullptr);
      vob_event_info_t ev = record_at(5000);
      if (c.bad_parent) namedwtest::tracing("vob/activity", true);
      tbs_dbid_t a = 9;
      CHILD_CHECK_EQ(sfm_activity_create(h, "a1", "h", c.bad_parent ? w.a : stream, &ev, nullptr,
                                         &a),
                     c.status);
      namedwtest::tracing("vob/activity", false);
      CHILD_CHECK_EQ(a, 0u);
      CHILD_CHECK(of_kind(s, kSfmActivity).empty() && ops(s).empty());
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      (void)event_info_free(nullptr, &ev);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err + event_log(), HasSubstr(c.message));
  }
}

// A received creation keeps its oid and name; without a state it takes this VOB's Ready, with
// one that state.
TEST_F(SfmActivityWrite, ReplayedCreationState) {
  const auto r = with_vob([&](Servers &s) {
    World w;
    db_dbid_t stream = 0, b = 0;
    tbs_oid_t b_oid{};
    vobh_t h = setup(s, &w, &stream, Vob{}, 1, &b, &b_oid);
    CHILD_CHECK(h != nullptr);
    CHILD_CHECK_EQ(map_set_replay(h, 1, &b_oid), 0);
    for (const bool with_state : {false, true}) {
      vob_oplog_data_t d{};
      d.op = 186;
      auto &p = d.u.mkactivity;
      p.activity_oid = vobtest::oid(with_state ? 8301 : 8300);
      p.name_p = const_cast<char *>(with_state ? "remote2" : "remote");
      p.headline_p = const_cast<char *>("far away");
      p.parent_stream_oid = oid(s, stream);
      if (with_state) p.state_oid = oid(s, w.active);
      objtest::Entry en = received(186, d, b_oid);
      tbs_dbid_t a = 0;
      CHILD_CHECK_EQ(sfm_activity_create(h, nullptr, nullptr, 0, nullptr, &en.ent, &a), 0);
      CHILD_CHECK(a != 0 && find(s, a)->name == p.name_p);
      CHILD_CHECK(memcmp(&find(s, a)->oid, &p.activity_oid, sizeof p.activity_oid) == 0);
      CHILD_CHECK_EQ(find(s, a)->master, b);
      const auto row = row_of(s, a);
      CHILD_CHECK_EQ(row.state, with_state ? w.active : w.ready);
      CHILD_CHECK(row.stream == stream && row.headline && *row.headline == "far away");
    }
    CHILD_CHECK(ops(s) == (std::vector<int32_t>{186, 186}));
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

// The update writes what differs: the same headline or state again writes, records and logs
// nothing; both new give two events and one entry with the requested headline; state 0 and a
// null headline change nothing.
TEST_F(SfmActivityWrite, UpdateWritesOnlyWhatChanged) {
  const auto r = with_vob([&](Servers &s) {
    World w;
    db_dbid_t stream = 0;
    vobh_t h = setup(s, &w, &stream);
    CHILD_CHECK(h != nullptr);
    vobdb::SfmRows::Activity seed;
    seed.headline = "old";
    seed.stream = stream;
    seed.modcnt = 4;
    const db_dbid_t a = seeded(s, w, "a1", seed);
    master_all(s.db, s.vob);
    vob_event_info_t ev = record_at(5000);
    s.db.server().clear_requests();
    CHILD_CHECK_EQ(sfm_activity_set_headline(h, a, "old", &ev, nullptr), 0);
    CHILD_CHECK_EQ(sfm_activity_set_state(h, a, w.ready, &ev, nullptr), 0);
    CHILD_CHECK_EQ(sfm_activity_set_state(h, a, 0, &ev, nullptr), 0);
    CHILD_CHECK_EQ(sfm_activity_set_headline(h, a, nullptr, &ev, nullptr), 0);
    CHILD_CHECK_EQ(calls(s, 376), 0u);
    CHILD_CHECK(events_on(s, a).empty() && ops(s).empty());
    vob_sfm_activity_info_t both{};
    both.name = const_cast<char *>("new");
    both.dbid2 = w.active;
    both.dbid1 = 999;  // the stream and count of the request are not read
    both.value = 77;
    CHILD_CHECK_EQ(sfm_activity_update(h, a, &both, &ev, nullptr), 0);
    const auto row = row_of(s, a);
    CHILD_CHECK(row.headline && *row.headline == "new" && row.state == w.active);
    CHILD_CHECK(row.stream == stream && row.modcnt == 4);
    const auto events = events_on(s, a);
    CHILD_CHECK_EQ(events.size(), 2u);
    CHILD_CHECK(events.size() == 2 && events[0].kind == 6 && events[0].op == 63 &&
                events[0].comment.find("Updated headline to \"new\".") == 0 &&
                events[1].comment.find("State transitioned from \"Ready\" to \"Active\".") == 0);
    CHILD_CHECK(ops(s) == std::vector<int32_t>{188});
    std::string logged;
    bool state_named = false;
    CHILD_CHECK(last_entry(s, [&](const vob_oplog_data_t &d) {
      logged = d.u.modactivity.headline_p != nullptr ? d.u.modactivity.headline_p : "(null)";
      const tbs_oid_t active = oid(s, w.active);
      state_named = memcmp(&d.u.modactivity.state_oid, &active, sizeof active) == 0;
    }));
    CHILD_CHECK(logged == "new" && state_named);
    // A headline alone logs no state.
    CHILD_CHECK_EQ(sfm_activity_set_headline(h, a, "newer", &ev, nullptr), 0);
    tbs_oid_t logged_state = vobtest::oid(1);
    CHILD_CHECK(last_entry(s, [&](const vob_oplog_data_t &d) {
      logged_state = d.u.modactivity.state_oid;
    }));
    CHILD_CHECK(text(logged_state) == text(tbs_oid_t{}));
    // A fresh call without a record.
    CHILD_CHECK_EQ(sfm_activity_update(h, a, nullptr, &ev, nullptr), TBS_ST_EINVAL);
    // Below level 7 nothing is changed.
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    (void)event_info_free(nullptr, &ev);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

// A received update that changes nothing here records nothing but is stored, so that the
// entries after it from the same replica still follow in sequence.
TEST_F(SfmActivityWrite, ReplayedUpdateThatChangesNothing) {
  const auto r = with_vob([&](Servers &s) {
    World w;
    db_dbid_t stream = 0, b = 0;
    tbs_oid_t b_oid{};
    vobh_t h = setup(s, &w, &stream, Vob{}, 2, &b, &b_oid);
    CHILD_CHECK(h != nullptr);
    vobdb::SfmRows::Activity seed;
    seed.headline = "same";
    const db_dbid_t a = seeded(s, w, "a1", seed);
    master_all(s.db, s.vob);
    {
      auto g = s.db.lock();
      vobdb::Fixture(*s.vob).epoch(*s.vob->wk(21), b, 0);
    }
    CHILD_CHECK_EQ(map_set_replay(h, 1, &b_oid), 0);
    vob_oplog_data_t d{};
    d.op = 188;
    d.u.modactivity.activity_oid = oid(s, a);
    d.u.modactivity.headline_p = const_cast<char *>("same");
    d.u.modactivity.state_oid = oid(s, w.ready);
    objtest::Entry en = objtest::entry_of(188, d, b_oid, 1);
    CHILD_CHECK_EQ(sfm_activity_update(h, 0, nullptr, nullptr, &en.ent), 0);
    CHILD_CHECK(events_on(s, a).empty() && calls(s, 376) == 0);
    CHILD_CHECK(ops(s) == std::vector<int32_t>{188});
    objtest::Entry next = objtest::entry_of(188, d, b_oid, 2);
    CHILD_CHECK_EQ(sfm_activity_update(h, 0, nullptr, nullptr, &next.ent), 0);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

// Deleting an activity set in a view prints its selector and the view's tag, or the text of a
// view without one in the region; nothing changes.  A replayed deletion goes ahead anyway with
// the entry's own comment; an activity in no view is deleted with its event on the VOB object.
TEST_F(SfmActivityWrite, DeletionOfAnActivitySetInAView) {
  struct Case {
    const char *what;
    bool tagged;
    bool replay;
    bool in_view;
    tbs_status_t status;
    const char *message;
  };
  const Case cases[] = {
      {"tagged view", true, false, true, TBS_ST_ERROR,
       "Activity \"activity:a1@" },
      {"view without a tag", false, false, true, TBS_ST_ERROR, "\" is set in view \"<no-tag-in-region>\"."},
      {"replayed", true, true, true, 0, nullptr},
      {"in no view", true, false, false, 0, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      World w;
      db_dbid_t stream = 0, b = 0;
      tbs_oid_t b_oid{};
      vobh_t h = setup(s, &w, &stream, Vob{}, 2, &b, &b_oid);
      CHILD_CHECK(h != nullptr);
      const tbs_uuid_t view_uuid = vobtest::uuid(61);
      vobdb::SfmRows::Activity seed;
      seed.view = c.in_view ? 501 : 0;
      const db_dbid_t a = seeded(s, w, "a1", seed);
      master_all(s.db, s.vob);
      {
        auto g = s.db.lock();
        s.vob->queries.views[501] = {view_uuid, "hostA", "/views/v1.vws"};
      }
      if (c.tagged)
        s.registry->put(RGY_DB_VIEW_TAG,
                        "-tag=v_one;-hostname=hostA;-global_path=\\\\hostA\\views\\v1.vws;"
                        "-view_uuid=" + vobtest::text(view_uuid) + ";",
                        "site");
      const tbs_oid_t a_oid = oid(s, a);
      vob_event_info_t ev = record_at(5000);
      tbs_status_t st = 0;
      if (c.replay) {
        CHILD_CHECK_EQ(map_set_replay(h, 1, &b_oid), 0);
        vob_oplog_data_t d{};
        d.op = 187;
        d.u.rmactivity.activity_oid = a_oid;
        objtest::Entry en = received(187, d, b_oid);
        st = sfm_activity_delete(h, 0, nullptr, &en.ent);
      } else {
        st = sfm_activity_delete(h, a, &ev, nullptr);
      }
      CHILD_CHECK_EQ(st, c.status);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      if (c.status != 0) {
        CHILD_CHECK(find(s, a) != nullptr && ops(s).empty());
      } else {
        CHILD_CHECK(find(s, a) == nullptr);
        CHILD_CHECK(ops(s) == std::vector<int32_t>{187});
        const auto events = events_on(s, vob_object(s));
        CHILD_CHECK(!events.empty() && events.back().kind == 2 && events.back().op == 75);
        if (!events.empty()) {
          CHILD_CHECK_EQ(events.back().comment.find("Destroyed activity \"") == 0, !c.replay);
        }
      }
      (void)event_info_free(nullptr, &ev);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << event_log();
    if (c.message != nullptr) {
      EXPECT_THAT(r.err, HasSubstr(c.message));
    }
    if (c.tagged && c.status != 0) {
      EXPECT_THAT(r.err, HasSubstr("\" is set in view \"v_one\"."));
    }
  }
}


// The change set of a lightweight project-model VOB through its sequences: the counted log,
// pending entries of checkouts, the duplicate rule, the count's events and the component's
// "ACT_VOB_MODCNT" line, and the hyperlink's deletion.
TEST_F(SfmActivityWrite, ChangeSetSequences) {
  const auto r = with_vob([&](Servers &s) {
    World w;
    db_dbid_t stream = 0;
    vobh_t h = setup(s, &w, &stream);
    CHILD_CHECK(h != nullptr);
    const db_dbid_t a = seeded(s, w, "a1");
    const db_dbid_t hl = make(s, kHlink, "hlA"), other = make(s, kHlink, "hlB");
    const db_dbid_t crd = make(s, kElement, "crd");
    master_all(s.db, s.vob);
    const tbs_oid_t crd_oid = oid(s, crd);
    tbs_oid_t vob_oid{};
    CHILD_CHECK_EQ(map_get_vob_oid(h, &vob_oid), 0);
    const time_t key = time_t(int64_t(int32_t(tbs_oid_to_hash32(&crd_oid))));
    const std::string line = text(crd_oid) + ";" + text(vob_oid) + "=";
    vob_event_info_t ev = record_at(5000);
    struct Want {
      std::vector<vob_timeline_t> list;
      uint32_t count;
      const char *var;  // the count in the component's line; NULL: no variable
    };
    auto check = [&](const Want &want) {
      const auto got = row_of(s, a);
      CHILD_CHECK_EQ(got.cset.size(), want.list.size());
      for (size_t i = 0; i < got.cset.size() && i < want.list.size(); ++i)
        CHILD_CHECK(got.cset[i].time == want.list[i].time &&
                    got.cset[i].kind == want.list[i].kind &&
                    got.cset[i].obj_dbid == want.list[i].obj_dbid);
      CHILD_CHECK_EQ(got.modcnt, want.count);
      bool present = false;
      const std::string var = var_of(s, a, &present);
      CHILD_CHECK_EQ(present, want.var != nullptr);
      if (want.var != nullptr) CHILD_CHECK_EQ(var, line + want.var + "\n");
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      return 0;
    };
    auto counted_events = [&] {
      size_t n = 0;
      for (const auto &e : events_on(s, a))
        n += e.comment.find("Change set modification count set to ") == 0 ? 1 : 0;
      return n;
    };
    // A checkout: a pending entry; the count and the variable stay.
    CHILD_CHECK_EQ(sfm_activity_cset_add_ent(h, a, 1, hl, h, crd, 1, &ev, nullptr), 0);
    CHILD_CHECK_EQ(check({{{key, 1, hl}}, 0, nullptr}), 0);
    CHILD_CHECK_EQ(counted_events(), 0u);
    // Then checked in: counted at index m, the pending one dropped.
    CHILD_CHECK_EQ(sfm_activity_cset_add_ent(h, a, 1, hl, h, crd, 0, &ev, nullptr), 0);
    CHILD_CHECK_EQ(check({{{key, 1, hl}}, 1, "1"}), 0);
    // Again: refused, unchanged.
    CHILD_CHECK_EQ(sfm_activity_cset_add_ent(h, a, 1, hl, h, crd, 0, &ev, nullptr), TBS_ST_ERROR);
    CHILD_CHECK_EQ(check({{{key, 1, hl}}, 1, "1"}), 0);
    // Removed and added again: three counted entries, three count events.
    CHILD_CHECK_EQ(sfm_activity_cset_add_ent(h, a, 2, hl, h, crd, 0, &ev, nullptr), 0);
    CHILD_CHECK_EQ(sfm_activity_cset_add_ent(h, a, 1, hl, h, crd, 0, &ev, nullptr), 0);
    CHILD_CHECK_EQ(check({{{key, 1, hl}, {key, 2, hl}, {key, 1, hl}}, 3, "3"}), 0);
    CHILD_CHECK_EQ(counted_events(), 3u);
    // The removal of a checkout drops its pending entries and adds nothing.
    CHILD_CHECK_EQ(sfm_activity_cset_add_ent(h, a, 1, other, h, 0, 1, &ev, nullptr), 0);
    CHILD_CHECK_EQ(sfm_activity_cset_add_ent(h, a, 2, other, h, 0, 1, &ev, nullptr), 0);
    CHILD_CHECK_EQ(check({{{key, 1, hl}, {key, 2, hl}, {key, 1, hl}}, 3, "3"}), 0);
    // Pending entries never count as duplicates.
    const tbs_oid_t none{};
    const time_t rootless = time_t(int64_t(int32_t(tbs_oid_to_hash32(&none))));
    CHILD_CHECK_EQ(sfm_activity_cset_add_ent(h, a, 1, other, h, 0, 1, &ev, nullptr), 0);
    CHILD_CHECK_EQ(sfm_activity_cset_add_ent(h, a, 1, other, h, 0, 1, &ev, nullptr), 0);
    const vob_timeline_t pending{rootless, 1, other};
    CHILD_CHECK_EQ(
        check({{{key, 1, hl}, {key, 2, hl}, {key, 1, hl}, pending, pending}, 3, "3"}), 0);
    // The hyperlink of the counted entries deleted: they keep their place with hyperlink 0;
    // the pending ones of a deleted hyperlink go; no event, no entry, the count as it was.
    const size_t events_before = events_on(s, a).size(), ops_before = ops(s).size();
    CHILD_CHECK_EQ(sfm_activity_cset_delete_ent(h, a, hl), 0);
    CHILD_CHECK_EQ(check({{{key, 1, 0}, {key, 2, 0}, {key, 1, 0}, pending, pending}, 3, "3"}), 0);
    CHILD_CHECK_EQ(sfm_activity_cset_delete_ent(h, a, other), 0);
    CHILD_CHECK_EQ(check({{{key, 1, 0}, {key, 2, 0}, {key, 1, 0}}, 3, "3"}), 0);
    CHILD_CHECK_EQ(events_on(s, a).size(), events_before);
    CHILD_CHECK_EQ(ops(s).size(), ops_before);
    // Every add logged one 196, nothing else logged.
    const auto logged = ops(s);
    CHILD_CHECK(logged == std::vector<int32_t>(8, 196));
    (void)event_info_free(nullptr, &ev);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << event_log();
  EXPECT_THAT(r.err, HasSubstr("Version already added to change set of activity \"a1\".\n"));
}

// Outside the lightweight project model both change-set writes refuse, changing nothing.
TEST_F(SfmActivityWrite, ChangeSetOnlyInTheLightweightModel) {
  for (const bool clear : {false, true}) {
    SCOPED_TRACE(clear ? "clear" : "add");
    const auto r = with_vob([&](Servers &s) {
      World w;
      db_dbid_t stream = 0;
      vobh_t h = setup(s, &w, &stream, Vob{}, 1);
      CHILD_CHECK(h != nullptr);
      vobdb::SfmRows::Activity seed;
      const db_dbid_t hl = make(s, kHlink, "hl");
      seed.cset = {{0, 1, hl}};
      seed.modcnt = 1;
      const db_dbid_t a = seeded(s, w, "a1", seed);
      master_all(s.db, s.vob);
      vob_event_info_t ev = record_at(5000);
      const tbs_status_t st = clear ? sfm_activity_cset_delete_ent(h, a, hl)
                                    : sfm_activity_cset_add_ent(h, a, 2, hl, h, 0, 0, &ev, nullptr);
      CHILD_CHECK_EQ(st, TBS_ST_ERROR);
      const auto row = row_of(s, a);
      CHILD_CHECK(row.cset.size() == 1 && row.cset[0].obj_dbid == hl && row.modcnt == 1);
      CHILD_CHECK(ops(s).empty() && events_on(s, a).empty());
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      (void)event_info_free(nullptr, &ev);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr(clear ? "Operation \"Delete entry from sfm_activity change set "
                                         "list\" not valid on non-SFM project VOBs.\n"
                                       : "Operation \"Add entry to sfm_activity change set\" not "
                                         "valid on non-SFM project VOBs.\n"));
  }
}

// Placeholders: {V} this VOB's oid, {O} a VOB no registry names, {C} a component root, {R} this
// VOB's root directory element, {N} the null oid.
struct Oids {
  std::string v, o, c, r, n;
  std::string fill(std::string t) const {
    const std::pair<const char *, const std::string *> keys[] = {
        {"{V}", &v}, {"{O}", &o}, {"{C}", &c}, {"{R}", &r}, {"{N}", &n}};
    for (const auto &[k, val] : keys)
      for (size_t at; (at = t.find(k)) != std::string::npos;) t.replace(at, 3, *val);
    return t;
  }
};

class SfmModcnt : public SfmActivityWrite {
 protected:
  vobh_t open_lines(Servers &s, World *w, Oids *ids, db_dbid_t *root, db_dbid_t *crd,
                    db_dbid_t *activity) {
    db_dbid_t stream = 0;
    vobh_t h = setup(s, w, &stream);
    if (h == nullptr) return nullptr;
    *root = make(s, kElement, "root");
    set_wk(s, 2, *root);
    *crd = make(s, kElement, "crd");
    *activity = seeded(s, *w, "a1");
    master_all(s.db, s.vob);
    tbs_oid_t vob_oid{};
    if (map_get_vob_oid(h, &vob_oid) != 0) return nullptr;
    ids->v = text(vob_oid);
    ids->o = text(vobtest::oid(4242));
    ids->c = text(oid(s, *crd));
    ids->r = text(oid(s, *root));
    ids->n = text(tbs_oid_t{});
    return h;
  }
};

// The line a counted change writes: an older-form text converted first (a VOB no registry
// names under the null root), the component's line found by its key at a line start, and a
// change without a component root that leaves another VOB's rootless line alone.
TEST_F(SfmModcnt, WriterLines) {
  struct Case {
    const char *what;
    const char *before;  // NULL: no variable
    bool in_root;        // the change is in the root directory's component, else in {C}
    bool rootless;       // the change has no component root
    const char *after;
  };
  const Case cases[] = {
      {"no variable", nullptr, false, false, "{C};{V}=1\n"},
      {"older form, the root's component", "{V}=5\n", true, false, "{R};{V}=1\n"},
      {"older form, an unregistered VOB", "{O}=3\n", false, false, "{N};{O}=3\n{C};{V}=1\n"},
      {"another VOB's rootless line stays", "{N};{O}=3\n", false, true,
       "{N};{O}=3\n{N};{V}=1\n"},
      {"this VOB's rootless line is replaced", "{N};{V}=2\n{N};{O}=3\n", false, false,
       "{N};{O}=3\n{C};{V}=1\n"},
      {"the key inside a line is no key", "{R};{O}=1{C};{V}=2\n", false, false,
       "{R};{O}=1{C};{V}=2\n{C};{V}=1\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      World w;
      Oids ids;
      db_dbid_t root = 0, crd = 0, a = 0;
      vobh_t h = open_lines(s, &w, &ids, &root, &crd, &a);
      CHILD_CHECK(h != nullptr);
      if (c.before != nullptr) set_var(s, a, ids.fill(c.before));
      const db_dbid_t hl = make(s, kHlink, "hl");
      master_all(s.db, s.vob);
      vob_event_info_t ev = record_at(5000);
      const db_dbid_t component = c.rootless ? 0 : c.in_root ? root : crd;
      CHILD_CHECK_EQ(sfm_activity_cset_add_ent(h, a, 1, hl, h, component, 0, &ev, nullptr), 0);
      CHILD_CHECK_EQ(var_of(s, a), ids.fill(c.after));
      // The variable's write adds no entry of its own.
      CHILD_CHECK(ops(s) == std::vector<int32_t>{196});
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      (void)event_info_free(nullptr, &ev);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << event_log();
  }
}

// The reader: both forms, a line without a component root taking its VOB's root directory, no
// variable or an empty one as none, a VOB no registry names failing the read.
TEST_F(SfmModcnt, ReaderLines) {
  struct Case {
    const char *what;
    const char *text;  // NULL: no variable
    bool fails;
    std::vector<std::string> roots, vobs;
    std::vector<uint32_t> counts;
  };
  const Case cases[] = {
      {"older form", "{V}=5\n", false, {"{R}"}, {"{V}"}, {5}},
      {"current form", "{C};{V}=4\n{N};{V}=2\n", false, {"{C}", "{R}"}, {"{V}", "{V}"}, {4, 2}},
      {"empty", "", false, {}, {}, {}},
      {"no variable", nullptr, false, {}, {}, {}},
      {"older form, unregistered", "{O}=5\n", true, {}, {}, {}},
      {"null root, unregistered", "{N};{O}=2\n", true, {}, {}, {}},
      {"an over-long field", "{C}{C}{C};{V}=2\n", true, {}, {}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      World w;
      Oids ids;
      db_dbid_t root = 0, crd = 0, a = 0;
      vobh_t h = open_lines(s, &w, &ids, &root, &crd, &a);
      CHILD_CHECK(h != nullptr);
      if (c.text != nullptr) set_var(s, a, ids.fill(c.text));
      tbs_oid_t *roots = nullptr, *vobs = nullptr;
      uint32_t *counts = nullptr;
      int32_t n = -1;
      const tbs_status_t st =
          sfm_activity_get_vob_modcnts(h, a, STG_AREA_HEAP, &roots, &vobs, &counts, &n);
      CHILD_CHECK_EQ(st != 0, c.fails);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      CHILD_CHECK_EQ(n, int32_t(c.counts.size()));
      CHILD_CHECK_EQ(roots == nullptr, c.counts.empty());
      for (int32_t i = 0; i < n && size_t(i) < c.counts.size(); ++i) {
        CHILD_CHECK_EQ(text(roots[i]), ids.fill(c.roots[size_t(i)]));
        CHILD_CHECK_EQ(text(vobs[i]), ids.fill(c.vobs[size_t(i)]));
        CHILD_CHECK_EQ(counts[i], c.counts[size_t(i)]);
      }
      stg_free(roots);
      stg_free(vobs);
      stg_free(counts);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << event_log();
  }
}

// The task links: traced, an object of another kind is refused naming its kind; untraced the
// object layer decides; a whole list replaced by none removes every link, an added name keeps
// the others.
TEST_F(SfmActivityWrite, TaskLinks) {
  const auto r = with_vob([&](Servers &s) {
    World w;
    db_dbid_t stream = 0;
    vobh_t h = setup(s, &w, &stream);
    CHILD_CHECK(h != nullptr);
    const db_dbid_t a = seeded(s, w, "a1");
    master_all(s.db, s.vob);
    auto tasks = [&] {
      auto g = s.db.lock();
      std::vector<std::string> out;
      for (const auto &t : s.db.reads().tasks[a])
        out.push_back(t.name + "/" + std::to_string(t.kind));
      return out;
    };
    vob_task_info_t task{0, 1, const_cast<char *>("CR-1")};
    namedwtest::tracing("vob/activity", true);
    CHILD_CHECK_EQ(sfm_activity_update_task(h, stream, &task), TBS_ST_ERROR);
    CHILD_CHECK_EQ(sfm_activity_remove_all_tasks(h, 0), TBS_ST_ERROR);
    CHILD_CHECK_EQ(sfm_activity_update_task(h, a, &task), 0);
    namedwtest::tracing("vob/activity", false);
    CHILD_CHECK(tasks() == std::vector<std::string>{"CR-1/1"});
    const char *names[] = {"T1", "T2"};
    CHILD_CHECK_EQ(sfm_activity_update_tasks(h, a, 1, 2, names), 0);
    CHILD_CHECK((tasks() == std::vector<std::string>{"T1/1", "T2/1"}));
    const char *more[] = {"T3"};
    CHILD_CHECK_EQ(sfm_activity_update_tasks(h, a, 0, 1, more), 0);
    CHILD_CHECK_EQ(tasks().size(), 3u);
    vob_task_info_t t2{0, 1, const_cast<char *>("T2")};
    CHILD_CHECK_EQ(sfm_activity_remove_task(h, a, &t2), 0);
    CHILD_CHECK((tasks() == std::vector<std::string>{"T1/1", "T3/1"}));
    CHILD_CHECK_EQ(sfm_activity_update_tasks(h, a, 1, 0, nullptr), 0);
    CHILD_CHECK(tasks().empty());
    CHILD_CHECK_EQ(sfm_activity_update_task(h, a, &task), 0);
    CHILD_CHECK_EQ(sfm_activity_remove_all_tasks(h, a), 0);
    CHILD_CHECK(tasks().empty());
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << event_log();
  EXPECT_THAT(event_log(), HasSubstr("Operation \"sfm_activity_update_task\" not supported for "
                                     "object of type \"stream\""));
  EXPECT_THAT(event_log(), HasSubstr("Invalid input arguments to \"sfm_activity_remove_all_tasks\""));
}


// Entries carried to a second replica of the VOB: the creation and a counted change there give
// the same record, change set, count and variable as here, in the replaying VOB's own state
// "Ready"; each VOB's log holds the two entries and nothing of the count or the variable.
// The hyperlink writes' reader of a log's kinds, for a VOB of the pair.
struct LogKinds : hlinkwtest::HlinkWriteTest {
  using hlinkwtest::HlinkWriteTest::oplog_ops;
};

class SfmReplicas : public tworeplicas::TwoReplicaTest {
 protected:
  // The VOB of `side` made a lightweight project-model VOB.
  static void lightweight(Servers &s, vobdb::Vob *vob) {
    auto g = s.db.lock();
    vob->modify(vob->vob_object(), [](vobdb::Object &o) {
      o.flags |= hlinkwtest::kProcessVob | hlinkwtest::kLightweight;
    }, true);
  }
  static void wk_in(Servers &s, vobdb::Vob *vob, uint32_t number, db_dbid_t dbid) {
    auto g = s.db.lock();
    vob->start_trans(2, 1);
    vob->set_wk(number, dbid);
    vob->end_trans();
  }
  static tbs_status_t replay(vobh_t h, const vob_oplog_ent_t *e) {
    tbs_dbid_t made = 0;
    switch (e->op) {
      case 186: return sfm_activity_create(h, nullptr, nullptr, 0, nullptr, e, &made);
      case 196: return sfm_activity_cset_add_ent(h, 0, 0, 0, nullptr, 0, 0, nullptr, e);
      default: return TBS_ST_ERROR;
    }
  }
};

TEST_F(SfmReplicas, CreationAndChangeTravel) {
  const auto r = with_vob([&](Servers &s) {
    std::unique_ptr<testbed::Credmap> mapper;
    tworeplicas::Pair p = pair(s, &mapper);
    CHILD_CHECK(p.a.h != nullptr && p.b.h != nullptr && mapper != nullptr);
    lightweight(s, p.a.vob);
    lightweight(s, p.b.vob);
    // The predefined objects are the same in both replicas; their dbids differ.
    const auto type = p.twin(27, "activity");
    const auto ready = p.twin(30, "Ready");
    const auto hl = p.twin(kHlink, "hl");
    const auto crd = p.twin(kElement, "crd");
    for (const bool in_a : {true, false}) {
      vobdb::Vob *vob = in_a ? p.a.vob : p.b.vob;
      wk_in(s, vob, 34, in_a ? type.first : type.second);
      wk_in(s, vob, 47, in_a ? ready.first : ready.second);
      auto g = s.db.lock();
      vobdb::TypeRows::Actype t;
      t.format = "job";
      vob->types.actypes[in_a ? type.first : type.second] = t;
    }
    p.a.h->vob_info_stale = 1;
    p.b.h->vob_info_stale = 1;
    vob_event_info_t ev = record_at(5000);
    tbs_dbid_t act = 0;
    CHILD_CHECK_EQ(sfm_activity_create(p.a.h, nullptr, "travels", 0, &ev, nullptr, &act), 0);
    CHILD_CHECK_EQ(
        sfm_activity_cset_add_ent(p.a.h, act, 1, hl.first, p.a.h, crd.first, 0, &ev, nullptr), 0);
    const auto statuses = p.carry(p.a, p.b, replay);
    CHILD_CHECK(statuses == (std::vector<tbs_status_t>{0, 0}));
    tbs_oid_t act_oid{};
    db_dbid_t there = 0;
    vobdb::SfmRows::Activity here_row, there_row;
    std::vector<int32_t> ops_a, ops_b;
    {
      auto g = s.db.lock();
      act_oid = p.a.vob->find(act)->oid;
      for (const auto &[id, o] : p.b.vob->objects())
        if (memcmp(&o.oid, &act_oid, sizeof act_oid) == 0) there = id;
      here_row = p.a.vob->sfm.activities[act];
      if (there != 0) there_row = p.b.vob->sfm.activities[there];
    }
    ops_a = LogKinds::oplog_ops(s.db, p.a.vob);
    ops_b = LogKinds::oplog_ops(s.db, p.b.vob);
    CHILD_CHECK(there != 0);
    CHILD_CHECK(there_row.headline && *there_row.headline == "travels");
    CHILD_CHECK_EQ(there_row.state, ready.second);
    CHILD_CHECK_EQ(there_row.modcnt, 1u);
    CHILD_CHECK_EQ(here_row.modcnt, 1u);
    CHILD_CHECK(there_row.cset.size() == 1 && here_row.cset.size() == 1);
    if (there_row.cset.size() == 1 && here_row.cset.size() == 1) {
      CHILD_CHECK(there_row.cset[0].obj_dbid == hl.second && there_row.cset[0].kind == 1 &&
                  there_row.cset[0].time == here_row.cset[0].time);
    }
    CHILD_CHECK(ops_a == (std::vector<int32_t>{186, 196}));
    CHILD_CHECK(ops_b == (std::vector<int32_t>{186, 196}));
    // The variable, read through each replica's own handle.
    for (vobh_t h : {p.a.h, p.b.h}) {
      tbs_oid_t *roots = nullptr, *vobs = nullptr;
      uint32_t *counts = nullptr;
      int32_t n = 0;
      const tbs_dbid_t a = h == p.a.h ? act : there;
      CHILD_CHECK_EQ(sfm_activity_get_vob_modcnts(h, a, STG_AREA_HEAP, &roots, &vobs, &counts, &n),
                     0);
      CHILD_CHECK_EQ(n, 1);
      if (n == 1) {
        tbs_oid_t crd_oid{};
        {
          auto g = s.db.lock();
          crd_oid = p.a.vob->find(crd.first)->oid;
        }
        CHILD_CHECK(text(roots[0]) == text(crd_oid) && text(vobs[0]) == text(s.vob_oid) &&
                    counts[0] == 1);
      }
      stg_free(roots);
      stg_free(vobs);
      stg_free(counts);
    }
    (void)event_info_free(nullptr, &ev);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

}  // namespace sfm_activity_w_test
}  // namespace
