// The site's VOBs from the registry stand-in's VOB objects: the entries that cannot be read or
// registered reported and skipped, the array grown in the caller's area, no database left open.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "brokd/rgy.h"
#include "obj_fixture.h"
#include "utl_garray.h"
#include "vob/viewutl/utl_pname_v.h"

namespace {
namespace utl_all_vobs_test {

using ::testing::HasSubstr;
using ::testing::Not;
using vobtest::Servers;

class AllVobs : public objtest::ObjTest {
 protected:
  // VOB vN of hostA's database stand-in and its registry entries (without `host`: no -hostname
  // item in its object entry).
  static void vob_entry(Servers &s, int n, bool host = true) {
    const std::string name = "v" + std::to_string(n);
    // Declared outside the block because the family uuid below is derived from it; the lock is
    // held only while the VOB is added and its oid read.
    tbs_oid_t oid{};
    {
      auto g = s.db.lock();
      vobdb::Vob &v = s.db.model().add_vob("/vobs/" + name + ".vbs\\db");
      oid = v.find(v.vob_object())->oid;
    }
    tbs_uuid_t family{};
    // The family in the registry comes from the oid of the VOB object itself, so the registry
    // entry and the database name the same VOB.
    tbs_oid_to_uuid(&oid, &family);
    // The object and tag entries share this replica uuid; `n` must differ for each VOB of a
    // server, or names and replicas would collide.
    const std::string replica = vobtest::text(vobtest::uuid(100 + n));
    std::string text = "-vob_family=" + vobtest::text(family) + ";-vob_replica=" + replica + ";";
    if (host) text += "-hostname=hostA;";
    text += "-local_path=/vobs/" + name + ".vbs;";
    s.registry->put(RGY_DB_VOB_OBJECT, text);
    s.registry->put(RGY_DB_VOB_TAG,
                    "-tag=\\" + name + ";-hostname=hostA;-global_path=\\\\hostA\\vobs\\" +
                        name + ".vbs;-vob_replica=" + replica + ";",
                    "site");
  }
};

TEST_F(AllVobs, ListedFromTheRegistryInTheCallersArea) {
  struct Case {
    const char *what;
    int vobs;
    bool without_host;
    int local_only;
    int want;
  };
  // The stand-in's VOBs are all on hostA, which is not this host.
  const Case cases[] = {
      {"empty registry", 0, false, 0, 0},
      {"five VOBs and one without host", 5, true, 0, 5},
      {"local only, none here", 2, false, 1, 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const auto r = with_vob([&](Servers &s) {
      for (int i = 0; i < k.vobs; ++i) vob_entry(s, i);
      // The loop used 0 to k.vobs - 1, so k.vobs is the next free number: with five VOBs the entry
      // without a host is v5.
      if (k.without_host) vob_entry(s, k.vobs, false);
      stg_area_t area = stg_create_area(512);
      vob_ob_vobh_t *vobhs = nullptr;
      // Starting at -1 shows that an empty listing really stores a count of 0.
      int32_t count = -1;
      CHILD_CHECK_EQ(vob_utl_get_all_vobs(k.local_only, area, &vobhs, &count), 0);
      CHILD_CHECK_EQ(count, k.want);
      if (k.want == 0) {
        CHILD_CHECK(vobhs == nullptr);
      } else {
        CHILD_CHECK(vobhs != nullptr);
        // Five handles outgrow a capacity of 4, which doubles to 8; the skipped sixth entry is not
        // counted.
        CHILD_CHECK_EQ(vob::viewutl::garray_capacity(vobhs), k.want > 4 ? 8u : 4u);
        for (int32_t i = 0; i < count; ++i) {
          CHILD_CHECK(vobhs[i] != nullptr);
          CHILD_CHECK(vobhs[i]->dbh == nullptr);
        }
      }
      // The array lies in this area, so it is deleted only after the handles have been checked.
      stg_delete_area(&area);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    // Compared as booleans, so the message must appear with the hostless entry and must be absent
    // in the other cases.
    EXPECT_EQ(r.err.find("Operation \"rgy_getstring_from_entry\" failed: ") != std::string::npos,
              k.without_host)
        << r.err;
  }
}

TEST_F(AllVobs, RefusedAreasAndAnUnreachableRegistry) {
  const auto r = with_vob([&](Servers &s) {
    vob_entry(s, 0);
    // A non-null marker that is compared but never dereferenced; with the count of -1 it shows
    // that failing calls leave both outputs alone.
    vob_ob_vobh_t *vobhs = reinterpret_cast<vob_ob_vobh_t *>(&s);
    int32_t count = -1;
    CHILD_CHECK_EQ(vob_utl_get_all_vobs(0, STG_AREA_HEAP, &vobhs, &count), TBS_ST_ERROR);
    CHILD_CHECK_EQ(vob_utl_get_all_vobs(0, STG_AREA_NULL, &vobhs, &count), TBS_ST_ERROR);
    stg_area_t area = stg_create_area(512);
    // Set only after the two area refusals, so those cannot be due to the registry.
    s.registry->set_status(TBS_ST_ERROR);
    CHILD_CHECK(vob_utl_get_all_vobs(0, area, &vobhs, &count) != 0);
    CHILD_CHECK(vobhs == reinterpret_cast<vob_ob_vobh_t *>(&s));
    CHILD_CHECK_EQ(count, -1);
    stg_delete_area(&area);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  // The refused areas are reported in the event log, the registry failure on the error output.
  EXPECT_THAT(event_log(), HasSubstr("Invalid input arguments to \"vob_utl_get_all_vobs\""));
  EXPECT_THAT(r.err, HasSubstr("Unable to contact VOB object registry: "));
}

}  // namespace utl_all_vobs_test
}  // namespace
