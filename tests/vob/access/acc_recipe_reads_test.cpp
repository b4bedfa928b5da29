// What a check reads inside the caller's transaction, with the session's caches off: each
// object's information word once within the check, and nothing of it kept for the next check.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "acc_check_fixture.h"
#include "child_check.h"
#include "ks/credutl.h"
#include "vob/access/acc.h"
#include "vob/session/map_db.h"

namespace {
namespace acc_recipe_reads_test {

using acctest::me;
using vobtest::Servers;

constexpr uint32_t kObjGetInfo = 328;

class AccRecipeReads : public acctest::AccCheckTest {};

// The information words a check reads: each object's once, whichever steps ask for its parts
// (mastership, the objects guarding it, the lock walk, globalness).
TEST_F(AccRecipeReads, ObjectsReadOnceInACheck) {
  const auto r = with_vob([&](Servers &s) {
    const auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    const credutl_sid_credentials_t c = me();
    const auto e = element(s, "f", 5);
    own(s, e.element, c.usid, c.gsid);
    const db_dbid_t dev = seed(s, 14, "dev");
    const db_dbid_t timeline = seed(s, 40, "tl");
    const db_dbid_t source = seed(s, 12, "sdft");
    {
      auto g = s.db.lock();
      s.vob->modify(source, [](vobdb::Object &o) { o.pool_kind = 1; }, true);
    }
    vobh_t h = handle(s, c.usid, c.gsid);
    CHILD_CHECK(h != nullptr);
    struct Case {
      const char *what;
      std::function<tbs_status_t()> check;
      size_t reads;
    };
    const Case cases[] = {
        // The timeline and the VOB object.
        {"a timeline's change", [&] { return acc_check_mod_sfm_vob_obj(h, timeline, 40); }, 2},
        // The branch type, the element and the VOB object, the element type's and the branch
        // type's globalness; the element's owner reads two of its own.
        {"a new branch", [&] { return acc_check_mkbranch(h, e.element, dev, 0); }, 6},
        // The branch's own reads of its element and its creator come on top.
        {"a branch's removal", [&] { return acc_check_rmbranch(h, e.element, e.main); }, 10},
        // The pool and the VOB object.
        {"a pool's data", [&] { return acc_check_modpool_data(h, source); }, 2},
    };
    for (const Case &k : cases) {
      db_db_h_t dbh = nullptr;
      CHILD_CHECK_EQ(map_db_start_trans(h, MAP_DB_AREA_VOB, MAP_DB_INTENT_WRITE, &dbh), 0);
      s.db.server().clear_requests();
      const std::string what = k.what;
      CHILD_CHECK_EQ(what + " answers " + std::to_string(k.check()), what + " answers 0");
      CHILD_CHECK_EQ(what + " reads " + std::to_string(s.calls(kObjGetInfo)),
                     what + " reads " + std::to_string(k.reads));
      CHILD_CHECK_EQ(map_db_end_trans(h, &dbh), 0);
    }
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// A later check in the same transaction reads the objects again: the element's type changed
// between the two, and its lock stops the second check.
TEST_F(AccRecipeReads, NothingKeptForTheNextCheck) {
  const auto r = with_vob([&](Servers &s) {
    const auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    const credutl_sid_credentials_t c = me();
    const auto e = element(s, "f", 5);
    own(s, e.element, c.usid, c.gsid);
    const db_dbid_t dev = seed(s, 14, "dev");
    const db_dbid_t locked_type = seed(s, 13, "locked_type");
    lock(s, locked_type);
    vobh_t h = handle(s, c.usid, c.gsid);
    CHILD_CHECK(h != nullptr);
    db_db_h_t dbh = nullptr;
    CHILD_CHECK_EQ(map_db_start_trans(h, MAP_DB_AREA_VOB, MAP_DB_INTENT_WRITE, &dbh), 0);
    CHILD_CHECK_EQ(acc_check_mkbranch(h, e.element, dev, 0), 0);
    {
      auto g = s.db.lock();
      s.vob->modify(e.element, [&](vobdb::Object &o) { o.type = locked_type; }, true);
    }
    CHILD_CHECK_EQ(acc_check_mkbranch(h, e.element, dev, 0), TBS_ST_LOCKS_PREVENT);
    CHILD_CHECK_EQ(map_db_end_trans(h, &dbh), 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace acc_recipe_reads_test
}  // namespace
