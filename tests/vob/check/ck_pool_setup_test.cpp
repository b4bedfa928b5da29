// The pool-root check in setup mode against hostA's database and vob server stand-ins, whose
// storage directory is a share of this host: identity files established without a question,
// and a failed write that ends the setup with the files written before it kept.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "child_check.h"
#include "ck_fixture.h"
#include "tsop_fixture.h"
#include "vob/check/ck_psop.h"
#include "vob/session/map_stg.h"

namespace {
namespace ck_pool_setup_test {

using ::testing::HasSubstr;
using tsoptest::Env;

class CkPoolSetup : public tsoptest::TsopTest {};

// The steps build on each other: the check finds 2 pools without identity, setup brings the count
// to 0, and a second check confirms it from what was written.
TEST_F(CkPoolSetup, IdentityEstablishedWithoutAQuestion) {
  auto r = with_pool([&](Env &e) -> int {
    // A second source pool, both without identity files.
    tbs_dbid_t second = 0;
    {
      // The block gives the lock back before the checks below, which read the same database.
      auto g = e.s->db.lock();
      vobdb::Object p;
      p.mtype = 12;
      p.name = "second";
      // The calls below ask for kind 1, so the new pool must be of that kind to be counted with
      // the first.
      p.pool_kind = 1;
      e.s->vob->create(p, &second, true);
    }
    // Placed beside the first pool's directory. With the directory present, the missing identity
    // file is what the check has to report.
    std::filesystem::create_directories(std::filesystem::path(e.pool_dir).parent_path() / "second");
    stg_area_t area = stg_create_area(1024);
    // Starts at -1, a value no count can have, so a call that does not write it is noticed.
    int32_t missing = -1;
    // Returns 0 even though two pools lack their identity. The caller must read the count, not the
    // status, to learn whether setup is needed.
    CHILD_CHECK_EQ(ck_pool_check_pool_roots(e.v, area, 1, &missing), 0);
    CHILD_CHECK_EQ(missing, 2);
    {
      // The capture covers the setup call alone. The earlier check is outside it, so the absence
      // of the "needs identity info setup" text says something about setup mode and not about that
      // check.
      cktest::Capture cap;
      CHILD_CHECK_EQ(ck_pool_setup_pool_id_info(e.v, area, 1, 1, &missing), 0);
      CHILD_CHECK_EQ(missing, 0);
      CHILD_CHECK(cap.all().find("Establishing pool identity info for pool \"" + e.pool_rel +
                                 "\".\n") != std::string::npos);
      CHILD_CHECK(cap.all().find("needs identity info setup") == std::string::npos);
    }
    CHILD_CHECK(std::filesystem::exists(e.file("pool_id")));
    // Checks the roots afresh instead of relying on the count that setup returned.
    CHILD_CHECK_EQ(ck_pool_check_pool_roots(e.v, area, 1, &missing), 0);
    CHILD_CHECK_EQ(missing, 0);
    // The area belongs to the test, which must free it after the last call that uses it.
    stg_delete_area(&area);
    return 0;
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
}

TEST_F(CkPoolSetup, FailedWriteEndsTheSetup) {
  auto r = with_pool([&](Env &e) -> int {
    stg_area_t area = stg_create_area(1024);
    // Makes the server refuse to create containers, which is the call that setup needs for writing
    // an identity file.
    e.vs->set_status(VOBSVR_PROC_CREATE_CONTAINER, TBS_ST_EPERM, 100, false);
    int32_t missing = -1;
    CHILD_CHECK(ck_pool_setup_pool_id_info(e.v, area, 1, 1, &missing) != 0);
    // A failed setup leaves the caller's count untouched, so it holds the starting value and must
    // not be read as a result.
    CHILD_CHECK_EQ(missing, -1);
    CHILD_CHECK(!std::filesystem::exists(e.file("pool_id")));
    stg_delete_area(&area);
    return 0;
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
}

}  // namespace ck_pool_setup_test
}  // namespace

#include "ck_pool_fixture.h"

namespace {
namespace ck_pool_setup_entry_test {

using ::testing::HasSubstr;
using ::testing::Not;
using ckpooltest::Call;
using ckpooltest::Element;
using ckpooltest::Outcome;
using ckpooltest::Servers;
using ckpooltest::two_containers;

class CkPoolSetupEntry : public ckpooltest::PoolTest {
 protected:
  Outcome setup(const Call &c, const std::function<void(Servers &, Element &)> &before = nullptr) {
    return run_entry(two_containers(), c, {}, before, [&](Element &x, int) -> tbs_status_t {
      return ck_pool_setup(x.v, "", c.log_dir.c_str(), c.new_log_dir, c.fix, c.force,
                           c.require_locked, c.kind, 128);
    });
  }
};

TEST_F(CkPoolSetupEntry, CheckModeReportsWhatIsNotSetUp) {
  const Outcome o = setup(Call{});
  ASSERT_EQ(o.status.size(), 1u) << o.out << o.err;
  // The error status is the answer to "is it set up", not a sign that the run broke off: the
  // element is still checked and the summary is printed.
  EXPECT_EQ(o.status[0], TBS_ST_ERROR) << o.out << o.err;
  // The log lies directly in the log directory, without the poolkind_source level that a session
  // adds.
  EXPECT_THAT(o.out, HasSubstr("Transcript log: C:\\logs\\transcript\n"));
  EXPECT_THAT(o.out, HasSubstr("====================================\n"));
  EXPECT_THAT(o.out, HasSubstr("Setup 'fix' processing is: DISABLED.\n"));
  EXPECT_THAT(o.out, HasSubstr("The source pool roots are not properly setup.\n"));
  EXPECT_THAT(o.out, HasSubstr("Determining the number of objects to process...\n.\n"));
  EXPECT_THAT(o.out, HasSubstr(" (0 remaining) ...\n"));
  EXPECT_THAT(o.out, HasSubstr("Pool container setup results:\n         1 Elements checked\n"));
  EXPECT_THAT(o.out, HasSubstr("Overall source pool processing summary:"));
  EXPECT_THAT(o.err, HasSubstr("The source pools are not properly setup.\n"));
  // Everything printed went to the transcript too.
  EXPECT_THAT(read("transcript"), HasSubstr("Performing source pool setup processing.\n"));
  EXPECT_THAT(read("transcript"), HasSubstr("The source pools are not properly setup.\n"));
}

TEST_F(CkPoolSetupEntry, FixWritesTheIdentityFiles) {
  // Setup with fix writes to the pool, and here too it is run as if on the VOB's host.
  local_host = true;
  Call c;
  c.fix = 1;
  const Outcome o = setup(c);
  ASSERT_EQ(o.status.size(), 1u) << o.out << o.err;
  EXPECT_THAT(o.out, HasSubstr("Establishing pool identity info for pool \"s\\sdft\".\n"));
  EXPECT_THAT(o.out, HasSubstr("The source pool roots are properly setup.\n"));
  EXPECT_TRUE(std::filesystem::exists(stg_host("s/sdft/pool_id")));
}

TEST_F(CkPoolSetupEntry, DotsWhileCountingManyElements) {
  const Outcome o = setup(Call{}, [](Servers &srv, Element &x) {
    auto g = srv.db.lock();
    vobdb::Fixture f(*srv.vob);
    // The loop adds 500 elements to the one in the layout, 501 in total. The first batch begins
    // the first 500 and prints a dot, 256 and 384 add none, and 501 begins the second 500 and
    // prints another.
    for (int i = 1; i < 501; ++i) (void)f.element_in_pool("e" + std::to_string(i), 1, "file", x.pool);
  });
  ASSERT_EQ(o.status.size(), 1u) << o.out << o.err;
  // Batches of 128: 128, 256, 384 and 501 counted, a dot for each new 500 begun.
  EXPECT_THAT(o.out, HasSubstr("Determining the number of objects to process...\n..\n"));
  EXPECT_THAT(o.out, HasSubstr(" (500 remaining) ...\n"));
  EXPECT_THAT(o.out, HasSubstr("       501 Elements checked\n"));
}

// The caller's own mapping for hostA is kept in the mapper's tables: the first database call
// asks hostA's mapper (its contact, its naming, the mapping), every later one finds it there,
// however many elements are checked.
TEST_F(CkPoolSetupEntry, TheCallersMappingIsAskedForOnce) {
  constexpr int kElements = 40;
  const Outcome o = run_entry(
      two_containers(), Call{}, {},
      [&](Servers &srv, Element &x) {
        auto g = srv.db.lock();
        vobdb::Fixture f(*srv.vob);
        for (int i = 1; i < kElements; ++i)
          (void)f.element_in_pool("e" + std::to_string(i), 1, "file", x.pool);
      },
      [&](Element &x, int) -> tbs_status_t {
        // Read just before the call, so that requests made while the environment was prepared are
        // left out of the difference.
        const size_t before = x.env->mapper->request_count();
        const tbs_status_t st = ck_pool_setup(x.v, "", "C:\\logs", 1, 0, 1, 0, 1, 128);
        // The count is known in the child, so it goes to the parent through the output, on a line
        // with its own label.
        fprintf(stdout, "\nMAPPER %zu\n", x.env->mapper->request_count() - before);
        return st;
      });
  ASSERT_EQ(o.status.size(), 1u) << o.out << o.err;
  EXPECT_THAT(o.out, HasSubstr(std::to_string(kElements) + " Elements checked\n"));
  const size_t at = o.out.find("\nMAPPER ");
  ASSERT_NE(at, std::string::npos) << o.out;
  // The label with its newline and blank is 8 characters long, so the number starts at that offset
  // and stoul stops at the line's end. Asking once for each of the 40 elements would go far above
  // the limit of 8.
  EXPECT_LT(std::stoul(o.out.substr(at + 8)), 8u) << o.out;
}

}  // namespace ck_pool_setup_entry_test
}  // namespace
