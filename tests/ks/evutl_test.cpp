// Tests of environment blocks.
#include "ks/evutl.h"

#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_fixture.h"
#include "ks/stg.h"

namespace {

// Each case builds a block on the heap or in an area, changes it, and compares the whole array in
// order. The array has to stay usable as an environ at every step, because one case puts it in
// force as the process's own.
class EvutlTest : public qltest::HostTest {};

// The count includes the closing null pointer, so "X=1", "Y=2", "Z=3" give a count of 4 with the
// null at index 3. A new block has count 0 and no terminator to look at, hence the guard.
std::vector<std::string> entries(const evutl_block_t *b) {
  std::vector<std::string> out;
  for (int i = 0; i + 1 < b->count; ++i) out.emplace_back(b->entries[i]);
  if (b->count > 0) {
    EXPECT_EQ(b->entries[b->count - 1], nullptr);
  }
  return out;
}

TEST_F(EvutlTest, SettingReplacesOnlyWhatDiffers) {
  evutl_block_t *b = nullptr;
  ASSERT_EQ(evutl_alloc(STG_AREA_HEAP, &b), 0);
  EXPECT_EQ(b->count, 0);
  EXPECT_EQ(evutl_setenv(b, "PATH"), 1);  // no "=": refused, nothing changed
  EXPECT_EQ(b->count, 0);
  EXPECT_EQ(evutl_setenv(b, "A=1"), 0);
  EXPECT_EQ(b->count, 2);
  EXPECT_EQ(entries(b), (std::vector<std::string>{"A=1"}));
  EXPECT_EQ(evutl_setenv(b, "A=2"), 0);
  EXPECT_EQ(entries(b), (std::vector<std::string>{"A=2"}));
  // The pointer is kept, not the text: only the address tells an entry left alone from one
  // replaced by an equal string.
  const char *kept = b->entries[0];
  EXPECT_EQ(evutl_setenv(b, "A=2"), 0);
  EXPECT_EQ(b->entries[0], kept);  // already equal: nothing changed
  EXPECT_EQ(b->count, 2);

  // "A" is a prefix of "AB", so the later changes to "A" must match up to the "=" to leave this
  // entry alone. The new "A" also keeps its place ahead of "AB".
  EXPECT_EQ(evutl_setenv2(b, "AB", "x y"), 0);
  EXPECT_EQ(evutl_setenv2(b, "A", "2"), 0);
  EXPECT_EQ(b->entries[0], kept);
  EXPECT_EQ(evutl_setenv2(b, "A", "3"), 0);
  EXPECT_EQ(entries(b), (std::vector<std::string>{"A=3", "AB=x y"}));
  EXPECT_STREQ(evutl_getenv(b, "AB"), "x y");
  EXPECT_STREQ(evutl_getenv(b, "A"), "3");
  EXPECT_EQ(evutl_getenv(b, "a"), nullptr);  // names are case-sensitive
  evutl_free(b);
}

TEST_F(EvutlTest, LookupNeedsTheWholeName) {
  evutl_block_t *b = nullptr;
  ASSERT_EQ(evutl_alloc(STG_AREA_HEAP, &b), 0);
  EXPECT_EQ(evutl_getenv(b, "A"), nullptr);  // never had entries
  evutl_setenv(b, "AB=1");
  EXPECT_EQ(evutl_getenv(b, "A"), nullptr);
  EXPECT_STREQ(evutl_getenv(b, "AB"), "1");
  evutl_free(b);
}

TEST_F(EvutlTest, CopiesKeepOrderAndGrowWhenFull) {
  const char *env[] = {"X=1", "Y=2", "Z=3", nullptr};
  evutl_block_t *b = nullptr;
  ASSERT_EQ(evutl_copy_environ(STG_AREA_HEAP, const_cast<char **>(env), &b), 0);
  EXPECT_EQ(b->count, 4);
  EXPECT_EQ(entries(b), (std::vector<std::string>{"X=1", "Y=2", "Z=3"}));
  // The strings are copied too, so the block does not depend on the caller's array staying alive.
  EXPECT_NE(b->entries[0], env[0]);
  // The copy's array has exactly its entries' room: the next one grows it.
  std::vector<std::string> expected = entries(b);
  for (int i = 0; i < 40; ++i) {
    const std::string text = "V" + std::to_string(i) + "=" + std::to_string(i);
    ASSERT_EQ(evutl_setenv(b, text.c_str()), 0);
    expected.push_back(text);
  }
  EXPECT_EQ(entries(b), expected);

  // Removing a name that is absent also counts as success. Three copied and 40 added entries less
  // "Y" leave 42, which with the null makes a count of 43.
  EXPECT_EQ(evutl_unsetenv(b, "Y"), 0);
  EXPECT_EQ(evutl_unsetenv(b, "nothing"), 0);
  expected.erase(expected.begin() + 1);
  EXPECT_EQ(entries(b), expected);
  EXPECT_EQ(b->count, 43);
  evutl_free(b);
}

TEST_F(EvutlTest, BlocksInAnAreaGoWithTheArea) {
  stg_area_t area = stg_create_area(1024);
  evutl_block_t *b = nullptr;
  ASSERT_EQ(evutl_copy_default_environ(area, &b), 0);
  int n = 0;
  while (environ[n] != nullptr) ++n;
  EXPECT_EQ(b->count, n + 1);
  ASSERT_EQ(evutl_setenv2(b, "QL_EVUTL_NEW", "1"), 0);
  EXPECT_STREQ(evutl_getenv(b, "QL_EVUTL_NEW"), "1");
  EXPECT_EQ(getenv("QL_EVUTL_NEW"), nullptr);  // the process's own environment is untouched
  evutl_free(b);  // nothing: the area releases it
  stg_delete_area(&area);
}

TEST_F(EvutlTest, OverridingTheRunTimeEnvironmentIsUndone) {
  set_env("QL_EVUTL_OWN", "own");
  evutl_block_t *b = nullptr;
  ASSERT_EQ(evutl_alloc(STG_AREA_HEAP, &b), 0);
  evutl_setenv(b, "QL_EVUTL_CHILD=child");
  // The address is saved because the restore must bring back this very array, not an equal copy.
  char **own = environ;
  evutl_override_default_environ(b);
  EXPECT_EQ(environ, b->entries);
  EXPECT_STREQ(getenv("QL_EVUTL_CHILD"), "child");
  EXPECT_EQ(getenv("QL_EVUTL_OWN"), nullptr);
  evutl_block_t *other = nullptr;
  ASSERT_EQ(evutl_alloc(STG_AREA_HEAP, &other), 0);
  evutl_override_default_environ(other);  // a block is in force: nothing happens
  EXPECT_EQ(environ, b->entries);
  evutl_restore_default_environ();
  EXPECT_EQ(environ, own);
  EXPECT_STREQ(getenv("QL_EVUTL_OWN"), "own");
  evutl_restore_default_environ();  // nothing saved: nothing happens
  EXPECT_EQ(environ, own);
  // Blocks are freed only after the restore; freeing the one in force would leave environ pointing
  // at released memory.
  evutl_free(other);
  evutl_free(b);
}

TEST_F(EvutlTest, UnsettingFromTheRunTimeEnvironment) {
  set_env("QL_EVUTL_GONE", "1");
  set_env("QL_EVUTL_STAYS", "2");
  evutl_unsetenv_default_environ("QL_EVUTL_GONE");
  evutl_unsetenv_default_environ("QL_EVUTL_NEVER_SET");
  EXPECT_EQ(getenv("QL_EVUTL_GONE"), nullptr);
  EXPECT_STREQ(getenv("QL_EVUTL_STAYS"), "2");
}

}  // namespace
