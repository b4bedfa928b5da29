// The version and element reads the access checks rely on, against hostA's database stand-in
// over real RPC: a version's element and branch, whether it is checked out, and an element's
// pools.  The meta-type checks run only while the module traces at level 1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ks/imsg.h"
#include "obj_fixture.h"
#include "tbs/tbs_status.h"
#include "testbed/vobdb/fixture.h"
#include "vob/version/elem.h"
#include "vob/object/ob_d.h"
#include "vob/session/map_db.h"
#include "vob/version/ver.h"

namespace {
namespace ver_elem_test {

using ::testing::HasSubstr;
using objtest::Servers;

class VerElem : public objtest::ObjTest {
 protected:
  static void trace(const char *subsystem, bool on) {
    imsg_set_trace_subsys(subsystem);
    imsg_set_trace_verbosity(on ? 1 : 0);
  }
};

TEST_F(VerElem, ElementAndBranchOfAVersion) {
  const auto r = with_vob([&](Servers &s) {
    vobdb::Fixture::Element e;
    db_dbid_t dev = 0, on_dev = 0, dir_version = 0, dir = 0;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      e = f.element("foo.c", 2);
      dev = f.branch(e.versions[1], "dev");
      on_dev = f.version(dev);
      // A directory version: a version kind of its own, with its element and branch.
      vobdb::Object d;
      d.mtype = 2;
      dir = f.object(d);
      vobdb::Object dv;
      dv.mtype = 3;
      dv.element = dir;
      dv.branch = dev;
      dir_version = f.object(dv);
    }
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    struct Case {
      tbs_dbid_t version, element, branch;
    };
    const Case cases[] = {{e.versions[0], e.element, e.main},
                          {on_dev, e.element, dev},
                          {dir_version, dir, dev}};
    for (const Case &c : cases) {
      tbs_dbid_t element = 0, branch = 0;
      CHILD_CHECK_EQ(ver_get_elem(h, c.version, &element), 0);
      CHILD_CHECK_EQ(element, c.element);
      CHILD_CHECK_EQ(ver_get_branch(h, c.version, &branch), 0);
      CHILD_CHECK_EQ(branch, c.branch);
    }
    // An object the database does not know as a version: its answer, the result cleared.
    tbs_dbid_t element = 99, branch = 99;
    CHILD_CHECK_EQ(ver_get_elem(h, e.element, &element), TBS_ST_NO_SUCH_OBJECT);
    CHILD_CHECK_EQ(element, 0u);
    CHILD_CHECK_EQ(ver_get_branch(h, e.versions[1] + 1000, &branch), TBS_ST_NO_SUCH_OBJECT);
    CHILD_CHECK_EQ(branch, 0u);
    CHILD_CHECK_EQ(ver_get_elem(h, e.versions[0], nullptr), TBS_ST_EINVAL);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(VerElem, CheckedOutVersions) {
  const auto r = with_vob([&](Servers &s) {
    vobdb::Fixture::Element e;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      e = f.element("foo.c", 2);
      s.vob->queries.ckouts[e.versions[1]] = f.object(vobdb::Object{});
    }
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    int out = 7;
    CHILD_CHECK_EQ(ver_is_checked_out(h, e.versions[1], &out), 0);
    CHILD_CHECK_EQ(out, 1);
    CHILD_CHECK_EQ(ver_is_checked_out(h, e.versions[0], &out), 0);
    CHILD_CHECK_EQ(out, 0);
    out = 7;
    CHILD_CHECK_EQ(ver_is_checked_out(h, e.element, &out), TBS_ST_NO_SUCH_OBJECT);
    CHILD_CHECK_EQ(out, 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// A checked-out version's record comes from the database field by field: the branch, the
// view's uuid, host and pathname, the version itself, its predecessor and that one's number,
// the reservation and the checkout's master.  A version without a checkout is the answer
// 1002 with the read ended normally; a checkout id the database does not know is a failure
// (also 1002, after the session core's report).  Traced, a branch is refused before the
// database is asked.
TEST_F(VerElem, CheckoutRecords) {
  for (const bool traced : {false, true}) {
    SCOPED_TRACE(traced ? "traced" : "not traced");
    const auto r = with_vob([&](Servers &s) {
      vobdb::Fixture::Element e;
      db_dbid_t ckout = 0, replica = 0;
      const tbs_uuid_t view = vobtest::uuid(30);
      {
        auto g = s.db.lock();
        vobdb::Fixture f(*s.vob);
        replica = f.replica("R");
        e = f.element("foo.c", 2);
        ckout = f.version(e.main);
        s.vob->modify(ckout, [&](vobdb::Object &o) { o.master = replica; }, true);
        s.vob->queries.views[700] = {view, "hostB", "/vws/mine.vws"};
        s.vob->queries.ckouts[ckout] = 700;
        s.vob->queries.ckout_rows[ckout] = {true, e.versions[1], 1, 0x4};
      }
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      trace("vob/ver", traced);
      vob_ckout_info_t got{};
      CHILD_CHECK_EQ(ver_get_ckout_info(h, ckout, &got), 0);
      CHILD_CHECK_EQ(got.reserved, 1);
      CHILD_CHECK_EQ(got.branch_dbid, e.main);
      CHILD_CHECK(tbs_uuid_eq(&got.view_uuid, &view));
      CHILD_CHECK_EQ(std::string(got.view_host), "hostB");
      CHILD_CHECK_EQ(std::string(got.view_host_pname), "/vws/mine.vws");
      CHILD_CHECK_EQ(got.ckout_ver_dbid, ckout);
      CHILD_CHECK_EQ(got.pred_ver_dbid, e.versions[1]);
      CHILD_CHECK_EQ(got.count, 1u);
      CHILD_CHECK_EQ(got.master_replica_dbid, replica);
      vob_ckout_info_t direct{};
      CHILD_CHECK_EQ(ver_ckout_get_info(h, ckout, &direct), 0);
      CHILD_CHECK_EQ(std::memcmp(&direct, &got, sizeof got), 0);
      // Not checked out: the answer, the record untouched, no transaction left open.
      vob_ckout_info_t none{};
      none.count = 77;
      CHILD_CHECK_EQ(ver_get_ckout_info(h, e.versions[0], &none), TBS_ST_NOT_FOUND);
      CHILD_CHECK_EQ(none.count, 77u);
      CHILD_CHECK_EQ(ver_ckout_get_info(h, e.versions[0], &none), TBS_ST_NOT_FOUND);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      const size_t asked = s.calls(70);
      CHILD_CHECK_EQ(ver_get_ckout_info(h, e.main, &none),
                     traced ? TBS_ST_ERROR : TBS_ST_NO_SUCH_OBJECT);
      CHILD_CHECK_EQ(s.calls(70) - asked, traced ? 0u : 1u);
      CHILD_CHECK_EQ(ver_get_ckout_info(h, ckout, nullptr), TBS_ST_EINVAL);
      trace("vob/ver", false);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

// The branches sprouting from a version come a batch at a time through the cursor protocol;
// traced, a branch given for the version is refused before the database is asked.
TEST_F(VerElem, SubBranchesOfAVersion) {
  for (const bool traced : {false, true}) {
    SCOPED_TRACE(traced ? "traced" : "not traced");
    const auto r = with_vob([&](Servers &s) {
      vobdb::Fixture::Element e;
      std::vector<db_dbid_t> sprouted;
      {
        auto g = s.db.lock();
        vobdb::Fixture f(*s.vob);
        e = f.element("foo.c", 2);
        for (const char *name : {"dev", "fix", "rel"})
          sprouted.push_back(f.branch(e.versions[1], name));
      }
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      trace("vob/ver", traced);
      ob_cursor_t *cursor = nullptr;
      std::vector<db_dbid_t> got;
      tbs_dbid_t batch[2];
      int32_t n = 0;
      do {
        n = 0;
        CHILD_CHECK_EQ(ver_next_sub_branches(h, e.versions[1], &cursor, 2, batch, &n), 0);
        CHILD_CHECK(n <= 2);
        got.insert(got.end(), batch, batch + n);
      } while (cursor != nullptr);
      CHILD_CHECK(got == sprouted);
      CHILD_CHECK_EQ(h->open_cursors, 0);
      CHILD_CHECK_EQ(ver_next_sub_branches(h, e.versions[0], &cursor, 2, batch, &n), 0);
      CHILD_CHECK(n == 0 && cursor == nullptr);
      const size_t asked = s.calls(35);
      CHILD_CHECK(ver_next_sub_branches(h, e.main, &cursor, 2, batch, &n) != 0);
      CHILD_CHECK_EQ(s.calls(35) - asked, traced ? 0u : 1u);
      trace("vob/ver", false);
      if (cursor != nullptr) (void)ob_cursor_close(h, &cursor);
      CHILD_CHECK_EQ(h->open_cursors, 0);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

// Traced, a version read refuses an object of another kind, and a null one, before asking the
// database; untraced, the database answers for it.
TEST_F(VerElem, VersionKindChecksWhileTracing) {
  for (const bool traced : {true, false}) {
    SCOPED_TRACE(traced ? "traced" : "not traced");
    const auto r = with_vob([&](Servers &s) {
      vobdb::Fixture::Element e;
      {
        auto g = s.db.lock();
        e = vobdb::Fixture(*s.vob).element("foo.c", 1);
      }
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      const tbs_status_t wrong = traced ? TBS_ST_ERROR : TBS_ST_NO_SUCH_OBJECT;
      trace("vob/ver", traced);
      tbs_dbid_t out = 99;
      int flag = 7;
      CHILD_CHECK_EQ(ver_get_elem(h, e.main, &out), wrong);
      CHILD_CHECK_EQ(ver_get_branch(h, e.element, &out), wrong);
      CHILD_CHECK_EQ(ver_is_checked_out(h, e.main, &flag), wrong);
      CHILD_CHECK_EQ(ver_get_elem(h, 0, &out), traced ? TBS_ST_ERROR : TBS_ST_NO_SUCH_OBJECT);
      trace("vob/ver", false);
      CHILD_CHECK_EQ(out, 0u);
      CHILD_CHECK_EQ(flag, 0);
      // Traced, nothing of the wrong kind reached the database.
      CHILD_CHECK_EQ(s.calls(40) + s.calls(39) + s.calls(70), traced ? 0u : 4u);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    if (traced) {
      EXPECT_THAT(event_log(), HasSubstr("Operation \"ver_get_elem\" not supported for object "
                                         "of type \"branch\""));
      EXPECT_THAT(event_log(), HasSubstr("Invalid input arguments to \"ver_get_elem\""));
    }
  }
}

TEST_F(VerElem, PoolsOfAnElement) {
  const auto r = with_vob([&](Servers &s) {
    auto element = [&](vob_mtype_t mtype, std::vector<db_dbid_t> pools) {
      auto g = s.db.lock();
      vobdb::Object o;
      o.mtype = mtype;
      o.pools = std::move(pools);
      return vobdb::Fixture(*s.vob).object(o);
    };
    const db_dbid_t full = element(5, {0, 11, 12, 13});
    const db_dbid_t dir = element(2, {0, 21, 22, 23});
    const db_dbid_t short_list = element(5, {0, 31});
    const db_dbid_t too_long = element(5, {0, 41, 42, 43, 44});
    const db_dbid_t label = seed(s, 20, "REL1");
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    struct Case {
      tbs_dbid_t element;
      vob_poolkind_t kind;
      tbs_status_t status;
      tbs_dbid_t pool;
    };
    const Case cases[] = {
        {full, 1, 0, 11},       {full, 2, 0, 12},
        {full, 3, 0, 13},       {dir, 2, 0, 22},
        {short_list, 1, 0, 31},  // a list shorter than the kind: no pool
        {short_list, 3, 0, 0},  {too_long, 1, TBS_ST_ERROR, 0},
        {label, 1, TBS_ST_NO_SUCH_OBJECT, 0},  // the database's answer: no meta-type check
        {full, -1, TBS_ST_EINVAL, 0},
    };
    for (const Case &c : cases) {
      tbs_dbid_t pool = 99;
      CHILD_CHECK_EQ(elem_get_pool(h, c.element, c.kind, &pool), c.status);
      CHILD_CHECK_EQ(pool, c.pool);
    }
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(event_log(), HasSubstr("Unexpected error"));
}

// A checkout's master: the record's own master from feature level 2, else its branch's, and
// a branch of default mastership answers for its type's.
TEST_F(VerElem, CheckoutMasters) {
  struct Case {
    vob_feature_level_t level;
    bool record_master, branch_master;
    const char *expected;  // "record", "branch" or "type"
  };
  const Case cases[] = {
      {2, true, true, "record"},  {8, true, false, "record"}, {1, true, true, "branch"},
      {2, false, true, "branch"}, {1, true, false, "type"},   {2, false, false, "type"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.level) + " " + c.expected);
    const auto r = with_vob([&](Servers &s) {
      level_vob(s, c.level);
      vobdb::Fixture::Element e;
      db_dbid_t of_record = 0, of_branch = 0, of_type = 0;
      {
        auto g = s.db.lock();
        vobdb::Fixture f(*s.vob);
        of_type = f.replica("T", 0, true);
        of_record = f.replica("R");
        of_branch = f.replica("B");
        e = f.element("foo.c", 1);
        const db_dbid_t type = s.vob->find(e.main)->type;
        s.vob->modify(type, [&](vobdb::Object &o) { o.master = of_type; }, true);
        s.vob->modify(e.main, [&](vobdb::Object &o) { o.master = c.branch_master ? of_branch : 0; },
                      true);
      }
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      vob_ckout_info_t ckout{};
      ckout.branch_dbid = e.main;
      ckout.master_replica_dbid = c.record_master ? of_record : 0;
      tbs_dbid_t got = 0;
      CHILD_CHECK_EQ(ver_ckout_get_master(h, &ckout, &got), 0);
      const std::string want = c.expected;
      CHILD_CHECK_EQ(got, want == "record" ? of_record : want == "branch" ? of_branch : of_type);
      CHILD_CHECK_EQ(ver_ckout_get_master(h, nullptr, &got), TBS_ST_EINVAL);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

}  // namespace ver_elem_test
}  // namespace
