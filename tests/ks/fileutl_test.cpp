// File utilities: the 2 GB check, free space, directory streams, locks, recursive directory
// creation, load and dump, comparison, the backward line reader and read-only mapping.  Files
// live on C:, which is <root>/drive_c.
#include "ks/fileutl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "death.h"
#include "host_fixture.h"
#include "ks/fileutl_name.h"
#include "ks/stg.h"
#include "nt/unixemu.h"

namespace {

// Runs the file utilities on real files in a host directory whose drive_c subdirectory is C:. A
// test creates its input with put, hands the Windows name to the function under test, and checks
// the outcome through the library or, by way of linux_path, on the Linux side. Cases that print a
// message or need a second lock owner run in a child through qltest::run_child, which hands back
// the exit status and the output. Where a failure has to leave a certain errno, the test sets
// errno just before the call, so a stale value cannot pass.
class Fileutl : public qltest::HostTest {
 protected:
  // Writes C:\<relative> and returns its Windows name.
  std::string put(const std::string &relative, const std::string &text) {
    host().write_file("drive_c/" + relative, text);
    std::string name = "C:\\" + relative;
    // The slashes are turned only after the file is written, so one argument serves both sides:
    // dir/f is written as drive_c/dir/f and returned as C:\dir\f.
    for (char &c : name)
      if (c == '/') c = '\\';
    return name;
  }
  std::string linux_path(const std::string &relative) {
    return host().path() + "/drive_c/" + relative;
  }
};

TEST_F(Fileutl, LargeFileCheck) {
  // The size comes in two 32-bit halves. 0x7FFFFFFF is the largest size that passes and one byte
  // more fails; a high half of 1 with a low half of 0 is 4 GB and must fail too, so the low half
  // alone cannot decide. An empty path silences the message but not the result.
  struct Case {
    uint32_t low, high;
    const char *path;
    int result;
    bool message;
  } cases[] = {
      {0x7FFFFFFFu, 0, "big.dat", 0, false},
      {0x80000000u, 0, "big.dat", 1, true},
      {0x80000000u, 0, "", 1, false},
      {0, 1, "big.dat", 1, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.low) + "/" + std::to_string(c.high) + " '" + c.path + "'");
    // The child's exit status is the function's return value, which works because the results are
    // just 0 and 1.
    const auto r = qltest::run_child(
        [&] { return fileutl_chk_large_file_overflow(c.low, c.high, c.path); });
    EXPECT_EQ(r.status, c.result);
    // Both streams are joined, so the test does not depend on which of them gets the message.
    const std::string all = r.out + r.err;
    if (c.message) {
      EXPECT_NE(all.find("File \"big.dat\" is larger than 2GB and cannot be handled by Quillon."),
                std::string::npos)
          << all;
    } else {
      EXPECT_EQ(all, "");
    }
  }
}

TEST_F(Fileutl, StatfsOfARootAndOfAPathWithoutOne) {
  put("x/f", "data");
  fileutl_statfs_t sf;
  // The fill pattern makes a field that the call leaves unwritten show up as a wrong value instead
  // of a chance zero.
  std::memset(&sf, 0x5A, sizeof sf);
  // The raw buffer of 48 bytes further down relies on this size.
  static_assert(sizeof(fileutl_statfs_t) == 48);
  ASSERT_EQ(fileutl_statfs("C:\\x\\f", &sf, sizeof sf), 0);
  EXPECT_EQ(sf.f_bsize, 8192u);
  EXPECT_EQ(sf.f_frsize, 8192u);
  EXPECT_GT(sf.f_blocks, 0u);
  EXPECT_EQ(sf.f_bfree, sf.f_bavail);
  EXPECT_LE(sf.f_bavail, sf.f_blocks);
  EXPECT_EQ(sf.f_files, -1);
  EXPECT_EQ(sf.f_ffree, -1);
  EXPECT_EQ(sf.f_fsid[0], -1);
  EXPECT_EQ(sf.f_fsid[1], -1);

  // The caller's length bounds what is written.
  unsigned char bytes[48];
  std::memset(bytes, 0x5A, sizeof bytes);
  // With a length of 8, only bytes 0 to 7 of the 48 may change, so byte 8 must still hold the
  // fill.
  ASSERT_EQ(fileutl_statfs("C:\\", reinterpret_cast<fileutl_statfs_t *>(bytes), 8), 0);
  EXPECT_EQ(bytes[8], 0x5A);

  // Absolute but without a root to split: a failure, not the end of the process.
  errno = 0;
  EXPECT_EQ(fileutl_statfs("\\\\host", &sf, sizeof sf), -1);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  // The name is 1103 characters long, and the failure must say so through ENAMETOOLONG instead of
  // being cut short.
  EXPECT_EQ(fileutl_statfs(("C:\\" + std::string(1100, 'a')).c_str(), &sf, sizeof sf), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST_F(Fileutl, ReaddirFoldsNamesOnlyWhereTheVolumeDropsCase) {
  put("dir/MixedCase.TXT", "");
  // Folding needs both the flag and a volume kind that drops case: NTFS keeps MixedCase.TXT even
  // when asked to fold, and CDFS keeps it when not asked.
  struct Case {
    const char *volume;  // the kind of C:
    int fold;
    const char *name;
  } cases[] = {
      {"CDFS", 1, "mixedcase.txt"},
      {"CDFS", 0, "MixedCase.TXT"},
      {"NTFS", 1, "MixedCase.TXT"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.volume) + " fold " + std::to_string(c.fold));
    // The setting changes the kind of C: while the files stay as they are, so one directory serves
    // all three rows.
    host().set_setting("volume.C", c.volume);
    fileutl_dir_t *dir = fileutl_opendir("C:\\dir");
    ASSERT_NE(dir, nullptr);
    fileutl_dirent_t *e = fileutl_readdir(dir, c.fold);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->d_name, c.name);
    EXPECT_EQ(e->d_namlen, std::strlen(c.name));
    // For the 13 letters of mixedcase.txt the record length is 19.
    EXPECT_EQ(e->d_reclen, e->d_namlen + 6);
    // The directory holds a single file, so a null here also shows that the stream does not
    // deliver the dot entries, unlike fileutl_read_whole_dir.
    EXPECT_EQ(fileutl_readdir(dir, c.fold), nullptr);
    EXPECT_EQ(fileutl_closedir(dir), 0);
  }
  errno = 0;
  EXPECT_EQ(fileutl_opendir("C:\\missing"), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(Fileutl, ReadWholeDirListsDotsAndGrowsPastItsFirstSize) {
  const int files = 600;  // more than the array's first 512 elements
  for (int i = 0; i < files; ++i) put("many/f" + std::to_string(i), "");
  stg_area_t area = stg_create_area(4096);
  ASSERT_NE(area, nullptr);
  char **names = nullptr;
  const int n = fileutl_read_whole_dir("C:\\many", area, &names);
  // The count includes the two dot entries, so 600 files give 602 names, with the dots in the
  // first two places.
  ASSERT_EQ(n, files + 2);
  ASSERT_NE(names, nullptr);
  EXPECT_STREQ(names[0], ".");
  EXPECT_STREQ(names[1], "..");
  // The set drops duplicates, so a size of 600 shows that no name was lost or repeated when the
  // array grew.
  std::set<std::string> seen(names + 2, names + n);
  EXPECT_EQ(seen.size(), size_t(files));
  EXPECT_EQ(seen.count("f599"), 1u);
  // The names were allocated from this area, so the checks on them come before it is deleted.
  stg_delete_area(&area);

  // A junk pointer that is not null shows that the failing call itself clears the result.
  names = reinterpret_cast<char **>(1);
  EXPECT_EQ(fileutl_read_whole_dir("C:\\missing", STG_AREA_HEAP, &names), -1);
  EXPECT_EQ(names, nullptr);
}

TEST_F(Fileutl, LockOfTheWholeFileRefusesAnotherProcessAtOnce) {
  put("lock.dat", "0123456789");
  const int fd = unix_nt_open("C:\\lock.dat", O_RDWR);
  ASSERT_GE(fd, 0);
  // Four zeros lock the whole file, which the refused ranges in the child confirm.
  ASSERT_EQ(fileutl_lockfd(fd, 0, 0, 0, 0), 0);
  // Another process, another open of the file: each range fails at once with the system error.
  auto second = [] {
    const int other = unix_nt_open("C:\\lock.dat", O_RDWR);
    // The child's exit codes tell the failures apart: 90 for an open that failed, 91 for a range
    // that was not refused as expected.
    if (other < 0) return 90;
    int rc = 0;
    // The last row repeats the whole-file request; the others ask for small pieces, so a lock that
    // covered only part of the file would let one of them through.
    const uint32_t ranges[][4] = {{0, 0, 1, 0}, {5, 0, 1, 0}, {0, 1, 1, 0}, {0, 0, 0, 0}};
    for (const auto &r : ranges) {
      errno = 0;
      // The system error is both the return value and errno, and the two must agree.
      const int got = fileutl_lockfd(other, r[0], r[1], r[2], r[3]);
      if (got != EACCES || errno != EACCES) rc = 91;
    }
    close(other);
    return rc;
  };
  EXPECT_EQ(qltest::run_child(second).status, 0);
  ASSERT_EQ(fileutl_unlockfd(fd, 0, 0, 0, 0), 0);
  // The same request succeeds once the lock is gone, so the refusals above came from the lock and
  // not from the way the child opens the file.
  EXPECT_EQ(qltest::run_child([] {
              const int other = unix_nt_open("C:\\lock.dat", O_RDWR);
              return other >= 0 && fileutl_lockfd(other, 0, 0, 0, 0) == 0 ? 0 : 1;
            }).status,
            0);
  // Closing the descriptor leaves its number without an open file, which is what the last check
  // needs.
  close(fd);

  // A descriptor without a system handle: 1, errno as it was.
  errno = EDOM;
  EXPECT_EQ(fileutl_lockfd(fd, 0, 0, 0, 0), 1);
  EXPECT_EQ(errno, EDOM);
}

TEST_F(Fileutl, MkpathMakesParentsAndRefusesAnExistingLeafOrAMissingRoot) {
  EXPECT_EQ(fileutl_mkpath("C:\\m\\n\\o", 0755, 1), 0);
  EXPECT_EQ(fileutl_exists("C:\\m\\n\\o"), 1);
  // The last argument decides whether the final component is made as well: with 0, C:\p\q is
  // created but leaf is not.
  EXPECT_EQ(fileutl_mkpath("C:\\p\\q\\leaf", 0755, 0), 0);
  EXPECT_EQ(fileutl_exists("C:\\p\\q"), 1);
  EXPECT_EQ(fileutl_exists("C:\\p\\q\\leaf"), 0);

  errno = 0;
  // Only the leaf is refused for being there already; parents that exist are no error, and the
  // failure value is 1 with the cause in errno.
  EXPECT_EQ(fileutl_mkpath("C:\\m\\n\\o", 0755, 1), 1);
  EXPECT_EQ(errno, EEXIST);
  errno = 0;
  EXPECT_EQ(fileutl_mkpath("Q:\\a\\b", 0755, 1), 1);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(Fileutl, LoadAndDump) {
  int error = -1;
  // The length of 11 counts the zero byte in the middle, so the data must not be treated as a C
  // string.
  ASSERT_EQ(fileutl_dump("hello\0world", 11, "C:\\out.bin", &error), 0);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(qltest::read_file(linux_path("out.bin")), std::string("hello\0world", 11));
  // Dumping again empties the file first.
  ASSERT_EQ(fileutl_dump("ab", 2, "C:\\out.bin", &error), 0);

  void *buffer = nullptr;
  uint64_t size = 0;
  ASSERT_EQ(fileutl_load("C:\\out.bin", STG_AREA_HEAP, &buffer, &size, &error), 0);
  // The file held 11 bytes before, so a size of 2 shows that the second dump left no old tail.
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(std::string(static_cast<char *>(buffer), 2), "ab");
  // The buffer came from the heap area and belongs to the caller, who frees it with stg_free.
  stg_free(buffer);

  EXPECT_EQ(fileutl_dump("x", 1, "C:\\no\\such\\dir\\f", &error), 1);
  EXPECT_EQ(error, ENOENT);
  // The buffer variable still holds the pointer freed above, so the null check below shows that a
  // failed load overwrites it.
  EXPECT_EQ(fileutl_load("C:\\missing", STG_AREA_HEAP, &buffer, &size, &error), 1);
  EXPECT_EQ(error, ENOENT);
  EXPECT_EQ(buffer, nullptr);
}

TEST_F(Fileutl, LoadRefusesA2GBFileBeforeAllocating) {
  put("sparse.dat", "");
  // Extending with truncate gives the file its size without writing any data. 2^31 bytes is the
  // first size over the limit, and the cast keeps the shift from overflowing an int.
  ASSERT_EQ(truncate(linux_path("sparse.dat").c_str(), int64_t(1) << 31), 0);
  const auto r = qltest::run_child([] {
    void *buffer = reinterpret_cast<void *>(1);
    uint64_t size = 0;
    int error = 0;
    const int rc = fileutl_load("C:\\sparse.dat", STG_AREA_HEAP, &buffer, &size, &error);
    // The size is reported even though the load is refused, while the buffer is reset to null, so
    // the caller has nothing to free.
    CHILD_CHECK(rc == 1 && error == EFBIG && buffer == nullptr && size == (uint64_t(1) << 31));
    return 0;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_NE((r.out + r.err).find("is larger than 2GB"), std::string::npos);
}

TEST_F(Fileutl, Compare) {
  std::string big(9000, 'x');  // two blocks
  std::string big_changed = big;
  // The changed byte is in the second block, so a comparison that stopped after the first would
  // call e and f equal.
  big_changed.back() = 'y';
  put("a", "same text");
  put("b", "same text");
  put("c", "same texT");
  put("d", "other length");
  put("e", big);
  put("f", big_changed);
  put("g", big);
  put("dir/.keep", "");
  struct Case {
    const char *first, *second;
    int equal;
  } cases[] = {
      {"C:\\a", "C:\\b", 1},
      {"C:\\a", "C:\\c", 0},  // equal size, last byte differs
      {"C:\\a", "C:\\d", 0},
      {"C:\\e", "C:\\f", 0},
      {"C:\\e", "C:\\g", 1},
      // One absolute name: equal without opening (a directory cannot be opened at all).
      {"C:\\dir", "C:/dir", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.first) + " " + c.second);
    // Starting at -1 shows that the call stores an answer in each case, since 0 and 1 are both
    // valid ones.
    int equal = -1;
    // The return value tells only whether the comparison could be made; files that differ still
    // return 0, and the verdict is in equal.
    EXPECT_EQ(fileutl_cmp(c.first, c.second, 1, &equal), 0);
    EXPECT_EQ(equal, c.equal);
  }
  const auto r = qltest::run_child([] {
    int equal = 0;
    // A third argument of 0 prints a message that names the file that failed; 1 gives the same -1
    // in silence, as the next child shows.
    CHILD_CHECK_EQ(fileutl_cmp("C:\\a", "C:\\missing", 0, &equal), -1);
    return 0;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_NE((r.out + r.err).find("C:\\missing: "), std::string::npos) << r.out << r.err;
  const auto quiet = qltest::run_child([] {
    int equal = 0;
    CHILD_CHECK_EQ(fileutl_cmp("C:\\a", "C:\\missing", 1, &equal), -1);
    return 0;
  });
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out + quiet.err, "");
}

// The lines of a file from the last to the first, as fileutl_bw_fgets hands them out.
std::vector<std::string> backwards(const char *path, int size, bool *truncated = nullptr) {
  std::vector<std::string> lines;
  FILE *f = unix_nt_fopen(path, "rb");
  EXPECT_NE(f, nullptr);
  if (!f) return lines;
  fileutl_bw_t *r = fileutl_bw_start(f, 1);
  EXPECT_NE(r, nullptr);
  std::vector<char> buf(size);
  // The bound ends the loop even if the reader never reports the end, so a fault shows as a failed
  // test and not as a hang.
  for (int i = 0; i < 100000; ++i) {
    int cut = 0, eof = 0;
    char *line = fileutl_bw_fgets(buf.data(), size, r, &cut, &eof);
    // A null line alone does not say why the reader stopped, so eof is checked as well.
    if (line == nullptr) {
      EXPECT_EQ(eof, 1);
      break;
    }
    // The flag is only ever raised here, so the caller has to start it at false.
    if (cut && truncated) *truncated = true;
    lines.push_back(line);
  }
  // The reader works on f, so it is stopped before the stream is closed.
  fileutl_bw_stop(r);
  fclose(f);
  return lines;
}

TEST_F(Fileutl, BackwardReaderHandsOutLinesFromTheLast) {
  put("two", "a\nb\n");
  put("open", "a\nb");
  put("empty", "");
  // The newline belongs to the line it ends, so the final one does not produce an empty line
  // first.
  EXPECT_EQ(backwards("C:\\two", 64), (std::vector<std::string>{"b\n", "a\n"}));
  EXPECT_EQ(backwards("C:\\open", 64), (std::vector<std::string>{"b", "a\n"}));
  EXPECT_TRUE(backwards("C:\\empty", 64).empty());

  // Lines that cross the 4095-byte refills.
  std::string text;
  std::vector<std::string> expected;
  // The five lines are 3001 to 3005 bytes long, 15015 in all, so several refills end inside a
  // line. Each has its own letter and length, which exposes wrongly joined pieces.
  for (int i = 0; i < 5; ++i) {
    std::string line = std::string(3000 + i, char('a' + i)) + "\n";
    text += line;
    expected.insert(expected.begin(), line);
  }
  put("long", text);
  // The 8192-byte buffer holds the longest line whole, so no line may be split here.
  EXPECT_EQ(backwards("C:\\long", 8192), expected);

  // A line longer than the buffer comes in pieces, the first marked as cut.
  put("cut", "abcdef\n");
  bool truncated = false;
  // A buffer of 4 holds three characters and the terminator, so the seven characters are taken
  // from the back as three, three and one.
  EXPECT_EQ(backwards("C:\\cut", 4, &truncated),
            (std::vector<std::string>{"ef\n", "bcd", "a"}));
  EXPECT_TRUE(truncated);
}

TEST_F(Fileutl, LocateHandsOutTheBytesAtTheOffset) {
  const long page = sysconf(_SC_PAGESIZE);
  std::string text;
  // The letters repeat every 26 bytes, which does not divide a page. With 4096-byte pages, byte
  // 4196 is k while the page starts with o, so a pointer to the start of the page would be
  // noticed.
  for (long i = 0; i < 3 * page; ++i) text += char('a' + i % 26);
  put("pages", text);
  // The extra 100 bytes keep the offset off a page boundary, so the address handed out cannot
  // simply be the start of a mapping.
  const uint32_t offset = uint32_t(page + 100);
  struct Case {
    const char *name;
    uint32_t offset, length;
  } cases[] = {
      {"inside the second page", offset, 50},
      {"the whole file", 0, 0},
      // Past the file's last page: not mapped, read into a zeroed copy.
      {"past the end", offset, uint32_t(4 * page)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    void *p = fileutl_locate_pname("C:\\pages", c.offset, 0, c.length);
    ASSERT_NE(p, FILEUTL_LOCATE_FAILED);
    // A length of 0 asks for the whole file.
    const size_t want = c.length == 0 ? text.size() : c.length;
    const size_t have = std::min(want, text.size() - c.offset);
    EXPECT_EQ(std::string(static_cast<const char *>(p), have), text.substr(c.offset, have));
    // Only the last row gets here. With 4096-byte pages the file has 8092 bytes left after the
    // offset and 16384 are asked for, so the byte after the data must be zero.
    if (have < want) {
      EXPECT_EQ(static_cast<const char *>(p)[have], '\0');
    }
    EXPECT_EQ(fileutl_unlocate(p), 0);
    // The first call forgets the region, so the same address is unknown the second time.
    EXPECT_EQ(fileutl_unlocate(p), -1);
  }
  // Regions are found by the address handed out, whatever order they go in.
  void *first = fileutl_locate_pname("C:\\pages", 0, 0, 10);
  void *second = fileutl_locate_pname("C:\\pages", offset, 0, 10);
  ASSERT_NE(first, FILEUTL_LOCATE_FAILED);
  ASSERT_NE(second, FILEUTL_LOCATE_FAILED);
  int unknown = 0;
  EXPECT_EQ(fileutl_unlocate(&unknown), -1);
  EXPECT_EQ(fileutl_unlocate(first), 0);
  EXPECT_EQ(fileutl_unlocate(second), 0);
  EXPECT_EQ(fileutl_locate_pname("C:\\missing", 0, 0, 10), FILEUTL_LOCATE_FAILED);
}

TEST_F(Fileutl, LinesRenamesAndNames) {
  put("lines", "one\ntwo");
  FILE *f = unix_nt_fopen("C:\\lines", "r");
  ASSERT_NE(f, nullptr);
  char buf[16];
  int eof = -1, timed_out = -1;
  EXPECT_EQ(fileutl_fgets_or_timeout(f, 5, sizeof buf, buf, &eof, &timed_out), 0);
  EXPECT_STREQ(buf, "one\n");
  EXPECT_EQ(eof, 0);
  EXPECT_EQ(timed_out, 0);
  EXPECT_EQ(fileutl_fgets_or_timeout(f, 5, sizeof buf, buf, &eof, &timed_out), 0);
  EXPECT_STREQ(buf, "two");
  // The end of the file also returns 0, so callers have to look at eof and not at the return value
  // to stop reading.
  EXPECT_EQ(fileutl_fgets_or_timeout(f, 5, sizeof buf, buf, &eof, &timed_out), 0);
  EXPECT_EQ(eof, 1);
  fclose(f);

  put("from", "new");
  put("to", "old");
  // An existing target is replaced, as the content check below shows.
  EXPECT_EQ(fileutl_rename("C:\\from", "C:\\to"), 0);
  EXPECT_EQ(qltest::read_file(linux_path("to")), "new");
  // The source went away with the first rename, so the second has nothing to move.
  EXPECT_EQ(fileutl_rename("C:\\from", "C:\\to"), 1);

  char out[1024];
  ASSERT_EQ(fileutl_abspn("C:\\a\\..\\b", out, sizeof out), 0);
  EXPECT_STREQ(out, "C:\\b");
  // The resolved name has six characters and cannot fit in 4 bytes with its terminator.
  EXPECT_EQ(fileutl_abspn("C:\\a\\b", out, 4), -1);
  EXPECT_EQ(fileutl_getcwd(out, sizeof out), 0);
  EXPECT_EQ(fileutl_is_abspn(out), 1);
  EXPECT_EQ(fileutl_getcwd(out, 2), -1);
  EXPECT_EQ(fileutl_readlink(), -1);
}

TEST_F(Fileutl, ResolveSymlinkAborts) {
  // The empty pattern accepts any output, so only the end of the process is tested.
  EXPECT_DEATH(fileutl_resolve_symlink(), "");
}

}  // namespace
