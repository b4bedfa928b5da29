// What a view storage directory holds: item names and the scan of items present, the
// verification of a storage directory and path, the view information of a storage here and on
// another host, and the view-space report files.
#include "view/clnt/view_utl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "adm/adm.h"
#include "host_fixture.h"
#include "ks/credutl.h"
#include "ks/server_id_nt.h"
#include "nt/unixemu.h"
#include "view/clnt/view_utl_ai.h"
#include "view_fixture.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using viewtest::Servers;

// SetUp writes nothing, so a test decides through make() which items the storage holds. As in the
// access-information tests, dir_ and kStorage name one directory from two sides and must change
// together; make() repeats the path a third time.
class ViewStorage : public qltest::HostTest {
 protected:
  void SetUp() override {
    qltest::HostTest::SetUp();
    dir_ = host().path() + "/drive_c/vws/v1";
  }
  void make(const std::string &relative) { host().write_file("drive_c/vws/v1/" + relative, ""); }
  static constexpr const char *kStorage = "C:\\vws\\v1";
  std::string dir_;
};

TEST_F(ViewStorage, ItemTextsAndPathnames) {
  // The index is the item number, so a higher VIEW_STG_ITEM_COUNT needs its text at the matching
  // place or the loop runs past the table. Number 13 has no text of its own and gets the same
  // numbered form as the unassigned 25.
  const char *const texts[] = {"Unknown item",
                               "View private storage",
                               "View database",
                               "View database state file",
                               "Database dump file",
                               "Configuration specification",
                               "Compiled config spec",
                               "View identity file",
                               "View group identity file",
                               "View server lock file",
                               "View definition file",
                               "View readme file",
                               "View administration data",
                               "**unknown view storage item (13)**",
                               "View config spec backup",
                               "View compiled config spec backup",
                               "View new database",
                               "View access information",
                               "View hostname file"};
  for (int i = 0; i < VIEW_STG_ITEM_COUNT; ++i) {
    SCOPED_TRACE(i);
    EXPECT_STREQ(view_stg_item_to_str(i), texts[i]);
  }
  EXPECT_STREQ(view_stg_item_to_str(25), "**unknown view storage item (25)**");
  EXPECT_STREQ(view_get_stg_item_pname("C:\\s", VIEW_STG_ITEM_VIEW_SPACE),
               "C:\\s\\admin\\view_space");
  EXPECT_STREQ(view_get_stg_item_pname("C:\\s", VIEW_STG_ITEM_ACCESS_INFO), "C:\\s\\.access_info");
  EXPECT_STREQ(view_get_stg_item_pname("C:\\s", VIEW_STG_ITEM_PRIVATE), "C:\\s\\.s");
  EXPECT_EQ(view_get_stg_item_pname("C:\\s", 0), nullptr);
  EXPECT_EQ(view_get_stg_item_pname("C:\\s", 19), nullptr);
}

TEST_F(ViewStorage, TheScanReportsTheItemsPresent) {
  make(".s/x");
  make(".view");
  make("config_spec");
  make("admin/view_space/1");
  make("unrelated");
  uint32_t present = 0;
  ASSERT_EQ(view_get_stg_info(kStorage, &present), 0);
  // Bit n stands for item n: .s gives bit 1, config_spec bit 5, .view bit 10, and the one path
  // admin/view_space/1 gives both 12 and 13. The file called unrelated sets no bit and is no
  // error.
  EXPECT_EQ(present, (1u << 1) | (1u << 10) | (1u << 5) | (1u << 12) | (1u << 13));
  testing::internal::CaptureStderr();
  EXPECT_EQ(view_get_stg_info("C:\\none", &present), TBS_ST_ERROR);
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("Unable to open directory"));
}

TEST_F(ViewStorage, AStorageDirectoryNeedsItsDefinitionFile) {
  EXPECT_EQ(view_vrfy_stg_dir("C:\\vws\\none"), TBS_ST_NOT_FOUND);
  make("db/x");
  EXPECT_EQ(view_vrfy_stg_dir(kStorage), TBS_ST_NOT_FOUND);
  make(".view");
  EXPECT_EQ(view_vrfy_stg_dir(kStorage), 0);
  // Verified here: a missing directory is no storage.
  int32_t state = -1;
  tbs_uuid_t uuid{};
  // Where view_vrfy_stg_dir returns TBS_ST_NOT_FOUND for this directory, the path check returns 0
  // and puts the answer in state, so a caller must look at both.
  EXPECT_EQ(view_vrfy_stg_path(nullptr, "C:\\vws\\none", nullptr, &state, &uuid), 0);
  EXPECT_EQ(state, VIEW_STG_STATE_NOT_STORAGE);
}

TEST_F(ViewStorage, AccessDeniedIsNotAMissingStorage) {
  make("inner/v2/.view");
  // The way down to the storage is open to everyone.
  for (const std::string &d : {host().path(), host().path() + "/drive_c",
                               host().path() + "/drive_c/vws", dir_, dir_ + "/inner",
                               dir_ + "/inner/v2"})
    ::chmod(d.c_str(), 0755);
  // Permissions bind only a user without privileges: each check runs in a child that drops
  // them.
  auto check = [&](const std::string &closed) {
    EXPECT_EQ(::chmod(closed.c_str(), 0), 0);
    const auto r = qltest::run_child([&] {
      // 90 is the child's sign that root's privileges could not be given up. Root passes
      // permission checks, so without the drop the call would find the storage and the test would
      // show nothing; the test body turns 90 into a skip.
      if (geteuid() == 0 && setuid(65534) != 0) return 90;
      CHILD_CHECK_EQ(view_vrfy_stg_dir("C:\\vws\\v1\\inner\\v2"), TBS_ST_EACCES);
      return 0;
    });
    EXPECT_EQ(::chmod(closed.c_str(), 0755), 0);
    return r;
  };
  // With inner closed the storage directory itself cannot be reached, which is reported. The
  // second check closes v2, which can still be found but not searched for .view: the same status,
  // without the message.
  const auto dir = check(dir_ + "/inner");
  if (dir.status == 90) GTEST_SKIP() << "cannot drop privileges";
  EXPECT_EQ(dir.status, 0) << dir.err;
  EXPECT_THAT(dir.err, HasSubstr("Unable to access \"C:\\vws\\v1\\inner\\v2\": "));
  // The definition file of a directory that cannot be searched: denied, quietly.
  const auto file = check(dir_ + "/inner/v2");
  EXPECT_EQ(file.status, 0) << file.err;
  EXPECT_THAT(file.err, Not(HasSubstr("Unable to access")));
}

TEST_F(ViewStorage, ReportsGetFreshSecondsAndOnlyTheirDirectories) {
  make(".view");
  FILE *f = view_rinfo_open_write(kStorage, &VIEW_RINFO_VIEW_SPACE);
  ASSERT_NE(f, nullptr);
  std::fputs("report", f);
  std::fclose(f);
  int64_t *times = nullptr;
  int count = 0;
  ASSERT_EQ(view_rinfo_list(kStorage, &VIEW_RINFO_VIEW_SPACE, &times, &count), 0);
  ASSERT_EQ(count, 1);
  const int64_t first = times[0];
  view_rinfo_free_list(times);
  const std::string space = dir_ + "/admin/view_space/";
  struct stat st{};
  ASSERT_EQ(::stat((space + std::to_string(first)).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(::stat((dir_ + "/admin").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The next second is taken as well: the new report waits for one that is free.
  const int64_t now = std::max<int64_t>(unix_nt_time(nullptr), first + 1);
  qltest::write_file(space + std::to_string(now), "old");
  qltest::write_file(space + std::to_string(now + 1), "older");
  f = view_rinfo_open_write(kStorage, &VIEW_RINFO_VIEW_SPACE);
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_EQ(qltest::read_file(space + std::to_string(now)), "old");
  EXPECT_EQ(qltest::read_file(space + std::to_string(now + 1)), "older");
  ASSERT_EQ(view_rinfo_list(kStorage, &VIEW_RINFO_VIEW_SPACE, &times, &count), 0);
  // The list is in ascending order, so its last element is the newest report. The comparison is
  // not exact, because the clock may move on while the writer waits.
  EXPECT_GE(times[count - 1], now + 2);
  view_rinfo_free_list(times);
  f = view_rinfo_open_read(kStorage, &VIEW_RINFO_VIEW_SPACE, first);
  ASSERT_NE(f, nullptr);
  char got[16] = "";
  EXPECT_NE(std::fgets(got, sizeof got, f), nullptr);
  std::fclose(f);
  EXPECT_STREQ(got, "report");
  EXPECT_EQ(view_rinfo_open_read(kStorage, &VIEW_RINFO_VIEW_SPACE, 12), nullptr);

  const tbs_uuid_t other = TBS_UUID_NULL;
  testing::internal::CaptureStderr();
  EXPECT_EQ(view_rinfo_open_write(kStorage, &other), nullptr);
  EXPECT_EQ(view_rinfo_list(kStorage, &other, &times, &count), TBS_ST_ERROR);
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              HasSubstr("Unexpected error, remote info system called with unknown data type"));
}

// The first second of the month of t (UTC).
int64_t month_start(int64_t t) {
  time_t tt = time_t(t);
  struct tm parts{};
  gmtime_r(&tt, &parts);
  parts.tm_mday = 1;
  parts.tm_hour = parts.tm_min = parts.tm_sec = 0;
  // timegm reads the parts as UTC, matching gmtime_r above; mktime would take them as local time
  // and shift the result by the zone's offset.
  return int64_t(timegm(&parts));
}

TEST_F(ViewStorage, ScrubKeepsThisMonthAndTheNewestOfEachEarlierOne) {
  constexpr int64_t kDay = 86400;
  const int64_t now = unix_nt_time(nullptr);
  // m0 less one day falls in the month before, whatever its length, and the start of that month is
  // m1. On 15 March m0 is 1 March, the day before is the last of February, and m1 is 1 February.
  const int64_t m0 = month_start(now), m1 = month_start(m0 - kDay);
  // Two reports fall in the month before last, two in last month and two in this one. Ten days
  // back from a month's start stays inside the preceding month, as no month is shorter than 28
  // days.
  const std::vector<int64_t> times = {m1 - 10 * kDay, m1 - 5 * kDay, m0 - 10 * kDay,
                                      m0 - 5 * kDay,  m0 + 1,        now};
  // Written from newest to oldest, so an ascending list cannot just be the order of creation.
  for (auto it = times.rbegin(); it != times.rend(); ++it)
    make("admin/view_space/" + std::to_string(*it));
  int64_t *listed = nullptr;
  int count = 0;
  ASSERT_EQ(view_rinfo_list(kStorage, &VIEW_RINFO_VIEW_SPACE, &listed, &count), 0);
  const std::vector<int64_t> all(listed, listed + count);
  view_rinfo_free_list(listed);
  std::vector<int64_t> want = times;
  if (m0 + 1 == now) want.pop_back();  // one file for both
  EXPECT_EQ(all, want);
  int removed = 0;
  ASSERT_EQ(view_rinfo_scrub(kStorage, &VIEW_RINFO_VIEW_SPACE, &removed), 0);
  EXPECT_EQ(removed, 2);
  ASSERT_EQ(view_rinfo_list(kStorage, &VIEW_RINFO_VIEW_SPACE, &listed, &count), 0);
  const std::vector<int64_t> kept(listed, listed + count);
  view_rinfo_free_list(listed);
  // The older report of each earlier month goes: index 0 is m1 - 10 days, index 2 is m0 - 10 days.
  // The higher index is erased first, since erasing index 0 would move m0 - 5 days to index 2.
  want.erase(want.begin() + 2);
  want.erase(want.begin());
  EXPECT_EQ(kept, want);
}

// View information and verification on this host and on hostA (whose administration server
// the broker finds, but which this build cannot ask).
class ViewInfo : public viewtest::ViewTest {
 protected:
  // Given to with_views as its preparation step. hostA's broker can now name the administration
  // server, so a call gets past the lookup before it fails; hostB is given no such answer.
  static void find_admin(Servers &s) {
    testbed::Brokd::FindAnswer find;
    find.ports = {{1, 999}};
    s.brokd_a->set_find(ADM_PROGRAM, find);
  }
};

TEST_F(ViewInfo, HereTheInformationIsBuiltFromTheStorage) {
  const std::string dir = host().path() + "/drive_c/vws/v1";
  host().write_file("drive_c/vws/v1/.view", "");
  host().write_file("etc/group", "quillon:x:72010:\n");  // the product group an identity needs
  const auto r = with_views(nullptr, [&](Servers &) {
    credutl_sid_credentials_t own{};
    credutl_get_sid_credentials(&own);
    credutl_string_credentials_t names{};
    credutl_sid_credentials_to_string_credentials(&own, &names);
    CHILD_CHECK_EQ(server_save_ids("C:\\vws\\v1"), 0);
    view_raw_access_info_vec_t vec{};
    // Three records, three outcomes: the loopback address is reported under this host's name, flag
    // 0x2 makes the second record come back with null texts and time 0, and the name hostB passes
    // through. The second still counts, so a caller walking the access array must expect null
    // texts.
    view_upd_raw_access_info(&vec, 1, 1, 0, own.usid, own.gsid, 77, "127.0.0.1");
    view_upd_raw_access_info(&vec, 2, 2, 0x2, own.usid, own.gsid, 78, "hostA");
    view_upd_raw_access_info(&vec, 3, 3, 0, own.usid, own.gsid, 79, "hostB");
    CHILD_CHECK_EQ(view_store_raw_access_info_vec("C:\\vws\\v1", &vec), 0);
    view_free_raw_access_info_vec(&vec);
    view_info_t *info = nullptr;
    CHILD_CHECK_EQ(view_get_info(nullptr, "C:\\vws\\v1", nullptr, &info), 0);
    CHILD_CHECK(info != nullptr && info->count == 3);
    CHILD_CHECK_EQ(std::string(info->owner), std::string(names.user));
    CHILD_CHECK_EQ(std::string(info->group), std::string(names.group));
    const view_info_access_t &a = info->access[0];
    CHILD_CHECK(a.kind == 1 && a.key == 1 && a.time == 77);
    CHILD_CHECK_EQ(std::string(a.user), std::string(names.user));
    CHILD_CHECK_EQ(std::string(a.host), me_);
    const view_info_access_t &b = info->access[1];
    CHILD_CHECK(b.user == nullptr && b.group == nullptr && b.host == nullptr && b.time == 0);
    CHILD_CHECK_EQ(std::string(info->access[2].host), std::string("hostB"));
    view_get_info_free(nullptr, nullptr, info);
    // Through the administration client for this host: the same record.
    CHILD_CHECK_EQ(adm_view_get_info(nullptr, nullptr, "C:\\vws\\v1", nullptr, &info), 0);
    CHILD_CHECK(info != nullptr && info->count == 3);
    adm_view_get_info_free(nullptr, nullptr, nullptr, info);
    credutl_free_string_credentials(&names);
    // A storage whose uuid cannot be read yet says so.
    std::fprintf(stderr, "--verify--\n");
    int32_t state = -1;
    tbs_uuid_t uuid{};
    // An empty host name and, below, this host's own name both mean the local host: both messages
    // say so.
    CHILD_CHECK_EQ(view_vrfy_stg_path("", "C:\\vws\\v1", nullptr, &state, &uuid), TBS_ST_ERROR);
    std::fprintf(stderr, "--missing--\n");
    CHILD_CHECK_EQ(view_get_info(me_.c_str(), "C:\\vws\\none", nullptr, &info), TBS_ST_ENOENT);
    CHILD_CHECK(info == nullptr);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err.substr(r.err.find("--missing--")),
              HasSubstr("Unable to get info for view \"C:\\vws\\none\" on local host: "));
  EXPECT_THAT(r.err.substr(r.err.find("--verify--")),
              HasSubstr("Unable to verify view storage path \"C:\\vws\\v1\" on local host"));
}

TEST_F(ViewInfo, AnotherHostIsAskedThroughItsAdministrationServer) {
  const auto r = with_views(find_admin, [&](Servers &) {
    view_info_t *info = nullptr;
    CHILD_CHECK_EQ(view_get_info("hostA", "C:\\vws\\v1", nullptr, &info), TBS_ST_ERROR);
    CHILD_CHECK(info == nullptr);
    std::fprintf(stderr, "--verify--\n");
    int32_t state = -1;
    tbs_uuid_t uuid{};
    CHILD_CHECK_EQ(view_vrfy_stg_path("hostA", "C:\\vws\\v1", nullptr, &state, &uuid),
                   TBS_ST_ERROR);
    // A failed verification leaves state at the caller's value, so it must not be read unless the
    // call returned 0.
    CHILD_CHECK_EQ(state, -1);
    std::fprintf(stderr, "--no server--\n");
    CHILD_CHECK(view_vrfy_stg_path("hostB", "C:\\vws\\v1", nullptr, &state, &uuid) != 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  const size_t verify = r.err.find("--verify--"), none = r.err.find("--no server--");
  // The markers split the child's output by call. Both have to be found first, because substr
  // throws when its start is npos.
  ASSERT_TRUE(verify != std::string::npos && none != std::string::npos);
  const std::string info = r.err.substr(0, verify), vrfy = r.err.substr(verify, none - verify);
  EXPECT_THAT(info, HasSubstr("Unable to get info for view \"C:\\vws\\v1\" on host \"hostA\": "));
  EXPECT_THAT(info, HasSubstr("Additional information may be available in the admin server log "
                              "on host \"hostA\"."));
  EXPECT_THAT(vrfy, HasSubstr("Unable to verify view storage path \"C:\\vws\\v1\" on host "
                              "\"hostA\": "));
  EXPECT_THAT(vrfy, HasSubstr("admin server log on host \"hostA\""));
}

}  // namespace
