// The bound view of the stand-in view server: the compiled spec the config spec writer makes,
// read by the binding's own reader, and the tree a reload builds from a database VOB as the
// rules select it; cleartexts of its versions through the workspace.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "cfs_priv.h"
#include "cm/cfs.h"
#include "nt/unixemu.h"
#include "qlfs/qlfs.h"
#include "tbs/tbs_profile.h"
#include "testbed/qlfs/qlfs_standin.h"
#include "testbed/view/view_bind.h"
#include "testbed/vobdb/fixture.h"
#include "testbed/vobdb/model.h"
#include "testbed/vobdb/vobdb.h"
#include "view/clnt/view_clnt_ctl.h"
#include "view/ws/view_ws_prop.h"
#include "view/ws/ws.h"
#include "view/ws/ws_load.h"
#include "view/ws/ws_lookup.h"
#include "view/ws/ws_name.h"
#include "view/ws/ws_observer.h"
#include "view/ws/ws_wso.h"
#include "vob/api/vob_utl.h"
#include "view_calls.h"
#include "view_fixture.h"
#include "ws_host.h"
#include "ws_lookup_priv.h"
#include "ws_view_seed.h"

namespace {

using ::testing::HasSubstr;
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
    cm::set_is_ws_uuid(nullptr);
    testbed::unbind_all();
    std::filesystem::remove_all(dir_);
  }
  static tbs_status_t no_snapshot(const tbs_uuid_t *, int *is_ws) {
    *is_ws = 0;
    return 0;
  }
  // The compiled form the config spec writer makes of `spec`, or "" when it does not parse.
  // The writer runs in a child: what its libraries set up once per process (the message
  // layer's trace settings among them) must not reach the children of later tests.
  std::string compiled(const std::string &spec) {
    const std::string text = dir_ + "/config_spec", out = dir_ + "/.compiled_spec";
    std::ofstream(text) << spec;
    std::filesystem::remove(out);
    const qltest::ChildResult r = qltest::run_child([&] {
      tbs_uuid_t u{};
      cfs_t *cfs = nullptr;
      cm::set_is_ws_uuid(no_snapshot);
      if (cfs_parse(text.c_str(), &u, &cfs) != 0 || cfs == nullptr) return 1;
      const tbs_status_t st = cfs_save_compiled(cfs, out.c_str());
      cfs_free(&cfs);
      return st != 0 ? 1 : 0;
    });
    if (r.status != 0) return "";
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
  vobdb::Model own;
  vobdb::Vob &vob;
  vobdb::Fixture f{vob};
  vobdb::Fixture::Element a, sub, leaf;
  db_dbid_t dev = 0, rel1 = 0, ckout = 0, root_v0 = 0;
  testbed::ViewModel model;
  testbed::View *view = nullptr;

  // `in`: a VOB of a served database (nullptr: one of the fixture's own).
  explicit BoundVob(const std::string &storage, vobdb::Vob *in = nullptr)
      : vob(in != nullptr ? *in : own.add_vob("/vobs/b")) {
    vobdb::Fixture::Root root = f.vob_root();
    root_v0 = root.root.versions[0];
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

// A find by oid reaches a version the tree does not show (a checkout copies its predecessor's
// cleartext so), the same object each time; an object that is no version, and a view that is
// not bound, find nothing more than the tree.
TEST_F(WsBind, AFindByOidReachesVersionsTheTreeDoesNotShow) {
  BoundVob b(dir_);
  b.vob.containers[9100] = "s/c0";
  b.vob.ver_containers[b.a.versions[0]] = 9100;
  ASSERT_FALSE(compiled("element * /main/LATEST\n").empty());
  ASSERT_EQ(testbed::reload_bound(*b.view), 0);
  tbs_uuid_t zero{};
  tbs_oid_to_uuid(&b.vob.find(b.a.versions[0])->oid, &zero);
  ASSERT_EQ(testbed::ViewModel::by_oid(*b.view, zero), nullptr);
  const testbed::ViewObject *found = testbed::bound_by_oid(*b.view, zero);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->vstat.mtype, 8);
  EXPECT_EQ(found->texts.at("cltxt"), "s\\c0");
  EXPECT_EQ(std::memcmp(&found->vstat.elem_oid, &b.vob.find(b.a.element)->oid, sizeof(tbs_oid_t)),
            0);
  EXPECT_EQ(testbed::bound_by_oid(*b.view, zero), found);
  EXPECT_EQ(testbed::ViewModel::object(*b.view, found->fhandle), found);
  tbs_uuid_t element{};
  tbs_oid_to_uuid(&b.vob.find(b.a.element)->oid, &element);
  EXPECT_EQ(testbed::bound_by_oid(*b.view, element), nullptr);
  // A container the client recorded is named within the element's source pool.
  vobdb::Object pool;
  pool.mtype = 12;
  pool.name = "sdft";
  pool.pool_kind = 1;
  db_dbid_t sdft = 0;
  b.vob.create(pool, &sdft, true);
  b.vob.modify(b.a.element, [&](vobdb::Object &o) { o.pools = {0, sdft, 0, 0}; }, true);
  b.vob.containers[9101] = "1f\\3b\\2-c1";
  b.vob.ver_containers[b.a.versions[2]] = 9101;
  ASSERT_EQ(testbed::reload_bound(*b.view), 0);
  const testbed::ViewObject *latest = b.at("a.c");
  ASSERT_NE(latest, nullptr);
  EXPECT_EQ(latest->texts.at("cltxt"), "s\\sdft\\1f\\3b\\2-c1");
  testbed::unbind_all();
  EXPECT_EQ(testbed::bound_by_oid(*b.view, zero), nullptr);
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

// Through the server: a reload of view 1 bound to VOB "b" (tag \\b, whose first pathname
// component names it) builds the tree the workspace walks, and the global pathnames of its
// objects are the tag's.
tbs_uuid_t g_bound_replica{};
viewtest::Servers *g_road_servers = nullptr;  // the servers of the road's child

tbs_status_t vob_b(const char *pname, size_t tag_size, char *tag, tbs_uuid_t *family,
                   tbs_uuid_t *rep, size_t, char *host, size_t, char *path, size_t, char *local,
                   size_t rest_size, char *rest) {
  std::string p = pname;
  while (!p.empty() && (p[0] == '\\' || p[0] == '/')) p.erase(0, 1);
  const size_t cut = p.find_first_of("/\\");
  if (p.substr(0, cut) != "b") return TBS_ST_ENOENT;
  std::snprintf(tag, tag_size, "\\b");
  *family = g_bound_replica;
  *rep = g_bound_replica;
  host[0] = path[0] = local[0] = '\0';
  std::snprintf(rest, rest_size, "%s", cut == std::string::npos ? "" : p.substr(cut + 1).c_str());
  return 0;
}

tbs_status_t look(ws_handle_t *w, const char *rel, int follow, view_fhandle_t *obj,
                  view_vstat_t *st) {
  tbs_oid_t vob{};
  tbs_uuid_t rep{};
  view_fhandle_t root{}, dir{};
  int flag = 0, is_root = 0;
  char leaf[256];
  return ws_lookup_pn(w, rel, follow, 0, obj, st, &vob, &flag, &is_root, &rep, &root, &dir,
                      sizeof leaf, leaf);
}

class WsBindServed : public viewtest::ViewTest {
 protected:
  // Runs `body` in a child where view 1 is bound to VOB "b" of a served database (`extra`
  // adds to the VOB first), its compiled spec selects /main/LATEST and a workspace handle at
  // C:\\ws walks it; before the reload the view holds none of the VOB.
  // `snapshot`: the registry gives view 1 the snapshot attribute.
  // `servers`: adjusts the servers once the VOB is registered.
  qltest::ChildResult with_bound(const std::function<void(BoundVob &)> &extra,
                                 const std::function<int(ws_handle_t &, BoundVob &)> &body,
                                 bool snapshot = false,
                                 const std::function<void(viewtest::Servers &)> &servers = {}) {
    const char *tmp = std::getenv("TMPDIR");
    const std::string storage = std::string(tmp != nullptr ? tmp : "/tmp") + "/bound1.vws";
    std::filesystem::create_directories(storage);
    auto r = with_views(nullptr, [&](viewtest::Servers &s) {
      // The VOB's database on hostA and hostC's credentials mapper, which its calls need.
      testbed::Vobdb db;
      CHILD_CHECK(db.start("127.0.1.1"));
      db.register_with(*s.brokd_a);
      testbed::Credmap mapper_c;
      credutl_sid_credentials_t own{};
      credutl_string_credentials_t names{};
      CHILD_CHECK_EQ(credutl_get_sid_credentials(&own), 0);
      CHILD_CHECK_EQ(credutl_sid_credentials_to_string_credentials(&own, &names), 0);
      credutl_sid_t uid{}, gid{};
      credutl_str_to_sid("UNIX:UID-5000", &uid);
      credutl_str_to_sid("UNIX:GID-6000", &gid);
      mapper_c.add_user({names.user, 5000, uid, names.group, 6000, gid, "", "", {}});
      mapper_c.add_group({names.group, 6000, gid});
      credutl_free_string_credentials(&names);
      CHILD_CHECK(mapper_c.start("127.0.1.3"));
      mapper_c.register_with(broker(2));
      auto g = db.lock();
      BoundVob b(storage, &db.model().add_vob("/vobs/b.vbs\\db"));
      b.f.replica("b_site", 0, true);
      testbed::ViewFixture(s.a.model()).bind(viewtest::view_uuid(1), b.vob, "\\b");
      testbed::View *v = s.a.model().find(viewtest::view_uuid(1));
      CHILD_CHECK(v != nullptr);
      v->host_path = storage;
      const vobdb::Object *rep = b.vob.find(b.vob.local_replica);
      CHILD_CHECK(rep != nullptr);
      tbs_oid_to_uuid(&rep->oid, &g_bound_replica);
      tbs_uuid_t family{};
      tbs_oid_to_uuid(&b.vob.find(b.vob.vob_object())->oid, &family);
      g.unlock();
      s.registry->put(RGY_DB_VOB_OBJECT, "-vob_family=" + viewtest::uuid_text(family) +
                                             ";-vob_replica=" +
                                             viewtest::uuid_text(g_bound_replica) +
                                             ";-hostname=hostA;-local_path=/vobs/b.vbs;");
      s.registry->put(RGY_DB_VOB_TAG,
                      "-tag=\\b;-hostname=hostA;-global_path=\\\\hostA\\vobs\\b.vbs;-vob_replica=" +
                          viewtest::uuid_text(g_bound_replica) + ";",
                      "site");
      if (extra) extra(b);
      if (snapshot)
        s.registry->put(RGY_DB_VIEW_OBJECT,
                        "-hostname=hostA;-local_path=/vws/v1.vws;-attributes=snapshot;-view_uuid=" +
                            viewtest::uuid_text(viewtest::view_uuid(1)) + ";");
      if (servers) servers(s);
      ws::set_lookup_vob_prefix(vob_b);
      CHILD_CHECK_EQ(unix_nt_mkdir("C:\\ws"), 0);
      CHILD_CHECK_EQ(unix_nt_mkdir("C:\\ws\\b"), 0);
      ws_handle_t w;
      wsseed::handle(&w);
      CHILD_CHECK(w.view != nullptr);
      w.cur_scope.replica_uuid = g_bound_replica;
      view_fhandle_t obj{};
      view_vstat_t st{};
      CHILD_CHECK_NE(look(&w, "b\\sub\\leaf", 0, &obj, &st), 0);
      {
        std::ofstream(storage + "/.compiled_spec")
            << "12\n" << viewtest::uuid_text(viewtest::view_uuid(1))
            << "\n1\n1 1 1:* 00000000.00000000.00000000.00000000 0 0 0 0 0 0 0 0 0 0: 0: 0: 1 "
               "12:/main/LATEST\n";
      }
      CHILD_CHECK_EQ(view_reload_spec(w.view), 0);
      const int rc = body(w, b);
      view_free_handle(w.view);
      return rc;
    });
    std::filesystem::remove_all(storage);
    // The next child of the test makes its workspace anew.
    for (const char *dir : {"/drive_c/ws", "/drive_c/tmp"})
      std::filesystem::remove_all(host().path() + dir);
    return r;
  }
  // The bound view's storage, as with_bound makes it.
  static std::string storage() {
    const char *tmp = std::getenv("TMPDIR");
    return std::string(tmp != nullptr ? tmp : "/tmp") + "/bound1.vws";
  }
};

TEST_F(WsBindServed, AReloadServesTheVobAndItsGlobalPathnames) {
  const auto r = with_bound(nullptr, [&](ws_handle_t &w, BoundVob &b) {
    view_fhandle_t obj{};
    view_vstat_t st{};
    CHILD_CHECK_EQ(look(&w, "b\\sub\\leaf", 0, &obj, &st), 0);
    CHILD_CHECK_EQ(st.mtype, 8);
    const vobdb::Object *leaf = b.vob.find_oid(st.obj_oid);
    CHILD_CHECK(leaf != nullptr && leaf->dbid == b.leaf.versions[1]);
    char out[512] = "?";
    CHILD_CHECK_EQ(ws_gpath(&w, &obj, out, 0, sizeof out), 0);
    CHILD_CHECK_EQ(std::string(out), "\\b\\sub\\leaf");
    // The extended form names the version as the VOB does.
    CHILD_CHECK_EQ(ws_gpath(&w, &obj, out, 1, sizeof out), 0);
    CHILD_CHECK_EQ(std::string(out), "\\b\\sub\\leaf@@\\main\\1");
    view_fhandle_t dir{};
    CHILD_CHECK_EQ(look(&w, "b\\sub", 0, &dir, &st), 0);
    CHILD_CHECK_EQ(ws_gpath(&w, &dir, out, 0, sizeof out), 0);
    CHILD_CHECK_EQ(std::string(out), "\\b\\sub");

    // Ids: a version by its branch and number, another object by its kind and oid, and the
    // bare oid without a replica or for an oid the VOB does not hold.
    char id[256];
    const tbs_oid_t leaf_oid = st.obj_oid;
    ws_get_idstr(&g_bound_replica, &b.vob.find(b.a.versions[2])->oid, sizeof id, id);
    CHILD_CHECK_EQ(std::string(id), "\\main\\2");
    char oid_text[64];
    const tbs_oid_t slink_oid = b.vob.find(b.vob.nsdir.lookup(b.root_v0, "lnk"))->oid;
    tbs_oid_to_str(&slink_oid, oid_text);
    ws_get_idstr(&g_bound_replica, &slink_oid, sizeof id, id);
    CHILD_CHECK_EQ(std::string(id), std::string(vob_utl_mtype_to_str(7)) + " " + oid_text);
    ws_get_idstr(&TBS_UUID_NULL, &slink_oid, sizeof id, id);
    CHILD_CHECK_EQ(std::string(id), oid_text);
    tbs_oid_t stranger = leaf_oid;
    stranger.node[0] ^= 0x5a;
    tbs_oid_to_str(&stranger, oid_text);
    ws_get_idstr(&g_bound_replica, &stranger, sizeof id, id);
    CHILD_CHECK_EQ(std::string(id), oid_text);
    // Too small a buffer leaves it empty rather than cut.
    char small[4] = "?";
    ws_get_idstr(&g_bound_replica, &slink_oid, sizeof small, small);
    CHILD_CHECK_EQ(std::string(small), "");

    // The link leads to the leaf through the bound tree.
    view_fhandle_t via{};
    CHILD_CHECK_EQ(look(&w, "b\\lnk", 1, &via, &st), 0);
    CHILD_CHECK(wsseed::same(via, obj));

    // A spec the binding does not model fails the reload and keeps the tree.
    {
      std::ofstream(storage() + "/.compiled_spec") << "11\n";
    }
    CHILD_CHECK_EQ(view_reload_spec(w.view), TBS_ST_ERROR);
    CHILD_CHECK_EQ(look(&w, "b\\sub\\leaf", 0, &obj, &st), 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(WsBindServed, LinksResolveToTheirTargetsAndCyclesAreCaught) {
  const auto extra = [](BoundVob &b) {
    const db_dbid_t sub = b.sub.versions[0];
    b.f.entry(sub, "toleaf", b.f.slink("leaf"));
    b.f.entry(sub, "up", b.f.slink(".."));
    b.f.entry(sub, "tolnk", b.f.slink("..\\lnk"));
    b.f.entry(sub, "dangling", b.f.slink("nothing"));
    b.f.entry(b.root_v0, "tosub", b.f.slink("sub"));
  };
  struct Case {
    const char *dir, *link;
    int uses_slinks;
    const char *active;  // an active directory link ("" none)
    tbs_status_t status;
    const char *leaf;    // of the target (nullptr: not checked)
    int cycle, itself;
    const char *target;  // the pathname answered ("" none)
  };
  const Case cases[] = {
      {"b\\sub", "toleaf", 0, "", 0, "leaf", 0, 0, ""},
      // A link to a link resolves through both.
      {"b\\sub", "tolnk", 0, "", 0, "leaf", 0, 0, ""},
      // A directory target: the link's own global pathname.
      {"b", "tosub", 0, "", 0, "sub", 0, 0, "\\b\\tosub"},
      // Above the link: a cycle, refused unless the workspace uses links.
      {"b\\sub", "up", 0, "", 1083, nullptr, 0, 0, "\\b\\sub\\up"},
      {"b\\sub", "up", 1, "", 0, nullptr, 1, 0, "\\b\\sub\\up"},
      // At an active directory link's target.
      {"b", "tosub", 0, "\\b\\sub", 1083, nullptr, 0, 0, "\\b\\tosub"},
      // A target the view cannot find loads the link itself, named by its directory.
      {"b\\sub", "dangling", 0, "", 0, nullptr, 0, 1, "\\b\\sub"},
  };
  const auto r = with_bound(extra, [&](ws_handle_t &w, BoundVob &) {
    for (const Case &c : cases) {
      view_fhandle_t dir{}, target{};
      view_vstat_t st{};
      CHILD_CHECK_EQ(look(&w, c.dir, 0, &dir, &st), 0);
      w.uses_slinks_known = 1;
      w.uses_slinks = c.uses_slinks;
      ws_reset_active_dir_slinks(&w);
      if (c.active[0] != '\0') CHILD_CHECK_EQ(ws_push_active_dir_slink(&w, c.active), 0);
      char leaf[256] = "?", out[512] = "";
      int cycle = 0, itself = 0;
      const tbs_status_t got = ws_resolve_slink(c.link, &target, &w, &dir, c.link, sizeof leaf,
                                                leaf, &cycle, &itself, sizeof out, out);
      const bool ok = got == c.status && cycle == c.cycle && itself == c.itself &&
                      (c.leaf == nullptr || std::string(leaf) == c.leaf) &&
                      std::string(out) == c.target;
      if (!ok) {
        std::fprintf(stderr, "%s\\%s: status %d cycle %d itself %d leaf \"%s\" out \"%s\"\n",
                     c.dir, c.link, int(got), cycle, itself, leaf, out);
        return 1;
      }
    }
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// A snapshot view's config spec must begin with a CHECKEDOUT rule for every element: the writer
// refuses one that does not, and the bound view reloads the one that does.
TEST_F(WsBindServed, ASnapshotViewsSpecBeginsWithCheckedout) {
  const auto r = with_bound(nullptr, [&](ws_handle_t &w, BoundVob &b) {
    cm::set_is_ws_uuid(nullptr);
    const std::string text = storage() + "/config_spec";
    const std::string compiled = storage() + "/.compiled_spec";
    const tbs_uuid_t u = viewtest::view_uuid(1);
    struct Case {
      const char *spec;
      tbs_status_t status;
    };
    const Case cases[] = {
        {"element * /main/LATEST\n", 1025},
        {"element a.c CHECKEDOUT\nelement * /main/LATEST\n", 1025},
        {"element -file * CHECKEDOUT\nelement * /main/0\n", 0},
    };
    for (const Case &c : cases) {
      {
        std::ofstream(text) << c.spec;
      }
      cfs_t *cfs = nullptr;
      const tbs_status_t st = cfs_parse(text.c_str(), &u, &cfs);
      if (st != c.status) {
        std::fprintf(stderr, "%s: status %d\n", c.spec, int(st));
        return 1;
      }
      if (st == 0) {
        CHILD_CHECK_EQ(cfs_save_compiled(cfs, compiled.c_str()), 0);
        cfs_free(&cfs);
      }
    }
    CHILD_CHECK_EQ(view_reload_spec(w.view), 0);
    view_fhandle_t obj{};
    view_vstat_t st{};
    CHILD_CHECK_EQ(look(&w, "b\\a.c", 0, &obj, &st), 0);
    const vobdb::Object *a = b.vob.find_oid(st.obj_oid);
    CHILD_CHECK(a != nullptr && a->dbid == b.a.versions[0]);
    return 0;
  }, /*snapshot=*/true);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("element * CHECKEDOUT"));
}

// A hijacked file kept by a load names its base version as the VOB identifies it.
TEST_F(WsBindServed, AKeptHijackedObjectNamesItsBaseVersion) {
  const auto r = with_bound(nullptr, [&](ws_handle_t &, BoundVob &b) {
    ws_dflt_observer_t d;
    ws_init_default_observer(&d);
    view_ws_wso_upd_info_t hijacked{};
    hijacked.fstat.type = 1;
    hijacked.name_state = VIEW_WS_NAME_STATE_MODIFIED;
    hijacked.id2 = g_bound_replica;
    tbs_oid_to_uuid(&b.vob.find(b.a.versions[1])->oid, &hijacked.id3);
    int cancel = 1;
    CHILD_CHECK_EQ(ws_dflt_notify_load_obj_end(&d.observer, "b\\a.c", &hijacked, &cancel), 0);
    CHILD_CHECK_EQ(cancel, 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Keeping hijacked object \"b\\a.c\" - base \"\\main\\1\".\n"));
}

// The readable copy of a version of the bound VOB asked for by its workspace pathname: a
// snapshot view fetches the version's container from the VOB's host into a "dezoless"
// temporary that freeing the handle removes (unless retained); a dynamic view, or a VOB the
// file copy service does not reach, answers the container's pathname in the VOB storage.
TEST_F(WsBindServed, CleartextsAreCopiedForASnapshotViewAndTranslatedOtherwise) {
  struct Case {
    const char *name;
    bool snapshot, served;
    bool copied;  // else the translated pathname
  };
  const Case cases[] = {
      {"snapshot view, VOB served", true, true, true},
      {"snapshot view, VOB not served", true, false, false},
      {"dynamic view", false, true, false},
  };
  const std::string qlfs_root = host().path() + "/qlfsroot";
  std::filesystem::create_directories(qlfs_root + "/s/sdft");
  std::ofstream(qlfs_root + "/s/sdft/leaf.1") << "leaf text\n";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    testbed::QlfsServer qlfs;
    testbed::QlfsServer::Script script;
    script.root = qlfs_root;
    ASSERT_TRUE(qlfs.start("127.0.1.1", QLFS_PROGRAM_SHARED, script));
    const auto extra = [](BoundVob &b) {
      b.vob.containers[1] = "s/sdft/leaf.1";
      b.vob.ver_containers[b.leaf.versions[1]] = 1;
    };
    const auto servers = [&](viewtest::Servers &s) {
      const std::string u1 = viewtest::uuid_text(viewtest::view_uuid(1));
      s.registry->put(RGY_DB_VIEW_TAG, "-tag=v1;-hostname=hostA;-global_path=\\\\hostA\\v1;"
                                       "-view_uuid=" + u1 + ";", "site");
      testbed::ViewFixture view(s.a.model());
      view.on(viewtest::view_uuid(1)).prop(VIEW_PROP_WEB, 0).prop(VIEW_PROP_AUTOMATIC, 0);
      // A dynamic view lacks the snapshot property (1072).
      if (c.snapshot)
        view.prop(VIEW_PROP_SNAPSHOT, 1);
      else
        s.registry->put(RGY_DB_VIEW_OBJECT,
                        "-hostname=hostA;-local_path=/vws/v1.vws;-view_uuid=" + u1 + ";");
      if (c.served)
        qlfs.register_with(*s.brokd_a);
      else
        for (uint32_t program : {QLFS_PROGRAM_SHARED, QLFS_PROGRAM_UNSHARED})
          s.brokd_a->set_find(program, testbed::Brokd::FindAnswer{TBS_ST_NOT_FOUND, {}, 0});
    };
    const auto r = with_bound(extra, [&](ws_handle_t &w, BoundVob &) {
      setenv("QUILLON_QLFS_SERVER_TYPE", "-1", 1);
      setenv("TMP", "C:\\tmp", 1);
      CHILD_CHECK_EQ(unix_nt_mkdir("C:\\tmp"), 0);
      CHILD_CHECK(wsseed::write_view_dat("C:\\ws", 1));
      view_cltxt_handle_t *h = nullptr;
      CHILD_CHECK_EQ(view_cltxt_get_handle("C:\\ws\\b\\sub", &h), 1071);
      CHILD_CHECK(h == nullptr);
      // A handle alone does not name the VOB the copy comes from.
      view_fhandle_t obj{};
      view_vstat_t st{};
      CHILD_CHECK_EQ(look(&w, "b\\sub\\leaf", 0, &obj, &st), 0);
      CHILD_CHECK_EQ(view_cltxt_get_handle_from_fh(w.view, &obj, &h), TBS_ST_ERROR);
      CHILD_CHECK(h == nullptr);
      CHILD_CHECK_EQ(view_cltxt_get_handle("C:\\ws\\b\\sub\\leaf", &h), 0);
      int from_view = 0;
      const char *got = nullptr;
      CHILD_CHECK_EQ(view_cltxt_get_pname(h, &from_view, &got), 0);
      const std::string pname = got;
      CHILD_CHECK_EQ(from_view, 1);
      if (!c.copied) {
        // The VOB's storage joined with the container's pathname; nothing to remove.
        CHILD_CHECK_EQ(h->is_temp, 0);
        CHILD_CHECK_EQ(pname, "\\\\hostA\\vobs\\b.vbs\\s\\sdft\\leaf.1");
        CHILD_CHECK_EQ(view_cltxt_free_handle(&h), 0);
        return 0;
      }
      CHILD_CHECK_EQ(h->is_temp, 1);
      CHILD_CHECK(pname.rfind("C:\\tmp\\dezoless", 0) == 0);
      char text[32] = "";
      FILE *f = unix_nt_fopen(pname.c_str(), "r");
      CHILD_CHECK(f != nullptr);
      CHILD_CHECK(std::fgets(text, sizeof text, f) != nullptr);
      unix_nt_fclose(f);
      CHILD_CHECK_EQ(std::string(text), "leaf text\n");
      CHILD_CHECK_EQ(view_cltxt_free_handle(&h), 0);
      CHILD_CHECK(h == nullptr && unix_nt_access(pname.c_str(), 0) != 0);
      // A retained copy outlives its handle.
      CHILD_CHECK_EQ(view_cltxt_get_handle("C:\\ws\\b\\sub\\leaf", &h), 0);
      const std::string kept = h->pname;
      CHILD_CHECK_EQ(view_cltxt_retain_cltxt(&h), 0);
      CHILD_CHECK_EQ(view_cltxt_free_handle(&h), 0);
      CHILD_CHECK_EQ(unix_nt_access(kept.c_str(), 0), 0);
      return 0;
    }, c.snapshot, servers);
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

// The view's text mode against the bound VOB's line counting, and the VOB's ACL enforcement:
// one child whose VOB counts lines as a PC does and enforces ACLs, one whose VOB does neither.
TEST_F(WsBindServed, TextModesAndAclEnforcementAreTheVobs) {
  struct Mode {
    tbs_text_mode_t mode;
    bool pc_vob;
    tbs_status_t status;
  };
  const Mode modes[] = {
      {0, false, 0}, {1, true, 0}, {3, true, 0}, {1, false, TBS_ST_ERROR}, {3, false, TBS_ST_ERROR},
      {2, true, TBS_ST_ERROR},
  };
  std::string errors;
  for (const bool pc_vob : {true, false}) {
    SCOPED_TRACE(pc_vob ? "PC line counting, ACLs enforced" : "neither");
    const auto extra = [&](BoundVob &b) {
      if (pc_vob)
        b.vob.modify(b.vob.vob_object(), [](vobdb::Object &o) { o.flags |= 0x1000; }, true);
      if (pc_vob) {
        // Enforced ACLs, with every right on the VOB for everyone.
        b.vob.acl_enforcement = 2;
        b.vob.permissions[b.vob.vob_object()][""] = ~0u;
      }
    };
    const auto r = with_bound(extra, [&](ws_handle_t &w, BoundVob &) {
      w.text_mode_known = 1;
      for (const Mode &m : modes) {
        if (m.pc_vob != pc_vob && m.mode != 0) continue;
        w.text_mode = m.mode;
        ws_text_mode_cache_t cache{};
        const tbs_status_t st = ws_check_vob_text_mode(&w, &g_bound_replica, "b\\a.c", &cache);
        if (st != m.status) {
          std::fprintf(stderr, "text mode %d: status %d\n", int(m.mode), int(st));
          return 1;
        }
        // Modes other than 0 record the VOB's answer.
        if (m.mode == 1 || m.mode == 3)
          CHILD_CHECK(tbs_uuid_eq(&cache.vob, &g_bound_replica) && cache.passed == pc_vob);
      }
      // A passing answer for the VOB is not asked again; a failing one is.
      w.text_mode = 1;
      ws_text_mode_cache_t cache{g_bound_replica, 1};
      CHILD_CHECK_EQ(ws_check_vob_text_mode(&w, &g_bound_replica, "b\\a.c", &cache), 0);
      cache.passed = 0;
      CHILD_CHECK_EQ(ws_check_vob_text_mode(&w, &g_bound_replica, "b\\a.c", &cache),
                     pc_vob ? 0 : TBS_ST_ERROR);
      int enforced = -1;
      CHILD_CHECK_EQ(ws_get_acls_perm_behavior(&enforced, &g_bound_replica), 0);
      CHILD_CHECK_EQ(enforced, pc_vob ? 1 : 0);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    errors += r.err;
  }
  EXPECT_THAT(errors, HasSubstr("Unable to load \"b\\a.c\": VOB \"\\b\" is not enabled for " +
                                std::string(tbs_text_mode_to_str(1)) + " text mode.\n"));
  EXPECT_THAT(errors, HasSubstr("is not enabled for " + std::string(tbs_text_mode_to_str(3))));
  EXPECT_THAT(wsseed::event_log_at(host().path()),
              HasSubstr("Unhandled view text mode \"" + std::string(tbs_text_mode_to_str(2)) +
                        "\""));
}

}  // namespace

namespace road {

bool has_line(const std::string &text, const std::string &key, const std::string &values) {
  std::string line = key;
  line.resize(24, ' ');
  return ("\n" + text).find("\n" + line + " " + values + "\n") != std::string::npos;
}

}  // namespace road

// The bound view deciding the loads of a snapshot view from the VOB, its containers served by
// the file copy stand-in: a preview reports what a full update then does, the update places
// every selected version byte for byte, a new version made elsewhere is followed by the next
// update, a hijacked file is kept, moved aside or overwritten as the preferences say, and a
// narrower load rule unloads what fell out.
TEST_F(WsBindServed, UpdatesFollowTheVobAndTreatHijackedFilesAsAsked) {
  struct Case {
    uint32_t prefs;
    const char *kept;     // what leaf holds after the hijacked update
    const char *line;     // the log's key for it
    bool moved_aside;     // the hijacked bytes in "leaf.keep"
  };
  const Case cases[] = {
      {0, "my own change\n", "HijackedPreserved:", false},
      {WS_PREF_WSFILE_UPD_MOD, "leaf text\n", "HijackedRenamed:", true},
      {WS_PREF_WSFILE_UPD_MOD | WS_PREF_WSFILE_NRENAME_MOD, "leaf text\n", "HijackedDeleted:",
       false},
  };
  const std::string pool = host().path() + "/qlfsroot/s/sdft";
  std::filesystem::create_directories(pool);
  const std::map<std::string, std::string> data = {
      {"a.2", "a.c at two\n"}, {"a.3", "a.c at three, longer\n"}, {"leaf.1", "leaf text\n"}};
  for (const auto &[name, text] : data) std::ofstream(pool + "/" + name) << text;
  // Gives `version` the container `name` of the pool, its size and a time of its own.
  const auto contain = [&data](BoundVob &b, db_dbid_t version, db_dbid_t id,
                               const std::string &name) {
    b.vob.containers[id] = "s/sdft/" + name;
    b.vob.ver_containers[version] = id;
    b.vob.modify(version, [&](vobdb::Object &o) {
      o.fstat.size = int64_t(data.at(name).size());
      o.fstat.mtime.tv_sec = 1600000000 + int64_t(id);
    }, true);
  };
  const auto extra = [&](BoundVob &b) {
    // No link: this road is about files.
    auto &entries = b.vob.nsdir.dirs[b.root_v0].entries;
    entries.erase(std::find_if(entries.begin(), entries.end(),
                               [](const auto &e) { return e.second.name == "lnk"; }));
    contain(b, b.a.versions[2], 1, "a.2");
    contain(b, b.leaf.versions[1], 2, "leaf.1");
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    testbed::QlfsServer qlfs;
    testbed::QlfsServer::Script script;
    script.root = host().path() + "/qlfsroot";
    ASSERT_TRUE(qlfs.start("127.0.1.1", QLFS_PROGRAM_SHARED, script));
    const auto servers = [&](viewtest::Servers &s) {
      testbed::ViewFixture(s.a.model())
          .on(viewtest::view_uuid(1))
          .prop(VIEW_PROP_WEB, 0)
          .prop(VIEW_PROP_AUTOMATIC, 0)
          .prop(VIEW_PROP_SNAPSHOT, 1)
          .current()
          .snap.load_rules = {"\\b"};
      qlfs.register_with(*s.brokd_a);
      g_road_servers = &s;
    };
    const auto r = with_bound(extra, [&](ws_handle_t &w, BoundVob &b) {
      setenv("QUILLON_QLFS_SERVER_TYPE", "-1", 1);
      setenv("TMP", "C:\\tmp", 1);
      CHILD_CHECK_EQ(unix_nt_mkdir("C:\\tmp"), 0);
      w.text_mode_known = 1;
      w.hijacked_mode_known = 1;
      testbed::View &v = *g_road_servers->a.model().find(viewtest::view_uuid(1));
      const auto update = [&](const std::string &log, uint32_t prefs) {
        w.prefs = prefs;
        CHILD_CHECK_EQ(ws_set_load_logfile(&w, log.c_str()), 0);
        CHILD_CHECK_EQ(ws_load_scopes(&w, nullptr, 0), 0);
        return wstest::get_file(log);
      };
      const std::string ws = host().path() + "/drive_c/ws/b";
      const std::string all_bytes =
          std::to_string(data.at("a.2").size() + data.at("leaf.1").size());
      // A preview changes nothing on disk or on the server and reports the same bytes.
      const std::string preview = update("C:\\ws\\preview.updt", WS_PREF_WSFILE_EVAL_ONLY);
      CHILD_CHECK(road::has_line(preview, "PreviewOnly:", "TRUE"));
      CHILD_CHECK(road::has_line(preview, "New:", "b\\a.c \\main\\2 "));
      CHILD_CHECK(road::has_line(preview, "BytesCopied:", all_bytes));
      CHILD_CHECK(!std::filesystem::exists(ws + "/a.c") && !std::filesystem::exists(ws + "/sub"));
      CHILD_CHECK(v.snap.loaded.empty());

      const std::string first = update("C:\\ws\\first.updt", c.prefs);
      CHILD_CHECK_EQ(wstest::get_file("C:\\ws\\b\\a.c"), data.at("a.2"));
      CHILD_CHECK_EQ(wstest::get_file("C:\\ws\\b\\sub\\leaf"), data.at("leaf.1"));
      CHILD_CHECK(road::has_line(first, "New:", "b\\a.c \\main\\2 "));
      CHILD_CHECK(road::has_line(first, "New:", "b\\sub\\leaf \\main\\1 "));
      CHILD_CHECK(road::has_line(first, "BytesCopied:", all_bytes));
      CHILD_CHECK_EQ(v.snap.state, VIEW_FRZ_STATE_LOADED);
      // Read-only, with the version's time; the server holds the checksum of what was placed.
      struct stat st {};
      CHILD_CHECK_EQ(::stat((ws + "/a.c").c_str(), &st), 0);
      CHILD_CHECK_EQ(st.st_mode & 0222, 0u);
      CHILD_CHECK_EQ(int64_t(st.st_mtime), 1600000001);
      const testbed::ViewLoaded *a = v.snap.find("b", "a.c");
      CHILD_CHECK(a != nullptr && a->cksum != 0);

      // A new version of a.c made elsewhere: the next update replaces a.c alone and names
      // both versions.
      const db_dbid_t three = b.f.version(b.a.main);
      contain(b, three, 3, "a.3");
      CHILD_CHECK_EQ(view_reload_spec(w.view), 0);
      const std::string second = update("C:\\ws\\second.updt", c.prefs);
      CHILD_CHECK_EQ(wstest::get_file("C:\\ws\\b\\a.c"), data.at("a.3"));
      CHILD_CHECK(second.find("Updated:                 b\\a.c \\main\\2 \\main\\3") !=
                  std::string::npos);
      CHILD_CHECK(second.find("b\\sub\\leaf") == std::string::npos);
      CHILD_CHECK(road::has_line(second, "BytesCopied:", std::to_string(data.at("a.3").size())));
      CHILD_CHECK(!std::filesystem::exists(ws + "/a.c.loading"));

      // leaf hijacked.
      CHILD_CHECK_EQ(::chmod((ws + "/sub/leaf").c_str(), 0644), 0);
      std::ofstream(ws + "/sub/leaf") << "my own change\n";
      const std::string third = update("C:\\ws\\third.updt", c.prefs);
      CHILD_CHECK_EQ(wstest::get_file("C:\\ws\\b\\sub\\leaf"), c.kept);
      CHILD_CHECK(third.find(std::string("\n") + c.line) != std::string::npos);
      CHILD_CHECK_EQ(std::filesystem::exists(ws + "/sub/leaf.keep"), c.moved_aside);
      if (c.moved_aside) {
        CHILD_CHECK_EQ(wstest::get_file("C:\\ws\\b\\sub\\leaf.keep"), "my own change\n");
      }

      // Loading only \b\sub unloads a.c.
      v.snap.load_rules = {"\\b\\sub"};
      const std::string fourth = update("C:\\ws\\fourth.updt", c.prefs);
      CHILD_CHECK(road::has_line(fourth, "UnloadDeleted:", "b\\a.c"));
      CHILD_CHECK(!std::filesystem::exists(ws + "/a.c"));
      CHILD_CHECK(std::filesystem::exists(ws + "/sub/leaf"));
      return 0;
    }, true, servers);
    EXPECT_EQ(r.status, 0) << r.err;
    if (c.prefs == 0) {
      EXPECT_THAT(r.out, HasSubstr("Keeping hijacked object \"b\\sub\\leaf\""));
    }
  }
}
