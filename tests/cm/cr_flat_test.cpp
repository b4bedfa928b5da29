// Configuration records without servers: the words of object flags, the full dump of a record,
// and flat tables of one and two sides (counts, selection flags, patterns, positions past the
// VOB list, the listing of several versions of one name).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm/cr_utl.h"
#include "cm_support.h"
#include "cr_fixture.h"
#include "ks/imsg.h"
#include "nt/ntregy.h"

namespace {
namespace cr_flat_test {

using crtest::Obj;
using crtest::oid;
using ::testing::HasSubstr;
using ::testing::Not;

// Turns hand-built records into text and tables and checks both. The first tests compare the words
// for object flags and the lines of a full dump. The rest enter records into a flat table, which
// groups objects by pathname, with the versions of a name as items and a count per side on an
// item. The fixture creates a storage area, shared tables and, through make(), the flat table in
// that order, and tears them down in reverse.
TEST(CrFlagWords, ByFlagsFileTypeAndVerbosity) {
  struct Case {
    int ftype;
    // 0x80 takes the place of 0x8: both together read "created", not "written". A directory (type
    // 2) with 0x8 does not show "written" at all.
    uint32_t flags;
    // Adds words that are otherwise left out. 0xA1 is 0x80 | 0x20 | 0x1, and a new derived object
    // shows its "created" only at 1.
    int verbose;
    const char *words;
  } cases[] = {
      {1, 0x29, 1, "new derived object, in makefile, written"},
      {1, 0xA1, 0, "new derived object, in makefile"},
      {1, 0xA1, 1, "new derived object, in makefile, created"},
      {2, 0x9, 0, "dir in makefile"},
      {1, 0x9, 0, "in makefile, written"},
      {1, 0x48, 0, "referenced derived object, written"},
      {1, 0x1000 | 0x100 | 0x200 | 0x800 | 0x2000, 0,
       "primary dep, noncritical, incremental repository, incremental target, merged from "
       "previous CR"},
      {1, 0x2 | 0x4 | 0x4000 | 0x10 | 0x400, 0, ""},
      {1, 0x2 | 0x4 | 0x4000 | 0x10 | 0x400, 1,
       "accessed, read, overwritten via rename, in initial wd path, version-extended name"},
      {1, 0x80 | 0x8, 0, "created"},
  };
  for (const Case &c : cases) {
    const tbs_cr_obj_flags_t f = c.flags;
    EXPECT_EQ(std::string(cr_utl_obj_flags_to_str(c.ftype, &f, c.verbose)), c.words)
        << std::hex << c.flags << " verbose " << c.verbose;
  }
  // Every word at once still fits the buffer, and nothing is cut in the middle of a word.
  const tbs_cr_obj_flags_t all = 0xffff;
  const std::string text = cr_utl_obj_flags_to_str(1, &all, 1);
  EXPECT_LT(text.size(), 300u);
  EXPECT_THAT(text, HasSubstr("version-extended name"));
}

TEST(CrFlagWordsDeathTest, NullFlags) {
  EXPECT_DEATH((void)cr_utl_obj_flags_to_str(1, nullptr, 0), "flags_p != NULL");
}

// Dump lines are traces: their texts without the trace prefix.
std::vector<std::string> dump_lines(const tbs_cr_t *cr) {
  cmtest::Output out;
  cr_utl_dump_cr(cr, nullptr);
  std::vector<std::string> lines;
  const std::string &text = out.text();
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // A last line without a newline runs to the end of the text; at then lies past the end, which
    // stops the loop.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    const size_t prefix = line.find("): ");
    // A prefix has to start with ">>>" and close with "): ", so a dump line that merely contains
    // "): " stays whole. The 3 removes the closing characters as well.
    if (line.rfind(">>>", 0) == 0 && prefix != std::string::npos) line.erase(0, prefix + 3);
    lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

class CrDump : public qltest::CLocaleTest {};

TEST_F(CrDump, EverySectionInOrder) {
  crtest::Record r;
  r.target("prog").vob("\\a", oid(90), oid(91));
  r.obj({"prog", oid(1), oid(91), {}, 0, 0x29, crtest::kFile, 23});
  r.obj({"main.c", oid(2), oid(91), oid(3), 0, 0x1001, crtest::kFile, 8});
  r.fs_predef("/usr/include/stdio.h").fs_predef("/lib/x.h", "/usr/lib/x.h");
  r.var("CC=cc").script("cc -o prog main.c\n");
  tbs_cr_t *cr = r.get();
  // The fields are char *, hence the casts; the literals must not be written to or freed through
  // the record.
  cr->host_name = const_cast<char *>("hostA");
  cr->user_name = const_cast<char *>("ann");
  cr->group_name = const_cast<char *>("dev");
  cr->uid = 10;
  cr->gid = 20;
  cr->flags = 0x3;
  const std::vector<std::string> lines = dump_lines(cr);
  std::vector<std::string> heads;
  for (const std::string &l : lines) heads.push_back(l.substr(0, l.find_first_of(":(")));
  char o1[64], o2[64], o3[64], o91[64], o90[64];
  tbs_oid_t x;
  x = oid(1), tbs_oid_to_str(&x, o1);
  x = oid(2), tbs_oid_to_str(&x, o2);
  x = oid(3), tbs_oid_to_str(&x, o3);
  x = oid(90), tbs_oid_to_str(&x, o90);
  x = oid(91), tbs_oid_to_str(&x, o91);
  // 5 heading lines, 1 + 2 * 3 for the non-dezo dependencies, 1 + 2 for the VOB, 1 + 2 * 5 for the
  // objects, 1 for the empty dependency list, 1 + 1 for the variable and 1 + 3 for the script make
  // 33. The indexes below rely on this, so a mismatch ends the test.
  ASSERT_EQ(lines.size(), 33u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "CR format: 5, Target: \"prog\"");
  EXPECT_THAT(lines[1], HasSubstr("CR flags: 0x3, Ref Time: "));
  EXPECT_THAT(lines[2], HasSubstr(" on host \"hostA\" by \"ann.dev\" (10.20)"));
  EXPECT_THAT(lines[3], HasSubstr("Initial dir pn: \"\" (OID: "));
  EXPECT_THAT(lines[4], HasSubstr("View hint pn: \"\" (View UUID: "));
  EXPECT_EQ(lines[5], "Number of non-dezo predefined dependencies: 2");
  EXPECT_EQ(lines[6], "\"/usr/include/stdio.h\"");
  EXPECT_THAT(lines[7], HasSubstr("\tFile type: "));
  EXPECT_THAT(lines[7], HasSubstr(", Size: 0, CRC: 0x00000000"));
  EXPECT_THAT(lines[8], HasSubstr("\tCoordinator DTM: "));
  EXPECT_EQ(lines[9], "\"/lib/x.h\" (via VPATH \"/usr/lib/x.h\")");
  EXPECT_EQ(lines[12], "Number of VOBs: 1");
  EXPECT_EQ(lines[13], std::string("VOB[0]: \"\\a\" (VOBOID: ") + o90 + ")");
  EXPECT_EQ(lines[14], std::string("\tvob root dir version oid: ") + o91);
  EXPECT_EQ(lines[15], "Number of dezo objects: 2");
  EXPECT_THAT(lines[16], HasSubstr(" 0:\t\"prog\", vob: 0, ftype: "));
  // 0x29 is 0x20 | 0x8 | 0x1 and gives the three words; the 0x1001 of main.c gives "in makefile"
  // and "primary dep".
  EXPECT_THAT(lines[17], HasSubstr("\tFlags: new derived object, in makefile, written, DTM: "));
  EXPECT_EQ(lines[18], std::string("\tVersion OID: ") + o1);
  EXPECT_THAT(lines[19], HasSubstr("\tElement OID: "));
  EXPECT_EQ(lines[20], std::string("\tParent Dir Ver OID: ") + o91);
  EXPECT_THAT(lines[21], HasSubstr(" 1:\t\"main.c\""));
  EXPECT_THAT(lines[22], HasSubstr("\tFlags: in makefile, primary dep, DTM: "));
  EXPECT_EQ(lines[24], std::string("\tElement OID: ") + o3);
  EXPECT_EQ(lines[26], "Number of dezo predefined dependencies: 0");
  EXPECT_EQ(lines[27], "Number of variables: 1");
  EXPECT_EQ(lines[28], "CC=cc");
  EXPECT_EQ(lines[29], "Number of build scripts: 1");
  EXPECT_EQ(lines[30], "-----------Script 0----------");
  // The script's own newline ends this line, so the closing rule follows without an empty line
  // between.
  EXPECT_EQ(lines[31], "cc -o prog main.c");
  EXPECT_EQ(lines[32], "------------------------------");
  (void)o2;
}

TEST_F(CrDump, MissingTargetInEmptyQuotes) {
  crtest::Record r;
  tbs_cr_t *cr = r.get();
  // Cleared after get(), which would otherwise put "t" there.
  cr->target = nullptr;
  const std::vector<std::string> lines = dump_lines(cr);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "CR format: 5, Target: \"\"");
}

class CrFlat : public cmtest::WorkDirTest {
 protected:
  void SetUp() override {
    WorkDirTest::SetUp();
    // Writing this file brings C:\P\var\config into being on the host before the product home is
    // set to C:\P.
    host().write_file("drive_c/P/var/config/.keep", "");
    ASSERT_EQ(ntregy_set_param(NTREGY_PARAM_PRODUCT_HOME, "C:\\P", nullptr), 0);
    area_ = stg_create_area(4000);
    table_ = cr_utl_create_shared_tables(area_, dir_.c_str(), nullptr, 0, nullptr);
    ASSERT_NE(table_, nullptr);
  }
  void TearDown() override {
    // Users go before what they use: the flat table, then the shared tables, then the area both
    // were created in.
    cr_utl_destroy_flattable(&ft_);
    cr_utl_destroy_shared_tables(&table_);
    stg_delete_area(&area_);
    WorkDirTest::TearDown();
  }
  void make(int two_sided, const char *pattern, int flags) {
    // ft_ is overwritten, so a test that calls this again has to destroy the previous table first.
    ft_ = cr_utl_create_ft(area_, table_, two_sided, pattern, flags);
    ASSERT_NE(ft_, nullptr);
  }
  std::vector<cr_utl_ft_group_t *> groups(int order = 2) {
    int count = -1;
    cr_utl_ft_group_t **g = cr_utl_get_mfs_groups(ft_, nullptr, order, &count);
    // Only the pointers are copied; the groups belong to the flat table and must not be used after
    // it is destroyed.
    return std::vector<cr_utl_ft_group_t *>(g, g + count);
  }
  // With dir "<\a>\src" and leaf "x.c" this gives "<\a>\src\x.c".
  static std::string pn(const cr_utl_ft_group_t *g) { return std::string(g->dir) + "\\" + g->leaf; }
  // A record of VOB \a with src\ (a directory) and the given file versions in it.
  static void files(crtest::Record &r, const std::vector<std::pair<std::string, int>> &vers) {
    // Pathnames hang together through version OIDs: src has the VOB's root version 91 as its
    // parent, and the files have src's version 80. File n gets version n and element 100 + n.
    r.vob("\\a", oid(90), oid(91));
    r.obj({"src", oid(80), oid(91), oid(81), 0, 0x2, crtest::kDir, 3});
    for (const auto &[name, n] : vers) r.obj({name, oid(n), oid(80), oid(100 + n), 0, 0x1});
  }

  stg_area_t area_ = nullptr;
  cr_utl_shared_table_t *table_ = nullptr;
  cr_utl_flattable_t *ft_ = nullptr;
};

TEST_F(CrFlat, CountsPerSide) {
  make(1, nullptr, 0);
  crtest::Record a, b;
  files(a, {{"x.c", 1}, {"y.c", 2}});
  files(b, {{"x.c", 1}, {"y.c", 3}});
  ASSERT_EQ(cr_utl_enter_cr_in_ft(ft_, 0, nullptr, a.get()), 0);
  ASSERT_EQ(cr_utl_enter_cr_in_ft(ft_, 0, nullptr, a.get()), 0);
  ASSERT_EQ(cr_utl_enter_cr_in_ft(ft_, 1, nullptr, b.get()), 0);
  const auto g = groups();
  // The groups are src, x.c and y.c: the directory has one of its own, and the two versions of y.c
  // share one.
  ASSERT_EQ(g.size(), 3u);
  EXPECT_EQ(pn(g[0]), "<\\a>\\src");
  EXPECT_EQ(pn(g[1]), "<\\a>\\src\\x.c");
  // The same record twice on one side: counts of 2, no new item; the other side shares it.
  ASSERT_EQ(g[1]->count[0], 1);
  ASSERT_EQ(g[1]->count[1], 1);
  // An item serves both sides and keeps a count for each, so an equal version is the same pointer
  // on either side.
  EXPECT_EQ(g[1]->items[0][0], g[1]->items[1][0]);
  EXPECT_EQ(g[1]->items[0][0]->side[0].count, 2);
  EXPECT_EQ(g[1]->items[0][0]->side[1].count, 1);
  // y.c: version 2 on the first side only, version 3 on the second only.
  ASSERT_EQ(g[2]->count[0], 1);
  ASSERT_EQ(g[2]->count[1], 1);
  EXPECT_TRUE(crtest::same(g[2]->items[1][0]->ver_oid, oid(3)));
  // The item of version 3 still has an entry for the first side, with a count of 0.
  EXPECT_EQ(g[2]->items[1][0]->side[0].count, 0);
  EXPECT_EQ(g[2]->items[1][0]->side[1].count, 1);
}

TEST_F(CrFlat, ItemsInOidOrderAndSortedListing) {
  make(0, nullptr, 0);
  // Entered out of order, so the OID order expected below cannot be the order of entry.
  for (int v : {7, 5, 6}) {
    crtest::Record r;
    files(r, {{"x.c", v}});
    // objs[1] is x.c because files() adds src first. The pointer leads to the builder's own
    // object, so the time survives the second get() below.
    r.get()->objs[1]->time = 1000 - v;  // unknown to any VOB: listed by time
    ASSERT_EQ(cr_utl_enter_cr_in_ft(ft_, 0, nullptr, r.get()), 0);
  }
  auto g = groups();
  // The three versions belong to different elements (105 to 107) and still form one group, because
  // the pathname decides.
  ASSERT_EQ(g.size(), 2u);
  cr_utl_ft_group_t *x = g[1];
  ASSERT_EQ(x->count[0], 3);
  EXPECT_TRUE(crtest::same(x->items[0][0]->ver_oid, oid(5)));
  EXPECT_TRUE(crtest::same(x->items[0][2]->ver_oid, oid(7)));
  {
    cmtest::Output out;
    // Sorts the group's items in place, as the checks after this block see. With 2 as the last
    // argument the final item is marked used and the others skipped.
    cr_utl_sort_and_check_multi_mfs(ft_, x, 2);
    const std::string &t = out.text();
    EXPECT_THAT(t, HasSubstr("Object has multiple versions:"));
    EXPECT_EQ(cmtest::count_of(t, "[skipped]"), 2u);
    EXPECT_EQ(cmtest::count_of(t, "[used]"), 1u);
    EXPECT_LT(t.find("[skipped]"), t.find("[used]"));
  }
  // Ascending time: 7 (993), 6 (994), 5 (995); the last is the one used.
  EXPECT_TRUE(crtest::same(x->items[0][0]->ver_oid, oid(7)));
  EXPECT_TRUE(crtest::same(x->items[0][2]->ver_oid, oid(5)));
  {
    cmtest::Output out;
    // With 1 no version is kept, so all three are skipped.
    cr_utl_sort_and_check_multi_mfs(ft_, x, 1);
    EXPECT_EQ(cmtest::count_of(out.text(), "[skipped]"), 3u);
  }
  {
    cmtest::Output out;
    cr_utl_sort_and_check_multi_mfs(ft_, g[0], 2);  // one item: nothing
    EXPECT_EQ(out.text(), "");
  }
}

TEST_F(CrFlat, SelectionFlagsAndPatterns) {
  struct Case {
    // Selection flags are a different set from the object flags in the record: 0x100 here leaves
    // out files, while 0x100 on noncrit.h makes it noncritical, which is what 0x200 here leaves
    // out.
    int flags;
    // "x.c" matches by leaf alone, and "src\*" takes what lies under src but not src itself.
    // Neither lets the file outside the VOB through.
    const char *pattern;
    std::vector<std::string> names;
    bool outside;
  } cases[] = {
      {0, nullptr, {"src", "ln", "new.o", "noncrit.h", "x.c"}, true},
      {0x1, nullptr, {"src", "ln", "new.o", "noncrit.h", "x.c"}, false},
      {0x40, nullptr, {"src", "new.o", "noncrit.h", "x.c"}, true},
      {0x80, nullptr, {"ln", "new.o", "noncrit.h", "x.c"}, true},
      {0x100, nullptr, {"src", "ln"}, true},
      {0x200, nullptr, {"src", "ln", "new.o", "x.c"}, true},
      {0x20, nullptr, {"src", "ln", "noncrit.h", "x.c"}, true},
      {0x4, nullptr, {"ln", "new.o"}, false},
      {0, "x.c", {"x.c"}, false},
      {0, "src\\*", {"ln", "new.o", "noncrit.h", "x.c"}, false},
  };
  for (const Case &c : cases) {
    make(0, c.pattern, c.flags);
    crtest::Record r;
    files(r, {{"x.c", 1}});
    // The 0x80 on ln and the 0x20 on new.o are what selection flag 0x4 keeps; the other objects
    // carry neither.
    r.obj({"ln", oid(2), oid(80), oid(102), 0, 0x80, crtest::kLink, 7});
    r.obj({"new.o", oid(3), oid(80), {}, 0, 0x20, crtest::kFile, 23});
    r.obj({"noncrit.h", oid(4), oid(80), oid(104), 0, 0x100});
    r.fs_predef("/usr/include/stdio.h");
    ASSERT_EQ(cr_utl_enter_cr_in_ft(ft_, 0, nullptr, r.get()), 0);
    std::vector<std::string> got;
    for (const cr_utl_ft_group_t *g : groups(1)) got.push_back(g->leaf);
    // The order of the groups is not under test here, so both lists are sorted before they are
    // compared.
    std::sort(got.begin(), got.end());
    std::vector<std::string> want = c.names;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << "flags " << std::hex << c.flags << " pattern "
                         << (c.pattern != nullptr ? c.pattern : "-");
    int other = 0;
    (void)cr_utl_get_non_mfs_groups(ft_, nullptr, 2, &other);
    EXPECT_EQ(other > 0, c.outside) << "flags " << std::hex << c.flags;
    // The next make() would overwrite the pointer and lose this table.
    cr_utl_destroy_flattable(&ft_);
  }
}

TEST_F(CrFlat, VobPositionPastTheListIsSkipped) {
  make(0, nullptr, 0);
  crtest::Record r;
  files(r, {{"x.c", 1}});
  // The record lists one VOB, so 0 is the only valid position; 3 is reported and the object
  // skipped.
  r.obj({"far.c", oid(5), oid(80), oid(105), 3, 0x1});
  // 0xffff is skipped as well, but without a message.
  r.obj({"nowhere", oid(6), {}, {}, 0xffff, 0x1});
  cmtest::Output out;
  ASSERT_EQ(cr_utl_enter_cr_in_ft(ft_, 0, nullptr, r.get()), 0);
  EXPECT_THAT(out.text(), HasSubstr("Object references VOB not recorded in CR:"));
  EXPECT_THAT(out.text(), HasSubstr("far.c <vob_index=3> "));
  EXPECT_THAT(out.text(), Not(HasSubstr("nowhere")));
  // Only src and x.c were entered; skipping the other two did not fail the call.
  EXPECT_EQ(groups().size(), 2u);
}

}  // namespace cr_flat_test
}  // namespace
