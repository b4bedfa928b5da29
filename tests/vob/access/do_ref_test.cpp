// Views' reference counts of a derived object against hostA's database stand-in: a change
// moves the count one step per database call, lowering past what the database holds ends
// without error, and a failing step undoes the steps before it.
#include <gtest/gtest.h>

#include <cstring>

#include "obj_fixture.h"
#include "tbs/tbs_status.h"
#include "vob/version/ver.h"

namespace {
namespace do_ref_test {

using objtest::Servers;

class DoRefs : public objtest::ObjTest {
 protected:
  static int32_t count_of(Servers &s, const tbs_oid_t &oid, const tbs_uuid_t &view) {
    auto g = s.db.lock();
    const auto &counts = s.vob->link_counts;
    const auto it = counts.find(vobdb::Vob::link_key(oid, view));
    return it == counts.end() ? 0 : it->second;
  }
  static uint64_t digest(Servers &s) {
    auto g = s.db.lock();
    return s.vob->digest();
  }
};

TEST_F(DoRefs, CountsMoveOneStepPerCall) {
  const auto r = with_vob([&](Servers &s) {
    tbs_oid_t oid;
    std::memset(&oid, 0x5a, sizeof oid);
    tbs_uuid_t view, other;
    std::memset(&view, 0x11, sizeof view);
    std::memset(&other, 0x22, sizeof other);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    struct Step {
      const tbs_uuid_t *view;
      int32_t change;
      size_t calls;  // of the database's update
      int32_t count;
    };
    const Step steps[] = {
        {&view, 3, 3, 3},
        {&other, 1, 1, 3},  // another view's count is its own
        {&view, -2, 2, 1},
        {&view, 0, 0, 1},
        {&view, -3, 2, 0},  // the second step finds no pair left: done
        {&view, -1, 1, 0},
    };
    for (const Step &k : steps) {
      const size_t before = s.calls(100);
      CHILD_CHECK_EQ(do_oid_update_ref(h, &oid, k.view, k.change), 0);
      CHILD_CHECK_EQ(s.calls(100) - before, k.calls);
      CHILD_CHECK_EQ(count_of(s, oid, view), k.count);
    }
    CHILD_CHECK_EQ(count_of(s, oid, other), 1);
    // A failing step aborts the whole change.
    const uint64_t kept = digest(s);
    s.db.inject_nth(100, 2, 3);
    CHILD_CHECK(do_oid_update_ref(h, &oid, &view, 2) != 0);
    CHILD_CHECK_EQ(digest(s), kept);
    CHILD_CHECK_EQ(do_oid_update_ref(h, nullptr, &view, 1), TBS_ST_EINVAL);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace do_ref_test
}  // namespace
