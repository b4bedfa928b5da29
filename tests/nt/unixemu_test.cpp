/*
 * Runs the unix_nt_* calls on Windows-style paths and checks the outcome from both sides: through
 * the call's result and errno, and through the Linux files behind the drives. The fixture lays out
 * drive_c, drive_d and a share under the host root, and its helpers prepare files there or read
 * them back. Settings, the attribute record, the in-use record and TZ are state that the calls
 * consult, so a test sets them before the call they are meant to affect. Code that depends on
 * process-wide option variables or on standard input runs in a child process, whose output comes
 * back as text.
 */
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/host_file.h"
#include "alloc_fault.h"
#include "host_fixture.h"
#include "host_text.h"
#include "nt/ntsysq.h"
#include "nt/unixemu.h"

namespace {

namespace fs = std::filesystem;

using qltest::W;

// 1 January 1980 00:00 UTC.
constexpr time_t k1980Utc = 315532800;

// A host root with C: (its default place), D: elsewhere, and share "tools".
class UnixEmuTest : public qltest::HostTest {
 protected:
  // The base set-up has to run first, because the lines after it take the root's path from host().
  void SetUp() override {
    qltest::HostTest::SetUp();
    c_ = host().path() + "/drive_c";
    d_ = host().path() + "/drive_d";
    tools_ = host().path() + "/tools";
    // "files" is made here as well: in_use() opens a file inside it, and an output stream does not
    // create missing directories. files_state() walks it too, and the directory iterator throws if
    // it is absent.
    for (const std::string &dir : {c_, d_, tools_, host().path() + "/files"})
      fs::create_directories(dir);
    host().set_setting("drive.D", d_);
    host().set_setting("share.tools", tools_);
  }

  static void write(const std::string &host_path, const std::string &text) {
    qltest::write_file(host_path, text);
  }
  static std::string read(const std::string &host_path) { return qltest::read_file(host_path); }
  // Takes a Windows path, unlike read() and write(), which take Linux paths. Mixing up the two
  // kinds is the easiest mistake to make with these helpers.
  static uint32_t attrs(const std::string &path) {
    return host_get_file_attributes(W(path).c_str());
  }
  // ASSERT_TRUE returns from this helper alone. If setting the attributes fails, the test is
  // marked as failed but still goes on with its next line.
  static void set_attrs(const std::string &path, uint32_t a) {
    ASSERT_TRUE(host_set_file_attributes(W(path).c_str(), a)) << path;
  }
  // Whole seconds; -1 if the file cannot be examined. Since -1 is also the second before 1970, a
  // test should not use it as an expected time.
  static time_t linux_mtime(const std::string &host_path) {
    struct stat st;
    return stat(host_path.c_str(), &st) == 0 ? st.st_mtime : -1;
  }
  // Sets access and modification time alike, with no fraction of a second, so that later
  // comparisons in whole seconds are exact.
  static void set_linux_times(const std::string &host_path, time_t t) {
    struct timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, host_path.c_str(), times, 0), 0);
  }
  // Marks a Linux path in use for `count` attempts ("*": every attempt).
  void in_use(const std::string &host_path, const std::string &count) {
    // Appends, so several calls in one test add up to several lines. A line has the form "3
    // /path/to/file": the count, a space, the Linux path.
    std::ofstream(host().path() + "/files/in_use", std::ios::app) << count << " " << host_path
                                                                  << "\n";
  }
  // The counts go down as attempts are refused, so a test can read from this how many attempts a
  // call made. The text is empty once a counted entry is used up.
  std::string in_use_record() { return read(host().path() + "/files/in_use"); }

  std::string c_, d_, tools_;
};

// --- Documented values ---

TEST_F(UnixEmuTest, DocumentedValues) {
  // As n == 0 selects the comparison without a length, this table cannot express a length-limited
  // comparison of zero bytes.
  struct Cmp {
    const char *a, *b;
    size_t n;  // 0: strcasecmp
    int sign;
  };
  // "Z" against "a" is positive because 'z' is compared with 'a'; the raw bytes 90 and 97 would
  // give the opposite sign. "[" and "{" differ only in bit 0x20, as a letter's two cases do, so
  // they catch folding that is applied to more than letters. "ABCx" and "abcy" are equal over 3
  // bytes and differ at the fourth. In "ab\0x" the comparison ends at the zero byte although 5
  // bytes are allowed.
  const Cmp cmps[] = {
      {"ABC", "abd", 0, -1},   {"abc", "ABC", 0, 0},  {"abd", "ABC", 0, 1},
      {"ab", "abc", 0, -1},    {"\xC3\x89", "\xC3\xA9", 0, -1},  // accented letters stay
      {"ABCx", "abcy", 3, 0},  {"ABCx", "abcy", 4, -1}, {"ab\0x", "AB\0y", 5, 0},
      {"[", "{", 0, -1},       {"Z", "a", 0, 1},
  };
  for (const Cmp &c : cmps) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    int r = c.n ? unix_nt_strncasecmp(c.a, c.b, c.n) : unix_nt_strcasecmp(c.a, c.b);
    // Reduces the result to -1, 0 or 1, since the table gives signs and not amounts.
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
  }
  // The result is the difference of the folded bytes.
  EXPECT_EQ(unix_nt_strcasecmp("ABC", "abd"), 'c' - 'd');
  // This is 91 - 123 = -32. The check before it expects -1, which a function returning a bare sign
  // would also give; this one tells the two apart.
  EXPECT_EQ(unix_nt_strcasecmp("[", "{"), '[' - '{');

  EXPECT_EQ(unix_nt_sysconf(2), 1000);
  EXPECT_EQ(unix_nt_sysconf(4), 2147483647);
  EXPECT_EQ(unix_nt_sysconf(3), 0);
  EXPECT_EQ(unix_nt_fpathconf(0, 3), 255);
  EXPECT_EQ(unix_nt_fpathconf(0, 4), 0);
  EXPECT_EQ(unix_nt_sbrk(4096), nullptr);
  EXPECT_EQ(unix_nt_sleep(0), 0u);

  // The node name comes back in capitals and cut to 15 characters: "buildmachine-number-seven"
  // gives "BUILDMACHINE-NU". Of the version, the release keeps the first two numbers, "5.2".
  host().set_setting("computer.name", "buildmachine-number-seven");
  host().set_setting("os.version", "5.2.3790");
  struct unix_nt_utsname u;
  // Filled with a visible character, so that a field left unset or without its terminating zero
  // shows up in the string comparisons below.
  std::memset(&u, 'x', sizeof u);
  ASSERT_EQ(unix_nt_uname(&u), 0);
  EXPECT_STREQ(u.sysname, "NT");
  EXPECT_STREQ(u.nodename, "BUILDMACHINE-NU");
  EXPECT_STREQ(u.release, "5.2");
  EXPECT_STREQ(u.version, "X");
#if defined(__x86_64__) || defined(__i386__)
  EXPECT_STREQ(u.machine, "i586");
#else
  EXPECT_STREQ(u.machine, "i386");
#endif

  struct unix_nt_tms t;
  int64_t up = unix_nt_times(&t);
  EXPECT_GT(up, 0);
  EXPECT_GE(t.tms_utime, 0);
  // The times reported for children repeat the process's own user and system times; they are not a
  // separate measurement.
  EXPECT_EQ(t.tms_cutime, t.tms_utime);
  EXPECT_EQ(t.tms_cstime, t.tms_stime);

  int64_t stored = 0;
  int64_t now = unix_nt_time(&stored);
  EXPECT_EQ(now, stored);
  // One second of difference is allowed because the clock may pass a second between the two
  // readings.
  EXPECT_LE(std::llabs(now - int64_t(time(nullptr))), 1);
}

// --- Options ---

struct GetoptRun {
  std::string out;  // returned characters, with =optarg, then optind
  std::string err;
};

// Runs the option loop in a child, which keeps changes to the option globals out of the test
// process and lets the error messages be captured. The results become one string: the arguments
// "-b v2" with the options "ab:" give "b=v2,optind=3", and an unknown -x gives "?(x),".
GetoptRun run_getopt(std::vector<std::string> args, const char *opts, int opterr) {
  qltest::ChildResult r = qltest::run_child([&] {
    std::vector<char *> argv;
    // The pointers refer to the strings in args, which is a by-value parameter and so outlives the
    // loop. The closing null is not part of the count passed to the call.
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Scanning starts after the program name in argv[0].
    unix_nt_optind = 1;
    unix_nt_opterr = opterr;
    std::string out;
    int c;
    while ((c = unix_nt_getopt(int(args.size()), argv.data(), opts)) != -1) {
      out += char(c);
      // For '?' the offending character is taken from unix_nt_optopt. For other results a non-null
      // unix_nt_optarg is printed, so an option without an argument must leave it null: "-b v2 -a"
      // has to end in "a," and not in "a=v2,".
      if (c == '?') out += std::string("(") + char(unix_nt_optopt) + ")";
      else if (unix_nt_optarg) out += std::string("=") + unix_nt_optarg;
      out += ",";
    }
    out += "optind=" + std::to_string(unix_nt_optind);
    std::fputs(out.c_str(), stdout);
    return 0;
  });
  return {r.out, r.err};
}

TEST_F(UnixEmuTest, GetoptClassicBehaviour) {
  struct Case {
    const char *name;
    std::vector<std::string> args;
    const char *opts;
    int opterr;
    const char *out;
    const char *err;
  };
  // What optind is left at tells where the operands begin. "--" is consumed, so in "p -a -- -b x"
  // it ends at 3, on "-b". A longer word such as "--long" also ends the options and is consumed. A
  // lone "-" and a plain operand end them without being consumed, which leaves optind at 1:
  // arguments are not reordered to find options further on. The messages name the program by the
  // last part of argv[0], "prog" for "/usr/local/bin/prog".
  const Case cases[] = {
      {"missing argument", {"/usr/local/bin/prog", "-ab"}, "ab:", 1, "a,?(b),optind=2",
       "prog: option requires an argument -- b\n"},
      {"argument joined and apart", {"p", "-bvalue", "-b", "v2", "-a", "file"}, "ab:", 1,
       "b=value,b=v2,a,optind=5", ""},
      {"double dash ends", {"p", "-a", "--", "-b", "x"}, "ab:", 1, "a,optind=3", ""},
      {"double dash word ends", {"p", "--long", "-a"}, "a", 1, "optind=2", ""},
      {"illegal option", {"dir/tool", "-x", "-a"}, "a", 1, "?(x),a,optind=3",
       "tool: illegal option -- x\n"},
      {"illegal option, quiet", {"tool", "-xa"}, "a", 0, "?(x),a,optind=2", ""},
      {"colon is no option", {"tool", "-:"}, "a:", 1, "?(:),optind=2",
       "tool: illegal option -- :\n"},
      {"lone dash", {"p", "-", "-a"}, "a", 1, "optind=1", ""},
      {"operand first", {"p", "file", "-a"}, "a", 1, "optind=1", ""},
      {"grouped", {"p", "-aab", "arg"}, "ab:", 1, "a,a,b=arg,optind=3", ""},
      {"argument that looks like an option", {"p", "-b", "-a"}, "ab:", 1, "b=-a,optind=3", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    GetoptRun r = run_getopt(c.args, c.opts, c.opterr);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

// --- Directories ---

std::vector<std::string> list(unix_nt_DIR *dir) {
  // Collects the names in the order the stream gives them, without sorting, so a comparison with
  // the result checks the order too. The names are copied into strings and stay usable after the
  // stream is closed.
  std::vector<std::string> names;
  while (struct unix_nt_dirent *e = unix_nt_readdir(dir)) {
    EXPECT_EQ(e->d_namlen, std::strlen(e->d_name));
    EXPECT_EQ(e->d_reclen, e->d_namlen + 5);
    names.push_back(e->d_name);
  }
  return names;
}

TEST_F(UnixEmuTest, DirectoryStreams) {
  fs::create_directories(c_ + "/d/sub");
  fs::create_directories(c_ + "/empty");
  write(c_ + "/d/b.txt", "");
  write(c_ + "/d/A.txt", "");
  write(c_ + "/d/\xC3\xA9t\xC3\xA9.txt", "");
  write(c_ + "/file", "");
  // The entries come in this order although they are created in another one, and "." and ".." are
  // not among them.
  const std::vector<std::string> expected = {"A.txt", "b.txt", "sub", "\xC3\xA9t\xC3\xA9.txt"};
  // A trailing separator, forward slashes and a lower-case drive letter must all lead to the same
  // listing.
  for (const char *path : {"C:\\d", "C:\\d\\", "C:/d/", "c:/d"}) {
    SCOPED_TRACE(path);
    unix_nt_DIR *dir = unix_nt_opendir(path);
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(list(dir), expected);
    // Reading again after the end gives null once more instead of starting over.
    EXPECT_EQ(unix_nt_readdir(dir), nullptr);
    EXPECT_EQ(unix_nt_closedir(dir), 0);
  }
  unix_nt_DIR *empty = unix_nt_opendir("C:\\empty");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(unix_nt_readdir(empty), nullptr);
  EXPECT_EQ(unix_nt_closedir(empty), 0);

  // errno is cleared before a call that should fail, because a value left by an earlier call could
  // otherwise satisfy the check.
  errno = 0;
  EXPECT_EQ(unix_nt_opendir("C:\\missing"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  // Opening a plain file as a directory is reported as ENOENT, the same as a missing name.
  EXPECT_EQ(unix_nt_opendir("C:\\file"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  // Three characters of "C:\" and 1017 more make 1020. No such directory exists, so ENAMETOOLONG
  // also shows that the length is judged before the lookup, which would give ENOENT.
  std::string long_path = "C:\\" + std::string(1017, 'x');
  ASSERT_EQ(long_path.size(), 1020u);
  errno = 0;
  EXPECT_EQ(unix_nt_opendir(long_path.c_str()), nullptr);
  EXPECT_EQ(errno, ENAMETOOLONG);
}

// 0 for a call that returned 0, else its errno.
int errno_of(int rc) { return rc == 0 ? 0 : errno; }

// What a call that runs out of memory may leave: the files of the drives and of the host
// root's records (a name, its data, its mode and its Windows attributes), so that a call
// that fails shows any file it made, emptied, moved or left half-written.
std::string files_state(const qltest::HostRoot &root) {
  std::ostringstream out;
  for (const char *dir : {"drive_c", "drive_d", "files"}) {
    // Directory iteration has no fixed order. The entries are sorted because the resulting strings
    // are compared as a whole.
    std::vector<fs::path> entries;
    for (const auto &e : fs::recursive_directory_iterator(root.path() + "/" + dir))
      entries.push_back(e.path());
    std::sort(entries.begin(), entries.end());
    for (const fs::path &p : entries) {
      std::string rel = p.string().substr(root.path().size());
      // The records themselves name inodes, which differ from run to run; the lock stays.
      if (std::string(dir) == "files") {
        // From the records only the names are listed. The attribute record is left out even by
        // name; its effect is covered by the attributes printed for the files on the drives. A
        // leftover temporary file in this directory would still show up.
        if (p.filename() != "lock" && p.filename() != "attributes") out << rel << "\n";
        continue;
      }
      struct stat st;
      lstat(p.c_str(), &st);
      // The number bases stay in force on the stream until changed, hence the return to decimal
      // after each one.
      out << rel << " mode " << std::oct << (st.st_mode & 07777) << std::dec << " attributes "
          << std::hex << host_get_file_attributes(host_from_linux_path(p.string()).c_str())
          << std::dec;
      // Contents are read for regular files only; a directory is described by its mode and
      // attributes.
      if (S_ISREG(st.st_mode)) out << " data " << qltest::read_file(p.string());
      out << "\n";
    }
  }
  return out.str();
}

// Every call runs with its first allocation failing, then its second, and so on until a run
// needs no more.  Each run starts from the case's files as they were set up, with host.conf
// and the attribute record read afresh, so that the runs fail inside those reads too.  A run
// either does the whole call (some calls have a way round a failed allocation) and leaves the
// files as a run with memory does, or fails with ENOMEM (-1 for the calls without errno) and
// leaves them as they were; no run lets the run-time's exception out.
TEST_F(UnixEmuTest, CallsThatRunOutOfMemoryFailAndChangeNothing) {
  // Forty characters do not fit the buffer inside a std::string in the common standard libraries,
  // so strings built from this name need the heap and give the armed allocation something to hit.
  const std::string name(40, 'n');
  host().set_setting("computer.name", "a-computer-name-longer-than-it-may-be");
  host().set_setting("volume.tools", "FAT32");
  set_env("TZ", "EST5EDT,M3.2.0,M11.1.0/2:00:00");
  const std::string conf = host().path() + "/host.conf";
  const std::string record = host().path() + "/files/attributes";
  // Local copies, so that the [=] lambdas below hold the strings themselves; naming c_ there would
  // reach the member through this.
  const std::string c = c_, d = d_;
  // Names are made here, so that the cases allocate nothing besides the calls they test.
  const std::string long_name = "C:\\dir\\" + name;
  const std::string new_name = long_name + "3", dir_name = long_name + ".d";
  // A directory with long names, a hidden file that keeps the attribute record in use, and the
  // file the calls work on.  The record goes with the files: its lines name inodes, which the
  // new files may take again.
  auto files = [=] {
    // Both trees go completely, so nothing made by the previous run carries over. The case that
    // opens with O_EXCL, for example, would otherwise find its file already there and fail with
    // EEXIST.
    fs::remove_all(c);
    fs::remove_all(d);
    fs::remove(record);
    fs::create_directories(c + "/dir");
    fs::create_directories(d);
    write(c + "/dir/" + name, "the data");
    write(c + "/dir/" + name + "2", "");
    write(c + "/hidden", "");
    set_attrs("C:\\hidden", HOST_FILE_ATTRIBUTE_HIDDEN);
  };
  // Builds a set-up function and does not run it: the usual files first, then one more file on C:
  // with the given contents and attributes. A set-up that extends it has to call the result, as in
  // with(...)(). The path and data are kept as pointers, so pass string literals.
  auto with = [=](const char *path, const char *data, uint32_t attributes) {
    return [=] {
      files();
      write(c + "/" + path, data);
      set_attrs(std::string("C:\\") + path, attributes);
    };
  };
  struct Case {
    const char *name;
    std::function<void()> setup;
    std::function<int()> call;  // 0 done whole, else the errno (or -1) of the failure
  };
  const Case kCases[] = {
      {"directory stream", files,
       [] {
         // A null entry means either the end or a failure, and only errno tells them apart, so it
         // is cleared before each read. C:\dir holds two files: the first two reads return
         // entries, and the third returns null with errno still 0, which counts as done. The error
         // is saved in err because closing the stream may change errno.
         errno = 0;
         unix_nt_DIR *dir = unix_nt_opendir("C:\\dir");
         if (!dir) return errno;
         int err = 0;
         for (int i = 0; i < 3 && err == 0; ++i) {
           errno = 0;
           if (!unix_nt_readdir(dir)) err = errno;
         }
         unix_nt_closedir(dir);
         return err == 0 ? 0 : err;
       }},
      {"status of a share root", files,
       [=] {
         struct stat st;
         return errno_of(unix_nt_stati64("\\\\localhost\\tools", &st));
       }},
      {"status of a file", files,
       [=] {
         struct stat st;
         return errno_of(unix_nt_stati64(long_name.c_str(), &st));
       }},
      {"file-system kind", files,
       [] {
         int kind;
         // This call gives its status as its return value, so it is passed on as it is and not
         // through errno_of().
         return nt_get_fs_type("\\\\localhost\\tools\\x", &kind);
       }},
      {"time zone", files,
       [] {
         struct unix_nt_timezone tz;
         return errno_of(unix_nt_gettimeofday(nullptr, &tz));
       }},
      {"system names", files,
       [=] {
         struct unix_nt_utsname u;
         return errno_of(unix_nt_uname(&u));
       }},
      {"open creating a file", files,
       [=] {
         int fd = unix_nt_open(new_name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
         if (fd < 0) return errno;
         close(fd);
         return 0;
       }},
      {"open replacing an archived file", with("x", "old data", HOST_FILE_ATTRIBUTE_ARCHIVE),
       [=] {
         // The set-up put "old data" in the file. A call that empties it and then fails is caught,
         // since the state after a failure must equal the state before.
         int fd = unix_nt_open("C:\\x", O_WRONLY | O_CREAT | O_TRUNC, 0644);
         if (fd < 0) return errno;
         close(fd);
         return 0;
       }},
      {"fopen for writing", with("x", "old data", HOST_FILE_ATTRIBUTE_NORMAL),
       [=] {
         FILE *f = unix_nt_fopen("C:\\x", "w");
         if (!f) return errno;
         std::fclose(f);
         return 0;
       }},
      {"fopen for reading", files,
       [=] {
         FILE *f = unix_nt_fopen(long_name.c_str(), "r");
         if (!f) return errno;
         std::fclose(f);
         return 0;
       }},
      {"access", files, [=] { return errno_of(unix_nt_access(long_name.c_str(), 2)); }},
      {"chmod", files, [=] { return errno_of(unix_nt_chmod(long_name.c_str(), S_IREAD)); }},
      {"mkdir", files, [=] { return errno_of(unix_nt_mkdir(dir_name.c_str())); }},
      {"rmdir of a hidden directory",
       [=] {
         files();
         fs::create_directories(c + "/empty");
         set_attrs("C:\\empty", HOST_FILE_ATTRIBUTE_HIDDEN);
       },
       [] { return errno_of(unix_nt_rmdir("C:\\empty")); }},
      {"unlink of a hidden file", with("x", "data", HOST_FILE_ATTRIBUTE_HIDDEN),
       [] { return errno_of(unix_nt_unlink("C:\\x")); }},
      {"unlink of a read-only file", with("x", "data", HOST_FILE_ATTRIBUTE_READONLY),
       [] { return errno_of(unix_nt_unlink("C:\\x")); }},
      {"rename over a hidden file",
       [=] {
         // The second pair of parentheses runs the set-up that with() returns; the source file is
         // added afterwards because that set-up clears the drives.
         with("x", "target", HOST_FILE_ATTRIBUTE_HIDDEN)();
         write(c + "/a", "source");
       },
       [] { return errno_of(unix_nt_rename("C:\\a", "C:\\x")); }},
      {"rename over a read-only file",
       [=] {
         with("x", "target", HOST_FILE_ATTRIBUTE_READONLY)();
         write(c + "/a", "source");
       },
       [] { return errno_of(unix_nt_rename("C:\\a", "C:\\x")); }},
      {"rename of a hidden file to another drive",
       [=] {
         with("x", "moving", HOST_FILE_ATTRIBUTE_HIDDEN)();
         // A file already has the target name, so a failed move has two things to preserve:
         // "moving" on C: with its hidden attribute and "replaced" on D:.
         write(d + "/x", "replaced");
       },
       [] { return errno_of(unix_nt_rename("C:\\x", "D:\\x")); }},
  };
  for (const Case &cs : kCases) {
    SCOPED_TRACE(cs.name);
    // The first run has memory. It proves that the case works at all and records in done the state
    // that a complete run leaves.
    cs.setup();
    ASSERT_EQ(cs.call(), 0);
    const std::string done = files_state(host());
    // n is the number of allocations that succeed before one fails. A call that allocates three
    // times fails for n = 0, 1 and 2; with n = 3 the fault does not fire, the run must match done,
    // and the loop ends.
    for (long n = 0;; ++n) {
      SCOPED_TRACE("allocation " + std::to_string(n));
      ASSERT_LT(n, 100000) << "the call never ran whole";
      cs.setup();
      const std::string before = files_state(host());
      // Touched without memory, so that the armed call reads them again.
      utimensat(AT_FDCWD, conf.c_str(), nullptr, 0);
      utimensat(AT_FDCWD, record.c_str(), nullptr, 0);
      int rc;
      bool fired;
      {
        // The block holds nothing but the call and the question whether the fault fired.
        // files_state() and the checks allocate memory themselves and must run after this object
        // is gone.
        qltest::FailingAllocation fail(n);
        rc = cs.call();
        fired = fail.fired();
      }
      const std::string after = files_state(host());
      if (!fired) {
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(after, done);
        break;
      }
      // The allocation failed and the call still reported success, so it must have done the whole
      // job; a partial result reported as success fails here.
      if (rc == 0) {
        EXPECT_EQ(after, done);
      } else {
        EXPECT_TRUE(rc == ENOMEM || rc == -1) << rc;
        EXPECT_EQ(after, before);
      }
    }
  }
}

// --- Deleting and renaming ---

TEST_F(UnixEmuTest, UnlinkClearsAttributesAndGivesThemBackOnFailure) {
  write(c_ + "/ro.txt", "x");
  write(c_ + "/held.txt", "x");
  fs::create_directories(c_ + "/dir");
  set_attrs("C:\\ro.txt", HOST_FILE_ATTRIBUTE_READONLY | HOST_FILE_ATTRIBUTE_HIDDEN);
  set_attrs("C:\\held.txt", HOST_FILE_ATTRIBUTE_READONLY | HOST_FILE_ATTRIBUTE_SYSTEM);
  // With "*" the file is refused at each attempt, so the deletion cannot succeed. The checks at
  // the end want the file still there with both its attributes, though deleting a read-only file,
  // as with ro.txt, is allowed.
  in_use(c_ + "/held.txt", "*");
  EXPECT_EQ(unix_nt_unlink("C:\\ro.txt"), 0);
  EXPECT_FALSE(fs::exists(c_ + "/ro.txt"));
  struct Case {
    const char *path;
    int err;
  };
  // A directory is refused with EACCES, while a missing file and a missing parent directory both
  // give ENOENT.
  const Case failing[] = {
      {"C:\\held.txt", EACCES},  // in use
      {"C:\\dir", EACCES},
      {"C:\\nope.txt", ENOENT},
      {"C:\\no\\x.txt", ENOENT},
  };
  for (const Case &c : failing) {
    SCOPED_TRACE(c.path);
    errno = 0;
    EXPECT_EQ(unix_nt_unlink(c.path), -1);
    EXPECT_EQ(errno, c.err);
  }
  EXPECT_TRUE(fs::exists(c_ + "/held.txt"));
  EXPECT_EQ(attrs("C:\\held.txt"), HOST_FILE_ATTRIBUTE_READONLY | HOST_FILE_ATTRIBUTE_SYSTEM);
}

TEST_F(UnixEmuTest, RenameKeepsAttributesOfReadOnlyFiles) {
  write(c_ + "/ro.txt", "read-only");
  write(c_ + "/ro2.txt", "read-only too");
  // One set of attributes is used for both files and expected after each step: a new name on C:, a
  // move to D:, and a move onto a file that exists.
  uint32_t a = HOST_FILE_ATTRIBUTE_READONLY | HOST_FILE_ATTRIBUTE_HIDDEN;
  set_attrs("C:\\ro.txt", a);
  set_attrs("C:\\ro2.txt", a);
  // Within a volume.
  ASSERT_EQ(unix_nt_rename("C:\\ro.txt", "C:\\renamed.txt"), 0);
  EXPECT_EQ(attrs("C:\\renamed.txt"), a);
  // Across volumes a read-only source cannot be moved as it is: it moves without the attribute
  // and gets it back under the new name.
  ASSERT_EQ(unix_nt_rename("C:\\renamed.txt", "D:\\moved.txt"), 0);
  EXPECT_FALSE(fs::exists(c_ + "/renamed.txt"));
  EXPECT_EQ(read(d_ + "/moved.txt"), "read-only");
  EXPECT_EQ(attrs("D:\\moved.txt"), a);
  // Onto an existing target on another volume.
  write(d_ + "/there.txt", "old");
  // The attributes must be those of the source. The replaced file had none of them, so finding
  // them afterwards shows they moved with the data.
  ASSERT_EQ(unix_nt_rename("C:\\ro2.txt", "D:\\there.txt"), 0);
  EXPECT_EQ(read(d_ + "/there.txt"), "read-only too");
  EXPECT_EQ(attrs("D:\\there.txt"), a);
}

TEST_F(UnixEmuTest, RenameReplacesTargetsAndNeverLosesOneOnFailure) {
  write(c_ + "/new.txt", "new");
  write(c_ + "/old.txt", "old");
  write(c_ + "/ro_old.txt", "ro old");
  write(c_ + "/new2.txt", "new2");
  set_attrs("C:\\ro_old.txt", HOST_FILE_ATTRIBUTE_READONLY);
  ASSERT_EQ(unix_nt_rename("C:\\new.txt", "C:\\old.txt"), 0);
  EXPECT_EQ(read(c_ + "/old.txt"), "new");
  EXPECT_FALSE(fs::exists(c_ + "/new.txt"));
  // A read-only target is replaced too; the new file keeps its own attributes.
  ASSERT_EQ(unix_nt_rename("C:\\new2.txt", "C:\\ro_old.txt"), 0);
  EXPECT_EQ(read(c_ + "/ro_old.txt"), "new2");
  EXPECT_EQ(attrs("C:\\ro_old.txt"), HOST_FILE_ATTRIBUTE_NORMAL);

  // A directory cannot take the place of a file (nor move to another volume): the targets must
  // survive the attempt.
  fs::create_directories(c_ + "/dir");
  write(d_ + "/target.txt", "keep me");
  write(d_ + "/ro_target.txt", "keep me too");
  set_attrs("D:\\ro_target.txt", HOST_FILE_ATTRIBUTE_READONLY);
  // One target is ordinary and one read-only. For the second, the attribute must be in place after
  // the failure as well as the contents.
  for (const char *to : {"D:\\target.txt", "D:\\ro_target.txt"}) {
    SCOPED_TRACE(to);
    errno = 0;
    EXPECT_EQ(unix_nt_rename("C:\\dir", to), -1);
    EXPECT_EQ(errno, EACCES);
  }
  EXPECT_EQ(read(d_ + "/target.txt"), "keep me");
  EXPECT_EQ(read(d_ + "/ro_target.txt"), "keep me too");
  EXPECT_EQ(attrs("D:\\ro_target.txt"), HOST_FILE_ATTRIBUTE_READONLY);
  EXPECT_TRUE(fs::is_directory(c_ + "/dir"));
  // The error depends on the target: with a file of that name on the other volume it was EACCES
  // above, and with the name free it is EXDEV.
  errno = 0;
  EXPECT_EQ(unix_nt_rename("C:\\dir", "D:\\dir"), -1);
  EXPECT_EQ(errno, EXDEV);

  errno = 0;
  EXPECT_EQ(unix_nt_rename("C:\\nope.txt", "C:\\x.txt"), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(UnixEmuTest, RenameRetriesAFileInUse) {
  write(c_ + "/busy.txt", "busy");
  // Three attempts are refused and the fourth goes through. The empty record afterwards shows that
  // all three refusals were used up by this one call.
  in_use(c_ + "/busy.txt", "3");
  ASSERT_EQ(unix_nt_rename("C:\\busy.txt", "C:\\free.txt"), 0);
  EXPECT_EQ(read(c_ + "/free.txt"), "busy");
  EXPECT_EQ(in_use_record(), "");

  // Held for longer than the retries last: one try and ten more, and the target stays.
  write(c_ + "/held.txt", "held");
  write(c_ + "/target.txt", "target");
  in_use(c_ + "/held.txt", "20");
  errno = 0;
  EXPECT_EQ(unix_nt_rename("C:\\held.txt", "C:\\target.txt"), -1);
  EXPECT_EQ(errno, EACCES);
  // Eleven attempts were made, one plus ten retries, and 20 - 11 = 9 are left.
  EXPECT_EQ(in_use_record(), "9 " + c_ + "/held.txt\n");
  EXPECT_EQ(read(c_ + "/target.txt"), "target");
  EXPECT_EQ(read(c_ + "/held.txt"), "held");
}

// --- Status ---

TEST_F(UnixEmuTest, StatOfRootsWithoutASearchResult) {
  set_env("TZ", "EST5EDT,M3.2.0,M11.1.0");
  host().set_setting("volume.C", "FAT");
  host().set_setting("volume.tools", "FAT32");
  // Midnight on 1 January 1980 in local time. New York is five hours behind UTC in January, so the
  // moment is 315532800 + 18000 = 315550800.
  const time_t local_1980 = k1980Utc + 5 * 3600;
  // Both root forms are tried with different slashes and with and without a trailing one, and the
  // server name also in capitals. C: and the share are set to FAT kinds, whose roots report the
  // fixed 1980 date.
  for (const char *path : {"C:\\", "c:/", "\\\\localhost\\tools", "\\\\localhost\\tools\\",
                           "//LOCALHOST/tools"}) {
    SCOPED_TRACE(path);
    struct stat st;
    ASSERT_EQ(unix_nt_stati64(path, &st), 0) << errno;
    EXPECT_EQ(st.st_mode, mode_t(S_IFDIR | 0777));
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(st.st_mtime, local_1980);
    EXPECT_EQ(st.st_atime, local_1980);
    EXPECT_EQ(st.st_ctime, local_1980);
  }
  // A root that keeps times shows them.
  struct stat st;
  // D: has no volume setting here, and its root reports the time of the Linux directory.
  ASSERT_EQ(unix_nt_stati64("D:\\", &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mtime, linux_mtime(d_));
}

TEST_F(UnixEmuTest, StatModesFromTheDirectorySearch) {
  // Files dated before 1970 have no descriptor status; their status comes from the search.
  const time_t past = -86400 * 400;
  // 400 days before 1970, a negative time.
  struct Case {
    const char *name;
    bool read_only;
    mode_t mode;
  };
  // The last extension decides about the execute bits, whatever its case: exe, cmd, bat and com
  // get them, and "h.exe.txt" does not. Read-only takes away the write bits, turning 0777 into
  // 0555 and 0666 into 0444.
  const Case cases[] = {
      {"a.exe", false, S_IFREG | 0777}, {"b.CMD", false, S_IFREG | 0777},
      {"c.Bat", false, S_IFREG | 0777}, {"d.com", false, S_IFREG | 0777},
      {"e.txt", false, S_IFREG | 0666}, {"f.exe", true, S_IFREG | 0555},
      {"g", true, S_IFREG | 0444},      {"h.exe.txt", false, S_IFREG | 0666},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string host_path = c_ + "/" + c.name;
    write(host_path, "12345");
    set_linux_times(host_path, past);
    if (c.read_only) set_attrs(std::string("C:\\") + c.name, HOST_FILE_ATTRIBUTE_READONLY);
    struct stat st;
    ASSERT_EQ(unix_nt_stati64((std::string("C:\\") + c.name).c_str(), &st), 0) << errno;
    EXPECT_EQ(st.st_mode, c.mode);
    EXPECT_EQ(st.st_size, 5);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(st.st_mtime, past);
    EXPECT_EQ(st.st_atime, past);
  }
  // For a directory the extension plays no part; the mode is 0777 as for other directories.
  fs::create_directories(c_ + "/dir.exe");
  struct stat st;
  ASSERT_EQ(unix_nt_stati64("C:\\dir.exe", &st), 0);
  EXPECT_EQ(st.st_mode, mode_t(S_IFDIR | 0777));
  EXPECT_EQ(st.st_mtime, linux_mtime(c_ + "/dir.exe"));
  // A file the descriptor status covers gets its bits from the descriptor, which has no name.
  write(c_ + "/now.exe", "x");
  ASSERT_EQ(unix_nt_stati64("C:\\now.exe", &st), 0);
  EXPECT_EQ(st.st_mode, mode_t(S_IFREG | 0666));
  EXPECT_EQ(st.st_mtime, linux_mtime(c_ + "/now.exe"));

  // "C:\a*" would match a.exe in a directory search, so a path with wildcards has to be refused
  // and not answered with the first match. The rest are a missing file, a missing parent and a
  // drive that is not set up.
  for (const char *path : {"C:\\a*", "C:\\dir.exe\\?.txt", "C:\\nope", "C:\\no\\x", "Q:\\x"}) {
    SCOPED_TRACE(path);
    errno = 0;
    EXPECT_EQ(unix_nt_stati64(path, &st), -1);
    EXPECT_EQ(errno, ENOENT);
  }
}

TEST_F(UnixEmuTest, FatTimesAreCorrectedForDaylightSaving) {
  set_env("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
  // localtime_r need not look at TZ again by itself, so the new zone is loaded before the offsets
  // below are computed.
  tzset();
  write(c_ + "/f.txt", "x");
  const time_t winter = 1610712000, summer = 1626350400;  // 15 January, 15 July 2021, noon UTC
  time_t now = time(nullptr);
  struct tm tm_now;
  localtime_r(&now, &tm_now);
  bool corrected = false;
  for (const char *kind : {"NTFS", "FAT"}) {
    host().set_setting("volume.C", kind);
    bool fat = std::string(kind) == "FAT";
    for (time_t t : {winter, summer}) {
      SCOPED_TRACE(std::string(kind) + " " + std::to_string(t));
      struct tm tm_t;
      localtime_r(&t, &tm_t);
      // The difference between the UTC offset now and the offset at t. If the test runs in summer,
      // the winter date gives 7200 - 3600 = 3600, and the FAT volume keeps t - 3600; the summer
      // date gives 0. On NTFS nothing is shifted.
      time_t correction = fat ? tm_now.tm_gmtoff - tm_t.tm_gmtoff : 0;
      corrected = corrected || correction != 0;
      struct utimbuf times = {t, t};
      ASSERT_EQ(unix_nt_utime("C:\\f.txt", &times), 0);
      // What the volume keeps is shifted by the correction; the status undoes it.
      EXPECT_EQ(linux_mtime(c_ + "/f.txt"), t - correction);
      struct stat st;
      ASSERT_EQ(unix_nt_stati64("C:\\f.txt", &st), 0);
      EXPECT_EQ(st.st_mtime, t);
      EXPECT_EQ(st.st_atime, t);
    }
  }
  EXPECT_TRUE(corrected);  // one of the two dates lies in the other season than today
}

TEST_F(UnixEmuTest, UtimeOnDirectoriesAndReadOnlyFiles) {
  fs::create_directories(c_ + "/dir");
  set_linux_times(c_ + "/dir", 1000000000);
  // Access time first, then modification time. They differ so that swapping them would be noticed.
  struct utimbuf times = {1200000000, 1300000000};
  // On a directory the call reports success but leaves the time as it was.
  EXPECT_EQ(unix_nt_utime("C:\\dir", &times), 0);
  EXPECT_EQ(linux_mtime(c_ + "/dir"), 1000000000);

  write(c_ + "/ro.txt", "x");
  set_attrs("C:\\ro.txt", HOST_FILE_ATTRIBUTE_READONLY | HOST_FILE_ATTRIBUTE_ARCHIVE);
  // A read-only file accepts new times, and the check below wants its attributes unchanged
  // afterwards.
  ASSERT_EQ(unix_nt_utime("C:\\ro.txt", &times), 0);
  EXPECT_EQ(linux_mtime(c_ + "/ro.txt"), 1300000000);
  struct stat st;
  ASSERT_EQ(stat((c_ + "/ro.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_atime, 1200000000);
  EXPECT_EQ(attrs("C:\\ro.txt"), HOST_FILE_ATTRIBUTE_READONLY | HOST_FILE_ATTRIBUTE_ARCHIVE);

  // A null pointer means the current time. Two seconds are allowed for the work between setting
  // and checking.
  ASSERT_EQ(unix_nt_utime("C:\\ro.txt", nullptr), 0);
  EXPECT_LE(std::llabs(int64_t(linux_mtime(c_ + "/ro.txt")) - int64_t(time(nullptr))), 2);
  errno = 0;
  EXPECT_EQ(unix_nt_utime("C:\\nope.txt", &times), -1);
  EXPECT_EQ(errno, ENOENT);
}

// --- Time of day ---

TEST_F(UnixEmuTest, TimeOfDayNeverGoesBack) {
  struct unix_nt_timeval prev;
  ASSERT_EQ(unix_nt_gettimeofday(&prev, nullptr), 0);
  EXPECT_LE(std::llabs(int64_t(prev.tv_sec) - int64_t(time(nullptr))), 1);
  for (int i = 0; i < 10000; ++i) {
    struct unix_nt_timeval tv;
    ASSERT_EQ(unix_nt_gettimeofday(&tv, nullptr), 0);
    // Widened to 64 bits before multiplying: present-day seconds times a million are far beyond 32
    // bits.
    int64_t a = int64_t(prev.tv_sec) * 1000000 + prev.tv_usec;
    int64_t b = int64_t(tv.tv_sec) * 1000000 + tv.tv_usec;
    // Successive calls must differ by at least one microsecond, even when they come faster than
    // the clock advances. Equal times fail as well as times that go back.
    ASSERT_GE(b - a, 1) << "call " << i;
    ASSERT_LT(tv.tv_usec, 1000000);
    prev = tv;
  }
  // Both pointers may be null; the call then still returns 0.
  EXPECT_EQ(unix_nt_gettimeofday(nullptr, nullptr), 0);
}

TEST_F(UnixEmuTest, TimeOfDayZone) {
  struct Case {
    const char *tz;
    int32_t west;
    bool has_dst;
  };
  // Minutes are counted west of Greenwich, so zones to the east are negative: five and a half
  // hours east is -330. The value is the standard offset in summer too, which is why Central
  // Europe stays at -60.
  const Case cases[] = {
      {"CET-1CEST,M3.5.0,M10.5.0/3", -60, true},
      {"EST5EDT,M3.2.0,M11.1.0", 300, true},
      {"UTC0", 0, false},
      {"IST-5:30", -330, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.tz);
    set_env("TZ", c.tz);
    tzset();
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    // The starting values are not valid answers for these zones, so a field that the call leaves
    // alone is detected.
    struct unix_nt_timezone tz = {99, 99};
    ASSERT_EQ(unix_nt_gettimeofday(nullptr, &tz), 0);
    EXPECT_EQ(tz.tz_minuteswest, c.west);
    // The flag tells whether daylight saving is in force at this moment, not whether the zone has
    // it, so the expected value depends on the date of the run.
    EXPECT_EQ(tz.tz_dsttime, c.has_dst && tm.tm_isdst > 0 ? 1 : 0);
  }
}

// --- Streams and lengths ---

TEST_F(UnixEmuTest, FopenWriteModesCreatePrivateAndEmptyThroughTheDescriptor) {
  // A fixed mask makes the mode check meaningful: a file created with 0666 would end up as 0644
  // under it, so 0600 must come from the call.
  mode_t old_mask = umask(022);
  FILE *f = unix_nt_fopen("C:\\new.txt", "w");
  ASSERT_NE(f, nullptr);
  std::fputs("hello", f);
  EXPECT_EQ(unix_nt_fclose(f), 0);
  struct stat st;
  ASSERT_EQ(stat((c_ + "/new.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read(c_ + "/new.txt"), "hello");

  // A hidden file can be rewritten, and stays hidden: it is emptied, not replaced.
  write(c_ + "/hidden.txt", "secret old content");
  set_attrs("C:\\hidden.txt", HOST_FILE_ATTRIBUTE_HIDDEN);
  f = unix_nt_fopen("C:\\hidden.txt", "w+b");
  ASSERT_NE(f, nullptr);
  std::fputs("new", f);
  // A stream opened for update needs a repositioning between writing and reading. The read then
  // finds just three bytes, which shows that the longer old contents are gone.
  std::rewind(f);
  char buf[32] = {};
  EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 3u);
  EXPECT_STREQ(buf, "new");
  unix_nt_fclose(f);
  EXPECT_EQ(read(c_ + "/hidden.txt"), "new");
  EXPECT_EQ(attrs("C:\\hidden.txt"), HOST_FILE_ATTRIBUTE_HIDDEN);

  write(c_ + "/ro.txt", "ro");
  set_attrs("C:\\ro.txt", HOST_FILE_ATTRIBUTE_READONLY);
  errno = 0;
  EXPECT_EQ(unix_nt_fopen("C:\\ro.txt", "w"), nullptr);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(read(c_ + "/ro.txt"), "ro");

  // A mode of nine characters is accepted and one of ten is refused with EINVAL.
  f = unix_nt_fopen("C:\\new.txt", "rbbbbbbbb");  // nine characters
  ASSERT_NE(f, nullptr);
  unix_nt_fclose(f);
  errno = 0;
  EXPECT_EQ(unix_nt_fopen("C:\\new.txt", "rbbbbbbbbb"), nullptr);
  EXPECT_EQ(errno, EINVAL);
  f = unix_nt_fopen("C:\\new.txt", "a");
  ASSERT_NE(f, nullptr);
  std::fputs("!", f);
  unix_nt_fclose(f);
  EXPECT_EQ(read(c_ + "/new.txt"), "hello!");
  errno = 0;
  EXPECT_EQ(unix_nt_fopen("C:\\nope\\x.txt", "r"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  // The mask belongs to the process, so it is put back for the tests that run later.
  umask(old_mask);
}

// The stream writes through the descriptor it is given: a name moved away and replaced after
// the open changes nothing, and the file is not emptied.
TEST_F(UnixEmuTest, FdopenStreamsTheGivenDescriptor) {
  write(c_ + "/kept.txt", "abc");
  const int fd = unix_nt_open("C:\\kept.txt", O_RDWR | O_APPEND);
  ASSERT_GE(fd, 0);
  // Done on the Linux side while the descriptor is open. The descriptor keeps referring to the
  // moved file, and a different one then takes the old name.
  ASSERT_EQ(std::rename((c_ + "/kept.txt").c_str(), (c_ + "/moved.txt").c_str()), 0);
  write(c_ + "/kept.txt", "other");
  FILE *f = unix_nt_fdopen(fd, "ab");
  ASSERT_NE(f, nullptr);
  std::fputs("def", f);
  EXPECT_EQ(unix_nt_fclose(f), 0);
  EXPECT_EQ(read(c_ + "/moved.txt"), "abcdef");
  EXPECT_EQ(read(c_ + "/kept.txt"), "other");
  // A missing mode fails and leaves the descriptor to the caller.
  const int fd2 = unix_nt_open("C:\\kept.txt", O_RDONLY);
  ASSERT_GE(fd2, 0);
  errno = 0;
  EXPECT_EQ(unix_nt_fdopen(fd2, nullptr), nullptr);
  EXPECT_EQ(errno, EINVAL);
  // That this close succeeds proves the failed call had left the descriptor open.
  EXPECT_EQ(unix_nt_close(fd2), 0);
}

TEST_F(UnixEmuTest, TruncateSetsTheEndAtTheLength) {
  write(c_ + "/t.txt", "0123456789");
  ASSERT_EQ(unix_nt_truncate64("C:\\t.txt", 4), 0);
  EXPECT_EQ(read(c_ + "/t.txt"), "0123");
  // Growing the file from 4 to 6 bytes fills the gap with zeros. The expected string needs its
  // explicit length because it contains them.
  ASSERT_EQ(unix_nt_truncate64("C:\\t.txt", 6), 0);
  EXPECT_EQ(read(c_ + "/t.txt"), std::string("0123\0\0", 6));
  ASSERT_EQ(unix_nt_truncate64("C:\\t.txt", 0), 0);
  EXPECT_EQ(read(c_ + "/t.txt"), "");

  write(c_ + "/ro.txt", "ro");
  set_attrs("C:\\ro.txt", HOST_FILE_ATTRIBUTE_READONLY);
  errno = 0;
  EXPECT_EQ(unix_nt_truncate64("C:\\ro.txt", 1), -1);
  EXPECT_EQ(errno, EACCES);
  errno = 0;
  EXPECT_EQ(unix_nt_truncate64("C:\\nope.txt", 1), -1);
  EXPECT_EQ(errno, ENOENT);

  write(c_ + "/f.txt", "abcdef");
  int fd = unix_nt_open("C:\\f.txt", O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(unix_nt_ftruncate64(fd, 3), 0);
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 3);  // the descriptor is left at the new end
  // The position was 0 before the file was cut, and a write there would have given "Xbc". The
  // leading :: is needed because the fixture's own write() hides the system call.
  EXPECT_EQ(::write(fd, "X", 1), 1);
  unix_nt_close(fd);
  EXPECT_EQ(read(c_ + "/f.txt"), "abcX");
  fd = unix_nt_open("C:\\f.txt", O_RDONLY);
  errno = 0;
  // The descriptor was opened for reading, so the length cannot be changed through it.
  EXPECT_EQ(unix_nt_ftruncate64(fd, 1), -1);
  EXPECT_EQ(errno, EACCES);
  unix_nt_close(fd);
}

TEST_F(UnixEmuTest, StreamPositions) {
  write(c_ + "/s.txt", "0123456789");
  FILE *f = unix_nt_fopen("C:\\s.txt", "rb");
  ASSERT_NE(f, nullptr);
  // The last argument counts from the start (0), the current position (1) or the end (2). In ten
  // bytes, -3 from the end is 7. Reading '7' moves to 8, and -2 from there is 6.
  EXPECT_EQ(unix_nt_fseeko64(f, -3, 2), 0);
  EXPECT_EQ(unix_nt_ftello64(f), 7);
  EXPECT_EQ(std::fgetc(f), '7');
  EXPECT_EQ(unix_nt_fseeko64(f, -2, 1), 0);
  EXPECT_EQ(std::fgetc(f), '6');
  EXPECT_EQ(unix_nt_fseeko64(f, 2, 0), 0);
  int64_t pos = -1;
  EXPECT_EQ(unix_nt_fgetpos64(f, &pos), 0);
  EXPECT_EQ(pos, 2);
  EXPECT_EQ(std::fgetc(f), '2');
  // The read has moved on to 3; restoring the saved position makes the same '2' come again.
  EXPECT_EQ(unix_nt_fsetpos64(f, &pos), 0);
  EXPECT_EQ(std::fgetc(f), '2');
  errno = 0;
  EXPECT_EQ(unix_nt_fseeko64(f, 0, 3), -1);
  EXPECT_EQ(errno, EINVAL);
  unix_nt_fclose(f);

  // A stream written to and then moved to the end keeps one idea of where it is.
  f = unix_nt_fopen("C:\\s.txt", "r+");
  ASSERT_NE(f, nullptr);
  std::fputs("ab", f);
  // The two letters written may still be in the stream's buffer. The move to the end must count
  // them as overwriting the first two bytes, giving 10 and not 12, and the "Z" then becomes the
  // eleventh byte.
  EXPECT_EQ(unix_nt_fseeko64(f, 0, 2), 0);
  EXPECT_EQ(unix_nt_ftello64(f), 10);
  std::fputs("Z", f);
  unix_nt_fclose(f);
  EXPECT_EQ(read(c_ + "/s.txt"), "ab23456789Z");
}

TEST_F(UnixEmuTest, DescriptorsAndNames) {
  int fd = unix_nt_open("C:\\o.txt", O_CREAT | O_WRONLY | O_EXCL, 0644);
  ASSERT_GE(fd, 0);
  struct stat st;
  ASSERT_EQ(unix_nt_fstati64(fd, &st), 0);
  // The file was created with 0644, yet the status shows 0666: read and write permission are
  // reported alike for owner, group and others.
  EXPECT_EQ(st.st_mode, mode_t(S_IFREG | 0666));
  EXPECT_EQ(unix_nt_close(fd), 0);
  errno = 0;
  EXPECT_EQ(unix_nt_open("C:\\o.txt", O_CREAT | O_WRONLY | O_EXCL, 0644), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(unix_nt_access("C:\\o.txt", 6), 0);
  // Leaving out S_IWRITE makes the file read-only, so asking for write access (2) fails until a
  // second chmod gives it back.
  EXPECT_EQ(unix_nt_chmod("C:\\o.txt", S_IREAD), 0);
  errno = 0;
  EXPECT_EQ(unix_nt_access("C:\\o.txt", 2), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(unix_nt_chmod("C:\\o.txt", S_IREAD | S_IWRITE), 0);
  EXPECT_EQ(unix_nt_access("C:\\o.txt", 2), 0);

  EXPECT_EQ(unix_nt_mkdir("C:\\newdir"), 0);
  EXPECT_TRUE(fs::is_directory(c_ + "/newdir"));
  errno = 0;
  EXPECT_EQ(unix_nt_mkdir("C:\\newdir"), -1);
  EXPECT_EQ(errno, EEXIST);
  write(c_ + "/newdir/x", "");
  errno = 0;
  EXPECT_EQ(unix_nt_rmdir("C:\\newdir"), -1);
  EXPECT_EQ(errno, ENOTEMPTY);
  fs::remove(c_ + "/newdir/x");
  EXPECT_EQ(unix_nt_rmdir("C:\\newdir"), 0);
  EXPECT_FALSE(fs::exists(c_ + "/newdir"));
}

// --- Password input ---

TEST_F(UnixEmuTest, GetpassReturnsTheWholeLine) {
  struct Case {
    const char *name;
    std::string input;
    std::string expected;
  };
  // A carriage return ends the line as a newline does. In "abc\bd" the backspace removes the c,
  // giving "abd"; two deletes after "abc" leave "a", then "d" follows. One backspace removes both
  // bytes of an accented letter. The literal after \x7f is split because d is a hexadecimal digit
  // and would be read as part of the escape.
  const Case cases[] = {
      {"longer than eight", "correct horse battery staple\n", "correct horse battery staple"},
      {"backspace", "abc\bd\r", "abd"},
      {"delete key", "abc\x7f\x7f" "d\n", "ad"},
      {"backspace removes a whole character", "x\xC3\xA9\b\n", "x"},
      {"backspace on nothing", "\b\bok\n", "ok"},
      {"end of input", "no newline", "no newline"},
      {"at most 1023 bytes", std::string(2000, 'p') + "\n", std::string(1023, 'p')},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The child sends the password to standard error, which keeps it apart from the prompt on
    // standard output. The expected output ends in a newline that the call itself writes after the
    // input.
    qltest::ChildResult r = qltest::run_child(
        [] {
          char *p = unix_nt_getpass("Password: ");
          CHILD_CHECK(p);
          std::fprintf(stderr, "%s", p);
          return 0;
        },
        c.input);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Password: \n");
    EXPECT_EQ(r.err, c.expected);
  }
}

// Reads what the terminal shows until `want` appears or the child closes it.
bool read_until(int master, std::string *seen, const std::string &want) {
  // An empty want means reading until the child closes the terminal; the failing or empty read
  // that marks this then counts as success. With a text to find, the same read is a failure. The
  // number of reads and the ten seconds for each one keep a stuck child from blocking the test
  // forever.
  for (int i = 0; i < 1000 && (want.empty() || seen->find(want) == std::string::npos); ++i) {
    pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) return false;
    char buf[256];
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) return want.empty();
    seen->append(buf, size_t(n));
  }
  return want.empty() || seen->find(want) != std::string::npos;
}

TEST_F(UnixEmuTest, GetpassDoesNotEchoAtATerminal) {
  // The password comes back through this pipe and not through the terminal, so whatever the
  // terminal showed can be searched for it.
  int result[2];
  ASSERT_EQ(pipe(result), 0);
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(result[0]);
    char *p = unix_nt_getpass("Password: ");
    // The exit codes tell the parent what went wrong: 1 for no password, 2 for a failed write to
    // the pipe, 3 for a terminal that no longer echoes. _exit keeps the forked copy from running
    // the test program's exit handlers.
    if (p && ::write(result[1], p, std::strlen(p)) < 0) _exit(2);
    struct termios t;
    if (tcgetattr(STDIN_FILENO, &t) != 0 || !(t.c_lflag & ECHO)) _exit(3);
    _exit(p ? 0 : 1);
  }
  // With its own copy of the write end closed, the parent sees the end of the pipe when the child
  // exits, even if nothing was written.
  close(result[1]);
  std::string seen;
  ASSERT_TRUE(read_until(master, &seen, "Password: "));
  // Type only once the terminal has stopped echoing.
  bool quiet = false;
  // The prompt may appear before echoing is turned off, and text typed in between would be shown.
  // The settings are polled through the master side for about ten seconds at most.
  for (int i = 0; i < 10000 && !quiet; ++i) {
    struct termios t;
    quiet = tcgetattr(master, &t) == 0 && !(t.c_lflag & ECHO);
    if (!quiet) usleep(1000);
  }
  ASSERT_TRUE(quiet);
  // A carriage return is what the Enter key sends.
  ASSERT_EQ(::write(master, "hunter2\r", 8), 8);
  // Collects the remaining output until the child closes the terminal, so the search for the
  // password below covers what was shown after it was typed.
  read_until(master, &seen, "");
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  close(master);
  char buf[64] = {};
  ssize_t n = ::read(result[0], buf, sizeof buf - 1);
  close(result[0]);
  EXPECT_EQ(std::string(buf, n > 0 ? size_t(n) : 0), "hunter2");
  EXPECT_EQ(seen.find("hunter2"), std::string::npos) << seen;
  // The terminal turns the newline after the prompt into "\r\n"; the test without a terminal sees
  // a plain "\n".
  EXPECT_NE(seen.find("Password: \r\n"), std::string::npos) << seen;
  // 3 would say that the terminal did not echo again afterwards.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
