// Version-map writes against hostA's database stand-in: labels applied in batches of the size
// the environment sets, each batch its own write transaction with one request 340; the
// feature-level and transaction refusals; a replayed batch that names a version this VOB
// lacks; removals that abort their batch; the module's message table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "hlink_w_fixture.h"
#include "ks/imsg.h"
#include "obj_fixture.h"
#include "read_frame_fixture.h"
#include "testbed/vobdb/fixture.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/oplog_xdr.h"
#include "vob/version/vermap.h"

namespace {
namespace vermap_w_test {

using readtest::Capture;
using vobtest::Servers;

constexpr vob_mtype_t kLbtype = 20;
constexpr uint32_t kRecorded = 5;

bool has(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

// `versions` versions on the main branches of elements of 3 versions each; the map MAP (one
// version per element) over BACKSTOP, the label type BR (one per branch); replicas L (local)
// and B, L's row holding kRecorded for B.
struct World {
  std::vector<db_dbid_t> versions;
  db_dbid_t backstop = 0, map = 0, br = 0, local = 0, b = 0;
  tbs_oid_t b_oid{};
};

class VermapWrite : public hlinkwtest::HlinkWriteTest {
 protected:
  static World world(Servers &s, vob_feature_level_t level, int versions,
                     bool replicated = false) {
    home(s, level, replicated);
    World w;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      w.local = *s.vob->wk(21);
      w.b = f.replica("B");
      f.epoch(w.local, w.b, kRecorded);
      w.b_oid = s.vob->find(w.b)->oid;
      for (int i = 0; int(w.versions.size()) < versions; ++i) {
        const auto e = f.element("e" + std::to_string(i) + ".c", 3);
        for (db_dbid_t v : e.versions)
          if (int(w.versions.size()) < versions) w.versions.push_back(v);
      }
      auto label = [&](const char *name, vob_occurs_t occurs, db_dbid_t super) {
        vobdb::Object o;
        o.mtype = kLbtype;
        o.name = name;
        o.occurs = occurs;
        o.supertype = super;
        return f.object(o);
      };
      w.backstop = label("BACKSTOP", 1, 0);
      w.map = label("MAP", 1, w.backstop);
      w.br = label("BR", 2, w.backstop);
      s.vob->start_trans(2, 1);
      s.vob->set_wk(75, w.backstop);
      s.vob->end_trans();
    }
    master_all(s.db, s.vob);
    return w;
  }
  static std::vector<db_dbid_t> labelled(Servers &s, db_dbid_t lbtype) {
    auto g = s.db.lock();
    auto it = s.vob->types.labels.find(lbtype);
    return it == s.vob->types.labels.end() ? std::vector<db_dbid_t>{} : it->second;
  }
  // The sizes of the batches 340 received, in order.
  static std::vector<uint32_t> batches(Servers &s) {
    std::vector<uint32_t> out;
    s.db.each_request<340>([&](const auto &o) { out.push_back(o.versions.versions_len); });
    return out;
  }
};

struct Progress {
  std::vector<std::pair<const tbs_dbid_t *, int32_t>> calls;
  static void note(void *arg, const tbs_dbid_t *versions, int32_t count) {
    static_cast<Progress *>(arg)->calls.emplace_back(versions, count);
  }
};

TEST(VermapMsgs, TheTableByIndexWithIds) {
  const imsg_msg_table_t *t = _vermap_vob_msg_table_adr();
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t->subsystem, "vob/vermap");
  EXPECT_EQ(t->set, 73);
  ASSERT_EQ(t->count, 13);
  for (int i = 0; i < t->count; ++i) EXPECT_EQ(t->ids[i], i + 1);
  EXPECT_STREQ(t->texts[0], "Possible stranded temporary lbtype name found: \"%s\".\n");
  EXPECT_STREQ(t->texts[12], "Prev hlink of prev vermap dbid %d is unavailable.\n");
}

// The batch size from QUILLON_VERMAP_NUM_VERS_PER_TRANSACTION: 250 versions at level 3 in
// batches of N, each one request 340 in a write transaction of its own, the progress callback
// after each.
TEST_F(VermapWrite, BatchesOfTheSizeTheEnvironmentSets) {
  struct Case {
    const char *value;  // nullptr: unset
    uint32_t n;
  };
  const Case cases[] = {{"3", 8}, {"500", 100}, {"x", 8}, {"", 100}, {nullptr, 100}};
  const auto r = with_vob([&](Servers &s) {
    const World w = world(s, 3, 250);
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    for (const Case &k : cases) {
      if (k.value != nullptr)
        setenv("QUILLON_VERMAP_NUM_VERS_PER_TRANSACTION", k.value, 1);
      else
        unsetenv("QUILLON_VERMAP_NUM_VERS_PER_TRANSACTION");
      s.db.server().clear_requests();
      Progress p;
      CHILD_CHECK_EQ(vermap_add_labels(o.h, w.versions.data(), 250, w.map, &p, &Progress::note,
                                       "", nullptr),
                     0);
      const std::vector<uint32_t> got = batches(s);
      CHILD_CHECK_EQ(got.size(), size_t((250 + k.n - 1) / k.n));
      CHILD_CHECK_EQ(p.calls.size(), got.size());
      for (size_t i = 0; i < got.size(); ++i) {
        const uint32_t want = std::min<uint32_t>(k.n, 250 - uint32_t(i) * k.n);
        CHILD_CHECK_EQ(got[i], want);
        CHILD_CHECK(p.calls[i].first == w.versions.data() + i * k.n);
        CHILD_CHECK_EQ(uint32_t(p.calls[i].second), want);
      }
      // One commit per batch.
      CHILD_CHECK(s.calls(80) >= got.size());
      // One version per element: the last of each element's three.
      CHILD_CHECK_EQ(labelled(s, w.map).size(), size_t((250 + 2) / 3));
    }
    CHILD_CHECK_EQ(map_db_trans_in_progress(o.h), 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Below level 3 the batches go to the public label batch (its least form answers 1001); a
// transaction the caller holds is refused; one batch needs level 3 and a map of one version
// per element; a removal of a version without the label aborts its batch.
TEST_F(VermapWrite, RefusalsAndAbortedBatches) {
  const auto below = with_vob([&](Servers &s) {
    const World w = world(s, 2, 6);
    {
      Open o = open(s);
      CHILD_CHECK(o.h != nullptr);
      Capture cap;
      CHILD_CHECK_EQ(vermap_add_labels(o.h, w.versions.data(), 6, w.map, nullptr, nullptr, "",
                                       nullptr),
                     TBS_ST_ERROR);
      CHILD_CHECK_EQ(vermap_mklabels(o.h, w.map, 2, w.versions.data(), nullptr, nullptr),
                     TBS_ST_FEATURE_LEVEL_TOO_LOW);
      const std::string said = cap.take() + event_log();
      CHILD_CHECK(has(said, "vob_ver_add_labels"));
      CHILD_CHECK(has(said, "Operation \"vermap_mklabels\" not valid while VOB feature level is "
                            "less than 3.\n"));
      CHILD_CHECK_EQ(s.calls(340), 0u);
      CHILD_CHECK(labelled(s, w.map).empty());
      CHILD_CHECK_EQ(map_db_trans_in_progress(o.h), 0);
    }
    return 0;
  });
  EXPECT_EQ(below.status, 0) << below.err;
  const auto r = with_vob([&](Servers &s) {
    const World w = world(s, 3, 6);
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    Capture cap;
    db_db_h_t dbh = nullptr;
    CHILD_CHECK_EQ(map_db_start_trans(o.h, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh), 0);
    CHILD_CHECK_EQ(vermap_add_labels(o.h, w.versions.data(), 6, w.map, nullptr, nullptr, "",
                                     nullptr),
                   TBS_ST_ERROR);
    CHILD_CHECK_EQ(map_db_end_trans(o.h, &dbh), 0);
    CHILD_CHECK(has(cap.take() + event_log(),
                    "Can't perform operation \"vermap_add_labels\" while transaction in "
                    "progress.\n"));
    // A label type of one version per branch is no map: no success that a replay would
    // count as applied.
    CHILD_CHECK_EQ(vermap_mklabels(o.h, w.br, 2, w.versions.data(), nullptr, nullptr),
                   TBS_ST_ERROR);
    CHILD_CHECK(labelled(s, w.br).empty());
    CHILD_CHECK_EQ(s.calls(340), 0u);
    CHILD_CHECK_EQ(vermap_mklabels(o.h, w.map, 3, w.versions.data(), nullptr, nullptr), 0);
    CHILD_CHECK_EQ(labelled(s, w.map).size(), 1u);  // three versions of one element
    const tbs_dbid_t two[] = {w.versions[2], w.versions[3]};
    CHILD_CHECK(vermap_rmlabels(o.h, w.map, 2, two, nullptr, nullptr) != 0);
    CHILD_CHECK_EQ(labelled(s, w.map), std::vector<db_dbid_t>{w.versions[2]});
    CHILD_CHECK_EQ(vermap_rmlabels(o.h, w.map, 1, two, nullptr, nullptr), 0);
    CHILD_CHECK(labelled(s, w.map).empty());
    CHILD_CHECK_EQ(map_db_trans_in_progress(o.h), 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// A replayed batch (162) that names a version unknown here saves it as missing and applies
// the others, appending the entry again in the replicated VOB.
TEST_F(VermapWrite, ReplayedBatchSkipsMissingVersions) {
  const auto r = with_vob([&](Servers &s) {
    const World w = world(s, 3, 3 * 3, true);
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    std::vector<tbs_oid_t> oids = {oid_of(s.db, s.vob, w.versions[0]), vobtest::oid(777),
                                   oid_of(s.db, s.vob, w.versions[3])};
    vob_oplog_data_t p{};
    p.op = 162;
    p.u.mkvermap_labels.lbtype_oid = oid_of(s.db, s.vob, w.map);
    p.u.mkvermap_labels.count = int32_t(oids.size());
    p.u.mkvermap_labels.version_oid = oids.data();
    objtest::Entry e = objtest::entry_of(162, p, w.b_oid, kRecorded + 1);
    const size_t appended = s.calls(230);
    CHILD_CHECK_EQ(map_set_replay(o.h, 1, &w.b_oid), 0);
    CHILD_CHECK_EQ(vermap_mklabels(o.h, 0, 0, nullptr, nullptr, &e.ent), 0);
    CHILD_CHECK_EQ(map_set_replay(o.h, 0, nullptr), 0);
    std::vector<db_dbid_t> got = labelled(s, w.map);
    std::sort(got.begin(), got.end());
    CHILD_CHECK_EQ(got, (std::vector<db_dbid_t>{w.versions[0], w.versions[3]}));
    std::vector<uint32_t> sizes = batches(s);
    CHILD_CHECK_EQ(sizes, std::vector<uint32_t>{2});
    {
      auto g = s.db.lock();
      CHILD_CHECK_EQ(s.vob->epoch_rows[w.local][w.b], kRecorded + 1);
    }
    CHILD_CHECK_EQ(s.calls(230), appended + 1);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace vermap_w_test
}  // namespace
