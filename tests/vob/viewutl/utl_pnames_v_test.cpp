// The pathnames of an object against hostA's database stand-in: the kinds of object asked
// about, and the arrays handed out for an object no directory catalogues.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "hlink_w_fixture.h"
#include "utl_garray.h"
#include "vob/viewutl/utl_pname_v.h"

namespace {
namespace utl_pnames_v_test {

using vobtest::Servers;

class Pnames : public hlinkwtest::HlinkWriteTest {};

TEST_F(Pnames, OnlyNamedKindsAreAskedAbout) {
  struct Case {
    const char *what;
    vob_mtype_t mtype;  // 0: no object
    tbs_status_t want;
  };
  const Case cases[] = {
      {"no object", 0, TBS_ST_ERROR},       {"symbolic link", 7, TBS_ST_NOT_FOUND},
      {"branch", 11, TBS_ST_NOT_FOUND},     {"file element", 5, 0},
      {"directory version", 3, 0},          {"version", 8, 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const auto r = with_vob([&](Servers &s) {
      home(s, 8, false);
      const db_dbid_t obj = k.mtype != 0 ? seed(s, k.mtype, "o") : 0;
      Open o = open(s);
      CHILD_CHECK(o.h != nullptr);
      using Get = tbs_status_t (*)(vob_ob_vobh_t, tbs_dbid_t, const char *, stg_area_t, int32_t *,
                                   char ***);
      for (Get get : {Get(vob_utl_get_visible_pnames), Get(vob_utl_get_significant_pnames)}) {
        stg_area_t area = stg_create_area(256);
        char **names = nullptr;
        int32_t count = -1;
        CHILD_CHECK_EQ(get(o.h, obj, "vw", area, &count, &names), k.want);
        CHILD_CHECK_EQ(count, 0);
        // Nothing catalogues the object: the significant list is an empty array, the visible
        // one none.
        const bool significant = get == Get(vob_utl_get_significant_pnames);
        CHILD_CHECK_EQ(names != nullptr, k.want == 0 && significant);
        if (names != nullptr) CHILD_CHECK_EQ(vob::viewutl::garray_capacity(names), 3u);
        stg_delete_area(&area);
      }
      CHILD_CHECK_EQ(o.h->open_cursors, 0);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

}  // namespace utl_pnames_v_test
}  // namespace
