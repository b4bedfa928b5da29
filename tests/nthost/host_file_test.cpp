/*
 * Checks the host layer's Windows-style file, search, volume, time, console and run-time calls
 * against real files on Linux. The file tests share a pattern: set up files through plain Linux
 * paths, call the host layer with a Windows path, then compare the result, the last error or
 * errno, and what is left on disk. The fixture ties the two sides together by mapping drive
 * letters and a share to directories under one host root, which must be in place before a path is
 * used. Several tests swap in a hand-driven clock, fork a child or make allocations fail, and they
 * put the process back in order before they end.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/host_conin.h"
#include "host/host_file.h"
#include "host/host_time.h"
#include "host/host_uilang.h"
#include "alloc_fault.h"
#include "child_check.h"
#include "host_fixture.h"
#include "host_text.h"
#include "win32_expect.h"

namespace {

namespace fs = std::filesystem;

using qltest::W;
using qltest::U;

// The high half is widened to 64 bits before the shift, since shifting a 32-bit value by 32 would
// be undefined.
int64_t ticks(const nt_filetime_t &ft) { return int64_t((uint64_t(ft.high) << 32) | ft.low); }
// Turns Unix seconds into file time: one second is 10,000,000 ticks of 100 ns, and
// HOST_EPOCH_FILETIME is the tick count at the start of 1970.
int64_t ticks_of_seconds(int64_t s) { return s * 10000000 + HOST_EPOCH_FILETIME; }

// A host root with C: (its default place), D: on another directory, and share "tools".
class HostFileTest : public qltest::HostTest {
 protected:
  // The base fixture goes first because host().path() is used right after it. C: gets a directory
  // but no setting, so tests on C: also rely on the default mapping, while D: and the share exist
  // only through their settings.
  void SetUp() override {
    qltest::HostTest::SetUp();
    c_ = host().path() + "/drive_c";
    d_ = host().path() + "/drive_d";
    fs::create_directories(c_);
    fs::create_directories(d_);
    fs::create_directories(host().path() + "/tools");
    host().set_setting("drive.D", d_);
    host().set_setting("share.tools", host().path() + "/tools");
  }

  static void write(const std::string &host_path, const std::string &text) {
    qltest::write_file(host_path, text);
  }
  static std::string read(const std::string &host_path) { return qltest::read_file(host_path); }
  // Gives the permission bits without the file type. A failed stat gives 0, so a missing file
  // fails a comparison with a real mode.
  static mode_t mode_of(const std::string &host_path) {
    struct stat st;
    return stat(host_path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
  static uint32_t attrs(const std::string &path) {
    return host_get_file_attributes(W(path).c_str());
  }
  static bool set_attrs(const std::string &path, uint32_t a) {
    return host_set_file_attributes(W(path).c_str(), a);
  }
  // Marks a Linux path in use: `count` refusals, or "*" for every attempt.
  void in_use(const std::string &host_path, const std::string &count) {
    // The directory may not exist yet, and ofstream would not create it. Lines are appended, so
    // several paths can be marked in one test, and the temporary stream closes at the end of the
    // statement, so the entry is on disk before the next host call.
    fs::create_directories(host().path() + "/files");
    std::ofstream(host().path() + "/files/in_use", std::ios::app) << count << " " << host_path
                                                                  << "\n";
  }
  // What is left of the record after the host layer has used up refusals; an empty string means
  // that no entry is left.
  std::string in_use_record() { return read(host().path() + "/files/in_use"); }

  // Linux directories behind C: and D:, without a trailing slash, so tests append "/name".
  std::string c_, d_;
};

// Read-only lives in the file's mode, while hidden, system and archive have no Linux counterpart
// and come from the record. The test sets both kinds together, then takes them away in two steps.
TEST_F(HostFileTest, AttributesMapToTheOwnerWriteBitAndTheRecord) {
  write(c_ + "/a.txt", "x");
  // Sets an exact mode whatever the umask was, so the octal values checked below are fixed.
  chmod((c_ + "/a.txt").c_str(), 0664);
  EXPECT_EQ(attrs("C:\\a.txt"), HOST_FILE_ATTRIBUTE_NORMAL);
  uint32_t all = HOST_FILE_ATTRIBUTE_READONLY | HOST_FILE_ATTRIBUTE_HIDDEN |
                 HOST_FILE_ATTRIBUTE_SYSTEM | HOST_FILE_ATTRIBUTE_ARCHIVE;
  ASSERT_TRUE(set_attrs("C:\\a.txt", all));
  EXPECT_EQ(attrs("C:/a.txt"), all);
  // 0664 without the owner's write bit 0200 is 0464; the group keeps its write bit.
  EXPECT_EQ(mode_of(c_ + "/a.txt"), 0464u);  // only the owner's write bit is read-only
  // The same file through Z: has the same attributes.
  EXPECT_EQ(attrs("Z:" + c_ + "/a.txt"), all);
  // Setting attributes replaces the whole set rather than adding to it: read-only is not named
  // here, so the owner's write bit comes back and 0464 turns into 0664 again.
  ASSERT_TRUE(set_attrs("C:\\a.txt", HOST_FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(attrs("C:\\a.txt"), HOST_FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(mode_of(c_ + "/a.txt"), 0664u);
  // NORMAL stands for no attribute at all, so setting it clears the hidden bit, and a file without
  // any bits reads back as NORMAL rather than 0.
  ASSERT_TRUE(set_attrs("C:\\a.txt", HOST_FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(attrs("C:\\a.txt"), HOST_FILE_ATTRIBUTE_NORMAL);
  fs::create_directories(c_ + "/dir");
  EXPECT_EQ(attrs("C:\\dir"), HOST_FILE_ATTRIBUTE_DIRECTORY);
  // The next three failures return the same value and differ only in the last error: a missing
  // last part is "file not found", a missing directory on the way is "path not found", and a wild
  // card is an invalid name.
  EXPECT_EQ(attrs("C:\\missing"), HOST_INVALID_FILE_ATTRIBUTES);
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(attrs("C:\\missing\\x"), HOST_INVALID_FILE_ATTRIBUTES);
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(attrs("C:\\a*.txt"), HOST_INVALID_FILE_ATTRIBUTES);
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_INVALID_NAME);
}

// The attribute record is not looked at on every status: a change through the host layer, in
// this process or another, shows at once; one made by hand shows at the once-a-second look or
// after the reload call; a record that is there but cannot be read now (no descriptor left)
// keeps the bits already read, and the next call reads it once it can.
int64_t record_clock_now = 0;
// Counts in nanoseconds. It stands still until a test moves it, so the once-a-second look happens
// exactly when the test wants it.
int64_t record_clock() { return record_clock_now; }

TEST_F(HostFileTest, RecordChangesShowAtOnceOrAtTheLookAndAnUnreadableRecordKeepsItsBits) {
  write(c_ + "/a.txt", "x");
  // The starting value is arbitrary but well above zero, about 1100 seconds; only the steps added
  // later matter.
  record_clock_now = int64_t(1) << 40;
  host_set_settings_clock(record_clock);
  struct stat st;
  // The record names a file by device and inode number, not by path, so a line written by hand
  // needs both.
  ASSERT_EQ(stat((c_ + "/a.txt").c_str(), &st), 0);
  const std::string record = host().path() + "/files/attributes";
  // Rewrites the whole record with a single line: device and inode in decimal, then the bits in
  // hexadecimal. The stream closes at the end of the statement, so the file is complete when the
  // lambda returns.
  auto by_hand = [&](uint32_t bits) {
    std::ofstream(record) << st.st_dev << " " << st.st_ino << " " << std::hex << bits << "\n";
  };
  // Makes this process read the state before anything changes it; the later checks then show that
  // a changed record replaces bits already known.
  EXPECT_EQ(attrs("C:\\a.txt"), HOST_FILE_ATTRIBUTE_NORMAL);
  const pid_t pid = qltest::fork_child();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    CHILD_CHECK(set_attrs("C:\\a.txt", HOST_FILE_ATTRIBUTE_HIDDEN));
    // Leaves without running the parent's exit handlers or flushing its copied output buffers in
    // the child.
    _exit(0);
  }
  // The child must have finished before the parent looks, otherwise the next check would race with
  // its change.
  ASSERT_EQ(qltest::wait_child(pid, nullptr), pid);
  EXPECT_EQ(attrs("C:\\a.txt"), HOST_FILE_ATTRIBUTE_HIDDEN) << "another process's change";
  ASSERT_TRUE(set_attrs("C:\\a.txt", HOST_FILE_ATTRIBUTE_SYSTEM));
  EXPECT_EQ(attrs("C:\\a.txt"), HOST_FILE_ATTRIBUTE_SYSTEM) << "this process's change";

  by_hand(HOST_FILE_ATTRIBUTE_ARCHIVE);
  // 999,000,000 ns is one millisecond short of a second, so the hand-made change must still be
  // unseen. The 1,000,000 ns added next complete the second and make the look due.
  record_clock_now += 999000000;
  EXPECT_EQ(attrs("C:\\a.txt"), HOST_FILE_ATTRIBUTE_SYSTEM) << "looked at within the second";
  record_clock_now += 1000000;
  EXPECT_EQ(attrs("C:\\a.txt"), HOST_FILE_ATTRIBUTE_ARCHIVE) << "a change by hand";
  by_hand(HOST_FILE_ATTRIBUTE_HIDDEN);
  // The clock has not moved since the last look, so only the reload can bring this change in.
  host_reload_settings();
  EXPECT_EQ(attrs("C:\\a.txt"), HOST_FILE_ATTRIBUTE_HIDDEN) << "a change by hand, reloaded";

  // Runs in a child because using up every descriptor would cripple the test process. The child
  // starts with the HIDDEN bits its parent has just read.
  qltest::ChildResult r = qltest::run_child([&] {
    // The record is written and the reload asked for while descriptors are still free, because the
    // stream needs one. What remains for the starved calls is the read itself.
    by_hand(HOST_FILE_ATTRIBUTE_SYSTEM);
    host_reload_settings();
    const std::vector<int> held = qltest::take_every_descriptor();
    CHILD_CHECK_EQ(attrs("C:\\a.txt"), HOST_FILE_ATTRIBUTE_HIDDEN);
    // Asked twice, because the first failed read must neither drop the old bits nor count as
    // having read the record.
    CHILD_CHECK_EQ(attrs("C:\\a.txt"), HOST_FILE_ATTRIBUTE_HIDDEN);
    for (int fd : held) close(fd);
    // No clock step and no second reload come before this: the read that failed is still owed and
    // happens as soon as a descriptor is free.
    CHILD_CHECK_EQ(attrs("C:\\a.txt"), HOST_FILE_ATTRIBUTE_SYSTEM);
    return 0;
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.err;
  // Hands timing back to the default clock, so later tests in this process do not run on one that
  // stands still.
  host_set_settings_clock(nullptr);
}

// The file calls follow a drive moved in the settings, also on the very name they used just
// before: at once after a reload, and at the once-a-second look after a change behind their
// back.
TEST_F(HostFileTest, CallsOnTheNameJustUsedFollowAMovedDrive) {
  const std::string qa = host().path() + "/qa", qb = host().path() + "/qb";
  fs::create_directories(qa);
  fs::create_directories(qb);
  // The same name holds one byte in one directory and two in the other, so both the size and the
  // contents tell which directory was reached.
  write(qa + "/f", "a");
  write(qb + "/f", "bb");
  record_clock_now = int64_t(1) << 40;
  host_set_settings_clock(record_clock);
  // What a status and an open of Q:\f find: the size and the contents.
  auto seen = [] {
    // Gives one string for both calls, such as "1 a" for qa and "2 bb" for qb. A mix like "1 bb"
    // would show that the status and the open disagree about where the drive is, and "none" stands
    // for a call that failed.
    struct stat st;
    std::string out = host_wstati64(u"Q:\\f", &st) == 0 ? std::to_string(st.st_size) : "none";
    const int fd = host_wopen(u"Q:\\f", O_RDONLY, 0);
    char buf[8];
    const ssize_t n = fd < 0 ? -1 : ::read(fd, buf, sizeof buf);
    if (fd >= 0) close(fd);
    return out + " " + (n < 0 ? std::string("none") : std::string(buf, size_t(n)));
  };
  host().set_setting("drive.Q", qa);
  EXPECT_EQ(seen(), "1 a");
  // The repeated call uses the very name just resolved, so whatever the host layer remembers about
  // it is in play before the drive moves.
  EXPECT_EQ(seen(), "1 a");
  host().set_setting("drive.Q", qb);
  EXPECT_EQ(seen(), "2 bb") << "reloaded";
  // Written straight into the settings file with no reload call. The line is appended, and it has
  // to win over the value set earlier for the last check to hold.
  std::ofstream(host().path() + "/host.conf", std::ios::app) << "drive.Q = " << qa << "\n";
  // Still 1 ms short of the second, so the old mapping is expected; the next step completes it.
  record_clock_now += 999000000;
  EXPECT_EQ(seen(), "2 bb") << "looked at within the second";
  record_clock_now += 1000000;
  EXPECT_EQ(seen(), "1 a") << "changed behind the host layer's back";
  host_set_settings_clock(nullptr);
}

// Attributes are recorded by device and inode, and a file system may give a new file the inode
// number of a deleted one. An entry left behind could then make an unrelated new file hidden.
TEST_F(HostFileTest, DeletingDropsTheRecordSoANewFileStartsPlain) {
  write(c_ + "/h.txt", "x");
  ASSERT_TRUE(set_attrs("C:\\h.txt", HOST_FILE_ATTRIBUTE_HIDDEN | HOST_FILE_ATTRIBUTE_SYSTEM));
  ASSERT_TRUE(host_delete_file(u"C:\\h.txt"));
  EXPECT_FALSE(fs::exists(c_ + "/h.txt"));
  EXPECT_EQ(read(host().path() + "/files/attributes"), "");
  // CREATE_NEW succeeds only if the delete really took the name away.
  host_handle_t h = host_create_file(u"C:\\h.txt", HOST_GENERIC_WRITE, 0, HOST_CREATE_NEW, 0);
  ASSERT_NE(h, nullptr);
  host_close_handle(h);
  EXPECT_EQ(attrs("C:\\h.txt"), HOST_FILE_ATTRIBUTE_NORMAL);
}

// A table of opens, each with the error it must give. The files are shared between the rows, so a
// refused open must change nothing, and the contents are checked after the loop.
TEST_F(HostFileTest, OpeningFollowsWindowsRules) {
  write(c_ + "/ro.txt", "ro");
  write(c_ + "/hid.txt", "hidden");
  write(c_ + "/plain.txt", "plain");
  fs::create_directories(c_ + "/dir");
  ASSERT_TRUE(set_attrs("C:\\ro.txt", HOST_FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(set_attrs("C:\\hid.txt", HOST_FILE_ATTRIBUTE_HIDDEN));
  // One open and its expected result; the name appears in the trace when a row fails.
  struct Case {
    const char *name;
    const char *path;
    uint32_t access;
    uint32_t disposition;
    uint32_t flags;
    uint32_t error;  // 0: opens
  };
  const uint32_t rw = HOST_GENERIC_READ | HOST_GENERIC_WRITE;
  // The two hidden rows form a pair: replacing with CREATE_ALWAYS is refused because the call does
  // not name the hidden attribute, while TRUNCATE_EXISTING keeps the file's attributes and goes
  // through. Read-only blocks data writes, yet a handle for changing attributes still opens.
  const Case cases[] = {
      {"read-only for reading", "C:\\ro.txt", HOST_GENERIC_READ, HOST_OPEN_EXISTING, 0, 0},
      {"read-only for writing", "C:\\ro.txt", rw, HOST_OPEN_EXISTING, 0, NT_ERROR_ACCESS_DENIED},
      {"read-only replaced", "C:\\ro.txt", HOST_GENERIC_WRITE, HOST_CREATE_ALWAYS, 0,
       NT_ERROR_ACCESS_DENIED},
      {"read-only attributes", "C:\\ro.txt", HOST_FILE_WRITE_ATTRIBUTES, HOST_OPEN_EXISTING, 0,
       0},
      {"hidden replaced", "C:\\hid.txt", HOST_GENERIC_WRITE, HOST_CREATE_ALWAYS, 0,
       NT_ERROR_ACCESS_DENIED},
      {"hidden emptied", "C:\\hid.txt", HOST_GENERIC_WRITE, HOST_TRUNCATE_EXISTING, 0, 0},
      {"new over existing", "C:\\plain.txt", rw, HOST_CREATE_NEW, 0, NT_ERROR_FILE_EXISTS},
      {"directory", "C:\\dir", HOST_GENERIC_READ, HOST_OPEN_EXISTING, 0,
       NT_ERROR_ACCESS_DENIED},
      {"directory with backup semantics", "C:\\dir", HOST_FILE_READ_ATTRIBUTES,
       HOST_OPEN_EXISTING, HOST_FILE_FLAG_BACKUP_SEMANTICS, 0},
      {"missing file", "C:\\nope.txt", rw, HOST_OPEN_EXISTING, 0, NT_ERROR_FILE_NOT_FOUND},
      {"missing directory", "C:\\nodir\\x.txt", rw, HOST_OPEN_ALWAYS, 0,
       NT_ERROR_PATH_NOT_FOUND},
      {"wild card", "C:\\p?ain.txt", HOST_GENERIC_READ, HOST_OPEN_EXISTING, 0,
       NT_ERROR_INVALID_NAME},
      {"stream name", "C:\\plain.txt:s", HOST_GENERIC_READ, HOST_OPEN_EXISTING, 0,
       NT_ERROR_INVALID_NAME},
      {"unmapped drive", "Q:\\x", HOST_GENERIC_READ, HOST_OPEN_EXISTING, 0,
       NT_ERROR_INVALID_DRIVE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Plants an error value that no row expects, so a call that fails without setting its own
    // error cannot pass on what the row before it left.
    host_set_last_error(12345);
    host_handle_t h = host_create_file(W(c.path).c_str(), c.access, HOST_FILE_SHARE_ALL,
                                       c.disposition, c.flags);
    if (c.error == 0) {
      EXPECT_NE(h, nullptr) << host_get_last_error();
      if (h) {
        EXPECT_TRUE(host_close_handle(h));
      }
    } else {
      EXPECT_EQ(h, nullptr);
      EXPECT_WIN32(host_get_last_error(), c.error);
    }
  }
  // Emptied by the truncating row alone, and still hidden afterwards. The read-only file keeps its
  // text, which shows that the refused CREATE_ALWAYS did not empty it first.
  EXPECT_EQ(read(c_ + "/hid.txt"), "");
  EXPECT_EQ(attrs("C:\\hid.txt"), HOST_FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(read(c_ + "/ro.txt"), "ro");
}

TEST_F(HostFileTest, FileTimesAndInformationByHandle) {
  write(c_ + "/t.txt", "12345");
  // Asks only for the right to write attributes, with no data access. That is enough both to set
  // the times and to read the information back.
  host_handle_t h = host_create_file(u"C:\\t.txt", HOST_FILE_WRITE_ATTRIBUTES,
                                     HOST_FILE_SHARE_ALL, HOST_OPEN_EXISTING, 0);
  ASSERT_NE(h, nullptr);
  nt_filetime_t a = {}, w = {};
  // The extra 1,234,567 ticks are 0.1234567 s, so the access time must survive to the last 100 ns
  // and not be rounded to seconds.
  int64_t at = ticks_of_seconds(1000000000) + 1234567, wt = ticks_of_seconds(1200000000);
  // The first cast keeps the low 32 bits and the shift gives the high 32, the reverse of ticks().
  a = {uint32_t(uint64_t(at)), uint32_t(uint64_t(at) >> 32)};
  w = {uint32_t(uint64_t(wt)), uint32_t(uint64_t(wt) >> 32)};
  // The three times are creation, access and write; a null pointer leaves that one out.
  ASSERT_TRUE(host_set_file_time(h, nullptr, &a, &w));
  host_file_info_t info;
  ASSERT_TRUE(host_get_file_information_by_handle(h, &info));
  EXPECT_EQ(ticks(info.last_access_time), at);
  EXPECT_EQ(ticks(info.last_write_time), wt);
  EXPECT_EQ(info.size, 5u);
  EXPECT_EQ(info.links, 1u);
  EXPECT_EQ(info.attributes, HOST_FILE_ATTRIBUTE_NORMAL);
  // Only the write time changes when the access time is left out.
  int64_t wt2 = ticks_of_seconds(1300000000);
  w = {uint32_t(uint64_t(wt2)), uint32_t(uint64_t(wt2) >> 32)};
  // The write time moves on by 100,000,000 seconds while the access time must keep its earlier
  // value, fraction included.
  ASSERT_TRUE(host_set_file_time(h, nullptr, nullptr, &w));
  ASSERT_TRUE(host_get_file_information_by_handle(h, &info));
  EXPECT_EQ(ticks(info.last_access_time), at);
  EXPECT_EQ(ticks(info.last_write_time), wt2);
  EXPECT_TRUE(host_close_handle(h));
  struct stat st;
  ASSERT_EQ(stat((c_ + "/t.txt").c_str(), &st), 0);
  // Seen from Linux, the write time is the plain Unix second the ticks were built from.
  EXPECT_EQ(st.st_mtime, 1300000000);

  // A handle for reading only cannot set times.
  h = host_create_file(u"C:\\t.txt", HOST_GENERIC_READ, HOST_FILE_SHARE_ALL, HOST_OPEN_EXISTING,
                       0);
  ASSERT_NE(h, nullptr);
  EXPECT_FALSE(host_set_file_time(h, nullptr, &a, &w));
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_ACCESS_DENIED);
  host_close_handle(h);
}

// The same directory is opened twice and only the volume kind in the settings differs, so the
// missing time must come from the kind and not from the disk.
TEST_F(HostFileTest, FatRootsHaveNoTimes) {
  for (const char *kind : {"NTFS", "FAT"}) {
    SCOPED_TRACE(kind);
    host().set_setting("volume.C", kind);
    // Backup semantics are needed to get a handle on a directory at all.
    host_handle_t h = host_create_file(u"C:\\", HOST_FILE_READ_ATTRIBUTES, HOST_FILE_SHARE_ALL,
                                       HOST_OPEN_EXISTING, HOST_FILE_FLAG_BACKUP_SEMANTICS);
    ASSERT_NE(h, nullptr);
    host_file_info_t info;
    ASSERT_TRUE(host_get_file_information_by_handle(h, &info));
    EXPECT_EQ(info.attributes, HOST_FILE_ATTRIBUTE_DIRECTORY);
    // One comparison serves both kinds: for FAT the write time must be zero, and for NTFS it must
    // not be.
    EXPECT_EQ(ticks(info.last_write_time) == 0, std::string(kind) == "FAT");
    host_close_handle(h);
  }
}

// Each row must fail with its own error and leave the disk as it was; the successful calls after
// the loop depend on that.
TEST_F(HostFileTest, DeleteAndDirectoryErrors) {
  write(c_ + "/ro.txt", "x");
  fs::create_directories(c_ + "/full/x");
  fs::create_directories(c_ + "/empty");
  ASSERT_TRUE(set_attrs("C:\\ro.txt", HOST_FILE_ATTRIBUTE_READONLY));
  struct Case {
    const char *name;
    // Delete, remove and create share one signature, so a single table can drive all three.
    bool (*op)(const char16_t *);
    const char *path;
    uint32_t error;
  };
  const Case cases[] = {
      {"read-only file", host_delete_file, "C:\\ro.txt", NT_ERROR_ACCESS_DENIED},
      {"directory", host_delete_file, "C:\\empty", NT_ERROR_ACCESS_DENIED},
      {"missing file", host_delete_file, "C:\\nope", NT_ERROR_FILE_NOT_FOUND},
      {"missing directory", host_delete_file, "C:\\nodir\\x", NT_ERROR_PATH_NOT_FOUND},
      {"directory with entries", host_remove_directory, "C:\\full", NT_ERROR_DIR_NOT_EMPTY},
      {"file as directory", host_remove_directory, "C:\\ro.txt", NT_ERROR_DIRECTORY},
      {"existing directory", host_create_directory, "C:\\empty", NT_ERROR_ALREADY_EXISTS},
      {"directory under nothing", host_create_directory, "C:\\no\\dir", NT_ERROR_PATH_NOT_FOUND},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.op(W(c.path).c_str()));
    EXPECT_WIN32(host_get_last_error(), c.error);
  }
  // The directory is still there only because the rows above refused both to delete it as a file
  // and to create it again. Removing it frees the name for the create that follows.
  EXPECT_TRUE(host_remove_directory(u"C:\\empty"));
  EXPECT_TRUE(host_create_directory(u"C:\\empty"));
  EXPECT_TRUE(fs::is_directory(c_ + "/empty"));
}

// The record stands in for another program holding a file open. A number is used up by one for
// each refused attempt, while a star never runs out.
TEST_F(HostFileTest, InUseRecordRefusesItsCountThenLetsGo) {
  write(c_ + "/busy.txt", "x");
  in_use(c_ + "/busy.txt", "2");
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(host_delete_file(u"C:\\busy.txt"));
    EXPECT_WIN32(host_get_last_error(), NT_ERROR_SHARING_VIOLATION);
  }
  // Two refusals have used up the count of 2 and the entry itself is gone, so the third delete
  // goes through.
  EXPECT_EQ(in_use_record(), "");
  EXPECT_TRUE(host_delete_file(u"C:\\busy.txt"));

  write(c_ + "/held.txt", "x");
  in_use(c_ + "/held.txt", "*");
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(host_delete_file(u"C:\\held.txt"));
  // Three refusals leave the star entry exactly as written, and the file is still there.
  EXPECT_EQ(in_use_record(), "* " + c_ + "/held.txt\n");
  EXPECT_TRUE(fs::exists(c_ + "/held.txt"));
}

// Both drives are directories under one host root, so "another volume" has to follow from the
// drive mapping and not from Linux device numbers. Each row must fail, and the checks after the
// loop show that no refused move did half its work.
TEST_F(HostFileTest, MoveErrorCases) {
  write(c_ + "/src.txt", "source");
  write(c_ + "/dst.txt", "target");
  write(c_ + "/ro_dst.txt", "ro target");
  write(c_ + "/busy.txt", "busy");
  write(c_ + "/ro_src.txt", "ro source");
  fs::create_directories(c_ + "/dir");
  fs::create_directories(c_ + "/dir2");
  ASSERT_TRUE(set_attrs("C:\\ro_dst.txt", HOST_FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(set_attrs("C:\\ro_src.txt", HOST_FILE_ATTRIBUTE_READONLY));
  // A star is needed because two rows meet this file, once as the source and once as the target.
  in_use(c_ + "/busy.txt", "*");
  const uint32_t replace = HOST_MOVEFILE_REPLACE_EXISTING | HOST_MOVEFILE_COPY_ALLOWED;
  const uint32_t copy = HOST_MOVEFILE_COPY_ALLOWED;
  struct Case {
    const char *name;
    const char *from;
    const char *to;
    uint32_t flags;
    uint32_t error;
  };
  // The rows also fix which error wins when several would fit: a missing target directory on D: is
  // reported as such even when copying is not allowed or the source is a directory, ahead of "not
  // same device".
  const Case cases[] = {
      {"target exists", "C:\\src.txt", "C:\\dst.txt", copy, NT_ERROR_ALREADY_EXISTS},
      {"read-only target", "C:\\src.txt", "C:\\ro_dst.txt", replace, NT_ERROR_ACCESS_DENIED},
      {"directory target", "C:\\src.txt", "C:\\dir", replace, NT_ERROR_ACCESS_DENIED},
      {"directory over file", "C:\\dir2", "C:\\dst.txt", replace, NT_ERROR_ACCESS_DENIED},
      {"source in use", "C:\\busy.txt", "C:\\new.txt", replace, NT_ERROR_SHARING_VIOLATION},
      {"target in use", "C:\\src.txt", "C:\\busy.txt", replace, NT_ERROR_SHARING_VIOLATION},
      {"missing source", "C:\\nope", "C:\\new.txt", replace, NT_ERROR_FILE_NOT_FOUND},
      {"missing source directory", "C:\\no\\x", "C:\\new.txt", replace,
       NT_ERROR_PATH_NOT_FOUND},
      {"missing target directory", "C:\\src.txt", "C:\\no\\x", replace, NT_ERROR_PATH_NOT_FOUND},
      {"missing target directory on another volume", "C:\\src.txt", "D:\\no\\x", replace,
       NT_ERROR_PATH_NOT_FOUND},
      {"missing target directory on another volume, no copy", "C:\\src.txt", "D:\\no\\x", 0,
       NT_ERROR_PATH_NOT_FOUND},
      {"directory into a missing target directory", "C:\\dir", "D:\\no\\x", replace,
       NT_ERROR_PATH_NOT_FOUND},
      {"directory to another volume", "C:\\dir", "D:\\dir", replace, NT_ERROR_NOT_SAME_DEVICE},
      {"file to another volume, no copy", "C:\\src.txt", "D:\\src.txt", 0,
       NT_ERROR_NOT_SAME_DEVICE},
      {"read-only file to another volume", "C:\\ro_src.txt", "D:\\ro_src.txt", replace,
       NT_ERROR_ACCESS_DENIED},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(host_move_file(W(c.from).c_str(), W(c.to).c_str(), c.flags));
    EXPECT_WIN32(host_get_last_error(), c.error);
  }
  // Nothing moved, nothing lost.
  EXPECT_EQ(read(c_ + "/src.txt"), "source");
  EXPECT_EQ(read(c_ + "/dst.txt"), "target");
  EXPECT_EQ(read(c_ + "/ro_dst.txt"), "ro target");
  EXPECT_EQ(read(c_ + "/ro_src.txt"), "ro source");
  // A move between volumes copies and then removes the source. The read-only source is refused,
  // and no copy of it may stay on D:.
  EXPECT_FALSE(fs::exists(d_ + "/ro_src.txt"));
  EXPECT_FALSE(fs::exists(d_ + "/dir"));
  // The iterator equals the end iterator only if D: is empty, so this also catches leftovers under
  // names the test does not know.
  EXPECT_EQ(fs::directory_iterator(d_), fs::directory_iterator());
}

TEST_F(HostFileTest, MovesCarryAttributesWithinAndAcrossVolumes) {
  write(c_ + "/a.txt", "alpha");
  write(d_ + "/old.txt", "replaced");
  ASSERT_TRUE(set_attrs("C:\\a.txt", HOST_FILE_ATTRIBUTE_HIDDEN));
  // The first entry is the access time and the second the write time. Both lie well in the past,
  // so a copy that took the current time would show.
  struct timespec times[2] = {{1100000000, 0}, {1200000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (c_ + "/a.txt").c_str(), times, 0), 0);
  // Within a volume.
  ASSERT_TRUE(host_move_file(u"C:\\a.txt", u"C:\\b.txt", 0));
  EXPECT_EQ(attrs("C:\\b.txt"), HOST_FILE_ATTRIBUTE_HIDDEN);
  // Across volumes, replacing a target: data, times and attributes go along.
  ASSERT_TRUE(host_move_file(u"C:\\b.txt", u"D:\\old.txt",
                             HOST_MOVEFILE_COPY_ALLOWED | HOST_MOVEFILE_REPLACE_EXISTING));
  // Across volumes the move ends by removing the source; until then both files exist.
  EXPECT_FALSE(fs::exists(c_ + "/b.txt"));
  EXPECT_EQ(read(d_ + "/old.txt"), "alpha");
  EXPECT_EQ(attrs("D:\\old.txt"), HOST_FILE_ATTRIBUTE_HIDDEN);
  struct stat st;
  ASSERT_EQ(stat((d_ + "/old.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1200000000);
  // Nothing of the copy is left beside it.
  std::vector<std::string> names;
  for (const auto &e : fs::directory_iterator(d_)) names.push_back(e.path().filename());
  // Only the target's own name may remain, so any working file used during the copy must be gone.
  EXPECT_EQ(names, std::vector<std::string>{"old.txt"});
}

TEST_F(HostFileTest, FindListsSortedEntriesWithShortNames) {
  fs::create_directories(c_ + "/d/sub");
  for (const char *n : {"Beta.txt", "alpha.TXT", "LongFileName.html", "x.y.z", "Long File.html"})
    write(c_ + "/d/" + n, n);
  // A 5 GiB file, sparse, for the 64-bit size.
  int fd = open((c_ + "/d/big.bin").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  // 5 GiB is 5 << 30 = 5,368,709,120 bytes, more than 32 bits hold, so the cast must come before
  // the shift. Extending the file with ftruncate writes no data.
  ASSERT_EQ(ftruncate(fd, off_t(5) << 30), 0);
  close(fd);
  // The 500 ns in the write time are 5 ticks of 100 ns, which is the + 5 expected below.
  struct timespec times[2] = {{1000000000, 0}, {1100000000, 500}};
  ASSERT_EQ(utimensat(AT_FDCWD, (c_ + "/d/Beta.txt").c_str(), times, 0), 0);

  host_find_data_t data;
  // The pattern *.* matches names without a dot as well, so "sub" is listed too.
  host_find_t find = host_find_first_file(u"C:\\d\\*.*", &data);
  ASSERT_NE(find, nullptr);
  std::vector<std::string> seen;
  // The first call has already filled in an entry, so the body runs before the next one is asked
  // for.
  do {
    seen.push_back(U(data.name) + "|" + U(data.short_name));
    std::string name = U(data.name);
    if (name == "sub") {
      EXPECT_EQ(data.attributes, HOST_FILE_ATTRIBUTE_DIRECTORY);
    }
    if (name == "big.bin") {
      EXPECT_EQ(data.size, uint64_t(5) << 30);
    }
    if (name == "Beta.txt") {
      EXPECT_EQ(ticks(data.last_write_time), ticks_of_seconds(1100000000) + 5);
      EXPECT_EQ(ticks(data.last_access_time), ticks_of_seconds(1000000000));
    }
  } while (host_find_next_file(find, &data));
  // Running off the end looks like a failure of the next call; this error is what tells it from a
  // real one.
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_NO_MORE_FILES);
  EXPECT_TRUE(host_find_close(find));
  // The order ignores case, so alpha comes before Beta, and a space sorts before F. Short names
  // are numbered in that order: LONGFI~1 for "Long File.html", LONGFI~2 for "LongFileName.html".
  // In x.y.z the inner dot is dropped, giving XY~1.Z. Names that already fit eight plus three
  // characters have no short name, and neither "." nor ".." is listed.
  const std::vector<std::string> expected = {
      "alpha.TXT|",          "Beta.txt|",     "big.bin|", "Long File.html|LONGFI~1.HTM",
      "LongFileName.html|LONGFI~2.HTM", "sub|", "x.y.z|XY~1.Z"};
  EXPECT_EQ(seen, expected);
  // One name asked for as it is written gets the same short name.
  find = host_find_first_file(u"C:\\d\\LongFileName.html", &data);
  ASSERT_NE(find, nullptr);
  EXPECT_EQ(U(data.short_name), "LONGFI~2.HTM");
  // An exact name matches one entry, so the search is over after the first.
  EXPECT_FALSE(host_find_next_file(find, &data));
  host_find_close(find);
}

TEST_F(HostFileTest, FindPatterns) {
  fs::create_directories(c_ + "/d");
  fs::create_directories(c_ + "/empty");
  write(c_ + "/file", "");
  for (const char *n : {"Beta.txt", "alpha.TXT", "LongFileName.html", "noext"})
    write(c_ + "/d/" + n, n);
  struct Case {
    const char *pattern;
    std::vector<std::string> names;
  };
  // Patterns ignore case, accept either slash and match short names as well as long ones.
  // LongFileName.html is number 1 here because no other name in this directory shortens to LONGFI.
  // A name without a dot matches "noext.*".
  const Case found[] = {
      {"C:\\d\\*.txt", {"alpha.TXT", "Beta.txt"}},
      {"C:/d/A?PHA.txt", {"alpha.TXT"}},
      {"C:\\d\\LONGFI~1.HTM", {"LongFileName.html"}},
      {"C:\\d\\noext.*", {"noext"}},
      {"\\\\?\\C:\\d\\*", {"alpha.TXT", "Beta.txt", "LongFileName.html", "noext"}},
      {"C:\\d\\beta.TXT", {"Beta.txt"}},
  };
  for (const Case &c : found) {
    SCOPED_TRACE(c.pattern);
    host_find_data_t data;
    host_find_t find = host_find_first_file(W(c.pattern).c_str(), &data);
    ASSERT_NE(find, nullptr) << host_get_last_error();
    std::vector<std::string> names;
    // The first match came with the search handle, so it is stored before asking for more.
    do names.push_back(U(data.name));
    while (host_find_next_file(find, &data));
    host_find_close(find);
    EXPECT_EQ(names, c.names);
  }
  struct Failing {
    const char *pattern;
    uint32_t error;
  };
  // The errors tell apart where the search stopped. An existing directory with no match, or a path
  // ending in a backslash with nothing to match, gives "file not found". A directory part that is
  // missing or is really a file gives "path not found". A wild card is allowed only in the last
  // part.
  const Failing failing[] = {
      {"C:\\d\\nothing*", NT_ERROR_FILE_NOT_FOUND},
      {"C:\\empty\\*.*", NT_ERROR_FILE_NOT_FOUND},
      {"C:\\", NT_ERROR_FILE_NOT_FOUND},
      {"\\\\?\\C:\\", NT_ERROR_FILE_NOT_FOUND},
      {"C:\\d\\", NT_ERROR_FILE_NOT_FOUND},
      {"C:\\missing\\*.*", NT_ERROR_PATH_NOT_FOUND},
      {"C:\\file\\*.*", NT_ERROR_PATH_NOT_FOUND},
      {"C:\\d*\\x", NT_ERROR_INVALID_NAME},
  };
  for (const Failing &c : failing) {
    SCOPED_TRACE(c.pattern);
    host_find_data_t data;
    EXPECT_EQ(host_find_first_file(W(c.pattern).c_str(), &data), nullptr);
    EXPECT_WIN32(host_get_last_error(), c.error);
  }
}

// A volume's kind comes from the settings, by drive letter or share name, and decides the file
// system name, the flags and the drive type. Without a setting it is NTFS on a fixed drive.
TEST_F(HostFileTest, VolumeKindsFromTheVolumeTable) {
  fs::create_directories(c_ + "/sub");
  // E: and the share "tools" lie on the same directory but get different kinds below, so the
  // answer must depend on the root asked about and not on the directory behind it.
  host().set_setting("drive.E", host().path() + "/tools");
  host().set_setting("volume.D", "FAT32");
  // The key is in lower case while the rows ask for E:, so letters match whatever their case; the
  // share is likewise asked for as TOOLS.
  host().set_setting("volume.e", "CDFS");
  host().set_setting("volume.tools", "FAT");
  struct Case {
    const char *root;
    const char *fs_name;
    uint32_t drive_type;
  };
  const Case cases[] = {
      {"C:\\", "NTFS", HOST_DRIVE_FIXED},
      {"\\\\?\\C:\\", "NTFS", HOST_DRIVE_FIXED},
      {"D:\\", "FAT32", HOST_DRIVE_FIXED},
      {"E:\\", "CDFS", HOST_DRIVE_CDROM},
      {"Z:\\", "NTFS", HOST_DRIVE_FIXED},
      {"\\\\localhost\\tools\\", "FAT", HOST_DRIVE_REMOTE},
      {"\\\\?\\UNC\\localhost\\TOOLS\\", "FAT", HOST_DRIVE_REMOTE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.root);
    char16_t name[16];
    uint32_t serial = 0, flags = 0;
    ASSERT_TRUE(host_get_volume_information(W(c.root).c_str(), name, 16, &serial, &flags))
        << host_get_last_error();
    EXPECT_EQ(U(name), c.fs_name);
    // Of the kinds in this table, only NTFS may claim to keep access control lists.
    EXPECT_EQ((flags & HOST_FILE_PERSISTENT_ACLS) != 0, std::string(c.fs_name) == "NTFS");
    EXPECT_EQ(host_get_drive_type(W(c.root).c_str()), c.drive_type);
  }
  // The drive type is also answered for a bare "C:" without its backslash. An unmapped drive, a
  // directory below the root and an unknown share all count as having no root.
  EXPECT_EQ(host_get_drive_type(u"C:"), uint32_t(HOST_DRIVE_FIXED));
  EXPECT_EQ(host_get_drive_type(u"Q:\\"), uint32_t(HOST_DRIVE_NO_ROOT_DIR));
  EXPECT_EQ(host_get_drive_type(u"C:\\sub\\"), uint32_t(HOST_DRIVE_NO_ROOT_DIR));
  EXPECT_EQ(host_get_drive_type(u"\\\\localhost\\nope\\"), uint32_t(HOST_DRIVE_NO_ROOT_DIR));
  char16_t name[16];
  EXPECT_FALSE(host_get_volume_information(u"C:\\sub\\", name, 16, nullptr, nullptr));
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_DIR_NOT_ROOT);
  EXPECT_FALSE(host_get_volume_information(u"Q:\\", name, 16, nullptr, nullptr));
  // "NTFS" needs five units with its terminator, so a buffer of four is one too short.
  EXPECT_FALSE(host_get_volume_information(u"C:\\", name, 4, nullptr, nullptr));
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_MORE_DATA);
}

// These calls follow the Windows C run-time: modes carry the same bits for owner, group and
// others, the inode number is 0, and failures are reported in errno.
TEST_F(HostFileTest, RunTimeStatusIsWindowsShaped) {
  write(c_ + "/rw.txt", "12345");
  write(c_ + "/ro.exe", "x");
  write(c_ + "/old.txt", "x");
  fs::create_directories(c_ + "/dir");
  ASSERT_TRUE(set_attrs("C:\\ro.exe", HOST_FILE_ATTRIBUTE_READONLY));
  // 400 days before 1970. The descriptor status further down refuses such a time with EINVAL.
  struct timespec past[2] = {{-86400 * 400, 0}, {-86400 * 400, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (c_ + "/old.txt").c_str(), past, 0), 0);
  struct stat st;
  int fd = host_wopen(u"C:\\rw.txt", O_RDONLY, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(host_fstati64(fd, &st), 0);
  // The owner's right to write is copied to all three groups, giving 0666 whatever the real Linux
  // mode is.
  EXPECT_EQ(st.st_mode, mode_t(S_IFREG | 0666));
  EXPECT_EQ(st.st_size, 5);
  EXPECT_EQ(st.st_ino, 0u);
  close(fd);
  // The descriptor status knows no name, so no execute bit from the extension.
  fd = host_wopen(u"C:\\ro.exe", O_RDONLY, 0);
  ASSERT_EQ(host_fstati64(fd, &st), 0);
  EXPECT_EQ(st.st_mode, mode_t(S_IFREG | 0444));
  close(fd);
  ASSERT_EQ(host_wstati64(u"C:\\ro.exe", &st), 0);
  // By name the .exe ending is known, so the execute bits are added: 0444 | 0111 = 0555.
  EXPECT_EQ(st.st_mode, mode_t(S_IFREG | 0555));
  ASSERT_EQ(host_wstati64(u"C:\\dir", &st), 0);
  EXPECT_EQ(st.st_mode, mode_t(S_IFDIR | 0777));
  fd = host_wopen(u"C:\\old.txt", O_RDONLY, 0);
  EXPECT_EQ(host_fstati64(fd, &st), -1);
  EXPECT_EQ(errno, EINVAL);
  close(fd);
  // A wild card is not expanded, although C:\rw.txt and others are there; it counts as a name that
  // does not exist.
  EXPECT_EQ(host_wstati64(u"C:\\r*.txt", &st), -1);
  EXPECT_EQ(errno, ENOENT);

  EXPECT_EQ(host_wopen(u"C:\\dir", O_RDONLY, 0), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(host_wopen(u"C:\\ro.exe", O_WRONLY, 0), -1);
  EXPECT_EQ(errno, EACCES);
  // The mode is a set of bits: 4 asks for reading, 2 for writing, 6 for both and 0 only whether
  // the file exists. Bit 1 is refused as an invalid argument, even though the status by name shows
  // execute bits for this file.
  EXPECT_EQ(host_waccess(u"C:\\ro.exe", 4), 0);
  EXPECT_EQ(host_waccess(u"C:\\ro.exe", 2), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(host_waccess(u"C:\\ro.exe", 1), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(host_waccess(u"C:\\nope", 0), -1);
  EXPECT_EQ(errno, ENOENT);
  // Giving back the write permission clears read-only, so the access check for 6 that would have
  // failed before now passes.
  EXPECT_EQ(host_wchmod(u"C:\\ro.exe", S_IREAD | S_IWRITE), 0);
  EXPECT_EQ(host_waccess(u"C:\\ro.exe", 6), 0);
  // A new file without the owner's write bit is read-only, but its descriptor still writes.
  fd = host_wopen(u"C:\\new.txt", O_CREAT | O_WRONLY | O_EXCL, 0444);
  ASSERT_GE(fd, 0);
  // The rights were settled at the open, so the read-only mode given to the new file binds only
  // later opens.
  EXPECT_EQ(::write(fd, "ok", 2), 2);
  close(fd);
  EXPECT_EQ(attrs("C:\\new.txt"), HOST_FILE_ATTRIBUTE_READONLY);
  fd = host_wopen(u"C:\\rw.txt", O_RDONLY, 0);
  // Changing the length needs a descriptor open for writing; this one is for reading only.
  EXPECT_EQ(host_fd_set_end(fd, 2), -1);
  EXPECT_EQ(errno, EACCES);
  close(fd);
}

// A run-time descriptor is inherited by the processes started later unless the caller asked
// otherwise, whichever way the open took (a file that is there, one made, one emptied).
TEST_F(HostFileTest, RunTimeOpensAreInheritedUnlessAsked) {
  std::ofstream(c_ + "/there.txt") << "data";
  struct Case {
    const char16_t *path;
    int flags;
    bool closes_on_exec;
  };
  // The rows run in order: the fourth creates made.txt, so the fifth finds it there and takes the
  // path that empties an existing file.
  const Case cases[] = {
      {u"C:\\there.txt", O_RDONLY, false},
      {u"C:\\there.txt", O_RDWR | O_CLOEXEC, true},
      {u"C:\\there.txt", O_WRONLY | O_APPEND, false},
      {u"C:\\made.txt", O_CREAT | O_WRONLY, false},
      {u"C:\\made.txt", O_CREAT | O_TRUNC | O_RDWR | O_CLOEXEC, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(host_utf8(c.path) + " " + std::to_string(c.flags));
    const int fd = host_wopen(c.path, c.flags, 0644);
    ASSERT_GE(fd, 0);
    // The close-on-exec flag is read back from the kernel, which is what decides whether a program
    // started later inherits the descriptor.
    EXPECT_EQ((fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0, c.closes_on_exec);
    // Only the access mode is compared, since the other status flags are not part of the promise
    // checked here.
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, c.flags & O_ACCMODE);
    close(fd);
  }
}

// Translates POSIX TZ rules into the Windows form. A bias is the number of minutes to add to local
// time to get UTC, which has the same sign as the offset in TZ: CET-1 gives -60 and EST5 gives
// 300.
TEST_F(HostFileTest, TimeZoneOfTz) {
  struct Case {
    const char *tz;
    int32_t bias, daylight_bias;
    uint16_t dst_month, dst_week, dst_hour, std_month, std_week, std_hour;
  };
  // M3.5.0 means month 3, week 5 (the last), day 0 (Sunday). A change hour that is not given is 2,
  // while "/3" makes it 3. IST-5:30 gives -(5 * 60 + 30) = -330. Zones without a daylight rule
  // have zeros throughout.
  const Case cases[] = {
      {"CET-1CEST,M3.5.0,M10.5.0/3", -60, -60, 3, 5, 2, 10, 5, 3},
      {"EST5EDT,M3.2.0,M11.1.0", 300, -60, 3, 2, 2, 11, 1, 2},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", -600, -60, 10, 1, 2, 4, 1, 3},
      {"UTC0", 0, 0, 0, 0, 0, 0, 0, 0},
      {"IST-5:30", -330, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.tz);
    set_env("TZ", c.tz);
    host_time_zone_information_t info;
    uint32_t id = host_get_time_zone_information(&info);
    EXPECT_EQ(info.bias, c.bias);
    EXPECT_EQ(info.standard_bias, 0);
    EXPECT_EQ(info.daylight_bias, c.daylight_bias);
    EXPECT_EQ(info.daylight_date.month, c.dst_month);
    EXPECT_EQ(info.standard_date.month, c.std_month);
    // Month 0 marks a zone without daylight time, in which case the other date fields say nothing.
    if (c.dst_month) {
      EXPECT_EQ(info.daylight_date.day, c.dst_week);
      EXPECT_EQ(info.daylight_date.day_of_week, 0);
      EXPECT_EQ(info.daylight_date.hour, c.dst_hour);
      EXPECT_EQ(info.standard_date.day, c.std_week);
      EXPECT_EQ(info.standard_date.hour, c.std_hour);
      // Whether daylight time is on depends on the day the test runs, so the expected id is taken
      // from the C library. tzset comes first because localtime_r need not read a changed TZ by
      // itself.
      time_t now = time(nullptr);
      struct tm tm;
      tzset();
      localtime_r(&now, &tm);
      EXPECT_EQ(id, tm.tm_isdst > 0 ? HOST_TIME_ZONE_ID_DAYLIGHT : HOST_TIME_ZONE_ID_STANDARD);
    } else {
      EXPECT_EQ(id, uint32_t(HOST_TIME_ZONE_ID_UNKNOWN));
    }
  }
}

// Two conversions with different rules: the system time call uses the offset in force at the given
// date, the file time call the offset in force now.
TEST_F(HostFileTest, LocalTimesByTheRuleAtTheDateAndNow) {
  set_env("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
  // The fields are year, month, day of week, day, hour, minute, second and milliseconds. The day
  // of week is left 0 on input and worked out by the call. In July the zone is two hours ahead, so
  // 12 becomes 14.
  host_system_time_t summer = {2021, 7, 0, 15, 12, 0, 0, 250}, local;
  ASSERT_TRUE(host_system_time_to_tz_local_time(&summer, &local));
  EXPECT_EQ(local.hour, 14);
  EXPECT_EQ(local.milliseconds, 250);
  // In January the zone is one hour ahead, so 12 becomes 13.
  host_system_time_t winter = {2021, 1, 0, 15, 12, 0, 0, 0};
  ASSERT_TRUE(host_system_time_to_tz_local_time(&winter, &local));
  EXPECT_EQ(local.hour, 13);
  EXPECT_EQ(local.day_of_week, 5);  // a Friday
  nt_filetime_t ft, shifted;
  ASSERT_TRUE(host_system_time_to_file_time(&winter, &ft));
  ASSERT_TRUE(host_file_time_to_local_file_time(&ft, &shifted));
  time_t now = time(nullptr);
  struct tm tm;
  tzset();
  localtime_r(&now, &tm);
  // The shift follows today's offset even though the date is in January: run in summer, the test
  // expects 7200 * 10,000,000 ticks here, not the one hour of winter.
  EXPECT_EQ(ticks(shifted) - ticks(ft), int64_t(tm.tm_gmtoff) * 10000000);
  host_system_time_t back;
  ASSERT_TRUE(host_file_time_to_system_time(&ft, &back));
  EXPECT_EQ(back.year, 2021);
  EXPECT_EQ(back.day, 15);
  EXPECT_EQ(back.hour, 12);
  // 30 February does not exist; the call must refuse it rather than roll over into March.
  host_system_time_t bad = {2021, 2, 0, 30, 0, 0, 0, 0};
  EXPECT_FALSE(host_system_time_to_file_time(&bad, &ft));
}

TEST_F(HostFileTest, ConsoleInputFromARedirectedStream) {
  // The child gets the bytes given after the lambda as its standard input, so the console calls
  // read a redirected stream and the test process keeps its own input.
  qltest::ChildResult r = qltest::run_child(
      [] {
        host_conin_t in = host_conin_begin();
        std::string got;
        // A negative value marks the end of the input.
        for (int c; (c = host_conin_getch(in)) >= 0;)
          got += c == '\b' ? std::string("<BS>") : std::string(1, char(c));
        host_conin_end(in);
        std::fputs(got.c_str(), stdout);
        return 0;
      },
      "ab\x7f\bc\n");
  ASSERT_TRUE(r.exited);
  // Both the DEL byte 0x7f and a real backspace come out as backspace, so two marks appear between
  // "ab" and "c".
  EXPECT_EQ(r.out, "ab<BS><BS>c\n");
}

TEST_F(HostFileTest, ClocksAndProcessTimes) {
  nt_filetime_t ft;
  host_get_system_time_as_file_time(&ft);
  int64_t now = (ticks(ft) - HOST_EPOCH_FILETIME) / 10000000;
  // One second of slack, because the clock may pass a full second between the two readings.
  EXPECT_LE(std::llabs(now - int64_t(time(nullptr))), 1);
  nt_filetime_t creation, exit, kernel, user;
  ASSERT_TRUE(host_get_process_times(&creation, &exit, &kernel, &user));
  // The process is still running, so it has no exit time yet.
  EXPECT_EQ(ticks(exit), 0);
  EXPECT_GT(ticks(creation), HOST_EPOCH_FILETIME);
  // The system time was read earlier, but the process had started before that, so its creation
  // cannot be later.
  EXPECT_LE(ticks(creation), ticks(ft));
  EXPECT_GE(ticks(user), 0);
  EXPECT_GT(host_get_tick_count64(), 0u);
}

// Each call runs with its first allocation failing, then its second, and so on until a run
// needs no more.  A run either answers as a run with memory does, or gives the call's failure
// with ERROR_NOT_ENOUGH_MEMORY (and ENOMEM from the run-time calls), writes none of its
// outputs and leaves no block behind: no handle, search or half-made record.
TEST_F(HostFileTest, CallsThatRunOutOfMemoryFailWithoutLeavingAnything) {
  // Forty characters do not fit in the small buffer that common string implementations keep inside
  // the object, so copies of the path have to allocate and give the test something to make fail.
  const std::string name(40, 'n');
  fs::create_directories(c_ + "/dir");
  write(c_ + "/dir/" + name, "data");
  write(c_ + "/dir/" + name + "2", "");
  ASSERT_TRUE(set_attrs("C:\\dir\\" + name + "2", HOST_FILE_ATTRIBUTE_HIDDEN));
  host().set_setting("volume.tools", "FAT32");
  host().set_setting("os.version", "5.2.3790");
  const std::u16string file = W("C:\\dir\\" + name);
  // Twenty n's and a star match both files, in order: the plain one first, then the hidden one
  // ending in 2.
  const std::u16string pattern = W("C:\\dir\\" + name.substr(0, 20) + "*");
  // Opened before any allocation is made to fail and kept open over all the rows, so "information
  // by handle" tests that call alone.
  host_handle_t open_handle = host_create_file(file.c_str(), HOST_GENERIC_READ,
                                               HOST_FILE_SHARE_ALL, HOST_OPEN_EXISTING, 0);
  ASSERT_NE(open_handle, nullptr);
  enum Outcome { kDone, kFailed, kWrong };  // kWrong: an output written, or a wrong answer
  struct Case {
    const char *name;
    bool run_time;  // fails with errno as well
    std::function<Outcome()> call;
  };
  const Case kCases[] = {
      {"open a handle", false,
       [&] {
         host_handle_t h = host_create_file(file.c_str(), HOST_GENERIC_READ, HOST_FILE_SHARE_ALL,
                                            HOST_OPEN_EXISTING, 0);
         if (!h) return kFailed;
         host_close_handle(h);
         return kDone;
       }},
      {"information by handle", false,
       [&] {
         host_file_info_t info;
         // Fills the output with a pattern, so a failed call that wrote to it gives itself away:
         // the attributes would no longer be 0xABABABAB.
         std::memset(&info, 0xAB, sizeof info);
         if (host_get_file_information_by_handle(open_handle, &info))
           return info.size == 4 ? kDone : kWrong;
         return info.attributes == 0xABABABABu ? kFailed : kWrong;
       }},
      {"attributes", false,
       [&] {
         uint32_t a = host_get_file_attributes(file.c_str());
         if (a == HOST_INVALID_FILE_ATTRIBUTES) return kFailed;
         return a == HOST_FILE_ATTRIBUTE_NORMAL ? kDone : kWrong;
       }},
      {"search", false,
       [&] {
         host_find_data_t data;
         std::memset(&data, 0xAB, sizeof data);
         host_find_t find = host_find_first_file(pattern.c_str(), &data);
         if (!find) return data.attributes == 0xABABABABu ? kFailed : kWrong;
         host_find_data_t next;
         bool second = host_find_next_file(find, &next);
         host_find_close(find);
         // "second" is tested first, so the entry is read only when the next call has filled it
         // in.
         return second && next.attributes == HOST_FILE_ATTRIBUTE_HIDDEN ? kDone : kWrong;
       }},
      {"volume information", false,
       [] {
         char16_t fs_name[16];
         // Values the call is not expected to produce; a failure must leave all three outputs as
         // they are.
         uint32_t serial = 7, flags = 7;
         fs_name[0] = u'?';
         if (!host_get_volume_information(u"\\\\localhost\\tools\\", fs_name, 16, &serial,
                                          &flags))
           return fs_name[0] == u'?' && serial == 7 && flags == 7 ? kFailed : kWrong;
         return std::u16string_view(fs_name) == u"FAT32" ? kDone : kWrong;
       }},
      {"drive kind", false,
       [] {
         uint32_t kind = host_get_drive_type(u"\\\\localhost\\tools\\");
         if (kind == HOST_DRIVE_UNKNOWN) return kFailed;
         return kind == HOST_DRIVE_REMOTE ? kDone : kWrong;
       }},
      {"version", false,
       [] {
         host_os_version_t v = {9, 9, 9, 9};
         if (!host_get_version(&v)) return v.major == 9 ? kFailed : kWrong;
         return v.major == 5 && v.minor == 2 && v.build == 3790 ? kDone : kWrong;
       }},
      {"run-time open", true,
       [&] {
         int fd = host_wopen(file.c_str(), O_RDONLY, 0);
         if (fd < 0) return kFailed;
         close(fd);
         return kDone;
       }},
      {"run-time status", true,
       [&] {
         struct stat st;
         // The real size is 4, so 77 can remain only if the failing call left the output alone.
         st.st_size = 77;
         if (host_wstati64(file.c_str(), &st) != 0) return st.st_size == 77 ? kFailed : kWrong;
         return st.st_size == 4 ? kDone : kWrong;
       }},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    // Shows that the call works when memory is plentiful. Anything it keeps from a first run is
    // also made here, before blocks are counted.
    ASSERT_EQ(c.call(), kDone);
    for (long n = 0;; ++n) {
      SCOPED_TRACE("allocation " + std::to_string(n));
      // Stops a call that would go on allocating without end instead of looping for ever.
      ASSERT_LT(n, 100000) << "the call never ran whole";
      // Taken after the trace text has been built, so the test's own allocation is already in the
      // count.
      long live = qltest::live_blocks();
      Outcome got;
      bool fired;
      // Cleared so that an ENOMEM from the round before cannot pass for this one's.
      errno = 0;
      {
        // The failure lasts only for this block: the checks below allocate too and must run with
        // memory back. For the same reason fired() is read before the object goes away.
        qltest::FailingAllocation fail(n);
        got = c.call();
        fired = fail.fired();
      }
      // The call ended before reaching allocation n, so every allocation it makes has had its
      // turn.
      if (!fired) {
        EXPECT_EQ(got, kDone);
        break;
      }
      EXPECT_NE(got, kWrong);
      // A run may get along without the allocation that failed; it then has a right answer and no
      // error to check.
      if (got != kFailed) continue;
      EXPECT_WIN32(host_get_last_error(), NT_ERROR_NOT_ENOUGH_MEMORY);
      if (c.run_time) {
        EXPECT_EQ(errno, ENOMEM);
      }
      EXPECT_EQ(qltest::live_blocks(), live) << "blocks left behind";
    }
  }
  host_close_handle(open_handle);
}

// The time zone, the interface language and the process times have no failure to report, so
// they need no memory: they answer the same with none, long zone names included.
TEST_F(HostFileTest, ZoneLanguageAndProcessTimesNeedNoMemory) {
  set_env("TZ", "<LONGSTANDARD>5<LONGDAYLIGHT>,M3.2.0,M11.1.0");
  // LC_ALL and LC_MESSAGES take precedence over LANG, so both must be unset for LANG to decide the
  // language.
  set_env("LC_ALL", nullptr);
  set_env("LC_MESSAGES", nullptr);
  set_env("LANG", "de_CH.UTF-8@euro");
  host_time_zone_information_t with, without;
  // The answer with memory is the yardstick for the one without.
  uint32_t id = host_get_time_zone_information(&with);
  uint32_t id_without;
  uint16_t lang;
  bool times;
  nt_filetime_t creation, exit, kernel, user;
  {
    // The scope covers only the calls under test; the comparisons build strings and need memory
    // again.
    qltest::NoMemory none;
    id_without = host_get_time_zone_information(&without);
    lang = host_uilang_id();
    times = host_get_process_times(&creation, &exit, &kernel, &user);
  }
  EXPECT_EQ(id_without, id);
  EXPECT_EQ(U(without.standard_name), "LONGSTANDARD");
  EXPECT_EQ(U(without.daylight_name), "LONGDAYLIGHT");
  // Compares every byte of two structures that were never initialised here, so the call has to
  // fill them completely, including the room after the zone names.
  EXPECT_EQ(std::memcmp(&with, &without, sizeof with), 0);
  // German is 0x07 and the Swiss variant is 2 in the bits from 10 up: 2 << 10 | 7 = 0x0807. The
  // encoding and the "@euro" part have no influence.
  EXPECT_EQ(lang, 0x0807);
  ASSERT_TRUE(times);
  EXPECT_GT(ticks(creation), HOST_EPOCH_FILETIME);
}

}  // namespace
