// Baseline writes through the real client against the database stand-in: generated names and
// their clashes, the place in a component's list, a replayed creation whose parent is a
// timeline, deletion out of the parent's list with the parent beside the event, the two text
// replacements that keep each other's field, the level gate and the name that cannot be made.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "named_w_fixture.h"
#include "vob/activity/sfm_baseline_w.h"
#include "vob/activity/sfm_component_w.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/oplog.h"

namespace {
namespace sfm_baseline_w_test {

using hlinkwtest::record_at;
using namedwtest::NamedWriteTest;
using namedwtest::Servers;
using namedwtest::Vob;
using ::testing::HasSubstr;

constexpr vob_mtype_t kComponent = 35, kSfmActivity = 38, kStream = 39, kTimeline = 40,
                      kBaseline = 41;

class BaselineWrite : public NamedWriteTest {
 protected:
  // The VOB per `how` with a component "comp" and a timeline "tl" of a stream.
  vobh_t setup(Servers &s, const Vob &how, db_dbid_t *other = nullptr,
               tbs_oid_t *other_oid = nullptr) {
    vobh_t h = open(s, how, other, other_oid);
    if (h == nullptr) return nullptr;
    comp_ = object(s.db, s.vob, kComponent, vobtest::oid(7035), "comp");
    const db_dbid_t stream = object(s.db, s.vob, kStream, vobtest::oid(7039), "s1");
    timeline_ = object(s.db, s.vob, kTimeline, vobtest::oid(7040), "tl");
    act_ = object(s.db, s.vob, kSfmActivity, vobtest::oid(7038), "act");
    master_all(s.db, s.vob);
    auto g = s.db.lock();
    s.vob->sfm.components[comp_] = {};
    s.vob->sfm.streams[stream] = {};
    s.vob->sfm.timelines[timeline_] = {stream, {}};
    return h;
  }
  static std::vector<tbs_dbid_t> listed(Servers &s, db_dbid_t comp) {
    auto g = s.db.lock();
    std::vector<tbs_dbid_t> out;
    for (const auto &e : s.vob->sfm.components[comp]) out.push_back(e.baseline_dbid);
    return out;
  }
  // The name the last logged creation carries ("" when the last entry is none).
  static std::string last_payload_name(Servers &s) {
    std::vector<char> bytes;
    {
      auto g = s.db.lock();
      if (s.vob->oplog.empty()) return "";
      bytes = s.vob->oplog.rbegin()->second.payload;
    }
    vob_oplog_data_t d{};
    vob_oplog_data_t *decoded = nullptr;
    std::string name;
    if (oplog_decode_data(bytes.data(), bytes.size(), &d, &decoded) == 0 && d.op == 195 &&
        d.u.mkbaseline.name_p != nullptr)
      name = d.u.mkbaseline.name_p;
    (void)oplog_decode_free(&decoded);
    return name;
  }
  static vobdb::SfmRows::Baseline row(Servers &s, db_dbid_t b) {
    auto g = s.db.lock();
    return s.vob->sfm.baselines[b];
  }
  tbs_status_t make(vobh_t h, const char *name, int32_t position, std::vector<int32_t> moves,
                    tbs_dbid_t *out, vob_event_info_t *ev) {
    const vob_sfm_activity_modcount_t set[] = {{act_, 3}};
    return sfm_baseline_create(h, name, "desc", kComponent, comp_, "deps", 1, set, position,
                               uint32_t(moves.size()), moves.data(), ev, nullptr, out);
  }
  db_dbid_t comp_ = 0, timeline_ = 0, act_ = 0;
};

// Unnamed in a component: "<component>.baseline.<date>"; a clash of that name gets ".1"
// while the payload keeps the name before it.  Appending, then inserting at 2 with two moves
// in index order, shapes the list; a deletion takes its entry out.
TEST_F(BaselineWrite, CreateNamesAndPlaces) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = setup(s, Vob{});
    CHILD_CHECK(h != nullptr);
    vob_event_info_t ev = record_at(5000);
    tbs_dbid_t b0 = 0, b1 = 0, b2 = 0, b3 = 0;
    CHILD_CHECK_EQ(make(h, nullptr, -1, {}, &b0, &ev), 0);
    const vobdb::Object *o = find(s, b0);
    CHILD_CHECK(o != nullptr && o->mtype == kBaseline && o->type == 0);
    std::string generated = o != nullptr ? o->name : "";
    CHILD_CHECK(generated.rfind("comp.baseline.", 0) == 0 && generated.size() > 14);
    CHILD_CHECK_EQ(row(s, b0).parent, comp_);
    CHILD_CHECK_EQ(row(s, b0).deps, std::string("deps"));
    CHILD_CHECK(row(s, b0).cset.size() == 1 && row(s, b0).cset[0].dbid == act_ &&
                row(s, b0).cset[0].value == 3);
    // The same date token again: the name check makes it unique.  The token is the clock's
    // second, so a creation that lands in the next one makes a name of its own; the clash is
    // then shown again with that name, at most a few times.
    std::string clashed;
    for (int attempt = 0; attempt < 3 && clashed.empty(); ++attempt) {
      if (attempt > 0) {
        CHILD_CHECK_EQ(sfm_baseline_delete(h, b1, &ev, nullptr), 0);
        CHILD_CHECK_EQ(sfm_baseline_delete(h, b0, &ev, nullptr), 0);
        CHILD_CHECK_EQ(make(h, nullptr, -1, {}, &b0, &ev), 0);
        const vobdb::Object *again = find(s, b0);
        generated = again != nullptr ? again->name : "";
      }
      CHILD_CHECK_EQ(make(h, nullptr, -1, {}, &b1, &ev), 0);
      const vobdb::Object *o1 = find(s, b1);
      if (o1 != nullptr && o1->name == generated + ".1") {
        clashed = o1->name;
        CHILD_CHECK(last_payload_name(s) == generated);
      }
    }
    CHILD_CHECK(!clashed.empty());
    const size_t mark = ops(s).size();
    CHILD_CHECK_EQ(make(h, "named", -1, {}, &b2, &ev), 0);
    CHILD_CHECK(listed(s, comp_) == (std::vector<tbs_dbid_t>{b0, b1, b2}));
    CHILD_CHECK_EQ(make(h, "inside", 2, {1, 0}, &b3, &ev), 0);
    CHILD_CHECK(listed(s, comp_) == (std::vector<tbs_dbid_t>{b3, b1, b0, b2}));
    // Deleted: out of the list, the event on the VOB object with the component beside it.
    CHILD_CHECK_EQ(sfm_baseline_delete(h, b1, &ev, nullptr), 0);
    CHILD_CHECK(listed(s, comp_) == (std::vector<tbs_dbid_t>{b3, b0, b2}));
    const auto events = events_on(s, vob_object(s));
    CHILD_CHECK(!events.empty() && events.back().op == 101 && events.back().writer == comp_ &&
                events.back().comment.find("Destroyed baseline \"") == 0);
    const auto now = ops(s);
    CHILD_CHECK(std::vector<int32_t>(now.begin() + long(mark), now.end()) ==
                (std::vector<int32_t>{195, 195, 198}));
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// A received 195 from B naming the timeline: the baseline goes into the timeline's list
// (the parent's meta-type read from the VOB) with B as master; B's deletion takes it out again
// and records the event on the VOB object with the timeline beside it.
TEST_F(BaselineWrite, ReplayedIntoATimelineAndDeleted) {
  const auto r = with_vob([&](Servers &s) {
    db_dbid_t b = 0;
    tbs_oid_t b_oid{};
    vobh_t h = setup(s, Vob{}, &b, &b_oid);
    CHILD_CHECK(h != nullptr);
    vob_oplog_data_t d{};
    d.op = 195;
    auto &p = d.u.mkbaseline;
    p.baseline_oid = vobtest::oid(8001);
    p.name_p = const_cast<char *>("remote_bl");
    p.desc_p = const_cast<char *>("");
    p.dependencies = const_cast<char *>("");
    {
      auto g = s.db.lock();
      p.parent_oid = s.vob->find(timeline_)->oid;
    }
    p.enter_at_index = -1;
    objtest::Entry en = received(195, d, b_oid);
    CHILD_CHECK_EQ(map_set_replay(h, 1, &b_oid), 0);
    tbs_dbid_t made = 0;
    CHILD_CHECK_EQ(sfm_baseline_create(h, nullptr, nullptr, 0, 0, nullptr, 0, nullptr, 0, 0,
                                       nullptr, nullptr, &en.ent, &made),
                   0);
    const vobdb::Object *o = find(s, made);
    CHILD_CHECK(o != nullptr && o->name == "remote_bl" && o->master == b);
    CHILD_CHECK_EQ(row(s, made).parent_mtype, kTimeline);
    {
      auto g = s.db.lock();
      const auto &entries = s.vob->sfm.timelines[timeline_].entries;
      CHILD_CHECK(entries.size() == 1 && entries[0].obj_dbid == made && entries[0].kind == 3);
    }
    // B masters it: its deletion comes from B too.
    vob_oplog_data_t rm{};
    rm.op = 198;
    rm.u.rmbaseline.baseline_oid = vobtest::oid(8001);
    objtest::Entry en2 = received(198, rm, b_oid);
    CHILD_CHECK_EQ(sfm_baseline_delete(h, 0, nullptr, &en2.ent), 0);
    CHILD_CHECK(find(s, made) == nullptr);
    {
      auto g = s.db.lock();
      CHILD_CHECK(s.vob->sfm.timelines[timeline_].entries.empty());
    }
    const auto events = events_on(s, vob_object(s));
    CHILD_CHECK(!events.empty() && events.back().kind == 2 && events.back().op == 101 &&
                events.back().writer == timeline_ && events.back().comment.empty());
    CHILD_CHECK(ops(s) == (std::vector<int32_t>{195, 198}));
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// Replacing the description keeps the dependency list, and the reverse; each records its
// event on the baseline and logs its own op.
TEST_F(BaselineWrite, ReplacementsKeepTheOtherField) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = setup(s, Vob{});
    CHILD_CHECK(h != nullptr);
    vob_event_info_t ev = record_at(5000);
    tbs_dbid_t bl = 0;
    CHILD_CHECK_EQ(make(h, "b", -1, {}, &bl, &ev), 0);
    CHILD_CHECK_EQ(sfm_baseline_set_desc(h, bl, "new desc", &ev, nullptr), 0);
    CHILD_CHECK(row(s, bl).desc == "new desc" && row(s, bl).deps == "deps");
    CHILD_CHECK_EQ(sfm_baseline_set_dep_list(h, bl, "new deps", &ev, nullptr), 0);
    CHILD_CHECK(row(s, bl).desc == "new desc" && row(s, bl).deps == "new deps");
    CHILD_CHECK_EQ(row(s, bl).parent, comp_);
    const auto events = events_on(s, bl);
    CHILD_CHECK(events.size() >= 2 && events.back().op == 100 && events.back().kind == 6 &&
                events.back().comment == "Updated definition of baseline.");
    CHILD_CHECK(ops(s) == (std::vector<int32_t>{195, 200, 199}));
    // A replacement without a text is refused.
    CHILD_CHECK_EQ(sfm_baseline_set_desc(h, bl, nullptr, &ev, nullptr), TBS_ST_EINVAL);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// Below feature level 7 each write refuses with its name before any change.
TEST_F(BaselineWrite, LevelSixRefusesEveryWrite) {
  const auto r = with_vob([&](Servers &s) {
    Vob how;
    how.level = 6;
    vobh_t h = setup(s, how);
    CHILD_CHECK(h != nullptr);
    vob_event_info_t ev = record_at(5000);
    tbs_dbid_t made = 3;
    CHILD_CHECK_EQ(make(h, "b", -1, {}, &made, &ev), TBS_ST_FEATURE_LEVEL_TOO_LOW);
    CHILD_CHECK_EQ(made, db_dbid_t(0));
    const db_dbid_t bl = object(s.db, s.vob, kBaseline, vobtest::oid(7041), "old");
    {
      auto g = s.db.lock();
      s.vob->sfm.baselines[bl] = {comp_, kComponent, "d", "x", {}};
      s.vob->sfm.components[comp_] = {{1, bl}};
    }
    CHILD_CHECK_EQ(sfm_baseline_delete(h, bl, &ev, nullptr), TBS_ST_FEATURE_LEVEL_TOO_LOW);
    CHILD_CHECK_EQ(sfm_baseline_set_dep_list(h, bl, "y", &ev, nullptr),
                   TBS_ST_FEATURE_LEVEL_TOO_LOW);
    CHILD_CHECK_EQ(sfm_baseline_set_desc(h, bl, "y", &ev, nullptr), TBS_ST_FEATURE_LEVEL_TOO_LOW);
    CHILD_CHECK(find(s, bl) != nullptr && row(s, bl).deps == "d");
    CHILD_CHECK(ops(s).empty());
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char *name : {"mkbaseline", "rmbaseline", "modbaseline_dep_list", "modbaseline_desc"})
    EXPECT_THAT(r.err, HasSubstr(std::string("Operation \"") + name + "\" not valid")) << name;
}

// The meta-types of the parent and the activities are checked only while "vob/baseline" is
// traced at level 1: a change-set entry naming a stream is refused then, and stored otherwise.
TEST_F(BaselineWrite, TracedKindChecks) {
  for (const bool traced : {true, false}) {
    SCOPED_TRACE(traced ? "traced" : "untraced");
    const auto r = with_vob([&](Servers &s) {
      vobh_t h = setup(s, Vob{});
      CHILD_CHECK(h != nullptr);
      vob_event_info_t ev = record_at(5000);
      const db_dbid_t stream = object(s.db, s.vob, kStream, vobtest::oid(7139), "s2");
      master_all(s.db, s.vob);
      const vob_sfm_activity_modcount_t set[] = {{stream, 1}};
      namedwtest::tracing("vob/baseline", traced);
      tbs_dbid_t made = 0;
      const tbs_status_t st = sfm_baseline_create(h, "b", "", kComponent, comp_, "", 1, set, -1, 0,
                                                  nullptr, &ev, nullptr, &made);
      namedwtest::tracing("vob/baseline", false);
      CHILD_CHECK_EQ(st, traced ? TBS_ST_ERROR : 0);
      CHILD_CHECK_EQ(made != 0, !traced);
      CHILD_CHECK_EQ(listed(s, comp_).size(), traced ? size_t(0) : size_t(1));
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
  }
}

// A parent whose name cannot be read fails the name with the format as plain output.
TEST_F(BaselineWrite, NameThatCannotBeMade) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = setup(s, Vob{});
    CHILD_CHECK(h != nullptr);
    char name[256] = "x";
    CHILD_CHECK_EQ(sfm_baseline_gen_name(h, 987654, sizeof name, name), TBS_ST_ERROR);
    CHILD_CHECK_EQ(name[0], '\0');
    CHILD_CHECK_EQ(sfm_baseline_gen_name(h, comp_, sizeof name, name), 0);
    CHILD_CHECK(std::string(name).rfind("comp.baseline.", 0) == 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Trouble generating name from format \"%n.baseline.%Nd\"."));
}

}  // namespace sfm_baseline_w_test
}  // namespace
