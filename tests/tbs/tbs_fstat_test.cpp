// File status records: modes, the conversions between the three forms, access, a local file's
// status and the debugging texts.
#include "tbs/tbs_fstat.h"

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "host_fixture.h"

namespace {

TEST(TbsFstat, Modes) {
  EXPECT_EQ(tbs_mode_t_to_fmode_t(0104755), 04755u);
  EXPECT_EQ(tbs_mode_t_to_fmode_t(01777), 0777u);
  EXPECT_EQ(tbs_mode_t_to_fmode_t(02070), 02070u);
  EXPECT_EQ(tbs_fmode_t_to_mode_t(TBS_FMODE_UNKNOWN), uint32_t(-1));
  // The mask 06777 keeps set-uid, set-gid and the nine permission bits: 0107644 becomes 06644,
  // losing the file type and the sticky bit.
  EXPECT_EQ(tbs_fmode_t_to_mode_t(0107644), 07644u & 06777u);
  mode_t old = umask(022);
  EXPECT_EQ(tbs_umask_fmode(0777), 0755u);
  // umask can only be read by setting it, so this call both puts the old mask back and shows that
  // tbs_umask_fmode left 022 in force.
  EXPECT_EQ(umask(old), mode_t(022));  // restored
}

tbs_fstat_t sample() {
  tbs_fstat_t s{};
  s.type = TBS_FTYPE_FILE;
  s.mode = 0644;
  s.nlink = 2;
  s.uid = 5;
  s.gid = 6;
  // Above the signed 32-bit range, so a sign-extending conversion to the 64-bit size would turn it
  // negative.
  s.size = 0xFFFFFFF0u;
  s.ino = 77;
  s.atime = {100, 1};
  s.mtime = {200, 9};
  // Same second as mtime but fewer microseconds, which forces the choice of xtime to go beyond the
  // seconds.
  s.ctime = {200, 3};
  return s;
}

TEST(TbsFstat, Conversions) {
  tbs_fstat_t s = sample();
  tbs_fstat_db_t db;
  memset(&db, 0x55, sizeof db);
  tbs_fstat_cvt_to_db(&s, 0, &db);
  EXPECT_EQ(db.spare, 0u);
  EXPECT_TRUE(credutl_sid_eq(&db.usid, &CREDUTL_SID_NOBODY));
  EXPECT_EQ(db.size, int64_t(0xFFFFFFF0u));
  EXPECT_EQ(db.xtime.tv_sec, 200);
  EXPECT_EQ(db.xtime.tv_usec, 9);  // equal seconds, mtime's microseconds larger
  s.ctime = s.mtime;
  tbs_fstat_cvt_to_db(&s, 0, &db);
  EXPECT_EQ(db.xtime.tv_usec, s.ctime.tv_usec);

  struct Case {
    int64_t size;
    tbs_status_t status;
  } cases[] = {{2147483647, 0}, {2147483648LL, 1077}, {-1, 1077}, {0, 0}};
  // The way back is narrower than the way out: sizes from 0 to 2147483647 convert, while one more,
  // or a negative size, gives 1077.
  for (const Case &c : cases) {
    db.size = c.size;
    tbs_fstat_t out;
    memset(&out, 0x66, sizeof out);
    ASSERT_EQ(tbs_fstat_cvt_from_db(&db, 0, &out), c.status) << c.size;
    // A refused conversion must leave the output untouched, down to the last byte of the 0x66
    // pattern.
    if (c.status != 0) {
      tbs_fstat_t untouched;
      memset(&untouched, 0x66, sizeof untouched);
      EXPECT_EQ(memcmp(&out, &untouched, sizeof out), 0);
      continue;
    }
    EXPECT_EQ(out.size, uint32_t(c.size));
    // The sample's ids 5 and 6 do not survive the round trip: they became NOBODY in the database
    // form, which reads back as -2.
    EXPECT_EQ(out.uid, -2);
    EXPECT_EQ(out.gid, -2);
    EXPECT_EQ(out.blksize, 1024u);
    EXPECT_EQ(out.rdev + out.blocks + out.fsid, 0u);
  }

  tbs_fstat_full_t full;
  memset(&full, 0x77, sizeof full);
  tbs_fstat_cvt_to_full(&db, &full);
  EXPECT_EQ(full.rolemap_dbid, 0u);
  tbs_fstat_db_t back;
  memcpy(&back, &db, sizeof back);  // padding bytes as in db
  tbs_fstat_cvt_from_full(&full, &back);
  EXPECT_EQ(memcmp(&back, &db, sizeof db), 0);
}

TEST(TbsFstat, TypeTexts) {
  char buffer[TBS_FTYPE_STR_SIZE];
  EXPECT_STREQ(tbs_ftype_to_str(0, buffer), "null");
  EXPECT_STREQ(tbs_ftype_to_str(2, buffer), "directory");
  EXPECT_STREQ(tbs_ftype_to_str(6, buffer), "named pipe");
  EXPECT_STREQ(tbs_ftype_to_str(9, buffer), "type 9");
}

class TbsFstatTextTest : public qltest::HostTest {};

TEST_F(TbsFstatTextTest, DebuggingTexts) {
  // The expected texts hold local times, so the zone is fixed first; second 100 then prints as
  // 00:01:40.
  set_env("TZ", "UTC");
  tzset();
  tbs_fstat_t s = sample();
  char text[1024];
  EXPECT_EQ(tbs_format_fstat(&s, sizeof text, text), 0);
  EXPECT_EQ(std::string(text),
            "ino: 77; type: 1; mode: 0644; uid: 5; gid: 6\nnlink: 2; size: 4294967280; blsz: 0; "
            "blks: 0 fsid: 0; rdev 0\natime: Thu Jan  1 00:01:40 1970\nmtime: Thu Jan  1 "
            "00:03:20 1970\nctime: Thu Jan  1 00:03:20 1970");
  tbs_fstat_db_t db;
  tbs_fstat_cvt_to_db(&s, 0, &db);
  db.size = 5000000000LL;
  EXPECT_EQ(tbs_format_fstat_db(&db, sizeof text, text), 0);
  EXPECT_NE(std::string(text).find("usid: NOBODY\ngsid: NOBODY\nnlink: 2; size: 5000000000\n"),
            std::string::npos)
      << text;
  // The microseconds follow the point without padding: (200.9) means 200 seconds and 9
  // microseconds, not nine tenths.
  EXPECT_EQ(tbs_format_fstat_db_new(&db, sizeof text, 1, text), 0);
  // Every time shown keeps its newline but the last.
  EXPECT_NE(std::string(text).find("size: 5000000000\natime: Thu Jan  1 00:01:40 1970\n       "
                                   "(100.1)\nmtime: Thu Jan  1 00:03:20 1970\n       (200.9)\n"
                                   "ctime: Thu Jan  1 00:03:20 1970\n       (200.3)"),
            std::string::npos)
      << text;
  char small[10];
  // A short buffer returns 1 but still holds a terminated beginning of the text, here 9 characters
  // and the null.
  EXPECT_EQ(tbs_format_fstat_db(&db, sizeof small, small), 1);
  EXPECT_EQ(strlen(small), 9u);
  tbs_fstat_full_t full;
  tbs_fstat_cvt_to_full(&db, &full);
  full.rolemap_dbid = 0x2a;
  EXPECT_EQ(tbs_format_fstat_full(&full, sizeof text, text), 0);
  EXPECT_NE(std::string(text).find("rolemap dbid: 0x2a\n"), std::string::npos) << text;
  EXPECT_EQ(tbs_format_fstat_full(&full, 20, text), 1);
}

class TbsFstatFileTest : public qltest::HostTest {};

TEST_F(TbsFstatFileTest, LocalStatusAndAccess) {
  host().write_file("drive_c/f", "12345");
  ASSERT_EQ(mkfifo((host().path() + "/drive_c/p").c_str(), 0644), 0);
  tbs_fstat_db_t db;
  int error = 0;
  ASSERT_EQ(tbs_get_fstat_db("C:\\f", 0, &db, &error), 0);
  EXPECT_EQ(db.type, TBS_FTYPE_FILE);
  EXPECT_EQ(db.size, 5);
  // The inode number is reported as 0 for a local file, although the host file has one.
  EXPECT_EQ(db.ino, 0u);
  EXPECT_TRUE(credutl_sid_eq(&db.usid, &CREDUTL_SID_NOBODY));
  EXPECT_EQ(db.atime.tv_usec, 0);
  ASSERT_EQ(tbs_get_fstat_db("C:\\p", 0, &db, &error), 0);
  EXPECT_EQ(db.type, TBS_FTYPE_FIFO);
  // The return value only signals failure; the errno value comes back through the last argument.
  EXPECT_EQ(tbs_get_fstat_db("C:\\missing", 0, &db, &error), 1);
  EXPECT_EQ(error, ENOENT);
  // A link is a link only when the status is asked not to follow it.
  ASSERT_EQ(symlink("f", (host().path() + "/drive_c/l").c_str()), 0);
  ASSERT_EQ(tbs_get_fstat_db("C:\\l", 0, &db, &error), 0);
  EXPECT_EQ(db.type, TBS_FTYPE_FILE);
  ASSERT_EQ(tbs_get_fstat_db("C:\\l", 1, &db, &error), 0);
  EXPECT_EQ(db.type, TBS_FTYPE_SYMLINK);

  // The owner is judged by the owner bits alone, in a child (credentials are kept per process).
  qltest::ChildResult r = qltest::run_child([] {
    credutl_sid_credentials_t mine;
    CHILD_CHECK_EQ(credutl_get_sid_credentials(&mine), 0);
    tbs_fstat_db_t rec{};
    rec.usid = mine.usid;
    rec.gsid = mine.gsid;
    // Group and others have every right here, yet the owner gets 0, so the classes are not added
    // together.
    rec.mode = 0077;
    int access = -1, err = 0;
    CHILD_CHECK_EQ(tbs_access_fstat(&rec, &access, &err), 0);
    CHILD_CHECK_EQ(access, 0);
    rec.mode = 0500;
    CHILD_CHECK_EQ(tbs_access_fstat(&rec, &access, &err), 0);
    CHILD_CHECK_EQ(access, 5);
    rec.usid = CREDUTL_SID_DONTCARE;
    rec.gsid = CREDUTL_SID_DONTCARE;
    // With neither SID naming the caller, the bits for others decide: 3 is write (2) plus execute
    // (1).
    rec.mode = 0003;
    CHILD_CHECK_EQ(tbs_access_fstat(&rec, &access, &err), 0);
    CHILD_CHECK_EQ(access, 3);
    return 0;
  });
  EXPECT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
