// Removing a view's references from hostA's VOB when the view holds checkouts: the checked-out
// versions this replica masters go with their uncheckout entries in a replicated VOB, those of
// another replica stay and are reported, and the view object goes with its last checkout.  The
// later steps' refusals: a version that cannot be deleted, a derived object made in the view
// meanwhile, a registered view whose server does not answer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "brokd/rgy.h"
#include "ks/imsg.h"
#include "obj_fixture.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "testbed/view/view_server.h"
#include "testbed/vobdb/fixture.h"
#include "vob/object/ob_viewref_w.h"
#include "vob/session/map_db.h"
#include "vob/session/oplog_xdr.h"

namespace {
namespace ob_viewref_ckout_test {

using objtest::Servers;
using testing::HasSubstr;
using testing::Not;

constexpr uint32_t kReplicated = 0x40;
constexpr db_dbid_t kView = 900, kOtherView = 901;
constexpr char kLeft[] = "Some view references are still left in the VOB.\n";

// One uncheckout entry as the log holds it.
struct Uncheckout {
  vob_oplog_op_t kind = -1;
  tbs_oid_t version{};
  int32_t clear_pending = -1;  // -1: the kind carries none
  std::vector<db_dbid_t> events;
};

class ViewRefCkouts : public objtest::ObjTest {
 protected:
  void SetUp() override {
    ObjTest::SetUp();
    install_broker();
  }

  // The VOB at `level`, replicated or not, with its local replica L and another replica B, the
  // view (kView) and another view; one element whose main branch `branch_master` masters.
  struct Scene {
    db_dbid_t L = 0, B = 0, branch = 0;
    tbs_uuid_t view{}, other{};
  };
  static Scene scene(Servers &s, vob_feature_level_t level, bool replicated,
                     bool branch_elsewhere = false) {
    level_vob(s, level, replicated ? kReplicated : 0);
    Scene sc;
    sc.view = vobtest::uuid(60);
    sc.other = vobtest::uuid(61);
    {
      auto g = s.db.lock();
      vobdb::Fixture fx(*s.vob);
      sc.L = fx.replica("L", 0, true);
      sc.B = fx.replica("B");
      sc.branch = fx.element("f.c", 1).main;
      s.vob->modify(sc.branch, [&](vobdb::Object &o) { o.master = branch_elsewhere ? sc.B : sc.L; },
                    true);
      s.vob->queries.views[kView] = {sc.view, "hostA", "/vws/v.vws"};
      s.vob->queries.views[kOtherView] = {sc.other, "hostA", "/vws/w.vws"};
    }
    set_wk(s, 21, sc.L);
    return sc;
  }
  // A checkout in `view` on the scene's branch, its record naming `master` (0: none).
  static db_dbid_t ckout(Servers &s, const Scene &sc, db_dbid_t view, db_dbid_t master) {
    auto g = s.db.lock();
    vobdb::Fixture fx(*s.vob);
    const db_dbid_t v = fx.version(sc.branch);
    s.vob->modify(v, [&](vobdb::Object &o) { o.master = master; }, true);
    s.vob->queries.ckouts[v] = view;
    return v;
  }
  static bool exists(Servers &s, db_dbid_t dbid) {
    auto g = s.db.lock();
    return s.vob->find(dbid) != nullptr && s.vob->queries.ckouts.count(dbid) != 0;
  }
  static bool view_kept(Servers &s, db_dbid_t view) {
    auto g = s.db.lock();
    return s.vob->queries.views.count(view) != 0;
  }
  static tbs_oid_t oid_of(Servers &s, db_dbid_t dbid) {
    auto g = s.db.lock();
    return s.vob->find(dbid)->oid;
  }
  static std::vector<Uncheckout> uncheckouts(Servers &s) {
    std::vector<vobdb::OplogEntry> entries;
    {
      auto g = s.db.lock();
      for (const auto &[order, e] : s.vob->oplog) entries.push_back(e);
    }
    std::vector<Uncheckout> out;
    for (const auto &e : entries) {
      Uncheckout u;
      u.events = e.events;
      vob_oplog_data_t d{};
      vob_oplog_data_t *held = nullptr;
      if (oplog_decode_data(e.payload.data(), e.payload.size(), &d, &held) == 0) {
        u.kind = d.op;
        if (d.op == 37) u.version = d.u.uncheckout.ckout_ver_oid;
        if (d.op == 176) {
          u.version = d.u.uncheckout_176.ckout_ver_oid;
          u.clear_pending = d.u.uncheckout_176.clear_pending_reserve;
        }
      }
      (void)oplog_decode_free(&held);
      out.push_back(u);
    }
    return out;
  }
  // A view server on hostA serving `view`, which the registry knows by tag and object record;
  // `silent`: its server drops every contact unanswered.
  std::unique_ptr<testbed::ViewServer> registered_view(Servers &s, const tbs_uuid_t &view,
                                                       bool silent) {
    host().set_setting("view.contact_timeout", "60");
    auto server = std::make_unique<testbed::ViewServer>();
    testbed::ViewFixture(server->model()).view(view, "/vws/v.vws");
    if (!server->start("127.0.1.1")) return nullptr;
    server->register_with(broker(0), "/vws");
    if (silent) server->set_fault(VIEW_PROC_CONTACT, testbed::Fault::drop_connection);
    const std::string id = "-view_uuid=" + vobtest::text(view) + ";";
    s.registry->put(RGY_DB_VIEW_TAG,
                    "-tag=v;-hostname=hostA;-global_path=\\\\hostA\\vws\\v.vws;" + id, "site");
    s.registry->put(RGY_DB_VIEW_OBJECT, "-hostname=hostA;-local_path=/vws/v.vws;" + id);
    return server;
  }
  // The object layer's and the replicas' facilities at level 1, or nothing traced.
  static void trace(bool on) {
    imsg_set_trace_subsys(on ? "vob/ob:vob/replica" : "");
    imsg_set_trace_verbosity(on ? 1 : 0);
  }
};

TEST_F(ViewRefCkouts, CheckoutsOfTheView) {
  enum Master { kLocal, kElsewhere, kNone };
  enum Then { kNothing, kDeleteFails, kDerivedObject, kSilentView };
  struct Case {
    const char *what;
    vob_feature_level_t level;
    bool replicated;
    bool branch_elsewhere;
    Master first, second;  // what each checkout's record names as its master
    Then then;
    tbs_status_t status;
    std::vector<vob_oplog_op_t> kinds;  // of the entries written, one per removed checkout
    bool first_gone, second_gone;
    const char *printed;  // "" for nothing in particular
  };
  const Case cases[] = {
      // Unreplicated, the checkouts' masters do not matter and nothing is logged.
      {"unreplicated", 7, false, false, kElsewhere, kElsewhere, kNothing, 0, {}, true, true, ""},
      {"replicated, level 5", 5, true, false, kLocal, kLocal, kNothing, 0, {37, 37}, true, true,
       ""},
      {"replicated, level 6", 6, true, false, kLocal, kLocal, kNothing, 0, {176, 176}, true, true,
       ""},
      // Below level 2 a checkout's own master means nothing: the branch's decides.
      {"level 1, records name another replica", 1, true, false, kElsewhere, kElsewhere, kNothing,
       0, {37, 37}, true, true, ""},
      {"no record master, the branch mastered elsewhere", 7, true, true, kLocal, kNone, kNothing,
       0, {176}, true, false, kLeft},
      {"level 7, one mastered elsewhere", 7, true, false, kLocal, kElsewhere, kNothing, 0, {176},
       true, false, kLeft},
      {"the second deletion fails", 6, true, false, kLocal, kLocal, kDeleteFails, TBS_ST_ERROR, {},
       false, false, "Could not remove a checked out version; dbid = "},
      {"a derived object made meanwhile", 7, true, false, kLocal, kElsewhere, kDerivedObject,
       TBS_ST_ERROR, {176}, true, false,
       "Another process has created derived objects in this view.\n"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    for (const bool traced : {false, true}) {
      SCOPED_TRACE(traced ? "traced" : "untraced");
      const auto r = with_vob([&](Servers &s) {
        const Scene sc = scene(s, k.level, k.replicated, k.branch_elsewhere);
        auto master = [&](Master m) { return m == kLocal ? sc.L : m == kElsewhere ? sc.B : 0; };
        const db_dbid_t first = ckout(s, sc, kView, master(k.first));
        const db_dbid_t second = ckout(s, sc, kView, master(k.second));
        const db_dbid_t others = ckout(s, sc, kOtherView, sc.L);
        const tbs_oid_t first_oid = oid_of(s, first), second_oid = oid_of(s, second);
        // The version whose deletion fails, for the message that names it.
        if (k.then == kDeleteFails) {
          s.db.inject_dbid(47, second, 15);
          std::printf("%ld", long(second));
          std::fflush(stdout);
        }
        if (k.then == kDerivedObject)
          s.db.before_next_strand_sweep(
              [](vobdb::Vob &vob) { vob.do_records[950] = {false, kView, 0, 0}; });
        vobh_t h = register_a(s);
        CHILD_CHECK(h != nullptr);
        trace(traced);
        objtest::Record ev;
        const tbs_status_t st = ob_delete_view_refs(h, &sc.view, &ev.info);
        trace(false);
        CHILD_CHECK_EQ(st, k.status);
        CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
        CHILD_CHECK_EQ(h->open_cursors, 0);
        CHILD_CHECK_EQ(!exists(s, first), k.first_gone);
        CHILD_CHECK_EQ(!exists(s, second), k.second_gone);
        CHILD_CHECK(exists(s, others));
        CHILD_CHECK(view_kept(s, kOtherView));
        // The view object goes with its last checkout, and only then.
        CHILD_CHECK_EQ(!view_kept(s, kView), k.first_gone && k.second_gone);
        const auto logged = uncheckouts(s);
        CHILD_CHECK_EQ(logged.size(), k.kinds.size());
        for (size_t i = 0; i < logged.size() && i < k.kinds.size(); ++i) {
          CHILD_CHECK_EQ(logged[i].kind, k.kinds[i]);
          CHILD_CHECK(tbs_oid_eq(&logged[i].version, i == 0 ? &first_oid : &second_oid));
          CHILD_CHECK_EQ(logged[i].clear_pending, k.kinds[i] == 176 ? 0 : -1);
          // The deletion records no event of its own.
          CHILD_CHECK(logged[i].events == std::vector<db_dbid_t>{0});
        }
        // Kept checkouts leave the view: its records are still swept and removed.
        if (k.then == kNothing && !k.second_gone) {
          CHILD_CHECK(s.calls(218) > 0);
          CHILD_CHECK(s.calls(350) > 0);
        }
        return 0;
      });
      ASSERT_EQ(r.status, 0) << r.err;
      if (k.then == kDeleteFails) {
        EXPECT_THAT(r.err, HasSubstr(k.printed + r.out + ".\n"));
      } else if (k.printed == kLeft) {
        // What is left for another replica is a warning, not a failure.
        EXPECT_THAT(r.err, HasSubstr(std::string("Warning: ") + kLeft));
      } else if (k.printed[0] != '\0') {
        EXPECT_THAT(r.err, HasSubstr(k.printed));
      } else {
        EXPECT_THAT(r.err, Not(HasSubstr(kLeft)));
      }
    }
  }
}

// A checkout kept for another replica leaves the view object in place, so its configuration
// records must go through the view; a registered view whose server does not answer stops the
// removal with the contact's failure, the records kept.
TEST_F(ViewRefCkouts, RegisteredViewNotAnswering) {
  for (const bool traced : {false, true}) {
    SCOPED_TRACE(traced ? "traced" : "untraced");
    const auto r = with_vob([&](Servers &s) {
      const Scene sc = scene(s, 7, true);
      const db_dbid_t kept = ckout(s, sc, kView, sc.B);
      {
        auto g = s.db.lock();
        s.vob->cr_records[1000] = {kView, {}};
        s.vob->cr_records[1001] = {kView, {950}};
      }
      auto mapper = mapper_on_a();
      CHILD_CHECK(mapper != nullptr);
      auto server = registered_view(s, sc.view, true);
      CHILD_CHECK(server != nullptr);
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      objtest::Record ev;
      trace(traced);
      const tbs_status_t st = ob_delete_view_refs(h, &sc.view, &ev.info);
      trace(false);
      CHILD_CHECK(st != 0);
      CHILD_CHECK(server->count(VIEW_PROC_CONTACT) > 0);
      CHILD_CHECK_EQ(s.calls(350), 0u);
      CHILD_CHECK(exists(s, kept));
      CHILD_CHECK(view_kept(s, kView));
      auto g = s.db.lock();
      // The stranded record went before the view was asked; the built one stays.
      CHILD_CHECK_EQ(s.vob->cr_records.size(), 1u);
      CHILD_CHECK_EQ(s.vob->cr_records.count(1001), 1u);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("is in the registry, but the view is not available."));
    EXPECT_THAT(r.err, HasSubstr("Failed to remove view references from the VOB.\n"));
    EXPECT_THAT(r.err, Not(HasSubstr(kLeft)));
  }
}

}  // namespace ob_viewref_ckout_test
}  // namespace
