// The access-information file of a view storage: the record vector, the reader of both
// versions with its refusals, and the writer's replacement by rename.
#include "view/clnt/view_utl_ai.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "ks/credutl.h"

namespace {

using ::testing::HasSubstr;

// The storage has two names that must stay in step: kStorage is the path given to the code under
// test, dir_ the same directory among the host's files. SetUp leaves an empty .view there and no
// access-information file, so a load before write() meets a missing file.
class ViewAccessInfo : public qltest::HostTest {
 protected:
  void SetUp() override {
    qltest::HostTest::SetUp();
    dir_ = host().path() + "/drive_c/vws/v1";
    host().write_file("drive_c/vws/v1/.view", "");
  }
  std::string file() const { return dir_ + "/.access_info"; }
  void write(const std::string &text) { qltest::write_file(file(), text); }
  static constexpr const char *kStorage = "C:\\vws\\v1";
  std::string dir_;
};

credutl_sid_t sid_from(const char *text) {
  credutl_sid_t s{};
  credutl_str_to_sid(text, &s);
  return s;
}

TEST_F(ViewAccessInfo, AMissingFileIsEmptyAndAnEmptyOneWantsARewrite) {
  view_raw_access_info_vec_t vec{};
  // The -1 is a mark that no answer uses: after the missing file it is still there, so the reader
  // left the caller's flag alone, while the empty file sets it to 1. A caller must therefore give
  // the flag a value before the call.
  int rewrite = -1;
  ASSERT_EQ(view_load_raw_access_info_vec(kStorage, &vec, &rewrite), 0);
  EXPECT_EQ(vec.count, 0u);
  EXPECT_EQ(rewrite, -1);
  write("");
  ASSERT_EQ(view_load_raw_access_info_vec(kStorage, &vec, &rewrite), 0);
  EXPECT_EQ(vec.count, 0u);
  EXPECT_EQ(rewrite, 1);
  view_free_raw_access_info_vec(&vec);
}

TEST_F(ViewAccessInfo, VersionOneIdsBecomeSidsAndAStoreWritesVersionTwo) {
  // Version 1 carries bare numeric ids where version 2 carries SID texts. The time is hexadecimal
  // in both: 0x5f5e100 reads as 100000000 below and is written back in the same form.
  write("-ver 1\n-ai 3 7 0x0 1000 1001 0x5f5e100 hostX\n");
  view_raw_access_info_vec_t vec{};
  int rewrite = 0;
  ASSERT_EQ(view_load_raw_access_info_vec(kStorage, &vec, &rewrite), 0);
  EXPECT_EQ(rewrite, 1);
  ASSERT_EQ(vec.count, 1u);
  credutl_sid_t user{}, group{};
  credutl_uid_to_sid(&user, 1000);
  credutl_gid_to_sid(&group, 1001);
  const view_raw_access_info_t &r = vec.records[0];
  EXPECT_EQ(r.kind, 3);
  EXPECT_EQ(r.key, 7);
  EXPECT_EQ(r.time, 100000000);
  EXPECT_TRUE(credutl_sid_eq(&r.user, &user));
  EXPECT_TRUE(credutl_sid_eq(&r.group, &group));
  EXPECT_STREQ(r.host, "hostX");
  ASSERT_EQ(view_store_raw_access_info_vec(kStorage, &vec), 0);
  view_free_raw_access_info_vec(&vec);
  char us[CREDUTL_SID_STR_SIZE], gs[CREDUTL_SID_STR_SIZE];
  EXPECT_EQ(qltest::read_file(file()), "-ver 2\n-ai 3 7 0x0 " +
                                           std::string(credutl_sid_to_str(&user, us)) + " " +
                                           credutl_sid_to_str(&group, gs) +
                                           " 0x5f5e100 hostX\n");
  // The first load left 1 here, so the flag is put back to 0 to show that a version 2 file asks
  // for no rewrite. vec is reused after its release, which leaves the old count of 1 in place; a
  // count of 1 again shows that the load starts over and does not add to it.
  rewrite = 0;
  ASSERT_EQ(view_load_raw_access_info_vec(kStorage, &vec, &rewrite), 0);
  EXPECT_EQ(rewrite, 0);
  EXPECT_EQ(vec.count, 1u);
  view_free_raw_access_info_vec(&vec);
}

TEST_F(ViewAccessInfo, BadFilesAreRefusedWithTheirMessage) {
  struct Case {
    const char *name;
    const char *text;
    const char *message;
  } cases[] = {
      {"version on line 2", "-ver 2\n-ver 2\n", "Invalid access info data in"},
      {"version 3", "-ver 3\n", "Unrecognized access info file format version (3) in"},
      {"record first", "-ai 1 1 0x0 NOBODY NOBODY 0x1 h\n-ver 2\n", "Invalid access info data"},
      {"unknown word", "-ver 2\n-at 1\n", "Unrecognized access info record type \"-at\""},
      {"short record", "-ver 2\n-ai 1 1 0x0 NOBODY\n", "Invalid access info data"},
      {"blank line", "-ver 2\n\n", "Invalid access info data"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    write(c.text);
    view_raw_access_info_vec_t vec{};
    int rewrite = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(view_load_raw_access_info_vec(kStorage, &vec, &rewrite), TBS_ST_ERROR);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr(c.message));
    EXPECT_EQ(vec.count, 0u);
    EXPECT_EQ(vec.records, nullptr);
  }
}

TEST_F(ViewAccessInfo, OneKeyTwiceKeepsTheLaterRecord) {
  // Key 4 comes on the first and third record lines. The third replaces the whole record, not just
  // the time: kind 1 becomes 6, flags 0 become 1, host a becomes c and the user becomes DONTCARE,
  // with two records left.
  write("-ver 2\n-ai 1 4 0x0 NOBODY NOBODY 0x1 a\n-ai 2 5 0x0 NOBODY NOBODY 0x2 b\n"
        "-ai 6 4 0x1 DONTCARE NOBODY 0x3 c\n");
  view_raw_access_info_vec_t vec{};
  int rewrite = 0;
  ASSERT_EQ(view_load_raw_access_info_vec(kStorage, &vec, &rewrite), 0);
  ASSERT_EQ(vec.count, 2u);
  const view_raw_access_info_t *r = view_lookup_raw_access_info(&vec, 4);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->kind, 6);
  EXPECT_EQ(r->flags, 1u);
  EXPECT_EQ(r->time, 3);
  EXPECT_STREQ(r->host, "c");
  const credutl_sid_t dc = CREDUTL_SID_DONTCARE;
  EXPECT_TRUE(credutl_sid_eq(&r->user, &dc));
  EXPECT_EQ(view_lookup_raw_access_info(&vec, 99), nullptr);
  view_free_raw_access_info_vec(&vec);
}

// Enough keys for the reader's key index to grow many times over, keys that share low or high
// bits, the extremes and negative keys, and every third key given again after the growth: one
// record per key, in the order of first appearance, holding its last line's values.
TEST_F(ViewAccessInfo, ManyKeysKeepOneRecordEachWithTheirLastValues) {
  // 4 + 3 * 1200 = 3604 keys, and they must all differ, since the count is compared with
  // keys.size(): the multiples of 4096 end at 4915200, far below 0x7F000000, and the further
  // negatives run from -2 to -1201.
  std::vector<int32_t> keys = {INT32_MIN, INT32_MAX, 0, -1};
  for (int32_t i = 1; i <= 1200; ++i) {
    keys.push_back(i * 4096);         // equal low bits
    keys.push_back(-1 - i);           // negative
    keys.push_back(i | 0x7F000000);   // equal high bits
  }
  std::string text = "-ver 2\n";
  // kind doubles as the time and is put after 0x as decimal digits, so it must stay below 10: a
  // kind of 10 would be read back as time 16.
  auto line = [&](int32_t key, int kind, const std::string &host) {
    text += "-ai " + std::to_string(kind) + " " + std::to_string(key) + " 0x0 NOBODY NOBODY 0x" +
            std::to_string(kind) + " " + host + "\n";
  };
  for (size_t n = 0; n < keys.size(); ++n) line(keys[n], 1, "first" + std::to_string(n));
  for (size_t n = 0; n < keys.size(); n += 3) line(keys[n], 2, "again" + std::to_string(n));
  write(text);
  view_raw_access_info_vec_t vec{};
  int rewrite = 0;
  ASSERT_EQ(view_load_raw_access_info_vec(kStorage, &vec, &rewrite), 0);
  EXPECT_EQ(rewrite, 0);
  ASSERT_EQ(vec.count, keys.size());
  for (size_t n = 0; n < keys.size(); ++n) {
    SCOPED_TRACE(keys[n]);
    const view_raw_access_info_t &r = vec.records[n];
    ASSERT_EQ(r.key, keys[n]);
    const bool again = n % 3 == 0;
    EXPECT_EQ(r.kind, again ? 2 : 1);
    EXPECT_EQ(r.time, again ? 2 : 1);
    EXPECT_EQ(std::string(r.host), (again ? "again" : "first") + std::to_string(n));
    // Comparing addresses shows that the lookup hands out the record inside the vector, not a
    // copy.
    EXPECT_EQ(view_lookup_raw_access_info(&vec, keys[n]), &r);
  }
  EXPECT_EQ(view_lookup_raw_access_info(&vec, 4096 * 1201), nullptr);
  view_free_raw_access_info_vec(&vec);
}

TEST_F(ViewAccessInfo, UpdatesGrowTheVectorAndKeepNoHostAsItsMark) {
  view_raw_access_info_vec_t vec{};
  const credutl_sid_t nobody = CREDUTL_SID_NOBODY;
  // Seventeen is one more than 16, so room has to reach 32 with count at 17; the later updates of
  // key 3 then change a record in place and leave count as it is.
  for (int key = 0; key < 17; ++key)
    ASSERT_EQ(view_upd_raw_access_info(&vec, 1, key, 0, nobody, nobody, key, nullptr), 0);
  EXPECT_EQ(vec.count, 17u);
  EXPECT_EQ(vec.room, 32u);
  EXPECT_STREQ(vec.records[16].host, VIEW_ACCESS_INFO_NO_HOST);
  ASSERT_EQ(view_upd_raw_access_info(&vec, 2, 3, 0, nobody, nobody, 9, ""), 0);
  EXPECT_STREQ(view_lookup_raw_access_info(&vec, 3)->host, "<>");
  ASSERT_EQ(view_upd_raw_access_info(&vec, 2, 3, 0, nobody, nobody, 9, "hostB"), 0);
  EXPECT_STREQ(view_lookup_raw_access_info(&vec, 3)->host, "hostB");
  EXPECT_EQ(vec.count, 17u);
  view_free_raw_access_info_vec(&vec);
  // Release clears the pointer but keeps count, so count must not be used to walk a released
  // vector.
  EXPECT_EQ(vec.records, nullptr);
  EXPECT_EQ(vec.count, 17u);
}

TEST_F(ViewAccessInfo, StoresReplaceTheReadOnlyFileAndLeaveNoTemporary) {
  view_raw_access_info_vec_t vec{};
  const credutl_sid_t user = sid_from("UNIX:UID-5000"), group = sid_from("UNIX:GID-6000");
  // The time needs more than 32 bits, so a narrowed field anywhere on the way to the file would
  // change the text checked below.
  ASSERT_EQ(view_upd_raw_access_info(&vec, 1, 1, 0, user, group, 0x1234567890LL, "h"), 0);
  ASSERT_EQ(view_store_raw_access_info_vec(kStorage, &vec), 0);
  // The first store has left a read-only file, which the second must replace. Renaming the
  // temporary over it works, since a rename needs write access to the directory and not to the
  // file.
  ASSERT_EQ(view_upd_raw_access_info(&vec, 1, 2, 0, user, group, 2, nullptr), 0);
  ASSERT_EQ(view_store_raw_access_info_vec(kStorage, &vec), 0);
  view_free_raw_access_info_vec(&vec);
  struct stat st{};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u);
  EXPECT_NE(::stat((file() + "_tmp").c_str(), &st), 0);
  EXPECT_THAT(qltest::read_file(file()), HasSubstr("0x1234567890 h\n-ai 1 2 0x0"));
  EXPECT_THAT(qltest::read_file(file()), HasSubstr(" 0x2 <>\n"));
}

}  // namespace
