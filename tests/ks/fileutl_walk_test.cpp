// Tree walks over the host root's C: drive: the order and phases the registrations see,
// pruning and stopping, failures inside the tree, copy with its overwrite modes, removal,
// disk usage, the scan iterator and symbolic links under the host root.
#include "ks/fileutl_walk.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_fixture.h"

namespace {

struct Seen {
  std::string tag;
  std::vector<std::string> calls;  // "tag:path:phase:depth:relative:leaf"
  std::map<std::string, int> answer;  // leaf -> result
};

int record(void *data, const char *path, const char *, const char *relative, const char *leaf,
           const struct stat *, int phase, int depth) {
  auto *seen = static_cast<Seen *>(data);
  seen->calls.push_back(seen->tag + ":" + path + ":" + std::to_string(phase) + ":" +
                        std::to_string(depth) + ":" + (relative ? relative : "-") + ":" +
                        (leaf ? leaf : "-"));
  auto it = seen->answer.find(leaf ? leaf : "");
  return it != seen->answer.end() ? it->second : 0;
}

class FileutlWalkTest : public qltest::HostTest {
 protected:
  void SetUp() override {
    qltest::HostTest::SetUp();
    for (const char *f : {"w/f1", "w/d/f2", "w/d/e/f3", "w/p/f4"}) file(f, "abc");
  }
  void file(const std::string &relative, const std::string &text) {
    host().write_file("drive_c/" + relative, text);
  }
  std::string read(const std::string &relative) {
    return qltest::read_file(host().path() + "/drive_c/" + relative);
  }
};

size_t index_of(const std::vector<std::string> &calls, const std::string &prefix) {
  for (size_t i = 0; i < calls.size(); ++i)
    if (calls[i].rfind(prefix, 0) == 0) return i;
  return std::string::npos;
}

TEST_F(FileutlWalkTest, APlainFileIsOfferedToEveryRegistration) {
  Seen a{"a", {}, {}}, b{"b", {}, {}};
  fileutl_walk_cb_t rb{nullptr, FILEUTL_WALK_AFTER, record, &b};
  fileutl_walk_cb_t ra{&rb, FILEUTL_WALK_BEFORE, record, &a};
  EXPECT_EQ(fileutl_walk_tree("C:\\w\\f1", &ra, FILEUTL_WALK_DESCEND), 0);
  EXPECT_EQ(a.calls, std::vector<std::string>{"a:C:\\w\\f1:1:0:-:-"});
  EXPECT_EQ(b.calls, std::vector<std::string>{"b:C:\\w\\f1:1:0:-:-"});
}

TEST_F(FileutlWalkTest, DirectoriesAfterTheirContentsAndTheRootLast) {
  Seen after{"x", {}, {}};
  fileutl_walk_cb_t r{nullptr, FILEUTL_WALK_AFTER, record, &after};
  EXPECT_EQ(fileutl_walk_tree("C:\\w", &r, FILEUTL_WALK_DESCEND), 0);
  const auto &c = after.calls;
  ASSERT_EQ(c.size(), 8u);
  EXPECT_EQ(c.back(), "x:C:\\w:2:0:-:-");
  // Files in phase 1, directories in phase 2 after everything below them.
  EXPECT_LT(index_of(c, "x:C:\\w\\d\\e\\f3:1:3:d\\e:f3"), index_of(c, "x:C:\\w\\d\\e:2:2:d:e"));
  EXPECT_LT(index_of(c, "x:C:\\w\\d\\e:2:2:d:e"), index_of(c, "x:C:\\w\\d:2:1:-:d"));
  EXPECT_LT(index_of(c, "x:C:\\w\\d\\f2:1:2:d:f2"), index_of(c, "x:C:\\w\\d:2:1:-:d"));
  EXPECT_NE(index_of(c, "x:C:\\w\\f1:1:1:-:f1"), std::string::npos);
  EXPECT_LT(index_of(c, "x:C:\\w\\p\\f4:1:2:p:f4"), index_of(c, "x:C:\\w\\p:2:1:-:p"));

  // Without the descend flag the root's contents are not walked.
  Seen root{"r", {}, {}};
  fileutl_walk_cb_t rr{nullptr, FILEUTL_WALK_BEFORE | FILEUTL_WALK_AFTER, record, &root};
  EXPECT_EQ(fileutl_walk_tree("C:\\w", &rr, 0), 0);
  EXPECT_EQ(root.calls, (std::vector<std::string>{"r:C:\\w:1:0:-:-", "r:C:\\w:2:0:-:-"}));
}

TEST_F(FileutlWalkTest, PruneStopAndResultBits) {
  Seen first{"a", {}, {{"d", FILEUTL_WALK_PRUNE}, {"f4", 0x40}}}, second{"b", {}, {}};
  fileutl_walk_cb_t rb{nullptr, FILEUTL_WALK_BEFORE, record, &second};
  fileutl_walk_cb_t ra{&rb, FILEUTL_WALK_BEFORE, record, &first};
  EXPECT_EQ(fileutl_walk_tree("C:\\w", &ra, FILEUTL_WALK_DESCEND), 0x40);
  for (const auto &call : first.calls) EXPECT_EQ(call.find("\\d\\"), std::string::npos) << call;
  EXPECT_EQ(index_of(second.calls, "b:C:\\w\\d:"), std::string::npos);
  EXPECT_NE(index_of(second.calls, "b:C:\\w\\p:"), std::string::npos);

  Seen stopper{"s", {}, {{"f2", FILEUTL_WALK_STOP | 0x10}}};
  fileutl_walk_cb_t rs{nullptr, FILEUTL_WALK_BEFORE | FILEUTL_WALK_AFTER, record, &stopper};
  EXPECT_EQ(fileutl_walk_tree("C:\\w", &rs, FILEUTL_WALK_DESCEND), 0x10);
  EXPECT_EQ(stopper.calls.back(), "s:C:\\w\\d\\f2:1:2:d:f2");  // nothing after it, no root

  // A callback's error ends the walk only with the stop flag.
  Seen failing{"e", {}, {{"f2", -4}}};
  fileutl_walk_cb_t re{nullptr, FILEUTL_WALK_BEFORE | FILEUTL_WALK_AFTER, record, &failing};
  EXPECT_EQ(fileutl_walk_tree("C:\\w", &re, FILEUTL_WALK_DESCEND | FILEUTL_WALK_STOP_ON_ERROR), -4);
  EXPECT_EQ(failing.calls.back(), "e:C:\\w\\d\\f2:1:2:d:f2");
  failing.calls.clear();
  EXPECT_EQ(fileutl_walk_tree("C:\\w", &re, FILEUTL_WALK_DESCEND), -4);
  EXPECT_EQ(failing.calls.back(), "e:C:\\w:2:0:-:-");
}

// A stat that fails for one name.
int failing_stat(const char *path, int nofollow, struct stat *st) {
  if (strstr(path, "f2") != nullptr) {
    errno = EIO;
    return -1;
  }
  return fileutl_stat(path, nofollow, st);
}

TEST_F(FileutlWalkTest, AFailedStatInsideGivesMinusFourAndTheWalkGoesOn) {
  const fileutl_walk_ops_t ops = {failing_stat, fileutl_opendir, fileutl_readdir,
                                  fileutl_closedir};
  Seen seen{"x", {}, {}};
  fileutl_walk_cb_t r{nullptr, FILEUTL_WALK_AFTER, record, &seen};
  testing::internal::CaptureStderr();
  EXPECT_EQ(fileutl_walk_tree_any("C:\\w", &r, &ops,
                                  FILEUTL_WALK_DESCEND | FILEUTL_WALK_STOP_ON_ERROR),
            -4);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("C:\\w\\d\\f2: "), std::string::npos) << err;
  EXPECT_EQ(seen.calls.size(), 7u);  // all but f2, the root included
  testing::internal::CaptureStderr();
  EXPECT_EQ(fileutl_walk_tree_any("C:\\w", &r, &ops, FILEUTL_WALK_DESCEND | FILEUTL_WALK_QUIET),
            -4);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  testing::internal::CaptureStderr();
  EXPECT_EQ(fileutl_walk_tree("C:\\missing", &r, 0), -4);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("C:\\missing: "), std::string::npos);
}

TEST_F(FileutlWalkTest, CopyAndItsOverwriteModes) {
  const int d = FILEUTL_WALK_DESCEND | FILEUTL_WALK_QUIET;
  ASSERT_EQ(fileutl_cp("C:\\w", "C:\\copy", d), 0);
  EXPECT_EQ(read("copy/d/e/f3"), "abc");
  EXPECT_EQ(read("copy/p/f4"), "abc");

  // Onto an existing target without overwrite flags: refused at the root, nothing copied.
  file("w/new", "fresh");
  errno = 0;
  EXPECT_EQ(fileutl_cp("C:\\w", "C:\\copy", d), -4);
  EXPECT_FALSE(fileutl_exists("C:\\copy\\new"));

  // Merging keeps directories and overwrites files.
  file("copy/d/keep", "kept");
  file("w/f1", "changed");
  ASSERT_EQ(fileutl_cp("C:\\w", "C:\\copy", d | FILEUTL_CP_MERGE), 0);
  EXPECT_EQ(read("copy/f1"), "changed");
  EXPECT_EQ(read("copy/new"), "fresh");
  EXPECT_EQ(read("copy/d/keep"), "kept");

  // Replacing removes the old target first.
  ASSERT_EQ(fileutl_cp("C:\\w", "C:\\copy", d | FILEUTL_CP_REPLACE), 0);
  EXPECT_FALSE(fileutl_exists("C:\\copy\\d\\keep"));
  EXPECT_EQ(read("copy/d/f2"), "abc");

  // Both modes: the first file fails.
  EXPECT_EQ(fileutl_cp("C:\\w", "C:\\both", d | FILEUTL_CP_MERGE | FILEUTL_CP_REPLACE) & -4, -4);
  EXPECT_FALSE(fileutl_exists("C:\\both\\f1"));
  // The same text as source and target.
  EXPECT_EQ(fileutl_cp("C:\\w", "C:\\w", d), -4);
  EXPECT_EQ(errno, EEXIST);

  // A single file, verbose.
  qltest::ChildResult r = qltest::run_child([] {
    CHILD_CHECK_EQ(fileutl_cp("C:\\w\\f1", "C:\\one", FILEUTL_WALK_VERBOSE), 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("cp_file( C:\\w\\f1, C:\\one, ", 0), 0u) << r.out;
  EXPECT_EQ(read("one"), "changed");
}

TEST_F(FileutlWalkTest, CopyOfMetadata) {
  ASSERT_EQ(fileutl_cp("C:\\w\\f1", "C:\\m1",
                       FILEUTL_CP_TIMES | FILEUTL_CP_MODE | FILEUTL_CP_SECURITY), 0);
  struct stat a, b;
  ASSERT_EQ(fileutl_stat("C:\\w\\f1", 0, &a), 0);
  ASSERT_EQ(fileutl_stat("C:\\m1", 0, &b), 0);
  EXPECT_EQ(a.st_mtime, b.st_mtime);
  EXPECT_EQ(a.st_mode, b.st_mode);
}

TEST_F(FileutlWalkTest, RemovalIsBottomUpAndVerbose) {
  qltest::ChildResult r = qltest::run_child([] {
    return fileutl_rm("C:\\w", FILEUTL_WALK_DESCEND | FILEUTL_WALK_VERBOSE);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines;
  size_t at = 0, nl;
  while ((nl = r.out.find('\n', at)) != std::string::npos) {
    lines.push_back(r.out.substr(at, nl - at));
    at = nl + 1;
  }
  ASSERT_EQ(lines.size(), 8u) << r.out;
  EXPECT_EQ(lines.back(), "unlink( C:\\w )");
  auto pos = [&](const char *s) {
    return std::find(lines.begin(), lines.end(), std::string("unlink( ") + s + " )") -
           lines.begin();
  };
  EXPECT_LT(pos("C:\\w\\d\\e\\f3"), pos("C:\\w\\d\\e"));
  EXPECT_LT(pos("C:\\w\\d\\e"), pos("C:\\w\\d"));
  EXPECT_FALSE(fileutl_exists("C:\\w"));

  // Without descending, a directory with contents stays.
  file("v/f", "x");
  testing::internal::CaptureStderr();
  EXPECT_EQ(fileutl_rm("C:\\v", 0), -4);
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(fileutl_exists("C:\\v\\f"));
}

TEST_F(FileutlWalkTest, DiskUsage) {
  host().write_file("drive_c/empty/.keep", "");
  ASSERT_EQ(fileutl_rm("C:\\empty\\.keep", 0), 0);
  struct stat st;
  ASSERT_EQ(fileutl_stat("C:\\empty", 0, &st), 0);
  double total = -1;
  EXPECT_EQ(fileutl_du("C:\\empty", FILEUTL_WALK_DESCEND, &total), 0);
  EXPECT_EQ(total, double(st.st_size));
  file("sized/a", std::string(1000, 'a'));
  file("sized/b/c", std::string(24, 'c'));
  struct stat s1, s2;
  fileutl_stat("C:\\sized", 0, &s1);
  fileutl_stat("C:\\sized\\b", 0, &s2);
  EXPECT_EQ(fileutl_du("C:\\sized", FILEUTL_WALK_DESCEND, &total), 0);
  EXPECT_EQ(total, double(1024 + s1.st_size + s2.st_size));
}

TEST_F(FileutlWalkTest, ScanIterator) {
  host().write_file("drive_c/e0/.keep", "");
  ASSERT_EQ(fileutl_rm("C:\\e0\\.keep", 0), 0);
  fileutl_scan_cursor_t *cursor = nullptr;
  int error = 0;
  ASSERT_EQ(fileutl_scan_tree_begin("C:\\e0", FILEUTL_WALK_DESCEND, &cursor, &error), 0);
  char path[1024];
  struct stat st;
  EXPECT_EQ(fileutl_scan_tree_next(&cursor, path, &st, &error), 0);
  EXPECT_EQ(cursor, nullptr);

  ASSERT_EQ(fileutl_scan_tree_begin("C:\\w", FILEUTL_WALK_DESCEND, &cursor, &error), 0);
  std::vector<std::string> got;
  while (cursor != nullptr) {
    ASSERT_EQ(fileutl_scan_tree_next(&cursor, path, &st, &error), 0);
    if (cursor != nullptr) got.push_back(path);
  }
  ASSERT_EQ(got.size(), 7u);
  // The root's own entries come first, and a directory's entries before those below it.
  auto at = [&](const char *s) { return std::find(got.begin(), got.end(), s) - got.begin(); };
  EXPECT_LT(at("C:\\w\\f1"), 3);
  EXPECT_LT(at("C:\\w\\d"), 3);
  EXPECT_LT(at("C:\\w\\p"), 3);
  EXPECT_LT(at("C:\\w\\d\\e"), at("C:\\w\\d\\e\\f3"));

  // Without descending: the root's entries only; ending early is clean.
  ASSERT_EQ(fileutl_scan_tree_begin("C:\\w", 0, &cursor, &error), 0);
  ASSERT_EQ(fileutl_scan_tree_next(&cursor, path, &st, &error), 0);
  EXPECT_NE(cursor, nullptr);
  EXPECT_EQ(fileutl_scan_tree_end(&cursor), 0);
  EXPECT_EQ(cursor, nullptr);
  EXPECT_EQ(fileutl_scan_tree_end(&cursor), 0);

  EXPECT_EQ(fileutl_scan_tree_begin("C:\\w\\f1", 0, &cursor, &error), -4);
  EXPECT_NE(error, 0);
  EXPECT_EQ(fileutl_scan_tree_begin("C:\\none", 0, &cursor, &error), -4);
  EXPECT_EQ(error, ENOENT);
}

// Symbolic links made on the host path: one to a directory outside the walked tree holding a
// file, and one whose target is gone.
class FileutlWalkLinkTest : public FileutlWalkTest {
 protected:
  void SetUp() override {
    FileutlWalkTest::SetUp();
    file("out/keep", "kept");
    link("out", "w/d/to_out");
    link("nowhere", "w/gone");
    link("out", "l");
  }
  std::string host_path(const std::string &relative) {
    return host().path() + "/drive_c/" + relative;
  }
  void link(const std::string &target, const std::string &at) {
    ASSERT_EQ(symlink(host_path(target).c_str(), host_path(at).c_str()), 0) << at;
  }
  bool on_disk(const std::string &relative) {
    struct stat st;
    return lstat(host_path(relative).c_str(), &st) == 0;
  }
};

// Not following gives a link's own status, a dangling one's too; any other path, and every
// path when following, has the status the file calls give.
TEST_F(FileutlWalkLinkTest, TheStatusNotFollowingALink) {
  struct Case {
    const char *path;
    int nofollow;
    int rc;
    mode_t type;
  } cases[] = {
      {"C:\\l", 1, 0, S_IFLNK},          {"C:\\l", 0, 0, S_IFDIR},
      {"C:\\w\\gone", 1, 0, S_IFLNK},    {"C:\\w\\gone", 0, -1, 0},
      {"C:\\w\\f1", 1, 0, S_IFREG},      {"C:\\w\\d", 1, 0, S_IFDIR},
      {"C:\\w\\none", 1, -1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.path) + " nofollow " + std::to_string(c.nofollow));
    struct stat st;
    st.st_nlink = 7;
    ASSERT_EQ(fileutl_stat(c.path, c.nofollow, &st), c.rc);
    if (c.rc != 0) {
      EXPECT_EQ(errno, ENOENT);
      EXPECT_EQ(st.st_nlink, 0u);
      continue;
    }
    EXPECT_EQ(st.st_mode & S_IFMT, c.type);
    if (c.type != S_IFLNK) {
      struct stat followed;
      ASSERT_EQ(fileutl_stat(c.path, 0, &followed), 0);
      EXPECT_EQ(st.st_mode, followed.st_mode);
      EXPECT_EQ(st.st_size, followed.st_size);
      EXPECT_EQ(st.st_nlink, followed.st_nlink);
      EXPECT_EQ(st.st_mtime, followed.st_mtime);
    }
  }
}

// A removal asked not to follow links removes each link itself and never what it points to.
TEST_F(FileutlWalkLinkTest, RemovalWithoutFollowingKeepsWhatALinkPointsTo) {
  const int d = FILEUTL_WALK_DESCEND | FILEUTL_WALK_QUIET;
  struct Case {
    const char *root;
    const char *root_on_disk;
    int flags;
  } cases[] = {
      {"C:\\w", "w", d | FILEUTL_WALK_NOFOLLOW},
      {"C:\\w", "w", d | FILEUTL_WALK_NOFOLLOW | FILEUTL_WALK_NOFOLLOW_ROOT},
      {"C:\\l", "l", d | FILEUTL_WALK_NOFOLLOW_ROOT},  // the root a link, its target not walked
      {"C:\\l", "l", d | FILEUTL_WALK_NOFOLLOW},
      {"C:\\w\\gone", "w/gone", FILEUTL_WALK_NOFOLLOW},  // a link whose target is gone
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.root) + " flags " + std::to_string(c.flags));
    EXPECT_EQ(fileutl_rm(c.root, c.flags), 0);
    EXPECT_FALSE(on_disk(c.root_on_disk));
    EXPECT_EQ(read("out/keep"), "kept");
    // The tree again for the next case.
    if (!on_disk("w")) {
      for (const char *f : {"w/f1", "w/d/f2", "w/d/e/f3", "w/p/f4"}) file(f, "abc");
      link("out", "w/d/to_out");
    }
    if (!on_disk("w/gone")) link("nowhere", "w/gone");
    if (!on_disk("l")) link("out", "l");
  }
}

// Not following, a walk, the disk usage and the scan see a link as a link: not a directory,
// nothing below it.  Following (no flag) still goes through it.
TEST_F(FileutlWalkLinkTest, AWalkThatDoesNotFollowSeesALinkAsALink) {
  std::map<std::string, mode_t> modes;
  auto seen = [](void *data, const char *path, const char *, const char *, const char *,
                 const struct stat *st, int, int) {
    (*static_cast<std::map<std::string, mode_t> *>(data))[path] = st->st_mode;
    return 0;
  };
  fileutl_walk_cb_t r{nullptr, FILEUTL_WALK_BEFORE, seen, &modes};
  EXPECT_EQ(fileutl_walk_tree("C:\\w", &r, FILEUTL_WALK_DESCEND | FILEUTL_WALK_NOFOLLOW), 0);
  EXPECT_TRUE(S_ISLNK(modes["C:\\w\\d\\to_out"]));
  EXPECT_TRUE(S_ISLNK(modes["C:\\w\\gone"]));
  EXPECT_EQ(modes.count("C:\\w\\d\\to_out\\keep"), 0u);
  EXPECT_EQ(modes.size(), 10u);  // the root, 4 files, 3 directories, 2 links

  modes.clear();
  EXPECT_EQ(fileutl_walk_tree("C:\\l", &r, FILEUTL_WALK_DESCEND | FILEUTL_WALK_NOFOLLOW_ROOT), 0);
  EXPECT_EQ(modes.size(), 1u);
  EXPECT_TRUE(S_ISLNK(modes["C:\\l"]));

  // Following, the link to the directory is one and its file is walked (the gone one fails).
  modes.clear();
  EXPECT_EQ(fileutl_walk_tree("C:\\w", &r, FILEUTL_WALK_DESCEND | FILEUTL_WALK_QUIET), -4);
  EXPECT_TRUE(S_ISDIR(modes["C:\\w\\d\\to_out"]));
  EXPECT_EQ(modes.count("C:\\w\\d\\to_out\\keep"), 1u);

  double total = 0;
  file("sized/a", std::string(1000, 'a'));
  link("out", "sized/to_out");
  struct stat root, to_out;
  ASSERT_EQ(fileutl_stat("C:\\sized", 0, &root), 0);
  ASSERT_EQ(lstat(host_path("sized/to_out").c_str(), &to_out), 0);
  EXPECT_EQ(fileutl_du("C:\\sized", FILEUTL_WALK_DESCEND | FILEUTL_WALK_NOFOLLOW, &total), 0);
  EXPECT_EQ(total, double(1000 + root.st_size + to_out.st_size));

  fileutl_scan_cursor_t *cursor = nullptr;
  int error = 0;
  ASSERT_EQ(fileutl_scan_tree_begin("C:\\w", FILEUTL_WALK_DESCEND | FILEUTL_WALK_NOFOLLOW,
                                    &cursor, &error), 0);
  std::map<std::string, mode_t> scanned;
  char path[1024];
  struct stat st;
  while (cursor != nullptr) {
    ASSERT_EQ(fileutl_scan_tree_next(&cursor, path, &st, &error), 0) << error;
    if (cursor != nullptr) scanned[path] = st.st_mode;
  }
  EXPECT_TRUE(S_ISLNK(scanned["C:\\w\\d\\to_out"]));
  EXPECT_EQ(scanned.count("C:\\w\\d\\to_out\\keep"), 0u);
  EXPECT_EQ(scanned.size(), 9u);
}

}  // namespace
