// The entries over the VOB as a whole against hostA's stand-ins: the registry entry written
// again, the protection scan's limits and the path a creation is given.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "ks/sysutl.h"
#include "vob/api/vob_ob.h"
#include "vob/session/map_db.h"
#include "vob_fixture.h"

namespace {
namespace vob_ob_w_rows_test {

using ::testing::HasSubstr;
using ::testing::Not;
using vobtest::Servers;

class VobObWrites : public vobtest::VobTest {};

// Any nonzero flag is plain replication, never the managed kind; the old entry is replaced.
TEST_F(VobObWrites, TheReplicatedFlagWritesPlainReplication) {
  const auto r = with_vob([&](Servers &s) {
    put_in_registry(s, vobtest::uuid(1));
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    CHILD_CHECK_EQ(vob_ob_update_vob_rgy_replicated_attr(h, nullptr, 5, 0), 0);
    const auto entries = s.registry->entries(RGY_DB_VOB_OBJECT);
    CHILD_CHECK_EQ(entries.size(), 1u);
    const std::string &text = entries.back().text;
    CHILD_CHECK(text.find("replicated") != std::string::npos);
    CHILD_CHECK(text.find("managed") == std::string::npos);
    CHILD_CHECK(text.find(vobtest::kLocalPath) != std::string::npos);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

TEST_F(VobObWrites, TheProtectionScanTakesAt32GroupsEachWay) {
  struct Case {
    int32_t add, remove;
    const char *said, *not_said;
  } cases[] = {
      {33, 40, "Too many groups to add (max is 32)\n", "Too many groups to delete"},
      {3, 33, "Too many groups to delete (max is 32)\n", "Too many groups to add"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.add) + " and " + std::to_string(c.remove));
    const auto r = with_vob([&](Servers &s) {
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      const size_t calls = s.db.server().requests().size();
      std::vector<credutl_sid_t> groups(64);
      int local = 0, ok = 0;
      const char *pool = nullptr;
      ob_protectvob_state_t *state = nullptr;
      CHILD_CHECK_EQ(vob_ob_protectvob_scan(h, nullptr, nullptr, groups.data(), c.add,
                                            groups.data(), c.remove, &local, &ok, &pool, &state),
                     TBS_ST_ERROR);
      CHILD_CHECK_EQ(s.db.server().requests().size(), calls);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.said));
    EXPECT_THAT(r.err, Not(HasSubstr(c.not_said)));
  }
}

// A creation on this host takes the host-local pathname; one too long for the path buffer
// ends the creation before anything is made.
TEST_F(VobObWrites, ACreationWhosePathDoesNotFitMakesNothing) {
  const auto r = with_vob([&](Servers &s) {
    const std::string local = "/vobs/" + std::string(1100, 'x') + ".vbs";
    const size_t entries = s.registry->entries(RGY_DB_VOB_OBJECT).size();
    vobh_t made = nullptr;
    CHILD_CHECK_EQ(vob_ob_create_fl("new.vbs", sysutl_myhostname(), local.c_str(), nullptr,
                                    nullptr, 0, 0, 0, 2147483647, nullptr, &made),
                   TBS_ST_ENAMETOOLONG);
    CHILD_CHECK(made == nullptr);
    CHILD_CHECK_EQ(s.registry->entries(RGY_DB_VOB_OBJECT).size(), entries);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("String buffer too small."));
}

}  // namespace vob_ob_w_rows_test
}  // namespace
