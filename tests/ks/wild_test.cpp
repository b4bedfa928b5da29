// Wild-card patterns: the compiled form, matching in plain and path mode, and globbing over a
// directory of the host root's C: drive.
#include "ks/wild.h"

#include <string.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_fixture.h"
#include "ks/stg.h"
#include "ks/sysutl.h"

namespace {

std::string compile(const char *pattern, int *has_wild = nullptr, int size = 256) {
  std::vector<char> out(size_t(size) + 1, '\x7f');
  int n = wild_compile_pattern(pattern, size, out.data(), has_wild);
  if (n < 0) return "error " + std::to_string(n);
  EXPECT_EQ(strlen(out.data()) + 1, size_t(n)) << pattern;
  return std::string(out.data(), size_t(n) - 1);
}

int match(const char *pattern, const char *text, int path_mode) {
  std::vector<char> out(strlen(pattern) * 2 + 16);
  int n = wild_compile_pattern(pattern, int(out.size()), out.data(), nullptr);
  EXPECT_GT(n, 0) << pattern;
  return wild_match(out.data(), text, path_mode);
}

TEST(Wild, CompiledForms) {
  struct Case {
    const char *pattern;
    std::string compiled;
    int wild;
  } cases[] = {
      {"a*b?c", "a\x01\x02" "b\x01\x03" "c", 1},
      {"[a-c]x", "\x01\x04" "a-c\x01x", 1},
      {"[*?]", "\x01\x04*?\x01", 1},
      {"^*", "*", 0},
      {"a^", "a^", 0},
      {"[^]]", "\x01\x04]\x01", 1},
      {".../foo", "\x01\x05/foo", 1},
      {"a\\...\\b", "a\\\x01\x05\\b", 1},
      {"a...b", "a...b", 0},
      {"x\x01y", "x\x01\x01y", 0},
      {"plain", "plain", 0},
  };
  for (const Case &c : cases) {
    int wild = -1;
    EXPECT_EQ(compile(c.pattern, &wild), c.compiled) << c.pattern;
    EXPECT_EQ(wild, c.wild) << c.pattern;
  }
  // A 0x01 byte in a class could not be told from the class's end.
  for (const char *bad : {"[ab", "a]", "[a[b]", "[a\x01]", "[^\x01]"}) EXPECT_EQ(compile(bad), "error -1") << bad;
  // Four bytes stay in reserve: "abcd" needs 5 with its terminator, so 8 is the least size.
  EXPECT_EQ(compile("abcd", nullptr, 8), "abcd");
  EXPECT_EQ(compile("abcd", nullptr, 7), "error -3");
  EXPECT_EQ(compile("", nullptr, 3), "error -3");
}

TEST(Wild, Matching) {
  struct Case {
    const char *pattern, *text;
    int path_mode, expected;
  } cases[] = {
      {"*.c", "a.c", 0, 1},
      {"*.c", ".c", 0, 1},
      {"*.c", "dir\\a.c", 1, 0},
      {"*.c", "dir\\a.c", 0, 1},
      {"dir/*.c", "dir\\a.c", 1, 1},
      {"dir/*.c", "dir//a.c", 1, 1},
      {"dir/*", "dir/", 1, 0},
      {"a?c", "abc", 0, 1},
      {"a?c", "ac", 0, 0},
      {"a?c", "a/c", 1, 1},
      {"[a-c]x", "bx", 0, 1},
      {"[a-c]x", "dx", 0, 0},
      {"[ab-]", "-", 0, 1},
      {"[*]", "*", 0, 1},
      {"[*]", "a", 0, 0},
      {"^*", "*", 0, 1},
      {"^*", "a", 0, 0},
      {"a^", "a^", 0, 1},
      {".../foo", "foo", 1, 1},
      {".../foo", "x\\foo", 1, 1},
      {".../foo", "x\\y\\foo", 1, 1},
      {".../foo", "x\\yfoo", 1, 0},
      {"a/.../b", "a/b", 1, 1},
      {"a/.../b", "a/x/y/b", 1, 1},
      {"a/...", "a", 1, 1},
      {"dir/", "dir", 1, 1},
      {"dir/", "dir\\", 1, 1},
      {"dir", "dir\\", 1, 1},
      {"dir", "dir\\", 0, 0},
      {"x\x01y", "x\x01y", 0, 1},
      {"*", "", 0, 1},
      {"?", "", 0, 0},
      // A star and a plain tail: the text must end with the whole tail.
      {"*.c", "c", 0, 0},
      {"*.c", "a.cc", 0, 0},
      {"*.c", "", 0, 0},
      {"*abc", "abc", 0, 1},
      {"*abc", "xabcabc", 0, 1},
      {"*^*", "a*", 0, 1},
      {"*^*", "a", 0, 0},
      {"*x\x01y", "ax\x01y", 0, 1},
      {"*x\x01y", "axy", 0, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(match(c.pattern, c.text, c.path_mode), c.expected)
        << c.pattern << " on " << c.text << " path " << c.path_mode;
  // An empty class never matches.
  const char empty_class[] = "\x01\x04\x01";
  EXPECT_EQ(wild_match(empty_class, "a", 0), 0);
}

TEST(Wild, AnyPatternAndWildCardSymbols) {
  auto any = [](const char *pattern) {
    char out[64];
    wild_compile_pattern(pattern, sizeof out, out, nullptr);
    return wild_is_any_pat(out);
  };
  EXPECT_EQ(any("*"), 1);
  EXPECT_EQ(any("**"), 0);
  EXPECT_EQ(any("*.c"), 0);
  struct Case {
    const char *text;
    int expected;
  } cases[] = {{"a[b", 1}, {"a?", 1}, {"*", 1}, {"~x", 1}, {"a...b", 1}, {"a..b", 0}, {"ab", 0}};
  for (const Case &c : cases) EXPECT_EQ(wild_contains_wildcard_symbols(c.text), c.expected);
  EXPECT_EQ(wild_contains_wildcard_symbols(nullptr), 0);
}

// Eight stars over 2000 characters: well under a second of processor time when failed retries
// are remembered, beyond any lifetime when they are not.  The bound is on the processor time
// the matching process itself uses (a limit the kernel enforces), which a busy machine does
// not stretch the way it stretches the wall clock; it is some thirty times what is needed.
TEST(Wild, BacktrackingStaysPolynomial) {
  constexpr rlim_t kCpuSeconds = 30;
  qltest::ChildResult r = qltest::run_child([] {
    const rlimit cpu{kCpuSeconds, kCpuSeconds + 5}, no_core{0, 0};
    CHILD_CHECK_EQ(setrlimit(RLIMIT_CPU, &cpu), 0);
    CHILD_CHECK_EQ(setrlimit(RLIMIT_CORE, &no_core), 0);
    std::string text(2000, 'a');
    CHILD_CHECK_EQ(match("*a*a*a*a*a*a*a*a*b", text.c_str(), 0), 0);
    CHILD_CHECK_EQ(match(".../a.../a.../a.../b", (text + "/x").c_str(), 1), 0);
    return 0;
  });
  EXPECT_TRUE(r.exited) << "ended by signal " << r.signal << " (SIGXCPU: the processor limit)";
  EXPECT_EQ(r.status, 0) << r.err;
}

class WildGlobTest : public qltest::HostTest {
 protected:
  void SetUp() override {
    qltest::HostTest::SetUp();
    for (const char *f : {"g/b.c", "g/a.c", "g/a b.c", "g/q\"t.c", "g/README", "g/sub/x.c",
                          "g/sub/deep/y.c", "g/.hidden.c"})
      host().write_file(std::string("drive_c/") + f, "x");
  }
  // Globs and gives the result, or "code <n>".
  static std::string glob(const char *words, const char *dir = "C:\\g", int split = 1) {
    char *result = reinterpret_cast<char *>(1);
    int code = wild_glob_ext(words, dir, nullptr, split, &result);
    if (code != 0) {
      EXPECT_EQ(result, nullptr);
      return "code " + std::to_string(code);
    }
    std::string out = result;
    stg_free(result);
    return out;
  }
};

TEST_F(WildGlobTest, WordsAndMatches) {
  struct Case {
    const char *words;
    std::string expected;
  } cases[] = {
      {"*.c README", "C:\\g\\.hidden.c \"C:\\g\\a b.c\" C:\\g\\a.c C:\\g\\b.c C:\\g\\q\\\"t.c README"},
      {"sub\\*.c", "C:\\g\\sub\\x.c"},
      {"*\\x.c", "C:\\g\\sub\\x.c"},
      {".*", "C:\\g\\.hidden.c"},
      {"[ab]*", "\"C:\\g\\a b.c\" C:\\g\\a.c C:\\g\\b.c"},
      {"'*.c' \"x y\"", "'*.c' \"x y\""},
      {"nothing*", "code -6"},
      {"[ab", "code -1"},
      {"C:\\g\\sub\\*.c", "C:\\g\\sub\\x.c"},
      {".../y.c", "C:\\g\\sub\\deep\\y.c"},
      {"sub\\...", "C:\\g\\sub C:\\g\\sub\\deep"},
      {"", ""},
  };
  for (const Case &c : cases) EXPECT_EQ(glob(c.words), c.expected) << c.words;
  EXPECT_EQ(glob("*.c README", "C:\\missing"), "code -5");
  // One word: the blank is part of the pattern.
  EXPECT_EQ(glob("a b.*", "C:\\g", 0), "\"C:\\g\\a b.c\"");
  char *result = nullptr;
  EXPECT_EQ(wild_glob_single("zz*", "C:\\g", &result), -6);
  EXPECT_EQ(result, nullptr);
  ASSERT_EQ(wild_glob("b.*", "C:\\g", &result), 0);
  EXPECT_STREQ(result, "C:\\g\\b.c");
  stg_free(result);
}

// The account lookups keep caches per process: asked in a child.
TEST_F(WildGlobTest, HomeDirectories) {
  host().write_file("etc/passwd", "alice:x:5001:5001:Alice:/home/alice:/bin/sh\n");
  qltest::ChildResult r = qltest::run_child([] {
    char home[1024] = "";
    CHILD_CHECK_EQ(sysutl_get_homedir("alice", sizeof home, home), 1);
    std::string expected = std::string(home) + "\\x";
    CHILD_CHECK_EQ(glob("~alice\\x"), expected);
    CHILD_CHECK_EQ(glob("~nosuchuser\\x"), "code -4");
    return 0;
  });
  EXPECT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
