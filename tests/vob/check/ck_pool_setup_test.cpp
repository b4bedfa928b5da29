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

TEST_F(CkPoolSetup, IdentityEstablishedWithoutAQuestion) {
  auto r = with_pool([&](Env &e) -> int {
    // A second source pool, both without identity files.
    tbs_dbid_t second = 0;
    {
      auto g = e.s->db.lock();
      vobdb::Object p;
      p.mtype = 12;
      p.name = "second";
      p.pool_kind = 1;
      e.s->vob->create(p, &second, true);
    }
    std::filesystem::create_directories(std::filesystem::path(e.pool_dir).parent_path() / "second");
    stg_area_t area = stg_create_area(1024);
    int32_t missing = -1;
    CHILD_CHECK_EQ(ck_pool_check_pool_roots(e.v, area, 1, &missing), 0);
    CHILD_CHECK_EQ(missing, 2);
    {
      cktest::Capture cap;
      CHILD_CHECK_EQ(ck_pool_setup_pool_id_info(e.v, area, 1, 1, &missing), 0);
      CHILD_CHECK_EQ(missing, 0);
      CHILD_CHECK(cap.all().find("Establishing pool identity info for pool \"" + e.pool_rel +
                                 "\".\n") != std::string::npos);
      CHILD_CHECK(cap.all().find("needs identity info setup") == std::string::npos);
    }
    CHILD_CHECK(std::filesystem::exists(e.file("pool_id")));
    CHILD_CHECK_EQ(ck_pool_check_pool_roots(e.v, area, 1, &missing), 0);
    CHILD_CHECK_EQ(missing, 0);
    stg_delete_area(&area);
    return 0;
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
}

TEST_F(CkPoolSetup, FailedWriteEndsTheSetup) {
  auto r = with_pool([&](Env &e) -> int {
    stg_area_t area = stg_create_area(1024);
    e.vs->set_status(VOBSVR_PROC_CREATE_CONTAINER, TBS_ST_EPERM, 100, false);
    int32_t missing = -1;
    CHILD_CHECK(ck_pool_setup_pool_id_info(e.v, area, 1, 1, &missing) != 0);
    CHILD_CHECK_EQ(missing, -1);
    CHILD_CHECK(!std::filesystem::exists(e.file("pool_id")));
    stg_delete_area(&area);
    return 0;
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
}

}  // namespace ck_pool_setup_test
}  // namespace
