// Dependency hashes of records, their descriptor, build-script lists and arrays, the
// build-scripts hash and the folding of continuation lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm/cm_cr.h"
#include "cm/cr_utl.h"
#include "cm_support.h"
#include "cr_fixture.h"
#include "ks/strutl_cvt.h"

namespace {
namespace cr_dep_test {

using crtest::Obj;
using crtest::oid;
using ::testing::HasSubstr;

// Builds small records and scripts in memory and checks the values derived from them: hash pairs
// for dependencies, the growing descriptor that holds them beside their details, lists and arrays
// of script lines, the hash over those lines, and folded command lines. The expected dependency
// pairs are computed from the same OIDs and names that the records carry, so they need no fixed
// constants. Descriptors, lists, arrays and folded lines are given back by the test that received
// them.
struct Pair {
  uint32_t elem, ver;
  bool operator==(const Pair &o) const { return elem == o.elem && ver == o.ver; }
};

Pair version_pair(int elem, int ver) {
  const tbs_oid_t e = oid(elem), v = oid(ver);
  return {tbs_oid_to_hash32(&e), tbs_oid_to_hash32(&v)};
}
// A derived object has no element to hash, so its name, hashed from 0, takes that place.
Pair do_pair(const char *name, int ver) {
  const tbs_oid_t v = oid(ver);
  return {strutl_str_to_hash32(0, name), tbs_oid_to_hash32(&v)};
}

// Only files and links read by the step (in makefile or accessed), not made by it, that are
// versions of elements or referenced derived objects; in record order.
TEST(CrDepHashes, SelectedObjectsInRecordOrder) {
  crtest::Record r;
  r.obj({"a.c", oid(1), {}, oid(101), 0, 0x1, crtest::kFile});           // in makefile
  r.obj({"dir", oid(2), {}, oid(102), 0, 0x1, crtest::kDir});            // a directory
  r.obj({"lib.o", oid(3), {}, {}, 0, 0x2 | 0x40, crtest::kFile});         // referenced DO
  r.obj({"new.o", oid(4), {}, oid(104), 0, 0x1 | 0x20, crtest::kFile});  // made by the step
  r.obj({"b.h", oid(5), {}, oid(105), 0, 0x4, crtest::kFile});           // read only
  r.obj({"priv", oid(6), {}, {}, 0, 0x2, crtest::kFile});                 // no element
  r.obj({"ln", oid(7), {}, oid(107), 0, 0x2, crtest::kLink});            // a link
  tbs_cr_t *cr = r.get();
  int count = -1;
  tbs_cr_dep_hash_t *hashes = nullptr;
  cr_utl_dep_hash_array_t *a = nullptr;
  ASSERT_EQ(cm_cr_get_dep_hashes(cr, STG_AREA_HEAP, &count, &hashes, &a), 0);
  std::vector<Pair> got;
  // pdep_hash carries the element or name half of a pair, script_hash the version half.
  for (int i = 0; i < count; ++i) got.push_back({hashes[i].pdep_hash, hashes[i].script_hash});
  // Seven objects leave three. b.h drops out because 0x4 alone does not select it, and priv
  // because it has neither an element nor the 0x40 of lib.o.
  EXPECT_EQ(got, (std::vector<Pair>{version_pair(101, 1), do_pair("lib.o", 3),
                                    version_pair(107, 7)}));
  // details[] runs parallel to hashes[], so entry 1 is lib.o; kind 1 marks a derived object, whose
  // element OID is null.
  EXPECT_EQ(a->details[1].kind, 1);
  EXPECT_TRUE(crtest::same(a->details[1].elem_oid, TBS_OID_NULL));
  EXPECT_STREQ(a->details[2].name, "ln");
  cr_utl_destroy_dep_hash_array(a);

  // Nothing selected: an empty descriptor that takes entries.
  crtest::Record empty;
  // count still holds 3 and a still points to the destroyed descriptor, so the 0 and the usable
  // descriptor below can only come from this call.
  ASSERT_EQ(cm_cr_get_dep_hashes(empty.get(), STG_AREA_HEAP, &count, &hashes, &a), 0);
  EXPECT_EQ(count, 0);
  ASSERT_NE(a, nullptr);
  // A capacity of 0 could not grow by doubling, so an empty selection still gets room for one
  // entry.
  EXPECT_EQ(a->max_num_deps, 1);
  cr_utl_destroy_dep_hash_array(a);
}

TEST(CrDepHashes, GrowthDoublesAndACloneKeepsCapacityAndCount) {
  stg_area_t area = stg_create_area(512);
  // Heap and area storage have to behave alike. Both descriptors are destroyed inside the loop,
  // before the area itself goes.
  for (stg_area_t where : {STG_AREA_HEAP, area}) {
    cr_utl_dep_hash_array_t *a = cr_utl_new_dep_hash_array(2, where);
    ASSERT_NE(a, nullptr);
    tbs_cr_mfs_obj_desc_t d{};
    std::vector<int> caps;
    for (int i = 0; i < 5; ++i) {
      d.ver_oid = oid(i);
      const tbs_oid_t e = oid(50 + i);
      // The name is a temporary that dies with this statement, so the descriptor has to keep its
      // own copy for the later check of "n4".
      cr_utl_add_dep_hash(a, nullptr, ("n" + std::to_string(i)).c_str(), &e, &d);
      caps.push_back(a->max_num_deps);
    }
    // Capacity doubles only when an entry finds no room: the third add takes 2 to 4 and the fifth
    // takes 4 to 8.
    EXPECT_EQ(caps, (std::vector<int>{2, 2, 4, 4, 8}));
    cr_utl_dep_hash_array_t *c = cr_utl_clone_dep_hash_array(a);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->max_num_deps, 8);
    EXPECT_EQ(c->count, 5);
    EXPECT_STREQ(c->details[4].name, "n4");
    EXPECT_NE(c->details[4].name, a->details[4].name);
    int count = 0;
    tbs_cr_dep_hash_t *hashes = nullptr;
    cr_utl_get_dep_hash_array(c, &count, &hashes);
    EXPECT_EQ(count, 5);
    // Entry 3 was added with element 50 + 3 and version 3.
    EXPECT_EQ(hashes[3].pdep_hash, version_pair(53, 3).elem);
    cr_utl_destroy_dep_hash_array(c);
    cr_utl_destroy_dep_hash_array(a);
  }
  stg_delete_area(&area);
  cr_utl_destroy_dep_hash_array(nullptr);
}

TEST(CrDepHashes, DumpLines) {
  cr_utl_dep_hash_array_t *a = cr_utl_new_dep_hash_array(4, STG_AREA_HEAP);
  tbs_cr_mfs_obj_desc_t d{};
  d.ver_oid = oid(1);
  const tbs_oid_t e = oid(2);
  cr_utl_add_dep_hash(a, nullptr, "a.c", &e, &d);
  d.ver_oid = oid(3);
  cr_utl_add_do_dep_hash(a, nullptr, "x.o", &d);
  std::string text;
  {
    cmtest::Output out;
    cr_utl_dump_dep_hash_array(a);
    text = out.text();
  }
  char v1[64], e1[64], v3[64];
  tbs_oid_to_str(&a->details[0].obj_oid, v1);
  tbs_oid_to_str(&e, e1);
  tbs_oid_to_str(&a->details[1].obj_oid, v3);
  const std::vector<std::string> lines = {
      "Max deps = 4\n", "Curr deps = 2\n", "----- dep hashes -----\n", "000. version\n",
      "  elem hash=" + std::to_string(a->hashes[0].pdep_hash) + "\n",
      "   ver hash=" + std::to_string(a->hashes[0].script_hash) + "\n",
      std::string("  elem OID: ") + e1 + "\n", std::string("   ver OID: ") + v1 + "\n",
      "001. derived object\n", "  name: x.o\n", std::string("   OID: ") + v3 + "\n"};
  // A search starts behind the previous hit, so the lines must come in this order, but others may
  // stand between them.
  size_t at = 0;
  for (const std::string &l : lines) {
    const size_t found = text.find(l, at);
    EXPECT_NE(found, std::string::npos) << l;
    if (found != std::string::npos) at = found + l.size();
  }
  EXPECT_THAT(text, ::testing::Not(HasSubstr("extended name")));  // no VOB to name it
  cr_utl_destroy_dep_hash_array(a);
}

TEST(CrBuildScripts, ListsArraysAndTheirHash) {
  std::string s1 = "ab\ncc\ntail", s2 = "\n";
  char *scripts[] = {s1.data(), s2.data()};
  list_hdr_t *list = nullptr;
  ASSERT_EQ(cr_utl_get_bs_list_from_bs_array(2, scripts, &list), 0);
  ASSERT_EQ(list_length(list), 2u);
  int n = 0;
  char **array = nullptr;
  ASSERT_EQ(cr_utl_get_bs_array_from_bs_list(list, &n, &array), 0);
  ASSERT_EQ(n, 2);
  EXPECT_STREQ(array[0], "ab\ncc\n");  // the line without a newline is not taken
  EXPECT_STREQ(array[1], "\n");
  EXPECT_EQ(cr_utl_destroy_bs_array(n, array), 0);
  // The 7 must not enter the result: hashing a list starts the sum afresh.
  uint32_t h = 7;
  ASSERT_EQ(cr_utl_build_scripts_hash(list, &h), 0);
  uint32_t cc = 0;
  // A line is hashed from 0 and the line hashes are added. "cc" gives 99, then 99 + ((99 << 7) ^
  // 99) = 99 + 12771 = 12870, so the script list comes to 12611 + 12870 = 25481.
  for (char c : std::string("cc")) cc = cc + ((cc << 7) ^ uint32_t(c));
  EXPECT_EQ(h, 12611u + cc);  // the empty line adds 0
  EXPECT_EQ(cr_utl_destroy_bs_list(list), 0);

  // "ab" gives 97, then 97 + ((97 << 7) ^ 98) = 97 + 12514 = 12611; the newline is not hashed.
  const struct {
    std::string script;
    uint32_t hash;
  } cases[] = {
      {"ab\n", 12611u},
      {"", 0u},
      {"\x80\n", 0xffffff80u},  // a high-bit character enters as a negative value
  };
  for (const auto &k : cases) {
    std::string s = k.script;
    char *one[] = {s.data()};
    ASSERT_EQ(cr_utl_get_bs_list_from_bs_array(1, one, &list), 0);
    h = 1;
    EXPECT_EQ(cr_utl_build_scripts_hash(list, &h), 0);
    EXPECT_EQ(h, k.hash) << k.script;
    cr_utl_destroy_bs_list(list);
  }
  h = 5;
  // Without a list the value stays as it was, unlike the empty script above, which sets it to 0.
  EXPECT_EQ(cr_utl_build_scripts_hash(nullptr, &h), 0);
  EXPECT_EQ(h, 5u);
}

// A script's lines are an ordinary list of the list module: lines appended and removed through it
// keep their order, and every element and line is freed on its own.
TEST(CrBuildScripts, ScriptLinesTakeListUpdates) {
  const struct {
    std::string script;
    const char *after;  // the first line removed, "z" appended
  } cases[] = {
      {"", "z\n"},
      {"a\n", "z\n"},
      {"a\nb\nc\n", "b\nc\nz\n"},
  };
  for (const auto &k : cases) {
    std::string s = k.script;
    char *one[] = {s.data()};
    list_hdr_t *list = nullptr;
    ASSERT_EQ(cr_utl_get_bs_list_from_bs_array(1, one, &list), 0);
    void *inner = nullptr;
    // An element of the outer list holds the list of one script's lines; with a single script the
    // last element is the only one.
    list_final(list, &inner);
    auto *lines = static_cast<list_hdr_t *>(inner);
    void *first = nullptr;
    // Starting from null gives the first element, or null for the empty script, where there is
    // nothing to remove.
    list_elem_t *e = list_next(lines, nullptr, &first);
    if (e != nullptr) {
      list_remove(lines, e);
      // Removing the element does not free the line it held, so that is done here.
      stg_free(first);
    }
    (void)list_append(lines, stg_strdup("z"));
    int n = 0;
    char **array = nullptr;
    ASSERT_EQ(cr_utl_get_bs_array_from_bs_list(list, &n, &array), 0);
    ASSERT_EQ(n, 1);
    // The appended "z" comes back with a newline: lines are kept without one and the array adds
    // it.
    EXPECT_STREQ(array[0], k.after) << k.script;
    cr_utl_destroy_bs_array(n, array);
    cr_utl_destroy_bs_list(list);
  }
}

TEST(CrBuildScripts, ContinuationLinesFold) {
  const struct {
    const char *line;
    // trim drops the blanks before the backslash, and blank_per_line adds a blank for each empty
    // continued line. The leading blanks of a continuation go in either case.
    int trim, blank_per_line;
    const char *want;
    int different;
  } cases[] = {
      {"ld -r \\\n    x.o", 0, 0, "ld -r  x.o", 1},
      {"ld -r \\\n    x.o", 1, 0, "ld -r x.o", 1},
      {"ld -r x.o", 1, 1, "ld -r x.o", 0},
      {"a \\ \t\n\\\n b", 0, 0, "a  b", 1},      // blanks after the backslash, an empty line
      {"a \\ \t\n\\\n b", 0, 1, "a   b", 1},     // ... which adds its blank
      {"a\\\n\\  \n\\\nb", 1, 1, "a   b", 1},    // each empty line adds one
      {"x\\y \\\nz", 0, 0, "x\\y  z", 1},        // a backslash inside the line stays
      {" \\\nz", 1, 0, "  z", 1},                // the line's first character is kept
  };
  for (const auto &k : cases) {
    int different = -1;
    char *out = nullptr;
    cr_utl_canonicalize_line(k.line, k.trim, k.blank_per_line, &different, &out);
    ASSERT_NE(out, nullptr) << k.line;
    EXPECT_STREQ(out, k.want) << k.line;
    EXPECT_EQ(different, k.different) << k.line;
    // The result is the caller's to free, also when the line came back unchanged.
    stg_free(out);
  }
}

void no_record() {
  int n;
  tbs_cr_dep_hash_t *h;
  cr_utl_dep_hash_array_t *a;
  (void)cm_cr_get_dep_hashes(nullptr, STG_AREA_HEAP, &n, &h, &a);
}
void no_count() {
  crtest::Record r;
  tbs_cr_dep_hash_t *h;
  cr_utl_dep_hash_array_t *a;
  (void)cm_cr_get_dep_hashes(r.get(), STG_AREA_HEAP, nullptr, &h, &a);
}
void no_descriptor() {
  crtest::Record r;
  int n;
  tbs_cr_dep_hash_t *h;
  (void)cm_cr_get_dep_hashes(r.get(), STG_AREA_HEAP, &n, &h, nullptr);
}
void no_line() {
  int d;
  char *c;
  cr_utl_canonicalize_line(nullptr, 0, 0, &d, &c);
}
void no_flag() {
  char *c;
  cr_utl_canonicalize_line("x", 0, 0, nullptr, &c);
}

// The patterns are the text of the asserted expressions, so renaming one of those parameters
// breaks the match.
TEST(CrDepDeath, NullArgumentsFailTheirAssertions) {
  EXPECT_DEATH(no_record(), "cr_p != NULL");
  EXPECT_DEATH(no_count(), "num_dep_hashes != NULL");
  EXPECT_DEATH(no_descriptor(), "dep_hashes_h_p != NULL");
  EXPECT_DEATH(no_line(), "source_line != NULL");
  EXPECT_DEATH(no_flag(), "canonical_is_different != NULL");
}

}  // namespace cr_dep_test
}  // namespace
