#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "alloc_fault.h"
#include "host/host.h"
#include "host_fixture.h"
#include "nt/ntsysq.h"
#include "win32_expect.h"

namespace {

class NtSysqTest : public qltest::HostTest {
 protected:
  void SetUp() override {
    qltest::HostTest::SetUp();
    std::filesystem::create_directories(host().path() + "/drive_c/dir");
    std::filesystem::create_directories(host().path() + "/share");
    host().set_setting("share.proj", host().path() + "/share");
  }
};

TEST_F(NtSysqTest, FileSystemKindByTheVolumesName) {
  struct Case {
    const char *volume;  // host.conf's name for C:, or nullptr for none
    int kind;
  };
  const Case cases[] = {
      {nullptr, NT_FS_NTFS}, {"NTFS", NT_FS_NTFS}, {"FAT", NT_FS_FAT},   {"FAT32", NT_FS_FAT},
      {"HPFS", NT_FS_HPFS},  {"CDFS", NT_FS_CDFS}, {"UDF", NT_FS_OTHER}, {"fat", NT_FS_OTHER},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.volume ? c.volume : "(none)");
    if (c.volume) host().set_setting("volume.C", c.volume);
    for (const char *path : {"C:\\", "C:\\dir\\file.txt", "c:/dir", "\\\\?\\C:\\dir"}) {
      SCOPED_TRACE(path);
      int kind = -1;
      EXPECT_EQ(nt_get_fs_type(path, &kind), 0);
      EXPECT_EQ(kind, c.kind);
    }
  }
}

TEST_F(NtSysqTest, SharesAndFailures) {
  host().set_setting("volume.proj", "FAT");
  int kind = -1;
  EXPECT_EQ(nt_get_fs_type("\\\\localhost\\proj\\a\\b", &kind), 0);
  EXPECT_EQ(kind, NT_FS_FAT);
  EXPECT_EQ(nt_get_fs_type("//localhost/proj", &kind), 0);
  EXPECT_EQ(kind, NT_FS_FAT);
  for (const char *path : {"Q:\\x", "\\\\localhost\\nope\\x", "\\\\otherhost\\proj\\x"}) {
    SCOPED_TRACE(path);
    kind = -1;
    EXPECT_EQ(nt_get_fs_type(path, &kind), -1);
    EXPECT_EQ(kind, NT_FS_OTHER);
  }
}

// The volume table is read from host.conf and kept until the file changes.  Running out of
// memory while it is read fails the call; it never reads as a settings file without the
// volume's line, whose kind would be the default.
TEST_F(NtSysqTest, RunningOutOfMemoryNeverGivesTheDefaultKind) {
  // Lines long enough that reading each one needs memory, before the one that counts.
  for (int i = 0; i < 4; ++i)
    host().set_setting("note." + std::to_string(i), std::string(40, 'x'));
  host().set_setting("volume.C", "FAT");
  const std::string conf = host().path() + "/host.conf";
  int kind = -1;
  qltest::fail_each_allocation(
      [&] {
        // Touched without memory, so that every run reads the table again.
        utimensat(AT_FDCWD, conf.c_str(), nullptr, 0);
        kind = -1;
        return nt_get_fs_type("C:\\dir", &kind);
      },
      [&](int rc) {
        if (rc == 0) {
          EXPECT_EQ(kind, NT_FS_FAT);
          return;
        }
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(kind, NT_FS_OTHER);
        EXPECT_WIN32(host_get_last_error(), NT_ERROR_NOT_ENOUGH_MEMORY);
      });
  EXPECT_EQ(nt_get_fs_type("C:\\dir", &kind), 0);
  EXPECT_EQ(kind, NT_FS_FAT);
}

}  // namespace
