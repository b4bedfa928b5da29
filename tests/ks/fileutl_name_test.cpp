// Path names, hosts and locations.  Host names resolve through the host root's etc/hosts only
// (this host's names at 127.0.0.1, "other", "alias.test", "far" and "nobroker" elsewhere), the
// host-data directory is C:\qldata\var, and other hosts' brokers are stand-ins started in the
// child that asks them.
// The view network names, the DOS-devices prefix, the alternate_hostnames switch and the
// broker's last answer are kept per process, so the cases that reach them run in children.
#include "ks/fileutl_name.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "alloc_fault.h"
#include "death.h"
#include "host_fixture.h"
#include "ks/fileutl.h"
#include "ks/sysutl.h"
#include "nt/ntregy.h"
#include "nt/unixemu.h"
#include "testbed/brokd/brokd_standin.h"

namespace {

// The key below HKEY_LOCAL_MACHINE that holds one value per share, named after the share.
constexpr char kShares[] = "\\System\\CurrentControlSet\\Services\\LanmanServer\\Shares";

// UNC names of this machine are built on this name, while the host part of a plain drive path
// comes from sysutl_myhostname, so the fixture keeps both.
std::string computer_name() {
  struct unix_nt_utsname u;
  unix_nt_uname(&u);
  return u.nodename;
}

// "" when fn gives `want` for path, else a line that says what it gave.
using PathFn = int (*)(const char *, char *, size_t);
// The answer is text and not an expectation, so that a case running in a child can collect the
// lines of several paths and hand them to in_child. On a nonzero result the buffer is not read.
std::string answer_of(PathFn fn, const std::string &path, const std::string &want) {
  char out[1024];
  if (fn(path.c_str(), out, sizeof out) != 0) return path + ": failed\n";
  return want == out ? std::string() : path + ": " + out + "\n";
}

class FileutlName : public qltest::HostTest {
 protected:
  // The base SetUp has to run first, since everything after it writes into the host root or the
  // registry. The .keep file is there to create the config directory, where some cases put
  // alternate_hostnames.
  void SetUp() override {
    qltest::HostTest::SetUp();
    me_ = sysutl_myhostname();
    computer_ = computer_name();
    host().write_file("etc/hosts", "127.0.0.1 " + me_ + " " + computer_ +
                                       "\n"
                                       "127.0.77.2 other\n"
                                       "127.0.77.3 alias.test\n"
                                       "127.0.77.4 far far.example\n"
                                       "127.0.77.5 nobroker\n");
    ASSERT_EQ(ntregy_set_param(NTREGY_PARAM_HOST_DATA, "C:\\qldata", nullptr), 0);
    host().write_file("drive_c/qldata/var/config/.keep", "");
  }

  // A share of this computer: the registry's share list and the host layer's share map.
  void add_share(const std::string &name, const std::string &dir, const std::string &linux) {
    // A multi-string value is a run of strings each ended by a zero byte, with one more zero byte
    // to end the list. For C:\shared that is 14 + 14 + 2 = 30 bytes. The size must come from
    // data.size(), as a C string length would stop after "Permissions=0".
    std::string data = "Permissions=0";
    data += '\0';
    data += "Path=" + dir;
    data += '\0';
    data += '\0';
    ASSERT_EQ(ntregy_create_value(NT_HKEY_LOCAL_MACHINE, kShares, name.c_str(), data.data(),
                                  uint32_t(data.size()), NT_REG_MULTI_SZ, nullptr),
              0);
    host().set_setting("share." + name, linux);
  }

  // Runs body in a child; "" when it returned 0, else what it printed.
  static std::string in_child(const std::function<std::string()> &body) {
    // What the body learns stays in the child's memory, so its text travels through stdout and the
    // exit status says whether there was any. On status 0 the output is dropped, so a case that
    // must read the output of a successful child calls run_child itself.
    const auto r = qltest::run_child([&] {
      std::string text = body();
      fputs(text.c_str(), stdout);
      return text.empty() ? 0 : 1;
    });
    return r.status == 0 ? std::string() : r.out + r.err;
  }

  // The brokers of "far" (\\far\pub is /export/pub there) and of "other" (an older one,
  // without the path procedure) on one port; "" when they run, else why not.
  std::string start_brokers() {
    far_ = std::make_unique<testbed::Brokd>();
    other_ = std::make_unique<testbed::Brokd>();
    // The order matters: far_ has to be running before its port can be given to other_ and
    // published. Both brokers can share the one port because they listen on different addresses.
    if (!far_->start("127.0.77.4") || !other_->start("127.0.77.2", far_->port()) ||
        !testbed::publish_brokd(host().path(), far_->port()))
      return "no brokers";
    far_->add_path("\\\\far\\pub", "/export/pub");
    // Procedure 23 is answered as unavailable, which leads to the "must be updated" message that
    // the locate case looks for.
    other_->server().fault(23, testbed::Fault::proc_unavailable);
    return "";
  }

  std::string me_, computer_;
  std::unique_ptr<testbed::Brokd> far_, other_;
};

TEST_F(FileutlName, FormsOfPathNames) {
  // The columns are independent. "\\host" is a root but not a UNC name, as it has no share;
  // "\\host\share\x" is UNC but no longer a root. "c:x" has a drive and is still not absolute, and
  // three leading separators make a name absolute but not UNC.
  struct Case {
    const char *path;
    int unc, root, abs, drive, drive_style;
  } cases[] = {
      {"\\\\h\\s", 1, 1, 1, 0, 0},
      {"\\\\host", 0, 1, 1, 0, 0},
      {"\\\\host\\", 0, 1, 1, 0, 0},
      {"\\\\host\\share", 1, 1, 1, 0, 0},
      {"\\\\host\\share\\", 1, 1, 1, 0, 0},
      {"\\\\host\\share\\x", 1, 0, 1, 0, 0},
      {"//host/share", 1, 1, 1, 0, 0},
      {"\\\\\\x\\y", 0, 0, 1, 0, 0},
      {"c:", 0, 0, 0, 1, 0},
      {"c:\\", 0, 1, 1, 1, 1},
      {"c:x", 0, 0, 0, 1, 1},
      {"c:/x", 0, 0, 1, 1, 1},
      {"\\", 0, 1, 1, 0, 0},
      {"/", 0, 1, 1, 0, 0},
      {"\\x", 0, 0, 1, 0, 0},
      {"x", 0, 0, 0, 0, 0},
      {"", 0, 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("'") + c.path + "'");
    EXPECT_EQ(fileutl_is_unc_pn(c.path), c.unc);
    EXPECT_EQ(fileutl_is_root_pn(c.path), c.root);
    EXPECT_EQ(fileutl_is_abspn(c.path), c.abs);
    EXPECT_EQ(fileutl_has_drive(c.path), c.drive);
    EXPECT_EQ(fileutl_is_drive_style(c.path), c.drive_style);
  }
  EXPECT_EQ(fileutl_is_abspn(nullptr), 0);
  EXPECT_STREQ(fileutl_get_drive("C:\\x"), "C:");
  EXPECT_STREQ(fileutl_get_drive("\\x"), "");
  // Despite the name, zero means the same drive, as with strcmp. Letter case is ignored, and a
  // path without a drive differs from one that has it.
  EXPECT_EQ(fileutl_is_drive_equal("C:\\x", "c:"), 0);
  EXPECT_NE(fileutl_is_drive_equal("c:\\x", "d:\\x"), 0);
  EXPECT_NE(fileutl_is_drive_equal("c:\\x", "\\x"), 0);
}

TEST_F(FileutlName, RootSplitFailsInsteadOfEndingTheProcess) {
  // The root keeps its closing separator, so root and rest joined give the path back. "\\host" is
  // refused here although fileutl_is_root_pn accepts it: without a share there is nothing to split
  // at. The err column is compared only for rows that fail.
  struct Case {
    const char *path;
    int result, err;
    const char *root, *rest;
  } cases[] = {
      {"c:\\a\\b", 0, 0, "c:\\", "a\\b"},
      {"\\\\h\\s\\x", 0, 0, "\\\\h\\s\\", "x"},
      {"\\x", 0, 0, "\\", "x"},
      {"\\\\host", -1, EINVAL, "", ""},
      {"c:", -1, EINVAL, "", ""},
      {"", -1, EINVAL, "", ""},
      {"relative\\x", -1, EINVAL, "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    char root[64] = "", rest[64] = "";
    // Clearing errno for each row keeps the value left by an earlier failure from passing as this
    // row's.
    errno = 0;
    EXPECT_EQ(fileutl_root_split(c.path, root, sizeof root, rest, sizeof rest), c.result);
    if (c.result == 0) {
      EXPECT_STREQ(root, c.root);
      EXPECT_STREQ(rest, c.rest);
    } else {
      EXPECT_EQ(errno, c.err);
    }
  }
  char root[64], rest[64];
  // 3 + 1021 makes 1024 characters, or 1025 bytes with the terminator. The root "c:\" alone would
  // fit its buffer, but the call fails as a whole.
  const std::string long_path = "c:\\" + std::string(1021, 'a');
  errno = 0;
  EXPECT_EQ(fileutl_root_split(long_path.c_str(), root, sizeof root, rest, sizeof rest), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST_F(FileutlName, StripLeaf) {
  // Trailing separators are dropped before the leaf is taken, and a run of them counts as one. A
  // directory loses its closing separator unless it is a root: "a\b\c" gives "a\b", but "c:\a"
  // gives "c:\". For "c:\" itself, dropping the separator leaves "c:" with nothing to split, so it
  // ends up as the leaf and the directory is empty.
  struct Case {
    const char *path, *dir, *leaf;
  } cases[] = {
      {"a\\b\\c", "a\\b", "c"},   {"c:\\a", "c:\\", "a"},
      {"a\\\\b", "a", "b"},       {"a\\b\\", "a", "b"},
      {"\\", "\\", ""},           {"c:\\", "", "c:"},
      {"\\\\host\\share", "\\\\host", "share"},
      {"leaf", "", "leaf"},       {"/a/b", "/a", "b"},
      {"\\a", "\\", "a"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    // The "?" makes an output that was never written fail the rows that expect an empty string.
    char dir[64] = "?", leaf[64] = "?";
    ASSERT_EQ(fileutl_strip_leaf(c.path, sizeof dir, dir, sizeof leaf, leaf), 0);
    EXPECT_STREQ(dir, c.dir);
    EXPECT_STREQ(leaf, c.leaf);
  }
  char small[3];
  errno = 0;
  // Failure is 1 here, not -1. "abc" needs 4 bytes with its terminator and has 3; the other half
  // is passed as size 0 and null, so that only one output can be the one that overflows.
  EXPECT_EQ(fileutl_strip_leaf("abc\\d", sizeof small, small, 0, nullptr), 1);
  EXPECT_EQ(errno, ENAMETOOLONG);
  errno = 0;
  EXPECT_EQ(fileutl_strip_leaf("a\\leaf", 0, nullptr, sizeof small, small), 1);
  EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST_F(FileutlName, StripHostname) {
  // The text splits at a colon only when something stands before it and no separator does, so ":x"
  // and "a\b:c" stay whole. A drive letter is not told apart from a host: "c:\x" gives host "c",
  // and a caller that may hold a drive path has to check for that first.
  struct Case {
    const char *text, *host, *path;
  } cases[] = {
      {"c:\\x", "c", "\\x"},
      {"host:/p", "host", "/p"},
      {":x", "", ":x"},
      {"a\\b:c", "", "a\\b:c"},
      {"plain", "", "plain"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    char host[64] = "?", path[64] = "?";
    ASSERT_EQ(fileutl_strip_hostname(c.text, sizeof host, host, sizeof path, path), 0);
    EXPECT_STREQ(host, c.host);
    EXPECT_STREQ(path, c.path);
  }
  char host[3], path[64];
  errno = 0;
  EXPECT_EQ(fileutl_strip_hostname("longhost:/p", sizeof host, host, sizeof path, path), 1);
  EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST_F(FileutlName, NameEquality) {
  // Both kinds of separator are equal, but letter case counts, even in the drive. A path is its
  // own parent, and a prefix counts only where a separator follows it, so "c:\a" is no parent of
  // "c:\ab". A parent spelled with a closing separator does not match either.
  struct Case {
    const char *a, *b;
    int equal, parent;
  } cases[] = {
      {"c:\\a", "c:/a/b", 0, 1},  {"c:\\a\\", "c:\\a\\b", 0, 0},
      {"c:\\a", "c:\\ab", 0, 0},  {"c:\\a", "c:/a", 1, 1},
      {"c:\\a", "C:\\a", 0, 0},   {"c:\\a\\b", "c:\\a", 0, 0},
      {"", "", 1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.a) + " " + c.b);
    EXPECT_EQ(fileutl_pname_equal(c.a, c.b), c.equal);
    EXPECT_EQ(fileutl_pname_equal_or_parent(c.a, c.b), c.parent);
  }
}

TEST_F(FileutlName, HostEquality) {
  const std::string base(63, 'h');
  struct Case {
    std::string a, b;
    int names, hosts;
  } cases[] = {
      {"Far", "fAR", 1, 1},
      {base + "x", base + "Y", 1, 1},  // past the 63rd byte nothing counts
      {"far", "far.example", 0, 1},    // one address
      {"far", "127.0.77.4", 0, 1},
      {"far", "other", 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.a + " " + c.b);
    EXPECT_EQ(fileutl_hostnames_equal(c.a.c_str(), c.b.c_str()), c.names);
    EXPECT_EQ(fileutl_hosts_equal(c.a.c_str(), c.b.c_str()), c.hosts);
  }
}

TEST_F(FileutlName, AlternateHostnamesCountAsThisHost) {
  // alias.test has an address other than this host's, so only this list can make it local. It
  // stands on the second line and in other letter case, which shows that the search passes the
  // first line and ignores case.
  host().write_file("drive_c/qldata/var/config/alternate_hostnames", "other.name\nALIAS.test\n");
  EXPECT_EQ(in_child([&]() -> std::string {
              if (!fileutl_is_localhost(me_.c_str())) return "own name";
              if (!fileutl_is_localhost("alias.test")) return "alias";
              if (fileutl_is_localhost("far")) return "far";
              return "";
            }),
            "");
}

TEST_F(FileutlName, MissingAlternateHostnamesIsNotReadAgain) {
  const std::string file = host().path() + "/drive_c/qldata/var/config/alternate_hostnames";
  EXPECT_EQ(in_child([&]() -> std::string {
              // The first question finds no file, and that outcome is kept for the life of the
              // process. The file written next therefore changes nothing, and a process sees a new
              // list only after a restart.
              if (fileutl_is_localhost("alias.test")) return "before";
              qltest::write_file(file, "alias.test\n");
              if (fileutl_is_localhost("alias.test")) return "read again";
              return "";
            }),
            "");
}

TEST_F(FileutlName, UncNamesOfLocalAndConnectedDrives) {
  host().write_file("drive_c/shared/a/.keep", "");
  host().write_file("drive_c/dir/f", "");
  add_share("docs", "C:\\shared\\", host().path() + "/drive_c/shared");
  host().set_setting("netuse.N", "\\\\far\\pub");
  const std::string self = "\\\\" + computer_;
  // A path below no share gets the drive's administrative share, C$, which the non-admin call must
  // not give, so it fails. "C:\sharedX" shows that a share's directory matches only as a whole
  // name, and "c:\SHARED" that case is ignored, as is the closing separator the share was
  // registered with. N: takes the name it is connected to, and a UNC path is returned unchanged.
  struct Case {
    const char *path;
    std::string unc, non_admin;  // "" for a failure
  } cases[] = {
      {"C:\\dir\\f", self + "\\C$\\dir\\f", ""},
      {"C:\\sharedX\\f", self + "\\C$\\sharedX\\f", ""},
      {"C:\\shared\\a", self + "\\docs\\a", self + "\\docs\\a"},
      {"c:\\SHARED", self + "\\docs", self + "\\docs"},
      {"N:\\x\\y", "\\\\far\\pub\\x\\y", "\\\\far\\pub\\x\\y"},
      {"\\\\h\\s\\x", "\\\\h\\s\\x", "\\\\h\\s\\x"},
      {"Q:\\x", "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    char out[1024] = "";
    EXPECT_EQ(fileutl_unc_pn(c.path, out, sizeof out), c.unc.empty() ? -1 : 0);
    if (!c.unc.empty()) {
      EXPECT_EQ(out, c.unc);
    }
    // The buffer is emptied so that the first call's answer cannot pass for the second's.
    out[0] = '\0';
    EXPECT_EQ(fileutl_non_admin_unc_pn(c.path, out, sizeof out), c.non_admin.empty() ? -1 : 0);
    if (!c.non_admin.empty()) {
      EXPECT_EQ(out, c.non_admin);
    }
  }
  // Eight bytes would not even hold the path itself with its terminator, let alone its UNC form.
  char small[8];
  errno = 0;
  EXPECT_EQ(fileutl_unc_pn("C:\\dir\\f", small, sizeof small), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST_F(FileutlName, ExpandMappedNames) {
  // The two substitutions are chained: X: stands for Y:\d and Y: for C:\e, so "X:\f\" must become
  // "C:\e\d\f". Stopping after one step would leave a Y: path.
  host().set_setting("subst.X", "\\??\\Y:\\d");
  host().set_setting("subst.Y", "\\??\\C:\\e");
  host().set_setting("netuse.N", "\\\\far\\pub");
  add_share("docs", "C:\\shared", host().path() + "/drive_c/shared");
  host().write_file("drive_c/shared/.keep", "");
  const std::string self = "\\\\" + computer_;
  EXPECT_EQ(in_child([&]() -> std::string {
              struct Case {
                std::string path, expanded;
              } cases[] = {
                  {"X:", "C:\\e\\d"},
                  {"X:\\f\\", "C:\\e\\d\\f"},
                  {"C:\\plain\\", "C:\\plain"},
                  {"N:\\a", "\\\\far\\pub\\a"},
                  {self + "\\docs\\a", "C:\\shared\\a"},
              };
              std::string errors;
              for (const Case &c : cases)
                errors += answer_of(fileutl_expand_mapped_pn, c.path, c.expanded);
              char small[4];
              errno = 0;
              // This call reports the overflow as 111, neither -1 nor 1, so its callers have to
              // test for nonzero. The buffer takes 4 bytes where "C:\plain" needs 9.
              if (fileutl_expand_mapped_pn("C:\\plain", small, sizeof small) != 111 ||
                  errno != ENAMETOOLONG)
                errors += "overflow\n";
              return errors;
            }),
            "");
}

TEST_F(FileutlName, TrueNamesAreThoseTheFileSystemStores) {
  host().write_file("drive_c/dir/file", "");
  char out[1024];
  ASSERT_EQ(fileutl_get_true_pname("C:\\DIR\\File", sizeof out, out), 0);
  EXPECT_STREQ(out, "C:\\dir\\file");
  // Only the letter case of the stored names is corrected. The drive letter, the forward slashes
  // and the "." part come back as they were given.
  ASSERT_EQ(fileutl_get_true_pname("c:/DIR/./File", sizeof out, out), 0);
  EXPECT_STREQ(out, "c:/dir/./file");
  // This form writes its answer over its argument, so it needs a writable array and not a literal.
  char in_place[1024] = "C:\\Dir";
  ASSERT_EQ(fileutl_get_true_pn(in_place), 0);
  EXPECT_STREQ(in_place, "C:\\dir");
  char leaf[256];
  ASSERT_EQ(fileutl_get_true_leaf("C:\\dir\\FILE", sizeof leaf, leaf), 0);
  EXPECT_STREQ(leaf, "file");

  // One missing part fails the whole call, although the directory before it exists. The failure
  // value is 1, as in the strip calls.
  EXPECT_EQ(fileutl_get_true_pname("C:\\DIR\\missing", sizeof out, out), 1);
  errno = 0;
  EXPECT_EQ(fileutl_get_true_leaf("C:\\missing", sizeof leaf, leaf), 1);
  EXPECT_EQ(errno, ENOENT);
  char small[4];
  errno = 0;
  EXPECT_EQ(fileutl_get_true_pname("C:\\DIR\\File", sizeof small, small), 1);
  EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST_F(FileutlName, DriverNames) {
  // D: counts as the driver's through its volume setting, V: and W: through the object-manager
  // links written below. The two functions do not agree on these drives, which is why the table
  // has a column for each.
  host().set_setting("drive.D", host().path() + "/d");
  host().set_setting("volume.D", "DEZO");
  host().write_file("d/.keep", "");
  // Drives whose object-manager names lie in the driver's devices.
  host().write_file("objects.conf", "dir \\Device\\dezo\\tag\n"
                                    "dir \\Device\\au_dezo\\tag\n"
                                    "link \\??\\V: \\Device\\dezo\\tag\n"
                                    "link \\??\\W: \\Device\\au_dezo\\tag\n");
  EXPECT_EQ(in_child([]() -> std::string {
              // Kind 1 is a view name, 2 an rview name and 0 neither. Network names match whole
              // and without regard to case, so "\\viewer" is neither, and "\\view" without a share
              // is not enough. D: is the driver's yet has kind 0, while V: and W: have a kind and
              // still answer 0 to the first question.
              struct Case {
                const char *path;
                int dezo, kind;
              } cases[] = {
                  {"D:\\x", 1, 0},
                  {"C:\\x", 0, 0},
                  {"\\\\VIEW\\tag\\x", 1, 1},
                  {"\\\\rview\\tag", 1, 2},
                  {"\\\\viewer\\tag", 0, 0},
                  {"\\\\view", 0, 0},
                  {"V:\\x", 0, 1},
                  {"W:\\x", 0, 2},
              };
              std::string errors;
              for (const Case &c : cases) {
                if (fileutl_is_dezo_pn(c.path) != c.dezo) errors += std::string(c.path) + " dezo\n";
                if (fileutl_dezo_vwtype_pn(c.path) != c.kind)
                  errors += std::string(c.path) + " kind\n";
              }
              return errors;
            }),
            "");
  // The view network names come from the driver's parameters.
  ASSERT_EQ(ntregy_set_dezo_param(28, "dview", nullptr), 0);
  // A second child is needed because the names are read once per process. The configured name
  // replaces the built-in one: "\\view" no longer counts.
  EXPECT_EQ(in_child([]() -> std::string {
              if (fileutl_dezo_vwtype_pn("\\\\dview\\t") != 1) return "dview";
              if (fileutl_dezo_vwtype_pn("\\\\view\\t") != 0) return "view";
              return "";
            }),
            "");
  // A path that is not absolute breaks a precondition and ends the process instead of returning a
  // failure, so callers must check first. "c:x" has a drive and is refused all the same.
  EXPECT_DEATH(fileutl_is_dezo_pn("relative"), qltest::assert_regex("FILEUTL_IS_ABSPN(pname)"));
  EXPECT_DEATH(fileutl_dezo_vwtype_pn("c:x"), qltest::assert_regex("FILEUTL_IS_ABSPN(pname)"));
}

TEST_F(FileutlName, ObjectManagerNames) {
  char out[1024];
  // A size of 0 is a plain failure, although the buffer behind it has room.
  EXPECT_EQ(fileutl_absobjpn("C:\\x", out, 0), -1);
  ASSERT_EQ(fileutl_absobjpn("C:\\x", out, sizeof out), 0);
  // Only the beginning is compared, because the volume's number is not set by this test.
  EXPECT_EQ(std::string(out).rfind("\\Device\\HarddiskVolume", 0), 0u) << out;
  errno = 0;
  EXPECT_EQ(fileutl_absobjpn("C:\\x", out, 8), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST_F(FileutlName, LocateAnotherHostsPathThroughItsBroker) {
  EXPECT_EQ(in_child([&]() -> std::string {
              if (std::string why = start_brokers(); !why.empty()) return why;
              char host[64], local[1024], global[1024];
              // The path has two forms: global stays the UNC name as asked, while local is the
              // path on the far machine, with \\far\pub replaced by the broker's /export/pub.
              if (fileutl_path_locate("\\\\far\\pub\\x", host, sizeof host, local, sizeof local,
                                      global, sizeof global) != 0)
                return "far failed";
              // The broker's path comes back with the system's separators.
              if (std::string(host) != "far" || std::string(local) != "\\export\\pub\\x" ||
                  std::string(global) != "\\\\far\\pub\\x")
                return std::string("far: ") + host + " " + local + " " + global;
              // These fail for different reasons: a host without a broker, a local path, a name
              // without a share, and a share the broker has no path for. All give EINVAL, so a
              // caller cannot tell them apart.
              struct Bad {
                const char *path;
              } bad[] = {{"\\\\nobroker\\s\\x"}, {"C:\\x"}, {"\\\\far\\"}, {"\\\\far\\nopath"}};
              for (const Bad &b : bad) {
                errno = 0;
                if (fileutl_path_locate(b.path, host, sizeof host, local, sizeof local, global,
                                        sizeof global) != -1 ||
                    errno != EINVAL)
                  return std::string(b.path) + " did not fail with EINVAL";
              }
              return "";
            }),
            "");
  // The message has to be read from a child that succeeds, and in_child drops the output in that
  // case, so run_child is called directly. Status 2 marks brokers that did not start.
  const auto r = qltest::run_child([&] {
    if (!start_brokers().empty()) return 2;
    char host[64], local[1024], global[1024];
    errno = 0;
    const int rc = fileutl_path_locate("\\\\other\\s\\x", host, sizeof host, local, sizeof local,
                                       global, sizeof global);
    CHILD_CHECK(rc == -1 && errno == EINVAL);
    return 0;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_NE((r.out + r.err)
                .find("The BROKD server on host \"other\" must be updated to be\ncompatible with "
                      "this product version.\n"),
            std::string::npos)
      << r.out << r.err;
}

TEST_F(FileutlName, LocationsAndWhereForms) {
  host().write_file("drive_c/shared/x/.keep", "");
  add_share("docs", "C:\\shared", host().path() + "/drive_c/shared");
  host().set_setting("netuse.N", "\\\\far\\pub");
  const std::string self = "\\\\" + computer_;
  const std::string me = me_;
  EXPECT_EQ(in_child([&]() -> std::string {
              if (std::string why = start_brokers(); !why.empty()) return why;
              // An empty host means this machine, and the mount is then the drive's root in lower
              // case, even when the path came in through one of its own shares. For "nobroker"
              // nobody can be asked, so host and share are taken from the name itself and the call
              // still succeeds.
              struct Case {
                std::string path, host, mount;
              } cases[] = {
                  {"N:\\x", "far", "\\\\far\\pub\\"},
                  {self + "\\docs\\x", "", "c:\\"},
                  {"C:\\dir\\f", "", "c:\\"},
                  {"\\\\far\\pub\\x", "far", "\\\\far\\pub\\"},
                  {"\\\\nobroker\\pub\\x", "nobroker", "\\pub"},
              };
              std::string errors;
              for (const Case &c : cases) {
                char host[64] = "?", mount[1024] = "?";
                if (fileutl_get_location(c.path.c_str(), host, sizeof host, mount, sizeof mount) !=
                    0)
                  errors += c.path + ": failed\n";
                else if (c.host != host || c.mount != mount)
                  errors += c.path + ": '" + host + "' '" + mount + "'\n";
              }
              // The host part follows the way the path was written: a drive path gets this host's
              // name, a share path the computer name that stood in it. Connected drives and UNC
              // paths on "far" give the same answer, as both end at its broker.
              struct Where {
                std::string path, where;
              } wheres[] = {
                  {"C:\\x", me + ":C:\\x"},
                  {self + "\\docs\\x\\y", computer_ + ":C:\\shared\\x\\y"},
                  {"\\\\far\\pub\\x", "far:\\export\\pub\\x"},
                  {"N:\\x", "far:\\export\\pub\\x"},
              };
              for (const Where &w : wheres) errors += answer_of(fileutl_where, w.path, w.where);
              char out[1024];
              // Unlike the location, this form needs the path on the other machine, so without a
              // broker it fails.
              errno = 0;
              if (fileutl_where("\\\\nobroker\\pub\\x", out, sizeof out) != -1 || errno != EINVAL)
                errors += "nobroker where\n";
              if (fileutl_unwhere() != -1) errors += "unwhere\n";
              char root[64];
              // The drive keeps its letter case here, where fileutl_get_location gives "c:\".
              if (fileutl_mount_pname("C:\\a\\b", root, sizeof root) != 0 ||
                  std::string(root) != "C:\\")
                errors += "mount_pname\n";
              return errors;
            }),
            "");
}

TEST_F(FileutlName, PathHostsAndLocalPaths) {
  host().write_file("drive_c/shared/.keep", "");
  add_share("docs", "C:\\shared", host().path() + "/drive_c/shared");
  const std::string self = "\\\\" + computer_;
  const std::string me = me_;
  EXPECT_EQ(in_child([&]() -> std::string {
              std::string errors;
              char out[1024];
              if (fileutl_path_host("C:\\x", out, sizeof out) != 0 || me != out)
                errors += "local host\n";
              if (fileutl_path_host("\\\\far\\pub\\x", out, sizeof out) != 0 ||
                  std::string(out) != "far")
                errors += "unc host\n";
              int same = -1;
              // A null host stands for this machine. The result of the comparison goes to the last
              // argument, and the return value only says whether it could be made; starting from
              // -1 shows that it was written.
              if (fileutl_path_host_cmp("C:\\x", nullptr, &same) != 0 || same != 1)
                errors += "cmp local\n";
              // Only the part before the colon of "far.example:/p" is compared, and by address, so
              // it matches "far".
              if (fileutl_path_host_cmp("\\\\far\\pub\\x", "far.example:/p", &same) != 0 ||
                  same != 1)
                errors += "cmp far\n";
              if (fileutl_path_host_cmp("\\\\far\\pub\\x", "other", &same) != 0 || same != 0)
                errors += "cmp other\n";

              int is_local = -1;
              if (fileutl_get_local_path((self + "\\docs\\a").c_str(), &is_local, out,
                                         sizeof out) != 0 ||
                  is_local != 1 || std::string(out) != "C:\\shared\\a")
                errors += "local path\n";
              // A path on another host is not a failure: the call returns 0 and says so through
              // is_local.
              if (fileutl_get_local_path("\\\\far\\pub\\x", &is_local, out, sizeof out) != 0 ||
                  is_local != 0)
                errors += "far is not local\n";
              // A host name of 300 characters gives EINVAL here, not the ENAMETOOLONG that the
              // buffer overflows give.
              const std::string long_host = "\\\\" + std::string(300, 'h') + "\\s";
              errno = 0;
              if (fileutl_get_local_path(long_host.c_str(), &is_local, out, sizeof out) != -1 ||
                  errno != EINVAL)
                errors += "long host\n";

              // The buffer is both input and output: it is overwritten with the local path when
              // the host is this one and left alone otherwise. Each call therefore starts from a
              // fresh "N:\keep".
              char path[16] = "N:\\keep";
              if (fileutl_pick_path(me.c_str(), "C:\\local", path, sizeof path) != 0 ||
                  std::string(path) != "C:\\local")
                errors += "pick local\n";
              std::strcpy(path, "N:\\keep");
              if (fileutl_pick_path("far", "C:\\local", path, sizeof path) != 0 ||
                  std::string(path) != "N:\\keep")
                errors += "pick other\n";
              errno = 0;
              // The path has 21 characters and needs 22 bytes, while the buffer has 16.
              if (fileutl_pick_path(me.c_str(), "C:\\a\\much\\longer\\path", path, sizeof path) !=
                      -1 ||
                  errno != ENAMETOOLONG)
                errors += "pick long\n";
              if (fileutl_is_softmnt() != 0) errors += "softmnt\n";
              return errors;
            }),
            "");
}

}  // namespace

namespace {

// Running out of memory anywhere inside ends the call with one of its results (a step whose
// question has no failure answer, such as a drive's kind, may answer "no" and let the call go
// on), never with an exception through the call.
TEST_F(FileutlName, RunningOutOfMemoryNeverThrowsThroughTheCall) {
  host().write_file("drive_c/shared/x/.keep", "");
  add_share("docs", "C:\\shared", host().path() + "/drive_c/shared");
  host().set_setting("netuse.N", "\\\\far\\pub");
  const std::string self = "\\\\" + computer_;
  EXPECT_EQ(in_child([&]() -> std::string {
              std::string errors;
              // The returned check outlives this call's argument, so it holds the label by value;
              // the error text is shared by reference, so that all checks add to one report.
              auto result = [&](const std::string &what) {
                return [&errors, what](int rc) {
                  if (rc != 0 && rc != -1) errors += what + ": " + std::to_string(rc) + "\n";
                };
              };
              // One path goes through the share list and the other through a connected drive. No
              // brokers are started in this child, so -1 is a proper result for N: even when
              // memory does not run out; only the range of results is checked, never the buffers.
              for (const std::string path : {self + "\\docs\\x", std::string("N:\\x")}) {
                char out[1024], host[64];
                qltest::fail_each_allocation(
                    [&] { return fileutl_where(path.c_str(), out, sizeof out); },
                    result(path + " where"));
                qltest::fail_each_allocation(
                    [&] {
                      return fileutl_get_location(path.c_str(), host, sizeof host, out,
                                                  sizeof out);
                    },
                    result(path + " location"));
                // This call needs a check of its own because its failure value is 1, which the
                // shared check would report as an error.
                qltest::fail_each_allocation(
                    [&] { return fileutl_get_true_pname(path.c_str(), sizeof out, out); },
                    [&](int rc) {
                      if (rc != 0 && rc != 1) errors += path + " true name\n";
                    });
              }
              return errors;
            }),
            "");
}

}  // namespace
