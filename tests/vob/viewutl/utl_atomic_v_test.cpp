// Atomic checkin against hostA's database stand-in: element f.c checked out in view "vw"
// (M:\vw\vob\f.c); the refusals that leave every checkout in place.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "utl_view_scene.h"
#include "vob/viewutl/utl_atomic_v.h"

namespace {
namespace utl_atomic_v_test {

using ::testing::HasSubstr;
using namespace viewscene;
using vobtest::Servers;

constexpr uint32_t kFlagAtomicCheckin = 0x4000000;

class AtomicCheckin : public ViewScene {
 protected:
  static void enable(Servers &s) {
    auto g = s.db.lock();
    s.vob->modify(s.vob->vob_object(), [](vobdb::Object &o) { o.flags |= kFlagAtomicCheckin; },
                  true);
  }
  // `n` records of f.c's checkout in the view.
  static std::vector<vob_utl_atomic_elem_t> records(vobh_t h, const World &w, size_t n,
                                                    const vob_event_info_t &event) {
    vob_utl_atomic_elem_t rec{};
    rec.vobh = h;
    rec.elem = w.element;
    rec.branch = w.main;
    std::strcpy(rec.pname, kPname);
    std::strcpy(rec.view_tag, kTag);
    std::strcpy(rec.view_host, kHost);
    std::strcpy(rec.view_stg, kStg);
    rec.view_uuid = kView;
    rec.event = event;
    return std::vector<vob_utl_atomic_elem_t>(n, rec);
  }
};

// Sets no VOB can take refuse before anything changes: a VOB without atomic checkins, a
// version in an activity's change set, more elements than the limit, which is 1000 unless the
// variable holds a number of at least 1.
TEST_F(AtomicCheckin, RefusalsChangeNothing) {
  struct Case {
    const char *what;
    bool enabled;
    int activities;
    const char *limit;  // nullptr: unset
    size_t count;
    const char *message;
  };
  const Case cases[] = {
      {"not enabled", false, 0, nullptr, 1,
       "Atomic checkin is not enabled for VOB \"\\a\".\n"},
      {"in a change set", true, 1, nullptr, 1,
       "Atomic checkin of SFM activity change set versions is not supported.\n"},
      {"1001 by default", true, 0, nullptr, 1001,
       "Too many versions supplied (1001) for atomic checkin to VOB \"\\a\" "
       "(limit 1000).\n"},
      {"limit 0", true, 0, "0", 1001, "(limit 1000).\n"},
      {"limit not a number", true, 0, "abc", 1001, "(limit 1000).\n"},
      {"limit 2", true, 0, "2", 3,
       "Too many versions supplied (3) for atomic checkin to VOB \"\\a\" "
       "(limit 2).\n"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const auto r = with_vob([&](Servers &s) {
      if (k.limit != nullptr) setenv("QUILLON_ATOMIC_CHECKIN_LIMIT", k.limit, 1);
      World w = world(s);
      if (k.enabled) enable(s);
      Open o = open(s);
      CHILD_CHECK(o.h != nullptr);
      CHILD_CHECK_EQ(check_out(o.h, w), 0);
      if (k.activities > 0) in_activities(s, w, k.activities);
      objtest::Record rec("atomic");
      std::vector<vob_utl_atomic_elem_t> recs = records(o.h, w, k.count, rec.info);
      CHILD_CHECK_EQ(vob_utl_atomic_checkin(recs.data(), int32_t(recs.size()), 0, 0, 0, 0),
                     TBS_ST_ERROR);
      CHILD_CHECK(checked_out(s, w.ckout));
      CHILD_CHECK_EQ(recs[0].version, 0u);
      CHILD_CHECK_EQ(o.h->tr_lvl, 0);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr(k.message));
  }
}

}  // namespace utl_atomic_v_test
}  // namespace
