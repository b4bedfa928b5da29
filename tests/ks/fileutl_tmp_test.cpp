// The table checksum bit for bit, unique names, renames to free names, and temporary files and
// directories on the host root's C: drive.  The temporary-name counters and the default
// directory are kept per process: those cases run in children.
#include "ks/fileutl_tmp.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_fixture.h"
#include "ks/fileutl.h"
#include "nt/unixemu.h"

namespace {

// Pins the table checksum to exact values, then tests unique names, renames and temporary files on
// C:. The checksum state is a crc and a counter, and the counter supplies the table index whenever
// the computed one is 0; fileutl_crc_buffer_step carries both from call to call, while crc_of
// wraps the form that takes a whole buffer. crc_by_bytes is a separate byte loop that the long
// runs are compared with. Children that make temporary names print them, and the parent takes the
// text apart.
uint32_t crc_of(const std::string &bytes) {
  uint32_t crc = 1;
  fileutl_crc_buffer(bytes.data(), bytes.size(), &crc);
  return crc;
}

TEST(FileutlCrc, KnownValues) {
  // crc_of passes in a crc of 1, so a result of 0 shows that the whole-buffer form starts from a
  // state of its own.
  EXPECT_EQ(crc_of(""), 0u);
  EXPECT_EQ(crc_of("abc"), 0xB37F2436u);
  // The computed index is 0, so the counter's entry T[0] is used, and 0 shifted left and combined
  // with it is 0x7FFFFFFF.
  EXPECT_EQ(crc_of(std::string(1, '\0')), 0x7FFFFFFFu);
  // The second zero byte: index 0x7F, and the counter is not used again.
  uint32_t counter = 0, crc = 0;
  const char zeros[2] = {0, 0};
  fileutl_crc_buffer_step(zeros, 2, &counter, &crc);
  // After the first byte the top byte of the crc is 0x7F, so the second index is not 0 and the
  // counter stays at 1.
  EXPECT_EQ(counter, 1u);
  uint32_t one = 0x7FFFFFFF;
  // T[0x7F] of the reflected table.
  uint32_t t = 0x7F;
  // Eight shifts with the reflected CRC-32 polynomial build a single table entry.
  for (int k = 0; k < 8; ++k) t = (t & 1) ? 0xEDB88320u ^ (t >> 1) : t >> 1;
  EXPECT_EQ(crc, (one << 8) ^ t);
}

TEST(FileutlCrc, TheByteCounterWrapsAfter256) {
  // Each byte chosen to zero the index takes the counter's entry: 0, 1, ... 255, then 0 again.
  uint32_t counter = 0, crc = 0;
  for (int k = 0; k < 256; ++k) {
    // A byte equal to the top byte of the crc cancels it, which forces the index to 0 in each
    // round.
    const uint8_t b = uint8_t(crc >> 24);
    fileutl_crc_buffer_step(&b, 1, &counter, &crc);
  }
  EXPECT_EQ(counter, 0u);
  const uint32_t before = crc;
  const uint8_t b = uint8_t(crc >> 24);
  fileutl_crc_buffer_step(&b, 1, &counter, &crc);
  EXPECT_EQ(crc, (before << 8) ^ 0x7FFFFFFFu);  // T[0] again
  EXPECT_EQ(counter, 1u);
}

// The checksum byte by byte, as it is defined: an index of 0 takes the counter's entry.
void crc_by_bytes(const std::string &bytes, uint32_t *counter, uint32_t *crc) {
  uint32_t table[256];
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t t = n;
    for (int k = 0; k < 8; ++k) t = (t & 1) ? 0xEDB88320u ^ (t >> 1) : t >> 1;
    table[n] = t;
  }
  // The computed entry would be 0, and a zero byte on a zero state with the counter at 0 would
  // then leave the checksum at 0.
  table[0] = 0x7FFFFFFF;
  // The byte has to be unsigned: a negative char would be sign-extended and push the index past
  // the 256 entries.
  for (unsigned char b : bytes) {
    // The index comes from the top byte and the state moves left although the table is the
    // reflected one, so the results differ from the common CRC-32.
    uint32_t i = (*crc >> 24) ^ b;
    if (i == 0) {
      i = *counter;
      *counter = (*counter + 1) & 0xFF;
    }
    *crc = (*crc << 8) ^ table[i];
  }
}

// Long runs are taken eight bytes at a time; whatever the bytes, every length and every
// starting state gives what the byte-by-byte definition gives, counter included.
TEST(FileutlCrc, LongRunsEqualTheByteByByteDefinition) {
  uint32_t x = 2463534242u;
  // The generator starts from a fixed seed, so each run sees the same bytes. The seed must not be
  // 0, because these shifts would then give 0 forever.
  auto next = [&] { return x ^= x << 13, x ^= x >> 17, x ^= x << 5; };
  struct Case {
    const char *name;
    int zero_share;  // of 100: bytes chosen to make the index 0
    bool zeros;      // every other byte 0
  } cases[] = {{"random", 0, false}, {"zeros", 0, true}, {"some zero indices", 10, false},
               {"many zero indices", 60, false}};
  for (const Case &c : cases) {
    // The lengths lie around the groups of eight: 7 has no full group, 8 is exactly one, 9 leaves
    // one byte over, and 1000 is 125 groups.
    for (size_t length : {size_t(7), size_t(8), size_t(9), size_t(63), size_t(64), size_t(1000)}) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(length));
      // The counter is masked to 0 through 255 because it is used directly as a table index.
      const uint32_t start_crc = next(), start_counter = next() & 0xFF;
      // The bytes are made beside the expected run, so that a chosen byte really zeroes the index.
      std::string bytes;
      uint32_t want_crc = start_crc, want_counter = start_counter;
      for (size_t k = 0; k < length; ++k) {
        char b = char(next());
        if (c.zeros && k % 2 == 0) b = 0;
        // This comes after the other choices so that it wins, and it uses the expected crc as it
        // stands before this byte. A share of 0 never applies.
        if (int(next() % 100) < c.zero_share) b = char(want_crc >> 24);
        const std::string one(1, b);
        crc_by_bytes(one, &want_counter, &want_crc);
        bytes += one;
      }
      uint32_t crc = start_crc, counter = start_counter;
      // The whole run goes in with one call, while the expected state was moved on a byte at a
      // time.
      fileutl_crc_buffer_step(bytes.data(), bytes.size(), &counter, &crc);
      EXPECT_EQ(crc, want_crc);
      EXPECT_EQ(counter, want_counter);
    }
  }
  // A value known from the byte loop, over 64 KiB of pseudo-random bytes.
  std::string block(1 << 16, '\0');
  uint32_t s = 12345;
  // The top eight bits are taken because the low bits of such a generator repeat after short
  // periods.
  for (char &b : block) b = char((s = s * 1103515245u + 12345u) >> 24);
  uint32_t crc = 0, counter = 0;
  fileutl_crc_buffer_step(block.data(), block.size(), &counter, &crc);
  EXPECT_EQ(crc, 0x6E63E37Eu);
  // The counter holds the number of zero indices modulo 256, so it checks how often that case came
  // up as well as the crc.
  EXPECT_EQ(counter, 255u);
}

TEST(FileutlCrc, PartsEqualTheWhole) {
  std::string data;
  // 31 and 7 share no factor, so each i divisible by 7 gives a zero byte; the others take the low
  // byte of i.
  for (int i = 0; i < 5000; ++i) data += char(i * 31 % 7 == 0 ? 0 : i);
  // A split of 0 passes an empty first part and 4999 leaves a single byte for the second. Odd
  // splits also shift the groups of eight, which must not change the result.
  for (size_t split : {size_t(0), size_t(1), size_t(2500), size_t(4999)}) {
    uint32_t counter = 0, crc = 0;
    fileutl_crc_buffer_step(data.data(), split, &counter, &crc);
    fileutl_crc_buffer_step(data.data() + split, data.size() - split, &counter, &crc);
    // Comparing with crc_of also shows that the whole-buffer form equals steps that start from two
    // zeros.
    EXPECT_EQ(crc, crc_of(data)) << split;
  }
}

class FileutlTmpTest : public qltest::HostTest {
 protected:
  void file(const std::string &relative, const std::string &text = "x") {
    host().write_file("drive_c/" + relative, text);
  }
  std::string linux_path(const std::string &relative) {
    return host().path() + "/drive_c/" + relative;
  }
};

TEST_F(FileutlTmpTest, FileChecksums) {
  std::string data(20000, 'q');
  // A zero byte near the front would cut the data short if the file were treated as text.
  data[7] = 0;
  file("data.bin", data);
  uint32_t crc = 0;
  int error = -1;
  ASSERT_EQ(fileutl_crc("C:\\data.bin", &crc, &error), 0);
  EXPECT_EQ(crc, crc_of(data));
  int fd = unix_nt_open("C:\\data.bin", O_RDONLY);
  ASSERT_GE(fd, 0);
  uint64_t size = 0;
  ASSERT_EQ(fileutl_crc_fd(fd, &crc, &size, &error), 0);
  unix_nt_close(fd);
  EXPECT_EQ(size, 20000u);
  EXPECT_EQ(crc, crc_of(data));
  EXPECT_EQ(fileutl_crc("C:\\missing", &crc, &error), FILEUTL_CRC_FAILED);
  EXPECT_EQ(error, ENOENT);
  // A bad descriptor is reported through the error argument in the same way as a missing file.
  EXPECT_EQ(fileutl_crc_fd(-1, &crc, &size, &error), FILEUTL_CRC_FAILED);
  EXPECT_EQ(error, EBADF);
}

TEST_F(FileutlTmpTest, UniqueNames) {
  file("u/base");
  file("u/base.1");
  char out[64];
  // Both base and base.1 exist, so 2 is the first free number.
  ASSERT_EQ(fileutl_make_unique_pn("C:\\u\\base", nullptr, 1, sizeof out, out), 0);
  EXPECT_STREQ(out, "C:\\u\\base.2");
  // With a suffix of its own the plain base.x is free, so no number is added.
  ASSERT_EQ(fileutl_make_unique_pn("C:\\u\\base", ".x", 1, sizeof out, out), 0);
  EXPECT_STREQ(out, "C:\\u\\base.x");
  ASSERT_EQ(fileutl_make_unique_pn("C:\\u\\base", "", 0, sizeof out, out), 0);
  // With a control value of 0 the ending is not fixed, so only the prefix is compared; rfind with
  // position 0 tests how the string begins.
  EXPECT_EQ(std::string(out).rfind("C:\\u\\base.", 0), 0u) << out;
  EXPECT_GT(strlen(out), strlen("C:\\u\\base."));
  char small[8];
  EXPECT_EQ(fileutl_make_unique_pn("C:\\u\\base", nullptr, 1, sizeof small, small), 1);

  file("full/n");
  // Together with n itself this takes n.1 to n.998, 999 names in all, after which the function
  // gives up and returns 1.
  for (int i = 1; i < 999; ++i) file("full/n." + std::to_string(i));
  EXPECT_EQ(fileutl_make_unique_pn("C:\\full\\n", nullptr, 1, sizeof out, out), 1);

  testing::internal::CaptureStderr();
  // The control value must be 0 or 1 here; 7 is reported on stderr and returned as an ordinary
  // failure, without ending the process.
  EXPECT_EQ(fileutl_make_unique_pn("C:\\u\\base", nullptr, 7, sizeof out, out), 1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Internal error: fileutl_make_unique_pn: bad suffix control value '7'"),
            std::string::npos)
      << err;
}

TEST_F(FileutlTmpTest, RenamesToFreeNames) {
  file("r/f", "data");
  file("r/f.bak");
  char out[64];
  // The wanted name f.bak is tried first, and since it exists the number is added after it.
  ASSERT_EQ(fileutl_rename_unique("C:\\r\\f", ".bak", sizeof out, out), 0);
  EXPECT_STREQ(out, "C:\\r\\f.bak.1");
  EXPECT_EQ(errno, 0);
  // The content shows that the file itself was moved and the existing f.bak was not written over.
  EXPECT_EQ(qltest::read_file(linux_path("r/f.bak.1")), "data");

  file("r/g");
  ASSERT_EQ(fileutl_rename_unique_ext("C:\\r\\g", nullptr, '-', sizeof out, out), 0);
  EXPECT_STREQ(out, "C:\\r\\g-1");  // the unnumbered name is g itself, which exists

  // An out buffer too short: nothing is renamed.
  file("r/h");
  char small[8];
  errno = 0;
  EXPECT_EQ(fileutl_rename_unique("C:\\r\\h", ".old", sizeof small, small), 1);
  EXPECT_EQ(errno, ENAMETOOLONG);
  EXPECT_TRUE(fileutl_exists("C:\\r\\h"));
}

// A directory whose names all answer EACCES: the search ends after 999 names.
TEST_F(FileutlTmpTest, RenamesInAnUnsearchableDirectoryEnd) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  file("locked/f");
  // Both directories above are opened to other users, so the EACCES can come only from locked.
  ASSERT_EQ(chmod(host().path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(linux_path("").c_str(), 0755), 0);
  ASSERT_EQ(chmod(linux_path("locked").c_str(), 0700), 0);
  qltest::ChildResult r = qltest::run_child([] {
    // The group is changed first, because the process loses the right to do so once setuid has
    // taken effect. Neither change can be undone, which is why it happens in a child.
    CHILD_CHECK_EQ(setgid(65534), 0);
    CHILD_CHECK_EQ(setuid(65534), 0);
    char out[64];
    errno = 0;
    CHILD_CHECK_EQ(fileutl_rename_unique("C:\\locked\\f", ".x", sizeof out, out), 1);
    // The caller gets the reason the names could not be tried, not an error about running out of
    // them.
    CHILD_CHECK_EQ(errno, EACCES);
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(FileutlTmpTest, TemporaryDirectoryChoice) {
  file("t/keep");
  file("ro/keep");
  ASSERT_EQ(chmod(linux_path("ro").c_str(), 0555), 0);
  struct Case {
    const char *tmp, *tmpdir, *dir, *expected;
  } cases[] = {
      {"C:\\t\\", nullptr, nullptr, "C:\\t"},
      {"C:\\ro", "C:\\t", nullptr, "C:\\t"},  // TMP read-only: TMPDIR
      {"C:\\missing", nullptr, nullptr, "\\"},
      {nullptr, nullptr, "C:\\t\\\\", "C:\\t"},
  };
  for (const Case &c : cases) {
    set_env("TMP", c.tmp);
    set_env("TMPDIR", c.tmpdir);
    qltest::ChildResult r = qltest::run_child([&] {
      char out[1024];
      size_t length = 0;
      if (fileutl_get_tmpdir(c.dir, out, sizeof out, &length) != 0) return 1;
      // The length is printed beside the path, so one comparison in the parent checks both.
      printf("%s %zu", out, length);
      return 0;
    });
    EXPECT_EQ(r.out, std::string(c.expected) + " " + std::to_string(strlen(c.expected)))
        << (c.tmp ? c.tmp : "-") << " " << r.err;
  }
  set_env("TMP", "C:\\t");
  qltest::ChildResult r = qltest::run_child([] {
    char out[16];
    errno = 0;
    // C:\t would fit in 16 bytes, so the refusal concerns the size of the buffer and not the
    // length of the answer; the cases above pass 1024. The length pointer may be null.
    CHILD_CHECK(fileutl_get_tmpdir(nullptr, out, sizeof out, nullptr) == 2 &&
                errno == ENAMETOOLONG);
    return 0;
  });
  EXPECT_EQ(r.status, 0);
}

TEST_F(FileutlTmpTest, TemporaryFiles) {
  file("t/keep");
  set_env("TMP", "C:\\t");
  qltest::ChildResult r = qltest::run_child([] {
    char a[256], b[256];
    // The suffix is given without its dot, which the function adds, and a null prefix becomes tmp.
    FILE *fa = fileutl_tmpfile_ext(nullptr, nullptr, "txt", a, sizeof a);
    FILE *fb = fileutl_tmpfile_ext_binary("C:\\t", "pre", nullptr, b, sizeof b);
    if (!fa || !fb) return 1;
    fclose(fa);
    fclose(fb);
    // The bar cannot occur in a Windows file name, so the parent can split the output on it.
    printf("%s|%s|", a, b);
    // Without a name buffer the file is gone once closed.
    FILE *anon = fileutl_tmpfile_ext(nullptr, nullptr, nullptr, nullptr, 0);
    if (!anon) return 2;
    fputs("data", anon);
    fclose(anon);
    // The count is taken after the unnamed file is closed and before the next one is made, so it
    // covers just keep and the two named files.
    fileutl_dir_t *d = fileutl_opendir("C:\\t");
    int count = 0;
    while (fileutl_readdir(d, 0)) ++count;
    fileutl_closedir(d);
    printf("%d|", count);
    // A long prefix is cut to fit the buffer.
    char c[18];
    FILE *fc = fileutl_tmpfile_ext(nullptr, "abcdefghij", nullptr, c, sizeof c);
    if (!fc) return 3;
    fclose(fc);
    printf("%s|", c);
    char d2[10];  // "C:\\t\\" and five digits need 11
    errno = 0;
    if (fileutl_tmpfile_ext(nullptr, nullptr, nullptr, d2, sizeof d2) != nullptr) return 4;
    printf("%d", errno == ENAMETOOLONG);
    return 0;
  });
  ASSERT_TRUE(r.exited && r.status == 0) << r.status << r.err;
  std::vector<std::string> parts;
  size_t at = 0, bar;
  while ((bar = r.out.find('|', at)) != std::string::npos) {
    parts.push_back(r.out.substr(at, bar - at));
    at = bar + 1;
  }
  // The last field has no bar after it, so the loop leaves it over and it is added here as the
  // fifth part.
  parts.push_back(r.out.substr(at));
  ASSERT_EQ(parts.size(), 5u) << r.out;
  // The directory and its separator take places 0 to 4, the prefix 5 to 7, the digits 8 to 12, and
  // the suffix starts at 13; the substrings below rely on this.
  ASSERT_EQ(parts[0].size(), strlen("C:\\t\\tmp00000.txt")) << parts[0];
  EXPECT_EQ(parts[0].substr(0, 8), "C:\\t\\tmp");
  EXPECT_EQ(parts[0].substr(13), ".txt");
  EXPECT_EQ(parts[1].substr(0, 8), "C:\\t\\pre");
  const int na = std::stoi(parts[0].substr(8, 5)), nb = std::stoi(parts[1].substr(8, 5));
  // One counter serves all prefixes in the process, so the second file gets the next number, and
  // 99999 is followed by 0.
  EXPECT_EQ(nb, (na + 1) % 100000);
  EXPECT_EQ(parts[2], "3");  // keep and the two named files
  EXPECT_EQ(parts[3].size(), 17u);
  EXPECT_EQ(parts[3].substr(0, 12), "C:\\t\\abcdefg") << parts[3];
  EXPECT_EQ(parts[4], "1");
}

TEST_F(FileutlTmpTest, TemporaryDirectories) {
  file("t/keep");
  qltest::ChildResult r = qltest::run_child([] {
    char a[64], b[64];
    // Only the first three letters of the prefix are used, so abcdef gives a name that starts with
    // abc.
    if (fileutl_tmpdir("C:\\t", "abcdef", a, sizeof a, -1) != 0) return 1;
    if (fileutl_tmpdir("C:\\t\\", nullptr, b, sizeof b, -1) != 0) return 2;
    struct stat st;
    // The directory has to exist when the call returns; a free name alone would not be enough.
    if (fileutl_stat(a, 0, &st) != 0 || !S_ISDIR(st.st_mode)) return 3;
    printf("%s|%s", a, b);
    return 0;
  });
  ASSERT_TRUE(r.exited && r.status == 0) << r.status << r.err;
  // Each name is 13 characters long, so the bar is at place 13, the second name starts at 14 and
  // its digits at 22.
  ASSERT_EQ(r.out.size(), strlen("C:\\t\\abc00000|C:\\t\\tmp00000")) << r.out;
  EXPECT_EQ(r.out.substr(0, 8), "C:\\t\\abc");
  EXPECT_EQ(r.out.substr(14, 8), "C:\\t\\tmp");
  // As with files, the second directory takes the next number although its prefix differs.
  EXPECT_EQ(std::stoi(r.out.substr(22, 5)), (std::stoi(r.out.substr(8, 5)) + 1) % 100000);
}

}  // namespace
