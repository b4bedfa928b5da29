// Road 8: the storage checker and the object dump over a file element made through the view.
// Three versions are checked in, the second labelled; then the second's container is damaged
// in the source pool (truncated, or removed).  The element checker reports what it finds and,
// fixing, rebuilds the element's containers with the version it cannot recover made "ndata",
// or, forced to rebuild a truncated container, refuses on the version's size; the object dump
// prints the element and the labelled version with its label.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "road_activities_steps.h"
#include "roads_scene.h"
#include "vob/api/vob_ck.h"
#include "vob/api/vob_elem.h"
#include "vob/api/vob_lbtype.h"
#include "vob/api/vob_obj.h"
#include "vob/api/vob_pool.h"
#include "vob/api/vob_ver.h"

namespace {
namespace road_checker_test {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace roads;

constexpr char kData[3][32] = {"one\n", "two two\n", "three three three\n"};

class RoadChecker : public RoadsTest {};

// The element's versions \main\1 to \main\3, \main\2 labelled REL1.
struct Made {
  tbs_dbid_t elem = 0, main = 0, lbtype = 0;
  tbs_dbid_t vers[3] = {0, 0, 0};
};

tbs_status_t make_versions(Scene &s, Made &m) {
  Tree t;
  tbs_status_t st = make_tree(s, t);
  m.elem = t.f;
  m.main = t.f_main;
  for (int i = 0; st == 0 && i < 3; ++i)
    st = new_version(s, "d\\f.c", m.elem, m.main, kData[i], &m.vers[i], true);
  Event ev("label");
  if (st == 0) st = vob_lbtype_create(s.vob, "REL1", 1, 0, 0, 1, kViewTag, &ev.info, &m.lbtype);
  if (st == 0)
    st = vob_ver_add_label(s.vob, m.vers[1], m.lbtype, nullptr, nullptr, 0, kViewTag, &ev.info,
                           nullptr);
  return st;
}

// The Linux pathname of the element's source container holding exactly `data`.
std::string container_with(Scene &s, const Made &m, const std::string &data) {
  tbs_dbid_t pool = 0;
  char rel[1024] = "";
  if (vob_elem_get_pool(s.vob, m.elem, 1, &pool) != 0 ||
      vob_pool_get_pname(s.vob, pool, 1, sizeof rel, rel) != 0)
    return "";
  std::string dir = s.stg_dir + "/" + rel;
  std::replace(dir.begin(), dir.end(), '\\', '/');
  if (!std::filesystem::exists(dir)) return "";
  for (const auto &e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes == data) return e.path().string();
  }
  return "";
}

enum class Damage { kTruncated, kRemoved };

// What the checker prints of one session, between the marks the body puts around it.
std::string between(const std::string &out, const std::string &from, const std::string &to) {
  const size_t a = out.find(from);
  const size_t b = out.find(to, a == std::string::npos ? 0 : a);
  if (a == std::string::npos || b == std::string::npos) return "";
  return out.substr(a, b - a);
}

TEST_F(RoadChecker, DamagedContainerCheckedFixedAndDumped) {
  struct Case {
    const char *name;
    Damage damage;
    bool force_rebind;  // QUILLON_CK_ELEM_FORCE_REBIND for the fix
    // expected
    uint32_t found;         // container state bits the check finds
    int32_t ndata;          // versions the fix leaves without data
    const char *check_says; // in the check's transcript
    const char *fix_says;   // in the fix's
    tbs_status_t fix_status = 0;
    const char *error = nullptr;  // on the error stream
  };
  const Case cases[] = {
      // The check looks at a container's presence and protections: a truncated one passes,
      // and the fix has nothing to do.
      {"truncated", Damage::kTruncated, false, 0, 0, "Initial container status: 0 missing, 0 misprotected.\n",
       "Final container status: 0 missing, 0 misprotected.\n"},
      // A removed one is missing; no other container holds \main\2, whose data is lost: the
      // fix rebuilds the element with that version made "ndata", reported as labelled.
      {"removed", Damage::kRemoved, false, 1, 1, "Initial container status: 1 missing, 0 misprotected.\n",
       "Unable to find the data (cleartext) of 1 versions (out of 4):\n"},
      // Forced to rebuild, the fix takes each version's data from its container again and
      // finds the truncated one short of the version's size: nothing is updated.
      {"truncated, rebuilt by force", Damage::kTruncated, true, 0, 0,
       "Initial container status: 0 missing, 0 misprotected.\n",
       "The VOB database has NOT been updated.\n", TBS_ST_ERROR,
       "Version size mismatch for \"\\main\\2\" and cleartext file \""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = on_road([&](Scene &s) -> int {
      CHILD_CHECK_EQ(vob_in_view(s), 0);
      Made m;
      CHILD_CHECK_EQ(make_versions(s, m), 0);
      const std::string cont = container_with(s, m, kData[1]);
      CHILD_CHECK(!cont.empty());
      if (cont.empty()) return 1;
      if (c.damage == Damage::kTruncated)
        std::filesystem::resize_file(cont, 3);
      else
        std::filesystem::remove(cont);

      uint32_t found = 9, remaining = 9;
      int32_t ndata = -1, unref = -1;
      fprintf(stdout, "=== check\n");
      CHILD_CHECK_EQ(vob_ck_elem_session(s.vob, kViewTag, m.elem, 0, 0, 0, 1, 0, 0, 0, "NUL", 1,
                                         &found, &remaining, &ndata, &unref),
                     0);
      CHILD_CHECK_EQ(found, c.found);
      CHILD_CHECK_EQ(remaining, c.found);
      fprintf(stdout, "=== fix\n");
      if (c.force_rebind) setenv("QUILLON_CK_ELEM_FORCE_REBIND", "1", 1);
      // The checker counts the two-part names the pool gives permanent containers
      // ("<manager id>-<element oid>") as malformed, which would disable every fix: the fix
      // runs as a tool's user does then, with malformed names let through.
      setenv("QUILLON_CK_ELEM_IGNORE_BOGUS_PNAMES", "1", 1);
      CHILD_CHECK_EQ(vob_ck_elem_session(s.vob, kViewTag, m.elem, 0, 0, 1, 1, 0, 0, 0, "NUL", 1,
                                         &found, &remaining, &ndata, &unref),
                     c.fix_status);
      unsetenv("QUILLON_CK_ELEM_FORCE_REBIND");
      unsetenv("QUILLON_CK_ELEM_IGNORE_BOGUS_PNAMES");
      if (c.fix_status == 0) {
        CHILD_CHECK_EQ(found, c.found);
        CHILD_CHECK_EQ(remaining, 0u);
        CHILD_CHECK_EQ(ndata, c.ndata);
      }
      // The labelled version keeps its label, and its data only while it has a container.
      fprintf(stdout, "=== dump element\n");
      CHILD_CHECK_EQ(vob_obj_dump(s.vob, m.elem, 1), 0);
      fprintf(stdout, "=== dump version\n");
      CHILD_CHECK_EQ(vob_obj_dump(s.vob, m.vers[1], 0), 0);
      fprintf(stdout, "=== end\n");
      fflush(stdout);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.out << r.err << event_log();
    EXPECT_THAT(between(r.out, "=== check", "=== fix"), HasSubstr(c.check_says)) << r.out;
    EXPECT_THAT(between(r.out, "=== fix", "=== dump element"), HasSubstr(c.fix_says)) << r.out;
    const std::string element = between(r.out, "=== dump element", "=== dump version");
    EXPECT_THAT(element, HasSubstr("mtype=file element")) << r.out;
    EXPECT_THAT(element, HasSubstr("\\main\n")) << r.out;
    const std::string version = between(r.out, "=== dump version", "=== end");
    EXPECT_THAT(version, HasSubstr("idstr=\"\\main\\2\"")) << r.out;
    EXPECT_THAT(version, HasSubstr("labels: REL1\n")) << r.out;
    if (c.error != nullptr) {
      EXPECT_THAT(r.err, HasSubstr(c.error)) << r.err;
      EXPECT_THAT(r.err, HasSubstr("Expected 8, got 3 bytes.\n")) << r.err;
    }
    if (c.ndata > 0) {
      EXPECT_THAT(between(r.out, "=== fix", "=== dump element"),
                  HasSubstr("\\main\\2 (\"interesting\" version)")) << r.out;
      EXPECT_THAT(version, Not(HasSubstr("container="))) << r.out;
    } else {
      EXPECT_THAT(version, HasSubstr("container=")) << r.out;
    }
  }
}

}  // namespace road_checker_test
}  // namespace
