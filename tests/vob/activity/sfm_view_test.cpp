// Project-model records of views through the real client against the database stand-in: the
// record made once and logged each time, the stream association set (checked only in replay)
// and unset, the current activity replaced through its own unset, the checkouts warning, the
// level gate that names "setstream", and the scans over every association.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "act_w_fixture.h"
#include "vob/activity/sfm_view.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/oplog.h"

namespace {
namespace sfm_view_test {

using actwtest::ActWriteTest;
using actwtest::World;
using hlinkwtest::record_at;
using namedwtest::Servers;
using namedwtest::Vob;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr vob_mtype_t kStream = 39, kSfmActivity = 38;
const tbs_uuid_t kView = vobtest::uuid(70);

std::string text(const tbs_uuid_t &u) {
  char buf[64] = "";
  return tbs_uuid_to_str(&u, buf);
}

class SfmView : public ActWriteTest {
 protected:
  // A lightweight process VOB per `how` with the world, a stream and two project-model
  // activities (act2's change set holding a checkout).
  vobh_t setup(Servers &s, World *w, const Vob &how = Vob{}, db_dbid_t *other = nullptr,
               tbs_oid_t *other_oid = nullptr) {
    vobh_t h = open_world(s, w, how, 2, 0, other, other_oid);
    if (h == nullptr) return nullptr;
    stream_ = make(s, kStream, "s1");
    act1_ = make(s, kSfmActivity, "act1", w->activity_type);
    act2_ = make(s, kSfmActivity, "act2", w->activity_type);
    master_all(s.db, s.vob);
    auto g = s.db.lock();
    s.vob->sfm.streams[stream_] = {};
    s.vob->sfm.activities[act1_].state = w->ready;
    s.vob->sfm.activities[act2_].state = w->ready;
    s.vob->sfm.activities[act2_].cset = {{1, 1, 4242}};
    return h;
  }
  static db_dbid_t stream_of(Servers &s, db_dbid_t view) {
    auto g = s.db.lock();
    for (const auto &[dbid, st] : s.vob->sfm.streams)
      for (db_dbid_t v : st.views)
        if (v == view) return dbid;
    return 0;
  }
  static vobdb::SfmRows::Activity row(Servers &s, db_dbid_t activity) {
    auto g = s.db.lock();
    return s.vob->sfm.activities[activity];
  }
  // The setactivity (95) and setactivity_none (112) events of `object`, in order.
  static std::vector<int32_t> event_ops(Servers &s, db_dbid_t object) {
    std::vector<int32_t> out;
    for (const auto &e : events_on(s, object))
      if (e.op == 95 || e.op == 112) out.push_back(e.op);
    return out;
  }
  db_dbid_t stream_ = 0, act1_ = 0, act2_ = 0;
};

// The record is found the second time with the new flag 0, and each call logs 193.
TEST_F(SfmView, CreateTwiceFindsTheRecord) {
  const auto r = with_vob([&](Servers &s) {
    World w;
    vobh_t h = setup(s, &w);
    CHILD_CHECK(h != nullptr);
    tbs_dbid_t first = 0, second = 0;
    tbs_boolean_t made = 0;
    CHILD_CHECK_EQ(sfm_view_create(h, &kView, "hostA", "/v.vws", nullptr, nullptr, &first, &made),
                   0);
    CHILD_CHECK(first != 0 && made == 1);
    CHILD_CHECK_EQ(sfm_view_create(h, &kView, "hostA", "/v.vws", nullptr, nullptr, &second, &made),
                   0);
    CHILD_CHECK(second == first && made == 0);
    CHILD_CHECK(ops(s) == (std::vector<int32_t>{193, 193}));
    CHILD_CHECK(last_entry(s, [&](const vob_oplog_data_t &d) {
      CHILD_CHECK(tbs_uuid_eq(&d.u.mkview_stream_db.view_uuid, &kView));
      CHILD_CHECK(std::string(d.u.mkview_stream_db.view_host_pname_p) == "/v.vws");
    }));
    // The null uuid is never a view.
    CHILD_CHECK_EQ(
        sfm_view_create(h, &TBS_UUID_NULL, "hostA", "/v.vws", nullptr, nullptr, nullptr, nullptr),
        TBS_ST_EINVAL);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// Setting and unsetting a view's stream: the comment in both forms, no access check of its
// own when fresh and the setstream check when replayed, the entries 191 and 192, an unset
// without a stream that changes and logs nothing, and a uuid without a record.
TEST_F(SfmView, StreamSetAndUnset) {
  const auto r = with_vob([&](Servers &s) {
    World w;
    db_dbid_t b = 0;
    tbs_oid_t b_oid{};
    vobh_t h = setup(s, &w, Vob{}, &b, &b_oid);
    CHILD_CHECK(h != nullptr);
    vob_event_info_t ev = record_at(5000);
    tbs_dbid_t view = 0;
    CHILD_CHECK_EQ(sfm_view_create(h, &kView, "hostA", "/v.vws", nullptr, nullptr, &view, nullptr),
                   0);
    imsg_set_trace_subsys("vob/acc");
    imsg_set_trace_verbosity(3);
    CHILD_CHECK_EQ(sfm_view_set_stream(h, view, stream_, &kView, "hostA", "/v.vws", &ev, nullptr),
                   0);
    imsg_set_trace_verbosity(0);
    CHILD_CHECK_EQ(stream_of(s, view), stream_);
    auto on = events_on(s, stream_);
    CHILD_CHECK(on.size() == 1 && on[0].op == 116 && on[0].kind == 6);
    if (!on.empty()) CHILD_CHECK_EQ(on[0].comment, std::string("In view \"hostA:/v.vws\"."));
    // Without a host pathname: the uuid form; the view found by its uuid.
    CHILD_CHECK_EQ(sfm_view_set_stream(h, 0, stream_, &kView, "hostA", "", &ev, nullptr), 0);
    on = events_on(s, stream_);
    CHILD_CHECK(on.size() == 2 && on[1].comment == "In view uuid:" + text(kView) + ".");
    CHILD_CHECK(ops(s) == (std::vector<int32_t>{193, 191, 191}));

    CHILD_CHECK_EQ(sfm_view_unset_stream(h, view, &kView, nullptr, nullptr, nullptr, nullptr, 1),
                   0);
    CHILD_CHECK_EQ(stream_of(s, view), db_dbid_t(0));
    CHILD_CHECK(ops(s).back() == 192);
    const size_t logged = ops(s).size();
    CHILD_CHECK_EQ(sfm_view_unset_stream(h, view, &kView, nullptr, nullptr, nullptr, nullptr, 1),
                   0);
    CHILD_CHECK_EQ(ops(s).size(), logged);

    const tbs_uuid_t unknown = vobtest::uuid(71);
    CHILD_CHECK_EQ(sfm_view_set_stream(h, 0, stream_, &unknown, "hostA", "/x", &ev, nullptr),
                   TBS_ST_NOT_FOUND);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);

    // Replayed from B: checked with setstream.  The view's record went with its last
    // association and is made again.
    CHILD_CHECK_EQ(sfm_view_create(h, &kView, "hostA", "/v.vws", nullptr, nullptr, &view, nullptr),
                   0);
    vob_oplog_data_t d{};
    d.op = 191;
    d.u.setstream.view_uuid = kView;
    d.u.setstream.stream_oid = oid(s, stream_);
    objtest::Entry en = received(191, d, b_oid);
    CHILD_CHECK_EQ(map_set_replay(h, 1, &b_oid), 0);
    imsg_set_trace_subsys("vob/acc");
    imsg_set_trace_verbosity(3);
    CHILD_CHECK_EQ(sfm_view_set_stream(h, 0, 0, &TBS_UUID_NULL, nullptr, nullptr, nullptr, &en.ent),
                   0);
    imsg_set_trace_verbosity(0);
    CHILD_CHECK_EQ(stream_of(s, view), stream_);
    on = events_on(s, stream_);
    CHILD_CHECK(!on.empty() && on.back().comment.empty());
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  // Only the replayed set made the check, once.
  const std::string all = r.out + r.err;
  const std::string called = "acc_check_setstream called";
  const size_t first = all.find(called);
  EXPECT_NE(first, std::string::npos) << all;
  EXPECT_EQ(all.find(called, first + 1), std::string::npos) << all;
}

// Replacing the current activity unsets the old one through its own event and entry (190
// before 189) and makes the new one "Active"; setting the current one again unsets it first.
// Unsetting a view without a current activity is 0 without an access check; unsetting one
// with checkouts warns and goes on.
TEST_F(SfmView, ActivityReplacedThroughItsUnset) {
  const auto r = with_vob([&](Servers &s) {
    World w;
    vobh_t h = setup(s, &w);
    CHILD_CHECK(h != nullptr);
    vob_event_info_t ev = record_at(5000);
    tbs_dbid_t view = 0;
    CHILD_CHECK_EQ(sfm_view_create(h, &kView, "hostA", "/v.vws", nullptr, nullptr, &view, nullptr),
                   0);
    imsg_set_trace_subsys("vob/acc");
    imsg_set_trace_verbosity(3);
    CHILD_CHECK_EQ(sfm_view_unset_activity(h, &kView, &ev, nullptr), 0);
    imsg_set_trace_verbosity(0);
    CHILD_CHECK_EQ(sfm_view_set_activity(h, &kView, act2_, &ev, nullptr), 0);
    CHILD_CHECK_EQ(row(s, act2_).view, view);
    CHILD_CHECK_EQ(row(s, act2_).state, w.active);
    CHILD_CHECK_EQ(sfm_view_set_activity(h, &kView, act1_, &ev, nullptr), 0);
    CHILD_CHECK_EQ(row(s, act1_).view, view);
    CHILD_CHECK_EQ(row(s, act2_).view, db_dbid_t(0));
    CHILD_CHECK(event_ops(s, act2_) == (std::vector<int32_t>{95, 112}));
    const auto on2 = events_on(s, act2_);
    CHILD_CHECK(!on2.empty() && on2.back().writer == view &&
                on2.back().comment.find("removed from view uuid:" + text(kView)) !=
                    std::string::npos);
    CHILD_CHECK_EQ(sfm_view_set_activity(h, &kView, act1_, &ev, nullptr), 0);
    CHILD_CHECK(event_ops(s, act1_) == (std::vector<int32_t>{95, 112, 95}));
    std::vector<int32_t> views;
    for (int32_t op : ops(s))
      if (op >= 189 && op <= 193) views.push_back(op);
    CHILD_CHECK(views == (std::vector<int32_t>{193, 189, 190, 189, 190, 189}));
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  // The first unset found nothing to check.
  EXPECT_THAT(r.out + r.err, Not(HasSubstr("acc_check_setactivity called")));
  EXPECT_THAT(r.out + r.err, HasSubstr("Activity being unset \""));
  EXPECT_THAT(r.out + r.err, HasSubstr("has checkouts."));
}

// Replays that find the view other than their entry expects: an unset with nothing to unset
// still stores its entry (the replica's next entry then meets the sequence rule), and a set
// over another current activity unsets that one here without an entry of its own, storing
// the received entry once.
TEST_F(SfmView, ReplaysOverAnUnexpectedView) {
  const auto r = with_vob([&](Servers &s) {
    World w;
    db_dbid_t b = 0;
    tbs_oid_t b_oid{};
    vobh_t h = setup(s, &w, Vob{}, &b, &b_oid);
    CHILD_CHECK(h != nullptr);
    vob_event_info_t ev = record_at(5000);
    tbs_dbid_t view = 0;
    CHILD_CHECK_EQ(sfm_view_create(h, &kView, "hostA", "/v.vws", nullptr, nullptr, &view, nullptr),
                   0);
    CHILD_CHECK_EQ(sfm_view_set_activity(h, &kView, act2_, &ev, nullptr), 0);
    CHILD_CHECK_EQ(sfm_view_set_stream(h, view, stream_, &kView, "hostA", "/v.vws", &ev, nullptr),
                   0);
    const size_t before = ops(s).size();
    CHILD_CHECK_EQ(map_set_replay(h, 1, &b_oid), 0);
    vob_oplog_data_t set{};
    set.op = 189;
    set.u.setactivity.view_uuid = kView;
    set.u.setactivity.activity_oid = oid(s, act1_);
    objtest::Entry e1 = received(189, set, b_oid);
    CHILD_CHECK_EQ(sfm_view_set_activity(h, nullptr, 0, nullptr, &e1.ent), 0);
    CHILD_CHECK_EQ(row(s, act1_).view, view);
    CHILD_CHECK_EQ(row(s, act2_).view, db_dbid_t(0));
    CHILD_CHECK(event_ops(s, act2_) == (std::vector<int32_t>{95, 112}));
    // The stream goes by B's 192; a second 192 finds none and is stored all the same.
    vob_oplog_data_t unset{};
    unset.op = 192;
    unset.u.unsetstream.view_uuid = kView;
    objtest::Entry e2 = received(192, unset, b_oid);
    objtest::Entry e3 = received(192, unset, b_oid);
    CHILD_CHECK_EQ(sfm_view_unset_stream(h, 0, nullptr, nullptr, nullptr, nullptr, &e2.ent, 1), 0);
    CHILD_CHECK_EQ(stream_of(s, view), db_dbid_t(0));
    CHILD_CHECK_EQ(sfm_view_unset_stream(h, 0, nullptr, nullptr, nullptr, nullptr, &e3.ent, 1), 0);
    const auto now = ops(s);
    CHILD_CHECK(std::vector<int32_t>(now.begin() + long(before), now.end()) ==
                (std::vector<int32_t>{189, 192, 192}));
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// Below feature level 7 the record and stream writes refuse with "setstream", the activity
// writes with their own names, before any change.
TEST_F(SfmView, LevelSixRefusesEveryWrite) {
  const auto r = with_vob([&](Servers &s) {
    World w;
    Vob how;
    how.level = 6;
    vobh_t h = setup(s, &w, how);
    CHILD_CHECK(h != nullptr);
    vob_event_info_t ev = record_at(5000);
    tbs_dbid_t view = 9;
    CHILD_CHECK_EQ(sfm_view_create(h, &kView, "hostA", "/v", nullptr, nullptr, &view, nullptr),
                   TBS_ST_FEATURE_LEVEL_TOO_LOW);
    CHILD_CHECK_EQ(view, db_dbid_t(0));
    CHILD_CHECK_EQ(sfm_view_set_stream(h, 5, stream_, &kView, "hostA", "/v", &ev, nullptr),
                   TBS_ST_FEATURE_LEVEL_TOO_LOW);
    CHILD_CHECK_EQ(sfm_view_unset_stream(h, 5, &kView, nullptr, nullptr, &ev, nullptr, 1),
                   TBS_ST_FEATURE_LEVEL_TOO_LOW);
    CHILD_CHECK_EQ(sfm_view_set_activity(h, &kView, act1_, &ev, nullptr),
                   TBS_ST_FEATURE_LEVEL_TOO_LOW);
    CHILD_CHECK_EQ(sfm_view_unset_activity(h, &kView, &ev, nullptr), TBS_ST_FEATURE_LEVEL_TOO_LOW);
    CHILD_CHECK(ops(s).empty());
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string low = " not valid while VOB feature level is less than 7.";
  const std::string all = r.err;
  size_t stream_refusals = 0;
  for (size_t at = all.find("Operation \"setstream\"" + low); at != std::string::npos;
       at = all.find("Operation \"setstream\"" + low, at + 1))
    ++stream_refusals;
  EXPECT_EQ(stream_refusals, 3u) << all;
  EXPECT_THAT(all, HasSubstr("Operation \"setactivity\"" + low));
  EXPECT_THAT(all, HasSubstr("Operation \"unset_activity\"" + low));
}

// The scans: none gives count 0 and a null cursor at once; three associations in batches of
// two come as 2, 1, then the cursor's end.
TEST_F(SfmView, AssociationScans) {
  const auto r = with_vob([&](Servers &s) {
    World w;
    vobh_t h = setup(s, &w);
    CHILD_CHECK(h != nullptr);
    ob_cursor_t *cursor = nullptr;
    vob_sfm_view_assoc_t got[2] = {};
    int32_t count = 9;
    CHILD_CHECK_EQ(sfm_view_get_all_activity_assocs(h, &cursor, 2, got, &count), 0);
    CHILD_CHECK(cursor == nullptr && count == 0);
    {
      auto g = s.db.lock();
      for (db_dbid_t v = 801; v <= 803; ++v) {
        s.vob->queries.views[v] = {vobtest::uuid(uint32_t(v)), "h", "/p"};
        s.vob->sfm.streams[stream_].views.push_back(v);
      }
    }
    std::vector<int32_t> batches;
    std::vector<db_dbid_t> seen;
    do {
      CHILD_CHECK_EQ(sfm_view_get_all_stream_assocs(h, &cursor, 2, got, &count), 0);
      if (cursor == nullptr) break;
      batches.push_back(count);
      for (int32_t i = 0; i < count; ++i) {
        CHILD_CHECK_EQ(got[i].stream_dbid, stream_);
        seen.push_back(got[i].view_dbid);
      }
    } while (batches.size() < 5);
    CHILD_CHECK(batches == (std::vector<int32_t>{2, 1}));
    CHILD_CHECK(seen == (std::vector<db_dbid_t>{801, 802, 803}));
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

}  // namespace sfm_view_test
}  // namespace
