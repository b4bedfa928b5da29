// Version-map writes against hostA's database stand-in: labels applied in batches of the size
// the environment sets, each batch its own write transaction with one request 340; the
// feature-level and transaction refusals; a replayed batch that names a version this VOB
// lacks; removals that abort their batch; the module's message table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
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
constexpr vob_mtype_t kHltype = 16;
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
      vobdb::Object hl;
      hl.mtype = kHltype;
      hl.name = "IncrementalLbtype";
      const db_dbid_t incremental = f.object(hl);
      s.vob->start_trans(2, 1);
      s.vob->set_wk(75, w.backstop);
      s.vob->set_wk(76, incremental);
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

// Below level 3 the batches go to the public label batch, version by version; a
// transaction the caller holds is refused; one batch needs level 3 and a map of one version
// per element; a removal of a version without the label aborts its batch.
TEST_F(VermapWrite, RefusalsAndAbortedBatches) {
  const auto below = with_vob([&](Servers &s) {
    const World w = world(s, 2, 6);
    {
      Open o = open(s);
      CHILD_CHECK(o.h != nullptr);
      Capture cap;
      // One version of each element, as the map allows.
      const db_dbid_t each[2] = {w.versions[0], w.versions[3]};
      const vob_event_info_t ev = objtest::child_record();
      CHILD_CHECK_EQ(vermap_add_labels(o.h, each, 2, w.map, nullptr, nullptr, "", &ev), 0);
      CHILD_CHECK_EQ(vermap_mklabels(o.h, w.map, 2, w.versions.data(), nullptr, nullptr),
                     TBS_ST_FEATURE_LEVEL_TOO_LOW);
      const std::string said = cap.take() + event_log();
      CHILD_CHECK(has(said, "Operation \"vermap_mklabels\" not valid while VOB feature level is "
                            "less than 3.\n"));
      CHILD_CHECK_EQ(s.calls(340), 0u);
      CHILD_CHECK_EQ(labelled(s, w.map).size(), 2u);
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

// A label type of `occurs` with `flags`, named `name`, over `super`.
db_dbid_t lbtype(Servers &s, const std::string &name, db_dbid_t super = 0, vob_occurs_t occurs = 1,
                 uint32_t flags = 0) {
  auto g = s.db.lock();
  vobdb::Fixture f(*s.vob);
  vobdb::Object o;
  o.mtype = kLbtype;
  o.name = name;
  o.occurs = occurs;
  o.supertype = super;
  o.flags = flags;
  return f.object(o);
}

db_dbid_t named(Servers &s, const std::string &name) {
  auto g = s.db.lock();
  const vobdb::Object *o = s.vob->find_name(kLbtype, name);
  return o != nullptr ? o->dbid : 0;
}

db_dbid_t super_of(Servers &s, db_dbid_t lbtype) {
  auto g = s.db.lock();
  return s.vob->find(lbtype)->supertype;
}

// A base map, an incremental map over it (a version the base already selects is left out)
// and one over that; the stranded temporary name; the refusals of bad arguments, of an
// ordinary previous map and of a previous map without its hyperlink.
TEST_F(VermapWrite, CreatingMaps) {
  const auto low = with_vob([&](Servers &s) {
    const World w = world(s, 1, 3);
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    Capture cap;
    tbs_dbid_t map = 9;
    CHILD_CHECK_EQ(vermap_create(o.h, "R1", 0, nullptr, w.versions.data(), 3, 0, 0, 1, "", nullptr,
                                 nullptr, nullptr, nullptr, &map),
                   TBS_ST_FEATURE_LEVEL_TOO_LOW);
    CHILD_CHECK_EQ(map, 0u);
    CHILD_CHECK(has(cap.take(), "Operation \"create vermap\" not valid while VOB feature level "
                                "is less than 2.\n"));
    return 0;
  });
  EXPECT_EQ(low.status, 0) << low.err;
  const auto r = with_vob([&](Servers &s) {
    const World w = world(s, 3, 9);  // three elements of three versions
    const db_dbid_t stranded = lbtype(s, "R1_in_progress");
    const db_dbid_t plain = lbtype(s, "PLAIN");
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    Capture cap;
    tbs_dbid_t map = 9;
    for (int base : {0, 1}) {
      const size_t before = s.calls(334) + s.calls(367);
      CHILD_CHECK_EQ(vermap_create(o.h, "R1", base != 0 ? w.map : 0, nullptr, w.versions.data(),
                                   3, 0, 0, base, "", nullptr, nullptr, nullptr, nullptr, &map),
                     TBS_ST_EINVAL);
      CHILD_CHECK_EQ(s.calls(334) + s.calls(367), before);
    }
    CHILD_CHECK(named(s, "R1") == 0);
    // A base map of main 1 of each element.
    const tbs_dbid_t firsts[] = {w.versions[1], w.versions[4], w.versions[7]};
    objtest::Record ev("made");
    ev.info.op = 77;
    CHILD_CHECK_EQ(vermap_create(o.h, "R1", 0, nullptr, firsts, 3, 0, 0, 1, "", &ev.info, nullptr,
                                 nullptr, nullptr, &map),
                   0);
    CHILD_CHECK_EQ(ev.info.op, 77);
    const std::string said = cap.take();
    CHILD_CHECK(has(said, "Possible stranded temporary lbtype name found: \"R1_in_progress\".\n"));
    CHILD_CHECK_EQ(named(s, "R1"), map);
    CHILD_CHECK_EQ(named(s, "R1_in_progress"), stranded);
    CHILD_CHECK_EQ(super_of(s, map), w.backstop);
    std::vector<db_dbid_t> got = labelled(s, map);
    std::sort(got.begin(), got.end());
    CHILD_CHECK_EQ(got, (std::vector<db_dbid_t>{firsts[0], firsts[1], firsts[2]}));
    // An incremental map: element 0 as the base has it (not labelled), element 1 moved on.
    const tbs_dbid_t next[] = {w.versions[1], w.versions[5]};
    tbs_dbid_t inc = 0;
    CHILD_CHECK_EQ(vermap_create(o.h, "R2", map, nullptr, next, 2, 0, 0, 0, "", nullptr, nullptr,
                                 nullptr, nullptr, &inc),
                   0);
    CHILD_CHECK_EQ(super_of(s, inc), map);
    CHILD_CHECK_EQ(labelled(s, inc), std::vector<db_dbid_t>{w.versions[5]});
    // Over the incremental map: its element 1 carried on, element 2 moved.
    const tbs_dbid_t third[] = {w.versions[8]};
    tbs_dbid_t inc2 = 0;
    CHILD_CHECK_EQ(vermap_create(o.h, "R3", inc, nullptr, third, 1, 0, 0, 0, "", nullptr, nullptr,
                                 nullptr, nullptr, &inc2),
                   0);
    CHILD_CHECK_EQ(super_of(s, inc2), map);
    got = labelled(s, inc2);
    std::sort(got.begin(), got.end());
    CHILD_CHECK_EQ(got, (std::vector<db_dbid_t>{w.versions[5], w.versions[8]}));
    tbs_dbid_t selected = 0;
    CHILD_CHECK_EQ(vermap_lookup_ver(o.h, inc2, s.vob->find(w.versions[1])->element, &selected), 0);
    CHILD_CHECK_EQ(selected, w.versions[1]);
    // An ordinary previous map.
    CHILD_CHECK_EQ(vermap_create(o.h, "R4", plain, nullptr, third, 1, 0, 0, 0, "", nullptr,
                                 nullptr, nullptr, nullptr, &map),
                   TBS_ST_EINVAL);
    CHILD_CHECK(has(cap.take(), "Cannot create vermap with normal lbtype prev_vermap.\n"));
    // An incremental map without its hyperlink to the previous one.
    const db_dbid_t orphan = lbtype(s, "ORPHAN", named(s, "R1"));
    CHILD_CHECK_EQ(vermap_create(o.h, "R5", orphan, nullptr, third, 1, 0, 0, 0, "", nullptr,
                                 nullptr, nullptr, nullptr, &map),
                   TBS_ST_ERROR);
    CHILD_CHECK(has(cap.take(), "Prev vermap dbid " + std::to_string(orphan) +
                                    " is missing a prev hlink.\n"));
    CHILD_CHECK_EQ(map_db_trans_in_progress(o.h), 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// The refusals of an import, each with its text; a success stands the label type on
// BACKSTOP.  A copy keeps the source's versions of one component.
TEST_F(VermapWrite, ImportingLabelTypes) {
  const auto r = with_vob([&](Servers &s) {
    const World w = world(s, 3, 6);
    struct Case {
      const char *name;
      vob_occurs_t occurs;
      uint32_t flags;
      bool locked, super;
      const char *text;
    };
    const Case cases[] = {
        {"LOCKED", 1, 0, true, false, "Cannot import a locked lbtype.\n"},
        {"SHARED", 1, 0x80, false, false, "Cannot import a shared lbtype.\n"},
        {"LATEST", 1, 0, false, false, "Cannot import LATEST.\n"},
        {"CHECKEDOUT", 1, 0, false, false, "Cannot import CHECKEDOUT.\n"},
        {"IMPORTED", 1, 0, false, true, "Cannot import an already imported lbtype.\n"},
        {"PERBRANCH", 2, 0, false, false, "Cannot import a per-branch lbtype.\n"},
        {"GLOBAL", 1, 0x4000, false, false, "Cannot import a global lbtype.\n"},
    };
    std::vector<db_dbid_t> types;
    for (const Case &k : cases) {
      const db_dbid_t t = lbtype(s, k.name, k.super ? w.backstop : 0, k.occurs, k.flags);
      types.push_back(t);
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      if (k.locked) f.lock(t, {});
      if (std::string(k.name) == "LATEST" || std::string(k.name) == "CHECKEDOUT") {
        s.vob->start_trans(2, 1);
        s.vob->set_wk(k.name[0] == 'L' ? 9 : 10, t);
        s.vob->end_trans();
      }
    }
    const db_dbid_t rel = lbtype(s, "REL");
    {
      auto g = s.db.lock();
      s.vob->types.labels[rel] = {w.versions[1], w.versions[4]};
    }
    master_all(s.db, s.vob);
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    for (size_t i = 0; i < types.size(); ++i) {
      Capture cap;
      tbs_dbid_t out = 9;
      CHILD_CHECK_EQ(vermap_import_lbtype(o.h, types[i], 0, nullptr, nullptr, &out),
                     TBS_ST_ERROR);
      const std::string said = cap.take();
      if (!has(said, cases[i].text)) return (fprintf(stderr, "%s: %s\n", cases[i].name, said.c_str()), 1);
      CHILD_CHECK_EQ(super_of(s, types[i]), cases[i].super ? w.backstop : 0);
    }
    // A copy of the component rooted at element 1's: only element 1's version.
    db_dbid_t root = 0, e1 = 0;
    {
      auto g = s.db.lock();
      root = s.vob->find(w.versions[0])->element;
      e1 = s.vob->find(w.versions[4])->element;
      s.vob->modify(e1, [&](vobdb::Object &x) { x.crde = x.crde_confirm = root; }, true);
    }
    tbs_dbid_t copy = 9;
    CHILD_CHECK_EQ(vermap_import_lbtype_copy(o.h, "COPY", 0, rel, "", nullptr, &copy), 0);
    CHILD_CHECK_EQ(copy, 0u);
    CHILD_CHECK_EQ(vermap_import_lbtype_copy(o.h, "COPY", root, rel, "", nullptr, &copy), 0);
    CHILD_CHECK_EQ(super_of(s, copy), w.backstop);
    CHILD_CHECK_EQ(labelled(s, copy), std::vector<db_dbid_t>{w.versions[4]});
    CHILD_CHECK_EQ(super_of(s, rel), 0u);
    tbs_dbid_t out = 0;
    CHILD_CHECK_EQ(vermap_import_lbtype(o.h, rel, 0, nullptr, nullptr, &out), 0);
    CHILD_CHECK_EQ(out, rel);
    CHILD_CHECK_EQ(super_of(s, rel), w.backstop);
    CHILD_CHECK_EQ(labelled(s, rel).size(), 2u);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// A chain BASE <- R2 <- R3: the base in use cannot be deleted (answer 0, its text); the
// middle map's deletion links R3 to BASE; a promotion fills the map from its base; an export
// keeps the labels; a deletion at level 3 takes the labels and the label type.
TEST_F(VermapWrite, PromotingExportingAndDeletingMaps) {
  const auto r = with_vob([&](Servers &s) {
    const World w = world(s, 3, 9);
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    tbs_dbid_t base = 0, r2 = 0, r3 = 0;
    const tbs_dbid_t firsts[] = {w.versions[1], w.versions[4], w.versions[7]};
    CHILD_CHECK_EQ(vermap_create(o.h, "BASE", 0, nullptr, firsts, 3, 0, 0, 1, "", nullptr, nullptr,
                                 nullptr, nullptr, &base),
                   0);
    const tbs_dbid_t moved[] = {w.versions[5]};
    CHILD_CHECK_EQ(vermap_create(o.h, "R2", base, nullptr, moved, 1, 0, 0, 0, "", nullptr, nullptr,
                                 nullptr, nullptr, &r2),
                   0);
    const tbs_dbid_t moved2[] = {w.versions[8]};
    CHILD_CHECK_EQ(vermap_create(o.h, "R3", r2, nullptr, moved2, 1, 0, 0, 0, "", nullptr, nullptr,
                                 nullptr, nullptr, &r3),
                   0);
    Capture cap;
    int ok = 7;
    CHILD_CHECK_EQ(vermap_check_delete(o.h, base, &ok), 0);
    CHILD_CHECK_EQ(ok, 0);
    CHILD_CHECK(has(cap.take(), "Cannot delete a version map that is in use as a backstop.\n"));
    CHILD_CHECK_EQ(vermap_check_delete(o.h, r2, &ok), 0);
    CHILD_CHECK_EQ(ok, 1);
    CHILD_CHECK_EQ(vermap_delete(o.h, base, 0, 0, nullptr), TBS_ST_ERROR);
    CHILD_CHECK_EQ(named(s, "BASE"), base);
    // The middle map goes; R3 is linked to BASE, so a map over R3 finds its base.
    CHILD_CHECK_EQ(vermap_delete(o.h, r2, 0, 0, nullptr), 0);
    CHILD_CHECK_EQ(named(s, "R2"), 0u);
    CHILD_CHECK(labelled(s, r2).empty());
    tbs_dbid_t r4 = 0;
    CHILD_CHECK_EQ(vermap_create(o.h, "R4", r3, nullptr, moved, 1, 0, 0, 0, "", nullptr, nullptr,
                                 nullptr, nullptr, &r4),
                   0);
    CHILD_CHECK_EQ(super_of(s, r4), base);
    // Promoting R4: the base's versions of the elements it does not cover, then BACKSTOP.
    CHILD_CHECK_EQ(vermap_promote(o.h, r4, "", nullptr, nullptr, nullptr, nullptr), 0);
    CHILD_CHECK_EQ(super_of(s, r4), w.backstop);
    std::vector<db_dbid_t> got = labelled(s, r4);
    std::sort(got.begin(), got.end());
    CHILD_CHECK_EQ(got, (std::vector<db_dbid_t>{w.versions[1], w.versions[5], w.versions[8]}));
    const size_t applied = s.calls(340);
    CHILD_CHECK_EQ(vermap_promote(o.h, r4, "", nullptr, nullptr, nullptr, nullptr), 0);
    CHILD_CHECK_EQ(s.calls(340), applied);
    // Export: an ordinary label type with its labels.
    CHILD_CHECK_EQ(vermap_delete(o.h, r4, 1, 0, nullptr), 0);
    CHILD_CHECK_EQ(super_of(s, r4), 0u);
    CHILD_CHECK_EQ(labelled(s, r4).size(), 3u);
    CHILD_CHECK_EQ(map_db_trans_in_progress(o.h), 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// A replayed creation (135) renames the label type and sets its supertype from the payload,
// appending the entry again.
TEST_F(VermapWrite, ReplayedCreationRenamesAndSetsTheSupertype) {
  const auto r = with_vob([&](Servers &s) {
    const World w = world(s, 3, 3, true);
    const db_dbid_t temp = lbtype(s, "R9_in_progress");
    master_all(s.db, s.vob);
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    vob_oplog_data_t p{};
    p.op = 135;
    p.u.mkvermap.name_p = const_cast<char *>("R9");
    p.u.mkvermap.lbtype_oid = oid_of(s.db, s.vob, temp);
    p.u.mkvermap.backstop_oid = oid_of(s.db, s.vob, w.backstop);
    objtest::Entry e = objtest::entry_of(135, p, w.b_oid, kRecorded + 1);
    const size_t appended = s.calls(230);
    tbs_dbid_t map = 0;
    CHILD_CHECK_EQ(map_set_replay(o.h, 1, &w.b_oid), 0);
    CHILD_CHECK_EQ(vermap_create(o.h, nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, "", nullptr,
                                 nullptr, nullptr, &e.ent, &map),
                   0);
    CHILD_CHECK_EQ(map_set_replay(o.h, 0, nullptr), 0);
    CHILD_CHECK_EQ(map, temp);
    CHILD_CHECK_EQ(named(s, "R9"), temp);
    CHILD_CHECK_EQ(super_of(s, temp), w.backstop);
    CHILD_CHECK_EQ(s.calls(230), appended + 1);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace vermap_w_test
}  // namespace
