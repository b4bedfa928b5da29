// The stand-in model's view objects: one goes in the write that takes the last thing naming
// it, an abort brings both back, and a view that something else still names stays.
#include <gtest/gtest.h>

#include "testbed/vobdb/fixture.h"
#include "testbed/vobdb/model.h"

namespace {
namespace vobdb_view_test {

constexpr db_dbid_t kView = 900;

TEST(VobdbViews, ViewGoesWithTheLastThingNamingIt) {
  enum Other { kNone, kCr, kDerivedObject, kWork, kSecondCkout };
  struct Case {
    const char *what;
    Other other;  // what else names the view
    bool gone;    // after its checked-out version is deleted
  };
  const Case cases[] = {
      {"only the checkout", kNone, true},
      {"a configuration record", kCr, false},
      {"a derived object kept in the view", kDerivedObject, false},
      {"a work entry", kWork, false},
      {"another checkout", kSecondCkout, false},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    vobdb::Model model;
    vobdb::Vob &vob = model.add_vob("/vobs/a");
    vobdb::Fixture fx(vob);
    const auto e = fx.element("f.c", 1);
    const db_dbid_t ckout = fx.version(e.main);
    vob.queries.views[kView] = {};
    vob.queries.ckouts[ckout] = kView;
    vob.queries.ckout_rows[ckout] = {true, e.versions[0], 0, 0};
    if (k.other == kCr) vob.cr_records[5] = {kView, {}};
    if (k.other == kDerivedObject) vob.do_records[6] = {false, kView, 0, 0};
    if (k.other == kWork) vob.queries.work[7] = {1, 2, kView};
    if (k.other == kSecondCkout) vob.queries.ckouts[fx.version(e.main)] = kView;

    ASSERT_EQ(0, vob.start_trans(2, 1));
    ASSERT_EQ(0, vob.delete_object(ckout));
    EXPECT_EQ(0u, vob.queries.ckouts.count(ckout));
    EXPECT_EQ(0u, vob.queries.ckout_rows.count(ckout));
    EXPECT_EQ(k.gone, vob.queries.views.count(kView) == 0);
    ASSERT_EQ(0, vob.abort_trans());
    EXPECT_EQ(1u, vob.queries.views.count(kView));
    EXPECT_EQ(1u, vob.queries.ckouts.count(ckout));
    EXPECT_EQ(1u, vob.queries.ckout_rows.count(ckout));
  }
}

}  // namespace vobdb_view_test
}  // namespace
