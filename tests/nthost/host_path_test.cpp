/*
 * Checks how Windows path text is resolved, mapped to Linux paths and read back. The fixture
 * builds a root with drives C: and D: and one share; the tests then make full paths from the
 * current directories, map them to Linux paths, and turn Linux paths into drive paths again. The
 * Linux working directory is state of the whole process that these calls both read and change, so
 * tests set it before using relative paths and the fixture puts it back at the end.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <optional>
#include <string>

#include "host/host.h"
#include "cwd_guard.h"
#include "host_fixture.h"
#include "host_text.h"
#include "win32_expect.h"

namespace {

using qltest::W;
using qltest::U;

// The Windows form of a Linux directory on Z:.
std::string on_z(const std::string &host_path) {
  // Only separators change, so "/tmp/x" becomes "Z:\tmp\x".
  std::string out = "Z:";
  for (char c : host_path) out += c == '/' ? '\\' : c;
  return out;
}

// A host root with drive D: and share "proj", computer name QLTESTPC, and the Linux working
// directory restored afterwards.
class HostPathTest : public qltest::HostTest {
 protected:
  void SetUp() override {
    qltest::HostTest::SetUp();
    // Taken before a test can change directory. The optional lets TearDown drop the guard at a
    // chosen moment, ahead of the base class's own clean-up.
    cwd_guard_.emplace();
    root_ = host().path();
    std::filesystem::create_directories(root_ + "/d/dd");
    std::filesystem::create_directories(root_ + "/share/dir");
    std::filesystem::create_directories(root_ + "/drive_c/work/sub");
    host().set_setting("computer.name", "QLTESTPC");
    host().set_setting("drive.D", root_ + "/d");
    host().set_setting("share.proj", root_ + "/share");
  }
  void TearDown() override {
    cwd_guard_.reset();  // back out of the root before it goes
    qltest::HostTest::TearDown();
  }

  // A failure comes back as "<fail N>" with the last error, so it shows up in the text of a failed
  // comparison. A result of 1024 or more is the size needed, not a length, and the buffer then
  // holds no path.
  static std::string full(const std::string &path) {
    std::u16string w = W(path);
    char16_t buf[1024];
    uint32_t n = host_get_full_path_name(w.c_str(), 1024, buf);
    if (n == 0 || n >= 1024) return "<fail " + std::to_string(host_get_last_error()) + ">";
    return U(std::u16string(buf, n));
  }
  static std::string cwd() {
    char16_t buf[1024];
    uint32_t n = host_get_current_directory(1024, buf);
    if (n == 0 || n >= 1024) return "<fail " + std::to_string(host_get_last_error()) + ">";
    return U(std::u16string(buf, n));
  }
  static bool set_cwd(const std::string &path) {
    return host_set_current_directory(W(path).c_str());
  }
  // Gives the error code itself, not a flag, so callers compare it directly with NT_ERROR_SUCCESS
  // and need not read the last error.
  static uint32_t to_linux(const std::string &path, std::string *out) {
    return host_to_linux_path(W(path).c_str(), out);
  }

  // Linux path of the host root; the expected mappings are built by appending to it.
  std::string root_;
  std::optional<qltest::CwdGuard> cwd_guard_;
};

struct PathCase {
  const char *path;
  const char *expected;
};

TEST_F(HostPathTest, FullPathFollowsWindowsRules) {
  // C: is set last and so is the current drive, while D: remembers its root. That is why "D:foo"
  // gives "D:\foo" but plain "foo\bar" lands below C:\work\sub.
  ASSERT_TRUE(set_cwd("D:\\"));
  ASSERT_TRUE(set_cwd("C:\\work\\sub"));
  // ".." stops at the root of the drive or share. One trailing period goes from any name, but
  // "a..." in the middle stays, and trailing spaces go only at the very end of the path. A drive
  // with no directory of its own, such as Q:, starts from its root. The "\\?\" form written with
  // backslashes passes untouched, while "//?/" is cleaned up even though it comes out as "\\?\".
  static const PathCase kCases[] = {
      {"C:\\a\\b", "C:\\a\\b"},
      {"c:/a/b", "c:\\a\\b"},
      {"C:\\a/b\\\\c//d", "C:\\a\\b\\c\\d"},
      {"C:\\a\\..\\..\\..\\b", "C:\\b"},
      {"C:\\a\\.\\b\\", "C:\\a\\b\\"},
      {"C:\\a\\b\\.", "C:\\a\\b"},
      {"C:\\a\\b\\..", "C:\\a"},
      {"C:\\a\\..", "C:\\"},
      {"C:\\a\\b.", "C:\\a\\b"},
      {"C:\\a\\b. . ", "C:\\a\\b"},
      {"C:\\a.\\b", "C:\\a\\b"},
      {"C:\\a...\\b", "C:\\a...\\b"},
      {"C:\\a \\", "C:\\a \\"},
      {"C:\\a \\b", "C:\\a \\b"},
      {"C:\\a\\b ", "C:\\a\\b"},
      {"C:\\a.b\\c d", "C:\\a.b\\c d"},
      {"C:\\a\\...x", "C:\\a\\...x"},
      {"C:", "C:\\work\\sub"},
      {"c:", "C:\\work\\sub"},
      {"C:foo", "C:\\work\\sub\\foo"},
      {"C:..\\x", "C:\\work\\x"},
      {"D:foo", "D:\\foo"},
      {"Q:foo\\..\\..\\bar", "Q:\\bar"},
      {"\\foo", "C:\\foo"},
      {"/foo/bar", "C:\\foo\\bar"},
      {"foo\\bar", "C:\\work\\sub\\foo\\bar"},
      {"foo/bar/", "C:\\work\\sub\\foo\\bar\\"},
      {".", "C:\\work\\sub"},
      {"..", "C:\\work"},
      {"..\\..\\..\\..", "C:\\"},
      {"\\\\srv\\shr", "\\\\srv\\shr"},
      {"\\\\srv\\shr\\", "\\\\srv\\shr\\"},
      {"\\\\srv\\shr\\a\\..", "\\\\srv\\shr"},
      {"\\\\srv\\shr\\a\\..\\..\\..\\b", "\\\\srv\\shr\\b"},
      {"//srv/shr/x/./y", "\\\\srv\\shr\\x\\y"},
      {"\\/srv\\shr", "\\\\srv\\shr"},
      {"\\\\?\\C:\\a\\..\\b/c", "\\\\?\\C:\\a\\..\\b/c"},
      {"\\\\.\\pipe\\x", "\\\\.\\pipe\\x"},
      {"\\\\.\\C:\\a\\..\\b", "\\\\.\\C:\\b"},
      {"//?/C:/a/../b", "\\\\?\\C:\\b"},
      {"\\\\.", "\\\\.\\"},
  };
  for (const PathCase &c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(full(c.path), c.expected);
  }
}

// A last name made only of periods and spaces goes, but the separator before it stays; "."
// and ".." are still the directory and its parent.
TEST_F(HostPathTest, LastNameOfPeriodsAndSpacesLeavesItsSeparator) {
  ASSERT_TRUE(set_cwd("C:\\work\\sub"));
  // The exact text decides: "c:/test/.." goes up to "c:\", while "c:/test/..  " with spaces after
  // it is a name that is dropped, leaving "c:\test\".
  static const PathCase kCases[] = {
      {"c:/test/..  ", "c:\\test\\"},
      {"c:/test/  ....   ..   ", "c:\\test\\"},
      {"C:\\windows\\...", "C:\\windows\\"},
      {"C:\\windows\\ ", "C:\\windows\\"},
      {"C:\\windows\\. ", "C:\\windows\\"},
      {"C:\\a\\..\\...", "C:\\"},
      {"C:\\...", "C:\\"},
      {"...", "C:\\work\\sub\\"},
      {"\\\\srv\\shr\\...", "\\\\srv\\shr\\"},
      {"\\\\.\\pipe\\x\\..", "\\\\.\\pipe"},
      {"\\\\.\\pipe\\ .", "\\\\.\\pipe\\"},
      // Not the last name of periods and spaces: unchanged rules.
      {"c:/test/..", "c:\\"},
      {"c:\\test\\.", "c:\\test"},
      {"c:\\test\\x\\..", "c:\\test"},
      {"c:\\test\\x. .", "c:\\test\\x"},
      {"c:\\test\\...\\", "c:\\test\\...\\"},
  };
  for (const PathCase &c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(full(c.path), c.expected);
  }
  std::string out;
  // The space after ".." makes it such a dropped name, so the mapping stays in sub and does not
  // climb to work.
  ASSERT_WIN32(to_linux("C:\\work\\sub\\.. ", &out), NT_ERROR_SUCCESS);
  EXPECT_EQ(out, root_ + "/drive_c/work/sub");
}

TEST_F(HostPathTest, FullPathRefusesNullAndEmpty) {
  char16_t buf[16];
  // Both calls return 0, so only the last error tells a null path from an empty one.
  EXPECT_EQ(host_get_full_path_name(nullptr, 16, buf), 0u);
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(host_get_full_path_name(u"", 16, buf), 0u);
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_INVALID_NAME);
}

TEST_F(HostPathTest, FullPathAnswersTheSizeNeededWhenTheBufferIsShort) {
  const std::u16string path = u"C:\\abc";  // 6 characters
  char16_t buf[8] = {u'x', u'x', u'x', u'x', u'x', u'x', u'x', u'x'};
  // A short buffer answers the size with the terminator, 6 + 1 = 7; one that fits answers the
  // length without it, 6. Callers can therefore take a nonzero result below the size they passed
  // as success.
  EXPECT_EQ(host_get_full_path_name(path.c_str(), 0, nullptr), 7u);
  // Room for the six characters but not for the terminator still counts as short, and nothing is
  // written.
  EXPECT_EQ(host_get_full_path_name(path.c_str(), 6, buf), 7u);
  EXPECT_EQ(buf[0], u'x');
  EXPECT_EQ(host_get_full_path_name(path.c_str(), 7, buf), 6u);
  EXPECT_EQ(std::u16string(buf), path);
  // In place, the buffer holding the path.
  EXPECT_EQ(host_get_full_path_name(buf, 8, buf), 6u);
  EXPECT_EQ(std::u16string(buf), path);
}

TEST_F(HostPathTest, EachDriveKeepsItsOwnCurrentDirectory) {
  // Setting C: afterwards must not disturb what D: remembers, so "D:foo" still resolves below \dd.
  ASSERT_TRUE(set_cwd("D:\\dd"));
  ASSERT_TRUE(set_cwd("C:\\work"));
  EXPECT_EQ(cwd(), "C:\\work");
  EXPECT_EQ(full("D:foo"), "D:\\dd\\foo");
  EXPECT_EQ(full("D:"), "D:\\dd");
  EXPECT_EQ(full("C:foo"), "C:\\work\\foo");
  // A bare "D:" returns to the directory that drive remembers, \dd, not to its root, and C: keeps
  // \work in turn.
  ASSERT_TRUE(set_cwd("D:"));
  EXPECT_EQ(cwd(), "D:\\dd");
  EXPECT_EQ(full("C:sub"), "C:\\work\\sub");
}

TEST_F(HostPathTest, CurrentDirectoryOnAShareReadsAsTheShare) {
  // The separator at the end is dropped from the stored directory. The root here is the server and
  // share together, so "\x" starts there and ".." cannot climb past it.
  ASSERT_TRUE(set_cwd("\\\\localhost\\proj\\dir\\"));
  EXPECT_EQ(cwd(), "\\\\localhost\\proj\\dir");
  EXPECT_EQ(full("\\x"), "\\\\localhost\\proj\\x");
  EXPECT_EQ(full("..\\..\\y"), "\\\\localhost\\proj\\y");
  // The Linux working directory has to move as well, to the directory behind the share.
  char buf[PATH_MAX];
  ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
  EXPECT_EQ(std::string(buf), root_ + "/share/dir");
}

TEST_F(HostPathTest, LinuxWorkingDirectoryReadsAsItsDrive) {
  // chdir goes around the host calls, so these answers must come from the Linux working directory
  // and not from the last one set through the host.
  ASSERT_EQ(chdir((root_ + "/drive_c/work").c_str()), 0);
  EXPECT_EQ(cwd(), "C:\\work");
  ASSERT_EQ(chdir((root_ + "/d").c_str()), 0);
  EXPECT_EQ(cwd(), "D:\\");
  // The host root lies above both C: and D:, so only Z:, which covers the whole file system, can
  // name it.
  ASSERT_EQ(chdir(root_.c_str()), 0);
  EXPECT_EQ(cwd(), on_z(root_));
  EXPECT_EQ(full("sub\\f"), on_z(root_) + "\\sub\\f");
}

TEST_F(HostPathTest, SettingTheCurrentDirectoryFailsLikeWindows) {
  ASSERT_TRUE(set_cwd("C:\\work"));
  host().write_file("drive_c/work/file.txt", "x");
  // Each failure has its own code: a missing directory, a path that is a file, a drive that is not
  // mapped, and a null pointer.
  EXPECT_FALSE(set_cwd("C:\\work\\missing"));
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(set_cwd("file.txt"));
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_DIRECTORY);
  EXPECT_FALSE(set_cwd("Q:\\"));
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_INVALID_DRIVE);
  EXPECT_FALSE(host_set_current_directory(nullptr));
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_INVALID_PARAMETER);
  // None of the failed calls may have moved the current directory.
  EXPECT_EQ(cwd(), "C:\\work");
}

TEST_F(HostPathTest, CurrentDirectoryAnswersTheSizeNeededWhenTheBufferIsShort) {
  ASSERT_TRUE(set_cwd("C:\\work"));  // 7 characters
  char16_t buf[8];
  // Seven characters need eight places, so a size of 7 is still one short and answers 8, while a
  // size of 8 answers 7.
  EXPECT_EQ(host_get_current_directory(0, nullptr), 8u);
  EXPECT_EQ(host_get_current_directory(7, buf), 8u);
  EXPECT_EQ(host_get_current_directory(8, buf), 7u);
  EXPECT_EQ(std::u16string(buf), u"C:\\work");
}

TEST_F(HostPathTest, WindowsPathsMapThroughDrivesAndShares) {
  // D: is put at its root so that "d:" alone maps to the drive's own directory.
  ASSERT_TRUE(set_cwd("D:\\"));
  ASSERT_TRUE(set_cwd("C:\\work"));
  const std::string c = root_ + "/drive_c";
  // Targets such as C:\a\b do not exist, so mapping works on names alone. Server and share names
  // match in any case, and the computer's own name works like localhost. ".." stays inside the
  // drive or share even in the "\\?\" form: "\\localhost\proj\..\..\..\etc" ends in the share's
  // own etc, not in /etc.
  const struct {
    const char *path;
    std::string expected;
  } kCases[] = {
      {"Z:\\", "/"},
      {"z:\\usr\\lib", "/usr/lib"},
      {"C:\\", c},
      {"C:\\a\\b", c + "/a/b"},
      {"c:/a/../../b", c + "/b"},
      {"C:\\a\\b\\", c + "/a/b"},
      {"foo", c + "/work/foo"},
      {"\\foo", c + "/foo"},
      {"D:\\x", root_ + "/d/x"},
      {"d:", root_ + "/d"},
      {"\\\\localhost\\proj\\f", root_ + "/share/f"},
      {"\\\\QLTESTPC\\PROJ\\dir\\f", root_ + "/share/dir/f"},
      {"//qltestpc/proj", root_ + "/share"},
      {"\\\\localhost\\proj\\..\\..\\..\\etc", root_ + "/share/etc"},
      {"\\\\?\\C:\\a\\..\\..\\b", c + "/b"},
      {"\\\\?\\C:", c},
      {"\\\\?\\UNC\\localhost\\proj\\f", root_ + "/share/f"},
      {"\\\\.\\C:\\x", c + "/x"},
      // The long form skips the full path's clean-up; the mapping still drops "." and empty names.
      {"\\\\?\\C:\\a.b\\c d", c + "/a.b/c d"},
      {"\\\\?\\C:\\a\\.\\b", c + "/a/b"},
      {"\\\\?\\C:\\a\\\\b", c + "/a/b"},
      {"\\\\?\\C:\\a/b\\", c + "/a/b"},
      {"\\\\?\\Z:\\...\\x", "/.../x"},
      {"\\\\?\\C:\\caf\xc3\xa9\\x", c + "/caf\xc3\xa9/x"},
  };
  for (const auto &k : kCases) {
    SCOPED_TRACE(k.path);
    std::string out;
    EXPECT_WIN32(to_linux(k.path, &out), NT_ERROR_SUCCESS);
    EXPECT_EQ(out, k.expected);
  }
}

TEST_F(HostPathTest, UnmappedDrivesSharesAndDevicesDoNotMap) {
  // The code tells which part could not be resolved: the drive, the server, the share or the
  // device.
  const struct {
    const char *path;
    uint32_t error;
  } kCases[] = {
      {"Q:\\x", NT_ERROR_INVALID_DRIVE},
      {"\\\\otherhost.invalid\\proj\\f", NT_ERROR_BAD_NETPATH},
      {"\\\\?\\UNC\\otherhost.invalid\\proj", NT_ERROR_BAD_NETPATH},
      {"\\\\localhost\\nosuch\\f", NT_ERROR_BAD_NET_NAME},
      {"\\\\localhost", NT_ERROR_BAD_NET_NAME},
      {"\\\\.\\pipe\\x", NT_ERROR_FILE_NOT_FOUND},
      {"\\\\?\\Volume{1}\\x", NT_ERROR_PATH_NOT_FOUND},
      {"", NT_ERROR_INVALID_NAME},
  };
  for (const auto &k : kCases) {
    SCOPED_TRACE(k.path);
    // The marker text shows that a failed mapping leaves the caller's string alone.
    std::string out = "untouched";
    EXPECT_WIN32(to_linux(k.path, &out), k.error);
    EXPECT_EQ(out, "untouched");
  }
  std::string out;
  EXPECT_WIN32(host_to_linux_path(nullptr, &out), NT_ERROR_INVALID_PARAMETER);
}

TEST_F(HostPathTest, DriveCIsMadeOnFirstUse) {
  // SetUp has made this directory, so it must go first; mapping a path, without opening anything,
  // then has to bring it back.
  std::filesystem::remove_all(root_ + "/drive_c");
  std::string out;
  ASSERT_WIN32(to_linux("C:\\x", &out), NT_ERROR_SUCCESS);
  EXPECT_TRUE(std::filesystem::is_directory(root_ + "/drive_c"));
}

TEST_F(HostPathTest, DriveSettingsAddAndMoveDrivesButNotZ) {
  std::filesystem::create_directories(root_ + "/elsewhere");
  // A lower-case letter counts, and the directory need not exist. Z: stays at the Linux root
  // whatever the setting says, a relative target gives no drive, and "GH" is not a single letter.
  host().set_setting("drive.e", root_ + "/e");
  host().set_setting("drive.Z", root_ + "/elsewhere");
  host().set_setting("drive.F", "relative/path");
  host().set_setting("drive.GH", root_);
  uint32_t bits = host_logical_drives();
  // Bit 0 stands for A:, so C:, D:, E: and Z: are bits 2, 3, 4 and 25. Bit 5 for F: stays clear.
  EXPECT_EQ(bits, (1u << 2) | (1u << 3) | (1u << 4) | (1u << 25));
  std::string out;
  ASSERT_WIN32(to_linux("E:\\x", &out), NT_ERROR_SUCCESS);
  EXPECT_EQ(out, root_ + "/e/x");
  ASSERT_WIN32(to_linux("Z:\\x", &out), NT_ERROR_SUCCESS);
  EXPECT_EQ(out, "/x");
  EXPECT_WIN32(to_linux("F:\\x", &out), NT_ERROR_INVALID_DRIVE);
  // The last line naming a drive wins.
  host().set_setting("drive.C", root_ + "/elsewhere");
  ASSERT_WIN32(to_linux("C:\\x", &out), NT_ERROR_SUCCESS);
  EXPECT_EQ(out, root_ + "/elsewhere/x");
}

TEST_F(HostPathTest, LinuxPathsReadBackThroughTheLongestDrive) {
  // E: lies inside C:, so a path below nested fits both drives and the longer one has to win.
  host().set_setting("drive.E", root_ + "/drive_c/nested");
  // "drive_cc" begins with the text of "drive_c" but is not below it, so a match must end at a
  // separator. The share has no letter and reads through Z:.
  const struct {
    std::string host_path;
    std::string expected;
  } kCases[] = {
      {"/", "Z:\\"},
      {"/usr/lib", "Z:\\usr\\lib"},
      {"/usr//lib/./x/..", "Z:\\usr\\lib"},
      {root_ + "/drive_c", "C:\\"},
      {root_ + "/drive_c/a/b", "C:\\a\\b"},
      {root_ + "/drive_cc", on_z(root_) + "\\drive_cc"},
      {root_ + "/drive_c/nested/x", "E:\\x"},
      {root_ + "/d", "D:\\"},
      {root_ + "/share/f", on_z(root_) + "\\share\\f"},
  };
  for (const auto &k : kCases) {
    SCOPED_TRACE(k.host_path);
    EXPECT_EQ(U(host_from_linux_path(k.host_path)), k.expected);
  }
}

TEST_F(HostPathTest, DrivePathsSurviveTheRoundTrip) {
  // These are already in clean form with an upper-case letter, because that is the form the way
  // back produces. The last one carries names outside ASCII through both conversions.
  static const char *const kPaths[] = {"C:\\a\\b", "C:\\", "D:\\dd\\x y\\z", "Z:\\usr\\lib",
                                       "C:\\caf\xc3\xa9\\\xe2\x82\xac"};
  for (const char *p : kPaths) {
    SCOPED_TRACE(p);
    std::string host_path;
    ASSERT_WIN32(to_linux(p, &host_path), NT_ERROR_SUCCESS);
    EXPECT_EQ(U(host_from_linux_path(host_path)), p);
  }
}

}  // namespace
