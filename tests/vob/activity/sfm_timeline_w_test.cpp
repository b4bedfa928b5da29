// Timeline writes through the real client against the database stand-in: the place and the
// moves of a new list entry with the refusals that keep the list within its room, duplicates,
// removal of an object's entries, the whole-list check, creation and deletion fresh and
// replayed, and the feature-level gate that spares the list operations.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "named_w_fixture.h"
#include "vob/activity/sfm_timeline.h"
#include "vob/activity/sfm_timeline_w.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/oplog.h"

namespace {
namespace sfm_timeline_w_test {

using ::testing::HasSubstr;
using ::testing::Not;
using hlinkwtest::record_at;
using namedwtest::NamedWriteTest;
using namedwtest::Servers;
using namedwtest::Vob;

constexpr vob_mtype_t kActype = 27, kStream = 39, kTimeline = 40, kBaseline = 41;
constexpr int32_t kFoundation = 1, kIntegration = 2, kBaselineKind = 3;

bool same(const std::vector<vob_timeline_t> &a, const std::vector<vob_timeline_t> &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].time != b[i].time || a[i].kind != b[i].kind || a[i].obj_dbid != b[i].obj_dbid)
      return false;
  return true;
}

class TimelineWrite : public NamedWriteTest {
 protected:
  // The VOB per `how` with the predefined type "timeline" (well-known 62) and a stream.
  vobh_t setup(Servers &s, const Vob &how, db_dbid_t *stream, db_dbid_t *other = nullptr,
               tbs_oid_t *other_oid = nullptr) {
    vobh_t h = open(s, how, other, other_oid);
    if (h == nullptr) return nullptr;
    const db_dbid_t type = object(s.db, s.vob, kActype, vobtest::oid(7062), "timeline");
    wk(s.db, s.vob, 62, type);
    *stream = object(s.db, s.vob, kStream, vobtest::oid(7039), "s1");
    {
      auto g = s.db.lock();
      s.vob->sfm.streams[*stream] = {};
    }
    master_all(s.db, s.vob);
    return h;
  }
  // A timeline object of `stream` holding `entries`.
  static db_dbid_t timeline(Servers &s, db_dbid_t stream, std::vector<vob_timeline_t> entries,
                            uint32_t oid = 7040) {
    const db_dbid_t t = object(s.db, s.vob, kTimeline, vobtest::oid(oid), "t1");
    master_all(s.db, s.vob);
    auto g = s.db.lock();
    s.vob->sfm.timelines[t] = {stream, std::move(entries)};
    return t;
  }
  static std::vector<vob_timeline_t> list_of(Servers &s, db_dbid_t t) {
    auto g = s.db.lock();
    auto it = s.vob->sfm.timelines.find(t);
    return it != s.vob->sfm.timelines.end() ? it->second.entries : std::vector<vob_timeline_t>{};
  }
  // The last entry of the log, decoded (op 0 when there is none).
  static vob_oplog_data_t last_payload(Servers &s, std::vector<char> *keep,
                                       vob_oplog_data_t **decoded) {
    {
      auto g = s.db.lock();
      if (!s.vob->oplog.empty()) *keep = s.vob->oplog.rbegin()->second.payload;
    }
    vob_oplog_data_t d{};
    if (keep->empty() || oplog_decode_data(keep->data(), keep->size(), &d, decoded) != 0)
      d.op = 0;
    return d;
  }
};

// Four entries e0..e3 (objects 901..904, Foundation hyperlinks) and where a new one (950)
// goes: the place, the moves that follow it, and the indexes that would overfill the list or
// repeat an entry, refused before anything is written.
TEST_F(TimelineWrite, AddPlacesTheEntryAndItsMoves) {
  const std::vector<vob_timeline_t> four = {
      {10, 1, 901}, {20, 1, 902}, {30, 1, 903}, {40, 1, 904}};
  const vob_timeline_t added{99, 1, 950};
  struct Case {
    const char *what;
    int32_t position;
    std::vector<int32_t> moves;
    tbs_status_t status;
    std::vector<vob_timeline_t> after;
  };
  const Case cases[] = {
      {"append", -1, {}, 0, {four[0], four[1], four[2], four[3], added}},
      {"first", 0, {}, 0, {added, four[0], four[1], four[2], four[3]}},
      {"beyond the end", 9, {}, 0, {four[0], four[1], four[2], four[3], added}},
      {"moves 0 and 2 after place 3", 3, {0, 2}, 0, {four[1], added, four[0], four[2], four[3]}},
      {"move at the place", 2, {2}, TBS_ST_EINVAL, four},
      {"move twice", 2, {0, 0}, TBS_ST_EINVAL, four},
      {"move beyond the place", 1, {3}, TBS_ST_EINVAL, four},
      {"negative move", 2, {-1}, TBS_ST_EINVAL, four},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      db_dbid_t stream = 0;
      vobh_t h = setup(s, Vob{}, &stream);
      CHILD_CHECK(h != nullptr);
      const db_dbid_t t = timeline(s, stream, four);
      CHILD_CHECK_EQ(sfm_timeline_add_obj(h, t, kFoundation, 950, c.position, 99,
                                          int32_t(c.moves.size()), c.moves.data()),
                     c.status);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      CHILD_CHECK(same(list_of(s, t), c.after));
      // Not logged: the calling operation's entry carries the change.
      CHILD_CHECK(ops(s).empty());
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
  }
}

// Kinds 2 and 3 stand in a list once, kind 1 any number of times; a kind outside 1 to 3 is
// refused without a message.
TEST_F(TimelineWrite, AddDuplicatesAndKinds) {
  struct Case {
    const char *what;
    int32_t kind;
    tbs_status_t status;
    size_t entries;  // after the add, over two
    bool message;
  };
  const Case cases[] = {
      {"Foundation again", kFoundation, 0, 3, false},
      {"Integration again", kIntegration, TBS_ST_ERROR, 2, true},
      {"baseline again", kBaselineKind, TBS_ST_ERROR, 2, true},
      {"kind 4", 4, TBS_ST_EINVAL, 2, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      db_dbid_t stream = 0;
      vobh_t h = setup(s, Vob{}, &stream);
      CHILD_CHECK(h != nullptr);
      const db_dbid_t b = object(s.db, s.vob, kBaseline, vobtest::oid(7041), "b1");
      const db_dbid_t listed = c.kind == kBaselineKind ? b : 901;
      const db_dbid_t t = timeline(s, stream, {{10, 1, 900}, {20, c.kind == 4 ? 1 : c.kind, listed}});
      CHILD_CHECK_EQ(sfm_timeline_add_obj(h, t, c.kind, listed, -1, 30, 0, nullptr), c.status);
      CHILD_CHECK_EQ(list_of(s, t).size(), c.entries);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("Duplicate hlink in timeline.") != std::string::npos, c.message)
        << r.err;
  }
}

// Every entry of the object goes; a list without it, empty or not, is refused with both dbids
// and written back not at all.
TEST_F(TimelineWrite, DeleteObjRemovesEveryEntryOrRefuses) {
  struct Case {
    const char *what;
    std::vector<vob_timeline_t> before;
    tbs_status_t status;
    std::vector<vob_timeline_t> after;
  };
  const Case cases[] = {
      {"listed twice", {{1, 1, 901}, {2, 2, 902}, {3, 1, 901}}, 0, {{2, 2, 902}}},
      {"empty list", {}, TBS_ST_ERROR, {}},
      {"not in the list", {{1, 1, 902}, {2, 1, 903}}, TBS_ST_ERROR, {{1, 1, 902}, {2, 1, 903}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      db_dbid_t stream = 0;
      vobh_t h = setup(s, Vob{}, &stream);
      CHILD_CHECK(h != nullptr);
      const db_dbid_t t = timeline(s, stream, c.before);
      CHILD_CHECK_EQ(sfm_timeline_delete_obj(h, t, 901), c.status);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      CHILD_CHECK(same(list_of(s, t), c.after));
      if (c.status != 0) {
        // The refusal writes nothing.
        size_t writes = 0;
        s.db.each_request<430>([&](const auto &) { ++writes; });
        CHILD_CHECK_EQ(writes, size_t(0));
        const std::string said = "Object not found in timeline list (timeline dbid:" +
                                 std::to_string(t) + ", obj dbid:901)";
        CHILD_CHECK(event_log().find(said) != std::string::npos);
      }
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
  }
}

// The whole list is checked entry by entry before it replaces the stored one.
TEST_F(TimelineWrite, SetObjsChecksEveryEntry) {
  struct Case {
    const char *what;
    int bad;  // -1: none; else the entry made bad
    int32_t bad_kind;
    tbs_status_t status;
    const char *text;
  };
  const Case cases[] = {
      {"good list", -1, 0, 0, nullptr},
      {"bad arrow at entry 2", 2, kIntegration, TBS_ST_EINVAL, "Bad ARC arrow dbid at entry: 2"},
      {"not a baseline at entry 1", 1, kBaselineKind, TBS_ST_EINVAL,
       "Bad baseline dbid at entry: 1"},
      {"kind 0", 0, 0, TBS_ST_EINVAL, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      db_dbid_t stream = 0;
      vobh_t h = setup(s, Vob{}, &stream);
      CHILD_CHECK(h != nullptr);
      const db_dbid_t b1 = object(s.db, s.vob, kBaseline, vobtest::oid(7041), "b1");
      const db_dbid_t b2 = object(s.db, s.vob, kBaseline, vobtest::oid(7042), "b2");
      const db_dbid_t plain = object(s.db, s.vob, kStream, vobtest::oid(7043), "s9");
      const std::vector<vob_timeline_t> old = {{1, 3, b1}};
      const db_dbid_t t = timeline(s, stream, old);
      std::vector<vob_timeline_t> list = {{5, 3, b1}, {6, 3, b2}, {7, 3, b1}};
      if (c.bad >= 0) {
        list[size_t(c.bad)].kind = c.bad_kind;
        list[size_t(c.bad)].obj_dbid = c.bad_kind == kBaselineKind ? plain : 4242;
      }
      CHILD_CHECK_EQ(sfm_timeline_set_objs(h, t, int32_t(list.size()), list.data()), c.status);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      CHILD_CHECK(same(list_of(s, t), c.status == 0 ? list : old));
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    if (c.text != nullptr) {
      EXPECT_THAT(r.out + r.err, HasSubstr(c.text));
    }
  }
}

// A fresh creation stores the timeline with its type, master, owner and stream and logs 180;
// its deletion records the event on the VOB object and logs 181 with the oid read before the
// object went.
TEST_F(TimelineWrite, CreateAndDeleteFresh) {
  const auto r = with_vob([&](Servers &s) {
    db_dbid_t stream = 0;
    vobh_t h = setup(s, Vob{}, &stream);
    CHILD_CHECK(h != nullptr);
    vob_event_info_t ev = record_at(5000);
    tbs_dbid_t t = 0;
    CHILD_CHECK_EQ(sfm_timeline_create(h, "tl_main", stream, &ev, nullptr, &t), 0);
    const vobdb::Object *o = find(s, t);
    CHILD_CHECK(o != nullptr);
    if (o == nullptr) return 1;
    const tbs_oid_t oid = o->oid;
    CHILD_CHECK(o->mtype == kTimeline && o->name == "tl_main");
    CHILD_CHECK_EQ(o->type, wk_of(s, 62));
    CHILD_CHECK_EQ(o->master, wk_of(s, 21));
    CHILD_CHECK(owned_by(*o, 5000, 6000));
    {
      auto g = s.db.lock();
      auto it = s.vob->sfm.timelines.find(t);
      CHILD_CHECK(it != s.vob->sfm.timelines.end() && it->second.stream == stream &&
                  it->second.entries.empty());
    }
    std::vector<char> bytes;
    vob_oplog_data_t *decoded = nullptr;
    vob_oplog_data_t d = last_payload(s, &bytes, &decoded);
    CHILD_CHECK_EQ(d.op, 180);
    if (d.op == 180) {
      CHILD_CHECK(std::string(d.u.mktimeline.name_p) == "tl_main");
      CHILD_CHECK(tbs_oid_eq(&d.u.mktimeline.timeline_oid, &oid));
      const vobdb::Object *so = find(s, stream);
      CHILD_CHECK(so != nullptr && tbs_oid_eq(&d.u.mktimeline.stream_oid, &so->oid));
    }
    (void)oplog_decode_free(&decoded);
    // A clashing requested name is refused and the out dbid cleared.
    tbs_dbid_t again = 77;
    CHILD_CHECK_EQ(sfm_timeline_create(h, "tl_main", stream, &ev, nullptr, &again), TBS_ST_ERROR);
    CHILD_CHECK_EQ(again, 0);

    CHILD_CHECK_EQ(sfm_timeline_delete(h, t, &ev, nullptr), 0);
    CHILD_CHECK(find(s, t) == nullptr);
    const auto events = events_on(s, vob_object(s));
    CHILD_CHECK(!events.empty());
    if (!events.empty()) {
      CHILD_CHECK_EQ(events.back().kind, 2);
      CHILD_CHECK_EQ(events.back().op, 119);
      CHILD_CHECK(events.back().comment.find("Destroyed timeline \"") == 0);
    }
    bytes.clear();
    d = last_payload(s, &bytes, &decoded);
    CHILD_CHECK_EQ(d.op, 181);
    if (d.op == 181) {
      CHILD_CHECK(tbs_oid_eq(&d.u.rmtimeline.timeline_oid, &oid));
    }
    (void)oplog_decode_free(&decoded);
    CHILD_CHECK(ops(s) == (std::vector<int32_t>{180, 181}));
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("tl_main\" already exists."));
}

// Received 180 and 181 from replica B: the payload's oid, name and stream, mastered by B;
// then deleted again by its oid.
TEST_F(TimelineWrite, CreateAndDeleteReplayed) {
  const auto r = with_vob([&](Servers &s) {
    db_dbid_t stream = 0, b = 0;
    tbs_oid_t b_oid{};
    vobh_t h = setup(s, Vob{}, &stream, &b, &b_oid);
    CHILD_CHECK(h != nullptr);
    tbs_oid_t stream_oid{};
    {
      auto g = s.db.lock();
      stream_oid = s.vob->find(stream)->oid;
    }
    CHILD_CHECK_EQ(map_set_replay(h, 1, &b_oid), 0);
    vob_oplog_data_t d{};
    d.op = 180;
    d.u.mktimeline.name_p = const_cast<char *>("tl_remote");
    d.u.mktimeline.timeline_oid = vobtest::oid(7777);
    d.u.mktimeline.stream_oid = stream_oid;
    objtest::Entry en = received(180, d, b_oid);
    tbs_dbid_t t = 0;
    CHILD_CHECK_EQ(sfm_timeline_create(h, nullptr, 0, nullptr, &en.ent, &t), 0);
    const vobdb::Object *o = find(s, t);
    CHILD_CHECK(o != nullptr && o->name == "tl_remote" && o->master == b);
    if (o != nullptr) {
      const tbs_oid_t want = vobtest::oid(7777);
      CHILD_CHECK(tbs_oid_eq(&o->oid, &want));
    }
    {
      auto g = s.db.lock();
      auto it = s.vob->sfm.timelines.find(t);
      CHILD_CHECK(it != s.vob->sfm.timelines.end() && it->second.stream == stream);
    }
    vob_oplog_data_t rm{};
    rm.op = 181;
    rm.u.rmtimeline.timeline_oid = vobtest::oid(7777);
    objtest::Entry en2 = received(181, rm, b_oid);
    CHILD_CHECK_EQ(sfm_timeline_delete(h, 0, nullptr, &en2.ent), 0);
    CHILD_CHECK(find(s, t) == nullptr);
    CHILD_CHECK(ops(s) == (std::vector<int32_t>{180, 181}));
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// Below feature level 7 creation and deletion are refused with their operation's name; the
// list operations still work.
TEST_F(TimelineWrite, LevelSixRefusesCreateAndDeleteOnly) {
  const auto r = with_vob([&](Servers &s) {
    Vob how;
    how.level = 6;
    db_dbid_t stream = 0;
    vobh_t h = setup(s, how, &stream);
    CHILD_CHECK(h != nullptr);
    vob_event_info_t ev = record_at(5000);
    tbs_dbid_t made = 5;
    CHILD_CHECK_EQ(sfm_timeline_create(h, "x", stream, &ev, nullptr, &made),
                   TBS_ST_FEATURE_LEVEL_TOO_LOW);
    CHILD_CHECK_EQ(made, 0);
    const db_dbid_t t = timeline(s, stream, {});
    CHILD_CHECK_EQ(sfm_timeline_delete(h, t, &ev, nullptr), TBS_ST_FEATURE_LEVEL_TOO_LOW);
    CHILD_CHECK(find(s, t) != nullptr);
    CHILD_CHECK_EQ(sfm_timeline_add_obj(h, t, kFoundation, 901, -1, 1, 0, nullptr), 0);
    CHILD_CHECK_EQ(sfm_timeline_delete_obj(h, t, 901), 0);
    CHILD_CHECK(ops(s).empty());
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Operation \"mktimeline\" not valid while VOB feature level is "
                               "less than 7."));
  EXPECT_THAT(r.err, HasSubstr("Operation \"rmtimeline\" not valid while VOB feature level is "
                               "less than 7."));
}

}  // namespace sfm_timeline_w_test
}  // namespace
