// Trace filtering by TRACE_VERBOSITY and TRACE_SUBSYS.  Clearing the stored list and resetting
// the verbosity makes the next check read the environment again, so the cases run in one
// process.
#include "ks/imsg.h"

#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include "host_fixture.h"

namespace {

class ImsgTrace : public qltest::HostTest {
 protected:
  // The next check reads both variables afresh.
  void reread(const char *verbosity, const char *subsys) {
    set_env("TRACE_VERBOSITY", verbosity);
    set_env("TRACE_SUBSYS", subsys);
    imsg_set_trace_subsys(nullptr);
    imsg_reset_verbosity();
  }
  void TearDown() override {
    imsg_set_trace_subsys(nullptr);
    imsg_reset_verbosity();
    HostTest::TearDown();
  }
};

struct Case {
  const char *name;
  const char *verbosity;  // TRACE_VERBOSITY, or null for unset
  const char *subsys;     // TRACE_SUBSYS, or null for unset
  const char *subsystem;
  int level;
  int expected;
};

const Case kCases[] = {
    {"whole_item_last", "3", "ks/imsg:vob", "vob", 3, 1},
    {"whole_item_first", "3", "ks/imsg:vob", "ks/imsg", 1, 1},
    {"part_of_item", "3", "ks/imsg:vob", "vo", 3, 0},
    {"prefix_of_item", "3", "ks/imsg:vob", "ks", 1, 0},
    {"suffix_of_item", "3", "ks/imsg:vob", "imsg", 1, 0},
    {"level_above", "3", "ks/imsg:vob", "vob", 4, 0},
    {"later_occurrence", "3", "vobx:vob", "vob", 2, 1},
    {"star_any", "3", "*", "anything", 3, 1},
    {"star_level_above", "3", "*", "anything", 4, 0},
    {"no_verbosity", nullptr, "*", "x", 1, 0},
    {"no_verbosity_level_0", nullptr, "*", "x", 0, 1},
    {"not_a_number", "abc", "*", "x", 1, 0},
    {"not_a_number_level_0", "abc", "*", "x", 0, 1},
    {"no_list", "5", nullptr, "x", 1, 0},
    {"empty_list", "5", "", "x", 1, 0},
    {"negative_level", "0", "*", "x", -3, 1},
};

TEST_F(ImsgTrace, LevelAndSubsystemFilter) {
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    reread(c.verbosity, c.subsys);
    EXPECT_EQ(imsg_should_trace(c.subsystem, c.level), c.expected);
  }
}

TEST_F(ImsgTrace, VerbosityIsReadOnceAndThenStored) {
  reread(nullptr, "*");
  EXPECT_EQ(imsg_get_desired_verbosity(), 32767);
  EXPECT_EQ(imsg_should_trace("x", 1), 0);
  EXPECT_EQ(imsg_get_desired_verbosity(), 0);
  set_env("TRACE_VERBOSITY", "4");
  EXPECT_EQ(imsg_get_verbosity_ev(), 4);
  EXPECT_EQ(imsg_should_trace("x", 1), 0);  // not read again
  imsg_reset_verbosity();
  EXPECT_EQ(imsg_should_trace("x", 4), 1);
  EXPECT_EQ(imsg_get_desired_verbosity(), 4);
  EXPECT_EQ(imsg_should_trace_subsys("x"), 1);
}

TEST_F(ImsgTrace, SetVerbosityBeforeAnyCheckIgnoresTheEnvironmentList) {
  reread("9", "*");
  imsg_set_trace_verbosity(2);
  EXPECT_EQ(imsg_should_trace("x", 1), 0);  // no list was ever read
  imsg_set_trace_subsys("x:y");
  EXPECT_EQ(imsg_should_trace("y", 2), 1);
  EXPECT_EQ(imsg_should_trace("y", 3), 0);
  // The stored list survives a reset; the verbosity is read again.
  imsg_reset_verbosity();
  EXPECT_EQ(imsg_should_trace("y", 9), 1);
  EXPECT_EQ(imsg_should_trace("z", 1), 0);
}

TEST_F(ImsgTrace, ListOutlivesTheEnvironmentText) {
  reread("3", nullptr);
  // The variable's text lives in a buffer of ours, which goes away after the first check.
  char *entry = strdup("TRACE_SUBSYS=ks/imsg:vob");
  ASSERT_EQ(putenv(entry), 0);
  EXPECT_EQ(imsg_should_trace("vob", 3), 1);
  unsetenv("TRACE_SUBSYS");
  memset(entry, 'z', strlen(entry));
  free(entry);
  EXPECT_EQ(imsg_should_trace("vob", 3), 1);
  EXPECT_EQ(imsg_should_trace("ks/imsg", 1), 1);
}

TEST_F(ImsgTrace, GivenListIsCopied) {
  reread("3", nullptr);
  char list[] = "alpha:beta";
  imsg_set_trace_subsys(list);
  strcpy(list, "gamma");
  EXPECT_EQ(imsg_should_trace("beta", 1), 1);
  EXPECT_EQ(imsg_should_trace("gamma", 1), 0);
}

}  // namespace
