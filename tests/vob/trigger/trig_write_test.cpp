// The write entries of elements, branches, directories and links with their trigger sessions,
// against hostA's database stand-in with the real internal operations: the write steps (what
// runs, fires and is ended on each path), the chained sessions of creation (what each firing
// sees), and the variables of the removal, branch, name and type-change sessions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "brokd/rgy.h"
#include "child_check.h"
#include "ks/ks_product.h"
#include "ks/pfm.h"
#include "testbed/view/view_server.h"
#include "trig_fixture.h"
#include "vob/api/vob_branch.h"
#include "vob/api/vob_elem.h"
#include "vob/api/vob_nsdir.h"
#include "vob/api/vob_ob.h"
#include "vob/api/vob_slink.h"
#include "vob/api/vob_utl.h"
#include "view/clnt/view_xdr_obj.h"
#include "vob/session/map_db.h"
#include "vob/version/branch_w.h"
#include "vob/version/ver.h"
#include "vob_write.h"

namespace {
namespace trig_write_test {

using ::testing::HasSubstr;
using ::testing::Not;
using trigtest::TrType;
using trigtest::TrigTest;
using vobtest::Servers;

constexpr vob_op_t kMkelem = 11, kMkbranch = 12, kRmelem = 14, kRmbranch = 15, kRmver = 16;
constexpr vob_op_t kRmname = 17, kChtype = 18, kLnname = 32, kMkslink = 33;

// The probe's arguments name the firing: its operation, parent operation, types and texts.
constexpr char kArgs[] =
    "%QUILLON_OP_KIND% %QUILLON_POP_KIND% %QUILLON_ELTYPE% %QUILLON_BRTYPE% %QUILLON_MTYPE% "
    "\"%QUILLON_ID_STR%\" %QUILLON_SLNKTXT% %QUILLON_NEW_TYPE% %QUILLON_COMMENT%";

// The VOB root, directory "d" with four versions on \main and a "dev" branch from version 1
// (two versions on it), the file element "x" cataloged in every \main version of d, the file
// element "bar.c" cataloged nowhere, and a symbolic link "ln" to "target" in d's version 0.
struct World {
  db_dbid_t root = 0, root_zero = 0;
  db_dbid_t dir = 0, main = 0, dev = 0, x = 0, bar = 0, link = 0;
  std::vector<db_dbid_t> on_main, on_dev;
  db_dbid_t dir_type = 0, text_file = 0, binary = 0, file_type = 0;
  db_dbid_t main_type = 0, dev_type = 0, rel_type = 0;
};

std::string ev(const char *name) {
  const char *v = getenv(name);
  return v != nullptr ? v : "<unset>";
}

class Writes : public TrigTest {
 protected:
  static World world(Servers &s, vob_feature_level_t level = 8) {
    home(s, level, false);
    return world_in_place(s);
  }
  // The world's objects in the VOB as it stands.
  static World world_in_place(Servers &s) {
    World w;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      const auto root = f.vob_root(1);
      w.root = root.root.element;
      w.root_zero = root.root.versions[0];
      f.evil_twin(0);
      const auto d = f.dir_element("d", 4);
      w.dir = d.element;
      w.main = d.main;
      w.on_main = d.versions;
      w.x = f.element("x").element;
      for (db_dbid_t v : w.on_main) f.entry(v, "x", w.x);
      w.dev = f.branch(w.on_main[1], "dev");
      w.on_dev = {f.dir_version(w.dev), f.dir_version(w.dev)};
      f.entry(w.root_zero, "d", w.dir);
      w.bar = f.element("bar.c").element;
      w.link = f.slink("target");
      f.entry(w.on_main[0], "ln", w.link);
      w.dir_type = f.type(13, "directory");
      w.file_type = f.type(13, "file");
      w.text_file = f.type(13, "text_file");
      w.binary = f.type(13, "binary_delta_file");
      w.main_type = f.type(14, "main");
      w.dev_type = f.type(14, "dev");
      w.rel_type = f.type(14, "rel");
      // The meta-type of each element type's elements.
      for (const auto &[type, elements] :
           {std::pair{w.dir_type, 2}, std::pair{w.file_type, 5}, std::pair{w.text_file, 5},
            std::pair{w.binary, 5}})
        s.vob->modify(type, [e = elements](vobdb::Object &o) {
          o.type_word = e;
          if (e == 5) o.manager = "tm";
        }, true);
    }
    master_all(s.db, s.vob);
    return w;
  }
  // A trigger type running the probe with kArgs, watching `ops`, attached to `attach`.
  db_dbid_t probe_type(Servers &s, db_dbid_t attach, std::vector<int> ops, int32_t kind = 1,
                       int code = 0, std::vector<std::pair<int32_t, db_dbid_t>> restrictions = {},
                       const std::string &name = "t1") {
    TrType tt;
    tt.name = name;
    tt.kind = kind;
    tt.ops = std::move(ops);
    tt.actions = {{1, exec(code, kArgs)}};
    tt.restrictions = std::move(restrictions);
    return trtype(s, tt, attach);
  }
  static bool exists(Servers &s, db_dbid_t obj) {
    auto g = s.db.lock();
    return s.vob->find(obj) != nullptr;
  }
  static db_dbid_t lookup(Servers &s, db_dbid_t dir, const char *name) {
    auto g = s.db.lock();
    return vobdb::Fixture(*s.vob).lookup(dir, name);
  }
  // The probe's runs: each run's arguments joined by "|".
  std::vector<std::string> runs() {
    std::vector<std::string> out;
    std::istringstream in(probe_log());
    std::string line;
    while (std::getline(in, line)) {
      if (line == "RUN") {
        out.emplace_back();
      } else if (!out.empty() && line.rfind("ARG[", 0) == 0) {
        if (!out.back().empty()) out.back() += "|";
        out.back() += line.substr(4, line.size() - 5);
      }
    }
    return out;
  }
  void SetUp() override {
    TrigTest::SetUp();
    std::filesystem::remove_all(probe_dir());
  }
  // The handle's VOB owned by the caller, whose group a new object takes.
  Open open_owning(Servers &s) {
    Open o = open(s);
    if (o.h != nullptr) (void)credutl_get_sid_credentials(&o.h->owner_sids);
    return o;
  }
};

// The steps of a write entry: a name catalogued with vob_nsdir_catalog_obj.
TEST_F(Writes, StepsOfAWrite) {
  struct Case {
    const char *what;
    int32_t kind;        // 0: no trigger type
    int code;            // the probe's exit status
    bool hold;           // a transaction held across the call
    tbs_status_t status;
    bool catalogued;
    size_t fired;
  };
  const Case cases[] = {
      {"no trigger type applies", 0, 0, false, 0, true, 0},
      {"a pre-operation trigger refuses", 1, 1, false, TBS_ST_ERROR, false, 1},
      {"a post-operation trigger fires", 2, 0, false, 0, true, 1},
      {"transaction held, a trigger applies", 1, 0, true, TBS_ST_ERROR, false, 0},
      {"transaction held, none applies", 0, 0, true, 0, true, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(probe_dir());
    const auto r = with_vob([&](Servers &s) {
      const World w = world(s);
      if (c.kind != 0) probe_type(s, w.dir, {kLnname}, c.kind, c.code);
      Open o = open(s);
      CHILD_CHECK(o.h != nullptr);
      if (c.hold) CHILD_CHECK_EQ(vob_ob_start_trans(o.h, 1), 0);
      objtest::Record rec("why");
      CHILD_CHECK_EQ(
          vob_nsdir_catalog_obj(o.h, w.on_main[3], "bar.c", w.bar, 0, "", &rec.info), c.status);
      if (c.hold) CHILD_CHECK_EQ(vob_ob_end_trans(o.h), 0);
      CHILD_CHECK_EQ(lookup(s, w.on_main[3], "bar.c") == w.bar, c.catalogued);
      CHILD_CHECK_EQ(map_db_trans_in_progress(o.h), 0);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    const auto fired = runs();
    EXPECT_EQ(fired.size(), c.fired);
    if (c.fired == 1) {
      EXPECT_EQ(fired[0].substr(0, fired[0].find('|')), "lnname");
    }
    if (c.hold && c.kind != 0) {
      EXPECT_THAT(event_log(), HasSubstr("Can't perform operation \"trig_fire_pre_triggers\" "
                                         "while transaction in progress"));
    }
  }
}

// A fault raised by the operation: the session is ended while the fault unwinds (a chain's
// saved variables are cleared with it) and the fault goes on with its status.
TEST_F(Writes, FaultInsideTheOperationEndsTheSession) {
  const auto r = with_vob([&](Servers &s) {
    const World w = world(s);
    probe_type(s, w.dir, {kLnname});
    probe_type(s, w.dir, {kMkelem}, 1, 0, {}, "t2");
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    objtest::Record rec("why");
    int faulted = 0;
    bool ran = false;
    cl_rec_t frame;
    frame.magic = 0;
    ks::pfm_protect(
        frame, 0,
        [&] {
          (void)vob::api::write_steps(
              o.h,
              [&](trig_session_t **session) {
                return trig_mkelem(o.h, w.on_main[3], "new.c", w.text_file, "", &rec.info,
                                   session);
              },
              [&]() -> tbs_status_t {
                ran = true;
                // The element's triggers fired last: theirs are the variables in place.
                CHILD_CHECK_EQ(ev("QUILLON_OP_KIND"), "mkelem");
                pfm_raise(TBS_ST_NOT_FOUND);
              },
              [] {}, vob::api::no_object);
        },
        [&](int status) {
          faulted = status;
          return ks::pfm_then::recover;
        });
    CHILD_CHECK(ran);
    CHILD_CHECK_EQ(faulted, TBS_ST_NOT_FOUND);
    // The chain's head carried saved variables: its end cleared them.
    CHILD_CHECK_EQ(ev("QUILLON_OP_KIND"), "<unset>");
    CHILD_CHECK_EQ(ev("QUILLON_POP_KIND"), "<unset>");
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// The chains of element and link creation: which sessions are built and what each firing
// sees.
TEST_F(Writes, CreationChains) {
  struct Case {
    const char *what;
    bool on_dir, on_version, link;
    bool restrict_binary;
    std::vector<std::string> fired;  // each firing's arguments, the head first
    bool saved;                      // the head carries saved variables
  };
  const std::string unset_id = "%QUILLON_ID_STR%";
  const Case cases[] = {
      {"only the directory applies", true, false, false, false,
       {"lnname|mkelem|directory|main|%QUILLON_MTYPE%|" + unset_id +
        "|%QUILLON_SLNKTXT%|%QUILLON_NEW_TYPE%|why"},
       false},
      {"element type restricted elsewhere", false, true, false, true, {}, false},
      {"element without restrictions", false, true, false, false,
       {"mkelem|mkelem|text_file|%QUILLON_BRTYPE%|file element|" + unset_id +
        "|%QUILLON_SLNKTXT%|%QUILLON_NEW_TYPE%|why"},
       true},
      {"both: the directory first", true, true, false, false,
       {"lnname|mkelem|directory|main|file element|" + unset_id +
            "|%QUILLON_SLNKTXT%|%QUILLON_NEW_TYPE%|why",
        "mkelem|mkelem|text_file|main|file element|" + unset_id +
            "|%QUILLON_SLNKTXT%|%QUILLON_NEW_TYPE%|why"},
       true},
      {"a link: no element type, its target", true, true, true, false,
       {"lnname|mkslink|directory|main|symbolic link|" + unset_id +
            "|target|%QUILLON_NEW_TYPE%|why",
        "mkslink|mkslink|%QUILLON_ELTYPE%|main|symbolic link|" + unset_id +
            "|target|%QUILLON_NEW_TYPE%|why"},
       true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(probe_dir());
    const auto r = with_vob([&](Servers &s) {
      const World w = world(s);
      if (c.on_dir) probe_type(s, w.dir, {kLnname});
      if (c.on_version) {
        std::vector<std::pair<int32_t, db_dbid_t>> only;
        if (c.restrict_binary) only.push_back({13, w.binary});
        probe_type(s, w.dir, {c.link ? kMkslink : kMkelem}, 1, 0, only, "t2");
      }
      Open o = open(s);
      CHILD_CHECK(o.h != nullptr);
      objtest::Record rec("why");
      trig_session_t *session = nullptr;
      CHILD_CHECK_EQ(c.link ? trig_mkslink(o.h, w.on_main[3], "new", "target", "", &rec.info,
                                           &session)
                            : trig_mkelem(o.h, w.on_main[3], "new.c", w.text_file, "",
                                          &rec.info, &session),
                     0);
      CHILD_CHECK_EQ(session != nullptr, !c.fired.empty());
      if (session == nullptr) return 0;
      CHILD_CHECK_EQ(session->restore_env != nullptr, c.saved);
      CHILD_CHECK_EQ(session->next != nullptr, c.on_dir && c.on_version);
      // No view: no pathname variable.
      for (const char *name : {"QUILLON_PN", "QUILLON_XPN", "QUILLON_PN2"})
        CHILD_CHECK_EQ(ev(name), "<unset>");
      CHILD_CHECK_EQ(trig_fire_pre_triggers(o.h, &session), 0);
      CHILD_CHECK_EQ(trig_end_session(&session), 0);
      if (c.saved) CHILD_CHECK_EQ(ev("QUILLON_OP_KIND"), "<unset>");
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(runs(), c.fired);
  }
}

// A lone cataloguing starts afresh: what an earlier build set and this one does not reaches
// none of its triggers.
TEST_F(Writes, LoneCatalogueAfterAnotherBuild) {
  const auto r = with_vob([&](Servers &s) {
    const World w = world(s);
    probe_type(s, w.dir, {kLnname});
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    objtest::Record rec("why");
    // What a label's build leaves behind.
    trig_reset_evs();
    CHILD_CHECK_EQ(trig_set_ev(vob::trig::EV_LBTYPE, "REL"), 0);
    trig_update_evs();
    CHILD_CHECK_EQ(ev("QUILLON_LBTYPE"), "REL");
    CHILD_CHECK_EQ(vob_nsdir_catalog_obj(o.h, w.on_main[3], "bar.c", w.bar, 0, "", &rec.info),
                   0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  const auto env = probe_env();
  EXPECT_EQ(env.count("QUILLON_LBTYPE"), 0u);
  EXPECT_EQ(env.at("QUILLON_OP_KIND"), "lnname");
  EXPECT_EQ(env.at("QUILLON_MTYPE"), "file element");
}

}  // namespace trig_write_test
}  // namespace

namespace {
namespace trig_write_test {

// The comments of the removal events (kind 2) of operation `op` on `obj`, oldest first.
std::vector<std::string> removals(Servers &s, db_dbid_t obj, int32_t op) {
  auto g = s.db.lock();
  std::vector<std::string> out;
  for (const vobdb::Event &e : vobdb::Fixture(*s.vob).events_of(obj))
    if (e.kind == 2 && e.op == op) out.push_back(e.comment.substr(0, e.comment.find('.')));
  return out;
}

// Versions go from the last of the array to the first, in one session whose identifiers are
// those of the array in its order; the first version's branch decides the branch-type filter.
TEST_F(Writes, VersionRemoval) {
  struct Case {
    const char *what;
    std::vector<int> on_main;  // indexes into d's \main versions; -1: dev's first version
    bool restrict_dev;
    tbs_status_t status;
    std::vector<std::string> removed;  // the removal events, oldest first
    size_t fired;
  };
  const Case cases[] = {
      {"3, 2, 1 given in rising order", {1, 2, 3}, false, 0,
       {"Destroyed version \"\\main\\3\"", "Destroyed version \"\\main\\2\"",
        "Destroyed version \"\\main\\1\""},
       2},
      {"given falling", {3, 2}, false, 0,
       {"Destroyed version \"\\main\\2\"", "Destroyed version \"\\main\\3\""}, 2},
      {"the second removal refused", {0, 3}, false, TBS_ST_ERROR,
       {"Destroyed version \"\\main\\3\""}, 1},
      {"restricted to dev, dev's version first", {-1, 3}, true, 0, {}, 2},
      {"restricted to dev, \\main's version first", {3, -1}, true, 0, {}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(probe_dir());
    const auto r = with_vob([&](Servers &s) {
      const World w = world(s);
      std::vector<std::pair<int32_t, db_dbid_t>> only;
      if (c.restrict_dev) only.push_back({14, w.dev_type});
      probe_type(s, w.dir, {kRmver}, 1, 0, only);
      probe_type(s, w.dir, {kRmver}, 2, 0, only, "t2");
      Open o = open(s);
      CHILD_CHECK(o.h != nullptr);
      std::vector<tbs_dbid_t> vers;
      for (int i : c.on_main) vers.push_back(i < 0 ? w.on_dev[1] : w.on_main[size_t(i)]);
      objtest::Record rec("why");
      CHILD_CHECK_EQ(vob_elem_delete_vers(o.h, w.dir, vers.data(), int32_t(vers.size()), 0, "",
                                          &rec.info),
                     c.status);
      if (!c.restrict_dev) CHILD_CHECK(removals(s, w.main, kRmver) == c.removed);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    const auto fired = runs();
    ASSERT_EQ(fired.size(), c.fired);
    if (c.fired > 0 && !c.restrict_dev) {
      std::string ids;
      for (int i : c.on_main) ids += (ids.empty() ? "" : " ") + ("\\main\\" + std::to_string(i));
      EXPECT_EQ(fired[0], "rmver|%QUILLON_POP_KIND%|directory|main|directory version|" + ids +
                              "|%QUILLON_SLNKTXT%|%QUILLON_NEW_TYPE%|why");
    }
  }
}

// The branch sessions: a type restriction of branch creation, removal's identifiers and the
// type change's filter on the branch's current type.
TEST_F(Writes, BranchSessions) {
  std::filesystem::remove_all(probe_dir());
  const auto r = with_vob([&](Servers &s) {
    const World w = world(s);
    const db_dbid_t on_dev = probe_type(s, w.x, {kMkbranch}, 1, 0, {{14, w.dev_type}});
    (void)on_dev;
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    objtest::Record rec("why");
    db_dbid_t x_zero = 0;
    {
      auto g = s.db.lock();
      for (const auto &[id, obj] : s.vob->objects())
        if (obj.mtype == 8 && obj.element == w.x) x_zero = id;
    }
    struct Case {
      db_dbid_t brtype, version;
      bool session;
      std::string id;
    };
    for (const Case &c : {Case{w.dev_type, 0, true, "<unset>"},
                          Case{w.rel_type, 0, false, "<unset>"},
                          Case{w.dev_type, x_zero, true, "\\main\\0"}}) {
      trig_session_t *session = nullptr;
      CHILD_CHECK_EQ(trig_mkbranch(o.h, w.x, c.version, c.brtype, "", &rec.info, &session), 0);
      CHILD_CHECK_EQ(session != nullptr, c.session);
      if (session != nullptr) {
        CHILD_CHECK_EQ(ev("QUILLON_ID_STR"), c.id);
        CHILD_CHECK_EQ(ev("QUILLON_MTYPE"), "branch");
        CHILD_CHECK_EQ(ev("QUILLON_BRTYPE"), "dev");
        CHILD_CHECK_EQ(ev("QUILLON_XPN"), "<unset>");
      }
      CHILD_CHECK_EQ(trig_end_session(&session), 0);
    }
    // The type change: fires for dev to rel, not back from rel to dev.
    probe_type(s, w.dir, {kChtype}, 1, 0, {{14, w.dev_type}}, "t3");
    CHILD_CHECK_EQ(vob_branch_change_type(o.h, w.dev, w.rel_type, "", &rec.info), 0);
    CHILD_CHECK_EQ(vob_branch_change_type(o.h, w.dev, w.dev_type, "", &rec.info), 0);
    // Removal: the branch's pathname within its element; post-operation with no object.
    probe_type(s, w.dir, {kRmbranch}, 2, 0, {}, "t4");
    CHILD_CHECK_EQ(vob_branch_delete(o.h, w.dev, "", &rec.info), 0);
    CHILD_CHECK(!exists(s, w.dev));
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  const auto fired = runs();
  ASSERT_EQ(fired.size(), 2u);
  EXPECT_EQ(fired[0], "chtype|%QUILLON_POP_KIND%|directory|dev|branch type|\\main\\dev|"
                      "%QUILLON_SLNKTXT%|rel|why");
  EXPECT_EQ(fired[1], "rmbranch|%QUILLON_POP_KIND%|directory|dev|branch|\\main\\dev|"
                      "%QUILLON_SLNKTXT%|%QUILLON_NEW_TYPE%|why");
}

// Removals: a link fires only trigger types without restrictions and names its target; a
// name's removal names the object's meta-type; an element type change is matched against the
// current type, never the new one.
TEST_F(Writes, RemovalAndTypeChangeSessions) {
  struct Case {
    const char *what;
    int which;  // 0 link removal, 1 name removal, 2 element type change
    std::vector<std::pair<int32_t, int>> restrictions;  // key and: 0 none, 1 text_file
    std::string fired;
  };
  const Case cases[] = {
      {"link, restricted to every element type", 0, {{13, 0}}, ""},
      {"link, no restriction", 0, {}, "rmelem|%QUILLON_POP_KIND%|%QUILLON_ELTYPE%|"
                                      "%QUILLON_BRTYPE%|symbolic link|%QUILLON_ID_STR%|target|"
                                      "%QUILLON_NEW_TYPE%|why"},
      {"name removal", 1, {}, "rmname|%QUILLON_POP_KIND%|directory|main|file element|"
                              "%QUILLON_ID_STR%|%QUILLON_SLNKTXT%|%QUILLON_NEW_TYPE%|why"},
      {"type change restricted to the new type", 2, {{13, 1}}, ""},
      {"type change", 2, {}, "chtype|%QUILLON_POP_KIND%|file|%QUILLON_BRTYPE%|element type|"
                             "%QUILLON_ID_STR%|%QUILLON_SLNKTXT%|text_file|why"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(probe_dir());
    const auto r = with_vob([&](Servers &s) {
      const World w = world(s);
      std::vector<std::pair<int32_t, db_dbid_t>> only;
      for (const auto &[key, t] : c.restrictions) only.push_back({key, t == 1 ? w.text_file : 0});
      const db_dbid_t attach = c.which == 0 ? w.link : c.which == 1 ? w.dir : w.x;
      const int op = c.which == 0 ? kRmelem : c.which == 1 ? kRmname : kChtype;
      probe_type(s, attach, {op}, 1, 0, only);
      Open o = open(s);
      CHILD_CHECK(o.h != nullptr);
      objtest::Record rec("why");
      if (c.which == 0) {
        CHILD_CHECK_EQ(vob_slink_delete(o.h, w.link, "", &rec.info), 0);
        CHILD_CHECK_EQ(lookup(s, w.on_main[0], "ln"), 0u);
      } else if (c.which == 1) {
        tbs_dbid_t named = 0;
        CHILD_CHECK_EQ(vob_nsdir_uncatalog_obj(o.h, w.on_main[3], "x", 0, "", &rec.info, &named),
                       0);
        CHILD_CHECK_EQ(named, w.x);
      } else {
        CHILD_CHECK_EQ(vob_elem_change_type(o.h, w.x, w.text_file, 0, "", &rec.info), 0);
      }
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    const auto fired = runs();
    EXPECT_EQ(fired, c.fired.empty() ? std::vector<std::string>{}
                                     : std::vector<std::string>{c.fired});
  }
}

// The guard check as far as it is built: arguments, and a branch type without a guard.
TEST_F(Writes, GuardCheckOfUnguardedTypes) {
  const auto r = with_vob([&](Servers &s) {
    const World w = world(s);
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    CHILD_CHECK_EQ(vob_utl_sfm_elem_op_check(nullptr, w.dev_type, 0, kMkbranch), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(vob_utl_sfm_elem_op_check(o.h, 0, 0, kMkbranch), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(vob_utl_sfm_elem_op_check(o.h, w.dev_type, 0, kMkbranch), 0);
    CHILD_CHECK_EQ(vob_utl_sfm_elem_op_check(o.h, w.dev_type, 77, kRmbranch), 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(event_log(), HasSubstr("Invalid input arguments to \"vob_utl_sfm_elem_op_check\""));
}

}  // namespace trig_write_test
}  // namespace

namespace {
namespace trig_write_test {

class Creation : public Writes {
 protected:
  // What an element creation reads besides the world: the default pools and role map, and the
  // predefined element types "directory" (well-known 5) and, standing in for "file" so that no
  // type manager is needed, a second directory type as well-known 7.
  struct Defaults {
    db_dbid_t fallback = 0;
  };
  static Defaults defaults(Servers &s, const World &w) {
    Defaults d;
    for (const auto &[wk, name] : {std::pair{14u, "sdft"}, std::pair{15u, "ddft"},
                                   std::pair{16u, "cdft"}})
      set_wk(s, wk, seed(s, 12, name));
    set_wk(s, 81, seed(s, 44, "default"));
    set_wk(s, 3, w.main_type);
    set_wk(s, 5, w.dir_type);
    {
      auto g = s.db.lock();
      d.fallback = vobdb::Fixture(*s.vob).type(13, "tree");
      s.vob->modify(d.fallback, [](vobdb::Object &o) { o.type_word = 2; }, true);
    }
    set_wk(s, 7, d.fallback);
    return d;
  }
  static vobdb::Object get(Servers &s, db_dbid_t obj) {
    auto g = s.db.lock();
    const vobdb::Object *o = s.vob->find(obj);
    return o != nullptr ? *o : vobdb::Object{};
  }
};

// The element type of a creation: the caller's, the one a name finds, or well-known 7; and the
// chained sessions fire around it with the new element.
TEST_F(Creation, ElementTypeChoice) {
  struct Case {
    const char *what;
    bool by_dbid;
    const char *name;
    bool fallback;
  };
  const Case cases[] = {
      {"by dbid", true, nullptr, false},
      {"by name", false, "directory", false},
      {"neither", false, nullptr, true},
      {"an empty name", false, "", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(probe_dir());
    const auto r = with_vob([&](Servers &s) {
      const World w = world(s);
      const Defaults d = defaults(s, w);
      {
        auto g = s.db.lock();
        s.vob->queries.ckouts[w.on_main[3]] = 1;
        (void)vobdb::Fixture(*s.vob).event(w.on_main[3], 3, "start");
      }
      probe_type(s, w.dir, {kLnname}, 2);
      Open o = open_owning(s);
      CHILD_CHECK(o.h != nullptr);
      objtest::Record rec("why");
      tbs_dbid_t made = 0;
      CHILD_CHECK_EQ(vob_elem_create_cat_pname(o.h, w.on_main[3], nullptr, "sub",
                                               c.by_dbid ? w.dir_type : 0, c.name, 0,
                                               TBS_FMODE_UNKNOWN, "", &rec.info, 0, &made),
                     0);
      CHILD_CHECK(made != 0);
      CHILD_CHECK_EQ(lookup(s, w.on_main[3], "sub"), made);
      CHILD_CHECK_EQ(get(s, made).type, c.fallback ? d.fallback : w.dir_type);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(runs().size(), 1u);
  }
}

// A component root directory: a "directory" element in version 0 of the parent's main branch,
// its own component root; below feature level 3 the last step fails and the element stays.
TEST_F(Creation, ComponentRootDirectory) {
  for (const vob_feature_level_t level : {8, 2}) {
    SCOPED_TRACE(level);
    const auto r = with_vob([&](Servers &s) {
      const World w = world(s, level);
      (void)defaults(s, w);
      Open o = open_owning(s);
      CHILD_CHECK(o.h != nullptr);
      objtest::Record rec("why");
      tbs_dbid_t made = 0;
      const tbs_status_t st =
          vob_elem_create_cat_crde(o.h, w.dir, nullptr, "comp", "", &rec.info, &made);
      CHILD_CHECK(made != 0);
      CHILD_CHECK_EQ(lookup(s, w.on_main[0], "comp"), made);
      CHILD_CHECK_EQ(get(s, made).type, w.dir_type);
      CHILD_CHECK_EQ(get(s, made).mtype, 2);
      if (level >= 3) {
        CHILD_CHECK_EQ(st, 0);
        CHILD_CHECK_EQ(get(s, made).crde, made);
      } else {
        CHILD_CHECK(st != 0);
        CHILD_CHECK_EQ(get(s, made).crde, 0u);
      }
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

// The data change's frame guards the target handle: a transaction the call leaves open there
// is reported.
TEST_F(Writes, ChangeVerDataChecksTheTarget) {
  const auto r = with_vob([&](Servers &s) {
    const World w = world(s);
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    // A level held on the target outlives the call: the check on that handle answers 1001.
    db_db_h_t dbh = nullptr;
    CHILD_CHECK_EQ(map_db_start_trans(o.h, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh), 0);
    CHILD_CHECK_EQ(vob_elem_change_ver_data(nullptr, w.x, o.h, w.x, ""), TBS_ST_ERROR);
    CHILD_CHECK_EQ(map_db_trans_in_progress(o.h), 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace trig_write_test
}  // namespace

namespace {
namespace trig_write_test {

// The write entries seen from the view the caller names: what the view is told, the
// snapshot flag each entry passes, and the warnings of a view that fails.
class ViewTold : public Writes {
 protected:
  void SetUp() override {
    Writes::SetUp();
    install_broker();
    host().set_setting("view.contact_timeout", "60");
  }
  static tbs_uuid_t view_uuid() { return vobtest::uuid(60); }
  // View "v" (a snapshot view when told) whose root shows the VOB root and d.
  bool start_view(Servers &s, testbed::ViewServer &vs, const World &w, bool snapshot) {
    testbed::ViewFixture f(vs.model());
    f.view(view_uuid(), "/vws/v.vws").prop(2, snapshot ? 1 : 0);
    view_vstat_t root{}, dir{};
    root.mtype = 2;
    dir.mtype = 2;
    {
      auto g = s.db.lock();
      dir.obj_oid = s.vob->find(w.dir)->oid;
    }
    view_fhandle_t root_fh{}, dir_fh{};
    root_fh.words[0] = 1;
    dir_fh.words[0] = 2;
    f.file(root_fh, "d", dir_fh, dir);
    f.current().objects.front().vstat = root;
    f.text(dir_fh, "gpath1", "\\d");
    f.current().replica_roots.push_back({vobtest::uuid(1), root_fh});
    if (!vs.start("127.0.1.1")) return false;
    vs.register_with(broker(0), "/vws");
    const std::string u = vobtest::text(view_uuid());
    s.registry->put(RGY_DB_VIEW_TAG,
                    "-tag=v;-hostname=hostA;-global_path=\\\\hostA\\vws\\v.vws;-view_uuid=" + u +
                        ";",
                    "site");
    s.registry->put(RGY_DB_VIEW_OBJECT, "-hostname=hostA;-local_path=/vws/v.vws;-view_uuid=" +
                                            u + ";");
    return true;
  }
};

TEST_F(ViewTold, WhatTheViewIsToldAndWarnings) {
  enum Action { chtype, uncatalog_last, uncatalog_named, slink_no_update, slink_update,
                rmbranch_prompt, rmbranch };
  struct Case {
    const char *what;
    Action action;
    bool snapshot;
    tbs_status_t view_answers;
    size_t told;
    std::vector<std::string> said, not_said;
  };
  const Case cases[] = {
      {"a type change tells the element and the branch", chtype, false, 0, 2, {}, {"Trouble"}},
      {"a failing view only warns", chtype, false, TBS_ST_ERROR, 2,
       {"Operation \"view_inval_obj\" failed: ",
        "Trouble invalidating object in dezo/view caches: "},
       {}},
      {"a last name removed goes to lost+found", uncatalog_last, true, 0, 1,
       {"Lost and found directory will not automatically be updated in the snapshot view."}, {}},
      {"a name removed of an object still named", uncatalog_named, true, 0, 1, {},
       {"Lost and found directory"}},
      {"a link without the snapshot update", slink_no_update, true, 0, 1, {},
       {"Trouble updating name"}},
      {"a link with the snapshot update", slink_update, true, 0, 1,
       {"Trouble updating name \"ln2\" in snapshot view: "}, {}},
      // The snapshot view is brought up to date: its stand-in has no loaded pathnames to give.
      {"a branch removal through the web prompt tool", rmbranch_prompt, true, 0, 1,
       {"Unable to get loaded pathnames for object"}, {}},
      {"a branch removal otherwise", rmbranch, true, 0, 1, {}, {"loaded pathnames"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      const World w = world(s);
      if (c.action == uncatalog_last) {
        auto g = s.db.lock();
        vobdb::Fixture(*s.vob).entry(w.on_main[3], "bar.c", w.bar);
      }
      Open o = open_owning(s);
      CHILD_CHECK(o.h != nullptr);
      testbed::ViewServer vs;
      CHILD_CHECK(start_view(s, vs, w, c.snapshot));
      vs.model().find(view_uuid())->ctl.inval_status = c.view_answers;
      objtest::Record rec("why");
      tbs_status_t st = TBS_ST_ERROR;
      tbs_dbid_t out = 0;
      switch (c.action) {
        case chtype:
          st = vob_branch_change_type(o.h, w.dev, w.rel_type, "v", &rec.info);
          break;
        case uncatalog_last:
          st = vob_nsdir_uncatalog_obj(o.h, w.on_main[3], "bar.c", 0, "v", &rec.info, &out);
          break;
        case uncatalog_named:
          st = vob_nsdir_uncatalog_obj(o.h, w.on_main[3], "x", 0, "v", &rec.info, &out);
          break;
        case slink_no_update:
        case slink_update:
          st = vob_slink_create_cat_update(o.h, w.on_main[3], nullptr, "ln2", "t", 0, "v",
                                           &rec.info, c.action == slink_update ? 1 : 0, &out);
          break;
        case rmbranch_prompt:
        case rmbranch:
          (void)ks_set_web_qlprompt(c.action == rmbranch_prompt ? 1 : 0);
          st = vob_branch_delete(o.h, w.dev, "v", &rec.info);
          break;
      }
      CHILD_CHECK_EQ(st, 0);
      CHILD_CHECK_EQ(vs.model().find(view_uuid())->ctl.invalidations.size(), c.told);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string &t : c.said) EXPECT_THAT(r.err, HasSubstr(t));
    for (const std::string &t : c.not_said) EXPECT_THAT(r.err, Not(HasSubstr(t)));
  }
}

}  // namespace trig_write_test
}  // namespace

namespace {
namespace trig_write_test {

// Reservation changes of a view's checkout: the checked-out version names the session; without
// the element's pathname a reservation fails and an unreservation only warns.
TEST_F(Writes, ReservationSessions) {
  struct Case {
    const char *what;
    bool reserve;
    const char *tag;
    tbs_status_t status;
  };
  const Case cases[] = {
      {"reserve, no view", true, "", 0},
      {"unreserve, no view", false, "", 0},
      {"reserve, a view that cannot be reached", true, "nosuch", -1},
      {"unreserve, a view that cannot be reached", false, "nosuch", 0},
  };
  const tbs_uuid_t view = vobtest::uuid(40);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(probe_dir());
    const auto r = with_vob([&](Servers &s) {
      const World w = world(s);
      probe_type(s, w.dir, {c.reserve ? 37 : 41});
      Open o = open(s);
      CHILD_CHECK(o.h != nullptr);
      objtest::Record rec("why");
      tbs_dbid_t ver = 0;
      CHILD_CHECK_EQ(branch_checkout_loggable(o.h, w.dev, "hostB", "/views/mine.vws", &view, 0,
                                              c.reserve ? 0 : 1, nullptr, 0, &rec.info, 0,
                                              nullptr, 1, 1, &ver),
                     0);
      char idstr[1024] = "";
      CHILD_CHECK_EQ(ver_get_idstr(o.h, ver, sizeof idstr, idstr), 0);
      const tbs_status_t st =
          c.reserve ? vob_branch_reserve(o.h, w.dev, "hostB", "/views/mine.vws", &view, c.tag,
                                         &rec.info)
                    : vob_branch_unreserve(o.h, w.dev, "hostB", "/views/mine.vws", &view, c.tag,
                                           &rec.info);
      const auto fired = runs();
      if (c.status < 0) {
        CHILD_CHECK(st != 0);
        CHILD_CHECK(fired.empty());
        return 0;
      }
      CHILD_CHECK_EQ(st, c.status);
      // The session names the checked-out version.
      CHILD_CHECK_EQ(fired.size(), 1u);
      CHILD_CHECK_EQ(fired[0], std::string(c.reserve ? "reserve" : "unreserve") +
                                   "|%QUILLON_POP_KIND%|directory|dev|%QUILLON_MTYPE%|" + idstr +
                                   "|%QUILLON_SLNKTXT%|%QUILLON_NEW_TYPE%|why");
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    if (!c.reserve) {
      EXPECT_THAT(r.err, HasSubstr("Unable to set pname environment variable."));
    }
  }
}

}  // namespace trig_write_test
}  // namespace

namespace {
namespace trig_write_test {

// A pathname that still goes through the extended namespace after its trailing symbol is cut
// names no version the view selects.
TEST_F(ViewTold, ViewVersionOfAnUnselectedElement) {
  const auto r = with_vob([&](Servers &s) {
    const World w = world(s);
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    testbed::ViewServer vs;
    CHILD_CHECK(start_view(s, vs, w, false));
    view_fhandle_t dir_fh{};
    dir_fh.words[0] = 2;
    testbed::ViewFixture(vs.model()).on(view_uuid()).text(dir_fh, "gpath1", "\\d@@\\main@@");
    tbs_dbid_t version = 77;
    CHILD_CHECK_EQ(vob_elem_get_view_version(o.h, w.dir, "v", 1, &version), TBS_ST_NOT_FOUND);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace trig_write_test
}  // namespace

namespace {
namespace trig_write_test {

// An element's removal seen through a view whose pathname for it ends with the
// extended-naming symbol: XPN keeps the symbol, PN does not.  The trigger refuses, so nothing
// is removed and the view is told nothing.
TEST_F(ViewTold, RemovalPathnamesKeepTheSymbolInXpnOnly) {
  const auto r = with_vob([&](Servers &s) {
    const World w = world(s);
    TrType tt;
    tt.ops = {kRmelem};
    tt.actions = {{1, exec(1, "\"%QUILLON_PN%\" \"%QUILLON_XPN%\" %QUILLON_MTYPE%")}};
    trtype(s, tt, w.dir);
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    testbed::ViewServer vs;
    CHILD_CHECK(start_view(s, vs, w, false));
    view_fhandle_t dir_fh{};
    dir_fh.words[0] = 2;
    testbed::ViewFixture(vs.model()).on(view_uuid()).text(dir_fh, "gpath1", "\\d@@");
    objtest::Record rec("why");
    CHILD_CHECK_EQ(vob_elem_delete(o.h, w.dir, "v", &rec.info), TBS_ST_ERROR);
    CHILD_CHECK(exists(s, w.dir));
    CHILD_CHECK_EQ(vs.model().find(view_uuid())->ctl.invalidations.size(), 0u);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  const auto fired = runs();
  ASSERT_EQ(fired.size(), 1u);
  const std::string &args = fired[0];
  const std::string pn = args.substr(0, args.find('|'));
  const std::string rest = args.substr(pn.size() + 1);
  const std::string xpn = rest.substr(0, rest.find('|'));
  EXPECT_EQ(xpn, pn + "@@");
  EXPECT_THAT(pn, HasSubstr("\\d"));
  EXPECT_EQ(rest.substr(xpn.size() + 1), "directory element");
}

}  // namespace trig_write_test
}  // namespace

namespace {
namespace trig_write_test {

// A guarded branch type: without an activity the guard check refuses a branch creation, and
// lets a branch deletion through while the guard is not locked.
TEST_F(Writes, GuardedTypeNeedsAnActivity) {
  const auto r = with_vob([&](Servers &s) {
    home(s, 8, false, hlinkwtest::kProcessVob | hlinkwtest::kLightweight);
    const World g = world_in_place(s);
    const db_dbid_t stream = seed(s, 39, "s1");
    const db_dbid_t guard_type = seed(s, 16, "IndependentGuard");
    set_wk(s, 26, guard_type);
    {
      auto l = s.db.lock();
      s.vob->modify(g.dev_type, [](vobdb::Object &o) { o.flags |= 0x2000; }, true);
    }
    hlinktest::Arrow a;
    a.type = guard_type;
    a.hlink_vob = s.vob_oid;
    a.hlink = vobtest::oid(500);
    a.from_vob = s.vob_oid;
    {
      auto l = s.db.lock();
      a.from_obj = s.vob->find(stream)->oid;
      a.to_obj = s.vob->find(g.dev_type)->oid;
    }
    a.to_vob = s.vob_oid;
    arrow(s.db, s.vob, 7100, a, g.dev_type, false);
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    CHILD_CHECK_EQ(vob_utl_sfm_elem_op_check(o.h, g.dev_type, 0, kMkbranch), TBS_ST_ERROR);
    CHILD_CHECK_EQ(vob_utl_sfm_elem_op_check(o.h, g.main_type, 0, kMkbranch), 0);
    objtest::Record rec("why");
    CHILD_CHECK_EQ(vob_branch_delete(o.h, g.dev, "", &rec.info), 0);
    CHILD_CHECK(!exists(s, g.dev));
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("To operate on SFM branch, must be set to an activity and a SFM "
                               "view."));
}

}  // namespace trig_write_test
}  // namespace
