// The derived-object services without servers: the directories of a winkin destination, with
// and without the caller's hook.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cm/cm_do.h"
#include "cm_support.h"
#include "cr_fixture.h"

namespace {
namespace cm_do_test {

using ::testing::HasSubstr;

// Makes missing directories on a host root that holds drive C: and checks what comes back. The
// hook appends what it is told to a list reached through its user pointer, so a case can compare
// the status, the order of the hook calls and the printed text. Two death checks then show that a
// null hook or a null tag ends the process at an assertion.
struct Made {
  std::vector<std::string> dirs;
};

void record(const char *dir, const char *tag, const tbs_oid_t *, void *user) {
  static_cast<Made *>(user)->dirs.push_back(std::string(dir) + " " + tag);
}

class CmDoJunkDirs : public cmtest::WorkDirTest {
 protected:
  // Maps a name on drive C: to the host: "j/a" becomes <host root>/drive_c/j/a, the directory that
  // C:\j\a names.
  std::string native(const std::string &rel) { return host().path() + "/drive_c/" + rel; }
};

TEST_F(CmDoJunkDirs, MissingPrefixesAreMadeInOrder) {
  // Only C:\j\a exists beforehand, and the cases share this tree, so what one case makes is there
  // for the next.
  std::filesystem::create_directories(native("j/a"));
  const tbs_oid_t vob = crtest::oid(1);
  const struct {
    const char *path;
    tbs_status_t st;
    std::vector<std::string> made;
    const char *says;
  } cases[] = {
      {"C:\\j\\a", 0, {}, nullptr},  // all there: nothing made, no hook
      {"\\", 0, {}, nullptr},
      {"C:\\j\\n1\\n2\\", 0, {"C:\\j\\n1 v", "C:\\j\\n1\\n2 v"},
       "Created directory \"C:\\j\\n1\" for derived object winkin\n"},
      {"C:\\j\\a\\x\\\x01\\y", TBS_ST_ERROR, {"C:\\j\\a\\x v"},
       "Unable to access \"C:\\j\\a\\x\\\x01\": Invalid argument.\n"},  // the host refuses it
  };
  for (const auto &k : cases) {
    Made made;
    std::string text;
    tbs_status_t st = -1;
    {
      cmtest::Output out;
      st = cm_do_create_junk_dirs_with_hook(k.path, record, "v", &vob, &made);
      text = out.text();
    }
    EXPECT_EQ(st, k.st) << k.path;
    EXPECT_EQ(made.dirs, k.made) << k.path;
    if (k.says != nullptr) {
      EXPECT_THAT(text, HasSubstr(k.says)) << k.path;
    } else {
      EXPECT_EQ(text, "") << k.path;
    }
  }
  EXPECT_TRUE(std::filesystem::is_directory(native("j/n1/n2")));
  EXPECT_EQ(cm_do_create_junk_dirs_without_hook("C:\\j\\p\\q"), 0);
  EXPECT_TRUE(std::filesystem::is_directory(native("j/p/q")));
}

void no_hook() {
  const tbs_oid_t vob = crtest::oid(1);
  (void)cm_do_create_junk_dirs_with_hook("C:\\x", nullptr, "v", &vob, nullptr);
}
// record() would write through the null user pointer, so the tag has to be checked before the hook
// is called.
void no_tag() {
  const tbs_oid_t vob = crtest::oid(1);
  (void)cm_do_create_junk_dirs_with_hook("C:\\x", record, nullptr, &vob, nullptr);
}

TEST(CmDoDeath, TheHookAndItsValuesAreRequired) {
  EXPECT_DEATH(no_hook(), "post_creation_hook != NULL");
  EXPECT_DEATH(no_tag(), "view_tag_name != NULL");
}

}  // namespace cm_do_test
}  // namespace
