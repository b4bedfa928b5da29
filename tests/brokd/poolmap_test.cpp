// Storage-pool maps: cracking map texts and mount options, translating pathnames and pools.
#include "brokd/poolmap.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host_fixture.h"

namespace {

using ::testing::HasSubstr;

// A map text is cracked into two parallel arrays, prefixes and targets, which the translation
// calls then take with their count. crack() keeps all three in the fixture, so it has to succeed
// before a translation, and each call replaces what the one before left. The arrays are built with
// the fixture's storage area, which lives until TearDown, so they stay usable for the whole test.
class Poolmap : public qltest::HostTest {
 protected:
  void SetUp() override {
    qltest::HostTest::SetUp();
    area_ = stg_create_area(1024);
    ASSERT_NE(area_, nullptr);
  }
  void TearDown() override {
    stg_delete_area(&area_);
    qltest::HostTest::TearDown();
  }
  // Cracks `map` (checked); the translations as "prefix>target" texts.
  tbs_status_t crack(std::string map, std::vector<std::string> *out, std::string *err = nullptr,
                     bool mount_options = false) {
    testing::internal::CaptureStderr();
    // The count starts at -1, so a count of 0 for an empty map shows that the call set it.
    int32_t n = -1;
    poolmap_entry_t *pre = nullptr, *tgt = nullptr;
    // The cracking calls take a writable text, so they are given this function's own copy of the
    // map.
    const tbs_status_t st = mount_options
                                ? poolmap_crack_mntopts(map.data(), area_, &n, &pre, &tgt)
                                : poolmap_crack_mapstring(map.data(), area_, &n, &pre, &tgt);
    const std::string e = testing::internal::GetCapturedStderr();
    if (err != nullptr) *err = e;
    out->clear();
    for (int32_t i = 0; st == 0 && i < n; ++i) {
      // The size counts the terminator, the length does not.
      EXPECT_EQ(pre[i].size, pre[i].length + 1);
      out->push_back(std::string(pre[i].text) + ">" + tgt[i].text);
    }
    prefixes_ = pre;
    targets_ = tgt;
    count_ = n;
    return st;
  }
  stg_area_t area_ = nullptr;
  poolmap_entry_t *prefixes_ = nullptr, *targets_ = nullptr;
  int32_t count_ = 0;
};

TEST_F(Poolmap, CracksTranslations) {
  std::vector<std::string> t;
  // A bar separates translations and an equals sign parts prefix from target. Both sides keep
  // their closing separator, which may be either slash.
  EXPECT_EQ(crack("A\\=B\\|C\\=D\\", &t), 0);
  EXPECT_THAT(t, testing::ElementsAre("A\\>B\\", "C\\>D\\"));
  EXPECT_EQ(crack("\\\\hostA\\vobstore\\=//hostB/share/", &t), 0);
  EXPECT_THAT(t, testing::ElementsAre("\\\\hostA\\vobstore\\>//hostB/share/"));
  EXPECT_EQ(crack("", &t), 0);
  EXPECT_TRUE(t.empty());
  EXPECT_EQ(count_, 0);
}

TEST_F(Poolmap, MalformedMapsNameTheBadPart) {
  // Each map has one bad part, and the message quotes it. Text without an equals sign is reported
  // as a bad option, and a trailing bar leaves an empty option that is refused too.
  const struct {
    const char *map;
    const char *message;
  } kCases[] = {{"A=B\\", "Invalid VOB pool mapping prefix \"A\""},
                {"A\\=", "Invalid VOB pool mapping target \"\""},
                {"A\\=B", "Invalid VOB pool mapping target \"B\""},
                {"=B\\", "Invalid VOB pool mapping prefix \"\""},
                {"A\\B\\", "Invalid VOB pool mapping option \"A\\B\\\""},
                {"A\\=B\\|", "Invalid VOB pool mapping option \"\""}};
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.map);
    std::vector<std::string> t;
    std::string err;
    EXPECT_EQ(crack(c.map, &t, &err), TBS_ST_EINVAL);
    EXPECT_THAT(err, HasSubstr(c.message));
  }
  // Without the check the separators are not required.
  std::string map = "A=B";
  int32_t n = 0;
  poolmap_entry_t *pre, *tgt;
  // The zero argument turns the check off, so "A=B" passes as one translation.
  EXPECT_EQ(poolmap_crack_mapstring_and_check(map.data(), area_, 0, &n, &pre, &tgt), 0);
  EXPECT_EQ(n, 1);
}

TEST_F(Poolmap, MountOptionsCarryTheMapInTheirPoolmapAttribute) {
  std::vector<std::string> t;
  EXPECT_EQ(crack("pvob,poolmap=X\\=Y\\", &t, nullptr, true), 0);
  EXPECT_THAT(t, testing::ElementsAre("X\\>Y\\"));
  // Options without the attribute, or no options at all, are no error and give no translations.
  EXPECT_EQ(crack("pvob,replicated=managed", &t, nullptr, true), 0);
  EXPECT_EQ(count_, 0);
  EXPECT_EQ(crack("", &t, nullptr, true), 0);
  EXPECT_EQ(count_, 0);
}

TEST_F(Poolmap, TranslatesPathnamesByTheFirstPrefixThatApplies) {
  std::vector<std::string> t;
  // Both prefixes fit X\sub\f, but the first one wins: the result is Y\sub\f and not Q\f.
  ASSERT_EQ(crack("X\\=Y\\|X\\sub\\=Q\\", &t), 0);
  const struct {
    // The slashes compare as equal, yet only the prefix is replaced, so X/sub/f becomes Y\sub/f. A
    // path without a matching prefix succeeds with an empty result, and "X" has none because it
    // lacks the separator.
    const char *path;
    const char *result;
  } kCases[] = {{"X\\sub\\f", "Y\\sub\\f"}, {"X/sub/f", "Y\\sub/f"}, {"Z\\f", ""},
                {"X", ""}, {"X\\", "Y\\"}};
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.path);
    char buf[64] = "junk";
    EXPECT_EQ(poolmap_translate_pathname(c.path, count_, prefixes_, targets_, sizeof buf, buf),
              0);
    EXPECT_STREQ(buf, c.result);
  }
  // The result Y\sub\f has seven characters, so seven bytes leave no room for the terminator.
  char small[7];
  EXPECT_EQ(poolmap_translate_pathname("X\\sub\\f", count_, prefixes_, targets_, sizeof small,
                                       small),
            TBS_ST_ENAMETOOLONG);
  char exact[8];  // "Y\sub\f" and its terminator
  EXPECT_EQ(poolmap_translate_pathname("X\\sub\\f", count_, prefixes_, targets_, sizeof exact,
                                       exact),
            0);
}

TEST_F(Poolmap, LongPrefixesAreCompared) {
  // This prefix is longer than the 1024 the area was created with, and it must still be compared
  // in full.
  const std::string prefix = std::string(1500, 'p') + "\\";
  std::vector<std::string> t;
  ASSERT_EQ(crack(prefix + "=T\\", &t), 0);
  char buf[64];
  EXPECT_EQ(poolmap_translate_pathname((prefix + "f").c_str(), count_, prefixes_, targets_,
                                       sizeof buf, buf),
            0);
  EXPECT_STREQ(buf, "T\\f");
}

TEST_F(Poolmap, TranslatesPoolNamesThroughEveryTranslationInOrder) {
  std::vector<std::string> t;
  char buf[64] = "junk";
  EXPECT_EQ(poolmap_translate_poolname("X", 0, nullptr, nullptr, sizeof buf, buf), 0);
  EXPECT_STREQ(buf, "");
  ASSERT_EQ(crack("X\\=Y\\", &t), 0);
  // The name is matched with a separator added, and the result loses its own: X becomes X\, then
  // Y\, then Y.
  EXPECT_EQ(poolmap_translate_poolname("X", count_, prefixes_, targets_, sizeof buf, buf), 0);
  EXPECT_STREQ(buf, "Y");
  EXPECT_EQ(poolmap_translate_poolname("X/", count_, prefixes_, targets_, sizeof buf, buf), 0);
  EXPECT_STREQ(buf, "");  // "X/\" is not the prefix
  EXPECT_EQ(poolmap_translate_poolname("Z", count_, prefixes_, targets_, sizeof buf, buf), 0);
  EXPECT_STREQ(buf, "");
  // Unlike pathnames, a pool name goes on through the later translations: X becomes Y, and the
  // second one turns that into W.
  ASSERT_EQ(crack("X\\=Y\\|Y\\=W\\", &t), 0);
  EXPECT_EQ(poolmap_translate_poolname("X", count_, prefixes_, targets_, sizeof buf, buf), 0);
  EXPECT_STREQ(buf, "W");
  char two[2];
  // Neither prefix matches "XY", yet the name with its terminator already exceeds two bytes. That
  // is an error and not an empty success, though the buffer is emptied.
  EXPECT_EQ(poolmap_translate_poolname("XY", count_, prefixes_, targets_, sizeof two, two),
            TBS_ST_ENAMETOOLONG);
  EXPECT_STREQ(two, "");
}

TEST_F(Poolmap, TranslationToASeparatorAloneIsRefused) {
  std::vector<std::string> t;
  // The map itself is accepted, because its target does end with a separator. Only the translation
  // fails, since nothing is left once that separator is removed.
  ASSERT_EQ(crack("X\\=\\", &t), 0);
  char buf[64];
  testing::internal::CaptureStderr();
  EXPECT_EQ(poolmap_translate_poolname("X", count_, prefixes_, targets_, sizeof buf, buf),
            TBS_ST_ERROR);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("Invalid VOB pool path translation \"X\""));
  EXPECT_THAT(err, HasSubstr("A translation must end with the pathname separator."));
}

}  // namespace
