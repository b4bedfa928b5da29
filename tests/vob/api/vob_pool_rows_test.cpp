// The storage pool entries against hostA's stand-ins (the VOB storage a share of this host):
// the ACL check of a pool's file system, and what the writes tell the caller's view.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "pool_fixture.h"
#include "vob/api/vob_pool.h"
#include "vob/session/map_db.h"

namespace {
namespace vob_pool_rows_test {

using ::testing::HasSubstr;
using ::testing::Not;
using pooltest::Env;

class VobPoolRows : public pooltest::PoolTest {};

TEST_F(VobPoolRows, TheFileSystemAclCheck) {
  struct Case {
    const char *name;
    vob_feature_level_t level;
    const char *pool;              // the name asked for
    bool without_acls;             // the server answers that ACLs are not supported
    tbs_status_t status;
    size_t server_calls;
    bool warned;
  } cases[] = {
      {"below level 8", 7, "p1", true, 0, 0, false},
      {"an unknown pool", 8, "nope", true, TBS_ST_NOT_FOUND, 0, false},
      {"a file system without ACLs", 8, "p1", true, 0, 1, true},
      {"a file system with ACLs", 8, "p1", false, 0, 1, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto r = with_pools(c.level, [&](Env &e) -> int {
      CHILD_CHECK(e.make("p1", vob_poolkind_t(2)) != 0);
      e.vs->set_fs_acls_answer("d\\p1", c.without_acls ? TBS_ST_EPFNOSUPPORT : 0);
      const size_t before = e.vs->count(VOBSVR_PROC_CHECK_FS_ACLS);
      fprintf(stderr, "CHECK\n");
      CHILD_CHECK_EQ(vob_pool_check_fs_acls(e.v, c.pool), c.status);
      CHILD_CHECK_EQ(e.vs->count(VOBSVR_PROC_CHECK_FS_ACLS) - before, c.server_calls);
      CHILD_CHECK_EQ(map_db_trans_in_progress(e.v), 0);
      return 0;
    });
    ASSERT_TRUE(r.exited && r.status == 0) << r.status << r.err;
    const std::string after = r.err.substr(r.err.find("CHECK\n"));
    EXPECT_EQ(after.find("File system \"d\\p1\" does not support ACLs: ") != std::string::npos,
              c.warned)
        << after;
  }
}

// A creation and a change tell the view about the pool, a deletion has it drop everything;
// a refused change tells it nothing.  The view named here is unknown, so telling it warns.
TEST_F(VobPoolRows, TheWritesTellTheView) {
  auto r = with_pools(8, [&](Env &e) -> int {
    tbs_dbid_t p = 0;
    fprintf(stderr, "CREATE\n");
    CHILD_CHECK_EQ(vob_pool_create(e.v, "p1", 2, nullptr, nullptr, 10, 5, 0, nullptr, "nov",
                                   &e.ev, &p),
                   0);
    vob_pool_info_t info{};
    CHILD_CHECK_EQ(vob_pool_get_info(e.v, p, STG_AREA_HEAP, &info), 0);
    CHILD_CHECK_EQ(info.age, 96);
    CHILD_CHECK_EQ(vob_pool_free_info(e.v, &info), 0);
    fprintf(stderr, "UPDATE\n");
    CHILD_CHECK_EQ(vob_pool_update(e.v, p, 20, 5, 7, nullptr, "nov", &e.ev), 0);
    fprintf(stderr, "SOURCE\n");
    const tbs_dbid_t src = e.make("s1", vob_poolkind_t(1));
    CHILD_CHECK(src != 0);
    CHILD_CHECK(vob_pool_update(e.v, src, 20, 5, 7, nullptr, "nov", &e.ev) != 0);
    fprintf(stderr, "DELETE\n");
    CHILD_CHECK_EQ(vob_pool_delete(e.v, p, "nov", &e.ev), 0);
    CHILD_CHECK_EQ(e.dbid("p1"), 0u);
    fprintf(stderr, "END\n");
    return 0;
  });
  ASSERT_TRUE(r.exited && r.status == 0) << r.status << r.err;
  auto part = [&](const char *from, const char *to) {
    const size_t a = r.err.find(from), b = r.err.find(to);
    return a == std::string::npos || b == std::string::npos ? std::string() : r.err.substr(a, b - a);
  };
  EXPECT_THAT(part("CREATE", "UPDATE"), HasSubstr("Trouble invalidating object in dezo/view caches"));
  EXPECT_THAT(part("UPDATE", "SOURCE"), HasSubstr("Trouble invalidating object in dezo/view caches"));
  const std::string source = part("SOURCE", "DELETE");
  EXPECT_THAT(source, HasSubstr("Can't update definition of source pool.\n"));
  EXPECT_THAT(source, Not(HasSubstr("invalidating")));
  EXPECT_THAT(part("DELETE", "END"), HasSubstr("Operation \"view_inval_view\" failed"));
}

}  // namespace vob_pool_rows_test
}  // namespace
