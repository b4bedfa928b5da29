// The configuration-record tables without servers: name tables of each order, the second pass
// over a directory version met twice, positions past the count, interned texts, view hints,
// view-relative pathnames and the order of file-object records.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cm/cm_cr.h"
#include "cm/cr_utl.h"
#include "cm_support.h"
#include "cr_fixture.h"
#include "nt/ntregy.h"
#include "tbs/tbs_ident.h"
#include "tbs/tbs_pname.h"

namespace {
namespace cr_tbl_test {

using crtest::Obj;
using crtest::oid;
using ::testing::HasSubstr;

// Gives each test its own shared table, built in an area under a scratch directory, with the
// product home pointed at C:\P first. The table is made from the area, so it is destroyed before
// the area is deleted. The tests build records in memory, create name tables over them and compare
// the texts that come back.
class CrTables : public cmtest::WorkDirTest {
 protected:
  // A failed assertion here skips the test body, but TearDown still runs, possibly with table_ or
  // area_ still null.
  void SetUp() override {
    WorkDirTest::SetUp();
    host().write_file("drive_c/P/var/config/.keep", "");
    ASSERT_EQ(ntregy_set_param(NTREGY_PARAM_PRODUCT_HOME, "C:\\P", nullptr), 0);
    area_ = stg_create_area(4000);
    table_ = cr_utl_create_shared_tables(area_, dir_.c_str(), nullptr, 0, nullptr);
    ASSERT_NE(table_, nullptr);
  }
  void TearDown() override {
    cr_utl_destroy_shared_tables(&table_);
    stg_delete_area(&area_);
    WorkDirTest::TearDown();
  }
  // Joins the contents of every file in the host's eventlog directory; a directory that does not
  // exist yet reads as an empty log.
  std::string event_log() {
    std::string all;
    const std::string dir = host().path() + "/eventlog";
    if (!std::filesystem::exists(dir)) return all;
    // The iteration order is unspecified, so callers should look for a piece of text and not
    // compare the whole.
    for (const auto &entry : std::filesystem::directory_iterator(dir))
      all += qltest::read_file(entry.path().string());
    return all;
  }
  // Returns one entry per object, in the record's present order. A null result becomes "(null)",
  // since a std::string must not be built from a null pointer. Each text is copied out before the
  // next turn reuses buf.
  std::vector<std::string> pathnames(cr_utl_nametable_t *n, const tbs_cr_t *cr) {
    std::vector<std::string> out;
    char buf[1024];
    for (unsigned i = 0; i < cr->obj_count; ++i) {
      const char *pn = cr_utl_get_pn(n, cr, i, sizeof buf, buf);
      out.push_back(pn != nullptr ? pn : "(null)");
    }
    return out;
  }

  stg_area_t area_ = nullptr;
  cr_utl_shared_table_t *table_ = nullptr;
};

// A directory version met a second time under a parent without a version mark renames its
// subtree after the later occurrence; parents that cannot be had are "<? ? ?>".
TEST_F(CrTables, ParentsAndTheSecondPass) {
  // src is met twice, at index 0 without a parent and at index 6 under alt. So x.c at index 1,
  // listed before the second meeting, still ends as "<\a>\alt\src2\x.c", and sub and f follow. The
  // entry at index 0 itself keeps "<\a>\src".
  const tbs_oid_t src = oid(1), alt = oid(2), sub = oid(3);
  crtest::Record r;
  r.vob("\\a", oid(100), oid(101));
  r.obj({"src", src, {}, {}, 0, 0, crtest::kDir});
  r.obj({"x.c", oid(10), src});
  r.obj({"y/z", oid(11), src});
  // The VOB index 0xffff lies outside the record's single VOB, and the next object names a parent,
  // oid(99), that the record does not hold. Both end under "<? ? ?>".
  r.obj({"q", oid(12), {}, {}, 0xffff});
  r.obj({"w", oid(13), oid(99)});
  r.obj({"alt", alt, {}, {}, 0, 0, crtest::kDir});
  r.obj({"src2", src, alt, {}, 0, 0, crtest::kDir});
  r.obj({"sub", sub, src, {}, 0, 0, crtest::kDir});
  r.obj({"f", oid(14), sub});
  tbs_cr_t *cr = r.get();
  cr_utl_nametable_t *n = cr_utl_create_nametable(STG_AREA_HEAP, table_, cr, 0);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(cr_utl_get_shared_table(n), table_);
  EXPECT_EQ(pathnames(n, cr),
            (std::vector<std::string>{"<\\a>\\src", "<\\a>\\alt\\src2\\x.c",
                                      "<\\a>\\alt\\src2\\y\\z", "<? ? ?>\\q", "<? ? ?>\\w",
                                      "<\\a>\\alt", "<\\a>\\alt\\src2", "<\\a>\\alt\\src2\\sub",
                                      "<\\a>\\alt\\src2\\sub\\f"}));
  // Texts come from the table: one pointer per text.
  EXPECT_EQ(cr_utl_get_parent_dir(n, 1), cr_utl_get_parent_dir(n, 2));
  // Compares addresses, not characters: entering a text that the table already holds must give
  // back the pointer the name table uses.
  EXPECT_EQ(cr_utl_get_parent_dir(n, 3), cr_utl_enter_shared_strtable(table_, "<? ? ?>"));
  // Past the count: logged, no text.
  char buf[1024];
  // Nine objects take indexes 0 to 8, so 9 is the first one out of range.
  EXPECT_EQ(cr_utl_get_parent_dir(n, 9), nullptr);
  EXPECT_EQ(cr_utl_get_pn(n, cr, 9, sizeof buf, buf), nullptr);
  EXPECT_THAT(event_log(), HasSubstr("CR object index 9 exceeds bounds of CR name table."));
  // Takes the address of the pointer and leaves it null.
  cr_utl_destroy_nametable(&n);
  EXPECT_EQ(n, nullptr);

  // The same version under a version-extended parent does not rename anything.
  char mark[64];
  tbs_version_ext_pname_sil(mark, "", "", 1);
  crtest::Record v;
  v.vob("\\a", oid(100), oid(101));
  v.obj({"src", src, {}, {}, 0, 0, crtest::kDir});
  // The mark sits inside the parent's name. The second src below it therefore leaves the first
  // place standing, and k reads "<\a>\src\k" instead of moving under this parent.
  v.obj({std::string("e") + mark + "x", alt, {}, {}, 0, 0, crtest::kDir});
  v.obj({"src", src, alt, {}, 0, 0, crtest::kDir});
  v.obj({"k", oid(20), src});
  cr = v.get();
  n = cr_utl_create_nametable(area_, table_, cr, 0);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(pathnames(n, cr)[3], "<\\a>\\src\\k");
  cr_utl_destroy_nametable(&n);
}

TEST_F(CrTables, OrdersReorderTheRecordAndWhatPointsIntoIt) {
  crtest::Record r;
  r.vob("\\a", oid(100), oid(101)).vob("\\b", oid(200), oid(201));
  // The fourth value is the element oid and the fifth the VOB index. Order 1 thus sorts by (0,51),
  // (0,52), (1,53), which gives mid, alpha, zeta.
  r.obj({"zeta", oid(1), {}, oid(53), 1});
  r.obj({"alpha", oid(2), {}, oid(52), 0, 0, crtest::kLink});
  r.obj({"mid", oid(3), {}, oid(51), 0});
  // The number is the object's index as added. When order 1 moves zeta from 0 to 2, the index kept
  // in its link entry has to change with it, or the text would name another object.
  r.slink("to-alpha", 1).slink("to-zeta", 0);
  r.var("V=2").var("A=1");
  // Only /usr/b has a second name. Sorting by that name where present compares "/a", "/usr/c" and
  // "/usr/z".
  r.fs_predef("/usr/z").fs_predef("/usr/b", "/a").fs_predef("/usr/c");
  struct Case {
    int order;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {0, {"zeta", "alpha", "mid"}},
      {1, {"mid", "alpha", "zeta"}},  // by VOB, then element oid
      {2, {"alpha", "mid", "zeta"}},  // by pathname
  };
  for (const Case &k : cases) {
    // Creating a name table reorders the record in place, so each order starts from a fresh copy.
    crtest::Record copy = r;
    tbs_cr_t *cr = copy.get();
    cr_utl_nametable_t *n = cr_utl_create_nametable(STG_AREA_HEAP, table_, cr, k.order);
    ASSERT_NE(n, nullptr);
    std::vector<std::string> names;
    for (unsigned i = 0; i < cr->obj_count; ++i) names.push_back(cr->objs[i]->name);
    EXPECT_EQ(names, k.names) << k.order;
    // Each link text still names its object; the entries follow the record.
    for (uint32_t i = 0; i < cr->slink_count; ++i) {
      const std::string text = cr->slinks[i]->text;
      EXPECT_EQ("to-" + std::string(cr->objs[cr->slinks[i]->index]->name), text) << k.order;
    }
    char buf[1024];
    EXPECT_STREQ(cr_utl_get_pn(n, cr, 0, sizeof buf, buf),
                 ((k.names[0] == "zeta" ? "<\\b>\\" : "<\\a>\\") + k.names[0]).c_str());
    // Order 0 leaves variables and predefined files as added; both other orders sort the
    // variables, so "A=1" comes first.
    if (k.order == 0) {
      EXPECT_STREQ(cr->vars[0], "V=2");
      EXPECT_STREQ(cr->fs_predefs[0]->pname, "/usr/z");
    } else {
      EXPECT_STREQ(cr->vars[0], "A=1");
    }
    if (k.order == 2) {
      EXPECT_STREQ(cr->fs_predefs[0]->pname, "/usr/b");  // by its VPATH name "/a"
      EXPECT_STREQ(cr->fs_predefs[1]->pname, "/usr/c");
      EXPECT_STREQ(cr->fs_predefs[2]->pname, "/usr/z");
    }
    cr_utl_destroy_nametable(&n);
  }
}

// A decoded record may hold an empty place among its objects: every order passes it by.
TEST_F(CrTables, AnEmptyPlaceAmongTheObjects) {
  for (int order = 0; order <= 2; ++order) {
    crtest::Record r;
    r.vob("\\a", oid(100), oid(101));
    r.obj({"d", oid(1), {}, {}, 0, 0, crtest::kDir});
    r.obj({"gone", oid(2), oid(1)});
    r.obj({"f", oid(3), oid(1)});
    // The same oid as index 0, now below f, which itself lies below that directory.
    r.obj({"d", oid(1), oid(3), {}, 0, 0, crtest::kDir});  // met twice: the second pass runs
    tbs_cr_t *cr = r.get();
    // Cleared after the record is built, so obj_count still counts the place and loops over the
    // objects meet a null pointer.
    cr->objs[1] = nullptr;
    cr_utl_nametable_t *n = cr_utl_create_nametable(STG_AREA_HEAP, table_, cr, order);
    ASSERT_NE(n, nullptr) << order;
    const std::vector<std::string> pns = pathnames(n, cr);
    // Counts instead of checking a position, because an order may move the empty place. The other
    // three objects must still have names.
    EXPECT_EQ(std::count(pns.begin(), pns.end(), "(null)"), 1) << order;
    cr_utl_destroy_nametable(&n);
    int count = -1;
    tbs_cr_dep_hash_t *hashes = nullptr;
    cr_utl_dep_hash_array_t *a = nullptr;
    // Collecting the dependency hashes walks the same record and must also get past the empty
    // place.
    ASSERT_EQ(cm_cr_get_dep_hashes(cr, STG_AREA_HEAP, &count, &hashes, &a), 0);
    cr_utl_destroy_dep_hash_array(a);
  }
}

TEST_F(CrTables, VobsViewsAndTexts) {
  crtest::Record r;
  tbs_uuid_t view{};
  view.time_low = 0x77;
  r.vob("\\a", oid(100), oid(101)).view(view, "h:p:q");
  tbs_cr_t *cr = r.get();
  EXPECT_EQ(cr_utl_enter_shared_vobs_and_views(table_, cr), 0);
  EXPECT_NE(cr_utl_enter_shared_vobs_and_views(table_, cr), 0);  // the view is listed
  // A non-null dummy, so that the null seen afterwards must have been written by the lookup.
  vobh_t h = reinterpret_cast<vobh_t>(1);
  const tbs_oid_t a = oid(100), other = oid(300);
  EXPECT_STREQ(cr_utl_lookup_shared_vob(table_, &a, &h), "<\\a>");  // not mounted here
  EXPECT_EQ(h, nullptr);
  h = reinterpret_cast<vobh_t>(1);
  // An oid that was never entered gets a fixed text, not a null pointer.
  EXPECT_STREQ(cr_utl_lookup_shared_vob(table_, &other, &h), "<vob-pn-unknown>");
  EXPECT_EQ(h, nullptr);
  const char *one = cr_utl_enter_shared_strtable(table_, "text");
  // The text comes from another buffer, so equal pointers show that the table matches by content
  // and not by address.
  EXPECT_EQ(cr_utl_enter_shared_strtable(table_, std::string("text").c_str()), one);
  // Contact off: no handle, and nothing was tried.
  cr_utl_set_can_contact_shared_views(table_, 0);
  EXPECT_EQ(cr_utl_get_view_server_handle(table_, &view), nullptr);
  EXPECT_FALSE(cr_utl_getcwd(table_)[0] == '\0');

  const struct {
    const char *hint, *host, *path;
  } hints[] = {{"h:p:q", "h", "p:q"}, {"p", "", "p"}, {":x", "", "x"}, {"", "", ""}};
  // The hint splits at its first colon: "h:p:q" gives "h" and "p:q". Without a colon the whole
  // hint is the path, and the host is an empty string, not null.
  for (const auto &k : hints) {
    char *host = nullptr, *path = nullptr;
    cr_utl_burst_view_hint_pn(k.hint, area_, &host, &path);
    ASSERT_NE(host, nullptr);
    EXPECT_STREQ(host, k.host) << k.hint;
    EXPECT_STREQ(path, k.path) << k.hint;
  }
  // A writable array, since the separators are replaced in place.
  char text[] = "a/b\\c/d";
  cr_utl_ppn_decanon(text);
  EXPECT_STREQ(text, "a\\b\\c\\d");
  cr_utl_ppn_decanon(nullptr);
}

TEST_F(CrTables, ViewRelativePathnamesOfGivenObjects) {
  vobh_t vob = reinterpret_cast<vobh_t>(1);  // named with its pathname: never asked
  char out[1024];
  // The leaf alone has as many characters as out has bytes, which leaves no room for the
  // terminator.
  const std::string long_leaf(1024, 'l');
  // A closing "\." drops away before the leaf is added: "\a\d\." with "f" gives "\a\d\f", and
  // "x\." with an empty leaf gives "x".
  const struct {
    const char *object_pn, *leaf;
    tbs_status_t st;
    const char *want;
  } cases[] = {
      {"x\\.", "", 0, "x"},
      {"\\a\\d\\.", "f", 0, "\\a\\d\\f"},
      {"\\a\\d", long_leaf.c_str(), TBS_ST_ENAMETOOLONG, nullptr},
  };
  for (const auto &k : cases) {
    const tbs_status_t st =
        cr_utl_abspname_to_viewrel(nullptr, vob, 7, k.leaf, k.object_pn, "v", 0, sizeof out, out);
    EXPECT_EQ(st, k.st) << k.object_pn;
    if (k.want != nullptr && st == 0) {
      EXPECT_STREQ(out, k.want) << k.object_pn;
    }
  }
  // "\a\d" is four characters and needs five bytes with its terminator, so a size of 4 is one
  // short.
  EXPECT_EQ(cr_utl_abspname_to_viewrel(nullptr, vob, 7, "", "\\a\\d", "v", 0, 4, out),
            TBS_ST_ENAMETOOLONG);
  // The view's root prefix goes.
  char root[1024];
  ASSERT_EQ(tbs_view_root(root, "v"), 0);
  const std::string in_view = std::string(root) + "\\a\\x";
  ASSERT_EQ(cr_utl_abspname_to_viewrel(nullptr, vob, 7, "", in_view.c_str(), "v", 0, sizeof out,
                                       out),
            0);
  EXPECT_STREQ(out, "\\a\\x");
}

TEST(CrFsObjs, CompareOrder) {
  uint32_t big = 9, small = 1;
  using K = cr_utl_fs_obj_key_t;
  // A key holds a pointer to its number, a second value, the low and high halves of the time, and
  // the last number. In the third case a has the earlier time yet sorts later, because its number
  // is smaller: the number outweighs the time. In the first, equal times give 0 although the
  // numbers differ.
  const struct {
    K a, b;
    int want;
  } cases[] = {
      {{&big, 0, 5, 0, 3}, {&small, 1, 5, 0, 3}, 0},     // same time and last number
      {{&big, 0, 5, 0, 3}, {&small, 0, 6, 0, 3}, -1},    // the larger number first
      {{&small, 0, 5, 0, 3}, {&big, 0, 6, 0, 3}, 1},
      {{&big, 0, 9, 0, 2}, {&big, 0, 1, 0, 3}, -1},      // then the smaller last number
      {{&big, 0, 9, 0, 3}, {&big, 0, 1, 0, 3}, 1},       // then the smaller time
      {{&big, 0, 1, -1, 3}, {&big, 0, 0, 0, 3}, -1},     // the high half is signed
      {{&big, 0, 0xffffffffu, 0, 3}, {&big, 0, 1, 0, 3}, 1},  // the low half is not
  };
  for (const auto &k : cases) {
    EXPECT_EQ(cr_utl_compare_fs_objs(&k.a, &k.b), k.want);
    // Swapping the keys must flip the sign, as a sort relies on both directions agreeing; a result
    // of 0 stays 0.
    EXPECT_EQ(cr_utl_compare_fs_objs(&k.b, &k.a), -k.want);
  }
}

}  // namespace cr_tbl_test
}  // namespace
