// The view of a pathname through the stand-in driver: the process's view for "/", the parent
// directory for a name not made yet, the view-extended retry, and the two failures.
#include <unistd.h>

#include <string>

#include "view/clnt/view_mfs.h"
#include "view_mfs_fixture.h"
#include "vob/viewutl/utl_pname_v.h"

namespace {

using mfstest::MfsTest;

// The driver also knows the VOB directory of view "t" and the drive root, whose view is "u".
void seed_dirs(mfstest::Driver *d) {
  d->views.with([](testbed::DezoModel &m) {
    testbed::DezoObject dir = m.objects[mfstest::kObject];
    dir.vstat.mtype = 3;
    m.objects["M:\\t\\vob"] = dir;
    testbed::DezoObject root = dir;
    root.view_uuid = mfstest::uuid(2);
    root.tag = "u";
    m.objects["M:\\"] = root;
    return 0;
  });
}

TEST_F(MfsTest, ViewOfAPathnameByItselfItsParentOrTheProcessView) {
  const std::string vob_dir = host().path() + "/mdrive/t/vob";
  ASSERT_EQ(system(("mkdir -p " + vob_dir).c_str()), 0);
  qltest::ChildResult r = in_child(true, [&](mfstest::Driver *d) {
    seed_dirs(d);
    CHILD_CHECK_EQ(view_set_current_view("u"), 0);
    CHILD_CHECK_EQ(chdir(vob_dir.c_str()), 0);
    const struct {
      const char *pname, *tag;
    } cases[] = {
        {"/", "u"},                       // the view the process is set to
        {mfstest::kObject, "t"},          // the driver knows it
        {"M:\\t\\vob\\not_yet", "t"},     // a leaf not made yet: its directory
        {"not_yet", "t"},                 // a bare leaf: the current directory
        {"M:not_yet", "t"},               // a leaf on a drive: that drive's directory
    };
    for (const auto &c : cases) {
      char tag[64] = "?", host_name[64] = "?", local[64] = "?", global[64] = "?";
      tbs_uuid_t u{};
      CHILD_CHECK_EQ(vob_utl_get_view_from_path(c.pname, 0, sizeof tag, tag, sizeof host_name,
                                                host_name, sizeof local, local, sizeof global,
                                                global, &u),
                     0);
      CHILD_CHECK_EQ(std::string(tag), std::string(c.tag));
      const bool t = std::string(c.tag) == "t";
      CHILD_CHECK_EQ(std::string(host_name), t ? "hostA" : "hostB");
      CHILD_CHECK_EQ(std::string(local), t ? "/vws/t.vws" : "/vws/u.vws");
      CHILD_CHECK_EQ(std::string(global), t ? "\\\\hostA\\vws\\t.vws" : "\\\\hostB\\vws\\u.vws");
      CHILD_CHECK(mfstest::same(u, mfstest::uuid(t ? 1 : 2)));
    }
    // Null buffers are skipped.
    CHILD_CHECK_EQ(vob_utl_get_view_from_path(mfstest::kObject, 0, 0, nullptr, 0, nullptr, 0,
                                              nullptr, 0, nullptr, nullptr),
                   0);
  });
  EXPECT_EQ(r.err, "");
}

TEST_F(MfsTest, ViewOfAVobExtendedPathnameIsAskedInTheViewExtendedFormFirst) {
  in_child(true, [](mfstest::Driver *d) {
    CHILD_CHECK_EQ(view_set_current_view("t"), 0);
    char tag[64] = "";
    CHILD_CHECK_EQ(vob_utl_get_view_from_path("\\vob\\x", 1, sizeof tag, tag, 0, nullptr, 0,
                                              nullptr, 0, nullptr, nullptr),
                   0);
    CHILD_CHECK_EQ(std::string(tag), "t");
    // The VOB-extended name, then its view-extended form: no parent was asked for.
    int asked = 0;
    for (const auto &c : d->driver.calls()) asked += c.block[0] == VIEW_MFS_GET_VIEWINFO;
    CHILD_CHECK_EQ(asked, 2);
  });
}

TEST_F(MfsTest, ViewOfAPathnameFailures) {
  // Neither the name nor its directory: the first lookup's status, silent when quiet.
  qltest::ChildResult r = in_child(true, [](mfstest::Driver *) {
    char tag[64] = "unchanged";
    CHILD_CHECK_EQ(vob_utl_get_view_from_path("M:\\nope\\x", 0, sizeof tag, tag, 0, nullptr, 0,
                                              nullptr, 0, nullptr, nullptr),
                   TBS_ST_ENOENT);
    CHILD_CHECK_EQ(vob_utl_get_view_from_path("M:\\nope\\y", 1, sizeof tag, tag, 0, nullptr, 0,
                                              nullptr, 0, nullptr, nullptr),
                   TBS_ST_ENOENT);
  });
  EXPECT_NE(r.err.find("Unable to determine view for \"M:\\nope\\x\": " +
                       std::string(tbs_strerror(TBS_ST_ENOENT)) + ".\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("M:\\nope\\y"), std::string::npos) << r.err;
  // A pathname that cannot be made absolute is final, quiet or not.
  const std::string long_name = "M:\\" + std::string(1100, 'n');
  r = in_child(true, [&](mfstest::Driver *) {
    CHILD_CHECK_EQ(vob_utl_get_view_from_path(long_name.c_str(), 1, 0, nullptr, 0, nullptr, 0,
                                              nullptr, 0, nullptr, nullptr),
                   TBS_ST_ENAMETOOLONG);
  });
  EXPECT_NE(r.err.find("Unable to determine absolute pathname for \"" + long_name + "\" - "),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("Unable to determine view"), std::string::npos) << r.err;
}

}  // namespace
