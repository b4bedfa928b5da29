/*
 * Checks the NT object namespace that the host builds from the drive map, the substitutes and
 * objects.conf. The file's lines read "link name target", "dir name" or "denied name". The tests
 * write such definitions and read the result back through the DOS device calls (target_of) or
 * through native opens and queries on handles, which they close again. What a lookup sees depends
 * on when the file was last looked at and on whether the thread holds a state, so the last two
 * tests control the clock, the reloads and the holds in a fixed order.
 */
#include <fstream>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/host_obns.h"
#include "host_fixture.h"
#include "win32_expect.h"

namespace {

class HostObnsTest : public qltest::HostTest {
 protected:
  // Tests rely on this text being seen by the next lookup without a reload call of their own. A
  // plain write to the file, as in the clock test, would not be seen within the same second.
  void objects(const std::string &text) { host().write_file("objects.conf", text); }
};

// The names of a QueryDosDevice list.
std::vector<std::string> names_of(const char *list, uint32_t n) {
  std::vector<std::string> names;
  // Each name ends in a terminator and an empty name ends the list: in "B:\0C:\0\0" the names
  // start at 0 and 3, and the walk stops at 6.
  for (uint32_t at = 0; at < n && list[at]; at += uint32_t(std::string(list + at).size()) + 1)
    names.emplace_back(list + at);
  return names;
}

// A failure comes back as text, such as "error 2" for a name not found or "error 5" for access
// denied, so one string comparison covers both outcomes.
std::string target_of(const char *name) {
  char buf[512];
  uint32_t n = host_query_dos_device(name, buf, sizeof buf);
  if (n == 0) return "error " + std::to_string(host_get_last_error());
  EXPECT_GE(n, 2u);
  EXPECT_EQ(buf[n - 1], '\0');
  EXPECT_EQ(buf[n - 2], '\0');
  // Drops the two terminators, the one of the target and the one that ends the list.
  return std::string(buf, n - 2);
}

std::string query(host_object_t link) {
  char16_t buf[512];
  uint32_t len = 0;
  uint32_t st = host_nt_query_symbolic_link_object(link, buf, sizeof buf, &len);
  if (st) return "status " + std::to_string(st);
  // The length is in bytes, hence the halving; the text is taken by length and needs no
  // terminator.
  return host_utf8(std::u16string(buf, len / 2));
}

TEST_F(HostObnsTest, DosDevicesOfTheDriveMapSubstitutesAndTheObjectFile) {
  // A drive before C: moves C: to the second volume: the numbers follow the drive map.
  host().set_setting("drive.B", host().path());
  host().set_setting("subst.d", "\\??\\C:\\work");
  // A target runs to the end of its line, blanks included, as "\Device\Spool Dir" shows. The
  // comment, the line with an unknown word and the link without a target leave no entry.
  objects("# extra names\n"
          "link \\??\\Spool \\Device\\Spool Dir\n"
          "link \\??\\Z: \\Device\\Elsewhere\n"
          "nonsense line\n"
          "link \\??\\NoTarget\n");
  char list[4096];
  uint32_t n = host_query_dos_device(nullptr, list, sizeof list);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(list[n - 1], '\0');
  // The list comes back sorted, with the substitute's d in upper case. Z: is also listed in the
  // next test, where no line defines it, so the line here replaces the target of an existing name.
  EXPECT_EQ(names_of(list, n),
            (std::vector<std::string>{"B:", "C:", "D:", "Spool", "UNC", "Z:"}));

  EXPECT_EQ(target_of("B:"), "\\Device\\HarddiskVolume1");
  EXPECT_EQ(target_of("c:"), "\\Device\\HarddiskVolume2");
  EXPECT_EQ(target_of("D:"), "\\??\\C:\\work");
  EXPECT_EQ(target_of("UNC"), "\\Device\\Mup");
  EXPECT_EQ(target_of("Spool"), "\\Device\\Spool Dir");
  EXPECT_EQ(target_of("Z:"), "\\Device\\Elsewhere");
  EXPECT_EQ(target_of("Q:"), "error 2");
  EXPECT_EQ(target_of("NoTarget"), "error 2");
}

TEST_F(HostObnsTest, DosDeviceBuffersAndDeniedNames) {
  objects("link \\??\\Hidden \\Device\\Mup\ndenied \\??\\Hidden\n");
  char list[256];
  uint32_t n = host_query_dos_device(nullptr, list, sizeof list);
  ASSERT_GT(n, 0u);
  // The names of a denied link are still listed; its target is not given.
  EXPECT_EQ(names_of(list, n), (std::vector<std::string>{"C:", "Hidden", "UNC", "Z:"}));
  EXPECT_EQ(target_of("Hidden"), "error 5");

  char exact[64];
  // n already counts the closing terminators, so a buffer of exactly n is enough. One byte less
  // gives 0 and no partial list.
  EXPECT_EQ(host_query_dos_device(nullptr, exact, n), n);
  EXPECT_EQ(host_query_dos_device(nullptr, exact, n - 1), 0u);
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_INSUFFICIENT_BUFFER);
  // "\Device\HarddiskVolume1" and two terminators.
  EXPECT_EQ(host_query_dos_device("C:", exact, 25), 25u);
  // The target has 23 characters, so 25 bytes are the least that works.
  EXPECT_EQ(host_query_dos_device("C:", exact, 24), 0u);
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_INSUFFICIENT_BUFFER);
  // \?? itself is no link.
  EXPECT_EQ(host_query_dos_device("", exact, sizeof exact), 0u);
  // An empty name is an error, unlike nullptr, which asks for the list of names.
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_INVALID_NAME);
}

TEST_F(HostObnsTest, DosPathsToNativeNames) {
  struct Case {
    const char16_t *dos;
    const char16_t *nt;  // nullptr: the conversion fails
  };
  const Case cases[] = {
      {u"\\\\?\\C:\\x", u"\\??\\C:\\x"},
      {u"\\\\?\\UNC\\s\\sh", u"\\??\\UNC\\s\\sh"},
      // The long-path form is not made full.
      {u"\\\\?\\C:\\a\\..\\b", u"\\??\\C:\\a\\..\\b"},
      {u"C:\\a\\..\\b", u"\\??\\C:\\b"},
      {u"c:/dir/f", u"\\??\\c:\\dir\\f"},
      {u"\\\\srv\\share\\x", u"\\??\\UNC\\srv\\share\\x"},
      {u"\\\\.\\pipe\\x", u"\\??\\pipe\\x"},
      {u"\\??\\C:\\x", u"\\??\\C:\\x"},
      {u"", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(host_utf8(c.dos));
    // The start value shows that a failed conversion leaves the output alone.
    std::u16string nt = u"untouched";
    uint32_t st = host_rtl_dos_path_to_nt_path(c.dos, &nt);
    if (c.nt) {
      EXPECT_EQ(st, HOST_STATUS_SUCCESS);
      EXPECT_EQ(host_utf8(nt), host_utf8(c.nt));
    } else {
      EXPECT_EQ(st, HOST_STATUS_OBJECT_NAME_INVALID);
      EXPECT_EQ(host_utf8(nt), "untouched");
    }
  }
  // A name that no counted string can describe.
  std::u16string huge = u"\\\\?\\C:\\" + std::u16string(40000, u'a');
  std::u16string nt;
  // A counted string keeps its length in bytes in 16 bits, at most 65,535; the 40,000 letters
  // alone take 80,000 bytes.
  EXPECT_EQ(host_rtl_dos_path_to_nt_path(huge.c_str(), &nt), HOST_STATUS_NAME_TOO_LONG);
}

TEST_F(HostObnsTest, OpeningLinksDirectoriesAndDevices) {
  // The dir line also makes the directories above it, so \Global\0\Windows resolves by way of
  // \Sessions\0. Following \Loop makes the name longer each time: \Loop\x becomes \Loop\again\x,
  // then \Loop\again\again\x, so the number of links followed has to be limited. The target "here"
  // lacks the leading backslash, which shows when a name goes through it.
  objects("dir \\Sessions\\0\\Windows\n"
          "link \\Global \\Sessions\n"
          "link \\??\\L: \\Secret\\vol\n"
          "dir \\Secret\n"
          "denied \\Secret\n"
          "link \\??\\Locked \\Device\\Mup\n"
          "denied \\??\\Locked\n"
          "link \\Loop \\Loop\\again\n"
          "link \\Relative here\n");
  enum Kind { kLink, kDir, kFile };
  struct Case {
    Kind kind;
    const char16_t *name;
    uint32_t status;
  };
  const Case cases[] = {
      {kLink, u"\\??\\C:", HOST_STATUS_SUCCESS},
      {kLink, u"\\??\\c:", HOST_STATUS_SUCCESS},
      {kLink, u"\\??\\UNC", HOST_STATUS_SUCCESS},
      {kDir, u"\\", HOST_STATUS_SUCCESS},
      {kDir, u"\\??", HOST_STATUS_SUCCESS},
      {kDir, u"\\DEVICE", HOST_STATUS_SUCCESS},
      {kLink, u"\\??", HOST_STATUS_OBJECT_TYPE_MISMATCH},
      {kDir, u"\\??\\C:", HOST_STATUS_OBJECT_TYPE_MISMATCH},
      {kLink, u"\\Device\\HarddiskVolume1", HOST_STATUS_OBJECT_TYPE_MISMATCH},
      {kDir, u"\\Device\\HarddiskVolume1", HOST_STATUS_OBJECT_TYPE_MISMATCH},
      // Below a device lies one of its files; a link on the way is followed to it.
      {kLink, u"\\Device\\HarddiskVolume1\\dir", HOST_STATUS_OBJECT_TYPE_MISMATCH},
      {kDir, u"\\??\\C:\\dir", HOST_STATUS_OBJECT_TYPE_MISMATCH},
      {kDir, u"\\Global\\0\\Windows", HOST_STATUS_SUCCESS},
      {kLink, u"\\Global", HOST_STATUS_SUCCESS},
      {kDir, u"\\Global", HOST_STATUS_OBJECT_TYPE_MISMATCH},
      // A denied object is refused; the kind is tested first, and names through it resolve.
      {kLink, u"\\??\\Locked", HOST_STATUS_ACCESS_DENIED},
      {kDir, u"\\??\\Locked", HOST_STATUS_OBJECT_TYPE_MISMATCH},
      {kFile, u"\\??\\Locked", HOST_STATUS_SUCCESS},
      {kDir, u"\\Secret", HOST_STATUS_ACCESS_DENIED},
      {kLink, u"\\Secret", HOST_STATUS_OBJECT_TYPE_MISMATCH},
      {kLink, u"\\??\\Q:", HOST_STATUS_OBJECT_NAME_NOT_FOUND},
      {kDir, u"\\Nowhere\\x", HOST_STATUS_OBJECT_PATH_NOT_FOUND},
      {kLink, u"\\??\\Q:\\x", HOST_STATUS_OBJECT_PATH_NOT_FOUND},
      {kLink, u"??\\C:", HOST_STATUS_OBJECT_PATH_SYNTAX_BAD},
      {kLink, u"", HOST_STATUS_OBJECT_PATH_SYNTAX_BAD},
      {kDir, u"\\Relative\\x", HOST_STATUS_OBJECT_PATH_SYNTAX_BAD},
      {kDir, u"\\??\\", HOST_STATUS_OBJECT_NAME_INVALID},
      {kDir, u"\\\\??", HOST_STATUS_OBJECT_NAME_INVALID},
      // A loop of links ends.
      {kDir, u"\\Loop\\x", HOST_STATUS_OBJECT_NAME_NOT_FOUND},
      {kFile, u"\\Device\\Mup", HOST_STATUS_SUCCESS},
      {kFile, u"\\??\\UNC", HOST_STATUS_SUCCESS},
      {kFile, u"\\??\\C:", HOST_STATUS_SUCCESS},
      {kFile, u"\\Device", HOST_STATUS_OBJECT_TYPE_MISMATCH},
      {kFile, u"\\Device\\Mup\\srv\\share", HOST_STATUS_NOT_SUPPORTED},
      {kFile, u"\\Device\\NoSuchAdapter", HOST_STATUS_OBJECT_NAME_NOT_FOUND},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(host_utf8(c.name));
    // Starts as a value other than null, so that the null seen after a failure was written by the
    // call.
    host_object_t h = reinterpret_cast<host_object_t>(1);
    uint32_t st = c.kind == kLink  ? host_nt_open_symbolic_link_object(&h, 1, c.name)
                  : c.kind == kDir ? host_nt_open_directory_object(&h, 1, c.name)
                                   : host_nt_open_file(&h, 0x80000000u, c.name);
    EXPECT_EQ(st, c.status);
    if (st == HOST_STATUS_SUCCESS) {
      EXPECT_NE(h, nullptr);
      EXPECT_EQ(host_nt_close(h), HOST_STATUS_SUCCESS);
    } else {
      EXPECT_EQ(h, nullptr);
    }
  }
  // A probe answers for each name what the two opens answer, and a link's target as its query.
  for (const Case &c : cases) {
    // The probe reports on links and directories and has no answer to compare for a file open.
    if (c.kind == kFile) continue;
    SCOPED_TRACE("probe " + host_utf8(c.name));
    uint32_t as_directory = 0;
    std::u16string target = u"untouched";
    // One call gives both results: the status as a link is returned, and the status as a directory
    // goes to the pointer.
    const uint32_t as_link = host_nt_probe_object(c.name, &as_directory, &target);
    host_object_t h = nullptr;
    EXPECT_EQ(as_link, host_nt_open_symbolic_link_object(&h, 1, c.name));
    // The target is filled in just when the name opens as a link; otherwise it keeps its start
    // value.
    EXPECT_EQ(host_utf8(target), h ? query(h) : "untouched");
    if (h) host_nt_close(h);
    h = nullptr;
    EXPECT_EQ(as_directory, host_nt_open_directory_object(&h, 1, c.name));
    if (h) host_nt_close(h);
  }
  uint32_t as_directory = 0;
  // Both output pointers are required, even for a name that exists.
  EXPECT_EQ(host_nt_probe_object(u"\\??", nullptr, nullptr), HOST_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(host_nt_probe_object(u"\\??", &as_directory, nullptr),
            HOST_STATUS_INVALID_PARAMETER);
}

TEST_F(HostObnsTest, LinkTargetsAndHandles) {
  host_object_t link = nullptr;
  ASSERT_EQ(host_nt_open_symbolic_link_object(&link, 1, u"\\??\\UNC"), HOST_STATUS_SUCCESS);
  EXPECT_EQ(query(link), "\\Device\\Mup");

  // "\Device\Mup" is 22 bytes: it fits without its terminator, and not in 20.
  char16_t buf[16];
  // The fill makes a written terminator visible at index 11, just past the 11 characters of the
  // target.
  for (char16_t &c : buf) c = u'#';
  uint32_t len = 0;
  // The room is counted in bytes. With 22 the text fits and index 11 stays as it was; with 24
  // there is space for the terminator as well.
  EXPECT_EQ(host_nt_query_symbolic_link_object(link, buf, 22, &len), HOST_STATUS_SUCCESS);
  EXPECT_EQ(len, 22u);
  EXPECT_EQ(buf[11], u'#');
  EXPECT_EQ(host_nt_query_symbolic_link_object(link, buf, 24, &len), HOST_STATUS_SUCCESS);
  EXPECT_EQ(buf[11], u'\0');
  // Reset so that the 22 read below comes from the failing call, which reports the size needed for
  // a second try.
  len = 0;
  EXPECT_EQ(host_nt_query_symbolic_link_object(link, buf, 20, &len), HOST_STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 22u);

  // The handle keeps the link as it was opened.
  objects("link \\??\\UNC \\Device\\Other\n");
  // The file now names another target, but the open handle still gives the old one; the fresh open
  // further down gives the new one.
  EXPECT_EQ(query(link), "\\Device\\Mup");
  EXPECT_EQ(host_nt_close(link), HOST_STATUS_SUCCESS);
  EXPECT_EQ(host_nt_close(link), HOST_STATUS_INVALID_HANDLE);
  EXPECT_EQ(host_nt_query_symbolic_link_object(link, buf, sizeof buf, &len),
            HOST_STATUS_INVALID_HANDLE);
  ASSERT_EQ(host_nt_open_symbolic_link_object(&link, 1, u"\\??\\UNC"), HOST_STATUS_SUCCESS);
  EXPECT_EQ(query(link), "\\Device\\Other");
  EXPECT_EQ(host_nt_close(link), HOST_STATUS_SUCCESS);

  host_object_t dir = nullptr;
  ASSERT_EQ(host_nt_open_directory_object(&dir, 1, u"\\??"), HOST_STATUS_SUCCESS);
  // The handle is live but of the wrong kind, and the status is the same as for a closed one.
  EXPECT_EQ(host_nt_query_symbolic_link_object(dir, buf, sizeof buf, &len),
            HOST_STATUS_INVALID_HANDLE);
  EXPECT_EQ(host_nt_close(dir), HOST_STATUS_SUCCESS);
  EXPECT_EQ(host_nt_close(nullptr), HOST_STATUS_INVALID_HANDLE);
}

TEST_F(HostObnsTest, ObjectFileEntriesReplaceAndOnlyDirectoriesHoldObjects) {
  // Lines for C: and UNC replace what the drive map and the host define. The two entries placed
  // below a link and below a device are dropped, and denying an unknown name has no effect on the
  // rest.
  objects("link \\??\\C: \\Device\\HarddiskVolume7\n"
          "dir \\??\\UNC\n"              // a directory in place of a link
          "link \\??\\C:\\inner \\x\n"   // a link is no directory
          "link \\Device\\Mup\\x \\y\n"  // nor is a device
          "denied \\NoSuchName\n");
  EXPECT_EQ(target_of("C:"), "\\Device\\HarddiskVolume7");
  host_object_t h = nullptr;
  EXPECT_EQ(host_nt_open_directory_object(&h, 1, u"\\??\\UNC"), HOST_STATUS_SUCCESS);
  EXPECT_EQ(host_nt_close(h), HOST_STATUS_SUCCESS);
  // The link stayed as it was, so the name leads to the volume it names.
  EXPECT_EQ(host_nt_open_symbolic_link_object(&h, 1, u"\\??\\C:\\inner"),
            HOST_STATUS_OBJECT_PATH_NOT_FOUND);
  // Mup is still a device: had the line below it made it a directory, this open would give a type
  // mismatch, as \Device does.
  EXPECT_EQ(host_nt_open_file(&h, 0, u"\\Device\\Mup"), HOST_STATUS_SUCCESS);
  EXPECT_EQ(host_nt_close(h), HOST_STATUS_SUCCESS);
}

TEST_F(HostObnsTest, NativeStatusesAsWin32Codes) {
  struct Case {
    uint32_t status;
    uint32_t code;
  };
  // Several statuses can share a code, as a wrong object type and an invalid handle do, so the
  // mapping cannot be reversed. A status without an entry gives NT_ERROR_MR_MID_NOT_FOUND and so
  // never reads as success.
  const Case cases[] = {
      {HOST_STATUS_SUCCESS, NT_ERROR_SUCCESS},
      {HOST_STATUS_BUFFER_OVERFLOW, NT_ERROR_MORE_DATA},
      {HOST_STATUS_INVALID_HANDLE, NT_ERROR_INVALID_HANDLE},
      {HOST_STATUS_INVALID_PARAMETER, NT_ERROR_INVALID_PARAMETER},
      {HOST_STATUS_INVALID_DEVICE_REQUEST, NT_ERROR_INVALID_FUNCTION},
      {HOST_STATUS_NO_MEMORY, NT_ERROR_NOT_ENOUGH_MEMORY},
      {HOST_STATUS_ACCESS_DENIED, NT_ERROR_ACCESS_DENIED},
      {HOST_STATUS_BUFFER_TOO_SMALL, NT_ERROR_INSUFFICIENT_BUFFER},
      {HOST_STATUS_OBJECT_TYPE_MISMATCH, NT_ERROR_INVALID_HANDLE},
      {HOST_STATUS_OBJECT_NAME_INVALID, NT_ERROR_INVALID_NAME},
      {HOST_STATUS_OBJECT_NAME_NOT_FOUND, NT_ERROR_FILE_NOT_FOUND},
      {HOST_STATUS_OBJECT_PATH_NOT_FOUND, NT_ERROR_PATH_NOT_FOUND},
      {HOST_STATUS_OBJECT_PATH_SYNTAX_BAD, NT_ERROR_BAD_PATHNAME},
      {HOST_STATUS_NOT_SUPPORTED, NT_ERROR_NOT_SUPPORTED},
      {HOST_STATUS_NAME_TOO_LONG, NT_ERROR_FILENAME_EXCED_RANGE},
      {0xC0FFEE00u, NT_ERROR_MR_MID_NOT_FOUND},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_WIN32(host_rtl_ntstatus_to_dos_error(c.status), c.code);
  }
}

// The object file is read once and looked at again only once a second (a clock of the test's
// here) or at the reload call, so that a lookup costs no look at the file; a definition removed
// through this process is seen at once.
int64_t obns_now = 0;
// Counts in nanoseconds and stands still until the test moves it. The host takes a plain function,
// so the time lives in a variable outside the test.
int64_t obns_clock() { return obns_now; }

TEST_F(HostObnsTest, ObjectFileIsLookedAtOnceASecondOrAtTheReload) {
  obns_now = int64_t(1) << 40;
  host_set_settings_clock(obns_clock);
  const std::string file = host().path() + "/objects.conf";
  // Writes straight to the file, past the fixture, so the host learns of it by the clock or a
  // reload. The temporary stream closes at the end of the statement, which puts the text on disk
  // before the next lookup.
  auto write_behind = [&](const std::string &text) { std::ofstream(file) << text; };
  write_behind("link \\??\\Spool \\Device\\One\n");
  // Loads the first text and starts the second that the steps below count from.
  host_reload_settings();
  EXPECT_EQ(target_of("Spool"), "\\Device\\One");

  struct Step {
    const char *text;    // the object file written behind the host layer's back, or nullptr
    int64_t advance_ms;  // the test clock moved on
    bool reload;         // host_reload_settings called
    const char *expected;
  };
  // Two is written at 0 ms and is still unseen at 999 ms; one more millisecond completes the
  // second and shows it. Three appears with no time passed because of the reload, and the empty
  // text then removes the name.
  const Step kSteps[] = {
      {"link \\??\\Spool \\Device\\Two\n", 0, false, "\\Device\\One"},
      {nullptr, 999, false, "\\Device\\One"},
      {nullptr, 1, false, "\\Device\\Two"},
      {"link \\??\\Spool \\Device\\Three\n", 0, true, "\\Device\\Three"},
      {"", 0, true, "error 2"},
  };
  for (const Step &step : kSteps) {
    SCOPED_TRACE(step.expected);
    if (step.text) write_behind(step.text);
    obns_now += step.advance_ms * 1000000;
    if (step.reload) host_reload_settings();
    EXPECT_EQ(target_of("Spool"), step.expected);
  }

  write_behind("link \\??\\Spool \\Device\\Four\n");
  obns_now += 1000000000;
  EXPECT_EQ(target_of("Spool"), "\\Device\\Four");
  // Returns an error code, 0 for success. With the exact-match flag the target must be the current
  // one, so the lookup of Four has to come first. The clock does not move before the next lookup.
  EXPECT_EQ(host_define_dos_device(HOST_DDD_RAW_TARGET_PATH | HOST_DDD_REMOVE_DEFINITION |
                                       HOST_DDD_EXACT_MATCH_ON_REMOVE,
                                   "Spool", "\\Device\\Four"),
            0u);
  EXPECT_EQ(target_of("Spool"), "error 2") << "a removal made here, seen before the second";
  // Takes the test clock out again, so that later lookups do not run on a time that stands still.
  host_set_settings_clock(nullptr);
}

// A hold keeps one state of the namespace for its thread's opens and queries; a change is
// seen once the outermost hold ends.
TEST_F(HostObnsTest, AHoldKeepsOneStateUntilItsOutermostRelease) {
  objects("link \\??\\Spool \\Device\\One\n");
  host_reload_settings();
  host_obns_release();  // no hold: nothing to end
  // Asserted, because the releases below must pair with holds that were really taken.
  ASSERT_TRUE(host_obns_hold());
  objects("link \\??\\Spool \\Device\\Two\n");
  host_reload_settings();
  // Reads the link by a native open and query, so that the hold is checked on this way in as well
  // as on the DOS device call.
  auto linked = [] {
    host_object_t link = nullptr;
    if (uint32_t st = host_nt_open_symbolic_link_object(&link, HOST_SYMBOLIC_LINK_QUERY,
                                                        u"\\??\\Spool"))
      return "status " + std::to_string(st);
    std::string target = query(link);
    host_nt_close(link);
    return target;
  };
  // The file has changed and been reloaded since the hold began, yet both ways still give the held
  // state.
  EXPECT_EQ(target_of("Spool"), "\\Device\\One");
  EXPECT_EQ(linked(), "\\Device\\One");
  // Holds nest: the depth goes from 1 to 2 and back to 1 here, and the release that brings it to 0
  // lets Two be seen.
  ASSERT_TRUE(host_obns_hold());
  host_obns_release();
  EXPECT_EQ(target_of("Spool"), "\\Device\\One") << "an inner release ends nothing";
  host_obns_release();
  EXPECT_EQ(target_of("Spool"), "\\Device\\Two");
  EXPECT_EQ(linked(), "\\Device\\Two");
}

}  // namespace
