// The VOBs mounted through the stand-in driver (VOB "\a" of hostA at M:\t\a) and the library's
// build identification.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mounted_vob.h"
#include "utl_garray.h"
#include "vob/viewutl/utl_work_v.h"

namespace {
namespace utl_work_v_test {

using ::testing::HasSubstr;
using vobtest::Servers;

// Runs the mounted-VOB queries against a simulated M: drive and checks the layout of the library's
// identification line. The fixture makes the drive before each test body; the tests then query it
// inside with_vob, whose lambda result comes back in r.status and is expected to be 0. The last
// test uses neither the fixture nor the drive.
class Mounted : public vobtest::VobTest {
 protected:
  void SetUp() override {
    vobtest::VobTest::SetUp();
    objtest::make_m_drive(host());
  }
};

TEST_F(Mounted, MountedVobOfAPathname) {
  const std::string root = host().path();
  const auto r = with_vob([&](Servers &s) {
    objtest::MountedVob d(root);
    CHILD_CHECK(d.start(s));
    CHILD_CHECK_EQ(vob_utl_is_mounted_vob_pname("M:\\t\\a\\f"), 1);
    CHILD_CHECK_EQ(vob_utl_is_mounted_vob_pname("M:\\t\\elsewhere"), 0);
    tbs_uuid_t u{};
    // Here 0 means success, the opposite sense of the predicate above, which answers 1 for a
    // mounted path.
    CHILD_CHECK_EQ(vob_utl_get_mounted_vob_uuid("M:\\t\\a\\f", &u), 0);
    const testbed::DezoVob a = vobtest::mounted_vob_a(s);
    CHILD_CHECK(memcmp(&u, &a.replica_uuid, sizeof u) == 0);
    CHILD_CHECK(vob_utl_get_mounted_vob_uuid("M:\\t\\elsewhere", &u) != 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(Mounted, MountPathnamesOfTheMountedVobs) {
  struct Case {
    const char *what;
    int vobs;
    const char *prefix;
    // Status with which the model ends its walk: TBS_ST_NOT_FOUND is the normal end and yields 0,
    // while another status is handed back to the caller.
    uint32_t walk_end;
    tbs_status_t want;
    const char *first;
  };
  const Case cases[] = {
      {"two VOBs", 2, nullptr, TBS_ST_NOT_FOUND, 0, "\\a"},
      {"prefix joined", 2, "M:", TBS_ST_NOT_FOUND, 0, "M:\\a"},
      {"empty table", 0, nullptr, TBS_ST_NOT_FOUND, 0, nullptr},
      {"walk fails", 2, nullptr, TBS_ST_NOT_OBJECT, TBS_ST_NOT_OBJECT, nullptr},
  };
  const std::string root = host().path();
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const auto r = with_vob([&](Servers &s) {
      objtest::MountedVob d(root);
      CHILD_CHECK(d.start(s));
      d.vobs.with([&](testbed::DezoVobModel &m) {
        testbed::DezoVob b = m.vobs.at(0);
        b.tag = "\\b";
        b.root = "M:\\t\\b";
        b.replica_uuid = vobtest::uuid(2);
        m.vobs.push_back(b);
        // The table holds two entries by now, so 2 keeps both and 0 empties it.
        m.vobs.resize(size_t(k.vobs));
        m.walk_end = k.walk_end;
        return 0;
      });
      for (stg_area_t area : {STG_AREA_HEAP, stg_create_area(256)}) {
        char **names = nullptr;
        int32_t count = -1;
        CHILD_CHECK_EQ(vob_utl_get_mounted_vob_pnames(area, k.prefix, &names, &count), k.want);
        if (k.want == 0) {
          CHILD_CHECK_EQ(count, k.vobs);
          CHILD_CHECK(names != nullptr);
          // The capacity is 16 even when count is 0, so an empty result is still an array that has
          // to be released.
          CHILD_CHECK_EQ(vob::viewutl::garray_capacity(names), 16u);
          if (k.first != nullptr) CHILD_CHECK_EQ(std::string(names[0]), k.first);
          // Heap results are released name by name and then the array; for the created area,
          // deleting the area is the only release.
          if (area == STG_AREA_HEAP) {
            for (int32_t i = 0; i < count; ++i) stg_free(names[i]);
            vob::viewutl::garray_free(names);
          }
        } else {
          CHILD_CHECK(names == nullptr);
          // The starting -1 survives, so a failed walk leaves count unwritten even with two VOBs
          // in the table.
          CHILD_CHECK_EQ(count, -1);
        }
        if (area != STG_AREA_HEAP) stg_delete_area(&area);
      }
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

TEST_F(Mounted, MountTableThatCannotBeOpenedOrANullArea) {
  const auto r = with_vob([&](Servers &) {
    char **names = nullptr;
    int32_t count = -1;
    // No driver: the walk cannot start.
    CHILD_CHECK(vob_utl_get_mounted_vob_pnames(STG_AREA_HEAP, nullptr, &names, &count) != 0);
    // Both failing calls share names and count, so the one check below covers both.
    CHILD_CHECK_EQ(vob_utl_get_mounted_vob_pnames(STG_AREA_NULL, nullptr, &names, &count),
                   TBS_ST_ERROR);
    CHILD_CHECK(names == nullptr && count == -1);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Unable to open mount table: "));
  // The logged name stops at "_pn", shorter than the function's real name.
  EXPECT_THAT(event_log(), HasSubstr("Invalid input arguments to \"vob_utl_get_mounted_vob_pn\""));
}

TEST(ObjbaseVerid, NamePaddedTo33ThenVersionAndDate) {
  char line[128];
  const int n = objbase_sprint_verid(line, sizeof line);
  ASSERT_GT(n, 0);
  const std::string text(line);
  // "objbase" has 7 characters, so 26 spaces pad it to 33 and the separator makes 34.
  EXPECT_EQ(text.substr(0, 34), std::string("objbase") + std::string(26, ' ') + " ");
  // MatchesRegex must match the whole text, so the trailing newline is required too.
  EXPECT_THAT(text, ::testing::MatchesRegex("objbase +[0-9.]+ \\(.+\\)\n"));
}

}  // namespace utl_work_v_test
}  // namespace
