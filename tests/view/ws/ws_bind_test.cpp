// The bound view of the stand-in view server: the compiled spec the config spec writer makes,
// read by the binding's own reader, and the tree a reload builds from a database VOB as the
// rules select it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cfs_priv.h"
#include "cm/cfs.h"
#include "testbed/view/view_bind.h"
#include "testbed/vobdb/fixture.h"
#include "testbed/vobdb/model.h"

namespace {

using testbed::BoundRule;

class WsBind : public ::testing::Test {
 protected:
  void SetUp() override {
    const char *tmp = std::getenv("TMPDIR");
    char templ[256];
    std::snprintf(templ, sizeof templ, "%s/bindXXXXXX", tmp != nullptr ? tmp : "/tmp");
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
  }
  void TearDown() override {
    testbed::unbind_all();
    std::filesystem::remove_all(dir_);
  }
  static tbs_status_t no_snapshot(const tbs_uuid_t *, int *is_ws) {
    *is_ws = 0;
    return 0;
  }
  // The compiled form the config spec writer makes of `spec`, or "" when it does not parse.
  std::string compiled(const std::string &spec) {
    const std::string text = dir_ + "/config_spec", out = dir_ + "/.compiled_spec";
    std::ofstream(text) << spec;
    tbs_uuid_t u{};
    cfs_t *cfs = nullptr;
    cm::set_is_ws_uuid(no_snapshot);
    if (cfs_parse(text.c_str(), &u, &cfs) != 0 || cfs == nullptr) return "";
    const tbs_status_t st = cfs_save_compiled(cfs, out.c_str());
    cfs_free(&cfs);
    if (st != 0) return "";
    std::ifstream in(out);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string dir_;
};

TEST_F(WsBind, ReadsTheRulesItModelsAndRefusesTheOthers) {
  struct Case {
    const char *spec;
    bool ok;
    BoundRule::Pattern pattern;
    const char *text;
    BoundRule::Select select;
    const char *branch_or_label;
    int64_t version;
  };
  using P = BoundRule::Pattern;
  using S = BoundRule::Select;
  const Case cases[] = {
      {"element * /main/LATEST\n", true, P::any, "", S::version, "main", -1},
      {"element ... /main/dev/4\n", true, P::below, "", S::version, "dev", 4},
      {"element *.c REL_1\n", true, P::leaf, "*.c", S::label, "REL_1", -1},
      {"element sub/leaf CHECKEDOUT\n", true, P::path, "sub/leaf", S::checkedout, "", -1},
      {"element sub/... -none\n", true, P::below, "sub", S::none, "", -1},
      {"element -file * -error\n", true, P::any, "", S::error, "", -1},
      {"element * /main/LATEST -time 1-Jan-2020\n", false, P::any, "", S::none, "", -1},
      {"time 1-Jan-2020\nelement * /main/LATEST\nend time\n", false, P::any, "", S::none, "", -1},
      {"element -eltype text_file * /main/LATEST\n", false, P::any, "", S::none, "", -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.spec);
    const std::string text = compiled(c.spec);
    ASSERT_FALSE(text.empty());
    std::vector<BoundRule> rules;
    std::string why;
    const tbs_status_t st = testbed::read_bound_spec(text, &rules, &why);
    if (!c.ok) {
      EXPECT_EQ(st, TBS_ST_ERROR);
      EXPECT_FALSE(why.empty());
      continue;
    }
    ASSERT_EQ(st, 0) << why;
    ASSERT_EQ(rules.size(), 1u);
    const BoundRule &r = rules[0];
    EXPECT_EQ(r.number, 1);
    EXPECT_EQ(r.pattern, c.pattern);
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(r.select, c.select);
    EXPECT_EQ(r.select == S::label ? r.label : r.branch, c.branch_or_label);
    EXPECT_EQ(r.version, c.version);
  }
  std::vector<BoundRule> rules;
  std::string why;
  // A -config selection names derived objects of a VOB, which the writer needs to resolve;
  // its line is written here as the writer lays it out.
  EXPECT_EQ(testbed::read_bound_spec("12\nx\n1\n1 1 1:* 0.0.0 0 0 0 0 0 0 0 0 0 0: 0: 0: 7 3:x.o\n"
                                     "1 0 0\n", &rules, &why), TBS_ST_ERROR);
  EXPECT_EQ(testbed::read_bound_spec("11\nx\n0\n", &rules, &why), TBS_ST_ERROR);
  EXPECT_EQ(testbed::read_bound_spec("12\nx\n2\n", &rules, &why), TBS_ST_ERROR);
}

// A VOB whose root holds a.c (main 0..2, dev 0..1 from main 1, REL on main 1), sub/leaf and a
// link "lnk" -> sub\leaf; the view of uuid 7 bound to it with its storage at dir_.
struct BoundVob {
  vobdb::Model db;
  vobdb::Vob &vob = db.add_vob("/vobs/b");
  vobdb::Fixture f{vob};
  vobdb::Fixture::Element a, sub, leaf;
  db_dbid_t dev = 0, rel1 = 0, ckout = 0;
  testbed::ViewModel model;
  testbed::View *view = nullptr;

  explicit BoundVob(const std::string &storage) {
    vobdb::Fixture::Root root = f.vob_root();
    a = f.element("a.c", 3);
    dev = f.branch(a.versions[1], "dev");
    f.version(dev);
    f.version(dev);
    sub = f.dir_element("sub");
    leaf = f.element("leaf", 2);
    f.entry(root.root.versions[0], "a.c", a.element);
    f.entry(root.root.versions[0], "sub", sub.element);
    f.entry(root.root.versions[0], "lnk", f.slink("sub\\leaf"));
    f.entry(sub.versions[0], "leaf", leaf.element);
    const db_dbid_t rel = f.type(30, "REL");
    vob.types.labels[rel] = {a.versions[1]};
    rel1 = a.versions[1];
    testbed::View v;
    v.uuid.time_low = 7;
    v.host_path = storage;
    view = &model.add(v);
    testbed::ViewFixture(model).bind(v.uuid, vob, "\\b");
  }
  const testbed::ViewObject *at(const std::string &rel) {
    const testbed::ViewObject *o = root();
    size_t from = 0;
    while (o != nullptr && from < rel.size()) {
      const size_t cut = rel.find('/', from);
      const std::string name = rel.substr(from, cut - from);
      const testbed::ViewObject *next = nullptr;
      for (const testbed::ViewEntry &e : o->entries)
        if (e.name == name) next = testbed::ViewModel::object(*view, e.fh);
      o = next;
      from = cut == std::string::npos ? rel.size() : cut + 1;
    }
    return o;
  }
  const testbed::ViewObject *root() {
    for (const auto &[rep, fh] : view->replica_roots) return testbed::ViewModel::object(*view, fh);
    return nullptr;
  }
  db_dbid_t selected(const std::string &rel) {
    const testbed::ViewObject *o = at(rel);
    if (o == nullptr) return 0;
    const vobdb::Object *v = vob.find_oid(o->vstat.obj_oid);
    return v != nullptr ? v->dbid : 0;
  }
};

TEST_F(WsBind, EachReloadSelectsFromTheVobAsTheCompiledSpecSays) {
  BoundVob b(dir_);
  b.ckout = b.f.checkout(b.dev, b.f.object(vobdb::kMtypeVob));
  struct Want {
    const char *spec;
    db_dbid_t a, leaf;  // 0: not in its directory
    bool root = true;
  };
  const db_dbid_t dev1 = b.vob.find(b.dev)->children.back();
  const db_dbid_t leaf0 = b.leaf.versions[0], leaf1 = b.leaf.versions[1];
  const Want wants[] = {
      {"element * /main/LATEST\n", b.a.versions[2], leaf1},
      {"element a.c /main/1\nelement * /main/LATEST\n", b.a.versions[1], leaf1},
      {"element a.c /main/dev/LATEST\nelement * /main/LATEST\n", dev1, leaf1},
      {"element * REL\nelement * /main/0\n", b.rel1, leaf0},
      {"element a.c CHECKEDOUT\nelement * /main/LATEST\n", b.ckout, leaf1},
      {"element sub/... -none\nelement * /main/LATEST\n", b.a.versions[2], 0},
      {"element -file a.c -error\nelement * /main/LATEST\n", 0, leaf1},
      {"element -directory * /main/LATEST\n", 0, 0},
      {"element * /main/9\n", 0, 0, false},
  };
  for (const Want &w : wants) {
    SCOPED_TRACE(w.spec);
    ASSERT_FALSE(compiled(w.spec).empty());
    ASSERT_EQ(testbed::reload_bound(*b.view), 0);
    ASSERT_EQ(b.root() != nullptr, w.root);
    if (!w.root) continue;
    EXPECT_EQ(b.selected("a.c"), w.a);
    EXPECT_EQ(b.selected("sub/leaf"), w.leaf);
  }
}

TEST_F(WsBind, TheBoundTreeAnswersTextsAndARefusedSpecKeepsIt) {
  BoundVob b(dir_);
  ASSERT_FALSE(compiled("element * /main/LATEST\n").empty());
  ASSERT_EQ(testbed::reload_bound(*b.view), 0);
  const testbed::ViewObject *leaf = b.at("sub/leaf");
  ASSERT_NE(leaf, nullptr);
  EXPECT_EQ(leaf->vstat.mtype, 8);
  EXPECT_EQ(leaf->vstat.fstat.type, 1u);
  EXPECT_EQ(leaf->word, 1u);  // the rule that selected it
  EXPECT_EQ(leaf->texts.at("gpath1"), "\\sub\\leaf");
  EXPECT_EQ(leaf->texts.at("gpath2"), "\\b\\sub\\leaf");
  EXPECT_EQ(leaf->fhandle.words[4], testbed::kBoundMark);
  const testbed::ViewObject *lnk = b.at("lnk");
  ASSERT_NE(lnk, nullptr);
  EXPECT_EQ(lnk->vstat.mtype, 7);
  EXPECT_EQ(lnk->texts.at("link"), "sub\\leaf");
  EXPECT_EQ(b.root()->vstat.mtype, 3);
  EXPECT_EQ(b.root()->texts.at("gpath1"), "");
  const size_t objects = b.view->objects.size();

  // A second reload replaces the tree rather than adding to it.
  ASSERT_EQ(testbed::reload_bound(*b.view), 0);
  EXPECT_EQ(b.view->objects.size(), objects);
  EXPECT_EQ(b.view->replica_roots.size(), 1u);

  ASSERT_FALSE(compiled("element * /main/LATEST -time 1-Jan-2020\n").empty());
  EXPECT_EQ(testbed::reload_bound(*b.view), TBS_ST_ERROR);
  EXPECT_EQ(b.selected("a.c"), b.a.versions[2]);
  std::filesystem::remove(dir_ + "/.compiled_spec");
  EXPECT_EQ(testbed::reload_bound(*b.view), TBS_ST_ERROR);

  // An unbound view is left to its seeds.
  testbed::unbind_all();
  ASSERT_FALSE(compiled("element * /main/0\n").empty());
  EXPECT_EQ(testbed::reload_bound(*b.view), 0);
  EXPECT_EQ(b.selected("a.c"), b.a.versions[2]);
}

}  // namespace
