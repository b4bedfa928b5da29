// The unreferenced-container pass of a pool checker session: the fix that moves unreferenced
// containers into lost+found (zero-length ones too, young ones never), files that may be
// needed to repair a broken element, a fix with nothing to move, the progress lines, and the
// warning before the question when only some pools are processed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "ck_pool_fixture.h"

namespace {
namespace ck_pool_unref_test {

using ::testing::HasSubstr;
using ::testing::Not;
using ckpooltest::Call;
using ckpooltest::Element;
using ckpooltest::kNow;
using ckpooltest::Loose;
using ckpooltest::Outcome;
using ckpooltest::Servers;
using ckpooltest::Spec;
using ckpooltest::two_containers;

class CkPoolUnref : public ckpooltest::PoolTest {
 protected:
  // Takes a path below the pool with forward slashes, as the host's file system needs, while the
  // lists of loose files use the backslashes of the client side.
  std::string pool_file(const std::string &pool, const std::string &rel) {
    return stg_host("s/" + pool + "/" + rel);
  }
};

// The two old files move and the one of 60 seconds stays, which does not spoil the verdict: the
// pools are healthy afterwards. The 3000 and 0 bytes moved are shown as 3 kbytes.
TEST_F(CkPoolUnref, FixMovesUnreferencedContainersToLostAndFound) {
  local_host = true;
  Call c;
  c.fix = 1;
  const Outcome o =
      run(two_containers(), c,
          {{"junk\\old", 3000, 7200}, {"junk\\empty", 0, 7200}, {"junk\\young", 10, 60}});
  ASSERT_EQ(o.status.size(), 1u) << o.out << o.err;
  EXPECT_EQ(o.status[0], 0) << o.out << o.err;
  // Nothing to repair among the referenced containers.
  EXPECT_THAT(o.out, HasSubstr("*** Referenced Container Fix Processing was not performed.\n"));
  EXPECT_THAT(o.out, HasSubstr("There were 2 unreferenced containers detected.\n"));
  EXPECT_THAT(o.out, HasSubstr("OK. Proceeding with fix processing."));
  EXPECT_THAT(o.out, HasSubstr("    2 containers moved to lost and found (3 kbytes)\n"));
  EXPECT_THAT(o.out, Not(HasSubstr("had to rename")));
  EXPECT_THAT(o.out, Not(HasSubstr("Do you want to begin fix processing?")));
  // The path below the pool is kept under lost+found, so "junk/old" becomes "lost+found/junk/old"
  // and files of the same name from different directories stay apart.
  EXPECT_TRUE(std::filesystem::exists(pool_file("sdft", "lost+found/junk/old")));
  EXPECT_TRUE(std::filesystem::exists(pool_file("sdft", "lost+found/junk/empty")));
  EXPECT_FALSE(std::filesystem::exists(pool_file("sdft", "junk/old")));
  EXPECT_TRUE(std::filesystem::exists(pool_file("sdft", "junk/young")));
  const std::string data = read("poolkind_source/unref_cont_data");
  // "U" marks the file as unreferenced and "L" is added once it has been moved. Size and old path
  // stay in the record, so it still tells where the file came from.
  EXPECT_THAT(data, HasSubstr(") UL s\\sdft/junk\\old 3000 "));
  EXPECT_THAT(data, HasSubstr(") UL s\\sdft/junk\\empty 0 "));
  EXPECT_THAT(o.out, HasSubstr("The VOB's source pools are healthy."));
}

// Both files are old enough to move. The one the server reports as preserved is taken out of the
// unreferenced count, so 1 is detected and moved, and its 10 bytes show as 0 kbytes.
TEST_F(CkPoolUnref, ContainersKeptForDeferredDeletionAreScheduledNotMoved) {
  local_host = true;
  Call c;
  c.fix = 1;
  const Outcome o = run(two_containers(), c, {{"junk\\kept", 2000, 7200}, {"junk\\old", 10, 7200}},
                        [&](Servers &, Element &x) { x.env->vs->set_preserving("s\\sdft\\junk\\kept"); });
  ASSERT_EQ(o.status.size(), 1u) << o.out << o.err;
  EXPECT_EQ(o.status[0], 0) << o.out << o.err;
  EXPECT_THAT(o.out, HasSubstr("        1 unreferenced but scheduled for deletion"));
  EXPECT_THAT(o.out, HasSubstr("There were 1 unreferenced containers detected.\n"));
  EXPECT_THAT(o.out, HasSubstr("    1 containers moved to lost and found (0 kbytes)\n"));
  EXPECT_TRUE(std::filesystem::exists(pool_file("sdft", "junk/kept")));
  EXPECT_FALSE(std::filesystem::exists(pool_file("sdft", "lost+found/junk/kept")));
  EXPECT_TRUE(std::filesystem::exists(pool_file("sdft", "lost+found/junk/old")));
}

TEST_F(CkPoolUnref, FixWithNothingToMoveStartsNoFixPhase) {
  local_host = true;
  Call c;
  c.fix = 1;
  // The single loose file is 60 seconds old and so under age. That leaves no candidate, and the
  // fix phase is passed over although fix was asked for.
  const Outcome o = run(two_containers(), c, {{"junk\\young", 10, 60}});
  ASSERT_EQ(o.status.size(), 1u) << o.out << o.err;
  EXPECT_EQ(o.status[0], 0) << o.out << o.err;
  EXPECT_THAT(o.out, HasSubstr("*** Unreferenced Container Fix Processing was not performed.\n"));
  EXPECT_THAT(o.out, Not(HasSubstr("Unreferenced Container Fixing at")));
}

TEST_F(CkPoolUnref, FilesBesideABrokenElementMayBeNeeded) {
  Spec layout = two_containers();
  // The missing container is what makes the element broken, and with it the files in the element's
  // directory possible material for a repair.
  layout.conts[0].exists = false;
  const Outcome o = run(layout, Call{}, {}, [&](Servers &, Element &x) {
    std::string related = x.related;
    // The related directory comes with backslashes, which the host would take as part of a file
    // name.
    for (char &ch : related)
      if (ch == '\\') ch = '/';
    const std::string f = x.env->file(related + "/stray");
    // The temporary stream closes at the end of this statement, so the data is written before
    // utime sets the date. A later write would make the file new again.
    std::ofstream(f) << "old data";
    // Two hours back, so that the file is past the age limit and "maybe needed" is the reason it
    // is left out, not its youth.
    struct utimbuf t {kNow - 7200, kNow - 7200};
    CHILD_CHECK_EQ(utime(f.c_str(), &t), 0);
  });
  ASSERT_EQ(o.status.size(), 1u) << o.out << o.err;
  EXPECT_EQ(o.status[0], 0) << o.out << o.err;
  EXPECT_THAT(o.out, HasSubstr("        1 unreferenced but maybe needed"));
  EXPECT_THAT(o.out, HasSubstr("    0 unreferenced containers (0 kbytes, 0 empty)\n"));
  EXPECT_THAT(read("poolkind_source/unref_cont_data"), Not(HasSubstr("stray")));
  // This verdict comes from the missing container. The stray file is not counted as unreferenced.
  EXPECT_THAT(o.out, HasSubstr("The VOB's source pools have some serious problems."));
}

TEST_F(CkPoolUnref, ProgressAfterEveryHundredContainers) {
  std::vector<Loose> loose;
  // 150 files and the layout's 2 containers make 152, so one step line at 100 and the closing line
  // are expected. At 60 seconds of age the files are all too young, which keeps the unreferenced
  // count at 0.
  for (int i = 0; i < 150; ++i) loose.push_back({"junk\\f" + std::to_string(i), 1, 60});
  const Outcome o = run(two_containers(), Call{}, loose);
  ASSERT_EQ(o.status.size(), 1u) << o.out << o.err;
  EXPECT_EQ(o.status[0], 0) << o.out << o.err;
  EXPECT_THAT(o.out, HasSubstr("... 100 containers checked; 0 unreferenced (0 empty), 0 KB.\n"));
  EXPECT_THAT(o.out, HasSubstr("... 152 containers checked; 0 unreferenced (0 empty), 0 KB.\n"));
  EXPECT_THAT(o.out, HasSubstr("      150 unreferenced but under age"));
}

TEST_F(CkPoolUnref, SubsetOfThePoolsIsWarnedAboutBeforeTheQuestion) {
  local_host = true;
  // 0 is the answer that lets the fix go on. It is needed because force is cleared below and the
  // session then asks.
  install_prompt(0);
  Call c;
  c.fix = 1;
  c.force = 0;
  const Outcome o = run(two_containers(), c, {}, [&](Servers &srv, Element &x) {
    // Only a second pool is processed; the element's pool is met through its containers.
    x.pool = pool(srv, "second", 1);
    const std::string f = stg_host("s/second/junk");
    // Creates the directory of the pool itself, since the file lies at its top. The pool's record
    // needs it for the roots to match.
    std::filesystem::create_directories(std::filesystem::path(f).parent_path());
    std::ofstream(f) << "old";
    struct utimbuf t {kNow - 7200, kNow - 7200};
    CHILD_CHECK_EQ(utime(f.c_str(), &t), 0);
  });
  ASSERT_EQ(o.status.size(), 1u) << o.out << o.err;
  EXPECT_EQ(o.status[0], 0) << o.out << o.err;
  EXPECT_THAT(o.out, HasSubstr("Warning: You only checked a subset of the source pools"));
  EXPECT_THAT(prompt_argv(), HasSubstr("Do you want to begin fix processing?"));
  // The file was moved after the yes, so the warning informs the user but does not stop the fix.
  EXPECT_TRUE(std::filesystem::exists(stg_host("s/second/lost+found/junk")));
}

}  // namespace ck_pool_unref_test
}  // namespace
