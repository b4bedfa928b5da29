// Hyperlink deletion through the real client against the database stand-ins: one VOB (one
// arrow deleted once, one commit), two VOBs (the far VOB first), the local-only form, a
// single-ended hyperlink, the guard flag, unavailable ends, the argument rules, the replay of
// a removal, the end-oid rewrite and the counts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hlink_w_fixture.h"
#include "vob/object/hlink_w.h"
#include "vob/replica/replica.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"

namespace {
namespace hlink_w_delete_test {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using hlinkwtest::Arrow;
using hlinkwtest::FarVob;
using hlinkwtest::record_at;
using vobtest::Servers;

constexpr vob_mtype_t kMtAttype = 15;
constexpr vob_mtype_t kMtHlink = 10;

class HlinkDelete : public hlinkwtest::HlinkWriteTest {
 protected:
  struct Link {
    db_dbid_t type = 0, hlink = 0, from = 0, to = 0;
    db_dbid_t arrow = 7000;
    Arrow a;
  };
  // hostA's VOB replaying the log of replica "B" (its epoch row at 0), with the credentials
  // mapper and vob server a removal needs; `h` stays null when any of it fails.
  struct ReplayFromB {
    std::unique_ptr<testbed::Credmap> mapper;
    std::unique_ptr<testbed::VobServer> server;
    vobh_t h = nullptr;
    db_dbid_t b = 0;
    tbs_oid_t b_oid{};
  };
  ReplayFromB replay_from_b(Servers &s) {
    ReplayFromB r;
    {
      auto g = s.db.lock();
      vobdb::Fixture fx(*s.vob);
      r.b = fx.replica("B");
      r.b_oid = s.vob->find(r.b)->oid;
      fx.epoch(*s.vob->wk(21), r.b, 0);
    }
    r.mapper = mapper_on_a();
    r.server = vob_server();
    if (r.mapper == nullptr || r.server == nullptr) return r;
    vobh_t h = register_a(s, 1, vobtest::kMount);
    if (h != nullptr && map_set_replay(h, 1, &r.b_oid) == 0) r.h = h;
    return r;
  }

  // A hyperlink of a plain type between two objects of hostA's VOB (no to object when
  // `single`), its arrow 7000 in both objects' lists.
  static Link one_vob(Servers &s, bool single = false) {
    Link l;
    l.type = hltype(s.db, s.vob, "Tested", 0, 20);
    l.hlink = object(s.db, s.vob, kMtHlink, vobtest::oid(21), "", l.type);
    l.from = object(s.db, s.vob, kMtAttype, vobtest::oid(22), "from");
    l.a.type = l.type;
    l.a.hlink_vob = s.vob_oid;
    l.a.hlink = vobtest::oid(21);
    l.a.from_vob = s.vob_oid;
    l.a.from_obj = vobtest::oid(22);
    arrow(s.db, s.vob, l.arrow, l.a, l.from, true);
    if (!single) {
      l.to = object(s.db, s.vob, kMtAttype, vobtest::oid(23), "to");
      {
        auto g = s.db.lock();
        s.db.hlinks().by_vob[s.vob][l.arrow].to_vob = s.vob_oid;
        s.db.hlinks().by_vob[s.vob][l.arrow].to_obj = vobtest::oid(23);
      }
      l.a.to_vob = s.vob_oid;
      l.a.to_obj = vobtest::oid(23);
      auto g = s.db.lock();
      s.db.reads().arrows[l.to].push_back({l.arrow, l.type, false});
    }
    master_all(s.db, s.vob);
    return l;
  }
};

// Within one VOB: the single arrow deleted once, one commit, events on both ends and on the
// VOB object, one log entry; a single-ended hyperlink records on its from object and the VOB
// object only.
TEST_F(HlinkDelete, OneVobDeletesItsArrowOnceAndRecordsTheRemoval) {
  for (const bool single : {false, true}) {
    SCOPED_TRACE(single ? "single-ended" : "two ends");
    const auto r = with_vob([&](Servers &s) {
      home(s);
      const Link l = one_vob(s, single);
      auto mapper = mapper_on_a();
      auto server = vob_server();
      CHILD_CHECK(mapper != nullptr && server != nullptr);
      vobh_t h = register_a(s, 1, vobtest::kMount);
      CHILD_CHECK(h != nullptr);
      vob_event_info_t ev = record_at(int32_t(time(nullptr)));
      const size_t deletes = s.calls(148), commits = s.calls(80);
      CHILD_CHECK_EQ(hlink_delete(h, l.hlink, 0, 0, 0, 0, 0, &ev, nullptr, 1), 0);
      CHILD_CHECK_EQ(s.calls(148), deletes + 1);
      CHILD_CHECK_EQ(s.calls(80), commits + 1);
      CHILD_CHECK_EQ(arrows(s.db, s.vob), 0u);
      CHILD_CHECK(!exists(s.db, s.vob, l.hlink));
      const std::string id = "Tested@" + std::to_string(l.hlink) + "@\\a";
      const auto from = comments(s.db, s.vob, l.from);
      CHILD_CHECK_EQ(from.size(), 1u);
      CHILD_CHECK_EQ(from[0].rfind("Removed hyperlink \"" + id + "\".", 0), 0u);
      if (!single) {
        const auto to = comments(s.db, s.vob, l.to);
        CHILD_CHECK_EQ(to.size(), 1u);
        CHILD_CHECK_EQ(to[0].rfind("Removed hyperlink \"" + id + "\".", 0), 0u);
      }
      const auto vob = comments(s.db, s.vob, s.vob->vob_object());
      CHILD_CHECK_EQ(vob.size(), 1u);
      CHILD_CHECK_EQ(vob[0].rfind("Destroyed hyperlink \"" + id + "\".", 0), 0u);
      const auto ops = oplog_ops(s.db, s.vob);
      CHILD_CHECK_EQ(ops.size(), 1u);
      CHILD_CHECK_EQ(ops[0], 49);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      (void)event_info_free(nullptr, &ev);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << r.out << event_log();
  }
}

// The argument rules: both a hyperlink and a handle, or neither without an entry.
TEST_F(HlinkDelete, HyperlinkAndHandleTogetherAreRefused) {
  const auto r = with_vob([&](Servers &s) {
    home(s);
    const Link l = one_vob(s);
    vobh_t h = register_a(s, 1, vobtest::kMount);
    CHILD_CHECK(h != nullptr);
    CHILD_CHECK_EQ(hlink_delete(h, l.hlink, l.arrow, 0, 0, 0, 0, nullptr, nullptr, 1),
                   TBS_ST_EINVAL);
    CHILD_CHECK_EQ(hlink_delete(h, 0, 0, 0, 0, 0, 0, nullptr, nullptr, 1), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(arrows(s.db, s.vob), 1u);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << r.out << event_log();
  EXPECT_THAT(event_log(), HasSubstr("Invalid input arguments to \"hlink_delete\""));
}

// The end-oid rewrite: with end 0 only the to object's oid changes; a new handle, no event,
// no log entry.
TEST_F(HlinkDelete, EndOidUpdateRewritesOnlyThatEnd) {
  for (const int end : {0, 1}) {
    const auto r = with_vob([&](Servers &s) {
      home(s);
      const Link l = one_vob(s);
      vobh_t h = register_a(s, 1, vobtest::kMount);
      CHILD_CHECK(h != nullptr);
      const tbs_oid_t fresh = vobtest::oid(99);
      CHILD_CHECK_EQ(hlink_hlinkh_update_oid(h, l.arrow, end, &fresh), 0);
      auto g = s.db.lock();
      const auto &rows = s.db.hlinks().by_vob[s.vob];
      CHILD_CHECK_EQ(rows.size(), 1u);
      CHILD_CHECK(rows.count(l.arrow) == 0);
      const Arrow &a = rows.begin()->second;
      const tbs_oid_t want_to = end == 0 ? fresh : l.a.to_obj;
      const tbs_oid_t want_from = end == 0 ? l.a.from_obj : fresh;
      CHILD_CHECK(std::memcmp(&a.to_obj, &want_to, sizeof want_to) == 0);
      CHILD_CHECK(std::memcmp(&a.from_obj, &want_from, sizeof want_from) == 0);
      CHILD_CHECK(std::memcmp(&a.hlink, &l.a.hlink, sizeof a.hlink) == 0);
      CHILD_CHECK_EQ(a.type, l.type);
      CHILD_CHECK(s.vob->events.empty());
      CHILD_CHECK(s.vob->oplog.empty());
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << r.out << event_log();
  }
}

// The guard flag: deleting one of two "IndependentGuard" links leaves it, the last clears it.
TEST_F(HlinkDelete, LastGuardClearsTheFlag) {
  const auto r = with_vob([&](Servers &s) {
    home(s);
    const db_dbid_t guard = hltype(s.db, s.vob, "IndependentGuard", 26, 60);
    const db_dbid_t g = object(s.db, s.vob, kMtAttype, vobtest::oid(61), "g");
    {
      auto lk = s.db.lock();
      s.vob->modify(g, [](vobdb::Object &o) { o.flags |= 8192; }, true);
    }
    db_dbid_t links[2] = {};
    for (int i = 0; i < 2; ++i) {
      const db_dbid_t from = object(s.db, s.vob, 35, vobtest::oid(62 + i), "p" + std::to_string(i));
      links[i] = object(s.db, s.vob, kMtHlink, vobtest::oid(64 + i), "", guard);
      Arrow a;
      a.type = guard;
      a.hlink_vob = a.from_vob = a.to_vob = s.vob_oid;
      a.hlink = vobtest::oid(64 + i);
      a.from_obj = vobtest::oid(62 + i);
      a.to_obj = vobtest::oid(61);
      arrow(s.db, s.vob, db_dbid_t(7200 + i), a, from, true);
      auto lk = s.db.lock();
      s.db.reads().arrows[g].push_back({db_dbid_t(7200 + i), guard, false});
    }
    master_all(s.db, s.vob);
    auto mapper = mapper_on_a();
    auto server = vob_server();
    CHILD_CHECK(mapper != nullptr && server != nullptr);
    vobh_t h = register_a(s, 1, vobtest::kMount);
    CHILD_CHECK(h != nullptr);
    vob_event_info_t ev = record_at(int32_t(time(nullptr)));
    int32_t count = 0;
    CHILD_CHECK_EQ(hlink_count_guard_hlinks(h, g, &count), 0);
    CHILD_CHECK_EQ(count, 2);
    CHILD_CHECK_EQ(hlink_delete(h, links[0], 0, 0, 0, 1, 0, &ev, nullptr, 1), 0);
    CHILD_CHECK_EQ(flags(s.db, s.vob, g) & 8192u, 8192u);
    CHILD_CHECK_EQ(hlink_delete(h, links[1], 0, 0, 0, 1, 0, &ev, nullptr, 1), 0);
    CHILD_CHECK_EQ(flags(s.db, s.vob, g) & 8192u, 0u);
    CHILD_CHECK_EQ(hlink_count_guard_hlinks(h, g, &count), 0);
    CHILD_CHECK_EQ(count, 0);
    (void)event_info_free(nullptr, &ev);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << r.out << event_log();
}

// Replays of a removal: an arrow this VOB does not hold gives 1028 with the marked null oid;
// one it holds is removed without comments, the entry appended as it came.
TEST_F(HlinkDelete, ReplayedRemovals) {
  const auto r = with_vob([&](Servers &s) {
    home(s);
    const Link l = one_vob(s);
    ReplayFromB r = replay_from_b(s);
    CHILD_CHECK(r.h != nullptr);
    vobh_t h = r.h;
    const db_dbid_t b = r.b;
    const tbs_oid_t b_oid = r.b_oid;
    vob_oplog_data_t d{};
    d.op = 49;
    d.u.rmhlink.hlink_oid = vobtest::oid(88);
    objtest::Entry stranger = objtest::entry_of(49, d, b_oid, 1);
    CHILD_CHECK_EQ(hlink_delete(h, 0, 0, 0, 0, 1, 1, nullptr, &stranger.ent, 1),
                   TBS_ST_REPLAY_MISSING_INPUT);
    tbs_oid_t marked = TBS_OID_NULL;
    reinterpret_cast<unsigned char *>(&marked)[sizeof marked - 1] = 2;
    CHILD_CHECK(std::memcmp(&vob::replica::missing_oid(), &marked, sizeof marked) == 0);
    CHILD_CHECK_EQ(arrows(s.db, s.vob), 1u);
    d.u.rmhlink.hlink_oid = l.a.hlink;
    objtest::Entry known = objtest::entry_of(49, d, b_oid, 1);
    CHILD_CHECK_EQ(hlink_delete(h, 0, 0, 0, 0, 1, 1, nullptr, &known.ent, 1), 0);
    CHILD_CHECK_EQ(arrows(s.db, s.vob), 0u);
    CHILD_CHECK(!exists(s.db, s.vob, l.hlink));
    const auto c = comments(s.db, s.vob, l.from);
    CHILD_CHECK(c.size() == 1 && c[0].find("hyperlink") == std::string::npos);
    {
      auto g = s.db.lock();
      CHILD_CHECK_EQ(s.vob->oplog.size(), 1u);
      const auto &e = s.vob->oplog.begin()->second;
      CHILD_CHECK_EQ(e.replica, b);
      CHILD_CHECK_EQ(e.id, 1u);
      CHILD_CHECK(e.payload == known.bytes);
    }
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << r.out << event_log();
}

// A received removal without an id has not been numbered by its replica: the entry stored is
// this replica's own encoding of the payload, not the bytes it came with.
TEST_F(HlinkDelete, UnnumberedReplayedRemovalIsEncodedAnew) {
  const auto r = with_vob([&](Servers &s) {
    home(s);
    const Link l = one_vob(s);
    ReplayFromB r = replay_from_b(s);
    CHILD_CHECK(r.h != nullptr);
    vobh_t h = r.h;
    const db_dbid_t b = r.b;
    const tbs_oid_t b_oid = r.b_oid;
    vob_oplog_data_t d{};
    d.op = 49;
    d.u.rmhlink.hlink_oid = l.a.hlink;
    objtest::Entry unnumbered = objtest::entry_of(49, d, b_oid, 0);
    const std::vector<char> canonical(unnumbered.bytes.begin(), unnumbered.bytes.end());
    // The sender's bytes differ from ours only past what the payload needs.
    unnumbered.bytes.insert(unnumbered.bytes.end(), 4, '\0');
    unnumbered.ent.payload_length = unnumbered.bytes.size();
    unnumbered.ent.payload = unnumbered.bytes.data();
    CHILD_CHECK_EQ(hlink_delete(h, 0, 0, 0, 0, 1, 1, nullptr, &unnumbered.ent, 1), 0);
    CHILD_CHECK_EQ(arrows(s.db, s.vob), 0u);
    {
      auto g = s.db.lock();
      CHILD_CHECK_EQ(s.vob->oplog.size(), 1u);
      const auto &e = s.vob->oplog.begin()->second;
      CHILD_CHECK_EQ(e.replica, b);
      CHILD_CHECK(std::vector<char>(e.payload.begin(), e.payload.end()) == canonical);
    }
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << r.out << event_log();
}

// The meta-type of the hyperlink is checked only while "vob/hlink" traces; either way an
// object that is not a hyperlink stays.
TEST_F(HlinkDelete, TracedCheckOfTheHyperlinkKind) {
  // Untraced first: the host's event log keeps what the traced run writes.
  for (const bool traced : {false, true}) {
    SCOPED_TRACE(traced ? "traced" : "not traced");
    const auto r = with_vob([&](Servers &s) {
      home(s);
      const Link l = one_vob(s);
      auto mapper = mapper_on_a();
      auto server = vob_server();
      CHILD_CHECK(mapper != nullptr && server != nullptr);
      vobh_t h = register_a(s, 1, vobtest::kMount);
      CHILD_CHECK(h != nullptr);
      hlinkwtest::tracing(traced);
      vob_event_info_t ev = record_at(int32_t(time(nullptr)));
      const tbs_status_t st = hlink_delete(h, l.from, 0, 0, 0, 0, 0, &ev, nullptr, 1);
      CHILD_CHECK(st != 0);
      if (traced) CHILD_CHECK_EQ(st, TBS_ST_ERROR);
      CHILD_CHECK(exists(s.db, s.vob, l.from));
      CHILD_CHECK_EQ(arrows(s.db, s.vob), 1u);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      hlinkwtest::tracing(false);
      (void)event_info_free(nullptr, &ev);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << event_log();
    if (traced) {
      EXPECT_THAT(event_log(), HasSubstr("Operation \"hlink_delete\" not supported for object of type"));
    } else {
      EXPECT_THAT(event_log(), Not(HasSubstr("Operation \"hlink_delete\" not supported")));
    }
  }
}

}  // namespace hlink_w_delete_test
}  // namespace
