// Pathnames resolved through the stand-in driver (VOB "\a" mounted at M:\t\a over a real
// directory of the test, extended status per pathname) and hostA's database stand-in.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "child_check.h"
#include "dezo/dezo_ioctl.h"
#include "mounted_vob.h"
#include "obj_fixture.h"
#include "vob/session/vob_resolve.h"

namespace {
namespace vob_resolve_pn_test {

using objtest::Servers;

constexpr const char *kRoot = objtest::kMountRoot;
constexpr char kFile[] = "M:\\t\\a\\f.c";
// SetUp writes only f.c to disk. This name is known through the model entry that run() adds.
constexpr char kHidden[] = "M:\\t\\a\\hidden.c";

using Driver = objtest::MountedVob;

// The dbids of the seeded objects, for the bodies to compare with what a pathname resolves to.
struct Seeded {
  db_dbid_t dir = 0, elem = 0, version = 0;
};

class ResolvePn : public objtest::ObjTest {
 protected:
  // The base set-up comes first because the steps after it build on host().
  void SetUp() override {
    objtest::ObjTest::SetUp();
    objtest::make_m_drive(host());
    // The stream is a temporary and is closed at the end of the statement, so the file is complete
    // before a test looks at M:\t\a\f.c.
    std::ofstream(host().path() + "/mdrive/t/a/f.c") << "x";
  }

  // The VOB's root directory version, the element f.c and its shown version, seen through
  // the driver; hidden.c is shown without an oid.
  qltest::ChildResult run(const std::function<int(Servers &, Driver &, const Seeded &)> &body) {
    const std::string root = host().path();
    return with_vob([&](Servers &s) -> int {
      setenv("ORVEX_NO_WS", "TRUE", 1);
      level_vob(s, 7);
      Seeded seeded;
      seeded.dir = seed(s, 3);
      seeded.elem = seed(s, 5);
      seeded.version = seed(s, 8);
      tbs_oid_t dir_oid{}, elem_oid{}, ver_oid{};
      {
        // find() gives access to objects inside the database, so the oids are copied out under the
        // lock and only the copies are used after it.
        auto g = s.db.lock();
        dir_oid = s.vob->find(seeded.dir)->oid;
        elem_oid = s.vob->find(seeded.elem)->oid;
        ver_oid = s.vob->find(seeded.version)->oid;
      }
      // Declared in the body's own scope, so the driver lives until body() has returned.
      Driver d(root);
      CHILD_CHECK(d.start(s));
      d.show(kRoot, dir_oid);
      // The plain name stands for the version, with the element's oid given beside it. This is why
      // kFile resolves to seeded.version and not to seeded.elem.
      d.show(kFile, ver_oid, &elem_oid);
      d.views.with([&](testbed::DezoModel &m) {
        m.objects[kHidden] = testbed::DezoObject{};
        return 0;
      });
      return body(s, d, seeded);
    });
  }
};

TEST_F(ResolvePn, PathnamesResolveToWhatTheViewShowsAndReportWhatTheyAreNot) {
  const auto r = run([](Servers &, Driver &, const Seeded &seeded) {
    vobh_t v = nullptr;
    tbs_dbid_t dbid = 0;
    CHILD_CHECK_EQ(vob_resolve_vob_obj(kFile, 0, 1, &v, &dbid), 0);
    CHILD_CHECK(v != nullptr);
    CHILD_CHECK_EQ(dbid, seeded.version);
    CHILD_CHECK_EQ(vob_resolve_nsdir(kRoot, 0, 1, &v, &dbid), 0);
    CHILD_CHECK_EQ(dbid, seeded.dir);
    // The markers divide stderr into one stretch for each call, so that a message can be tied to
    // the call that printed it.
    fputs("#nsdir\n", stderr);
    // f.c is an object of the VOB but not a directory version, so this is an error rather than not
    // found.
    CHILD_CHECK_EQ(vob_resolve_nsdir(kFile, 0, 1, &v, &dbid), TBS_ST_ERROR);
    // Both outputs held the root directory from the call before, so a failure has to clear them.
    CHILD_CHECK(v == nullptr && dbid == 0);
    fputs("#hidden\n", stderr);
    CHILD_CHECK_EQ(vob_resolve_vob_obj(kHidden, 0, 1, &v, &dbid), TBS_ST_NOT_FOUND);
    fputs("#quiet\n", stderr);
    // Only the second argument differs from the call above. It silences the report and leaves the
    // status as it was.
    CHILD_CHECK_EQ(vob_resolve_vob_obj(kHidden, 1, 1, &v, &dbid), TBS_ST_NOT_FOUND);
    CHILD_CHECK(v == nullptr && dbid == 0);
    fputs("#outside\n", stderr);
    // This name lies beside the mount at M:\t\a and not under it, which gives a status different
    // from that of a hidden name.
    CHILD_CHECK_EQ(vob_resolve_vob_obj("M:\\t\\zz", 0, 1, &v, &dbid), TBS_ST_NOT_OBJECT);
    fputs("#end\n", stderr);
    return 0;
  });
  // Checked first, since a nonzero status makes the text comparisons below pointless.
  ASSERT_EQ(r.status, 0) << r.err;
  // Returns the text from one marker up to the next. A lost marker gives "<missing>", which
  // contains none of the messages looked for.
  auto between = [&](const char *from, const char *to) {
    const size_t a = r.err.find(from), b = r.err.find(to);
    return a == std::string::npos || b == std::string::npos ? std::string("<missing>")
                                                            : r.err.substr(a, b - a);
  };
  EXPECT_NE(between("#nsdir", "#hidden").find("Not a directory version: \"M:\\t\\a\\f.c\"."),
            std::string::npos)
      << r.err;
  EXPECT_NE(between("#hidden", "#quiet").find("Pathname not found: \"M:\\t\\a\\hidden.c\"."),
            std::string::npos)
      << r.err;
  // Quiet: no report of its own (the leaf lookup's stand-in may log).
  EXPECT_EQ(between("#quiet", "#outside").find("Pathname not found"), std::string::npos) << r.err;
  EXPECT_NE(between("#outside", "#end").find("Not an object in a vob: \"M:\\t\\zz\"."),
            std::string::npos)
      << r.err;
}

TEST_F(ResolvePn, ADirectoryPathnameSplitsAtTheDeepestDirectoryTheVobKnows) {
  const auto r = run([](Servers &, Driver &, const Seeded &seeded) {
    vobh_t v = nullptr;
    tbs_dbid_t dir = 0;
    char tail[64] = "unset";
    // Neither new nor new\sub exists, so the split falls after M:\t\a: its directory is returned
    // and the rest becomes the tail, without a leading separator.
    CHILD_CHECK_EQ(vob_resolve_dir_split_pn("M:\\t\\a\\new\\sub", 0, 0, 0, &v, &dir,
                                            sizeof tail, tail),
                   0);
    CHILD_CHECK_EQ(dir, seeded.dir);
    CHILD_CHECK_EQ(std::string(tail), std::string("new\\sub"));
    fputs("#must\n", stderr);
    // The same pathname with only the third argument changed: the directory must now exist in
    // full, and the missing part turns into a failure.
    CHILD_CHECK(vob_resolve_dir_split_pn("M:\\t\\a\\new\\sub", 0, 1, 0, &v, &dir, sizeof tail,
                                         tail) != 0);
    CHILD_CHECK(v == nullptr && dir == 0);
    fputs("#file\n", stderr);
    // f.c exists but is a file, and it isn't split into its directory and a tail either.
    CHILD_CHECK_EQ(vob_resolve_dir_split_pn(kFile, 1, 1, 0, &v, &dir, sizeof tail, tail),
                   TBS_ST_NOT_FOUND);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  const size_t a = r.err.find("#must"), b = r.err.find("#file");
  ASSERT_NE(b, std::string::npos) << r.err;
  // The comparison ends after the colon, so the reason that follows it is left open.
  EXPECT_NE(r.err.substr(a, b - a).find("Unable to access \"M:\\t\\a\\new\\sub\": "),
            std::string::npos)
      << r.err;
}

TEST_F(ResolvePn, TheDisplayPathnameOfAVersionExtendedNameIsTheElementsPathname) {
  const auto r = run([](Servers &s, Driver &d, const Seeded &seeded) {
    const db_dbid_t branch = seed(s, 11);
    tbs_oid_t branch_oid{}, elem_oid{}, ver_oid{};
    {
      auto g = s.db.lock();
      branch_oid = s.vob->find(branch)->oid;
      elem_oid = s.vob->find(seeded.elem)->oid;
      ver_oid = s.vob->find(seeded.version)->oid;
    }
    d.views.with([&](testbed::DezoModel &m) {
      // Adds one pathname to the driver's model. The oid is stored both in the object and in its
      // vstat, so the two agree.
      auto shown = [&](const char *pname, const tbs_oid_t &oid, uint32_t value) {
        testbed::DezoObject o;
        o.oid = oid;
        o.vstat.obj_oid = oid;
        o.value = value;
        m.objects[pname] = o;
      };
      // The name is shown at each of its levels. Dropping \1 leaves the branch, and dropping \main
      // leaves the element under its name with a bare @@.
      shown("M:\\t\\a\\f.c@@\\main\\1", ver_oid, 1);
      shown("M:\\t\\a\\f.c@@\\main", branch_oid, 0);
      shown("M:\\t\\a\\f.c@@", elem_oid, 0);
      return 0;
    });
    vobh_t v = nullptr;
    tbs_dbid_t dbid = 0;
    // The extended name leads to the same version as the plain one. This call also supplies the
    // handle v that the two calls below need.
    CHILD_CHECK_EQ(vob_resolve_vob_obj("M:\\t\\a\\f.c@@\\main\\1", 0, 0, &v, &dbid), 0);
    CHILD_CHECK_EQ(dbid, seeded.version);
    char out[256] = "unset";
    // 8 is the mtype the version was seeded with, and the element's dbid says whose pathname is
    // wanted. Everything from @@ on is gone from the result.
    CHILD_CHECK_EQ(vob_resolve_view_pname(8, "M:\\t\\a\\f.c@@\\main\\1", out, v,
                                          seeded.elem, sizeof out),
                   0);
    CHILD_CHECK_EQ(std::string(out), std::string("M:\\t\\a\\f.c"));
    // A version the view shows under its plain name keeps that name.
    CHILD_CHECK_EQ(vob_resolve_view_pname(8, kFile, out, v, seeded.elem, sizeof out), 0);
    CHILD_CHECK_EQ(std::string(out), std::string(kFile));
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

}  // namespace vob_resolve_pn_test
}  // namespace
