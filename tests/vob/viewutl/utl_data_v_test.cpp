// The checked-out file's steps on real files of drive M: (a directory of the host root): kept
// names by renaming and by copying, the mode a placed file gets under the umask, and which
// cleartext names stay inside the VOB's storage.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "child_check.h"
#include "host_fixture.h"
#include "nt/unixemu.h"
#include "utl_data_v.h"

namespace {
namespace utl_data_v_test {

namespace fs = std::filesystem;
using qltest::read_file;
using qltest::write_file;

class DataInView : public qltest::HostTest {
 protected:
  void SetUp() override {
    qltest::HostTest::SetUp();
    m_ = host().path() + "/mdrive";
    fs::create_directories(m_);
    host().set_setting("drive.m", m_);
  }
  // The Linux path of M:\<name>.
  std::string on_m(const std::string &name) const { return m_ + "/" + name; }
  std::string m_;
};

// A file a: a.keep when free, else a.keep.1, then a.keep.2; the rename takes the file away,
// the copy leaves it and writes only a name that was free.
TEST_F(DataInView, KeptNamesTakeTheFirstFreeNumber) {
  struct Case {
    const char *what;
    bool copy;
    std::vector<std::string> taken;
    std::string kept;
  };
  const Case cases[] = {
      {"rename", false, {}, "f.c.keep"},
      {"rename past .keep", false, {"f.c.keep"}, "f.c.keep.1"},
      {"rename past .keep.1", false, {"f.c.keep", "f.c.keep.1"}, "f.c.keep.2"},
      {"copy", true, {}, "f.c.keep"},
      {"copy past .keep and .keep.1", true, {"f.c.keep", "f.c.keep.1"}, "f.c.keep.2"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    fs::remove_all(m_);
    fs::create_directories(m_);
    write_file(on_m("f.c"), "private data\n");
    for (const std::string &t : k.taken) write_file(on_m(t), "older " + t);
    const auto r = qltest::run_child([&] {
      char kept[vob::viewutl::kPnameSize];
      CHILD_CHECK_EQ(vob::viewutl::keep_file("M:\\f.c", k.copy, kept), 0);
      CHILD_CHECK_EQ(std::string(kept), "M:\\" + k.kept);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Private version of \"M:\\f.c\" saved in \"M:\\" + k.kept + "\".\n");
    EXPECT_EQ(read_file(on_m(k.kept)), "private data\n");
    EXPECT_EQ(fs::exists(on_m("f.c")), k.copy);
    for (const std::string &t : k.taken) EXPECT_EQ(read_file(on_m(t)), "older " + t);
  }
}

TEST_F(DataInView, NoFileIsNothingToKeep) {
  const auto r = qltest::run_child([&] {
    for (const bool copy : {false, true})
      CHILD_CHECK_EQ(vob::viewutl::keep_file("M:\\absent.c", copy), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(fs::exists(on_m("absent.c.keep")));
}

// Write is added for the owner, and for group and others where they may read; the umask then
// takes its bits away.
TEST(PlacedFile, ModeAddsWriteWhereReadIsGiven) {
  struct Case {
    unsigned stored, mask, want;
  };
  const Case cases[] = {{0444, 022, 0644}, {0440, 0, 0660}, {0400, 022, 0600},
                        {0555, 077, 0700}, {0644, 0, 0666}, {0004, 0, 0206}};
  for (const Case &k : cases)
    EXPECT_EQ(vob::viewutl::writable_mode(k.stored, k.mask), k.want)
        << std::oct << k.stored << " umask " << k.mask;
}

// The placed file: a read-only file becomes writable and takes the stored time.
TEST_F(DataInView, APlacedReadOnlyFileBecomesWritable) {
  write_file(on_m("p.c"), "x");
  fs::permissions(on_m("p.c"), fs::perms(0444));
  const auto r = qltest::run_child([&] {
    umask(022);
    tbs_fstat_db_t stored{};
    stored.mode = 0444;
    stored.mtime.tv_sec = 1000000;
    CHILD_CHECK_EQ(vob::viewutl::make_writable("M:\\p.c", stored, true), 0);
    CHILD_CHECK_EQ(unix_nt_access("M:\\p.c", 2), 0);
    struct stat st{};
    CHILD_CHECK_EQ(unix_nt_stati64("M:\\p.c", &st), 0);
    CHILD_CHECK_EQ(st.st_mtime, 1000000);
    // Without preserve-time the file keeps its own time.
    stored.mtime.tv_sec = 2000000;
    CHILD_CHECK_EQ(vob::viewutl::make_writable("M:\\p.c", stored, false), 0);
    CHILD_CHECK_EQ(unix_nt_stati64("M:\\p.c", &st), 0);
    CHILD_CHECK_EQ(st.st_mtime, 1000000);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

// The cleartext into the view: the target when it can be made, else the first free
// ".checkedout" name with both texts; a full disk (host.conf's file.full below M:\full) ends
// the copy with 1078 and leaves no file behind.
TEST_F(DataInView, CleartextGoesToTheTargetOrItsCheckedOutCopy) {
  struct Case {
    const char *what;
    std::string target;  // below M:
    std::vector<std::string> taken;
    tbs_status_t want;
    std::string placed;  // "" none
  };
  const Case cases[] = {
      {"into the target", "f.c", {}, 0, "f.c"},
      {"target exists", "f.c", {"f.c"}, 0, "f.c.checkedout"},
      {"past .checkedout", "f.c", {"f.c", "f.c.checkedout"}, 0, "f.c.checkedout.1"},
      {"full disk", "full/f.c", {}, TBS_ST_ENOSPC, ""},
  };
  host().set_setting("file.full", "M:\\full");
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    fs::remove_all(m_);
    fs::create_directories(m_ + "/full");
    fs::create_directories(m_ + "/ct");
    write_file(on_m("ct/f.c.1"), "version data\n");
    fs::permissions(on_m("ct/f.c.1"), fs::perms(0444));
    for (const std::string &t : k.taken) write_file(on_m(t), "mine " + t);
    std::string target = "M:\\" + k.target;
    for (char &c : target)
      if (c == '/') c = '\\';
    const auto r = qltest::run_child([&] {
      tbs_fstat_db_t stored{};
      stored.mode = 0444;
      std::string placed;
      CHILD_CHECK_EQ(vob::viewutl::copy_to_view("M:\\ct\\f.c.1", target.c_str(), stored,
                                                false, &placed),
                     k.want);
      CHILD_CHECK_EQ(placed, k.placed.empty() ? std::string() : "M:\\" + k.placed);
      if (!k.placed.empty()) CHILD_CHECK_EQ(unix_nt_access(placed.c_str(), 2), 0);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    if (!k.placed.empty()) {
      EXPECT_EQ(read_file(on_m(k.placed)), "version data\n");
    }
    for (const std::string &t : k.taken) EXPECT_EQ(read_file(on_m(t)), "mine " + t);
    const bool target_failed = k.placed != k.target;
    EXPECT_EQ(r.err.find("Checked out version, but could not copy data to \"" + target +
                         "\" in view: ") != std::string::npos,
              target_failed)
        << r.err;
    EXPECT_EQ(r.err.find("Copied checked-out version data to") != std::string::npos,
              target_failed && !k.placed.empty())
        << r.err;
    if (k.want == TBS_ST_ENOSPC) {
      EXPECT_FALSE(fs::exists(on_m(k.target)));
      EXPECT_FALSE(fs::exists(on_m(k.target + ".checkedout")));
    }
  }
}

TEST(CleartextName, OnlyNamesInsideTheStorageDirectory) {
  struct Case {
    const char *name;
    bool inside;
  };
  const Case cases[] = {
      {"c\\cdft\\2a\\f.c.1", true},   {"s/sdft/x", true},      {"..x\\y", true},
      {"", false},                    {"\\vobs\\a\\x", false}, {"/etc/passwd", false},
      {"C:\\secret", false},          {"c\\..\\..\\x", false}, {"..", false},
      {"c/cdft/..", false},
  };
  for (const Case &k : cases)
    EXPECT_EQ(vob::viewutl::cleartext_in_vob(k.name), k.inside) << k.name;
  EXPECT_FALSE(vob::viewutl::cleartext_in_vob(nullptr));
}

}  // namespace utl_data_v_test
}  // namespace
