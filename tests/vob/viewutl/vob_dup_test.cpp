// Duplicating objects between two VOBs of hostA's database stand-in (two_replicas.h): A is the
// source, B the destination, whose handle the test puts into replay mode.  Objects with
// identity keep their oids; a destination that holds the oid is left alone; a failing lookup
// is no absence; the relocation mark, the type copy's refusal and triggers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ks/imsg.h"
#include "two_replicas.h"
#include "vob/object/ob_settings_w.h"
#include "vob/replica/oplog_w.h"
#include "vob/session/map_db.h"
#include "vob/viewutl/vob_dup.h"

namespace {
namespace vob_dup_test {

using ::testing::HasSubstr;
using tworeplicas::Pair;
using vobtest::Servers;

constexpr uint32_t kRelocating = 0x80000;
constexpr vob_mtype_t kMtypePool = 12;

bool same(const tbs_oid_t &a, const tbs_oid_t &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The destination's predefined objects an element creation reads, and an element type.
struct Dest {
  db_dbid_t eltype = 0, main = 0;
};

// Each model VOB numbers its oids from 1: what the destination is given here takes oids of
// its own, and its local replica the oid its handle knows it by.
Dest predefine(Servers &s, const Pair &p) {
  tbs_oid_t replica{};
  (void)map_get_replica_oid(p.a.h, &replica);
  vobdb::Vob *vob = p.a.vob;
  auto g = s.db.lock();
  vob->modify(p.a.local, [&](vobdb::Object &o) { o.oid = replica; }, true);
  vobdb::Fixture f(*vob);
  const db_dbid_t first = vob->objects().rbegin()->first + 1;
  Dest d;
  d.main = f.type(vobdb::kMtypeBranchType, "main");
  vobdb::Object t;
  t.mtype = vobdb::kMtypeElementType;
  t.name = "text_file";
  t.type_word = 5;
  d.eltype = f.object(t);
  const auto pool = [&](const char *name) {
    vobdb::Object p;
    p.mtype = kMtypePool;
    p.name = name;
    return f.object(p);
  };
  vobdb::Object r;
  r.mtype = vobdb::kMtypeRolemap;
  r.name = "default";
  const db_dbid_t rolemap = f.object(r);
  for (const auto &[wk, id] : {std::pair{3u, d.main}, std::pair{14u, pool("sdft")},
                               std::pair{15u, pool("ddft")}, std::pair{16u, pool("cdft")},
                               std::pair{81u, rolemap}})
    f.wk(wk, id);
  for (db_dbid_t id = first; id <= vob->objects().rbegin()->first; ++id)
    vob->modify(id, [](vobdb::Object &o) { o.oid.time_mid = 0xb5; }, true);
  return d;
}

size_t objects_of(Servers &s, vobdb::Vob *vob) {
  auto g = s.db.lock();
  return vob->objects().size();
}

vobdb::Object object_of(Servers &s, vobdb::Vob *vob, db_dbid_t id) {
  auto g = s.db.lock();
  const vobdb::Object *o = vob->find(id);
  return o != nullptr ? *o : vobdb::Object{};
}

size_t log_size(Servers &s, vobdb::Vob *vob) {
  auto g = s.db.lock();
  return vob->oplog.size();
}

db_dbid_t by_oid(Servers &s, vobdb::Vob *vob, const tbs_oid_t &oid) {
  auto g = s.db.lock();
  for (const auto &[id, o] : vob->objects())
    if (same(o.oid, oid)) return id;
  return 0;
}

bool imported(Servers &s, vobdb::Vob *vob, db_dbid_t obj) {
  auto g = s.db.lock();
  for (const auto &[id, e] : vob->events)
    if (e.object == obj && e.kind == 9 && e.op == 71) return true;
  return false;
}

// Prints the replayed entries as they go (the replay's print switches, fixed once).
void show_replayed_entries() {
  imsg_set_trace_subsys("vob/oplog_replay");
  imsg_set_trace_verbosity(2);
  oplog_replay_init_trace();
  imsg_set_trace_verbosity(0);
}

class VobDup : public tworeplicas::TwoReplicaTest {
 protected:
  // The source element "foo.c" with two versions on main, its file status set.  Each model
  // VOB numbers its oids from 1, so the source's objects are given oids of their own.
  static vobdb::Fixture::Element source_element(Servers &s, const Pair &p) {
    auto g = s.db.lock();
    vobdb::Fixture f(*p.b.vob);
    auto e = f.element("foo.c", 2);
    p.b.vob->modify(e.element, [](vobdb::Object &o) {
      o.fstat.mode = 0444;
      o.fstat.nlink = 1;
    }, true);
    std::vector<db_dbid_t> ids{e.element, e.main};
    ids.insert(ids.end(), e.versions.begin(), e.versions.end());
    for (const db_dbid_t id : ids)
      p.b.vob->modify(id, [](vobdb::Object &o) { o.oid.time_mid = 0xa5; }, true);
    return e;
  }
};

// The element keeps its oid and those of its main branch and version 0; the entry's form
// follows the destination's feature level, and an import event of the relocation follows.
TEST_F(VobDup, ElementKeepsItsOidsInTheLevelsForm) {
  struct Case {
    vob_feature_level_t level;
    const char *form;  // how the replayed entry shows its kind
  };
  const Case cases[] = {{1, "op=mkelem (V3) "}, {5, "op=mkelem (V4) "}, {8, "op=mkelem rep="}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.level);
    const auto r = with_vob([&](Servers &s) {
      std::unique_ptr<testbed::Credmap> mapper;
      Pair p = pair(s, &mapper, c.level);
      CHILD_CHECK(p.a.h != nullptr && p.b.h != nullptr);
      const Dest d = predefine(s, p);
      const auto src = source_element(s, p);
      show_replayed_entries();
      CHILD_CHECK_EQ(ob_set_replay(p.a.h, 1, &p.oid_b), 0);
      objtest::Record rec("relocated");
      vob_event_legacy_info_t copy{};
      tbs_oid_t oid{};
      int created = 7;
      CHILD_CHECK_EQ(vob_dup_create_elem(p.a.h, p.b.h, src.element, d.eltype, 0, "foo.c",
                                         &rec.info, &rec.info, nullptr, &copy, &oid, &created),
                     0);
      CHILD_CHECK_EQ(created, 1);
      CHILD_CHECK(same(oid, object_of(s, p.b.vob, src.element).oid));
      CHILD_CHECK_EQ(copy.time, time_t(rec.info.time.tv_sec));
      const db_dbid_t made = by_oid(s, p.a.vob, oid);
      CHILD_CHECK(made != 0);
      const vobdb::Object el = object_of(s, p.a.vob, made);
      CHILD_CHECK(same(object_of(s, p.a.vob, el.branch).oid,
                       object_of(s, p.b.vob, src.main).oid));
      CHILD_CHECK(by_oid(s, p.a.vob, object_of(s, p.b.vob, src.versions[0]).oid) != 0);
      CHILD_CHECK(imported(s, p.a.vob, made));
      CHILD_CHECK_EQ(map_db_trans_in_progress(p.a.h), 0);
      return 0;
    });
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
    EXPECT_THAT(r.out + r.err, HasSubstr(c.form));
  }
}

// A destination that holds the oid already is not written; a lookup that fails otherwise than
// "not found" is no absence: its status comes back and nothing is made.
TEST_F(VobDup, PresentOrUnknownObjectsAreNotMade) {
  struct Case {
    const char *what;
    bool twin;       // the destination holds the element's oid already
    int32_t inject;  // status of the destination's oid lookup
  };
  const Case cases[] = {{"already there", true, 0}, {"lookup fails", false, 13}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      std::unique_ptr<testbed::Credmap> mapper;
      Pair p = pair(s, &mapper, 8);
      CHILD_CHECK(p.a.h != nullptr && p.b.h != nullptr);
      const Dest d = predefine(s, p);
      db_dbid_t elem = 0;
      if (c.twin) {
        elem = p.twin(vobdb::kMtypeElement, "foo.c").second;
      } else {
        elem = source_element(s, p).element;
      }
      CHILD_CHECK_EQ(ob_set_replay(p.a.h, 1, &p.oid_b), 0);
      const size_t before = objects_of(s, p.a.vob);
      const size_t logged = log_size(s, p.a.vob);
      if (c.inject != 0) s.db.inject_nth(18, 1, c.inject);
      objtest::Record rec;
      tbs_oid_t oid{};
      int created = 7;
      const tbs_status_t st = vob_dup_create_elem(p.a.h, p.b.h, elem, d.eltype, 0, "foo.c",
                                                  &rec.info, &rec.info, nullptr, nullptr, &oid,
                                                  &created);
      s.db.clear_injections();
      if (c.inject == 0) {
        CHILD_CHECK_EQ(st, 0);
      } else {
        CHILD_CHECK(st != 0 && st != TBS_ST_NOT_FOUND);
      }
      CHILD_CHECK_EQ(created, 0);
      CHILD_CHECK_EQ(objects_of(s, p.a.vob), before);
      CHILD_CHECK_EQ(log_size(s, p.a.vob), logged);
      CHILD_CHECK_EQ(map_db_trans_in_progress(p.a.h), 0);
      return 0;
    });
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
  }
}

// The relocation mark goes on and comes off the element.
TEST_F(VobDup, StartAndCompleteMarkTheElement) {
  const auto r = with_vob([&](Servers &s) {
    std::unique_ptr<testbed::Credmap> mapper;
    Pair p = pair(s, &mapper, 8);
    CHILD_CHECK(p.b.h != nullptr);
    db_dbid_t elem = 0;
    {
      auto g = s.db.lock();
      elem = vobdb::Fixture(*p.b.vob).element("foo.c").element;
    }
    CHILD_CHECK_EQ(vob_dup_start_elem(p.b.h, elem), 0);
    CHILD_CHECK_EQ(object_of(s, p.b.vob, elem).flags & kRelocating, kRelocating);
    CHILD_CHECK_EQ(vob_dup_complete_elem(p.b.h, elem), 0);
    CHILD_CHECK_EQ(object_of(s, p.b.vob, elem).flags & kRelocating, 0u);
    return 0;
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
}

}  // namespace vob_dup_test
}  // namespace

namespace {
namespace vob_dup_test {

// A symbolic link keeps its oid and text, is named in the destination's directory version
// and gets the import event; the oldest feature level takes the older form.
TEST_F(VobDup, SymbolicLinkKeepsItsOidInTheLevelsForm) {
  struct Case {
    vob_feature_level_t level;
    const char *form;
  };
  const Case cases[] = {{1, "op=mkslink (V3) "}, {2, "op=mkslink rep="}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.level);
    const auto r = with_vob([&](Servers &s) {
      std::unique_ptr<testbed::Credmap> mapper;
      Pair p = pair(s, &mapper, c.level);
      CHILD_CHECK(p.a.h != nullptr && p.b.h != nullptr);
      (void)predefine(s, p);
      db_dbid_t link = 0, dir_version = 0;
      {
        auto g = s.db.lock();
        link = vobdb::Fixture(*p.b.vob).slink("../target");
        p.b.vob->modify(link, [](vobdb::Object &o) { o.oid.time_mid = 0xa5; }, true);
        const auto dir = vobdb::Fixture(*p.a.vob).dir_element("sub");
        dir_version = dir.versions[0];
        for (const db_dbid_t id : {dir.element, dir.main, dir_version})
          p.a.vob->modify(id, [](vobdb::Object &o) { o.oid.time_mid = 0xb6; }, true);
      }
      show_replayed_entries();
      CHILD_CHECK_EQ(ob_set_replay(p.a.h, 1, &p.oid_b), 0);
      objtest::Record rec("relocated");
      tbs_oid_t oid{};
      int created = 0;
      CHILD_CHECK_EQ(vob_dup_create_slink(p.a.h, p.b.h, link, dir_version, "ln", &rec.info,
                                          &rec.info, nullptr, nullptr, &oid, &created),
                     0);
      CHILD_CHECK_EQ(created, 1);
      const db_dbid_t made = by_oid(s, p.a.vob, oid);
      CHILD_CHECK(made != 0 && same(oid, object_of(s, p.b.vob, link).oid));
      {
        auto g = s.db.lock();
        CHILD_CHECK_EQ(p.a.vob->nsdir.slink_texts[made], std::string("../target"));
        CHILD_CHECK_EQ(vobdb::Fixture(*p.a.vob).lookup(dir_version, "ln"), made);
      }
      CHILD_CHECK(imported(s, p.a.vob, made));
      return 0;
    });
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
    EXPECT_THAT(r.out + r.err, HasSubstr(c.form));
  }
}

// A type whose name the destination holds is refused unless a flag allows it; flag 0x40
// copies without any trigger session.
TEST_F(VobDup, TypeCopyRefusesAnExistingNameAndSkipsTriggersOn0x40) {
  struct Case {
    const char *what;
    uint32_t flags;
    tbs_status_t status;
    bool session;  // the type creation's trigger session was built
  };
  const Case cases[] = {{"name exists", 0, TBS_ST_EEXIST, false},
                        {"new name", 0, 0, true},
                        {"no triggers", 0x40, 0, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      std::unique_ptr<testbed::Credmap> mapper;
      Pair p = pair(s, &mapper, 8);
      CHILD_CHECK(p.a.h != nullptr && p.b.h != nullptr);
      const auto [in_a, in_b] = p.twin(vobdb::kMtypeBranchType, "REL");
      const char *name = c.status == 0 ? "NEW" : "REL";
      objtest::Record rec;
      imsg_set_trace_subsys("*");
      imsg_set_trace_verbosity(3);
      tbs_dbid_t made = 77;
      const tbs_status_t st =
          vob_dup_copy_type(p.a.h, p.b.h, in_b, name, c.flags, "", &rec.info, 0, &made);
      imsg_set_trace_verbosity(0);
      CHILD_CHECK_EQ(st, c.status);
      if (c.status == 0) {
        CHILD_CHECK(made != 0 && made != in_a);
        CHILD_CHECK_EQ(object_of(s, p.a.vob, made).name, std::string("NEW"));
      } else {
        CHILD_CHECK_EQ(made, 0u);
      }
      CHILD_CHECK_EQ(map_db_trans_in_progress(p.a.h), 0);
      CHILD_CHECK_EQ(map_db_trans_in_progress(p.b.h), 0);
      return 0;
    });
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
    const bool session = (r.out + r.err).find("trig_mktype") != std::string::npos;
    EXPECT_EQ(session, c.session) << r.err.substr(0, 3000);
  }
}

}  // namespace vob_dup_test
}  // namespace

namespace {
namespace vob_dup_test {

std::string container_of(Servers &s, vobdb::Vob *vob, db_dbid_t version) {
  auto g = s.db.lock();
  const auto held = vob->ver_containers.find(version);
  return held != vob->ver_containers.end() ? vob->containers[held->second] : std::string();
}

// After the element, a further branch and a further version arrive under their oids; a
// version whose data lies in a container waits for it under the placeholder.
TEST_F(VobDup, BranchAndVersionFollowTheElement) {
  struct Case {
    vob_feature_level_t level;
    const char *checkin_form;
  };
  const Case cases[] = {{4, "op=checkin (V6) "}, {8, "op=checkin rep="}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.level);
    const auto r = with_vob([&](Servers &s) {
      std::unique_ptr<testbed::Credmap> mapper;
      Pair p = pair(s, &mapper, c.level);
      CHILD_CHECK(p.a.h != nullptr && p.b.h != nullptr);
      const Dest d = predefine(s, p);
      const auto src = source_element(s, p);
      db_dbid_t dev = 0, dev_zero = 0, brtype = 0;
      {
        auto g = s.db.lock();
        vobdb::Fixture fb(*p.b.vob);
        dev = fb.branch(src.versions[0], "dev");
        p.b.vob->modify(dev, [](vobdb::Object &o) { o.oid.time_mid = 0xa5; }, true);
        dev_zero = fb.version(dev);
        p.b.vob->modify(dev_zero, [](vobdb::Object &o) { o.oid.time_mid = 0xa5; }, true);
        for (const db_dbid_t v : {dev_zero, src.versions[1]}) {
          const db_dbid_t cont = 9000 + v;
          p.b.vob->containers[cont] = "s/0/1/data-" + std::to_string(v);
          p.b.vob->ver_containers[v] = cont;
        }
        brtype = vobdb::Fixture(*p.a.vob).type(vobdb::kMtypeBranchType, "dev");
        p.a.vob->modify(brtype, [](vobdb::Object &o) { o.oid.time_mid = 0xb7; }, true);
      }
      show_replayed_entries();
      CHILD_CHECK_EQ(ob_set_replay(p.a.h, 1, &p.oid_b), 0);
      objtest::Record rec("relocated");
      tbs_oid_t oid{};
      int created = 0;
      CHILD_CHECK_EQ(vob_dup_create_elem(p.a.h, p.b.h, src.element, d.eltype, 0, "foo.c",
                                         &rec.info, &rec.info, nullptr, nullptr, &oid, &created),
                     0);
      const db_dbid_t zero = by_oid(s, p.a.vob, object_of(s, p.b.vob, src.versions[0]).oid);
      CHILD_CHECK(zero != 0);
      CHILD_CHECK_EQ(vob_dup_create_branch(p.a.h, p.b.h, dev, brtype, zero, &rec.info, nullptr,
                                           nullptr, &oid, &created),
                     0);
      CHILD_CHECK_EQ(created, 1);
      const db_dbid_t new_dev = by_oid(s, p.a.vob, oid);
      CHILD_CHECK(new_dev != 0);
      const db_dbid_t new_zero = by_oid(s, p.a.vob, object_of(s, p.b.vob, dev_zero).oid);
      CHILD_CHECK(new_zero != 0);
      CHILD_CHECK_EQ(container_of(s, p.a.vob, new_zero),
                     std::string("..bogus-temporary-relocate-container.."));
      const tbs_uuid_t view = vobtest::uuid(9);
      CHILD_CHECK_EQ(vob_dup_create_version(p.a.h, p.b.h, src.versions[1], "hostA",
                                            "/views/v.vws", &view, &rec.info, &rec.info,
                                            nullptr, nullptr, &oid, &created),
                     0);
      CHILD_CHECK_EQ(created, 1);
      const db_dbid_t v1 = by_oid(s, p.a.vob, oid);
      CHILD_CHECK(v1 != 0);
      CHILD_CHECK(same(oid, object_of(s, p.b.vob, src.versions[1]).oid));
      CHILD_CHECK_EQ(container_of(s, p.a.vob, v1),
                     std::string("..bogus-temporary-relocate-container.."));
      CHILD_CHECK_EQ(map_db_trans_in_progress(p.a.h), 0);
      return 0;
    });
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
    EXPECT_THAT(r.out + r.err, HasSubstr(c.checkin_form)) << event_log();
  }
}

}  // namespace vob_dup_test
}  // namespace

namespace {
namespace vob_dup_test {

// A name catalogued and then taken away again in a directory version of the destination:
// the element, left without a name, is adopted by lost+found.  Neither call leaves a
// transaction open.  The directories' branches are mastered here, as every branch made in a
// VOB is: one mastered by no replica would not match the local replica the handle knows.
TEST_F(VobDup, NameCataloguedAndUncatalogued) {
  const auto r = with_vob([&](Servers &s) {
    std::unique_ptr<testbed::Credmap> mapper;
    Pair p = pair(s, &mapper, 8);
    CHILD_CHECK(p.a.h != nullptr);
    db_dbid_t dir_version = 0, file = 0, lost_found = 0;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*p.a.vob);
      const auto root = f.vob_root();
      lost_found = root.lost_found.versions[0];
      const auto dir = f.dir_element("sub");
      dir_version = dir.versions[0];
      for (const db_dbid_t branch : {dir.main, root.lost_found.main})
        p.a.vob->modify(branch, [&](vobdb::Object &o) { o.master = p.a.local; }, true);
      file = f.element("foo.c").element;
      f.evil_twin(vob_evil_twin_enforcement_t(3));
    }
    objtest::Record rec;
    CHILD_CHECK_EQ(
        vob_dup_nsdir_catalog_obj(p.a.h, dir_version, "foo.c", file, 0, 1, "", &rec.info), 0);
    {
      auto g = s.db.lock();
      CHILD_CHECK_EQ(vobdb::Fixture(*p.a.vob).lookup(dir_version, "foo.c"), file);
    }
    CHILD_CHECK_EQ(vob_dup_nsdir_uncatalog_obj(p.a.h, dir_version, "foo.c", 0, "", &rec.info),
                   0);
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*p.a.vob);
      CHILD_CHECK_EQ(f.lookup(dir_version, "foo.c"), 0u);
      bool adopted = false;
      for (const std::string &name : f.names(lost_found))
        adopted = adopted || (name.rfind("foo.c.", 0) == 0 && f.lookup(lost_found, name) == file);
      CHILD_CHECK(adopted);
    }
    CHILD_CHECK_EQ(map_db_trans_in_progress(p.a.h), 0);
    return 0;
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
}

}  // namespace vob_dup_test
}  // namespace
