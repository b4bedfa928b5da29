// Blocked streams over plain files and over a tape device of the host root.  The two streams
// are process-wide: every case runs in a child.
#include "ks/mtutl.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "death.h"
#include "host_fixture.h"
#include "nt/unixemu.h"

namespace {

class MtutlTest : public qltest::HostTest {
 protected:
  // Runs body in a child; its result is the child's status (0 success).
  void child(const std::function<int()> &body) {
    qltest::ChildResult r = qltest::run_child(body);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
  }
  std::string linux_path(const std::string &relative) {
    return host().path() + "/drive_c/" + relative;
  }
};

TEST_F(MtutlTest, WritesGoOutInWholeBlocks) {
  host().write_file("drive_c/keep", "");
  const std::string out = linux_path("out");
  child([&] {
    mtutl_fopen();
    FILE *f = fopen(out.c_str(), "wb");
    // No block size: nothing can be written.
    CHILD_CHECK_EQ(mtutl_fwrite("x", 1, 1, f), 0);
    CHILD_CHECK(mtutl_write_flags() & MTUTL_ERROR);
    mtutl_set_blksize(10240);
    mtutl_fopen();
    char data[100];
    memset(data, 'd', sizeof data);
    CHILD_CHECK_EQ(mtutl_fwrite(data, 1, 100, f), 100);
    CHILD_CHECK_EQ(ftell(f), 0);  // still in the block
    CHILD_CHECK_EQ(mtutl_write_full(), 0);
    // Exactly one block in one call goes out at once.
    std::string block(10240, 'b');
    CHILD_CHECK_EQ(mtutl_fwrite(block.data(), 1024, 10, f), 10);
    CHILD_CHECK_EQ(mtutl_write_full(), 0);  // nothing left to pad
    CHILD_CHECK_EQ(mtutl_fwrite("x", 0, 5, f), 5);
    fclose(f);
    // A stream not open for writing.
    FILE *r = fopen(out.c_str(), "rb");
    errno = 0;
    CHILD_CHECK_EQ(mtutl_fwrite("x", 1, 1, r), size_t(-1));
    CHILD_CHECK_EQ(errno, EBADF);
    fclose(r);
    return 0;
  });
  std::string written = qltest::read_file(out);
  ASSERT_EQ(written.size(), 20480u);
  EXPECT_EQ(written.substr(0, 100), std::string(100, 'd'));
  EXPECT_EQ(written.substr(100, 10140), std::string(10140, '\0'));
  EXPECT_EQ(written.substr(10240), std::string(10240, 'b'));
}

TEST_F(MtutlTest, ReadsServeWholeBlocks) {
  std::string data;
  for (int i = 0; i < 3 * 512; ++i) data += char('a' + i % 26);
  host().write_file("drive_c/in", data);
  host().write_file("drive_c/short", std::string(700, 's'));
  const std::string in = linux_path("in"), shortf = linux_path("short");
  child([&] {
    mtutl_set_blksize(512);
    mtutl_fopen();
    FILE *f = fopen(in.c_str(), "rb");
    char buf[2000];
    CHILD_CHECK_EQ(mtutl_fread(buf, 100, 3, f), 3);
    CHILD_CHECK_EQ(memcmp(buf, data.data(), 300), 0);
    CHILD_CHECK_EQ(mtutl_ftell(), 300);
    CHILD_CHECK_EQ(mtutl_fread(buf, 1000, 2, f), 2);  // 1236 bytes left: the second partly
    CHILD_CHECK_EQ(mtutl_ftell(), 3 * 512);
    CHILD_CHECK(!feof(f));
    CHILD_CHECK_EQ(mtutl_fread(buf, 1, 10, f), 0);
    CHILD_CHECK(feof(f));
    CHILD_CHECK(mtutl_read_flags() & MTUTL_END);
    fclose(f);
    // A short block is an error.
    mtutl_fopen();
    FILE *s = fopen(shortf.c_str(), "rb");
    CHILD_CHECK_EQ(mtutl_fread(buf, 1, 1000, s), 512);
    CHILD_CHECK(mtutl_read_flags() & MTUTL_ERROR);
    fclose(s);
    FILE *w = fopen(shortf.c_str(), "ab");
    errno = 0;
    CHILD_CHECK_EQ(mtutl_fread(buf, 1, 1, w), size_t(-1));
    CHILD_CHECK_EQ(errno, EBADF);
    fclose(w);
    return 0;
  });
}

TEST_F(MtutlTest, StreamsNeedTheirState) {
  EXPECT_DEATH(mtutl_fwrite("x", 1, 1, stdout), "wfp != NULL");
  EXPECT_DEATH(mtutl_fread(nullptr, 1, 1, stdin), "rfp != NULL");
}

TEST_F(MtutlTest, TapeOperations) {
  host().set_setting("tape.not_ready", "2");
  host().write_file("dev/TAPE0", std::string(1024, 't'));
  host().write_file("drive_c/plain", "p");
  child([] {
    FILE *tape = unix_nt_fopen("\\\\.\\TAPE0", "r+b");
    CHILD_CHECK_NE(tape, nullptr);
    mtutl_set_blksize(512);
    mtutl_fopen();
    char buf[600];
    CHILD_CHECK_EQ(mtutl_fread(buf, 1, 600, tape), 600);
    CHILD_CHECK_EQ(mtutl_rewind(-1, tape), 0);
    CHILD_CHECK_EQ(mtutl_ftell(), 0);
    CHILD_CHECK_EQ(mtutl_fread(buf, 1, 10, tape), 10);
    CHILD_CHECK_EQ(buf[0], 't');
    CHILD_CHECK_EQ(mtutl_flush(-1, tape), 0);
    CHILD_CHECK_EQ(mtutl_prepare(fileno(tape)), 0);
    fclose(tape);
    // Tape calls on a plain file fail.
    FILE *plain = unix_nt_fopen("C:\\plain", "r+b");
    errno = 0;
    CHILD_CHECK_EQ(mtutl_rewind(-1, plain), 1);
    CHILD_CHECK_EQ(errno, EINVAL);
    CHILD_CHECK_EQ(mtutl_flush(-1, plain), 1);
    fclose(plain);
    CHILD_CHECK_EQ(mtutl_rewind(-1, nullptr), 1);
    return 0;
  });
  EXPECT_EQ(qltest::read_file(host().path() + "/dev/TAPE0.log"),
            "status not-ready\nstatus not-ready\nstatus ready\nrewind\nfilemark\nstatus ready\n");
}

}  // namespace
