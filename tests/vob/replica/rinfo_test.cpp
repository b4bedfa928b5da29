// Replica information files of the VOB "C:\vobs\a.vbs" of this host: its identity files in the
// host root, its vob server answering the owner.  Each case runs in a child.
#include "vob/replica/rinfo.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "brokd_hosts.h"
#include "ks/credutl.h"
#include "ks/pfm.h"
#include "nt/unixemu.h"
#include "testbed/vobsvr/vobsvr_standin.h"
#include "vob_fixture.h"

namespace {

using ::testing::HasSubstr;

constexpr char kStg[] = "C:\\vobs\\a.vbs";
constexpr char kUnknown[] = "Unexpected error, remote info system called with unknown data type";
constexpr int64_t kDay = 86400;

class Rinfo : public brokdtest::BrokdHosts {
 protected:
  void SetUp() override {
    BrokdHosts::SetUp();
    std::filesystem::create_directories(root());
    host().write_file("etc/group", "quillon:x:72010:\n");
    host().set_setting("clock.virtual_sleep", "1");
    install_broker();
  }
  std::string root() { return host().path() + "/drive_c/vobs/a.vbs"; }
  std::string at(const std::string &rel) { return root() + "/" + rel; }
  std::string vob_space() { return at("admin/vob_space"); }
  std::string do_space() { return at("admin/do_space"); }
  void put(const std::string &path, const std::string &text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    qltest::write_file(path, text);
  }
  std::set<std::string> names(const std::string &dir) {
    std::set<std::string> out;
    if (!std::filesystem::exists(dir)) return out;
    for (const auto &e : std::filesystem::directory_iterator(dir))
      out.insert(e.path().filename().string());
    return out;
  }

  // Runs body() with this host's vob server owned by the caller (or by another user).
  qltest::ChildResult with_vob(const std::function<int()> &body, bool owner = true) {
    return child([&]() -> int {
      pfm_init();
      const tbs_uuid_t replica = vobtest::uuid(11);
      const tbs_oid_t family = vobtest::oid(12);
      put(at("vob_oid"), vobtest::text(family) + "\n");
      put(at("replica_uuid"), vobtest::text(replica) + "\n");
      auto vs = std::make_unique<testbed::VobServer>(replica, root());
      CHILD_CHECK(vs->start("127.0.0.1"));
      vs->register_with(BrokdHosts::local(), kStg);
      testbed::Brokd::Texts texts(10);
      texts[0] = me_;
      texts[3] = "Windows NT";
      BrokdHosts::local().set_hostinfo(texts);
      credutl_sid_credentials_t me{};
      CHILD_CHECK_EQ(credutl_get_sid_credentials(&me), 0);
      if (!owner) credutl_str_to_sid("UNIX:UID-5901", &me.usid);
      vs->set_owner(me);
      // The handle as the server's own tools register it, with this host named, so that the
      // storage pathname finds it without the registry.
      vobh_t h = nullptr;
      CHILD_CHECK_EQ(map_long_register_replica(&replica, &family, nullptr, kStg, me_.c_str(),
                                               kStg, 1, 1, &h),
                     0);
      return body();
    });
  }
};

// Without its directory a space lists as empty and opens as null; an unknown uuid is refused
// by every operation.
TEST_F(Rinfo, MissingSpaceListsEmptyAndUnknownSpacesAreRefused) {
  const tbs_uuid_t other = vobtest::uuid(40);
  const auto r = with_vob([&] {
    int32_t count = -1;
    uint64_t *list = nullptr;
    CHILD_CHECK_EQ(vob_rinfo_list(kStg, &VOB_RINFO_VOB_SPACE, STG_AREA_HEAP, &count, &list), 0);
    CHILD_CHECK_EQ(count, 0);
    CHILD_CHECK(list != nullptr);
    if (list != nullptr) stg_free(reinterpret_cast<char *>(list) - 4 * sizeof(void *));
    CHILD_CHECK(vob_rinfo_open_read(kStg, &VOB_RINFO_DO_SPACE, 0) == nullptr);
    CHILD_CHECK_EQ(vob_rinfo_scrub(kStg, &VOB_RINFO_DO_SPACE, 30), 0);
    std::fprintf(stderr, "--\n");
    count = -1;
    CHILD_CHECK_EQ(vob_rinfo_list(kStg, &other, STG_AREA_HEAP, &count, &list), TBS_ST_ERROR);
    CHILD_CHECK_EQ(count, 0);
    CHILD_CHECK(list == nullptr);
    CHILD_CHECK(vob_rinfo_open_read(kStg, &other, 0) == nullptr);
    CHILD_CHECK(vob_rinfo_open_write(kStg, &other) == nullptr);
    CHILD_CHECK_EQ(vob_rinfo_scrub(kStg, &other, 30), TBS_ST_ERROR);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string after = r.err.substr(r.err.find("--\n"));
  size_t n = 0;
  for (size_t at = after.find(kUnknown); at != std::string::npos; at = after.find(kUnknown, at + 1))
    ++n;
  EXPECT_EQ(n, 4u) << r.err;
  EXPECT_FALSE(std::filesystem::exists(at("admin")));
}

// The first write makes the directories and an empty file named by the clock; the stream is
// the descriptor of that creation, so a name swapped for a link afterwards takes no data.  A
// second write in the same second is named one second later.
TEST_F(Rinfo, WriteCreatesNamedByTheClockThroughItsOwnDescriptor) {
  const auto r = with_vob([&] {
    const int64_t before = unix_nt_time(nullptr);
    FILE *f = vob_rinfo_open_write(kStg, &VOB_RINFO_VOB_SPACE);
    CHILD_CHECK(f != nullptr);
    if (f == nullptr) return 1;
    const std::set<std::string> made = names(vob_space());
    CHILD_CHECK_EQ(made.size(), 1u);
    const std::string first = *made.begin();
    const int64_t t = std::stoll(first);
    CHILD_CHECK(t >= before && t <= unix_nt_time(nullptr));
    CHILD_CHECK_EQ(std::filesystem::file_size(vob_space() + "/" + first), 0u);
    // The name now leads elsewhere.
    put(at("victim"), "keep");
    std::filesystem::rename(vob_space() + "/" + first, at("created"));
    std::filesystem::create_symlink(at("victim"), vob_space() + "/" + first);
    std::fputs("data", f);
    CHILD_CHECK_EQ(std::fclose(f), 0);
    CHILD_CHECK_EQ(qltest::read_file(at("victim")), "keep");
    CHILD_CHECK_EQ(qltest::read_file(at("created")), "data");
    std::filesystem::remove(vob_space() + "/" + first);
    // Two more in a row: the second one meets the first's name and waits one second.
    const int64_t now = unix_nt_time(nullptr);
    FILE *a = vob_rinfo_open_write(kStg, &VOB_RINFO_DO_SPACE);
    FILE *b = vob_rinfo_open_write(kStg, &VOB_RINFO_DO_SPACE);
    CHILD_CHECK(a != nullptr && b != nullptr);
    if (a != nullptr) std::fclose(a);
    if (b != nullptr) std::fclose(b);
    std::vector<int64_t> got;
    for (const std::string &n : names(do_space())) got.push_back(std::stoll(n));
    std::sort(got.begin(), got.end());
    CHILD_CHECK_EQ(got.size(), 2u);
    if (got.size() == 2) {
      CHILD_CHECK(got[0] >= now);
      CHILD_CHECK_EQ(got[1], got[0] + 1);
    }
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

TEST_F(Rinfo, WriteRefusalsPrintTheirMessages) {
  struct Case {
    const char *name;
    bool owner;
    std::function<void()> prepare;
    const char *message;
  };
  const Case kCases[] = {
      {"every name taken", true,
       [&] {
         const int64_t now = unix_nt_time(nullptr);
         for (int64_t t = now; t <= now + 14; ++t) put(vob_space() + "/" + std::to_string(t), "");
       },
       "Unable to allocate a unique pathname for admin datafile.  Last path tried was "
       "\"C:\\vobs\\a.vbs\\admin\\vob_space\\"},
      {"admin is a file", true, [&] { put(at("admin"), "x"); },
       "\"C:\\vobs\\a.vbs\\admin\" is not a directory, cannot use it for admin data.\n"},
      {"not the owner", false, [] {}, "Permission denied"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(at("admin"));
    const auto r = with_vob(
        [&] {
          c.prepare();
          CHILD_CHECK(vob_rinfo_open_write(kStg, &VOB_RINFO_VOB_SPACE) == nullptr);
          return 0;
        },
        c.owner);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.message));
  }
  // An unprivileged scrub is refused before it looks at the files.
  std::filesystem::remove_all(at("admin"));
  put(vob_space() + "/5", "");
  put(vob_space() + "/6", "");
  const auto r = with_vob(
      [&] {
        CHILD_CHECK_EQ(vob_rinfo_scrub(kStg, &VOB_RINFO_VOB_SPACE, 0), TBS_ST_ERROR);
        return 0;
      },
      false);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Permission denied"));
  EXPECT_EQ(names(vob_space()).size(), 2u);
}

// Names are numbers of 64 bits: the newest is the greatest number, also past 32 bits, and a
// list holds every name, growing past its first capacity.
TEST_F(Rinfo, NamesAreReadAsNumbers) {
  struct Case {
    const char *name;
    std::vector<std::string> files;
    std::string newest;
  } const kCases[] = {
      {"not directory order", {"9", "10", "2"}, "10"},
      {"past 32 bits", {"2200000000", "9999999999", "7", "8", "9", "11"}, "9999999999"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(at("admin"));
    for (const std::string &n : c.files) put(vob_space() + "/" + n, "file " + n);
    const auto r = with_vob([&] {
      FILE *f = vob_rinfo_open_read(kStg, &VOB_RINFO_VOB_SPACE, 0);
      CHILD_CHECK(f != nullptr);
      if (f == nullptr) return 1;
      char buf[64] = {};
      (void)std::fread(buf, 1, sizeof buf - 1, f);
      std::fclose(f);
      CHILD_CHECK_EQ(std::string(buf), "file " + c.newest);
      FILE *g = vob_rinfo_open_read(kStg, &VOB_RINFO_VOB_SPACE, std::stoull(c.files[0]));
      CHILD_CHECK(g != nullptr);
      if (g != nullptr) std::fclose(g);
      CHILD_CHECK(vob_rinfo_open_read(kStg, &VOB_RINFO_VOB_SPACE, 12345) == nullptr);
      int32_t count = 0;
      uint64_t *list = nullptr;
      CHILD_CHECK_EQ(vob_rinfo_list(kStg, &VOB_RINFO_VOB_SPACE, STG_AREA_HEAP, &count, &list), 0);
      std::vector<uint64_t> got(list, list + count);
      std::sort(got.begin(), got.end());
      std::vector<uint64_t> want;
      for (const std::string &n : c.files) want.push_back(std::stoull(n));
      std::sort(want.begin(), want.end());
      CHILD_CHECK(got == want);
      const size_t *header = reinterpret_cast<const size_t *>(list) - 4;
      CHILD_CHECK(header[0] >= size_t(count));
      CHILD_CHECK_EQ(header[1], sizeof(uint64_t));
      stg_free(const_cast<size_t *>(header));
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

// Of the files older than the age the VOB space keeps the newest of each local calendar month,
// the derived-object space the newest one; newer files stay.
TEST_F(Rinfo, ScrubKeepsRecentFilesAndTheNewestPerMonth) {
  auto at_local = [](int year, int month, int day) {
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = 12;
    t.tm_isdst = -1;
    return std::to_string(int64_t(mktime(&t)));
  };
  const std::string recent1 = std::to_string(int64_t(time(nullptr)) - kDay);
  const std::string recent2 = std::to_string(int64_t(time(nullptr)) - 29 * kDay);
  const std::string mar10 = at_local(2020, 3, 10), mar20 = at_local(2020, 3, 20),
                    mar28 = at_local(2020, 3, 28), may15 = at_local(2020, 5, 15),
                    jan5 = at_local(2019, 1, 5);
  const std::vector<std::string> all = {mar20, recent1, mar10, may15, recent2, mar28, jan5};
  struct Case {
    const char *name;
    const tbs_uuid_t *space;
    std::set<std::string> kept;
  } const kCases[] = {
      {"vob space", &VOB_RINFO_VOB_SPACE, {recent1, recent2, mar28, may15, jan5}},
      {"do space", &VOB_RINFO_DO_SPACE, {recent1, recent2, may15}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(at("admin"));
    const std::string dir = c.space == &VOB_RINFO_DO_SPACE ? do_space() : vob_space();
    for (const std::string &n : all) put(dir + "/" + n, "");
    const auto r = with_vob([&] {
      CHILD_CHECK_EQ(vob_rinfo_scrub(kStg, c.space, 30), 0);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(names(dir), c.kept);
  }
}

}  // namespace
