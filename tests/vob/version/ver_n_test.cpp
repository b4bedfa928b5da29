// Text-mode conversions: formatting into each text mode, unformatting back with the line
// count, block boundaries, and the failures of opening, writing and closing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "nt/unixemu.h"
#include "vob/version/ver_n.h"

namespace {

// The rules written the plain way, one byte at a time, to compare long files with.
std::string format_ref(const std::string &in, int mode) {
  std::string out;
  // Each byte is judged on its own except in mode 3, which looks one byte ahead and drops a CR
  // only when an LF follows: "\r\r\n\n" becomes "\r\n\n". The bound on i + 1 keeps a CR that ends
  // the text. A mode outside 1 to 3 copies the bytes unchanged.
  for (size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (mode == 1 && c == '\n') out += "\r\n";
    else if (mode == 2 && c == '\n') out += '\r';
    else if (mode == 3 && c == '\r' && i + 1 < in.size() && in[i + 1] == '\n') continue;
    else out += c;
  }
  return out;
}

// Not the inverse of format_ref for every input. Mode 1 drops each CR, even a lone one, so
// "a\r\nb\rc\n" gives "a\nbc\n"; mode 3 puts a CR before every LF, so "b\r\n" gives "b\r\r\n".
std::string unformat_ref(const std::string &in, int mode, uint64_t *count) {
  std::string out;
  *count = 0;
  for (char c : in) {
    // Lines are counted by the terminator in the input, before conversion: CR in mode 2, LF in all
    // others. A last line without a terminator adds nothing.
    if (c == (mode == 2 ? '\r' : '\n')) ++*count;
    if (mode == 1 && c == '\r') continue;
    if (mode == 2 && c == '\r') out += '\n';
    else if (mode == 3 && c == '\n') out += "\r\n";
    else out += c;
  }
  return out;
}

// Text of about 200 KB whose CR LF pairs, lone CRs and LFs fall on and around the 64 KB
// block boundaries.
std::string long_text() {
  std::string s;
  // When i is a multiple of 7 the line ends in "\r x\n", which supplies a CR with no LF after it
  // and an LF with no CR before it.
  for (size_t i = 0; s.size() < 200000; ++i)
    s += "line " + std::to_string(i) + (i % 7 ? "\r\n" : "\r x\n");
  // The CR becomes the last byte of one block and the LF the first of the next, so a converter
  // that looks only inside its current block would miss the pair.
  for (size_t edge : {size_t(65536), size_t(131072)}) {
    s[edge - 1] = '\r';
    s[edge] = '\n';
  }
  s[196607] = '\r';  // a CR last in its block, a letter after it
  s[196608] = 'y';
  // Replaces the final LF, so the text ends in a CR with nothing after it, which mode 3 formatting
  // must still write out.
  s.back() = '\r';
  return s;
}

// Drive C: is the host's drive_c directory. The tests use C:\s as the storage and C:\t for
// temporary files, which TMP points to.
class VerNTest : public qltest::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    host().write_file("drive_c/t/keep", "");
    host().write_file("drive_c/s/pool/keep", "");
    set_env("TMP", "C:\\t");
  }
  std::string linux_path(const std::string &relative) {
    return host().path() + "/drive_c/" + relative;
  }
  void put(const std::string &relative, const std::string &text) {
    host().write_file("drive_c/" + relative, text);
  }
  // The name must begin with a drive prefix such as "C:\", since three characters are skipped
  // unchecked.
  std::string linux_of(const char *host_name) {
    std::string rel = host_name + 3;  // after "C:\"
    for (char &c : rel)
      if (c == '\\') c = '/';
    return linux_path(rel);
  }
  // Counts everything in t but the keep file, so a test that expects zero has to put its input
  // elsewhere; the unformat tests use s.
  size_t files_in_tmp() {
    size_t n = 0;
    for (const auto &e : std::filesystem::directory_iterator(linux_path("t")))
      n += e.path().filename() != "keep" ? 1 : 0;
    return n;
  }
};

TEST_F(VerNTest, FormatsEachMode) {
  struct Case {
    int mode;
    std::string in, out;
  };
  // Mode 1 ignores a CR already standing before the LF, so "a\r\nb\r" gains a second one. Modes 0
  // and 7 show plain copying.
  const Case cases[] = {
      {1, "", ""},
      {1, "a\nb\n", "a\r\nb\r\n"},
      {1, "a\nb", "a\r\nb"},
      {1, "a\r\nb\r", "a\r\r\nb\r"},
      {2, "a\nb\n", "a\rb\r"},
      {2, "x\r\ny", "x\r\ry"},
      {2, "", ""},
      {3, "a\r\nb\rc\r", "a\nb\rc\r"},
      {3, "\r\r\n\n", "\r\n\n"},
      {3, "\r", "\r"},
      {3, "", ""},
      {0, "a\r\nb\r\n\r", "a\r\nb\r\n\r"},
      {7, "a\nb\r", "a\nb\r"},
  };
  for (const Case &c : cases) {
    put("t/src", c.in);
    vob_cltxt_info_t info{};
    strcpy(info.pname[1], "ctr");
    ASSERT_EQ(ver_format_cltxt("C:\\s", "C:\\t\\src", "C:\\t\\dst", c.mode, &info), 0) << c.mode;
    EXPECT_EQ(qltest::read_file(linux_path("t/dst")), c.out) << c.mode << " " << c.in;
    // Success leaves the container name in the record, whereas the failure test below expects it
    // emptied.
    EXPECT_STREQ(info.pname[1], "ctr");
  }
  const std::string text = long_text();
  put("t/src", text);
  for (int mode : {0, 1, 2, 3}) {
    // With an explicit target the record may be null.
    ASSERT_EQ(ver_format_cltxt("C:\\s", "C:\\t\\src", "C:\\t\\dst", mode, nullptr), 0);
    EXPECT_EQ(qltest::read_file(linux_path("t/dst")), format_ref(text, mode)) << mode;
  }
}

TEST_F(VerNTest, FormatFindsItsFilesBelowTheStorage) {
  // A relative source is read below the storage pathname; without a target the copy goes to
  // the record's cleartext pool and prepared container.
  put("s/src", "a\nb\n");
  vob_cltxt_info_t info{};
  strcpy(info.pname[0], "pool");
  strcpy(info.pname[1], "ctr");
  strcpy(info.pname2[0], "new.tmp");
  ASSERT_EQ(ver_format_cltxt("C:\\s", "src", "", 1, &info), 0);
  EXPECT_EQ(qltest::read_file(linux_path("s/pool/new.tmp")), "a\r\nb\r\n");
  // An absolute source is taken as given, not below the storage.
  put("t/abs", "z\n");
  // The record is reused from the first call, and a null target works like the empty one. The new
  // text is shorter, two bytes against six, so the comparison also shows that no old bytes remain.
  ASSERT_EQ(ver_format_cltxt("C:\\s", "C:\\t\\abs", nullptr, 2, &info), 0);
  EXPECT_EQ(qltest::read_file(linux_path("s/pool/new.tmp")), "z\r");
}

TEST_F(VerNTest, FormatFailuresDiscardTheContainer) {
  put("t/src", "a\n");
  struct Case {
    const char *src, *dst;
  };
  const Case cases[] = {
      {"C:\\t\\missing", "C:\\t\\dst"},  // no source
      {"C:\\t\\src", "C:\\nodir\\dst"},  // target cannot be created
  };
  for (const Case &c : cases) {
    vob_cltxt_info_t info{};
    strcpy(info.pname[1], "ctr");
    EXPECT_EQ(ver_format_cltxt("C:\\s", c.src, c.dst, 1, &info), TBS_ST_NOT_FOUND) << c.src;
    EXPECT_STREQ(info.pname[1], "") << c.src;
  }
  // A write that fails (the file size limit) is 1055.
  put("t/big", std::string(100000, '\n'));
  // The signal setting and the size limit apply to a whole process, so they are changed in a child
  // and the later tests keep their own.
  qltest::ChildResult r = qltest::run_child([] {
    // By default SIGXFSZ ends the process; once ignored, the write past the limit returns an error
    // instead.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {4096, 4096};
    CHILD_CHECK(setrlimit(RLIMIT_FSIZE, &lim) == 0);
    vob_cltxt_info_t info{};
    strcpy(info.pname[1], "ctr");
    // Mode 1 doubles the 100000 LFs to 200000 bytes, far beyond the limit of 4096.
    CHILD_CHECK_EQ(ver_format_cltxt("C:\\s", "C:\\t\\big", "C:\\t\\dst", 1, &info), TBS_ST_EIO);
    CHILD_CHECK_EQ(std::string(info.pname[1]), std::string());
    return 0;
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.err;
}

TEST_F(VerNTest, UnformatsAndCounts) {
  struct Case {
    int mode;
    std::string in, out;
    uint64_t count;
  };
  const Case cases[] = {
      {1, "", "", 0},
      {1, "a\r\nb\rc\n", "a\nbc\n", 2},
      {1, "a\r\nb", "a\nb", 1},
      {1, "\r", "", 0},
      {2, "a\rb\nc\r", "a\nb\nc\n", 2},
      {2, "a\nb", "a\nb", 0},
      {2, "", "", 0},
      {3, "a\nb\r\n", "a\r\nb\r\r\n", 2},
      {3, "a\r", "a\r", 0},
      {3, "", "", 0},
  };
  for (const Case &c : cases) {
    put("s/in", c.in);
    // A nonzero start shows that a count of 0 was really stored.
    uint64_t count = 99;
    char *tmp = nullptr;
    ASSERT_EQ(ver_unformat_cltxt("C:\\s\\in", c.mode, &count, &tmp), 0) << c.mode;
    ASSERT_NE(tmp, nullptr);
    EXPECT_EQ(count, c.count) << c.mode << " " << c.in;
    EXPECT_EQ(qltest::read_file(linux_of(tmp)), c.out) << c.mode << " " << c.in;
    // The caller owns both the temporary file and its name: the file is unlinked first, while the
    // name is still valid, then the name is freed.
    EXPECT_EQ(unix_nt_unlink(tmp), 0);
    free(tmp);
  }
  // Mode 0 only counts and makes no file.
  put("s/in", "a\nb\r\n\r");
  uint64_t count = 0;
  // A non-null start proves that the call itself clears the pointer; the value is never
  // dereferenced.
  char *tmp = reinterpret_cast<char *>(1);
  ASSERT_EQ(ver_unformat_cltxt("C:\\s\\in", 0, &count, &tmp), 0);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(tmp, nullptr);
  EXPECT_EQ(files_in_tmp(), 0u);

  const std::string text = long_text();
  put("s/in", text);
  for (int mode : {0, 1, 2, 3}) {
    uint64_t want = 0;
    const std::string out = unformat_ref(text, mode, &want);
    ASSERT_EQ(ver_unformat_cltxt("C:\\s\\in", mode, &count, &tmp), 0);
    EXPECT_EQ(count, want) << mode;
    if (mode == 0) {
      EXPECT_EQ(tmp, nullptr);
      continue;
    }
    EXPECT_EQ(qltest::read_file(linux_of(tmp)), out) << mode;
    EXPECT_EQ(unix_nt_unlink(tmp), 0);
    free(tmp);
  }
}

TEST_F(VerNTest, UnformatFailuresLeaveNoFile) {
  uint64_t count = 7;
  char *tmp = reinterpret_cast<char *>(1);
  EXPECT_EQ(ver_unformat_cltxt("C:\\t\\missing", 1, &count, &tmp), TBS_ST_NOT_FOUND);
  EXPECT_EQ(tmp, nullptr);
  // When the input cannot be opened, the name is cleared but the count keeps its earlier value.
  EXPECT_EQ(count, 7u);
  put("s/big", std::string(100000, '\n'));
  qltest::ChildResult r = qltest::run_child([] {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {4096, 4096};
    CHILD_CHECK(setrlimit(RLIMIT_FSIZE, &lim) == 0);
    uint64_t n = 0;
    char *name = reinterpret_cast<char *>(1);
    CHILD_CHECK_EQ(ver_unformat_cltxt("C:\\s\\big", 3, &n, &name), TBS_ST_EIO);
    CHILD_CHECK(name == nullptr);
    return 0;
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.err;
  // Checked in the parent after the child has ended, so a partly written temporary file left by
  // the failed write would be counted here.
  EXPECT_EQ(files_in_tmp(), 0u);
}

}  // namespace
