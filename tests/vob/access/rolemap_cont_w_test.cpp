// Role maps' storage containers through the real client against hostA's database and vob
// server stand-ins: the check of a proposed element effective ACL against each source and
// cleartext pool, and the reprotection runs, their early ends, the vob server's lock and the
// fault manager's suspension.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "acc_check_fixture.h"
#include "rolemap_fixture.h"
#include "ks/pfm.h"
#include "ks/stg.h"
#include "tbs/tbs_acl.h"
#include "testbed/vobdb/fixture.h"
#include "testbed/vobdb/model_acl.h"
#include "testbed/vobsvr/vobsvr_standin.h"
#include "vob/access/rolemap.h"
#include "vob/session/map_db.h"
#include "vob/session/map_stg.h"
#include "vob/session/vobsvr_xdr.h"

namespace {
namespace rolemap_cont_w_test {

using ::testing::HasSubstr;
using ::testing::Not;
using vobtest::Servers;

constexpr vob_mtype_t kMtPolicy = 43;
constexpr vob_mtype_t kMtRolemap = 44;
constexpr vob_mtype_t kMtPool = 12;

class RolemapContainers : public rolemaptest::RolemapTest {
 protected:
  // A policy with a VOB slot and, when asked, an element slot; both grant Everyone read-info.
  static db_dbid_t policy(Servers &s, const std::string &name, bool element_acl) {
    const vobdb::Acl everyone{rolemaptest::entry(rolemaptest::ident(TBS_ACL_ID_KIND_EVERYONE),
                                                 0x4000)};
    std::vector<vobdb::PolicySlot> slots{rolemaptest::slot(1, everyone)};
    if (element_acl) slots.push_back(rolemaptest::slot(5, everyone));
    return policy_with(s, name, slots);
  }
  static void enforce(Servers &s, int32_t setting) {
    auto g = s.db.lock();
    s.vob->acl_enforcement = setting;
  }
  static db_dbid_t pool(Servers &s, const std::string &name, int32_t kind) {
    const db_dbid_t p = seed(s, kMtPool, name);
    auto g = s.db.lock();
    s.vob->modify(p, [kind](vobdb::Object &o) { o.pool_kind = kind; }, true);
    return p;
  }
  static std::vector<std::string> asked(const testbed::VobServer &v) {
    std::vector<std::string> out;
    for (const auto &r : v.requests_of(VOBSVR_PROC_CHECK_FS_ACLS)) {
      vobsvr_check_fs_acls_req_t q{};
      XDR x;
      xdrmem_create(&x, const_cast<char *>(reinterpret_cast<const char *>(r.args.data())),
                    u_int(r.args.size()), XDR_DECODE);
      if (xdr_vobsvr_check_fs_acls_req_t(&x, &q) && q.pname != nullptr) out.push_back(q.pname);
      xdr_free(reinterpret_cast<xdrproc_t>(xdr_vobsvr_check_fs_acls_req_t),
               reinterpret_cast<char *>(&q));
      xdr_destroy(&x);
    }
    return out;
  }
};

// Three pools, the second refusing the ACL: the first is asked, the error names the second,
// the third is not asked.  A derived-object pool is never asked.
TEST_F(RolemapContainers, PoolCheckStopsAtTheFirstRefusal) {
  const auto r = with_vob([&](Servers &s) {
    const auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    auto server = vob_server();
    CHILD_CHECK(server != nullptr);
    const db_dbid_t p = policy(s, "p1", true);
    pool(s, "src1", 1);
    pool(s, "derived", 2);
    pool(s, "clear2", 3);
    pool(s, "src3", 1);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    const std::vector<std::string> pnames = pool_pnames(h);
    CHILD_CHECK_EQ(pnames.size(), 3u);
    if (pnames.size() != 3u) return 1;
    vob_rolemap_info_t proposed{};
    CHILD_CHECK_EQ(tbs_rolemap_acl_create(&proposed.bindings), 0);
    proposed.policy = p;

    CHILD_CHECK_EQ(rolemap_check_fs_acls_info(h, &proposed, p, nullptr), 0);
    CHILD_CHECK((asked(*server) == pnames));
    // A proposed policy ACL list stands for the stored one: without an element ACL it asks
    // nothing.
    vob_policy_info_t none{};
    CHILD_CHECK_EQ(rolemap_check_fs_acls_info(h, &proposed, p, &none), 0);
    CHILD_CHECK_EQ(asked(*server).size(), 3u);
    server->set_fs_acls_answer(pnames[1], TBS_ST_EPFNOSUPPORT);
    CHILD_CHECK_EQ(rolemap_check_fs_acls_info(h, &proposed, p, nullptr), TBS_ST_EPFNOSUPPORT);
    const auto all = asked(*server);
    CHILD_CHECK((std::vector<std::string>(all.begin() + 3, all.end()) ==
                 std::vector<std::string>{pnames[0], pnames[1]}));
    fprintf(stderr, "refused pool: %s\n", pnames[1].c_str());

    // Inside a transaction nothing is asked.
    db_db_h_t dbh = nullptr;
    CHILD_CHECK_EQ(map_db_start_trans(h, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh), 0);
    CHILD_CHECK_EQ(rolemap_check_fs_acls_info(h, &proposed, p, nullptr), TBS_ST_ERROR);
    CHILD_CHECK_EQ(map_db_abort_trans(h, &dbh), 0);
    CHILD_CHECK_EQ(asked(*server).size(), all.size());
    tbs_rolemap_acl_free(&proposed.bindings);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << event_log();
  const std::string refused = r.err.substr(r.err.find("refused pool: ") + 14);
  EXPECT_THAT(r.err, HasSubstr("Failed to set element effective ACL in pool \"" +
                               refused.substr(0, refused.find('\n')) + "\": "));
  EXPECT_THAT(event_log(), HasSubstr("Can't perform operation \"rolemap_check_fs_acls_info\" "
                                     "while transaction in progress."));
}

// A policy without an element ACL, read from the database or given: nothing for the pools to
// refuse, and the vob server is not asked.
TEST_F(RolemapContainers, PoolCheckWithoutAnElementAclAsksNothing) {
  const auto r = with_vob([&](Servers &s) {
    const auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    auto server = vob_server();
    CHILD_CHECK(server != nullptr);
    const db_dbid_t p = policy(s, "p1", false);
    pool(s, "src1", 1);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    vob_rolemap_info_t proposed{};
    proposed.policy = p;
    CHILD_CHECK_EQ(rolemap_check_fs_acls_info(h, &proposed, p, nullptr), 0);
    vob_policy_info_t given{};
    CHILD_CHECK_EQ(rolemap_check_fs_acls_info(h, &proposed, p, &given), 0);
    CHILD_CHECK_EQ(server->count(), 0u);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

// Reprotection without enforced ACLs or below feature level 8 does nothing and asks the vob
// server nothing; inside a transaction it is refused.
TEST_F(RolemapContainers, ReprotectionNeedsEnforcedAcls) {
  struct Case {
    vob_feature_level_t level;
    int32_t enforcement;
  };
  const Case cases[] = {{8, 1}, {8, 0}, {7, 2}};
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << "level " << k.level << " enforcement " << k.enforcement);
    const auto r = with_vob([&](Servers &s) {
      const auto mapper = mapper_on_a();
      CHILD_CHECK(mapper != nullptr);
      auto server = vob_server();
      CHILD_CHECK(server != nullptr);
      level_vob(s, k.level);
      enforce(s, k.enforcement);
      const db_dbid_t rm = seed(s, kMtRolemap, "rm1");
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      CHILD_CHECK_EQ(rolemap_reprotect_containers(h, rm), 0);
      CHILD_CHECK_EQ(server->count(), 0u);
      db_db_h_t dbh = nullptr;
      CHILD_CHECK_EQ(map_db_start_trans(h, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh), 0);
      CHILD_CHECK_EQ(rolemap_reprotect_containers(h, rm), TBS_ST_ERROR);
      CHILD_CHECK_EQ(map_db_abort_trans(h, &dbh), 0);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << event_log();
  }
}

// A run with work locks the vob server for its length and gives back everything it took,
// whatever its end: no transaction stays open and interrupts are delivered again.  An element
// is walked only when the policy has an element ACL; one element stops the walk where its
// snapshot cannot be made, and nothing is applied.
TEST_F(RolemapContainers, ReprotectionRunsHoldTheServerAndGiveItBack) {
  struct Case {
    const char *what;
    bool element_acl;
    int elements;
    tbs_status_t status;
  };
  const Case cases[] = {
      {"no protected element", true, 0, 0},
      {"no element ACL", false, 1, 0},
      {"one protected element", true, 1, TBS_ST_NOT_FOUND},  // it has no main branch
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const auto r = with_vob([&](Servers &s) {
      const auto mapper = mapper_on_a();
      CHILD_CHECK(mapper != nullptr);
      auto server = vob_server();
      CHILD_CHECK(server != nullptr);
      enforce(s, 2);
      const db_dbid_t p = policy(s, "p1", k.element_acl);
      const db_dbid_t rm = rolemap_with(s, "rm1", p, {});
      protect(s, rm, k.elements);
      if (!k.element_acl) {
        // The server gives the role map's element slot without an ACL.
        auto g = s.db.lock();
        s.vob->effective_acls[rm] = {vobdb::EaclEntry{5, false}};
      }
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      const int suspended = pfm_inhibit_suspend_count();
      const tbs_status_t st = rolemap_reprotect_containers(h, rm);
      if (st != k.status) fprintf(stderr, "answered %d\n", int(st));
      CHILD_CHECK_EQ(st, k.status);
      CHILD_CHECK_EQ(server->count(VOBSVR_PROC_LOCK_SERVER), 1u);
      CHILD_CHECK(server->applied().empty());
      CHILD_CHECK_EQ(pfm_inhibit_suspend_count(), suspended);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << event_log();
    EXPECT_THAT(r.err, Not(HasSubstr("Processed")));
    if (k.status != 0) {
      EXPECT_THAT(event_log(), HasSubstr("Something not found in VOB database"));
    }
  }
}

// An interrupt raised during a run unwinds through it to the caller, which finds the
// suspension given back and no transaction open.
TEST_F(RolemapContainers, InterruptsUnwindARunToTheCaller) {
  const auto r = with_vob([&](Servers &s) {
    const auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    auto server = vob_server();
    CHILD_CHECK(server != nullptr);
    enforce(s, 2);
    const db_dbid_t p = policy(s, "p1", true);
    const db_dbid_t rm = rolemap_with(s, "rm1", p, {});
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    pfm_signal(SIGINT, [](int) { pfm_raise(PFM_STATUS_INTERRUPT); });
    const int suspended = pfm_inhibit_suspend_count();
    s.db.interrupt_on(458, 1);
    cl_rec_t rec{};
    const int caught = ks::pfm_protect(
        rec, 0, [&] { (void)rolemap_reprotect_containers(h, rm); },
        [&](int) { return ks::pfm_then::recover; });
    CHILD_CHECK_EQ(caught, PFM_STATUS_INTERRUPT);
    CHILD_CHECK_EQ(server->count(VOBSVR_PROC_LOCK_SERVER), 1u);
    CHILD_CHECK_EQ(pfm_inhibit_suspend_count(), suspended);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

// A run that fails before its walk gives back the server and the suspension too.
TEST_F(RolemapContainers, FailedReprotectionGivesBackTheServerAndTheSuspension) {
  const auto r = with_vob([&](Servers &s) {
    const auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    auto server = vob_server();
    CHILD_CHECK(server != nullptr);
    enforce(s, 2);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    // No such role map: its reads fail after the lock was taken.
    const int suspended = pfm_inhibit_suspend_count();
    CHILD_CHECK(rolemap_reprotect_containers(h, 9999) != 0);
    CHILD_CHECK_EQ(server->count(VOBSVR_PROC_LOCK_SERVER), 1u);
    CHILD_CHECK_EQ(pfm_inhibit_suspend_count(), suspended);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

}  // namespace rolemap_cont_w_test
}  // namespace
